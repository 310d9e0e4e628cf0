// The update server of the update driver's tests: tests/updateserver.py on
// 127.0.0.1 serving a directory of the test's root, with the site file, the
// index and package files built by Python (makepkg.py) and signed by
// OpenSSL with the build tree's test keys; an installed package for the
// updates to replace; and tinyproxy in front of the server when asked.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "setup/updatecheck.h"
#include "support/httprequest.h"
#include "tests/setup/signedfiles.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/nettest.h"
#include "tests/testsupport/quietsink.h"
#include "tests/testsupport/scriptserver.h"
#include "tests/testsupport/tinyproxy.h"

namespace setuptest {

namespace fs = std::filesystem;

struct Rec {
    int code;
    std::string name;
    std::string version;
    bool operator==(const Rec&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rec& r) {
    return out << "{" << r.code << "," << r.name << "," << r.version << "}";
}
inline std::vector<Rec> Records(const KIVResultList& results) {
    std::vector<Rec> out;
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* r = results.GetAt(i);
        out.push_back({r->code, r->name.GetString(), r->version.GetString()});
    }
    return out;
}

// A sink that counts its steps; Step answers false (cancel) when told to.
class CountingSink : public zqtest::QuietSink {
public:
    bool IsCancelled() override { return cancel; }
    bool SetStages(const int* stages, int count) override {
        for (int i = 0; i < count; ++i) this->stages.push_back(stages[i]);
        return true;
    }
    bool SetCurrentStageLength(int value) override {
        length = value;
        return true;
    }
    bool Step(int n) override {
        steps += n;
        return !cancel;
    }
    bool NextStage() override { return !cancel; }

    std::vector<int> stages;
    int length = 0;
    int steps = 0;
    bool cancel = false;
};

// The site file's deadline shortened for one test, so that seconds stand
// for its 2 minutes; restored when the guard goes.
class ShortSiteFileDeadline {
public:
    explicit ShortSiteFileDeadline(int milliseconds) { SetSiteFileDeadlineForTest(milliseconds); }
    ~ShortSiteFileDeadline() { SetSiteFileDeadlineForTest(0); }
    ShortSiteFileDeadline(const ShortSiteFileDeadline&) = delete;
    ShortSiteFileDeadline& operator=(const ShortSiteFileDeadline&) = delete;
};

// The update server beside a test's machine. Base is the test's own
// fixture: the network layer's (the driver runs in this process) or a
// medium's (setup.exe runs as a child, and this process starts the library
// for the package manager's calls it makes itself).
template <class Base>
class UpdateServerFixture : public Base {
protected:
    using Base::HostPath;

    void SetUp() override {
        Base::SetUp();
        if constexpr (std::is_base_of_v<zqtest::NetLayerTest, Base>) {
            this->StartNet();
        } else {
            // The library start writes its trace settings on drive C:, never
            // beside the test program.
            fs::create_directories(HostPath("drive_c"));
            WriteBytes(HostPath("drive_c/zqtrace.ini"), "[Trace Settings]\r\ntracesEnabled=on\r\n");
            CCLibraryStart();
        }
        fs::create_directories(C("Prod"));
        fs::create_directories(Served("site"));
        fs::create_directories(Served("pkgs"));
        fs::create_directories(HostPath("program"));
        fs::create_directories(HostPath("made"));
        // Downloads must not take proxy settings from beside the test program.
        HttpRequest::SetSettingsDirectoryForTest((HostPath("program") + "/").c_str());
        ASSERT_TRUE(server_.Start("updateserver.py", {Served(""), HostPath("requests.log")}));
        ResetServerFiles();
    }
    // httpd.ini naming the site file, the site file naming /pkgs, no index
    // and no requests seen.
    void ResetServerFiles() const {
        WriteHttpdIni("[odx update]\r\nembeddedurl=" + Url("/site/components.ini") + "\r\n");
        WriteServed("site/components.ini", "[odx]\r\nupdateurl_7.6=" + Url("/pkgs") + "\r\n");
        fs::remove(Served("pkgs/odxupdates.kvi"));
        ForgetRequests();
    }
    void TearDown() override {
        proxy_.Stop();
        server_.Stop();
        HttpRequest::SetSettingsDirectoryForTest(nullptr);
        if constexpr (!std::is_base_of_v<zqtest::NetLayerTest, Base>) CCLibraryStop();
        Base::TearDown();
    }

    std::string C(const std::string& relative) const { return HostPath("drive_c/" + relative); }
    std::string Served(const std::string& relative) const { return HostPath("srv/" + relative); }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.Port()) + path;
    }
    void WriteServed(const std::string& relative, const std::string& content) const {
        WriteBytes(Served(relative), content);
    }
    void WriteHttpdIni(const std::string& text) const { WriteBytes(C("Prod/httpd.ini"), text); }
    // The paths the server was asked for, in order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        std::istringstream lines(zqtest::ReadHostFile(HostPath("requests.log")));
        std::string line;
        while (std::getline(lines, line)) out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
    void ForgetRequests() const { fs::remove(HostPath("requests.log")); }

    // A package file made by Python into made/<name>-<version>.kiv, its
    // files under C:\Prod\<name>; its host path.
    std::string MakePackage(const std::string& name, const std::string& version,
                            const std::string& extra = "") const {
        const std::string out = HostPath("made/" + name + "-" + version + ".kiv");
        EXPECT_EQ(zqtest::RunHostTool({zqtest::PythonProgram(), ZQ_TEST_DATA_DIR "/kiv/e2e/makepkg.py", "package",
                                       out, name, version, "C:\\Prod\\" + name, extra,
                                       name + ".txt=" + name + " " + version},
                                      nullptr),
                  0);
        return out;
    }
    // The same package signed under the key name with the key file.
    std::string SignedPackage(const std::string& name, const std::string& version,
                              const std::string& pem = TestKey("KIVA"), const std::string& keyName = "KIVA") const {
        const std::string file = MakePackage(name, version);
        SignInPlace(pem, keyName, file);
        return file;
    }
    void Serve(const std::string& hostFile, const std::string& relative) const {
        WriteServed(relative, zqtest::ReadHostFile(hostFile));
    }
    // Installs name 1.0 through the package manager.
    void Install(const std::string& name, const std::string& version = "1.0") const {
        KIVResultList results;
        ASSERT_EQ(KIV::Install(MakePackage(name, version).c_str(), nullptr, results), 0);
    }

    // One index record: what the package's header says, and the file name.
    static std::string IndexRecord(const std::string& name, const std::string& version, const std::string& file) {
        return "<KIVHeader><Name>" + name + "</Name><Version>" + version + "</Version><Description><EN>" + name +
               " package</EN></Description><Platforms><Platform>win-*-*-*</Platform></Platforms><InstallRoot>"
               "C:\\Prod\\" + name + "</InstallRoot><Filename>" + file + "</Filename><FileSize>100</FileSize>"
               "</KIVHeader>\n";
    }
    void ServeIndex(const std::string& records) const {
        WriteServed("pkgs/odxupdates.kvi", "<KIVHeaderSet>\n" + records + "</KIVHeaderSet>\n");
    }

    // The files in the machine's temporary directory.
    std::set<std::string> TempFiles() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(C("Windows/Temp"))) out.insert(entry.path().string());
        return out;
    }

    // tinyproxy on 127.0.0.1 with Basic authorization user:secret; its port.
    int StartTinyproxy() {
        EXPECT_TRUE(zqtest::StartTinyproxy(proxy_, HostPath("tinyproxy.conf")))
            << "tinyproxy must be installed (tinyproxy-bin)";
        return proxy_.Port();
    }

    zqtest::ScriptServer server_;
    zqtest::ScriptServer proxy_;
};

using UpdateServerTest = UpdateServerFixture<zqtest::NetLayerTest>;

}  // namespace setuptest
