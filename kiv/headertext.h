// The header text at the front of a package file, a bundle file, the
// package database and the update index.
//
// Layout of a package or bundle file, from its first byte:
//   1. optionally a signature line beginning ";DSASIG:" (the signature covers
//      every byte after it; readers here skip it without any check);
//   2. the header: XML text in lines, ending with the first line that
//      begins with "</KIVHeader>", "</KIVBundle>" or "</KIVHeaderSet>";
//      the header's last byte is that line's line feed;
//   3. the payload, a gzip-compressed ustar archive: every byte after the
//      header. Its offset in the file is the payload offset.
// The database and the index are header documents without a payload.
//
// The text is read in pieces of at most 1023 bytes: a piece ends after a
// line feed or when 1023 bytes are read, so a longer line is several
// pieces. For each piece:
//   - one that begins with ";DSASIG:" is dropped, wherever it stands;
//   - any other is appended to the header text;
//   - an appended piece that begins (case-sensitively) with one of the three
//     end lines ends the header; nothing further is read.
// A header without an end line is read to the end of the input and parsed
// as it is, payload bytes included. Text after the end line on the same
// line belongs to the header text.
//
// The header text goes to XmlParser without ever being gathered into one
// buffer: a descriptor is read twice (first for the header's length, which
// bounds the tree its parse may build, and for where it ends; then as the
// parser takes the text) or, for the database, once in large blocks; a zlib
// stream keeps the text in blocks. The
// parser's own result code and whether an end line was met are handed back
// (HeaderTextRead) without being judged here: whatever top element the
// parser built is the answer, and each caller holds it to its own rule (a
// package header, a database document).
//
// Any thread may call these functions on a descriptor or stream of its own.
#pragma once

#include <zlib.h>

#include <cstdint>

class XmlNode;

// The bounds one reading is held to, and how the text ended. A header comes
// from outside: past either bound the text yields no element at all.
struct HeaderTextRead {
    // In: the most bytes the header text may have, and the deepest nesting
    // of its elements (the top element is at depth 1); 0 leaves either
    // unbounded.
    uint64_t maxSize = 0;
    int maxDepth = 0;
    // In: only a line beginning "</KIVHeaderSet>" ends the text. The
    // package database is one such document whatever its layout: a record's
    // "</KIVHeader>" at the start of a line (a file without indentation)
    // is no end there.
    bool documentEndOnly = false;
    // Out: the parser's result (0: well-formed; see XmlParser::Parse),
    // whether the text ended with an end line, and (streams only) whether
    // its last bytes but blanks were "</KIVHeaderSet>".
    int parseResult = 0;
    bool endLine = false;
    bool endTagLast = false;
};

// Bounds for a package's or a bundle's header. Nothing written by a
// packager comes near them; a record of the package database adds one level
// to them (its KIVHeaderSet) and copies no more text than they allow.
inline constexpr uint64_t kPackageHeaderMaxSize = 32u * 1024 * 1024;
inline constexpr int kPackageHeaderMaxDepth = 32;
// The database document: a package's depth and the document's own level,
// with room to spare; its size grows with the installed packages.
inline constexpr int kDatabaseMaxDepth = 2 * kPackageHeaderMaxDepth;

// Reads the header text from fd's current position and parses it. The top
// element, now the caller's, or null when the text yields no element, passes
// a bound of read (may be null: no bounds), when the descriptor cannot be
// duplicated or read as a stream, or when fd cannot be positioned
// afterwards. On success fd stands exactly at the first byte after the last
// piece read: for a well-formed package file, the payload offset. fd stays
// open and the caller's.
XmlNode* ReadHeaderText(int fd, HeaderTextRead* read = nullptr);

// ReadHeaderText in one reading of large blocks, for a header that is the
// whole rest of its file (the package database): the rest of the file's
// length stands in for the text's length as the bound of the tree. Results
// and fd's position afterwards as ReadHeaderText; with a size bound in read
// it is ReadHeaderText.
XmlNode* ReadHeaderTextOnce(int fd, HeaderTextRead* read = nullptr);

// True only when the header text read from fd's current position certainly
// has its top element named `name`: after optional white space and one XML
// declaration (holding no '<'), its first markup is a start tag of exactly
// that name. Reads no more than the first few pieces, builds no tree and
// parses nothing else; false whenever that beginning looks any other way
// (a byte order mark, a comment, a document type, another name, a file
// that cannot be read), so false settles nothing and a caller that needs
// the answer then reads the header in full. fd's position is left
// unspecified; fd stays open and the caller's.
bool HeaderTextOpensWith(int fd, const char* name);

// The same rules over a zlib stream (gzip or plain data alike). The stream
// stays open and stands after the last piece read. Null when the text yields
// no element, passes a bound, or the stream is null.
XmlNode* ReadHeaderTextFromStream(gzFile stream, HeaderTextRead* read = nullptr);
