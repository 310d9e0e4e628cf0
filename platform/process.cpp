#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/pathmap.h"
#include "platform/systemroot.h"

extern char** environ;

namespace zqplat {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The program name: quotes toggle and vanish, backslashes are literal, and
// the name ends at the first blank outside quotes. Leaves i after the name.
std::string ParseProgramName(std::string_view text, size_t& i) {
    std::string name;
    bool quoted = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && IsBlank(c)) {
            break;
        } else {
            name += c;
        }
    }
    return name;
}

// One argument after the program name, from i at its first character; leaves
// i after it.
std::string ParseArgument(std::string_view text, size_t& i) {
    std::string arg;
    bool quoted = false;
    while (i < text.size()) {
        size_t slashes = 0;
        while (i < text.size() && text[i] == '\\') {
            ++slashes;
            ++i;
        }
        if (i < text.size() && text[i] == '"') {
            arg.append(slashes / 2, '\\');
            if (slashes % 2 == 1) {
                arg += '"';  // escaped quote
            } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                arg += '"';  // "" inside quotes: a literal quote, quoting goes on
                ++i;
            } else {
                quoted = !quoted;
            }
            ++i;
            continue;
        }
        arg.append(slashes, '\\');
        if (i >= text.size() || (!quoted && IsBlank(text[i]))) break;
        arg += text[i];
        ++i;
    }
    return arg;
}

void SkipBlanks(std::string_view text, size_t& i) {
    while (i < text.size() && IsBlank(text[i])) ++i;
}

bool HasDirectoryPart(std::string_view program) {
    if (program.find_first_of("\\/") != std::string_view::npos) return true;
    return program.size() >= 2 && IsAsciiLetter(program[0]) && program[1] == ':';
}

bool HasExtension(std::string_view program) {
    size_t lastSep = program.find_last_of("\\/:");
    std::string_view last = lastSep == std::string_view::npos ? program : program.substr(lastSep + 1);
    return last.find('.') != std::string_view::npos;
}

bool IsExecutableFile(const std::string& hostPath) {
    struct stat st;
    if (hostPath.empty() || ::stat(hostPath.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && ::access(hostPath.c_str(), X_OK) == 0;
}

// The process's current directory as a host path; empty when unknown.
std::string CurrentHostDirectory() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

bool IsRelative(std::string_view program) {
    if (program.empty() || program[0] == '\\' || program[0] == '/') return false;
    return !(program.size() >= 2 && IsAsciiLetter(program[0]) && program[1] == ':');
}

// Tries the program text as given, then with ".exe" when it has no
// extension; each through the path translation.
std::string TryProgram(const std::string& windowsPath, bool addExe) {
    std::string host = ToHostPath(windowsPath);
    if (IsExecutableFile(host)) return host;
    if (addExe) {
        host = ToHostPath(windowsPath + ".exe");
        if (IsExecutableFile(host)) return host;
    }
    return std::string();
}

// The directories of a PATH text as Windows texts: ';' separates as on
// Windows, and so does a ':' other than a drive letter's, so that a host PATH
// works as well. An entry that begins with '/' came from the host and names
// a host directory, i.e. one on drive Z:, whatever drive is current.
std::vector<std::string> SearchDirectories(std::string_view path) {
    std::vector<std::string> dirs;
    std::string current;
    auto finish = [&] {
        if (!current.empty()) dirs.push_back(current[0] == '/' ? "Z:" + current : current);
        current.clear();
    };
    for (char c : path) {
        bool driveColon = c == ':' && current.size() == 1 && IsAsciiLetter(current[0]);
        if (c == ';' || (c == ':' && !driveColon)) {
            finish();
        } else {
            current += c;
        }
    }
    finish();
    return dirs;
}

// The exit code of a child once it has ended; -1 for a failed wait or a
// child killed by a signal.
int WaitForChild(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

// NULL-terminated char* views of texts that outlive them.
std::vector<char*> PointerArray(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

// Everything a start needs, made before anything is started so that no
// allocation can fail between the start and the hand-over of the pid.
struct Launch {
    std::string hostPath;
    std::string workingDirectory;  // host path; empty: the caller's
    std::vector<std::string> argv;
    std::vector<char*> argvPtrs;
    std::vector<char*> envPtrs;
};

// 0 and the Launch, or an errno value: EINVAL without a program, ENOENT when
// the program is not found.
int PrepareLaunch(std::string_view commandLine, const std::vector<std::string>& environment,
                  std::string_view workingDirectory, Launch& launch) {
    launch.argv = SplitCommandLine(commandLine);
    if (launch.argv.empty() || launch.argv[0].empty()) return EINVAL;
    launch.hostPath = FindProgram(launch.argv[0], workingDirectory);
    if (launch.hostPath.empty()) return ENOENT;
    if (!workingDirectory.empty()) {
        launch.workingDirectory = ToHostPath(std::string(workingDirectory));
        if (launch.workingDirectory.empty()) return ENOENT;
        // The child resolves the program's path after it has changed
        // directory, so a relative one must be made absolute here.
        if (launch.hostPath[0] != '/') {
            std::string cwd = CurrentHostDirectory();
            if (cwd.empty()) return ENOENT;
            launch.hostPath = cwd + "/" + launch.hostPath;
        }
    }
    launch.argvPtrs = PointerArray(launch.argv);
    launch.envPtrs = PointerArray(environment);
    return 0;
}

// Owners of the posix_spawn records, so every exit destroys them.
class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

class FileActions {
public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// Starts the prepared program. redirectFd, when >= 0, becomes the child's
// descriptor targetFd. 0 and the pid, or an errno value.
int Spawn(const Launch& launch, int redirectFd, int targetFd, pid_t& pid) {
    SpawnAttributes attr;
    FileActions actions;
    if (!attr.ok() || !actions.ok()) return ENOMEM;

    // This process ignores SIGPIPE and SIGXFSZ, and an ignored signal
    // survives exec; the child expects the default. A mask blocked by the
    // calling thread must not be passed on either.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&mask);
    int rc = ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &mask);
    if (rc == 0) rc = ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc != 0) return rc;

    if (!launch.workingDirectory.empty()) {
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), launch.workingDirectory.c_str());
        if (rc != 0) return rc;
    }
    if (redirectFd >= 0) {
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), redirectFd, targetFd);
        if (rc != 0) return rc;
    }
    // O_CLOEXEC is the rule here, but descriptors opened by libraries or
    // inherited from our own parent may lack it; the child gets none of them.
    rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (rc != 0) return rc;

    return ::posix_spawn(&pid, launch.hostPath.c_str(), actions.get(), attr.get(), launch.argvPtrs.data(),
                         launch.envPtrs.data());
}

// Starts a child that nobody waits for. The reaper thread exists before the
// child does and waits on the pid handed to it (or on -1: nothing started).
int SpawnDetached(const Launch& launch) {
    std::promise<pid_t> handOver;
    std::future<pid_t> pidFuture = handOver.get_future();
    try {
        std::thread reaper([future = std::move(pidFuture)]() mutable {
            pid_t child = future.get();
            if (child > 0) WaitForChild(child);
        });
        reaper.detach();
    } catch (const std::exception&) {
        return -1;  // no thread: start nothing rather than leave a zombie
    }
    pid_t pid = -1;
    int rc = Spawn(launch, -1, -1, pid);
    handOver.set_value(rc == 0 ? pid : -1);
    return rc == 0 ? 0 : -1;
}

// The children of open pipe streams.
std::mutex g_pipeMutex;
std::map<std::FILE*, pid_t>& PipeChildren() {
    static std::map<std::FILE*, pid_t> children;
    return children;
}

// 'r' or 'w', then only 't' and 'b'; nullopt for anything else.
std::optional<char> PipeDirection(std::string_view mode) {
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w')) return std::nullopt;
    for (char c : mode.substr(1)) {
        if (c != 't' && c != 'b') return std::nullopt;
    }
    return mode[0];
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::FILE* OpenPipeUnguarded(std::string_view commandLine, char direction,
                             const std::vector<std::string>& environment) {
    Launch launch;
    if (int rc = PrepareLaunch(commandLine, environment, {}, launch); rc != 0) {
        errno = rc;
        return nullptr;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    Descriptor readEnd(fds[0]), writeEnd(fds[1]);
    Descriptor& ours = direction == 'r' ? readEnd : writeEnd;
    Descriptor& theirs = direction == 'r' ? writeEnd : readEnd;
    const int target = direction == 'r' ? STDOUT_FILENO : STDIN_FILENO;

    // The stream and its table entry come first: once the child runs, nothing
    // may fail that would leave it without a way to be waited for.
    std::FILE* stream = ::fdopen(ours.get(), direction == 'r' ? "r" : "w");
    if (stream == nullptr) return nullptr;
    ours.release();
    {
        std::lock_guard<std::mutex> lock(g_pipeMutex);
        try {
            PipeChildren()[stream] = -1;
        } catch (const std::bad_alloc&) {
            std::fclose(stream);
            errno = ENOMEM;
            return nullptr;
        }
    }

    pid_t pid = -1;
    int rc = Spawn(launch, theirs.get(), target, pid);
    std::lock_guard<std::mutex> lock(g_pipeMutex);
    if (rc != 0) {
        PipeChildren().erase(stream);
        std::fclose(stream);
        errno = rc;
        return nullptr;
    }
    PipeChildren()[stream] = pid;
    return stream;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> argv;
    size_t i = 0;
    SkipBlanks(commandLine, i);
    if (i >= commandLine.size()) return argv;
    argv.push_back(ParseProgramName(commandLine, i));
    for (;;) {
        SkipBlanks(commandLine, i);
        if (i >= commandLine.size()) break;
        argv.push_back(ParseArgument(commandLine, i));
    }
    return argv;
}

std::string FindProgram(std::string_view program, std::string_view currentDirectory) {
    if (program.empty()) return std::string();
    const bool addExe = !HasExtension(program);
    const std::string name(program);
    const std::string current(currentDirectory);
    if (HasDirectoryPart(program)) {
        if (current.empty() || !IsRelative(program)) return TryProgram(name, addExe);
        return TryProgram(current + "\\" + name, addExe);
    }

    std::vector<std::string> dirs = {current, SystemDirectory(), WindowsDirectory()};
    if (std::optional<std::string> path = GetEnv("PATH")) {
        for (std::string& dir : SearchDirectories(*path)) dirs.push_back(std::move(dir));
    }
    for (const std::string& dir : dirs) {
        std::string candidate = dir.empty() ? name : dir + "\\" + name;
        std::string found = TryProgram(candidate, addExe);
        if (!found.empty()) return found;
    }
    return std::string();
}

std::vector<std::string> EnvironmentEntries() {
    InitEnvironment();
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

int RunProcess(std::string_view commandLine, const std::vector<std::string>& environment, bool wait,
               std::string_view workingDirectory) {
    try {
        Launch launch;
        if (PrepareLaunch(commandLine, environment, workingDirectory, launch) != 0) return -1;
        if (!wait) return SpawnDetached(launch);
        pid_t pid = -1;
        if (Spawn(launch, -1, -1, pid) != 0) return -1;
        return WaitForChild(pid);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

std::FILE* OpenProcessPipe(std::string_view commandLine, std::string_view mode,
                           const std::vector<std::string>& environment) {
    std::optional<char> direction = PipeDirection(mode);
    if (!direction) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        return OpenPipeUnguarded(commandLine, *direction, environment);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

int CloseProcessPipe(std::FILE* stream) {
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(g_pipeMutex);
        auto it = PipeChildren().find(stream);
        if (stream == nullptr || it == PipeChildren().end()) {
            errno = EINVAL;
            return -1;
        }
        pid = it->second;
        PipeChildren().erase(it);
    }
    // Closing first gives a reading child its end of input (and a writing
    // child SIGPIPE), so that the wait can end.
    std::fclose(stream);
    return WaitForChild(pid);
}

}  // namespace zqplat
