// install.ini: the package and file lists of the run, the check that the
// listed files exist, the working copy's removal, and the upgrade rules
// that move, delete or reset files of the previous installation.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "setup/installini.h"
#include "setup/changepoint.h"
#include "setup/pathnodes.h"
#include "setup/runfacts.h"
#include "setup/treewalk.h"

using setup_nodes::IsRealDirectory;
using setup_nodes::NodeExists;

const char* const kSetupFiles =
    "install.ini;setup.exe;VERSION;odxinstall.log;setup_cs.loc;setup_da.loc;setup_de.loc;setup_en.loc;"
    "setup_es.loc;setup_fi.loc;setup_fr.loc;setup_hu.loc;setup_it.loc;setup_ja.loc;setup_ko.loc;setup_nl.loc;"
    "setup_no.loc;setup_pl.loc;setup_pt.loc;setup_ru.loc;setup_sv.loc;setup_tr.loc;setup_zh-cn.loc;"
    "setup_zh-tw.loc";
const char* const kOldVersions = "2.0;3.0;4.0;4.1;5.0;5.1;5.4;5.5;5.6";

namespace {

constexpr char kNoFiles[] = "__no_files__";
constexpr char kNoPackages[] = "__no_packages__";
constexpr char kNoName[] = "__no__name__";
constexpr char kNoRule[] = "__no_rule__";
constexpr char kRulesSection[] = "odx_upgrade_rules";

// A list that holds nothing, or just the default that stands for absent.
bool IsAbsentList(const CCStringList& list, const char* absent) {
    return list.Length() == 0 ||
           (list.Length() == 1 && CCString(list.GetAt(0)).CompareNoCase(absent) == 0);
}

}  // namespace

InstallResult InstallLists::ReadInstallIni() {
    const char* ini = facts.ccpInstallIni.FullPath();
    ccdslPackageNames.RemoveAll();
    ccdslRequiredFiles.RemoveAll();
    ccdslOptionalFiles.RemoveAll();

    facts.log.Write("Reading install.ini to retrieve package list...\n");
    CCGetProfileStringList("packages", nullptr, kNoPackages, &ccdslPackages, ini);
    if (IsAbsentList(ccdslPackages, kNoPackages)) {
        return INSTALL_NO_PACKAGES_ERR;
    }

    facts.log.Write("Reading install.ini to retrieve install file lists...\n");
    const int count = ccdslPackages.Length();
    for (int i = 0; i < count; ++i) {
        const char* section = ccdslPackages.GetAt(i);
        CCString name;
        CCGetProfileString(section, "name", kNoName, &name, ini);
        ccdslPackageNames.Add(name.GetString());
        // The whole value is one entry, joined to the directory as one text.
        CCString required;
        CCGetProfileString(section, "required_install_files", kNoFiles, &required, ini);
        CCPath entry(facts.ccpSourceDirectory);
        entry.Append(required.GetString());
        ccdslRequiredFiles.Add(entry.FullPath());
    }

    InstallResult result = INSTALL_SUCCESS;
    if (ccdslRequiredFiles.Length() == 0 ||
        CCString(ccdslRequiredFiles.GetAt(0)).CompareNoCase(kNoFiles) == 0 ||
        VerifyFileList(ccdslRequiredFiles, 0) == 0) {
        result = INSTALL_NO_FILES_ERR;
    }

    for (int i = 0; i < count; ++i) {
        CCString optional;
        CCGetProfileString(ccdslPackages.GetAt(i), "optional_install_files", kNoFiles, &optional, ini);
        ccdslOptionalFiles.Add(optional.GetString());
    }
    // One section without optional files drops the optional files of all.
    // The whole list is verified once: its answer is not used, and each
    // further verification would only repeat the same tests and lines.
    bool optionalVerified = false;
    for (int i = 0; i < count; ++i) {
        const char* optional = ccdslOptionalFiles.GetAt(i);
        if (optional == nullptr || CCString(optional).CompareNoCase(kNoFiles) == 0) {
            facts.log.Write("%s had no optional install files.\n", ccdslPackages.GetAt(i));
            ccdslOptionalFiles.RemoveAll();
        } else if (!optionalVerified) {
            VerifyFileList(ccdslOptionalFiles, 1);
            optionalVerified = true;
        }
    }
    if (result != INSTALL_SUCCESS) {
        return result;
    }

    facts.log.Write("The installer will attempt to install the following:\n");
    const bool withOptional = ccdslOptionalFiles.Length() > 0;
    for (int j = 0; j < count; ++j) {
        facts.log.Write("%s with required file(s):\n\t%s\n", ccdslPackages.GetAt(j), ccdslRequiredFiles.GetAt(j));
        if (withOptional) {
            const char* optional = ccdslOptionalFiles.GetAt(j);
            facts.log.Write("and optional file(s):\n\t%s\n", optional ? optional : "");
        }
    }
    // A required entry may name several files (-append adds one after a
    // ';'): the package manager takes one file per entry.
    ccdslFilesList.RemoveAll();
    for (int i = 0; i < ccdslRequiredFiles.Length(); ++i) {
        ccdslFilesList.Split(ccdslRequiredFiles.GetAt(i), ";");
    }
    if (withOptional) {
        const CCString joined(ccdslOptionalFiles.Join(";"));
        ccdslFilesList.Split(joined.GetString(), ";");
    }
    return INSTALL_SUCCESS;
}

CCString InstallLists::NoPackagesCause() const {
    CCPath medium(facts.ccpSourceDirectory);
    medium.Append("install.ini");
    // What is no regular file (a directory, a FIFO, a device) holds no
    // list, as every other file of the medium: it counts as missing.
    const char* key = nullptr;
    if (!medium.IsFile()) {
        key = "SID_INSTALL_INI_MISSING";
    } else if (FILE* stream = CCOpenFile(medium.FullPath(), "rb"); stream != nullptr) {
        std::fclose(stream);
    } else {
        key = "SID_INSTALL_INI_UNREADABLE";
    }
    if (key == nullptr) return CCString();
    return facts.texts.Text(key, zqplat::ToHostPath(medium.FullPath()).c_str());
}

int InstallLists::VerifyFileList(CCStringList& lists, int optional) {
    int answer = 1;
    CCDelimitedStringList pieces;
    for (int i = 0; i < lists.Length(); ++i) {
        const char* entry = lists.GetAt(i);
        facts.log.Write("Verifying file list: %s.\n", entry);
        // The pieces of earlier entries were tested with their entry: only
        // this entry's own are tested now.
        const int first = pieces.Length();
        pieces.Split(entry, ";");
        bool lastMissing = false;
        for (int j = first; j < pieces.Length(); ++j) {
            const CCPath piece(pieces.GetAt(j));
            // Only a regular file is one: a FIFO or a device in its place
            // could never be read as a package.
            lastMissing = !piece.IsFile();
            if (lastMissing) {
                facts.log.Write("%s was not found.\n", piece.FullPath());
                answer = 0;
                if (!optional) {
                    break;
                }
            }
        }
        if (lastMissing && !optional) {
            break;
        }
    }
    return answer;
}

bool InstallLists::DeleteTempInstallIni() {
    const char* path = facts.ccpInstallIni.FullPath();
    // A completed install names the target's install.ini: that one stays.
    CCPath placed(facts.TargetDirectory());
    placed.Append("install.ini");
    if (facts.TargetDirectory().Length() > 0 && zqplat::SameNode(path, placed.FullPath())) return true;
    if (zqsetup::ChangePoint("delete", path) != 0) return false;
    if (!CCFileCanWrite(path)) {
        CCFileSetWritable(path);
    }
    const bool removed = facts.ccpInstallIni.Remove();
    zqsetup::AfterChange(path);
    return removed;
}

void InstallLists::NameUpgradeFiles() {
    ccpUpgradeDir = facts.TargetDirectory();
    ccpUpgradeDir.Append("upgrade");
    ccpUpgradeIni = ccpUpgradeDir;
    ccpUpgradeIni.Append("upgrade.ini");
}

InstallResult InstallLists::WriteUpgradeIni() {
    NameUpgradeFiles();
    MakeDirectoryLevels(ccpUpgradeDir);
    const char* ini = ccpUpgradeIni.FullPath();
    if (zqsetup::ChangePoint("write", ini) != 0) return INSTALL_SUCCESS;
    CCWriteProfileString("upgrade", "version", facts.ccsPreviousVersion.GetString(), ini);
    if (facts.iPreviousMajor != -1) CCWriteProfileInt("upgrade", "major", facts.iPreviousMajor, ini);
    if (facts.iPreviousMinor != -1) CCWriteProfileInt("upgrade", "minor", facts.iPreviousMinor, ini);
    if (facts.iPreviousBuild != -1) CCWriteProfileInt("upgrade", "build", facts.iPreviousBuild, ini);
    CCFlushProfile(ini);
    zqsetup::AfterChange(ini);
    return INSTALL_SUCCESS;
}

// The entries of one rule (move, remove or settings) of the rule section
// that section key names in install.ini; false when there is no rule.
bool InstallLists::ReadUpgradeRule(const char* sectionKey, const char* rule, CCDelimitedStringList& out) {
    const char* ini = facts.ccpInstallIni.FullPath();
    CCString section;
    CCGetProfileString(kRulesSection, sectionKey, kNoRule, &section, ini);
    if (section.CompareNoCase(kNoRule) == 0) {
        return false;
    }
    CCGetProfileStringList(section.GetString(), rule, kNoFiles, &out, ini);
    return !IsAbsentList(out, kNoFiles);
}

// The entry is refused, with a log line, when it does not name a path
// strictly inside the previous directory.
bool InstallLists::AcceptRuleEntry(const CCPath& previous, const char* entry) {
    if (IsRuleEntryInside(previous, entry)) {
        return true;
    }
    facts.log.Write("The upgrade rule entry \"%s\" does not name a path inside %s.  Skipping ...\n",
        entry ? entry : "", previous.FullPath());
    return false;
}

void InstallLists::ApplyMoveRules(const CCPath& previous) {
    CCDelimitedStringList list;
    if (!ReadUpgradeRule(facts.ccsPreviousVersion.GetString(), "move", list)) {
        return;
    }
    if (ccpUpgradeDir.Length() == 0) {
        return;  // no upgrade directory to move into (WriteUpgradeIni makes it)
    }
    for (int i = 0; i < list.Length(); ++i) {
        const CCString entry(list.GetAt(i));
        if (!AcceptRuleEntry(previous, entry.GetString())) {
            continue;
        }
        CCPath source(previous);
        source.Append(entry.GetString());
        CCPath destination(ccpUpgradeDir);
        destination.Append(entry.GetString());
        if (IsRealDirectory(source)) {
            // The files go one by one; the directory itself stays.
            MakeDirectoryLevels(destination);
            CCString prefix(entry);
            const char last = prefix.Length() > 0 ? prefix.GetAt(prefix.Length() - 1) : '\0';
            if (last != '/' && last != '\\') {
                prefix.Append("/");
            }
            ListDirectory(source, list, prefix.GetString());
            continue;
        }
        CCString sourceText(source.FullPath());
        CCString destinationText(destination.FullPath());
        CCPath::StripSeparators(sourceText);
        CCPath::StripSeparators(destinationText);
        MakeDirectoryLevels(CCPath(destination.GetParent()));
        if (!MoveFileReplacing(sourceText.GetString(), destinationText.GetString())) {
            facts.log.Write("The file move %s to %s failed.  Continuing ...\n", sourceText.GetString(),
                destinationText.GetString());
            continue;
        }
        CCString key;
        key.Format(1, "file%d", i);
        const bool recorded = zqsetup::ChangePoint("write", ccpUpgradeIni.FullPath()) == 0 &&
                              CCWriteProfileString("moved files", key.GetString(), destinationText.GetString(),
                                                   ccpUpgradeIni.FullPath()) == 1 &&
                              CCFlushProfile(ccpUpgradeIni.FullPath()) == 1;
        zqsetup::AfterChange(ccpUpgradeIni.FullPath());
        if (!recorded) {
            // Unrecorded, the roll-back would not know to bring it back and
            // would empty upgrade/ with it: it goes back now.
            const bool back = MoveFileReplacing(destinationText.GetString(), sourceText.GetString());
            facts.log.Write("The file move %s to %s could not be recorded; the file %s.  Continuing ...\n",
                sourceText.GetString(), destinationText.GetString(),
                back ? "was moved back" : "stays in the upgrade directory");
            continue;
        }
        facts.log.Write("The file move %s to %s succeeded.  Continuing ...\n", sourceText.GetString(),
            destinationText.GetString());
    }
}

// Calls visit(path) for each accepted entry of the rule, in order.
template <typename Visit>
void InstallLists::ForEachRuleTarget(const char* sectionKey, const char* rule, const CCPath& previous,
                                     Visit visit) {
    CCDelimitedStringList list;
    if (!ReadUpgradeRule(sectionKey, rule, list)) {
        return;
    }
    for (int i = 0; i < list.Length(); ++i) {
        const char* entry = list.GetAt(i);
        if (AcceptRuleEntry(previous, entry)) {
            CCPath path(previous);
            path.Append(entry);
            visit(path);
        }
    }
}

void InstallLists::ApplyRemoveRules(const CCPath& previous) {
    const CCStringList keepNothing;
    ForEachRuleTarget(facts.ccsPreviousVersion.GetString(), "remove", previous, [&](const CCPath& path) {
        if (IsRealDirectory(path)) {
            DeleteTree(path.FullPath(), keepNothing);
        }
        RemoveNode(path);  // failures are ignored: the entry stays
    });
}

CCString InstallLists::SettingsRuleKey() const {
    CCString key;
    key.Format(2, "%d.%d", facts.iPreviousMajor, facts.iPreviousMinor);
    return key;
}

void InstallLists::ReplacementRuleTargets(const CCPath& previous, std::vector<std::string>& out) {
    const auto add = [&out](const CCPath& path) { out.emplace_back(path.FullPath()); };
    ForEachRuleTarget(SettingsRuleKey().GetString(), "settings", previous, add);
    ForEachRuleTarget(facts.ccsPreviousVersion.GetString(), "remove", previous, add);
}

void InstallLists::ApplySettingsRules(const CCPath& previous) {
    ForEachRuleTarget(SettingsRuleKey().GetString(), "settings", previous, [&](const CCPath& path) {
        // A settings directory goes only when empty.
        if (NodeExists(path) && !(IsRealDirectory(path) && !IsDirEmpty(path))) {
            RemoveNode(path);
        }
    });
}

void InstallLists::AddToFilesList(CCDelimitedStringList& list) {
    if (list.Length() == 0) {
        return;
    }
    const char* joined = list.Join(";");
    if (joined == nullptr) {
        return;
    }
    ccdslFilesList.Split(joined, ";");
    ccdslFilesList.RemoveDuplicates();
}

void InstallLists::ResumeUpgradeFiles(const char* directory, const char* record, bool upgrade) {
    ccpUpgradeDir = directory;
    ccpUpgradeIni = record;
    if (!upgrade || ccpUpgradeDir.Length() > 0 || facts.TargetDirectory().Length() == 0) return;
    // Killed between the record's last write and the next: the moved files'
    // record lies where the upgrade always puts it.
    ccpUpgradeDir = facts.TargetDirectory();
    ccpUpgradeDir.Append("upgrade");
    ccpUpgradeIni = ccpUpgradeDir;
    ccpUpgradeIni.Append("upgrade.ini");
    if (!ccpUpgradeIni.Exists()) {
        ccpUpgradeDir = "";
        ccpUpgradeIni = "";
    }
}
