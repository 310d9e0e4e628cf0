// Copying a directory tree: the backup of an older release into safety/
// and its restore by the roll-back.
#include "setup/treewalk.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "foundation/ccerror.h"
#include "foundation/ccfile.h"
#include "foundation/progress.h"
#include "platform/directoryhandle.h"
#include "platform/filereplacement.h"
#include "platform/filesync.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "setup/log.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

namespace {

bool IsDirectoryEntry(const char* entry) {
    const size_t length = std::strlen(entry);
    return length > 0 && (entry[length - 1] == '/' || entry[length - 1] == '\\');
}

CCString WithoutTrailingSeparators(const char* text) {
    CCString result(text);
    CCPath::NormalizeSeparators(result);
    CCPath::StripSeparators(result);
    return result;
}

// A copy that may be cancelled asks between slices of this size, so that a
// cancel inside a large file acts within a moment, not after the file.
constexpr int64_t kCancelSlice = int64_t{4} << 20;

constexpr size_t kCopyBlock = 64 * 1024;

// Copies the bytes of in to out, asking cancel (when given) between slices.
FileCopy CopyBytes(int in, int out, ProgressSink* cancel) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlock]);
    if (!block) return FileCopy::Failed;
    // Asked before the first slice too: a cancel between two files stops
    // the next one before its first byte.
    int64_t slice = kCancelSlice;
    for (;;) {
        if (cancel != nullptr && slice >= kCancelSlice) {
            if (cancel->IsCancelled()) return FileCopy::Cancelled;
            slice = 0;
        }
        int error = 0;
        const int64_t got = zqplat::ReadDescriptor(in, block.get(), kCopyBlock, &error);
        if (got < 0) return FileCopy::Failed;
        if (got == 0) return FileCopy::Copied;
        if (zqplat::WriteAll(out, block.get(), static_cast<size_t>(got)) != 0) return FileCopy::Failed;
        slice += got;
    }
}

}  // namespace

FileCopy CopyFileAsItIs(const char* source, const char* destination, ProgressSink* cancel, bool durable,
                        int* fault) {
    int why = EIO;
    const auto failed = [&why, fault](int error) {
        if (error != 0) why = error;
        if (fault != nullptr) *fault = why;
        return FileCopy::Failed;
    };
    // Missing directories on the way are changes of their own, each with
    // its own point, before the copy's.
    if (!MakeDirectoryLevels(CCPath(CCPath(destination).GetParent()))) return failed(errno);
    if (const int refused = zqsetup::ChangePoint("copy", destination); refused != 0) return failed(refused);
    zqplat::FileStatus status;
    if (const int looked = zqplat::StatPath(source, status, false); looked != 0) {
        return looked == ENOENT ? FileCopy::Gone : failed(looked);
    }
    if ((status.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeRegular) return failed(EINVAL);
    int error = 0;
    const int in = zqplat::OpenNodeForReading(source, &error);
    if (in < 0) return error == ENOENT ? FileCopy::Gone : failed(error);
    // Whatever stands at the destination goes as a name, never written
    // through: a link there would lead the bytes elsewhere, and a second
    // name of a file would show them to whoever holds the first.
    zqplat::FileStatus there;
    if (zqplat::StatPath(destination, there, false) == 0 && !zqplat::IsDirectoryMode(there.mode)) {
        zqplat::RemoveFile(destination);
    }
    const int out = zqplat::CreateNewFileDescriptor(destination, 0600, &error);
    if (out < 0) {
        zqplat::CloseDescriptor(in);
        zqsetup::NoteFailedChange("copy", destination, error);
        return failed(error);
    }
    errno = 0;
    FileCopy copied = CopyBytes(in, out, cancel);
    if (copied == FileCopy::Failed) {
        why = zqsetup::TellingFault(errno, destination);
        zqsetup::NoteFailedChange("copy", destination, why);
    }
    zqplat::CloseDescriptor(in);
    if (copied == FileCopy::Copied && zqplat::FileReplacement::FullDiskForTests(zqplat::ToHostPath(destination))) {
        zqsetup::NoteFailedChange("copy", destination, ENOSPC);
        why = ENOSPC;
        copied = FileCopy::Failed;
    }
    // Its own mode only once the copy is whole: until then no one but the
    // owner may read it, whatever it holds.
    if (copied == FileCopy::Copied) {
        if (const int set = zqplat::SetDescriptorMode(out, status.mode & 07777); set != 0) {
            why = set;
            copied = FileCopy::Failed;
        }
    }
    if (copied == FileCopy::Copied && durable) {
        if (const int synced = zqplat::SyncDescriptorWhole(out); synced != 0) {
            zqsetup::NoteFailedChange("copy", destination, synced);
            why = synced;
            copied = FileCopy::Failed;
        }
    }
    if (const int closed = zqplat::CloseDescriptor(out); closed != 0 && copied == FileCopy::Copied) {
        zqsetup::NoteFailedChange("copy", destination, closed);
        why = closed;
        copied = FileCopy::Failed;
    }
    if (copied == FileCopy::Copied) {
        if (const int timed = zqplat::SetNodeTimes(destination, status.accessTimeNs, status.modifyTimeNs); timed != 0) {
            why = timed;
            copied = FileCopy::Failed;
        }
    }
    zqsetup::AfterChange(destination);
    if (copied == FileCopy::Failed) return failed(0);
    return copied;
}

namespace {

// Whether the regular file name of the directory descriptor directory holds
// nothing but the copy's bytes from its start: a put-back's sibling cut
// anywhere by a kill, or whole.
bool HoldsOnlyCopyBytes(int directory, const std::string& name, const std::string& copy) {
    int error = 0;
    const int part = zqplat::OpenRegularFileAt(directory, name, &error);
    if (part < 0) return false;
    const int whole = zqplat::OpenNodeForReading(copy, &error);
    std::unique_ptr<char[]> blocks(new (std::nothrow) char[2 * kCopyBlock]);
    bool same = whole >= 0 && blocks != nullptr;
    while (same) {
        const int64_t got = zqplat::ReadDescriptor(part, blocks.get(), kCopyBlock, &error);
        if (got <= 0) {
            same = got == 0;
            break;
        }
        int64_t matched = 0;
        while (same && matched < got) {
            const int64_t more = zqplat::ReadDescriptor(whole, blocks.get() + kCopyBlock + matched,
                                                        static_cast<size_t>(got - matched), &error);
            same = more > 0;
            if (same) matched += more;
        }
        same = same && std::memcmp(blocks.get(), blocks.get() + kCopyBlock, static_cast<size_t>(got)) == 0;
    }
    zqplat::CloseDescriptor(part);
    if (whole >= 0) zqplat::CloseDescriptor(whole);
    return same;
}

// Clears the way for the sibling of a put-back: 0 when nothing stands at
// its name or what stood there was a put-back's cut sibling and is gone;
// kSiblingInWay when something else stands there (it stays); else errno.
int ClearSiblingLeft(const std::string& copy, const std::string& sibling) {
    const size_t cut = sibling.find_last_of('\\');
    if (cut == std::string::npos) return EINVAL;
    zqplat::DirectoryHandle parent;
    if (const int opened = parent.Open(sibling.substr(0, cut), true); opened != 0) {
        return opened == ENOENT ? 0 : opened;
    }
    const std::string leaf = sibling.substr(cut + 1);
    zqplat::FileStatus status;
    if (const int looked = parent.Status(leaf, status); looked != 0) return looked == ENOENT ? 0 : looked;
    if (const int fault = zqsetup::ChangePoint("delete", sibling); fault != 0) return fault;
    int error = 0;
    const zqplat::CheckedRemoval removal = parent.RemoveChecked(
        leaf, [&copy](int held, const std::string& name) { return HoldsOnlyCopyBytes(held, name, copy); }, &error);
    zqsetup::AfterChange(sibling);
    switch (removal) {
    case zqplat::CheckedRemoval::Removed:
    case zqplat::CheckedRemoval::Gone: return 0;
    case zqplat::CheckedRemoval::NotIt: return kSiblingInWay;
    case zqplat::CheckedRemoval::Failed: break;
    }
    return error != 0 ? error : EIO;
}

}  // namespace

int ClearPutBackLeft(const std::string& copy, const std::string& target) {
    return ClearSiblingLeft(copy, target + ".restore");
}

int PutBackThroughSibling(const std::string& copy, const std::string& target, bool replace, const uint32_t* mode) {
    const std::string sibling = target + ".restore";
    if (const int cleared = ClearSiblingLeft(copy, sibling); cleared != 0) return cleared;
    int fault = EIO;
    if (CopyFileAsItIs(copy.c_str(), sibling.c_str(), nullptr, mode == nullptr, &fault) != FileCopy::Copied) {
        RemoveNode(CCPath(sibling.c_str()));
        return fault;
    }
    // The mode set by name before the sync: the sibling is nobody's yet.
    if (mode != nullptr) {
        int error = zqplat::SetNodeMode(sibling, *mode & 07777);
        const int fd = error == 0 ? zqplat::OpenNodeForReading(sibling, &error) : -1;
        if (fd >= 0) {
            error = zqplat::SyncDescriptorWhole(fd);
            zqplat::CloseDescriptor(fd);
        }
        if (error != 0) {
            RemoveNode(CCPath(sibling.c_str()));
            return error;
        }
    }
    int moved = zqsetup::ChangePoint("restore", target);
    if (moved == 0) {
        moved = replace ? zqplat::RenamePath(sibling, target) : zqplat::MoveNode(sibling, target, false);
        zqsetup::AfterChange(target);
    }
    if (moved != 0) {
        RemoveNode(CCPath(sibling.c_str()));
        return moved;
    }
    return zqplat::SyncParentDirectory(target);
}

InstallResult CopyTree(const char* source, const char* destination, ProgressSink* progress, RunLog* log,
                       bool stopOnCancel) {
    if (source == nullptr || source[0] == '\0') return INSTALL_SUCCESS;
    const CCPath from(source);
    if (!from.Exists()) return INSTALL_SUCCESS;

    // Listed before the destination is made, so that a destination inside
    // the source is not in the first listing.
    CCStringList entries;
    ListDirectory(from, entries, nullptr);

    const CCPath to(destination);
    if (!MakeDirectoryLevels(to)) {
        if (log != nullptr) log->Text("Unable to create destination directory.\n");
        return INSTALL_MAKE_DIR;
    }
    // The backup lies inside the tree it saves (safety/ below the previous
    // target directory). One that survived a failed clear is in the listing,
    // and walking into it would copy the copy without end.
    const CCString ownDestination = WithoutTrailingSeparators(to.FullPath());

    if (progress != nullptr) {
        const int stages[] = {100};
        progress->SetStages(stages, 1);
        progress->SetCurrentStageLength(entries.Length());
    }
    CCPath root(to);
    root.Append(from.GetLeaf());
    bool failed = false;
    // Each directory made, with the one it stands for: their modes and
    // times follow once everything is in them (a read-only one would refuse
    // its own files, and each file put in changes its times).
    std::vector<std::pair<CCString, CCString>> directories;
    directories.emplace_back(CCString(root.FullPath()), CCString(from.FullPath()));
    const auto cancelled = [log] {
        if (log != nullptr) log->Text("The copy was cancelled.\n");
        return INSTALL_USER_CANCEL;
    };
    for (int i = 0; i < entries.Length(); ++i) {
        if (stopOnCancel && progress != nullptr && progress->IsCancelled()) return cancelled();
        const char* entry = entries.GetAt(i);
        CCPath sourcePath(from);
        sourcePath.Append(entry);
        CCPath targetPath(root);
        targetPath.Append(entry);
        if (IsDirectoryEntry(entry)) {
            if (WithoutTrailingSeparators(sourcePath.FullPath()).Compare(ownDestination) != 0) {
                if (!MakeDirectoryLevels(targetPath)) failed = true;
                directories.emplace_back(CCString(targetPath.FullPath()), CCString(sourcePath.FullPath()));
                ListDirectory(sourcePath, entries, entry);
                if (progress != nullptr) progress->SetCurrentStageLength(entries.Length());
            }
            if (progress != nullptr) progress->Step(1);
            continue;
        }
        // A restored tree must run and verify as it did: the program's
        // execute bit, a private account file's mode, the times the
        // package manager recorded.
        int fault = 0;
        const FileCopy copied = CopyFileAsItIs(sourcePath.FullPath(), targetPath.FullPath(),
                                               stopOnCancel ? progress : nullptr, false, &fault);
        if (copied == FileCopy::Cancelled) return cancelled();
        // Only a failure spoils the copy: a file removed since the listing
        // (a user tidying up while the run copies) is no part of the tree
        // any more, and the copy is of what stands.
        if (copied == FileCopy::Failed) {
            failed = true;
            // The log names the node and why: a pipe or a device in the
            // tree is no fault of the disk.
            zqplat::FileStatus status;
            const bool regular = zqplat::StatPath(sourcePath.FullPath(), status, false) != 0 ||
                                 (status.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeRegular;
            if (log != nullptr) {
                log->Write("%s could not be copied (%s).\n", sourcePath.FullPath(),
                           regular ? std::strerror(fault != 0 ? fault : EIO)
                                   : "it is neither a file nor a directory, and only those are copied");
            }
        }
        if (progress != nullptr) progress->Step(1);
    }
    if (!root.Exists() && !MakeDirectoryLevels(root)) failed = true;
    for (auto it = directories.rbegin(); it != directories.rend() && !failed; ++it) {
        // A directory's copy ends with its mode and times.
        zqplat::FileStatus status;
        const int fault = zqsetup::ChangePoint("copy", it->first.GetString());
        // A directory removed since it was listed keeps the copy's own mode.
        const int looked = fault == 0 ? zqplat::StatPath(it->second.GetString(), status, false) : fault;
        const bool whole = (fault == 0 && looked == ENOENT) ||
                           (looked == 0 && zqplat::SetNodeMode(it->first.GetString(), status.mode) == 0 &&
                            zqplat::SetNodeTimes(it->first.GetString(), status.accessTimeNs, status.modifyTimeNs) == 0);
        if (fault == 0) zqsetup::AfterChange(it->first.GetString());
        if (!whole) failed = true;
    }
    // A tree copied only in part is no backup to rely on, and no restore.
    if (failed) {
        if (log != nullptr) log->Text("Unable to copy every file and directory.\n");
        return INSTALL_MAKE_DIR;
    }
    return INSTALL_SUCCESS;
}
