/*
 * Runs single POSIX file operations on Windows paths. Each public function first has Translate
 * produce the host path, returning ENOENT if that is empty, and then reports 0 or the errno value
 * of the call that failed.
 */
#include "platform/fileops.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pathmap.h"

namespace zqplat {

namespace {

// The host path of a text; an empty text names nothing, and an empty host
// path must not reach a system call that could read it as ".".
bool Translate(std::string_view windowsPath, std::string& host) {
    host = ToHostPath(windowsPath);
    return !host.empty();
}

}  // namespace

int StatPath(std::string_view windowsPath, FileStatus& out) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    struct stat st;
    // Follows symbolic links, so the status is the link target's; out is left untouched on
    // failure.
    if (::stat(host.c_str(), &st) != 0) return errno;
    out.mode = static_cast<uint32_t>(st.st_mode);
    out.size = static_cast<int64_t>(st.st_size);
    out.modifiedTime = static_cast<int64_t>(st.st_mtime);
    return 0;
}

int MakeDirectory(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ::mkdir(host.c_str(), 0777) == 0 ? 0 : errno;
}

int RemoveDirectory(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ::rmdir(host.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    return ::unlink(host.c_str()) == 0 ? 0 : errno;
}

int TouchForAppend(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    // Without O_TRUNC an existing file keeps its content; a missing one is created empty, its 0666
    // narrowed by the umask.
    int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    return ::close(fd) == 0 ? 0 : errno;
}

int MakeWritable(std::string_view windowsPath) {
    std::string host;
    if (!Translate(windowsPath, host)) return ENOENT;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return errno;
    // The mask drops the file type bits and keeps the permissions: 0100444 becomes 0444, then 0644
    // with the owner's write bit.
    return ::chmod(host.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : errno;
}

}  // namespace zqplat
