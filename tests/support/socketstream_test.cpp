/*
 * Drives buffered socket streams, their printf-style writer, a growable string vector and line
 * functions for bare sockets. The fixture opens a real loopback TCP connection per test; stream
 * tests then call MakePair over ours_, while line tests pass ours_ straight to the functions. Both
 * ends run in one thread, so the peer must send or close before the side under test reads, unless
 * a time-out is the point. Written stream bytes reach the peer when the buffer is emptied, so a
 * flush, a close or a buffer change comes before PeerReceives. The fixture, not the stream pair,
 * closes the sockets.
 */
#include "support/socketstream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/ccnet.h"
#include "foundation/ccnetaddr.h"
#include "foundation/ccstring.h"
#include "foundation/ccthread.h"
#include "support/lowspeedrule.h"
#include "tests/testsupport/nettest.h"

namespace {

// A connected loopback TCP pair made through the network layer: "ours" is
// the side under test, "peer" plays the other end with plain sends and
// receives.
class SocketStreamTest : public zqtest::NetLayerTest {
protected:
    void SetUp() override {
        NetLayerTest::SetUp();
        StartNet();
        // Port 0 lets the system pick a free port, so the number has to be read back with
        // CCGetSockName before connecting.
        const int listener = CCOpenTcpListener(0, false, true);
        ASSERT_NE(-1, listener);
        CCSockAddrIn address{};
        int length = sizeof(address);
        ASSERT_EQ(0, CCGetSockName(listener, reinterpret_cast<CCSockAddr*>(&address), &length));
        ours_ = CCConnectTcp("127.0.0.1", CCNtohs(address.port));
        ASSERT_NE(-1, ours_);
        // The connect above finishes before this accept because the system queues the connection
        // on the listener; that is what lets one thread make both ends.
        peer_ = CCAccept(listener, nullptr, nullptr);
        // Closed ahead of the assertion on peer_, which would otherwise return with the listener
        // still open. An accepted socket does not depend on its listener.
        CCCloseSocket(listener);
        ASSERT_NE(-1, peer_);
    }
    void TearDown() override {
        // Has to cope with pair_ still null, when a test made no pair, and with a pair that
        // PrintfForms has already destroyed.
        StreamPairDestroy(&pair_);
        for (int s : {ours_, peer_}) {
            // -1 means never opened or already closed by PeerCloses; a second close could hit a
            // descriptor number that has since been reused.
            if (s != -1) CCCloseSocket(s);
        }
        NetLayerTest::TearDown();
    }

    // The null last argument says that no header vector is handed out. A failed ASSERT in this
    // helper leaves the helper alone, and the calling test runs on.
    void MakePair(int readSize = 4096, int writeSize = 4096) {
        ASSERT_EQ(0, StreamPairCreate(ours_, readSize, writeSize, &pair_, &in_, &out_, nullptr));
    }
    void PeerSends(const std::string& bytes) {
        ASSERT_EQ(static_cast<int>(bytes.size()), CCSendAll(peer_, bytes.data(), static_cast<int>(bytes.size()), 0));
    }
    void PeerCloses() {
        CCCloseSocket(peer_);
        peer_ = -1;
    }
    // What the peer receives until the byte count is reached, the other
    // side closes, or nothing arrives for 10 s.
    std::string PeerReceives(size_t count) {
        std::string got;
        char block[4096];
        while (got.size() < count) {
            // The set and the wait are built anew on each turn, since select may overwrite both.
            CCSocketSet set;
            CCFdZero(&set);
            CCFdSet(peer_, &set);
            CCTimeVal wait{10, 0};
            if (CCSelect(0, &set, nullptr, nullptr, &wait) != 1) break;
            // Asks for a full block rather than for what is missing, so the result can be longer
            // than count. Surplus bytes that are already there then show up as a mismatch in the
            // caller's comparison.
            const int n = CCRecvChecked(peer_, block, sizeof(block), 0);
            if (n <= 0) break;
            got.append(block, static_cast<size_t>(n));
        }
        return got;
    }

    int ours_ = -1;
    int peer_ = -1;
    SocketStreamPair* pair_ = nullptr;
    SocketStream* in_ = nullptr;
    SocketStream* out_ = nullptr;
};

// ------------------------------------------------------------ reading

TEST_F(SocketStreamTest, ReadGivesWhatThePeerSentThenNothingAfterItsClose) {
    MakePair();
    PeerSends(std::string(3000, 'x'));
    PeerCloses();
    char buffer[10240];
    EXPECT_EQ(3000, StreamRead(buffer, 1, sizeof(buffer), in_));
    EXPECT_EQ(0, StreamRead(buffer, 1, sizeof(buffer), in_));
    // StreamError is -1 at a plain end as well; the code of 0 is what tells the end from a
    // failure.
    EXPECT_EQ(-1, StreamError(in_));
    EXPECT_EQ(0, StreamErrorCode(in_)) << "the peer's close is the end, not an error";
    EXPECT_EQ(-1, StreamGetc(in_));
}

TEST_F(SocketStreamTest, ReadCountsWholeItemsAcrossRefills) {
    MakePair(16);  // many refills per read
    PeerSends("0123456789abcdefghijklmnopqrstuvwxyz");
    PeerCloses();
    char buffer[64] = {};
    EXPECT_EQ(4, StreamRead(buffer, 8, 5, in_)) << "36 bytes are four whole items of 8";
    // The 4 bytes left over after the fourth item (36 - 4 * 8) are in the buffer too, though the
    // item count does not show them.
    EXPECT_EQ(0, std::memcmp(buffer, "0123456789abcdefghijklmnopqrstuvwxyz", 36));
    EXPECT_EQ(0, StreamRead(buffer, 0, 5, in_));
}

TEST_F(SocketStreamTest, SilentPeerFailsTheReadAfterTheTimeoutWithTheNoCodeValue) {
    MakePair();
    StreamSetTimeout(in_, 1000);
    char buffer[16];
    // The peer stays connected and silent, so this call blocks for about the one second set above.
    EXPECT_EQ(0, StreamRead(buffer, 1, sizeof(buffer), in_));
    EXPECT_EQ(kStreamErrorNoCode, StreamErrorCode(in_));
    // The failure is sticky: later data is not read.
    PeerSends("late");
    EXPECT_EQ(-1, StreamGetc(in_));
}

// A line may span refills: with a read buffer of 8, the 11 bytes of "first line\n" need at least
// two. As with fgets, n includes the terminator, so n = 6 yields the 5 letters of "first" and
// leaves " line\n" for the next call.
TEST_F(SocketStreamTest, GetsSplitsLinesAtTheBufferAndKeepsTheNewline) {
    MakePair(8);
    PeerSends("first line\nsecond\nlast");
    PeerCloses();
    char line[32];
    // There is room for the terminator alone, so no input is used up: the next call still starts
    // at "first".
    EXPECT_STREQ("", StreamGets(line, 1, in_)) << "n = 1 gives an empty text";
    ASSERT_NE(nullptr, StreamGets(line, 6, in_));
    EXPECT_STREQ("first", line);
    ASSERT_NE(nullptr, StreamGets(line, sizeof(line), in_));
    EXPECT_STREQ(" line\n", line);
    ASSERT_NE(nullptr, StreamGets(line, sizeof(line), in_));
    EXPECT_STREQ("second\n", line);
    // The final line has no newline and is still returned, ended by the peer's close.
    ASSERT_NE(nullptr, StreamGets(line, sizeof(line), in_));
    EXPECT_STREQ("last", line);
    std::strcpy(line, "kept");
    // With nothing left to read the result is null and the caller's buffer keeps its old text.
    EXPECT_EQ(nullptr, StreamGets(line, sizeof(line), in_));
    EXPECT_STREQ("kept", line);
}

// ------------------------------------------------------------ writing

TEST_F(SocketStreamTest, WritesLargerThanTheBufferArriveWholeAfterFlush) {
    // 5000 bytes through a 512-byte buffer fill it nine times (4608) with 392 over, so one write
    // call has to send several times and keep the order.
    MakePair(4096, 512);
    std::string data;
    for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26);
    EXPECT_EQ(5000, StreamWriteBytes(data.data(), 5000, out_));
    EXPECT_EQ('Z', StreamPutc('Z', out_));
    EXPECT_EQ(2, StreamPuts("!!", out_));
    EXPECT_EQ(0, StreamFlush(out_));
    EXPECT_EQ(data + "Z!!", PeerReceives(5003));
    EXPECT_EQ(-1, StreamPutc('x', in_)) << "a read stream takes nothing";
    EXPECT_EQ(0, StreamFlush(in_));
}

TEST_F(SocketStreamTest, FailedSendFailsTheFlushAndEveryWriteAfterIt) {
    MakePair();
    // Succeeds because three bytes fit in the buffer; no send is tried until the flush, which is
    // where a dead connection first shows.
    ASSERT_EQ(3, StreamWriteBytes("abc", 3, out_));
    CCShutdown(ours_, 1);  // no more sending on this socket
    EXPECT_EQ(-1, StreamFlush(out_));
    EXPECT_NE(0, StreamErrorCode(out_));
    EXPECT_EQ(-1, StreamWriteBytes("d", 1, out_));
    EXPECT_EQ(-1, StreamPutc('e', out_));
    // A flush result of 0 therefore does not prove that the bytes went out. After a failure,
    // StreamErrorCode or StreamClose still tells.
    EXPECT_EQ(0, StreamFlush(out_)) << "an already failed stream flushes nothing";
    EXPECT_EQ(-1, StreamClose(out_));
}

// No StreamFlush is called here: "tail" reaches the peer through the close alone. Afterwards a
// second close still answers 0, while writes fail and StreamError reports -1 although no send went
// wrong.
TEST_F(SocketStreamTest, CloseFlushesOnceAndEndsTheStream) {
    MakePair();
    ASSERT_EQ(4, StreamWriteBytes("tail", 4, out_));
    EXPECT_EQ(0, StreamClose(out_));
    EXPECT_EQ("tail", PeerReceives(4));
    EXPECT_EQ(0, StreamClose(out_));
    EXPECT_EQ(-1, StreamWriteBytes("x", 1, out_));
    EXPECT_EQ(-1, StreamError(out_));
}

TEST_F(SocketStreamTest, SetBufferSize) {
    MakePair(4096, 1024);
    EXPECT_EQ(-1, StreamSetBufferSize(out_, 256));
    EXPECT_EQ(-1, StreamSetBufferSize(in_, 2048));
    // Asking for the size already in use succeeds, unlike the too small 256 and the read stream
    // above.
    EXPECT_EQ(0, StreamSetBufferSize(out_, 1024));
    ASSERT_EQ(7, StreamWriteBytes("pending", 7, out_));
    // Seven bytes are waiting in the old buffer at this point. They have to be sent before the
    // switch, or they would be lost or arrive out of order.
    EXPECT_EQ(0, StreamSetBufferSize(out_, 600));
    EXPECT_EQ("pending", PeerReceives(7)) << "the old buffer is flushed first";
    // 1500 bytes fill the new 600-byte buffer twice and leave 300 for the flush, which shows that
    // the new size is usable over its full length.
    std::string data(1500, 'q');
    EXPECT_EQ(1500, StreamWriteBytes(data.data(), 1500, out_));
    EXPECT_EQ(0, StreamFlush(out_));
    EXPECT_EQ(data, PeerReceives(1500));
    EXPECT_EQ(0, StreamSetBufferSize(out_, 4096)) << "a replaced buffer is freed";
}

TEST_F(SocketStreamTest, CheckSocketSeesUrgentData) {
    MakePair();
    // 1 is the answer for a connection with nothing wrong; the same call turns to 0 below once
    // urgent data is waiting.
    EXPECT_EQ(1, StreamCheckSocket(in_));
    ASSERT_EQ(1, zqplat::SockSend(peer_, "!", 1, zqplat::kMsgOob));
    // Urgent data arrives after the send returned: wait for it.
    CCSocketSet set;
    CCFdZero(&set);
    CCFdSet(ours_, &set);
    CCTimeVal wait{10, 0};
    // Urgent data makes a socket ready in select's exception set, the last of the three, and not
    // in the read set.
    ASSERT_EQ(1, CCSelect(0, nullptr, nullptr, &set, &wait));
    EXPECT_EQ(0, StreamCheckSocket(in_));
    // The check does more than report: after its 0 the stream itself counts as failed.
    EXPECT_EQ(-1, StreamError(in_));
}

// ------------------------------------------------------------ printf

TEST_F(SocketStreamTest, PrintfForms) {
    struct Row {
        const char* name;
        // A callable per row, because each format needs its own argument types in a variadic call.
        std::function<int(SocketStream*)> print;
        // The number of characters printed, or -1 for a format or argument that is refused.
        int result;
        // What the peer must receive, also for refused formats. Left empty beside a positive
        // result, it means that the length alone is compared.
        std::string sent;
    };
    const std::string wide(500, ' ');
    // Some rows worked out: %hd keeps 16 bits, so 70000 prints as 70000 - 65536 = 4464. %l takes a
    // 32-bit value on each platform, hence the uint32_t arguments. A star width of -4 means
    // left-aligned in 4 columns, so 1 prints as "1" and three blanks. In the refused rows, the
    // text ahead of the bad directive is still sent: "abc%" gives -1, yet "abc" arrives.
    const Row rows[] = {
        {"short d", [](SocketStream* s) { return StreamPrintf(s, "n=%d;", -42); }, 6, "n=-42;"},
        {"short h narrows", [](SocketStream* s) { return StreamPrintf(s, "%hd", 70000); }, 4, "4464"},
        {"short l is 32-bit", [](SocketStream* s) { return StreamPrintf(s, "%lu", static_cast<uint32_t>(4000000000u)); },
         10, "4000000000"},
        {"short x c p-free", [](SocketStream* s) { return StreamPrintf(s, "%x%X%c%o", 255, 255, 'Q', 8); }, 7, "ffFFQ10"},
        {"short L double", [](SocketStream* s) { return StreamPrintf(s, "%Lg", 0.5); }, 3, "0.5"},
        {"short p", [](SocketStream* s) { return StreamPrintf(s, "%p", reinterpret_cast<void*>(0x10)); }, 4, "0x10"},
        {"percent", [](SocketStream* s) { return StreamPrintf(s, "100%%"); }, 4, "100%"},
        {"s unchanged", [](SocketStream* s) { return StreamPrintf(s, "<%s>", "a%db"); }, 6, "<a%db>"},
        {"empty s", [](SocketStream* s) { return StreamPrintf(s, "%s", ""); }, 0, ""},
        {"long width precision", [](SocketStream* s) { return StreamPrintf(s, "[%8.3f]", 3.14159); }, 10, "[   3.142]"},
        {"long flags", [](SocketStream* s) { return StreamPrintf(s, "[%-+5d]", 7); }, 7, "[+7   ]"},
        {"long star width negative", [](SocketStream* s) { return StreamPrintf(s, "[%*d]", -4, 1); }, 6, "[1   ]"},
        {"long star precision", [](SocketStream* s) { return StreamPrintf(s, "%.*s", 3, "abcdef"); }, 3, "abc"},
        {"negative star precision is 0", [](SocketStream* s) { return StreamPrintf(s, "[%.*d]", -1, 5); }, 3, "[5]"},
        {"long f", [](SocketStream* s) { return StreamPrintf(s, "%f", 2.5); }, 8, "2.500000"},
        {"long f huge", [](SocketStream* s) { return StreamPrintf(s, "%.0f", 1e300); }, 301, ""},
        {"long heap width", [](SocketStream* s) { return StreamPrintf(s, "%500s", ""); }, 500, wide},
        {"width exactly filled", [](SocketStream* s) { return StreamPrintf(s, "%60d", 1); }, 60, ""},
        {"long hex with l", [](SocketStream* s) { return StreamPrintf(s, "%08lx", static_cast<uint32_t>(0xBEEF)); }, 8,
         "0000beef"},
        {"lone percent at end", [](SocketStream* s) { return StreamPrintf(s, "abc%"); }, -1, "abc"},
        {"modifier not taken", [](SocketStream* s) { return StreamPrintf(s, "x%hc", 'a'); }, -1, "x"},
        {"L on an integer", [](SocketStream* s) { return StreamPrintf(s, "%Ld", 1); }, -1, ""},
        {"unknown conversion", [](SocketStream* s) { return StreamPrintf(s, "%q"); }, -1, ""},
        {"six flags", [](SocketStream* s) { return StreamPrintf(s, "%------d", 1); }, -1, ""},
        {"seven width digits", [](SocketStream* s) { return StreamPrintf(s, "%1000000d", 1); }, -1, ""},
        {"star width too large", [](SocketStream* s) { return StreamPrintf(s, "%*d", 1000000, 1); }, -1, ""},
        {"star precision too large", [](SocketStream* s) { return StreamPrintf(s, "%.*f", 1000000, 1.0); }, -1, ""},
        {"long percent", [](SocketStream* s) { return StreamPrintf(s, "%5%"); }, -1, ""},
        {"null text", [](SocketStream* s) { return StreamPrintf(s, "a%sb", static_cast<const char*>(nullptr)); }, -1, "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new pair per row on the same socket, so that no stream state passes from one row to
        // the next.
        MakePair();
        EXPECT_EQ(row.result, row.print(out_));
        // Holds for refused formats too: -1 from StreamPrintf does not put the stream into its
        // failed state, and the text before the bad directive still goes out.
        ASSERT_EQ(0, StreamFlush(out_));
        // Rows expecting no output are not read back. A stray byte from one of them would stay in
        // the connection and spoil the comparison of a later row.
        if (row.result > 0 && row.sent.empty()) {
            EXPECT_EQ(static_cast<size_t>(row.result), PeerReceives(static_cast<size_t>(row.result)).size());
        } else if (!row.sent.empty()) {
            EXPECT_EQ(row.sent, PeerReceives(row.sent.size()));
        }
        StreamPairDestroy(&pair_);
    }
}

TEST_F(SocketStreamTest, PrintfStoresTheCountSoFar) {
    MakePair();
    // The targets start at -1 so that a count that was never stored shows.
    int count = -1;
    short shortCount = -1;
    int32_t longCount = -1;
    // %n prints nothing itself. The counts are 3 after "abc", 3 + 5 = 8 after 12345, and 9 after
    // "x"; h and l pick the width of the variable written to.
    EXPECT_EQ(9, StreamPrintf(out_, "abc%n%d%hn%s%ln", &count, 12345, &shortCount, "x", &longCount));
    EXPECT_EQ(3, count);
    EXPECT_EQ(8, shortCount);
    EXPECT_EQ(9, longCount);
}

// ------------------------------------------------------- string vectors

TEST(StringVectorTest, AppendCopiesAndDoublesWhenFull) {
    // Capacity counts slots including the one for the closing NULL. With 2 slots, "one" and the
    // NULL fit; "two" takes the second slot, the NULL needs a third, and so the array doubles to
    // 4.
    StringVector* vector = StringVectorNew(2);
    ASSERT_NE(nullptr, vector);
    char text[] = "one";
    EXPECT_EQ(0, StringVectorAppend(vector, text));
    // Changes the caller's text after the append; array[0] must still read "one", which proves
    // that the vector holds a copy.
    text[0] = 'X';
    EXPECT_EQ(2, vector->capacity) << "the closing NULL still fits";
    EXPECT_EQ(0, StringVectorAppend(vector, "two"));
    EXPECT_EQ(4, vector->capacity) << "full: doubled before the closing NULL";
    EXPECT_EQ(0, StringVectorAppend(vector, "three"));
    EXPECT_EQ(4, vector->capacity);
    EXPECT_STREQ("one", vector->array[0]);
    EXPECT_STREQ("three", vector->array[2]);
    EXPECT_EQ(nullptr, vector->array[3]);
    // A null text is refused and leaves the count of strings at 3.
    EXPECT_EQ(-1, StringVectorAppend(vector, nullptr));
    EXPECT_EQ(3, vector->end);
    // Takes the pointer's address so that it can set the caller's variable to null.
    StringVectorFree(&vector);
    EXPECT_EQ(nullptr, vector);
    // A capacity of 0 is refused; it has no slot for the closing NULL, and doubling would never
    // grow it.
    EXPECT_EQ(nullptr, StringVectorNew(0));
}

TEST_F(SocketStreamTest, ResetHeadersHandsOutAFreshVector) {
    char** headers = nullptr;
    ASSERT_EQ(0, StreamPairCreate(ours_, 64, 512, &pair_, &in_, &out_, &headers));
    EXPECT_EQ(45, pair_->headers->capacity);
    ASSERT_EQ(0, StringVectorAppend(pair_->headers, "Host: x"));
    // The reset replaces the vector and writes the new array to headers; an array pointer obtained
    // earlier must not be used after this.
    ASSERT_EQ(0, StreamPairResetHeaders(pair_, &headers));
    EXPECT_EQ(30, pair_->headers->capacity);
    // A fresh vector is already closed by a NULL, so it can be walked before the first append.
    EXPECT_EQ(nullptr, headers[0]);
    EXPECT_EQ(-1, StreamPairCreate(-1, 64, 64, &pair_, nullptr, nullptr, nullptr));
}

// ------------------------------------------------ lines on a bare socket

TEST_F(SocketStreamTest, ReadLineForms) {
    struct Row {
        const char* name;
        std::string sent;
        // Length of the text after decoding and trimming: "50%25%09x" is 9 bytes on the wire and
        // gives 5.
        int result;
        // Null leaves the text uncompared, as for the longest line, where the length is enough.
        const char* text;
    };
    const Row rows[] = {
        {"CR LF removed", "hello world\r\n", 11, "hello world"},
        {"trailing blanks removed", "a b \t\n", 3, "a b"},
        {"escapes decoded", "50%25%09x\n", 5, "50%\tx"},
        {"NUL bytes add nothing", std::string("a\0b\n", 4), 2, "ab"},
        {"longest line", std::string(kSocketLineMax, 'l') + "\n", kSocketLineMax, nullptr},
        {"too long a line", std::string(kSocketLineMax + 1, 'l') + "\n", -1, ""},
    };
    // The rows share one connection, so each call must use up its line, newline included, or the
    // next row would read the remains.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PeerSends(row.sent);
        // Starts with old content to show that the call replaces it, even on failure, where the
        // text ends up empty.
        CCString text("old");
        EXPECT_EQ(row.result, SocketReadLine(ours_, text, 10000));
        if (row.text != nullptr) {
            EXPECT_STREQ(row.text, text.GetString());
        }
        if (row.result < 0) break;  // the rest of the line is still unread
    }
    CCString text;
    EXPECT_EQ(-1, SocketReadLine(-1, text, 0));
}

// NUL bytes count against the line's bound like any byte: a peer sending
// nothing else cannot keep the line open.
TEST_F(SocketStreamTest, ReadLineCountsNulBytesAgainstItsBound) {
    struct Row {
        const char* name;
        std::string sent;
        int result;
    };
    // The first row sends exactly kSocketLineMax bytes before the newline, of which one is kept.
    // The second sends one byte too many and no newline; were NULs not counted, the call would
    // wait out its time instead of returning -1.
    const Row rows[] = {
        {"NULs up to the bound", std::string(kSocketLineMax - 1, '\0') + "a\n", 1},
        {"NULs past the bound", std::string(kSocketLineMax + 1, '\0'), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PeerSends(row.sent);
        CCString text;
        EXPECT_EQ(row.result, SocketReadLine(ours_, text, 10000));
    }
}

// The deadline ends a line that a peer trickles in byte by byte, however
// short each wait is.
TEST_F(SocketStreamTest, ReadLineBeforeStopsAtTheDeadline) {
    PeerSends("partial");
    CCString text;
    // The deadline, a tick count 300 ms ahead, cuts the 10000 ms wait short. The unfinished line
    // is handed over with its length and is gone from the socket.
    EXPECT_EQ(7, SocketReadLineBefore(ours_, text, 10000, CCGetTickCount() + 300));
    EXPECT_STREQ("partial", text.GetString());
    PeerSends("x");
    EXPECT_EQ(0, SocketReadLineBefore(ours_, text, 10000, CCGetTickCount() - 1)) << "a deadline passed reads nothing";
    // The "x" that the expired call left unread is still there, and comes back once 200 ms pass
    // without a newline.
    EXPECT_EQ(1, SocketReadLine(ours_, text, 200));
}

TEST_F(SocketStreamTest, ReadLineEndsAtThePeersClose) {
    PeerSends("no newline");
    // Ends the peer's sending side but keeps peer_ open, so TearDown still closes it.
    CCShutdown(peer_, 1);
    CCString text;
    EXPECT_EQ(10, SocketReadLine(ours_, text, 10000));
    EXPECT_STREQ("no newline", text.GetString());
}

// Bytes after a line may belong to another protocol, so a line read must not take more from the
// socket than its own newline. Reading ahead in blocks would swallow "HANDSHAKE".
TEST_F(SocketStreamTest, ReadLineTakesNoByteBeyondTheLine) {
    PeerSends("HTTP/1.0 200 OK\r\n\r\nHANDSHAKE");
    CCString text;
    EXPECT_EQ(15, SocketReadLine(ours_, text, 10000));
    // An empty line gives 0, the same value as a deadline that has passed, so the result alone
    // does not tell them apart.
    EXPECT_EQ(0, SocketReadLine(ours_, text, 10000));
    char rest[16] = {};
    EXPECT_EQ(9, CCRecvChecked(ours_, rest, sizeof(rest), 0));
    EXPECT_STREQ("HANDSHAKE", rest);
}

TEST_F(SocketStreamTest, ReadLineBufForms) {
    char buffer[8];
    PeerSends("abcdefghij\n");
    // A line longer than the buffer is not an error here: 7 bytes and the terminator fill the 8,
    // and the next call continues with "hij".
    EXPECT_EQ(7, SocketReadLineBuf(ours_, buffer, sizeof(buffer), 10000));
    EXPECT_STREQ("abcdefg", buffer) << "size - 1 bytes";
    EXPECT_EQ(3, SocketReadLineBuf(ours_, buffer, sizeof(buffer), 10000));
    EXPECT_STREQ("hij", buffer);
    PeerSends("a%41 \r\n");
    EXPECT_EQ(2, SocketReadLineBuf(ours_, buffer, sizeof(buffer), 10000));
    EXPECT_STREQ("aA", buffer);

    // A silent peer: the wait's 0, the bytes so far kept and terminated.
    PeerSends("par");
    // Fills the buffer with non-zero bytes so that the terminator found afterwards must have been
    // written by the call.
    std::memset(buffer, 'Z', sizeof(buffer));
    // Unlike SocketReadLine, which returns the length of an unfinished line, this form returns 0
    // and leaves the partial text in the buffer.
    EXPECT_EQ(0, SocketReadLineBuf(ours_, buffer, sizeof(buffer), 200));
    EXPECT_STREQ("par", buffer);
    // The peer's close: the receive's 0, terminated too.
    PeerSends("t");
    CCShutdown(peer_, 1);
    std::memset(buffer, 'Z', sizeof(buffer));
    EXPECT_EQ(0, SocketReadLineBuf(ours_, buffer, sizeof(buffer), 10000));
    EXPECT_STREQ("t", buffer);
    EXPECT_EQ(-1, SocketReadLineBuf(-1, buffer, sizeof(buffer), 0));
    EXPECT_EQ(-1, SocketReadLineBuf(ours_, nullptr, 8, 0));
}

TEST_F(SocketStreamTest, DescriptorZeroIsASocketLikeAnyOther) {
    // Put the socket on descriptor 0 for the test's length; stdin comes back.
    const int savedStdin = dup(0);
    ASSERT_LE(0, savedStdin);
    // Descriptor 0 and ours_ now name the same connection, so peer_ talks to both. 0 is a valid
    // descriptor; just the negative ones are refused.
    ASSERT_EQ(0, dup2(ours_, 0));
    PeerSends("zero\n");
    CCString text;
    char buffer[8];
    // Results are stored and compared after stdin is back, so nothing is reported while descriptor
    // 0 is the socket.
    const int lineResult = SocketReadLine(0, text, 10000);
    PeerSends("one\n");
    const int bufResult = SocketReadLineBuf(0, buffer, sizeof(buffer), 10000);
    const int writeResult = SocketWriteLine(0, "ok", 2);
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(4, lineResult);
    EXPECT_EQ(3, bufResult);
    EXPECT_STREQ("one", buffer);
    EXPECT_EQ(2, writeResult);
    EXPECT_EQ("ok\n", PeerReceives(3));
}

TEST_F(SocketStreamTest, WriteLineEscapesAndEndsInNewline) {
    // The result counts the caller's 5 bytes, not the 10 sent: tab and percent grow to three bytes
    // each, and a newline is added.
    EXPECT_EQ(5, SocketWriteLine(ours_, "a\tb%c", 5));
    EXPECT_EQ("a%09b%25c\n", PeerReceives(10));
    EXPECT_EQ(4, SocketSendReply(ours_, 1, "x"));
    EXPECT_EQ("OK x\n", PeerReceives(5));
    // Here the count covers the prefix but not the newline: "ERROR " is 6 and "went wrong" 10,
    // which makes 16, while the peer gets 17 bytes.
    EXPECT_EQ(16, SocketSendReply(ours_, 0, "went wrong"));
    EXPECT_EQ("ERROR went wrong\n", PeerReceives(17));
    EXPECT_EQ(-1, SocketWriteLine(-1, "x", 1));
    EXPECT_EQ(-1, SocketWriteString(ours_, nullptr));
}

// A line whose every byte is escaped still fits the line's buffer.
TEST_F(SocketStreamTest, WriteLineOfOnlyEscapedBytes) {
    struct Row {
        std::string text;
        std::string sent;
    };
    // An escaped byte takes three on the wire, so the last row turns 1000 bytes into 3000 plus the
    // newline.
    const Row rows[] = {
        {"%", "%25\n"},
        {"\t\x7f%", "%09%7F%25\n"},
        {std::string(1000, '%'), [] {
             std::string line;
             for (int i = 0; i < 1000; ++i) line += "%25";
             return line + "\n";
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 8));
        EXPECT_EQ(static_cast<int>(row.text.size()),
                  SocketWriteLine(ours_, row.text.c_str(), static_cast<int>(row.text.size())));
        EXPECT_EQ(row.sent, PeerReceives(row.sent.size()));
    }
}

// A deadline passed fails the next fill, even with bytes waiting.
TEST_F(SocketStreamTest, DeadlineEndsTheStream) {
    MakePair();
    StreamSetTimeout(in_, 10000);
    PeerSends("early bytes");
    char buffer[32] = {};
    StreamSetDeadline(in_, CCGetTickCount() + 10000);
    // The fill behind this read takes in more than the 5 bytes asked for; the other 6 of the 11
    // stay buffered for the next read.
    EXPECT_EQ(5, StreamRead(buffer, 1, 5, in_));
    StreamSetDeadline(in_, CCGetTickCount() - 1);
    // Asks for 20 so that the buffer runs dry and a new fill is tried; the passed deadline fails
    // it, and the 6 bytes come back as a short count.
    EXPECT_EQ(6, StreamRead(buffer, 1, 20, in_)) << "what is buffered is still given";
    PeerSends("late");
    EXPECT_EQ(0, StreamRead(buffer, 1, 4, in_));
    EXPECT_EQ(kStreamErrorNoCode, StreamErrorCode(in_));
}

// The low-speed rule counts what a read stream receives, cuts the wait for
// more to what the rule has left, and fails the stream once it has failed.
TEST_F(SocketStreamTest, LowSpeedRuleCountsAndEndsTheStream) {
    MakePair();
    StreamSetTimeout(in_, 10000);
    LowSpeedRule rule;
    rule.Set(16, 60000);
    // Starting the rule 59 s in the past leaves about 1 s of its 60 s. The 16 bytes read below
    // meet the set amount and give it new time.
    rule.Start(CCGetTickCount() - 59000);
    EXPECT_EQ(-1, StreamSetLowSpeed(out_, &rule));
    // The stream works with this very object, as the later Start shows by taking effect, so the
    // rule must live as long as the stream reads.
    ASSERT_EQ(0, StreamSetLowSpeed(in_, &rule));
    char buffer[32] = {};
    PeerSends("sixteen bytes...");
    EXPECT_EQ(16, StreamRead(buffer, 1, 16, in_));
    EXPECT_GT(rule.MsLeft(CCGetTickCount()), 50000) << "the bytes received count";

    // Leaves about 200 ms. The bound of 5000 ms below is wide enough for a slow machine and still
    // well under the 10 s time-out.
    rule.Start(CCGetTickCount() - 59800);
    const uint32_t before = CCGetTickCount();
    EXPECT_EQ(0, StreamRead(buffer, 1, 4, in_)) << "the peer says nothing";
    EXPECT_LT(CCGetTickCount() - before, 5000u) << "the wait ends with the rule, not the 10 s time-out";
    EXPECT_EQ(kStreamErrorNoCode, StreamErrorCode(in_));
}

}  // namespace
