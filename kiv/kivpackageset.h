// A set of package records by name with a flag per member, and its
// iterator. The transactions collect the packages they work on in sets
// (the smart removal flags the ones it will take along); the selection
// collects its candidates.
//
// A set never owns records: it holds the record nodes of the headers added
// to it (a database's records, or the trees of headers the caller keeps)
// and must not outlive them, nor be used after such a record is removed.
// Lookups attach the member's record to a KIVHeader, borrowed.
//
// Members are handed out in the order in which they were added, so that
// everything built from a set comes out the same on every run.
//
// Results are 0 or a KIV_ERR_ code. Threads: a set and its iterators belong
// to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ccobject.h"

class KIVDatabase;
class KIVDependency;
class KIVHeader;
class KIVResultList;
class XmlNode;

// Which members a KIVPackageSetIterator hands out.
enum KIVPackageSetMode : int {
    KIV_SET_ALL = 0,
    KIV_SET_FLAGGED = 1,
    KIV_SET_UNFLAGGED = 2,
};

class KIVPackageSet : public virtual CCObject {
public:
    KIVPackageSet() = default;
    // Every record of the database, added in order (failures skipped).
    explicit KIVPackageSet(KIVDatabase& database);
    ~KIVPackageSet() override = default;
    KIVPackageSet(const KIVPackageSet&) = delete;
    KIVPackageSet& operator=(const KIVPackageSet&) = delete;

    // The header's record becomes the member of its name, unflagged.
    // KIV_ERR_CORRUPT when the header has no name; KIV_ERR_EXISTS when the
    // name is a member already; KIV_ERR_MEMORY.
    int Add(KIVHeader& header);
    // Add of every record of the database / member of other (in its order);
    // the last non-zero code.
    int AddAll(KIVDatabase& database);
    int AddSet(KIVPackageSet& other);
    // Takes the member and its flag out; KIV_ERR_NOTFOUND.
    int Remove(const char* name);
    // Takes every member out. 0.
    int Clear();
    int Count() const { return static_cast<int>(members_.size()); }

    // Attaches the member of the name; KIV_ERR_NOTFOUND.
    int Find(const char* name, KIVHeader& header);
    // As KIVDatabase::FindLanguagePack, over the members in order.
    int FindLanguagePack(const char* baseName, const char* baseVersion, const char* langtag,
                         KIVHeader& header);
    // As KIVDatabase's, with the members (then other's, when given) as the
    // packages that may meet a dependency.
    int CheckDependencies(KIVHeader& header, KIVResultList& results, KIVPackageSet* other);
    // CheckDependencies of every member against the set alone; the last
    // non-zero code.
    int CheckAllDependencies(KIVResultList& results);
    // 0 when the member of the dependency's name has a version its
    // version requirement accepts, else KIV_ERR_DEPENDENCY.
    int IsDependencySatisfied(const KIVDependency& dependency);

    bool IsFlagged(const char* name) const;
    bool IsMember(const char* name) const { return Lookup(name) != nullptr; }
    // Flags (on) or unflags a member; either may already be the case.
    // KIV_ERR_NOTFOUND when not a member.
    int SetFlag(const char* name, bool on);
    // Unflags every member. 0.
    int ClearFlags();

private:
    friend class KIVPackageSetIterator;

    struct Member {
        XmlNode* record;  // borrowed
        uint64_t order;   // key of the name in order_
        bool flagged;
    };
    const Member* Lookup(const char* name) const;
    // The member names in the order they were added.
    std::vector<std::string> Snapshot() const;

    std::unordered_map<std::string, Member> members_;
    std::map<uint64_t, std::string> order_;
    uint64_t nextOrder_ = 0;
};

// Hands out the members of a set as they were when it was made, in the
// order they were added: all of them, the flagged ones or the unflagged
// ones (flags as they are when each is reached). A member removed after
// that is skipped. The set must outlive the iterator.
class KIVPackageSetIterator : public virtual CCObject {
public:
    KIVPackageSetIterator(KIVPackageSet& set, int mode);
    ~KIVPackageSetIterator() override = default;
    KIVPackageSetIterator(const KIVPackageSetIterator&) = delete;
    KIVPackageSetIterator& operator=(const KIVPackageSetIterator&) = delete;

    // Attaches the next member of the mode and gives true; false at the end.
    bool Next(KIVHeader& header);

private:
    KIVPackageSet& set_;
    int mode_;
    std::vector<std::string> names_;
    size_t position_ = 0;
};
