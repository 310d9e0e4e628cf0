// The digest that proves a file's content, taken as the file is read in
// blocks: no file is ever held whole in memory, and a file of any size
// (past what 32 bits count too) is digested over every byte.
#pragma once

#include <string>

namespace zqsetup {

// The SHA-1 (40 lowercase hexadecimal digits) of everything the descriptor
// reads from its position to its end. The descriptor stays the caller's.
// False when a read failed: a part read proves nothing of the file.
bool DigestDescriptor(int fd, std::string& hex);

// The mark (recoveryplan.h NodeMark) of the entry hostName of the directory
// descriptor directory, looked at and read only through that descriptor:
// a directory on the way swapped for a link since it was opened is never
// followed, and the content digested is that of the node told.
std::string NodeMarkAt(int directory, const std::string& hostName);

}  // namespace zqsetup
