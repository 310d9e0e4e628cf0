#include "platform/filereplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "platform/terminal.h"

namespace zqplat {

namespace {

// Distinguishes the temporary names of concurrent replacements within one
// process; the pid separates processes.
std::atomic<unsigned> g_replacementCounter{0};

// How many names Begin tries before it gives up on EEXIST.
constexpr int kTempNameAttempts = 100;

std::string DirectoryOf(const std::string& hostPath) {
    size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return hostPath.substr(0, slash);
}

}  // namespace

FileReplacement::~FileReplacement() { Abort(); }

bool FileReplacement::FullDiskForTests(std::string_view hostPath) {
    const std::optional<std::string> named = GetEnv("ZQ_TEST_FULL_DISK_AT");
    if (!named) return false;
    // '|' is no character of a Windows path.
    for (size_t at = 0; at <= named->size();) {
        size_t end = named->find('|', at);
        if (end == std::string::npos) end = named->size();
        if (end > at && ToHostPath(named->substr(at, end - at)) == hostPath) return true;
        at = end + 1;
    }
    return false;
}

int FileReplacement::Begin(std::string_view target, uint32_t permissions) {
    if (fd_ >= 0) return EBUSY;
    if (target.empty()) return ENOENT;
    targetHost_ = ToHostPath(target);
    const mode_t mode = static_cast<mode_t>(permissions & 07777);
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        std::string temp = TemporaryName(targetHost_, static_cast<long>(::getpid()), g_replacementCounter.fetch_add(1));
        int fd;
        do {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // The umask may have narrowed the bits; the caller asked for these.
        if (::fchmod(fd, mode) != 0) {
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return err;
        }
        fd_ = fd;
        tempHost_ = std::move(temp);
        return 0;
    }
    return EEXIST;
}

int FileReplacement::Commit() {
    if (fd_ < 0) return EBADF;
    int err = 0;
    // The data must be on disk before the rename makes it the file's
    // content, or a crash could leave the new name on an empty file.
    while (::fsync(fd_) != 0) {
        if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    int closeResult = ::close(fd_);
    fd_ = -1;
    if (err == 0 && closeResult != 0 && errno != EINTR) err = errno;
    if (err == 0 && FullDiskForTests(targetHost_)) err = ENOSPC;
    if (err == 0 && ::rename(tempHost_.c_str(), targetHost_.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tempHost_.c_str());
        tempHost_.clear();
        return err;
    }
    tempHost_.clear();
    // Makes the rename itself durable.
    int dir = ::open(DirectoryOf(targetHost_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    if (::fsync(dir) != 0 && errno != EINVAL) err = errno;
    ::close(dir);
    return err;
}

int FileReplacement::WriteWhole(std::string_view target, const void* data, size_t size, uint32_t permissions) {
    FileReplacement replacement;
    int err = replacement.Begin(target, permissions);
    if (err == 0) err = WriteAll(replacement.Descriptor(), data, size);
    if (err == 0) err = replacement.Commit();
    return err;
}

std::string FileReplacement::TemporaryName(std::string_view target, long pid, unsigned counter) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", pid, counter);
    return std::string(target) + suffix;
}

long FileReplacement::WriterOf(std::string_view name, std::string_view targetLeaf) {
    if (targetLeaf.empty() || name.size() <= targetLeaf.size() + 1 || name.substr(0, targetLeaf.size()) != targetLeaf ||
        name[targetLeaf.size()] != '.') {
        return 0;
    }
    const std::string rest(name.substr(targetLeaf.size() + 1));
    // Digits only: strtol would take a sign or blanks that TemporaryName
    // never writes.
    const auto digits = [&rest](size_t at) {
        size_t end = at;
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
        return end;
    };
    const size_t pidEnd = digits(0);
    if (pidEnd == 0 || pidEnd > 10 || pidEnd >= rest.size() || rest[pidEnd] != '.') return 0;
    const size_t counterEnd = digits(pidEnd + 1);
    if (counterEnd == pidEnd + 1 || counterEnd > pidEnd + 11 || rest.compare(counterEnd, std::string::npos, ".tmp") != 0) {
        return 0;
    }
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    // Written as TemporaryName writes it: no leading zero.
    if (pid <= 0 || rest[0] == '0' || (rest[pidEnd + 1] == '0' && counterEnd != pidEnd + 2)) return 0;
    return pid;
}

namespace {

// Removes directory/name when its writer pid is gone (or is deadPid) and it
// is a regular file: 1 when removed.
int RemoveIfWriterGone(const std::string& directory, const std::string& name, long pid, long deadPid) {
    if (pid != deadPid && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) return 0;
    const std::string path = directory + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return ::unlink(path.c_str()) == 0 ? 1 : 0;
}

}  // namespace

int FileReplacement::RemoveLeftovers(std::string_view target, long deadPid) {
    const std::string host = ToHostPath(target);
    if (host.empty()) return 0;
    const std::string directory = DirectoryOf(host);
    const std::string leaf = host.substr(host.rfind('/') + 1);
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const long pid = WriterOf(entry->d_name, leaf);
        if (pid != 0) removed += RemoveIfWriterGone(directory, entry->d_name, pid, deadPid);
    }
    ::closedir(listing);
    return removed;
}

int FileReplacement::RemoveLeftoversIn(std::string_view directory, std::string_view suffix, long deadPid) {
    const std::string host = ToHostPath(directory);
    if (host.empty() || suffix.empty()) return 0;
    DIR* listing = ::opendir(host.c_str());
    if (listing == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (InterruptArrived()) break;
        // "<x><suffix>.<pid>.<n>.tmp": the target's leaf is what comes
        // before the last suffix followed by a dot.
        const std::string_view name = entry->d_name;
        size_t at = name.rfind(std::string(suffix) + ".");
        if (at == std::string_view::npos || at == 0) continue;
        const long pid = WriterOf(name, name.substr(0, at + suffix.size()));
        if (pid != 0) removed += RemoveIfWriterGone(host, entry->d_name, pid, deadPid);
    }
    ::closedir(listing);
    return removed;
}

void FileReplacement::Abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempHost_.empty()) {
        ::unlink(tempHost_.c_str());
        tempHost_.clear();
    }
}

}  // namespace zqplat
