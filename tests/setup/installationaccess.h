// The state of a run object as its tests reach it: the shared facts and the
// topic objects' fields, which the front-ends see only through the
// operations. A test sets the state in which a step's fault would show.
#pragma once

#include "setup/installation.h"

class InstallationTestAccess {
public:
    struct SettingsFields {
        int32_t& iPort;
        int32_t& iPreviousPort;
        int32_t& iSslPort;
        int32_t& iPreviousSslPort;
        CCString& ccsHostname;
        CCPath& ccpHttpdIni;
        int32_t& bTargetDirCreated;
    };
    struct AccountsFields {
        int32_t& bAdminExists;
        int32_t& bAdminPasswordBlank;
        int32_t& bUserExists;
        int32_t& bUserPasswordBlank;
        CCString& ccsAdminPassword;
        CCString& ccsUserPassword;
        CCPath& ccpLocalUsers;
        CCPath& ccpFrameworkIni;
    };
    struct ListsFields {
        CCDelimitedStringList& ccdslPackages;
        CCDelimitedStringList& ccdslPackageNames;
        CCDelimitedStringList& ccdslFilesList;
        CCDelimitedStringList& ccdslRequiredFiles;
        CCDelimitedStringList& ccdslOptionalFiles;
        CCDelimitedStringList& ccdslOldVersions;
        CCPath& ccpUpgradeDir;
        CCPath& ccpUpgradeIni;
    };
    struct IntegrationFields {
        CCString& ccsProgramGroup;
    };

    static RunFacts& Facts(Installation& run) { return run.facts; }
    // The run itself writes it only through HostSettings::SetTargetDirectory.
    static CCPath& TargetDirectory(Installation& run) { return run.facts.ccpTargetDirectory; }
    static SettingsFields Settings(Installation& run) {
        HostSettings& s = run.settings;
        return {s.iPort, s.iPreviousPort, s.iSslPort, s.iPreviousSslPort, s.ccsHostname, s.ccpHttpdIni,
                s.bTargetDirCreated};
    }
    static AccountsFields AccountsOf(Installation& run) {
        Accounts& a = run.accounts;
        return {a.bAdminExists,     a.bAdminPasswordBlank, a.bUserExists,   a.bUserPasswordBlank,
                a.ccsAdminPassword, a.ccsUserPassword,     a.ccpLocalUsers, a.ccpFrameworkIni};
    }
    static ListsFields Lists(Installation& run) {
        InstallLists& l = run.lists;
        return {l.ccdslPackages,      l.ccdslPackageNames, l.ccdslFilesList, l.ccdslRequiredFiles,
                l.ccdslOptionalFiles, l.ccdslOldVersions,  l.ccpUpgradeDir,  l.ccpUpgradeIni};
    }
    static IntegrationFields Integration(Installation& run) { return {run.integration.ccsProgramGroup}; }
};
