// Single file-system operations on Windows path texts.
//
// Each function translates its text through ToHostPath (pathmap.h) and makes
// one system call on the result. Each returns 0 or the errno value of the
// failed call (ENOENT for an empty text), and never throws. Any thread may
// call them; a relative text is taken from the process's current directory.
#pragma once

#include <cstdint>
#include <string_view>

namespace zqplat {

// What a status query reports. The type and owner-permission bits of mode
// have the same values as the Windows runtime's stat mode, so callers test
// them with the constants below.
struct FileStatus {
    uint32_t mode = 0;
    int64_t size = 0;          // bytes
    int64_t modifiedTime = 0;  // seconds since 1970, UTC
};

inline constexpr uint32_t kFileTypeMask = 0xF000;
inline constexpr uint32_t kFileTypeDirectory = 0x4000;
inline constexpr uint32_t kFileTypeRegular = 0x8000;

// The status of what the text names, following symbolic links; out is left
// unchanged on failure.
int StatPath(std::string_view windowsPath, FileStatus& out);

// Makes one directory (its parent must exist), with the permissions the
// umask allows. EEXIST when anything of that name exists.
int MakeDirectory(std::string_view windowsPath);

// Removes an empty directory (ENOTEMPTY or EEXIST when it is not empty).
int RemoveDirectory(std::string_view windowsPath);

// Removes a file, or a symbolic link itself; a directory gives EISDIR (or
// EPERM, as the host says).
int RemoveFile(std::string_view windowsPath);

// Opens the file for appending and closes it at once: creates an empty file
// where none was, and leaves an existing file's content alone.
int TouchForAppend(std::string_view windowsPath);

// Grants the owner write permission (on Windows: clears the read-only
// attribute), keeping every other permission bit.
int MakeWritable(std::string_view windowsPath);

}  // namespace zqplat
