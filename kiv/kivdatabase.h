// The package database: an XML tree whose root element KIVHeaderSet holds
// one record (a package header) per package, with lazily built indexes by
// package name, by file path and by device name; its binding to the file
// zqokiv.db; and the iterator over its records.
//
// Every operation returns 0 or a KIV_ERR_ code (kivresult.h) unless its
// comment says otherwise. Lookups attach the live record to a KIVHeader
// (borrowed): the header reads and changes the record in place and must not
// outlive the database, nor be used after the record is removed or the
// database is cleared or reloaded. Only AddPackage copies a header's tree,
// MovePackage takes a header's tree over (the header then borrows it), and
// only DetachPackage hands a record over to a header for good.
//
// Indexes. A change that adds, removes or moves records marks the indexes
// stale; the next lookup that needs one rebuilds it and returns the
// rebuild's code in place of searching when that code is not 0 (the lookup
// after it searches the indexes as built). A record changed through a
// borrowed header without one of these operations (a new Name or Version)
// is not seen by the indexes until the next such change.
//
// Threads: a database, its indexes and its iterators belong to one thread;
// callers of the installed database hold the package manager's lock file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "support/xmlnodeindex.h"

class CCStringList;
class KIVHeader;
class KIVDependency;
class KIVLoadedPackages;
class KIVResultList;
class XmlNode;
class XmlSink;
namespace kivdbindex {
class SavedIndex;
}

class KIVDatabase : public virtual CCObject, public CCLastError {
public:
    // An empty database (root KIVHeaderSet, fresh empty indexes). With
    // checkPlatform, AddPackage refuses packages for another platform (the
    // available packages of a selection).
    explicit KIVDatabase(bool checkPlatform);
    ~KIVDatabase() override;
    KIVDatabase(const KIVDatabase&) = delete;
    KIVDatabase& operator=(const KIVDatabase&) = delete;

    // --- the document ---------------------------------------------------
    // The root element KIVHeaderSet; its element children are the records.
    XmlNode* GetRoot() const { return root_; }
    // Drops the tree and starts an empty one. 0, or KIV_ERR_MEMORY when the
    // new root cannot be made (the old tree is gone either way).
    int Clear();
    // Reads a document from the descriptor's position by the header-text
    // rules (the text up to the line that begins "</KIVHeaderSet>").
    // KIV_ERR_CORRUPT when no document came out, when the parser found the
    // text malformed (a damaged record in the middle), or when the text ran
    // to the end of the file without that line (a file cut short: what it
    // still holds must not pass for the whole database); the records then
    // stay as they were. Else the document replaces them.
    int LoadFromFile(int fd);
    // The same from a gzip (or plain) stream opened with zlib, with the same
    // end check. Besides KIV_ERR_CORRUPT: KIV_ERR_IO when the stream holds
    // more after the document, which is then discarded and the records stay.
    int LoadFromStream(gzFile stream);
    // Writes the document at depth 0 (a tab per depth, each tag and text on
    // a line of its own). KIV_ERR_IO when the descriptor refuses bytes,
    // KIV_ERR_MEMORY when the writer runs out of memory, KIV_ERR_INTERNAL
    // (traced) for anything else. The descriptor is the caller's.
    int SaveToFile(int fd);
    // SaveToFile through the given sink.
    int SaveToSink(XmlSink& sink);
    // The text of the root's ODXLatestVersion element into out; empty
    // without one. Always 0.
    int GetLatestVersion(CCString& out);

    // --- indexes (used by the lookups; public for the selection and tests)
    // Rebuilds the name index when stale: every record with a Name text, a
    // name held by several records going to the highest version (the first
    // on ties; one more component counts as higher). KIV_ERR_CORRUPT when a
    // record has no name (it stays out), KIV_ERR_MEMORY when the index
    // cannot grow; 0 when fresh already.
    int BuildNameIndex();
    // Rebuilds the name index, then (when stale) the file and device indexes
    // over the records the name index holds: every File Name and every
    // device text to its record, the first record keeping a key. Results:
    // the name index's code; KIV_ERR_CORRUPT for an indexed record without
    // Files; KIV_ERR_INTERNAL (traced) for a missing or repeated key, which
    // stays out; KIV_ERR_MEMORY when an index cannot grow.
    int BuildFileAndDeviceIndex();
    // Enters one record into the name index by the rule above.
    int IndexByName(XmlNode* record);
    // Whether the name index holds this very record under its name.
    bool IsIndexedRecord(const XmlNode* record) const;

    // --- records --------------------------------------------------------
    // Appends a deep copy of the header's tree as the last record.
    // KIV_ERR_PLATFORM when the database checks platforms and the header
    // does not fit this one; KIV_ERR_ARGUMENT when the header has no tree or
    // the copy cannot be made.
    int AddPackage(KIVHeader& header);
    // AddPackage without the copy: a header's own tree becomes the record,
    // and the header borrows it from then on (see the top: it must not be
    // used after the record is removed or the database cleared or
    // reloaded). A header that borrows its tree already is copied as
    // AddPackage does; on failure the header keeps its tree. Codes as
    // AddPackage.
    int MovePackage(KIVHeader& header);
    // AddPackage of every record of other, in order; the last non-zero code.
    int AddAll(KIVDatabase& other);
    // Unlinks and deletes the indexed record of the name (its highest
    // version). The name index's rebuild code, or KIV_ERR_NOTFOUND.
    int RemovePackage(const char* name);
    // Unlinks and deletes the record the header is attached to, then gives
    // the header a new empty tree. KIV_ERR_NOTFOUND when the header has no
    // tree or its tree is not a record of this database.
    int RemoveHeader(KIVHeader& header);
    // Unlinks and deletes every record in the set in one walk over the
    // records (RemoveHeader walks to its record each time, so removing many
    // that way grows with their product). Nodes that are no records of this
    // database are left alone. The number removed. Not one of the installed
    // database's tracked changes: meant for the packages of a selection.
    int RemoveRecords(const std::unordered_set<const XmlNode*>& records);
    // As RemovePackage, but the record is handed to header, which owns it.
    int DetachPackage(const char* name, KIVHeader& header);

    // --- lookups (attach the record to header) -------------------------
    // The indexed (highest) record of the name; KIV_ERR_NOTFOUND.
    int FindPackage(const char* name, KIVHeader& header);
    // The highest record of the name whose version matches spec (null or
    // empty: any). In patch mode a record that is a patch only counts when
    // it was made for spec's first three components. KIV_ERR_NOTFOUND.
    int FindBestVersion(const char* name, const char* spec, KIVHeader& header, bool patchMode);
    // The record that lists the path (exact bytes) among its files.
    int FindPackageByFile(const char* path, KIVHeader& header);
    // The record that lists the device among its Devices.
    int FindPackageByDevice(const char* device, KIVHeader& header);
    // The highest record that is a language pack for langtag of the base
    // package in a version matching baseVersion. KIV_ERR_CORRUPT when a
    // record's languages cannot be read; KIV_ERR_NOTFOUND.
    int FindLanguagePack(const char* baseName, const char* baseVersion, const char* langtag,
                         KIVHeader& header);
    // Every device of every record, '_' read as a blank, in byte order, once
    // per record that offers it. Always 0.
    int GetDevices(CCStringList& out);
    // Whether some record's InstallRoot holds "%name%" (case-sensitive).
    bool IsRegistryValueInUse(const char* name);
    // The names of the packages whose InstallRoot names the registry value
    // (between percent signs, any letter case), appended to out.
    void PackagesRootedAt(const char* name, CCStringList& out);

    // --- dependencies ---------------------------------------------------
    // Checks header's dependencies against this database, and against
    // other (may be null) for those this one does not meet. Appends one
    // KIV_ERR_DEPENDENCY result per unmet dependency (its name and version,
    // the package's name in the file field) and returns KIV_ERR_DEPENDENCY;
    // a dependency list that cannot be read gives one KIV_ERR_CORRUPT
    // result and KIV_ERR_CORRUPT.
    int CheckDependencies(KIVHeader& header, KIVResultList& results, KIVDatabase* other);
    // CheckDependencies of every record against this database alone; the
    // last non-zero code.
    int CheckAllDependencies(KIVResultList& results);
    // 0 when the highest record of the dependency's name has a version that
    // its version requirement accepts (a shorter installed version needs a '+'),
    // else KIV_ERR_DEPENDENCY.
    int IsDependencySatisfied(const KIVDependency& dependency);

    // --- patches --------------------------------------------------------
    // Merges an installed patch package into the record of the same name:
    // the record takes the patch's version and description (Patch element);
    // each file the patch replaces keeps its old name (with ".bak"), sum and
    // mode in a Backup child of the new entry, and each file it adds gets an
    // empty Backup; the patch's dependencies (except on its own base) and
    // its PreStart, PostInstall, PreRemove and PostVerify replace the
    // record's. KIV_ERR_CORRUPT for a patch without a name; KIV_ERR_NOTFOUND
    // without a record; KIV_ERR_PLATFORM when the database checks platforms
    // and the patch does not fit; KIV_ERR_MEMORY when a node cannot be made
    // (the record is then partly merged: roll the database back).
    int ApplyPatch(KIVHeader& patch);
    // Takes the patch out of the record of name again: sums and modes come
    // back from the backups (and the files on disk get their old modes
    // back), files the patch added are dropped, the version is cut before
    // its last '.'. Dependencies and scripts the merge replaced stay.
    // KIV_ERR_NOTFOUND without a record; KIV_ERR_WRONGTYPE when it is not
    // patched.
    int RemovePatch(const char* name);

    // --- package files --------------------------------------------------
    // Reads the header of a package file, or of every member of a bundle
    // file, into this database with Filename, FileSize (and for a bundle's
    // members the bundle's name, version and description). Goes on past a
    // failing member; the last non-zero code. With loaded (may be null), a
    // package file's header comes from there, read once per transaction,
    // and tells whether the file is a bundle: a package file is then not
    // opened again.
    int AddPackageFiles(const char* path, KIVLoadedPackages* loaded = nullptr);

    bool ChecksPlatform() const { return checkPlatform_; }

    // Reads in every record that may list one of the package's files
    // (KIVHeader::GetFiles without backups), where records are held without
    // their file lists (an installed database read for a change,
    // KIVDatabaseLoad::ForChange): a walk over the records then sees every
    // one that lists such a path. 0, or the code of the package's file list
    // or of a record that could not be read.
    virtual int ReadRecordsListing(const KIVHeader& package);

protected:
    // Reads in the file list of a record held without it; every lookup
    // calls it before it hands a record out or changes it. 0 when the
    // record is whole, else the code of the failed reading.
    virtual int CompleteRecord(XmlNode* record);
    // Hands the tree to the process's retirement slot instead of freeing it
    // (see kivdatabase.cpp); the database is left without a tree, fit only
    // for destruction.
    void RetireTree();
    // Marks every index stale; after any change of the records.
    void MarkAllStale();

private:
    friend class KIVDatabaseIterator;

    int Reset();
    // Attaches the record index holds under key, read in whole;
    // KIV_ERR_NOTFOUND.
    int AttachIndexed(const XmlNodeIndex& index, const char* key, KIVHeader& header);
    // CompleteRecord, then attaches the record to header.
    int AttachWhole(XmlNode* record, KIVHeader& header);
    // AddPackage without the copy: the header's own tree (which it must
    // own) becomes the record, and the header is left without one.
    int AdoptPackage(KIVHeader& header);
    void DeleteTree();

protected:
    // Deletes the tree and takes over newRoot.
    void ReplaceTree(XmlNode* newRoot);

private:
    // Unlinks the indexed record of the name; null with *code set.
    XmlNode* UnlinkIndexed(const char* name, int* code);
    int EnterRecordKeys(XmlNode* record, XmlNode* list, XmlNodeIndex& index, bool fromName,
                        bool* anyMemoryFailure);

    XmlNode* root_ = nullptr;  // owned
    XmlNodeIndex nameIndex_;
    XmlNodeIndex fileIndex_;
    XmlNodeIndex deviceIndex_;
    // Every record of each name, in document order; kept with the name
    // index so that a search among the versions of one name never walks
    // the whole database.
    std::unordered_map<std::string, std::vector<XmlNode*>> recordsByName_;
    bool nameIndexStale_ = true;
    bool fileIndexStale_ = true;
    bool checkPlatform_;
};

// How much of zqokiv.db an installed database reads at construction.
enum class KIVDatabaseLoad {
    // Every record whole.
    Whole,
    // For a transaction that installs or removes a few packages: every
    // record, but each without its file list (kivdbsummary.h) where the file
    // can be read that way, else whole. A lookup reads the file list of the
    // record it hands out, so that what it hands out is whole; a walk over
    // the records (KIVDatabaseIterator, the collision check) sees the
    // records as held, and must read in (ReadRecordsListing) what it needs
    // of their files, and change none of them. A save copies each record
    // still held without its list byte for byte from the file it was read
    // from, and writes the others; the file is the same a save of the whole
    // database would write from a file that the writer made.
    ForChange,
    // For a look-up of one named package's own fields (its name, version,
    // descriptions, size): as LoadOne, but the record is read without its
    // file list where the index finds it; a record so read answers as one
    // that lists no file. Nothing is changed through it.
    Header,
};

// zqokiv.db in the Windows directory (the path of the call running on the
// thread that makes it), loaded at construction. Every change
// clears the clean flag; Commit writes the file when not clean; Rollback
// reads it again. The file is replaced atomically (a synced temporary file
// renamed over it), so a failed or interrupted save leaves the old file
// whole. A file that exists but cannot be read is never written over: once
// a load has failed, every change and every save refuses with the load's
// code and nothing changes, until a later Rollback reads the file
// successfully.
class KIVInstalledDatabase : public KIVDatabase {
public:
    // Loads the file (a missing file gives an empty database). A failed load
    // stays in the error slot (Load's code) and the object is clean, so
    // that destroying it leaves the unreadable file alone.
    KIVInstalledDatabase();
    // For an operation that reads one package only: with a name (not null
    // or empty), LoadOne(name); else as the constructor above.
    explicit KIVInstalledDatabase(const char* onlyPackage);
    // With load ForChange and no package named, the database for a change
    // (KIVDatabaseLoad); else as the constructor above.
    KIVInstalledDatabase(const char* onlyPackage, KIVDatabaseLoad load);
    // Commits; its result is lost (commit explicitly to see it). The tree
    // is retired, not freed (RetireTree).
    ~KIVInstalledDatabase() override;

    // Reads zqokiv.db: 0 also when it does not exist (the records in memory
    // stay as they are). When it exists but is no whole database (bytes that
    // are no XML, a document cut short or of another shape)
    // KIV_ERR_CORRUPT; when it cannot be opened or read (no permission, no
    // regular file) KIV_ERR_IO; KIV_ERR_MEMORY when memory ran out. Each is
    // traced and put into the error slot, and the records stay.
    // KIV_ERR_INTERNAL when the path could not be built.
    int Load();
    // Why the last load failed, in plain words after the file's name ("is
    // damaged: ...", "cannot be read: Permission denied"); empty when it
    // did not.
    const std::string& LoadProblem() const { return loadProblem_; }
    // Reads only what a look-up of name needs: where the derived index is
    // current, the record of that name alone (or none, when it has no
    // record), and the database is then partial: every change and save
    // refuses with KIV_ERR_INTERNAL, and a commit writes nothing. Without a
    // current index, Load, which then also writes the index for the next
    // such call (kivdbindex.h). Codes as Load. withoutFiles: the record
    // found through the index comes without its file list
    // (KIVDatabaseLoad::Header).
    int LoadOne(const char* name, bool withoutFiles = false);
    bool IsPartial() const { return partial_; }
    // Writes zqokiv.db (permission 0600) through a temporary file in the
    // same directory. KIV_ERR_IO when it cannot be written, also into the
    // error slot; the failed load's code when the last load failed.
    int Save();
    // Save when not clean; clean afterwards on success.
    int Commit();
    // Load; clean afterwards on success, unchanged on failure.
    int Rollback();
    // 0, or KIV_ERR_NOTFOUND when zqokiv.db does not exist.
    int Exists();
    bool IsClean() const { return clean_; }

    // The database's changes, each clearing the clean flag whether it
    // succeeded or not. After a failed load each gives the load's code
    // without changing anything (and the flag stays).
    int AddPackage(KIVHeader& header);
    int MovePackage(KIVHeader& header);
    int AddAll(KIVDatabase& other);
    int RemovePackage(const char* name);
    int DetachPackage(const char* name, KIVHeader& header);
    int Clear();
    int ApplyPatch(KIVHeader& patch);
    int RemovePatch(const char* name);
    int AddPackageFiles(const char* path);

    int ReadRecordsListing(const KIVHeader& package) override;
    // Whether records are held without their file lists.
    bool HoldsUnreadRecords() const { return unread_ != nullptr; }

protected:
    int CompleteRecord(XmlNode* record) override;

private:
    struct Unread;

    // Reads the file without its file lists (KIVDatabaseLoad::ForChange),
    // or whole where it cannot.
    int LoadForChange();
    // ReadRecordsListing for one path.
    int ReadRecordListing(const char* path);
    // Save of a database holding unread records: the file written record
    // by record, the unread ones copied from the file they were read from.
    int SaveSpliced(kivdbindex::SavedIndex& sink, const char* path);
    // After a spliced save replaced the file: the unread records now stand
    // at the spans the save wrote them to.
    void FollowSave(const kivdbindex::SavedIndex& sink, const char* path);
    // The failed load's code while the file is known to be unreadable;
    // KIV_ERR_INTERNAL (traced) for a change of a partial database.
    int RefuseAfterFailedLoad() const;
    // Load, and with refreshIndex the derived index brought up to date.
    int LoadWhole(bool refreshIndex);

    // zqokiv.db as the call that made this object found it (KIVCallPaths);
    // empty when it could not be built.
    CCString path_;
    bool clean_ = true;
    bool loadFailed_ = false;
    int loadCode_ = 0;  // the failed load's code
    std::string loadProblem_;
    bool partial_ = false;
    // The file the unread records are read from; null when every record
    // is whole.
    std::unique_ptr<Unread> unread_;
};

// Walks the records of a database in document order over the live tree.
// The record it will hand out next must not be removed while it is in use;
// removing the one just handed out is fine.
class KIVDatabaseIterator : public virtual CCObject {
public:
    explicit KIVDatabaseIterator(KIVDatabase& database);
    ~KIVDatabaseIterator() override = default;
    KIVDatabaseIterator(const KIVDatabaseIterator&) = delete;
    KIVDatabaseIterator& operator=(const KIVDatabaseIterator&) = delete;

    // Attaches the next record to header and gives true; false at the end.
    bool Next(KIVHeader& header);
    // The records not yet handed out.
    int Remaining() const;

private:
    XmlNode* next_;
};

// The first child of a list element whose Name text equals name ignoring
// ASCII case, or null.
XmlNode* FindChildByName(XmlNode* list, const char* name);
