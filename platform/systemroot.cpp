#include "platform/systemroot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/pathmap.h"

namespace zqplat {

namespace {

struct RootState {
    std::mutex mutex;
    bool loaded = false;
    std::string root;       // lexical, absolute
    std::string canonical;  // realpath of root once it exists
    bool prepareTried = false;
    bool prepared = false;
    bool makeOnUse = true;
    bool found = false;  // canonical looked up without making anything
};

RootState& State() {
    static RootState state;
    return state;
}

void LoadLocked(RootState& s) {
    if (s.loaded) return;
    const char* env = std::getenv("ZQ_SYSTEM_ROOT");
    std::string raw = (env != nullptr && *env != '\0') ? env : kDefaultSystemRoot;
    if (raw[0] != '/') {
        // Pin a relative root now: a later change of directory must not move
        // the machine.
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) raw = std::string(cwd) + "/" + raw;
        else raw.insert(0, "/");
    }
    s.root = detail::NormalizeAbsoluteHostPath(raw);
    s.loaded = true;
}

std::string Child(const std::string& root, const char* name) {
    return root == "/" ? std::string("/") + name : root + "/" + name;
}

// Whether the skeleton's making made a directory (PrepareSystemRoot's
// report); under the root state's mutex.
bool g_madeDirectory = false;

// mkdir that accepts an existing directory (also one reached by symlink).
int MakeDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        g_madeDirectory = true;
        return 0;
    }
    if (errno != EEXIST) return errno;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// mkdir -p of an absolute path.
int MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (int err = MakeDirectory(path.substr(0, slash), 0755)) return err;
    }
    return MakeDirectory(path, 0755);
}

// Temporary files are created in this directory by name, so it must be
// ours alone: a real directory (never a symlink someone planted), owned by
// this user, and closed to everyone else.
int MakePrivateDirectory(const std::string& path) {
    if (int err = MakeDirectory(path, 0700); err != 0 && err != ENOTDIR) return err;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return (errno == ELOOP) ? ENOTDIR : errno;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (st.st_uid != ::geteuid()) err = EPERM;
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) err = errno;
    ::close(fd);
    return err;
}

int PrepareLocked(RootState& s) {
    LoadLocked(s);
    s.prepareTried = true;
    if (s.prepared) return 0;

    const std::string& root = s.root;
    std::string driveC = Child(root, "drive_c");
    std::string windows = driveC + "/Windows";
    int err = MakeDirectories(root);
    if (err == 0) err = MakeDirectory(driveC, 0755);
    if (err == 0) err = MakeDirectory(windows, 0755);
    if (err == 0) err = MakeDirectory(windows + "/system32", 0755);
    if (err == 0) err = MakePrivateDirectory(windows + "/Temp");
    if (err == 0) err = MakeDirectory(driveC + "/Program Files", 0755);
    if (err == 0) err = MakeDirectory(Child(root, "registry"), 0755);

    // The OS hands back resolved paths (getcwd, /proc/self/exe), so the
    // reverse mapping also needs the root as the OS spells it.
    if (char* real = ::realpath(root.c_str(), nullptr)) {
        s.canonical = real;
        std::free(real);
    }
    s.prepared = (err == 0);
    return err;
}

// The first use of the root: its skeleton made, or, while that is left to
// PrepareSystemRoot, only its canonical form found (once) when it exists.
void FirstUseLocked(RootState& s) {
    if (s.prepareTried) return;
    if (s.makeOnUse) {
        PrepareLocked(s);
        return;
    }
    if (s.found) return;
    LoadLocked(s);
    if (char* real = ::realpath(s.root.c_str(), nullptr)) {
        s.canonical = real;
        std::free(real);
    }
    s.found = true;
}

}  // namespace

std::string SystemRoot() {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    FirstUseLocked(s);
    return s.root;
}

bool SetSkeletonOnFirstUse(bool make) {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    const bool before = s.makeOnUse;
    s.makeOnUse = make;
    return before;
}

bool SystemRootExists() {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    LoadLocked(s);
    struct stat st;
    return ::stat(s.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int PrepareSystemRoot(bool* madeDirectory) {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    g_madeDirectory = false;
    const int error = PrepareLocked(s);
    if (madeDirectory != nullptr) *madeDirectory = g_madeDirectory;
    return error;
}

void ResetForTests() {
    {
        RootState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.loaded = false;
        s.root.clear();
        s.canonical.clear();
        s.prepareTried = false;
        s.prepared = false;
        s.makeOnUse = true;
        s.found = false;
    }
    detail::ResetEnvironmentState();
}

std::string WindowsDirectory() { return "C:\\Windows"; }
std::string SystemDirectory() { return "C:\\Windows\\system32"; }
std::string TempDirectory() { return "C:\\Windows\\Temp"; }
std::string ProgramFilesDirectory() { return "C:\\Program Files"; }

namespace detail {

RootForms SystemRootForms() {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    FirstUseLocked(s);
    return RootForms{s.root, s.canonical};
}

}  // namespace detail

}  // namespace zqplat
