/*
 * Runs a server program as a child process and learns its port from the lines it prints. Start
 * builds the command for a Python script and hands it to StartProgram, which reads lines until
 * portOf finds a positive port. Stop kills and reaps the child and resets the state; a failed wait
 * for the port ends there too.
 */
#include "tests/testsupport/scriptserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace zqtest {

namespace {

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Taking a fixed deadline, not a duration, keeps interrupted polls from lengthening the wait.
bool WaitReadable(int fd, int64_t deadlineMs) {
    pollfd p{fd, POLLIN, 0};
    int rc = 0;
    do {
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0) return false;
        rc = poll(&p, 1, static_cast<int>(left));
    } while (rc < 0 && errno == EINTR);
    return rc == 1;
}

}  // namespace

const char* PythonProgram() {
    static const char* const program = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return program;
}

bool ScriptServer::Start(const char* script, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{PythonProgram(), std::string(ZQ_TEST_SOURCE_DIR) + "/" + script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // atoi gives 0 for a line that does not start with a number, so such lines are passed over.
    return StartProgram(argv, [](const std::string& line) { return std::atoi(line.c_str()); });
}

bool ScriptServer::StartProgram(const std::vector<std::string>& argv,
                                const std::function<int(const std::string&)>& portOf, const char* directory) {
    // Ends any earlier child and sets port_ to 0, without which the read loop below would not run.
    Stop();
    if (argv.empty()) return false;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (directory != nullptr) posix_spawn_file_actions_addchdir_np(&actions, directory);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return false;
    }
    pid_ = pid;
    // The read end stays open until Stop, so later output from the program does not meet a broken
    // pipe.
    output_ = out[0];
    // One limit of 30 seconds covers all the lines together.
    const int64_t deadline = NowMs() + 30000;
    std::string line;
    char c = 0;
    for (int lines = 0; lines < 64 && port_ <= 0;) {
        // Reading byte by byte leaves whatever follows the port line in the pipe.
        if (!WaitReadable(output_, deadline) || read(output_, &c, 1) != 1) break;
        if (c != '\n') {
            // Characters past 4096 are dropped, but the line still runs to its newline.
            if (line.size() < 4096) line += c;
            continue;
        }
        port_ = portOf(line);
        line.clear();
        ++lines;
    }
    if (port_ > 0) return true;
    Stop();
    return false;
}

void ScriptServer::Stop() {
    // The check matters because kill with -1 would signal every process the user may signal. It
    // also lets Stop run when nothing was started.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (output_ >= 0) close(output_);
    output_ = -1;
    pid_ = -1;
    port_ = 0;
}

}  // namespace zqtest
