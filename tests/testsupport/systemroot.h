// A fresh emulated machine for each test.
//
// TempSystemRoot makes a directory under /tmp, points ZQ_SYSTEM_ROOT at it
// and resets the platform layer, so the next platform call builds the
// skeleton there. Its destructor returns to the directory that was current
// at construction (a test may have changed into the tree), removes the tree,
// restores ZQ_SYSTEM_ROOT as it was and resets the layer again.
//
// SystemRootTest is the base fixture for every test that touches files.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace zqtest {

class TempSystemRoot {
public:
    TempSystemRoot();
    ~TempSystemRoot();
    TempSystemRoot(const TempSystemRoot&) = delete;
    TempSystemRoot& operator=(const TempSystemRoot&) = delete;

    // The root as a host path (no trailing '/').
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> savedRoot_;
    int savedCwd_ = -1;
};

class SystemRootTest : public ::testing::Test {
protected:
    const std::string& RootPath() const { return root_.Path(); }

    // A host path beneath the root, e.g. HostPath("drive_c/Windows").
    std::string HostPath(std::string_view relative) const;

    // Writes a file beneath the root (parent directories must exist); fails
    // the test when it cannot.
    void WriteHostFile(std::string_view relative, std::string_view content) const;

private:
    TempSystemRoot root_;
};

}  // namespace zqtest
