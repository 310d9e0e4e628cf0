// Every change setup.exe makes to the machine outside the package manager's
// own journal (a file written, created, replaced, moved, copied aside or
// deleted, a directory made or removed, a registry value set or deleted, a
// package-manager transaction started, a write of the run record or of its
// undo journal) passes through ChangePoint just before it is made.
//
// In a real run it does nothing. Tests arm it through the environment
// (read once per process):
//   ZQ_SETUP_CHANGES_LOG=<host file>  appends "<n>\t<kind>\t<path>\n" for
//       each point; n counts from 1 in each process. The file is opened for
//       appending, so several processes may share it.
//   ZQ_SETUP_KILL_AT_CHANGE=<n>  ends the process at point n, before the
//       change: SIGKILL, or SIGTERM when ZQ_SETUP_CRASH_SIGNAL is "TERM".
//   ZQ_SETUP_FAIL_AT_CHANGE=<n>, ZQ_SETUP_FAIL_ERRNO=ENOSPC|EIO|EACCES|EROFS
//       (ENOSPC when unset), ZQ_SETUP_FAIL_MODE=once|on (once when unset):
//       the change at point n, or every change from n on, fails with that
//       errno as the real call would.
// At each point it also calls zqplat::HoldForTests("change.<n>"), so a
// test can hold the run there (and, say, take the package manager's lock).
#pragma once

#include <string>

namespace zqsetup {

// Called before each change: returns 0, or the errno value the change must
// fail with (a test hook). kind is a short fixed word ("write", "create",
// "replace", "restore" (a put-back of what stood before the run), "rename",
// "copy", "delete", "mkdir", "rmdir", "registry-set", "registry-delete",
// "kiv-install", "kiv-remove", "record", "reserve");
// windowsPathOrName the file's Windows path, or the value's or package's
// name.
int ChangePoint(const char* kind, const std::string& windowsPathOrName);

// The run's own account of its changes: once set, ChangePoint asks it
// before each change (after the test hooks), and a change it refuses (an
// errno value: its line could not be written) is not made. AfterChange
// tells it that the change at path is made, so that it can note what the
// path now holds. The record of a run sets it for the run's life; "record"
// and "reserve" changes are never passed to it (they are its own writes).
struct ChangeObserver {
    int (*before)(const char* kind, const std::string& path) = nullptr;
    void (*after)(const std::string& path) = nullptr;
};
void SetChangeObserver(const ChangeObserver* observer);
void AfterChange(const std::string& windowsPath);

}  // namespace zqsetup
