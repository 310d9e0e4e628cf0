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
#include <functional>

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
    // directory and its flag are written to it, here and nowhere else.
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
    // How SetTargetDirectory takes its text.
    enum class TargetCheck {
        // A directory the user names: completed against the start directory
        // and refused (INVALID_TARGET_DRIVE) when it is a drive root or its
        // drive does not exist.
        kNamed,
        // A full path the run found or checked itself (the options' checked
        // directory, the package manager's root, the previous installation,
        // the default below Program Files, a killed run's record): taken as
        // it stands; a drive that does not exist shows when the directory is
        // made (MakeTargetDirectory, 108 with the drive's text).
        kFound,
    };
    // The one writer of the run's target directory.
    InstallResult SetTargetDirectory(const char* directory, TargetCheck check = TargetCheck::kNamed);
    // INVALID_TARGET_DRIVE for a directory the user named (full: as made a
    // full path) that IsUsableTarget refuses, its cause the one that holds:
    // a drive that is not there, else a drive root, which cannot hold the
    // product.
    InstallResult RefuseNamedTarget(const CCPath& full);
    // Makes the target directory when it is not there. noteMade, when
    // given, is called with TargetDirCreated() already true just before the
    // directory is made (and again should making it fail): the run's record
    // says so before the change. False from it stops the run first.
    InstallResult MakeTargetDirectory(const std::function<bool()>& noteMade = {});
    void SetTargetDirFlagged(int flag);
    // False when a value could not be written.
    bool WriteHttpdIni();
    void SetHostnameFromOptions();
    InstallResult SetPortFromOptions();
    InstallResult SetSslPortFromOptions();
    // The previous installation's ports: from its httpd.ini (6.0 on) or its
    // service's settings file (older releases), defaults where absent.
    InstallResult ReadPreviousPort();
    InstallResult ReadPreviousSslPort();

    // ---- the settings, read and written one at a time ----
    int Port() const { return iPort; }
    void SetPort(int port) { iPort = port; }
    int SslPort() const { return iSslPort; }
    void SetSslPort(int port) { iSslPort = port; }
    // As ReadPreviousPort and ReadPreviousSslPort left them; -1 before.
    int PreviousPort() const { return iPreviousPort; }
    int PreviousSslPort() const { return iPreviousSslPort; }
    // A new set of settings over a previous installation: the default
    // ports, which are also taken as the previous ones.
    void UseDefaultPorts();
    const CCString& Hostname() const { return ccsHostname; }
    // "http://<host>:<port>/", made on first use; RenewUrl makes it again
    // from the settings as they are now.
    const char* Url();
    const char* RenewUrl();
    const CCPath& HttpdIni() const { return ccpHttpdIni; }
    bool TargetDirCreated() const { return bTargetDirCreated != 0; }
    // A killed run's settings, as its record kept them: the target directory
    // (taken as found), the host name, the ports and whether that run made
    // the directory.
    void Resume(const char* target, const char* hostname, int port, int sslPort, int targetCreated);

private:
    // The tests' access class sets a step's state directly.
    friend class InstallationTestAccess;
    RunFacts& facts;
    int32_t iPort = kDefaultPort;
    int32_t iPreviousPort = -1;
    int32_t iSslPort = kDefaultSslPort;
    int32_t iPreviousSslPort = -1;
    CCString ccsHostname;
    CCString ccsUrl;
    // The target's httpd.ini, set when it is written.
    CCPath ccpHttpdIni;
    // This run made the target directory: the roll-back of a new install
    // may then remove it.
    int32_t bTargetDirCreated = 0;

    int CheckAnyPort(int request, int* changed, int* wellKnown, int32_t& port, int defaultPort);
};
