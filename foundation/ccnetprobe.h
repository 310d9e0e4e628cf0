// Reachability probes for network devices: an IPX diag request, an ICMP
// echo over a raw socket or over the host's unprivileged echo ("ping")
// socket, and an SNMP request over UDP or IPX, combined by CCProbeDevice.
//
// Common rules of the probes that take a socket (the caller's; never
// closed by the probe): tries of 0 or less mean 1 and a time-out (ms) of 0
// or less means 1,000; datagrams already waiting on the socket are read
// and dropped first; each try sends one request with CCSendTo (a send that
// does not take the whole request ends all tries) and waits up to the
// time-out for the answer, passing over datagrams that do not count as one
// (the wait still ends at the time-out); a failed or empty receive, or a
// failed wait, ends all tries. 0 when an answer came, else -1. Times are in
// milliseconds; the time outputs may be null.
//
// Each gives -1 while the network layer is stopped. Threads: any; two
// probes must not share a socket.
#pragma once

#include <cstdint>

// The Internet checksum of RFC 1071 over length bytes: the one's-complement
// sum of the 16-bit big-endian words (a last odd byte as the high half of a
// word), folded and inverted. Stored big-endian into a packet's checksum
// field it makes the packet's own checksum 0. Works while stopped.
uint16_t CCInetChecksum(const void* data, int length);

// IPX diag request to the text's address ("network.node"): -1 for the
// broadcast network ("ffffffff." in any case) without sending. The socket
// is bound to the target's address with socket number 0 first. An answer
// counts when its source node is the target's. *elapsed: from before the
// first try, on success and on failure.
int CCProbeDiag(int socket, const char* ipxAddress, int tries, int32_t timeout, int32_t* elapsed);
// ICMP echo over a raw ICMP socket. The request: type 8, code 0, checksum,
// identifier and sequence number (two process-wide counters, each raised
// once per probe), and the tick count at sending as data. An answer counts
// when it comes from the target's address and is not an echo request (the
// host loops a probe of its own address back to the raw socket). An IPv4
// header (first byte 0x45) is skipped. *responseTime: for an echo reply
// that carries the probe's identifier and sequence and a valid checksum,
// now minus the tick it carries; for any other answer, and without one,
// the time since the probe began.
int CCProbePing(int socket, const char* host, int tries, int32_t timeout, int32_t* responseTime);
// ICMP echo through the host's unprivileged echo socket (the kernel sets
// the identifier and hands back replies without an IP header; a user may
// open one when the host's ping_group_range holds its group): 64 zero data
// bytes per try. 0 with *responseTime at the first reply; 1 when no try got
// one; -1 when the echo method is not loaded, the echo socket cannot be
// opened or the address cannot be built.
int CCPingIcmp(const char* host, int tries, int32_t timeout, int32_t* responseTime);
// SNMPv1 GetNextRequest for the object 0.1 with the community (its whole
// text) to the service "snmpudp" (family 2) or "snmpipx" (family 6) of the
// host; any other family gives -1. An answer counts when its source address
// (address or network and node, and port or socket number) is the
// target's. *elapsed: from the sending of the answered request; without an
// answer, from before the first try.
int CCProbeSnmp(int socket, const char* community, const char* host, int tries, int32_t timeout,
                int32_t* elapsed, int family);
int CCProbeSnmpUdp(int socket, const char* community, const char* host, int tries, int32_t timeout,
                   int32_t* elapsed);
int CCProbeSnmpIpx(int socket, const char* community, const char* host, int tries, int32_t timeout,
                   int32_t* elapsed);
// CCProbePing on a raw socket of its own for a dotted IPv4 text; -1 for
// another text and when the raw socket cannot be made.
int CCProbePingAddress(const char* host, int tries, int32_t timeout, int32_t* responseTime);
// One call for any device: an IPX address text gets CCProbeDiag; otherwise
// CCProbePing when a raw socket can be made, else CCPingIcmp unless that
// gives -1, else CCProbeSnmpUdp with the community "public". -1 when the
// probe's socket cannot be made. Sockets are closed after their probe.
int CCProbeDevice(const char* address, int tries, int32_t timeout, int32_t* elapsed);
// The network layer's stop hook; does nothing.
void CCProbesStop();

// The SNMP request CCProbeSnmp sends (for tests and tools): the message in
// buffer (size bytes), its length, or -1 when it does not fit or the
// community is null.
int CCBuildSnmpProbe(const char* community, unsigned char* buffer, int size);
