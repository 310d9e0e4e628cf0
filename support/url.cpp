/*
 * Holds an absolute URL as separate parts and fetches it through an HttpRequest built from them.
 * Text comes in through Parse, which relies on SplitUrlText, while ready parts come in through
 * Set, and MakeRequest then passes the parts to a new request. A request receives them only when
 * it is made, so AddParam updates both the query and an existing request. Fetch runs through
 * GetRequest, which creates a request if needed and connects it, before sending and copying the
 * body. SplitUrl uses the same splitter but no Url object, and fills caller buffers.
 */
#include "support/url.h"

#include <cstdlib>
#include <cstring>

#include "foundation/ccformat.h"
#include "foundation/ccurl.h"
#include "support/urlparts.h"

namespace {

int CopyPart(const CCString& part, char* buffer, int size) {
    // The copy is all or nothing: "http" needs a size of 5 because of its NUL, so a size of 4
    // copies nothing.
    if (buffer == nullptr || size < part.Length() + 1) return HTTP_BUFFER_TOO_SMALL;
    std::memcpy(buffer, part.GetString(), static_cast<size_t>(part.Length()) + 1);
    return HTTP_OK;
}

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Copies text into buffer cut to size - 1 characters.
void CutInto(const char* text, char* buffer, int size) {
    if (buffer == nullptr || size < 1) return;
    CCStrNCopy(buffer, text, size - 1, size);
}

}  // namespace

int DefaultPortForScheme(const char* scheme) {
    if (scheme == nullptr) return 0;
    if (std::strcmp(scheme, "http") == 0) return 80;
    if (std::strcmp(scheme, "https") == 0) return 443;
    if (std::strcmp(scheme, "ftp") == 0) return 23;
    return 0;
}

// ------------------------------------------------------------ lifetime

Url::Url() = default;

Url::Url(const char* text) {
    valid_ = Parse(text);
    MakeRequest();
}

Url::Url(const char* scheme, const char* host, const char* path) {
    Set(scheme, host, DefaultPortForScheme(scheme), path);
    MakeRequest();
}

Url::Url(const char* scheme, const char* host, int port, const char* path) {
    Set(scheme, host, port, path);
    MakeRequest();
}

Url::Url(const Url& other) : CCObject(other) {
    Set(other.scheme_, other.host_, other.port_, other.path_);
    // Set recomputes valid_ and empties the query through Clear, so the query has to be copied
    // after it and before the request is made.
    query_ = other.query_;
    MakeRequest();
}

Url::~Url() { request_.reset(); }

void Url::MakeRequest() {
    // A failed allocation leaves request_ null; SetProxy and GetRequest test for that and try
    // again. The new request is built before reset destroys the old one.
    request_.reset(new (std::nothrow) HttpRequest(scheme_, host_, port_, path_, query_));
}

// ------------------------------------------------------------ parts

void Url::Clear() {
    valid_ = false;
    scheme_ = "";
    host_ = "";
    path_ = "";
    query_ = "";
    port_ = 0;
}

void Url::Set(const char* scheme, const char* host, int port, const char* path) {
    // Arguments must not point into this object's own parts, because Clear empties those before
    // the arguments are read.
    Clear();
    scheme_ = scheme;
    host_ = host;
    port_ = port;
    path_ = path;
    valid_ = IsValidScheme() && !UrlHasControlByte(host_) && !UrlHasControlByte(path_);
}

bool Url::IsValidScheme() const {
    if (scheme_.Length() < 2) return false;
    for (const char* p = scheme_.GetString(); *p != '\0'; ++p) {
        if (!IsSchemeChar(*p)) return false;
    }
    return true;
}

bool Url::IsValid() const { return valid_ && CCObject::IsValid(); }

bool Url::operator==(const Url& other) const {
    return scheme_.Compare(other.scheme_) == 0 && host_.Compare(other.host_) == 0 &&
           path_.Compare(other.path_) == 0 && query_.Compare(other.query_) == 0 && port_ == other.port_;
}

bool Url::Parse(const char* text) {
    Clear();
    UrlParts parts;
    // A refused text leaves the parts as Clear left them, since nothing is stored until the split
    // has succeeded.
    if (SplitUrlText(text, true, parts) != URL_SPLIT_OK) return false;
    scheme_ = parts.scheme;
    host_ = parts.host;
    // A file URL has no host and so no port.
    port_ = parts.hasPort ? parts.port : (parts.host.Length() > 0 ? DefaultPortForScheme(parts.scheme) : 0);
    path_ = parts.path;
    query_ = parts.query;
    return true;
}

int Url::GetScheme(char* buffer, int size) const { return CopyPart(scheme_, buffer, size); }
int Url::GetHost(char* buffer, int size) const { return CopyPart(host_, buffer, size); }
int Url::GetPath(char* buffer, int size) const { return CopyPart(path_, buffer, size); }

int Url::ToString(char* buffer, int size) const {
    CCString text;
    if (text.FormatVa("%s://%s:%d%s", scheme_.GetString(), host_.GetString(), port_, path_.GetString()) != 0) {
        return HTTP_NO_MEMORY;
    }
    if (query_.Length() > 0 && (text.Append("?") != 0 || text.Append(query_) != 0)) return HTTP_NO_MEMORY;
    return CopyPart(text, buffer, size);
}

// ------------------------------------------------------------ query

int Url::AddParam(const char* name, const char* value) {
    if (name == nullptr || value == nullptr || UrlHasControlByte(name) || UrlHasControlByte(value)) {
        return HTTP_BAD_ARGUMENT;
    }
    CCString pair(name);
    if (pair.Append("=") != 0 || pair.Append(value) != 0) return HTTP_NO_MEMORY;
    CCString query(query_);
    // The new query is built in a copy, so running out of memory halfway leaves query_ as it was.
    // With "a=1" stored, the pair "b=2" gives "a=1&b=2".
    if ((query.Length() > 0 && query.Append("&") != 0) || query.Append(pair) != 0) return HTTP_NO_MEMORY;
    query_ = query;
    return request_ != nullptr ? request_->AddQuery(pair) : HTTP_OK;
}

int Url::AddParamEncoded(const char* name, const char* value) {
    if (name == nullptr || *name == '\0') return HTTP_OK;
    if (value == nullptr) value = "";
    // Every byte may become three, and the escaping rule writes an escape
    // only with more than 3 bytes of room left: one byte beyond the
    // terminator's.
    const size_t nameSize = std::strlen(name) * 3 + 2;
    const size_t valueSize = std::strlen(value) * 3 + 2;
    if (nameSize > INT32_MAX || valueSize > INT32_MAX) return HTTP_NO_MEMORY;
    std::unique_ptr<char[]> escapedName(new (std::nothrow) char[nameSize]);
    std::unique_ptr<char[]> escapedValue(new (std::nothrow) char[valueSize]);
    if (!escapedName || !escapedValue) return HTTP_NO_MEMORY;
    // An empty value skips CCUrlEscape below, and new char[] leaves its bytes unset, so the
    // terminator is written here.
    escapedValue[0] = '\0';
    if (CCUrlEscape(escapedName.get(), name, static_cast<int>(nameSize)) == nullptr) return HTTP_NO_MEMORY;
    if (*value != '\0' && CCUrlEscape(escapedValue.get(), value, static_cast<int>(valueSize)) == nullptr) {
        return HTTP_NO_MEMORY;
    }
    return AddParam(escapedName.get(), escapedValue.get());
}

// ------------------------------------------------------------ fetching

int Url::SetProxy(const ProxySettings* record, bool mayLoad) {
    if (request_ == nullptr) MakeRequest();
    if (request_ == nullptr) return HTTP_CANNOT_CONNECT;
    return request_->SetProxy(record, mayLoad);
}

HttpRequest* Url::GetRequest() {
    if (request_ == nullptr) MakeRequest();
    if (request_ == nullptr) return nullptr;
    if (request_->Connect() != HTTP_OK) {
        request_.reset();
        return nullptr;
    }
    // The pointer is borrowed: a later call whose Connect fails destroys the request behind it.
    return request_.get();
}

int Url::Fetch(void* buffer, int size) {
    HttpRequest* request = GetRequest();
    if (request == nullptr) return HTTP_CANNOT_CONNECT;
    const int sent = request->Send();
    if (sent != HTTP_OK) return sent;
    // An error page is not the resource asked for.
    if (request->StatusCode() < 200 || request->StatusCode() > 299) return HTTP_NO_DATA;
    // A negative size is ruled out before the cast, which would turn -1 into 4294967295 and let it
    // pass as large enough.
    if (size < 0 || static_cast<unsigned>(size) < request->DataLength()) return HTTP_BUFFER_TOO_SMALL;
    request->CopyData(buffer, size);
    return HTTP_OK;
}

// ------------------------------------------------------------ SplitUrl

int SplitUrl(const char* text, const char* proxyHost, uint16_t proxyPort, int* kind, char* hostBuffer,
             int hostSize, uint16_t* port, char* pathBuffer, int pathSize) {
    int k = SPLIT_URL_NONE;
    int p = 0;
    // Outputs are cleared before the split, so each early return leaves them empty. For the same
    // reason text must not lie in either buffer.
    CutInto("", hostBuffer, hostSize);
    CutInto("", pathBuffer, pathSize);
    if (kind != nullptr) *kind = k;
    if (port != nullptr) *port = 0;

    UrlParts parts;
    const int split = SplitUrlText(text, false, parts);
    switch (split) {
        case URL_SPLIT_OK:
            break;
        case URL_SPLIT_EMPTY_HOST:
        case URL_SPLIT_PORT:
        case URL_SPLIT_AFTER_PORT:
            // These splitter codes are also this function's documented results 2, 4 and 5, so
            // renumbering the enum changes what callers receive.
            return split;
        default:
            return 1;  // another prefix, a control byte
    }
    // An empty proxyHost counts as none for "http", while "ftp" takes the proxy route whatever
    // proxyHost holds.
    const bool viaProxy = (parts.scheme.Compare("http") == 0 && proxyHost != nullptr && *proxyHost != '\0') ||
                          parts.scheme.Compare("ftp") == 0;
    // Only these prefixes are split here.
    if (parts.scheme.Compare("https") == 0) return 1;
    if (parts.scheme.Compare("file") == 0) {
        k = SPLIT_URL_FILE;
    } else {
        k = viaProxy ? SPLIT_URL_PROXY : SPLIT_URL_DIRECT;
    }
    if (parts.hasPort) {
        p = parts.port;
    } else {
        p = k == SPLIT_URL_DIRECT ? 80 : (k == SPLIT_URL_PROXY ? proxyPort : 0);
    }
    const char* host = parts.host;
    const char* path = parts.path;
    if (k == SPLIT_URL_PROXY) {
        if (proxyHost != nullptr) host = proxyHost;
        p = proxyPort;
        path = text;
    }
    CutInto(host, hostBuffer, hostSize);
    CutInto(path, pathBuffer, pathSize);
    if (kind != nullptr) *kind = k;
    if (port != nullptr) *port = static_cast<uint16_t>(p);
    return 0;
}
