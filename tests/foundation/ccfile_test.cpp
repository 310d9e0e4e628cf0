/*
 * Exercises the CC file functions: opening under share modes with timed retries, copying and
 * comparing, size-limited logs, temporary names and lock files. Tests built on FileTest call a
 * function with a Windows-style path such as C:\W\f.txt and then look at the result on the host
 * under drive_c/W, so the path mapping is checked along with the function. Behaviour between
 * processes goes through Child, which forks and passes single letters over two pipes to fix the
 * order of steps. Retry timing is read from recorded waits, or from the clock where real time
 * matters. A process-wide hook on the lock step of an open counts attempts or deletes a file at a
 * chosen moment, and must be cleared again after use.
 */
#include "foundation/ccfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ccerror.h"
#include "foundation/ccpathtext.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/retrywaits.h"
#include "tests/testsupport/systemroot.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot disturb a measurement. The cast
// truncates: 99.9 ms counts as 99, which makes a lower bound such as "at least 100" strict.
int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A forked child running body; its exit code is body's result. The child
// shares nothing with the parent but what fork copies, so its locks are
// those of another process.
class Child {
public:
    // Both pipes exist before the fork so that both processes inherit them. Each side then closes
    // the two ends it does not use; a child that kept its copy of the parent's write end would
    // never see the end of its input. The child leaves through _exit, which skips exit handlers
    // and the flushing of stdio buffers copied from the parent. If a pipe cannot be made, pid_
    // stays -1 and Started() reports it.
    explicit Child(const std::function<int(Child&)>& body) {
        if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toParent_[0]);
            ::close(toChild_[1]);
            ::_exit(body(*this));
        }
        ::close(toParent_[1]);
        ::close(toChild_[0]);
    }
    // A test that returns early through an ASSERT has not called Wait, so the child is reaped here
    // instead of staying behind as a zombie.
    ~Child() {
        if (pid_ > 0 && !waited_) Wait();
        ::close(toParent_[0]);
        ::close(toChild_[1]);
    }
    bool Started() const { return pid_ > 0; }

    // In the child: tell the parent, then wait for its word.
    void TellParent(char c) { (void)!::write(toParent_[1], &c, 1); }
    // Blocks until the parent writes a byte. A result of 0 means the parent closed its end, or the
    // read failed, without a letter being sent.
    char AwaitParent() {
        char c = 0;
        return ::read(toChild_[0], &c, 1) == 1 ? c : 0;
    }
    // In the child, before an exec: the parent's pipe becomes standard
    // input and the pipe to the parent standard output.
    void UsePipesAsStandardStreams() {
        ::dup2(toChild_[0], STDIN_FILENO);
        ::dup2(toParent_[1], STDOUT_FILENO);
    }
    // In the parent.
    void EndPipeToChild() {
        ::close(toChild_[1]);
        // Marks the end as closed. The destructor closes this slot again, and closing -1 merely
        // fails, whereas the old number might by then belong to another open file.
        toChild_[1] = -1;
    }
    // Blocks until the child's letter arrives. Because the constructor closed the parent's copy of
    // the write end, a child that exits without a word ends the pipe and gives 0 here instead of a
    // hang, so comparing with the expected letter also detects an early exit.
    char AwaitChild() {
        char c = 0;
        return ::read(toParent_[0], &c, 1) == 1 ? c : 0;
    }
    // The odd (void)! form drops the result of write without a warning about an ignored return
    // value.
    void TellChild(char c) { (void)!::write(toChild_[1], &c, 1); }
    // Collects output until the pipe ends, which happens when the child has exited or closed its
    // write end. Call it before Wait: a child whose output fills the pipe blocks in write until
    // someone reads, so waiting for it first could last for ever.
    std::string ReadAllFromChild() {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(toParent_[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    void WriteToParent(const std::string& text) { (void)!::write(toParent_[1], text.data(), text.size()); }
    // The child's exit code, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        // Set before waitpid, so the destructor does not wait a second time even when the call
        // below fails.
        waited_ = true;
        // Waits for this one child by its pid, so other children of the test process are left for
        // their own Child objects to reap.
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    // Index 0 is the read end and index 1 the write end, as pipe fills them. The -1 stands for an
    // end that is not open.
    int toParent_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
};

// Gives each test two views of the same files: the Windows-style path passed to the functions
// under test, and HostPath, under which drive C: is the directory drive_c. Checks made through the
// host view do not depend on the code being tested.
class FileTest : public zqtest::SystemRootTest {
protected:
    // mkdir creates just the last directory of a path, so drive_c has to exist before W can be
    // made. W is the working directory that the tests fill.
    void SetUp() override {
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        ASSERT_EQ(::mkdir(HostPath("drive_c/W").c_str(), 0755), 0);
    }
    // The hook belongs to the process, not to the fixture. Clearing it here covers tests that
    // leave early through a failed ASSERT, whose hook would otherwise run in the tests that
    // follow.
    void TearDown() override { zqplat::detail::SetOpenLockHookForTests(nullptr); }

    std::string ReadHost(const std::string& relative) const { return zqtest::ReadHostFile(HostPath(relative)); }
    bool HostExists(const std::string& relative) const { return zqtest::HostExists(HostPath(relative)); }
    // Builds bytes that reveal a repeated, lost or shifted chunk. i * 7 alone repeats every 256
    // bytes, so blocks of 4096 would look alike; the i / 251 term breaks that. Byte 0 is 0, while
    // byte 4096 is (28672 + 16) & 0xFF = 16.
    static std::string Pattern(size_t size) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        return data;
    }
};

// ------------------------------------------------------------------ opening

TEST_F(FileTest, TryOpenSharedCodes) {
    WriteHostFile("drive_c/W/f.txt", "x");
    int code = -1;
    // This reader stays open while the next calls try the same file, so their outcome depends on
    // their own mode and share mode against this hold.
    FILE* holder = CCTryOpenShared("C:\\W\\f.txt", "r", CC_SHARE_DENY_WRITE, &code);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(code, CC_OPEN_OK);

    FILE* reader = CCTryOpenShared("C:\\W\\f.txt", "rb", CC_SHARE_DENY_WRITE, &code);
    EXPECT_NE(reader, nullptr) << "readers that deny writing share the file";
    EXPECT_EQ(code, CC_OPEN_OK);
    if (reader != nullptr) std::fclose(reader);

    EXPECT_EQ(CCTryOpenShared("C:\\W\\f.txt", "a", CC_SHARE_DENY_ALL, &code), nullptr);
    EXPECT_EQ(code, CC_OPEN_SHARING_VIOLATION);
    EXPECT_EQ(CCTryOpenShared("C:\\W\\f.txt", "a", CC_SHARE_DENY_WRITE, &code), nullptr);
    EXPECT_EQ(code, CC_OPEN_SHARING_VIOLATION) << "a writer that denies writing is exclusive too";
    // Released before the file is tried with a bad share mode, so that no hold remains that could
    // turn the expected CC_OPEN_FAILED into a sharing violation.
    std::fclose(holder);

    EXPECT_EQ(CCTryOpenShared("C:\\W\\missing.txt", "r", CC_SHARE_DENY_WRITE, &code), nullptr);
    EXPECT_EQ(code, CC_OPEN_FAILED);
    EXPECT_EQ(CCTryOpenShared("C:\\W\\f.txt", "r", 0x50, &code), nullptr);
    EXPECT_EQ(code, CC_OPEN_FAILED) << "unknown share mode";
    EXPECT_EQ(CCTryOpenShared("", "r", CC_SHARE_DENY_WRITE, &code), nullptr);
    EXPECT_EQ(CCTryOpenShared("C:\\W\\f.txt", nullptr, CC_SHARE_DENY_WRITE, &code), nullptr);
    // The file exists and nobody holds it, so the null code pointer alone makes this call fail.
    EXPECT_EQ(CCTryOpenShared("C:\\W\\f.txt", "r", CC_SHARE_DENY_WRITE, nullptr), nullptr);
}

// Counts the attempts of a retried open: the layer calls the hook once per
// open that reaches the lock.
int g_attempts = 0;
// The hook is process-wide and takes a plain function here, so the count lives in a global that a
// test must set to zero before it measures.
void CountAttempt(const std::string&) { ++g_attempts; }

// Holds a file exclusively and checks how CCOpenFileRetry spends its timeout: an attempt comes
// first, then a wait of at most 100 ms, and so on until the time is used up. Afterwards the file
// is freed to show that success on the first attempt costs no wait.
TEST_F(FileTest, RetryMakesOneAttemptPerHundredMilliseconds) {
    WriteHostFile("drive_c/W/held.txt", "x");
    int code = 0;
    FILE* holder = CCTryOpenShared("C:\\W\\held.txt", "r+", CC_SHARE_DENY_ALL, &code);
    ASSERT_NE(holder, nullptr);
    // Installed after the holder's own open, which therefore does not count as an attempt.
    zqplat::detail::SetOpenLockHookForTests(CountAttempt);
    // One timeout with the number of opens and the exact waits it must produce.
    struct Row {
        const char* name;
        int32_t timeoutMs;
        int attempts;
        std::vector<int32_t> waits;
    };
    // The attempts are the timeout divided by 100 and rounded up, with a minimum of one. 250 ms
    // gives waits of 100, 100 and 50, each after a failed attempt; 101 ms leaves 1 ms after the
    // first wait, which still earns a second attempt. A zero or negative timeout gives one attempt
    // and no wait.
    const Row rows[] = {
        {"no time", 0, 1, {}},
        {"negative time", -5, 1, {}},
        {"one step", 100, 1, {100}},
        {"just over one step", 101, 2, {100, 1}},
        {"three steps", 300, 3, {100, 100, 100}},
        {"partial last step", 250, 3, {100, 100, 50}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A recorder and a zeroed counter for every row keep the waits and attempts of one timeout
        // out of the next one's result.
        zqtest::RecordedRetryWaits recorded;
        g_attempts = 0;
        EXPECT_EQ(CCOpenFileRetry("C:\\W\\held.txt", "r", CC_SHARE_DENY_WRITE, row.timeoutMs), nullptr);
        EXPECT_EQ(g_attempts, row.attempts);
        EXPECT_EQ(recorded.waits, row.waits) << "no attempt follows the last wait";
    }
    std::fclose(holder);

    zqtest::RecordedRetryWaits recorded;
    g_attempts = 0;
    // The holder is closed, so the first attempt succeeds and the 300 ms on offer stay unused.
    FILE* stream = CCOpenFileRetry("C:\\W\\held.txt", "r", CC_SHARE_DENY_WRITE, 300);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(g_attempts, 1);
    EXPECT_TRUE(recorded.waits.empty());
    std::fclose(stream);
}

// Without a hook the waits are real: one step of 100 ms is slept.
TEST_F(FileTest, RetryWithoutTheHookSleeps) {
    WriteHostFile("drive_c/W/held.txt", "x");
    int code = 0;
    FILE* holder = CCTryOpenShared("C:\\W\\held.txt", "r+", CC_SHARE_DENY_ALL, &code);
    ASSERT_NE(holder, nullptr);
    // Taken after the holder's open, so the measured time covers just the retry.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(CCOpenFileRetry("C:\\W\\held.txt", "r", CC_SHARE_DENY_WRITE, 100), nullptr);
    // Only a lower bound is checked, because a busy machine may oversleep by any amount.
    EXPECT_GE(MillisecondsSince(start), 100);
    std::fclose(holder);
}

// Separates failures that waiting can cure from those it cannot. A missing file fails before the
// lock step, so the hook counts nothing, and a null path or mode gives a null stream.
TEST_F(FileTest, OnlyASharingViolationIsRetried) {
    zqplat::detail::SetOpenLockHookForTests(CountAttempt);
    g_attempts = 0;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(CCOpenFileRetry("C:\\W\\missing.txt", "r", CC_SHARE_DENY_WRITE, 5000), nullptr);
    // The limit lies far below the 5000 ms allowed, so a retry loop would overrun it, yet leaves
    // plenty of room for a slow machine.
    EXPECT_LT(MillisecondsSince(start), 2000) << "a missing file fails at once";
    EXPECT_EQ(g_attempts, 0);
    EXPECT_EQ(CCOpenFileRetry(nullptr, "r", CC_SHARE_DENY_WRITE, 0), nullptr);
    EXPECT_EQ(CCOpenFileRetry("C:\\W\\f", nullptr, CC_SHARE_DENY_WRITE, 0), nullptr);
}

// An open with "w" makes the directories on the way to the file, and the path may use forward
// slashes. An open with "r" for a missing directory fails and leaves the disk as it was.
TEST_F(FileTest, SharedOpenForWritingCreatesMissingDirectories) {
    FILE* stream = CCOpenFileShared("C:/new/dir/f.txt", "w", CC_SHARE_DENY_ALL, 0);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_TRUE(HostExists("drive_c/new/dir/f.txt"));

    EXPECT_EQ(CCOpenFileShared("C:\\other\\f.txt", "r", CC_SHARE_DENY_WRITE, 0), nullptr);
    EXPECT_FALSE(HostExists("drive_c/other")) << "readers create nothing";
    // An empty mode says neither read nor write, and is refused.
    EXPECT_EQ(CCOpenFileShared("C:\\W\\f.txt", "", CC_SHARE_DENY_WRITE, 0), nullptr);
}

// CCOpenFile follows the same rule about directories as the shared open: append creates a and b on
// the way to the log, while read modes fail without making the missing directory.
TEST_F(FileTest, PlainOpen) {
    EXPECT_EQ(CCOpenFile("C:\\W\\missing.txt", "r"), nullptr);
    EXPECT_EQ(CCOpenFile("C:\\W\\missing\\x.txt", "rb"), nullptr);
    EXPECT_FALSE(HostExists("drive_c/W/missing"));

    FILE* stream = CCOpenFile("C:\\a\\b\\log.txt", "a");
    ASSERT_NE(stream, nullptr);
    std::fputs("line", stream);
    // fputs may leave the text in the stream's buffer, so a write error can surface at the close;
    // that is why its result is checked before the file is read back.
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(ReadHost("drive_c/a/b/log.txt"), "line");

    stream = CCOpenFile("C:\\a\\b\\log.txt", "r");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_EQ(CCOpenFile(nullptr, "r"), nullptr);
    EXPECT_EQ(CCOpenFile("C:\\a\\b\\log.txt", nullptr), nullptr);
}

// The last component is taken as a file name: C:\p\q\r.txt makes p and q but not r.txt. Calling it
// again succeeds, so callers need not test first whether the directories are there.
TEST_F(FileTest, ParentDirectories) {
    EXPECT_EQ(CCCreateParentDirectories("C:\\p\\q\\r.txt"), ERR_OK);
    EXPECT_TRUE(HostExists("drive_c/p/q"));
    EXPECT_FALSE(HostExists("drive_c/p/q/r.txt"));
    EXPECT_EQ(CCCreateParentDirectories("C:\\p\\q\\r.txt"), ERR_OK) << "existing directories are fine";
    EXPECT_EQ(CCCreateParentDirectories(""), ERR_ARGUMENT);
    EXPECT_EQ(CCCreateParentDirectories(nullptr), ERR_ARGUMENT);
}

TEST_F(FileTest, QuestionsOnOneFile) {
    WriteHostFile("drive_c/W/f.txt", "x");
    EXPECT_EQ(CCFileExists("C:\\W\\f.txt"), 1);
    // A directory counts as existing too, here written with a trailing backslash.
    EXPECT_EQ(CCFileExists("C:\\W\\"), 1);
    EXPECT_EQ(CCFileExists("C:\\W\\g.txt"), 0);
    EXPECT_EQ(CCFileExists(""), 0);

    // The answer comes with a side effect: asking about a name that does not exist creates it.
    // Where the directory is missing the answer is 0.
    EXPECT_EQ(CCFileCanWrite("C:\\W\\new.txt"), 1);
    EXPECT_TRUE(HostExists("drive_c/W/new.txt")) << "the question leaves an empty file";
    EXPECT_EQ(CCFileCanWrite("C:\\W\\missing\\new.txt"), 0);

    // Mode 0444 takes the write permission from everyone, the owner included, so the bit checked
    // below can only have come from CCFileSetWritable.
    ASSERT_EQ(::chmod(HostPath("drive_c/W/f.txt").c_str(), 0444), 0);
    EXPECT_EQ(CCFileSetWritable("C:\\W\\f.txt"), 1);
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/W/f.txt").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    EXPECT_EQ(CCFileSetWritable("C:\\W\\g.txt"), 0);
}

// The size can go either way: 4 keeps "0123", and 6 then extends that to six bytes with two zeros.
// A negative size, a null path or a missing file gives 0, and the missing file is not created.
TEST_F(FileTest, Truncate) {
    WriteHostFile("drive_c/W/f.txt", "0123456789");
    EXPECT_EQ(CCTruncateFile("C:\\W\\f.txt", 4), 1);
    EXPECT_EQ(ReadHost("drive_c/W/f.txt"), "0123");
    EXPECT_EQ(CCTruncateFile("C:\\W\\f.txt", 6), 1);
    // The length is given explicitly because a string built from the bare literal would stop at
    // the first zero byte.
    EXPECT_EQ(ReadHost("drive_c/W/f.txt"), std::string("0123\0\0", 6));
    EXPECT_EQ(CCTruncateFile("C:\\W\\f.txt", -1), 0);
    EXPECT_EQ(CCTruncateFile("C:\\W\\missing.txt", 0), 0);
    EXPECT_FALSE(HostExists("drive_c/W/missing.txt"));
    EXPECT_EQ(CCTruncateFile(nullptr, 0), 0);
}

// ------------------------------------------------------------------ copying

TEST_F(FileTest, CopyLargerThanAChunk) {
    // 10000 bytes make two full chunks of 4096 and a rest of 1808, so the copy has to loop and
    // finish with a partial chunk.
    const std::string data = Pattern(10000);
    WriteHostFile("drive_c/W/src.bin", data);
    EXPECT_EQ(CCCopyFile("C:\\W\\src.bin", "C:\\W\\dst.bin", CCCopyBinary), ERR_OK);
    EXPECT_EQ(ReadHost("drive_c/W/dst.bin"), data);

    // The limit falls inside the second chunk, 904 bytes into it, so the copy must shorten that
    // chunk rather than stop at a chunk boundary.
    EXPECT_EQ(CCCopyFileN("C:\\W\\src.bin", "C:\\W\\part.bin", CCCopyBinary, 5000), ERR_OK);
    EXPECT_EQ(ReadHost("drive_c/W/part.bin"), data.substr(0, 5000));

    // dst.bin still holds the 10000 bytes of the first copy. That it ends up empty shows the
    // destination is truncated even when nothing is to be copied.
    EXPECT_EQ(CCCopyFileN("C:\\W\\src.bin", "C:\\W\\dst.bin", CCCopyText, 0), ERR_OK);
    EXPECT_EQ(ReadHost("drive_c/W/dst.bin"), "") << "limit 0 copies nothing, over the old content";

    // Text mode yields the same bytes as binary mode, although the pattern contains line feeds and
    // carriage returns: byte 38 is 266 & 0xFF = 10 and byte 75 is 525 & 0xFF = 13. The missing
    // directories are created as well.
    EXPECT_EQ(CCCopyFile("C:\\W\\src.bin", "C:\\deep\\er\\dst.bin", CCCopyText), ERR_OK);
    EXPECT_EQ(ReadHost("drive_c/deep/er/dst.bin"), data);
}

// Checks the order in which a copy does its work: arguments first, then the source, then the
// destination. An error at one stage leaves the later ones untouched, so no empty destination
// appears.
TEST_F(FileTest, CopyRefusalsOpenNothing) {
    WriteHostFile("drive_c/W/src.bin", "abc");
    // 600 is not a copy mode the function accepts, and it is refused although both paths are good.
    EXPECT_EQ(CCCopyFile("C:\\W\\src.bin", "C:\\W\\dst.bin", 600), ERR_ARGUMENT);
    EXPECT_EQ(CCCopyFile("", "C:\\W\\dst.bin", CCCopyBinary), ERR_ARGUMENT);
    EXPECT_EQ(CCCopyFile("C:\\W\\src.bin", nullptr, CCCopyBinary), ERR_ARGUMENT);
    EXPECT_FALSE(HostExists("drive_c/W/dst.bin"));

    Clock::time_point start = Clock::now();
    EXPECT_EQ(CCCopyFile("C:\\W\\missing.bin", "C:\\W\\dst.bin", CCCopyBinary), ERR_OPEN_READ);
    EXPECT_LT(MillisecondsSince(start), 2000) << "a missing source is no sharing violation";
    EXPECT_FALSE(HostExists("drive_c/W/dst.bin")) << "the source is opened first";

    // The destination's name is taken by a directory.
    ASSERT_EQ(::mkdir(HostPath("drive_c/W/dir").c_str(), 0755), 0);
    // The source opens here, so the error is the destination's and carries the write code instead
    // of ERR_OPEN_READ.
    EXPECT_EQ(CCCopyFile("C:\\W\\src.bin", "C:\\W\\dir", CCCopyBinary), ERR_OPEN_WRITE);

    EXPECT_EQ(CCCopyStream(nullptr, stdout, CCCopyBinary, -1), ERR_ARGUMENT);
    EXPECT_EQ(CCCopyStreamToFile(nullptr, "C:\\W\\x", CCCopyBinary), ERR_ARGUMENT);
    EXPECT_EQ(CCCopyFileToStream("C:\\W\\src.bin", nullptr, CCCopyBinary), ERR_ARGUMENT);
}

// A copy uses a caller's stream from its current position and leaves it open. On the input side a
// limited copy must consume exactly its limit; on the output side the caller can go on writing
// after two copies.
TEST_F(FileTest, CopyStreamsStayOpen) {
    const std::string data = Pattern(9000);
    WriteHostFile("drive_c/W/src.bin", data);
    FILE* in = CCOpenFile("C:\\W\\src.bin", "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(CCCopyStreamToFileN(in, "C:\\W\\a.bin", CCCopyBinary, 100), ERR_OK);
    // Had the first copy read a whole chunk for its 100 bytes, b.bin would begin too late. It must
    // hold the remaining 8900 bytes.
    EXPECT_EQ(CCCopyStreamToFile(in, "C:\\W\\b.bin", CCCopyBinary), ERR_OK) << "the stream went on from 100";
    EXPECT_EQ(std::fgetc(in), EOF) << "still open, at its end";
    std::fclose(in);
    EXPECT_EQ(ReadHost("drive_c/W/a.bin"), data.substr(0, 100));
    EXPECT_EQ(ReadHost("drive_c/W/b.bin"), data.substr(100));

    FILE* out = CCOpenFile("C:\\W\\c.bin", "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(CCCopyFileToStreamN("C:\\W\\src.bin", out, CCCopyBinary, 10), ERR_OK);
    EXPECT_EQ(CCCopyFileToStream("C:\\W\\src.bin", out, CCCopyBinary), ERR_OK);
    EXPECT_GE(std::fputs("end", out), 0) << "still open";
    EXPECT_EQ(std::fclose(out), 0);
    // The file is opened anew for each copy, so the second one starts again at byte 0. The result
    // is 10 + 9000 + 3 bytes.
    EXPECT_EQ(ReadHost("drive_c/W/c.bin"), data.substr(0, 10) + data + "end");
}

// A stream over callbacks: records the size of every write, and can fail
// reads or writes on demand.
struct ProbeStream {
    std::string source;
    size_t readAt = 0;
    bool failRead = false;
    // The bytes the sink will still accept. It shrinks with every write, and its default is so
    // large that no test here reaches it.
    size_t writeRoom = SIZE_MAX;
    std::vector<size_t> writes;

    // Serves source from readAt on. When all of it has been handed out, n is 0, which stdio takes
    // as the end of the file; failRead instead gives -1 with errno set, which stdio takes as a
    // read error.
    static ssize_t Read(void* cookie, char* buffer, size_t size) {
        auto* self = static_cast<ProbeStream*>(cookie);
        if (self->failRead) {
            errno = EIO;
            return -1;
        }
        size_t n = std::min(size, self->source.size() - self->readAt);
        std::memcpy(buffer, self->source.data() + self->readAt, n);
        self->readAt += n;
        return static_cast<ssize_t>(n);
    }
    static ssize_t Write(void* cookie, const char*, size_t size) {
        auto* self = static_cast<ProbeStream*>(cookie);
        // Takes no more than the room left, so a request that exceeds it is cut short. The count
        // recorded below is what was accepted, not what was asked for.
        size_t n = std::min(size, self->writeRoom);
        self->writeRoom -= n;
        self->writes.push_back(n);
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        return static_cast<ssize_t>(n);
    }
    // Null entries stand for the seek and close callbacks, which a plain sequential copy does not
    // need.
    FILE* Open(const char* mode) {
        cookie_io_functions_t functions = {Read, Write, nullptr, nullptr};
        FILE* stream = ::fopencookie(this, mode, functions);
        // Without this stdio would collect the data in its own buffer and pass it on in sizes of
        // its choosing, and the writes recorded would say nothing about the copy's chunks. setvbuf
        // has to come before any other operation on the stream.
        if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
        return stream;
    }
};

// Both streams are unbuffered, so the sink sees the sizes the copy itself uses: 10000 = 4096 +
// 4096 + 1808.
TEST_F(FileTest, CopyMovesChunksOfFourKilobytes) {
    ProbeStream source;
    source.source = Pattern(10000);
    ProbeStream sink;
    FILE* in = source.Open("r");
    FILE* out = sink.Open("w");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(CCCopyStreamAll(in, out, CCCopyBinary), ERR_OK);
    EXPECT_EQ(sink.writes, (std::vector<size_t>{4096, 4096, 1808}));
    std::fclose(in);
    std::fclose(out);
}

TEST_F(FileTest, CopyReportsReadAndWriteErrors) {
    {
        SCOPED_TRACE("read error");
        ProbeStream source;
        // To fread a failed read and the end of a file look alike, since both give no data. The
        // copy must tell them apart, or this would pass for an empty source copied well.
        source.failRead = true;
        ProbeStream sink;
        FILE* in = source.Open("r");
        FILE* out = sink.Open("w");
        EXPECT_EQ(CCCopyStream(in, out, CCCopyBinary, -1), ERR_OPEN_READ);
        EXPECT_TRUE(sink.writes.empty());
        std::fclose(in);
        std::fclose(out);
    }
    {
        SCOPED_TRACE("short write");
        ProbeStream source;
        source.source = Pattern(5000);
        ProbeStream sink;
        // The first chunk of 4096 fits. The second has 5000 - 4096 = 904 bytes but finds room for
        // 10, so the error strikes in the middle of a chunk and after a successful write.
        sink.writeRoom = 4096 + 10;
        FILE* in = source.Open("r");
        FILE* out = sink.Open("w");
        EXPECT_EQ(CCCopyStream(in, out, CCCopyBinary, -1), ERR_WRITING);
        std::fclose(in);
        std::fclose(out);
    }
}

// On Linux /dev/full accepts an open and fails writes for lack of space. Z: leads to the host's
// root directory, so the Windows-style path can reach the device.
TEST_F(FileTest, CopyChecksTheCloseOfItsDestination) {
    struct stat st;
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    // Ten bytes stay in the stream's buffer until the close, which fails.
    WriteHostFile("drive_c/W/small.bin", "0123456789");
    EXPECT_EQ(CCCopyFile("C:\\W\\small.bin", "Z:\\dev\\full", CCCopyBinary), ERR_WRITING);
    FILE* in = CCOpenFile("C:\\W\\small.bin", "rb");
    ASSERT_NE(in, nullptr);
    // The same check for a source given as a stream, which remains the caller's to close.
    EXPECT_EQ(CCCopyStreamToFile(in, "Z:\\dev\\full", CCCopyBinary), ERR_WRITING);
    std::fclose(in);
}

TEST_F(FileTest, CopyOntoItselfKeepsTheFile) {
    WriteHostFile("drive_c/W/same.bin", "precious");
    // The source's shared hold refuses the destination's exclusive one
    // before anything is truncated.
    FILE* in = CCOpenFileShared("C:\\W\\same.bin", "rb", CC_SHARE_DENY_WRITE, 0);
    ASSERT_NE(in, nullptr);
    // The two opens a copy needs are made by hand. A timeout of 0 gives the second one a single
    // attempt, and mode "wb" would have emptied the file had it been truncated before the lock was
    // refused.
    EXPECT_EQ(CCOpenFileRetry("C:\\W\\same.bin", "wb", CC_SHARE_DENY_ALL, 0), nullptr);
    std::fclose(in);
    EXPECT_EQ(ReadHost("drive_c/W/same.bin"), "precious");
}

// ---------------------------------------------------------------- compare

TEST_F(FileTest, CompareFiles) {
    // The inputs are chosen so that a comparison that stops early gives a wrong answer. c.bin
    // differs in the last of 9000 bytes, and d.bin ends at 8192, a multiple of 4096, so a
    // comparison by blocks of that size finds equal full blocks and must notice that one file has
    // ended.
    const std::string data = Pattern(9000);
    std::string changed = data;
    changed[8999] ^= 1;
    WriteHostFile("drive_c/W/a.bin", data);
    WriteHostFile("drive_c/W/b.bin", data);
    WriteHostFile("drive_c/W/c.bin", changed);
    WriteHostFile("drive_c/W/d.bin", data.substr(0, 8192));
    WriteHostFile("drive_c/W/e1.bin", "");
    WriteHostFile("drive_c/W/e2.bin", "");
    EXPECT_EQ(CCCompareFiles("C:\\W\\a.bin", "C:\\W\\b.bin"), 1);
    EXPECT_EQ(CCCompareFiles("C:\\W\\a.bin", "C:\\W\\c.bin"), 0);
    EXPECT_EQ(CCCompareFiles("C:\\W\\a.bin", "C:\\W\\d.bin"), 0) << "a prefix is not equal";
    // The shorter file now comes first, since noticing the end of one file must not depend on the
    // order.
    EXPECT_EQ(CCCompareFiles("C:\\W\\d.bin", "C:\\W\\a.bin"), 0);
    EXPECT_EQ(CCCompareFiles("C:\\W\\e1.bin", "C:\\W\\e2.bin"), 1);
    EXPECT_EQ(CCCompareFiles("C:\\W\\a.bin", "C:\\W\\missing.bin"), 0);
    // 0 covers both "different" and "could not be opened", so a missing file is not even equal to
    // itself.
    EXPECT_EQ(CCCompareFiles("C:\\W\\missing.bin", "C:\\W\\missing.bin"), 0);
    EXPECT_EQ(CCCompareFiles(nullptr, "C:\\W\\a.bin"), 0);
    EXPECT_EQ(CCCompareStreams(nullptr, nullptr), 0);
}

// ----------------------------------------------------------- rotated files

TEST_F(FileTest, RotationAboveTheLimit) {
    // The limit is compared with the size found at opening, and only a larger file is moved aside.
    // 1000001 bytes rotate to big.log.old; exactly 1000000 do not.
    const int64_t limit = 1000000;
    WriteHostFile("drive_c/W/big.log", std::string(1000001, 'b'));
    WriteHostFile("drive_c/W/big.log.old", "older generation");
    FILE* stream = CCOpenRotatedFile("C:\\W\\big.log", "a", limit);
    ASSERT_NE(stream, nullptr);
    std::fputs("new\n", stream);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(ReadHost("drive_c/W/big.log"), "new\n");
    // The size is that of the big log just moved, so the short older text that stood there has
    // been replaced.
    EXPECT_EQ(ReadHost("drive_c/W/big.log.old").size(), 1000001u) << "one old generation remains";

    WriteHostFile("drive_c/W/full.log", std::string(1000000, 'f'));
    stream = CCOpenRotatedFile("C:\\W\\full.log", "a", limit);
    ASSERT_NE(stream, nullptr);
    std::fputs("x", stream);
    EXPECT_EQ(std::fclose(stream), 0);
    // The size is looked at when the file is opened, not while it is written, so the log may end
    // up beyond the limit until the next open.
    EXPECT_EQ(ReadHost("drive_c/W/full.log").size(), 1000001u) << "exactly the limit appends";
    EXPECT_FALSE(HostExists("drive_c/W/full.log.old"));

    stream = CCOpenRotatedFile("C:\\W\\fresh.log", "a", limit);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_TRUE(HostExists("drive_c/W/fresh.log"));

    EXPECT_EQ(CCOpenRotatedFile("", "a", limit), nullptr);
    EXPECT_EQ(CCOpenRotatedFile("C:\\W\\fresh.log", nullptr, limit), nullptr);
}

// A log in a shared place reached through a link or a second name: the
// file it leads to keeps its bytes, and the line goes to a fresh file of
// one name in its place.
TEST_F(FileTest, RotatedLogIsNeverWrittenThroughALink) {
    // Built from host paths because the links are planted with host calls, outside the mapping the
    // functions under test use.
    const std::string log = HostPath("drive_c/W/zqokiv.log");
    const std::string inside = HostPath("drive_c/W/precious.txt");
    const std::string outside = HostPath("outside.txt");  // on no drive of the machine
    struct Row {
        const char* name;
        // Puts the row's link at the log's name. ASSERT macros need a function that returns void,
        // which this type provides.
        std::function<void()> plant;
    };
    const std::vector<Row> rows = {
        {"link inside", [&] { ASSERT_EQ(0, ::symlink(inside.c_str(), log.c_str())); }},
        {"link outside", [&] { ASSERT_EQ(0, ::symlink(outside.c_str(), log.c_str())); }},
        {"dangling link", [&] { ASSERT_EQ(0, ::symlink((outside + ".new").c_str(), log.c_str())); }},
        {"hard link inside", [&] { ASSERT_EQ(0, ::link(inside.c_str(), log.c_str())); }},
        {"hard link outside", [&] { ASSERT_EQ(0, ::link(outside.c_str(), log.c_str())); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both targets are written afresh for every row, so damage done in one row cannot show up
        // as a failure of the next.
        WriteHostFile("drive_c/W/precious.txt", "keep me");
        WriteHostFile("outside.txt", "keep me too");
        row.plant();
        FILE* stream = CCOpenRotatedFile("C:\\W\\zqokiv.log", "ab", 1000000);
        ASSERT_NE(stream, nullptr);
        std::fputs("line\n", stream);
        EXPECT_EQ(std::fclose(stream), 0);
        EXPECT_EQ(zqtest::ReadHostFile(inside), "keep me");
        EXPECT_EQ(zqtest::ReadHostFile(outside), "keep me too");
        EXPECT_FALSE(zqtest::HostExists(outside + ".new"));
        struct stat st;
        // lstat looks at the name itself. stat would follow a link and report a regular file even
        // when the link was still in place.
        ASSERT_EQ(0, ::lstat(log.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A log that was still a hard link to one of the kept files would have a count of 2.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(ReadHost("drive_c/W/zqokiv.log"), "line\n");
        ::unlink(log.c_str());
    }
    // The loop removed the last log, so the name is free to be given to a directory.
    ASSERT_EQ(0, ::mkdir(log.c_str(), 0755));
    EXPECT_EQ(CCOpenRotatedFile("C:\\W\\zqokiv.log", "ab", 1000000), nullptr) << "a directory is no log";
}

TEST_F(FileTest, FailedRotationOpensNothing) {
    // Ten bytes against a limit of 5 make a rotation necessary. When it cannot be done the caller
    // gets no stream, rather than one that appends to a log already over its limit.
    WriteHostFile("drive_c/W/big.log", "0123456789");
    // "<path>.old" is a directory that holds something: neither the delete
    // nor the move can succeed.
    ASSERT_EQ(::mkdir(HostPath("drive_c/W/big.log.old").c_str(), 0755), 0);
    WriteHostFile("drive_c/W/big.log.old/keep", "k");
    EXPECT_EQ(CCOpenRotatedFile("C:\\W\\big.log", "a", 5), nullptr);
    EXPECT_EQ(ReadHost("drive_c/W/big.log"), "0123456789");
}

// ---------------------------------------------------------- temporary names

TEST_F(FileTest, TempPath) {
    char buffer[CC_PATH_BUFFER];
    EXPECT_EQ(CCGetTempPath(buffer, sizeof buffer), 16);
    EXPECT_STREQ(buffer, "C:\\Windows\\Temp\\");
    EXPECT_EQ(CCGetTempPath(buffer, 16), 0);
    EXPECT_EQ(CCGetTempPath(nullptr, 100), 0);
}

// The call does not just choose a name, it creates the file, empty and readable by its owner
// alone. Since the file exists at once, later calls and other processes find the name taken.
TEST_F(FileTest, TempNameIsANewPrivateFile) {
    char name[CC_PATH_BUFFER];
    ASSERT_EQ(CCMakeTempName(name, nullptr, nullptr, sizeof name), name);
    EXPECT_EQ(std::string(name).rfind("C:\\Windows\\Temp\\T", 0), 0u) << name;
    // The directory part is 16 characters long, so name + 16 starts at the T of the file name.
    const std::string host = HostPath("drive_c/Windows/Temp/") + (name + 16);
    struct stat st;
    ASSERT_EQ(::lstat(host.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask includes the set-id and sticky bits, so the mode has to be exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(CCMakeTempName(name, nullptr, nullptr, sizeof name), nullptr);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
}

// Names carry a counter, which lets the test predict the next ones. It occupies number + 1 with a
// file and number + 2 with a dangling link, so the call must arrive at number + 3.
TEST_F(FileTest, TempNameSkipsTakenNamesAndLinks) {
    char name[CC_PATH_BUFFER];
    ASSERT_NE(CCMakeTempName(name, nullptr, nullptr, sizeof name), nullptr);
    // 17 characters, C:\Windows\Temp\T, come before the digits.
    const long number = std::stol(name + 17);
    const std::string temp = HostPath("drive_c/Windows/Temp/");
    const std::string taken = temp + "T" + std::to_string(number + 1);
    const std::string planted = temp + "T" + std::to_string(number + 2);
    const std::string victim = HostPath("drive_c/victim");
    WriteHostFile("drive_c/Windows/Temp/T" + std::to_string(number + 1), "someone's data");
    // The link's target does not exist. Creating a file through the link would bring the target
    // into being, which the last check would notice.
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);

    ASSERT_NE(CCMakeTempName(name, nullptr, nullptr, sizeof name), nullptr);
    EXPECT_EQ(std::string(name), "C:\\Windows\\Temp\\T" + std::to_string(number + 3));
    EXPECT_EQ(ReadHost("drive_c/Windows/Temp/T" + std::to_string(number + 1)), "someone's data");
    EXPECT_FALSE(HostExists("drive_c/victim")) << "the planted link was not followed";
}

// A name the observer could not note is not made: the file would outlive a
// kill that no record knows of.
TEST_F(FileTest, TempNameThatCannotBeNotedIsNotMade) {
    // Static because a lambda without captures can still use it. It is cleared first since it
    // keeps its content when the test is repeated in the same process.
    static std::vector<std::string> heard;
    heard.clear();
    // The sign records which kind of call was made: "+" for a name about to be made, "-" for one
    // to be forgotten. Returning false says the name could not be noted.
    CCSetTempNameObserver([](const char* name, bool forget) {
        heard.push_back(std::string(forget ? "-" : "+") + name);
        return false;
    });
    char name[CC_PATH_BUFFER];
    EXPECT_EQ(CCMakeTempName(name, nullptr, nullptr, sizeof name), nullptr);
    // Removed before the first ASSERT, so that a failure cannot leave later tests with an observer
    // that refuses every name.
    CCSetTempNameObserver(nullptr);
    // One call means that the refusal ended the attempt: no further number was tried, and there
    // was nothing to forget.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].rfind("+C:\\Windows\\Temp\\T", 0), 0u) << heard[0];
    // The sign and the 16 characters of the directory make 17, so substr(17) starts at the T of
    // the file name.
    EXPECT_FALSE(HostExists("drive_c/Windows/Temp/" + heard[0].substr(17)));
}

// Shows the order in which directories are considered: TMP first, if it names an existing
// directory, then the two parts joined as they stand, so that "C:\want" and "ed" become C:\wanted.
TEST_F(FileTest, TempNameDirectoryChoice) {
    ASSERT_EQ(::mkdir(HostPath("drive_c/mytmp").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(HostPath("drive_c/wanted").c_str(), 0700), 0);
    char name[CC_PATH_BUFFER];

    ASSERT_EQ(zqplat::SetEnv("TMP", "C:\\mytmp"), 0);
    ASSERT_NE(CCMakeTempName(name, "C:\\want", "ed", sizeof name), nullptr);
    EXPECT_EQ(std::string(name).rfind("C:\\mytmp\\T", 0), 0u) << "TMP wins over the parts: " << name;

    // The value carries quotation marks and a trailing backslash. Neither may appear in the name,
    // nor may the backslash be doubled before the T.
    ASSERT_EQ(zqplat::SetEnv("TMP", "\"C:\\mytmp\\\""), 0);
    ASSERT_NE(CCMakeTempName(name, nullptr, nullptr, sizeof name), nullptr);
    EXPECT_EQ(std::string(name).rfind("C:\\mytmp\\T", 0), 0u) << "quotes removed: " << name;

    ASSERT_EQ(zqplat::SetEnv("TMP", "C:\\nowhere"), 0);
    ASSERT_NE(CCMakeTempName(name, "C:\\want", "ed", sizeof name), nullptr);
    EXPECT_EQ(std::string(name).rfind("C:\\wanted\\T", 0), 0u) << name;
    EXPECT_TRUE(HostExists("drive_c/wanted/" + std::string(name + 10)));

    EXPECT_EQ(CCMakeTempName(nullptr, nullptr, nullptr, 260), nullptr);
}

// A name too long for the buffer is refused before its file is made, and the buffer keeps its
// content. Otherwise a file would remain whose name the caller never learned.
TEST_F(FileTest, TempNameThatDoesNotFitCreatesNothing) {
    char name[CC_PATH_BUFFER];
    ASSERT_NE(CCMakeTempName(name, nullptr, nullptr, sizeof name), nullptr);
    const size_t length = std::strlen(name);
    // The next name is at least as long; one byte too few for it.
    std::memset(name, '#', sizeof name);
    // The size passed equals the length of the previous name, which leaves no byte for the
    // terminating zero.
    EXPECT_EQ(CCMakeTempName(name, nullptr, nullptr, static_cast<int>(length)), nullptr);
    EXPECT_EQ(name[0], '#');
    ASSERT_NE(CCMakeTempName(name, nullptr, nullptr, sizeof name), nullptr);
    // Numbers are consumed, but no file was made for the refused one.
    const long number = std::stol(name + 17);
    // If the first name had number k, the refused one used up k + 1 and the last got k + 2, so
    // number - 1 is the refused one.
    EXPECT_FALSE(HostExists("drive_c/Windows/Temp/T" + std::to_string(number - 1)));
}

struct TempLengthRow {
    const char* name;
    // Without the terminating zero.
    size_t length;  // of the whole name the call is to make
    bool made;
};

// Creates a directory of just the right length for the next name to come out at 260 or 261
// characters. The number's digits are part of that length, so the test first makes a probe name to
// learn which number comes next.
TEST_F(FileTest, TempNameUpTo260Characters) {
    const std::string defaultTmp = zqplat::GetEnv("TMP").value_or("");
    const TempLengthRow rows[] = {
        {"260 characters are taken", 260, true},
        {"261 characters are refused", 261, false},
    };
    for (const TempLengthRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row left TMP on its long directory. The probe needs the ordinary one.
        ASSERT_EQ(zqplat::SetEnv("TMP", defaultTmp), 0);
        char probe[CC_PATH_BUFFER];
        ASSERT_NE(CCMakeTempName(probe, nullptr, nullptr, sizeof probe), nullptr);
        // The next call takes the next number: "<directory>\T<number>".
        const std::string digits = std::to_string(std::stol(std::strrchr(probe, 'T') + 1) + 1);
        const std::string outer(200, 'o');
        // What remains for the inner directory after "C:\" (3), the outer name (200), a backslash
        // (1), "\T" (2) and the digits. With three digits and a length of 260 that is 51. The path
        // is split in two because a single name on common file systems may not exceed 255 bytes.
        const std::string inner(row.length - 3 - outer.size() - 1 - 2 - digits.size(), 'i');
        const std::string relative = "drive_c/" + outer + "/" + inner;
        ::mkdir(HostPath("drive_c/" + outer).c_str(), 0700);
        // Only this mkdir is checked: the outer directory has the same name in both rows, so it
        // already exists when the second one runs.
        ASSERT_EQ(::mkdir(HostPath(relative).c_str(), 0700), 0);
        ASSERT_EQ(zqplat::SetEnv("TMP", "C:\\" + outer + "\\" + inner), 0);

        // Larger than either name, so a refusal comes from the limit on the name and not from the
        // size of the buffer.
        char name[400];
        std::memset(name, '#', sizeof name);
        char* made = CCMakeTempName(name, nullptr, nullptr, sizeof name);
        EXPECT_EQ(HostExists(relative + "/T" + digits), row.made);
        if (row.made) {
            ASSERT_EQ(made, name);
            EXPECT_EQ(std::strlen(name), row.length);
            EXPECT_EQ(std::string(name), "C:\\" + outer + "\\" + inner + "\\T" + digits);
        } else {
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(name[0], '#');
        }
    }
}

TEST_F(FileTest, TempNamesOfTwoProcessesNeverCollide) {
    // After fork both processes count from the same number, so every name
    // one of them makes is tried by the other as well.
    constexpr int kNames = 40;
    // The child gathers its names and sends them in one write at the end. If a name cannot be made
    // it exits with 1, which the parent sees from Wait.
    Child child([](Child& self) {
        std::string made;
        char name[CC_PATH_BUFFER];
        for (int i = 0; i < kNames; ++i) {
            if (CCMakeTempName(name, nullptr, nullptr, sizeof name) == nullptr) return 1;
            made += name;
            made += '\n';
        }
        self.WriteToParent(made);
        return 0;
    });
    ASSERT_TRUE(child.Started());
    std::set<std::string> mine;
    char name[CC_PATH_BUFFER];
    for (int i = 0; i < kNames; ++i) {
        ASSERT_NE(CCMakeTempName(name, nullptr, nullptr, sizeof name), nullptr);
        mine.insert(name);
    }
    // Read to the end before Wait, so the child cannot be stuck on a full pipe while the parent
    // waits for it.
    std::string theirs = child.ReadAllFromChild();
    ASSERT_EQ(child.Wait(), 0);
    std::istringstream lines(theirs);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_EQ(mine.count(line), 0u) << line << " was made twice";
    }
    // Without this check an empty or shortened list from the child would pass the loop above
    // unnoticed.
    EXPECT_EQ(count, kNames);
}

// --------------------------------------------------------------- lock files

struct LockNameRow {
    const char* name;
    const char* path;
    const char* expected;
};

// Works on text alone and needs no files, so it is a plain TEST without the fixture.
TEST(LockFileNameTest, ExtensionBecomesLck) {
    // The extension begins at the last dot, provided that dot lies in the last component. In a.b\c
    // the dot belongs to the directory, so .lck is added; in x.tar.gz only .gz is replaced.
    const LockNameRow rows[] = {
        {"database", "C:\\W\\zqokiv.db", "C:\\W\\zqokiv.lck"},
        {"no extension", "C:\\W\\noext", "C:\\W\\noext.lck"},
        {"dot in a directory", "a.b\\c", "a.b\\c.lck"},
        {"last dot only", "C:\\x.tar.gz", "C:\\x.tar.lck"},
    };
    for (const LockNameRow& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[CC_PATH_BUFFER];
        EXPECT_EQ(CCLockFileName(row.path, buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, row.expected);
    }
    char small[8];
    // The result would be C:\W\zqokiv.lck, 15 characters and a terminating zero, which does not
    // fit into 8 bytes.
    EXPECT_EQ(CCLockFileName("C:\\W\\zqokiv.db", small, sizeof small), 0);
    EXPECT_EQ(CCLockFileName("", small, sizeof small), 0);
    EXPECT_EQ(CCLockFileName("a", nullptr, 8), 0);
    EXPECT_EQ(CCLockFileName("a", small, 0), 0);
}

// The letters fix the order: the child takes the lock and sends L, the parent tries in vain, then
// sends R, and the child releases. The exit codes 1 and 2 tell whether taking or releasing went
// wrong.
TEST_F(FileTest, LockHeldByAnotherProcess) {
    const char* path = "C:\\W\\zqokiv.db";
    Child child([path](Child& self) {
        if (!CCAcquireLockFile(path, 0)) return 1;
        self.TellParent('L');
        self.AwaitParent();
        return CCReleaseLockFile(path) ? 0 : 2;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.AwaitChild(), 'L');
    EXPECT_TRUE(HostExists("drive_c/W/zqokiv.lck"));

    {
        // Records the waits, so the 300 ms of trying can be checked step by step.
        zqtest::RecordedRetryWaits recorded;
        EXPECT_EQ(CCAcquireLockFile(path, 300), 0);
        EXPECT_EQ(recorded.waits, (std::vector<int32_t>{100, 100, 100})) << "three attempts 100 ms apart";
    }

    child.TellChild('R');
    // The child's exit proves that its release is complete, so the file and the lock can be
    // examined without a race.
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_FALSE(HostExists("drive_c/W/zqokiv.lck")) << "release deletes the file";

    EXPECT_EQ(CCAcquireLockFile(path, 0), 1) << "free again at once";
    EXPECT_EQ(CCReleaseLockFile(path), 1);
}

// Ties the lock to the host's flock mechanism from both sides: the command-line tool must find our
// lock, and we must find the tool's.
TEST_F(FileTest, LockIsSeenByTheFlockTool) {
    if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock(1)";
    const std::string lockFile = HostPath("drive_c/W/zqokiv.lck");
    // -n makes the tool give up at once and -E 3 sets the exit code for a lock already held.
    // "true" would give 0 and a failed exec gives 127, so 3 can only mean a conflict.
    auto flockExitCode = [&lockFile]() {
        Child tool([&lockFile](Child&) {
            ::execl("/usr/bin/flock", "flock", "-n", "-E", "3", lockFile.c_str(), "true", static_cast<char*>(nullptr));
            return 127;
        });
        return tool.Wait();
    };
    ASSERT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 0), 1);
    EXPECT_EQ(flockExitCode(), 3) << "the tool finds the file locked";
    ASSERT_EQ(CCReleaseLockFile("C:\\W\\zqokiv.db"), 1);

    // And the other way round: the tool holds the lock while the command it
    // runs, cat, echoes this process's pipe, and lets go when the pipe ends.
    Child holder([&lockFile](Child& self) {
        self.UsePipesAsStandardStreams();
        ::execl("/usr/bin/flock", "flock", "-x", lockFile.c_str(), "cat", static_cast<char*>(nullptr));
        return 127;
    });
    ASSERT_TRUE(holder.Started());
    holder.TellChild('x');
    ASSERT_EQ(holder.AwaitChild(), 'x') << "cat runs, so the tool has the lock";
    EXPECT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 0), 0);
    // cat now reads the end of its input and exits, and the tool drops the lock. This works
    // because the child closed its own copy of the write end.
    holder.EndPipeToChild();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 0), 1);
    EXPECT_EQ(CCReleaseLockFile("C:\\W\\zqokiv.db"), 1);
}

// The child exits without releasing. The system drops a lock with the process that held it, but
// the file stays, so the file's presence alone does not mean the lock is held.
TEST_F(FileTest, LockOfAProcessThatDiedIsFree) {
    Child child([](Child&) { return CCAcquireLockFile("C:\\W\\zqokiv.db", 0) ? 0 : 1; });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_TRUE(HostExists("drive_c/W/zqokiv.lck")) << "an unreleased lock leaves its file";
    EXPECT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 0), 1);
    EXPECT_EQ(CCReleaseLockFile("C:\\W\\zqokiv.db"), 1);
}

// A lock file that is no plain file of its own is refused at once, whatever
// the wait: never waited on (a FIFO would block the open for ever), never
// written through (a link's or a second name's file would be emptied), and
// the reason told.
TEST_F(FileTest, LockFileThatIsNoPlainFileIsRefusedAtOnce) {
    const std::string lock = HostPath("drive_c/W/zqokiv.lck");
    const std::string target = HostPath("drive_c/W/precious.txt");
    // What is planted at the lock file's name, with the error and the explanation the caller must
    // get for it.
    struct Row {
        const char* name;
        std::function<void()> plant;
        int error;
        const char* problem;
    };
    const std::vector<Row> rows = {
        {"directory", [&] { ASSERT_EQ(0, ::mkdir(lock.c_str(), 0755)); }, EISDIR, "it is a directory"},
        {"FIFO", [&] { ASSERT_EQ(0, ::mkfifo(lock.c_str(), 0600)); }, ENXIO, "it is not a regular file"},
        {"link to a file", [&] { ASSERT_EQ(0, ::symlink(target.c_str(), lock.c_str())); }, ELOOP,
         "it is a symbolic link"},
        {"dangling link", [&] { ASSERT_EQ(0, ::symlink((target + ".new").c_str(), lock.c_str())); }, ELOOP,
         "it is a symbolic link"},
        {"hard link", [&] { ASSERT_EQ(0, ::link(target.c_str(), lock.c_str())); }, EMLINK,
         "it is a hard link (another name of some file)"},
    };
    // Every row ends with both unlink and rmdir: the directory needs the second and the other
    // kinds the first, while the call that does not apply fails without harm.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteHostFile("drive_c/W/precious.txt", "keep me");
        row.plant();
        zqtest::RecordedRetryWaits recorded;
        int error = 0;
        // 5000 ms are allowed although no time may be used: waiting cannot turn a directory or a
        // link into a lock file.
        EXPECT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 5000, &error), 0);
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(CCLockFileProblem(error), row.problem);
        EXPECT_EQ(recorded.waits, std::vector<int32_t>{}) << "refused without waiting";
        EXPECT_EQ(ReadHost("drive_c/W/precious.txt"), "keep me");
        EXPECT_FALSE(HostExists("drive_c/W/precious.txt.new"));
        ::unlink(lock.c_str());
        ::rmdir(lock.c_str());
    }
    // Starts at -1 so that the 0 found after success must have been stored by the call.
    int error = -1;
    EXPECT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 0, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(CCReleaseLockFile("C:\\W\\zqokiv.db"), 1);
}

// A second request from the same process is treated like one from a stranger: it waits its time
// and fails. Code that already holds the lock must not ask for it again.
TEST_F(FileTest, LockIsNotReentrant) {
    ASSERT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 0), 1);
    {
        zqtest::RecordedRetryWaits recorded;
        EXPECT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 200), 0);
        EXPECT_EQ(recorded.waits, (std::vector<int32_t>{100, 100}));
    }
    // The extension is replaced by .lck, so zqokiv.txt and zqokiv.db share zqokiv.lck, and holding
    // one blocks the other.
    EXPECT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.txt", 0), 0) << "the same lock file by another name";
    EXPECT_EQ(CCReleaseLockFile("C:\\W\\zqokiv.db"), 1);
    EXPECT_EQ(CCReleaseLockFile("C:\\W\\zqokiv.db"), 0) << "released once only";
}

// Upper and lower case make different names, as on the host: a.db and A.db have locks and files of
// their own, both held at once. A release spelled in another case finds no match, and releasing
// one lock leaves the other's file alone.
TEST_F(FileTest, ReleaseMatchesThePathExactly) {
    ASSERT_EQ(CCAcquireLockFile("C:\\W\\a.db", 0), 1);
    ASSERT_EQ(CCAcquireLockFile("C:\\W\\A.db", 0), 1) << "another file on this host";
    EXPECT_EQ(CCReleaseLockFile("C:\\w\\a.DB"), 0);
    EXPECT_TRUE(HostExists("drive_c/W/a.lck"));
    EXPECT_TRUE(HostExists("drive_c/W/A.lck"));

    EXPECT_EQ(CCReleaseLockFile("C:\\W\\A.db"), 1);
    EXPECT_FALSE(HostExists("drive_c/W/A.lck"));
    EXPECT_TRUE(HostExists("drive_c/W/a.lck")) << "the other lock's file stays";
    EXPECT_EQ(CCReleaseLockFile("C:\\W\\a.db"), 1);
    EXPECT_FALSE(HostExists("drive_c/W/a.lck"));
}

// A lock taken under one spelling of a path was kept until exit when the
// release spelled it another way that names the same file.
TEST_F(FileTest, ReleaseMatchesAnyTextOfTheSameFile) {
    // In turn: a small drive letter, forward slashes, a doubled backslash, a "." component, and
    // the text used for taking the lock. Each must find the lock and delete its file.
    const char* const spellings[] = {"c:\\W\\a.db", "C:/W/a.db", "C:\\W\\\\a.db", "C:\\W\\.\\a.db", "C:\\W\\a.db"};
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        ASSERT_EQ(CCAcquireLockFile("C:\\W\\a.db", 0), 1);
        EXPECT_EQ(CCReleaseLockFile(spelling), 1);
        EXPECT_FALSE(HostExists("drive_c/W/a.lck"));
        EXPECT_EQ(CCReleaseLockFile("C:\\W\\a.db"), 0) << "released once only";
    }
}

// A release acts on locks this process holds, not on files it finds: other.lck exists but was not
// taken here, so it stays. The remaining calls show that an empty, null or overlong path, or one
// in a missing directory, gives 0.
TEST_F(FileTest, ReleaseOfALockNotHeldDeletesNothing) {
    WriteHostFile("drive_c/W/other.lck", "");
    EXPECT_EQ(CCReleaseLockFile("C:\\W\\other.db"), 0);
    EXPECT_TRUE(HostExists("drive_c/W/other.lck"));
    EXPECT_EQ(CCReleaseLockFile(""), 0);
    EXPECT_EQ(CCReleaseLockFile(nullptr), 0);
    EXPECT_EQ(CCAcquireLockFile(nullptr, 0), 0);
    EXPECT_EQ(CCAcquireLockFile("", 0), 0);
    EXPECT_EQ(CCAcquireLockFile(std::string(260, 'x').c_str(), 0), 0);
    EXPECT_EQ(CCAcquireLockFile("C:\\missing\\x.db", 0), 0);
}

// A lock is taken, never written: the bytes of a file left at its name stay
// as they are while it is held.
TEST_F(FileTest, AcquiredLockFileIsNeverWritten) {
    // The leftover text stands in for a file that a dead process did not delete. It does not block
    // the lock, and it must survive the taking of it unchanged.
    WriteHostFile("drive_c/W/zqokiv.lck", "left behind by a crash");
    ASSERT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 0), 1);
    EXPECT_EQ(ReadHost("drive_c/W/zqokiv.lck"), "left behind by a crash");
    EXPECT_EQ(CCReleaseLockFile("C:\\W\\zqokiv.db"), 1);
}

// A releaser deletes the file between the waiter's open and its lock; the
// waiter must end up holding the file that the name names.
std::string g_lockFileToDelete;
// Runs between the open and the lock and deletes the file once. Clearing the name afterwards lets
// the next open of the same path go through undisturbed; otherwise every new attempt would lose
// its file again.
void DeleteLockFileOnce(const std::string& hostPath) {
    if (hostPath == g_lockFileToDelete) {
        ::unlink(hostPath.c_str());
        g_lockFileToDelete.clear();
    }
}

TEST_F(FileTest, LockSurvivesTheFileBeingDeletedBeforeItIsLocked) {
    WriteHostFile("drive_c/W/zqokiv.lck", "");
    g_lockFileToDelete = HostPath("drive_c/W/zqokiv.lck");
    zqplat::detail::SetOpenLockHookForTests(DeleteLockFileOnce);
    // With a timeout of 0 the call must notice that its file has lost its name, and open and lock
    // a new one, without being granted any waiting time.
    ASSERT_EQ(CCAcquireLockFile("C:\\W\\zqokiv.db", 0), 1);
    // An emptied name proves that the deletion took place; without it the test would pass without
    // having met the race.
    EXPECT_TRUE(g_lockFileToDelete.empty()) << "the hook did not run";
    zqplat::detail::SetOpenLockHookForTests(nullptr);
    EXPECT_TRUE(HostExists("drive_c/W/zqokiv.lck"));

    // Another process must find the file that the name names locked.
    Child other([](Child&) { return CCAcquireLockFile("C:\\W\\zqokiv.db", 0) ? 1 : 0; });
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_EQ(CCReleaseLockFile("C:\\W\\zqokiv.db"), 1);
}

}  // namespace
