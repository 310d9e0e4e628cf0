/*
 * Decides before each change whether it may go ahead: 0 lets it pass, an errno value refuses it.
 * The hooks are read from the environment at the first point and then kept; with none armed, a
 * point goes straight to the observer. An armed point is counted, logged, held, then perhaps
 * killed or failed, and reaches the observer only if no hook stopped it. The counter and the
 * observer pointer are atomic, as they are shared by the whole process.
 */
#include "setup/changepoint.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/environment.h"
#include "platform/filesync.h"
#include "platform/testhold.h"
#include "setup/runcause.h"

namespace zqsetup {

namespace {

// Points count from 1, so 0 in killAt or failAt means that the hook is off.
struct ChangeHooks {
    bool armed = false;
    std::string log;
    long killAt = 0;
    bool terminate = false;
    long failAt = 0;
    int failErrno = ENOSPC;
    bool failOn = false;
};

// The whole text must be a positive number: "12" gives 12, while "12x", "-3", "0" and an unset
// variable give 0.
long NumberOf(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    return *end == '\0' && value > 0 ? value : 0;
}

int ErrnoNamed(const std::string& name) {
    if (name == "EIO") return EIO;
    if (name == "EACCES") return EACCES;
    if (name == "EROFS") return EROFS;
    return ENOSPC;
}

const ChangeHooks& Hooks() {
    // A static is initialised once, even with several threads, so changing the environment after
    // the first point has no effect.
    static const ChangeHooks hooks = [] {
        ChangeHooks read;
        read.log = zqplat::GetEnv("ZQ_SETUP_CHANGES_LOG").value_or("");
        read.killAt = NumberOf(zqplat::GetEnv("ZQ_SETUP_KILL_AT_CHANGE"));
        read.terminate = zqplat::GetEnv("ZQ_SETUP_CRASH_SIGNAL").value_or("") == "TERM";
        read.failAt = NumberOf(zqplat::GetEnv("ZQ_SETUP_FAIL_AT_CHANGE"));
        read.failErrno = ErrnoNamed(zqplat::GetEnv("ZQ_SETUP_FAIL_ERRNO").value_or("ENOSPC"));
        read.failOn = zqplat::GetEnv("ZQ_SETUP_FAIL_MODE").value_or("once") == "on";
        // The hold is armed by its own variables; a point is counted
        // whenever any hook could act on it.
        read.armed = !read.log.empty() || read.killAt > 0 || read.failAt > 0 ||
                     zqplat::GetEnv("ZQ_TEST_HOLD_AT").has_value();
        return read;
    }();
    return hooks;
}

std::atomic<long> g_points{0};
std::atomic<const ChangeObserver*> g_observer{nullptr};

int Observed(const char* kind, const std::string& path) {
    // The pointer is loaded once, so a concurrent SetChangeObserver(nullptr) cannot turn it null
    // between the test and the call.
    const ChangeObserver* observer = g_observer.load();
    // The record's own writes, and the room held for them, are not changes
    // the record notes.
    if (observer == nullptr || observer->before == nullptr || std::string_view(kind) == "record" ||
        std::string_view(kind) == "reserve") {
        return 0;
    }
    return observer->before(kind, path);
}

}  // namespace

int ChangePoint(const char* kind, const std::string& windowsPathOrName) {
    const ChangeHooks& hooks = Hooks();
    if (!hooks.armed) return Observed(kind, windowsPathOrName);
    // fetch_add returns the old count, hence the + 1; points reached by two threads at once still
    // get different numbers.
    const long n = g_points.fetch_add(1) + 1;
    // Logged before the hold and the kill, so the log's last line names the point where the
    // process ended.
    if (!hooks.log.empty()) {
        zqplat::AppendLineForTests(hooks.log,
                                   std::to_string(n) + "\t" + kind + "\t" + windowsPathOrName + "\n");
    }
    const std::string step = "change." + std::to_string(n);
    zqplat::HoldForTests(step.c_str());
    if (hooks.killAt == n) {
        if (hooks.terminate) {
            zqplat::TerminateProcessForTests();
        } else {
            zqplat::KillProcessForTests();
        }
    }
    // With failAt 5, mode "once" fails point 5 only, and mode "on" fails 5, 6, 7 and so on.
    // Without the failAt > 0 test, "on" alone would fail every point.
    if (hooks.failAt > 0 && (n == hooks.failAt || (hooks.failOn && n > hooks.failAt))) {
        // As the real call would, the failing change notes why it failed.
        NoteFailedChange(kind, windowsPathOrName, hooks.failErrno);
        return hooks.failErrno;
    }
    return Observed(kind, windowsPathOrName);
}

// Only the pointer is kept, so the observer must outlive its use here.
void SetChangeObserver(const ChangeObserver* observer) { g_observer.store(observer); }

// No kind is passed, so the filter in Observed does not apply: code writing the record itself must
// not call this.
void AfterChange(const std::string& windowsPath) {
    const ChangeObserver* observer = g_observer.load();
    if (observer != nullptr && observer->after != nullptr) observer->after(windowsPath);
}

}  // namespace zqsetup
