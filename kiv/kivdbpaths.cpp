// The derived path index of the package database (kivdbpaths.h).
//
// The index is one line of text, then numbers in the machine's own byte
// order (it never leaves the machine that wrote it), then an end line:
//   ZQOKIV-PATHS 1 <device> <inode> <size> <mtime ns> <ctime ns> <records> <paths> <end>
//   per record: record offset, record length, list offset, list length   (4 x 64 bits)
//   per path: hash (64 bits), record number (32 bits)
//   END <crc-32 hex>                                   of every byte before it
#include "kiv/kivdbpaths.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "kiv/kivdbindex.h"
#include "platform/filereplacement.h"

namespace kivdbpaths {

namespace {

constexpr char kMagic[] = "ZQOKIV-PATHS 1";
// Twelve bytes a path and 32 a record: anything larger than this is no
// index of a database that the package manager could load.
constexpr int64_t kMostIndexBytes = int64_t{1} << 30;
constexpr size_t kRecordBytes = 4 * sizeof(uint64_t);
constexpr size_t kPathBytes = sizeof(uint64_t) + sizeof(uint32_t);
constexpr size_t kEndBytes = 13;  // "END " + 8 hex digits + '\n'

std::string PathsPath(const char* databasePath) {
    return kivdbindex::BesideDatabase(databasePath, kivdbindex::kPathsFile);
}

std::string FirstLine(const zqplat::FileIdentity& id, size_t records, size_t paths, uint64_t end) {
    char text[256];
    std::snprintf(text, sizeof text, "%s %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64 " %zu %zu %" PRIu64 "\n",
                  kMagic, id.device, id.inode, id.size, id.modifyTimeNs, id.changeTimeNs, records, paths, end);
    return text;
}

std::string EndLine(const std::string& body) {
    char text[kEndBytes + 1];
    std::snprintf(text, sizeof text, "END %08x\n", kivdbindex::Crc(body.data(), body.size(), kivdbindex::Crc(nullptr, 0, 0)));
    return text;
}

template <typename T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T Take(const char*& at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

// Whether the numbers describe a document of the file: records in order,
// each file list inside its record, the end after the last record and
// inside the file, hashes strictly rising, record numbers in range.
bool HoldsTogether(const kivdbsummary::Summary& known, const zqplat::FileIdentity& id) {
    uint64_t at = 0;
    for (size_t i = 0; i < known.records.size(); ++i) {
        const kivdbsummary::Span& record = known.records[i];
        const kivdbsummary::Span& files = known.files[i];
        if (record.offset < at || record.length == 0 || record.length > UINT64_MAX - record.offset) return false;
        if (files.length > 0 && (files.offset <= record.offset || files.length > record.length ||
                                 files.offset - record.offset > record.length - files.length)) {
            return false;
        }
        at = record.offset + record.length;
    }
    if (known.end < at || known.end > static_cast<uint64_t>(id.size)) return false;
    for (size_t i = 0; i < known.paths.size(); ++i) {
        if (known.paths[i].record >= known.records.size()) return false;
        if (i > 0 && known.paths[i - 1].hash >= known.paths[i].hash) return false;
    }
    return true;
}

}  // namespace

bool Load(const char* databasePath, const zqplat::FileIdentity& id, kivdbsummary::Summary& known) {
    if (databasePath == nullptr) return false;
    std::string bytes;
    if (!kivdbindex::ReadWhole(PathsPath(databasePath), kMostIndexBytes, bytes)) return false;
    const size_t feed = bytes.find('\n');
    if (feed == std::string::npos || bytes.size() < feed + 1 + kEndBytes) return false;
    // The identity, then the counts: the first line must be the one this
    // version of the file and these counts would have.
    unsigned long long records = 0, paths = 0, end = 0;
    const std::string first = bytes.substr(0, feed + 1);
    const std::string prefix = FirstLine(id, 0, 0, 0);
    const size_t identityLength = prefix.size() - std::strlen("0 0 0\n");
    if (first.compare(0, identityLength, prefix, 0, identityLength) != 0 ||
        std::sscanf(first.c_str() + identityLength, "%llu %llu %llu", &records, &paths, &end) != 3 ||
        first != FirstLine(id, records, paths, end)) {
        return false;
    }
    const uint64_t bodyBytes = static_cast<uint64_t>(feed + 1) + records * kRecordBytes + paths * kPathBytes;
    if (records > bytes.size() / kRecordBytes || paths > bytes.size() / kPathBytes ||
        bodyBytes + kEndBytes != bytes.size()) {
        return false;
    }
    const std::string body = bytes.substr(0, static_cast<size_t>(bodyBytes));
    if (bytes.compare(static_cast<size_t>(bodyBytes), kEndBytes, EndLine(body)) != 0) return false;
    try {
        known = kivdbsummary::Summary();
        known.records.resize(records);
        known.files.resize(records);
        known.paths.resize(paths);
        const char* at = bytes.data() + feed + 1;
        for (size_t i = 0; i < records; ++i) {
            known.records[i].offset = Take<uint64_t>(at);
            known.records[i].length = Take<uint64_t>(at);
            known.files[i].offset = Take<uint64_t>(at);
            known.files[i].length = Take<uint64_t>(at);
        }
        for (size_t i = 0; i < paths; ++i) {
            known.paths[i].hash = Take<uint64_t>(at);
            known.paths[i].record = Take<uint32_t>(at);
        }
        known.end = end;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return HoldsTogether(known, id);
}

void Write(const char* databasePath, const zqplat::FileIdentity& id, const kivdbsummary::Summary& known) {
    if (databasePath == nullptr || known.files.size() != known.records.size() || !HoldsTogether(known, id)) return;
    std::string bytes;
    try {
        bytes = FirstLine(id, known.records.size(), known.paths.size(), known.end);
        bytes.reserve(bytes.size() + known.records.size() * kRecordBytes + known.paths.size() * kPathBytes + kEndBytes);
        for (size_t i = 0; i < known.records.size(); ++i) {
            Put(bytes, known.records[i].offset);
            Put(bytes, known.records[i].length);
            Put(bytes, known.files[i].offset);
            Put(bytes, known.files[i].length);
        }
        for (const kivdbsummary::PathEntry& path : known.paths) {
            Put(bytes, path.hash);
            Put(bytes, path.record);
        }
        bytes += EndLine(bytes);
    } catch (const std::bad_alloc&) {
        return;
    }
    zqplat::FileReplacement::WriteWhole(PathsPath(databasePath), bytes.data(), bytes.size(), 0600);
}

}  // namespace kivdbpaths
