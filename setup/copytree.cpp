// Copying a directory tree: the backup of an older release into safety/
// and its restore by the roll-back.
#include "setup/treewalk.h"

#include <cstring>

#include "foundation/ccerror.h"
#include "foundation/ccfile.h"
#include "foundation/progress.h"
#include "platform/filesystem.h"
#include "setup/log.h"
#include "setup/changepoint.h"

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

enum class FileCopy { Copied, Failed, Cancelled };

// Copies one file as CCCopyFile does, asking the sink (when given) between
// slices. A cancelled copy leaves the part written: it lies in the copy the
// caller removes.
FileCopy CopyOneFile(const char* source, const char* destination, ProgressSink* cancel) {
    if (zqsetup::ChangePoint("copy", destination) != 0) return FileCopy::Failed;
    if (cancel == nullptr) return CCCopyFile(source, destination, 601) == ERR_OK ? FileCopy::Copied : FileCopy::Failed;
    zqplat::FileStatus status;
    if (zqplat::StatPath(source, status, false) != 0) return FileCopy::Failed;
    zqplat::StreamHolder in(CCOpenFile(source, "rb"));
    if (!in) return FileCopy::Failed;
    zqplat::StreamHolder out(CCOpenFile(destination, "wb"));
    if (!out) return FileCopy::Failed;
    for (int64_t left = status.size;; left -= kCancelSlice) {
        if (cancel->IsCancelled()) return FileCopy::Cancelled;
        // The last slice copies to the end, should the file have grown.
        const bool last = left <= kCancelSlice;
        if (CCCopyStream(in.get(), out.get(), 601, last ? -1 : kCancelSlice) != ERR_OK) return FileCopy::Failed;
        if (last) break;
    }
    return out.Close() == 0 ? FileCopy::Copied : FileCopy::Failed;
}

}  // namespace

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
    if (!to.CreateDirectories()) {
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
                if (!targetPath.CreateDirectories()) failed = true;
                ListDirectory(sourcePath, entries, entry);
                if (progress != nullptr) progress->SetCurrentStageLength(entries.Length());
            }
            if (progress != nullptr) progress->Step(1);
            continue;
        }
        const FileCopy copied =
            CopyOneFile(sourcePath.FullPath(), targetPath.FullPath(), stopOnCancel ? progress : nullptr);
        if (copied == FileCopy::Cancelled) return cancelled();
        if (copied == FileCopy::Failed) {
            failed = true;
        } else {
            // A restored tree must run and verify as it did: the program's
            // execute bit, a private account file's mode, the times the
            // package manager recorded.
            zqplat::FileStatus status;
            if (zqplat::StatPath(sourcePath.FullPath(), status, false) != 0 ||
                zqplat::SetNodeMode(targetPath.FullPath(), status.mode) != 0 ||
                zqplat::SetNodeTimes(targetPath.FullPath(), status.accessTimeNs, status.modifyTimeNs) != 0) {
                failed = true;
            }
        }
        if (progress != nullptr) progress->Step(1);
    }
    // A tree copied only in part is no backup to rely on, and no restore.
    if (failed) {
        if (log != nullptr) log->Text("Unable to copy every file and directory.\n");
        return INSTALL_MAKE_DIR;
    }
    return INSTALL_SUCCESS;
}
