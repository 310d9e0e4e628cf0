/*
 * Checks the ordered selection of packages that is drawn from a database. Most tests fill a set
 * from the four records of the fixture, change it, and compare the names that an iterator hands
 * out under one of its modes. A set has its own membership and flags, but the headers it gives out
 * are attached to the records of the database, so a change made through them is seen there. The
 * last two tests build their own databases and ask the set about dependencies and language packs,
 * where only its members count.
 */
#include "kiv/kivpackageset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/kivdatabase.h"
#include "kiv/kivheader.h"
#include "kiv/kivresult.h"
#include "tests/kiv/kivdbfixture.h"

using kivtest::DatabaseTest;
using kivtest::MakeHeader;
using kivtest::Pkg;
using kivtest::VersionOf;

namespace {

// The names an iterator of the mode hands out, in its order.
std::vector<std::string> Walk(KIVPackageSet& set, int mode) {
    std::vector<std::string> names;
    // The iterator attaches the same header anew at each step, so the name is copied into a string
    // before the walk goes on.
    KIVPackageSetIterator members(set, mode);
    KIVHeader member;
    while (members.Next(member)) names.push_back(member.GetName());
    return names;
}

using Names = std::vector<std::string>;

class PackageSetTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Names whose hash order differs from the order of addition.
        Load(db_, Pkg("zeta", "1") + Pkg("alpha", "2") + Pkg("mid", "3") + Pkg("beta", "4"));
    }
    // False turns platform checking off, so no record is refused for the system the test runs on.
    KIVDatabase db_{false};
};

TEST_F(PackageSetTest, MembersComeOutInTheOrderTheyWereAdded) {
    KIVPackageSet set(db_);
    EXPECT_EQ(set.Count(), 4);
    EXPECT_EQ(Walk(set, KIV_SET_ALL), (Names{"zeta", "alpha", "mid", "beta"}));
    // Removing a member from the set leaves the database alone, which is why alpha can be found
    // there and added again. It then goes to the end and does not return to its old place.
    ASSERT_EQ(set.Remove("alpha"), 0);
    KIVHeader alpha;
    ASSERT_EQ(db_.FindPackage("alpha", alpha), 0);
    ASSERT_EQ(set.Add(alpha), 0);
    EXPECT_EQ(Walk(set, KIV_SET_ALL), (Names{"zeta", "mid", "beta", "alpha"}));
}

TEST_F(PackageSetTest, AddRefusesDuplicatesAndNamelessHeaders) {
    KIVPackageSet set;
    KIVHeader header;
    ASSERT_EQ(db_.FindPackage("mid", header), 0);
    EXPECT_EQ(set.Add(header), 0);
    EXPECT_EQ(set.Add(header), KIV_ERR_EXISTS);
    KIVHeader nameless;
    MakeHeader(nameless, "<KIVHeader><Version>1</Version></KIVHeader>");
    EXPECT_EQ(set.Add(nameless), KIV_ERR_CORRUPT);
    EXPECT_EQ(set.Count(), 1);
    // A duplicate does not stop AddAll: mid is refused, zeta, alpha and beta are still added
    // behind it, and the error is returned at the end.
    EXPECT_EQ(set.AddAll(db_), KIV_ERR_EXISTS);  // mid again; the others go in
    EXPECT_EQ(Walk(set, KIV_SET_ALL), (Names{"mid", "zeta", "alpha", "beta"}));
}

TEST_F(PackageSetTest, LookupsAttachTheLiveRecord) {
    KIVPackageSet set(db_);
    KIVHeader member;
    ASSERT_EQ(set.Find("alpha", member), 0);
    // The header points at the record itself, so a version set through the member shows up when
    // the database is asked for the package.
    ASSERT_EQ(member.SetVersion("2.5"), 0);
    KIVHeader record;
    ASSERT_EQ(db_.FindPackage("alpha", record), 0);
    EXPECT_EQ(VersionOf(record), "2.5");
    EXPECT_EQ(set.Find("gamma", member), KIV_ERR_NOTFOUND);
    // A null name is treated like an unknown one.
    EXPECT_EQ(set.Find(nullptr, member), KIV_ERR_NOTFOUND);
    EXPECT_EQ(set.Remove("gamma"), KIV_ERR_NOTFOUND);
}

TEST_F(PackageSetTest, FlagsSelectWhatTheIteratorHandsOut) {
    KIVPackageSet set(db_);
    EXPECT_EQ(Walk(set, KIV_SET_FLAGGED), Names{});
    ASSERT_EQ(set.SetFlag("mid", true), 0);
    // Flagging twice is no error and does not list the member twice. Clearing a flag that was
    // never set succeeds as well.
    ASSERT_EQ(set.SetFlag("mid", true), 0);
    ASSERT_EQ(set.SetFlag("zeta", true), 0);
    ASSERT_EQ(set.SetFlag("alpha", false), 0);
    EXPECT_EQ(set.SetFlag("gamma", true), KIV_ERR_NOTFOUND);
    EXPECT_TRUE(set.IsFlagged("mid"));
    EXPECT_FALSE(set.IsFlagged("alpha"));
    // A name outside the set simply counts as not flagged, whereas SetFlag reports it as not
    // found.
    EXPECT_FALSE(set.IsFlagged("gamma"));
    // The order is that of the members, not of the flagging: mid was flagged first but zeta was
    // added first.
    EXPECT_EQ(Walk(set, KIV_SET_FLAGGED), (Names{"zeta", "mid"}));
    EXPECT_EQ(Walk(set, KIV_SET_UNFLAGGED), (Names{"alpha", "beta"}));

    // A member taken out and added again starts unflagged.
    KIVHeader mid;
    // The header is fetched before the removal, since the set could no longer supply it
    // afterwards.
    ASSERT_EQ(set.Find("mid", mid), 0);
    ASSERT_EQ(set.Remove("mid"), 0);
    EXPECT_FALSE(set.IsFlagged("mid"));
    ASSERT_EQ(set.Add(mid), 0);
    EXPECT_FALSE(set.IsFlagged("mid"));

    // Only the flags go; all four packages stay members.
    ASSERT_EQ(set.ClearFlags(), 0);
    EXPECT_EQ(Walk(set, KIV_SET_FLAGGED), Names{});
    EXPECT_EQ(Walk(set, KIV_SET_UNFLAGGED).size(), 4u);
}

TEST_F(PackageSetTest, TheIteratorWalksASnapshotAndSkipsWhatWasRemoved) {
    KIVPackageSet set(db_);
    KIVPackageSetIterator members(set, KIV_SET_ALL);
    KIVHeader member;
    Names seen;
    while (members.Next(member)) {
        seen.push_back(member.GetName());
        if (seen.back() == "zeta") {
            // Both kinds of removal are tried at once: mid is still ahead in the snapshot and must
            // be skipped, while zeta has just been handed out and must not upset the step to
            // alpha.
            ASSERT_EQ(set.Remove("mid"), 0);
            ASSERT_EQ(set.Remove("zeta"), 0);
        }
    }
    EXPECT_EQ(seen, (Names{"zeta", "alpha", "beta"}));
    // A flag set during the walk counts when its member is reached.
    KIVPackageSetIterator flagged(set, KIV_SET_FLAGGED);
    // The iterator already exists when beta is flagged, so the flag must be looked up at each step
    // and not when the iterator is made.
    ASSERT_EQ(set.SetFlag("beta", true), 0);
    ASSERT_TRUE(flagged.Next(member));
    EXPECT_STREQ(member.GetName(), "beta");
    EXPECT_FALSE(flagged.Next(member));
}

TEST_F(PackageSetTest, AddSetAndClear) {
    KIVPackageSet first(db_);
    ASSERT_EQ(first.Remove("zeta"), 0);
    KIVPackageSet second;
    // The members arrive in the order of the first set, without zeta, which was taken out of it.
    // Adding the same set again meets only duplicates.
    EXPECT_EQ(second.AddSet(first), 0);
    EXPECT_EQ(Walk(second, KIV_SET_ALL), (Names{"alpha", "mid", "beta"}));
    EXPECT_EQ(second.AddSet(first), KIV_ERR_EXISTS);
    EXPECT_EQ(second.Clear(), 0);
    EXPECT_EQ(second.Count(), 0);
    EXPECT_EQ(Walk(second, KIV_SET_ALL), Names{});
}

TEST_F(DatabaseTest, ASetChecksDependenciesAmongItsMembersThenInASecondSet) {
    KIVDatabase available(false);
    Load(available, Pkg("core", "7.6.2778") + Pkg("help", "2.0", "<Dependencies><Dependency>"
                                                                  "<Name>core</Name><Version>7.6</Version>"
                                                                  "</Dependency></Dependencies>") +
                        Pkg("app", "1.0", "<Dependencies><Dependency><Name>help</Name>"
                                          "<Version>2+</Version></Dependency><Dependency>"
                                          "<Name>base</Name><Version>1</Version><Slave/>"
                                          "</Dependency></Dependencies>"));
    KIVDatabase installed(false);
    Load(installed, Pkg("base", "1.2"));
    KIVPackageSet selected(available);
    KIVPackageSet present(installed);

    KIVResultList alone;
    // Inside the set, core 7.6.2778 meets the 7.6 asked by help, and help 2.0 meets the 2+ asked
    // by app. Only base is missing. The record names the missing package, and its file field names
    // the package that needs it.
    EXPECT_EQ(selected.CheckAllDependencies(alone), KIV_ERR_DEPENDENCY);
    ASSERT_EQ(alone.Length(), 1);
    EXPECT_STREQ(alone.GetAt(0)->name.GetString(), "base");
    EXPECT_STREQ(alone.GetAt(0)->file.GetString(), "app");

    KIVHeader app;
    ASSERT_EQ(selected.Find("app", app), 0);
    KIVResultList both;
    // The second set holds base 1.2, which meets the version 1 that app asks for.
    EXPECT_EQ(selected.CheckDependencies(app, both, &present), 0);
    EXPECT_EQ(both.Length(), 0);

    // The core record is still in the database, but once it has left the set it no longer counts.
    ASSERT_EQ(selected.Remove("core"), 0);
    KIVDependency core("core", "7.6", 0);
    EXPECT_EQ(selected.IsDependencySatisfied(core), KIV_ERR_DEPENDENCY);
    // The member help has version 2.0, which does not meet 2.1.
    KIVDependency help("help", "2.1", 0);
    EXPECT_EQ(selected.IsDependencySatisfied(help), KIV_ERR_DEPENDENCY);
}

TEST_F(DatabaseTest, ASetFindsLanguagePacksAmongItsMembers) {
    KIVDatabase available(false);
    const auto pack = [](const char* name, const char* version, const char* tag) {
        return Pkg(name, version,
                   std::string("<Languages><Language><Langtag>") + tag +
                       "</Langtag><Name>core</Name><Version>7+</Version></Language></Languages>");
    };
    Load(available, pack("core-de", "1.0", "de") + pack("core-de2", "1.1", "de") + pack("core-fr", "5", "fr"));
    KIVPackageSet set(available);
    KIVHeader found;
    // Both German packs fit core 7.6 through 7+, so the higher pack version decides, 1.1 over 1.0.
    // With that one removed from the set, the other is found.
    ASSERT_EQ(set.FindLanguagePack("core", "7.6", "de", found), 0);
    EXPECT_STREQ(found.GetName(), "core-de2");
    ASSERT_EQ(set.Remove("core-de2"), 0);
    ASSERT_EQ(set.FindLanguagePack("core", "7.6", "de", found), 0);
    EXPECT_STREQ(found.GetName(), "core-de");
    // The remaining German pack asks for core 7 or later, so version 6 finds nothing.
    EXPECT_EQ(set.FindLanguagePack("core", "6", "de", found), KIV_ERR_NOTFOUND);
}

}  // namespace
