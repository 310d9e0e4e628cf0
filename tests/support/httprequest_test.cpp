/*
 * Tests an HTTP/1.0 request object from its setters to the stored reply. The first part needs no
 * answering server: redirect targets, argument rules, preparation with Connect, and a refused
 * connection. The rest runs requests against scripted peers: canned replies whose bytes are chosen
 * per row, peers that stall, close or trickle, and a small HTTP server with fixed paths. A request
 * is configured first and then run once; after that most setters refuse, and the status, headers
 * and body are read from the object. Many tables pin down what stays readable after a failure,
 * above all that a broken body is not handed out.
 */
#include "support/httprequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/ccnetaddr.h"
#include "tests/support/webfixture.h"

namespace {

using zqtest::RecordingSink;
using zqtest::ScriptServer;
using zqtest::SizedBody;
using zqtest::WebTest;

class HttpRequestTest : public WebTest {};

// Turns a getter that fills a buffer into a string. A failing getter gives "<failed>", so it
// cannot be mistaken for one that succeeds with empty text.
std::string Text(const std::function<int(char*, int)>& getter) {
    // Large enough for the longest value read through it, the one of more than 10000 bytes in the
    // long header line test.
    char buffer[20000];
    return getter(buffer, sizeof(buffer)) == HTTP_OK ? std::string(buffer) : std::string("<failed>");
}

// ------------------------------------------------------ without a server

TEST_F(HttpRequestTest, ParseLocationTargets) {
    struct Row {
        const char* name;
        // The port the request was made with. A location without a port of its own takes this one
        // over, apart from the swap between 80 and 443.
        int requestedPort;
        const char* location;
        bool ok;
        const char* host;
        int port;
        const char* path;
        const char* query;
        bool tls;
    };
    // Without a port in the location, the old one stays unless it is the default of the other
    // scheme: 443 becomes 80 for a plain target, 80 becomes 443 for TLS, and 8080 stays in both
    // cases. The old query q=1 is kept unless the location brings its own. A refused location
    // leaves host, port, path and query empty, so nothing of the former target can be used by
    // mistake.
    const Row rows[] = {
        {"plain from 443 goes to 80", 443, "http://a.example/x", true, "a.example", 80, "/x", "q=1", false},
        {"tls from 80 goes to 443", 80, "https://a.example/x", true, "a.example", 443, "/x", "q=1", true},
        {"tls from 8080 stays", 8080, "https://a.example/x", true, "a.example", 8080, "/x", "q=1", true},
        {"plain from 8080 stays", 8080, "http://a.example", true, "a.example", 8080, "/", "q=1", false},
        {"tls from 443 stays", 443, "https://a.example/", true, "a.example", 443, "/", "q=1", true},
        {"explicit port", 80, "http://a.example:81/x", true, "a.example", 81, "/x", "q=1", false},
        {"port at the end", 80, "http://a.example:82", true, "a.example", 82, "/", "q=1", false},
        {"highest port", 80, "http://a.example:65535/", true, "a.example", 65535, "/", "q=1", false},
        {"own query taken", 80, "http://a.example/x?b=2", true, "a.example", 80, "/x", "b=2", false},
        {"ftp is plain", 443, "ftp://f.example/file", true, "f.example", 80, "/file", "q=1", false},
        {"file has no server", 80, "file:///etc/motd", true, "", 0, "/etc/motd", "q=1", false},
        {"port above 65535", 80, "http://a.example:65536/", false, "", 0, "", "", false},
        {"port far too large", 80, "http://a.example:99999999999/", false, "", 0, "", "", false},
        {"colon without digits", 80, "http://a.example:/x", false, "", 0, "", "", false},
        {"letter after port", 80, "http://a.example:80x/", false, "", 0, "", "", false},
        {"relative", 80, "/elsewhere", false, "", 0, "", "", false},
        {"scheme in capitals", 80, "HTTP://a.example/", false, "", 0, "", "", false},
        {"other scheme", 80, "gopher://a.example/", false, "", 0, "", "", false},
        {"empty host", 80, "http:///x", false, "", 0, "", "", false},
        {"line break injected", 80, "http://a.example/x\r\nX-Evil: 1", false, "", 0, "", "", false},
        {"control byte in host", 80, "http://a\x01.example/", false, "", 0, "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a fresh request, because ParseLocation overwrites the target that the
        // next row would start from.
        HttpRequest request("http", "start.example", row.requestedPort, "/p", "q=1");
        EXPECT_EQ(row.ok, request.ParseLocation(row.location));
        EXPECT_STREQ(row.host, request.Host().GetString());
        EXPECT_EQ(row.port, request.Port());
        EXPECT_STREQ(row.path, request.Path().GetString());
        EXPECT_STREQ(row.query, request.Query().GetString());
        EXPECT_EQ(row.tls, request.UsesTls());
        // After a success the requested host and port have moved along with the actual ones, so
        // the request is then aimed entirely at the new target.
        if (row.ok) {
            EXPECT_STREQ(row.host, request.RequestedHost().GetString());
            EXPECT_EQ(row.port, request.RequestedPort());
        }
    }
}

TEST_F(HttpRequestTest, SetMethodWords) {
    struct Row {
        const char* word;
        int result;
        const char* method;
    };
    // Words are matched whatever their case, but exactly otherwise: "GET " with a blank is
    // unknown. 10 marks a method that is recognised but not offered, 11 a word that is not
    // recognised. After either one the method is still GET.
    const Row rows[] = {
        {"post", HTTP_OK, "POST"},       {"Get", HTTP_OK, "GET"},           {"HEAD", HTTP_OK, "HEAD"},
        {"PUT", 10, "GET"},              {"options", 10, "GET"},            {"Delete", 10, "GET"},
        {"TRACE", 10, "GET"},            {"PATCH", 11, "GET"},              {"", 11, "GET"},
        {"GET ", 11, "GET"},             {nullptr, 11, "GET"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word != nullptr ? row.word : "null");
        HttpRequest request("http", "h", 80, "/", "");
        EXPECT_EQ(row.result, request.SetMethod(row.word));
        EXPECT_EQ(row.method, Text([&](char* b, int s) { return request.GetMethod(b, s); }));
        EXPECT_FALSE(request.IsPost()) << "the POST flag does not follow the method";
    }
}

TEST_F(HttpRequestTest, SetterRules) {
    HttpRequest request("http", "h", 80, "/", "");
    // A body and a content type are refused until the request has been made a POST, so
    // SetPost(true) must come before both of them.
    EXPECT_EQ(HTTP_NOT_POST, request.SetBody("x", 1));
    EXPECT_EQ(HTTP_NOT_POST, request.SetContentType("text/plain"));
    // This call succeeds and sets the method word to POST but leaves the POST flag off; the two
    // are separate, and SetBody looks at the flag.
    EXPECT_EQ(HTTP_OK, request.SetPost(false));
    EXPECT_EQ("POST", Text([&](char* b, int s) { return request.GetMethod(b, s); }));
    EXPECT_EQ(HTTP_NOT_POST, request.SetBody("x", 1)) << "the method alone does not make a POST";
    ASSERT_EQ(HTTP_OK, request.SetPost(true));
    EXPECT_EQ(HTTP_OK, request.SetBody("x", 1));
    EXPECT_EQ(HTTP_BAD_ARGUMENT, request.SetBody(nullptr, 3));
    // A CR LF in a value would end its header line and let the remainder go out as a header of its
    // own, so such text is refused and not cut.
    EXPECT_EQ(HTTP_BAD_ARGUMENT, request.SetContentType("text/plain\r\nX-Evil: 1"));

    struct Row {
        const char* name;
        const char* header;
        const char* value;
        int result;
    };
    // Name and value must both be present and free of CR and LF. An empty value is refused as
    // well, not sent as an empty header.
    const Row rows[] = {
        {"plain", "X-A", "b", HTTP_OK},
        {"empty name", "", "b", HTTP_BAD_ARGUMENT},
        {"null value", "X-A", nullptr, HTTP_BAD_ARGUMENT},
        {"empty value", "X-A", "", HTTP_BAD_ARGUMENT},
        {"CR in value", "X-A", "b\rX: y", HTTP_BAD_ARGUMENT},
        {"LF in name", "X-A\nX", "b", HTTP_BAD_ARGUMENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, request.AddHeader(row.header, row.value));
    }
    // The refused piece must leave no trace: the query checked at the end holds only the two
    // accepted pieces, joined with '&'.
    EXPECT_EQ(HTTP_BAD_ARGUMENT, request.AddQuery("a=1\r\n"));
    EXPECT_EQ(HTTP_OK, request.AddQuery("a=1"));
    EXPECT_EQ(HTTP_OK, request.AddQuery("b=2"));
    EXPECT_STREQ("a=1&b=2", request.RequestedQuery().GetString());
}

TEST_F(HttpRequestTest, TextGetterNeedsRoomForTheTerminator) {
    HttpRequest request("http", "h", 80, "/", "");
    char buffer[32];
    // The default type has 19 characters and needs 20 bytes with its terminator; a buffer of 19 is
    // refused and not filled with shortened text.
    EXPECT_EQ(HTTP_BUFFER_TOO_SMALL, request.GetRequestContentType(buffer, 19));  // "multipart/form-data"
    EXPECT_EQ(HTTP_OK, request.GetRequestContentType(buffer, 20));
    EXPECT_STREQ("multipart/form-data", buffer);
    // One byte is enough for empty text, which is what an index without a header gives; it is no
    // error.
    EXPECT_EQ(HTTP_OK, request.GetHeaderName(0, buffer, 1)) << "no header: empty text";
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(HTTP_NO_DATA, request.CopyData(buffer, sizeof(buffer)));
}

TEST_F(HttpRequestTest, TargetsThatCannotBePrepared) {
    // With a resolver that knows no name, the lookup fails in the same way on every machine and
    // does not depend on a real name service.
    zqtest::TableResolver resolver;  // knows no name
    zqplat::SetResolver(&resolver);
    HttpRequest unknown("https", "nowhere.example", 443, "/", "");
    EXPECT_EQ(HTTP_CANNOT_CONNECT, unknown.Connect()) << "a name that does not resolve";
    HttpRequest empty;
    EXPECT_EQ(HTTP_CANNOT_CONNECT, empty.Connect());
    EXPECT_EQ(HTTP_CANNOT_CONNECT, empty.Send()) << "an uninitialised request reports no success";
    // Connect already refuses a target containing a line break, so it cannot get as far as the
    // request text.
    HttpRequest injected("http", "127.0.0.1", 80, "/x HTTP/1.0\r\nX-Evil: 1", "");
    EXPECT_EQ(HTTP_BAD_ARGUMENT, injected.Connect());
    HttpRequest unprepared("http", "127.0.0.1", 80, "/", "");
    EXPECT_EQ(HTTP_CANNOT_CONNECT, unprepared.Send()) << "Send without Connect";
}

TEST_F(HttpRequestTest, PreparingTwiceKeepsOneQuery) {
    HttpRequest request("http", "127.0.0.1", 80, "/p", "a=1");
    ASSERT_EQ(HTTP_OK, request.Connect());
    // Connect may be repeated: the target is built anew from path and query, so the result is
    // /p?a=1 and not /p?a=1?a=1, and Path itself stays without the query.
    ASSERT_EQ(HTTP_OK, request.Connect());
    EXPECT_STREQ("/p?a=1", request.RequestTarget().GetString());
    EXPECT_STREQ("/p", request.Path().GetString());
}

TEST_F(HttpRequestTest, RequestHoldsTheNetworkLayerForItsLifetime) {
    // The test counts users of the network layer, so it has to start from none; otherwise the 0 at
    // the end would prove nothing.
    ASSERT_EQ(0, CCNetIsRunning());
    {
        HttpRequest request("http", "127.0.0.1", 80, "/", "");
        EXPECT_EQ(1, CCNetIsRunning());
        EXPECT_TRUE(request.Init("http", "127.0.0.1", 81, "/", "")) << "a second Init takes no second count";
        // A copy comes out uninitialised and holds no count of its own, so destroying both objects
        // gives back exactly the one that was taken.
        HttpRequest copy(request);
        EXPECT_FALSE(copy.IsInitialised());
    }
    // Both requests have left their scope by now, and the layer has to be down again.
    EXPECT_EQ(0, CCNetIsRunning());
}

TEST_F(HttpRequestTest, RefusedConnectionGives3) {
    // The socket calls below are made directly and not through a request, so the test has to bring
    // up the network layer itself.
    StartNet();
    // A port that was just free: nobody listens there.
    const int listener = CCOpenTcpListener(0, false, true);
    ASSERT_NE(-1, listener);
    CCSockAddrIn address{};
    int length = sizeof(address);
    // The listener asked for port 0, which lets the system choose a free one; the chosen number
    // can only be learned from the socket.
    ASSERT_EQ(0, CCGetSockName(listener, reinterpret_cast<CCSockAddr*>(&address), &length));
    // Closed before the request runs, so that the connection finds nobody listening and is
    // refused.
    CCCloseSocket(listener);
    HttpRequest request("http", "127.0.0.1", CCNtohs(address.port), "/", "");
    EXPECT_EQ(HTTP_CANNOT_CONNECT, Run(request));
    // A failed exchange is over, whereas a successful one still counts as under way.
    EXPECT_FALSE(request.IsUnderWay());
}

// ------------------------------------------------------------ request text

TEST_F(HttpRequestTest, RequestTextByteForByte) {
    struct Row {
        const char* name;
        std::function<void(HttpRequest&)> set;
        const char* path;
        const char* query;
        std::string expected;  // "@" stands for the server's port
    };
    // The expected text fixes the order of the lines: request line, Host, the POST lines with the
    // length before the type, then added headers in the order they were added. A POST without a
    // body still announces length 0 and the default type, and the other methods send neither line.
    const Row rows[] = {
        {"get with query and headers",
         [](HttpRequest& r) {
             r.AddHeader("Cache-Control", "no-cache");
             r.AddHeader("X-B", "2");
         },
         "/file.kvi", "a=1",
         "GET /file.kvi?a=1 HTTP/1.0\r\nHost: 127.0.0.1:@\r\nCache-Control: no-cache\r\nX-B: 2\r\n\r\n"},
        {"post with body",
         [](HttpRequest& r) {
             r.SetPost(true);
             r.SetContentType("text/plain");
             r.SetBody("hello", 5);
         },
         "/p", "", "POST /p HTTP/1.0\r\nHost: 127.0.0.1:@\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello"},
        {"post without body", [](HttpRequest& r) { r.SetPost(true); }, "/p", "",
         "POST /p HTTP/1.0\r\nHost: 127.0.0.1:@\r\nContent-Length: 0\r\nContent-Type: multipart/form-data\r\n\r\n"},
        {"head", [](HttpRequest& r) { r.SetMethod("head"); }, "/", "", "HEAD / HTTP/1.0\r\nHost: 127.0.0.1:@\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCanned("HTTP/1.0 200 OK\r\n\r\n");
        auto request = Request(row.path, row.query);
        // The setters have to run before the exchange, since they refuse once it is under way.
        row.set(*request);
        EXPECT_EQ(HTTP_OK, Run(*request));
        std::string expected = row.expected;
        // The port is only known when the server has started, so it is filled in here and not in
        // the table.
        expected.replace(expected.find('@'), 1, std::to_string(Port()));
        EXPECT_EQ(expected, Recorded());
    }
}

// The request text without a server, for ports no test may listen on.
class RequestHeadProbe : public HttpRequest {
public:
    using HttpRequest::HttpRequest;
    using HttpRequest::RequestHead;
};

TEST_F(HttpRequestTest, HostLineAlwaysCarriesThePort) {
    // 80 and 443 are the ports for which clients commonly leave the number out of the Host line;
    // here it must appear for them too.
    for (int port : {80, 443, 8080}) {
        SCOPED_TRACE(port);
        RequestHeadProbe request("http", "127.0.0.1", port, "/", "");
        // Connect succeeds with nobody listening on these ports: it prepares the target and does
        // not yet open the connection. It must come first, because the head is made from what it
        // prepares.
        ASSERT_EQ(HTTP_OK, request.Connect());
        CCString head;
        ASSERT_TRUE(request.RequestHead(head, true));
        EXPECT_EQ("GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", std::string(head.GetString()));
    }
}

// ------------------------------------------------------------ reply forms

TEST_F(HttpRequestTest, StatusLineAndHeaderForms) {
    struct Row {
        const char* name;
        std::string reply;
        int result;
        // -1 means that no valid status line was read; 0 means that the line was valid but its
        // code was missing or not a number.
        int status;
        const char* reason;
        int contentLength;
        std::string data;
    };
    // The status line has to be the first line and begin with HTTP/1. in capitals. A
    // Content-Length that is signed, has letters or exceeds 2147483647 counts as absent, so the
    // body is read until the peer closes. A body shorter than its length is a failure and yields
    // no data, one that is longer is kept whole, and 204 and 304 expect no body whatever length
    // they announce.
    const Row rows[] = {
        {"code without reason", "HTTP/1.0 200\r\n\r\n", HTTP_OK, 200, "", 0, ""},
        {"reason words joined", "HTTP/1.1 404  Not   Found \r\n\r\n", HTTP_OK, 404, "Not Found", 0, ""},
        {"blanks around the line", "  HTTP/1.0 200 OK\r\n\r\nbody", HTTP_OK, 200, "OK", 0, "body"},
        {"missing code", "HTTP/1.0\r\n\r\n", HTTP_OK, 0, "", 0, ""},
        {"code not a number", "HTTP/1.0 abc OK\r\n\r\n", HTTP_OK, 0, "OK", 0, ""},
        {"version 2", "HTTP/2 200 OK\r\n\r\n", HTTP_BAD_STATUS_LINE, -1, "", 0, ""},
        {"version in lower case", "http/1.0 200 OK\r\n\r\n", HTTP_BAD_STATUS_LINE, -1, "", 0, ""},
        {"empty first line", "\r\nHTTP/1.0 200 OK\r\n\r\n", HTTP_BAD_STATUS_LINE, -1, "", 0, ""},
        {"nothing at all", "", HTTP_READ_FAILED, -1, "", 0, ""},
        {"headers cut off", "HTTP/1.0 200 OK\r\nContent-Type: a\r\n", HTTP_READ_FAILED, 200, "OK", 0, ""},
        {"length in capitals", "HTTP/1.0 200 OK\r\nCONTENT-LENGTH: 3\r\n\r\nabc", HTTP_OK, 200, "OK", 3, "abc"},
        {"blank before the colon", "HTTP/1.0 200 OK\r\nContent-Length : 9\r\n\r\nabc", HTTP_OK, 200, "OK", 0, "abc"},
        {"signed length is absent", "HTTP/1.0 200 OK\r\nContent-Length: +9\r\n\r\nabc", HTTP_OK, 200, "OK", 0, "abc"},
        {"negative length is absent", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nabc", HTTP_OK, 200, "OK", 0, "abc"},
        {"length with letters is absent", "HTTP/1.0 200 OK\r\nContent-Length: 9x\r\n\r\nabc", HTTP_OK, 200, "OK", 0,
         "abc"},
        {"length beyond 31 bits is absent", "HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\nabc", HTTP_OK, 200,
         "OK", 0, "abc"},
        {"body shorter than its length", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd", HTTP_READ_FAILED, 200,
         "OK", 10, ""},
        {"body longer than its length", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcd", HTTP_OK, 200, "OK", 2,
         "abcd"},
        {"204 announces a length", "HTTP/1.0 204 No Content\r\nContent-Length: 10\r\n\r\n", HTTP_OK, 204,
         "No Content", 10, ""},
        {"304 announces a length", "HTTP/1.0 304 Not Modified\r\nContent-Length: 10\r\n\r\n", HTTP_OK, 304,
         "Not Modified", 10, ""},
        {"LF line ends", "HTTP/1.0 200 OK\nContent-Length: 2\n\nab", HTTP_OK, 200, "OK", 2, "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCanned(row.reply);
        auto request = Request("/");
        EXPECT_EQ(row.result, Run(*request));
        EXPECT_EQ(row.status, request->StatusCode());
        // The reason is compared only where a status line can have been accepted, or where reading
        // ended before one came; after a malformed line it is left unchecked.
        if (row.result == HTTP_OK || row.result == HTTP_READ_FAILED) {
            EXPECT_EQ(row.reason, Text([&](char* b, int s) { return request->GetReason(b, s); }));
        }
        // The announced length stays readable even when the body is dropped: the short body
        // reports 10 beside empty data.
        EXPECT_EQ(row.contentLength, request->GetContentLength());
        EXPECT_EQ(row.data, Data(*request));
    }
}

TEST_F(HttpRequestTest, StoredHeadersAndHeaderLines) {
    // Seven lines follow the status line, with indexes 0 to 6. They cover repeated names,
    // capitals, a missing blank after the colon, blanks around a value, and a line without any
    // colon.
    StartCanned(
        "HTTP/1.0 200 OK\r\n"
        "Content-Type: text/a\r\n"
        "content-type: text/b\r\n"
        "LAST-MODIFIED: lm\r\n"
        "Date:d\r\n"
        "Expires: \t e \r\n"
        "NoColonLine\r\n"
        "X-Other:   v: w\r\n"
        "\r\n");
    auto request = Request("/");
    ASSERT_EQ(HTTP_OK, Run(*request));
    EXPECT_EQ("text/b", Text([&](char* b, int s) { return request->GetContentType(b, s); })) << "a later line wins";
    EXPECT_EQ("lm", Text([&](char* b, int s) { return request->GetLastModified(b, s); }));
    EXPECT_EQ("d", Text([&](char* b, int s) { return request->GetDate(b, s); }));
    EXPECT_EQ("e", Text([&](char* b, int s) { return request->GetExpires(b, s); }));
    // Both Content-Type lines are counted although only the later one sets the stored type, and
    // the status line is not among the seven.
    ASSERT_EQ(7, request->HeaderCount());
    EXPECT_EQ("NoColonLine", Text([&](char* b, int s) { return request->GetHeaderName(5, b, s); }));
    // A line without a colon is not dropped: the whole line serves as both its name and its value.
    EXPECT_EQ("NoColonLine", Text([&](char* b, int s) { return request->GetHeaderValue(5, b, s); }));
    EXPECT_EQ("X-Other", Text([&](char* b, int s) { return request->GetHeaderName(6, b, s); }));
    // The line is split at its first colon only, so the one inside the value survives.
    EXPECT_EQ("v: w", Text([&](char* b, int s) { return request->GetHeaderValue(6, b, s); }));
    // An index past the end, or below zero, gives empty text and HTTP_OK, so a caller has to use
    // HeaderCount to tell a missing header from an empty one.
    EXPECT_EQ("", Text([&](char* b, int s) { return request->GetHeaderName(7, b, s); }));
    EXPECT_EQ("", Text([&](char* b, int s) { return request->GetHeaderValue(-1, b, s); }));
}

// The header block is bounded: 100 lines (the status line among them) and
// 64 KiB; a reply past either is refused before more is held.
TEST_F(HttpRequestTest, HeaderBlockBounds) {
    auto lines = [](int count, size_t length) {
        std::string block;
        // A line made here is length + 7 bytes long with a one-digit number: five for "X-0: " and
        // two for CR LF.
        for (int i = 0; i < count; ++i) block += "X-" + std::to_string(i) + ": " + std::string(length, 'v') + "\r\n";
        return block;
    };
    struct Row {
        const char* name;
        std::string headers;
        int result;
    };
    // 98 lines with the status line and the blank one make exactly 100, and 99 make 101. For the
    // size, 7 * 9307 = 65149 bytes stay below 65536, while 8 * 9307 = 74456 go past it. 9300 also
    // keeps each line below the line buffer, so none is split and the line count cannot interfere.
    const Row rows[] = {
        {"98 lines and the blank one", lines(98, 10), HTTP_OK},
        {"99 lines and the blank one", lines(99, 10), HTTP_BAD_STATUS_LINE},
        {"just under 64 KiB", lines(7, 9300), HTTP_OK},
        {"past 64 KiB", lines(8, 9300), HTTP_BAD_STATUS_LINE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCanned("HTTP/1.0 200 OK\r\n" + row.headers + "\r\nok");
        auto request = Request("/");
        EXPECT_EQ(row.result, Run(*request));
        EXPECT_EQ(row.result == HTTP_OK ? "ok" : "", Data(*request));
    }
}

// A request serves one exchange: asking again gives its result again, and
// a failure never turns into a success.
TEST_F(HttpRequestTest, SecondSendGivesTheFirstResultAgain) {
    struct Row {
        const char* name;
        std::string reply;
        int result;
    };
    const Row rows[] = {
        {"success", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", HTTP_OK},
        {"cut short", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nok", HTTP_READ_FAILED},
        {"garbled", "SMTP ready\r\n\r\n", HTTP_BAD_STATUS_LINE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCanned(row.reply);
        auto request = Request("/");
        EXPECT_EQ(row.result, Run(*request));
        // The stored result comes back without a new exchange, so calling Send again is no way to
        // retry after a failure; that takes a new request.
        EXPECT_EQ(row.result, request->Send());
    }
}

// The deadline bounds the whole exchange, however often the peer sends a
// byte within the socket time-out.
TEST_F(HttpRequestTest, DeadlineEndsATrickle) {
    ScriptServer trickle;
    ASSERT_TRUE(trickle.Start("hostileserver.py", {"trickle", "1000"}));
    HttpRequest request("http", "127.0.0.1", trickle.Port(), "/", "");
    // Must be set before the run. The socket time-out alone would not end this exchange, because
    // each byte that arrives in time starts the wait afresh.
    request.SetDeadline(500);
    EXPECT_EQ(HTTP_READ_FAILED, Run(request));
    EXPECT_EQ(0u, request.DataLength());
}

TEST_F(HttpRequestTest, HeaderLineLongerThanTheLineBufferIsReadAsTwoLines) {
    // "X-Long: " and the value make 10308 bytes, while the buffer holds 10239 and a terminator.
    // The first piece has 10239 - 8 = 10231 of the v's, and the remaining 69 are read as a line of
    // their own.
    const std::string value(10300, 'v');
    StartCanned("HTTP/1.0 200 OK\r\nX-Long: " + value + "\r\nContent-Length: 2\r\n\r\nok");
    auto request = Request("/");
    ASSERT_EQ(HTTP_OK, Run(*request));
    // The long line counts twice and Content-Length once. The remainder has no colon, so its name
    // is the whole piece.
    ASSERT_EQ(3, request->HeaderCount());
    const std::string first = Text([&](char* b, int s) { return request->GetHeaderValue(0, b, s); });
    EXPECT_EQ(std::string(HttpRequest::kLineBufferSize - 1 - 8, 'v'), first) << "10239 bytes of \"X-Long: vvv...\"";
    const std::string rest = Text([&](char* b, int s) { return request->GetHeaderName(1, b, s); });
    EXPECT_EQ(value.size() - first.size(), rest.size());
    // The line after the split one is still read correctly, so cutting a line loses no bytes and
    // does not disturb the headers that follow.
    EXPECT_EQ(2, request->GetContentLength());
    EXPECT_EQ("ok", Data(*request));
}

// ------------------------------------------------------------ stalls

TEST_F(HttpRequestTest, SilentPeerTimesOutAfterOneSecond) {
    StartCanned("", "stall");
    auto request = Request("/");
    request->SetSocketTimeout(1);
    EXPECT_EQ(HTTP_READ_FAILED, Run(*request));
    // The peer sent nothing, so there is no status either; the caller sees that the wait ended
    // without any reply.
    EXPECT_EQ(-1, request->StatusCode());
}

TEST_F(HttpRequestTest, BodyEndedByTheTimeOutKeepsNoBody) {
    struct Row {
        const char* name;
        const char* method;
        std::string reply;
        int result;
    };
    // "partial" has exactly the 7 announced bytes and still fails: the body is read until the peer
    // closes, not until the length is reached, so a time-out cannot pass for a proper end. HEAD
    // succeeds under the same conditions because it does not read a body at all.
    const Row rows[] = {
        {"without a length", "GET", "HTTP/1.0 200 OK\r\n\r\npartial", HTTP_READ_FAILED},
        {"with its full length", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\npartial", HTTP_READ_FAILED},
        {"head expects no body and waits for none", "HEAD", "HTTP/1.0 200 OK\r\nContent-Length: 70\r\n\r\n",
         HTTP_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartCanned(row.reply, "hold");
        auto request = Request("/");
        request->SetMethod(row.method);
        request->SetSocketTimeout(1);
        EXPECT_EQ(row.result, Run(*request));
        // Status and headers arrived before the time-out and stay readable; only the body is
        // dropped.
        EXPECT_EQ(200, request->StatusCode());
        EXPECT_EQ(0u, request->DataLength());
    }
}

TEST_F(HttpRequestTest, WriteToAClosedPeerGives5AndClosesTheExchange) {
    StartCanned("", "slam");
    auto request = Request("/upload");
    request->SetPost(true);
    // More than any socket buffer takes: the peer's reset must show.
    const std::string body(32 * 1024 * 1024, 'b');
    request->SetBody(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(HTTP_WRITE_FAILED, Run(*request));
    // A failed write ends the exchange at once, without waiting for a reply, which is why the
    // status below is still -1.
    EXPECT_FALSE(request->IsUnderWay());
    EXPECT_EQ(-1, request->StatusCode());
}

TEST_F(HttpRequestTest, PeerClosingWithoutAReplyGives4) {
    StartCanned("", "close");
    auto request = Request("/");
    EXPECT_EQ(HTTP_READ_FAILED, Run(*request));
}

// ------------------------------------------------------------ HTTP server

TEST_F(HttpRequestTest, ErrorBodiesAndDataBodies) {
    StartHttp();
    auto missing = Request("/notfound");
    ASSERT_EQ(HTTP_OK, Run(*missing));
    EXPECT_EQ(404, missing->StatusCode());
    // The body of the 404 goes to the error data and leaves the normal data empty. The 500 further
    // down does the reverse, so a caller cannot take an empty error body as a sign of success and
    // must look at the status.
    EXPECT_EQ(0u, missing->DataLength());
    char buffer[64] = {};
    EXPECT_EQ(HTTP_NO_DATA, missing->CopyData(buffer, sizeof(buffer)));
    ASSERT_EQ(12u, missing->ErrorLength());
    // The page has 12 bytes, and 12 are enough: the data copies add no terminator, unlike the text
    // getters, which need one byte more.
    EXPECT_EQ(HTTP_BUFFER_TOO_SMALL, missing->CopyErrorData(buffer, 11));
    EXPECT_EQ(HTTP_OK, missing->CopyErrorData(buffer, 12));
    EXPECT_EQ("missing page", std::string(buffer, 12));

    auto broken = Request("/broken");
    ASSERT_EQ(HTTP_OK, Run(*broken));
    EXPECT_EQ(500, broken->StatusCode());
    EXPECT_EQ(0u, broken->ErrorLength());
    EXPECT_EQ("server broke", Data(*broken));
}

TEST_F(HttpRequestTest, SizedBodiesArriveWhole) {
    StartHttp();
    // The sizes lie on both sides of the 10240-byte block, with one exact multiple (102400 is ten
    // blocks) and the empty body, so a mistake at a block border would show.
    for (int size : {0, 1, 10239, 10240, 10241, 102400, 300000}) {
        SCOPED_TRACE(size);
        auto request = Request(("/size/" + std::to_string(size)).c_str());
        ASSERT_EQ(HTTP_OK, Run(*request));
        EXPECT_EQ(size, request->GetContentLength());
        EXPECT_EQ(SizedBody(size), Data(*request));
    }
}

TEST_F(HttpRequestTest, PostBodyAndQueryReachTheServer) {
    StartHttp();
    auto post = Request("/echo");
    post->SetPost(true);
    post->SetContentType("application/x-test");
    // The length of 11 includes the NUL in the middle; the echo has to return the bytes after it
    // too, so nothing on the way may treat the body as a C string.
    const std::string body("binary\0body", 11);
    post->SetBody(body.data(), static_cast<int>(body.size()));
    ASSERT_EQ(HTTP_OK, Run(*post));
    EXPECT_EQ(body, Data(*post));
    std::string echoedType;
    // There is no getter by name for other headers, so the test walks the indexes and compares the
    // name itself.
    for (int i = 0; i < post->HeaderCount(); ++i) {
        if (Text([&](char* b, int s) { return post->GetHeaderName(i, b, s); }) == "X-Echo-Type") {
            echoedType = Text([&](char* b, int s) { return post->GetHeaderValue(i, b, s); });
        }
    }
    EXPECT_EQ("application/x-test", echoedType);

    auto query = Request("/query", "a=1");
    query->AddQuery("b=2");
    ASSERT_EQ(HTTP_OK, Run(*query));
    EXPECT_EQ("/query?a=1&b=2", Data(*query));
}

TEST_F(HttpRequestTest, Redirects) {
    struct Row {
        const char* name;
        const char* path;
        bool follow;
        int result;
        int status;
        int redirects;
    };
    // The ninth redirect is the one refused: its 302 stays as the status and the count stays at 8.
    // A relative or missing location still counts as 1, so the counter goes up before the location
    // is examined. With following switched off, the 302 is an ordinary successful reply.
    const Row rows[] = {
        {"eight in a row are followed", "/redirect/8", true, HTTP_OK, 200, 8},
        {"the ninth is too many", "/redirect/9", true, HTTP_TOO_MANY_REDIRECTS, 302, 8},
        {"relative location", "/relative", true, HTTP_BAD_ARGUMENT, 302, 1},
        {"missing location", "/nolocation", true, HTTP_NO_LOCATION, 302, 1},
        {"not followed", "/redirect/1", false, HTTP_OK, 302, 0},
    };
    StartHttp();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = Request(row.path);
        request->SetFollowRedirects(row.follow);
        EXPECT_EQ(row.result, Run(*request));
        EXPECT_EQ(row.status, request->StatusCode());
        EXPECT_EQ(row.redirects, request->RedirectCount());
        // Only a chain followed to its end has the final page; an unfollowed 302 also gives
        // HTTP_OK, hence the second condition.
        if (row.result == HTTP_OK && row.status == 200) {
            EXPECT_EQ("done", Data(*request));
        }
    }
}

TEST_F(HttpRequestTest, RedirectClearsTheEarlierRepliesHeaders) {
    StartHttp();
    auto request = Request("/redirect-expires");
    ASSERT_EQ(HTTP_OK, Run(*request));
    EXPECT_EQ(200, request->StatusCode());
    // The redirecting reply had an Expires and the final one has none. Were the stored values not
    // cleared in between, the old date would appear to belong to the new page.
    EXPECT_EQ("", Text([&](char* b, int s) { return request->GetExpires(b, s); }));
    EXPECT_EQ(10, request->GetContentLength());
    EXPECT_EQ(SizedBody(10), Data(*request));
}

TEST_F(HttpRequestTest, ProgressStepsByBlocks) {
    StartHttp();
    RecordingSink sink;
    auto request = Request("/size/25000");
    // The sink has to be set before the run, since SetProgress refuses once the exchange is under
    // way.
    request->SetProgress(&sink);
    // The length is only known once the headers are in: the first stage
    // length is the one of the reply being read.
    ASSERT_EQ(HTTP_OK, Run(*request));
    // 25000 / 10240 gives 2 whole blocks, so the length is 2 and there are two steps; the last
    // 4520 bytes do not fill a block and add none.
    EXPECT_EQ((std::vector<std::string>{"length 2", "step 1", "step 1"}), sink.calls);
}

TEST_F(HttpRequestTest, CancelKeepsNoBody) {
    StartHttp();
    RecordingSink sink;
    sink.cancelAt = 1;
    auto request = Request("/size/25000");
    request->SetProgress(&sink);
    EXPECT_EQ(HTTP_CANCELLED, Run(*request));
    // Cancelling happens while the body is being read, so the status and headers are already
    // stored and remain; the part of the body that had arrived is thrown away.
    EXPECT_EQ(200, request->StatusCode());
    EXPECT_EQ(0u, request->DataLength());
    EXPECT_GT(request->HeaderCount(), 0);
}

TEST_F(HttpRequestTest, UnderWaySettersRefuseAndSendDoesNothing) {
    StartHttp();
    auto request = Request("/size/5");
    ASSERT_EQ(HTTP_OK, Run(*request));
    // The state lasts beyond a successful Run, so the refusals below hold for a finished request
    // just as for one still being read.
    ASSERT_TRUE(request->IsUnderWay());
    EXPECT_EQ(HTTP_UNDER_WAY, request->SetMethod("GET"));
    EXPECT_EQ(HTTP_UNDER_WAY, request->SetPost(true));
    EXPECT_EQ(HTTP_UNDER_WAY, request->AddHeader("A", "b"));
    EXPECT_EQ(HTTP_UNDER_WAY, request->AddQuery("a=1"));
    EXPECT_EQ(HTTP_UNDER_WAY, request->SetFollowRedirects(false));
    EXPECT_EQ(HTTP_UNDER_WAY, request->SetProgress(nullptr));
    EXPECT_EQ(HTTP_UNDER_WAY, request->SetReservedFlag(false));
    // The time-outs are the exception: they can be changed at any time, as they alter neither the
    // request text nor the stored reply.
    EXPECT_EQ(HTTP_OK, request->SetSocketTimeout(5));
    EXPECT_EQ(HTTP_OK, request->SetTlsTimeout(7));
    EXPECT_EQ(5, request->GetSocketTimeout());
    EXPECT_EQ(7, request->GetTlsTimeout());
    // Sending again returns the earlier result and leaves the body as it was, neither emptied nor
    // doubled.
    EXPECT_EQ(HTTP_OK, request->Send());
    EXPECT_EQ(SizedBody(5), Data(*request));
}

}  // namespace
