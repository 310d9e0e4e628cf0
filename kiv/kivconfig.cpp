#include "kiv/kivconfig.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/ccfile.h"
#include "foundation/ccformat.h"
#include "foundation/ccpathtext.h"
#include "foundation/cctime.h"
#include "kiv/journalfile.h"
#include "kiv/kivresult.h"
#include "kiv/kivversion.h"
#include "platform/filesystem.h"
#include "platform/machine.h"
#include "platform/systemroot.h"

namespace {

// The longest message a trace line carries.
constexpr int kMaxMessage = 65536;
// A log above this size moves to ".old" before the next line.
constexpr int64_t kLogLimit = 1000000;

// The Windows directory windows joined with name, without a trace line:
// the trace itself needs the log's path, and a failure there must not
// trace again.
bool JoinFilePath(const std::string& windows, const char* name, CCString& out) {
    if (name == nullptr) return false;
    char buffer[CC_PATH_BUFFER] = {};
    if (windows.size() >= sizeof buffer) return false;
    std::memcpy(buffer, windows.c_str(), windows.size() + 1);
    // Joining also turns every '/' into '\' and collapses runs of them.
    if (CCPathCombineBuf(buffer, name, sizeof buffer) == nullptr) return false;
    return out.Assign(buffer) == 0;
}

// JoinFilePath in the Windows directory of the call running on this thread,
// or of the machine outside a call.
bool BuildFilePath(const char* name, CCString& out) {
    if (const KIVCallScope* scope = KIVCallScope::Current()) return JoinFilePath(scope->WindowsDirectory(), name, out);
    return JoinFilePath(zqplat::WindowsDirectory(), name, out);
}

// Every file path of the package manager in the Windows directory windows;
// one that does not fit empties them all and is traced.
KIVFilePaths MakeFilePaths(const std::string& windows) {
    static const struct {
        const char* name;
        CCString KIVFilePaths::*path;
    } kFiles[] = {
        {KIV_DATABASE_FILE, &KIVFilePaths::database}, {KIV_REGISTRY_FILE, &KIVFilePaths::registry},
        {KIV_LOCK_FILE, &KIVFilePaths::lock},         {KIV_JOURNAL_FILE, &KIVFilePaths::journal},
        {KIV_ASIDE_DIRECTORY, &KIVFilePaths::aside},  {KIV_LOG_FILE, &KIVFilePaths::log},
    };
    KIVFilePaths paths;
    for (const auto& file : kFiles) {
        if (!JoinFilePath(windows, file.name, paths.*file.path)) {
            KIV_LOG("KIV_ERR_INTERNAL\n");
            KIVFilePaths none;
            none.error = KIV_ERR_INTERNAL;
            return none;
        }
    }
    return paths;
}

// Cuts text at every '-' (empty pieces count) and keeps the first four
// pieces in parts; the number of pieces.
int SplitParts(std::string_view text, std::string_view (&parts)[4]) {
    int count = 0;
    for (;;) {
        size_t dash = text.find('-');
        if (count < 4) parts[count] = text.substr(0, dash);
        ++count;
        if (dash == std::string_view::npos) return count;
        text.remove_prefix(dash + 1);
    }
}

}  // namespace

// ----------------------------------------------------------------- KIVConfig

int KIVConfig::GetFilePath(const char* name, CCString& out) {
    if (BuildFilePath(name, out)) return KIV_ERR_OK;
    KIV_LOG("KIV_ERR_INTERNAL\n");
    return KIV_ERR_INTERNAL;
}

// --------------------------------------------------------------- KIVPlatform

KIVPlatform::KIVPlatform() {
    // The 6 of an unknown system is not kept: to callers an unidentified
    // platform is an internal failure.
    if (BuildPlatformString(text_) != KIV_ERR_OK || parts_.Split(text_, "-") != CBR_OK ||
        parts_.Length() != 4) {
        KIV_LOG("KIV_ERR_INTERNAL\n");
        Set(KIV_ERR_INTERNAL);
        parts_.RemoveAll();
        return;
    }
    Set(KIV_ERR_OK);
}

KIVPlatform::~KIVPlatform() = default;

int KIVPlatform::BuildPlatformString(CCString& out) {
    out.Assign("");
    const zqplat::MachineFacts facts = zqplat::ReadMachineFacts();
    CCString text("win-");
    switch (facts.platformId) {
        case 1:  // the 9x family; Windows Me (minor 90) counts as 98
            text.Append(facts.minorVersion != 0 ? "9x-98" : "9x-95");
            break;
        case 2: {  // the NT family
            CCString version;
            const int major = static_cast<int>(facts.majorVersion);
            const int minor = static_cast<int>(facts.minorVersion);
            if (version.FormatVa("nt-%d.%d", major, minor) != 0) return KIV_ERR_UNSUPPORTED;
            text.Append(version);
            break;
        }
        default:
            return KIV_ERR_UNSUPPORTED;
    }
    text.Append("-i386");
    out = text;
    return KIV_ERR_OK;
}

const char* KIVPlatform::GetString() const { return IsOk() ? text_.GetString() : nullptr; }

bool KIVPlatform::Matches(const char* pattern) const {
    if (!IsOk() || pattern == nullptr) return false;
    std::string_view wanted[4];
    if (SplitParts(pattern, wanted) != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const char* mine = parts_.GetAt(i);
        if (mine == nullptr) return false;
        if (wanted[i] == "*" || std::strcmp(mine, "*") == 0) continue;
        if (i == 2) {
            const std::string version(wanted[i]);
            if (CompareVersion(version.c_str(), mine) != 0) return false;
        } else if (wanted[i] != mine) {
            return false;
        }
    }
    return true;
}

namespace {

// The scope serving this thread's package-manager call.
thread_local KIVCallScope* t_scope = nullptr;
// This thread's platform object for KIVGetPlatform outside a call.
thread_local std::unique_ptr<KIVPlatform> t_platform;

// The log at path for appending, moved to ".old" first when above its
// limit; null when it cannot be opened.
FILE* OpenTrace(const CCString& path) {
    FILE* log = CCOpenRotatedFile(path, "ab", kLogLimit);
    // Unbuffered, so each line goes out in one write and lines of
    // concurrent writers interleave whole.
    if (log != nullptr) std::setvbuf(log, nullptr, _IONBF, 0);
    return log;
}

// Writes text to zqokiv.log with an open and a close of its own.
void WriteTraceOnce(const char* text, size_t length) {
    CCString path;
    if (!BuildFilePath(KIV_LOG_FILE, path)) return;
    FILE* log = OpenTrace(path);
    if (log == nullptr) return;
    std::fwrite(text, 1, length, log);
    std::fclose(log);
}

}  // namespace

const KIVPlatform& KIVGetPlatform() {
    if (const KIVCallScope* scope = KIVCallScope::Current()) return scope->Platform();
    if (!t_platform) t_platform = std::make_unique<KIVPlatform>();
    return *t_platform;
}

void kivdetail::ResetPlatformForTests() { t_platform.reset(); }

// -------------------------------------------------------------- KIVCallScope

// The platform is made before the scope serves: the trace line of an
// unidentified platform goes where the lines before the call went.
KIVCallScope::KIVCallScope()
    : windows_(zqplat::WindowsDirectory()), paths_(MakeFilePaths(windows_)), outer_(t_scope) {
    t_scope = this;
}

KIVCallScope::~KIVCallScope() {
    if (trace_ != nullptr) std::fclose(trace_);
    t_scope = outer_;
}

KIVCallScope* KIVCallScope::Current() { return t_scope; }

void KIVCallScope::WriteTrace(const char* text, size_t length) {
    if (paths_.error != KIV_ERR_OK) return;
    const CCString& path = paths_.log;
    // Another process may have moved the log aside meanwhile, or this call
    // grown it past the limit: the log is then opened afresh.
    zqplat::FileStatus status;
    if (trace_ != nullptr && (zqplat::StatPath(path.GetString(), status) != 0 || status.size > kLogLimit)) {
        std::fclose(trace_);
        trace_ = nullptr;
    }
    if (trace_ == nullptr) trace_ = OpenTrace(path);
    if (trace_ == nullptr) return;
    std::fwrite(text, 1, length, trace_);
}

// -------------------------------------------------------------- KIVCallPaths

KIVCallPaths::KIVCallPaths() : paths_(&own_) {
    if (const KIVCallScope* scope = KIVCallScope::Current()) {
        paths_ = &scope->Paths();
    } else {
        own_ = MakeFilePaths(zqplat::WindowsDirectory());
    }
}

// -------------------------------------------------------------------- KIVLog

void KIVLog(const char* sourceFile, int line, const char* format, ...) {
    if (format == nullptr) return;
    const int savedErrno = errno;

    char time[32] = {};
    CCCurrentTimeTextBuf(time, sizeof time);
    CCString text;
    text.FormatVa("%s (%s:%d) ", time, sourceFile != nullptr ? sourceFile : "", line);

    CCString message;
    va_list arguments;
    va_start(arguments, format);
    // A message cut at the limit is still written, as far as it got.
    CCFormatV(message, kMaxMessage, format, arguments);
    va_end(arguments);
    text.Append(message);

    const size_t length = static_cast<size_t>(text.Length());
    if (KIVCallScope* scope = KIVCallScope::Current()) {
        scope->WriteTrace(text.GetString(), length);
    } else {
        WriteTraceOnce(text.GetString(), length);
    }
    errno = savedErrno;
}
