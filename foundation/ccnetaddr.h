// The naming side of the network layer: the settings file "zqpts.ini" and
// its switches, the table of named services, address texts and socket
// addresses, name resolution with a back-off, small socket openers and the
// local-network tests.
//
// Settings: "zqpts.ini" in the program's directory, section [Settings],
// read through the profile functions:
//   key                 default    while on
//   DNSLookup           "Enable"   names and addresses may be looked up
//   ArpRouteExecution   "Enable"   kept; nothing acts on it
//   AllowLargeSubnets   "Disable"  CCSendTo sends into subnets of > 15 bits
//   AllowBroadcasts     "Enable"   CCSetSockOpt applies SO_BROADCAST
// A switch is off for "Disable", "0", "Off" or "False" in any case, on for
// anything else. CCNetStart reads them; a missing value takes the default.
//
// Resolution back-off: a resolver failure other than "not found" (codes
// 11001 to 11004) or 0 blocks further look-ups until 60,000 ms have passed
// (tick differences taken unsigned, so a wrap of the tick count does not
// matter); each call after that lowers the failure count by one, and a
// success or a "not found" clears it. "127.0.0.1" is looked up whatever the
// count.
//
// Every function gives -1 (null for pointers) while the layer is stopped,
// unless its comment says otherwise. Threads: as ccnet.h; the switches and
// the back-off are under the layer's lock, which is not held across a
// look-up.
#pragma once

#include <cstdint>

#include "foundation/ccnet.h"

class CCString;
class CCLocalInterfaceTable;

// ------------------------------------------------------------- settings

// The path of the settings file: the program's directory and "zqpts.ini",
// computed once (CCNetSetSettingsFileForTest overrides it). Works while
// stopped.
const char* CCNetSettingsFile();
// Test seam: the settings file to use from now on; null returns to the
// program's directory.
void CCNetSetSettingsFileForTest(const char* path);
// The value of key (trimmed) in buffer and 0; when missing or empty, the
// key's default and 0, or -1 with buffer empty for a key without a default.
// Works while stopped.
int CCNetGetSetting(const char* section, const char* key, char* buffer, int size);
// Writes the value into the file (-1 when that fails), then sets the key's
// switch; -1 for a key without a default (after the write).
int CCNetSetSetting(const char* section, const char* key, const char* value);
// 1 for a value that turns a switch on, 0 for one that turns it off.
int CCNetSwitchIsOn(const char* value);
// Reads all four switches from the file. CCNetStart calls it.
void CCNetReadSwitches();

// --------------------------------------------------------------- services

// The service's family, socket type, protocol and port (host order). The
// ports of printtcp, printspx, rcfg, scantcp and scanspx come from the port
// index (0 and 1 the first port, 2 the second, 3 the third); another
// index, negative too, gives -1. 0, or -1 for an unknown name (any case), a
// null output and while stopped.
int CCGetServiceInfo(const char* name, int portIndex, int* family, int* type, int* protocol,
                     int* port);

// -------------------------------------------------------------- addresses

// The kind of an address text (works while stopped): 3 an IPX node number
// (12 hex digits), 1 an IPX address (8 hex digits, a separator, 12 hex
// digits), 2 a dotted IPv4 address (digits and exactly three dots; parts
// not range-checked), 4 a host name (first character a letter, digit or
// '-'), 0 anything else, a null text too.
int CCAddressKind(const char* text);
// Builds a 16-byte socket address for host, family and port (host order).
//   IPv4: "255.255.255.255", "0.0.0.0" and "127.0.0.1" literally, other
//   dotted texts through CCInetAddr (-1 when it cannot read them); any
//   other text: "localhost" (any case) is 127.0.0.1, else CCResolveHost
//   must find it (-1) and its first address is used.
//   IPX: network number (8 hex digits), then the node number (12 hex
//   digits from the tenth character); a bad digit or a short text gives -1.
//   Other families: only the family is set.
// 0 with *address filled; -1 for a null host or address and while stopped.
int CCMakeSockAddr(const char* host, int family, int port, CCSockAddr* address);
// 1 for 0 and 192.0.0.192 (network order), else 0. Works while stopped.
int CCIsNoLookupAddress(uint32_t address);

// ------------------------------------------------------------- resolution

// The host of an address (CCGetHostByAddr), under the switch and the
// back-off: null while DNSLookup is off, for a no-look-up address, while
// the back-off blocks, and when nothing is found.
CCHostEnt* CCResolveAddress(const char* address, int length, int type, CCHostEnt* record);
// The host of a name (CCGetHostByName), under the switch and the back-off:
// null while DNSLookup is off and for "192.0.0.192" and "0.0.0.0". A
// dotted name that is not found as a name is looked up as an address.
CCHostEnt* CCResolveHost(const char* name, CCHostEnt* record);
// With an address (network order, 4 bytes): CCResolveAddress; else the
// name: null or empty -1, a dotted one looked up in reverse, any other
// through CCResolveHost. 0 with the first address (4 bytes, network order)
// in addressOut and the host name (cut to size - 1) in nameOut, each when
// given; -1 when nothing was found.
int CCLookupHost(const char* address, const char* name, char* nameOut, int size, char* addressOut);

// --------------------------------------------------------- local networks

// The layer's interface table while it runs, else null. Borrowed: valid
// until the last CCNetStop.
CCLocalInterfaceTable* CCGetLocalInterfaceTable();
// For an IPv4 address in host order: false for 192.0.0.192; true when there
// is no table; false when it lies between the network and the broadcast
// address of an entry (both included; the stand-by entry is passed over);
// true otherwise.
bool CCIsOutsideLocalNetworks(uint32_t address);
// 1 for 0 and 255.255.255.255; 0 without a table; 1 when the address (host
// order) is the broadcast or network address of an entry; else 0.
int CCIsSubnetAddress(uint32_t address);
// The table's IsFamilyUsable while the layer runs, else 0.
int CCIsServiceFamilyUsable(const char* service);

// ------------------------------------------------------------ openers
// Each gives the socket, or -1 after closing what it opened.

// A socket of the service's family, type and protocol bound to the any
// address and port; non-blocking and SO_REUSEADDR when asked. IPv4 and IPX
// services only.
int CCOpenBoundSocket(const char* service, int port, bool nonBlocking, bool reuseAddress);
int CCOpenUdpSocket(int port, bool nonBlocking, bool reuseAddress);
// "tcp", then listen with a backlog of 5.
int CCOpenTcpListener(int port, bool nonBlocking, bool reuseAddress);
// A socket of the service connected (blocking) to host ("localhost" for
// null) and port.
int CCOpenStreamConnection(const char* service, const char* host, int port);
int CCConnectTcp(const char* host, int port);
int CCConnectSpx(const char* host, int port);
int CCConnectUdp(const char* host, int port);
int CCConnectIpx(const char* host, int port);
// As CCOpenStreamConnection without the connect: the address must build.
int CCOpenSocketFor(const char* service, const char* host, int port);
int CCOpenUdpSocketFor(const char* host, int port);
// 0 for the socket -1; else shuts the sending side, reads and drops what
// the peer still sends (2,048-byte blocks, while it arrives within 2 s
// each time), and closes the socket (its result).
int CCCloseGraceful(int socket);
// IP_MULTICAST_TTL (Winsock number 3) to value; setsockopt's result.
int CCSetMulticastTtl(int socket, int value);
// leave 0 joins the group on any interface (option 5), 1 leaves it (6);
// another value gives -1. setsockopt's result.
int CCSetMulticastMembership(int socket, const char* group, int leave);
// Asks host:port over UDP with the two bytes '*' and 0, up to tries times,
// waiting seconds each time for one reply datagram (up to 4,096 bytes),
// which goes to *reply as text (up to its first 0 byte). After a refused or
// reset receive it waits the seconds before the next try. 1 with a reply;
// 0 otherwise: a null or empty host, a port, tries or seconds of 0 or
// less, no socket. *reply (may be null) is emptied first.
int CCUdpRequest(const char* host, int port, int tries, int seconds, CCString* reply);
// Does nothing.
void CCServiceStub();
