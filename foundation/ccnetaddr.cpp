/*
 * Turns service names, host texts and settings into the sockets and addresses the network layer
 * works with. An opener finds the service in a fixed table, builds the socket address from host
 * and port, and creates the socket last, so an unknown service or a bad host leaves nothing to
 * close. Host names that are not plain address texts go to the resolver, behind the DNSLookup
 * switch and a count of recent failures. The switches, that count and the settings path are shared
 * layer state reached under ccnet::Lock(), which is released before a resolver call starts. The
 * local-network tests read the interface table under the same lock.
 */
#include "foundation/ccnetaddr.h"

#include <cstring>
#include <string>

#include "foundation/ccchar.h"
#include "foundation/ccnetif.h"
#include "foundation/ccnetstate.h"
#include "foundation/ccprofile.h"
#include "foundation/ccstring.h"
#include "foundation/ccsystem.h"

using ccnet::Running;

namespace {

// Folds A to Z by hand, so the result does not depend on the locale. The loop stops at the end of
// the shorter text and the last comparison then needs both to have ended: "dns" does not match
// "dnsx". Null matches nothing, not even another null.
bool EqualsNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

// Plain range tests instead of the ctype functions: a negative char is allowed, and bytes above
// 127 are in no class whatever the locale.
bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Being in host order, it is compared directly in CCIsOutsideLocalNetworks but converted first in
// CCIsNoLookupAddress.
constexpr uint32_t kNoLookupHost = 0xC00000C0u;  // 192.0.0.192, host order
constexpr uint32_t kBackoffMs = 60000;

// ---------------------------------------------------------------- settings

struct SettingKey {
    const char* key;
    const char* defaultValue;
    // A pointer to member, so that reading and writing settings can reach the right switch from
    // the row without a branch for each key.
    bool ccnet::Switches::*field;
};

// A row here gives a key both its default and its switch; CCNetReadSwitches loops over the table,
// so a new row is loaded without further code. The defaults are texts because they pass through
// CCNetSwitchIsOn like values from the file.
const SettingKey kSettingKeys[] = {
    {"DNSLookup", "Enable", &ccnet::Switches::dnsLookup},
    {"ArpRouteExecution", "Enable", &ccnet::Switches::arpRouteExecution},
    {"AllowLargeSubnets", "Disable", &ccnet::Switches::allowLargeSubnets},
    {"AllowBroadcasts", "Enable", &ccnet::Switches::allowBroadcasts},
};

const SettingKey* FindSettingKey(const char* key) {
    for (const SettingKey& row : kSettingKeys) {
        if (EqualsNoCase(row.key, key)) return &row;
    }
    return nullptr;
}

// Both functions hand out references into the layer state, so the caller must hold ccnet::Lock()
// while using them.
std::string& SettingsFileOverride() { return ccnet::Layer().settingsFileOverride; }
std::string& SettingsFileDefault() { return ccnet::Layer().settingsFileDefault; }

// ---------------------------------------------------------------- services

struct Service {
    const char* name;
    int family;
    int type;
    int protocol;
    // Host order. Ignored for a row whose first indexed port is not zero.
    int port;
    // The ports chosen by index 0/1, 2 and 3; zero for the fixed services.
    int indexed[3];
};

// Searched from the top by CCGetServiceInfo. The numbers are Winsock's: family 2 is IPv4 and 6 is
// IPX; type 1 is stream, 2 datagram, 3 raw and 5 sequenced packets. An empty {} fills the indexed
// ports with zeros, which marks the row as having one fixed port.
const Service kServices[] = {
    {"http", 2, 1, 0, 80, {}},
    {"arp", 2, 3, 0, 0, {}},
    {"comcheck", 6, 2, 1000, 32776, {}},
    {"diag", 6, 2, 1000, 1110, {}},
    {"dns", 2, 2, 0, 53, {}},
    {"ftp", 2, 1, 0, 21, {}},
    {"ipx", 6, 2, 1000, 0, {}},
    {"ipx0", 6, 2, 1000, 0, {}},
    {"ipx1", 6, 2, 1001, 0, {}},
    {"ipx4", 6, 2, 1004, 0, {}},
    {"raw", 2, 3, 255, 0, {}},
    {"icmp", 2, 3, 1, 0, {}},
    {"ping", 2, 3, 1, 0, {}},
    {"printspx", 6, 1, 1256, 0, {16396, 16412, 16428}},
    {"printtcp", 2, 1, 0, 0, {9100, 9101, 9102}},
    {"proxy", 2, 1, 0, 8088, {}},
    {"pserver", 6, 1, 1256, 32864, {}},
    {"rcfg", 6, 1, 1256, 0, {16396, 16412, 16428}},
    {"rexec", 2, 1, 0, 512, {}},
    {"diagconn", 6, 1, 1256, 0, {}},
    {"rip", 6, 2, 1001, 1107, {}},
    {"smtp", 2, 1, 0, 25, {}},
    {"snmpipx", 6, 2, 1004, 36879, {}},
    {"snmpudp", 2, 2, 0, 161, {}},
    {"slp", 2, 2, 17, 427, {}},
    {"spxstream", 6, 1, 1256, 0, {}},
    {"spxpacket", 6, 5, 1256, 0, {}},
    {"spx2stream", 6, 1, 1257, 0, {}},
    {"spx2packet", 6, 5, 1257, 0, {}},
    {"sqry", 6, 2, 1000, 1106, {}},
    {"tcp", 2, 1, 0, 0, {}},
    {"telnet", 2, 1, 0, 23, {}},
    {"tftp", 2, 2, 0, 69, {}},
    {"udp", 2, 2, 0, 0, {}},
    {"bootps", 2, 2, 0, 67, {}},
    {"qrvudp", 2, 2, 0, 55559, {}},
    {"qrvtcp", 2, 1, 0, 55559, {}},
    {"odxudp", 2, 2, 0, 8000, {}},
    {"scanspx", 6, 1, 1256, 0, {16397, 16413, 16429}},
    {"scantcp", 2, 1, 0, 0, {9290, 9291, 9292}},
};

// ----------------------------------------------------------- back-off

ccnet::Backoff& CurrentBackoff() { return ccnet::Layer().backoff; }

// Step 2 of both look-ups: one failure forgiven per call once the quiet
// time has passed since the last failure. True while look-ups are blocked.
bool BackoffBlocks() {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    ccnet::Backoff& b = CurrentBackoff();
    // The time of the last failure stays as it is here, so once the quiet time is over each call
    // takes one off. With 3 failures the first two calls still block (2 and 1 left) and the third
    // goes through.
    if (b.failures > 0 && CCNetTicks() - b.lastFailure >= kBackoffMs) --b.failures;
    return b.failures > 0;
}

bool IsNotFound(int error) {
    // These answers show that the resolver itself responded, so they must not block later
    // look-ups. An error of 0 covers a look-up that gave no host but set no error either.
    return error == 0 || (error >= CC_WSAHOST_NOT_FOUND && error <= CC_WSANO_DATA);
}

// After a look-up: a success or a "not found" clears the back-off, any
// other failure adds to it.
void RecordLookup(bool found, int error) {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    ccnet::Backoff& b = CurrentBackoff();
    if (found || IsNotFound(error)) {
        b.failures = 0;
        b.lastFailure = 0;
    } else {
        // The stamp moves with each new failure, so the quiet time runs from the latest one and
        // not from the first.
        b.lastFailure = CCNetTicks();
        ++b.failures;
    }
}

bool DnsLookupOn() {
    // Gives back a copy of the switch, so the lock is free again before the caller starts a
    // look-up that may take long.
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    return ccnet::CurrentSwitches().dnsLookup;
}

// The size counts the terminator: "Enable" into 4 bytes becomes "Ena". The text must not be null.
void CopyCut(const char* text, char* buffer, int size) {
    if (buffer == nullptr || size < 1) return;
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// The first address of a found host (network order).
uint32_t FirstAddress(const CCHostEnt& host) {
    // Stays 0 for a host without addresses. Four bytes are copied, so the entry has to be an IPv4
    // one; memcpy is used because the list's bytes need not be aligned for a uint32_t.
    uint32_t a = 0;
    if (host.addrList != nullptr && host.addrList[0] != nullptr) std::memcpy(&a, host.addrList[0], 4);
    return a;
}

}  // namespace

// ------------------------------------------------------------- settings

const char* CCNetSettingsFile() {
    // The result points into a string held by the layer, so a pointer to the override must not be
    // kept across the next CCNetSetSettingsFileForTest.
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    if (!SettingsFileOverride().empty()) return SettingsFileOverride().c_str();
    std::string& path = SettingsFileDefault();
    if (path.empty()) {
        CCString directory;
        CCGetModuleDirectory(nullptr, directory);
        // The file name is appended directly, so the directory has to bring its own trailing
        // separator.
        path = std::string(directory.GetString()) + "zqpts.ini";
    }
    return path.c_str();
}

void CCNetSetSettingsFileForTest(const char* path) {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    SettingsFileOverride() = path != nullptr ? path : "";
}

int CCNetGetSetting(const char* section, const char* key, char* buffer, int size) {
    if (buffer == nullptr || size < 1) return -1;
    buffer[0] = '\0';
    // The empty default makes a missing key and an empty value look the same, a length of 0, and
    // both go on to the table's default.
    if (CCGetProfileStringBuf(section, key, "", buffer, size, CCNetSettingsFile()) > 0) return 0;
    const SettingKey* row = FindSettingKey(key);
    if (row == nullptr) {
        // Emptied again because the profile call has had the buffer since the first time.
        buffer[0] = '\0';
        return -1;
    }
    CopyCut(row->defaultValue, buffer, size);
    return 0;
}

int CCNetSwitchIsOn(const char* value) {
    // Just these words turn a switch off. An unknown word, an empty text and null all match none
    // of them and count as on.
    static const char* const kOff[] = {"Disable", "0", "Off", "False"};
    for (const char* off : kOff) {
        if (EqualsNoCase(value, off)) return 0;
    }
    return 1;
}

int CCNetSetSetting(const char* section, const char* key, const char* value) {
    // The file is written first and the value then read back, so the switch follows what a later
    // start would read. An empty text for AllowLargeSubnets, for example, reads back as its
    // default "Disable" and turns the switch off.
    if (CCWriteProfileString(section, key, value, CCNetSettingsFile()) != 1) return -1;
    const SettingKey* row = FindSettingKey(key);
    if (row == nullptr) return -1;
    char effective[64];
    CCNetGetSetting(section, key, effective, sizeof(effective));
    // Taken after the file work, and just for the store. CCNetGetSetting takes the same lock for
    // itself while it fetches the path.
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    ccnet::CurrentSwitches().*(row->field) = CCNetSwitchIsOn(effective) != 0;
    return 0;
}

void CCNetReadSwitches() {
    // The values are collected in a local copy and stored in one step under the lock, so another
    // thread does not see a half-read set.
    ccnet::Switches read;
    for (const SettingKey& row : kSettingKeys) {
        char value[64];
        // The result can be ignored: each key in the table has a default, so value is filled
        // either way.
        CCNetGetSetting("Settings", row.key, value, sizeof(value));
        read.*(row.field) = CCNetSwitchIsOn(value) != 0;
    }
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    ccnet::CurrentSwitches() = read;
}

// --------------------------------------------------------------- services

int CCGetServiceInfo(const char* name, int portIndex, int* family, int* type, int* protocol, int* port) {
    // The outputs are written just before the successful return; after a -1 they still hold what
    // the caller put there.
    if (!Running() || name == nullptr || family == nullptr || type == nullptr || protocol == nullptr ||
        port == nullptr)
        return -1;
    for (const Service& row : kServices) {
        if (!EqualsNoCase(row.name, name)) continue;
        int chosen = row.port;
        // For printtcp, index 0 and 1 both give 9100, 2 gives 9101 and 3 gives 9102, while 4
        // fails. A service with a fixed port does not look at the index: "http" with index 7 still
        // gives 80.
        if (row.indexed[0] != 0) {
            if (portIndex < 0 || portIndex > 3) return -1;
            chosen = row.indexed[portIndex == 0 ? 0 : portIndex - 1];
        }
        *family = row.family;
        *type = row.type;
        *protocol = row.protocol;
        *port = chosen;
        return 0;
    }
    return -1;
}

// -------------------------------------------------------------- addresses

int CCAddressKind(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    int length = 0, separators = 0, dots = 0, ninthSeparator = 0;
    bool allHex = true, allDecimal = true;
    for (const char* p = text; *p != '\0'; ++p, ++length) {
        const char c = *p;
        if (c == '.' || c == ':' || c == '-') {
            ++separators;
            if (c == '.') ++dots;
            // length is the zero-based position here, so 8 is the ninth character, right after the
            // eight digits of an IPX network number.
            if (length == 8) ninthSeparator = 1;
            continue;
        }
        allHex = allHex && IsHex(c);
        allDecimal = allDecimal && IsDecimal(c);
    }
    // The order of the tests matters, because the host name test below would accept these texts as
    // well: "00A0C9112233" is a node number although it starts with a digit.
    if (length == 12 && separators == 0 && allHex) return 3;
    // "00000001:00A0C9112233" has 21 characters and one separator, at position 8. With the
    // separator anywhere else the text falls through to the tests below.
    if (length == 21 && separators == 1 && ninthSeparator && allHex) return 1;
    if (separators == 3 && dots == 3 && allDecimal) return 2;
    if (IsLetter(text[0]) || IsDecimal(text[0]) || text[0] == '-') return 4;
    return 0;
}

int CCMakeSockAddr(const char* host, int family, int port, CCSockAddr* address) {
    if (!Running() || address == nullptr) return -1;
    // Cleared before the host is checked, so after a later failure the caller finds a zeroed
    // address with just the family set.
    std::memset(address, 0, sizeof(*address));
    address->family = static_cast<uint16_t>(family);
    if (host == nullptr) return -1;
    if (family == CC_AF_INET) {
        uint32_t ip = 0;
        if (CCAddressKind(host) == 2) {
            // Has to be matched as text: its value is all ones, the same as CC_INADDR_NONE, so the
            // check after CCInetAddr would take it for unreadable.
            if (std::strcmp(host, "255.255.255.255") == 0) {
                ip = 0xFFFFFFFFu;
            } else if (std::strcmp(host, "0.0.0.0") == 0) {
                ip = 0;
            } else if (std::strcmp(host, "127.0.0.1") == 0) {
                ip = CCHtonl(0x7F000001u);
            } else {
                ip = CCInetAddr(host);
                if (ip == CC_INADDR_NONE) return -1;
            }
        } else if (EqualsNoCase(host, "localhost")) {
            ip = CCHtonl(0x7F000001u);
        } else {
            CCHostEnt found;
            // This may block for as long as the resolver takes. The record lives on this stack
            // frame, so the address is copied out of it before the block ends.
            if (CCResolveHost(host, &found) == nullptr) return -1;
            ip = FirstAddress(found);
        }
        // Filled as a typed local and copied over, which avoids writing to the caller's CCSockAddr
        // through a pointer to another type.
        CCSockAddrIn in{};
        in.family = CC_AF_INET;
        in.port = CCHtons(static_cast<uint16_t>(port));
        in.address = ip;
        std::memcpy(address, &in, sizeof(in));
        return 0;
    }
    if (family == CC_AF_IPX) {
        CCSockAddrIpx ipx{};
        ipx.family = CC_AF_IPX;
        // The length test must come first: 8 digits, a separator and 12 digits make 21 characters,
        // so host + 9 and the digits after it lie inside the text.
        if (std::strlen(host) < 21 ||
            CCHexToBytes(ipx.network, sizeof(ipx.network), host, 8) == nullptr ||
            CCHexToBytes(ipx.node, sizeof(ipx.node), host + 9, 12) == nullptr)
            return -1;
        ipx.socket = CCHtons(static_cast<uint16_t>(port));
        std::memcpy(address, &ipx, sizeof(ipx));
        return 0;
    }
    return 0;
}

int CCIsNoLookupAddress(uint32_t address) {
    // The argument is in network order, so the constant is converted; zero reads the same in both
    // orders.
    return address == 0 || address == CCHtonl(kNoLookupHost) ? 1 : 0;
}

// ------------------------------------------------------------- resolution

CCHostEnt* CCResolveAddress(const char* address, int length, int type, CCHostEnt* record) {
    if (!Running() || address == nullptr || !DnsLookupOn()) return nullptr;
    if (length == 4) {
        uint32_t a;
        // The caller passes raw bytes that may not be aligned, hence the copy before comparing.
        std::memcpy(&a, address, 4);
        if (CCIsNoLookupAddress(a)) return nullptr;
    }
    // Asked after the cheap refusals because asking has an effect: it can lower the failure count,
    // and a call that would be refused anyway should not use that up.
    if (BackoffBlocks()) return nullptr;
    CCHostEnt* found = CCGetHostByAddr(address, length, type, record);
    // The error is fetched as an argument, before RecordLookup takes the lock, so it still belongs
    // to the look-up just made.
    RecordLookup(found != nullptr, CCSocketError());
    return found;
}

CCHostEnt* CCResolveHost(const char* name, CCHostEnt* record) {
    if (!Running() || name == nullptr || !DnsLookupOn()) return nullptr;
    if (std::strcmp(name, "192.0.0.192") == 0 || std::strcmp(name, "0.0.0.0") == 0) return nullptr;
    if (BackoffBlocks() && std::strcmp(name, "127.0.0.1") != 0) return nullptr;
    CCHostEnt* found = CCGetHostByName(name, record);
    if (found == nullptr && IsDecimal(name[0]) && std::strchr(name, '.') != nullptr) {
        const uint32_t a = CCInetAddr(name);
        // Returns without RecordLookup here, because CCResolveAddress checks the back-off and
        // records its own outcome; recording the failed name as well would count one request
        // twice.
        if (a != CC_INADDR_NONE) return CCResolveAddress(reinterpret_cast<const char*>(&a), 4, CC_AF_INET, record);
    }
    RecordLookup(found != nullptr, CCSocketError());
    return found;
}

int CCLookupHost(const char* address, const char* name, char* nameOut, int size, char* addressOut) {
    CCHostEnt record;
    CCHostEnt* found = nullptr;
    // An address takes precedence; the name is not looked at when both are given.
    if (address != nullptr) {
        found = CCResolveAddress(address, 4, CC_AF_INET, &record);
    } else {
        if (name == nullptr || name[0] == '\0') return -1;
        if (CCAddressKind(name) == 2) {
            const uint32_t a = CCInetAddr(name);
            found = CCResolveAddress(reinterpret_cast<const char*>(&a), 4, CC_AF_INET, &record);
        } else {
            found = CCResolveHost(name, &record);
        }
    }
    if (found == nullptr) return -1;
    if (addressOut != nullptr) {
        // Both results are copied out before returning, since record and what it holds do not
        // outlive this call.
        const uint32_t a = FirstAddress(*found);
        std::memcpy(addressOut, &a, 4);
    }
    if (nameOut != nullptr) CopyCut(found->name, nameOut, size);
    return 0;
}

// --------------------------------------------------------- local networks

CCLocalInterfaceTable* CCGetLocalInterfaceTable() {
    if (!Running()) return nullptr;
    // Covers just the fetch of the pointer. The table's own methods take the lock again for each
    // read.
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    return ccnet::Table();
}

bool CCIsOutsideLocalNetworks(uint32_t address) {
    if (address == kNoLookupHost) return false;
    // Held over the whole loop so that the count and the rows belong together. Count, Network and
    // Broadcast lock the same mutex inside, so this relies on a mutex that one thread may take
    // repeatedly.
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    CCLocalInterfaceTable* table = Running() ? ccnet::Table() : nullptr;
    if (table == nullptr) return true;
    const int count = table->Count();
    for (int i = 0; i < count; ++i) {
        const uint32_t broadcast = table->Broadcast(i);
        const uint32_t network = table->Network(i);
        // This entry spans 0 to 0xFFFFFFFF; without the skip each address would count as local as
        // long as no interface is known.
        if (broadcast == 0xFFFFFFFFu && network == 0) continue;  // the stand-by entry
        // With network 0x0A010200 and broadcast 0x0A0102FF, 0x0A010203 lies inside and gives
        // false, while 0x0A010300 goes on to the next entry.
        if (address >= network && address <= broadcast) return false;
    }
    return true;
}

int CCIsSubnetAddress(uint32_t address) {
    if (address == 0 || address == 0xFFFFFFFFu) return 1;
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    CCLocalInterfaceTable* table = Running() ? ccnet::Table() : nullptr;
    if (table == nullptr) return 0;
    const int count = table->Count();
    for (int i = 0; i < count; ++i) {
        // The stand-by entry needs no skip here: its two values, 0 and 0xFFFFFFFF, have been
        // answered above.
        if (address == table->Broadcast(i) || address == table->Network(i)) return 1;
    }
    return 0;
}

int CCIsServiceFamilyUsable(const char* service) {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    CCLocalInterfaceTable* table = Running() ? ccnet::Table() : nullptr;
    return table != nullptr ? table->IsFamilyUsable(service) : 0;
}

// ------------------------------------------------------------ openers

namespace {

// Closes the socket and gives -1, keeping the error of the call that failed.
int CloseFailed(int socket) {
    // Read before the close, which may replace the last error with its own.
    const int error = zqplat::SocketLastError();
    CCCloseSocket(socket);
    zqplat::SetSocketLastError(error);
    return -1;
}

// The socket of a service row with its address for host and port; -1 when
// the row, the address or the socket cannot be had.
int SocketFor(const char* service, const char* host, int port, CCSockAddr* address) {
    int family = 0, type = 0, protocol = 0, rowPort = 0;
    // Index 0 is valid for each row, so services with several ports pass too. The row's port is
    // not used; the caller's port goes into the address.
    if (CCGetServiceInfo(service, 0, &family, &type, &protocol, &rowPort) != 0) return -1;
    // Built before the socket exists, so a failure leaves nothing to close. "localhost" is too
    // short for an IPX text, so an IPX service needs an explicit host.
    if (CCMakeSockAddr(host != nullptr ? host : "localhost", family, port, address) != 0) return -1;
    return ccnet::ServiceSocket(service);
}

}  // namespace

int ccnet::ServiceSocket(const char* service) {
    int family = 0, type = 0, protocol = 0, port = 0;
    // Also the probe behind the interface table's family flags, through CanOpen. It fails while
    // the layer is stopped, because the service look-up does.
    if (CCGetServiceInfo(service, 0, &family, &type, &protocol, &port) != 0) return -1;
    return CCSocket(family, type, protocol);
}

int CCOpenBoundSocket(const char* service, int port, bool nonBlocking, bool reuseAddress) {
    int family = 0, type = 0, protocol = 0, rowPort = 0;
    if (CCGetServiceInfo(service, 0, &family, &type, &protocol, &rowPort) != 0) return -1;
    // The IPX text follows the layout CCMakeSockAddr expects, 8 digits, a separator and 12 digits,
    // all zero.
    const char* any = family == CC_AF_INET ? "0.0.0.0" : family == CC_AF_IPX ? "00000000.000000000000" : nullptr;
    CCSockAddr address;
    if (any == nullptr || CCMakeSockAddr(any, family, port, &address) != 0) return -1;
    const int s = ccnet::ServiceSocket(service);
    if (s == CC_INVALID_SOCKET) return -1;
    uint32_t on = 1;
    if (nonBlocking && CCIoctlSocket(s, CC_FIONBIO, &on) != 0) return CloseFailed(s);
    const int32_t one = 1;
    // Must come before the bind, since the option affects whether that bind may share an address
    // in use.
    if (reuseAddress &&
        CCSetSockOpt(s, CC_SOL_SOCKET, CC_SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof(one)) != 0)
        return CloseFailed(s);
    if (CCBind(s, &address, sizeof(address)) != 0) return CloseFailed(s);
    return s;
}

int CCOpenUdpSocket(int port, bool nonBlocking, bool reuseAddress) {
    return CCOpenBoundSocket("udp", port, nonBlocking, reuseAddress);
}

int CCOpenTcpListener(int port, bool nonBlocking, bool reuseAddress) {
    const int s = CCOpenBoundSocket("tcp", port, nonBlocking, reuseAddress);
    if (s == CC_INVALID_SOCKET) return -1;
    if (CCListen(s, 5) != 0) return CloseFailed(s);
    return s;
}

int CCOpenStreamConnection(const char* service, const char* host, int port) {
    CCSockAddr address;
    const int s = SocketFor(service, host, port, &address);
    if (s == CC_INVALID_SOCKET) return -1;
    // On a datagram socket, as CCConnectUdp and CCConnectIpx use it, connect just fixes the peer
    // and sends nothing; success does not show that anyone listens there.
    if (CCConnect(s, &address, sizeof(address)) != 0) return CloseFailed(s);
    return s;
}

int CCConnectTcp(const char* host, int port) { return CCOpenStreamConnection("tcp", host, port); }
int CCConnectSpx(const char* host, int port) { return CCOpenStreamConnection("spxstream", host, port); }
int CCConnectUdp(const char* host, int port) { return CCOpenStreamConnection("udp", host, port); }
int CCConnectIpx(const char* host, int port) { return CCOpenStreamConnection("ipx", host, port); }

int CCOpenSocketFor(const char* service, const char* host, int port) {
    // Built as a check and then dropped, so the caller has to make the address again for sending.
    // A host name costs a look-up here.
    CCSockAddr address;
    return SocketFor(service, host, port, &address);
}

int CCOpenUdpSocketFor(const char* host, int port) { return CCOpenSocketFor("udp", host, port); }

int CCCloseGraceful(int socket) {
    if (socket == CC_INVALID_SOCKET) return 0;
    // Tells the peer that no more data comes, so that it can finish and close; the loop then
    // drains what is under way, because closing a TCP socket with unread data can reset the
    // connection.
    CCShutdown(socket, zqplat::kSdSend);
    char block[2048];
    for (;;) {
        CCSocketSet readable;
        // The set is rebuilt on each pass because select overwrites it with its result.
        CCFdZero(&readable);
        CCFdSet(socket, &readable);
        const CCTimeVal twoSeconds{2, 0};
        if (CCSelect(0, &readable, nullptr, nullptr, &twoSeconds) != 1) break;
        // 0 is the peer's orderly end and a negative value an error; both end the wait early.
        if (CCRecvChecked(socket, block, sizeof(block), 0) <= 0) break;
    }
    return CCCloseSocket(socket);
}

int CCSetMulticastTtl(int socket, int value) {
    const int32_t v = value;
    return CCSetSockOpt(socket, CC_IPPROTO_IP, CC_IP_MULTICAST_TTL, reinterpret_cast<const char*>(&v), sizeof(v));
}

int CCSetMulticastMembership(int socket, const char* group, int leave) {
    if (leave != 0 && leave != 1) return -1;
    // The layout of Winsock's ip_mreq: two 32-bit addresses in network order, the second 0 for any
    // interface.
    uint32_t request[2] = {CCInetAddr(group), 0};  // group, any interface
    return CCSetSockOpt(socket, CC_IPPROTO_IP, leave == 0 ? CC_IP_ADD_MEMBERSHIP : CC_IP_DROP_MEMBERSHIP,
                        reinterpret_cast<const char*>(request), sizeof(request));
}

int CCUdpRequest(const char* host, int port, int tries, int seconds, CCString* reply) {
    if (reply != nullptr) reply->Assign("");
    if (host == nullptr || host[0] == '\0' || port <= 0 || tries <= 0 || seconds <= 0) return 0;
    // One socket serves all tries, so a late reply to an earlier request is still accepted during
    // a later one.
    const int s = CCOpenUdpSocketFor(host, port);
    if (s == CC_INVALID_SOCKET) return 0;
    int result = 0;
    static const char kRequest[2] = {'*', '\0'};
    for (int attempt = 0; attempt < tries && result == 0; ++attempt) {
        CCSockAddr address;
        // The address is built anew for each try, so a failed look-up uses up one try and the next
        // may succeed.
        if (CCMakeSockAddr(host, CC_AF_INET, port, &address) != 0) continue;
        if (CCSendTo(s, kRequest, 2, 0, &address, sizeof(address)) != 2) continue;
        CCSocketSet readable, exceptional;
        CCFdZero(&readable);
        CCFdSet(s, &readable);
        CCFdZero(&exceptional);
        CCFdSet(s, &exceptional);
        const CCTimeVal wait{seconds, 0};
        if (CCSelect(0, &readable, nullptr, &exceptional, &wait) <= 0) continue;
        if (!CCFdIsSet(s, &readable) || CCFdIsSet(s, &exceptional)) continue;
        char buffer[4096];
        const int n = CCRecvFrom(s, buffer, sizeof(buffer), 0, nullptr, nullptr);
        if (n > 0) {
            // The datagram need not contain a 0 byte, so the search is limited to the n bytes
            // received. Five bytes "OK", 0, "xx" give the text "OK".
            if (reply != nullptr) reply->SetN(buffer, static_cast<unsigned int>(strnlen(buffer, static_cast<size_t>(n))));
            result = 1;
        } else if (n < 0) {
            const int error = CCSocketError();
            // Such an error comes back at once instead of after the full wait; without the pause
            // the remaining tries would be spent in a moment.
            if (error == CC_WSAECONNREFUSED || error == CC_WSAECONNRESET) CCSleep(seconds * 1000);
        }
    }
    CCCloseSocket(s);
    return result;
}

void CCServiceStub() {}
