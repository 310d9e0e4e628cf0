// The lists of install.ini and the upgrade's working files: the package
// sections, their names, the package files to install, the files that must
// or may be present, the releases that predate the package manager, the
// setup files that stay in the target and the packages an uninstall removes.
//
// The lists are read from the working install.ini (RunFacts); the upgrade
// rules of install.ini apply below the previous installation's directory,
// and an entry that is empty or names that directory itself or anything
// outside it is refused with a log line. Results: as the run object's
// operations of the same names (installation.h) describe them.
#pragma once

#include <string>
#include <vector>

#include "foundation/ccpath.h"
#include "foundation/ccstringlist.h"
#include "setup/installresult.h"

struct RunFacts;

// The setup files that stay in the target directory.
extern const char* const kSetupFiles;
// Versions of the product that predate the package manager.
extern const char* const kOldVersions;

class InstallLists {
public:
    // facts must outlive the object: install.ini, the directories, the
    // previous version and the log come from it.
    explicit InstallLists(const RunFacts& facts) : facts(facts) {}
    InstallLists(const InstallLists&) = delete;
    InstallLists& operator=(const InstallLists&) = delete;

    InstallResult ReadInstallIni();
    // Why install.ini listed no packages when the medium's own file (the
    // one the working copy is made from) is missing or cannot be read, in
    // the run's words naming it; empty otherwise.
    CCString NoPackagesCause() const;
    int VerifyFileList(CCStringList& lists, int optional);
    bool DeleteTempInstallIni();
    // Where the upgrade directory and its upgrade.ini go, set without
    // making them: the run's record names them before they are made.
    void NameUpgradeFiles();
    InstallResult WriteUpgradeIni();
    void ApplyMoveRules(const CCPath& previous);
    void ApplyRemoveRules(const CCPath& previous);
    void ApplySettingsRules(const CCPath& previous);
    // The full paths the replacement's rules (settings, remove) name in the
    // previous directory, acting on none: what those rules may take.
    void ReplacementRuleTargets(const CCPath& previous, std::vector<std::string>& out);
    // Adds the list's files to the files list, without duplicates.
    void AddToFilesList(CCDelimitedStringList& list);

    // ---- the lists: the run hands them to its front-ends to read and extend ----
    CCDelimitedStringList& Packages() { return ccdslPackages; }
    CCDelimitedStringList& PackageNames() { return ccdslPackageNames; }
    CCDelimitedStringList& FilesList() { return ccdslFilesList; }
    CCDelimitedStringList& OldVersions() { return ccdslOldVersions; }
    CCDelimitedStringList& SetupFiles() { return ccdslSetupFiles; }
    CCDelimitedStringList& UninstallPackages() { return ccdslUninstallPackages; }
    const CCPath& UpgradeDir() const { return ccpUpgradeDir; }
    const CCPath& UpgradeIni() const { return ccpUpgradeIni; }
    // A killed upgrade's upgrade directory and upgrade.ini, as its record
    // kept them; when the kill came before the record named them, the place
    // where the upgrade always puts them, if upgrade.ini is there.
    void ResumeUpgradeFiles(const char* directory, const char* record, bool upgrade);

private:
    // The tests' access class sets a step's state directly.
    friend class InstallationTestAccess;
    const RunFacts& facts;
    CCDelimitedStringList ccdslPackages;
    CCDelimitedStringList ccdslPackageNames;
    CCDelimitedStringList ccdslFilesList;
    CCDelimitedStringList ccdslRequiredFiles;
    CCDelimitedStringList ccdslOptionalFiles;
    CCDelimitedStringList ccdslOldVersions;
    CCDelimitedStringList ccdslSetupFiles;
    CCDelimitedStringList ccdslUninstallPackages;
    // The upgrade directory below the previous target and its upgrade.ini.
    CCPath ccpUpgradeDir;
    CCPath ccpUpgradeIni;

    bool ReadUpgradeRule(const char* sectionKey, const char* rule, CCDelimitedStringList& out);
    bool AcceptRuleEntry(const CCPath& previous, const char* entry);
    // The rule section key of the settings rule: the previous major.minor.
    CCString SettingsRuleKey() const;
    template <typename Visit>
    void ForEachRuleTarget(const char* sectionKey, const char* rule, const CCPath& previous, Visit visit);
};
