/*
 * Compares the layer's thread ids and nice values with what the kernel reports, changing the
 * priority only on a short-lived thread.
 */
#include "platform/threadinfo.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

TEST(ThreadInfoTest, IdsAreTheKernelsAndDifferPerThread) {
    const uint32_t mine = zqplat::CurrentThreadId();
    EXPECT_EQ(mine, static_cast<uint32_t>(::gettid()));
    EXPECT_EQ(mine, zqplat::CurrentThreadId());
    uint32_t other = 0;
    std::thread([&] { other = zqplat::CurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST(ThreadInfoTest, NiceOfOneThreadOnly) {
    // getpriority may return -1 as a valid nice value, so only errno, cleared first, tells a
    // failure.
    errno = 0;
    const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(zqplat::ProcessNice(), process);
    if (process >= 19) GTEST_SKIP() << "no lower priority to take";
    // Lowering a priority needs no right; done on a thread of its own so the
    // test process keeps its nice value.
    std::thread([&] {
        // Linux keeps a nice value per thread, so passing a thread id to getpriority reads that
        // thread alone.
        const uint32_t self = zqplat::CurrentThreadId();
        ASSERT_EQ(zqplat::SetThreadNice(self, process + 1), 0);
        errno = 0;
        EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(self)), process + 1);
    }).join();
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid())), process);
    // This id lies above the highest one Linux hands out, so no thread can have it.
    EXPECT_EQ(zqplat::SetThreadNice(0x7FFFFFF0u, process), ESRCH);
}

}  // namespace
