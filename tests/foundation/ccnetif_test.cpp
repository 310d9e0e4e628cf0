/*
 * Checks the table of local IPv4 interfaces and the functions around it: which adapters are taken
 * in, what is derived from each address and mask, and what is answered when there is nothing to
 * report. The fixture tests script the adapters with SetInterfaces and then call StartNet, because
 * the table is filled from that list and does not exist before the start. The table speaks host
 * byte order, while CCGetLocalAddress returns network order. Tests that loop over whole
 * configurations rebuild the fixture for each row, so no row inherits the entries of the one
 * before.
 */
#include "foundation/ccnetif.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "foundation/ccnet.h"
#include "foundation/ccnetaddr.h"
#include "tests/testsupport/nettest.h"

namespace {

using zqtest::HostOrder;

class NetIfTest : public zqtest::NetLayerTest {
protected:
    // Valid only after StartNet: before it CCGetLocalInterfaceTable returns null, which is why
    // StoppedLayer calls that function directly.
    CCLocalInterfaceTable& Table() { return *CCGetLocalInterfaceTable(); }
};

TEST(ContiguousMaskTest, Masks) {
    struct Row {
        const char* name;
        uint32_t mask;
        int valid;
    };
    const Row rows[] = {
        {"zero", 0, 0},
        {"all ones", 0xFFFFFFFFu, 0},
        {"/24", 0xFFFFFF00u, 1},
        {"/1", 0x80000000u, 1},
        {"/31", 0xFFFFFFFEu, 1},
        {"hole", 0xFFFF0F00u, 0},
        {"from the bottom", 0x000000FFu, 0},
        {"byte-swapped /24", 0x00FFFFFFu, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.valid, CCIsContiguousMask(row.mask));
    }
}

TEST_F(NetIfTest, Selection) {
    struct Entry {
        const char* address;
        const char* mask;
        const char* broadcast;
        const char* network;
    };
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> interfaces;
        std::vector<Entry> entries;
    };
    const Row rows[] = {
        {"one adapter",
         {{"192.168.1.20", "255.255.255.0"}},
         {{"192.168.1.20", "255.255.255.0", "192.168.1.255", "192.168.1.0"}}},
        {"loopback and bad masks passed over",
         {{"127.0.0.1", "255.0.0.0"},
          {"10.1.1.1", "0.0.0.0"},
          {"10.2.2.2", "255.255.255.255"},
          {"10.3.3.3", "255.0.255.0"},
          {"172.16.5.4", "255.240.0.0"}},
         {{"172.16.5.4", "255.240.0.0", "172.31.255.255", "172.16.0.0"}}},
        {"two adapters in one subnet",
         {{"192.168.1.20", "255.255.255.0"}, {"192.168.1.21", "255.255.255.0"}},
         {{"192.168.1.20", "255.255.255.0", "192.168.1.255", "192.168.1.0"}}},
        {"other loopback addresses count",
         {{"127.0.0.2", "255.255.255.0"}},
         {{"127.0.0.2", "255.255.255.0", "127.0.0.255", "127.0.0.0"}}},
        {"order kept",
         {{"10.0.0.2", "255.255.0.0"}, {"192.168.1.20", "255.255.255.0"}},
         {{"10.0.0.2", "255.255.0.0", "10.0.255.255", "10.0.0.0"},
          {"192.168.1.20", "255.255.255.0", "192.168.1.255", "192.168.1.0"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already run SetUp once, so each row first undoes that and then sets up
        // afresh; the framework's own TearDown then closes the last row.
        TearDown();
        NetIfTest::SetUp();
        SetInterfaces(row.interfaces);
        StartNet();
        ASSERT_EQ(static_cast<int>(row.entries.size()), Table().Count());
        EXPECT_EQ(1, Table().IsValid());
        for (size_t i = 0; i < row.entries.size(); ++i) {
            SCOPED_TRACE(i);
            const int index = static_cast<int>(i);
            EXPECT_EQ(HostOrder(row.entries[i].address), Table().Address(index));
            EXPECT_EQ(HostOrder(row.entries[i].mask), Table().Mask(index));
            EXPECT_EQ(HostOrder(row.entries[i].broadcast), Table().Broadcast(index));
            EXPECT_EQ(HostOrder(row.entries[i].network), Table().Network(index));
        }
        // The local address is that of the first entry, so the order of the adapters decides it.
        EXPECT_EQ(htonl(HostOrder(row.entries[0].address)), CCGetLocalAddress());
    }
}

TEST_F(NetIfTest, OutOfRangeAccessors) {
    SetInterfaces({{"192.168.1.20", "255.255.255.0"}, {"10.0.0.2", "255.255.0.0"}});
    StartNet();
    ASSERT_EQ(2, Table().Count());
    // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end. Out of
    // range gives the same values as the stand-by entry: zero for address and network, all ones
    // for mask and broadcast.
    for (int index : {-1, 2, 5}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(0u, Table().Address(index));
        EXPECT_EQ(0xFFFFFFFFu, Table().Mask(index));
        EXPECT_EQ(0xFFFFFFFFu, Table().Broadcast(index));
        EXPECT_EQ(0u, Table().Network(index));
    }
}

TEST_F(NetIfTest, CapacityAndCounting) {
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) texts.push_back("10.0." + std::to_string(i) + ".1");
    texts.push_back("10.0.0.2");  // a duplicate subnet
    std::vector<std::pair<const char*, const char*>> interfaces;
    // The pairs hold bare pointers into texts, so texts must be complete before this loop; adding
    // to it later could move the strings.
    for (const std::string& t : texts) interfaces.push_back({t.c_str(), "255.255.255.0"});
    SetInterfaces(interfaces);
    StartNet();
    EXPECT_EQ(32, Table().Count()) << "the table asks for 32";

    CCLocalInterfaceEntry entries[64];
    // The count goes in as the room in the array and comes back as the number of entries filled.
    // Too little room is no failure: with 3 the call still returns 0 and stops at three entries.
    int count = 64;
    ASSERT_EQ(0, CCGetLocalInterfaces(entries, &count));
    EXPECT_EQ(40, count) << "the duplicate is passed over";
    count = 3;
    ASSERT_EQ(0, CCGetLocalInterfaces(entries, &count));
    EXPECT_EQ(3, count);
    count = 0;
    ASSERT_EQ(0, CCGetLocalInterfaces(nullptr, &count));
    EXPECT_EQ(41, count) << "counting only: no duplicate test";
}

TEST_F(NetIfTest, NoInterfaceLeavesTheStandByEntry) {
    struct Row {
        const char* name;
        bool fail;
    };
    const Row rows[] = {{"empty list", false}, {"list fails", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        NetIfTest::SetUp();
        // The loopback is passed over, so even the row that does not fail ends up without a usable
        // adapter.
        SetInterfaces({{"127.0.0.1", "255.0.0.0"}});
        if (row.fail) FailInterfaces();
        StartNet();
        // The count stays 1 here, so a caller has to ask IsValid to tell the stand-by entry from a
        // real one.
        EXPECT_EQ(1, Table().Count());
        EXPECT_EQ(0, Table().IsValid());
        EXPECT_EQ(0u, Table().Address(0));
        EXPECT_EQ(0xFFFFFFFFu, Table().Mask(0));
        EXPECT_EQ(0xFFFFFFFFu, Table().Broadcast(0));
        EXPECT_EQ(0u, Table().Network(0));
        EXPECT_EQ(0u, CCGetLocalAddress());
        CCLocalInterfaceEntry entries[4];
        int count = 4;
        EXPECT_EQ(-1, CCGetLocalInterfaces(entries, &count));
    }
}

TEST_F(NetIfTest, AnInterfaceFoundLaterReplacesTheStandByEntry) {
    SetInterfaces({});
    StartNet();
    ASSERT_EQ(0u, CCGetLocalAddress());
    SetInterfaces({{"192.168.1.20", "255.255.255.0"}});
    // Any accessor asks again while nothing is known.
    EXPECT_EQ(1, Table().Count());
    EXPECT_EQ(1, Table().IsValid());
    EXPECT_EQ(htonl(HostOrder("192.168.1.20")), CCGetLocalAddress());
    SetInterfaces({{"10.0.0.2", "255.255.0.0"}});
    Table().Refresh();
    EXPECT_EQ(2, Table().Count()) << "a later refresh appends";
}

TEST_F(NetIfTest, FamilyUsable) {
    StartNet();
    struct Row {
        const char* service;
        int usable;
    };
    // An unknown service name and a null one both answer 0, just like the families that are not
    // usable.
    const Row rows[] = {{"tcp", 1}, {"snmpudp", 1}, {"ipx", 0}, {"diag", 0}, {"gopher", 0}, {nullptr, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.service != nullptr ? row.service : "null");
        EXPECT_EQ(row.usable, Table().IsFamilyUsable(row.service));
    }
}

TEST_F(NetIfTest, StoppedLayer) {
    CCLocalInterfaceEntry entries[4];
    int count = 4;
    EXPECT_EQ(-1, CCGetLocalInterfaces(entries, &count));
    EXPECT_EQ(0u, CCGetLocalAddress());
    EXPECT_EQ(nullptr, CCGetLocalInterfaceTable());
    StartNet();
    // Even on a running layer these three sources yield nothing here: no gateway, and -1 from both
    // the SNMP and the helper query.
    EXPECT_EQ(0u, CCGetDefaultGateway());
    EXPECT_EQ(-1, CCGetInterfacesBySnmp(entries, &count));
    EXPECT_EQ(-1, CCGetInterfacesByHelper(entries, &count));
    EXPECT_EQ(1, CCIcmpLoaded());
    CCNetStop();
    EXPECT_EQ(0, CCIcmpLoaded());
}

}  // namespace
