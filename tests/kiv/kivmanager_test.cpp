// The manager's progress with cancel and its package scripts, run as real
// child processes: shell scripts with a shebang stand in for the package's
// programs and log where they ran, what they got and in which order.
#include "kiv/kivmanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ccstringlist.h"
#include "foundation/progress.h"
#include "kiv/kivresult.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "platform/processinfo.h"
#include "tests/kiv/kivdbfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/quietsink.h"

namespace {

using kivtest::MakeHeader;

// A sink whose answers the test sets; counts what it was asked.
class ScriptedSink : public zqtest::QuietSink {
public:
    // One switch drives all three answers: with answer false the sink reports a cancel and also
    // refuses steps and stages.
    bool IsCancelled() override { return !answer; }
    // The call is counted before it is answered, so a refused step counts as well; the value
    // passed in is ignored.
    bool Step(int) override {
        ++steps;
        return answer;
    }
    bool NextStage() override {
        ++stages;
        return answer;
    }
    bool answer = true;
    int steps = 0;
    int stages = 0;
};

class KIVManagerProgressTest : public kivtest::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Trace settings on drive C:, so that the library start writes
        // nothing beside the test program.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
    }
};

// A public operation's manager serves the call it runs in, so the lock,
// the journal, the database and the registry of one operation share one
// set of paths and one trace; a manager made on its own brings a call.
TEST_F(KIVManagerProgressTest, AManagerServesTheCallRunningOnItsThread) {
    {
        // The call is declared before the manager, so it is still open when the manager is made
        // and is destroyed after it.
        const KIVCallScope call;
        KIVManager manager;
        EXPECT_EQ(&manager.Platform(), &call.Platform());
        EXPECT_EQ(KIVCallScope::Current(), &call);
        EXPECT_EQ(&*KIVCallPaths(), &call.Paths());
    }
    EXPECT_EQ(KIVCallScope::Current(), nullptr);
    {
        // No call is open at this point, so the one found through Current() below can only have
        // come with the manager.
        KIVManager manager;
        const KIVCallScope* own = KIVCallScope::Current();
        // This has to be an ASSERT, because own is dereferenced right after it.
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(&manager.Platform(), &own->Platform());
    }
    EXPECT_EQ(KIVCallScope::Current(), nullptr) << "the manager's own call ends with it";
}

// Without a sink there is nobody to cancel, so both calls go on. Once a sink refuses, each refused
// call returns false and leaves one record: a refused step and a refused stage give two records,
// not one for the whole operation.
TEST_F(KIVManagerProgressTest, CancelLeavesOneAbortRecord) {
    KIVManager manager;
    KIVResultList results;
    EXPECT_TRUE(manager.StepOrAbort(nullptr, results));
    EXPECT_TRUE(manager.NextStageOrAbort(nullptr, results));
    ScriptedSink sink;
    EXPECT_TRUE(manager.StepOrAbort(&sink, results));
    EXPECT_EQ(results.Length(), 0);
    sink.answer = false;
    EXPECT_FALSE(manager.StepOrAbort(&sink, results));
    EXPECT_FALSE(manager.NextStageOrAbort(&sink, results));
    ASSERT_EQ(results.Length(), 2);
    KIVResultIterator it(&results);
    // An abort belongs to the operation and not to a package, so the records carry no name and no
    // size.
    for (KIVResult* r = it.Next(); r != nullptr; r = it.Next()) {
        EXPECT_EQ(r->code, KIV_ERR_ABORTED);
        EXPECT_STREQ(r->name.GetString(), "");
        EXPECT_EQ(r->size, 0);
    }
    // Only calls that had a sink are counted: one accepted and one refused step, but a single
    // stage, the refused one.
    EXPECT_EQ(sink.steps, 2);
    EXPECT_EQ(sink.stages, 1);
}

// Quotes only switch the meaning of blanks and stay in the result. In C:\"A B"\t.exe z the blank
// after A lies inside quotes and is passed over, and the one before z ends the program. If a quote
// is never closed, no later blank counts and the whole line is the program. A leading blank ends
// the program at once, which leaves it empty.
TEST(SplitCommandProgramTest, ProgramPartEndsAtFirstBlankOutsideQuotes) {
    struct Row {
        const char* name;
        const char* line;
        const char* program;
    } rows[] = {
        {"plain", R"(C:\T\bin\tool.exe -x)", R"(C:\T\bin\tool.exe)"},
        {"no blank", "tool.exe", "tool.exe"},
        {"quoted with blanks", R"("C:\Program Files\X\t.exe" a b)", R"("C:\Program Files\X\t.exe")"},
        {"quote inside", R"(C:\"A B"\t.exe z)", R"(C:\"A B"\t.exe)"},
        {"unclosed quote", R"("C:\A B\t.exe a)", R"("C:\A B\t.exe a)"},
        {"leading blank", " tool.exe", ""},
        {"tab is no blank", "a\tb c", "a\tb"},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(SplitCommandProgram(row.line).GetString(), row.program);
    }
    // A null line gives an empty program, just as an empty line does.
    EXPECT_STREQ(SplitCommandProgram(nullptr).GetString(), "");
}

// Fixture with small shell tools on the test's drive C:. The tools report through a log file whose
// path they get from the environment, so a test can read back which of them ran, where, with what
// arguments and in what order.
class RunScriptTest : public kivtest::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Trace settings on drive C:, so that the library start writes
        // nothing beside the test program.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
        // The old value is read before it is overwritten; an empty optional remembers that the
        // variable was not set at all.
        savedOut_ = zqplat::GetEnv("ZQ_SCRIPT_LOG");
        ASSERT_EQ(zqplat::SetEnv("ZQ_SCRIPT_LOG", LogPath()), 0);
        // Each run appends: its directory, then its arguments, one line.
        const std::string body =
            "#!/bin/sh\n"
            "printf '%s|%s|%s\\n' \"$(basename \"$0\")\" \"$(pwd -P)\" \"$*\" >> \"$ZQ_SCRIPT_LOG\"\n"
            "exit \"${ZQ_EXIT:-0}\"\n";
        // The same script stands in two directories, so only the logged directory tells the two
        // apart. The second path holds a blank and therefore needs quotes in a command line.
        MakeTool("drive_c/Target/bin/tool.sh", body);
        MakeTool("drive_c/Program Files/X/tool.sh", body);
        // This one fails without writing to the log, so its own run does not show up in Runs().
        MakeTool("drive_c/Target/bin/fail.sh", "#!/bin/sh\nexit 3\n");
        // The start directory is one that holds none of the tools. It is read back through the
        // platform call that the tests later use for comparing, so both sides are spelled alike.
        ASSERT_EQ(::chdir(HostPath("drive_c/Windows").c_str()), 0);
        ASSERT_EQ(zqplat::CurrentDirectory(startDirectory_), 0);
    }
    // The environment belongs to the whole test process. A variable that was unset before is
    // removed again, since an empty value is not the same as none to the programs started later.
    void TearDown() override {
        if (savedOut_) {
            zqplat::SetEnv("ZQ_SCRIPT_LOG", *savedOut_);
        } else {
            zqplat::UnsetEnv("ZQ_SCRIPT_LOG");
        }
    }
    // The path must hold a slash, because the part before the last one is created as the
    // directory. The file needs execute permission to be started as a program. A failed ASSERT
    // leaves only this helper; the calling SetUp goes on.
    void MakeTool(const std::string& relative, const std::string& body) {
        ASSERT_EQ(zqplat::MakeDirectories(zqplat::FromHostPath(HostPath(relative.substr(0, relative.rfind('/'))))), 0);
        WriteHostFile(relative, body);
        ASSERT_EQ(::chmod(HostPath(relative).c_str(), 0755), 0);
    }
    std::string LogPath() const { return HostPath("script.log"); }
    std::vector<std::string> Runs() const {
        std::vector<std::string> lines;
        // No log file means that no tool has run, which several tests expect, so it is an empty
        // list and not an error.
        if (!zqtest::HostExists(LogPath())) return lines;
        std::string text = zqtest::ReadHostFile(LogPath());
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // The tools log pwd -P, which has symbolic links resolved, so the expected directory must be
    // resolved too. realpath allocates the buffer it returns, hence the free; a path that cannot
    // be resolved gives an empty string.
    std::string Real(const std::string& relative) const {
        char* real = ::realpath(HostPath(relative).c_str(), nullptr);
        std::string out = real != nullptr ? real : "";
        std::free(real);
        return out;
    }
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    std::string CurrentDirectory() const {
        std::string now;
        EXPECT_EQ(zqplat::CurrentDirectory(now), 0);
        return now;
    }

    std::string startDirectory_;

private:
    std::optional<std::string> savedOut_;
};

TEST_F(RunScriptTest, LinesRunInTheirProgramsDirectoryWithExpandedValues) {
    KIVManager manager;
    // ODXROOT comes from the manager's registry and ZQ_FROM_ENV from the process environment; the
    // third script line uses both sources in one command.
    ASSERT_EQ(manager.registry.SetValue("ODXROOT", "C:\\Target"), 0);
    // A value holding what a shell would take as commands stays one text.
    ASSERT_EQ(manager.registry.SetValue("ODXNOTE", "a;touch pwned&&echo b"), 0);
    ASSERT_EQ(zqplat::SetEnv("ZQ_FROM_ENV", "env-value"), 0);
    KIVHeader header;
    MakeHeader(header, kivtest::Pkg("pkg", "1.0",
                                    "<PostInstall>"
                                    "<Line>%ODXROOT%/bin/tool.sh -x</Line>"
                                    "<Line>\"C:\\Program Files\\X\\tool.sh\" a b</Line>"
                                    "<Line>%ODXROOT%\\bin\\tool.sh %ZQ_FROM_ENV% %ODXNOTE%</Line>"
                                    "</PostInstall>"));
    KIVResultList results;
    EXPECT_EQ(manager.RunScript(header, "PostInstall", results), 0);
    EXPECT_EQ(results.Length(), 0);
    const std::string bin = Real("drive_c/Target/bin");
    const std::string x = Real("drive_c/Program Files/X");
    // The order of the log is the order of the lines. The script joins its arguments with blanks,
    // so the log shows their text but not where one argument ends and the next begins.
    EXPECT_EQ(Runs(), (std::vector<std::string>{"tool.sh|" + bin + "|-x", "tool.sh|" + x + "|a b",
                                                "tool.sh|" + bin + "|env-value a;touch pwned&&echo b"}));
    // Each tool saw its own directory, yet the test process is still where it started.
    EXPECT_EQ(CurrentDirectory(), startDirectory_);
    // Had a shell read the value, its touch command would have made this file in the directory of
    // the tool.
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Target/bin/pwned")));
    zqplat::UnsetEnv("ZQ_FROM_ENV");
}

TEST_F(RunScriptTest, FirstFailingLineEndsTheScriptWithItsRecord) {
    struct Row {
        const char* name;
        const char* lines;
        int result;
        const char* recordFile;  // null: no record
        int runs;                // lines of the log afterwards
    } rows[] = {
        {"unknown value",
         "<L>C:\\Target\\bin\\tool.sh 1</L><L>%ZQ_NO_SUCH%\\bin\\tool.sh</L>"
         "<L>C:\\Target\\bin\\tool.sh 3</L>",
         KIV_ERR_NOTFOUND, "%ZQ_NO_SUCH%\\bin\\tool.sh", 1},
        {"exit code 3", "<L>%ODXROOT%/bin/fail.sh</L><L>C:\\Target\\bin\\tool.sh 2</L>", KIV_ERR_SCRIPTFAILED,
         "C:\\Target/bin/fail.sh", 0},
        {"program missing", "<L>C:\\Target\\bin\\none.sh</L><L>C:\\Target\\bin\\tool.sh 2</L>",
         KIV_ERR_SCRIPTFAILED, "C:\\Target\\bin\\none.sh", 0},
        {"bare name in our own directory", "<L>tool.sh</L>", KIV_ERR_SCRIPTFAILED, "tool.sh", 0},
        {"empty lines are skipped", "<L></L><L>C:\\Target\\bin\\tool.sh z</L>", 0, nullptr, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The tools append, so a log left by the row before would spoil the count of this one.
        zqplat::RemoveFile(zqplat::FromHostPath(LogPath()));
        KIVManager manager;
        ASSERT_EQ(manager.registry.SetValue("ODXROOT", "C:\\Target"), 0);
        KIVHeader header;
        MakeHeader(header, kivtest::Pkg("pkg", "2.0", std::string("<PreRemove>") + row.lines + "</PreRemove>"));
        KIVResultList results;
        EXPECT_EQ(manager.RunScript(header, "PreRemove", results), row.result);
        EXPECT_EQ(static_cast<int>(Runs().size()), row.runs);
        if (row.recordFile == nullptr) {
            EXPECT_EQ(results.Length(), 0);
            continue;
        }
        ASSERT_EQ(results.Length(), 1);
        KIVResultIterator it(&results);
        KIVResult* r = it.Next();
        EXPECT_EQ(r->code, row.result);
        EXPECT_STREQ(r->name.GetString(), "pkg");
        EXPECT_STREQ(r->version.GetString(), "2.0");
        EXPECT_STREQ(r->file.GetString(), row.recordFile);
        EXPECT_EQ(CurrentDirectory(), startDirectory_);
    }
}

// Script names must match exactly, letter case included: prestart is refused though the package
// has a PreStart. A known name for which the package holds no script is a success with nothing to
// do.
TEST_F(RunScriptTest, ScriptNamesAndMissingScripts) {
    KIVManager manager;
    KIVHeader header;
    MakeHeader(header, kivtest::Pkg("pkg", "1.0", "<PreStart>C:\\Target\\bin\\tool.sh s</PreStart>"));
    KIVResultList results;
    struct Row {
        const char* script;
        int result;
    } rows[] = {{"prestart", KIV_ERR_ARGUMENT}, {"Other", KIV_ERR_ARGUMENT}, {nullptr, KIV_ERR_ARGUMENT},
                {"PostVerify", 0}, {"PostRemove", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script != nullptr ? row.script : "null");
        EXPECT_EQ(manager.RunScript(header, row.script, results), row.result);
    }
    EXPECT_TRUE(Runs().empty());
    EXPECT_EQ(results.Length(), 0);
    // The one script the header does hold runs now, which shows that the empty log above was not
    // due to a broken tool.
    EXPECT_EQ(manager.RunScript(header, "PreStart", results), 0);
    EXPECT_EQ(Runs().size(), 1u);
}

}  // namespace
