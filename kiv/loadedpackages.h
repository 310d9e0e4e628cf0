// The package files of one transaction, each read once: the header is
// parsed when the file is first asked for, and selection, the database of
// available packages and the installer all take it from here instead of
// reading the file again. The installer takes the package over (its tree,
// path and payload offset) once it is the one to write it.
//
// Paths are compared exactly, as the transaction hands them on. One thread.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

class KIVPackageFile;

class KIVLoadedPackages {
public:
    KIVLoadedPackages();
    ~KIVLoadedPackages();
    KIVLoadedPackages(const KIVLoadedPackages&) = delete;
    KIVLoadedPackages& operator=(const KIVLoadedPackages&) = delete;

    // The package file at path, read on the first call (a file that cannot
    // be read carries its error, as KIVPackageFile says); null only when
    // memory fails or for a null path. Valid while this object is and the
    // package has not been taken.
    KIVPackageFile* Get(const char* path);
    // The package read for path, if any, for the caller to take over (see
    // KIVPackageFile's taking constructor); it is forgotten here.
    std::unique_ptr<KIVPackageFile> Take(const char* path);

private:
    std::unordered_map<std::string, std::unique_ptr<KIVPackageFile>> files_;
};
