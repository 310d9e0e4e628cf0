/*
 * Exercises file operations put off until a restart. MoveFileExA queues pairs of paths in one
 * registry value, a second value records which file system node each deletion was meant for, and
 * SimulateRestart plays the queue back in order and reports what became of it. The tests build
 * files through host paths, queue work through drive-letter paths, often change the tree in
 * between, and then compare the raw registry bytes, the report and the files that are left.
 * Immediate moves, reboot requests and the console calls are covered too.
 */
#include "platform/reboot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "platform/console.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "tests/testsupport/saveatremoval.h"
#include "tests/testsupport/systemroot.h"

namespace {

using namespace std::string_literals;

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file is there.
std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow a final link, so a link counts as existing even when its target is gone.
// Any lstat failure reads as absent.
bool Exists(const std::string& hostPath) {
    struct stat st;
    return ::lstat(hostPath.c_str(), &st) == 0;
}

class DelayedDeletionTest : public zqtest::SystemRootTest {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a root that was not
    // prepared.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // The raw value as the registry holds it; "<absent>" when there is none.
    std::string PendingValue(const char* name = zqplat::kPendingRenamesValue) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, zqplat::kSessionManagerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            // Kept apart from "<absent>", so a test that expects an absent value fails when the
            // key itself cannot be opened.
            return "<no key>";
        }
        uint32_t type = 0;
        uint32_t size = 0;
        std::string data;
        // Asked twice: with a null buffer the call gives only the size in bytes, then the second
        // call fills a string of that size. The string keeps every NUL, the closing ones included,
        // so tests can compare the exact layout of the list.
        int32_t rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
        if (rc == ERROR_SUCCESS) {
            data.resize(size);
            rc = RegQueryValueExA(key, name, nullptr, &type,
                                  reinterpret_cast<uint8_t*>(data.data()), &size);
            EXPECT_EQ(type, REG_MULTI_SZ);
        }
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? data : "<absent>";
    }
};

// The rows share one queue that grows from row to row, so each is checked against all that came
// before it. A row that appends "" proves that the whole value stayed as it was.
TEST_F(DelayedDeletionTest, DelayedOperationsAppendPairsAsWindowsKeepsThem) {
    ASSERT_EQ(::mkdir(HostPath("drive_c/Ondara").c_str(), 0755), 0);
    // The relative rows depend on this directory: "doc\..\install.ini" becomes
    // C:\Ondara\install.ini though no doc directory exists, and "/Ondara/odxinstall.log" takes the
    // C: drive from it.
    ASSERT_EQ(::chdir(HostPath("drive_c/Ondara").c_str()), 0);
    struct Row {
        const char* name;
        const char* existing;
        const char* newName;
        uint32_t flags;
        std::string appended;
    };
    const Row rows[] = {
        {"deletion of a file that does not exist", "C:\\Ondara\\setup.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT,
         "\\??\\C:\\Ondara\\setup.exe\0\0"s},
        {"deletion with an empty new name", "C:\\Ondara\\VERSION", "", MOVEFILE_DELAY_UNTIL_REBOOT,
         "\\??\\C:\\Ondara\\VERSION\0\0"s},
        // A re-run of an uninstall schedules its deletions again: one that is
        // pending already is not repeated.
        {"the same file again", "C:\\Ondara\\setup.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT, ""},
        {"relative text from the current directory", "doc\\..\\install.ini", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT,
         "\\??\\C:\\Ondara\\install.ini\0\0"s},
        {"a rooted text on the current directory's drive", "/Ondara/odxinstall.log", nullptr,
         MOVEFILE_DELAY_UNTIL_REBOOT, "\\??\\C:\\Ondara\\odxinstall.log\0\0"s},
        {"the host's own files on Z:", "Z:\\opt\\ondara\\setup.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT,
         "\\??\\Z:\\opt\\ondara\\setup.exe\0\0"s},
        {"the directory itself", "C:\\Ondara", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT, "\\??\\C:\\Ondara\0\0"s},
        {"rename", "C:\\a.new", "C:\\a.dll", MOVEFILE_DELAY_UNTIL_REBOOT, "\\??\\C:\\a.new\0\\??\\C:\\a.dll\0"s},
        {"rename that may replace", "C:\\b.new", "C:\\b.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING,
         "\\??\\C:\\b.new\0!\\??\\C:\\b.dll\0"s},
        // After a rename onto it, or away from it, a path's deletion is a new
        // step, and once scheduled it is not repeated.
        {"deletion of a rename's target", "C:\\b.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT, "\\??\\C:\\b.dll\0\0"s},
        {"deletion of a rename's source", "C:\\a.new", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT, "\\??\\C:\\a.new\0\0"s},
        {"that deletion again", "C:\\b.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT, ""},
        {"a rename is scheduled again", "C:\\a.new", "C:\\a.dll", MOVEFILE_DELAY_UNTIL_REBOOT,
         "\\??\\C:\\a.new\0\\??\\C:\\a.dll\0"s},
    };
    std::string expected;
    EXPECT_EQ(PendingValue(), "<absent>");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // MoveFileExA returns nonzero on success, also for a deletion that is pending already and
        // adds nothing.
        EXPECT_NE(MoveFileExA(row.existing, row.newName, row.flags), 0);
        expected += row.appended;
        // The list always ends in one more empty string.
        EXPECT_EQ(PendingValue(), expected + '\0');
    }
    EXPECT_FALSE(Exists(HostPath("drive_c/Ondara/setup.exe"))) << "nothing is created or moved now";
    EXPECT_TRUE(Exists(HostPath("drive_c/Ondara")));
}

TEST_F(DelayedDeletionTest, RefusedDelayedOperationsRecordNothing) {
    struct Row {
        const char* name;
        const char* machineIni;
        const char* existing;
        uint32_t flags;
    };
    const Row rows[] = {
        {"no administrator right", "[Machine]\nAdministrator=0\n", "C:\\a", MOVEFILE_DELAY_UNTIL_REBOOT},
        {"copy cannot be delayed", "", "C:\\a", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED},
        {"no source", "", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT},
        {"empty source", "", "", MOVEFILE_DELAY_UNTIL_REBOOT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for each row: the empty text takes back the first row's refusal, so the
        // later rows are refused for their own arguments and not for the missing right.
        WriteHostFile("machine.ini", row.machineIni);
        EXPECT_EQ(MoveFileExA(row.existing, nullptr, row.flags), 0);
        EXPECT_EQ(PendingValue(), "<absent>");
    }
}

TEST_F(DelayedDeletionTest, WithoutDelayTheFileMovesNow) {
    WriteHostFile("drive_c/a.txt", "a");
    WriteHostFile("drive_c/b.txt", "b");
    WriteHostFile("drive_c/c.txt", "c");
    struct Row {
        const char* name;
        const char* existing;
        const char* newName;
        uint32_t flags;
        bool succeeds;
    };
    // The rows build on each other. The first must leave a.txt in place for the second to move it
    // over b.txt, which in turn makes a.txt the missing source of the fourth. The third creates
    // d.txt, and the refused last row must leave it there with the text "c".
    const Row rows[] = {
        {"an existing target is kept", "C:\\a.txt", "C:\\b.txt", 0, false},
        {"replacing an existing target", "C:\\a.txt", "C:\\b.txt", MOVEFILE_REPLACE_EXISTING, true},
        {"a plain rename", "C:\\c.txt", "C:\\d.txt", 0, true},
        {"a missing source", "C:\\a.txt", "C:\\e.txt", 0, false},
        {"no new name without the delay", "C:\\d.txt", nullptr, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MoveFileExA(row.existing, row.newName, row.flags) != 0, row.succeeds);
    }
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/b.txt")), "a");
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/d.txt")), "c");
    EXPECT_FALSE(Exists(HostPath("drive_c/a.txt")));
    EXPECT_EQ(PendingValue(), "<absent>");
}

TEST_F(DelayedDeletionTest, RestartCarriesOutThePairsInOrder) {
    ASSERT_EQ(::mkdir(HostPath("drive_c/Ondara").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(HostPath("drive_c/Full").c_str(), 0755), 0);
    WriteHostFile("drive_c/Ondara/setup.exe", "x");
    WriteHostFile("drive_c/Full/keep.txt", "x");
    WriteHostFile("drive_c/new.dll", "new");
    WriteHostFile("drive_c/old.dll", "old");
    // The link leads to a file that has to survive, so the queued deletion of C:\link shows
    // whether the link itself or its target is removed.
    ASSERT_EQ(::symlink(HostPath("drive_c/Full/keep.txt").c_str(), HostPath("drive_c/link").c_str()), 0);

    // setup.exe twice: a deletion asked for twice is one deletion.
    for (const char* path : {"C:\\Ondara\\setup.exe", "C:\\Ondara\\missing.txt", "C:\\Ondara\\setup.exe", "C:\\Ondara",
                             "C:\\Full", "C:\\link"}) {
        ASSERT_NE(MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT), 0);
    }
    // Unlike the deletions, this rename has its target in place, so it needs the replace flag to
    // succeed at the restart.
    ASSERT_NE(MoveFileExA("C:\\new.dll", "C:\\old.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING), 0);
    ASSERT_NE(ExitWindowsEx(EWX_REBOOT, 0), 0);
    // The restart is the machine's: the user's rights play no part.
    WriteHostFile("machine.ini", "[Machine]\nAdministrator=0\n");

    zqplat::RestartReport report;
    // Six deletions are queued and one is a repeat, which leaves five lines; the rename and the
    // two clearing steps make eight. Order counts: C:\Ondara can be removed only because
    // setup.exe, its one file, was deleted before it. A missing file and a directory that is not
    // empty still leave allDone true.
    EXPECT_EQ(zqplat::SimulateRestart(report), ERROR_SUCCESS);
    EXPECT_TRUE(report.allDone);
    EXPECT_EQ(report.lines, (std::vector<std::string>{
                                "deleted C:\\Ondara\\setup.exe",
                                "already gone: C:\\Ondara\\missing.txt",
                                "removed directory C:\\Ondara",
                                "kept directory C:\\Full: not empty",
                                "deleted C:\\link",
                                "renamed C:\\new.dll to C:\\old.dll",
                                "cleared PendingFileRenameOperations",
                                "cleared the reboot request",
                            }));
    EXPECT_FALSE(Exists(HostPath("drive_c/Ondara")));
    EXPECT_TRUE(Exists(HostPath("drive_c/Full/keep.txt"))) << "the link's target stays";
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/old.dll")), "new");
    EXPECT_EQ(PendingValue(), "<absent>");
    EXPECT_FALSE(Exists(zqplat::RebootRequestPath()));

    zqplat::RestartReport again;
    // The first restart used up both the queue and the reboot request, so a second one finds no
    // work.
    EXPECT_EQ(zqplat::SimulateRestart(again), ERROR_SUCCESS);
    EXPECT_EQ(again.lines, std::vector<std::string>{"nothing pending"});
}

// The queued node as the second value keeps it, birth time and generation
// left out.
std::string NodeOf(const std::string& hostPath) {
    struct stat st;
    EXPECT_EQ(::lstat(hostPath.c_str(), &st), 0);
    char text[64];
    // Of the mode only the file type is kept, so permission bits play no part. A regular file with
    // device 5 and inode 77 gives "100000 5 77".
    std::snprintf(text, sizeof text, "%o %llu %llu", static_cast<unsigned>(st.st_mode & S_IFMT),
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    return text;
}
// The value with the birth times and generations the file system gave
// taken out.
std::string WithoutStamps(const std::string& value) {
    // The birth time is known by its dot and nine digits, which device and inode numbers lack, and
    // the generation by its g. "100000 5 77 12.345678901 g3" becomes "100000 5 77".
    return std::regex_replace(value, std::regex(" [0-9]+\\.[0-9]{9}| g[0-9]+"), "");
}

TEST_F(DelayedDeletionTest, ADeletionCarriesTheNodeItWasQueuedFor) {
    std::filesystem::create_directories(HostPath("drive_c/app/d07/s2"));
    WriteHostFile("drive_c/app/d07/s2/f3.txt", "x");
    ASSERT_NE(MoveFileExA("C:\\app\\d07\\s2\\f3.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT), 0);
    ASSERT_NE(MoveFileExA("C:\\app\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT), 0);
    EXPECT_EQ(PendingValue(), "\\??\\C:\\app\\d07\\s2\\f3.txt\0\0\\??\\C:\\app\\gone.txt\0\0\0"s);
    // The second value holds pairs too, the path and then its node. A path with nothing at it when
    // queued gets "-", which a node made there later cannot match.
    EXPECT_EQ(WithoutStamps(PendingValue(zqplat::kPendingNodesValue)),
              "\\??\\C:\\app\\d07\\s2\\f3.txt\0"s + NodeOf(HostPath("drive_c/app/d07/s2/f3.txt")) +
                  "\0\\??\\C:\\app\\gone.txt\0-\0\0"s);
    // Queued again once replaced: the deletion is not repeated, its node
    // is the new one.
    ASSERT_EQ(::unlink(HostPath("drive_c/app/d07/s2/f3.txt").c_str()), 0);
    WriteHostFile("drive_c/app/d07/s2/f3.txt", "y");
    ASSERT_NE(MoveFileExA("C:\\app\\d07\\s2\\f3.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT), 0);
    EXPECT_EQ(PendingValue(), "\\??\\C:\\app\\d07\\s2\\f3.txt\0\0\\??\\C:\\app\\gone.txt\0\0\0"s);
    // The two values now differ in order: the pending pair kept its place, while the renewed node
    // entry moved behind gone.txt. Entries are therefore matched by path and not by position.
    EXPECT_EQ(WithoutStamps(PendingValue(zqplat::kPendingNodesValue)),
              "\\??\\C:\\app\\gone.txt\0-\0\\??\\C:\\app\\d07\\s2\\f3.txt\0"s +
                  NodeOf(HostPath("drive_c/app/d07/s2/f3.txt")) + "\0\0"s);

    zqplat::RestartReport report;
    EXPECT_EQ(zqplat::SimulateRestart(report), ERROR_SUCCESS);
    EXPECT_EQ(report.lines[0], "deleted C:\\app\\d07\\s2\\f3.txt");
    EXPECT_EQ(PendingValue(zqplat::kPendingNodesValue), "<absent>");
}

// What happens at a queued path between the queue and the restart. An
// outside tree holds a file of the queued name where each link leads, and
// a canary: none of it may change.
TEST_F(DelayedDeletionTest, TheRestartDeletesOnlyTheQueuedNodeReachedWithoutLinks) {
    // A sibling of the system root and not a part of it, so the test removes this tree itself at
    // its end.
    const std::string outside = RootPath() + "-outside";
    struct Row {
        const char* name;
        const char* queued;
        std::function<void()> before;  // between the queue and the restart
        std::string line;
        bool allDone;
        // The members from here on have defaults, so a row names them only when it needs them; a
        // row that sets a later one must spell out those before it.
        bool needsGenerations = false;
        // A user saves the file by rename-over as the restart deletes it:
        // after its look (Before) or once it went aside (Aside); the save
        // stays at the path.
        std::optional<zqtest::SaveAtRemoval::Moment> savedAt = std::nullopt;
        std::function<void()> after = nullptr;  // further checks
    };
    const std::string app = HostPath("drive_c/app");
    // The real directory survives under "-moved" and a link to the outside tree takes its name.
    // With s2 replaced, the queued path leads to outside/f3.txt; with d07 replaced, to
    // outside/s2/f3.txt. Both files exist, so a deletion that followed the link would be noticed.
    auto linkInstead = [&](const std::string& directory) {
        std::filesystem::rename(directory, directory + "-moved");
        std::filesystem::create_symlink(outside, directory);
    };
    const Row rows[] = {
        {"the file as queued", "C:\\app\\d07\\s2\\f3.txt", [] {}, "deleted C:\\app\\d07\\s2\\f3.txt", true},
        {"the file written to since", "C:\\app\\d07\\s2\\f3.txt",
         [&] { std::ofstream(app + "/d07/s2/f3.txt", std::ios::app) << "more"; },
         "deleted C:\\app\\d07\\s2\\f3.txt", true},
        {"its directory a link", "C:\\app\\d07\\s2\\f3.txt", [&] { linkInstead(app + "/d07/s2"); },
         "kept C:\\app\\d07\\s2\\f3.txt: C:\\app\\d07\\s2 is a link", true},
        {"a directory above a link", "C:\\app\\d07\\s2\\f3.txt", [&] { linkInstead(app + "/d07"); },
         "kept C:\\app\\d07\\s2\\f3.txt: C:\\app\\d07 is a link", true},
        {"another file saved over it", "C:\\app\\d07\\s2\\f3.txt",
         [&] {
             // The new file is written while the queued one still exists, so the two cannot share
             // an inode number and the rename surely puts another node at the path.
             std::ofstream(app + "/d07/s2/f3.txt.new") << "user";
             std::filesystem::rename(app + "/d07/s2/f3.txt.new", app + "/d07/s2/f3.txt");
         },
         "kept C:\\app\\d07\\s2\\f3.txt: not the one queued for deletion", true},
        // The same inode number is often given again at once, within one
        // tick of the file system's clock: the inode's generation tells
        // the nodes apart where the birth time cannot.
        {"deleted, and another file made there", "C:\\app\\d07\\s2\\f3.txt",
         [&] {
             std::filesystem::remove(app + "/d07/s2/f3.txt");
             std::ofstream(app + "/d07/s2/f3.txt") << "user";
         },
         "kept C:\\app\\d07\\s2\\f3.txt: not the one queued for deletion", true, true},
        {"saved over between the restart's look and its act", "C:\\app\\d07\\s2\\f3.txt", [] {},
         "kept C:\\app\\d07\\s2\\f3.txt: not the one queued for deletion", true, false,
         zqtest::SaveAtRemoval::Moment::Before},
        {"saved at the path once the queued file went aside", "C:\\app\\d07\\s2\\f3.txt", [] {},
         "deleted C:\\app\\d07\\s2\\f3.txt", true, false, zqtest::SaveAtRemoval::Moment::Aside},
        {"a directory in the file's place", "C:\\app\\d07\\s2\\f3.txt",
         [&] {
             std::filesystem::remove(app + "/d07/s2/f3.txt");
             std::filesystem::create_directory(app + "/d07/s2/f3.txt");
         },
         "kept C:\\app\\d07\\s2\\f3.txt: not the one queued for deletion", true},
        {"a file where nothing was queued", "C:\\app\\d07\\s2\\new.txt",
         [&] { std::ofstream(app + "/d07/s2/new.txt") << "user"; },
         "kept C:\\app\\d07\\s2\\new.txt: not the one queued for deletion", true},
        {"the directory as queued, emptied", "C:\\app\\d07\\s2",
         [&] { std::filesystem::remove(app + "/d07/s2/f3.txt"); }, "removed directory C:\\app\\d07\\s2", true},
        {"the directory made anew", "C:\\app\\d07\\s2",
         [&] {
             // Moved away and not removed, so the old directory keeps its inode number and the new
             // one must get another.
             std::filesystem::rename(app + "/d07/s2", app + "/d07/s2-old");
             std::filesystem::create_directory(app + "/d07/s2");
         },
         "kept C:\\app\\d07\\s2: not the one queued for deletion", true},
        // A restart killed between its rename aside and its unlink.
        {"left aside by a restart cut short", "C:\\app\\d07\\s2\\f3.txt",
         [&] { std::filesystem::rename(app + "/d07/s2/f3.txt", app + "/d07/s2/f3.txt.removing"); },
         "deleted C:\\app\\d07\\s2\\f3.txt (as f3.txt.removing)", true},
        {"left aside beside a user's file of its first working name", "C:\\app\\d07\\s2\\f3.txt",
         [&] {
             // The first working name is taken by a user's file, so the queued node waits under
             // ".removing.1". The restart has to tell the two apart by node and not by name.
             std::ofstream(app + "/d07/s2/f3.txt.removing") << "user";
             std::filesystem::rename(app + "/d07/s2/f3.txt", app + "/d07/s2/f3.txt.removing.1");
         },
         "deleted C:\\app\\d07\\s2\\f3.txt (as f3.txt.removing.1)", true, false, std::nullopt,
         [&] {
             // The user's file is removed once it was found intact, because the loop then expects
             // no ".removing" file for any row.
             EXPECT_EQ(ReadHostFile(app + "/d07/s2/f3.txt.removing"), "user");
             EXPECT_FALSE(Exists(app + "/d07/s2/f3.txt.removing.1"));
             std::filesystem::remove(app + "/d07/s2/f3.txt.removing");
         }},
        {"a user's file of a working name where nothing was left", "C:\\app\\d07\\s2\\f3.txt",
         [&] {
             std::filesystem::remove(app + "/d07/s2/f3.txt");
             std::ofstream(app + "/d07/s2/f3.txt.removing") << "user";
         },
         "already gone: C:\\app\\d07\\s2\\f3.txt", true, false, std::nullopt,
         [&] {
             EXPECT_EQ(ReadHostFile(app + "/d07/s2/f3.txt.removing"), "user");
             std::filesystem::remove(app + "/d07/s2/f3.txt.removing");
         }},
        {"a file in a directory's place", "C:\\app\\d07\\s2\\f3.txt",
         [&] {
             // With d07 a plain file, nothing can lie below it, so the queued path counts as gone
             // and the file itself is left alone.
             std::filesystem::remove_all(app + "/d07");
             std::ofstream(app + "/d07") << "user";
         },
         "already gone: C:\\app\\d07\\s2\\f3.txt", true},
    };
    unsigned int generation = 0;
    const int rootFd = ::open(RootPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Probes whether the file system under the root gives inode generations at all. A failed open
    // or ioctl only skips the row that depends on them.
    const bool generations = rootFd >= 0 && ::ioctl(rootFd, FS_IOC_GETVERSION, &generation) == 0;
    if (rootFd >= 0) ::close(rootFd);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsGenerations && !generations) continue;  // this file system gives none
        // Each row starts from fresh trees, whatever the last one left behind. remove_all deletes
        // a link and not what it leads to, so the outside tree has to be removed on its own.
        std::filesystem::remove_all(app);
        std::filesystem::remove_all(outside);
        std::filesystem::create_directories(app + "/d07/s2");
        std::filesystem::create_directories(outside + "/s2");
        std::ofstream(app + "/d07/s2/f3.txt") << "queued";
        std::ofstream(outside + "/f3.txt") << "outside";
        std::ofstream(outside + "/s2/f3.txt") << "outside";
        std::ofstream(outside + "/canary.txt") << "canary";

        // Queued before the row's change, since this call is what records the node that the
        // restart compares with.
        ASSERT_NE(MoveFileExA(row.queued, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT), 0);
        row.before();
        // The helper exists only from after the row's change until the restart returns, so neither
        // the setup nor the later checks run with it in place.
        std::optional<zqtest::SaveAtRemoval> save;
        if (row.savedAt) save.emplace("f3.txt", *row.savedAt);
        zqplat::RestartReport report;
        EXPECT_EQ(zqplat::SimulateRestart(report), ERROR_SUCCESS);
        // Without this check a save that never took place would let its row pass without testing
        // the race.
        EXPECT_TRUE(!save || save->Saved());
        save.reset();
        // In both cases the path ends up with the user's text: a save before the move aside is put
        // back or left there, and one after it is not touched when the queued file goes.
        if (row.savedAt) {
            EXPECT_EQ(ReadHostFile(app + "/d07/s2/f3.txt"), "user");
            EXPECT_FALSE(Exists(app + "/d07/s2/f3.txt.removing"));
        }
        EXPECT_EQ(report.allDone, row.allDone);
        ASSERT_FALSE(report.lines.empty());
        EXPECT_EQ(report.lines[0], row.line);
        // Has to come before the check for ".removing" below, as two rows leave a user's file of
        // that name for this step to verify and remove.
        if (row.after) row.after();
        EXPECT_FALSE(Exists(app + "/d07/s2/f3.txt.removing"));
        EXPECT_EQ(ReadHostFile(outside + "/f3.txt"), "outside");
        EXPECT_EQ(ReadHostFile(outside + "/s2/f3.txt"), "outside");
        EXPECT_EQ(ReadHostFile(outside + "/canary.txt"), "canary");
        EXPECT_EQ(PendingValue(), "<absent>");
        EXPECT_EQ(PendingValue(zqplat::kPendingNodesValue), "<absent>");
    }
    // What was kept at the path is still there.
    EXPECT_EQ(ReadHostFile(app + "/d07"), "user");
    std::filesystem::remove_all(outside);
}

// A caller that checked the node hands it over: a node put at the path
// before the call is not the one queued.
TEST_F(DelayedDeletionTest, ANodeHandedOverIsTheOneQueued) {
    WriteHostFile("drive_c/a.txt", "checked");
    zqplat::DirectoryHandle drive;
    ASSERT_EQ(drive.Open("C:\\"), 0);
    zqplat::NodeIdentity checked;
    // Taken while a.txt still holds "checked"; the rename below then puts another node at the same
    // path before anything is queued.
    ASSERT_EQ(drive.Identity("a.txt", checked), 0);
    WriteHostFile("drive_c/a.new", "user");
    ASSERT_EQ(::rename(HostPath("drive_c/a.new").c_str(), HostPath("drive_c/a.txt").c_str()), 0);
    ASSERT_EQ(zqplat::DeleteNodeAtRestart("C:\\a.txt", checked), ERROR_SUCCESS);
    zqplat::RestartReport report;
    EXPECT_EQ(zqplat::SimulateRestart(report), ERROR_SUCCESS);
    EXPECT_EQ(report.lines[0], "kept C:\\a.txt: not the one queued for deletion");
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/a.txt")), "user");

    WriteHostFile("machine.ini", "[Machine]\nAdministrator=0\n");
    // The right is checked when a deletion is queued. The restart above emptied the queue, so an
    // absent value shows that the refused call recorded nothing.
    EXPECT_EQ(zqplat::DeleteNodeAtRestart("C:\\a.txt", checked), ERROR_ACCESS_DENIED);
    EXPECT_EQ(PendingValue(), "<absent>");
}

// An install that writes a queued path takes its deletion back; the rest of
// the queue stays as it was.
TEST_F(DelayedDeletionTest, WithdrawnDeletionsLeaveTheRestOfTheQueue) {
    for (const char* name : {"a.txt", "b.txt", "c.new"}) WriteHostFile("drive_c/"s + name, "x");
    ASSERT_NE(MoveFileExA("C:\\a.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT), 0);
    ASSERT_NE(MoveFileExA("C:\\c.new", "C:\\a.txt", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING), 0);
    ASSERT_NE(MoveFileExA("C:\\b.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT), 0);
    std::vector<std::string> pending;
    ASSERT_EQ(zqplat::PendingDeletions(pending), ERROR_SUCCESS);
    // The rename onto a.txt is not listed, as only pairs with an empty new name are deletions.
    EXPECT_EQ(pending, (std::vector<std::string>{"C:\\a.txt", "C:\\b.txt"}));

    // A path that is not queued is no error, so a caller may pass all the paths it writes without
    // looking first.
    EXPECT_EQ(zqplat::WithdrawDeletionsAtRestart({"C:\\a.txt", "C:\\not-queued.txt"}), ERROR_SUCCESS);
    // Only the deletion of a.txt is gone. The rename onto the same path stays, with its "!", and
    // so does the order of the rest.
    EXPECT_EQ(PendingValue(), "\\??\\C:\\c.new\0!\\??\\C:\\a.txt\0\\??\\C:\\b.txt\0\0\0"s);
    EXPECT_EQ(WithoutStamps(PendingValue(zqplat::kPendingNodesValue)),
              "\\??\\C:\\b.txt\0"s + NodeOf(HostPath("drive_c/b.txt")) + "\0\0"s);
    EXPECT_EQ(zqplat::WithdrawDeletionsAtRestart({"C:\\b.txt"}), ERROR_SUCCESS);
    // Renames have no entry among the nodes, so withdrawing the last deletion removes that value
    // altogether while the pending renames remain.
    EXPECT_EQ(PendingValue(zqplat::kPendingNodesValue), "<absent>");
    EXPECT_EQ(PendingValue(), "\\??\\C:\\c.new\0!\\??\\C:\\a.txt\0\0"s);
}

TEST_F(DelayedDeletionTest, FailedRenameAtRestartIsReported) {
    WriteHostFile("drive_c/new.dll", "new");
    WriteHostFile("drive_c/old.dll", "old");
    // Queued without the replace flag, and the existing target is not looked at yet, so the call
    // succeeds and the conflict shows only at the restart.
    ASSERT_NE(MoveFileExA("C:\\new.dll", "C:\\old.dll", MOVEFILE_DELAY_UNTIL_REBOOT), 0);
    zqplat::RestartReport report;
    // The return value tells whether the restart itself ran; a pair that failed shows in allDone
    // and in its line.
    EXPECT_EQ(zqplat::SimulateRestart(report), ERROR_SUCCESS);
    EXPECT_FALSE(report.allDone);
    ASSERT_EQ(report.lines.size(), 2u);
    // rfind with position 0 tests for a prefix, which leaves the reason after the colon free.
    EXPECT_EQ(report.lines[0].rfind("failed to rename C:\\new.dll to C:\\old.dll: ", 0), 0u) << report.lines[0];
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/old.dll")), "old");
    EXPECT_EQ(PendingValue(), "<absent>") << "a restart runs each pair once";
}

TEST_F(DelayedDeletionTest, RebootRequests) {
    EXPECT_NE(ExitWindowsEx(EWX_REBOOT, 0), 0);
    // The file keeps both arguments of the call: flags=2 is EWX_REBOOT in decimal, and the reason
    // is written as eight hex digits.
    EXPECT_EQ(ReadHostFile(zqplat::RebootRequestPath()), "flags=2\nreason=0x00000000\n");
    // Removed so that the last check can prove that the refused request wrote no file.
    ASSERT_EQ(::unlink(zqplat::RebootRequestPath().c_str()), 0);

    WriteHostFile("machine.ini", "[Machine]\nRebootAllowed=0\n");
    EXPECT_EQ(ExitWindowsEx(EWX_REBOOT, 0), 0);
    EXPECT_FALSE(Exists(zqplat::RebootRequestPath()));
}

// Runs without the fixture, so these calls have to succeed with no system root set up by the test.
TEST(ConsoleTest, CallsAreNoOpsThatSucceed) {
    EXPECT_NE(AllocConsole(), 0);
    EXPECT_NE(SetConsoleTitleA("ZQ Ondara Setup"), 0);
    EXPECT_NE(SetConsoleTitleW(u"ZQ Ondara Setup"), 0);
}

}  // namespace
