/*
 * Checks tracing and assertion reports from their settings file to the bytes they put out. A start
 * finds the file, reads switches, log path and category outputs from it and writes them back in
 * normal form through a profile cache. The cache stands between the library and the disk, so the
 * helpers stop it before they read or replace the file and start it again afterwards. The fixtures
 * build on one another: a fresh stopped library, then a started one with a log, then one that also
 * reports assertions.
 */
#include "foundation/cctrace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "foundation/ccpath.h"
#include "foundation/ccprofile.h"
#include "foundation/ccstatics.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

using zqtest::ReadHostFile;

// The test program's directory in drive form, worked out from the host path
// so that it does not lean on the code under test: outside the system root
// every absolute path lies on drive Z:.
std::string ProgramDirectoryInDriveForm() {
    std::string path = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path + "\\";
}

// The same directory for looking at the host's files, also with its closing separator.
std::string ProgramDirectoryHostPath() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

bool FileExists(const std::string& hostPath) { return std::filesystem::exists(hostPath); }

// The settings file written by a start over an empty file, with the log path
// it names.
std::string DefaultSettings(const std::string& logPath) {
    // The written form has the section name in lower case, its keys in alphabetical order, CR LF
    // line ends and an empty line after the section.
    return "[trace settings]\r\n"
           "assertsEnabled=on\r\n"
           "syntaxEnabled=on\r\n"
           "traceLogfile=" +
           logPath +
           "\r\n"
           "tracesEnabled=on\r\n"
           "\r\n";
}

// Every test starts as a fresh process would: stopped, no paths, and a
// profile cache of its own over a fresh machine. Most tests keep their
// settings in C:\zqtrace.ini, so nothing is written beside the test program.
class TraceTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        // The machine's drives must be there before the profile cache starts on them. The cache
        // reports success with 1, not 0.
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        ForgetPaths();
        ASSERT_EQ(CCIniCacheStart(), 1);
    }

    void TearDown() override {
        // The library stops while the cache still runs; stopping the cache then writes out what is
        // pending. The paths are cleared last, because a stop of the library keeps them.
        CCTraceStop();
        CCIniCacheStop();
        ForgetPaths();
    }

    static void ForgetPaths() {
        // Both calls give a reference that can be assigned to. An empty settings path is what
        // makes the next start search for its file as a first start does.
        CCTraceIniPath() = "";
        CCTraceLogPath() = "";
    }

    // A start that reads everything from the disk again, as the first start
    // of a new process does.
    static void FreshStart() {
        CCTraceStop();
        CCIniCacheStop();
        ForgetPaths();
        // A failure here leaves only this helper, not the test that called it, and the library
        // then stays stopped.
        ASSERT_EQ(CCIniCacheStart(), 1);
        CCTraceStart();
    }

    // The settings file as it is on the disk once the profile cache has
    // written everything.
    std::string SettingsOnDisk() {
        // Stopping the cache brings its changes to the disk. It is started again so that the test
        // goes on as before.
        CCIniCacheStop();
        std::string text = ReadHostFile(HostPath("drive_c/zqtrace.ini"));
        CCIniCacheStart();
        return text;
    }

    // Written with the profile cache stopped, so that no cached copy of the
    // file outlives the change.
    void WriteSettings(const std::string& text) {
        CCIniCacheStop();
        WriteHostFile("drive_c/zqtrace.ini", text);
        CCIniCacheStart();
    }
};

// Looks at the state before any start: switches off and both paths empty.
TEST_F(TraceTest, StoppedLibraryHasEveryCheckOff) {
    EXPECT_EQ(CCTraceAssertsEnabled(), 0);
    EXPECT_EQ(CCTraceSyntaxEnabled(), 0);
    EXPECT_EQ(CCTraceTracesEnabled(), 0);
    EXPECT_STREQ(CCTraceIniPath().FullPath(), "");
    EXPECT_STREQ(CCTraceLogPath().FullPath(), "");
}

// An existing zqtrace.ini on drive C, even an empty one, is chosen over the program's directory.
// The log follows the same rule by itself: on drive C if the file is there, beside the program if
// not.
TEST_F(TraceTest, FirstStartWritesTheDefaultsIntoTheFileOnDriveC) {
    struct Row {
        const char* name;
        bool logOnDriveC;
        std::string expectedLog;
    };
    // The order matters: the second row creates a log on drive C that would spoil the first.
    const Row rows[] = {
        {"log beside the program", false, ProgramDirectoryInDriveForm() + "zqtrace.log"},
        {"log on drive C", true, "C:\\zqtrace.log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteSettings("");
        if (row.logOnDriveC) WriteHostFile("drive_c/zqtrace.log", "");
        FreshStart();

        EXPECT_STREQ(CCTraceIniPath().FullPath(), "C:\\zqtrace.ini");
        EXPECT_EQ(CCTraceLogPath().FullPath(), row.expectedLog);
        EXPECT_EQ(CCTraceAssertsEnabled(), 1);
        EXPECT_EQ(CCTraceSyntaxEnabled(), 1);
        EXPECT_EQ(CCTraceTracesEnabled(), 1);
        EXPECT_EQ(SettingsOnDisk(), DefaultSettings(row.expectedLog));
    }
    // Neither round may have created a settings file beside the program.
    EXPECT_FALSE(FileExists(ProgramDirectoryHostPath() + "zqtrace.ini"));
}

// TRUE, 1 and On switch on, in any case of letters; other texts, among them yes and an empty
// value, switch off. A missing line means on. Whatever was read goes back to the file as on or
// off.
TEST_F(TraceTest, SwitchTextsAreReadAndWrittenBack) {
    struct Row {
        const char* name;
        const char* line;  // the tracesEnabled line, or null for none
        int expected;
        const char* rewritten;
    };
    const Row rows[] = {
        {"TRUE", "tracesEnabled=TRUE", 1, "tracesEnabled=on"},
        {"yes", "tracesEnabled=yes", 0, "tracesEnabled=off"},
        {"1", "tracesEnabled=1", 1, "tracesEnabled=on"},
        {"On", "tracesEnabled=On", 1, "tracesEnabled=on"},
        {"off", "tracesEnabled=off", 0, "tracesEnabled=off"},
        {"0", "tracesEnabled=0", 0, "tracesEnabled=off"},
        {"empty", "tracesEnabled=", 0, "tracesEnabled=off"},
        {"missing", nullptr, 1, "tracesEnabled=on"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = "[Trace Settings]\r\ntraceLogfile=C:\\t.log\r\n";
        if (row.line != nullptr) text += std::string(row.line) + "\r\n";
        WriteSettings(text);
        FreshStart();

        EXPECT_EQ(CCTraceTracesEnabled(), row.expected);
        // The line end is part of the search, so a longer value that merely begins the same way
        // does not match.
        EXPECT_NE(SettingsOnDisk().find(std::string(row.rewritten) + "\r\n"), std::string::npos);
    }
}

// Gives the middle switch another value than its two neighbours, so reading or writing under a
// wrong key would show.
TEST_F(TraceTest, EachSwitchHasItsOwnKey) {
    WriteSettings(
        "[Trace Settings]\r\n"
        "assertsEnabled=off\r\n"
        "syntaxEnabled=true\r\n"
        "tracesEnabled=no\r\n");
    CCTraceStart();

    EXPECT_EQ(CCTraceAssertsEnabled(), 0);
    EXPECT_EQ(CCTraceSyntaxEnabled(), 1);
    EXPECT_EQ(CCTraceTracesEnabled(), 0);
    std::string onDisk = SettingsOnDisk();
    EXPECT_NE(onDisk.find("assertsEnabled=off\r\n"), std::string::npos);
    EXPECT_NE(onDisk.find("syntaxEnabled=on\r\n"), std::string::npos);
    EXPECT_NE(onDisk.find("tracesEnabled=off\r\n"), std::string::npos);
}

TEST_F(TraceTest, LogPathComesFromTheFileUnchanged) {
    struct Row {
        const char* name;
        const char* value;
        std::string expected;
    };
    const Row rows[] = {
        {"another drive", "D:\\logs\\t.log", "D:\\logs\\t.log"},
        {"relative", "logs\\t.log", "logs\\t.log"},
        // The marker of a missing value, in any case, is no path.
        {"the marker", "__Invalid_Value__", "C:\\zqtrace.log"},
    };
    // Present for all rows, so the row with the marker falls back to this path and not to the
    // program's directory.
    WriteHostFile("drive_c/zqtrace.log", "");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteSettings(std::string("[Trace Settings]\r\ntraceLogfile=") + row.value + "\r\n");
        FreshStart();

        // Paths are kept as written: a drive other than C and even a relative path pass through
        // without being completed.
        EXPECT_EQ(CCTraceLogPath().FullPath(), row.expected);
        EXPECT_NE(SettingsOnDisk().find("traceLogfile=" + row.expected + "\r\n"), std::string::npos);
    }
}

// A stop switches the checks off but keeps both paths, and a kept settings path takes the place of
// the search at the next start.
TEST_F(TraceTest, StopClearsTheSwitchesAndTheNextStartUsesTheSameFile) {
    WriteSettings("[Trace Settings]\r\ntraceLogfile=C:\\t.log\r\n");
    CCTraceStart();
    CCTraceStop();
    EXPECT_EQ(CCTraceAssertsEnabled(), 0);
    EXPECT_EQ(CCTraceSyntaxEnabled(), 0);
    EXPECT_EQ(CCTraceTracesEnabled(), 0);
    EXPECT_STREQ(CCTraceIniPath().FullPath(), "C:\\zqtrace.ini");
    EXPECT_STREQ(CCTraceLogPath().FullPath(), "C:\\t.log");

    // Without its file on drive C a first start would look beside the
    // program; a later start goes back to the file it used before.
    CCIniCacheStop();
    // Removed while the cache is stopped, so that no cached copy can bring the old content back.
    ASSERT_TRUE(std::filesystem::remove(HostPath("drive_c/zqtrace.ini")));
    CCIniCacheStart();
    CCTraceStart();
    // On again by default, since the file with its settings is gone; the start creates it anew in
    // the old place.
    EXPECT_EQ(CCTraceTracesEnabled(), 1);
    EXPECT_STREQ(CCTraceIniPath().FullPath(), "C:\\zqtrace.ini");
    EXPECT_TRUE(FileExists(HostPath("drive_c/zqtrace.ini")));
    EXPECT_FALSE(FileExists(ProgramDirectoryHostPath() + "zqtrace.ini"));
}

// The path on drive C is still chosen, and the switches fall back to on. The directory must be
// left standing.
TEST_F(TraceTest, UnusableSettingsFileLeavesTheDefaults) {
    // A directory in the file's place: nothing can be read or written.
    ASSERT_TRUE(std::filesystem::create_directory(HostPath("drive_c/zqtrace.ini")));
    CCTraceStart();

    EXPECT_STREQ(CCTraceIniPath().FullPath(), "C:\\zqtrace.ini");
    EXPECT_EQ(CCTraceAssertsEnabled(), 1);
    EXPECT_EQ(CCTraceSyntaxEnabled(), 1);
    EXPECT_EQ(CCTraceTracesEnabled(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("drive_c/zqtrace.ini")));
}

// The bits add up: stdout is 1, log 2 and popup 4, so "stdout;popup" gives 5.
// "LOG;SysLog;Debugger" gives 0x1A, which is 2 plus 0x18 for the other two. An "on" anywhere in
// the list drops the other items, and the line is rewritten as log. Other lines stay as they were,
// unknown items included.
TEST_F(TraceTest, CategoryOutputsAreReadAndOnIsRewrittenAsLog) {
    struct Row {
        const char* name;
        const char* line;  // the category's line, or null for none
        int expected;
        const char* onDisk;  // the line afterwards, or null for none
    };
    const Row rows[] = {
        {"stdout and popup", "net=stdout;popup", 5, "net=stdout;popup"},
        {"on among others", "net=debugger;on", 2, "net=log"},
        {"on before others", "net=on;stdout", 2, "net=log"},
        {"any case", "net=LOG;SysLog;Debugger", 0x1A, "net=LOG;SysLog;Debugger"},
        {"unknown items", "net=file;stdout;", 1, "net=file;stdout;"},
        {"nothing known", "net=none", 0, "net=none"},
        {"missing", nullptr, 2, "net=log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = "[Trace Settings]\r\ntraceLogfile=C:\\t.log\r\n[Trace Categories]\r\n";
        if (row.line != nullptr) text += std::string(row.line) + "\r\n";
        WriteSettings(text);
        FreshStart();

        EXPECT_EQ(CCTraceGetCategoryOutputs("net"), row.expected);
        std::string onDisk = SettingsOnDisk();
        // The leading line end makes the match begin at the start of a line. There is always a
        // line before it, because the section header comes first.
        EXPECT_NE(onDisk.find(std::string("\r\n") + row.onDisk + "\r\n"), std::string::npos) << onDisk;
    }
}

// The order in the file comes from the function and not from the caller. Bits outside 0x1F name
// the sender of a message; they are dropped and do not come back when the outputs are read.
TEST_F(TraceTest, CategoryOutputsAreWrittenInTheirFixedOrder) {
    struct Row {
        const char* name;
        int bits;
        const char* line;
    };
    const Row rows[] = {
        {"all", 0x1F, "cat=log;stdout;popup;debugger;syslog"},
        {"popup and stdout", CC_TRACE_POPUP | CC_TRACE_STDOUT, "cat=stdout;popup"},
        {"sender bits are no outputs", CC_TRACE_LINE | CC_TRACE_ASSERT | CC_TRACE_DEBUGGER, "cat=debugger"},
        {"none", 0, "cat="},
    };
    WriteSettings("[Trace Settings]\r\ntraceLogfile=C:\\t.log\r\n");
    CCTraceStart();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCTraceSetCategoryOutputs("cat", row.bits);
        std::string onDisk = SettingsOnDisk();
        // The header and the line are searched as one text, so the category must stand directly
        // below its section, replaced by each row and not added again.
        EXPECT_NE(onDisk.find(std::string("[trace categories]\r\n") + row.line + "\r\n"), std::string::npos)
            << onDisk;
        EXPECT_EQ(CCTraceGetCategoryOutputs("cat"), row.bits & 0x1F);
    }
    // An empty or null name gives no outputs, where an unknown name would get the default, log.
    EXPECT_EQ(CCTraceGetCategoryOutputs(""), 0);
    EXPECT_EQ(CCTraceGetCategoryOutputs(nullptr), 0);
}

// Traces enabled, the log at C:\t.log and the category "net" sent to it.
class TraceLineTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        // The category quiet has a line without outputs. Leaving the line out would not do, since
        // a missing category is sent to the log.
        WriteSettings(
            "[Trace Settings]\r\ntraceLogfile=C:\\t.log\r\n"
            "[Trace Categories]\r\nnet=log\r\nquiet=\r\n");
        CCTraceStart();
    }

    std::string Log() const { return ReadHostFile(HostPath("drive_c/t.log")); }
};

// The file's leaf name is cut to 12 characters and set to the right, the line number fills at
// least 4 columns and the category at least 8, both set to the left. For a.cpp that means seven
// spaces in front; 56789 simply runs over its column. Both kinds of slash end a directory.
TEST_F(TraceLineTest, LineLayout) {
    struct Row {
        const char* name;
        const char* file;
        int line;
        const char* expected;
    };
    const Row rows[] = {
        {"short leaf", "C:\\src\\a.cpp", 7, "(       a.cpp:7   )[net     ] value 42 of x\r\n"},
        {"host form", "/src/foundation/cctrace.cpp", 1234, "( cctrace.cpp:1234)[net     ] value 42 of x\r\n"},
        {"leaf cut", "src/ccsomething_long.cpp", 56789, "(ccsomething_:56789)[net     ] value 42 of x\r\n"},
        {"no file", nullptr, 1, "(            :1   )[net     ] value 42 of x\r\n"},
        {"percent in the name", "C:\\100%s.cpp", 2, "(   100%s.cpp:2   )[net     ] value 42 of x\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Lines are appended, so the log has to go before each row. The first row finds none,
        // which the second half of the condition allows.
        ASSERT_TRUE(std::filesystem::remove(HostPath("drive_c/t.log")) || !FileExists(HostPath("drive_c/t.log")));
        CCTrace("net", row.file, row.line, "value %d of %s\r\n", 42, "x");
        EXPECT_EQ(Log(), row.expected);
    }
}

// Old content is kept, and the text ends exactly as the caller wrote it: no newline is added and a
// lone \n is not turned into CR LF.
TEST_F(TraceLineTest, LinesAreAppended) {
    WriteHostFile("drive_c/t.log", "before\n");
    CCTrace("net", "a.cpp", 1, "one\n");
    CCTrace("net", "a.cpp", 2, "two");
    EXPECT_EQ(Log(),
              "before\n"
              "(       a.cpp:1   )[net     ] one\n"
              "(       a.cpp:2   )[net     ] two");
}

// The ten characters are written in full. The category's width is a minimum, unlike the leaf
// name's, which is also a limit.
TEST_F(TraceLineTest, LongCategoryWidensItsColumn) {
    CCTrace("networking", "a.cpp", 1, "x");
    EXPECT_EQ(Log(), "(       a.cpp:1   )[networking] x");
}

// Each call lacks one thing: the format, the category, an output or the trace switch. The log is
// created by the first line written, so its absence at the end covers all four.
TEST_F(TraceLineTest, NothingIsWrittenWithoutTracesOrOutputsOrFormat) {
    CCTrace("net", "a.cpp", 1, nullptr);
    CCTrace(nullptr, "a.cpp", 1, "x");
    CCTrace("quiet", "a.cpp", 1, "x");
    CCTraceSetTracesEnabled(0);
    CCTrace("net", "a.cpp", 1, "x");
    EXPECT_FALSE(FileExists(HostPath("drive_c/t.log")));
}

TEST_F(TraceLineTest, StoppedLibraryTracesNothing) {
    CCTraceStop();
    CCTrace("net", "a.cpp", 1, "x");
    EXPECT_FALSE(FileExists(HostPath("drive_c/t.log")));
}

// The limit of 65536 bytes counts the prefix. That takes 30 bytes here, so 65506 of the 70000
// letters remain.
TEST_F(TraceLineTest, LineIsCutAtItsLimit) {
    std::string big(70000, 'y');
    CCTrace("net", "a.cpp", 1, "%s", big.c_str());
    std::string log = Log();
    EXPECT_EQ(log.size(), 65536u);
    EXPECT_EQ(log.substr(0, 31), "(       a.cpp:1   )[net     ] y");
}

// Tracing may stand between a failing call and the check of its errno, so both the trace and the
// assertion report must leave it as it was. The two use different values so that one cannot pass
// on the other's.
TEST_F(TraceLineTest, ErrnoIsKept) {
    struct Row {
        const char* name;
        const char* logfile;
    };
    // The second row's log cannot be opened, so the failing open sets errno.
    const Row rows[] = {{"log written", "C:\\t.log"}, {"log missing", "C:\\no\\such\\dir\\t.log"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCTraceSetLogFile(row.logfile);
        errno = EDOM;
        CCTrace("net", "a.cpp", 1, "x");
        EXPECT_EQ(errno, EDOM);
        int ignore = 0;
        int busy = 0;
        errno = ERANGE;
        CCAssertFailed("x", "a.cpp", 1, &ignore, &busy);
        EXPECT_EQ(errno, ERANGE);
    }
}

// Stdout goes to standard output, while debugger and popup go to standard error, in that order,
// the popup under a title line. A popup needs a sender bit to show anything, yet the call still
// gives 1. Syslog leaves no mark on either stream.
TEST_F(TraceLineTest, OutputsGoWhereTheirBitsSay) {
    struct Row {
        const char* name;
        int bits;
        const char* logfile;
        int result;
        const char* log;
        const char* out;
        const char* err;
    };
    const Row rows[] = {
        {"log", CC_TRACE_LOG | CC_TRACE_LINE, "C:\\t.log", 1, "text\r\n", "", ""},
        {"stdout", CC_TRACE_STDOUT | CC_TRACE_LINE, "C:\\t.log", 1, nullptr, "text\r\n", ""},
        {"debugger", CC_TRACE_DEBUGGER | CC_TRACE_LINE, "C:\\t.log", 1, nullptr, "", "text\r\n"},
        {"popup", CC_TRACE_POPUP | CC_TRACE_LINE, "C:\\t.log", 1, nullptr, "", "Trace Message\ntext\r\n"},
        {"popup without a sender bit", CC_TRACE_POPUP, "C:\\t.log", 1, nullptr, "", ""},
        {"syslog", CC_TRACE_SYSLOG | CC_TRACE_LINE, "C:\\t.log", 1, nullptr, "", ""},
        {"everything", 0x1F | CC_TRACE_LINE, "C:\\t.log", 1, "text\r\n", "text\r\n",
         "text\r\nTrace Message\ntext\r\n"},
        // A log that cannot be opened ends the call before any other output.
        {"log unusable", 0x1F | CC_TRACE_LINE, "C:\\no\\such\\dir\\t.log", 0, nullptr, "", ""},
        {"no log path", CC_TRACE_LOG | CC_TRACE_STDOUT | CC_TRACE_LINE, "", 0, nullptr, "", ""},
        {"log unusable but not chosen", CC_TRACE_STDOUT | CC_TRACE_LINE, "C:\\no\\such\\dir\\t.log", 1, nullptr,
         "text\r\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(HostPath("drive_c/t.log"));
        CCTraceSetLogFile(row.logfile);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = CCTraceOutput("text\r\n", row.bits, nullptr);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(err, row.err);
        // A null log text means that the file must not exist, which is stricter than being empty.
        if (row.log != nullptr) {
            EXPECT_EQ(Log(), row.log);
        } else {
            EXPECT_FALSE(FileExists(HostPath("drive_c/t.log")));
        }
    }
    EXPECT_EQ(CCTraceOutput(nullptr, CC_TRACE_STDOUT, nullptr), 0);
}

// Asserts enabled and the category "assert" sent to the log and the box.
class AssertTest : public TraceLineTest {
protected:
    void SetUp() override {
        TraceLineTest::SetUp();
        // Follows the base SetUp because the library must be running with its settings loaded.
        CCTraceSetCategoryOutputs("assert", CC_TRACE_LOG | CC_TRACE_POPUP);
    }
};

TEST_F(AssertTest, ReportGoesToTheLogAndTheBoxAndTheProgramGoesOn) {
    int ignore = 0;
    int busy = 0;
    testing::internal::CaptureStderr();
    // The flags belong to the place of the assertion: ignore silences it, and busy guards against
    // a report within a report.
    CCAssertFailed("p != 0", "C:\\src\\x.cpp", 10, &ignore, &busy);
    std::string err = testing::internal::GetCapturedStderr();

    // "Www Mmm dd hh:mm:ss" in the parentheses.
    std::string log = Log();
    const std::string head = "(       x.cpp:10  )[assert  ] p != 0 failed assertion (";
    // The time differs from run to run, so only its shape is checked: 19 characters, then the
    // closing parenthesis, CR and LF.
    ASSERT_EQ(log.size(), head.size() + 19 + 3) << log;
    EXPECT_EQ(log.substr(0, head.size()), head);
    EXPECT_EQ(log.substr(log.size() - 3), ")\r\n");
    // In "Www Mmm dd hh:mm:ss" the character at offset 3 is the first space, and at offset 13 the
    // first colon.
    EXPECT_EQ(log[head.size() + 3], ' ');
    EXPECT_EQ(log[head.size() + 13], ':');

    // The box repeats the very line from the log, prefix included, between its title and the
    // choices.
    EXPECT_EQ(err, "Assertion Failed\n" + log +
                       "\r\n[Yes] will continue the program.\r\n[No] will exit the program.\r\n"
                       "[Cancel] will BREAK in order to debug the program.\n");
    // Nobody answered: the report neither ignores later failures nor stays
    // busy.
    EXPECT_EQ(ignore, 0);
    EXPECT_EQ(busy, 0);
}

// One cause per row is enough to suppress the report, and the caller's flags must come out as they
// went in.
TEST_F(AssertTest, NothingIsReportedWhenIgnoredBusyOrOff) {
    struct Row {
        const char* name;
        int ignore;
        int busy;
        int enabled;
    };
    const Row rows[] = {
        {"ignored", 1, 0, 1},
        {"busy", 0, 1, 1},
        {"asserts off", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCTraceSetAssertsEnabled(row.enabled);
        int ignore = row.ignore;
        int busy = row.busy;
        testing::internal::CaptureStderr();
        CCAssertFailed("p", "x.cpp", 1, &ignore, &busy);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(FileExists(HostPath("drive_c/t.log")));
        EXPECT_EQ(ignore, row.ignore);
        EXPECT_EQ(busy, row.busy);
    }
    // Switched on again so that the null flags are the only reason left for the missing report.
    CCTraceSetAssertsEnabled(1);
    CCAssertFailed("p", "x.cpp", 1, nullptr, nullptr);
    EXPECT_FALSE(FileExists(HostPath("drive_c/t.log")));
}

// The switch is on and the flags are clear, so what holds the report back is the empty list of
// outputs.
TEST_F(AssertTest, CategoryWithoutOutputsReportsNothing) {
    CCTraceSetCategoryOutputs("assert", 0);
    int ignore = 0;
    int busy = 0;
    CCAssertFailed("p", "x.cpp", 1, &ignore, &busy);
    EXPECT_FALSE(FileExists(HostPath("drive_c/t.log")));
}

TEST_F(AssertTest, FirstReportWritesTheCategoryAsLog) {
    // Replaces the file with one that has no categories. The fresh start then drops the outputs
    // that SetUp gave to assert.
    WriteSettings("[Trace Settings]\r\ntraceLogfile=C:\\t.log\r\n");
    FreshStart();
    int ignore = 0;
    int busy = 0;
    CCAssertFailed("p", "x.cpp", 1, &ignore, &busy);
    EXPECT_NE(Log().find("failed assertion"), std::string::npos);
    // The category had no line, so asking for its outputs during the report wrote the default into
    // the file.
    EXPECT_NE(SettingsOnDisk().find("[trace categories]\r\nassert=log\r\n"), std::string::npos);
}

// The one test without C:\zqtrace.ini: the files go beside the test program,
// which it shares with every other test, so it removes them before and after.
class BesideProgramTest : public TraceTest {
protected:
    void SetUp() override {
        // Before the base SetUp, so that leftovers of a broken run cannot be picked up by the
        // start.
        RemoveFiles();
        TraceTest::SetUp();
    }
    void TearDown() override {
        // The base stops the profile cache first, which may still write the settings file;
        // removing the files earlier could leave one behind.
        TraceTest::TearDown();
        RemoveFiles();
    }
    static void RemoveFiles() {
        // With an error code the removal does not throw, so a failure here does not end the test.
        std::error_code ignored;
        std::filesystem::remove(ProgramDirectoryHostPath() + "zqtrace.ini", ignored);
        std::filesystem::remove(ProgramDirectoryHostPath() + "zqtrace.log", ignored);
    }
};

// With nothing on drive C both paths fall back to the program's directory. The start creates the
// settings file but not the log, which waits for a first line.
TEST_F(BesideProgramTest, FirstStartCreatesTheFileBesideTheProgram) {
    const std::string directory = ProgramDirectoryInDriveForm();
    CCTraceStart();

    EXPECT_EQ(CCTraceIniPath().FullPath(), directory + "zqtrace.ini");
    EXPECT_EQ(CCTraceLogPath().FullPath(), directory + "zqtrace.log");
    EXPECT_EQ(CCTraceTracesEnabled(), 1);
    // Brings the settings to the disk before they are read directly. SettingsOnDisk cannot be
    // used, as it looks on drive C.
    CCIniCacheStop();
    EXPECT_EQ(ReadHostFile(ProgramDirectoryHostPath() + "zqtrace.ini"), DefaultSettings(directory + "zqtrace.log"));
    EXPECT_FALSE(FileExists(ProgramDirectoryHostPath() + "zqtrace.log"));
    EXPECT_FALSE(FileExists(HostPath("drive_c/zqtrace.ini")));
    // Started again so that TearDown finds the cache running, as after the other tests.
    CCIniCacheStart();
}

}  // namespace
