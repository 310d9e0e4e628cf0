// The package files of one transaction, each read once: the header is
// parsed when the file is first asked for, and selection, the database of
// available packages and the installer all take it from here instead of
// reading the file again. The installer takes the package over (its tree,
// path, payload offset and the descriptor the header was read from) once
// it is the one to write it, and continues on that descriptor into the
// payload.
//
// Descriptors: only the first kHeldFiles packages read keep theirs; the
// others close it after the header and open the file once more for the
// payload, so that a transaction of thousands of packages never holds
// thousands of open files.
//
// Paths are compared exactly, as the transaction hands them on. One thread.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

class KIVPackageFile;

class KIVLoadedPackages {
public:
    static constexpr int kHeldFiles = 32;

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
    // Drops every package not taken (its tree and its descriptor): those
    // whose payload the transaction does not need.
    void Clear();

private:
    std::unordered_map<std::string, std::unique_ptr<KIVPackageFile>> files_;
    // Packages that were let keep their descriptor (taken ones included).
    int held_ = 0;
};
