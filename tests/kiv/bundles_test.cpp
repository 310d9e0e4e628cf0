/*
 * Checks how bundle files in a list of package names are replaced by temporary files holding the
 * packages inside them, and how long those files last. Names go in and come out as Windows paths,
 * and the checks map them back to host paths to read bytes, size and mode. Tests that look at
 * cleanup keep the expander in an inner block or loop body, so its destructor has run before the
 * Temp directory is listed again. The other tests call single steps directly: recognising a bundle
 * header, making a temporary file and writing one archive entry.
 */
#include "kiv/bundles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/kivheader.h"
#include "kiv/kivresult.h"
#include "kiv/packagefile.h"
#include "kiv/tarreader.h"
#include "platform/pathmap.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

namespace fs = std::filesystem;

// Ends in a slash so that a file name can be appended. Used bare it is a host path for reading
// expected bytes; the code under test gets the form with the drive letter.
const std::string kData = ZQ_TEST_DATA_DIR "/kiv/payload/";

std::string Fixture(const std::string& name) { return "Z:" + kData + name; }

// Each test works in its own prepared root. The helpers turn results into standard strings, so
// that lists compare by value and failures print readably.
class BundleExpanderTest : public zqtest::SystemRootTest {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a half-prepared
    // root.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // Lists everything in the directory, not just the expander's files, so the counts below rely
    // on it being empty at the start. The iteration order is unspecified; callers use only the
    // number of names. The iterator throws if the directory is missing.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(HostPath("drive_c/Windows/Temp"))) {
            names.push_back(item.path().filename().string());
        }
        return names;
    }
    static std::vector<std::string> Texts(const CCStringList& list) {
        std::vector<std::string> texts;
        for (int i = 0; i < list.Length(); ++i) texts.push_back(list.GetAt(i));
        return texts;
    }
    // Searching backwards from position 0 can match only at position 0, which makes this a prefix
    // test. It is case-sensitive.
    static bool IsTempName(const std::string& name) { return name.rfind("C:\\Windows\\Temp\\T", 0) == 0; }
    static std::string Content(const std::string& windowsPath) {
        return zqtest::ReadHostFile(zqplat::ToHostPath(windowsPath));
    }
};

// A plain package, a bundle of three packages and another plain package
// become five names; the temporary files hold the bundled packages byte for
// byte and are gone once the expander is.
TEST_F(BundleExpanderTest, BundlesBecomeTheirPackagesUntilTheExpanderEnds) {
    CCStringList names;
    names.Add(Fixture("pkg-c.kvp").c_str());
    names.Add(Fixture("bundle-three.kvb").c_str());
    names.Add(Fixture("pkg-a.kvp").c_str());
    {
        BundleExpander expander;
        ASSERT_EQ(expander.ExpandAll(names), KIV_ERR_OK);
        const std::vector<std::string> got = Texts(names);
        // One plain name, three from the bundle and one plain name. The assertion also guards the
        // fixed indexes below.
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[0], Fixture("pkg-c.kvp"));
        EXPECT_EQ(got[4], Fixture("pkg-a.kvp"));
        const char* inside[] = {"pkg-a.kvp", "pkg-a-signed.kvp", "pkg-c.kvp"};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(inside[i]);
            // The bundle's packages take its place in the list, behind the first plain name: i = 0
            // reads got[1] and i = 2 reads got[3].
            const std::string& temp = got[static_cast<size_t>(i) + 1];
            EXPECT_TRUE(IsTempName(temp)) << temp;
            EXPECT_EQ(Content(temp), zqtest::ReadHostFile(kData + inside[i]));
            struct stat st;
            ASSERT_EQ(::stat(zqplat::ToHostPath(temp).c_str(), &st), 0);
            // The mask drops the file type but keeps the set-id and sticky bits, so exactly owner
            // read and write must be set.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            KIVPackageFile package(temp.c_str());
            EXPECT_TRUE(package.IsOk() && package.IsValid());
        }
        // Only the three files, no placeholders beside them.
        EXPECT_EQ(TempFiles().size(), 3u);
    }
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(BundleExpanderTest, WhatIsNoBundlePassesThrough) {
    struct Row {
        const char* name;
        std::string file;
        // -1 means no expansion: the name itself comes back. 0 is different: the bundle is
        // recognised and its name disappears from the result.
        int temps;  // temporary files made
    };
    const Row rows[] = {
        {"a bundle with an empty payload", Fixture("bundle-empty.kvb"), 0},
        {"a missing file", "C:\\missing.kvb", -1},
        {"a package whose header holds a KIVBundle element", Fixture("pkg-c.kvp"), -1},
        {"a file without a readable header", Fixture("noheader.kvp"), -1},
        {"a bundle holding a directory and a package", Fixture("bundle-dir.kvb"), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new expander for each row is destroyed at the end of the iteration, so the check after
        // the loop covers the files of every row.
        BundleExpander expander;
        CCStringList out;
        EXPECT_EQ(expander.Expand(row.file.c_str(), out), KIV_ERR_OK);
        const std::vector<std::string> got = Texts(out);
        if (row.temps < 0) {
            EXPECT_EQ(got, std::vector<std::string>{row.file});
        } else {
            ASSERT_EQ(got.size(), static_cast<size_t>(row.temps));
            for (const std::string& temp : got) EXPECT_TRUE(IsTempName(temp)) << temp;
        }
        if (row.temps == 2) {
            // The directory entry became an empty file.
            EXPECT_EQ(Content(got[0]), "");
            EXPECT_EQ(Content(got[1]), zqtest::ReadHostFile(kData + "pkg-c.kvp"));
        }
    }
    EXPECT_TRUE(TempFiles().empty());
}

// A bundle cut short fails the expansion; the names expanded so far stay in
// the list, and their files still go with the expander.
TEST_F(BundleExpanderTest, ABundleCutShortFailsAndLeavesNothingBehind) {
    CCStringList names;
    names.Add(Fixture("bundle-cut.kvb").c_str());
    names.Add(Fixture("pkg-a.kvp").c_str());
    {
        BundleExpander expander;
        const int code = expander.ExpandAll(names);
        EXPECT_TRUE(code == KIV_ERR_IO || code == KIV_ERR_CORRUPT) << code;
        const std::vector<std::string> got = Texts(names);
        // Calling back() on an empty vector is undefined, so this must stop the test first.
        ASSERT_FALSE(got.empty());
        // Every name is processed after the failure.
        EXPECT_EQ(got.back(), Fixture("pkg-a.kvp"));
        // The plain package at the end has no temporary file; every other name left must have one.
        // Three names, for example, would mean two files.
        EXPECT_EQ(TempFiles().size(), got.size() - 1);
    }
    EXPECT_TRUE(TempFiles().empty());
}

// The root element decides, not a KIVBundle element further down, and a bundle root lacking
// Platforms is refused as well.
TEST_F(BundleExpanderTest, OnlyAValidBundleRootIsABundle) {
    struct Row {
        const char* name;
        const char* text;
        int bundle;
    };
    const Row rows[] = {
        {"bundle root", "<KIVBundle><Name>b</Name><Version>1</Version><Description>d</Description>"
                        "<Platforms/></KIVBundle>", 1},
        {"bundle root without Platforms", "<KIVBundle><Name>b</Name><Version>1</Version>"
                                          "<Description>d</Description></KIVBundle>", 0},
        {"package root with a KIVBundle child", "<KIVHeader><Name>b</Name><Version>1</Version>"
                                                "<Description>d</Description><Platforms/><KIVBundle/></KIVHeader>", 0},
        {"package root", "<KIVHeader><Name>b</Name><Version>1</Version><Description>d</Description>"
                         "<Platforms/><InstallRoot>C:\\x</InstallRoot></KIVHeader>", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row overwrites the same file, which the header then reads under its C: name.
        WriteHostFile("drive_c/h.xml", std::string(row.text) + "\n");
        KIVHeader header("C:\\h.xml");
        EXPECT_EQ(BundleExpander::IsBundle(header), row.bundle);
    }
}

TEST_F(BundleExpanderTest, TemporaryFilesAreEmptyPrivateAndJournaled) {
    CCString first;
    CCString second;
    {
        BundleExpander expander;
        ASSERT_EQ(expander.CreateTempFile(first), KIV_ERR_OK);
        ASSERT_EQ(expander.CreateTempFile(second), KIV_ERR_OK);
        EXPECT_NE(std::string(first.GetString()), std::string(second.GetString()));
        for (const CCString* name : {&first, &second}) {
            EXPECT_TRUE(IsTempName(name->GetString())) << name->GetString();
            struct stat st;
            // lstat does not follow a symbolic link, so the type check below applies to the entry
            // itself and not to a target.
            ASSERT_EQ(::lstat(zqplat::ToHostPath(name->GetString()).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_size, 0);
        }
        // Both files exist at once, so the second call did not reuse or replace the first.
        EXPECT_EQ(TempFiles().size(), 2u);
    }
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(BundleExpanderTest, WriteEntryReportsWhyAWriteFailed) {
    struct Row {
        const char* name;
        const char* path;
        int code;
    };
    const Row rows[] = {
        {"a file that is not there", "C:\\none\\x", KIV_ERR_IO},
        // Every write to this device fails for lack of space.
        {"a full disk", "Z:\\dev\\full", KIV_ERR_NOSPACE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reopening the archive for each row gives the entry its full data again, whatever the
        // previous write consumed.
        TarReader reader(Fixture("simple.tar.gz").c_str());
        TarEntry entry;
        ASSERT_EQ(reader.NextEntry(entry), 0);
        // The entry needs data for the full-disk row: with nothing to write, the device would have
        // no write to refuse.
        ASSERT_EQ(reader.NextEntry(entry), 0);  // doc/a.txt: six bytes
        EXPECT_EQ(BundleExpander::WriteEntry(entry, row.path), row.code);
    }
}

}  // namespace
