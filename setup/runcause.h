// Why a run failed: the one value a failing change notes and the run's
// result line is chosen from.
//
// A failing call (a write, a directory made, a package-manager transaction,
// the record's own writes) notes its cause here, with what it was about,
// instead of leaving its caller to guess a text for a bare "failed". The
// first failure noted is the one kept: what the roll-back or the clean-up
// meets afterwards never replaces it. The run's
// result text (RunTexts::ResultText) takes it for a result code that a
// failed change ends with, unless the step gave a cause of its own.
//
// One setup.exe process runs one run, so the note is the process's; calls
// come from the run's own thread.
#pragma once

#include <cstdint>
#include <string>

namespace zqsetup {

enum class CauseKind {
    kNone,            // nothing noted
    kNoSpace,         // the disk (or the user's quota) is full
    kNoPermission,    // the file or its directory may not be written
    kReadOnly,        // the file system is mounted read-only
    kIoError,         // any other failure of the file system (code: its errno)
    kDamaged,         // the file cannot be read back as what it must be
    kLockHeld,        // another process holds the lock (about: the lock file)
    kPackageManager,  // the package manager's own code (code: that code)
    kSignal,          // a cancel signal arrived (code: the signal)
};

struct RunCause {
    CauseKind kind = CauseKind::kNone;
    // The errno value, the package manager's code or the signal.
    int code = 0;
    // The change that failed, as the change points name it ("write",
    // "mkdir", "kiv-install", ...); empty when it was no change.
    std::string change;
    // What it is about: the file's Windows path, the registry value's name
    // or the lock file; empty when the cause names nothing.
    std::string about;
};

// ENOSPC, EDQUOT: no space; EACCES, EPERM: no permission; EROFS: read-only;
// every other errno an error of the file system.
CauseKind KindOfErrno(int errnoValue);
// The package manager's code as a cause: its "no space" code is the full
// disk, every other code its own.
CauseKind KindOfPackageCode(int code);

// Keeps cause when nothing has been noted before; a cause of kind kNone is
// ignored.
void NoteFailure(const RunCause& cause);
// A change that failed with errnoValue (0: nothing is noted).
void NoteFailedChange(const char* change, const std::string& about, int errnoValue);
// A change whose call answered only "failed": its cause is the errno the
// failing system call left when that tells one (no space, no permission,
// read-only, a directory in the way), else what the file's name and its
// directory show (TellingFault). Call it right after the failure, before
// anything else may set errno.
void NoteFailedChangeFromErrno(const char* change, const std::string& about);
// fault when it tells why about (a Windows path) could not be written, else
// what zqplat::WhyNotWritable sees there, else fault (EIO for none).
int TellingFault(int fault, const std::string& about);
// A registry call that failed with code: the hive's own fault (the disk
// full, the file damaged or not writable, its lock held) with about, the key
// or value it was changing.
void NoteRegistryFault(int32_t code, const std::string& about);
// The cause kept, kind kNone when none was noted.
const RunCause& NotedFailure();
// Forgets the cause kept (a test's next run in the same process).
void ClearNotedFailure();

}  // namespace zqsetup
