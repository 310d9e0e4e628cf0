// The install map and the installer over package files built by Python's
// tarfile and gzip (tests/data/kiv/payload/make-fixtures.sh), installed
// into a fresh system root through a real file journal; the tree is checked
// after the commit and after the roll-back.
#include "kiv/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/kivregistry.h"
#include "kiv/kivresult.h"
#include "kiv/transfs.h"
#include "support/digest.h"
#include "tests/kiv/kivdbfixture.h"
#include "tests/testsupport/hostfiles.h"

namespace {

// Runs Installer on one package fixture per case, with Transfs journaling the file changes and
// KIVResultList collecting a record of what failed. The installer tests install, look at the host
// tree or the records, then commit or roll back and look at the tree again. Package paths are
// Windows paths while the checks read host paths, so Doc and HostPath bridge the two. SetUp stores
// ODXROOT before an Installer is constructed, because the constructor already applies registry
// defaults. The last test stands apart and checks InstallMap::JoinPath alone.
std::string Fixture(const char* name) { return std::string(ZQ_TEST_DATA_DIR "/kiv/payload/") + name; }

// Returns hex text because the sum in a file entry is text too, and the two are compared exactly,
// letter case included. The length is narrowed to int, so the input has to stay below 2 GiB.
std::string Sha1(const std::string& bytes) {
    SHA1Digest digest;
    digest.Update(bytes.data(), static_cast<int>(bytes.size()));
    return digest.HexDigest().GetString();
}

class InstallerTest : public kivtest::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // Trace settings on drive C:, so that the library start writes
        // nothing beside the test program.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntracesEnabled=on\r\n");
        KIVRegistry registry;
        // A fatal failure here keeps the test body from running, so no test goes on with an
        // ODXROOT other than this one.
        ASSERT_EQ(registry.SetValue("ODXROOT", "C:\\Program Files\\X"), 0);
    }
    // Takes a path with forward slashes. An empty one gives the doc directory itself, without a
    // trailing slash.
    std::string Doc(const std::string& relative) const {
        return HostPath("drive_c/Program Files/X/doc" + (relative.empty() ? "" : "/" + relative));
    }
    // Returns the file type bits along with the permissions, so a read-only regular file gives
    // 0100444, not 0444. lstat reports a link as itself, and 0 stands for a path that cannot be
    // examined.
    static uint32_t Mode(const std::string& hostPath) {
        struct stat st;
        return ::lstat(hostPath.c_str(), &st) == 0 ? st.st_mode : 0;
    }
    // Copies the records out of the list, so that a test can count and index them.
    static std::vector<KIVResult> Records(KIVResultList& results) {
        std::vector<KIVResult> out;
        KIVResultIterator it(&results);
        for (KIVResult* r = it.Next(); r != nullptr; r = it.Next()) out.push_back(*r);
        return out;
    }
};

TEST_F(InstallerTest, InstallsInArchiveOrderAndRecordsTargetsAndModes) {
    // Both passes share one system root. The commit pass therefore has to remove its tree, or the
    // roll-back pass would start with existing targets and its check that X is gone would mean
    // nothing.
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "roll-back");
        Installer installer(Fixture("inst-doc.kvp").c_str());
        ASSERT_EQ(installer.GetLastError(), 0);
        // The defaults are written once, and an existing value stays.
        KIVRegistry registry;
        CCString value;
        // Read before InstallFiles is called: constructing the Installer is enough to store the
        // defaults.
        EXPECT_EQ(registry.GetValue("ODXDOCLANG", value), 0);
        EXPECT_STREQ(value.GetString(), "EN");
        EXPECT_EQ(registry.GetValue("ODXROOT", value), 0);
        EXPECT_STREQ(value.GetString(), "C:\\Program Files\\X");

        EXPECT_STREQ(installer.GetInstallRoot(), "C:\\Program Files\\X\\doc");
        Transfs transfs;
        KIVResultList results;
        ASSERT_EQ(installer.InstallFiles(transfs, results), 0);
        EXPECT_EQ(results.Length(), 0);

        KIVFileEntryList files;
        ASSERT_EQ(installer.GetFiles(files), 0);
        std::vector<std::string> paths;
        for (int i = 0; i < files.Length(); ++i) paths.push_back(files.GetAt(i)->path.GetString());
        // The order matters twice: css follows the file inside it, and the mode checks below use
        // fixed positions, 0 for big.bin, 1 for ro.txt and 3 for css.
        EXPECT_EQ(paths, (std::vector<std::string>{
                             "C:\\Program Files\\X\\doc\\big.bin", "C:\\Program Files\\X\\doc\\ro.txt",
                             "C:\\Program Files\\X\\doc\\css\\a.css", "C:\\Program Files\\X\\doc\\css"}));
        // Every written file has the bytes its header vouches for.
        for (int i = 0; i < files.Length(); ++i) {
            const KIVFileEntry* file = files.GetAt(i);
            // An entry without a sum has no content to compare, as with a directory.
            if (file->sum.GetString()[0] == '\0') continue;
            const std::string name = file->path.GetString();
            // Cuts the name after "doc\", four characters long: C:\Program Files\X\doc\css\a.css
            // becomes css\a.css, then css/a.css for the host.
            std::string relative = name.substr(name.find("doc\\") + 4);
            std::replace(relative.begin(), relative.end(), '\\', '/');
            EXPECT_EQ(Sha1(zqtest::ReadHostFile(Doc(relative))), file->sum.GetString())
                << name;
        }
        EXPECT_EQ(Mode(Doc("ro.txt")), 0100444u);
        EXPECT_EQ(files.GetAt(1)->mode, 0100444);
        EXPECT_EQ(files.GetAt(3)->mode, 040755);
        EXPECT_EQ(files.GetAt(0)->mode, 0100644);

        if (commit) {
            EXPECT_EQ(transfs.Commit(), 0);
            EXPECT_TRUE(zqtest::HostExists(Doc("css/a.css")));
            // Clean up for the roll-back row.
            Transfs cleanup;
            // The results are not checked because the list also holds the directory css. The
            // asserted FS_rmdir calls below do the checking, and they go from the innermost
            // directory outwards since each must be empty first.
            for (int i = 0; i < files.Length(); ++i) cleanup.FS_removeFile(files.GetAt(i)->path.GetString());
            ASSERT_EQ(cleanup.FS_rmdir("C:\\Program Files\\X\\doc\\css"), 0);
            ASSERT_EQ(cleanup.FS_rmdir("C:\\Program Files\\X\\doc"), 0);
            ASSERT_EQ(cleanup.FS_rmdir("C:\\Program Files\\X"), 0);
        } else {
            EXPECT_EQ(transfs.Rollback(), 0);
            // The install had to create X as well as doc, so the roll-back must take away the
            // parent directory too.
            EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Program Files/X")));
            // Registry defaults are no part of the journal.
            EXPECT_EQ(registry.GetValue("ODXDOCLANG", value), 0);
        }
    }
}

TEST_F(InstallerTest, ExistingTargetsAreReplacedAndComeBackOnRollBack) {
    ASSERT_EQ(::mkdir(HostPath("drive_c/Program Files/X").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Doc("").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Doc("css").c_str(), 0700), 0);
    WriteHostFile("drive_c/Program Files/X/doc/ro.txt", "old text\n");
    // A file the package does not know, in a directory it shares: the roll-back must take out
    // a.css without touching its neighbour.
    WriteHostFile("drive_c/Program Files/X/doc/css/mine.txt", "not the package's\n");

    Installer installer(Fixture("inst-doc.kvp").c_str());
    Transfs transfs;
    KIVResultList results;
    ASSERT_EQ(installer.InstallFiles(transfs, results), 0);
    // The new content is at its path before any commit, so the roll-back has a real replacement to
    // reverse.
    EXPECT_EQ(zqtest::ReadHostFile(Doc("ro.txt")), "read only\n");
    EXPECT_EQ(transfs.Rollback(), 0);
    EXPECT_EQ(zqtest::ReadHostFile(Doc("ro.txt")), "old text\n");
    EXPECT_EQ(zqtest::ReadHostFile(Doc("css/mine.txt")), "not the package's\n");
    // These two had no earlier version, so undoing them means deleting them, not restoring
    // something.
    EXPECT_FALSE(zqtest::HostExists(Doc("css/a.css")));
    EXPECT_FALSE(zqtest::HostExists(Doc("big.bin")));
}

TEST_F(InstallerTest, FailuresEndTheInstallAndRollBackToNothing) {
    struct Row {
        const char* name;
        const char* fixture;
        // What InstallFiles returns, and also the code expected in the record where there is one.
        int result;
        int records;
        // Empty where the failure is not pinned to a file, as with a bad registry key; null where
        // no record is expected, since it is then not compared.
        const char* recordFile;  // the record's file field
        const char* root;        // host directory that must not be left behind
    } rows[] = {
        {"sum differs from header", "inst-badsum.kvp", KIV_ERR_CORRUPT, 1, "C:\\Bad\\ro.txt", "drive_c/Bad"},
        {"payload cut short", "inst-cut.kvp", KIV_ERR_CORRUPT, 1, "C:\\Cut\\big.bin", "drive_c/Cut"},
        // Every file whole, the gzip CRC and size missing: the last block's
        // bytes are withheld, so the file being written names the failure.
        {"payload cut in its gzip trailer", "inst-trailer.kvp", KIV_ERR_CORRUPT, 1, "C:\\Trailer\\big.bin",
         "drive_c/Trailer"},
        {"file name leaves the root", "inst-escape.kvp", KIV_ERR_CORRUPT, 1, "", "drive_c/Esc"},
        {"file listed twice", "inst-dup.kvp", KIV_ERR_CORRUPT, 1, "", "drive_c/Dup"},
        {"registry key without value", "inst-novalue.kvp", KIV_ERR_CORRUPT, 1, "", "drive_c/NoValue"},
        {"entry not listed", "inst-unlisted.kvp", KIV_ERR_INTERNAL, 1, "extra.txt", "drive_c/Unlisted"},
        {"root names an unknown value", "inst-noroot.kvp", KIV_ERR_NOTFOUND, 1, "", "drive_c/x"},
        {"symbolic link", "pkg-symlink.kvp", KIV_ERR_UNSUPPORTED, 0, nullptr, "drive_c/Program Files/pkg-sym/link"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Installer installer(Fixture(row.fixture).c_str());
        Transfs transfs;
        KIVResultList results;
        EXPECT_EQ(installer.InstallFiles(transfs, results), row.result);
        std::vector<KIVResult> records = Records(results);
        // Must be fatal, because records[0] is read next and an empty vector has no such element.
        ASSERT_EQ(static_cast<int>(records.size()), row.records);
        if (row.records == 1) {
            EXPECT_EQ(records[0].code, row.result);
            EXPECT_STREQ(records[0].file.GetString(), row.recordFile);
            EXPECT_STREQ(records[0].version.GetString(), "1.0");
        }
        // The roll-back has to succeed however far the failed install got. The rows share one
        // system root, so it also clears the way for the next.
        EXPECT_EQ(transfs.Rollback(), 0);
        EXPECT_FALSE(zqtest::HostExists(HostPath(row.root)));
    }
    // Belongs to the row whose file name leaves the root: looking at drive_c/Esc alone would not
    // show a file written outside it.
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/Windows/evil.txt")));
    // The value before the bad key was stored and stays.
    KIVRegistry registry;
    CCString value;
    EXPECT_EQ(registry.GetValue("ODXFIRST", value), 0);
}

TEST_F(InstallerTest, BareDriveRootIsTakenAsItIs) {
    ASSERT_EQ(::mkdir(HostPath("drive_d").c_str(), 0755), 0);
    Installer installer(Fixture("inst-drive.kvp").c_str());
    // The root keeps no trailing backslash; the separator appears only when a name is joined,
    // giving D:\d.txt below.
    EXPECT_STREQ(installer.GetInstallRoot(), "D:");
    Transfs transfs;
    KIVResultList results;
    ASSERT_EQ(installer.InstallFiles(transfs, results), 0);
    EXPECT_EQ(zqtest::ReadHostFile(HostPath("drive_d/d.txt")), "ok\n");
    KIVFileEntryList files;
    ASSERT_EQ(installer.GetFiles(files), 0);
    EXPECT_STREQ(files.GetAt(0)->path.GetString(), "D:\\d.txt");
    EXPECT_EQ(transfs.Rollback(), 0);
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_d/d.txt")));
    // The test made this directory, not the install, so the roll-back must leave it even though it
    // is empty again.
    EXPECT_TRUE(zqtest::HostExists(HostPath("drive_d")));
}

// JoinPath changes its first argument in place, so each row checks both the return value and the
// path left behind. A null join only normalises the path: slashes turn into backslashes, repeated
// ones collapse and a trailing one goes.
TEST(InstallMapJoinPathTest, JoinsCollapsesAndLimits) {
    const std::string at259(259, 'a');
    struct Row {
        const char* name;
        std::string path;
        const char* join;
        int result;
        // The path after the call, on failure too. 257 characters, a backslash and "b" make 259
        // and fit; with "bc" the total is 260, so the call fails and the path keeps its original
        // 257 characters.
        std::string expected;
    } rows[] = {
        {"root and archive name", "C:\\Program Files\\X\\doc", "css/a.css", 0, "C:\\Program Files\\X\\doc\\css\\a.css"},
        {"bare drive", "D:", "d.txt", 0, "D:\\d.txt"},
        {"root normalised", "C:/a\\\\b\\", nullptr, 0, "C:\\a\\b"},
        {"directory name", "C:\\r", "css/", 0, "C:\\r\\css"},
        {"empty path stays empty", "", "x", 0, ""},
        {"259 characters fit", std::string(257, 'a'), "b", 0, std::string(257, 'a') + "\\b"},
        {"260 do not", std::string(257, 'a'), "bc", KIV_ERR_INTERNAL, std::string(257, 'a')},
        {"a path of 259 alone", at259, nullptr, 0, at259},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zqtest::TempSystemRoot root;  // the refusal writes a trace line
        CCString path(row.path.c_str());
        EXPECT_EQ(InstallMap::JoinPath(path, row.join), row.result);
        EXPECT_EQ(std::string(path.GetString()), row.expected);
    }
}

}  // namespace
