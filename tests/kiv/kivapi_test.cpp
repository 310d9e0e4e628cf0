// The package manager end to end through its public operations: package and
// bundle files built by Python's tarfile and gzip (tests/data/kiv/e2e), a
// system root per test, the tree and zqokiv.db compared on disk.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include "kiv/kivdatabase.h"
#include "kiv/kivheader.h"
#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/quietsink.h"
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
class CancelInStage : public zqtest::QuietSink {
public:
    explicit CancelInStage(int stage) : cancelStage_(stage) {}
    bool IsCancelled() override { return cancelled_; }
    bool SetStages(const int*, int) override { stage_ = 1; return true; }
    bool Step(int) override { return Answer(); }
    bool NextStage() override { ++stage_; return Answer(); }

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

// The first one-package look-up after an install or a removal reads the
// index the transaction's save left (a file just written is never indexed
// by a look-up: it has not settled), and answers as the whole file does.
TEST_F(KIVApiTest, AOnePackageLookUpRightAfterAChangeReadsTheIndex) {
    KIVResultList results;
    ASSERT_EQ(Install({Package("a", "1.0", {"a.txt=a\n"}), Package("b", "2.0", {"b.txt=b\n"})}, results), 0)
        << Log();
    const auto expectIndexed = [](const char* name, const char* version) {
        KIVInstalledDatabase one(name);
        EXPECT_TRUE(one.IsPartial());
        KIVHeader header;
        EXPECT_EQ(one.FindPackage(name, header), version != nullptr ? 0 : KIV_ERR_NOTFOUND);
        if (version != nullptr) {
            EXPECT_STREQ(header.GetVersion(), version);
        }
    };
    expectIndexed("a", "1.0");
    expectIndexed("b", "2.0");
    KIVResultList removed;
    ASSERT_EQ(KIV::Remove("a", removed), 0);
    expectIndexed("a", nullptr);
    expectIndexed("b", "2.0");
    KIVResultList verified;
    EXPECT_EQ(KIV::Verify("b", verified, nullptr), 0);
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

// A patch may replace its base package's files, never a third package's;
// an existing directory two packages list is shared.
TEST_F(KIVApiTest, PatchCollisionsWithOtherPackagesAndSharedDirectories) {
    KIVResultList results;
    ASSERT_EQ(Install({Package("a", "1.0", {"sub/", "x.txt=one\n"}, "", "C:\\P\\s")}, results), 0);
    ASSERT_EQ(Install({Package("b", "1.0", {"sub/", "sub/b.txt=b\n"}, "", "C:\\P\\s")}, results), 0)
        << ::testing::PrintToString(Records(results));
    EXPECT_EQ(Read("s/sub/b.txt"), "b\n");
    const std::string database = Database();

    // A patch of a that also brings b's file: the file is b's, the patch
    // fails as any package would, and nothing changes.
    KIVResultList refused;
    EXPECT_EQ(Install({Package("a", "1.0.1", {"x.txt=two\n", "sub/b.txt=patched\n"}, "<Patch/>\n", "C:\\P\\s")},
                      refused),
              KIV_ERR_FILECOLLISION)
        << ::testing::PrintToString(Records(refused));
    int collisions = 0;
    for (int i = 0; i < refused.Length(); ++i) {
        const KIVResult* r = refused.GetAt(i);
        if (r->code != KIV_ERR_FILECOLLISION) continue;
        ++collisions;
        EXPECT_STREQ(r->file.GetString(), "C:\\P\\s\\sub\\b.txt");
    }
    EXPECT_EQ(collisions, 1) << "only the file of the other package is reported";
    EXPECT_EQ(Read("s/x.txt"), "one\n");
    EXPECT_EQ(Read("s/sub/b.txt"), "b\n");
    EXPECT_EQ(Read("s/x.txt.bak"), "<missing>");
    EXPECT_EQ(Database(), database);

    // Its own files only: the old one kept aside for the unpatch.
    KIVResultList patched;
    ASSERT_EQ(Install({Package("a", "1.0.2", {"x.txt=two\n"}, "<Patch/>\n", "C:\\P\\s")}, patched), 0)
        << ::testing::PrintToString(Records(patched));
    EXPECT_EQ(Read("s/x.txt"), "two\n");
    EXPECT_EQ(Read("s/x.txt.bak"), "one\n");
    KIVResultList verified;
    EXPECT_EQ(KIV::Verify("b", verified, nullptr), 0);
}

// Hostile packages, each installed in one call on a machine of its own
// after what stands before it (installed packages, the user's files): a
// package never takes, overwrites or (by its removal) deletes what it does
// not own, and its header is held to bounds.
TEST_F(KIVApiTest, HostilePackagesTakeNothingTheyDoNotOwn) {
    const std::string root = "C:\\P\\h";
    const auto pkg = [&](const std::string& name, std::vector<std::string> entries, const std::string& extra = "",
                         const std::string& at = "") {
        return Package(name, "1.0", std::move(entries), extra, at.empty() ? root : at);
    };
    const auto install = [&](const std::string& file) {
        KIVResultList results;
        ASSERT_EQ(Install({file}, results), 0) << ::testing::PrintToString(Records(results));
    };
    const auto userFile = [&](const std::string& relative, const std::string& text) {
        fs::create_directories(fs::path(Target("h/" + relative)).parent_path());
        std::ofstream(Target("h/" + relative)) << text;
    };
    using Files = std::map<std::string, std::string>;  // below C:\P\h: content, or "<missing>"
    struct Row {
        const char* name;
        std::function<void()> before;
        std::function<std::vector<std::string>()> attack;
        int code;
        int recordCode;          // a record with this code and file must be there
        const char* recordFile;  // null: no record checked
        Files after;
        std::vector<Rec> installed;
        Files usersAfterRemoval;  // still there once every package is removed
    };
    const Row rows[] = {
        {"patch over a third package's file",
         [&] {
             install(pkg("a", {"x.txt=one\n"}));
             install(pkg("b", {"y.txt=b\n"}));
         },
         [&] { return std::vector<std::string>{Package("a", "1.0.1", {"x.txt=two\n", "y.txt=mine\n"}, "<Patch/>\n", root)}; },
         KIV_ERR_FILECOLLISION, KIV_ERR_FILECOLLISION, "C:\\P\\h\\y.txt",
         {{"x.txt", "one\n"}, {"y.txt", "b\n"}, {"x.txt.bak", "<missing>"}}, {{0, "a", "1.0"}, {0, "b", "1.0"}}, {}},
        // A path that must be a directory is not one: no other package's.
        {"directory entry over the user's file", [&] { userFile("data", "mine\n"); },
         [&] { return std::vector<std::string>{pkg("c", {"data/", "c.txt=c\n"})}; }, KIV_ERR_PERMISSIONS,
         KIV_ERR_PERMISSIONS, "C:\\P\\h\\data", {{"data", "mine\n"}, {"c.txt", "<missing>"}}, {},
         {{"data", "mine\n"}}},
        {"two packages of one call share a new directory", [] {},
         [&] {
             return std::vector<std::string>{pkg("d", {"shared/", "shared/d.txt=d\n"}),
                                             pkg("e", {"shared/", "shared/e.txt=e\n"})};
         },
         0, 0, nullptr, {{"shared/d.txt", "d\n"}, {"shared/e.txt", "e\n"}}, {{0, "d", "1.0"}, {0, "e", "1.0"}}, {}},
        {"./ alias of another package's file", [&] { install(pkg("a", {"bin/server=a\n"})); },
         [&] { return std::vector<std::string>{pkg("f", {"./bin/server=f\n"})}; }, KIV_ERR_FILECOLLISION,
         KIV_ERR_FILECOLLISION, "C:\\P\\h\\bin\\server", {{"bin/server", "a\n"}}, {{0, "a", "1.0"}}, {}},
        // Another spelling of the root, or a link to it, reaches the same
        // file: it is still the other package's.
        {"lower-case drive letter of another package's root", [&] { install(pkg("a", {"app/a.txt=a\n"})); },
         [&] { return std::vector<std::string>{pkg("r", {"app/a.txt=r\n"}, "", "c:\\P\\h")}; },
         KIV_ERR_FILECOLLISION, KIV_ERR_FILECOLLISION, "C:\\P\\h\\app\\a.txt", {{"app/a.txt", "a\n"}},
         {{0, "a", "1.0"}}, {}},
        {"root spelled with a trailing dot", [&] { install(pkg("a", {"app/a.txt=a\n"})); },
         [&] { return std::vector<std::string>{pkg("s", {"app/a.txt=s\n"}, "", root + "\\.")}; },
         KIV_ERR_FILECOLLISION, KIV_ERR_FILECOLLISION, "C:\\P\\h\\app\\a.txt", {{"app/a.txt", "a\n"}},
         {{0, "a", "1.0"}}, {}},
        {"root spelled through a directory and ..", [&] { install(pkg("a", {"app/a.txt=a\n"})); },
         [&] { return std::vector<std::string>{pkg("t", {"app/a.txt=t\n"}, "", root + "\\sub\\..")}; },
         KIV_ERR_FILECOLLISION, KIV_ERR_FILECOLLISION, "C:\\P\\h\\app\\a.txt", {{"app/a.txt", "a\n"}},
         {{0, "a", "1.0"}}, {}},
        {"root that is a link to another package's root",
         [&] {
             install(pkg("a", {"app/a.txt=a\n"}));
             fs::create_directory_symlink(HostPath("drive_c/P/h"), HostPath("drive_c/P/link"));
         },
         [&] { return std::vector<std::string>{pkg("u", {"app/a.txt=u\n"}, "", "C:\\P\\link")}; },
         KIV_ERR_FILECOLLISION, KIV_ERR_FILECOLLISION, "C:\\P\\h\\app\\a.txt", {{"app/a.txt", "a\n"}},
         {{0, "a", "1.0"}}, {}},
        {"root below a link to another package's directory",
         [&] {
             install(pkg("a", {"app/", "app/a.txt=a\n"}));
             fs::create_directory_symlink(HostPath("drive_c/P/h/app"), HostPath("drive_c/P/applink"));
         },
         [&] { return std::vector<std::string>{pkg("v", {"a.txt=v\n"}, "", "c:\\P\\applink\\.")}; },
         KIV_ERR_FILECOLLISION, KIV_ERR_FILECOLLISION, "C:\\P\\h\\app\\a.txt", {{"app/a.txt", "a\n"}},
         {{0, "a", "1.0"}}, {}},
        {"another package's file the user deleted",
         [&] {
             install(pkg("a", {"bin/tool=a\n"}));
             fs::remove(Target("h/bin/tool"));
         },
         [&] { return std::vector<std::string>{pkg("k", {"bin/tool=k\n"})}; }, KIV_ERR_FILECOLLISION,
         KIV_ERR_FILECOLLISION, "C:\\P\\h\\bin\\tool", {{"bin/tool", "<missing>"}}, {{0, "a", "1.0"}}, {}},
        {"x/../ alias of another package's file", [&] { install(pkg("a", {"bin/server=a\n"})); },
         [&] { return std::vector<std::string>{pkg("g", {"bin/x/../server=g\n"})}; }, KIV_ERR_FILECOLLISION,
         KIV_ERR_FILECOLLISION, "C:\\P\\h\\bin\\server", {{"bin/server", "a\n"}}, {{0, "a", "1.0"}}, {}},
        {"GNU tar's ./ prefix installs", [] {},
         [&] {
             const std::string tree = HostPath("gnutree");
             fs::create_directories(tree + "/bin");
             std::ofstream(tree + "/bin/server") << "gnu\n";
             const std::string out = HostPath("pkgs/gnu.kvp");
             EXPECT_EQ(zqtest::RunHostTool({zqtest::PythonProgram(), kMakePkg, "gnutar", out, "gnu", "1.0", root, "", tree},
                                           nullptr),
                       0);
             return std::vector<std::string>{out};
         },
         0, 0, nullptr, {{"bin/server", "gnu\n"}}, {{0, "gnu", "1.0"}}, {}},
        {"a listed file the payload does not ship, over the user's file", [&] { userFile("notes.txt", "mine\n"); },
         [&] { return std::vector<std::string>{pkg("i", {"ok.txt=ok\n", "@notes.txt"})}; }, KIV_ERR_CORRUPT,
         KIV_ERR_CORRUPT, "C:\\P\\h\\notes.txt", {{"notes.txt", "mine\n"}, {"ok.txt", "<missing>"}}, {},
         {{"notes.txt", "mine\n"}}},
        {"relative install root", [] {},
         [&] { return std::vector<std::string>{pkg("j", {"j.txt=j\n"}, "", "..\\inst")}; }, KIV_ERR_CORRUPT, 0,
         nullptr, {}, {}, {}},
        {"relative install root through a registry value",
         [] { ASSERT_EQ(KIV::SetRegistryValue("ODXREL", CCString("rel\\inst")), 0); },
         [&] { return std::vector<std::string>{pkg("k", {"k.txt=k\n"}, "", "%ODXREL%\\k")}; }, KIV_ERR_CORRUPT, 0,
         nullptr, {}, {}, {}},
        {"an unsafe payload entry is named", [] {},
         [&] { return std::vector<std::string>{pkg("l", {"l.txt=l\n", "!../evil=x\n"})}; }, KIV_ERR_CORRUPT,
         KIV_ERR_CORRUPT, "../evil", {{"l.txt", "<missing>"}, {"../evil", "<missing>"}}, {}, {}},
        {"30,000 nested elements", [] {},
         [&] { return std::vector<std::string>{pkg("m", {"m.txt=m\n"}, "deep:30000")}; }, KIV_ERR_CORRUPT, 0,
         nullptr, {{"m.txt", "<missing>"}}, {}, {}},
        {"a header of 34 MB", [] {},
         [&] { return std::vector<std::string>{pkg("n", {"n.txt=n\n"}, "junk:34000000")}; }, KIV_ERR_CORRUPT, 0,
         nullptr, {{"n.txt", "<missing>"}}, {}, {}},
        {"a header cut before its end tag", [] {},
         [&] {
             const std::string file = pkg("o", {"o.txt=o\n"});
             const std::string text = zqtest::ReadHostFile(file);
             std::ofstream(file, std::ios::binary | std::ios::trunc) << text.substr(0, text.find("<Files>"));
             KIVResultList queried;
             EXPECT_EQ(KIV::QueryFile(file.c_str(), queried), KIV_ERR_CORRUPT);
             return std::vector<std::string>{file};
         },
         KIV_ERR_CORRUPT, 0, nullptr, {{"o.txt", "<missing>"}}, {}, {}},
        {"an upper-case SHASum installs and verifies", [] {},
         [&] { return std::vector<std::string>{pkg("p", {"p.txt^pea\n"})}; }, 0, 0, nullptr, {{"p.txt", "pea\n"}},
         {{0, "p", "1.0"}}, {}},
        {"a script that fails after the commit", [] {},
         [&] {
             return std::vector<std::string>{
                 pkg("q", {"q.txt=q\n"}, "<PostInstall>%NOSUCHVALUE%\\run.exe</PostInstall>\n")};
         },
         0, KIV_ERR_NOTFOUND, "%NOSUCHVALUE%\\run.exe", {{"q.txt", "q\n"}}, {{0, "q", "1.0"}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(HostPath("drive_c/P"));
        fs::remove(HostPath("drive_c/Windows/zqokiv.db"));
        fs::remove(HostPath("drive_c/Windows/zqokivreg.ini"));
        row.before();
        g_installedEvents.clear();
        const std::string database = Database();
        const std::vector<std::string> attack = row.attack();
        KIVResultList results;
        EXPECT_EQ(Install(attack, results), row.code) << ::testing::PrintToString(Records(results));
        if (row.recordFile != nullptr) {
            bool found = false;
            for (int i = 0; i < results.Length(); ++i) {
                const KIVResult* r = results.GetAt(i);
                found = found || (r->code == row.recordCode && r->file.Compare(row.recordFile) == 0);
            }
            EXPECT_TRUE(found) << ::testing::PrintToString(Records(results));
        }
        for (const auto& [path, content] : row.after) EXPECT_EQ(Read("h/" + path), content) << path;
        EXPECT_EQ(Installed(), row.installed);
        if (row.code != 0) {
            EXPECT_EQ(Database(), database) << "a refused package leaves the records as they were";
            EXPECT_TRUE(g_installedEvents.empty());
        } else {
            KIVResultList verified;
            EXPECT_EQ(KIV::Verify(nullptr, verified, nullptr), 0) << ::testing::PrintToString(Records(verified));
            EXPECT_EQ(g_installedEvents.size(), 1u);
        }
        CCStringList names;
        for (const Rec& rec : Installed()) names.Add(rec.name.c_str());
        KIVResultList removed;
        EXPECT_EQ(KIV::Remove(names, removed, nullptr, 0), 0);
        for (const auto& [path, content] : row.usersAfterRemoval) EXPECT_EQ(Read("h/" + path), content) << path;
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / ".." / "inst"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "rel"));
}

// A package's own file whose name ends like the manager's working names
// goes with its package, by removal and by an upgrade that drops it.
TEST_F(KIVApiTest, APackageFileNamedLikeAWorkingNameGoesWithItsPackage) {
    const std::vector<std::string> files = {"app/", "app/lib/", "app/lib/a.txt=a\n", "app/lib/a.txt.removing=r\n",
                                            "app/lib/b.txt.removing.1=r1\n", "app/c.txt.kept=k\n"};
    for (const bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "upgrade" : "removal");
        KIVResultList installed;
        ASSERT_EQ(Install({Package("w", "1.0", files)}, installed), 0) << ::testing::PrintToString(Records(installed));
        KIVResultList changed;
        if (upgrade) {
            EXPECT_EQ(Install({Package("w", "2.0", {"app/", "app/lib/", "app/lib/a.txt=a2\n"})}, changed), 0)
                << ::testing::PrintToString(Records(changed));
            EXPECT_EQ(Read("w/app/lib/a.txt"), "a2\n");
        } else {
            EXPECT_EQ(KIV::Remove("w", changed), 0) << ::testing::PrintToString(Records(changed));
            EXPECT_EQ(Read("w/app/lib/a.txt"), "<missing>");
        }
        EXPECT_EQ(Read("w/app/lib/a.txt.removing"), "<missing>");
        EXPECT_EQ(Read("w/app/lib/b.txt.removing.1"), "<missing>");
        EXPECT_EQ(Read("w/app/c.txt.kept"), "<missing>");
        if (upgrade) {
            KIVResultList removed;
            EXPECT_EQ(KIV::Remove("w", removed), 0);
        }
        EXPECT_FALSE(fs::exists(Target("w/app")));
    }
}

// Installed one after the other or in one call, packages that list one
// directory share it: the removal of one leaves the other's files.
TEST_F(KIVApiTest, ADirectoryListedByTwoPackagesOfOneCallIsShared) {
    KIVResultList results;
    ASSERT_EQ(Install({Package("d", "1.0", {"shared/", "shared/d.txt=d\n"}, "", "C:\\P\\h"),
                       Package("e", "1.0", {"shared/", "shared/e.txt=e\n"}, "", "C:\\P\\h")},
                      results),
              0)
        << ::testing::PrintToString(Records(results));
    KIVResultList removed;
    ASSERT_EQ(KIV::Remove("d", removed), 0);
    EXPECT_EQ(Read("h/shared/d.txt"), "<missing>");
    EXPECT_EQ(Read("h/shared/e.txt"), "e\n");
    KIVResultList verified;
    EXPECT_EQ(KIV::Verify("e", verified, nullptr), 0);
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

// A package or bundle file that is a FIFO (whose open would wait for a
// writer) or a link to /dev/zero (which never ends) is refused at once with
// the code a missing file gets, beside a package and beside a bundle, and
// the lock is free again for the next call.
TEST_F(KIVApiTest, AFifoOrADeviceAsPackageFileIsRefusedAsAMissingOne) {
    const std::string a = Package("a", "1.0", {"a.txt=a\n"});
    const std::string bundle = Bundle("suite", {Package("b", "1.0", {"b.txt=b\n"})});
    ASSERT_EQ(::mkfifo(HostPath("pkgs/fifo.kvp").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", HostPath("pkgs/zero.kvp").c_str()), 0);
    KIVResultList missingResults;
    const int missing = Install({a, HostPath("pkgs/none.kvp")}, missingResults);
    ASSERT_NE(missing, KIV_ERR_OK);
    for (const char* name : {"fifo.kvp", "zero.kvp"}) {
        for (const std::string& beside : {a, bundle}) {
            SCOPED_TRACE(std::string(name) + " beside " + beside);
            KIVResultList results;
            EXPECT_EQ(Install({beside, HostPath(std::string("pkgs/") + name)}, results), missing);
            EXPECT_EQ(Installed(), std::vector<Rec>{});
            EXPECT_EQ(Tree(), (std::map<std::string, std::string>{}));
        }
    }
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

// Counts read-only opens as the kernel reports them (inotify): of each
// watched file under its path, and of the files in a watched directory
// under their names. The kernel folds an event into an equal one just
// before it: opens are counted between closes, and the opens for writing
// (each ends in a close after writing) taken off.
class ReadOpens {
public:
    ReadOpens() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(fd_, 0); }
    ~ReadOpens() { ::close(fd_); }
    ReadOpens(const ReadOpens&) = delete;
    ReadOpens& operator=(const ReadOpens&) = delete;

    void Watch(const std::string& path) {
        const int wd = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
        ASSERT_GE(wd, 0) << path;
        watched_[wd] = path;
    }
    // Every open so far (the kernel queues them as they happen).
    std::map<std::string, int> Counts() {
        std::map<std::string, int> out;
        alignas(inotify_event) char buffer[16384];
        ssize_t got;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len > 0 ? std::string(event->name) : watched_[event->wd];
                if (event->mask & IN_OPEN) ++out[name];
                if (event->mask & IN_CLOSE_WRITE) --out[name];
                at += sizeof(inotify_event) + event->len;
            }
        }
        return out;
    }

private:
    int fd_;
    std::map<int, std::string> watched_;
};

// One install reads each package file twice: one look at its beginning for
// the bundle test, then one read that runs from the header into the
// payload. A bundle's members were written by this install, so no look is
// needed for them; the bundle itself is read once into its members.
TEST_F(KIVApiTest, AnInstallOpensEachPackageFileForOneLookAndOneRead) {
    const std::string a = Package("a", "1.0", {"doc/", "doc/a.txt=a\n"});
    const std::string bundle =
        Bundle("suite", {Package("b", "1.0", {"b.txt=b\n"}), Package("c", "1.0", {"c.txt=c\n"})});
    ReadOpens opens;
    opens.Watch(a);
    opens.Watch(bundle);
    opens.Watch(HostPath("drive_c/Windows/Temp"));
    KIVResultList results;
    ASSERT_EQ(Install({a, bundle}, results), 0) << ::testing::PrintToString(Records(results));
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "a", "1.0"}, {0, "b", "1.0"}, {0, "c", "1.0"}}));
    EXPECT_EQ(Read("c/c.txt"), "c\n");
    std::map<std::string, int> counts = opens.Counts();
    EXPECT_EQ(counts[a], 2);
    EXPECT_EQ(counts[bundle], 2);
    counts.erase(a);
    counts.erase(bundle);
    std::vector<int> members;
    for (const auto& [name, count] : counts) {
        if (name.rfind('T', 0) == 0) members.push_back(count);
    }
    EXPECT_EQ(members, (std::vector<int>{1, 1})) << ::testing::PrintToString(counts);
}

// A package file rewritten or replaced after its header was read and
// selected is refused when its payload is due, and nothing of it (nor of
// the packages before it) stays installed.
TEST_F(KIVApiTest, APackageFileChangedBeforeItsPayloadIsRefused) {
    struct Row {
        const char* name;
        bool replace;  // by a rename, else rewritten in place
    };
    const Row rows[] = {{"rewritten", false}, {"replaced", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(HostPath("drive_c/P"));
        fs::create_directories(HostPath("drive_c/P"));
        const std::string first = Package("first", "1.0", {"f.txt=first\n"});
        const std::string a = Package("a", "1.0", {"x.txt=one\n"});
        // The same package with another payload whose sums are its own:
        // only the file's change can tell.
        const std::string other = Package("a", "1.1", {"x.txt=two, longer\n"});
        const std::string swapped = zqtest::ReadHostFile(other);
        HookAtStage sink(6, [&] {
            if (row.replace) {
                std::ofstream(a + ".new", std::ios::binary) << swapped;
                fs::rename(a + ".new", a);
            } else {
                std::ofstream(a, std::ios::binary | std::ios::trunc) << swapped;
            }
        });
        KIVResultList results;
        EXPECT_EQ(Install({first, a}, results, &sink), KIV_ERR_CORRUPT) << ::testing::PrintToString(Records(results));
        EXPECT_TRUE(HasCode(results, KIV_ERR_CORRUPT));
        EXPECT_EQ(Tree(), (std::map<std::string, std::string>{}));
        EXPECT_EQ(Installed(), (std::vector<Rec>{}));
    }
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

// Answers every step (the transaction never sees a cancel there) and
// reports a cancel from the given IsCancelled call on: only a check between
// the blocks of a file's data can see it.
class CancelInsideAFile : public CancelInStage {
public:
    explicit CancelInsideAFile(int fromCall) : CancelInStage(0), fromCall_(fromCall) {}
    bool IsCancelled() override { return ++calls >= fromCall_; }
    bool Step(int) override { return true; }
    bool NextStage() override { return true; }
    int calls = 0;

private:
    int fromCall_;
};

// A cancel while one large file is written acts inside that file: the
// install stops at the next block, and everything is rolled back.
TEST_F(KIVApiTest, ACancelActsInsideALargeFile) {
    const std::string tree = HostPath("bigtree");
    fs::create_directories(tree);
    // Sparse on disk; 64 MiB of data in the payload.
    constexpr uintmax_t kSize = 64u << 20;
    std::ofstream(tree + "/big.bin").close();
    fs::resize_file(tree + "/big.bin", kSize);
    const std::string out = HostPath("pkgs/big.kvp");
    ASSERT_EQ(zqtest::RunHostTool(
                  {zqtest::PythonProgram(), kMakePkg, "gnutar", out, "big", "1.0", "C:\\P\\big", "", tree}, nullptr),
              0);
    const auto before = Tree();
    const std::string database = Database();
    KIVResultList results;
    CancelInsideAFile sink(3);
    EXPECT_EQ(Install({out}, results, &sink), KIV_ERR_ABORTED);
    // Asked once per block: the third ask saw the cancel, two blocks in.
    EXPECT_EQ(sink.calls, 3);
    EXPECT_TRUE(HasCode(results, KIV_ERR_ABORTED));
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(Database(), database);
}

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

// A database the disk refuses to replace (immutable here, as a read-only
// or full disk would) is a refusal the caller hears as one, not a bare
// commit failure: the files go back as for any failed save.
TEST_F(KIVApiTest, ADatabaseTheDiskRefusesIsAPermissionFault) {
    KIVResultList setup;
    ASSERT_EQ(Install({Package("a", "1.0", {"x.txt=one\n"})}, setup), 0);
    const auto tree = Tree();
    const std::string database = HostPath("drive_c/Windows/zqokiv.db");
    if (zqtest::RunHostTool({"chattr", "+i", database}, nullptr) != 0) {
        GTEST_SKIP() << "the immutable flag cannot be set here (needs root and a file system that keeps it)";
    }
    KIVResultList results;
    const int code = Install({Package("b", "1.0", {"b.txt=b\n"})}, results);
    zqtest::RunHostTool({"chattr", "-i", database}, nullptr);
    EXPECT_EQ(code, KIV_ERR_PERMISSIONS);
    EXPECT_EQ(Tree(), tree);
    EXPECT_EQ(Installed(), (std::vector<Rec>{{0, "a", "1.0"}}));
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

// A reinstallation is one transaction: the named package is replaced by
// what the file holds, at the same version, intact or UnRestartable too;
// an upgrade named for it is an upgrade; one that fails leaves the
// installed package as it was, never removed.
TEST_F(KIVApiTest, AReinstallReplacesThePackageOrLeavesItAsItWas) {
    struct Row {
        const char* name;
        const char* extra;                          // the installed package's header extra
        const char* version;                        // the file's version
        std::vector<std::string> entries;           // the file's entries
        bool otherOwnsY;                            // b, installed too, owns C:\P\a\y.txt
        int code;
        std::vector<std::pair<const char*, const char*>> files;  // below C:\P after the call
        const char* installed;                      // a's version after the call
    };
    const Row rows[] = {
        {"same version, intact", "", "1.0", {"x.txt=new\n"}, false, 0, {{"a/x.txt", "new\n"}, {"a/old.txt", "<missing>"}},
         "1.0"},
        {"same version, UnRestartable", "<UnRestartable/>\n", "1.0", {"x.txt=new\n"}, false, 0,
         {{"a/x.txt", "new\n"}, {"a/old.txt", "<missing>"}}, "1.0"},
        {"a newer version", "", "2.0", {"x.txt=two\n"}, false, 0, {{"a/x.txt", "two\n"}, {"a/old.txt", "<missing>"}},
         "2.0"},
        {"a collision with another package", "", "1.0", {"x.txt=new\n", "y.txt=mine\n"}, true,
         KIV_ERR_FILECOLLISION, {{"a/x.txt", "one\n"}, {"a/old.txt", "old\n"}, {"a/y.txt", "b's\n"}}, "1.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(HostPath("drive_c/P"));
        fs::remove(HostPath("drive_c/Windows/zqokiv.db"));
        fs::remove(HostPath("drive_c/Windows/zqokiv.idx"));
        KIVResultList setup;
        std::vector<std::string> first = {Package("a", "1.0", {"x.txt=one\n", "old.txt=old\n"}, row.extra)};
        if (row.otherOwnsY) first.push_back(Package("b", "1.0", {"y.txt=b's\n"}, "", "C:\\P\\a"));
        ASSERT_EQ(Install(first, setup), 0) << Log();
        const std::string file = Package("a", row.version, row.entries, row.extra);
        CCStringList files, names;
        files.Add(file.c_str());
        names.Add("a");
        KIVResultList results;
        EXPECT_EQ(KIV::Reinstall(files, names, results, nullptr, nullptr), row.code) << Log();
        for (const auto& [path, text] : row.files) EXPECT_EQ(Read(path), text) << path;
        KIVResultList installed;
        ASSERT_EQ(KIV::Query("a", installed, nullptr), 0);
        EXPECT_EQ(Records(installed), (std::vector<Rec>{{0, "a", row.installed}}));
        KIVResultList verified;
        EXPECT_EQ(KIV::Verify(nullptr, verified, nullptr), 0);
    }
}

// A zqokiv.db that exists but cannot be read is never saved over: every
// operation that would change it refuses before touching anything.
// A zqokiv.db that cannot be read is never saved over, and never answers as
// if no package were installed: every operation that reads it fails with
// the cause's code (KIV_ERR_CORRUPT for a file that holds no whole database,
// KIV_ERR_IO for one that cannot be opened), never as an internal error,
// and, where it takes results, a record naming the file.
TEST_F(KIVApiTest, AnUnreadableDatabaseIsNeverReplacedNorReadAsEmpty) {
    const std::string a = Package("a", "1.0", {"x.txt=one\n"});
    const std::string path = HostPath("drive_c/Windows/zqokiv.db");
    const auto record = [](const std::string& name, const std::string& close) {
        return "<KIVHeader>\n<Name>" + name + close + "\n<Version>1.0</Version>\n<Files>\n</Files>\n</KIVHeader>\n";
    };
    const std::string whole =
        "<KIVHeaderSet>\n" + record("a", "</Name>") + record("b", "</Name>") + record("c", "</Name>") + "</KIVHeaderSet>\n";
    struct Damage {
        const char* name;
        std::function<void()> make;
        int code;
    };
    const Damage damages[] = {
        {"garbage", [&] { WriteHostFile("drive_c/Windows/zqokiv.db", "this is no package database"); }, KIV_ERR_CORRUPT},
        {"empty", [&] { WriteHostFile("drive_c/Windows/zqokiv.db", ""); }, KIV_ERR_CORRUPT},
        {"cut short", [&] { WriteHostFile("drive_c/Windows/zqokiv.db", whole.substr(0, whole.size() / 2)); },
         KIV_ERR_CORRUPT},
        {"a misspelt tag in the second of three records",
         [&] {
             WriteHostFile("drive_c/Windows/zqokiv.db", "<KIVHeaderSet>\n" + record("a", "</Name>") + record("b", "</Nmae>") +
                                             record("c", "</Name>") + "</KIVHeaderSet>\n");
         },
         KIV_ERR_CORRUPT},
        {"a document of another kind",
         [&] { WriteHostFile("drive_c/Windows/zqokiv.db", "<Catalog>\n" + record("a", "</Name>") + "</Catalog>\n"); },
         KIV_ERR_CORRUPT},
        {"a directory", [&] { fs::create_directories(path + "/in-the-way"); }, KIV_ERR_IO},
    };
    struct Call {
        const char* name;
        bool takesResults;
        std::function<int(KIVResultList&)> call;
    };
    const Call calls[] = {
        {"install", true, [&](KIVResultList& r) { return KIV::Install(a.c_str(), nullptr, r); }},
        {"remove", true, [](KIVResultList& r) { return KIV::Remove("a", r); }},
        {"unpatch", true, [](KIVResultList& r) { return KIV::Unpatch("a", r); }},
        {"remove bundle", true, [](KIVResultList& r) { return KIV::RemoveBundle("T", r, nullptr); }},
        {"smart remove", true, [](KIVResultList& r) { return KIV::ForcedSmartRemove("a", r, nullptr); }},
        {"set registry value", false, [](KIVResultList&) { return KIV::SetRegistryValue("ODXROOT", CCString("C:\\")); }},
        {"query", true, [](KIVResultList& r) { return KIV::Query(nullptr, r, nullptr); }},
        {"verify", true, [](KIVResultList& r) { return KIV::Verify(nullptr, r, nullptr); }},
        {"file id", true, [](KIVResultList& r) { return KIV::FileID("C:\\P\\a\\x.txt", r, nullptr); }},
        {"query selectables", true, [](KIVResultList& r) { return KIV::QuerySelectables(r); }},
        {"query applications", true, [](KIVResultList& r) { return KIV::QueryApplications(r); }},
        {"query languages", false, [](KIVResultList&) { CCString out; return KIV::QueryLanguages("a", out); }},
        {"query devices", false, [](KIVResultList&) { CCStringList out; return KIV::QueryDevices(out); }},
        {"packages rooted at", false,
         [](KIVResultList&) { CCStringList out; return KIV::PackagesRootedAt("ODXROOT", out); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(path);
        damage.make();
        const bool isFile = fs::is_regular_file(path);
        const std::string before = isFile ? zqtest::ReadHostFile(path) : "";
        for (const Call& call : calls) {
            SCOPED_TRACE(call.name);
            KIVResultList results;
            EXPECT_EQ(call.call(results), damage.code);
            if (call.takesResults) {
                ASSERT_EQ(results.Length(), 1);
                EXPECT_EQ(results.GetAt(0)->code, damage.code);
                EXPECT_STREQ(results.GetAt(0)->file.GetString(), "C:\\Windows\\zqokiv.db");
            }
            EXPECT_EQ(fs::is_regular_file(path), isFile);
            if (isFile) {
                EXPECT_EQ(zqtest::ReadHostFile(path), before);
            }
            EXPECT_TRUE(Tree().empty());
        }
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

    // Deleting follows the same rule: a root packages stand on stays.
    EXPECT_EQ(KIV::DeleteRegistryValue("odxroot"), KIV_ERR_ALREADYINSTALLED);
    EXPECT_EQ(KIV::GetRegistryValue("ODXROOT", out), 0);
    EXPECT_STREQ(out.GetString(), "C:\\P\\root");
    EXPECT_EQ(KIV::DeleteRegistryValue("ODXOTHER"), 0);
    EXPECT_EQ(KIV::GetRegistryValue("ODXOTHER", out), KIV_ERR_NOTFOUND);
    EXPECT_EQ(KIV::DeleteRegistryValue("ODXOTHER"), 0) << "an absent value is deleted already";
    EXPECT_EQ(KIV::DeleteRegistryValue(nullptr), KIV_ERR_ARGUMENT);
    EXPECT_NE(Log().find("KIV::DeleteRegistryValue(ODXOTHER) Done 0"), std::string::npos);
}

TEST_F(KIVApiTest, PackagesRootedAtNamesWhatStandsOnTheValue) {
    ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", CCString("C:\\P\\root")), 0);
    KIVResultList results;
    ASSERT_EQ(Install({Package("a", "1.0", {"x.txt=x\n"}, "", "%ODXROOT%\\a"),
                       Package("b", "1.0", {"y.txt=y\n"}, "", "%odxroot%\\b"), Package("c", "1.0", {"z.txt=z\n"})},
                      results),
              0);
    struct Row {
        const char* name;
        const char* value;
        std::vector<std::string> packages;
    };
    const Row rows[] = {
        {"the root, in any letter case", "OdxRoot", {"a", "b"}},
        {"a value no package names", "ODXOTHER", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCStringList rooted;
        EXPECT_EQ(KIV::PackagesRootedAt(row.value, rooted), 0);
        std::vector<std::string> names;
        for (int i = 0; i < rooted.Length(); ++i) names.push_back(rooted.GetAt(i));
        EXPECT_EQ(names, row.packages);
    }
    CCStringList none;
    EXPECT_EQ(KIV::PackagesRootedAt(nullptr, none), KIV_ERR_ARGUMENT);
    EXPECT_NE(Log().find("KIV::PackagesRootedAt(OdxRoot) Done 0"), std::string::npos);
}

// A lock not had ends an operation at once: its code, and no end line.
TEST_F(KIVApiTest, AnOperationThatWaitsInVainWritesNoEndLine) {
    struct Row {
        const char* name;
        std::function<int()> call;
        const char* endLine;
    };
    const Row rows[] = {
        {"get registry value", [] { CCString out; return KIV::GetRegistryValue("V", out); }, "KIV::GetRegistryValue(V) Done"},
        {"set registry value", [] { return KIV::SetRegistryValue("V", CCString("x")); }, "KIV::SetRegistryValue(V,x) Done"},
        {"delete registry value", [] { return KIV::DeleteRegistryValue("V"); }, "KIV::DeleteRegistryValue(V) Done"},
        {"packages rooted at", [] { CCStringList out; return KIV::PackagesRootedAt("V", out); },
         "KIV::PackagesRootedAt(V) Done"},
        {"query", [] { KIVResultList r; return KIV::Query("V", r, nullptr); }, "KIV::Query(V) Done"},
    };
    KIV::SetLockWait(0);
    ASSERT_EQ(KIV::AcquireLock(), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), KIV_ERR_BUSY);
        EXPECT_EQ(Log().find(row.endLine), std::string::npos);
    }
    EXPECT_EQ(KIV::ReleaseLock(), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(row.call(), KIV_ERR_BUSY);
        EXPECT_NE(Log().find(row.endLine), std::string::npos);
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

// A lock file that cannot be made at all is no busy lock: the caller hears
// the real cause at once, not KIV_ERR_BUSY after the whole wait.
TEST_F(KIVApiTest, ALockFileThatCannotBeMadeIsNotReportedAsBusy) {
    fs::create_directories(HostPath("drive_c/Windows/zqokiv.lck/in-the-way"));
    KIVResultList results;
    EXPECT_EQ(KIV::Query(nullptr, results, nullptr), KIV_ERR_PERMISSIONS);
    EXPECT_EQ(KIV::AcquireLock(), KIV_ERR_PERMISSIONS);
    EXPECT_TRUE(fs::is_directory(HostPath("drive_c/Windows/zqokiv.lck")));
}

// A file-size limit fails the write that meets it: the install reports a
// full disk and rolls back, leaving neither files nor a database.
TEST_F(KIVApiTest, AFileSizeLimitRollsTheInstallBack) {
    const std::string big = Package("big", "1.0", {"small.txt=s\n", "big.bin=" + std::string(120000, 'b')});
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {40000, 40000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
        KIVResultList results;
        const char code = static_cast<char>(Install({big}, results));
        if (write(report[1], &code, 1) != 1) _exit(101);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char code = -1;
    ASSERT_EQ(read(report[0], &code, 1), 1);
    EXPECT_EQ(code, KIV_ERR_NOSPACE);
    EXPECT_TRUE(Tree().empty());
    EXPECT_EQ(Database(), "<none>");
    for (int fd : report) close(fd);
}

// A removal with the dependency check off may take a package others need;
// the smart removal of one of those then has nothing of it to take along.
TEST_F(KIVApiTest, SmartRemovalSkipsADependencyThatIsGone) {
    const std::string lib = Package("lib", "1.0", {"lib.txt=l\n"});
    const std::string app =
        Package("app", "1.0", {"app.txt=a\n"}, "<Dependencies><Dependency><Name>lib</Name></Dependency></Dependencies>\n");
    KIVResultList results;
    ASSERT_EQ(Install({lib, app}, results), 0) << ::testing::PrintToString(Records(results));
    CCStringList libOnly;
    libOnly.Add("lib");
    ASSERT_EQ(KIV::Remove(libOnly, results, nullptr, 0), 0);
    KIVResultList smart;
    EXPECT_EQ(KIV::SmartRemove("app", smart, nullptr), 0) << ::testing::PrintToString(Records(smart));
    EXPECT_TRUE(Installed().empty());
    EXPECT_EQ(Read("app/app.txt"), "<missing>");
}
