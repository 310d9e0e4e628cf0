/*
 * Exercises the CCNet socket layer: its counted start and stop, its policies on IPX, large subnets
 * and broadcasts, timed connects, checked sends and receives, selecting, socket sets and look-ups.
 * Fixture tests begin with the layer stopped, so a test that needs sockets starts it first, after
 * its settings, interfaces or resolver are in place. Traffic runs between real sockets on the
 * loopback, and ConnectedTest adds a connected client and server to the plain fixture. Where the
 * layer would hide what the host did, the tests go beneath it through zqplat, to read a bound
 * port, plant a last error or send an urgent byte.
 */
#include "foundation/ccnet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccnetaddr.h"
#include "tests/testsupport/nettest.h"

namespace {

using zqtest::HostOrder;

class NetTest : public zqtest::NetLayerTest {
protected:
    // An IPv4 socket address in Winsock's layout.
    static CCSockAddr Address(const char* dotted, int port) {
        CCSockAddrIn in{};
        in.family = CC_AF_INET;
        in.port = htons(static_cast<uint16_t>(port));
        in.address = htonl(HostOrder(dotted));
        // The copy reads sizeof(CCSockAddr) bytes out of in, and BoundPort copies the other way by
        // sizeof(CCSockAddrIn), so the two structures must have the same size.
        CCSockAddr a;
        std::memcpy(&a, &in, sizeof(a));
        return a;
    }

    // The port a socket is bound to, read below the layer (CCGetSockName
    // reports the interface address).
    static int BoundPort(int socket) {
        // The port comes back in host order, ready to be passed to Address, which swaps it again.
        CCSockAddr a{};
        int length = sizeof(a);
        zqplat::SockGetSockName(socket, &a, &length);
        CCSockAddrIn in;
        std::memcpy(&in, &a, sizeof(in));
        return ntohs(in.port);
    }

    // A TCP listener on 127.0.0.1 with the given backlog.
    static int Listener(int backlog) {
        // Port 0 lets the host pick a free port, so tests cannot collide on a fixed one; callers
        // learn the number from BoundPort. A failed bind or listen gives -1.
        const int s = CCSocket(CC_AF_INET, CC_SOCK_STREAM, 0);
        const CCSockAddr any = Address("127.0.0.1", 0);
        if (CCBind(s, &any, sizeof(any)) != 0 || CCListen(s, backlog) != 0) return -1;
        return s;
    }
};

// ---------------------------------------------------------- start and stop

TEST_F(NetTest, EveryCallRefusesWhileStopped) {
    // One signature serves calls of different kinds: look-ups that return a pointer map null to
    // -1, so a single comparison checks them all. StartNet is deliberately absent from this test.
    struct Row {
        const char* name;
        std::function<long()> call;
        long refused;
    };
    CCSockAddr a = Address("127.0.0.1", 80);
    int length = sizeof(a);
    char buffer[32];
    CCHostEnt host;
    CCServEnt serv;
    CCProtoEnt proto;
    CCSocketSet set;
    CCFdZero(&set);
    CCFdSet(0, &set);
    const CCTimeVal zero{0, 0};
    // CCInetAddr reports failure as 32 one bits. Casting through int32_t turns 0xFFFFFFFF into -1;
    // an unsigned value widened straight to a 64-bit long would be 4294967295 and miss the
    // expected result.
    const Row rows[] = {
        {"socket", [] { return CCSocket(CC_AF_INET, CC_SOCK_STREAM, 0); }, -1},
        {"socket error", [] { return CCSocketError(); }, -1},
        {"close", [] { return CCCloseSocket(0); }, -1},
        {"shutdown", [] { return CCShutdown(0, 1); }, -1},
        {"listen", [] { return CCListen(0, 1); }, -1},
        {"accept", [&] { return CCAccept(0, &a, &length); }, -1},
        {"connect", [&] { return CCConnect(0, &a, sizeof(a)); }, -1},
        {"bind", [&] { return CCBind(0, &a, sizeof(a)); }, -1},
        {"peer name", [&] { return CCGetPeerName(0, &a, &length); }, -1},
        {"sock name", [&] { return CCGetSockName(0, &a, &length); }, -1},
        {"get option", [&] { return CCGetSockOpt(0, CC_SOL_SOCKET, CC_SO_ERROR, buffer, &length); }, -1},
        {"set option", [&] { return CCSetSockOpt(0, CC_SOL_SOCKET, CC_SO_REUSEADDR, buffer, 4); }, -1},
        {"host name", [&] { return CCGetHostName(buffer, sizeof(buffer)); }, -1},
        {"inet addr", [] { return static_cast<long>(static_cast<int32_t>(CCInetAddr("1.2.3.4"))); }, -1},
        {"select", [&] { return CCSelect(0, &set, nullptr, nullptr, &zero); }, -1},
        {"send all", [] { return CCSendAll(0, "x", 1, 0); }, -1},
        {"recv checked", [&] { return CCRecvChecked(0, buffer, 1, 0); }, -1},
        {"recv from", [&] { return CCRecvFrom(0, buffer, 1, 0, nullptr, nullptr); }, -1},
        {"send to", [&] { return CCSendTo(0, "x", 1, 0, &a, sizeof(a)); }, -1},
        {"connect with time-out", [&] { return CCConnectTimeout(0, &a, sizeof(a), 10); }, -1},
        {"host by name", [&] { return CCGetHostByName("localhost", &host) == nullptr ? -1L : 0L; }, -1},
        {"host by addr", [&] { return CCGetHostByAddr(buffer, 4, CC_AF_INET, &host) == nullptr ? -1L : 0L; }, -1},
        {"serv by name", [&] { return CCGetServByName("http", "tcp", &serv) == nullptr ? -1L : 0L; }, -1},
        {"serv by port", [&] { return CCGetServByPort(htons(80), "tcp", &serv) == nullptr ? -1L : 0L; }, -1},
        {"proto by name", [&] { return CCGetProtoByName("tcp", &proto) == nullptr ? -1L : 0L; }, -1},
        {"proto by number", [&] { return CCGetProtoByNumber(6, &proto) == nullptr ? -1L : 0L; }, -1},
        {"inet ntoa", [&] { return CCInetNtoa(0, buffer, sizeof(buffer)) == nullptr ? -1L : 0L; }, -1},
        {"stop", [] { return CCNetStop(); }, -1},
        {"sockets stop", [] { return CCSocketsStop(); }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.refused, row.call());
    }
}

// Two starts need two stops. After the first stop a socket can still be opened; the second brings
// the layer down, and a third finds no start outstanding and returns -1.
TEST_F(NetTest, StartsAndStopsAreCounted) {
    ASSERT_EQ(0, CCNetStart());
    ASSERT_EQ(0, CCNetStart());
    EXPECT_EQ(0, CCNetStop());
    const int s = CCSocket(CC_AF_INET, CC_SOCK_DGRAM, 0);
    EXPECT_GE(s, 0) << "one start is still outstanding";
    CCCloseSocket(s);
    EXPECT_EQ(0, CCNetStop());
    EXPECT_EQ(-1, CCNetStop());
    EXPECT_EQ(-1, CCSocket(CC_AF_INET, CC_SOCK_DGRAM, 0));
}

// CCSocketsStart and CCNetStart raise one shared count, here 1, 2, 1, 0. Either kind of stop
// lowers it, and the layer goes down when it reaches zero, whichever call gets it there.
TEST_F(NetTest, SocketsStartSharesTheCount) {
    ASSERT_EQ(0, CCSocketsStart());
    EXPECT_EQ(1, CCNetIsRunning());
    EXPECT_EQ(0, CCNetStart()) << "raises the running count";
    EXPECT_EQ(0, CCNetStop());
    EXPECT_EQ(0, CCSocketsStop());
    EXPECT_EQ(0, CCNetIsRunning());
}

TEST_F(NetTest, StartHoldsTheLibraryUntilTheLastStop) {
    StartNet();
    StartNet();
    // The library's own count: one start of ours plus this one.
    ASSERT_EQ(1, CCLibraryStart());
    // The extra library start is given back at once, so the two CCNetStop calls alone decide the
    // outcome: still running after the first, down after the second.
    CCLibraryStop();
    CCNetStop();
    EXPECT_EQ(1, CCNetIsRunning());
    CCNetStop();
    EXPECT_EQ(0, CCNetIsRunning());
}

// ------------------------------------------------------------ policies

TEST_F(NetTest, IpxSocketsAreRefusedForGood) {
    StartNet();
    EXPECT_EQ(-1, CCSocket(CC_AF_IPX, CC_SOCK_DGRAM, CC_NSPROTO_IPX));
    // A refusal by the host would leave its own error code here. Finding 4242 afterwards shows
    // that the layer answered the second call from what it remembered of the first.
    zqplat::SetSocketLastError(4242);
    EXPECT_EQ(-1, CCSocket(CC_AF_IPX, CC_SOCK_DGRAM, CC_NSPROTO_IPX));
    EXPECT_EQ(4242, CCSocketError()) << "the second refusal does not reach the host";
}

TEST_F(NetTest, CountHostBits) {
    struct Row {
        const char* name;
        uint32_t value;
        int bits;
    };
    const Row rows[] = {
        {"/24 broadcast", HostOrder("192.168.2.255"), 8},
        {"network's low 1-bit joins the run", HostOrder("192.168.1.255"), 9},
        {"/16 broadcast", HostOrder("10.0.255.255"), 16},
        {"zero", 0, 0},
        {"all ones", 0xFFFFFFFFu, 32},
        {"gap above bit 0", 0x0000FFFDu, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.bits, CCCountHostBits(row.value));
    }
}

// The large-subnet guard runs before the datagram goes out. An unconnected
// stream socket makes the host refuse every datagram the guard lets pass
// (without sending anything), so the error code tells the two apart.
TEST_F(NetTest, SendToGuardsLargeSubnets) {
    // Each interface is a pair of address and mask. A refusal by the guard shows as CC_WSAEACCES;
    // passes means that any other error code is expected.
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> interfaces;
        const char* allowLargeSubnets;  // null: not in the file
        const char* destination;
        bool passes;
    };
    const Row rows[] = {
        {"16 host bits", {{"192.168.1.20", "255.255.255.0"}}, nullptr, "10.255.255.255", false},
        {"8 host bits", {{"192.168.1.20", "255.255.255.0"}}, nullptr, "192.168.1.255", true},
        {"broadcast, /16 interface", {{"10.0.0.2", "255.255.0.0"}}, nullptr, "255.255.255.255", false},
        {"broadcast, no interface", {}, nullptr, "255.255.255.255", false},
        {"broadcast, all /24",
         {{"192.168.1.20", "255.255.255.0"}, {"192.168.7.3", "255.255.255.0"}},
         nullptr,
         "255.255.255.255",
         true},
        {"broadcast, one of two /16", {{"192.168.1.20", "255.255.255.0"}, {"10.0.0.2", "255.255.0.0"}}, nullptr,
         "255.255.255.255", false},
        {"switch on", {{"10.0.0.2", "255.255.0.0"}}, "Enable", "10.255.255.255", true},
        {"switch off by text", {{"10.0.0.2", "255.255.0.0"}}, "FALSE", "10.255.255.255", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp has already run once for this test, so each row first undoes the earlier set-up
        // and then builds a fresh fixture around its own settings and interfaces.
        TearDown();
        SetInterfaces(row.interfaces);
        settings_ = "[Settings]\n";
        // Without a value for the switch another key is written instead, so the settings file has
        // content but lacks AllowLargeSubnets, and the default applies.
        if (row.allowLargeSubnets != nullptr) WriteSetting("AllowLargeSubnets", row.allowLargeSubnets);
        else WriteSetting("DNSLookup", "Enable");
        NetLayerTest::SetUp();
        // The interfaces are set again after the fresh set-up and before StartNet, so the layer
        // starts with this row's table.
        SetInterfaces(row.interfaces);
        StartNet();
        const int s = CCSocket(CC_AF_INET, CC_SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        const CCSockAddr to = Address(row.destination, 9);
        EXPECT_EQ(-1, CCSendTo(s, "x", 1, 0, &to, sizeof(to)));
        if (row.passes) {
            EXPECT_NE(CC_WSAEACCES, CCSocketError());
        } else {
            EXPECT_EQ(CC_WSAEACCES, CCSocketError());
        }
        CCCloseSocket(s);
    }
}

TEST_F(NetTest, BroadcastOptionFollowsTheSwitch) {
    struct Row {
        const char* name;
        const char* value;
        int32_t applied;
    };
    const Row rows[] = {{"on by default", nullptr, 1}, {"off", "off", 0}, {"on", "Enable", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        settings_ = "[Settings]\n";
        // A null value is written as empty text, and broadcasting is then still on.
        WriteSetting("AllowBroadcasts", row.value != nullptr ? row.value : "");
        NetLayerTest::SetUp();
        StartNet();
        const int s = CCSocket(CC_AF_INET, CC_SOCK_DGRAM, 0);
        const int32_t one = 1;
        // The call asks for 1 in each row and reports success even where the switch turns the
        // request into 0. The caller is not told, so the option has to be read back.
        EXPECT_EQ(0, CCSetSockOpt(s, CC_SOL_SOCKET, CC_SO_BROADCAST, reinterpret_cast<const char*>(&one), 4));
        int32_t value = -1;
        int length = 4;
        ASSERT_EQ(0, CCGetSockOpt(s, CC_SOL_SOCKET, CC_SO_BROADCAST, reinterpret_cast<char*>(&value), &length));
        // The host may report an enabled option as any nonzero number, so the value is reduced to
        // 0 or 1 before comparing.
        EXPECT_EQ(row.applied, value != 0 ? 1 : 0);
        CCCloseSocket(s);
    }
}

TEST_F(NetTest, SockNameReportsTheInterfaceAddressAndTheRealPort) {
    SetInterfaces({{"192.168.1.20", "255.255.255.0"}});
    StartNet();
    const int s = Listener(1);
    ASSERT_GE(s, 0);
    CCSockAddr a{};
    int length = sizeof(a);
    ASSERT_EQ(0, CCGetSockName(s, &a, &length));
    CCSockAddrIn in;
    std::memcpy(&in, &a, sizeof(in));
    EXPECT_EQ(htonl(HostOrder("192.168.1.20")), in.address);
    EXPECT_EQ(BoundPort(s), ntohs(in.port));
    CCCloseSocket(s);
}

// ------------------------------------------------------------ connect

TEST_F(NetTest, ConnectTimeout) {
    StartNet();
    {
        SCOPED_TRACE("listening port");
        const int listener = Listener(4);
        const CCSockAddr to = Address("127.0.0.1", BoundPort(listener));
        const int s = CCSocket(CC_AF_INET, CC_SOCK_STREAM, 0);
        EXPECT_EQ(0, CCConnectTimeout(s, &to, sizeof(to), 20000));
        // The query just has to succeed on the connected socket; the number of waiting bytes is
        // not examined.
        uint32_t waiting = 0;
        EXPECT_EQ(0, CCIoctlSocket(s, CC_FIONREAD, &waiting));
        CCCloseSocket(s);
        CCCloseSocket(listener);
    }
    {
        // The host reports the refusal as writable: the pending error, not
        // the time-out, must decide.
        SCOPED_TRACE("bound port that does not listen");
        // Binding without listening keeps the port occupied, so no other program can listen there
        // and the host refuses the connection.
        const int bound = CCSocket(CC_AF_INET, CC_SOCK_STREAM, 0);
        const CCSockAddr any = Address("127.0.0.1", 0);
        ASSERT_EQ(0, CCBind(bound, &any, sizeof(any)));
        const CCSockAddr to = Address("127.0.0.1", BoundPort(bound));
        const int s = CCSocket(CC_AF_INET, CC_SOCK_STREAM, 0);
        // With ten minutes allowed, a quick CC_WSAECONNREFUSED can only come from the pending
        // error, not from the time running out.
        EXPECT_EQ(-1, CCConnectTimeout(s, &to, sizeof(to), 600000));
        EXPECT_EQ(CC_WSAECONNREFUSED, CCSocketError());
        CCCloseSocket(s);
        CCCloseSocket(bound);
    }
}

TEST_F(NetTest, ConnectTimeoutRunsOutOnAFullBacklog) {
    StartNet();
    const int listener = Listener(0);
    ASSERT_GE(listener, 0);
    const CCSockAddr to = Address("127.0.0.1", BoundPort(listener));
    // The host queues a few connections beyond a backlog of 0; the first
    // that finds the queue full is never answered.
    std::vector<int> clients;
    bool timedOut = false;
    // Clients stay open until the end because closing one could free its place in the queue. The
    // loop stops at the first failure; sixteen attempts are the limit for filling the queue.
    for (int i = 0; i < 16 && !timedOut; ++i) {
        const int s = CCSocket(CC_AF_INET, CC_SOCK_STREAM, 0);
        clients.push_back(s);
        // The 300 ms are spent just on the attempt that gets no answer, since connections the host
        // still queues complete at once.
        if (CCConnectTimeout(s, &to, sizeof(to), 300) != 0) {
            EXPECT_EQ(CC_WSAETIMEDOUT, CCSocketError());
            timedOut = true;
        }
    }
    EXPECT_TRUE(timedOut);
    for (int s : clients) CCCloseSocket(s);
    CCCloseSocket(listener);
}

// ------------------------------------------------------------ send and receive

class ConnectedTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        StartNet();
        // The listener has to exist before the client connects. Its backlog lets the host complete
        // the connection before CCAccept runs, so one thread can play both ends.
        listener_ = Listener(4);
        ASSERT_GE(listener_, 0);
        const CCSockAddr to = Address("127.0.0.1", BoundPort(listener_));
        client_ = CCSocket(CC_AF_INET, CC_SOCK_STREAM, 0);
        ASSERT_EQ(0, CCConnectTimeout(client_, &to, sizeof(to), 20000));  // leaves it non-blocking
        server_ = CCAccept(listener_, nullptr, nullptr);
        ASSERT_GE(server_, 0);
    }
    // Sockets are closed while the layer is still running, before the base class tears it down. A
    // -1 is skipped: either set-up stopped early or the test closed that socket itself.
    void TearDown() override {
        for (int s : {client_, server_, listener_}) {
            if (s >= 0) CCCloseSocket(s);
        }
        NetTest::TearDown();
    }

    // Waits (10 s at most) until the socket shows the condition.
    bool WaitFor(int socket, bool exception) {
        // CCSelect rewrites the set to the sockets that are ready, so it is built anew for each
        // call. A time-out gives 0 and an error -1, and both come back as false.
        CCSocketSet set;
        CCFdZero(&set);
        CCFdSet(socket, &set);
        const CCTimeVal wait{10, 0};
        return CCSelect(0, exception ? nullptr : &set, nullptr, exception ? &set : nullptr, &wait) == 1;
    }

    int listener_ = -1, client_ = -1, server_ = -1;
};

// A length of 0 is refused like a negative one, so callers cannot treat an empty send as a
// success. The other rows use the connected client, which leaves one bad argument per row.
TEST_F(ConnectedTest, SendAllRefusals) {
    struct Row {
        const char* name;
        int socket;
        const char* data;
        int length;
    };
    const Row rows[] = {
        {"no socket", -1, "abc", 3},
        {"null data", client_, nullptr, 3},
        {"nothing to send", client_, "abc", 0},
        {"negative length", client_, "abc", -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(-1, CCSendAll(row.socket, row.data, row.length, 0));
    }
}

TEST_F(ConnectedTest, SendAllWaitsForRoomOnANonBlockingSocket) {
    // Far more than the socket buffers hold: the sender meets a full buffer
    // and must wait for the reader rather than report a part as done.
    const int total = 16 * 1024 * 1024;
    std::vector<char> data(total);
    // Since 7 is odd, the bytes run through all 256 values before repeating: 0, 7, 14 and so on,
    // with index 37 giving 259 - 256 = 3. Lost or swapped pieces therefore show up in the
    // comparison unless they are shifted by a multiple of 256.
    for (int i = 0; i < total; ++i) data[i] = static_cast<char>(i * 7);
    std::vector<char> received;
    // CCSendAll does not return until everything has been handed over, so the reading must happen
    // on another thread; on the same one the sender would wait for ever.
    std::thread reader([&] {
        CCNetStart();
        std::vector<char> block(65536);
        while (static_cast<int>(received.size()) < total) {
            // A time-out here, or an error or closed peer below, ends the loop and leaves received
            // shorter than data.
            if (!WaitFor(server_, false)) break;
            const int n = CCRecvChecked(server_, block.data(), static_cast<int>(block.size()), 0);
            if (n <= 0) break;
            received.insert(received.end(), block.begin(), block.begin() + n);
        }
        CCNetStop();
    });
    EXPECT_EQ(total, CCSendAll(client_, data.data(), total, 0));
    // The reader fills received without a lock, so the vector may be looked at only after the
    // join.
    reader.join();
    EXPECT_TRUE(received == data);
}

TEST_F(ConnectedTest, UrgentDataRefusesSendAndReceive) {
    // The urgent byte is sent beneath the layer. It arrives in its own time, so the test waits for
    // the exception condition on the client before trying the calls that must refuse.
    ASSERT_EQ(1, zqplat::SockSend(server_, "!", 1, zqplat::kMsgOob));
    ASSERT_TRUE(WaitFor(client_, true));
    char buffer[4];
    EXPECT_EQ(-1, CCSendAll(client_, "abc", 3, 0));
    EXPECT_EQ(-1, CCRecvChecked(client_, buffer, sizeof(buffer), 0));
}

TEST_F(ConnectedTest, SelectReadsWhatAClosedPeerLeft) {
    ASSERT_EQ(2, CCSendAll(server_, "hi", 2, 0));
    // The peer is gone but its two bytes still wait at the client. They must count as readable,
    // and the closing must not be reported as an exception.
    CCCloseSocket(server_);
    // Marks the socket as closed, so TearDown does not close the number a second time.
    server_ = -1;
    CCSocketSet read, except;
    CCFdZero(&read);
    CCFdSet(client_, &read);
    CCFdZero(&except);
    CCFdSet(client_, &except);
    const CCTimeVal wait{10, 0};
    ASSERT_EQ(1, CCSelect(0, &read, nullptr, &except, &wait));
    EXPECT_EQ(1, CCFdIsSet(client_, &read));
    EXPECT_EQ(0, CCFdIsSet(client_, &except));
    char buffer[4];
    // The first call returns the 2 bytes present although 4 were asked for; the 0 that follows
    // means the end of the stream.
    EXPECT_EQ(2, CCRecvChecked(client_, buffer, sizeof(buffer), 0));
    EXPECT_EQ(0, CCRecvChecked(client_, buffer, sizeof(buffer), 0));
}

TEST_F(ConnectedTest, SelectTimeOutLeavesNoError) {
    CCSocketSet read;
    CCFdZero(&read);
    CCFdSet(server_, &read);
    // The planted value shows that a time-out sets the error to 0 rather than leaving an older one
    // behind. The wait is 1000 microseconds, one millisecond.
    zqplat::SetSocketLastError(4242);
    const CCTimeVal wait{0, 1000};
    EXPECT_EQ(0, CCSelect(0, &read, nullptr, nullptr, &wait));
    EXPECT_EQ(0u, read.count);
    EXPECT_EQ(0, CCSocketError());

    CCSocketSet none;
    CCFdZero(&none);
    // An empty set is an error, so CCSelect cannot be used as a plain sleep.
    EXPECT_EQ(-1, CCSelect(0, &none, nullptr, nullptr, &wait)) << "no socket to wait on";
    const CCTimeVal negative{-1, 0};
    EXPECT_EQ(-1, CCSelect(0, &read, nullptr, nullptr, &negative));
}

// ------------------------------------------------------------ sets

TEST(SocketSetTest, SixtyFourSlots) {
    CCSocketSet set;
    CCFdZero(&set);
    // The numbers 100 to 163 fill the 64 slots. They need not be open sockets, because a set just
    // stores numbers. The 65th is left out, and CCFdIsSet then answers 0 for it.
    for (int s = 100; s < 164; ++s) CCFdSet(s, &set);
    ASSERT_EQ(64u, set.count);
    CCFdSet(500, &set);
    EXPECT_EQ(64u, set.count);
    EXPECT_EQ(0, CCFdIsSet(500, &set));
    CCFdSet(-1, &set);
    EXPECT_EQ(64u, set.count);
}

TEST(SocketSetTest, ClearRemovesTheFirstOccurrenceAndKeepsOrder) {
    CCSocketSet set;
    CCFdZero(&set);
    // Duplicates are kept: the set holds 5, 7, 5, 9. Clearing 5 takes out the first one and moves
    // the rest down to 7, 5, 9, so 5 is still a member. Clearing an absent socket returns 0 as
    // well.
    for (int s : {5, 7, 5, 9}) CCFdSet(s, &set);
    EXPECT_EQ(0, CCFdClear(5, &set));
    ASSERT_EQ(3u, set.count);
    EXPECT_EQ(7, set.sockets[0]);
    EXPECT_EQ(5, set.sockets[1]);
    EXPECT_EQ(9, set.sockets[2]);
    EXPECT_EQ(1, CCFdIsSet(5, &set));
    EXPECT_EQ(0, CCFdClear(42, &set));
    EXPECT_EQ(3u, set.count);
}

// ------------------------------------------------------------ look-ups

TEST_F(NetTest, LookUpsCopyTheThreadsRecord) {
    StartNet();
    CCHostEnt host{};
    // The result is the caller's own record, not a pointer into the layer's. Its addresses are raw
    // bytes in network order, hence the memcpy.
    ASSERT_EQ(&host, CCGetHostByName("localhost", &host));
    uint32_t a;
    std::memcpy(&a, host.addrList[0], 4);
    EXPECT_EQ(htonl(HostOrder("127.0.0.1")), a);

    CCProtoEnt proto{};
    ASSERT_EQ(&proto, CCGetProtoByNumber(6, &proto));
    EXPECT_EQ(6, proto.proto);
}

TEST_F(NetTest, HostsWithoutANameAreNotFound) {
    zqtest::TableResolver resolver;
    // The resolver reports success here, but with an empty name. The layer turns that into not
    // found and leaves the socket error at 0, so callers must go by the null pointer.
    resolver.byAddress.push_back({htonl(HostOrder("10.1.2.3")), {0, "", {}}});
    zqplat::SetResolver(&resolver);
    StartNet();
    const uint32_t address = htonl(HostOrder("10.1.2.3"));
    CCHostEnt host{};
    EXPECT_EQ(nullptr, CCGetHostByAddr(reinterpret_cast<const char*>(&address), 4, CC_AF_INET, &host));
    EXPECT_EQ(0, CCSocketError());
    EXPECT_EQ(1, resolver.addressCalls);
}

TEST_F(NetTest, InetNtoaCutsToTheBuffer) {
    StartNet();
    struct Row {
        const char* name;
        int size;
        const char* text;
    };
    // The size includes the terminator: 8 leaves room for the 7 characters of 192.168, and 1 for
    // an empty text.
    const Row rows[] = {{"room", 16, "192.168.10.200"}, {"cut", 8, "192.168"}, {"terminator only", 1, ""}};
    const uint32_t address = htonl(HostOrder("192.168.10.200"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[16];
        // Filling the buffer with x makes a missing terminator visible in the comparison.
        std::memset(buffer, 'x', sizeof(buffer));
        ASSERT_EQ(buffer, CCInetNtoa(address, buffer, row.size));
        EXPECT_STREQ(row.text, buffer);
    }
    char buffer[4];
    // Size 0 has no room even for the terminator, so the answer is null instead of a cut text.
    EXPECT_EQ(nullptr, CCAddrToText(address, buffer, 0));
}

// Comparing with the host's own htons and htonl keeps the test valid for either byte order. No
// start is needed for these conversions.
TEST(ByteOrderTest, SwapsToNetworkOrder) {
    EXPECT_EQ(htons(0x1234), CCHtons(0x1234));
    EXPECT_EQ(htonl(0x12345678u), CCHtonl(0x12345678u));
    EXPECT_EQ(0x1234, CCNtohs(CCHtons(0x1234)));
    EXPECT_EQ(0x12345678u, CCNtohl(CCHtonl(0x12345678u)));
}

}  // namespace
