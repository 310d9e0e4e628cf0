// The text front-end's answers when blocking packages stop an install: the
// update-or-remove question, the retry question after a failed download,
// and the removal with a meter of its own.
#include <gtest/gtest.h>

#include <string>

#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "tests/setup/textrunfixture.h"
#include "tests/setup/updatefixture.h"

namespace {

using zqtest::CapturedConsole;
using zqtest::CountOf;
using zqtest::TextRun;

// Puts a text run in front of an installed blocking package and feeds it scripted answers, then
// checks the result, the questions shown and whether the package is still there. SetUp installs
// the blocker and writes the language file, which MakeRun hands to each new run. The dependency
// error is built by hand and passed straight to AnalyzeInstallErrors.
class TextBlockingTest : public setuptest::UpdateServerTest {
protected:
    void SetUp() override {
        setuptest::UpdateServerTest::SetUp();
        Install("blocker");
        setuptest::WriteBytes(HostPath("setup_en.loc"), zqtest::KeyLanguageFile());
    }
    // The fixture owns the run, so the reference holds only until the next MakeRun or TearDown.
    TextRun& MakeRun() {
        line_ = setuptest::MakeCommandLine({"-t"});
        run_ = std::make_unique<TextRun>(line_.get());
        run_->UseLanguageFile(zqplat::FromHostPath(HostPath("setup_en.loc")));
        run_->SetTarget("C:\\Prod");
        return *run_;
    }
    // The run was given a raw pointer to the command line, so it goes first.
    void TearDown() override {
        run_.reset();
        line_.reset();
        setuptest::UpdateServerTest::TearDown();
    }
    bool IsInstalled(const char* name) {
        KIVResultList results;
        return KIV::Query(name, results, nullptr) == 0;
    }

    std::unique_ptr<CommandLine> line_;
    std::unique_ptr<TextRun> run_;
};

TEST_F(TextBlockingTest, AnUpdateThatCannotBeHadIsRetriedOrTheBlockerRemoved) {
    // The proxy question comes once, before the first download.
    struct Row {
        const char* name;
        const char* input;
        InstallResult result;
        // Counts the questions after a failed download. In the first row "update" and "no" lead to
        // a failed download, the second "update" to another, and "cancel" answers the second retry
        // question: 2.
        int retriesAsked;
        bool removed;
    } rows[] = {
        {"retry, then cancel", "update\nno\nupdate\ncancel\n", INSTALL_ERR_KIV_CONFLICT_USER_CANCEL, 2, false},
        {"end of input cancels", "update\nno\nlater\n", INSTALL_ERR_KIV_CONFLICT_USER_CANCEL, 2, false},
        {"cancel at once", "cancel\n", INSTALL_ERR_KIV_CONFLICT_USER_CANCEL, 0, false},
        {"remove after the failed download", "update\nno\nremove\n", INSTALL_SUCCESS, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that removed the blocker would otherwise leave the next one without it.
        if (!IsInstalled("blocker")) Install("blocker");
        TextRun& run = MakeRun();
        KIVResultList results;
        results.Add(KIVResult(KIV_ERR_DEPENDENCY, "wanted", "", "blocker", "blocker package", 0, "test", 0));
        CapturedConsole console(row.input);
        InstallResult result = run.AnalyzeInstallErrors(results);
        std::string out = console.Output();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(CountOf(out, "\n<UPDATE_OR_REMOVE_OR_CANCEL> (update/remove/cancel) "), 1) << out;
        EXPECT_EQ(CountOf(out, "\n<GUI_UPDATE_DOWNLOAD_ERROR> (update/remove/cancel) "), row.retriesAsked) << out;
        EXPECT_NE(out.find("\n\t"), std::string::npos) << "the blocking package is listed";
        EXPECT_EQ(IsInstalled("blocker"), !row.removed);
    }
}

}  // namespace
