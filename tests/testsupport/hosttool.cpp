/*
 * Runs a program through posix_spawnp, drains its standard output from a pipe, then reaps it and
 * turns its wait status into an exit code. ShellOutput takes the same path with sh as the program
 * and drops the exit code.
 */
#include "tests/testsupport/hosttool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zqtest {

int RunHostTool(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty()) return -1;
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the tool. The dup2 action below gives
    // it the write end as descriptor 1, which stays open across the exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string collected;
    if (spawned == 0) {
        // Read to the end before waiting, so a tool with much output never
        // blocks on a full pipe.
        char block[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], block, sizeof block);
            if (n > 0) {
                collected.append(block, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    ::close(pipeFds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // The output is handed over even when the tool died by a signal and the result is -1.
    if (out != nullptr) *out = collected;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellOutput(const std::string& commandLine) {
    std::string out;
    RunHostTool({"sh", "-c", commandLine}, &out);
    return out;
}

}  // namespace zqtest
