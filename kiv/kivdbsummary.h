// The package database read for a change of a few packages: every record
// is parsed but for its file list, by far the bulk of the file, which stays
// in zqokiv.db until the record itself is asked for. In its place the record
// holds an element kUnreadFiles whose text is the record's number in the
// file; the record's span in the file and the installed paths (as hashes,
// each with the number of the record that lists it) come with the reading,
// so that a collision check reads only the records that may list a path it
// checks, and a save copies the bytes of every record still unread.
//
// The reading is exact or none: a file it cannot describe exactly gives
// false, and the caller reads the whole file as always. Besides what a
// reader of the whole file would reject, it refuses anything it does not
// follow byte for byte: a declaration, comment, processing instruction or
// CDATA section; attributes on the root or inside a file list; an entity
// reference, a carriage return, a ']', a control or non-ASCII byte, or an
// element name of more than letters, digits, '_', '-' and '.' inside a file
// list; a line the header-text reader would split or end on (1,000 bytes or
// more, an end tag or ';' at the start of a line); a record with two file
// lists; a file entry without a path; one path listed twice anywhere (the
// collision check of the whole database reports those itself).
//
// Any thread; the caller holds the package manager's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivdbsummary {

// The element that stands for a record's unread file list.
inline constexpr const char* kUnreadFiles = "ZQKIVUnreadFiles";

// A record's bytes in the file: from the '<' of its start tag to the '>'
// of its end tag.
struct Span {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// One installed path: the hash of its text and the number of its record.
struct PathEntry {
    uint64_t hash = 0;
    uint32_t record = 0;
};

struct Summary {
    // The document with each record's file list replaced by kUnreadFiles.
    std::string text;
    // Per record, in document order.
    std::vector<Span> records;
    // Per record, the bytes of its file list that the text leaves out
    // (length 0: none, the record is in the text whole).
    std::vector<Span> files;
    // Sorted by hash, no two alike.
    std::vector<PathEntry> paths;
    // Where the document ends in the file: the text is the file's bytes up
    // to here, file lists left out, and a line feed.
    uint64_t end = 0;
};

// Reads the file from its start into out; false when it cannot be read or
// described exactly (out is then unspecified).
bool Read(int fd, Summary& out);

// The text of known (records, files and end as Read found them in this
// very version of the file) built from the file's bytes outside the file
// lists, without reading the lists. False when a piece cannot be read.
bool ReadText(int fd, Summary& known);

// Scans one record's bytes as they stand in a file (from the '<' of its
// start tag to the '>' of its end tag) as Read scans it there: its file
// list's span relative to the record's first byte (length 0 for none) and
// its paths' hashes, unsorted. False when Read would not describe it.
bool ScanRecord(const std::string& bytes, Span& files, std::vector<uint64_t>& hashes);

// The hash a path is entered under: FNV-1a over its bytes, the same in
// every build, since the hashes are kept on disk beside the database.
uint64_t PathHash(const char* path, size_t length);

}  // namespace kivdbsummary
