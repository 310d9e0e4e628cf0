// An install whose target directory lies on a volume that fills up after
// the packages are committed: the packages fit, the copy of setup.exe
// does not. The volume is a small tmpfs mounted on the target directory;
// where this process may not mount one, the test is skipped and says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "setup/installresult.h"
#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPage = 4096;

// A tmpfs of the given size on a directory, for the object's life.
class SmallVolume {
public:
    SmallVolume(const std::string& directory, uint64_t bytes) : directory_(directory) {
        fs::create_directories(directory);
        mounted_ = zqtest::RunHostTool({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs",
                                        directory},
                                       nullptr) == 0;
    }
    ~SmallVolume() {
        if (mounted_) zqtest::RunHostTool({"umount", directory_}, nullptr);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    bool Mounted() const { return mounted_; }

private:
    std::string directory_;
    bool mounted_ = false;
};

class FullDiskTest : public setuptest::MediumTest {
protected:
    std::map<std::string, std::string> Environment(const std::string& root) const {
        return {{"ZQ_SYSTEM_ROOT", root},
                {"ZQ_TEST_SERVICE_LOG", root + "/service.log"},
                {"LC_ALL", ""},
                {"LANG", "C.UTF-8"}};
    }
};

// The result line names the file that could not be written and the full
// disk, not a directory that could not be made.
TEST_F(FullDiskTest, AFullDiskAfterTheCommitNamesTheFileAndTheFullDisk) {
    const std::vector<std::string> install = {"-s", "-d", "C:\\ZQ", "-admin", "secret"};
    // The same install on a machine of its own gives the room the
    // installation takes, in the pages a tmpfs counts.
    const std::string probe = RootPath() + "/probe";
    fs::create_directories(probe);
    const setuptest::ChildResult measured =
        setuptest::RunChild(MediumHost() + "/setup.exe", install, Environment(probe));
    ASSERT_EQ(0, measured.exitCode) << measured.err;
    uint64_t others = 0;
    uint64_t setupExe = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(probe + "/drive_c/ZQ")) {
        if (!entry.is_regular_file()) continue;
        const uint64_t pages = (entry.file_size() + kPage - 1) / kPage * kPage;
        (entry.path().filename() == "setup.exe" ? setupExe : others) += pages;
    }
    ASSERT_GT(setupExe, 2 * kPage);

    SmallVolume volume(RootPath() + "/drive_c/ZQ", others + setupExe / 2);
    if (!volume.Mounted()) GTEST_SKIP() << "this process may not mount a tmpfs here";
    const setuptest::ChildResult run = RunSetup(install, {{"ZQ_TEST_SERVICE_LOG", RootPath() + "/service.log"}});
    const std::string log = zqtest::ReadHostFile(LogHost());

    EXPECT_EQ(INSTALL_MAKE_DIR, run.exitCode) << run.err << log;
    EXPECT_EQ(0u, run.err.find("setup.exe: The file C:\\ZQ\\setup.exe could not be written: the disk is full (result 111)"))
        << run.err;
    setuptest::ExpectResultLineOfTheCause(run.err, INSTALL_MAKE_DIR);
    EXPECT_NE(std::string::npos, log.find("The file C:\\ZQ\\setup.exe could not be written.")) << log;
}

}  // namespace
