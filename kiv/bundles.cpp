#include "kiv/bundles.h"

#include <cerrno>
#include <cstring>

#include "foundation/ccfile.h"
#include "foundation/ccpathtext.h"
#include "kiv/headertext.h"
#include "kiv/kivconfig.h"
#include "kiv/kivresult.h"
#include "kiv/packagefile.h"
#include "platform/filesystem.h"
#include "support/xmlnode.h"

namespace {

constexpr int kCopyBlock = 64 * 1024;

int WriteFailure(int error) { return error == ENOSPC ? KIV_ERR_NOSPACE : KIV_ERR_IO; }

}  // namespace

BundleExpander::~BundleExpander() { transfs_.Rollback(); }

int BundleExpander::IsBundle(const KIVHeader& header) {
    if (!header.IsOk() || !header.IsValid()) return 0;
    const char* root = XmlNode::Text(header.GetRoot());
    return root != nullptr && std::strcmp(root, "KIVBundle") == 0 ? 1 : 0;
}

int BundleExpander::CreateTempFile(CCString& out) {
    char name[CC_PATH_BUFFER];
    if (CCMakeTempName(name, nullptr, nullptr, sizeof name) == nullptr) {
        KIV_LOG("KIV_ERR_INTERNAL\n");
        return KIV_ERR_INTERNAL;
    }
    // The name comes with an empty placeholder file of its own. The journal
    // must create the file itself so that the roll-back removes it; moving
    // the placeholder aside first would bring it back on roll-back instead.
    zqplat::RemoveFile(name);
    const int fd = transfs_.CreateFile(name, 0600);
    if (fd < 0) {
        const int code = transfs_.GetLastError();
        if (code == TFS_NOSPACE) return KIV_ERR_NOSPACE;
        KIV_LOG("Error creating %s: %d\n", name, code);
        KIV_LOG("KIV_ERR_INTERNAL\n");
        return KIV_ERR_INTERNAL;
    }
    zqplat::CloseDescriptor(fd);
    if (out.Assign(name) != 0) return KIV_ERR_MEMORY;
    return KIV_ERR_OK;
}

int BundleExpander::WriteEntry(TarEntry& entry, const char* path) {
    int error = 0;
    const int fd = zqplat::OpenExistingForWriting(path != nullptr ? path : "", false, &error);
    if (fd < 0) return WriteFailure(error);
    char block[kCopyBlock];
    int got;
    while ((got = entry.Read(block, sizeof block)) > 0) {
        error = zqplat::WriteAll(fd, block, static_cast<size_t>(got));
        if (error != 0) {
            zqplat::CloseDescriptor(fd);
            return WriteFailure(error);
        }
    }
    const int closed = zqplat::CloseDescriptor(fd);
    return closed == 0 ? KIV_ERR_OK : WriteFailure(closed);
}

namespace {

// True when the file's header certainly has a "KIVHeader" top element and
// so is no bundle, known from its first bytes; a whole package header is
// parsed only by whoever then reads the package. False settles nothing.
bool IsCertainlyPackage(const char* name) {
    const int fd = zqplat::OpenDescriptor(name != nullptr ? name : "", zqplat::DescriptorOpen::ReadOnly, 0, nullptr);
    if (fd < 0) return false;
    const bool package = HeaderTextOpensWith(fd, "KIVHeader");
    zqplat::CloseDescriptor(fd);
    return package;
}

}  // namespace

int BundleExpander::Expand(const char* name, CCStringList& out) {
    if (IsCertainlyPackage(name)) {
        out.Add(name);
        return KIV_ERR_OK;
    }
    KIVPackageFile file(name);
    if (!IsBundle(file)) {
        out.Add(name);
        return KIV_ERR_OK;
    }
    int result = KIV_ERR_OK;
    TarEntry entry;
    for (;;) {
        int code = file.NextEntry(entry);
        if (code == KIV_ERR_EOF) break;
        // A bundle that cannot be read to its end fails as a whole.
        if (code != KIV_ERR_OK) return code;
        CCString temp;
        code = CreateTempFile(temp);
        if (code != KIV_ERR_OK) return code;
        code = WriteEntry(entry, temp.GetString());
        if (code != KIV_ERR_OK) result = code;
        out.Add(temp.GetString());
        KIV_LOG("Bundle Expand(%p): %s -> %s\n", static_cast<void*>(this), entry.GetName(), temp.GetString());
    }
    return result;
}

int BundleExpander::ExpandAll(CCStringList& names) {
    CCStringList expanded;
    int result = KIV_ERR_OK;
    for (int i = 0; i < names.Length(); ++i) {
        const int code = Expand(names.GetAt(i), expanded);
        if (code != KIV_ERR_OK) result = code;
    }
    names = expanded;
    return result;
}
