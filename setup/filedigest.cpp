#include "setup/filedigest.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>

#include "platform/directoryhandle.h"
#include "platform/filesystem.h"
#include "support/digest.h"

namespace zqsetup {

namespace {
// Large enough that the calls cost nothing beside the hashing, small enough
// for the run's budget of memory.
constexpr size_t kDigestBlock = 256 * 1024;
}  // namespace

bool DigestDescriptor(int fd, std::string& hex) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[kDigestBlock]);
    if (!block) return false;
    SHA1Digest digest;
    if (!digest.IsValid()) return false;
    for (;;) {
        int error = 0;
        const int64_t got = zqplat::ReadDescriptor(fd, block.get(), kDigestBlock, &error);
        if (got < 0) return false;
        if (got == 0) break;
        digest.Update(block.get(), static_cast<int>(got));
    }
    hex = digest.HexDigest().GetString();
    return !hex.empty();
}

std::string NodeMarkAt(int directory, const std::string& hostName) {
    zqplat::NodeBirth birth;
    if (const int error = zqplat::NodeBirthAt(directory, hostName, birth); error != 0) {
        return error == ENOENT ? "-" : "?";
    }
    if (birth.kind != zqplat::kFileTypeRegular) {
        const char* content = birth.kind == zqplat::kFileTypeDirectory ? "d"
                              : birth.kind == zqplat::kFileTypeLink    ? "l"
                                                                       : "?";
        return zqplat::NodeBirthText(birth) + " " + content;
    }
    // The node and its content from one descriptor: a file put at the name
    // since the look is the one told, and the one digested.
    int error = 0;
    const int fd = zqplat::OpenRegularFileAt(directory, hostName, &error);
    if (fd < 0) return error == ENOENT ? "-" : "?";
    std::string digest;
    const bool read = zqplat::FileBirth(fd, birth) == 0 && DigestDescriptor(fd, digest) && digest.size() == 40;
    zqplat::CloseDescriptor(fd);
    return read ? zqplat::NodeBirthText(birth) + " " + digest : std::string("?");
}

}  // namespace zqsetup
