// The files this program rewrites through a temporary file renamed over
// each (platform/filereplacement.h), and the one sweep of the temporaries
// that writers killed before their rename leave beside them.
#pragma once

#include <string>
#include <vector>

// The settings and account files of an installation, relative to its
// directory: what a run rewrites that a user may have had before it.
inline constexpr const char* kUserFiles[] = {"httpd.ini", "auth\\local.users",
                                             "doc\\plugins\\framework\\framework.ini", "doc\\.htaccess"};

// The other files of an installation directory that a run rewrites.
inline constexpr const char* kRewrittenFiles[] = {"VERSION", "install.ini", "upgrade\\upgrade.ini"};

// The product's own keys in HKLM.
inline constexpr const char* kProductRegistryKey = "SOFTWARE\\Zaquent\\ZQ Ondara";
inline constexpr const char* kUninstallEntryRegistryKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";

// A directory path without its closing separators; a drive root keeps its
// own ("C:\").
std::string WithoutClosingSeparator(std::string path);

// The product's directories that the machine's registry names, read without
// the package manager: the product key's directory and that of the
// uninstall entry's program. Appended to places (none when the registry
// names none or cannot be read).
void RegisteredProductPlaces(std::vector<std::string>& places);

// Removes the half-written temporaries ("<file>.<pid>.<n>.tmp", exactly)
// of every file this program saves by write-then-rename: the run record,
// the package manager's database, index and registry, the registry hive,
// the reboot request, the trace settings (zqtrace.ini), the internet
// shortcut and the shell links of the registered program group, and the
// rewritten files of each product directory: those of the registry's
// places (RegisteredProductPlaces) and of productDirectories. A temporary
// goes only when its writer no longer runs, or is deadPid (not 0: a process
// the caller knows is gone whatever process now has the id); a live
// writer's stays, and so does any file of another form or of a file this
// program does not write. Every run calls it at its start, holding the run
// lock. A signal ends it; what is left is a later run's.
void SweepDeadWriters(const std::vector<std::string>& productDirectories = {}, long deadPid = 0,
                      const std::vector<std::string>& linkFolders = {});
