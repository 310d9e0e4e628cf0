/*
 * Checks the Internet checksum, the exact bytes of the SNMP probe message, and the ping, diag and
 * SNMP probes themselves. The probes return 0 when an answer came; refusals give -1, and
 * CCPingIcmp gives 1 when its socket opened but nobody replied. Tests that need their own ports,
 * kernel settings or reduced rights run as a body in a forked child with a private network. Such a
 * body returns 0 or the number of its failed check, which Run turns into a test result.
 */
#include "foundation/ccnetprobe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/ccnet.h"
#include "foundation/ccnetaddr.h"
#include "tests/testsupport/nettest.h"

namespace {

// ---------------------------------------------------------------- checksum

TEST(InetChecksumTest, Sums) {
    // Bytes are added as 16-bit words, high byte first, carries are folded back in, and the result
    // is inverted. The RFC row adds up to 0x2DDF0, folds to 0xDDF2 and inverts to 0x220D. In the
    // last row 0x1FFFF folds to 0x10000, which carries again and folds to 1, hence 0xFFFE. The
    // strings take an explicit length because they contain zero bytes.
    struct Row {
        const char* name;
        std::string bytes;
        uint16_t sum;
    };
    const Row rows[] = {
        // The worked example of RFC 1071, section 3.
        {"RFC 1071 example", std::string("\x00\x01\xf2\x03\xf4\xf5\xf6\xf7", 8), 0x220D},
        {"odd byte is a high half", std::string("\x01", 1), 0xFEFF},
        {"nothing", std::string(), 0xFFFF},
        {"carry folded twice", std::string("\xff\xff\xff\xff\x00\x01", 6), 0xFFFE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.sum, CCInetChecksum(row.bytes.data(), static_cast<int>(row.bytes.size())));
    }
}

TEST(InetChecksumTest, AFilledEchoRequestSumsToZero) {
    unsigned char request[12] = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07, 0xDE, 0xAD, 0xBE, 0xEF};
    // The checksum field, bytes 2 and 3, must be zero while the sum is taken. Stored high byte
    // first, it brings the total to 0xFFFF, whose inverse is 0; a receiver verifies a message this
    // way.
    const uint16_t sum = CCInetChecksum(request, sizeof(request));
    request[2] = static_cast<unsigned char>(sum >> 8);
    request[3] = static_cast<unsigned char>(sum);
    EXPECT_EQ(0, CCInetChecksum(request, sizeof(request)));
}

// ------------------------------------------------------------------- snmp

TEST(SnmpMessageTest, PublicCommunity) {
    unsigned char message[64];
    ASSERT_EQ(33, CCBuildSnmpProbe("public", message, sizeof(message)));
    // The second byte is the length of what follows: 3 bytes of version, 2 + 6 of community and 2
    // + 18 of request make 31, or 0x1F. With the two header bytes the message has 33.
    const unsigned char expected[33] = {0x30, 0x1F, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',
                                        'i',  'c',  0xA1, 0x12, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02,
                                        0x01, 0x00, 0x30, 0x07, 0x30, 0x05, 0x06, 0x01, 0x01, 0x05, 0x00};
    EXPECT_EQ(0, std::memcmp(expected, message, sizeof(expected)));
    // One byte short of the 33 needed: the builder refuses and does not cut the message.
    EXPECT_EQ(-1, CCBuildSnmpProbe("public", message, 32));
}

TEST(SnmpMessageTest, LongCommunityTakesLongFormLengths) {
    const std::string community(300, 'c');
    unsigned char message[400];
    const int n = CCBuildSnmpProbe(community.c_str(), message, sizeof(message));
    // A length of 300 does not fit one byte, so it is written as 0x82 followed by two bytes, 0x01
    // 0x2C. The terms are the outer header, the version, the community header, its text and the
    // request, 331 bytes in all; the outer length is therefore 327.
    ASSERT_EQ(4 + 3 + 4 + 300 + 20, n);
    EXPECT_EQ(0x30, message[0]);
    EXPECT_EQ(0x82, message[1]);
    EXPECT_EQ(n - 4, (message[2] << 8) | message[3]);
    const unsigned char communityHeader[4] = {0x04, 0x82, 0x01, 0x2C};
    EXPECT_EQ(0, std::memcmp(communityHeader, message + 7, 4));
    EXPECT_EQ(0xA1, message[7 + 4 + 300]);
}

// ------------------------------------------------------------------ probes

class ProbeTest : public zqtest::NetLayerTest {
protected:
    void SetUp() override {
        NetLayerTest::SetUp();
        StartNet();
    }
};

TEST_F(ProbeTest, RefusalsWithoutSending) {
    const int udp = CCOpenUdpSocket(0, false, false);
    ASSERT_GE(udp, 0);
    // A value no probe would report, so the check at the end shows that a refused probe leaves the
    // caller's variable alone.
    int32_t elapsed = -5;
    struct Row {
        const char* name;
        int result;
    };
    // The probes run while this table is being built, in the order written; the loop below only
    // looks at results already taken.
    const Row rows[] = {
        {"diag to the broadcast network", CCProbeDiag(udp, "FFFFFFFF.00C0DEADBEEF", 1, 100, &elapsed)},
        {"diag to the broadcast network, lower case", CCProbeDiag(udp, "ffffffff.ffffffffffff", 1, 100, nullptr)},
        {"snmp of another family", CCProbeSnmp(udp, "public", "127.0.0.1", 1, 100, nullptr, 17)},
        {"ping of a name", CCProbePingAddress("localhost", 1, 100, nullptr)},
        // The host has no IPX: no diag socket, and that is a failure.
        {"device by IPX address", CCProbeDevice("0000000A.00C0DEADBEEF", 1, 100, nullptr)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(-1, row.result);
    }
    EXPECT_EQ(-5, elapsed);
    CCCloseSocket(udp);
}

TEST_F(ProbeTest, StoppedLayer) {
    CCNetStop();
    EXPECT_EQ(-1, CCPingIcmp("127.0.0.1", 1, 100, nullptr));
    EXPECT_EQ(-1, CCProbeDevice("127.0.0.1", 1, 100, nullptr));
    EXPECT_EQ(-1, CCProbePingAddress("127.0.0.1", 1, 100, nullptr));
}

// The raw ICMP socket needs the right to open it (root here).
TEST_F(ProbeTest, RawPingOfTheLoopback) {
    // Protocol 1 is ICMP.
    const int raw = CCSocket(CC_AF_INET, CC_SOCK_RAW, 1);
    if (raw < 0) GTEST_SKIP() << "raw ICMP sockets are refused to this user";
    int32_t responseTime = -1;
    EXPECT_EQ(0, CCProbePing(raw, "127.0.0.1", 2, 5000, &responseTime));
    // The variable started at -1, so a value from 0 up proves that the probe filled it in.
    EXPECT_GE(responseTime, 0);
    EXPECT_LT(responseTime, 5000);
    CCCloseSocket(raw);
    EXPECT_EQ(0, CCProbePingAddress("127.0.0.1", 2, 5000, nullptr));
    EXPECT_EQ(0, CCProbeDevice("127.0.0.1", 2, 5000, nullptr));
}

// ------------------------------------------------ probes in a private network
// Each body runs in a forked child (see RunInPrivateNetwork) and reports
// the first check that failed by its number.

class PrivateNetworkTest : public zqtest::NetLayerTest {
protected:
    void Run(const char* pingRange, const std::function<int()>& body) {
        // A failed expectation inside the forked child would not reach this process, so bodies
        // return numbers and the verdict is given here. The start of the layer reports 100, well
        // away from the small check numbers of the bodies. The skip leaves only Run, not the test
        // that called it.
        const int code = zqtest::RunInPrivateNetwork(
            [&] {
                if (CCNetStart() != 0) return 100;
                const int result = body();
                CCNetStop();
                return result;
            },
            pingRange);
        if (code == zqtest::kNoNamespace) GTEST_SKIP() << "user and network namespaces are refused";
        EXPECT_EQ(0, code) << "the child's check " << code << " failed";
    }

    // The setting belongs to the network namespace, so call this only from a body run by Run,
    // where it silences the private network and not the host.
    static bool IgnoreEchoRequests() {
        const int fd = open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && write(fd, "1", 1) == 1;
        if (fd >= 0) close(fd);
        return ok;
    }
};

TEST_F(PrivateNetworkTest, EchoSocketPing) {
    Run("0 0", [] {
        int32_t responseTime = -1;
        if (CCPingIcmp("127.0.0.1", 2, 5000, &responseTime) != 0) return 1;
        if (responseTime < 0 || responseTime >= 5000) return 2;
        return 0;
    });
}

TEST_F(PrivateNetworkTest, EchoSocketRefusedToTheGroup) {
    // Without a ping range the echo socket is not granted, which gives -1 and not the 1 of an
    // unanswered ping.
    Run(nullptr, [] { return CCPingIcmp("127.0.0.1", 1, 500, nullptr) == -1 ? 0 : 1; });
}

TEST_F(PrivateNetworkTest, NoEchoReplies) {
    Run("0 0", [] {
        if (!IgnoreEchoRequests()) return 1;
        // The socket opens here, so silence gives 1; the raw probe further down reports the same
        // silence as -1.
        if (CCPingIcmp("127.0.0.1", 2, 300, nullptr) != 1) return 2;
        // The raw socket sees its own request come back; it is no answer.
        const int raw = CCSocket(CC_AF_INET, CC_SOCK_RAW, 1);
        if (raw < 0) return 3;
        const int result = CCProbePing(raw, "127.0.0.1", 2, 300, nullptr);
        CCCloseSocket(raw);
        return result == -1 ? 0 : 4;
    });
}

TEST_F(PrivateNetworkTest, DeviceWithoutRawSocketsUsesTheEchoSocket) {
    Run("0 0", [] {
        if (zqtest::DropAllCapabilities() != 0) return 1;
        // Confirms that the rights are really gone; otherwise the device probe could succeed
        // through a raw socket and the last check would prove nothing.
        if (CCSocket(CC_AF_INET, CC_SOCK_RAW, 1) != -1) return 2;
        if (CCProbePingAddress("127.0.0.1", 1, 100, nullptr) != -1) return 3;  // no socket: no answer
        return CCProbeDevice("127.0.0.1", 2, 5000, nullptr) == 0 ? 0 : 4;
    });
}

TEST_F(PrivateNetworkTest, DeviceWithoutEchoUsesSnmp) {
    Run(nullptr, [] {
        zqtest::UdpResponder agent;
        // The agent must start before the capabilities are dropped, because binding a port below
        // 1024 needs privilege.
        if (!agent.Start(161, "reply")) return 1;
        if (zqtest::DropAllCapabilities() != 0) return 2;
        int32_t elapsed = -1;
        // Raw sockets are gone with the capabilities and the null ping range refuses the echo
        // socket, so an SNMP answer is the only way to 0.
        if (CCProbeDevice("127.0.0.1", 2, 5000, &elapsed) != 0) return 3;
        return elapsed >= 0 && elapsed < 5000 ? 0 : 4;
    });
}

TEST_F(PrivateNetworkTest, SnmpAnswerMustComeFromTheAgentsPort) {
    struct Row {
        const char* mode;
        int result;
    };
    // A reply from another port counts as no answer, yet in the mode "both" it must not spoil the
    // proper one.
    const Row rows[] = {{"reply", 0}, {"both", 0}, {"wrong-port", -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        Run("0 0", [&] {
            zqtest::UdpResponder agent;
            if (!agent.Start(161, row.mode)) return 1;
            const int s = CCOpenUdpSocket(0, false, false);
            if (s < 0) return 2;
            // The row that expects no answer has to wait out its whole limit, so it gets a short
            // one; the others get room for a slow machine.
            const int result = CCProbeSnmpUdp(s, "public", "127.0.0.1", 1, row.result == 0 ? 5000 : 500, nullptr);
            CCCloseSocket(s);
            return result == row.result ? 0 : 3;
        });
    }
}

}  // namespace
