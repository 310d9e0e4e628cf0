/*
 * Checks how InstallAll turns the package manager's codes into install results and how many calls
 * it makes. ScriptedInstallation replaces InstallPackages: each call takes the next code and
 * stores the file list it got. The test fills the package lists, runs InstallAll once per row on a
 * new object, then compares the result and the recorded calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/kivresult.h"
#include "tests/setup/runstate.h"

namespace {

// A run whose package manager answers from a script of codes, one per call,
// and records the file lists it was given.
class ScriptedInstallation : public zqtest::OpenInstallation {
public:
    // These refer to the object's own lists, so filling them sets what InstallAll will read.
    CCDelimitedStringList& ccdslPackageNames = InstallationTestAccess::Lists(*this).ccdslPackageNames;
    CCDelimitedStringList& ccdslPackages = InstallationTestAccess::Lists(*this).ccdslPackages;

    int InstallPackages(CCDelimitedStringList& files, CCDelimitedStringList* /*second*/,
                        KIVResultList& /*results*/, ProgressSink* /*progress*/,
                        const char* /*displayName*/) override {
        calls.push_back(files.Join(";"));
        // Calls beyond the script succeed, so one call too many shows in the number of calls, not
        // in the result.
        const int code = next < codes.size() ? codes[next] : 0;
        ++next;
        return code;
    }

    std::vector<int> codes;
    size_t next = 0;
    std::vector<std::string> calls;
};

class InstallPassesTest : public zqtest::RunStateTest {};

TEST_F(InstallPassesTest, EverySectionInstallsTheWholeListAndFailuresEndAtOnce) {
    struct Row {
        const char* name;
        std::vector<int> codes;
        InstallResult result;
        size_t calls;
    };
    // Two packages are listed, so a full run makes two calls; a failing code must end it at that
    // call.
    const std::vector<Row> rows = {
        {"two sections, both calls succeed", {0, 0}, INSTALL_SUCCESS, 2},
        {"a damaged package: 104, not retried", {KIV_ERR_CORRUPT}, INSTALL_ERR_KIV, 1},
        {"cancelled through the meter: 113", {KIV_ERR_ABORTED}, INSTALL_USER_CANCEL, 1},
        {"the second section fails", {0, KIV_ERR_CORRUPT}, INSTALL_ERR_KIV, 2},
        {"a conflict the silent run cannot resolve: 127", {KIV_ERR_DEPENDENCY},
         INSTALL_ERR_KIV_CONFLICT_USER_CANCEL, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedInstallation run;
        run.ccdslPackages.Split("odx;odxweb", ";");
        run.ccdslPackageNames.Split("ZQ Ondara;ZQ Ondara Web Pages", ";");
        run.codes = row.codes;
        CCDelimitedStringList files;
        files.Split("Z:\\m\\odxplugin.kvp;ondara-base.kvp", ";");
        EXPECT_EQ(row.result, run.InstallAll(files));
        ASSERT_EQ(row.calls, run.calls.size());
        for (const std::string& call : run.calls) EXPECT_EQ("Z:\\m\\odxplugin.kvp;ondara-base.kvp", call);
    }
}

}  // namespace
