/*
 * Nearly every socket and look-up call here first asks whether a shared start count is above zero,
 * gives a failure value if not, and otherwise hands its arguments to the platform layer.
 * CCNetStart and CCNetStop wrap CCSocketsStart and CCSocketsStop around that same count, so the
 * four must run under one re-entrant lock and leave the count in the state the inner call expects.
 * Some calls add rules of their own before or after the platform call: switches and interface data
 * decide on broadcasts and large subnets, and the stream calls check for exceptions or wait with a
 * limit. Where a wait runs out or a rule refuses a call, the code sets the thread's socket error
 * itself, because no platform call has failed at that point.
 */
#include "foundation/ccnet.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccnetaddr.h"
#include "foundation/ccnetif.h"
#include "foundation/ccnetprobe.h"
#include "foundation/ccnetstate.h"
#include "foundation/ccservice.h"
#include "platform/machine.h"

namespace ccnet {

State& Layer() { return CCProcessObject<State>(); }

}  // namespace ccnet

using ccnet::Running;

namespace {

// Cleared by the first IPX socket the host cannot make; survives a stop.
std::atomic<bool> gIpxAvailable{true};
// The machine's platform id for the IPX send rule, read on first need.
std::atomic<int> gPlatformId{-1};
std::atomic<uint32_t (*)()> gTicks{nullptr};

// The longest CCSendAll waits without a byte accepted. It is not a limit for the whole send: each
// accepted piece starts the time anew.
constexpr int32_t kSendStallMs = 30000;

// Sets no error code. CCSocketError gives -1 while the layer is stopped, without asking the
// platform.
int Refuse() {
    return -1;
}

// 1 when the socket shows an exception now (urgent data) or the check
// fails, else 0.
int ExceptionPending(int socket) {
    zqplat::PollItem item;
    item.socket = socket;
    item.watchException = true;
    // The time-out of 0 makes this a look at the present state that never waits.
    const int rc = zqplat::PollSockets(&item, 1, 0);
    // A failed check (negative) and a ready item (positive) both become 1, so the callers refuse
    // in either case.
    return rc != 0 ? 1 : 0;
}

// Waits up to milliseconds for the socket to become writable: 1 ready,
// 0 time-out, -1 failure.
int WaitWritable(int socket, int32_t milliseconds) {
    zqplat::PollItem item;
    item.socket = socket;
    item.watchWrite = true;
    const int rc = zqplat::PollSockets(&item, 1, milliseconds);
    return rc < 0 ? -1 : item.writable ? 1 : 0;
}

// All 32 bits are ones, which reads the same in either byte order, so the address needs no
// conversion here.
bool IsIpv4Broadcast(const CCSockAddr* address) {
    CCSockAddrIn in;
    std::memcpy(&in, address, sizeof(in));
    return in.address == 0xFFFFFFFFu;
}

// The large-subnet guard of CCSendTo for an IPv4 destination: true when the
// datagram may go.
bool LargeSubnetAllows(const CCSockAddr* address) {
    // Held for the whole decision, so that the switches and the interface table cannot be changed
    // between the tests by a thread that holds the same lock.
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    if (ccnet::CurrentSwitches().allowLargeSubnets) return true;
    CCSockAddrIn in;
    std::memcpy(&in, address, sizeof(in));
    if (!IsIpv4Broadcast(address)) return CCCountHostBits(CCNtohl(in.address)) <= 15;
    CCLocalInterfaceTable* table = ccnet::Table();
    // CCSocketsStart alone starts the layer without making a table. With no interface to judge by,
    // the broadcast is let through.
    if (table == nullptr) return true;
    const int count = table->Count();
    for (int i = 0; i < count; ++i) {
        if (CCCountHostBits(table->Broadcast(i)) > 15) return false;
    }
    return true;
}

// Takes no lock: threads that meet here on first need may each read the facts and store the id. A
// negative value counts as not yet read.
int PlatformId() {
    int id = gPlatformId.load();
    if (id < 0) {
        id = static_cast<int>(zqplat::ReadMachineFacts().platformId);
        gPlatformId.store(id);
    }
    return id;
}

// The counted part of the starts: raises the count of a running layer
// (true) or leaves a stopped one alone (false). Under the lock.
bool JoinRunning() {
    // The test and the raise are two steps on the atomic, so only the caller's lock keeps a stop
    // from coming in between.
    if (ccnet::Count().load() <= 0) return false;
    ++ccnet::Count();
    return true;
}

// The counted part of the stops: -1 when not running; 0 after lowering a
// count above 1; 1 when this stop is the last (the count stays 1 for the
// caller's tear-down). Under the lock.
int LeaveUnlessLast() {
    const int count = ccnet::Count().load();
    if (count <= 0) return -1;
    if (count == 1) return 1;
    --ccnet::Count();
    return 0;
}

// An empty set is treated like a missing one. CCSelect then neither polls for it nor writes to it,
// and it is already in the state an unready set would get.
CCSocketSet* SetOrNull(CCSocketSet* set) { return set != nullptr && set->count > 0 ? set : nullptr; }

}  // namespace

// ---------------------------------------------------------- start and stop

int CCNetStart() {
    // Stays locked through the whole start. CCSocketsStart takes the same lock again below, which
    // works because the lock is re-entrant.
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    if (JoinRunning()) return 0;
    if (CCLibraryStart() != 1) return -1;
    // The count is still 0 here, so the inner call does the real sockets start instead of just
    // joining. If it fails, the library start just made is given back.
    if (CCSocketsStart() != 0) {
        CCLibraryStop();
        return -1;
    }
    // CCSocketsStart has already left 1. Storing 1 rather than adding keeps one start equal to one
    // count; at 2, a single stop would not reach the tear-down.
    ccnet::Count().store(1);
    CCNetReadSwitches();
    CCLoadNetLibraries();
    ccnet::Layer().table = std::make_unique<CCLocalInterfaceTable>();
    return 0;
}

int CCNetStop() {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    const int leave = LeaveUnlessLast();
    // After two starts the count is 2: the first stop lowers it to 1 and returns 0, the second
    // goes on to the tear-down, and a third gets -1.
    if (leave <= 0) return leave;
    // From here on the parts go in the reverse of their start order, after the probes have been
    // stopped.
    CCProbesStop();
    ccnet::Layer().table.reset();
    CCUnloadNetLibraries();
    // The count must still be 1 at this call. Had it been lowered before, CCSocketsStop would
    // return -1 and leave the platform's sockets running.
    const int result = CCSocketsStop();
    CCLibraryStop();
    ccnet::Count().store(0);
    return result;
}

int CCSocketsStart() {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    if (JoinRunning()) return 0;
    uint16_t granted = 0;
    if (zqplat::SocketsStartup(0x0101, &granted) != 0) return -1;
    // The version must match exactly. The startup itself succeeded, so a refusal has to undo it
    // with a cleanup.
    if (granted != 0x0101) {
        zqplat::SocketsCleanup();
        return -1;
    }
    ccnet::Count().store(1);
    return 0;
}

int CCSocketsStop() {
    CCScopedLock<CCMutex> lock(ccnet::Lock());
    const int leave = LeaveUnlessLast();
    if (leave <= 0) return leave;
    const int result = zqplat::SocketsCleanup();
    // The count goes to 0 even when the cleanup reports a failure, so the next start calls the
    // platform's startup again.
    ccnet::Count().store(0);
    return result;
}

int CCNetIsRunning() { return Running() ? 1 : 0; }

// ------------------------------------------------------------ plain calls

int CCSocket(int family, int type, int protocol) {
    if (!Running()) return Refuse();
    if (family == CC_AF_IPX && !gIpxAvailable.load()) return -1;
    const int s = zqplat::SockOpen(family, type, protocol);
    if (s < 0 && family == CC_AF_IPX) gIpxAvailable.store(false);
    return s;
}

int CCCloseSocket(int socket) { return Running() ? zqplat::SockClose(socket) : Refuse(); }

int CCShutdown(int socket, int how) { return Running() ? zqplat::SockShutdown(socket, how) : Refuse(); }

int CCListen(int socket, int backlog) { return Running() ? zqplat::SockListen(socket, backlog) : Refuse(); }

int CCAccept(int socket, CCSockAddr* address, int* length) {
    return Running() ? zqplat::SockAccept(socket, address, length) : Refuse();
}

int CCConnect(int socket, const CCSockAddr* address, int length) {
    return Running() ? zqplat::SockConnect(socket, address, length) : Refuse();
}

int CCBind(int socket, const CCSockAddr* address, int length) {
    return Running() ? zqplat::SockBind(socket, address, length) : Refuse();
}

int CCGetPeerName(int socket, CCSockAddr* address, int* length) {
    return Running() ? zqplat::SockGetPeerName(socket, address, length) : Refuse();
}

int CCGetSockOpt(int socket, int level, int option, char* value, int* length) {
    return Running() ? zqplat::SockGetOpt(socket, level, option, value, length) : Refuse();
}

int CCGetHostName(char* buffer, int size) { return Running() ? zqplat::GetHostName(buffer, size) : Refuse(); }

uint32_t CCInetAddr(const char* text) { return Running() ? zqplat::InetAddr(text) : CC_INADDR_NONE; }

int CCSocketError() { return Running() ? zqplat::SocketLastError() : -1; }

int CCSelect(int /*nfds*/, CCSocketSet* readSet, CCSocketSet* writeSet, CCSocketSet* exceptSet,
             const CCTimeVal* timeout) {
    if (!Running()) return Refuse();
    CCSocketSet* sets[3] = {SetOrNull(readSet), SetOrNull(writeSet), SetOrNull(exceptSet)};
    // Holds one item for each distinct socket. A socket 7 in both the read and the write set
    // becomes a single item with both watch flags on.
    std::vector<zqplat::PollItem> items;
    for (int which = 0; which < 3; ++which) {
        if (sets[which] == nullptr) continue;
        // Limits the loop to the array's size, whatever count the caller's set carries.
        const uint32_t n = std::min<uint32_t>(sets[which]->count, CC_FD_SETSIZE);
        for (uint32_t i = 0; i < n; ++i) {
            const int s = sets[which]->sockets[i];
            auto it = std::find_if(items.begin(), items.end(), [s](const auto& item) { return item.socket == s; });
            if (it == items.end()) {
                items.emplace_back();
                // Adding an item may move the vector's storage, so the iterator is taken afresh.
                it = items.end() - 1;
                it->socket = s;
            }
            (which == 0 ? it->watchRead : which == 1 ? it->watchWrite : it->watchException) = true;
        }
    }
    // Winsock refuses a select without sockets rather than sleeping.
    if (items.empty()) {
        zqplat::SetSocketLastError(zqplat::kWsaEInval);
        return -1;
    }
    // A negative time tells the platform to wait without limit; it stays so when no time-out is
    // given.
    int32_t milliseconds = -1;
    if (timeout != nullptr) {
        if (timeout->seconds < 0 || timeout->microseconds < 0) {
            zqplat::SetSocketLastError(zqplat::kWsaEInval);
            return -1;
        }
        // Microseconds are rounded up so that a short wait does not become a mere poll: 1 s and
        // 500 us give 1000 + 1499 / 1000 = 1001 ms, and 1 us gives 1 ms. The 64-bit sum cannot
        // overflow.
        const int64_t ms = int64_t{timeout->seconds} * 1000 + (int64_t{timeout->microseconds} + 999) / 1000;
        // Longer times are cut to the largest 32-bit value, about 24.8 days.
        milliseconds = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
    }
    const int rc = zqplat::PollSockets(items.data(), static_cast<int>(items.size()), milliseconds);
    // Leaves before the sets are rewritten, so after a failure they still hold what the caller put
    // in.
    if (rc < 0) return -1;
    for (int which = 0; which < 3; ++which) {
        CCSocketSet* set = sets[which];
        if (set == nullptr) continue;
        // The ready sockets are gathered apart and copied over at the end, because the loop still
        // reads the old set. They keep their order, and a time-out leaves the set empty.
        CCSocketSet ready{};
        const uint32_t n = std::min<uint32_t>(set->count, CC_FD_SETSIZE);
        for (uint32_t i = 0; i < n; ++i) {
            const int s = set->sockets[i];
            // The search always finds an item, since the first pass made one for every socket in
            // these same sets. That is why the result is used without a test.
            const auto it = std::find_if(items.begin(), items.end(), [s](const auto& item) { return item.socket == s; });
            const bool on = which == 0 ? it->readable : which == 1 ? it->writable : it->exception;
            if (on) ready.sockets[ready.count++] = s;
        }
        *set = ready;
    }
    return rc;
}

int CCIoctlSocket(int socket, uint32_t command, uint32_t* argument) {
    return zqplat::SockIoctl(socket, command, argument);
}

uint16_t CCHtons(uint16_t value) {
    // On a little-endian host 0x1234 becomes 0x3412; on a big-endian one the value already has
    // network order.
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(value);
    return value;
}

uint32_t CCHtonl(uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(value);
    return value;
}

// Swapping bytes twice restores the value, so the same function serves both directions.
uint16_t CCNtohs(uint16_t value) { return CCHtons(value); }

uint32_t CCNtohl(uint32_t value) { return CCHtonl(value); }

// ------------------------------------------------------- calls with policies

int CCSetSockOpt(int socket, int level, int option, const char* value, int length) {
    if (!Running()) return Refuse();
    if (level == CC_SOL_SOCKET && option == CC_SO_BROADCAST) {
        // Guards only the reading of the switch. The lock is released at the end of this block,
        // before the platform call.
        CCScopedLock<CCMutex> lock(ccnet::Lock());
        if (!ccnet::CurrentSwitches().allowBroadcasts) return 0;
    }
    return zqplat::SockSetOpt(socket, level, option, value, length);
}

int CCGetSockName(int socket, CCSockAddr* address, int* length) {
    if (!Running()) return Refuse();
    const int rc = zqplat::SockGetSockName(socket, address, length);
    if (rc == 0 && address->family == CC_AF_INET) {
        CCSockAddrIn in;
        std::memcpy(&in, address, sizeof(in));
        in.address = CCGetLocalAddress();
        // Writes back no more than the length the platform reported. Only the address part differs
        // from what it filled in.
        std::memcpy(address, &in, std::min<size_t>(sizeof(in), static_cast<size_t>(*length)));
    }
    return rc;
}

int CCSendAll(int socket, const char* data, int length, int flags) {
    if (socket == CC_INVALID_SOCKET || data == nullptr || !Running()) return -1;
    if (length <= 0) return -1;
    int sent = 0;
    uint32_t lastProgress = CCGetTickCount();
    while (sent < length) {
        // Runs again before each piece, so urgent data that arrives midway ends the send with part
        // of the bytes already gone.
        if (ExceptionPending(socket)) return -1;
        const int n = zqplat::SockSend(socket, data + sent, length - sent, flags);
        if (n > 0) {
            sent += n;
            lastProgress = CCGetTickCount();
            continue;
        }
        if (n < 0 && zqplat::SocketLastError() == zqplat::kWsaEWouldBlock) {
            // A non-blocking socket (every socket that went through
            // CCConnectTimeout) with a full buffer: wait for room rather
            // than give up with part of the data sent.
            const uint32_t waited = CCGetTickCount() - lastProgress;
            // The elapsed time is an unsigned difference and stays right when the tick counter
            // wraps: 0x10 - 0xFFFFFFF0 is 32 ms. With 12000 ms gone 18000 are left; from 30000 on
            // nothing is left and no further wait is made.
            const int32_t left = waited >= static_cast<uint32_t>(kSendStallMs)
                                     ? 0
                                     : kSendStallMs - static_cast<int32_t>(waited);
            const int ready = left > 0 ? WaitWritable(socket, left) : 0;
            // Being writable is not progress: the time of the last progress stays as it was, so a
            // socket that keeps reporting room but takes no bytes still runs into the limit.
            if (ready > 0) continue;
            // A wait that times out counts as a success to the platform, so the error is set by
            // hand. After a failed wait the platform's own code is kept.
            if (ready == 0) zqplat::SetSocketLastError(zqplat::kWsaETimedOut);
            return -1;
        }
        // Reached by errors other than a full buffer, and also by a send that took 0 bytes, which
        // would otherwise loop without end.
        return -1;
    }
    return sent;
}

int CCRecvChecked(int socket, char* buffer, int size, int flags) {
    if (!Running()) return Refuse();
    if (ExceptionPending(socket)) return -1;
    return zqplat::SockRecv(socket, buffer, size, flags);
}

int CCRecvFrom(int socket, char* buffer, int size, int flags, CCSockAddr* address, int* length) {
    return Running() ? zqplat::SockRecvFrom(socket, buffer, size, flags, address, length) : Refuse();
}

int CCSendTo(int socket, const char* data, int length, int flags, const CCSockAddr* address,
             int addressLength) {
    if (!Running()) return Refuse();
    if (address != nullptr && address->family == CC_AF_IPX && PlatformId() == 1) {
        CCSockAddrIpx empty{};
        empty.family = CC_AF_IPX;
        CCSockAddr any{};
        std::memcpy(&any, &empty, sizeof(empty));
        zqplat::SockBind(socket, &any, sizeof(any));
    }
    // The length is tested first because LargeSubnetAllows copies a whole CCSockAddrIn out of the
    // address.
    if (address != nullptr && address->family == CC_AF_INET && addressLength >= static_cast<int>(sizeof(CCSockAddrIn)) &&
        !LargeSubnetAllows(address)) {
        // No socket call was made, so the reason must be stored here for CCSocketError.
        zqplat::SetSocketLastError(CC_WSAEACCES);
        return -1;
    }
    return zqplat::SockSendTo(socket, data, length, flags, address, addressLength);
}

// 0xC0A801FF gives 9, as the run of ones goes on into the next byte; 0xC0A80100 gives 0.
int CCCountHostBits(uint32_t value) { return std::countr_one(value); }

int CCConnectTimeout(int socket, const CCSockAddr* address, int length, int32_t milliseconds) {
    if (!Running()) return Refuse();
    uint32_t on = 1;
    // Must come before the connect: on a blocking socket the connect would wait for as long as the
    // host likes, and the caller's time-out would have no effect.
    if (zqplat::SockIoctl(socket, CC_FIONBIO, &on) != 0) return -1;
    if (zqplat::SockConnect(socket, address, length) == 0) return 0;
    const int error = zqplat::SocketLastError();
    // These two codes mean that the connect is under way; any other is a real failure, and its
    // code is left for the caller.
    if (error != CC_WSAEWOULDBLOCK && error != CC_WSAEINPROGRESS) return -1;
    const int ready = WaitWritable(socket, milliseconds);
    if (ready < 0) return -1;
    if (ready == 0) {
        zqplat::SetSocketLastError(CC_WSAETIMEDOUT);
        return -1;
    }
    // The host reports a failed connect as writable too: the socket's
    // pending error tells a refused connection from an open one.
    int32_t pending = 0;
    int size = sizeof(pending);
    if (zqplat::SockGetOpt(socket, CC_SOL_SOCKET, CC_SO_ERROR, reinterpret_cast<char*>(&pending), &size) != 0)
        return -1;
    if (pending != 0) {
        // Reading the option succeeded, so the thread's last error no longer tells of the failed
        // connect. The pending code is put there instead.
        zqplat::SetSocketLastError(pending);
        return -1;
    }
    return 0;
}

// --------------------------------------------------------------- look-ups

CCHostEnt* CCGetHostByAddr(const char* address, int length, int type, CCHostEnt* record) {
    if (!Running() || record == nullptr) return nullptr;
    const zqplat::HostEnt* found = zqplat::GetHostByAddr(address, length, type);
    if (found == nullptr) return nullptr;
    if (found->name == nullptr || found->name[0] == '\0') {
        // Tells the caller that the look-up did not fail but found nothing usable.
        zqplat::SetSocketLastError(0);
        return nullptr;
    }
    *record = *found;
    return record;
}

CCHostEnt* CCGetHostByName(const char* name, CCHostEnt* record) {
    if (!Running() || record == nullptr) return nullptr;
    const zqplat::HostEnt* found = zqplat::GetHostByName(name);
    if (found == nullptr) return nullptr;
    // Tests for a null name only; a record with an empty name passes here, while CCGetHostByAddr
    // refuses it.
    if (found->name == nullptr) {
        zqplat::SetSocketLastError(0);
        return nullptr;
    }
    *record = *found;
    return record;
}

CCServEnt* CCGetServByPort(int port, const char* protocol, CCServEnt* record) {
    if (!Running() || record == nullptr) return nullptr;
    // This and the look-ups below test only that a record was found, not whether it has a name.
    const zqplat::ServEnt* found = zqplat::GetServByPort(port, protocol);
    if (found == nullptr) return nullptr;
    *record = *found;
    return record;
}

CCServEnt* CCGetServByName(const char* name, const char* protocol, CCServEnt* record) {
    if (!Running() || record == nullptr) return nullptr;
    const zqplat::ServEnt* found = zqplat::GetServByName(name, protocol);
    if (found == nullptr) return nullptr;
    *record = *found;
    return record;
}

CCProtoEnt* CCGetProtoByNumber(int number, CCProtoEnt* record) {
    if (!Running() || record == nullptr) return nullptr;
    const zqplat::ProtoEnt* found = zqplat::GetProtoByNumber(number);
    if (found == nullptr) return nullptr;
    *record = *found;
    return record;
}

CCProtoEnt* CCGetProtoByName(const char* name, CCProtoEnt* record) {
    if (!Running() || record == nullptr) return nullptr;
    const zqplat::ProtoEnt* found = zqplat::GetProtoByName(name);
    if (found == nullptr) return nullptr;
    *record = *found;
    return record;
}

char* CCInetNtoa(uint32_t address, char* buffer, int size) {
    if (!Running() || buffer == nullptr || size < 1) return nullptr;
    unsigned char b[4];
    // In network order the bytes lie in memory in the order they are printed, so no swap is needed
    // on any host.
    std::memcpy(b, &address, 4);
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return buffer;
}

char* CCAddrToText(uint32_t address, char* buffer, int size) { return CCInetNtoa(address, buffer, size); }

// ------------------------------------------------------------ socket sets

CCSocketSet* CCFdZero(CCSocketSet* set) {
    // Old entries stay in the array; they no longer count because the readers stop at the count.
    if (set != nullptr) set->count = 0;
    return set;
}

void CCFdSet(int socket, CCSocketSet* set) {
    // A socket that is not taken is dropped without a sign to the caller; CCFdIsSet can tell.
    if (set == nullptr || socket == CC_INVALID_SOCKET || set->count >= CC_FD_SETSIZE) return;
    set->sockets[set->count++] = socket;
}

int CCFdClear(int socket, CCSocketSet* set) {
    if (set == nullptr) return 0;
    const uint32_t n = std::min<uint32_t>(set->count, CC_FD_SETSIZE);
    for (uint32_t i = 0; i < n; ++i) {
        if (set->sockets[i] != socket) continue;
        // The ranges overlap, hence memmove. Removing 7 from {5, 7, 9} moves one entry down and
        // leaves {5, 9}; for the last entry nothing is moved.
        std::memmove(&set->sockets[i], &set->sockets[i + 1], (n - i - 1) * sizeof(int));
        set->count = n - 1;
        break;
    }
    return 0;
}

int CCFdIsSet(int socket, const CCSocketSet* set) {
    if (set == nullptr) return 0;
    const uint32_t n = std::min<uint32_t>(set->count, CC_FD_SETSIZE);
    for (uint32_t i = 0; i < n; ++i) {
        if (set->sockets[i] == socket) return 1;
    }
    return 0;
}

// ------------------------------------------------------------ test seams

void CCNetSetTickSource(uint32_t (*ticks)()) { gTicks.store(ticks); }

uint32_t CCNetTicks() {
    // Read once, so that the null test and the call use the same pointer even if another thread
    // changes the source in between.
    uint32_t (*ticks)() = gTicks.load();
    return ticks != nullptr ? ticks() : CCGetTickCount();
}
