// The proxy settings of the HTTP request (httprequest.h): the record a
// caller hands over, httpd.ini's section, and the Basic authorization.
#include <cstring>
#include <memory>

#include "foundation/ccpathtext.h"
#include "foundation/ccprofile.h"
#include "foundation/ccservice.h"
#include "foundation/ccsystem.h"
#include "support/base64.h"
#include "support/httprequest.h"
#include "support/urlparts.h"

namespace {

constexpr int kSettingSize = 260;
constexpr int kAuthorizationSize = 1024;

// The directory tests put in place of the program's own: held by the
// foundation's holder while set, so a request reading it on another thread
// keeps its copy alive.
struct SettingsDirectoryOverride {
    CCString directory;
    int GetLastError() const { return 0; }
};

CCServiceHolder<SettingsDirectoryOverride>& SettingsDirectoryHolder() {
    return CCServiceHolder<SettingsDirectoryOverride>::Process();
}

// The host of a proxy text: the text itself, or the host of a URL text
// ("http://proxy:3128/"), whose port counts when port is 0.
void TakeProxyHost(const char* text, CCString& host, uint16_t& port) {
    host = text;
    if (std::strstr(text, "://") == nullptr) return;
    UrlParts parts;
    if (SplitUrlText(text, true, parts) != URL_SPLIT_OK || parts.host.Length() == 0) return;
    host = parts.host;
    if (port == 0 && parts.hasPort) port = static_cast<uint16_t>(parts.port);
}

// Wipes a buffer that held a secret.
void Wipe(char* buffer, size_t size) {
    volatile char* p = buffer;
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

ProxySettings::~ProxySettings() {
    if (proxyPassword.GetBuffer() != nullptr) Wipe(proxyPassword.GetBuffer(), proxyPassword.Length());
}

void HttpRequest::SetSettingsDirectoryForTest(const char* directory) {
    SettingsDirectoryHolder().Stop();
    if (directory == nullptr) return;
    SettingsDirectoryHolder().Start([directory]() -> SettingsDirectoryOverride* {
        auto* made = new (std::nothrow) SettingsDirectoryOverride();
        if (made != nullptr) made->directory = directory;
        return made;
    });
}

CCString HttpRequest::SettingsDirectory() {
    if (const std::shared_ptr<SettingsDirectoryOverride> set = SettingsDirectoryHolder().Get()) return set->directory;
    CCString directory;
    CCGetModuleDirectory(nullptr, directory);
    return directory;
}

int HttpRequest::SetProxy(const ProxySettings* record, bool mayLoad) {
    if (underWay_) {
        mayLoadProxySettings_ = mayLoad;
        return HTTP_UNDER_WAY;
    }
    if (record == nullptr) return HTTP_BAD_ARGUMENT;
    mayLoadProxySettings_ = mayLoad;
    referer_ = record->referer;
    proxyPort_ = record->proxyPort;
    TakeProxyHost(record->proxyHost.GetString(), proxyHost_, proxyPort_);
    proxyUser_ = record->proxyUser;
    proxyPassword_ = record->proxyPassword;
    authType_ = record->authType;
    timeoutSeconds_ = record->timeoutSeconds;
    timeoutMicroseconds_ = record->timeoutMicroseconds;
    proxyInUse_ = proxyHost_.Length() > 0;
    return HTTP_OK;
}

void ReadProxyIniSettings(const char* iniPath, ProxySettings& out) {
    const char* section = "HTTP Proxy Settings";
    char host[kSettingSize];
    char user[kSettingSize];
    char encoded[kSettingSize];
    char password[kSettingSize];
    char authentication[kSettingSize];
    CCGetProfileStringBuf(section, "ProxyURL", "", host, sizeof host, iniPath);
    CCGetProfileStringBuf(section, "Proxy User", "", user, sizeof user, iniPath);
    CCGetProfileStringBuf(section, "Proxy Password", "", encoded, sizeof encoded, iniPath);
    CCGetProfileStringBuf(section, "Authentication", "", authentication, sizeof authentication, iniPath);
    // A failed decode leaves the buffer as it was: never a password made of
    // what it held, nor of garbage read as base64.
    password[0] = '\0';
    if (!Base64IsWellFormed(encoded) || Base64DecodeString(encoded, password, sizeof password) != 0) {
        password[0] = '\0';
    }
    const int port = CCGetProfileInt(section, "PortNumber", 0, iniPath);
    out.referer = "";
    out.proxyHost = host;
    out.proxyPort = port >= 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
    out.proxyUser = user;
    out.proxyPassword = password;
    out.authType = std::strcmp(authentication, "on") == 0 ? 1 : 0;
    out.timeoutSeconds = CCGetProfileInt(section, "Timeout", 60, iniPath);
    out.timeoutMicroseconds = 0;
    Wipe(encoded, sizeof encoded);
    Wipe(password, sizeof password);
}

void HttpRequest::LoadProxySettings() {
    CCString file = SettingsDirectory();
    CCPathCombine(file, "httpd.ini");
    const char* path = file.GetString();
    char enabled[kSettingSize];
    CCGetProfileStringBuf("HTTP Proxy Settings", "Enabled", "off", enabled, sizeof enabled, path);
    if (std::strcmp(enabled, "off") == 0) return;

    ProxySettings settings;
    ReadProxyIniSettings(path, settings);
    referer_ = "";
    proxyPort_ = settings.proxyPort;
    TakeProxyHost(settings.proxyHost.GetString(), proxyHost_, proxyPort_);
    proxyUser_ = settings.proxyUser;
    proxyPassword_ = settings.proxyPassword;
    authType_ = settings.authType;
    timeoutSeconds_ = settings.timeoutSeconds;
    timeoutMicroseconds_ = 0;
    proxyInUse_ = true;
}

bool HttpRequest::ProxyAuthorization(CCString& out) const {
    CCString credentials;
    if (credentials.FormatVa("%s:%s", proxyUser_.GetString(), proxyPassword_.GetString()) != 0) return false;
    char encoded[kAuthorizationSize];
    const bool ok = Base64EncodeString(credentials, encoded, sizeof encoded) == 0 &&
                    out.FormatVa("Basic %s", encoded) == 0;
    Wipe(encoded, sizeof encoded);
    return ok;
}
