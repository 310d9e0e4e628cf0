// The one splitter of absolute URL texts that the URL class, the HTTP
// client's redirect Location and the procedural splitter share.
//
// Accepted forms (prefixes compared with case):
//   "http://" | "https://" | "ftp://"  host [":" digits] ["/" path] ["?" query]
//   "file://" path ["?" query]
// The host runs up to ':', '/' or the end. Digits after ':' are the port,
// which must fit 0..65535 (a larger port would be cut to another one
// silently). After the port only '/' or the end may follow.
//
// A text holding a control byte (below 32, or 127) is refused wherever it
// sits: it would end or inject a line of the request that carries it.
#pragma once

#include "foundation/ccstring.h"

struct UrlParts {
    CCString scheme;  // "http", "https", "ftp" or "file"
    CCString host;    // empty for "file"
    bool hasPort = false;
    int port = 0;     // when hasPort
    CCString path;    // "/" when the text gives none
    CCString query;   // without '?'; empty when the query is kept in path
};

enum UrlSplitResult : int {
    URL_SPLIT_OK = 0,
    URL_SPLIT_SCHEME = 1,     // no accepted prefix
    URL_SPLIT_EMPTY_HOST = 2, // nothing between the prefix and ':', '/' or the end
    URL_SPLIT_PORT = 4,       // ':' without digits, or a port above 65535
    URL_SPLIT_AFTER_PORT = 5, // a character other than '/' after the port
    URL_SPLIT_CONTROL = 6,    // a control byte in the text (or a null text)
    URL_SPLIT_NO_MEMORY = 7,  // a part could not be stored
};

// Splits text into parts (assigned afresh). With splitQuery the path ends
// at the first '?' and the rest is the query; without it the path keeps
// everything after the host and port. A UrlSplitResult.
int SplitUrlText(const char* text, bool splitQuery, UrlParts& parts);

// 1 when text holds a byte below 32 or 127; 0 otherwise (a null text too).
int UrlHasControlByte(const char* text);
