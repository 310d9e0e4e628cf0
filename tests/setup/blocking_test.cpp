// Blocking packages: the analysis of a failed install's code-12 records, the
// removal and update it offers from the command line, and the proxy options.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <type_traits>
#include <string>
#include <vector>

#include "foundation/ccprofile.h"
#include "frontends/bundleinstallation.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "setup/installation.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/updatefixture.h"
#include "tests/testsupport/scriptserver.h"
#include "tests/testsupport/tinyproxy.h"

namespace blockingtest {

namespace fs = std::filesystem;
using SilentRun = setuptest::Probe<Installation>;

// Every test starts with one real installed package, "blocker". Most tests hand a run's
// AnalyzeInstallErrors a list of conflict records and then compare four things: the returned
// result, the messages shown, the log, and what the package manager says is installed. The records
// may be made up, but removals and updates act on real packages, so a test that loops over rows
// must restore whatever an earlier row took away.
class BlockingTest : public setuptest::UpdateServerTest {
protected:
    void SetUp() override {
        setuptest::UpdateServerTest::SetUp();
        Install("blocker");
    }
    std::unique_ptr<SilentRun> MakeRun(const std::vector<std::string>& options) {
        // The run gets a bare pointer and the fixture keeps the command line. Each call replaces
        // the previous line, so a run from an earlier call must be finished by then; the row loops
        // ensure this by ending each run with its iteration.
        line_ = setuptest::MakeCommandLine(options);
        auto run = std::make_unique<SilentRun>(line_.get());
        run->SetTarget("C:\\Prod");
        return run;
    }
    // The records of an install that the named installed packages block.
    static void Blocked(KIVResultList& results, const std::vector<const char*>& blockers) {
        // One record per entry, duplicates included, and the name need not be installed:
        // {"blocker", "blocker"} gives two records for one package, and "nosuch" gives one for a
        // package that does not exist.
        for (const char* name : blockers) {
            results.Add(KIVResult(KIV_ERR_DEPENDENCY, "wanted", "", name, (std::string(name) + " package").c_str(), 0,
                                  "test", 0));
        }
    }
    bool IsInstalled(const char* name) {
        KIVResultList results;
        // Zero means the query found the package; any other code counts as not installed.
        return KIV::Query(name, results, nullptr) == 0;
    }
    std::string InstalledVersion(const char* name) {
        KIVResultList results;
        // The first record is read only after a successful query; "none" stands for a package that
        // is not there.
        if (KIV::Query(name, results, nullptr) != 0) return "none";
        return results.GetAt(0)->version.GetString();
    }

    // Must outlive the run that was built on it.
    std::unique_ptr<CommandLine> line_;
};

// Without an option the analysis ends in a cancel; -remove and -f both let it remove the blocking
// packages.
TEST_F(BlockingTest, RemovalFromTheCommandLine) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::vector<const char*> blockers;
        InstallResult result;
        // Concerns "blocker" alone, whatever else the row lists as blocking.
        bool removed;
        std::vector<std::string> shown;
        // A fragment to be found somewhere in the log, not the whole log.
        const char* logged;
    };
    const std::vector<Row> rows = {
        {"no option: nothing is done", {"-s"}, {"blocker"}, INSTALL_ERR_KIV_CONFLICT_USER_CANCEL, false,
         {"SID_NOT_CONTINUE/3"}, "blocker:blocker package must be removed or updated before the install can continue.\r\n"},
        {"-remove", {"-s", "-remove"}, {"blocker"}, INSTALL_SUCCESS, true, {}, "Files successfully removed.\r\n"},
        {"-f", {"-s", "-f"}, {"blocker"}, INSTALL_SUCCESS, true, {}, "Removing necessary files.\r\n"},
        {"one package named twice is removed once", {"-s", "-f"}, {"blocker", "blocker"}, INSTALL_SUCCESS, true, {},
         "Files successfully removed.\r\n"},
        {"a removal the package manager refuses", {"-s", "-remove"}, {"blocker", "nosuch"}, INSTALL_ERR_KIV_CONFLICT,
         false, {}, "Encountered more dependency conflicts.\r\nUnable to remove files.\r\n"},
        {"uninstall mode without -remove or -f", {"-r"}, {"blocker"}, INSTALL_ERR_KIV_CONFLICT_USER_CANCEL, false,
         {"SID_NOT_CONTINUE/3"}, "must be removed or updated"},
        {"uninstall mode with -f", {"-r", "-f"}, {"blocker"}, INSTALL_SUCCESS, true, {}, "Files successfully removed."},
        {"uninstall mode: a failed removal stands", {"-r", "-remove"}, {"nosuch"}, INSTALL_ERR_KIV_CONFLICT, false, {},
         "Unable to remove files."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows that succeed have removed the package, while the others leave it, so it is
        // installed again only where it is missing.
        if (!IsInstalled("blocker")) Install("blocker");
        auto run = MakeRun(row.options);
        KIVResultList results;
        // A record that is not a conflict precedes the real ones. No package "ignored" is
        // installed, so taking it for a blocker would put an unknown name into the removal, which
        // the "nosuch" rows show being refused.
        results.Add(KIVResult(KIV_ERR_OK, "other", "1", "ignored", "not a conflict", 0, "test", 0));
        Blocked(results, row.blockers);
        EXPECT_EQ(run->AnalyzeInstallErrors(results), row.result);
        // In the row with "blocker" and "nosuch" this shows that a refused removal takes nothing:
        // the installed package stays although it could have gone by itself.
        EXPECT_EQ(IsInstalled("blocker"), !row.removed);
        EXPECT_EQ(run->shown, row.shown);
        EXPECT_NE(run->LogText().find(row.logged), std::string::npos) << run->LogText();
        // Only a conflict that could not be resolved has to leave a package manager message; the
        // other results are not checked for one.
        if (row.result == INSTALL_ERR_KIV_CONFLICT) {
            EXPECT_NE(run->GetKivErrorMessage(), nullptr);
        }
    }
}

// A run whose package manager reports, call by call, the blocking packages
// of a script; the packages themselves are real and really removed.
template <class Base>
class ConflictScript : public setuptest::Probe<Base> {
public:
    using setuptest::Probe<Base>::Probe;
    // Replays the script one entry per call. With {"blocker", "second"}, calls one and two each
    // report one conflict, and call three returns KIV_ERR_OK with no record, which lets the run
    // finish.
    int InstallPackages(CCDelimitedStringList& /*files*/, CCDelimitedStringList* /*second*/, KIVResultList& results,
                        ProgressSink* /*progress*/, const char* /*displayName*/) override {
        if (next >= blockers.size()) return KIV_ERR_OK;
        // The index moves on before the conflict is returned, so the next attempt meets the
        // following blocker.
        const char* name = blockers[next++];
        results.Add(KIVResult(KIV_ERR_DEPENDENCY, "wanted", "", name, (std::string(name) + " package").c_str(), 0,
                              "test", 0));
        return KIV_ERR_DEPENDENCY;
    }
    // The passes of the install run, or the bundle run's attempts.
    InstallResult Attempts() {
        CCDelimitedStringList& files = this->GetFilesList();
        files.Split("Z:\\m\\odxplugin.kvp", ";");
        // The choice is made at compile time because the two bases are driven through different
        // methods; the branch not taken is not instantiated, so it may call what the other base
        // lacks.
        if constexpr (std::is_same_v<Base, BundleInstallation>) {
            return this->InstallAttempts();
        } else {
            this->GetPackages().Split("odx", ";");
            return this->InstallAll(files);
        }
    }
    std::vector<const char*> blockers;
    // Counts the conflicts reported, not the calls: the final successful call leaves it unchanged.
    size_t next = 0;
};

TEST_F(BlockingTest, TwoSuccessiveConflictsAreEachResolved) {
    // The second conflict comes after the first blocker was removed: its
    // analysis must not name the first one again, which is gone.
    auto check = [this](auto& run) {
        // The first check removes both packages, so the second one has to put them back.
        if (!IsInstalled("blocker")) Install("blocker");
        Install("second");
        run.SetTarget("C:\\Prod");
        run.blockers = {"blocker", "second"};
        EXPECT_EQ(run.Attempts(), INSTALL_SUCCESS) << run.LogText();
        // Both conflicts were reported, so the success did not come from stopping after the first.
        EXPECT_EQ(run.next, 2u);
        EXPECT_FALSE(IsInstalled("blocker"));
        EXPECT_FALSE(IsInstalled("second"));
    };
    {
        SCOPED_TRACE("the install run's passes");
        line_ = setuptest::MakeCommandLine({"-s", "-remove"});
        ConflictScript<Installation> run(line_.get());
        check(run);
    }
    {
        SCOPED_TRACE("the bundle run's attempts");
        // The first run ended with its block, so replacing the command line leaves no run pointing
        // at the old one. This run uses -f where the other used -remove.
        line_ = setuptest::MakeCommandLine({"-b", "-f"});
        ConflictScript<BundleInstallation> run(line_.get());
        check(run);
    }
}

// The analysis does not install the update itself: it downloads the package and appends it to the
// run's file list for the next attempt.
TEST_F(BlockingTest, UpdateAddsTheDownloadedPackages) {
    const std::string package = SignedPackage("blocker", "2.0");
    Serve(package, "pkgs/blocker-2.0.kiv");
    ServeIndex(IndexRecord("blocker", "2.0", "blocker-2.0.kiv"));
    auto run = MakeRun({"-s", "-update"});
    run->SetFiles({"product.kiv"});
    KIVResultList results;
    Blocked(results, {"blocker"});
    EXPECT_EQ(run->AnalyzeInstallErrors(results), INSTALL_SUCCESS);
    const std::vector<std::string> files = run->Files();
    // Asserted, not just expected, because files[1] is read below.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "product.kiv");
    // The list holds the path as the run sees it; the host path is worked out now because it is
    // still needed after the run is gone.
    const std::string downloaded = zqplat::ToHostPath(files[1]);
    EXPECT_EQ(zqtest::ReadHostFile(downloaded), zqtest::ReadHostFile(package));
    EXPECT_NE(run->LogText().find(files[1] + " can be updated."), std::string::npos) << run->LogText();
    EXPECT_TRUE(run->shown.empty());
    // The downloaded file serves the next install attempt, then goes with the run.
    KIVResultList installed;
    // This has to happen before the reset below, which deletes the downloaded file.
    EXPECT_EQ(KIV::Install(files[1].c_str(), nullptr, installed), 0);
    EXPECT_EQ(InstalledVersion("blocker"), "2.0");
    run.reset();
    EXPECT_FALSE(fs::exists(downloaded));
}

// Nothing is served here, so the download error is shown first and the refusal to continue second,
// and the installed package stays.
TEST_F(BlockingTest, UpdateThatCannotBeHad) {
    auto run = MakeRun({"-s", "-update"});
    KIVResultList results;
    Blocked(results, {"blocker"});
    EXPECT_EQ(run->AnalyzeInstallErrors(results), INSTALL_ERR_KIV_CONFLICT_USER_CANCEL);
    EXPECT_EQ(run->shown, (std::vector<std::string>{"SID_GUI_UPDATE_DOWNLOAD_ERROR/3", "SID_NOT_CONTINUE/3"}));
    EXPECT_TRUE(IsInstalled("blocker"));
}

// An update server that sends the site file one byte a second fails the
// run like one that cannot be reached, and within the site file's deadline
// (2 s here, standing for its 2 minutes), not at the half hour a package
// file may take nor at the low-speed rule's minute. Nothing of the site
// file stays behind.
TEST_F(BlockingTest, TricklingUpdateServerEndsLikeAnUnreachableOne) {
    zqtest::ScriptServer drip;
    ASSERT_TRUE(drip.Start("hostileserver.py", {"drip", "100000", "0"}));
    // Declared outside the loop so that it covers both rows.
    const setuptest::ShortSiteFileDeadline deadline(2000);
    struct Row {
        const char* name;
        int port;
    };
    const Row rows[] = {
        {"nothing listens", zqtest::FreeLoopbackPort()},
        {"one byte a second", drip.Port()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHttpdIni("[odx update]\r\nembeddedurl=http://127.0.0.1:" + std::to_string(row.port) +
                      "/site/components.ini\r\n");
        // The file was just rewritten with this row's port; without clearing the cache the run
        // could still read the previous row's address.
        CCClearProfileCache();
        auto run = MakeRun({"-s", "-update"});
        KIVResultList results;
        Blocked(results, {"blocker"});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run->AnalyzeInstallErrors(results), INSTALL_ERR_KIV_CONFLICT_USER_CANCEL);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Well above the 2 s deadline to allow for a slow machine, yet below the low-speed rule's
        // 60 s, so a run ended by that rule would fail here.
        EXPECT_LT(seconds, 30);
        EXPECT_EQ(run->shown, (std::vector<std::string>{"SID_GUI_UPDATE_DOWNLOAD_ERROR/3", "SID_NOT_CONTINUE/3"}));
        EXPECT_TRUE(IsInstalled("blocker"));
        // Both rows point the run at another port, so the fixture's own server must see no
        // request.
        EXPECT_TRUE(Requests().empty());
        for (const char* file : {"components.ini", "components.ini.dl0"}) {
            EXPECT_FALSE(fs::exists(C("Prod/") + file)) << file;
        }
    }
}

// An update for one blocking package and none for the other: the other must
// go, and only -remove lets it.
TEST_F(BlockingTest, UpdateForSomeAndRemovalOfTheOthers) {
    Install("other");
    Serve(SignedPackage("blocker", "2.0"), "pkgs/blocker-2.0.kiv");
    ServeIndex(IndexRecord("blocker", "2.0", "blocker-2.0.kiv"));
    struct Row {
        const char* name;
        std::vector<std::string> options;
        InstallResult result;
        bool otherRemoved;
        // The list starts empty because no files are set, so 1 means the downloaded update alone.
        size_t files;
    };
    const Row rows[] = {
        {"without -remove nothing is removed", {"-s", "-update"}, INSTALL_ERR_KIV_CONFLICT_USER_CANCEL, false, 0},
        {"with -remove", {"-s", "-update", "-remove"}, INSTALL_SUCCESS, true, 1},
    };
    // The order of the rows matters: nothing is reinstalled between them, and the second row
    // removes "other", which the first expects to find.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = MakeRun(row.options);
        KIVResultList results;
        Blocked(results, {"blocker", "other"});
        EXPECT_EQ(run->AnalyzeInstallErrors(results), row.result);
        EXPECT_EQ(IsInstalled("other"), !row.otherRemoved);
        EXPECT_EQ(run->Files().size(), row.files);
        EXPECT_NE(run->LogText().find("other must be removed."), std::string::npos) << run->LogText();
        // Holds in both rows: even on success the update is only queued, and the installed package
        // is left alone.
        EXPECT_TRUE(IsInstalled("blocker"));
    }
}

// The package manager's own conflict, resolved by an update from the
// server: base 2.0 would break the installed addon 1.0 (which needs base
// 1.0); the server's addon 2.0 needs base 2.0, and both then install.
TEST_F(BlockingTest, AConflictOfThePackageManagerCuredByAnUpdate) {
    auto needs = [](const char* version) {
        return std::string("<Dependencies><Dependency><Name>base</Name><Version>") + version +
               "</Version></Dependency></Dependencies>";
    };
    // Must come first, since addon 1.0 cannot do without its base.
    Install("base");
    KIVResultList installed;
    ASSERT_EQ(KIV::Install(MakePackage("addon", "1.0", needs("1.0")).c_str(), nullptr, installed), 0);
    const std::string addon = MakePackage("addon", "2.0", needs("2.0"));
    // The update is signed before it is served; addon 1.0 above goes straight to the package
    // manager without this step.
    setuptest::SignInPlace(setuptest::TestKey("KIVB"), "KIVB", addon);
    Serve(addon, "pkgs/addon-2.0.kiv");
    ServeIndex(IndexRecord("addon", "2.0", "addon-2.0.kiv"));

    const std::string base = setuptest::DrivePath(MakePackage("base", "2.0"));
    auto run = MakeRun({"-s", "-update"});
    run->SetFiles({base});
    KIVResultList results;
    // These records come from the package manager itself, not from Blocked, and the rest of the
    // test depends on them.
    ASSERT_EQ(run->InstallPackages(run->GetFilesList(), nullptr, results, nullptr, nullptr), KIV_ERR_DEPENDENCY);
    EXPECT_EQ(run->AnalyzeInstallErrors(results), INSTALL_SUCCESS) << run->LogText();
    ASSERT_EQ(run->Files().size(), 2u);
    KIVResultList second;
    // Both files go in one call because neither fits alone: base 2.0 breaks addon 1.0, and addon
    // 2.0 needs base 2.0.
    EXPECT_EQ(run->InstallPackages(run->GetFilesList(), nullptr, second, nullptr, nullptr), 0);
    EXPECT_EQ(InstalledVersion("base"), "2.0");
    EXPECT_EQ(InstalledVersion("addon"), "2.0");
}

// The settings are written only as a pair and only with a port that is all digits and in range:
// 65535 passes, while 0, 70000 and 80x leave both keys unwritten. The port is stored as typed, so
// 08080 keeps its zero.
TEST_F(BlockingTest, ProxyOptions) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* url;   // null: nothing written
        const char* port;
    };
    const std::vector<Row> rows = {
        {"both given", {"-proxyurl", "proxy.example", "-proxyport", "8080"}, "proxy.example", "8080"},
        {"a leading zero is kept", {"-proxyurl", "p", "-proxyport", "08080"}, "p", "08080"},
        {"highest port", {"-proxyurl", "p", "-proxyport", "65535"}, "p", "65535"},
        {"port 0", {"-proxyurl", "p", "-proxyport", "0"}, nullptr, nullptr},
        {"port 70000", {"-proxyurl", "p", "-proxyport", "70000"}, nullptr, nullptr},
        {"a port with more than digits", {"-proxyurl", "p", "-proxyport", "80x"}, nullptr, nullptr},
        {"url alone", {"-proxyurl", "p"}, nullptr, nullptr},
        {"port alone", {"-proxyport", "8080"}, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows that expect nothing written follow rows that write; a leftover file or cached
        // values would show them the earlier proxy.
        fs::remove(C("Prod/httpd.ini"));
        CCClearProfileCache();
        auto run = MakeRun(row.options);
        run->ApplyProxyOptions();
        CCString url, port;
        // The default is a text no row uses, so a missing key cannot be mistaken for a written
        // value.
        CCGetProfileString("http proxy settings", "ProxyURL", "<none>", &url, "C:\\Prod\\httpd.ini");
        CCGetProfileString("http proxy settings", "PortNumber", "<none>", &port, "C:\\Prod\\httpd.ini");
        EXPECT_STREQ(url.GetString(), row.url != nullptr ? row.url : "<none>");
        EXPECT_STREQ(port.GetString(), row.port != nullptr ? row.port : "<none>");
    }
}

TEST_F(BlockingTest, ProxySettingsOfThePreviousInstallation) {
    fs::create_directories(C("Old"));
    struct Row {
        const char* name;
        const char* text;
        // The expected return value: true only when the file gives both the URL and the port.
        bool both;
        const char* url;
        const char* port;
    };
    const Row rows[] = {
        {"both", "[HTTP Proxy Settings]\r\nProxyURL=p.example\r\nPortNumber=3128\r\n", true, "p.example", "3128"},
        {"port only", "[HTTP Proxy Settings]\r\nPortNumber=3128\r\n", false, "", "3128"},
        {"no file", nullptr, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing a file that does not exist is no error, so this also works for the first row.
        fs::remove(C("Old/httpd.ini"));
        if (row.text != nullptr) setuptest::WriteBytes(C("Old/httpd.ini"), row.text);
        CCClearProfileCache();
        auto run = MakeRun({"-s"});
        // The settings come from the earlier installation's directory, not from the target C:\Prod
        // that MakeRun sets.
        run->SetOldTarget("C:\\Old");
        CCString url, port;
        EXPECT_EQ(run->ReadProxySettings(url, port), row.both);
        // Checked even when the call returns false: with only a port in the file, the URL is empty
        // but the port still arrives as 3128.
        EXPECT_STREQ(url.GetString(), row.url);
        EXPECT_STREQ(port.GetString(), row.port);
    }
}

}  // namespace blockingtest
