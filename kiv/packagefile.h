// A package file: its header (KIVHeader) and its payload, read entry by
// entry (TarReader). The file is an optional ";DSASIG:" line, the header text
// and the gzip payload behind it (headertext.h); the payload offset counts
// from the file's first byte, signature line included.
//
// A package file has one last error, shared by its header operations and its
// payload reading: once either stores a code, both refuse further work and
// return it. The install map and the installer derive from this class; the
// bundle expander reads a bundle's payload through it.
//
// The header read and the payload read are one read of the file: the
// constructor can keep the descriptor it read the header from, standing at
// the payload offset, and the payload continues on it. A package file read
// without keeping it (a transaction of many packages cannot hold them all
// open) opens the file again for the payload. Either way the payload is
// read only from the file the header came from, unchanged since (its
// identity: inode, size, change times), so that the header's sums and
// whatever was checked against the header cover the bytes installed. A
// kept descriptor is held until the payload takes it, Close or destruction;
// the payload's until TarReader::Close, Close or destruction. One thread at
// a time.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/ccstring.h"
#include "kiv/kivheader.h"
#include "kiv/tarreader.h"
#include "platform/filesystem.h"

class KIVPackageFile : public KIVHeader, public TarReader {
public:
    enum class Hold {
        Keep,   // the descriptor of the header read stays for the payload
        Close,  // closed after the header; the payload opens the file again
    };

    // Reads the header of the file a path text names. The last error is
    // KIV_ERR_IO when the file cannot be opened (no tree then) or the
    // payload offset cannot be taken, KIV_ERR_CORRUPT when the header text
    // yields no element. Only a header that is valid (KIVHeader::IsValid)
    // remembers the path, so only its payload can be opened, and only such
    // a header keeps its descriptor.
    explicit KIVPackageFile(const char* path, Hold hold = Hold::Keep);
    // Takes over a package file read before (loadedpackages.h): its tree,
    // path, payload offset, held descriptor and last error, as if path had
    // been read now; loaded is left without a tree. With a null loaded, as
    // above.
    KIVPackageFile(const char* path, std::unique_ptr<KIVPackageFile> loaded);
    ~KIVPackageFile() override;
    KIVPackageFile(const KIVPackageFile&) = delete;
    KIVPackageFile& operator=(const KIVPackageFile&) = delete;

    // Attaches the payload to the reader: on the descriptor the header was
    // read from when it was kept, else on the file opened again. 0;
    // KIV_ERR_CORRUPT (stored, traced) when the file is no longer the one
    // the header was read from (replaced, rewritten, grown or cut);
    // KIV_ERR_IO (stored) when it cannot be opened or positioned. A stored
    // error is returned as it is.
    int OpenPayload();
    // Opens the payload when it is not open, then back to its first entry.
    int RewindPayload();
    // Opens the payload when it is not open, then TarReader::NextEntry:
    // KIV_ERR_EOF after the last entry. A payload closed with
    // TarReader::Close is not opened again: KIV_ERR_IO.
    int NextEntry(TarEntry& entry);
    // Checks the payload against the header's Files: every regular file of
    // the payload must be listed with its SHA-1 sum, and every listed file
    // with a sum must be in the payload; directories and links pass. 0, or
    // the first failure, stored: KIV_ERR_CORRUPT (unlisted file, wrong sum,
    // listed file missing, or a header that is not valid), KIV_ERR_IO (a
    // data read error), KIV_ERR_UNSUPPORTED (another entry type), or the
    // reader's code. Installing does not call it.
    int VerifyPayload();
    // Closes the payload (TarReader::Close) and a descriptor still held
    // from the header read: a package whose payload is done, or not needed.
    void Close();

    // The path as given; empty unless the header is valid.
    const char* GetPath() const { return path_.GetString(); }
    int64_t GetPayloadOffset() const { return payloadOffset_; }
    bool IsPayloadOpen() const { return payloadOpen_ != 0; }
    // Whether the descriptor of the header read is still held.
    bool HoldsFile() const { return held_ >= 0; }

    // The one last error, for both parts.
    int GetLastError() const { return Get(); }
    int SetLastError(int code) { return Set(code); }

protected:
    // The reader keeps its errors in the header's slot.
    CCLastError& ErrorSlot() override { return *this; }

private:
    void Read(const char* path, Hold hold);
    void ReleaseHeld();

    CCString path_;
    int64_t payloadOffset_ = 0;
    int payloadOpen_ = 0;
    // The descriptor of the header read, at the payload offset; -1 when
    // none is held (closed, never kept, or handed to the reader).
    int held_ = -1;
    // The file as it was when its header was read.
    zqplat::FileIdentity identity_;
};

// Appends to the header's Files element (made when missing) one File per
// entry of the archive, from its first entry: Name the entry's name and, for
// a regular file, SHASum the SHA-1 of its data. Existing File children stay
// in front; modes are not recorded. 0 at the archive's end;
// KIV_ERR_UNSUPPORTED (stored in the header) for an entry that is neither
// file, directory nor link; KIV_ERR_IO for a data read error; KIV_ERR_MEMORY
// when a node cannot be made; a reader failure as the reader gives it (and
// stored in the header). The header's own stored error is returned as it
// is. This is the header's operation on an archive, kept beside the payload
// reader it walks; nothing in the system calls it.
int BuildFilesFromArchive(KIVHeader& header, TarReader& reader);
