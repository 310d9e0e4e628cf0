// The uninstall run's pieces on a real package database: the package list's
// removal with its verdicts, the complete uninstall's branches on a laid-out
// target tree, and the clean-up steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccpath.h"
#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "platform/pathmap.h"
#include "tests/setup/uninstallfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

using uninstalltest::InstalledPackages;
using uninstalltest::kTarget;
using uninstalltest::PackageSpec;
using uninstalltest::TestRun;

class UninstallPiecesTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { uninstalltest::StartLibrary(); }
    void TearDown() override {
        run_.reset();
        CCLibraryStop();
    }
    void Start(const std::vector<std::string>& arguments) {
        line_ = uninstalltest::ParseCommandLine(arguments);
        run_ = std::make_unique<TestRun>(line_.get());
        run_->SetTarget(kTarget);
    }
    void Install(const std::vector<PackageSpec>& specs) {
        const std::string work = RootPath() + "/work";
        uninstalltest::InstallPackages(work, specs);
    }
    // Host paths in the target of the machine in force (a row may make its
    // own machine).
    static std::string Target(const std::string& relative = "") {
        return zqplat::ToHostPath(std::string(kTarget) + (relative.empty() ? "" : "\\" + relative));
    }
    static void WriteTarget(const std::string& relative, const std::string& content) {
        ASSERT_EQ(zqtest::RunHostTool({"mkdir", "-p", Target()}, nullptr), 0);
        std::ofstream(Target(relative)) << content;
    }
    std::string Log() const { return uninstalltest::LogText(*run_); }

    std::unique_ptr<CommandLine> line_;
    std::unique_ptr<TestRun> run_;
};

// What a directory holds, for failure messages.
std::string Listing(const std::string& hostDirectory) {
    std::string out;
    zqtest::RunHostTool({"find", hostDirectory}, &out);
    return out;
}

const PackageSpec kA{"pkg-a", true, {}, {{"a/a.txt", "a"}}};
const PackageSpec kB{"pkg-b", false, {"pkg-a"}, {{"b/b.txt", "b"}}};
const PackageSpec kC{"pkg-c", false, {}, {{"c/c.txt", "c"}}};

// ------------------------------------------------------------ RemovePackageList

TEST_F(UninstallPiecesTest, RemovePackageListWithoutNamesRemovesNothing) {
    Install({kA});
    Start({"-uninstall", "-s"});
    for (const char* names : {"__no_packages__", "__NO_PACKAGES__", ""}) {
        SCOPED_TRACE(names);
        EXPECT_EQ(run_->RemovePackageList(names), UNINSTALL_SUCCESS);
    }
    EXPECT_TRUE(run_->removeCalls.empty());
    EXPECT_EQ(InstalledPackages(), std::vector<std::string>{"pkg-a"});
}

TEST_F(UninstallPiecesTest, RemovePackageListSkipsNamesAlreadyGone) {
    Install({kA, kB, kC});
    Start({"-uninstall", "-s"});
    // pkg-b goes with pkg-a (it depends on it), so its own turn finds it
    // gone; the second pkg-a and the unknown name are skipped the same way.
    EXPECT_EQ(run_->RemovePackageList("pkg-a;pkg-b;pkg-a;unknown;pkg-c"), UNINSTALL_SUCCESS);
    EXPECT_EQ(run_->removeCalls, (std::vector<std::string>{"pkg-a", "pkg-c"}));
    EXPECT_TRUE(InstalledPackages().empty());
    // Each line names the package it removed.
    EXPECT_NE(Log().find("Removing package pkg-a;Success\nRemoving package pkg-c;Success\n"), std::string::npos)
        << Log();
    EXPECT_EQ(run_->GetUninstallPackages().Length(), 5);
}

struct VerdictRow {
    const char* name;
    std::vector<int> script;  // ForcedSmartRemove's answers, in call order
    int expected;
    std::vector<std::string> calls;
    bool kivTextSet;
};

TEST_F(UninstallPiecesTest, RemovePackageListVerdicts) {
    const VerdictRow rows[] = {
        {"both removed", {0, 0}, UNINSTALL_SUCCESS, {"pkg-a", "pkg-c"}, false},
        // "Not found" from a removal whose package is still installed (a
        // script's missing value) is no removal: the list fails. A package
        // really gone meanwhile is skipped (the test above).
        {"not found while still installed stops the list", {KIV_ERR_NOTFOUND, 0}, UNINSTALL_FAILURE, {"pkg-a"}, true},
        {"failed removal stops the list", {KIV_ERR_SCRIPTFAILED}, UNINSTALL_FAILURE, {"pkg-a"}, true},
        {"failure after a success", {0, KIV_ERR_IO}, UNINSTALL_FAILURE, {"pkg-a", "pkg-c"}, true},
    };
    Install({kA, kC});
    for (const VerdictRow& row : rows) {
        SCOPED_TRACE(row.name);
        Start({"-uninstall", "-s"});
        run_->script = row.script;
        EXPECT_EQ(run_->RemovePackageList("pkg-a;pkg-c"), row.expected);
        EXPECT_EQ(run_->removeCalls, row.calls);
        EXPECT_EQ(run_->GetKivErrorMessage() != nullptr, row.kivTextSet);
        const std::string log = Log();
        EXPECT_EQ(log.find(";Failure\n") != std::string::npos, row.expected == UNINSTALL_FAILURE) << log;
    }
}

TEST_F(UninstallPiecesTest, PackageFileThePackageManagerCannotRemoveFailsTheList) {
    Install({kA, kC});
    // A pipe where the package's file was: the package manager neither
    // copies nor keeps it aside, so the removal fails and is rolled back.
    const std::string file = Target("a/a.txt");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    Start({"-uninstall", "-s"});
    EXPECT_EQ(run_->RemovePackageList("pkg-a;pkg-c"), UNINSTALL_FAILURE);
    EXPECT_EQ(run_->removeCalls, std::vector<std::string>{"pkg-a"});
    EXPECT_EQ(InstalledPackages(), (std::vector<std::string>{"pkg-a", "pkg-c"}));
    EXPECT_NE(run_->GetKivErrorMessage(), nullptr);
    EXPECT_NE(Log().find(";Failure\n"), std::string::npos);
}

TEST_F(UninstallPiecesTest, UnresolvedDependencyConflictFails) {
    Install({kA});
    Start({"-uninstall", "-s"});
    run_->script = {KIV_ERR_DEPENDENCY};
    EXPECT_EQ(run_->RemovePackageList("pkg-a"), UNINSTALL_FAILURE);
    EXPECT_EQ(run_->removeCalls, std::vector<std::string>{"pkg-a"});
    EXPECT_NE(Log().find(";Failure\n"), std::string::npos);
}

TEST_F(UninstallPiecesTest, AConflictThatKeepsComingBackFailsAfterFiveRetries) {
    Install({kA});
    // With -f the analysis confirms the removal of the blocking packages;
    // the scripted removal names none, so each analysis answers "try again".
    Start({"-uninstall", "-s", "-f"});
    run_->script = std::vector<int>(10, KIV_ERR_DEPENDENCY);
    EXPECT_EQ(run_->RemovePackageList("pkg-a"), UNINSTALL_FAILURE);
    EXPECT_EQ(run_->removeCalls.size(), 6u);
    EXPECT_EQ(run_->statuses,
              std::vector<std::string>(5, "SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL/6"));
    EXPECT_NE(Log().find(";Failure\n"), std::string::npos);
    EXPECT_NE(run_->GetKivErrorMessage(), nullptr);
}

// ------------------------------------------------------------ CompleteUninstall

const PackageSpec kOtherApp{"other-app", true, {}, {{"other/o.txt", "o"}}};
const PackageSpec kLibrary{"lib-left", false, {}, {{"lib/l.txt", "l"}}};

struct CompleteRow {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<PackageSpec> packages;
    bool flagged;
    std::vector<std::string> extraFiles;  // laid into the target before the run
    int expected;
    std::vector<std::string> installedAfter;
    bool targetRemoved;
    std::string serviceLog;  // the fake service's command words
    std::vector<std::string> logLines;
    bool afterBlock;  // the second not-empty block is logged
};

TEST_F(UninstallPiecesTest, CompleteUninstallBranches) {
    const char* kBefore = "The installation directory contained items before\n";
    const char* kAfter = "The application directory contained items after\n";
    const CompleteRow rows[] = {
        {"other application, not forced", {"-uninstall", "all", "-s"}, {kA, kC, kOtherApp}, false, {}, 120,
         {"pkg-a", "pkg-c", "other-app"}, false, "install\nstart\n",
         {"other-app description\n", "The following plug-ins were installed by kiv:\nother-app\n"}, false},
        {"other application, forced", {"-uninstall", "all", "-s", "-f"}, {kA, kC, kOtherApp}, false, {}, 117, {},
         true, "", {}, false},
        {"only the listed packages", {"-uninstall", "all", "-s"}, {kA, kC}, false, {}, 117, {}, true, "", {}, false},
        {"a package left behind", {"-uninstall", "all", "-s"}, {kA, kLibrary}, false, {}, 122, {"lib-left"},
         false, "", {}, false},
        {"flagged target, only setup files left", {"-uninstall", "all", "-s"}, {kA}, true, {"setup.exe"}, 129, {},
         false, "", {kBefore}, false},
        {"flagged target with files of its own", {"-uninstall", "all", "-s"}, {kA}, true, {"mine.txt"}, 129, {},
         false, "", {kBefore}, true},
    };
    for (const CompleteRow& row : rows) {
        SCOPED_TRACE(row.name);
        zqtest::TempSystemRoot root;
        CCClearProfileCache();  // the same paths name other files now
        Install(row.packages);
        // A tree the package manager does not know: the setup files, an
        // odx/ entry that install.ini lists for deletion, the service.
        WriteTarget("install.ini",
                    "[odx]\nuninstall_packages=pkg-a;pkg-c\n"
                    "uninstall_files=odx/cache;odx/install.ini;odx/zqondarad.exe;odx/service.log\n");
        ASSERT_EQ(zqtest::RunHostTool({"mkdir", "-p", Target("cache/deep")}, nullptr), 0);
        WriteTarget("cache/deep/x", "x");
        uninstalltest::WriteFakeService(Target());
        for (const std::string& name : row.extraFiles) WriteTarget(name, "");
        Start(row.arguments);
        run_->SetTargetInstallIni();
        run_->SetFlagged(row.flagged);

        EXPECT_EQ(run_->CompleteUninstall(kTarget, "pkg-a;pkg-c"), row.expected);
        EXPECT_EQ(InstalledPackages(), row.installedAfter);
        EXPECT_EQ(!zqtest::HostExists(Target()), row.targetRemoved) << Listing(Target());
        EXPECT_EQ(zqtest::ReadHostFile(Target("service.log")), row.serviceLog);
        const std::string log = Log();
        for (const std::string& line : row.logLines) EXPECT_NE(log.find(line), std::string::npos) << line;
        EXPECT_EQ(log.find(kAfter) != std::string::npos, row.afterBlock);
        if (row.expected == UNINSTALL_USER_CANCEL) {
            EXPECT_EQ(run_->statuses, std::vector<std::string>{"SID_GENERATE_UNINSTALL_LIST/3"});
        }
    }
}

// ------------------------------------------------------------ clean-up steps

struct DriveRootRow {
    const char* path;
    bool notRoot;
};

TEST(UninstallIsNotDriveRoot, Table) {
    const DriveRootRow rows[] = {
        {"C:", false},        {"C:\\", false},          {"c:\\\\", false},       {"D:/", false},
        {"C:\\x", true},      {"C:\\Program Files\\", true}, {"Z:\\opt\\ondara", true},
    };
    for (const DriveRootRow& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Installation::IsNotDriveRoot(CCPath(row.path)), row.notRoot);
    }
}

TEST_F(UninstallPiecesTest, DeleteLocFilesKeepsTheLanguageInUse) {
    ASSERT_EQ(zqtest::RunHostTool({"mkdir", "-p", Target()}, nullptr), 0);
    const std::vector<std::string> codes = {"cs", "da", "de", "en", "es", "fi", "fr", "hu", "it", "ja",
                                            "ko", "nl", "no", "pl", "pt", "ru", "sv", "tr", "zh-cn", "zh-tw"};
    for (const std::string& code : codes) WriteTarget("setup_" + code + ".loc", "x");
    ::chmod(Target("setup_fr.loc").c_str(), 0444);
    WriteTarget("VERSION", "[version]\ncurrent=7.6.2778\n");
    ::chmod(Target("VERSION").c_str(), 0444);
    Start({"-uninstall", "-s"});
    run_->SetLocFile("Z:\\medium\\SETUP_DE.loc");
    run_->DeleteLocFiles();
    run_->DeleteVersionFile();
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(zqtest::HostExists(Target("setup_" + code + ".loc")), code == "de");
    }
    EXPECT_FALSE(zqtest::HostExists(Target("VERSION")));
}

}  // namespace
