#include "kiv/transfsfiles.h"

#include <cerrno>
#include <cstring>

#include "foundation/ccfile.h"
#include "foundation/ccstring.h"
#include "platform/filesystem.h"

namespace {

// One block of a copy. Large enough that a big file costs few system calls.
constexpr size_t kCopyBlock = 64 * 1024;

using transfsfiles::IsEmpty;
using transfsfiles::IsLinkMode;
using transfsfiles::IsRegularMode;
using transfsfiles::kOwnerWrite;
using zqplat::IsDirectoryMode;

}  // namespace

// ------------------------------------------------------------------ codes

int TransfsFiles::ErrorFromErrno(int error) {
    int code;
    switch (error) {
        case 0: code = TFS_OK; break;
        case EEXIST: code = TFS_EXISTS; break;
        case EFAULT: code = TFS_BADADDRESS; break;
        case EACCES: code = TFS_ACCESS; break;
        case EPERM: code = TFS_NOTPERMITTED; break;
        case ENAMETOOLONG: code = TFS_NAMETOOLONG; break;
        case ENOENT: code = TFS_NOTFOUND; break;
        case ENOTDIR: code = TFS_NOTDIRECTORY; break;
        case EISDIR: code = TFS_ISDIRECTORY; break;
        case ENODEV: code = TFS_NODEVICE; break;
        case EBUSY: code = TFS_BUSY; break;
        case ENFILE:
        case EMFILE: code = TFS_TOOMANYFILES; break;
        case ENOMEM: code = TFS_NOMEMORY; break;
        case EROFS: code = TFS_READONLYFS; break;
        case EIO: code = TFS_IOERROR; break;
        case ENOSPC: code = TFS_NOSPACE; break;
        case ENOTEMPTY: code = TFS_NOTEMPTY; break;
        case EINVAL: code = TFS_INVALID; break;
        default: code = TFS_OTHER; break;
    }
    return SetLastError(code);
}

// ------------------------------------------------------------------ primitives

int TransfsFiles::FS_mkdir(const char* path, uint32_t /*mode: directories get 0755 here*/) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    return ErrorFromErrno(zqplat::MakeDirectory(path, 0755));
}

int TransfsFiles::FS_rmdir(const char* path) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    const int code = ErrorFromErrno(zqplat::RemoveDirectory(path));
    return code == TFS_EXISTS ? SetLastError(TFS_NOTEMPTY) : code;
}

int TransfsFiles::FS_chmod(const char* path, uint32_t mode) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    if (mode == kOwnerWrite) return ErrorFromErrno(zqplat::MakeWritable(path, false));
    return ErrorFromErrno(zqplat::SetNodeMode(path, mode));
}

int TransfsFiles::FS_removeFile(const char* path) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    // Here a delete never depends on the file's own mode, so the mode is
    // made writable only for a second try. That also leaves alone the mode
    // of other hard links to a file that a rename moved aside.
    if (zqplat::RemoveFile(path) == 0) return SetLastError(TFS_OK);
    FS_chmod(path, kOwnerWrite);
    return ErrorFromErrno(zqplat::RemoveFile(path));
}

int TransfsFiles::FS_copyFile(const char* source, const char* target) {
    return CopyInto(source, target, Target::New);
}

int TransfsFiles::FS_moveFile(const char* source, const char* target) {
    bool copied = false;
    return MoveInto(source, target, Target::New, &copied);
}

int TransfsFiles::FS_forcemoveFile(const char* source, const char* target) {
    if (IsEmpty(source) || IsEmpty(target)) return SetLastError(TFS_INVALID);
    const int code = FS_removeFile(target);
    if (code != TFS_OK && code != TFS_NOTFOUND) return code;
    return FS_moveFile(source, target);
}

int TransfsFiles::MoveInto(const char* source, const char* target, Target kind, bool* copied,
                      const zqplat::FileStatus* known) {
    *copied = false;
    if (IsEmpty(source) || IsEmpty(target)) return SetLastError(TFS_INVALID);
    zqplat::FileStatus status;
    if (known != nullptr) {
        status = *known;
    } else if (const int error = zqplat::StatPath(source, status, false); error != 0) {
        return ErrorFromErrno(error);
    }
    // On one file system a rename moves the node whole, with its mode and
    // times, and costs no copy. Whenever it fails (another volume, a target
    // already there, anything else) nothing has moved, and the copy below
    // gives the same result and code.
    if (IsRegularMode(status.mode) || IsLinkMode(status.mode)) {
        if (kind == Target::Placeholder && zqplat::RemoveFile(target) == 0) {
            // A rename onto an existing file makes ext4 write the moved
            // file's data out at once (its guard for replace-by-rename),
            // which the commit's delete then waits for. So the empty
            // placeholder goes first and the rename never replaces; should
            // it fail, the copy takes the name back exclusively.
            kind = Target::New;
        }
        if (kind != Target::Placeholder && zqplat::MoveNode(source, target, false) == 0) return SetLastError(TFS_OK);
    }
    int code;
    if (kind == Target::Staged) {
        // The target's name must never stand for less than the whole file:
        // a crash in the middle of the copy leaves only the ".part".
        CCString part(target);
        part.Append(".part");
        code = CopyNode(source, part.GetString(), Target::New, status);
        if (code == TFS_OK) {
            // Within one directory, where a rename never crosses volumes;
            // the name is fresh, so nothing is replaced.
            code = ErrorFromErrno(zqplat::RenamePath(part.GetString(), target));
            if (code != TFS_OK) zqplat::RemoveFile(part.GetString());
        }
    } else {
        code = CopyNode(source, target, kind, status);
    }
    if (code != TFS_OK) return code;
    const int removed = FS_removeFile(source);
    *copied = removed != TFS_OK;
    return removed;
}

int TransfsFiles::CopyInto(const char* source, const char* target, Target kind) {
    if (IsEmpty(source) || IsEmpty(target)) return SetLastError(TFS_INVALID);
    zqplat::FileStatus status;
    const int error = zqplat::StatPath(source, status, false);
    if (error != 0) return ErrorFromErrno(error);
    return CopyNode(source, target, kind, status);
}

int TransfsFiles::CopyNode(const char* source, const char* target, Target kind, const zqplat::FileStatus& status) {
    if (IsDirectoryMode(status.mode)) return SetLastError(TFS_ISDIRECTORY);
    if (IsLinkMode(status.mode)) {
        // A link moves as a link: its target is neither read nor written.
        if (kind == Target::Placeholder) zqplat::RemoveFile(target);
        const int code = ErrorFromErrno(zqplat::CopySymbolicLink(source, target));
        if (code == TFS_OK) zqplat::SetNodeTimes(target, status.accessTimeNs, status.modifyTimeNs);
        return code;
    }
    // A pipe or device would block the copy or never end; packages hold
    // neither.
    if (!IsRegularMode(status.mode)) return SetLastError(TFS_UNSUPPORTED);
    return CopyRegularFile(source, target, kind, status.size, status.mode, status.accessTimeNs,
                           status.modifyTimeNs);
}

int TransfsFiles::CopyRegularFile(const char* source, const char* target, Target kind, int64_t size,
                             uint32_t mode, int64_t accessTimeNs, int64_t modifyTimeNs) {
    int error = 0;
    const int in = zqplat::OpenNodeForReading(source, &error);
    if (in < 0) return ErrorFromErrno(error);
    // The placeholder is the temporary name's own empty file: it is filled,
    // never refused, so that no placeholder stays behind.
    const int out = kind == Target::New ? zqplat::CreateNewFileDescriptor(target, 0600, &error)
                                        : zqplat::OpenExistingForWriting(target, true, &error);
    if (out < 0) {
        zqplat::CloseDescriptor(in);
        return ErrorFromErrno(error);
    }
    char block[kCopyBlock];
    int64_t written = 0;
    int failure = 0;  // errno of a failed read or write: the copy stops there
    for (;;) {
        const int64_t got = zqplat::ReadDescriptor(in, block, sizeof block, &error);
        if (got < 0) failure = error;
        if (got <= 0) break;
        failure = zqplat::WriteAll(out, block, static_cast<size_t>(got));
        if (failure != 0) break;
        written += got;
    }
    zqplat::CloseDescriptor(in);
    const int closed = zqplat::CloseDescriptor(out);
    if (failure == 0) failure = closed;
    if (failure == 0 && written == size && NoteWritten(target) != TFS_OK) failure = ENOMEM;
    if (failure == 0 && written == size) {
        // The copy stands for the original: same permissions, same times.
        zqplat::SetNodeMode(target, mode);
        zqplat::SetNodeTimes(target, accessTimeNs, modifyTimeNs);
        return SetLastError(TFS_OK);
    }
    // An incomplete copy must not pass for the file; the source stays.
    zqplat::RemoveFile(target);
    // A full disk is reported as such rather than as a short copy.
    return failure != 0 ? ErrorFromErrno(failure) : SetLastError(TFS_SHORTCOPY);
}
