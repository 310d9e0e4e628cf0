// install.ini: the package and file lists, the file checks, the working
// copy's removal, upgrade.ini and the move, remove and settings rules.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ccprofile.h"
#include "tests/setup/runobject.h"
#include "tests/testsupport/hostfiles.h"

namespace {

namespace fs = std::filesystem;
using setuptest::Items;
using setuptest::RunTest;

// Counts matches that don't overlap, since each search resumes behind the whole match: "aaa" holds
// "aa" once. The part must not be empty, or the search would find the same place again without
// end.
int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The medium in C:\src with its package files; the working install.ini in
// C:\work; the working directory is C:\src, as in an install run.
class InstallIniTest : public RunTest {
protected:
    // The four package files exist in each test built on this fixture, so a "was not found" line
    // can come only from a name the test leaves out, such as gone.kiv or missing.kiv.
    void SetUp() override {
        RunTest::SetUp();
        PutOnC("src/odx.kiv", "package");
        PutOnC("src/extra.kiv", "package");
        PutOnC("src/opt1.kiv", "package");
        PutOnC("src/opt2.kiv", "package");
        run().ccpSourceDirectory = "C:\\src\\";
        run().ccpInstallIni = "C:\\work\\install.ini";
        // Entries without a directory are looked up here: the file list holds optional files as
        // plain names like opt1.kiv, while the first required one gets the source directory in
        // front. The change holds for the whole process, not just for this object.
        fs::current_path(OnC("src"));
    }
    // A new install.ini; the profile cache forgets the old one, since its
    // listings do not look at the disk again.
    void Ini(const std::string& text) {
        PutOnC("work/install.ini", text);
        CCClearProfileCache();
    }
    // The offset is an earlier LogText().size(), so the result is what was logged since then. A
    // log that had become shorter than that would make substr throw.
    std::string Logged(size_t from) { return LogText().substr(from); }
};

// zeta stands first in the file and odx second, yet the lists come out as odx, zeta, and the names
// follow the keys. The file list holds the required files of all sections first, then the optional
// files of all sections, not section by section.
TEST_F(InstallIniTest, ReadsPackagesInSortedKeyOrderWithTheirFiles) {
    Ini("[packages]\nzeta=1\nodx=1\n"
        "[odx]\nname=ZQ Ondara\nrequired_install_files=odx.kiv\noptional_install_files=opt1.kiv\n"
        "[zeta]\nname=Zeta\nrequired_install_files=extra.kiv\noptional_install_files=opt2.kiv\n");
    EXPECT_EQ(run().ReadInstallIni(), INSTALL_SUCCESS);
    EXPECT_EQ(Items(run().GetPackages()), (std::vector<std::string>{"odx", "zeta"}));
    EXPECT_EQ(Items(run().GetPackageNames()), (std::vector<std::string>{"ZQ Ondara", "Zeta"}));
    EXPECT_EQ(Items(run().GetFilesList()),
              (std::vector<std::string>{"C:\\src\\odx.kiv", "C:\\src\\extra.kiv", "opt1.kiv", "opt2.kiv"}));
    const std::string log = LogText();
    // Header and first package are looked for as one text, so nothing may be logged between them.
    EXPECT_NE(log.find("The installer will attempt to install the following:\r\n"
                       "odx with required file(s):\r\n\tC:\\src\\odx.kiv\r\nand optional file(s):\r\n\topt1.kiv\r\n"),
              std::string::npos)
        << log;
}

// Two results are told apart here: no usable entry under [packages], and a package whose required
// files cannot be found. The absent marker counts as no entry, although the section then has a
// key.
TEST_F(InstallIniTest, FailuresOfTheLists) {
    struct Row {
        const char* name;
        std::string ini;
        InstallResult result;
        const char* logged;  // a line that must be in the log
    };
    const Row rows[] = {
        {"no packages section", "[odx]\nname=x\n", INSTALL_NO_PACKAGES_ERR, "package list...\r\n"},
        {"only the absent marker", "[packages]\n__NO_PACKAGES__=1\n", INSTALL_NO_PACKAGES_ERR, "package list...\r\n"},
        {"section without required files", "[packages]\nodx=1\n[odx]\nname=x\n", INSTALL_NO_FILES_ERR,
         "C:\\src\\__no_files__ was not found.\r\n"},
        {"missing required file", "[packages]\nodx=1\n[odx]\nrequired_install_files=gone.kiv\n", INSTALL_NO_FILES_ERR,
         "C:\\src\\gone.kiv was not found.\r\n"},
        // The whole value is one entry: the second file is taken from the
        // working directory, not from the program's.
        {"two required files in one value", "[packages]\nodx=1\n[odx]\nrequired_install_files=odx.kiv;sub.kiv\n",
         INSTALL_NO_FILES_ERR, "sub.kiv was not found.\r\n"},
    };
    // sub.kiv does exist, but one directory below the working directory, so the last row must
    // still fail.
    PutOnC("src/other/sub.kiv", "");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ini(row.ini);
        // The log grows from row to row; taking its length before the read keeps an earlier row's
        // lines from satisfying this row.
        const size_t from = LogText().size();
        EXPECT_EQ(run().ReadInstallIni(), row.result);
        const std::string logged = Logged(from);
        EXPECT_NE(logged.find(row.logged), std::string::npos) << logged;
        // The announcement of what will be installed must not appear once the lists have failed.
        EXPECT_EQ(logged.find("will attempt"), std::string::npos);
    }
}

TEST_F(InstallIniTest, ARequiredValueOfSeveralFilesGivesOneFileEach) {
    // What -append makes of the first section's value: the package manager
    // takes one file per entry.
    PutOnC("src/sub.kiv", "");
    // The same ini text fails in the last row of FailuresOfTheLists; what differs is that sub.kiv
    // now lies in the working directory. The source directory goes in front of the value as a
    // whole, so "odx.kiv;sub.kiv" becomes "C:\src\odx.kiv;sub.kiv", and the split at the semicolon
    // leaves the second name bare.
    Ini("[packages]\nodx=1\n[odx]\nrequired_install_files=odx.kiv;sub.kiv\n");
    EXPECT_EQ(run().ReadInstallIni(), INSTALL_SUCCESS);
    EXPECT_EQ(Items(run().GetFilesList()), (std::vector<std::string>{"C:\\src\\odx.kiv", "sub.kiv"}));
}

TEST_F(InstallIniTest, EveryListedFileIsTestedAndLoggedOnce) {
    // Three sections whose optional lists hold a missing file in the first:
    // each entry and each missing file make one line, however many
    // sections follow.
    Ini("[packages]\na=1\nb=1\nc=1\n"
        "[a]\nrequired_install_files=odx.kiv\noptional_install_files=opt1.kiv;missing.kiv\n"
        "[b]\nrequired_install_files=extra.kiv\noptional_install_files=opt2.kiv\n"
        "[c]\nrequired_install_files=odx.kiv\noptional_install_files=opt1.kiv\n");
    const size_t from = LogText().size();
    EXPECT_EQ(run().ReadInstallIni(), INSTALL_SUCCESS);
    const std::string logged = Logged(from);
    // If the growing list were checked again after each section, this file of the first section
    // would be reported three times.
    EXPECT_EQ(Occurrences(logged, "missing.kiv was not found.\r\n"), 1) << logged;
    EXPECT_EQ(Occurrences(logged, "Verifying file list: opt2.kiv.\r\n"), 1) << logged;
    EXPECT_EQ(Occurrences(logged, "Verifying file list: C:\\src\\extra.kiv.\r\n"), 1) << logged;
    // Duplicates are kept: odx.kiv is required by a and c and opt1.kiv is optional in both, so
    // each appears twice. The missing optional file stays in the list as well.
    EXPECT_EQ(Items(run().GetFilesList()),
              (std::vector<std::string>{"C:\\src\\odx.kiv", "C:\\src\\extra.kiv", "C:\\src\\odx.kiv", "opt1.kiv",
                                        "missing.kiv", "opt2.kiv", "opt1.kiv"}));
}

TEST_F(InstallIniTest, OneSectionWithoutOptionalFilesDropsThemAll) {
    struct Row {
        const char* name;
        const char* firstOptional;
        const char* secondOptional;
        std::vector<std::string> files;
        const char* logged;
    };
    // The first two rows put the gap in either section, since the result must not depend on which
    // one comes first. The third is the counter-check: with optional files in both, all of them
    // are kept, even missing.kiv, which is just logged.
    const Row rows[] = {
        {"first without", "", "optional_install_files=opt2.kiv\n",
         {"C:\\src\\odx.kiv", "C:\\src\\extra.kiv"}, "a had no optional install files.\r\n"},
        {"second without", "optional_install_files=opt1.kiv\n", "",
         {"C:\\src\\odx.kiv", "C:\\src\\extra.kiv"}, "b had no optional install files.\r\n"},
        {"both with", "optional_install_files=opt1.kiv\n", "optional_install_files=opt2.kiv;missing.kiv\n",
         {"C:\\src\\odx.kiv", "C:\\src\\extra.kiv", "opt1.kiv", "opt2.kiv", "missing.kiv"}, "missing.kiv was not found.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ini(std::string("[packages]\na=1\nb=1\n[a]\nrequired_install_files=odx.kiv\n") + row.firstOptional +
            "[b]\nrequired_install_files=extra.kiv\n" + row.secondOptional);
        const size_t from = LogText().size();
        // Neither a section without optional files nor a missing optional file is an error; a
        // missing required file is.
        EXPECT_EQ(run().ReadInstallIni(), INSTALL_SUCCESS);
        EXPECT_EQ(Items(run().GetFilesList()), row.files);
        EXPECT_NE(Logged(from).find(row.logged), std::string::npos) << Logged(from);
    }
}

TEST_F(InstallIniTest, DeleteTempInstallIniRemovesAReadOnlyCopy) {
    Ini("[odx]\n");
    ::chmod(OnC("work/install.ini").c_str(), 0444);
    // The file has mode 0444 by now and must go all the same. The second call finds nothing and
    // must report success too, so the removal can be repeated.
    EXPECT_TRUE(run().DeleteTempInstallIni());
    EXPECT_FALSE(fs::exists(OnC("work/install.ini")));
    EXPECT_TRUE(run().DeleteTempInstallIni());  // nothing left
}

// The previous installation in C:\old, upgraded in place.
class UpgradeRulesTest : public InstallIniTest {
protected:
    // The version is held twice, as the text 7.5.1234 and as three numbers, and both must agree,
    // because some rules are looked up by the text and others by major and minor. outside/keep.txt
    // lies beside C:\old and shows whether a rule has reached out of the previous directory.
    void SetUp() override {
        InstallIniTest::SetUp();
        PutOnC("old/zqondarad.ini", "[httpd settings]\n");
        PutOnC("old/doc/readme.txt", "r");
        PutOnC("old/doc/sub/deep.txt", "d");
        PutOnC("old/logs/a.log", "a");
        PutOnC("old/cfg/settings.ini", "s");
        // A directory without files, the counterpart of cfg, which holds settings.ini.
        MakeDirsOnC("old/emptycfg");
        PutOnC("outside/keep.txt", "k");
        run().ccpTargetDirectory = "C:\\old";
        run().ccsPreviousVersion = "7.5.1234";
        run().iPreviousMajor = 7;
        run().iPreviousMinor = 5;
        run().iPreviousBuild = 1234;
    }
    // The lookup has two steps: the version key names a section, and that section holds the rule.
    // Rules("7.5.1234", "move", "doc") gives 7.5.1234=rules under [odx_upgrade_rules] and move=doc
    // under [rules]. Each call writes the ini anew, so one rule is in force at a time.
    void Rules(const std::string& sectionKey, const std::string& rule, const std::string& entries) {
        Ini("[odx_upgrade_rules]\n" + sectionKey + "=rules\n[rules]\n" + rule + "=" + entries + "\n");
    }
    // The default "absent" means the key was never written. The path comes from the run's
    // ccpUpgradeIni, so WriteUpgradeIni has to come first.
    std::string Moved(const char* key) {
        CCString value;
        CCGetProfileString("moved files", key, "absent", &value, run().ccpUpgradeIni.FullPath());
        return value.GetString();
    }
};

TEST_F(UpgradeRulesTest, WriteUpgradeIniRecordsThePreviousVersion) {
    // A build of -1 means that no build number is known.
    run().iPreviousBuild = -1;
    EXPECT_EQ(run().WriteUpgradeIni(), INSTALL_SUCCESS);
    EXPECT_STREQ(run().ccpUpgradeIni.FullPath(), "C:\\old\\upgrade\\upgrade.ini");
    const char* ini = "C:\\old\\upgrade\\upgrade.ini";
    CCString version;
    CCGetProfileString("upgrade", "version", "", &version, ini);
    EXPECT_STREQ(version.GetString(), "7.5.1234");
    EXPECT_EQ(CCGetProfileInt("upgrade", "major", 0, ini), 7);
    EXPECT_EQ(CCGetProfileInt("upgrade", "minor", 0, ini), 5);
    // The default -7 differs from the -1 in the run, so getting -7 back proves that the key is
    // missing rather than written as -1.
    EXPECT_EQ(CCGetProfileInt("upgrade", "build", -7, ini), -7);  // not written
}

TEST_F(UpgradeRulesTest, MoveRulesMoveFilesOneByOneAndRecordEachUnderItsIndex) {
    Rules("7.5.1234", "move", "zqondarad.ini;doc;missing.txt");
    // This comes before the move rules because the moves are recorded in the upgrade.ini it sets
    // up.
    run().WriteUpgradeIni();
    run().ApplyMoveRules(CCPath("C:\\old"));
    EXPECT_EQ(zqtest::ReadHostFile(OnC("old/upgrade/zqondarad.ini")), "[httpd settings]\n");
    EXPECT_EQ(zqtest::ReadHostFile(OnC("old/upgrade/doc/readme.txt")), "r");
    EXPECT_EQ(zqtest::ReadHostFile(OnC("old/upgrade/doc/sub/deep.txt")), "d");
    EXPECT_FALSE(fs::exists(OnC("old/doc/readme.txt")));
    EXPECT_TRUE(fs::is_directory(OnC("old/doc/sub")));  // directories stay
    EXPECT_EQ(Moved("file0"), "C:\\old\\upgrade\\zqondarad.ini");
    EXPECT_EQ(Moved("file1"), "absent");  // the directory entry itself
    EXPECT_EQ(Moved("file2"), "absent");  // the missing file
    // doc's entries follow the three given ones: readme.txt and sub/ in
    // the listing's order, then sub's file.
    std::vector<std::string> recorded;
    // The three entries of the rule use up the indexes 0 to 2, so what the walk of doc finds
    // starts at 3. readme.txt and sub may take 3 and 4 in either order, hence the search; deep.txt
    // must be last, since a subdirectory's content follows after its parent's listing is done.
    for (int i = 3; i <= 5; ++i) recorded.push_back(Moved(("file" + std::to_string(i)).c_str()));
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "C:\\old\\upgrade\\doc\\readme.txt"), recorded.end());
    EXPECT_EQ(recorded.back(), "C:\\old\\upgrade\\doc\\sub\\deep.txt");
    const std::string log = LogText();
    // A move that fails is logged and the rest goes on, so a missing entry doesn't stop the rule.
    EXPECT_NE(log.find("The file move C:\\old\\missing.txt to C:\\old\\upgrade\\missing.txt failed.  Continuing ...\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("The file move C:\\old\\zqondarad.ini to C:\\old\\upgrade\\zqondarad.ini succeeded.  Continuing ...\r\n"),
              std::string::npos);
}

TEST_F(UpgradeRulesTest, ANameThatCouldNotBeRecordedIsNeverMoved) {
    // The ini writer refuses a line break: this name could never be
    // recorded. It is no Windows name either, so the walk leaves it.
    PutOnC("old/doc/line\nbreak.txt", "the user's");
    Rules("7.5.1234", "move", "doc");
    run().WriteUpgradeIni();
    run().ApplyMoveRules(CCPath("C:\\old"));
    EXPECT_EQ(zqtest::ReadHostFile(OnC("old/doc/line\nbreak.txt")), "the user's");
    EXPECT_FALSE(fs::exists(OnC("old/upgrade/doc/line\nbreak.txt")));
    // The name that is left alone doesn't end the walk: the file beside it is still moved.
    EXPECT_EQ(zqtest::ReadHostFile(OnC("old/upgrade/doc/readme.txt")), "r");
}

TEST_F(UpgradeRulesTest, RuleKeysAreTheVersionTextForMovesAndRemovesAndMajorMinorForSettings) {
    // The previous version is 7.5.1234, so the short key must not match for moves and removes, and
    // the full text must not match for settings. The file has to survive three calls, so that its
    // removal by the fourth proves the one matching pair of key and rule.
    Rules("7.5", "move", "zqondarad.ini");
    run().WriteUpgradeIni();
    run().ApplyMoveRules(CCPath("C:\\old"));
    EXPECT_TRUE(fs::exists(OnC("old/zqondarad.ini")));
    Rules("7.5", "remove", "zqondarad.ini");
    run().ApplyRemoveRules(CCPath("C:\\old"));
    EXPECT_TRUE(fs::exists(OnC("old/zqondarad.ini")));
    Rules("7.5.1234", "settings", "zqondarad.ini");
    run().ApplySettingsRules(CCPath("C:\\old"));
    EXPECT_TRUE(fs::exists(OnC("old/zqondarad.ini")));
    Rules("7.5", "settings", "zqondarad.ini");
    run().ApplySettingsRules(CCPath("C:\\old"));
    EXPECT_FALSE(fs::exists(OnC("old/zqondarad.ini")));
}

TEST_F(UpgradeRulesTest, RemoveRulesDeleteFilesAndWholeDirectories) {
    ::chmod(OnC("old/logs/a.log").c_str(), 0444);
    // The remove rule takes logs with its content, even though a.log is read-only, and a name that
    // doesn't exist is no obstacle.
    Rules("7.5.1234", "remove", "logs;zqondarad.ini;not-there");
    run().ApplyRemoveRules(CCPath("C:\\old"));
    EXPECT_FALSE(fs::exists(OnC("old/logs")));
    EXPECT_FALSE(fs::exists(OnC("old/zqondarad.ini")));
    EXPECT_TRUE(fs::exists(OnC("old/doc/readme.txt")));
}

TEST_F(UpgradeRulesTest, SettingsRulesRemoveDirectoriesOnlyWhenEmpty) {
    // The entries are worked off in the order given. cfg comes first, while settings.ini is still
    // in it, and stays; the last entry then empties it, but cfg is not tried again.
    Rules("7.5", "settings", "cfg;emptycfg;cfg/settings.ini");
    run().ApplySettingsRules(CCPath("C:\\old"));
    EXPECT_FALSE(fs::exists(OnC("old/cfg/settings.ini")));
    EXPECT_TRUE(fs::is_directory(OnC("old/cfg")));  // it was not empty when its turn came
    EXPECT_FALSE(fs::exists(OnC("old/emptycfg")));
}

TEST_F(UpgradeRulesTest, EntriesOutsideThePreviousDirectoryAreRefusedAndLogged) {
    // By its text link/keep.txt lies inside C:\old; it leads out only once the link is followed,
    // so comparing path texts would not be enough.
    fs::create_directory_symlink(OnC("outside"), OnC("old/link"));
    // The entries leave the directory by parent steps with either slash, by a drive, by a leading
    // slash or through the link. "." and "doc/.." name the previous directory itself, which
    // doesn't count as inside it: a remove rule would otherwise delete the whole installation.
    const char* entries[] = {"..\\outside\\keep.txt", "../outside", "C:\\outside\\keep.txt", "\\outside",
                             ".", "doc/../..", "link/keep.txt", "doc/..", "/"};
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        for (const char* rule : {"move", "remove", "settings"}) {
            // The settings rule is looked up by 7.5, the others by the full version. With the
            // wrong key no rule would apply and no refusal would be logged.
            Rules(std::string(rule) == "settings" ? "7.5" : "7.5.1234", rule, entry);
            const size_t from = LogText().size();
            run().WriteUpgradeIni();
            if (std::string(rule) == "move") run().ApplyMoveRules(CCPath("C:\\old"));
            if (std::string(rule) == "remove") run().ApplyRemoveRules(CCPath("C:\\old"));
            if (std::string(rule) == "settings") run().ApplySettingsRules(CCPath("C:\\old"));
            EXPECT_NE(Logged(from).find("does not name a path inside C:\\old"), std::string::npos) << rule;
        }
        EXPECT_EQ(zqtest::ReadHostFile(OnC("outside/keep.txt")), "k");
        EXPECT_TRUE(fs::exists(OnC("old/doc/readme.txt")));
        EXPECT_TRUE(fs::exists(OnC("old/zqondarad.ini")));
    }
    // An empty entry between two others is refused too, the others work.
    Rules("7.5.1234", "remove", "zqondarad.ini;;logs");
    run().ApplyRemoveRules(CCPath("C:\\old"));
    EXPECT_FALSE(fs::exists(OnC("old/zqondarad.ini")));
    EXPECT_FALSE(fs::exists(OnC("old/logs")));
    // Joined to C:\old, an empty entry would name the directory itself, so its survival is checked
    // apart from the two entries that work.
    EXPECT_TRUE(fs::is_directory(OnC("old")));
}

TEST_F(UpgradeRulesTest, ALinkInTheTreeIsMovedAsALink) {
    fs::create_directory_symlink(OnC("outside"), OnC("old/doc/link"));
    Rules("7.5.1234", "move", "doc");
    run().WriteUpgradeIni();
    run().ApplyMoveRules(CCPath("C:\\old"));
    // The link itself changes place and is not followed, so the files of the directory it points
    // to stay where they are.
    EXPECT_TRUE(fs::is_symlink(OnC("old/upgrade/doc/link")));
    EXPECT_EQ(zqtest::ReadHostFile(OnC("outside/keep.txt")), "k");
    EXPECT_FALSE(fs::exists(OnC("old/upgrade/doc/link/keep.txt.moved")));
}

}  // namespace
