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
#include "setup/installresult.h"

struct RunFacts;

// The ports a new installation uses when none is asked for.
constexpr int kDefaultPort = 8000;
constexpr int kDefaultSslPort = 8443;

// A full path that a product may live in: the drive root is refused, since
// the whole drive would be the product's to remove.
bool IsUsableTarget(const CCPath& full);

// Results and out values: as the run object's operations of the same names
// (installation.h) describe them.
class HostSettings {
public:
    // facts must outlive the object: the options, the kind of run, the
    // target and previous directories and the log come from it; the target
    // directory and its flag are written to it.
    explicit HostSettings(RunFacts& facts) : facts(facts) {}
    HostSettings(const HostSettings&) = delete;
    HostSettings& operator=(const HostSettings&) = delete;

    // The probe that FindFreePort asks instead of binding: true when the
    // port is free. Null restores the real bind. Process-wide.
    using PortProbe = bool (*)(int port);
    static void SetPortProbeForTests(PortProbe probe);
    int SetHostname(const char* name);
    int ResolveHostname(const char* name);
    int FindFreePort(int request);
    int CheckPort(int request, int* changed, int* wellKnown);
    int CheckSslPort(int request, int* changed, int* wellKnown);
    int ValidatePort(int request, int* changed, int* wellKnown);
    int ValidateSslPort(int request, int* changed, int* wellKnown);
    CCString FullPathFromStart(const char* text) const;
    CCString StoredRootPath(const char* text) const;
    InstallResult SetTargetDirectory(const char* directory);
    InstallResult MakeTargetDirectory();
    void SetTargetDirFlagged(int flag);
    void WriteHttpdIni();
    void SetHostnameFromOptions();
    InstallResult SetPortFromOptions();
    InstallResult SetSslPortFromOptions();
    // The previous installation's ports: from its httpd.ini (6.0 on) or its
    // service's settings file (older releases), defaults where absent.
    InstallResult ReadPreviousPort();
    InstallResult ReadPreviousSslPort();

    RunFacts& facts;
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

private:
    int CheckAnyPort(int request, int* changed, int* wellKnown, int32_t& port, int defaultPort);
};
