/*
 * Asks a device for a sign of life and times the reply. The probe functions turn the target text
 * into a socket address with ServiceAddress, wrap the request and the test of an answer in a Probe
 * object, and give both to RunProbe, which owns the send, wait and retry loop. RunProbe fills a
 * ProbeTimes, from which the caller picks the time it reports. CCProbeDevice sits on top and
 * chooses the probe by address kind and by which sockets can be opened. The state shared between
 * calls is the pair of ping counters, which are atomic so that probes may run on several threads.
 */
#include "foundation/ccnetprobe.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "foundation/ccnet.h"
#include "foundation/ccnetaddr.h"
#include "foundation/ccnetif.h"
#include "foundation/ccnetstate.h"
#include "foundation/ccthread.h"

namespace {

// Bounds Drain: on a socket where datagrams arrive as fast as they are read, the loop would
// otherwise have no end and the first request would never be sent.
constexpr int kDrainLimit = 1024;
constexpr int kAnswerRoom = 4096;
constexpr int kIcmpEchoRequest = 8;
constexpr int kIcmpEchoReply = 0;
constexpr int kIcmpHeader = 8;
constexpr int kIpHeader = 20;

// Both are raised before use, so the first probe gets 1, and 65,535 is followed by 0. The sequence
// counter serves the raw and the unprivileged ping alike.
std::atomic<uint16_t> gPingIdentifier{0};
std::atomic<uint16_t> gPingSequence{0};

// Writing byte by byte keeps the result independent of the host's byte order and of the alignment
// of p: 0x1234 is stored as 12 34.
void PutBig16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

uint16_t GetBig16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void SetTime(int32_t* out, uint32_t milliseconds) {
    if (out != nullptr) *out = static_cast<int32_t>(milliseconds);
}

// One kind of probe: the request sent on each try and the test of an answer.
class Probe {
public:
    virtual ~Probe() = default;
    // The request for the next try, built at sending time.
    virtual std::vector<unsigned char> Request() = 0;
    // True when the datagram answers the probe; false passes over it.
    virtual bool Counts(const unsigned char* data, int length, const CCSockAddr& from) = 0;
};

// Ticks from CCGetTickCount. The field answer is set only when RunProbe returns 0, so it must not
// be read after a failure.
struct ProbeTimes {
    uint32_t start = 0;     // before the first try
    uint32_t lastSend = 0;  // the sending of the latest request
    uint32_t answer = 0;    // the answer's arrival
};

// Reads and drops what already waits on the socket.
void Drain(int socket) {
    // A late reply to an earlier probe on the same socket would otherwise pass for the answer to
    // the new one, since some probes test little more than the sender.
    char sink[kAnswerRoom];
    for (int i = 0; i < kDrainLimit; ++i) {
        // The set is rebuilt on every pass because select overwrites it with its result. The zero
        // time-out makes the call a poll, so an empty socket ends the loop at once.
        CCSocketSet readable;
        CCFdZero(&readable);
        CCFdSet(socket, &readable);
        const CCTimeVal now{0, 0};
        if (CCSelect(0, &readable, nullptr, nullptr, &now) != 1) return;
        if (CCRecvFrom(socket, sink, sizeof(sink), 0, nullptr, nullptr) <= 0) return;
    }
}

// The common rules of the probes: 0 when an answer came, else -1.
int RunProbe(int socket, const CCSockAddr& target, int tries, int32_t timeout, Probe& probe, ProbeTimes& times,
             unsigned char* answer = nullptr, int* answerLength = nullptr) {
    if (tries <= 0) tries = 1;
    if (timeout <= 0) timeout = 1000;
    times.start = CCGetTickCount();
    Drain(socket);
    unsigned char buffer[kAnswerRoom];
    for (int attempt = 0; attempt < tries; ++attempt) {
        // Built anew inside the loop so that a request can carry its own sending time, as the raw
        // ping's does.
        const std::vector<unsigned char> request = probe.Request();
        times.lastSend = CCGetTickCount();
        const int size = static_cast<int>(request.size());
        if (CCSendTo(socket, reinterpret_cast<const char*>(request.data()), size, 0, &target, sizeof(target)) !=
            size)
            return -1;
        for (;;) {
            // Unsigned subtraction stays right when the tick counter wraps: sent at 0xFFFFFFF0 and
            // read at 0x10 gives 32 ms.
            const uint32_t waited = CCGetTickCount() - times.lastSend;
            if (waited >= static_cast<uint32_t>(timeout)) break;
            // Only the rest of this try's time is waited for, so a stream of foreign datagrams
            // cannot stretch the try. With a time-out of 2000 and 500 ms gone, left is 1500 and
            // the wait becomes 1 second and 500,000 microseconds.
            const int32_t left = timeout - static_cast<int32_t>(waited);
            CCSocketSet readable;
            CCFdZero(&readable);
            CCFdSet(socket, &readable);
            const CCTimeVal wait{left / 1000, (left % 1000) * 1000};
            const int ready = CCSelect(0, &readable, nullptr, nullptr, &wait);
            if (ready < 0) return -1;
            // Silence ends only this try and the next request goes out, whereas the error returns
            // around it give up the whole probe.
            if (ready == 0) break;
            CCSockAddr from{};
            int fromLength = sizeof(from);
            const int n = CCRecvFrom(socket, reinterpret_cast<char*>(buffer), sizeof(buffer), 0, &from, &fromLength);
            if (n <= 0) return -1;
            if (!probe.Counts(buffer, n, from)) continue;
            times.answer = CCGetTickCount();
            if (answer != nullptr && answerLength != nullptr) {
                std::memcpy(answer, buffer, static_cast<size_t>(n));
                *answerLength = n;
            }
            return 0;
        }
    }
    return -1;
}

// The address of host for a named service's family and port.
int ServiceAddress(const char* service, const char* host, CCSockAddr* address) {
    // An unknown service gives -1; otherwise the result of CCMakeSockAddr is passed on, and
    // callers return any nonzero value unchanged. The type and protocol are fetched but not needed
    // for an address.
    int family = 0, type = 0, protocol = 0, port = 0;
    if (CCGetServiceInfo(service, 0, &family, &type, &protocol, &port) != 0) return -1;
    return CCMakeSockAddr(host, family, port, address);
}

// The generic addresses are copied into the IPv4 layout rather than cast, which avoids aliasing
// trouble. Two addresses of another family never match, even when equal. ICMP has no ports, so the
// ping probes leave the port out of the comparison.
bool SameIpv4(const CCSockAddr& a, const CCSockAddr& b, bool withPort) {
    CCSockAddrIn x, y;
    std::memcpy(&x, &a, sizeof(x));
    std::memcpy(&y, &b, sizeof(y));
    return x.family == CC_AF_INET && y.family == CC_AF_INET && x.address == y.address &&
           (!withPort || x.port == y.port);
}

// ------------------------------------------------------------------ diag

class DiagProbe : public Probe {
public:
    explicit DiagProbe(const CCSockAddrIpx& target) : target_(target) {}
    std::vector<unsigned char> Request() override { return {0, 0}; }
    bool Counts(const unsigned char*, int, const CCSockAddr& from) override {
        // Only the node is compared, so a reply from a different network or socket number of that
        // node still counts.
        CCSockAddrIpx source;
        std::memcpy(&source, &from, sizeof(source));
        return std::memcmp(source.node, target_.node, sizeof(source.node)) == 0;
    }

private:
    CCSockAddrIpx target_;
};

// ------------------------------------------------------------------ ping

std::vector<unsigned char> EchoRequest(uint16_t identifier, uint16_t sequence, const unsigned char* data,
                                       int dataLength) {
    // The zero fill matters: the code byte stays 0, and the checksum field must be 0 while the sum
    // is taken. Hence the checksum is stored last, after identifier, sequence and data. For
    // identifier 1, sequence 1 and four zero data bytes the words add up to 0x0802, so 0xF7FD is
    // stored.
    std::vector<unsigned char> packet(static_cast<size_t>(kIcmpHeader + dataLength), 0);
    packet[0] = kIcmpEchoRequest;
    PutBig16(&packet[4], identifier);
    PutBig16(&packet[6], sequence);
    if (dataLength > 0) std::memcpy(&packet[kIcmpHeader], data, static_cast<size_t>(dataLength));
    PutBig16(&packet[2], CCInetChecksum(packet.data(), static_cast<int>(packet.size())));
    return packet;
}

// Identifier and sequence are fixed for the whole probe, so a slow reply to the first try is still
// recognised during the second. Its time stays right because the reply returns the tick of the
// very request it answers.
class RawPingProbe : public Probe {
public:
    RawPingProbe(const CCSockAddr& target, uint16_t identifier, uint16_t sequence)
        : target_(target), identifier_(identifier), sequence_(sequence) {}

    std::vector<unsigned char> Request() override {
        const uint32_t tick = CCGetTickCount();
        unsigned char data[4];
        // Host byte order is enough, because the device echoes the bytes back and only this
        // process reads them.
        std::memcpy(data, &tick, 4);
        return EchoRequest(identifier_, sequence_, data, 4);
    }

    bool Counts(const unsigned char* data, int length, const CCSockAddr& from) override {
        if (!SameIpv4(from, target_, false)) return false;
        // 0x45 means IP version 4 with a header of five 32-bit words, 20 bytes. With any other
        // first byte the data is taken to start at the ICMP header.
        const int offset = length > 0 && data[0] == 0x45 ? kIpHeader : 0;
        // The host hands a raw ICMP socket every ICMP packet, our own echo
        // request to a local address included: that is no answer.
        if (length > offset && data[offset] == kIcmpEchoRequest) return false;
        const uint32_t now = CCGetTickCount();
        // The smallest reply with a header that qualifies is 20 + 8 + 4 = 32 bytes. The length
        // tests must stay first, as they guard the reads after them. Summing the 12 ICMP bytes
        // with their checksum field included gives 0 when they arrived intact.
        if (length >= kIpHeader + 12 && length - offset >= 12 && data[offset] == kIcmpEchoReply &&
            data[offset + 1] == 0 && GetBig16(data + offset + 4) == identifier_ &&
            GetBig16(data + offset + 6) == sequence_ && CCInetChecksum(data + offset, 12) == 0) {
            uint32_t sent;
            std::memcpy(&sent, data + offset + 8, 4);
            carriedTime_ = now - sent;
            carried_ = true;
        }
        // Other ICMP messages from the target, such as "port unreachable", also count, since they
        // show that it is up; they merely leave carried_ false. One sent by a router on the way
        // fails the address test above.
        return true;
    }

    bool carried_ = false;
    uint32_t carriedTime_ = 0;

private:
    CCSockAddr target_;
    uint16_t identifier_;
    uint16_t sequence_;
};

// Replies start directly with the ICMP header here, so the type is at byte 0 and the sequence at
// byte 6. The identifier cannot be compared because the kernel replaces the one sent; the sequence
// alone ties a reply to its request.
class EchoSocketProbe : public Probe {
public:
    EchoSocketProbe(const CCSockAddr& target, uint16_t sequence) : target_(target), sequence_(sequence) {}

    std::vector<unsigned char> Request() override {
        const unsigned char zeros[64] = {};
        // The kernel puts its own identifier in and fixes the checksum.
        return EchoRequest(0, sequence_, zeros, sizeof(zeros));
    }

    bool Counts(const unsigned char* data, int length, const CCSockAddr& from) override {
        return SameIpv4(from, target_, false) && length >= kIcmpHeader && data[0] == kIcmpEchoReply &&
               GetBig16(data + 6) == sequence_;
    }

private:
    CCSockAddr target_;
    uint16_t sequence_;
};

// ------------------------------------------------------------------ snmp

class SnmpProbe : public Probe {
public:
    // The message is encoded once and resent unchanged on each try. Counts does not look into the
    // datagram, so an SNMP error response proves the agent reachable as well.
    SnmpProbe(const CCSockAddr& target, std::vector<unsigned char> request)
        : target_(target), request_(std::move(request)) {}
    std::vector<unsigned char> Request() override { return request_; }
    bool Counts(const unsigned char*, int, const CCSockAddr& from) override {
        // The whole source address and port: a datagram from another port
        // of the same host is not the agent's answer.
        if (from.family != target_.family) return false;
        if (from.family == CC_AF_INET) return SameIpv4(from, target_, true);
        return std::memcmp(&from, &target_, sizeof(CCSockAddrIpx)) == 0;
    }

private:
    CCSockAddr target_;
    std::vector<unsigned char> request_;
};

// BER: tag, length (short or long form), contents.
void PutTlv(std::vector<unsigned char>& out, unsigned char tag, const std::vector<unsigned char>& contents) {
    // Below 128 the length is a single byte. Above that, a byte 0x80 + count comes first, then the
    // length with its high byte leading: 200 gives 81 C8 and 300 gives 82 01 2C. The loop collects
    // the low byte first, so the bytes are written out in reverse.
    out.push_back(tag);
    const size_t n = contents.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        unsigned char bytes[sizeof(size_t)];
        int count = 0;
        for (size_t v = n; v != 0; v >>= 8) bytes[count++] = static_cast<unsigned char>(v);
        out.push_back(static_cast<unsigned char>(0x80 | count));
        while (count > 0) out.push_back(bytes[--count]);
    }
    out.insert(out.end(), contents.begin(), contents.end());
}

// Built from the inside out, because a BER length precedes its contents and must be known first.
// With the community "public" the binding is 5 bytes, the list 7, the PDU contents 18, the message
// contents 31 and the whole 33.
std::vector<unsigned char> SnmpMessage(const char* community) {
    const std::vector<unsigned char> zero = {0};
    std::vector<unsigned char> binding;
    // BER packs the first two numbers of an object name into one byte as 40 * 0 + 1 = 1.
    PutTlv(binding, 0x06, {0x01});  // object 0.1
    PutTlv(binding, 0x05, {});      // NULL
    std::vector<unsigned char> bindings;
    PutTlv(bindings, 0x30, binding);
    std::vector<unsigned char> pdu;
    PutTlv(pdu, 0x02, zero);  // request-id
    PutTlv(pdu, 0x02, zero);  // error-status
    PutTlv(pdu, 0x02, zero);  // error-index
    PutTlv(pdu, 0x30, bindings);
    std::vector<unsigned char> message;
    PutTlv(message, 0x02, zero);  // version 1
    PutTlv(message, 0x04, std::vector<unsigned char>(community, community + std::strlen(community)));
    // GetNext asks for whatever follows 0.1 in the agent's tree, so the probe needs no object that
    // a given device must support.
    PutTlv(message, 0xA1, pdu);  // GetNextRequest
    std::vector<unsigned char> out;
    PutTlv(out, 0x30, message);
    return out;
}

// The prefix has to be given in lower case, as only the text is folded. A text shorter than the
// prefix fails at its terminating zero, before anything beyond it is read.
bool BeginsNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

}  // namespace

uint16_t CCInetChecksum(const void* data, int length) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>((p[i] << 8) | p[i + 1]);
    if (i < length) sum += static_cast<uint32_t>(p[i] << 8);
    // Two folds are needed because the first can carry again: 0x1FFFF becomes 0x10000, and only
    // the second fold brings it to 1.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<uint16_t>(~sum);
}

int CCProbeDiag(int socket, const char* ipxAddress, int tries, int32_t timeout, int32_t* elapsed) {
    if (!CCNetIsRunning() || ipxAddress == nullptr) return -1;
    if (BeginsNoCase(ipxAddress, "ffffffff.")) return -1;
    CCSockAddr target;
    const int rc = ServiceAddress("diag", ipxAddress, &target);
    if (rc != 0) return rc;
    CCSockAddrIpx own;
    std::memcpy(&own, &target, sizeof(own));
    // The socket number is cleared in the copy used for binding; target keeps the service's
    // number, which the request is sent to.
    own.socket = 0;
    CCSockAddr bindTo{};
    std::memcpy(&bindTo, &own, sizeof(own));
    CCBind(socket, &bindTo, sizeof(bindTo));
    DiagProbe probe(own);
    ProbeTimes times;
    const int result = RunProbe(socket, target, tries, timeout, probe, times);
    SetTime(elapsed, CCGetTickCount() - times.start);
    return result;
}

int CCProbePing(int socket, const char* host, int tries, int32_t timeout, int32_t* responseTime) {
    if (!CCNetIsRunning() || host == nullptr) return -1;
    CCSockAddr target;
    const int rc = ServiceAddress("ping", host, &target);
    if (rc != 0) return rc;
    // The counters are raised only once the address is built, so a host that cannot be resolved
    // uses up no number.
    RawPingProbe probe(target, ++gPingIdentifier, ++gPingSequence);
    ProbeTimes times;
    const int result = RunProbe(socket, target, tries, timeout, probe, times);
    // If the first try at tick 1000 goes unanswered and the second, sent at 2000, is answered at
    // 2030, the carried tick gives 30, while the fallback counts from the start and gives 1030.
    if (result == 0 && probe.carried_) {
        SetTime(responseTime, probe.carriedTime_);
    } else {
        SetTime(responseTime, CCGetTickCount() - times.start);
    }
    return result;
}

int CCPingIcmp(const char* host, int tries, int32_t timeout, int32_t* responseTime) {
    if (!CCNetIsRunning() || !CCIcmpLoaded() || host == nullptr) return -1;
    const int s = CCSocket(CC_AF_INET, CC_SOCK_DGRAM, zqplat::kIpProtoIcmp);
    if (s == CC_INVALID_SOCKET) return -1;
    CCSockAddr target;
    const int rc = ServiceAddress("ping", host, &target);
    if (rc != 0) {
        CCCloseSocket(s);
        return rc;
    }
    // Repeated from RunProbe because the tries are counted here; RunProbe is asked for one at a
    // time.
    if (tries <= 0) tries = 1;
    int result = 1;
    // Every try takes a new sequence number, so a late reply to the previous one is passed over. A
    // failed send costs just that try, whereas within RunProbe it would end them all.
    // *responseTime is left untouched when no reply comes.
    for (int attempt = 0; attempt < tries && result != 0; ++attempt) {
        // One echo per try, as the system's echo call sends one request and
        // waits for its reply.
        EchoSocketProbe probe(target, ++gPingSequence);
        ProbeTimes times;
        if (RunProbe(s, target, 1, timeout, probe, times) == 0) {
            SetTime(responseTime, times.answer - times.lastSend);
            result = 0;
        }
    }
    CCCloseSocket(s);
    return result;
}

int CCBuildSnmpProbe(const char* community, unsigned char* buffer, int size) {
    if (community == nullptr || buffer == nullptr) return -1;
    const std::vector<unsigned char> message = SnmpMessage(community);
    // Checked before copying, so a buffer that is too small is left unchanged.
    if (static_cast<int>(message.size()) > size) return -1;
    std::memcpy(buffer, message.data(), message.size());
    return static_cast<int>(message.size());
}

int CCProbeSnmp(int socket, const char* community, const char* host, int tries, int32_t timeout,
                int32_t* elapsed, int family) {
    if (!CCNetIsRunning() || community == nullptr || host == nullptr) return -1;
    const char* service = family == CC_AF_INET ? "snmpudp" : family == CC_AF_IPX ? "snmpipx" : nullptr;
    if (service == nullptr) return -1;
    CCSockAddr target;
    const int rc = ServiceAddress(service, host, &target);
    if (rc != 0) return rc;
    SnmpProbe probe(target, SnmpMessage(community));
    ProbeTimes times;
    const int result = RunProbe(socket, target, tries, timeout, probe, times);
    // The time of an answered probe leaves out earlier tries that timed out; a failed one reports
    // the whole time spent.
    SetTime(elapsed, result == 0 ? times.answer - times.lastSend : CCGetTickCount() - times.start);
    return result;
}

int CCProbeSnmpUdp(int socket, const char* community, const char* host, int tries, int32_t timeout,
                   int32_t* elapsed) {
    return CCProbeSnmp(socket, community, host, tries, timeout, elapsed, CC_AF_INET);
}

int CCProbeSnmpIpx(int socket, const char* community, const char* host, int tries, int32_t timeout,
                   int32_t* elapsed) {
    return CCProbeSnmp(socket, community, host, tries, timeout, elapsed, CC_AF_IPX);
}

int CCProbePingAddress(const char* host, int tries, int32_t timeout, int32_t* responseTime) {
    if (!CCNetIsRunning() || CCAddressKind(host) != 2) return -1;
    const int s = ccnet::ServiceSocket("ping");
    if (s == CC_INVALID_SOCKET) return -1;
    const int result = CCProbePing(s, host, tries, timeout, responseTime);
    CCCloseSocket(s);
    return result;
}

int CCProbeDevice(const char* address, int tries, int32_t timeout, int32_t* elapsed) {
    if (!CCNetIsRunning() || address == nullptr) return -1;
    if (CCAddressKind(address) == 1) {
        const int s = ccnet::ServiceSocket("diag");
        if (s == CC_INVALID_SOCKET) return -1;
        const int result = CCProbeDiag(s, address, tries, timeout, elapsed);
        CCCloseSocket(s);
        return result;
    }
    const int raw = ccnet::ServiceSocket("ping");
    // Once a raw socket is open its result is final: a ping without an answer is not followed by
    // the other methods. Opening one usually needs privileges, so ordinary users tend to reach the
    // calls below.
    if (raw != CC_INVALID_SOCKET) {
        const int result = CCProbePing(raw, address, tries, timeout, elapsed);
        CCCloseSocket(raw);
        return result;
    }
    const int echo = CCPingIcmp(address, tries, timeout, elapsed);
    // A 1, meaning that no reply came, is returned as it is, so callers must treat 0 alone as
    // success rather than test for -1. Only when the echo could not be attempted does SNMP get its
    // turn.
    if (echo != -1) return echo;
    const int s = ccnet::ServiceSocket("snmpudp");
    if (s == CC_INVALID_SOCKET) return -1;
    const int result = CCProbeSnmpUdp(s, "public", address, tries, timeout, elapsed);
    CCCloseSocket(s);
    return result;
}

void CCProbesStop() {}
