// Fixtures of the setup tests: the sample medium built by its own script,
// copies of it per test, and setup.exe run as a child process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "setup/commandline.h"
#include "tests/testsupport/commandlinebuild.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/systemroot.h"

extern char** environ;

namespace setuptest {

namespace fs = std::filesystem;

// The medium as data/build-medium.sh makes it, without setup.exe, built once
// per test process in a directory of its own (removed at exit).
inline const std::string& SharedMedium() {
    // The directory goes with the object, at the process's end.
    struct BuiltMedium {
        BuiltMedium() {
            char pattern[] = "/tmp/zqmedium.XXXXXX";
            if (::mkdtemp(pattern) == nullptr) {
                ADD_FAILURE() << "mkdtemp failed";
                return;
            }
            dir = pattern;
            std::string out;
            int rc = zqtest::RunHostTool({"sh", std::string(ZQ_SOURCE_DIR) + "/data/build-medium.sh", dir}, &out);
            if (rc != 0) ADD_FAILURE() << "build-medium.sh failed: " << rc;
        }
        ~BuiltMedium() {
            std::error_code ignored;
            if (!dir.empty()) fs::remove_all(dir, ignored);
        }
        std::string dir;
    };
    static const BuiltMedium medium;
    return medium.dir;
}

// A copy of the medium at hostDir with setup.exe copied (not linked) in.
inline void MakeMedium(const std::string& hostDir) {
    fs::create_directories(hostDir);
    fs::copy(SharedMedium(), hostDir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(ZQ_SETUP_EXE, hostDir + "/setup.exe", fs::copy_options::overwrite_existing);
    fs::permissions(hostDir + "/setup.exe", fs::perms::owner_all, fs::perm_options::add);
}

// The command line main would build from these arguments after argv[0].
inline std::unique_ptr<CommandLine> ParseArguments(std::vector<std::string> arguments,
                                                   const char* program = "setup.exe") {
    arguments.insert(arguments.begin(), program);
    return BuildCommandLine(std::move(arguments));
}

// The drive form of a host path: drive Z: is the host's root.
inline std::string DrivePath(const std::string& hostPath) {
    std::string text = "Z:" + hostPath;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

inline void WriteFile(const std::string& hostPath, const std::string& content) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << hostPath;
}

struct ChildResult {
    int exitCode = -1;  // -1: not started or killed by a signal
    std::string out;
    std::string err;
};

// A child started by StartChild, running until Finish collects it.
class RunningChild {
public:
    RunningChild() = default;
    RunningChild(pid_t pid, int outFd, int errFd) : pid_(pid), outFd_(outFd), errFd_(errFd) {}
    RunningChild(RunningChild&& other) noexcept { *this = std::move(other); }
    RunningChild& operator=(RunningChild&& other) noexcept {
        std::swap(pid_, other.pid_);
        std::swap(outFd_, other.outFd_);
        std::swap(errFd_, other.errFd_);
        return *this;
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild() { Finish(); }

    // The process id, or -1 when it could not be started.
    pid_t Pid() const { return pid_; }

    // Reads standard output and error to their ends and waits for the
    // child.
    ChildResult Finish() {
        ChildResult result;
        if (pid_ > 0) {
            pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
            std::string* sinks[2] = {&result.out, &result.err};
            int open = 2;
            while (open > 0 && ::poll(fds, 2, -1) >= 0) {
                for (int i = 0; i < 2; ++i) {
                    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                    char buffer[4096];
                    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                    if (n > 0) {
                        sinks[i]->append(buffer, static_cast<size_t>(n));
                    } else {
                        fds[i].fd = -1;
                        --open;
                    }
                }
            }
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        }
        for (int* fd : {&outFd_, &errFd_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        pid_ = -1;
        return result;
    }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

// Starts program with the arguments and standard input closed (or reading
// the host file inputFile), in the
// environment of this process with the variables of extraEnv set (an empty
// value removes the variable), in workingDirectory when one is given, its
// standard output and error going to pipes that Finish reads.
inline RunningChild StartChild(const std::string& program, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& extraEnv,
                               const std::string& workingDirectory = "", const std::string& inputFile = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (extraEnv.count(name) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : extraEnv) {
        if (!value.empty()) env.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return RunningChild();
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return RunningChild();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFile.empty()) {
        posix_spawn_file_actions_addclose(&actions, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
    }
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return RunningChild();
    }
    return RunningChild(pid, outPipe[0], errPipe[0]);
}

// StartChild and Finish: the whole run of a child.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& extraEnv,
                            const std::string& workingDirectory = "", const std::string& inputFile = "") {
    return StartChild(program, arguments, extraEnv, workingDirectory, inputFile).Finish();
}

// A test with its own system root and its own medium under it.
class MediumTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override { MakeMedium(MediumHost()); }

    std::string MediumHost() const { return RootPath() + "/medium"; }
    std::string TempHost() const { return RootPath() + "/drive_c/Windows/Temp"; }
    std::string LogHost() const { return TempHost() + "/odxinstall.log"; }

    ChildResult RunSetup(const std::vector<std::string>& arguments,
                         std::map<std::string, std::string> env = {},
                         const std::string& workingDirectory = "") const {
        return StartSetup(arguments, std::move(env), workingDirectory).Finish();
    }

    // RunSetup without waiting for the end.
    RunningChild StartSetup(const std::vector<std::string>& arguments, std::map<std::string, std::string> env = {},
                            const std::string& workingDirectory = "") const {
        env["ZQ_SYSTEM_ROOT"] = RootPath();
        // The medium carries every language: a developer's own locale must
        // not turn the texts the tests expect into another language. A test
        // that sets either variable keeps its own value.
        env.emplace("LC_ALL", "");
        env.emplace("LANG", "C.UTF-8");
        return StartChild(MediumHost() + "/setup.exe", arguments, env, workingDirectory);
    }
};

// The previous directory after a roll-back of a replacing upgrade, against
// the tree it held before: every entry back with its text, and nothing
// more. The service package's scripts log each call in service/hooks.log,
// which the roll-back does not overwrite (it puts back only what the run
// took away): there the lines of the removal follow those of before.
inline void ExpectRolledBackTree(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& now) {
    for (const auto& [name, content] : before) {
        const auto found = now.find(name);
        if (found == now.end()) {
            ADD_FAILURE() << "missing: " << name;
        } else if (name == "service/hooks.log" ? found->second.rfind(content, 0) != 0 : found->second != content) {
            ADD_FAILURE() << "differs: " << name;
        }
    }
    for (const auto& [name, content] : now) {
        if (before.count(name) == 0) ADD_FAILURE() << "not there before: " << name;
    }
}

// kivtool on the machine the environment names: its exit code, and its
// standard output when asked.
inline int Kivtool(const std::vector<std::string>& arguments, std::string* out = nullptr) {
    std::vector<std::string> argv{ZQ_KIVTOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return zqtest::RunHostTool(argv, out);
}

// The names of the installed packages by kivtool's query, sorted.
inline std::vector<std::string> KivtoolPackages() {
    std::string out;
    Kivtool({"query"}, &out);
    std::vector<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t')) fields.push_back(field);
        if (fields.size() == 6 && fields[0] == "0") names.push_back(fields[1]);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The package manager's ODXROOT by kivtool, "<missing>" when it has none.
inline std::string KivtoolRoot() {
    std::string out;
    if (Kivtool({"get-registry", "ODXROOT"}, &out) != 0) return "<missing>";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace setuptest
