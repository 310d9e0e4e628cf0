// Whole runs of setup.exe -b from the sample medium: the package files of
// install.ini straight through the package manager, the analysis of a
// blocking package (update from the loopback server, also through
// tinyproxy), the bound on attempts, and what the log says; and the silent
// run (-s) with the same blocking package and -update.
#include "frontends/bundleinstallation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/kivapi.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/updatefixture.h"

namespace bundletest {

namespace fs = std::filesystem;

class BundleRunTest : public setuptest::UpdateServerFixture<setuptest::MediumTest> {
protected:
    void SetUp() override {
        UpdateServerFixture::SetUp();
        // The bundle run sets no target: the packages' %ODXROOT% is the one
        // the package manager already knows.
        ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", CCString("C:\\ZQ")), 0);
        // A setup.exe that trusts the test keys, so that signed updates pass.
        fs::copy_file(ZQ_SETUP_EXE_TESTKEYS, MediumHost() + "/setup.exe", fs::copy_options::overwrite_existing);
    }

    setuptest::ChildResult Bundle(std::vector<std::string> options = {}) const {
        options.insert(options.begin(), "-b");
        return RunSetup(options);
    }
    std::string Log() const { return zqtest::ReadHostFile(LogHost()); }
    // The exit status of a run whose result has this key (one of the two
    // the bundle rows end with).
    static int StatusOf(const std::string& resultKey) {
        return resultKey == "SID_INSTALL_SUCCESS" ? 0 : INSTALL_ERR_KIV_CONFLICT_USER_CANCEL;
    }
    int Count(const std::string& text) const {
        const std::string log = Log();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // The log's last two lines: the package manager's text, the result's.
    std::vector<std::string> Ending() const {
        std::vector<std::string> lines;
        std::istringstream in(Log());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        if (lines.size() < 2) return lines;
        return {lines[lines.size() - 2], lines.back()};
    }
    std::string Version(const char* name) const {
        KIVResultList results;
        if (KIV::Query(name, results, nullptr) != 0) return "none";
        return results.GetAt(0)->version.GetString();
    }

    // Every installed package goes: the next row starts from no package.
    void RemoveEverything() {
        KIVResultList installed;
        ASSERT_EQ(KIV::Query(nullptr, installed, nullptr), 0);
        CCStringList names;
        for (int i = 0; i < installed.Length(); ++i) names.Add(installed.GetAt(i)->name.GetString());
        KIVResultList removal;
        ASSERT_EQ(KIV::Remove(names, removal, nullptr, 0), 0);
    }
    // ondara-base 1.1.0 and legacy-addon 1.0, which needs it: the medium's
    // ondara-base 1.2.0 would break legacy-addon.
    void InstallBlocker() {
        KIVResultList results;
        ASSERT_EQ(KIV::Install(MakePackage("ondara-base", "1.1.0").c_str(), nullptr, results), 0);
        ASSERT_EQ(KIV::Install(MakePackage("legacy-addon", "1.0", Needs("1.1")).c_str(), nullptr, results), 0);
    }
    static std::string Needs(const char* version) {
        return std::string("<Dependencies><Dependency><Name>ondara-base</Name><Version>") + version +
               "</Version></Dependency></Dependencies>";
    }
    // The server offers legacy-addon 2.0 needing the given base version,
    // in the file as made (signed or not); the bundle run reads httpd.ini
    // from the program's directory, its working directory.
    void OfferAddon(const std::string& file) {
        Serve(file, "pkgs/legacy-addon-2.0.kiv");
        ServeIndex(IndexRecord("legacy-addon", "2.0", "legacy-addon-2.0.kiv"));
        fs::copy_file(C("Prod/httpd.ini"), MediumHost() + "/httpd.ini", fs::copy_options::overwrite_existing);
    }
    std::string SignedAddon(const char* needs) {
        const std::string file = MakePackage("legacy-addon", "2.0", Needs(needs));
        setuptest::SignInPlace(setuptest::TestKey("KIVA"), "KIVA", file);
        return file;
    }
};

TEST_F(BundleRunTest, InstallsAtTheFirstAttempt) {
    const setuptest::ChildResult run = Bundle();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Count("Install Successful\r\n"), 1);
    EXPECT_EQ(Ending(), (std::vector<std::string>{setuptest::MessageText("SID_KIV_ERR_OK"),
                                                  setuptest::MessageText("SID_INSTALL_SUCCESS")}));
    EXPECT_EQ(Version("ondara-base"), "1.2.0");
    EXPECT_EQ(Version("odxplugin"), "7.6.2778");
    EXPECT_TRUE(fs::exists(C("ZQ/zqondarad.exe")));
    EXPECT_FALSE(fs::exists(C("ZQ/httpd.ini"))) << "the bundle run writes no settings";
}

TEST_F(BundleRunTest, RequirementsNotMet) {
    setuptest::WriteBytes(RootPath() + "/machine.ini", "[Version]\r\nMajor=3\r\n");
    EXPECT_EQ(Bundle().exitCode, INSTALL_FAIL_SYSREQS);
    EXPECT_EQ(Ending(), (std::vector<std::string>{setuptest::MessageText("SID_KIV_ERR_INTERNAL"),
                                                  setuptest::MessageText("SID_INSTALL_FAIL_SYSREQS")}));
    EXPECT_EQ(Version("ondara-base"), "none");
}

// One attempt, and the result line says what failed where the run can tell:
// packages for an installed product on a machine without one (no ODXROOT
// in the package manager's registry) name what was not found.
TEST_F(BundleRunTest, AFailureOtherThanAConflictEndsAfterOneAttempt) {
    struct Row {
        const char* name;
        std::function<void()> plant;
        const char* resultKey;
        const char* logged;  // null: no line of its own
    };
    const std::vector<Row> rows = {
        {"a damaged package",
         [&] { setuptest::WriteBytes(MediumHost() + "/ondara-base.kvp", "not a package\n"); }, "SID_INSTALL_ERR_KIV",
         nullptr},
        {"no installed product", [] { ASSERT_EQ(KIV::DeleteRegistryValue("ODXROOT"), 0); },
         "SID_INSTALL_ROOT_NOT_FOUND",
         "The package manager's registry holds no ODXROOT: no installation of ZQ Ondara was found to install the "
         "packages into\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setuptest::MakeMedium(MediumHost());
        fs::copy_file(ZQ_SETUP_EXE_TESTKEYS, MediumHost() + "/setup.exe", fs::copy_options::overwrite_existing);
        row.plant();
        const setuptest::ChildResult run = Bundle();
        EXPECT_EQ(run.exitCode, INSTALL_ERR_KIV);
        EXPECT_EQ(run.err, "setup.exe: " + setuptest::MessageText(row.resultKey) + " (result 104); log: " + LogHost() +
                               "\n");
        EXPECT_EQ(Count("Errors encoutered during install;Analyzing...\r\n"), 1);
        EXPECT_EQ(Ending().back(), setuptest::MessageText(row.resultKey));
        if (row.logged != nullptr) {
            EXPECT_EQ(Count(row.logged), 1) << Log();
        }
        EXPECT_EQ(Version("odxplugin"), "none");
    }
}

TEST_F(BundleRunTest, ABlockingPackage) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::function<std::string()> offer;  // file to serve, or "" for none
        const char* result;                                 // key of the result's text
        int attempts;
        const char* addon;                                  // legacy-addon's version afterwards
    };
    const std::vector<Row> rows = {
        {"no option: nothing is done", {}, [] { return std::string(); },
         "SID_INSTALL_ERR_KIV_CONFLICT_USER_CANCEL", 1, "1.0"},
        {"-remove: the blocking package goes", {"-remove"}, [] { return std::string(); },
         "SID_INSTALL_SUCCESS", 2, "none"},
        {"-update: the signed update is installed", {"-update"},
         [this] { return SignedAddon("1.2"); }, "SID_INSTALL_SUCCESS", 2, "2.0"},
        {"-update refuses an unsigned update", {"-update"},
         [this] { return MakePackage("legacy-addon", "2.0", Needs("1.2")); },
         "SID_INSTALL_ERR_KIV_CONFLICT_USER_CANCEL", 1, "1.0"},
        {"-update refuses a tampered update", {"-update"},
         [this] {
             const std::string file = SignedAddon("1.2");
             std::string bytes = zqtest::ReadHostFile(file);
             bytes[bytes.size() / 2] ^= 0x20;
             setuptest::WriteBytes(file, bytes);
             return file;
         },
         "SID_INSTALL_ERR_KIV_CONFLICT_USER_CANCEL", 1, "1.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemoveEverything();
        InstallBlocker();
        ResetServerFiles();
        const std::string offered = row.offer();
        if (!offered.empty()) OfferAddon(offered);
        EXPECT_EQ(Bundle(row.options).exitCode, StatusOf(row.result));
        EXPECT_EQ(Count("Errors encoutered during install;Analyzing...\r\n") + Count("Install Successful\r\n"),
                  row.attempts)
            << Log();
        EXPECT_EQ(Ending().back(), setuptest::MessageText(row.result)) << Log();
        EXPECT_EQ(Version("legacy-addon"), row.addon);
        EXPECT_NE(Log().find("legacy-addon:"), std::string::npos);
        EXPECT_FALSE(fs::exists(MediumHost() + "/components.ini"));
        EXPECT_FALSE(fs::exists(MediumHost() + "/odxupdates.kvi"));
    }
}

TEST_F(BundleRunTest, AnUpdateThroughTheProxy) {
    InstallBlocker();
    const int port = StartTinyproxy();
    ASSERT_NE(port, 0);
    OfferAddon(SignedAddon("1.2"));
    struct Row {
        const char* name;
        const char* password;  // base64 of the proxy password
        const char* result;
    };
    const Row rows[] = {
        {"wrong password", "d3Jvbmc=", "SID_INSTALL_ERR_KIV_CONFLICT_USER_CANCEL"},
        {"right password", "c2VjcmV0", "SID_INSTALL_SUCCESS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ForgetRequests();
        setuptest::WriteBytes(MediumHost() + "/httpd.ini",
                              "[odx update]\r\nembeddedurl=" + Url("/site/components.ini") +
                                  "\r\n[HTTP Proxy Settings]\r\nProxyURL=127.0.0.1\r\nPortNumber=" +
                                  std::to_string(port) + "\r\nProxy User=user\r\nProxy Password=" + row.password +
                                  "\r\nAuthentication=on\r\n");
        EXPECT_EQ(Bundle({"-update"}).exitCode, StatusOf(row.result));
        EXPECT_EQ(Ending().back(), setuptest::MessageText(row.result)) << Log();
        EXPECT_EQ(Requests().empty(), std::string(row.password) == "d3Jvbmc=");
    }
    EXPECT_EQ(Version("legacy-addon"), "2.0");
}

// A conflict that the analysis answers with "try again" every time (here:
// the blocking package comes back with every attempt, and -f removes it
// each time) ends at the bound with 104 instead of repeating without end.
class Recurring : public BundleInstallation {
public:
    using BundleInstallation::BundleInstallation;
    using BundleInstallation::InstallAttempts;
    int InstallPackages(CCDelimitedStringList&, CCDelimitedStringList*, KIVResultList& results, ProgressSink*,
                        const char*) override {
        ++attempts;
        KIVResultList installed;
        EXPECT_EQ(KIV::Install(blocker.c_str(), nullptr, installed), 0);
        results.Add(KIVResult(KIV_ERR_DEPENDENCY, "wanted", "", "blocker", "blocker package", 0, "test", 0));
        return KIV_ERR_DEPENDENCY;
    }
    std::string blocker;
    int attempts = 0;
};

TEST_F(BundleRunTest, AConflictThatKeepsComingBackEndsAtTheBound) {
    auto line = setuptest::MakeCommandLine({"-b", "-f"});
    Recurring run(line.get());
    run.blocker = MakePackage("blocker", "1.0");
    run.GetFilesList().Add("medium.kvp");
    EXPECT_EQ(run.InstallAttempts(), INSTALL_ERR_KIV);
    EXPECT_EQ(run.attempts, Installation::kInstallPassLimit);
    EXPECT_EQ(run.GetLastKivCode(), KIV_ERR_DEPENDENCY);
    // The records of every attempt stay.
    EXPECT_EQ(run.GetBundleResults().Length(), Installation::kInstallPassLimit);
}

// The silent run analyses the same conflict: its update check reads the
// target's httpd.ini and installs the trusted update with the medium.
TEST_F(BundleRunTest, SilentRunWithUpdate) {
    struct Row {
        const char* name;
        bool sign;
        int exitCode;
        const char* addon;
        const char* lastLine;
    };
    const Row rows[] = {
        {"signed update", true, 0, "2.0", "SID_INSTALL_SUCCESS"},
        // (The cancelled new install rolls back: what it leaves of the
        // earlier packages is the roll-back's business; the update is never installed.)
        {"unsigned update", false, INSTALL_ERR_KIV_CONFLICT_USER_CANCEL, nullptr,
         "SID_INSTALL_ERR_KIV_CONFLICT_USER_CANCEL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemoveEverything();
        ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", CCString("C:\\ZQ")), 0);
        fs::remove_all(C("ZQ"));
        InstallBlocker();
        ResetServerFiles();
        OfferAddon(row.sign ? SignedAddon("1.2") : MakePackage("legacy-addon", "2.0", Needs("1.2")));
        fs::create_directories(C("ZQ"));
        fs::copy_file(C("Prod/httpd.ini"), C("ZQ/httpd.ini"), fs::copy_options::overwrite_existing);
        const setuptest::ChildResult run = RunSetup({"-s", "-update", "-d", "C:\\ZQ", "-admin", "secret"});
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        if (row.addon != nullptr) {
            EXPECT_EQ(Version("legacy-addon"), row.addon);
        } else {
            EXPECT_NE(Version("legacy-addon"), "2.0");
        }
        // A finished install moves its log into the target.
        const std::string log = row.sign ? zqtest::ReadHostFile(C("ZQ/odxinstall.log")) : Log();
        EXPECT_NE(log.find("legacy-addon:legacy-addon package must be removed or updated"), std::string::npos) << log;
        EXPECT_NE(log.find(setuptest::MessageText(row.lastLine)), std::string::npos) << log;
        EXPECT_EQ(Requests().size(), 3u) << "site file, index, package";
    }
}

TEST(BundleAnswers, FromTheTable) {
    zqtest::TempSystemRoot root;
    auto line = setuptest::MakeCommandLine({"-b", "-remove"});
    BundleInstallation run(line.get());
    KIVResultList results;
    CCDelimitedStringList list;
    EXPECT_EQ(run.KeepSettings(), 1);
    EXPECT_EQ(run.WantBackup(), 1);
    EXPECT_EQ(run.GetSettings(), INSTALL_SUCCESS);
    EXPECT_EQ(run.Summary(), INSTALL_SUCCESS);
    EXPECT_EQ(run.OnDirectoryNotEmpty(), UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR);
    EXPECT_EQ(run.RemovePackages("a;b", results, nullptr, nullptr), 0);
    EXPECT_EQ(run.ForcedSmartRemove("a", results, nullptr, nullptr), 0);
    EXPECT_EQ(results.Length(), 0);
    EXPECT_EQ(run.GetLastKivCode(), KIV_ERR_INTERNAL);
    EXPECT_EQ(run.Uninstall(), UNINSTALL_FAILURE);
    EXPECT_EQ(run.GetRunResult(), UNINSTALL_FAILURE);
    EXPECT_EQ(run.AcceptList(list), 1);
    EXPECT_EQ(run.Confirm(5), INSTALL_SUCCESS);
    EXPECT_EQ(run.UninstallResult(), UNINSTALL_FAILURE);
    // The questions of the analysis keep the plain answers.
    EXPECT_EQ(run.ConfirmRemoveConflicts(list, list), 1);
    EXPECT_EQ(run.AskUpdateOrRemove(list), 0);
}

}  // namespace bundletest
