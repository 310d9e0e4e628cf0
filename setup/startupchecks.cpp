// The checks before an install (pending uninstall reboot, system
// requirements, temp variables, rights) and the search for a previous
// installation with its version, directory and ports.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "setup/changepoint.h"
#include "setup/installation.h"
#include "setup/runcause.h"
#include "support/productversion.h"

namespace {

// FindPreviousVersionKey looks for a version among this key's subkeys, while ReadPreviousTargetDir
// reads the directory from a value of the key itself, not of the version's subkey.
constexpr char kProductKey[] = "SOFTWARE\\Zaquent\\ZQ Ondara";
constexpr char kSessionManagerKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char kEnvironmentKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// HasAdminRights creates and deletes this key only to learn whether the machine's registry can be
// written.
constexpr char kProbeKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQTestKey";
constexpr char kPendingValue[] = "PendingFileRenameOperations";
// The four files an uninstall leaves to be deleted at the next reboot.
constexpr char kPendingNames[] = "setup.exe;odxinstall.log;install.ini;VERSION";
// The older releases searched in the registry; "5.4" is not among them, so
// a subkey "5.4" is never taken for a previous installation.
constexpr char kOldReleaseKeys[] = "2.0;3.0;4.0;4.1;5.0;5.1;5.5;5.6";
constexpr char kKivReleaseKeys[] = "6.0;6.1;6.2";


// Counts the closing NUL. A longer value name makes the enumeration answer ERROR_MORE_DATA and is
// passed over, which loses nothing: the name looked for has 27 characters.
constexpr uint32_t kValueNameChars = 260;
constexpr uint32_t kKeyNameChars = 2048;
constexpr uint32_t kTempValueBytes = 260;


}  // namespace

// The log calls build one line piece by piece, closed by the verdict with its newline, so nothing
// else should be logged in between. The service pack matters for major version 4 only: 5 and up
// pass without a look at it, 3 and below fail.
bool Installation::IsOsSupported() {
    ccsOsFamily = "Windows";
    LogText("Checking system requirements;");
    // This local hides the member of the same name: within this method facts is the machine's
    // data, not the run's.
    const zqplat::MachineFacts facts = zqplat::ReadMachineFacts();
    bool supported = false;
    if (facts.majorVersion == 4) {
        const CCString servicePack(facts.servicePack.c_str());
        supported = servicePack.CompareNoCase("Service Pack 1") != 0 &&
                    servicePack.CompareNoCase("Service Pack 2") != 0;
        LogText(supported ? "The system has at least Windows NT with SP3;"
                          : "The system must be upgraded to at least SP3;");
    } else if (facts.majorVersion > 4) {
        supported = true;
        LogText("The system has at least Windows 2000;");
    } else {
        LogText("The OS must be at least Windows NT 4.0 with SP3;");
    }
    LogText(supported ? "Success\n" : "Failure\n");
    return supported;
}

InstallResult Installation::CheckSystemRequirements() {
    ShowStatus("SID_SYSTEM_REQS", 1);
    if (IsOsSupported()) {
        ShowStatus("SID_OBRACKET", 0);
        ShowStatus("SID_PASS", 0);
        ShowStatus("SID_CBRACKET", 7);
        return INSTALL_SUCCESS;
    }
    ShowStatus("SID_SYS_FAIL", 7);
    ShowStatus("SID_NOT_CONTINUE", 8);
    return INSTALL_FAIL_SYSREQS;
}

// Tests the rights by using them: a key is created below HKEY_LOCAL_MACHINE and deleted again.
// False covers missing rights as well as a registry that could not be written for another reason;
// only the log and the noted cause tell the two apart, and CheckPermissions returns
// INSTALL_FAIL_PERMISSIONS for both.
bool Installation::HasAdminRights() {
    HKEY key = nullptr;
    uint32_t disposition = 0;
    // The probe is a change of the registry like any other, made and taken
    // back at once.
    // The keys on the probe's way that are missing now are made with it,
    // and are the probe's to take back.
    std::vector<std::string> madeKeys;
    // Climbs from the probe key towards the root until a level is not reported missing; any other
    // answer, a refusal included, ends the climb. If Print exists but Monitors does not, madeKeys
    // gets just the path ending in Monitors. The list runs from the deepest key up, the order the
    // deletions below depend on.
    for (std::string level = kProbeKey;;) {
        HKEY open = nullptr;
        const int32_t found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, level.c_str(), 0, KEY_READ, &open);
        if (found == ERROR_SUCCESS) RegCloseKey(open);
        if (found != ERROR_FILE_NOT_FOUND) break;
        if (level != kProbeKey) madeKeys.push_back(level);
        const size_t cut = level.rfind('\\');
        // The topmost level, SYSTEM, has no backslash left to cut at, so the climb ends there at
        // the latest.
        if (cut == std::string::npos) break;
        level.resize(cut);
    }
    std::vector<std::string> working{kProbeKey};
    working.insert(working.end(), madeKeys.begin(), madeKeys.end());
    // Noted first: a deletion that fails below leaves them to the next run
    // (once gone, they are only names: nothing is swept).
    NoteWorkingKeys(working);
    // EACCES and EPERM are not handled here but turned into ERROR_ACCESS_DENIED below, so that
    // they take the same path as a refusal by the registry itself. Other errors say nothing about
    // rights and end the check here with their own cause.
    const int refused = zqsetup::ChangePoint("registry-set", kProbeKey);
    if (refused != 0 && refused != EACCES && refused != EPERM) {
        zqsetup::NoteFailedChange("registry-set", kProbeKey, refused);
        LogText(("The registry " + zqplat::RegistryHivePath() + " could not be written;Failure\n").c_str());
        return false;
    }
    // After a refusal the registry is not called and key stays null; both failure branches return
    // before key is closed.
    const int32_t rc = refused != 0 ? static_cast<int32_t>(ERROR_ACCESS_DENIED)
                                    : RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProbeKey, 0, nullptr,
                                                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                                      &disposition);
    if (rc != ERROR_SUCCESS && zqplat::RegistryRefusesRights(rc)) {
        LogText("User has insufficient rights to continue install.\n"
                "You must have administrator or root privileges to install.\n");
        return false;
    }
    if (rc != ERROR_SUCCESS) {
        // A full disk or a damaged hive refuses the root user too: the run's
        // line says which, not that rights are missing.
        zqsetup::NoteRegistryFault(rc, kProbeKey);
        LogText(("The registry " + zqplat::RegistryHivePath() + " could not be written;Failure\n").c_str());
        return false;
    }
    // The verdict ends the line: what the run logs next is a step of its own.
    LogText("User has sufficient permissions for the install;Success\n");
    // A probe key left by an earlier run is opened by the create call instead of failing it, so it
    // is deleted here as well.
    RegCloseKey(key);
    if (zqsetup::ChangePoint("registry-delete", kProbeKey) != 0 ||
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProbeKey) != ERROR_SUCCESS) {
        // The creation has already proved the rights, so a failed deletion does not change the
        // answer. The parents are not tried either: RegDeleteKeyA refuses a key that still has
        // subkeys.
        return true;
    }
    for (const std::string& made : madeKeys) {
        if (zqsetup::ChangePoint("registry-delete", made) != 0 ||
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, made.c_str()) != ERROR_SUCCESS) {
            return true;
        }
    }
    return true;
}

InstallResult Installation::CheckPermissions() {
    ShowStatus("SID_PERMISSION", 1);
    if (HasAdminRights()) {
        ShowStatus("SID_OBRACKET", 0);
        ShowStatus("SID_PASS", 0);
        ShowStatus("SID_CBRACKET", 8);
        return INSTALL_SUCCESS;
    }
    ShowStatus("SID_OBRACKET", 0);
    ShowStatus("SID_FAIL", 0);
    ShowStatus("SID_CBRACKET", 7);
    ShowStatus("SID_NOT_CONTINUE", 8);
    return INSTALL_FAIL_PERMISSIONS;
}

// True only when the session manager's list of pending renames names all the files in
// kPendingNames. A key or value that is missing or cannot be read counts as no pending uninstall.
bool Installation::IsUninstallPendingReboot() {
    RegistryKey session;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_READ, &session.key) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<char> value;
    for (uint32_t index = 0;; ++index) {
        char name[kValueNameChars];
        uint32_t nameSize = kValueNameChars;
        const int32_t rc =
            RegEnumValueA(session.key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
            break;
        }
        // The return code is tested first because name is not to be relied on after
        // ERROR_MORE_DATA.
        if (rc != ERROR_SUCCESS || CCString(name).CompareNoCase(kPendingValue) != 0) {
            continue;
        }
        // The first query only asks for the size, the second fetches the data. Should the value
        // grow in between, the second fails, value is cleared and the answer is false.
        uint32_t size = 0;
        if (RegQueryValueExA(session.key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            // Two more NULs, so that even an unterminated value ends.
            value.assign(size + 2u, '\0');
            if (RegQueryValueExA(session.key, name, nullptr, nullptr,
                                 reinterpret_cast<unsigned char*>(value.data()), &size) != ERROR_SUCCESS) {
                value.clear();
            } else {
                // size now holds what was really read, which may be less than announced; the
                // buffer is cut to that plus the two NULs.
                value.resize(size + 2u, '\0');
            }
        }
        break;
    }
    if (value.empty()) {
        return false;
    }
    CCDelimitedStringList names;
    names.Split(kPendingNames, ";");
    return PendingListContainsAll(names, value.data(), value.size());
}

// Every string of the value counts, up to its size: a deletion is stored as
// its path followed by an empty string, so an empty string is no end.
bool Installation::PendingListContainsAll(const CCStringList& names, const char* multiString, size_t size) {
    if (multiString == nullptr) {
        return false;
    }
    // One flag per name, since the names may turn up in any order and in different strings. A name
    // counts when it occurs anywhere in a string, case-sensitively, so a full path ending in
    // setup.exe matches setup.exe. An empty list of names gives true.
    std::vector<bool> seen(static_cast<size_t>(names.Length()), false);
    for (size_t at = 0; at < size;) {
        const size_t length = strnlen(multiString + at, size - at);
        const std::string text(multiString + at, length);
        for (int i = 0; i < names.Length(); ++i) {
            if (!seen[static_cast<size_t>(i)] && text.find(names.GetAt(i)) != std::string::npos) {
                seen[static_cast<size_t>(i)] = true;
            }
        }
        // Steps over the string and its NUL. For the 7 bytes of "ab", an empty string and "cd",
        // each with its NUL, at goes 0, 3, 4, 7; the empty string moves it by one and does not end
        // the loop.
        at += length + 1;
    }
    for (bool one : seen) {
        if (!one) return false;
    }
    return true;
}

// Gives the machine-wide environment a TEMP and a TMP where it has none, taken from the
// environment of this process. This is best effort: without access to the key, or without a usable
// value, the variable stays as it is and the caller is not told.
void Installation::EnsureTempVariables() {
    RegistryKey environment;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_ALL_ACCESS, &environment.key) !=
        ERROR_SUCCESS) {
        return;
    }
    for (const char* name : {"TEMP", "TMP"}) {
        unsigned char current[kTempValueBytes];
        uint32_t size = sizeof current;
        if (RegQueryValueExA(environment.key, name, nullptr, nullptr, current, &size) == ERROR_SUCCESS) {
            continue;
        }
        const std::optional<std::string> text = zqplat::GetEnv(name);
        // The limit leaves room for the NUL: at most 259 characters are stored, as 260 bytes.
        if (text && text->size() < kTempValueBytes && zqsetup::ChangePoint("registry-set", name) == 0) {
            RegSetValueExA(environment.key, name, 0, REG_EXPAND_SZ,
                           reinterpret_cast<const unsigned char*>(text->c_str()),
                           static_cast<uint32_t>(text->size() + 1));
        }
    }
}

// Returns -1 when the package manager gave no answer, 0 for a new install and 1 when a previous
// installation was found. A downgrade also returns 1, so callers must look at bDowngrade and
// bUpgrade to know whether the run may go on.
int Installation::DeterminePreviousInstall() {
    const int kivInstall = FindKivInstall();
    if (kivInstall < 0) {
        LogText("DeterminePreviousInstall: the package manager could not be asked;Failure\n");
        return -1;
    }
    facts.bKIVUpgrade = kivInstall;
    Log("DeterminePreviousInstall: bKIVUpgrade = %d\n", facts.bKIVUpgrade);
    CCDelimitedStringList versions;
    // The package manager's answer selects the releases to look for, so it has to be asked before
    // the registry is searched.
    versions.Split(facts.bKIVUpgrade ? kKivReleaseKeys : kOldReleaseKeys, ";");
    int found = FindPreviousVersionKey(versions);
    // Must follow the search, which may replace ccpOldTargetDir with the directory from the
    // registry.
    const bool executable = found && facts.ccpOldTargetDir.Exists() &&
                            HasServiceExecutable(facts.ccpOldTargetDir.FullPath());
    if (found && facts.ccsPreviousVersion.Length() > 0 && facts.iPreviousMajor == 2 && facts.iPreviousMinor == 0) {
        facts.bPreviousIs20 = 1;
    }
    if (facts.bKIVUpgrade && !found) {
        found = ReadVersionFile(facts.ccpOldTargetDir.FullPath());
    }
    // A version key alone may be stale, so without the package manager's word the service
    // executable must be there too.
    if (found && (executable || facts.bKIVUpgrade)) {
        // Major, minor and build are compared in that order, each only when those before it are
        // equal. With a product of 6.2 build 10, a previous 6.3 or 6.2 build 12 is a downgrade;
        // 6.2 build 10 is an upgrade, and so is 6.2 with build -1, which is left out of the
        // comparison.
        const bool downgrade =
            facts.iPreviousMajor > kProductMajor ||
            (facts.iPreviousMajor == kProductMajor && facts.iPreviousMinor > kProductMinor) ||
            (facts.iPreviousMajor == kProductMajor && facts.iPreviousMinor == kProductMinor &&
             facts.iPreviousBuild != -1 &&
             facts.iPreviousBuild > kProductBuild);
        if (downgrade) {
            facts.bDowngrade = 1;
            Log("Previous installation found;%s;Downgrade! Do not continue install\n",
                facts.ccsPreviousVersion.GetString());
        } else {
            facts.bUpgrade = 1;
            CCPath auth(facts.ccpOldTargetDir);
            auth.Append("auth");
            CCPath framework(facts.ccpOldTargetDir);
            framework.Append("doc\\plugins\\framework");
            SetLocalUsersPath(auth);
            SetFrameworkIniPath(framework);
            Log("Previous installation found;%s;Upgrade install\n", facts.ccsPreviousVersion.GetString());
        }
        return found;
    }
    // A new install: its account files are the run's working copies, also
    // when only stale version information was found.
    UseWorkingAccountFiles();
    // When stale information was found, the previous version and directory read on the way stay in
    // facts although the result is 0.
    if (!found) {
        LogText("No previous installation found;New install.\n");
    } else {
        LogText("Previous version information exists, but the previous executable could not be found.\n"
                "Performing a new install.");
    }
    return 0;
}

// Returns 1 when the package manager lists odxplugin, 0 when it does not and -1 when it failed.
// ccpOldTargetDir is set as soon as a root is registered, even if the result is then 0.
int Installation::FindKivInstall() {
    // Only "not found" (7) answers "not installed": a busy or unreadable
    // package manager has not answered at all, and taking the machine for a
    // new one would install over the product it holds.
    CCString root;
    int code = KIV::GetRegistryValue("ODXROOT", root);
    if (code == KIV_ERR_NOTFOUND) {
        return 0;
    }
    if (code != KIV_ERR_OK) {
        SetKivErrorMessage(code);
        PackageManagerUnavailable(code);
        return -1;
    }
    // StoredRootPath gives an empty path for a text that is neither a full drive path nor begins
    // with a slash or backslash, so a relative root is not completed against the start directory.
    facts.ccpOldTargetDir = StoredRootPath(root.GetString());
    KIVResultList results;
    code = KIV::Query("odxplugin", results, nullptr);
    if (code == KIV_ERR_OK) {
        return 1;
    }
    if (code != KIV_ERR_NOTFOUND) {
        SetKivErrorMessage(code);
        PackageManagerUnavailable(code);
        return -1;
    }
    if (HasServiceExecutable(facts.ccpOldTargetDir.FullPath())) {
        // The package is gone but its root still holds the service. The result stays 0, yet this
        // flag makes SetPortFromOptions and SetSslPortFromOptions take over the previous ports
        // when the command line names none.
        facts.bKivRootForced = 1;
        ServiceControl("-stop", facts.ccpOldTargetDir);
    }
    return 0;
}

// Takes the first listed subkey in the order the registry enumerates them, not the highest
// version. The result is 0, with facts untouched, when the product key cannot be opened or no
// subkey matches.
int Installation::FindPreviousVersionKey(const CCStringList& versions) {
    RegistryKey product;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &product.key) != ERROR_SUCCESS) {
        return 0;
    }
    for (uint32_t index = 0;; ++index) {
        char name[kKeyNameChars];
        uint32_t nameSize = kKeyNameChars;
        const int32_t rc =
            RegEnumKeyExA(product.key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) {
            continue;  // a name this long is no version: skipped
        }
        if (rc != ERROR_SUCCESS) {
            break;
        }
        if (versions.Find(name) >= 0) {
            // Set before ParsePreviousVersion, which is given no argument and works on the stored
            // version.
            facts.ccsPreviousVersion = name;
            ReadPreviousTargetDir();
            ParsePreviousVersion();
            return 1;
        }
    }
    return 0;
}

// A missing or empty value leaves ccpOldTargetDir alone, so a root that FindKivInstall put there
// survives.
void Installation::ReadPreviousTargetDir() {
    LogText("Retrieving previous target directory from Windows Registry;");
    char directory[kKeyNameChars];
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "ProgramFiles", directory, sizeof directory) &&
        directory[0] != '\0') {
        Log("%s;Success\n", directory);
        facts.ccpOldTargetDir = directory;
    }
}

bool Installation::ReadRegistryString(HKEY root, const char* subkey, const char* value, char* buffer,
                                      uint32_t size) {
    // The leading :: is needed: without it the member would call itself without end.
    return ::ReadRegistryString(root, subkey, value, buffer, size);
}

// Fallback for an installation known to the package manager but without a version key in the
// registry. Each return of 0 comes before facts is changed.
int Installation::ReadVersionFile(const char* directory) {
    if (directory == nullptr) {
        return 0;
    }
    CCPath file(directory);
    file.Append("VERSION");
    if (!file.Exists()) {
        return 0;
    }
    CCString current;
    // The default text stands for a missing entry, which is how the next test tells it from a
    // version.
    CCGetProfileString("version", "current", "__no_value__", &current, file.FullPath());
    if (current.CompareNoCase("__no_value__") == 0) {
        return 0;
    }
    facts.ccsPreviousVersion = current;
    ParsePreviousVersion();
    return 1;
}

// Compares the size of the previous installation with the free space on the volume that holds it,
// so the answer says nothing about a backup placed on another volume. An exact fit is enough, and
// no reserve is added. When the free space cannot be read the answer is false.
bool Installation::HasSpaceForBackup() {
    const int64_t needed = DirectorySize(facts.ccpOldTargetDir);
    zqplat::DiskSpace space;
    if (zqplat::GetDiskSpace(facts.ccpOldTargetDir.FullPath(), space) != 0) {
        return false;
    }
    // The cast would turn a negative size into a huge number, which also ends in false.
    return static_cast<uint64_t>(needed) <= space.freeBytesAvailable;
}
