// install.ini: the package and file lists of the run, the check that the
// listed files exist, the working copy's removal, and the upgrade rules
// that move, delete or reset files of the previous installation.
#include <cstring>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "setup/installation.h"
#include "setup/pathnodes.h"

using setup_nodes::IsLink;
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

// A rule names something strictly below the previous installation's
// directory: not empty, not absolute or on a drive, no ".." that climbs to
// or above the directory, and no link on the way down (a link would lead
// the move or the delete out of the tree).
bool Installation::IsRuleEntryInside(const CCPath& previous, const char* entry) {
    if (entry == nullptr || *entry == '\0' || *entry == '\\' || *entry == '/' ||
        std::strchr(entry, ':') != nullptr) {
        return false;
    }
    int depth = 0;
    CCPath walked(previous);
    const char* p = entry;
    while (*p) {
        const char* end = p + std::strcspn(p, "\\/");
        const std::string component(p, static_cast<size_t>(end - p));
        if (component == "..") {
            return false;  // whatever follows, the text has climbed
        }
        if (!component.empty() && component != ".") {
            if (depth > 0 && IsLink(walked)) {
                return false;
            }
            walked.Append(component.c_str());
            ++depth;
        }
        p = *end ? end + 1 : end;
    }
    return depth > 0;
}

InstallResult Installation::ReadInstallIni() {
    const char* ini = facts.ccpInstallIni.FullPath();
    lists.ccdslPackageNames.RemoveAll();
    lists.ccdslRequiredFiles.RemoveAll();
    lists.ccdslOptionalFiles.RemoveAll();

    Log("Reading install.ini to retrieve package list...\n");
    CCGetProfileStringList("packages", nullptr, kNoPackages, &lists.ccdslPackages, ini);
    if (IsAbsentList(lists.ccdslPackages, kNoPackages)) {
        return INSTALL_NO_PACKAGES_ERR;
    }

    Log("Reading install.ini to retrieve install file lists...\n");
    const int count = lists.ccdslPackages.Length();
    for (int i = 0; i < count; ++i) {
        const char* section = lists.ccdslPackages.GetAt(i);
        CCString name;
        CCGetProfileString(section, "name", kNoName, &name, ini);
        lists.ccdslPackageNames.Add(name.GetString());
        // The whole value is one entry, joined to the directory as one text.
        CCString required;
        CCGetProfileString(section, "required_install_files", kNoFiles, &required, ini);
        CCPath entry(facts.ccpSourceDirectory);
        entry.Append(required.GetString());
        lists.ccdslRequiredFiles.Add(entry.FullPath());
    }

    InstallResult result = INSTALL_SUCCESS;
    if (lists.ccdslRequiredFiles.Length() == 0 ||
        CCString(lists.ccdslRequiredFiles.GetAt(0)).CompareNoCase(kNoFiles) == 0 ||
        VerifyFileList(lists.ccdslRequiredFiles, 0) == 0) {
        result = INSTALL_NO_FILES_ERR;
    }

    for (int i = 0; i < count; ++i) {
        CCString optional;
        CCGetProfileString(lists.ccdslPackages.GetAt(i), "optional_install_files", kNoFiles, &optional, ini);
        lists.ccdslOptionalFiles.Add(optional.GetString());
    }
    // One section without optional files drops the optional files of all.
    // The whole list is verified once: its answer is not used, and each
    // further verification would only repeat the same tests and lines.
    bool optionalVerified = false;
    for (int i = 0; i < count; ++i) {
        const char* optional = lists.ccdslOptionalFiles.GetAt(i);
        if (optional == nullptr || CCString(optional).CompareNoCase(kNoFiles) == 0) {
            Log("%s had no optional install files.\n", lists.ccdslPackages.GetAt(i));
            lists.ccdslOptionalFiles.RemoveAll();
        } else if (!optionalVerified) {
            VerifyFileList(lists.ccdslOptionalFiles, 1);
            optionalVerified = true;
        }
    }
    if (result != INSTALL_SUCCESS) {
        return result;
    }

    Log("The installer will attempt to install the following:\n");
    const bool withOptional = lists.ccdslOptionalFiles.Length() > 0;
    for (int j = 0; j < count; ++j) {
        Log("%s with required file(s):\n\t%s\n", lists.ccdslPackages.GetAt(j), lists.ccdslRequiredFiles.GetAt(j));
        if (withOptional) {
            const char* optional = lists.ccdslOptionalFiles.GetAt(j);
            Log("and optional file(s):\n\t%s\n", optional ? optional : "");
        }
    }
    // A required entry may name several files (-append adds one after a
    // ';'): the package manager takes one file per entry.
    lists.ccdslFilesList.RemoveAll();
    for (int i = 0; i < lists.ccdslRequiredFiles.Length(); ++i) {
        lists.ccdslFilesList.Split(lists.ccdslRequiredFiles.GetAt(i), ";");
    }
    if (withOptional) {
        const CCString joined(lists.ccdslOptionalFiles.Join(";"));
        lists.ccdslFilesList.Split(joined.GetString(), ";");
    }
    return INSTALL_SUCCESS;
}

int Installation::VerifyFileList(CCStringList& lists, int optional) {
    int answer = 1;
    CCDelimitedStringList pieces;
    for (int i = 0; i < lists.Length(); ++i) {
        const char* entry = lists.GetAt(i);
        Log("Verifying file list: %s.\n", entry);
        // The pieces of earlier entries were tested with their entry: only
        // this entry's own are tested now.
        const int first = pieces.Length();
        pieces.Split(entry, ";");
        bool lastMissing = false;
        for (int j = first; j < pieces.Length(); ++j) {
            const CCPath piece(pieces.GetAt(j));
            lastMissing = !piece.Exists();
            if (lastMissing) {
                Log("%s was not found.\n", piece.FullPath());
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

bool Installation::DeleteTempInstallIni() {
    const char* path = facts.ccpInstallIni.FullPath();
    if (!CCFileCanWrite(path)) {
        CCFileSetWritable(path);
    }
    return facts.ccpInstallIni.Remove();
}

InstallResult Installation::WriteUpgradeIni() {
    lists.ccpUpgradeDir = facts.ccpTargetDirectory;
    lists.ccpUpgradeDir.Append("upgrade");
    lists.ccpUpgradeDir.CreateDirectories();
    lists.ccpUpgradeIni = lists.ccpUpgradeDir;
    lists.ccpUpgradeIni.Append("upgrade.ini");
    const char* ini = lists.ccpUpgradeIni.FullPath();
    CCWriteProfileString("upgrade", "version", facts.ccsPreviousVersion.GetString(), ini);
    if (facts.iPreviousMajor != -1) CCWriteProfileInt("upgrade", "major", facts.iPreviousMajor, ini);
    if (facts.iPreviousMinor != -1) CCWriteProfileInt("upgrade", "minor", facts.iPreviousMinor, ini);
    if (facts.iPreviousBuild != -1) CCWriteProfileInt("upgrade", "build", facts.iPreviousBuild, ini);
    return INSTALL_SUCCESS;
}

// The entries of one rule (move, remove or settings) of the rule section
// that section key names in install.ini; false when there is no rule.
bool Installation::ReadUpgradeRule(const char* sectionKey, const char* rule, CCDelimitedStringList& out) {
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
bool Installation::AcceptRuleEntry(const CCPath& previous, const char* entry) {
    if (IsRuleEntryInside(previous, entry)) {
        return true;
    }
    Log("The upgrade rule entry \"%s\" does not name a path inside %s.  Skipping ...\n",
        entry ? entry : "", previous.FullPath());
    return false;
}

void Installation::ApplyMoveRules(const CCPath& previous) {
    CCDelimitedStringList list;
    if (!ReadUpgradeRule(facts.ccsPreviousVersion.GetString(), "move", list)) {
        return;
    }
    if (lists.ccpUpgradeDir.Length() == 0) {
        return;  // no upgrade directory to move into (WriteUpgradeIni makes it)
    }
    for (int i = 0; i < list.Length(); ++i) {
        const CCString entry(list.GetAt(i));
        if (!AcceptRuleEntry(previous, entry.GetString())) {
            continue;
        }
        CCPath source(previous);
        source.Append(entry.GetString());
        CCPath destination(lists.ccpUpgradeDir);
        destination.Append(entry.GetString());
        if (IsRealDirectory(source)) {
            // The files go one by one; the directory itself stays.
            destination.CreateDirectories();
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
        CCPath(destination.GetParent()).CreateDirectories();
        if (zqplat::RenamePath(sourceText.GetString(), destinationText.GetString()) != 0) {
            Log("The file move %s to %s failed.  Continuing ...\n", sourceText.GetString(),
                destinationText.GetString());
            continue;
        }
        CCString key;
        key.Format(1, "file%d", i);
        if (CCWriteProfileString("moved files", key.GetString(), destinationText.GetString(),
                                 lists.ccpUpgradeIni.FullPath()) != 1 ||
            CCFlushProfile(lists.ccpUpgradeIni.FullPath()) != 1) {
            // Unrecorded, the roll-back would not know to bring it back and
            // would empty upgrade/ with it: it goes back now.
            const bool back = zqplat::RenamePath(destinationText.GetString(), sourceText.GetString()) == 0;
            Log("The file move %s to %s could not be recorded; the file %s.  Continuing ...\n",
                sourceText.GetString(), destinationText.GetString(),
                back ? "was moved back" : "stays in the upgrade directory");
            continue;
        }
        Log("The file move %s to %s succeeded.  Continuing ...\n", sourceText.GetString(),
            destinationText.GetString());
    }
}

// Calls visit(path) for each accepted entry of the rule, in order.
template <typename Visit>
void Installation::ForEachRuleTarget(const char* sectionKey, const char* rule, const CCPath& previous,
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

void Installation::ApplyRemoveRules(const CCPath& previous) {
    const CCStringList keepNothing;
    ForEachRuleTarget(facts.ccsPreviousVersion.GetString(), "remove", previous, [&](const CCPath& path) {
        if (IsRealDirectory(path)) {
            DeleteTree(path.FullPath(), keepNothing);
        }
        path.ForceRemove();  // failures are ignored: the entry stays
    });
}

void Installation::ApplySettingsRules(const CCPath& previous) {
    CCString key;
    key.Format(2, "%d.%d", facts.iPreviousMajor, facts.iPreviousMinor);
    ForEachRuleTarget(key.GetString(), "settings", previous, [&](const CCPath& path) {
        // A settings directory goes only when empty.
        if (NodeExists(path) && !(IsRealDirectory(path) && !IsDirEmpty(path))) {
            path.ForceRemove();
        }
    });
}
