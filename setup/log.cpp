// The installation log odxinstall.log: its place, creation, first line and
// the one writer every log line goes through.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/cctime.h"
#include "setup/installation.h"

namespace {

std::atomic<Installation::Clock> g_clock{nullptr};

time_t Now() {
    Installation::Clock clock = g_clock.load();
    return clock != nullptr ? clock() : time(nullptr);
}

}  // namespace

void Installation::SetClockForTests(Clock clock) {
    g_clock.store(clock);
}

int Installation::OpenLog() {
    // The runtime's temporary directory is where a temporary name without a
    // directory lands; making one is how the place is found. The name's
    // placeholder file is not wanted.
    char name[2048];
    if (CCMakeTempName(name, nullptr, nullptr, sizeof name) == nullptr) {
        return errno != 0 ? errno : ENOENT;
    }
    CCPath placeholder(name);
    placeholder.Remove();

    CCString directory(placeholder.GetDirectory());
    if (directory.GetAt(0) == '/' || directory.GetAt(0) == '\\') {
        directory.RemoveFirstChar();
    }
    CCString location(placeholder.GetDrive());
    CCPath::AppendComponent(location, directory.GetString());
    ccpLogFile = location;
    ccpLogFile.Append("odxinstall.log");

    if (ccpLogFile.Exists()) {
        if (!ccpLogFile.CanWrite()) {
            ccpLogFile.SetWritable();
        }
        ccpLogFile.Remove();
    }
    if (ccpLogFile.Length() == 0) {
        return ENOENT;
    }
    errno = 0;
    // Binary mode: every writer turns '\n' into CR LF itself, so the file
    // holds the same bytes on every platform.
    FILE* stream = CCOpenFile(ccpLogFile.FullPath(), "ab");
    if (stream == nullptr) {
        return errno != 0 ? errno : EACCES;
    }
    ptrLog = stream;
    time_t now = Now();
    struct tm local {};
    CCLocalTime(&now, &local);
    if (local.tm_min < 10) {
        Log("%d/%d/%d %d:0%d\n", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
            local.tm_min);
    } else {
        Log("%d/%d/%d %d:%d\n", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
            local.tm_min);
    }
    fflush(ptrLog);
    return 0;
}

void Installation::Log(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    LogV(format, arguments);
    va_end(arguments);
}

void Installation::LogV(const char* format, va_list arguments) {
    if (ptrLog == nullptr || format == nullptr) {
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
    LogText(text.c_str());
}

void Installation::LogText(const char* text) {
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
