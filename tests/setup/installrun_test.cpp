// Whole runs of setup.exe -s from the sample medium, one machine per test:
// the tree, the package database (kivtool), the hive, the shortcuts, the
// moved log, the account file (htpasswd) and the service's own record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "setup/installresult.h"
#include "tests/setup/registryview.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/scriptserver.h"

namespace {

namespace fs = std::filesystem;
using zqtest::MakeKey;
using zqtest::RegistryText;

// Binary mode keeps CR LF as it is on the disk. A file that can't be opened gives an empty text
// rather than an error, so callers that need the file check for that themselves.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at LF and leaves the CR on each line: "a\r\nb\r\n" gives "a\r" and "b\r", with no empty
// line after the last LF. Callers that compare whole lines cut the CR first.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The English text of a message key, from the language file the medium
// carries.
std::string EnglishText(const std::string& key) {
    for (const std::string& line : Lines(ReadAll(std::string(ZQ_SOURCE_DIR) + "/data/setup_en.loc"))) {
        // rfind with position 0 tests the start of the line alone. The "=" belongs to the test, or
        // a key would also match a longer one that begins with it.
        if (line.rfind(key + "=", 0) == 0) {
            std::string text = line.substr(key.size() + 1);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            return text;
        }
    }
    // This marks the test as failed but doesn't stop it; the caller goes on with an empty text.
    ADD_FAILURE() << "no text for " << key;
    return "";
}

// A value of an ini text ("key=value" under "[section]"), or "<missing>".
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
    // The first match in the section wins, and names are compared exactly. Because a key must
    // stand at the start of its line, asking for PortNumber doesn't find SSLPortNumber.
    bool inSection = false;
    for (std::string line : Lines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inSection = line == "[" + section + "]";
        } else if (inSection && line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "<missing>";
}

// TargetHost() is the same directory seen from the host, so the two must change together.
constexpr const char* kTarget = "C:\\ZQ";
constexpr const char* kProductKey = "SOFTWARE\\Zaquent\\ZQ Ondara";
constexpr const char* kUninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";

// Starts setup as a child process and judges it by what it leaves under RootPath(), where drive_c
// is the C: drive. The log's place depends on the outcome: after a success the tests read
// odxinstall.log in the target, after a failure or a cancel the one at LogHost().
class InstallRunTest : public setuptest::MediumTest {
protected:
    std::string TargetHost() const { return RootPath() + "/drive_c/ZQ"; }
    std::string ServiceLogHost() const { return RootPath() + "/service.log"; }

    // Puts -s in front of the arguments, so each run here is silent. The environment variable
    // names the file that collects the service program's calls, which ServiceCalls() reads back.
    setuptest::ChildResult Setup(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "-s");
        return RunSetup(arguments, {{"ZQ_TEST_SERVICE_LOG", ServiceLogHost()}});
    }

    // The host path of a C: path.
    std::string HostOfC(const std::string& path) const {
        // Cuts the three characters "C:\" and turns the slashes: C:\ZQ\doc becomes drive_c/ZQ/doc
        // under the root. The path must begin with that drive, which is why tests assert it for a
        // registry value before they pass it in.
        std::string text = RootPath() + "/drive_c/" + path.substr(3);
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    }

    // Renames the installed program group to another folder beside it and
    // records that one, as an earlier release that named its group so
    // would have; returns its path.
    std::string MoveProgramGroupTo(const std::string& group, const char* name) {
        // Keeps the text up to and including the last backslash: C:\Menu\ZQ Ondara with the name
        // "Old Ondara" gives C:\Menu\Old Ondara. Folder and registry value must change together,
        // or the next run would look for a group that isn't there.
        const std::string moved = group.substr(0, group.rfind('\\') + 1) + name;
        fs::rename(HostOfC(group), HostOfC(moved));
        MakeKey(kProductKey, "ProgramGroup", moved.c_str());
        return moved;
    }

    // A new installation into C:\ZQ, checked only for its outcome.
    void InstallFresh(std::vector<std::string> extra = {}) {
        // Further options go behind the usual ones. The ASSERT lines below leave just this helper
        // when they fail; the calling test is marked as failed but runs on.
        std::vector<std::string> arguments{"-d", kTarget, "-admin", "secret"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        setuptest::ChildResult run = Setup(arguments);
        ASSERT_EQ(0, run.exitCode) << run.err;
        ASSERT_EQ(EnglishText("SID_INSTALL_SUCCESS"), LastLogLine(TargetHost() + "/odxinstall.log"));
        // The first installation's service calls are dropped, so that ServiceCalls() shows those
        // of the run under test.
        fs::remove(ServiceLogHost());
    }

    // The last line of the log carries the message of the run's result, so comparing it tells how
    // the run ended. A missing log reads like an empty one.
    static std::string LastLogLine(const std::string& path) {
        std::vector<std::string> lines = Lines(ReadAll(path));
        if (lines.empty()) return "<empty log>";
        std::string last = lines.back();
        if (!last.empty() && last.back() == '\r') last.pop_back();
        return last;
    }

    // One entry per call: the working directory, then the arguments, joined by "|", as in
    // "<target>|-k|stop". Without a log file the list is empty, which means the service program
    // was not called.
    std::vector<std::string> ServiceCalls() const {
        std::vector<std::string> calls;
        for (std::string& line : Lines(ReadAll(ServiceLogHost()))) calls.push_back(line);
        return calls;
    }

    // The records of kivtool query: "name version" per installed package.
    std::vector<std::string> InstalledPackages() const {
        std::string out;
        zqtest::RunHostTool({ZQ_KIVTOOL, "query"}, &out);
        std::vector<std::string> packages;
        for (const std::string& line : Lines(out)) {
            std::vector<std::string> fields;
            std::stringstream in(line);
            std::string field;
            while (std::getline(in, field, '\t')) fields.push_back(field);
            // A record has six fields separated by tabs; those that don't start with "0" are
            // skipped, and name and version are the second and third.
            if (fields.size() == 6 && fields[0] == "0") packages.push_back(fields[1] + " " + fields[2]);
        }
        return packages;
    }

    // With -v htpasswd checks a password instead of setting it, and -b takes it from the command
    // line; it exits with 0 on a match. A missing account file also gives false, so the tests pair
    // a wrong password with a right one.
    bool PasswordMatches(const std::string& user, const std::string& password) const {
        return zqtest::RunHostTool({"htpasswd", "-vb", TargetHost() + "/auth/local.users", user, password},
                                   nullptr) == 0;
    }

    // Makes the next run see another previous release while packages, files and registry stay
    // those of the real installation. The whole file is replaced, so the major, minor and build
    // keys are gone too.
    void SetPreviousVersion(const std::string& version) const {
        setuptest::WriteFile(TargetHost() + "/VERSION", "[version]\r\ncurrent=" + version + "\r\n");
    }

    // Back to a machine that never saw the product, for the next row.
    void ForgetEverything() const {
        // Takes away the target, the service's record, the free-space setting, the registry hive
        // and the package database. Removing what isn't there is no error, so this works after a
        // rolled-back run as well. The log at LogHost() stays; a test that needs a new one removes
        // it itself.
        fs::remove_all(TargetHost());
        fs::remove(ServiceLogHost());
        fs::remove(RootPath() + "/machine.ini");
        fs::remove(RootPath() + "/registry/hklm.hive");
        for (const char* file : {"zqokiv.db", "zqokivreg.ini", "zqokiv.log"}) {
            fs::remove(RootPath() + "/drive_c/Windows/" + file);
        }
    }

    // Replaces a package file of the medium with bytes that are no package:
    // the package manager refuses it even where the same version is installed.
    void CorruptPackage(const std::string& name) const {
        // The file keeps its name, so setup still finds it when it checks the file lists, and the
        // failure comes later, from the package manager.
        setuptest::WriteFile(MediumHost() + "/" + name, std::string(512, 'x'));
    }
};

TEST_F(InstallRunTest, NewInstallMakesAFinishedInstallation) {
    setuptest::ChildResult run = Setup({"-d", kTarget, "-admin", "secret", "-o", "9443"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::string target = TargetHost();

    // The tree.
    for (const char* file : {"zqondarad.exe", "doc/readme_en.txt", "httpd.ini", "auth/local.users", "install.ini",
                             "setup.exe", "setup_en.loc", "odx_16x16.ico", "odx_uninstall_16x16.ico",
                             "odxinstall.log", "VERSION"}) {
        EXPECT_TRUE(fs::exists(target + "/" + file)) << file;
    }
    const std::string version = ReadAll(target + "/VERSION");
    EXPECT_EQ("7.6.2778", IniValue(version, "version", "current"));
    EXPECT_EQ("7", IniValue(version, "version", "major"));
    EXPECT_EQ("6", IniValue(version, "version", "minor"));
    EXPECT_EQ("2778", IniValue(version, "version", "build"));
    // The value given with -o must arrive in the new httpd.ini; NewUpgradeReplacesTheSettings
    // shows the port that results without it.
    EXPECT_EQ("9443", IniValue(ReadAll(target + "/httpd.ini"), "httpd settings", "SSLPortNumber"));
    EXPECT_EQ(ReadAll(MediumHost() + "/install.ini"), ReadAll(target + "/install.ini"));
    // Compared with == inside EXPECT_TRUE, so that a difference doesn't print two whole programs
    // into the test's output.
    EXPECT_TRUE(ReadAll(MediumHost() + "/setup.exe") == ReadAll(target + "/setup.exe")) << "setup.exe differs";
    // The uninstall entry runs that copy.
    EXPECT_NE(fs::perms::none, fs::status(target + "/setup.exe").permissions() & fs::perms::owner_exec);
    EXPECT_TRUE(PasswordMatches("Admin", "secret"));
    EXPECT_FALSE(PasswordMatches("Admin", "wrong"));

    // The package database.
    const std::vector<std::string> packages = InstalledPackages();
    // The product's own package must have the exact version, while ondara-web is looked up by name
    // alone. The space in that prefix keeps a longer name from matching.
    EXPECT_NE(packages.end(), std::find(packages.begin(), packages.end(), "odxplugin 7.6.2778"));
    EXPECT_NE(packages.end(), std::find_if(packages.begin(), packages.end(),
                                           [](const std::string& p) { return p.rfind("ondara-web ", 0) == 0; }));

    // The hive and the shortcuts.
    EXPECT_EQ("7.6.2778", RegistryText(kProductKey, "version"));
    const std::string group = RegistryText(kProductKey, "ProgramGroup");
    EXPECT_EQ("C:\\ZQ\\setup.exe -uninstall", RegistryText(kUninstallEntry, "UninstallString"));
    EXPECT_EQ("ZQ Ondara", RegistryText(kUninstallEntry, "DisplayName"));
    EXPECT_EQ("C:\\ZQ\\odx_16x16.ico", RegistryText(kUninstallEntry, "DisplayIcon"));
    // Has to hold before the next line cuts three characters: a missing value reads "<missing>"
    // and would turn into a meaningless path.
    ASSERT_EQ(0u, group.rfind("C:\\", 0)) << group;
    std::string groupHost = RootPath() + "/drive_c/" + group.substr(3);
    std::replace(groupHost.begin(), groupHost.end(), '\\', '/');
    // The link's text is read like an ini file. Program and arguments are separate entries there,
    // whereas UninstallString above holds both in one line.
    const std::string uninstallLink = ReadAll(groupHost + "/" + EnglishText("SID_UNINSTALL_LINK") + ".lnk");
    EXPECT_EQ("C:\\ZQ\\setup.exe", IniValue(uninstallLink, "Shell Link", "Target"));
    EXPECT_EQ("-uninstall", IniValue(uninstallLink, "Shell Link", "Arguments"));
    EXPECT_TRUE(fs::exists(groupHost + "/" + EnglishText("SID_GUI_INSTALL_README") + ".lnk"));
    EXPECT_TRUE(fs::exists(groupHost + "/" + EnglishText("SID_PRODUCT_NAME") + ".lnk"));
    const std::string url = ReadAll(RootPath() + "/drive_c/Windows/system32/ZQ Ondara.url");
    EXPECT_NE(std::string::npos, url.find("[InternetShortcut]")) << url;
    EXPECT_NE(std::string::npos, url.find("URL=http://")) << url;

    // The log moved into the target, whole: dated first line, CR LF on
    // every line, the lines written after the move, nothing left in Temp.
    EXPECT_FALSE(fs::exists(LogHost()));
    const std::string log = ReadAll(target + "/odxinstall.log");
    const std::vector<std::string> lines = Lines(log);
    // Protects the access to lines[0] below, and a log this short could not hold a whole run
    // anyway.
    ASSERT_GT(lines.size(), 5u);
    // The pattern ends in \r because Lines() leaves it on the line and regex_match has to cover
    // the whole text.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{2}\r)"))) << lines[0];
    for (const std::string& line : lines) EXPECT_EQ('\r', line.empty() ? '\0' : line.back()) << line;
    EXPECT_NE(std::string::npos, log.find("No previous installation found;New install.\r\n"));
    // The run was started from another directory than the medium, yet found
    // every optional package file the medium holds.
    EXPECT_EQ(std::string::npos, log.find("ondara-base.kvp was not found")) << log;
    EXPECT_NE(std::string::npos, log.find("Install Successful\r\n"));
    EXPECT_NE(std::string::npos, log.find("Installation Summary:\r\n"));
    EXPECT_EQ(EnglishText("SID_INSTALL_SUCCESS"), LastLogLine(target + "/odxinstall.log"));

    // The service was installed and started from the target directory, with
    // no previous release's " -k".
    const std::string cwd = target;
    // The whole list is compared: on a machine without a previous installation nothing may be
    // stopped or uninstalled first.
    EXPECT_EQ((std::vector<std::string>{cwd + "|install", cwd + "|start"}), ServiceCalls());
}

TEST_F(InstallRunTest, KeepSettingsUpgradeOfAPackageManagerInstallationKeepsItsPorts) {
    InstallFresh({"-o", "9443"});
    // The first run was given no plain port, so the value it chose is read here instead of being
    // assumed.
    const std::string before = IniValue(ReadAll(TargetHost() + "/httpd.ini"), "httpd settings", "PortNumber");
    // No directory, password or port is given: the run has to find the previous installation
    // itself and keep what it finds there.
    setuptest::ChildResult run = Setup({});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::string log = ReadAll(TargetHost() + "/odxinstall.log");
    EXPECT_NE(std::string::npos, log.find("Upgrade install")) << log;
    EXPECT_EQ(EnglishText("SID_INSTALL_SUCCESS"), LastLogLine(TargetHost() + "/odxinstall.log"));
    const std::string httpd = ReadAll(TargetHost() + "/httpd.ini");
    EXPECT_EQ("9443", IniValue(httpd, "httpd settings", "SSLPortNumber"));
    EXPECT_EQ(before, IniValue(httpd, "httpd settings", "PortNumber"));
    EXPECT_TRUE(PasswordMatches("Admin", "secret")) << "the accounts stay";
    // The same medium is installed over itself, so the recorded previous version equals the new
    // one; equal versions count as an upgrade, not as a downgrade.
    EXPECT_EQ("7.6.2778", IniValue(ReadAll(TargetHost() + "/upgrade/upgrade.ini"), "upgrade", "version"));
    // Release 7 takes " -k" and " uninstall".
    const std::string cwd = TargetHost();
    // The order matters: the old service is stopped and unregistered before the new one is
    // registered and started.
    EXPECT_EQ((std::vector<std::string>{cwd + "|-k|stop", cwd + "|-k|uninstall", cwd + "|-k|install",
                                        cwd + "|-k|start"}),
              ServiceCalls());
}

// The program group the previous installation recorded goes with an
// upgrade; the new one takes its place.
TEST_F(InstallRunTest, UpgradeRemovesTheRecordedOldProgramGroup) {
    InstallFresh();
    const std::string group = RegistryText(kProductKey, "ProgramGroup");
    ASSERT_EQ(0u, group.rfind("C:\\", 0)) << group;
    // The new release would use the same group name again. Without the renaming, a group that was
    // never removed would look just like one that was made anew.
    const std::string oldGroup = MoveProgramGroupTo(group, "Old Ondara");

    setuptest::ChildResult run = Setup({});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_FALSE(fs::exists(HostOfC(oldGroup))) << "the recorded old group goes";
    // The registry must name the group in its regular place again, not the renamed one it held
    // before the run.
    EXPECT_EQ(group, RegistryText(kProductKey, "ProgramGroup"));
    EXPECT_TRUE(fs::exists(HostOfC(group) + "/" + EnglishText("SID_UNINSTALL_LINK") + ".lnk"));
}

// An upgrade whose completion fails (install.ini cannot be written into
// the target) rolls back to the previous registry entries, uninstall entry
// and program group, not the ones the completion had written.
TEST_F(InstallRunTest, UpgradeWhoseCompletionFailsGetsItsEntriesAndShortcutsBack) {
    InstallFresh();
    const std::string group = RegistryText(kProductKey, "ProgramGroup");
    ASSERT_EQ(0u, group.rfind("C:\\", 0)) << group;
    const std::string oldGroup = MoveProgramGroupTo(group, "Old Ondara");
    // The completion writes "ZQ Ondara" here, so this different text shows whether the previous
    // entry came back or the new one stayed.
    MakeKey(kUninstallEntry, "DisplayName", "ZQ Ondara (previous)");
    const std::string link = HostOfC(oldGroup) + "/" + EnglishText("SID_UNINSTALL_LINK") + ".lnk";
    const std::string linkBefore = ReadAll(link);
    // ReadAll() gives an empty text for a missing file; without this check two missing links would
    // compare as equal at the end.
    ASSERT_FALSE(linkBefore.empty());
    fs::remove(TargetHost() + "/install.ini");
    // A directory now stands where the file must be written, and the file put into it keeps it
    // from being removed as an empty one.
    fs::create_directories(TargetHost() + "/install.ini");
    setuptest::WriteFile(TargetHost() + "/install.ini/in-the-way", "x");

    setuptest::ChildResult run = Setup({});
    const std::string log = ReadAll(LogHost());
    // Registry entries and shortcuts were already replaced when install.ini failed, so the checks
    // below cover both: the old values are back, and the new group is gone.
    EXPECT_EQ(INSTALL_MAKE_DIR, run.exitCode) << log;
    EXPECT_EQ(oldGroup, RegistryText(kProductKey, "ProgramGroup"));
    EXPECT_EQ("ZQ Ondara (previous)", RegistryText(kUninstallEntry, "DisplayName"));
    EXPECT_EQ("C:\\ZQ\\setup.exe -uninstall", RegistryText(kUninstallEntry, "UninstallString"));
    EXPECT_EQ("7.6.2778", RegistryText(kProductKey, "version"));
    EXPECT_EQ(linkBefore, ReadAll(link)) << "the previous group's shortcuts are back";
    EXPECT_FALSE(fs::exists(HostOfC(group))) << "the group the completion made goes";
}

TEST_F(InstallRunTest, NewUpgradeReplacesTheSettings) {
    InstallFresh({"-o", "9443"});
    setuptest::ChildResult run = Setup({"-new", "-admin", "other"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(EnglishText("SID_INSTALL_SUCCESS"), LastLogLine(TargetHost() + "/odxinstall.log"))
        << ReadAll(TargetHost() + "/odxinstall.log");
    // The first installation used 9443. With -new that setting isn't carried over, and without -o
    // the port becomes 8443.
    EXPECT_EQ("8443", IniValue(ReadAll(TargetHost() + "/httpd.ini"), "httpd settings", "SSLPortNumber"));
    EXPECT_TRUE(PasswordMatches("Admin", "other"));
    EXPECT_FALSE(PasswordMatches("Admin", "secret"));
    EXPECT_TRUE(fs::exists(TargetHost() + "/zqondarad.exe"));
    // The previous packages went first and came back new.
    const std::string log = ReadAll(TargetHost() + "/odxinstall.log");
    EXPECT_NE(std::string::npos, log.find(";Success\r\n")) << log;
    const std::vector<std::string> packages = InstalledPackages();
    EXPECT_NE(packages.end(), std::find(packages.begin(), packages.end(), "odxplugin 7.6.2778"));
    const std::string cwd = TargetHost();
    const std::vector<std::string> calls = ServiceCalls();
    // Needed before the index below: size() is unsigned, so with fewer than two calls size() - 2
    // would wrap to a huge number. Just the last two calls are fixed here.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(cwd + "|-k|install", calls[calls.size() - 2]);
    EXPECT_EQ(cwd + "|-k|start", calls.back());
}

// One listed package of the previous version cannot be removed (its
// removal script fails): the replacement stops with 104 and the roll-back,
// rather than installing the new version beside what stayed and reporting
// success.
TEST_F(InstallRunTest, NewUpgradeWhosePreviousRemovalFailsRollsBack) {
    InstallFresh();
    const std::string package = RootPath() + "/made/web-addon.kiv";
    fs::create_directories(RootPath() + "/made");
    // The package's PreRemove command refers to a value that is set nowhere, so it installs
    // normally and fails when it is to be removed.
    ASSERT_EQ(0, zqtest::RunHostTool({zqtest::PythonProgram(), ZQ_TEST_DATA_DIR "/kiv/e2e/makepkg.py", "package",
                                      package, "web-addon", "1.0", "C:\\Prod\\web-addon",
                                      "<PreRemove>%ZQ_NO_SUCH_VALUE%\\x.exe</PreRemove>",
                                      "addon.txt=addon"},
                                     nullptr));
    std::string installed;
    ASSERT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "install", package}, &installed)) << installed;
    // Sorted here and again after the run, because the roll-back may put packages back in another
    // order than they had.
    std::vector<std::string> before = InstalledPackages();
    std::sort(before.begin(), before.end());
    ASSERT_NE(before.end(), std::find(before.begin(), before.end(), "web-addon 1.0")) << installed;
    // Listed among the product's packages.
    for (const std::string& where : {MediumHost(), TargetHost()}) {
    // The name goes into both the medium's and the installed install.ini, so the package is listed
    // whichever of the two is read. The list entry "ondara-examples" becomes
    // "ondara-examples;web-addon".
    std::string ini = ReadAll(where + "/install.ini");
    const size_t at = ini.find("ondara-examples");
    ASSERT_NE(std::string::npos, at);
    ini.insert(at + std::strlen("ondara-examples"), ";web-addon");
    setuptest::WriteFile(where + "/install.ini", ini);
    }

    setuptest::ChildResult run = Setup({"-new", "-admin", "other"});
    const std::string log = ReadAll(LogHost());
    EXPECT_EQ(INSTALL_ERR_KIV, run.exitCode) << log << ReadAll(TargetHost() + "/odxinstall.log");
    EXPECT_EQ(EnglishText("SID_INSTALL_ERR_KIV"), LastLogLine(LogHost())) << log;
    EXPECT_NE(std::string::npos, log.find(";Failure")) << log;
    // The previous packages are removed before the first new one is installed, so a failed removal
    // must end the run before any such line is logged.
    EXPECT_EQ(std::string::npos, log.find("Install of ")) << "nothing is installed over what stayed\n" << log;
    std::vector<std::string> after = InstalledPackages();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after) << "the roll-back puts the previous version back whole";
    EXPECT_TRUE(PasswordMatches("Admin", "secret")) << "the previous accounts stay";
    EXPECT_FALSE(PasswordMatches("Admin", "other"));
}

// A write of the run that fails (a directory where its file goes stands for
// a full or read-only disk at that write): the run reports the failure
// rather than 100, and rolls back.
TEST_F(InstallRunTest, AWriteThatFailsEndsTheRunRolledBack) {
    struct Row {
        const char* name;
        bool upgrade;         // over a kept installation, else a new one into C:\ZQ
        const char* blocked;  // below the target
        int exitCode;
    };
    // The first two rows block a file that a new installation writes itself, the third the account
    // file of an upgrade. The exit codes differ because a password that can't be set has its own
    // result.
    const Row rows[] = {
        {"httpd.ini of a new installation", false, "httpd.ini", INSTALL_MAKE_DIR},
        {"VERSION of a new installation", false, "VERSION", INSTALL_MAKE_DIR},
        {"the account file of a kept upgrade", true, "auth/local.users", INSTALL_FAIL_PASSWORD_SET},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ForgetEverything();
        // ForgetEverything() leaves this log, and the checks below must not read the previous
        // row's.
        fs::remove(LogHost());
        // Stays empty for a new installation, so the comparison after the run then demands that no
        // package is left.
        std::vector<std::string> packagesBefore;
        if (row.upgrade) {
            InstallFresh();
            packagesBefore = InstalledPackages();
            // The first installation has made this file; it must go before a directory of the same
            // name can take its place.
            fs::remove(TargetHost() + "/" + row.blocked);
        }
        // For a new installation this also creates C:\ZQ, so the target isn't empty when the run
        // begins.
        fs::create_directories(TargetHost() + "/" + row.blocked);
        // The upgrade is given a password too, since the account file has to be written for the
        // blocked path to matter.
        setuptest::ChildResult run = row.upgrade ? Setup({"-admin", "other"}) : Setup({"-d", kTarget, "-admin", "x"});
        const std::string log = ReadAll(LogHost());
        EXPECT_EQ(row.exitCode, run.exitCode) << log;
        EXPECT_NE(EnglishText("SID_INSTALL_SUCCESS"), LastLogLine(LogHost())) << log;
        EXPECT_EQ(packagesBefore, InstalledPackages()) << "rolled back";
        // What stood in the way belongs to the machine's state before the run, so the roll-back
        // must leave it alone.
        EXPECT_TRUE(fs::is_directory(TargetHost() + "/" + row.blocked));
        if (row.upgrade) {
            // No password was set: the rule that demands one stays off.
            EXPECT_EQ(0u, ReadAll(TargetHost() + "/doc/.htaccess").rfind("#require valid-user", 0));
            EXPECT_EQ("7.6.2778", RegistryText(kProductKey, "version"));
        } else {
            // A new installation that fails must leave neither a version in the registry nor the
            // program; an upgrade must keep the previous version's entry.
            EXPECT_EQ("<missing>", RegistryText(kProductKey, "version"));
            EXPECT_FALSE(fs::exists(TargetHost() + "/zqondarad.exe"));
        }
    }
}

TEST_F(InstallRunTest, NewAloneIsACancelThatBringsTheServiceBack) {
    InstallFresh();
    // NewUpgradeReplacesTheSettings gives a password along with -new and succeeds; here none is
    // given, and a silent run can't ask for one.
    setuptest::ChildResult run = Setup({"-n"});
    ASSERT_EQ(INSTALL_USER_CANCEL, run.exitCode) << run.err;
    EXPECT_EQ(EnglishText("SID_INSTALL_USER_CANCEL"), LastLogLine(LogHost()));
    const std::string cwd = TargetHost();
    // The service was already stopped and uninstalled when the run was cancelled, so the last two
    // calls are the roll-back's: the previous service is registered and started again.
    EXPECT_EQ((std::vector<std::string>{cwd + "|-k|stop", cwd + "|-k|uninstall", cwd + "|-k|install",
                                        cwd + "|-k|start"}),
              ServiceCalls());
    EXPECT_TRUE(PasswordMatches("Admin", "secret")) << "nothing of the installation was touched";
    EXPECT_TRUE(fs::exists(TargetHost() + "/httpd.ini"));
}

TEST_F(InstallRunTest, DowngradeIsRefusedAndNothingIsUndone) {
    InstallFresh();
    // 7.7 is newer than the medium's 7.6.2778. It has no build number, so major and minor must be
    // enough to decide.
    SetPreviousVersion("7.7");
    setuptest::ChildResult run = Setup({});
    ASSERT_EQ(INSTALL_ERR_DOWNGRADE, run.exitCode) << run.err;
    EXPECT_EQ(EnglishText("SID_INSTALL_ERR_DOWNGRADE"), LastLogLine(LogHost()));
    EXPECT_NE(std::string::npos, ReadAll(LogHost()).find("Previous installation found;7.7;Downgrade!"));
    // The versions are compared before the service is touched. That differs from the cancel in
    // NewAloneIsACancelThatBringsTheServiceBack, where stop and uninstall have to be undone.
    EXPECT_TRUE(ServiceCalls().empty()) << "the newer product's service is neither stopped nor reinstalled";
    EXPECT_TRUE(fs::exists(TargetHost() + "/httpd.ini"));
    EXPECT_TRUE(fs::exists(TargetHost() + "/zqondarad.exe"));
}

TEST_F(InstallRunTest, CorruptPackageInANewInstallRollsBack) {
    // The lists and file checks pass, so the run gets as far as installing packages and has
    // something to take back.
    CorruptPackage("ondara-web.kvp");
    setuptest::ChildResult run = Setup({"-d", kTarget, "-admin", "secret"});
    ASSERT_EQ(INSTALL_ERR_KIV, run.exitCode) << run.err;
    EXPECT_EQ(EnglishText("SID_INSTALL_ERR_KIV"), LastLogLine(LogHost())) << ReadAll(LogHost());
    EXPECT_FALSE(fs::exists(TargetHost())) << "the new, empty target directory goes";
    EXPECT_TRUE(InstalledPackages().empty());
    // The service is registered after the packages, so a failure among them must leave no call at
    // all.
    EXPECT_TRUE(ServiceCalls().empty());
    EXPECT_EQ("<missing>", RegistryText(kProductKey, "version"));
}

TEST_F(InstallRunTest, SettingsThatFailLeaveTheMediumWhole) {
    std::vector<std::string> before;
    // The order of a directory listing isn't fixed, so the names are sorted before they are
    // compared.
    for (const auto& entry : fs::directory_iterator(MediumHost())) before.push_back(entry.path().filename());
    std::sort(before.begin(), before.end());
    // Port 80 is refused in a silent run before a target directory is set;
    // the roll-back's uninstall list names setup.exe, install.ini, VERSION...
    setuptest::ChildResult run = Setup({"-p", "80", "-admin", "secret"});
    // Exit code and message differ in detail: the code is the general one for ports, while the
    // last log line names the refusal of a well-known port.
    ASSERT_EQ(INSTALL_FAIL_ALL_PORTS_IN_USE_ERR, run.exitCode) << run.err;
    EXPECT_EQ(EnglishText("SID_PORT_WELL_KNOWN_SILENT"), LastLogLine(LogHost())) << ReadAll(LogHost());
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(MediumHost())) after.push_back(entry.path().filename());
    std::sort(after.begin(), after.end());
    // zqtrace.ini is taken out of both lists, so whether it comes or goes during the run doesn't
    // count.
    after.erase(std::remove(after.begin(), after.end(), "zqtrace.ini"), after.end());
    before.erase(std::remove(before.begin(), before.end(), "zqtrace.ini"), before.end());
    EXPECT_EQ(before, after);
}

TEST_F(InstallRunTest, ForcedPackageManagerRootBecomesTheTarget) {
    // ODXROOT names a directory with the service program, but the product's
    // package is not installed: the installation must go there.
    ASSERT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "set-registry", "ODXROOT", kTarget}, nullptr));
    fs::create_directories(TargetHost());
    setuptest::WriteFile(TargetHost() + "/zqondarad.exe",
                         ReadAll(std::string(ZQ_SOURCE_DIR) + "/data/medium/odxplugin/files/zqondarad.exe"));
    fs::permissions(TargetHost() + "/zqondarad.exe", fs::perms::owner_all, fs::perm_options::add);
    // The medium's files are read before the run, because files written to the wrong directory
    // would land there; the checks at the end compare them.
    const std::string mediumProgram = ReadAll(MediumHost() + "/setup.exe");
    const std::string mediumVersion = ReadAll(MediumHost() + "/VERSION");

    setuptest::ChildResult run = Setup({"-admin", "secret"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(EnglishText("SID_INSTALL_SUCCESS"), LastLogLine(TargetHost() + "/odxinstall.log"));
    EXPECT_TRUE(fs::exists(TargetHost() + "/doc/readme_en.txt"));
    EXPECT_TRUE(PasswordMatches("Admin", "secret"));
    EXPECT_TRUE(mediumProgram == ReadAll(MediumHost() + "/setup.exe")) << "the medium's setup.exe changed";
    EXPECT_TRUE(mediumVersion == ReadAll(MediumHost() + "/VERSION")) << "the medium's VERSION changed";
    EXPECT_FALSE(fs::exists(MediumHost() + "/httpd.ini"));
    const std::string cwd = TargetHost();
    // The program found in the target is stopped, but there is no uninstall call before the new
    // service is registered, and none of the calls has "-k".
    EXPECT_EQ((std::vector<std::string>{cwd + "|stop", cwd + "|install", cwd + "|start"}), ServiceCalls());
}

TEST_F(InstallRunTest, RolledBackUpgradeGivesMovedUserFilesBack) {
    InstallFresh();
    // The previous installation is release 7.5, whose rule moves a user's
    // file aside; then the upgrade fails on a damaged package.
    std::string ini = ReadAll(MediumHost() + "/install.ini");
    // The medium's install.ini must contain this exact text; otherwise find() gives npos and
    // replace() throws, so the test can't go on with a rule that was never put in.
    ini.replace(ini.find("7.5.2410=rules_75"), std::strlen("7.5.2410=rules_75"), "7.5.2410=rules_user");
    ini += "\r\n[rules_user]\r\nmove=custom/user.cfg\r\n";
    setuptest::WriteFile(MediumHost() + "/install.ini", ini);
    fs::create_directories(TargetHost() + "/custom");
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after 21 bytes. The 30 are 29 written bytes and the literal's closing zero. A copy that
    // treats the file as text would lose some of them.
    const std::string userFile = std::string("user's own settings\r\n\0binary\xff", 30);
    setuptest::WriteFile(TargetHost() + "/custom/user.cfg", userFile);
    // Must equal the key changed above, since move rules are looked up by the full version text.
    SetPreviousVersion("7.5.2410");
    CorruptPackage("ondara-web.kvp");

    setuptest::ChildResult run = Setup({});
    ASSERT_EQ(INSTALL_ERR_KIV, run.exitCode) << run.err;
    const std::string log = ReadAll(LogHost());
    EXPECT_EQ(EnglishText("SID_INSTALL_ERR_KIV"), LastLogLine(LogHost())) << log;
    EXPECT_NE(std::string::npos, log.find("The file move ")) << "the move rule ran: " << log;
    EXPECT_EQ(userFile, ReadAll(TargetHost() + "/custom/user.cfg"));
    // The file must be moved back, not copied, and the record of the moves must go with it, or a
    // later upgrade would find traces of one that never finished.
    EXPECT_FALSE(fs::exists(TargetHost() + "/upgrade/custom/user.cfg"));
    EXPECT_FALSE(fs::exists(TargetHost() + "/upgrade/upgrade.ini"));
}

TEST_F(InstallRunTest, OlderReleaseWithBackupAndShortFreeSpace) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* freeSpace;
        const char* resultKey;
        bool installed;
        bool backedUp;
    };
    // The free space decides together with -force: with "1" there is no room for a backup, and
    // -force chooses between going on without it and a cancel. The last row has ample room and
    // needs no -force.
    const std::vector<Row> rows = {
        {"short space, without -force: cancelled", {"-backup"}, "1", "SID_INSTALL_USER_CANCEL", false, false},
        {"short space, with -force: goes on without a backup", {"-backup", "-force"}, "1", "SID_INSTALL_SUCCESS",
         true, false},
        {"room for the backup", {"-backup"}, "1000000000000", "SID_INSTALL_SUCCESS", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A 5.6 installation: its registry subkey, its directory and service.
        MakeKey(std::string(kProductKey) + "\\5.6", nullptr, nullptr);
        // An installation this old has no package database; the run can find it through these
        // registry entries and the program in the directory they name.
        MakeKey(kProductKey, "ProgramFiles", kTarget);
        fs::create_directories(TargetHost());
        setuptest::WriteFile(TargetHost() + "/zqondarad.exe",
                             ReadAll(std::string(ZQ_SOURCE_DIR) + "/data/medium/odxplugin/files/zqondarad.exe"));
        fs::permissions(TargetHost() + "/zqondarad.exe", fs::perms::owner_all, fs::perm_options::add);
        setuptest::WriteFile(TargetHost() + "/zqondarad.ini", "[httpd settings]\r\nPortNumber=8123\r\n");
        setuptest::WriteFile(RootPath() + "/machine.ini", std::string("[FreeSpace]\r\nC=") + row.freeSpace + "\r\n");

        std::vector<std::string> options = row.options;
        options.insert(options.end(), {"-admin", "secret"});
        setuptest::ChildResult run = Setup(options);
        ASSERT_EQ(row.installed ? 0 : INSTALL_USER_CANCEL, run.exitCode) << run.err;
        // A cancelled run leaves its log in the first place, a finished one has moved it into the
        // target.
        const std::string logPath = row.installed ? TargetHost() + "/odxinstall.log" : LogHost();
        EXPECT_EQ(EnglishText(row.resultKey), LastLogLine(logPath)) << ReadAll(logPath);
        // The backup lies inside the directory it saves, under safety and the directory's own
        // name. That is why the copy has to leave out safety itself.
        EXPECT_EQ(row.backedUp, fs::exists(TargetHost() + "/safety/ZQ/zqondarad.exe"));
        if (row.backedUp) {
            EXPECT_EQ("[httpd settings]\r\nPortNumber=8123\r\n", ReadAll(TargetHost() + "/safety/ZQ/zqondarad.ini"));
            EXPECT_FALSE(fs::exists(TargetHost() + "/safety/ZQ/safety")) << "the backup never copies itself";
        }
        EXPECT_EQ(row.installed, fs::exists(TargetHost() + "/VERSION"));
        if (row.installed) {
            // The port comes from the old zqondarad.ini and must appear in the new httpd.ini,
            // although no port was given to the run.
            EXPECT_EQ("8123", IniValue(ReadAll(TargetHost() + "/httpd.ini"), "httpd settings", "PortNumber"));
        }
        // The 5.6 service is stopped and removed ("remove", no " -k"); the
        // cancel brings it back, the install puts the new one in place.
        const std::string cwd = TargetHost();
        const std::vector<std::string> calls = ServiceCalls();
        // Protects the four accesses below.
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(cwd + "|stop", calls[0]);
        EXPECT_EQ(cwd + "|remove", calls[1]);
        EXPECT_EQ(cwd + "|install", calls[2]);
        EXPECT_EQ(cwd + "|start", calls[3]);
        // The rows share one machine: without this the next row would find this row's VERSION,
        // packages and backup instead of a bare 5.6 installation.
        ForgetEverything();
    }
}

}  // namespace
