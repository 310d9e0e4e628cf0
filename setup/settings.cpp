// Host name, ports and target directory of the run, the silent settings
// step that fills them from the command line, and the product's httpd.ini.
#include <atomic>
#include <cstring>

#include "foundation/cclibrary.h"
#include "foundation/ccnet.h"
#include "foundation/ccnetaddr.h"
#include "foundation/ccnetif.h"
#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "platform/pathmap.h"
#include "platform/registry.h"
#include "setup/installation.h"
#include "setup/treewalk.h"

namespace {

constexpr int kNameBuffer = 2048;

std::atomic<Installation::PortProbe> g_portProbe{nullptr};

// Binds a TCP socket of the service's kind to the port on every address and
// lets it go: 1 bound, 0 refused, -1 when the probe itself failed.
int ProbeBind(int port, int family, int type, int protocol) {
    if (Installation::PortProbe probe = g_portProbe.load()) {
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

// A full path that a product may live in: the drive root is refused, since
// the whole drive would be the product's to remove.
bool IsUsableTarget(const CCPath& full) { return full.Length() > 0 && Installation::IsNotDriveRoot(full); }

// Both names of an option: present (with or without a value).
bool HasEither(const Installation& run, const char* first, const char* second) {
    return run.FindOption(first) >= 0 || run.FindOption(second) >= 0;
}

}  // namespace

void Installation::SetPortProbeForTests(PortProbe probe) { g_portProbe.store(probe); }

int Installation::SetHostname(const char* name) { return ResolveHostname(name); }

int Installation::ResolveHostname(const char* name) {
    if (name != nullptr && *name == '\0') {
        name = nullptr;
    }
    // The name look-ups and the interface table live in the network layer.
    const bool started = CCNetStart() == 0;
    int answer = 0;
    CCHostEnt record;
    if (name != nullptr && started && CCResolveHost(name, &record) != nullptr) {
        settings.ccsHostname = name;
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
            settings.ccsHostname = localName;
            answer = 1;
        } else if (given.CompareNoCase(localName) == 0 ||
                   (localAddress[0] != '\0' && given.CompareNoCase(localAddress) == 0)) {
            settings.ccsHostname = name;
            answer = 1;
        } else {
            settings.ccsHostname = localName;
        }
    }
    if (started) {
        CCNetStop();
    }
    return answer;
}

int Installation::FindFreePort(int request) {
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

int Installation::CheckPort(int request, int* changed, int* wellKnown) {
    return CheckAnyPort(request, changed, wellKnown, settings.iPort, kDefaultPort);
}

int Installation::CheckSslPort(int request, int* changed, int* wellKnown) {
    return CheckAnyPort(request, changed, wellKnown, settings.iSslPort, kDefaultSslPort);
}

int Installation::ValidatePort(int request, int* changed, int* wellKnown) {
    return CheckPort(request, changed, wellKnown);
}

int Installation::ValidateSslPort(int request, int* changed, int* wellKnown) {
    return CheckSslPort(request, changed, wellKnown);
}

// The out values are only ever set to 1: the caller clears them first.
int Installation::CheckAnyPort(int request, int* changed, int* wellKnown, int32_t& port,
                               int defaultPort) {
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

int Installation::GetPreviousPort() { return ReadPreviousPort(); }

int Installation::GetPreviousSslPort() { return ReadPreviousSslPort(); }

CCString Installation::FullPathFromStart(const char* text) const {
    if (text == nullptr) return CCString();
    return CCString(zqplat::FullDrivePath(text, facts.ccpStartDirectory.FullPath()).c_str());
}

CCString Installation::StoredRootPath(const char* text) const {
    if (text == nullptr || (!IsFullPath(text) && text[0] != '\\' && text[0] != '/')) return CCString();
    return FullPathFromStart(text);
}

InstallResult Installation::SetTargetDirectory(const char* directory) {
    // A relative text would follow the run's working directory (the medium).
    const CCPath full(FullPathFromStart(directory));
    if (!IsUsableTarget(full)) {
        return INVALID_TARGET_DRIVE;
    }
    CCPath root(full.GetDrive());
    root.AddTrailingSeparator();
    zqplat::FileStatus status;
    if (root.Stat(status) != 0) {
        return INVALID_TARGET_DRIVE;
    }
    facts.ccpTargetDirectory = full;
    return INSTALL_SUCCESS;
}

InstallResult Installation::MakeTargetDirectory() {
    const CCString full(facts.ccpTargetDirectory.FullPath());
    if (!IsFullPath(full.GetString())) {
        Log("The target directory %s is not a full path.\n", full.GetString());
        return INSTALL_FAIL_TARGETDIR;
    }
    zqplat::FileStatus status;
    if (facts.ccpTargetDirectory.Stat(status) == 0) {
        if ((status.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeDirectory) return INSTALL_SUCCESS;
        Log("The target directory %s exists and is not a directory.\n", full.GetString());
        return INSTALL_FAIL_TARGETDIR;
    }
    if (!facts.ccpTargetDirectory.CreateDirectories()) {
        Log("The target directory %s could not be created.\n", full.GetString());
        return INSTALL_FAIL_TARGETDIR;
    }
    settings.bTargetDirCreated = 1;
    return INSTALL_SUCCESS;
}

void Installation::SetTargetDirFlagged(int flag) {
    CCWriteProfileString("odx", "targetdir", flag ? "flagged" : nullptr, facts.ccpInstallIni.FullPath());
    facts.bTargetDirFlagged = flag;
}

// Only the three keys change: the profile functions rewrite the file with
// every other section and key as it was.
void Installation::WriteHttpdIni() {
    settings.ccpHttpdIni = facts.ccpTargetDirectory;
    settings.ccpHttpdIni.Append("httpd.ini");
    CCWriteProfileInt("httpd settings", "PortNumber", settings.iPort, settings.ccpHttpdIni.FullPath());
    CCWriteProfileInt("httpd settings", "SSLPortNumber", settings.iSslPort, settings.ccpHttpdIni.FullPath());
    if (FindOption("headless") >= 0) {
        CCWriteProfileString("httpd settings", "Headless", "Enable", settings.ccpHttpdIni.FullPath());
    }
}

InstallResult Installation::GetSettings() {
    ReadAccounts();
    InstallResult result = GetPasswords();
    if (result != INSTALL_SUCCESS) {
        return result;
    }
    SetHostnameFromOptions();
    if ((result = SetPortFromOptions()) != INSTALL_SUCCESS) {
        return result;
    }
    if ((result = SetSslPortFromOptions()) != INSTALL_SUCCESS) {
        return result;
    }
    // One server cannot listen for HTTP and HTTPS on one port.
    if (settings.iSslPort == settings.iPort) {
        Log("SSL port number %d is the HTTP port number.  Installation cannot proceed.\n", settings.iSslPort);
        return PORT_IN_USE;
    }
    if ((result = SetTargetDirectoryFromOptions()) != INSTALL_SUCCESS) {
        return result;
    }
    return MakeTargetDirectory();
}

void Installation::SetHostnameFromOptions() {
    const char* given = FindOptionValue("hostname", "m");
    if (SetHostname(given ? given : "") == 1) {
        Log("Using the default machine name, %s.\n", settings.ccsHostname.GetString());
    } else {
        Log("%s is an invalid machine name. Using default, %s.\n", given ? given : "",
            settings.ccsHostname.GetString());
    }
}

InstallResult Installation::SetPortFromOptions() {
    if (!HasEither(*this, "port", "p")) {
        settings.iPort = kDefaultPort;
        if ((facts.bUpgrade && facts.bKeepSettings) || facts.bKivRootForced) {
            settings.iPort = ReadPreviousPort() == INSTALL_SUCCESS ? settings.iPreviousPort : kDefaultPort;
        }
        Log("Using port number, %d.\n", settings.iPort);
        return INSTALL_SUCCESS;
    }
    const char* value = FindOptionValue("port", "p");
    if (value == nullptr) {
        settings.iPort = kDefaultPort;
        Log("Using port number, %d.\n", settings.iPort);
        return INSTALL_SUCCESS;
    }
    const int request = ParsePortValue(value);
    if (request < 0) {
        settings.iPort = kDefaultPort;
        Log("Invalid port number.  Using port number, %d.\n", settings.iPort);
        return PORT_OUT_OF_RANGE;
    }
    int changed = 0, wellKnown = 0;
    if (ValidatePort(request, &changed, &wellKnown) == 0) {
        Log("All ports are in use.  Installation cannot proceed.\n");
        return INSTALL_FAIL_ALL_PORTS_IN_USE_ERR;
    }
    if (changed) Log("Port number %d is in use.\n", request);
    Log("Using port number, %d.\n", settings.iPort);
    return INSTALL_SUCCESS;
}

InstallResult Installation::SetSslPortFromOptions() {
    if (!HasEither(*this, "sslport", "o")) {
        settings.iSslPort = kDefaultSslPort;
        if ((facts.bUpgrade && facts.bKeepSettings) || facts.bKivRootForced) {
            settings.iSslPort = ReadPreviousSslPort() == INSTALL_SUCCESS ? settings.iPreviousSslPort : kDefaultSslPort;
        }
        Log("Using SSL port number, %d.\n", settings.iSslPort);
        return INSTALL_SUCCESS;
    }
    const char* value = FindOptionValue("sslport", "o");
    if (value == nullptr) {
        settings.iSslPort = kDefaultSslPort;
        Log("Using SSL port number, %d.\n", settings.iSslPort);
        return INSTALL_SUCCESS;
    }
    const int request = ParsePortValue(value);
    if (request < 0) {
        settings.iSslPort = kDefaultSslPort;
        Log("Invalid SSL port number.  Using SSL port number, %d.\n", settings.iSslPort);
        return PORT_OUT_OF_RANGE;
    }
    int changed = 0, wellKnown = 0;
    if (ValidateSslPort(request, &changed, &wellKnown) == 0) {
        // Without HTTPS the product still serves HTTP: the run goes on.
        Log("All ports are in use.  SSL port could not be initialized.\n");
        settings.iSslPort = kDefaultSslPort;
        return INSTALL_SUCCESS;
    }
    if (changed) Log("SSL port number %d is in use.\n", request);
    Log("Using SSL port number, %d.\n", settings.iSslPort);
    return INSTALL_SUCCESS;
}

InstallResult Installation::SetTargetDirectoryFromOptions() {
    if ((facts.bUpgrade && facts.bKIVUpgrade && facts.bKeepSettings) || facts.bKivRootForced) {
        Log("Must use previous KIV directory as target install directory.\n");
        CCString root;
        const int code = KIV::GetRegistryValue("ODXROOT", root);
        if (code != 0) {
            SetKivErrorMessage(code);
            return INSTALL_FAIL_TARGETDIR;
        }
        const CCPath full(StoredRootPath(root.GetString()));
        if (!IsUsableTarget(full)) {
            Log("The KIV directory %s is no installation directory.\n", root.GetString());
            return INSTALL_FAIL_TARGETDIR;
        }
        facts.ccpTargetDirectory = full;
        return INSTALL_SUCCESS;
    }
    if (FindOption("directory") >= 0 || FindOption("d") >= 0) {
        const char* given = FindOptionValue("directory", "d");
        const CCPath full(FullPathFromStart(given));
        if (!IsUsableTarget(full)) {
            Log("%s cannot be the Target Directory.\n", given != nullptr ? given : "");
            return INVALID_TARGET_DRIVE;
        }
        facts.ccpTargetDirectory = full;
        Log("Setting the Target Directory to %s.\n", facts.ccpTargetDirectory.FullPath());
        return INSTALL_SUCCESS;
    }
    if (facts.bUpgrade) {
        facts.ccpTargetDirectory = facts.ccpOldTargetDir;
        return INSTALL_SUCCESS;
    }
    char programFiles[kNameBuffer];
    if (!ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                            "ProgramFilesDir", programFiles, sizeof programFiles)) {
        programFiles[0] = '\0';
    }
    CCString target(programFiles);
    target.Append("\\ZQ Ondara");
    facts.ccpTargetDirectory = FullPathFromStart(target.GetString());
    Log("Setting the Target Directory to %s.\n", facts.ccpTargetDirectory.FullPath());
    return INSTALL_SUCCESS;
}
