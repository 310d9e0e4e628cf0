// The install check and the action list: package files made of a header
// text in front of the GNU-tar/gzip payload fixture, an installed database
// written into zqokiv.db.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccstringlist.h"
#include "foundation/progress.h"
#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "kiv/kivselect.h"
#include "tests/kiv/kivdbfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/quietsink.h"

namespace {

using kivtest::Pkg;

// Drives KIVSelect through its two stages on one object: CheckInstall or SelectNew takes in the
// packages, then BuildActionList turns that state into steps. Both stages report into a
// KIVResultList, which is flattened into plain Action values so that a whole list, order included,
// is compared in one expectation. The fixture writes a database and package files for each case,
// and these must be on disk before the check runs. Expected records are built from the fixture
// too, because they contain host paths.
struct Action {
    int code;
    std::string name;
    std::string version;
    std::string file;
    std::string description;
    bool operator==(const Action&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Action; without it a failed comparison would print raw bytes instead of the fields.
std::ostream& operator<<(std::ostream& out, const Action& a) {
    return out << "{" << a.code << "," << a.name << "," << a.version << "," << a.file << "," << a.description << "}";
}
// Walks the list until Next gives null and copies each text into a std::string, so the returned
// vector stays usable after the list is gone. The order is kept, which makes the comparisons check
// it as well.
std::vector<Action> Actions(KIVResultList& results) {
    std::vector<Action> out;
    KIVResultIterator it(&results);
    for (KIVResult* r = it.Next(); r != nullptr; r = it.Next()) {
        out.push_back(
            {r->code, r->name.GetString(), r->version.GetString(), r->file.GetString(), r->description.GetString()});
    }
    return out;
}

// Reports a cancel from the first question on, and answers false to both progress calls, so the
// check meets a refusal whichever of the three it asks.
class CancelSink : public zqtest::QuietSink {
public:
    bool IsCancelled() override { return true; }
    bool Step(int) override { return false; }
    bool NextStage() override { return false; }
};

class ActionTest : public kivtest::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Has to be on drive C: before CCLibraryStart below, since the library start is what the
        // trace settings are meant for.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
        CCLibraryStart();
        payload_ = zqtest::ReadHostFile(ZQ_TEST_DATA_DIR "/kiv/payload/simple.tar.gz");
    }
    // GoogleTest also runs this after an ASSERT has ended a test early, so each library start gets
    // its stop.
    void TearDown() override { CCLibraryStop(); }

public:
    // Public, like Package, because the row functions reach the fixture through an ActionTest
    // reference, and a test class derived from it may not use protected members that way.
    std::string Host(const char* relative) const { return HostPath(relative); }
    // A package file: its header text, then the payload; the host path.
    std::string Package(const std::string& name, const std::string& version, const std::string& more = "",
                        const char* platform = "win-*-*-*") {
        // The name and version alone make the file name: "a" and "1.0" give a-1.0.kvp. A second
        // call with the same pair overwrites the first file, so a row must write its own package
        // just before it is checked.
        const std::string file = name + "-" + version + ".kvp";
        // The extra text lands inside KIVHeader after InstallRoot, so it must consist of whole
        // elements. The EN and DE descriptions differ ("a en", "a de") to show which language an
        // action took.
        WriteHostFile(file, "<KIVHeader><Name>" + name + "</Name><Version>" + version + "</Version><Description><EN>" +
                                name + " en</EN><DE>" + name + " de</DE></Description><Platforms><Platform>" +
                                platform + "</Platform></Platforms><InstallRoot>C:\\P</InstallRoot>" + more +
                                "\n</KIVHeader>\n" + payload_);
        return HostPath(file);
    }

    std::string payload_;
};

TEST_F(ActionTest, InstallRequests) {
    struct Row {
        const char* name;
        std::string installed;
        // A function rather than a ready list: many rows use a-1.0.kvp with different headers, and
        // building them all up front would leave only the last one on disk.
        std::function<CCStringList(ActionTest&)> files;
        const char* reinstall;  // one name or null
        int result;
        std::function<std::vector<Action>(ActionTest&)> records;
        std::function<std::vector<Action>(ActionTest&)> actions;
    };
    auto one = [](const char* n, const char* v, std::string more = "") {
        // Captures by copy, because the returned function runs long after the parameters of this
        // call are gone.
        return [=](ActionTest& t) {
            CCStringList list;
            list.Add(t.Package(n, v, more).c_str());
            return list;
        };
    };
    auto none = [](ActionTest&) { return std::vector<Action>{}; };
    const Row rows[] = {
        {"a package not installed", "", one("a", "1.0"), nullptr, 0, none,
         [](ActionTest& t) {
             return std::vector<Action>{{0, "a", "1.0", t.Host("a-1.0.kvp"), "a en"}};
         }},
        {"a newer version", Pkg("a", "0.9"), one("a", "1.0"), nullptr, 0, none,
         [](ActionTest& t) {
             return std::vector<Action>{{KIV_ERR_UPGRADE, "a", "1.0", t.Host("a-1.0.kvp"), "a en"}};
         }},
        {"the same version", Pkg("a", "1.0"), one("a", "1.0"), nullptr, 0, none, none},
        {"the same version, damaged on disk",
         Pkg("a", "1.0", "<Files><File><Name>C:\\P\\gone.txt</Name><Mode>100644</Mode></File></Files>"),
         one("a", "1.0"), nullptr, 0, none,
         [](ActionTest& t) {
             // The database lists C:\P\gone.txt, which the test never creates. That alone turns
             // the same version from no action, as in the row above, into an upgrade.
             return std::vector<Action>{{KIV_ERR_UPGRADE, "a", "1.0", t.Host("a-1.0.kvp"), "a en"}};
         }},
        {"an older version", Pkg("a", "2.0"), one("a", "1.0"), nullptr, 0,
         [](ActionTest& t) {
             // The refused downgrade shows up only as a record: the check still returns 0, and no
             // action follows.
             return std::vector<Action>{{KIV_ERR_DOWNGRADE, "a", "1.0", t.Host("a-1.0.kvp"), "a en"}};
         },
         none},
        {"a reinstall request", Pkg("a", "1.0"), one("a", "1.0"), "a", KIV_ERR_REINSTALL,
         [](ActionTest& t) {
             return std::vector<Action>{{KIV_ERR_REINSTALL, "a", "1.0", t.Host("a-1.0.kvp"), "a en"}};
         },
         none},
        {"a patch", Pkg("a", "1.2.3"), one("a", "1.2.3.1", "<Patch/>"), nullptr, 0, none,
         [](ActionTest& t) {
             return std::vector<Action>{{KIV_ERR_PATCH, "a", "1.2.3.1", t.Host("a-1.2.3.1.kvp"), "a en"}};
         }},
        {"an installed predecessor goes after the package", Pkg("old", "1.0"),
         one("a", "1.0", "<Predecessors><Predecessor><Name>old</Name></Predecessor></Predecessors>"), nullptr, 0, none,
         [](ActionTest& t) {
             // The predecessor's name and version come from the installed database; it has no
             // package file here, so file and description stay empty.
             return std::vector<Action>{{0, "a", "1.0", t.Host("a-1.0.kvp"), "a en"},
                                        {KIV_ERR_OBSOLETE, "old", "1.0", "", ""}};
         }},
        {"a missing .NET Framework", "", one("a", "1.0", "<DotNetVersion>9.9</DotNetVersion>"), nullptr, 0, none,
         [](ActionTest& t) {
             return std::vector<Action>{{KIV_DOT_NET_FRAMEWORK, "a", "1.0", t.Host("a-1.0.kvp"), "a en"}};
         }},
        {"a dependency among the files", "",
         [](ActionTest& t) {
             CCStringList list;
             list.Add(
                 t.Package("a", "1.0",
                           "<Dependencies><Dependency><Name>b</Name><Version>1.0</Version></Dependency></Dependencies>")
                     .c_str());
             list.Add(t.Package("b", "1.0").c_str());
             return list;
         },
         nullptr, 0, none,
         [](ActionTest& t) {
             // The dependency is not moved ahead: a stays before b although a needs b.
             return std::vector<Action>{{0, "a", "1.0", t.Host("a-1.0.kvp"), "a en"},
                                        {0, "b", "1.0", t.Host("b-1.0.kvp"), "b en"}};
         }},
        {"a missing dependency", "",
         one("a", "1.0", "<Dependencies><Dependency><Name>b</Name><Version>1.0</Version></Dependency></Dependencies>"),
         nullptr, KIV_ERR_DEPENDENCY,
         [](ActionTest&) {
             // Here the name and version are those of the missing package, while the file field
             // holds the package that needs it and the description is that one's.
             return std::vector<Action>{{KIV_ERR_DEPENDENCY, "b", "1.0", "a", "a en"}};
         },
         [](ActionTest& t) {
             // The action list still offers a after the failed check, so a caller must go by the
             // result of CheckInstall and not by an empty list.
             return std::vector<Action>{{0, "a", "1.0", t.Host("a-1.0.kvp"), "a en"}};
         }},
        {"files for another platform and unreadable ones, all reported first", "",
         [](ActionTest& t) {
             CCStringList list;
             list.Add(t.Package("a", "1.0", "", "lin-*-*-*").c_str());
             list.Add(t.Package("b", "1.0").c_str());
             list.Add(t.Host("none.kvp").c_str());
             return list;
         },
         nullptr, KIV_ERR_IO,
         [](ActionTest& t) {
             // One bad file does not stop the check: both are recorded in file order, and the
             // result is the code of the second. The good package b gets neither a record nor an
             // action.
             return std::vector<Action>{{KIV_ERR_PLATFORM, "", "", t.Host("a-1.0.kvp"), ""},
                                        {KIV_ERR_IO, "", "", t.Host("none.kvp"), ""}};
         },
         none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteDatabaseFile(kivtest::Document(row.installed));
        // Fresh for each row, so no package of an earlier row stays selected.
        KIVSelect select;
        CCStringList files = row.files(*this);
        CCStringList reinstall;
        if (row.reinstall != nullptr) reinstall.Add(row.reinstall);
        KIVResultList results;
        KIVManager manager;
        EXPECT_EQ(
            select.CheckInstall(files, row.reinstall != nullptr ? &reinstall : nullptr, results, &manager, nullptr),
            row.result);
        EXPECT_EQ(Actions(results), row.records(*this));
        KIVResultList actions;
        // Expected to return 0 in each row, also where the check before it failed.
        EXPECT_EQ(select.BuildActionList(actions, false, nullptr), 0);
        EXPECT_EQ(Actions(actions), row.actions(*this));
    }
}

TEST_F(ActionTest, CancelAndLanguagesAndReinstallNames) {
    WriteDatabaseFile(kivtest::Document(Pkg("a", "1.0") + Pkg("old", "1.0")));
    CCStringList files;
    files.Add(Package("a", "2.0", "<Predecessors><Predecessor><Name>old</Name></Predecessor></Predecessors>").c_str());
    {
        KIVSelect select;
        CancelSink cancel;
        KIVResultList results;
        EXPECT_EQ(select.CheckInstall(files, nullptr, results, nullptr, &cancel), KIV_ERR_ABORTED);
        EXPECT_EQ(Actions(results), (std::vector<Action>{{KIV_ERR_ABORTED, "", "", "", ""}}));
    }
    KIVSelect select;
    KIVResultList results;
    ASSERT_EQ(select.CheckInstall(files, nullptr, results, nullptr, nullptr), 0);
    CCStringList names;
    names.Add("a");
    names.Add("old");
    // Set between the check and the action list, it changes the codes only: a 2.0 over 1.0 would
    // be an upgrade and old an obsolete package, and both become reinstalls.
    select.SetReinstallList(names);
    CCStringList german;
    german.Add("DE");
    KIVResultList actions;
    EXPECT_EQ(select.BuildActionList(actions, false, &german), 0);
    EXPECT_EQ(Actions(actions), (std::vector<Action>{{KIV_ERR_REINSTALL, "a", "2.0", HostPath("a-2.0.kvp"), "a de"},
                                                     {KIV_ERR_REINSTALL, "old", "1.0", "", ""}}));
}

TEST_F(ActionTest, BundleModeNamesTheBundleOnce) {
    // The bundle's members pkg-a and pkg-c are upgrades; a new package that is
    // not Selectable gets no action in bundle mode, a Selectable one does.
    WriteDatabaseFile(kivtest::Document(Pkg("pkg-a", "0.9") + Pkg("pkg-c", "0.9")));
    KIVSelect select;
    const std::string bundle = ZQ_TEST_DATA_DIR "/kiv/payload/bundle-three.kvb";
    ASSERT_EQ(select.AddAvailableFiles(bundle.c_str()), 0);
    ASSERT_EQ(select.AddAvailableFiles(Package("plain", "1.0").c_str()), 0);
    ASSERT_EQ(select.AddAvailableFiles(Package("chosen", "1.0", "<Selectable/>").c_str()), 0);
    KIVResultList results;
    ASSERT_EQ(select.SelectNew(results, false), 0);
    KIVResultList actions;
    EXPECT_EQ(select.BuildActionList(actions, true, nullptr), 0);
    // Two upgraded members give a single bundle record, and plain is left out.
    EXPECT_EQ(Actions(actions),
              (std::vector<Action>{{KIV_ERR_BUNDLE, "bundle-three", "1.0", bundle, "bundle-three package"},
                                   {0, "chosen", "1.0", HostPath("chosen-1.0.kvp"), "chosen en"}}));
    // A bundle already in the list is not named again.
    KIVResultList again;
    // The same path in capitals must still count as the same bundle, so the comparison has to
    // ignore case. The unrelated C:\other.kvb stands first, so looking at the first entry alone
    // would not find it.
    std::string upper = bundle;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    again.Add(KIV_RESULT(KIV_ERR_OK, "", "", "C:\\other.kvb", "", 0));
    again.Add(KIV_RESULT(KIV_ERR_OK, "", "", upper.c_str(), "", 0));
    EXPECT_EQ(select.BuildActionList(again, true, nullptr), 0);
    // BuildActionList appends to what the list holds: 2 entries plus "chosen" make 3, and naming
    // the bundle again would make 4.
    EXPECT_EQ(again.Length(), 3);  // only "chosen" was added
}

}  // namespace
