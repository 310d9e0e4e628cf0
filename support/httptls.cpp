// The TLS half of the HTTP request (httprequest.h): context, tunnel through
// a proxy, handshake, certificate check, request and reply.
#include "support/httptls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <memory>

#include "foundation/ccnet.h"
#include "foundation/ccthread.h"
#include "foundation/progress.h"
#include "support/httpreply.h"
#include "support/httprequest.h"
#include "support/socketstream.h"

namespace {

constexpr int kWritePiece = 8192;
// Header lines are taken from the session in runs of this size (one TLS
// record at most).
constexpr int kLineRun = 16 * 1024;

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when host is an IPv4 address written exactly in dotted form (not a
// name, "127.1" or leading zeros); address is then its value in network
// order.
bool IsDottedAddress(const char* host, uint32_t& address) {
    address = CCInetAddr(host);
    if (address == CC_INADDR_NONE) return false;
    char text[32];
    return CCInetNtoa(address, text, sizeof text) != nullptr && std::strcmp(text, host) == 0;
}

bool SameBytes(const unsigned char* data, int length, const char* host) {
    const size_t hostLength = std::strlen(host);
    return data != nullptr && length >= 0 && static_cast<size_t>(length) == hostLength &&
           std::memcmp(data, host, hostLength) == 0;
}

// The clock of a retried TLS call: started by the first want-read or
// want-write, cleared by progress; expired once more than limit seconds
// have passed since it started.
class RetryClock {
public:
    explicit RetryClock(int limitSeconds) : limitMs_(static_cast<int64_t>(limitSeconds) * 1000) {}
    void Clear() { running_ = false; }
    // Starts the clock when it is not running; true when it has expired.
    bool Expired() {
        const uint32_t now = CCGetTickCount();
        if (!running_) {
            running_ = true;
            start_ = now;
            return false;
        }
        return static_cast<int64_t>(static_cast<uint32_t>(now - start_)) > limitMs_;
    }

private:
    int64_t limitMs_;
    bool running_ = false;
    uint32_t start_ = 0;
};

}  // namespace

void FreeTlsContext(ssl_ctx_st* context) {
    if (context != nullptr) SSL_CTX_free(context);
}

void FreeTlsSession(ssl_st* session) {
    if (session == nullptr) return;
    ERR_clear_error();
    if (SSL_is_init_finished(session)) SSL_shutdown(session);
    SSL_free(session);
    ERR_clear_error();
}

bool CertificateNamesHost(x509_st* certificate, const char* host) {
    if (certificate == nullptr || host == nullptr || *host == '\0') return false;
    uint32_t address = 0;
    const bool isAddress = IsDottedAddress(host, address);
    bool match = false;
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names != nullptr) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names) && !match; ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            if (name->type == GEN_DNS) {
                match = SameBytes(ASN1_STRING_get0_data(name->d.dNSName), ASN1_STRING_length(name->d.dNSName), host);
            } else if (name->type == GEN_IPADD && isAddress) {
                const ASN1_OCTET_STRING* ip = name->d.iPAddress;
                match = ASN1_STRING_length(ip) == 4 && std::memcmp(ASN1_STRING_get0_data(ip), &address, 4) == 0;
            }
        }
        GENERAL_NAMES_free(names);
    }
    if (match) return true;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0) return false;
    const ASN1_STRING* common = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int length = common != nullptr ? ASN1_STRING_to_UTF8(&utf8, common) : -1;
    match = length >= 0 && SameBytes(utf8, length, host);
    OPENSSL_free(utf8);
    return match;
}

// ------------------------------------------------------------ connect

bool HttpRequest::InitTls() {
    if (tlsContext_ != nullptr) return true;
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        return false;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return false;
    // The chain is verified during the handshake and its outcome checked
    // afterwards, so that a bad certificate is told apart from a failed
    // connection. A stream that ends without close_notify is told apart
    // from one that ends with it (see ReceiveTls).
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // Records are taken from the socket in long reads rather than header
    // and body apart; nothing but TLS follows on the socket.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, kLineRun * 4);
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        SSL_CTX_free(context);
        ERR_clear_error();
        return false;
    }
    tlsContext_ = context;
    return true;
}

int HttpRequest::PrepareHttps() {
    if (!InitTls()) return HTTP_CANNOT_CONNECT;
    return PrepareHttp();
}

bool HttpRequest::WaitForTls(int sslError) {
    const int32_t ms = WaitMs();
    if (ms == 0) return false;
    CCSocketSet set;
    CCFdZero(&set);
    CCFdSet(socket_, &set);
    const CCTimeVal timeout{ms / 1000, (ms % 1000) * 1000};
    const bool forRead = sslError == SSL_ERROR_WANT_READ;
    return CCSelect(0, forRead ? &set : nullptr, forRead ? nullptr : &set, nullptr, &timeout) > 0;
}

int HttpRequest::SendHttps() {
    if (!initialised_ || underWay_) return HTTP_OK;
    if (socket_ == CC_INVALID_SOCKET || tlsContext_ == nullptr) return HTTP_CANNOT_CONNECT;
    const int32_t waitMs = WaitMs();
    if (waitMs == 0 || CCConnectTimeout(socket_, &address_, static_cast<int>(sizeof(address_)), waitMs) != 0) {
        Close();
        return HTTP_CANNOT_CONNECT;
    }
    int result = proxyHost_.Length() > 0 ? OpenTunnel() : HTTP_OK;
    if (result == HTTP_OK) result = Handshake();
    if (result == HTTP_OK) result = CheckServerCertificate();
    uint32_t nonBlocking = 1;
    if (result == HTTP_OK && CCIoctlSocket(socket_, CC_FIONBIO, &nonBlocking) != 0) result = HTTP_CANNOT_CONNECT;
    if (result != HTTP_OK) {
        Close();
        return result;
    }
    underWay_ = true;
    result = WriteRequestTls();
    if (result != HTTP_OK) return result;
    WatchReplySpeed();
    return ReadResponseTls();
}

int HttpRequest::OpenTunnel() {
    CCString text;
    bool ok = text.FormatVa("CONNECT %s:%d HTTP/1.0\r\n", requestedHost_.GetString(), requestedPort_) == 0;
    if (ok && authType_ == 1) {
        CCString value;
        CCString line;
        ok = ProxyAuthorization(value) && line.FormatVa("Proxy-Authorization: %s\r\n", value.GetString()) == 0 &&
             text.Append(line) == 0;
    }
    if (ok) ok = text.Append("Proxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n") == 0;
    if (!ok) return HTTP_NO_MEMORY;
    if (CCSendAll(socket_, text.GetString(), text.Length(), 0) != text.Length()) return HTTP_WRITE_FAILED;

    // Byte by byte, so that the handshake starts right after the blank line.
    // Each line waits at most the socket time-out per byte, and all of them
    // together never past the deadline.
    const uint32_t deadline = hasDeadline_ ? deadlineTick_ : CCGetTickCount() + static_cast<uint32_t>(INT32_MAX);
    CCString line;
    if (SocketReadLineBefore(socket_, line, SocketWaitMs(), deadline) <= 0) return HTTP_CANNOT_CONNECT;
    std::unique_ptr<char[]> status(new (std::nothrow) char[static_cast<size_t>(line.Length()) + 1]);
    if (!status) return HTTP_NO_MEMORY;
    std::memcpy(status.get(), line.GetString(), static_cast<size_t>(line.Length()) + 1);
    char* word = status.get();
    while (IsWhiteSpace(*word)) ++word;
    if (*word == '\0') return HTTP_CANNOT_CONNECT;
    if (std::strncmp(word, "HTTP/1.", 7) != 0) return HTTP_BAD_STATUS_LINE;
    while (*word != '\0' && !IsWhiteSpace(*word)) ++word;
    while (IsWhiteSpace(*word)) ++word;
    // The code is the number the second word begins with.
    int code = 0;
    for (; *word >= '0' && *word <= '9' && code < 1000; ++word) code = code * 10 + (*word - '0');
    if (code != 200) return HTTP_CANNOT_CONNECT;
    // The status line was the first of the block; a reply past the bound,
    // or with a line past the line's bound, is not an answer.
    for (int i = 1; i < kHeaderLinesMax; ++i) {
        const int length = SocketReadLineBefore(socket_, line, SocketWaitMs(), deadline);
        if (length < 0) return HTTP_BAD_STATUS_LINE;
        if (length == 0) return HTTP_OK;
    }
    return HTTP_BAD_STATUS_LINE;
}

int HttpRequest::Handshake() {
    tlsSession_ = SSL_new(tlsContext_);
    if (tlsSession_ == nullptr) return HTTP_CANNOT_CONNECT;
    BIO* bio = BIO_new_socket(socket_, BIO_NOCLOSE);
    if (bio == nullptr) return HTTP_CANNOT_CONNECT;
    SSL_set_bio(tlsSession_, bio, bio);
    // SNI names a server; an address is not a name.
    if (CCInetAddr(requestedHost_) == CC_INADDR_NONE &&
        SSL_set_tlsext_host_name(tlsSession_, requestedHost_.GetString()) != 1) {
        return HTTP_CANNOT_CONNECT;
    }
    RetryClock clock(tlsTimeout_);
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_connect(tlsSession_);
        if (rc == 1) return HTTP_OK;
        const int error = SSL_get_error(tlsSession_, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
        if (clock.Expired() || !WaitForTls(error)) break;
    }
    ERR_clear_error();
    return HTTP_CANNOT_CONNECT;
}

int HttpRequest::CheckServerCertificate() {
    X509* certificate = SSL_get1_peer_certificate(tlsSession_);
    const bool accepted = certificate != nullptr && SSL_get_verify_result(tlsSession_) == X509_V_OK &&
                          CertificateNamesHost(certificate, requestedHost_);
    X509_free(certificate);
    return accepted ? HTTP_OK : HTTP_BAD_CERTIFICATE;
}

// ------------------------------------------------------------ exchange

int HttpRequest::WriteRequestTls() {
    CCString head;
    if (!RequestHead(head, false)) return HTTP_NO_MEMORY;
    const int64_t total64 = static_cast<int64_t>(head.Length()) + (isPost_ ? postLength_ : 0);
    if (total64 > INT_MAX) return HTTP_NO_MEMORY;
    const int total = static_cast<int>(total64);
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(total)]);
    if (!text) return HTTP_NO_MEMORY;
    std::memcpy(text.get(), head.GetString(), static_cast<size_t>(head.Length()));
    if (isPost_ && postLength_ > 0) std::memcpy(text.get() + head.Length(), postBody_.get(), postLength_);

    RetryClock clock(tlsTimeout_);
    int offset = 0;
    while (offset < total) {
        const int piece = total - offset < kWritePiece ? total - offset : kWritePiece;
        ERR_clear_error();
        const int written = SSL_write(tlsSession_, text.get() + offset, piece);
        if (written > 0) {
            if (written != piece) break;
            offset += written;
            clock.Clear();
            continue;
        }
        const int error = SSL_get_error(tlsSession_, written);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
        if (clock.Expired() || !WaitForTls(error)) break;
    }
    if (offset == total) return HTTP_OK;
    ERR_clear_error();
    Close();
    return HTTP_WRITE_FAILED;
}

// The TLS path's input: lines are cut from runs held here, and body runs
// are read straight into the caller's memory once nothing is held.
class HttpRequest::TlsInput : public HttpReplyInput {
public:
    explicit TlsInput(HttpRequest& request) : request_(request) {}
    bool Gets(char* line, int size) override {
        if (size < 1) return false;
        int given = 0;
        while (given < size - 1) {
            if (start_ == end_ && !Refill()) break;
            const int held = end_ - start_;
            const int room = size - 1 - given;
            const int span = held < room ? held : room;
            const char* from = held_ + start_;
            const void* newline = std::memchr(from, '\n', static_cast<size_t>(span));
            const int take = newline != nullptr ? static_cast<int>(static_cast<const char*>(newline) - from) + 1 : span;
            std::memcpy(line + given, from, static_cast<size_t>(take));
            start_ += take;
            given += take;
            if (newline != nullptr) break;
        }
        if (given == 0 && size > 1) return false;
        line[given] = '\0';
        return true;
    }
    int Read(char* buffer, int n) override {
        if (start_ < end_) {
            const int held = end_ - start_;
            const int take = held < n ? held : n;
            std::memcpy(buffer, held_ + start_, static_cast<size_t>(take));
            start_ += take;
            return take;
        }
        if (ended_ != TlsEnd::Open) return ended_ == TlsEnd::Failed ? -1 : 0;
        return request_.ReceiveTls(buffer, n, ended_);
    }
    bool EndedCleanly() const override { return ended_ == TlsEnd::CloseNotify; }
    bool Failed() const override { return ended_ == TlsEnd::Failed; }

private:
    bool Refill() {
        if (ended_ != TlsEnd::Open) return false;
        const int got = request_.ReceiveTls(held_, kLineRun, ended_);
        if (got <= 0) return false;
        start_ = 0;
        end_ = got;
        return true;
    }

    HttpRequest& request_;
    TlsEnd ended_ = TlsEnd::Open;
    char held_[kLineRun];
    int start_ = 0;
    int end_ = 0;
};

namespace {

// What an SSL_read that gave got (0 or below) means: 1 the session wants
// to be retried (error is the want), 0 the stream has ended (end says how),
// -1 failure.
int TlsReadOutcome(ssl_st* session, int got, int& error, HttpRequest::TlsEnd& end) {
    error = SSL_get_error(session, got);
    if (error == SSL_ERROR_ZERO_RETURN) {
        end = HttpRequest::TlsEnd::CloseNotify;
        return 0;
    }
    // The peer closed the connection without close_notify: whether the
    // reply is whole is for its Content-Length to say.
    const unsigned long queued = ERR_peek_error();
    if ((error == SSL_ERROR_SYSCALL && got == 0 && queued == 0) ||
        (error == SSL_ERROR_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        ERR_clear_error();
        end = HttpRequest::TlsEnd::Cut;
        return 0;
    }
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? 1 : -1;
}

}  // namespace

int HttpRequest::ReceiveTls(char* buffer, int n, TlsEnd& end) {
    RetryClock clock(tlsTimeout_);
    int total = 0;
    while (!TimeIsUp()) {
        ERR_clear_error();
        const int got = SSL_read(tlsSession_, buffer + total, n - total);
        if (got > 0) {
            lowSpeed_.Add(got, CCGetTickCount());
            // Whatever else has arrived is taken too (the socket does not
            // block), so that the caller gets long runs rather than records.
            total += got;
            if (total < n) continue;
            return total;
        }
        int error = 0;
        const int outcome = TlsReadOutcome(tlsSession_, got, error, end);
        if (total > 0 && outcome >= 0) return total;
        if (outcome == 0) return 0;
        if (outcome < 0 || clock.Expired() || !WaitForTls(error)) break;
    }
    ERR_clear_error();
    end = TlsEnd::Failed;
    return total > 0 ? total : -1;
}

int HttpRequest::ReadResponseTls() {
    TlsInput input(*this);
    return ReadReply(input, false);
}
