// An exclusive flock on a file, taken through a descriptor of its own and
// held for the object's life, as another program would hold a lock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace zqtest {

class HeldLock {
public:
    // Creates the file when it is missing.
    explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        EXPECT_EQ(0, ::flock(fd_, LOCK_EX | LOCK_NB)) << path;
    }
    ~HeldLock() { ::close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

}  // namespace zqtest
