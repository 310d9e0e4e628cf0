// Fixtures of the uninstall and reboot tests: a run object whose fields a
// test sets directly, package files built by GNU tar and gzip (the sample
// product's make-package.sh) and installed through the package manager, and
// a fake service program that records the command words it was run with.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccstringlist.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "platform/pathmap.h"
#include "setup/commandline.h"
#include "platform/registry.h"
#include "setup/installation.h"
#include "tests/setup/installationaccess.h"
#include "tests/setup/runfixture.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

namespace uninstalltest {

inline constexpr const char* kTarget = "C:\\Program Files\\ZQ Ondara";
inline constexpr const char* kTargetHost = "drive_c/Program Files/ZQ Ondara";

inline std::unique_ptr<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments) {
    return setuptest::MakeCommandLine(arguments);
}

// The strings of PendingFileRenameOperations in order, empty ones
// included; the list ends at the value's closing empty string.
inline std::vector<std::string> PendingOperations() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
        return {};
    }
    uint32_t size = 0;
    uint32_t type = 0;
    std::vector<std::string> out;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string data(size, '\0');
        if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                             reinterpret_cast<uint8_t*>(data.data()), &size) == ERROR_SUCCESS) {
            EXPECT_EQ(type, REG_MULTI_SZ);
            data.resize(size);
            // Pairs of strings: each pair's second string may be empty, so
            // the value ends at the double NUL after the last pair's end.
            size_t at = 0;
            while (at + 1 < data.size()) {
                const size_t end = data.find('\0', at);
                if (end == std::string::npos) break;
                out.push_back(data.substr(at, end - at));
                at = end + 1;
            }
        }
    }
    RegCloseKey(key);
    return out;
}


// The run object with its fields open to the test, its status lines kept,
// and, when a script is set, ForcedSmartRemove answering from the script
// (one code per call; the package manager is not asked then).
class TestRun : public Installation {
public:
    explicit TestRun(CommandLine* line) : Installation(line) {}
    void SetTarget(const char* directory) { InstallationTestAccess::TargetDirectory(*this) = directory; }
    void SetLocFile(const char* path) { Facts().texts.ccpLocFile = path; }
    void SetTargetInstallIni() {
        CCPath ini(Facts().TargetDirectory());
        ini.Append("install.ini");
        Facts().ccpInstallIni = ini;
    }
    void SetFlagged(int flag) { Facts().bTargetDirFlagged = flag; }
    RunFacts& Facts() { return InstallationTestAccess::Facts(*this); }

    void ShowStatus(const char* key, int layout) override {
        statuses.push_back(std::string(key) + "/" + std::to_string(layout));
    }
    int ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* progress,
                          const char* displayName) override {
        removeCalls.emplace_back(name);
        if (script.empty()) return Installation::ForcedSmartRemove(name, results, progress, displayName);
        const int code = script.front();
        script.erase(script.begin());
        return code;
    }

    std::vector<int> script;
    std::vector<std::string> removeCalls;
    std::vector<std::string> statuses;
};

struct PackageSpec {
    std::string name;
    bool application = false;
    std::vector<std::string> dependencies;
    std::vector<std::pair<std::string, std::string>> files;  // path below the root, content
    std::string root = "%ODXROOT%";                          // the header's install root
};

// Builds the package file with make-package.sh into directory (a host path)
// and returns the file's host path.
inline std::string BuildPackage(const std::string& directory, const PackageSpec& spec) {
    const std::string work = directory + "/" + spec.name;
    const std::string tree = work + "/files";
    EXPECT_EQ(zqtest::RunHostTool({"mkdir", "-p", tree}, nullptr), 0);
    std::ostringstream header;
    header << "<KIVHeader>\n<Name>" << spec.name << "</Name>\n<Version>1.0.0</Version>\n"
           << "<Description><EN>" << spec.name << " description</EN></Description>\n"
           << "<Platforms><Platform>win-*-*-*</Platform></Platforms>\n"
           << "<InstallRoot>" << spec.root << "</InstallRoot>\n";
    if (spec.application) header << "<Application/>\n";
    if (!spec.dependencies.empty()) {
        header << "<Dependencies>";
        for (const std::string& d : spec.dependencies) {
            header << "<Dependency><Name>" << d << "</Name></Dependency>";
        }
        header << "</Dependencies>\n";
    }
    header << "@FILES@\n</KIVHeader>\n";
    std::ofstream(work + "/header.xml") << header.str();
    for (const auto& [path, content] : spec.files) {
        const std::string host = tree + "/" + path;
        EXPECT_EQ(zqtest::RunHostTool({"mkdir", "-p", host.substr(0, host.rfind('/'))}, nullptr), 0);
        std::ofstream(host) << content;
    }
    const std::string out = directory + "/" + spec.name + ".kvp";
    EXPECT_EQ(zqtest::RunHostTool({"sh", std::string(ZQ_SOURCE_DIR) + "/data/sample-product/make-package.sh",
                                   work + "/header.xml", tree, out},
                                  nullptr),
              0);
    return out;
}

// Sets the package manager's root to the target and installs the packages.
inline void InstallPackages(const std::string& workDirectory, const std::vector<PackageSpec>& specs) {
    ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", kTarget), 0);
    CCStringList files;
    for (const PackageSpec& spec : specs) files.Add(BuildPackage(workDirectory, spec).c_str());
    KIVResultList results;
    ASSERT_EQ(KIV::Install(files, nullptr, results, nullptr, nullptr), 0);
}

// The names of the installed packages, in the package manager's order.
inline std::vector<std::string> InstalledPackages() {
    KIVResultList results;
    EXPECT_EQ(KIV::Query(nullptr, results, nullptr), 0);
    std::vector<std::string> names;
    for (int i = 0; i < results.Length(); ++i) names.emplace_back(results.GetAt(i)->name.GetString());
    return names;
}

// A fake service program: each run appends its arguments as one line to
// service.log beside it.
inline void WriteFakeService(const std::string& hostDirectory) {
    const std::string path = hostDirectory + "/zqondarad.exe";
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/service.log\"\n";
    ::chmod(path.c_str(), 0755);
}

// Starts the class library with its trace settings on drive C:, so that
// the start never writes them beside the test program, where other suites
// look for them.
inline void StartLibrary() {
    const std::string ini = zqplat::ToHostPath("C:\\zqtrace.ini");
    std::ofstream(ini) << "[Trace Settings]\r\ntracesEnabled=on\r\n";
    CCLibraryStart();
}

// The log written so far, with CR LF turned back into LF.
inline std::string LogText(const Installation& run) {
    if (run.GetLogFile() != nullptr) std::fflush(run.GetLogFile());
    std::string text = zqtest::ReadHostFile(zqplat::ToHostPath(run.GetLogPath()));
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

}  // namespace uninstalltest
