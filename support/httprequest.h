// One HTTP/1.0 exchange: connect to a server, write one request (GET, POST
// or HEAD), read the status line, the header lines and the body of the
// reply, and follow redirects.
//
// Use, in this order: construct with the target -> setters -> Connect ->
// Send -> getters -> destroy. A request serves one exchange: once Send has
// connected, the request is under way, every setter but the two time-out
// setters gives HTTP_UNDER_WAY, and a further Send gives 0 and does nothing.
// A failure inside the exchange leaves the request under way unless Close
// ran on that path; it is then only read and destroyed.
//
// Two paths: plain (a socket stream pair) and TLS (an OpenSSL session over
// the socket), chosen by the scheme "https" or a redirect's Location.
//
// Proxies. A request may go through an HTTP proxy (SetProxy, or the
// "HTTP Proxy Settings" of httpd.ini in the program's directory, read by
// Connect when no proxy is set and loading is allowed). Through a proxy the
// plain path's request line names the absolute target
// "http://host:port/path?query" and the Host line names the proxy; the
// plain path sends the Basic Proxy-Authorization to the proxy with the
// request. The TLS path opens a CONNECT tunnel, and only the CONNECT
// carries the credentials; the request inside the tunnel reaches the
// origin, so it names its target in origin form ("/path?query") and the
// origin in its Host line. The proxy password and the Proxy-Authorization value are
// never written to a log or a trace.
//
// TLS. The server's certificate chain is verified against the default
// trusted roots (SSL_CERT_FILE and SSL_CERT_DIR name others), and the
// requested host must equal, byte for byte over the whole stored text
// (case matters, no wildcards, so an embedded NUL never matches), the
// certificate subject's common name or one of its subjectAltName DNS or IP
// entries; otherwise HTTP_BAD_CERTIFICATE before any request byte is sent.
// SNI is sent for host names, not for addresses. A peer that closes without
// close_notify ends the reply.
//
// Blocking: Send runs on the calling thread until the exchange ends. The
// connect and every read wait at most the socket time-out (60 s unless
// set); a plain write waits at most 30 s for room. On the TLS path every
// wait (handshake, read, write) is a wait on the socket of at most the
// socket time-out, and a read or write that keeps wanting to be retried
// fails once the TLS time-out (300 s unless set) has passed since its first
// retry. Besides, two limits (SetLimits) keep a peer that sends a byte
// now and then from holding the request: the whole of Send (connects,
// tunnel, handshake, request, replies and redirects) ends at the overall
// deadline (30 minutes unless set), and the reading of each reply ends
// once fewer than 1 KiB arrived in the last 60 s (the low-speed rule,
// watching from the moment the request has gone out on the connection).
// A reply that either cuts off gives HTTP_READ_FAILED, the time-out result.
//
// Bounds on what a peer sends: the status line and the header lines of a
// reply (or of a proxy's tunnel reply) are at most kHeaderLinesMax lines
// and kHeaderBytesMax bytes; a body kept in memory is at most
// kMemoryBodyMax bytes. A body handed to a body sink is never held whole.
//
// Threads: one thread at a time uses a request; it takes no locks. Init
// takes one count of the network layer (CCNetStart) and destruction gives
// it back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/ccnet.h"
#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "support/lowspeedrule.h"

class HttpReplyInput;
class ProgressSink;
struct SocketStream;
struct SocketStreamPair;
struct ssl_ctx_st;
struct ssl_st;

// The proxy record a caller fills and hands to SetProxy, or that
// ReadProxyIniSettings fills from an ini file. It owns its texts (empty for
// none); the request keeps copies. The password is wiped when the record
// goes.
struct ProxySettings {
    CCString referer;           // sent as the Referer header when set
    CCString proxyHost;         // name, address or URL text of the proxy; empty: no proxy
    uint16_t proxyPort = 0;
    CCString proxyUser;
    CCString proxyPassword;     // plain text in memory; never logged
    int32_t authType = 0;       // 1 Basic proxy authorization, 0 none
    int32_t reserved = 0;       // not copied
    int32_t timeoutSeconds = 0;  // socket time-out
    int32_t timeoutMicroseconds = 0;

    ~ProxySettings();
};

// Fills out from the "HTTP Proxy Settings" of the ini file at iniPath (a
// path text) as every reader takes them ("Enabled" aside, which only the
// request's own loading consults): "ProxyURL" and "Proxy User" trimmed, at
// most 259 bytes; "PortNumber", 0 when outside 0..65535 (refused, never
// wrapped); "Proxy Password" decoded from base64, empty when the text is not
// well-formed base64 or decodes to 260 bytes or more; authType 1 when
// "Authentication" is exactly "on"; "Timeout" (60 when absent) in seconds.
// The referer is emptied and the microseconds are 0. The decoding buffers
// are wiped before they are freed.
void ReadProxyIniSettings(const char* iniPath, ProxySettings& out);

// Where the body of a final reply goes instead of memory (SetBodySink).
// Borrowed by the request; called on the thread that runs Send.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    // Whether the body of a final reply with this status goes to the sink;
    // a body the sink refuses is kept in memory as without a sink.
    virtual bool Accepts(int statusCode) = 0;
    // One run of body bytes, in order: 0, or the HttpResult that ends the
    // reading.
    virtual int Write(const void* bytes, size_t length) = 0;
};

// The result of every operation of the web client that returns a code.
enum HttpResult : int {
    HTTP_OK = 0,
    HTTP_BAD_ARGUMENT = 1,         // empty or line-breaking header; unusable Location; control byte in the target
    HTTP_NOT_POST = 2,             // body or request content type set without the POST flag
    HTTP_CANNOT_CONNECT = 3,       // socket, address, connect, streams; no TLS path; request not initialised
    HTTP_READ_FAILED = 4,          // read failure or time-out; body shorter than Content-Length
    HTTP_WRITE_FAILED = 5,         // write failure
    HTTP_NO_LOCATION = 6,          // redirect without a Location
    HTTP_TOO_MANY_REDIRECTS = 7,   // a ninth redirect in a row
    HTTP_BAD_STATUS_LINE = 8,      // empty status line or not "HTTP/1."; header block past its bounds
    HTTP_UNDER_WAY = 9,            // setter called once the exchange started
    HTTP_METHOD_NOT_SUPPORTED = 10,  // OPTIONS, PUT, DELETE, TRACE
    HTTP_METHOD_UNKNOWN = 11,      // any other method word
    HTTP_BUFFER_TOO_SMALL = 12,    // caller's buffer too small
    HTTP_NO_DATA = 13,             // no body of the kind asked for
    HTTP_NO_MEMORY = 14,           // out of memory; a body kept in memory past kMemoryBodyMax
    HTTP_CANCELLED = 15,           // cancelled through the progress sink
    HTTP_INVALID_URL = 16,         // URL text that does not parse
    HTTP_BAD_CERTIFICATE = 17,     // server certificate missing, untrusted or naming another host
};

// How long an exchange may go on. A request starts with
// HttpRequest::DefaultLimits(); a caller that waits on a small file sets a
// shorter deadline, and tests set seconds.
struct HttpLimits {
    // The whole of Send, in milliseconds from its start; 0 or below: none.
    int deadlineMs = 30 * 60 * 1000;
    // The low-speed rule: fewer than lowSpeedBytes in the last
    // lowSpeedWindowMs milliseconds of a reply end it; either 0 or below:
    // no rule.
    int lowSpeedBytes = 1024;
    int lowSpeedWindowMs = 60 * 1000;
};

// The code's name ("HTTP_NO_DATA") and a one-line English text of what it
// means, for tools and logs; null for a value outside the table.
const char* HttpResultName(int code);
const char* HttpResultText(int code);

// Fetches an absolute URL into a file. url: the URL text; file: a path text
// (missing directories are made); proxySettings: the proxy record (null or
// a record without a proxy host names no proxy: the request then reads
// httpd.ini's proxy settings); progress: a sink or null; limits: the
// request's limits (null: HttpRequest::DefaultLimits()). The request sends
// "Cache-Control: no-cache", "Pragma: no-cache" and the User-Agent
// "UID=<UniqueKey of httpd.ini>,OS=<CCGetOSVersionText>,ODX=7.06.2778".
// The body goes, as it arrives, to a new sibling file (made exclusively,
// never through a link, with the permission bits of the file it replaces
// when there is one), which replaces the file only once the whole reply has
// arrived with a status of 200 to 299: a failure leaves an existing file as it was and
// no sibling behind. 0; 16 for a URL text that does not parse (no file is
// touched); 1 when the sibling cannot be made or written or cannot replace
// the file; 3 when the request cannot be prepared; Send's code; 13 for a
// final status outside 200 to 299; 14 without memory.
int DownloadUrlToFile(const char* url, const char* file, const ProxySettings* proxySettings,
                      ProgressSink* progress, const HttpLimits* limits = nullptr);

class HttpRequest : public virtual CCObject {
public:
    // How the TLS stream of a reply ended.
    enum class TlsEnd { Open, CloseNotify, Cut, Failed };
    // Sizes of the plain path.
    static constexpr int kStreamBufferSize = 4096;
    static constexpr int kLineBufferSize = 10240;  // status and header lines, through the newline
    static constexpr int kBodyBlock = 10240;       // body read and progress step
    static constexpr int kBodyStart = 102400;      // first body buffer; it doubles
    static constexpr int kMaxRedirects = 8;
    // Bounds on a reply: its status and header lines (a proxy's tunnel
    // reply too), and a body kept in memory.
    static constexpr int kHeaderLinesMax = 100;
    static constexpr int kHeaderBytesMax = 64 * 1024;
    static constexpr int kMemoryBodyMax = 64 * 1024 * 1024;
    // The body is taken from the connection in runs of this size.
    static constexpr int kBodyRun = 256 * 1024;
    // The deadline of a request unless SetDefaultLimits says otherwise.
    static constexpr int kDefaultDeadlineMs = HttpLimits{}.deadlineMs;

    // Texts and header list only; cannot be sent (Send gives 3).
    HttpRequest();
    // Takes the other's host and port only; cannot be sent.
    HttpRequest(const HttpRequest& other);
    HttpRequest& operator=(const HttpRequest&) = delete;
    // Constructs every field and runs Init, whose result is IsInitialised.
    HttpRequest(CCString scheme, CCString host, int port, CCString path, CCString query);
    // Closes the exchange, frees the bodies and releases the network layer
    // when Init started it.
    ~HttpRequest() override;

    // Sets every field to its initial value (method "GET", statusCode -1,
    // socket -1, time-out 60 s, follow redirects, no proxy...), the target
    // and the requested target from the arguments, useTls exactly for the
    // scheme "https" (case matters), then starts the network layer. False
    // when the layer cannot start. A second Init does not start it again.
    bool Init(CCString scheme, CCString host, int port, CCString path, CCString query);
    bool IsInitialised() const { return initialised_; }

    // --- setters: HTTP_UNDER_WAY once under way, unless said otherwise ---
    // Case-blind: "POST", "GET", "HEAD" store the word in capitals (the POST
    // flag does not change); "OPTIONS", "PUT", "DELETE", "TRACE" give 10;
    // anything else (null too) 11.
    int SetMethod(const char* method);
    // isPost = flag, and the method becomes "POST" whatever the flag.
    int SetPost(bool flag);
    // 2 unless isPost; 1 for null bytes with a positive length or a negative
    // length; 14 without memory; else the bytes are copied and sent.
    int SetBody(const void* bytes, int length);
    // 2 unless isPost; 1 for null or a text holding a control byte.
    int SetContentType(const char* text);
    // Appends "name: value\r\n" to the extra headers. 1 when either is null
    // or empty or holds CR or LF (it would inject header lines).
    int AddHeader(const char* name, const char* value);
    // Appends "&" (when the query is not empty) and text to the query and
    // to the requested query. 1 for null or a text holding a control byte.
    int AddQuery(const char* text);
    int SetFollowRedirects(bool flag);
    // The sink is borrowed: it must outlive Send. Null for none.
    int SetProgress(ProgressSink* sink);
    // Kept and returned; nothing consults it.
    int SetReservedFlag(bool flag);
    // Always store and give 0, under way too.
    int SetSocketTimeout(int seconds);
    int SetTlsTimeout(int seconds);
    // The overall deadline and the low-speed rule (HttpLimits); they take
    // effect at the next Send. Always store and give 0.
    int SetLimits(const HttpLimits& limits);
    const HttpLimits& Limits() const { return limits_; }
    // The overall deadline alone, in milliseconds.
    int SetDeadline(int milliseconds);
    int GetDeadline() const { return limits_.deadlineMs; }
    // The limits that requests constructed from now on start with
    // (HttpLimits{} unless set). Set them while no request is made.
    static void SetDefaultLimits(const HttpLimits& limits);
    static HttpLimits DefaultLimits();
    // The default's overall deadline alone.
    static void SetDefaultDeadline(int milliseconds);
    static int DefaultDeadline();
    // The body of a final reply that the sink accepts goes to it, run by
    // run, and is not kept (DataLength is then 0). Null for none.
    int SetBodySink(HttpBodySink* sink);
    // Under way: only mayLoadProxySettings = mayLoad, and 9. Otherwise
    // copies referer, proxy host (a URL text counts by its host, and its port
    // when the record's port is 0), port, user, password, authType and the
    // two time-out fields; the proxy is in use when the host is not empty;
    // 0. 1 for a null record (nothing changes).
    int SetProxy(const ProxySettings* record, bool mayLoad);
    // Reads the "HTTP Proxy Settings" of httpd.ini in the program's
    // directory. With Enabled exactly "off" (the default) nothing changes;
    // otherwise referer none, the settings of ReadProxyIniSettings (ProxyURL
    // as SetProxy takes a host), and the proxy is in use.
    void LoadProxySettings();
    // Tests: the directory whose httpd.ini LoadProxySettings and the
    // User-Agent read (a path text ending with a separator); null restores
    // the program's directory. Set it while no request runs.
    static void SetSettingsDirectoryForTest(const char* directory);
    // The directory httpd.ini is read from.
    static CCString SettingsDirectory();

    // Prepares the exchange without connecting: reads httpd.ini's proxy
    // settings when no proxy is set and loading is allowed; makes the
    // request target: the path, then "?" and the query when it is not
    // empty, or through a proxy on the plain path "http://" + requested
    // host + ":" + port + that (rebuilt on every Connect; path and query
    // stay as they are), and through a proxy host and port become the
    // proxy's; creates the socket
    // and the address of host:port; on the TLS path makes the TLS context
    // with the default trusted roots. 3 when the socket, the address or the
    // context cannot be made (the socket is closed again) and for a request
    // that was not initialised; 1 when host, path or query holds a control
    // byte.
    int Connect();
    // Runs the exchange, redirects included. 0 on success, whatever the
    // status. 3 for a request that is not initialised or not prepared by
    // Connect, and when the connect or the streams fail; 5 when writing
    // fails (the exchange is then closed); 4 for a missing status or header
    // line, a failed read or a time-out in the body, the deadline passing
    // or the low-speed rule failing while reading, and a body shorter than
    // Content-Length (HEAD, 204 and 304 read no body); 8 for a bad status
    // line and a header block past its bounds; 14 without memory or for a
    // body kept in memory past its bound, 15 on cancel (no body kept either
    // way); a body sink's code when it refuses a run. TLS path besides: 3
    // when the proxy's tunnel (any status but 200, 407 too; no answer
    // within the socket time-out) or the handshake fails, 8 for a garbled
    // tunnel reply, 17 for the certificate; 5 or 4 when a write or a read
    // keeps wanting a retry past
    // the TLS time-out; an empty body is an empty body (HEAD and a bodiless
    // redirect too); a reply without Content-Length must end with
    // close_notify, else 4 (one with it may end without, once whole). A 301 or
    // 302 with FollowRedirects set closes the exchange and is followed, up
    // to 8 times (the ninth gives 7): 6 without a Location, 1 when it cannot
    // be used (ParseLocation); the reply state (status, reason, bodies,
    // header lines, the seven stored headers and contentLength) is cleared
    // before the next target is prepared and sent. A request serves one
    // exchange: a further Send gives the first one's result again and does
    // nothing.
    int Send();
    // Ends the exchange: shuts the TLS session down and frees it, destroys
    // the streams, closes the socket, clears underWay. Safe to call any
    // time.
    void Close();

    // --- getters ---
    int StatusCode() const { return statusCode_; }
    int GetContentLength() const { return contentLength_; }
    int GetSocketTimeout() const { return timeoutSeconds_; }
    int GetTlsTimeout() const { return tlsTimeout_; }
    bool GetFollowRedirects() const { return followRedirects_; }
    bool IsPost() const { return isPost_; }
    bool GetReservedFlag() const { return reservedFlag_; }
    bool IsUnderWay() const { return underWay_; }
    // Text and NUL into buffer: 0; 12 with nothing copied when size is below
    // the text's length plus one (a null buffer too).
    int GetReason(char* buffer, int size) const;
    int GetMethod(char* buffer, int size) const;
    int GetContentType(char* buffer, int size) const;
    int GetLastModified(char* buffer, int size) const;
    int GetDate(char* buffer, int size) const;
    int GetExpires(char* buffer, int size) const;
    int GetRequestContentType(char* buffer, int size) const;
    // Header line number index (from 0): the part before its first ':', or
    // the part after it without leading white space; a line without ':' is
    // both name and value; an index out of range gives an empty text.
    int GetHeaderName(int index, char* buffer, int size) const;
    int GetHeaderValue(int index, char* buffer, int size) const;
    int HeaderCount() const { return headerLines_.Length(); }
    // Length of the data body (any reply but 4xx), 0 without one.
    unsigned DataLength() const;
    // 13 without a data body; 12 when size is below its length; else copies
    // it (no terminator added) and 0.
    int CopyData(void* buffer, int size) const;
    // The same for the error body (replies 400 to 499).
    unsigned ErrorLength() const;
    int CopyErrorData(void* buffer, int size) const;

    // The current target, for the URL class, the TLS path and tests.
    const CCString& Host() const { return host_; }
    int Port() const { return port_; }
    const CCString& Path() const { return path_; }
    const CCString& Query() const { return query_; }
    // What the request line names: set by Connect.
    const CCString& RequestTarget() const { return target_; }
    const CCString& RequestedHost() const { return requestedHost_; }
    int RequestedPort() const { return requestedPort_; }
    const CCString& RequestedQuery() const { return requestedQuery_; }
    bool UsesTls() const { return useTls_; }
    bool ProxyInUse() const { return proxyInUse_; }
    const CCString& ProxyHost() const { return proxyHost_; }
    int ProxyPort() const { return proxyPort_; }
    int AuthType() const { return authType_; }
    const CCString& Referer() const { return referer_; }
    bool MayLoadProxySettings() const { return mayLoadProxySettings_; }
    int RedirectCount() const { return redirectCount_; }

    // Takes a redirect's Location as the new target. False (the target is
    // then empty) when it cannot be used: no "http://", "https://", "ftp://"
    // or "file://" prefix (case matters; a relative Location too), an empty
    // host, a ':' without digits or with a port above 65535, another
    // character than '/' after the port, a control byte. Without a port:
    // a plain target takes 80 when the requested port was 443, a TLS target
    // 443 when it was 80, otherwise the requested port. A Location without
    // a query keeps the requested query. The requested host and port become
    // the new ones.
    bool ParseLocation(const char* location);

protected:
    // --- seams shared by the plain and the TLS path ---
    // The request text through the blank line (method line, Referer, Host,
    // the Proxy-Authorization when withProxyAuth and a proxy with Basic
    // authorization is set, Content-Length and Content-Type of a POST, the
    // extra headers); the POST body is not included. False without memory.
    bool RequestHead(CCString& out, bool withProxyAuth) const;
    // The status line (trimmed in place): 0, or 8.
    int ParseStatusLine(char* line);
    // One header line without trailing white space: kept in the header
    // lines, and one of the seven known names stores its value. 0, or 14.
    int TakeHeaderLine(const char* line);
    // Takes the bytes (malloc'd, owned from now on) as the error body for
    // 4xx, else as the data body.
    void StoreBody(char* bytes, int length);
    // The redirect rule after an exchange that gave 0: 0 when the reply is
    // final; else the result of following, each new target prepared by
    // Connect and run by the exchange its scheme selects (plain or TLS).
    int FollowRedirects();

private:
    struct FreeDeleter {
        void operator()(void* block) const { std::free(block); }
    };
    using Block = std::unique_ptr<char, FreeDeleter>;

    void ResetProxy();
    void ClearReply();
    // The proxy steps both paths share: the settings file, the target.
    int PrepareTarget();
    // "Basic " + base64 of "user:password" into out; false when it does not
    // fit 1024 bytes.
    bool ProxyAuthorization(CCString& out) const;
    // The socket time-out cut to what is left before the deadline and
    // before the low-speed rule fails; 0 once either has come.
    int32_t WaitMs() const;
    int PrepareHttp();
    int SendHttp();
    // The TLS halves.
    int PrepareHttps();
    int SendHttps();
    bool InitTls();
    int OpenTunnel();
    int Handshake();
    int CheckServerCertificate();
    int WriteRequestTls();
    int ReadResponseTls();
    class TlsInput;
    // One SSL_read of up to n bytes, retried and waited for as the TLS
    // time-out, the socket time-out and the deadline allow: the count; 0
    // at the end of the stream (end says how it ended); -1 on failure.
    int ReceiveTls(char* buffer, int n, TlsEnd& end);
    // Waits on the socket for what the session wants (read or write), at
    // most the socket time-out and never past the deadline; false on a
    // time-out or a failed wait.
    bool WaitForTls(int sslError);
    int Exchange();
    int WriteRequest();
    int ReadResponse();
    // The reply of either path: status line, header lines (bounded), body.
    // stageLength: the length the progress stage is set from (the plain
    // path knows it from the headers, the TLS path takes the earlier one).
    int ReadReply(HttpReplyInput& input, bool stageFromHeaders);
    int ReadHeaderLines(HttpReplyInput& input, char* line, int bytesSoFar);
    int ReadBody(HttpReplyInput& input, int stageLength);
    // Doubles body (capacity bytes, length used) until needed more bytes
    // fit: HTTP_OK, or HTTP_NO_MEMORY with body unchanged.
    static int MakeRoom(Block& body, int& capacity, int length, int needed);
    // Steps the progress sink once per body block completed since
    // *reported: HTTP_OK, or HTTP_CANCELLED when the sink asks to stop.
    int ReportBodyProgress(int64_t length, int stageLength, int64_t& reported);
    bool BodyExpected() const;
    // The socket time-out in milliseconds.
    int32_t SocketWaitMs() const;
    // The deadline has passed or the low-speed rule has failed.
    bool TimeIsUp() const;
    // The reply is about to be read: the low-speed rule starts watching.
    void WatchReplySpeed();
    int GetHeaderPart(int index, bool name, char* buffer, int size) const;

    CCString host_;
    int port_ = 0;
    CCString path_;
    CCString query_;
    // The request line's target: path and query, or (through a proxy) the
    // absolute URL.
    CCString target_;
    CCString requestedHost_;
    int requestedPort_ = 0;
    CCString requestedQuery_;
    int socket_ = CC_INVALID_SOCKET;
    CCSockAddr address_{};

    // Proxy settings: the request's own copies; an empty proxy host means a
    // direct connection.
    CCString referer_;
    CCString proxyHost_;
    uint16_t proxyPort_ = 0;
    CCString proxyUser_;
    CCString proxyPassword_;
    int authType_ = 0;
    bool proxyInUse_ = false;
    bool mayLoadProxySettings_ = true;

    int redirectCount_ = 0;
    int timeoutSeconds_ = 60;
    int timeoutMicroseconds_ = 0;
    SocketStream* readStream_ = nullptr;   // owned by streamPair_
    SocketStream* writeStream_ = nullptr;  // owned by streamPair_
    SocketStreamPair* streamPair_ = nullptr;
    bool useTls_ = false;
    ProgressSink* progress_ = nullptr;  // borrowed
    bool followRedirects_ = true;
    CCString method_;
    int statusCode_ = -1;
    CCString reason_;
    CCDelimitedStringList headerLines_;
    bool underWay_ = false;
    bool reservedFlag_ = true;
    bool isPost_ = false;
    int contentLength_ = 0;
    bool hasContentLength_ = false;
    int tlsTimeout_ = 300;
    HttpLimits limits_;
    bool hasDeadline_ = false;   // set by Send while limits_.deadlineMs > 0
    uint32_t deadlineTick_ = 0;  // CCGetTickCount value at which Send gives up
    bool sent_ = false;          // Send has run its exchange
    int sendResult_ = HTTP_OK;   // and this was its result
    HttpBodySink* bodySink_ = nullptr;  // borrowed
    // Set from limits_ by Send; watches a reply from its request's going
    // out to Close. The plain path's read stream borrows it.
    LowSpeedRule lowSpeed_;
    CCString contentType_;
    CCString lastModified_;
    CCString contentEncoding_;
    CCString date_;
    CCString expires_;
    CCString location_;
    CCString requestContentType_;
    bool initialised_ = false;
    bool netStarted_ = false;
    Block errorBody_;
    Block dataBody_;
    Block postBody_;
    int bodyLength_ = 0;
    int postLength_ = 0;
    CCString extraHeaders_;
    ssl_ctx_st* tlsContext_ = nullptr;
    ssl_st* tlsSession_ = nullptr;
};
