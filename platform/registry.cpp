/*
 * Keeps a registry tree in one text file and answers the Win32 registry calls from it. A call that
 * needs the tree goes through WithHive, which takes a lock file, parses the whole hive, runs the
 * caller's step on the tree and writes the file back when the step reports a change; no tree stays
 * in memory afterwards. Handles are therefore entries of a process-wide table holding a path and
 * access bits, and the path is looked up again in each freshly loaded tree. Value bytes are stored
 * as given, and missing terminators are added only when a value is read through the API. Failures
 * at the files also leave an error code in a per-thread variable.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/filereplacement.h"
#include "platform/filesystem.h"
#include "platform/machine.h"
#include "platform/pathmap.h"
#include "platform/systemroot.h"
#include "platform/terminal.h"
#include "platform/testhold.h"
#include "platform/textutil.h"

namespace zqplat {

namespace {

// ------------------------------------------------------------ the tree

struct Value {
    // Empty for the key's default value, which the hive file writes as @.
    std::string name;
    uint32_t type = REG_NONE;
    // Raw bytes, so a text may lack its terminator. A REG_DWORD is held little-endian.
    std::string data;
};

// Children and values are keyed by the upper-cased name: that is both the
// case-insensitive identity and Windows' enumeration order.
struct Key {
    std::string name;
    // The map owns the children: erasing an entry frees the whole subtree below it.
    std::map<std::string, std::unique_ptr<Key>> subkeys;
    std::map<std::string, Value> values;
};

// Makes the map keys of subkeys and values. An insert, lookup or erase with an unfolded name would
// miss the entry or put a second one beside it.
std::string Folded(std::string_view name) { return AsciiUpperCopy(name); }

Key* Child(Key& key, std::string_view name) {
    auto it = key.subkeys.find(Folded(name));
    return it == key.subkeys.end() ? nullptr : it->second.get();
}

// Stops with null at the first missing name; an empty path gives the root itself. The pointer is
// good only while the tree lives, which is until WithHive returns.
Key* Find(Key& root, const std::vector<std::string>& path) {
    Key* key = &root;
    for (const std::string& name : path) {
        key = Child(*key, name);
        if (key == nullptr) return nullptr;
    }
    return key;
}

// Creates the missing keys of path; *created says whether any was missing.
Key& FindOrCreate(Key& root, const std::vector<std::string>& path, bool* created) {
    Key* key = &root;
    for (const std::string& name : path) {
        // The index operator inserts an empty slot for an unknown name, so a null slot is what
        // marks a missing key. A key already there keeps its first spelling.
        std::unique_ptr<Key>& slot = key->subkeys[Folded(name)];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = name;
            // Only ever set to true, so the caller must start it as false.
            if (created != nullptr) *created = true;
        }
        key = slot.get();
    }
    return *key;
}

void SetValue(Key& key, std::string_view name, uint32_t type, std::string data) {
    auto [it, added] = key.values.try_emplace(Folded(name));
    Value& value = it->second;
    // An existing value keeps the spelling it was created with.
    if (added) value.name = std::string(name);
    value.type = type;
    value.data = std::move(data);
}

// A subkey text split into names. Null and "" are the key itself.
int32_t SplitSubKey(const char* text, std::vector<std::string>& out) {
    out.clear();
    if (text == nullptr || *text == '\0') return ERROR_SUCCESS;
    std::string_view rest(text);
    // One trailing backslash is dropped, a leading one is refused: "A\B\" gives A and B, while
    // "\A" fails. A lone "\" is caught here too, so the text is never empty when the loop starts.
    if (rest.front() == '\\') return ERROR_BAD_PATHNAME;
    if (rest.back() == '\\') rest.remove_suffix(1);
    while (true) {
        size_t sep = rest.find('\\');
        std::string_view name = rest.substr(0, sep);
        // An empty name comes from two backslashes in a row, in the middle or at the end.
        if (name.empty()) return ERROR_BAD_PATHNAME;
        for (char c : name) {
            // The hive is a line-based text: a control character has no
            // place in a key name there (Windows shows none either).
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return ERROR_BAD_PATHNAME;
        }
        out.emplace_back(name);
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    return ERROR_SUCCESS;
}

std::vector<std::string> Joined(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// What a read hands back: text types terminated.
std::string ReadForm(const Value& value) {
    // Works on a copy, so the stored bytes stay as written. For REG_MULTI_SZ the end must be two
    // NULs: empty data becomes two NULs, and "a" with one NUL gains one more.
    std::string data = value.data;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        if (data.empty() || data.back() != '\0') data.push_back('\0');
    } else if (value.type == REG_MULTI_SZ) {
        while (data.size() < 2 || data[data.size() - 1] != '\0' || data[data.size() - 2] != '\0') data.push_back('\0');
    }
    return data;
}

// ------------------------------------------------------------ the hive file

constexpr const char* kHiveMagic = "ZQREGISTRY 1";

struct TypeName {
    uint32_t type;
    const char* name;
};
// Used in both directions. A type not listed is written as "type" and its decimal number, such as
// type11, so it survives a save. The number form is read for listed types too, so files written
// before a name is added here still load.
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "none"},   {REG_SZ, "sz"},       {REG_EXPAND_SZ, "expand_sz"},
    {REG_BINARY, "binary"}, {REG_DWORD, "dword"}, {REG_MULTI_SZ, "multi_sz"},
};

// Leaves no raw line break or other control byte in the output: the parser splits the file at line
// breaks, so a value must stay on one line. The bytes a, NUL, 0x0a become "a\0\x0a". Bytes from
// 0x80 up pass unchanged.
void AppendEscaped(std::string& out, std::string_view bytes) {
    out.push_back('"');
    for (char c : bytes) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u == 0) {
            // The reader takes exactly one character after the backslash here, so a NUL followed
            // by the digit 1 is written \01 and comes back as those two bytes.
            out += "\\0";
        } else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted, escaped text at the start of line and removes it.
bool TakeEscaped(std::string_view& line, std::string& out) {
    // On success line begins just after the closing quote. On failure line is unchanged, but out
    // may hold part of the text and must not be used.
    out.clear();
    if (line.empty() || line.front() != '"') return false;
    size_t i = 1;
    while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
            line.remove_prefix(i);
            return true;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i >= line.size()) return false;
        char e = line[i++];
        if (e == '\\' || e == '"') {
            out.push_back(e);
        } else if (e == '0') {
            // The index already stands past the x, so two more characters must remain for the hex
            // digits.
            out.push_back('\0');
        } else if (e == 'x' && i + 2 <= line.size() && HexDigit(line[i]) >= 0 && HexDigit(line[i + 1]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1])));
            i += 2;
        } else {
            return false;
        }
    }
    return false;
}

// Writes name=type:data, for example "Count"=dword:00000001. ParseValueLine must accept whatever
// is produced here, so change the two together.
void AppendValueLine(std::string& out, const Value& value) {
    if (value.name.empty()) out.push_back('@');
    else AppendEscaped(out, value.name);
    out.push_back('=');
    const char* typeName = nullptr;
    for (const TypeName& t : kTypeNames) {
        if (t.type == value.type) typeName = t.name;
    }
    if (typeName != nullptr) {
        out += typeName;
    } else {
        out += "type" + std::to_string(value.type);
    }
    out.push_back(':');
    // A REG_DWORD whose data is not four bytes long takes the quoted form instead, which keeps its
    // bytes exactly. The parser tells the forms apart by the opening quote.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t n = 0;
        // Goes from the highest byte down: the stored bytes 01 02 00 00 give 0x201, written as
        // 00000201.
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", n);
        out += hex;
    } else {
        AppendEscaped(out, value.data);
    }
    out.push_back('\n');
}

void AppendKey(std::string& out, const Key& key, const std::string& path, bool isRoot) {
    // A key without values still gets its section line, or it would vanish at the next save. The
    // root needs one only for values of its own; its "[]" parses back to the empty path.
    if (!isRoot || !key.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const auto& [folded, value] : key.values) AppendValueLine(out, value);
    }
    for (const auto& [folded, child] : key.subkeys) {
        // Children of the root get no leading backslash, since SplitSubKey would refuse the path
        // when the file is read back.
        AppendKey(out, *child, isRoot ? child->name : path + "\\" + child->name, false);
    }
}

std::string Serialize(const Key& root) {
    std::string out = kHiveMagic;
    out.push_back('\n');
    AppendKey(out, root, "", true);
    return out;
}

// The quoted name is taken off first, so an = or : inside it cannot be mistaken for a separator.
// The first colon after the = then ends the type.
bool ParseValueLine(std::string_view line, Key& key) {
    std::string name;
    if (!line.empty() && line.front() == '@') {
        line.remove_prefix(1);
    } else if (!TakeEscaped(line, name)) {
        return false;
    }
    if (line.empty() || line.front() != '=') return false;
    line.remove_prefix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view typeText = line.substr(0, colon);
    line.remove_prefix(colon + 1);

    bool known = false;
    uint32_t type = 0;
    for (const TypeName& t : kTypeNames) {
        if (typeText == t.name) {
            type = t.type;
            known = true;
        }
    }
    if (!known) {
        // At least one digit must follow "type".
        if (typeText.size() <= 4 || typeText.substr(0, 4) != "type") return false;
        uint64_t n = 0;
        for (char c : typeText.substr(4)) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + static_cast<uint64_t>(c - '0');
            // Tested after each digit, so the 64-bit sum cannot overflow however many digits the
            // line holds.
            if (n > UINT32_MAX) return false;
        }
        type = static_cast<uint32_t>(n);
    }

    std::string data;
    if (type == REG_DWORD && !line.empty() && line.front() != '"') {
        if (line.size() != 8) return false;
        uint32_t n = 0;
        for (char c : line) {
            int d = HexDigit(c);
            if (d < 0) return false;
            n = (n << 4) | static_cast<uint32_t>(d);
        }
        // Lowest byte first, the reverse of AppendValueLine: 00000201 is stored as 01 02 00 00.
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    } else {
        // Anything left after the closing quote makes the line malformed.
        if (!TakeEscaped(line, data) || !line.empty()) return false;
    }
    SetValue(key, name, type, std::move(data));
    return true;
}

// Strict: one bad line fails the whole text, and root may then be partly filled. Sections naming
// the same key are merged, and of two values with the same name the later data wins.
bool Parse(std::string_view text, Key& root) {
    Key* current = nullptr;
    bool first = true;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without a line break is still read; the npos test keeps the step from
        // running past the end.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (first) {
            if (line != kHiveMagic) return false;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Only the last character closes the section, so a key name may itself contain a
            // bracket: "[A]B]" names the key A]B.
            if (line.back() != ']') return false;
            std::string pathText(line.substr(1, line.size() - 2));
            std::vector<std::string> path;
            if (SplitSubKey(pathText.c_str(), path) != ERROR_SUCCESS) return false;
            current = &FindOrCreate(root, path, nullptr);
            continue;
        }
        // A value line before any section has no key to go to and is an error.
        if (current == nullptr || !ParseValueLine(line, *current)) return false;
    }
    // Still true when no line was read, so an empty file counts as damaged, not as an empty
    // registry.
    return !first;
}

// ------------------------------------------------------------ seed

constexpr const char* kAllUsers = "C:\\Documents and Settings\\All Users";
constexpr const char* kCommonProgramsFolder = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs";

// Windows counts the terminator as part of a text value's data, so seeded texts carry it.
std::string Sz(std::string_view text) { return std::string(text) + '\0'; }

// Fills an empty tree with the keys and values a fresh machine is expected to have. WithHive runs
// it only when no hive file exists, so a change here does not reach hives already written.
void Seed(Key& root) {
    Key& current = FindOrCreate(root, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion"}, nullptr);
    SetValue(current, "ProgramFilesDir", REG_SZ, Sz(ProgramFilesDirectory()));
    SetValue(current, "CommonFilesDir", REG_SZ, Sz(ProgramFilesDirectory() + "\\Common Files"));

    Key& folders = FindOrCreate(
        root, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Explorer", "Shell Folders"}, nullptr);
    const std::string allUsers = kAllUsers;
    SetValue(folders, "Common AppData", REG_SZ, Sz(allUsers + "\\Application Data"));
    SetValue(folders, "Common Desktop", REG_SZ, Sz(allUsers + "\\Desktop"));
    SetValue(folders, "Common Documents", REG_SZ, Sz(allUsers + "\\Documents"));
    SetValue(folders, "Common Programs", REG_SZ, Sz(kCommonProgramsFolder));
    SetValue(folders, "Common Start Menu", REG_SZ, Sz(allUsers + "\\Start Menu"));
    SetValue(folders, "Common Startup", REG_SZ, Sz(allUsers + "\\Start Menu\\Programs\\Startup"));
    SetValue(folders, "Common Templates", REG_SZ, Sz(allUsers + "\\Templates"));

    // Keys without values are created so that opening them succeeds.
    FindOrCreate(root, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Uninstall"}, nullptr);
    // Every machine has its print monitors' key; programs probe below it.
    FindOrCreate(root, {"SYSTEM", "CurrentControlSet", "Control", "Print", "Monitors"}, nullptr);
    FindOrCreate(root, {"SYSTEM", "CurrentControlSet", "Control", "Session Manager"}, nullptr);
    Key& environment =
        FindOrCreate(root, {"SYSTEM", "CurrentControlSet", "Control", "Session Manager", "Environment"}, nullptr);
    // Stored with the variable unexpanded, which is what REG_EXPAND_SZ tells the reader; nothing
    // here expands it.
    SetValue(environment, "TEMP", REG_EXPAND_SZ, Sz("%SystemRoot%\\Temp"));
    SetValue(environment, "TMP", REG_EXPAND_SZ, Sz("%SystemRoot%\\Temp"));
}

// ------------------------------------------------------------ lock and file

std::string UnderRoot(const char* relative) {
    std::string root = SystemRoot();
    // A root of "/" already ends in the separator; adding another would give "//registry".
    return root == "/" ? std::string("/") + relative : root + "/" + relative;
}

// Atomic because SetRegistryLockWait may run while other threads take the lock. TakeHiveLock reads
// it once at its start, so a wait already running keeps its old limit.
std::atomic<int32_t> g_hiveLockWaitMs{kRegistryLockWaitMs};
constexpr int32_t kHiveLockRetryMs = 100;

// Takes the hive's lock file as a file of our own (never through a link or
// a second name) and, while another process holds it, tries again every
// 100 ms up to the lock wait. The descriptor, or -1 with *error set: the
// open's error, kSharingViolation when the wait ran out, EINTR when a
// cancel signal arrived meanwhile. The lock file is never removed.
int TakeHiveLock(bool exclusive, int* error) {
    const std::string path = FromHostPath(RegistryLockPath());
    int32_t left = g_hiveLockWaitMs.load();
    for (;;) {
        const int fd = OpenOwnFile(path, OwnFile::Lock, exclusive ? ShareLock::Exclusive : ShareLock::Shared, error);
        // Only a lock held elsewhere is worth another try; any other error goes back at once.
        if (fd >= 0 || *error != kSharingViolation) return fd;
        // Tests act on a process that waits here.
        HoldForTests("hivelockwait");
        // Comes before the time check, so a cancel that arrives during the last pause is reported
        // as EINTR and not as a timeout.
        if (InterruptEndsWaits()) {
            *error = EINTR;
            return -1;
        }
        // The error still holds kSharingViolation from the last try. With a limit of 250 ms the
        // pauses are 100, 100 and 50, which makes four tries; a limit of 0 makes one try and no
        // pause.
        if (left <= 0) return -1;
        const int32_t wait = std::min(left, kHiveLockRetryMs);
        // At most 100 ms, so the nanoseconds stay below the full second that nanosleep refuses.
        struct timespec pause = {0, static_cast<long>(wait) * 1000000};
        // A signal cuts the pause short; the check above then sees it.
        ::nanosleep(&pause, nullptr);
        left -= wait;
    }
}

// Why the last call failed at the hive's file (its lock, its reading, its
// replacement); see LastHiveFault.
thread_local int g_hiveFault = 0;

// Holds the hive's lock for a scope: the descriptor is the lock, and closing it in the destructor
// is the only release. Must outlive both the load and the save, or another process could write in
// between and lose its change.
class HiveLock {
public:
    ~HiveLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    int32_t Acquire(bool exclusive) {
        int error = 0;
        fd_ = TakeHiveLock(exclusive, &error);
        if (fd_ >= 0) return ERROR_SUCCESS;
        // A wait that ran out says nothing about the file's state, so no fault is recorded for it.
        g_hiveFault = error == kSharingViolation ? 0 : error;
        return error == kSharingViolation ? ERROR_SHARING_VIOLATION : ERROR_CANTOPEN;
    }

private:
    int fd_ = -1;
};

// ERROR_SUCCESS with the tree, ERROR_FILE_NOT_FOUND when no hive exists yet,
// else the failure.
int32_t LoadHive(Key& root) {
    std::string text;
    const int err = ReadWholeFile(FromHostPath(RegistryHivePath()), text, true);
    if (err != 0) {
        // A missing hive is the normal first start and not a fault; WithHive answers it by
        // seeding.
        if (err != ENOENT) g_hiveFault = err;
        return err == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_CANTREAD;
    }
    if (Parse(text, root)) return ERROR_SUCCESS;
    // The file could be read but does not parse. WithHive returns before any save then, so the
    // damaged file is neither seeded over nor rewritten.
    g_hiveFault = EBADMSG;
    return ERROR_BADDB;
}

int32_t SaveHive(const Key& root) {
    // The whole tree is written each time, so the cost of even a small change grows with the size
    // of the registry.
    const std::string text = Serialize(root);
    const int err = FileReplacement::WriteWhole(FromHostPath(RegistryHivePath()), text.data(), text.size(), 0644);
    if (err == 0) return ERROR_SUCCESS;
    g_hiveFault = err;
    return ERROR_CANTWRITE;
}

// Runs op on the current tree under the lock (exclusive when write), and
// saves the tree when op says it changed. A missing hive is seeded first,
// which needs the exclusive lock whatever op is.
template <typename Op>
int32_t WithHive(bool write, Op&& op) {
    // Cleared here so that the fault belongs to the latest call on this thread that got this far.
    // Calls refused earlier, for a bad handle say, leave the older fault in place.
    g_hiveFault = 0;
    // The second pass is only for a reader that found no hive: leaving the first pass drops its
    // shared lock, and the next takes the exclusive one. The file is then loaded again, because
    // another process may have seeded it in between.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool exclusive = write || attempt > 0;
        HiveLock lock;
        int32_t rc = lock.Acquire(exclusive);
        if (rc != ERROR_SUCCESS) return rc;
        Key root;
        rc = LoadHive(root);
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (!exclusive) continue;
            Seed(root);
            rc = SaveHive(root);
            if (rc != ERROR_SUCCESS) return rc;
            // The folder the seed names must be there for shortcuts to go in.
            MakeDirectories(kCommonProgramsFolder);
        }
        if (rc != ERROR_SUCCESS) return rc;
        // op runs at most once, so callers may move captured data out of it. It must set changed
        // itself; a change is saved even when op returns an error, and a failed save replaces op's
        // own result.
        bool changed = false;
        rc = op(root, changed);
        if (changed && write) {
            int32_t saved = SaveHive(root);
            if (saved != ERROR_SUCCESS) return saved;
        }
        return rc;
    }
    // Not reached: the second pass holds the exclusive lock and returns on every path.
    return ERROR_CANTOPEN;
}

bool MayWrite() { return ReadMachineFacts().administrator; }

// Access bits that change something.
constexpr uint32_t kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x10000 /* DELETE */ |
                                  0x40000 /* WRITE_DAC */ | 0x80000 /* WRITE_OWNER */;

// ------------------------------------------------------------ handles

struct OpenKey {
    // The names from HKEY_LOCAL_MACHINE down, not a pointer, since each call loads a new tree.
    std::vector<std::string> path;
    // The access asked for when the handle was opened; later calls test their bits against it.
    uint32_t access = 0;
};

struct HandleTable {
    // Guards both the map and the counter.
    std::mutex mutex;
    std::unordered_map<uintptr_t, OpenKey> open;
    // Only grows, so the value of a closed handle is not given to another key.
    uintptr_t next = 0x1000;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

uintptr_t Id(HKEY key) { return reinterpret_cast<uintptr_t>(key); }

// Copies the entry out, so the table's lock is not held during file work and a RegCloseKey on
// another thread cannot take the entry away meanwhile. The machine root has no entry: it is always
// valid, with an empty path and full access.
bool LookUp(HKEY key, OpenKey& out) {
    if (key == HKEY_LOCAL_MACHINE) {
        out.path.clear();
        out.access = KEY_ALL_ACCESS;
        return true;
    }
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.open.find(Id(key));
    if (it == table.open.end()) return false;
    out = it->second;
    return true;
}

HKEY NewHandle(std::vector<std::string> path, uint32_t access) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.mutex);
    uintptr_t id = table.next;
    table.next += 4;
    table.open.emplace(id, OpenKey{std::move(path), access});
    return reinterpret_cast<HKEY>(id);
}

// A handle's key in the loaded tree: null with rc set when it is gone.
Key* KeyOf(Key& root, const OpenKey& handle, int32_t& rc) {
    // A handle outlives its key. Once the key is deleted, by this process or another, calls get
    // ERROR_KEY_DELETED; if the same path is created again, the handle works again.
    Key* key = Find(root, handle.path);
    rc = key == nullptr ? ERROR_KEY_DELETED : ERROR_SUCCESS;
    return key;
}

// Copies a name out as the enumerations do; size in characters with NUL.
int32_t CopyName(const std::string& name, char* out, uint32_t* size) {
    if (out == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
    // The size counts the NUL on the way in but not on the way out: "Run" needs at least 4 and
    // reports 3. When the buffer is too small, neither it nor the size is changed.
    if (name.size() + 1 > *size) return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<uint32_t>(name.size());
    return ERROR_SUCCESS;
}

// Copies data out as the value reads do.
int32_t CopyData(const Value& value, uint32_t* type, uint8_t* data, uint32_t* dataSize) {
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    // Set before the size is looked at, so the caller learns the type even when only asking for
    // the size or when the buffer is too small.
    if (type != nullptr) *type = value.type;
    if (dataSize == nullptr) return ERROR_SUCCESS;
    // Sizes are those of the terminated form: a REG_SZ stored as the three bytes abc asks for 4.
    const std::string form = ReadForm(value);
    const uint32_t needed = static_cast<uint32_t>(form.size());
    if (data == nullptr) {
        *dataSize = needed;
        return ERROR_SUCCESS;
    }
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    if (!form.empty()) std::memcpy(data, form.data(), form.size());
    *dataSize = needed;
    return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryHivePath() { return UnderRoot("registry/hklm.hive"); }
std::string RegistryLockPath() { return UnderRoot("registry/hklm.lck"); }

// A negative wait becomes 0, which means one try without waiting.
void SetRegistryLockWait(int32_t milliseconds) { g_hiveLockWaitMs.store(std::max<int32_t>(milliseconds, 0)); }

int LastHiveFault() { return g_hiveFault; }

// Reads the fault of this thread's latest registry call, so ask on the same thread, right after
// the call that returned the code.
bool RegistryRefusesRights(int32_t code) {
    if (code == ERROR_ACCESS_DENIED) return true;
    // The superuser is refused a file only by what no rights overcome (an
    // immutable file, a read-only mount): that is the hive's state.
    return (g_hiveFault == EACCES || g_hiveFault == EPERM) && ::geteuid() != 0;
}

// Takes the exclusive lock and gives it back at once, so the answer holds only for that moment.
// Does not touch the fault LastHiveFault reports.
int ProbeRegistryLock() {
    int error = 0;
    const int fd = TakeHiveLock(true, &error);
    if (fd < 0) return error;
    ::close(fd);
    return 0;
}

// Reads all the values, calls change once, then applies its choices, all under one exclusive lock,
// so no other writer can come between the read and the write. asMachine skips only the
// administrator check.
int32_t UpdateRegistryValues(std::string_view subKeyPath, std::vector<RegistryValueChange>& values,
                             const std::function<void(std::vector<RegistryValueChange>&)>& change, bool asMachine) {
    std::vector<std::string> path;
    // SplitSubKey needs a terminated text, which a string_view does not promise.
    std::string pathText(subKeyPath);
    int32_t rc = SplitSubKey(pathText.c_str(), path);
    if (rc != ERROR_SUCCESS) return rc;
    if (!asMachine && !MayWrite()) return ERROR_ACCESS_DENIED;
    return WithHive(true, [&](Key& root, bool& changed) -> int32_t {
        // May be null: values of a missing key read as not existing, and the key is created only
        // when one of them is stored.
        Key* key = Find(root, path);
        for (RegistryValueChange& value : values) {
            const Value* found = nullptr;
            if (key != nullptr) {
                auto it = key->values.find(Folded(value.name));
                if (it != key->values.end()) found = &it->second;
            }
            value.exists = found != nullptr;
            value.type = found != nullptr ? found->type : REG_NONE;
            // The raw stored bytes, without the terminators ReadForm would add.
            value.data = found != nullptr ? found->data : std::string();
            // Reset for each entry, so whatever the callback does not decide stays untouched.
            value.change = ValueChange::Keep;
        }
        change(values);
        for (RegistryValueChange& value : values) {
            switch (value.change) {
                case ValueChange::Keep:
                    break;
                case ValueChange::Store:
                    key = &FindOrCreate(root, path, nullptr);
                    // Moves the data out, so callers must not rely on it in their list afterwards.
                    SetValue(*key, value.name, value.type, std::move(value.data));
                    changed = true;
                    break;
                case ValueChange::Remove:
                    // Removing a value that was not there is no change, and the file is not
                    // rewritten for it.
                    if (value.exists && key != nullptr) {
                        key->values.erase(Folded(value.name));
                        changed = true;
                    }
                    break;
            }
        }
        return ERROR_SUCCESS;
    });
}

int32_t UpdateRegistryValue(std::string_view subKeyPath, std::string_view valueName,
                            const std::function<ValueChange(bool exists, uint32_t& type, std::string& data)>& change,
                            bool asMachine) {
    std::vector<RegistryValueChange> values(1);
    values[0].name = valueName;
    return UpdateRegistryValues(
        subKeyPath, values,
        [&](std::vector<RegistryValueChange>& read) {
            // The callback gets references to this entry's own fields, so what it writes to type
            // and data is what Store saves.
            RegistryValueChange& value = read[0];
            value.change = change(value.exists, value.type, value.data);
        },
        asMachine);
}

int32_t SetRegistryTexts(std::string_view subKeyPath, const std::vector<RegistryText>& texts) {
    std::vector<std::string> path;
    std::string pathText(subKeyPath);
    int32_t rc = SplitSubKey(pathText.c_str(), path);
    if (rc != ERROR_SUCCESS) return rc;
    if (!MayWrite()) return ERROR_ACCESS_DENIED;
    return WithHive(true, [&](Key& root, bool& changed) -> int32_t {
        // Creates the key when missing, even for an empty list of texts. All texts go into a
        // single save, so a reader sees either none or all of them.
        Key& key = FindOrCreate(root, path, nullptr);
        for (const RegistryText& text : texts) SetValue(key, text.name, REG_SZ, text.value + '\0');
        changed = true;
        return ERROR_SUCCESS;
    });
}

// The open key a handle names and the full path of subKey below it.
int32_t SubKeyPath(HKEY key, const char* subKey, OpenKey& handle, std::vector<std::string>& path) {
    // Works on names only; whether the keys exist is for the caller to check in the loaded tree.
    // path is set only on success.
    if (!LookUp(key, handle)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> relative;
    const int32_t rc = SplitSubKey(subKey, relative);
    if (rc != ERROR_SUCCESS) return rc;
    path = Joined(handle.path, relative);
    return ERROR_SUCCESS;
}

}  // namespace zqplat

using namespace zqplat;

int32_t RegCreateKeyExA(HKEY key, const char* subKey, uint32_t /*reserved*/, char* /*className*/, uint32_t options,
                        uint32_t samDesired, const void* /*securityAttributes*/, HKEY* result,
                        uint32_t* disposition) {
    if (subKey == nullptr || result == nullptr) return ERROR_INVALID_PARAMETER;
    if (options != REG_OPTION_NON_VOLATILE && options != REG_OPTION_VOLATILE) return ERROR_INVALID_PARAMETER;
    OpenKey parent;
    std::vector<std::string> path;
    int32_t rc = SubKeyPath(key, subKey, parent, path);
    if (rc != ERROR_SUCCESS) return rc;
    // Asked once, so that the kind of lock and the checks inside agree. Without the right the call
    // can still open an existing key, under the shared lock.
    const bool mayWrite = MayWrite();
    bool created = false;
    rc = WithHive(mayWrite, [&](Key& root, bool& changed) -> int32_t {
        int32_t state;
        // Without this check FindOrCreate would bring back a deleted parent along with the new
        // subkey.
        if (KeyOf(root, parent, state) == nullptr) return state;
        if (Find(root, path) != nullptr) {
            // An existing key needs the administrator right only when write access is asked for.
            // Creating one needs that right and KEY_CREATE_SUB_KEY on the parent handle.
            if ((samDesired & kWriteAccess) != 0 && !mayWrite) return ERROR_ACCESS_DENIED;
            return ERROR_SUCCESS;
        }
        if (!mayWrite || (parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        FindOrCreate(root, path, &created);
        changed = true;
        return ERROR_SUCCESS;
    });
    // The handle is made only after the hive was saved, so a failed save leaves no handle to a key
    // that is not in the file.
    if (rc != ERROR_SUCCESS) return rc;
    *result = NewHandle(std::move(path), samDesired);
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

int32_t RegOpenKeyExA(HKEY key, const char* subKey, uint32_t /*options*/, uint32_t samDesired, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey parent;
    std::vector<std::string> path;
    int32_t rc = SubKeyPath(key, subKey, parent, path);
    if (rc != ERROR_SUCCESS) return rc;
    rc = WithHive(false, [&](Key& root, bool&) -> int32_t {
        int32_t state;
        // Tells a deleted parent (ERROR_KEY_DELETED) from a subkey that is merely missing
        // (ERROR_FILE_NOT_FOUND).
        if (KeyOf(root, parent, state) == nullptr) return state;
        if (Find(root, path) == nullptr) return ERROR_FILE_NOT_FOUND;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // Comes after the lookup, so a caller without the right still learns that a key is missing
    // instead of being denied.
    if ((samDesired & kWriteAccess) != 0 && !MayWrite()) return ERROR_ACCESS_DENIED;
    *result = NewHandle(std::move(path), samDesired);
    return ERROR_SUCCESS;
}

int32_t RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.mutex);
    // Closing the same handle twice gives ERROR_INVALID_HANDLE the second time.
    return table.open.erase(Id(key)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

int32_t RegSetValueExA(HKEY key, const char* valueName, uint32_t /*reserved*/, uint32_t type, const uint8_t* data,
                       uint32_t dataSize) {
    OpenKey handle;
    if (!LookUp(key, handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_SET_VALUE) == 0 || !MayWrite()) return ERROR_ACCESS_DENIED;
    if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
    // Null data with size 0 stores an empty value; null with any other size was refused above.
    std::string bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : dataSize);
    // Null and "" both name the key's default value.
    std::string_view name = valueName == nullptr ? std::string_view() : std::string_view(valueName);
    return WithHive(true, [&](Key& root, bool& changed) -> int32_t {
        int32_t rc;
        Key* k = KeyOf(root, handle, rc);
        if (k == nullptr) return rc;
        SetValue(*k, name, type, std::move(bytes));
        changed = true;
        return ERROR_SUCCESS;
    });
}

int32_t RegQueryValueExA(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                         uint32_t* dataSize) {
    if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey handle;
    if (!LookUp(key, handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    std::string_view name = valueName == nullptr ? std::string_view() : std::string_view(valueName);
    return WithHive(false, [&](Key& root, bool&) -> int32_t {
        int32_t rc;
        Key* k = KeyOf(root, handle, rc);
        if (k == nullptr) return rc;
        auto it = k->values.find(Folded(name));
        if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
        // ERROR_MORE_DATA passes through WithHive unchanged, with the size needed already set for
        // the caller's next try.
        return CopyData(it->second, type, data, dataSize);
    });
}

int32_t RegDeleteValueA(HKEY key, const char* valueName) {
    OpenKey handle;
    if (!LookUp(key, handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_SET_VALUE) == 0 || !MayWrite()) return ERROR_ACCESS_DENIED;
    std::string_view name = valueName == nullptr ? std::string_view() : std::string_view(valueName);
    return WithHive(true, [&](Key& root, bool& changed) -> int32_t {
        int32_t rc;
        Key* k = KeyOf(root, handle, rc);
        if (k == nullptr) return rc;
        // Returns before changed is set, so a missing value costs no rewrite of the file.
        if (k->values.erase(Folded(name)) == 0) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

int32_t RegDeleteKeyA(HKEY key, const char* subKey) {
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey handle;
    std::vector<std::string> path;
    // An empty subKey leaves the handle's own path, so the call then deletes the key the handle
    // names.
    int32_t rc = SubKeyPath(key, subKey, handle, path);
    if (rc != ERROR_SUCCESS) return rc;
    // The machine's root key is never deleted.
    if (path.empty()) return ERROR_ACCESS_DENIED;
    const bool mayWrite = MayWrite();
    return WithHive(mayWrite, [&](Key& root, bool& changed) -> int32_t {
        int32_t state;
        if (KeyOf(root, handle, state) == nullptr) return state;
        // The entry has to be erased from the parent's map, which owns the key, so the parent is
        // found first.
        std::vector<std::string> parentPath(path.begin(), path.end() - 1);
        Key* parent = Find(root, parentPath);
        Key* target = parent == nullptr ? nullptr : Child(*parent, path.back());
        if (target == nullptr) return ERROR_FILE_NOT_FOUND;
        // A key with subkeys is refused, so a tree must be deleted from its leaves up. A missing
        // key was already reported above, with or without the right.
        if (!mayWrite || !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->subkeys.erase(Folded(path.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

int32_t RegEnumKeyExA(HKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* /*reserved*/,
                      char* className, uint32_t* classNameSize, FILETIME* lastWriteTime) {
    OpenKey handle;
    if (!LookUp(key, handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
    if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
    return WithHive(false, [&](Key& root, bool&) -> int32_t {
        int32_t rc;
        Key* k = KeyOf(root, handle, rc);
        if (k == nullptr) return rc;
        // The index counts in upper-cased name order in a tree loaded for this call. Adding or
        // deleting keys between calls shifts it: a caller that deletes while enumerating should
        // keep asking for index 0 or go from the last index down.
        if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k->subkeys.begin();
        std::advance(it, index);
        rc = CopyName(it->second->name, name, nameSize);
        if (rc != ERROR_SUCCESS) return rc;
        // Keys have no class here, so a class buffer receives an empty text.
        if (className != nullptr && classNameSize != nullptr && *classNameSize > 0) {
            className[0] = '\0';
            *classNameSize = 0;
        }
        // The hive keeps no write times.
        if (lastWriteTime != nullptr) *lastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

int32_t RegEnumValueA(HKEY key, uint32_t index, char* valueName, uint32_t* valueNameSize, uint32_t* reserved,
                      uint32_t* type, uint8_t* data, uint32_t* dataSize) {
    if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey handle;
    if (!LookUp(key, handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    if (valueName == nullptr || valueNameSize == nullptr) return ERROR_INVALID_PARAMETER;
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    return WithHive(false, [&](Key& root, bool&) -> int32_t {
        int32_t rc;
        Key* k = KeyOf(root, handle, rc);
        if (k == nullptr) return rc;
        if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k->values.begin();
        std::advance(it, index);
        // The name goes out before the data. If the data buffer then proves too small, the name
        // size already holds the shorter length, so the caller must set it back to the buffer's
        // size before trying again.
        rc = CopyName(it->second.name, valueName, valueNameSize);
        if (rc != ERROR_SUCCESS) return rc;
        return CopyData(it->second, type, data, dataSize);
    });
}

int32_t RegQueryInfoKeyA(HKEY key, char* className, uint32_t* classNameSize, uint32_t* /*reserved*/,
                         uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* maxClassLength, uint32_t* values,
                         uint32_t* maxValueNameLength, uint32_t* maxValueLength, uint32_t* securityDescriptorSize,
                         FILETIME* lastWriteTime) {
    OpenKey handle;
    if (!LookUp(key, handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    return WithHive(false, [&](Key& root, bool&) -> int32_t {
        int32_t rc;
        Key* k = KeyOf(root, handle, rc);
        if (k == nullptr) return rc;
        size_t longestKey = 0, longestName = 0, longestData = 0;
        for (const auto& [folded, child] : k->subkeys) longestKey = std::max(longestKey, child->name.size());
        for (const auto& [folded, value] : k->values) {
            // Name lengths leave out the NUL: a longest name "Path" reports 4 and needs a buffer
            // of 5.
            longestName = std::max(longestName, value.name.size());
            // Measured as a read would return it, terminators included, so a buffer of this size
            // fits any value of the key as it is now.
            longestData = std::max(longestData, ReadForm(value).size());
        }
        if (className != nullptr && classNameSize != nullptr && *classNameSize > 0) {
            className[0] = '\0';
            *classNameSize = 0;
        }
        if (subKeys != nullptr) *subKeys = static_cast<uint32_t>(k->subkeys.size());
        if (maxSubKeyLength != nullptr) *maxSubKeyLength = static_cast<uint32_t>(longestKey);
        if (maxClassLength != nullptr) *maxClassLength = 0;
        if (values != nullptr) *values = static_cast<uint32_t>(k->values.size());
        if (maxValueNameLength != nullptr) *maxValueNameLength = static_cast<uint32_t>(longestName);
        if (maxValueLength != nullptr) *maxValueLength = static_cast<uint32_t>(longestData);
        if (securityDescriptorSize != nullptr) *securityDescriptorSize = 0;
        if (lastWriteTime != nullptr) *lastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}
