// The removal transactions over a fresh system root: packages installed
// from Python-built package files through the installer, or records written
// straight into zqokiv.db; the tree and the database checked after the
// commit and after the roll-back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ccevent.h"
#include "foundation/cclibrary.h"
#include "foundation/ccstringlist.h"
#include "foundation/progress.h"
#include "kiv/installer.h"
#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "kiv/transfs.h"
#include "platform/directoryhandle.h"
#include "platform/reboot.h"
#include "tests/kiv/kivdbfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/quietsink.h"

namespace {

using kivtest::Files;
using kivtest::Pkg;

std::string Fixture(const char* name) { return std::string(ZQ_TEST_DATA_DIR "/kiv/payload/") + name; }

std::vector<std::string> g_removedEvents;
void OnRemoved(const CCString&, void* data) {
    g_removedEvents.push_back(static_cast<CCTaggedValue*>(data)->GetText().GetString());
}

struct Record {
    int code;
    std::string name;
    std::string file;
    bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{" << r.code << "," << r.name << "," << r.file << "}";
}

class RemoveTest : public kivtest::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Trace settings on drive C:, so that the library start writes
        // nothing beside the test program.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
        CCLibraryStart();
        g_removedEvents.clear();
        CCEventSubscribe(CCString(KIV_PACKAGE_REMOVED_EVENT), OnRemoved);
        KIVRegistry registry;
        ASSERT_EQ(registry.SetValue("ODXROOT", "C:\\Program Files\\X"), 0);
        // A script that logs its argument; "fail" makes it exit with 1.
        ASSERT_EQ(::mkdir(HostPath("drive_c/Tools").c_str(), 0755), 0);
        WriteHostFile("drive_c/Tools/log.sh",
                      "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/log.txt\"\n[ \"$2\" != fail ]\n");
        ASSERT_EQ(::chmod(HostPath("drive_c/Tools/log.sh").c_str(), 0755), 0);
    }
    void TearDown() override {
        CCEventUnsubscribe(CCString(KIV_PACKAGE_REMOVED_EVENT), OnRemoved);
        CCLibraryStop();
    }

    // Installs a package file and records it in zqokiv.db, as an install
    // transaction would; the scripts are set on its record first.
    void Install(const char* fixture, const char* preRemove = nullptr, const char* postRemove = nullptr) {
        InstallAndRecord(Fixture(fixture), [&](Installer& installer) {
            if (preRemove != nullptr) installer.SetPreRemove(preRemove);
            if (postRemove != nullptr) installer.SetPostRemove(postRemove);
        });
    }
    // The names in zqokiv.db as a fresh load sees them, sorted.
    std::vector<std::string> Installed() const {
        KIVInstalledDatabase database;
        std::vector<std::string> names;
        KIVDatabaseIterator it(database);
        KIVHeader header;
        // The header borrows each record it is given and frees only the
        // empty tree it was made with.
        while (it.Next(header)) names.push_back(header.GetName());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<Record> Records(KIVResultList& results) {
        std::vector<Record> out;
        KIVResultIterator it(&results);
        for (KIVResult* r = it.Next(); r != nullptr; r = it.Next()) {
            out.push_back({r->code, r->name.GetString(), r->file.GetString()});
        }
        return out;
    }
    std::string Doc(const std::string& relative) const {
        return HostPath("drive_c/Program Files/X/doc/" + relative);
    }
    std::string ScriptLog() const {
        const std::string path = HostPath("drive_c/Tools/log.txt");
        return zqtest::HostExists(path) ? zqtest::ReadHostFile(path) : "";
    }
    static CCStringList List(std::initializer_list<const char*> names) {
        CCStringList list;
        for (const char* name : names) list.Add(name);
        return list;
    }
};

TEST_F(RemoveTest, RemovalCommitsFilesAndRecordAndRunsTheScripts) {
    ASSERT_EQ(::mkdir(HostPath("drive_d").c_str(), 0755), 0);
    Install("inst-doc.kvp", "C:\\Tools\\log.sh pre fail", "C:\\Tools\\log.sh post");
    Install("inst-drive.kvp");
    WriteHostFile("drive_c/Program Files/X/doc/css/mine.txt", "not the package's\n");

    KIVResultList results;
    {
        KIVManager manager;
        EXPECT_EQ(manager.Remove("inst-doc", results), 0);
    }
    // The failing PreRemove is recorded and the removal goes on.
    EXPECT_EQ(Records(results), (std::vector<Record>{{KIV_ERR_SCRIPTFAILED, "inst-doc", "C:\\Tools\\log.sh pre fail"},
                                                    {KIV_ERR_OK, "inst-doc", ""}}));
    EXPECT_EQ(ScriptLog(), "pre\npost\n");
    EXPECT_FALSE(zqtest::HostExists(Doc("big.bin")));
    EXPECT_FALSE(zqtest::HostExists(Doc("ro.txt")));
    EXPECT_FALSE(zqtest::HostExists(Doc("css/a.css")));
    // A directory holding someone else's file stays.
    EXPECT_EQ(zqtest::ReadHostFile(Doc("css/mine.txt")), "not the package's\n");
    EXPECT_EQ(Installed(), (std::vector<std::string>{"inst-drive"}));
    EXPECT_EQ(g_removedEvents, (std::vector<std::string>{"inst-doc"}));
}

TEST_F(RemoveTest, AFailedRemovalRollsBackFilesAndDatabase) {
    ASSERT_EQ(::mkdir(HostPath("drive_d").c_str(), 0755), 0);
    Install("inst-doc.kvp", "C:\\Tools\\log.sh pre", "C:\\Tools\\log.sh post");
    Install("inst-drive.kvp");
    // A node the journal cannot set aside: a socket.
    const std::string socketPath = HostPath("drive_c/Tools/sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    AddRecords(Pkg("holder", "1.0", "<Files><File><Name>C:\\Tools\\sock</Name></File></Files>") +
               Pkg("user", "1.0",
                   "<Dependencies><Dependency><Name>inst-drive</Name><Version>1.0</Version></Dependency>"
                   "</Dependencies>"));
    const std::vector<std::string> before = Installed();

    struct Row {
        const char* name;
        CCStringList names;
        bool check;
        int result;
        std::vector<Record> records;
    } rows[] = {
        {"a name not installed", List({"inst-doc", "nope"}), true, KIV_ERR_NOTFOUND, {{KIV_ERR_NOTFOUND, "nope", ""}}},
        {"a dependant stays", List({"inst-doc", "inst-drive"}), true, KIV_ERR_DEPENDENCY,
         {{KIV_ERR_DEPENDENCY, "inst-drive", "user"}}},
        // Named as what it is, not as a lack of permission.
        {"a socket at a package file's path", List({"inst-doc", "holder"}), true, KIV_ERR_UNSUPPORTED,
         {{KIV_ERR_UNSUPPORTED, "holder", "C:\\Tools\\sock"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVResultList results;
        {
            KIVManager manager;
            EXPECT_EQ(manager.Remove(row.names, results, nullptr, row.check), row.result);
        }
        EXPECT_EQ(Records(results), row.records);
        EXPECT_EQ(Installed(), before);
        EXPECT_EQ(zqtest::ReadHostFile(Doc("ro.txt")), "read only\n");
        EXPECT_TRUE(zqtest::HostExists(Doc("css/a.css")));
        EXPECT_TRUE(zqtest::HostExists(HostPath("drive_d/d.txt")));
    }
    // Only the removal whose checks passed ran its PreRemove; nothing ran
    // PostRemove.
    EXPECT_EQ(ScriptLog(), "pre\n");
    EXPECT_TRUE(g_removedEvents.empty());
    ::close(fd);

    // Without the check the dependant does not hold the removal back; a name
    // given twice is removed once.
    KIVResultList results;
    KIVManager manager;
    EXPECT_EQ(manager.Remove(List({"inst-drive", "inst-drive"}), results, nullptr, false), 0);
    EXPECT_EQ(Records(results), (std::vector<Record>{{KIV_ERR_OK, "inst-drive", ""}}));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_d/d.txt")));
}

// A sink that cancels at its n-th step; at every step and stage when n is
// negative.
class CancellingSink : public zqtest::QuietSink {
public:
    explicit CancellingSink(int cancelAt) : cancelAt_(cancelAt) {}
    bool Step(int) override { return cancelAt_ >= 0 && ++steps_ != cancelAt_; }
    bool NextStage() override { return cancelAt_ >= 0; }

private:
    int cancelAt_;
    int steps_ = 0;
};

TEST_F(RemoveTest, RemoveBundleTakesEveryPackageOfTheTag) {
    AddRecords(Pkg("a", "1.0", Files({"C:\\A\\a.txt"}) + "<BundleTag>Suite</BundleTag>") +
               Pkg("b", "1.0", "<Files/><BundleTag>SUITE</BundleTag>") +
               Pkg("c", "1.0", "<Files/><BundleTag>Other</BundleTag>"));
    ASSERT_EQ(::mkdir(HostPath("drive_c/A").c_str(), 0755), 0);
    WriteHostFile("drive_c/A/a.txt", "a\n");
    KIVManager manager;
    KIVResultList results;
    EXPECT_EQ(manager.RemoveBundle("nothing", results, nullptr), KIV_ERR_NOTFOUND);
    EXPECT_EQ(results.Length(), 0);
    // A removal, once started, runs to its commit whatever the sink answers.
    CancellingSink cancelling(-1);
    EXPECT_EQ(manager.RemoveBundle("suite", results, &cancelling), 0);
    EXPECT_EQ(Records(results), (std::vector<Record>{{0, "a", ""}, {0, "b", ""}}));
    EXPECT_EQ(Installed(), (std::vector<std::string>{"c"}));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/A/a.txt")));
    EXPECT_EQ(g_removedEvents, (std::vector<std::string>{"a;b"}));
}

std::string Deps(std::initializer_list<std::pair<const char*, bool>> deps) {
    std::string out = "<Files/><Dependencies>";
    for (const auto& [name, slave] : deps) {
        out += std::string("<Dependency><Name>") + name + "</Name><Version>1.0</Version>" +
               (slave ? "<Slave/>" : "") + "</Dependency>";
    }
    return out + "</Dependencies>";
}

TEST_F(RemoveTest, SmartRemovalOverADependencyGraph) {
    // app -> lib; app2 -> lib2 <- other; user -> base <- user2 -> user;
    // plugin is a slave of host; base-de is a language pack of base;
    // tool -> libt (libt -> deep).
    const std::string graph =
        Pkg("app", "1.0", Deps({{"lib", false}})) + Pkg("lib", "1.0", "<Files/>") +
        Pkg("app2", "1.0", Deps({{"lib2", false}})) + Pkg("lib2", "1.0", "<Files/>") +
        Pkg("other", "1.0", Deps({{"lib2", false}})) + Pkg("base", "1.0", "<Files/>") +
        Pkg("user", "1.0", Deps({{"base", false}})) + Pkg("user2", "1.0", Deps({{"user", false}})) +
        Pkg("base-de", "1.0",
            "<Files/><Languages><Language><Langtag>de</Langtag><Name>base</Name><Version>1.0</Version>"
            "</Language></Languages>") +
        Pkg("host", "1.0", "<Files/>") + Pkg("plugin", "1.0", Deps({{"host", true}})) +
        Pkg("tool", "1.0", Deps({{"libt", false}})) + Pkg("libt", "1.0", Deps({{"deep", false}})) +
        Pkg("deep", "1.0", "<Files/>");
    struct Row {
        const char* name;
        const char* target;
        bool forced;
        int result;
        std::vector<std::string> removed;  // sorted
        std::vector<Record> records;       // failures only
    } rows[] = {
        {"takes the library only it needed", "app", false, 0, {"app", "lib"}, {}},
        {"a shared library stays", "app2", false, 0, {"app2"}, {}},
        {"a chain of libraries goes", "tool", false, 0, {"deep", "libt", "tool"}, {}},
        {"a dependant holds it back", "base", false, KIV_ERR_DEPENDENCY, {}, {{KIV_ERR_DEPENDENCY, "base", "user"}}},
        {"forced takes the dependants along", "base", true, 0, {"base", "base-de", "user", "user2"}, {}},
        {"a slave goes with its master", "host", false, 0, {"host", "plugin"}, {}},
        {"a library others need is held back", "lib2", false, KIV_ERR_DEPENDENCY, {},
         {{KIV_ERR_DEPENDENCY, "lib2", "app2"}}},
        {"not installed", "nope", false, KIV_ERR_NOTFOUND, {}, {{KIV_ERR_NOTFOUND, "nope", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteDatabaseFile(kivtest::Document(graph));
        const std::vector<std::string> before = Installed();
        KIVResultList results;
        {
            KIVManager manager;
            EXPECT_EQ(manager.SmartRemove(row.target, results, nullptr, row.forced), row.result);
        }
        std::vector<std::string> expected;
        std::set_difference(before.begin(), before.end(), row.removed.begin(), row.removed.end(),
                            std::back_inserter(expected));
        EXPECT_EQ(Installed(), expected);
        std::vector<Record> failures;
        for (const Record& r : Records(results)) {
            if (r.code != 0) failures.push_back(r);
        }
        EXPECT_EQ(failures, row.records);
    }
}

TEST_F(RemoveTest, UnpatchRestoresBackupsAndRemovesAddedFiles) {
    ASSERT_EQ(::mkdir(HostPath("drive_c/P").c_str(), 0755), 0);
    const std::string patched =
        Pkg("pkg", "1.0.1",
            "<Patch/><Files>"
            "<File><Name>C:\\P\\f.txt</Name><SHASum>new</SHASum><Mode>100644</Mode>"
            "<Backup><Name>C:\\P\\f.txt.bak</Name><SHASum>old</SHASum><Mode>100644</Mode></Backup></File>"
            "<File><Name>C:\\P\\added.txt</Name><SHASum>add</SHASum><Mode>100644</Mode><Backup/></File>"
            "<File><Name>C:\\P\\same.txt</Name><SHASum>same</SHASum><Mode>100644</Mode></File>"
            "</Files>") +
        Pkg("plain", "2.0", Files({"C:\\P\\plain.txt"}));
    auto reset = [&] {
        WriteDatabaseFile(kivtest::Document(patched));
        WriteHostFile("drive_c/P/f.txt", "patched\n");
        WriteHostFile("drive_c/P/f.txt.bak", "original\n");
        WriteHostFile("drive_c/P/added.txt", "added\n");
        WriteHostFile("drive_c/P/same.txt", "same\n");
        WriteHostFile("drive_c/P/plain.txt", "plain\n");
    };
    auto version = [&](const char* name) {
        KIVInstalledDatabase database;
        KIVHeader header;
        std::string out = database.FindPackage(name, header) == 0 ? header.GetVersion() : "none";
        header.Clear();
        return out;
    };

    struct Row {
        const char* name;
        int cancelAt;  // 0: never
        int result;
        std::vector<Record> records;
        bool unpatched;
    } rows[] = {
        {"unpatched", 0, 0, {{0, "pkg", ""}, {0, "plain", ""}}, true},
        {"cancel after the files", 2, KIV_ERR_ABORTED, {{KIV_ERR_ABORTED, "", ""}}, false},
        {"cancel on the second package", 4, KIV_ERR_ABORTED, {{0, "pkg", ""}, {KIV_ERR_ABORTED, "", ""}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        CancellingSink sink(row.cancelAt);
        KIVResultList results;
        {
            KIVManager manager;
            EXPECT_EQ(manager.Unpatch(List({"pkg", "plain"}), results, &sink), row.result);
        }
        EXPECT_EQ(Records(results), row.records);
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/P/same.txt")), "same\n");
        EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/P/plain.txt")), "plain\n");
        EXPECT_EQ(version("plain"), "2.0");
        if (row.unpatched) {
            EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/P/f.txt")), "original\n");
            EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/P/f.txt.bak")));
            EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/P/added.txt")));
            EXPECT_EQ(version("pkg"), "1.0");
        } else {
            EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/P/f.txt")), "patched\n");
            EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/P/f.txt.bak")), "original\n");
            EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/P/added.txt")), "added\n");
            EXPECT_EQ(version("pkg"), "1.0.1");
        }
    }
    // A name that is not installed ends the unpatch with its record.
    reset();
    KIVManager manager;
    KIVResultList results;
    EXPECT_EQ(manager.Unpatch("nope", results), KIV_ERR_NOTFOUND);
    EXPECT_EQ(Records(results), (std::vector<Record>{{KIV_ERR_NOTFOUND, "nope", ""}}));
}

}  // namespace

namespace {

// A File entry of a record with its mode (octal text).
std::string FileEntry(const std::string& path, const char* mode) {
    return "<File><Name>" + path + "</Name><SHASum>s</SHASum><Mode>" + mode + "</Mode></File>";
}

}  // namespace

// A directory of the package replaced by a link, to elsewhere on the
// machine or outside it: the removal deletes nothing the link leads to,
// leaves the link, and removes the rest of the package. Where the link
// stands in a directory the package lists whole, that directory no longer
// goes aside whole (which would take the link with it).
TEST_F(RemoveTest, ARemovalNeverFollowsALinkThatReplacedAPackageDirectory) {
    const std::string outside = RootPath() + "-outside";
    struct Row {
        const char* name;
        const char* replaced;  // below drive_c/Program Files/X
        bool outside;
    };
    const Row rows[] = {
        {"a listed directory, link on the machine", "help", false},
        {"a listed directory, link outside", "help", true},
        {"an unlisted parent of a listed file, link on the machine", "doc/sub", false},
        {"an unlisted parent of a listed file, link outside", "doc/sub", true},
        {"a listed directory inside a listed one, link on the machine", "htdocs/css", false},
        {"a listed directory inside a listed one, link outside", "htdocs/css", true},
    };
    const std::string root = "C:\\Program Files\\X";
    const std::string files = "<Files>" + FileEntry(root + "\\top.txt", "100644") + FileEntry(root + "\\help", "40755") +
                              FileEntry(root + "\\help\\index.html", "100644") + FileEntry(root + "\\doc", "40755") +
                              FileEntry(root + "\\doc\\sub\\f.txt", "100644") + FileEntry(root + "\\htdocs", "40755") +
                              FileEntry(root + "\\htdocs\\x.html", "100644") + FileEntry(root + "\\htdocs\\css", "40755") +
                              FileEntry(root + "\\htdocs\\css\\index.html", "100644") + "</Files>";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(HostPath("drive_c/Program Files/X"));
        std::filesystem::remove_all(outside);
        const std::string target = row.outside ? outside : HostPath("drive_c/elsewhere");
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        for (const char* name : {"/index.html", "/f.txt"}) std::ofstream(target + name) << "user";
        std::filesystem::create_directories(HostPath("drive_c/Program Files/X/help"));
        std::filesystem::create_directories(HostPath("drive_c/Program Files/X/doc/sub"));
        std::filesystem::create_directories(HostPath("drive_c/Program Files/X/htdocs/css"));
        for (const char* name : {"top.txt", "help/index.html", "doc/sub/f.txt", "htdocs/x.html", "htdocs/css/index.html"}) {
            WriteHostFile(std::string("drive_c/Program Files/X/") + name, "pkg");
        }
        const std::string replaced = HostPath(std::string("drive_c/Program Files/X/") + row.replaced);
        std::filesystem::remove_all(replaced);
        ASSERT_EQ(::symlink(target.c_str(), replaced.c_str()), 0);
        // The root as packages record it: through the registry value.
        WriteDatabaseFile(kivtest::Document(Pkg("ondara-help", "1.0", "<InstallRoot>%ODXROOT%</InstallRoot>" + files)));

        KIVResultList results;
        {
            KIVManager manager;
            EXPECT_EQ(manager.Remove("ondara-help", results), 0);
        }
        EXPECT_EQ(Installed(), std::vector<std::string>{});
        EXPECT_EQ(zqtest::ReadHostFile(target + "/index.html"), "user");
        EXPECT_EQ(zqtest::ReadHostFile(target + "/f.txt"), "user");
        EXPECT_TRUE(std::filesystem::is_symlink(replaced));
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Program Files/X/top.txt")));
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Program Files/X/htdocs/x.html")));
    }
    std::filesystem::remove_all(outside);
}

namespace {

// The race a removal must survive: a directory of the package replaced by a
// link after the removal checked it and before it acts there. The hook
// makes the swap as the removal opens the directory.
std::string g_swapDirectory;
std::string g_swapTarget;
void SwapForLink(int, const std::string& name) {
    if (g_swapDirectory.empty() || name != std::filesystem::path(g_swapDirectory).filename().string()) return;
    std::filesystem::rename(g_swapDirectory, g_swapDirectory + "-moved");
    std::filesystem::create_symlink(g_swapTarget, g_swapDirectory);
    g_swapDirectory.clear();
}

}  // namespace

TEST_F(RemoveTest, ADirectoryTurnedLinkBetweenCheckAndActIsNotFollowed) {
    const std::string outside = RootPath() + "-outside";
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/f.txt") << "user";
    const std::string root = "C:\\Program Files\\X";
    // doc\sub is no listed directory: its file goes entry by entry.
    const std::string files = "<Files>" + FileEntry(root + "\\top.txt", "100644") + FileEntry(root + "\\doc", "40755") +
                              FileEntry(root + "\\doc\\sub\\f.txt", "100644") + "</Files>";
    std::filesystem::create_directories(HostPath("drive_c/Program Files/X/doc/sub"));
    WriteHostFile("drive_c/Program Files/X/top.txt", "pkg");
    WriteHostFile("drive_c/Program Files/X/doc/sub/f.txt", "pkg");
    WriteDatabaseFile(kivtest::Document(Pkg("ondara-doc", "1.0", "<InstallRoot>%ODXROOT%</InstallRoot>" + files)));

    g_swapDirectory = HostPath("drive_c/Program Files/X/doc/sub");
    g_swapTarget = outside;
    zqplat::detail::SetOpenBelowHookForTests(SwapForLink);
    KIVResultList results;
    {
        KIVManager manager;
        EXPECT_EQ(manager.Remove("ondara-doc", results), 0);
    }
    zqplat::detail::SetOpenBelowHookForTests(nullptr);
    EXPECT_TRUE(g_swapDirectory.empty()) << "the removal never opened the directory";
    EXPECT_EQ(zqtest::ReadHostFile(outside + "/f.txt"), "user");
    EXPECT_TRUE(std::filesystem::is_symlink(HostPath("drive_c/Program Files/X/doc/sub")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Program Files/X/top.txt")));
    EXPECT_EQ(Installed(), std::vector<std::string>{});
    std::filesystem::remove_all(outside);
}

// A package file that the commit cannot delete (immutable: emulated by a
// hook, as the tests cannot mark files so) goes back to its own path and
// is deleted at the next restart; nothing stays hidden in the aside
// directory, and the log says where the file is.
TEST_F(RemoveTest, AFileTheCommitCannotDeleteGoesBackAndIsDeletedAtTheRestart) {
    const std::string root = "C:\\Program Files\\X";
    const std::string files = "<Files>" + FileEntry(root + "\\doc", "40755") +
                              FileEntry(root + "\\doc\\a.txt", "100644") + FileEntry(root + "\\doc\\b.txt", "100644") +
                              "</Files>";
    std::filesystem::create_directories(HostPath("drive_c/Program Files/X/doc"));
    WriteHostFile("drive_c/Program Files/X/doc/a.txt", "pkg");
    WriteHostFile("drive_c/Program Files/X/doc/b.txt", "stuck");
    WriteDatabaseFile(kivtest::Document(Pkg("ondara-doc", "1.0", "<InstallRoot>%ODXROOT%</InstallRoot>" + files)));

    zqplat::detail::SetUndeletableForTests("b.txt");
    KIVResultList results;
    {
        KIVManager manager;
        EXPECT_EQ(manager.Remove("ondara-doc", results), 0);
    }
    zqplat::detail::SetUndeletableForTests(nullptr);
    EXPECT_EQ(Installed(), std::vector<std::string>{});
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Program Files/X/doc/a.txt")));
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/Program Files/X/doc/b.txt")), "stuck");
    for (const auto& entry : std::filesystem::directory_iterator(HostPath("drive_c/Windows"))) {
        EXPECT_EQ(entry.path().filename().string().rfind("zqokiv.aside", 0), std::string::npos) << entry.path();
    }
    const std::string log = zqtest::ReadHostFile(HostPath("drive_c/Windows/zqokiv.log"));
    EXPECT_NE(log.find("C:\\Program Files\\X\\doc\\b.txt cannot be deleted; it is back at its path and is deleted at "
                       "the next restart"),
              std::string::npos)
        << log;

    zqplat::RestartReport report;
    EXPECT_EQ(zqplat::SimulateRestart(report), 0);
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Program Files/X/doc/b.txt")));
}

namespace {

// The swap a removal must survive at the step between its look at a name
// and its move: the hook exchanges the named entry with another of the
// same directory, as a process calling rename with RENAME_EXCHANGE in a
// loop would at the worst moment.
std::string g_exchangeName;
std::string g_exchangeWith;
void ExchangeAtMove(int directory, const std::string& name) {
    if (g_exchangeName.empty() || name != g_exchangeName) return;
    g_exchangeName.clear();
    ::renameat2(directory, name.c_str(), directory, g_exchangeWith.c_str(), RENAME_EXCHANGE);
}

// The same moment, for a directory above: it is replaced by a link to a
// tree laid out like the package's.
std::string g_linkAtMoveOf;
void SwapParentAtMove(int, const std::string& name) {
    if (g_swapDirectory.empty() || name != g_linkAtMoveOf) return;
    std::filesystem::rename(g_swapDirectory, g_swapDirectory + "-moved");
    std::filesystem::create_symlink(g_swapTarget, g_swapDirectory);
    g_swapDirectory.clear();
}

}  // namespace

// A user's directory put at a package file's name between the removal's
// look at the name and its move: it is not what was checked, so it goes
// back with everything in it, and the package file (now under the user's
// directory's name) is left as it is.
TEST_F(RemoveTest, ADirectorySwappedInForAPackageFileIsPutBackWhole) {
    const std::string root = "C:\\Program Files\\X";
    const std::string files = "<Files>" + FileEntry(root + "\\d1", "40755") + FileEntry(root + "\\d1\\a20", "100644") +
                              FileEntry(root + "\\d1\\a21", "100644") + "</Files>";
    std::filesystem::create_directories(HostPath("drive_c/Program Files/X/d1/.prep"));
    WriteHostFile("drive_c/Program Files/X/d1/a20", "pkg");
    WriteHostFile("drive_c/Program Files/X/d1/a21", "pkg");
    WriteHostFile("drive_c/Program Files/X/d1/.prep/mine.txt", "user");
    WriteDatabaseFile(kivtest::Document(Pkg("tp", "1.0", "<InstallRoot>%ODXROOT%</InstallRoot>" + files)));

    g_exchangeName = "a20";
    g_exchangeWith = ".prep";
    zqplat::detail::SetMoveToHookForTests(ExchangeAtMove);
    KIVResultList results;
    {
        KIVManager manager;
        EXPECT_EQ(manager.Remove("tp", results), 0);
    }
    zqplat::detail::SetMoveToHookForTests(nullptr);
    EXPECT_TRUE(g_exchangeName.empty()) << "the removal never moved the file";
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/Program Files/X/d1/a20/mine.txt")), "user");
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_c/Program Files/X/d1/.prep")), "pkg");
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Program Files/X/d1/a21")));
    EXPECT_EQ(Installed(), std::vector<std::string>{});
    const std::string log = zqtest::ReadHostFile(HostPath("drive_c/Windows/zqokiv.log"));
    EXPECT_NE(log.find("C:\\Program Files\\X\\d1\\a20 changed between its check and its removal; put back"),
              std::string::npos)
        << log;
}

// A directory above a package directory that goes aside whole, replaced by
// a link to a tree laid out like the package's at the moment of the move:
// the move goes through the directory held, so what the link leads to
// keeps its files and the link stays.
TEST_F(RemoveTest, AParentSwappedForALinkAtTheWholeDirectoryMoveIsNotFollowed) {
    const std::string outside = RootPath() + "-outside";
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside + "/sub");
    const std::string root = "C:\\Program Files\\X";
    std::string files = "<Files>" + FileEntry(root + "\\top.txt", "100644") + FileEntry(root + "\\d1\\sub", "40755");
    std::filesystem::create_directories(HostPath("drive_c/Program Files/X/d1/sub"));
    WriteHostFile("drive_c/Program Files/X/top.txt", "pkg");
    for (const char* name : {"s1", "s2", "s3"}) {
        files += FileEntry(root + "\\d1\\sub\\" + name, "100644");
        WriteHostFile(std::string("drive_c/Program Files/X/d1/sub/") + name, "pkg");
        std::ofstream(outside + "/sub/" + name) << "user";
    }
    WriteDatabaseFile(kivtest::Document(Pkg("tp", "1.0", "<InstallRoot>%ODXROOT%</InstallRoot>" + files + "</Files>")));

    g_swapDirectory = HostPath("drive_c/Program Files/X/d1");
    g_swapTarget = outside;
    g_linkAtMoveOf = "sub";
    zqplat::detail::SetMoveToHookForTests(SwapParentAtMove);
    KIVResultList results;
    {
        KIVManager manager;
        EXPECT_EQ(manager.Remove("tp", results), 0);
    }
    zqplat::detail::SetMoveToHookForTests(nullptr);
    EXPECT_TRUE(g_swapDirectory.empty()) << "the removal never moved the directory whole";
    for (const char* name : {"s1", "s2", "s3"}) {
        EXPECT_EQ(zqtest::ReadHostFile(outside + "/sub/" + name), "user") << name;
        EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Program Files/X/d1-moved/sub/") + name)) << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(HostPath("drive_c/Program Files/X/d1")));
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Program Files/X/top.txt")));
    EXPECT_EQ(Installed(), std::vector<std::string>{});
    std::filesystem::remove_all(outside);
}

// The user's own read-only directory where the package has a directory:
// the removal keeps it with the user's file, and with its mode, whether
// the removal goes through the directories held from the install root or
// by path.
TEST_F(RemoveTest, AUsersReadOnlyDirectoryKeepsItsMode) {
    struct Row {
        const char* name;
        const char* installRoot;
    } rows[] = {
        {"below the install root", "<InstallRoot>%ODXROOT%</InstallRoot>"},
        {"no install root", ""},
    };
    const std::string root = "C:\\Program Files\\X";
    const std::string files = "<Files>" + FileEntry(root + "\\ro", "40755") + FileEntry(root + "\\ro\\f.txt", "100644") +
                              "</Files>";
    const std::string ro = HostPath("drive_c/Program Files/X/ro");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(HostPath("drive_c/Program Files/X"));
        std::filesystem::create_directories(ro);
        WriteHostFile("drive_c/Program Files/X/ro/mine.txt", "user");
        WriteHostFile("drive_c/Program Files/X/ro/f.txt", "pkg");
        ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
        WriteDatabaseFile(kivtest::Document(Pkg("tp", "1.0", std::string(row.installRoot) + files)));
        KIVResultList results;
        {
            KIVManager manager;
            EXPECT_EQ(manager.Remove("tp", results), 0);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(ro.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0555u);
        EXPECT_EQ(zqtest::ReadHostFile(ro + "/mine.txt"), "user");
        EXPECT_FALSE(zqtest::HostExists(ro + "/f.txt"));
        ::chmod(ro.c_str(), 0755);
    }
}
