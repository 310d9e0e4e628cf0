// Whole uninstall runs of the real program: setup.exe installs the sample
// medium, then the copy of setup.exe in the product's directory uninstalls
// it, and tools/zqreboot plays the restart. Each test has its own machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccprofile.h"
#include "foundation/ccstring.h"
#include "kiv/kivapi.h"
#include "platform/pathmap.h"
#include "platform/reboot.h"
#include "platform/registry.h"
#include "setup/installresult.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/uninstallfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

namespace {

using uninstalltest::kTarget;
using uninstalltest::PackageSpec;

const char* const kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char* const kProductKey = "SOFTWARE\\Zaquent\\ZQ Ondara";
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";

bool KeyExists(const char* subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

using uninstalltest::PendingOperations;

class WholeUninstallTest : public setuptest::MediumTest {
protected:
    void SetUp() override {
        setuptest::MediumTest::SetUp();
        uninstalltest::StartLibrary();
    }
    void TearDown() override { CCLibraryStop(); }

    static std::string Target(const std::string& relative = "") {
        return zqplat::ToHostPath(std::string(kTarget) + (relative.empty() ? "" : "\\" + relative));
    }
    std::string ServiceLog() const { return RootPath() + "/service.log"; }

    // The text of a result code in the medium's language file.
    std::string ResultText(int code) const {
        CCString text;
        CCGetProfileString("install", InstallResultKey(code), "", &text,
                           (MediumHost() + "/setup_en.loc").c_str());
        return text.GetString();
    }
    // The text of a package manager's message key in the medium's language file.
    std::string ResultTextOfKiv(const char* key) const {
        CCString text;
        CCGetProfileString("install", key, "", &text, (MediumHost() + "/setup_en.loc").c_str());
        return text.GetString();
    }
    static std::string Read(const std::string& hostPath) {
        std::string out;
        for (char c : zqtest::ReadHostFile(hostPath)) {
            if (c != '\r') out += c;
        }
        return out;
    }

    // The medium's setup.exe installs the product silently.
    void Install(int status = 0) {
        const setuptest::ChildResult run =
            RunSetup({"-s", "-d", kTarget, "-admin", "secret"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
        ASSERT_EQ(run.exitCode, status) << run.err;
    }
    void InstallOk() {
        Install();
        ASSERT_TRUE(zqtest::HostExists(Target("setup.exe"))) << Read(LogHost());
    }
    // The product's own copy uninstalls it; status is the exit status
    // expected.
    void Uninstall(std::vector<std::string> arguments, int status = 0) {
        arguments.insert(arguments.begin(), "-uninstall");
        const setuptest::ChildResult run = setuptest::RunChild(
            Target("setup.exe"), arguments, {{"ZQ_SYSTEM_ROOT", RootPath()}, {"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
        ASSERT_EQ(run.exitCode, status) << run.err;
        if (std::find(arguments.begin(), arguments.end(), "-s") != arguments.end()) {
            EXPECT_EQ(run.out, "") << "a silent run prints nothing";
        }
    }
    void InstallOther(const PackageSpec& spec) {
        const std::string file = uninstalltest::BuildPackage(RootPath() + "/work", spec);
        CCStringList files;
        files.Add(file.c_str());
        KIVResultList results;
        ASSERT_EQ(KIV::Install(files, nullptr, results, nullptr, nullptr), 0);
    }
    static std::string Reboot() {
        std::string out;
        EXPECT_EQ(zqtest::RunHostTool({ZQ_REBOOT_TOOL}, &out), 0) << out;
        return out;
    }
};

TEST_F(WholeUninstallTest, StandardUninstallRemovesTheProductAndWaitsForTheRestart) {
    InstallOk();
    ASSERT_TRUE(KeyExists(kUninstallKey));
    ASSERT_FALSE(uninstalltest::InstalledPackages().empty());

    Uninstall({"-s"});
    const std::string log = Read(LogHost());
    EXPECT_NE(log.find("Uninstall Successful\n"), std::string::npos) << log;
    // Every line names its step: none starts with a bare verdict.
    EXPECT_EQ(log.find("\n;"), std::string::npos) << log;
    EXPECT_NE(log.find(ResultText(UNINSTALL_SUCCESS)), std::string::npos) << log;
    EXPECT_TRUE(uninstalltest::InstalledPackages().empty());
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_FALSE(zqtest::HostExists(
        HostPath("drive_c/Documents and Settings/All Users/Start Menu/Programs/ZQ Ondara")));
    // The service was stopped and removed, never started again.
    const std::string service = Read(ServiceLog());
    EXPECT_NE(service.find("|-k|stop\n"), std::string::npos) << service;
    EXPECT_NE(service.find("|-k|uninstall\n"), std::string::npos) << service;

    const std::string t = std::string("\\??\\") + kTarget;
    const std::vector<std::string> expected = {
        "\\??\\C:\\Windows\\Temp\\odxinstall.log", "", t + "\\odxinstall.log", "",
        t + "\\setup_en.loc", "", t + "\\install.ini", "",
        t + "\\setup.exe", "", t + "\\VERSION", "", t, ""};
    EXPECT_EQ(PendingOperations(), expected);
    // VERSION is deleted now; its empty stand-in waited only for the list.
    EXPECT_FALSE(zqtest::HostExists(Target("VERSION")));

    // Until the restart a new install refuses to run.
    Install(INCOMPLETE_UNINSTALL);
    EXPECT_NE(Read(LogHost()).find(ResultText(INCOMPLETE_UNINSTALL)), std::string::npos) << Read(LogHost());
    EXPECT_TRUE(uninstalltest::InstalledPackages().empty());

    Reboot();
    EXPECT_TRUE(PendingOperations().empty());
    EXPECT_FALSE(zqtest::HostExists(Target("setup.exe")));
    // The restart deleted the uninstall's log, never the refused run's.
    EXPECT_NE(Read(LogHost()).find(ResultText(INCOMPLETE_UNINSTALL)), std::string::npos) << Read(LogHost());
    InstallOk();
    EXPECT_FALSE(uninstalltest::InstalledPackages().empty());
}

TEST_F(WholeUninstallTest, CompleteUninstallBesideAnotherApplication) {
    InstallOk();
    InstallOther(PackageSpec{"other-app", true, {}, {{"other/o.txt", "o"}}});

    // Not forced: cancelled, nothing removed, the service back.
    ::unlink(ServiceLog().c_str());
    Uninstall({"all", "-s"}, UNINSTALL_USER_CANCEL);
    const std::string service = Read(ServiceLog());
    EXPECT_NE(service.find("|-k|stop\n"), std::string::npos) << service;
    EXPECT_NE(service.find("|-k|install\n"), std::string::npos) << service;
    EXPECT_NE(service.find("|-k|start\n"), std::string::npos) << service;
    EXPECT_LT(service.find("|-k|uninstall\n"), service.find("|-k|install\n")) << service;
    // The log ends with the result line's text, which names the application.
    EXPECT_NE(Read(LogHost()).find("The complete uninstall would also remove other-app description;"), std::string::npos)
        << Read(LogHost());
    const std::vector<std::string> installed = uninstalltest::InstalledPackages();
    EXPECT_NE(std::find(installed.begin(), installed.end(), "other-app"), installed.end());
    EXPECT_NE(std::find(installed.begin(), installed.end(), "odxplugin"), installed.end());
    EXPECT_TRUE(PendingOperations().empty());
    EXPECT_TRUE(KeyExists(kUninstallKey));

    // Forced: everything goes, the other application too, and after the
    // restart the target directory itself.
    Uninstall({"all", "-s", "-f"});
    EXPECT_TRUE(uninstalltest::InstalledPackages().empty());
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_FALSE(PendingOperations().empty());
    Reboot();
    std::string listing;
    zqtest::RunHostTool({"find", Target()}, &listing);
    EXPECT_FALSE(zqtest::HostExists(Target())) << listing;
}

// A standard uninstall and its restart leave the settings, the accounts and
// the package manager's files but delete the target's install.ini: a
// complete uninstall from the medium then goes by the medium's list.
TEST_F(WholeUninstallTest, CompleteUninstallAfterAStandardOneAndTheRestartRemovesWhatIsLeft) {
    InstallOk();
    Uninstall({"-s"});
    Reboot();
    ASSERT_FALSE(zqtest::HostExists(Target("install.ini")));
    const std::vector<std::string> left = {Target("httpd.ini"), Target("auth/local.users"),
                                           HostPath("drive_c/Windows/zqokiv.db"),
                                           HostPath("drive_c/Windows/zqokivreg.ini")};
    for (const std::string& path : left) ASSERT_TRUE(zqtest::HostExists(path)) << path;

    const setuptest::ChildResult run =
        RunSetup({"-uninstall", "all", "-s"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& path : left) EXPECT_FALSE(zqtest::HostExists(path)) << path;
    EXPECT_NE(Read(LogHost()).find("the medium's"), std::string::npos) << Read(LogHost());

    // A medium that names no files cannot say what is left: a failure.
    Reboot();
    InstallOk();
    Uninstall({"-s"});
    Reboot();
    const std::string ini = MediumHost() + "/install.ini";
    std::string text = Read(ini);
    const size_t at = text.find("uninstall_files=");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) + 1 - at);
    setuptest::WriteFile(ini, text);
    const setuptest::ChildResult refused =
        RunSetup({"-uninstall", "all", "-s"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    EXPECT_EQ(refused.exitCode, UNINSTALL_FAILURE);
    EXPECT_TRUE(zqtest::HostExists(Target("httpd.ini")));
    EXPECT_NE(Read(LogHost()).find("Neither the installation nor the medium names the product's files"),
              std::string::npos)
        << Read(LogHost());
}

// The application left a file of its own in the product's directory: every
// package went, so the run succeeded; the directory waits for the restart.
TEST_F(WholeUninstallTest, CompleteUninstallBesideAnApplicationsOwnFileSucceeds) {
    InstallOk();
    InstallOther(PackageSpec{"other-app", true, {}, {{"other/o.txt", "o"}}});
    WriteHostFile(std::string(uninstalltest::kTargetHost) + "/other/cache.dat", "x");
    Uninstall({"all", "-s", "-f"});
    EXPECT_TRUE(uninstalltest::InstalledPackages().empty());
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.db")));
    EXPECT_NE(Read(LogHost()).find("Uninstall Successful\n"), std::string::npos) << Read(LogHost());
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_FALSE(PendingOperations().empty());
    EXPECT_EQ("x", Read(Target("other\\cache.dat")));
}

// A complete uninstall, uninterrupted and killed while it removes or once
// its removal was done: the next run (a standard uninstall by its command
// line) finishes the killed one as the complete uninstall it was, on its
// recorded directory, to the end state of the uninterrupted one.
class KilledCompleteUninstallTest : public WholeUninstallTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledCompleteUninstallTest, EndsAsAnUninterruptedOne) {
    InstallOk();
    const std::string step = GetParam();
    std::map<std::string, std::string> env = {{"ZQ_SYSTEM_ROOT", RootPath()}, {"ZQ_TEST_SERVICE_LOG", ServiceLog()}};
    if (!step.empty()) env["ZQ_SETUP_CRASH_AT"] = "uninstall." + step;
    const setuptest::ChildResult first = setuptest::RunChild(Target("setup.exe"), {"-uninstall", "all", "-s"}, env);
    if (step.empty()) {
        ASSERT_EQ(0, first.exitCode) << first.err;
    } else {
        ASSERT_EQ(-1, first.exitCode) << first.err;
        // The run that finished it reports the uninstall done.
        const setuptest::ChildResult next = RunSetup({"-s", "-r"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
        EXPECT_EQ(0, next.exitCode) << next.err;
        EXPECT_NE(Read(HostPath("drive_c/Windows/Temp/odxinstall.log")).find("The interrupted run was finished"),
                  std::string::npos)
            << Read(HostPath("drive_c/Windows/Temp/odxinstall.log"));
    }
    EXPECT_TRUE(uninstalltest::InstalledPackages().empty());
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_FALSE(
        zqtest::HostExists(HostPath("drive_c/Documents and Settings/All Users/Start Menu/Programs/ZQ Ondara")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/system32/ZQ Ondara.url")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.db")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/zqokivreg.ini")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/odxsetup.run")));
    Reboot();
    std::string listing;
    if (zqtest::HostExists(Target())) zqtest::RunHostTool({"find", Target()}, &listing);
    EXPECT_FALSE(zqtest::HostExists(Target())) << listing;
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledCompleteUninstallTest, ::testing::Values("", "removing", "removed"));

// Killed once the product and, last of its records, its uninstall entry
// were gone: nothing on this machine names the product any more, and the
// next run sweeps the killed run's files and goes on as on a machine
// without the product.
TEST_F(WholeUninstallTest, KilledAfterTheLastRecordOfTheProductIsSweptByTheNextRun) {
    InstallOk();
    const setuptest::ChildResult killed =
        setuptest::RunChild(Target("setup.exe"), {"-uninstall", "all", "-s"},
                            {{"ZQ_SYSTEM_ROOT", RootPath()},
                             {"ZQ_TEST_SERVICE_LOG", ServiceLog()},
                             {"ZQ_SETUP_CRASH_AT", "uninstall.removed"}});
    ASSERT_EQ(-1, killed.exitCode) << killed.err;
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey));

    const setuptest::ChildResult next = RunSetup({"-s", "-r"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    EXPECT_EQ(UNINSTALL_FAILURE, next.exitCode) << "no product: " << next.err;
    EXPECT_EQ(std::string::npos, next.err.find("cannot be trusted")) << next.err;
    EXPECT_NE(Read(HostPath("drive_c/Windows/Temp/odxinstall.log")).find("The interrupted run was finished"),
              std::string::npos);
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/odxsetup.run")));
    std::vector<std::string> temp;
    for (const auto& entry : std::filesystem::directory_iterator(HostPath("drive_c/Windows/Temp"))) {
        if (entry.path().filename().string().rfind("odxinstall", 0) != 0) temp.push_back(entry.path());
    }
    EXPECT_EQ(std::vector<std::string>{}, temp);
}

// A complete uninstall in each console front-end, of a target that held
// other files before the install (install.ini: targetdir=flagged) or not.
// Every package goes, and with them everything that names the product: the
// uninstall entry, the product's key, VERSION and the language files (the
// one in use, and setup.exe, at the restart). A flagged directory stays,
// with the user's file, and the run says so (129).
struct CompleteRow {
    const char* name;
    std::vector<std::string> arguments;
    const char* answers;  // the text front-end's input; null: a silent run
    bool flagged;
};

const CompleteRow kCompleteRows[] = {
    {"SilentFlagged", {"-uninstall", "all", "-s", "-reboot"}, nullptr, true},
    {"SilentShortOptionFlagged", {"-r", "all", "-s"}, nullptr, true},
    {"TextFlagged", {"-t", "-uninstall"}, "yes\ncomplete\nno\n", true},
    {"Silent", {"-uninstall", "all", "-s", "-reboot"}, nullptr, false},
    {"SilentShortOption", {"-r", "all", "-s"}, nullptr, false},
    {"Text", {"-t", "-uninstall"}, "yes\ncomplete\nno\n", false},
};

class CompleteUninstallTest : public WholeUninstallTest, public ::testing::WithParamInterface<CompleteRow> {};

TEST_P(CompleteUninstallTest, LeavesNothingThatNamesTheProduct) {
    const CompleteRow& row = GetParam();
    InstallOk();
    if (row.flagged) {
        const std::string ini = std::string(kTarget) + "\\install.ini";
        ASSERT_EQ(CCWriteProfileString("odx", "targetdir", "flagged", ini.c_str()), 1);
        CCFlushProfile(ini.c_str());
        // The directory held something of the user's before the install.
        WriteHostFile(std::string(uninstalltest::kTargetHost) + "/notes.txt", "mine");
    }
    std::string input;
    if (row.answers != nullptr) {
        input = RootPath() + "/answers.txt";
        setuptest::WriteFile(input, row.answers);
    }
    const setuptest::ChildResult run = setuptest::RunChild(
        Target("setup.exe"), row.arguments, {{"ZQ_SYSTEM_ROOT", RootPath()}, {"ZQ_TEST_SERVICE_LOG", ServiceLog()}},
        "", input);
    const std::string log = Read(LogHost());
    ASSERT_EQ(run.exitCode, row.flagged ? UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR : 0) << run.err << run.out << log;
    if (row.flagged) {
        EXPECT_NE(log.find("The installation directory contained items before\n"), std::string::npos) << log;
        // The language file in use outlives the clean-up: the outcome has
        // its text.
        EXPECT_NE(log.find(ResultText(UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR)), std::string::npos) << log;
    }
    // The setup files wait for the restart: -reboot asks for it as after a
    // success.
    const bool rebootAsked =
        std::find(row.arguments.begin(), row.arguments.end(), "-reboot") != row.arguments.end();
    EXPECT_EQ(rebootAsked, log.find("Rebooting system to complete uninstall.\n") != std::string::npos) << log;
    EXPECT_EQ(rebootAsked, zqtest::HostExists(zqplat::RebootRequestPath()));

    EXPECT_TRUE(uninstalltest::InstalledPackages().empty());
    EXPECT_FALSE(KeyExists(kUninstallKey));
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(zqtest::HostExists(Target("VERSION")));
    EXPECT_FALSE(zqtest::HostExists(
        HostPath("drive_c/Documents and Settings/All Users/Start Menu/Programs/ZQ Ondara")));
    auto languageFiles = [] {
        std::vector<std::string> names;
        if (!zqtest::HostExists(Target())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(Target())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("setup_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".loc") {
                names.push_back(name);
            }
        }
        return names;
    };
    EXPECT_EQ(languageFiles().size(), 1U) << "only the language file in use waits for the restart";
    const std::vector<std::string> pending = PendingOperations();
    const std::string setupExe = std::string("\\??\\") + kTarget + "\\setup.exe";
    EXPECT_NE(std::find(pending.begin(), pending.end(), setupExe), pending.end());

    Reboot();
    EXPECT_FALSE(zqtest::HostExists(Target("setup.exe")));
    EXPECT_TRUE(languageFiles().empty());
    if (row.flagged) {
        EXPECT_EQ("mine", Read(Target("notes.txt")));
    } else {
        EXPECT_FALSE(zqtest::HostExists(Target()));
    }
    // Nothing is left to uninstall, and nothing claims otherwise.
    const setuptest::ChildResult again = RunSetup({"-s", "-r", "all"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    EXPECT_EQ(again.exitCode, UNINSTALL_FAILURE) << again.err;
}

INSTANTIATE_TEST_SUITE_P(FrontEndsAndTargets, CompleteUninstallTest, ::testing::ValuesIn(kCompleteRows),
                         [](const ::testing::TestParamInfo<CompleteRow>& row) { return std::string(row.param.name); });

TEST_F(WholeUninstallTest, CompleteUninstallThatLeavesAPackageFails) {
    InstallOk();
    // Neither listed nor an application: the complete uninstall never
    // names it.
    InstallOther(PackageSpec{"lib-left", false, {}, {{"lib/l.txt", "l"}}});
    Uninstall({"all", "-s"}, COMPLETE_UNINSTALL_FAILED);
    EXPECT_NE(Read(LogHost()).find(ResultText(COMPLETE_UNINSTALL_FAILED)), std::string::npos) << Read(LogHost());
    EXPECT_EQ(uninstalltest::InstalledPackages(), std::vector<std::string>{"lib-left"});
    EXPECT_TRUE(KeyExists(kUninstallKey));
    EXPECT_FALSE(PendingOperations().empty());
}

struct RebootRow {
    const char* name;
    const char* machineIni;  // null: the defaults
    bool requested;
    const char* logLine;
};

TEST_F(WholeUninstallTest, RebootOptionRecordsTheRequest) {
    const RebootRow rows[] = {
        {"accepted", nullptr, true, "Rebooting system to complete uninstall.\nUninstall Successful\n"},
        {"refused", "[Machine]\nRebootAllowed=0\n", false,
         "Rebooting system to complete uninstall.\nUninstall failed to reboot system.\nUninstall Successful\n"},
    };
    InstallOk();
    for (const RebootRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a restarted machine with the product installed.
        Reboot();
        if (!zqtest::HostExists(Target("setup.exe"))) InstallOk();
        if (row.machineIni != nullptr) WriteHostFile("machine.ini", row.machineIni);
        Uninstall({"-s", "-reboot"});
        EXPECT_NE(Read(LogHost()).find(row.logLine), std::string::npos) << Read(LogHost());
        EXPECT_EQ(zqtest::HostExists(zqplat::RebootRequestPath()), row.requested);
    }
}

TEST_F(WholeUninstallTest, RemovalThePackageManagerFailsEndsTheRunAsAFailure) {
    InstallOk();
    // A pipe in place of an installed file: the package manager can neither
    // keep it aside nor copy it, so the removal fails and is rolled back.
    const std::string file = Target("doc\\readme_en.txt");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    Uninstall({"-s"}, UNINSTALL_FAILURE);
    const std::string log = Read(LogHost());
    EXPECT_NE(log.find("Removing package odxplugin;Failure\n"), std::string::npos) << log;
    EXPECT_NE(log.find(ResultText(UNINSTALL_FAILURE)), std::string::npos) << log;
    EXPECT_EQ(log.find("Uninstall Successful"), std::string::npos) << log;
    const std::vector<std::string> installed = uninstalltest::InstalledPackages();
    EXPECT_NE(std::find(installed.begin(), installed.end(), "odxplugin"), installed.end());
    EXPECT_TRUE(PendingOperations().empty());
    EXPECT_TRUE(KeyExists(kUninstallKey));
    // The product stays, and so its service runs again.
    const std::string service = Read(ServiceLog());
    EXPECT_LT(service.find("|-k|uninstall\n"), service.rfind("|-k|install\n")) << service;
    EXPECT_EQ(service.size() - service.rfind("|-k|start\n"), std::string("|-k|start\n").size()) << service;
}

TEST_F(WholeUninstallTest, CompleteUninstallAfterAnUpgradeWithBackupLeavesNothing) {
    InstallOk();
    ASSERT_EQ(RunSetup({"-s", "-new", "-admin", "other", "-backup"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}}).exitCode,
              0);
    ASSERT_TRUE(zqtest::HostExists(Target("safety"))) << Read(Target("odxinstall.log"));
    ASSERT_TRUE(zqtest::HostExists(HostPath("drive_c/Windows/system32/ZQ Ondara.url")));
    // A query of a database left alone for a while leaves its index.
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, HostPath("drive_c/Windows/zqokiv.db").c_str(), times, 0), 0);
    KIVResultList found;
    ASSERT_EQ(KIV::Query("odxplugin", found, nullptr), 0);
    ASSERT_TRUE(zqtest::HostExists(HostPath("drive_c/Windows/zqokiv.idx")));
    Uninstall({"all", "-s", "-f"});
    EXPECT_NE(Read(LogHost()).find("Uninstall Successful\n"), std::string::npos) << Read(LogHost());
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/system32/ZQ Ondara.url")));
    Reboot();
    std::string listing;
    zqtest::RunHostTool({"find", Target()}, &listing);
    EXPECT_FALSE(zqtest::HostExists(Target())) << listing;
    // Nothing of the package manager's and no key of the maker's.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(HostPath("drive_c/Windows"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zqokiv", 0) == 0) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(KeyExists("SOFTWARE\\Zaquent"));
}

// A new installation over the previous version removes it with every
// package that depends on it: another application standing on it goes only
// with -f, and is named on stderr otherwise; one that does not stays.
TEST_F(WholeUninstallTest, ReplacementTakesAnotherApplicationOnlyWithForce) {
    InstallOk();
    InstallOther(PackageSpec{"other-app", true, {"odxplugin"}, {{"other/o.txt", "o"}}});
    InstallOther(PackageSpec{"free-app", true, {}, {{"free/f.txt", "f"}}});
    const std::vector<std::string> before = uninstalltest::InstalledPackages();
    const std::string version = Read(Target("VERSION"));

    setuptest::ChildResult run =
        RunSetup({"-s", "-new", "-admin", "other"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    EXPECT_EQ(run.exitCode, INSTALL_USER_CANCEL);
    EXPECT_NE(run.err.find("other-app description"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("free-app"), std::string::npos) << run.err;
    EXPECT_EQ(uninstalltest::InstalledPackages(), before);
    EXPECT_EQ("o", Read(Target("other\\o.txt")));
    EXPECT_EQ(version, Read(Target("VERSION")));

    run = RunSetup({"-s", "-new", "-admin", "other", "-f"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> after = uninstalltest::InstalledPackages();
    EXPECT_EQ(std::find(after.begin(), after.end(), "other-app"), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "free-app"), after.end());
    const std::string log = Read(Target("odxinstall.log"));
    EXPECT_NE(log.find("The replacement removed the package other-app.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("The replacement removed the package odxplugin.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("The replacement removed the package free-app."), std::string::npos) << log;
}

TEST_F(WholeUninstallTest, UnreadablePackageDatabaseFailsAndRemovesNothing) {
    InstallOk();
    WriteHostFile("drive_c/Windows/zqokiv.db", "not a database\n");
    ::unlink(ServiceLog().c_str());
    Uninstall({"-s"}, UNINSTALL_FAILURE);
    const std::string log = Read(LogHost());
    EXPECT_NE(log.find("The package database cannot be read;Uninstall stopped\n"), std::string::npos) << log;
    EXPECT_NE(log.find(ResultText(UNINSTALL_FAILURE)), std::string::npos) << log;
    EXPECT_EQ(log.find("Uninstall Successful"), std::string::npos) << log;
    EXPECT_TRUE(zqtest::HostExists(Target("VERSION")));
    EXPECT_TRUE(zqtest::HostExists(Target("zqondarad.exe")));
    EXPECT_TRUE(KeyExists(kUninstallKey));
    EXPECT_TRUE(KeyExists(kProductKey));
    EXPECT_TRUE(PendingOperations().empty());
    EXPECT_FALSE(zqtest::HostExists(ServiceLog())) << "the service is left running";
}

TEST_F(WholeUninstallTest, UninstallWithoutTheProductStopsNothing) {
    ASSERT_EQ(RunSetup({"-uninstall", "-s"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}}).exitCode, UNINSTALL_FAILURE);
    const std::string log = Read(LogHost());
    EXPECT_NE(log.find("Acquiring target directory from kiv registry;ZQ Ondara not detected;Uninstall stopped\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(ResultTextOfKiv("SID_NOTHING_LEFT_TO_UNINSTALL")), std::string::npos) << log;
    EXPECT_FALSE(zqtest::HostExists(ServiceLog()));
    EXPECT_TRUE(PendingOperations().empty());
}


// Another application beside the product, installed at C:\Other: one that
// depends on the product's base package, or one that does not. Before a
// removal takes it along, every front-end says so and names it: the text
// front-end asks, a silent run refuses without -f. Turned down, the
// database and the disk are as they were; taken, the log names it.
struct TakenRow {
    const char* name;
    std::vector<std::string> arguments;
    const char* answers;  // the text front-end's input; null: a silent run
    bool depends;
    int exitCode;
    bool otherGoes;
    bool productGoes;
    const char* named;  // where the run names the other application: "err", "out" or null
    const char* refusal = "-f removes them";  // how a silent refusal names the way out
};

const TakenRow kTakenRows[] = {
    {"SilentStandardDependent", {"-uninstall", "-s"}, nullptr, true, UNINSTALL_USER_CANCEL, false, false, "err"},
    {"SilentForcedStandardDependent", {"-uninstall", "-s", "-f"}, nullptr, true, 0, true, true, nullptr},
    {"TextNoStandardDependent", {"-t", "-uninstall"}, "yes\nstandard\nno\n", true, UNINSTALL_USER_CANCEL, false,
     false, "out"},
    {"TextYesStandardDependent", {"-t", "-uninstall"}, "yes\nstandard\nyes\nno\n", true, 0, true, true, "out"},
    {"SilentStandardIndependent", {"-uninstall", "-s"}, nullptr, false, 0, false, true, nullptr},
    {"TextStandardIndependent", {"-t", "-uninstall"}, "yes\nstandard\nno\n", false, 0, false, true, nullptr},
    {"SilentCompleteDependent", {"-uninstall", "all", "-s"}, nullptr, true, UNINSTALL_USER_CANCEL, false, false,
     "err"},
    {"SilentForcedCompleteDependent", {"-uninstall", "all", "-s", "-f"}, nullptr, true, 0, true, true, nullptr},
    {"TextNoCompleteDependent", {"-t", "-uninstall"}, "yes\ncomplete\nno\n", true, UNINSTALL_USER_CANCEL, false,
     false, "out"},
    {"TextYesCompleteDependent", {"-t", "-uninstall"}, "yes\ncomplete\nyes\nno\n", true, 0, true, true, "out"},
    {"SilentCompleteIndependent", {"-uninstall", "all", "-s"}, nullptr, false, UNINSTALL_USER_CANCEL, false, false,
     "err"},
    // The refusal is a text of the run's language, as the result line is.
    {"SilentFrenchStandardDependent", {"-uninstall", "-s", "-l", "fr"}, nullptr, true, UNINSTALL_USER_CANCEL, false,
     false, "err", "La désinstallation supprimerait aussi other-app description ; -f les supprime"},
    {"SilentFrenchCompleteDependent", {"-uninstall", "all", "-s", "-l", "fr"}, nullptr, true, UNINSTALL_USER_CANCEL,
     false, false, "err", "La désinstallation complète supprimerait aussi other-app description ; -f les supprime"},
};

class TakenApplicationTest : public WholeUninstallTest, public ::testing::WithParamInterface<TakenRow> {};

TEST_P(TakenApplicationTest, IsNamedAndTakenOnlyWhenAllowed) {
    const TakenRow& row = GetParam();
    InstallOk();
    PackageSpec other{"other-app", true, {}, {{"otherapp/app.txt", "app"}}, "C:\\Other"};
    if (row.depends) other.dependencies = {"ondara-base"};
    InstallOther(other);
    const std::vector<std::string> before = uninstalltest::InstalledPackages();
    const std::string appFile = HostPath("drive_c/Other/otherapp/app.txt");

    std::string input;
    if (row.answers != nullptr) {
        input = RootPath() + "/answers.txt";
        setuptest::WriteFile(input, row.answers);
    }
    const setuptest::ChildResult run = setuptest::RunChild(
        Target("setup.exe"), row.arguments, {{"ZQ_SYSTEM_ROOT", RootPath()}, {"ZQ_TEST_SERVICE_LOG", ServiceLog()}},
        "", input);
    ASSERT_EQ(row.exitCode, run.exitCode) << run.err << run.out;
    if (row.named != nullptr) {
        const std::string& said = std::string(row.named) == "err" ? run.err : run.out;
        // By its description, in a standard uninstall as in a complete one.
        EXPECT_NE(std::string::npos, said.find(row.answers == nullptr ? "other-app description" : "other-app")) << said;
    }
    if (row.answers == nullptr && row.exitCode != 0) {
        // The result line itself says why: a script reads no other.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(row.refusal)) << run.err;
    }

    const std::vector<std::string> after = uninstalltest::InstalledPackages();
    const bool otherThere = std::find(after.begin(), after.end(), "other-app") != after.end();
    const bool productThere = std::find(after.begin(), after.end(), "ondara-base") != after.end();
    EXPECT_EQ(!row.otherGoes, otherThere);
    EXPECT_EQ(!row.otherGoes, zqtest::HostExists(appFile));
    EXPECT_EQ(!row.productGoes, productThere);
    EXPECT_EQ(!row.productGoes, KeyExists(kUninstallKey));
    if (!row.otherGoes && !row.productGoes) {
        EXPECT_EQ(before, after) << "turned down, nothing changes";
        EXPECT_TRUE(PendingOperations().empty());
    }
    const std::string log = Read(LogHost());
    EXPECT_EQ(row.otherGoes, log.find("The uninstall removed the application other-app.\n") != std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(FrontEndsAndModes, TakenApplicationTest, ::testing::ValuesIn(kTakenRows),
                         [](const ::testing::TestParamInfo<TakenRow>& row) { return std::string(row.param.name); });

// Nothing left to uninstall, whichever way: never installed, uninstalled
// before (standard, the settings kept, with or without the restart since,
// or complete). A further uninstall says so in one wording and writes
// nothing.
TEST_F(WholeUninstallTest, AnUninstallThatFindsNothingSaysSoAndWritesNothing) {
    struct Row {
        const char* name;
        std::vector<std::string> before;  // the uninstall's options; empty: never installed
        bool restarted;
    };
    const std::vector<Row> rows = {
        {"never installed", {}, false},
        {"after a standard uninstall", {"-s"}, false},
        {"after a standard uninstall and the restart", {"-s"}, true},
        {"after a complete uninstall", {"all", "-s", "-f"}, true},
    };
    const std::string said = "setup.exe: " + ResultTextOfKiv("SID_NOTHING_LEFT_TO_UNINSTALL") + " (result " +
                             std::to_string(UNINSTALL_FAILURE) + "); log: " + LogHost() + "\n";
    // A target that is not there stays so.
    const auto targetTree = [] {
        return zqtest::HostExists(Target()) ? zqtest::TreeOf(Target()) : std::map<std::string, std::string>{};
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reboot();
        if (!row.before.empty()) {
            if (!zqtest::HostExists(Target("VERSION"))) InstallOk();
            Uninstall(row.before);
            if (row.restarted) Reboot();
        }
        const std::map<std::string, std::string> tree = targetTree();
        const bool targetThere = zqtest::HostExists(Target());
        const std::vector<std::string> pending = PendingOperations();
        const bool reboot = zqtest::HostExists(zqplat::RebootRequestPath());
        // The product's own copy is gone after the restart: the medium's runs.
        const std::string program = row.restarted || row.before.empty() ? MediumHost() + "/setup.exe"
                                                                         : Target("setup.exe");
        const setuptest::ChildResult again =
            setuptest::RunChild(program, {"-uninstall", "-s", "-reboot"},
                                {{"ZQ_SYSTEM_ROOT", RootPath()}, {"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
        EXPECT_EQ(UNINSTALL_FAILURE, again.exitCode) << again.err;
        EXPECT_EQ(said, again.err);
        EXPECT_NE(std::string::npos, Read(LogHost()).find("Nothing of ZQ Ondara is left to uninstall"))
            << Read(LogHost());
        EXPECT_TRUE(tree == targetTree());
        EXPECT_EQ(targetThere, zqtest::HostExists(Target()));
        EXPECT_EQ(pending, PendingOperations());
        EXPECT_EQ(reboot, zqtest::HostExists(zqplat::RebootRequestPath()));
    }
}

// A standard uninstall killed while it removed the packages: the next
// uninstall finishes it and reports it done, as the complete one's below.
TEST_F(WholeUninstallTest, TheRunThatFinishesAKilledStandardUninstallReportsItDone) {
    InstallOk();
    const setuptest::ChildResult killed =
        setuptest::RunChild(Target("setup.exe"), {"-uninstall", "-s"},
                            {{"ZQ_SYSTEM_ROOT", RootPath()},
                             {"ZQ_TEST_SERVICE_LOG", ServiceLog()},
                             {"ZQ_SETUP_CRASH_AT", "uninstall.removing"}});
    ASSERT_EQ(-1, killed.exitCode) << killed.err;
    const setuptest::ChildResult next = RunSetup({"-s", "-r"}, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    EXPECT_EQ(0, next.exitCode) << next.err;
    EXPECT_NE(std::string::npos, Read(LogHost()).find("The interrupted uninstall was finished by this run"))
        << Read(LogHost());
    EXPECT_TRUE(uninstalltest::InstalledPackages().empty());
    EXPECT_FALSE(KeyExists(kUninstallKey));
}

// A complete uninstall that meets a directory it cannot change (immutable)
// fails and leaves the database and the disk as they were; the mode change
// that failed there is no failure of the roll-back.
TEST_F(WholeUninstallTest, AFailedModeChangeIsNoFailedUndo) {
    InstallOk();
    const std::string help = Target("help");
    ASSERT_TRUE(zqtest::HostExists(help));
    if (zqtest::RunHostTool({"chattr", "+i", help}, nullptr) != 0) GTEST_SKIP() << "no immutable attribute here";
    const setuptest::ChildResult run =
        setuptest::RunChild(Target("setup.exe"), {"-uninstall", "all", "-s", "-f"},
                            {{"ZQ_SYSTEM_ROOT", RootPath()}, {"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    zqtest::RunHostTool({"chattr", "-i", help}, nullptr);
    EXPECT_EQ(UNINSTALL_FAILURE, run.exitCode) << run.err;
    const std::string log = Read(LogHost());
    EXPECT_EQ(std::string::npos, log.find(ResultTextOfKiv("SID_KIV_ERR_ROLLBACKFAIL"))) << log;
    EXPECT_EQ(std::string::npos, Read(HostPath("drive_c/Windows/zqokiv.log")).find("ROLLBACKFAIL"));
    // The database and the disk agree.
    std::string verify;
    EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "verify"}, &verify)) << verify;
}

}  // namespace
