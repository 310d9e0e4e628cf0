// setup.exe in a real terminal: a tmux server on a private socket runs the
// program in one pane, the test types into it and reads the screen back.
// Every wait has a time-out; the server is killed when the session ends.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/setup/setupfixture.h"
#include "tests/testsupport/hosttool.h"

namespace setuptest {

class TerminalSession {
public:
    // Starts program with the arguments in a 200x50 pane whose history
    // keeps everything; the pane stays after the program ends, so that its
    // screen and exit status can still be read.
    TerminalSession(const std::string& workDir, const std::string& systemRoot, const std::string& program,
                    const std::vector<std::string>& arguments) {
        static int sessions = 0;
        socket_ = "zqtest-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
        config_ = workDir + "/tmux.conf";
        WriteFile(config_, "set -g history-limit 100000\nset -g remain-on-exit on\n");
        status_ = workDir + "/tmux-" + std::to_string(sessions) + ".status";
        // tmux may take its time to reap a program that ended: a shell
        // around it writes the exit status down as soon as it ends, after
        // the terminal's settings as the program left them. The shell
        // outlives a Ctrl-C typed for the program (its trap is reset for the
        // program, which gets SIGINT as usual).
        std::vector<std::string> command{"tmux", "-L", socket_, "-f", config_, "new-session", "-d", "-s", "run",
                                         "-x", "200", "-y", "50", "-c", workDir,
                                         "env", "ZQ_SYSTEM_ROOT=" + systemRoot, "TERM=xterm",
                                         "sh", "-c", "trap : INT; \"$0\" \"$@\"; status=$?; stty -a > " + status_ +
                                                         ".stty; echo $status > " + status_ + ".new; mv " + status_ +
                                                         ".new " + status_,
                                         program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        started_ = zqtest::RunHostTool(command, nullptr) == 0;
        EXPECT_TRUE(started_) << "tmux did not start";
    }
    ~TerminalSession() {
        if (started_) zqtest::RunHostTool({"tmux", "-L", socket_, "kill-server"}, nullptr);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Types the text as it is (no key names), then Enter when asked.
    void Type(const std::string& text, bool enter = true) {
        if (!text.empty()) Tmux({"send-keys", "-t", "run", "-l", text});
        if (enter) Tmux({"send-keys", "-t", "run", "Enter"});
    }
    // Keys by tmux's names ("C-d", "BSpace", "Left", "Right").
    void Keys(const std::vector<std::string>& names) {
        std::vector<std::string> command{"send-keys", "-t", "run"};
        command.insert(command.end(), names.begin(), names.end());
        Tmux(command);
    }

    // The whole screen and history, wrapped lines joined.
    std::string Screen() { return Tmux({"capture-pane", "-p", "-J", "-t", "run", "-S", "-"}); }

    // The program drops what was typed ahead of each question, and its
    // prompt is on the screen a moment before that: an answer typed at once
    // may be dropped. These type, wait for what the answer leads to, and
    // type again when it does not come; false, with a test failure, when it
    // never comes.
    bool Answer(const std::string& text, const std::string& next, int nextCount = 1) {
        return Retry([&] { Type(text); }, [&] { return WaitFor(next, nextCount, 4, false); }, next);
    }
    bool KeysThen(const std::vector<std::string>& names, const std::string& next, int nextCount = 1) {
        return Retry([&] { Keys(names); }, [&] { return WaitFor(next, nextCount, 4, false); }, next);
    }
    // Keys until the program ends; its exit status, or -1.
    int KeysUntilExit(const std::vector<std::string>& names) {
        int status = -1;
        Retry([&] { Keys(names); }, [&] { return (status = WaitForExit(4, false)) != -1; }, "the end");
        return status;
    }

    // Waits until the screen holds text `count` times (or more); false, with
    // a test failure naming the text (when report is set), after the
    // time-out.
    bool WaitFor(const std::string& text, int count = 1, int timeoutSeconds = 60, bool report = true) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            std::string screen = Screen();
            int found = 0;
            for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++found;
            if (found >= count) return true;
            if (std::chrono::steady_clock::now() > deadline) {
                if (report) {
                    ADD_FAILURE() << "timed out waiting for \"" << text << "\" x" << count << "; screen:\n" << screen;
                }
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The program's exit status once it has ended, -1 after the time-out.
    int WaitForExit(int timeoutSeconds = 90, bool report = true) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            std::ifstream in(status_);
            int status = -1;
            if (in >> status) return status;
            if (std::chrono::steady_clock::now() > deadline) {
                if (report) ADD_FAILURE() << "the program did not end; screen:\n" << Screen();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Waits until the program has put the terminal into its raw key mode
    // (it reads a password): keys typed before would be taken as a line.
    bool WaitForRawMode(int timeoutSeconds = 60) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            std::string settings = TerminalSettings();
            if (settings.find("-icanon") != std::string::npos && settings.find("-echo ") != std::string::npos) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the terminal never became raw:\n" << settings;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The terminal's settings as the program left them, once WaitForExit
    // has seen it end.
    std::string SettingsAtExit() {
        std::ifstream in(status_ + ".stty");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The process id of the program (the child of the pane's shell), or -1
    // while it does not run.
    pid_t ProgramPid() {
        std::string shell = Tmux({"display-message", "-p", "-t", "run", "#{pane_pid}"});
        while (!shell.empty() && shell.back() == '\n') shell.pop_back();
        std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
        pid_t pid = -1;
        return children >> pid ? pid : -1;
    }

    // The pane's terminal settings as stty shows them.
    std::string TerminalSettings() {
        std::string tty = Tmux({"display-message", "-p", "-t", "run", "#{pane_tty}"});
        while (!tty.empty() && tty.back() == '\n') tty.pop_back();
        std::string out;
        zqtest::RunHostTool({"stty", "-F", tty, "-a"}, &out);
        return out;
    }

private:
    template <typename Act, typename Arrived>
    bool Retry(Act act, Arrived arrived, const std::string& what) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            act();
            if (arrived()) return true;
        }
        ADD_FAILURE() << "no progress to \"" << what << "\"; screen:\n" << Screen();
        return false;
    }

    std::string Tmux(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"tmux", "-L", socket_});
        std::string out;
        zqtest::RunHostTool(arguments, &out);
        return out;
    }

    std::string socket_;
    std::string config_;
    std::string status_;
    bool started_ = false;
};

}  // namespace setuptest
