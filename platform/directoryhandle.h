// A directory held open by its descriptor, whose entries are acted on by the
// host names it lists (openat, fstatat, unlinkat, renameat with
// AT_SYMLINK_NOFOLLOW / O_NOFOLLOW throughout). A walk made of these acts
// on exactly what it checked: a directory swapped for a link between the
// look and the act is never followed, and a host name is never joined back
// into a path text, which the path mapping would split at '\' and resolve
// ".." in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"

namespace zqplat {

// Which node an entry is, of what kind, and for a file its size and time:
// what tells the node a walk recorded from one put in its place since.
struct NodeIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t kind = 0;  // the mode's file type bits (kFileTypeMask)
    int64_t size = 0;
    int64_t modifyTimeNs = 0;
    bool operator==(const NodeIdentity&) const = default;
};

// Which node an entry is, told from a later node given the same inode
// number (a file deleted and another saved in its place often gets it): its
// file type bits, device, inode and, where the file system keeps one, its
// birth time (kept by the clock's tick, so a node made in the same tick may
// share it) and, where one was asked for and the file system keeps it, its
// generation, which a reused inode number never shares. Its size and times
// are left out: a file still being written stays the same node.
struct NodeBirth {
    uint32_t kind = 0;  // the mode's file type bits (kFileTypeMask)
    uint64_t device = 0;
    uint64_t inode = 0;
    bool born = false;  // the birth time is known
    int64_t birthSeconds = 0;
    uint32_t birthNanoseconds = 0;
    bool generated = false;  // the generation is known
    uint32_t generation = 0;
};
// The node as stored records keep it: "<type octal> <device> <inode>" and,
// when known, " <seconds>.<nanoseconds>" of its birth, as "100000 2049 1234"
// or "100000 2049 1234 1797411748.480491138", then, when known, " g<n>" of
// its generation.
std::string NodeBirthText(const NodeBirth& node);
// Whether node is the one the text names; a birth time or a generation
// counts only where the text has one (written on a file system that keeps
// none), and then must be known of node too.
bool IsNodeOfText(const std::string& text, const NodeBirth& node);
// The node of the entry name of the directory descriptor directory, a
// link's own; with name empty, the node of the descriptor itself (any
// kind). 0 or errno.
int NodeBirthAt(int directory, const std::string& name, NodeBirth& out);
// The node of the open regular file fd, with its generation where the file
// system keeps one. 0 or errno.
int FileBirth(int fd, NodeBirth& out);

// Where a directory lies: its file system (device) and the mount it is
// reached through (the host's mount id; 0 where the kernel tells none).
// Two mounts of one file system (a bind mount) share the device but not the
// mount, and no rename crosses from one to the other.
struct MountPlace {
    uint64_t device = 0;
    uint64_t mount = 0;
    bool operator==(const MountPlace&) const = default;
};

// What keeps a name from being a part of a Windows path that names it as
// given, in the order of the checks. Up to kReserved the name cannot be
// written in a path text at all: empty, "." or "..", a byte below 0x20, or
// one of '\', '/', ':', '<', '>', '"', '|', '?', '*' (DEL is a character
// Windows allows). The last two can be written, but Windows would take them
// for another entry: it drops a closing dot or blank, and CON, PRN, AUX,
// NUL, COM1-9 and LPT1-9 (with any extension) name a device in every
// directory.
enum class NameFault { kNone, kEmpty, kControl, kReserved, kTrailingDotOrBlank, kDeviceName };
NameFault WindowsNameFault(std::string_view name);
// The rule a fault breaks, as the log says it ("ends with a dot or a blank").
const char* NameFaultText(NameFault fault);

// Whether a host name could be the last part of a Windows path text: no
// fault up to kReserved.
bool IsWindowsName(std::string_view hostName);

// How RemoveCheckedAt ended.
enum class CheckedRemoval {
    Removed,  // the node checked is gone
    Gone,     // nothing was at the name
    NotIt,    // the node there is not the one to remove: it stays (keptAs)
    Failed,   // it stays (keptAs); error says why
};
// Whether the entry name of the directory descriptor directory is the node
// to remove.
using NodeCheck = std::function<bool(int directory, const std::string& name)>;
// Removes the file or link name of the directory descriptor directory only
// when it is the node isIt accepts, leaving no moment at which a node put at
// name after the check (a save by rename-over, the way editors save) could
// be the one unlinked: the entry is first renamed to a free name of the
// same directory ("<name>.removing", else "<name>.removing.<n>"), which
// never crosses a mount, checked under that name, and unlinked there. A
// node that is not it goes back to name, never over one put there since;
// where one was, it stays beside it as "<name>.kept" (or "<name>.kept.<n>").
// keptAs (may be null) gets where such a node stands now: name, or the
// name beside it. error (may be null) gets the errno of a failure.
CheckedRemoval RemoveCheckedAt(int directory, const std::string& name, const NodeCheck& isIt, int* error = nullptr,
                               std::string* keptAs = nullptr);
// The name RemoveCheckedAt gives the entry name first: one left by a
// process killed between its rename and its unlink.
std::string RemovingName(const std::string& name);
// Gives fd, a file made without a name (O_TMPFILE), the entry name of the
// directory descriptor directory (AT_FDCWD: name is a host path), never
// replacing anything there (EEXIST then, a dangling link too). 0 or errno.
int LinkUnnamedAt(int fd, int directory, const std::string& name);
// Whether a failed create without a name means only that the file system
// cannot make one: the caller then makes the file at its name.
bool UnnamedUnsupported(int error);

// The entry name of the directory descriptor directory opened for reading
// when it is a regular file, never through a link, and never a node of
// another kind (a device's open may act): the descriptor, or -1 with
// *error set (ELOOP for a link, EINVAL for any other kind, also one
// swapped in since the look).
int OpenRegularFileAt(int directory, const std::string& name, int* error);

class DirectoryHandle {
public:
    DirectoryHandle() = default;
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    // The directory at a path text; its last part must be a directory, not
    // a link (ELOOP or ENOTDIR otherwise), unless followLink. 0 or errno.
    int Open(std::string_view windowsPath, bool followLink = false);
    // The directory the parent lists under name, never through a link.
    // 0 or errno.
    int OpenBelow(const DirectoryHandle& parent, const std::string& name);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // The host names of the entries, "." and ".." left out. 0 or errno.
    int Names(std::vector<std::string>& out) const;
    // The entry's identity, a link's own. 0 or errno.
    int Identity(const std::string& name, NodeIdentity& out) const;
    // The entry's status, a link's own, and (when asked) its identity, from
    // one look. 0 or errno.
    int Status(const std::string& name, FileStatus& out, NodeIdentity* identity = nullptr) const;
    // The entry's node as NodeBirth tells it, a link's own. 0 or errno.
    // For a regular file, its generation too (FileBirth), read from the file
    // opened without following a link; another kind is never opened.
    int Birth(const std::string& name, NodeBirth& out) const;
    // OpenRegularFileAt on the held directory.
    int OpenRegularFile(const std::string& name, int* error) const { return OpenRegularFileAt(fd_, name, error); }
    // The held descriptor, for the ...At functions; it stays the handle's.
    int Descriptor() const { return fd_; }
    // The held directory's own identity. 0 or errno.
    int OwnIdentity(NodeIdentity& out) const;
    // Where the held directory lies. 0 or errno.
    int OwnMountPlace(MountPlace& out) const;
    // The path text of where the held directory lies now, every link on
    // its way resolved (as the host names it, mapped back to drive form).
    // 0 or errno.
    int WhereNow(std::string& out) const;
    // Sets the held directory's own permission bits (mode & 07777). 0 or
    // errno.
    int SetOwnMode(uint32_t mode) const;
    // unlinkat of a file or link, or of an empty directory. 0 or errno.
    int RemoveFile(const std::string& name) const;
    int RemoveDirectory(const std::string& name) const;
    // RemoveCheckedAt on the held directory.
    CheckedRemoval RemoveChecked(const std::string& name, const NodeCheck& isIt, int* error = nullptr,
                                 std::string* keptAs = nullptr) const {
        return RemoveCheckedAt(fd_, name, isIt, error, keptAs);
    }
    // A new directory name (mode before the umask). 0 or errno.
    int MakeDirectory(const std::string& name, uint32_t mode) const;
    // A new, empty regular file name for writing (O_EXCL, never through a
    // link; permissions before the umask): the descriptor, or -1 with
    // *error set (EEXIST when anything, a dangling link too, is there).
    int CreateFile(const std::string& name, uint32_t permissions, int* error) const;
    // A new, empty regular file in the held directory that has no name yet
    // (LinkUnnamedAt gives it one; until then a kill leaves nothing): the
    // descriptor (writable), or -1 with *error set.
    int CreateUnnamed(uint32_t permissions, int* error) const;
    // LinkUnnamedAt in the held directory.
    int LinkUnnamed(int fd, const std::string& name) const { return LinkUnnamedAt(fd, fd_, name); }
    // Sets the permission bits (mode & 07777) of the entry, through a
    // descriptor of the node itself; a link has none of its own and is left
    // (ELOOP). 0 or errno.
    int SetEntryMode(const std::string& name, uint32_t mode) const;
    // The entry name moves to the entry toName of the directory to, never
    // replacing anything there (EEXIST then). 0 or errno.
    int MoveTo(const std::string& name, const DirectoryHandle& to, const std::string& toName) const;

private:
    int fd_ = -1;
};

// The directories below a root (a Windows path text) held open from the
// root down, each opened without following a link, so that whatever acts
// on a path below the root acts on the directories it checked: one
// replaced by a link after the check is met as a link when opened, never
// followed. The root itself may lie behind a link, as an install allows;
// once opened it stays held. The chain of the last path's directory is
// kept, since a package's files come directory by directory.
class DirectoryChain {
public:
    explicit DirectoryChain(std::string root);

    enum class Found {
        Held,          // the directory of the path's last part is held
        Outside,       // the path lies not below the root: go by its text
        Gone,          // a directory of the path is missing
        NotDirectory,  // one is now a link or anything but a directory
    };
    // Makes the missing directory part (below the directory at), whose
    // path text is named: 0 or an errno value.
    using Make = int (*)(void* context, const DirectoryHandle& at, const std::string& part, std::string_view named);

    // The held directory of path's last part (parent set when Held). With
    // make, a missing directory is made on the way down and then opened
    // the same way. stopped (may be null) gets, for Gone and NotDirectory,
    // the path text of the part that ended the walk.
    Found ParentOf(std::string_view path, const DirectoryHandle*& parent, Make make = nullptr,
                   void* context = nullptr, std::string* stopped = nullptr);
    const std::string& Root() const { return root_; }
    // Whether path lies below the root.
    bool Below(std::string_view path) const;
    // The held root (opened when first needed): null when it cannot be.
    const DirectoryHandle* HeldRoot();

private:
    std::string root_;
    bool rootHeld_ = false;
    DirectoryHandle rootHandle_;
    std::vector<std::pair<std::string, DirectoryHandle>> chain_;
};

namespace detail {
// Called by DirectoryHandle::OpenBelow before it opens the entry, with the
// parent's descriptor and the name: lets a test swap the entry for a link
// at the moment a walk acts. Null removes it.
using OpenBelowHook = void (*)(int parentFd, const std::string& name);
void SetOpenBelowHookForTests(OpenBelowHook hook);
// Called by DirectoryHandle::MoveTo before it renames, with the source
// directory's descriptor and the name: lets a test put another node at the
// name between a walk's look and its move. Null removes it.
using MoveToHook = void (*)(int fromFd, const std::string& name);
void SetMoveToHookForTests(MoveToHook hook);
// Called by RemoveCheckedAt with the directory's descriptor and the
// entry's name: at Before, before the entry is renamed aside (where a
// check-then-unlink would have had its window); at Aside, once it was,
// before it is checked. Lets a test save a file at the name at either
// moment. Null removes it.
enum class RemovalMoment { Before, Aside };
using RemoveCheckedHook = void (*)(int directoryFd, const std::string& name, RemovalMoment moment);
void SetRemoveCheckedHookForTests(RemoveCheckedHook hook);
// While set, RemoveFile and RemoveCheckedAt of an entry of that name fail
// with EPERM and delete nothing, as for a file marked immutable. Null clears it.
void SetUndeletableForTests(const char* name);
}  // namespace detail

}  // namespace zqplat
