// The install map: a package file whose header learns where each of its
// files goes. Building the map resolves InstallRoot (%NAME% from the
// registry values and the environment), turns every File Name of the
// header's Files from its archive name into its target path, and lets
// NextEntry hand out payload entries already renamed to their targets.
// Construction also writes the package's default registry values
// (RegistryKeys), at once and outside any journal.
//
// Errors: one last error shared with the package file (packagefile.h); once
// set, the operations do nothing and return it. Map failures:
//   KIV_ERR_CORRUPT   InstallRoot empty, missing or (expanded) not a full
//                     path; a File without Name or
//                     two with the same Name; a File Name that is absolute
//                     or climbs out of the install root ("..") -- refused
//                     before anything is written; a RegistryKeys child
//                     without Name or Value
//   KIV_ERR_NOTFOUND  no Files element; a %NAME% that is neither a
//                     registry value nor an environment variable
//   KIV_ERR_INTERNAL  a joined path longer than 259 characters; a payload
//                     entry that the header does not list (traced)
//   KIV_ERR_MEMORY    the path index cannot grow
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/ccstring.h"
#include "kiv/kivregistry.h"
#include "kiv/packagefile.h"
#include "support/xmlnodeindex.h"

class XmlNode;

class InstallMap : public KIVPackageFile {
public:
    // The package file at path, then ApplyRegistryKeys; not built yet.
    explicit InstallMap(const char* path);
    // The same over a package read before (KIVPackageFile's taking
    // constructor).
    InstallMap(const char* path, std::unique_ptr<KIVPackageFile> loaded);
    ~InstallMap() override;
    InstallMap(const InstallMap&) = delete;
    InstallMap& operator=(const InstallMap&) = delete;

    // Stores each RegistryKeys child's Value under its Name unless the
    // registry has that value already. Stops at the first failure, which
    // becomes the last error.
    int ApplyRegistryKeys();
    // ResolveInstallRoot, the path index by archive name, MapFiles; the map
    // is built once. 0 or the last error.
    int Build();
    int ResolveInstallRoot();
    int MapFiles();
    // Replaces the File's Name by its target path.
    int MapFile(XmlNode* file);
    // Appends '\' and name to path when path is not empty, collapses runs of
    // '\', turns '/' into '\' and drops one trailing '\'. 0, or
    // KIV_ERR_INTERNAL (traced; path unchanged) when the result would not
    // fit in 259 characters.
    static int JoinPath(CCString& path, const char* name);
    // Whether root is a full path: a drive path, a bare drive or a path
    // rooted with a separator. Relative roots are refused by the map.
    static bool IsFullRoot(const char* root);
    // Builds the map when needed; the install root as far as it got.
    const char* GetInstallRoot();
    // The next payload entry with its target path as name: builds the map
    // when needed; KIV_ERR_EOF after the last entry; KIV_ERR_INTERNAL for
    // an entry the header does not list.
    int NextEntry(TarEntry& entry);
    using KIVHeader::GetFiles;
    // Builds the map when needed, then the file list (target paths) without
    // backup entries.
    virtual int GetFiles(KIVFileEntryList& out);
    // The File element of the entry NextEntry handed out last; null before
    // the first. Valid while the header's tree is.
    XmlNode* CurrentFile() const { return currentFile_; }
    // Whether the header lists target (a mapped path) as a directory: its
    // archive name ends with a separator, as tar programs write directory
    // names. Meaningful once the map is built.
    bool ListsDirectory(const char* target) const;
    // The target path of the first listed File that NextEntry has not
    // handed out, or null when every one has been: a header may not vouch
    // for a file its payload does not bring.
    const char* FirstUnwrittenFile() const;
    bool IsBuilt() const { return built_ != 0; }

protected:
    // Starts a new walk of the payload for FirstUnwrittenFile.
    void ForgetWrittenFiles() { written_.clear(); }
    // Notes the status mode of the file of the entry handed out last, as
    // its writer made it; 0 when not known. 0 for a File never handed out.
    void SetCurrentMode(uint32_t mode) {
        if (currentFile_ != nullptr) {
            if (auto found = written_.find(currentFile_); found != written_.end()) found->second = mode;
        }
    }
    uint32_t WrittenMode(const XmlNode* file) const {
        const auto found = written_.find(file);
        return found != written_.end() ? found->second : 0;
    }

    KIVRegistry registry_;

private:
    // Indexes every File of Files by its archive name.
    int IndexFiles(XmlNode* files);

    CCString installRoot_;
    XmlNodeIndex pathIndex_{97, 0.75f};
    int built_ = 0;
    XmlNode* currentFile_ = nullptr;
    std::unordered_set<std::string> listedDirectories_;  // target paths
    // Files handed out, each with the mode its writer noted (0: unknown).
    std::unordered_map<const XmlNode*, uint32_t> written_;
};
