// The installation log: place, replacement, first line and the one writer.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "setup/installation.h"
#include "tests/setup/setupfixture.h"

namespace {

namespace fs = std::filesystem;

// The time FixedClock gives out. SetUp puts it at 9:05 on 3 July 2007 before each InstallLog test,
// which is why most of them expect "7/3/2007 9:05"; a test that wants another time assigns it
// before OpenLog.
time_t g_now = 0;
time_t FixedClock() {
    return g_now;
}

// struct tm counts years from 1900 and months from 0, so July 2007 goes in as 107 and 6.
time_t LocalTime(int year, int month, int day, int hour, int minute) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    // A negative value leaves it to mktime to find out whether summer time applies. With 0, a July
    // time could come out an hour off in a zone that has it, and the expected "9:05" would fail.
    fields.tm_isdst = -1;
    return mktime(&fields);
}

class InstallLog : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        g_now = LocalTime(2007, 7, 3, 9, 5);
        Installation::SetClockForTests(FixedClock);
    }
    // The clock belongs to the class, not to one run, so without this FixedClock would stay in
    // force for later tests in the same process.
    void TearDown() override { Installation::SetClockForTests(nullptr); }

    std::string TempHost() const { return HostPath("drive_c/Windows/Temp"); }
    std::string LogHost() const { return TempHost() + "/odxinstall.log"; }
};

TEST_F(InstallLog, FirstLineIsTheStartTime) {
    struct Row {
        const char* name;
        time_t when;
        const char* line;
    };
    const Row rows[] = {
        {"minutes below ten", LocalTime(2007, 7, 3, 9, 5), "7/3/2007 9:05\r\n"},
        {"afternoon", LocalTime(2007, 7, 3, 14, 30), "7/3/2007 14:30\r\n"},
        {"midnight, December", LocalTime(2026, 12, 31, 0, 0), "12/31/2026 0:00\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_now = row.when;
        Installation run;
        ASSERT_EQ(run.OpenLog(), 0);
        // The log is a buffered stdio stream, and the check below reads the file separately, so
        // the text has to be flushed first.
        fflush(run.GetLogFile());
        EXPECT_EQ(zqtest::ReadHostFile(LogHost()), row.line);
        // The test closes the stream itself. The next row opens the same name, and a log still
        // open would count as in use, sending that row to odxinstall_2.log.
        fclose(run.GetLogFile());
    }
}

TEST_F(InstallLog, LivesInTheTemporaryDirectoryAlone) {
    Installation run;
    ASSERT_EQ(run.OpenLog(), 0);
    EXPECT_STREQ(run.GetLogPath(), "C:\\Windows\\Temp\\odxinstall.log");
    // The temporary name asked for to find the place leaves nothing behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(TempHost())) names.push_back(entry.path().filename());
    // The whole listing is compared, so one leftover file in Temp is enough to fail.
    EXPECT_EQ(names, std::vector<std::string>{"odxinstall.log"});
    fclose(run.GetLogFile());
}

TEST_F(InstallLog, LinesEndInCrLfAndTextsAreNotFormats) {
    Installation run;
    ASSERT_EQ(run.OpenLog(), 0);
    run.Log("Previous installation found;%s;Upgrade install\n", "C:\\odx");
    // LogText adds no line end of its own, so this text and the next make one line in the file.
    // The "% i" in it would be a conversion if the text were taken as a format.
    run.LogText("Non-fatal error;100% is an invalid locale;");
    run.LogText("Using OS locale.\n");
    run.LogText("two\nlines\n");
    // Only the first argument is a format: the conversions inside the second, %n among them, must
    // reach the file as plain characters.
    run.Log("%s\n", "a text with %s %d %n in it");
    fflush(run.GetLogFile());
    EXPECT_EQ(zqtest::ReadHostFile(LogHost()),
              "7/3/2007 9:05\r\n"
              "Previous installation found;C:\\odx;Upgrade install\r\n"
              "Non-fatal error;100% is an invalid locale;Using OS locale.\r\n"
              "two\r\nlines\r\n"
              "a text with %s %d %n in it\r\n");
    fclose(run.GetLogFile());
}

TEST_F(InstallLog, WritersWithoutALogDoNothing) {
    // OpenLog is not called, so there is no stream, and both writers must return without creating
    // the file.
    Installation run;
    EXPECT_EQ(run.GetLogFile(), nullptr);
    run.Log("%s\n", "nothing");
    run.LogText("nothing\n");
    EXPECT_FALSE(zqtest::HostExists(LogHost()));
}

TEST_F(InstallLog, EarlierLogsAreReplaced) {
    struct Row {
        const char* name;
        unsigned mode;
    };
    // An ordinary user cannot just open a 0444 file for writing, so the read-only row needs more
    // than a truncating open.
    for (const Row& row : {Row{"writable", 0644u}, Row{"read-only", 0444u}}) {
        SCOPED_TRACE(row.name);
        fs::create_directories(TempHost());
        setuptest::WriteFile(LogHost(), "earlier run\r\n");
        ::chmod(LogHost().c_str(), row.mode);
        Installation run;
        ASSERT_EQ(run.OpenLog(), 0);
        fflush(run.GetLogFile());
        EXPECT_EQ(zqtest::ReadHostFile(LogHost()), "7/3/2007 9:05\r\n");
        fclose(run.GetLogFile());
    }
}

// Temp is shared: a link or a second name planted at the log's name (to a
// file inside or outside the machine, read-only or not) is never written
// through; the run logs to a fresh file of its own in its place.
TEST_F(InstallLog, ALinkAtTheLogsNameIsReplacedNotWrittenThrough) {
    const std::string inside = HostPath("drive_c/precious.txt");
    const std::string outside = HostPath("outside.txt");  // on no drive of the machine
    struct Row {
        const char* name;
        std::string target;
        bool hard;
        unsigned mode;
    };
    // The mode is given to the outside file alone. The dangling row points at outside.txt.new,
    // which does not exist: writing through that link would create it, and the check for that name
    // below would fail.
    const Row rows[] = {
        {"link inside", inside, false, 0644u},       {"link outside", outside, false, 0644u},
        {"dangling link", outside + ".new", false, 0644u}, {"hard link inside", inside, true, 0644u},
        {"hard link outside", outside, true, 0644u}, {"hard link, read-only", outside, true, 0444u},
    };
    fs::create_directories(TempHost());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setuptest::WriteFile(inside, "keep me");
        setuptest::WriteFile(outside, "keep me too");
        ::chmod(outside.c_str(), row.mode);
        // A hard link shares the inode, so in the last row the log's name is itself read-only from
        // the start.
        ASSERT_EQ(0, row.hard ? ::link(row.target.c_str(), LogHost().c_str())
                              : ::symlink(row.target.c_str(), LogHost().c_str()));
        {
            Installation run;
            ASSERT_EQ(run.OpenLog(), 0);
            fflush(run.GetLogFile());
            EXPECT_EQ(zqtest::ReadHostFile(LogHost()), "7/3/2007 9:05\r\n");
            fclose(run.GetLogFile());
        }
        EXPECT_EQ(zqtest::ReadHostFile(inside), "keep me");
        EXPECT_EQ(zqtest::ReadHostFile(outside), "keep me too");
        // The mode belongs to the inode too. Making the log's name writable instead of replacing
        // it would give outside.txt its owner write bit back, and the 0444 row would fail here.
        EXPECT_EQ(fs::status(outside).permissions() & fs::perms::owner_write,
                  row.mode == 0444u ? fs::perms::none : fs::perms::owner_write);
        EXPECT_FALSE(fs::exists(outside + ".new"));
        EXPECT_FALSE(fs::is_symlink(LogHost()));
        // A name still linked to its target would count 2; a fresh file counts 1.
        EXPECT_EQ(1u, fs::hard_link_count(LogHost()));
        // link and symlink fail when the name is taken, so it is freed for the next row.
        fs::remove(LogHost());
        ::chmod(outside.c_str(), 0644);
    }
}

// A log the run goes on appending to (a killed run's, one moved into the
// target) is reached only as a file of its own as well.
TEST(RunLogAppend, ALinkAtTheLogsNameIsReplacedNotAppendedTo) {
    zqtest::TempSystemRoot root;
    const std::string victim = root.Path() + "/victim.txt";
    const std::string log = root.Path() + "/drive_c/old.log";
    fs::create_directories(root.Path() + "/drive_c");
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        setuptest::WriteFile(victim, "keep me");
        // The second pass finds the regular file that the first one left at this name.
        fs::remove(log);
        ASSERT_EQ(0, hard ? ::link(victim.c_str(), log.c_str()) : ::symlink(victim.c_str(), log.c_str()));
        RunLog runLog;
        ASSERT_EQ(0, runLog.AppendTo(CCPath("C:\\old.log")));
        runLog.Text("resumed\n");
        std::fclose(runLog.ptrLog);
        EXPECT_EQ(zqtest::ReadHostFile(victim), "keep me");
        // Neither the target's "keep me" nor a dated first line appears: AppendTo starts the fresh
        // file empty and writes no start time, unlike OpenLog.
        EXPECT_EQ(zqtest::ReadHostFile(log), "resumed\r\n");
        EXPECT_EQ(1u, fs::hard_link_count(log));
    }
}

// A directory at the log's name: no log, and the run says why.
TEST_F(InstallLog, ADirectoryAtTheLogsNameGivesNoLog) {
    // The directory is not empty, so a plain remove cannot clear the name either.
    fs::create_directories(LogHost() + "/inside");
    Installation run;
    EXPECT_EQ(run.OpenLog(), EISDIR);
    EXPECT_EQ(run.GetLogFile(), nullptr);
    EXPECT_TRUE(fs::is_directory(LogHost() + "/inside"));
}

TEST_F(InstallLog, ALogInUseByAnotherRunIsNeverTaken) {
    Installation first;
    ASSERT_EQ(first.OpenLog(), 0);
    first.LogText("the first run's line\n");
    {
        Installation second;
        ASSERT_EQ(second.OpenLog(), 0);
        EXPECT_STREQ(second.GetLogPath(), "C:\\Windows\\Temp\\odxinstall_2.log");
        second.LogText("the second run's line\n");
        fflush(second.GetLogFile());
        // The notice about the other log comes before the dated line, so here the start time is
        // the second line.
        EXPECT_EQ(zqtest::ReadHostFile(TempHost() + "/odxinstall_2.log"),
                  "C:\\Windows\\Temp\\odxinstall.log is in use by another run; this run logs to "
                  "C:\\Windows\\Temp\\odxinstall_2.log.\r\n7/3/2007 9:05\r\nthe second run's line\r\n");
        fclose(second.GetLogFile());
    }
    first.LogText("and its next\n");
    fflush(first.GetLogFile());
    EXPECT_EQ(zqtest::ReadHostFile(LogHost()), "7/3/2007 9:05\r\nthe first run's line\r\nand its next\r\n");
    fclose(first.GetLogFile());

    // Once the first run is over, its log is an earlier one like any other.
    Installation third;
    ASSERT_EQ(third.OpenLog(), 0);
    EXPECT_STREQ(third.GetLogPath(), "C:\\Windows\\Temp\\odxinstall.log");
    fflush(third.GetLogFile());
    // The first run's lines are gone, and the plain name is used again although odxinstall_2.log
    // is still in Temp.
    EXPECT_EQ(zqtest::ReadHostFile(LogHost()), "7/3/2007 9:05\r\n");
    fclose(third.GetLogFile());
}

TEST_F(InstallLog, UnopenableLogGivesTheErrorNumber) {
    fs::create_directories(LogHost() + "/in-the-way");
    Installation run;
    EXPECT_EQ(run.OpenLog(), EISDIR);
    EXPECT_EQ(run.GetLogFile(), nullptr);
    // After a failed OpenLog the stream is null, and writing must still be harmless.
    run.LogText("goes nowhere\n");
}

}  // namespace
