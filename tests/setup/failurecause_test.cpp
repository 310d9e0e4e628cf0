// The cause of a failed change in the run's result line: each kind of run,
// a change of each class failing with each cause, ends with the code its
// step has always given, and a line that names what could not be written
// and why (never a lack of rights or a directory the run did not meet).
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "tests/testsupport/hosttool.h"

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
const RunKind kInstallJa{"install -l ja", false, {"-s", "-l", "ja", "-d", "C:\\ZQ", "-admin", "secret"}};
const RunKind kKeepDe{"keep-settings upgrade -l de", true, {"-s", "-l", "de", "-d", "C:\\ZQ", "-admin", "secret"}};
const RunKind kUninstallJa{"-r -l ja", true, {"-s", "-l", "ja", "-r"}};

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
    const char* file;  // a Windows path, or a host file relative to the machine's root; null: the packages
    const char* key;   // the text that says what could not be done, for the packages
};

struct Row {
    const RunKind* kind;
    const char* change;  // the change point class: its change and its path's end
    const char* about;
    const char* errnoName;
    int status;  // the code README gives for the step
    Named named;
    const char* language = "en";  // of the run's texts (-l): the whole line is in it
    const char* tail = nullptr;   // the key of what the line adds after the cause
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
    const Named httpd{"C:\\ZQ\\httpd.ini", nullptr};
    const Named users{"C:\\ZQ\\auth\\local.users", nullptr};
    const Named framework{"C:\\ZQ\\doc\\plugins\\framework\\framework.ini", nullptr};
    const Named hive{"registry/hklm.hive", nullptr};
    const Named room{"drive_c/Windows/odxsetup.room", nullptr};
    const Named setupExe{"C:\\ZQ\\setup.exe", nullptr};
    const Named previous{"C:\\ZQ", nullptr};
    const Named installed{nullptr, "SID_CAUSE_PACKAGES_NOT_INSTALLED"};
    const Named removed{nullptr, "SID_CAUSE_PACKAGES_NOT_REMOVED"};
    const Named group{"C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\ZQ Ondara", nullptr};
    const Named readme{"C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\ZQ Ondara\\ZQ Ondara ReadMe.lnk",
                       nullptr};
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
        // the program group, whose shortcut or empty folder that stays keeps the product's records
        {&kUninstall, "delete", "\\ZQ Ondara ReadMe.lnk", "ENOSPC", UNINSTALL_FAIL_PERMISSIONS, readme, "en",
         "SID_CAUSE_UNINSTALL_NEXT_RUN"},
        {&kUninstallAll, "rmdir", "\\Programs\\ZQ Ondara", "EROFS", UNINSTALL_FAIL_PERMISSIONS, group, "en",
         "SID_CAUSE_UNINSTALL_NEXT_RUN"},
        // the record's room
        {&kInstall, "reserve", "odxsetup.room", "EROFS", INSTALL_FAIL_PERMISSIONS, room},
        {&kUninstallAll, "reserve", "odxsetup.room", "ENOSPC", UNINSTALL_FAIL_PERMISSIONS, room},
        // the copy of the previous installation, aside for the roll-back
        {&kNew, "copy", "\\tree\\ZQ\\httpd.ini", "ENOSPC", INSTALL_MAKE_DIR, previous},
        // a file of the target directory, after the packages
        {&kInstall, "copy", "\\ZQ\\setup.exe", "EACCES", INSTALL_MAKE_DIR, setupExe},
        {&kKeep, "copy", "\\ZQ\\setup.exe", "ENOSPC", INSTALL_MAKE_DIR, setupExe},
        // what the line adds after the cause, in the run's language
        {&kKeepDe, "registry-set", "\\Uninstall\\ZQ Ondara", "ENOSPC", INSTALL_FAIL_PERMISSIONS, hive, "de",
         "SID_CAUSE_NOT_REGISTERED"},
        {&kKeepDe, "registry-set", "\\Uninstall\\ZQ Ondara", "EACCES", INSTALL_FAIL_PERMISSIONS, hive, "de",
         "SID_CAUSE_UPGRADE_NEXT_RUN"},
        {&kInstallJa, "registry-set", "\\Uninstall\\ZQ Ondara", "EACCES", INSTALL_FAIL_PERMISSIONS, hive, "ja",
         "SID_CAUSE_NOT_REGISTERED"},
        {&kUninstallJa, "registry-delete", "SOFTWARE\\Zaquent", "EACCES", UNINSTALL_FAIL_PERMISSIONS, hive, "ja",
         "SID_CAUSE_UNINSTALL_NEXT_RUN"},
        {&kInstallJa, "copy", "\\ZQ\\setup.exe", "ENOSPC", INSTALL_MAKE_DIR, setupExe, "ja"},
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
        EXPECT_NE(std::string::npos, line.find(setuptest::MessageText(ReasonKey(row.errnoName), row.language))) << line;
        // A file of the machine is named in its Windows form; the hive and
        // the record's room, files of the host, by their host paths.
        const std::string what = row.named.file == nullptr ? setuptest::MessageText(row.named.key, row.language)
                                 : std::string(row.named.file).rfind("C:\\", 0) == 0 ? row.named.file
                                                                                       : root + "/" + row.named.file;
        EXPECT_NE(std::string::npos, line.find(what)) << line;
        for (const char* guess : {"SID_INSTALL_FAIL_PERMISSIONS", "SID_UNINSTALL_FAIL_PERMISSIONS", "SID_INSTALL_MAKE_DIR",
                                  "SID_INSTALL_FAIL_PASSWORD_SET", "SID_UNINSTALL_FAILURE", "SID_INSTALL_ERR_KIV"}) {
            EXPECT_EQ(std::string::npos, line.find(setuptest::MessageText(guess, row.language))) << line;
        }
        if (row.tail != nullptr) {
            EXPECT_NE(std::string::npos, line.find("; " + setuptest::MessageText(row.tail, row.language))) << line;
        }
        // The log's place closes the line, in the same words.
        std::string logAt = setuptest::MessageText("SID_CAUSE_LOG", row.language);
        logAt.replace(logAt.find("%s"), 2, root + "/drive_c/Windows/Temp/odxinstall.log");
        EXPECT_EQ(line.size() - logAt.size(), line.rfind("); " + logAt) + 3) << line;
    }
}

// A disk of the machine's own, roomy enough for the whole run.
constexpr const char* kSmallDisk = "mount -t tmpfs -o size=16m tmpfs \"$0\"";
// Runs the program ("$@") held at change point POINT, fills the machine's
// disk while it waits there, lets it go and ends with its status. A run
// that ends before the hold ends the wait as well.
constexpr const char* kFillAtHold =
    "mkdir \"$0/hold\" && mkfifo \"$0/hold/held\" \"$0/hold/go\" || exit 97\n"
    "( ZQ_TEST_HOLD_AT=change.POINT ZQ_TEST_HOLD_DIR=\"$0/hold\" \"$@\"; echo \"ended $?\" > \"$0/hold/held\" ) &\n"
    "read -r first status < \"$0/hold/held\"\n"
    "if [ \"$first\" != ended ]; then\n"
    "    cat /dev/zero > \"$0/fill\" 2> /dev/null\n"
    "    echo go > \"$0/hold/go\"\n"
    "    read -r first status < \"$0/hold/held\"\n"
    "fi\n"
    "exit \"$status\"";

// A machine that refuses a write for real, with no hook: each row makes
// its machine refuse (in a mount namespace of the run's own, where a row
// mounts a small disk or a read-only view) and the run's line says the real
// cause, names what was refused in the machine's own form, and never
// guesses a lack of rights or a missing file; the code is the step's.

TEST_F(FailureCauseTest, AMachineThatRefusesAWriteForRealNamesTheRealCause) {
    constexpr const char* kUnshare = "/usr/bin/unshare";
    if (::geteuid() != 0 || ::access(kUnshare, X_OK) != 0 ||
        zqtest::RunHostTool({kUnshare, "-m", "true"}, nullptr) != 0) {
        GTEST_SKIP() << "needs root and a mount namespace (unshare -m) to mount small disks and set immutable files";
    }
    const RunKind installJa{"install -l ja", false, {"-s", "-l", "ja", "-d", "C:\\ZQ", "-admin", "secret"}};
    const RunKind bundle{"-b", true, {"-b"}};
    const RunKind uninstallDe{"-r -l de", true, {"-s", "-l", "de", "-r"}};
    const std::string hive = "registry/hklm.hive";  // below the machine's root: it has no Windows form
    const struct {
        const char* name;
        const RunKind* kind;
        const char* refuse;  // sh, run in the namespace with $0 the machine's root
        int status;
        const char* reason;  // the key of the words that say why
        std::string named;   // a Windows path, a file below the root, or a key whose text names it
        const char* language;
        const char* notSaid = nullptr;  // words the line must not say
        // When set, refuse only prepares the machine: the disk is filled
        // while the run is held at its first change of this kind and path
        // (as the kind's undisturbed run numbers them), as another process
        // would fill it.
        const char* fillChange = nullptr;
        const char* fillAbout = nullptr;
    } rows[] = {
        // the rights check's probe key: a lack of rights only when rights lack
        {"an immutable hive", &kKeep, "chattr +i \"$0/registry/hklm.hive\"", INSTALL_FAIL_PERMISSIONS,
         "SID_CAUSE_NO_PERMISSION", hive, "en"},
        {"a damaged hive", &kKeep, "printf 'no hive' > \"$0/registry/hklm.hive\"", INSTALL_FAIL_PERMISSIONS,
         "SID_CAUSE_DAMAGED", hive, "en"},
        {"an immutable hive, -b", &bundle, "chattr +i \"$0/registry/hklm.hive\"", INSTALL_FAIL_PERMISSIONS,
         "SID_CAUSE_NO_PERMISSION", hive, "en"},
        // (the run's record, which names the permission probe's key before
        // the hive gets it, is the first write refused)
        {"16 KiB free", &kInstall, "mount -t tmpfs -o size=16k tmpfs \"$0\"", INSTALL_FAIL_PERMISSIONS,
         "SID_CAUSE_NO_SPACE", "C:\\Windows\\odxsetup.run", "en"},
        // the registry written by the uninstall: no error number
        {"an immutable hive, -r", &kUninstall, "chattr +i \"$0/registry/hklm.hive\"", UNINSTALL_FAIL_PERMISSIONS,
         "SID_CAUSE_NO_PERMISSION", hive, "en"},
        // the package manager's own full disk and refused database
        {"an immutable zqokivreg.ini", &kInstall,
         "mkdir -p \"$0/drive_c/Windows\" && touch \"$0/drive_c/Windows/zqokivreg.ini\" && "
         "chattr +i \"$0/drive_c/Windows/zqokivreg.ini\"",
         INSTALL_KIV_SETREG, "SID_CAUSE_NO_PERMISSION", "C:\\Windows\\zqokivreg.ini", "en"},
        {"an immutable zqokiv.db, -r", &kUninstall, "chattr +i \"$0/drive_c/Windows/zqokiv.db\"", UNINSTALL_FAILURE,
         "SID_KIV_ERR_PERMISSIONS", "SID_CAUSE_PACKAGES_NOT_REMOVED", "en"},
        // the package manager refused by a read-only target: the file
        // system's own cause, not a lack of permission
        {"a read-only target, -r -l de", &uninstallDe, "mount -o bind,ro \"$0/drive_c/ZQ\" \"$0/drive_c/ZQ\"",
         UNINSTALL_FAILURE, "SID_CAUSE_READ_ONLY", "SID_CAUSE_PACKAGES_NOT_REMOVED", "de", nullptr},
        // a lock file the run cannot write, before it begins
        {"a read-only Windows directory", &kKeep, "mount -o bind,ro \"$0/drive_c/Windows\" \"$0/drive_c/Windows\"",
         INSTALL_FAIL_PERMISSIONS, "SID_CAUSE_READ_ONLY", "drive_c/Windows/zqosetup.lck", "en"},
        // the working copy of install.ini
        {"a read-only Temp", &kKeep, "mount -o bind,ro \"$0/drive_c/Windows/Temp\" \"$0/drive_c/Windows/Temp\"",
         INSTALL_NO_PACKAGES_ERR, "SID_CAUSE_READ_ONLY", "C:\\Windows\\Temp", "en"},
        // the target's files: what stands in their way
        {"a directory at httpd.ini", &kInstall, "mkdir -p \"$0/drive_c/ZQ/httpd.ini\"", INSTALL_MAKE_DIR,
         "SID_CAUSE_DIRECTORY_IN_WAY", "C:\\ZQ\\httpd.ini", "en"},
        {"an immutable target directory", &kInstall,
         "mkdir -p \"$0/drive_c/ZQ\" && chmod 555 \"$0/drive_c/ZQ\" && chattr +i \"$0/drive_c/ZQ\"", INSTALL_MAKE_DIR,
         "SID_CAUSE_NO_PERMISSION", "C:\\ZQ\\httpd.ini", "en"},
        {"an immutable setup.exe", &kKeep, "chattr +i \"$0/drive_c/ZQ/setup.exe\"", INSTALL_MAKE_DIR,
         "SID_CAUSE_NO_PERMISSION", "C:\\ZQ\\setup.exe", "en"},
        // the machine's skeleton made in part: its own words, and no claim
        // that nothing changed
        {"a read-only Temp where system32 is still to be made", &kInstall,
         "mkdir -p \"$0/drive_c/Windows/Temp\" && "
         "mount -o bind,ro \"$0/drive_c/Windows/Temp\" \"$0/drive_c/Windows/Temp\"",
         INSTALL_FAIL_PERMISSIONS, "the disk is read-only", "cannot be made ready", "en", "nothing was changed"},
        // and in the run's language
        {"a directory at httpd.ini, -l ja", &installJa, "mkdir -p \"$0/drive_c/ZQ/httpd.ini\"", INSTALL_MAKE_DIR,
         "SID_CAUSE_DIRECTORY_IN_WAY", "C:\\ZQ\\httpd.ini", "ja"},
        // the account files, first written as working copies in Temp: the
        // line names the file the user knows, never the working name
        {"the disk filled at the account file", &kInstall, kSmallDisk, INSTALL_FAIL_PASSWORD_SET, "SID_CAUSE_NO_SPACE",
         "C:\\ZQ\\auth\\local.users", "en", "\\Temp\\", "replace", "Temp\\T3"},
        {"the disk filled at the profile", &kInstall, kSmallDisk, INSTALL_FAIL_PASSWORD_SET, "SID_CAUSE_NO_SPACE",
         "C:\\ZQ\\doc\\plugins\\framework\\framework.ini", "en", "\\Temp\\", "write", "Temp\\T4"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string script = std::string(row.refuse) + " || exit 97\nexec \"$@\"";
        if (row.fillChange != nullptr) {
            const long point = PointOf(*row.kind, row.fillChange, row.fillAbout);
            ASSERT_GT(point, 0) << "the run has no such change";
            script = std::string(row.refuse) + " || exit 97\n" + kFillAtHold;
            script.replace(script.find("POINT"), 5, std::to_string(point));
        }
        const std::string root = Machine("real" + std::to_string(++n), row.kind->installed);
        std::vector<std::string> arguments = {"-m", "sh", "-c", script, root, MediumHost() + "/setup.exe"};
        arguments.insert(arguments.end(), row.kind->arguments.begin(), row.kind->arguments.end());
        const setuptest::ChildResult run = setuptest::RunChild(
            kUnshare, arguments,
            {{"ZQ_SYSTEM_ROOT", root}, {"ZQ_TEST_SERVICE_LOG", root + "/service.log"}, {"LC_ALL", ""},
             {"LANG", "C.UTF-8"}});
        // The immutable flags go, so that the test's directory can.
        zqtest::RunHostTool({"chattr", "-R", "-i", root}, nullptr);
        if (run.exitCode == 97) GTEST_SKIP() << "this machine cannot refuse that way: " << run.err;
        EXPECT_EQ(row.status, run.exitCode) << run.err;
        // (The test's service script may say more on stderr on a full disk.)
        ASSERT_NE(std::string::npos, run.err.find("setup.exe: ")) << run.err;
        const std::string line = run.err.substr(run.err.rfind("setup.exe: "));
        const bool key = std::string(row.reason).rfind("SID_", 0) == 0;
        std::string reason = key ? setuptest::MessageText(row.reason, row.language) : row.reason;
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        EXPECT_NE(std::string::npos, line.find(reason)) << line;
        const std::string what = row.named.rfind("SID_", 0) == 0 ? setuptest::MessageText(row.named, row.language)
                                 : row.named.rfind("registry/", 0) == 0 || row.named.rfind("drive_c/", 0) == 0
                                     ? root + "/" + row.named
                                                                         : row.named;
        EXPECT_NE(std::string::npos, line.find(what)) << line;
        for (const char* guess : {"SID_INSTALL_FAIL_PERMISSIONS", "SID_UNINSTALL_FAIL_PERMISSIONS",
                                  "SID_INSTALL_NO_PACKAGES_ERR", "SID_INSTALL_FAIL_PASSWORD_SET", "SID_INSTALL_MAKE_DIR"}) {
            EXPECT_EQ(std::string::npos, line.find(setuptest::MessageText(guess, row.language))) << line;
        }
        if (row.notSaid != nullptr) {
            EXPECT_EQ(std::string::npos, line.find(row.notSaid)) << line;
        }
        for (const char* wrong : {"No such file or directory", "Input/output error", "is missing", "(1013)"}) {
            EXPECT_EQ(std::string::npos, line.find(wrong)) << line;
        }
    }
}

// What a directory holds: each node below it by its relative path, with a
// file's content.
std::map<std::string, std::string> Holding(const std::string& directory) {
    std::map<std::string, std::string> nodes;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const std::string relative = fs::relative(entry.path(), directory).string();
        nodes[relative] = entry.is_directory() ? "(directory)" : zqtest::ReadHostFile(entry.path().string());
    }
    return nodes;
}

// A failed install into a directory that was there before leaves it as it
// found it: the packages go, and so does everything the run copied there,
// its language files too (they are no entries of the product's list).
TEST_F(FailureCauseTest, AFailedInstallIntoAnExistingDirectoryLeavesItAsItFoundIt) {
    const struct {
        const char* name;
        const char* inTheWay;  // sh, run in the target with $0 the target
    } rows[] = {
        {"a directory at setup.exe", "mkdir -p \"$0/setup.exe/inner\""},
        {"an immutable setup.exe", "touch \"$0/setup.exe\" && chattr +i \"$0/setup.exe\""},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string root = Machine("existing" + std::to_string(++n), false);
        const std::string target = root + "/drive_c/ZQ";
        fs::create_directories(target + "/notes");
        setuptest::WriteFile(target + "/notes/mine.txt", "the user's own");
        if (zqtest::RunHostTool({"sh", "-c", row.inTheWay, target}, nullptr) != 0) {
            GTEST_SKIP() << "this machine cannot put that in the way";
        }
        const std::map<std::string, std::string> before = Holding(target);
        const setuptest::ChildResult run = Run(root, kInstall.arguments);
        zqtest::RunHostTool({"chattr", "-R", "-i", target}, nullptr);
        EXPECT_EQ(INSTALL_MAKE_DIR, run.exitCode) << run.err;
        EXPECT_EQ(before, Holding(target)) << run.err;
    }
}

}  // namespace
