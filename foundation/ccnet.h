// The foundation's network layer: a counted start and stop and the socket
// functions every network user of the system calls instead of the sockets
// interface itself.
//
// Numbers and layouts are Winsock 1.1's (families, types, option levels and
// names, ioctl commands, error codes, sockaddr, hostent...): see the CC_
// constants below; the platform layer translates them for the host. A
// socket is an int, -1 (CC_INVALID_SOCKET) for none.
//
// Start and stop. CCNetStart and CCNetStop count on one number, shared with
// CCSocketsStart and CCSocketsStop. The first start, in this order: starts
// the class library (CCLibraryStart), starts the sockets, sets the count to
// 1, reads the switches of "zqpts.ini" (ccnetaddr.h), loads the optional
// network methods and makes the local interface table (ccnetif.h). The last
// stop, in this order: destroys the table, unloads the methods, stops the
// sockets (its result is the result), stops the library, count 0. Every
// start that gave 0 is balanced by one stop.
//
// While the layer is stopped every function below gives -1 (null for those
// that give a pointer) unless its comment says otherwise; CCSocketError
// then gives -1 too.
//
// Errors. CCSocketError is the calling thread's last Winsock error code:
// every socket call leaves 0 there when it succeeds (a wait that times out
// succeeds) and the code of the failure otherwise. A datagram refused by the
// large-subnet guard leaves CC_WSAEACCES (as Winsock refuses a broadcast
// that is not allowed); a call refused for an exception pending on its
// socket leaves 0 (the check itself succeeded).
//
// Threads: every function may be called from any thread. One re-entrant
// lock guards the layer's state (count, switches, interface table, resolver
// back-off); it is never held across a wait or a send. Sockets themselves
// are as thread-safe as the host's.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

// ------------------------------------------------------------ numbers

constexpr int CC_INVALID_SOCKET = -1;
constexpr int CC_SOCKET_ERROR = -1;

constexpr int CC_AF_INET = zqplat::kAfInet;  // 2
constexpr int CC_AF_IPX = zqplat::kAfIpx;    // 6
constexpr int CC_SOCK_STREAM = zqplat::kSockStream;
constexpr int CC_SOCK_DGRAM = zqplat::kSockDgram;
constexpr int CC_SOCK_RAW = zqplat::kSockRaw;
constexpr int CC_SOCK_SEQPACKET = zqplat::kSockSeqPacket;
constexpr int CC_NSPROTO_IPX = 1000;
constexpr int CC_NSPROTO_SPX = 1256;
constexpr int CC_NSPROTO_SPXII = 1257;

constexpr int CC_SOL_SOCKET = zqplat::kSolSocket;        // 0xFFFF
constexpr int CC_SO_REUSEADDR = zqplat::kSoReuseAddr;    // 4
constexpr int CC_SO_BROADCAST = zqplat::kSoBroadcast;    // 0x20
constexpr int CC_SO_ERROR = zqplat::kSoError;            // 0x1007
constexpr int CC_IPPROTO_IP = zqplat::kIpProtoIp;
constexpr int CC_IP_MULTICAST_TTL = zqplat::kIpMulticastTtl;      // 3
constexpr int CC_IP_ADD_MEMBERSHIP = zqplat::kIpAddMembership;    // 5
constexpr int CC_IP_DROP_MEMBERSHIP = zqplat::kIpDropMembership;  // 6
constexpr uint32_t CC_FIONBIO = zqplat::kFionbio;
constexpr uint32_t CC_FIONREAD = zqplat::kFionread;
constexpr uint32_t CC_INADDR_NONE = zqplat::kInaddrNone;

constexpr int CC_WSAEACCES = zqplat::kWsaEAcces;            // 10013
constexpr int CC_WSAEWOULDBLOCK = zqplat::kWsaEWouldBlock;  // 10035
constexpr int CC_WSAEINPROGRESS = zqplat::kWsaEInProgress;  // 10036
constexpr int CC_WSAECONNRESET = zqplat::kWsaEConnReset;    // 10054
constexpr int CC_WSAETIMEDOUT = zqplat::kWsaETimedOut;      // 10060
constexpr int CC_WSAECONNREFUSED = zqplat::kWsaEConnRefused;  // 10061
constexpr int CC_WSAHOST_NOT_FOUND = zqplat::kWsaHostNotFound;  // 11001
constexpr int CC_WSATRY_AGAIN = zqplat::kWsaTryAgain;           // 11002
constexpr int CC_WSANO_RECOVERY = zqplat::kWsaNoRecovery;       // 11003
constexpr int CC_WSANO_DATA = zqplat::kWsaNoData;               // 11004

// ------------------------------------------------------------ layouts

using CCSockAddr = zqplat::SockAddr;
using CCSockAddrIn = zqplat::SockAddrIn;
using CCSockAddrIpx = zqplat::SockAddrIpx;
using CCHostEnt = zqplat::HostEnt;
using CCServEnt = zqplat::ServEnt;
using CCProtoEnt = zqplat::ProtoEnt;

// A socket set in Winsock's fd_set layout: a count and up to 64 sockets.
constexpr int CC_FD_SETSIZE = 64;
struct CCSocketSet {
    uint32_t count;
    int sockets[CC_FD_SETSIZE];
};

// Winsock's timeval: seconds and microseconds.
struct CCTimeVal {
    int32_t seconds;
    int32_t microseconds;
};

// ---------------------------------------------------------- start and stop

// 0 when the layer runs after the call (a running layer's count is raised);
// -1 when the library start or the sockets start failed (the layer stays
// stopped and the library start is released again).
int CCNetStart();
// -1 when the layer is not running; else lowers the count (0), and the last
// stop tears the layer down and gives CCSocketsStop's result.
int CCNetStop();
// The sockets start alone, on the same count: 0, or -1 when the version
// granted is not 1.1. CCNetStart calls it; it does not start the library,
// the switches or the table.
int CCSocketsStart();
// -1 when the count is 0; else lowers it (0); at 1 it stops the sockets and
// gives their result.
int CCSocketsStop();
// 1 while the layer runs, else 0.
int CCNetIsRunning();

// ------------------------------------------------------------ plain calls
// Each is the Winsock call of its name: the result as Winsock gives it.

// An IPX socket is refused (-1) once IPX is known to be missing; the first
// IPX socket the host cannot make marks it missing for the rest of the
// process (the host has no IPX, so every IPX socket fails).
int CCSocket(int family, int type, int protocol);
int CCCloseSocket(int socket);
int CCShutdown(int socket, int how);
int CCListen(int socket, int backlog);
int CCAccept(int socket, CCSockAddr* address, int* length);
int CCConnect(int socket, const CCSockAddr* address, int length);
int CCBind(int socket, const CCSockAddr* address, int length);
int CCGetPeerName(int socket, CCSockAddr* address, int* length);
int CCGetSockOpt(int socket, int level, int option, char* value, int* length);
int CCGetHostName(char* buffer, int size);
// The address in network order; CC_INADDR_NONE (-1 as an int) for a text
// that is no address, and while stopped.
uint32_t CCInetAddr(const char* text);
// The calling thread's last Winsock error; -1 while stopped.
int CCSocketError();
// Winsock's select over the sets (nfds is ignored); a null time-out waits
// without limit. Each given set keeps only its sockets that are ready:
// read = data, a connection, end of stream, hang-up or error; write = room
// or a finished connect (failed too); exception = urgent data only. The
// number of ready (socket, set) pairs, 0 on a time-out, -1 on failure (no
// socket in any set, a closed socket, a negative time).
int CCSelect(int nfds, CCSocketSet* readSet, CCSocketSet* writeSet, CCSocketSet* exceptSet,
             const CCTimeVal* timeout);

// Not checked for a stopped layer: ioctlsocket (CC_FIONBIO, CC_FIONREAD)
// and the byte-order functions.
int CCIoctlSocket(int socket, uint32_t command, uint32_t* argument);
uint16_t CCHtons(uint16_t value);
uint32_t CCHtonl(uint32_t value);
uint16_t CCNtohs(uint16_t value);
uint32_t CCNtohl(uint32_t value);

// ------------------------------------------------------- calls with policies

// SO_BROADCAST at CC_SOL_SOCKET is applied only while the switch
// AllowBroadcasts is on; otherwise nothing is set and the result is 0. Every
// other option passes through.
int CCSetSockOpt(int socket, int level, int option, const char* value, int length);
// getsockname; for an IPv4 socket the address part is replaced by
// CCGetLocalAddress (the first address of the interface table, 0 when it
// has none) and the port is kept.
int CCGetSockName(int socket, CCSockAddr* address, int* length);
// Sends all bytes or fails: -1 for the socket -1, null data, a length of 0
// or less, a stopped layer, an exception pending on the socket before a
// send (checked before each), or a send that fails or stalls. A
// non-blocking socket whose buffer is full is waited on for room, for at
// most 30 s without progress (then CC_WSAETIMEDOUT). Otherwise the length.
// Bytes sent before a failure are gone: -1 does not mean that nothing was
// sent, so the connection is of no further use.
int CCSendAll(int socket, const char* data, int length, int flags);
// recv, unless an exception is pending on the socket (or the check fails):
// then -1 without receiving.
int CCRecvChecked(int socket, char* buffer, int size, int flags);
int CCRecvFrom(int socket, char* buffer, int size, int flags, CCSockAddr* address, int* length);
// sendto, with two guards before it:
//   - an IPX destination on a Windows 9x machine (machine.ini PlatformId 1)
//     binds the socket to the empty IPX address first (result ignored);
//   - unless AllowLargeSubnets is on, an IPv4 destination 255.255.255.255 is
//     refused (-1) when any interface entry's broadcast has more than 15
//     host bits, and any other IPv4 destination when the address itself (in
//     host order) has more than 15 low-order 1-bits (CC_WSAEACCES).
int CCSendTo(int socket, const char* data, int length, int flags, const CCSockAddr* address,
             int addressLength);
// The number of consecutive 1-bits from bit 0 upward. Works while stopped.
int CCCountHostBits(uint32_t value);
// connect with a time-out in milliseconds (negative: no limit but the
// host's own). The socket is made non-blocking and stays so. 0 when connected; -1 when the mode cannot be set, the
// connect fails at once, the connection is refused or fails before the
// time-out (-1 at once, CCSocketError the cause: CC_WSAECONNREFUSED), or
// the time runs out (CC_WSAETIMEDOUT).
int CCConnectTimeout(int socket, const CCSockAddr* address, int length, int32_t milliseconds);

// --------------------------------------------------------------- look-ups
// Each copies the thread's Winsock record into *record and gives record, or
// null when stopped or nothing was found. The record's pointers point into
// per-thread storage that the same thread's next look-up of the same kind
// replaces: use them before that.

// A found host without a name counts as not found (error 0, null).
CCHostEnt* CCGetHostByAddr(const char* address, int length, int type, CCHostEnt* record);
// A record without a name counts as not found (error 0, null).
CCHostEnt* CCGetHostByName(const char* name, CCHostEnt* record);
// port in network order.
CCServEnt* CCGetServByPort(int port, const char* protocol, CCServEnt* record);
CCServEnt* CCGetServByName(const char* name, const char* protocol, CCServEnt* record);
CCProtoEnt* CCGetProtoByNumber(int number, CCProtoEnt* record);
CCProtoEnt* CCGetProtoByName(const char* name, CCProtoEnt* record);
// The dotted text of an address in network order, cut to size - 1
// characters and terminated; buffer, or null while stopped or for a null
// buffer or a size below 1.
char* CCInetNtoa(uint32_t address, char* buffer, int size);
// The same for an address value in network order.
char* CCAddrToText(uint32_t address, char* buffer, int size);

// ------------------------------------------------------------ socket sets
// Work while stopped.

// Empties the set; gives it.
CCSocketSet* CCFdZero(CCSocketSet* set);
// Appends the socket unless it is -1 or the set is full (64); duplicates
// are not looked for.
void CCFdSet(int socket, CCSocketSet* set);
// Removes the first occurrence, moving the rest down; 0.
int CCFdClear(int socket, CCSocketSet* set);
// 1 when the set holds the socket, else 0.
int CCFdIsSet(int socket, const CCSocketSet* set);

// ------------------------------------------------------------ test seams

// The tick source of the resolver back-off (ccnetaddr.h); null restores
// CCGetTickCount.
void CCNetSetTickSource(uint32_t (*ticks)());
uint32_t CCNetTicks();
