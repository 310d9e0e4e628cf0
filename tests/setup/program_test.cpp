// setup.exe as a user runs it: copied into a medium, with a system root of
// its own and standard input closed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "frontends/entry.h"
#include "setup/installation.h"
#include "setup/installresult.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"

namespace {

using setuptest::MediumTest;
namespace fs = std::filesystem;

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The files of the temporary directory, by name.
std::vector<std::string> TempEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using SetupProgram = MediumTest;

// The last line of a log, without its CR LF.
std::string LastLogLine(const std::string& log) {
    std::string text = log;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

// What a script sees of a run: the exit status, one line on standard error
// for a failure (its result text and where the log is), and nothing on
// standard output from a silent or bundle run.
TEST_F(SetupProgram, EveryOutcomeHasItsExitStatusAndOneLineOnStandardError) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* resultKey;  // null: a success, nothing on standard error
        bool logged;            // the line names the run's log
        bool quiet;             // nothing on standard output
        std::function<void(const std::string& root)> before;
    };
    const std::function<void(const std::string&)> nothing = [](const std::string&) {};
    const std::string medium = MediumHost() + "/setup.exe";
    const auto environment = [](const std::string& root) {
        return std::map<std::string, std::string>{{"ZQ_SYSTEM_ROOT", root},
                                                  {"ZQ_TEST_SERVICE_LOG", root + "/service.log"}};
    };
    const std::vector<Row> rows = {
        {"silent install", {"-s", "-admin", "secret"}, 0, nullptr, false, true, nothing},
        {"help", {"-h"}, 0, nullptr, false, false, nothing},
        {"silent install without -admin", {"-s"}, 134, "SID_INSTALL_FAIL_BLANK_PASSWORD", true, true, nothing},
        {"refused downgrade", {"-s", "-admin", "x"}, 132, "SID_INSTALL_ERR_DOWNGRADE", true, true,
         [&](const std::string& root) {
             ASSERT_EQ(setuptest::RunChild(medium, {"-s", "-admin", "x"}, environment(root)).exitCode, 0);
             setuptest::WriteFile(root + "/drive_c/Program Files/ZQ Ondara/VERSION",
                                  "[version]\r\ncurrent=8.0.1\r\n");
         }},
        {"silent uninstall with nothing installed", {"-s", "-r"}, 118, "SID_NOTHING_LEFT_TO_UNINSTALL", true, true,
         nothing},
        {"bundle without the product", {"-b"}, 104, "SID_INSTALL_ROOT_NOT_FOUND", true, true, nothing},
        {"bundle uninstall: no run, no log", {"-b", "-r"}, 118, "SID_UNINSTALL_FAILURE", false, true, nothing},
        {"text uninstall cancelled at its question", {"-t", "-r"}, 120, "SID_UNINSTALL_USER_CANCEL", true, false,
         nothing},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string root = RootPath() + "/run" + std::to_string(++number);
        fs::create_directories(root);
        row.before(root);
        const setuptest::ChildResult run = setuptest::RunChild(medium, row.arguments, environment(root));
        EXPECT_EQ(run.exitCode, row.status) << run.err;
        if (row.quiet) {
            EXPECT_EQ(run.out, "");
        }
        if (row.resultKey == nullptr) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        const std::string log = root + "/drive_c/Windows/Temp/odxinstall.log";
        std::string line = "setup.exe: " + setuptest::MessageText(row.resultKey) + " (result " +
                           std::to_string(row.status) + "); ";
        line += row.logged ? "log: " + log : std::string("no log was written");
        EXPECT_EQ(run.err, line + "\n");
        if (row.logged) {
            // The log the line names holds the same outcome.
            EXPECT_EQ(LastLogLine(zqtest::ReadHostFile(log)), setuptest::MessageText(row.resultKey));
        }
    }
}

// A failure whose result code's text does not tell its cause names it, on
// standard error and as the log's last line, and the log says it in its own
// words; the exit status stays the result code.
TEST_F(SetupProgram, AFailureNamesItsCause) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* text;
        const char* logLine;  // null: the text alone
    };
    const std::string invalid = "The command line is not valid. ";
    const std::vector<Row> rows = {
        {"unknown option", {"-x"}, 101, "-x is not a valid option.", nullptr},
        {"GNU-style option", {"--silent"}, 101, "--silent is not a valid option. Did you mean -silent?", nullptr},
        {"option in capitals", {"-s", "-Admin", "x"}, 101, "-Admin is not a valid option. Did you mean -admin?",
         nullptr},
        {"words before the options", {"silent", "-s"}, 101, "silent is not a valid option. Did you mean -silent?",
         nullptr},
        {"value missing", {"-s", "-d"}, 101, "The option -d needs a value.", nullptr},
        {"value missing before another option", {"-s", "-p", "-admin", "x"}, 101, "The option -p needs a value.",
         nullptr},
        {"ten options", {"-s", "-c", "-f", "-n", "-backup", "-blank", "-reboot", "-update", "-remove", "-headless"},
         101, "More than nine options were given; at most nine are allowed.", nullptr},
        {"well-known port in a silent run", {"-s", "-admin", "x", "-p", "80"}, 115,
         "A silent installation (-s) does not use ports up to 1024. Give a port above 1024.",
         "Port number 80 is 1024 or below, which a silent install does not use."},
        {"one port for HTTP and HTTPS", {"-s", "-admin", "x", "-port", "18080", "-sslport", "18080"}, 124,
         "The HTTPS port must differ from the HTTP port.", "SSL port number 18080 is the HTTP port number."},
        {"a drive that does not exist", {"-s", "-admin", "x", "-d", "D:\\Apps"}, 108,
         "The drive of the installation directory does not exist.",
         "The drive of the target directory D:\\Apps does not exist."},
        // A drive root is refused (125) for what is wrong with it: the root
        // of a drive that is there as a root, a drive that is not there as
        // missing.
        {"the root of drive C:", {"-s", "-admin", "x", "-d", "C:\\"}, 125,
         "C:\\ is a drive root, which cannot be the installation directory. Give a directory on the drive.",
         "C:\\ cannot be the Target Directory."},
        {"a drive without its backslash", {"-s", "-admin", "x", "-d", "C:"}, 125,
         "C:\\ is a drive root, which cannot be the installation directory. Give a directory on the drive.",
         "C: cannot be the Target Directory."},
        {"the root of another drive that is there", {"-s", "-admin", "x", "-d", "E:\\"}, 125,
         "E:\\ is a drive root, which cannot be the installation directory. Give a directory on the drive.",
         nullptr},
        {"the root of a drive that does not exist", {"-s", "-admin", "x", "-d", "D:\\"}, 125,
         "The drive of the installation directory does not exist.", "D:\\ cannot be the Target Directory."},
    };
    fs::create_directories(RootPath() + "/drive_e");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const setuptest::ChildResult run = RunSetup(row.arguments);
        EXPECT_EQ(run.exitCode, row.status);
        const std::string text = (row.status == INSTALL_FAIL_CMDLINE ? invalid : std::string()) + row.text;
        EXPECT_EQ(run.err, "setup.exe: " + text + " (result " + std::to_string(row.status) + "); log: " + LogHost() +
                               "\n");
        const std::string log = zqtest::ReadHostFile(LogHost());
        EXPECT_EQ(LastLogLine(log), text);
        if (row.logLine != nullptr) {
            EXPECT_NE(log.find(row.logLine), std::string::npos) << log;
        }
        if (row.status == INSTALL_FAIL_CMDLINE) {
            // An invalid command line still shows the help.
            EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
        }
    }
}

// A medium without its install.ini (beside setup.exe), or with something
// other than a file in its place, lists no packages: the line names the
// file as missing, for the silent and the bundle install alike.
TEST_F(SetupProgram, AMediumWithoutItsInstallIniNamesTheFile) {
    const std::string ini = MediumHost() + "/install.ini";
    const std::string kept = RootPath() + "/install.ini.kept";
    fs::rename(ini, kept);
    struct Row {
        const char* name;
        std::function<void()> plant;
        const char* why;
    };
    const std::vector<Row> rows = {
        {"missing", [] {}, "is missing"},
        {"a directory in its place", [&] { fs::create_directories(ini + "/sub"); }, "is missing"},
    };
    for (const Row& row : rows) {
        row.plant();
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-s", "-admin", "x"}, std::vector<std::string>{"-b"}}) {
            SCOPED_TRACE(std::string(row.name) + ": " + arguments[0]);
            const setuptest::ChildResult run = RunSetup(arguments);
            EXPECT_EQ(run.exitCode, INSTALL_NO_PACKAGES_ERR);
            const std::string text = "The installation file " + ini + " " + row.why + ", so no packages are listed.";
            EXPECT_EQ(run.err, "setup.exe: " + text + " (result 128); log: " + LogHost() + "\n");
            EXPECT_EQ(LastLogLine(zqtest::ReadHostFile(LogHost())), text);
        }
        fs::remove_all(ini);
    }
    fs::rename(kept, ini);
}

// The help says what each option does in each kind of run: every row names
// the help's words and runs the program to see them hold.
TEST_F(SetupProgram, TheHelpSaysWhatTheOptionsDo) {
    const std::string help = RunSetup({"-h"}).out;
    const std::string medium = MediumHost() + "/setup.exe";
    const std::string targetHost = "/drive_c/Program Files/ZQ Ondara";
    const auto environment = [](const std::string& root) {
        return std::map<std::string, std::string>{{"ZQ_SYSTEM_ROOT", root},
                                                  {"ZQ_TEST_SERVICE_LOG", root + "/service.log"}};
    };
    const auto iniValue = [](const std::string& hostPath, const std::string& key) {
        const std::string text = zqtest::ReadHostFile(hostPath);
        size_t at = text.find("\n" + key + "=");
        if (at == std::string::npos) return std::string("<absent>");
        at += key.size() + 2;
        return text.substr(at, text.find_first_of("\r\n", at) - at);
    };
    struct Row {
        const char* name;
        const char* helpSays;
        bool installedBefore;  // the product installed with -port 18100 first
        std::vector<std::string> arguments;
        int status;
        std::function<void(const std::string& root)> check;
    };
    const std::vector<Row> rows = {
        {"-d on a new install", "-d, -directory DIR    The installation directory", false,
         {"-s", "-admin", "x", "-d", "C:\\Elsewhere"}, 0,
         [](const std::string& root) { EXPECT_TRUE(fs::exists(root + "/drive_c/Elsewhere/zqondarad.exe")); }},
        {"-headless", "-headless             Let the web server run without a desktop (Headless=Enable", false,
         {"-s", "-admin", "x", "-headless"}, 0,
         [&](const std::string& root) { EXPECT_EQ(iniValue(root + targetHost + "/httpd.ini", "Headless"), "Enable"); }},
        {"-user needs an existing User account", "-user PASSWORD        The password of the existing User account",
         false, {"-s", "-admin", "x", "-user", "y"}, 0,
         [&](const std::string& root) {
             EXPECT_EQ(zqtest::ReadHostFile(root + targetHost + "/auth/local.users").find("User:"), std::string::npos);
         }},
        {"an upgrade keeps its ports", "Upgrade (-s) of release 6.0 or later: it keeps its directory, ports", true,
         {"-s", "-port", "18200", "-d", "C:\\Elsewhere"}, 0,
         [&](const std::string& root) {
             EXPECT_EQ(iniValue(root + targetHost + "/httpd.ini", "PortNumber"), "18100");
             EXPECT_FALSE(fs::exists(root + "/drive_c/Elsewhere"));
         }},
        {"-n alone cancels the upgrade", "-n alone cancels the upgrade", true, {"-s", "-n"}, 113,
         [&](const std::string& root) {
             EXPECT_EQ(iniValue(root + targetHost + "/httpd.ini", "PortNumber"), "18100");
         }},
        {"-new replaces the settings", "-new                  Replace them with the settings above", true,
         {"-s", "-new", "-admin", "x", "-port", "18200"}, 0,
         [&](const std::string& root) {
             EXPECT_EQ(iniValue(root + targetHost + "/httpd.ini", "PortNumber"), "18200");
         }},
        {"-b reads no settings", "-b, -bundle           Only install the package files of install.ini", false,
         {"-b", "-d", "C:\\Elsewhere", "-headless"}, 104,
         [](const std::string& root) { EXPECT_FALSE(fs::exists(root + "/drive_c/Elsewhere")); }},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(help.find(row.helpSays), std::string::npos) << help;
        const std::string root = RootPath() + "/option" + std::to_string(++number);
        fs::create_directories(root);
        if (row.installedBefore) {
            ASSERT_EQ(setuptest::RunChild(medium, {"-s", "-admin", "x", "-port", "18100"}, environment(root)).exitCode,
                      0);
        }
        const setuptest::ChildResult run = setuptest::RunChild(medium, row.arguments, environment(root));
        EXPECT_EQ(run.exitCode, row.status) << run.err;
        row.check(root);
    }
}

TEST_F(SetupProgram, TheHelpLinesAreOneTable) {
    // Every option's description starts in one column, and no line carries
    // the description of a second option.
    const std::string help = RunSetup({"-h"}).out;
    std::istringstream lines(help);
    std::string line;
    size_t column = 0;
    int options = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '-') continue;
        ++options;
        const size_t gap = line.find("  ");
        ASSERT_NE(gap, std::string::npos) << line;
        const size_t text = line.find_first_not_of(' ', gap);
        if (column == 0) column = text;
        EXPECT_EQ(text, column) << line;
        // A second option's own entry ("-headless: ...") squeezed in.
        EXPECT_FALSE(std::regex_search(line.substr(text), std::regex(" -[a-z]+:"))) << line;
    }
    EXPECT_GE(options, 20);
}

TEST_F(SetupProgram, AppendedPackageIsInstalledWithTheProduct) {
    // A package of its own beside setup.exe, made by GNU tar and gzip.
    const std::string work = RootPath() + "/extra";
    fs::create_directories(work + "/files/extra");
    setuptest::WriteFile(work + "/files/extra/notes.txt", "extra notes\n");
    setuptest::WriteFile(work + "/header.xml",
                         "<KIVHeader>\n<Name>ondara-extra</Name>\n<Version>1.0</Version>\n"
                         "<Description><EN>Extra notes</EN></Description>\n"
                         "<Platforms><Platform>win-*-*-*</Platform></Platforms>\n"
                         "<InstallRoot>%ODXROOT%</InstallRoot>\n@FILES@\n</KIVHeader>\n");
    ASSERT_EQ(zqtest::RunHostTool({"sh", std::string(ZQ_SOURCE_DIR) + "/data/sample-product/make-package.sh",
                                   work + "/header.xml", work + "/files", MediumHost() + "/extra.kvp"},
                                  nullptr),
              0);
    auto run = RunSetup({"-s", "-admin", "x", "-a", "extra.kvp"}, {{"ZQ_TEST_SERVICE_LOG", RootPath() + "/svc"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string target = RootPath() + "/drive_c/Program Files/ZQ Ondara";
    EXPECT_EQ(zqtest::ReadHostFile(target + "/extra/notes.txt"), "extra notes\n");
    // The product's own optional packages land in their folders, once.
    EXPECT_TRUE(fs::exists(target + "/examples/hello.html"));
    EXPECT_TRUE(fs::exists(target + "/help/index.html"));
    EXPECT_FALSE(fs::exists(target + "/examples/examples"));
    EXPECT_FALSE(fs::exists(target + "/help/help"));
    // The medium's own install.ini does not change.
    EXPECT_EQ(zqtest::ReadHostFile(MediumHost() + "/install.ini"),
              zqtest::ReadHostFile(setuptest::SharedMedium() + "/install.ini"));
}

TEST_F(SetupProgram, HelpComesFromTheMediumsLanguageFile) {
    auto run = RunSetup({"-h"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
    // 31 lines, an empty line, then the wait for Enter.
    EXPECT_NE(run.out.find("-a, -append FILE"), std::string::npos);
    EXPECT_EQ(run.out.find("__unknown_string_id__"), std::string::npos);
    EXPECT_NE(run.out.find("\n\n\nPress Enter to finish.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");

    // The log is dated and holds no run line; the working copy of
    // install.ini is gone, and so is the temporary name's placeholder.
    std::string log = zqtest::ReadHostFile(LogHost());
    EXPECT_TRUE(std::regex_search(log, std::regex("^[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} [0-9]{1,2}:[0-9]{2}\r\n")))
        << log;
    EXPECT_EQ(log.find("Proceeding"), std::string::npos);
    EXPECT_EQ(TempEntries(TempHost()), std::vector<std::string>{"odxinstall.log"});
}

TEST_F(SetupProgram, HelpInUninstallModeKeepsTheMediumsInstallIni) {
    // -h before -r: help, with the run object reading install.ini in place.
    auto run = RunSetup({"-h", "-r"});
    EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
    EXPECT_EQ(zqtest::ReadHostFile(MediumHost() + "/install.ini"),
              zqtest::ReadHostFile(setuptest::SharedMedium() + "/install.ini"));
}

TEST_F(SetupProgram, FailedTextRunWaitsForEnter) {
    // With standard input closed nothing is confirmed: the uninstall does
    // not succeed, so the run ends with the wait for Enter.
    auto run = RunSetup({"-t", "-r"});
    EXPECT_EQ(run.exitCode, UNINSTALL_USER_CANCEL);
    size_t prompt = run.out.find("\n\nPress Enter to finish.\n");
    ASSERT_NE(prompt, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(prompt + 25), "\n\n");
    EXPECT_NE(zqtest::ReadHostFile(LogHost()).find("Proceeding with Text Uninstall ...\r\n"), std::string::npos);
}

TEST_F(SetupProgram, SelfxRenamesTheProgramInTheFirstLine) {
    auto run = RunSetup({"-h", "-selfx", "mysetup"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(FirstLine(run.out), "Usage: mysetup [options]");
}

struct HelpRow {
    const char* name;
    std::vector<std::string> arguments;
};

TEST_F(SetupProgram, InvalidCommandLinesShowTheHelp) {
    const HelpRow rows[] = {
        {"upper-case option", {"-S"}},
        {"value option without value", {"-s", "-d"}},
        {"unknown option", {"-silentx"}},
        {"words before the options", {"install", "-s"}},
        {"ten options", {"-s", "-c", "-f", "-n", "-backup", "-blank", "-reboot", "-update", "-remove", "-headless"}},
    };
    for (const HelpRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = RunSetup(row.arguments);
        EXPECT_EQ(run.exitCode, INSTALL_FAIL_CMDLINE);
        EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
        EXPECT_EQ(zqtest::ReadHostFile(LogHost()).find("Proceeding"), std::string::npos);
    }
}

TEST_F(SetupProgram, BundleUninstallRunsNothing) {
    // Nothing runs: no log and no working copy, only the failure's line.
    auto run = RunSetup({"-b", "-r"});
    EXPECT_EQ(run.exitCode, UNINSTALL_FAILURE);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(zqtest::HostExists(LogHost()));
    EXPECT_TRUE(TempEntries(TempHost()).empty());
}

TEST_F(SetupProgram, GraphicalModeWithoutADisplaySaysSoOnStandardError) {
    // No wizard can start (the toolkit would abort): the status of a program
    // that could not run one, and where to turn instead.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"-r"}}) {
        auto run = RunSetup(arguments, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("-s"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("-t"), std::string::npos) << run.err;
    }
}

TEST_F(SetupProgram, SilentRunsLogTheirFrontEndAndLanguage) {
    // An uninstall reads install.ini in place and changes nothing here.
    auto run = RunSetup({"-s", "-r", "-l", "xx"});
    EXPECT_EQ(run.exitCode, UNINSTALL_FAILURE) << run.err;  // nothing installed
    std::string log = zqtest::ReadHostFile(LogHost());
    EXPECT_NE(log.find("\r\nNon-fatal error;xx is an invalid locale;Using OS locale.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nProceeding with Silent Uninstall ...\r\n"), std::string::npos) << log;
    // Every line ends in CR LF.
    EXPECT_EQ(std::regex_search(log, std::regex("[^\r]\n")), false) << log;
}

TEST_F(SetupProgram, LanguageFromTheCommandLine) {
    setuptest::WriteFile(MediumHost() + "/setup_fr.loc",
                         "[install]\nSID_CMD_HELP1=Utilisation : setup [options]\n");
    auto french = RunSetup({"-h", "-l", "fr"});
    EXPECT_EQ(FirstLine(french.out), "Utilisation : setup [options]");
    // Keys the French file lacks come from setup_en.loc.
    EXPECT_NE(french.out.find("Press Enter to finish."), std::string::npos);

    // A medium without the German file.
    fs::remove(MediumHost() + "/setup_de.loc");
    auto german = RunSetup({"-h", "-l", "de"});
    EXPECT_EQ(FirstLine(german.out), "Usage: setup [options]");
    EXPECT_NE(zqtest::ReadHostFile(LogHost())
                  .find("The language file: setup_de.loc was not found by the installer.  Defaulting to "
                        "setup_en.loc\r\n"),
              std::string::npos);
}

TEST_F(SetupProgram, EnglishFallbackLiesBesideTheLanguageFileOnItsDrive) {
    // The medium on drive C:, the run started from the host's drive Z:.
    const std::string medium = RootPath() + "/drive_c/medium";
    setuptest::MakeMedium(medium);
    setuptest::WriteFile(medium + "/setup_fr.loc", "[install]\nSID_CMD_HELP1=Utilisation : setup [options]\n");
    auto run = setuptest::RunChild(medium + "/setup.exe", {"-h", "-l", "fr"}, {{"ZQ_SYSTEM_ROOT", RootPath()}});
    EXPECT_EQ(FirstLine(run.out), "Utilisation : setup [options]");
    EXPECT_EQ(run.out.find("__unknown_string_id__"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Press Enter to finish."), std::string::npos) << run.out;
}

TEST_F(SetupProgram, TheBuiltProgramHasItsTexts) {
    auto run = setuptest::RunChild(ZQ_SETUP_EXE, {"-h"}, {{"ZQ_SYSTEM_ROOT", RootPath()}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
    EXPECT_EQ(run.out.find("__unknown_string_id__"), std::string::npos) << run.out;
}

// Without its English texts (the fall-back of every language) a run would
// show keys, and an install would pass the bad file on to the installed
// copy: a missing, empty, cut or garbage setup_en.loc is refused at once, in
// the program's own English naming the file, with nothing on the machine or
// the medium changed, whatever was asked for.
TEST_F(SetupProgram, AMediumWithoutItsEnglishTextsIsRefusedBeforeAnyChange) {
    const std::string file = MediumHost() + "/setup_en.loc";
    const std::string english = zqtest::ReadHostFile(file);
    std::string garbage(4096, '\0');
    uint32_t seed = 2463534242u;
    for (char& c : garbage) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed & 0xff);
    }
    struct Row {
        const char* name;
        std::function<void()> plant;
        const char* fault;  // what the line says of the file
    };
    const std::vector<Row> rows = {
        {"missing", [&] { fs::remove(file); }, " is missing."},
        {"empty", [&] { setuptest::WriteFile(file, ""); }, " lacks the text SID_"},
        {"cut in a line", [&] { setuptest::WriteFile(file, english.substr(0, english.size() / 2)); },
         " lacks the text SID_"},
        {"one text short", [&] { setuptest::WriteFile(file, english.substr(0, english.rfind("\nSID_") + 1)); },
         " lacks the text SID_"},
        {"random bytes", [&] { setuptest::WriteFile(file, garbage); }, " lacks the text SID_"},
        {"texts under another section",
         [&] {
             std::string other = english;
             other.replace(other.find("[install]"), 9, "[other]");
             setuptest::WriteFile(file, other);
         },
         " lacks the text SID_"},
    };
    // The files of the machine and the medium. The machine's empty skeleton
    // directories come with the first program that starts at all.
    const auto files = [&] {
        std::map<std::string, std::string> tree = zqtest::TreeOf(RootPath());
        std::erase_if(tree, [](const auto& entry) { return entry.first.back() == '/'; });
        return tree;
    };
    const std::string head = "setup.exe: The installation files are incomplete: the English language file " + file;
    for (const Row& row : rows) {
        row.plant();
        // Each run is refused before its first change, so the files are
        // compared once for all the runs of a row.
        const std::map<std::string, std::string> before = files();
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-h"}, {"-s", "-admin", "x"}, {"-t"}, {"-s", "-r"}, {"-x"}}) {
            SCOPED_TRACE(std::string(row.name) + ": " + arguments[0] +
                         (arguments.size() > 1 ? " " + arguments[1] : std::string()));
            auto run = RunSetup(arguments);
            EXPECT_EQ(run.exitCode, INSTALL_NO_FILES_ERR);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.rfind(head + row.fault, 0), 0u) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
            EXPECT_NE(run.err.find("(result 102); no log was written\n"), std::string::npos) << run.err;
        }
        EXPECT_TRUE(files() == before) << row.name;
    }
}

// A log that cannot be opened stops no run, and adds no line of its own:
// the help says nothing on standard error, a failure its one result line,
// which says why there is no log.
TEST_F(SetupProgram, UnopenableLogIsReportedAndTheRunGoesOn) {
    // A directory that cannot be removed stands where the log goes (the
    // tests may run as root, so permissions would not stop the open).
    fs::create_directories(LogHost() + "/keep");
    const std::string noLog = "; no log was written (" + LogHost() + ": a directory stands at its name)\n";
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const std::vector<Row> rows = {
        {{"-h"}, 0, ""},
        {{"-x"}, 101, "setup.exe: The command line is not valid. -x is not a valid option. (result 101)" + noLog},
        {{"-s", "-r"}, 118, "setup.exe: " + setuptest::MessageText("SID_NOTHING_LEFT_TO_UNINSTALL") + " (result 118)" +
                                noLog},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments[0]);
        auto run = RunSetup(row.arguments);
        EXPECT_EQ(run.exitCode, row.status);
        EXPECT_EQ(run.err, row.err);
        if (row.arguments[0] == "-s") continue;
        EXPECT_EQ(FirstLine(run.out), "Usage: setup [options]");
    }
}

TEST_F(SetupProgram, EarlierLogIsReplaced) {
    fs::create_directories(TempHost());
    setuptest::WriteFile(LogHost(), "old run\r\n");
    ::chmod(LogHost().c_str(), 0444);
    auto run = RunSetup({"-h"});
    EXPECT_EQ(run.exitCode, 0);
    std::string log = zqtest::ReadHostFile(LogHost());
    EXPECT_EQ(log.find("old run"), std::string::npos) << log;
    EXPECT_FALSE(log.empty());
}

using SetupEntry = zqtest::SystemRootTest;

TEST_F(SetupEntry, Argv0IsPutBack) {
    std::filesystem::create_directories(HostPath("drive_c/medium"));
    WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntraceLogfile=C:\\zqtrace.log\r\n");
    // Once after a run (nothing runs for -b -r), once refused at the start.
    WriteHostFile("drive_c/medium/setup_en.loc",
                  zqtest::ReadHostFile(std::string(ZQ_SOURCE_DIR) + "/data/setup_en.loc"));
    Installation::SetSourceDirectoryForTests("C:\\medium");
    for (int status : {UNINSTALL_FAILURE, INSTALL_NO_FILES_ERR}) {
        char program[] = "setup";
        char bundle[] = "-b";
        char uninstall[] = "-r";
        char* argv[] = {program, bundle, uninstall, nullptr};
        EXPECT_EQ(SetupMain(3, argv), status);
        EXPECT_EQ(argv[0], program);
        std::filesystem::remove(HostPath("drive_c/medium/setup_en.loc"));
    }
    Installation::SetSourceDirectoryForTests(nullptr);
}

}  // namespace
