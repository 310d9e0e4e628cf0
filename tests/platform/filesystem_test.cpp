/*
 * Checks zqplat's stream, descriptor, locking, listing and path calls on real files below a test
 * root. FilesTest keeps the streams a test opens and closes what is left in TearDown, so a failed
 * assertion does not leave a lock held. A hook that runs between opening and locking lets two
 * tests delete the file at just that moment. FileOpsTest covers calls that work on paths alone,
 * and the last tests compare paths by the file they reach and sync file systems. Windows paths go
 * to zqplat, HostPath ones to the host.
 */
#include "platform/filesystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

using zqplat::ShareLock;
using zqtest::HostExists;
using zqtest::ReadHostFile;

class FilesTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }
    // Opens and remembers the stream, so every test closes what it opened.
    FILE* Open(const char* path, const char* mode, ShareLock lock, int* error = nullptr) {
        FILE* stream = zqplat::OpenStream(path, mode, lock, error);
        // Failed opens are not remembered, since fclose must not be given a null stream.
        if (stream != nullptr) opened_.push_back(stream);
        return stream;
    }
    // Forgets the stream before closing it; otherwise TearDown would close it a second time, which
    // is undefined behaviour.
    void Close(FILE* stream) {
        for (auto it = opened_.begin(); it != opened_.end(); ++it) {
            if (*it == stream) {
                opened_.erase(it);
                break;
            }
        }
        std::fclose(stream);
    }
    // Runs after a failed ASSERT as well. The hook is not part of the fixture, so it has to be
    // taken out here or it would still be set in the next test.
    void TearDown() override {
        for (FILE* stream : opened_) std::fclose(stream);
        zqplat::detail::SetOpenLockHookForTests(nullptr);
    }

private:
    std::vector<FILE*> opened_;
};

TEST_F(FilesTest, OpenWritesWhereTheWindowsPathLies) {
    FILE* out = Open("C:\\Windows\\note.txt", "w", ShareLock::None);
    ASSERT_NE(out, nullptr);
    ASSERT_GE(std::fputs("hello", out), 0);
    // fputs may only have filled the stream's buffer. Closing writes it out, so the host file is
    // read after this.
    Close(out);
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/Windows/note.txt")), "hello");
}

TEST_F(FilesTest, DescriptorsAreClosedOnExec) {
    WriteHostFile("drive_c/f.txt", "x");
    for (ShareLock lock : {ShareLock::None, ShareLock::Shared, ShareLock::Exclusive}) {
        FILE* stream = Open("C:\\f.txt", "r", lock);
        ASSERT_NE(stream, nullptr);
        // Without this flag a program started by exec would inherit the descriptor, and with it a
        // lock held on the file.
        EXPECT_TRUE(::fcntl(::fileno(stream), F_GETFD) & FD_CLOEXEC);
        Close(stream);
    }
}

// Reading opens regular files only and never blocks: a FIFO (whose open
// would wait for a writer) and a link to /dev/zero (which never ends) are
// refused at once, by the stream and the descriptor opens alike; a regular
// file reached through a link still opens, in blocking mode.
TEST_F(FilesTest, ReadingOpensRegularFilesOnly) {
    WriteHostFile("drive_c/f.txt", "abc");
    ASSERT_EQ(::mkfifo(HostPath("drive_c/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", HostPath("drive_c/zero").c_str()), 0);
    ASSERT_EQ(::symlink(HostPath("drive_c/f.txt").c_str(), HostPath("drive_c/link.txt").c_str()), 0);
    // The error is also the expected outcome: 0 means that the open must succeed, anything else
    // that it must fail with that value.
    struct Row {
        const char* path;
        int error;
    };
    const Row rows[] = {
        {"C:\\fifo", zqplat::kNotRegularFile},
        {"C:\\zero", zqplat::kNotRegularFile},
        {"C:\\Windows", EISDIR},
        {"C:\\link.txt", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        for (const char* mode : {"r", "rb"}) {
            for (ShareLock lock : {ShareLock::None, ShareLock::Shared}) {
                // No open reports -1, so a 0 afterwards shows that success sets the error too and
                // does not just leave it alone.
                int error = -1;
                FILE* stream = Open(row.path, mode, lock, &error);
                EXPECT_EQ(error, row.error);
                EXPECT_EQ(stream != nullptr, row.error == 0);
                if (stream != nullptr) {
                    // A stream left in non-blocking mode would pass that on to whoever reads it.
                    EXPECT_FALSE(::fcntl(::fileno(stream), F_GETFL) & O_NONBLOCK);
                    Close(stream);
                }
            }
        }
        int error = -1;
        const int fd = zqplat::OpenDescriptor(row.path, zqplat::DescriptorOpen::ReadOnly, 0, &error);
        EXPECT_EQ(fd >= 0, row.error == 0);
        if (fd >= 0) {
            EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
            zqplat::CloseDescriptor(fd);
        } else {
            // Looked at on failure only; unlike the stream open above, nothing is asked here of
            // the error after a success.
            EXPECT_EQ(error, row.error);
        }
    }
}

TEST_F(FilesTest, ModesAndFailures) {
    WriteHostFile("drive_c/f.txt", "abc");
    int error = 0;
    EXPECT_EQ(Open("C:\\f.txt", "q", ShareLock::None, &error), nullptr);
    EXPECT_EQ(error, EINVAL);
    // The first letter is valid and the one after it is not. An unknown flag is refused, not
    // skipped.
    EXPECT_EQ(Open("C:\\f.txt", "rz", ShareLock::None, &error), nullptr);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(Open("C:\\missing.txt", "r", ShareLock::Shared, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // The x asks for a file that is not there yet. The existing one is neither opened nor emptied,
    // which the "abcd" at the end confirms.
    EXPECT_EQ(Open("C:\\f.txt", "wx", ShareLock::None, &error), nullptr);
    EXPECT_EQ(error, EEXIST);

    FILE* append = Open("C:\\f.txt", "ab", ShareLock::Exclusive);
    ASSERT_NE(append, nullptr);
    std::fputs("d", append);
    Close(append);
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/f.txt")), "abcd");
}

// Two opens of one file, the second made while the first is still open; refused says whether the
// second must fail.
struct LockRow {
    const char* name;
    const char* firstMode;
    ShareLock first;
    const char* secondMode;
    ShareLock second;
    bool refused;
};

// Both opens come from one process, so a lock has to belong to the open file, as with flock.
// Classic fcntl record locks belong to the process and would never set the two against each other.
TEST_F(FilesTest, LocksOfTwoOpensOfOneFile) {
    const LockRow rows[] = {
        {"readers share", "r", ShareLock::Shared, "r", ShareLock::Shared, false},
        {"reader keeps out a writer", "r", ShareLock::Shared, "r+", ShareLock::Exclusive, true},
        {"writer keeps out a reader", "a", ShareLock::Exclusive, "r", ShareLock::Shared, true},
        {"writer keeps out a writer", "a", ShareLock::Exclusive, "a", ShareLock::Exclusive, true},
        {"an open without a lock ignores locks", "a", ShareLock::Exclusive, "r", ShareLock::None, false},
    };
    for (const LockRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for each row, so that no row depends on what an earlier one did to the
        // file.
        WriteHostFile("drive_c/f.txt", "data");
        FILE* first = Open("C:\\f.txt", row.firstMode, row.first);
        ASSERT_NE(first, nullptr);
        int error = -1;
        FILE* second = Open("C:\\f.txt", row.secondMode, row.second, &error);
        EXPECT_EQ(second == nullptr, row.refused);
        // A refused lock has its own error value, which lets a caller tell a busy file from a
        // missing one.
        EXPECT_EQ(error, row.refused ? zqplat::kSharingViolation : 0);
        if (second != nullptr) Close(second);
        // Gives up the first lock before the next row opens the same path.
        Close(first);
    }
}

TEST_F(FilesTest, RefusedWriterDoesNotTruncate) {
    WriteHostFile("drive_c/f.txt", "keep me");
    FILE* reader = Open("C:\\f.txt", "r", ShareLock::Shared);
    ASSERT_NE(reader, nullptr);
    int error = 0;
    // Mode w normally empties a file as it opens it. Here that has to wait until the lock is
    // granted, or the reader would lose its data to an open that fails.
    EXPECT_EQ(Open("C:\\f.txt", "w", ShareLock::Exclusive, &error), nullptr);
    EXPECT_EQ(error, zqplat::kSharingViolation);
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/f.txt")), "keep me");

    Close(reader);
    FILE* writer = Open("C:\\f.txt", "w", ShareLock::Exclusive);
    ASSERT_NE(writer, nullptr);
    // Read while the writer is still open and has written nothing, so the emptying was done by the
    // open itself.
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/f.txt")), "");
}

// The window between open and lock: a holder releasing its lock file
// deletes it there. The open must not end up locking the deleted file.
std::string g_deleteOnce;
// Deletes the awaited path at its first match and then forgets it. When the open starts again, the
// hook lets the new file stand; deleting each time would never let the open succeed.
void DeleteOnce(const std::string& hostPath) {
    if (hostPath == g_deleteOnce) {
        ::unlink(hostPath.c_str());
        g_deleteOnce.clear();
    }
}

TEST_F(FilesTest, LockedOpenStartsAgainWhenThePathWasDeleted) {
    WriteHostFile("drive_c/app.lck", "");
    g_deleteOnce = HostPath("drive_c/app.lck");
    zqplat::detail::SetOpenLockHookForTests(DeleteOnce);
    // The first attempt opens the existing file, whose name the hook then deletes. Starting again
    // with mode w creates a new file at the path and locks that one.
    FILE* stream = Open("C:\\app.lck", "w", ShareLock::Exclusive);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(g_deleteOnce.empty()) << "the hook did not run";

    struct stat named;
    struct stat opened;
    ASSERT_EQ(::stat(HostPath("drive_c/app.lck").c_str(), &named), 0);
    ASSERT_EQ(::fstat(::fileno(stream), &opened), 0);
    // The path and the stream must lead to the same inode. A lock on the deleted file would keep
    // nobody out, since others open whatever now has the name.
    EXPECT_EQ(named.st_ino, opened.st_ino);
}

TEST_F(FilesTest, ReaderOfADeletedFileFailsAsMissing) {
    WriteHostFile("drive_c/f.txt", "x");
    g_deleteOnce = HostPath("drive_c/f.txt");
    zqplat::detail::SetOpenLockHookForTests(DeleteOnce);
    int error = 0;
    // Mode r creates nothing, so the second attempt finds no file. Handing out the deleted one
    // would give the caller content that no path leads to any more.
    EXPECT_EQ(Open("C:\\f.txt", "r", ShareLock::Shared, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(FilesTest, ExclusiveCreationNeverFollowsALink) {
    ASSERT_EQ(zqplat::CreateExclusiveFile("C:\\Windows\\Temp\\T1", 0600), 0);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/Windows/Temp/T1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The file made above is in the way, even though it is a regular file with the same
    // permissions.
    EXPECT_EQ(zqplat::CreateExclusiveFile("C:\\Windows\\Temp\\T1", 0600), EEXIST);

    // A link planted at the name, pointing where the attacker wants a file.
    const std::string target = HostPath("drive_c/victim");
    ASSERT_EQ(::symlink(target.c_str(), HostPath("drive_c/Windows/Temp/T2").c_str()), 0);
    // The link's target does not exist, so a creation that followed the link would succeed and
    // make a file there. The name being taken by a link is enough to refuse.
    EXPECT_EQ(zqplat::CreateExclusiveFile("C:\\Windows\\Temp\\T2", 0600), EEXIST);
    EXPECT_FALSE(HostExists(target));
}

TEST_F(FilesTest, HolderDeletesOnlyItsOwnFile) {
    WriteHostFile("drive_c/a.lck", "");
    FILE* held = Open("C:\\a.lck", "w", ShareLock::Exclusive);
    ASSERT_NE(held, nullptr);
    // The stream stays open through all three calls. Its file keeps its inode after the deletion,
    // so a new file of the same name cannot be mistaken for it.
    EXPECT_EQ(zqplat::RemoveFileOfStream("C:\\a.lck", held), 0);
    EXPECT_FALSE(HostExists(HostPath("drive_c/a.lck")));
    // Nothing has the name now, which is told apart from the name belonging to another file.
    EXPECT_EQ(zqplat::RemoveFileOfStream("C:\\a.lck", held), ENOENT);

    // Someone else's file now has the name.
    WriteHostFile("drive_c/a.lck", "theirs");
    // The path exists but leads to a different file than the stream, so it is left alone.
    EXPECT_EQ(zqplat::RemoveFileOfStream("C:\\a.lck", held), ESTALE);
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/a.lck")), "theirs");
}

TEST_F(FilesTest, TruncateAndRename) {
    WriteHostFile("drive_c/f.txt", "0123456789");
    FILE* stream = Open("C:\\f.txt", "r+", ShareLock::Exclusive);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(zqplat::TruncateStream(stream, 4), 0);
    // Read before the stream is closed, so the cut to four bytes has to reach the file at once.
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/f.txt")), "0123");
    Close(stream);

    EXPECT_EQ(zqplat::RenamePath("C:\\f.txt", "C:\\g.txt"), 0);
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/g.txt")), "0123");
    // The first rename took the name away, so there is no source left.
    EXPECT_EQ(zqplat::RenamePath("C:\\f.txt", "C:\\h.txt"), ENOENT);
}

TEST_F(FilesTest, DirectoryListingGivesEveryEntryWithItsKind) {
    ASSERT_EQ(::mkdir(HostPath("drive_c/d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(HostPath("drive_c/d/sub").c_str(), 0755), 0);
    WriteHostFile("drive_c/d/five.txt", "12345");
    // A relative target is looked up from the link's own directory, drive_c/d, where no such name
    // exists.
    ASSERT_EQ(::symlink("nowhere", HostPath("drive_c/d/dangling").c_str()), 0);

    zqplat::DirectoryListing listing;
    ASSERT_EQ(listing.Open("C:\\d"), 0);
    std::map<std::string, zqplat::DirectoryEntry> seen;
    zqplat::DirectoryEntry entry;
    while (listing.Next(entry)) seen[entry.name] = entry;
    // The two dot entries count as well: ".", "..", "sub", "five.txt" and "dangling" make five.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_TRUE(seen["."].isDirectory);
    EXPECT_TRUE(seen[".."].isDirectory);
    EXPECT_TRUE(seen["sub"].isDirectory);
    EXPECT_FALSE(seen["five.txt"].isDirectory);
    EXPECT_EQ(seen["five.txt"].size, 5u);
    // With its target missing, the link can only have a status of its own.
    EXPECT_TRUE(seen["dangling"].hasStatus);
    EXPECT_FALSE(seen["dangling"].isDirectory);

    EXPECT_EQ(listing.Open("C:\\missing"), ENOENT);
    // After a failed Open the listing has nothing to give, so a loop over Next ends at once.
    EXPECT_FALSE(listing.Next(entry));
}

class FileOpsTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // The zqtest:: is needed: inside the class the plain name finds this member, not the function
    // brought in by the using line above.
    bool HostExists(const char* relative) const { return zqtest::HostExists(HostPath(relative)); }
};

// One rule for every call of the layer: an empty text names nothing.
TEST_F(FileOpsTest, EmptyTextNamesNothing) {
    zqplat::FileStatus status;
    EXPECT_EQ(zqplat::StatPath("", status), ENOENT);
    EXPECT_EQ(zqplat::StatPath("", status, false), ENOENT);
    EXPECT_EQ(zqplat::MakeDirectory(""), ENOENT);
    EXPECT_EQ(zqplat::MakeDirectories(""), ENOENT);
    EXPECT_EQ(zqplat::RemoveDirectory(""), ENOENT);
    EXPECT_EQ(zqplat::RemoveFile(""), ENOENT);
    EXPECT_EQ(zqplat::TouchForAppend(""), ENOENT);
    EXPECT_EQ(zqplat::MakeWritable(""), ENOENT);
    // Either side being empty is enough to refuse a rename.
    EXPECT_EQ(zqplat::RenamePath("", "C:\\x"), ENOENT);
    EXPECT_EQ(zqplat::RenamePath("C:\\x", ""), ENOENT);
    EXPECT_EQ(zqplat::CreateExclusiveFile("", 0600), ENOENT);
    int error = 0;
    EXPECT_EQ(zqplat::OpenStream("", "r", zqplat::ShareLock::None, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // stdin merely fills the parameter; the empty path alone decides the result.
    EXPECT_EQ(zqplat::RemoveFileOfStream("", stdin), ENOENT);
    zqplat::DirectoryListing listing;
    EXPECT_EQ(listing.Open(""), ENOENT);
}

TEST_F(FileOpsTest, StatOfALinkItselfOrOfItsTarget) {
    WriteHostFile("drive_c/f.txt", "abc");
    // The relative target is found beside the link, in drive_c.
    ASSERT_EQ(::symlink("f.txt", HostPath("drive_c/link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", HostPath("drive_c/dangling").c_str()), 0);
    zqplat::FileStatus status;
    // Without the third argument the link is followed, so the type is that of f.txt.
    ASSERT_EQ(zqplat::StatPath("C:\\link", status), 0);
    EXPECT_EQ(status.mode & zqplat::kFileTypeMask, zqplat::kFileTypeRegular);
    ASSERT_EQ(zqplat::StatPath("C:\\link", status, false), 0);
    EXPECT_EQ(status.mode & zqplat::kFileTypeMask, zqplat::kFileTypeLink);
    // Following leads nowhere, so the link looks missing here, while the call below, which does
    // not follow, still finds it.
    EXPECT_EQ(zqplat::StatPath("C:\\dangling", status), ENOENT);
    ASSERT_EQ(zqplat::StatPath("C:\\dangling", status, false), 0);
    EXPECT_EQ(status.mode & zqplat::kFileTypeMask, zqplat::kFileTypeLink);
}

TEST_F(FileOpsTest, MakeDirectoriesMakesEveryMissingLevel) {
    WriteHostFile("drive_c/file", "x");
    struct Row {
        const char* name;
        const char* path;
        int rc;
        const char* made;  // below the root, or null
    };
    // The rows run in order on one tree: the second finds the levels made by the first. Levels
    // already there are no error, unlike with MakeDirectory, which gives EEXIST.
    const Row rows[] = {
        {"several levels", "C:\\a\\b\\c", 0, "drive_c/a/b/c"},
        {"all there", "C:\\a\\b", 0, "drive_c/a/b"},
        {"trailing and doubled separators", "C:/d//e/", 0, "drive_c/d/e"},
        {"drive root", "C:\\", 0, "drive_c"},
        {"a file in the way", "C:\\file\\sub", ENOTDIR, nullptr},
        {"the file itself", "C:\\file", ENOTDIR, nullptr},
        {"a missing drive is never made", "D:\\x", ENOENT, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zqplat::MakeDirectories(row.path), row.rc);
        // Rows that fail have no directory to look for.
        if (row.made != nullptr) {
            struct stat st;
            EXPECT_TRUE(::stat(HostPath(row.made).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        }
    }
    // Drive D: has no directory in this root, and the refused D:\x must not have made one.
    EXPECT_FALSE(HostExists("drive_d"));
}


TEST_F(FileOpsTest, StatReportsTypeSizeAndTime) {
    WriteHostFile("drive_c/f.txt", "abc");
    zqplat::FileStatus status;
    ASSERT_EQ(zqplat::StatPath("C:\\f.txt", status), 0);
    EXPECT_EQ(status.mode & zqplat::kFileTypeMask, zqplat::kFileTypeRegular);
    EXPECT_EQ(status.size, 3);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/f.txt").c_str(), &st), 0);
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The cast comes before the
    // multiplication, so the product is worked out in 64 bits.
    EXPECT_EQ(status.modifyTimeNs, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);

    ASSERT_EQ(zqplat::StatPath("c:/Windows", status), 0);
    EXPECT_EQ(status.mode & zqplat::kFileTypeMask, zqplat::kFileTypeDirectory);

    // No real size here is 99, so finding it after the failure shows that the status was not
    // written to.
    status.size = 99;
    EXPECT_EQ(zqplat::StatPath("C:\\missing", status), ENOENT);
    EXPECT_EQ(status.size, 99);
}

TEST_F(FileOpsTest, DirectoriesAreMadeAndRemovedOneLevelAtATime) {
    EXPECT_EQ(zqplat::MakeDirectory("C:\\a\\b"), ENOENT);
    EXPECT_EQ(zqplat::MakeDirectory("C:\\a"), 0);
    EXPECT_EQ(zqplat::MakeDirectory("C:\\a"), EEXIST);
    // Works now that the parent exists; the same call failed at the top of the test.
    EXPECT_EQ(zqplat::MakeDirectory("C:\\a\\b"), 0);

    const int notEmpty = zqplat::RemoveDirectory("C:\\a");
    EXPECT_TRUE(notEmpty == ENOTEMPTY || notEmpty == EEXIST) << notEmpty;
    // Removal goes from the inside out: C:\a can only go once b is gone.
    EXPECT_EQ(zqplat::RemoveDirectory("C:\\a\\b"), 0);
    EXPECT_EQ(zqplat::RemoveDirectory("C:\\a"), 0);
    EXPECT_FALSE(HostExists("drive_c/a"));
}

TEST_F(FileOpsTest, RemoveFileLeavesDirectories) {
    WriteHostFile("drive_c/f.txt", "x");
    EXPECT_EQ(zqplat::RemoveFile("C:\\f.txt"), 0);
    EXPECT_FALSE(HostExists("drive_c/f.txt"));
    EXPECT_EQ(zqplat::RemoveFile("C:\\f.txt"), ENOENT);
    // Any error will do, as the errno for this is not the same on all systems; that the directory
    // is still there is what counts.
    EXPECT_NE(zqplat::RemoveFile("C:\\Windows\\system32"), 0);
    EXPECT_TRUE(HostExists("drive_c/Windows/system32"));
}

TEST_F(FileOpsTest, TouchForAppendCreatesButNeverTruncates) {
    EXPECT_EQ(zqplat::TouchForAppend("C:\\new.txt"), 0);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    WriteHostFile("drive_c/old.txt", "keep");
    EXPECT_EQ(zqplat::TouchForAppend("C:\\old.txt"), 0);
    ASSERT_EQ(::stat(HostPath("drive_c/old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);

    // A directory cannot be opened for appending, and a missing parent is not made on the way.
    EXPECT_EQ(zqplat::TouchForAppend("C:\\Windows"), EISDIR);
    EXPECT_EQ(zqplat::TouchForAppend("C:\\missing\\x"), ENOENT);
}

TEST_F(FileOpsTest, MakeWritableAddsOnlyOwnerWrite) {
    WriteHostFile("drive_c/ro.txt", "x");
    ASSERT_EQ(::chmod(HostPath("drive_c/ro.txt").c_str(), 0404), 0);
    EXPECT_EQ(zqplat::MakeWritable("C:\\ro.txt"), 0);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/ro.txt").c_str(), &st), 0);
    // The owner's write bit 0200 is added to 0404, and the read bit for others stays as it was.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(zqplat::MakeWritable("C:\\missing"), ENOENT);
}

}  // namespace

namespace {

TEST_F(FilesTest, SameNodeComparesFilesNotTexts) {
    ASSERT_EQ(zqplat::MakeDirectories("C:\\media"), 0);
    {
        // Both files stay empty, so SameNode cannot tell them apart by content or size, only by
        // which file each path reaches.
        zqplat::StreamHolder out(zqplat::OpenStream("C:\\media\\setup.exe", "wb", ShareLock::None, nullptr));
        ASSERT_TRUE(out);
    }
    {
        zqplat::StreamHolder out(zqplat::OpenStream("C:\\media\\other", "wb", ShareLock::None, nullptr));
        ASSERT_TRUE(out);
    }
    // A host path, used both as the link's target and, behind Z:, as a Windows path.
    const std::string media = RootPath() + "/drive_c/media";
    ASSERT_EQ(::symlink(media.c_str(), (RootPath() + "/drive_c/link").c_str()), 0);
    // Differs in drive letter case, slashes and a "." level, yet names the same file.
    EXPECT_TRUE(zqplat::SameNode("C:\\media\\setup.exe", "c:/media/./setup.exe"));
    EXPECT_TRUE(zqplat::SameNode("C:\\media\\setup.exe", "C:\\link\\setup.exe"));
    // Z: followed by a full host path reaches the same file as the C: path does.
    EXPECT_TRUE(zqplat::SameNode("C:\\media\\setup.exe", "Z:" + media + "/setup.exe"));
    EXPECT_FALSE(zqplat::SameNode("C:\\media\\setup.exe", "C:\\media\\other"));
    // A path with nothing behind it is not the same as any file.
    EXPECT_FALSE(zqplat::SameNode("C:\\media\\setup.exe", "C:\\media\\missing"));
    // Two equal texts, but an empty one names nothing, so there is no file to be the same.
    EXPECT_FALSE(zqplat::SameNode("", ""));
}

using SyncTest = FilesTest;

// The commit's sync of the installed files: whatever stands at a listed
// path (a directory that may not be read, one removed since, a FIFO, a
// file) is synced through a directory of its file system or passed over,
// never a failure and never a wait on a FIFO's writer.
TEST_F(SyncTest, FileSystemsOfWhateverStandsAtThePaths) {
    ASSERT_EQ(::mkdir(HostPath("drive_c/a").c_str(), 0755), 0);
    // Write and search for the owner but no read, so an ordinary user cannot open this directory
    // for reading.
    ASSERT_EQ(::mkdir(HostPath("drive_c/a/locked").c_str(), 0300), 0);
    ASSERT_EQ(::mkfifo(HostPath("drive_c/fifo").c_str(), 0600), 0);
    WriteHostFile("drive_c/file", "x");
    // C:\gone was never made and plays the part of a directory removed since. Nothing has the FIFO
    // open for writing, so an open that waited for a writer would hang the test here.
    EXPECT_EQ(zqplat::SyncFileSystemsOf({"C:\\a\\", "C:\\a\\locked\\", "C:\\gone\\", "C:\\fifo", "C:\\file"}), 0);
    // An empty list leaves nothing to sync and counts as success.
    EXPECT_EQ(zqplat::SyncFileSystemsOf({}), 0);
}

}  // namespace
