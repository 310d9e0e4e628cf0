/*
 * Recognises the accepted URL prefixes and cuts the rest of a text into host, port, path and query
 * in one left-to-right pass. A failure returns at once and leaves the parts stored so far, so
 * callers must go by the result code.
 */
#include "support/urlparts.h"

#include <cstring>

namespace {

struct Prefix {
    const char* text;
    const char* scheme;
    bool hasHost;
};

constexpr Prefix kPrefixes[] = {
    {"http://", "http", true},
    {"https://", "https", true},
    {"ftp://", "ftp", true},
    {"file://", "file", false},
};

constexpr int kMaxPort = 65535;

}  // namespace

int UrlHasControlByte(const char* text) {
    if (text == nullptr) return 0;
    // Unsigned bytes matter here: as signed char, UTF-8 bytes from 0x80 on would be negative and
    // count as below 32.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 32 || *p == 127) return 1;
    }
    return 0;
}

int SplitUrlText(const char* text, bool splitQuery, UrlParts& parts) {
    parts = UrlParts();
    if (text == nullptr || UrlHasControlByte(text)) return URL_SPLIT_CONTROL;
    const Prefix* prefix = nullptr;
    for (const Prefix& candidate : kPrefixes) {
        if (std::strncmp(text, candidate.text, std::strlen(candidate.text)) == 0) prefix = &candidate;
    }
    if (prefix == nullptr) return URL_SPLIT_SCHEME;
    if (parts.scheme.Assign(prefix->scheme) != 0) return URL_SPLIT_NO_MEMORY;
    const char* p = text + std::strlen(prefix->text);

    if (prefix->hasHost) {
        const size_t hostLength = std::strcspn(p, ":/");
        if (hostLength == 0) return URL_SPLIT_EMPTY_HOST;
        if (parts.host.SetN(p, static_cast<unsigned int>(hostLength)) != 0) return URL_SPLIT_NO_MEMORY;
        p += hostLength;
        if (*p == ':') {
            ++p;
            if (*p < '0' || *p > '9') return URL_SPLIT_PORT;
            int port = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                port = port * 10 + (*p - '0');
                // Testing after each digit keeps port at 655359 or less, so a long run of digits
                // cannot overflow int.
                if (port > kMaxPort) return URL_SPLIT_PORT;
            }
            parts.hasPort = true;
            parts.port = port;
            if (*p != '/' && *p != '\0') return URL_SPLIT_AFTER_PORT;
        }
    }

    const size_t pathLength = splitQuery ? std::strcspn(p, "?") : std::strlen(p);
    if (parts.path.SetN(pathLength != 0 ? p : "/", pathLength != 0 ? static_cast<unsigned int>(pathLength) : 1) != 0) {
        return URL_SPLIT_NO_MEMORY;
    }
    p += pathLength;
    // Without splitQuery the pointer is at the terminator here, so the query stays empty.
    if (*p == '?' && parts.query.Assign(p + 1) != 0) return URL_SPLIT_NO_MEMORY;
    return URL_SPLIT_OK;
}
