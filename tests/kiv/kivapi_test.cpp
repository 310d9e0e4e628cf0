// The package manager end to end through its public operations: package and
// bundle files built by Python's tarfile and gzip (tests/data/kiv/e2e), a
// system root per test, the tree and zqokiv.db compared on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ccevent.h"
#include "foundation/cclibrary.h"
#include "foundation/ccstringlist.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "kiv/kivconfig.h"
#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/scriptserver.h"
#include "tests/testsupport/systemroot.h"

namespace {

namespace fs = std::filesystem;

const char* const kMakePkg = ZQ_TEST_DATA_DIR "/kiv/e2e/makepkg.py";

struct Rec {
    int code;
    std::string name;
    std::string version;
    bool operator==(const Rec&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rec& r) {
    return out << "{" << r.code << "," << r.name << "," << r.version << "}";
}
std::vector<Rec> Records(KIVResultList& results) {
    std::vector<Rec> out;
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* r = results.GetAt(i);
        out.push_back({r->code, r->name.GetString(), r->version.GetString()});
    }
    return out;
}
bool HasCode(KIVResultList& results, int code) {
    for (int i = 0; i < results.Length(); ++i)
        if (results.GetAt(i)->code == code) return true;
    return false;
}

std::vector<std::string> g_installedEvents;
void OnInstalled(const CCString&, void* data) {
    g_installedEvents.push_back(static_cast<CCTaggedValue*>(data)->GetText().GetString());
}

// Cancels at the first step (or stage change) of the given stage (1-based).
class CancelInStage : public ProgressSink {
public:
    explicit CancelInStage(int stage) : cancelStage_(stage) {}
    bool SetFlag(uint8_t) override { return true; }
    uint8_t GetFlag() override { return 0; }
    bool IsCancelled() override { return cancelled_; }
    bool SetStages(const int*, int) override { stage_ = 1; return true; }
    bool SetStageLengths(const int*, int) override { return true; }
    bool SetCurrentStageLength(int) override { return true; }
    bool Message(const char*) override { return true; }
    bool Step(int) override { return Answer(); }
    bool NextStage() override { ++stage_; return Answer(); }
    bool Reset() override { return true; }

private:
    bool Answer() {
        if (stage_ == cancelStage_) cancelled_ = true;
        return !cancelled_;
    }
    int cancelStage_;
    int stage_ = 0;
    bool cancelled_ = false;
};

class KIVApiTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        fs::create_directories(HostPath("drive_c/Windows"));
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
        CCLibraryStart();
        KIV::SetLockWait(KIV::DEFAULT_LOCK_WAIT_MS);
        fs::create_directories(HostPath("drive_c/P"));
        fs::create_directories(HostPath("pkgs"));
        g_installedEvents.clear();
        CCEventSubscribe(CCString(KIV_PACKAGE_INSTALLED_EVENT), OnInstalled);
    }
    void TearDown() override {
        CCEventUnsubscribe(CCString(KIV_PACKAGE_INSTALLED_EVENT), OnInstalled);
        KIV::SetLockWait(KIV::DEFAULT_LOCK_WAIT_MS);
        CCLibraryStop();
    }

    // A package file built by Python; its host path. Files go under
    // C:\P\<name> unless root says otherwise.
    std::string Package(const std::string& name, const std::string& version, std::vector<std::string> entries,
                        const std::string& extra = "", std::string root = "") {
        if (root.empty()) root = "C:\\P\\" + name;
        const std::string out = HostPath("pkgs/" + name + "-" + version + ".kvp");
        std::vector<std::string> argv = {zqtest::PythonProgram(), kMakePkg, "package", out, name, version, root, extra};
        argv.insert(argv.end(), entries.begin(), entries.end());
        EXPECT_EQ(zqtest::RunHostTool(argv, nullptr), 0) << name;
        return out;
    }
    std::string Bundle(const std::string& name, const std::vector<std::string>& packages) {
        const std::string out = HostPath("pkgs/" + name + ".kvb");
        std::vector<std::string> argv = {zqtest::PythonProgram(), kMakePkg, "bundle", out, name};
        argv.insert(argv.end(), packages.begin(), packages.end());
        EXPECT_EQ(zqtest::RunHostTool(argv, nullptr), 0) << name;
        return out;
    }

public:
    std::string Target(const std::string& relative) const { return HostPath("drive_c/P/" + relative); }

protected:
    std::string Read(const std::string& relative) const {
        return zqtest::HostExists(Target(relative)) ? zqtest::ReadHostFile(Target(relative)) : "<missing>";
    }
    std::string Database() const {
        const std::string path = HostPath("drive_c/Windows/zqokiv.db");
        return zqtest::HostExists(path) ? zqtest::ReadHostFile(path) : "<none>";
    }
    std::string Log() const { return zqtest::ReadHostFile(HostPath("drive_c/Windows/zqokiv.log")); }
    // Every path and file content under C:\P.
    std::map<std::string, std::string> Tree() const {
        std::map<std::string, std::string> out;
        const fs::path base = HostPath("drive_c/P");
        if (!fs::exists(base)) return out;
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            const std::string rel = fs::relative(entry.path(), base).string();
            out[rel] = entry.is_directory() ? "<dir>" : zqtest::ReadHostFile(entry.path().string());
        }
        return out;
    }

    int Install(const std::vector<std::string>& files, KIVResultList& results, ProgressSink* progress = nullptr,
                const char* tag = nullptr, const CCStringList* reinstall = nullptr) {
        CCStringList list;
        for (const auto& f : files) list.Add(f.c_str());
        return KIV::Install(list, reinstall, results, progress, tag);
    }
    std::vector<Rec> Installed() {
        KIVResultList results;
        EXPECT_EQ(KIV::Query(nullptr, results, nullptr), 0);
        return Records(results);
    }
};

TEST_F(KIVApiTest, InstallQueryVerifyAndRemove) {
    const std::string a = Package("a", "1.0", {"doc/", "doc/x.txt=ex\n", "y.txt=why\n"});
    KIVResultList results;
    ASSERT_EQ(Install({a}, results), 0) << Log();
    EXPECT_EQ(Records(results), (std::vector<Rec>{{0, "a", "1.0"}}));
    EXPECT_STREQ(results.GetAt(0)->file.GetString(), a.c_str());
    EXPECT_EQ(Read("a/doc/x.txt"), "ex\n");
    EXPECT_EQ(Read("a/y.txt"), "why\n");
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "a", "1.0"}}));

    KIVResultList verified;
    EXPECT_EQ(KIV::Verify("a", verified, nullptr), 0);
    KIVResultList owners;
    EXPECT_EQ(KIV::FileID("C:\\P\\a\\y.txt", owners, nullptr), 0);
    EXPECT_EQ(Records(owners), (std::vector<Rec>{{0, "a", "1.0"}}));

    KIVResultList removed;
    EXPECT_EQ(KIV::Remove("a", removed), 0);
    EXPECT_EQ(Read("a/y.txt"), "<missing>");
    EXPECT_TRUE(Installed().empty());

    const std::string log = Log();
    for (const char* line : {"KIV::Install(" , ") (1)...", "KIV::Install(list) Done 0", "KIV::Query((null))...",
                             "KIV::Verify(a) Done 0", "KIV::FileID(C:\\P\\a\\y.txt) Done 0", "KIV::Remove(a) Done 0"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST_F(KIVApiTest, UpgradeReplacesTheOldFilesAndRecord) {
    ASSERT_EQ(KIVResultList().Length(), 0);
    KIVResultList results;
    ASSERT_EQ(Install({Package("a", "1.0", {"keep.txt=1\n", "old.txt=old\n"}, "", "C:\\P\\a")}, results), 0);
    KIVResultList upgrade;
    ASSERT_EQ(Install({Package("a", "2.0", {"keep.txt=2\n", "new.txt=new\n"}, "", "C:\\P\\a")}, upgrade), 0);
    EXPECT_EQ(Read("a/keep.txt"), "2\n");
    EXPECT_EQ(Read("a/old.txt"), "<missing>");
    EXPECT_EQ(Read("a/new.txt"), "new\n");
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "a", "2.0"}}));
    KIVResultList verified;
    EXPECT_EQ(KIV::Verify(nullptr, verified, nullptr), 0);
}

TEST_F(KIVApiTest, PatchKeepsBackupsAndUnpatchRestoresThem) {
    KIVResultList results;
    ASSERT_EQ(Install({Package("a", "1.0", {"x.txt=one\n", "y.txt=why\n"})}, results), 0);
    KIVResultList patched;
    ASSERT_EQ(Install({Package("a", "1.0.1", {"x.txt=two\n", "z.txt=zed\n"}, "<Patch/>\n", "C:\\P\\a")}, patched), 0)
        << ::testing::PrintToString(Records(patched));
    EXPECT_FALSE(HasCode(patched, KIV_ERR_FILECOLLISION));
    EXPECT_EQ(Read("a/x.txt"), "two\n");
    EXPECT_EQ(Read("a/x.txt.bak"), "one\n");
    EXPECT_EQ(Read("a/z.txt"), "zed\n");
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "a", "1.0.1"}}));

    KIVResultList unpatched;
    ASSERT_EQ(KIV::Unpatch("a", unpatched), 0);
    EXPECT_EQ(Read("a/x.txt"), "one\n");
    EXPECT_EQ(Read("a/x.txt.bak"), "<missing>");
    EXPECT_EQ(Read("a/z.txt"), "<missing>");
    EXPECT_EQ(Read("a/y.txt"), "why\n");
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "a", "1.0"}}));
}

// A patch's collision with a third package's file is reported and does not
// stop it; an existing directory two packages list is shared.
TEST_F(KIVApiTest, PatchCollisionsWithOtherPackagesAndSharedDirectories) {
    KIVResultList results;
    ASSERT_EQ(Install({Package("a", "1.0", {"sub/", "x.txt=one\n"}, "", "C:\\P\\s")}, results), 0);
    ASSERT_EQ(Install({Package("b", "1.0", {"sub/", "sub/b.txt=b\n"}, "", "C:\\P\\s")}, results), 0)
        << ::testing::PrintToString(Records(results));
    EXPECT_EQ(Read("s/sub/b.txt"), "b\n");

    KIVResultList patched;
    ASSERT_EQ(Install({Package("a", "1.0.1", {"x.txt=two\n", "sub/b.txt=patched\n"}, "<Patch/>\n", "C:\\P\\s")},
                      patched),
              0)
        << ::testing::PrintToString(Records(patched));
    int collisions = 0;
    for (int i = 0; i < patched.Length(); ++i) {
        const KIVResult* r = patched.GetAt(i);
        if (r->code != KIV_ERR_FILECOLLISION) continue;
        ++collisions;
        EXPECT_STREQ(r->file.GetString(), "C:\\P\\s\\sub\\b.txt");
    }
    EXPECT_EQ(collisions, 1) << "only the file of the third package stays reported";
    EXPECT_EQ(Read("s/x.txt.bak"), "one\n");
    EXPECT_EQ(Read("s/sub/b.txt.bak"), "<missing>");
}

TEST_F(KIVApiTest, InstallingTheSameVersionAgainRepairsOnlyADamagedPackage) {
    const std::string a = Package("a", "1.0", {"x.txt=one\n"});
    KIVResultList results;
    ASSERT_EQ(Install({a}, results), 0);
    const std::string database = Database();

    KIVResultList intact;
    EXPECT_EQ(Install({a}, intact), 0);
    EXPECT_FALSE(HasCode(intact, KIV_ERR_OK)) << "nothing to write for an intact package";
    EXPECT_EQ(Database(), database);

    std::ofstream(Target("a/x.txt")) << "damaged\n";
    KIVResultList repaired;
    EXPECT_EQ(Install({a}, repaired), 0);
    EXPECT_EQ(Read("a/x.txt"), "one\n");
    KIVResultList verified;
    EXPECT_EQ(KIV::Verify("a", verified, nullptr), 0);
}

TEST_F(KIVApiTest, BundleInstallCarriesTheTagAndRemoveBundleTakesItsPackages) {
    const std::string bundle =
        Bundle("suite", {Package("a", "1.0", {"a.txt=a\n"}), Package("b", "1.0", {"b.txt=b\n"})});
    const std::string c = Package("c", "1.0", {"c.txt=c\n"});
    KIVResultList results;
    ASSERT_EQ(Install({bundle}, results, nullptr, "SUITE"), 0) << ::testing::PrintToString(Records(results));
    ASSERT_EQ(Install({c}, results), 0);
    EXPECT_EQ(g_installedEvents, (std::vector<std::string>{bundle, c})) << "the caller's names, bundles unexpanded";
    EXPECT_EQ(Read("a/a.txt"), "a\n");
    EXPECT_EQ(Read("b/b.txt"), "b\n");
    // a and b carry the tag, c (installed without one) does not.
    const std::string database = Database();
    size_t tags = 0;
    for (size_t at = database.find("<BundleTag>"); at != std::string::npos; at = database.find("<BundleTag>", at + 1))
        ++tags;
    EXPECT_EQ(tags, 2u) << database;

    KIVResultList removed;
    EXPECT_EQ(KIV::RemoveBundle("suite", removed, nullptr), 0);
    EXPECT_EQ(Read("a/a.txt"), "<missing>");
    EXPECT_EQ(Read("b/b.txt"), "<missing>");
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "c", "1.0"}}));
    KIVResultList none;
    EXPECT_EQ(KIV::RemoveBundle("suite", none, nullptr), KIV_ERR_NOTFOUND);
}

// app needs lib; plugin is a slave of app (it goes wherever app goes).
TEST_F(KIVApiTest, SmartRemovalTakesWhatOnlyThePackageNeededAndItsSlaves) {
    const auto needs = [](const char* name, const char* slave) {
        return std::string("<Dependencies><Dependency><Name>") + name + "</Name><Version>1.0</Version>" + slave +
               "</Dependency></Dependencies>\n";
    };
    const std::string lib = Package("lib", "1.0", {"lib.txt=lib\n"});
    const std::string app = Package("app", "1.0", {"app.txt=app\n"}, needs("lib", ""));
    const std::string plugin = Package("plugin", "1.0", {"plugin.txt=plugin\n"}, needs("app", "<Slave/>"));
    KIVResultList results;
    ASSERT_EQ(Install({plugin, app, lib}, results), 0) << ::testing::PrintToString(Records(results));
    EXPECT_EQ(Installed().size(), 3u);
    EXPECT_EQ(g_installedEvents, (std::vector<std::string>{plugin + ";" + app + ";" + lib}));

    KIVResultList refused;
    EXPECT_EQ(KIV::Remove("lib", refused), KIV_ERR_DEPENDENCY);
    EXPECT_EQ(Read("lib/lib.txt"), "lib\n");

    KIVResultList removed;
    EXPECT_EQ(KIV::SmartRemove("app", removed, nullptr), 0) << ::testing::PrintToString(Records(removed));
    EXPECT_TRUE(Installed().empty());
    for (const char* file : {"lib/lib.txt", "app/app.txt", "plugin/plugin.txt"}) {
        EXPECT_EQ(Read(file), "<missing>") << file;
    }
}

TEST_F(KIVApiTest, VerifyReportsDamage) {
    KIVResultList results;
    ASSERT_EQ(Install({Package("a", "1.0", {"x.txt=one\n", "y.txt=why\n"})}, results), 0);
    struct Row {
        const char* name;
        std::function<void(KIVApiTest&)> damage;
        int code;
    };
    const Row rows[] = {
        {"content changed", [](KIVApiTest& t) { std::ofstream(t.Target("a/x.txt")) << "other\n"; }, KIV_ERR_CORRUPT},
        {"file deleted", [](KIVApiTest& t) { fs::remove(t.Target("a/y.txt")); }, KIV_ERR_NOTFOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.damage(*this);
        KIVResultList verified;
        EXPECT_EQ(KIV::Verify("a", verified, nullptr), row.code);
        EXPECT_TRUE(HasCode(verified, row.code));
    }
    KIVResultList missing;
    EXPECT_EQ(KIV::Verify("nosuch", missing, nullptr), KIV_ERR_NOTFOUND);
    EXPECT_EQ(Records(missing), (std::vector<Rec>{{KIV_ERR_NOTFOUND, "nosuch", ""}}));
}

// A transaction that stops in its middle leaves tree and database exactly as
// they were, and drops only its own success records.
TEST_F(KIVApiTest, AFailureOrCancelInTheMiddleRollsEverythingBack) {
    KIVResultList setup;
    ASSERT_EQ(Install({Package("old", "1.0", {"o.txt=old 1\n", "gone.txt=gone\n"})}, setup), 0);
    const std::string upgrade = Package("old", "2.0", {"o.txt=old 2\n"});
    const std::string good = Package("good", "1.0", {"g.txt=good\n", "sub/", "sub/s.txt=s\n"});
    const std::string bad = Package("bad", "1.0", {"b1.txt=fine\n", "b2.txt~broken\n"});
    const std::string collide = Package("thief", "1.0", {"o.txt=mine\n"}, "", "C:\\P\\old");

    struct Row {
        const char* name;
        std::vector<std::string> files;
        int cancelStage;  // 0: none
        int code;
    };
    const Row rows[] = {
        {"payload with a wrong sum after good ones", {upgrade, good, bad}, 0, KIV_ERR_CORRUPT},
        {"file owned by an installed package", {good, collide}, 0, KIV_ERR_FILECOLLISION},
        {"cancel while removing the replaced version", {upgrade, good}, 4, KIV_ERR_ABORTED},
        {"cancel while writing payloads", {upgrade, good}, 6, KIV_ERR_ABORTED},
        {"cancel at the commit stage", {upgrade, good}, 7, KIV_ERR_ABORTED},
    };
    const auto tree = Tree();
    const std::string database = Database();
    g_installedEvents.clear();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVResultList results;
        results.Add(KIV_RESULT(KIV_ERR_OK, "callers", "9", "", "", 0));
        CancelInStage sink(row.cancelStage);
        EXPECT_EQ(Install(row.files, results, row.cancelStage != 0 ? &sink : nullptr), row.code);
        EXPECT_EQ(Tree(), tree);
        EXPECT_EQ(Database(), database);
        const auto records = Records(results);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0], (Rec{0, "callers", "9"})) << "the caller's record stays";
        for (size_t i = 1; i < records.size(); ++i) EXPECT_NE(records[i].code, 0) << records[i];
        EXPECT_TRUE(HasCode(results, row.code));
    }
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "old", "1.0"}}));
    EXPECT_TRUE(g_installedEvents.empty());
}

// Calls a hook when the transaction enters the given stage (1-based).
class HookAtStage : public CancelInStage {
public:
    HookAtStage(int stage, std::function<void()> hook) : CancelInStage(0), hookStage_(stage), hook_(std::move(hook)) {}
    bool SetStages(const int* w, int n) override { stage_ = 1; return CancelInStage::SetStages(w, n); }
    bool NextStage() override {
        if (++stage_ == hookStage_) hook_();
        return CancelInStage::NextStage();
    }

private:
    int hookStage_;
    int stage_ = 0;
    std::function<void()> hook_;
};

// Puts a non-empty directory in zqokiv.db's place when the transaction
// enters the given stage: the save cannot replace it, and the reload cannot
// read it either. Restore puts the file back.
class DatabaseInTheWay {
public:
    DatabaseInTheWay(std::string database, int stage)
        : database_(std::move(database)),
          saved_(database_ + ".saved"),
          sink(stage, [this] {
              fs::rename(database_, saved_);
              fs::create_directories(database_ + "/in-the-way");
          }) {}
    void Restore() {
        fs::remove_all(database_);
        fs::rename(saved_, database_);
    }

private:
    std::string database_;
    std::string saved_;

public:
    HookAtStage sink;
};

// The database is saved before the file journal commits: when the save
// fails, the new files go again and the replaced version's files come back.
TEST_F(KIVApiTest, AFailedDatabaseSaveRollsTheFilesBack) {
    KIVResultList setup;
    ASSERT_EQ(Install({Package("a", "1.0", {"x.txt=one\n", "old.txt=old\n"})}, setup), 0);
    const auto tree = Tree();
    DatabaseInTheWay broken(HostPath("drive_c/Windows/zqokiv.db"), 7);
    KIVResultList results;
    const std::string upgrade = Package("a", "2.0", {"x.txt=two\n", "new.txt=new\n"});
    const int code = Install({upgrade, Package("b", "1.0", {"b.txt=b\n"})}, results, &broken.sink);
    EXPECT_TRUE(code == KIV_ERR_COMMITFAIL || code == KIV_ERR_ROLLBACKFAIL) << code;
    EXPECT_EQ(Tree(), tree);
    EXPECT_FALSE(HasCode(results, KIV_ERR_OK));
    broken.Restore();
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "a", "1.0"}}));
    EXPECT_NE(Log().find("Database commit failed, rolling back files"), std::string::npos);
}

// A removal saves the database before its file journal commits too: when
// the save fails, the removed files come back and the record stays.
TEST_F(KIVApiTest, AFailedDatabaseSaveBringsRemovedFilesBack) {
    KIVResultList setup;
    ASSERT_EQ(Install({Package("a", "1.0", {"doc/", "doc/x.txt=ex\n", "y.txt=why\n"})}, setup), 0);
    const auto tree = Tree();
    DatabaseInTheWay broken(HostPath("drive_c/Windows/zqokiv.db"), 4);
    CCStringList names;
    names.Add("a");
    KIVResultList results;
    const int code = KIV::Remove(names, results, &broken.sink, 1);
    EXPECT_TRUE(code == KIV_ERR_COMMITFAIL || code == KIV_ERR_ROLLBACKFAIL) << code;
    EXPECT_EQ(Tree(), tree);
    EXPECT_FALSE(HasCode(results, KIV_ERR_OK));
    broken.Restore();
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "a", "1.0"}}));
    EXPECT_NE(Log().find("Database commit failed, rolling back files"), std::string::npos);
}

TEST_F(KIVApiTest, AnUnrestartablePackageIsNotReplaced) {
    KIVResultList setup;
    ASSERT_EQ(Install({Package("a", "1.0", {"x.txt=one\n"}, "<UnRestartable/>\n")}, setup), 0);
    const auto tree = Tree();
    const std::string database = Database();
    KIVResultList results;
    EXPECT_EQ(Install({Package("a", "2.0", {"x.txt=two\n"})}, results), KIV_ERR_REINSTALL);
    EXPECT_EQ(Records(results).back(), (Rec{KIV_ERR_REINSTALL, "a", "1.0"}));
    EXPECT_EQ(Tree(), tree);
    EXPECT_EQ(Database(), database);
}

// A zqokiv.db that exists but cannot be read is never saved over: every
// operation that would change it refuses before touching anything.
TEST_F(KIVApiTest, AnUnreadableDatabaseIsNeverReplaced) {
    const std::string a = Package("a", "1.0", {"x.txt=one\n"});
    const std::string garbage = "this is no package database";
    WriteHostFile("drive_c/Windows/zqokiv.db", garbage);
    struct Row {
        const char* name;
        std::function<int(KIVResultList&)> call;
    };
    const Row rows[] = {
        {"install", [&](KIVResultList& r) { return KIV::Install(a.c_str(), nullptr, r); }},
        {"remove", [](KIVResultList& r) { return KIV::Remove("a", r); }},
        {"unpatch", [](KIVResultList& r) { return KIV::Unpatch("a", r); }},
        {"remove bundle", [](KIVResultList& r) { return KIV::RemoveBundle("T", r, nullptr); }},
        {"smart remove", [](KIVResultList& r) { return KIV::ForcedSmartRemove("a", r, nullptr); }},
        {"set registry value", [](KIVResultList&) { return KIV::SetRegistryValue("ODXROOT", CCString("C:\\")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVResultList results;
        EXPECT_EQ(row.call(results), KIV_ERR_INTERNAL);
        EXPECT_EQ(Database(), garbage);
        EXPECT_TRUE(Tree().empty());
    }
}

TEST_F(KIVApiTest, ArgumentsAndEmptyLists) {
    KIVResultList results;
    CCString out;
    EXPECT_EQ(KIV::Install(static_cast<const char*>(nullptr), nullptr, results), KIV_ERR_ARGUMENT);
    EXPECT_EQ(KIV::Remove(static_cast<const char*>(nullptr), results), KIV_ERR_ARGUMENT);
    EXPECT_EQ(KIV::Unpatch(static_cast<const char*>(nullptr), results), KIV_ERR_ARGUMENT);
    EXPECT_EQ(KIV::RemoveBundle(nullptr, results, nullptr), KIV_ERR_ARGUMENT);
    EXPECT_EQ(KIV::SmartRemove(nullptr, results, nullptr), KIV_ERR_ARGUMENT);
    EXPECT_EQ(KIV::ForcedSmartRemove(nullptr, results, nullptr), KIV_ERR_ARGUMENT);
    EXPECT_EQ(KIV::GetRegistryValue(nullptr, out), KIV_ERR_ARGUMENT);
    EXPECT_EQ(KIV::SetRegistryValue(nullptr, CCString("x")), KIV_ERR_ARGUMENT);
    EXPECT_EQ(results.Length(), 0);
    EXPECT_NE(Log().find("KIV::Remove((null))..."), std::string::npos);

    // While this process holds the lock, empty install and remove lists
    // return at once; an empty unpatch list still waits for the lock.
    KIV::SetLockWait(0);
    ASSERT_EQ(KIV::AcquireLock(), 0);
    CCStringList empty;
    EXPECT_EQ(KIV::Install(empty, nullptr, results, nullptr, nullptr), 0);
    EXPECT_EQ(KIV::Remove(empty, results, nullptr, 1), 0);
    EXPECT_EQ(KIV::Unpatch(empty, results, nullptr), KIV_ERR_BUSY);
    EXPECT_EQ(KIV::Query(nullptr, results, nullptr), KIV_ERR_BUSY) << "not re-entrant";
    EXPECT_EQ(KIV::ReleaseLock(), 0);
    EXPECT_EQ(KIV::ReleaseLock(), KIV_ERR_INTERNAL);
    EXPECT_EQ(KIV::Unpatch(empty, results, nullptr), 0);
    EXPECT_EQ(results.Length(), 0);
    EXPECT_NE(Log().find("KIV_ERR_BUSY"), std::string::npos);
}

TEST_F(KIVApiTest, RegistryValueThatInstalledPackagesStandOnCannotMove) {
    CCString out;
    EXPECT_EQ(KIV::GetRegistryValue("ODXROOT", out), KIV_ERR_NOTFOUND);
    EXPECT_STREQ(out.GetString(), "__THUH_DEFAWLT__");
    EXPECT_NE(Log().find("KIV::GetRegistryValue(ODXROOT) Done(__THUH_DEFAWLT__) 7"), std::string::npos);

    ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", CCString("C:\\P\\root")), 0);
    KIVResultList results;
    ASSERT_EQ(Install({Package("a", "1.0", {"x.txt=x\n"}, "", "%ODXROOT%\\a")}, results), 0);
    EXPECT_EQ(Read("root/a/x.txt"), "x\n");

    struct Row {
        const char* name;
        const char* value;
        const char* text;
        int code;
        const char* after;
    };
    const Row rows[] = {
        {"the same root again", "ODXROOT", "C:\\P\\root", 0, "C:\\P\\root"},
        {"another root", "ODXROOT", "C:\\P\\elsewhere", KIV_ERR_ALREADYINSTALLED, "C:\\P\\root"},
        {"case differs", "ODXROOT", "C:\\P\\ROOT", KIV_ERR_ALREADYINSTALLED, "C:\\P\\root"},
        {"a value no package names", "ODXOTHER", "free", 0, "free"},
        {"and again", "ODXOTHER", "changed", 0, "changed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KIV::SetRegistryValue(row.value, CCString(row.text)), row.code);
        CCString value;
        EXPECT_EQ(KIV::GetRegistryValue(row.value, value), 0);
        EXPECT_STREQ(value.GetString(), row.after);
    }
}

TEST_F(KIVApiTest, HelpersWithoutLock) {
    EXPECT_EQ(KIV::CompareVersions(nullptr, "1"), KIV_ERR_ARGUMENT);
    EXPECT_EQ(KIV::CompareVersions("1.0", "1.0"), 0);
    EXPECT_EQ(KIV::EnsureDirectory("C:\\P\\made"), 0);
    EXPECT_TRUE(fs::is_directory(Target("made")));
    std::ofstream(Target("plain")) << "x";
    EXPECT_EQ(KIV::EnsureDirectory("C:\\P\\plain"), KIV_ERR_PERMISSIONS);
    KIVVersionInfo info;
    KIV::GetVersionInfo(info);
    EXPECT_EQ(info.majorVersion, 6);
    EXPECT_EQ(info.buildNumber, 2778);
    EXPECT_EQ(info.platformId, 2);
}

// Another process holds the lock: locked operations give KIV_ERR_BUSY after
// the wait, QueryFile runs at once, and a waiter gets the lock once released.
TEST_F(KIVApiTest, TwoProcessesContendForTheLock) {
    const std::string a = Package("a", "1.0", {"x.txt=x\n"});
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = KIV::AcquireLock() == 0 ? 'L' : 'E';
        if (write(held[1], &byte, 1) != 1) _exit(2);
        if (read(release[0], &byte, 1) != 1) _exit(3);
        _exit(KIV::ReleaseLock() == 0 ? 0 : 4);
    }
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'L');

    KIV::SetLockWait(300);
    KIVResultList results;
    EXPECT_EQ(KIV::Query(nullptr, results, nullptr), KIV_ERR_BUSY);
    EXPECT_EQ(Install({a}, results), KIV_ERR_BUSY);
    EXPECT_EQ(results.Length(), 0);
    EXPECT_EQ(KIV::QueryFile(a.c_str(), results), 0);
    EXPECT_EQ(Records(results), (std::vector<Rec>{{0, "a", "1.0"}}));

    // The waiter starts before the holder lets go; the full wait is ample.
    KIV::SetLockWait(KIV::DEFAULT_LOCK_WAIT_MS);
    std::thread releaser([&] {
        char go = 'R';
        EXPECT_EQ(write(release[1], &go, 1), 1);
    });
    KIVResultList installed;
    EXPECT_EQ(Install({a}, installed), 0);
    releaser.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Read("a/x.txt"), "x\n");
    for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
}

}  // namespace
