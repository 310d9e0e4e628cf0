// The file primitives of the package manager's journal: each one change
// to the file system, not journaled, with its result as a journal code
// (TransfsCode) kept as the last error. The journal (Transfs) makes its
// changes with them, and so do the undo steps that the journal file on
// disk (journalfile.h) reads back, which thus need nothing of Transfs.
//
// Paths are Windows path texts. A move renames when source and target lie
// on one file system; across volumes (or wherever the rename fails) it
// copies the bytes and deletes the source. Links are never followed at a
// target path; the directories above a path are followed as usual.
#pragma once

#include <cstdint>

#include "platform/filesystem.h"

// Result codes of the journal. Errno values map by meaning; 14 and 18 are
// never produced.
enum TransfsCode : int {
    TFS_OK = 0,
    TFS_EXISTS = 1,          // EEXIST
    TFS_BADADDRESS = 2,      // EFAULT
    TFS_ACCESS = 3,          // EACCES
    TFS_NOTPERMITTED = 4,    // EPERM
    TFS_NAMETOOLONG = 5,     // ENAMETOOLONG; also a path too long to take apart
    TFS_NOTFOUND = 6,        // ENOENT; a path whose status cannot be taken
    TFS_NOTDIRECTORY = 7,    // ENOTDIR; RemoveDirectory on something else
    TFS_ISDIRECTORY = 8,     // EISDIR; a directory given to FS_copyFile
    TFS_NODEVICE = 9,        // ENODEV
    TFS_BUSY = 10,           // EBUSY
    TFS_TOOMANYFILES = 11,   // ENFILE, EMFILE
    TFS_NOMEMORY = 12,       // ENOMEM; a journal that cannot take or give an action
    TFS_READONLYFS = 13,     // EROFS
    TFS_IOERROR = 15,        // EIO; also a move aside that no rename can make
    TFS_NOSPACE = 16,        // ENOSPC
    TFS_UNSUPPORTED = 17,    // a pipe, a socket or a device where a file is expected
    TFS_SHORTCOPY = 19,      // FS_copyFile wrote another count of bytes than the size
    TFS_NOTEMPTY = 20,       // ENOTEMPTY; FS_rmdir also reports TFS_EXISTS so
    TFS_INVALID = 21,        // EINVAL; a null or empty path or journal
    TFS_OTHER = 22,          // every other errno value; an unknown action code
};

// Small tests both the primitives and the journal make.
namespace transfsfiles {
// The Windows runtime's "make writable" mode.
inline constexpr uint32_t kOwnerWrite = 0200;
inline bool IsEmpty(const char* path) { return path == nullptr || *path == '\0'; }
inline bool IsRegularMode(uint32_t mode) { return (mode & zqplat::kFileTypeMask) == zqplat::kFileTypeRegular; }
inline bool IsLinkMode(uint32_t mode) { return (mode & zqplat::kFileTypeMask) == zqplat::kFileTypeLink; }
}  // namespace transfsfiles

class TransfsFiles {
public:
    TransfsFiles() = default;
    virtual ~TransfsFiles() = default;
    TransfsFiles(const TransfsFiles&) = delete;
    TransfsFiles& operator=(const TransfsFiles&) = delete;

    int GetLastError() const { return lastError_; }
    int SetLastError(int code) { return lastError_ = code; }
    // Maps an errno value by meaning and stores the result.
    int ErrorFromErrno(int error);

    // --- primitives: not journaled; each stores its result -------------
    // mode is only traced: new directories get 0755.
    int FS_mkdir(const char* path, uint32_t mode);
    // An empty directory; TFS_EXISTS from the host is reported as
    // TFS_NOTEMPTY.
    int FS_rmdir(const char* path);
    // 0200 adds the owner's write bit; any other mode sets mode & 07777.
    int FS_chmod(const char* path, uint32_t mode);
    // The node is deleted; should that fail, FS_chmod (path, 0200), result
    // ignored, and the delete is tried once more.
    int FS_removeFile(const char* path);
    // Copies a file (a link as a link) to a new target: TFS_ISDIRECTORY for
    // a directory, TFS_EXISTS when the target exists, TFS_SHORTCOPY (and no
    // target) when the bytes written differ from the size taken before the
    // copy. A complete copy gets the source's mode and times.
    int FS_copyFile(const char* source, const char* target);
    // A rename; where that fails, FS_copyFile, then FS_removeFile (source).
    int FS_moveFile(const char* source, const char* target);
    // FS_removeFile (target) (a missing target is fine), then FS_moveFile.
    int FS_forcemoveFile(const char* source, const char* target);

protected:
    // How a copy or move treats its target.
    enum class Target {
        New,          // must not exist
        Placeholder,  // an empty file CCMakeTempName made: replaced
        Staged,       // must not exist, and never holds less than the whole
                      // file: a copy is made under "<target>.part" first
    };
    int CopyInto(const char* source, const char* target, Target kind);
    // CopyInto with the source's status (links not followed) already taken.
    int CopyNode(const char* source, const char* target, Target kind, const zqplat::FileStatus& status);
    // On failure *copied tells whether the target holds a full copy (the
    // source then could not be removed).
    // known: the source's status when the caller has just taken it.
    int MoveInto(const char* source, const char* target, Target kind, bool* copied,
                 const zqplat::FileStatus* known = nullptr);
    int CopyRegularFile(const char* source, const char* target, Target kind, int64_t size,
                        uint32_t mode, int64_t accessTimeNs, int64_t modifyTimeNs);
    // Called for every file a copy writes: the journal on disk syncs
    // them before its database is saved. 0 or TFS_NOMEMORY.
    virtual int NoteWritten(const char* /*path*/) { return TFS_OK; }

private:
    int lastError_ = TFS_OK;
};
