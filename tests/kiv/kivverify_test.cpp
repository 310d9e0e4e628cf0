// Verification, file identification and the queries of installed packages,
// over a fresh system root: packages installed from Python-built package
// files through the installer (so modes and sums are recorded as an install
// records them), then damaged on disk; or records written into zqokiv.db.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ccstringlist.h"
#include "foundation/progress.h"
#include "kiv/installer.h"
#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "kiv/kivverify.h"
#include "kiv/transfs.h"
#include "platform/process.h"
#include "tests/kiv/kivdbfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/quietsink.h"

namespace {

using kivtest::PayloadFile;
using kivtest::Pkg;

// Reduces a result to what the tests compare: its code, the package name and the file. Version and
// description are left out and are checked separately where they matter, in Queries.
struct Record {
    int code;
    std::string name;
    std::string file;
    bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{" << r.code << "," << r.name << "," << r.file << "}";
}
// Keeps the order of the list, so the tables also fix the order in which problems are reported.
// The texts are copied and do not depend on the list afterwards.
std::vector<Record> Records(KIVResultList& results) {
    std::vector<Record> out;
    KIVResultIterator it(&results);
    for (KIVResult* r = it.Next(); r != nullptr; r = it.Next()) {
        out.push_back({r->code, r->name.GetString(), r->file.GetString()});
    }
    return out;
}

// A sink that cancels at its nth step.
class CancelAt : public zqtest::QuietSink {
public:
    // The limit counts from 1. With 3, the first two steps return true and the third returns
    // false, and from then on IsCancelled is true as well. A limit above the number of packages,
    // such as 100, turns the sink into a mere step counter.
    explicit CancelAt(int n) : n_(n) {}
    bool IsCancelled() override { return steps_ >= n_; }
    bool SetCurrentStageLength(int length) override {
        length_ = length;
        return true;
    }
    bool Step(int) override { return ++steps_ < n_; }
    // Stays at -1 until a stage length is set, so a test can tell a call that announced no length
    // from one that announced 0.
    int length_ = -1;
    int steps_ = 0;

private:
    int n_;
};

// The paths as the package records them, in Windows form, since results carry that form. The
// damage itself is done through Doc(), which gives the host path of the same file.
const char* kBig = "C:\\Program Files\\X\\doc\\big.bin";
const char* kRo = "C:\\Program Files\\X\\doc\\ro.txt";
const char* kCss = "C:\\Program Files\\X\\doc\\css\\a.css";

class VerifyTest : public kivtest::InstallRootTest {
protected:
    void SetUp() override {
        InstallRootTest::SetUp();
        // Needs the drive_c directory made by the base class, so it comes after the base SetUp.
        // The tests put files that belong to no installed fixture here.
        ASSERT_EQ(::mkdir(HostPath("drive_c/Tools").c_str(), 0755), 0);
    }

    // Installs a package file and records it in zqokiv.db, as an install
    // transaction would.
    void Install(const char* fixture, const char* postVerify = nullptr) {
        InstallAndRecord(PayloadFile(fixture), [&](Installer& installer) {
            if (postVerify != nullptr) installer.SetPostVerify(postVerify);
        });
    }
};

// Damages a freshly installed package in one way per row and verifies it three times: by name,
// over everything, and with a list of differences. The result code names one problem per file,
// while the difference bits tell every way in which that file deviates.
TEST_F(VerifyTest, DamagedInstalledTree) {
    struct Row {
        const char* name;
        // Receives the fixture as an argument because the table's functions capture nothing; they
        // reach the installed files through it.
        std::function<void(VerifyTest&)> damage;
        int result;
        std::vector<Record> records;
        std::vector<unsigned> differences;  // one per record: every way its file differs
    } rows[] = {
        {"intact", [](VerifyTest&) {}, 0, {}, {}},
        {"file removed",
         [](VerifyTest& t) { ASSERT_EQ(::unlink(t.Doc("ro.txt").c_str()), 0); },
         KIV_ERR_NOTFOUND,
         {{KIV_ERR_NOTFOUND, "inst-doc", kRo}},
         {KIV_DIFFERS_MISSING}},
        {"mode changed",
         [](VerifyTest& t) { ASSERT_EQ(::chmod(t.Doc("big.bin").c_str(), 0444), 0); },
         KIV_ERR_WRONGATTRIBUTES,
         {{KIV_ERR_WRONGATTRIBUTES, "inst-doc", kBig}},
         {KIV_DIFFERS_MODE}},
        // The check stops at the mode; the content is looked at all the same.
        {"mode and content changed",
         [](VerifyTest& t) {
             // The new mode still lets the owner write, which the append on the next line needs.
             ASSERT_EQ(::chmod(t.Doc("big.bin").c_str(), 0600), 0);
             std::ofstream(t.Doc("big.bin"), std::ios::app) << "more";
         },
         KIV_ERR_WRONGATTRIBUTES,
         {{KIV_ERR_WRONGATTRIBUTES, "inst-doc", kBig}},
         {KIV_DIFFERS_MODE | KIV_DIFFERS_CONTENT}},
        {"replaced by a directory",
         [](VerifyTest& t) {
             ASSERT_EQ(::unlink(t.Doc("big.bin").c_str()), 0);
             // The directory differs in its mode bits too, so this row expects the mode difference
             // that the FIFO row, created with 0644, does not have.
             ASSERT_EQ(::mkdir(t.Doc("big.bin").c_str(), 0755), 0);
         },
         KIV_ERR_WRONGTYPE,
         {{KIV_ERR_WRONGTYPE, "inst-doc", kBig}},
         {KIV_DIFFERS_KIND | KIV_DIFFERS_MODE | KIV_DIFFERS_UNREADABLE}},
        // Opening a FIFO for its sum would wait for a writer for ever.
        {"replaced by a FIFO",
         [](VerifyTest& t) {
             ASSERT_EQ(::unlink(t.Doc("big.bin").c_str()), 0);
             ASSERT_EQ(::mkfifo(t.Doc("big.bin").c_str(), 0644), 0);
         },
         KIV_ERR_WRONGTYPE,
         {{KIV_ERR_WRONGTYPE, "inst-doc", kBig}},
         {KIV_DIFFERS_KIND | KIV_DIFFERS_UNREADABLE}},
        {"replaced by a link to an intact copy",
         [](VerifyTest& t) {
             // The link leads to the same bytes under a new name, so following it would find
             // nothing wrong. The expected wrong type shows that the link itself is examined. The
             // target is relative and is resolved in the directory of the link.
             ASSERT_EQ(::rename(t.Doc("ro.txt").c_str(), t.Doc("ro.saved").c_str()), 0);
             ASSERT_EQ(::symlink("ro.saved", t.Doc("ro.txt").c_str()), 0);
         },
         KIV_ERR_WRONGTYPE,
         {{KIV_ERR_WRONGTYPE, "inst-doc", kRo}},
         {KIV_DIFFERS_KIND | KIV_DIFFERS_MODE | KIV_DIFFERS_UNREADABLE}},
        {"one byte changed",
         [](VerifyTest& t) {
             // Opened for update, which neither truncates the file nor creates it. One byte is
             // overwritten in place, so type and mode stay as recorded and only the checksum can
             // reveal the change.
             FILE* f = std::fopen(t.Doc("big.bin").c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             std::fseek(f, 599999, SEEK_SET);
             std::fputc(0x5a, f);
             std::fclose(f);
         },
         KIV_ERR_CORRUPT,
         {{KIV_ERR_CORRUPT, "inst-doc", kBig}},
         {KIV_DIFFERS_CONTENT}},
        {"every problem reported, the last one returned",
         [](VerifyTest& t) {
             // Three files with three different problems. Each gets its own record, and the
             // returned code is that of the last one, the changed style sheet, not that of the
             // first or the gravest.
             ASSERT_EQ(::chmod(t.Doc("big.bin").c_str(), 0600), 0);
             ASSERT_EQ(::unlink(t.Doc("ro.txt").c_str()), 0);
             std::ofstream(t.Doc("css/a.css"), std::ios::trunc) << "body { color: white; }\n";
         },
         KIV_ERR_CORRUPT,
         {{KIV_ERR_WRONGATTRIBUTES, "inst-doc", kBig},
          {KIV_ERR_NOTFOUND, "inst-doc", kRo},
          {KIV_ERR_CORRUPT, "inst-doc", kCss}},
         {KIV_DIFFERS_MODE, KIV_DIFFERS_MISSING, KIV_DIFFERS_CONTENT}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh install.
        std::filesystem::remove_all(HostPath("drive_c/Program Files/X/doc"));
        // The record has to go together with the files, so that the install below finds neither
        // the damaged tree nor an entry from the row before.
        std::filesystem::remove(DatabaseHostPath());
        Install("inst-doc.kvp");
        row.damage(*this);
        KIVResultList results;
        // Constructed after the install and the damage, inside the loop, so each row's manager
        // starts from the database just written.
        KIVManager manager;
        EXPECT_EQ(manager.Verify("inst-doc", results, nullptr, true), row.result);
        EXPECT_EQ(Records(results), row.records);
        // Verifying everything finds the same.
        KIVResultList all;
        // A null name means all installed packages. As inst-doc is the only one recorded, the code
        // and the records must equal those of the call by name.
        EXPECT_EQ(manager.Verify(nullptr, all, nullptr, true), row.result);
        EXPECT_EQ(Records(all), row.records);
        // Asked what differs: the same records and code, and an entry per
        // record after the caller's own.
        KIVResultList told;
        // Put in first to show that the call appends to a list already in use and that its
        // difference entries count from the start of that list, not from the call's own first
        // record.
        told.Add(KIV_RESULT(KIV_ERR_OK, "caller's", nullptr, nullptr, nullptr, 0));
        KIVFileDifferenceList differences;
        EXPECT_EQ(manager.Verify("inst-doc", told, nullptr, true, &differences), row.result);
        // The caller's entry is taken out so that the rest can be compared with the table
        // directly. The record numbers in the differences still count it.
        told.RemoveAt(0);
        EXPECT_EQ(Records(told), row.records);
        std::vector<unsigned> what;
        for (size_t i = 0; i < differences.size(); ++i) {
            // The caller's entry holds index 0, so the first problem found is record 1. In the row
            // with three problems the entries refer to records 1, 2 and 3.
            EXPECT_EQ(differences[i].record, static_cast<int>(i) + 1);
            what.push_back(differences[i].what);
        }
        EXPECT_EQ(what, row.differences);
    }
}

TEST_F(VerifyTest, RecordedSumsAndModesAndTheScript) {
    WriteHostFile("drive_c/Tools/f.txt", "alpha\n");
    // Set explicitly because the mode of a newly written file depends on the umask, while the
    // record of "good" demands 100644, a regular file with 0644.
    ASSERT_EQ(::chmod(HostPath("drive_c/Tools/f.txt").c_str(), 0644), 0);
    WriteHostFile("drive_c/Tools/exit2.sh", "#!/bin/sh\nexit 2\n");
    // The script must be executable to be started at all; its exit code of 2 is what the row
    // "script" reports as a failed script.
    ASSERT_EQ(::chmod(HostPath("drive_c/Tools/exit2.sh").c_str(), 0755), 0);
    const std::string sum = "d046cd9b7ffb7661e449683313d41f6fc33e3130";  // sha1sum of "alpha\n"
    std::string upper = sum;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    std::string wrong = sum;
    // The sum ends in 0, so this changes exactly one digit and leaves a well-formed value that
    // does not match.
    wrong.back() = '1';
    // An empty sum or a null mode leaves the element out, so a record can demand either check,
    // both or neither.
    auto file = [](const char* path, const std::string& sha, const char* mode) {
        std::string out = std::string("<File><Name>") + path + "</Name>";
        if (!sha.empty()) out += "<SHASum>" + sha + "</SHASum>";
        if (mode != nullptr) out += std::string("<Mode>") + mode + "</Mode>";
        return out + "</File>";
    };
    // Two records name the same missing file: "unchecked" has neither sum nor mode and passes,
    // while "sumonly" has a sum and reports the file as not found. "broken" lists a file without a
    // name, which makes the record itself corrupt.
    AddRecords(Pkg("good", "1.0", "<Files>" + file("C:\\Tools\\f.txt", sum, "100644") + "</Files>") +
               Pkg("wrong", "1.0", "<Files>" + file("C:\\Tools\\f.txt", wrong, nullptr) + "</Files>") +
               Pkg("upper", "1.0", "<Files>" + file("C:\\Tools\\f.txt", upper, nullptr) + "</Files>") +
               Pkg("unchecked", "1.0", "<Files>" + file("C:\\Tools\\none.txt", "", nullptr) + "</Files>") +
               Pkg("sumonly", "1.0", "<Files>" + file("C:\\Tools\\none.txt", sum, nullptr) + "</Files>") +
               Pkg("script", "1.0",
                   "<Files>" + file("C:\\Tools\\f.txt", sum, nullptr) +
                       "</Files><PostVerify>C:\\Tools\\exit2.sh</PostVerify>") +
               Pkg("broken", "1.0", "<Files><File><SHASum>x</SHASum></File></Files>"));
    struct Row {
        const char* name;
        int result;
        std::vector<Record> records;
    } rows[] = {
        {"good", 0, {}},
        {"wrong", KIV_ERR_CORRUPT, {{KIV_ERR_CORRUPT, "wrong", "C:\\Tools\\f.txt"}}},
        // Sums are hexadecimal values: the installer accepts upper-case
        // digits, and so does the verification.
        {"upper", 0, {}},
        {"unchecked", 0, {}},
        {"sumonly", KIV_ERR_NOTFOUND, {{KIV_ERR_NOTFOUND, "sumonly", "C:\\Tools\\none.txt"}}},
        {"script", KIV_ERR_SCRIPTFAILED, {{KIV_ERR_SCRIPTFAILED, "script", "C:\\Tools\\exit2.sh"}}},
        {"broken", KIV_ERR_CORRUPT, {{KIV_ERR_CORRUPT, "broken", ""}}},
        {"nosuch", KIV_ERR_NOTFOUND, {{KIV_ERR_NOTFOUND, "nosuch", ""}}},
    };
    KIVManager manager;
    // One manager serves all the rows, so a failure for one package must not influence the answer
    // for the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVResultList results;
        EXPECT_EQ(manager.Verify(row.name, results, nullptr, true), row.result);
        EXPECT_EQ(Records(results), row.records);
    }
    // The selection asks without a report: only the code.
    KIVResultList quiet;
    EXPECT_EQ(manager.Verify("nosuch", quiet, nullptr, false), KIV_ERR_NOTFOUND);
    EXPECT_EQ(quiet.Length(), 0);

    // Over everything: one step per package, the last failure; a cancel at
    // the third step ends the loop with its record.
    KIVResultList all;
    // Seven records were added, so the stage length and the steps must both be 7, failed packages
    // included. The code is that of "broken", the last of the failing ones.
    CancelAt never(100);
    EXPECT_EQ(manager.Verify(nullptr, all, &never, true), KIV_ERR_CORRUPT);
    EXPECT_EQ(never.length_, 7);
    EXPECT_EQ(never.steps_, 7);
    KIVResultList cancelled;
    // The packages come in the order they were recorded: good, wrong, upper. The third step ends
    // the run, so only the problem of "wrong" is reported before the cancellation, and "sumonly",
    // "script" and "broken" do not appear.
    CancelAt third(3);
    EXPECT_EQ(manager.Verify(nullptr, cancelled, &third, true), KIV_ERR_ABORTED);
    EXPECT_EQ(Records(cancelled),
              (std::vector<Record>{{KIV_ERR_CORRUPT, "wrong", "C:\\Tools\\f.txt"}, {KIV_ERR_ABORTED, "", ""}}));
}

TEST_F(VerifyTest, FileSHA1AgreesWithSha1sum) {
    Install("inst-doc.kvp");
    for (const char* name : {"big.bin", "ro.txt"}) {
        SCOPED_TRACE(name);
        // An independent program computes the expected sum from the host path. The quotes are
        // needed because the path contains a space.
        std::FILE* pipe = zqplat::OpenProcessPipe("sha1sum \"" + Doc(name) + "\"", "r", zqplat::EnvironmentEntries());
        ASSERT_NE(pipe, nullptr);
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        ASSERT_EQ(zqplat::CloseProcessPipe(pipe), 0);
        const std::string out = line;
        CCString sum;
        ASSERT_EQ(ComputeFileSHA1((std::string("C:\\Program Files\\X\\doc\\") + name).c_str(), sum), 0);
        // sha1sum prints 40 hexadecimal digits, then the file name; only the digits are compared.
        // This also requires the computed sum to be in lower case.
        EXPECT_EQ(std::string(sum.GetString()), out.substr(0, 40));
    }
    // Passed to each failing call below and checked once at the end: a failure must leave the
    // caller's string as it was.
    CCString untouched("keep");
    EXPECT_EQ(ComputeFileSHA1("C:\\Tools\\none", untouched), KIV_ERR_NOTFOUND);
    EXPECT_EQ(ComputeFileSHA1("C:\\Tools", untouched), KIV_ERR_IO);  // a directory cannot be read
    // Neither can a FIFO (its open would block) nor a device that never ends.
    ASSERT_EQ(::mkfifo(HostPath("drive_c/Tools/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", HostPath("drive_c/Tools/zero").c_str()), 0);
    EXPECT_EQ(ComputeFileSHA1("C:\\Tools\\fifo", untouched), KIV_ERR_IO);
    EXPECT_EQ(ComputeFileSHA1("C:\\Tools\\zero", untouched), KIV_ERR_IO);
    EXPECT_STREQ(untouched.GetString(), "keep");
}

TEST_F(VerifyTest, FileIdentification) {
    // x.txt is listed by two packages, and in the second it is not the first file, so a match has
    // to be found at any position in the list.
    AddRecords(Pkg("one", "1.0", "<Files><File><Name>C:\\A\\x.txt</Name></File></Files>") +
               Pkg("two", "2.0",
                   "<Files><File><Name>C:\\A\\y.txt</Name></File><File><Name>C:\\A\\x.txt</Name></File></Files>") +
               Pkg("three", "1.0", "<Files><File><Name>C:\\A\\z.txt</Name></File></Files>"));
    struct Row {
        const char* name;
        const char* path;
        std::vector<Record> records;
    } rows[] = {
        {"owned by two", "C:\\A\\x.txt", {{0, "one", "C:\\A\\x.txt"}, {0, "two", "C:\\A\\x.txt"}}},
        {"owned by one", "C:\\A\\z.txt", {{0, "three", "C:\\A\\z.txt"}}},
        {"other letter case", "C:\\a\\X.txt", {}},
        {"owned by none", "C:\\A\\w.txt", {}},
    };
    KIVManager manager;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVResultList results;
        CancelAt never(100);
        EXPECT_EQ(manager.FileID(row.path, results, &never), 0);
        EXPECT_EQ(Records(results), row.records);
        // One step for each of the three packages even when the first already owns the file,
        // because a file can have several owners and the search goes on after a match.
        EXPECT_EQ(never.steps_, 3);
    }
    KIVResultList cancelled;
    // The owner of z.txt is the third package. Cancelling at the first step ends the search before
    // it gets there, so the only record is the cancellation, which carries no package name.
    CancelAt first(1);
    EXPECT_EQ(manager.FileID("C:\\A\\z.txt", cancelled, &first), KIV_ERR_ABORTED);
    EXPECT_EQ(Records(cancelled), (std::vector<Record>{{KIV_ERR_ABORTED, "", ""}}));

    // A broken file list stops the search at once.
    AddRecords(Pkg("broken", "1.0", "<Files><File/></Files>") +
               Pkg("after", "1.0", "<Files><File><Name>C:\\A\\z.txt</Name></File></Files>"));
    // A new manager is used after the database has gained two records. The match found in "three"
    // before the broken list stays in the results; "after", which also owns the file, is not
    // reached.
    KIVManager again;
    KIVResultList stopped;
    EXPECT_EQ(again.FileID("C:\\A\\z.txt", stopped, nullptr), KIV_ERR_CORRUPT);
    EXPECT_EQ(Records(stopped), (std::vector<Record>{{0, "three", "C:\\A\\z.txt"}, {KIV_ERR_CORRUPT, "broken", ""}}));
}

TEST_F(VerifyTest, Queries) {
    // Two translations, so that the language list passed to Query decides which one is returned:
    // "DE" gives "deutsch".
    const std::string desc = "<Description><EN>english</EN><DE>deutsch</DE></Description>";
    AddRecords(
        Pkg("base", "2.1.0",
            desc + "<Localizable/><Selectable/><Application/>"
                   "<Dependencies><Dependency><Name>lib</Name><Slave/></Dependency></Dependencies>"
                   "<Languages><Language><Langtag>en</Langtag><Name>base</Name></Language></Languages>") +
        Pkg("fix", "1.0.0.1", "<Description>fix</Description><Patch><EN>patched</EN></Patch>") +
        Pkg("base-de", "2.1",
            "<Languages><Language><Langtag>de</Langtag><Name>base</Name><Version>2.1</Version></Language></"
            "Languages>") +
        Pkg("base-fr", "2.0",
            "<Languages><Language><Langtag>fr</Langtag><Name>base</Name><Version>2.0</Version></Language></"
            "Languages>") +
        Pkg("base-de2", "2.1",
            "<Languages><Language><Langtag>de</Langtag><Name>base</Name><Version>2+</Version></Language></Languages>") +
        Pkg("plain", "1.0",
            "<Selectable/><Dependencies><Dependency><Name>lib</Name><Slave/></Dependency></Dependencies>") +
        Pkg("noslave", "1.0", "<Selectable/><Dependencies><Dependency><Name>lib</Name></Dependency></Dependencies>") +
        Pkg("pack", "1.0",
            "<Selectable/><Dependencies><Dependency><Name>lib</Name><Slave/></Dependency></Dependencies>"
            "<Languages><Language><Langtag>en</Langtag><Name>base</Name></Language></Languages>"));
    KIVManager manager;
    CCStringList german;
    german.Add("DE");

    KIVResultList one;
    EXPECT_EQ(manager.Query("base", one, &german), 0);
    ASSERT_EQ(one.Length(), 1);
    KIVResult* r = one.GetAt(0);
    EXPECT_EQ(std::string(r->version.GetString()), "2.1.0");
    EXPECT_EQ(std::string(r->description.GetString()), "deutsch");
    // For a patch this field carries the patch text, as the query of "fix" shows; for a package
    // that is no patch it is empty.
    EXPECT_EQ(std::string(r->file.GetString()), "");
    KIVResultList patch;
    EXPECT_EQ(manager.Query("fix", patch, nullptr), 0);
    EXPECT_EQ(std::string(patch.GetAt(0)->file.GetString()), "patched");
    KIVResultList missing;
    EXPECT_EQ(manager.Query("nope", missing, nullptr), KIV_ERR_NOTFOUND);
    EXPECT_EQ(Records(missing), (std::vector<Record>{{KIV_ERR_NOTFOUND, "nope", ""}}));
    // Null and the empty string both ask for all packages. The cast gives both elements the type
    // const char*, without which the type of the list could not be deduced.
    for (const char* every : {static_cast<const char*>(nullptr), ""}) {
        KIVResultList all;
        EXPECT_EQ(manager.Query(every, all, nullptr), 0);
        EXPECT_EQ(all.Length(), 8);
    }

    // Language packs of the installed version: 2.1 and 2+ match 2.1.0; 2.0
    // does not, nor does an entry without a version (read as 0).
    CCString langs("unchanged");
    EXPECT_EQ(manager.QueryLanguages("base", langs), 0);
    // One entry for each matching pack and not one for each language: base-de and base-de2 both
    // contribute "de". The French pack is for 2.0 and the "en" entries have no version, so none of
    // them counts for the installed 2.1.0.
    EXPECT_STREQ(langs.GetString(), "de;de");
    // The assignment resets the string and passes it on in one expression, so the next line proves
    // that the failing call did not write to it.
    EXPECT_EQ(manager.QueryLanguages("plain", langs = "unchanged"), KIV_ERR_NOLANGUAGE);
    EXPECT_STREQ(langs.GetString(), "unchanged");
    EXPECT_EQ(manager.QueryLanguages("nope", langs), KIV_ERR_NOTFOUND);
    EXPECT_EQ(manager.QueryLanguages(nullptr, langs), KIV_ERR_ARGUMENT);

    // Selectable with slaves; a language pack of another package is not.
    KIVResultList selectables;
    EXPECT_EQ(manager.QuerySelectables(selectables), 0);
    // Of the four selectable packages two remain. "noslave" has no slave among its dependencies,
    // and "pack" has a language entry naming another package. "base" also has a language entry,
    // but it names base itself and does no harm.
    EXPECT_EQ(Records(selectables), (std::vector<Record>{{0, "base", ""}, {0, "plain", ""}}));
    KIVResultList applications;
    EXPECT_EQ(manager.QueryApplications(applications), 0);
    EXPECT_EQ(Records(applications), (std::vector<Record>{{0, "base", ""}}));
}

TEST_F(VerifyTest, QueryFileReadsPackagesAndBundles) {
    struct Row {
        const char* name;
        const char* file;
        int result;
        std::vector<Record> records;
    } rows[] = {
        {"package", "pkg-a.kvp", 0, {{0, "pkg-a", ""}}},
        {"bundle", "bundle-three.kvb", 0, {{0, "pkg-a", ""}, {0, "pkg-a", ""}, {0, "pkg-c", ""}}},
        {"no header", "noheader.kvp", KIV_ERR_CORRUPT, {}},
        {"missing", "no-such.kvp", KIV_ERR_IO, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVResultList results;
        // Called without a manager object and with a host path: the query reads the file given and
        // not the installed packages.
        EXPECT_EQ(KIVManager::QueryFile(PayloadFile(row.file).c_str(), results), row.result);
        EXPECT_EQ(Records(results), row.records);
    }
    KIVResultList none;
    EXPECT_EQ(KIVManager::QueryFile(nullptr, none), KIV_ERR_ARGUMENT);
}

TEST_F(VerifyTest, DotNetFrameworkUnderSystemRoot) {
    const std::string framework = "drive_c/Windows/Microsoft.NET/Framework";
    // No requirement is met even before a framework directory exists, while the next line shows
    // that a stated version is not.
    EXPECT_TRUE(IsDotNetInstalled(nullptr));
    EXPECT_FALSE(IsDotNetInstalled("1.1"));  // no such directory
    // mkdir makes a single level, so the directories are created from the outside in.
    ASSERT_EQ(::mkdir(HostPath("drive_c/Windows/Microsoft.NET").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(HostPath(framework).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(HostPath(framework + "/v2.0.50727").c_str(), 0755), 0);
    struct Row {
        // Only v2.0.50727 exists at this point. "2.0" matches its first two components, so the
        // build number need not be given, and the forms with a plus sign accept it as well; 1.1 is
        // not met by the newer 2.0.
        const char* required;
        bool installed;
    } rows[] = {{"1.1", false}, {"2.0", true}, {"2.0+", true}, {"2+", true}, {"3.5", false}, {"", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.required);
        EXPECT_EQ(IsDotNetInstalled(row.required), row.installed);
    }
    ASSERT_EQ(::mkdir(HostPath(framework + "/v1.1.4322").c_str(), 0755), 0);
    // The answer changes as soon as the directory exists, so an earlier negative answer is not
    // remembered. 1.0 is still refused beside 1.1, which shows that the second component counts.
    EXPECT_TRUE(IsDotNetInstalled("1.1"));
    EXPECT_FALSE(IsDotNetInstalled("1.0"));
}

}  // namespace
