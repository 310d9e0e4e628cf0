// A package file the removal could not delete waits for the restart; what
// happens at its path before the restart decides what the restart may
// delete. The package is installed and removed through the package
// manager, the stuck file emulated by the hook that makes a name
// undeletable, and the restart played in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "platform/directoryhandle.h"
#include "platform/reboot.h"
#include "tests/kiv/kivdbfixture.h"
#include "tests/testsupport/hostfiles.h"

namespace {

void Put(const std::string& hostPath, const char* text) { std::ofstream(hostPath) << text; }

constexpr const char* kStuck = "C:\\Program Files\\X\\doc\\css\\a.css";

class RestartDeletionTest : public kivtest::InstallRootTest {
protected:
    void TearDown() override {
        zqplat::detail::SetUndeletableForTests(nullptr);
        InstallRootTest::TearDown();
    }

    static int Install() {
        KIVManager manager;
        KIVResultList results;
        return manager.Install(kivtest::PayloadFile("inst-doc.kvp").c_str(), nullptr, results);
    }

    // Installs the package and removes it while css\a.css cannot be
    // deleted: the file stays at its path, queued for the restart.
    void RemoveWithStuckFile() {
        ASSERT_EQ(Install(), 0);
        zqplat::detail::SetUndeletableForTests("a.css");
        {
            KIVManager manager;
            KIVResultList results;
            ASSERT_EQ(manager.Remove("inst-doc", results), 0);
        }
        zqplat::detail::SetUndeletableForTests(nullptr);
        ASSERT_TRUE(zqtest::HostExists(Doc("css/a.css")));
        std::vector<std::string> pending;
        ASSERT_EQ(zqplat::PendingDeletions(pending), ERROR_SUCCESS);
        ASSERT_EQ(pending, std::vector<std::string>{kStuck});
    }

    std::string Outside(const std::string& relative) const { return RootPath() + "-outside/" + relative; }

    // Replaces a directory of the package by a link to dir.
    static void LinkInstead(const std::string& directory, const std::string& dir) {
        std::filesystem::rename(directory, directory + "-moved");
        std::filesystem::create_symlink(dir, directory);
    }

    static std::vector<std::string> Restart() {
        zqplat::RestartReport report;
        EXPECT_EQ(zqplat::SimulateRestart(report), ERROR_SUCCESS);
        EXPECT_TRUE(report.allDone);
        return report.lines;
    }
};

// The outside tree holds a file of the queued name where each link leads,
// and a canary: none of it may change.
TEST_F(RestartDeletionTest, TheRestartDeletesOnlyTheQueuedNodeAndNeverThroughALink) {
    struct Row {
        const char* name;
        std::function<void()> before;  // what happens before the restart
        const char* line;  // the restart's line about the queued path; null: none
        const char* left;  // what then is at the path; null: nothing
    };
    const Row rows[] = {
        {"nothing happened", [] {}, "deleted C:\\Program Files\\X\\doc\\css\\a.css", nullptr},
        {"its directory is a link to an outside directory",
         [&] { LinkInstead(Doc("css"), Outside("")); },
         "kept C:\\Program Files\\X\\doc\\css\\a.css: C:\\Program Files\\X\\doc\\css is a link", "outside\n"},
        {"a directory above is a link to an outside tree",
         [&] { LinkInstead(HostPath("drive_c/Program Files/X/doc"), Outside("")); },
         "kept C:\\Program Files\\X\\doc\\css\\a.css: C:\\Program Files\\X\\doc is a link", "outside\n"},
        {"a user's file saved over it",
         [&] {
             Put(Doc("css/a.css.new"), "user\n");
             std::filesystem::rename(Doc("css/a.css.new"), Doc("css/a.css"));
         },
         "kept C:\\Program Files\\X\\doc\\css\\a.css: not the one queued for deletion", "user\n"},
        // The install writes a new file there and takes the deletion back:
        // the restart no longer knows of it.
        {"the package installed again", [] { ASSERT_EQ(Install(), 0); }, nullptr,
         "body { color: black; }\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(HostPath("drive_c/Program Files/X"));
        std::filesystem::remove_all(Outside(""));
        std::filesystem::create_directories(Outside("css"));
        Put(Outside("a.css"), "outside\n");
        Put(Outside("css/a.css"), "outside\n");
        Put(Outside("canary.txt"), "canary\n");
        WriteDatabaseFile(kivtest::Document(""));

        RemoveWithStuckFile();
        row.before();
        const std::vector<std::string> lines = Restart();
        const auto about = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("a.css") != std::string::npos;
        });
        if (row.line == nullptr) {
            EXPECT_EQ(about, lines.end()) << *about;
        } else {
            EXPECT_TRUE(std::find(lines.begin(), lines.end(), row.line) != lines.end())
                << (about == lines.end() ? "no line" : *about);
        }
        const std::string path = Doc("css/a.css");
        if (row.left == nullptr) {
            EXPECT_FALSE(zqtest::HostExists(path));
        } else {
            EXPECT_EQ(zqtest::ReadHostFile(path), row.left);
        }
        EXPECT_EQ(zqtest::ReadHostFile(Outside("a.css")), "outside\n");
        EXPECT_EQ(zqtest::ReadHostFile(Outside("css/a.css")), "outside\n");
        EXPECT_EQ(zqtest::ReadHostFile(Outside("canary.txt")), "canary\n");
        std::vector<std::string> pending;
        EXPECT_EQ(zqplat::PendingDeletions(pending), ERROR_SUCCESS);
        EXPECT_TRUE(pending.empty());
    }
    // The reinstalled package is whole.
    KIVManager manager;
    KIVResultList results;
    EXPECT_EQ(manager.Verify("inst-doc", results, nullptr, true), 0);
    std::filesystem::remove_all(Outside(""));
}

}  // namespace
