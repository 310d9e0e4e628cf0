// The change points of a run: every change setup.exe makes outside the
// package manager passes through one hook, which a test can list, kill the
// run at, or make fail. Whole runs of setup.exe on a machine of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/setup/setupfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

namespace fs = std::filesystem;

struct Point {
    long n = 0;
    std::string kind;
    std::string path;
};

// One emulated machine with its medium.
class Machine {
public:
    Machine() { setuptest::MakeMedium(Medium()); }

    std::string Medium() const { return root_.Path() + "/medium"; }
    std::string OnC(const std::string& relative) const { return root_.Path() + "/drive_c/" + relative; }
    std::string ChangesLog() const { return root_.Path() + "/changes.log"; }

    setuptest::ChildResult Install(std::map<std::string, std::string> env) {
        env["ZQ_SYSTEM_ROOT"] = root_.Path();
        env["ZQ_TEST_SERVICE_LOG"] = root_.Path() + "/service.log";
        env["ZQ_SETUP_CHANGES_LOG"] = ChangesLog();
        env.emplace("LC_ALL", "");
        env.emplace("LANG", "C.UTF-8");
        return setuptest::StartChild(Medium() + "/setup.exe", {"-s", "-d", "C:\\ZQ", "-admin", "secret"}, env)
            .Finish();
    }

    std::vector<Point> Points() const {
        std::vector<Point> points;
        if (!fs::exists(ChangesLog())) return points;
        std::istringstream lines(zqtest::ReadHostFile(ChangesLog()));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Point point;
            std::string number;
            std::getline(fields, number, '\t');
            std::getline(fields, point.kind, '\t');
            std::getline(fields, point.path);
            point.n = std::stol(number);
            points.push_back(point);
        }
        return points;
    }

private:
    zqtest::TempSystemRoot root_;
};

// The number of the first point of the kind, or 0.
long FirstOf(const std::vector<Point>& points, const std::string& kind) {
    for (const Point& point : points) {
        if (point.kind == kind) return point.n;
    }
    return 0;
}

// An undisturbed install lists its points numbered from 1, the record's
// writes, the package manager's transaction and the files it writes among
// them.
TEST(ChangePointTest, AnInstallListsEveryPointInOrder) {
    Machine machine;
    const setuptest::ChildResult run = machine.Install({});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::vector<Point> points = machine.Points();
    ASSERT_FALSE(points.empty());
    for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(static_cast<long>(i + 1), points[i].n);
    EXPECT_GT(FirstOf(points, "record"), 0);
    EXPECT_GT(FirstOf(points, "kiv-install"), FirstOf(points, "record"));
    bool httpd = false;
    for (const Point& point : points) httpd = httpd || point.path == "C:\\ZQ\\httpd.ini";
    EXPECT_TRUE(httpd);
}

// Each hook acts at exactly the point it names: a kill ends the run there
// (nothing after it is listed), a failure makes that change fail and the
// run says so.
TEST(ChangePointTest, KillAndFailureActAtTheNamedPoint) {
    long transaction = 0;
    {
        Machine listing;
        ASSERT_EQ(0, listing.Install({}).exitCode);
        transaction = FirstOf(listing.Points(), "kiv-install");
    }
    ASSERT_GT(transaction, 0);
    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
        bool killed;
    };
    const std::vector<Row> rows = {
        {"kill", {{"ZQ_SETUP_KILL_AT_CHANGE", std::to_string(transaction)}}, true},
        {"fail once", {{"ZQ_SETUP_FAIL_AT_CHANGE", std::to_string(transaction)}, {"ZQ_SETUP_FAIL_ERRNO", "EIO"}}, false},
        {"fail on",
         {{"ZQ_SETUP_FAIL_AT_CHANGE", std::to_string(transaction)}, {"ZQ_SETUP_FAIL_MODE", "on"}},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        const setuptest::ChildResult run = machine.Install(row.env);
        const std::vector<Point> points = machine.Points();
        ASSERT_GE(points.size(), static_cast<size_t>(transaction));
        EXPECT_EQ("kiv-install", points[static_cast<size_t>(transaction - 1)].kind);
        if (row.killed) {
            EXPECT_EQ(-1, run.exitCode);
            EXPECT_EQ(static_cast<size_t>(transaction), points.size());
            EXPECT_TRUE(fs::exists(machine.OnC("Windows/odxsetup.run")));
        } else {
            EXPECT_GT(run.exitCode, 0) << run.err;
            EXPECT_FALSE(fs::exists(machine.OnC("ZQ/VERSION")));
        }
    }
}

}  // namespace
