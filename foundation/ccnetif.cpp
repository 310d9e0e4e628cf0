/*
 * Keeps the list of this machine's IPv4 networks and whether IPv4 and IPX sockets can be opened.
 * Table entries are in host order. A table read goes through Known, which enumerates again as long
 * as no enumeration has succeeded and afterwards serves the stored list. Enumeration tries three
 * sources in turn; the one that delivers needs CCLoadNetLibraries to have run first. Table access
 * happens under ccnet::Lock(), taken again in nested calls.
 */
#include "foundation/ccnetif.h"

#include <atomic>

#include "foundation/ccnet.h"
#include "foundation/ccnetaddr.h"
#include "foundation/ccnetstate.h"

namespace {

// The most entries one refresh can take in; further interfaces are left out.
constexpr int kTableRoom = 32;
constexpr uint32_t kLoopback = 0x7F000001u;  // 127.0.0.1, host order
// In the order address, mask, broadcast, network: a range covering the whole IPv4 space, with no
// address of its own.
constexpr CCLocalInterfaceEntry kStandBy = {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};

// The optional methods this host offers: the interface list and the echo
// socket. The MIB-II agent has no counterpart here.
std::atomic<bool> gListLoaded{false};
// Atomic because the flags are read and set without the layer's lock.
std::atomic<bool> gIcmpLoaded{false};

bool IsStandBy(const CCLocalInterfaceEntry& e) {
    return e.address == kStandBy.address && e.mask == kStandBy.mask && e.broadcast == kStandBy.broadcast &&
           e.network == kStandBy.network;
}

// 1 when a socket of the service can be opened (and is closed again).
int CanOpen(const char* service) {
    const int s = ccnet::ServiceSocket(service);
    if (s == CC_INVALID_SOCKET) return 0;
    CCCloseSocket(s);
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- table

CCLocalInterfaceTable::CCLocalInterfaceTable() : data_(std::make_unique<CCLocalInterfaceData>()) { Refresh(); }

void CCLocalInterfaceTable::Refresh() {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    // Both families are probed on each refresh, whether or not the interface list can be had.
    data_->ipxUsable = CanOpen("ipx");
    data_->ipUsable = CanOpen("tcp");
    CCLocalInterfaceEntry found[kTableRoom];
    int count = kTableRoom;
    if (CCGetLocalInterfaces(found, &count) == 0) {
        auto& entries = data_->entries;
        // An interface has been found: the stand-by entry would otherwise
        // stay first and hide it from CCGetLocalAddress for good.
        if (entries.size() == 1 && IsStandBy(entries[0])) entries.clear();
        entries.insert(entries.end(), found, found + count);
        data_->valid = 1;
        return;
    }
    // Leaving valid at 0 makes the next access try again. The stand-by entry keeps the list from
    // being empty meanwhile, so Count gives at least 1.
    data_->valid = 0;
    if (data_->entries.empty()) data_->entries.push_back(kStandBy);
}

CCLocalInterfaceData& CCLocalInterfaceTable::Known() {
    // The caller must hold the lock, as the returned reference is used after this call. While
    // nothing has been found, each access repeats the socket probes and the enumeration.
    if (data_->valid == 0) Refresh();
    return *data_;
}

bool CCLocalInterfaceTable::EntryAt(int index, CCLocalInterfaceEntry* out) {
    // The entry is copied out under the lock, so no caller keeps a reference into a vector that a
    // refresh may reallocate.
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    const auto& entries = Known().entries;
    if (index < 0 || static_cast<size_t>(index) >= entries.size()) return false;
    *out = entries[static_cast<size_t>(index)];
    return true;
}

uint32_t CCLocalInterfaceTable::Field(int index, uint32_t CCLocalInterfaceEntry::*field, uint32_t outside) {
    CCLocalInterfaceEntry e;
    // An index out of range gives the value passed as outside, which the accessors below choose
    // equal to the stand-by entry's field.
    return EntryAt(index, &e) ? e.*field : outside;
}

int CCLocalInterfaceTable::Count() {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    return static_cast<int>(Known().entries.size());
}

uint32_t CCLocalInterfaceTable::Address(int index) { return Field(index, &CCLocalInterfaceEntry::address, 0); }

uint32_t CCLocalInterfaceTable::Mask(int index) { return Field(index, &CCLocalInterfaceEntry::mask, 0xFFFFFFFFu); }

uint32_t CCLocalInterfaceTable::Network(int index) { return Field(index, &CCLocalInterfaceEntry::network, 0); }

uint32_t CCLocalInterfaceTable::Broadcast(int index) { return Field(index, &CCLocalInterfaceEntry::broadcast, 0xFFFFFFFFu); }

int CCLocalInterfaceTable::IsFamilyUsable(const char* service) {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    const CCLocalInterfaceData& data = Known();
    int family = 0, type = 0, protocol = 0, port = 0;
    if (service == nullptr || CCGetServiceInfo(service, 0, &family, &type, &protocol, &port) != 0) return 0;
    if (family == CC_AF_INET) return data.ipUsable;
    if (family == CC_AF_IPX) return data.ipxUsable;
    return 0;
}

// ------------------------------------------------------------ libraries

int CCLoadNetLibraries() {
    gListLoaded.store(true);
    gIcmpLoaded.store(true);
    return 0;
}

int CCUnloadNetLibraries() {
    gListLoaded.store(false);
    gIcmpLoaded.store(false);
    return 0;
}

int CCIcmpLoaded() { return gIcmpLoaded.load() ? 1 : 0; }

// ---------------------------------------------------------- enumeration

int CCIsContiguousMask(uint32_t mask) {
    if (mask == 0 || mask == 0xFFFFFFFFu) return 0;
    // A run of ones from the top: the inverted mask plus one is a power of
    // two.
    const uint32_t rest = ~mask;
    // For 0xFFFFFF00 the rest is 0xFF, and 0xFF & 0x100 is 0, so it is accepted. For 0xFF00FF00
    // the rest is 0x00FF00FF, and the AND with 0x00FF0100 leaves 0x00FF0000, so it is refused.
    return (rest & (rest + 1)) == 0 ? 1 : 0;
}

int CCGetLocalInterfaces(CCLocalInterfaceEntry* entries, int* count) {
    if (!ccnet::Running() || count == nullptr) return -1;
    // count carries the room in and the number stored out. A source that fails leaves it alone, so
    // the next one still sees the full room.
    if (CCGetInterfacesByHelper(entries, count) == 0) return 0;
    if (CCGetInterfacesByIoctl(entries, count) == 0) return 0;
    return CCGetInterfacesBySnmp(entries, count);
}

int CCGetInterfacesByHelper(CCLocalInterfaceEntry* /*entries*/, int* /*count*/) { return -1; }

int CCGetInterfacesByIoctl(CCLocalInterfaceEntry* entries, int* count) {
    if (!gListLoaded.load() || count == nullptr) return -1;
    std::vector<zqplat::InterfaceAddress> list;
    if (zqplat::ListInterfaces(list) != 0) return -1;
    const int capacity = *count;
    int stored = 0;
    for (const zqplat::InterfaceAddress& item : list) {
        const uint32_t address = CCNtohl(item.address);
        const uint32_t mask = CCNtohl(item.mask);
        if (!CCIsContiguousMask(mask) || address == kLoopback) continue;
        // Address 0x0A010203 with mask 0xFFFFFF00 gives broadcast 0x0A0102FF and network
        // 0x0A010200.
        const CCLocalInterfaceEntry e{address, mask, address | ~mask, address & mask};
        // Without an array the entries are just counted, duplicates included, so the number can be
        // higher than a filling call stores.
        if (entries == nullptr) {
            ++stored;
            continue;
        }
        if (stored >= capacity) break;
        bool duplicate = false;
        for (int i = 0; i < stored && !duplicate; ++i) {
            // Two addresses in one subnet make one entry, and the first listed keeps its place.
            duplicate = entries[i].network == e.network && entries[i].broadcast == e.broadcast;
        }
        if (duplicate) continue;
        entries[stored++] = e;
    }
    // Finding nothing usable counts as a failure, so the table stays on its stand-by entry and
    // tries again later.
    if (stored == 0) return -1;
    *count = stored;
    return 0;
}

int CCGetInterfacesBySnmp(CCLocalInterfaceEntry* /*entries*/, int* /*count*/) { return -1; }

uint32_t CCGetLocalAddress() {
    if (!ccnet::Running()) return 0;
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    CCLocalInterfaceTable* table = ccnet::Table();
    if (table == nullptr || table->Count() == 0) return 0;
    // The table holds host order, the result is in network order. With the stand-by entry first
    // this gives 0, the same as while stopped.
    return CCHtonl(table->Address(0));
}

uint32_t CCGetDefaultGateway() { return CCGetGatewayByHelper(); }

uint32_t CCGetGatewayByHelper() { return 0; }
