// An absolute URL taken apart into scheme, host, port, path and query,
// owning the one HttpRequest that fetches it; and SplitUrl, a procedural
// splitter into caller buffers with a proxy variant.
//
// Accepted texts (prefixes compared with case; support/urlparts.h):
// "http://", "https://", "ftp://" with a host, "file://" with a path only.
// A port above 65535 and a control byte anywhere make a text invalid.
//
// A URL and its request are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "support/httprequest.h"

// "http" 80, "https" 443, "ftp" 23, any other scheme 0 (compared with case).
int DefaultPortForScheme(const char* scheme);

class Url : public virtual CCObject {
public:
    // Empty parts, not valid, no request.
    Url();
    // Parses text (its result is IsValid), then makes the request from the
    // parts whether the parse succeeded or not: test IsValid first.
    explicit Url(const char* text);
    // The scheme's default port; Set; makes the request.
    Url(const char* scheme, const char* host, const char* path);
    // Set; makes the request.
    Url(const char* scheme, const char* host, int port, const char* path);
    // The other's scheme, host, port and path (Set) and query; a request of
    // its own.
    Url(const Url& other);
    Url& operator=(const Url&) = delete;
    // Destroys the request, then the parts.
    ~Url() override;

    // Not valid, parts empty, port 0; the request stays.
    void Clear();
    // Clear, then the four parts (query empty); valid when IsValidScheme
    // holds and no part has a control byte.
    void Set(const char* scheme, const char* host, int port, const char* path);
    // At least 2 characters, each a letter, a digit, '+', '-' or '.'.
    bool IsValidScheme() const;
    // The result of the last parse or Set (and a live object).
    bool IsValid() const override;
    // Scheme, host, path and query equal with case, and equal ports.
    bool operator==(const Url& other) const;

    // Part and NUL into buffer: 0; 12 with nothing copied when size is below
    // the part's length plus one.
    int GetScheme(char* buffer, int size) const;
    int GetHost(char* buffer, int size) const;
    int GetPath(char* buffer, int size) const;
    int GetPort() const { return port_; }
    // "scheme://host:port/path", then "?" and the query when it is not
    // empty; the port always written. 0, or 12 as the getters.
    int ToString(char* buffer, int size) const;

    // name=value appended to the query ("&" between pairs) and handed to
    // the request's AddQuery when there is a request. 0; 1 for a null name
    // or value, or a control byte in either; 14 without memory.
    int AddParam(const char* name, const char* value);
    // As AddParam with name and value URL-escaped (CCUrlEscape); nothing
    // and 0 for a null or empty name; a null value counts as empty.
    int AddParamEncoded(const char* name, const char* value);

    // HttpRequest::SetProxy of the request (made from the parts when there
    // is none); its result, or 3 when no request can be made.
    int SetProxy(const ProxySettings* record, bool mayLoad);
    // Makes the request from the parts when there is none, then runs its
    // Connect. The request (owned by the URL), or null: Connect failed, the
    // request is destroyed and the next call makes a fresh one.
    HttpRequest* GetRequest();
    // GetRequest (null gives 3), Send (its failure code), 13 for a final
    // status outside 200 to 299, then 12 when size is below DataLength,
    // else the data body into buffer and 0 (also when the reply had no
    // data body and nothing was copied).
    int Fetch(void* buffer, int size);

private:
    bool Parse(const char* text);
    void MakeRequest();

    bool valid_ = false;
    CCString scheme_;
    CCString host_;
    int port_ = 0;
    CCString path_;
    CCString query_;
    std::unique_ptr<HttpRequest> request_;
};

// Where SplitUrl sends a request.
enum SplitUrlKind : int {
    SPLIT_URL_NONE = 0,
    SPLIT_URL_DIRECT = 1,  // "http://" without a proxy host
    SPLIT_URL_PROXY = 3,   // "http://" with a proxy host, and "ftp://"
    SPLIT_URL_FILE = 4,    // "file://"
};

// Splits text into kind, host, port and path (query kept in the path).
// Out parameters are filled where not null; host and path are cut to their
// buffers (size - 1 characters and a NUL; nothing for a size below 1).
// Through the proxy (kind 3) the host is proxyHost (unchanged when it is
// null), the port proxyPort and the path the whole text. A port without
// ':' is 80 direct, proxyPort through the proxy, 0 for a file.
// 0; 1 for another prefix (case matters), a null text or a control byte;
// 2 for an empty host; 4 for ':' without digits or a port above 65535; 5
// for a character other than '/' after the port. On failure the out
// parameters hold kind 0, empty texts and port 0.
int SplitUrl(const char* text, const char* proxyHost, uint16_t proxyPort, int* kind, char* hostBuffer,
             int hostSize, uint16_t* port, char* pathBuffer, int pathSize);
