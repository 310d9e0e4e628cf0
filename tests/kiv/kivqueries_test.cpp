/*
 * Exercises the package database through its queries, its adding and removing of records, its
 * patches and its reading of package files. Tests build small XML records with the helpers, load
 * them into a database in memory, and compare return codes, result lists or the written XML.
 * Headers found in a database are views of its records, while headers made from text own their
 * tree, and several tests turn on that difference. The patch tests also need real files on the
 * test's drive, because undoing a patch sets file modes. The last group reads package and bundle
 * fixtures from the test data directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ccstringlist.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivheader.h"
#include "kiv/kivresult.h"
#include "tests/kiv/kivdbfixture.h"

using kivtest::DatabaseTest;
using kivtest::Files;
using kivtest::MakeHeader;
using kivtest::Pkg;
using kivtest::VersionOf;
using kivtest::Written;

namespace {

// Builds a Dependencies element from pairs of name and version, in the given order. The slave flag
// applies to the whole list. The texts go in unescaped, so they must not hold XML markup.
std::string Deps(std::initializer_list<std::pair<std::string, std::string>> deps, bool slave = false) {
    std::string out = "<Dependencies>";
    for (const auto& [name, version] : deps) {
        out += "<Dependency><Name>" + name + "</Name><Version>" + version + "</Version>" +
               (slave ? "<Slave/>" : "") + "</Dependency>";
    }
    return out + "</Dependencies>";
}

// The base and version name the package that the pack translates and the versions of it that the
// pack fits, not the pack's own name and version.
std::string Language(const std::string& tag, const std::string& base, const std::string& version) {
    return "<Languages><Language><Langtag>" + tag + "</Langtag><Name>" + base + "</Name><Version>" +
           version + "</Version></Language></Languages>";
}

// The texts of a result list, one "code name version file" line each.
std::vector<std::string> Lines(KIVResultList& results) {
    // The fields are joined with blanks even when one is empty, so a record without a file ends in
    // a blank.
    std::vector<std::string> lines;
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* r = results.GetAt(i);
        lines.push_back(std::to_string(r->code) + " " + r->name.GetString() + " " +
                        r->version.GetString() + " " + r->file.GetString());
    }
    return lines;
}

// ------------------------------------------------------------ versions

TEST_F(DatabaseTest, FindBestVersionTakesTheHighestMatchingRecord) {
    KIVDatabase db(false);
    // The versions are deliberately out of order, so neither the first nor the last record is
    // right by chance. Package p has a full version above its patches; the only full version of q
    // is below its patches.
    Load(db, Pkg("a", "1.0") + Pkg("a", "2.0") + Pkg("a", "1.5") +
                 Pkg("p", "8.0") + Pkg("p", "7.6.2777.3", "<Patch/>") +
                 Pkg("p", "7.6.2778.2", "<Patch/>") + Pkg("p", "7.6.2778.1", "<Patch/>") +
                 Pkg("q", "7.6.2777.3", "<Patch/>") + Pkg("q", "7.5") + Pkg("q", "7.6.2778.1", "<Patch/>"));
    struct Row {
        const char* name;
        const char* package;
        const char* spec;
        bool patchMode;
        int result;
        const char* version;
    } rows[] = {
        {"no version asked: the highest", "a", nullptr, false, 0, "2.0"},
        {"an empty one too", "a", "", false, 0, "2.0"},
        {"the highest matches at once", "a", "2", false, 0, "2.0"},
        {"the highest of the matching ones", "a", "1", false, 0, "1.5"},
        {"nothing matches", "a", "3", false, KIV_ERR_NOTFOUND, "none"},
        {"no such package", "b", "1", false, KIV_ERR_NOTFOUND, "none"},
        {"a plus accepts later values of its component", "a", "1.2+", false, 0, "1.5"},
        {"patch mode: a full package wins at once", "p", "7.6.2778", true, 0, "8.0"},
        {"patch mode: only patches for the base", "q", "7.6.2778", true, 0, "7.6.2778.1"},
        {"patch mode: no patch for this base", "q", "7.5.1", true, 0, "7.5"},
    };
    // For the request 1, version 2.0 is the highest but does not match, so 1.5 wins over 1.0. With
    // 1.2+ the plus covers only the second component: 1.5 fits and 2.0 does not. In patch mode q
    // passes over 7.6.2777.3, a patch for another base, and takes 7.6.2778.1. For 7.5.1 neither
    // patch fits, and the full 7.5 is returned even though it is shorter than the version asked.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVHeader header;
        EXPECT_EQ(db.FindBestVersion(row.package, row.spec, header, row.patchMode), row.result);
        // After a failure the header is not examined, so the version in such rows is never
        // compared.
        if (row.result == 0) {
            EXPECT_EQ(VersionOf(header), row.version);
        }
    }
}

// ------------------------------------------------------------ dependencies

TEST_F(DatabaseTest, ADependencyIsMetByTheHighestInstalledVersion) {
    struct Row {
        const char* name;
        const char* spec;
        const char* installed;
        bool slave;
        bool met;
    } rows[] = {
        {"longer installed", "7.6", "7.6.2778", false, true},
        {"shorter installed without plus", "7.6.2778", "7.6", false, false},
        {"shorter installed with plus", "7.6.2778", "7.6+", false, true},
        {"plus accepts later", "7.6+", "7.8", false, true},
        {"plus refuses earlier", "7.6+", "7.5", false, false},
        {"other minor", "7.6", "7.7", false, false},
        {"no version asks for any", "", "7.6", false, true},
        {"numbers, not text", "7.10", "7.10.1", false, true},
        {"slave changes nothing", "7.6+", "7.8", true, true},
        {"slave changes nothing either way", "7.6+", "7.5", true, false},
    };
    // A longer installed version meets a shorter request, so 7.6.2778 meets 7.6 but not the other
    // way round. In the row for a shorter installed version with a plus, the plus stands in the
    // installed version: 7.6+ meets a request for 7.6.2778.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new database, because a core left from an earlier row could meet the
        // dependency.
        KIVDatabase db(false);
        Load(db, Pkg("core", row.installed) + Pkg("app", "1.0", Deps({{"core", row.spec}}, row.slave)));
        // The same dependency is asked twice, once directly and once through the app record below,
        // and both ways must agree.
        KIVDependency dependency("core", row.spec, row.slave ? 1 : 0);
        EXPECT_EQ(db.IsDependencySatisfied(dependency), row.met ? 0 : KIV_ERR_DEPENDENCY);
        KIVResultList results;
        EXPECT_EQ(db.CheckAllDependencies(results), row.met ? 0 : KIV_ERR_DEPENDENCY);
        // Only app has a dependency, and only one, so a failure gives exactly one record.
        EXPECT_EQ(results.Length(), row.met ? 0 : 1);
    }
}

TEST_F(DatabaseTest, CheckDependenciesReportsEachMissingOneAndLooksInTheSecondDatabase) {
    KIVDatabase installed(false);
    Load(installed, Pkg("core", "7.6.2778"));
    KIVDatabase selected(false);
    Load(selected, Pkg("help", "2.0"));
    KIVHeader app;
    // The header owns its tree and is in neither database: a package can be checked before it is
    // added.
    MakeHeader(app, Pkg("app", "1.0",
                        "<Description><EN>The app</EN></Description><FileSize>1234</FileSize>" +
                            Deps({{"core", "7.6"}, {"help", "2+"}, {"gone", "1"}, {"core", "8"}})));

    KIVResultList alone;
    EXPECT_EQ(installed.CheckDependencies(app, alone, nullptr), KIV_ERR_DEPENDENCY);
    // Every unmet dependency is reported, in the order of the list. The first one, core 7.6, is
    // met by 7.6.2778; the later request for core 8 is judged on its own and fails. The version
    // shown is the one asked for, not the one installed.
    EXPECT_EQ(Lines(alone), (std::vector<std::string>{"12 help 2+ app", "12 gone 1 app", "12 core 8 app"}));
    // Name and version describe the missing package, but description and size come from the
    // package that needs it.
    EXPECT_STREQ(alone.GetAt(0)->description.GetString(), "The app");
    EXPECT_EQ(alone.GetAt(0)->size, 1234);

    KIVResultList both;
    EXPECT_EQ(installed.CheckDependencies(app, both, &selected), KIV_ERR_DEPENDENCY);
    // Version 2.0 of help in the second database meets 2+, so that record is gone. Neither
    // database has gone or a core 8.
    EXPECT_EQ(Lines(both), (std::vector<std::string>{"12 gone 1 app", "12 core 8 app"}));
}

TEST_F(DatabaseTest, ADependencyListThatCannotBeReadIsOneCorruptResult) {
    KIVDatabase db(false);
    // The first dependency has no name, which makes the whole list unreadable. The second is well
    // formed and unmet, yet it is not reported; the single record names app itself and has no
    // file.
    Load(db, Pkg("app", "1.0", "<Dependencies><Dependency><Version>1</Version></Dependency>"
                               "<Dependency><Name>gone</Name></Dependency></Dependencies>"));
    KIVResultList results;
    EXPECT_EQ(db.CheckAllDependencies(results), KIV_ERR_CORRUPT);
    EXPECT_EQ(Lines(results), (std::vector<std::string>{"5 app 1.0 "}));
}

// ------------------------------------------------------------ languages, devices, values

TEST_F(DatabaseTest, FindLanguagePackTakesTheHighestFittingPack) {
    KIVDatabase db(false);
    // The pack core-de-8 has the highest version of its own, 9.0, but asks for core 8. It would
    // win wrongly if packs were ranked before checking whether they fit.
    Load(db, Pkg("core", "7.6.2778") + Pkg("core-de-old", "1.0", Language("de", "core", "7.6")) +
                 Pkg("core-de", "2.0", Language("de", "core", "7.6+")) +
                 Pkg("core-fr", "3.0", Language("fr", "core", "7")) +
                 Pkg("core-de-8", "9.0", Language("de", "core", "8")));
    struct Row {
        const char* name;
        const char* base;
        const char* version;
        const char* tag;
        int result;
        const char* pack;
    } rows[] = {
        {"the higher of two", "core", "7.6.2778", "de", 0, "core-de"},
        {"one for another version", "core", "8.1", "de", 0, "core-de-8"},
        {"plus accepts a later base", "core", "7.9", "de", 0, "core-de"},
        {"langtags compare exactly", "core", "7.6", "DE", KIV_ERR_NOTFOUND, nullptr},
        {"no pack for the base", "help", "7.6", "de", KIV_ERR_NOTFOUND, nullptr},
        {"no pack for the version", "core", "6.0", "fr", KIV_ERR_NOTFOUND, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVHeader header;
        // The version passed in decides, not the core record in the database: 8.1 finds core-de-8
        // though the record says 7.6.2778. For 7.6.2778 both 7.6 and 7.6+ fit, and pack 2.0 beats
        // 1.0. For 7.9 only the pack with the plus is left.
        EXPECT_EQ(db.FindLanguagePack(row.base, row.version, row.tag, header), row.result);
        if (row.pack != nullptr) {
            EXPECT_STREQ(header.GetName(), row.pack);
        }
    }
}

// The entry of the first record lacks its tag and version. The search stops there with an error
// instead of passing over it, even though the second record would fit.
TEST_F(DatabaseTest, ARecordWhoseLanguagesCannotBeReadEndsTheLanguageSearch) {
    KIVDatabase db(false);
    Load(db, Pkg("bad", "1", "<Languages><Language><Name>core</Name></Language></Languages>") +
                 Pkg("core-de", "2.0", Language("de", "core", "7")));
    KIVHeader header;
    EXPECT_EQ(db.FindLanguagePack("core", "7", "de", header), KIV_ERR_CORRUPT);
}

TEST_F(DatabaseTest, GetDevicesListsEveryRecordsDevicesSortedWithBlanks) {
    KIVDatabase db(false);
    Load(db, Pkg("a", "1", "<Devices><D>Zeta_2</D><D>Cam_One</D></Devices>") +
                 Pkg("b", "1", "<Devices><D>Cam_One</D><D>Alpha</D></Devices>") + Pkg("c", "1"));
    CCStringList devices;
    // An entry from before the call must be gone afterwards, since the list is replaced and not
    // extended.
    devices.Add("left over");
    EXPECT_EQ(db.GetDevices(devices), 0);
    std::vector<std::string> names;
    for (int i = 0; i < devices.Length(); ++i) names.push_back(devices.GetAt(i));
    // Underscores come out as blanks, and a device named by two packages is listed twice. Package
    // c has no devices, which is not an error.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Cam One", "Cam One", "Zeta 2"}));
}

// The name is found in any letter case, as the expansion of %NAME% finds
// the value: a value that roots an installed package never changes.
TEST_F(DatabaseTest, IsRegistryValueInUseLooksForTheNameBetweenPercentSigns) {
    KIVDatabase db(false);
    Load(db, Pkg("a", "1", "<InstallRoot>%ODXROOT%\\bin</InstallRoot>") +
                 Pkg("b", "1", "<InstallRoot>%odxdata%</InstallRoot>"));
    struct Row {
        const char* name;
        bool used;
    } rows[] = {{"ODXROOT", true}, {"odxroot", true}, {"odxdata", true}, {"ODXDATA", true},
                {"ODX", false}, {"bin", false}};
    // Only a whole name between percent signs counts: ODX is merely the start of one, and bin
    // stands outside the signs.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(db.IsRegistryValueInUse(row.name), row.used);
        // Both queries must agree: a value in use has exactly one package rooted at it here, and
        // an unused one has none.
        CCStringList rooted;
        db.PackagesRootedAt(row.name, rooted);
        EXPECT_EQ(rooted.Length(), row.used ? 1 : 0);
    }
    CCStringList rooted;
    db.PackagesRootedAt("ODXROOT", rooted);
    ASSERT_EQ(rooted.Length(), 1);
    EXPECT_STREQ(rooted.GetAt(0), "a");
}

// ------------------------------------------------------------ adding and removing

TEST_F(DatabaseTest, APlatformCheckingDatabaseRefusesPackagesForOtherPlatforms) {
    struct Row {
        const char* name;
        const char* platforms;
        bool check;
        int result;
    } rows[] = {
        {"any NT from 5", "<Platforms><Platform>win-nt-5+-i386</Platform></Platforms>", true, 0},
        {"only 9x", "<Platforms><Platform>win-9x-*-i386</Platform></Platforms>", true, KIV_ERR_PLATFORM},
        {"no Platforms: any", "", true, 0},
        {"unchecked", "<Platforms><Platform>win-9x-*-i386</Platform></Platforms>", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The constructor argument switches the platform check on or off, so the same 9x package
        // is refused in one row and taken in another.
        KIVDatabase db(row.check);
        KIVHeader header;
        MakeHeader(header, Pkg("a", "1", row.platforms));
        EXPECT_EQ(db.AddPackage(header), row.result);
        KIVHeader found;
        // A refused package must leave no record behind.
        EXPECT_EQ(db.FindPackage("a", found), row.result == 0 ? 0 : KIV_ERR_NOTFOUND);
    }
}

TEST_F(DatabaseTest, AddedRecordsAreCopiesAndDetachedOnesBelongToTheHeader) {
    KIVDatabase db(false);
    {
        // The header lives only in this block, so the record that is read afterwards cannot lean
        // on the caller's tree.
        KIVHeader header;
        MakeHeader(header, Pkg("a", "1.0"));
        ASSERT_EQ(db.AddPackage(header), 0);
        ASSERT_EQ(header.SetVersion("9.9"), 0);  // the caller's tree, not the record
    }
    KIVHeader found;
    ASSERT_EQ(db.FindPackage("a", found), 0);
    EXPECT_EQ(VersionOf(found), "1.0");

    KIVHeader detached;
    // Detaching takes the record out of the database and hands its tree to the header, so it stays
    // readable here though a lookup no longer finds it.
    ASSERT_EQ(db.DetachPackage("a", detached), 0);
    EXPECT_EQ(db.FindPackage("a", found), KIV_ERR_NOTFOUND);
    EXPECT_EQ(VersionOf(detached), "1.0");
    // The tree must be cut from its old parent, as the header now owns it alone.
    EXPECT_EQ(XmlNode::Parent(detached.GetRoot()), nullptr);
    EXPECT_EQ(db.DetachPackage("a", detached), KIV_ERR_NOTFOUND);
    EXPECT_EQ(db.RemovePackage("a"), KIV_ERR_NOTFOUND);
}

TEST_F(DatabaseTest, RemovePackageTakesTheIndexedVersionAndAddAllCopiesInOrder) {
    KIVDatabase db(false);
    Load(db, Pkg("a", "1.0") + Pkg("a", "2.0") + Pkg("b", "1"));
    // Of the two versions of a, this takes 2.0; the next lookup then finds the remaining 1.0.
    ASSERT_EQ(db.RemovePackage("a"), 0);
    KIVHeader found;
    ASSERT_EQ(db.FindPackage("a", found), 0);
    EXPECT_EQ(VersionOf(found), "1.0");

    KIVDatabase copy(false);
    Load(copy, Pkg("c", "1"));
    EXPECT_EQ(copy.AddAll(db), 0);
    KIVDatabase expected(false);
    Load(expected, Pkg("c", "1") + Pkg("a", "1.0") + Pkg("b", "1"));
    // Comparing the written XML checks the order and the content of the records at once: the
    // copies come after c, in the order of the source.
    EXPECT_EQ(Written(copy.GetRoot()), Written(expected.GetRoot()));

    // Adding a database to itself must copy only the records present at the start. Three records
    // become six; a walk that followed its own additions would not end.
    EXPECT_EQ(copy.AddAll(copy), 0);
    Load(expected, Pkg("c", "1") + Pkg("a", "1.0") + Pkg("b", "1") + Pkg("c", "1") +
                       Pkg("a", "1.0") + Pkg("b", "1"));
    EXPECT_EQ(Written(copy.GetRoot()), Written(expected.GetRoot()));
}

TEST_F(DatabaseTest, RemoveHeaderTakesOnlyARecordOfThisDatabase) {
    KIVDatabase db(false);
    Load(db, Pkg("a", "1") + Pkg("b", "1"));
    KIVDatabase other(false);
    Load(other, Pkg("a", "1"));

    KIVHeader foreign;
    ASSERT_EQ(other.FindPackage("a", foreign), 0);
    // The record has the same name and version as one in db but belongs to the other database.
    // Removal goes by the record itself and not by its name.
    EXPECT_EQ(db.RemoveHeader(foreign), KIV_ERR_NOTFOUND);
    KIVHeader owned;
    MakeHeader(owned, Pkg("a", "1"));
    // This header owns its own tree, so it is no record of any database, and the refusal leaves it
    // intact.
    EXPECT_EQ(db.RemoveHeader(owned), KIV_ERR_NOTFOUND);
    EXPECT_STREQ(owned.GetName(), "a");

    KIVHeader record;
    ASSERT_EQ(db.FindPackage("a", record), 0);
    EXPECT_EQ(db.RemoveHeader(record), 0);
    // The header pointed at the removed record, so it must be emptied and not left pointing at a
    // tree that is gone.
    EXPECT_TRUE(record.IsEmpty());
    KIVHeader found;
    EXPECT_EQ(db.FindPackage("a", found), KIV_ERR_NOTFOUND);
    EXPECT_EQ(other.FindPackage("a", found), 0);
}

TEST_F(DatabaseTest, TheIteratorMayLoseTheRecordItJustHandedOut) {
    KIVDatabase db(false);
    Load(db, Pkg("a", "1") + Pkg("b", "1") + Pkg("c", "1"));
    // The records a and c are removed right after being handed out, so the iterator must not need
    // the current record to find the next. The record b is kept to show that a step without
    // removal works in the same walk.
    KIVDatabaseIterator records(db);
    EXPECT_EQ(records.Remaining(), 3);
    KIVHeader record;
    std::vector<std::string> seen;
    while (records.Next(record)) {
        seen.push_back(record.GetName());
        if (seen.back() != "b") {
            EXPECT_EQ(db.RemoveHeader(record), 0);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(records.Remaining(), 0);
    KIVDatabaseIterator left(db);
    // A new iterator counts what the database holds now, which is b alone.
    EXPECT_EQ(left.Remaining(), 1);
}

// ------------------------------------------------------------ patches

class PatchTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ASSERT_EQ(::mkdir(HostPath("drive_c/app").c_str(), 0755), 0);
        // The base owns keep.dll and patched.dll with mode 644. Its dependency on app itself, with
        // version 1, is there to show that such an entry survives the merge.
        base_ = Pkg("app", "7.6.2778",
                    "<Description><EN>App</EN></Description>" +
                        Files({"C:\\app\\keep.dll", "C:\\app\\patched.dll"}, "644") +
                        Deps({{"core", "7"}, {"app", "1"}}) + "<PostInstall>base-post</PostInstall>" +
                        "<PostRemove>base-remove</PostRemove>");
        // The patch names patched.dll in capitals, so it has to be matched without regard to
        // letter case. Its dependency on App 7.6.2778 is its own base, also in another letter
        // case, while core asks for more than before and extra is new.
        patch_ = Pkg("app", "7.6.2778.1",
                     "<Description><EN>Fix</EN></Description><Patch><EN>Fixes a crash</EN></Patch>" +
                         Files({"C:\\app\\PATCHED.DLL", "C:\\app\\new.dll"}, "755") +
                         Deps({{"core", "7.5+"}, {"App", "7.6.2778"}, {"extra", "1"}}) +
                         "<PostInstall>patch-post</PostInstall><PostRemove>patch-remove</PostRemove>");
        // Both spellings of the patched file are written, because a host file system may treat
        // them as two files.
        for (const char* name : {"keep.dll", "patched.dll", "PATCHED.DLL", "new.dll"}) {
            WriteHostFile(std::string("drive_c/app/") + name, name);
        }
    }

    // Returns the permission bits without the file type. The struct starts zeroed, so a failed
    // stat gives mode 0 besides the reported failure.
    mode_t ModeOf(const char* name) const {
        struct stat st {};
        EXPECT_EQ(::stat(HostPath(std::string("drive_c/app/") + name).c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    std::string base_;
    std::string patch_;
};

TEST_F(PatchTest, MergingKeepsBackupsAndRemovingRestoresTheRecordAndModes) {
    KIVDatabase db(false);
    Load(db, base_);
    KIVHeader patch;
    MakeHeader(patch, patch_);
    // The patch is merged into the existing record of the same name; no second record is made.
    ASSERT_EQ(db.ApplyPatch(patch), 0);

    KIVHeader record;
    ASSERT_EQ(db.FindPackage("app", record), 0);
    EXPECT_EQ(VersionOf(record), "7.6.2778.1");
    EXPECT_STREQ(record.GetPatchDescription(nullptr), "Fixes a crash");
    // The file keep.dll is untouched. PATCHED.DLL takes the name, sum and mode of the patch, and
    // its Backup holds the sum and mode of the old file under a .bak name. The empty Backup of
    // new.dll marks a file that did not exist before the patch, which lets the removal drop that
    // entry.
    EXPECT_EQ(Written(XmlNode::Find(record.GetRoot(), "Files", XML_ELEMENT)),
              "<Files>\n"
              "\t<File>\n\t\t<Name>\n\t\t\tC:\\app\\keep.dll\n\t\t</Name>\n"
              "\t\t<SHASum>\n\t\t\tsum-C:\\app\\keep.dll\n\t\t</SHASum>\n"
              "\t\t<Mode>\n\t\t\t644\n\t\t</Mode>\n\t</File>\n"
              "\t<File>\n\t\t<Name>\n\t\t\tC:\\app\\PATCHED.DLL\n\t\t</Name>\n"
              "\t\t<SHASum>\n\t\t\tsum-C:\\app\\PATCHED.DLL\n\t\t</SHASum>\n"
              "\t\t<Mode>\n\t\t\t755\n\t\t</Mode>\n"
              "\t\t<Backup>\n"
              "\t\t\t<Name>\n\t\t\t\tC:\\app\\PATCHED.DLL.bak\n\t\t\t</Name>\n"
              "\t\t\t<SHASum>\n\t\t\t\tsum-C:\\app\\patched.dll\n\t\t\t</SHASum>\n"
              "\t\t\t<Mode>\n\t\t\t\t644\n\t\t\t</Mode>\n"
              "\t\t</Backup>\n\t</File>\n"
              "\t<File>\n\t\t<Name>\n\t\t\tC:\\app\\new.dll\n\t\t</Name>\n"
              "\t\t<SHASum>\n\t\t\tsum-C:\\app\\new.dll\n\t\t</SHASum>\n"
              "\t\t<Mode>\n\t\t\t755\n\t\t</Mode>\n"
              "\t\t<Backup>\n\t\t</Backup>\n\t</File>\n"
              "</Files>\n");
    // The dependency on the patch's own base is not taken over.
    KIVDependencyList deps;
    ASSERT_EQ(record.GetDependencies(deps), 0);
    // The entry for app is the base's own, core now asks for the patch's 7.5+ in place of 7, and
    // extra has been added.
    ASSERT_EQ(deps.Length(), 3);
    EXPECT_STREQ(deps.GetAt(0)->name.GetString(), "app");
    EXPECT_STREQ(deps.GetAt(1)->name.GetString(), "core");
    EXPECT_STREQ(deps.GetAt(1)->version.GetString(), "7.5+");
    EXPECT_STREQ(deps.GetAt(2)->name.GetString(), "extra");
    CCStringList lines;
    // The two scripts are treated differently: PostInstall is taken from the patch, but PostRemove
    // stays that of the base, although the patch brings one too.
    ASSERT_EQ(record.GetPostInstall(lines), 0);
    EXPECT_STREQ(lines.GetAt(0), "patch-post");
    ASSERT_EQ(record.GetPostRemove(lines), 0);
    EXPECT_STREQ(lines.GetAt(0), "base-remove");
    KIVHeader byFile;
    // Files that come with the patch must be found by path at once, so the file lookup has to
    // follow the merge.
    EXPECT_EQ(db.FindPackageByFile("C:\\app\\new.dll", byFile), 0);

    // The manager has moved the old file back; it still has the patch's mode.
    ASSERT_EQ(::chmod(HostPath("drive_c/app/PATCHED.DLL").c_str(), 0755), 0);
    // Undoing the patch works from the Backup elements in the record. It also sets the mode on
    // disk, here from 0755 back to the recorded 0644.
    ASSERT_EQ(db.RemovePatch("app"), 0);
    ASSERT_EQ(db.FindPackage("app", record), 0);
    EXPECT_EQ(VersionOf(record), "7.6.2778");
    EXPECT_FALSE(record.IsPatch());
    EXPECT_EQ(ModeOf("PATCHED.DLL"), 0644u);
    KIVFileEntryList files;
    ASSERT_EQ(record.GetFiles(files, true), 0);
    ASSERT_EQ(files.Length(), 2);
    EXPECT_STREQ(files.GetAt(0)->path.GetString(), "C:\\app\\keep.dll");
    // The path keeps the patch's spelling, while sum and mode are the base's again. So the record
    // is restored in meaning but not letter for letter.
    EXPECT_STREQ(files.GetAt(1)->path.GetString(), "C:\\app\\PATCHED.DLL");
    EXPECT_STREQ(files.GetAt(1)->sum.GetString(), "sum-C:\\app\\patched.dll");
    EXPECT_EQ(files.GetAt(1)->mode, 0644);
    // The patch had added this file, so its entry and its place in the file lookup are both gone.
    EXPECT_EQ(db.FindPackageByFile("C:\\app\\new.dll", byFile), KIV_ERR_NOTFOUND);
    Saved(db);
    EXPECT_TRUE(kivtest::XmllintAccepts(HostPath("saved.xml")));
}

TEST_F(PatchTest, PatchingAPatchedRecordReplacesItsDescription) {
    KIVDatabase db(false);
    Load(db, base_);
    KIVHeader patch;
    MakeHeader(patch, patch_);
    ASSERT_EQ(db.ApplyPatch(patch), 0);
    KIVHeader second;
    // This patch gives its description as plain text without a language element, and has no files
    // of its own.
    MakeHeader(second, Pkg("app", "7.6.2778.2", "<Patch>Second fix</Patch>"));
    ASSERT_EQ(db.ApplyPatch(second), 0);
    KIVHeader record;
    ASSERT_EQ(db.FindPackage("app", record), 0);
    EXPECT_STREQ(record.GetPatchDescription(nullptr), "Second fix");
    EXPECT_EQ(VersionOf(record), "7.6.2778.2");
}

TEST_F(PatchTest, PatchErrorsChangeNothing) {
    KIVDatabase db(false);
    // The package other is an ordinary record, so that removing a patch from it can fail by type
    // and not by name.
    Load(db, base_ + Pkg("other", "1", Files({"C:\\o"})));
    const std::string before = Written(db.GetRoot());
    struct Row {
        const char* name;
        std::string patch;
        int result;
    } rows[] = {
        {"no name", "<KIVHeader><Version>1</Version><Patch/></KIVHeader>", KIV_ERR_CORRUPT},
        {"no base record", Pkg("gone", "1", "<Patch/>"), KIV_ERR_NOTFOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVHeader patch;
        MakeHeader(patch, row.patch);
        EXPECT_EQ(db.ApplyPatch(patch), row.result);
    }
    EXPECT_EQ(db.RemovePatch("other"), KIV_ERR_WRONGTYPE);
    EXPECT_EQ(db.RemovePatch("gone"), KIV_ERR_NOTFOUND);
    // One comparison after all the failing calls covers them together: not one may have left a
    // half-merged record.
    EXPECT_EQ(Written(db.GetRoot()), before);

    KIVDatabase checking(true);
    Load(checking, base_);
    KIVHeader foreign;
    MakeHeader(foreign, Pkg("app", "7.6.2778.1",
                            "<Platforms><Platform>win-9x-*-i386</Platform></Platforms><Patch/>"));
    // The base record is present, so only the platform can be the reason for the refusal.
    EXPECT_EQ(checking.ApplyPatch(foreign), KIV_ERR_PLATFORM);
}

TEST_F(PatchTest, AnInstalledDatabaseCommitsAMergedPatchThatXmllintReads) {
    WriteDatabaseFile(kivtest::Document(base_));
    {
        // No save is asked for here. The inner block destroys the database before its file is
        // checked and read again.
        KIVInstalledDatabase db;
        KIVHeader patch;
        MakeHeader(patch, patch_);
        ASSERT_EQ(db.ApplyPatch(patch), 0);
        // The merged patch counts as an open change while the database is alive.
        EXPECT_FALSE(db.IsClean());
    }
    EXPECT_TRUE(kivtest::XmllintAccepts(DatabaseHostPath()));
    KIVInstalledDatabase reread;
    KIVHeader record;
    ASSERT_EQ(reread.FindPackage("app", record), 0);
    EXPECT_TRUE(record.IsPatch());
}

}  // namespace

// ------------------------------------------------------------ package files

namespace {

// The macro must be a string literal, since it is joined with the path by the compiler.
std::string Fixture(const char* name) { return std::string(ZQ_TEST_DATA_DIR "/kiv/payload/") + name; }

// A std::string must not be built from a null pointer, so an absent text is shown as a word that
// can be compared.
std::string Text(const char* text) { return text != nullptr ? text : "null"; }

// One record as "name filename size bundle-name bundle-version bundle-description".
std::vector<std::string> Origins(KIVDatabase& db) {
    // The lines follow the order of the records in the database, so a comparison checks that order
    // too.
    std::vector<std::string> lines;
    KIVDatabaseIterator records(db);
    KIVHeader record;
    while (records.Next(record)) {
        lines.push_back(Text(record.GetName()) + " " + Text(record.GetFilename()) + " " +
                        std::to_string(record.GetFileSize()) + " " + Text(record.GetBundleName()) +
                        " " + Text(record.GetBundleVersion()) + " " +
                        Text(record.GetBundleDescription()));
    }
    return lines;
}

// The size is read from the fixture at run time, so the expected value follows the file.
std::string SizeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return std::to_string(st.st_size);
}

}  // namespace

TEST_F(DatabaseTest, PackageFilesAndBundleMembersComeInWithTheirOrigin) {
    const std::string package = Fixture("pkg-a.kvp");
    const std::string bundle = Fixture("bundle-three.kvb");
    // Members of a bundle carry the path and size of the bundle file, not those of the package
    // inside it. The text starts with a blank because it is appended to the member's name.
    const std::string inBundle = " " + bundle + " " + SizeOf(bundle) + " bundle-three 1.0 bundle-three package";
    struct Row {
        const char* name;
        std::string path;
        int result;
        std::vector<std::string> records;
    } rows[] = {
        {"a package", package, 0, {"pkg-a " + package + " " + SizeOf(package) + " null null null"}},
        {"a bundle", bundle, 0, {"pkg-a" + inBundle, "pkg-a" + inBundle, "pkg-c" + inBundle}},
        {"an empty bundle", Fixture("bundle-empty.kvb"), 0, {}},
        {"a missing file", Fixture("missing.kvp"), KIV_ERR_IO, {}},
    };
    // The bundle holds pkg-a twice and both records come in, so duplicates are not merged. An
    // empty bundle is a success without records, whereas a missing file is an I/O error.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVDatabase db(false);
        EXPECT_EQ(db.AddPackageFiles(row.path.c_str()), row.result);
        EXPECT_EQ(Origins(db), row.records);
        // Whatever was unpacked must be gone when the call returns, after a failure as well as
        // after a success.
        EXPECT_TRUE(std::filesystem::is_empty(HostPath("drive_c/Windows/Temp")));
    }
}

TEST_F(DatabaseTest, ABundleThatCannotBeExpandedAddsNothing) {
    KIVInstalledDatabase db;
    // The test asks only for some error and does not fix which one a broken bundle gives.
    EXPECT_NE(db.AddPackageFiles(Fixture("bundle-cut.kvb").c_str()), 0);
    // The database no longer counts as clean, although the check below shows that no record was
    // added.
    EXPECT_FALSE(db.IsClean());
    EXPECT_EQ(Origins(db), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_empty(HostPath("drive_c/Windows/Temp")));
}
