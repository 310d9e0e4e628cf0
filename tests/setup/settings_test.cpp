// Host name, ports and target directory: the checks, the silent settings
// step from the command line, httpd.ini and the target-directory flag.
// Names are never looked up in DNS (zqpts.ini switches it off); ports are
// probed on loopback-free binds of this machine or through the probe hook.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ccnetaddr.h"
#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "platform/registry.h"
#include "platform/sockets.h"
#include "tests/setup/runobject.h"
#include "tests/testsupport/hostfiles.h"

namespace {

namespace fs = std::filesystem;
using setuptest::RunTest;

// Ports the probe hook reports as free; every other port is taken.
std::vector<int> g_freePorts;
// Both hooks append each port they are asked about, in order, so a test can see how far a search
// went or that no probe took place.
std::vector<int> g_probed;
// The port is recorded before the answer is worked out, so refused ports show up in g_probed too.
// With g_freePorts empty, each probe answers "taken".
bool ProbeFromList(int port) {
    g_probed.push_back(port);
    for (int free : g_freePorts) {
        if (free == port) return true;
    }
    return false;
}
// The port asked for counts as free, so a search stays where it starts. What is left to decide the
// outcome is the range, the mode and the clash between the two ports, not what this machine
// happens to have bound.
bool AllFree(int port) {
    g_probed.push_back(port);
    return true;
}

class SettingsTest : public RunTest {
protected:
    // The base class is set up first and torn down last, so the files and hooks below are put in
    // place and taken away within its lifetime.
    void SetUp() override {
        RunTest::SetUp();
        PutOnC("zqpts.ini", "[Settings]\r\nDNSLookup=Disable\r\n");
        // The settings file is written before its path is handed over, and both come before any
        // test sets a host name; otherwise a name check could go out to DNS.
        CCNetSetSettingsFileForTest("C:\\zqpts.ini");
        // These lists are globals and outlive the test object, so entries left by an earlier test
        // in the same process are dropped here.
        g_freePorts.clear();
        g_probed.clear();
        // The target-directory flag is written to and read back from the [odx] section of this
        // file, so the run needs a path to one that exists.
        run().ccpInstallIni = "C:\\work\\install.ini";
        PutOnC("work/install.ini", "[odx]\r\nname=ZQ Ondara\r\n");
    }
    // The probe hook, the interface provider and the settings path are set through static or free
    // functions, not on the run. They would carry over into the next test if they were not reset
    // here.
    void TearDown() override {
        Installation::SetPortProbeForTests(nullptr);
        zqplat::SetInterfaceProvider({});
        CCNetSetSettingsFileForTest(nullptr);
        RunTest::TearDown();
    }
    // Returns what was logged after a mark, where the mark is LogText().size() taken just before
    // the step. A mark beyond the end of the log makes substr throw std::out_of_range.
    std::string Logged(size_t from) { return LogText().substr(from); }
};

// A TCP socket bound to a port on every address, held for the test.
class BoundSocket {
public:
    // Binding to port 0 lets the system pick a free port, and getsockname then reads back which
    // one. If bind or listen fails, port_ stays 0, so a test must check port() before relying on
    // it.
    BoundSocket() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0) {
            socklen_t length = sizeof address;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
            port_ = ntohs(address.sin_port);
        }
    }
    // Closing gives the port back, so the object has to live until the last check that expects the
    // port to be taken.
    ~BoundSocket() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// No probe hook is set here, so the search meets a socket that is really bound. Which higher port
// is free depends on the machine, hence the comparison with "greater than" instead of a fixed
// number.
TEST_F(SettingsTest, FindFreePortSkipsABoundPort) {
    BoundSocket taken;
    ASSERT_GT(taken.port(), 0);
    const int found = run().FindFreePort(taken.port());
    EXPECT_GT(found, taken.port());
    int changed = 0, wellKnown = 0;
    // A request that had to move still answers 1; the move shows in changed and in the port stored
    // in iPort.
    EXPECT_EQ(run().ValidatePort(taken.port(), &changed, &wellKnown), 1);
    EXPECT_GT(run().iPort, taken.port());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(wellKnown, 0);
}

// Covers both ends of the range: a start of 0 or 65536 is refused with -1, and a search that finds
// nothing also ends in -1.
TEST_F(SettingsTest, FindFreePortEnds) {
    Installation::SetPortProbeForTests(ProbeFromList);
    EXPECT_EQ(run().FindFreePort(0), -1);
    EXPECT_EQ(run().FindFreePort(65536), -1);
    EXPECT_EQ(run().FindFreePort(65530), -1);  // nothing free up to 65535
    // The last port probed shows that the search from 65530 runs through 65535 and stops there,
    // without asking for 65536.
    EXPECT_EQ(g_probed.back(), 65535);
    // The upper limit is itself a usable port: with just 65535 free, the search from 65500 has to
    // reach it.
    g_freePorts = {65535};
    EXPECT_EQ(run().FindFreePort(65500), 65535);
}

TEST_F(SettingsTest, PortChecksAnswerByPortAndMode) {
    Installation::SetPortProbeForTests(ProbeFromList);
    // free is the list given to the probe hook, answer the return value, and port what iPort or
    // iSslPort holds afterwards. For "taken port moves up", 9000 and 9001 are refused and 9002 is
    // free, which gives answer 1, port 9002 and changed 1.
    struct Row {
        const char* name;
        bool silent;
        bool ssl;
        std::vector<int> free;
        int request;
        int answer;
        int port;
        int changed;
        int wellKnown;
    };
    // 1024 still counts as well-known: a request for 1000 moves up to 1024 and sets both changed
    // and wellKnown. A silent run answers 0 for such a port but still stores it. When nothing is
    // free, the answer is 0, the default 8000 or 8443 is stored, and changed stays 0.
    const Row rows[] = {
        {"free port", true, false, {9000}, 9000, 1, 9000, 0, 0},
        {"taken port moves up", false, false, {9002}, 9000, 1, 9002, 1, 0},
        {"well-known, text front-end asks", false, false, {80}, 80, 1, 80, 0, 1},
        {"well-known, silent refuses", true, false, {80}, 80, 0, 80, 0, 1},
        {"well-known reached from below", false, false, {1024}, 1000, 1, 1024, 1, 1},
        {"no port free", false, false, {}, 65000, 0, 8000, 0, 0},
        {"no SSL port free", false, true, {}, 65000, 0, 8443, 0, 0},
        {"SSL well-known silent", true, true, {443}, 443, 0, 443, 0, 1},
    };
    // The rows share one run, so their order matters: iPort is still 1024 from the row before when
    // "no port free" runs, and the expected 8000 shows that the failure itself puts the default
    // back.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_freePorts = row.free;
        run().bSilent = row.silent;
        int changed = 0, wellKnown = 0;
        const int answer = row.ssl ? run().ValidateSslPort(row.request, &changed, &wellKnown)
                                   : run().ValidatePort(row.request, &changed, &wellKnown);
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(row.ssl ? run().iSslPort : run().iPort, row.port);
        EXPECT_EQ(changed, row.changed);
        EXPECT_EQ(wellKnown, row.wellKnown);
    }
}

TEST_F(SettingsTest, PortOptionsAreStrictDecimalsFrom1To65535) {
    Installation::SetPortProbeForTests(AllFree);
    // result is the first failure of the two steps, or that of the SSL step when the HTTP step
    // succeeds. logged is the exact text both steps add together, so an extra or missing line
    // fails the row.
    struct Row {
        const char* name;
        std::vector<std::string> words;
        InstallResult result;
        int port;
        int sslPort;
        const char* logged;
    };
    // 4294967376 is 2^32 + 80 and would turn into 80 if it were cut to 32 bits; the row expects a
    // range error instead. The two well-known rows differ on purpose: port 80 ends the silent
    // install, while 443 is replaced by 8443 and the install goes on.
    const Row rows[] = {
        {"no option: default, not probed", {"-s"}, INSTALL_SUCCESS, 8000, 8443,
         "Using port number, 8000.\r\nUsing SSL port number, 8443.\r\n"},
        {"valid", {"-s", "-port", "9080", "-sslport", "9443"}, INSTALL_SUCCESS, 9080, 9443,
         "Using port number, 9080.\r\nUsing SSL port number, 9443.\r\n"},
        {"short names", {"-s", "-p", "9081", "-o", "9444"}, INSTALL_SUCCESS, 9081, 9444,
         "Using port number, 9081.\r\nUsing SSL port number, 9444.\r\n"},
        {"zero", {"-s", "-port", "0"}, PORT_OUT_OF_RANGE, 8000, 8443,
         "Invalid port number.  Using port number, 8000.\r\n"},
        {"too big", {"-s", "-port", "70000"}, PORT_OUT_OF_RANGE, 8000, 8443,
         "Invalid port number.  Using port number, 8000.\r\n"},
        {"overflowing", {"-s", "-port", "4294967376"}, PORT_OUT_OF_RANGE, 8000, 8443,
         "Invalid port number.  Using port number, 8000.\r\n"},
        {"signed", {"-s", "-port", "+9080"}, PORT_OUT_OF_RANGE, 8000, 8443,
         "Invalid port number.  Using port number, 8000.\r\n"},
        {"trailing letters", {"-s", "-port", "9080x"}, PORT_OUT_OF_RANGE, 8000, 8443,
         "Invalid port number.  Using port number, 8000.\r\n"},
        {"hexadecimal", {"-s", "-port", "0x50"}, PORT_OUT_OF_RANGE, 8000, 8443,
         "Invalid port number.  Using port number, 8000.\r\n"},
        {"bad SSL port", {"-s", "-sslport", "65536"}, PORT_OUT_OF_RANGE, 8000, 8443,
         "Using port number, 8000.\r\nInvalid SSL port number.  Using SSL port number, 8443.\r\n"},
        {"silent well-known HTTP port", {"-s", "-port", "80"}, INSTALL_FAIL_ALL_PORTS_IN_USE_ERR, 8000, 8443,
         "Port number 80 is 1024 or below, which a silent install does not use.  Installation cannot proceed.\r\n"},
        {"silent well-known HTTPS port goes on", {"-s", "-sslport", "443"}, INSTALL_SUCCESS, 8000, 8443,
         "Using port number, 8000.\r\nSSL port number 443 is 1024 or below, which a silent install does not use.  "
         "Using SSL port number, 8443.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Run(row.words);
        run().bSilent = 1;
        g_probed.clear();
        // The mark is taken after Run, so anything logged while the run was being prepared stays
        // out of the comparison.
        const size_t from = LogText().size();
        InstallResult result = run().SetPortFromOptions();
        // The SSL step runs only after the HTTP step succeeds. That is why the rows with a bad
        // HTTP port expect a single log line and an SSL port still at 8443.
        if (result == INSTALL_SUCCESS) result = run().SetSslPortFromOptions();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(run().iPort, row.port);
        EXPECT_EQ(run().iSslPort, row.sslPort);
        EXPECT_EQ(Logged(from), row.logged);
        // A single word means just "-s", the row without port options, whose defaults must be
        // taken without a probe.
        if (row.words.size() == 1) {
            EXPECT_TRUE(g_probed.empty());
        }
    }
}

TEST_F(SettingsTest, APortInUseIsNamedBeforeTheOneTaken) {
    Installation::SetPortProbeForTests(ProbeFromList);
    // 18080 and 18443 are missing from the list and so count as taken; each search moves up by
    // one. Both results lie above 1024, so the silent run accepts them.
    g_freePorts = {18081, 18444};
    Run({"-s", "-admin", "pw", "-port", "18080", "-sslport", "18443"});
    run().bSilent = 1;
    const size_t from = LogText().size();
    EXPECT_EQ(run().SetPortFromOptions(), INSTALL_SUCCESS);
    EXPECT_EQ(run().SetSslPortFromOptions(), INSTALL_SUCCESS);
    EXPECT_EQ(Logged(from),
              "Port number 18080 is in use.\r\nUsing port number, 18081.\r\n"
              "SSL port number 18443 is in use.\r\nUsing SSL port number, 18444.\r\n");
}

TEST_F(SettingsTest, OnePortForHttpAndHttpsIsRefused) {
    // Both requests find the same free port: the silent settings step
    // refuses it as the console's question does, and makes no target.
    Installation::SetPortProbeForTests(AllFree);
    Run({"-s", "-admin", "pw", "-port", "9000", "-sslport", "9000", "-d", "C:\\t"});
    run().bSilent = 1;
    run().ccpLocalUsers = "C:\\nowhere\\local.users";
    const size_t from = LogText().size();
    EXPECT_EQ(run().GetSettings(), PORT_IN_USE);
    // GetSettings runs several steps that write to the log, so the sentence is searched for
    // instead of comparing the whole text.
    EXPECT_NE(Logged(from).find("SSL port number 9000 is the HTTP port number.  Installation cannot proceed.\r\n"),
              std::string::npos)
        << Logged(from);
    EXPECT_FALSE(fs::exists(OnC("t")));
}

// With an upgrade that keeps its settings and no port options, the two steps read PortNumber and
// SSLPortNumber from httpd.ini in the old target directory, giving 8123 and 8124 instead of 8000
// and 8443.
TEST_F(SettingsTest, AKeptUpgradeTakesThePreviousPorts) {
    PutOnC("prev/httpd.ini", "[httpd settings]\r\nPortNumber=8123\r\nSSLPortNumber=8124\r\n");
    run().bUpgrade = 1;
    run().bKeepSettings = 1;
    run().ccpOldTargetDir = "C:\\prev";
    // The version text and its major and minor numbers are separate fields. They are set by hand
    // here and have to agree.
    run().ccsPreviousVersion = "7.5.1000";
    run().iPreviousMajor = 7;
    run().iPreviousMinor = 5;
    EXPECT_EQ(run().SetPortFromOptions(), INSTALL_SUCCESS);
    EXPECT_EQ(run().SetSslPortFromOptions(), INSTALL_SUCCESS);
    EXPECT_EQ(run().iPort, 8123);
    EXPECT_EQ(run().iSslPort, 8124);
}

TEST_F(SettingsTest, HostNamesAreTakenWhenTheyNameThisMachine) {
    zqplat::SetInterfaceProvider([](std::vector<zqplat::InterfaceAddress>& out) {
        out = {{inet_addr("10.1.2.3"), inet_addr("255.0.0.0")}};
        return 0;
    });
    char own[256] = "";
    ASSERT_EQ(::gethostname(own, sizeof own), 0);
    std::string shouted = own;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, which a plain char can hold.
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* name;
        const char* given;
        int answer;
        std::string hostname;
    };
    const Row rows[] = {
        {"no name", "", 1, own},
        {"null", nullptr, 1, own},
        {"own name in other case", shouted.c_str(), 1, shouted},
        {"own address text", "10.1.2.3", 1, "10.1.2.3"},
        {"a name that is not this machine", "elsewhere.invalid", 0, own},
        {"another address", "10.9.9.9", 0, own},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run().SetHostname(row.given), row.answer);
        EXPECT_EQ(std::string(run().GetHostname()), row.hostname);
    }
}

TEST_F(SettingsTest, HostnameOptionWinsOverMAndBothOutcomesAreLogged) {
    char own[256] = "";
    ASSERT_EQ(::gethostname(own, sizeof own), 0);
    // -m carries a name that would be refused, so the log shows which option was used: had -m won,
    // the "invalid machine name" sentence would appear.
    Run({"-s", "-m", "elsewhere.invalid", "-hostname", own});
    size_t from = LogText().size();
    run().SetHostnameFromOptions();
    EXPECT_EQ(Logged(from), std::string("Using the default machine name, ") + own + ".\r\n");
    Run({"-s", "-m", "elsewhere.invalid"});
    from = LogText().size();
    run().SetHostnameFromOptions();
    EXPECT_EQ(Logged(from),
              std::string("elsewhere.invalid is an invalid machine name. Using default, ") + own + ".\r\n");
}

// A refused directory leaves the earlier target in place. Directories that do not exist are no
// obstacle, since this step only records the path.
TEST_F(SettingsTest, SetTargetDirectoryNeedsOnlyTheDrive) {
    run().ccpTargetDirectory = "C:\\before";
    EXPECT_EQ(run().SetTargetDirectory("D:\\ZQ Ondara"), INVALID_TARGET_DRIVE);
    EXPECT_STREQ(run().GetTargetDirectory(), "C:\\before");
    EXPECT_EQ(run().SetTargetDirectory("C:\\no\\such\\dirs"), INSTALL_SUCCESS);
    EXPECT_STREQ(run().GetTargetDirectory(), "C:\\no\\such\\dirs");
    // Creating drive_d beneath the root is what makes drive D: exist; the same path refused above
    // is now accepted.
    fs::create_directories(HostPath("drive_d"));
    EXPECT_EQ(run().SetTargetDirectory("D:\\ZQ Ondara"), INSTALL_SUCCESS);
}

TEST_F(SettingsTest, TargetsBecomeFullPathsAndRootsAreRefused) {
    struct Row {
        const char* name;
        const char* given;
        InstallResult option;  // SetTargetDirectoryFromOptions with -d
        InstallResult set;     // SetTargetDirectory
        const char* target;    // after either, when taken
    };
    // A null target means that the path is refused and the target set beforehand must remain.
    const Row rows[] = {
        {"full path", "C:\\ZQ", INSTALL_SUCCESS, INSTALL_SUCCESS, "C:\\ZQ"},
        {"relative to the start directory", "reltarget", INSTALL_SUCCESS, INSTALL_SUCCESS, "C:\\media\\reltarget"},
        {"climbing out of the start directory", "..\\inst", INSTALL_SUCCESS, INSTALL_SUCCESS, "C:\\inst"},
        {"rooted without a drive", "\\opt\\ondara", INSTALL_SUCCESS, INSTALL_SUCCESS, "C:\\opt\\ondara"},
        {"enough climbing reaches the root", "..\\..\\..", INVALID_TARGET_DRIVE, INVALID_TARGET_DRIVE, nullptr},
        {"drive root", "Z:\\", INVALID_TARGET_DRIVE, INVALID_TARGET_DRIVE, nullptr},
        {"drive alone", "C:", INVALID_TARGET_DRIVE, INVALID_TARGET_DRIVE, nullptr},
        {"empty value", ";x", INVALID_TARGET_DRIVE, INVALID_TARGET_DRIVE, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Run({"-s", "-d", row.given});
        run().ccpStartDirectory = "C:\\media\\";
        run().ccpTargetDirectory = "C:\\before";
        EXPECT_EQ(run().SetTargetDirectoryFromOptions(), row.option);
        EXPECT_STREQ(run().GetTargetDirectory(), row.target != nullptr ? row.target : "C:\\before");
        // The target is put back before the second call; otherwise the result of the option step
        // could pass for that of the direct call.
        run().ccpTargetDirectory = "C:\\before";
        // ";x" is how the table writes the empty value: the option step receives it as it stands,
        // the direct call receives an empty string.
        const std::string given = std::string(row.given) == ";x" ? "" : row.given;
        EXPECT_EQ(run().SetTargetDirectory(given.c_str()), row.set);
        EXPECT_STREQ(run().GetTargetDirectory(), row.target != nullptr ? row.target : "C:\\before");
    }
}

TEST_F(SettingsTest, ATargetThatIsNoDirectoryEndsTheSettingsUntouched) {
    PutOnC("Data/report.doc", "the user's report");
    struct Row {
        const char* name;
        const char* target;
        InstallResult result;
        bool created;
    };
    // created tells a directory made by this step from one found in place: C:\Data succeeds with
    // the flag at 0. A relative path such as "ZQ" fails here, because turning it into a full path
    // belongs to the steps that set the target.
    const Row rows[] = {
        {"an existing file", "C:\\Data\\report.doc", INSTALL_FAIL_TARGETDIR, false},
        {"below an existing file", "C:\\Data\\report.doc\\ZQ", INSTALL_FAIL_TARGETDIR, false},
        {"not a full path", "ZQ", INSTALL_FAIL_TARGETDIR, false},
        {"an existing directory", "C:\\Data", INSTALL_SUCCESS, false},
        {"a new directory", "C:\\Data\\new\\ZQ", INSTALL_SUCCESS, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Run({"-s"});
        run().ccpTargetDirectory = row.target;
        EXPECT_EQ(run().MakeTargetDirectory(), row.result);
        EXPECT_EQ(run().bTargetDirCreated, row.created ? 1 : 0);
        // The file is read again after each row, so a refusal that had emptied or replaced it
        // would show.
        EXPECT_EQ(zqtest::ReadHostFile(OnC("Data/report.doc")), "the user's report");
    }
    EXPECT_TRUE(fs::is_directory(OnC("Data/new/ZQ")));
}

// The four parts follow the order of precedence: a directory option first, then the old directory
// of an upgrade, then the default below Program Files.
TEST_F(SettingsTest, TargetDirectoryOptionsAndDefaults) {
    Run({"-s", "-d", "C:\\chosen dir"});
    EXPECT_EQ(run().SetTargetDirectoryFromOptions(), INSTALL_SUCCESS);
    EXPECT_STREQ(run().GetTargetDirectory(), "C:\\chosen dir");

    // -directory wins over -d. Drive D: does not exist on this machine, yet the option step
    // accepts it, whereas SetTargetDirectory would answer INVALID_TARGET_DRIVE.
    Run({"-s", "-directory", "D:\\nodrive", "-d", "C:\\ignored"});
    EXPECT_EQ(run().SetTargetDirectoryFromOptions(), INSTALL_SUCCESS);
    EXPECT_STREQ(run().GetTargetDirectory(), "D:\\nodrive");  // no drive test here

    Run({"-s"});
    run().bUpgrade = 1;
    run().ccpOldTargetDir = "C:\\old place";
    EXPECT_EQ(run().SetTargetDirectoryFromOptions(), INSTALL_SUCCESS);
    EXPECT_STREQ(run().GetTargetDirectory(), "C:\\old place");

    Run({"-s"});
    EXPECT_EQ(run().SetTargetDirectoryFromOptions(), INSTALL_SUCCESS);
    EXPECT_STREQ(run().GetTargetDirectory(), "C:\\Program Files\\ZQ Ondara");
}

TEST_F(SettingsTest, WithoutProgramFilesDirTheTargetLiesAtTheRootOfTheCurrentDrive) {
    // The default target is normally built from this registry value; deleting it forces the
    // fallback to the current drive.
    ASSERT_TRUE(setuptest::DeleteValue("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"));
    fs::current_path(OnC(""));  // on C:, so "\ZQ Ondara" is C:\ZQ Ondara
    // -blank stands in for -admin: a silent run with neither ends in INSTALL_FAIL_BLANK_PASSWORD
    // before it gets to the target directory.
    Run({"-s", "-blank"});
    run().ccpStartDirectory = "C:\\";
    Installation::SetPortProbeForTests(AllFree);
    run().ccpLocalUsers = "C:\\nowhere\\local.users";
    EXPECT_EQ(run().GetSettings(), INSTALL_SUCCESS);
    EXPECT_STREQ(run().GetTargetDirectory(), "C:\\ZQ Ondara");
    EXPECT_TRUE(fs::is_directory(OnC("ZQ Ondara")));
}

TEST_F(SettingsTest, AForcedRootTakesThePackageManagersDirectoryOrFails) {
    run().bKivRootForced = 1;
    // With the root forced but no ODXROOT value, the step fails, leaves a message and keeps the
    // target empty instead of falling back to the Program Files default.
    EXPECT_EQ(run().SetTargetDirectoryFromOptions(), INSTALL_FAIL_TARGETDIR);
    EXPECT_NE(run().GetKivErrorMessage(), nullptr);
    EXPECT_STREQ(run().GetTargetDirectory(), "");

    CCString root("C:\\kiv root");
    ASSERT_EQ(KIV::SetRegistryValue("ODXROOT", root), 0);
    // The same run succeeds once the value exists, so the earlier failure does not stick.
    EXPECT_EQ(run().SetTargetDirectoryFromOptions(), INSTALL_SUCCESS);
    EXPECT_STREQ(run().GetTargetDirectory(), "C:\\kiv root");
}

TEST_F(SettingsTest, GetSettingsStopsAtTheFirstFailureAndMakesTheTarget) {
    Installation::SetPortProbeForTests(AllFree);
    Run({"-s"});
    run().bSilent = 1;
    run().ccpLocalUsers = "C:\\nowhere\\local.users";
    EXPECT_EQ(run().GetSettings(), INSTALL_FAIL_BLANK_PASSWORD);

    // The password is now given, so the run gets as far as the ports, where a silent install
    // refuses 80. The target is made after that point, so C:\t must not exist.
    Run({"-s", "-admin", "pw", "-port", "80", "-d", "C:\\t"});
    run().bSilent = 1;
    run().ccpLocalUsers = "C:\\nowhere\\local.users";
    EXPECT_EQ(run().GetSettings(), INSTALL_FAIL_ALL_PORTS_IN_USE_ERR);
    EXPECT_FALSE(fs::exists(OnC("t")));

    // With a usable port the step runs to its end and makes the target together with its missing
    // parent.
    Run({"-s", "-admin", "pw", "-port", "9080", "-d", "C:\\t\\deep"});
    run().bSilent = 1;
    run().ccpLocalUsers = "C:\\nowhere\\local.users";
    EXPECT_EQ(run().GetSettings(), INSTALL_SUCCESS);
    EXPECT_TRUE(fs::is_directory(OnC("t/deep")));
    EXPECT_EQ(run().iPort, 9080);
}

TEST_F(SettingsTest, WriteHttpdIniChangesOnlyItsKeys) {
    // PortNumber is there to be overwritten and SSLPortNumber is missing and must be added;
    // UniqueKey and the proxy section must come through unchanged.
    PutOnC("t/httpd.ini",
           "[httpd settings]\r\nUniqueKey=abc\r\nPortNumber=1\r\n\r\n[HTTP Proxy Settings]\r\nProxyURL=proxy\r\n");
    run().ccpTargetDirectory = "C:\\t";
    run().iPort = 8080;
    run().iSslPort = 8444;
    run().WriteHttpdIni();
    const char* ini = "C:\\t\\httpd.ini";
    EXPECT_STREQ(run().GetHttpdIniPath(), ini);
    EXPECT_EQ(CCGetProfileInt("httpd settings", "PortNumber", 0, ini), 8080);
    EXPECT_EQ(CCGetProfileInt("httpd settings", "SSLPortNumber", 0, ini), 8444);
    CCString value;
    CCGetProfileString("httpd settings", "UniqueKey", "", &value, ini);
    EXPECT_STREQ(value.GetString(), "abc");
    // The section is asked for in lower case although the file has capitals, so this also relies
    // on section names being matched without regard to case.
    CCGetProfileString("http proxy settings", "ProxyURL", "", &value, ini);
    EXPECT_STREQ(value.GetString(), "proxy");
    // The default "absent" comes back only if the key is missing, which shows that no Headless key
    // is written without the option.
    CCGetProfileString("httpd settings", "Headless", "absent", &value, ini);
    EXPECT_STREQ(value.GetString(), "absent");

    Run({"-s", "-headless"});
    run().ccpTargetDirectory = "C:\\t";
    run().WriteHttpdIni();
    CCGetProfileString("httpd settings", "Headless", "absent", &value, ini);
    EXPECT_STREQ(value.GetString(), "Enable");
}

TEST_F(SettingsTest, TheTargetDirectoryFlagTravelsInTheWorkingInstallIni) {
    // Setting the flag changes the field and also writes targetdir=flagged to the working
    // install.ini.
    run().SetTargetDirFlagged(1);
    EXPECT_EQ(run().IsTargetDirFlagged(), 1);
    CCString value;
    CCGetProfileString("odx", "targetdir", "", &value, "C:\\work\\install.ini");
    EXPECT_STREQ(value.GetString(), "flagged");
    // The field is cleared behind the setter's back, so the 1 that follows can only have been read
    // from the file.
    run().bTargetDirFlagged = 0;
    run().ReadTargetDirFlag();
    EXPECT_EQ(run().IsTargetDirFlagged(), 1);
    // Clearing the flag removes the key instead of leaving it empty, and a missing key then reads
    // back as 0.
    run().SetTargetDirFlagged(0);
    CCGetProfileString("odx", "targetdir", "absent", &value, "C:\\work\\install.ini");
    EXPECT_STREQ(value.GetString(), "absent");
    run().ReadTargetDirFlag();
    EXPECT_EQ(run().IsTargetDirFlagged(), 0);
}

}  // namespace
