// The package selection: which packages a run installs, upgrades, patches or
// removes, decided over four collections (a copy of the installed database,
// the available packages, the selected set and the obsolete set), and the
// action list and install check built on it.
//
// Versions are compared with CompareVersion, whose 0 means "equal or
// matching"; "first three components" below means its at-most-three option.
//
// Ownership: a KIVSelect owns its state. The selected set holds records of
// the available database, the obsolete set records of either database; both
// stay valid as long as the KIVSelect (records the sets hold are never
// removed from under them). Results lists are the caller's; records are
// appended only where a comment says so. One thread per KIVSelect, one
// decision per object: made, fed, asked for its action list, destroyed.
#pragma once

#include <cstdint>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivpackageset.h"

class KIVHeader;
class KIVLoadedPackages;
class KIVManager;
class KIVResultList;
class ProgressSink;

// The collections of one decision. The installed database is either the
// selection's own copy of zqokiv.db or, when shared is given, the caller's
// database itself (borrowed: it must outlive the state, and the selection
// only reads it).
struct KIVSelectState {
    explicit KIVSelectState(KIVDatabase* shared = nullptr)
        : own(false), installed(shared != nullptr ? *shared : own), available(true) {}
    KIVDatabase own;         // the copy; empty while another database is shared
    KIVDatabase& installed;  // no platform check
    KIVPackageSet selected;  // at most one header per name
    KIVPackageSet obsolete;
    KIVDatabase available;   // platform check on; several versions per name
    CCStringList reinstall;  // names; empty unless set
    // Names whose installed package a repair choice replaces also when its
    // version is the same and intact: a reinstallation done as one
    // transaction. Empty unless set.
    CCStringList replace;
};

class KIVSelect : public virtual CCObject {
public:
    // Loads the installed copy (LoadInstalled).
    KIVSelect();
    // Decides over installed itself (typically the manager's loaded
    // database) instead of a copy: nothing is read or copied. installed is
    // borrowed and must outlive the selection; LoadInstalled then only
    // empties the sets and gives installed's load code, and
    // LoadInstalledFromFile refuses with KIV_ERR_ARGUMENT.
    explicit KIVSelect(KIVDatabase& installed);
    ~KIVSelect() override = default;
    KIVSelect(const KIVSelect&) = delete;
    KIVSelect& operator=(const KIVSelect&) = delete;

    // --- loading ---------------------------------------------------------
    // Copies every record of zqokiv.db into the installed copy, then empties
    // the selected and obsolete sets and the available database. The
    // database's load code (a missing file is an empty database).
    int LoadInstalled();
    // Adds the packages of a package or bundle file to the available
    // database. KIV_ERR_ARGUMENT for null; packages for another platform are
    // left out and give 0; else KIVDatabase::AddPackageFiles's code.
    int AddAvailableFiles(const char* fileName);
    // Adds every record of an update index (a package-database document,
    // gzip-compressed or plain) to the available database. KIV_ERR_ARGUMENT
    // for null, KIV_ERR_IO when it cannot be opened, the reader's code
    // (KIV_ERR_CORRUPT, KIV_ERR_IO), else 0 (KIV_ERR_PLATFORM is no failure).
    int LoadAvailableIndex(const char* indexPath);
    // The ODXLatestVersion text of an index read the same way.
    int GetLatestVersion(const char* indexPath, CCString& out);
    // Replaces the installed copy with the document of the file.
    // KIV_ERR_ARGUMENT for null, KIV_ERR_IO when it cannot be opened, else
    // the reader's code. On success the obsolete set (which may hold records
    // of the old copy) is emptied.
    int LoadInstalledFromFile(const char* path);
    // The platform text; KIV_ERR_INTERNAL (traced) when there is none.
    int GetPlatform(CCString& out);
    bool MatchesPlatform(const char* pattern);
    // The reinstall names become a copy of names. 0.
    int SetReinstallList(const CCStringList& names);
    // Adds to sorted every langtag the installed and available packages
    // name, in strcmp order, without repeats. 0.
    int GetAllLanguages(CCStringList& sorted);

    // --- choosing -------------------------------------------------------
    // Chooses the best available version of name that spec (null: any)
    // matches. KIV_ERR_ARGUMENT, KIV_ERR_CONFLICT (obsolete),
    // KIV_ERR_NOTFOUND, KIV_ERR_DOWNGRADE, KIV_ERR_ALREADYINSTALLED (same
    // version installed and, with repair, intact: verified through manager,
    // or a manager made for the call when null; a name of the replace list
    // that is no patch is chosen again unverified), KIV_ERR_EXISTS (a patch for
    // a package chosen in this run), else 0. 0 also when nothing changes
    // (the same version again, a patch for another installed base version).
    int SelectPackage(const char* name, const char* spec, bool repair, KIVManager* manager);
    // Moves the highest installed (else available) version of name to the
    // obsolete set, out of the selected set. KIV_ERR_ARGUMENT,
    // KIV_ERR_NOTFOUND; 0 when it is obsolete already.
    int MakeObsolete(const char* name);
    // Every available record (only the Selectable ones when onlySelectable)
    // that is the highest version of its name, then SelectDependencies.
    // DOWNGRADE and ALREADYINSTALLED are tolerated; the last other code.
    int SelectNew(KIVResultList& results, bool onlySelectable);
    // Newer versions (or patches for the installed base) of installed
    // packages, then SelectDependencies.
    int SelectUpgrades(KIVResultList& results);
    // The available packages whose BundleName equals bundleName ignoring
    // case; a record per failed choice. 0 when one was chosen, else
    // KIV_ERR_NOTFOUND. The second text is not read.
    int SelectBundle(const char* bundleName, const char* unused, KIVResultList& results);
    // The package supporting each device, then SelectDependencies. Records:
    // a failed choice (its code), a device only an installed package
    // supports (KIV_ERR_ALREADYINSTALLED), one nothing supports
    // (KIV_ERR_NODEVICE, result unchanged).
    int SelectDeviceSupport(const CCStringList& devices, KIVResultList& results);
    // Language packs of every Localizable package of the target set for each
    // langtag, pass after pass until nothing new is chosen;
    // KIV_ERR_NOLANGUAGE with a record per missing pack.
    int SelectLanguageSupport(const CCStringList& langtags, KIVResultList& results);
    // Retires the language packs whose every langtag is in langtags; their
    // names go to removed (emptied first). KIV_ERR_CONFLICT with a record
    // per pack that cannot be retired.
    int SelectLanguageSupport(const CCStringList& langtags, CCStringList& removed, KIVResultList& results);
    // Completes the selection pass after pass: predecessors and stale
    // language packs made obsolete, unmet dependencies of the target set
    // chosen. Ends when every dependency is met (0); when a dependency cannot
    // be chosen (its KIV_ERR_DEPENDENCY record in results, 12) or is
    // obsolete (KIV_ERR_CONFLICT record, 33); or when a pass changes
    // nothing (the dependencies still unmet get their records, 12). A
    // damaged dependency list gives its KIV_ERR_CORRUPT (record appended).
    // *selected (when given) becomes 1 when a pass changed the selection.
    int SelectDependencies(KIVResultList& results, int* selected = nullptr);
    // Removes from the available database, pass after pass until a pass
    // removes nothing, every record whose dependencies neither the available
    // database nor the installed copy meets. Records the selected or the
    // obsolete set holds stay. The last other failure, else 0.
    int PruneAvailableByMissingDependencies();
    // The state after the run: every selected package, and every installed
    // one neither obsolete nor replaced by a selected one of its name.
    int BuildTargetSet(KIVPackageSet& set);
    int FindObsoletePackages();
    int FindObsoletePredecessors();
    int FindObsoleteLanguagePacks();

    // --- install check and action list ------------------------------------
    // Offers the package files, chooses each one (repair on, through
    // manager), reports what cannot be installed and completes the
    // dependencies. A record per unusable file (before anything is chosen),
    // per failed choice, and for a cancel (KIV_ERR_ABORTED) or a reinstall
    // request (KIV_ERR_REINSTALL), both of which stop at once. A downgrade
    // is reported and tolerated. With loaded (may be null), each file's
    // header comes from there instead of being read again.
    int CheckInstall(const CCStringList& fileNames, const CCStringList* reinstallNames, KIVResultList& results,
                     KIVManager* manager, ProgressSink* progress, KIVLoadedPackages* loaded = nullptr);
    // Appends one action per selected package (new 0, upgrade 14, patch 35,
    // reinstall 34, missing .NET Framework 37; in bundle mode a bundle 36 in
    // place of its members), then one per obsolete installed package
    // (32, or 34 for a reinstall name). Descriptions in the first of
    // languages (may be null) a header offers. Always 0.
    int BuildActionList(KIVResultList& actions, bool bundleMode, const CCStringList* languages);

    KIVSelectState& State() { return state_; }

private:
    // Whether a record is held by the selected or the obsolete set.
    bool IsHeld(XmlNode* record);
    // Adds / removes a selected member, counting the change.
    int AddSelected(KIVHeader& header);
    int RemoveSelected(const char* name);

    KIVSelectState state_;
    bool shared_ = false;
    // Grows with every change of the selected and obsolete sets, so that a
    // dependency pass can tell whether it changed anything.
    uint64_t changes_ = 0;
};
