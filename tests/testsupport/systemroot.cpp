/*
 * Gives a test its own throwaway directory tree and puts the process back afterwards. The
 * constructor records the old environment value and a descriptor of the current directory, and the
 * destructor uses both to undo what changed. Between those steps two tree walks run: the first
 * opens directories up, the second deletes. The environment belongs to the whole process, so
 * objects of this class that live together must be nested.
 */
#include "tests/testsupport/systemroot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "platform/systemroot.h"

namespace zqtest {

namespace {

int RemoveEntry(const char* path, const struct stat* /*st*/, int type, struct FTW* /*ftw*/) {
    // FTW_DP means the directory's contents were visited before it, which FTW_DEPTH asks for, so
    // rmdir comes after its entries are unlinked.
    if (type == FTW_DP) {
        ::rmdir(path);
    } else {
        ::unlink(path);
    }
    // Zero keeps nftw walking, so one failed removal does not end the rest.
    return 0;
}

// A test may leave a directory without write or search permission behind;
// open every directory up first so that nothing stays in /tmp.
int OpenUp(const char* path, const struct stat* st, int type, struct FTW* /*ftw*/) {
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

}  // namespace

TempSystemRoot::TempSystemRoot() {
    char pattern[] = "/tmp/zqtest.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    }
    path_ = pattern;
    // An unset variable leaves savedRoot_ empty, which makes the destructor unset it again.
    if (const char* old = std::getenv("ZQ_SYSTEM_ROOT")) savedRoot_ = old;
    savedCwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::setenv("ZQ_SYSTEM_ROOT", path_.c_str(), 1);
    zqplat::ResetForTests();
}

TempSystemRoot::~TempSystemRoot() {
    if (savedCwd_ >= 0) {
        if (::fchdir(savedCwd_) != 0) ADD_FAILURE() << "cannot return to the former directory";
        ::close(savedCwd_);
    }
    ::nftw(path_.c_str(), OpenUp, 16, FTW_PHYS);
    ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (savedRoot_) {
        ::setenv("ZQ_SYSTEM_ROOT", savedRoot_->c_str(), 1);
    } else {
        ::unsetenv("ZQ_SYSTEM_ROOT");
    }
    zqplat::ResetForTests();
}

std::string SystemRootTest::HostPath(std::string_view relative) const {
    return RootPath() + "/" + std::string(relative);
}

void SystemRootTest::WriteHostFile(std::string_view relative, std::string_view content) const {
    std::string path = HostPath(relative);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace zqtest
