#include "kiv/loadedpackages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/kivresult.h"
#include "kiv/packagefile.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

const std::string kData = ZQ_TEST_DATA_DIR "/kiv/payload/";

class LoadedPackagesTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    // Copies of one package file under count names, "C:\p<i>.kvp".
    std::vector<std::string> Copies(int count) const {
        const std::string bytes = zqtest::ReadHostFile(kData + "pkg-a.kvp");
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            WriteHostFile("drive_c/p" + std::to_string(i) + ".kvp", bytes);
            paths.push_back("C:\\p" + std::to_string(i) + ".kvp");
        }
        return paths;
    }
};

int EntryCount(KIVPackageFile& file) {
    TarEntry entry;
    int count = 0;
    int code;
    while ((code = file.NextEntry(entry)) == KIV_ERR_OK) ++count;
    EXPECT_EQ(code, KIV_ERR_EOF);
    return count;
}

// However many packages a transaction reads, only a few descriptors stay
// open between header and payload, taken ones included; the others read
// their payload all the same.
TEST_F(LoadedPackagesTest, OnlyTheFirstFewPackagesHoldTheirFile) {
    const int count = KIVLoadedPackages::kHeldFiles + 3;
    const std::vector<std::string> paths = Copies(count);
    KIVLoadedPackages loaded;
    // The first is taken at once: it still counts against the bound.
    std::unique_ptr<KIVPackageFile> first = loaded.Take(paths[0].c_str());
    EXPECT_EQ(first, nullptr);
    ASSERT_NE(loaded.Get(paths[0].c_str()), nullptr);
    first = loaded.Take(paths[0].c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->HoldsFile());
    int holding = 1;
    for (int i = 1; i < count; ++i) {
        KIVPackageFile* file = loaded.Get(paths[static_cast<size_t>(i)].c_str());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(loaded.Get(paths[static_cast<size_t>(i)].c_str()), file) << "read once";
        if (file->HoldsFile()) ++holding;
    }
    EXPECT_EQ(holding, KIVLoadedPackages::kHeldFiles);
    const int entries = EntryCount(*first);
    for (int i = 1; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(EntryCount(*loaded.Get(paths[static_cast<size_t>(i)].c_str())), entries);
    }
    // Cleared, nothing read is left to take.
    loaded.Clear();
    EXPECT_EQ(loaded.Take(paths[1].c_str()), nullptr);
}

}  // namespace
