// The lists of install.ini and the upgrade's working files: the package
// sections, their names, the package files to install, the files that must
// or may be present, the releases that predate the package manager, the
// setup files that stay in the target and the packages an uninstall removes.
#pragma once

#include "foundation/ccpath.h"
#include "foundation/ccstringlist.h"

// The setup files that stay in the target directory.
extern const char* const kSetupFiles;
// Versions of the product that predate the package manager.
extern const char* const kOldVersions;

class InstallLists {
public:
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
};
