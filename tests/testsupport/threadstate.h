// What the kernel says a thread of this process is doing: lets a test wait
// for the event "the other thread is blocked" (asleep on a lock's futex, say)
// instead of sleeping for a time and hoping it was long enough.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace zqtest {

// True while the thread with the kernel id tid sleeps in the kernel (state
// S of /proc/self/task/<tid>/stat); false when it runs or is gone.
inline bool ThreadIsAsleep(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name in parentheses may hold blanks: the state follows
    // the last ')'.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace zqtest
