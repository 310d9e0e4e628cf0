#include "foundation/cctrace.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/ccformat.h"
#include "foundation/ccpath.h"
#include "foundation/ccprofile.h"
#include "foundation/ccstatics.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "foundation/cctime.h"
#include "platform/filesystem.h"

namespace {

constexpr const char* kSettingsSection = "Trace Settings";
constexpr const char* kCategoriesSection = "Trace Categories";
constexpr const char* kIniName = "zqtrace.ini";
constexpr const char* kLogName = "zqtrace.log";
constexpr const char* kLogKey = "traceLogfile";
// The default of a read whose missing value must be told from any text the
// file could hold.
constexpr const char* kInvalidValue = "__invalid_value__";
constexpr int kMaxLineLength = 65536;
constexpr int kLeafWidth = 12;

// Written only by the start and the stop (under the library mutex), read by
// reporting on any thread.
std::atomic<int> g_assertsEnabled{0};
std::atomic<int> g_syntaxEnabled{0};
std::atomic<int> g_tracesEnabled{0};

struct Switch {
    const char* key;
    std::atomic<int>& value;
};
const Switch kAsserts{"assertsEnabled", g_assertsEnabled};
const Switch kSyntax{"syntaxEnabled", g_syntaxEnabled};
const Switch kTraces{"tracesEnabled", g_tracesEnabled};

// The order of the names is the order in which a category's outputs are
// written.
struct OutputName {
    const char* name;
    int bit;
};
constexpr OutputName kOutputNames[] = {
    {"log", CC_TRACE_LOG},         {"stdout", CC_TRACE_STDOUT}, {"popup", CC_TRACE_POPUP},
    {"debugger", CC_TRACE_DEBUGGER}, {"syslog", CC_TRACE_SYSLOG},
};

// Puts errno back as it was when the scope began.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved_;
};

// The paths are copied out under the trace mutex: a start may replace them
// while another thread reports.
CCString IniFile() {
    CCScopedLock<CCMutex> lock(CCTraceMutex());
    return CCString(CCTraceIniPath().FullPath());
}

CCString LogFile() {
    CCScopedLock<CCMutex> lock(CCTraceMutex());
    return CCString(CCTraceLogPath().FullPath());
}

// The profile read with its default also when the profile functions give
// nothing at all (no profile cache).
CCString ReadSetting(const char* section, const char* key, const char* defaultValue) {
    CCString value(defaultValue);
    CCString ini = IniFile();
    CCGetProfileString(section, key, defaultValue, &value, ini.GetString());
    return value;
}

int ReadSwitch(const Switch& which) {
    CCString text = ReadSetting(kSettingsSection, which.key, "on");
    int on = text.CompareNoCase("on") == 0 || text.CompareNoCase("true") == 0 || text.CompareNoCase("1") == 0;
    which.value.store(on);
    return on;
}

void SetSwitch(const Switch& which, int flag) {
    int on = flag != 0 ? 1 : 0;
    which.value.store(on);
    CCString ini = IniFile();
    CCWriteProfileString(kSettingsSection, which.key, on != 0 ? "on" : "off", ini.GetString());
}

// "C:\<name>" when that file exists, else <name> in the program's directory.
void DefaultPath(CCPath& out, const char* name) {
    CCPath onDriveC("C:\\");
    onDriveC.Append(name);
    if (onDriveC.Exists()) {
        out = onDriveC;
        return;
    }
    out.SetModuleDirectory();
    out.Append(name);
}

// The source file's leaf, cut to the width of its column.
CCString SourceLeaf(const char* file) {
    CCPath path(file != nullptr ? file : "");
    return CCString(path.GetLeaf()).Left(kLeafWidth);
}

// Writes the whole text to stream and flushes it; failures are ignored.
void WriteText(FILE* stream, const char* text) {
    size_t length = std::strlen(text);
    if (length > 0) std::fwrite(text, 1, length, stream);
    std::fflush(stream);
}

// A box on a machine where nobody can press its buttons: its title and
// text on standard error.
void ShowBox(const char* title, const char* text) {
    CCString shown(title);
    shown.Append("\n");
    shown.Append(text);
    if (shown.Length() == 0 || shown.GetString()[shown.Length() - 1] != '\n') shown.Append("\n");
    WriteText(stderr, shown.GetString());
}

// Appends to the log; false when it cannot be opened.
bool AppendToLog(const char* text) {
    CCString log = LogFile();
    if (log.Length() == 0) return false;
    zqplat::StreamHolder stream(zqplat::OpenStream(log.GetString(), "ab", zqplat::ShareLock::None, nullptr));
    if (!stream) return false;
    size_t length = std::strlen(text);
    if (length > 0) std::fwrite(text, 1, length, stream.get());
    return true;
}

}  // namespace

// ------------------------------------------------------------ start and stop

void CCTraceStart() {
    CCPath ini;
    CCTraceResolveIniFile(ini);
    // The four settings go to the file in one replacement, not one each.
    CCSetProfileAutoSave(ini.FullPath(), 0);
    CCTraceSetAssertsEnabled(CCTraceReadAssertsEnabled());
    CCTraceSetSyntaxEnabled(CCTraceReadSyntaxEnabled());
    CCTraceSetTracesEnabled(CCTraceReadTracesEnabled());
    CCPath log;
    CCTraceResolveLogFile(log);
    CCTraceSetLogFile(log.FullPath());
    CCSetProfileAutoSave(ini.FullPath(), 1);
}

void CCTraceStop() {
    g_assertsEnabled.store(0);
    g_syntaxEnabled.store(0);
    g_tracesEnabled.store(0);
}

int CCTraceAssertsEnabled() { return g_assertsEnabled.load(); }
int CCTraceSyntaxEnabled() { return g_syntaxEnabled.load(); }
int CCTraceTracesEnabled() { return g_tracesEnabled.load(); }

// ------------------------------------------------------------- the settings

void CCTraceResolveIniFile(CCPath& out) {
    CCString stored = IniFile();
    if (stored.Length() > 0) {
        out = stored;
        return;
    }
    DefaultPath(out, kIniName);
    CCScopedLock<CCMutex> lock(CCTraceMutex());
    CCTraceIniPath() = out;
}

void CCTraceResolveLogFile(CCPath& out) {
    CCString value = ReadSetting(kSettingsSection, kLogKey, kInvalidValue);
    if (value.CompareNoCase(kInvalidValue) != 0) {
        out = value;
    } else {
        DefaultPath(out, kLogName);
    }
    CCScopedLock<CCMutex> lock(CCTraceMutex());
    CCTraceLogPath() = out;
}

int CCTraceReadAssertsEnabled() { return ReadSwitch(kAsserts); }
int CCTraceReadSyntaxEnabled() { return ReadSwitch(kSyntax); }
int CCTraceReadTracesEnabled() { return ReadSwitch(kTraces); }

void CCTraceSetAssertsEnabled(int flag) { SetSwitch(kAsserts, flag); }
void CCTraceSetSyntaxEnabled(int flag) { SetSwitch(kSyntax, flag); }
void CCTraceSetTracesEnabled(int flag) { SetSwitch(kTraces, flag); }

void CCTraceSetLogFile(const char* path) {
    if (path == nullptr) path = "";
    {
        CCScopedLock<CCMutex> lock(CCTraceMutex());
        CCTraceLogPath() = path;
    }
    CCString ini = IniFile();
    CCWriteProfileString(kSettingsSection, kLogKey, path, ini.GetString());
}

int CCTraceGetCategoryOutputs(const char* category) {
    // A null key would list the section's keys instead of reading one.
    if (category == nullptr || *category == '\0') return 0;
    CCString text = ReadSetting(kCategoriesSection, category, kInvalidValue);
    CCDelimitedStringList items;
    items.Split(text.GetString(), ";");
    int bits = 0;
    for (int i = 0; i < items.Length(); ++i) {
        CCString item(items.GetAt(i));
        if (item.CompareNoCase(kInvalidValue) == 0 || item.CompareNoCase("on") == 0) {
            CCTraceSetCategoryOutputs(category, CC_TRACE_LOG);
            return CC_TRACE_LOG;
        }
        for (const OutputName& output : kOutputNames) {
            if (item.CompareNoCase(output.name) == 0) bits |= output.bit;
        }
    }
    return bits;
}

void CCTraceSetCategoryOutputs(const char* category, int bits) {
    if (category == nullptr || *category == '\0') return;
    CCString text;
    for (const OutputName& output : kOutputNames) {
        if ((bits & output.bit) == 0) continue;
        if (text.Length() > 0) text.Append(";");
        text.Append(output.name);
    }
    CCString ini = IniFile();
    CCWriteProfileString(kCategoriesSection, category, text.GetString(), ini.GetString());
}

// ---------------------------------------------------------------- reporting

void CCTrace(const char* category, const char* file, int line, const char* format, ...) {
    ErrnoKeeper keepErrno;
    if (format == nullptr || category == nullptr || CCTraceTracesEnabled() == 0) return;
    int bits = CCTraceGetCategoryOutputs(category);
    if (bits == 0) return;

    CCScopedLock<CCMutex> lock(CCTraceMutex());
    CCString text;
    text.FormatVa("(%12s:%-4d)[%-8s] ", SourceLeaf(file).GetString(), line, category);
    // The caller's format is expanded on its own, so a '%' in a file or
    // category name is never taken for a conversion.
    CCString message;
    va_list arguments;
    va_start(arguments, format);
    int room = kMaxLineLength - text.Length();
    if (room > 0) CCFormatV(message, room, format, arguments);
    va_end(arguments);
    text.Append(message.GetString());
    CCTraceOutput(text.GetString(), bits | CC_TRACE_LINE, nullptr);
}

void CCAssertFailed(const char* expression, const char* file, int line, int* ignore, int* busy) {
    ErrnoKeeper keepErrno;
    if (ignore == nullptr || busy == nullptr) return;
    if (CCTraceAssertsEnabled() == 0 || *ignore != 0 || *busy != 0) return;
    int bits = CCTraceGetCategoryOutputs("assert");
    if (bits == 0) return;

    *busy = 1;
    {
        CCScopedLock<CCMutex> lock(CCTraceMutex());
        CCString time;
        CCCurrentTimeText(time);
        CCString text;
        text.FormatVa("(%12s:%-4d)[%-8s] %s failed assertion (%s)\r\n", SourceLeaf(file).GetString(), line,
                      "assert", expression != nullptr ? expression : "", time.GetString());
        CCTraceOutput(text.GetString(), bits | CC_TRACE_ASSERT, ignore);
    }
    *busy = 0;
}

int CCTraceOutput(const char* text, int bits, int* ignore) {
    ErrnoKeeper keepErrno;
    if (text == nullptr) return 0;
    // Re-entrant: a trace line already holds it.
    CCScopedLock<CCMutex> lock(CCTraceMutex());
    if ((bits & CC_TRACE_LOG) != 0 && !AppendToLog(text)) return 0;
    if ((bits & CC_TRACE_STDOUT) != 0) WriteText(stdout, text);
    if ((bits & CC_TRACE_DEBUGGER) != 0) WriteText(stderr, text);
    if ((bits & CC_TRACE_POPUP) != 0) {
        if ((bits & CC_TRACE_LINE) != 0) CCTraceMessageBox(text);
        if ((bits & CC_TRACE_ASSERT) != 0) CCAssertMessageBox(text, ignore);
    }
    // CC_TRACE_SYSLOG selects nothing.
    return 1;
}

void CCTraceMessageBox(const char* text) { ShowBox("Trace Message", text != nullptr ? text : ""); }

void CCAssertMessageBox(const char* text, int* /*ignore*/) {
    // The box asks Yes (continue), No (exit) or Cancel (break into a
    // debugger). Nobody can answer here, and neither ending the program nor
    // trapping without a debugger is acceptable for a report, so the answer
    // is Yes, and the follow-up "ignore from now on" question No: the
    // ignore flag stays as it is.
    CCString shown(text != nullptr ? text : "");
    shown.Append(
        "\r\n[Yes] will continue the program.\r\n[No] will exit the program.\r\n[Cancel] will BREAK in order to "
        "debug the program.");
    ShowBox("Assertion Failed", shown.GetString());
}
