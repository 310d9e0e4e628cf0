// The derived index beside zqokiv.db (zqokiv.idx): for every package name,
// where in the file the record stands that a look-up by that name finds
// (its highest version), so that a query or verification of one package
// reads and parses that record alone instead of the whole database.
//
// zqokiv.db stays the one authority. The index names the exact version of
// the file it was made from (device, inode, size, modification and change
// times) and is used only while the file still has that identity; each
// record it points at must also still have the checksum it had, and parse
// to a record of the asked name. The index itself is believed only whole:
// it ends with a line that counts and checks every line before it, since a
// name it lost would read as a package that is not installed. An index is
// written only from a database that loaded whole, and only when the file's
// modification time lies well before the clock's current tick (a write
// within the tick of the last one could otherwise leave every field of the
// identity as it was). Any doubt means "no index": the caller loads the
// whole file as always.
//
// Only a file that the index can describe exactly is indexed: records that
// are elements only, UTF-8 without a byte-order mark, no document type
// declaration, no ";DSASIG:" anywhere (the reader drops such pieces).
//
// Any thread; callers of the installed database hold the package manager's
// lock, and the index is replaced atomically, so a reader never sees one
// half written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"
#include "support/xmlsink.h"

class KIVDatabase;
class XmlNode;

namespace kivdbindex {

// The file name of the index in the Windows directory.
inline constexpr const char* kIndexFile = "zqokiv.idx";
// The file name of the path index beside it (kivdbpaths.h): removed, and
// its writers' leftovers cleared, with this index.
inline constexpr const char* kPathsFile = "zqokiv.pdx";

// The outcome of a look-up.
enum class Lookup {
    kFound,     // *record is the record, detached and now the caller's
    kAbsent,    // the index is current and no record has the name
    kNoIndex,   // no usable index: load the whole database
};

// Looks the name up in the index of the database file at databasePath
// (a path text of the emulated machine) and reads its record. withoutFiles:
// the record's file list is left out where the record's bytes can be
// described exactly (kivdbsummary::ScanRecord), else it is read whole.
Lookup FindRecord(const char* databasePath, const char* name, XmlNode** record, bool withoutFiles = false);

// After database was loaded whole from the file at databasePath, whose
// identity was loaded: writes the index unless a current one exists, the
// file changed since, it cannot be described exactly, or it changed too
// recently. Failures leave no index and are not reported.
void Refresh(const char* databasePath, const zqplat::FileIdentity& loaded, KIVDatabase& database);

// The sink a save of the database writes its new file through: the bytes
// go to the descriptor (which stays the caller's) in blocks, and on their
// way the records' spans are taken, so that the save can write the index of
// the file it made without reading it again. Results as a descriptor
// sink's: 0, 2 when a write failed, 3 when its buffer could not be had.
class SavedIndex : public XmlSink {
public:
    explicit SavedIndex(int fd);
    ~SavedIndex() override;
    SavedIndex(const SavedIndex&) = delete;
    SavedIndex& operator=(const SavedIndex&) = delete;

    int Write(const char* text) override;
    int WriteBytes(const char* bytes, size_t length) override;
    int EndBuffering() override;
    // WriteBytes of one whole record copied from a file that was described
    // exactly (its bytes unchanged): its span is taken without scanning it.
    int WriteRecord(const char* bytes, size_t length);

    // The spans of the records written, in order, from the '<' of each
    // start tag to the '>' of its end tag: false when the written text
    // could not be described exactly (see the top) or a write failed.
    bool RecordSpans(std::vector<std::pair<uint64_t, uint64_t>>& out) const;
    // The errno of the write that failed (ENOSPC: the disk is full), 0
    // while none has.
    int WriteError() const { return writeError_; }

private:
    friend void WriteSaved(const char*, SavedIndex&, KIVDatabase&);
    struct Scan;
    void Deliver();
    void Pass(const char* bytes, size_t length);

    int fd_;
    int failed_ = 0;
    int writeError_ = 0;
    std::unique_ptr<Scan> scan_;
};

// Removes the index and the path index of the database file at
// databasePath, before that file is replaced: whatever happens to the save
// from then on, no index is left that an older version of the file wrote.
void RemoveIndex(const char* databasePath);

// Removes the temporary files that writers of either index left beside it
// when they were killed before their rename (their process is gone). Only
// while the package manager's lock is held: a live writer's file is never
// touched, and no writer of this machine starts meanwhile.
void RemoveIndexLeftovers(const char* databasePath);

// After the file at databasePath was replaced by what saved took in,
// written from database (whose name index is current for the tree as
// written): writes the file's index, unless the file cannot be described
// exactly, a name or version would read back from it otherwise than the
// tree holds it, or the file is not the one written. Failures leave no
// index and are not reported.
void WriteSaved(const char* databasePath, SavedIndex& saved, KIVDatabase& database);

// Reads exactly length bytes at offset of fd into out.
bool ReadSpan(int fd, uint64_t offset, uint64_t length, std::string& out);
// Reads up to length bytes at offset of fd into out: fewer only where the
// file ends. False when a read fails.
bool ReadAvailable(int fd, uint64_t offset, uint64_t length, std::string& out);

// The path of the file named fileName in the directory of databasePath.
std::string BesideDatabase(const char* databasePath, const char* fileName);

// Reads the whole file at path into out; false when it cannot be opened or
// read, or holds more than limit bytes.
bool ReadWhole(const std::string& path, int64_t limit, std::string& out);

// zlib's CRC-32 of the bytes, continuing crc (Crc(nullptr, 0, 0) to start).
uint32_t Crc(const char* bytes, size_t length, uint32_t crc);

// Feeds the file from its start to scanner (Feed(block, size, offset),
// Failed(), Done()) in blocks of 1 MiB, until it fails, is done or the file
// ends. True when it is done and has not failed.
template <typename Scanner>
bool FeedFromStart(int fd, Scanner& scanner) {
    constexpr size_t kFeedBlock = 1 << 20;
    if (zqplat::SeekDescriptor(fd, 0) != 0) return false;
    std::unique_ptr<char[]> block(new (std::nothrow) char[kFeedBlock]);
    if (block == nullptr) return false;
    uint64_t base = 0;
    int error = 0;
    while (!scanner.Failed() && !scanner.Done()) {
        const int64_t got = zqplat::ReadDescriptor(fd, block.get(), kFeedBlock, &error);
        if (got <= 0) break;
        scanner.Feed(block.get(), static_cast<size_t>(got), base);
        base += static_cast<uint64_t>(got);
    }
    return !scanner.Failed() && scanner.Done();
}

// For tests: called between the save's rename of the database file and the
// rename of its index (the moment a crash would leave the one without the
// other). Null for none.
void SetBetweenRenamesHookForTests(void (*hook)());

}  // namespace kivdbindex
