/*
 * Checks the formatting of message texts, the version query, and the counted start and stop that
 * bring up and release the library's services together. The start count is shared by the whole
 * process, so the fixture LibraryTest brings it back to zero after each test, and its probe asks
 * each service one question to see whether it runs. The message text tests build on that fixture:
 * they write a message file, start the library and then look up and format texts from its cache.
 */
#include "foundation/cclibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ccevent.h"
#include "foundation/ccprofile.h"
#include "foundation/ccstring.h"
#include "foundation/ccthread.h"
#include "foundation/ccthreadvalue.h"
#include "foundation/cctrace.h"
#include "platform/systemroot.h"
#include "tests/testsupport/systemroot.h"

namespace {

// ---------------------------------------------------------------- formatting

TEST(FormatMessageTest, Expansions) {
    struct Row {
        const char* name;
        const char* format;
        std::vector<const char*> arguments;
        int result;
        const char* text;
    };
    // A sequential letter takes the argument after the highest one used so far, so %3 %s gives the
    // third and fourth. A position must begin with a digit from 1 to 4. Its number is read whole
    // although only the first digit is skipped: %12 picks the twelfth argument, L, and the 2 is
    // then copied as text, giving L2. A backslash escapes only a percent sign that follows it
    // directly; the first of two backslashes is copied.
    const Row rows[] = {
        {"positions reversed", "%2 %1", {"a", "b"}, 0, "b a"},
        {"sequential then positional", "%s and %1", {"x"}, 0, "x and x"},
        {"positional then sequential", "%1 %s", {"x", "y"}, 0, "x y"},
        {"sequential after a higher position", "%3 %s", {"a", "b", "c", "d"}, 0, "c d"},
        {"every sequential letter", "%s-%d-%c", {"1", "2", "3"}, 0, "1-2-3"},
        {"escaped percent", "100\\%", {}, 0, "100%"},
        {"other backslashes copied", "a\\nb %1\\", {"x"}, 0, "a\\nb x\\"},
        {"second of two backslashes escapes", "\\\\%1", {"x"}, 0, "\\%1"},
        {"only the first digit consumed",
         "%12",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "L"},
         0,
         "L2"},
        {"plain text", "no arguments", {"unused"}, 0, "no arguments"},
        {"empty format", "", {}, 0, ""},
        {"doubled percent refused", "50%%", {"a"}, -1, ""},
        {"position five refused", "%5", {"a", "b", "c", "d", "e"}, -1, ""},
        {"position zero refused", "%0", {"a"}, -1, ""},
        {"unknown letter refused", "%x", {"a"}, -1, ""},
        {"percent at the end refused", "text %", {"a"}, -1, ""},
        // Arguments the caller did not pass stand for empty texts.
        {"more positions than arguments", "%1 %2 %3", {"a"}, 0, "a  "},
        {"more sequential than arguments", "[%s][%s]", {"a"}, 0, "[a][]"},
        {"no arguments at all", "<%1|%s>", {}, 0, "<|>"},
        {"huge position", "%39999999999999999999", {"a"}, 0, "9999999999999999999"},
        {"null argument", "(%1)(%2)", {nullptr, "b"}, 0, "()(b)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The old content shows that the result replaces the text, and that a refused format
        // leaves an empty text rather than the old one or a partial result.
        CCString out("previous");
        // The count is passed beside the array and is the only bound on which arguments may be
        // read.
        const int count = static_cast<int>(row.arguments.size());
        EXPECT_EQ(CCFormatMessageV(out, row.format, row.arguments.data(), count), row.result);
        EXPECT_STREQ(out.GetString(), row.text);
    }
}

TEST(FormatMessageTest, NeverReadsPastTheArgumentsGiven) {
    // What lies after the count must never show up: a text from a file may
    // name more arguments than the caller passes.
    const char* const arguments[] = {"one", "SECRET", "SECRET", "SECRET"};
    // Only the first argument counts, so five of the six places come out empty and the five blanks
    // between them remain after one.
    CCString out;
    ASSERT_EQ(CCFormatMessageV(out, "%1 %2 %3 %4 %s %s", arguments, 1), 0);
    EXPECT_STREQ(out.GetString(), "one     ");
    // A null array counts as having no arguments, whatever the count says.
    ASSERT_EQ(CCFormatMessageV(out, "%2%s", nullptr, 3), 0);
    EXPECT_STREQ(out.GetString(), "");
}

TEST(FormatMessageTest, NullFormatLeavesOutUnchanged) {
    CCString out("kept");
    // Unlike a refused format, which empties the output, a null format does not touch it.
    EXPECT_EQ(CCFormatMessageV(out, nullptr, nullptr, 0), -1);
    EXPECT_STREQ(out.GetString(), "kept");
}

TEST(FormatMessageTest, VariadicFormTakesTextsAndStrings) {
    CCString out;
    const CCString second("two");
    // Positions 2 and 1 are used, so the sequential letter asks for a third argument, which was
    // not passed, and adds nothing.
    ASSERT_EQ(CCFormatMessage(out, "%2/%1/%s", "one", second), 0);
    EXPECT_STREQ(out.GetString(), "two/one/");
    ASSERT_EQ(CCFormatMessage(out, "none %1"), 0);
    EXPECT_STREQ(out.GetString(), "none ");
    // The output may be one of the arguments.
    out = "self";
    // The argument must be read before the output is overwritten; clearing the output first would
    // give [] here.
    ASSERT_EQ(CCFormatMessage(out, "[%1]", out), 0);
    EXPECT_STREQ(out.GetString(), "[self]");
}

TEST(LibraryVersionTest, FillsAllButTheFirstField) {
    // The values of -1 make any field that the call does not fill stand out, while the 20 must
    // come back as it was given.
    CCLibraryVersion version{20, -1, -1, -1, -1};
    ASSERT_EQ(CCGetLibraryVersion(&version), 0);
    EXPECT_EQ(version.size, 20);
    EXPECT_EQ(version.major, 6);
    EXPECT_EQ(version.minor, 0);
    EXPECT_EQ(version.build, 2778);
    EXPECT_EQ(version.revision, 2);
    EXPECT_EQ(CCGetLibraryVersion(nullptr), -1);
}

// ---------------------------------------------------------------- start and stop

// A fresh machine with the trace settings on drive C:, so that a start
// writes nothing beside the test program. Stops the library as often as
// the test left it started.
class LibraryTest : public zqtest::SystemRootTest {
protected:
    // The settings file must be there before the library is started; Probe also uses it as its
    // message file.
    void SetUp() override {
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
    }
    // A stop at zero does nothing, so more stops than starts do no harm, and a test that ended
    // early cannot leave its starts to the next one. The message cache is stopped on its own as
    // well, because one test starts it without the library.
    void TearDown() override {
        for (int i = 0; i < 16; ++i) CCLibraryStop();
        CCMessageCacheStop();
    }

    // What a caller sees of each service.
    struct Services {
        bool profiles;
        bool trace;
        bool messages;
        bool events;
        bool threadValues;
    };
    // Asks each service something whose answer differs between running and stopped, and leaves no
    // entry behind in the thread values.
    static Services Probe() {
        Services seen{};
        CCString value;
        // Only the return value counts: the call succeeds with the default when the library runs,
        // so probe.ini need not exist.
        seen.profiles = CCGetProfileString("s", "k", "default", &value, "C:\\probe.ini") != 0;
        seen.trace = CCTraceTracesEnabled() != 0;
        // The trace settings file is the one message file every test has.
        seen.messages = std::string(CCGetMessageText("Trace Settings", "tracesEnabled", "",
                                                     "C:\\zqtrace.ini")) == "on";
        seen.events = CCEventFire("Probe", nullptr) == 1;
        int marker = 0;
        const int set = CCSetThreadValue("probe", &marker);
        seen.threadValues = set == 0;
        // The stored value is the address of a local variable, so it is taken out before this
        // function returns.
        if (set == 0) CCRemoveThreadValue("probe");
        return seen;
    }
    // Compares all five services, without stopping at the first difference, since they must start
    // and stop as one.
    static void ExpectAll(bool running) {
        const Services seen = Probe();
        EXPECT_EQ(seen.profiles, running);
        EXPECT_EQ(seen.trace, running);
        EXPECT_EQ(seen.messages, running);
        EXPECT_EQ(seen.events, running);
        EXPECT_EQ(seen.threadValues, running);
    }

    // A file that does not exist gives an empty string, which the test for pending changes uses to
    // show that nothing was written.
    std::string ReadHostFile(const std::string& relative) const {
        std::ifstream in(HostPath(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(LibraryTest, StartsAreCountedAndTheLastStopReleases) {
    ExpectAll(false);
    ASSERT_EQ(CCLibraryStart(), 1);
    ExpectAll(true);
    // The second start raises the count to two, so the first stop below only lowers it to one and
    // every service must still answer.
    ASSERT_EQ(CCLibraryStart(), 1);
    EXPECT_EQ(CCLibraryStop(), 1);
    ExpectAll(true);
    EXPECT_EQ(CCLibraryStop(), 1);
    ExpectAll(false);
    // A stop at zero does nothing.
    EXPECT_EQ(CCLibraryStop(), 1);
    ExpectAll(false);
    // Start again after the last stop.
    ASSERT_EQ(CCLibraryStart(), 1);
    ExpectAll(true);
}

TEST_F(LibraryTest, FailedStartUndoesItsStepsAndLeavesTheCountAtZero) {
    // A message cache made before the start makes the start's own fail.
    ASSERT_EQ(CCMessageCacheStart(), 1);
    // The start fails at its own message cache, when other services may already be up; the probe
    // shows that none of them stays behind.
    EXPECT_EQ(CCLibraryStart(), 0);
    const Services seen = Probe();
    EXPECT_FALSE(seen.profiles);
    EXPECT_FALSE(seen.trace);
    EXPECT_FALSE(seen.events);
    EXPECT_FALSE(seen.threadValues);
    // The undo releases only what the failed start made.
    EXPECT_TRUE(seen.messages);

    // No start is counted, so a later start really tries again ...
    EXPECT_EQ(CCLibraryStart(), 0);
    // With the test's own cache out of the way, the next start can make its own. Had a failed
    // start been counted, the stop further down would not be the last one and the services would
    // still run.
    ASSERT_EQ(CCMessageCacheStop(), 1);
    ASSERT_EQ(CCLibraryStart(), 1);
    ExpectAll(true);
    // ... and a single stop balances the one start that succeeded.
    EXPECT_EQ(CCLibraryStop(), 1);
    ExpectAll(false);
}

TEST_F(LibraryTest, LastStopWritesPendingProfileChanges) {
    ASSERT_EQ(CCLibraryStart(), 1);
    // Switches off saving after each write for this file, so the change below stays in memory
    // until the library is stopped.
    ASSERT_EQ(CCSetProfileAutoSave("C:\\pending.ini", 0), 1);
    ASSERT_EQ(CCWriteProfileString("Section", "Key", "value", "C:\\pending.ini"), 1);
    EXPECT_EQ(ReadHostFile("drive_c/pending.ini"), "");
    ASSERT_EQ(CCLibraryStop(), 1);
    // Looks for the entry only, so the check does not depend on how the rest of the file is laid
    // out.
    EXPECT_NE(ReadHostFile("drive_c/pending.ini").find("Key=value"), std::string::npos);
}

// Each thread has its own instance, so the counter needs no lock; the test reads it only after
// joining the thread.
struct StartStopLoop {
    int rounds = 0;
    int failures = 0;
};

// Counts failures instead of using test macros, so one bad round does not end the loop and every
// start still gets its stop.
uint32_t StartUseStop(void* argument) {
    StartStopLoop* loop = static_cast<StartStopLoop*>(argument);
    for (int i = 0; i < loop->rounds; ++i) {
        if (CCLibraryStart() != 1) ++loop->failures;
        // A thread whose start has returned sees every service complete.
        if (CCEventFire("Loop", nullptr) != 1) ++loop->failures;
        // All threads use the name loop at the same time, each with the address of its own marker;
        // the value is removed in the same round, before the marker goes out of scope.
        int marker = 0;
        if (CCSetThreadValue("loop", &marker) != 0 || CCRemoveThreadValue("loop") != 0) {
            ++loop->failures;
        }
        const char* text =
            CCGetMessageText("Trace Settings", "tracesEnabled", "missing", "C:\\zqtrace.ini");
        // The text belongs to the message cache, so it is compared before this thread's stop.
        // Until then its own start keeps the count above zero, and no stop by another thread can
        // release the cache.
        if (std::string(text) != "on") ++loop->failures;
        CCLibraryStop();
    }
    return 0;
}

TEST_F(LibraryTest, ThreadsStartingAndStoppingTogetherAlwaysSeeCompleteServices) {
    constexpr int kThreads = 4;
    // Both vectors get their full size before the first thread starts, because the threads receive
    // pointers to the elements and a growing vector would move them.
    std::vector<StartStopLoop> loops(kThreads);
    std::vector<CCHandle> handles(kThreads, nullptr);
    for (int i = 0; i < kThreads; ++i) {
        loops[i].rounds = 50;
        ASSERT_EQ(CCStartThread(&handles[i], StartUseStop, &loops[i]), 0);
    }
    // After the joins no thread writes to the counters any more, so they can be read directly.
    for (CCHandle handle : handles) ASSERT_EQ(CCJoinThread(nullptr, handle), 0);
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(loops[i].failures, 0) << "thread " << i;
    // The 4 threads make 50 starts and 50 stops each, so the 200 pairs must bring the count back
    // to zero.
    ExpectAll(false);
}

// ---------------------------------------------------------------- message texts

class MessageTextTest : public LibraryTest {
protected:
    static constexpr const char* kFile = "C:\\lang\\setup.ini";

    // The base class prepares the root first, since the directory is created inside it; the file
    // is in place before the library starts. The base class's TearDown balances the start.
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(std::filesystem::create_directory(HostPath("drive_c/lang")));
        WriteMessages("[Setup]\r\nWelcome=Welcome to %1\r\nPlain=No arguments\r\n"
                      "Three=%1 %2 %3\r\nBroken=50%%\r\nEmpty=\r\n");
        ASSERT_EQ(CCLibraryStart(), 1);
    }
    // Writes on the host, past the library, so a text already loaded does not change with it.
    void WriteMessages(const std::string& text) const {
        WriteHostFile("drive_c/lang/setup.ini", text);
    }
};

TEST_F(MessageTextTest, LookUps) {
    // A named array gives the default an address of its own, so the test can check that this very
    // pointer comes back and not an equal text.
    static const char kDefault[] = "the default";
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        const char* file;
        const char* text;  // null: the default pointer itself
    };
    // An empty value counts as found and gives an empty text; only a missing entry, a missing file
    // or a null or empty name gives the default.
    const Row rows[] = {
        {"value", "Setup", "Plain", kFile, "No arguments"},
        {"section and key ignore case", "SETUP", "plain", kFile, "No arguments"},
        {"empty value", "Setup", "Empty", kFile, ""},
        {"missing key", "Setup", "Missing", kFile, nullptr},
        {"missing section", "Other", "Plain", kFile, nullptr},
        {"missing file", "Setup", "Plain", "C:\\lang\\none.ini", nullptr},
        {"null section", nullptr, "Plain", kFile, nullptr},
        {"empty key", "Setup", "", kFile, nullptr},
        {"null file", "Setup", "Plain", nullptr, nullptr},
        {"empty file", "Setup", "Plain", "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const char* text = CCGetMessageText(row.section, row.key, kDefault, row.file);
        if (row.text == nullptr) {
            EXPECT_EQ(text, kDefault);
        } else {
            EXPECT_STREQ(text, row.text);
        }
    }
    // Without a default a missing text is an empty string, not null, so the result can be used as
    // a text directly.
    EXPECT_STREQ(CCGetMessageText("Setup", "Missing", nullptr, kFile), "");
}

TEST_F(MessageTextTest, FileIsReadOnceAndTextsStayPut) {
    // This first look-up loads the file, and the pointer is kept to compare with later answers.
    const char* first = CCGetMessageText("Setup", "Plain", "", kFile);
    ASSERT_STREQ(first, "No arguments");
    const std::string changed = "[Setup]\r\nPlain=Changed text that is longer\r\nAdded=new\r\n";
    WriteMessages(changed);
    // Compares addresses: the same stored text must come back, so pointers handed out earlier stay
    // usable while the library runs.
    EXPECT_EQ(CCGetMessageText("Setup", "Plain", "", kFile), first);
    EXPECT_STREQ(first, "No arguments");
    // Added stands only in the new version of the file, so finding it would mean the file had been
    // read again.
    EXPECT_STREQ(CCGetMessageText("Setup", "Added", "absent", kFile), "absent");
    // The message cache never writes its files.
    EXPECT_EQ(ReadHostFile("drive_c/lang/setup.ini"), changed);
    // A new start after the last stop loads the file again.
    ASSERT_EQ(CCLibraryStop(), 1);
    // Without a running cache the look-up gives the default, even though the file holds the key.
    // The pointer from the first look-up is not used after the stop.
    EXPECT_STREQ(CCGetMessageText("Setup", "Plain", "stopped", kFile), "stopped");
    ASSERT_EQ(CCLibraryStart(), 1);
    EXPECT_STREQ(CCGetMessageText("Setup", "Plain", "", kFile), "Changed text that is longer");
}

TEST_F(MessageTextTest, LoadMessageFormatsOnlyTextsWithAPercent) {
    struct Row {
        const char* name;
        const char* key;
        const char* defaultText;
        const char* text;
    };
    // Each text gets the single argument Ondara. For Three the second and third positions are
    // empty, so only their two blanks follow the name. The double percent in Broken is refused by
    // the formatter, and the output ends up empty instead of showing the raw text.
    const Row rows[] = {
        {"formatted", "Welcome", "", "Welcome to Ondara"},
        {"plain", "Plain", "", "No arguments"},
        {"file names more arguments than given", "Three", "", "Ondara  "},
        {"refused format", "Broken", "", ""},
        {"default formatted too", "Missing", "Default %1", "Default Ondara"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The old content must be gone in every row, also when the format is refused.
        CCString out("previous");
        CCString& result = CCLoadMessage(out, "Setup", row.key, row.defaultText, kFile, "Ondara");
        // The call returns the output itself, so it can be used inside a larger expression without
        // a copy.
        EXPECT_EQ(&result, &out);
        EXPECT_STREQ(out.GetString(), row.text);
    }
}

}  // namespace
