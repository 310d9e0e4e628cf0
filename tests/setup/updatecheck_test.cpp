// The update driver against the loopback update server: the site file, the
// index, the package downloads with their trust check, the selection's
// codes and the proxy settings (also through tinyproxy).
#include "setup/updatecheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kiv/kivresult.h"
#include "tests/setup/updatefixture.h"

namespace updatechecktest {

using setuptest::CountingSink;
using setuptest::Rec;
using setuptest::Records;
namespace fs = std::filesystem;

// A std::string makes EXPECT_EQ compare characters; two plain C string pointers would be compared
// by address.
std::string Text(const CCString& text) { return text.GetString(); }

// Each test starts with blocker 1.0 installed, so an index record for 2.0 is an upgrade and one
// for 1.0 offers nothing new. GoogleTest builds a new fixture object per test, so results_ and
// kept_ start empty each time but are shared by all the Check calls within one test.
class UpdateCheckTest : public setuptest::UpdateServerTest {
protected:
    // Runs once after the last test of the suite, not after each one, so the keys stay usable from
    // test to test.
    static void TearDownTestSuite() { setuptest::SuiteKeys::Remove(); }
    void SetUp() override {
        setuptest::UpdateServerTest::SetUp();
        // The base SetUp has to come first: it creates the made directory the package is built in
        // and starts the network layer. Install takes version 1.0 by default.
        Install("blocker");
    }
    // Runs the driver for the names with the results in results_.
    int Check(std::initializer_list<const char*> names, ProgressSink* sink = nullptr,
              std::initializer_list<std::string> files = {}) {
        // The working directory is C:\Prod because the fixture writes httpd.ini there, and the
        // site file and index are downloaded into it. Tests with a row table call this repeatedly
        // with the same results_ and still compare the whole list, so they rely on the driver
        // replacing old records rather than appending to them.
        UpdateCheckArgs args;
        for (const char* name : names) args.ccslPackageNames.Add(name);
        for (const std::string& file : files) args.ccslPackageFiles.Add(file.c_str());
        args.ccpWorkingDir = "C:\\Prod";
        args.ptrResults = &results_;
        args.ptrProgress = sink;
        return CheckForUpdates(args, &kept_);
    }
    // The host path of the file a record names (a C: path text).
    std::string HostOf(const KIVResult* record) const {
        std::string text = record->file.GetString();
        EXPECT_EQ(text.rfind("C:\\", 0), 0u) << text;
        std::string out = C(text.substr(3));
        for (char& c : out) {
            if (c == '\\') c = '/';
        }
        return out;
    }
    // The index offers blocker 2.0 in the file blocker-2.0.kiv.
    void OfferUpgrade(const std::string& package) {
        ServeIndex(IndexRecord("blocker", "2.0", "blocker-2.0.kiv"));
        // With an empty path the index still names blocker-2.0.kiv but nothing is put on the
        // server, which gives the failed package download.
        if (!package.empty()) Serve(package, "pkgs/blocker-2.0.kiv");
    }

    KIVResultList results_;
    // Owns the downloaded temporary files. As a member it outlives Check, so a test can still open
    // the files the records name; they go when the fixture object is destroyed.
    TemporaryFileList kept_;
};

TEST_F(UpdateCheckTest, FetchesATrustedUpgrade) {
    const std::string package = SignedPackage("blocker", "2.0");
    OfferUpgrade(package);
    // Taken before the run, so the check further down can show that the reported file is a new one
    // and not a leftover.
    const std::set<std::string> before = TempFiles();
    CountingSink sink;
    EXPECT_EQ(Check({"blocker"}, &sink), 0);

    // Fatal on a mismatch, because the next line takes record 0 and reads through it.
    ASSERT_EQ(Records(results_), (std::vector<Rec>{{0, "blocker", "2.0"}}));
    const KIVResult* record = results_.GetAt(0);
    EXPECT_EQ(Text(record->description), "blocker package");
    // IndexRecord writes a FileSize of 100 for whatever package it describes, so this is the
    // announced size and not a measured one.
    EXPECT_EQ(record->size, 100);
    const std::string file = HostOf(record);
    EXPECT_EQ(zqtest::ReadHostFile(file), zqtest::ReadHostFile(package));
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(C("Windows/Temp")));
    EXPECT_FALSE(before.count(file));
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The mask drops the file type bits of st_mode. What remains must be read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(kept_.Length(), 1);
    EXPECT_EQ(Text(record->file), kept_.GetAt(0));

    // The order is fixed by the data: httpd.ini names the site file, the site file gives the base
    // URL of the index, and the index gives the package's file name.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"/site/components.ini", "/pkgs/odxupdates.kvi",
                                                    "/pkgs/blocker-2.0.kiv"}));
    // Neither file was in C:\Prod before the run, so both must be gone after it.
    // ServerFilesThatWereThereBeforeAreOverwrittenAndStay covers the opposite case.
    EXPECT_FALSE(fs::exists(C("Prod/components.ini")));
    EXPECT_FALSE(fs::exists(C("Prod/odxupdates.kvi")));
    EXPECT_EQ(sink.stages, std::vector<int>{100});
    // Four steps with one package to fetch; ServerFilesThatCannotBeHad counts three when the run
    // never gets as far as a package.
    EXPECT_EQ(sink.length, 4);
    EXPECT_EQ(sink.steps, 4);
}

TEST_F(UpdateCheckTest, TheTemporaryFilesGoWithTheirList) {
    OfferUpgrade(SignedPackage("blocker", "2.0"));
    std::string file;
    {
        // A local list instead of kept_, so that its destructor runs at the closing brace and the
        // effect can be seen inside the test.
        TemporaryFileList kept;
        UpdateCheckArgs args;
        args.ccslPackageNames.Add("blocker");
        args.ccpWorkingDir = "C:\\Prod";
        args.ptrResults = &results_;
        ASSERT_EQ(CheckForUpdates(args, &kept), 0);
        // The path is copied out while the file exists. The record in results_ outlives the list
        // and afterwards names a file that is gone.
        file = HostOf(results_.GetAt(0));
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(UpdateCheckTest, UntrustedOrMissingPackagesAreNotReported) {
    const std::string other = setuptest::SuiteKeys::Pem("OTHR");
    struct Row {
        const char* name;
        // Called inside the loop, not while the table is built: every package here is made at the
        // same path, made/blocker-2.0.kiv, so building them all up front would leave only the last
        // one.
        std::function<std::string()> package;  // host file to serve, or "" for a 404
        int code;
    };
    const std::vector<Row> rows = {
        {"unsigned", [&] { return MakePackage("blocker", "2.0"); }, KIV_ERR_BADSIG},
        {"changed after signing",
         [&] {
             const std::string file = SignedPackage("blocker", "2.0");
             std::string bytes = zqtest::ReadHostFile(file);
             // Flips the lowest bit of the last byte, for example 0x41 to 0x40, so the content
             // changes while the length stays the same.
             bytes[bytes.size() - 1] ^= 1;
             setuptest::WriteBytes(file, bytes);
             return file;
         },
         KIV_ERR_BADSIG},
        {"signed under an unknown key name",
         [&] { return SignedPackage("blocker", "2.0", setuptest::TestKey("KIVA"), "KIVX"); }, KIV_ERR_BADSIG},
        {"signed by a stranger as KIVB", [&] { return SignedPackage("blocker", "2.0", other, "KIVB"); },
         KIV_ERR_BADSIG},
        {"not on the server", [] { return std::string(); }, KIV_ERR_DOWNLOAD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last row serves nothing. Without this removal it would be given the previous row's
        // package and end with KIV_ERR_BADSIG instead of KIV_ERR_DOWNLOAD.
        fs::remove(Served("pkgs/blocker-2.0.kiv"));
        OfferUpgrade(row.package());
        const std::set<std::string> before = TempFiles();
        // The run's own result is KIV_ERR_DOWNLOAD for a refused signature as well as for a
        // missing file; only the code in the record tells the two apart.
        EXPECT_EQ(Check({"blocker"}), KIV_ERR_DOWNLOAD);
        EXPECT_EQ(Records(results_), (std::vector<Rec>{{row.code, "blocker", "2.0"}}));
        EXPECT_EQ(TempFiles(), before) << "a refused package file must be gone";
        EXPECT_EQ(kept_.Length(), 0);
    }
}

TEST_F(UpdateCheckTest, ServerFilesThatCannotBeHad) {
    struct Row {
        const char* name;
        std::function<void()> prepare;
        // Shows how far the chain got: an empty list means that not even the site file was asked
        // for, and two entries mean that the index was the one to fail.
        std::vector<std::string> requests;
        int steps;
    };
    // The row without the base URL does have an updateurl key, but for 7.5, while ResetServerFiles
    // writes updateurl_7.6. The key of another version must not be used as a substitute.
    const std::vector<Row> rows = {
        {"embeddedurl empty", [&] { WriteHttpdIni("[odx update]\r\nembeddedurl=\r\n"); }, {}, 3},
        {"no site file", [&] { fs::remove(Served("site/components.ini")); }, {"/site/components.ini"}, 3},
        {"site file without the base URL",
         [&] { WriteServed("site/components.ini", "[odx]\r\nupdateurl_7.5=" + Url("/pkgs") + "\r\n"); },
         {"/site/components.ini"},
         3},
        {"no index", [] {}, {"/site/components.ini", "/pkgs/odxupdates.kvi"}, 3},
        // The ini reader would hold it whole.
        {"site file past 1 MiB",
         [&] {
             // The URL line is correct and the 1,048,576 semicolons are only filler after it, so
             // the size alone can be the reason for the failure. The lines around the filler take
             // the file past the limit.
             WriteServed("site/components.ini", "[odx]\r\nupdateurl_7.6=" + Url("/pkgs") + "\r\n" +
                                                    std::string(1024 * 1024, ';') + "\r\n");
         },
         {"/site/components.ini"},
         3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts back a working httpd.ini and site file and removes the index, so each row breaks
        // one thing only. This is also why the row without an index has nothing to prepare.
        ResetServerFiles();
        row.prepare();
        // A new sink for each row, since the step count adds up over its lifetime.
        CountingSink sink;
        EXPECT_EQ(Check({"blocker"}, &sink), KIV_ERR_DOWNLOAD);
        EXPECT_EQ(results_.Length(), 0);
        EXPECT_EQ(Requests(), row.requests);
        EXPECT_EQ(sink.steps, row.steps);
        EXPECT_FALSE(fs::exists(C("Prod/components.ini")));
        EXPECT_FALSE(fs::exists(C("Prod/odxupdates.kvi")));
    }
}

// A server that trickles its files byte by byte is given up at each
// download's deadline: the run ends with a failed download, as for any
// other, and leaves neither the file nor its partial sibling behind.
TEST_F(UpdateCheckTest, TricklingServerEndsAtTheDeadlineAndLeavesNothing) {
    zqtest::ScriptServer trickle;
    ASSERT_TRUE(trickle.Start("hostileserver.py", {"trickle", "100000"}));
    const std::string trickleUrl = "http://127.0.0.1:" + std::to_string(trickle.Port());
    struct Row {
        const char* name;
        std::function<void()> prepare;
    };
    // The first row sends the site file's own URL to the slow server. The second keeps the good
    // site file and lets it point there, so only the index trickles.
    const std::vector<Row> rows = {
        {"site file", [&] { WriteHttpdIni("[odx update]\r\nembeddedurl=" + trickleUrl + "/site\r\n"); }},
        {"index", [&] { WriteServed("site/components.ini", "[odx]\r\nupdateurl_7.6=" + trickleUrl + "\r\n"); }},
    };
    // The default belongs to the whole process and would carry over into later tests, so it is
    // saved here and put back at the end. The loop uses only EXPECT checks, because a failing
    // ASSERT would return before the restore.
    const int deadline = HttpRequest::DefaultDeadline();
    HttpRequest::SetDefaultDeadline(500);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetServerFiles();
        row.prepare();
        EXPECT_EQ(Check({"blocker"}), KIV_ERR_DOWNLOAD);
        EXPECT_EQ(results_.Length(), 0);
        for (const char* file : {"components.ini", "components.ini.dl0", "odxupdates.kvi", "odxupdates.kvi.dl0"}) {
            EXPECT_FALSE(fs::exists(C("Prod/") + file)) << file;
        }
    }
    HttpRequest::SetDefaultDeadline(deadline);
}

TEST_F(UpdateCheckTest, ServerFilesThatWereThereBeforeAreOverwrittenAndStay) {
    OfferUpgrade(SignedPackage("blocker", "2.0"));
    // The old texts differ from what the server holds, so the comparisons below can only succeed
    // if the downloads replaced them.
    setuptest::WriteBytes(C("Prod/components.ini"), "old site file\r\n");
    setuptest::WriteBytes(C("Prod/odxupdates.kvi"), "old index\r\n");
    EXPECT_EQ(Check({"blocker"}), 0);
    EXPECT_EQ(zqtest::ReadHostFile(C("Prod/components.ini")), zqtest::ReadHostFile(Served("site/components.ini")));
    EXPECT_EQ(zqtest::ReadHostFile(C("Prod/odxupdates.kvi")), zqtest::ReadHostFile(Served("pkgs/odxupdates.kvi")));
}

TEST_F(UpdateCheckTest, OneFileForTwoActionsIsFetchedOnce) {
    Install("helper");
    // The shared file is simply blocker's package under another name. The helper record points at
    // it too, and the driver is expected to accept that: it reports name and version as the index
    // gives them.
    Serve(SignedPackage("blocker", "2.0"), "pkgs/suite.kiv");
    ServeIndex(IndexRecord("blocker", "2.0", "suite.kiv") + IndexRecord("helper", "2.0", "suite.kiv"));
    EXPECT_EQ(Check({"blocker", "helper"}), 0);
    ASSERT_EQ(Records(results_), (std::vector<Rec>{{0, "blocker", "2.0"}, {0, "helper", "2.0"}}));
    EXPECT_EQ(Text(results_.GetAt(0)->file), Text(results_.GetAt(1)->file));
    EXPECT_EQ(Requests(), (std::vector<std::string>{"/site/components.ini", "/pkgs/odxupdates.kvi", "/pkgs/suite.kiv"}));
    EXPECT_EQ(kept_.Length(), 1);
}

// Files at hand are not fetched; what the caller did not hand in itself
// must pass the trust check like a download, but is never deleted.
TEST_F(UpdateCheckTest, FilesAtHand) {
    struct Row {
        const char* name;
        bool sign;
        bool handedIn;
        int result;
        // The code in the record, as opposed to the result of the run. A usable file at hand gives
        // KIV_ERR_UPGRADE with a result of 0, whereas a fetched package gives a record code of 0.
        int code;
    };
    const Row rows[] = {
        {"a signed package in the target", true, false, 0, KIV_ERR_UPGRADE},
        {"an unsigned package in the target", false, false, KIV_ERR_DOWNLOAD, KIV_ERR_BADSIG},
        {"an unsigned package of the caller's own", false, true, 0, KIV_ERR_UPGRADE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetServerFiles();
        // An index without records leaves the file at hand as the only source of version 2.0, so
        // no package request may follow.
        ServeIndex("");
        const std::string made = row.sign ? SignedPackage("blocker", "2.0") : MakePackage("blocker", "2.0");
        const std::string host = row.handedIn ? made : C("Prod/blocker-2.0.kiv");
        if (!row.handedIn) fs::copy_file(made, host, fs::copy_options::overwrite_existing);
        // Z: in front of the absolute host path names a host file that lies outside drive_c. The
        // record must give back exactly this text.
        const std::string text = row.handedIn ? "Z:" + made : "C:\\Prod\\blocker-2.0.kiv";
        if (row.handedIn) {
            EXPECT_EQ(Check({"blocker"}, nullptr, {text}), row.result);
        } else {
            EXPECT_EQ(Check({"blocker"}), row.result);
        }
        ASSERT_EQ(Records(results_), (std::vector<Rec>{{row.code, "blocker", "2.0"}}));
        EXPECT_EQ(Text(results_.GetAt(0)->file), text);
        EXPECT_TRUE(fs::exists(host)) << "a file at hand is never deleted";
        EXPECT_EQ(Requests(), (std::vector<std::string>{"/site/components.ini", "/pkgs/odxupdates.kvi"}));
        // ResetServerFiles does not touch this copy. Left in place, the unsigned package of the
        // second row would still lie in the target when the third row runs.
        fs::remove(C("Prod/blocker-2.0.kiv"));
    }
}

TEST_F(UpdateCheckTest, CodesOfTheSelection) {
    // Wraps records into a complete document. The rows hold whole documents so that the broken one
    // can be served as it stands, without its closing tag.
    auto Index = [](const std::string& records) { return "<KIVHeaderSet>\n" + records + "</KIVHeaderSet>\n"; };
    struct Row {
        const char* name;
        std::string index;
        std::vector<const char*> names;
        int result;
        std::vector<Rec> records;
    };
    const std::vector<Row> rows = {
        {"installed at its newest version", Index(IndexRecord("blocker", "1.0", "blocker-1.0.kiv")), {"blocker"},
         KIV_ERR_ALREADYINSTALLED, {{KIV_ERR_ALREADYINSTALLED, "blocker", ""}}},
        {"a name nothing offers", Index(IndexRecord("blocker", "1.0", "blocker-1.0.kiv")), {"nowhere"},
         KIV_ERR_NOTFOUND,
         {{KIV_ERR_NOTFOUND, "nowhere", ""}}},
        {"nothing wanted, nothing new", Index(IndexRecord("blocker", "1.0", "blocker-1.0.kiv")), {}, 0, {}},
        // The index is refused whole: the name is then offered nowhere.
        {"a broken index", "<KIVHeader><Name>x</Name>", {"blocker"}, KIV_ERR_CORRUPT,
         {{KIV_ERR_NOTFOUND, "blocker", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetServerFiles();
        WriteServed("pkgs/odxupdates.kvi", row.index);
        // Filled by hand because Check takes an initializer_list, which cannot be made from the
        // row's vector. The driver is also called without a list for temporary files here; no row
        // gets as far as a download.
        UpdateCheckArgs args;
        for (const char* name : row.names) args.ccslPackageNames.Add(name);
        args.ccpWorkingDir = "C:\\Prod";
        args.ptrResults = &results_;
        EXPECT_EQ(CheckForUpdates(args), row.result);
        EXPECT_EQ(Records(results_), row.records);
    }
}

TEST_F(UpdateCheckTest, IndexForms) {
    const std::string package = SignedPackage("blocker", "2.0");
    // Served once for all rows, so the outcome of each depends only on the form of its index.
    Serve(package, "pkgs/blocker-2.0.kiv");
    const std::string records = IndexRecord("blocker", "2.0", "blocker-2.0.kiv");
    const std::string document = "<KIVHeaderSet>\n" + records + "</KIVHeaderSet>\n";
    // gzip by Python: the index may come compressed.
    auto gzipped = [&](const std::string& text) {
        // The text goes through a host file to the script, where argv[1] is this input and argv[2]
        // the served index, as argv[0] is -c itself.
        setuptest::WriteBytes(HostPath("index.txt"), text);
        EXPECT_EQ(zqtest::RunHostTool({zqtest::PythonProgram(), "-c",
                                       "import gzip,sys\n"
                                       "open(sys.argv[2],'wb').write(gzip.compress(open(sys.argv[1],'rb').read()))",
                                       HostPath("index.txt"), Served("pkgs/odxupdates.kvi")},
                                      nullptr),
                  0);
    };
    setuptest::WriteBytes(HostPath("secret.txt"), "TOP SECRET");
    struct Row {
        const char* name;
        std::function<void()> serve;
        int result;
        std::vector<Rec> records;
    };
    // In the third row 64 << 20 gives 67,108,864 spaces, and the tags around them exceed the
    // limit. Such a run compresses to a small file, so it is the decompressed size that must be
    // checked.
    const std::vector<Row> rows = {
        {"plain", [&] { WriteServed("pkgs/odxupdates.kvi", document); }, 0, {{0, "blocker", "2.0"}}},
        {"gzip", [&] { gzipped(document); }, 0, {{0, "blocker", "2.0"}}},
        {"over 64 MiB of text once decompressed",
         [&] { gzipped("<KIVHeaderSet>\n" + records + std::string(size_t{64} << 20, ' ') + "</KIVHeaderSet>\n"); },
         KIV_ERR_CORRUPT,
         {{KIV_ERR_NOTFOUND, "blocker", ""}}},
        {"an external entity is never read",
         [&] {
             // Puts the entity where the description text was. If a parser expanded it, the
             // content of secret.txt would turn up in the record's description, which the loop at
             // the end searches.
             std::string leaking = records;
             leaking.replace(leaking.find("blocker package"), std::string("blocker package").size(), "&leak;");
             WriteServed("pkgs/odxupdates.kvi", "<!DOCTYPE KIVHeaderSet [<!ENTITY leak SYSTEM \"file://" +
                                                    HostPath("secret.txt") + "\">]>\n<KIVHeaderSet>\n" + leaking +
                                                    "</KIVHeaderSet>\n");
         },
         -1,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ForgetRequests();
        row.serve();
        const int result = Check({"blocker"});
        // A result of -1 in the row means that the outcome is left open: the index may be refused
        // or read without the entity, as long as the secret does not appear.
        if (row.result >= 0) {
            EXPECT_EQ(result, row.result);
            EXPECT_EQ(Records(results_), row.records);
        }
        for (int i = 0; i < results_.Length(); ++i) {
            EXPECT_EQ(std::string(results_.GetAt(i)->description.GetString()).find("SECRET"), std::string::npos);
        }
    }
}

TEST_F(UpdateCheckTest, ACancelDoesNotStopTheDriver) {
    OfferUpgrade(SignedPackage("blocker", "2.0"));
    CountingSink sink;
    sink.cancel = true;
    EXPECT_EQ(Check({"blocker"}, &sink), 0);
    EXPECT_EQ(Records(results_), (std::vector<Rec>{{0, "blocker", "2.0"}}));
    // The sink answers false to each Step but still adds it up, so the full count of four shows
    // that the run went on to its end.
    EXPECT_EQ(sink.steps, 4);
}

// The proxy of httpd.ini carries every download of the run.
TEST_F(UpdateCheckTest, ThroughAnAuthenticatingProxy) {
    OfferUpgrade(SignedPackage("blocker", "2.0"));
    const int port = StartTinyproxy();
    ASSERT_NE(port, 0);
    struct Row {
        const char* name;
        const char* password;  // base64
        int result;
    };
    const Row rows[] = {
        {"right password", "c2VjcmV0", 0},           // "secret"
        {"wrong password", "d3Jvbmc=", KIV_ERR_DOWNLOAD},  // "wrong"
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ForgetRequests();
        // The file is written whole, so the update section has to be repeated beside the proxy
        // settings.
        WriteHttpdIni("[odx update]\r\nembeddedurl=" + Url("/site/components.ini") +
                      "\r\n[HTTP Proxy Settings]\r\nProxyURL=127.0.0.1\r\nPortNumber=" + std::to_string(port) +
                      "\r\nProxy User=user\r\nProxy Password=" + row.password + "\r\nAuthentication=on\r\n");
        EXPECT_EQ(Check({"blocker"}), row.result);
        if (row.result == 0) {
            // The site file, the index and the package. The count alone would also fit a direct
            // connection; it is the empty log of the other row that shows the proxy is really in
            // the path.
            EXPECT_EQ(Requests().size(), 3u);
        } else {
            EXPECT_TRUE(Requests().empty()) << "the proxy must have refused";
        }
    }
}

TEST_F(UpdateCheckTest, ReadsProxySettings) {
    struct Row {
        const char* name;
        std::string section;
        std::string host;
        int port;
        std::string user;
        std::string password;
        int auth;
        int timeout;
    };
    // The limits as numbers: port 65535 is kept, while 70000 and -1 become 0; a host of 300
    // characters is cut to 259. The 400 letters A are valid base64 for 300 bytes, so that password
    // is refused for its length and not its form. Refused values leave an empty string or 0, and
    // the timeout is 60 when not given.
    const std::vector<Row> rows = {
        {"no section", "", "", 0, "", "", 0, 60},
        {"everything",
         "ProxyURL=  proxy.example  \r\nPortNumber=3128\r\nProxy User= user \r\nProxy Password=c2VjcmV0\r\n"
         "Authentication=on\r\nTimeout=5\r\n",
         "proxy.example", 3128, "user", "secret", 1, 5},
        {"authentication is case-sensitive", "Authentication=On\r\n", "", 0, "", "", 0, 60},
        {"highest port", "PortNumber=65535\r\n", "", 65535, "", "", 0, 60},
        {"a port that does not fit is refused", "PortNumber=70000\r\n", "", 0, "", "", 0, 60},
        {"negative port", "PortNumber=-1\r\n", "", 0, "", "", 0, 60},
        {"a password that is no base64", "Proxy Password=se*cret!\r\n", "", 0, "", "", 0, 60},
        {"a password too long to decode", "Proxy Password=" + std::string(400, 'A') + "\r\n", "", 0, "", "", 0, 60},
        {"a long host is cut", "ProxyURL=" + std::string(300, 'h') + "\r\n", std::string(259, 'h'), 0, "", "", 0, 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row writes an empty file without even the section header, so it shows the
        // defaults.
        setuptest::WriteBytes(C("proxy.ini"), row.section.empty() ? "" : "[HTTP Proxy Settings]\r\n" + row.section);
        ProxySettings proxy;
        // Stale values set beforehand, to prove that the reader resets the whole structure,
        // including fields for which the ini section has no key in these rows.
        proxy.referer = "left over";
        proxy.timeoutMicroseconds = 7;
        ReadProxyIniSettings("C:\\proxy.ini", proxy);
        EXPECT_STREQ(proxy.referer.GetString(), "");
        EXPECT_EQ(std::string(proxy.proxyHost.GetString()), row.host);
        EXPECT_EQ(proxy.proxyPort, row.port);
        EXPECT_EQ(std::string(proxy.proxyUser.GetString()), row.user);
        EXPECT_EQ(std::string(proxy.proxyPassword.GetString()), row.password);
        EXPECT_EQ(proxy.authType, row.auth);
        EXPECT_EQ(proxy.timeoutSeconds, row.timeout);
        EXPECT_EQ(proxy.timeoutMicroseconds, 0);
    }
}

}  // namespace updatechecktest
