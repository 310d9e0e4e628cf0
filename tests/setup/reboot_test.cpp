// Deletion at reboot and the reboot request: what the uninstall hands to the
// machine's pending list, read back through the registry as the next run's
// start-up check reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "platform/reboot.h"
#include "platform/registry.h"
#include "tests/setup/uninstallfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

using uninstalltest::kTarget;
using uninstalltest::kTargetHost;
using uninstalltest::TestRun;

using uninstalltest::PendingOperations;

// Runs the uninstall's last steps against a temporary system root and checks what they leave
// behind. The fixture starts the library, parses a silent uninstall command line and points a run
// at the target; each of its tests then picks a language file, schedules the deletions and reads
// back the pending list or the host's files. The reboot table does without the fixture: it builds
// a root and a run per row and compares the log and the request file.
class ScheduleDeleteTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        uninstalltest::StartLibrary();
        line_ = uninstalltest::ParseCommandLine({"-uninstall", "-s"});
        run_ = std::make_unique<TestRun>(line_.get());
        run_->SetTarget(kTarget);
        run_->SetTargetInstallIni();
    }
    void TearDown() override {
        // The run goes before the library it was set up under is stopped.
        run_.reset();
        CCLibraryStop();
    }
    std::string Target(const std::string& name = "") const {
        return HostPath(std::string(kTargetHost) + (name.empty() ? "" : "/" + name));
    }
    // Declared before run_, which is built from its raw pointer: members are destroyed in reverse
    // order, so the command line outlives the run.
    std::unique_ptr<CommandLine> line_;
    std::unique_ptr<TestRun> run_;
};

struct ScheduleRow {
    const char* name;
    const char* locFile;
    const char* languageEntry;  // the fourth file scheduled, or null
};

TEST_F(ScheduleDeleteTest, SchedulesEnglishBeforeTheLanguageInUseAndTheDirectoryLast) {
    const ScheduleRow rows[] = {
        {"German", "setup_de.loc", "setup_de.loc"},
        // Listed twice, the restart would find it gone the second time.
        {"English in use is scheduled once", "setup_en.loc", nullptr},
    };
    // Scheduling does not create a missing target, so the directory has to stand first.
    ASSERT_EQ(zqtest::RunHostTool({"mkdir", "-p", Target()}, nullptr), 0);
    for (const ScheduleRow& row : rows) {
        SCOPED_TRACE(row.name);
        run_->SetLocFile((std::string(kTarget) + "\\" + row.locFile).c_str());
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                                KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        // The list is compared whole, so entries left by the first row would fail the second. The
        // result is ignored because the value may not exist yet.
        RegDeleteValueA(key, "PendingFileRenameOperations");
        RegCloseKey(key);

        run_->ScheduleDeleteAtReboot();

        const std::string t = std::string("\\??\\") + kTarget;
        // Entries come in pairs, a path and an empty new name, which means delete. The German row
        // expects 16 strings, the English row 14.
        std::vector<std::string> expected = {
            "\\??\\C:\\Windows\\Temp\\odxinstall.log", "", t + "\\odxinstall.log", "", t + "\\setup_en.loc", ""};
        if (row.languageEntry != nullptr) expected.insert(expected.end(), {t + "\\" + row.languageEntry, ""});
        // The restart works through the list in order and removes a directory only when it is
        // empty, so the target follows its files.
        expected.insert(expected.end(), {t + "\\install.ini", "", t + "\\setup.exe", "", t + "\\VERSION", "", t, ""});
        EXPECT_EQ(PendingOperations(), expected);
    }
}

TEST_F(ScheduleDeleteTest, MissingFilesAreCreatedEmptyAndPresentOnesKept) {
    ASSERT_EQ(zqtest::RunHostTool({"mkdir", "-p", Target()}, nullptr), 0);
    WriteHostFile(std::string(kTargetHost) + "/setup.exe", "program");
    // The medium's path lends only its file name: the placeholder checked below is setup_fr.loc in
    // the target.
    run_->SetLocFile("Z:\\medium\\setup_fr.loc");
    run_->ScheduleDeleteAtReboot();
    for (const char* name : {"odxinstall.log", "setup_en.loc", "setup_fr.loc", "install.ini", "VERSION"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(zqtest::HostExists(Target(name)));
        EXPECT_EQ(zqtest::ReadHostFile(Target(name)), "");
    }
    EXPECT_EQ(zqtest::ReadHostFile(Target("setup.exe")), "program");
    EXPECT_TRUE(zqtest::HostExists(HostPath("drive_c/Windows/Temp/odxinstall.log")));
}

TEST_F(ScheduleDeleteTest, AMissingTargetIsNeverCreated) {
    run_->SetLocFile("Z:\\medium\\setup_en.loc");
    run_->ScheduleDeleteAtReboot();
    EXPECT_FALSE(zqtest::HostExists(Target()));
}

// ------------------------------------------------------------ the reboot request

struct RebootRow {
    const char* name;
    std::vector<std::string> arguments;
    const char* machineIni;  // null: the defaults
    bool requested;
    const char* logLines;
};

TEST(RebootIfRequested, Table) {
    const RebootRow rows[] = {
        {"no -reboot", {"-uninstall", "-s"}, nullptr, false, "To remove remaining files a reboot is required.\n"},
        {"-reboot", {"-uninstall", "-s", "-reboot"}, nullptr, true, "Rebooting system to complete uninstall.\n"},
        {"-reboot refused by the machine", {"-uninstall", "-s", "-reboot"}, "[Machine]\nRebootAllowed=0\n", false,
         "Rebooting system to complete uninstall.\nUninstall failed to reboot system.\n"},
    };
    for (const RebootRow& row : rows) {
        SCOPED_TRACE(row.name);
        zqtest::TempSystemRoot root;
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the run is built.
        if (row.machineIni != nullptr) std::ofstream(root.Path() + "/machine.ini") << row.machineIni;
        auto line = uninstalltest::ParseCommandLine(row.arguments);
        TestRun run(line.get());
        // Taken first so that only the text RebootIfRequested adds is compared, not what the log
        // already held.
        const std::string before = uninstalltest::LogText(run);
        run.RebootIfRequested();
        EXPECT_EQ(uninstalltest::LogText(run).substr(before.size()), row.logLines);
        // The refused row logs the reboot line as well as the failure, so only this file's absence
        // shows that no request was made.
        EXPECT_EQ(zqtest::HostExists(zqplat::RebootRequestPath()), row.requested);
    }
}

}  // namespace
