// Thread identity and scheduling of the emulated machine: the kernel's id of
// a thread, and the nice value that stands for a Windows thread priority.
//
// Any thread may call these.
#pragma once

#include <cstdint>

namespace zqplat {

// The kernel's id of the calling thread; unique among the live threads of
// the host, and reused only after the thread has ended.
uint32_t CurrentThreadId();

// The process's own nice value; 0 when it cannot be read.
int ProcessNice();

// Sets the nice value of the thread with the kernel id threadId (a lower
// value runs first). 0, or the errno value (EACCES or EPERM when raising
// the priority needs a right the process lacks, ESRCH for no such thread).
int SetThreadNice(uint32_t threadId, int nice);

}  // namespace zqplat
