/*
 * Sends one HTTP request over a plain socket or through the TLS halves and stores the reply in
 * fields that the getters copy out. Connect settles the target and prepares the socket; Send then
 * sets the deadline, runs Exchange and lets FollowRedirects repeat Connect and Exchange for each
 * 301 or 302. ReadReply takes its bytes from an HttpReplyInput, so parsing does not depend on the
 * transport. While underWay_ is set most setters refuse, and sent_ makes later Sends repeat the
 * first result. host_ and port_ name the peer to connect to, possibly a proxy, while
 * requestedHost_ and requestedPort_ keep the origin.
 */
#include "support/httprequest.h"

#include <climits>
#include <cstring>

#include "foundation/ccnetaddr.h"
#include "foundation/ccthread.h"
#include "foundation/progress.h"
#include "support/httpreply.h"
#include "support/httptls.h"
#include "support/socketstream.h"
#include "support/urlparts.h"

namespace {

// The range '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return. Unlike
// isspace, plain comparisons accept a negative char.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Cuts in place by writing NULs from the end, so the buffer must be writable and a blank text
// becomes empty. ReadHeaderLines relies on this to turn a lone "\r\n" into the empty line that
// ends the header block.
void TrimRight(char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && IsWhiteSpace(text[length - 1])) text[--length] = '\0';
}

// The result points into the caller's buffer, past the leading blanks, so it lives only as long as
// that buffer and is not the pointer to free.
char* TrimBoth(char* text) {
    while (IsWhiteSpace(*text)) ++text;
    TrimRight(text);
    return text;
}

// Leading decimal digits as a number; 0 without digits or when they do not
// fit an int.
int LeadingNumber(const char* text) {
    // Wider than int, so that the step past INT_MAX can be seen before it is cut off. Reading
    // stops at the first other character: "200x" gives 200, "x200" gives 0.
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(value);
}

// A Content-Length counts only as plain digits that fit 31 bits: a sign,
// blanks or letters inside, or an overflow would make a length up.
bool ParseContentLength(const char* text, int& value) {
    // Without this test an empty value would fall through the loop and count as a length of 0.
    if (*text == '\0') return false;
    int64_t v = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        v = v * 10 + (*text - '0');
        // Tested after each digit, so v cannot grow far enough to overflow 64 bits: 2147483647 is
        // accepted, 2147483648 is refused.
        if (v > INT_MAX) return false;
    }
    // Written only on success; on failure the caller's variable keeps its old number, which
    // TakeHeaderLine then clears.
    value = static_cast<int>(v);
    return true;
}

// A text of 5 characters needs a size of at least 6, as the copy takes the terminating NUL along.
// When it does not fit, nothing is copied.
int CopyText(const CCString& text, char* buffer, int size) {
    if (buffer == nullptr || size < text.Length() + 1) return HTTP_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.GetString(), static_cast<size_t>(text.Length()) + 1);
    return HTTP_OK;
}

// A null block means there is no body of this kind, while a block with length 0 is an empty body
// and gives HTTP_OK. The bytes get no terminator.
int CopyBlock(const char* block, int length, void* buffer, int size) {
    if (block == nullptr) return HTTP_NO_DATA;
    if (size < length) return HTTP_BUFFER_TOO_SMALL;
    if (length > 0) std::memcpy(buffer, block, static_cast<size_t>(length));
    return HTTP_OK;
}

// A CR or LF inside a header name or value would end the line early and turn the rest into a
// header line of its own.
bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Init copies these limits into each request, so a change reaches only requests initialised
// afterwards. No lock guards them.
HttpLimits g_defaultLimits;

struct HttpResultInfo {
    const char* name;
    const char* text;
};
// Indexed by HttpResult.
constexpr HttpResultInfo kHttpResults[] = {
    {"HTTP_OK", "The request succeeded."},
    {"HTTP_BAD_ARGUMENT", "A header, a redirect's Location or the request target is not usable."},
    {"HTTP_NOT_POST", "A body or content type was given for a request that is not a POST."},
    {"HTTP_CANNOT_CONNECT", "No connection to the server or the proxy could be made."},
    {"HTTP_READ_FAILED", "Reading the reply failed or timed out, or its body ended early."},
    {"HTTP_WRITE_FAILED", "Sending the request failed."},
    {"HTTP_NO_LOCATION", "A redirect named no Location."},
    {"HTTP_TOO_MANY_REDIRECTS", "The server redirected too many times in a row."},
    {"HTTP_BAD_STATUS_LINE", "The reply is not HTTP/1.x, or its header block is too large."},
    {"HTTP_UNDER_WAY", "The request was changed after it had started."},
    {"HTTP_METHOD_NOT_SUPPORTED", "The method is not supported."},
    {"HTTP_METHOD_UNKNOWN", "The method is not known."},
    {"HTTP_BUFFER_TOO_SMALL", "The buffer is too small."},
    {"HTTP_NO_DATA", "The server sent nothing of what was asked for (a status other than 2xx)."},
    {"HTTP_NO_MEMORY", "Out of memory, or a reply kept in memory was too large."},
    {"HTTP_CANCELLED", "The transfer was cancelled."},
    {"HTTP_INVALID_URL", "The URL is not valid."},
    {"HTTP_BAD_CERTIFICATE", "The server's certificate is missing, not trusted or made out for another host."},
};

constexpr int kHttpResultCount = static_cast<int>(sizeof(kHttpResults) / sizeof(kHttpResults[0]));
// The last code is 17, so the table must have 18 rows. This checks the count but not the order,
// and a code added after the last one must replace it here.
static_assert(kHttpResultCount == HTTP_BAD_CERTIFICATE + 1, "one row per HttpResult");

// Both ends are tested, so -1 or 18 gives null instead of reading outside the table.
const HttpResultInfo* FindHttpResult(int code) {
    return code >= 0 && code < kHttpResultCount ? &kHttpResults[code] : nullptr;
}

}  // namespace

// ------------------------------------------------------------ lifetime

HttpRequest::HttpRequest() = default;

// The socket, streams, TLS objects and bodies stay with the other request, so nothing is released
// twice. initialised_ stays false, which makes Connect and Send give HTTP_CANNOT_CONNECT.
HttpRequest::HttpRequest(const HttpRequest& other) : CCObject(other), host_(other.host_), port_(other.port_) {}

HttpRequest::HttpRequest(CCString scheme, CCString host, int port, CCString path, CCString query) {
    initialised_ = Init(scheme, host, port, path, query);
}

HttpRequest::~HttpRequest() {
    // Ends the session and closes the socket before the TLS context and the network layer go.
    Close();
    FreeTlsContext(tlsContext_);
    tlsContext_ = nullptr;
    // Only a request whose own CCNetStart succeeded holds a count to give back; a default-made or
    // copied one never started the layer.
    if (netStarted_) CCNetStop();
}

bool HttpRequest::Init(CCString scheme, CCString host, int port, CCString path, CCString query) {
    followRedirects_ = true;
    underWay_ = false;
    reservedFlag_ = true;
    isPost_ = false;
    proxyInUse_ = false;
    mayLoadProxySettings_ = true;
    tlsTimeout_ = 300;
    limits_ = g_defaultLimits;
    sent_ = false;
    sendResult_ = HTTP_OK;
    bodySink_ = nullptr;
    method_ = "GET";
    ClearReply();
    requestContentType_ = "multipart/form-data";
    postBody_.reset();
    postLength_ = 0;
    progress_ = nullptr;
    host_ = host;
    port_ = port;
    path_ = path;
    query_ = query;
    // Connect overwrites host_ and port_ with the proxy's, so the origin is kept here to rebuild
    // the target from.
    requestedHost_ = host;
    requestedPort_ = port;
    requestedQuery_ = query;
    useTls_ = scheme.Compare("https") == 0;
    ResetProxy();
    // A repeated Init takes no second count, which matches the single CCNetStop in the destructor.
    if (!netStarted_) netStarted_ = CCNetStart() == 0;
    initialised_ = netStarted_;
    return initialised_;
}

// Besides the proxy fields this resets the referer, the redirect count and the socket time-out, so
// a time-out set before Init is lost.
void HttpRequest::ResetProxy() {
    referer_ = "";
    proxyHost_ = "";
    proxyPort_ = 0;
    proxyUser_ = "";
    proxyPassword_ = "";
    authType_ = 0;
    redirectCount_ = 0;
    timeoutSeconds_ = 60;
    timeoutMicroseconds_ = 0;
}

// TakeHeaderLine overwrites only the headers a reply names. Without this reset a 302 that names no
// Location would be sent on to the Location of the redirect before it.
void HttpRequest::ClearReply() {
    // -1 means no status line has been parsed; a status line without a readable code gives 0
    // instead.
    statusCode_ = -1;
    reason_ = "";
    errorBody_.reset();
    dataBody_.reset();
    bodyLength_ = 0;
    headerLines_.RemoveAll();
    contentLength_ = 0;
    hasContentLength_ = false;
    contentType_ = "";
    lastModified_ = "";
    contentEncoding_ = "";
    date_ = "";
    expires_ = "";
    location_ = "";
}

// ------------------------------------------------------------ setters

int HttpRequest::SetMethod(const char* method) {
    if (underWay_) return HTTP_UNDER_WAY;
    if (method == nullptr) return HTTP_METHOD_UNKNOWN;
    CCString word(method);
    for (const char* accepted : {"POST", "GET", "HEAD"}) {
        if (word.CompareNoCase(accepted) == 0) {
            // Stores the table's spelling, so "head" becomes "HEAD". The request line sends this
            // word as it is, and BodyExpected compares it with regard to case.
            method_ = accepted;
            return HTTP_OK;
        }
    }
    for (const char* refused : {"OPTIONS", "PUT", "DELETE", "TRACE"}) {
        if (word.CompareNoCase(refused) == 0) return HTTP_METHOD_NOT_SUPPORTED;
    }
    return HTTP_METHOD_UNKNOWN;
}

int HttpRequest::SetPost(bool flag) {
    if (underWay_) return HTTP_UNDER_WAY;
    // This flag, not method_, decides whether the request carries Content-Length, Content-Type and
    // a body. A later SetMethod changes the word but leaves the flag alone.
    isPost_ = flag;
    method_ = "POST";
    return HTTP_OK;
}

int HttpRequest::SetBody(const void* bytes, int length) {
    if (underWay_) return HTTP_UNDER_WAY;
    if (!isPost_) return HTTP_NOT_POST;
    if (length < 0 || (bytes == nullptr && length > 0)) return HTTP_BAD_ARGUMENT;
    // An empty body still gets one byte, because malloc(0) may return null and would then pass for
    // a lack of memory.
    Block copy(static_cast<char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1)));
    if (copy == nullptr) return HTTP_NO_MEMORY;
    if (length > 0) std::memcpy(copy.get(), bytes, static_cast<size_t>(length));
    // The earlier body is replaced only once the copy is complete, so a failed call leaves the old
    // bytes and their length in agreement.
    postBody_ = std::move(copy);
    postLength_ = length;
    return HTTP_OK;
}

int HttpRequest::SetContentType(const char* text) {
    if (underWay_) return HTTP_UNDER_WAY;
    if (!isPost_) return HTTP_NOT_POST;
    // The text goes unchanged into the Content-Type line, where a line break would start another
    // header.
    if (text == nullptr || UrlHasControlByte(text)) return HTTP_BAD_ARGUMENT;
    return requestContentType_.Assign(text) == 0 ? HTTP_OK : HTTP_NO_MEMORY;
}

int HttpRequest::AddHeader(const char* name, const char* value) {
    if (underWay_) return HTTP_UNDER_WAY;
    if (name == nullptr || value == nullptr || *name == '\0' || *value == '\0') return HTTP_BAD_ARGUMENT;
    if (HasLineBreak(name) || HasLineBreak(value)) return HTTP_BAD_ARGUMENT;
    // Put together in a copy and assigned at the end, so a failed Append leaves no half-written
    // line in extraHeaders_.
    CCString line(extraHeaders_);
    if (line.Append(name) != 0 || line.Append(": ") != 0 || line.Append(value) != 0 || line.Append("\r\n") != 0) {
        return HTTP_NO_MEMORY;
    }
    extraHeaders_ = line;
    return HTTP_OK;
}

int HttpRequest::AddQuery(const char* text) {
    if (underWay_) return HTTP_UNDER_WAY;
    if (text == nullptr || UrlHasControlByte(text)) return HTTP_BAD_ARGUMENT;
    CCString query(query_);
    // "a=1" followed by "b=2" gives "a=1&b=2"; with an empty query the text stands alone without
    // the "&".
    if ((query.Length() > 0 && query.Append("&") != 0) || query.Append(text) != 0) return HTTP_NO_MEMORY;
    query_ = query;
    // Kept in step because ParseLocation falls back on this query when a Location brings none.
    requestedQuery_ = query_;
    return HTTP_OK;
}

int HttpRequest::SetFollowRedirects(bool flag) {
    if (underWay_) return HTTP_UNDER_WAY;
    followRedirects_ = flag;
    return HTTP_OK;
}

int HttpRequest::SetProgress(ProgressSink* sink) {
    if (underWay_) return HTTP_UNDER_WAY;
    progress_ = sink;
    return HTTP_OK;
}

int HttpRequest::SetReservedFlag(bool flag) {
    if (underWay_) return HTTP_UNDER_WAY;
    reservedFlag_ = flag;
    return HTTP_OK;
}

int HttpRequest::SetSocketTimeout(int seconds) {
    // SendHttp hands the time-out to the read stream when it opens the streams, so on the plain
    // path a value set during an exchange reaches reads only on the next connection, such as a
    // redirect's.
    timeoutSeconds_ = seconds;
    return HTTP_OK;
}

int HttpRequest::SetTlsTimeout(int seconds) {
    tlsTimeout_ = seconds;
    return HTTP_OK;
}

int HttpRequest::SetLimits(const HttpLimits& limits) {
    limits_ = limits;
    return HTTP_OK;
}

int HttpRequest::SetDeadline(int milliseconds) {
    limits_.deadlineMs = milliseconds;
    return HTTP_OK;
}

void HttpRequest::SetDefaultLimits(const HttpLimits& limits) { g_defaultLimits = limits; }
HttpLimits HttpRequest::DefaultLimits() { return g_defaultLimits; }
void HttpRequest::SetDefaultDeadline(int milliseconds) { g_defaultLimits.deadlineMs = milliseconds; }
int HttpRequest::DefaultDeadline() { return g_defaultLimits.deadlineMs; }

int HttpRequest::SetBodySink(HttpBodySink* sink) {
    if (underWay_) return HTTP_UNDER_WAY;
    bodySink_ = sink;
    return HTTP_OK;
}

// ------------------------------------------------------------ getters

int HttpRequest::GetReason(char* buffer, int size) const { return CopyText(reason_, buffer, size); }
int HttpRequest::GetMethod(char* buffer, int size) const { return CopyText(method_, buffer, size); }
int HttpRequest::GetContentType(char* buffer, int size) const { return CopyText(contentType_, buffer, size); }
int HttpRequest::GetLastModified(char* buffer, int size) const { return CopyText(lastModified_, buffer, size); }
int HttpRequest::GetDate(char* buffer, int size) const { return CopyText(date_, buffer, size); }
int HttpRequest::GetExpires(char* buffer, int size) const { return CopyText(expires_, buffer, size); }
int HttpRequest::GetRequestContentType(char* buffer, int size) const {
    return CopyText(requestContentType_, buffer, size);
}

int HttpRequest::GetHeaderPart(int index, bool name, char* buffer, int size) const {
    // A line that is not found leaves part empty, so the caller gets an empty text and HTTP_OK.
    // HeaderCount is the way to tell that from a header with an empty value.
    const char* line = index >= 0 ? headerLines_.GetAt(index) : nullptr;
    CCString part;
    if (line != nullptr) {
        const char* colon = std::strchr(line, ':');
        if (colon == nullptr) {
            part = line;
        } else if (name) {
            // For "Date: x" the colon stands at offset 4, so the name is the first 4 characters.
            part.SetN(line, static_cast<unsigned int>(colon - line));
        } else {
            const char* value = colon + 1;
            while (IsWhiteSpace(*value)) ++value;
            part = value;
        }
    }
    return CopyText(part, buffer, size);
}

int HttpRequest::GetHeaderName(int index, char* buffer, int size) const {
    return GetHeaderPart(index, true, buffer, size);
}
int HttpRequest::GetHeaderValue(int index, char* buffer, int size) const {
    return GetHeaderPart(index, false, buffer, size);
}

// Both bodies share bodyLength_. StoreBody keeps at most one of them, so the pointer that is set
// tells whose length it is.
unsigned HttpRequest::DataLength() const { return dataBody_ ? static_cast<unsigned>(bodyLength_) : 0; }
unsigned HttpRequest::ErrorLength() const { return errorBody_ ? static_cast<unsigned>(bodyLength_) : 0; }
int HttpRequest::CopyData(void* buffer, int size) const {
    return CopyBlock(dataBody_.get(), bodyLength_, buffer, size);
}
int HttpRequest::CopyErrorData(void* buffer, int size) const {
    return CopyBlock(errorBody_.get(), bodyLength_, buffer, size);
}

// ------------------------------------------------------------ exchange

int HttpRequest::Connect() {
    if (!initialised_) return HTTP_CANNOT_CONNECT;
    // Runs again for each redirect; the tests on the proxy host and proxyInUse_ keep settings
    // already in force from being read over.
    if (proxyHost_.Length() == 0 && !proxyInUse_ && mayLoadProxySettings_) LoadProxySettings();
    const int target = PrepareTarget();
    if (target != HTTP_OK) return target;
    // On the plain path this only makes the socket and the address. An unreachable server
    // therefore shows up in Send, not here.
    return useTls_ ? PrepareHttps() : PrepareHttp();
}

int HttpRequest::PrepareTarget() {
    // These texts are written unchanged into the request line and the Host line, where a line
    // break would begin a new line. Redirect targets are tested too, as FollowRedirects comes
    // through Connect.
    if (UrlHasControlByte(requestedHost_) || UrlHasControlByte(path_) || UrlHasControlByte(query_) ||
        UrlHasControlByte(proxyHost_)) {
        return HTTP_BAD_ARGUMENT;
    }
    // Rebuilt from path and query on every Connect, so that preparing twice
    // does not append the query twice; through a proxy from the requested
    // host too, as host and port then name the proxy.
    // Inside a CONNECT tunnel the request goes to the origin itself, so it
    // names its target in origin form.
    CCString target;
    if (proxyHost_.Length() > 0 && !useTls_ &&
        target.FormatVa("http://%s:%d", requestedHost_.GetString(), requestedPort_) != 0) {
        return HTTP_NO_MEMORY;
    }
    if (target.Append(path_) != 0) return HTTP_NO_MEMORY;
    if (query_.Length() > 0 && (target.Append("?") != 0 || target.Append(query_) != 0)) return HTTP_NO_MEMORY;
    // Assigned only when complete, so running out of memory leaves the earlier target whole.
    target_ = target;
    // These two fields are what PrepareHttp turns into the socket address. They are set on every
    // call, since a redirect may have changed the origin.
    if (proxyHost_.Length() > 0) {
        host_ = proxyHost_;
        port_ = proxyPort_;
    } else {
        host_ = requestedHost_;
        port_ = requestedPort_;
    }
    return HTTP_OK;
}

int32_t HttpRequest::SocketWaitMs() const {
    // Computed in 64 bits: 60 s and 500000 microseconds give 60500 ms, while 3000000 s gives
    // 3000000000 ms, which is capped at INT32_MAX. A negative time-out becomes 0.
    const int64_t timeoutMs =
        static_cast<int64_t>(timeoutSeconds_) * 1000 + static_cast<int64_t>(timeoutMicroseconds_) / 1000;
    return timeoutMs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeoutMs < 0 ? 0 : timeoutMs);
}

bool HttpRequest::TimeIsUp() const {
    const uint32_t now = CCGetTickCount();
    // The unsigned difference read as signed survives the wrap of the tick counter: a deadline of
    // 0x10 seen at 0xFFFFFFF0 is still 32 ms away. This holds because a deadline lies less than
    // 2^31 ms ahead.
    return (hasDeadline_ && static_cast<int32_t>(deadlineTick_ - now) <= 0) || lowSpeed_.MsLeft(now) <= 0;
}

// Takes the smallest of three limits: a 60000 ms time-out, 5000 ms to the deadline and 20000 ms of
// the low-speed rule give 5000. Zero means the time is used up, not that there is no limit, so
// callers must test for it before waiting.
int32_t HttpRequest::WaitMs() const {
    int32_t wait = SocketWaitMs();
    const uint32_t now = CCGetTickCount();
    if (hasDeadline_) {
        const int32_t left = static_cast<int32_t>(deadlineTick_ - now);
        if (left <= 0) return 0;
        if (left < wait) wait = left;
    }
    const int32_t slow = lowSpeed_.MsLeft(now);
    if (slow <= 0) return 0;
    return wait < slow ? wait : slow;
}

// Called once the request has been written, so that the time spent sending does not count as a
// slow reply.
void HttpRequest::WatchReplySpeed() { lowSpeed_.Start(CCGetTickCount()); }

int HttpRequest::Send() {
    // An uninitialised request cannot reach anybody: saying 0 would report
    // an exchange that never happened as a success.
    if (!initialised_) return HTTP_CANNOT_CONNECT;
    // One exchange per request: asking again must not turn a failure into
    // a success.
    if (sent_) return sendResult_;
    // Reached when Send is called from inside its own exchange, for instance by a body sink: sent_
    // is still false then, and starting over would disturb the connection in use.
    if (underWay_) return HTTP_OK;
    if (socket_ == CC_INVALID_SOCKET) return HTTP_CANNOT_CONNECT;
    hasDeadline_ = limits_.deadlineMs > 0;
    // Set once for the whole of Send. Redirects go through Exchange and not through Send, so all
    // of them share this one deadline.
    deadlineTick_ = CCGetTickCount() + static_cast<uint32_t>(hasDeadline_ ? limits_.deadlineMs : 0);
    lowSpeed_.Set(limits_.lowSpeedBytes, limits_.lowSpeedWindowMs);
    int result = Exchange();
    if (result == HTTP_OK) result = FollowRedirects();
    // Set after a failure too, so a second call repeats the error instead of trying again.
    sent_ = true;
    sendResult_ = result;
    return result;
}

int HttpRequest::Exchange() { return useTls_ ? SendHttps() : SendHttp(); }

// Each resource is reset to null or invalid once released, so Close can run again from an error
// path, a redirect or the destructor.
void HttpRequest::Close() {
    // The session says goodbye over the socket, so it goes first.
    FreeTlsSession(tlsSession_);
    tlsSession_ = nullptr;
    // The pair owns both streams, so the two pointers are cleared with it. It goes before the
    // socket its streams work on.
    StreamPairDestroy(&streamPair_);
    readStream_ = writeStream_ = nullptr;
    if (socket_ != CC_INVALID_SOCKET) {
        CCCloseSocket(socket_);
        socket_ = CC_INVALID_SOCKET;
    }
    underWay_ = false;
    // WaitMs asks the rule before the next connect as well, so it must not go on judging the reply
    // that has just ended.
    lowSpeed_.Stop();
}

int HttpRequest::PrepareHttp() {
    // A second Connect without a Send in between would otherwise leave the first socket open.
    if (socket_ != CC_INVALID_SOCKET) {
        CCCloseSocket(socket_);
        socket_ = CC_INVALID_SOCKET;
    }
    socket_ = CCSocket(CC_AF_INET, CC_SOCK_STREAM, 0);
    if (socket_ == CC_INVALID_SOCKET) return HTTP_CANNOT_CONNECT;
    // Both the socket and the address are of the IPv4 family, and the two must agree. On failure
    // the socket is closed, so Send finds none and refuses.
    if (CCMakeSockAddr(host_, CC_AF_INET, port_, &address_) != 0) {
        CCCloseSocket(socket_);
        socket_ = CC_INVALID_SOCKET;
        return HTTP_CANNOT_CONNECT;
    }
    return HTTP_OK;
}

int HttpRequest::SendHttp() {
    if (socket_ == CC_INVALID_SOCKET) return HTTP_CANNOT_CONNECT;
    // Earlier redirects may have used up the deadline; a wait of 0 then ends the exchange without
    // trying to connect.
    const int32_t waitMs = WaitMs();
    if (waitMs == 0 || CCConnectTimeout(socket_, &address_, static_cast<int>(sizeof(address_)), waitMs) != 0) {
        CCCloseSocket(socket_);
        socket_ = CC_INVALID_SOCKET;
        return HTTP_CANNOT_CONNECT;
    }
    if (StreamPairCreate(socket_, kStreamBufferSize, kStreamBufferSize, &streamPair_, &readStream_, &writeStream_,
                         nullptr) != 0) {
        Close();
        return HTTP_CANNOT_CONNECT;
    }
    // Takes the plain time-out rather than WaitMs, because the stream is given the deadline and
    // the low-speed rule separately below. A time-out already shortened by them would stay short
    // for every later read.
    StreamSetTimeout(readStream_, SocketWaitMs());
    if (hasDeadline_) {
        StreamSetDeadline(readStream_, deadlineTick_);
        StreamSetDeadline(writeStream_, deadlineTick_);
    }
    StreamSetLowSpeed(readStream_, &lowSpeed_);
    // From here the setters refuse. A failed read does not undo this, as only Close clears the
    // flag.
    underWay_ = true;
    const int written = WriteRequest();
    if (written != HTTP_OK) return written;
    WatchReplySpeed();
    return ReadResponse();
}

// ------------------------------------------------------------ request text

bool HttpRequest::RequestHead(CCString& out, bool withProxyAuth) const {
    // The head is built in a local text and handed to out only when every part fitted; after the
    // first failure ok skips the rest.
    CCString text;
    // HTTP/1.0 without keep-alive lets the server end the body by closing the connection, which is
    // why ReadBody reads up to the end of the stream.
    bool ok = text.FormatVa("%s %s HTTP/1.0\r\n", method_.GetString(), target_.GetString()) == 0;
    CCString line;
    if (ok && referer_.Length() > 0) {
        ok = line.FormatVa("Referer: %s\r\n", referer_.GetString()) == 0 && text.Append(line) == 0;
    }
    // Through a tunnel the request reaches the origin, which it names;
    // through a plain proxy the Host line names the proxy.
    const bool tunnel = useTls_ && proxyHost_.Length() > 0;
    const CCString& host = tunnel ? requestedHost_ : host_;
    if (ok && host.Length() > 0) {
        ok = line.FormatVa("Host: %s:%d\r\n", host.GetString(), tunnel ? requestedPort_ : port_) == 0 &&
             text.Append(line) == 0;
    }
    if (ok && withProxyAuth && proxyHost_.Length() > 0 && authType_ == 1) {
        CCString value;
        ok = ProxyAuthorization(value) && line.FormatVa("Proxy-Authorization: %s\r\n", value.GetString()) == 0 &&
             text.Append(line) == 0;
    }
    // A POST without a body still announces "Content-Length: 0", so the server does not wait for
    // one.
    if (ok && isPost_) {
        ok = line.FormatVa("Content-Length: %d\r\n", postLength_) == 0 && text.Append(line) == 0 &&
             line.FormatVa("Content-Type: %s\r\n", requestContentType_.GetString()) == 0 && text.Append(line) == 0;
    }
    // AddHeader has already ended each of these lines with "\r\n", so they go in as they are. The
    // "\r\n" after them makes the blank line that closes the head.
    if (ok && extraHeaders_.Length() > 0) ok = text.Append(extraHeaders_) == 0;
    if (ok) ok = text.Append("\r\n") == 0;
    if (ok) out = text;
    return ok;
}

int HttpRequest::WriteRequest() {
    CCString head;
    if (!RequestHead(head, true)) return HTTP_NO_MEMORY;
    // With an item size of 1 the count returned is in bytes, so a short write shows as a smaller
    // number.
    bool ok = StreamWrite(head.GetString(), 1, head.Length(), writeStream_) == head.Length();
    if (ok && isPost_ && postLength_ > 0) {
        ok = StreamWrite(postBody_.get(), 1, postLength_, writeStream_) == postLength_;
    }
    // The stream is buffered, so a failure to send the last bytes may not appear before the flush.
    if (ok) ok = StreamFlush(writeStream_) == 0 && StreamError(writeStream_) == 0;
    if (ok) return HTTP_OK;
    // A request sent only in part cannot be continued, so the connection is dropped, which also
    // clears underWay_.
    Close();
    return HTTP_WRITE_FAILED;
}

// ------------------------------------------------------------ reply

int HttpRequest::ParseStatusLine(char* line) {
    char* text = TrimBoth(line);
    if (*text == '\0') return HTTP_BAD_STATUS_LINE;
    char* context = nullptr;
    const char* version = strtok_r(text, " \t", &context);
    // The prefix accepts HTTP/1.0 and HTTP/1.1 alike, while "HTTP/2" or text that is not HTTP is
    // refused.
    if (version == nullptr || std::strncmp(version, "HTTP/1.", 7) != 0) return HTTP_BAD_STATUS_LINE;
    const char* code = strtok_r(nullptr, " \t", &context);
    // A missing or unreadable code is stored as 0 and is no error here. Such a reply is neither a
    // redirect nor a 4xx, so its body is kept as data.
    statusCode_ = code != nullptr ? LeadingNumber(code) : 0;
    // Joins the remaining words with single blanks: "HTTP/1.1 404 Not   Found" gives 404 and "Not
    // Found".
    CCString reason;
    for (const char* word = strtok_r(nullptr, " \t", &context); word != nullptr;
         word = strtok_r(nullptr, " \t", &context)) {
        if ((reason.Length() > 0 && reason.Append(" ") != 0) || reason.Append(word) != 0) return HTTP_NO_MEMORY;
    }
    reason_ = reason;
    return HTTP_OK;
}

int HttpRequest::TakeHeaderLine(const char* line) {
    // The line is kept before it is looked at, so unknown headers and lines without a colon reach
    // the header getters too.
    if (headerLines_.Add(line) != 0) return HTTP_NO_MEMORY;
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) return HTTP_OK;
    CCString name;
    if (name.SetN(line, static_cast<unsigned int>(colon - line)) != 0) return HTTP_NO_MEMORY;
    const char* value = colon + 1;
    while (IsWhiteSpace(*value)) ++value;

    if (name.CompareNoCase("content-length") == 0) {
        // A length that does not parse counts as absent, and ReadBody then requires a clean end of
        // the stream instead.
        hasContentLength_ = ParseContentLength(value, contentLength_);
        // An earlier Content-Length line may have left its number here, which a refused one does
        // not overwrite.
        if (!hasContentLength_) contentLength_ = 0;
        return HTTP_OK;
    }
    struct Known {
        const char* name;
        CCString HttpRequest::*field;
    };
    // Pointers to members let one loop fill six fields. When a reply repeats one of these headers,
    // the last value stays.
    static const Known kKnown[] = {
        {"content-type", &HttpRequest::contentType_}, {"last-modified", &HttpRequest::lastModified_},
        {"content-encoding", &HttpRequest::contentEncoding_}, {"date", &HttpRequest::date_},
        {"expires", &HttpRequest::expires_}, {"location", &HttpRequest::location_},
    };
    for (const Known& known : kKnown) {
        if (name.CompareNoCase(known.name) == 0) {
            return (this->*known.field).Assign(value) == 0 ? HTTP_OK : HTTP_NO_MEMORY;
        }
    }
    return HTTP_OK;
}

void HttpRequest::StoreBody(char* bytes, int length) {
    // Takes ownership first, so the bytes are freed on every way out. They must come from malloc,
    // as Block releases them with free.
    Block body(bytes);
    errorBody_.reset();
    dataBody_.reset();
    // Only 400 to 499 counts as an error body; a 500 reply's body is found through CopyData.
    if (statusCode_ >= 400 && statusCode_ <= 499) {
        errorBody_ = std::move(body);
    } else {
        dataBody_ = std::move(body);
    }
    bodyLength_ = length;
}

// Replies that carry no body whatever their Content-Length says.
bool HttpRequest::BodyExpected() const {
    return method_.Compare("HEAD") != 0 && statusCode_ != 204 && statusCode_ != 304;
}

int HttpRequest::ReadResponse() {
    StreamReplyInput input(readStream_);
    return ReadReply(input, true);
}

int HttpRequest::ReadReply(HttpReplyInput& input, bool stageFromHeaders) {
    // The TLS path sets its stage from what was known before this reply.
    const int earlierLength = contentLength_;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kLineBufferSize]);
    if (!buffer) return HTTP_NO_MEMORY;
    char* line = buffer.get();
    if (!input.Gets(line, kLineBufferSize)) return HTTP_READ_FAILED;
    // A status line cut off by a time-out is a time-out, not a bad line.
    if (input.Failed()) return HTTP_READ_FAILED;
    // Measured before ParseStatusLine, whose trimming and strtok_r write NULs into the line and
    // would make it look shorter.
    const int statusBytes = static_cast<int>(std::strlen(line));
    const int status = ParseStatusLine(line);
    if (status != HTTP_OK) return status;
    const int headers = ReadHeaderLines(input, line, statusBytes);
    if (headers != HTTP_OK) return headers;
    // The one-byte block stored for such a reply lets the getters report an empty body instead of
    // HTTP_NO_DATA.
    if (!BodyExpected()) {
        // Nothing more belongs to this reply: waiting for bytes that never
        // come would only run into the time-out.
        StoreBody(static_cast<char*>(std::malloc(1)), 0);
        return HTTP_OK;
    }
    return ReadBody(input, stageFromHeaders ? contentLength_ : earlierLength);
}

int HttpRequest::ReadHeaderLines(HttpReplyInput& input, char* line, int bytesSoFar) {
    // The status line counts as the first line of the block.
    int lines = 1;
    int bytes = bytesSoFar;
    for (;;) {
        if (!input.Gets(line, kLineBufferSize)) return HTTP_READ_FAILED;
        // Counted before trimming, so line ends and trailing blanks use up the header bound as
        // well.
        bytes += static_cast<int>(std::strlen(line));
        // A peer must not make the client hold or parse headers without end.
        if (++lines > kHeaderLinesMax || bytes > kHeaderBytesMax) return HTTP_BAD_STATUS_LINE;
        TrimRight(line);
        // Trimming comes first, so a line of blanks alone also ends the header block.
        if (*line == '\0') return HTTP_OK;
        const int taken = TakeHeaderLine(line);
        if (taken != HTTP_OK) return taken;
    }
}

int HttpRequest::ReadBody(HttpReplyInput& input, int stageLength) {
    // Only the body of a reply that is not followed may go to the sink.
    const bool followed = followRedirects_ && (statusCode_ == 301 || statusCode_ == 302);
    // Accepts is asked only about a reply that will not be followed. Without a usable sink the
    // body is collected in memory.
    HttpBodySink* sink = !followed && bodySink_ != nullptr && bodySink_->Accepts(statusCode_) ? bodySink_ : nullptr;
    std::unique_ptr<char[]> run(new (std::nothrow) char[kBodyRun]);
    if (!run) return HTTP_NO_MEMORY;
    Block body;
    int capacity = 0;
    if (sink == nullptr) {
        capacity = kBodyStart;
        body.reset(static_cast<char*>(std::malloc(static_cast<size_t>(capacity))));
        if (!body) return HTTP_NO_MEMORY;
    }
    // The stage counts blocks, not bytes: 1000000 bytes make 97 steps. With less than one block,
    // or without a length, the stage is 0.
    if (progress_ != nullptr) progress_->SetCurrentStageLength(stageLength / kBodyBlock);
    int64_t length = 0;
    int64_t reported = 0;
    for (;;) {
        const int got = input.Read(run.get(), kBodyRun);
        if (got < 0) return HTTP_READ_FAILED;
        if (got == 0) break;
        if (sink != nullptr) {
            // The sink's own code ends the exchange unchanged. Runs it has already taken stay with
            // it, so undoing them is up to its owner.
            if (const int rc = sink->Write(run.get(), static_cast<size_t>(got)); rc != HTTP_OK) return rc;
        } else {
            // Tested before anything is copied, which also keeps the conversion of length to int
            // in range.
            if (length + got > kMemoryBodyMax) return HTTP_NO_MEMORY;
            const int used = static_cast<int>(length);
            if (const int rc = MakeRoom(body, capacity, used, got); rc != HTTP_OK) return rc;
            std::memcpy(body.get() + used, run.get(), static_cast<size_t>(got));
        }
        length += got;
        if (const int rc = ReportBodyProgress(length, stageLength, reported); rc != HTTP_OK) return rc;
    }
    // Without a length only the peer's proper end says the body is whole;
    // with one, a body cut short is not the file the server meant to send.
    if (!input.EndedCleanly() && !hasContentLength_) return HTTP_READ_FAILED;
    // With a Content-Length of 1000, a stream that ends after 500 bytes fails here. A sink has by
    // then received those 500 bytes, so it may treat the body as whole only when Send succeeds.
    if (hasContentLength_ && length < contentLength_) return HTTP_READ_FAILED;
    if (sink != nullptr) {
        // Without a block the getters report length 0 and HTTP_NO_DATA, since the body went to the
        // sink.
        StoreBody(nullptr, 0);
    } else {
        // The block is handed over at its full capacity; bodyLength_ alone says how much of it is
        // body.
        StoreBody(body.release(), static_cast<int>(length));
    }
    return HTTP_OK;
}

int HttpRequest::MakeRoom(Block& body, int& capacity, int length, int needed) {
    if (capacity - length >= needed) return HTTP_OK;
    // Held in 64 bits so doubling cannot overflow. With 102400 bytes of room and a first run of
    // 262144, it doubles twice to 409600.
    int64_t grownCapacity = capacity;
    while (grownCapacity - length < needed) grownCapacity *= 2;
    // The body's bound caps the block too: doubling past it would take
    // memory the body may never fill.
    if (grownCapacity > kMemoryBodyMax && static_cast<int64_t>(length) + needed <= kMemoryBodyMax) {
        // From 52428800 the next doubling would be 104857600; it is cut to 67108864 as long as the
        // new bytes still fit within that.
        grownCapacity = kMemoryBodyMax;
    }
    if (grownCapacity > INT_MAX) return HTTP_NO_MEMORY;
    // realloc may move a large block by remapping it, so growing need not
    // hold the old and the new block at once.
    char* grown = static_cast<char*>(std::realloc(body.get(), static_cast<size_t>(grownCapacity)));
    // When realloc fails the old block stays valid and body still owns it, so nothing is lost or
    // leaked.
    if (grown == nullptr) return HTTP_NO_MEMORY;
    // realloc has already disposed of the old block. Without this release, the reset below would
    // free it a second time.
    static_cast<void>(body.release());
    body.reset(grown);
    capacity = static_cast<int>(grownCapacity);
    return HTTP_OK;
}

int HttpRequest::ReportBodyProgress(int64_t length, int stageLength, int64_t& reported) {
    if (stageLength == 0 || progress_ == nullptr) return HTTP_OK;
    // One step per block, as if the body came in blocks of kBodyBlock.
    const int64_t steps = length / kBodyBlock;
    // One run can complete several blocks: 262144 bytes are 25 full blocks, so 25 steps. reported
    // carries over between runs, so no block is stepped twice.
    while (reported < steps) {
        ++reported;
        if (!progress_->Step(1)) return HTTP_CANCELLED;
    }
    return HTTP_OK;
}

// ------------------------------------------------------------ redirects

int HttpRequest::FollowRedirects() {
    // Each turn follows one redirect; redirectCount bounds the turns.
    for (;;) {
        // Only 301 and 302 are followed; other 3xx codes, such as 303 or 307, are returned to the
        // caller as final replies.
        if (!followRedirects_ || (statusCode_ != 301 && statusCode_ != 302)) return HTTP_OK;
        // Done before the tests below, so each of their failures leaves the request closed, and
        // Connect starts without the old streams.
        Close();
        if (redirectCount_ >= kMaxRedirects) return HTTP_TOO_MANY_REDIRECTS;
        ++redirectCount_;
        if (location_.Length() == 0) return HTTP_NO_LOCATION;
        const CCString location(location_);
        if (!ParseLocation(location)) return HTTP_BAD_ARGUMENT;
        // Nothing of the earlier reply may pass for the next one's.
        ClearReply();
        // The method, the POST flag and the body are kept, so a redirected POST goes out again as
        // a POST.
        int result = Connect();
        if (result == HTTP_OK) result = Exchange();
        if (result != HTTP_OK) return result;
    }
}

bool HttpRequest::ParseLocation(const char* location) {
    // Emptied before parsing, so a Location that is refused leaves an empty target rather than the
    // old one or a mixture.
    host_ = "";
    path_ = "";
    query_ = "";
    target_ = "";
    port_ = 0;
    useTls_ = false;
    UrlParts parts;
    if (SplitUrlText(location, true, parts) != URL_SPLIT_OK) return false;
    const bool tls = parts.scheme.Compare("https") == 0;
    int port = parts.port;
    if (parts.host.Length() == 0) {
        port = 0;  // a file Location names no server
    } else if (!parts.hasPort) {
        port = requestedPort_;
        if (!tls && requestedPort_ == 443) port = 80;
        if (tls && requestedPort_ == 80) port = 443;
    }
    host_ = parts.host;
    port_ = port;
    path_ = parts.path;
    query_ = parts.query.Length() > 0 ? parts.query : requestedQuery_;
    useTls_ = tls;
    // The new origin replaces the old, so the next Connect and a further redirect start from it.
    // requestedQuery_ is left alone and serves as the fallback for the whole chain.
    requestedHost_ = host_;
    requestedPort_ = port_;
    return true;
}

// The text belongs to a constant table: it stays valid for the whole run and must not be freed.
const char* HttpResultName(int code) {
    const HttpResultInfo* info = FindHttpResult(code);
    return info != nullptr ? info->name : nullptr;
}

const char* HttpResultText(int code) {
    const HttpResultInfo* info = FindHttpResult(code);
    return info != nullptr ? info->text : nullptr;
}
