// Host name, ports and target directory of the run, the parts of the silent
// settings step that fill them from the command line, and the product's
// httpd.ini.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/cclibrary.h"
#include "foundation/ccnet.h"
#include "foundation/ccnetaddr.h"
#include "foundation/ccnetif.h"
#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "platform/directoryhandle.h"
#include "platform/pathmap.h"
#include "platform/registry.h"
#include "setup/runfacts.h"
#include "setup/runrecord.h"
#include "setup/settings.h"
#include "setup/treewalk.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

namespace {

// What is wrong with the first part of a full drive path that Windows
// could not take as a name, in the run's language; empty when no part is
// at fault. A control character is never echoed: a NUL would cut the text.
CCString TargetPartFault(const RunTexts& texts, const std::string& path) {
    for (size_t at = 3; at < path.size();) {
        size_t next = path.find('\\', at);
        if (next == std::string::npos) next = path.size();
        const std::string part = path.substr(at, next - at);
        at = next + 1;
        // The closing '\' of a directory names no part.
        if (part.empty() && next == path.size() - 1) break;
        switch (zqplat::WindowsNameFault(part)) {
            case zqplat::NameFault::kNone: continue;
            case zqplat::NameFault::kEmpty:
            case zqplat::NameFault::kControl: return texts.Text("SID_TARGETDIR_PART_INVALID");
            case zqplat::NameFault::kReserved: return texts.Text("SID_TARGETDIR_PART_RESERVED", part.c_str());
            case zqplat::NameFault::kTrailingDotOrBlank:
                return texts.Text("SID_TARGETDIR_PART_TRAILING", part.c_str());
            case zqplat::NameFault::kDeviceName: return texts.Text("SID_TARGETDIR_PART_DEVICE", part.c_str());
        }
    }
    return CCString();
}

constexpr int kNameBuffer = 2048;
// Releases that kept their HTTP port in the service's own settings file.
constexpr char kServiceIniReleases[] = "5.6;5.1;5.0;4.1;4.0;3.0";

bool IsPortNumber(int port) { return port >= 1 && port <= 65535; }
// Ports from 1 to this one are well-known ports.
constexpr int kLastWellKnownPort = 1024;

std::atomic<HostSettings::PortProbe> g_portProbe{nullptr};

// Binds a TCP socket of the service's kind to the port on every address and
// lets it go: 1 bound, 0 refused, -1 when the probe itself failed.
int ProbeBind(int port, int family, int type, int protocol) {
    if (HostSettings::PortProbe probe = g_portProbe.load()) {
        return probe(port) ? 1 : 0;
    }
    CCSockAddr address;
    if (CCMakeSockAddr("0.0.0.0", family, port, &address) != 0) {
        return -1;
    }
    const int socket = CCSocket(family, type, protocol);
    if (socket == CC_INVALID_SOCKET) {
        return -1;
    }
    const int bound = CCBind(socket, &address, sizeof address);
    CCCloseSocket(socket);
    return bound == 0 ? 1 : 0;
}

// A port option's value as a port: a plain decimal number from 1 to 65535
// (digits only, no sign, no blanks), else -1. Long runs of digits are
// refused before they can overflow.
int ParsePortValue(const char* text) {
    if (text == nullptr || *text == '\0') {
        return -1;
    }
    int value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        value = value * 10 + (*p - '0');
        if (value > 65535) {
            return -1;
        }
    }
    return value >= 1 ? value : -1;
}

// Whether the root of a full drive path exists.
bool DriveExists(const CCPath& full) {
    CCPath root(full.GetDrive());
    root.AddTrailingSeparator();
    zqplat::FileStatus status;
    return root.Stat(status) == 0;
}

// Both names of an option: present (with or without a value).
bool HasEither(const RunFacts& run, const char* first, const char* second) {
    return run.FindOption(first) >= 0 || run.FindOption(second) >= 0;
}

}  // namespace

void HostSettings::SetPortProbeForTests(PortProbe probe) { g_portProbe.store(probe); }

int HostSettings::SetHostname(const char* name) { return ResolveHostname(name); }

int HostSettings::ResolveHostname(const char* name) {
    if (name != nullptr && *name == '\0') {
        name = nullptr;
    }
    // The name look-ups and the interface table live in the network layer.
    const bool started = CCNetStart() == 0;
    int answer = 0;
    CCHostEnt record;
    if (name != nullptr && started && CCResolveHost(name, &record) != nullptr) {
        ccsHostname = name;
        answer = 1;
    } else {
        char localName[kNameBuffer] = "";
        char localAddress[kNameBuffer] = "";
        if (started) {
            CCGetHostName(localName, sizeof localName);
            CCAddrToText(CCGetLocalAddress(), localAddress, sizeof localAddress);
        }
        const CCString given(name);
        if (name == nullptr) {
            ccsHostname = localName;
            answer = 1;
        } else if (given.CompareNoCase(localName) == 0 ||
                   (localAddress[0] != '\0' && given.CompareNoCase(localAddress) == 0)) {
            ccsHostname = name;
            answer = 1;
        } else {
            ccsHostname = localName;
        }
    }
    if (started) {
        CCNetStop();
    }
    return answer;
}

int HostSettings::FindFreePort(int request) {
    if (CCNetStart() != 0) {  // starts the library too
        return -1;
    }
    int found = -1;
    int family = 0, type = 0, protocol = 0, servicePort = 0;
    if (CCGetServiceInfo("tcp", 0, &family, &type, &protocol, &servicePort) == 0 && request > 0) {
        for (int port = request; port <= 65535; ++port) {
            const int bound = ProbeBind(port, family, type, protocol);
            if (bound < 0) {
                break;
            }
            if (bound == 1) {
                found = port;
                break;
            }
        }
    }
    CCNetStop();
    return found;
}

int HostSettings::CheckPort(int request, int* changed, int* wellKnown) {
    return CheckAnyPort(request, changed, wellKnown, iPort, kDefaultPort);
}

int HostSettings::CheckSslPort(int request, int* changed, int* wellKnown) {
    return CheckAnyPort(request, changed, wellKnown, iSslPort, kDefaultSslPort);
}

int HostSettings::ValidatePort(int request, int* changed, int* wellKnown) {
    return CheckPort(request, changed, wellKnown);
}

int HostSettings::ValidateSslPort(int request, int* changed, int* wellKnown) {
    return CheckSslPort(request, changed, wellKnown);
}

// The out values are only ever set to 1: the caller clears them first.
int HostSettings::CheckAnyPort(int request, int* changed, int* wellKnown, int32_t& port, int defaultPort) {
    const int found = FindFreePort(request);
    if (found < 0) {
        port = defaultPort;
        return 0;
    }
    if (found != request && changed != nullptr) {
        *changed = 1;
    }
    port = found;
    if (found >= 1 && found <= 1024) {
        if (wellKnown != nullptr) {
            *wellKnown = 1;
        }
        return facts.bSilent ? 0 : 1;
    }
    return 1;
}

CCString HostSettings::FullPathFromStart(const char* text) const {
    if (text == nullptr) return CCString();
    return CCString(zqplat::FullDrivePath(text, facts.ccpStartDirectory.FullPath()).c_str());
}

CCString HostSettings::StoredRootPath(const char* text) const {
    if (text == nullptr || (!IsFullDrivePath(text) && text[0] != '\\' && text[0] != '/')) return CCString();
    return FullPathFromStart(text);
}

InstallResult HostSettings::SetTargetDirectory(const char* directory, TargetCheck check) {
    if (check == TargetCheck::kFound) {
        facts.ccpTargetDirectory = directory != nullptr ? directory : "";
        return INSTALL_SUCCESS;
    }
    // A relative text would follow the run's working directory (the medium).
    const CCPath full(FullPathFromStart(directory));
    if (!IsUsableTarget(full)) {
        return RefuseNamedTarget(full);
    }
    if (!DriveExists(full)) {
        return RefuseNamedTarget(full);
    }
    facts.ccpTargetDirectory = full;
    // Whether the run made its target is a fact about this directory, not
    // about one named before.
    bTargetDirCreated = 0;
    return INSTALL_SUCCESS;
}

InstallResult HostSettings::RefuseNamedTarget(const CCPath& full) {
    // The code's own text names a missing drive; a root of one that is
    // there would read as a drive that does not exist.
    const bool root = full.Length() > 0 && DriveExists(full);
    facts.texts.SetResultCause(INVALID_TARGET_DRIVE, root ? facts.texts.Text("SID_TARGET_IS_DRIVE_ROOT", full.FullPath())
                                                          : facts.texts.Text("SID_INVALID_TARGET_DRIVE"));
    return INVALID_TARGET_DRIVE;
}

InstallResult HostSettings::MakeTargetDirectory(const std::function<bool()>& noteMade) {
    const CCString full(facts.ccpTargetDirectory.FullPath());
    if (!IsFullDrivePath(full.GetString())) {
        facts.log.Write("The target directory %s is not a full path.\n", full.GetString());
        return INSTALL_FAIL_TARGETDIR;
    }
    // The run's record names the target and the files below it, and the
    // next run acts on a record only when each of its paths names what it
    // says: a target the record would refuse is refused before it is made.
    if (const std::string fault = WindowsPathFault(full.GetString()); !fault.empty()) {
        facts.log.Write("The target directory %s is not valid: %s.\n", full.GetString(), fault.c_str());
        CCString cause = facts.texts.Text("SID_INSTALL_FAIL_TARGETDIR");
        const CCString part = TargetPartFault(facts.texts, full.GetString());
        if (part.Length() > 0) {
            cause.Append(" ");
            cause.Append(part.GetString());
        }
        facts.texts.SetResultCause(INSTALL_FAIL_TARGETDIR, cause);
        return INSTALL_FAIL_TARGETDIR;
    }
    zqplat::FileStatus status;
    if (facts.ccpTargetDirectory.Stat(status) == 0) {
        if (zqplat::IsDirectoryMode(status.mode)) return INSTALL_SUCCESS;
        facts.log.Write("The target directory %s exists and is not a directory.\n", full.GetString());
        return INSTALL_FAIL_TARGETDIR;
    }
    bTargetDirCreated = 1;
    if (noteMade && !noteMade()) {
        bTargetDirCreated = 0;
        facts.log.Write("The target directory %s was not created: the record of this run could not be written.\n",
                        full.GetString());
        return INSTALL_FAIL_PERMISSIONS;
    }
    if (!MakeDirectoryLevels(facts.ccpTargetDirectory)) {
        bTargetDirCreated = 0;
        if (noteMade) noteMade();
        if (!DriveExists(facts.ccpTargetDirectory)) {
            facts.log.Write("The drive of the target directory %s does not exist.\n", full.GetString());
            facts.texts.SetResultCause(INSTALL_FAIL_TARGETDIR, facts.texts.Text("SID_INVALID_TARGET_DRIVE"));
        } else {
            facts.log.Write("The target directory %s could not be created.\n", full.GetString());
        }
        return INSTALL_FAIL_TARGETDIR;
    }
    return INSTALL_SUCCESS;
}

void HostSettings::UseDefaultPorts() {
    iPreviousPort = iPort = kDefaultPort;
    iPreviousSslPort = iSslPort = kDefaultSslPort;
}

const char* HostSettings::Url() {
    if (ccsUrl.Length() == 0) RenewUrl();
    return ccsUrl.GetString();
}

const char* HostSettings::RenewUrl() {
    ccsUrl.Format(2, "http://%s:%d/", ccsHostname.GetString(), iPort);
    return ccsUrl.GetString();
}

void HostSettings::Resume(const char* target, const char* hostname, int port, int sslPort, int targetCreated) {
    SetTargetDirectory(target, TargetCheck::kFound);
    ccsHostname = hostname;
    iPort = port;
    iSslPort = sslPort;
    bTargetDirCreated = targetCreated;
    ccpHttpdIni = facts.ccpTargetDirectory;
    ccpHttpdIni.Append("httpd.ini");
}

void HostSettings::SetTargetDirFlagged(int flag) {
    if (zqsetup::ChangePoint("write", facts.ccpInstallIni.FullPath()) != 0) return;
    CCWriteProfileString("odx", "targetdir", flag ? "flagged" : nullptr, facts.ccpInstallIni.FullPath());
    facts.bTargetDirFlagged = flag;
}

// Only the three keys change: the profile functions rewrite the file with
// every other section and key as it was.
bool HostSettings::WriteHttpdIni() {
    ccpHttpdIni = facts.ccpTargetDirectory;
    ccpHttpdIni.Append("httpd.ini");
    if (zqsetup::ChangePoint("write", ccpHttpdIni.FullPath()) != 0) return false;
    errno = 0;
    bool written = CCWriteProfileInt("httpd settings", "PortNumber", iPort, ccpHttpdIni.FullPath()) != 0;
    written = CCWriteProfileInt("httpd settings", "SSLPortNumber", iSslPort, ccpHttpdIni.FullPath()) != 0 && written;
    if (facts.FindOption("headless") >= 0) {
        written = CCWriteProfileString("httpd settings", "Headless", "Enable", ccpHttpdIni.FullPath()) != 0 && written;
    }
    written = CCFlushProfile(ccpHttpdIni.FullPath()) != 0 && written;
    if (!written) zqsetup::NoteFailedChangeFromErrno("write", ccpHttpdIni.FullPath());
    zqsetup::AfterChange(ccpHttpdIni.FullPath());
    return written;
}

void HostSettings::SetHostnameFromOptions() {
    const char* given = facts.FindOptionValue("hostname", "m");
    if (SetHostname(given ? given : "") == 1) {
        facts.log.Write("Using the default machine name, %s.\n", ccsHostname.GetString());
    } else {
        facts.log.Write("%s is an invalid machine name. Using default, %s.\n", given ? given : "",
            ccsHostname.GetString());
    }
}

InstallResult HostSettings::SetPortFromOptions() {
    if (!HasEither(facts, "port", "p")) {
        iPort = kDefaultPort;
        if ((facts.bUpgrade && facts.bKeepSettings) || facts.bKivRootForced) {
            iPort = ReadPreviousPort() == INSTALL_SUCCESS ? iPreviousPort : kDefaultPort;
        }
        facts.log.Write("Using port number, %d.\n", iPort);
        return INSTALL_SUCCESS;
    }
    const char* value = facts.FindOptionValue("port", "p");
    if (value == nullptr) {
        iPort = kDefaultPort;
        facts.log.Write("Using port number, %d.\n", iPort);
        return INSTALL_SUCCESS;
    }
    const int request = ParsePortValue(value);
    if (request < 0) {
        iPort = kDefaultPort;
        facts.log.Write("Invalid port number.  Using port number, %d.\n", iPort);
        return PORT_OUT_OF_RANGE;
    }
    if (facts.bSilent && request <= kLastWellKnownPort) {
        // Nobody can be asked whether a well-known port may be taken. Told
        // before any probe, which would end in "no free port" (the port is
        // free) or quietly move past 1024 (the bind is refused), neither of
        // which is the cause.
        facts.log.Write("Port number %d is 1024 or below, which a silent install does not use.  "
                        "Installation cannot proceed.\n", request);
        facts.texts.SetResultCause(INSTALL_FAIL_ALL_PORTS_IN_USE_ERR, facts.texts.Text("SID_PORT_WELL_KNOWN_SILENT"));
        return INSTALL_FAIL_ALL_PORTS_IN_USE_ERR;
    }
    int changed = 0, wellKnown = 0;
    if (ValidatePort(request, &changed, &wellKnown) == 0) {
        facts.log.Write("All ports are in use.  Installation cannot proceed.\n");
        return INSTALL_FAIL_ALL_PORTS_IN_USE_ERR;
    }
    if (changed) facts.log.Write("Port number %d is in use.\n", request);
    facts.log.Write("Using port number, %d.\n", iPort);
    return INSTALL_SUCCESS;
}

InstallResult HostSettings::SetSslPortFromOptions() {
    if (!HasEither(facts, "sslport", "o")) {
        iSslPort = kDefaultSslPort;
        if ((facts.bUpgrade && facts.bKeepSettings) || facts.bKivRootForced) {
            iSslPort = ReadPreviousSslPort() == INSTALL_SUCCESS ? iPreviousSslPort : kDefaultSslPort;
        }
        facts.log.Write("Using SSL port number, %d.\n", iSslPort);
        return INSTALL_SUCCESS;
    }
    const char* value = facts.FindOptionValue("sslport", "o");
    if (value == nullptr) {
        iSslPort = kDefaultSslPort;
        facts.log.Write("Using SSL port number, %d.\n", iSslPort);
        return INSTALL_SUCCESS;
    }
    const int request = ParsePortValue(value);
    if (request < 0) {
        iSslPort = kDefaultSslPort;
        facts.log.Write("Invalid SSL port number.  Using SSL port number, %d.\n", iSslPort);
        return PORT_OUT_OF_RANGE;
    }
    if (facts.bSilent && request <= kLastWellKnownPort) {
        // As for HTTP, but without HTTPS the product still serves HTTP.
        iSslPort = kDefaultSslPort;
        facts.log.Write("SSL port number %d is 1024 or below, which a silent install does not use.  "
                        "Using SSL port number, %d.\n", request, iSslPort);
        return INSTALL_SUCCESS;
    }
    int changed = 0, wellKnown = 0;
    if (ValidateSslPort(request, &changed, &wellKnown) == 0) {
        // Without HTTPS the product still serves HTTP: the run goes on.
        facts.log.Write("All ports are in use.  SSL port could not be initialized.\n");
        iSslPort = kDefaultSslPort;
        return INSTALL_SUCCESS;
    }
    if (changed) facts.log.Write("SSL port number %d is in use.\n", request);
    facts.log.Write("Using SSL port number, %d.\n", iSslPort);
    return INSTALL_SUCCESS;
}

InstallResult HostSettings::ReadPreviousPort() {
    facts.log.Text("Retrieving previous port number;");
    int port = -1;
    CCDelimitedStringList serviceIniReleases;
    serviceIniReleases.Split(kServiceIniReleases, ";");
    if (facts.iPreviousMajor >= 6) {
        CCPath ini(facts.ccpOldTargetDir);
        ini.Append("httpd.ini");
        port = CCGetProfileInt("httpd settings", "PortNumber", 8000, ini.FullPath());
    } else if (serviceIniReleases.FindNoCase(facts.ccsPreviousVersion.GetString()) >= 0) {
        CCPath ini(facts.ccpOldTargetDir);
        ini.Append("zqondarad.ini");
        port = CCGetProfileInt("httpd settings", "PortNumber", 8000, ini.FullPath());
    }
    if (IsPortNumber(port)) {
        iPreviousPort = port;
    } else {
        facts.log.Write("Could not get port defaulting to: %d;Success\n", 8000);
        iPreviousPort = 8000;
    }
    return INSTALL_SUCCESS;
}

InstallResult HostSettings::ReadPreviousSslPort() {
    facts.log.Text("Retrieving previous SSL port number;");
    if (facts.iPreviousMajor < 7) {
        iPreviousSslPort = 8443;
        return INSTALL_SUCCESS;
    }
    CCPath ini(facts.ccpOldTargetDir);
    ini.Append("httpd.ini");
    iPreviousSslPort = CCGetProfileInt("httpd settings", "SSLPortNumber", 8443, ini.FullPath());
    return IsPortNumber(iPreviousSslPort) ? INSTALL_SUCCESS : INSTALL_FAIL_PORT_NUMBER;
}

bool IsUsableTarget(const CCPath& full) { return full.Length() > 0 && IsNotDriveRoot(full); }
