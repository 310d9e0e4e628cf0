// The package selection and, at its end, the install check and the action
// list. See kivselect.h for the rules each operation keeps.
#include "kiv/kivselect.h"

#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/progress.h"
#include "kiv/kivconfig.h"
#include "kiv/kivheader.h"
#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "kiv/kivverify.h"
#include "kiv/kivversion.h"
#include "kiv/loadedpackages.h"
#include "kiv/packagefile.h"
#include "platform/filesystem.h"
#include "platform/textutil.h"

namespace {

using zqplat::OrEmpty;

// Whether the patch is made for the base version: the first three
// components match.
bool SameBase(const char* a, const char* b) { return CompareVersion(a, b, true, false) == 0; }

// An update index comes unsigned, often over plain HTTP, and a few
// compressed bytes can stand for gigabytes of text: an index whose text is
// longer than this is refused as corrupt before anything parses it.
constexpr uint64_t kMaxIndexTextBytes = uint64_t{64} << 20;

// Whether the stream's text, read to its end, stays within the bound; the
// stream is rewound for the reader either way.
bool IndexTextWithinBound(gzFile stream) {
    char block[65536];
    uint64_t total = 0;
    int n = 0;
    while ((n = gzread(stream, block, sizeof block)) > 0) {
        // The total is tested after each block, so at most one block beyond the bound is ever
        // unpacked. Exactly 67108864 bytes still pass. A read error gives a negative n and ends
        // the loop as the end of data does, so the answer speaks of length only, not of intact
        // data.
        total += static_cast<uint64_t>(n);
        if (total > kMaxIndexTextBytes) break;
    }
    gzrewind(stream);
    return total <= kMaxIndexTextBytes;
}

// An index opened through zlib (gzip or plain), read into a database. The
// path is a path text of the emulated machine, opened through the platform
// layer.
int ReadIndex(const char* path, KIVDatabase& into) {
    int error = 0;
    const int fd = zqplat::OpenDescriptor(path, zqplat::DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) return KIV_ERR_IO;
    // Once gzdopen succeeds the stream owns the descriptor and gzclose closes it. Only the failure
    // branch closes it directly; doing so after success would close it twice.
    gzFile stream = gzdopen(fd, "rb");
    if (stream == nullptr) {
        zqplat::CloseDescriptor(fd);
        return KIV_ERR_IO;
    }
    const int code = IndexTextWithinBound(stream) ? into.LoadFromStream(stream) : KIV_ERR_CORRUPT;
    gzclose(stream);
    return code;
}

bool EndsWithNoCase(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    // The length test comes first because n - m is unsigned and would wrap for a text shorter than
    // the suffix. For "SETUP.KVB" and ".kvb" the lengths are 9 and 4, so the comparison starts at
    // offset 5.
    return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

std::string LowerCase(const char* text) {
    std::string out = OrEmpty(text);
    for (char& c : out) {
        // Folds ASCII letters only and ignores the locale, so the same file name gives the same
        // key on every machine.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------ loading

KIVSelect::KIVSelect() { LoadInstalled(); }

// shared_ has to be set before LoadInstalled runs, since that flag keeps it from clearing and
// refilling the caller's database.
KIVSelect::KIVSelect(KIVDatabase& installed) : state_(&installed), shared_(true) { LoadInstalled(); }

int KIVSelect::LoadInstalled() {
    // The two sets refer to records inside the databases (IsHeld compares the nodes themselves),
    // so they are emptied before the databases are.
    state_.selected.Clear();
    state_.obsolete.Clear();
    ++changes_;
    if (shared_) {
        state_.available.Clear();
        return state_.installed.Get();
    }
    KIVInstalledDatabase database;
    state_.installed.Clear();
    // The system's database is read into a local object and its records are added to the
    // selection's own. An error from opening it takes precedence, and the installed database then
    // stays empty.
    const int code = database.Get() != 0 ? database.Get() : state_.installed.AddAll(database);
    state_.available.Clear();
    return code;
}

int KIVSelect::AddAvailableFiles(const char* fileName) {
    if (fileName == nullptr) return KIV_ERR_ARGUMENT;
    const int code = state_.available.AddPackageFiles(fileName);
    // A package for another platform is no failure when offers are gathered. CheckInstall calls
    // AddPackageFiles directly, so there the same code is reported.
    return code == KIV_ERR_PLATFORM ? KIV_ERR_OK : code;
}

int KIVSelect::LoadAvailableIndex(const char* indexPath) {
    if (indexPath == nullptr) return KIV_ERR_ARGUMENT;
    KIVDatabase index(false);
    // The index is read into a database of its own first, so one that cannot be opened or parsed
    // leaves the available packages as they were.
    if (int code = ReadIndex(indexPath, index)) return code;
    const int code = state_.available.AddAll(index);
    return code == KIV_ERR_PLATFORM ? KIV_ERR_OK : code;
}

int KIVSelect::GetLatestVersion(const char* indexPath, CCString& out) {
    if (indexPath == nullptr) return KIV_ERR_ARGUMENT;
    KIVDatabase index(false);
    if (int code = ReadIndex(indexPath, index)) return code;
    return index.GetLatestVersion(out);
}

int KIVSelect::LoadInstalledFromFile(const char* path) {
    // A shared database is the caller's, not the selection's to replace.
    if (path == nullptr || shared_) return KIV_ERR_ARGUMENT;
    int error = 0;
    const int fd = zqplat::OpenDescriptor(path, zqplat::DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) return KIV_ERR_IO;
    const int code = state_.installed.LoadFromFile(fd);
    zqplat::CloseDescriptor(fd);
    if (code == KIV_ERR_OK) {
        // The obsolete set may hold records of the copy just replaced.
        state_.obsolete.Clear();
        // A successful load counts as a change. The selected set is kept, because SelectPackage
        // takes its members from the available database and not from the one replaced here.
        ++changes_;
    }
    return code;
}

int KIVSelect::GetPlatform(CCString& out) {
    return KIVWithPlatform([&out](const KIVPlatform& platform) {
        const char* text = platform.GetString();
        if (text == nullptr || text[0] == '\0') {
            KIV_LOG("KIV_ERR_INTERNAL\n");
            return KIV_ERR_INTERNAL;
        }
        // The text is copied out inside the callback, and out keeps its old value when the
        // platform text is missing.
        out = text;
        return KIV_ERR_OK;
    });
}

bool KIVSelect::MatchesPlatform(const char* pattern) {
    return KIVWithPlatform([pattern](const KIVPlatform& platform) { return platform.Matches(pattern); });
}

int KIVSelect::SetReinstallList(const CCStringList& names) {
    // These names only change how BuildActionList labels a package, KIV_ERR_REINSTALL in place of
    // an upgrade or a removal. They choose nothing, so changes_ stays as it is.
    state_.reinstall = names;
    return KIV_ERR_OK;
}

int KIVSelect::GetAllLanguages(CCStringList& sorted) {
    // The set drops repeated tags across both databases. It compares bytes, so "de" and "DE" are
    // two entries here.
    std::set<std::string> tags;
    for (KIVDatabase* database : {&state_.installed, &state_.available}) {
        KIVDatabaseIterator iterator(*database);
        KIVHeader record;
        while (iterator.Next(record)) {
            KIVLanguageList languages;
            record.GetLanguages(languages);
            for (int i = 0; i < languages.Length(); ++i) tags.insert(languages.GetAt(i)->langtag.GetString());
        }
    }
    for (const std::string& tag : tags) {
        // Tags the caller's list already holds are not added again, so the list can be filled over
        // several calls.
        if (sorted.Find(tag.c_str()) < 0) sorted.AddSorted(tag.c_str());
    }
    return KIV_ERR_OK;
}

// ------------------------------------------------------------------ sets

bool KIVSelect::IsHeld(XmlNode* record) {
    // The sets are searched by name but the answer depends on the node: another version of a
    // selected package has the same name and is still not held.
    // PruneAvailableByMissingDependencies asks this before it deletes a record.
    const char* name = KIVHeader(record).GetName();
    if (name == nullptr) return false;
    KIVHeader member;
    return (state_.selected.Find(name, member) == 0 && member.GetRoot() == record) ||
           (state_.obsolete.Find(name, member) == 0 && member.GetRoot() == record);
}

int KIVSelect::AddSelected(KIVHeader& header) {
    const int code = state_.selected.Add(header);
    // Only a change that took effect is counted. SelectDependencies compares changes_ before and
    // after a step to see whether it moved anything, so code that alters the two sets must keep
    // this count.
    if (code == KIV_ERR_OK) ++changes_;
    return code;
}

int KIVSelect::RemoveSelected(const char* name) {
    const int code = state_.selected.Remove(name);
    if (code == KIV_ERR_OK) ++changes_;
    return code;
}

int KIVSelect::BuildTargetSet(KIVPackageSet& set) {
    // Builds the packages the system would have once the selection is carried out: the selected
    // ones, then each installed one that is neither obsolete nor present already. With A 1.0, B
    // 1.0 and C 1.0 installed, A 2.0 selected and B obsolete, the set is A 2.0 and C 1.0. The
    // selected go in first so that they win over the installed record of the same name.
    set.Clear();
    if (int code = set.AddSet(state_.selected)) return code;
    KIVDatabaseIterator iterator(state_.installed);
    KIVHeader record, found;
    while (iterator.Next(record)) {
        const char* name = record.GetName();
        if (name == nullptr) return KIV_ERR_CORRUPT;
        int code = state_.obsolete.Find(name, found);
        if (code == KIV_ERR_OK) continue;
        // KIV_ERR_NOTFOUND is the answer that lets the record go on; any other code means the
        // lookup itself failed, and the set is then incomplete.
        if (code != KIV_ERR_NOTFOUND) return code;
        code = set.Find(name, found);
        if (code == KIV_ERR_OK) continue;
        if (code != KIV_ERR_NOTFOUND) return code;
        if (int added = set.Add(record)) return added;
    }
    return KIV_ERR_OK;
}

// ------------------------------------------------------------------ choosing

int KIVSelect::SelectPackage(const char* name, const char* spec, bool repair, KIVManager* manager) {
    // Finds the best available version that fits spec and compares it first with an earlier choice
    // of that name, then with the installed package. KIV_ERR_OK does not prove that anything was
    // chosen: it is also returned when the same version was chosen before and for a patch that
    // does not fit. Callers that need to know compare changes_.
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    KIVHeader held;
    // Once a name is obsolete it cannot be chosen again in this selection, whether it was
    // installed or only on offer.
    if (state_.obsolete.Find(name, held) == KIV_ERR_OK) return KIV_ERR_CONFLICT;
    KIVHeader candidate;
    if (int code = state_.available.FindBestVersion(name, spec, candidate, false)) return code;
    const char* version = candidate.GetVersion();
    const bool isPatch = candidate.IsPatch();

    KIVHeader earlier;
    if (state_.selected.Find(name, earlier) == KIV_ERR_OK) {
        const int order = CompareVersion(version, earlier.GetVersion());
        if (order < 0) return KIV_ERR_DOWNGRADE;
        // The same version again is no change, except that a patch may still join a full package
        // of equal version.
        if (order == 0 && (!isPatch || earlier.IsPatch())) return KIV_ERR_OK;
        if (isPatch && !SameBase(version, earlier.GetVersion())) return KIV_ERR_ALREADYINSTALLED;
        if (!isPatch) {
            if (int code = RemoveSelected(name)) return code;
        }
        return AddSelected(candidate);
    }

    KIVHeader installed;
    if (state_.installed.FindPackage(name, installed) == KIV_ERR_OK) {
        const int order = CompareVersion(version, installed.GetVersion());
        if (order < 0) return KIV_ERR_DOWNGRADE;
        if (order == 0) {
            // A name to replace is chosen again whatever the state of its files.
            const bool replaced = repair && !isPatch && state_.replace.Find(name) >= 0;
            // A repair is only worth doing when the files are damaged, so the installed package is
            // verified first and an intact one cancels the repair. The verification details go to
            // a scratch list because only the code matters here. A manager is created for the
            // check only when the caller gave none.
            if (repair && !replaced) {
                KIVResultList scratch;
                int verified;
                if (manager != nullptr) {
                    verified = manager->Verify(name, scratch, nullptr, false);
                } else {
                    KIVManager own;
                    verified = own.Verify(name, scratch, nullptr, false);
                }
                if (verified == KIV_ERR_OK) repair = false;
            }
            // Without a repair, an equal version has nothing to add. The exception is a patch over
            // an installed package that is not itself a patch, which goes on to the base test
            // below.
            if (!repair && (!isPatch || installed.IsPatch())) return KIV_ERR_ALREADYINSTALLED;
        }
        // A patch for another base version is not for this system.
        if (isPatch && !SameBase(version, installed.GetVersion())) return KIV_ERR_OK;
    }
    return AddSelected(candidate);
}

int KIVSelect::MakeObsolete(const char* name) {
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    KIVHeader header;
    if (state_.obsolete.Find(name, header) == KIV_ERR_OK) return KIV_ERR_OK;
    // A package cannot be chosen and obsolete at once, so an earlier choice is withdrawn before
    // the name is entered as obsolete.
    if (state_.selected.Find(name, header) == KIV_ERR_OK) {
        if (int code = RemoveSelected(name)) return code;
    }
    // The installed record is preferred, as it is the one to be removed. A package that is only on
    // offer is entered too: SelectPackage then refuses it, although BuildActionList lists no
    // removal for it.
    if (state_.installed.FindPackage(name, header) != KIV_ERR_OK &&
        state_.available.FindPackage(name, header) != KIV_ERR_OK) {
        return KIV_ERR_NOTFOUND;
    }
    const int code = state_.obsolete.Add(header);
    if (code == KIV_ERR_OK) ++changes_;
    return code;
}

int KIVSelect::FindObsoletePackages() {
    // Predecessors go first. The language pack step builds its target set anew, so it already sees
    // those packages gone and can mark the packs that belonged to them.
    const int code = FindObsoletePredecessors();
    return code != KIV_ERR_OK ? code : FindObsoleteLanguagePacks();
}

int KIVSelect::FindObsoletePredecessors() {
    KIVPackageSet target;
    if (int code = BuildTargetSet(target)) return code;
    int result = KIV_ERR_OK;
    // The walk runs over a snapshot, so MakeObsolete can change the selection underneath it. A
    // package that becomes obsolete on the way still has its own predecessors handled in this
    // walk.
    KIVPackageSetIterator members(target, KIV_SET_ALL);
    KIVHeader member;
    while (members.Next(member)) {
        CCStringList predecessors;
        if (int code = member.GetPredecessors(predecessors)) {
            result = code;
            continue;
        }
        for (int i = 0; i < predecessors.Length(); ++i) {
            const char* predecessor = predecessors.GetAt(i);
            const int code = MakeObsolete(predecessor);
            if (code == KIV_ERR_OK) {
                KIV_LOG("Package %s obsolete (predecessor of %s %s)\n", predecessor, OrEmpty(member.GetName()),
                        OrEmpty(member.GetVersion()));
            } else if (code != KIV_ERR_NOTFOUND) {
                result = code;
            }
        }
    }
    return result;
}

int KIVSelect::FindObsoleteLanguagePacks() {
    KIVPackageSet target;
    if (int code = BuildTargetSet(target)) return code;
    int result = KIV_ERR_OK;
    KIVPackageSetIterator members(target, KIV_SET_ALL);
    KIVHeader member, base;
    while (members.Next(member)) {
        KIVLanguageList languages;
        if (int code = member.GetLanguages(languages)) result = code;
        // One entry without its exact base is enough to make the whole pack obsolete. If X goes
        // from 1.0 to 2.0, a pack made for X 1.0 is stale even though X is still present. A
        // package without language entries never enters the loop and stays.
        bool stale = false;
        for (int i = 0; i < languages.Length(); ++i) {
            const KIVLanguage* language = languages.GetAt(i);
            const int code = target.Find(language->name.GetString(), base);
            if (code != KIV_ERR_OK && code != KIV_ERR_NOTFOUND) {
                KIV_LOG("Error %d encountered checking for package %s\n", code, language->name.GetString());
                result = code;
                continue;
            }
            // The test for a missing base has to come first: base holds the right record only
            // after a successful find.
            if (code == KIV_ERR_NOTFOUND || CompareVersion(language->version.GetString(), base.GetVersion()) != 0) {
                KIV_LOG("Language pack %s obsolete (%s for %s %s)\n", OrEmpty(member.GetName()),
                        language->langtag.GetString(), language->name.GetString(), language->version.GetString());
                stale = true;
            }
        }
        if (stale) {
            const int code = MakeObsolete(member.GetName());
            if (code != KIV_ERR_OK && code != KIV_ERR_NOTFOUND) result = code;
        }
    }
    return result;
}

// Works in passes, because a chosen package brings dependencies of its own. If A needs B and B
// needs C, the first pass chooses B, the second C, and the third finds nothing unmet and ends. A
// pass that changes nothing while something is still unmet ends the loop with KIV_ERR_DEPENDENCY,
// which keeps it from running forever. selected receives 1 or 0, not a count.
int KIVSelect::SelectDependencies(KIVResultList& results, int* selected) {
    KIV_LOG("SelectDependencies()...\n");
    if (selected != nullptr) *selected = 0;
    int result = KIV_ERR_OK;
    for (;;) {
        // Taken before the obsolete packages are looked for, so a pass that only made something
        // obsolete counts as progress and gets a successor.
        const uint64_t passStart = changes_;
        result = FindObsoletePackages();
        if (result != KIV_ERR_OK) break;
        KIVPackageSet target;
        if (int code = BuildTargetSet(target)) return code;
        KIVResultList unmet;
        const int checked = target.CheckAllDependencies(unmet);
        if (checked == KIV_ERR_OK) break;
        if (checked != KIV_ERR_DEPENDENCY) return checked;

        // Dependencies whose choice gave 0 yet changed nothing: the best
        // offer is the version already chosen (and still not enough) or a
        // patch for another base. They count as unmet only when the whole
        // pass changed nothing; otherwise the next pass looks again.
        std::vector<KIVResult> unchanged;
        bool endAfterPass = false;
        KIVResultIterator records(&unmet);
        for (KIVResult* record = records.Next(); record != nullptr; record = records.Next()) {
            if (record->code != KIV_ERR_DEPENDENCY) {
                // A damaged dependency list among the unmet ones.
                results.Add(*record);
                return record->code;
            }
            const uint64_t before = changes_;
            // The record's version text is the requirement, passed on as the spec. Repair is off,
            // so no files are verified for a dependency.
            const int code = SelectPackage(record->name.GetString(), record->version.GetString(), false, nullptr);
            if (code == KIV_ERR_OK) {
                if (changes_ != before) {
                    if (selected != nullptr) *selected = 1;
                } else {
                    unchanged.push_back(*record);
                }
            } else if (code == KIV_ERR_CONFLICT) {
                results.Add(KIV_RESULT(KIV_ERR_CONFLICT, record->name.GetString(), record->version.GetString(),
                                       record->file.GetString(), record->description.GetString(), record->size));
                result = KIV_ERR_CONFLICT;
                endAfterPass = true;
                // A conflict ends the pass at once. Other failures below let it run on, so the
                // caller gets a record for each further dependency that cannot be chosen.
                break;
            } else {
                results.Add(*record);
                result = KIV_ERR_DEPENDENCY;
                endAfterPass = true;
            }
        }
        if (endAfterPass) break;
        // Nothing moved in the whole pass, so another would find the same; only now are the offers
        // that did not help reported as unmet.
        if (changes_ == passStart) {
            for (const KIVResult& record : unchanged) results.Add(record);
            result = KIV_ERR_DEPENDENCY;
            break;
        }
    }
    KIV_LOG("SelectDependencies() Done.\n");
    return result;
}

// Removes available packages whose dependencies neither the available nor the installed ones can
// meet, and repeats until a pass removes nothing, since each removal can break another package. If
// A needs B and B needs a C that is nowhere, B goes first and A follows in that pass or the next.
int KIVSelect::PruneAvailableByMissingDependencies() {
    KIV_LOG("PruneAvailableByMissingDependencies()...\n");
    int result = KIV_ERR_OK;
    for (;;) {
        // Removals wait for the end of the pass and go in one walk: one index
        // rebuild per pass, not one per removed record. A record only changes
        // what later checks of the pass see when it is the highest version of
        // a name that has others (its removal uncovers the next one); such a
        // removal is carried out at once, so the pass decides as if every
        // removal were.
        std::unordered_map<std::string, int> versions;
        {
            KIVDatabaseIterator counter(state_.available);
            KIVHeader record;
            while (counter.Next(record)) ++versions[OrEmpty(record.GetName())];
        }
        std::unordered_set<const XmlNode*> doomed;
        bool removed = false;
        KIVDatabaseIterator iterator(state_.available);
        KIVHeader record;
        while (iterator.Next(record)) {
            KIVResultList scratch;
            const int code = state_.available.CheckDependencies(record, scratch, &state_.installed);
            if (code != KIV_ERR_DEPENDENCY) {
                // A check that fails in some other way is remembered, but the record stays: only a
                // dependency known to be unmet removes it.
                if (code != KIV_ERR_OK) result = code;
                continue;
            }
            XmlNode* node = record.GetRoot();
            // The selected and obsolete sets refer to this node, so deleting it would leave them
            // with a dangling pointer.
            if (IsHeld(node)) continue;
            doomed.insert(node);
            // The counter is fetched as a reference while the record still has its name; the
            // branch below clears the record, and the decrement after it could no longer look the
            // name up.
            int& count = versions[OrEmpty(record.GetName())];
            // With versions 3, 2 and 1 of a name, a failing 3 is removed at once so that later
            // checks see 2 as the highest. A failing 1 is not the indexed record and waits for the
            // end of the pass.
            if (count > 1 && state_.available.BuildNameIndex() == KIV_ERR_OK &&
                state_.available.IsIndexedRecord(node)) {
                // The header lets go of the node before the database deletes it. The records
                // waiting in doomed go in the same call, and the set is emptied so that no freed
                // node is passed again.
                record.Clear();
                state_.available.RemoveRecords(doomed);
                doomed.clear();
                removed = true;
            }
            --count;
        }
        // Release, not Clear: a pass that found no record leaves the
        // header's own empty root, which Clear would leak.
        record.Release();
        if (!doomed.empty()) {
            state_.available.RemoveRecords(doomed);
            removed = true;
        }
        if (!removed) break;
    }
    KIV_LOG("PruneAvailableByMissingDependencies() Done %d...\n", result);
    return result;
}

int KIVSelect::SelectNew(KIVResultList& results, bool onlySelectable) {
    KIV_LOG("SelectNew()...\n");
    int result = KIV_ERR_OK;
    KIVDatabaseIterator iterator(state_.available);
    KIVHeader record, highest;
    while (iterator.Next(record)) {
        if (onlySelectable && !record.IsSelectable()) continue;
        const char* name = record.GetName();
        if (name == nullptr || state_.available.FindPackage(name, highest) != KIV_ERR_OK) continue;
        // Only records at the highest version of their name lead to a choice; an older one is
        // skipped even when it is the first met.
        if (CompareVersion(record.GetVersion(), highest.GetVersion()) != 0) continue;
        const int code = SelectPackage(name, record.GetVersion(), false, nullptr);
        // A package already installed, or installed in a newer version, is an expected outcome
        // when everything on offer is tried. Other codes are kept and the walk continues.
        if (code != KIV_ERR_OK && code != KIV_ERR_ALREADYINSTALLED && code != KIV_ERR_DOWNGRADE) result = code;
    }
    if (int code = SelectDependencies(results)) result = code;
    KIV_LOG("SelectNew() Done %d\n", result);
    return result;
}

int KIVSelect::SelectUpgrades(KIVResultList& results) {
    KIV_LOG("SelectUpgrades()...\n");
    KIVDatabaseIterator iterator(state_.installed);
    KIVHeader installed, offer;
    while (iterator.Next(installed)) {
        const char* name = installed.GetName();
        if (name == nullptr) continue;
        int code = state_.available.FindPackage(name, offer);
        if (code == KIV_ERR_NOTFOUND) continue;
        if (code != KIV_ERR_OK) return code;
        // The highest offer may be a patch for a version this system does not have. The search is
        // then repeated with the installed version as the requirement, so that such a patch does
        // not hide an offer that fits.
        if (offer.IsPatch() && !SameBase(offer.GetVersion(), installed.GetVersion())) {
            code = state_.available.FindBestVersion(name, installed.GetVersion(), offer, true);
            if (code == KIV_ERR_NOTFOUND) continue;
            if (code != KIV_ERR_OK) return code;
        }
        // A full package must be strictly newer, as a result below 1 means equal or older. Patches
        // skip this test, because SelectPackage may accept one of equal version over an installed
        // full package.
        if (!offer.IsPatch() && CompareVersion(offer.GetVersion(), installed.GetVersion()) < 1) continue;
        code = SelectPackage(name, offer.GetVersion(), false, nullptr);
        if (code != KIV_ERR_OK && code != KIV_ERR_ALREADYINSTALLED && code != KIV_ERR_DOWNGRADE) return code;
    }
    const int result = SelectDependencies(results);
    KIV_LOG("SelectUpgrades() Done %d\n", result);
    return result;
}

int KIVSelect::SelectBundle(const char* bundleName, const char*, KIVResultList& results) {
    bool any = false;
    KIVDatabaseIterator iterator(state_.available);
    KIVHeader record;
    while (iterator.Next(record)) {
        const char* bundle = record.GetBundleName();
        if (bundle == nullptr || bundleName == nullptr || strcasecmp(bundle, bundleName) != 0) continue;
        const int code = SelectPackage(record.GetName(), record.GetVersion(), false, nullptr);
        // Only a 0 counts as found. Every other code, an already installed member included, goes
        // to results, so KIV_ERR_NOTFOUND may come with records that tell why nothing was chosen.
        // Dependencies are not resolved here.
        if (code == KIV_ERR_OK) {
            any = true;
        } else {
            results.Add(
                KIV_RESULT(code, record.GetName(), record.GetVersion(), nullptr, nullptr, record.GetFileSize()));
        }
    }
    return any ? KIV_ERR_OK : KIV_ERR_NOTFOUND;
}

int KIVSelect::SelectDeviceSupport(const CCStringList& devices, KIVResultList& results) {
    KIV_LOG("SelectDeviceSupport()...\n");
    int result = KIV_ERR_OK;
    KIVHeader package;
    for (int i = 0; i < devices.Length(); ++i) {
        const char* device = devices.GetAt(i);
        // An available package comes before an installed one, so a newer offer for the device can
        // be taken. The records name the device in their file text.
        if (state_.available.FindPackageByDevice(device, package) == KIV_ERR_OK) {
            const int code = SelectPackage(package.GetName(), package.GetVersion(), false, nullptr);
            if (code != KIV_ERR_OK && code != KIV_ERR_ALREADYINSTALLED) {
                results.Add(KIV_RESULT(code, package.GetName(), package.GetVersion(), device,
                                       package.GetDescription(nullptr), package.GetFileSize()));
                result = code;
            }
        } else if (state_.installed.FindPackageByDevice(device, package) == KIV_ERR_OK) {
            results.Add(KIV_RESULT(KIV_ERR_ALREADYINSTALLED, package.GetName(), package.GetVersion(), device,
                                   package.GetDescription(nullptr), package.GetFileSize()));
            result = KIV_ERR_ALREADYINSTALLED;
        } else {
            results.Add(KIV_RESULT(KIV_ERR_NODEVICE, nullptr, nullptr, device, nullptr, 0));
        }
    }
    if (int code = SelectDependencies(results)) result = code;
    KIV_LOG("SelectDeviceSupport() Done %d\n", result);
    return result;
}

int KIVSelect::SelectLanguageSupport(const CCStringList& langtags, KIVResultList& results) {
    KIV_LOG("SelectLanguageSupport()...\n");
    KIVResultList scratch;
    bool missing = false;
    // Repeats while dependencies bring in packages, since a newly chosen one may be localizable
    // and need packs too. A pack missing in two passes is recorded twice in scratch; MergeResults
    // reduces that to one record in results, and so runs on every way out.
    for (;;) {
        KIVPackageSet target;
        if (int code = BuildTargetSet(target)) {
            MergeResults(scratch, results);
            return code;
        }
        KIVPackageSetIterator members(target, KIV_SET_ALL);
        KIVHeader member, pack;
        while (members.Next(member)) {
            if (!member.IsLocalizable()) continue;
            for (int i = 0; i < langtags.Length(); ++i) {
                const char* langtag = langtags.GetAt(i);
                int code = target.FindLanguagePack(member.GetName(), member.GetVersion(), langtag, pack);
                // The pack is in the target set already, installed or chosen earlier, and fits
                // this version, so there is nothing to choose.
                if (code == KIV_ERR_OK) continue;
                if (code != KIV_ERR_NOTFOUND) {
                    MergeResults(scratch, results);
                    return code;
                }
                code = state_.available.FindLanguagePack(member.GetName(), member.GetVersion(), langtag, pack);
                if (code == KIV_ERR_OK) code = SelectPackage(pack.GetName(), pack.GetVersion(), false, nullptr);
                if (code != KIV_ERR_OK) {
                    scratch.Add(KIV_RESULT(KIV_ERR_NOLANGUAGE, member.GetName(), member.GetVersion(), langtag,
                                           member.GetDescription(nullptr), member.GetFileSize()));
                    missing = true;
                }
            }
        }
        int selected = 0;
        if (int code = SelectDependencies(scratch, &selected)) {
            MergeResults(scratch, results);
            return code;
        }
        // Zero means no dependency was chosen in this pass, so no package has joined whose
        // languages were not yet looked at.
        if (selected == 0) break;
    }
    MergeResults(scratch, results);
    KIV_LOG(missing ? "SelectLanguageSupport() Done NOLANGUAGE\n" : "SelectLanguageSupport() Done OK\n");
    return missing ? KIV_ERR_NOLANGUAGE : KIV_ERR_OK;
}

int KIVSelect::SelectLanguageSupport(const CCStringList& langtags, CCStringList& removed, KIVResultList& results) {
    KIV_LOG("SelectLanguageSupport()...\n");
    KIVPackageSet target;
    if (int code = BuildTargetSet(target)) return code;
    removed.RemoveAll();
    bool conflict = false;
    KIVPackageSetIterator members(target, KIV_SET_ALL);
    KIVHeader member;
    while (members.Next(member)) {
        KIVLanguageList languages;
        member.GetLanguages(languages);
        // Without this test an ordinary package would be removed: with no entries the check below
        // has nothing to refute and every stays true.
        if (languages.Length() == 0) continue;
        bool every = true;
        for (int i = 0; i < languages.Length() && every; ++i) {
            every = langtags.FindNoCase(languages.GetAt(i)->langtag.GetString()) >= 0;
        }
        // A pack goes only if all its languages are to be removed. One that holds "de" and "fr"
        // stays when only "de" is given.
        if (!every) continue;
        const int code = MakeObsolete(member.GetName());
        removed.Add(member.GetName());
        if (code != KIV_ERR_OK && code != KIV_ERR_NOTFOUND) {
            results.Add(KIV_RESULT(KIV_ERR_CONFLICT, member.GetName(), member.GetVersion(), nullptr,
                                   member.GetDescription(nullptr), member.GetFileSize()));
            conflict = true;
        }
    }
    KIV_LOG(conflict ? "SelectLanguageSupport() Done CONFLICT\n" : "SelectLanguageSupport() Done OK\n");
    return conflict ? KIV_ERR_CONFLICT : KIV_ERR_OK;
}

// ------------------------------------------------------------------ install check and action list

int KIVSelect::CheckInstall(const CCStringList& fileNames, const CCStringList* reinstallNames, KIVResultList& results,
                            KIVManager* manager, ProgressSink* progress, KIVLoadedPackages* loaded) {
    KIV_LOG("CheckInstall()...\n");
    int result = KIV_ERR_OK;
    // All files are loaded before any is chosen, so a package can find its dependency in a later
    // file. Each unreadable file gets its own record, and nothing is chosen if there was one.
    for (int i = 0; i < fileNames.Length(); ++i) {
        const char* file = fileNames.GetAt(i);
        if (int code = state_.available.AddPackageFiles(file, loaded)) {
            results.Add(KIV_RESULT(code, nullptr, nullptr, file, nullptr, 0));
            result = code;
        }
    }
    if (result != KIV_ERR_OK) {
        KIV_LOG("CheckInstall() Done %d\n", result);
        return result;
    }
    for (int i = 0; i < fileNames.Length(); ++i) {
        const char* file = fileNames.GetAt(i);
        KIVHeader own;
        const KIVHeader* known = loaded != nullptr ? loaded->Get(file) : nullptr;
        // The file is read again only when the cache has no header for it. own is declared outside
        // the condition because header may refer to it until the end of the round.
        if (known == nullptr) own.ReadFile(file);
        const KIVHeader& header = known != nullptr ? *known : own;
        if (header.Get() != KIV_ERR_OK || !header.IsValid()) {
            const int code = header.Get() != KIV_ERR_OK ? header.Get() : KIV_ERR_CORRUPT;
            results.Add(KIV_RESULT(code, nullptr, nullptr, file, nullptr, 0));
            result = code;
            continue;
        }
        if (progress != nullptr && !progress->Step(1)) {
            results.Add(KIV_RESULT(KIV_ERR_ABORTED, nullptr, nullptr, nullptr, nullptr, 0));
            result = KIV_ERR_ABORTED;
            break;
        }
        const char* name = header.GetName();
        // Repair is on here: naming the file of an installed package chooses it again if its files
        // fail verification.
        const int code = SelectPackage(name, header.GetVersion(), true, manager);
        // The package is installed and intact, and the caller listed it for reinstallation. The
        // check stops with KIV_ERR_REINSTALL and leaves the decision to the caller. Patches are
        // excepted.
        if (reinstallNames != nullptr && reinstallNames->Find(name) >= 0 && code == KIV_ERR_ALREADYINSTALLED &&
            !header.IsPatch()) {
            results.Add(KIV_RESULT(KIV_ERR_REINSTALL, name, header.GetVersion(), file, header.GetDescription(nullptr),
                                   header.GetFileSize()));
            result = KIV_ERR_REINSTALL;
            break;
        }
        if (code != KIV_ERR_OK && code != KIV_ERR_ALREADYINSTALLED) {
            results.Add(KIV_RESULT(code, name, header.GetVersion(), file, header.GetDescription(nullptr),
                                   header.GetFileSize()));
            // A newer installed version is recorded but does not fail the check, so the remaining
            // files can still be installed.
            if (code != KIV_ERR_DOWNGRADE) result = code;
        }
    }
    if (result == KIV_ERR_OK) result = SelectDependencies(results);
    KIV_LOG("CheckInstall() Done %d\n", result);
    return result;
}

int KIVSelect::BuildActionList(KIVResultList& actions, bool bundleMode, const CCStringList* languages) {
    // The bundle files already named in the list, so that each gets one
    // action however many of its members are chosen.
    std::unordered_set<std::string> bundles;
    if (bundleMode) {
        KIVResultIterator existing(&actions);
        for (KIVResult* action = existing.Next(); action != nullptr; action = existing.Next()) {
            // Keys are folded, so "Set.kvb" and "SET.KVB" count as one bundle file.
            bundles.insert(LowerCase(action->file.GetString()));
        }
    }
    KIVHeader member, installed;
    KIVPackageSetIterator selected(state_.selected, KIV_SET_ALL);
    while (selected.Next(member)) {
        const char* name = OrEmpty(member.GetName());
        int code = KIV_ERR_OK;
        if (state_.installed.FindPackage(name, installed) == KIV_ERR_OK) {
            code = member.IsPatch() ? KIV_ERR_PATCH : KIV_ERR_UPGRADE;
            // Only an upgrade can become a reinstallation; a patch stays a patch, and a package
            // not installed keeps KIV_ERR_OK, the code of a new installation.
            if (code == KIV_ERR_UPGRADE && state_.reinstall.Find(name) >= 0) code = KIV_ERR_REINSTALL;
        }
        const char* file = OrEmpty(member.GetFilename());
        if (bundleMode) {
            // In bundle mode a new package the user cannot select is left out, while an upgrade of
            // an installed one is still listed.
            if (!member.IsSelectable() && code == KIV_ERR_OK) continue;
            if (EndsWithNoCase(file, ".kvb")) {
                // The insertion succeeds only for the first member of a bundle file, which adds
                // the one action; the others are passed over. Members of a bundle file do not
                // reach the .NET test below.
                if (bundles.insert(LowerCase(file)).second) {
                    actions.Add(KIV_RESULT(KIV_ERR_BUNDLE, member.GetBundleName(), member.GetBundleVersion(), file,
                                           member.GetBundleDescription(), member.GetFileSize()));
                }
                continue;
            }
        }
        // A missing .NET Framework replaces whatever code was worked out above, so the entry no
        // longer shows whether it was an upgrade or a new installation.
        if (!IsDotNetInstalled(member.GetDotNetVersion())) code = KIV_DOT_NET_FRAMEWORK;
        actions.Add(
            KIV_RESULT(code, name, member.GetVersion(), file, member.GetDescription(languages), member.GetFileSize()));
    }
    KIVPackageSetIterator obsolete(state_.obsolete, KIV_SET_ALL);
    while (obsolete.Next(member)) {
        const char* name = OrEmpty(member.GetName());
        // The obsolete set may hold packages that were only on offer; there is nothing to remove
        // for those. Removals come after the installations in the list.
        if (state_.installed.FindPackage(name, installed) != KIV_ERR_OK) continue;
        const int code = state_.reinstall.Find(name) >= 0 ? KIV_ERR_REINSTALL : KIV_ERR_OBSOLETE;
        actions.Add(KIV_RESULT(code, name, member.GetVersion(), member.GetFilename(), member.GetDescription(languages),
                               member.GetFileSize()));
    }
    return KIV_ERR_OK;
}
