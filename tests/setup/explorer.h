// The explorer of setup.exe's own changes: whole runs of each kind (a fresh
// install, a keep-settings upgrade, a replacing upgrade into the same or
// another directory with and without an independent application under the
// install root, a standard and a complete uninstall), each disturbed at one
// of its change points: killed there, cancelled there (SIGTERM), the change
// failing there (no space and an I/O error, once or from then on), or the
// package manager made busy there; some disturbed again at a point of their
// own roll-back (killed, the package manager busy, a full disk, an I/O
// error) or of the run that recovers them (the same).
// The user acts on the machine between the disturbed run and the next one,
// or while the disturbed run is held at one of its points before its fault;
// the next plain runs (of the same kind, or in half the trials of another:
// an uninstall after an install, an install after an uninstall) must then
// leave the machine whole: every entry, its kind, mode and content as one
// undisturbed run leaves it (or the machine before it, run over by the next
// runs), plus every user action kept (or kept beside and named), and exit
// codes and result lines that say what happened.
//
// Each trial starts from a copy of a machine built once per kind. Its change
// points are those the same run lists undisturbed (ZQ_SETUP_CHANGES_LOG); a
// setup.exe without that hook is explored at the steps of its older hooks
// instead (ZQ_SETUP_CRASH_AT, ZQ_TEST_FULL_DISK_AT, the hold points).
//
// A trial is named by one text,
// "<kind>/<fault>@<point>[+<second point>]/<action>[@<held at>][/other]",
// which ZQ_EXPLORER_TRIAL takes back to run that trial alone.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/setup/runfixture.h"
#include "tests/setup/setupfixture.h"
#include "tests/setup/uninstallfixture.h"
#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"

namespace explorer {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the space

enum class Base { Empty, Installed, InstalledWithApp };

struct Kind {
    const char* name;
    Base base;
    std::vector<std::string> arguments;
    const char* target;          // below drive_c: where the product is after the run
    bool uninstall;
    const char* stepKind;        // the run kind its step hooks name
};

inline const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"install", Base::Empty, {"-s", "-d", "C:\\ZQ", "-admin", "secret"}, "ZQ", false, "install"},
        {"keep", Base::Installed, {"-s", "-d", "C:\\ZQ", "-admin", "secret"}, "ZQ", false, "upgrade"},
        {"new-same", Base::Installed, {"-s", "-new", "-admin", "other", "-d", "C:\\ZQ"}, "ZQ", false, "upgrade"},
        {"new-other", Base::Installed, {"-s", "-new", "-admin", "other", "-d", "C:\\New"}, "New", false, "upgrade"},
        {"new-same-app", Base::InstalledWithApp, {"-s", "-new", "-admin", "other", "-d", "C:\\ZQ"}, "ZQ", false,
         "upgrade"},
        {"new-other-app", Base::InstalledWithApp, {"-s", "-new", "-f", "-admin", "other", "-d", "C:\\New"}, "New", false,
         "upgrade"},
        {"uninstall", Base::Installed, {"-s", "-r"}, "ZQ", true, "uninstall"},
        {"uninstall-all", Base::Installed, {"-s", "-r", "all"}, "ZQ", true, "uninstall"},
    };
    return kinds;
}

// The run of another kind that comes after a disturbed one in some trials:
// a standard uninstall after an install or upgrade (which finishes, or
// shows, what a roll-back left), an install after an uninstall.
inline std::vector<std::string> OtherArguments(const Kind& kind) {
    if (kind.uninstall) return {"-s", "-d", "C:\\ZQ", "-admin", "secret"};
    return {"-s", "-r"};
}

inline const Kind* FindKind(const std::string& name) {
    for (const Kind& kind : Kinds()) {
        if (name == kind.name) return &kind;
    }
    return nullptr;
}

enum class Fault {
    Kill, KillTwice, NoSpaceOnce, NoSpaceOn, IoErrorOnce, IoErrorOn, Busy, Term,
    RollbackKill, RollbackBusy, RollbackNoSpace, RollbackIoError, RecoveryNoSpace, RecoveryIoError, RecoveryBusy
};

// How the disturbed run is disturbed at its point, and what a second
// disturbance does at a later point: of its own roll-back (the same
// process), or of the run that recovers it.
enum class How { None, Kill, Fail, Busy, Term };
enum class Where { None, RollBack, Recovery };

struct FaultName {
    Fault fault;
    const char* name;
    How first;
    const char* errnoName;  // for a failing change
    const char* mode;
    Where where = Where::None;
    How second = How::None;
    const char* secondErrno = "";
};

inline const std::vector<FaultName>& Faults() {
    static const std::vector<FaultName> faults = {
        {Fault::Kill, "kill", How::Kill, "", ""},
        {Fault::KillTwice, "kill2", How::Kill, "", "", Where::Recovery, How::Kill},
        {Fault::NoSpaceOnce, "enospc-once", How::Fail, "ENOSPC", "once"},
        {Fault::NoSpaceOn, "enospc-on", How::Fail, "ENOSPC", "on"},
        {Fault::IoErrorOnce, "eio-once", How::Fail, "EIO", "once"},
        {Fault::IoErrorOn, "eio-on", How::Fail, "EIO", "on"},
        {Fault::Busy, "busy", How::Busy, "", ""},
        // Cancelled: SIGTERM at the point, as a user's kill or a shutdown.
        {Fault::Term, "term", How::Term, "", ""},
        // The roll-back of a failed change killed, or meeting the package
        // manager busy, at one of its own points; the roll-back of a
        // cancelled run meeting a full disk or an I/O error at one.
        {Fault::RollbackKill, "rollback-kill", How::Fail, "ENOSPC", "once", Where::RollBack, How::Kill},
        {Fault::RollbackBusy, "rollback-busy", How::Fail, "ENOSPC", "once", Where::RollBack, How::Busy},
        {Fault::RollbackNoSpace, "rollback-enospc", How::Term, "", "", Where::RollBack, How::Fail, "ENOSPC"},
        {Fault::RollbackIoError, "rollback-eio", How::Term, "", "", Where::RollBack, How::Fail, "EIO"},
        // A killed run whose recovery meets a full disk, an I/O error or
        // the package manager busy at one of the recovery's own points.
        {Fault::RecoveryNoSpace, "recovery-enospc", How::Kill, "", "", Where::Recovery, How::Fail, "ENOSPC"},
        {Fault::RecoveryIoError, "recovery-eio", How::Kill, "", "", Where::Recovery, How::Fail, "EIO"},
        {Fault::RecoveryBusy, "recovery-busy", How::Kill, "", "", Where::Recovery, How::Busy},
    };
    return faults;
}

inline const FaultName& NameOf(Fault fault) {
    for (const FaultName& f : Faults()) {
        if (f.fault == fault) return f;
    }
    return Faults().front();
}

// The user's actions, as bits: between the disturbed run and the next, or
// (a trial whose action names a point) while the disturbed run is held at
// one of its change points.
enum Action : unsigned {
    kEditWritten = 1,   // appends a line to the target's httpd.ini
    kEditSaved = 2,     // appends a line to the target's auth\local.users
    kDeleteOwn = 4,     // deletes a file of the user's own
    // saves new files in the directories the run made (auth, doc) and in a
    // folder of their own in doc
    kSaveCreated = 8,
};

inline const std::vector<std::pair<unsigned, const char*>>& ActionNames() {
    static const std::vector<std::pair<unsigned, const char*>> names = {
        {0, "none"},        {kEditWritten, "edit-written"}, {kEditSaved, "edit-saved"},
        {kDeleteOwn, "delete-own"}, {kSaveCreated, "save-created"},
        {kEditWritten | kEditSaved | kDeleteOwn | kSaveCreated, "all"},
    };
    return names;
}

// The name ZQ_EXPLORER_ACTIONS gives the actions taken while the run is
// alive (all four together).
inline const char* kLiveActions = "live";

inline std::string ActionText(unsigned actions) {
    for (const auto& [bits, name] : ActionNames()) {
        if (bits == actions) return name;
    }
    return std::to_string(actions);
}

struct Trial {
    const Kind* kind = nullptr;
    Fault fault = Fault::Kill;
    std::string point;  // a change number, or (older hooks) a step, hold name or file
    int second = 0;     // the second disturbance's point (0: chosen when the trial runs)
    unsigned actions = 0;
    int heldAt = 0;     // the user acts while the disturbed run is held at this change point
    bool other = false; // the next runs are of the kind's other kind

    std::string Spec() const {
        std::string text = std::string(kind->name) + "/" + NameOf(fault).name + "@" + point;
        if (second > 0) text += "+" + std::to_string(second);
        text += "/" + ActionText(actions);
        if (heldAt > 0) text += "@" + std::to_string(heldAt);
        return other ? text + "/other" : text;
    }
    // The class a failure is counted in.
    std::string Class() const {
        return std::string(kind->name) + "/" + NameOf(fault).name + "/" + (heldAt > 0 ? kLiveActions : ActionText(actions)) +
               (other ? "/other" : "");
    }
};

// "<kind>/<fault>@<point>[+<second>]/<action>[@<held>][/other]"; nullopt when
// it is not one.
inline std::optional<Trial> ParseTrial(const std::string& spec) {
    std::vector<std::string> parts;
    std::istringstream in(spec);
    std::string part;
    while (std::getline(in, part, '/')) parts.push_back(part);
    if (parts.size() < 3 || parts.size() > 4 || (parts.size() == 4 && parts[3] != "other")) return std::nullopt;
    Trial trial;
    trial.kind = FindKind(parts[0]);
    trial.other = parts.size() == 4;
    const size_t at = parts[1].find('@');
    if (trial.kind == nullptr || at == std::string::npos) return std::nullopt;
    const std::string fault = parts[1].substr(0, at);
    bool known = false;
    for (const FaultName& f : Faults()) {
        if (fault == f.name) {
            trial.fault = f.fault;
            known = true;
        }
    }
    if (!known) return std::nullopt;
    trial.point = parts[1].substr(at + 1);
    const size_t plus = trial.point.rfind('+');
    if (plus != std::string::npos) {
        trial.second = std::atoi(trial.point.c_str() + plus + 1);
        trial.point.resize(plus);
    }
    std::string action = parts[2];
    if (const size_t held = action.find('@'); held != std::string::npos) {
        trial.heldAt = std::atoi(action.c_str() + held + 1);
        if (trial.heldAt <= 0) return std::nullopt;
        action.resize(held);
    }
    known = false;
    for (const auto& [bits, name] : ActionNames()) {
        if (action == name) {
            trial.actions = bits;
            known = true;
        }
    }
    if (!known) return std::nullopt;
    return trial;
}

// ------------------------------------------------------------ the machines

// What a scan of a machine notes of each entry.
struct Entry {
    char type = 'f';  // 'f' file, 'd' directory, 'l' link, 'o' other
    unsigned mode = 0;
    std::string content;    // a file's, with the machine's own root written "<root>"; a link's target
    bool anyContent = false;  // differs between two undisturbed runs (a log, a salt, a time)
    bool mayBeMissing = false;  // a run's log, which lies where it could be written
};

// A text with each time of these days (seconds since 1970, as the account
// files note a password's change) written "<time>": two runs a second
// apart write the same file.
inline std::string WithoutTimes(const std::string& text) {
    const long long now = static_cast<long long>(::time(nullptr));
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end = i;
        while (end < text.size() && end - i < 11 && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        const bool alone = (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))) &&
                           (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end])));
        if (end - i == 10 && alone && std::llabs(std::atoll(text.substr(i, 10).c_str()) - now) < 3 * 86400) {
            out += "<time>";
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Every entry below root (relative paths), by lstat.
inline std::map<std::string, Entry> Scan(const std::string& root) {
    std::map<std::string, Entry> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        Entry entry;
        entry.type = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'o';
        entry.mode = st.st_mode & 07777;
        if (entry.type == 'f') {
            entry.content = WithoutTimes(zqtest::ReadHostFile(it->path()));
            for (size_t at = entry.content.find(root); at != std::string::npos; at = entry.content.find(root, at)) {
                entry.content.replace(at, root.size(), "<root>");
            }
        } else if (entry.type == 'l') {
            entry.content = fs::read_symlink(it->path(), error).string();
        }
        entries[fs::relative(it->path(), root).string()] = entry;
    }
    return entries;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Marks what differs between two scans of machines the same runs left.
inline void MarkVarying(std::map<std::string, Entry>& entries, const std::map<std::string, Entry>& again) {
    for (auto& [path, entry] : entries) {
        const auto other = again.find(path);
        // A log tells each run's own story, appended to by every run.
        if (other == again.end() || other->second.content != entry.content || EndsWith(path, ".log")) {
            entry.anyContent = true;
        }
    }
}

// The package manager's database, and the files derived from it.
inline const char* const kDatabase = "drive_c/Windows/zqokiv.db";
inline const char* const kDerivedFiles[] = {"drive_c/Windows/zqokiv.idx", "drive_c/Windows/zqokiv.pdx"};

// The package database as a set of records: each record's text, sorted,
// after the text around them. The records' order is the order the packages
// went in, which a later run may change without changing any record (an
// install over packages that stayed); what they say is what counts.
inline std::string DatabaseRecords(const std::string& text) {
    static const std::string open = "<KIVHeader>", close = "</KIVHeader>";
    std::vector<std::string> records;
    std::string around;
    size_t at = 0;
    for (size_t start; (start = text.find(open, at)) != std::string::npos;) {
        const size_t end = text.find(close, start);
        if (end == std::string::npos) break;
        around += text.substr(at, start - at);
        records.push_back(text.substr(start, end + close.size() - start));
        at = end + close.size();
    }
    around += text.substr(at);
    std::sort(records.begin(), records.end());
    for (const std::string& record : records) around += record;
    return around;
}

inline const char* const kHive = "registry/hklm.hive";

// The registry without a run's id: a run drops its record before its id,
// so that a record it cannot remove stays bound to the machine; an id whose
// deletion failed after that binds nothing, and the next run writes its
// own over it.
inline std::string HiveWithoutRunId(const std::string& text) {
    static const std::string key = "[SOFTWARE\\OdxSetup]\n";
    const size_t at = text.find(key);
    if (at == std::string::npos) return text;
    const size_t end = text.find("\n[", at + key.size());
    return text.substr(0, at) + (end == std::string::npos ? std::string() : text.substr(end + 1));
}

inline std::string Octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", mode);
    return text;
}


inline std::string WithoutCr(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

// A run of setup.exe: its exit code (-1 when a signal ended it) and output.
struct Run {
    int exitCode = -1;
    std::string err;
    bool notHeld = false;  // a busy trial whose run never reached its point, or held the lock there
};

// The explorer's directory: the medium, a template machine per base, the
// reference (undisturbed) run of each kind, and a directory per trial.
class Explorer {
public:
    Explorer() {
        std::string parent;
        if (const char* dir = std::getenv("ZQ_EXPLORER_DIR")) {
            parent = dir;
        } else if (struct statvfs shm {}; ::access("/dev/shm", W_OK) == 0 && ::statvfs("/dev/shm", &shm) == 0 &&
                   static_cast<uint64_t>(shm.f_bavail) * shm.f_frsize >= (uint64_t{4} << 30)) {
            // Runs sync what they write; on a tmpfs that costs nothing, and a
            // killed process leaves the same files there as on a disk. A
            // machine with its copies takes up to 100 MB (setup.exe is in
            // the target and in the copy of the previous product).
            parent = "/dev/shm";
        } else {
            parent = fs::temp_directory_path();
        }
        std::string pattern = parent + "/zqexplorer.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << pattern;
            return;
        }
        work_ = pattern;
        setuptest::MakeMedium(work_ + "/medium");
        // The program copies itself into the target, and a replacing upgrade
        // copies the target aside: without its debugging sections (nine
        // tenths of it) every machine of a trial is that much smaller to
        // copy. The code that runs is the same.
        zqtest::RunHostTool({"strip", "--strip-debug", work_ + "/medium/setup.exe"}, nullptr);
    }
    ~Explorer() {
        const char* keep = std::getenv("ZQ_EXPLORER_KEEP");
        std::error_code ignored;
        if (!work_.empty() && (keep == nullptr || std::string(keep) != "1")) fs::remove_all(work_, ignored);
    }
    Explorer(const Explorer&) = delete;
    Explorer& operator=(const Explorer&) = delete;

    const std::string& Work() const { return work_; }

    // The environment of a run on the machine in directory (whose root is
    // directory/m).
    std::map<std::string, std::string> Environment(const std::string& directory) const {
        return {{"ZQ_SYSTEM_ROOT", directory + "/m"},
                {"ZQ_TEST_SERVICE_LOG", directory + "/service.log"},
                {"LC_ALL", ""},
                {"LANG", "C.UTF-8"},
                {"ZQ_SETUP_CHANGES_LOG", ""},
                {"ZQ_SETUP_KILL_AT_CHANGE", ""},
                {"ZQ_SETUP_CRASH_SIGNAL", ""},
                {"ZQ_SETUP_FAIL_AT_CHANGE", ""},
                {"ZQ_SETUP_CRASH_AT", ""},
                {"ZQ_TEST_FULL_DISK_AT", ""},
                {"ZQ_TEST_HOLD_AT", ""}};
    }

    setuptest::RunningChild Start(const std::string& directory, const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& extra = {}) const {
        std::map<std::string, std::string> env = Environment(directory);
        for (const auto& [name, value] : extra) env[name] = value;
        return setuptest::StartChild(work_ + "/medium/setup.exe", arguments, env);
    }

    Run Setup(const std::string& directory, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& extra = {}) const {
        const setuptest::ChildResult result = Start(directory, arguments, extra).Finish();
        return Run{result.exitCode, result.err, false};
    }

    // The restart of the machine in directory: the deletions an uninstall
    // left to it are done.
    void Restart(const std::string& directory) const {
        const setuptest::ChildResult result = setuptest::RunChild(ZQ_REBOOT_TOOL, {}, Environment(directory));
        EXPECT_EQ(0, result.exitCode) << result.err;
    }

    int Kivtool(const std::string& directory, const std::vector<std::string>& arguments, std::string* out) const {
        std::vector<std::string> argv = arguments;
        const setuptest::ChildResult result = setuptest::RunChild(ZQ_KIVTOOL, argv, Environment(directory));
        if (out != nullptr) *out = result.out;
        return result.exitCode;
    }

    // The installed packages' names, sorted.
    std::vector<std::string> Packages(const std::string& directory) const {
        std::string out;
        Kivtool(directory, {"query"}, &out);
        std::vector<std::string> names;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream in(line);
            std::string field;
            while (std::getline(in, field, '\t')) fields.push_back(field);
            if (fields.size() >= 2 && fields[0] == "0") names.push_back(fields[1]);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The template machine of a base, built once: directory/m.
    const std::string& Template(Base base) {
        auto found = templates_.find(base);
        if (found != templates_.end()) return found->second;
        const std::string directory = work_ + "/template" + std::to_string(static_cast<int>(base));
        const std::string root = directory + "/m";
        fs::create_directories(root + "/drive_c/Data");
        setuptest::WriteFile(root + "/drive_c/Data/notes.txt", "the user's notes in Data\r\n");
        if (base != Base::Empty) {
            const Run installed = Setup(directory, {"-s", "-d", "C:\\ZQ", "-admin", "secret"});
            EXPECT_EQ(0, installed.exitCode) << installed.err;
            fs::create_directories(root + "/drive_c/ZQ/mydata");
            setuptest::WriteFile(root + "/drive_c/ZQ/mydata/notes.txt", "the user's notes\r\n");
            setuptest::WriteFile(root + "/drive_c/ZQ/doc/mine.txt", "the user's page in doc\r\n");
        }
        if (base == Base::InstalledWithApp) {
            const std::string package = uninstalltest::BuildPackage(
                directory + "/work", {"other-app", true, {}, {{"otherapp/bin/other.txt", "other"}}, "%ODXROOT%"});
            EXPECT_EQ(0, Kivtool(directory, {"install", package}, nullptr));
            fs::remove_all(directory + "/work");
        }
        fs::remove(directory + "/service.log");
        return templates_[base] = directory;
    }

    // A copy of the template as the machine of a trial, in directory.
    void CopyMachine(Base base, const std::string& directory) {
        const std::string from = Template(base);
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        fs::create_directories(directory);
        EXPECT_EQ(0, zqtest::RunHostTool({"cp", "-a", from + "/m", directory + "/m"}, nullptr));
    }

private:
    std::string work_;
    std::map<Base, std::string> templates_;
};

// ----------------------------------------------------- the undisturbed run

// A change the run announced: its number, kind and path.
struct Change {
    int number = 0;
    std::string kind;
    std::string path;
};

inline std::vector<Change> ReadChanges(const std::string& hostFile) {
    std::vector<Change> changes;
    std::istringstream lines(zqtest::ReadHostFile(hostFile));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab1 = line.find('\t');
        const size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) continue;
        changes.push_back({std::atoi(line.substr(0, tab1).c_str()), line.substr(tab1 + 1, tab2 - tab1 - 1),
                           line.substr(tab2 + 1)});
    }
    return changes;
}

// A machine a run may rightly leave: every entry, the installed packages,
// and whether the product is installed (in target).
struct State {
    std::map<std::string, Entry> entries;
    std::vector<std::string> packages;
    bool installed = false;
    std::string target;  // its Windows path
};

// What the undisturbed run of a kind does and leaves, and what the run of
// the other kind leaves after it, or instead of it.
struct Reference {
    bool changePoints = false;        // setup.exe lists its change points
    std::vector<Change> changes;
    std::map<std::string, Entry> entries;  // the machine it leaves
    std::vector<std::string> packagesBefore;
    std::vector<std::string> packagesAfter;
    State after;
    State afterTwice;  // the kind's run again after it (an install over the one it made)
    State otherFromBefore;
    State otherFromAfter;
    State otherFromTwice;  // after the kind's run done twice (a recovering run that went on to its own)
};

// The steps of the older hooks, for a setup.exe without change points.
inline std::vector<std::string> StepPoints(const Kind& kind, Fault fault) {
    if (fault == Fault::Busy) {
        return kind.uninstall ? std::vector<std::string>{"start", "uninstall"}
                              : std::vector<std::string>{"start", "settings", "packages"};
    }
    if (fault == Fault::Kill || fault == Fault::KillTwice) {
        std::vector<std::string> steps;
        if (kind.uninstall) {
            steps = {"removing", "removed"};
        } else {
            if (kind.base != Base::Empty) steps.push_back("started");
            if (kind.arguments[1] == "-new") {
                for (const char* step : {"copying", "copied-tree", "copied", "saved"}) steps.push_back(step);
            }
            for (const char* step :
                 {"prepared", "packages", "committed", "completion", "shortcuts", "inirecorded", "iniplaced"}) {
                steps.push_back(step);
            }
        }
        for (std::string& step : steps) step = std::string(kind.stepKind) + "." + step;
        return steps;
    }
    // The full disk hook fails every write of a file from the start.
    if (fault != Fault::NoSpaceOn) return {};
    const std::string target = std::string("C:\\") + kind.target;
    return {target + "\\httpd.ini", target + "\\auth\\local.users", target + "\\VERSION", target + "\\setup.exe",
            "C:\\Windows\\odxsetup.run"};
}

// Whether the user can act while the run is held before its fault: not
// where the fault holds the run itself (one hold per process).
inline bool MayActWhileAlive(const FaultName& fault) {
    return fault.first != How::Busy && !(fault.where == Where::RollBack && fault.second == How::Busy);
}

// The trials of a kind: every point with every fault and action; a
// "live" action (kLive) is the four actions together while the run is held
// at a point up to the fault's, chosen from the trial's text. Half the
// trials, chosen so too, go on with the kind's other kind.
constexpr unsigned kLive = 1u << 16;

inline std::vector<Trial> TrialsOf(const Kind& kind, const Reference& reference,
                                   const std::vector<unsigned>& actions) {
    std::vector<Trial> trials;
    for (const FaultName& fault : Faults()) {
        std::vector<std::string> points;
        if (reference.changePoints) {
            for (const Change& change : reference.changes) points.push_back(std::to_string(change.number));
        } else if (fault.where == Where::None || fault.fault == Fault::KillTwice) {
            points = StepPoints(kind, fault.fault);
        }
        for (const std::string& point : points) {
            for (unsigned action : actions) {
                Trial trial;
                trial.kind = &kind;
                trial.fault = fault.fault;
                trial.point = point;
                trial.actions = action & ~kLive;
                if (action & kLive) {
                    if (!reference.changePoints || !MayActWhileAlive(fault)) continue;
                    trial.actions = kEditWritten | kEditSaved | kDeleteOwn | kSaveCreated;
                    const size_t hash = std::hash<std::string>()(trial.Spec() + "/live");
                    trial.heldAt = 1 + static_cast<int>(hash % static_cast<size_t>(std::atoi(point.c_str())));
                }
                trial.other = std::hash<std::string>()(trial.Spec() + "/other") % 2 == 1;
                if (fault.fault == Fault::KillTwice) {
                    // The recovering run's own point, chosen from the trial's
                    // text so that the same trial always kills at the same one.
                    const size_t hash = std::hash<std::string>()(trial.Spec());
                    const int limit = reference.changePoints ? std::atoi(point.c_str()) + 2 : 1;
                    trial.second = 1 + static_cast<int>(hash % static_cast<size_t>(limit));
                }
                trials.push_back(trial);
            }
        }
    }
    return trials;
}

// -------------------------------------------------------------- one trial

class TrialRun {
public:
    TrialRun(Explorer& explorer, const Trial& trial, const Reference& reference, const std::string& directory)
        : x_(explorer), trial_(trial), kind_(*trial.kind), fault_(NameOf(trial.fault)), ref_(reference),
          dir_(directory) {}

    // Runs the trial: the problems found (none when it passed), and notes.
    std::vector<std::string> Go() {
        x_.CopyMachine(kind_.base, dir_);
        before_ = Scan(Root());
        if (fault_.where == Where::RollBack && trial_.second == 0) {
            if (!ChooseRollBackPoint()) return problems_;
            x_.CopyMachine(kind_.base, dir_);
        }
        const Run disturbed = Disturbed();
        exits_ = "exits: " + std::to_string(disturbed.exitCode);
        if (disturbed.notHeld) {
            notes_.push_back("the run never reached its point");
            return problems_;
        }
        CheckRun("the disturbed run", disturbed, /*mayBeKilled=*/KilledByTrial(), {&ref_.after});
        if (fault_.first == How::Fail && disturbed.exitCode > 0) CheckCauseNamed(disturbed);
        if (disturbed.exitCode >= 0) CheckRestoredClaim(disturbed);
        removalEndedUnfinished_ =
            kind_.uninstall && disturbed.exitCode > 0 && !fs::exists(OnC("Windows/odxsetup.run"));
        // A failed run that keeps no record has nothing left for the next
        // run: unless its roll-back says it stopped, it left one whole
        // machine, the one it found (or, past its commit, the one it meant
        // to leave).
        if (disturbed.exitCode > 0 && !fs::exists(OnC("Windows/odxsetup.run")) &&
            Logs().find("The roll-back did not finish") == std::string::npos) {
            CheckWholeMachine("after the disturbed run failed");
        }
        if (trial_.heldAt > 0) {
            // What the run did after the user acted is done: undone, or
            // carried on to its end.
            if (disturbed.exitCode >= 0) CheckActions(" by the disturbed run's end", disturbed.exitCode == 0);
            // Gone on to its end, it did its own work after the user acted.
            recoveringWorked_ = disturbed.exitCode == 0;
        } else {
            ApplyActions();
        }

        if (fault_.where == Where::Recovery) {
            if (trial_.second == 0 && !ChooseRecoveryPoint()) return problems_;
            const Run recovering = RecoveringRun();
            exits_ += ", " + std::to_string(recovering.exitCode);
            if (fault_.second == How::Kill && recovering.exitCode >= 0) notes_.push_back("the second kill was not reached");
            CheckRun("the recovering run", recovering, fault_.second == How::Kill, {&ref_.after});
        }
        std::vector<Run> runs;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (trial_.other && kind_.uninstall) x_.Restart(dir_);
            if (attempt == 0) {
                // Held once it has finished what the disturbed run left and
                // before its own work, which may rightly replace settings.
                runs.push_back(NextRunCheckedAtItsStart());
            } else {
                runs.push_back(x_.Setup(dir_, NextArguments()));
            }
            const Run& run = runs.back();
            exits_ += ", " + std::to_string(run.exitCode);
            CheckRun(attempt == 0 ? "the next run" : "the run after it", run, false, FinalStates());
            if (run.exitCode == 0) break;
            if (NextUninstalls() && run.exitCode == 118 && !ProductInstalled()) break;
        }
        const Run& last = runs.back();
        if (last.exitCode != 0 && !(NextUninstalls() && last.exitCode == 118)) {
            Problem("the plain runs did not finish: the last ended with " + std::to_string(last.exitCode) + ": " +
                    FirstLine(last.err));
        }
        CheckFinalMachine();
        return problems_;
    }

    const std::vector<std::string>& Notes() const { return notes_; }
    // The exit codes of the runs in order (-1: killed).
    const std::string& Exits() const { return exits_; }
    // The trial's text, with the second point it chose.
    std::string Spec() const { return trial_.Spec(); }

    // The logs of the machine, for a failure message.
    std::string Logs() const {
        std::string text;
        for (const std::string& place : {std::string("Windows/Temp"), std::string("ZQ"), std::string("New")}) {
            const std::string file = OnC(place + "/odxinstall.log");
            if (fs::exists(file)) text += "--- C:\\" + place + "\\odxinstall.log\n" + WithoutCr(zqtest::ReadHostFile(file));
        }
        return text;
    }

private:
    std::string Root() const { return dir_ + "/m"; }
    std::string OnC(const std::string& relative) const { return Root() + "/drive_c/" + relative; }
    std::string TargetHost() const { return OnC(kind_.target); }
    std::string TargetWindows() const { return std::string("C:\\") + kind_.target; }
    std::string UserLine(const char* what) const { return "; the user's line (" + std::string(what) + ") after " +
                                                          trial_.Spec() + "\r\n"; }

    void Problem(const std::string& text) { problems_.push_back(text); }

    static std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    // The runs after the disturbed one: of its own kind, or of the other.
    std::vector<std::string> NextArguments() const { return trial_.other ? OtherArguments(kind_) : kind_.arguments; }
    bool NextUninstalls() const { return trial_.other ? !kind_.uninstall : kind_.uninstall; }
    // What the last of them may rightly leave.
    std::vector<const State*> FinalStates() const {
        if (trial_.other) return {&ref_.otherFromBefore, &ref_.otherFromAfter, &ref_.otherFromTwice};
        return {&ref_.after, &ref_.afterTwice};
    }

    // Where a run is held once it has finished what an earlier run left and
    // before its own work. An uninstall has no start point of its own; it
    // is held before its first package goes.
    static const char* OwnWorkPoint(bool uninstall) { return uninstall ? "uninstall" : "start"; }
    // Where a run has finished an interrupted one.
    static constexpr const char* kRecovered = "recovered";
    // Where a run begins its own roll-back.
    static constexpr const char* kRollBack = "rollback";

    // A run held at a hook's step: onHeld acts while it is held. held (when
    // given) says whether the run got there. Every run is also held once it
    // has finished an interrupted one (which comes before any step of its
    // own work); one the user acts in (acts) also where its own roll-back
    // begins: what it changes from there on is no work of its way forward.
    Run HeldRun(const std::vector<std::string>& arguments, std::map<std::string, std::string> env,
                const std::string& step, const std::string& holdDirectory, const std::function<void()>& onHeld,
                bool* held = nullptr, bool acts = false) {
        zqtest::HoldPoint hold(dir_ + "/" + holdDirectory,
                               step + "," + kRecovered + (acts ? std::string(",") + kRollBack : std::string()));
        for (const auto& [name, value] : hold.Environment()) env[name] = value;
        setuptest::RunningChild child = x_.Start(dir_, arguments, env);
        bool reached = false;
        while (hold.WaitHeld(child.Pid())) {
            const std::string at = hold.HeldStep();
            if (at == kRecovered) {
                // As at the start of the run's own work, which it may never
                // reach (an uninstall that finds nothing left).
                // (A removal finished is the kind's own work done.)
                CheckActions(" once the interrupted run was finished",
                             /*afterOwnWork=*/recoveringWorked_ || kind_.uninstall);
                atRecovered_ = true;
                CheckWholeMachine("once the interrupted run was finished");
                atRecovered_ = false;
            } else if (at == kRollBack) {
                rollBackFrom_ = 1;
                for (const Change& change : ReadChanges(dir_ + "/disturbed-changes.log")) {
                    rollBackFrom_ = std::max(rollBackFrom_, change.number + 1);
                }
            } else {
                reached = true;
                onHeld();
            }
            hold.Release();
        }
        if (held != nullptr) *held = reached;
        const setuptest::ChildResult result = child.Finish();
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        // (A run killed, or ended before its log, never wrote the report.)
        if (std::exchange(recordWordOwed_, false)) {
            const std::string logs = Logs();
            if (logs.find("was interrupted at the step") != std::string::npos &&
                logs.find(kRecordKept) == std::string::npos) {
                Problem("once the interrupted run was finished its record stayed, and no log says why");
            }
        }
        return Run{result.exitCode, result.err, false};
    }

    // Makes the package manager busy from now until the held run ends:
    // false where the run holds it itself (inside one of its calls).
    bool TakePackageManager() {
        const std::string lock = OnC("Windows/zqokiv.lck");
        lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        return lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
    }

    Run NextRunCheckedAtItsStart() {
        bool held = false;
        const Run run = HeldRun(NextArguments(), {}, OwnWorkPoint(NextUninstalls()), "hold-next", [&] {
            // Killed in its own work, the recovering run may rightly have
            // done to the user's files what the kind's run does (a
            // replacing upgrade's new accounts, a complete uninstall).
            CheckActions(" by the next run's start", /*afterOwnWork=*/recoveringWorked_);
        }, &held);
        if (!held) notes_.push_back("the next run ended before its start");
        return run;
    }

    // The run that recovers the disturbed one, disturbed in its turn at one
    // of its own points: checked where it would begin its own work, should
    // it get there (unless the disturbance holds it).
    Run RecoveringRun() {
        const std::string point = std::to_string(trial_.second);
        std::map<std::string, std::string> env;
        if (fault_.second == How::Busy) {
            env["ZQ_SETUP_LOCK_WAIT_MS"] = "0";
            bool taken = false;
            bool held = false;
            const Run run = HeldRun(kind_.arguments, env, "change." + point, "hold-recovering",
                                    [&] { taken = TakePackageManager(); }, &held);
            if (!held || !taken) notes_.push_back("the package manager was not made busy in the recovery: never reached");
            return run;
        }
        if (!ref_.changePoints) {
            env["ZQ_SETUP_CRASH_AT"] = "recovery.decided";
        } else if (fault_.second == How::Kill) {
            env["ZQ_SETUP_KILL_AT_CHANGE"] = point;
        } else {
            env["ZQ_SETUP_FAIL_AT_CHANGE"] = point;
            env["ZQ_SETUP_FAIL_ERRNO"] = fault_.secondErrno;
            env["ZQ_SETUP_FAIL_MODE"] = "once";
        }
        return HeldRun(kind_.arguments, env, OwnWorkPoint(kind_.uninstall), "hold-recovering", [&] {
            CheckActions(" by the recovering run's start", /*afterOwnWork=*/false);
            recoveringWorked_ = true;
        });
    }

    // The recovery's own points (those before its own work), by a run of
    // it on a copy of the machine; one of them chosen from the trial's text.
    bool ChooseRecoveryPoint() {
        const std::string probe = dir_ + "/probe";
        std::error_code ignored;
        fs::remove_all(probe, ignored);
        fs::create_directories(probe);
        EXPECT_EQ(0, zqtest::RunHostTool({"cp", "-a", Root(), probe + "/m"}, nullptr));
        const std::string log = probe + "/changes.log";
        size_t count = 0;
        {
            zqtest::HoldPoint hold(probe + "/hold", OwnWorkPoint(kind_.uninstall));
            std::map<std::string, std::string> env = hold.Environment();
            env["ZQ_SETUP_CHANGES_LOG"] = log;
            setuptest::RunningChild child = x_.Start(probe, kind_.arguments, env);
            if (hold.WaitHeld(child.Pid())) {
                count = ReadChanges(log).size();
                hold.Release();
            } else {
                child.Finish();
                count = ReadChanges(log).size();
            }
        }
        fs::remove_all(probe, ignored);
        if (count == 0) {
            notes_.push_back("the recovery makes no change: its point never reached");
            return false;
        }
        trial_.second = 1 + static_cast<int>(std::hash<std::string>()(trial_.Spec()) % count);
        return true;
    }

    // The points of the disturbed run's own roll-back (those after its
    // fault, its record's writes aside), by a run of it disturbed alone; one
    // chosen from the trial's text, a package manager's change where the
    // package manager is to be busy.
    bool ChooseRollBackPoint() {
        std::map<std::string, std::string> env = FirstFaultEnvironment();
        const std::string log = dir_ + "/probe-changes.log";
        env["ZQ_SETUP_CHANGES_LOG"] = log;
        // A fault the run goes on past (a record write it retries) leaves
        // no roll-back: what comes after is the run's own work, which the
        // first faults explore.
        if (x_.Setup(dir_, kind_.arguments, env).exitCode == 0) {
            notes_.push_back("the first fault alone does not fail the run: the roll-back's point never reached");
            return false;
        }
        std::vector<int> after;
        std::vector<int> packageManager;
        for (const Change& change : ReadChanges(log)) {
            // The roll-back's own acts (its record's writes are explored as
            // the run's other points are).
            if (change.number <= std::atoi(trial_.point.c_str()) || change.kind == "record" || change.kind == "reserve") {
                continue;
            }
            after.push_back(change.number);
            if (change.kind.rfind("kiv-", 0) == 0) packageManager.push_back(change.number);
        }
        if (fault_.second == How::Busy && !packageManager.empty()) after = packageManager;
        if (after.empty()) {
            notes_.push_back("the run makes no change after its fault: the roll-back's point never reached");
            return false;
        }
        trial_.second = after[std::hash<std::string>()(trial_.Spec()) % after.size()];
        return true;
    }

    bool KilledByTrial() const {
        return fault_.first == How::Kill || (fault_.where == Where::RollBack && fault_.second == How::Kill);
    }

    // The change the trial failed, when setup.exe lists its changes.
    const Change* FailedChange() {
        if (!ref_.changePoints) return nullptr;
        // The user's acts while the run was held may give it more or fewer
        // changes from there on (a file saved in a directory it deletes):
        // its own list says which change bore the number.
        if (trial_.heldAt > 0) disturbedChanges_ = ReadChanges(dir_ + "/disturbed-changes.log");
        for (const Change& change : trial_.heldAt > 0 ? disturbedChanges_ : ref_.changes) {
            if (std::to_string(change.number) == trial_.point) return &change;
        }
        return nullptr;
    }

    // A run ended by the failed change says why in plain words, names what
    // it could not write, and exits with a code README gives for a step
    // whose change failed.
    void CheckCauseNamed(const Run& run) {
        static const std::set<int> kStepCodes = {103, 104, 107, 108, 111, 118, 119, 122, 128, 129, 133};
        const size_t at = run.err.find(" (result ");
        const size_t begin = at == std::string::npos ? 0 : run.err.rfind('\n', at) + 1;
        const std::string line = FirstLine(run.err.substr(at == std::string::npos ? 0 : begin));
        if (kStepCodes.count(run.exitCode) == 0) {
            Problem("the failed change ended the run with " + std::to_string(run.exitCode) +
                    ", a code README gives for no failed change: " + line);
        }
        std::string reason =
            setuptest::MessageText(std::string(fault_.errnoName) == "ENOSPC" ? "SID_CAUSE_NO_SPACE" : "SID_CAUSE_IO_ERROR");
        if (const size_t detail = reason.find("%s"); detail != std::string::npos) {
            reason.replace(detail, 2, std::strerror(EIO));
        }
        if (line.find(reason) == std::string::npos) {
            Problem("the line does not say why the change failed (" + reason + "): " + line);
        }
        // From then on every change fails alike: the one that ends the run
        // need not be the first.
        const Change* change = std::string(fault_.mode) == "once" ? FailedChange() : nullptr;
        if (change == nullptr) return;
        // The package manager's changes name no file; a working copy in the
        // temporary directory is named by what it is a copy of.
        // A file is named in its Windows form (the record's own files, of
        // the host's, by their host paths).
        std::string named;
        std::string host;
        if (change->kind == "registry-set" || change->kind == "registry-delete") {
            named = Root() + "/registry/hklm.hive";
        } else if (change->path.rfind("C:\\", 0) == 0 && change->path.rfind("C:\\Windows\\Temp\\", 0) != 0 &&
                   change->kind.rfind("kiv-", 0) != 0) {
            named = change->path;
            host = OnC(change->path.substr(3));
            std::replace(host.begin(), host.end(), '\\', '/');
        }
        if (!named.empty() && line.find(named) == std::string::npos &&
            (host.empty() || line.find(host) == std::string::npos)) {
            Problem("the line does not name " + named + ", whose " + change->kind + " failed: " + line);
        }
    }

    // The hooks of the first disturbance (a busy package manager is a hold).
    std::map<std::string, std::string> FirstFaultEnvironment() const {
        std::map<std::string, std::string> env;
        if (fault_.first == How::Kill || fault_.first == How::Term) {
            env[ref_.changePoints ? "ZQ_SETUP_KILL_AT_CHANGE" : "ZQ_SETUP_CRASH_AT"] = trial_.point;
            if (fault_.first == How::Term) env["ZQ_SETUP_CRASH_SIGNAL"] = "TERM";
        } else if (fault_.first == How::Fail) {
            if (ref_.changePoints) {
                env["ZQ_SETUP_FAIL_AT_CHANGE"] = trial_.point;
                env["ZQ_SETUP_FAIL_ERRNO"] = fault_.errnoName;
                env["ZQ_SETUP_FAIL_MODE"] = fault_.mode;
            } else {
                env["ZQ_TEST_FULL_DISK_AT"] = trial_.point;
            }
        }
        return env;
    }

    Run Disturbed() {
        std::map<std::string, std::string> env = FirstFaultEnvironment();
        const std::string second = std::to_string(trial_.second);
        std::string holdStep;
        if (fault_.where == Where::RollBack) {
            if (fault_.second == How::Kill) {
                env["ZQ_SETUP_KILL_AT_CHANGE"] = second;
            } else if (fault_.second == How::Fail) {
                env["ZQ_SETUP_FAIL_AT_CHANGE"] = second;
                env["ZQ_SETUP_FAIL_ERRNO"] = fault_.secondErrno;
                env["ZQ_SETUP_FAIL_MODE"] = "once";
            } else {
                holdStep = "change." + second;
            }
        }
        if (fault_.first == How::Busy) holdStep = ref_.changePoints ? "change." + trial_.point : trial_.point;
        if (trial_.heldAt > 0) {
            holdStep = "change." + std::to_string(trial_.heldAt);
            std::error_code ignored;
            fs::remove(dir_ + "/disturbed-changes.log", ignored);
            env["ZQ_SETUP_CHANGES_LOG"] = dir_ + "/disturbed-changes.log";
        }
        if (holdStep.empty()) {
            Run run = x_.Setup(dir_, kind_.arguments, env);
            if (fault_.first == How::Kill && run.exitCode >= 0) notes_.push_back("the kill was not reached");
            return run;
        }
        bool held = false;
        bool taken = true;
        if (trial_.heldAt == 0) env["ZQ_SETUP_LOCK_WAIT_MS"] = "0";
        Run run = HeldRun(kind_.arguments, env, holdStep, "hold", [&] {
            if (trial_.heldAt > 0) {
                ApplyActions();
            } else {
                // Where the run is inside a package-manager call it holds
                // the lock itself: nothing else can make the package
                // manager busy there, and the trial does not apply.
                taken = TakePackageManager();
            }
        }, &held, /*acts=*/trial_.heldAt > 0);
        if (trial_.heldAt > 0) NoteChangedByTheRunLater();
        if (!held || !taken) {
            notes_.push_back(!held ? "the run ended before its hold: never reached"
                                   : "the run held the package manager itself there: never reached");
            run.notHeld = true;
        }
        if (KilledByTrial() && run.exitCode >= 0) notes_.push_back("the kill was not reached");
        return run;
    }

    // Files the user edited while the run was held that the run itself
    // writes again on its way forward (its own list of changes from the
    // hold to its roll-back, if any: a cancel takes effect at the run's
    // next cancellation point, and a fault it goes on past is no end): the
    // run's own write may rightly replace the user's line there. Nothing a
    // roll-back does counts: it puts back only what the run took away.
    void NoteChangedByTheRunLater() {
        static const std::set<std::string> kWrites = {"write", "replace", "copy", "create", "rename"};
        for (const Change& change : ReadChanges(dir_ + "/disturbed-changes.log")) {
            if (change.number < trial_.heldAt || kWrites.count(change.kind) == 0) continue;
            if (rollBackFrom_ > 0 && change.number >= rollBackFrom_) break;
            for (const auto& [file, line] : kept_) {
                if (change.path == WindowsOf(file)) replacedByRun_.insert(file);
            }
        }
    }

    // An exit status and a result line that are true; a success leaves one
    // of the machines it may.
    void CheckRun(const std::string& which, const Run& run, bool mayBeKilled, const std::vector<const State*>& states) {
        if (run.exitCode < 0) {
            if (!mayBeKilled) Problem(which + " died by a signal");
            return;
        }
        if (run.exitCode == 0) {
            // A success may still warn (a log that could not be opened); it
            // never says a failure's result.
            if (run.err.find("(result ") != std::string::npos) {
                Problem(which + " ended with 0 but said: " + FirstLine(run.err));
            }
            std::vector<std::string> whole = Closest(states, /*entries=*/false);
            for (const std::string& fault : whole) Problem(which + " ended with 0, yet " + fault);
            return;
        }
        if (run.err.find("(result " + std::to_string(run.exitCode) + ")") == std::string::npos) {
            Problem(which + " ended with " + std::to_string(run.exitCode) + " without a result line saying so: " +
                    FirstLine(run.err));
        }
    }

    // A failed run whose log says it restored the previous machine: the
    // machine is as it was (the packages and a silent verify).
    void CheckRestoredClaim(const Run& run) {
        if (run.exitCode == 0) return;
        // The previous product's line speaks for the product; a saved
        // file's speaks for the product only when the roll-back says it
        // finished (a roll-back that stopped names what it left).
        const std::string logs = Logs();
        static const std::regex product("The previous installation in [^\n]* was restored\\.");
        const bool productRestored = std::regex_search(logs, product);
        const bool fileRestored = logs.find("restored as it was") != std::string::npos &&
                                  logs.find("The roll-back did not finish") == std::string::npos;
        if (!productRestored && !fileRestored) return;
        std::string out;
        const int verify = x_.Kivtool(dir_, {"verify"}, &out);
        if (verify != 0 || !out.empty()) {
            Problem("the disturbed run logged a restore, yet kivtool verify says " + std::to_string(verify) + ": " +
                    FirstLine(out));
        }
        if (x_.Packages(dir_) != ref_.packagesBefore) Problem("the disturbed run logged a restore, yet the packages differ");
    }

    // A state with what any run of setup.exe may add to it: its log (new
    // or grown), its lock files (made once, empty, and kept: they are how
    // runs take turns), a record it said it could not remove, and a journal
    // whose record is gone.
    State WithRunTraces(State state, const std::map<std::string, Entry>& now) const {
        for (auto& [path, entry] : state.entries) {
            if (EndsWith(path, ".log")) entry.anyContent = entry.mayBeMissing = true;
        }
        // A record the run could not remove stays whole, with its journal,
        // and the log says so: the next run finishes it.
        bool recordKept = Logs().find(kRecordKept) != std::string::npos;
        // Where the interrupted run had no log yet, the recovery's word is
        // kept for the recovering run's own log, which it opens after this
        // point: the word is owed, and asked for once the run has ended.
        if (!recordKept && atRecovered_ && now.count("drive_c/Windows/odxsetup.run") != 0) {
            recordKept = recordWordOwed_ = true;
        }
        // A journal without its record names nothing, and the next run's
        // start deletes it.
        const bool journalAlone = now.count("drive_c/Windows/odxsetup.run") == 0;
        const auto isRecord = [&](const std::string& path) {
            return (recordKept && path == "drive_c/Windows/odxsetup.run") ||
                   ((recordKept || journalAlone) && path == "drive_c/Windows/odxsetup.jnl");
        };
        for (const auto& [path, entry] : now) {
            if ((EndsWith(path, ".log") || EndsWith(path, ".lck") || isRecord(path)) &&
                state.entries.count(path) == 0) {
                Entry trace = entry;
                trace.anyContent = true;
                state.entries[path] = trace;
            }
        }
        return state;
    }

    // The machine as it was before the disturbed run: the product and every
    // entry.
    State Before(const std::map<std::string, Entry>& now) const {
        State was;
        was.packages = ref_.packagesBefore;
        was.entries = before_;
        was.installed = kind_.base != Base::Empty;
        was.target = "C:\\ZQ";
        // On an empty machine any run of setup.exe lays down the system's
        // own directories, registry and locks: as a run that finds nothing
        // to do leaves them.
        // (Its logs are there when some run wrote to them.)
        if (kind_.base == Base::Empty) {
            for (const auto& [path, entry] : ref_.otherFromBefore.entries) {
                if (!EndsWith(path, ".log")) was.entries.insert({path, entry});
            }
        }
        return WithRunTraces(was, now);
    }

    // Once a run has finished or undone an install or upgrade, the machine
    // is one of the two whole ones: as it was before the disturbed run, or
    // as the undisturbed run leaves it, with the user's actions (judged on
    // their own) aside. (A removal that failed and said so, keeping no
    // record, may stop halfway; one finished leaves what the restart
    // deletes, which the machine after the last run shows.)
    void CheckWholeMachine(const std::string& when) {
        // (Nor while the trial keeps the package manager busy: it cannot
        // be asked.)
        if (kind_.uninstall || lockFd_ >= 0) return;
        // (Or as the kind's run leaves it done twice: a recovering run
        // that went on to its own work leaves its own record to the next.)
        const std::map<std::string, Entry> now = Scan(Root());
        const State was = Before(now);
        const State meant = WithRunTraces(ref_.after, now);
        const State twice = WithRunTraces(ref_.afterTwice, now);
        for (const std::string& fault : Closest({&was, &meant, &twice}, /*entries=*/true, &now)) {
            Problem(when + " " + fault);
        }
    }

    bool ProductInstalled() const {
        const std::vector<std::string> packages = x_.Packages(dir_);
        return std::find(packages.begin(), packages.end(), "ondara-base") != packages.end();
    }

    std::string Hive() const { return zqtest::ReadHostFile(Root() + "/registry/hklm.hive"); }

    // The faults of the machine against the state closest to it (fewest
    // faults): the product and, with entries, every entry.
    // (scanned: the machine as the caller scanned it just before.)
    std::vector<std::string> Closest(const std::vector<const State*>& states, bool entries,
                                     const std::map<std::string, Entry>* scanned = nullptr) const {
        std::vector<std::string> best;
        bool first = true;
        // The machine is scanned before the package manager's tool is
        // asked: the tool writes its own log, which no run left.
        const std::map<std::string, Entry> now =
            scanned != nullptr ? *scanned : entries ? Scan(Root()) : std::map<std::string, Entry>{};
        // What the machine is, asked once (each question is a run of the
        // package manager's tool), then held against each state.
        const Product product = ProductNow();
        for (const State* state : states) {
            std::vector<std::string> faults;
            CheckProduct(*state, product, &faults);
            if (entries) CompareEntries(*state, now, &faults);
            if (first || faults.size() < best.size()) best = faults;
            first = false;
        }
        return best;
    }

    struct Product {
        int verify = 0;
        std::string verifyOut;
        std::vector<std::string> packages;
        bool entry = false;  // the uninstall entry
        std::string root;    // ODXROOT
    };

    Product ProductNow() const {
        Product product;
        product.verify = x_.Kivtool(dir_, {"verify"}, &product.verifyOut);
        product.packages = x_.Packages(dir_);
        product.entry = Hive().find("[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara]") !=
                        std::string::npos;
        x_.Kivtool(dir_, {"get-registry", "ODXROOT"}, &product.root);
        while (!product.root.empty() && (product.root.back() == '\n' || product.root.back() == '\r')) {
            product.root.pop_back();
        }
        return product;
    }

    // The product as the state has it: installed whole, or gone.
    void CheckProduct(const State& state, const Product& product, std::vector<std::string>* faults) const {
        if (product.verify != 0 || !product.verifyOut.empty()) {
            faults->push_back("kivtool verify says " + std::to_string(product.verify) + ": " +
                              FirstLine(product.verifyOut));
        }
        if (product.packages != state.packages) faults->push_back("the packages are not those of the undisturbed run");
        if (!state.installed) {
            if (product.entry) faults->push_back("the uninstall entry is still there");
            return;
        }
        if (!product.entry) faults->push_back("there is no uninstall entry");
        if (product.root != state.target) faults->push_back("ODXROOT is \"" + product.root + "\"");
        std::string target = OnC(state.target.substr(3));
        for (const char* file : {"VERSION", "setup.exe", "install.ini"}) {
            if (!fs::exists(target + "/" + file)) faults->push_back("the target has no " + std::string(file));
        }
    }

    // Every entry of the machine against the state's, plus the user's
    // actions: what the user saved or kept (and the directories on its
    // way) may be there besides, what they deleted may be missing, a file
    // they edited may hold their line; anything else that is there, missing,
    // of another kind, mode or content is a fault. (A mode as it was
    // before the run is as right as the undisturbed run's.)
    void CompareEntries(const State& state, const std::map<std::string, Entry>& now,
                        std::vector<std::string>* faults) const {
        std::set<std::string> users;
        for (const auto& [path, entry] : now) {
            if (entry.type != 'f') continue;
            for (const auto& [file, line] : kept_) {
                if (entry.content.find(line) != std::string::npos) users.insert(path);
            }
        }
        for (const std::string& directory : userDirectories_) users.insert(fs::relative(directory, Root()).string());
        std::set<std::string> allowed = users;
        for (const std::string& path : users) {
            for (fs::path up = fs::path(path).parent_path(); !up.empty(); up = up.parent_path()) allowed.insert(up);
        }
        // The package manager's indexes are derived from its database and
        // bound to the version of it they describe: the name index is
        // written by whichever read finds it stale (the explorer's own
        // queries too), the path index by the save of a change that read
        // the database without its file lists.
        for (const char* derived : kDerivedFiles) allowed.insert(derived);
        const std::string deleted = deleted_.empty() ? "" : fs::relative(deleted_, Root()).string();
        const std::string target = "drive_c/" + std::string(kind_.target) + "/";
        for (const auto& [path, entry] : state.entries) {
            if (std::find(std::begin(kDerivedFiles), std::end(kDerivedFiles), path) != std::end(kDerivedFiles)) continue;
            const auto found = now.find(path);
            if (found == now.end()) {
                // A completed uninstall may remove at once what the
                // undisturbed one leaves to the restart.
                const bool restarts = !state.installed && (path.rfind(target, 0) == 0 || path.rfind("drive_c/ZQ/", 0) == 0);
                if (path != deleted && !restarts && !entry.mayBeMissing && !LeftOutAndSaid(path, state)) {
                    faults->push_back("missing: " + path);
                }
                continue;
            }
            const Entry& is = found->second;
            const auto before = before_.find(path);
            if (is.type != entry.type) {
                faults->push_back("not of its kind: " + path);
            } else if (is.mode != entry.mode && !(before != before_.end() && before->second.mode == is.mode) &&
                       !EndsWith(path, ".log")) {
                // (A log is made by whichever run writes to it first.)
                faults->push_back("the mode of " + path + " is " + Octal(is.mode) + ", the undisturbed run leaves " +
                                  Octal(entry.mode));
            } else if (!entry.anyContent && is.content != entry.content && users.count(path) == 0 &&
                       (path != kDatabase || DatabaseRecords(is.content) != DatabaseRecords(entry.content)) &&
                       (path != kHive || HiveWithoutRunId(is.content) != HiveWithoutRunId(entry.content))) {
                faults->push_back("the content of " + path + " is not the undisturbed run's");
            }
        }
        // A removal that failed and said so, keeping no record, is not
        // carried on by a run of another kind: what it had not removed yet
        // (the user's files too) stays as it stood before it, unchanged.
        const auto untouched = [&](const std::string& path, const Entry& entry) {
            const auto was = before_.find(path);
            return trial_.other && removalEndedUnfinished_ && was != before_.end() &&
                   was->second.type == entry.type && was->second.content == entry.content;
        };
        for (const auto& [path, entry] : now) {
            if (state.entries.count(path) == 0 && allowed.count(path) == 0 && !untouched(path, entry)) {
                faults->push_back("left behind: " + path + (entry.type == 'd' ? " (a directory)" : ""));
            }
        }
    }

    // A part the product goes without, which a run could not write and
    // said so: a language file beside setup.exe, a shortcut, the internet
    // shortcut file, an icon; and a directory made only for such parts (the
    // program group), every one of them left out.
    bool LeftOutAndSaid(const std::string& path, const State& state) const {
        const std::string windows = WindowsOf(Root() + "/" + path);
        if (EndsWith(path, ".loc")) {
            return Logs().find("The language file " + windows + " could not be written") != std::string::npos;
        }
        if (EndsWith(path, ".lnk")) {
            return Logs().find("Shortcut location = " + windows + ".\nSetupShortcut::Error") != std::string::npos;
        }
        if (EndsWith(path, ".url")) {
            return Logs().find("Creating internet shortcut file.\nFailed to write internet file information") !=
                   std::string::npos;
        }
        if (EndsWith(path, ".ico")) {
            // (Named by the medium's file it is a copy of.)
            return Logs().find("\\" + fs::path(path).filename().string() + " could not be copied (") !=
                   std::string::npos;
        }
        const auto entry = state.entries.find(path);
        if (entry == state.entries.end() || entry->second.type != 'd') return false;
        bool any = false;
        for (auto it = state.entries.upper_bound(path + "/"); it != state.entries.end(); ++it) {
            if (it->first.rfind(path + "/", 0) != 0) break;
            if (it->second.type != 'd' && !LeftOutAndSaid(it->first, state)) return false;
            any = any || it->second.type != 'd';
        }
        return any;
    }

    // ---- the user's actions

    void AppendTo(const std::string& host, const std::string& line) {
        const int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (written) kept_.push_back({host, line});
    }

    void SaveNew(const std::string& file, const char* what) {
        setuptest::WriteFile(file, UserLine(what));
        kept_.push_back({file, UserLine(what)});
    }

    void ApplyActions() {
        const std::string target = TargetHost();
        if (trial_.actions & kEditWritten) {
            if (fs::is_regular_file(target + "/httpd.ini")) {
                AppendTo(target + "/httpd.ini", UserLine("httpd.ini"));
            } else {
                notes_.push_back("no httpd.ini to edit");
            }
        }
        if (trial_.actions & kEditSaved) {
            if (fs::is_regular_file(target + "/auth/local.users")) {
                AppendTo(target + "/auth/local.users", UserLine("local.users"));
            } else {
                notes_.push_back("no local.users to edit");
            }
        }
        if (trial_.actions & kDeleteOwn) {
            const std::string own = kind_.base == Base::Empty ? OnC("Data/notes.txt") : OnC("ZQ/doc/mine.txt");
            std::error_code error;
            if (fs::remove(own, error)) {
                deleted_ = own;
            } else {
                notes_.push_back("no file of the user's to delete");
            }
        }
        if (trial_.actions & kSaveCreated) {
            bool saved = false;
            for (const char* directory : {"auth", "doc"}) {
                if (!fs::is_directory(target + "/" + directory)) continue;
                SaveNew(target + "/" + directory + "/saved-by-user.txt", directory);
                saved = true;
            }
            if (fs::is_directory(target + "/doc")) {
                const std::string own = target + "/doc/users-folder";
                std::error_code error;
                if (fs::create_directory(own, error)) {
                    userDirectories_.push_back(own);
                    SaveNew(own + "/page.txt", "saved file in a folder of their own");
                }
            } else if (fs::is_directory(target)) {
                SaveNew(target + "/saved-by-user.txt", "saved file");
                saved = true;
            }
            if (!saved) notes_.push_back("no directory of the run to save in");
        }
    }

    // Where a line the user wrote is now: the host files that hold it.
    std::vector<std::string> FilesHolding(const std::string& line) const {
        std::vector<std::string> found;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(OnC(""), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file() || EndsWith(it->path().string(), ".log")) continue;
            if (zqtest::ReadHostFile(it->path()).find(line) != std::string::npos) found.push_back(it->path());
        }
        return found;
    }

    // The Windows form of a host path below the machine's drive C:.
    std::string WindowsOf(const std::string& host) const {
        std::string text = "C:\\" + fs::relative(host, OnC("")).string();
        std::replace(text.begin(), text.end(), '/', '\\');
        return text;
    }

    // Whether the runs after the user's actions write new settings of
    // their own: a fresh install, a replacing upgrade.
    bool WritesNewSettings(const std::vector<std::string>& arguments) const {
        const bool uninstalls = std::find(arguments.begin(), arguments.end(), "-r") != arguments.end();
        return !uninstalls && (kind_.base == Base::Empty || kind_.uninstall ||
                               std::find(arguments.begin(), arguments.end(), "-new") != arguments.end());
    }

    // Before any run's own work every action is kept; after it, the
    // settings a keep-settings upgrade or uninstall leaves in place still
    // hold the user's lines, and every other file stays as the user left it.
    void CheckActions(const std::string& when, bool afterOwnWork, bool byTheNextRuns = false) {
        const std::string logs = Logs();
        bool removesUsersFiles = false;
        for (const State* state : FinalStates()) {
            removesUsersFiles |= before_.count("drive_c/ZQ/doc/mine.txt") != 0 &&
                                 state->entries.count("drive_c/ZQ/doc/mine.txt") == 0;
        }
        for (const auto& [file, line] : kept_) {
            if (replacedByRun_.count(file) != 0) continue;
            const bool settings = EndsWith(file, "httpd.ini") || EndsWith(file, "local.users");
            if (afterOwnWork && settings) {
                bool stays = false;
                for (const State* state : FinalStates()) stays |= state->entries.count(fs::relative(file, Root()).string()) != 0;
                // The disturbed run's kind, carried on by the recovery, or
                // the next runs' (by the end).
                const bool writes = WritesNewSettings(kind_.arguments) ||
                                    (byTheNextRuns && WritesNewSettings(NextArguments()));
                if (writes || !stays) continue;
            }
            // A run that rightly removes the user's files there (a complete
            // uninstall) may remove this one too; once it has gone on after
            // the user acted, whatever becomes of it.
            if ((afterOwnWork || trial_.heldAt > 0) && removesUsersFiles && file.find("/drive_c/ZQ/") != std::string::npos) {
                continue;
            }
            // Kept where it was, or beside it and named in a log.
            if (zqtest::ReadHostFile(file).find(line) != std::string::npos) continue;
            bool named = false;
            std::vector<std::string> holders = FilesHolding(line);
            for (const std::string& holder : holders) {
                if (logs.find(WindowsOf(holder)) != std::string::npos) named = true;
            }
            if (!named) {
                std::string where;
                for (const std::string& holder : holders) where += " " + WindowsOf(holder);
                Problem("the user's change to " + WindowsOf(file) + " was lost" + when +
                        (holders.empty() ? std::string(" (nowhere on the machine)")
                                         : " (only in" + where + ", which no log names)"));
            }
        }
        if (!deleted_.empty() && fs::exists(deleted_)) {
            Problem("the file " + WindowsOf(deleted_) + " that the user deleted is back" + when);
        }
    }

    // ---- the machine after the last run

    void CheckFinalMachine() {
        for (const std::string& fault : Closest(FinalStates(), /*entries=*/true)) Problem("after the last run " + fault);
        CheckActions(" by the end", /*afterOwnWork=*/true, /*byTheNextRuns=*/true);
        // The restart deletes nothing of an installed product.
        if (!NextUninstalls()) {
            const std::string target = trial_.other ? "ZQ" : kind_.target;
            const std::string hive = Hive();
            const size_t at = hive.find("\"PendingFileRenameOperations\"");
            const std::string pending = at == std::string::npos ? "" : hive.substr(at, hive.find('\n', at) - at);
            if (pending.find("C:\\\\" + target + "\\\\") != std::string::npos) {
                Problem("the restart would delete files of the installed product: " + pending.substr(0, 200));
            }
        }
    }

    Explorer& x_;
    Trial trial_;
    const Kind& kind_;
    const FaultName& fault_;
    const Reference& ref_;
    std::string dir_;
    std::vector<Change> disturbedChanges_;  // the disturbed run's own, when the user acted while it was held
    std::map<std::string, Entry> before_;
    std::vector<std::string> problems_;
    std::vector<std::string> notes_;
    std::vector<std::pair<std::string, std::string>> kept_;  // host file, the user's line in it
    std::set<std::string> replacedByRun_;                    // of kept_'s files
    std::vector<std::string> userDirectories_;
    std::string deleted_;
    std::string exits_;
    int lockFd_ = -1;
    int rollBackFrom_ = 0;  // the first change of the disturbed run's own roll-back, when the user acted in it
    bool recoveringWorked_ = false;  // the disturbed run (alive while the user acted) or the recovering one did its own work
    bool atRecovered_ = false;  // the whole machine is judged where a run has finished an interrupted one
    mutable bool recordWordOwed_ = false;  // a record stood there, and the word why is not in a log yet
    static constexpr const char* kRecordKept = "The record of this run could not be removed; it stays whole";
    bool removalEndedUnfinished_ = false;  // the disturbed removal failed, said so and kept no record
};

// A state a run leaves: the machine in directory and its packages.
inline State StateOf(Explorer& explorer, const std::string& directory, bool installed, const std::string& target) {
    State state;
    // The explorer's own reads (a verify, a query) leave what they leave
    // (the package manager's log and index) before a trial's machine is
    // scanned too.
    explorer.Kivtool(directory, {"verify"}, nullptr);
    state.packages = explorer.Packages(directory);
    state.entries = Scan(directory + "/m");
    state.installed = installed;
    state.target = target;
    return state;
}

// The undisturbed run of a kind on a copy of its machine: its change points
// and what it leaves; what the run of its other kind leaves after it and
// instead of it. Each is run twice, so that what differs between two
// undisturbed runs (logs, salts, times) is not compared.
inline Reference Probe(Explorer& explorer, const Kind& kind) {
    Reference reference;
    const std::string target = std::string("C:\\") + kind.target;
    const std::vector<std::string> other = OtherArguments(kind);
    std::vector<std::string> directories;
    State after[2], afterTwice[2], otherFromBefore[2], otherFromAfter[2], otherFromTwice[2];
    for (int i = 0; i < 2; ++i) {
        const std::string directory = explorer.Work() + "/reference-" + kind.name + "-" + std::to_string(i);
        const std::string instead = directory + "-other";
        const std::string twice = directory + "-twice";
        directories.push_back(directory);
        directories.push_back(instead);
        directories.push_back(twice);
        explorer.CopyMachine(kind.base, directory);
        explorer.CopyMachine(kind.base, instead);
        explorer.CopyMachine(kind.base, twice);
        // A disturbed run carried on to its end is followed by the same
        // kind's run.
        for (int again = 0; again < 2; ++again) {
            const Run run = explorer.Setup(twice, kind.arguments);
            EXPECT_TRUE(run.exitCode == 0 || (kind.uninstall && again == 1 && run.exitCode == 118))
                << kind.name << (again == 0 ? "" : " again") << ": " << run.err;
        }
        afterTwice[i] = StateOf(explorer, twice, !kind.uninstall, target);
        if (kind.uninstall) explorer.Restart(twice);
        const Run thenTwice = explorer.Setup(twice, other);
        EXPECT_EQ(0, thenTwice.exitCode) << kind.name << " twice, then the other kind: " << thenTwice.err;
        otherFromTwice[i] = StateOf(explorer, twice, kind.uninstall, "C:\\ZQ");
        if (i == 0) reference.packagesBefore = explorer.Packages(directory);
        const std::string changes = directory + "/changes.log";
        const Run run = explorer.Setup(directory, kind.arguments, {{"ZQ_SETUP_CHANGES_LOG", i == 0 ? changes : ""}});
        EXPECT_EQ(0, run.exitCode) << kind.name << ": " << run.err;
        if (i == 0) {
            reference.changePoints = fs::exists(changes);
            reference.changes = ReadChanges(changes);
            fs::remove(changes);
        }
        after[i] = StateOf(explorer, directory, !kind.uninstall, target);
        // The other kind: an uninstall after an install leaves nothing; an
        // install after an uninstall, the product in C:\ZQ.
        // An install after an uninstall comes after the restart it asks for.
        if (kind.uninstall) explorer.Restart(directory);
        const Run then = explorer.Setup(directory, other);
        EXPECT_EQ(0, then.exitCode) << kind.name << " then the other kind: " << then.err;
        otherFromAfter[i] = StateOf(explorer, directory, kind.uninstall, "C:\\ZQ");
        const Run instead_run = explorer.Setup(instead, other);
        EXPECT_TRUE(instead_run.exitCode == 0 || (!kind.uninstall && instead_run.exitCode == 118))
            << kind.name << "'s other kind instead: " << instead_run.err;
        otherFromBefore[i] = StateOf(explorer, instead, kind.uninstall, "C:\\ZQ");
    }
    MarkVarying(after[0].entries, after[1].entries);
    MarkVarying(afterTwice[0].entries, afterTwice[1].entries);
    MarkVarying(otherFromTwice[0].entries, otherFromTwice[1].entries);
    MarkVarying(otherFromAfter[0].entries, otherFromAfter[1].entries);
    MarkVarying(otherFromBefore[0].entries, otherFromBefore[1].entries);
    reference.after = after[0];
    reference.afterTwice = afterTwice[0];
    reference.otherFromTwice = otherFromTwice[0];
    reference.otherFromAfter = otherFromAfter[0];
    reference.otherFromBefore = otherFromBefore[0];
    reference.entries = reference.after.entries;
    reference.packagesAfter = reference.after.packages;
    const char* keep = std::getenv("ZQ_EXPLORER_KEEP");
    std::error_code ignored;
    for (const std::string& directory : directories) {
        if (keep == nullptr || std::string(keep) != "1") fs::remove_all(directory, ignored);
    }
    return reference;
}

}  // namespace explorer
