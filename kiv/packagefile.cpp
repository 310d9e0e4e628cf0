#include "kiv/packagefile.h"

#include "foundation/ccstringmap.h"
#include "kiv/kivconfig.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/tarreader.h"
#include "platform/filesystem.h"
#include "support/digest.h"
#include "support/xmlnode.h"

namespace {

// Blocks in which an entry's data is hashed.
constexpr int kHashBlock = 16 * 1024;

// The header's file list as a map from Name to SHASum. Files without a name
// or a sum are left out; of repeated names the first sum counts.
int CollectFileSums(const KIVHeader& header, CCStringMap& sums) {
    KIVFileEntryList files;
    // Entries without a name are skipped by the list itself; only a lack of
    // memory matters here.
    header.KIVHeader::GetFiles(files, false);
    if (files.GetLastError() != 0) return KIV_ERR_MEMORY;
    for (int i = 0; i < files.Length(); ++i) {
        const KIVFileEntry* file = files.GetAt(i);
        if (file->sum.Length() == 0) continue;
        // Under the spelling the payload reader gives its entries.
        CCString canonical;
        if (!CanonicalEntryName(file->path.GetString(), canonical)) return KIV_ERR_CORRUPT;
        const int added = sums.Add(canonical, file->sum);
        if (added != CBR_OK && added != CBR_ALREADY_EXISTS) return KIV_ERR_MEMORY;
    }
    return KIV_ERR_OK;
}

// The SHA-1 of an entry's data as 40 lowercase hexadecimal digits.
int ComputeEntrySHA1(TarEntry& entry, CCString& hex) {
    SHA1Digest digest;
    char block[kHashBlock];
    int got;
    while ((got = entry.Read(block, sizeof block)) > 0) digest.Update(block, got);
    if (got < 0) return KIV_ERR_IO;
    hex = digest.HexDigest();
    return KIV_ERR_OK;
}

}  // namespace

KIVPackageFile::KIVPackageFile(const char* path, Hold hold) { Read(path, hold); }

KIVPackageFile::KIVPackageFile(const char* path, std::unique_ptr<KIVPackageFile> loaded) {
    if (!loaded) {
        Read(path, Hold::Keep);
        return;
    }
    XmlNode* root = loaded->GetRoot();
    const int error = loaded->Get();
    loaded->Clear();
    Adopt(root);
    if (error != KIV_ERR_OK) Set(error);
    path_ = loaded->path_;
    payloadOffset_ = loaded->payloadOffset_;
    identity_ = loaded->identity_;
    held_ = loaded->held_;
    loaded->held_ = -1;
}

void KIVPackageFile::Read(const char* path, Hold hold) {
    const int fd = zqplat::OpenDescriptor(path != nullptr ? path : "", zqplat::DescriptorOpen::ReadOnly, 0, nullptr);
    if (fd < 0) {
        Release();
        Set(KIV_ERR_IO);
        return;
    }
    // Taken before the header is read, so that a change while it is read
    // shows as well.
    if (zqplat::DescriptorIdentity(fd, identity_) != 0) {
        zqplat::CloseDescriptor(fd);
        Release();
        Set(KIV_ERR_IO);
        return;
    }
    ReadFd(fd);
    if (IsOk() && IsValid()) {
        const int64_t offset = zqplat::DescriptorPosition(fd, nullptr);
        if (offset < 0 || path_.Assign(path) != 0) {
            Set(KIV_ERR_IO);
        } else {
            payloadOffset_ = offset;
            if (hold == Hold::Keep) {
                held_ = fd;
                return;
            }
        }
    }
    zqplat::CloseDescriptor(fd);
}

KIVPackageFile::~KIVPackageFile() { ReleaseHeld(); }

void KIVPackageFile::ReleaseHeld() {
    if (held_ < 0) return;
    zqplat::CloseDescriptor(held_);
    held_ = -1;
}

void KIVPackageFile::Close() {
    ReleaseHeld();
    TarReader::Close();
}

int KIVPackageFile::OpenPayload() {
    if (!IsOk()) return Get();
    if (path_.Length() == 0) return Set(KIV_ERR_IO);
    int fd = held_;
    held_ = -1;
    if (fd < 0) fd = zqplat::OpenDescriptor(path_.GetString(), zqplat::DescriptorOpen::ReadOnly, 0, nullptr);
    if (fd < 0) return Set(KIV_ERR_IO);
    // The header, and whatever was decided from it, stands only for the
    // bytes it was read with: a payload written into the file since, or a
    // file put in its place, is not this package's.
    zqplat::FileIdentity now;
    if (zqplat::DescriptorIdentity(fd, now) != 0) {
        zqplat::CloseDescriptor(fd);
        return Set(KIV_ERR_IO);
    }
    if (!(now == identity_)) {
        zqplat::CloseDescriptor(fd);
        KIV_LOG("Package file %s changed after its header was read\n", path_.GetString());
        return Set(KIV_ERR_CORRUPT);
    }
    if (zqplat::SeekDescriptor(fd, payloadOffset_) != 0 ||
        zqplat::DescriptorPosition(fd, nullptr) != payloadOffset_) {
        zqplat::CloseDescriptor(fd);
        return Set(KIV_ERR_IO);
    }
    const int code = AttachDescriptor(fd);
    if (code != KIV_ERR_OK) return code;
    payloadOpen_ = 1;
    return KIV_ERR_OK;
}

int KIVPackageFile::RewindPayload() {
    if (!payloadOpen_) {
        const int code = OpenPayload();
        if (code != KIV_ERR_OK) return code;
    }
    return Rewind();
}

int KIVPackageFile::NextEntry(TarEntry& entry) {
    if (!payloadOpen_) {
        const int code = OpenPayload();
        if (code != KIV_ERR_OK) return code;
    }
    return TarReader::NextEntry(entry);
}

int KIVPackageFile::VerifyPayload() {
    if (!IsOk()) return Get();
    // A header without its required elements describes nothing to check
    // against; passing it would report an unchecked payload as sound.
    if (!IsValid()) return Set(KIV_ERR_CORRUPT);
    CCStringMap sums(97, 0.75f);
    int code = CollectFileSums(*this, sums);
    if (code != KIV_ERR_OK) return Set(code);
    code = RewindPayload();
    if (code != KIV_ERR_OK) return code;
    TarEntry entry;
    for (;;) {
        code = NextEntry(entry);
        if (code == KIV_ERR_EOF) break;
        if (code != KIV_ERR_OK) return code;
        if (entry.IsDirectory() || entry.IsSymlink()) continue;
        if (!entry.IsFile()) return Set(KIV_ERR_UNSUPPORTED);
        CCString canonical;
        if (!CanonicalEntryName(entry.GetName(), canonical)) return Set(KIV_ERR_CORRUPT);
        const char* listed = sums.Lookup(canonical.GetString());
        if (listed == nullptr) return Set(KIV_ERR_CORRUPT);
        CCString actual;
        code = ComputeEntrySHA1(entry, actual);
        if (code != KIV_ERR_OK) return Set(code);
        if (!kivrecord::SameSHA1(actual.GetString(), listed)) return Set(KIV_ERR_CORRUPT);
        sums.Remove(canonical.GetString());
    }
    // Listed files that the payload lacks.
    return sums.Count() != 0 ? Set(KIV_ERR_CORRUPT) : KIV_ERR_OK;
}

int BuildFilesFromArchive(KIVHeader& header, TarReader& reader) {
    if (!header.IsOk()) return header.Get();
    XmlNode* files = XmlNode::FindOrAddElement(header.GetRoot(), "Files");
    if (files == nullptr) return KIV_ERR_MEMORY;
    int code = reader.Rewind();
    if (code != KIV_ERR_OK) return header.Set(code);
    TarEntry entry;
    for (;;) {
        code = reader.NextEntry(entry);
        if (code == KIV_ERR_EOF) return KIV_ERR_OK;
        if (code != KIV_ERR_OK) return header.Set(code);
        if (!entry.IsFile() && !entry.IsDirectory() && !entry.IsSymlink()) return header.Set(KIV_ERR_UNSUPPORTED);
        XmlNode* file = XmlNode::AddChild(files, XML_ELEMENT, "File");
        XmlNode* name = XmlNode::AddChild(file, XML_ELEMENT, "Name");
        if (XmlNode::AddChild(name, XML_TEXT, entry.GetName()) == nullptr) return KIV_ERR_MEMORY;
        if (!entry.IsFile()) continue;
        CCString sum;
        code = ComputeEntrySHA1(entry, sum);
        if (code != KIV_ERR_OK) return code;
        XmlNode* element = XmlNode::AddChild(file, XML_ELEMENT, "SHASum");
        if (XmlNode::AddChild(element, XML_TEXT, sum.GetString()) == nullptr) return KIV_ERR_MEMORY;
    }
}
