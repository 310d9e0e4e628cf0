/*
 * Drives the zqplat socket layer through its Winsock-shaped calls and compares the results with
 * Winsock error numbers, option layouts and addresses, partly by asking the host directly about
 * the same descriptor. Connected sockets come from TcpPair, which runs on loopback within a single
 * thread. The last error belongs to the calling thread, and a successful call resets it, so each
 * check of SocketLastError follows directly on the call it judges. The tests that install a
 * resolver or an interface provider remove it before they end, because later tests in the process
 * use the host's own.
 */
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using namespace zqplat;

// A listening TCP socket on 127.0.0.1 and a client connected to it, with
// the server's end accepted; all made through the layer.
struct TcpPair {
    // -1 marks an end that was not made, and the destructor closes only values of 0 and above. A
    // test that closes an end itself has to set it back to -1.
    int listener = -1, client = -1, server = -1;
    TcpPair() {
        listener = SockOpen(kAfInet, kSockStream, 0);
        // The port stays 0, so the host picks a free one at bind time. SockGetSockName then
        // overwrites the same address with the real port, which the client connects to.
        SockAddrIn any{};
        any.family = kAfInet;
        any.address = htonl(INADDR_LOOPBACK);
        SockAddr a;
        std::memcpy(&a, &any, sizeof(a));
        // A constructor cannot report failure, so it returns early and leaves server at -1. Tests
        // therefore assert server >= 0 before they use the pair.
        if (SockBind(listener, &a, sizeof(a)) != 0 || SockListen(listener, 4) != 0) return;
        int length = sizeof(a);
        SockGetSockName(listener, &a, &length);
        client = SockOpen(kAfInet, kSockStream, 0);
        if (SockConnect(client, &a, sizeof(a)) != 0) return;
        // The blocking connect has already returned by now, because the kernel completes the
        // handshake into the listen queue. That is why one thread can play both ends without a
        // deadlock.
        server = SockAccept(listener, nullptr, nullptr);
    }
    ~TcpPair() {
        for (int s : {listener, client, server}) {
            if (s >= 0) SockClose(s);
        }
    }
};

TEST(SocketErrorTest, ErrnoMapsByName) {
    struct Row {
        const char* name;
        int error;
        int code;
    };
    // The expected codes are plain numbers, so a wrong constant in the layer cannot hide a wrong
    // mapping. Several errno values may share one code, as EBADF and ENOTSOCK both give 10038, and
    // an errno without a counterpart, such as EROFS, falls back to 10107.
    const Row rows[] = {
        {"would block", EWOULDBLOCK, 10035},  {"again", EAGAIN, 10035},
        {"in progress", EINPROGRESS, 10036},  {"bad descriptor", EBADF, 10038},
        {"not a socket", ENOTSOCK, 10038},    {"no protocol option", ENOPROTOOPT, 10042},
        {"family", EAFNOSUPPORT, 10047},      {"address in use", EADDRINUSE, 10048},
        {"reset", ECONNRESET, 10054},         {"not connected", ENOTCONN, 10057},
        {"timed out", ETIMEDOUT, 10060},      {"refused", ECONNREFUSED, 10061},
        {"unreachable host", EHOSTUNREACH, 10065}, {"permission", EPERM, 10013},
        {"no Winsock name", EROFS, 10107},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.code, WsaErrorFromErrno(row.error));
    }
}

TEST(SocketErrorTest, ResolverCodesMapByName) {
    struct Row {
        const char* name;
        int code;
        int wsa;
    };
    const Row rows[] = {
        {"no name", EAI_NONAME, 11001},    {"again", EAI_AGAIN, 11002},
        {"fail", EAI_FAIL, 11003},         {"no data", EAI_NODATA, 11004},
        {"memory", EAI_MEMORY, 10055},     {"family", EAI_FAMILY, 10047},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.wsa, WsaErrorFromEai(row.code));
    }
    // EAI_SYSTEM says only that the reason is in errno, so errno is set right before the call and
    // its mapping, 10061, must come back.
    errno = ECONNREFUSED;
    EXPECT_EQ(10061, WsaErrorFromEai(EAI_SYSTEM));
}

TEST(SocketErrorTest, StartupIgnoresBrokenPipes) {
    // A version word holds the major number in its low byte, so 0x0101 asks for Winsock 1.1.
    uint16_t granted = 0;
    ASSERT_EQ(0, SocketsStartup(0x0101, &granted));
    EXPECT_EQ(0x0101, granted);
    // A null new action makes sigaction a pure query. Unless SIGPIPE is ignored, sending to a peer
    // that has gone would kill the process instead of returning an error.
    struct sigaction current {};
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &current));
    EXPECT_EQ(SIG_IGN, current.sa_handler);
}

TEST(SocketErrorTest, SuccessClearsTheThreadsCodeAndThreadsKeepTheirOwn) {
    EXPECT_EQ(-1, SockClose(-1));
    EXPECT_EQ(kWsaENotSock, SocketLastError());
    // Starts at a value the layer does not give for a fresh thread, so the 0 seen below shows that
    // the thread ran and did not inherit this thread's error.
    int seenByOther = -1;
    std::thread([&] { seenByOther = SocketLastError(); }).join();
    EXPECT_EQ(0, seenByOther);
    // Opening a socket succeeds, which must wipe the error left by the failed close above.
    const int s = SockOpen(kAfInet, kSockDgram, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(0, SocketLastError());
    SockClose(s);
}

TEST(SocketTest, FamiliesAndTypes) {
    struct Row {
        const char* name;
        int family, type, protocol;
        int error;  // 0: opens
    };
    const Row rows[] = {
        {"tcp", kAfInet, kSockStream, 0, 0},
        {"udp", kAfInet, kSockDgram, 0, 0},
        {"ipx", kAfIpx, kSockDgram, 1000, kWsaEAfNoSupport},
        {"unknown type", kAfInet, 9, 0, kWsaESocktNoSupport},
        {"unspecified family", kAfUnspec, kSockStream, 0, kWsaEAfNoSupport},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int s = SockOpen(row.family, row.type, row.protocol);
        if (row.error == 0) {
            ASSERT_GE(s, 0);
            // The type is read back as a Winsock number in a 4-byte int, which checks the
            // translation in both directions.
            int type = 0, length = sizeof(type);
            EXPECT_EQ(0, SockGetOpt(s, kSolSocket, kSoType, reinterpret_cast<char*>(&type), &length));
            EXPECT_EQ(row.type, type);
            SockClose(s);
        } else {
            EXPECT_EQ(-1, s);
            EXPECT_EQ(row.error, SocketLastError());
        }
    }
}

TEST(SocketTest, OptionsTakeWinsockLayouts) {
    const int s = SockOpen(kAfInet, kSockStream, 0);
    ASSERT_GE(s, 0);
    const int32_t one = 1;
    ASSERT_EQ(0, SockSetOpt(s, kSolSocket, kSoReuseAddr, reinterpret_cast<const char*>(&one), 4));
    int32_t value = 0;
    int length = 4;
    ASSERT_EQ(0, SockGetOpt(s, kSolSocket, kSoReuseAddr, reinterpret_cast<char*>(&value), &length));
    // Only non-zero is required, since a host may report an enabled option with a value other than
    // 1.
    EXPECT_NE(0, value);

    // Time-outs are milliseconds on Winsock, a timeval on the host.
    const int32_t ms = 1500;
    ASSERT_EQ(0, SockSetOpt(s, kSolSocket, kSoRcvTimeo, reinterpret_cast<const char*>(&ms), 4));
    timeval tv{};
    socklen_t tvLength = sizeof(tv);
    // The layer's socket number is the host descriptor itself, so the host can be asked what was
    // really stored: 1500 ms must become 1 s and 500000 microseconds.
    ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &tvLength));
    EXPECT_EQ(1, tv.tv_sec);
    EXPECT_EQ(500000, tv.tv_usec);
    // The length is both input and output, so it is set again before the next read.
    length = 4;
    ASSERT_EQ(0, SockGetOpt(s, kSolSocket, kSoRcvTimeo, reinterpret_cast<char*>(&value), &length));
    EXPECT_EQ(1500, value);

    // linger is two 16-bit values on Winsock.
    const Linger on{1, 7};
    // The host's linger holds two ints and is larger than this structure, so the fields have to be
    // converted one by one; the bytes cannot be passed through.
    ASSERT_EQ(0, SockSetOpt(s, kSolSocket, kSoLinger, reinterpret_cast<const char*>(&on), sizeof(on)));
    linger host{};
    socklen_t hostLength = sizeof(host);
    ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_LINGER, &host, &hostLength));
    EXPECT_EQ(1, host.l_onoff);
    EXPECT_EQ(7, host.l_linger);

    // An option number the layer does not know is refused with its own error and does not reach
    // the caller as a success.
    EXPECT_EQ(-1, SockSetOpt(s, kSolSocket, 0x7777, reinterpret_cast<const char*>(&one), 4));
    EXPECT_EQ(kWsaENoProtoOpt, SocketLastError());
    SockClose(s);
}

TEST(SocketTest, NonBlockingModeAndBytesWaiting) {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    uint32_t on = 1;
    ASSERT_EQ(0, SockIoctl(pair.server, kFionbio, &on));
    char buffer[8];
    // Nothing has been sent yet. In blocking mode this call would hang the test; now it must fail
    // at once with the would-block code.
    EXPECT_EQ(-1, SockRecv(pair.server, buffer, sizeof(buffer), 0));
    EXPECT_EQ(kWsaEWouldBlock, SocketLastError());

    ASSERT_EQ(3, SockSend(pair.client, "abc", 3, 0));
    PollItem item;
    item.socket = pair.server;
    item.watchRead = true;
    // Waits until the bytes have crossed the loopback, so that the count read below is not taken
    // too early. The call returns as soon as the socket is readable.
    ASSERT_EQ(1, PollSockets(&item, 1, 10000));
    uint32_t waiting = 0;
    ASSERT_EQ(0, SockIoctl(pair.server, kFionread, &waiting));
    EXPECT_EQ(3u, waiting);
    EXPECT_EQ(-1, SockIoctl(pair.server, 0x1234, &waiting));
    EXPECT_EQ(kWsaEInval, SocketLastError());
}

TEST(PollTest, ConditionsOfOneSocket) {
    // Data left behind by a peer that has closed is still read: a hang-up
    // shows as readable, never as an exception.
    {
        SCOPED_TRACE("data then close");
        TcpPair pair;
        ASSERT_GE(pair.server, 0);
        ASSERT_EQ(2, SockSend(pair.client, "hi", 2, 0));
        SockClose(pair.client);
        // Keeps the destructor from closing the number a second time, when it could already belong
        // to another descriptor.
        pair.client = -1;
        PollItem item;
        item.socket = pair.server;
        item.watchRead = item.watchException = true;
        ASSERT_EQ(1, PollSockets(&item, 1, 10000));
        EXPECT_TRUE(item.readable);
        EXPECT_FALSE(item.exception);
        char buffer[4];
        // The two bytes come first, and only the next read gives 0, the orderly end of the stream.
        EXPECT_EQ(2, SockRecv(pair.server, buffer, sizeof(buffer), 0));
        EXPECT_EQ(0, SockRecv(pair.server, buffer, sizeof(buffer), 0));
    }
    {
        SCOPED_TRACE("urgent data");
        TcpPair pair;
        ASSERT_GE(pair.server, 0);
        // A byte sent out of band is what the exception condition stands for, as in the except set
        // of select.
        ASSERT_EQ(1, SockSend(pair.client, "!", 1, kMsgOob));
        PollItem item;
        item.socket = pair.server;
        item.watchException = true;
        ASSERT_EQ(1, PollSockets(&item, 1, 10000));
        EXPECT_TRUE(item.exception);
    }
    {
        SCOPED_TRACE("time-out succeeds");
        TcpPair pair;
        ASSERT_GE(pair.server, 0);
        // Plants an error so that the final check proves something: a poll that times out with 0
        // items still counts as success and clears it.
        SetSocketLastError(kWsaEInval);
        PollItem item;
        item.socket = pair.server;
        item.watchRead = true;
        item.watchWrite = true;
        // An idle connection has room to send but nothing to read, so one item is ready. Once
        // watchWrite is off, the same socket gives 0 without waiting.
        EXPECT_EQ(1, PollSockets(&item, 1, 0));  // writable only
        EXPECT_FALSE(item.readable);
        EXPECT_TRUE(item.writable);
        item.watchWrite = false;
        EXPECT_EQ(0, PollSockets(&item, 1, 0));
        EXPECT_EQ(0, SocketLastError());
    }
    {
        SCOPED_TRACE("closed socket");
        const int s = SockOpen(kAfInet, kSockDgram, 0);
        SockClose(s);
        PollItem item;
        item.socket = s;
        item.watchRead = true;
        // The host's poll flags a closed descriptor on the item and still succeeds; here the whole
        // call must fail, as select does in Winsock.
        EXPECT_EQ(-1, PollSockets(&item, 1, 0));
        EXPECT_EQ(kWsaENotSock, SocketLastError());
    }
}

TEST(PeerAddressTest, AcceptAndNamesGiveWinsockAddresses) {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    SockAddr peer{};
    int length = sizeof(peer);
    ASSERT_EQ(0, SockGetPeerName(pair.server, &peer, &length));
    // The length comes back as 16, the size of a Winsock IPv4 address.
    EXPECT_EQ(16, length);
    SockAddrIn in;
    std::memcpy(&in, &peer, sizeof(in));
    EXPECT_EQ(kAfInet, in.family);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), in.address);
    // The client never bound a port, so the host chose it and only non-zero can be expected.
    EXPECT_NE(0, in.port);
}

TEST(ResolverTest, LocalhostThroughTheHostResolver) {
    const HostEnt* host = GetHostByName("localhost");
    ASSERT_NE(nullptr, host);
    EXPECT_EQ(kAfInet, host->addrType);
    EXPECT_EQ(4, host->length);
    ASSERT_NE(nullptr, host->addrList[0]);
    uint32_t a;
    std::memcpy(&a, host->addrList[0], 4);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), a);
    EXPECT_EQ(0, SocketLastError());
}

TEST(ResolverTest, RecordsArePerThread) {
    struct Fixed : Resolver {
        int ByName(const char* name, std::string& canonical, std::vector<uint32_t>& addresses) override {
            canonical = name;
            addresses = {htonl(0x0A000001)};
            return 0;
        }
        int ByAddress(uint32_t, std::string&) override { return kWsaTryAgain; }
    } fixed;
    SetResolver(&fixed);
    // The pointer leads into this thread's record. Were the record shared, the lookup of "second"
    // on the other thread would change the name it shows.
    const HostEnt* mine = GetHostByName("first");
    std::thread([] { GetHostByName("second"); }).join();
    EXPECT_STREQ("first", mine->name);
    const uint32_t address = htonl(0x0A000001);
    EXPECT_EQ(nullptr, GetHostByAddr(reinterpret_cast<const char*>(&address), 4, kAfInet));
    EXPECT_EQ(kWsaTryAgain, SocketLastError());
    // An address length of 6 does not fit kAfInet. The error is the family one and not the
    // resolver's kWsaTryAgain, so the length is judged before the resolver's answer counts.
    EXPECT_EQ(nullptr, GetHostByAddr(reinterpret_cast<const char*>(&address), 6, kAfInet));
    EXPECT_EQ(kWsaEAfNoSupport, SocketLastError());
    // The resolver is a local object, so it has to be taken out before it goes out of scope. The
    // checks above are EXPECTs, which do not return early and skip this line.
    SetResolver(nullptr);
}

TEST(ServicesTest, DatabasesOfTheHost) {
    const ServEnt* http = GetServByName("http", "tcp");
    if (http == nullptr) GTEST_SKIP() << "the host has no services database";
    // The port is in network byte order, and the cast compares only its 16 significant bits.
    EXPECT_EQ(htons(80), static_cast<uint16_t>(http->port));
    const ServEnt* byPort = GetServByPort(htons(80), "tcp");
    ASSERT_NE(nullptr, byPort);
    EXPECT_STREQ("http", byPort->name);
    const ProtoEnt* udp = GetProtoByName("udp");
    ASSERT_NE(nullptr, udp);
    EXPECT_EQ(17, udp->proto);
    EXPECT_EQ(nullptr, GetServByName("no-such-service-zq", "tcp"));
    EXPECT_EQ(kWsaNoData, SocketLastError());
}

TEST(InterfacesTest, HostListHoldsTheLoopback) {
    std::vector<InterfaceAddress> list;
    ASSERT_EQ(0, ListInterfaces(list));
    bool loopback = false;
    for (const InterfaceAddress& item : list) loopback = loopback || item.address == htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(loopback);
}

TEST(InterfacesTest, ProviderReplacesTheHostList) {
    SetInterfaceProvider([](std::vector<InterfaceAddress>& out) {
        out = {{htonl(0x0A000001), htonl(0xFF000000)}};
        return 0;
    });
    std::vector<InterfaceAddress> list;
    EXPECT_EQ(0, ListInterfaces(list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(htonl(0x0A000001), list[0].address);
    SetInterfaceProvider(nullptr);
}

}  // namespace
