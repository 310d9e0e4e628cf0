// The package header: the XML description of one package (or bundle) that
// stands at the front of every package file, in every record of the package
// database and in the update index. KIVHeader is the one class through which
// the package manager reads and writes that vocabulary; three small entry
// records carry its list-valued elements out in owning lists.
//
// The vocabulary (every element is a direct child of the root unless said
// otherwise; names are compared case-sensitively; list readers accept any
// element name for the repeated children, writers use the one in brackets):
//   Name, Version                 text; required
//   Description                   text, or children named by language code
//                                 ("EN" is the default) holding text; required
//   Platforms [Platform]          platform patterns; required (absent: any
//                                 platform matches, yet the header is invalid)
//   InstallRoot                   text; required unless a bundle
//   Dependencies [Dependency]     Name (required), Version, optional empty Slave
//   Dependency                    older form: a run of these under the root,
//                                 read only when Dependencies is absent; it
//                                 makes the header invalid
//   Languages [Language]          Langtag and Name (required), Version
//   Devices, Predecessors (Name)  lists of texts
//   Files [File]                  Name, SHASum, Mode (octal text), Backup
//   RegistryKeys                  Name and Value per child
//   PreStart, PostInstall, PreRemove, PostRemove, PostVerify
//                                 one command line as text, or one per child
//   Selectable, Application, Localizable, UnRestartable, KIVBundle
//                                 empty flags
//   Patch                         empty, or a patch description as Description
//   DotNetVersion                 text, or a Version child holding it
//   Filename, FileSize ("%d"), BundleName, BundleVersion,
//   BundleDescription, BundleTag  texts added to database records
//
// The text of an element is the text node that is its first child other than
// an attribute; an element without one has an empty text, a missing element
// none (null). Every lookup searches the direct children of the root (or of a
// list element) and takes the first match: later duplicates are not seen.
//
// Ownership: a header either owns its tree or borrows it. A borrowed tree is
// typically a live record of a package database: setters change that record
// in place, and the header must not outlive the database. Text getters give
// pointers into the tree, valid until the tree changes.
//
// Errors: a constructor that fails leaves its code in the error slot
// (KIV_ERR_IO when the path cannot be opened, KIV_ERR_CORRUPT when the text
// yields no element). Once the slot holds a code, the operations that return
// a code do nothing and return it; the operations that load or replace the
// tree (ReadFd, ReadFile, Attach, Adopt, Reset, CreateEmpty, Release, Clear,
// assignment) start afresh. A destroyed header holds KIV_ERR_INTERNAL.
//
// Nothing here locks: one thread at a time per header (and per tree).
#pragma once

#include <vector>

#include <cstdint>
#include <new>

#include "foundation/ccobject.h"
#include "foundation/ccptrlist.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"

class XmlNode;

// One dependency: a package that must be installed.
class KIVDependency : public CCObject {
public:
    KIVDependency() = default;
    KIVDependency(const char* name_, const char* version_, int32_t slave_)
        : name(name_), version(version_), slave(slave_) {}
    ~KIVDependency() override = default;
    KIVDependency(const KIVDependency&) = default;
    KIVDependency& operator=(const KIVDependency&) = default;

    CCString name;
    CCString version;  // a version requirement; empty when none was given
    int32_t slave = 0;  // 1: removed together with the package depending on it
};

// One language-pack entry: the package is a language pack for a base package.
class KIVLanguage : public CCObject {
public:
    KIVLanguage() = default;
    KIVLanguage(const char* langtag_, const char* name_, const char* version_)
        : langtag(langtag_), name(name_), version(version_) {}
    ~KIVLanguage() override = default;
    KIVLanguage(const KIVLanguage&) = default;
    KIVLanguage& operator=(const KIVLanguage&) = default;

    CCString langtag;
    CCString name;     // the base package
    CCString version;  // version requirement of the base package
};

// One file of a package.
class KIVFileEntry : public CCObject {
public:
    KIVFileEntry() = default;
    KIVFileEntry(const char* path_, int32_t mode_, const char* sum_)
        : path(path_), mode(mode_), sum(sum_) {}
    ~KIVFileEntry() override = default;
    KIVFileEntry(const KIVFileEntry&) = default;
    KIVFileEntry& operator=(const KIVFileEntry&) = default;

    CCString path;
    int32_t mode = 0;  // permission bits
    CCString sum;      // 40 hexadecimal digits of SHA-1, or empty
};

// One file of a package as a view into its header's tree (see
// KIVHeader::GetFileViews): the texts are borrowed.
struct KIVFileView {
    const char* path;
    int32_t mode;     // permission and type bits, 0 when not recorded
    const char* sum;  // never null; empty when not recorded
};

// Destroys an entry of any of the three lists through its virtual
// destructor; the item is the entry's CCObject part.
void KIVDestroyEntry(void* item);

// A list that owns copies of its entries: Add stores a copy (the caller's
// entry stays the caller's), removal and destruction delete the copy, and
// assignment copies every entry (see CCPtrList::operator=). A copy that
// cannot be made leaves CBR_NO_MEMORY as the list's last error.
template <typename Entry>
class KIVEntryList : public CCPtrList {
public:
    KIVEntryList() = default;
    ~KIVEntryList() override { RemoveAll(); }
    KIVEntryList(const KIVEntryList&) = delete;
    KIVEntryList& operator=(const KIVEntryList& other) {
        CCPtrList::operator=(other);
        return *this;
    }

    int Add(const Entry& entry) { return CCPtrList::Add(ToItem(&entry)); }
    // The stored entry (no copy), or null when out of range or in error.
    Entry* GetAt(int index) const {
        void* item = CCPtrList::GetAt(index);
        return item == nullptr ? nullptr : static_cast<Entry*>(static_cast<CCObject*>(item));
    }

    void* CreateItem(void* item) override;
    void DestroyItem(void* item) override { KIVDestroyEntry(item); }

private:
    // Items travel as pointers to the entry's CCObject part, so that one
    // routine destroys the entries of every list.
    static void* ToItem(const Entry* entry) {
        return static_cast<CCObject*>(const_cast<Entry*>(entry));
    }
};

class KIVDependencyList : public KIVEntryList<KIVDependency> {};
class KIVLanguageList : public KIVEntryList<KIVLanguage> {};
class KIVFileEntryList : public KIVEntryList<KIVFileEntry> {};

class KIVHeader : public virtual CCObject, public CCLastError {
public:
    // An owned, empty root element "KIVHeader" (error KIV_ERR_MEMORY and no
    // tree when it cannot be made).
    KIVHeader();
    // Reads the header at the front of the file a path text names; error
    // KIV_ERR_IO and no tree when it cannot be opened, else as ReadFd.
    explicit KIVHeader(const char* path);
    // ReadFd on a descriptor the caller keeps.
    explicit KIVHeader(int fd);
    // Borrows node as the root (Attach).
    explicit KIVHeader(XmlNode* node);
    // Release, then the error slot becomes KIV_ERR_INTERNAL, so that a
    // destroyed header never reads as valid.
    ~KIVHeader() override;
    KIVHeader(const KIVHeader&) = delete;
    // Unless assigned to itself: releases the tree, then owns a deep copy of
    // the other's tree (no tree when the other has none; KIV_ERR_MEMORY in
    // the error slot when the copy cannot be made).
    KIVHeader& operator=(const KIVHeader& other);

    // --- the tree ---
    // Releases the tree and reads the header text at fd's position (see
    // headertext.h), leaving fd at the payload. 0 and an owned root; else
    // KIV_ERR_CORRUPT, in the error slot too, with an owned empty root.
    int ReadFd(int fd);
    // Opens the path read-only, ReadFd, closes. KIV_ERR_IO (in the error
    // slot, no tree) when the path cannot be opened.
    int ReadFile(const char* path);
    // Writes the tree through the XML writer at depth 0; KIV_ERR_IO when
    // any write fails or there is no tree.
    int WriteFd(int fd);
    // Creates or truncates the file (permission 0600), WriteFd, closes;
    // KIV_ERR_IO when it cannot be opened.
    int WriteFile(const char* path);
    // Release, then borrow node (null leaves no tree).
    void Attach(XmlNode* node);
    // Release, then own node (null leaves no tree).
    void Adopt(XmlNode* node);
    // Release, then an owned empty "KIVHeader" root: 0 or KIV_ERR_MEMORY.
    int Reset();
    int CreateEmpty();
    // Deletes the tree when owned, then Clear.
    void Release();
    // Forgets the root without deleting it; not borrowed; error slot 0.
    void Clear();
    XmlNode* GetRoot() const { return root_; }
    // Whether there is a root and this header owns it.
    bool OwnsTree() const { return root_ != nullptr && !borrowed_; }
    // True when there is no root or the root has no child.
    bool IsEmpty() const;
    // Name, Platforms, Description and Version present; InstallRoot too
    // unless a bundle; no top-level Dependency unless Dependencies exists.
    bool IsValid() const override;

    // --- texts: a pointer into the tree, or null when the element is missing ---
    const char* GetName() const;
    const char* GetVersion() const;
    // The localised text of Description; languages is an optional list of
    // codes in order of preference:
    //   1. a text node as the element's first child answers, whatever the list;
    //   2. with a list: the first code the element has a child of, else the
    //      child "EN", else the element's first child;
    //   3. without a list: only the child "EN" (null without one).
    const char* GetDescription(const CCStringList* languages = nullptr) const;
    // The same over Patch; null when the header is not a patch.
    const char* GetPatchDescription(const CCStringList* languages = nullptr) const;
    const char* GetInstallRoot() const;
    const char* GetFilename() const;
    // The decimal value of FileSize; 0 when absent or empty.
    int32_t GetFileSize() const;
    const char* GetBundleTag() const;
    const char* GetBundleName() const;
    const char* GetBundleVersion() const;
    const char* GetBundleDescription() const;
    // The element's own text, else the text of its Version child; null when
    // that is missing or empty.
    const char* GetDotNetVersion() const;

    // Setters create the element when missing (as the root's last child) and
    // make text (null: empty) its only content: a text node that is the first
    // content child is replaced, child elements make way for it. 0, or
    // KIV_ERR_MEMORY when a node cannot be made (also when there is no tree).
    int SetName(const char* text);
    int SetVersion(const char* text);
    int SetDescription(const char* text);
    int SetFilename(const char* text);
    int SetFileSize(int32_t size);  // written with "%d"
    int SetBundleTag(const char* text);
    int SetBundleName(const char* text);
    int SetBundleVersion(const char* text);
    int SetBundleDescription(const char* text);

    // --- scripts: the command lines in lines (emptied first) ---
    // A text node as first child is the one line (even when empty); else
    // each child element whose text is not empty gives one line, in order.
    // 0, or KIV_ERR_NOTFOUND with lines untouched when the element is missing.
    int GetPreStart(CCStringList& lines) const;
    int GetPostInstall(CCStringList& lines) const;
    int GetPreRemove(CCStringList& lines) const;
    int GetPostRemove(CCStringList& lines) const;
    int GetPostVerify(CCStringList& lines) const;
    // One plain command line, as the text setters.
    int SetPreStart(const char* text);
    int SetPostInstall(const char* text);
    int SetPreRemove(const char* text);
    int SetPostRemove(const char* text);
    int SetPostVerify(const char* text);

    // --- lists: 0, or KIV_ERR_CORRUPT after skipping every entry that lacks
    // a required text (the good entries are all in the list); KIV_ERR_MEMORY
    // when the output list refuses an entry ---
    // Appends the Dependencies children, or the older top-level run of
    // Dependency elements (names compared ignoring case) when Dependencies
    // is absent. Entries need a name.
    int GetDependencies(KIVDependencyList& out) const;
    // Appends the Languages children; entries need a langtag and a name.
    int GetLanguages(KIVLanguageList& out) const;
    // Appends one slave dependency per language entry (the base package's
    // name and version); the result of GetLanguages.
    int GetLanguageDependencies(KIVDependencyList& out) const;
    // Replaces the content of out with the text of each Devices child.
    int GetDevices(CCStringList& out) const;
    // Appends the Name text of each Predecessors child; entries need a name.
    int GetPredecessors(CCStringList& out) const;
    // Appends the text of each Platforms child.
    int GetPlatforms(CCStringList& out) const;
    // Appends path (Name, required), mode (Mode as octal, 0 when absent or
    // empty) and sum (SHASum) of each Files child. With backups, a File
    // whose Backup has content is followed by an entry for the backup copy:
    // its Name, mode 0, empty sum.
    virtual int GetFiles(KIVFileEntryList& out, bool includeBackups) const;
    // The same entries as GetFiles, as views into the tree: valid while the
    // tree is and unchanged. A package of many files is walked this way
    // without a copy of every path and sum (a quarter of the tree's size).
    // Appends to out; codes as GetFiles (KIV_ERR_MEMORY when out cannot
    // grow).
    int GetFileViews(std::vector<KIVFileView>& out, bool includeBackups) const;

    // List setters: the list element is emptied (created when missing), then
    // gets one child per entry. Every entry is checked before the tree
    // changes: KIV_ERR_CORRUPT for an entry without a name (a language
    // without a langtag), leaving the tree as it was. KIV_ERR_MEMORY when a
    // node cannot be made (what was added stays).
    int SetDependencies(const KIVDependencyList& dependencies);
    int SetLanguages(const KIVLanguageList& languages);
    // Removes the Languages element. 0.
    int ClearLanguages();
    // Appends one Language to Languages (created when missing):
    // KIV_ERR_INTERNAL when Languages cannot be found or made,
    // KIV_ERR_MEMORY when the entry cannot be made.
    int AddLanguage(const KIVLanguage& language);
    // Platforms gets one Platform child per text.
    int SetPlatforms(const CCStringList& platforms);

    // --- flags ---
    bool IsSelectable() const;
    bool IsApplication() const;
    bool IsLocalizable() const;
    bool IsPatch() const;
    bool IsRestartable() const;  // true unless UnRestartable is present
    // A root named KIVBundle, or a KIVBundle child.
    bool IsBundle() const;
    // Some Dependencies child has a Slave element (the older top-level form
    // is not consulted).
    bool HasSlaveDependencies() const;
    // True adds the empty element when missing; false removes every one.
    // 0, or KIV_ERR_MEMORY when the element cannot be made.
    int SetSelectable(bool on);
    int SetLocalizable(bool on);
    int SetBundle(bool on);
    int SetPatch(bool on);

    // --- other ---
    // A Files child whose Name text equals path exactly.
    bool HasFile(const char* path) const;
    // True without Platforms; else true when some child's text is not empty
    // and matches the running platform (KIVPlatform::Matches).
    bool MatchesPlatform() const;
    // Replaces every occurrence of search by replacement in the text of
    // every node (element names, attributes and text nodes alike), left to
    // right, going on after each inserted text. An empty or null search
    // changes nothing. 0, or KIV_ERR_MEMORY when a text cannot be built (the
    // nodes done so far stay changed).
    int ReplaceText(const char* search, const char* replacement);

private:
    XmlNode* Element(const char* name) const;
    const char* Text(const char* name) const;
    int SetText(const char* name, const char* text);
    int GetScript(const char* name, CCStringList& lines) const;
    int SetFlag(const char* name, bool on);
    const char* LocalisedText(const char* name, const CCStringList* languages) const;
    // Hands each entry of GetFiles to take (which returns a KIV_ERR_ code).
    template <typename Take>
    int WalkFiles(bool includeBackups, Take take) const;

    XmlNode* root_ = nullptr;
    bool borrowed_ = false;
};

template <typename Entry>
void* KIVEntryList<Entry>::CreateItem(void* item) {
    const Entry* source = static_cast<const Entry*>(static_cast<CCObject*>(item));
    Entry* copy = new (std::nothrow) Entry(*source);
    return copy == nullptr ? nullptr : ToItem(copy);
}
