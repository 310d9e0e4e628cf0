// This machine's IPv4 interfaces as the network layer keeps them, and the
// optional network methods.
//
// The table (one per process, made by the first CCNetStart after the
// methods are loaded, destroyed by the last CCNetStop) lists for each
// interface its address, net mask, broadcast (address | ~mask) and network
// (address & mask), all in host order, in the order found. It is filled by
// the first method that finds anything: the interface list of the platform
// layer (zqplat::ListInterfaces: getifaddrs, IPv4, up), then the MIB-II
// method, which this host does not have (always -1).
//
// Selection, for every (address, mask) read: passed over when the mask is
// not a valid net mask (CCIsContiguousMask) or the address is 127.0.0.1,
// and when network and broadcast equal those of an entry already kept.
//
// The stand-by entry (address 0, mask and broadcast 255.255.255.255,
// network 0) stands for "no interface known": a refresh that finds nothing
// while the table is empty appends it; a refresh that finds interfaces
// removes it again, so the first entry is always a real interface once one
// is known. Every accessor refreshes first while no interface is known.
//
// Threads: the table is used under the network layer's lock (ccnet.h);
// the functions below take it themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// One interface, all values in host order.
struct CCLocalInterfaceEntry {
    uint32_t address;
    uint32_t mask;
    uint32_t broadcast;
    uint32_t network;
};

// The table's data: valid is 1 when the last refresh found an interface;
// ipxUsable and ipUsable tell whether a socket of the services "ipx" and
// "tcp" could be opened at the last refresh.
struct CCLocalInterfaceData {
    int valid = 0;
    int ipxUsable = 0;
    int ipUsable = 0;
    std::vector<CCLocalInterfaceEntry> entries;
};

class CCLocalInterfaceTable {
public:
    // Makes the data and runs Refresh.
    CCLocalInterfaceTable();
    CCLocalInterfaceTable(const CCLocalInterfaceTable&) = delete;
    CCLocalInterfaceTable& operator=(const CCLocalInterfaceTable&) = delete;

    // Sets ipxUsable and ipUsable, then lists up to 32 interfaces: when any
    // are found they are appended (the stand-by entry, if present, is
    // removed first) and valid becomes 1; otherwise valid becomes 0 and the
    // stand-by entry is appended when the table is empty. Interfaces found
    // by a later refresh are appended after those kept.
    void Refresh();
    int Count();
    // Values of entry index in host order; out of range: address 0, mask
    // and broadcast 0xFFFFFFFF, network 0.
    uint32_t Address(int index);
    uint32_t Mask(int index);
    uint32_t Network(int index);
    uint32_t Broadcast(int index);
    // For a service of the table in ccnetaddr.h: ipUsable for an IPv4
    // service, ipxUsable for an IPX one, 0 for others, a null or unknown
    // name.
    int IsFamilyUsable(const char* service);
    int IsValid() const { return data_->valid; }

private:
    // A copy of entry index (the array may grow under another thread's
    // refresh); false out of range.
    bool EntryAt(int index, CCLocalInterfaceEntry* out);
    // One value of entry index, or the out-of-range value.
    uint32_t Field(int index, uint32_t CCLocalInterfaceEntry::*field, uint32_t outside);
    // The data after the refresh every accessor runs while nothing is
    // known. Under the layer's lock.
    CCLocalInterfaceData& Known();

    std::unique_ptr<CCLocalInterfaceData> data_;
};

// Loads the optional methods: the interface list and the echo (ping)
// socket are always there on this host, the MIB-II agent never. 0 (at least
// one method loaded).
int CCLoadNetLibraries();
// Forgets them; 0.
int CCUnloadNetLibraries();
// 1 while the echo method is loaded (CCPingIcmp, ccnetprobe.h).
int CCIcmpLoaded();

// 0 for 0 and all ones; 1 for a run of 1-bits from the top followed only by
// 0-bits; else 0.
int CCIsContiguousMask(uint32_t mask);
// Fills entries (capacity *count on entry) with the interfaces found by the
// first method that finds any; with entries null, only counts (no duplicate
// test, no limit). 0 with *count the number found; -1 when none was found,
// when count is null and while the layer is stopped.
int CCGetLocalInterfaces(CCLocalInterfaceEntry* entries, int* count);
// The methods, each as CCGetLocalInterfaces. The helper-library and MIB-II
// methods do not exist on this host and give -1.
int CCGetInterfacesByHelper(CCLocalInterfaceEntry* entries, int* count);
int CCGetInterfacesByIoctl(CCLocalInterfaceEntry* entries, int* count);
int CCGetInterfacesBySnmp(CCLocalInterfaceEntry* entries, int* count);
// The first entry's address in network order; 0 while stopped or when no
// interface is known.
uint32_t CCGetLocalAddress();
// The next hop of the default route: the helper method (always 0) and the
// MIB-II method (absent here), so 0.
uint32_t CCGetDefaultGateway();
uint32_t CCGetGatewayByHelper();
