// The package selection: scenarios as tables over an installed database
// written into zqokiv.db and available packages read from an update index
// (plain, or compressed by the gzip program).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "kiv/kivselect.h"
#include "platform/process.h"
#include "tests/kiv/kivdbfixture.h"
#include "tests/testsupport/hostfiles.h"

namespace kivselecttest {

using kivtest::Pkg;

// An offered package: fits every Windows platform.
inline std::string Offer(const std::string& name, const std::string& version, const std::string& more = "") {
    // The wildcard platform is what lets LoadAvailableIndex keep these records; a record for
    // another platform is left out, as LoadingOffers shows. Whatever is passed in more goes last
    // inside the record, so a row can add elements such as <Patch/> or a dependency list without
    // repeating the common part.
    return Pkg(name, version,
               "<Description><EN>" + name + " package</EN></Description>"
               "<Platforms><Platform>win-*-*-*</Platform></Platforms>" + more);
}
// Builds the dependency element for a record. A null version leaves the Version element out
// altogether, which is not the same as an empty one. Needs({{"b", "1.0"}}) gives one Dependency
// with the Name b and the Version 1.0.
inline std::string Needs(std::initializer_list<std::pair<const char*, const char*>> dependencies) {
    std::string out = "<Dependencies>";
    for (const auto& [name, version] : dependencies) {
        out += std::string("<Dependency><Name>") + name + "</Name>";
        if (version != nullptr) out += std::string("<Version>") + version + "</Version>";
        out += "</Dependency>";
    }
    return out + "</Dependencies>";
}
// The base and version given here are those of the package being translated, not those of the
// pack. The pack's own name and version come from the surrounding Pkg or Offer call, so "base-fr"
// 0.9 can be a pack for base 0.9.
inline std::string LanguagePack(const char* langtag, const char* base, const char* version) {
    return std::string("<Languages><Language><Langtag>") + langtag + "</Langtag><Name>" + base + "</Name><Version>" +
           version + "</Version></Language></Languages>";
}

// "name version" of every member, in set order, joined with ", ".
inline std::string Members(KIVPackageSet& set) {
    // The tables compare this text literally, so the order in which a set hands out its members is
    // part of every expectation. Selecting new and then a must give "new 1.0, a 1.0", not the
    // alphabetical order.
    std::string out;
    KIVPackageSetIterator it(set, KIV_SET_ALL);
    KIVHeader header;
    while (it.Next(header)) {
        if (!out.empty()) out += ", ";
        out += std::string(header.GetName()) + " " + header.GetVersion();
    }
    return out;
}

// The part of a KIVResult that the tables compare. The defaulted equality lets whole vectors be
// compared at once, so a surplus record, a missing one or a changed order fails the row just as a
// wrong code does.
struct Record {
    int code;
    std::string name;
    std::string file;
    bool operator==(const Record&) const = default;
};
// Found by argument-dependent lookup because it sits in the namespace of Record; without it
// GoogleTest would print a mismatch as raw bytes.
inline std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{" << r.code << "," << r.name << "," << r.file << "}";
}
// Copies the texts into std::string, so the returned vector stays valid whatever happens to the
// result list later. The records keep the order in which the list holds them.
inline std::vector<Record> Records(KIVResultList& results) {
    std::vector<Record> out;
    KIVResultIterator it(&results);
    for (KIVResult* r = it.Next(); r != nullptr; r = it.Next()) {
        out.push_back({r->code, r->name.GetString(), r->file.GetString()});
    }
    return out;
}
inline CCStringList List(std::initializer_list<const char*> names) {
    CCStringList list;
    for (const char* name : names) list.Add(name);
    return list;
}

// Gives every test an installed database it can write and a started library. The base class sets
// up first, because the host files written here and by the helpers go below the root it provides.
class SelectTest : public kivtest::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
        CCLibraryStart();
    }
    void TearDown() override { CCLibraryStop(); }

    // Writes the whole database file anew, so records of an earlier call are gone and an empty
    // string gives a document without packages. The tests call it before they construct the
    // KIVSelect that is to decide on these records.
    void Installed(const std::string& records) { WriteDatabaseFile(kivtest::Document(records)); }
    // Writes the offered records as an index and loads it.
    void Offered(KIVSelect& select, const std::string& records, const char* file = "offer.kvi") {
        // A second call with the same file name overwrites the index of the first. That is
        // harmless for a selection loaded earlier, since the tests go on using only what it has
        // already read.
        WriteHostFile(file, kivtest::Document(records));
        // A fatal assertion ends only this helper, not the calling test. After a failed load the
        // test runs on with whatever the selection holds, so the first reported failure is the one
        // to look at.
        ASSERT_EQ(select.LoadAvailableIndex(HostPath(file).c_str()), 0);
    }
};

}  // namespace kivselecttest

namespace {

using namespace kivselecttest;
using Act = std::function<int(KIVSelect&, KIVResultList&)>;

// The plain choice, without repair. A null spec leaves the version open, so of a 1.0 and a 2.0 on
// offer the 2.0 is taken; "1.0" as the spec takes the older one. The repair rows call
// SelectPackage directly.
int Select(KIVSelect& s, const char* name, const char* spec = nullptr) {
    return s.SelectPackage(name, spec, false, nullptr);
}

// Each row describes one complete selection: what is installed, what is offered, the calls to make
// and the state expected afterwards. A row with a refused call still lists its selected set, which
// proves that the refusal left earlier choices alone.
TEST_F(SelectTest, Scenarios) {
    struct Row {
        const char* name;
        std::string installed;
        std::string offered;
        // Makes all the calls of the row and returns the code of the last one, which is compared
        // with result. Codes of the calls before it are checked inside the function, so a failing
        // preparation is not mistaken for the outcome.
        Act act;
        int result;
        std::string selected;
        std::string obsolete;
        std::vector<Record> records;
    } rows[] = {
        {"best version without a spec", "", Offer("a", "1.0") + Offer("a", "2.0"),
         [](KIVSelect& s, KIVResultList&) { return Select(s, "a"); }, 0, "a 2.0", "", {}},
        {"downgrade after a newer choice refused", "", Offer("a", "1.0") + Offer("a", "2.0"),
         [](KIVSelect& s, KIVResultList&) { EXPECT_EQ(Select(s, "a"), 0); return Select(s, "a", "1.0"); },
         KIV_ERR_DOWNGRADE, "a 2.0", "", {}},
        {"the same choice again changes nothing", "", Offer("a", "1.0") + Offer("a", "2.0"),
         [](KIVSelect& s, KIVResultList&) { EXPECT_EQ(Select(s, "a"), 0); return Select(s, "a", "2.0"); },
         0, "a 2.0", "", {}},
        {"a newer choice replaces an older one", "", Offer("a", "1.0") + Offer("a", "2.0"),
         [](KIVSelect& s, KIVResultList&) { EXPECT_EQ(Select(s, "a", "1.0"), 0); return Select(s, "a", "2.0"); },
         0, "a 2.0", "", {}},
        {"nothing offered", "", Offer("a", "1.0"),
         [](KIVSelect& s, KIVResultList&) { return Select(s, "b"); }, KIV_ERR_NOTFOUND, "", "", {}},
        {"installed in the same version", Pkg("a", "2.0"), Offer("a", "2.0"),
         [](KIVSelect& s, KIVResultList&) { return Select(s, "a"); }, KIV_ERR_ALREADYINSTALLED, "", "", {}},
        {"installed in a newer version", Pkg("a", "3.0"), Offer("a", "2.0"),
         [](KIVSelect& s, KIVResultList&) { return Select(s, "a"); }, KIV_ERR_DOWNGRADE, "", "", {}},
        {"repair of an intact package", Pkg("a", "2.0"), Offer("a", "2.0"),
         [](KIVSelect& s, KIVResultList&) { return s.SelectPackage("a", "2.0", true, nullptr); },
         KIV_ERR_ALREADYINSTALLED, "", "", {}},
        {"repair of a damaged package selects it again",
         Pkg("a", "2.0", "<Files><File><Name>C:\\gone.txt</Name><Mode>100644</Mode></File></Files>"),
         Offer("a", "2.0"), [](KIVSelect& s, KIVResultList&) { return s.SelectPackage("a", "2.0", true, nullptr); },
         0, "a 2.0", "", {}},
        {"patch on the first three components", Pkg("b", "1.2.3"), Offer("b", "1.2.3.4", "<Patch/>"),
         [](KIVSelect& s, KIVResultList&) { return Select(s, "b"); }, 0, "b 1.2.3.4", "", {}},
        {"patch for another base version", Pkg("b", "1.2.3"), Offer("b", "1.3.0.1", "<Patch/>"),
         [](KIVSelect& s, KIVResultList&) { return Select(s, "b"); }, 0, "", "", {}},
        {"patch for another base than the chosen one", "",
         Offer("b", "1.2.3") + Offer("b", "1.3.0.1", "<Patch/>"),
         [](KIVSelect& s, KIVResultList&) { EXPECT_EQ(Select(s, "b", "1.2.3"), 0); return Select(s, "b"); },
         KIV_ERR_ALREADYINSTALLED, "b 1.2.3", "", {}},
        {"an offered predecessor becomes obsolete and cannot be chosen", "",
         Offer("new", "1.0", "<Predecessors><Predecessor><Name>old</Name></Predecessor></Predecessors>") +
             Offer("old", "1.0"),
         [](KIVSelect& s, KIVResultList& r) {
             // Choosing old before new puts both in play. Once new is chosen and the dependencies
             // are worked out, old has moved from the selected set to the obsolete one, and asking
             // for it again is a conflict although it is still on offer.
             EXPECT_EQ(Select(s, "old"), 0);
             EXPECT_EQ(Select(s, "new"), 0);
             EXPECT_EQ(s.SelectDependencies(r), 0);
             return Select(s, "old");
         },
         KIV_ERR_CONFLICT, "new 1.0", "old 1.0", {}},
        {"a language pack of an upgraded base goes",
         Pkg("base", "1.0") + Pkg("base-de", "1.0", LanguagePack("de", "base", "1.0")), Offer("base", "2.0"),
         [](KIVSelect& s, KIVResultList& r) { EXPECT_EQ(Select(s, "base"), 0); return s.SelectDependencies(r); },
         0, "base 2.0", "base-de 1.0", {}},
        {"a chain is pulled in pass by pass", "",
         Offer("a", "1.0", Needs({{"b", "1.0"}})) + Offer("b", "1.0", Needs({{"c", "1.0"}})) + Offer("c", "1.0"),
         [](KIVSelect& s, KIVResultList& r) {
             EXPECT_EQ(Select(s, "a"), 0);
             // Starts at a value the call is not expected to give, so the 1 checked below must
             // have been written by SelectDependencies and cannot be left over.
             int out = 7;
             const int code = s.SelectDependencies(r, &out);
             EXPECT_EQ(out, 1);
             return code;
         },
         0, "a 1.0, b 1.0, c 1.0", "", {}},
        {"a diamond's shared dependency chosen once", Pkg("d", "1.0"),
         Offer("a", "1.0", Needs({{"b", "1.0"}, {"c", "1.0"}})) + Offer("b", "1.0", Needs({{"d", "1+"}})) +
             Offer("c", "1.0", Needs({{"d", "2.0"}})) + Offer("d", "2.0"),
         [](KIVSelect& s, KIVResultList& r) { EXPECT_EQ(Select(s, "a"), 0); return s.SelectDependencies(r); },
         KIV_ERR_OK, "a 1.0, b 1.0, c 1.0, d 2.0", "", {}},
        {"a cycle ends", "",
         Offer("a", "1.0", Needs({{"b", "1.0"}})) + Offer("b", "1.0", Needs({{"a", "1.0"}})),
         [](KIVSelect& s, KIVResultList& r) { EXPECT_EQ(Select(s, "a"), 0); return s.SelectDependencies(r); },
         0, "a 1.0, b 1.0", "", {}},
        {"a dependency offered only in another version", "",
         Offer("a", "1.0", Needs({{"b", "2.0"}})) + Offer("b", "1.0"),
         [](KIVSelect& s, KIVResultList& r) { EXPECT_EQ(Select(s, "a"), 0); return s.SelectDependencies(r); },
         KIV_ERR_DEPENDENCY, "a 1.0", "", {{KIV_ERR_DEPENDENCY, "b", "a"}}},
        {"a chosen offer that still does not meet its dependency ends the passes", "",
         Offer("a", "1.0", Needs({{"b", "7.6.2778"}})) + Offer("b", "7.6"),
         [](KIVSelect& s, KIVResultList& r) { EXPECT_EQ(Select(s, "a"), 0); return s.SelectDependencies(r); },
         KIV_ERR_DEPENDENCY, "a 1.0, b 7.6", "", {{KIV_ERR_DEPENDENCY, "b", "a"}}},
        {"an obsolete dependency conflicts", "",
         Offer("a", "1.0", Needs({{"old", "1.0"}})) +
             Offer("new", "1.0", "<Predecessors><Predecessor><Name>old</Name></Predecessor></Predecessors>") +
             Offer("old", "1.0"),
         [](KIVSelect& s, KIVResultList& r) {
             // With new chosen, its predecessor old is obsolete, so the dependency of a cannot be
             // met by selecting old. The record names the dependency first and the package needing
             // it in the file field, and a itself stays selected.
             EXPECT_EQ(Select(s, "new"), 0);
             EXPECT_EQ(Select(s, "a"), 0);
             return s.SelectDependencies(r);
         },
         KIV_ERR_CONFLICT, "new 1.0, a 1.0", "old 1.0", {{KIV_ERR_CONFLICT, "old", "a"}}},
        {"new packages: the highest of each, only selectable ones", Pkg("x", "1.0"),
         Offer("x", "1.0", "<Selectable/>") + Offer("y", "1.0", "<Selectable/>") + Offer("y", "1.5", "<Selectable/>") +
             Offer("z", "1.0"),
         [](KIVSelect& s, KIVResultList& r) { return s.SelectNew(r, true); }, 0, "y 1.5", "", {}},
        {"upgrades of installed packages", Pkg("a", "1.0") + Pkg("b", "1.0") + Pkg("c", "1.2.3"),
         Offer("a", "2.0") + Offer("b", "1.0") + Offer("c", "1.2.3.9", "<Patch/>") + Offer("d", "1.0"),
         [](KIVSelect& s, KIVResultList& r) { return s.SelectUpgrades(r); }, 0, "a 2.0, c 1.2.3.9", "", {}},
        {"a bundle's packages", "",
         Offer("p", "1.0", "<BundleName>Suite</BundleName>") + Offer("q", "1.0", "<BundleName>suite</BundleName>") +
             Offer("r", "1.0"),
         [](KIVSelect& s, KIVResultList& r) {
             // A bundle nobody belongs to returns its code without adding a record, as the empty
             // record list of this row shows. The next call matches "Suite" and "suite" alike, so
             // bundle names are compared without regard to letter case.
             EXPECT_EQ(s.SelectBundle("Other", nullptr, r), KIV_ERR_NOTFOUND);
             return s.SelectBundle("SUITE", nullptr, r);
         },
         0, "p 1.0, q 1.0", "", {}},
        {"device support", Pkg("cam", "1.0", "<Files/><Devices><Device>camera</Device></Devices>"),
         Offer("drv", "1.0", "<Files/><Devices><Device>printer</Device></Devices>"),
         [](KIVSelect& s, KIVResultList& r) {
             // One request, three outcomes: printer is served by the offered drv and adds no
             // record, scanner is served by nothing and is reported with an empty package name,
             // camera is already served by the installed cam. The call returns the code of the
             // last problem, not of the first.
             return s.SelectDeviceSupport(List({"printer", "scanner", "camera"}), r);
         },
         KIV_ERR_ALREADYINSTALLED, "drv 1.0", "",
         {{KIV_ERR_NODEVICE, "", "scanner"}, {KIV_ERR_ALREADYINSTALLED, "cam", "camera"}}},
        {"language support: packs chosen, a missing one reported", Pkg("base", "1.0", "<Localizable/>"),
         Offer("base-fr", "1.0", LanguagePack("fr", "base", "1.0")) +
             Offer("base-fr", "0.9", LanguagePack("fr", "base", "0.9")),
         [](KIVSelect& s, KIVResultList& r) { return s.SelectLanguageSupport(List({"fr", "it"}), r); },
         KIV_ERR_NOLANGUAGE, "base-fr 1.0", "", {{KIV_ERR_NOLANGUAGE, "base", "it"}}},
        {"language packs retired", Pkg("base", "1.0") + Pkg("base-de", "1.0", LanguagePack("de", "base", "1.0")) +
             Pkg("base-fr", "1.0", LanguagePack("fr", "base", "1.0")), "",
         [](KIVSelect& s, KIVResultList& r) {
             // The entry put in beforehand must be gone afterwards: the call replaces the caller's
             // list and does not append to it. "DE" finds the pack tagged "de", and the French
             // pack is untouched.
             CCStringList removed = List({"stale"});
             const int code = s.SelectLanguageSupport(List({"DE"}), removed, r);
             EXPECT_EQ(removed.Length(), 1);
             EXPECT_STREQ(removed.GetAt(0), "base-de");
             return code;
         },
         0, "", "base-de 1.0", {}},
    };
    // The database file is rewritten and a new KIVSelect is constructed for each row, in that
    // order, so no choice or offer carries over to the next row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Installed(row.installed);
        KIVSelect select;
        // With nothing to offer, no index is loaded at all and the selection works on the
        // installed packages alone.
        if (!row.offered.empty()) Offered(select, row.offered);
        KIVResultList results;
        // Has to run before the comparisons below, which read the sets and records it leaves
        // behind.
        EXPECT_EQ(row.act(select, results), row.result);
        EXPECT_EQ(Members(select.State().selected), row.selected);
        EXPECT_EQ(Members(select.State().obsolete), row.obsolete);
        EXPECT_EQ(Records(results), row.records);
    }
}

// Follows the sets into the final picture. The target is the installed packages with selected ones
// replacing older versions and obsolete ones taken out: a 1.0 gives way to a 2.0, b drops out, c
// is untouched, and d, chosen and then made obsolete, does not appear.
TEST_F(SelectTest, TargetSetAndMakeObsolete) {
    Installed(Pkg("a", "1.0") + Pkg("b", "1.0") + Pkg("c", "1.0"));
    KIVSelect select;
    Offered(select, Offer("a", "2.0") + Offer("d", "1.0"));
    EXPECT_EQ(Select(select, "a"), 0);
    EXPECT_EQ(Select(select, "d"), 0);
    EXPECT_EQ(select.MakeObsolete("b"), 0);
    // Repeating the call is no error and does not enter the package twice; the obsolete set
    // checked below holds b once.
    EXPECT_EQ(select.MakeObsolete("b"), 0);
    EXPECT_EQ(select.MakeObsolete("d"), 0);  // leaves the selected set
    EXPECT_EQ(select.MakeObsolete("none"), KIV_ERR_NOTFOUND);
    EXPECT_EQ(select.MakeObsolete(nullptr), KIV_ERR_ARGUMENT);
    KIVPackageSet target;
    EXPECT_EQ(select.BuildTargetSet(target), 0);
    EXPECT_EQ(Members(target), "a 2.0, c 1.0");
    EXPECT_EQ(Members(select.State().obsolete), "b 1.0, d 1.0");
    // Being obsolete outweighs being offered: d is still in the index but can no longer be chosen.
    EXPECT_EQ(Select(select, "d"), KIV_ERR_CONFLICT);
    EXPECT_EQ(select.SelectPackage(nullptr, nullptr, false, nullptr), KIV_ERR_ARGUMENT);
}

TEST_F(SelectTest, PruningRemovesWhatCannotBeMetPassAfterPass) {
    Installed(Pkg("inst", "1.0"));
    KIVSelect select;
    // Each package comes before the one it needs, so one pass removes one
    // link of the chain.
    Offered(select, Offer("c", "1.0", Needs({{"b", "1.0"}})) + Offer("b", "1.0", Needs({{"a", "1.0"}})) +
                        Offer("a", "1.0", Needs({{"missing", "1.0"}})) + Offer("d", "1.0") +
                        Offer("e", "1.0", Needs({{"inst", "1.0"}, {"d", "1.0"}})) +
                        Offer("held", "1.0", Needs({{"missing", "1.0"}})));
    // Its dependency is offered nowhere, so without this choice held would be pruned like a. It
    // must be selected before the pruning runs.
    ASSERT_EQ(Select(select, "held"), 0);
    // Traced over the chain: the first pass drops only a, since c still sees b and b still sees a;
    // the second drops b, the third c. The package e stays because inst is installed and d is
    // offered.
    EXPECT_EQ(select.PruneAvailableByMissingDependencies(), 0);
    std::string left;
    KIVDatabaseIterator it(select.State().available);
    KIVHeader header;
    while (it.Next(header)) left += std::string(header.GetName()) + " ";
    // A record the selection holds stays.
    EXPECT_EQ(left, "d e held ");

    // Removing the highest version of a name uncovers the next one, which
    // meets what a later record of the same pass needs.
    KIVSelect versions;
    Offered(versions, Offer("x", "2.0", Needs({{"missing", "1.0"}})) + Offer("x", "1.0") +
                          Offer("y", "1.0", Needs({{"x", "1.0"}})));
    // The record order matters here: x 2.0 goes first, so by the time y is examined x 1.0 must
    // already count as the offer for x. If the removed version still hid it, y would be dropped as
    // well.
    EXPECT_EQ(versions.PruneAvailableByMissingDependencies(), 0);
    left.clear();
    KIVDatabaseIterator rest(versions.State().available);
    while (rest.Next(header)) left += std::string(header.GetName()) + " " + header.GetVersion() + " ";
    EXPECT_EQ(left, "x 1.0 y 1.0 ");
}

TEST_F(SelectTest, LoadingOffers) {
    // Three records, of which only two fit the platform; hence the count of 2 in the rows that
    // load.
    const std::string index =
        kivtest::Document(Offer("a", "1.0") + Offer("b", "1.0") +
                          Pkg("other", "1.0", "<Platforms><Platform>lin-*-*-*</Platform></Platforms>"));
    WriteHostFile("index.kvi", index);
    WriteHostFile("plain.kvi", index);
    // gzip replaces index.kvi by index.kvi.gz, which is why the same text is also written as
    // plain.kvi for the uncompressed row. The -n option keeps the file name and time out of the
    // compressed file.
    ASSERT_EQ(zqplat::RunProcess("gzip -n \"" + HostPath("index.kvi") + "\"", zqplat::EnvironmentEntries(), true), 0);
    WriteHostFile("trailing.kvi", index + "more\n");
    WriteHostFile("empty.kvi", "");
    struct Row {
        const char* name;
        const char* file;
        int result;
        int records;
    } rows[] = {
        {"gzip", "index.kvi.gz", 0, 2},
        {"plain", "plain.kvi", 0, 2},
        {"data after the document", "trailing.kvi", KIV_ERR_IO, 0},
        {"no document", "empty.kvi", KIV_ERR_CORRUPT, 0},
        {"missing", "none.kvi", KIV_ERR_IO, 0},
    };
    // A new selection per row keeps the counts apart. Remaining is asked before the first Next and
    // therefore counts all the records; the failing rows must leave none behind, even where a
    // valid document came before the error.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVSelect select;
        EXPECT_EQ(select.LoadAvailableIndex(HostPath(row.file).c_str()), row.result);
        KIVDatabaseIterator it(select.State().available);
        EXPECT_EQ(it.Remaining(), row.records);
    }
    // The latest version of an index, and an installed copy read from a file.
    WriteHostFile("latest.kvi", "<KIVHeaderSet><ODXLatestVersion>7.2</ODXLatestVersion>\n</KIVHeaderSet>\n");
    KIVSelect select;
    CCString latest;
    EXPECT_EQ(select.GetLatestVersion(HostPath("latest.kvi").c_str(), latest), 0);
    EXPECT_STREQ(latest.GetString(), "7.2");
    // Takes the file's packages as the installed ones. Nothing has been selected or made obsolete
    // here, so the target set built next is exactly this installed copy.
    EXPECT_EQ(select.LoadInstalledFromFile(HostPath("plain.kvi").c_str()), 0);
    KIVPackageSet target;
    EXPECT_EQ(select.BuildTargetSet(target), 0);
    EXPECT_EQ(Members(target), "a 1.0, b 1.0, other 1.0");  // no platform check on the installed copy
    EXPECT_EQ(select.LoadInstalledFromFile(HostPath("none.kvi").c_str()), KIV_ERR_IO);
    EXPECT_EQ(select.LoadAvailableIndex(nullptr), KIV_ERR_ARGUMENT);
    EXPECT_EQ(select.AddAvailableFiles(nullptr), KIV_ERR_ARGUMENT);
    EXPECT_EQ(select.AddAvailableFiles(ZQ_TEST_DATA_DIR "/kiv/payload/bundle-three.kvb"), 0);
    KIVDatabaseIterator it(select.State().available);
    // The bundle holds three packages and this selection has loaded no index, so all the records
    // counted come from the bundle.
    EXPECT_EQ(it.Remaining(), 3);
    // Holds an entry beforehand to show that it does not keep its place at the front: the first
    // two languages afterwards are "de" from the offered y and "fr", which the installed x and the
    // offered z both carry.
    CCStringList languages = List({"zz"});
    Installed(Pkg("x", "1.0", LanguagePack("fr", "x", "1.0")));
    KIVSelect withPacks;
    Offered(withPacks,
            Offer("y", "1.0", LanguagePack("de", "y", "1.0")) + Offer("z", "1.0", LanguagePack("fr", "z", "1.0")));
    EXPECT_EQ(withPacks.GetAllLanguages(languages), 0);
    EXPECT_STREQ(languages.GetAt(0), "de");
    EXPECT_STREQ(languages.GetAt(1), "fr");
}

}  // namespace

// A selection over the caller's database decides on that database as it is
// in memory (a change not yet saved counts, the file does not), copies
// nothing, and never replaces it.
TEST_F(SelectTest, ASharedDatabaseIsDecidedOnAsItStands) {
    Installed(Pkg("a", "1.0"));
    KIVInstalledDatabase database;
    ASSERT_EQ(database.Get(), 0);
    // Memory and file now disagree on purpose: the file still lists a 1.0, while memory holds only
    // b 2.0 once the next package is added. Each decision below shows which of the two was used.
    ASSERT_EQ(database.RemovePackage("a"), 0);  // not saved
    KIVHeader b;
    kivtest::MakeHeader(b, Pkg("b", "2.0"));
    ASSERT_EQ(database.AddPackage(b), 0);
    {
        KIVSelect select(database);
        // Compares addresses, not contents, so a copy with equal records would fail. The cast
        // yields the base class part of the object, which is what State() refers to.
        EXPECT_EQ(&select.State().installed, static_cast<KIVDatabase*>(&database));
        Offered(select, Offer("a", "1.0") + Offer("b", "1.0"));
        EXPECT_EQ(Select(select, "a"), 0);                  // not installed in memory
        EXPECT_EQ(Select(select, "b"), KIV_ERR_DOWNGRADE);  // 2.0 is
        // The path names an existing database file, so the refusal is not due to a missing file; a
        // selection over a borrowed database does not let its contents be exchanged.
        EXPECT_EQ(select.LoadInstalledFromFile(DatabaseHostPath().c_str()), KIV_ERR_ARGUMENT);
        EXPECT_EQ(Members(select.State().selected), "a 1.0");
    }
    KIVHeader found;
    // Asked after the selection is destroyed: the database must outlive it unchanged, with b still
    // present and a, though selected above, not added.
    EXPECT_EQ(database.FindPackage("b", found), 0);
    EXPECT_EQ(database.FindPackage("a", found), KIV_ERR_NOTFOUND);
}
