/*
 * Checks the layer's settings and switches, its service table, the recognition and building of
 * addresses, name look-up with its quiet time after failures, the tests for local subnets, and the
 * helpers that open and close sockets. Look-ups go to a table resolver that counts its calls,
 * which tells an answer refused inside the layer from one the resolver gave. A tick count moved by
 * hand drives the quiet time, so no test has to wait for it. Settings and interfaces are put in
 * place before StartNet.
 */
#include "foundation/ccnetaddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "foundation/ccnetif.h"
#include "foundation/ccprofile.h"
#include "foundation/ccstring.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/nettest.h"

namespace {

using zqtest::HostOrder;

// Gives the address in network order, as records and socket addresses hold it.
// CCIsOutsideLocalNetworks and CCIsSubnetAddress take host order instead, so their tests use
// HostOrder directly.
uint32_t Net(const char* dotted) { return htonl(HostOrder(dotted)); }

class NetAddrTest : public zqtest::NetLayerTest {};

// ------------------------------------------------------------- settings

TEST(NetSwitchTest, OffTextsInAnyCase) {
    struct Row {
        const char* value;
        int on;
    };
    // Only a whole off word switches off, whatever its case. Everything else counts as on,
    // including empty text, No and the near miss Disabled, so a misspelt value turns a switch on.
    const Row rows[] = {{"Disable", 0}, {"disable", 0}, {"0", 0},    {"OFF", 0},     {"off", 0},
                        {"False", 0},   {"fAlSe", 0},   {"Enable", 1}, {"1", 1},     {"yes", 1},
                        {"", 1},        {"Disabled", 1}, {"No", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(row.on, CCNetSwitchIsOn(row.value));
    }
}

TEST_F(NetAddrTest, SettingsAndTheirDefaults) {
    WriteSetting("DNSLookup", "  off  ");
    WriteSetting("Custom", "value");
    StartNet();
    struct Row {
        const char* key;
        int result;
        const char* value;
    };
    // A known switch that is absent from the file still returns 0 along with its default, whereas
    // an unknown key returns -1. Only DNSLookup and Custom were written here.
    const Row rows[] = {
        {"DNSLookup", 0, "off"},          // trimmed
        {"dnslookup", 0, "off"},          // keys without case
        {"AllowLargeSubnets", 0, "Disable"},
        {"AllowBroadcasts", 0, "Enable"},
        {"ArpRouteExecution", 0, "Enable"},
        {"Custom", 0, "value"},
        {"Unknown", -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // The junk must be gone afterwards even for the unknown key: a failed read empties the
        // buffer.
        char buffer[32] = "junk";
        EXPECT_EQ(row.result, CCNetGetSetting("Settings", row.key, buffer, sizeof(buffer)));
        EXPECT_STREQ(row.value, buffer);
    }
}

TEST_F(NetAddrTest, SetSettingWritesTheFileAndTheSwitch) {
    zqtest::TableResolver resolver;
    resolver.byName.push_back({"box", {0, "box", {Net("10.0.0.9")}}});
    zqplat::SetResolver(&resolver);
    StartNet();
    CCHostEnt host;
    ASSERT_NE(nullptr, CCResolveHost("box", &host));
    // The change works at once, without a restart: the next look-up of the same name fails, and
    // the resolver's count stays at 1 because it is no longer asked.
    EXPECT_EQ(0, CCNetSetSetting("Settings", "DNSLookup", "False"));
    EXPECT_EQ(nullptr, CCResolveHost("box", &host));
    EXPECT_EQ(1, resolver.nameCalls);
    char buffer[16];
    EXPECT_EQ(0, CCNetGetSetting("Settings", "DNSLookup", buffer, sizeof(buffer)));
    EXPECT_STREQ("False", buffer);
    // The profile is flushed first so that the new value can be found by reading the host file
    // directly.
    CCFlushProfile(CCNetSettingsFile());
    EXPECT_NE(std::string::npos, zqtest::ReadHostFile(HostPath("zqpts.ini")).find("DNSLookup=False"));

    // The -1 reports that no switch has this name, not that the write failed; the following read
    // finds the key.
    EXPECT_EQ(-1, CCNetSetSetting("Settings", "NoSuchSwitch", "1")) << "written, but no switch";
    EXPECT_EQ(0, CCNetGetSetting("Settings", "NoSuchSwitch", buffer, sizeof(buffer)));
}

// --------------------------------------------------------------- services

TEST_F(NetAddrTest, ServiceTable) {
    StartNet();
    struct Row {
        const char* name;
        int index;
        int result, family, type, protocol, port;
    };
    // For a service with several ports, index 0 means the same as 1: PrintTcp gives 9100 for both,
    // then 9101 for 2 and 9102 for 3. Index 4 and -1 lie outside its range and are refused. Ports
    // are plain host-order numbers.
    const Row rows[] = {
        {"http", 0, 0, 2, 1, 0, 80},
        {"http", 9, 0, 2, 1, 0, 80},  // fixed ports ignore the index
        {"HTTP", 0, 0, 2, 1, 0, 80},
        {"PrintTcp", 0, 0, 2, 1, 0, 9100},
        {"PrintTcp", 1, 0, 2, 1, 0, 9100},
        {"PrintTcp", 2, 0, 2, 1, 0, 9101},
        {"PrintTcp", 3, 0, 2, 1, 0, 9102},
        {"PrintTcp", 4, -1, 0, 0, 0, 0},
        {"PrintTcp", -1, -1, 0, 0, 0, 0},
        {"printspx", 3, 0, 6, 1, 1256, 16428},
        {"rcfg", 2, 0, 6, 1, 1256, 16412},
        {"scantcp", 2, 0, 2, 1, 0, 9291},
        {"scanspx", 0, 0, 6, 1, 1256, 16397},
        {"snmpudp", 0, 0, 2, 2, 0, 161},
        {"snmpipx", 0, 0, 6, 2, 1004, 36879},
        {"spx2packet", 0, 0, 6, 5, 1257, 0},
        {"ping", 0, 0, 2, 3, 1, 0},
        {"slp", 0, 0, 2, 2, 17, 427},
        {"qrvtcp", 0, 0, 2, 1, 0, 55559},
        {"gopher", 0, -1, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.index));
        int family = 0, type = 0, protocol = 0, port = 0;
        ASSERT_EQ(row.result, CCGetServiceInfo(row.name, row.index, &family, &type, &protocol, &port));
        // A refused row ends here, so its zeros are fillers and not promised outputs.
        if (row.result != 0) continue;
        EXPECT_EQ(row.family, family);
        EXPECT_EQ(row.type, type);
        EXPECT_EQ(row.protocol, protocol);
        EXPECT_EQ(row.port, port);
    }
}

// -------------------------------------------------------------- addresses

TEST(AddressKindTest, Kinds) {
    struct Row {
        const char* text;
        int kind;
    };
    // The form of the text decides, not its values. Eight hex digits, a dot or dash and twelve
    // more give 1; twelve alone give 3; digits with three dots give 2, even with an empty part.
    // With one digit missing or wrong the text falls back to 4, a name. 1.2.3.4.5 has a dot too
    // many and is a name as well.
    const Row rows[] = {
        {"192.168.1.1", 2},
        {"0000000A.00C0DEADBEEF", 1},
        {"0000000a-00c0deadbeef", 1},
        {"00C0DEADBEEF", 3},
        {"server-1", 4},
        {"_x", 0},
        {"1..2.3", 2},
        {"a.b.c.d", 4},
        {"1.2.3.4.5", 4},
        {"-lead", 4},
        {"", 0},
        {"0000000A.00C0DEADBEE", 4},  // one digit short
        {"0000000A.00C0DEADBEEG", 4},
        {"00C0DEADBEEF0", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.kind, CCAddressKind(row.text));
    }
    EXPECT_EQ(0, CCAddressKind(nullptr));
}

TEST_F(NetAddrTest, MakeSockAddr) {
    StartNet();
    struct Row {
        const char* name;
        const char* host;
        int result;
        uint32_t address;  // network order
    };
    // The strict check comes at this stage: 1..2.3 has the dotted form for CCAddressKind, but its
    // empty part is refused here, as is 400, which does not fit in a byte.
    const Row rows[] = {
        {"limited broadcast", "255.255.255.255", 0, 0xFFFFFFFFu},
        {"any", "0.0.0.0", 0, 0},
        {"loopback", "127.0.0.1", 0, Net("127.0.0.1")},
        {"dotted", "10.20.30.40", 0, Net("10.20.30.40")},
        {"part out of range", "10.20.30.400", -1, 0},
        {"empty part", "1..2.3", -1, 0},
        {"localhost", "localhost", 0, Net("127.0.0.1")},
        {"localhost in capitals", "LocalHost", 0, Net("127.0.0.1")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCSockAddr a;
        // The filler shows which bytes are really written; without it the check of the eight zero
        // bytes could pass by luck.
        std::memset(&a, 0x5A, sizeof(a));
        ASSERT_EQ(row.result, CCMakeSockAddr(row.host, CC_AF_INET, 8080, &a));
        // The family is set even when the host text is refused, so it is checked before failed
        // rows are skipped.
        EXPECT_EQ(CC_AF_INET, a.family);
        if (row.result != 0) continue;
        CCSockAddrIn in;
        std::memcpy(&in, &a, sizeof(in));
        EXPECT_EQ(row.address, in.address);
        // The port is given in host order and stored swapped: 8080 is 0x1F90, held as the bytes 1F
        // 90.
        EXPECT_EQ(htons(8080), in.port);
        EXPECT_EQ(0, std::memcmp(in.zero, "\0\0\0\0\0\0\0\0", 8));
    }
}

TEST_F(NetAddrTest, MakeSockAddrOfIpxAndOtherFamilies) {
    StartNet();
    CCSockAddr a;
    // The hex digits become bytes in the order written, so 0000000A is stored as 00 00 00 0A. The
    // socket number is swapped to network order like a port.
    ASSERT_EQ(0, CCMakeSockAddr("0000000A.00C0DEADBEEF", CC_AF_IPX, 0x4567, &a));
    CCSockAddrIpx ipx;
    std::memcpy(&ipx, &a, sizeof(ipx));
    EXPECT_EQ(CC_AF_IPX, ipx.family);
    const unsigned char network[4] = {0, 0, 0, 0x0A};
    const unsigned char node[6] = {0x00, 0xC0, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(0, std::memcmp(network, ipx.network, 4));
    EXPECT_EQ(0, std::memcmp(node, ipx.node, 6));
    EXPECT_EQ(htons(0x4567), ipx.socket);

    // An invalid hex digit and a node that is too short both fail; the text is not padded.
    EXPECT_EQ(-1, CCMakeSockAddr("0000000A.00C0DEADBEEX", CC_AF_IPX, 1, &a));
    EXPECT_EQ(-1, CCMakeSockAddr("0000000A.00C0", CC_AF_IPX, 1, &a));
    // For a family other than the internet and IPX ones the call succeeds without judging the host
    // text; the family is what the test relies on.
    ASSERT_EQ(0, CCMakeSockAddr("whatever", 17, 1, &a));
    EXPECT_EQ(17, a.family);
}

TEST_F(NetAddrTest, NamesResolveThroughTheResolver) {
    zqtest::TableResolver resolver;
    // The record has two addresses, and the socket address takes the first.
    resolver.byName.push_back({"box", {0, "box.example", {Net("10.0.0.9"), Net("10.0.0.10")}}});
    zqplat::SetResolver(&resolver);
    StartNet();
    CCSockAddr a;
    ASSERT_EQ(0, CCMakeSockAddr("box", CC_AF_INET, 1, &a));
    CCSockAddrIn in;
    std::memcpy(&in, &a, sizeof(in));
    EXPECT_EQ(Net("10.0.0.9"), in.address);
    EXPECT_EQ(-1, CCMakeSockAddr("unknown", CC_AF_INET, 1, &a));
    EXPECT_EQ(0, CCMakeSockAddr("localhost", CC_AF_INET, 1, &a));
    // The two calls are for box and unknown; localhost is answered inside the layer.
    EXPECT_EQ(2, resolver.nameCalls) << "localhost is never asked for";
}

// ------------------------------------------------------------- resolution

class BackoffTest : public NetAddrTest {
protected:
    // The layer takes a plain function as its tick source, so both this method and the count it
    // reads are static.
    static uint32_t Ticks() { return now_; }
    void SetUp() override {
        NetAddrTest::SetUp();
        // The count is shared by all tests of the class, so each one sets it back before use.
        now_ = 1000;
        CCNetSetTickSource(&BackoffTest::Ticks);
        // The records cover the cases that matter to the quiet time: good succeeds, broken fails
        // with an unexpected error, and missing fails with the ordinary not found. The loopback
        // has its own entry because it is still asked for during the quiet time.
        resolver_.byName.push_back({"good", {0, "good", {Net("10.0.0.1")}}});
        resolver_.byName.push_back({"broken", {zqplat::kWsaETimedOut, "", {}}});
        resolver_.byName.push_back({"127.0.0.1", {0, "localhost", {Net("127.0.0.1")}}});
        resolver_.byName.push_back({"missing", {CC_WSAHOST_NOT_FOUND, "", {}}});
        zqplat::SetResolver(&resolver_);
    }
    bool Resolves(const char* name) {
        CCHostEnt host;
        return CCResolveHost(name, &host) != nullptr;
    }

    static inline uint32_t now_ = 0;
    zqtest::TableResolver resolver_;
};

TEST_F(BackoffTest, AnUnexpectedErrorBlocksLookUpsForAMinute) {
    StartNet();
    EXPECT_FALSE(Resolves("broken"));
    EXPECT_EQ(1, resolver_.nameCalls);
    // The failure happened at tick 1000. At 60999 one millisecond is still missing, and at 61000
    // the full 60000 have passed and look-ups work again.
    now_ += 59999;
    EXPECT_FALSE(Resolves("good"));
    EXPECT_EQ(1, resolver_.nameCalls) << "blocked without asking";
    EXPECT_TRUE(Resolves("127.0.0.1")) << "the loopback is always looked up";
    EXPECT_EQ(2, resolver_.nameCalls);
    now_ += 1;
    EXPECT_TRUE(Resolves("good"));
    EXPECT_TRUE(Resolves("good"));
}

TEST_F(BackoffTest, TheQuietTimeSurvivesTheTickCountsWrap) {
    // This start lies 0x1000 = 4096 ms before the 32-bit count wraps. At 55903 after the wrap,
    // 4096 + 55903 = 59999 ms have passed, and one more tick completes the minute. The elapsed
    // time must be an unsigned difference for this to hold.
    now_ = 0xFFFFF000u;
    StartNet();
    EXPECT_FALSE(Resolves("broken"));
    now_ = 60000 - 0x1000 - 1;  // one millisecond short, across the wrap
    EXPECT_FALSE(Resolves("good"));
    EXPECT_EQ(1, resolver_.nameCalls);
    now_ += 1;
    EXPECT_TRUE(Resolves("good"));
}

// Not found is a valid answer from a working resolver, so it starts no quiet time: the next name
// is asked for at once, which makes two calls.
TEST_F(BackoffTest, NotFoundIsNoFailure) {
    StartNet();
    EXPECT_FALSE(Resolves("missing"));
    EXPECT_TRUE(Resolves("good"));
    EXPECT_EQ(2, resolver_.nameCalls);
}

TEST_F(BackoffTest, SwitchAndNamesThatAreNeverLookedUp) {
    WriteSetting("DNSLookup", "oFF");
    StartNet();
    EXPECT_FALSE(Resolves("good"));
    // The switch is stricter than the quiet time, since it stops even the loopback look-up.
    // Reverse look-ups obey it too, so neither counter moves.
    EXPECT_FALSE(Resolves("127.0.0.1"));
    const uint32_t address = Net("10.0.0.1");
    CCHostEnt host;
    EXPECT_EQ(nullptr, CCResolveAddress(reinterpret_cast<const char*>(&address), 4, CC_AF_INET, &host));
    EXPECT_EQ(0, resolver_.nameCalls + resolver_.addressCalls);
}

TEST_F(BackoffTest, NoLookUpNamesAndAddresses) {
    StartNet();
    // Both addresses are refused in each direction, as dotted names and as binary addresses,
    // before the resolver is asked.
    EXPECT_FALSE(Resolves("192.0.0.192"));
    EXPECT_FALSE(Resolves("0.0.0.0"));
    CCHostEnt host;
    for (const char* dotted : {"0.0.0.0", "192.0.0.192"}) {
        SCOPED_TRACE(dotted);
        const uint32_t address = Net(dotted);
        EXPECT_EQ(1, CCIsNoLookupAddress(address));
        EXPECT_EQ(nullptr, CCResolveAddress(reinterpret_cast<const char*>(&address), 4, CC_AF_INET, &host));
    }
    // The match is exact: the neighbouring address may be looked up.
    EXPECT_EQ(0, CCIsNoLookupAddress(Net("192.0.0.193")));
    EXPECT_EQ(0, resolver_.nameCalls + resolver_.addressCalls);
}

TEST_F(BackoffTest, ADottedNameNotFoundIsLookedUpInReverse) {
    resolver_.byAddress.push_back({Net("10.1.2.3"), {0, "ten.example", {}}});
    StartNet();
    CCHostEnt host;
    ASSERT_NE(nullptr, CCResolveHost("10.1.2.3", &host));
    EXPECT_STREQ("ten.example", host.name);
    EXPECT_EQ(1, resolver_.addressCalls);
}

TEST_F(BackoffTest, LookupHost) {
    resolver_.byAddress.push_back({Net("10.0.0.1"), {0, "good.example.org", {}}});
    StartNet();
    struct Row {
        const char* name;
        const char* address;  // dotted, or null
        const char* host;
        int size;
        int result;
        const char* nameOut;
        const char* addressOut;
    };
    // An address, when given, is looked up in reverse; otherwise the host text is used. The dotted
    // text has no forward record and so also ends up with the reverse name. In the cut row, size 5
    // leaves four characters plus the terminator, turning good.example.org into good.
    const Row rows[] = {
        {"by name", nullptr, "good", 32, 0, "good", "10.0.0.1"},
        {"by dotted name", nullptr, "10.0.0.1", 32, 0, "good.example.org", "10.0.0.1"},
        {"by address, cut", "10.0.0.1", nullptr, 5, 0, "good", "10.0.0.1"},
        {"empty name", nullptr, "", 32, -1, "", ""},
        {"null name", nullptr, nullptr, 32, -1, "", ""},
        {"unknown", nullptr, "missing", 32, -1, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char name[32] = "";
        uint32_t address = 0;
        const uint32_t given = row.address != nullptr ? Net(row.address) : 0;
        ASSERT_EQ(row.result, CCLookupHost(row.address != nullptr ? reinterpret_cast<const char*>(&given) : nullptr,
                                           row.host, name, row.size, reinterpret_cast<char*>(&address)));
        // For refused rows the output is not compared, so callers should not count on its contents
        // after -1.
        if (row.result != 0) continue;
        EXPECT_STREQ(row.nameOut, name);
        EXPECT_EQ(Net(row.addressOut), address);
    }
}

// --------------------------------------------------------- local networks

TEST_F(NetAddrTest, OutsideLocalNetworks) {
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> interfaces;
        const char* address;
        bool outside;
    };
    const std::vector<std::pair<const char*, const char*>> lan = {{"192.168.1.20", "255.255.255.0"}};
    const Row rows[] = {
        {"same subnet", lan, "192.168.1.77", false},
        {"network address", lan, "192.168.1.0", false},
        {"broadcast address", lan, "192.168.1.255", false},
        {"other subnet", lan, "10.0.0.1", true},
        {"next subnet", lan, "192.168.2.0", true},
        {"no-look-up address", lan, "192.0.0.192", false},
        {"no interface", {}, "192.168.1.77", true},
        {"no interface, zero", {}, "0.0.0.0", true},
        {"no interface, no-look-up", {}, "192.0.0.192", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The interface table belongs to one run of the layer, so each row stops it and sets up
        // anew before installing its own interfaces.
        TearDown();
        NetAddrTest::SetUp();
        SetInterfaces(row.interfaces);
        StartNet();
        EXPECT_EQ(row.outside, CCIsOutsideLocalNetworks(HostOrder(row.address)));
    }
    // The framework runs TearDown again after the test, so it must tolerate being called twice in
    // a row.
    TearDown();
    EXPECT_TRUE(CCIsOutsideLocalNetworks(HostOrder("192.168.1.77"))) << "no table while stopped";
}

TEST_F(NetAddrTest, SubnetAddresses) {
    StartNet();
    struct Row {
        const char* address;
        int subnet;
    };
    const Row rows[] = {{"0.0.0.0", 1},       {"255.255.255.255", 1}, {"192.168.1.0", 1},
                        {"192.168.1.255", 1}, {"192.168.1.20", 0},    {"10.0.0.0", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(row.subnet, CCIsSubnetAddress(HostOrder(row.address)));
    }
    EXPECT_EQ(1, CCIsServiceFamilyUsable("http"));
    EXPECT_EQ(0, CCIsServiceFamilyUsable("spxstream"));
    // Once stopped, both questions are answered with 0, even for inputs that gave 1 a moment ago.
    CCNetStop();
    EXPECT_EQ(0, CCIsSubnetAddress(HostOrder("192.168.1.0")));
    EXPECT_EQ(0, CCIsServiceFamilyUsable("http"));
}

// ------------------------------------------------------------ openers

TEST_F(NetAddrTest, ListenerAndConnection) {
    StartNet();
    const int listener = CCOpenTcpListener(0, false, true);
    ASSERT_GE(listener, 0);
    CCSockAddr a{};
    int length = sizeof(a);
    ASSERT_EQ(0, zqplat::SockGetSockName(listener, &a, &length));
    CCSockAddrIn in;
    std::memcpy(&in, &a, sizeof(in));
    // The host completes the connection from the listener's queue, so the client can connect
    // before CCAccept is called on the same thread.
    const int client = CCConnectTcp(nullptr, ntohs(in.port));  // null host: localhost
    ASSERT_GE(client, 0);
    const int server = CCAccept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    ASSERT_EQ(5, CCSendAll(client, "hello", 5, 0));
    // The client ends its sending side but can still receive, which is the state CCCloseGraceful
    // has to deal with below.
    CCShutdown(client, zqplat::kSdSend);
    // The peer's goodbye: whatever it still sends is read and dropped.
    ASSERT_EQ(3, CCSendAll(server, "bye", 3, 0));
    CCCloseSocket(server);
    // The server has already closed, so reading past its three bytes reaches the end of the
    // stream. A socket of -1 counts as nothing to close and also returns 0.
    EXPECT_EQ(0, CCCloseGraceful(client));
    EXPECT_EQ(0, CCCloseGraceful(-1));
    CCCloseSocket(listener);
}

TEST_F(NetAddrTest, OpenersRefuse) {
    StartNet();
    struct Row {
        const char* name;
        int socket;
    };
    // The openers run while this table is being built, so the layer must be started before it. The
    // last row fails because 300 does not fit in an address byte.
    const Row rows[] = {
        {"unknown service", CCOpenBoundSocket("gopher", 0, false, false)},
        {"ipx service", CCOpenBoundSocket("ipx", 0, false, false)},
        {"spx connection", CCConnectSpx("0000000A.00C0DEADBEEF", 1)},
        {"unresolvable host", CCOpenUdpSocketFor("10.1.2.300", 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(-1, row.socket);
    }
}

TEST_F(NetAddrTest, MulticastOptions) {
    StartNet();
    const int s = CCOpenUdpSocket(0, false, false);
    ASSERT_GE(s, 0);
    ASSERT_EQ(0, CCSetMulticastTtl(s, 7));
    int32_t ttl = 0;
    int length = sizeof(ttl);
    // The option is read back as a 32-bit value to show that the 7 reached the socket.
    ASSERT_EQ(0, CCGetSockOpt(s, CC_IPPROTO_IP, CC_IP_MULTICAST_TTL, reinterpret_cast<char*>(&ttl), &length));
    EXPECT_EQ(7, ttl);
    // The group address is a valid multicast one, so the refusal comes from the third argument.
    EXPECT_EQ(-1, CCSetMulticastMembership(s, "239.1.2.3", 2));
    CCCloseSocket(s);
}

TEST_F(NetAddrTest, UdpRequest) {
    StartNet();
    zqtest::UdpResponder responder;
    ASSERT_TRUE(responder.Start(0, "reply"));
    CCString reply("stale");
    // This call returns 1 for success and 0 for failure, unlike the 0 and -1 of most calls here.
    // The old reply text must be replaced, not added to.
    EXPECT_EQ(1, CCUdpRequest("127.0.0.1", responder.Port(), 2, 10, &reply));
    EXPECT_STREQ("ZQ-RESPONDER", reply.GetString()) << "the text ends at the first 0 byte";

    struct Row {
        const char* name;
        const char* host;
        int port, tries, seconds;
    };
    const Row rows[] = {
        {"null host", nullptr, responder.Port(), 1, 1}, {"empty host", "", responder.Port(), 1, 1},
        {"no port", "127.0.0.1", 0, 1, 1},             {"no tries", "127.0.0.1", responder.Port(), 0, 1},
        {"no time", "127.0.0.1", responder.Port(), 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reply is refilled for each row to show that even a request refused for its arguments
        // empties it.
        reply = "stale";
        EXPECT_EQ(0, CCUdpRequest(row.host, row.port, row.tries, row.seconds, &reply));
        EXPECT_STREQ("", reply.GetString());
    }
}

}  // namespace
