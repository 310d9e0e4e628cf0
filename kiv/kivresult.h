// The package manager's result codes, the result record and the list of
// records that every operation appends its details to.
//
// An operation returns one code of KIVResultCode and appends KIVResult
// records (which package, which file, which problem) to a KIVResultList its
// caller owns. The same code space names the actions of an install
// selection (new, upgrade, patch, reinstall, obsolete, bundle, .NET missing)
// and the code of each record.
//
// Nothing here locks: a list and its records are used on one thread at a
// time.
#pragma once

#include <cstdio>

#include "foundation/ccobject.h"
#include "foundation/ccptrlist.h"
#include "foundation/ccstring.h"

// The codes of every package-manager operation and record. Stored logs and
// the front-ends' message keys ("SID_" and the name, for 0 to 34) rely on
// the values and names.
enum KIVResultCode : int {
    KIV_ERR_OK = 0,                 // success; as an action: a new installation
    KIV_ERR_MEMORY = 1,             // out of memory
    KIV_ERR_ARGUMENT = 2,           // missing or invalid argument
    KIV_ERR_EOF = 3,                // data ended early
    KIV_ERR_IO = 4,                 // a file cannot be opened, read, written or moved
    KIV_ERR_CORRUPT = 5,            // malformed header, database or payload; SHA-1 differs
    KIV_ERR_UNSUPPORTED = 6,        // unsupported operating system or payload entry type
    KIV_ERR_NOTFOUND = 7,           // package, file, value or bundle tag not found
    KIV_ERR_FILECOLLISION = 8,      // a file to install belongs to another package
    KIV_ERR_PERMISSIONS = 9,        // access denied, or a directory that is not one
    KIV_ERR_NOUSER = 10,            // defined; no operation returns it
    KIV_ERR_NOGROUP = 11,           // defined; no operation returns it
    KIV_ERR_DEPENDENCY = 12,        // a dependency is missing or would be broken
    KIV_ERR_ALREADYINSTALLED = 13,  // same version installed; registry value in use
    KIV_ERR_UPGRADE = 14,           // action: replaces an installed version
    KIV_ERR_DOWNGRADE = 15,         // the installed version is newer
    KIV_ERR_BUSY = 16,              // the lock file was not obtained in time
    KIV_ERR_SCRIPTFAILED = 17,      // a package script failed to start or exited non-zero
    KIV_ERR_NODEVICE = 18,          // no package supports a requested device
    KIV_ERR_NOLANGUAGE = 19,        // not localizable, or no language pack fits
    KIV_ERR_NOSPACE = 20,           // the disk is full
    KIV_ERR_COMMITFAIL = 21,        // files or database cannot be committed
    KIV_ERR_ROLLBACKFAIL = 22,      // files or database cannot be rolled back
    KIV_ERR_EXISTS = 23,            // an entry of that name exists already
    KIV_ERR_PLATFORM = 24,          // the package does not fit this platform
    KIV_ERR_ABORTED = 25,           // cancelled through the progress sink
    KIV_ERR_BADSIG = 26,            // a signature is not valid
    KIV_ERR_WRONGTYPE = 27,         // a file's type differs from the record; not patched
    KIV_ERR_WRONGATTRIBUTES = 28,   // a file's mode differs from the record
    KIV_ERR_WRONGLINK = 29,         // defined; no operation returns it
    KIV_ERR_DOWNLOAD = 30,          // a download failed (the update driver's)
    KIV_ERR_INTERNAL = 31,          // internal error, also: no Windows directory path
    KIV_ERR_OBSOLETE = 32,          // action: an installed package made obsolete is removed
    KIV_ERR_CONFLICT = 33,          // made obsolete by another selected or installed one
    KIV_ERR_REINSTALL = 34,         // reinstallation asked for an installed package (see callers)
    KIV_ERR_PATCH = 35,             // action: a patch onto an installed package
    KIV_ERR_BUNDLE = 36,            // action: a bundle whose file is not yet at hand
    KIV_DOT_NET_FRAMEWORK = 37,     // action: a needed .NET Framework is not installed
};

// The code's name as spelt above ("KIV_ERR_OK" ... "KIV_DOT_NET_FRAMEWORK");
// null for a code outside the table.
const char* KIVResultName(int code);

// A write the disk refused, as the package manager's code: KIV_ERR_NOSPACE
// for a full disk (ENOSPC, EDQUOT, EFBIG), KIV_ERR_PERMISSIONS for a refused
// write (EACCES, EPERM, EROFS), else KIV_ERR_IO.
int KIVWriteFailureCode(int error);

// One detail of an operation. Texts given as null are stored empty. A
// record cannot fail, so it carries no last-error slot.
class KIVResult : public virtual CCObject {
public:
    // Empty texts, code and size 0; serves as the target of a copy.
    KIVResult();
    // Writes the trace line "KIVResult: code,name,version,file,description,
    // size" under sourceFile and line, so every failure and action leaves a
    // line at the place that reported it. KIV_RESULT supplies the two.
    KIVResult(int code, const char* name, const char* version, const char* file,
              const char* description, int size, const char* sourceFile, int line);
    // Copies write no trace line.
    KIVResult(const KIVResult& other);
    KIVResult& operator=(const KIVResult& other);
    ~KIVResult() override;

    // True for the actions that let a package be fetched and installed:
    // KIV_ERR_OK, KIV_ERR_UPGRADE, KIV_ERR_REINSTALL and KIV_ERR_PATCH.
    bool CanUpdate() const;
    // Same code and size, the four texts equal ignoring ASCII case.
    bool Equals(const KIVResult& other) const;

    int code = KIV_ERR_OK;
    CCString name;         // package name; empty when no package is concerned
    CCString version;      // package version text
    CCString file;         // package file, installed file or asked path (see the operation)
    CCString description;  // package description in the chosen language
    int size = 0;          // package file size from its header; 0 when absent
};

// A record made here, traced under this file and line.
#define KIV_RESULT(code, name, version, file, description, size) \
    KIVResult((code), (name), (version), (file), (description), (size), __FILE__, __LINE__)

// The records of one operation, owned by its caller. Adding stores a copy
// (the caller's record stays the caller's); removing destroys the stored
// copy. Room for one iterator at a time.
class KIVResultList : public CCTypedList<KIVResult> {
public:
    KIVResultList();
    ~KIVResultList() override;
    KIVResultList(const KIVResultList&) = delete;
    // Empties the list and copies every record of the other; a source whose
    // last error is set passes its code instead (CCPtrList's assignment). No
    // iterator may be attached to this list.
    KIVResultList& operator=(const KIVResultList& other);

    using CCTypedList<KIVResult>::Add;
    // Stores a copy of the record: 0, or a CBaseResult code.
    int Add(const KIVResult& result) { return Add(const_cast<KIVResult*>(&result)); }

    // A new record copied from item (a KIVResult); null without memory.
    void* CreateItem(void* item) override;
    void DestroyItem(void* item) override;
};

// Walks a list from its first record. The list must outlive the iterator,
// and only one iterator may be attached at a time (a second one gets
// CBR_NO_ITERATOR_SLOT in its last error and gives no records).
class KIVResultIterator : public CCListIterator {
public:
    explicit KIVResultIterator(KIVResultList* list) : CCListIterator(list) {}
    ~KIVResultIterator() override = default;
    // The next record as the iterator's own copy, valid until the next call
    // or the iterator's end; null at the end.
    KIVResult* Next() { return static_cast<KIVResult*>(CCListIterator::Next()); }
};

// Appends to target a copy of each record of source, in order, that target
// does not already hold (KIVResult::Equals); records appended earlier in
// the same call count, so duplicates within source are dropped too. Merging
// a list into itself adds nothing. 0.
int MergeResults(const KIVResultList& source, KIVResultList& target);

// 0 and 1 pass through; any other value writes "KIV_ERR_INTERNAL" to the
// trace and gives KIV_ERR_INTERNAL.
int KIVResultFromBool(int value);

namespace KIV {
// For each record: the label of its code (nothing for a code outside the
// table), then "name version, file, description, size" and a line break.
// Nothing for a null stream or list.
void PrintResults(FILE* stream, const KIVResultList* list);
}  // namespace KIV
