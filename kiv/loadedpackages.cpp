/*
 * Keeps one package object per path, read by the first Get and handed out again until Take or
 * Clear removes it.
 */
#include "kiv/loadedpackages.h"

#include <new>

#include "kiv/packagefile.h"

KIVLoadedPackages::KIVLoadedPackages() = default;

// Deleting the map's packages needs KIVPackageFile complete, as it is here.
KIVLoadedPackages::~KIVLoadedPackages() = default;

KIVPackageFile* KIVLoadedPackages::Get(const char* path) {
    if (path == nullptr) return nullptr;
    try {
        // If an allocation below fails, the empty slot stays and the next Get tries again.
        auto& file = files_[path];
        if (!file) {
            file.reset(new KIVPackageFile(
                path, held_ < kHeldFiles ? KIVPackageFile::Hold::Keep : KIVPackageFile::Hold::Close));
            if (file->HoldsFile()) ++held_;
        }
        return file.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<KIVPackageFile> KIVLoadedPackages::Take(const char* path) {
    if (path == nullptr) return nullptr;
    const auto found = files_.find(path);
    if (found == files_.end()) return nullptr;
    std::unique_ptr<KIVPackageFile> file = std::move(found->second);
    // With the entry gone, a later Get reads the file anew.
    files_.erase(found);
    return file;
}

void KIVLoadedPackages::Clear() { files_.clear(); }
