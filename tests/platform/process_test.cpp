/*
 * Checks how a command line is split, how its program is found, and how the child is run: waited
 * for, left alone, or joined by a pipe. Splitting and searching are tested on their own; the other
 * tests start real scripts and judge them by the exit code and by the files they write beneath the
 * system root. The descriptor and signal tests first put this process into an untidy state, start
 * the child, and undo the change before they check the outcome, so that a failed child does not
 * disturb later tests.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/environment.h"
#include "platform/processinfo.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

using Argv = std::vector<std::string>;
using zqtest::ReadHostFile;

// ---------------------------------------------------------------------------
// Splitting

TEST(SplitCommandLineTest, FollowsTheCRuntimeRules) {
    struct Row {
        const char* name;
        std::string line;
        Argv argv;
    };
    const Row rows[] = {
        {"plain words", "a b c", {"a", "b", "c"}},
        {"empty line", "", {}},
        {"blank line", " \t ", {}},
        {"leading and trailing blanks", "  \t p a \t ", {"p", "a"}},
        {"tabs separate", "p\ta\t\tb", {"p", "a", "b"}},
        // The program name: quotes toggle, backslashes are literal.
        {"quoted program with blank", R"("a b" c)", {"a b", "c"}},
        {"program under Program Files", R"("C:\Program Files\x.exe" -y)", {R"(C:\Program Files\x.exe)", "-y"}},
        {"trailing backslash in program", R"(C:\dir\x\ a)", {R"(C:\dir\x\)", "a"}},
        {"backslash before quote in program", R"("C:\a\"b c)", {R"(C:\a\b)", "c"}},
        {"quotes inside program", R"(x"a b"y z)", {"xa by", "z"}},
        {"empty quoted program", R"("" a)", {"", "a"}},
        // Arguments: backslashes before quotes.
        {"odd backslashes escape the quote", R"(p a\\\"b)", {"p", R"(a\"b)"}},
        {"even backslashes then a quote", R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
        {"backslashes without a quote", R"(p a\\b\)", {"p", R"(a\\b\)"}},
        {"trailing backslash", R"(p a\)", {"p", R"(a\)"}},
        {"escaped backslash closes quote", R"(p "a\\" b)", {"p", R"(a\)", "b"}},
        {"escaped quote at start", R"(p \"a)", {"p", R"("a)"}},
        {"escaped quote inside quotes", R"(p "a\"b c")", {"p", R"(a"b c)"}},
        // Quotes.
        {"doubled quote inside quotes", R"(p "a""b")", {"p", R"(a"b)"}},
        {"doubled quote keeps quoting", R"(p "a""b c")", {"p", R"(a"b c)"}},
        {"three quotes", R"(p """)", {"p", R"(")"}},
        {"empty quoted argument", R"(p "")", {"p", ""}},
        {"empty argument between", R"(p "" x)", {"p", "", "x"}},
        {"quotes join words", R"(p a"b c"d)", {"p", "ab cd"}},
        {"empty quotes inside a word", R"(p a""b)", {"p", "ab"}},
        {"unclosed quote runs to the end", R"(p "a  b)", {"p", "a  b"}},
        {"shell characters are plain text", R"(p a;b $(x) |c &)", {"p", "a;b", "$(x)", "|c", "&"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zqplat::SplitCommandLine(row.line), row.argv);
    }
}

// ---------------------------------------------------------------------------
// Real children

// Helper programs are small shell scripts under C:\tools, started through the
// kernel's "#!" line. The system itself never runs a shell.
class ProcessTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        // This mkdir creates a single level, so drive_c must exist by now; PrepareSystemRoot
        // therefore goes first.
        ASSERT_EQ(::mkdir(HostPath("drive_c/tools").c_str(), 0755), 0);
        // The search test replaces PATH for the whole process, so the value is kept for TearDown.
        if (std::optional<std::string> path = zqplat::GetEnv("PATH")) savedPath_ = *path;
    }
    // Runs even when an ASSERT ended the test early, so a changed PATH does not reach the next
    // test.
    void TearDown() override {
        if (savedPath_) {
            zqplat::SetEnv("PATH", *savedPath_);
        } else {
            zqplat::UnsetEnv("PATH");
        }
    }

    // Writes an executable script beneath the root; relative to the root.
    void WriteScript(const std::string& relative, const std::string& body, mode_t mode = 0755) {
        WriteHostFile(relative, "#!/bin/sh\n" + body + "\n");
        // The kernel refuses to execute a file without the execute bit; passing 0644 makes a
        // program that exists but cannot be started. The ASSERT macros need a function that
        // returns void, as this one does.
        ASSERT_EQ(::chmod(HostPath(relative).c_str(), mode), 0);
    }
    // A script in C:\tools; its Windows path.
    std::string Tool(const std::string& name, const std::string& body) {
        // The returned path is mostly put on a command line without quotes, so the name must not
        // contain a blank.
        WriteScript("drive_c/tools/" + name, body);
        return "C:\\tools\\" + name;
    }
    // A host path, because the scripts open it themselves and know nothing of drive letters.
    std::string OutFile(const std::string& name) const { return HostPath("out-" + name); }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        // getline drops the line ends, and a final newline adds no empty line, so the list holds
        // just what the script printed.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Compares device and inode instead of the path texts, so a program may be found under a
    // different spelling, for example a relative one. A path that does not exist equals nothing,
    // not even itself.
    static bool SameFile(const std::string& a, const std::string& b) {
        struct stat sa, sb;
        return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    }
    // Polls for up to ten seconds; the bound only keeps a broken build from
    // hanging, it is not a speed check.
    template <typename Pred>
    static bool Eventually(Pred pred) {
        for (int i = 0; i < 1000; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The condition may have come true during the last sleep, so it is looked at once more.
        return pred();
    }

    // The complete environment for the children. Its PATH serves the scripts; the search for the
    // program itself uses the PATH of this process. The blank in ZQ_B checks that a value with
    // several words arrives whole.
    std::vector<std::string> env_ = {"ZQ_A=1", "ZQ_B=two words", "PATH=/usr/bin:/bin"};

private:
    std::optional<std::string> savedPath_;
};

TEST_F(ProcessTest, FindProgramByPathText) {
    WriteScript("drive_c/tools/run.sh", "exit 0");
    WriteScript("drive_c/tools/runme.exe", "exit 0");
    WriteScript("drive_c/tools/plain.txt", "exit 0", 0644);
    // Both spellings exist, so the result shows which is tried first: the name as given must win
    // over the name with .exe added.
    WriteScript("drive_c/tools/both", "exit 0");
    WriteScript("drive_c/tools/both.exe", "exit 0");
    struct Row {
        const char* name;
        const char* program;
        const char* found;  // beneath the root, or null for not found
    };
    // The .exe is added just to names without an extension, so runme finds runme.exe but runme.bin
    // finds nothing. A directory and a file without the execute bit count as not found, which is
    // reported as an empty text.
    const Row rows[] = {
        {"drive path", R"(C:\tools\run.sh)", "drive_c/tools/run.sh"},
        {"forward slashes", "c:/tools/run.sh", "drive_c/tools/run.sh"},
        {".exe added without extension", R"(C:\tools\runme)", "drive_c/tools/runme.exe"},
        {"name as given comes first", R"(C:\tools\both)", "drive_c/tools/both"},
        {"no .exe after an extension", R"(C:\tools\runme.bin)", nullptr},
        {"missing", R"(C:\tools\none.sh)", nullptr},
        {"not executable", R"(C:\tools\plain.txt)", nullptr},
        {"directory", R"(C:\tools)", nullptr},
        {"empty", "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string found = zqplat::FindProgram(row.program);
        if (row.found == nullptr) {
            EXPECT_EQ(found, "");
        } else {
            EXPECT_EQ(found, HostPath(row.found));
        }
    }
}

TEST_F(ProcessTest, FindBareNameInSearchOrder) {
    ASSERT_EQ(::mkdir(HostPath("drive_c/cwd").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(HostPath("drive_c/hostbin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(HostPath("drive_c/winbin").c_str(), 0755), 0);
    // everywhere.sh lies in two places and sys.sh in three, so a wrong search order would find a
    // file that exists but is not the expected one.
    WriteScript("drive_c/cwd/everywhere.sh", "");
    WriteScript("drive_c/Windows/system32/everywhere.sh", "");
    WriteScript("drive_c/Windows/system32/sys.sh", "");
    WriteScript("drive_c/Windows/sys.sh", "");
    WriteScript("drive_c/Windows/win.sh", "");
    WriteScript("drive_c/hostbin/hosttool", "");
    WriteScript("drive_c/winbin/wintool.exe", "");
    WriteScript("drive_c/winbin/sys.sh", "");
    ASSERT_EQ(zqplat::ChangeDirectory(R"(C:\cwd)"), 0);
    // A host-form list and a Windows-form list in one value.
    ASSERT_EQ(zqplat::SetEnv("PATH", "/nonexistent:" + HostPath("drive_c/hostbin") + R"(;C:\nothing;C:\winbin)"), 0);

    struct Row {
        const char* name;
        const char* program;
        const char* found;
    };
    // Host entries are parted by ':' and Windows entries by ';', yet the colon in C:\winbin must
    // not split it. The directories that do not exist, /nonexistent and C:\nothing, are passed
    // over.
    const Row rows[] = {
        {"current directory first", "everywhere.sh", "drive_c/cwd/everywhere.sh"},
        {"system directory before Windows directory and PATH", "sys.sh", "drive_c/Windows/system32/sys.sh"},
        {"Windows directory", "win.sh", "drive_c/Windows/win.sh"},
        {"host-form PATH entry", "hosttool", "drive_c/hostbin/hosttool"},
        {"Windows-form PATH entry with .exe", "wintool", "drive_c/winbin/wintool.exe"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string found = zqplat::FindProgram(row.program);
        EXPECT_TRUE(SameFile(found, HostPath(row.found))) << found;
    }
    EXPECT_EQ(zqplat::FindProgram("nowhere.sh"), "");
}

TEST_F(ProcessTest, ExitCodesWithAndWithoutWait) {
    std::string exitWith = Tool("exit.sh", R"(exit "$1")");
    struct Row {
        const char* name;
        std::string line;
        bool wait;
        int result;
    };
    // Without waiting, the result only tells whether the start worked: exit 3 then reads as 0,
    // while a missing program gives -1 in both cases. Exit code 255 must stay 255, since a signed
    // byte would turn it into -1 and make it look like a failure.
    const Row rows[] = {
        {"exit 3 waited", exitWith + " 3", true, 3},
        {"exit 3 not waited", exitWith + " 3", false, 0},
        {"exit 0", exitWith + " 0", true, 0},
        {"exit 255 is not a failure", exitWith + " 255", true, 255},
        {"quoted program", "\"" + exitWith + "\" 7", true, 7},
        {"missing program waited", R"(C:\tools\none.sh 3)", true, -1},
        {"missing program not waited", R"(C:\tools\none.sh 3)", false, -1},
        {"empty line", "", true, -1},
        {"blank line", "  ", false, -1},
        {"empty program", R"("" 3)", true, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zqplat::RunProcess(row.line, env_, row.wait), row.result);
    }
}

TEST_F(ProcessTest, ChildKilledBySignalHasFailed) {
    // $$ is the shell's own process id, so the script dies by the signal and never delivers an
    // exit code.
    std::string killSelf = Tool("kill.sh", "kill -KILL $$");
    std::string termSelf = Tool("term.sh", "kill -TERM $$");
    EXPECT_EQ(zqplat::RunProcess(killSelf, env_, true), -1);
    EXPECT_EQ(zqplat::RunProcess(termSelf, env_, true), -1);
}

TEST_F(ProcessTest, ArgumentsArriveIntact) {
    // The script takes the output file from its first argument, shifts it away and prints the
    // others in brackets, one per line. The brackets make blanks and empty arguments visible.
    std::string args = Tool("args.sh", R"(out="$1"; shift; printf '[%s]\n' "$@" > "$out")");
    // A shell reading this line would run id and ls; here both must arrive as plain text. The
    // doubled quote in "x""y z" becomes one quote, which gives x"y z.
    std::string line = args + " \"" + OutFile("args") + R"(" "a b" "c\"d" e\f "" "x""y z" 'q' $(id);ls)";
    ASSERT_EQ(zqplat::RunProcess(line, env_, true), 0);
    EXPECT_EQ(Lines(ReadHostFile(OutFile("args"))),
              (Argv{"[a b]", "[c\"d]", "[e\\f]", "[]", "[x\"y z]", "['q']", "[$(id);ls]"}));
}

TEST_F(ProcessTest, ChildGetsExactlyTheGivenEnvironment) {
    std::string envTool = Tool("env.sh", R"(exec /usr/bin/env > "$1")");
    ::setenv("ZQ_PARENT_ONLY", "1", 1);
    ASSERT_EQ(zqplat::RunProcess(envTool + " " + OutFile("env"), env_, true), 0);
    ::unsetenv("ZQ_PARENT_ONLY");
    std::vector<std::string> lines = Lines(ReadHostFile(OutFile("env")));
    // The shell that runs the script may add variables of its own, such as PWD, so the given
    // entries are searched for and the lists are not compared as a whole.
    for (const std::string& entry : env_) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), entry), lines.end()) << entry;
    }
    for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("ZQ_PARENT_ONLY=")) << line;
}

TEST_F(ProcessTest, ChildRunsInTheCurrentDirectory) {
    std::string pwdTool = Tool("pwd.sh", R"(exec /bin/pwd -P > "$1")");
    ASSERT_EQ(zqplat::ChangeDirectory(R"(C:\Windows\system32)"), 0);
    ASSERT_EQ(zqplat::RunProcess(pwdTool + " " + OutFile("pwd"), env_, true), 0);
    // pwd -P prints the path with symlinks resolved, and the system root may lie beneath one, so
    // the expected path is resolved too. With a null buffer realpath allocates the result, which
    // the caller has to free.
    char* real = ::realpath(HostPath("drive_c/Windows/system32").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(ReadHostFile(OutFile("pwd")), std::string(real) + "\n");
    std::free(real);
}

// The working directory belongs to the child alone: ours stays, a relative
// program text is found from the child's directory, and a directory that
// cannot be entered fails the start.
TEST_F(ProcessTest, ChildStartsInTheGivenWorkingDirectory) {
    // The returned path is not needed, as the rows spell out the program in different ways.
    Tool("pwd.sh", R"(exec /bin/pwd -P > "$1")");
    // The script does not lie in this directory, so the bare and the relative name can be found
    // only if the search starts from the child's directory.
    ASSERT_EQ(zqplat::ChangeDirectory(R"(C:\Windows)"), 0);
    std::string before;
    ASSERT_EQ(zqplat::CurrentDirectory(before), 0);
    char* real = ::realpath(HostPath("drive_c/tools").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string tools = std::string(real) + "\n";
    std::free(real);

    struct Row {
        const char* name;
        std::string line;
        const char* directory;
        int result;
    } rows[] = {
        {"absolute program", R"(C:\tools\pwd.sh )" + OutFile("abs"), R"(C:\tools)", 0},
        {"bare name from the directory", "pwd.sh " + OutFile("bare"), R"(C:\tools)", 0},
        {"relative path from the directory", R"(.\pwd.sh )" + OutFile("rel"), "C:/tools", 0},
        {"missing directory", R"(C:\tools\pwd.sh )" + OutFile("none"), R"(C:\nowhere)", -1},
        {"file as directory", R"(C:\tools\pwd.sh )" + OutFile("file"), R"(C:\tools\pwd.sh)", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zqplat::RunProcess(row.line, env_, true, row.directory), row.result);
        // The output file is the text after the first blank, so the program part of a row must not
        // contain one.
        const std::string out = row.line.substr(row.line.find(' ') + 1);
        if (row.result == 0) {
            EXPECT_EQ(ReadHostFile(out), tools);
        }
        // Read after failed starts too, because a start that changed our directory and then gave
        // up would otherwise go unnoticed.
        std::string after;
        ASSERT_EQ(zqplat::CurrentDirectory(after), 0);
        EXPECT_EQ(after, before);
    }
}

TEST_F(ProcessTest, NoDescriptorLeaksIntoTheChild) {
    std::string fdTool = Tool("fds.sh", R"(exec /bin/ls /proc/self/fd > "$1")");
    // Descriptors as a careless library would leave them: without O_CLOEXEC.
    int file = ::open(HostPath("drive_c/tools/fds.sh").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    // dup2 never copies the close-on-exec flag, so the copy stays open across an exec. The high
    // numbers 40 and 41 also catch a start that closes just the first few descriptors.
    ASSERT_EQ(::dup2(file, 40), 40);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(::dup2(pipeFds[1], 41), 41);

    int rc = zqplat::RunProcess(fdTool + " " + OutFile("fds"), env_, true);
    // Closed before the result is checked, since a failing ASSERT leaves the test at once.
    for (int fd : {file, 40, pipeFds[0], pipeFds[1], 41}) ::close(fd);
    ASSERT_EQ(rc, 0);

    // 0 to 2 are inherited; ls itself holds 3 for the listing.
    std::vector<std::string> fds = Lines(ReadHostFile(OutFile("fds")));
    // With an empty list the loop below would pass without having checked anything.
    ASSERT_FALSE(fds.empty());
    for (const std::string& fd : fds) EXPECT_LE(std::atoi(fd.c_str()), 3) << fd;
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignals) {
    std::string statusTool = Tool("status.sh", R"(exec /bin/cat /proc/self/status > "$1")");
    struct sigaction ignore {}, saved {};
    // Ignored signals and the signal mask survive both fork and exec, so without a reset the child
    // would start with SIGPIPE ignored and SIGUSR1 blocked.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);

    int rc = zqplat::RunProcess(statusTool + " " + OutFile("status"), env_, true);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_EQ(rc, 0);

    // The kernel prints these masks in hexadecimal, with signal n at bit n - 1, and strtoull skips
    // the tab after the colon. If the field is missing, all bits come back set, so the checks
    // below fail as well.
    auto field = [&](const std::string& name) -> unsigned long long {
        for (const std::string& line : Lines(ReadHostFile(OutFile("status")))) {
            if (line.starts_with(name + ":")) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 16);
        }
        ADD_FAILURE() << "no " << name;
        return ~0ULL;
    };
    // Only the SIGPIPE bit is tested, as other signals may have been ignored since before this
    // test program started. The blocked mask, in contrast, must be empty.
    EXPECT_EQ(field("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(field("SigBlk"), 0u);
}

TEST_F(ProcessTest, ChildNotWaitedForIsReaped) {
    // The id is written under a second name and then renamed. A rename takes effect in one step,
    // so once the file appears it holds the whole number and not a part of it.
    std::string pidTool = Tool("pid.sh", R"(echo $$ > "$1.part" && /bin/mv "$1.part" "$1")");
    ASSERT_EQ(zqplat::RunProcess(pidTool + " " + OutFile("pid"), env_, false), 0);

    ASSERT_TRUE(Eventually([&] { return ::access(OutFile("pid").c_str(), F_OK) == 0; }));
    int pid = std::atoi(ReadHostFile(OutFile("pid")).c_str());
    // atoi gives 0 for text without a number, and /proc/0 does not exist, so without this check
    // the test could pass for no reason.
    ASSERT_GT(pid, 0);
    // A zombie keeps its /proc entry until someone waits for it.
    std::string procEntry = "/proc/" + std::to_string(pid);
    // The child is still running when it renames the file, and it is reaped at some point after
    // its end, so the entry is polled until it disappears.
    EXPECT_TRUE(Eventually([&] { return ::access(procEntry.c_str(), F_OK) != 0; })) << "zombie " << pid;
}

// ---------------------------------------------------------------------------
// Pipes

TEST_F(ProcessTest, PipeReadsTheChildsOutput) {
    std::string echo = Tool("echo.sh", R"(printf '[%s]\n' "$@"; exit 5)");
    std::FILE* stream = zqplat::OpenProcessPipe(echo + R"( "a b" c;d)", "r", env_);
    ASSERT_NE(stream, nullptr);
    std::string text;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
    // Checked while the stream is open: without this flag a child started later would inherit our
    // end of the pipe and could keep it open.
    EXPECT_EQ(::fcntl(::fileno(stream), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The stream was read to its end first, so the child could write everything, and the close
    // returns its exit code.
    EXPECT_EQ(zqplat::CloseProcessPipe(stream), 5);
    EXPECT_EQ(text, "[a b]\n[c;d]\n");
}

TEST_F(ProcessTest, PipeWritesTheChildsInput) {
    std::string copy = Tool("copy.sh", R"(/bin/cat > "$1"; exit 4)");
    // The "b" in the mode is accepted and changes nothing here, as the host makes no difference
    // between text and binary streams.
    std::FILE* stream = zqplat::OpenProcessPipe(copy + " " + OutFile("copy"), "wb", env_);
    ASSERT_NE(stream, nullptr);
    // The text may still lie in the stdio buffer after this call, so the close also has to write
    // it out before the child sees the end of its input.
    ASSERT_GE(std::fputs("hello\nworld\n", stream), 0);
    // The wait can only end because the close gives the child end of input.
    EXPECT_EQ(zqplat::CloseProcessPipe(stream), 4);
    EXPECT_EQ(ReadHostFile(OutFile("copy")), "hello\nworld\n");
}

TEST_F(ProcessTest, PipeChildKilledBySignalHasFailed) {
    std::string killSelf = Tool("kill.sh", "kill -KILL $$");
    std::FILE* stream = zqplat::OpenProcessPipe(killSelf, "r", env_);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(zqplat::CloseProcessPipe(stream), -1);
}

TEST_F(ProcessTest, PipeRefusals) {
    std::string exitWith = Tool("exit.sh", R"(exit "$1")");
    struct Row {
        const char* name;
        std::string line;
        const char* mode;
        int error;
    };
    // A pipe runs one way, so modes that ask for both directions are refused. The mode rows name a
    // program that exists, so it must be the mode that causes EINVAL, while a missing program
    // gives ENOENT.
    const Row rows[] = {
        {"empty mode", exitWith, "", EINVAL},
        {"unknown mode", exitWith, "x", EINVAL},
        {"both directions", exitWith, "rw", EINVAL},
        {"update mode", exitWith, "r+", EINVAL},
        {"missing program", R"(C:\tools\none.sh)", "r", ENOENT},
        {"no program", "  ", "w", EINVAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that an error left by the row before cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(zqplat::OpenProcessPipe(row.line, row.mode, env_), nullptr);
        EXPECT_EQ(errno, row.error);
    }

    // A stream that is not a pipe's stays open and gives -1.
    std::FILE* other = std::fopen(OutFile("other").c_str(), "w");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(zqplat::CloseProcessPipe(other), -1);
    EXPECT_GE(std::fputs("still open", other), 0);
    std::fclose(other);
    // A null stream gives the same -1 as a stream that was not opened by OpenProcessPipe.
    EXPECT_EQ(zqplat::CloseProcessPipe(nullptr), -1);
}

}  // namespace
