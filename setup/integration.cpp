// Windows integration: the program group with its shortcuts, the internet
// shortcut, the product's registry values and the uninstall entry, and
// their removal (also of what older installers of the product left).
#include "setup/integration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "foundation/ccfile.h"
#include "foundation/ccfind.h"
#include "platform/filereplacement.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "platform/shelllink.h"
#include "platform/systemroot.h"
#include "setup/runfacts.h"
#include "setup/treewalk.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

namespace {

// Creates, records, saves, restores and removes what the product leaves in Windows outside its own
// directory: shortcuts, an internet shortcut file and registry values. The recorded ProgramGroup
// value links the steps: CreateShortcuts writes it under the product key, and the removal, saving
// and roll-back code reads it back and acts on it only if IsOwnProgramGroup accepts it. For a
// roll-back to work, SavePrevious must run before the new values are written; RestorePrevious then
// removes the current entries and puts the saved ones back. Changes made directly here ask
// ChangePoint first, and a nonzero answer means the change is not made and counts as failed.
constexpr const char* kProductKey = "SOFTWARE\\Zaquent\\ZQ Ondara";
constexpr const char* kZaquentKey = "SOFTWARE\\Zaquent";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kShellFolders = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
// RemoveShortcutFiles rebuilds the link file names from these text keys, and CreateShortcuts names
// its links from the same three. A shortcut added there needs its key here too, or removal leaves
// it behind and the folder never becomes empty.
constexpr const char* kShortcutKeys[] = {"SID_GUI_INSTALL_README", "SID_PRODUCT_NAME", "SID_UNINSTALL_LINK"};
// The longest path a shell link's file may have (MAX_PATH without the NUL).
constexpr int kMaxLinkPath = 259;

// A program group's folder, once its shortcuts went: true when it is gone.
bool RemoveEmptyFolder(const CCPath& folder) {
    // Emptiness is not tested here: RemoveShortcutsIn asks beforehand, while RemoveOldProgramGroup
    // looks only after a failure.
    if (zqsetup::ChangePoint("rmdir", folder.FullPath()) != 0) return false;
    const bool removed = folder.Remove();
    // Called whether or not the removal worked; the result is held in a local so that it can still
    // be returned afterwards.
    zqsetup::AfterChange(folder.FullPath());
    return removed;
}

// The values the product's own installers write, under the product key and
// under its uninstall entry.
constexpr const char* kProductValueNames[] = {"version", "ProgramGroup", "ProgramFiles"};
// Each list serves twice: SaveValues reads these names, and RestorePrevious lets only these names
// back in. Both take an array of exactly three, so a fourth name means changing those parameters
// as well.
constexpr const char* kUninstallValueNames[] = {"DisplayIcon", "DisplayName", "UninstallString"};
constexpr const char* kUninstallEntryKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";

// Appends a name and value pair for each value that can be read. A missing value adds nothing, so
// the roll-back leaves it absent instead of writing an empty one.
void SaveValues(const char* key, const char* const (&names)[3], std::vector<std::pair<std::string, std::string>>& out) {
    for (const char* name : names) {
        char value[2048];
        if (ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, value, sizeof value)) out.emplace_back(name, value);
    }
}

// Only a folder inside Common Programs is a program group of ours; a
// recorded value that points elsewhere is left alone, and so never saved
// to be put back.
bool IsOwnProgramGroup(const CCString& programs, const CCPath& folder) {
    // The separator is added before comparing so that a sibling with a longer name does not pass:
    // with programs C:\Common, the folder C:\Common2\X fails against C:\Common\, while C:\Common\X
    // passes and leaves X for the inside check.
    CCString inside(programs);
    CCPath::AddSeparator(inside);
    const CCString text(folder.FullPath());
    // The order of the tests matters: the offset into text is taken only after the prefix has
    // matched, so it cannot point past the end of a shorter path.
    return programs.Length() > 0 && text.CompareN(inside.GetString(), inside.Length()) == 0 &&
           IsRuleEntryInside(CCPath(programs), text.GetString() + inside.Length());
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
    if (zqsetup::ChangePoint("replace", path) != 0) return false;
    return zqplat::FileReplacement::WriteWhole(path, content.data(), content.size(), 0644) == 0;
}

}  // namespace

// Asks for the value twice, first without a buffer to see that it exists, then for its data. The
// type of the value is not checked.
bool ReadRegistryString(HKEY root, const char* subkey, const char* value, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    buffer[0] = '\0';
    // The destructor closes the key, so the early returns below need no cleanup of their own.
    RegistryKey key;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key.key) != ERROR_SUCCESS) {
        return false;
    }
    uint32_t needed = 0;
    if (RegQueryValueExA(key.key, value, nullptr, nullptr, nullptr, &needed) != ERROR_SUCCESS) {
        return false;
    }
    // Goes in as the room available. A value larger than that makes the query fail, and the caller
    // gets an empty buffer and false, not a shortened text.
    uint32_t got = size;
    if (RegQueryValueExA(key.key, value, nullptr, nullptr, reinterpret_cast<unsigned char*>(buffer), &got) !=
        ERROR_SUCCESS) {
        buffer[0] = '\0';
        return false;
    }
    // Registry data need not end in a NUL. A value that fills the whole buffer without one loses
    // its last byte here.
    buffer[size - 1] = '\0';
    return true;
}

// The result of the read can be ignored because a failed read leaves the buffer empty. An empty
// folder is thus the sign for "unknown", which ListProgramGroups, CreateShortcuts and
// IsOwnProgramGroup test for.
void WindowsIntegration::CommonProgramsFolder(CCString& folder) {
    char buffer[2048] = {};
    ReadRegistryString(HKEY_LOCAL_MACHINE, kShellFolders, "Common Programs", buffer, sizeof buffer);
    folder = buffer;
}

// Adds the names, not the full paths, of the directories directly under Common Programs. The list
// is not cleared first, so names already in it stay.
void WindowsIntegration::ListProgramGroups(CCStringList& groups) {
    CCString programs;
    CommonProgramsFolder(programs);
    if (programs.Length() == 0) return;
    CCPath pattern(programs);
    pattern.Append("*");
    CCFindData data;
    CCFindHandle handle = CCFindFirstFile(pattern.FullPath(), &data);
    if (handle == CC_INVALID_FIND_HANDLE) return;
    do {
        const char* name = CCFindDataName(&data);
        // In a do-while loop, continue jumps to the condition, so the next entry is still fetched.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        CCPath entry(programs);
        entry.Append(name);
        if (entry.IsDirectory()) groups.Add(name);
    } while (CCFindNextFile(handle, &data));
    CCFindClose(handle);
}

void WindowsIntegration::SetProgramGroup(const char* name) { ccsProgramGroup = name; }

// Works from the registry outwards: the values are written first, and if that fails no folder,
// link or icon has been made yet. Later failures are logged at most and do not change the result.
// A refused group name skips the links but still records the version, writes the internet shortcut
// file and copies the icons.
bool WindowsIntegration::CreateShortcuts(const char* url) {
    CCString programs;
    CommonProgramsFolder(programs);
    // A program group is a folder below Common Programs: a relative name that
    // never climbs out. Anything else would put shortcuts (and on removal, a
    // deletion) anywhere on the machine.
    const bool groupAllowed =
        programs.Length() > 0 && IsRuleEntryInside(CCPath(programs), ccsProgramGroup.GetString());
    // Built even when the name was refused, but used below only behind groupAllowed.
    CCPath folder(programs);
    folder.Append(ccsProgramGroup.GetString());
    folder.StripTrailingSeparators();

    facts.log.Text("Adding program group and version registry values.\n");
    CCStringList names;
    CCStringList values;
    names.Add("version");
    values.Add(facts.ccsVersion.GetString());
    if (groupAllowed) {
        names.Add("ProgramGroup");
        // The full path is recorded, not just the name, because later runs find the group to
        // remove, save or restore from this value.
        values.Add(folder.FullPath());
    } else {
        facts.log.Write(
            "The program group %s is not a folder inside the common programs folder;No shortcuts are made\n",
            ccsProgramGroup.GetString());
    }
    if (!WriteRegistryValues(kProductKey, names, values)) return false;
    if (groupAllowed) MakeDirectoryLevels(folder);

    CCString linkName;
    if (groupAllowed) {
        CCPath readme(facts.TargetDirectory());
        readme.Append("doc");
        readme.Append(facts.texts.ccsReadmeName.GetString());
        // Each of the three links takes its name from the localized texts, and linkName is reused,
        // so it has to be loaded again before every SetupShortcut call.
        LoadString(linkName, "SID_GUI_INSTALL_README", facts.texts.ccpLocFile.FullPath());
        facts.log.Text("Creating shortcut to the Readme file.\n");
        SetupShortcut(folder.FullPath(), readme.FullPath(), nullptr, linkName.GetString(), nullptr);
    }

    const CCPath urlFile = UrlFilePath();
    facts.log.Text("Creating internet shortcut file.\n");
    // The file must have its path settled first because the product link below points at this file
    // and not at the address itself.
    CreateUrlFile(url, urlFile.FullPath());
    facts.log.Text("Creating shortcut to internet file.\n");
    CopyFileInto(facts.ccpSourceDirectory, facts.TargetDirectory(), "odx_16x16.ico", &facts.log);
    CCPath icon(facts.TargetDirectory());
    icon.Append("odx_16x16.ico");
    if (groupAllowed) {
        LoadString(linkName, "SID_PRODUCT_NAME", facts.texts.ccpLocFile.FullPath());
        SetupShortcut(folder.FullPath(), urlFile.FullPath(), nullptr, linkName.GetString(), icon.FullPath());
    }

    facts.log.Text("Creating shortcut to the uninstall.\n");
    CopyFileInto(facts.ccpSourceDirectory, facts.TargetDirectory(), "odx_uninstall_16x16.ico", &facts.log);
    CCPath uninstallIcon(facts.TargetDirectory());
    uninstallIcon.Append("odx_uninstall_16x16.ico");
    CCPath setup(facts.TargetDirectory());
    setup.Append("setup.exe");
    if (groupAllowed) {
        LoadString(linkName, "SID_UNINSTALL_LINK", facts.texts.ccpLocFile.FullPath());
        // The uninstall link starts the setup program in the target directory with this argument;
        // the other two links pass none.
        SetupShortcut(folder.FullPath(), setup.FullPath(), "-uninstall", linkName.GetString(),
                      uninstallIcon.FullPath());
    }
    return true;
}

// Builds the link file as folder, name and ".lnk", so "Readme" in C:\G becomes C:\G\Readme.lnk. A
// null arguments or icon leaves that property unset. Failures are only logged, and a target that
// could not be set does not stop the link from being saved.
void WindowsIntegration::SetupShortcut(const char* folder, const char* target, const char* arguments,
                                       const char* name, const char* icon) {
    CCPath file(folder);
    CCString leaf(name);
    leaf.Append(".lnk");
    file.Append(leaf.GetString());
    facts.log.Write("SetupShortcut: Shortcut path = %s.\n", target);
    facts.log.Write("SetupShortcut: Shortcut location = %s.\n", file.FullPath());

    ShellLink link;
    if (link.SetPath(target) != 0) facts.log.Text("SetupShortcut::Error, could not set path to shortcut.\n");
    if (arguments != nullptr) link.SetArguments(arguments);
    if (icon != nullptr) link.SetIconLocation(icon, 0);
    link.SetDescription(target);
    link.SetShowCmd(SW_SHOW);
    link.SetWorkingDirectory(facts.TargetDirectory().FullPath());
    // A path that does not fit the shell's buffer converts to nothing, and
    // nothing is saved.
    if (file.Length() == 0 || file.Length() > kMaxLinkPath) return;
    // The short circuit keeps Save from running when the change point refuses; both cases end in
    // the same log line.
    if (zqsetup::ChangePoint("write", file.FullPath()) != 0 || link.Save(file.FullPath()) != 0) {
        facts.log.Text("SetupShortcut::Error, could not save path for shortcut.\n");
    }
    zqsetup::AfterChange(file.FullPath());
}

void WindowsIntegration::CreateUrlFile(const char* url, const char* file) {
    InternetShortcut shortcut;
    shortcut.SetURL(url);
    // The same length limit as for shell links; a null or empty name also ends here, before any
    // change is announced.
    if (file == nullptr || file[0] == '\0' || std::strlen(file) > kMaxLinkPath) return;
    // Not a failure of the run (the product works without it), yet said:
    // the log is where the user learns why the file is not there.
    if (zqsetup::ChangePoint("write", file) != 0) {
        facts.log.Text("Failed to write internet file information to the internet file location.\n");
        return;
    }
    if (shortcut.Save(file) == 0) {
        // Reached only after a successful save, whereas AfterChange below also follows a failed
        // one.
        shortcut.SaveCompleted(file);
    } else {
        facts.log.Text("Failed to write internet file information to the internet file location.\n");
    }
    zqsetup::AfterChange(file);
}

// Returns 1 when a group folder was removed, 0 when there was none or it was left in place, and -1
// when a shortcut or an otherwise empty folder could not be deleted. Upgrades from certain older
// releases go by fixed folder names; everything else goes by the recorded ProgramGroup value.
int WindowsIntegration::RemoveOldProgramGroup() {
    CCString programs;
    CommonProgramsFolder(programs);
    // Selects by major and minor together: 6.2 passes the first test and 5.6 the second, while 6.3
    // passes neither and takes the recorded path below.
    const bool olderRelease = (facts.iPreviousMajor <= 6 && facts.iPreviousMinor <= 2) ||
                              (facts.iPreviousMajor <= 5 && facts.iPreviousMinor <= 6);
    if (facts.bUpgrade && olderRelease) {
        CCString candidates[3];
        candidates[0] = "ZQ Ondara";
        // For 5.6 the three names tried are "ZQ Ondara", "Ondara5.6" and "ZQ Ondara 5.6". The
        // first one that is a directory settles the result, and the rest are not looked at.
        candidates[1].FormatVa("Ondara%d.%d", facts.iPreviousMajor, facts.iPreviousMinor);
        candidates[2].FormatVa("ZQ Ondara %d.%d", facts.iPreviousMajor, facts.iPreviousMinor);
        for (const CCString& candidate : candidates) {
            CCPath folder(programs);
            folder.Append(candidate.GetString());
            if (!folder.IsDirectory()) continue;
            CCStringList keepNothing;
            // With nothing on the keep list the contents go first, and RemoveNode then takes the
            // folder itself. Unlike the recorded group below, this is not limited to the product's
            // own shortcuts.
            DeleteTree(folder.FullPath(), keepNothing);
            if (RemoveNode(folder)) return 1;
            facts.log.Text("The old program group may need to be removed manually.\n");
            return 0;
        }
        return 0;
    }

    char recorded[2048] = {};
    ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "ProgramGroup", recorded, sizeof recorded);
    CCPath folder(recorded);
    if (!folder.IsDirectory()) return 0;
    if (!IsOwnProgramGroup(programs, folder)) {
        facts.log.Write("The program group %s is not a folder inside the common programs folder;It is left in place\n",
            recorded);
        return 0;
    }
    const bool shortcutsGone = RemoveShortcutFiles(folder);
    if (RemoveEmptyFolder(folder)) return 1;
    // Taken at once, because the logging and IsDirEmpty below may overwrite errno. It is set again
    // before NoteFailedChangeFromErrno, which should report why the folder could not be removed.
    const int failed = errno;
    facts.log.Text("The old program group may need to be removed manually.\n");
    // RemoveShortcutFiles has already noted which shortcut stayed, so the folder is not noted as a
    // second failure.
    if (!shortcutsGone) return -1;
    // Left for the user only when it holds something of theirs.
    if (!IsDirEmpty(folder)) return 0;
    errno = failed;
    zqsetup::NoteFailedChangeFromErrno("rmdir", folder.FullPath());
    return -1;
}

void WindowsIntegration::SavePrevious() {
    // Starts from an empty record so that a second call does not append to the first one's values
    // and files.
    saved = PreviousIntegration();
    // Without this mark RestorePrevious returns at once. It is set even when nothing is found
    // below, since "there was nothing before" is also a state to go back to.
    saved.taken = true;
    SaveValues(kProductKey, kProductValueNames, saved.productValues);
    SaveValues(kUninstallEntryKey, kUninstallValueNames, saved.uninstallValues);
    // Only a group inside Common Programs is ours to remove, and so to put
    // back.
    CCString programs;
    CommonProgramsFolder(programs);
    char recorded[2048] = {};
    ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "ProgramGroup", recorded, sizeof recorded);
    const CCPath folder(recorded);
    if (folder.IsDirectory() && IsOwnProgramGroup(programs, folder)) {
        saved.groupFolder = folder.FullPath();
        CCStringList entries;
        ListDirectory(folder, entries, nullptr);
        for (int i = 0; i < entries.Length(); ++i) {
            CCPath file(folder);
            file.Append(entries.GetAt(i));
            std::string content;
            // Directories in the group are skipped, and so is a file that cannot be read; neither
            // is recorded for the roll-back.
            if (file.IsFile() && ReadWholeFile(file.FullPath(), content)) {
                saved.groupFiles.emplace_back(entries.GetAt(i), std::move(content));
            }
        }
    }
    // The flag, not the content, tells a missing file from an empty one: on roll-back an empty
    // file is written again, and a missing one is deleted.
    saved.urlExisted = UrlFilePath().IsFile() && ReadWholeFile(UrlFilePath().FullPath(), saved.urlContent);
}

// Carries on after a failure so that one stuck shortcut does not keep the others in place.
bool WindowsIntegration::RemoveShortcutFiles(const CCPath& folder) {
    bool gone = true;
    CCString linkName;
    for (const char* key : kShortcutKeys) {
        LoadString(linkName, key, facts.texts.ccpLocFile.FullPath());
        linkName.Append(".lnk");
        CCPath link(folder);
        link.Append(linkName.GetString());
        if (RemoveNode(link)) continue;
        // What stands at the name says why (a directory of the user's, say):
        // the run's line names this shortcut, never a guess.
        zqsetup::NoteFailedChangeFromErrno("delete", link.FullPath());
        gone = false;
    }
    return gone;
}

// The result is not needed here: a shortcut that stayed makes the folder non-empty, and then the
// folder is kept, as it is when the user has put something in it.
void WindowsIntegration::RemoveShortcutsIn(const CCPath& folder) {
    RemoveShortcutFiles(folder);
    if (IsDirEmpty(folder)) RemoveEmptyFolder(folder);
}

// Clears first and restores second, so values and links that did not exist before the completion
// do not survive. A step that fails is logged and the next one still runs.
void WindowsIntegration::RestorePrevious() {
    if (!saved.taken) return;
    // The group the completion recorded, when it is another folder.
    char recorded[2048] = {};
    // Has to be read before RemoveRegistryEntries, which deletes the key holding this value.
    ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "ProgramGroup", recorded, sizeof recorded);
    CCString programs;
    CommonProgramsFolder(programs);
    const CCPath current(recorded);
    if (recorded[0] != '\0' && current.IsDirectory() && IsOwnProgramGroup(programs, current)) {
        RemoveShortcutsIn(current);
    }
    RemoveRegistryEntries();
    // Only the values the product's installers write go back (the saved
    // ones may come from the record of a killed run).
    const auto putBack = [this](const char* key, const char* const(&known)[3],
                                const std::vector<std::pair<std::string, std::string>>& previous) {
        CCStringList names;
        CCStringList values;
        for (const auto& [name, value] : previous) {
            // Compares the text of the names, not pointers. If the record holds "version" and
            // "Other", only "version" is written.
            if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return name == k; })) continue;
            names.Add(name.c_str());
            values.Add(value.c_str());
        }
        // Nothing to put back counts as success and writes nothing, so a machine that had no such
        // values does not get the key.
        return names.Length() == 0 || WriteRegistryValues(key, names, values);
    };
    if (!putBack(kProductKey, kProductValueNames, saved.productValues)) {
        facts.log.Text("The previous product values could not be put back.\n");
    }
    if (!putBack(kUninstallEntryKey, kUninstallValueNames, saved.uninstallValues)) {
        facts.log.Text("The previous uninstall entry could not be put back.\n");
    }
    // The same rule as when it was saved: a folder outside Common Programs
    // is never written.
    const CCPath group(saved.groupFolder.c_str());
    if (!saved.groupFolder.empty() && IsOwnProgramGroup(programs, group)) {
        // The folder may have been deleted just above, when the completion used the same group and
        // it became empty.
        MakeDirectoryLevels(group);
        for (const auto& [leaf, content] : saved.groupFiles) {
            CCPath file(group);
            file.Append(leaf.c_str());
            if (!WriteWholeFile(file.FullPath(), content)) {
                facts.log.Write("The file %s could not be put back.\n", file.FullPath());
            }
        }
    }
    const CCPath url = UrlFilePath();
    if (!saved.urlExisted) {
        RemoveNode(url);
    } else if (!WriteWholeFile(url.FullPath(), saved.urlContent)) {
        facts.log.Write("The file %s could not be put back.\n", url.FullPath());
    }
    // Drops the record, so a second call finds nothing taken and does not undo the restored state.
    saved = PreviousIntegration();
}

// Creating, saving, restoring and removing the file all take the path from here, so they agree on
// its place in the system directory.
CCPath WindowsIntegration::UrlFilePath() {
    CCPath urlFile(zqplat::SystemDirectory().c_str());
    urlFile.Append("ZQ Ondara.url");
    return urlFile;
}

bool WindowsIntegration::RemoveUrlFile() {
    const CCPath urlFile = UrlFilePath();
    if (RemoveNode(urlFile)) return true;
    facts.log.Write("The internet shortcut %s could not be removed.\n", urlFile.FullPath());
    return false;
}

// Deletes child keys before their parents, because Windows refuses to delete a key that still has
// subkeys. Failures do not stop the later steps; the first one is logged at the end and returned.
int32_t WindowsIntegration::RemoveRegistryEntries() {
    // A key that is not there is removed; any other failure is the first
    // one met, so that the caller can name it.
    int32_t failed = ERROR_SUCCESS;
    // Hides the Windows function of the same name, so the deletions in this method pass the change
    // point; the leading :: below reaches the real one. ERROR_WRITE_FAULT stands for a refusal.
    const auto RegDeleteKeyA = [](HKEY parent, const char* name) -> int32_t {
        if (zqsetup::ChangePoint("registry-delete", name) != 0) return ERROR_WRITE_FAULT;
        return ::RegDeleteKeyA(parent, name);
    };
    const auto note = [&failed](int32_t code) {
        // Keeps the first real failure: after not found, access denied and write fault, the result
        // is access denied.
        if (failed == ERROR_SUCCESS && code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) failed = code;
    };
    HKEY zaquent = nullptr;
    int32_t opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kZaquentKey, 0, KEY_ALL_ACCESS, &zaquent);
    note(opened);
    if (opened == ERROR_SUCCESS) {
        if (facts.bUpgrade && facts.ccsPreviousVersion.Length() > 0) {
            CCString versionKey("ZQ Ondara\\");
            versionKey.Append(facts.ccsPreviousVersion.GetString());
            // The name is a path relative to the opened key, such as "ZQ Ondara\5.6" for a
            // previous version 5.6.
            note(RegDeleteKeyA(zaquent, versionKey.GetString()));
            note(RegDeleteKeyA(zaquent, "ZQ Ondara\\Transport"));
        }
        // Opened for writing, the key is refused only while it holds keys
        // of someone else's, which stay with it.
        const int32_t product = RegDeleteKeyA(zaquent, "ZQ Ondara");
        if (product != ERROR_ACCESS_DENIED) note(product);
        // The maker key holds nothing but the product's: left empty, it
        // goes too.
        uint32_t subKeys = 1, values = 1;
        // Both counts start at 1, so nothing but a successful query that reports zero keys and
        // zero values marks the key as empty.
        const bool empty = RegQueryInfoKeyA(zaquent, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                           subKeys == 0 && values == 0;
        // The handle is closed before the key it refers to is deleted through its parent.
        RegCloseKey(zaquent);
        if (empty) note(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kZaquentKey));
    }
    HKEY uninstall = nullptr;
    opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_ALL_ACCESS, &uninstall);
    note(opened);
    if (opened == ERROR_SUCCESS) {
        note(RegDeleteKeyA(uninstall, "ZQ Ondara"));
        if (facts.bUpgrade && facts.ccsPreviousVersion.Length() > 0) {
            CCString versionKey("ZQ Ondara ");
            versionKey.Append(facts.ccsPreviousVersion.GetString());
            note(RegDeleteKeyA(uninstall, versionKey.GetString()));
        }
        CCString older;
        // At most one such entry is removed in a call, since the search stops at its first match.
        // Its folder is handled even if deleting the key failed.
        if (FindInstallShieldEntry(older)) {
            note(RegDeleteKeyA(uninstall, older.GetString()));
            RemoveInstallShieldFolder(older.GetString());
        }
        RegCloseKey(uninstall);
    }
    if (failed != ERROR_SUCCESS) {
        facts.log.Write("The registry entries of ZQ Ondara could not be removed (%d).\n", static_cast<int>(failed));
    }
    return failed;
}

// Looks through the uninstall entries whose key name starts with a brace, the form of a product
// GUID, and compares their DisplayName without regard to case. On false, name is unchanged. The
// search uses its own handle and only reads; the caller deletes afterwards, so indexes do not
// shift during the enumeration.
bool WindowsIntegration::FindInstallShieldEntry(CCString& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    bool found = false;
    for (uint32_t index = 0; !found; ++index) {
        char subKey[2048] = {};
        // Set again on every turn, because the call replaces it with the length of the name it
        // found.
        uint32_t size = sizeof subKey;
        const int32_t code = RegEnumKeyExA(key, index, subKey, &size, nullptr, nullptr, nullptr, nullptr);
        if (code == ERROR_NO_MORE_ITEMS) break;
        if (code != ERROR_SUCCESS || subKey[0] != '{') continue;
        CCString path(kUninstallKey);
        path.Append("\\");
        path.Append(subKey);
        char displayName[2048] = {};
        if (ReadRegistryString(HKEY_LOCAL_MACHINE, path.GetString(), "DisplayName", displayName,
                               sizeof displayName) &&
            CCString(displayName).CompareNoCase("ZQ Ondara") == 0) {
            name = subKey;
            found = true;
        }
    }
    RegCloseKey(key);
    return found;
}

// Deletes the folder named after the key below "InstallShield Installation Information" in Program
// Files. An empty name is refused as well, since the path would then be that shared directory
// itself, with the folders of other products in it.
void WindowsIntegration::RemoveInstallShieldFolder(const char* keyName) {
    // The key name becomes one folder name: a separator or ".." in it would
    // let a registry entry choose what is deleted.
    if (keyName == nullptr || keyName[0] == '\0' || std::strchr(keyName, '/') != nullptr ||
        std::strchr(keyName, '\\') != nullptr || std::strstr(keyName, "..") != nullptr) {
        facts.log.Write("The uninstall key name %s is not a folder name;Its folder is left in place\n",
            keyName == nullptr ? "" : keyName);
        return;
    }
    char programFiles[2048] = {};
    ReadRegistryString(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", programFiles, sizeof programFiles);
    // Without the Program Files path the rest would be a relative path, and the deletion would
    // depend on the current directory.
    if (programFiles[0] == '\0') return;
    CCPath folder(programFiles);
    folder.Append("InstallShield Installation Information");
    folder.Append(keyName);
    CCStringList keepNothing;
    DeleteTree(folder.FullPath(), keepNothing);
    RemoveNode(folder);
}

// Pairs names and values by position; if one list is longer, its surplus entries are ignored.
bool WindowsIntegration::WriteRegistryValues(const char* keyPath, CCStringList& names, CCStringList& values) {
    // One write of the hive for the whole step, not one per value.
    std::vector<zqplat::RegistryText> texts;
    for (int i = 0; i < names.Length() && i < values.Length(); ++i) {
        texts.push_back({names.GetAt(i), values.GetAt(i)});
    }
    const int32_t code = zqsetup::ChangePoint("registry-set", keyPath) != 0 ? ERROR_WRITE_FAULT
                                                                             : zqplat::SetRegistryTexts(keyPath, texts);
    if (code == ERROR_SUCCESS) return true;
    // Only the first code is kept, so WriteFault names the original failure even when later writes
    // fail differently.
    if (writeFault == ERROR_SUCCESS) writeFault = code;
    facts.log.Write("The registry values of %s could not be written (%d).\n", keyPath, static_cast<int>(code));
    return false;
}

// The key built here is the one in kUninstallEntryKey, and the three names are those in
// kUninstallValueNames. Changing either side alone would make SavePrevious and RestorePrevious
// miss what is written here.
bool WindowsIntegration::WriteUninstallEntry(const char* displayName, const char* uninstallString, const char* icon) {
    CCStringList names;
    CCStringList values;
    names.Add("DisplayIcon");
    values.Add(icon);
    names.Add("DisplayName");
    values.Add(displayName);
    names.Add("UninstallString");
    values.Add(uninstallString);
    CCString key(kUninstallKey);
    key.Append("\\ZQ Ondara");
    return WriteRegistryValues(key.GetString(), names, values);
}
