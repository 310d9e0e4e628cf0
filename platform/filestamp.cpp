/*
 * Fills a stamp from a single stat call, so that time, size and kind are read together and not
 * pieced together from several lookups.
 */
#include "platform/filestamp.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "platform/pathmap.h"

namespace zqplat {

int GetFileStamp(std::string_view windowsPath, FileStamp& out) {
    std::string host = ToHostPath(windowsPath);
    // An empty text names nothing.
    if (host.empty()) return ENOENT;
    struct stat st;
    // Returning here, before the first assignment, keeps out whole.
    if (::stat(host.c_str(), &st) != 0) return errno;
    out.seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    out.nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    out.size = static_cast<int64_t>(st.st_size);
    out.isDirectory = S_ISDIR(st.st_mode);
    return 0;
}

}  // namespace zqplat
