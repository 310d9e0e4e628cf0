// Host name, ports and the target settings of one run: what the product's
// server will listen on (HTTP and HTTPS ports, the host name in its URL),
// what the previous installation used, and the httpd.ini that receives them.
//
// The run's settings step fills them from the command line (or a front-end
// from its questions); the completion writes them into the target. The
// previous ports are read from the previous installation only when the run
// keeps its settings.
#pragma once

#include <cstdint>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"

// The ports a new installation uses when none is asked for.
constexpr int kDefaultPort = 8000;
constexpr int kDefaultSslPort = 8443;

class HostSettings {
public:
    int32_t iPort = kDefaultPort;
    int32_t iPreviousPort = -1;
    int32_t iSslPort = kDefaultSslPort;
    int32_t iPreviousSslPort = -1;
    CCString ccsHostname;
    // "http://<host>:<port>/", made on first use.
    CCString ccsUrl;
    // The target's httpd.ini, set when it is written.
    CCPath ccpHttpdIni;
    // This run made the target directory: the roll-back of a new install
    // may then remove it.
    int32_t bTargetDirCreated = 0;
};
