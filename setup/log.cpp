// The installation log odxinstall.log: its place, creation, first line and
// the one writer every log line goes through.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/cctime.h"
#include "platform/environment.h"
#include "platform/filereplacement.h"
#include "platform/filesystem.h"
#include "setup/changepoint.h"
#include "setup/log.h"
#include "setup/runcause.h"
#include "setup/treewalk.h"

namespace {

std::atomic<RunLog::Clock> g_clock{nullptr};

time_t Now() {
    RunLog::Clock clock = g_clock.load();
    return clock != nullptr ? clock() : time(nullptr);
}

// How many other names a run tries while earlier runs hold the log.
constexpr int kOtherLogNames = 99;

// Opens the log at path for this run alone: the stream holds its lock for
// the run's life, and an earlier run's text is cut away only once the lock
// is held. The log lies in the shared Temp directory: a link or a second
// name found at its name is replaced by a fresh file, never written
// through, and an earlier run's log left read-only is made writable on the
// descriptor checked to be ours. Binary mode: every writer turns '\n' into
// CR LF itself, so the file holds the same bytes on every platform. Null
// with *error set; a lock held by another run gives kSharingViolation.
FILE* OpenOwnLog(const CCPath& path, int* error) {
    const char* name = path.FullPath();
    constexpr zqplat::OwnFile kLog = zqplat::OwnFile::Log;
    FILE* stream = zqplat::OpenOwnStream(name, kLog, zqplat::ShareLock::Exclusive, "ab", error);
    if (stream == nullptr && *error == EACCES) {
        zqplat::FileStatus status;
        const int readable = zqplat::OpenOwnFile(name, zqplat::OwnFile::Read, zqplat::ShareLock::None, nullptr);
        if (readable >= 0 && zqplat::StatPath(name, status, false) == 0 &&
            zqplat::SetDescriptorMode(readable, (status.mode & 07777) | 0200) == 0) {
            stream = zqplat::OpenOwnStream(name, kLog, zqplat::ShareLock::Exclusive, "ab", error);
        }
        if (readable >= 0) zqplat::CloseDescriptor(readable);
    }
    if (stream == nullptr) return nullptr;
    const int cut = zqplat::TruncateStream(stream, 0);
    if (cut != 0) {
        std::fclose(stream);
        *error = cut;
        return nullptr;
    }
    return stream;
}

}  // namespace

void RunLog::SetClockForTests(Clock clock) {
    g_clock.store(clock);
}

int RunLog::Open() {
    // The log belongs to the machine's temporary directory. Where that is
    // not there (the help on a machine that is not there), the runtime's
    // fall-backs would put it in the host's root or the user's current
    // directory: the run goes on without a log instead.
    const std::optional<std::string> temp = zqplat::GetEnv("TMP");
    if (temp && !CCPath(temp->c_str()).IsDirectory()) {
        return ENOENT;
    }
    // The runtime's temporary directory is where a temporary name without a
    // directory lands; making one is how the place is found. The name's
    // placeholder file is not wanted.
    char name[2048];
    errno = 0;
    if (CCMakeTempName(name, nullptr, nullptr, sizeof name) == nullptr) {
        if (!temp) return errno != 0 ? errno : ENOENT;
        // The directory is there (seen above): a name it refused is the
        // disk's refusal (the name's record, kept before the file is made,
        // may have failed with another errno), never a missing directory.
        const int fault = zqsetup::TellingFault(errno, *temp + "\\odxinstall.log");
        return fault == ENOENT ? EIO : fault;
    }
    CCPath placeholder(name);
    if (zqsetup::ChangePoint("delete", name) == 0) placeholder.Remove();

    CCString directory(placeholder.GetDirectory());
    if (directory.GetAt(0) == '/' || directory.GetAt(0) == '\\') {
        directory.RemoveFirstChar();
    }
    CCString location(placeholder.GetDrive());
    CCPath::AppendComponent(location, directory.GetString());
    ccpLogFile = location;
    ccpLogFile.Append("odxinstall.log");

    if (ccpLogFile.Length() == 0) {
        return ENOENT;
    }
    int error = 0;
    FILE* stream = OpenOwnLog(ccpLogFile, &error);
    // Another run is writing odxinstall.log (it holds the lock): its log is
    // never taken from it; this run writes one of its own beside it.
    const CCString shared(ccpLogFile.FullPath());
    for (int n = 2; stream == nullptr && error == zqplat::kSharingViolation && n <= kOtherLogNames; ++n) {
        CCString otherName;
        otherName.Format(1, "odxinstall_%d.log", n);
        CCPath other(ccpLogFile.GetParent());
        other.Append(otherName.GetString());
        stream = OpenOwnLog(other, &error);
        if (stream != nullptr) ccpLogFile = other;
    }
    if (stream == nullptr) {
        return error != 0 ? error : EACCES;
    }
    ptrLog = stream;
    if (shared.Compare(ccpLogFile.FullPath()) != 0) {
        Write("%s is in use by another run; this run logs to %s.\n", shared.GetString(), ccpLogFile.FullPath());
    }
    time_t now = Now();
    struct tm local {};
    CCLocalTime(&now, &local);
    if (local.tm_min < 10) {
        Write("%d/%d/%d %d:0%d\n", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
            local.tm_min);
    } else {
        Write("%d/%d/%d %d:%d\n", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
            local.tm_min);
    }
    fflush(ptrLog);
    return 0;
}

void RunLog::Write(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    WriteV(format, arguments);
    va_end(arguments);
}

void RunLog::WriteV(const char* format, va_list arguments) const {
    if ((ptrLog == nullptr && ptrCopy == nullptr) || format == nullptr) {
        return;
    }
    va_list copy;
    va_copy(copy, arguments);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        return;
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
    Text(text.c_str());
}

void RunLog::Text(const char* text) const {
    if (ptrCopy != nullptr && text != nullptr) ptrCopy->append(text);
    if (ptrLog == nullptr || text == nullptr) {
        return;
    }
    std::string line;
    line.reserve(strlen(text) + 16);
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            line.push_back('\r');
        }
        line.push_back(*p);
    }
    // One stdio call per line: the runtime locks the stream for it, so a
    // worker's line is never split by another thread's.
    fwrite(line.data(), 1, line.size(), ptrLog);
}

void RunLog::MoveTo(const CCPath& directory) {
    if (ptrLog == nullptr) return;
    const int closed = std::fclose(ptrLog);
    ptrLog = nullptr;
    CCPath where(ccpLogFile);
    if (closed == 0) {
        CCPath destination(directory);
        destination.Append(ccpLogFile.GetLeaf());
        if (MoveFileReplacing(ccpLogFile.FullPath(), destination.FullPath())) where = destination;
    }
    // Wherever the file now lies, later lines of the run go on into it.
    AppendTo(where);
}

int RunLog::RenewFile() {
    if (ptrLog == nullptr) return 0;
    std::fflush(ptrLog);
    std::string text;
    int error = zqplat::ReadWholeFile(ccpLogFile.FullPath(), text, true);
    if (error == 0) error = zqplat::FileReplacement::WriteWhole(ccpLogFile.FullPath(), text.data(), text.size(), 0600);
    if (error != 0) return error;
    std::fclose(ptrLog);
    ptrLog = zqplat::OpenOwnStream(ccpLogFile.FullPath(), zqplat::OwnFile::Log, zqplat::ShareLock::Exclusive, "ab",
                                   &error);
    return error;
}

int RunLog::AppendTo(const CCPath& path) {
    if (ptrLog != nullptr) std::fclose(ptrLog);
    ptrLog = nullptr;
    ccpLogFile = path;
    int error = 0;
    ptrLog = zqplat::OpenOwnStream(path.FullPath(), zqplat::OwnFile::Log, zqplat::ShareLock::None, "ab", &error);
    return error;
}
