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
    const char* ini = ccpInstallIni.FullPath();
    ccdslPackageNames.RemoveAll();
    ccdslRequiredFiles.RemoveAll();
    ccdslOptionalFiles.RemoveAll();

    Log("Reading install.ini to retrieve package list...\n");
    CCGetProfileStringList("packages", nullptr, kNoPackages, &ccdslPackages, ini);
    if (IsAbsentList(ccdslPackages, kNoPackages)) {
        return INSTALL_NO_PACKAGES_ERR;
    }

    Log("Reading install.ini to retrieve install file lists...\n");
    const int count = ccdslPackages.Length();
    for (int i = 0; i < count; ++i) {
        const char* section = ccdslPackages.GetAt(i);
        CCString name;
        CCGetProfileString(section, "name", kNoName, &name, ini);
        ccdslPackageNames.Add(name.GetString());
        // The whole value is one entry, joined to the directory as one text.
        CCString required;
        CCGetProfileString(section, "required_install_files", kNoFiles, &required, ini);
        CCPath entry(ccpSourceDirectory);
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
            Log("%s had no optional install files.\n", ccdslPackages.GetAt(i));
            ccdslOptionalFiles.RemoveAll();
        } else if (!optionalVerified) {
            VerifyFileList(ccdslOptionalFiles, 1);
            optionalVerified = true;
        }
    }
    if (result != INSTALL_SUCCESS) {
        return result;
    }

    Log("The installer will attempt to install the following:\n");
    const bool withOptional = ccdslOptionalFiles.Length() > 0;
    for (int j = 0; j < count; ++j) {
        Log("%s with required file(s):\n\t%s\n", ccdslPackages.GetAt(j), ccdslRequiredFiles.GetAt(j));
        if (withOptional) {
            const char* optional = ccdslOptionalFiles.GetAt(j);
            Log("and optional file(s):\n\t%s\n", optional ? optional : "");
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
    const char* path = ccpInstallIni.FullPath();
    if (!CCFileCanWrite(path)) {
        CCFileSetWritable(path);
    }
    return ccpInstallIni.Remove();
}

InstallResult Installation::WriteUpgradeIni() {
    ccpUpgradeDir = ccpTargetDirectory;
    ccpUpgradeDir.Append("upgrade");
    ccpUpgradeDir.CreateDirectories();
    ccpUpgradeIni = ccpUpgradeDir;
    ccpUpgradeIni.Append("upgrade.ini");
    const char* ini = ccpUpgradeIni.FullPath();
    CCWriteProfileString("upgrade", "version", ccsPreviousVersion.GetString(), ini);
    if (iPreviousMajor != -1) CCWriteProfileInt("upgrade", "major", iPreviousMajor, ini);
    if (iPreviousMinor != -1) CCWriteProfileInt("upgrade", "minor", iPreviousMinor, ini);
    if (iPreviousBuild != -1) CCWriteProfileInt("upgrade", "build", iPreviousBuild, ini);
    return INSTALL_SUCCESS;
}

// The entries of one rule (move, remove or settings) of the rule section
// that section key names in install.ini; false when there is no rule.
bool Installation::ReadUpgradeRule(const char* sectionKey, const char* rule, CCDelimitedStringList& out) {
    const char* ini = ccpInstallIni.FullPath();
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
    if (!ReadUpgradeRule(ccsPreviousVersion.GetString(), "move", list)) {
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
                                 ccpUpgradeIni.FullPath()) != 1 ||
            CCFlushProfile(ccpUpgradeIni.FullPath()) != 1) {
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
    ForEachRuleTarget(ccsPreviousVersion.GetString(), "remove", previous, [&](const CCPath& path) {
        if (IsRealDirectory(path)) {
            DeleteTree(path.FullPath(), keepNothing);
        }
        path.ForceRemove();  // failures are ignored: the entry stays
    });
}

void Installation::ApplySettingsRules(const CCPath& previous) {
    CCString key;
    key.Format(2, "%d.%d", iPreviousMajor, iPreviousMinor);
    ForEachRuleTarget(key.GetString(), "settings", previous, [&](const CCPath& path) {
        // A settings directory goes only when empty.
        if (NodeExists(path) && !(IsRealDirectory(path) && !IsDirEmpty(path))) {
            path.ForceRemove();
        }
    });
}
