// The run object: construction from the command line, the working copy of
// install.ini, the plain answers of the silent front-end and its utilities.
#include <gtest/gtest.h>

#include <csignal>

#include "foundation/cclibrary.h"
#include "foundation/ccprofile.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "platform/pathmap.h"
#include "platform/terminal.h"
#include "setup/installation.h"
#include "tests/setup/installationaccess.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/quietsink.h"

namespace {

using setuptest::DrivePath;
using setuptest::WriteFile;
namespace fs = std::filesystem;

// Reaches the fields that have no accessor.
class OpenRun : public Installation {
public:
    using Installation::Installation;
    // The null check covers runs made without a command line, which open no log, and fclose on
    // null is undefined. The pointer is cleared because the base destructor still runs after this
    // one and must not find a closed stream.
    ~OpenRun() override {
        if (Facts().log.ptrLog != nullptr) fclose(Facts().log.ptrLog);
        Facts().log.ptrLog = nullptr;
    }
    int Silent() { return Facts().bSilent; }
    int Force() { return Facts().bForce; }
    int PreviousBuild() { return Facts().iPreviousBuild; }
    void SetPreviousVersionText(const char* text) { Facts().ccsPreviousVersion = text; }
    // The host name is kept with the settings, not with the run facts that the other helpers
    // reach, so it needs its own way in.
    void SetHostnameText(const char* text) { InstallationTestAccess::Settings(*this).ccsHostname = text; }
    const char* Version() { return Facts().ccsVersion.GetString(); }

private:
    // Returns a reference to the run's own facts, so the setters above change the run itself and
    // not a copy.
    RunFacts& Facts() { return InstallationTestAccess::Facts(*this); }
};

// The layout matters to several tests. [packages] lists odxweb before odx, while the section [odx]
// stands before [odxweb]. The text ends inside [odxweb] with a line break, so a key appended to it
// belongs to that section.
const char* const kInstallIni =
    "[packages]\nodxweb=1\nodx=1\n\n[odx]\nname=ZQ Ondara\nrequired_install_files=odxplugin.kvp\n\n"
    "[odxweb]\nname=Web\nrequired_install_files=ondara-web.kvp\n";

// Gives each test a system root with a small medium on it. The medium holds just install.ini and
// one language file, which is enough to construct a run; tests that install packages build a full
// medium of their own.
class RunObject : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        // Trace settings of the test's own machine, never beside the test program.
        std::filesystem::create_directories(HostPath("drive_c"));
        // Written before the library starts, so that the settings are already in place if the
        // start reads them.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntraceLogfile=C:\\zqtrace.log\r\n");
        // A fatal failure here skips the test body, but gtest still calls TearDown.
        ASSERT_EQ(CCLibraryStart(), 1);
        fs::create_directories(SourceHost());
        WriteFile(SourceHost() + "/install.ini", kInstallIni);
        WriteFile(SourceHost() + "/setup_en.loc", "[install]\nSID_A=A\n");
        // This is static state shared by all runs in the process, so it has to be set before a
        // test constructs its first run.
        Installation::SetSourceDirectoryForTests(DrivePath(SourceHost()).c_str());
    }
    void TearDown() override {
        // The static override would outlive the test and point the next one at a medium that is
        // not its own.
        Installation::SetSourceDirectoryForTests(nullptr);
        CCLibraryStop();
    }
    std::string SourceHost() const { return RootPath() + "/medium"; }
    std::string TempHost() const { return HostPath("drive_c/Windows/Temp"); }
    // Sorted because a directory iterator gives no fixed order. The iterator throws when the
    // directory does not exist, so a caller that cannot be sure of it has to check first.
    std::vector<std::string> TempNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(TempHost())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Copies the entries into a vector, so that a whole list is compared in one expectation, order
// included, and gtest can print both sides on a mismatch.
std::vector<std::string> Items(const CCDelimitedStringList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Length(); ++i) items.push_back(list.GetAt(i));
    return items;
}

TEST_F(RunObject, ConstructedWithItsInitialValues) {
    // The run keeps this very pointer and does not copy the command line. The line is therefore
    // declared before the run, so that it is destroyed after it.
    auto line = setuptest::ParseArguments({"-s"});
    OpenRun run(line.get());
    EXPECT_EQ(run.GetCommandLine(), line.get());
    EXPECT_EQ(run.GetPort(), 8000);
    EXPECT_EQ(run.GetSslPort(), 8443);
    EXPECT_EQ(run.GetPreviousPortValue(), -1);
    EXPECT_EQ(run.GetPreviousMajor(), -1);
    EXPECT_EQ(run.GetPreviousMinor(), -1);
    EXPECT_EQ(run.GetPreviousVersion(), nullptr);
    EXPECT_STREQ(run.Version(), "7.6.2778");
    EXPECT_EQ(run.GetKeepSettings(), 1);
    EXPECT_EQ(run.GetStandardUninstall(), 1);
    // One sum checks eight flags at once: it is 0 when none is set. On a failure it tells how many
    // are set, not which.
    EXPECT_EQ(run.IsUpgrade() + run.IsDowngrade() + run.IsKivUpgrade() + run.IsKivRootForced() + run.IsVersion20() +
                  run.IsTargetDirFlagged() + run.IsUninstallMode() + run.Force(),
              0);
    EXPECT_EQ(run.Silent(), 1);
    EXPECT_EQ(std::string(run.GetSourceDirectory()), DrivePath(SourceHost()) + "\\");
    EXPECT_STREQ(run.GetLanguageCode(), "en");
    EXPECT_EQ(std::string(run.GetLocPath()), DrivePath(SourceHost()) + "\\setup_en.loc");
    EXPECT_EQ(std::string(run.GetLicensePath()), DrivePath(SourceHost()) + "\\license_en.txt");
    EXPECT_NE(run.GetLogFile(), nullptr);
    EXPECT_EQ(run.GetProgramGroup(), nullptr);
    EXPECT_STREQ(run.GetTargetDirectory(), "");
    EXPECT_EQ(Items(run.GetOldVersions()),
              (std::vector<std::string>{"2.0", "3.0", "4.0", "4.1", "5.0", "5.1", "5.4", "5.5", "5.6"}));
    auto setupFiles = Items(run.GetSetupFiles());
    // Fatal on purpose: the lines below index up to 23, which is valid only with 24 entries.
    ASSERT_EQ(setupFiles.size(), 24u);
    EXPECT_EQ(setupFiles[0], "install.ini");
    EXPECT_EQ(setupFiles[1], "setup.exe");
    EXPECT_EQ(setupFiles[7], "setup_en.loc");
    EXPECT_EQ(setupFiles[23], "setup_zh-tw.loc");
    EXPECT_EQ(run.GetPackages().Length() + run.GetFilesList().Length() + run.GetUninstallPackages().Length(), 0);
}

TEST_F(RunObject, NoArgumentConstructorHasNoSideEffects) {
    {
        OpenRun run;
        EXPECT_EQ(run.GetCommandLine(), nullptr);
        EXPECT_EQ(run.GetLogFile(), nullptr);
        EXPECT_EQ(run.FindOption("s"), -1);
        EXPECT_EQ(run.KeepSettings(), 1);
    }
    // Temp may not exist at all after such a run, and listing a missing directory would throw. The
    // test passes when the directory is absent or empty.
    EXPECT_FALSE(zqtest::HostExists(TempHost()) && !TempNames().empty());
}

TEST_F(RunObject, InstallReadsAWorkingCopyAndUninstallTheFileItself) {
    {
        auto line = setuptest::ParseArguments({"-s"});
        OpenRun run(line.get());
        std::string copy = run.GetInstallIniPath();
        EXPECT_EQ(copy.rfind("C:\\Windows\\Temp\\T", 0), 0u) << copy;
        EXPECT_EQ(TempNames().size(), 2u);  // the log and the copy
        // Takes the part after the last backslash, so C:\Windows\Temp\Tabc gives Tabc, and looks
        // it up under the host's Temp directory. The copy must equal the medium's file byte for
        // byte.
        EXPECT_EQ(zqtest::ReadHostFile(TempHost() + "/" + copy.substr(copy.rfind('\\') + 1)), kInstallIni);
    }
    // Clears what the first run left, so that the exact list checked below holds the second run's
    // files alone. TempNames returns a finished vector, so removing files while looping over it is
    // harmless.
    for (const std::string& name : TempNames()) fs::remove(TempHost() + "/" + name);
    {
        auto line = setuptest::ParseArguments({"-s", "-uninstall"});
        OpenRun run(line.get());
        EXPECT_EQ(std::string(run.GetInstallIniPath()), DrivePath(SourceHost()) + "\\install.ini");
        EXPECT_EQ(TempNames(), std::vector<std::string>{"odxinstall.log"});
    }
}

TEST_F(RunObject, AppendChangesOnlyTheWorkingCopy) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        const char* files;
    };
    // In the third row both names are given: -append wins although -a comes first, and short.kvp
    // is not added at all.
    const Row rows[] = {
        {"long name", {"-s", "-append", "extra.kvp"}, "odxplugin.kvp;extra.kvp"},
        {"short name", {"-s", "-a", "x.kvp"}, "odxplugin.kvp;x.kvp"},
        {"long name first", {"-a", "short.kvp", "-append", "long.kvp"}, "odxplugin.kvp;long.kvp"},
        // Uninstall mode reads the medium's file itself: nothing is added.
        {"uninstall mode", {"-uninstall", "-s", "-a", "x.kvp"}, "odxplugin.kvp"},
        {"uninstall mode with help", {"-r", "-h", "-append", "x.kvp"}, "odxplugin.kvp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto line = setuptest::ParseArguments(row.arguments);
        OpenRun run(line.get());
        CCString files;
        // Reads through the path the run itself reports: the working copy for an install, the
        // medium's own file in uninstall mode.
        CCGetProfileString("odx", "required_install_files", "", &files, run.GetInstallIniPath());
        EXPECT_STREQ(files.GetString(), row.files);
        // Checked in every row because the rows share one medium. An entry written to it would
        // also turn up in the next row's list.
        EXPECT_EQ(zqtest::ReadHostFile(SourceHost() + "/install.ini"), kInstallIni);
    }
}

TEST_F(RunObject, OptionsSetTheFlags) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int silent, force, keep, uninstall;
    };
    // The numbers stand for silent, force, keep and uninstall. The row with -t shows the defaults
    // 0, 0, 1, 0; each other row differs from them only by what its options set. Only -f sets the
    // force flag, while -new and -n clear keep.
    const Row rows[] = {
        {"none", {"-t"}, 0, 0, 1, 0},
        {"silent long", {"-silent"}, 1, 0, 1, 0},
        {"force", {"-s", "-f"}, 1, 1, 1, 0},
        {"force is not -force", {"-s", "-force"}, 1, 0, 1, 0},
        {"new", {"-new"}, 0, 0, 0, 0},
        {"n", {"-n"}, 0, 0, 0, 0},
        {"uninstall", {"-uninstall"}, 0, 0, 1, 1},
        {"r", {"-r", "all"}, 0, 0, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto line = setuptest::ParseArguments(row.arguments);
        OpenRun run(line.get());
        EXPECT_EQ(run.Silent(), row.silent);
        EXPECT_EQ(run.Force(), row.force);
        EXPECT_EQ(run.GetKeepSettings(), row.keep);
        EXPECT_EQ(run.IsUninstallMode(), row.uninstall);
    }
}

TEST_F(RunObject, TargetDirectoryFlagIsReadFromInstallIni) {
    WriteFile(SourceHost() + "/install.ini", std::string(kInstallIni) + "targetdir=flagged\n");
    auto line = setuptest::ParseArguments({"-s"});
    OpenRun run(line.get());
    // The key went into section odxweb, the last one: not the flag.
    EXPECT_EQ(run.IsTargetDirFlagged(), 0);
    // Replaces the whole file, so the key now stands under [odx], where it counts. A second run is
    // constructed because the check is on what a new run reads from the changed file.
    WriteFile(SourceHost() + "/install.ini", "[odx]\ntargetdir=flagged\n");
    OpenRun flagged(line.get());
    EXPECT_EQ(flagged.IsTargetDirFlagged(), 1);
}

TEST_F(RunObject, PlainAnswersComeFromTheCommandLine) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int keep, backup, conflicts, removePackages, updateOrRemove, askForce, plugins;
    };
    // AskUpdateOrRemove gives 1 for update, 0 for remove and -1 when neither is asked for. -f also
    // counts as remove there and confirms removing packages, but it does not confirm removing
    // conflicts. With both -remove and -update the answer is 1, yet the two removal confirmations
    // stay at 1.
    const Row rows[] = {
        {"nothing", {"-s"}, 1, 0, 0, 0, -1, INSTALL_USER_CANCEL, UNINSTALL_USER_CANCEL},
        {"new backup", {"-s", "-new", "-backup"}, 0, 1, 0, 0, -1, INSTALL_USER_CANCEL, UNINSTALL_USER_CANCEL},
        {"remove", {"-s", "-remove"}, 1, 0, 1, 1, 0, INSTALL_USER_CANCEL, UNINSTALL_USER_CANCEL},
        {"f", {"-s", "-f"}, 1, 0, 0, 1, 0, INSTALL_USER_CANCEL, UNINSTALL_SUCCESS},
        {"update wins", {"-s", "-remove", "-update"}, 1, 0, 1, 1, 1, INSTALL_USER_CANCEL, UNINSTALL_USER_CANCEL},
        {"force", {"-s", "-force"}, 1, 0, 0, 0, -1, INSTALL_SUCCESS, UNINSTALL_USER_CANCEL},
        {"options ignore case", {"-s", "-n", "-update"}, 0, 0, 0, 0, 1, INSTALL_USER_CANCEL, UNINSTALL_USER_CANCEL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto line = setuptest::ParseArguments(row.arguments);
        OpenRun run(line.get());
        // Both lists stay empty: the answers are expected to follow from the options alone,
        // whatever the lists hold.
        CCDelimitedStringList a;
        CCDelimitedStringList b;
        EXPECT_EQ(run.KeepSettings(), row.keep);
        EXPECT_EQ(run.WantBackup(), row.backup);
        EXPECT_EQ(run.ConfirmRemoveConflicts(a, b), row.conflicts);
        EXPECT_EQ(run.ConfirmRemovePackages(a), row.removePackages);
        EXPECT_EQ(run.AskUpdateOrRemove(a), row.updateOrRemove);
        // The option is asked for as FORCE and given as -force, so the match must ignore case. -f
        // does not count as this option: its row still expects the cancel code.
        EXPECT_EQ(run.AskOption(UNINSTALL_SUCCESS, "FORCE"), row.askForce);
        EXPECT_EQ(run.ListPluginsAndConfirm(a), row.plugins);
        // This answer and the next are the same in every row, so no option used here changes them.
        EXPECT_EQ(run.AskRetryDownload(), -1);
        EXPECT_EQ(run.OnDirectoryNotEmpty(), UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR);
    }
}

TEST_F(RunObject, StandardOrCompleteUninstall) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int standard;
    };
    // Only the value all, in either case, makes the uninstall complete; no value or another word
    // leaves it standard. When -uninstall is present, the value of -r is ignored: "-r all
    // -uninstall" is standard.
    const Row rows[] = {
        {"r ALL", {"-s", "-r", "ALL"}, 0},
        {"uninstall all", {"-s", "-uninstall", "all"}, 0},
        {"r alone", {"-s", "-r"}, 1},
        {"r other", {"-s", "-r", "everything"}, 1},
        {"uninstall counts over r", {"-r", "all", "-uninstall", "some"}, 1},
        {"uninstall without value counts over r", {"-r", "all", "-uninstall"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto line = setuptest::ParseArguments(row.arguments);
        OpenRun run(line.get());
        EXPECT_EQ(run.IsStandardUninstall(), row.standard);
        // The run still holds the log open, and its last lines may be in the stream's buffer.
        // Without the flush the read below could miss them.
        fflush(run.GetLogFile());
        std::string log = zqtest::ReadHostFile(TempHost() + "/odxinstall.log");
        EXPECT_NE(log.find(row.standard ? "Performing standard uninstall...\r\n"
                                        : "Performing complete uninstall...\r\n"),
                  std::string::npos);
    }
}

TEST_F(RunObject, PluginListIsLogged) {
    auto line = setuptest::ParseArguments({"-s", "-f"});
    OpenRun run(line.get());
    CCDelimitedStringList others;
    others.Split("plugin-a;plugin-b", ";");
    // The -f on the command line turns the answer from cancel into success. The names must be
    // logged one to a line, in list order.
    EXPECT_EQ(run.ListPluginsAndConfirm(others), UNINSTALL_SUCCESS);
    fflush(run.GetLogFile());
    std::string log = zqtest::ReadHostFile(TempHost() + "/odxinstall.log");
    EXPECT_NE(log.find("The following plug-ins were installed by kiv:\r\nplugin-a\r\nplugin-b\r\n"),
              std::string::npos);
}

TEST_F(RunObject, PreviousVersionParts) {
    struct Row {
        const char* text;
        int major, minor, build;
    };
    // A part the text lacks stays at -1: "6.1" gives 6, 1, -1 and the empty text gives -1 three
    // times. So -1 means unknown, which differs from a real 0.
    for (const Row& row : {Row{"6.1", 6, 1, -1}, Row{"7.5.1234", 7, 5, 1234}, Row{"", -1, -1, -1},
                           Row{"5", 5, -1, -1}}) {
        SCOPED_TRACE(row.text);
        // A new run for each row, so that a part left over from the row before cannot pass for a
        // parsed one.
        OpenRun run;
        run.SetPreviousVersionText(row.text);
        run.ParsePreviousVersion();
        EXPECT_EQ(run.GetPreviousMajor(), row.major);
        EXPECT_EQ(run.GetPreviousMinor(), row.minor);
        EXPECT_EQ(run.PreviousBuild(), row.build);
    }
}

TEST_F(RunObject, UrlIsBuiltOnce) {
    OpenRun run;
    run.SetHostnameText("H");
    run.SetPort(8080);
    EXPECT_STREQ(run.GetUrl(), "http://H:8080/");
    run.SetPort(9090);
    // The first GetUrl fixes the text, and a later SetPort does not change it. Host name and port
    // must therefore be set before anything asks for the URL.
    EXPECT_STREQ(run.GetUrl(), "http://H:8080/");
}

TEST_F(RunObject, FilesListTakesNewEntriesOnce) {
    OpenRun run;
    CCDelimitedStringList first;
    first.Split("a.kvp;b.kvp", ";");
    run.AddToFilesList(first);
    CCDelimitedStringList second;
    // Of these four, b.kvp and a.kvp are already listed and are dropped. c.kvp and C.kvp both go
    // in, since the comparison is case-sensitive. Entries keep the order in which they first came.
    second.Split("b.kvp;c.kvp;a.kvp;C.kvp", ";");
    run.AddToFilesList(second);
    CCDelimitedStringList empty;
    run.AddToFilesList(empty);
    EXPECT_EQ(Items(run.GetFilesList()), (std::vector<std::string>{"a.kvp", "b.kvp", "c.kvp", "C.kvp"}));
}

TEST_F(RunObject, DefaultProgramGroupIsTheFirstPackagesName) {
    auto line = setuptest::ParseArguments({"-s"});
    OpenRun run(line.get());
    // The program group is null after construction, so this call has to come before the getter.
    // The result is the name from [odx], although [packages] lists odxweb first.
    run.ReadDefaultProgramGroup();
    EXPECT_STREQ(run.GetProgramGroup(), "ZQ Ondara");
}

TEST_F(RunObject, ServiceExecutableIsAFile) {
    OpenRun run;
    std::string directory = DrivePath(SourceHost());
    EXPECT_EQ(run.HasServiceExecutable(directory.c_str()), 0);
    // A directory with the program's name must not count, so a check for mere existence would fail
    // here.
    fs::create_directories(SourceHost() + "/zqondarad.exe/inside");
    EXPECT_EQ(run.HasServiceExecutable(directory.c_str()), 0);
    // The directory has a child, so a plain remove would fail, and the file below cannot be
    // created while the name is taken.
    fs::remove_all(SourceHost() + "/zqondarad.exe");
    WriteFile(SourceHost() + "/zqondarad.exe", "#!/bin/sh\n");
    EXPECT_EQ(run.HasServiceExecutable(directory.c_str()), 1);
}

// A sink that counts the live instances.
class CountedSink : public zqtest::QuietSink {
public:
    // The counter belongs to the test and must outlive every sink, as the destructor still writes
    // to it.
    explicit CountedSink(int* live) : live_(live) { ++*live_; }
    ~CountedSink() override { --*live_; }

private:
    int* live_;
};

TEST_F(RunObject, ProgressSinkIsOwnedByTheRun) {
    int live = 0;
    {
        OpenRun run;
        auto* first = new CountedSink(&live);
        run.SetProgress(first);
        // If the run ended its old sink without comparing the pointers first, it would be left
        // holding a deleted object here.
        run.SetProgress(first);  // the same sink again stays
        EXPECT_EQ(live, 1);
        // The new sink exists before SetProgress is entered, so the count goes from 1 to 2 and
        // returns to 1 once the old sink is deleted.
        run.SetProgress(new CountedSink(&live));  // replaces and ends the first
        EXPECT_EQ(live, 1);
        run.SetProgress(nullptr);
        EXPECT_EQ(live, 0);
        EXPECT_EQ(run.GetProgress(), nullptr);
        run.SetProgress(new CountedSink(&live));
    }
    EXPECT_EQ(live, 0);  // the destructor ends the last one
}

TEST_F(RunObject, PackagesGoThroughThePackageManager) {
    std::string medium = RootPath() + "/full";
    setuptest::MakeMedium(medium);
    // Sets the directory the package is installed into, so it must come before the install; the
    // file check further down looks under this path.
    ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", CCString("C:\\Program Files\\ZQ Ondara")), 0);
    OpenRun run;
    EXPECT_EQ(run.IsKivDatabaseEmpty(), 1);
    CCDelimitedStringList files;
    files.Add((DrivePath(medium) + "\\odxplugin.kvp").c_str());
    KIVResultList results;
    EXPECT_EQ(run.InstallPackages(files, nullptr, results, nullptr, nullptr), 0);
    EXPECT_EQ(run.IsKivDatabaseEmpty(), 0);
    EXPECT_TRUE(zqtest::HostExists(HostPath("drive_c/Program Files/ZQ Ondara/zqondarad.exe")));
    EXPECT_EQ(run.RemovePackages("odxplugin", results, nullptr, nullptr), 0);
    EXPECT_EQ(run.IsKivDatabaseEmpty(), 1);
    // Removing a package that is already gone is reported as not found, not as success.
    EXPECT_EQ(run.RemovePackages("odxplugin", results, nullptr, nullptr), KIV_ERR_NOTFOUND);

    // A database that cannot be read may hold anything; one that a complete
    // uninstall deleted holds nothing.
    WriteHostFile("drive_c/Windows/zqokiv.db", "not a package database");
    EXPECT_EQ(run.IsKivDatabaseEmpty(), 0);
    std::filesystem::remove(HostPath("drive_c/Windows/zqokiv.db"));
    EXPECT_EQ(run.IsKivDatabaseEmpty(), 1);
}

// A sink that raises SIGTERM at its n-th change of stage (0: never), as a
// signal arriving just then would, and counts the changes.
class SignallingSink : public zqtest::QuietSink {
public:
    explicit SignallingSink(int at) : at_(at) {}
    bool NextStage() override {
        // The count goes up before the comparison, so stages are numbered from 1 and an at_ of 0
        // never matches. raise returns only after the handler has run, so the signal is taken
        // within this very stage.
        if (++stages == at_) ::raise(SIGTERM);
        return true;
    }
    int stages = 0;

private:
    int at_;
};

// A signal while the package manager installs: at its first stage the
// transaction is undone and the log says that the run is cancelled; at its
// last, after the commit, the packages stay and the log never claims a
// cancel that did not happen.
TEST_F(RunObject, ASignalInsideThePackageInstallIsLoggedAsACancelOnlyWhenItIsOne) {
    std::string medium = RootPath() + "/full";
    setuptest::MakeMedium(medium);
    ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", CCString("C:\\Program Files\\ZQ Ondara")), 0);
    CCDelimitedStringList files;
    files.Add((DrivePath(medium) + "\\odxplugin.kvp").c_str());
    // Found by a trial install rather than written as a constant, so that the last-stage row stays
    // right when the package manager's stages change.
    int stages = 0;
    {
        OpenRun run;
        SignallingSink counting(0);
        KIVResultList results;
        ASSERT_EQ(run.InstallPackages(files, nullptr, results, &counting, nullptr), 0);
        // Takes no sink, so the removal adds nothing to the count, and it leaves the database
        // empty for the rows below.
        ASSERT_EQ(run.RemovePackages("odxplugin", results, nullptr, nullptr), 0);
        stages = counting.stages;
    }
    // With a single stage, the first and the last would be the same and the two rows would
    // contradict each other.
    ASSERT_GT(stages, 1);
    struct Row {
        const char* name;
        int at;
        int code;
        bool cancelLogged;
    };
    // The order matters: the aborted install leaves the database empty for the next row, while the
    // last-stage row leaves the package installed and so has to come last.
    for (const Row& row : {Row{"first stage", 1, KIV_ERR_ABORTED, true}, Row{"last stage", stages, 0, false}}) {
        SCOPED_TRACE(row.name);
        // SIGTERM would by default end the test process. This object is made before the run and
        // lives until the end of the row, so it covers the whole install.
        zqplat::InterruptAsEndOfInput interrupt;
        // A run made without a command line has no log file, and the check below needs one.
        auto line = setuptest::ParseArguments({"-s"});
        OpenRun run(line.get());
        SignallingSink signalling(row.at);
        KIVResultList results;
        EXPECT_EQ(row.code, run.InstallPackages(files, nullptr, results, &signalling, nullptr));
        EXPECT_EQ(row.code == 0 ? 0 : 1, run.IsKivDatabaseEmpty());
        fflush(run.GetLogFile());
        const std::string log = zqtest::ReadHostFile(zqplat::ToHostPath(run.GetLogPath()));
        const std::string cancelled = "Signal " + std::to_string(SIGTERM) + " received;Cancelling the run at packages";
        // Comparing two truth values tests both directions: the line must be there after the abort
        // and must be absent after the install that succeeded.
        EXPECT_EQ(row.cancelLogged, log.find(cancelled) != std::string::npos) << log;
    }
}

}  // namespace
