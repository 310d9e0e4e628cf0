// Ini files in memory: one file object per file, its sections, and the
// cache that keeps one object per file for the whole process.
//
// The format, as read: lines end in LF or CR LF; blanks (space, tab) around
// a line are dropped; empty lines and lines beginning with ';', '#' or ':'
// are skipped (a ';' later in a line belongs to the value). '[name]' starts
// a section; a name seen earlier in the file (ignoring case) makes its
// second block be skipped: the first section wins. 'key = value' is an
// entry of the current section, split at the first '='; a later entry with
// the same key (ignoring case) replaces the earlier one: the last key wins.
// A file that begins with a UTF-16 byte-order mark (either byte order) is
// read as UTF-16 and converted to UTF-8; a UTF-8 byte-order mark is passed
// over.
//
// As written: sections in ascending byte order of their lower-cased names,
// written lower-cased; entries in ascending byte order of their lower-cased
// keys, each as 'Key=value' with the key in the case of its latest write;
// an empty line after each section; CR LF line ends; UTF-8 without a mark.
// Comments, skipped lines, the order and the encoding of the file are lost.
// A section name, key or value holding CR or LF is refused, never written:
// it would add lines of its own to the file.
//
// The file is read with share mode deny-write and rewritten in place with
// deny-all, each open retried for 10 seconds while another process holds
// the file, so no reader sees a half-written file. Replacing the file by a
// renamed temporary one was not chosen: a write of a read-only file must
// fail as it always has, and a file shared with other programs (a link, its
// owner and mode) keeps its identity.
//
// Nothing here locks. A file object is used by one thread at a time: the
// profile functions hold their cache's lock around every use.
#pragma once

#include <cstdio>

#include "foundation/cchashtable.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "foundation/ccstringmap.h"
#include "foundation/ccthread.h"
#include "platform/filestamp.h"

// One section: its entry lines under their lower-cased keys. The section
// does not know its own name; that is its key in the file object.
class CCIniSection : public CCObject {
public:
    CCIniSection();
    ~CCIniSection() override = default;
    CCIniSection(const CCIniSection&) = delete;
    CCIniSection& operator=(const CCIniSection&) = delete;

    // Stores the line 'key=value' under the lower-cased key, replacing the
    // key's line. 0; 2 for a null or empty key, a null value, or a CR or LF
    // in either; 1 when the line cannot be made.
    int SetValue(const char* key, const char* value);
    // The text after the first '=' of the key's line, or null (also for a
    // null key). Belongs to the section, valid until the key changes.
    const char* GetValue(const char* key);
    // 0; 2 for a null key; 3 when the key is missing.
    int RemoveKey(const char* key);
    // Appends the keys as their lines write them (the part before the first
    // '='), in ascending byte order of the lower-cased keys.
    int GetKeys(CCStringList& list);
    // Writes each line with CR LF, in the order of GetKeys. 0; 2 for a null
    // stream or a failed write.
    int Write(FILE* stream);
    int Count() const { return lines_.Count(); }
    // 0, or the code with which the line table failed at construction.
    int GetLastError() const { return lines_.GetLastError(); }

private:
    CCString line_;  // scratch for building a line
    CCNoCaseStringMap lines_;
};

// Flag bits of a file object.
enum CCIniFileFlags : int {
    CCINI_DEFERRED = 1,  // changes stay in memory, and the file is not reloaded
};

// One file in memory: a table of sections under their lower-cased names
// (with the NUL). Results are 0 or a CBaseResult: 1 out of memory, 2 a bad
// argument or a file that cannot be read or written, 3 not found.
//
// The memory follows the disk: a value read (GetValue, GetList of a value)
// first checks the file's stamp (modification time with nanoseconds, and
// size) and reloads when it differs from the one of the last load or save;
// every change is written at once. With deferred writes the object neither
// reloads nor writes until deferral ends or a forced save runs.
class CCIniFile : public CCHashTable {
public:
    CCIniFile();
    // Writes pending changes, deferred ones too, then destroys the sections.
    ~CCIniFile() override;

    // 2 for a null or empty path; else takes the path, forgets the loaded
    // stamp and pending changes, and loads.
    int Open(const char* path);
    // Discards the sections and reads the file. 0, also for a missing file
    // (which loads as empty); 2 for a directory, a file that cannot be
    // opened within the time-out or read, or no path (empty object; the
    // next read loads again); 1 out of memory (the sections read so far
    // stay).
    int Load();
    // 0 when deferred; else loads when the file's stamp differs from the
    // loaded one or the file cannot be found, and returns the load's result.
    int ReloadIfChanged();
    // Discards the sections and reads them from bytes that belong to no
    // file (a signed file's content, checked in memory and read from the
    // same bytes). The object is left without a path and deferred, so it
    // never reloads or writes. 0; 1 out of memory (the sections read so far
    // stay).
    int LoadFromBytes(const char* bytes, size_t length);
    // Writes the file when forced, or when there are changes and writes are
    // not deferred; 0 without writing otherwise and when there is no path.
    // The file is replaced whole by a rename (a link or a second name at
    // the path is replaced, never written through), keeping an existing
    // file's permissions, under the writer's lock on the file it replaces.
    // 2 when the file is held for the whole time-out or the new one cannot
    // be written (the changes stay pending, and the object does not reload
    // the file over them).
    int Save(bool force);
    void SetDeferred(int deferred);
    bool IsDeferred() const { return (flags_ & CCINI_DEFERRED) != 0; }
    bool IsDirty() const { return dirty_ != 0; }
    const char* GetPath() const { return path_.GetString(); }

    // The section under the lower-cased name; null for a null or empty name
    // or when missing.
    CCIniSection* FindSection(const char* name);
    // The existing section or a new empty one; null for a null or empty
    // name, a name holding CR or LF, or when it cannot be made.
    CCIniSection* AddSection(const char* name);
    // 0; 2 for a null or empty name; 3 when missing.
    int RemoveSection(const char* name);

    // Reloads if changed (a failure gives null), then the text after the
    // first '=' of the key's line; null when the section or key is missing
    // or an argument is null. Belongs to the object.
    const char* GetValue(const char* section, const char* key);
    // Empties list, then:
    //   section and key: the value (or, when missing, the default) split at
    //     ';' (an empty value is one empty item), read as GetValue reads it
    //     (reloading if changed); the split's result;
    //   section null: the section names, lower-cased, in byte order;
    //   key null: the keys of the section as written, in byte order of the
    //     lower-cased keys (none when the section is missing);
    //   the two listings give the default, unsplit, as their one item when
    //     they find nothing. They read the memory without reloading.
    // 2 for a null default.
    int GetList(const char* section, const char* key, const char* defaultValue,
                CCDelimitedStringList& list);
    // Reloads if changed (its failure is returned), then:
    //   section null: a forced save;
    //   key and value: sets the value in the section (made when missing);
    //     nothing is written when it holds exactly this value;
    //   key, null value: removes the key (the file is written even when the
    //     key was missing, but not when the section is);
    //   null key, value: 2;
    //   null key and value: removes the section (nothing written when it
    //     was missing).
    // A change marks the object dirty and saves without force. 2 for a CR
    // or LF in the section, key or value (nothing changes); 1 when a new
    // section cannot be made.
    int Write(const char* section, const char* key, const char* value);

    // The table's values: a new empty section, and its deletion.
    void* CreateItem(void* value) override;
    void DestroyItem(void* value) override;

private:
    // The section name lower-cased into name_; false when it cannot be.
    bool FoldName(const char* name);
    // Reads the lines of the file's bytes into sections.
    int Parse(const char* bytes, size_t length);
    int ParseLine(const char* line, size_t length, CCIniSection*& current);
    int WriteFile(FILE* stream);
    // Writes the sections to a temporary file beside the path, with the
    // permissions mode, and renames it over the path. 0 or 2.
    int WriteReplacement(uint32_t mode);

    CCString path_;
    CCString name_;  // scratch for lower-casing names
    zqplat::FileStamp loaded_;
    int flags_ = 0;
    int dirty_ = 0;
};

// A cache of file objects, one per file, each created empty and opened on
// first use and destroyed with the cache. The key is the host path the text
// names (zqplat::ToHostPath), so two texts for one file ('C:\a.ini',
// 'c:/a.ini' ...) share one object; the object keeps the first text.
//
// The cache's lock guards the table and its objects: a caller holds it
// from Get to the last use of the object and of any text it handed out.
// The calls below also take it themselves (it is re-entrant).
class CCIniCache : public CCHashTable {
public:
    CCIniCache();
    // Destroys every file object (each writes its pending changes).
    ~CCIniCache() override;

    // The object of the file, made and opened when new or never opened (the
    // open's result is ignored: a missing file is an empty one). Null for a
    // null or empty path, or when no object can be made.
    CCIniFile* Get(const char* path);
    // The object of the file, made (unopened) when new; null as Get.
    CCIniFile* FindOrAdd(const char* path);
    // The object of the file, or null.
    CCIniFile* Lookup(const char* path);
    // Destroys the object of the file. 0; 2 for a null or empty path; 3
    // when there is none.
    int Remove(const char* path);

    void Lock() { lock_.Lock(); }
    void Unlock() { lock_.Unlock(); }
    CCMutex& GetLock() { return lock_; }

    // The table's values: a new empty file object, and its deletion.
    void* CreateItem(void* value) override;
    void DestroyItem(void* value) override;

private:
    CCMutex lock_;
};
