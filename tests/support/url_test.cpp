/*
 * Checks how URL text is parsed, printed, compared and extended with query parameters, and how a
 * Url fetches its resource. Parsing tests need no server; the fetch test starts the HTTP test
 * server through the WebTest fixture and builds its addresses from the port given. One test
 * installs a resolver that knows no name, to make preparing a request fail. SplitUrl, a separate
 * function that reports through output arguments, has its own table at the end.
 */
#include "support/url.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/webfixture.h"

namespace {

using zqtest::SizedBody;
using zqtest::WebTest;

class UrlTest : public WebTest {};

// The text for a failed call cannot equal an expected URL, so a failure shows up as a plain
// mismatch.
std::string ToText(const Url& url) {
    char buffer[512];
    return url.ToString(buffer, sizeof(buffer)) == HTTP_OK ? std::string(buffer) : std::string("<failed>");
}

TEST_F(UrlTest, ParseForms) {
    struct Row {
        const char* text;
        bool valid;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* string;  // ToString
    };
    // ToString writes the port even when the text had none, and an explicit port 0 is kept rather
    // than replaced by the default. GetPath leaves out the query, while ToString includes it.
    // Control bytes make the whole URL invalid, since a CR LF could otherwise start a new header
    // line in a request.
    const Row rows[] = {
        {"http://a.example", true, "http", "a.example", 80, "/", "http://a.example:80/"},
        {"https://a.example:8443/x/y?q=1&r", true, "https", "a.example", 8443, "/x/y", "https://a.example:8443/x/y?q=1&r"},
        {"https://a.example/", true, "https", "a.example", 443, "/", "https://a.example:443/"},
        {"ftp://f.example/pub", true, "ftp", "f.example", 23, "/pub", "ftp://f.example:23/pub"},
        {"http://a.example:81", true, "http", "a.example", 81, "/", "http://a.example:81/"},
        {"http://a.example/?only=query", true, "http", "a.example", 80, "/", "http://a.example:80/?only=query"},
        {"http://a.example:0/", true, "http", "a.example", 0, "/", "http://a.example:0/"},
        {"http://a.example:65535/", true, "http", "a.example", 65535, "/", "http://a.example:65535/"},
        {"file:///etc/motd?x", true, "file", "", 0, "/etc/motd", "file://:0/etc/motd?x"},
        {"file://", true, "file", "", 0, "/", "file://:0/"},
        {"HTTP://a.example/", false, "", "", 0, "", nullptr},
        {"/relative/path", false, "", "", 0, "", nullptr},
        {"gopher://a.example/", false, "", "", 0, "", nullptr},
        {"http://", false, "", "", 0, "", nullptr},
        {"http://:80/", false, "", "", 0, "", nullptr},
        {"http://a.example:/", false, "", "", 0, "", nullptr},
        {"http://a.example:80x/", false, "", "", 0, "", nullptr},
        {"http://a.example:65536/", false, "", "", 0, "", nullptr},
        {"http://a.example/x\r\nHost: evil", false, "", "", 0, "", nullptr},
        {"http://a.example/\x7f", false, "", "", 0, "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Url url(row.text);
        EXPECT_EQ(row.valid, url.IsValid());
        char buffer[256];
        // The getters answer HTTP_OK for an invalid URL as well, with empty texts and port 0, so a
        // caller has to ask IsValid.
        ASSERT_EQ(HTTP_OK, url.GetScheme(buffer, sizeof(buffer)));
        EXPECT_STREQ(row.scheme, buffer);
        ASSERT_EQ(HTTP_OK, url.GetHost(buffer, sizeof(buffer)));
        EXPECT_STREQ(row.host, buffer);
        ASSERT_EQ(HTTP_OK, url.GetPath(buffer, sizeof(buffer)));
        EXPECT_STREQ(row.path, buffer);
        EXPECT_EQ(row.port, url.GetPort());
        if (row.string != nullptr) {
            EXPECT_EQ(row.string, ToText(url));
        }
    }
}

TEST_F(UrlTest, GettersNeedRoomForTheTerminator) {
    Url url("http://abc/");
    char buffer[16];
    EXPECT_EQ(HTTP_BUFFER_TOO_SMALL, url.GetHost(buffer, 3));
    // "abc" needs 4 bytes with its terminator; 3 is refused rather than cut short.
    EXPECT_EQ(HTTP_OK, url.GetHost(buffer, 4));
    EXPECT_EQ(HTTP_BUFFER_TOO_SMALL, url.ToString(buffer, 14)) << "\"http://abc:80/\" needs 15 bytes";
    EXPECT_EQ(HTTP_OK, url.ToString(buffer, 15));
    EXPECT_STREQ("http://abc:80/", buffer);
}

TEST_F(UrlTest, SchemesAndParts) {
    struct Row {
        const char* scheme;
        bool valid;
        int defaultPort;
    };
    // Built from parts, the scheme is judged by its form: plus, dot and minus pass, an underscore
    // or a single letter does not. "HTTP" is valid here although ParseForms rejects it in a text,
    // but it gets port 0, as the default port lookup heeds case.
    const Row rows[] = {
        {"http", true, 80}, {"https", true, 443}, {"ftp", true, 23}, {"svn+ssh", true, 0},
        {"a.b-c", true, 0}, {"x", false, 0},     {"my_scheme", false, 0}, {"HTTP", true, 0}, {"", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scheme);
        Url url(row.scheme, "h.example", "/p");
        EXPECT_EQ(row.valid, url.IsValid());
        EXPECT_EQ(row.defaultPort, url.GetPort());
        EXPECT_EQ(row.defaultPort, DefaultPortForScheme(row.scheme));
    }
    Url injected("http", "h.example", 80, "/p\r\nX: y");
    EXPECT_FALSE(injected.IsValid());
}

TEST_F(UrlTest, EqualityAndCopies) {
    Url a("http://h.example:8080/p?q=1");
    Url same("http://h.example:8080/p?q=1");
    Url otherPort("http://h.example:8081/p?q=1");
    Url otherQuery("http://h.example:8080/p?q=2");
    // Host names are compared byte by byte, so a capital letter makes a different URL.
    Url otherCase("http://H.example:8080/p?q=1");
    EXPECT_TRUE(a == same);
    EXPECT_FALSE(a == otherPort);
    EXPECT_FALSE(a == otherQuery);
    EXPECT_FALSE(a == otherCase);
    Url copy(a);
    EXPECT_TRUE(copy == a);
    EXPECT_TRUE(copy.IsValid());
    copy.Clear();
    EXPECT_FALSE(copy.IsValid());
    // Printing a cleared URL still succeeds; what remains is the separators around empty parts and
    // port 0.
    EXPECT_EQ("://:0", ToText(copy));
}

TEST_F(UrlTest, AddParamsGoToTheQueryAndTheRequest) {
    Url url("http://127.0.0.1/p?a=1");
    EXPECT_EQ(HTTP_OK, url.AddParam("b", "2"));
    // The blank and the '&' are escaped but the '=' in the value is not: "e&f=g" becomes
    // "e%26f=g".
    EXPECT_EQ(HTTP_OK, url.AddParamEncoded("c d", "e&f=g"));
    // Names and values whose every byte is escaped fill the escape buffer.
    EXPECT_EQ(HTTP_OK, url.AddParamEncoded("/", " \xc3\xa9"));
    EXPECT_EQ(HTTP_OK, url.AddParamEncoded("empty", ""));
    // An empty name is accepted but adds nothing, as the expected text below shows.
    EXPECT_EQ(HTTP_OK, url.AddParamEncoded("", "ignored"));
    // AddParam takes its text unescaped, so line ends have to be refused; the query stays as it
    // was.
    EXPECT_EQ(HTTP_BAD_ARGUMENT, url.AddParam("x", "1\r\n"));
    EXPECT_EQ("http://127.0.0.1:80/p?a=1&b=2&c%20d=e%26f=g&%2F=%20%C3%A9&empty=", ToText(url));
    HttpRequest* request = url.GetRequest();
    ASSERT_NE(nullptr, request);
    // The request holds the query without the leading '?'.
    EXPECT_STREQ("a=1&b=2&c%20d=e%26f=g&%2F=%20%C3%A9&empty=", request->RequestedQuery().GetString());

    Url bare("http://h.example/p");
    EXPECT_EQ(HTTP_OK, bare.AddParam("k", "v"));
    EXPECT_EQ("http://h.example:80/p?k=v", ToText(bare)) << "no '&' before the first pair";
}

TEST_F(UrlTest, GetRequestFailsForATargetThatCannotBePrepared) {
    zqtest::TableResolver resolver;  // knows no name
    zqplat::SetResolver(&resolver);
    Url secure("https://nowhere.example/");
    EXPECT_EQ(nullptr, secure.GetRequest()) << "a name that does not resolve";
    EXPECT_EQ(nullptr, secure.GetRequest()) << "a fresh request fails the same way";
    char buffer[8];
    // Fetch turns the missing request into a result code instead of using the null pointer.
    EXPECT_EQ(HTTP_CANNOT_CONNECT, secure.Fetch(buffer, sizeof(buffer)));
}

TEST_F(UrlTest, FetchCopiesTheDataBody) {
    StartHttp();
    const std::string base = "http://127.0.0.1:" + std::to_string(Port());
    {
        Url url((base + "/size/300").c_str());
        ASSERT_TRUE(url.IsValid());
        // Exactly the body's size: Fetch copies raw bytes and needs no room for a terminator,
        // unlike the getters.
        std::string buffer(300, 'z');
        EXPECT_EQ(HTTP_OK, url.Fetch(buffer.data(), 300));
        EXPECT_EQ(SizedBody(300), buffer);
    }
    {
        Url url((base + "/size/300").c_str());
        // One byte too few gives an error, not a shortened body.
        char small[299];
        EXPECT_EQ(HTTP_BUFFER_TOO_SMALL, url.Fetch(small, sizeof(small)));
    }
    {
        Url url((base + "/notfound").c_str());
        char buffer[4] = "abc";
        EXPECT_EQ(HTTP_NO_DATA, url.Fetch(buffer, sizeof(buffer))) << "an error page is not the resource";
        EXPECT_STREQ("abc", buffer);
    }
    {
        Url url((base + "/broken").c_str());
        char buffer[64];
        EXPECT_EQ(HTTP_NO_DATA, url.Fetch(buffer, sizeof(buffer)));
    }
    {
        Url url((base + "/redirect/9").c_str());
        char buffer[4];
        EXPECT_EQ(HTTP_TOO_MANY_REDIRECTS, url.Fetch(buffer, sizeof(buffer)));
    }
}

TEST(SplitUrlTest, Forms) {
    struct Row {
        const char* name;
        const char* text;
        const char* proxyHost;
        int result;
        int kind;
        const char* host;
        int port;
        const char* path;
    };
    // Kind is 1 for a direct address, 3 for one through a proxy and 4 for a file. A proxied URL
    // keeps its full text as the path. An ftp URL without a proxy host keeps its own host but
    // still gets the proxy's port 3128. A host too long for its buffer is cut, here to 15
    // characters, without an error.
    const Row rows[] = {
        {"direct", "http://a.example/x?q=1", nullptr, 0, 1, "a.example", 80, "/x?q=1"},
        {"direct with port", "http://a.example:81", "", 0, 1, "a.example", 81, "/"},
        {"through the proxy", "http://a.example/x", "proxy.example", 0, 3, "proxy.example", 3128,
         "http://a.example/x"},
        {"ftp always proxied", "ftp://f.example/pub", nullptr, 0, 3, "f.example", 3128, "ftp://f.example/pub"},
        {"file", "file:///etc/motd", "proxy.example", 0, 4, "", 0, "/etc/motd"},
        {"host cut to the buffer", "http://a-very-long-host.example/", nullptr, 0, 1, "a-very-long-hos", 80, "/"},
        {"other prefix", "https://a.example/", nullptr, 1, 0, "", 0, ""},
        {"capitals", "HTTP://a.example/", nullptr, 1, 0, "", 0, ""},
        {"empty host", "http:///x", nullptr, 2, 0, "", 0, ""},
        {"no digits", "http://a.example:/x", nullptr, 4, 0, "", 0, ""},
        {"port too large", "http://a.example:70000/x", nullptr, 4, 0, "", 0, ""},
        {"letter after port", "http://a.example:80a", nullptr, 5, 0, "", 0, ""},
        {"control byte", "http://a.example/\n", nullptr, 1, 0, "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Kind and port start at values that no row expects, and host and path start unset, so the
        // failing rows show that the function writes all four outputs even then.
        int kind = -1;
        uint16_t port = 1;
        char host[16];
        char path[64];
        EXPECT_EQ(row.result, SplitUrl(row.text, row.proxyHost, 3128, &kind, host, sizeof(host), &port, path,
                                       sizeof(path)));
        EXPECT_EQ(row.kind, kind);
        EXPECT_STREQ(row.host, host);
        EXPECT_EQ(row.port, port);
        EXPECT_STREQ(row.path, path);
    }
}

}  // namespace
