// The identity of one version of a file's contents, for callers that keep a
// file in memory and must notice when another process has changed it.
//
// Whole seconds are too coarse: two writes within one second are told apart
// only by the nanoseconds of the modification time, or, when the file
// system's clock did not move between them, by a different size. Two writes
// of equal size within one tick of that clock (a few milliseconds) still
// look alike; no cheaper test than reading the file tells them apart.
#pragma once

#include <cstdint>
#include <string_view>

namespace zqplat {

struct FileStamp {
    int64_t seconds = 0;      // modification time, seconds since 1970 (UTC)
    int64_t nanoseconds = 0;  // and its fraction
    int64_t size = 0;         // bytes
    bool isDirectory = false;

    // The zero stamp: nothing was there, or nothing could be read.
    bool IsZero() const { return seconds == 0 && nanoseconds == 0 && size == 0 && !isDirectory; }
    bool operator==(const FileStamp& other) const = default;
};

// The stamp of what the Windows path text names (translated by ToHostPath),
// following symbolic links. 0, or the errno value of the failed status call
// (ENOENT for an empty text); out is left unchanged on failure. Any thread.
int GetFileStamp(std::string_view windowsPath, FileStamp& out);

}  // namespace zqplat
