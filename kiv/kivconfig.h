// Three services the whole package manager stands on: where its files lie
// (all in the Windows directory), the text that names the running platform
// with the match of package platform patterns, and the package-manager
// trace zqokiv.log.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivfiles.h"

namespace KIVConfig {

// The Windows directory joined with name, slashes turned into backslashes
// and backslash runs collapsed ("zqokiv.db" -> "C:\Windows\zqokiv.db"), in
// out: 0. KIV_ERR_INTERNAL, after the trace line "KIV_ERR_INTERNAL", when
// the Windows directory or the joined path does not fit 259 characters or
// name is null; out is then unchanged. Any thread.
int GetFilePath(const char* name, CCString& out);

}  // namespace KIVConfig

// The package manager's files as one call finds them, each built as
// KIVConfig::GetFilePath builds it.
struct KIVFilePaths {
    CCString database;  // zqokiv.db
    CCString registry;  // zqokivreg.ini
    CCString lock;      // zqokiv.lck
    CCString journal;   // zqokiv.jnl
    CCString aside;     // zqokiv.aside, the journal's moved-aside copies
    CCString log;       // zqokiv.log
    // 0, or KIV_ERR_INTERNAL when the Windows directory does not take them
    // (traced once, when they were built); every path is then empty.
    int error = 0;
};

// The running platform as the four-part text "win-<family>-<version>-i386":
// "win-9x-95-i386" or "win-9x-98-i386" (minor version not 0, so Windows Me
// too) for the 9x family, "win-nt-<major>.<minor>-i386" for NT. The facts
// come from the emulated machine (platform/machine.h).
//
// The last error is 0 when the platform was identified, KIV_ERR_INTERNAL
// otherwise (after the trace line "KIV_ERR_INTERNAL"); an object in error
// gives no text and matches no pattern, so every package that names
// platforms is rejected. Read-only after construction: any thread may read.
class KIVPlatform : public virtual CCObject, public CCLastError {
public:
    KIVPlatform();
    ~KIVPlatform() override;
    KIVPlatform(const KIVPlatform&) = delete;
    KIVPlatform& operator=(const KIVPlatform&) = delete;

    // The platform text of the machine facts in out (emptied first): 0, or
    // KIV_ERR_UNSUPPORTED when the platform id is neither the 9x family nor
    // NT.
    static int BuildPlatformString(CCString& out);

    // The platform text; null when the object is in error.
    const char* GetString() const;

    // Whether a package's platform pattern, four parts split at "-", accepts
    // this platform. Part by part: "*" on either side matches; the version
    // (the third part) matches when CompareVersion of the pattern's and the
    // platform's version, both options off, gives 0 (so "5+" accepts 5.0
    // and later, "5.0+" accepts 5.x only, "5" accepts every 5.x); any other
    // part matches when equal, case-sensitively. False when the object is
    // in error, for a null pattern, or one with other than four parts.
    bool Matches(const char* pattern) const;

    // The platform's parts: "win", the family, the version, "i386"; empty
    // when the object is in error.
    const CCDelimitedStringList& GetParts() const { return parts_; }

private:
    CCDelimitedStringList parts_;
    CCString text_;
};

// The platform of the package-manager call running on this thread (see
// KIVCallScope); outside a call, one made from the machine facts on this
// thread's first use and unchanged afterwards.
const KIVPlatform& KIVGetPlatform();

namespace kivdetail {
// Test seam: drops this thread's platform object made outside a call, so
// that the next KIVGetPlatform there reads the machine facts again.
// References obtained earlier dangle.
void ResetPlatformForTests();
}  // namespace kivdetail

// What one call of the package manager holds for its length, on the thread
// that runs it: the Windows directory its files lie in and their paths,
// built once when the call begins; the platform object; and the trace,
// opened on its first line and kept open. A public operation makes one
// before it takes the lock, and its lock, journal, database and registry
// read their paths from it (KIVCallPaths); a manager made outside a call
// makes its own. While it lives, KIVConfig::GetFilePath, KIVLog,
// KIVGetPlatform and KIVWithPlatform on that thread use it. Scopes nest:
// the inner one serves until it ends. Ends on the thread that made it, in
// the reverse order of making.
class KIVCallScope {
public:
    KIVCallScope();
    ~KIVCallScope();
    KIVCallScope(const KIVCallScope&) = delete;
    KIVCallScope& operator=(const KIVCallScope&) = delete;

    // The scope serving this thread, or null outside a call.
    static KIVCallScope* Current();

    const KIVPlatform& Platform() const { return platform_; }
    // The Windows directory as read when the call began.
    const std::string& WindowsDirectory() const { return windows_; }
    // The call's file paths, built from that directory.
    const KIVFilePaths& Paths() const { return paths_; }
    // Writes text to the call's trace, opening it on first use and moving
    // it to ".old" first when it has grown past the log's limit. Lost
    // silently when the log cannot be written.
    void WriteTrace(const char* text, size_t length);

private:
    std::string windows_;
    KIVFilePaths paths_;
    KIVPlatform platform_;
    FILE* trace_ = nullptr;
    KIVCallScope* outer_ = nullptr;
};

// The file paths for one use on this thread: those of the call running
// there, read from its scope; outside a call, built for this object alone.
// Lives within the call it read them from.
class KIVCallPaths {
public:
    KIVCallPaths();
    KIVCallPaths(const KIVCallPaths&) = delete;
    KIVCallPaths& operator=(const KIVCallPaths&) = delete;

    const KIVFilePaths& operator*() const { return *paths_; }
    const KIVFilePaths* operator->() const { return paths_; }

private:
    KIVFilePaths own_;  // left empty inside a call
    const KIVFilePaths* paths_;
};

// use(platform) with the platform of the call running on this thread, or,
// outside a call, with one made from the machine facts for this use alone.
template <typename Use>
auto KIVWithPlatform(Use use) {
    if (const KIVCallScope* scope = KIVCallScope::Current()) return use(scope->Platform());
    const KIVPlatform platform;
    return use(platform);
}

// Writes one line to zqokiv.log: the local time as "Www Mmm dd hh:mm:ss",
// " (sourceFile:line) ", then the message formatted from format and its
// arguments (at most 65,536 characters). The line gets no line break of its
// own: messages carry theirs. The formatted message is written as plain
// text, never used as a format again. A log above 1,000,000 bytes first
// moves to "zqokiv.log.old" (replacing an older one).
//
// Nothing for a null format; a line that cannot be written is lost
// silently, since no operation may fail because of its trace. Leaves errno
// as it was. Any thread and any process: each line is one unbuffered write
// with no lock; inside a call (KIVCallScope) to the log the call keeps
// open, elsewhere with an open and a close of its own.
void KIVLog(const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A trace line under this file and line. Pass texts from outside through
// "%s", never as the format.
#define KIV_LOG(...) KIVLog(__FILE__, __LINE__, __VA_ARGS__)
