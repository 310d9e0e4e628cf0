// The emulated machine's socket interface: Winsock 1.1 as the system was
// written for it, over the host's BSD sockets.
//
// Numbers at this interface are Winsock's (families, socket types, socket
// option levels and names, ioctl commands, message flags, error codes), and
// the address and record layouts are Winsock's; each call translates them to
// the host's values inside and back. Address families: only AF_INET (2)
// works; an IPX socket (family 6) is refused with kWsaEAfNoSupport, since
// the host has no IPX.
//
// Errors. Every call that can fail records a Winsock error code in a
// per-thread slot (SocketLastError): 0 when the call succeeded, else the
// code mapped by name from the host's errno or getaddrinfo code. A wait
// that times out succeeds (0).
//
// Descriptors are opened with close-on-exec; sends never raise SIGPIPE
// (MSG_NOSIGNAL), and SocketsStartup ignores SIGPIPE for the process the
// first time it runs, as a Windows program never sees the signal.
//
// Look-up records (HostEnt, ServEnt, ProtoEnt) live in per-thread storage:
// a record and everything it points to stay valid until the same thread's
// next look-up of the same kind, and never change under another thread.
//
// Injection points for tests: the host-name resolver (SetResolver) and the
// interface list (SetInterfaceProvider). Each replaces the host's answer
// process-wide until it is reset; install and reset them while no other
// thread resolves or lists.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqplat {

// ------------------------------------------------------- Winsock numbers

constexpr int kAfUnspec = 0;
constexpr int kAfInet = 2;
constexpr int kAfIpx = 6;

constexpr int kSockStream = 1;
constexpr int kSockDgram = 2;
constexpr int kSockRaw = 3;
constexpr int kSockSeqPacket = 5;

constexpr int kIpProtoIp = 0;
constexpr int kIpProtoIcmp = 1;
constexpr int kIpProtoTcp = 6;
constexpr int kIpProtoUdp = 17;
constexpr int kIpProtoRaw = 255;

// Socket option levels and names.
constexpr int kSolSocket = 0xFFFF;
constexpr int kSoDebug = 0x0001;
constexpr int kSoReuseAddr = 0x0004;
constexpr int kSoKeepAlive = 0x0008;
constexpr int kSoDontRoute = 0x0010;
constexpr int kSoBroadcast = 0x0020;
constexpr int kSoLinger = 0x0080;
constexpr int kSoOobInline = 0x0100;
constexpr int kSoSndBuf = 0x1001;
constexpr int kSoRcvBuf = 0x1002;
constexpr int kSoSndTimeo = 0x1005;  // value: 32-bit milliseconds
constexpr int kSoRcvTimeo = 0x1006;  // value: 32-bit milliseconds
constexpr int kSoError = 0x1007;     // value: a Winsock error code
constexpr int kSoType = 0x1008;      // value: a Winsock socket type
// Level kIpProtoIp, in Winsock 1.1's numbering.
constexpr int kIpMulticastIf = 2;
constexpr int kIpMulticastTtl = 3;
constexpr int kIpMulticastLoop = 4;
constexpr int kIpAddMembership = 5;
constexpr int kIpDropMembership = 6;
// Level kIpProtoTcp.
constexpr int kTcpNoDelay = 1;

// ioctlsocket commands; the argument is one 32-bit value.
constexpr uint32_t kFionbio = 0x8004667Eu;   // nonzero: non-blocking
constexpr uint32_t kFionread = 0x4004667Fu;  // out: bytes waiting

// Message flags.
constexpr int kMsgOob = 1;
constexpr int kMsgPeek = 2;
constexpr int kMsgDontRoute = 4;

// shutdown directions.
constexpr int kSdReceive = 0;
constexpr int kSdSend = 1;
constexpr int kSdBoth = 2;

constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// Winsock error codes.
constexpr int kWsaEIntr = 10004;
constexpr int kWsaEBadf = 10009;
constexpr int kWsaEAcces = 10013;
constexpr int kWsaEFault = 10014;
constexpr int kWsaEInval = 10022;
constexpr int kWsaEMFile = 10024;
constexpr int kWsaEWouldBlock = 10035;
constexpr int kWsaEInProgress = 10036;
constexpr int kWsaEAlready = 10037;
constexpr int kWsaENotSock = 10038;
constexpr int kWsaEDestAddrReq = 10039;
constexpr int kWsaEMsgSize = 10040;
constexpr int kWsaEPrototype = 10041;
constexpr int kWsaENoProtoOpt = 10042;
constexpr int kWsaEProtoNoSupport = 10043;
constexpr int kWsaESocktNoSupport = 10044;
constexpr int kWsaEOpNotSupp = 10045;
constexpr int kWsaEPfNoSupport = 10046;
constexpr int kWsaEAfNoSupport = 10047;
constexpr int kWsaEAddrInUse = 10048;
constexpr int kWsaEAddrNotAvail = 10049;
constexpr int kWsaENetDown = 10050;
constexpr int kWsaENetUnreach = 10051;
constexpr int kWsaENetReset = 10052;
constexpr int kWsaEConnAborted = 10053;
constexpr int kWsaEConnReset = 10054;
constexpr int kWsaENoBufs = 10055;
constexpr int kWsaEIsConn = 10056;
constexpr int kWsaENotConn = 10057;
constexpr int kWsaEShutdown = 10058;
constexpr int kWsaETooManyRefs = 10059;
constexpr int kWsaETimedOut = 10060;
constexpr int kWsaEConnRefused = 10061;
constexpr int kWsaELoop = 10062;
constexpr int kWsaENameTooLong = 10063;
constexpr int kWsaEHostDown = 10064;
constexpr int kWsaEHostUnreach = 10065;
constexpr int kWsaSysCallFailure = 10107;
constexpr int kWsaTypeNotFound = 10109;
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;
constexpr int kWsaNoData = 11004;

// ------------------------------------------------------- Winsock layouts

// sockaddr: 16 bytes, the family first.
struct SockAddr {
    uint16_t family;
    char data[14];
};
// sockaddr_in: port and address in network order.
struct SockAddrIn {
    uint16_t family;
    uint16_t port;
    uint32_t address;
    char zero[8];
};
// SOCKADDR_IPX: 14 bytes; the socket number in network order.
struct SockAddrIpx {
    uint16_t family;
    unsigned char network[4];
    unsigned char node[6];
    uint16_t socket;
};
static_assert(sizeof(SockAddr) == 16 && sizeof(SockAddrIn) == 16 && sizeof(SockAddrIpx) == 14);

// hostent: addresses in network order, each `length` bytes.
struct HostEnt {
    char* name;
    char** aliases;
    int16_t addrType;
    int16_t length;
    char** addrList;
};
// servent: the port in network order.
struct ServEnt {
    char* name;
    char** aliases;
    int16_t port;
    char* proto;
};
struct ProtoEnt {
    char* name;
    char** aliases;
    int16_t proto;
};
// linger as Winsock has it (two 16-bit values).
struct Linger {
    uint16_t onoff;
    uint16_t seconds;
};

// ------------------------------------------------------------------ errors

// The calling thread's last Winsock error code (0 after a success).
int SocketLastError();
void SetSocketLastError(int code);
// The Winsock code of a host errno value, mapped by name; codes without a
// Winsock name give kWsaSysCallFailure.
int WsaErrorFromErrno(int error);
// The Winsock code of a getaddrinfo/getnameinfo code, mapped by name:
// EAI_NONAME 11001, EAI_AGAIN 11002, EAI_FAIL 11003, EAI_NODATA 11004;
// EAI_SYSTEM maps errno; others the nearest socket error.
int WsaErrorFromEai(int code);

// ---------------------------------------------------------- start and stop

// WSAStartup: the version granted (major in the low byte) in *granted, and
// 0. This layer grants 1.1 whatever is asked. The first call ignores
// SIGPIPE for the whole process.
int SocketsStartup(uint16_t requested, uint16_t* granted);
// WSACleanup: 0.
int SocketsCleanup();

// ----------------------------------------------------------------- sockets
// Each gives what the Winsock call gives: a socket or 0 or a count on
// success, -1 on failure with the error recorded.

int SockOpen(int family, int type, int protocol);
int SockClose(int socket);
int SockBind(int socket, const SockAddr* address, int length);
int SockConnect(int socket, const SockAddr* address, int length);
int SockListen(int socket, int backlog);
// address and length may be null together.
int SockAccept(int socket, SockAddr* address, int* length);
int SockShutdown(int socket, int how);
int SockGetSockName(int socket, SockAddr* address, int* length);
int SockGetPeerName(int socket, SockAddr* address, int* length);
int SockSend(int socket, const char* data, int length, int flags);
int SockRecv(int socket, char* buffer, int size, int flags);
int SockSendTo(int socket, const char* data, int length, int flags, const SockAddr* address,
               int addressLength);
// address and length may be null together.
int SockRecvFrom(int socket, char* buffer, int size, int flags, SockAddr* address, int* length);
// Options in Winsock's numbering and value layout (see the constants). An
// option this layer does not know gives kWsaENoProtoOpt.
int SockSetOpt(int socket, int level, int option, const char* value, int length);
// *length holds the room on entry and the value's size on return.
int SockGetOpt(int socket, int level, int option, char* value, int* length);
// kFionbio and kFionread; any other command gives kWsaEInval.
int SockIoctl(int socket, uint32_t command, uint32_t* argument);

// One socket's part in a wait: what to watch, and on return what it showed.
// Readable: data, a pending connection, end of stream, a hang-up or an
// error (a receive then reports it; data left after the peer's close is
// still read). Writable: room to send, or an error or hang-up (a send then
// reports it; a connect in progress has ended). Exception: urgent data only.
struct PollItem {
    int socket = -1;
    bool watchRead = false;
    bool watchWrite = false;
    bool watchException = false;
    bool readable = false;
    bool writable = false;
    bool exception = false;
};
// Waits until at least one watched condition holds or the time runs out
// (milliseconds; negative waits without limit; an interrupted wait resumes
// with the time left). The number of (item, condition) pairs that hold,
// 0 on a time-out, -1 on failure (kWsaENotSock for a socket that is not
// open).
int PollSockets(PollItem* items, int count, int32_t milliseconds);

// ------------------------------------------------------------------ names

// gethostname: 0, or -1 (kWsaEFault when the name does not fit).
int GetHostName(char* buffer, int size);
// inet_addr: the address in network order, or kInaddrNone for a text that
// is not an address ("255.255.255.255" gives the same value).
uint32_t InetAddr(const char* text);

// The resolver behind GetHostByName and GetHostByAddr. Each answer is 0 or
// a Winsock error (kWsaHostNotFound .. kWsaNoData for "not found" and its
// kind). Addresses are IPv4 in network order.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual int ByName(const char* name, std::string& canonicalName,
                       std::vector<uint32_t>& addresses) = 0;
    virtual int ByAddress(uint32_t address, std::string& name) = 0;
};
// Installs a resolver (borrowed; it must outlive its use), or the host's
// (getaddrinfo, getnameinfo) for null. The previous one.
Resolver* SetResolver(Resolver* resolver);

// gethostbyname: IPv4 only. The thread's record, or null with the error.
HostEnt* GetHostByName(const char* name);
// gethostbyaddr: a 4-byte address of type kAfInet. The thread's record, or
// null with the error (kWsaEAfNoSupport for another type or length).
HostEnt* GetHostByAddr(const char* address, int length, int type);
// The services and protocols databases; ports in network order. The
// thread's record, or null with kWsaNoData.
ServEnt* GetServByName(const char* name, const char* protocol);
ServEnt* GetServByPort(int port, const char* protocol);
ProtoEnt* GetProtoByName(const char* name);
ProtoEnt* GetProtoByNumber(int number);

// -------------------------------------------------------------- interfaces

// One configured IPv4 address of this machine, address and net mask in
// network order.
struct InterfaceAddress {
    uint32_t address;
    uint32_t mask;
};
// The addresses of the interfaces that are up (getifaddrs), in the host's
// order, loopback included; 0, or a Winsock error with `out` unchanged.
using InterfaceProvider = std::function<int(std::vector<InterfaceAddress>& out)>;
int ListInterfaces(std::vector<InterfaceAddress>& out);
// Replaces the host's list; an empty provider restores it.
void SetInterfaceProvider(InterfaceProvider provider);

}  // namespace zqplat
