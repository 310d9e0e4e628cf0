/*
 * Turns result codes into names, log labels and errno mappings, and stores, compares, merges and
 * prints the records that operations report. One table indexed by code serves both the name lookup
 * and the printed labels, behind a single range check. A list holds heap copies of its records,
 * made and deleted through its item hooks, so a caller's record and the stored one have separate
 * lifetimes. Merging hashes records in the same folded form that equality compares, which finds
 * duplicates without comparing each pair.
 */
#include "kiv/kivresult.h"

#include <cerrno>
#include <new>
#include <unordered_map>

#include "kiv/kivconfig.h"
#include "platform/textutil.h"

namespace {

struct CodeRow {
    const char* name;
    // The label KIV::PrintResults writes before a record. Stored logs and
    // their readers expect these exactly, odd spellings included.
    const char* label;
};

// Indexed by code.
constexpr CodeRow kCodes[] = {
    {"KIV_ERR_OK", "KIV_ERR_OK: "},
    {"KIV_ERR_MEMORY", "KIV_ERR_MEMORY: "},
    {"KIV_ERR_ARGUMENT", "KIV_ERR_ARGUMENT: "},
    {"KIV_ERR_EOF", "KIV_ERR_EOF: "},
    {"KIV_ERR_IO", "KIV_ERR_IO: "},
    {"KIV_ERR_CORRUPT", "KIV_ERR_CORRUPT: "},
    {"KIV_ERR_UNSUPPORTED", "KIV_ERR_UNSUPPORTED :"},
    {"KIV_ERR_NOTFOUND", "KIV_ERR_NOTFOUND :"},
    {"KIV_ERR_FILECOLLISION", "KIV_ERR_FILECOLLISION: "},
    {"KIV_ERR_PERMISSIONS", "KIV_ERR_PERMISSIONS: "},
    {"KIV_ERR_NOUSER", "KIV_ERR_NOUSER: "},
    {"KIV_ERR_NOGROUP", "KIV_ERR_NOGROUP: "},
    {"KIV_ERR_DEPENDENCY", "KIV_ERR_DEPENDENCY: "},
    {"KIV_ERR_ALREADYINSTALLED", "KIV_ERR_ALREADYINSTALLED: "},
    {"KIV_ERR_UPGRADE", "KIV_ERR_UPGRADE: "},
    {"KIV_ERR_DOWNGRADE", "KIV_ERR_DOWNGRADE: "},
    {"KIV_ERR_BUSY", "KIV_ERR_BUSY: "},
    {"KIV_ERR_SCRIPTFAILED", "KIV_ERR_SCRIPTFAILED: "},
    {"KIV_ERR_NODEVICE", "KIV_ERR_NODEVICEL :"},
    {"KIV_ERR_NOLANGUAGE", "KIV_ERR_NOLANGUAGE :"},
    {"KIV_ERR_NOSPACE", "KIV_ERR_NOSPACE :"},
    {"KIV_ERR_COMMITFAIL", "KIV_ERR_COMMITFAIL: "},
    {"KIV_ERR_ROLLBACKFAIL", "KIV_ERR_ROLLBACKFAIL: "},
    {"KIV_ERR_EXISTS", "KIV_ERR_EXISTSL "},
    {"KIV_ERR_PLATFORM", "KIV_ERR_PLATFORM: "},
    {"KIV_ERR_ABORTED", "KIV_ERR_ABORTED: "},
    {"KIV_ERR_BADSIG", "KIV_ERR_BADSIG: "},
    {"KIV_ERR_WRONGTYPE", "KIV_ERR_WRONGTYPE: "},
    {"KIV_ERR_WRONGATTRIBUTES", "KIV_ERR_WRONGATTRIBUTES: "},
    {"KIV_ERR_WRONGLINK", "KIV_ERR_WRONGLINK: "},
    {"KIV_ERR_DOWNLOAD", "KIV_ERR_DOWNLOAD: "},
    {"KIV_ERR_INTERNAL", "KIV_ERR_INTERNAL: "},
    {"KIV_ERR_OBSOLETE", "KIV_ERR_OBSOLETE: "},
    {"KIV_ERR_CONFLICT", "KIV_ERR_CONFLICT: "},
    {"KIV_ERR_REINSTALL", "KIV_ERR_REINSTALL: "},
    {"KIV_ERR_PATCH", "KIV_ERR_PATCH: "},
    {"KIV_ERR_BUNDLE", "KIV_ERR_BUNDLE: "},
    {"KIV_DOT_NET_FRAMEWORK", "KIV_DOT_NET_FRAMEWORK: "},
};
// The last code is 37, so the table needs 38 rows. Only the count is checked: a row in the wrong
// place still compiles and gives wrong names and labels, so the rows must stay in enum order.
static_assert(sizeof kCodes / sizeof kCodes[0] == KIV_DOT_NET_FRAMEWORK + 1, "one row per code");

// Codes arrive as plain ints, so the range is tested before indexing: -1 and 38 give null, 37
// gives the last row.
const CodeRow* FindCode(int code) {
    if (code < 0 || code > KIV_DOT_NET_FRAMEWORK) return nullptr;
    return &kCodes[code];
}

}  // namespace

int KIVWriteFailureCode(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return KIV_ERR_NOSPACE;
        case EACCES:
        case EPERM:
        case EROFS: return KIV_ERR_PERMISSIONS;
        default: return KIV_ERR_IO;
    }
}

const char* KIVResultName(int code) {
    const CodeRow* row = FindCode(code);
    return row != nullptr ? row->name : nullptr;
}

// ----------------------------------------------------------------- KIVResult

KIVResult::KIVResult() = default;

KIVResult::KIVResult(int code_, const char* name_, const char* version_, const char* file_,
                     const char* description_, int size_, const char* sourceFile, int line)
    : code(code_), name(name_), version(version_), file(file_), description(description_), size(size_) {
    // Printed from the stored members, not the arguments, because an argument may be null and must
    // not reach a %s.
    KIVLog(sourceFile, line, "KIVResult: %d,%s,%s,%s,%s,%d\n", code, name.GetString(),
           version.GetString(), file.GetString(), description.GetString(), size);
}

// The CCObject base starts fresh instead of being copied, and operator= leaves it alone too. A new
// field has to be added to both, and to Equals and EqualsHash together if it counts for equality.
KIVResult::KIVResult(const KIVResult& other)
    : CCObject(),
      code(other.code),
      name(other.name),
      version(other.version),
      file(other.file),
      description(other.description),
      size(other.size) {}

KIVResult& KIVResult::operator=(const KIVResult& other) {
    if (&other == this) return *this;
    code = other.code;
    name = other.name;
    version = other.version;
    file = other.file;
    description = other.description;
    size = other.size;
    return *this;
}

KIVResult::~KIVResult() = default;

bool KIVResult::CanUpdate() const {
    return code == KIV_ERR_OK || code == KIV_ERR_UPGRADE || code == KIV_ERR_REINSTALL ||
           code == KIV_ERR_PATCH;
}

bool KIVResult::Equals(const KIVResult& other) const {
    return code == other.code && size == other.size && name.CompareNoCase(other.name) == 0 &&
           version.CompareNoCase(other.version) == 0 && file.CompareNoCase(other.file) == 0 &&
           description.CompareNoCase(other.description) == 0;
}

// ------------------------------------------------------------- KIVResultList

KIVResultList::KIVResultList() : CCTypedList<KIVResult>(1) {}

// Emptied here because a virtual call made from the base destructor no longer reaches this class's
// DestroyItem; the stored copies have to go while this part of the object still exists.
KIVResultList::~KIVResultList() { RemoveAll(); }

KIVResultList& KIVResultList::operator=(const KIVResultList& other) {
    CCPtrList::operator=(other);
    return *this;
}

void* KIVResultList::CreateItem(void* item) {
    if (item == nullptr) return nullptr;
    // An item travels as void*, so it must have been converted from a KIVResult pointer exactly; a
    // pointer to the virtual base may hold another address.
    return new (std::nothrow) KIVResult(*static_cast<const KIVResult*>(item));
}

void KIVResultList::DestroyItem(void* item) { delete static_cast<KIVResult*>(item); }

// ------------------------------------------------------------------ helpers

namespace {

// A hash that agrees with KIVResult::Equals: records it calls equal hash
// alike, since the texts are folded as it folds them (ASCII only).
size_t EqualsHash(const KIVResult& record) {
    size_t hash = 14695981039346656037ull;
    auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ull; };
    for (const CCString* text : {&record.name, &record.version, &record.file, &record.description}) {
        for (const char* p = text->GetString(); *p != '\0'; ++p) {
            mix(static_cast<unsigned char>(zqplat::AsciiLower(*p)));
        }
        // The zero byte marks where a text ends, so "ab" followed by "c" feeds different bytes
        // than "a" followed by "bc".
        mix(0);
    }
    // The code goes into the upper half and the size into the lower. The casts to unsigned stop a
    // negative size from spreading its sign into the upper half: -1 becomes 0xFFFFFFFF.
    return hash ^ (static_cast<size_t>(static_cast<unsigned>(record.code)) << 32) ^
           static_cast<unsigned>(record.size);
}

}  // namespace

int MergeResults(const KIVResultList& source, KIVResultList& target) {
    // The selection merges the records of every package into one list: an
    // index of the target keeps that linear, and Equals stays the judge.
    std::unordered_multimap<size_t, const KIVResult*> held;
    held.reserve(static_cast<size_t>(target.Length() + source.Length()));
    for (int j = 0; j < target.Length(); ++j) {
        if (const KIVResult* present = target.GetAt(j)) held.emplace(EqualsHash(*present), present);
    }
    // Fixed before the loop: merging a list into itself must not walk the
    // records it appends (it appends none, every record equalling itself).
    const int count = source.Length();
    for (int i = 0; i < count; ++i) {
        const KIVResult* record = source.GetAt(i);
        if (record == nullptr) continue;
        const size_t hash = EqualsHash(*record);
        auto [first, last] = held.equal_range(hash);
        bool found = false;
        // A shared hash only makes a record a candidate. Equals decides, so two different records
        // that collide are both kept.
        for (auto it = first; it != last && !found; ++it) found = it->second->Equals(*record);
        if (found || target.Add(*record) != CBR_OK) continue;
        // Add puts the copy at the end. That copy is indexed, not the source's record, so a later
        // duplicate within source finds it; it is an allocation of its own, so growth of the list
        // does not move it.
        held.emplace(hash, target.GetAt(target.Length() - 1));
    }
    return 0;
}

int KIVResultFromBool(int value) {
    if (value == 0 || value == 1) return value;
    KIV_LOG("KIV_ERR_INTERNAL\n");
    return KIV_ERR_INTERNAL;
}

void KIV::PrintResults(FILE* stream, const KIVResultList* list) {
    if (stream == nullptr || list == nullptr) return;
    for (int i = 0; i < list->Length(); ++i) {
        const KIVResult* record = list->GetAt(i);
        if (record == nullptr) continue;
        if (const CodeRow* row = FindCode(record->code)) std::fputs(row->label, stream);
        // A record with code 0, name "a", version "1.0", file "a.kiv", no description and size 12
        // prints as "KIV_ERR_OK: a 1.0, a.kiv, , 12".
        std::fprintf(stream, "%s %s, %s, %s, %d\n", record->name.GetString(), record->version.GetString(),
                     record->file.GetString(), record->description.GetString(), record->size);
    }
}
