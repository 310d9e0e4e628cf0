// The half-written temporaries ("<file>.<pid>.<n>.tmp") that writers of the
// program's own files leave when they are killed before their rename: the
// next run of setup.exe removes them at its start, whatever kind of file
// they stand for and whether or not a record of a killed run is there,
// while a live writer's and every look-alike of another form or of
// another file stay.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/filereplacement.h"
#include "setup/installresult.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kInstall = {"-s", "-d", "C:\\ZQ", "-admin", "secret"};

class DeadWriterTest : public setuptest::MediumTest {
protected:
    std::string OnC(const std::string& relative) const { return RootPath() + "/drive_c/" + relative; }
    std::map<std::string, std::string> Environment(std::map<std::string, std::string> extra = {}) const {
        extra["ZQ_TEST_SERVICE_LOG"] = RootPath() + "/service.log";
        return extra;
    }
};

// A process id that has just ended, as a killed writer's is.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return child;
}

// One run's start, the product installed and no run recorded: every kind
// of file, its dead writer's temporary gone, its live writer's kept, and
// the look-alikes kept.
TEST_F(DeadWriterTest, TheStartOfARunSweepsEveryKindOfFileAndOnlyDeadWriters) {
    ASSERT_EQ(0, RunSetup(kInstall, Environment()).exitCode);
    // The trace settings are read from drive C: once the file is there.
    setuptest::WriteFile(OnC("zqtrace.ini"), "[Trace Settings]\r\ntracesEnabled=off\r\n");
    ASSERT_FALSE(zqtest::HostExists(OnC("Windows/odxsetup.run")));
    const pid_t dead = EndedProcess();
    ASSERT_GT(dead, 0);
    const std::string group = OnC("Documents and Settings/All Users/Start Menu/Programs/ZQ Ondara/");
    struct Kind {
        const char* name;
        std::string target;  // host path of the file the program saves
    };
    const std::vector<Kind> kinds = {
        {"run record", OnC("Windows/odxsetup.run")},
        {"package database", OnC("Windows/zqokiv.db")},
        {"package index", OnC("Windows/zqokiv.idx")},
        {"package manager's registry", OnC("Windows/zqokivreg.ini")},
        {"registry hive", RootPath() + "/registry/hklm.hive"},
        {"reboot request", RootPath() + "/reboot.request"},
        {"trace settings", OnC("zqtrace.ini")},
        {"internet shortcut", OnC("Windows/system32/ZQ Ondara.url")},
        {"shell link", group + "ZQ Ondara.lnk"},
        {"settings", OnC("ZQ/httpd.ini")},
        {"accounts", OnC("ZQ/auth/local.users")},
        {"install.ini", OnC("ZQ/install.ini")},
        {"VERSION", OnC("ZQ/VERSION")},
    };
    const std::string d = std::to_string(dead);
    const std::string live = std::to_string(::getpid());
    std::vector<std::string> gone;
    std::vector<std::string> kept;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(fs::is_directory(fs::path(kind.target).parent_path())) << kind.target;
        gone.push_back(kind.target + "." + d + ".1.tmp");
        gone.push_back(kind.target + "." + d + ".0.tmp");
        kept.push_back(kind.target + "." + live + ".1.tmp");
        // Not of that exact form.
        for (const std::string& tail : {"." + d + ".1.tmp~", "." + d + ".tmp", "." + d + ".x.tmp", ".0" + d + ".1.tmp",
                                        ".+" + d + ".1.tmp", "." + d + ".01.tmp", "." + d + ".1.TMP"}) {
            kept.push_back(kind.target + tail);
        }
        // Of that form, but of a file this program does not save there.
        kept.push_back(kind.target + "x." + d + ".1.tmp");
    }
    kept.push_back(OnC("Windows/notes.txt." + d + ".1.tmp"));
    kept.push_back(OnC("ZQ/mydata.ini." + d + ".1.tmp"));
    for (const std::string& file : gone) setuptest::WriteFile(file, "half");
    for (const std::string& file : kept) setuptest::WriteFile(file, "the user's");

    // Looked at while the next run is held at its start, before it changes
    // anything; then cancelled there.
    zqtest::HoldPoint hold(RootPath() + "/hold", "start");
    setuptest::RunningChild child = StartSetup(kInstall, Environment(hold.Environment()));
    ASSERT_TRUE(hold.WaitHeld(child.Pid())) << child.Finish().err;
    for (const std::string& file : gone) EXPECT_FALSE(zqtest::HostExists(file)) << file;
    for (const std::string& file : kept) EXPECT_EQ("the user's", zqtest::ReadHostFile(file)) << file;
    ASSERT_EQ(0, ::kill(child.Pid(), SIGTERM));
    ASSERT_TRUE(hold.Release());
    EXPECT_EQ(INSTALL_USER_CANCEL, child.Finish().exitCode);
}

// The one rule that names a replacement's temporary and reads it back.
TEST(ReplacementNameTest, ReadsBackOnlyWhatItWrites) {
    using zqplat::FileReplacement;
    EXPECT_EQ("C:\\a\\b.ini.42.7.tmp", FileReplacement::TemporaryName("C:\\a\\b.ini", 42, 7));
    struct Row {
        const char* name;
        long writer;
    };
    for (const Row& row : {Row{"b.ini.42.7.tmp", 42}, Row{"b.ini.42.0.tmp", 42}, Row{"b.ini.2147483647.1.tmp", 2147483647},
                           Row{"b.ini.42.7.tmpx", 0}, Row{"b.ini.42.tmp", 0}, Row{"b.ini.42..tmp", 0},
                           Row{"b.ini..7.tmp", 0}, Row{"b.ini.042.7.tmp", 0}, Row{"b.ini.42.07.tmp", 0},
                           Row{"b.ini.-42.7.tmp", 0}, Row{"b.ini. 42.7.tmp", 0}, Row{"b.ini.0.7.tmp", 0},
                           Row{"xb.ini.42.7.tmp", 0}, Row{"b.inix.42.7.tmp", 0}, Row{"b.ini", 0}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.writer, FileReplacement::WriterOf(row.name, "b.ini"));
    }
}

}  // namespace
