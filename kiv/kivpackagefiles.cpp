// Reading package and bundle files into a database: the available packages
// of a selection come in this way.
#include <cstring>
#include <new>

#include "foundation/ccstringlist.h"
#include "kiv/bundles.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivheader.h"
#include "kiv/kivresult.h"
#include "kiv/loadedpackages.h"
#include "kiv/packagefile.h"
#include "platform/filesystem.h"
#include "support/xmlnode.h"

namespace {

// The size of the file a path names, 0 when it cannot be read. FileSize is
// written with "%d", so a size past its range is kept at the largest.
int32_t FileSizeOf(const char* path) {
    zqplat::FileStatus status;
    if (zqplat::StatPath(path, status) != 0 || status.size < 0) return 0;
    return status.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(status.size);
}

// The texts of a bundle that its members carry into their records.
struct BundleTexts {
    CCString name;
    CCString version;
    CCString description;
};

// Marks a header read from file as coming from path (and from the bundle,
// when given). 0 or the first setter's code.
int MarkOrigin(KIVHeader& header, const char* path, const BundleTexts* bundle) {
    if (int rc = header.SetFilename(path)) return rc;
    if (int rc = header.SetFileSize(FileSizeOf(path))) return rc;
    if (bundle == nullptr) return 0;
    if (int rc = header.SetBundleName(bundle->name.GetString())) return rc;
    if (int rc = header.SetBundleVersion(bundle->version.GetString())) return rc;
    return header.SetBundleDescription(bundle->description.GetString());
}

// A copy of a package header for the records of a selection, whose file
// list is left empty: the selection reads names, versions, platforms and
// dependencies, never the files, and the package it was read from keeps
// the one full tree, which the installer writes from. A package of a
// hundred thousand files would otherwise hold its list twice for the whole
// install. Null when a node cannot be made.
XmlNode* CopyWithoutFiles(const XmlNode* root) {
    XmlNode* copy = new (std::nothrow) XmlNode(XmlNode::Type(root), XmlNode::Text(root));
    if (copy == nullptr) return nullptr;
    for (const XmlNode* child = XmlNode::FirstChild(root); child != nullptr; child = XmlNode::NextSibling(child)) {
        const bool files = XmlNode::IsElement(child) && std::strcmp(XmlNode::Text(child), "Files") == 0;
        XmlNode* part = files ? new (std::nothrow) XmlNode(XmlNode::Type(child), XmlNode::Text(child))
                              : XmlNode::DeepCopy(child);
        if (part == nullptr) {
            delete copy;
            return nullptr;
        }
        XmlNode::AppendChild(copy, part);
    }
    return copy;
}

}  // namespace

int KIVDatabase::AddPackageFiles(const char* path, KIVLoadedPackages* loaded) {
    if (path == nullptr) return KIV_ERR_ARGUMENT;
    // A header read from a package file becomes a record as it is.
    const auto addRead = [&](KIVHeader& header, const BundleTexts* bundle) {
        if (!header.IsOk()) return header.Get();
        if (int rc = MarkOrigin(header, path, bundle)) return rc;
        return AdoptPackage(header);
    };
    // A package read for the transaction already shows whether it is a
    // bundle (the expander decides on the same header); only a bundle needs
    // an expander of this call's own, and looking again would open every
    // package file once more.
    if (const KIVPackageFile* known = loaded != nullptr ? loaded->Get(path) : nullptr;
        known != nullptr && !BundleExpander::IsBundle(*known)) {
        // The record is this call's own copy: the origin marks below are
        // this database's, not the package's.
        KIVHeader header;
        if (known->GetRoot() != nullptr) {
            XmlNode* copy = CopyWithoutFiles(known->GetRoot());
            if (copy == nullptr) return KIV_ERR_MEMORY;
            header.Adopt(copy);
        }
        if (header.IsOk() && !known->IsOk()) header.Set(known->Get());
        return addRead(header, nullptr);
    }
    // The expander owns the temporary package files of a bundle's members;
    // they go with it at the end of this call, after the records have been
    // copied into the database.
    BundleExpander expander;
    CCStringList files;
    if (files.Add(path) != 0) return KIV_ERR_MEMORY;
    if (int rc = expander.ExpandAll(files)) return rc;

    int result = 0;
    BundleTexts bundle;
    const char* first = files.GetAt(0);
    const bool isBundle = first == nullptr || std::strcmp(first, path) != 0;
    if (isBundle) {
        KIVHeader bundleHeader(path);
        if (!bundleHeader.IsOk()) {
            result = bundleHeader.Get();
        } else {
            bundle.name = bundleHeader.GetName();
            bundle.version = bundleHeader.GetVersion();
            bundle.description = bundleHeader.GetDescription(nullptr);
        }
    }
    for (int i = 0; i < files.Length(); ++i) {
        KIVHeader header;
        header.ReadFile(files.GetAt(i));
        if (int rc = addRead(header, isBundle ? &bundle : nullptr)) result = rc;
    }
    return result;
}

int KIVDatabase::AdoptPackage(KIVHeader& header) {
    if (checkPlatform_ && !header.MatchesPlatform()) return KIV_ERR_PLATFORM;
    XmlNode* tree = header.GetRoot();
    if (tree == nullptr) return KIV_ERR_ARGUMENT;
    header.Clear();
    XmlNode::AppendChild(root_, tree);
    MarkAllStale();
    return 0;
}
