/*
 * Acts on directory entries through open descriptors instead of joined paths. A DirectoryHandle
 * owns one descriptor and passes it with an entry name to the system calls; path text is mapped to
 * the host in Open and back in WhereNow. DirectoryChain builds on this: ParentOf opens the
 * directories of a path one below the other with OpenBelow and keeps them for the next path.
 * RemoveCheckedAt deletes by renaming aside, checking and then unlinking. Handles share nothing
 * with each other but the test hooks and the flag in LinkUnnamedAt.
 */
#include "platform/directoryhandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/pathmap.h"

namespace zqplat {

namespace {

// Null is the normal state of all four: no hook runs and no name is refused. Being atomic, they
// may be set while other threads act on directories.
std::atomic<detail::OpenBelowHook> g_openBelowHook{nullptr};
std::atomic<detail::MoveToHook> g_moveToHook{nullptr};
// Keeps the caller's pointer, not a copy, so the text must stay alive until another name or null
// has replaced it.
std::atomic<const char*> g_undeletable{nullptr};
std::atomic<detail::RemoveCheckedHook> g_removeCheckedHook{nullptr};

bool Undeletable(const std::string& name) {
    const char* undeletable = g_undeletable.load();
    return undeletable != nullptr && name == undeletable;
}

// Renames from to the first free of base, "<base>.1", "<base>.2"...: the
// name it got, or empty with *error set.
std::string RenameToFree(int directory, const std::string& from, const std::string& base, int* error) {
    // Tries base, then base.1 up to base.99, and gives up with EEXIST. RENAME_NOREPLACE makes the
    // test for a free name and the rename one step, so a file created in between is not
    // overwritten. An error other than EEXIST ends the search at once, since another name would
    // not help.
    for (int n = 0; n < 100; ++n) {
        const std::string to = n == 0 ? base : base + "." + std::to_string(n);
        if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno != EEXIST) {
            *error = errno;
            return {};
        }
    }
    *error = EEXIST;
    return {};
}

// Size and time stay 0 for anything but a regular file, so the defaulted comparison of two
// identities of a directory rests on device, inode and kind alone.
NodeIdentity FromStat(const struct stat& st) {
    NodeIdentity out;
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.kind = static_cast<uint32_t>(st.st_mode & S_IFMT);
    // Only a file's size and time say whether it is the one recorded; a
    // directory's change with every entry made or removed in it.
    if (S_ISREG(st.st_mode)) {
        out.size = static_cast<int64_t>(st.st_size);
        // Seconds and nanoseconds become one count: 1797411748 s and 480491138 ns give
        // 1797411748480491138, which fits in 64 bits.
        out.modifyTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return out;
}

}  // namespace

std::string NodeBirthText(const NodeBirth& node) {
    // With a type of six octal digits and nanoseconds of nine digits the longest text is 48 + 31 +
    // 12 = 91 characters, so it fits with its closing null. A longer field added here needs a
    // larger buffer, as length is used as an offset unchecked.
    char text[96];
    int length = std::snprintf(text, sizeof text, "%o %llu %llu", static_cast<unsigned>(node.kind),
                               static_cast<unsigned long long>(node.device),
                               static_cast<unsigned long long>(node.inode));
    if (node.born) {
        // The nanoseconds are padded to nine digits so that the text reads as a decimal fraction:
        // 5 ns is written .000000005, and IsNodeOfText reads it back as 5.
        length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " %lld.%09u",
                                static_cast<long long>(node.birthSeconds),
                                static_cast<unsigned>(node.birthNanoseconds));
    }
    if (node.generated) {
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " g%u",
                      static_cast<unsigned>(node.generation));
    }
    return text;
}

// Reads the text in the order NodeBirthText writes it, moving rest past each part that was
// recognised and matched. Nothing is allocated or changed, and a text that does not parse is
// simply not this node.
bool IsNodeOfText(const std::string& text, const NodeBirth& node) {
    unsigned kind = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    int used = 0;
    // The %n stores how many characters were read but is not counted in the result, hence 3 and
    // not 4.
    if (std::sscanf(text.c_str(), "%o %llu %llu%n", &kind, &device, &inode, &used) != 3) return false;
    if (kind != node.kind || device != node.device || inode != node.inode) return false;
    const char* rest = text.c_str() + used;
    long long seconds = 0;
    unsigned nanoseconds = 0;
    // For a text with a generation but no birth time, such as "100000 2049 1234 g7", the number
    // fails at the g, the result is 0 and rest stays put for the next part.
    if (std::sscanf(rest, " %lld.%u%n", &seconds, &nanoseconds, &used) == 2) {
        if (!node.born || seconds != node.birthSeconds || nanoseconds != node.birthNanoseconds) return false;
        rest += used;
    }
    unsigned generation = 0;
    if (std::sscanf(rest, " g%u%n", &generation, &used) == 1) {
        if (!node.generated || generation != node.generation) return false;
        rest += used;
    }
    // Leftover characters mean a part that was not understood, so a damaged or longer record does
    // not match by its beginning alone.
    return *rest == '\0';
}

// Leaves generated and generation as they were in out, because statx does not tell them; FileBirth
// sets both afterwards.
int NodeBirthAt(int directory, const std::string& name, NodeBirth& out) {
    struct statx look;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(directory, name.c_str(), flags, STATX_TYPE | STATX_INO | STATX_BTIME, &look) != 0) return errno;
    out.kind = look.stx_mode & S_IFMT;
    out.device = makedev(look.stx_dev_major, look.stx_dev_minor);
    out.inode = look.stx_ino;
    // The kernel reports in stx_mask which fields it really filled in. A file system without birth
    // times still lets the call succeed, so the bit decides, not the result.
    out.born = (look.stx_mask & STATX_BTIME) != 0;
    out.birthSeconds = out.born ? look.stx_btime.tv_sec : 0;
    out.birthNanoseconds = out.born ? look.stx_btime.tv_nsec : 0;
    return 0;
}

void detail::SetOpenBelowHookForTests(OpenBelowHook hook) { g_openBelowHook.store(hook); }

void detail::SetMoveToHookForTests(MoveToHook hook) { g_moveToHook.store(hook); }

void detail::SetUndeletableForTests(const char* name) { g_undeletable.store(name); }

void detail::SetRemoveCheckedHookForTests(RemoveCheckedHook hook) { g_removeCheckedHook.store(hook); }

std::string RemovingName(const std::string& name) { return name + ".removing"; }

// The order is the point: rename aside, check, unlink. Checking under the original name would let
// another node take that name before the unlink. keptAs is written only when the node was moved
// aside and still exists at the end; the earlier returns leave it alone.
CheckedRemoval RemoveCheckedAt(int directory, const std::string& name, const NodeCheck& isIt, int* error,
                               std::string* keptAs) {
    int ignored = 0;
    // From here on error can be written without a test, whether or not the caller asked for it.
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (directory < 0) {
        *error = EBADF;
        return CheckedRemoval::Failed;
    }
    if (Undeletable(name)) {
        *error = EPERM;
        return CheckedRemoval::Failed;
    }
    const auto hook = g_removeCheckedHook.load();
    if (hook != nullptr) hook(directory, name, detail::RemovalMoment::Before);
    const std::string aside = RenameToFree(directory, name, RemovingName(name), error);
    // ENOENT means that nothing stood at the name. After any other error the entry has not been
    // moved and still has its own name.
    if (aside.empty()) return *error == ENOENT ? CheckedRemoval::Gone : CheckedRemoval::Failed;
    if (hook != nullptr) hook(directory, name, detail::RemovalMoment::Aside);
    // The check is given the name the entry has now, so isIt must look at the name it is passed
    // and not at one it remembers.
    const bool checked = isIt(directory, aside);
    // A directory accepted is never unlinked here (EISDIR): it goes back.
    if (checked) {
        if (::unlinkat(directory, aside.c_str(), 0) == 0) return CheckedRemoval::Removed;
        *error = errno;
    }
    // Not it (or it cannot go): back where it was, or beside what stands
    // there now.
    int moved = 0;
    // A name taken meanwhile makes this rename fail instead of replacing the newcomer, and the
    // node then goes to the first free ".kept" name. The errno of that second attempt goes into
    // moved, so error still holds the reason the unlink failed, or 0 when the check said no.
    std::string now = ::renameat2(directory, aside.c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0
                          ? name
                          : RenameToFree(directory, aside, name + ".kept", &moved);
    // If neither rename worked, the node is still at its aside name, and that is what the caller
    // is told.
    if (now.empty()) now = aside;
    if (keptAs != nullptr) *keptAs = now;
    return checked ? CheckedRemoval::Failed : CheckedRemoval::NotIt;
}

// The first fault found wins, so "nul." is reported for its closing dot and not as a device.
// IsWindowsName relies on the split between faults that cannot be written and those that can.
NameFault WindowsNameFault(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return NameFault::kEmpty;
    for (const char c : name) {
        // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
        // signed and would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20) return NameFault::kControl;
        switch (c) {
            case '\\': case '/': case ':': case '<': case '>': case '"': case '|': case '?': case '*':
                return NameFault::kReserved;
            default:
                break;
        }
    }
    if (name.back() == '.' || name.back() == ' ') return NameFault::kTrailingDotOrBlank;
    // The device is named whatever follows its name after a dot, and with
    // blanks before the dot.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    // Only a base of three or four characters can be a device, so longer ones are not copied.
    // "com1 .txt" has the base "com1 ", which loses its blank, becomes COM1 and is a device; COM0
    // and CONSOLE are not.
    char upper[4] = {};
    if (base.size() == 3 || base.size() == 4) {
        for (size_t i = 0; i < base.size(); ++i) {
            const char c = base[i];
            upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        const std::string_view head(upper, 3);
        if (base.size() == 3 && (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL")) {
            return NameFault::kDeviceName;
        }
        if (base.size() == 4 && (head == "COM" || head == "LPT") && upper[3] >= '1' && upper[3] <= '9') {
            return NameFault::kDeviceName;
        }
    }
    return NameFault::kNone;
}

const char* NameFaultText(NameFault fault) {
    switch (fault) {
        case NameFault::kNone: return "is a Windows name";
        case NameFault::kEmpty: return "is empty, \".\" or \"..\"";
        case NameFault::kControl: return "holds a control character";
        case NameFault::kReserved: return "holds one of \\ / : < > \" | ? *";
        case NameFault::kTrailingDotOrBlank: return "ends with a dot or a blank, which Windows drops";
        case NameFault::kDeviceName: return "is a device name of Windows";
    }
    return "";
}

bool IsWindowsName(std::string_view hostName) {
    const NameFault fault = WindowsNameFault(hostName);
    return fault == NameFault::kNone || fault == NameFault::kTrailingDotOrBlank || fault == NameFault::kDeviceName;
}

DirectoryHandle::~DirectoryHandle() { Close(); }

// The source is set to -1 so that its destructor does not close the descriptor this handle now
// owns.
DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    // Moving a handle onto itself would otherwise close its descriptor and leave it empty.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void DirectoryHandle::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The handle is closed first, so a failed Open leaves it closed and not on its former directory.
// O_NOFOLLOW concerns the last part of the path; links further up are followed in either case.
int DirectoryHandle::Open(std::string_view windowsPath, bool followLink) {
    Close();
    const std::string host = ToHostPath(windowsPath);
    if (host.empty()) return ENOENT;
    fd_ = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    return fd_ >= 0 ? 0 : errno;
}

// The parent must be another handle: this one is closed first, so passing it as its own parent
// ends in EBADF.
int DirectoryHandle::OpenBelow(const DirectoryHandle& parent, const std::string& name) {
    Close();
    if (parent.fd_ < 0) return EBADF;
    if (const auto hook = g_openBelowHook.load()) hook(parent.fd_, name);
    fd_ = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd_ >= 0 ? 0 : errno;
}

int DirectoryHandle::Names(std::vector<std::string>& out) const {
    out.clear();
    if (fd_ < 0) return EBADF;
    // The listing gets a descriptor of its own, so that this one keeps its
    // position and stays open after closedir.
    const int listed = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return errno;
    DIR* dir = ::fdopendir(listed);
    // fdopendir takes over the descriptor only when it succeeds, so on failure it must be closed
    // here; otherwise closedir does it.
    if (dir == nullptr) {
        const int error = errno;
        ::close(listed);
        return error;
    }
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // is therefore cleared before each call, again at the end of the loop because storing a name
    // may change it. On an error, out keeps the names read so far.
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") out.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

int DirectoryHandle::Identity(const std::string& name, NodeIdentity& out) const {
    if (fd_ < 0) return EBADF;
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    out = FromStat(st);
    return 0;
}

int DirectoryHandle::Status(const std::string& name, FileStatus& out, NodeIdentity* identity) const {
    if (fd_ < 0) return EBADF;
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // For a directory the identity has size 0, while out.size below is what the file system
    // reports, so the two may differ.
    if (identity != nullptr) *identity = FromStat(st);
    out.mode = static_cast<uint32_t>(st.st_mode);
    out.size = static_cast<int64_t>(st.st_size);
    out.accessTimeNs = static_cast<int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
    out.modifyTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return 0;
}

int FileBirth(int fd, NodeBirth& out) {
    if (const int error = NodeBirthAt(fd, std::string(), out); error != 0) return error;
    int generation = 0;
    // A file system that keeps no generation makes this request fail; that is not an error of the
    // function but is recorded as generated being false.
    out.generated = ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
    out.generation = out.generated ? static_cast<uint32_t>(generation) : 0;
    return 0;
}

int DirectoryHandle::Birth(const std::string& name, NodeBirth& out) const {
    if (fd_ < 0) return EBADF;
    // Also the way out for a directory, link or device: error is 0 then, and out holds what the
    // look by name found.
    if (const int error = NodeBirthAt(fd_, name, out); error != 0 || out.kind != S_IFREG) return error;
    // Only a regular file is opened (a device's open may act); one swapped
    // in since the look is told by the node the open took.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Fills out again from the open descriptor, so the birth data and the generation belong to the
    // same node even if the name changed hands since the first look.
    const int error = FileBirth(fd, out);
    ::close(fd);
    return error;
}

// Looks twice: by name before the open, so that a device or pipe found there is not opened, and at
// the descriptor after it, since the name may have changed in between. O_NONBLOCK keeps a pipe
// swapped in from holding up the open until a writer comes. error must not be null.
int OpenRegularFileAt(int directory, const std::string& name, int* error) {
    if (directory < 0) {
        *error = EBADF;
        return -1;
    }
    struct stat st;
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = errno;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = EINVAL;
        ::close(fd);
        return -1;
    }
    return fd;
}

int DirectoryHandle::OwnIdentity(NodeIdentity& out) const {
    if (fd_ < 0) return EBADF;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    out = FromStat(st);
    return 0;
}

int DirectoryHandle::OwnMountPlace(MountPlace& out) const {
    if (fd_ < 0) return EBADF;
    struct statx look;
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_MNT_ID, &look) != 0) return errno;
    out.device = makedev(look.stx_dev_major, look.stx_dev_minor);
    out.mount = (look.stx_mask & STATX_MNT_ID) != 0 ? look.stx_mnt_id : 0;
    return 0;
}

int DirectoryHandle::WhereNow(std::string& out) const {
    if (fd_ < 0) return EBADF;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
    std::string host(4096, '\0');
    const ssize_t length = ::readlink(link, host.data(), host.size());
    if (length < 0) return errno;
    // readlink cuts a long result without saying so and adds no closing null. A result that fills
    // all 4096 bytes may have been cut, so it is refused instead of being taken for a path.
    if (static_cast<size_t>(length) >= host.size()) return ENAMETOOLONG;
    host.resize(static_cast<size_t>(length));
    out = FromHostPath(host);
    return out.empty() ? ENOENT : 0;
}

int DirectoryHandle::SetOwnMode(uint32_t mode) const {
    if (fd_ < 0) return EBADF;
    return ::fchmod(fd_, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

int DirectoryHandle::RemoveFile(const std::string& name) const {
    if (fd_ < 0) return EBADF;
    // Tested here and in RemoveCheckedAt; RemoveDirectory does not look at it.
    if (Undeletable(name)) return EPERM;
    return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

int DirectoryHandle::RemoveDirectory(const std::string& name) const {
    if (fd_ < 0) return EBADF;
    // With AT_REMOVEDIR the kernel refuses a file or link, and a directory that still has entries,
    // so nothing is deleted recursively.
    return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int DirectoryHandle::MakeDirectory(const std::string& name, uint32_t mode) const {
    if (fd_ < 0) return EBADF;
    return ::mkdirat(fd_, name.c_str(), static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

int DirectoryHandle::CreateFile(const std::string& name, uint32_t permissions, int* error) const {
    if (fd_ < 0) {
        *error = EBADF;
        return -1;
    }
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(permissions & 07777));
    if (fd < 0) *error = errno;
    return fd;
}

// O_EXCL must stay out of the flags: together with O_TMPFILE it forbids giving the file a name
// later, and LinkUnnamedAt would fail. The file is made on the file system of the held directory,
// which the later link needs.
int DirectoryHandle::CreateUnnamed(uint32_t permissions, int* error) const {
    if (fd_ < 0) {
        *error = EBADF;
        return -1;
    }
    const int fd = ::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(permissions & 07777));
    if (fd < 0) *error = errno;
    return fd;
}

int LinkUnnamedAt(int fd, int directory, const std::string& name) {
    // AT_EMPTY_PATH links the open file without a lookup, but many kernels
    // grant it only with a capability (refusing with ENOENT); the /proc
    // name links it for any caller, at the price of a walk through /proc
    // for every file. Once the /proc way has done what the other could
    // not, the process asks no more.
    static std::atomic<bool> emptyPathRefused{false};
    const bool tryEmpty = !emptyPathRefused.load(std::memory_order_relaxed);
    if (tryEmpty) {
        if (::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        // These three may mean that the kernel refuses this way of linking, so the /proc way is
        // tried. Others, such as EEXIST, are the real answer and go to the caller.
        if (errno != EPERM && errno != ENOENT && errno != EINVAL) return errno;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // AT_SYMLINK_FOLLOW makes the call link the open file; without it the /proc entry itself would
    // be the source.
    if (::linkat(AT_FDCWD, self, directory, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    // Set only after the first way was refused and the second worked, so a failure of both teaches
    // nothing and the next call tries both again. Relaxed order is enough, as no other data
    // depends on the flag and a stale value costs one extra attempt.
    if (tryEmpty) emptyPathRefused.store(true, std::memory_order_relaxed);
    return 0;
}

bool UnnamedUnsupported(int error) {
    // EISDIR and EINVAL: kernels and file systems that predate O_TMPFILE.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The node is opened for reading, so an entry the process may not read gives an error and keeps
// its mode.
int DirectoryHandle::SetEntryMode(const std::string& name, uint32_t mode) const {
    if (fd_ < 0) return EBADF;
    // Non-blocking, so that a pipe opens at once; it is never read.
    const int node = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (node < 0) return errno;
    const int error = ::fchmod(node, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
    ::close(node);
    return error;
}

int DirectoryHandle::MoveTo(const std::string& name, const DirectoryHandle& to, const std::string& toName) const {
    if (fd_ < 0 || to.fd_ < 0) return EBADF;
    if (const auto hook = g_moveToHook.load()) hook(fd_, name);
    // A rename stays within one mount: with the two directories on different ones the call fails
    // with EXDEV, and the entry stays where it was.
    return ::renameat2(fd_, name.c_str(), to.fd_, toName.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// ------------------------------------------------------------------ DirectoryChain

DirectoryChain::DirectoryChain(std::string root) : root_(std::move(root)) {
    while (!root_.empty() && (root_.back() == '\\' || root_.back() == '/')) root_.pop_back();
}

// Compares bytes, so letter case counts. With the root "C:\Pkg" (6 characters), "C:\Pkg\a" is
// below it; "C:\Pkgs\a" fails at index 6, and "C:\Pkg\" is too short to name anything below.
bool DirectoryChain::Below(std::string_view path) const {
    return !root_.empty() && path.size() > root_.size() + 1 && path.compare(0, root_.size(), root_) == 0 &&
           path[root_.size()] == '\\';
}

// A failed open is not remembered, so the next call tries again. After a success the same
// descriptor serves for the life of the chain.
const DirectoryHandle* DirectoryChain::HeldRoot() {
    if (!rootHeld_) {
        if (root_.empty() || rootHandle_.Open(root_, true) != 0) return nullptr;
        rootHeld_ = true;
    }
    return &rootHandle_;
}

// The parent returned points into the chain or at the root handle and belongs to this object. The
// next call may close or move it, so it must be used before then. Nothing here is locked, so one
// chain must not be walked by two threads at once.
DirectoryChain::Found DirectoryChain::ParentOf(std::string_view path, const DirectoryHandle*& parent, Make make,
                                               void* context, std::string* stopped) {
    parent = nullptr;
    if (!Below(path)) return Found::Outside;
    if (!rootHeld_) {
        if (root_.empty()) return Found::Outside;
        if (const int error = rootHandle_.Open(root_, true); error != 0) {
            // A missing root is reported as Gone; one that cannot be opened for another reason
            // sends the caller back to the path text.
            return error == ENOENT ? Found::Gone : Found::Outside;
        }
        rootHeld_ = true;
    }
    const size_t last = path.rfind('\\');
    // Keeps the directories between root and last part: for the root "C:\Pkg" and the path
    // "C:\Pkg\a\b\f.txt", last is 10 and rest is the 3 characters "a\b". For "C:\Pkg\f.txt" rest
    // is empty and the root itself is the parent.
    std::string_view rest = last > root_.size() ? path.substr(root_.size() + 1, last - root_.size() - 1)
                                                : std::string_view();
    size_t depth = 0;
    const DirectoryHandle* at = &rootHandle_;
    while (!rest.empty()) {
        const size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        // A directory held for the path before is taken again without a new
        // look, which is as safe as walking anew: its descriptor names the
        // node that was opened from its held parent without following a
        // link, not the name. A directory renamed away or replaced by a link
        // since is not followed to the link's target: the files go on into
        // the node that was checked. A new walk could not do better, as the
        // name may change between its open and the create as well.
        if (depth < chain_.size() && chain_[depth].first == part) {
            at = &chain_[depth++].second;
            continue;
        }
        // Drops and closes what the former path had from here down. After a\b, a path through a\c
        // keeps a, closes b and opens c.
        chain_.resize(depth);
        DirectoryHandle below;
        const std::string name(part);
        int error = below.OpenBelow(*at, name);
        if (error == ENOENT && make != nullptr) {
            // part is a view into path, so the pointer difference gives the length of the text up
            // to and including this part, such as "C:\Pkg\a" for the part a.
            const std::string_view named = path.substr(0, static_cast<size_t>(part.data() + part.size() - path.data()));
            error = make(context, *at, name, named);
            // Made meanwhile by another: opened as any directory found.
            if (error == 0 || error == EEXIST) error = below.OpenBelow(*at, name);
            if (error == ENOENT) error = ENOTDIR;  // made and gone at once: not ours to follow
        }
        if (error != 0 && stopped != nullptr) {
            stopped->assign(path.substr(0, static_cast<size_t>(part.data() + part.size() - path.data())));
        }
        if (error == ENOENT) return Found::Gone;
        if (error != 0) return Found::NotDirectory;
        chain_.emplace_back(name, std::move(below));
        // Taken anew from the vector, because adding an element may have moved the handles and
        // left the old pointer dangling.
        at = &chain_[depth++].second;
    }
    // A path shorter than the one before leaves deeper directories in the chain; they are closed
    // here, so the chain matches this path.
    chain_.resize(depth);
    parent = at;
    return Found::Held;
}

}  // namespace zqplat
