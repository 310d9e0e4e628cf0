// A silent new installation over the package manager's installation in
// C:\ZQ (-new), into the same directory or another, with another
// application on the machine: what goes with the previous version, what
// stays, and what a failed run leaves in the new directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccstring.h"
#include "kiv/kivapi.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/uninstallfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"

namespace {

namespace fs = std::filesystem;
using uninstalltest::PackageSpec;

enum class Other {
    kNone,
    kDependent,    // an application that depends on the product
    kIndependent,  // an application of its own below the package manager's root
};

struct ReplacementRow {
    const char* name;
    Other other;
    const char* target;
    bool force;          // -f: the other application may go
    bool damaged;        // a package of the medium is damaged: the run fails late
    bool targetHeldFile;  // the new directory holds a file of the user's before
    int result;
    bool otherStays;
};

const ReplacementRow kRows[] = {
    {"NothingElseSameDirectory", Other::kNone, "C:\\ZQ", true, false, false, 100, true},
    {"NothingElseAnotherDirectory", Other::kNone, "C:\\Neu", true, false, false, 100, true},
    {"DependentSameDirectory", Other::kDependent, "C:\\ZQ", true, false, false, 100, false},
    {"DependentAnotherDirectory", Other::kDependent, "C:\\Neu", true, false, false, 100, false},
    // The root stays: nothing is in the way, and nothing is asked.
    {"IndependentSameDirectory", Other::kIndependent, "C:\\ZQ", false, false, false, 100, true},
    // The root moves, and the package manager will not move it under an
    // installed package: the application is asked about, and goes.
    {"IndependentAnotherDirectory", Other::kIndependent, "C:\\Neu", true, false, false, 100, false},
    {"IndependentAnotherDirectoryRefused", Other::kIndependent, "C:\\Neu", false, false, false, 113, true},
    {"IndependentAnotherDirectoryFailsLate", Other::kIndependent, "C:\\Neu", true, true, false, 104, true},
    {"AnotherDirectoryOfTheUsersFailsLate", Other::kNone, "C:\\Neu", true, true, true, 104, true},
    {"DependentSameDirectoryFailsLate", Other::kDependent, "C:\\ZQ", true, true, false, 104, true},
};

void PrintTo(const ReplacementRow& row, std::ostream* out) { *out << row.name; }

class ReplacementTest : public setuptest::MediumTest, public ::testing::WithParamInterface<ReplacementRow> {
protected:
    void SetUp() override {
        setuptest::MediumTest::SetUp();
        uninstalltest::StartLibrary();
    }
    void TearDown() override { CCLibraryStop(); }

    std::string OnC(const std::string& relative) const { return RootPath() + "/drive_c/" + relative; }

    setuptest::ChildResult Setup(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "-s");
        return RunSetup(arguments, {{"ZQ_TEST_SERVICE_LOG", RootPath() + "/service.log"}});
    }

    void InstallOther(Other other) {
        if (other == Other::kNone) return;
        PackageSpec spec{"other-app", true, {}, {{"bin/other.txt", "other"}}, "%ODXROOT%\\apps\\other"};
        if (other == Other::kDependent) spec.dependencies = {"odxplugin"};
        CCStringList files;
        files.Add(uninstalltest::BuildPackage(RootPath() + "/work", spec).c_str());
        KIVResultList results;
        ASSERT_EQ(KIV::Install(files, nullptr, results, nullptr, nullptr), 0);
    }

    static bool Installed(const char* name) {
        const std::vector<std::string> installed = uninstalltest::InstalledPackages();
        return std::find(installed.begin(), installed.end(), name) != installed.end();
    }

    static std::string Root() {
        CCString value;
        return KIV::GetRegistryValue("ODXROOT", value) == 0 ? value.GetString() : "(none)";
    }

    bool PasswordIs(const std::string& directory, const char* password) const {
        return zqtest::RunHostTool({"htpasswd", "-vb", directory + "/auth/local.users", "Admin", password}, nullptr) ==
               0;
    }
};

TEST_P(ReplacementTest, RemovesWhatTheReplacementTakesAndNothingElse) {
    const ReplacementRow& row = GetParam();
    ASSERT_EQ(Setup({"-d", "C:\\ZQ", "-admin", "secret"}).exitCode, 0);
    InstallOther(row.other);
    ASSERT_TRUE(Installed("ondara-help")) << "the medium's bundle brings a package that is no application";
    if (row.targetHeldFile) {
        fs::create_directories(OnC("Neu"));
        setuptest::WriteFile(OnC("Neu/mine.txt"), "mine");
    }
    if (row.damaged) setuptest::WriteFile(MediumHost() + "/ondara-web.kvp", std::string(512, 'x'));
    const std::vector<std::string> packagesBefore = uninstalltest::InstalledPackages();
    const bool sameDirectory = std::string(row.target) == "C:\\ZQ";
    const std::string newHost = sameDirectory ? OnC("ZQ") : OnC("Neu");

    std::vector<std::string> options = {"-new", "-d", row.target, "-admin", "fresh"};
    if (row.force) options.push_back("-f");
    const setuptest::ChildResult run = Setup(options);
    const std::string log = zqtest::ReadHostFile(row.result == 100 ? newHost + "/odxinstall.log" : LogHost());
    // A finished run exits with 0, any other with its result.
    ASSERT_EQ(run.exitCode, row.result == 100 ? 0 : row.result) << log;
    if (row.other != Other::kNone) {
        EXPECT_EQ(Installed("other-app"), row.otherStays) << log;
    }

    if (row.result == 100) {
        EXPECT_EQ(Root(), row.target);
        // Every package of the previous version went, the one that is no
        // application as well, and came back new.
        for (const char* name : {"odxplugin", "ondara-help"}) {
            EXPECT_NE(log.find(std::string("The replacement removed the package ") + name + "."), std::string::npos)
                << name << "\n" << log;
            EXPECT_TRUE(Installed(name)) << name;
        }
        EXPECT_TRUE(PasswordIs(newHost, "fresh"));
        if (!sameDirectory) {
            EXPECT_FALSE(fs::exists(OnC("ZQ/zqondarad.exe")));
        }
        return;
    }
    // Nothing changed for good: the previous version as it was, and of the
    // new directory only what was there before.
    EXPECT_EQ(uninstalltest::InstalledPackages(), packagesBefore);
    EXPECT_EQ(Root(), "C:\\ZQ");
    EXPECT_TRUE(PasswordIs(OnC("ZQ"), "secret"));
    if (!sameDirectory) {
        if (row.targetHeldFile) {
            EXPECT_EQ(zqtest::TreeOf(newHost).size(), 1U) << log;
            EXPECT_EQ(zqtest::ReadHostFile(newHost + "/mine.txt"), "mine");
        } else {
            EXPECT_FALSE(fs::exists(newHost)) << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OtherApplicationAndTarget, ReplacementTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ReplacementRow>& row) { return std::string(row.param.name); });

}  // namespace
