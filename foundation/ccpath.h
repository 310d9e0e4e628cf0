// The file path object of the whole system: one Windows path text, kept with
// backslashes only, and six parts split from it.
//
// Parts of 'C:\dir\sub\file.txt':
//   drive 'C:'   directory '\dir\sub\'   name 'file'   extension '.txt'
//   parent 'C:\dir\sub\'   leaf 'file.txt'   full path the whole text
// Every setter turns each '/' into '\' and splits again; the split itself
// also takes '/' as a separator. The parts follow the text only: a path that
// ends in a separator still has the component before it as its leaf, and a
// dot in a directory or at the start of the last component never begins an
// extension.
//
// The file-system questions and actions go through the platform layer
// (platform/fileops.h), which maps the text to a host path; each answers
// false (Stat: -1) for an empty path and none throws. Stat and the
// operations built on it ignore trailing separators.
//
// A CCPath has no locking: one thread at a time per object.
#pragma once

#include <cstdint>

#include "foundation/ccstring.h"
#include "platform/filesystem.h"

class CCStringList;

class CCPath {
public:
    CCPath() = default;
    CCPath(const char* text);       // NOLINT(google-explicit-constructor)
    CCPath(const CCString& text);   // NOLINT(google-explicit-constructor)
    CCPath(const CCPath& other);
    ~CCPath() = default;

    CCPath& operator=(const char* text);
    CCPath& operator=(const CCString& text);
    CCPath& operator=(const CCPath& other);

    // Null leaves all seven parts empty.
    void Set(const char* text);

    // --- building; each returns the new full path ---
    // Joins with exactly one backslash: the path's own trailing backslashes
    // go first, and the component is taken unchanged (so '\x' after 'C:\a'
    // gives 'C:\a\\x'). An empty path becomes the component alone; a null
    // component counts as empty.
    const char* Append(const char* component);
    // The text added with no separator.
    const char* AppendText(const char* text);
    // The directory of a module's file (null: this program), ending in one
    // backslash; an empty path when the directory cannot be found.
    const char* SetModuleDirectory(const void* module = nullptr);
    // The current directory in drive form, ending in one backslash; an
    // empty path when it cannot be read.
    const char* SetCurrentDirectory();
    // HOME, as the drive form of the host path it names, ending in one
    // backslash; a lone backslash when HOME is not set.
    const char* SetHomeDirectory();

    // --- parts; never null ---
    const char* GetDrive() const { return drive_.GetString(); }
    const char* GetDirectory() const { return directory_.GetString(); }
    const char* GetName() const { return name_.GetString(); }
    const char* GetExtension() const { return extension_.GetString(); }
    const char* GetParent() const { return parent_.GetString(); }
    const char* GetLeaf() const { return leaf_.GetString(); }
    const char* FullPath() const { return fullPath_.GetString(); }
    const char* GetPath() const { return fullPath_.GetString(); }
    // In bytes.
    int Length() const { return fullPath_.Length(); }

    // --- the file system ---
    // The status of the path without its trailing backslashes: 0 with
    // record filled, or -1 (record unchanged).
    int Stat(zqplat::FileStatus& record) const;
    bool Exists() const;
    bool IsDirectory() const;
    bool IsFile() const;
    // Whether the file can be opened for appending. The probe creates an
    // empty file where none was, and leaves it there.
    bool CanWrite() const;
    // Grants write permission to an existing path; false when it is missing.
    bool SetWritable() const;
    // True when nothing is left at the path, also when nothing was there. A
    // directory goes only when it is empty. A symbolic link is removed as a
    // link, dangling or not; its target is never touched.
    bool Remove() const;
    // As Remove, after making an existing path writable (a link's target is
    // left as it is).
    bool ForceRemove() const;
    // Makes every missing directory from the root down, the last component
    // included. Stops at the first one that cannot be made (an existing
    // file of that name included) and returns false, keeping those made.
    bool CreateDirectories() const;

    // The path, its parent, its grandparent and so on up to the root, in
    // that order (a relative path ends with an empty text). The list is
    // emptied first.
    void GetAncestors(CCStringList& list) const;

    // Exact, case-sensitive comparison of the full path; null is never
    // equal.
    bool IsEqual(const char* text) const;
    bool IsEqual(const CCString& text) const;
    bool IsEqual(const CCPath& other) const;

    // Change only the stored full path, not the other parts; each returns
    // the text.
    const char* StripTrailingSeparators();
    const char* AddTrailingSeparator();

    // --- the string operations the above are built from ---
    // Removes every trailing backslash.
    static void StripSeparators(CCString& text);
    // Removes them and adds exactly one; an empty text becomes '\'.
    static void AddSeparator(CCString& text);
    // AddSeparator unless the text is empty, then the component.
    static void AppendComponent(CCString& text, const char* component);
    // Every '/' becomes '\'.
    static void NormalizeSeparators(CCString& text);

private:
    void Split(const char* text);

    CCString drive_;
    CCString directory_;
    CCString name_;
    CCString extension_;
    CCString parent_;
    CCString leaf_;
    CCString fullPath_;
};
