#include "foundation/ccfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "foundation/ccerror.h"
#include "foundation/ccpath.h"
#include "foundation/ccpathtext.h"
#include "foundation/ccstatics.h"
#include "foundation/ccstring.h"
#include "foundation/ccthread.h"
#include "platform/environment.h"
#include "platform/filereplacement.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "platform/systemroot.h"

namespace {

constexpr int32_t kRetryStepMs = 100;
constexpr int32_t kOpenTimeoutMs = 5000;
constexpr size_t kCopyChunk = 4096;
// A copy from file to file moves this much per read and write: stdio passes
// a request at least as large as its own buffer straight to the system, so
// a 16 MB program is copied in 32 calls each way rather than thousands.
constexpr size_t kFileCopyChunk = 512 * 1024;
constexpr int kTempNameAttempts = 32767;
constexpr size_t kLongestTempName = 260;  // characters
constexpr uint32_t kTempFilePermissions = 0600;

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

bool IsWriteMode(const char* mode) { return mode[0] == 'w' || mode[0] == 'a'; }

// Whether the mode lets the stream change the file.
bool WritesFile(const char* mode) { return IsWriteMode(mode) || std::strchr(mode, '+') != nullptr; }

// The lock that stands for a share mode; false for an unknown share mode.
bool LockForShareMode(int shareMode, const char* mode, zqplat::ShareLock& lock) {
    switch (shareMode) {
        case CC_SHARE_DENY_ALL:
        case CC_SHARE_DENY_READ:
            // Admitting writers while refusing readers has no lock form; the
            // exclusive lock refuses both.
            lock = zqplat::ShareLock::Exclusive;
            return true;
        case CC_SHARE_DENY_WRITE:
            // A writer that denies other writers must also keep out readers
            // that deny writing: they would see its changes.
            lock = WritesFile(mode) ? zqplat::ShareLock::Exclusive : zqplat::ShareLock::Shared;
            return true;
        case CC_SHARE_DENY_NONE:
            lock = zqplat::ShareLock::None;
            return true;
        default:
            return false;
    }
}

std::string WithBackslashes(const char* path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

bool IsRegularFile(const std::string& path) {
    zqplat::FileStatus status;
    return zqplat::StatPath(path, status) == 0 && (status.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeRegular;
}

bool IsDirectory(const std::string& path) {
    zqplat::FileStatus status;
    return zqplat::StatPath(path, status) == 0 && zqplat::IsDirectoryMode(status.mode);
}

bool IsCopyMode(int mode) { return mode == CCCopyBinary || mode == CCCopyText; }

FILE* OpenCopySource(const char* path, int mode) {
    return CCOpenFileShared(path, mode == CCCopyBinary ? "rb" : "r", CC_SHARE_DENY_WRITE, kOpenTimeoutMs);
}

FILE* OpenCopyDestination(const char* path, int mode) {
    return CCOpenFileShared(path, mode == CCCopyBinary ? "wb" : "w", CC_SHARE_DENY_ALL, kOpenTimeoutMs);
}

// ----------------------------------------------------------- lock file list

struct CCLockFileEntry {
    char path[CC_PATH_BUFFER];  // as the caller gave it
    std::string hostPath;       // the file it names, which a release matches
    FILE* stream;               // open and locked while the entry lives
    CCLockFileEntry* next;
};

// The held lock files of the process, newest first, under CCLockFileMutex.
CCLockFileEntry* g_heldLocks = nullptr;

class LockFileListGuard {
public:
    LockFileListGuard() { CCLockFileMutex().Lock(); }
    ~LockFileListGuard() { CCLockFileMutex().Unlock(); }
    LockFileListGuard(const LockFileListGuard&) = delete;
    LockFileListGuard& operator=(const LockFileListGuard&) = delete;
};

std::atomic<uint32_t> g_tempNameCounter{1};

std::atomic<CCTempNameObserver> g_tempNameObserver{nullptr};

std::atomic<CCRetryWaitHook> g_retryWaitHook{nullptr};

void WaitBeforeRetry(int32_t milliseconds) {
    if (CCRetryWaitHook hook = g_retryWaitHook.load()) {
        hook(milliseconds);
    } else {
        CCSleep(milliseconds);
    }
}

// The text with one pair of surrounding double quotes removed.
std::string Unquoted(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// The directory CCMakeTempName uses, or the empty text when none exists.
std::string TempNameDirectory(const char* part1, const char* part2) {
    std::string candidates[4];
    int count = 0;
    if (std::optional<std::string> tmp = zqplat::GetEnv("TMP")) candidates[count++] = Unquoted(*tmp);
    if (part1 != nullptr && part2 != nullptr) candidates[count++] = std::string(part1) + part2;
    candidates[count++] = "\\";
    candidates[count++] = ".";
    for (int i = 0; i < count; ++i) {
        if (!candidates[i].empty() && IsDirectory(candidates[i])) return candidates[i];
    }
    return std::string();
}

}  // namespace

// ------------------------------------------------------------------ opening

FILE* CCTryOpenShared(const char* path, const char* mode, int shareMode, int* code) {
    if (code != nullptr) *code = CC_OPEN_FAILED;
    if (IsEmpty(path) || IsEmpty(mode) || code == nullptr) return nullptr;
    zqplat::ShareLock lock;
    if (!LockForShareMode(shareMode, mode, lock)) return nullptr;
    int error = 0;
    FILE* stream = zqplat::OpenStream(path, mode, lock, &error);
    if (stream != nullptr) {
        *code = CC_OPEN_OK;
    } else if (error == zqplat::kSharingViolation) {
        *code = CC_OPEN_SHARING_VIOLATION;
    }
    return stream;
}

FILE* CCOpenFileRetry(const char* path, const char* mode, int shareMode, int32_t timeoutMs) {
    if (IsEmpty(path) || mode == nullptr) return nullptr;
    int32_t left = timeoutMs;
    for (;;) {
        int code = CC_OPEN_FAILED;
        FILE* stream = CCTryOpenShared(path, mode, shareMode, &code);
        if (stream != nullptr) return stream;
        if (code != CC_OPEN_SHARING_VIOLATION) return nullptr;
        int32_t wait = std::min(left, kRetryStepMs);
        if (wait <= 0) return nullptr;
        WaitBeforeRetry(wait);
        // No attempt follows the last sleep: the time is used up.
        if (wait == left) return nullptr;
        left -= wait;
    }
}

void CCSetRetryWaitHookForTests(CCRetryWaitHook hook) { g_retryWaitHook.store(hook); }

FILE* CCOpenFileShared(const char* path, const char* mode, int shareMode, int32_t timeoutMs) {
    if (IsEmpty(path) || IsEmpty(mode)) return nullptr;
    const std::string normal = WithBackslashes(path);
    FILE* stream = CCOpenFileRetry(normal.c_str(), mode, shareMode, timeoutMs);
    if (stream != nullptr || !IsWriteMode(mode)) return stream;
    CCCreateParentDirectories(normal.c_str());
    return CCOpenFileRetry(normal.c_str(), mode, shareMode, timeoutMs);
}

FILE* CCOpenFile(const char* path, const char* mode) {
    if (IsEmpty(path) || IsEmpty(mode)) return nullptr;
    const std::string normal = WithBackslashes(path);
    if (IsRegularFile(normal)) {
        if (FILE* stream = zqplat::OpenStream(normal, mode, zqplat::ShareLock::None, nullptr)) return stream;
    }
    if (!IsWriteMode(mode)) return nullptr;
    CCCreateParentDirectories(normal.c_str());
    return zqplat::OpenStream(normal, mode, zqplat::ShareLock::None, nullptr);
}

int CCCreateParentDirectories(const char* path) {
    if (IsEmpty(path)) return ERR_ARGUMENT;
    std::string text = WithBackslashes(path);
    if (text.size() > static_cast<size_t>(CC_PATH_BUFFER - 1)) text.resize(CC_PATH_BUFFER - 1);
    // Failures are the open's to report, which follows.
    const size_t last = text.rfind('\\');
    if (last != std::string::npos && last > 0) zqplat::MakeDirectories(std::string_view(text).substr(0, last));
    return ERR_OK;
}

// ------------------------------------------------------ questions on a file

int CCFileExists(const char* path) { return !IsEmpty(path) && CCPath(path).Exists() ? 1 : 0; }

int CCFileCanWrite(const char* path) { return !IsEmpty(path) && CCPath(path).CanWrite() ? 1 : 0; }

int CCFileSetWritable(const char* path) { return !IsEmpty(path) && CCPath(path).SetWritable() ? 1 : 0; }

int CCTruncateFile(const char* path, int64_t size) {
    if (IsEmpty(path) || size < 0) return 0;
    zqplat::StreamHolder stream(CCOpenFileRetry(path, "r+b", CC_SHARE_DENY_ALL, kOpenTimeoutMs));
    if (!stream) return 0;
    bool truncated = zqplat::TruncateStream(stream.get(), static_cast<uint64_t>(size)) == 0;
    bool closed = stream.Close() == 0;
    return truncated && closed ? 1 : 0;
}

// ------------------------------------------------------------------ copying

namespace {

// Copies up to limit bytes (all with a negative limit) in pieces of chunk
// bytes through buffer.
int CopyInChunks(FILE* source, FILE* destination, int64_t limit, char* buffer, size_t chunk) {
    uint64_t copied = 0;
    for (;;) {
        size_t want = chunk;
        if (limit >= 0) {
            want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(limit) - copied, chunk));
        }
        size_t got = want == 0 ? 0 : std::fread(buffer, 1, want, source);
        // A read error must not pass for the end of the source.
        if (got < want && std::ferror(source)) return ERR_OPEN_READ;
        if (got == 0) return ERR_OK;
        if (std::fwrite(buffer, 1, got, destination) < got) return ERR_WRITING;
        if (got < want) return ERR_OK;
        copied += got;
        if (limit >= 0 && copied == static_cast<uint64_t>(limit)) return ERR_OK;
    }
}

}  // namespace

int CCCopyStream(FILE* source, FILE* destination, int mode, int64_t limit) {
    if (source == nullptr || destination == nullptr || !IsCopyMode(mode)) return ERR_ARGUMENT;
    char chunk[kCopyChunk];
    return CopyInChunks(source, destination, limit, chunk, kCopyChunk);
}

int CCCopyStreamAll(FILE* source, FILE* destination, int mode) { return CCCopyStream(source, destination, mode, -1); }

int CCCopyStreamToFileN(FILE* source, const char* destination, int mode, int64_t limit) {
    if (source == nullptr || IsEmpty(destination) || !IsCopyMode(mode)) return ERR_ARGUMENT;
    zqplat::StreamHolder out(OpenCopyDestination(destination, mode));
    if (!out) return ERR_OPEN_WRITE;
    int result = CCCopyStream(source, out.get(), mode, limit);
    if (out.Close() != 0 && result == ERR_OK) result = ERR_WRITING;
    return result;
}

int CCCopyStreamToFile(FILE* source, const char* destination, int mode) {
    return CCCopyStreamToFileN(source, destination, mode, -1);
}

int CCCopyFileToStreamN(const char* source, FILE* destination, int mode, int64_t limit) {
    if (IsEmpty(source) || destination == nullptr || !IsCopyMode(mode)) return ERR_ARGUMENT;
    zqplat::StreamHolder in(OpenCopySource(source, mode));
    if (!in) return ERR_OPEN_READ;
    return CCCopyStream(in.get(), destination, mode, limit);
}

int CCCopyFileToStream(const char* source, FILE* destination, int mode) {
    return CCCopyFileToStreamN(source, destination, mode, -1);
}

int CCCopyFileN(const char* source, const char* destination, int mode, int64_t limit) {
    if (IsEmpty(source) || IsEmpty(destination) || !IsCopyMode(mode)) return ERR_ARGUMENT;
    // The source first, so a missing source leaves the destination alone.
    zqplat::StreamHolder in(OpenCopySource(source, mode));
    if (!in) return ERR_OPEN_READ;
    zqplat::StreamHolder out(OpenCopyDestination(destination, mode));
    if (!out) return ERR_OPEN_WRITE;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFileCopyChunk]);
    if (!buffer) return ERR_MEMORY;
    int result = CopyInChunks(in.get(), out.get(), limit, buffer.get(), kFileCopyChunk);
    if (result == ERR_OK && zqplat::FileReplacement::FullDiskForTests(zqplat::ToHostPath(destination))) result = ERR_WRITING;
    in.Close();
    if (out.Close() != 0 && result == ERR_OK) result = ERR_WRITING;
    return result;
}

int CCCopyFile(const char* source, const char* destination, int mode) {
    return CCCopyFileN(source, destination, mode, -1);
}

// --------------------------------------------------------------- lock files

int CCLockFileName(const char* path, char* buffer, int size) {
    if (IsEmpty(path) || buffer == nullptr || size < 1) return 0;
    CCPathParts parts;
    CCSplitPath(path, &parts);
    std::strcpy(parts.extension, ".lck");
    return CCMakePath(buffer, &parts, size);
}

namespace {

// The lock file opened and locked, retried every 100 ms while another holder
// keeps it, for at most timeoutMs; *error as zqplat::OpenLockFile gives it.
FILE* OpenLockFileRetry(const char* name, int32_t timeoutMs, int* error) {
    int32_t left = timeoutMs;
    for (;;) {
        FILE* stream = zqplat::OpenLockFile(name, error);
        if (stream != nullptr || *error != zqplat::kSharingViolation) return stream;
        int32_t wait = std::min(left, kRetryStepMs);
        if (wait <= 0) return nullptr;
        WaitBeforeRetry(wait);
        // No attempt follows the last sleep: the time is used up.
        if (wait == left) return nullptr;
        left -= wait;
    }
}

}  // namespace

int CCAcquireLockFile(const char* path, int32_t timeoutMs, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = EINVAL;
    if (IsEmpty(path) || std::strlen(path) >= static_cast<size_t>(CC_PATH_BUFFER)) return 0;
    char name[CC_PATH_BUFFER];
    if (!CCLockFileName(path, name, sizeof name)) return 0;
    // The open makes sure that the file it locked is the one the name still
    // names: a holder deletes the file on release, and a lock on a deleted
    // file would lock nothing.
    zqplat::StreamHolder stream(OpenLockFileRetry(name, timeoutMs, error));
    if (!stream) return 0;
    *error = ENOMEM;
    auto* entry = new (std::nothrow) CCLockFileEntry;
    if (entry == nullptr) return 0;
    std::strcpy(entry->path, path);
    entry->hostPath = zqplat::ToHostPath(path);
    entry->stream = stream.Release();
    LockFileListGuard guard;
    entry->next = g_heldLocks;
    g_heldLocks = entry;
    *error = 0;
    return 1;
}

std::string CCLockFileProblem(int error) {
    switch (error) {
        case ELOOP: return "it is a symbolic link";
        case EMLINK: return "it is a hard link (another name of some file)";
        case EWOULDBLOCK: return "another process holds it";
        case EISDIR: return "it is a directory";
        case ENXIO: return "it is not a regular file";
        // Why it cannot be written, in the words of the run's other lines.
        case EACCES:
        case EPERM: return "it cannot be written: there is no permission to write it";
        case EROFS: return "it cannot be written: the file system is read-only";
        default: return std::strerror(error);
    }
}

int CCReleaseLockFile(const char* path) {
    if (IsEmpty(path)) return 0;
    CCLockFileEntry* found = nullptr;
    // The texts are matched by the file they name ("c:\x" and "C:/x" are one
    // file), and exactly: names that differ only in case are different files
    // here, and a case-blind match would delete another lock's file.
    const std::string hostPath = zqplat::ToHostPath(path);
    {
        LockFileListGuard guard;
        for (CCLockFileEntry** link = &g_heldLocks; *link != nullptr; link = &(*link)->next) {
            if ((*link)->hostPath == hostPath) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (found == nullptr) return 0;
    // Delete while still holding the lock: a waiter that opened the old file
    // then finds it gone once it gets the lock and opens afresh, so no two
    // holders ever lock different files of the same name.
    char name[CC_PATH_BUFFER];
    if (CCLockFileName(found->path, name, sizeof name)) zqplat::RemoveFileOfStream(name, found->stream);
    std::fclose(found->stream);
    delete found;
    return 1;
}

// -------------------------------------------------------------- other files

FILE* CCOpenRotatedFile(const char* path, const char* mode, int64_t limit) {
    if (IsEmpty(path) || IsEmpty(mode)) return nullptr;
    if (mode[0] != 'a') return nullptr;
    zqplat::FileStatus status;
    if (zqplat::StatPath(path, status, false) == 0 && status.size > limit) {
        const std::string old = std::string(path) + ".old";
        zqplat::RemoveFile(old);
        if (zqplat::RenamePath(path, old) != 0) return nullptr;
    }
    // Such a log lies in a shared place: a link or a second name found at
    // its name is replaced by a fresh file, never appended to.
    return zqplat::OpenOwnStream(path, zqplat::OwnFile::Log, zqplat::ShareLock::None, mode, nullptr);
}

int CCGetTempPath(char* buffer, int size) {
    if (buffer == nullptr || size < 1) return 0;
    std::optional<std::string> value = zqplat::GetEnv("TMP");
    if (!value || value->empty()) value = zqplat::GetEnv("TEMP");
    std::string text = (value && !value->empty()) ? *value : zqplat::TempDirectory();
    if (text.back() != '\\') text += '\\';
    if (text.size() >= static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

char* CCMakeTempName(char* buffer, const char* part1, const char* part2, int size) {
    if (buffer == nullptr || size < 1) return nullptr;
    std::string prefix = TempNameDirectory(part1, part2);
    if (prefix.empty()) return nullptr;
    if (prefix.back() != '\\') prefix += '\\';
    prefix += 'T';
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        std::string name = prefix + std::to_string(g_tempNameCounter.fetch_add(1));
        // A cut name would name another file than the one made.
        if (name.size() > kLongestTempName || name.size() >= static_cast<size_t>(size)) {
            return nullptr;
        }
        // The observer hears of a free name before the file exists, so that
        // a kill right after the creation leaves no file it was not told of.
        const CCTempNameObserver observer = g_tempNameObserver.load();
        zqplat::FileStatus status;
        if (observer != nullptr) {
            if (zqplat::StatPath(name, status, false) == 0) continue;
            // A file the run could not record would outlive a kill unknown.
            if (!observer(name.c_str(), false)) return nullptr;
        }
        int error = zqplat::CreateExclusiveFile(name, kTempFilePermissions);
        if (error != 0 && observer != nullptr) observer(name.c_str(), true);  // not ours after all
        if (error == EEXIST) continue;
        if (error != 0) {
            // The caller tells a full disk from a missing directory by it.
            errno = error;
            return nullptr;
        }
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        return buffer;
    }
    return nullptr;
}

void CCSetTempNameObserver(CCTempNameObserver observer) { g_tempNameObserver.store(observer); }

int CCCompareStreams(FILE* first, FILE* second) {
    if (first == nullptr || second == nullptr) return 0;
    char a[kCopyChunk];
    char b[kCopyChunk];
    for (;;) {
        size_t gotA = std::fread(a, 1, sizeof a, first);
        size_t gotB = std::fread(b, 1, sizeof b, second);
        if (std::ferror(first) || std::ferror(second)) return 0;
        if (gotA != gotB || std::memcmp(a, b, gotA) != 0) return 0;
        if (gotA < sizeof a) return 1;
    }
}

int CCCompareFiles(const char* first, const char* second) {
    if (IsEmpty(first) || IsEmpty(second)) return 0;
    zqplat::StreamHolder a(zqplat::OpenStream(first, "rb", zqplat::ShareLock::None, nullptr));
    if (!a) return 0;
    zqplat::StreamHolder b(zqplat::OpenStream(second, "rb", zqplat::ShareLock::None, nullptr));
    if (!b) return 0;
    return CCCompareStreams(a.get(), b.get());
}
