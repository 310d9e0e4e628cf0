#include "platform/threadinfo.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace zqplat {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

int ProcessNice() {
    // -1 is a valid nice value: only errno tells a failure.
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? value : 0;
}

int SetThreadNice(uint32_t threadId, int nice) {
    // On Linux the nice value belongs to the thread that the id names.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0 ? 0 : errno;
}

}  // namespace zqplat
