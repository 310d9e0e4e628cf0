// The update request handed by value to the update driver: the driver works
// on its own copy of the lists and the path and drops it when it returns.
#pragma once

#include "foundation/ccpath.h"
#include "foundation/ccstringlist.h"

class KIVResultList;
class ProgressSink;

struct UpdateCheckArgs {
    // Packages for which a newer version is wanted.
    CCStringList ccslPackageNames;
    // Package files already at hand, as full paths.
    CCStringList ccslPackageFiles;
    // The product's target directory (httpd.ini, downloads, local packages).
    CCPath ccpWorkingDir;
    // The caller's result list (emptied, then filled by the driver); owned by
    // the caller, never null when handed to the driver.
    KIVResultList* ptrResults = nullptr;
    // The caller's progress sink, or null; not owned by the request.
    ProgressSink* ptrProgress = nullptr;
};
