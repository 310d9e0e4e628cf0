#include "kiv/installer.h"

#include "foundation/progress.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <cerrno>

#include "kiv/kivconfig.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/tarreader.h"
#include "kiv/transfs.h"
#include "platform/filesystem.h"
#include "platform/textutil.h"
#include "support/digest.h"
#include "support/xmlnode.h"

namespace {

// Large enough that copying a file costs few calls, small enough to sit in
// the cache; one per installer.
constexpr int kCopyBuffer = 256 * 1024;

using zqplat::OrEmpty;

// A file-size limit (EFBIG; SIGXFSZ is ignored) is a full disk to the
// package: no room for this file.
int WriteErrorToKIV(int error) { return error == ENOSPC || error == EFBIG ? KIV_ERR_NOSPACE : KIV_ERR_IO; }

bool IsDirectory(const char* path) {
    zqplat::FileStatus status;
    return zqplat::StatPath(path, status) == 0 && zqplat::IsDirectoryMode(status.mode);
}

}  // namespace

int SetChildText(XmlNode* element, const char* name, const char* text) {
    if (element == nullptr || name == nullptr || text == nullptr) return 2;
    return kivrecord::SetChildText(element, name, text) ? 0 : 1;
}

Installer::Installer(const char* path) : InstallMap(path) {}

Installer::Installer(const char* path, std::unique_ptr<KIVPackageFile> loaded)
    : InstallMap(path, std::move(loaded)) {}

Installer::~Installer() = default;

int Installer::InstallFiles(Transfs& transfs, KIVResultList& results) {
    const char* name = OrEmpty(GetName());
    const char* version = OrEmpty(GetVersion());
    KIV_LOG("Install files for package %s %s\n", name, version);
    const char* description = OrEmpty(GetDescription());
    const int size = GetFileSize();
    // A map that cannot be built (a File name leaving the root among the
    // reasons) is reported before anything, the root included, is made.
    Build();
    if (GetLastError() != 0) {
        results.Add(KIV_RESULT(GetLastError(), name, version, "", description, size));
        return GetLastError();
    }
    const int rootCode = CreateInstallRoot(transfs, results);
    if (rootCode != KIV_ERR_OK) {
        KIV_LOG("Can't create directory: %s\n", GetInstallRoot());
        return SetLastError(rootCode);
    }
    // Below the root every directory is made and written through as held
    // from the root down: a link put at one (to a directory outside) is
    // refused, never written through. A drive's root is taken by its path.
    const char* root = GetInstallRoot();
    if (std::strlen(root) > 3) {
        const int walked = TransfsErrorToKIV(transfs.WalkBelow(root));
        if (walked != KIV_ERR_OK) {
            results.Add(KIV_RESULT(walked, name, version, root, description, size));
            return SetLastError(walked);
        }
    }
    RewindPayload();
    ForgetWrittenFiles();
    TarEntry entry;
    for (;;) {
        const int code = NextEntry(entry);
        if (code == KIV_ERR_EOF) break;
        if (code != KIV_ERR_OK) {
            // A refused entry keeps its name: the record says which one.
            results.Add(KIV_RESULT(code, name, version, entry.GetName(), description, size));
            return code;
        }
        const int installed = InstallEntry(entry, transfs, results);
        if (installed != KIV_ERR_OK) return installed;
    }
    // A listed file the payload did not bring would be recorded as this
    // package's, and whatever stands at its path deleted with the package.
    if (const char* missing = FirstUnwrittenFile()) {
        results.Add(KIV_RESULT(KIV_ERR_CORRUPT, name, version, missing, description, size));
        return SetLastError(KIV_ERR_CORRUPT);
    }
    return RecordFileModes(results);
}

int Installer::CreateInstallRoot(Transfs& transfs, KIVResultList& results) {
    const char* root = GetInstallRoot();
    if (root[0] != '\0' && root[1] == ':' && root[2] == '\0') return KIV_ERR_OK;
    if (IsDirectory(root)) return KIV_ERR_OK;
    const int code = MakeDirectory(root, transfs);
    if (code != KIV_ERR_OK) {
        results.Add(KIV_RESULT(code, "", "", root, "", 0));
        return code;
    }
    if (!IsDirectory(root)) {
        results.Add(KIV_RESULT(KIV_ERR_IO, "", "", root, "", 0));
        return KIV_ERR_IO;
    }
    return KIV_ERR_OK;
}

int Installer::MakeDirectory(const char* path, Transfs& transfs) {
    return TransfsErrorToKIV(transfs.MakeDirectory(path, 0755));
}

int Installer::InstallEntry(TarEntry& entry, Transfs& transfs, KIVResultList& results) {
    const char* path = entry.GetName();
    // A link or a file where the package needs a directory is named
    // itself: it is no other package's file, and the path below it was
    // never written.
    auto record = [&](int code, const char* where = nullptr) {
        if (where == nullptr) where = transfs.GetLastError() == TFS_NOTDIRECTORY && !transfs.NotDirectory().empty()
                                          ? transfs.NotDirectory().c_str()
                                          : path;
        results.Add(KIV_RESULT(code, OrEmpty(GetName()), OrEmpty(GetVersion()), where, OrEmpty(GetDescription()),
                               GetFileSize()));
        return code;
    };
    if (entry.IsDirectory()) {
        const int code = transfs.MakeDirectory(path, entry.GetMode());
        if (code == TFS_OK) return KIV_ERR_OK;
        // Only a directory can be shared, and only the directory itself: a
        // link to one is not the package's to write through (the install
        // root alone may lie behind a link), and a file of that name must
        // not become the package's.
        if (code == TFS_EXISTS) {
            zqplat::FileStatus status;
            const bool root = std::strcmp(path, GetInstallRoot()) == 0;
            const bool directory = zqplat::StatPath(path, status, root) == 0 && zqplat::IsDirectoryMode(status.mode);
            if (directory) return KIV_ERR_OK;
            KIV_LOG("Installer: %s is a link or no directory; nothing is written through it\n", path);
            return record(KIV_ERR_PERMISSIONS, path);
        }
        return record(TransfsErrorToKIV(code));
    }
    if (entry.IsSymlink()) return KIV_ERR_UNSUPPORTED;
    if (!entry.IsFile()) return record(KIV_ERR_UNSUPPORTED);

    const int fd = transfs.CreateFile(path, entry.GetMode());
    if (fd < 0) return record(TransfsErrorToKIV(transfs.GetLastError()));
    // The mode as the journal set it, so that recording the modes need not
    // ask the file system again for every file; unknown, its status is
    // taken then.
    SetCurrentMode(transfs.GetLastError() == TFS_OK ? Transfs::CreatedFileMode(entry.GetMode()) : 0);
    const char* expected = kivrecord::ChildText(CurrentFile(), "SHASum");
    bool sumMatches = true;
    int code = CopyData(entry, fd, expected, &sumMatches);
    const int closed = zqplat::CloseDescriptor(fd);
    if (code == KIV_ERR_OK && closed != 0) code = WriteErrorToKIV(closed);
    if (code != KIV_ERR_OK) return record(code);
    // A file whose bytes are not the ones the header vouches for must not
    // be reported as installed.
    if (!sumMatches) return record(KIV_ERR_CORRUPT);
    return KIV_ERR_OK;
}

int Installer::CopyData(TarEntry& entry, int fd, const char* expectedSum, bool* sumMatches) {
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) char[kCopyBuffer]);
        if (!buffer_) return KIV_ERR_MEMORY;
    }
    const bool check = expectedSum != nullptr && expectedSum[0] != '\0';
    SHA1Digest digest;
    for (;;) {
        if (cancel_ != nullptr && cancel_->IsCancelled()) return KIV_ERR_ABORTED;
        const int got = entry.Read(buffer_.get(), kCopyBuffer);
        // A payload damaged or cut short inside this file: the file is not
        // the package's, and the record names it.
        if (got < 0) return KIV_ERR_CORRUPT;
        if (got == 0) break;
        if (check) digest.Update(buffer_.get(), got);
        const int written = zqplat::WriteAll(fd, buffer_.get(), static_cast<size_t>(got));
        if (written != 0) return WriteErrorToKIV(written);
    }
    if (check) *sumMatches = kivrecord::SameSHA1(digest.HexDigest().GetString(), expectedSum);
    return KIV_ERR_OK;
}

int Installer::RecordFileModes(KIVResultList& results) {
    XmlNode* files = kivrecord::ChildElement(GetRoot(), "Files");
    if (files == nullptr) return KIV_ERR_CORRUPT;
    for (XmlNode* file = XmlNode::FirstChild(files); file != nullptr; file = XmlNode::NextSibling(file)) {
        if (!XmlNode::IsElement(file)) continue;
        const char* path = kivrecord::ChildText(file, "Name");
        if (path == nullptr) return KIV_ERR_CORRUPT;
        zqplat::FileStatus status;
        status.mode = WrittenMode(file);
        if (status.mode == 0 && zqplat::StatPath(path, status, false) != 0) {
            results.Add(KIV_RESULT(KIV_ERR_IO, OrEmpty(GetName()), OrEmpty(GetVersion()), path,
                                   OrEmpty(GetDescription()), GetFileSize()));
            return KIV_ERR_IO;
        }
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.mode));
        const int code = SetChildText(file, "Mode", mode);
        if (code != 0) return code;  // 1 and 2 are KIV_ERR_MEMORY and KIV_ERR_ARGUMENT
    }
    return KIV_ERR_OK;
}
