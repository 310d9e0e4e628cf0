#include "kiv/transfs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "foundation/ccfile.h"
#include "foundation/ccpathtext.h"
#include "kiv/journalfile.h"
#include "kiv/kivconfig.h"
#include "kiv/kivresult.h"
#include "platform/directoryhandle.h"
#include "platform/filesystem.h"

namespace {

using transfsfiles::kOwnerWrite;

// The permission bits CreateFile sets for a requested mode: 0200 is the
// "make writable" request on the new file's own 0600.
uint32_t CreatedBits(uint32_t mode) { return mode == kOwnerWrite ? 0600 | kOwnerWrite : mode & 07777; }

using transfsfiles::IsEmpty;
using transfsfiles::IsLinkMode;
using transfsfiles::IsRegularMode;
using zqplat::IsDirectoryMode;

}  // namespace

// ------------------------------------------------------------------ journal

TransfsJournal::~TransfsJournal() { RemoveAll(); }

namespace {

// The one no-op that every journal's no-op steps share. Most steps finish
// with nothing to do (every created file has two such steps), and a no-op
// carries nothing that a replay reads: sharing it keeps a journal of a
// hundred thousand files from holding as many objects that do nothing.
TransfsAction& SharedNoop() {
    static TransfsAction noop;
    return noop;
}

}  // namespace

void* TransfsJournal::CreateItem(void* item) {
    const auto* action = static_cast<const TransfsAction*>(item);
    if (action->operation == TFS_OP_NOOP) return &SharedNoop();
    auto* copy = new (std::nothrow) TransfsAction();
    if (copy == nullptr) return nullptr;
    copy->operation = action->operation;
    copy->savedMode = action->savedMode;
    if (copy->first.Assign(action->first) != 0 || copy->second.Assign(action->second) != 0) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void TransfsJournal::DestroyItem(void* item) {
    if (item != &SharedNoop()) delete static_cast<TransfsAction*>(item);
}

int TransfsErrorToKIV(int code) {
    switch (code) {
        case TFS_OK: return KIV_ERR_OK;
        case TFS_EXISTS: return KIV_ERR_FILECOLLISION;
        case TFS_ACCESS:
        case TFS_NOTPERMITTED:
        case TFS_READONLYFS:
        case TFS_NOTDIRECTORY: return KIV_ERR_PERMISSIONS;
        case TFS_NODEVICE:
        case TFS_BUSY:
        case TFS_TOOMANYFILES:
        case TFS_IOERROR: return KIV_ERR_IO;
        case TFS_NOMEMORY: return KIV_ERR_MEMORY;
        case TFS_NOSPACE: return KIV_ERR_NOSPACE;
        case TFS_UNSUPPORTED: return KIV_ERR_UNSUPPORTED;
        default:
            KIV_LOG("KIV_ERR_INTERNAL\n");
            return KIV_ERR_INTERNAL;
    }
}


// ------------------------------------------------------------------ journaled operations

int Transfs::Record(const TransfsAction& undo, const TransfsAction& commit) {
    // On disk the journal file is the undo list and the aside directory
    // what the commit finishes (see Rollback and Commit): a hundred thousand
    // files would otherwise hold as many pairs in memory. The only actions
    // without a journal line restore a mode that the undo of the same path
    // makes moot (a created file's, which then goes; a moved-aside file's
    // unchanged one, which comes back with it).
    if (disk_) return SetLastError(TFS_OK);
    if (undo_.Add(undo) != 0) return SetLastError(TFS_NOMEMORY);
    if (commit_.Add(commit) != 0) {
        // The journals keep one pair per step.
        undo_.RemoveLast();
        return SetLastError(TFS_NOMEMORY);
    }
    return SetLastError(TFS_OK);
}

Transfs::Transfs(TransfsStorage storage) {
    if (storage == TransfsStorage::Disk) disk_ = std::make_unique<JournalFile>();
}

int Transfs::StartJournal() {
    if (!disk_ || disk_->IsOpen()) return SetLastError(TFS_OK);
    const int error = disk_->Begin();
    if (error != 0) KIV_LOG("Journal cannot be started: %d\n", error);
    return ErrorFromErrno(error);
}

int Transfs::Announce(JournalStep kind, const char* first, const char* second, uint32_t mode) {
    if (!disk_) return SetLastError(TFS_OK);
    const int code = StartJournal();
    if (code != TFS_OK) return code;
    return ErrorFromErrno(disk_->Announce(kind, first, second, mode));
}

namespace {

// The path's last separator ('\\' or '/'), or null.
const char* LastSeparator(const char* path) {
    const char* last = std::strrchr(path, '\\');
    if (const char* slash = std::strrchr(path, '/'); slash != nullptr && (last == nullptr || slash > last)) last = slash;
    return last;
}

}  // namespace

bool Transfs::InMadeDirectory(const char* path) const {
    const char* last = LastSeparator(path);
    if (last == nullptr || last == path || madeDirectories_.empty()) return false;
    return madeDirectories_.count(std::string(path, static_cast<size_t>(last - path))) != 0;
}

int Transfs::CreateAnnounced(const char* path, uint32_t permissions) {
    if (zqplat::DirectoryChain* chain = WalkedChainOf(path)) return CreateHeld(*chain, path, permissions);
    if (InMadeDirectory(path)) {
        // Nothing of anyone else's can be at the path: the removal is
        // announced at once and the exclusive create does the rest. Only a
        // file of this transaction's own (a payload naming one file twice)
        // makes it fail; the steps below then put that one aside.
        int error = 0;
        const int fd = CreateJournaled(nullptr, path, permissions, &error);
        if (fd >= 0 || error != EEXIST) {
            if (fd < 0 && error != 0) ErrorFromErrno(error);
            return fd;
        }
    }
    zqplat::FileStatus status;
    if (zqplat::StatPath(path, status, false) == 0) {
        const int removed = RemoveFile(path);
        if (removed != TFS_OK && removed != TFS_NOTFOUND) return -1;
    }
    if (MakeParentDirectories(path) != TFS_OK) return -1;
    int error = 0;
    const int fd = CreateJournaled(nullptr, path, permissions, &error);
    if (fd < 0 && error != 0) ErrorFromErrno(error);
    return fd;
}

int Transfs::CreateJournaled(const zqplat::DirectoryHandle* parent, const char* path, uint32_t permissions,
                             int* error) {
    const char* last = LastSeparator(path);
    const std::string leaf(last != nullptr ? last + 1 : path);
    // Until its I line the file has no name, so a kill before it leaves
    // nothing at the path, and the undo never has to guess which node
    // there is the transaction's.
    int fd = parent != nullptr ? parent->CreateUnnamed(permissions, error)
                               : zqplat::CreateUnnamedFile(path, permissions, error, true);
    const bool unnamed = fd >= 0;
    if (!unnamed && !zqplat::UnnamedUnsupported(*error)) return -1;
    if (StartJournal() != TFS_OK || ErrorFromErrno(disk_->AnnounceCreate(path, !unnamed)) != TFS_OK) {
        if (unnamed) zqplat::CloseDescriptor(fd);
        *error = 0;
        return -1;
    }
    if (!unnamed) {
        fd = parent != nullptr ? parent->CreateFile(leaf, permissions, error)
                               : zqplat::CreateNewFileDescriptor(path, permissions, error, true);
        if (fd < 0) return -1;
    }
    if (NameMade(fd) != TFS_OK) {
        zqplat::CloseDescriptor(fd);
        *error = 0;
        return -1;
    }
    if (!unnamed) return fd;
    const int linked = parent != nullptr ? parent->LinkUnnamed(fd, leaf) : zqplat::LinkUnnamedFile(fd, path);
    if (linked == 0) return fd;
    zqplat::CloseDescriptor(fd);
    // Should this line be lost, the undo finds another node at the path
    // and leaves it all the same.
    disk_->RetractMade();
    *error = linked;
    return -1;
}

int Transfs::CreateFile(const char* path, uint32_t mode) {
    if (IsEmpty(path)) {
        SetLastError(TFS_INVALID);
        return -1;
    }
    int error = 0;
    // Mostly nothing is at the path yet and its directory exists: then the
    // exclusive create alone does all that the steps below would, with the
    // same journal. When it fails it has made nothing, and the steps run.
    // On disk the removal must be announced before the create, and only
    // where nothing else is, so there the steps always run. Every create
    // here leaves the bits to the umask: ChangeCreatedMode sets them next.
    int fd = -1;
    // On disk a file is made with its final permissions when the umask
    // leaves them whole (and no set-id bit asks for the exact call): the
    // roll-back removes it whatever its mode, so only the mode change is
    // spared, one call per file.
    const uint32_t bits = CreatedBits(mode);
    const bool madeExact = disk_ && (bits & 07000) == 0 && (bits & zqplat::CreationMask()) == 0;
    if (disk_) {
        fd = CreateAnnounced(path, madeExact ? bits : 0600);
        if (fd < 0) {
            // Whatever is at the path is not this create's: its undo must
            // leave it.
            disk_->IdentifyMade(nullptr);
            return -1;
        }
    } else if (std::strlen(path) < static_cast<size_t>(CC_PATH_BUFFER)) {
        fd = zqplat::CreateNewFileDescriptor(path, 0600, &error, true);
    }
    if (fd < 0) {
        const int removed = RemoveFile(path);
        if (removed != TFS_OK && removed != TFS_NOTFOUND) return -1;
        if (MakeParentDirectories(path) != TFS_OK) return -1;
        fd = zqplat::CreateNewFileDescriptor(path, 0600, &error, true);
        if (fd < 0) {
            ErrorFromErrno(error);
            return -1;
        }
    }
    if (Record(TransfsAction(TFS_OP_REMOVEFILE, path, nullptr, 0), TransfsAction(TFS_OP_NOOP, nullptr, nullptr, 0)) !=
        TFS_OK) {
        // A file that no roll-back would remove must not stay.
        zqplat::CloseDescriptor(fd);
        zqplat::RemoveFile(path);
        return -1;
    }
    // A file whose data the commit would not sync must not be written:
    // the roll-back removes it.
    if (NoteWritten(path) != TFS_OK) {
        zqplat::CloseDescriptor(fd);
        return -1;
    }
    if (madeExact) {
        SetLastError(TFS_OK);
    } else {
        ChangeCreatedMode(fd, path, mode);
    }
    return fd;
}

int Transfs::NameMade(int fd) {
    // The undo removes only the node named here, which is named before a
    // byte goes into it (journalfile.h): a file saved at the path since is
    // someone else's.
    zqplat::NodeBirth node;
    if (const int error = zqplat::FileBirth(fd, node); error != 0) return ErrorFromErrno(error);
    return ErrorFromErrno(disk_->IdentifyMade(&node));
}

int Transfs::ChangeCreatedMode(int fd, const char* path, uint32_t mode) {
    // The file was made just now with exactly this mode, and it is open: its
    // status need not be taken, and the descriptor names it without a lookup.
    constexpr uint32_t kCreated = zqplat::kFileTypeRegular | 0600;
    const uint32_t bits = CreatedBits(mode);
    const int code = ErrorFromErrno(zqplat::SetDescriptorMode(fd, bits));
    if (code != TFS_OK) return code;
    return Record(TransfsAction(TFS_OP_CHMOD, path, nullptr, kCreated),
                  TransfsAction(TFS_OP_NOOP, nullptr, nullptr, kCreated));
}

uint32_t Transfs::CreatedFileMode(uint32_t requested) {
    const uint32_t bits = CreatedBits(requested);
    return (bits & 06000) != 0 ? 0 : zqplat::kFileTypeRegular | bits;
}

int Transfs::MakeDirectory(const char* path, uint32_t mode) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    if (disk_) {
        if (zqplat::DirectoryChain* chain = WalkedChainOf(path)) return MakeDirectoryHeld(*chain, path);
    }
    int code = MakeParentDirectories(path);
    if (code != TFS_OK) return code;
    if (disk_) {
        // An announced removal of a directory that was there already would
        // let a recovery take away what was never ours.
        zqplat::FileStatus status;
        if (zqplat::StatPath(path, status, false) == 0) return SetLastError(TFS_EXISTS);
        code = Announce(JournalStep::RemoveDirectory, path, nullptr, 0);
        if (code != TFS_OK) return code;
    }
    code = FS_mkdir(path, mode);
    if (code != TFS_OK) return code;
    code = Record(TransfsAction(TFS_OP_RMDIR, path, nullptr, 0), TransfsAction(TFS_OP_NOOP, nullptr, nullptr, 0));
    if (code == TFS_OK) {
        try {
            madeDirectories_.insert(path);
        } catch (const std::bad_alloc&) {
            // Files made in it then take the longer way.
        }
    }
    return code;
}

int Transfs::RemoveDirectory(const char* path) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    zqplat::FileStatus status;
    if (zqplat::StatPath(path, status, false) != 0) return SetLastError(TFS_NOTFOUND);
    if (!IsDirectoryMode(status.mode)) return SetLastError(TFS_NOTDIRECTORY);
    int code = ChangeMode(path, kOwnerWrite);
    if (code != TFS_OK) {
        KIV_LOG("ChangeMode(%s) failed %d\n", path, code);
        return code;
    }
    code = Announce(JournalStep::MakeDirectory, path, nullptr, status.mode);
    if (code == TFS_OK) code = FS_rmdir(path);
    if (code != TFS_OK) {
        KIV_LOG("FS_rmdir(%s) failed %d\n", path, code);
        // The directory stays (someone's files are in it): with the mode
        // it had, a read-only one read-only.
        FS_chmod(path, status.mode);
        return SetLastError(code);
    }
    madeDirectories_.erase(path);
    return Record(TransfsAction(TFS_OP_MKDIR, path, nullptr, status.mode),
                  TransfsAction(TFS_OP_NOOP, nullptr, nullptr, status.mode));
}

int Transfs::RemoveFile(const char* path) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    zqplat::FileStatus status;
    if (zqplat::StatPath(path, status, false) != 0) return SetLastError(TFS_NOTFOUND);
    return RemoveFile(path, status);
}

int Transfs::RemoveFile(const char* path, const zqplat::FileStatus& status) {
    return RemoveFileFrom(path, status, nullptr, nullptr, nullptr);
}

int Transfs::RemoveDirectoryAt(const zqplat::DirectoryHandle& parent, const std::string& name, const char* path) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    zqplat::FileStatus status;
    if (parent.Status(name, status) != 0) return SetLastError(TFS_NOTFOUND);
    if (!IsDirectoryMode(status.mode)) return SetLastError(TFS_NOTDIRECTORY);
    // The host removes a directory whatever its own mode, so the mode is
    // never changed here, and a directory that stays keeps it. A roll-back
    // that makes the directory again gives it the recorded mode (on disk
    // the step that makes it carries it), and only that one: a directory
    // standing there by then is someone else's.
    int code = Record(TransfsAction(TFS_OP_CHMOD, path, nullptr, status.mode),
                      TransfsAction(TFS_OP_NOOP, nullptr, nullptr, status.mode));
    if (code == TFS_OK) code = Announce(JournalStep::MakeDirectory, path, nullptr, status.mode);
    if (code != TFS_OK) return code;
    code = ErrorFromErrno(parent.RemoveDirectory(name));
    if (code == TFS_EXISTS) code = SetLastError(TFS_NOTEMPTY);
    if (code != TFS_OK) return code;
    madeDirectories_.erase(path);
    return Record(TransfsAction(TFS_OP_MKDIR, path, nullptr, status.mode),
                  TransfsAction(TFS_OP_NOOP, nullptr, nullptr, status.mode));
}

int Transfs::RemoveFileAt(const zqplat::DirectoryHandle& parent, const std::string& name, const char* path) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    zqplat::FileStatus status;
    zqplat::NodeIdentity identity;
    if (parent.Status(name, status, &identity) != 0) return SetLastError(TFS_NOTFOUND);
    // A directory is never moved aside as a file: the caller removes it as
    // a directory, if empty, through the same held parent.
    if (IsDirectoryMode(status.mode)) return SetLastError(TFS_ISDIRECTORY);
    // A pipe or a device is no package's file, and is refused as the
    // path's way would, without a change of its mode through the path.
    if (!IsRegularMode(status.mode) && !IsLinkMode(status.mode)) return Unsupported(path);
    return RemoveFileFrom(path, status, &parent, &name, &identity);
}

int Transfs::Unsupported(const char* path) {
    KIV_LOG("Transfs: %s is a pipe, a socket or a device, no file of a package's; left as it is\n", path);
    return SetLastError(TFS_UNSUPPORTED);
}

bool Transfs::HoldAside(const char* copy) {
    if (asideHeld_) return true;
    const char* leaf = std::strrchr(copy, '\\');
    if (leaf == nullptr) return false;
    auto held = std::make_unique<zqplat::DirectoryHandle>();
    zqplat::MountPlace place;
    if (held->Open(std::string_view(copy, static_cast<size_t>(leaf - copy))) != 0 || held->OwnMountPlace(place) != 0) {
        return false;
    }
    asideHeld_ = std::move(held);
    asidePlace_ = place;
    return true;
}

namespace {

// The directory part of a path text (before its last separator); a bare
// drive ("D:") stays as it is.
std::string DirectoryOf(const std::string& path) {
    const char* last = LastSeparator(path.c_str());
    return last == nullptr ? std::string() : path.substr(0, static_cast<size_t>(last - path.c_str()));
}

// Where the directory at a path text (a bare drive as its root) lies,
// links followed; device 0 when it has no status.
zqplat::MountPlace PlaceOf(const std::string& directory) {
    zqplat::MountPlace place;
    zqplat::DirectoryHandle held;
    const bool drive = directory.size() == 2 && directory[1] == ':';
    if (held.Open(drive ? directory + "\\" : directory, true) != 0 || held.OwnMountPlace(place) != 0) return {};
    return place;
}

// The shallowest directory above path whose way down stays on the mount
// place: the top of that mount as the path texts reach it. Empty when the
// path's own directory is not on it.
std::string MountTop(const char* path, const zqplat::MountPlace& place) {
    std::string top = DirectoryOf(path);
    if (top.empty() || !(PlaceOf(top) == place)) return std::string();
    for (std::string up = DirectoryOf(top); !up.empty() && PlaceOf(up) == place; up = DirectoryOf(up)) top = up;
    return top;
}

}  // namespace

const zqplat::DirectoryHandle* Transfs::AsideOn(const zqplat::MountPlace& place, const char* path,
                                                const std::string** directory) {
    if (!asideHeld_) {
        const CCString copy = disk_->CopyName(0);
        if (!HoldAside(copy.GetString())) {
            SetLastError(TFS_NOTFOUND);
            return nullptr;
        }
        asidePath_ = DirectoryOf(copy.GetString());
    }
    if (place.device == 0 || place == asidePlace_) {
        *directory = &asidePath_;
        return asideHeld_.get();
    }
    for (const VolumeAside& known : volumeAsides_) {
        if (known.place == place) {
            *directory = &known.path;
            return known.held.get();
        }
    }
    // A copy must stay on its file's mount, where a rename moves it: an
    // aside directory of the journal's at the top of that mount (another
    // mount of the journal's own file system too, which a rename does not
    // cross either).
    const std::string top = MountTop(path, place);
    VolumeAside added;
    added.place = place;
    added.path = top + "\\" + KIV_ASIDE_DIRECTORY;
    added.held = std::make_unique<zqplat::DirectoryHandle>();
    zqplat::MountPlace made;
    int error = top.empty() ? EXDEV : disk_->AddAside(added.path);
    if (error == 0) error = added.held->Open(added.path);
    if (error == 0) error = added.held->OwnMountPlace(made);
    if (error == 0 && !(made == place)) error = EXDEV;
    if (error != 0) {
        KIV_LOG("Transfs: %s lies on the mount at %s, where no directory for moved-aside copies can be made (%s): %s; "
                "nothing of it is changed\n",
                path, top.empty() ? DirectoryOf(path).c_str() : top.c_str(), added.path.c_str(),
                std::strerror(error));
        SetLastError(TFS_IOERROR);
        return nullptr;
    }
    volumeAsides_.push_back(std::move(added));
    *directory = &volumeAsides_.back().path;
    return volumeAsides_.back().held.get();
}

int Transfs::SettleMovedAside(const zqplat::DirectoryHandle& parent, const std::string& name,
                              const zqplat::DirectoryHandle& aside, const std::string& leaf,
                              const zqplat::NodeIdentity& checked, const char* path) {
    zqplat::NodeIdentity moved;
    if (aside.Identity(leaf, moved) == 0 && moved == checked) return SetLastError(TFS_OK);
    // Another node took the name between the look and the move (a user's
    // directory swapped in): it is not the package's and goes back.
    if (aside.MoveTo(leaf, parent, name) == 0) {
        KIV_LOG("Transfs: %s changed between its check and its removal; put back, left as it is\n", path);
        return SetLastError(TFS_NOTFOUND);
    }
    // Its name is taken again: it stays in the aside directory under a name
    // no undo step reads, and the directory is kept at the end.
    const std::string kept = leaf + ".kept";
    aside.MoveTo(leaf, aside, kept);
    disk_->KeepAside();
    KIV_LOG("Transfs: %s changed between its check and its removal and cannot go back; kept as %s in the journal's "
            "directory\n",
            path, kept.c_str());
    return SetLastError(TFS_OK);
}

int Transfs::RemoveFileFrom(const char* path, const zqplat::FileStatus& status, const zqplat::DirectoryHandle* parent,
                            const std::string* name, const zqplat::NodeIdentity* checked) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    if (!IsRegularMode(status.mode) && !IsLinkMode(status.mode) && !IsDirectoryMode(status.mode)) {
        return Unsupported(path);
    }
    // A regular file that is writable already keeps its mode: only the
    // journal pair that ChangeMode would record is needed. So does one that
    // moves by descriptor, which a rename takes whatever its mode, and
    // whose path must not be acted on.
    const bool byDescriptor =
        parent != nullptr && disk_ != nullptr && (IsRegularMode(status.mode) || IsLinkMode(status.mode));
    const bool keepsMode = (IsRegularMode(status.mode) && (status.mode & kOwnerWrite) != 0) || byDescriptor;
    int code = keepsMode ? Record(TransfsAction(TFS_OP_CHMOD, path, nullptr, status.mode),
                                  TransfsAction(TFS_OP_NOOP, nullptr, nullptr, status.mode))
                         : ChangeMode(path, kOwnerWrite);
    if (code != TFS_OK) return code;
    code = MoveAside(path, status, keepsMode, byDescriptor ? parent : nullptr, name, checked);
    // A node that stays keeps the mode it had.
    if (code != TFS_OK && !keepsMode) {
        FS_chmod(path, status.mode);
        SetLastError(code);
    }
    return code;
}

int Transfs::MoveAside(const char* path, const zqplat::FileStatus& status, bool keepsMode,
                       const zqplat::DirectoryHandle* parent, const std::string* name,
                       const zqplat::NodeIdentity* checked) {
    const bool byDescriptor = parent != nullptr;
    int code;
    char temp[CC_PATH_BUFFER];
    Target kind = Target::Placeholder;
    bool moved = false;
    if (disk_) {
        // Into the journal's own directory, under the name of the step that
        // announces it, so that nothing is ever moved aside unnamed.
        code = StartJournal();
        if (code != TFS_OK) return code;
        // By descriptor the copy stays on the file's own volume, where a
        // rename moves it: a copy across volumes would have to read and
        // then delete by name, which cannot be tied to the node checked.
        const zqplat::DirectoryHandle* aside = nullptr;
        const std::string* directory = nullptr;
        if (byDescriptor) {
            zqplat::MountPlace place;
            if (const int error = parent->OwnMountPlace(place); error != 0) return ErrorFromErrno(error);
            aside = AsideOn(place, path, &directory);
            if (aside == nullptr) return GetLastError();
            std::snprintf(temp, sizeof temp, "%s", JournalFile::CopyNameIn(*directory, disk_->NextStep()).c_str());
        } else {
            std::snprintf(temp, sizeof temp, "%s", disk_->CopyName(disk_->NextStep()).GetString());
        }
        code = Announce(JournalStep::RestoreCopy, temp, path, 0);
        if (code != TFS_OK) return code;
        kind = Target::Staged;
        if (byDescriptor) {
            const char* leaf = std::strrchr(temp, '\\');
            const int error = leaf == nullptr ? ENOENT : parent->MoveTo(*name, *aside, leaf + 1);
            if (error != 0) return ErrorFromErrno(error);
            code = checked != nullptr ? SettleMovedAside(*parent, *name, *aside, leaf + 1, *checked, path) : TFS_OK;
            if (code != TFS_OK) return code;
            moved = true;
        }
    } else if (CCMakeTempName(temp, nullptr, nullptr, sizeof temp) == nullptr) {
        return SetLastError(TFS_OTHER);
    }
    bool copied = false;
    // The status taken stays true unless the mode was just changed.
    code = moved ? TFS_OK : MoveInto(path, temp, kind, &copied, keepsMode ? &status : nullptr);
    if (code != TFS_OK) {
        // The file is still in its place (whole, or never touched): its
        // temporary copy or the empty placeholder must not stay behind. A
        // name taken by someone else while the placeholder was gone is
        // theirs; the journal's directory holds no one else's.
        if (code != TFS_EXISTS || disk_) zqplat::RemoveFile(temp);
        return SetLastError(code);
    }
    return Record(TransfsAction(TFS_OP_FORCEMOVE, temp, path, status.mode),
                  TransfsAction(TFS_OP_REMOVEFILE, temp, nullptr, 0));
}

namespace {

// Whether owns holds for everything below the held directory, each entry
// named below named and checked by its own kind (a link is never walked
// into). Stops at the first entry not owned. found (may be null) gets each
// entry's name relative to the top and the node it is.
bool HoldsOnlyOwned(const zqplat::DirectoryHandle& listed, const std::string& named, const std::string& relative,
                    const Transfs::Owns& owns, std::vector<OwnedEntry>* found) {
    std::vector<std::string> names;
    if (listed.Names(names) != 0) return false;
    for (const std::string& name : names) {
        // A name that no path text can carry is no package's; it stays
        // where it is, and so does its directory.
        if (!zqplat::IsWindowsName(name)) {
            KIV_LOG("An entry of %s has a name that is no Windows name; left as it is\n", named.c_str());
            return false;
        }
        const std::string path = named + "\\" + name;
        zqplat::NodeIdentity identity;
        if (listed.Identity(name, identity) != 0 || !owns(path, identity.kind)) return false;
        const std::string key = relative.empty() ? name : relative + "\\" + name;
        if (found != nullptr) found->push_back(OwnedEntry{key, identity});
        if (!IsDirectoryMode(identity.kind)) {
            // A pipe or a device is no file of a package's: the removal
            // entry by entry refuses it, as it must.
            const uint32_t kind = identity.kind & zqplat::kFileTypeMask;
            if (kind != zqplat::kFileTypeRegular && kind != zqplat::kFileTypeLink) return false;
            continue;
        }
        // The directory opened is the one just looked at, or the walk stops.
        zqplat::DirectoryHandle below;
        zqplat::NodeIdentity opened;
        if (below.OpenBelow(listed, name) != 0 || below.OwnIdentity(opened) != 0 || !(opened == identity) ||
            !HoldsOnlyOwned(below, path, key, owns, found)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int Transfs::RemoveOwnedDirectory(const char* path, const Owns& owns) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    if (!disk_) return SetLastError(TFS_NOTPERMITTED);
    const std::string named(path);
    const char* last = LastSeparator(path);
    if (last == nullptr || last == path) return SetLastError(TFS_INVALID);
    // The directories above are followed, as for any path; from the parent
    // on everything goes by descriptor.
    zqplat::DirectoryHandle parent;
    const int opened = parent.Open(std::string_view(path, static_cast<size_t>(last - path)), true);
    if (opened != 0) return SetLastError(opened == ENOENT ? TFS_NOTFOUND : TFS_NOTDIRECTORY);
    return RemoveOwnedDirectoryAt(parent, std::string(last + 1), path, owns);
}

int Transfs::RemoveOwnedDirectoryAt(const zqplat::DirectoryHandle& parent, const std::string& name, const char* path,
                                    const Owns& owns) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    if (!disk_) return SetLastError(TFS_NOTPERMITTED);
    const std::string named(path);
    zqplat::DirectoryHandle top;
    zqplat::NodeIdentity checked;
    if (const int opened = top.OpenBelow(parent, name); opened != 0) {
        return SetLastError(opened == ENOENT ? TFS_NOTFOUND : TFS_NOTDIRECTORY);
    }
    if (top.OwnIdentity(checked) != 0) return SetLastError(TFS_NOTDIRECTORY);
    if (!HoldsOnlyOwned(top, named, "", owns, nullptr)) return SetLastError(TFS_NOTEMPTY);
    int code = StartJournal();
    if (code != TFS_OK) return code;
    // Into the aside directory on its own volume, in one rename.
    const std::string* directory = nullptr;
    zqplat::MountPlace place;
    if (const int error = parent.OwnMountPlace(place); error != 0) return ErrorFromErrno(error);
    const zqplat::DirectoryHandle* aside = AsideOn(place, path, &directory);
    if (aside == nullptr) return GetLastError();
    const std::string copyName = JournalFile::CopyNameIn(*directory, disk_->NextStep());
    const CCString copy(copyName.c_str());
    code = Announce(JournalStep::RestoreDirectory, copy.GetString(), path, 0);
    if (code != TFS_OK) return code;
    const std::string leaf(LastSeparator(copy.GetString()) + 1);
    // Where no rename reaches (another mount of the volume) nothing moves:
    // the caller removes entry by entry.
    code = ErrorFromErrno(parent.MoveTo(name, *aside, leaf));
    if (code != TFS_OK) return code;
    // What is there now is what the commit deletes: anything a process
    // still working inside writes from here on goes back instead. The
    // directory moved must be the one checked.
    std::vector<OwnedEntry> found;
    zqplat::DirectoryHandle moved;
    zqplat::NodeIdentity movedIdentity;
    if (moved.OpenBelow(*aside, leaf) == 0 && moved.OwnIdentity(movedIdentity) == 0 &&
        movedIdentity == checked && HoldsOnlyOwned(moved, named, "", owns, &found) &&
        disk_->RecordOwned(copy.GetString(), found) == 0 && NoteWritten(copy.GetString()) == TFS_OK) {
        // The list goes to disk with the written files (SyncWritten),
        // before the database save that makes a recovery rely on it.
        const std::string below = named + "\\";
        for (auto made = madeDirectories_.begin(); made != madeDirectories_.end();) {
            const bool gone = *made == named || made->compare(0, below.size(), below) == 0;
            made = gone ? madeDirectories_.erase(made) : std::next(made);
        }
        return SetLastError(TFS_OK);
    }
    // Something came in between the two looks (or its list could not be
    // written): it all goes back where it was taken from, and the announced
    // step then finds nothing to undo.
    code = ErrorFromErrno(aside->MoveTo(leaf, parent, name));
    return code != TFS_OK ? code : SetLastError(TFS_NOTEMPTY);
}

int Transfs::WalkBelow(const char* root) {
    if (IsEmpty(root)) return SetLastError(TFS_INVALID);
    if (!disk_) return SetLastError(TFS_OK);
    const int code = StartJournal();
    if (code != TFS_OK) return code;
    auto chain = std::make_unique<zqplat::DirectoryChain>(root);
    for (const auto& known : walked_) {
        if (known->Root() == chain->Root()) return SetLastError(TFS_OK);
    }
    // The root as it is now, held from here on: the journal names where it
    // resolves to, so that a recovery never walks another directory a link
    // put at its path leads to. One missing (a removal's, whose files are
    // gone) is walked by its path text as far as it goes.
    std::string where;
    const zqplat::DirectoryHandle* held = chain->HeldRoot();
    if (held == nullptr || held->WhereNow(where) != 0) where.clear();
    const int announced = ErrorFromErrno(disk_->AnnounceRoot(chain->Root().c_str(), where));
    if (announced != TFS_OK) return announced;
    try {
        walked_.push_back(std::move(chain));
    } catch (const std::bad_alloc&) {
        return SetLastError(TFS_NOMEMORY);
    }
    return SetLastError(TFS_OK);
}

zqplat::DirectoryChain* Transfs::WalkedChainOf(const char* path) {
    for (const auto& chain : walked_) {
        if (chain->Below(path)) return chain.get();
    }
    return nullptr;
}

int Transfs::MakeHeldPart(void* context, const zqplat::DirectoryHandle& at, const std::string& part,
                          std::string_view named) {
    auto* self = static_cast<Transfs*>(context);
    const std::string path(named);
    // Announced first, as by path; only a directory that is not there yet.
    int code = self->Announce(JournalStep::RemoveDirectory, path.c_str(), nullptr, 0);
    if (code == TFS_OK) {
        const int error = at.MakeDirectory(part, 0755);
        if (error == EEXIST) return error;
        code = self->ErrorFromErrno(error);
    }
    if (code == TFS_OK) {
        code = self->Record(TransfsAction(TFS_OP_RMDIR, path.c_str(), nullptr, 0),
                            TransfsAction(TFS_OP_NOOP, nullptr, nullptr, 0));
    }
    if (code != TFS_OK) {
        self->heldMakeError_ = code;
        return EIO;
    }
    try {
        self->madeDirectories_.insert(path);
    } catch (const std::bad_alloc&) {
        // Files made in it then take the longer way.
    }
    return 0;
}

const zqplat::DirectoryHandle* Transfs::HeldParentOf(zqplat::DirectoryChain& chain, const char* path) {
    const zqplat::DirectoryHandle* parent = nullptr;
    heldMakeError_ = TFS_OK;
    std::string stopped;
    const auto found = chain.ParentOf(path, parent, &Transfs::MakeHeldPart, this, &stopped);
    if (found == zqplat::DirectoryChain::Found::Held) return parent;
    if (heldMakeError_ != TFS_OK) {
        SetLastError(heldMakeError_);
        return nullptr;
    }
    // Whatever a link there leads to is not the package's to write into.
    // The node in the way is named: it is no other package's file, but a
    // path where a directory is needed.
    notDirectory_ = stopped.empty() ? std::string(path) : stopped;
    KIV_LOG("Transfs: %s, a directory of %s, is a link or no directory; nothing is written through it\n",
            notDirectory_.c_str(), path);
    SetLastError(TFS_NOTDIRECTORY);
    return nullptr;
}

int Transfs::CreateHeld(zqplat::DirectoryChain& chain, const char* path, uint32_t permissions) {
    const zqplat::DirectoryHandle* parent = HeldParentOf(chain, path);
    if (parent == nullptr) return -1;
    const std::string leaf(LastSeparator(path) + 1);
    // In a directory this transaction made only its own file can be in the
    // way (a payload naming one file twice): the create tells.
    bool looked = false;
    if (!InMadeDirectory(path)) {
        zqplat::FileStatus status;
        if (parent->Status(leaf, status) == 0) {
            const int removed = RemoveFileAt(*parent, leaf, path);
            if (removed != TFS_OK && removed != TFS_NOTFOUND) return -1;
        }
        looked = true;
    }
    int error = 0;
    int fd = CreateJournaled(parent, path, permissions, &error);
    if (fd < 0 && error == EEXIST && !looked) {
        const int removed = RemoveFileAt(*parent, leaf, path);
        if (removed != TFS_OK && removed != TFS_NOTFOUND) return -1;
        fd = CreateJournaled(parent, path, permissions, &error);
    }
    if (fd < 0 && error != 0) ErrorFromErrno(error);
    return fd;
}

int Transfs::MakeDirectoryHeld(zqplat::DirectoryChain& chain, const char* path) {
    const zqplat::DirectoryHandle* parent = HeldParentOf(chain, path);
    if (parent == nullptr) return GetLastError();
    const std::string leaf(LastSeparator(path) + 1);
    zqplat::FileStatus status;
    if (parent->Status(leaf, status) == 0) return SetLastError(TFS_EXISTS);
    const int made = MakeHeldPart(this, *parent, leaf, path);
    if (made == EEXIST) return SetLastError(TFS_EXISTS);
    return made == 0 ? SetLastError(TFS_OK) : GetLastError();
}

int Transfs::Move(const char* source, const char* target, int removeSource) {
    if (IsEmpty(source) || IsEmpty(target)) return SetLastError(TFS_INVALID);
    zqplat::FileStatus status;
    const int error = zqplat::StatPath(source, status, false);
    if (error != 0) return ErrorFromErrno(error);
    int code = RemoveFile(target);
    if (code != TFS_OK && code != TFS_NOTFOUND) return code;
    code = MakeParentDirectories(target);
    if (code != TFS_OK) return code;
    code = Announce(JournalStep::MoveBack, target, source, 0);
    if (code != TFS_OK) return code;
    if (removeSource) {
        bool copied = false;
        code = MoveInto(source, target, Target::New, &copied);
        // The source could not go: the file stays where it was, once.
        if (code != TFS_OK && copied) zqplat::RemoveFile(target);
    } else {
        code = FS_copyFile(source, target);
    }
    if (code != TFS_OK) return SetLastError(code);
    return Record(TransfsAction(TFS_OP_FORCEMOVE, target, source, status.mode),
                  TransfsAction(TFS_OP_NOOP, nullptr, nullptr, status.mode));
}

int Transfs::ChangeMode(const char* path, uint32_t mode) {
    if (IsEmpty(path)) return SetLastError(TFS_INVALID);
    zqplat::FileStatus status;
    const int error = zqplat::StatPath(path, status, false);
    if (error != 0) return ErrorFromErrno(error);
    int code = Announce(JournalStep::ChangeMode, path, nullptr, status.mode);
    if (code != TFS_OK) return code;
    code = FS_chmod(path, mode);
    if (code != TFS_OK) return code;
    return Record(TransfsAction(TFS_OP_CHMOD, path, nullptr, status.mode),
                  TransfsAction(TFS_OP_NOOP, nullptr, nullptr, status.mode));
}

int Transfs::MakeParentDirectories(const char* path) {
    if (path == nullptr) return SetLastError(TFS_INVALID);
    if (*path == '\0') return SetLastError(TFS_OK);
    // Longer paths would be cut by the split and name another directory.
    if (std::strlen(path) >= static_cast<size_t>(CC_PATH_BUFFER)) return SetLastError(TFS_NAMETOOLONG);
    CCPathParts parts;
    CCSplitPath(path, &parts);
    char parent[CC_PATH_BUFFER];
    std::snprintf(parent, sizeof parent, "%s%s", parts.drive, parts.directory);
    const char* directory = parts.directory;
    if (directory[0] == '\0' || std::strcmp(directory, "\\") == 0 || std::strcmp(directory, "/") == 0) {
        return SetLastError(TFS_OK);
    }
    size_t length = std::strlen(parent);
    if (length > 1 && (parent[length - 1] == '\\' || parent[length - 1] == '/')) parent[--length] = '\0';
    if (madeDirectories_.count(parent) != 0) return SetLastError(TFS_OK);
    zqplat::FileStatus status;
    // The parents are followed: an install root may well lie behind a link.
    if (zqplat::StatPath(parent, status) == 0 && IsDirectoryMode(status.mode)) return SetLastError(TFS_OK);
    const int code = MakeParentDirectories(parent);
    if (code != TFS_OK) return code;
    return MakeDirectory(parent, kOwnerWrite);
}

// ------------------------------------------------------------------ replay

int Transfs::PerformAction(const TransfsAction& action) {
    const char* first = action.first.GetString();
    const char* second = action.second.GetString();
    int code;
    switch (action.operation) {
        case TFS_OP_FORCEMOVE:
            code = FS_forcemoveFile(first, second);
            if (code != TFS_OK) KIV_LOG("Transfs FS_forcemoveFile(%s,%s) failed: %d\n", first, second, code);
            return code;
        case TFS_OP_REMOVEFILE:
            code = FS_removeFile(first);
            if (code != TFS_OK) KIV_LOG("Transfs FS_removeFile(%s) failed: %d\n", first, code);
            return code;
        case TFS_OP_CHMOD:
            code = FS_chmod(first, action.savedMode);
            if (code != TFS_OK) KIV_LOG("Transfs FS_chmod(%s,%o) failed: %d\n", first, action.savedMode, code);
            return code;
        case TFS_OP_RMDIR:
            code = FS_rmdir(first);
            if (code != TFS_OK) KIV_LOG("Transfs FS_rmdir(%s) failed: %d\n", first, code);
            return code;
        case TFS_OP_MKDIR:
            code = FS_mkdir(first, action.savedMode);
            if (code != TFS_OK) KIV_LOG("Transfs FS_mkdir(%s,%o) failed: %d\n", first, action.savedMode, code);
            return code;
        case TFS_OP_NOOP:
            return SetLastError(TFS_OK);
        default:
            return SetLastError(TFS_OTHER);
    }
}

int Transfs::Replay(TransfsJournal* journal) {
    if (journal == nullptr) return SetLastError(TFS_INVALID);
    int result = TFS_OK;
    // Every action runs, also after one fails: stopping would leave the
    // earlier changes undone for good (the journals are emptied anyway).
    for (int i = journal->Length() - 1; i >= 0; --i) {
        const TransfsAction* action = journal->GetAt(i);
        if (action == nullptr) {
            journal->RemoveAll();
            return SetLastError(TFS_NOMEMORY);
        }
        const int code = PerformAction(*action);
        if (code != TFS_OK) result = code;
        journal->RemoveAt(i);
    }
    return SetLastError(result);
}

void Transfs::Clear() {
    undo_.RemoveAll();
    commit_.RemoveAll();
    // The journal's directories and roots end with it.
    asideHeld_.reset();
    asidePath_.clear();
    asidePlace_ = {};
    volumeAsides_.clear();
    walked_.clear();
    madeDirectories_.clear();
    writtenDirectories_.clear();
    lastWrittenDirectory_.clear();
}

int Transfs::NoteWritten(const char* path) {
    if (!disk_) return TFS_OK;
    const char* last = LastSeparator(path);
    const std::string_view directory =
        last == nullptr ? std::string_view(".") : std::string_view(path, static_cast<size_t>(last - path) + 1);
    if (directory == lastWrittenDirectory_) return TFS_OK;
    try {
        lastWrittenDirectory_.assign(directory);
        writtenDirectories_.insert(lastWrittenDirectory_);
    } catch (const std::bad_alloc&) {
        lastWrittenDirectory_.clear();
        return SetLastError(TFS_NOMEMORY);
    }
    return TFS_OK;
}

int Transfs::SyncWritten() {
    if (writtenDirectories_.empty()) return SetLastError(TFS_OK);
    const std::vector<std::string> directories(writtenDirectories_.begin(), writtenDirectories_.end());
    const int error = zqplat::SyncFileSystemsOf(directories);
    return error == 0 ? SetLastError(TFS_OK) : ErrorFromErrno(error);
}

int Transfs::Commit() {
    const bool journaled = disk_ && disk_->IsOpen();
    // From the mark on, a recovery finishes the transaction rather than
    // undoing it. Should the mark fail, the database saved before it still
    // tells a recovery which way to go.
    if (journaled && disk_->MarkSaved() != 0) KIV_LOG("Journal: the saved mark cannot be written\n");
    int code = Replay(&commit_);
    Clear();
    if (journaled) {
        const int finished = ErrorFromErrno(disk_->Finish(false));
        if (code == TFS_OK) code = finished;
        restartNeeded_ = disk_->RestartNeeded();
    }
    return SetLastError(code);
}

int Transfs::Rollback() {
    if (disk_ && disk_->IsOpen()) {
        // The journal file is the undo list (and writes its own trace line
        // on failure).
        const int code = disk_->RollBack();
        Clear();
        return SetLastError(code);
    }
    const int code = Replay(&undo_);
    Clear();
    if (code != TFS_OK) KIV_LOG("KIV_ERR_ROLLBACKFAIL\n");
    return SetLastError(code);
}

int Transfs::OweScript(const char* script, const char* name, const char* version) {
    if (!disk_) {
        SetLastError(TFS_OK);
        return -1;
    }
    if (StartJournal() != TFS_OK) return -1;
    int error = 0;
    const int index = disk_->OweScript(script, name, version, &error);
    if (index < 0) ErrorFromErrno(error);
    return index;
}

void Transfs::MarkScriptRun(int index) {
    if (disk_ && disk_->IsStarting() && disk_->MarkScriptRun(index) != 0) {
        KIV_LOG("Journal: the run of owed script %d cannot be marked\n", index);
    }
}

int Transfs::EndStart() {
    if (!disk_ || !disk_->IsStarting()) return SetLastError(TFS_OK);
    return ErrorFromErrno(disk_->EndStart());
}

Transfs::~Transfs() { Rollback(); }
