/*
 * Offers Winsock-style calls on the host's own sockets: arguments are translated to host values,
 * the system call runs on a plain file descriptor, and addresses, option values and errors are
 * translated back. Socket calls leave their outcome in a per-thread last error, which Fail and
 * Succeed set along with the return value. Name look-ups go through a replaceable resolver or the
 * host's databases and return pointers into per-thread records, so a result lasts only until the
 * next look-up of its kind on that thread. Interface listing returns its error code directly and
 * leaves the last error alone.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

namespace zqplat {

namespace {

// One value per thread, so a failure on one thread cannot overwrite the code another thread is
// about to read.
thread_local int tLastError = 0;

// Returns -1 so that a caller can set the error and leave in one statement. Helpers that use it
// have already set the code, and their callers just return -1.
int Fail(int code) {
    tLastError = code;
    return -1;
}

// Must directly follow the failed system call, because any call in between may change errno.
int FailErrno() { return Fail(WsaErrorFromErrno(errno)); }

// Clears the last error as well, so a code left by an earlier failure does not outlive a
// successful call.
int Succeed(int result) {
    tLastError = 0;
    return result;
}

// Host value of a Winsock family, type or protocol; -1 when the host has
// none.
int HostFamily(int family) { return family == kAfInet ? AF_INET : family == kAfUnspec ? AF_UNSPEC : -1; }

int HostType(int type) {
    switch (type) {
        case kSockStream: return SOCK_STREAM;
        case kSockDgram: return SOCK_DGRAM;
        case kSockRaw: return SOCK_RAW;
        case kSockSeqPacket: return SOCK_SEQPACKET;
        default: return -1;
    }
}

int WinsockType(int type) {
    switch (type) {
        case SOCK_STREAM: return kSockStream;
        case SOCK_DGRAM: return kSockDgram;
        case SOCK_RAW: return kSockRaw;
        case SOCK_SEQPACKET: return kSockSeqPacket;
        // A type without a Winsock counterpart is passed through as the host's number rather than
        // turned into an error.
        default: return type;
    }
}

int HostMessageFlags(int flags, int* host) {
    // MSG_NOSIGNAL is set on every call, so sending to a closed peer fails with EPIPE, which
    // becomes kWsaEShutdown, instead of raising SIGPIPE.
    int out = MSG_NOSIGNAL;
    if (flags & kMsgOob) out |= MSG_OOB;
    if (flags & kMsgPeek) out |= MSG_PEEK;
    if (flags & kMsgDontRoute) out |= MSG_DONTROUTE;
    // One unknown bit refuses the whole call, even beside known ones, and *host is then left
    // unset.
    if (flags & ~(kMsgOob | kMsgPeek | kMsgDontRoute)) return Fail(kWsaEOpNotSupp);
    *host = out;
    return 0;
}

// A Winsock socket address to the host's. The layouts of sockaddr_in agree
// (family 2 is AF_INET on both); only the family is checked.
int HostAddress(const SockAddr* address, int length, sockaddr_in* out) {
    // A longer record is accepted and only its first sizeof(SockAddrIn) bytes are used; a shorter
    // one would be read past its end.
    if (address == nullptr || length < static_cast<int>(sizeof(SockAddrIn))) return Fail(kWsaEFault);
    if (address->family != kAfInet) return Fail(kWsaEAfNoSupport);
    SockAddrIn in;
    // Copied rather than cast, since the caller's record need not be aligned for SockAddrIn.
    std::memcpy(&in, address, sizeof(in));
    std::memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    // Port and address are in network byte order on both sides, so neither is swapped.
    out->sin_port = in.port;
    out->sin_addr.s_addr = in.address;
    return 0;
}

// The host's address to the caller's Winsock record, cut to its room.
void WinsockAddress(const sockaddr_storage& host, socklen_t hostLength, SockAddr* address, int* length) {
    // The peer address is optional for accept and recvfrom: with either pointer null, nothing is
    // reported and the call itself still succeeds.
    if (address == nullptr || length == nullptr) return;
    SockAddr out{};
    if (host.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(host);
        SockAddrIn win{};
        win.family = kAfInet;
        win.port = in.sin_port;
        win.address = in.sin_addr.s_addr;
        std::memcpy(&out, &win, sizeof(out));
    } else {
        out.family = static_cast<uint16_t>(host.ss_family);
        // Counts the bytes after the family field. When the kernel supplies no address, hostLength
        // is 0 and the test keeps the unsigned subtraction from wrapping round, so no data bytes
        // are copied.
        const size_t data = hostLength > sizeof(sa_family_t) ? hostLength - sizeof(sa_family_t) : 0;
        std::memcpy(out.data, reinterpret_cast<const char*>(&host) + sizeof(sa_family_t),
                    data < sizeof(out.data) ? data : sizeof(out.data));
    }
    // A negative room counts as none. With room for 8 bytes only the first 8 are copied, yet
    // *length still becomes the full record size, which lets the caller notice the cut.
    const int room = *length < 0 ? 0 : *length;
    std::memcpy(address, &out, room < static_cast<int>(sizeof(out)) ? room : sizeof(out));
    *length = sizeof(out);
}

// One host option together with the form of its value. SockSetOpt and SockGetOpt switch on kind to
// choose the conversion, so a new kind needs a case in both.
struct HostOption {
    int level;
    int option;
    enum Kind { kInt, kLinger, kTimeout, kError, kType, kMembership } kind;
};

// Winsock (level, option) to the host's; false for an unknown pair.
bool TranslateOption(int level, int option, HostOption* out) {
    struct Row {
        int level, option;
        HostOption host;
    };
    // To support another option, add a row here with the kind that matches the host's value
    // layout. A pair that is not listed ends as kWsaENoProtoOpt in both callers.
    static const Row rows[] = {
        {kSolSocket, kSoDebug, {SOL_SOCKET, SO_DEBUG, HostOption::kInt}},
        {kSolSocket, kSoReuseAddr, {SOL_SOCKET, SO_REUSEADDR, HostOption::kInt}},
        {kSolSocket, kSoKeepAlive, {SOL_SOCKET, SO_KEEPALIVE, HostOption::kInt}},
        {kSolSocket, kSoDontRoute, {SOL_SOCKET, SO_DONTROUTE, HostOption::kInt}},
        {kSolSocket, kSoBroadcast, {SOL_SOCKET, SO_BROADCAST, HostOption::kInt}},
        {kSolSocket, kSoLinger, {SOL_SOCKET, SO_LINGER, HostOption::kLinger}},
        {kSolSocket, kSoOobInline, {SOL_SOCKET, SO_OOBINLINE, HostOption::kInt}},
        {kSolSocket, kSoSndBuf, {SOL_SOCKET, SO_SNDBUF, HostOption::kInt}},
        {kSolSocket, kSoRcvBuf, {SOL_SOCKET, SO_RCVBUF, HostOption::kInt}},
        {kSolSocket, kSoSndTimeo, {SOL_SOCKET, SO_SNDTIMEO, HostOption::kTimeout}},
        {kSolSocket, kSoRcvTimeo, {SOL_SOCKET, SO_RCVTIMEO, HostOption::kTimeout}},
        {kSolSocket, kSoError, {SOL_SOCKET, SO_ERROR, HostOption::kError}},
        {kSolSocket, kSoType, {SOL_SOCKET, SO_TYPE, HostOption::kType}},
        {kIpProtoIp, kIpMulticastIf, {IPPROTO_IP, IP_MULTICAST_IF, HostOption::kInt}},
        {kIpProtoIp, kIpMulticastTtl, {IPPROTO_IP, IP_MULTICAST_TTL, HostOption::kInt}},
        {kIpProtoIp, kIpMulticastLoop, {IPPROTO_IP, IP_MULTICAST_LOOP, HostOption::kInt}},
        {kIpProtoIp, kIpAddMembership, {IPPROTO_IP, IP_ADD_MEMBERSHIP, HostOption::kMembership}},
        {kIpProtoIp, kIpDropMembership, {IPPROTO_IP, IP_DROP_MEMBERSHIP, HostOption::kMembership}},
        {kIpProtoTcp, kTcpNoDelay, {IPPROTO_TCP, TCP_NODELAY, HostOption::kInt}},
    };
    for (const Row& row : rows) {
        // Level and option must both match, because option numbers are unique only within their
        // level.
        if (row.level == level && row.option == option) {
            *out = row.host;
            return true;
        }
    }
    return false;
}

// Takes the first four bytes when there are that many, otherwise just the first byte,
// zero-extended: a single byte 0xFF gives 255, not -1. A length below 1 gives 0.
int32_t ReadInt32(const char* value, int length) {
    int32_t v = 0;
    if (length >= 4) {
        std::memcpy(&v, value, 4);
    } else if (length >= 1) {
        v = static_cast<unsigned char>(value[0]);  // a one-byte value, as Winsock takes it
    }
    return v;
}

int PutInt32(int32_t v, char* value, int* length) {
    // With too little room neither the value nor the length is touched. Callers have already
    // checked both pointers for null.
    if (*length < 4) return Fail(kWsaEFault);
    std::memcpy(value, &v, 4);
    *length = 4;
    return Succeed(0);
}

// ------------------------------------------------------------ look-ups

// A look-up record and the storage its pointers point into.
struct HostRecord {
    HostEnt entry{};
    std::string name;
    std::vector<uint32_t> addresses;
    std::vector<char*> addressPointers;
    char* noAliases[1] = {nullptr};
};

// The strings that host points to lie in buffer, and entry copies those pointers, so the three
// have to live together.
struct ServRecord {
    ServEnt entry{};
    servent host{};
    std::vector<char> buffer = std::vector<char>(4096);
};

// Built like ServRecord: entry points at strings held in buffer.
struct ProtoRecord {
    ProtoEnt entry{};
    protoent host{};
    std::vector<char> buffer = std::vector<char>(4096);
};

// Look-ups by name and by address share tHost, so the second on a thread overwrites the result of
// the first. Callers have to copy what they want to keep. Pointers in a record also end with its
// thread.
thread_local HostRecord tHost;
thread_local ServRecord tServ;
thread_local ProtoRecord tProto;

// The default resolver, which asks the host's own name service. Its methods return 0 or a Winsock
// code and leave setting the last error to GetHostByName and GetHostByAddr.
class HostResolver : public Resolver {
public:
    int ByName(const char* name, std::string& canonicalName, std::vector<uint32_t>& addresses) override {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;  // one entry per address
        hints.ai_flags = AI_CANONNAME;
        addrinfo* list = nullptr;
        const int rc = getaddrinfo(name, nullptr, &hints, &list);
        if (rc != 0) return WsaErrorFromEai(rc);
        // The canonical name is carried by the first list entry only; without one, the name asked
        // for stands in.
        canonicalName = list->ai_canonname != nullptr ? list->ai_canonname : name;
        for (const addrinfo* it = list; it != nullptr; it = it->ai_next) {
            if (it->ai_family != AF_INET) continue;
            const uint32_t a = reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr.s_addr;
            bool seen = false;
            // Drops repeats and keeps the resolver's order: A, B, A becomes A, B. The vector is
            // appended to, so it should come in empty.
            for (uint32_t b : addresses) seen = seen || b == a;
            if (!seen) addresses.push_back(a);
        }
        // The name and addresses have been copied out by now; nothing may point into the list
        // after this.
        freeaddrinfo(list);
        return addresses.empty() ? kWsaNoData : 0;
    }

    int ByAddress(uint32_t address, std::string& name) override {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = address;
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes an address without a name fail. Without the flag, the dotted number
        // would come back as if it were the host's name.
        const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof(in), host, sizeof(host),
                                   nullptr, 0, NI_NAMEREQD);
        if (rc != 0) return WsaErrorFromEai(rc);
        name = host;
        return 0;
    }
};

HostResolver gHostResolver;
// Atomic, so look-ups can read the current resolver without a lock while another thread replaces
// it.
std::atomic<Resolver*> gResolver{&gHostResolver};

// Moves the results into the thread's record and points the entry at them. The vectors must be in
// their final state before data() is taken, since a later push_back could move the storage.
HostEnt* FillHost(std::string name, std::vector<uint32_t> addresses) {
    HostRecord& r = tHost;
    r.name = std::move(name);
    r.addresses = std::move(addresses);
    r.addressPointers.clear();
    // Iterates by reference so that the stored pointers refer to the elements of r.addresses and
    // not to a loop copy.
    for (uint32_t& a : r.addresses) r.addressPointers.push_back(reinterpret_cast<char*>(&a));
    // The null pointer ends the list; callers walk addrList until they reach it.
    r.addressPointers.push_back(nullptr);
    r.entry.name = r.name.data();
    r.entry.aliases = r.noAliases;
    r.entry.addrType = kAfInet;
    r.entry.length = 4;
    r.entry.addrList = r.addressPointers.data();
    tLastError = 0;
    return &r.entry;
}

ServEnt* FillServ(servent* found) {
    ServRecord& r = tServ;
    r.entry.name = found->s_name;
    r.entry.aliases = found->s_aliases;
    // The host keeps the port in an int in network byte order; narrowing to 16 bits keeps the
    // bytes as they are, so the caller still has to swap them.
    r.entry.port = static_cast<int16_t>(found->s_port);
    r.entry.proto = found->s_proto;
    tLastError = 0;
    return &r.entry;
}

ProtoEnt* FillProto(protoent* found) {
    ProtoRecord& r = tProto;
    r.entry.name = found->p_name;
    r.entry.aliases = found->p_aliases;
    r.entry.proto = static_cast<int16_t>(found->p_proto);
    tLastError = 0;
    return &r.entry;
}

// ------------------------------------------------------------ interfaces

int HostInterfaces(std::vector<InterfaceAddress>& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return WsaErrorFromErrno(errno);
    // Gathered in a local vector first, so out keeps its former content when getifaddrs fails and
    // is replaced, not extended, when it succeeds.
    std::vector<InterfaceAddress> found;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface may have no address or netmask. This test has to come before the next line,
        // which reads through ifa_addr.
        if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr) continue;
        // Keeps IPv4 addresses of interfaces that are up. An interface with several addresses has
        // one list entry for each, so it can appear more than once in the result.
        if (it->ifa_addr->sa_family != AF_INET || (it->ifa_flags & IFF_UP) == 0) continue;
        found.push_back({reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr,
                         reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr});
    }
    freeifaddrs(list);
    out = std::move(found);
    return 0;
}

// Guards the function object behind Provider(); hold it for any read or change of that object.
std::mutex gProviderLock;

InterfaceProvider& Provider() {
    // Created on first use and never deleted, so it remains usable while other static objects are
    // being destroyed at exit.
    static auto* provider = new InterfaceProvider();
    return *provider;
}

}  // namespace

// ------------------------------------------------------------------ errors

int SocketLastError() { return tLastError; }

void SetSocketLastError(int code) { tLastError = code; }

int WsaErrorFromErrno(int error) {
    struct Row {
        int error;
        int code;
    };
    // A table rather than a switch: EWOULDBLOCK and EAGAIN are the same number on Linux, which
    // would be a duplicate case label. Several errors share a code, such as EACCES and EPERM, so
    // the mapping cannot be reversed.
    static const Row rows[] = {
        {EINTR, kWsaEIntr},
        {EBADF, kWsaENotSock},
        {EACCES, kWsaEAcces},
        {EPERM, kWsaEAcces},
        {EFAULT, kWsaEFault},
        {EINVAL, kWsaEInval},
        {EMFILE, kWsaEMFile},
        {ENFILE, kWsaEMFile},
        {EWOULDBLOCK, kWsaEWouldBlock},
        {EAGAIN, kWsaEWouldBlock},
        {EINPROGRESS, kWsaEInProgress},
        {EALREADY, kWsaEAlready},
        {ENOTSOCK, kWsaENotSock},
        {EDESTADDRREQ, kWsaEDestAddrReq},
        {EMSGSIZE, kWsaEMsgSize},
        {EPROTOTYPE, kWsaEPrototype},
        {ENOPROTOOPT, kWsaENoProtoOpt},
        {EPROTONOSUPPORT, kWsaEProtoNoSupport},
        {ESOCKTNOSUPPORT, kWsaESocktNoSupport},
        {EOPNOTSUPP, kWsaEOpNotSupp},
        {EPFNOSUPPORT, kWsaEPfNoSupport},
        {EAFNOSUPPORT, kWsaEAfNoSupport},
        {EADDRINUSE, kWsaEAddrInUse},
        {EADDRNOTAVAIL, kWsaEAddrNotAvail},
        {ENETDOWN, kWsaENetDown},
        {ENETUNREACH, kWsaENetUnreach},
        {ENETRESET, kWsaENetReset},
        {ECONNABORTED, kWsaEConnAborted},
        {ECONNRESET, kWsaEConnReset},
        {ENOBUFS, kWsaENoBufs},
        {ENOMEM, kWsaENoBufs},
        {EISCONN, kWsaEIsConn},
        {ENOTCONN, kWsaENotConn},
        {ESHUTDOWN, kWsaEShutdown},
        {EPIPE, kWsaEShutdown},
        {ETOOMANYREFS, kWsaETooManyRefs},
        {ETIMEDOUT, kWsaETimedOut},
        {ECONNREFUSED, kWsaEConnRefused},
        {ELOOP, kWsaELoop},
        {ENAMETOOLONG, kWsaENameTooLong},
        {EHOSTDOWN, kWsaEHostDown},
        {EHOSTUNREACH, kWsaEHostUnreach},
    };
    for (const Row& row : rows) {
        if (row.error == error) return row.code;
    }
    // Also reached for 0, so callers must make sure there is an error before asking for its code.
    return kWsaSysCallFailure;
}

// Translates getaddrinfo and getnameinfo results, which are numbers of their own and not errno
// values.
int WsaErrorFromEai(int code) {
    switch (code) {
        case EAI_NONAME: return kWsaHostNotFound;
        case EAI_AGAIN: return kWsaTryAgain;
        case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
        // Not every C library defines this code, hence the guard; the same goes for EAI_ADDRFAMILY
        // below.
        case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: return kWsaNoData;
#endif
        case EAI_MEMORY: return kWsaENoBufs;
        case EAI_FAMILY: return kWsaEAfNoSupport;
        case EAI_SOCKTYPE: return kWsaESocktNoSupport;
        case EAI_SERVICE: return kWsaTypeNotFound;
        case EAI_BADFLAGS: return kWsaEInval;
        // Here the real cause is in errno, so this function must run straight after the failed
        // look-up.
        case EAI_SYSTEM: return WsaErrorFromErrno(errno);
        default: return kWsaNoRecovery;
    }
}

// ---------------------------------------------------------- start and stop

int SocketsStartup(uint16_t /*requested*/, uint16_t* granted) {
    // The signal is ignored for the whole process, but set only once: a handler the program
    // installs later is not undone by another startup call.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { signal(SIGPIPE, SIG_IGN); });
    // The same version is granted whatever was requested, and a null pointer simply skips the
    // report.
    if (granted != nullptr) *granted = 0x0101;
    return Succeed(0);
}

// No count of startups is kept and no socket is closed here; open sockets go on working.
int SocketsCleanup() { return Succeed(0); }

// ----------------------------------------------------------------- sockets

int SockOpen(int family, int type, int protocol) {
    const int hostFamily = HostFamily(family);
    // HostFamily accepts kAfUnspec, but a socket needs a definite family, so it is refused here.
    if (hostFamily < 0 || family == kAfUnspec) return Fail(kWsaEAfNoSupport);
    const int hostType = HostType(type);
    if (hostType < 0) return Fail(kWsaESocktNoSupport);
    // Winsock's IP protocol numbers are the IANA numbers the host uses too.
    const int s = socket(hostFamily, hostType | SOCK_CLOEXEC, protocol);
    if (s < 0) return FailErrno();
    // The result is the bare file descriptor, so 0 is a possible valid socket and only negative
    // values mean failure.
    return Succeed(s);
}

int SockClose(int socket) {
    if (socket < 0) return Fail(kWsaENotSock);
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    if (close(socket) != 0 && errno != EINTR) return FailErrno();
    return Succeed(0);
}

int SockBind(int socket, const SockAddr* address, int length) {
    sockaddr_in in;
    if (HostAddress(address, length, &in) != 0) return -1;
    if (bind(socket, reinterpret_cast<const sockaddr*>(&in), sizeof(in)) != 0) return FailErrno();
    return Succeed(0);
}

int SockConnect(int socket, const SockAddr* address, int length) {
    sockaddr_in in;
    if (HostAddress(address, length, &in) != 0) return -1;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&in), sizeof(in)) != 0) return FailErrno();
    return Succeed(0);
}

int SockListen(int socket, int backlog) {
    if (listen(socket, backlog) != 0) return FailErrno();
    return Succeed(0);
}

int SockAccept(int socket, SockAddr* address, int* length) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    // accept4 sets close-on-exec as the descriptor is created, which leaves no moment in which a
    // child started by another thread could inherit it.
    const int s = accept4(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (s < 0) return FailErrno();
    // Written only after success, so a failed accept leaves the caller's address and length as
    // they were.
    WinsockAddress(peer, peerLength, address, length);
    return Succeed(s);
}

int SockShutdown(int socket, int how) {
    // SD_RECEIVE, SD_SEND and SD_BOTH are SHUT_RD, SHUT_WR and SHUT_RDWR.
    if (how < kSdReceive || how > kSdBoth) return Fail(kWsaEInval);
    if (shutdown(socket, how) != 0) return FailErrno();
    return Succeed(0);
}

namespace {

// getsockname or getpeername into a Winsock address.
int NameOf(int (*query)(int, sockaddr*, socklen_t*), int socket, SockAddr* address, int* length) {
    // Unlike in SockAccept, both pointers are required, since the address is the whole result
    // here.
    if (address == nullptr || length == nullptr) return Fail(kWsaEFault);
    sockaddr_storage host{};
    socklen_t hostLength = sizeof(host);
    if (query(socket, reinterpret_cast<sockaddr*>(&host), &hostLength) != 0) return FailErrno();
    WinsockAddress(host, hostLength, address, length);
    return Succeed(0);
}

}  // namespace

int SockGetSockName(int socket, SockAddr* address, int* length) {
    return NameOf(getsockname, socket, address, length);
}

int SockGetPeerName(int socket, SockAddr* address, int* length) {
    return NameOf(getpeername, socket, address, length);
}

int SockSend(int socket, const char* data, int length, int flags) {
    int hostFlags = 0;
    if (HostMessageFlags(flags, &hostFlags) != 0) return -1;
    // Checked before the cast, which would turn -1 into a huge size_t.
    if (length < 0) return Fail(kWsaEInval);
    const ssize_t n = send(socket, data, static_cast<size_t>(length), hostFlags);
    if (n < 0) return FailErrno();
    // May be less than length; the caller has to send the rest. The count fits an int because
    // length was one.
    return Succeed(static_cast<int>(n));
}

int SockRecv(int socket, char* buffer, int size, int flags) {
    int hostFlags = 0;
    if (HostMessageFlags(flags, &hostFlags) != 0) return -1;
    if (size < 0) return Fail(kWsaEInval);
    const ssize_t n = recv(socket, buffer, static_cast<size_t>(size), hostFlags);
    if (n < 0) return FailErrno();
    // On a stream socket, 0 for a nonzero size means that the peer has finished sending; it is not
    // an error.
    return Succeed(static_cast<int>(n));
}

int SockSendTo(int socket, const char* data, int length, int flags, const SockAddr* address,
               int addressLength) {
    int hostFlags = 0;
    if (HostMessageFlags(flags, &hostFlags) != 0) return -1;
    if (length < 0) return Fail(kWsaEInval);
    sockaddr_in in;
    // The destination is always needed, even on a connected socket: a null address fails with
    // kWsaEFault before anything is sent.
    if (HostAddress(address, addressLength, &in) != 0) return -1;
    const ssize_t n = sendto(socket, data, static_cast<size_t>(length), hostFlags,
                             reinterpret_cast<const sockaddr*>(&in), sizeof(in));
    if (n < 0) return FailErrno();
    return Succeed(static_cast<int>(n));
}

int SockRecvFrom(int socket, char* buffer, int size, int flags, SockAddr* address, int* length) {
    int hostFlags = 0;
    if (HostMessageFlags(flags, &hostFlags) != 0) return -1;
    if (size < 0) return Fail(kWsaEInval);
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t n = recvfrom(socket, buffer, static_cast<size_t>(size), hostFlags,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return FailErrno();
    // Runs only after data has arrived, and does nothing when the caller passed no address or no
    // length.
    WinsockAddress(from, fromLength, address, length);
    return Succeed(static_cast<int>(n));
}

int SockSetOpt(int socket, int level, int option, const char* value, int length) {
    HostOption host;
    if (!TranslateOption(level, option, &host)) return Fail(kWsaENoProtoOpt);
    // At least one byte is needed by ReadInt32; the kinds with larger records check their own size
    // below.
    if (value == nullptr || length < 1) return Fail(kWsaEFault);
    int rc = 0;
    switch (host.kind) {
        case HostOption::kInt: {
            const int v = ReadInt32(value, length);
            rc = setsockopt(socket, host.level, host.option, &v, sizeof(v));
            break;
        }
        case HostOption::kLinger: {
            if (length < static_cast<int>(sizeof(Linger))) return Fail(kWsaEFault);
            Linger w;
            std::memcpy(&w, value, sizeof(w));
            // Any nonzero onoff becomes 1, and the 16-bit fields are widened to the host's int
            // fields, which is why the record is not passed on as it is.
            const linger l{w.onoff != 0 ? 1 : 0, w.seconds};
            rc = setsockopt(socket, host.level, host.option, &l, sizeof(l));
            break;
        }
        case HostOption::kTimeout: {
            const uint32_t ms = static_cast<uint32_t>(ReadInt32(value, length));
            // Winsock gives milliseconds, the host wants seconds and microseconds: 1500 becomes 1
            // s and 500000 us. Read as unsigned, so the seconds never turn negative; 0 means no
            // timeout on the host.
            const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
            rc = setsockopt(socket, host.level, host.option, &tv, sizeof(tv));
            break;
        }
        case HostOption::kMembership: {
            // ip_mreq is two IPv4 addresses on both sides.
            if (length < static_cast<int>(sizeof(ip_mreq))) return Fail(kWsaEFault);
            ip_mreq m;
            std::memcpy(&m, value, sizeof(m));
            rc = setsockopt(socket, host.level, host.option, &m, sizeof(m));
            break;
        }
        case HostOption::kError:
        case HostOption::kType:
            return Fail(kWsaENoProtoOpt);  // read-only
    }
    if (rc != 0) return FailErrno();
    return Succeed(0);
}

int SockGetOpt(int socket, int level, int option, char* value, int* length) {
    HostOption host;
    if (!TranslateOption(level, option, &host)) return Fail(kWsaENoProtoOpt);
    if (value == nullptr || length == nullptr) return Fail(kWsaEFault);
    switch (host.kind) {
        case HostOption::kLinger: {
            linger l{};
            socklen_t n = sizeof(l);
            if (getsockopt(socket, host.level, host.option, &l, &n) != 0) return FailErrno();
            if (*length < static_cast<int>(sizeof(Linger))) return Fail(kWsaEFault);
            // Narrows the host's int fields back to the 16-bit ones of the Winsock record, the
            // reverse of the step in SockSetOpt.
            const Linger w{static_cast<uint16_t>(l.l_onoff), static_cast<uint16_t>(l.l_linger)};
            std::memcpy(value, &w, sizeof(w));
            *length = sizeof(w);
            return Succeed(0);
        }
        case HostOption::kTimeout: {
            timeval tv{};
            socklen_t n = sizeof(tv);
            if (getsockopt(socket, host.level, host.option, &tv, &n) != 0) return FailErrno();
            // The reverse of the split in SockSetOpt: 1 s and 500000 us give 1500.
            return PutInt32(static_cast<int32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000), value, length);
        }
        case HostOption::kMembership:
            return Fail(kWsaENoProtoOpt);  // write-only
        case HostOption::kInt:
        case HostOption::kError:
        case HostOption::kType: {
            int v = 0;
            socklen_t n = sizeof(v);
            if (getsockopt(socket, host.level, host.option, &v, &n) != 0) return FailErrno();
            // The pending error is an errno value and needs translating. 0 means no error and must
            // skip the table, which would turn it into kWsaSysCallFailure. Reading SO_ERROR also
            // clears it in the kernel, so a second read gives 0.
            if (host.kind == HostOption::kError && v != 0) v = WsaErrorFromErrno(v);
            if (host.kind == HostOption::kType) v = WinsockType(v);
            return PutInt32(v, value, length);
        }
    }
    return Fail(kWsaENoProtoOpt);
}

int SockIoctl(int socket, uint32_t command, uint32_t* argument) {
    if (argument == nullptr) return Fail(kWsaEFault);
    if (command == kFionbio) {
        const int flags = fcntl(socket, F_GETFL);
        if (flags < 0) return FailErrno();
        // Changes just the one flag and keeps the others as read, since F_SETFL replaces the whole
        // set.
        const int wanted = *argument != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
        if (wanted != flags && fcntl(socket, F_SETFL, wanted) != 0) return FailErrno();
        return Succeed(0);
    }
    if (command == kFionread) {
        // FIONREAD stores an int, so a local int receives it before the value goes to the caller's
        // unsigned argument.
        int waiting = 0;
        if (ioctl(socket, FIONREAD, &waiting) != 0) return FailErrno();
        *argument = static_cast<uint32_t>(waiting);
        return Succeed(0);
    }
    return Fail(kWsaEInval);
}

// Waits until a watched condition holds or the time is up and returns the number of conditions
// found, 0 on timeout. Negative milliseconds wait without limit, and 0 only looks.
int PollSockets(PollItem* items, int count, int32_t milliseconds) {
    if (count < 0 || (count > 0 && items == nullptr)) return Fail(kWsaEInval);
    std::vector<pollfd> fds(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        short events = 0;
        if (items[i].watchRead) events |= POLLIN;
        if (items[i].watchWrite) events |= POLLOUT;
        if (items[i].watchException) events |= POLLPRI;
        fds[i] = {items[i].socket, events, 0};
    }
    using Clock = std::chrono::steady_clock;
    // The steady clock is not moved by changes to the system time, so the wait cannot stretch or
    // shrink with them.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    int left = milliseconds < 0 ? -1 : milliseconds;
    int rc;
    // Each interruption only resumes the wait with the time left, so the
    // wait as a whole still ends at the deadline.
    while ((rc = poll(fds.data(), fds.size(), left)) < 0 && errno == EINTR) {
        // An unlimited wait has no deadline to count down to; left stays -1.
        if (milliseconds < 0) continue;
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // If the deadline has passed, one last poll with 0 still picks up sockets that became
        // ready in the meantime.
        left = rest > 0 ? static_cast<int>(rest) : 0;
    }
    if (rc < 0) return FailErrno();
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        const short r = fds[i].revents;
        // One descriptor that is not open fails the whole call; items before it have already
        // received their results.
        if (r & POLLNVAL) return Fail(kWsaENotSock);
        PollItem& item = items[i];
        // A hang-up or error counts as readable and writable, so the caller goes on to its next
        // receive or send and learns the outcome there rather than waiting on a dead connection.
        item.readable = item.watchRead && (r & (POLLIN | POLLHUP | POLLERR)) != 0;
        item.writable = item.watchWrite && (r & (POLLOUT | POLLHUP | POLLERR)) != 0;
        item.exception = item.watchException && (r & POLLPRI) != 0;
        // Counts conditions, not sockets: one socket both readable and writable adds 2.
        ready += int(item.readable) + int(item.writable) + int(item.exception);
    }
    return Succeed(ready);
}

// ------------------------------------------------------------------ names

int GetHostName(char* buffer, int size) {
    if (buffer == nullptr || size < 1) return Fail(kWsaEFault);
    // One byte more than the longest host name, and zeroed, so the text is terminated whatever its
    // length.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name)) != 0) return FailErrno();
    const size_t n = std::strlen(name);
    // The terminating zero needs room too: "abc" fits a size of 4 but not 3. A short buffer fails
    // untouched rather than receiving a cut name.
    if (n + 1 > static_cast<size_t>(size)) return Fail(kWsaEFault);
    std::memcpy(buffer, name, n + 1);
    return Succeed(0);
}

uint32_t InetAddr(const char* text) {
    if (text == nullptr) return kInaddrNone;
    return inet_addr(text);
}

Resolver* SetResolver(Resolver* resolver) {
    // Returns the former resolver so that a caller can put it back; null selects the host's.
    // Ownership stays with the caller, and a replaced resolver must live on until look-ups already
    // using it on other threads have ended.
    return gResolver.exchange(resolver != nullptr ? resolver : &gHostResolver);
}

HostEnt* GetHostByName(const char* name) {
    if (name == nullptr) {
        tLastError = kWsaEFault;
        return nullptr;
    }
    std::string canonical;
    std::vector<uint32_t> addresses;
    // The resolver works on local variables, so a failed look-up leaves the thread's previous host
    // record intact.
    const int rc = gResolver.load()->ByName(name, canonical, addresses);
    if (rc != 0) {
        tLastError = rc;
        return nullptr;
    }
    return FillHost(std::move(canonical), std::move(addresses));
}

HostEnt* GetHostByAddr(const char* address, int length, int type) {
    if (address == nullptr) {
        tLastError = kWsaEFault;
        return nullptr;
    }
    // Only IPv4 addresses are handled, given as 4 raw bytes in network order and not as text.
    if (type != kAfInet || length != 4) {
        tLastError = kWsaEAfNoSupport;
        return nullptr;
    }
    uint32_t a;
    std::memcpy(&a, address, 4);
    std::string name;
    const int rc = gResolver.load()->ByAddress(a, name);
    if (rc != 0) {
        tLastError = rc;
        return nullptr;
    }
    // The address list holds just the address that was asked for; other addresses of the host are
    // not looked up.
    return FillHost(std::move(name), {a});
}

ServEnt* GetServByName(const char* name, const char* protocol) {
    servent* found = nullptr;
    ServRecord& r = tServ;
    // Both tests are needed: the call can return 0 and still leave found null when there is no
    // such entry. A null protocol matches any. Even a failed look-up may overwrite the buffer
    // behind the thread's earlier result.
    if (name == nullptr ||
        getservbyname_r(name, protocol, &r.host, r.buffer.data(), r.buffer.size(), &found) != 0 ||
        found == nullptr) {
        tLastError = kWsaNoData;
        return nullptr;
    }
    return FillServ(found);
}

ServEnt* GetServByPort(int port, const char* protocol) {
    servent* found = nullptr;
    ServRecord& r = tServ;
    // The port is expected in network byte order, the same form that FillServ hands out.
    if (getservbyport_r(port, protocol, &r.host, r.buffer.data(), r.buffer.size(), &found) != 0 ||
        found == nullptr) {
        tLastError = kWsaNoData;
        return nullptr;
    }
    return FillServ(found);
}

ProtoEnt* GetProtoByName(const char* name) {
    protoent* found = nullptr;
    ProtoRecord& r = tProto;
    // Every failure, from a null name to a buffer that is too small, is reported as kWsaNoData.
    if (name == nullptr ||
        getprotobyname_r(name, &r.host, r.buffer.data(), r.buffer.size(), &found) != 0 ||
        found == nullptr) {
        tLastError = kWsaNoData;
        return nullptr;
    }
    return FillProto(found);
}

ProtoEnt* GetProtoByNumber(int number) {
    protoent* found = nullptr;
    ProtoRecord& r = tProto;
    if (getprotobynumber_r(number, &r.host, r.buffer.data(), r.buffer.size(), &found) != 0 ||
        found == nullptr) {
        tLastError = kWsaNoData;
        return nullptr;
    }
    // Shares the thread's record with GetProtoByName, so either call replaces the other's result.
    return FillProto(found);
}

// -------------------------------------------------------------- interfaces

int ListInterfaces(std::vector<InterfaceAddress>& out) {
    InterfaceProvider provider;
    {
        std::lock_guard<std::mutex> guard(gProviderLock);
        // The provider is copied under the lock but called after it is released, so it may take
        // its time or call SetInterfaceProvider itself without a deadlock. A replaced provider may
        // therefore still be running on another thread.
        provider = Provider();
    }
    return provider ? provider(out) : HostInterfaces(out);
}

void SetInterfaceProvider(InterfaceProvider provider) {
    std::lock_guard<std::mutex> guard(gProviderLock);
    // An empty provider brings back the host's own list, because ListInterfaces tests it before
    // calling.
    Provider() = std::move(provider);
}

}  // namespace zqplat
