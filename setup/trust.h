// The trust check: whether a file from outside may be used as a package.
//
// A file is trusted when it carries a valid signature (support/dsa.h) by one
// of the two built-in keys (trustkeys.h), or, without any look at the file,
// while a signature waiver is in force: the file C:\zqonosigs.ini, itself
// validly signed, whose section "networks" names an address of one of this
// machine's own networks (CCIsOutsideLocalNetworks). The waiver is read once
// per check into memory; its signature and its networks come from those
// same bytes, so no text the signature does not cover is ever believed.
//
// Every failure means "not trusted" (or "no waiver") and is reported to no
// one: the caller decides what an untrusted file costs.
//
// Threads: reentrant. The keys are read-only, and every call builds its own
// key list. The waiver needs the network layer started (main starts it):
// without its interface table every address lies outside, so no waiver is
// in force.
#pragma once

#include "foundation/ccptrlist.h"
#include "support/dsa.h"

class KIVResultList;

// The waiver file of the emulated machine.
inline constexpr const char* kSignatureWaiverFile = "C:\\zqonosigs.ini";

// A list of DSA public keys that owns copies of what is added.
class DSAKeyList : public CCTypedList<DSAPublic> {
public:
    // No iterator table.
    DSAKeyList() = default;
    ~DSAKeyList() override;
    DSAKeyList(const DSAKeyList&) = delete;
    DSAKeyList& operator=(const DSAKeyList&) = delete;

    // A new key copied from item (a DSAPublic: name, y, bits, p, q, g);
    // null for null.
    void* CreateItem(void* item) override;
    void DestroyItem(void* item) override;
};

// 1 when the file is trusted against the two built-in keys, else 0.
int IsTrustedFile(const char* path);
// 1 when the waiver is in force for these keys (the file is then not
// opened), or the file's signature verifies against them; else 0 (unsigned,
// no key of its name, bad signature, unreadable, null path).
int IsTrustedFileWithKeys(const char* path, const DSAKeyList& keys);
// 1 when C:\zqonosigs.ini verifies against the keys and one value of its
// section "networks" (key names carry no meaning; empty values and values
// that read as address 0 are passed over) lies in one of this machine's
// networks; else 0.
int SignatureCheckWaived(const DSAKeyList& keys);

// Installs a package file handed in from outside, after the trust check.
// 25 (KIV_ERR_ABORTED) for a path that is not absolute (first character '/'
// or '\', or ':' second), before any check; 26 (KIV_ERR_BADSIG) for an
// untrusted file, without calling the package manager; the package
// manager's code when KIV::Install (with "odxframework" and "odxdca" as
// reinstall names) fails. On success a file whose name part begins with
// "uploadedfile" is deleted (outcome not consulted), the event
// "ReloadDAODeviceTreesTunnel" fires with the tagged text "reload trees"
// (code 0), and the result is 0. The package manager appends to results.
int InstallUploadedPackage(const char* path, KIVResultList& results);

// Whether a path text is absolute in the sense of the update driver and
// InstallUploadedPackage: '/' or '\' first, or ':' second.
bool IsAbsolutePathText(const char* path);
