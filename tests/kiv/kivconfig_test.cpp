/*
 * The tests run the path, platform, call scope and trace functions inside a prepared system root
 * and check what they return and what they leave in zqokiv.log. A test sets the machine facts by
 * writing machine.ini, makes its calls and then reads the log from the host side, where an empty
 * text shows that no failure was traced. The process platform outlives a single test, so the tests
 * that use KIVGetPlatform directly reset it before they write their facts and again at their end.
 * Scopes opened with KIVCallScope hold their own paths and platform, which decides what the free
 * functions see while a scope is open.
 */
#include "kiv/kivconfig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv/kivresult.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

using zqtest::HostExists;
using zqtest::ReadHostFile;

class KivConfigTest : public zqtest::SystemRootTest {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so no test works on a root that
    // was only half prepared.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // This is the host's view of the file that the code under test knows as C:\Windows\zqokiv.log.
    std::string LogPath() const { return HostPath("drive_c/Windows/zqokiv.log"); }
    std::string Log() const { return ReadHostFile(LogPath()); }

    // machine.ini giving the platform id and the version.
    void SetMachine(int platformId, int major, int minor) const {
        // The file is written whole, so a later call replaces the earlier facts. A KIVPlatform
        // made before that call keeps what it read, one made after it sees the new values.
        WriteHostFile("machine.ini", "[Version]\nPlatformId=" + std::to_string(platformId) +
                                         "\nMajor=" + std::to_string(major) +
                                         "\nMinor=" + std::to_string(minor) + "\n");
    }
};

// ------------------------------------------------------------ file paths

TEST_F(KivConfigTest, FilePathsLieInTheWindowsDirectory) {
    struct Row {
        const char* name;
        const char* file;
        const char* expected;
    };
    // The third row covers two steps at once: both kinds of slash become backslashes, and the
    // doubled one in dir//x.log shrinks to a single separator.
    const Row rows[] = {
        {"database", "zqokiv.db", "C:\\Windows\\zqokiv.db"},
        {"registry", "zqokivreg.ini", "C:\\Windows\\zqokivreg.ini"},
        {"slashes become backslashes", "sub/dir//x.log", "C:\\Windows\\sub\\dir\\x.log"},
        {"a leading backslash collapses", "\\zqokiv.lck", "C:\\Windows\\zqokiv.lck"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCString path;
        EXPECT_EQ(KIVConfig::GetFilePath(row.file, path), KIV_ERR_OK);
        EXPECT_STREQ(path.GetString(), row.expected);
    }
    EXPECT_EQ(Log(), "");
}

TEST_F(KivConfigTest, ACallBuildsEveryFilePathOnceAndItsUsesReadThem) {
    struct Row {
        const char* name;
        // A pointer to member lets one table of expected texts check both the paths held by a call
        // and those built outside one.
        CCString KIVFilePaths::*path;
        const char* expected;
    };
    const Row rows[] = {
        {"database", &KIVFilePaths::database, "C:\\Windows\\zqokiv.db"},
        {"registry", &KIVFilePaths::registry, "C:\\Windows\\zqokivreg.ini"},
        {"lock", &KIVFilePaths::lock, "C:\\Windows\\zqokiv.lck"},
        {"journal", &KIVFilePaths::journal, "C:\\Windows\\zqokiv.jnl"},
        {"aside", &KIVFilePaths::aside, "C:\\Windows\\zqokiv.aside"},
        {"log", &KIVFilePaths::log, "C:\\Windows\\zqokiv.log"},
    };
    {
        const KIVCallScope call;
        EXPECT_EQ(call.Paths().error, KIV_ERR_OK);
        // This has to be made while the call is open, because it takes the paths of the current
        // call when there is one.
        const KIVCallPaths inside;
        // Comparing addresses rather than texts shows that nothing was built a second time.
        EXPECT_EQ(&*inside, &call.Paths()) << "a use inside the call reads the call's own";
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_STREQ((call.Paths().*row.path).GetString(), row.expected);
        }
    }
    // Outside a call each use builds the same texts for itself.
    const KIVCallPaths outside;
    EXPECT_EQ(outside->error, KIV_ERR_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(((*outside).*row.path).GetString(), row.expected);
    }
    EXPECT_EQ(Log(), "");
}

TEST_F(KivConfigTest, APathOverTheLimitIsAnInternalErrorWithItsTraceLine) {
    // "C:\Windows\" is 11 characters: a name of 248 makes 259, one more 260.
    const std::string fits(248, 'n');
    const std::string tooLong(249, 'n');
    // The starting text makes it visible whether a call wrote its output or left it alone.
    CCString path("unchanged");
    EXPECT_EQ(KIVConfig::GetFilePath(fits.c_str(), path), KIV_ERR_OK);
    EXPECT_EQ(path.Length(), 259);
    EXPECT_EQ(Log(), "");

    // The successful call above replaced the text, so it is set again before the failing calls,
    // which must not touch their output.
    path = "unchanged";
    EXPECT_EQ(KIVConfig::GetFilePath(tooLong.c_str(), path), KIV_ERR_INTERNAL);
    EXPECT_STREQ(path.GetString(), "unchanged");
    EXPECT_EQ(KIVConfig::GetFilePath(nullptr, path), KIV_ERR_INTERNAL);
    EXPECT_STREQ(path.GetString(), "unchanged");

    const std::string log = Log();
    // Two calls failed, the overlong name and the null one, so two trace lines are due. The second
    // search starts one past the first hit, or it would find the same line again.
    const size_t first = log.find(") KIV_ERR_INTERNAL\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(") KIV_ERR_INTERNAL\n", first + 1), std::string::npos) << log;
}

// -------------------------------------------------------------- platform

TEST_F(KivConfigTest, ThePlatformTextComesFromTheMachineFacts) {
    struct Row {
        const char* name;
        int platformId;
        int major;
        int minor;
        const char* text;  // null: the platform is not identified
    };
    // Family 2 puts major and minor into the text as they are. Family 1 is named by its minor
    // version instead: 0 gives 95, while 10 and 90 both give 98. Families 0 and 3 give no text.
    const Row rows[] = {
        {"NT 5.2", 2, 5, 2, "win-nt-5.2-i386"},
        {"NT 5.1", 2, 5, 1, "win-nt-5.1-i386"},
        {"NT 10.0", 2, 10, 0, "win-nt-10.0-i386"},
        {"95", 1, 4, 0, "win-9x-95-i386"},
        {"98", 1, 4, 10, "win-9x-98-i386"},
        {"Me counts as 98", 1, 4, 90, "win-9x-98-i386"},
        {"Win32s", 0, 3, 1, nullptr},
        {"unknown family", 3, 5, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetMachine(row.platformId, row.major, row.minor);
        // A failed build must empty its output, unlike GetFilePath, which leaves it as it was. The
        // stale text tells the two behaviours apart.
        CCString built("stale");
        EXPECT_EQ(KIVPlatform::BuildPlatformString(built), row.text != nullptr ? KIV_ERR_OK : KIV_ERR_UNSUPPORTED);
        KIVPlatform platform;
        if (row.text != nullptr) {
            EXPECT_STREQ(built.GetString(), row.text);
            EXPECT_EQ(platform.Get(), KIV_ERR_OK);
            EXPECT_STREQ(platform.GetString(), row.text);
            // The text is split at its hyphens, so win-nt-5.2-i386 gives win, nt, 5.2 and i386.
            // The dot does not split, which keeps the version in one part.
            ASSERT_EQ(platform.GetParts().Length(), 4);
            EXPECT_STREQ(platform.GetParts().GetAt(0), "win");
            EXPECT_STREQ(platform.GetParts().GetAt(3), "i386");
        } else {
            EXPECT_STREQ(built.GetString(), "");
            // Not the 6 of the build: an unidentified platform is internal.
            EXPECT_EQ(platform.Get(), KIV_ERR_INTERNAL);
            EXPECT_EQ(platform.GetString(), nullptr);
            // Even stars in all four places do not match here, so a caller cannot take a wildcard
            // pattern as proof that the platform is known.
            EXPECT_FALSE(platform.Matches("win-*-*-*"));
            EXPECT_FALSE(platform.Matches("*-*-*-*"));
        }
    }
}

TEST_F(KivConfigTest, AnUnidentifiedPlatformLeavesItsTraceLine) {
    SetMachine(0, 3, 1);
    KIVPlatform platform;
    // IsOk is enough to bring the failure to light; the trace line is there without a call of Get
    // or GetString.
    EXPECT_FALSE(platform.IsOk());
    EXPECT_NE(Log().find(") KIV_ERR_INTERNAL\n"), std::string::npos) << Log();
}

TEST_F(KivConfigTest, PatternsMatchPartByPart) {
    struct Row {
        const char* name;
        int platformId;
        int major;
        int minor;
        const char* pattern;
        bool matches;
    };
    // A version with a minor number and a plus stays within its major: 5.0+ takes 5.0 and 5.2 but
    // not 6.0. A plus after a bare major is open upwards, so 5+ takes 6.0 but not 4.0. A bare
    // major without a plus takes each minor tried of that major and stops there. A star counts
    // only when it is the whole part.
    const Row rows[] = {
        {"exact", 2, 5, 1, "win-nt-5.1-i386", true},
        {"version with plus and any processor", 2, 5, 1, "win-nt-5.1+-*", true},
        {"later version", 2, 5, 1, "win-nt-6.0-i386", false},
        {"other family", 2, 5, 1, "win-9x-*-i386", false},
        {"major with plus", 2, 6, 0, "win-nt-5+-i386", true},
        {"minor plus on 5.2", 2, 5, 2, "win-nt-5.0+-i386", true},
        {"minor plus on 5.0", 2, 5, 0, "win-nt-5.0+-i386", true},
        {"minor plus stops at the next major", 2, 6, 0, "win-nt-5.0+-i386", false},
        {"major alone on 5.0", 2, 5, 0, "win-nt-5-*", true},
        {"major alone on 5.1", 2, 5, 1, "win-nt-5-*", true},
        {"major alone on 6.0", 2, 6, 0, "win-nt-5-*", false},
        {"older than the pattern", 2, 4, 0, "win-nt-5+-i386", false},
        {"every Windows on NT", 2, 5, 2, "win-*-*-*", true},
        {"every Windows on 95", 1, 4, 0, "win-*-*-*", true},
        {"all stars", 1, 4, 10, "*-*-*-*", true},
        {"95 exactly", 1, 4, 0, "win-9x-95-i386", true},
        {"98 against 95", 1, 4, 10, "win-9x-95-i386", false},
        {"98 against 95 and later", 1, 4, 10, "win-9x-95+-i386", true},
        {"three parts", 2, 5, 1, "win-nt-5.1", false},
        {"five parts", 2, 5, 1, "win-nt-5.1-i386-x", false},
        {"system name is case-sensitive", 2, 5, 1, "Win-nt-5.1-i386", false},
        {"processor is case-sensitive", 2, 5, 1, "win-nt-5.1-I386", false},
        {"other processor", 2, 5, 1, "win-nt-5.1-x86", false},
        {"empty version part", 2, 5, 1, "win-nt--i386", false},
        {"empty pattern", 2, 5, 1, "", false},
        {"star inside a part is text", 2, 5, 1, "w*-nt-5.1-i386", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetMachine(row.platformId, row.major, row.minor);
        KIVPlatform platform;
        // Without this check the rows that expect no match would also pass on an unidentified
        // platform, for the wrong reason.
        ASSERT_TRUE(platform.IsOk());
        EXPECT_EQ(platform.Matches(row.pattern), row.matches) << platform.GetString();
    }
    // The machine facts of the last row are still in place, so this platform is a good one and the
    // refusal comes from the null pattern alone.
    KIVPlatform platform;
    EXPECT_FALSE(platform.Matches(nullptr));
}

TEST_F(KivConfigTest, TheProcessPlatformIsMadeOnceFromTheFactsOfItsFirstUse) {
    // An earlier test may already have made the process platform, and SetMachine alone would not
    // change it.
    kivdetail::ResetPlatformForTests();
    SetMachine(1, 4, 10);
    const KIVPlatform& platform = KIVGetPlatform();
    EXPECT_STREQ(platform.GetString(), "win-9x-98-i386");
    SetMachine(2, 6, 1);
    // The same object must come back although machine.ini now says 6.1; the old text in the next
    // check shows that it was not refilled in place either.
    EXPECT_EQ(&KIVGetPlatform(), &platform);
    EXPECT_STREQ(KIVGetPlatform().GetString(), "win-9x-98-i386");
    // Later tests get the platform of their own machine.
    kivdetail::ResetPlatformForTests();
}

TEST_F(KivConfigTest, ACallMatchesAgainstThePlatformItBeganWith) {
    kivdetail::ResetPlatformForTests();
    SetMachine(2, 5, 1);
    {
        // The scope takes its platform here, from the 5.1 facts, so the change on the next line
        // must stay invisible to it.
        KIVCallScope call;
        SetMachine(1, 4, 0);
        EXPECT_EQ(&KIVGetPlatform(), &call.Platform());
        EXPECT_STREQ(KIVGetPlatform().GetString(), "win-nt-5.1-i386");
        // Within a call the function is handed the call's platform. With the current facts, 4.0 of
        // family 1, this pattern would not match.
        EXPECT_TRUE(KIVWithPlatform([](const KIVPlatform& p) { return p.Matches("win-nt-5+-i386"); }));
        {
            // A nested scope does not inherit from the outer one. It reads the facts of its own
            // start, and its end makes the outer scope current again, as the check after the block
            // shows.
            KIVCallScope inner;
            EXPECT_STREQ(KIVGetPlatform().GetString(), "win-9x-95-i386");
        }
        EXPECT_EQ(&KIVGetPlatform(), &call.Platform());
    }
    // Outside a call each use reads the machine facts of its moment.
    EXPECT_EQ(KIVCallScope::Current(), nullptr);
    // With no call open nothing is kept between uses: 95 is seen here and 6.0 two lines on, with
    // no reset in between.
    EXPECT_TRUE(KIVWithPlatform([](const KIVPlatform& p) { return p.Matches("win-9x-95-i386"); }));
    SetMachine(2, 6, 0);
    EXPECT_TRUE(KIVWithPlatform([](const KIVPlatform& p) { return p.Matches("win-nt-6.0-i386"); }));
    kivdetail::ResetPlatformForTests();
}

// ----------------------------------------------------------------- trace

TEST_F(KivConfigTest, ATraceLineIsTimeSourceAndTheMessageAsText) {
    // The argument itself contains conversion marks. If the finished message were used as a format
    // a second time, its %n would write to memory, so it has to come out letter for letter.
    KIVLog("kivapi.cpp", 120, "KIV::Install %s %d\n", "pkg %s%d%n", 3);
    const std::string log = Log();
    const std::regex form(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \(kivapi\.cpp:120\) KIV::Install pkg %s%d%n 3\n$)");
    EXPECT_TRUE(std::regex_match(log, form)) << log;
}

TEST_F(KivConfigTest, TheMacroNamesTheCallersFileAndLine) {
    // The number is that of the next line, so the KIV_LOG call must stay directly below this one;
    // anything put between them makes the test fail.
    const int line = __LINE__ + 1;
    KIV_LOG("%s\n", "hello");
    EXPECT_NE(Log().find("kivconfig_test.cpp:" + std::to_string(line) + ") hello\n"), std::string::npos) << Log();
}

TEST_F(KivConfigTest, LinesAppendAndAMessageWithoutBreakRunsIntoTheNext) {
    // Each call writes its own time and source prefix but adds no line break. The second prefix
    // therefore lands in the middle of the first line, and three calls leave two lines.
    KIV_LOG("KIV_ERR_BUSY");
    KIV_LOG("KIV::Install end\n");
    KIV_LOG("third\n");
    std::istringstream lines(Log());
    std::vector<std::string> read;
    for (std::string line; std::getline(lines, line);) read.push_back(line);
    ASSERT_EQ(read.size(), 2u) << Log();
    EXPECT_NE(read[0].find(") KIV_ERR_BUSY"), std::string::npos);
    EXPECT_NE(read[0].find(") KIV::Install end"), std::string::npos);
    EXPECT_NE(read[1].find(") third"), std::string::npos);
}

TEST_F(KivConfigTest, ANullFormatWritesNothing) {
    KIVLog("x.cpp", 1, nullptr);
    // Checking for the file is stricter than checking for an empty text: the log must not even be
    // created.
    EXPECT_FALSE(HostExists(LogPath()));
}

TEST_F(KivConfigTest, TheMessageIsCutAtItsLimit) {
    const std::string huge(70000, 'm');
    KIV_LOG("%s", huge.c_str());
    const std::string log = Log();
    // The prefix ends with the first closing bracket and blank, and these two characters are
    // skipped, so what is counted is the message alone.
    const size_t start = log.find(") ") + 2;
    EXPECT_EQ(log.size() - start, 65536u);
    // Nothing but the letter may follow the prefix, so the cut adds neither a line break nor a
    // mark of its own.
    EXPECT_EQ(log.find_first_not_of('m', start), std::string::npos);
}

TEST_F(KivConfigTest, TheLogMovesAsideOnlyAboveOneMillionBytes) {
    struct Row {
        const char* name;
        size_t size;
        bool moves;
    };
    // The size is judged before the new line is added. A log of exactly 1000000 bytes therefore
    // still takes the line and ends up over the limit, and it would move on the next write.
    const Row rows[] = {
        {"exactly the limit stays and grows", 1000000, false},
        {"one byte over moves aside", 1000001, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string old = LogPath() + ".old";
        // An older log is put in place for both rows, to show that a move replaces it and that a
        // plain append leaves it alone.
        WriteHostFile("drive_c/Windows/zqokiv.log.old", "older log\n");
        const std::string content(row.size, 'x');
        WriteHostFile("drive_c/Windows/zqokiv.log", content);

        KIV_LOG("next\n");
        const std::string log = Log();
        if (row.moves) {
            EXPECT_EQ(ReadHostFile(old), content);
            // Only the one new line may be in the fresh log, so nothing of the old content was
            // copied over.
            EXPECT_LT(log.size(), 100u);
            EXPECT_NE(log.find(") next\n"), std::string::npos);
        } else {
            EXPECT_EQ(ReadHostFile(old), "older log\n");
            ASSERT_GT(log.size(), content.size());
            EXPECT_EQ(log.substr(0, content.size()), content);
            EXPECT_NE(log.find(") next\n", content.size()), std::string::npos);
        }
    }
}

TEST_F(KivConfigTest, ACallKeepsItsTraceOpenYetStillMovesItAside) {
    const std::string old = LogPath() + ".old";
    KIVCallScope call;
    KIV_LOG("first\n");
    KIV_LOG("second\n");
    // The log is read while the call is still open, so each line must have reached the file by now
    // and not wait for the end of the call.
    std::istringstream lines(Log());
    std::vector<std::string> read;
    for (std::string line; std::getline(lines, line);) read.push_back(line);
    ASSERT_EQ(read.size(), 2u) << Log();
    const std::regex form(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \(.*kivconfig_test\.cpp:\d+\) second$)");
    EXPECT_TRUE(std::regex_match(read[1], form)) << read[1];

    // Grown past the limit during the call: the next line starts a new log.
    const std::string content(1000001, 'x');
    WriteHostFile("drive_c/Windows/zqokiv.log", content);
    KIV_LOG("after the limit\n");
    EXPECT_EQ(ReadHostFile(old), content);
    EXPECT_NE(Log().find(") after the limit\n"), std::string::npos);
    EXPECT_LT(Log().size(), 100u);

    // Moved aside by another process: the call follows to the new log.
    ASSERT_EQ(std::remove(LogPath().c_str()), 0);
    KIV_LOG("after the move\n");
    EXPECT_NE(Log().find(") after the move\n"), std::string::npos);
}

TEST_F(KivConfigTest, TracingLeavesErrnoAlone) {
    // A caller may trace between a failed system call and its own look at errno. Both the call
    // that writes and the one that returns early on a null format must keep the value.
    errno = ENOSPC;
    KIV_LOG("line\n");
    KIVLog("x.cpp", 1, nullptr);
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(KivConfigTest, ConcurrentWritersInterleaveWholeLines) {
    constexpr int kThreads = 4;
    // All lines stay below the log's limit of 1,000,000 bytes.
    constexpr int kLines = 40;
    // Longer than a stream buffer, which would split it into several writes.
    const std::string payload(6000, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The payload
        // can be a reference since the threads are joined before it goes away.
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kLines; ++i) KIV_LOG("w%d %s\n", t, payload.c_str());
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::istringstream lines(Log());
    int count = 0;
    // The 19 leading characters are the time stamp: weekday, month, day and clock time with their
    // blanks, 3+1+3+1+2+1+8.
    const std::regex form(R"(^.{19} \(.*kivconfig_test\.cpp:\d+\) w\d p{6000}$)");
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_TRUE(std::regex_match(line, form)) << "line " << count << " is torn";
    }
    // The pattern finds torn lines but not lost ones; the count of 160 does.
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
