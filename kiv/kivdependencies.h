// The dependency and language-pack rules that the database and the package
// set share: one check, two places to look a package up. Internal to the
// package manager.
#pragma once

#include "kiv/kivheader.h"
#include "kiv/kivresult.h"
#include "kiv/kivversion.h"

namespace kivdeps {

// 0 when the dependency's version requirement accepts the version found
// for its name (a shorter found version needs a '+' on its last component:
// 7.6.2778 is not met by 7.6), else KIV_ERR_DEPENDENCY. A dependency
// without a Version (or with an empty one) asks for the package in any
// version.
inline int VersionMeets(const KIVDependency& dependency, const char* foundVersion) {
    if (dependency.version.Length() == 0) return 0;
    return CompareVersion(dependency.version.GetString(), foundVersion, false, true) == 0
               ? 0
               : KIV_ERR_DEPENDENCY;
}

// Checks header's dependencies against store (a database or a package set:
// whatever has IsDependencySatisfied), then against other (may be null) for
// those store does not meet. One KIV_ERR_DEPENDENCY result per unmet
// dependency: its name and version requirement, the package's name in the file
// field, the package's description ("EN") and size. A list that cannot be
// read gives one KIV_ERR_CORRUPT result for the package and stops.
template <typename Store>
int CheckDependencies(Store& store, KIVHeader& header, KIVResultList& results, Store* other) {
    KIVDependencyList dependencies;
    const char* description = header.GetDescription(nullptr);
    const int size = header.GetFileSize();
    if (header.GetDependencies(dependencies) != 0) {
        results.Add(KIV_RESULT(KIV_ERR_CORRUPT, header.GetName(), header.GetVersion(), nullptr,
                               description, size));
        return KIV_ERR_CORRUPT;
    }
    int result = 0;
    for (int i = 0; i < dependencies.Length(); ++i) {
        const KIVDependency* dependency = dependencies.GetAt(i);
        if (store.IsDependencySatisfied(*dependency) == 0 ||
            (other != nullptr && other->IsDependencySatisfied(*dependency) == 0)) {
            continue;
        }
        results.Add(KIV_RESULT(KIV_ERR_DEPENDENCY, dependency->name.GetString(),
                               dependency->version.GetString(), header.GetName(), description,
                               size));
        result = KIV_ERR_DEPENDENCY;
    }
    return result;
}

// Whether record is a language pack for langtag of the base package in a
// version that its entry accepts (names and langtag compared exactly).
// False with *code set when the record's languages cannot be read.
bool IsLanguagePackFor(KIVHeader& record, const char* baseName, const char* baseVersion,
                       const char* langtag, int* code);

}  // namespace kivdeps
