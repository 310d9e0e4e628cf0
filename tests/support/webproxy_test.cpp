// HTTPS, proxies and downloads of the web client, against outside servers
// on 127.0.0.1: openssl s_server, the python3 test server over TLS, the
// canned-reply server standing in for a proxy, and tinyproxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/base64.h"
#include "support/httprequest.h"
#include "support/url.h"
#include "tests/support/webfixture.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/scriptserver.h"
#include "tests/testsupport/tinyproxy.h"

namespace {

using zqtest::ScriptServer;
using zqtest::SizedBody;
using zqtest::WebTest;

// The name the tests' certificates are made for; the fixture's resolver
// maps it (and proxy.test) to 127.0.0.1.
constexpr const char* kName = "zq.test";

// Processor time of the calling thread alone, not time on the clock: a wait that sleeps in the
// kernel adds next to nothing, while a busy loop adds about as much as it lasts. Just the
// difference of two readings taken on the same thread means anything.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a test that
// has to tell the two apart asks Exists. Binary mode keeps the bytes as they are.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Asks by opening for reading, so a file without read permission, or a link that leads nowhere,
// counts as absent.
bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Adds to the base fixture what the client takes from its surroundings: a name table, a trust
// file, a settings directory and two more servers. These are set process-wide, so what SetUp puts
// in place has to be taken back for the tests that follow.
class WebProxyTest : public WebTest {
protected:
    void SetUp() override {
        WebTest::SetUp();
        for (const char* name : {kName, "proxy.test"}) {
            zqtest::TableResolver::Answer answer;
            answer.name = name;
            // HostOrder gives the address in the machine's byte order and the answer holds network
            // order, hence the htonl.
            answer.addresses = {htonl(zqtest::HostOrder("127.0.0.1"))};
            resolver_.byName.emplace_back(name, answer);
        }
        zqplat::SetResolver(&resolver_);
        // httpd.ini of the tests lies in the root, not beside the program.
        settingsDirectory_ = DrivePath(RootPath()) + "\\";
        // The pointer comes from a member, not from a temporary, so the text stays alive for the
        // whole test. TearDown puts nullptr back before the string is destroyed.
        HttpRequest::SetSettingsDirectoryForTest(settingsDirectory_.c_str());
        // OpenSSL takes its default trust store from these two variables. trusted.pem is there
        // once Trust has written it, and the directory that does not exist keeps certificates
        // installed on the machine from deciding a test's result.
        setenv("SSL_CERT_FILE", HostPath("trusted.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", HostPath("no-such-dir").c_str(), 1);
    }
    // Runs for each test, also for those that started neither server, so Stop has to accept a
    // server that is not running. The servers and the settings go first and the base fixture last,
    // since the servers work with files below its directory.
    void TearDown() override {
        tls_.Stop();
        proxy_.Stop();
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        HttpRequest::SetSettingsDirectoryForTest(nullptr);
        WebTest::TearDown();
    }

    // "Z:\..." for a host path.
    static std::string DrivePath(const std::string& host) {
        // For example /tmp/t/f.bin becomes Z:\tmp\t\f.bin. The host path must be absolute, because
        // without the leading slash the result would have no backslash after the colon.
        std::string path = "Z:" + host;
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
        return path;
    }

    // A self-signed certificate and its key (name.pem, name.key) made by
    // openssl req; san as for -addext ("" for none).
    void MakeCertificate(const std::string& name, const std::string& commonName, const std::string& san = "") {
        // Calling this again with the same name replaces both files, which lets a table of rows
        // make a new server certificate for each row. -nodes leaves the key without a passphrase,
        // so that a server can load it unattended. An elliptic-curve key is quick to make, which
        // matters with two certificates a row.
        std::vector<std::string> argv{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-keyout",
                                      HostPath(name + ".key"), "-out", HostPath(name + ".pem"), "-subj",
                                      "/CN=" + commonName};
        // Without san the extension is left out altogether, so the common name is what remains for
        // the client to compare with the host.
        if (!san.empty()) {
            argv.push_back("-addext");
            argv.push_back("subjectAltName=" + san);
        }
        // A fatal assertion leaves just this helper, not the test that called it. The test runs on
        // and its later checks fail too, so the first message is the one to read.
        ASSERT_EQ(0, zqtest::RunHostTool(argv, nullptr)) << "openssl req must be installed";
    }
    // Replaces the whole trust file, so one certificate is trusted at a time. Being self-signed,
    // it serves as its own root. The certificate test changes the file between requests and
    // expects the next request to go by the new content.
    void Trust(const std::string& name) { WriteHostFile("trusted.pem", ReadFile(HostPath(name + ".pem"))); }

    // The python3 test server over TLS with the certificate, recording.
    void StartTls(const std::string& name) {
        // MakeCertificate must have written both files before. The server records requests in
        // recorded.txt, and the server name from the handshake is read from a second file beside
        // it.
        ASSERT_TRUE(tls_.Start("httptestserver.py", {"--tls", HostPath(name + ".pem"), HostPath(name + ".key"),
                                                     "--record", HostPath("recorded.txt")}));
    }
    std::string TlsRecorded() const { return ReadFile(HostPath("recorded.txt")); }
    // The name the client sent in the TLS handshake; the tests expect "-" when it sent none.
    std::string Sni() const { return ReadFile(HostPath("recorded.txt.sni")); }

    // tinyproxy on a free port with Basic authorization user:secret.
    void StartTinyproxy() {
        ASSERT_TRUE(zqtest::StartTinyproxy(proxy_, HostPath("tinyproxy.conf")))
            << "tinyproxy must be installed (tinyproxy-bin)";
    }
    // Gives a port on which nothing listens at that moment. It is not reserved, so another process
    // could take it before the test uses it.
    static int FreePort() { return zqtest::FreeLoopbackPort(); }

    // The record holds the caller's pointers and copies no text, so the strings must live until
    // the record has been used. Giving a user turns on authType 1. Fields not set here, such as
    // referer, stay null from the value initialization, and host may itself be null to describe
    // "no proxy".
    static ProxySettings Proxy(const char* host, int port, const char* user = nullptr,
                               const char* password = nullptr) {
        ProxySettings record{};
        record.proxyHost = host;
        record.proxyPort = static_cast<uint16_t>(port);
        record.proxyUser = user;
        record.proxyPassword = password;
        record.authType = user != nullptr ? 1 : 0;
        record.timeoutSeconds = 10;
        return record;
    }
    // Makes the request without connecting, so that a test can still set the method, body, proxy
    // or time-outs before it calls Connect.
    std::unique_ptr<HttpRequest> Secure(const char* host, int port, const char* path) const {
        return std::make_unique<HttpRequest>("https", host, port, path, "");
    }
    // This member hides the client's class of the same name inside the tests, which is why they
    // write ::Url when they mean the class.
    std::string Url(const char* scheme, const char* host, int port, const char* path) const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
    }

    // Installed by address in SetUp, so it must outlive the lookups a test makes.
    zqtest::TableResolver resolver_;
    std::string settingsDirectory_;
    // The TLS origin and tinyproxy have servers of their own here, apart from the one behind
    // Port(), so a test can run a plain server, a TLS server and a proxy side by side.
    ScriptServer tls_;
    ScriptServer proxy_;
};

// ------------------------------------------------------------ certificates

TEST_F(WebProxyTest, CertificateNamesTheRequestedHostExactly) {
    // trusted tells whether the server's own certificate goes into the trust file or another one
    // made for the same name. sni is the name the server should have seen, "-" for none.
    struct Row {
        const char* name;
        const char* commonName;
        const char* san;
        const char* host;
        bool trusted;
        int result;
        const char* sni;
    };
    // Together the rows fix the matching rule: the common name must equal the host in full and in
    // the same case, and a wildcard is compared as plain text. A DNS entry can stand in for a
    // common name that differs, while an IP entry counts for a host given as an address and not
    // for a name that resolves to it.
    const Row rows[] = {
        {"common name", "zq.test", "", "zq.test", true, HTTP_OK, "zq.test"},
        {"common name in other case", "ZQ.test", "", "zq.test", true, HTTP_BAD_CERTIFICATE, "zq.test"},
        {"wildcard is no pattern", "*.test", "", "zq.test", true, HTTP_BAD_CERTIFICATE, "zq.test"},
        {"longer common name", "zq.test.evil", "", "zq.test", true, HTTP_BAD_CERTIFICATE, "zq.test"},
        {"subjectAltName DNS", "other.example", "DNS:zq.test", "zq.test", true, HTTP_OK, "zq.test"},
        {"subjectAltName IP, no SNI", "other.example", "IP:127.0.0.1", "127.0.0.1", true, HTTP_OK, "-"},
        {"IP entry does not name a host", "other.example", "IP:127.0.0.1", "zq.test", true, HTTP_BAD_CERTIFICATE,
         "zq.test"},
        {"untrusted", "zq.test", "", "zq.test", false, HTTP_BAD_CERTIFICATE, "zq.test"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakeCertificate("server", row.commonName, row.san);
        // Has the right name but another key. In the untrusted row the refusal therefore comes
        // from the missing trust, not from a wrong name or an empty trust file.
        MakeCertificate("other", "zq.test");
        Trust(row.trusted ? "server" : "other");
        StartTls("server");
        // A recording left by the row before would look like a request of this row and spoil the
        // check that nothing was sent.
        std::remove(HostPath("recorded.txt").c_str());
        auto request = Secure(row.host, tls_.Port(), "/size/3000");
        // Connect reports success even in the rows with a bad certificate: the handshake and its
        // check show their result in Send.
        ASSERT_EQ(HTTP_OK, request->Connect());
        EXPECT_EQ(row.result, request->Send());
        // The name travels in the client's first handshake message, before the certificate is
        // seen, so it is recorded in refused rows as well. A literal address is not allowed there,
        // hence the "-" row.
        EXPECT_EQ(row.sni, Sni());
        if (row.result == HTTP_OK) {
            EXPECT_EQ(200, request->StatusCode());
            EXPECT_TRUE(SizedBody(3000) == Data(*request)) << "body of " << request->DataLength() << " bytes";
        } else {
            EXPECT_FALSE(Exists(HostPath("recorded.txt"))) << "no request byte before the check";
        }
        // The next row writes a new certificate under the same file name, and the server has to
        // start again to load it.
        tls_.Stop();
    }
}

TEST_F(WebProxyTest, CommonNameWithAnEmbeddedNulNeverMatches) {
    // openssl req cannot write a NUL into a name; python3-cryptography can.
    const std::string script =
        "import datetime, sys\n"
        "from cryptography import x509\n"
        "from cryptography.x509.oid import NameOID\n"
        "from cryptography.hazmat.primitives import hashes, serialization\n"
        "from cryptography.hazmat.primitives.asymmetric import ec\n"
        "key = ec.generate_private_key(ec.SECP256R1())\n"
        "name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'zq.test\\x00.evil.example')])\n"
        "now = datetime.datetime.utcnow()\n"
        "cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())\n"
        "        .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))\n"
        "        .not_valid_after(now + datetime.timedelta(days=2)).sign(key, hashes.SHA256()))\n"
        "open(sys.argv[1], 'wb').write(cert.public_bytes(serialization.Encoding.PEM))\n"
        "open(sys.argv[2], 'wb').write(key.private_bytes(serialization.Encoding.PEM,\n"
        "    serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))\n";
    // The script's backslash is doubled in the C++ text, so Python receives the escape \x00 and
    // puts a real NUL into the name. The two paths arrive as sys.argv[1] and sys.argv[2].
    ASSERT_EQ(0, zqtest::RunHostTool({zqtest::PythonProgram(), "-c", script, HostPath("nul.pem"), HostPath("nul.key")},
                                     nullptr))
        << "python3-cryptography must be installed";
    // With the certificate trusted, the name is what is left to refuse. A comparison that stops at
    // the NUL would read zq.test, find it equal to the host and accept it.
    Trust("nul");
    StartTls("nul");
    auto request = Secure(kName, tls_.Port(), "/size/10");
    ASSERT_EQ(HTTP_OK, request->Connect());
    EXPECT_EQ(HTTP_BAD_CERTIFICATE, request->Send());
}

// ------------------------------------------------------------ TLS replies

TEST_F(WebProxyTest, RepliesOverTls) {
    MakeCertificate("server", kName);
    Trust("server");
    StartTls("server");
    // result tells whether the exchange itself worked and status what the server answered, so a
    // 404 goes with HTTP_OK. data and error are separate buffers: the text of the 404 is expected
    // in error, that of the 500 in data.
    struct Row {
        const char* name;
        const char* method;
        const char* path;
        int result;
        int status;
        std::string data;
        std::string error;
    };
    // A TLS record carries at most 16384 bytes, so 70000 bytes need at least five. A close without
    // close_notify does no harm once Content-Length is reached. Without a length, the same close
    // cannot be told from a cut connection, so the result is a read failure and the data is
    // dropped, although the status was already read.
    const Row rows[] = {
        {"a body over many blocks, no close_notify", "GET", "/size/70000", HTTP_OK, 200, SizedBody(70000), ""},
        {"query through a redirect", "GET", "/redirect/0", HTTP_OK, 200, "done", ""},
        {"error page", "GET", "/notfound", HTTP_OK, 404, "", "missing page"},
        {"server error", "GET", "/broken", HTTP_OK, 500, "server broke", ""},
        {"headers and an empty body", "GET", "/size/0", HTTP_OK, 200, "", ""},
        {"closed before Content-Length", "GET", "/short", HTTP_READ_FAILED, 200, "", ""},
        {"no length, no close_notify", "GET", "/nolength/3000", HTTP_READ_FAILED, 200, "", ""},
        {"HEAD has no body", "HEAD", "/size/10", HTTP_OK, 200, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = Secure(kName, tls_.Port(), row.path);
        ASSERT_EQ(HTTP_OK, request->SetMethod(row.method));
        ASSERT_EQ(HTTP_OK, request->Connect());
        EXPECT_EQ(row.result, request->Send());
        EXPECT_EQ(row.status, request->StatusCode());
        EXPECT_TRUE(row.data == Data(*request)) << "body of " << request->DataLength() << " bytes";
        // The buffer is sized from ErrorLength first and the copy is skipped when there is no
        // error text, so CopyErrorData is not called with a size of zero.
        std::string error(request->ErrorLength(), '\0');
        if (!error.empty()) request->CopyErrorData(error.data(), static_cast<int>(error.size()));
        EXPECT_EQ(row.error, error);
    }
}

TEST_F(WebProxyTest, RedirectsSwitchBetweenPlainAndTls) {
    MakeCertificate("server", kName);
    Trust("server");
    StartTls("server");
    StartHttp();
    // A Location without a query would keep the requested one (the URL).
    const std::string toPlain = Url("http", "127.0.0.1", Port(), "/size/10?r=1");
    const std::string toTls = Url("https", kName, tls_.Port(), "/size/20?r=1");
    struct Row {
        const char* name;
        std::string url;
        bool endsOnTls;
        int length;
    };
    // The whole target URL follows "/goto?" as its query, and the server answers with a redirect
    // to it. The two lengths differ, so a body taken from the wrong server would not match.
    const Row rows[] = {
        {"TLS to plain", Url("https", kName, tls_.Port(), "/goto?") + toPlain, false, 10},
        {"plain to TLS", Url("http", "127.0.0.1", Port(), "/goto?") + toTls, true, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::Url url(row.url.c_str());
        // The request is not freed here and is used while url is in scope. Unlike the requests
        // made by Secure, it is sent without a Connect call in the test.
        HttpRequest* request = url.GetRequest();
        ASSERT_NE(nullptr, request);
        ASSERT_EQ(HTTP_OK, request->Send());
        EXPECT_EQ(1, request->RedirectCount());
        // UsesTls speaks of the connection the redirect ended on, not of the scheme in the URL the
        // test began with.
        EXPECT_EQ(row.endsOnTls, request->UsesTls());
        EXPECT_TRUE(SizedBody(row.length) == Data(*request));
    }
}

TEST_F(WebProxyTest, PostOverTlsGoesOutInPieces) {
    MakeCertificate("server", kName);
    Trust("server");
    StartTls("server");
    // 30000 bytes are three full pieces of 8192 (24576) and a last one of 5424, so both a full and
    // a partly filled piece go through TLS. The echo shows that none is lost, repeated or out of
    // order.
    const std::string body = SizedBody(30000);  // several 8192-byte pieces
    auto request = Secure(kName, tls_.Port(), "/echo");
    // The method and the body are set before Connect, while the request is not yet under way.
    ASSERT_EQ(HTTP_OK, request->SetPost(true));
    ASSERT_EQ(HTTP_OK, request->SetBody(body.data(), static_cast<int>(body.size())));
    ASSERT_EQ(HTTP_OK, request->Connect());
    ASSERT_EQ(HTTP_OK, request->Send());
    EXPECT_TRUE(body == Data(*request)) << "body of " << request->DataLength() << " bytes";
}

TEST_F(WebProxyTest, FirstTlsExchangeSetsAStageLengthOfZeroAndNoSteps) {
    MakeCertificate("server", kName);
    Trust("server");
    StartTls("server");
    // Declared before the request, so it is destroyed after it: the request is given a pointer to
    // the sink.
    zqtest::RecordingSink sink;
    auto request = Secure(kName, tls_.Port(), "/size/50000");
    ASSERT_EQ(HTTP_OK, request->SetProgress(&sink));
    ASSERT_EQ(HTTP_OK, request->Connect());
    ASSERT_EQ(HTTP_OK, request->Send());
    // The whole list is compared, so a single further call would fail the test, even though the
    // reply brings 50000 bytes.
    EXPECT_EQ(std::vector<std::string>{"length 0"}, sink.calls);
}

TEST_F(WebProxyTest, OpensslServerWithCloseNotify) {
    MakeCertificate("server", kName);
    Trust("server");
    std::filesystem::create_directories(HostPath("www"));
    WriteHostFile("www/page.txt", "served by s_server\n");
    ScriptServer server;
    // Port 0 lets the system choose a free port, which the server then prints. -WWW serves files
    // relative to its working directory, given as the last argument, so /page.txt is www/page.txt.
    ASSERT_TRUE(server.StartProgram(
        {"openssl", "s_server", "-accept", "127.0.0.1:0", "-WWW", "-cert", HostPath("server.pem"), "-key",
         HostPath("server.key")},
        [](const std::string& line) {
            const size_t colon = line.rfind(':');
            return line.rfind("ACCEPT", 0) == 0 && colon != std::string::npos ? std::atoi(line.c_str() + colon + 1)
                                                                               : 0;
        },
        HostPath("www").c_str()));
    // The out directory is not created by the test, so the download has to make it.
    const std::string target = DrivePath(HostPath("out/page.txt"));
    EXPECT_EQ(HTTP_OK, DownloadUrlToFile(Url("https", kName, server.Port(), "/page.txt").c_str(), target.c_str(),
                                         nullptr, nullptr));
    EXPECT_EQ("served by s_server\n", ReadFile(HostPath("out/page.txt")));
}

// A peer that stops answering is waited for on the socket, not by spinning:
// the request gives up after the time-outs using little processor time.
TEST_F(WebProxyTest, StalledTlsPeerIsWaitedForWithoutSpinning) {
    MakeCertificate("server", kName);
    Trust("server");
    StartTls("server");
    StartCanned("", "stall");  // accepts and never answers the handshake
    struct Row {
        const char* name;
        int port;
        const char* path;
        int result;
    };
    // The two rows stop at different stages: without a handshake there is no connection to speak
    // of, while a peer that falls silent after the handshake gives a failed read.
    const Row rows[] = {
        {"handshake never answered", Port(), "/", HTTP_CANNOT_CONNECT},
        {"reply never sent", tls_.Port(), "/stall", HTTP_READ_FAILED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = Secure(kName, row.port, row.path);
        // Both time-outs are cut to one second, since the rows wait on different ones and the test
        // should not sit through the defaults.
        request->SetSocketTimeout(1);
        request->SetTlsTimeout(1);
        ASSERT_EQ(HTTP_OK, request->Connect());
        // The reading is taken after Connect, so the difference covers Send alone. Spinning
        // through a wait of one second would use close to 1.0 s of processor time, well above the
        // limit of 0.3, while a sleeping wait stays near zero.
        const double before = ThreadCpuSeconds();
        EXPECT_EQ(row.result, request->Send());
        EXPECT_LT(ThreadCpuSeconds() - before, 0.3) << "the wait must sleep on the socket";
    }
}

// ------------------------------------------------------------ hostile peers

// Sanitizers keep shadow memory of their own: the peak of a fetch says
// nothing about the client then.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasurePeak = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has an #if of its own: a preprocessor that does not know __has_feature could
// not parse it as part of the condition above.
constexpr bool kMeasurePeak = false;
#else
constexpr bool kMeasurePeak = true;
#endif
#else
constexpr bool kMeasurePeak = true;
#endif

// Each row: a hostile (or plain) server, what tools/zqfetch asks of it,
// the result, and the bounds the whole fetch stays within: the tool's peak
// resident memory and the time it takes. Before these bounds existed, the
// endless headers grew without limit, the NUL stream behind CONNECT and
// the trickle ran for as long as the peer liked, and a body was held
// whole (twice) in memory.
TEST_F(WebProxyTest, HostilePeersStayWithinBounds) {
    // The tool resolves names for itself: the servers are named by address.
    MakeCertificate("server", "other.example", "IP:127.0.0.1");
    Trust("server");
    constexpr long kMiB = 1024 * 1024;
    // 268435456 bytes, more than ten times the 24 MiB the fetch may use, so holding the body even
    // once would break the bound.
    constexpr long kHuge = 256 * kMiB;
    const std::string huge = std::to_string(kHuge);
    // The limits apply to the whole run of the tool, its start included. peakMiB and seconds are
    // upper bounds, not expected values.
    struct Row {
        const char* name;
        std::vector<std::string> server;  // script and arguments; TLS arguments are added for tls
        bool tls;
        std::vector<std::string> options;  // of zqfetch; "@proxy" stands for --proxy and the server
        std::string path;                  // "@port" stands for the server's port
        int result;
        long fileSize;  // -1: no file may be left
        long peakMiB;
        int seconds;
    };
    // The plain and TLS rows come mostly in pairs, because the same fault can end differently: a
    // huge body without a length is complete on a plain close and a failure on a TLS cut. In the
    // steady trickle, 100 bytes at 50 a second take about 2 s, long enough for the low-speed rule
    // to judge it. The memory row asks for 80 MiB against the limit of 64 and may peak at 64 + 24
    // = 88 MiB.
    const Row rows[] = {
        {"endless header lines", {"hostileserver.py", "endless-headers"}, false, {}, "/", HTTP_BAD_STATUS_LINE, -1,
         24, 20},
        {"endless header lines over TLS", {"hostileserver.py", "endless-headers"}, true, {}, "/",
         HTTP_BAD_STATUS_LINE, -1, 24, 20},
        {"NUL stream behind CONNECT", {"hostileserver.py", "nul-stream"}, false, {"@proxy"}, "https-via-proxy",
         HTTP_CANNOT_CONNECT, -1, 24, 20},
        {"trickle past the deadline", {"hostileserver.py", "trickle", "100000"}, false, {"--deadline", "1000"}, "/",
         HTTP_READ_FAILED, -1, 24, 15},
        {"trickle over TLS past the deadline", {"hostileserver.py", "trickle", "100000"}, true,
         {"--deadline", "1000"}, "/", HTTP_READ_FAILED, -1, 24, 15},
        // The update check's site file (2 minutes) on a server that sends
        // one byte a second: its deadline ends it, long before the
        // low-speed rule (60 s) would.
        {"site file at 1 byte/s ends at its deadline", {"hostileserver.py", "drip", "100000", "0"}, false,
         {"--deadline", "2000"}, "/", HTTP_READ_FAILED, -1, 24, 15},
        {"site file over TLS at 1 byte/s ends at its deadline", {"hostileserver.py", "drip", "100000", "0"}, true,
         {"--deadline", "2000"}, "/", HTTP_READ_FAILED, -1, 24, 15},
        // A package file (30 minutes) that stalls to one byte a second after
        // 100 KiB: the low-speed rule ends it.
        {"download at 1 byte/s after 100 KiB ends by the low-speed rule",
         {"hostileserver.py", "drip", "1000000", "102400"}, false, {"--low-speed", "1024", "2000"}, "/",
         HTTP_READ_FAILED, -1, 24, 15},
        {"download over TLS at 1 byte/s after 100 KiB ends by the low-speed rule",
         {"hostileserver.py", "drip", "1000000", "102400"}, true, {"--low-speed", "1024", "2000"}, "/",
         HTTP_READ_FAILED, -1, 24, 15},
        // 50 bytes a second is slow but well above 10: the rule lets it be.
        {"steady trickle above the low-speed rule", {"hostileserver.py", "trickle", "100"}, false,
         {"--low-speed", "10", "1000"}, "/", HTTP_OK, 100, 24, 20},
        {"steady trickle over TLS above the low-speed rule", {"hostileserver.py", "trickle", "100"}, true,
         {"--low-speed", "10", "1000"}, "/", HTTP_OK, 100, 24, 20},
        {"empty body over TLS", {"httptestserver.py"}, true, {}, "/size/0", HTTP_OK, 0, 24, 20},
        {"bodiless redirect over TLS", {"httptestserver.py"}, true, {}, "/goto?https://127.0.0.1:@port/size/5",
         HTTP_OK, 5, 24, 20},
        {"TLS cut short without a length", {"httptestserver.py"}, true, {}, "/nolength/5000", HTTP_READ_FAILED, -1,
         24, 20},
        {"huge body streamed to the file", {"hostileserver.py", "huge", huge}, false, {}, "/", HTTP_OK, kHuge, 24,
         120},
        {"huge body over TLS streamed to the file", {"hostileserver.py", "huge", huge}, true, {}, "/", HTTP_OK, kHuge,
         24, 120},
        {"huge body without a length, closed plainly", {"hostileserver.py", "huge-nolength", huge}, false, {}, "/",
         HTTP_OK, kHuge, 24, 120},
        {"huge body without a length, TLS cut", {"hostileserver.py", "huge-nolength", huge}, true, {}, "/",
         HTTP_READ_FAILED, -1, 24, 120},
        // A body kept in memory is bounded at 64 MiB.
        {"huge body kept in memory", {"hostileserver.py", "huge", std::to_string(80 * kMiB)}, false, {"--memory"},
         "/", HTTP_NO_MEMORY, -1, 64 + 24, 60},
    };
    std::filesystem::create_directories(HostPath("dl"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first entry is the script and the rest are its arguments. The TLS arguments go in
        // last, after the script's own.
        std::vector<std::string> arguments(row.server.begin() + 1, row.server.end());
        if (row.tls) arguments.insert(arguments.end(), {"--tls", HostPath("server.pem"), HostPath("server.key")});
        ScriptServer server;
        ASSERT_TRUE(server.Start(row.server[0].c_str(), arguments));
        const std::string port = std::to_string(server.Port());
        // The fetch runs in a process of its own, so its peak memory is not mixed with that of the
        // test program and of earlier rows.
        std::vector<std::string> argv{ZQ_FETCH_TOOL};
        for (const std::string& option : row.options) {
            // The port is known once the server has started, so the table holds placeholders that
            // are filled in here.
            if (option == "@proxy") {
                argv.insert(argv.end(), {"--proxy", "127.0.0.1:" + port});
            } else {
                argv.push_back(option);
            }
        }
        std::string url;
        // The tool has to ask the proxy for a tunnel to this name and gets no further, so it needs
        // neither a lookup of the name nor a server on port 4443.
        if (row.path == "https-via-proxy") {
            url = std::string("https://") + kName + ":4443/x";
        } else {
            std::string path = row.path;
            if (const size_t at = path.find("@port"); at != std::string::npos) path.replace(at, 5, port);
            url = Url(row.tls ? "https" : "http", "127.0.0.1", server.Port(), path.c_str());
        }
        const std::string target = HostPath("dl/out.bin");
        // The rows share one target, and a file left by a successful row would hide that a later
        // one wrote nothing, or make a failed one look as if it had kept its file.
        std::remove(target.c_str());
        argv.insert(argv.end(), {url, DrivePath(target)});

        std::string output;
        const auto start = std::chrono::steady_clock::now();
        // The exit status is not looked at, since many rows expect a failure. The verdict is read
        // from the tool's printed lines.
        zqtest::RunHostTool(argv, &output);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The line end is part of the search, so that a result of 1 is not found in a printed 12.
        EXPECT_NE(std::string::npos, output.find("result " + std::to_string(row.result) + "\n")) << output;
        EXPECT_LT(seconds, row.seconds);
        const size_t peakAt = output.find("peak ");
        ASSERT_NE(std::string::npos, peakAt) << output;
        // The 5 skips "peak " and atol stops at the first character that is no digit. The tool
        // prints KiB, so a bound of 24 MiB is compared as 24576.
        const long peakKiB = std::atol(output.c_str() + peakAt + 5);
        if (kMeasurePeak) {
            EXPECT_LT(peakKiB, row.peakMiB * 1024) << "peak of the fetch in KiB";
        }
        // -1 and 0 differ: -1 demands that there is no file, 0 that there is one and it is empty,
        // as for the empty body over TLS.
        if (row.fileSize < 0) {
            EXPECT_FALSE(Exists(target));
        } else {
            EXPECT_EQ(row.fileSize, static_cast<long>(std::filesystem::file_size(target)));
        }
        EXPECT_FALSE(Exists(target + ".dl0")) << "no partial file left behind";
    }
}

// ------------------------------------------------------------ proxies

TEST_F(WebProxyTest, PlainRequestThroughAProxyNamesTheAbsoluteTarget) {
    struct Row {
        const char* name;
        const char* url;
        const char* user;
        const char* requestLine;
        const char* authorization;  // null: no such line
    };
    // The port is written into the target even when it is the default 80 and the URL leaves it
    // out.
    const Row rows[] = {
        {"port 80 written", "http://zq.test/a/b?x=1", nullptr, "GET http://zq.test:80/a/b?x=1 HTTP/1.0", nullptr},
        {"own port", "http://zq.test:8080/", nullptr, "GET http://zq.test:8080/ HTTP/1.0", nullptr},
        {"Basic authorization", "http://zq.test/f", "user", "GET http://zq.test:80/f HTTP/1.0",
         "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ="},
    };
    StartCanned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::Url url(row.url);
        const ProxySettings record = Proxy("127.0.0.1", Port(), row.user, row.user ? "secret" : nullptr);
        ASSERT_EQ(HTTP_OK, url.SetProxy(&record, true));
        HttpRequest* request = url.GetRequest();
        ASSERT_NE(nullptr, request);
        ASSERT_EQ(HTTP_OK, request->Send());
        EXPECT_EQ("ok", Data(*request));
        const std::string recorded = Recorded();
        // Position 0 means the recording starts with the request line, and Host must follow at
        // once. Host names the proxy's address and port here, while the origin stands in the
        // request line.
        EXPECT_EQ(0u, recorded.find(std::string(row.requestLine) + "\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
                                    "\r\n"))
            << recorded;
        // Checked in both directions: the header must be there with a user and must be absent
        // without one, so credentials are not sent unasked.
        EXPECT_EQ(row.authorization != nullptr, recorded.find("Proxy-Authorization") != std::string::npos);
        if (row.authorization != nullptr) {
            EXPECT_NE(std::string::npos, recorded.find(row.authorization));
        }
    }
}

TEST_F(WebProxyTest, TunnelRepliesOtherThan200Fail) {
    struct Row {
        const char* name;
        const char* reply;
        const char* mode;
        int result;
    };
    // An answer that is HTTP but not 200, and no answer at all, both count as no connection. A
    // reply that is not HTTP is told apart as a bad status line.
    const Row rows[] = {
        {"authorization refused", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "reply",
         HTTP_CANNOT_CONNECT},
        {"forbidden", "HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n", "reply", HTTP_CANNOT_CONNECT},
        {"garbled", "SMTP ready\r\n\r\n", "reply", HTTP_BAD_STATUS_LINE},
        {"closed without a word", "", "reply", HTTP_CANNOT_CONNECT},
        {"no answer within the socket time-out", "", "stall", HTTP_CANNOT_CONNECT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCanned(row.reply, row.mode);
        auto request = Secure(kName, 4443, "/x");
        ProxySettings record = Proxy("127.0.0.1", Port(), "user", "secret");
        // Changed before SetProxy, which takes the time-out over into the request. One second
        // keeps the stalled row short.
        record.timeoutSeconds = 1;
        ASSERT_EQ(HTTP_OK, request->SetProxy(&record, true));
        // Connect succeeds in these rows too: the CONNECT is answered, and its refusal reported,
        // in Send.
        ASSERT_EQ(HTTP_OK, request->Connect());
        EXPECT_EQ(row.result, request->Send());
        // The full recording is compared, not a part of it, so this also shows that no handshake
        // byte and no request for /x followed the refused CONNECT.
        EXPECT_EQ("CONNECT zq.test:4443 HTTP/1.0\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
                  "Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n",
                  Recorded());
    }
}

TEST_F(WebProxyTest, TlsThroughTinyproxyCarriesCredentialsOnlyInTheConnect) {
    // tinyproxy is a separate process that does not see the test's name table. The origin is
    // therefore named by its address, and the certificate needs an IP entry to match it.
    MakeCertificate("server", "other.example", "IP:127.0.0.1");
    Trust("server");
    StartTls("server");
    StartTinyproxy();
    struct Row {
        const char* name;
        const char* password;
        int result;
    };
    const Row rows[] = {
        {"right password", "secret", HTTP_OK},
        {"wrong password: 407 to the CONNECT", "wrong", HTTP_CANNOT_CONNECT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(HostPath("recorded.txt").c_str());
        auto request = Secure("127.0.0.1", tls_.Port(), "/size/5000");
        const ProxySettings record = Proxy("127.0.0.1", proxy_.Port(), "user", row.password);
        ASSERT_EQ(HTTP_OK, request->SetProxy(&record, true));
        ASSERT_EQ(HTTP_OK, request->Connect());
        EXPECT_EQ(row.result, request->Send());
        // After a refused CONNECT the origin has seen no request, so there is no body or recording
        // to check.
        if (row.result != HTTP_OK) continue;
        EXPECT_TRUE(SizedBody(5000) == Data(*request)) << "body of " << request->DataLength() << " bytes";
        // Inside the tunnel the origin is spoken to as itself.
        const std::string recorded = TlsRecorded();
        EXPECT_EQ(0u, recorded.find("GET /size/5000 HTTP/1.0\r\n")) << recorded;
        // Inside the tunnel Host names the origin, unlike a plain request through a proxy, where
        // it names the proxy.
        EXPECT_NE(std::string::npos, recorded.find("Host: 127.0.0.1:" + std::to_string(tls_.Port()) + "\r\n"))
            << recorded;
        EXPECT_EQ(std::string::npos, recorded.find("Proxy-Authorization")) << "credentials stay with the proxy";
    }
}

TEST_F(WebProxyTest, PlainThroughTinyproxy) {
    StartHttp();
    StartTinyproxy();
    // A real proxy has to accept the absolute target and the credentials and fetch from the origin
    // itself, which the canned replies cannot show.
    auto request = Request("/size/2000");
    const ProxySettings record = Proxy("127.0.0.1", proxy_.Port(), "user", "secret");
    ASSERT_EQ(HTTP_OK, request->SetProxy(&record, true));
    ASSERT_EQ(HTTP_OK, request->Connect());
    ASSERT_EQ(HTTP_OK, request->Send());
    EXPECT_EQ(200, request->StatusCode());
    EXPECT_TRUE(SizedBody(2000) == Data(*request)) << "body of " << request->DataLength() << " bytes";
}

// ------------------------------------------------------------ settings

TEST_F(WebProxyTest, SetProxyCopiesTheRecord) {
    HttpRequest request("http", "127.0.0.1", 80, "/", "");
    EXPECT_EQ(HTTP_BAD_ARGUMENT, request.SetProxy(nullptr, true));
    // With port 0 in the record, the 3128 of the URL text is used. The httpd.ini rows show the
    // other case, where a port given separately wins over the one in the URL.
    ProxySettings record = Proxy("http://proxy.test:3128/", 0, "u", "p");
    record.referer = "http://from.example/";
    record.timeoutSeconds = 7;
    // The second argument becomes the permission to load httpd.ini later, and false here is what
    // MayLoadProxySettings returns below.
    ASSERT_EQ(HTTP_OK, request.SetProxy(&record, false));
    EXPECT_TRUE(request.ProxyInUse());
    EXPECT_STREQ("proxy.test", request.ProxyHost().GetString()) << "a URL text counts by its host";
    EXPECT_EQ(3128, request.ProxyPort()) << "and its port when the record has none";
    EXPECT_EQ(1, request.AuthType());
    EXPECT_STREQ("http://from.example/", request.Referer().GetString());
    EXPECT_EQ(7, request.GetSocketTimeout());
    EXPECT_FALSE(request.MayLoadProxySettings());

    // An empty host is a valid record, not an error: it switches off the proxy set before.
    const ProxySettings none = Proxy("", 0);
    ASSERT_EQ(HTTP_OK, request.SetProxy(&none, true));
    EXPECT_FALSE(request.ProxyInUse());
}

TEST_F(WebProxyTest, SetProxyUnderWayOnlyChangesMayLoad) {
    StartHttp();
    auto request = Request("/size/1");
    ASSERT_EQ(HTTP_OK, Run(*request));
    // A finished plain exchange that was not closed stays under way.
    ASSERT_TRUE(request->IsUnderWay());
    const ProxySettings record = Proxy("proxy.test", 3128);
    // The call fails and yet has an effect: the proxy of the record is refused, but the permission
    // to load settings is still changed. A caller must not take the error to mean that nothing
    // happened.
    EXPECT_EQ(HTTP_UNDER_WAY, request->SetProxy(&record, false));
    EXPECT_FALSE(request->ProxyInUse());
    EXPECT_FALSE(request->MayLoadProxySettings());
}

TEST_F(WebProxyTest, LoadProxySettingsFromHttpdIni) {
    struct Row {
        const char* name;
        const char* ini;  // null: no file
        bool inUse;
        const char* host;
        int port;
        int authType;
        int timeout;
    };
    // The values are compared exactly. Enabled is off when missing or "off", and other texts such
    // as "OFF" or "yes" turn it on; Authentication works the other way round and needs "on"
    // itself. PortNumber wins over a port in ProxyURL (81 over 8080), and 60 is the time-out when
    // the file gives none.
    const Row rows[] = {
        {"no file", nullptr, false, "", 0, 0, 60},
        {"Enabled off", "Enabled=off\nProxyURL=proxy.test\nPortNumber=3128\n", false, "", 0, 0, 60},
        {"Enabled missing", "ProxyURL=proxy.test\nPortNumber=3128\n", false, "", 0, 0, 60},
        {"Enabled OFF counts as on", "Enabled=OFF\nProxyURL=proxy.test\nPortNumber=3128\n", true, "proxy.test", 3128,
         0, 60},
        {"Authentication on", "Enabled=on\nProxyURL=proxy.test\nPortNumber=8\nAuthentication=on\nTimeout=9\n", true,
         "proxy.test", 8, 1, 9},
        {"Authentication ON is none", "Enabled=on\nProxyURL=proxy.test\nAuthentication=ON\n", true, "proxy.test", 0,
         0, 60},
        {"URL form", "Enabled=on\nProxyURL=http://proxy.test:8080/\n", true, "proxy.test", 8080, 0, 60},
        {"URL form with PortNumber", "Enabled=on\nProxyURL=http://proxy.test:8080\nPortNumber=81\n", true,
         "proxy.test", 81, 0, 60},
        {"empty ProxyURL", "Enabled=yes\nPortNumber=81\n", true, "", 81, 0, 60},
        // 65617 would wrap to 81: a port that does not fit is refused.
        {"PortNumber beyond 65535", "Enabled=on\nProxyURL=proxy.test\nPortNumber=65617\n", true, "proxy.test", 0, 0,
         60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row needs the file to be absent, and the others must not see the settings of
        // the row before.
        std::remove(HostPath("httpd.ini").c_str());
        if (row.ini != nullptr) WriteHostFile("httpd.ini", std::string("[HTTP Proxy Settings]\n") + row.ini);
        HttpRequest request("http", "127.0.0.1", 80, "/", "");
        // Called directly, so the table tests the reading of the file without making a connection.
        request.LoadProxySettings();
        EXPECT_EQ(row.inUse, request.ProxyInUse());
        EXPECT_STREQ(row.host, request.ProxyHost().GetString());
        EXPECT_EQ(row.port, request.ProxyPort());
        EXPECT_EQ(row.authType, request.AuthType());
        EXPECT_EQ(row.timeout, request.GetSocketTimeout());
    }
}

TEST_F(WebProxyTest, ConnectReadsHttpdIniOnlyWhenAllowedAndNoProxyIsSet) {
    StartCanned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The proxy address is the canned server, whose port is known once it has started, so the file
    // is written after StartCanned. The user stands in it as plain text and the password in
    // Base64.
    WriteHostFile("httpd.ini", "[HTTP Proxy Settings]\nEnabled=on\nProxyURL=127.0.0.1\nPortNumber=" +
                                   std::to_string(Port()) + "\nProxy User=ini-user\nProxy Password=" +
                                   "aW0sTZIhN1XriM==" /* ini-secret */ + "\nAuthentication=on\n");
    struct Row {
        const char* name;
        bool setRecord;
        bool mayLoad;
        const char* target;
    };
    // The request target shows which way was taken: the absolute form means a proxy is in use, the
    // bare path means the request goes to the origin.
    const Row rows[] = {
        {"settings of the file", false, true, "http://zq.test:80/p"},
        {"loading not allowed", true, false, "/p"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpRequest request("http", kName, 80, "/p", "");
        // A record without a host sets no proxy; it is passed for its second argument, which
        // forbids reading the file.
        const ProxySettings none = Proxy(nullptr, 0);
        if (row.setRecord) {
            ASSERT_EQ(HTTP_OK, request.SetProxy(&none, row.mayLoad));
        }
        // The target is settled in Connect, so no Send is needed to see it. The second row expects
        // HTTP_OK here although the test starts no server on port 80.
        ASSERT_EQ(HTTP_OK, request.Connect());
        EXPECT_STREQ(row.target, request.RequestTarget().GetString());
    }
    // A further request is really sent, because the credentials can be seen just in what the
    // server recorded.
    HttpRequest request("http", kName, 80, "/p", "");
    ASSERT_EQ(HTTP_OK, Run(request));
    const std::string expected = "Proxy-Authorization: Basic " + [] {
        // The text has 19 characters, which make 28 in Base64 and 29 with the closing NUL, so 64
        // bytes are enough.
        char out[64];
        Base64EncodeString("ini-user:ini-secret", out, sizeof out);
        return std::string(out);
    }() + "\r\n";
    EXPECT_NE(std::string::npos, Recorded().find(expected)) << Recorded();
}

// ------------------------------------------------------------ downloads

TEST_F(WebProxyTest, DownloadSendsTheClientHeaders) {
    // The key has 35 characters, and the User-Agent expected below carries its first 31: the final
    // f of the second group and XYZ are cut off.
    WriteHostFile("httpd.ini", "[httpd settings]\nUniqueKey=0123456789abcdef0123456789abcdefXYZ\n");
    StartCanned("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody");
    // Neither new nor new/dir exists yet, so the download must create both levels.
    const std::string target = DrivePath(HostPath("new/dir/file.bin"));
    ASSERT_EQ(HTTP_OK, DownloadUrlToFile(Url("http", "127.0.0.1", Port(), "/f").c_str(), target.c_str(), nullptr,
                                         nullptr));
    EXPECT_EQ("body", ReadFile(HostPath("new/dir/file.bin")));
    const std::string recorded = Recorded();
    EXPECT_NE(std::string::npos, recorded.find("\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"));
    EXPECT_NE(std::string::npos,
              recorded.find("\r\nUser-Agent: UID=0123456789abcdef0123456789abcde,"
                            "OS=WinNT 5.02 Service Pack 2 (3790), Intel,ODX=7.06.2778\r\n"))
        << recorded;
}

TEST_F(WebProxyTest, DownloadThroughTheRecordsProxy) {
    StartCanned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The record is passed to the download itself. The test runs no origin for zq.test, so the
    // body can come from the proxy alone.
    const ProxySettings record = Proxy("127.0.0.1", Port());
    const std::string target = DrivePath(HostPath("f.bin"));
    ASSERT_EQ(HTTP_OK, DownloadUrlToFile("http://zq.test/pkg/f.bin", target.c_str(), &record, nullptr));
    EXPECT_EQ(0u, Recorded().find("GET http://zq.test:80/pkg/f.bin HTTP/1.0\r\n"));
}

// A failed download leaves the file it would replace as it was, and no
// partial file beside it.
TEST_F(WebProxyTest, FailedDownloadKeepsTheOldFile) {
    StartHttp();
    ScriptServer canned;
    // Promises 100 bytes and sends 9, so the connection ends 91 bytes early.
    WriteHostFile("short.bin", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    // A second canned server with its own files, because Port() already belongs to the plain test
    // server in this test.
    ASSERT_TRUE(canned.Start("cannedreplyserver.py", {HostPath("short.bin"), HostPath("short.rec"), "reply"}));
    const int closedPort = FreePort();
    std::filesystem::create_directories(HostPath("dl"));
    struct Row {
        const char* name;
        std::string url;
        int result;
    };
    // A 404 or 500 is a failure for a download, reported as HTTP_NO_DATA, although the request's
    // own Send returns HTTP_OK for such replies. An error page must not end up in the file.
    const Row rows[] = {
        {"not found", Url("http", "127.0.0.1", Port(), "/notfound"), HTTP_NO_DATA},
        {"server error", Url("http", "127.0.0.1", Port(), "/broken"), HTTP_NO_DATA},
        {"body cut short", Url("http", "127.0.0.1", canned.Port(), "/"), HTTP_READ_FAILED},
        {"nobody listening", Url("http", "127.0.0.1", closedPort, "/"), HTTP_CANNOT_CONNECT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for each row, so damage done by one row does not carry over into the next.
        WriteHostFile("dl/old.bin", "old contents");
        const std::string target = DrivePath(HostPath("dl/old.bin"));
        EXPECT_EQ(row.result, DownloadUrlToFile(row.url.c_str(), target.c_str(), nullptr, nullptr));
        EXPECT_EQ("old contents", ReadFile(HostPath("dl/old.bin")));
        EXPECT_FALSE(Exists(HostPath("dl/old.bin.dl0"))) << "no partial file left behind";
    }
}

TEST_F(WebProxyTest, DownloadArgumentsThatStopBeforeTheNetwork) {
    const std::string target = DrivePath(HostPath("x.bin"));
    // The URL is refused before a target or a partial file is made, which the two checks after it
    // confirm.
    EXPECT_EQ(HTTP_INVALID_URL, DownloadUrlToFile("not a url", target.c_str(), nullptr, nullptr));
    EXPECT_FALSE(Exists(HostPath("x.bin")));
    EXPECT_FALSE(Exists(HostPath("x.bin.dl0")));
    WriteHostFile("plainfile", "a file, not a directory");
    // A regular file stands where a directory is needed, so the directory cannot be made. The
    // result is HTTP_BAD_ARGUMENT and not HTTP_CANNOT_CONNECT, which shows that the target is
    // prepared before the server is contacted.
    const std::string under = DrivePath(HostPath("plainfile/x.bin"));
    EXPECT_EQ(HTTP_BAD_ARGUMENT, DownloadUrlToFile("http://127.0.0.1:1/", under.c_str(), nullptr, nullptr));
}

// The sibling is made exclusively: a link planted under its name is never
// written through, and the next name is taken.
TEST_F(WebProxyTest, DownloadNeverWritesThroughAPlantedLink) {
    StartCanned("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    WriteHostFile("victim.txt", "victim");
    // f.bin.dl0 is the first name tried for the partial file. Opening it without exclusive
    // creation would follow the link and put "new" into victim.txt.
    ASSERT_EQ(0, symlink(HostPath("victim.txt").c_str(), HostPath("f.bin.dl0").c_str()));
    const std::string target = DrivePath(HostPath("f.bin"));
    ASSERT_EQ(HTTP_OK, DownloadUrlToFile(Url("http", "127.0.0.1", Port(), "/").c_str(), target.c_str(), nullptr,
                                         nullptr));
    EXPECT_EQ("new", ReadFile(HostPath("f.bin")));
    EXPECT_EQ("victim", ReadFile(HostPath("victim.txt")));
}

// A replaced file keeps its permission bits: a private file stays private.
TEST_F(WebProxyTest, DownloadKeepsTheReplacedFilesMode) {
    StartCanned("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    // Two different modes, so that a fixed mode given to each new file could match one of them but
    // not both. The trace prints them in decimal: 384 for 0600 and 416 for 0640.
    for (mode_t mode : {0600, 0640}) {
        SCOPED_TRACE(mode);
        WriteHostFile("private.bin", "old");
        // Set by chmod because the mode a file gets at creation depends on the umask.
        ASSERT_EQ(0, chmod(HostPath("private.bin").c_str(), mode));
        const std::string target = DrivePath(HostPath("private.bin"));
        ASSERT_EQ(HTTP_OK, DownloadUrlToFile(Url("http", "127.0.0.1", Port(), "/").c_str(), target.c_str(), nullptr,
                                             nullptr));
        struct stat status {};
        ASSERT_EQ(0, stat(HostPath("private.bin").c_str(), &status));
        // st_mode also holds the file type: a regular file of mode 0600 reads 0100600, and the
        // mask leaves 0600.
        EXPECT_EQ(mode, status.st_mode & 0777);
        EXPECT_EQ("new", ReadFile(HostPath("private.bin")));
    }
}

}  // namespace
