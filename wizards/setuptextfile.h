// The licence and ReadMe texts as the install wizard shows them.
#pragma once

#include <cstdio>

class QPlainTextEdit;

// Inserts the rest of file at edit's cursor, read line by line in pieces of
// at most 2,047 bytes and decoded as UTF-8 across the pieces: a character
// cut between two pieces arrives whole. The file stays open.
void InsertTextFile(FILE* file, QPlainTextEdit* edit);
