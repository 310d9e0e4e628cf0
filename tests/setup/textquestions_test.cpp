// The text front-end's answers to the run's questions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/ccprofile.h"
#include "tests/setup/textrunfixture.h"

namespace {

using zqtest::CapturedConsole;
using zqtest::CountOf;
using zqtest::TextRun;
using TextQuestionsTest = zqtest::TextRunTest;

// Puts scripted answers to the questions a text run asks during install and uninstall, and checks
// the value returned and the exact text shown. Rows count the prompts, since a wrong answer
// repeats the question and the end of input settles it. The meter's scale line, searched for in
// the output, tells whether an answer started a progress meter, and GetProgress whether the run
// still holds it. The proxy tests also read back the ini file that the run writes.
constexpr const char* kMeterScale = "0% |----|----|----|----|----|----|----|----|----|----| 100%\n";

CCDelimitedStringList List(const char* items) {
    CCDelimitedStringList list;
    // Split is left out for an empty text, so List("") has no items at all; "a;b" is split at the
    // semicolon.
    if (*items != '\0') list.Split(items, ";");
    return list;
}

TEST_F(TextQuestionsTest, UninstallKindIsAskedUntilAnAnswerMatches) {
    struct Row {
        const char* name;
        const char* input;
        int standard;
        int asked;
    } rows[] = {
        {"standard", "standard\n", 1, 1},
        {"case ignored", "COMPLETE\n", 0, 1},
        {"wrong first", "all\ncomplete\n", 0, 2},
        {"end of input: standard", "all\n", 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextRun& run = MakeRun({"-t", "-r"});
        CapturedConsole console(row.input);
        int standard = run.IsStandardUninstall();
        std::string out = console.Output();
        EXPECT_EQ(standard, row.standard);
        EXPECT_EQ(CountOf(out, "<QMARK> (complete/standard) "), row.asked);
        // The first 31 characters end inside the name of the first choice: enough to fix the
        // heading, the blank line and the tab.
        EXPECT_EQ(out.substr(0, 31), "\n<UNINSTALL_CHOICES>\n\n\t<STANDAR");
        // The expected answer doubles as the count: 1 for standard, which shows the preparing line
        // once, 0 for complete, which doesn't show it.
        EXPECT_EQ(CountOf(out, "<GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL>"), row.standard);
    }
}

TEST_F(TextQuestionsTest, UpdateRemoveOrCancelRepeatsOnAnyOtherAnswer) {
    struct Row {
        const char* name;
        const char* input;
        int answer;
        // An empty line counts as a wrong answer: "yes", "" and "cancel" take 3 prompts.
        int asked;
        bool meter;
    } rows[] = {
        {"update", "update\n", 1, 1, false},
        {"remove gets a meter", "Remove\n", 0, 1, true},
        {"cancel", "cancel\n", -1, 1, false},
        {"wrong, then cancel", "yes\n\ncancel\n", -1, 3, false},
        {"end of input cancels", "later\n", -1, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextRun& run = MakeRun();
        CapturedConsole console(row.input);
        int answer = run.AskRetryDownload();
        std::string out = console.Output();
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(CountOf(out, "\n<GUI_UPDATE_DOWNLOAD_ERROR> (update/remove/cancel) "), row.asked);
        EXPECT_EQ(CountOf(out, kMeterScale), row.meter ? 1 : 0);
        // Only the removal leaves the run with a meter, ready for the work that follows.
        EXPECT_EQ(run.GetProgress() != nullptr, row.meter);
    }
}

TEST_F(TextQuestionsTest, BlockingPackagesAreListedBeforeTheQuestion) {
    TextRun& run = MakeRun();
    CCDelimitedStringList blocking = List("odxcore 7.5;odxweb 7.5");
    CapturedConsole console("update\n");
    int answer = run.AskUpdateOrRemove(blocking);
    std::string out = console.Output();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(out, "\n\n<GUI_UPDATE_REMOVE_LABEL>\n\n\todxcore 7.5\n\todxweb 7.5\n"
                   "\n<UPDATE_OR_REMOVE_OR_CANCEL> (update/remove/cancel) ");
}

TEST_F(TextQuestionsTest, QuestionsWithNothingToAskAnswerSilently) {
    // An uninstall has no update to offer, so it answers -1 even with a blocking package in the
    // list.
    TextRun& uninstall = MakeRun({"-t", "-r"});
    TextRun& install = MakeRun();
    CCDelimitedStringList blocking = List("odxcore");
    CCDelimitedStringList none = List("");
    // With no input a question would end in a cancel. The success for the empty plug-in list
    // therefore also shows that nothing was asked.
    CapturedConsole console("");
    int updateOrRemove = uninstall.AskUpdateOrRemove(blocking);
    InstallResult plugins = install.ListPluginsAndConfirm(none);
    EXPECT_EQ(console.Output(), "");
    EXPECT_EQ(updateOrRemove, -1);
    EXPECT_EQ(plugins, UNINSTALL_SUCCESS);
}

TEST_F(TextQuestionsTest, ItemsFromPackageDataShowControlCharactersAsQuestionMarks) {
    TextRun& run = MakeRun();
    // The escape and bell characters must each turn into a question mark, while the tab and the
    // two bytes of the accented letter stay. Passed through, the escape sequence would clear the
    // user's screen.
    CCDelimitedStringList others = List("plug\x1b[2Jin\tA;caf\xc3\xa9\x07");
    CapturedConsole console("yes\n");
    InstallResult result = run.ListPluginsAndConfirm(others);
    std::string out = console.Output();
    EXPECT_EQ(result, UNINSTALL_SUCCESS);
    EXPECT_NE(out.find("\n\tplug?[2Jin\tA\n\tcaf\xc3\xa9?\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST_F(TextQuestionsTest, ConflictsListWhatIsRemovedThenWhatIsUpdated) {
    TextRun& run = MakeRun();
    // The updatable packages are passed first but listed last.
    CCDelimitedStringList updatable = List("odxweb");
    CCDelimitedStringList toRemove = List("oldplug;otherplug");
    CapturedConsole console("no\n");
    int answer = run.ConfirmRemoveConflicts(updatable, toRemove);
    std::string out = console.Output();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(out, "\n<UPDATE_AND_REMOVE_DETAIL>\n<REMOVE_ITEMS>\n\toldplug\n\totherplug\n"
                   "<UPDATE_ITEMS>\n\todxweb\n\n<CONTINUE_OR_CANCEL_UNINSTALL> (yes/no) ");
}

TEST_F(TextQuestionsTest, PackageOperationsShowATitleUnlessTheNameIsAbsentAndAlwaysAMeter) {
    struct Row {
        const char* name;
        const char* displayName;
        bool title;
    } rows[] = {
        {"named", "Sample Product", true},
        {"absent in capitals", "__NO__NAME__", false},
        {"absent", "__no__name__", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextRun& run = MakeRun();
        KIVResultList results;
        CapturedConsole console("");
        // The package doesn't exist; only what is shown around the operation matters here, so its
        // results are not checked.
        run.RemovePackages("nosuchpackage", results, nullptr, row.displayName);
        std::string out = console.Output();
        std::string title = std::string("\n\n<UNINSTALLING> ") + row.displayName + "\n\n";
        // rfind from position 0 tries that position only, which makes this a test for how the
        // output begins.
        EXPECT_EQ(out.rfind(title, 0) == 0, row.title) << out;
        EXPECT_EQ(CountOf(out, kMeterScale), 1);
        EXPECT_EQ(run.GetProgress(), nullptr) << "the operation's meter is its own";
    }
}

TEST_F(TextQuestionsTest, ABackupGetsAMeterThatTheRunOwns) {
    TextRun& run = MakeRun();
    CapturedConsole console("yes\n");
    int backup = run.WantBackup();
    std::string out = console.Output();
    EXPECT_EQ(backup, 1);
    EXPECT_EQ(out.find(std::string("\n<BACKUP_UP>\n\n") + kMeterScale), out.find("\n<BACKUP_UP>"));
    // The meter outlives the question here, whereas RemovePackages leaves the run without one.
    EXPECT_NE(run.GetProgress(), nullptr);
}

TEST_F(TextQuestionsTest, UninstallIsConfirmedFirst) {
    TextRun& run = MakeRun({"-t", "-r"});
    CapturedConsole console("no\n");
    InstallResult result = run.Uninstall();
    std::string out = console.Output();
    EXPECT_EQ(result, UNINSTALL_USER_CANCEL);
    // The whole output is compared: after "no" nothing more may be shown, not even a meter.
    EXPECT_EQ(out, "<UNINSTALL_WELCOME>\n<COPYRIGHT>\n\n<VERIFY_UNINSTALL> (yes/no) ");
}

class ProxyQuestionsTest : public zqtest::TextRunTest {
protected:
    std::string HttpdIni() { return WindowsPath("target/httpd.ini"); }
    std::string Value(const char* key) {
        CCString value;
        // The default "<absent>" tells a key that was never written from one written with an empty
        // value.
        CCGetProfileString("http proxy settings", key, "<absent>", &value, HttpdIni().c_str());
        return value.GetString();
    }
};

TEST_F(ProxyQuestionsTest, OnlyANewUrlAndANewWhollyDecimalPortAreWritten) {
    struct Row {
        const char* name;
        const char* input;
        const char* url;
        const char* port;
        // In the second row 8080x, 0 and 65536 are each refused and 8080 is taken, which makes 4
        // prompts. An empty port is no error: it ends the question after 1 prompt, and then the
        // URL isn't written either.
        int portAsked;
    } rows[] = {
        {"both", "yes\nproxy.example\n3128\n", "proxy.example", "3128", 1},
        {"port asked again", "yes\nproxy.example\n8080x\n0\n65536\n8080\n", "proxy.example", "8080", 4},
        {"url alone", "yes\nproxy.example\n\n", "<absent>", "<absent>", 1},
        {"port alone", "yes\n\n3128\n", "<absent>", "<absent>", 1},
        {"no proxy", "no\n", "<absent>", "<absent>", 0},
        {"end of input", "yes\nproxy.example\n8080x\n", "<absent>", "<absent>", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::create_directories(HostPath("target"));
        TextRun& run = MakeRun();
        run.SetTarget(WindowsPath("target").c_str());
        CapturedConsole console(row.input);
        run.ApplyProxyOptions();
        std::string out = console.Output();
        EXPECT_EQ(Value("ProxyURL"), row.url);
        EXPECT_EQ(Value("PortNumber"), row.port);
        EXPECT_EQ(CountOf(out, "\n<ENTER_PROXY_PORT>"), row.portAsked);
        // Each row starts with an empty target; an ini file left by the row before would spoil the
        // "<absent>" checks.
        std::filesystem::remove_all(HostPath("target"));
    }
}

TEST_F(ProxyQuestionsTest, KeptSettingsAreShownInParentheses) {
    std::filesystem::create_directories(HostPath("previous"));
    WriteHostFile("previous/httpd.ini", "[HTTP Proxy Settings]\nProxyURL=old.example\nPortnumber=3128\n");
    TextRun& run = MakeRun();
    // The old values come from the previous directory, not from the target, so it must be set
    // before the questions are asked.
    run.SetPreviousTargetDirectory(WindowsPath("previous").c_str());
    run.SetTarget(WindowsPath("target").c_str());
    // "yes", then an empty line for each value: neither question is repeated.
    CapturedConsole console("yes\n\n\n");
    run.ApplyProxyOptions();
    EXPECT_EQ(console.Output(), "\n<USE_PROXY_SETTINGS> (yes/no) \n<ENTER_PROXY_URL> (old.example) "
                                "\n<ENTER_PROXY_PORT> (3128) ");
}

}  // namespace
