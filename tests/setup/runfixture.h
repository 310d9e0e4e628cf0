// A run object in the test process: an Installation (or a front-end derived
// from it) made from a command line of options, with the fields a test
// needs set directly, the messages it shows recorded, and its log read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pathmap.h"
#include "setup/commandline.h"
#include "setup/installation.h"
#include "tests/setup/installationaccess.h"
#include "tests/testsupport/commandlinebuild.h"
#include "tests/testsupport/hostfiles.h"

namespace setuptest {

// The command line of setup.exe with these options ("-remove", "-proxyport",
// "8080", ...).
inline std::unique_ptr<CommandLine> MakeCommandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> storage{"Z:\\medium\\setup.exe"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    auto line = BuildCommandLine(std::move(storage));
    EXPECT_EQ(line->HasError(), 0);
    return line;
}

// The text of a message key in a language (English unless told), from
// data/setup_<language>.loc.
inline std::string MessageText(const std::string& key, const std::string& language = "en") {
    std::istringstream lines(
        zqtest::ReadHostFile(std::string(ZQ_SOURCE_DIR) + "/data/setup_" + language + ".loc"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string text = line.substr(key.size() + 1);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }
    ADD_FAILURE() << "no text for " << key;
    return "";
}

// A run's standard error when it stopped for a cause of its own: one line,
// the result line, whose text is that cause, not the code's general text
// (a lack of rights the run never met).
inline void ExpectResultLineOfTheCause(const std::string& err, int code) {
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(std::string::npos, err.find(" (result " + std::to_string(code) + ")")) << err;
    for (const char* key : {"SID_INSTALL_FAIL_PERMISSIONS", "SID_UNINSTALL_FAIL_PERMISSIONS", "SID_INSTALL_MAKE_DIR"}) {
        EXPECT_EQ(std::string::npos, err.find(MessageText(key))) << err;
    }
}

// Opens the fields a test sets and records ShowStatus.
template <class Base>
class Probe : public Base {
public:
    explicit Probe(CommandLine* line) : Base(line) {}

    void ShowStatus(const char* key, int layout) override {
        shown.push_back(std::string(key) + "/" + std::to_string(layout));
        Base::ShowStatus(key, layout);
    }
    void SetTarget(const char* directory) { InstallationTestAccess::TargetDirectory(*this) = directory; }
    void SetOldTarget(const char* directory) { InstallationTestAccess::Facts(*this).ccpOldTargetDir = directory; }
    void SetFiles(const std::vector<std::string>& files) {
        CCDelimitedStringList& list = InstallationTestAccess::Lists(*this).ccdslFilesList;
        list.RemoveAll();
        for (const std::string& file : files) list.Add(file.c_str());
    }
    std::vector<std::string> Files() {
        const CCDelimitedStringList& list = InstallationTestAccess::Lists(*this).ccdslFilesList;
        std::vector<std::string> out;
        for (int i = 0; i < list.Length(); ++i) out.push_back(list.GetAt(i));
        return out;
    }
    // The log so far.
    std::string LogText() {
        if (this->GetLogFile() != nullptr) std::fflush(this->GetLogFile());
        return zqtest::ReadHostFile(zqplat::ToHostPath(this->GetLogPath()));
    }

    std::vector<std::string> shown;
};

}  // namespace setuptest
