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
    explicit InstallLists(RunFacts& facts) : facts(facts) {}
    InstallLists(const InstallLists&) = delete;
    InstallLists& operator=(const InstallLists&) = delete;

    InstallResult ReadInstallIni();
    int VerifyFileList(CCStringList& lists, int optional);
    bool DeleteTempInstallIni();
    InstallResult WriteUpgradeIni();
    void ApplyMoveRules(const CCPath& previous);
    void ApplyRemoveRules(const CCPath& previous);
    void ApplySettingsRules(const CCPath& previous);
    // Adds the list's files to the files list, without duplicates.
    void AddToFilesList(CCDelimitedStringList& list);

    RunFacts& facts;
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

private:
    bool ReadUpgradeRule(const char* sectionKey, const char* rule, CCDelimitedStringList& out);
    bool AcceptRuleEntry(const CCPath& previous, const char* entry);
    template <typename Visit>
    void ForEachRuleTarget(const char* sectionKey, const char* rule, const CCPath& previous, Visit visit);
};
