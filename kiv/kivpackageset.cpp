/*
 * Keeps package records under their names in a hash map for lookup, and beside it a map from a
 * rising sequence number to the name, which gives the order of adding. Both maps change together:
 * each member stores its sequence number, so a removal by name can find the matching order entry.
 * Reads by name go through Lookup, which compares names exactly, letter case included. Iterators
 * copy the names in order when they are made and look each one up again when they reach it, so the
 * set may change during a walk.
 */
#include "kiv/kivpackageset.h"

#include <new>

#include "kiv/kivdatabase.h"
#include "kiv/kivdependencies.h"
#include "kiv/kivheader.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/kivversion.h"

KIVPackageSet::KIVPackageSet(KIVDatabase& database) { AddAll(database); }

const KIVPackageSet::Member* KIVPackageSet::Lookup(const char* name) const {
    // The map's key is a std::string, which must not be built from a null pointer.
    if (name == nullptr) return nullptr;
    auto found = members_.find(name);
    return found != members_.end() ? &found->second : nullptr;
}

std::vector<std::string> KIVPackageSet::Snapshot() const {
    std::vector<std::string> names;
    names.reserve(order_.size());
    for (const auto& entry : order_) names.push_back(entry.second);
    return names;
}

int KIVPackageSet::Add(KIVHeader& header) {
    const char* name = header.GetName();
    if (name == nullptr || name[0] == '\0') return KIV_ERR_CORRUPT;
    try {
        // A name already present keeps its first record, flag and place in the order; the new
        // record is not taken.
        auto [member, added] = members_.try_emplace(name, Member{header.GetRoot(), nextOrder_, false});
        if (!added) return KIV_ERR_EXISTS;
        try {
            order_.emplace(nextOrder_, name);
        } catch (const std::bad_alloc&) {
            // Without this, the name would be found and counted but never handed out by an
            // iterator, which takes its names from order_.
            members_.erase(member);
            return KIV_ERR_MEMORY;
        }
        ++nextOrder_;
    } catch (const std::bad_alloc&) {
        return KIV_ERR_MEMORY;
    }
    return 0;
}

int KIVPackageSet::AddAll(KIVDatabase& database) {
    int result = 0;
    KIVHeader record;
    KIVDatabaseIterator records(database);
    while (records.Next(record)) {
        // A later success does not clear an earlier failure: codes 0, KIV_ERR_EXISTS, 0 give
        // KIV_ERR_EXISTS, with the first and third records added.
        if (int rc = Add(record)) result = rc;
    }
    return result;
}

int KIVPackageSet::AddSet(KIVPackageSet& other) {
    int result = 0;
    KIVHeader member;
    // The iterator walks a copy of the names, so adding a set to itself ends, with KIV_ERR_EXISTS
    // for each member.
    KIVPackageSetIterator members(other, KIV_SET_ALL);
    while (members.Next(member)) {
        if (int rc = Add(member)) result = rc;
    }
    return result;
}

int KIVPackageSet::Remove(const char* name) {
    if (name == nullptr) return KIV_ERR_NOTFOUND;
    auto found = members_.find(name);
    if (found == members_.end()) return KIV_ERR_NOTFOUND;
    // The order entry goes first, because its key is read from the member that the next line
    // destroys.
    order_.erase(found->second.order);
    members_.erase(found);
    return 0;
}

int KIVPackageSet::Clear() {
    members_.clear();
    // nextOrder_ runs on: after three adds to a new set and a Clear, the next member gets 3. Only
    // the relative order matters.
    order_.clear();
    return 0;
}

int KIVPackageSet::Find(const char* name, KIVHeader& header) {
    const Member* member = Lookup(name);
    if (member == nullptr) return KIV_ERR_NOTFOUND;
    header.Attach(member->record);
    return 0;
}

int KIVPackageSet::FindLanguagePack(const char* baseName, const char* baseVersion,
                                    const char* langtag, KIVHeader& header) {
    KIVHeader candidate;
    XmlNode* best = nullptr;
    for (const auto& entry : order_) {
        XmlNode* record = members_.at(entry.second).record;
        candidate.Attach(record);
        int rc = 0;
        if (!kivdeps::IsLanguagePackFor(candidate, baseName, baseVersion, langtag, &rc)) {
            // A failed check ends the search at once and leaves header as it was, even if an
            // earlier member matched.
            if (rc != 0) return rc;
            continue;
        }
        // Only a result of 1 replaces best, so of members whose versions compare equal the one
        // added first stays.
        if (best == nullptr || CompareVersion(kivrecord::ChildText(record, "Version"),
                                              kivrecord::ChildText(best, "Version"), false,
                                              false) == 1) {
            best = record;
        }
    }
    if (best == nullptr) return KIV_ERR_NOTFOUND;
    header.Attach(best);
    return 0;
}

int KIVPackageSet::IsDependencySatisfied(const KIVDependency& dependency) {
    const Member* member = Lookup(dependency.name.GetString());
    if (member == nullptr) return KIV_ERR_DEPENDENCY;
    return kivdeps::VersionMeets(dependency, kivrecord::ChildText(member->record, "Version"));
}

int KIVPackageSet::CheckDependencies(KIVHeader& header, KIVResultList& results,
                                     KIVPackageSet* other) {
    return kivdeps::CheckDependencies(*this, header, results, other);
}

int KIVPackageSet::CheckAllDependencies(KIVResultList& results) {
    int result = 0;
    KIVHeader member;
    KIVPackageSetIterator members(*this, KIV_SET_ALL);
    while (members.Next(member)) {
        if (int rc = CheckDependencies(member, results, nullptr)) result = rc;
    }
    return result;
}

bool KIVPackageSet::IsFlagged(const char* name) const {
    const Member* member = Lookup(name);
    // False also for a name that is not a member; IsMember tells the two apart.
    return member != nullptr && member->flagged;
}

int KIVPackageSet::SetFlag(const char* name, bool on) {
    if (name == nullptr) return KIV_ERR_NOTFOUND;
    auto found = members_.find(name);
    if (found == members_.end()) return KIV_ERR_NOTFOUND;
    found->second.flagged = on;
    return 0;
}

int KIVPackageSet::ClearFlags() {
    for (auto& entry : members_) entry.second.flagged = false;
    return 0;
}

// ------------------------------------------------------------ iterator

KIVPackageSetIterator::KIVPackageSetIterator(KIVPackageSet& set, int mode)
    : set_(set), mode_(mode), names_(set.Snapshot()) {}

bool KIVPackageSetIterator::Next(KIVHeader& header) {
    while (position_ < names_.size()) {
        // The position moves on before any test, so a skipped name is not tried again. With a, b,
        // c and only b flagged, KIV_SET_FLAGGED gives b on the first call and false on the second.
        // A name removed and added again meanwhile gives its new record at its old place.
        const KIVPackageSet::Member* member = set_.Lookup(names_[position_++].c_str());
        if (member == nullptr) continue;
        if (mode_ == KIV_SET_FLAGGED && !member->flagged) continue;
        if (mode_ == KIV_SET_UNFLAGGED && member->flagged) continue;
        header.Attach(member->record);
        return true;
    }
    return false;
}
