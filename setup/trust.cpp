/*
 * Decides by signature whether a file may be installed, and installs an uploaded package that
 * passes. The check first looks for a signed waiver file listing a local network; the file's own
 * signature is verified only when no waiver holds. An install goes through path form, signature,
 * change point and installation in that order, and each step that fails ends it with its own code.
 */
#include "setup/trust.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/ccevent.h"
#include "foundation/ccfile.h"
#include "foundation/ccinifile.h"
#include "foundation/ccnet.h"
#include "foundation/ccnetaddr.h"
#include "foundation/ccpath.h"
#include "foundation/ccprofile.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "setup/changepoint.h"
#include "setup/treewalk.h"
#include "setup/trustkeys.h"
#include "setup/updatecheck.h"

namespace {

std::string Trimmed(const char* text) {
    std::string value = text != nullptr ? text : "";
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = value.find_last_not_of(" \t");
    return value.substr(first, last - first + 1);
}

// Whether one "networks" value names an address of this machine's networks.
bool IsLocalNetworkValue(const char* text) {
    const std::string value = Trimmed(text);
    if (value.empty()) return false;
    const uint32_t address = CCNtohl(CCInetAddr(value.c_str()));
    if (address == 0) return false;
    return !CCIsOutsideLocalNetworks(address);
}

}  // namespace

// Emptied here because a virtual call made from a base destructor would no longer reach this
// class's DestroyItem.
DSAKeyList::~DSAKeyList() { RemoveAll(); }

// The copy is allocated with new as a DSAPublic, which DestroyItem relies on when it deletes
// through the same type.
void* DSAKeyList::CreateItem(void* item) {
    if (item == nullptr) return nullptr;
    auto* copy = new DSAPublic();
    copy->Assign(*static_cast<const DSAPublic*>(item));
    return copy;
}

void DSAKeyList::DestroyItem(void* item) { delete static_cast<DSAPublic*>(item); }

int IsTrustedFile(const char* path) {
    DSAKeyList keys;
    keys.Add(const_cast<DSAPublic*>(&dsaPublicKeyKIVA));
    keys.Add(const_cast<DSAPublic*>(&dsaPublicKeyKIVB));
    return IsTrustedFileWithKeys(path, keys);
}

int IsTrustedFileWithKeys(const char* path, const DSAKeyList& keys) {
    // With a waiver in force the answer is 1 without path being opened.
    if (SignatureCheckWaived(keys) == 1) return 1;
    return VerifyFileSignature(path, keys) == 0 ? 1 : 0;
}

int SignatureCheckWaived(const DSAKeyList& keys) {
    std::string bytes;
    if (!ReadWholeFile(kSignatureWaiverFile, bytes)) return 0;
    size_t content = 0;
    if (VerifySignedBytes(bytes.data(), bytes.size(), keys, &content) != 0) return 0;

    // The networks are read from the very bytes just verified: reading the
    // file again (through the profile cache) could see another text.
    CCIniFile ini;
    // content is the offset where the text to parse begins: of 300 bytes with content 80, the last
    // 220 are parsed.
    if (ini.LoadFromBytes(bytes.data() + content, bytes.size() - content) != 0) return 0;
    CCDelimitedStringList names;
    ini.GetList("networks", nullptr, "", names);
    for (int i = 0; i < names.Length(); ++i) {
        const char* name = names.GetAt(i);
        if (name == nullptr || *name == '\0') continue;
        if (IsLocalNetworkValue(ini.GetValue("networks", name))) return 1;
    }
    return 0;
}

bool IsAbsolutePathText(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    // Reading path[1] stays in bounds: the text is not empty here, so a one-character path yields
    // its terminator.
    return path[0] == '/' || path[0] == '\\' || path[1] == ':';
}

int InstallUploadedPackage(const char* path, KIVResultList& results) {
    if (!IsAbsolutePathText(path)) return KIV_ERR_ABORTED;
    if (IsTrustedFile(path) == 0) return KIV_ERR_BADSIG;
    CCStringList reinstall;
    GetFrameworkPackageNames(&reinstall);
    if (zqsetup::ChangePoint("kiv-install", path) != 0) return KIV_ERR_IO;
    const int code = KIV::Install(path, &reinstall, results);
    // A failed install returns before the cleanup, so the package stays on disk and no reload
    // event is fired.
    if (code != KIV_ERR_OK) return code;

    const CCPath file(path);
    // 12 is the length of "uploadedfile", so this is a prefix match; packages with other names are
    // kept. A refused delete does not change the result.
    if (std::strncmp(file.GetName(), "uploadedfile", 12) == 0 && zqsetup::ChangePoint("delete", path) == 0) {
        file.Remove();
    }
    CCTaggedValue payload(0, "reload trees");
    CCEventFire(CCString("ReloadDAODeviceTreesTunnel"), &payload);
    return 0;
}
