// Whole runs of setup.exe in a machine that already holds what the run
// must leave alone: another application's packages, the user's own files
// in the target, a target that is a file, relative and drive-root targets,
// a stale account file and an installation recorded without its drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccstring.h"
#include "kiv/kivapi.h"
#include "platform/pathmap.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/uninstallfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"

namespace {

namespace fs = std::filesystem;
using uninstalltest::PackageSpec;

class InstallSafetyTest : public setuptest::MediumTest {
protected:
    void SetUp() override {
        setuptest::MediumTest::SetUp();
        uninstalltest::StartLibrary();
    }
    void TearDown() override { CCLibraryStop(); }

    std::string OnC(const std::string& relative) const { return RootPath() + "/drive_c/" + relative; }
    std::string ServiceLog() const { return RootPath() + "/service.log"; }

    setuptest::ChildResult Setup(std::vector<std::string> arguments, const std::string& workingDirectory = "") {
        arguments.insert(arguments.begin(), "-s");
        return RunSetup(arguments, {{"ZQ_TEST_SERVICE_LOG", ServiceLog()}}, workingDirectory);
    }

    // The last line of a log, CR removed.
    static std::string LastLine(const std::string& hostPath) {
        std::string text = zqtest::ReadHostFile(hostPath);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    }

    // Another application: its package in the package manager's database,
    // its file below its own root.
    void InstallOtherApplication() {
        ASSERT_EQ(KIV::SetRegistryValue("OTHERROOT", "C:\\Other"), 0);
        CCStringList files;
        files.Add(uninstalltest::BuildPackage(
                      RootPath() + "/work", PackageSpec{"other-app", true, {}, {{"bin/other.txt", "other"}}, "C:\\Other"})
                      .c_str());
        KIVResultList results;
        ASSERT_EQ(KIV::Install(files, nullptr, results, nullptr, nullptr), 0);
    }
    static bool OtherApplicationStays() {
        const std::vector<std::string> installed = uninstalltest::InstalledPackages();
        return std::find(installed.begin(), installed.end(), "other-app") != installed.end();
    }

    // The medium's entries, setup's own trace settings aside.
    std::vector<std::string> MediumListing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(MediumHost())) {
            const std::string name = entry.path().lexically_relative(MediumHost());
            if (name != "zqtrace.ini") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void CorruptPackage(const std::string& name) const {
        setuptest::WriteFile(MediumHost() + "/" + name, std::string(512, 'x'));
    }
};

TEST_F(InstallSafetyTest, FailedNewInstallLeavesOtherPackagesAndTheUsersFiles) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        bool corrupt;
        bool targetBefore;
        const char* resultKey;
    };
    const std::vector<Row> rows = {
        {"no password, into the user's directory", {}, false, true, "SID_INSTALL_FAIL_BLANK_PASSWORD"},
        {"a well-known port, into the user's directory", {"-admin", "pw", "-p", "80"}, false, true,
         "SID_PORT_WELL_KNOWN_SILENT"},
        {"damaged package, into the user's directory", {"-admin", "pw"}, true, true, "SID_INSTALL_ERR_KIV"},
        {"damaged package, into a new directory", {"-admin", "pw"}, true, false, "SID_INSTALL_ERR_KIV"},
    };
    InstallOtherApplication();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setuptest::MakeMedium(MediumHost());
        if (row.corrupt) CorruptPackage("ondara-web.kvp");
        fs::remove_all(OnC("ZQ"));
        if (row.targetBefore) {
            fs::create_directories(OnC("ZQ/doc"));
            fs::create_directories(OnC("ZQ/auth"));
            setuptest::WriteFile(OnC("ZQ/doc/mine.txt"), "mine");
            setuptest::WriteFile(OnC("ZQ/auth/team.txt"), "team");
            setuptest::WriteFile(OnC("ZQ/httpd.ini"), "[httpd settings]\r\nPortNumber=9999\r\n");
        }
        std::vector<std::string> options{"-d", "C:\\ZQ"};
        options.insert(options.end(), row.options.begin(), row.options.end());
        Setup(options);
        EXPECT_EQ(setuptest::MessageText(row.resultKey), LastLine(LogHost())) << zqtest::ReadHostFile(LogHost());

        EXPECT_TRUE(OtherApplicationStays());
        EXPECT_EQ("other", zqtest::ReadHostFile(OnC("Other/bin/other.txt")));
        CCString otherRoot;
        EXPECT_EQ(KIV::GetRegistryValue("OTHERROOT", otherRoot), 0);
        EXPECT_STREQ("C:\\Other", otherRoot.GetString());
        EXPECT_EQ(row.targetBefore, fs::exists(OnC("ZQ")));
        if (row.targetBefore) {
            EXPECT_EQ("mine", zqtest::ReadHostFile(OnC("ZQ/doc/mine.txt")));
            EXPECT_EQ("team", zqtest::ReadHostFile(OnC("ZQ/auth/team.txt")));
            EXPECT_TRUE(fs::exists(OnC("ZQ/httpd.ini")));
            EXPECT_FALSE(fs::exists(OnC("ZQ/auth/local.users")));
            EXPECT_FALSE(fs::exists(OnC("ZQ/VERSION")));
        }
    }
}

TEST_F(InstallSafetyTest, ATargetThatIsAFileEndsBeforeAnythingChanges) {
    fs::create_directories(OnC("Data"));
    setuptest::WriteFile(OnC("Data/report.doc"), "the report");
    const std::vector<std::string> medium = MediumListing();
    for (const char* target : {"C:\\Data\\report.doc", "C:\\Data\\report.doc\\ZQ"}) {
        SCOPED_TRACE(target);
        Setup({"-d", target, "-admin", "pw"});
        EXPECT_EQ(setuptest::MessageText("SID_INSTALL_FAIL_TARGETDIR"), LastLine(LogHost()))
            << zqtest::ReadHostFile(LogHost());
        EXPECT_EQ("the report", zqtest::ReadHostFile(OnC("Data/report.doc")));
        EXPECT_TRUE(uninstalltest::InstalledPackages().empty());
        EXPECT_EQ(medium, MediumListing());
    }
}

TEST_F(InstallSafetyTest, TargetsAreFullPathsFromTheStartDirectory) {
    struct Row {
        const char* name;
        const char* given;
        const char* target;   // host path below drive C:, null when refused
        const char* refusal;  // the result text of a refused one
    };
    const std::string driveRoot =
        "C:\\ is a drive root, which cannot be the installation directory. Give a directory on the drive.";
    const std::string noDrive = setuptest::MessageText("SID_INVALID_TARGET_DRIVE");
    const std::vector<Row> rows = {
        {"relative", "reltarget", "work/reltarget", nullptr},
        {"climbing", "..\\inst", "inst", nullptr},
        {"drive root", "C:\\", nullptr, driveRoot.c_str()},
        {"climbing to the root", "..\\..\\..", nullptr, driveRoot.c_str()},
        {"empty", ";x", nullptr, noDrive.c_str()},
    };
    fs::create_directories(OnC("work"));
    const std::vector<std::string> medium = MediumListing();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Setup({"-d", row.given, "-admin", "pw"}, OnC("work"));
        EXPECT_EQ(medium, MediumListing()) << "nothing lands on the medium";
        if (row.target == nullptr) {
            EXPECT_EQ(row.refusal, LastLine(LogHost()));
            EXPECT_TRUE(uninstalltest::InstalledPackages().empty());
            continue;
        }
        const std::string target = OnC(row.target);
        EXPECT_EQ(setuptest::MessageText("SID_INSTALL_SUCCESS"), LastLine(target + "/odxinstall.log"));
        CCString root;
        ASSERT_EQ(KIV::GetRegistryValue("ODXROOT", root), 0);
        EXPECT_EQ(zqplat::FromHostPath(target), root.GetString());

        // The uninstall from elsewhere finds and removes it.
        const setuptest::ChildResult uninstall = setuptest::RunChild(
            target + "/setup.exe", {"-uninstall", "-s"},
            {{"ZQ_SYSTEM_ROOT", RootPath()}, {"ZQ_TEST_SERVICE_LOG", ServiceLog()}}, RootPath());
        EXPECT_TRUE(uninstalltest::InstalledPackages().empty()) << zqtest::ReadHostFile(LogHost());
        EXPECT_FALSE(fs::exists(target + "/zqondarad.exe"));
        zqtest::RunHostTool({ZQ_REBOOT_TOOL}, nullptr);
    }
}

TEST_F(InstallSafetyTest, UpgradeOfAnInstallationRecordedWithoutItsDrive) {
    // The README's form: a host path such as /opt/ondara lies on Z:.
    const std::string target = RootPath() + "/opt/ondara";
    Setup({"-d", "Z:" + target, "-admin", "pw"});
    ASSERT_EQ(setuptest::MessageText("SID_INSTALL_SUCCESS"), LastLine(target + "/odxinstall.log"));
    // The package manager refuses to change a root its packages use: the
    // record is written as an older run left it.
    setuptest::WriteFile(OnC("Windows/zqokivreg.ini"), "[hkey_local_machine]\r\nODXROOT=" + target + "\r\n\r\n");
    const std::string program = zqtest::ReadHostFile(MediumHost() + "/setup.exe");
    const std::string language = zqtest::ReadHostFile(MediumHost() + "/setup_en.loc");
    const std::vector<std::string> medium = MediumListing();

    Setup({}, MediumHost());
    EXPECT_EQ(setuptest::MessageText("SID_INSTALL_SUCCESS"), LastLine(target + "/odxinstall.log"))
        << zqtest::ReadHostFile(target + "/odxinstall.log") << zqtest::ReadHostFile(LogHost());
    EXPECT_EQ(medium, MediumListing());
    EXPECT_TRUE(program == zqtest::ReadHostFile(MediumHost() + "/setup.exe")) << "the medium's setup.exe changed";
    EXPECT_EQ(language, zqtest::ReadHostFile(MediumHost() + "/setup_en.loc"));
    EXPECT_TRUE(program == zqtest::ReadHostFile(target + "/setup.exe"));
}

TEST_F(InstallSafetyTest, AccountFilesNeverTouchTheMedium) {
    // A failed run left its account file on the medium; the medium is then
    // made read-only.
    setuptest::WriteFile(MediumHost() + "/local.users", "Admin:$apr1$staleold$0123456789012345678901\r\n");
    ::chmod(MediumHost().c_str(), 0555);
    const std::vector<std::string> medium = MediumListing();
    Setup({"-d", "C:\\ZQ", "-admin", "secret"});
    ::chmod(MediumHost().c_str(), 0755);
    ASSERT_EQ(setuptest::MessageText("SID_INSTALL_SUCCESS"), LastLine(OnC("ZQ/odxinstall.log")));
    EXPECT_EQ(medium, MediumListing());
    const std::string users = zqtest::ReadHostFile(OnC("ZQ/auth/local.users"));
    EXPECT_EQ(users.find("staleold"), std::string::npos) << users;
    EXPECT_EQ(0, zqtest::RunHostTool({"htpasswd", "-vb", OnC("ZQ/auth/local.users"), "Admin", "secret"}, nullptr));
    // Nothing of the run's working files is left in Temp.
    for (const auto& entry : fs::directory_iterator(TempHost())) {
        ADD_FAILURE() << "left in Temp: " << entry.path().filename();
    }
}

}  // namespace

namespace {

TEST_F(InstallSafetyTest, AReplacingUpgradeThatIsRefusedKeepsTheProduct) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* resultKey;
    };
    const std::vector<Row> rows = {
        {"a well-known port", {"-new", "-admin", "other", "-p", "80"}, "SID_PORT_WELL_KNOWN_SILENT"},
        {"no password", {"-new"}, "SID_INSTALL_FAIL_BLANK_PASSWORD"},
        {"a target that is a file", {"-new", "-admin", "other", "-d", "C:\\report.doc"}, "SID_INSTALL_FAIL_TARGETDIR"},
    };
    setuptest::WriteFile(OnC("report.doc"), "the report");
    Setup({"-d", "C:\\ZQ", "-admin", "secret"});
    ASSERT_EQ(setuptest::MessageText("SID_INSTALL_SUCCESS"), LastLine(OnC("ZQ/odxinstall.log")));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(ServiceLog());
        Setup(row.options);
        EXPECT_EQ(setuptest::MessageText(row.resultKey), LastLine(LogHost())) << zqtest::ReadHostFile(LogHost());
        const std::vector<std::string> installed = uninstalltest::InstalledPackages();
        EXPECT_NE(std::find(installed.begin(), installed.end(), "odxplugin"), installed.end());
        EXPECT_TRUE(fs::exists(OnC("ZQ/zqondarad.exe")));
        EXPECT_TRUE(fs::exists(OnC("ZQ/httpd.ini")));
        EXPECT_EQ(0, zqtest::RunHostTool({"htpasswd", "-vb", OnC("ZQ/auth/local.users"), "Admin", "secret"}, nullptr));
        // Stopped for the upgrade, running again after it.
        const std::string service = zqtest::ReadHostFile(ServiceLog());
        EXPECT_EQ(service.size() - service.rfind("|-k|start\n"), std::string("|-k|start\n").size()) << service;
        EXPECT_EQ("the report", zqtest::ReadHostFile(OnC("report.doc")));
    }
}

// Every file below a host directory with its content, directories as
// names ending in "/".
TEST_F(InstallSafetyTest, AReplacingUpgradeThatFailsLateRestoresTheProduct) {
    // Both failures come after the previous packages were removed.
    struct Row {
        const char* name;
        std::vector<std::string> options;
        bool corrupt;
        int exitCode;
        const char* resultKey;
    };
    const std::vector<Row> rows = {
        {"a damaged package", {"-new", "-admin", "other"}, true, 104, "SID_INSTALL_ERR_KIV"},
        {"account files that cannot be set",
         {"-new", "-admin", "other", "-d", "C:\\New"},
         false,
         107,
         nullptr},
    };
    // The account directory's failure names it and what stands in its way.
    const std::string accountsLine = "The directory C:\\New\\auth could not be created: " +
                                     setuptest::MessageText("SID_CAUSE_FILE_IN_WAY");
    fs::create_directories(OnC("New"));
    setuptest::WriteFile(OnC("New/auth"), "in the way of the account directory");
    Setup({"-d", "C:\\ZQ", "-admin", "secret"});
    ASSERT_EQ(setuptest::MessageText("SID_INSTALL_SUCCESS"), LastLine(OnC("ZQ/odxinstall.log")));
    setuptest::WriteFile(OnC("ZQ/doc/mine.txt"), "mine");
    const std::vector<std::string> packagesBefore = uninstalltest::InstalledPackages();
    const std::string registryBefore = zqtest::ReadHostFile(OnC("Windows/zqokivreg.ini"));
    ASSERT_FALSE(packagesBefore.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setuptest::MakeMedium(MediumHost());
        if (row.corrupt) CorruptPackage("ondara-web.kvp");
        const std::map<std::string, std::string> treeBefore = zqtest::TreeOf(OnC("ZQ"));
        fs::remove(ServiceLog());
        const setuptest::ChildResult run = Setup(row.options);
        const std::string log = zqtest::ReadHostFile(LogHost());
        EXPECT_EQ(row.exitCode, run.exitCode) << log;
        EXPECT_EQ(row.resultKey != nullptr ? setuptest::MessageText(row.resultKey) : accountsLine,
                  LastLine(LogHost()))
            << log;
        EXPECT_EQ(packagesBefore, uninstalltest::InstalledPackages());
        EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "verify"}, nullptr));
        EXPECT_EQ(registryBefore, zqtest::ReadHostFile(OnC("Windows/zqokivreg.ini")));
        setuptest::ExpectRolledBackTree(treeBefore, zqtest::TreeOf(OnC("ZQ")));
        EXPECT_EQ(0, zqtest::RunHostTool({"htpasswd", "-vb", OnC("ZQ/auth/local.users"), "Admin", "secret"}, nullptr));
        // Removed for the upgrade, installed and running again after it.
        const std::string service = zqtest::ReadHostFile(ServiceLog());
        EXPECT_NE(service.find("|-k|uninstall\n"), std::string::npos) << service;
        EXPECT_NE(service.find("|-k|install\n", service.find("|-k|uninstall\n")), std::string::npos) << service;
        EXPECT_EQ(service.size() - service.rfind("|-k|start\n"), std::string("|-k|start\n").size()) << service;
        // The copy lived in the run's own Temp, and went with the run.
        EXPECT_TRUE(zqtest::TreeOf(TempHost()).count("odxinstall.log") == 1);
        for (const auto& [name, content] : zqtest::TreeOf(TempHost())) {
            EXPECT_EQ(std::string::npos, name.find(".prev")) << name;
        }
    }
}

}  // namespace

namespace {

// Restores the disposition of SIGXFSZ the test changed.
struct IgnoreFileSizeSignal {
    IgnoreFileSizeSignal() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &saved);
    }
    ~IgnoreFileSizeSignal() { ::sigaction(SIGXFSZ, &saved, nullptr); }
    struct sigaction saved {};
};

TEST_F(InstallSafetyTest, ACompletionCopyThatDoesNotFitRollsTheInstallBack) {
    // A file-size limit below setup.exe's size stands for a full disk: every
    // package fits, the program's copy does not. The ignored signal survives
    // the exec, so the write fails instead of ending the process.
    IgnoreFileSizeSignal ignored;
    const setuptest::ChildResult run = setuptest::RunChild(
        "/usr/bin/prlimit",
        {"--fsize=1000000", MediumHost() + "/setup.exe", "-s", "-d", "C:\\ZQ", "-admin", "secret"},
        {{"ZQ_SYSTEM_ROOT", RootPath()}, {"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    ASSERT_NE(-1, run.exitCode) << run.err;
    const std::string log = zqtest::ReadHostFile(LogHost());
    EXPECT_NE(log.find("setup.exe could not be written."), std::string::npos) << log;
    // The result names the file; a size limit is no full disk.
    EXPECT_EQ("The file C:\\ZQ\\setup.exe could not be written", LastLine(LogHost())) << log;
    EXPECT_TRUE(uninstalltest::InstalledPackages().empty());
    std::string left;
    zqtest::RunHostTool({"find", OnC("ZQ")}, &left);
    EXPECT_FALSE(fs::exists(OnC("ZQ"))) << "the target the run made goes: " << left;
    EXPECT_FALSE(fs::exists(OnC("Windows/system32/ZQ Ondara.url")));
    EXPECT_FALSE(fs::exists(ServiceLog())) << zqtest::ReadHostFile(ServiceLog());
}

// A file of the medium that is a FIFO (whose open would wait for a writer)
// or a link to /dev/zero (which never ends) in place of a package, a bundle,
// install.ini, the language file or the licence: the run ends as it ends
// when that file is missing, with the same result and the same line on
// standard error, and never waits on the file.
TEST_F(InstallSafetyTest, AFifoOrADeviceOnTheMediumEndsTheRunAsAMissingFile) {
    struct Row {
        const char* file;
        std::vector<std::string> arguments;
    };
    const Row rows[] = {
        {"odxplugin.kvp", {"-s", "-admin", "x"}},
        {"ondara-extras.kvb", {"-s", "-admin", "x"}},
        {"install.ini", {"-s", "-admin", "x"}},
        {"setup_en.loc", {"-s", "-admin", "x"}},
        {"license_en.txt", {"-t"}},
    };
    int number = 0;
    for (const Row& row : rows) {
        std::map<std::string, setuptest::ChildResult> outcomes;
        for (const std::string variant : {"missing", "fifo", "zero"}) {
            SCOPED_TRACE(std::string(row.file) + " " + variant);
            const std::string root = RootPath() + "/run" + std::to_string(++number);
            const std::string medium = root + "/medium";
            setuptest::MakeMedium(medium);
            const std::string file = medium + "/" + row.file;
            fs::remove(file);
            if (variant == "fifo") {
                ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
            } else if (variant == "zero") {
                ASSERT_EQ(::symlink("/dev/zero", file.c_str()), 0);
            }
            setuptest::ChildResult run = setuptest::RunChild(
                medium + "/setup.exe", row.arguments,
                {{"ZQ_SYSTEM_ROOT", root}, {"ZQ_TEST_SERVICE_LOG", root + "/service.log"}, {"LC_ALL", ""},
                 {"LANG", "C.UTF-8"}});
            for (size_t at; (at = run.err.find(root)) != std::string::npos;) run.err.replace(at, root.size(), "ROOT");
            outcomes[variant] = run;
        }
        SCOPED_TRACE(row.file);
        for (const char* variant : {"fifo", "zero"}) {
            EXPECT_EQ(outcomes[variant].exitCode, outcomes["missing"].exitCode) << variant;
            EXPECT_EQ(outcomes[variant].err, outcomes["missing"].err) << variant;
        }
    }
}

// A silent install killed right after its package transaction commits
// leaves the product's packages installed but never started: the next run
// of setup.exe runs their PreStart and PostInstall, each once. The commit
// line is found by killing at journal lines until the packages survive the
// recovery.
class CrashAtTheCommit : public InstallSafetyTest {
protected:
    std::map<std::string, std::string> Environment(const std::string& root, int crashLine = 0) const {
        std::map<std::string, std::string> env = {{"ZQ_SYSTEM_ROOT", root},
                                                  {"ZQ_TEST_SERVICE_LOG", root + "/service.log"},
                                                  {"LC_ALL", ""},
                                                  {"LANG", "C.UTF-8"},
                                                  {"ZQ_KIV_CRASH_AT", ""}};
        if (crashLine > 0) env["ZQ_KIV_CRASH_AT"] = std::to_string(crashLine);
        return env;
    }
    // A fresh machine at root with the install killed after journal line n;
    // false when the run was not killed.
    bool KilledInstall(const std::string& root, int line) const {
        fs::remove_all(root);
        fs::create_directories(root);
        return setuptest::RunChild(MediumHost() + "/setup.exe", {"-s", "-admin", "x"}, Environment(root, line))
                   .exitCode == -1;
    }
    // What the package manager answers after its recovery: query's records.
    static setuptest::ChildResult Kivtool(const std::string& root, const std::vector<std::string>& arguments) {
        return setuptest::RunChild(ZQ_KIVTOOL, arguments, {{"ZQ_SYSTEM_ROOT", root}, {"ZQ_KIV_CRASH_AT", ""}});
    }
    static bool ServiceInstalled(const std::string& root) {
        return Kivtool(root, {"query", "ondara-service"}).exitCode == 0;
    }
    static std::string Hooks(const std::string& root) {
        const std::string log = root + "/drive_c/Program Files/ZQ Ondara/service/hooks.log";
        return fs::exists(log) ? zqtest::ReadHostFile(log) : "";
    }
};

TEST_F(CrashAtTheCommit, TheNextRunStartsThePackagesOnce) {
    const std::string root = RootPath() + "/crash";
    // The first line that leaves the service package installed: the commit.
    int low = 0;
    int high = 16;
    // A run that writes fewer lines ends whole, its packages installed.
    const auto committedBy = [&](int line) { return !KilledInstall(root, line) || ServiceInstalled(root); };
    for (; !committedBy(high); high *= 2) low = high;
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (committedBy(middle) ? high : low) = middle;
    }
    ASSERT_TRUE(KilledInstall(root, high));
    EXPECT_EQ(Hooks(root), "");
    const setuptest::ChildResult verify = Kivtool(root, {"verify"});
    EXPECT_EQ(verify.exitCode, KIV_ERR_SCRIPTFAILED) << verify.out;
    EXPECT_NE(verify.out.find("17\t\tondara-service\t"), std::string::npos) << verify.out;

    const setuptest::ChildResult rerun =
        setuptest::RunChild(MediumHost() + "/setup.exe", {"-s", "-admin", "x"}, Environment(root));
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(Hooks(root), "service hook: prestart\nservice hook: postinstall\n");
    EXPECT_EQ(Kivtool(root, {"verify"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(root + "/drive_c/Windows/zqokiv.jnl"));
}


// A replacement whose copy of the previous installation, kept for the
// roll-back, does not fit (a file-size limit stands for a full disk): the
// run ends with the code scripts know (111) and a result line that names
// the copy, not a directory that could not be made; the product stays.
TEST_F(InstallSafetyTest, ACopyAsideThatDoesNotFitNamesItsCause) {
    ASSERT_EQ(0, Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    const std::vector<std::string> packagesBefore = uninstalltest::InstalledPackages();
    const std::map<std::string, std::string> treeBefore = zqtest::TreeOf(OnC("ZQ"));
    IgnoreFileSizeSignal ignored;
    const setuptest::ChildResult run = setuptest::RunChild(
        "/usr/bin/prlimit", {"--fsize=1000000", MediumHost() + "/setup.exe", "-s", "-new", "-admin", "other"},
        {{"ZQ_SYSTEM_ROOT", RootPath()}, {"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    ASSERT_EQ(INSTALL_MAKE_DIR, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("could not be copied aside")) << run.err;
    setuptest::ExpectResultLineOfTheCause(run.err, INSTALL_MAKE_DIR);
    EXPECT_EQ(packagesBefore, uninstalltest::InstalledPackages());
    EXPECT_TRUE(treeBefore == zqtest::TreeOf(OnC("ZQ")));
}

}  // namespace
