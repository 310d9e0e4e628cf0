// The directory that stands for the emulated Windows machine.
//
// ZQ_SYSTEM_ROOT names it; unset or empty, it is /var/lib/zq-system. A
// relative value is taken relative to the current directory when the root is
// first read. Beneath it:
//   drive_c/                       drive C:
//   drive_c/Windows                the Windows directory
//   drive_c/Windows/system32       the system directory
//   drive_c/Windows/Temp           the private temporary directory, mode 0700
//   drive_c/Program Files          the program files directory
//   registry/                      the registry hive
//   machine.ini                    the machine's facts (optional; see machine.h)
//
// The root is read from the environment once and cached; the skeleton is
// made the first time the root is asked for (see SetSkeletonOnFirstUse).
// ResetForTests drops the cache, so that a test that sets ZQ_SYSTEM_ROOT
// gets its own machine.
//
// All functions here may be called from any thread.
#pragma once

#include <string>

namespace zqplat {

inline constexpr const char* kDefaultSystemRoot = "/var/lib/zq-system";

// The root as an absolute host path without a trailing '/' ("/" itself
// stays "/"). The first call after start or after ResetForTests also makes
// the skeleton (PrepareSystemRoot); a failure there is not reported here but
// shows when files beneath the root are used.
std::string SystemRoot();

// Makes the skeleton (missing directories only; existing files are left
// alone) and checks the temporary directory: it must be a real directory
// owned by this user, and is narrowed to mode 0700 when it is wider. 0 on
// success, else an errno value: that of the failed mkdir/open, ENOTDIR when
// the temporary directory is not a directory (a symlink counts as not), EPERM
// when another user owns it. Repeats the work until it once succeeds.
// madeDirectory, when given, tells whether this call made a directory (so
// that a failure can say whether the machine changed).
int PrepareSystemRoot(bool* madeDirectory = nullptr);

// Whether the first use of the root makes its skeleton: yes at start and
// after ResetForTests. A program that may end without changing the machine
// (a look at its help) turns it off before its first path call, so that a
// machine that is not there stays so and one it cannot write is only read;
// PrepareSystemRoot still makes the skeleton once the program is to change
// the machine. Answers the setting it replaces.
bool SetSkeletonOnFirstUse(bool make);

// Whether the root is there as a directory (a link to one counts).
bool SystemRootExists();

// Forgets the cached root, the skeleton's state and the environment's
// start-up state: the next call re-reads ZQ_SYSTEM_ROOT, remakes the
// skeleton and re-initialises the Windows-form variables.
void ResetForTests();

// The machine's well-known directories as Windows path texts, without a
// trailing backslash. They do not depend on where the root lies.
std::string WindowsDirectory();       // "C:\Windows"
std::string SystemDirectory();        // "C:\Windows\system32"
std::string TempDirectory();          // "C:\Windows\Temp" (the private one; TEMP and TMP say the same)
std::string ProgramFilesDirectory();  // "C:\Program Files"

namespace detail {
// The root's lexical form and, when it exists, its canonical form
// (realpath); the reverse path mapping accepts a host path under either.
struct RootForms {
    std::string lexical;
    std::string canonical;  // empty when realpath failed
};
RootForms SystemRootForms();
}  // namespace detail

}  // namespace zqplat
