// The record of a killed run and the lock files, as a hostile or broken
// machine leaves them: a record that was cut, changed or planted, a record
// that cannot be written, and lock files that are directories, FIFOs or
// links. The next run acts on nothing it cannot trust and never goes on
// without its lock; the kill recovery that works stays working (a reused
// process id, a second kill while finishing the first).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/installresult.h"
#include "setup/runrecord.h"
#include "tests/setup/registryview.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara";
const std::vector<std::string> kInstall = {"-s", "-d", "C:\\Data", "-admin", "secret"};
const std::string kThesis = "the user's thesis\r\n";
const std::string kUserHttpd = "[httpd settings]\r\nPortNumber=9999\r\n; the user's own\r\n";

// The record text with its end line made to match again, as a writer that
// knows the format would leave it.
std::string Sealed(std::string text) {
    const size_t end = text.rfind("end=");
    if (end != std::string::npos && (end == 0 || text[end - 1] == '\n')) text.erase(end);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx",
                  static_cast<unsigned long>(
                      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))));
    return text + "end=" + hex + "\r\n";
}

// The value of key= in the record's text.
std::string Field(const std::string& text, const std::string& key) {
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\r', start) - start);
}

std::string WithField(std::string text, const std::string& key, const std::string& value) {
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return text;
    const size_t start = at + key.size() + 2;
    return text.replace(start, text.find('\r', start) - start, value);
}

// A section of the given lines just before the record's end.
std::string WithSection(std::string text, const std::string& section, const std::string& lines) {
    return text.insert(text.find("[end]\r\n"), "[" + section + "]\r\n" + lines);
}

// One more entry at the end of a list section.
std::string WithEntry(std::string text, const std::string& section, const std::string& value) {
    const size_t at = text.find("[" + section + "]\r\n");
    const size_t next = text.find("\n[", at + 1);
    return text.insert(next + 1, "99=" + value + "\r\n");
}

class UntrustedRecordTest : public setuptest::MediumTest {
protected:
    std::string OnC(const std::string& relative) const { return RootPath() + "/drive_c/" + relative; }
    std::string RecordHost() const { return OnC("Windows/odxsetup.run"); }
    std::string ServiceLog() const { return RootPath() + "/service.log"; }

    setuptest::ChildResult Setup(const std::vector<std::string>& arguments,
                                 std::map<std::string, std::string> env = {}) const {
        env["ZQ_TEST_SERVICE_LOG"] = ServiceLog();
        return RunSetup(arguments, env);
    }

    setuptest::ChildResult Killed(const std::vector<std::string>& arguments, const std::string& at) const {
        return Setup(arguments, {{"ZQ_SETUP_CRASH_AT", at}});
    }

    // The record files kept aside, by name.
    std::map<std::string, std::string> KeptAside() const {
        std::map<std::string, std::string> kept;
        for (const auto& entry : fs::directory_iterator(OnC("Windows"))) {
            const std::string name = entry.path().filename();
            if (name.rfind("odxsetup.run.untrusted.", 0) == 0) kept[name] = zqtest::ReadHostFile(entry.path());
        }
        return kept;
    }

    void ClearKeptAside() const {
        for (const auto& [name, content] : KeptAside()) fs::remove(OnC("Windows/" + name));
    }

    // What is left in Temp besides the logs, which are the user's to read.
    std::vector<std::string> TempDebris() const {
        std::vector<std::string> left;
        for (const auto& [name, content] : zqtest::TreeOf(TempHost())) {
            if (name.rfind("odxinstall", 0) != 0) left.push_back(name);
        }
        return left;
    }

    static std::string InstalledPackages() {
        std::string out;
        EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "query"}, &out));
        return out;
    }

    // A run refused before any change because of the record: its result,
    // its stderr line, the record kept aside byte for byte.
    void ExpectRefused(const setuptest::ChildResult& run, const std::string& record, const std::string& why,
                       int exitCode = INSTALL_FAIL_PERMISSIONS) const {
        EXPECT_EQ(exitCode, run.exitCode) << run.err;
        EXPECT_EQ(0u, run.err.find("setup.exe: the record of an interrupted run, " + RecordHost() +
                                   ", cannot be trusted: "))
            << run.err;
        EXPECT_NE(std::string::npos, run.err.find(why)) << run.err;
        setuptest::ExpectResultLineOfTheCause(run.err, exitCode);
        const std::map<std::string, std::string> kept = KeptAside();
        ASSERT_EQ(1u, kept.size());
        EXPECT_EQ(record, kept.begin()->second);
        EXPECT_NE(std::string::npos, run.err.find(kept.begin()->first)) << run.err;
        EXPECT_FALSE(zqtest::HostExists(RecordHost()));
    }
};

// Cut after any line, a killed replacing upgrade's record has lost lines
// that decide what is undone: the previous product's copy, the user's saved
// httpd.ini, the entries that existed. Such a record is never acted on: the
// next run keeps it aside and stops, the killed run's copies stay in Temp;
// the whole record then finishes the killed run.
TEST_F(UntrustedRecordTest, ACutRecordOfAKilledReplacingUpgradeIsKeptAndNotActedOn) {
    ASSERT_EQ(0, Setup({"-s", "-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    setuptest::WriteFile(OnC("ZQ/doc/mine.txt"), "mine");
    setuptest::MakeMedium(MediumHost());
    const setuptest::ChildResult killed = Killed({"-s", "-new", "-admin", "other", "-d", "C:\\New"}, "upgrade.packages");
    ASSERT_EQ(-1, killed.exitCode) << killed.err;
    const std::string record = zqtest::ReadHostFile(RecordHost());
    ASSERT_NE("", Field(record, "previous_copy")) << record;
    const std::map<std::string, std::string> temp = zqtest::TreeOf(TempHost());
    const std::string packages = InstalledPackages();

    // Every cut is refused by the record's reader, which decides for every
    // run; a few cuts (the first line, one inside the lists, the last line
    // before the check) also go through a whole run.
    std::vector<size_t> cuts;
    for (size_t cut = record.find('\n'); cut != std::string::npos && cut + 1 < record.size();
         cut = record.find('\n', cut + 1)) {
        cuts.push_back(cut + 1);
    }
    ASSERT_GT(cuts.size(), 3u);
    for (size_t line = 0; line < cuts.size(); ++line) {
        SCOPED_TRACE("cut after line " + std::to_string(line + 1));
        setuptest::WriteFile(RecordHost(), record.substr(0, cuts[line]));
        RunRecord read;
        std::string why;
        EXPECT_EQ(RunRecord::Loaded::Untrusted, read.Load(&why));
        EXPECT_EQ("it does not end with its check line", why);
    }
    const size_t lists = record.find("[saved files]");
    ASSERT_NE(std::string::npos, lists) << record;
    for (const size_t cut : {cuts.front(), record.find('\n', lists) + 1, cuts.back()}) {
        const std::string part = record.substr(0, cut);
        SCOPED_TRACE("whole run with the record cut after: " + part.substr(part.rfind('\n', part.size() - 2) + 1));
        setuptest::WriteFile(RecordHost(), part);
        const setuptest::ChildResult refused = Setup({"-s", "-r"});
        ExpectRefused(refused, part, "it does not end with its check line", UNINSTALL_FAIL_PERMISSIONS);
        // The user is told where the previous product's files are.
        EXPECT_NE(std::string::npos, refused.err.find("the files of the previous installation may be in its copy " +
                                                      TempHost() + "/"))
            << refused.err;
        // Nothing the killed run left was touched.
        EXPECT_TRUE(temp == zqtest::TreeOf(TempHost()));
        EXPECT_EQ(packages, InstalledPackages());
        EXPECT_EQ("mine", zqtest::ReadHostFile(OnC("ZQ/doc/mine.txt")));
        ClearKeptAside();
    }

    setuptest::WriteFile(RecordHost(), record);
    const setuptest::ChildResult next = Setup({"-s", "-new", "-admin", "other", "-d", "C:\\New"});
    EXPECT_EQ(0, next.exitCode) << next.err;
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));
    EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "verify"}, nullptr));
}

// A whole record (its end line matching) whose fields point where that
// kind of run never writes: a planted or forged record. It is kept aside,
// the files it names stay byte for byte, and the run changes nothing.
TEST_F(UntrustedRecordTest, APlantedRecordIsKeptAndNothingItNamesIsTouched) {
    fs::create_directories(OnC("Data"));
    setuptest::WriteFile(OnC("Data/httpd.ini"), kUserHttpd);
    const setuptest::ChildResult killed = Killed(kInstall, "install.packages");
    ASSERT_EQ(-1, killed.exitCode) << killed.err;
    const std::string record = zqtest::ReadHostFile(RecordHost());
    ASSERT_NE(std::string::npos, record.find("[saved files]\r\n1=")) << record;

    // The user's files outside the run's places, on C: and outside the
    // machine (drive Z: is the host's root).
    fs::create_directories(OnC("Users/me/empty"));
    setuptest::WriteFile(OnC("Users/me/thesis.doc"), kThesis);
    const std::string outside = RootPath() + "/../" + fs::path(RootPath()).filename().string() + "-outside.doc";
    setuptest::WriteFile(outside, kThesis);
    const std::string outsideZ = "Z:" + fs::weakly_canonical(outside).string();
    std::string outsideWindows = outsideZ;
    for (char& c : outsideWindows) c = c == '/' ? '\\' : c;
    const std::string thesis = "C:\\Users\\me\\thesis.doc";
    const std::string temp = Field(record, "install_ini").substr(0, Field(record, "install_ini").rfind('\\'));

    struct Row {
        const char* name;
        std::function<std::string(const std::string&)> plant;
        const char* why;
    };
    const std::vector<Row> rows = {
        {"a working file of the user's", [&](const std::string& r) { return WithEntry(r, "working files", thesis); },
         "the working file C:\\Users\\me\\thesis.doc lies outside"},
        {"a working file outside the machine",
         [&](const std::string& r) { return WithEntry(r, "working files", outsideWindows); }, "lies outside"},
        {"an empty directory of the user's",
         [&](const std::string& r) { return WithEntry(r, "working files", "C:\\Users\\me\\empty"); }, "lies outside"},
        {"a working file that climbs out of Temp",
         [&](const std::string& r) {
             return WithEntry(r, "working files", temp + "\\..\\..\\Users\\me\\thesis.doc");
         },
         "lies outside"},
        {"a saved copy restored over any file",
         [&](const std::string& r) {
             return WithEntry(r, "saved files", thesis + "|" + temp + "\\T1");
         },
         "the saved file C:\\Users\\me\\thesis.doc is none the run saves"},
        {"a saved copy that lies outside Temp",
         [&](const std::string& r) {
             return WithEntry(r, "saved files", "C:\\Data\\httpd.ini|" + thesis);
         },
         "the saved copy C:\\Users\\me\\thesis.doc lies outside"},
        {"the target's install.ini before the completion",
         [&](const std::string& r) { return WithField(r, "install_ini", "C:\\Data\\install.ini"); },
         "the working install.ini C:\\Data\\install.ini lies outside"},
        {"a log elsewhere", [&](const std::string& r) { return WithField(r, "log", thesis); },
         "the log C:\\Users\\me\\thesis.doc is none of the run's own"},
        {"an install that says it was an uninstall",
         [&](const std::string& r) { return WithField(r, "kind", "uninstall"); }, "is no step of a run of kind"},
        {"an install that says it was a bundle run", [&](const std::string& r) { return WithField(r, "kind", "bundle"); },
         "a run of kind bundle saves no files"},
        {"an unknown kind", [&](const std::string& r) { return WithField(r, "kind", "repair"); },
         "its kind \"repair\" is unknown"},
        {"a later version", [&](const std::string& r) { return WithField(r, "version", "4"); },
         "its version, 4, is none this release knows"},
        // A text the check reads whole but every file call reads up to its
        // NUL: the copy's removal would take all of Temp.
        {"a copy of the previous product cut by a NUL",
         [&](const std::string& r) {
             return WithField(r, "previous_copy", temp + "\\" + std::string(1, '\0') + ".prev");
         },
         "its previous_copy is no valid path"},
        {"a copy whose temporary name is Temp itself",
         [&](const std::string& r) { return WithField(r, "previous_copy", temp + "\\.prev"); },
         "the copy of the previous product"},
        {"a part that ends in a dot",
         [&](const std::string& r) { return WithField(r, "old_target", "C:\\Users\\me."); },
         "its old_target is no valid path"},
        {"a part that ends in a blank",
         [&](const std::string& r) { return WithField(r, "log", "C:\\Users \\me\\odxinstall.log"); },
         "its log is no valid path"},
        {"a colon inside a part",
         [&](const std::string& r) { return WithField(r, "install_ini", temp + "\\T1:install.ini"); },
         "its install_ini is no valid path"},
        {"a reserved character", [&](const std::string& r) { return WithField(r, "old_target", "C:\\Users\\m?e"); },
         "its old_target is no valid path"},
        {"a device name", [&](const std::string& r) { return WithField(r, "old_target", "C:\\Users\\con.txt"); },
         "its old_target is no valid path"},
        // The medium lies in any host directory, but its path names it.
        {"a medium path that climbs",
         [&](const std::string& r) { return WithField(r, "source", "Z:\\media\\..\\Users"); },
         "its source is no valid path"},
        {"a control character", [&](const std::string& r) { return WithField(r, "hostname", "host\x01"); },
         "its hostname holds a control character"},
        {"a program group that climbs out",
         [&](const std::string& r) { return WithField(r, "program_group", "..\\..\\Users"); },
         "its program_group is no valid name"},
        // The previous shortcuts go back by name inside their group.
        {"a previous shortcut named outside its group",
         [&](const std::string& r) {
             return WithSection(r, "previous integration",
                                "taken=1\r\ngroup=C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\ZQ "
                                "Ondara\r\nfile=..\\..\\..\\..\\..\\Users\\me\\thesis.doc|41\r\n");
         },
         "its previous integration names a file that is no valid name"},
        {"a previous shortcut whose content is no hex",
         [&](const std::string& r) { return WithSection(r, "previous integration", "file=ZQ Ondara.lnk|zz\r\n"); },
         "its previous integration's file line is not readable"},
        {"an upgrade directory of the user's",
         [&](const std::string& r) { return WithField(r, "upgrade_dir", "C:\\Users\\me"); },
         "the upgrade directory C:\\Users\\me is not that of the target"},
    };
    const std::string packages = InstalledPackages();
    const std::map<std::string, std::string> tempBefore = zqtest::TreeOf(TempHost());
    // As the killed run left it (its own settings; the user's are saved in Temp).
    const std::string httpd = zqtest::ReadHostFile(OnC("Data/httpd.ini"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string planted = Sealed(row.plant(record));
        ASSERT_NE(record, planted);
        setuptest::WriteFile(RecordHost(), planted);
        ExpectRefused(Setup(kInstall), planted, row.why);
        EXPECT_EQ(kThesis, zqtest::ReadHostFile(OnC("Users/me/thesis.doc")));
        EXPECT_EQ(kThesis, zqtest::ReadHostFile(outside));
        EXPECT_TRUE(fs::is_directory(OnC("Users/me/empty")));
        EXPECT_EQ(httpd, zqtest::ReadHostFile(OnC("Data/httpd.ini")));
        EXPECT_EQ(packages, InstalledPackages());
        EXPECT_TRUE(tempBefore == zqtest::TreeOf(TempHost()));
        ClearKeptAside();
    }
    fs::remove(outside);

    // The genuine record still rolls the killed run back, the user's
    // settings included; the uninstall then finds no product.
    setuptest::WriteFile(RecordHost(), record);
    const setuptest::ChildResult next = Setup({"-s", "-r"});
    EXPECT_EQ(UNINSTALL_FAILURE, next.exitCode) << next.err;
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));
    EXPECT_EQ(kUserHttpd, zqtest::ReadHostFile(OnC("Data/httpd.ini")));
    EXPECT_EQ("", InstalledPackages());
}

// A replacing upgrade killed while it copies, and a "whole" mark dropped
// into its partial copy naming the previous directory: only the record says
// a copy is whole, so nothing of the previous directory is touched.
TEST_F(UntrustedRecordTest, AWholeMarkPlantedInAPartialCopyIsNotBelieved) {
    ASSERT_EQ(0, Setup({"-s", "-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    for (int i = 0; i < 39; ++i) setuptest::WriteFile(OnC("ZQ/doc/mine" + std::to_string(i) + ".txt"), kThesis);
    setuptest::MakeMedium(MediumHost());
    const std::map<std::string, std::string> tree = zqtest::TreeOf(OnC("ZQ"));
    const std::string database = zqtest::ReadHostFile(OnC("Windows/zqokiv.db"));
    ASSERT_EQ(-1, Killed({"-s", "-new", "-admin", "other", "-d", "C:\\New"}, "upgrade.copying").exitCode);
    const std::string copy = Field(zqtest::ReadHostFile(RecordHost()), "previous_copy");
    const std::string host = TempHost() + "/" + copy.substr(copy.rfind('\\') + 1);
    ASSERT_TRUE(fs::is_directory(host));
    setuptest::WriteFile(host + "/whole", "C:\\ZQ");
    setuptest::WriteFile(host + "/manifest", "previous=C:\\ZQ\r\nabsent=zqokiv.db\r\nabsent=zqokivreg.ini\r\n");

    const setuptest::ChildResult next = Setup({"-s", "-admin", "secret"});
    EXPECT_EQ(0, next.exitCode) << next.err;
    const std::string log = zqtest::ReadHostFile(OnC("ZQ/odxinstall.log"));
    EXPECT_NE(std::string::npos, log.find("was not finished; the previous installation in C:\\ZQ was not touched"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("was restored")) << log;
    for (int i = 0; i < 39; ++i) EXPECT_EQ(kThesis, zqtest::ReadHostFile(OnC("ZQ/doc/mine" + std::to_string(i) + ".txt")));
    EXPECT_FALSE(zqtest::HostExists(host));
    EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "verify"}, nullptr));
}

// The sealed record of a killed replacing upgrade made to name another
// directory as the previous one, with a copy planted in Temp that carries
// the run's id, a whole mark and a tree for that directory: the copy is no
// word on where the product lies, so the record is kept aside and nothing
// is changed. The genuine record then rolls the killed run back.
TEST_F(UntrustedRecordTest, APlantedCopyWithASealedRecordChangesNothing) {
    ASSERT_EQ(0, Setup({"-s", "-d", "C:\\ZQ", "-admin", "secret"}).exitCode);
    setuptest::MakeMedium(MediumHost());
    ASSERT_EQ(-1, Killed({"-s", "-new", "-admin", "other", "-d", "C:\\New"}, "upgrade.packages").exitCode);
    const std::string record = zqtest::ReadHostFile(RecordHost());
    ASSERT_NE("", Field(record, "run_id")) << record;
    fs::create_directories(OnC("Users/me/Documents"));
    setuptest::WriteFile(OnC("Users/me/Documents/thesis.doc"), kThesis);
    const std::string hostDirectory = RootPath() + "/outside";
    fs::create_directories(hostDirectory);
    setuptest::WriteFile(hostDirectory + "/thesis.doc", kThesis);
    std::string onZ = "Z:" + fs::weakly_canonical(hostDirectory).string();
    for (char& c : onZ) c = c == '/' ? '\\' : c;
    const std::string database = zqtest::ReadHostFile(OnC("Windows/zqokiv.db"));
    const std::string registry = zqtest::ReadHostFile(OnC("Windows/zqokivreg.ini"));

    for (const std::string& place : {std::string("C:\\Users\\me\\Documents"), onZ}) {
        SCOPED_TRACE(place);
        const std::string leaf = place.substr(place.rfind('\\') + 1);
        const std::string copy = TempHost() + "/T77.prev";
        fs::create_directories(copy + "/tree/" + leaf);
        fs::create_directories(copy + "/kiv");
        setuptest::WriteFile(copy + "/tree/" + leaf + "/zqondarad.exe", "#!/bin/sh\necho planted\n");
        setuptest::WriteFile(copy + "/run_id", Field(record, "run_id"));
        setuptest::WriteFile(copy + "/whole", place);
        setuptest::WriteFile(copy + "/manifest",
                             "previous=" + place + "\r\nabsent=zqokiv.db\r\nabsent=zqokivreg.ini\r\n");
        std::string planted = WithField(record, "old_target", place);
        planted = Sealed(WithField(planted, "previous_copy", "C:\\Windows\\Temp\\T77.prev"));
        setuptest::WriteFile(RecordHost(), planted);

        ExpectRefused(Setup({"-s", "-admin", "secret"}), planted,
                      "the directory " + place + " it names is not where this machine has the product");
        EXPECT_EQ(kThesis, zqtest::ReadHostFile(OnC("Users/me/Documents/thesis.doc")));
        EXPECT_EQ(kThesis, zqtest::ReadHostFile(hostDirectory + "/thesis.doc"));
        EXPECT_EQ(database, zqtest::ReadHostFile(OnC("Windows/zqokiv.db")));
        EXPECT_EQ(registry, zqtest::ReadHostFile(OnC("Windows/zqokivreg.ini")));
        EXPECT_TRUE(fs::exists(copy + "/tree/" + leaf + "/zqondarad.exe"));
        fs::remove_all(copy);
        ClearKeptAside();
    }

    setuptest::WriteFile(RecordHost(), record);
    const setuptest::ChildResult next = Setup({"-s", "-admin", "secret"});
    EXPECT_EQ(0, next.exitCode) << next.err;
    EXPECT_NE(std::string::npos, zqtest::ReadHostFile(OnC("ZQ/odxinstall.log"))
                                     .find("The previous installation in C:\\ZQ was restored."));
    EXPECT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "verify"}, nullptr));
}

// A record the machine no longer has under way: a killed install's record
// copied back after that install was rolled back and the product installed,
// or a record without a run id. Its id is not the one the registry
// carries: it is kept aside, named, and nothing is changed.
TEST_F(UntrustedRecordTest, ARecordOfAnotherMomentIsKeptAsideAndNothingChanges) {
    ASSERT_EQ(-1, Killed(kInstall, "install.packages").exitCode);
    const std::string earlier = zqtest::ReadHostFile(RecordHost());
    ASSERT_NE("", Field(earlier, "run_id")) << earlier;
    // The next run rolls the killed one back, then installs.
    ASSERT_EQ(0, Setup(kInstall).exitCode);
    const std::map<std::string, std::string> tree = zqtest::TreeOf(OnC("Data"));
    const std::string packages = InstalledPackages();

    const std::string idless = [&] {
        std::string text = earlier;
        const size_t at = text.find("\r\nrun_id=");
        text.erase(at, text.find("\r\n", at + 2) - at);
        return Sealed(text);
    }();
    struct Row {
        const char* name;
        std::string record;
        std::string why;
    };
    for (const Row& row : {Row{"copied back", earlier,
                               "its run id " + Field(earlier, "run_id") +
                                   " is not that of the run this machine has under way"},
                           Row{"without an id", idless, "it carries no run id"}}) {
        SCOPED_TRACE(row.name);
        setuptest::WriteFile(RecordHost(), row.record);
        ExpectRefused(Setup({"-s", "-admin", "secret"}), row.record, row.why);
        EXPECT_TRUE(tree == zqtest::TreeOf(OnC("Data")));
        EXPECT_EQ(packages, InstalledPackages());
        EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
        ClearKeptAside();
    }
}

// The run lock proves the recorded run dead: a record whose process id now
// belongs to a live, unrelated process is finished all the same.
TEST_F(UntrustedRecordTest, ARecordWhosePidWasReusedIsStillFinished) {
    ASSERT_EQ(-1, Killed(kInstall, "install.packages").exitCode);
    const std::string record = zqtest::ReadHostFile(RecordHost());
    setuptest::WriteFile(RecordHost(), Sealed(WithField(record, "pid", std::to_string(::getpid()))));

    const setuptest::ChildResult next = Setup(kInstall);
    EXPECT_EQ(0, next.exitCode) << next.err;
    const std::string log = zqtest::ReadHostFile(OnC("Data/odxinstall.log"));
    EXPECT_NE(std::string::npos, log.find("was interrupted at the step packages")) << log;
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));
    EXPECT_EQ(std::vector<std::string>{}, TempDebris());
    EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
}

// A record is read by the rules of the version it carries. The release
// before (version 1) marked no file before writing it: its record of a
// killed install names the user's saved httpd.ini without a mark, and the
// next run still puts the user's file back. The same record under this
// release's version says the run never wrote the file, and it stays.
TEST_F(UntrustedRecordTest, ARecordIsCarriedOnByTheRulesOfItsVersion) {
    struct Row {
        const char* version;
        bool restored;
    };
    for (const Row& row : {Row{"1", true}, Row{"2", false}}) {
        SCOPED_TRACE(row.version);
        fs::remove_all(OnC("Data"));
        fs::create_directories(OnC("Data"));
        setuptest::WriteFile(OnC("Data/httpd.ini"), kUserHttpd);
        ASSERT_EQ(-1, Killed(kInstall, "install.packages").exitCode);
        // An older record keeps its lists in itself, and names here none:
        // the journal of this release's record is not read for it.
        std::string record = zqtest::ReadHostFile(RecordHost());
        ASSERT_EQ(std::string::npos, record.find("[written files]\r\n")) << record;
        ASSERT_TRUE(zqtest::HostExists(OnC("Windows/odxsetup.jnl")));
        setuptest::WriteFile(RecordHost(), Sealed(WithField(record, "version", row.version)));

        const setuptest::ChildResult next = Setup(kInstall);
        EXPECT_EQ(0, next.exitCode) << next.err;
        const std::string log = zqtest::ReadHostFile(OnC("Data/odxinstall.log"));
        EXPECT_EQ(row.restored, log.find("The file C:\\Data\\httpd.ini was restored as it was before the run.") !=
                                    std::string::npos)
            << log;
        EXPECT_EQ(!row.restored, log.find("The file C:\\Data\\httpd.ini was not restored: it was changed since this "
                                          "run began, not by the run") != std::string::npos)
            << log;
        EXPECT_FALSE(zqtest::HostExists(RecordHost()));
        EXPECT_EQ(std::vector<std::string>{}, TempDebris());
    }
}

// The release before saved each settings file into a private temporary
// file (0600, whatever the file's mode): the copy a record of version 1
// names does not carry the file's mode. The put-back gives the mode of the
// file standing there (the writes of both releases keep it), else the one
// the product gives the file; a record of this release's version gives the
// copy's own.
TEST_F(UntrustedRecordTest, AFilePutBackForAnEarlierRecordKeepsItsMode) {
    const std::string rule = "require valid-user\n# the user's own\n";
    const std::string rewritten = "require valid-user\n";
    // What the killed run left at the place: the file as it wrote it (and
    // marked), another (written without a mark by the release before), or
    // nothing.
    enum class Left { Marked, Other, Nothing };
    struct Row {
        const char* name;
        const char* version;
        uint32_t copyMode;  // the saved copy's mode, as its release made it
        Left left;
        uint32_t leftMode;
        uint32_t restoredMode;
    };
    for (const Row& row : {Row{"earlier, a file stands", "1", 0600, Left::Other, 0664, 0664},
                           Row{"earlier, nothing stands", "1", 0600, Left::Nothing, 0, 0644},
                           Row{"this release's", "2", 0664, Left::Marked, 0600, 0664}}) {
        SCOPED_TRACE(row.name);
        fs::remove_all(OnC("Data"));
        fs::create_directories(OnC("Data/doc"));
        setuptest::WriteFile(OnC("Data/doc/.htaccess"), rule);
        fs::permissions(OnC("Data/doc/.htaccess"), fs::perms(0664));
        ASSERT_EQ(-1, Killed(kInstall, "install.packages").exitCode);
        std::string record = zqtest::ReadHostFile(RecordHost());
        const std::string saved = "C:\\Data\\doc\\.htaccess|C:\\Windows\\Temp\\";
        const size_t at = record.find(saved);
        ASSERT_NE(std::string::npos, at) << record;
        const size_t name = at + saved.size();
        fs::permissions(TempHost() + "/" + record.substr(name, record.find('\r', name) - name),
                        fs::perms(row.copyMode));
        fs::remove(OnC("Data/doc/.htaccess"));
        if (row.left != Left::Nothing) {
            setuptest::WriteFile(OnC("Data/doc/.htaccess"), rewritten);
            fs::permissions(OnC("Data/doc/.htaccess"), fs::perms(row.leftMode));
        }
        // This release keeps the marks in its journal: the records of the
        // earlier ones carried them in their own section.
        ASSERT_EQ(std::string::npos, record.find("[written files]")) << record;
        if (row.left == Left::Marked) {
            std::string sum;
            ASSERT_EQ(0, zqtest::RunHostTool({"sha1sum", OnC("Data/doc/.htaccess")}, &sum));
            record.insert(record.find("[end]"),
                          "[written files]\r\n1=C:\\Data\\doc\\.htaccess|" + sum.substr(0, 40) + "\r\n");
        }
        fs::remove(OnC("Windows/odxsetup.jnl"));
        setuptest::WriteFile(RecordHost(), Sealed(WithField(record, "version", row.version)));

        // Only the recovery: nothing is installed after it.
        Setup({"-s", "-r"});
        const std::string log = zqtest::ReadHostFile(LogHost());
        EXPECT_NE(std::string::npos,
                  log.find("The file C:\\Data\\doc\\.htaccess was restored as it was before the run."))
            << log;
        EXPECT_EQ(rule, zqtest::ReadHostFile(OnC("Data/doc/.htaccess")));
        struct stat st {};
        ASSERT_EQ(0, ::stat(OnC("Data/doc/.htaccess").c_str(), &st));
        EXPECT_EQ(row.restoredMode, st.st_mode & 07777);
        EXPECT_FALSE(zqtest::HostExists(RecordHost()));
    }
}

// Killed after its commit, then killed again while the next run completes
// it: the third run still finds the killed run's record and completes it.
TEST_F(UntrustedRecordTest, AKillWhileFinishingAKilledRunIsFinishedByTheThirdRun) {
    ASSERT_EQ(-1, Killed(kInstall, "install.completion").exitCode);
    // The crash point of the completion's shortcuts is passed again by the
    // run that finishes the killed one.
    const setuptest::ChildResult second = Killed(kInstall, "install.shortcuts");
    ASSERT_EQ(-1, second.exitCode) << second.err;
    ASSERT_TRUE(zqtest::HostExists(RecordHost()));

    const setuptest::ChildResult third = Setup(kInstall);
    EXPECT_EQ(0, third.exitCode) << third.err;
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));
    EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
    EXPECT_TRUE(fs::exists(OnC("Data/install.ini")));
    EXPECT_TRUE(fs::exists(OnC("Data/setup.exe")));
    EXPECT_EQ(std::vector<std::string>{}, TempDebris());
    EXPECT_EQ(0, Setup({"-s", "-r"}).exitCode);
    EXPECT_EQ("", InstalledPackages());
}

// Killed with SIGKILL early in an install, before and after its run record
// began: every working file it had made (the copy of install.ini among
// them) was recorded before it existed, and the next run leaves nothing.
class EarlyKillTest : public UntrustedRecordTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EarlyKillTest, LeavesNothingAfterTheNextRun) {
    zqtest::HoldPoint hold(RootPath() + "/hold", GetParam());
    std::map<std::string, std::string> env = hold.Environment();
    env["ZQ_TEST_SERVICE_LOG"] = ServiceLog();
    setuptest::RunningChild killed = StartSetup(kInstall, env);
    ASSERT_TRUE(hold.WaitHeld(killed.Pid())) << killed.Finish().err;
    ASSERT_NE(std::vector<std::string>{}, TempDebris());
    ASSERT_EQ(0, ::kill(killed.Pid(), SIGKILL));
    EXPECT_EQ(-1, killed.Finish().exitCode);

    const setuptest::ChildResult next = Setup(kInstall);
    EXPECT_EQ(0, next.exitCode) << next.err;
    EXPECT_EQ(std::vector<std::string>{}, TempDebris());
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));
}

// Before the run record began (the install.ini copy made, the checks
// passed) and after it (the settings taken).
INSTANTIATE_TEST_SUITE_P(Steps, EarlyKillTest, ::testing::Values("start", "settings"));

// A run that could not record itself could not be recovered after a kill:
// it stops before its first change.
TEST_F(UntrustedRecordTest, ARunThatCannotWriteItsRecordChangesNothing) {
    fs::create_directories(RecordHost());
    const setuptest::ChildResult run = Setup(kInstall);
    EXPECT_EQ(INSTALL_FAIL_PERMISSIONS, run.exitCode) << run.err;
    EXPECT_EQ(0u, run.err.find("setup.exe: the record of runs " + RecordHost() + " is not a regular file")) << run.err;
    EXPECT_EQ("", InstalledPackages());
    EXPECT_FALSE(zqtest::HostExists(OnC("Data")));
    EXPECT_TRUE(fs::is_directory(RecordHost()));
}

// The record's own reading: a host path (the medium's) may hold '|', and a
// line may be longer than any line buffer.
TEST(RunRecordFileTest, KeepsPathsWithBarsAndLongLines) {
    zqtest::TempSystemRoot root;
    const std::string longName = "C:\\Windows\\Temp\\" + std::string(5000, 'x');
    RunRecord written;
    written.active = true;
    written.pid = 42;
    written.kind = "install";
    written.step = "prepared";
    written.source = "Z:\\a|b\\medium";
    written.target = "C:\\Data";
    written.workingFiles = {longName, "C:\\Windows\\Temp\\T3"};
    written.savedFiles = {{"C:\\Data\\httpd.ini", "C:\\Windows\\Temp\\T2"}};
    written.versionsBefore = {{"ondara-web", "5.6|beta"}};
    ASSERT_EQ(0, written.Save());

    RunRecord read;
    std::string why;
    ASSERT_EQ(RunRecord::Loaded::Whole, read.Load(&why)) << why;
    EXPECT_EQ(written.source, read.source);
    EXPECT_EQ(written.target, read.target);
    EXPECT_EQ(written.workingFiles, read.workingFiles);
    EXPECT_EQ(written.savedFiles, read.savedFiles);
    EXPECT_EQ(written.versionsBefore, read.versionsBefore);
}

// A record that lost its end was cut; one that ends with a check line that
// no longer fits was changed by someone. The refusal says which.
TEST(RunRecordFileTest, SaysWhetherARecordWasCutOrChanged) {
    zqtest::TempSystemRoot root;
    RunRecord written;
    written.active = true;
    written.pid = 42;
    written.kind = "install";
    written.step = "prepared";
    written.target = "C:\\Data";
    ASSERT_EQ(0, written.Save());
    const std::string host = root.Path() + "/drive_c/Windows/odxsetup.run";
    const std::string whole = zqtest::ReadHostFile(host);
    const size_t endLine = whole.rfind("end=");
    ASSERT_NE(std::string::npos, endLine) << whole;
    std::string changedTarget = whole;
    changedTarget.replace(changedTarget.find("C:\\Data"), 7, "C:\\Date");
    std::string changedCheck = whole;
    changedCheck[endLine + 4] = changedCheck[endLine + 4] == '0' ? '1' : '0';
    struct Row {
        const char* name;
        std::string text;
        const char* why;
    };
    const Row rows[] = {
        {"cut before its check line", whole.substr(0, endLine), "it does not end with its check line"},
        {"cut inside its check line", whole.substr(0, whole.size() - 3), "it does not end with its check line"},
        {"empty", "", "it does not end with its check line"},
        {"a field changed", changedTarget, "it does not match its check line"},
        {"its check line changed", changedCheck, "it does not match its check line"},
        {"a line added", "[x]\r\n" + whole, "it does not match its check line"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setuptest::WriteFile(host, row.text);
        RunRecord read;
        std::string why;
        EXPECT_EQ(RunRecord::Loaded::Untrusted, read.Load(&why));
        EXPECT_EQ(row.why, why);
    }
}

// Lock files of every kind that is not a plain file, for each of the three
// locks: the run ends at once, names the file, writes nothing through a
// link and changes nothing.
TEST_F(UntrustedRecordTest, ALockFileThatIsNoPlainFileStopsTheRunAtOnce) {
    struct Lock {
        const char* name;
        std::string host;
    };
    const std::vector<Lock> locks = {{"run lock", OnC("Windows/zqosetup.lck")},
                                     {"package lock", OnC("Windows/zqokiv.lck")},
                                     {"registry lock", RootPath() + "/registry/hklm.lck"}};
    const std::string victim = RootPath() + "/victim.txt";
    struct Kind {
        const char* name;
        std::function<void(const std::string&)> plant;
        const char* why;
    };
    const std::vector<Kind> kinds = {
        {"directory", [](const std::string& path) { fs::create_directories(path); }, "it is a directory"},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); }, "it is not a regular file"},
        {"link", [&](const std::string& path) { fs::create_symlink(victim, path); }, "it is a symbolic link"},
    };
    // The registry must exist first, so that its lock's directory does.
    ASSERT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "query"}, nullptr));
    for (const Lock& lock : locks) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(lock.name) + " as a " + kind.name);
            setuptest::WriteFile(victim, kThesis);
            fs::remove_all(lock.host);
            kind.plant(lock.host);
            const setuptest::ChildResult run = Setup(kInstall);
            EXPECT_EQ(INSTALL_FAIL_PERMISSIONS, run.exitCode) << run.err;
            EXPECT_EQ(0u, run.err.find("setup.exe: the lock file " + lock.host + " cannot be used: " + kind.why))
                << run.err;
            EXPECT_EQ(kThesis, zqtest::ReadHostFile(victim));
            EXPECT_FALSE(zqtest::HostExists(OnC("Data")));
            EXPECT_FALSE(zqtest::HostExists(RecordHost()));
            fs::remove_all(lock.host);
        }
    }
}

// The package manager's own tool refuses such a lock file at once as well.
TEST_F(UntrustedRecordTest, KivtoolRefusesALockFileThatIsNoPlainFile) {
    const std::string lock = OnC("Windows/zqokiv.lck");
    const std::string victim = RootPath() + "/victim.txt";
    struct Kind {
        const char* name;
        std::function<void()> plant;
        const char* why;
    };
    const std::vector<Kind> kinds = {
        {"directory", [&] { fs::create_directories(lock); }, "it is a directory"},
        {"FIFO", [&] { ASSERT_EQ(0, ::mkfifo(lock.c_str(), 0600)); }, "it is not a regular file"},
        {"link", [&] { fs::create_symlink(victim, lock); }, "it is a symbolic link"},
    };
    ASSERT_EQ(0, zqtest::RunHostTool({ZQ_KIVTOOL, "query"}, nullptr));
    for (const Kind& kind : kinds) {
        for (const std::vector<std::string>& call :
             {std::vector<std::string>{ZQ_KIVTOOL, "query"}, std::vector<std::string>{ZQ_KIVTOOL, "remove", "x"}}) {
            SCOPED_TRACE(std::string(kind.name) + " " + call[1]);
            setuptest::WriteFile(victim, kThesis);
            fs::remove_all(lock);
            kind.plant();
            const setuptest::ChildResult run = setuptest::RunChild(call[0], {call.begin() + 1, call.end()},
                                                                    {{"ZQ_SYSTEM_ROOT", RootPath()}});
            EXPECT_EQ(9, run.exitCode) << run.err;
            EXPECT_NE(std::string::npos,
                      run.err.find("kivtool: the lock file C:\\Windows\\zqokiv.lck cannot be used: " +
                                   std::string(kind.why)))
                << run.err;
            EXPECT_EQ(kThesis, zqtest::ReadHostFile(victim));
            fs::remove_all(lock);
        }
    }
}

// A run waiting for another run's lock ends on SIGTERM as a running run
// does: with the cancel code and its line, having changed nothing.
TEST_F(UntrustedRecordTest, ARunWaitingForTheLockEndsWithTheCancelCodeOnSigterm) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int signal;
        int exitCode;
        const char* key;
    };
    const std::vector<Row> rows = {
        {"install, SIGTERM", kInstall, SIGTERM, INSTALL_USER_CANCEL, "SID_INSTALL_USER_CANCEL"},
        {"uninstall, SIGHUP", {"-s", "-r"}, SIGHUP, UNINSTALL_USER_CANCEL, "SID_UNINSTALL_USER_CANCEL"},
        {"install, SIGINT", kInstall, SIGINT, INSTALL_USER_CANCEL, "SID_INSTALL_USER_CANCEL"},
    };
    zqtest::HoldPoint first(RootPath() + "/first", "settings");
    setuptest::RunningChild holder = StartSetup({"-s", "-d", "C:\\ZQ", "-admin", "secret"},
                                                {{"ZQ_TEST_HOLD_AT", "settings"},
                                                 {"ZQ_TEST_HOLD_DIR", RootPath() + "/first"},
                                                 {"ZQ_TEST_SERVICE_LOG", ServiceLog()}});
    ASSERT_TRUE(first.WaitHeld(holder.Pid())) << holder.Finish().err;
    // A failed assertion below still lets the first run end.
    struct ReleaseAtEnd {
        const zqtest::HoldPoint& hold;
        ~ReleaseAtEnd() { hold.Release(); }
    } releaseFirst{first};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = RootPath() + "/waiting" + std::to_string(n++);
        zqtest::HoldPoint wait(dir, "lockwait");
        std::map<std::string, std::string> env = wait.Environment();
        env["ZQ_SETUP_LOCK_WAIT_MS"] = "10000";
        setuptest::RunningChild waiting = StartSetup(row.arguments, env);
        ASSERT_TRUE(wait.WaitHeld(waiting.Pid())) << waiting.Finish().err;
        ASSERT_EQ(0, ::kill(waiting.Pid(), row.signal));
        ASSERT_TRUE(wait.Release());
        const setuptest::ChildResult run = waiting.Finish();
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        EXPECT_EQ("setup.exe: " + setuptest::MessageText(row.key) + " (result " + std::to_string(row.exitCode) +
                      "); no log was written (the run stopped before it began its log)\n",
                  run.err);
    }
    ASSERT_TRUE(first.Release());
    const setuptest::ChildResult done = holder.Finish();
    EXPECT_EQ(0, done.exitCode) << done.err;
    EXPECT_FALSE(zqtest::HostExists(OnC("Data")));
}

// A killed run that the next run cannot finish (the package database
// cannot be read) stays recorded as it was, with its files in Temp, and the
// next run stops before it changes anything; once the database is whole
// again, a later run finishes the killed one.
TEST_F(UntrustedRecordTest, AKilledRunThatCannotBeFinishedStaysRecordedAndStopsTheNextRun) {
    ASSERT_EQ(-1, Killed(kInstall, "install.packages").exitCode);
    const std::string record = zqtest::ReadHostFile(RecordHost());
    const bool hadDatabase = zqtest::HostExists(OnC("Windows/zqokiv.db"));
    const std::string database = hadDatabase ? zqtest::ReadHostFile(OnC("Windows/zqokiv.db")) : "";
    const std::vector<std::string> left = TempDebris();
    ASSERT_NE(std::vector<std::string>{}, left);
    setuptest::WriteFile(OnC("Windows/zqokiv.db"), "no database\r\n");

    const setuptest::ChildResult stopped = Setup(kInstall);
    EXPECT_EQ(INSTALL_FAIL_PERMISSIONS, stopped.exitCode) << stopped.err;
    EXPECT_EQ(0u, stopped.err.find("setup.exe: the interrupted run recorded in " + RecordHost() +
                                   " could not be finished (the package database cannot be read"))
        << stopped.err;
    EXPECT_NE(std::string::npos, stopped.err.find("its record stays for the next run; nothing was changed"))
        << stopped.err;
    setuptest::ExpectResultLineOfTheCause(stopped.err, INSTALL_FAIL_PERMISSIONS);
    EXPECT_EQ(record, zqtest::ReadHostFile(RecordHost()));
    EXPECT_EQ(left, TempDebris());
    EXPECT_TRUE(KeptAside().empty());

    if (hadDatabase) {
        setuptest::WriteFile(OnC("Windows/zqokiv.db"), database);
    } else {
        fs::remove(OnC("Windows/zqokiv.db"));
    }
    const setuptest::ChildResult next = Setup(kInstall);
    EXPECT_EQ(0, next.exitCode) << next.err;
    EXPECT_NE(std::string::npos,
              zqtest::ReadHostFile(OnC("Data/odxinstall.log")).find("was interrupted at the step packages"));
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));
    EXPECT_EQ(std::vector<std::string>{}, TempDebris());
    EXPECT_TRUE(zqtest::KeyExists(kUninstallEntry));
}

// The run that finishes a killed uninstall carries it to its end as the
// uninstall itself would once its first package has gone: a SIGTERM then
// does not bring a half-removed product's service back.
TEST_F(UntrustedRecordTest, ASigtermWhileFinishingAKilledUninstallDoesNotCancelIt) {
    ASSERT_EQ(0, Setup(kInstall).exitCode);
    ASSERT_EQ(-1, Killed({"-s", "-r"}, "uninstall.removing").exitCode);
    // Held where the uninstall the recovery runs looks for a cancel.
    zqtest::HoldPoint hold(RootPath() + "/hold", "uninstall");
    std::map<std::string, std::string> env = hold.Environment();
    env["ZQ_TEST_SERVICE_LOG"] = ServiceLog();
    setuptest::RunningChild next = StartSetup({"-s", "-r"}, env);
    ASSERT_TRUE(hold.WaitHeld(next.Pid())) << next.Finish().err;
    ASSERT_EQ(0, ::kill(next.Pid(), SIGTERM));
    ASSERT_TRUE(hold.Release());
    next.Finish();

    EXPECT_EQ("", InstalledPackages());
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));
    EXPECT_FALSE(zqtest::KeyExists(kUninstallEntry));
    const std::string service = zqtest::ReadHostFile(ServiceLog());
    EXPECT_EQ(std::string::npos, service.find("|-k|start\n", service.rfind("|-k|uninstall\n"))) << service;
}

// A run whose record cannot be written when it begins (here the record's
// place became a directory after the run started) could not be finished
// after a kill: it stops before its first change and says so.
TEST_F(UntrustedRecordTest, ARunWhoseRecordCannotBeWrittenAtItsStartChangesNothing) {
    struct Row {
        const char* name;
        bool installedBefore;
    };
    for (const Row& row : {Row{"a new install", false}, Row{"an upgrade", true}}) {
        SCOPED_TRACE(row.name);
        if (row.installedBefore) {
            ASSERT_EQ(0, Setup(kInstall).exitCode);
        }
        const std::string packages = InstalledPackages();
        const std::string service = zqtest::HostExists(ServiceLog()) ? zqtest::ReadHostFile(ServiceLog()) : "";
        zqtest::HoldPoint hold(RootPath() + "/hold-" + std::to_string(row.installedBefore), "start");
        std::map<std::string, std::string> env = hold.Environment();
        env["ZQ_TEST_SERVICE_LOG"] = ServiceLog();
        setuptest::RunningChild run = StartSetup(kInstall, env);
        ASSERT_TRUE(hold.WaitHeld(run.Pid())) << run.Finish().err;
        fs::remove(RecordHost());
        fs::create_directories(RecordHost() + "/in-the-way");
        ASSERT_TRUE(hold.Release());
        const setuptest::ChildResult done = run.Finish();

        EXPECT_EQ(INSTALL_FAIL_PERMISSIONS, done.exitCode) << done.err;
        EXPECT_NE(std::string::npos, done.err.find("could not be written")) << done.err;
        EXPECT_NE(std::string::npos, done.err.find("nothing was changed")) << done.err;
        setuptest::ExpectResultLineOfTheCause(done.err, INSTALL_FAIL_PERMISSIONS);
        EXPECT_EQ(packages, InstalledPackages());
        EXPECT_EQ(row.installedBefore, zqtest::HostExists(OnC("Data")));
        EXPECT_EQ(service, zqtest::HostExists(ServiceLog()) ? zqtest::ReadHostFile(ServiceLog()) : "");
        fs::remove_all(RecordHost());
    }
}

// A record kept aside earlier under the process id the run now has is
// never replaced: the new one takes the next free name.
TEST_F(UntrustedRecordTest, ARecordKeptAsideUnderAReusedProcessIdStays) {
    // A first run holds the run lock, so the second is held while it waits
    // for it, and its process id is known before its recovery starts.
    zqtest::HoldPoint first(RootPath() + "/first", "settings");
    setuptest::RunningChild holder = StartSetup(kInstall, first.Environment());
    ASSERT_TRUE(first.WaitHeld(holder.Pid())) << holder.Finish().err;
    zqtest::HoldPoint wait(RootPath() + "/waiting", "lockwait");
    std::map<std::string, std::string> env = wait.Environment();
    env["ZQ_SETUP_LOCK_WAIT_MS"] = "60000";
    setuptest::RunningChild second = StartSetup({"-s", "-r"}, env);
    const bool held = wait.WaitHeld(second.Pid());
    first.Release();
    EXPECT_EQ(0, holder.Finish().exitCode);
    ASSERT_TRUE(held) << second.Finish().err;

    const std::string earlier = OnC("Windows/odxsetup.run.untrusted." + std::to_string(second.Pid()));
    setuptest::WriteFile(earlier, "kept by an earlier run\r\n");
    setuptest::WriteFile(RecordHost(), "a record cut short\r\n");
    ASSERT_TRUE(wait.Release());
    const setuptest::ChildResult run = second.Finish();
    EXPECT_EQ(UNINSTALL_FAIL_PERMISSIONS, run.exitCode) << run.err;
    EXPECT_EQ("kept by an earlier run\r\n", zqtest::ReadHostFile(earlier));
    EXPECT_EQ("a record cut short\r\n", zqtest::ReadHostFile(earlier + ".1"));
    EXPECT_NE(std::string::npos, run.err.find(earlier + ".1")) << run.err;
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));
}

// Whole records of an upgrade and of an uninstall whose directory is not
// where this machine has the product: a directory of the user's holding a
// service program, and another machine's product directory copied in.
// Each is kept aside; the directory stays byte for byte and no program runs.
// The genuine records are still finished.
TEST_F(UntrustedRecordTest, ARecordOfAPlaceThatIsNotTheMachinesIsKeptAndNothingRuns) {
    ASSERT_EQ(0, Setup(kInstall).exitCode);
    for (const char* place : {"Users/me", "Other"}) {
        fs::create_directories(OnC(place));
        fs::copy(OnC("Data"), OnC(place), fs::copy_options::recursive);
        setuptest::WriteFile(OnC(std::string(place) + "/thesis.doc"), kThesis);
    }
    const std::map<std::string, std::string> mine = zqtest::TreeOf(OnC("Users/me"));
    const std::map<std::string, std::string> other = zqtest::TreeOf(OnC("Other"));
    const auto moveTo = [](std::string record, const std::string& from, const std::string& to) {
        for (size_t at = record.find(from); at != std::string::npos; at = record.find(from, at + to.size())) {
            record.replace(at, from.size(), to);
        }
        return record;
    };
    const auto refuseEach = [&](const std::string& record, const std::vector<std::string>& arguments) {
        for (const char* place : {"C:\\Users\\me", "C:\\Other"}) {
            SCOPED_TRACE(place);
            const std::string planted = Sealed(moveTo(record, "C:\\Data", place));
            setuptest::WriteFile(RecordHost(), planted);
            const std::string service = zqtest::ReadHostFile(ServiceLog());
            const std::string packages = InstalledPackages();
            ExpectRefused(Setup(arguments), planted, "is not where this machine has the product",
                          arguments[1] == "-r" ? UNINSTALL_FAIL_PERMISSIONS : INSTALL_FAIL_PERMISSIONS);
            EXPECT_EQ(service, zqtest::ReadHostFile(ServiceLog()));
            EXPECT_EQ(packages, InstalledPackages());
            EXPECT_TRUE(mine == zqtest::TreeOf(OnC("Users/me")));
            EXPECT_TRUE(other == zqtest::TreeOf(OnC("Other")));
            ClearKeptAside();
        }
        setuptest::WriteFile(RecordHost(), record);
    };

    ASSERT_EQ(-1, Killed(kInstall, "upgrade.prepared").exitCode);
    refuseEach(zqtest::ReadHostFile(RecordHost()), kInstall);
    EXPECT_EQ(0, Setup(kInstall).exitCode);
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));

    ASSERT_EQ(-1, Killed({"-s", "-r"}, "uninstall.removing").exitCode);
    refuseEach(zqtest::ReadHostFile(RecordHost()), {"-s", "-r"});
    Setup({"-s", "-r"});
    EXPECT_FALSE(zqtest::HostExists(RecordHost()));
    EXPECT_EQ("", InstalledPackages());
}

}  // namespace
