// The payload reader: walks the ustar archive inside a package or bundle
// file entry by entry over its gzip stream (inflatestream.h: whole gzip
// members only; plain bytes are no payload). It never writes archives.
//
// Of each 512-byte header block only these fields are read:
//   offset   0, 100 bytes  name       text up to its first NUL
//   offset 100,   8 bytes  mode       octal
//   offset 124,  12 bytes  size       octal: data bytes after the header
//   offset 148,   8 bytes  checksum   octal
//   offset 156,   1 byte   type       '0' file, '5' directory, '2' symbolic
//                                     link, 'L' GNU long name; any other
//                                     (NUL included) is handed on as it is
//   offset 157, 100 bytes  link name  text up to its first NUL
// Data follows its header, padded with zeros to a multiple of 512 bytes. The
// archive ends at a block whose first byte is NUL.
//
// What the reader refuses as a corrupt archive (KIV_ERR_CORRUPT): a bad
// header checksum (the unsigned byte sum), an octal field holding anything
// but digits 0-7, blanks and a closing NUL, an empty name, and a name that
// could not be installed as it stands: absolute ('/', '\' or a drive
// letter first), climbing above its root with "..", or not a text the
// package records can carry (bytes that are not UTF-8, control characters).
// GNU long names longer than 4,096 bytes, or more than 16 of them before one
// entry, are refused too. Sizes are 64-bit.
//
// The payload is inflated on a second thread a few blocks ahead of the
// reader (inflatestream.h); beyond those blocks nothing is buffered, so
// reading stays streaming. A reader is used by one thread at a time.
#pragma once

#include <zlib.h>

#include <cstdint>

#include <memory>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"

class InflateStream;

// The value of an octal field of at most length characters: blanks are
// skipped wherever they stand, a NUL ends the field, every other character
// must be an octal digit. -1 for any other character (a negative or
// base-256 size among them) or a value beyond 64 bits.
int64_t ParseOctal(const char* field, int length);

// Whether a name can be installed below its root as it stands: not empty,
// relative (no '/', '\' or drive letter first), never climbing above the
// root with "..", and a text the package records carry unchanged. Entry
// names and the header's File names are held to the same rule.
bool IsSafeEntryName(const char* name);

// The one spelling of a safe name under which the records know it: its
// components joined by '/', without "." or empty components, each ".."
// taken back with the component before it, and no trailing separator; "."
// for the install root itself ("./" from `tar -C dir .`). "./bin/server",
// "bin//server" and "bin/x/../server" all name "bin/server", and must not
// pass for three files. False, out unchanged, for a name IsSafeEntryName
// refuses or when out cannot take the text.
bool CanonicalEntryName(const char* name, CCString& out);
// Whether a name ends with a separator: the form tar programs give a
// directory's name.
bool NamesDirectory(const char* name);

// The header checksum: the sum of the 512 bytes taken as unsigned values,
// with the eight bytes of the checksum field (offsets 148 to 155) counted as
// blanks.
int64_t TarHeaderChecksum(const unsigned char* block);

class TarEntry : public virtual CCObject {
public:
    TarEntry() = default;
    ~TarEntry() override = default;
    TarEntry(const TarEntry&) = delete;
    TarEntry& operator=(const TarEntry&) = delete;

    // Forgets the stream; remaining, size, mode and type 0, name and link
    // name empty.
    void Clear();
    void Reset() { Clear(); }

    // Takes the fields of a 512-byte header block whose data is read from
    // stream: 0, or KIV_ERR_CORRUPT (the entry cleared) when the checksum
    // does not match, the name is empty or an octal field is invalid.
    int ParseHeader(const unsigned char* block, InflateStream* stream);

    const char* GetName() const { return name_.GetString(); }
    // 0, or KIV_ERR_MEMORY. The install map puts the target path here.
    int SetName(const char* name) { return name_.Assign(name) == 0 ? 0 : 1; }
    const char* GetLinkName() const { return linkName_.GetString(); }
    uint32_t GetMode() const { return mode_; }
    int64_t GetSize() const { return size_; }
    char GetType() const { return type_; }

    bool IsFile() const { return type_ == '0'; }
    bool IsDirectory() const { return type_ == '5'; }
    bool IsSymlink() const { return type_ == '2'; }
    bool IsLongName() const { return type_ == 'L'; }

    // Reads at most length bytes of the entry's data: the bytes read, 0 at
    // the end of the data, -1 when the gzip stream fails or ends too soon
    // (it then stays in error, so the reader's next NextEntry fails with
    // KIV_ERR_IO). Read until 0 or less.
    int Read(void* buffer, int length);

private:
    InflateStream* stream_ = nullptr;  // borrowed from the reader
    int64_t remaining_ = 0;
    CCString name_;
    CCString linkName_;
    uint32_t mode_ = 0;
    int64_t size_ = 0;
    char type_ = 0;
};

// Owns its gzip stream (and with it the descriptor under it) from
// AttachDescriptor or construction until Close or destruction.
//
// Once an error is stored, Rewind and NextEntry do nothing and return it;
// only closing or destroying the reader helps. The end of the archive
// (KIV_ERR_EOF) is returned without being stored, so a reader can be rewound
// after it.
class TarReader : public virtual CCObject {
public:
    // No stream: a package file attaches one when its payload is needed.
    TarReader();
    // Opens the file, or takes over the descriptor (closed with the
    // stream): KIV_ERR_IO stored when that fails.
    explicit TarReader(const char* path);
    explicit TarReader(int fd);
    ~TarReader() override;
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    // Attaches the gzip stream that starts at the descriptor's current
    // position (Rewind returns there); the next header is read from its
    // uncompressed offset 0, and a stream attached before is closed. 0, or
    // KIV_ERR_MEMORY (stored; fd closed). The descriptor is the reader's
    // from now on.
    int AttachDescriptor(int fd);
    // Back to the first entry: 0, or KIV_ERR_IO (stored).
    int Rewind();
    // The next entry: 0 with the entry filled (a GNU long name already
    // resolved into the following entry's name; the first of several wins),
    // KIV_ERR_EOF at the end, or an error, stored:
    //   KIV_ERR_IO       the stream cannot be positioned, or a header block
    //                    is short (an archive without its end block, a
    //                    truncated or damaged stream, no stream attached)
    //   KIV_ERR_CORRUPT  see the top of this file; an entry refused for its
    //                    name is cleared but keeps the name, so that the
    //                    caller's record can say which entry it was; or
    //                    the stream behind the end block is cut or damaged
    //                    (its check at the stream's end fails)
    //   KIV_ERR_EOF      stored when the archive ends after a long name
    // The next call skips whatever data the caller left unread.
    int NextEntry(TarEntry& entry);
    // Closes the stream (and its descriptor) when one is attached.
    void Close();

    int GetLastError() const { return ErrorSlot().Get(); }
    int SetLastError(int code) { return ErrorSlot().Set(code); }

protected:
    // Where the reader keeps its last error. A class that is also another
    // object with a last error returns that slot, so both refuse work
    // together.
    virtual CCLastError& ErrorSlot() { return ownError_; }
    const CCLastError& ErrorSlot() const { return const_cast<TarReader*>(this)->ErrorSlot(); }

private:
    // One header: seek, read, end test, parse, advance the position.
    int ReadHeader(TarEntry& entry);
    // The data of a long-name entry as a text.
    int ReadLongName(TarEntry& entry, CCString& name);

    std::unique_ptr<InflateStream> stream_;
    int64_t position_ = 0;  // uncompressed offset of the next header
    // The end block has been read: the stream only goes forward, so the
    // end is remembered rather than read again.
    bool ended_ = false;
    CCLastError ownError_;
};
