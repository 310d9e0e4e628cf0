#include "kiv/packagefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kiv/kivresult.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

const std::string kData = ZQ_TEST_DATA_DIR "/kiv/payload/";

// A fixture as a path text of drive Z:, the host's own root.
std::string Fixture(const std::string& name) { return "Z:" + kData + name; }

const std::vector<std::string> kSimpleNames = {"doc/", "doc/a.txt", "bin/", "bin/run", "empty", "b513"};

const char* const kHeader =
    "<KIVHeader>\n<Name>made</Name>\n<Version>2.0</Version>\n"
    "<Description>made here</Description>\n<Platforms><Platform>win-*-*-*</Platform></Platforms>\n"
    "<InstallRoot>C:\\made</InstallRoot>\n</KIVHeader>\n";

class PackageFileTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // A package of header text and the bytes of a payload fixture, put
    // together as they stand: "C:\<name>".
    std::string Package(const char* name, const std::string& header, const char* payload) const {
        WriteHostFile(std::string("drive_c/") + name, header + zqtest::ReadHostFile(kData + payload));
        return std::string("C:\\") + name;
    }
};

// The names of the entries to the end or the first failure, and its code.
int Walk(KIVPackageFile& file, std::vector<std::string>& names) {
    TarEntry entry;
    int code;
    while ((code = file.NextEntry(entry)) == KIV_ERR_OK) names.push_back(entry.GetName());
    return code;
}

// The payload begins behind the header, signature line included, and opens
// on the first NextEntry.
TEST_F(PackageFileTest, PayloadBeginsBehindTheHeaderAndItsSignatureLine) {
    struct Row {
        const char* file;
        const char* name;
    };
    const Row rows[] = {{"pkg-a.kvp", "pkg-a"}, {"pkg-a-signed.kvp", "pkg-a"}, {"bundle-three.kvb", "bundle-three"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        KIVPackageFile file(Fixture(row.file).c_str());
        ASSERT_TRUE(file.IsOk());
        ASSERT_TRUE(file.IsValid());
        EXPECT_STREQ(file.GetName(), row.name);
        const std::string bytes = zqtest::ReadHostFile(kData + row.file);
        const std::string end = bytes.find("</KIVBundle>\n") != std::string::npos ? "</KIVBundle>\n" : "</KIVHeader>\n";
        EXPECT_EQ(file.GetPayloadOffset(), static_cast<int64_t>(bytes.find(end) + end.size()));
        EXPECT_FALSE(file.IsPayloadOpen());
        std::vector<std::string> names;
        EXPECT_EQ(Walk(file, names), KIV_ERR_EOF);
        EXPECT_TRUE(file.IsPayloadOpen());
        EXPECT_EQ(file.GetLastError(), 0);
        // Rewinding returns to the payload's start, not the file's.
        ASSERT_EQ(file.RewindPayload(), 0);
        std::vector<std::string> again;
        EXPECT_EQ(Walk(file, again), KIV_ERR_EOF);
        EXPECT_EQ(again, names);
        if (row.name == std::string("pkg-a")) {
            EXPECT_EQ(names, kSimpleNames);
        }
    }
}

// Plain bytes are no gzip stream: an uncompressed payload is refused
// rather than read as whatever bytes a damaged signature leaves.
TEST_F(PackageFileTest, UncompressedPayloadIsRefused) {
    KIVPackageFile file(Package("plain.kvp", kHeader, "simple.tar").c_str());
    std::vector<std::string> names;
    EXPECT_EQ(Walk(file, names), KIV_ERR_IO);
    EXPECT_TRUE(names.empty());
}

TEST_F(PackageFileTest, AFileThatCannotBeOpenedRefusesEverything) {
    KIVPackageFile file("C:\\missing.kvp");
    EXPECT_EQ(file.GetLastError(), KIV_ERR_IO);
    EXPECT_EQ(file.GetName(), nullptr);
    TarEntry entry;
    EXPECT_EQ(file.NextEntry(entry), KIV_ERR_IO);
    EXPECT_EQ(file.RewindPayload(), KIV_ERR_IO);
    EXPECT_EQ(file.OpenPayload(), KIV_ERR_IO);
    EXPECT_EQ(file.VerifyPayload(), KIV_ERR_IO);
    EXPECT_EQ(file.SetName("x"), KIV_ERR_IO);
}

TEST_F(PackageFileTest, AFileWithoutHeaderEndHasNoPayload) {
    KIVPackageFile file(Fixture("noheader.kvp").c_str());
    EXPECT_FALSE(file.IsOk() && file.IsValid());
    TarEntry entry;
    const int code = file.NextEntry(entry);
    EXPECT_TRUE(code == KIV_ERR_IO || code == KIV_ERR_CORRUPT) << code;
    EXPECT_EQ(file.GetLastError(), code);
}

// A package read once and taken over (as a transaction's installer takes
// what selection read) is the package as read from its file: header,
// payload and last error alike.
TEST_F(PackageFileTest, APackageTakenOverIsThePackageReadFromItsFile) {
    struct Row {
        const char* file;
        int error;
    };
    const Row rows[] = {{"pkg-a-signed.kvp", 0}, {"missing.kvp", KIV_ERR_IO}, {"noheader.kvp", -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = Fixture(row.file);
        KIVPackageFile read(path.c_str());
        KIVPackageFile taken(path.c_str(), std::make_unique<KIVPackageFile>(path.c_str()));
        EXPECT_EQ(taken.GetLastError(), read.GetLastError());
        if (row.error >= 0) {
            EXPECT_EQ(taken.GetLastError(), row.error);
        }
        EXPECT_STREQ(taken.GetPath(), read.GetPath());
        EXPECT_EQ(taken.GetPayloadOffset(), read.GetPayloadOffset());
        EXPECT_EQ(taken.IsValid(), read.IsValid());
        if (!read.IsOk()) continue;
        EXPECT_STREQ(taken.GetName(), read.GetName());
        std::vector<std::string> names;
        EXPECT_EQ(Walk(taken, names), KIV_ERR_EOF);
        EXPECT_EQ(names, kSimpleNames);
    }
}

// The payload is read from the file the header came from, as it was then:
// on the descriptor of the header read when it was kept, else on the file
// opened again, which must still be that file. A package file that changed
// in between (another payload written into it, bytes appended, another file
// renamed into its place) is refused either way, so that nothing depends
// on whether a package was among those that kept their descriptor.
TEST_F(PackageFileTest, PayloadComesFromTheFileTheHeaderWasReadFrom) {
    using Hold = KIVPackageFile::Hold;
    struct Row {
        const char* change;
        Hold hold;
        int code;  // of walking the payload; EOF: the original entries
    };
    const Row rows[] = {
        {"none", Hold::Keep, KIV_ERR_EOF},
        {"none", Hold::Close, KIV_ERR_EOF},
        {"rewritten", Hold::Keep, KIV_ERR_CORRUPT},
        {"rewritten", Hold::Close, KIV_ERR_CORRUPT},
        {"appended", Hold::Keep, KIV_ERR_CORRUPT},
        {"appended", Hold::Close, KIV_ERR_CORRUPT},
        {"replaced", Hold::Keep, KIV_ERR_CORRUPT},
        {"replaced", Hold::Close, KIV_ERR_CORRUPT},
    };
    // Another package of another size, so that the change shows whatever
    // the clock's granularity.
    const std::string other = std::string(kHeader) + zqtest::ReadHostFile(kData + "longname.tar.gz");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.change) + (row.hold == Hold::Keep ? ", kept" : ", closed"));
        const std::string path = Package("p.kvp", kHeader, "simple.tar.gz");
        KIVPackageFile file(path.c_str(), row.hold);
        ASSERT_EQ(file.GetLastError(), 0);
        EXPECT_EQ(file.HoldsFile(), row.hold == Hold::Keep);
        const std::string change = row.change;
        if (change == "rewritten") {
            WriteHostFile("drive_c/p.kvp", other);
        } else if (change == "appended") {
            std::ofstream(HostPath("drive_c/p.kvp"), std::ios::binary | std::ios::app) << "more";
        } else if (change == "replaced") {
            WriteHostFile("drive_c/new.kvp", other);
            std::filesystem::rename(HostPath("drive_c/new.kvp"), HostPath("drive_c/p.kvp"));
        }
        std::vector<std::string> names;
        EXPECT_EQ(Walk(file, names), row.code);
        EXPECT_FALSE(file.HoldsFile());
        if (row.code == KIV_ERR_EOF) {
            EXPECT_EQ(names, kSimpleNames);
        } else {
            EXPECT_TRUE(names.empty());
            EXPECT_EQ(file.GetLastError(), row.code);
        }
    }
}

// A held descriptor goes with the package taken over, and is let go by
// Close when the payload is not needed.
TEST_F(PackageFileTest, AHeldDescriptorMovesWithThePackageAndClosesWithIt) {
    const std::string path = Fixture("pkg-a.kvp");
    auto loaded = std::make_unique<KIVPackageFile>(path.c_str());
    ASSERT_TRUE(loaded->HoldsFile());
    KIVPackageFile taken(path.c_str(), std::move(loaded));
    EXPECT_TRUE(taken.HoldsFile());
    taken.Close();
    EXPECT_FALSE(taken.HoldsFile());
    // A header that is not valid keeps nothing to read a payload from.
    KIVPackageFile broken(Fixture("noheader.kvp").c_str());
    EXPECT_FALSE(broken.HoldsFile());
}

// Header and payload share one last error: a payload failure stops the
// header's operations too.
TEST_F(PackageFileTest, PayloadErrorsStopTheHeaderToo) {
    struct Row {
        const char* payload;
        int code;
    };
    const Row rows[] = {
        {"dotdot.tar.gz", KIV_ERR_CORRUPT},
        {"noend.tar.gz", KIV_ERR_IO},
        {"badchecksum.tar.gz", KIV_ERR_CORRUPT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.payload);
        KIVPackageFile file(Package("p.kvp", kHeader, row.payload).c_str());
        ASSERT_EQ(file.GetLastError(), 0);
        EXPECT_EQ(file.SetVersion("2.1"), 0);
        std::vector<std::string> names;
        EXPECT_EQ(Walk(file, names), row.code);
        EXPECT_EQ(file.Get(), row.code);
        EXPECT_EQ(file.SetVersion("2.2"), row.code);
        EXPECT_STREQ(file.GetVersion(), "2.1");
    }
}

TEST_F(PackageFileTest, AClosedPayloadIsNotOpenedAgain) {
    KIVPackageFile file(Fixture("pkg-a.kvp").c_str());
    TarEntry entry;
    ASSERT_EQ(file.NextEntry(entry), 0);
    file.Close();
    EXPECT_EQ(file.NextEntry(entry), KIV_ERR_IO);
}

TEST_F(PackageFileTest, VerifyPayloadAgainstTheFileList) {
    struct Row {
        const char* file;
        int code;
    };
    const Row rows[] = {
        {"pkg-a.kvp", KIV_ERR_OK},
        {"pkg-a-signed.kvp", KIV_ERR_OK},
        {"pkg-missing.kvp", KIV_ERR_CORRUPT},  // a listed file is not in the payload
        {"pkg-extra.kvp", KIV_ERR_CORRUPT},    // a payload file is not listed
        {"pkg-badsum.kvp", KIV_ERR_CORRUPT},   // a sum differs
        {"pkg-symlink.kvp", KIV_ERR_OK},       // links pass unchecked
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        KIVPackageFile file(Fixture(row.file).c_str());
        EXPECT_EQ(file.VerifyPayload(), row.code);
        EXPECT_EQ(file.GetLastError(), row.code);
    }
    // An entry type the check does not know.
    KIVPackageFile old(Package("old.kvp", kHeader, "typenul.tar.gz").c_str());
    EXPECT_EQ(old.VerifyPayload(), KIV_ERR_UNSUPPORTED);
    // A header without its required elements has nothing to check against.
    KIVPackageFile invalid(Package("invalid.kvp", "<KIVHeader>\n<Name>x</Name>\n</KIVHeader>\n", "simple.tar.gz").c_str());
    EXPECT_EQ(invalid.VerifyPayload(), KIV_ERR_CORRUPT);
}

// The sums come out as sha1sum gave them to the fixture's header.
TEST_F(PackageFileTest, FileListBuiltFromAnArchive) {
    auto sums = [](const KIVHeader& header) {
        KIVFileEntryList files;
        header.GetFiles(files, false);
        std::map<std::string, std::string> out;
        for (int i = 0; i < files.Length(); ++i) {
            if (files.GetAt(i)->sum.Length() > 0) out[files.GetAt(i)->path.GetString()] = files.GetAt(i)->sum.GetString();
        }
        return out;
    };
    KIVHeader built;
    TarReader reader(Fixture("simple.tar.gz").c_str());
    ASSERT_EQ(BuildFilesFromArchive(built, reader), 0);
    KIVFileEntryList files;
    EXPECT_EQ(built.GetFiles(files, false), 0);
    std::vector<std::string> names;
    for (int i = 0; i < files.Length(); ++i) names.push_back(files.GetAt(i)->path.GetString());
    EXPECT_EQ(names, kSimpleNames);
    KIVPackageFile listed(Fixture("pkg-a.kvp").c_str());
    EXPECT_EQ(sums(built), sums(listed));
    EXPECT_EQ(sums(built).size(), 4u);

    KIVHeader odd;
    TarReader old(Fixture("typenul.tar.gz").c_str());
    EXPECT_EQ(BuildFilesFromArchive(odd, old), KIV_ERR_UNSUPPORTED);
    EXPECT_EQ(odd.Get(), KIV_ERR_UNSUPPORTED);
}

}  // namespace
