// The cause of a failed change in the run's result line: each kind of run,
// a change of each class failing with each cause, ends with the code its
// step has always given, and a line that names what could not be written
// and why (never a lack of rights or a directory the run did not meet).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "setup/installresult.h"
#include "setup/runcause.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/hostfiles.h"

namespace {

namespace fs = std::filesystem;

// The errno a failed call leaves decides the words of the line.
TEST(RunCause, AnErrnoGivesTheKindOfItsCause) {
    using zqsetup::CauseKind;
    const struct {
        int errnoValue;
        CauseKind kind;
    } rows[] = {
        {ENOSPC, CauseKind::kNoSpace},     {EDQUOT, CauseKind::kNoSpace}, {EACCES, CauseKind::kNoPermission},
        {EPERM, CauseKind::kNoPermission}, {EROFS, CauseKind::kReadOnly}, {EIO, CauseKind::kIoError},
        {ENOENT, CauseKind::kIoError},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.errnoValue);
        EXPECT_EQ(row.kind, zqsetup::KindOfErrno(row.errnoValue));
    }
}

// The first failure is the run's cause: what the roll-back meets after it
// does not replace it.
TEST(RunCause, TheFirstFailureNotedStays) {
    zqsetup::ClearNotedFailure();
    zqsetup::NoteFailedChange("write", "C:\\ZQ\\httpd.ini", 0);
    EXPECT_EQ(zqsetup::CauseKind::kNone, zqsetup::NotedFailure().kind);
    zqsetup::NoteFailedChange("write", "C:\\ZQ\\httpd.ini", ENOSPC);
    zqsetup::NoteFailedChange("delete", "C:\\ZQ\\VERSION", EIO);
    EXPECT_EQ(zqsetup::CauseKind::kNoSpace, zqsetup::NotedFailure().kind);
    EXPECT_EQ("C:\\ZQ\\httpd.ini", zqsetup::NotedFailure().about);
    zqsetup::ClearNotedFailure();
}

struct RunKind {
    const char* name;
    bool installed;  // runs on a machine with the product installed
    std::vector<std::string> arguments;
};

const RunKind kInstall{"install", false, {"-s", "-d", "C:\\ZQ", "-admin", "secret"}};
const RunKind kKeep{"keep-settings upgrade", true, {"-s", "-d", "C:\\ZQ", "-admin", "secret"}};
const RunKind kNew{"-new", true, {"-s", "-new", "-admin", "other", "-d", "C:\\ZQ"}};
const RunKind kUninstall{"-r", true, {"-s", "-r"}};
const RunKind kUninstallAll{"-r all", true, {"-s", "-r", "all"}};

class FailureCauseTest : public setuptest::MediumTest {
protected:
    // A machine of its own below the test's root: empty, or with the
    // product installed by a plain run.
    std::string Machine(const std::string& name, bool installed) const {
        const std::string root = RootPath() + "/" + name;
        fs::create_directories(root);
        if (installed) {
            const setuptest::ChildResult run = Run(root, kInstall.arguments);
            EXPECT_EQ(0, run.exitCode) << run.err;
        }
        return root;
    }

    setuptest::ChildResult Run(const std::string& root, const std::vector<std::string>& arguments,
                               std::map<std::string, std::string> env = {}) const {
        env["ZQ_SYSTEM_ROOT"] = root;
        env["ZQ_TEST_SERVICE_LOG"] = root + "/service.log";
        env["LC_ALL"] = "";
        env["LANG"] = "C.UTF-8";
        return setuptest::RunChild(MediumHost() + "/setup.exe", arguments, env);
    }

    // The first change point of the kind's undisturbed run whose change is
    // change and whose path or name ends with about; 0 when it has none.
    long PointOf(const RunKind& kind, const std::string& change, const std::string& about) {
        std::string& list = lists_[kind.name];
        if (list.empty()) {
            const std::string root = Machine(std::string("reference-") + std::to_string(lists_.size()), kind.installed);
            const setuptest::ChildResult run = Run(root, kind.arguments, {{"ZQ_SETUP_CHANGES_LOG", root + "/changes"}});
            EXPECT_EQ(0, run.exitCode) << kind.name << ": " << run.err;
            list = zqtest::ReadHostFile(root + "/changes");
        }
        std::istringstream lines(list);
        for (std::string line; std::getline(lines, line);) {
            const size_t tab1 = line.find('\t');
            const size_t tab2 = line.find('\t', tab1 + 1);
            const std::string path = line.substr(tab2 + 1);
            if (line.substr(tab1 + 1, tab2 - tab1 - 1) == change && path.size() >= about.size() &&
                path.compare(path.size() - about.size(), about.size(), about) == 0) {
                return std::stol(line.substr(0, tab1));
            }
        }
        return 0;
    }

private:
    std::map<std::string, std::string> lists_;
};

// What the line names: a file below the machine's root, or the package
// manager.
struct Named {
    const char* file;  // relative to the machine's root; null: the packages
    const char* key;   // the text that says what could not be done, for the packages
};

struct Row {
    const RunKind* kind;
    const char* change;  // the change point class: its change and its path's end
    const char* about;
    const char* errnoName;
    int status;  // the code README gives for the step
    Named named;
};

// README's account of the outcomes and this table tell one story: every
// code a row ends with is one README gives, and every row of README's
// result table that promises the line says why is provoked here.
void CheckReadmeAgrees(const std::vector<Row>& rows) {
    std::ifstream file(std::string(ZQ_SOURCE_DIR) + "/README.md");
    std::string section;
    bool inside = false;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("## ", 0) == 0) inside = line == "## How a run reports its outcome";
        if (inside) section += line + "\n";
    }
    ASSERT_FALSE(section.empty()) << "README has no account of the outcomes";
    const std::regex code("\\b1[0-3][0-9]\\b");
    std::set<int> given;
    for (auto it = std::sregex_iterator(section.begin(), section.end(), code); it != std::sregex_iterator(); ++it) {
        given.insert(std::stoi(it->str()));
    }
    std::set<int> provoked;
    for (const Row& row : rows) {
        provoked.insert(row.status);
        EXPECT_EQ(1u, given.count(row.status)) << row.status << " is no code README gives";
    }
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| 1", 0) != 0 || line.find("why") == std::string::npos) continue;
        const std::string first = line.substr(2, line.find('|', 2) - 2);
        bool met = false;
        for (auto it = std::sregex_iterator(first.begin(), first.end(), code); it != std::sregex_iterator(); ++it) {
            met = met || provoked.count(std::stoi(it->str())) == 1;
        }
        EXPECT_TRUE(met) << "README's row " << first << "says why, and no row here provokes it";
    }
}

const char* ReasonKey(const std::string& errnoName) {
    if (errnoName == "ENOSPC") return "SID_CAUSE_NO_SPACE";
    if (errnoName == "EACCES") return "SID_CAUSE_NO_PERMISSION";
    return "SID_CAUSE_READ_ONLY";
}

TEST_F(FailureCauseTest, AFailedChangeNamesItsFileAndItsCauseWithTheCodeOfItsStep) {
    const Named httpd{"drive_c/ZQ/httpd.ini", nullptr};
    const Named users{"drive_c/ZQ/auth/local.users", nullptr};
    const Named framework{"drive_c/ZQ/doc/plugins/framework/framework.ini", nullptr};
    const Named hive{"registry/hklm.hive", nullptr};
    const Named room{"drive_c/Windows/odxsetup.room", nullptr};
    const Named setupExe{"drive_c/ZQ/setup.exe", nullptr};
    const Named installed{nullptr, "SID_CAUSE_PACKAGES_NOT_INSTALLED"};
    const Named removed{nullptr, "SID_CAUSE_PACKAGES_NOT_REMOVED"};
    const std::vector<Row> rows = {
        // a settings file
        {&kInstall, "write", "\\httpd.ini", "ENOSPC", INSTALL_MAKE_DIR, httpd},
        {&kInstall, "replace", "\\auth\\local.users", "EACCES", INSTALL_FAIL_PASSWORD_SET, users},
        {&kInstall, "copy", "\\framework.ini", "ENOSPC", INSTALL_FAIL_PASSWORD_SET, framework},
        {&kKeep, "write", "\\httpd.ini", "EROFS", INSTALL_MAKE_DIR, httpd},
        {&kNew, "write", "\\httpd.ini", "EACCES", INSTALL_MAKE_DIR, httpd},
        {&kNew, "replace", "\\auth\\local.users", "ENOSPC", INSTALL_FAIL_PERMISSIONS, users},
        {&kNew, "copy", "C:\\ZQ\\doc\\plugins\\framework\\framework.ini", "EROFS", INSTALL_FAIL_PERMISSIONS, framework},
        // a package file
        {&kInstall, "kiv-install", ".kvb", "ENOSPC", INSTALL_ERR_KIV, installed},
        {&kKeep, "kiv-install", ".kvb", "EACCES", INSTALL_ERR_KIV, installed},
        {&kNew, "kiv-remove", "ondara-base", "ENOSPC", INSTALL_ERR_KIV, removed},
        {&kUninstall, "kiv-remove", "ondara-base", "ENOSPC", UNINSTALL_FAILURE, removed},
        {&kUninstallAll, "kiv-remove", "odxplugin", "EROFS", UNINSTALL_FAILURE, removed},
        // the registry
        {&kInstall, "registry-set", "ODXROOT", "EROFS", INSTALL_KIV_SETREG, hive},
        {&kKeep, "registry-set", "\\Uninstall\\ZQ Ondara", "ENOSPC", INSTALL_FAIL_PERMISSIONS, hive},
        {&kNew, "registry-set", "ODXROOT", "ENOSPC", INSTALL_FAIL_TARGETDIR, hive},
        {&kUninstall, "registry-delete", "SOFTWARE\\Zaquent", "EACCES", UNINSTALL_FAIL_PERMISSIONS, hive},
        // the record's room
        {&kInstall, "reserve", "odxsetup.room", "EROFS", INSTALL_FAIL_PERMISSIONS, room},
        {&kUninstallAll, "reserve", "odxsetup.room", "ENOSPC", UNINSTALL_FAIL_PERMISSIONS, room},
        // a file of the target directory, after the packages
        {&kInstall, "copy", "\\ZQ\\setup.exe", "EACCES", INSTALL_MAKE_DIR, setupExe},
        {&kKeep, "copy", "\\ZQ\\setup.exe", "ENOSPC", INSTALL_MAKE_DIR, setupExe},
    };
    CheckReadmeAgrees(rows);
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = std::string(row.kind->name) + ": " + row.change + " " + row.about + ": " + row.errnoName;
        SCOPED_TRACE(name);
        const long point = PointOf(*row.kind, row.change, row.about);
        ASSERT_GT(point, 0) << "the run has no such change";
        const std::string root = Machine("row" + std::to_string(++n), row.kind->installed);
        const setuptest::ChildResult run = Run(root, row.kind->arguments,
                                               {{"ZQ_SETUP_FAIL_AT_CHANGE", std::to_string(point)},
                                                {"ZQ_SETUP_FAIL_ERRNO", row.errnoName}});
        EXPECT_EQ(row.status, run.exitCode) << run.err;
        const std::string line = run.err.substr(0, run.err.find('\n'));
        EXPECT_NE(std::string::npos, line.find(" (result " + std::to_string(row.status) + ")")) << line;
        EXPECT_NE(std::string::npos, line.find(setuptest::MessageText(ReasonKey(row.errnoName)))) << line;
        const std::string what = row.named.file != nullptr ? root + "/" + row.named.file
                                                           : setuptest::MessageText(row.named.key);
        EXPECT_NE(std::string::npos, line.find(what)) << line;
        for (const char* guess : {"SID_INSTALL_FAIL_PERMISSIONS", "SID_UNINSTALL_FAIL_PERMISSIONS", "SID_INSTALL_MAKE_DIR",
                                  "SID_INSTALL_FAIL_PASSWORD_SET", "SID_UNINSTALL_FAILURE", "SID_INSTALL_ERR_KIV"}) {
            EXPECT_EQ(std::string::npos, line.find(setuptest::MessageText(guess))) << line;
        }
    }
}

}  // namespace
