// The replacement of a whole file through a synced temporary file renamed
// over it: the way every rewritten file of the system (the package
// database, and any other file that must never be seen torn) is written.
//
// Paths are Windows texts translated through ToHostPath (pathmap.h).
// Results are 0 or an errno value (ENOENT for an empty text). The
// descriptor carries O_CLOEXEC. Each FileReplacement belongs to one thread;
// several may run at once, in one process or several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zqplat {

// Writes a new content for a file so that the file is never seen torn: a
// crash or a failure at any point leaves either the old file whole or the
// new one whole.
//
//   FileReplacement r;
//   if (r.Begin(path, 0600) == 0 && Write(r.Descriptor()) == 0) rc = r.Commit();
//
// Begin creates an empty temporary file beside the target (same directory,
// so that the rename cannot cross file systems) with O_EXCL|O_NOFOLLOW and
// exactly the given permission bits, trying the next name while one exists.
// Commit syncs the data, closes, renames over the target and syncs the
// directory. A replacement that is destroyed or fails without a commit
// removes its temporary file; the target is untouched.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // 0 or errno; EBUSY when a replacement is already under way.
    int Begin(std::string_view target, uint32_t permissions);
    // The temporary file's descriptor; -1 outside Begin..Commit.
    int Descriptor() const { return fd_; }
    // 0, or the errno value of the first step that failed (the temporary
    // file is then gone and the target as it was; a failure of the final
    // directory sync comes after the rename and leaves the new file).
    // EBADF without a Begin.
    int Commit();
    // Closes and removes the temporary file; nothing when there is none.
    void Abort();

    // The whole replacement in one call: target's new content is size bytes
    // of data, with exactly the given permissions. 0 or the errno value of
    // the step that failed (the target then as it was, as Commit says).
    static int WriteWhole(std::string_view target, const void* data, size_t size, uint32_t permissions);

    // The temporary files of a replacement are named "<target>.<pid>.<n>.tmp"
    // beside the target: the writer's process id and a counter of the
    // process. The one rule for making such a name and for telling one.
    static std::string TemporaryName(std::string_view target, long pid, unsigned counter);
    // The writer's process id when name (a leaf name) is exactly a temporary
    // name of the file whose leaf name is targetLeaf; else 0.
    static long WriterOf(std::string_view name, std::string_view targetLeaf);

    // Removes the temporary files that replacements of target left behind
    // when their process died (killed before the rename): those whose
    // process no longer runs, and those of deadPid (when not 0), a process
    // the caller knows is gone whatever process now has its id. Only names
    // of exactly that form, and only regular files, go. Their number.
    static int RemoveLeftovers(std::string_view target, long deadPid = 0);
    // The same for every file of directory whose name ends with suffix
    // (".lnk": every shell link there). The directory is listed once, and
    // a signal that arrived ends the sweep: what is left is a later run's.
    static int RemoveLeftoversIn(std::string_view directory, std::string_view suffix, long deadPid = 0);

    // Test hook: while ZQ_TEST_FULL_DISK_AT names a file (a Windows path;
    // several are separated by '|'), every replacement (or copy, CCCopyFile)
    // written to that very path fails as on a full disk; a file put in its
    // place by a rename passes.
    // True when the write at hostPath is to fail.
    static bool FullDiskForTests(std::string_view hostPath);

private:
    int fd_ = -1;
    std::string tempHost_;
    std::string targetHost_;
};

}  // namespace zqplat
