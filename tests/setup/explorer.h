// The explorer of setup.exe's own changes: whole runs of each kind (a fresh
// install, a keep-settings upgrade, a replacing upgrade into the same or
// another directory with and without an independent application under the
// install root, a standard and a complete uninstall), each disturbed at one
// of its change points: killed there (and the run that recovers it killed
// again at a point of its own), the change failing there (no space and an
// I/O error, once or from then on), or the package manager made busy there.
// Between the disturbed run and the next one the user acts on the machine;
// the next plain runs must then leave one whole version or nothing, every
// user action kept (or kept beside and named), modes as the undisturbed run
// leaves them, nothing of the run's own bookkeeping, and exit codes and
// result lines that say what happened.
//
// Each trial starts from a copy of a machine built once per kind. Its change
// points are those the same run lists undisturbed (ZQ_SETUP_CHANGES_LOG); a
// setup.exe without that hook is explored at the steps of its older hooks
// instead (ZQ_SETUP_CRASH_AT, ZQ_TEST_FULL_DISK_AT, the hold points).
//
// A trial is named by one text, "<kind>/<fault>@<point>[+<second kill>]/<action>",
// which ZQ_EXPLORER_TRIAL takes back to run that trial alone.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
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

inline const Kind* FindKind(const std::string& name) {
    for (const Kind& kind : Kinds()) {
        if (name == kind.name) return &kind;
    }
    return nullptr;
}

enum class Fault { Kill, KillTwice, NoSpaceOnce, NoSpaceOn, IoErrorOnce, IoErrorOn, Busy };

struct FaultName {
    Fault fault;
    const char* name;
    const char* errnoName;  // for a failing change
    const char* mode;
};

inline const std::vector<FaultName>& Faults() {
    static const std::vector<FaultName> faults = {
        {Fault::Kill, "kill", "", ""},
        {Fault::KillTwice, "kill2", "", ""},
        {Fault::NoSpaceOnce, "enospc-once", "ENOSPC", "once"},
        {Fault::NoSpaceOn, "enospc-on", "ENOSPC", "on"},
        {Fault::IoErrorOnce, "eio-once", "EIO", "once"},
        {Fault::IoErrorOn, "eio-on", "EIO", "on"},
        {Fault::Busy, "busy", "", ""},
    };
    return faults;
}

inline const FaultName& NameOf(Fault fault) {
    for (const FaultName& f : Faults()) {
        if (f.fault == fault) return f;
    }
    return Faults().front();
}

// The user's actions between the disturbed run and the next, as bits.
enum Action : unsigned {
    kEditWritten = 1,   // appends a line to the target's httpd.ini
    kEditSaved = 2,     // appends a line to the target's auth\local.users
    kDeleteOwn = 4,     // deletes a file of the user's own
    kSaveCreated = 8,   // saves a new file in a directory the run made
};

inline const std::vector<std::pair<unsigned, const char*>>& ActionNames() {
    static const std::vector<std::pair<unsigned, const char*>> names = {
        {0, "none"},        {kEditWritten, "edit-written"}, {kEditSaved, "edit-saved"},
        {kDeleteOwn, "delete-own"}, {kSaveCreated, "save-created"},
        {kEditWritten | kEditSaved | kDeleteOwn | kSaveCreated, "all"},
    };
    return names;
}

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
    int second = 0;     // kill2: the recovering run's own change point
    unsigned actions = 0;

    std::string Spec() const {
        std::string text = std::string(kind->name) + "/" + NameOf(fault).name + "@" + point;
        if (second > 0) text += "+" + std::to_string(second);
        return text + "/" + ActionText(actions);
    }
    // The class a failure is counted in.
    std::string Class() const { return std::string(kind->name) + "/" + NameOf(fault).name + "/" + ActionText(actions); }
};

// "<kind>/<fault>@<point>[+<second>]/<action>"; nullopt when it is not one.
inline std::optional<Trial> ParseTrial(const std::string& spec) {
    const size_t slash1 = spec.find('/');
    const size_t slash2 = spec.rfind('/');
    const size_t at = spec.find('@');
    if (slash1 == std::string::npos || slash2 == slash1 || at == std::string::npos || at < slash1 || at > slash2) {
        return std::nullopt;
    }
    Trial trial;
    trial.kind = FindKind(spec.substr(0, slash1));
    if (trial.kind == nullptr) return std::nullopt;
    const std::string fault = spec.substr(slash1 + 1, at - slash1 - 1);
    bool known = false;
    for (const FaultName& f : Faults()) {
        if (fault == f.name) {
            trial.fault = f.fault;
            known = true;
        }
    }
    if (!known) return std::nullopt;
    trial.point = spec.substr(at + 1, slash2 - at - 1);
    const size_t plus = trial.point.rfind('+');
    if (plus != std::string::npos) {
        trial.second = std::atoi(trial.point.c_str() + plus + 1);
        trial.point.resize(plus);
    }
    const std::string action = spec.substr(slash2 + 1);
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
};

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
        entries[fs::relative(it->path(), root).string()] = entry;
    }
    return entries;
}

inline std::string Octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", mode);
    return text;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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

// What the undisturbed run of a kind does and leaves.
struct Reference {
    bool changePoints = false;        // setup.exe lists its change points
    std::vector<Change> changes;
    std::map<std::string, Entry> entries;  // the machine it leaves
    std::vector<std::string> packagesBefore;
    std::vector<std::string> packagesAfter;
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

// The trials of a kind: every point with every fault and action.
inline std::vector<Trial> TrialsOf(const Kind& kind, const Reference& reference,
                                   const std::vector<unsigned>& actions) {
    std::vector<Trial> trials;
    for (const FaultName& fault : Faults()) {
        std::vector<std::string> points;
        if (reference.changePoints) {
            for (const Change& change : reference.changes) points.push_back(std::to_string(change.number));
        } else {
            points = StepPoints(kind, fault.fault);
        }
        for (const std::string& point : points) {
            for (unsigned action : actions) {
                Trial trial;
                trial.kind = &kind;
                trial.fault = fault.fault;
                trial.point = point;
                trial.actions = action;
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
        : x_(explorer), trial_(trial), kind_(*trial.kind), ref_(reference), dir_(directory) {}

    // Runs the trial: the problems found (none when it passed), and notes.
    std::vector<std::string> Go() {
        x_.CopyMachine(kind_.base, dir_);
        before_ = Scan(Root());
        const Run disturbed = Disturbed();
        exits_ = "exits: " + std::to_string(disturbed.exitCode);
        if (disturbed.notHeld) {
            notes_.push_back("the run never reached its point");
            return problems_;
        }
        CheckRun("the disturbed run", disturbed, /*mayBeKilled=*/KilledByTrial());
        if (FailedByTrial() && disturbed.exitCode > 0) CheckCauseNamed(disturbed);
        if (disturbed.exitCode >= 0) CheckRestoredClaim(disturbed);

        std::vector<Run> runs;
        if (trial_.fault == Fault::KillTwice) {
            ApplyActions();
            std::map<std::string, std::string> env;
            if (ref_.changePoints) {
                env["ZQ_SETUP_KILL_AT_CHANGE"] = std::to_string(trial_.second);
            } else {
                env["ZQ_SETUP_CRASH_AT"] = "recovery.decided";
            }
            const Run recovering = RecoveringRun(env);
            exits_ += ", " + std::to_string(recovering.exitCode);
            if (recovering.exitCode >= 0) notes_.push_back("the second kill was not reached");
            CheckRun("the recovering run", recovering, true);
        } else {
            ApplyActions();
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt == 0) {
                // Held once it has finished what the disturbed run left and
                // before its own work, which may rightly replace settings.
                runs.push_back(NextRunCheckedAtItsStart());
            } else {
                runs.push_back(x_.Setup(dir_, kind_.arguments));
            }
            const Run& run = runs.back();
            exits_ += ", " + std::to_string(run.exitCode);
            CheckRun(attempt == 0 ? "the next run" : "the run after it", run, false);
            if (run.exitCode == 0) break;
            if (kind_.uninstall && run.exitCode == 118 && !ProductInstalled()) break;
        }
        const Run& last = runs.back();
        if (last.exitCode != 0 && !(kind_.uninstall && last.exitCode == 118)) {
            Problem("the plain runs did not finish: the last ended with " + std::to_string(last.exitCode) + ": " +
                    FirstLine(last.err));
        }
        CheckFinalMachine();
        return problems_;
    }

    const std::vector<std::string>& Notes() const { return notes_; }
    // The exit codes of the runs in order (-1: killed).
    const std::string& Exits() const { return exits_; }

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

    // Where a run is held once it has finished what an earlier run left and
    // before its own work. An uninstall has no start point of its own; it
    // is held before its first package goes.
    const char* OwnWorkPoint() const { return kind_.uninstall ? "uninstall" : "start"; }

    Run NextRunCheckedAtItsStart() {
        zqtest::HoldPoint hold(dir_ + "/hold-next", OwnWorkPoint());
        setuptest::RunningChild child = x_.Start(dir_, kind_.arguments, hold.Environment());
        if (hold.WaitHeld(child.Pid())) {
            // Killed in its own work, the recovering run may rightly have
            // done to the user's files what the kind's run does (a
            // replacing upgrade's new accounts, a complete uninstall).
            CheckActions(" by the next run's start", /*afterOwnWork=*/recoveringWorked_);
            hold.Release();
        } else {
            notes_.push_back("the next run ended before its start");
        }
        const setuptest::ChildResult result = child.Finish();
        return Run{result.exitCode, result.err, false};
    }

    // The run that recovers the disturbed one, to be killed in its turn:
    // checked where it would begin its own work, should it get there.
    Run RecoveringRun(std::map<std::string, std::string> env) {
        zqtest::HoldPoint hold(dir_ + "/hold-recovering", OwnWorkPoint());
        for (const auto& [name, value] : hold.Environment()) env[name] = value;
        setuptest::RunningChild child = x_.Start(dir_, kind_.arguments, env);
        if (hold.WaitHeld(child.Pid())) {
            CheckActions(" by the recovering run's start", /*afterOwnWork=*/false);
            recoveringWorked_ = true;
            hold.Release();
        }
        const setuptest::ChildResult result = child.Finish();
        return Run{result.exitCode, result.err, false};
    }

    bool KilledByTrial() const { return trial_.fault == Fault::Kill || trial_.fault == Fault::KillTwice; }
    bool FailedByTrial() const { return !KilledByTrial() && trial_.fault != Fault::Busy; }

    // The change the trial failed, when setup.exe lists its changes.
    const Change* FailedChange() const {
        if (!ref_.changePoints) return nullptr;
        for (const Change& change : ref_.changes) {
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
        std::string reason = setuptest::MessageText(
            std::string(NameOf(trial_.fault).errnoName) == "ENOSPC" ? "SID_CAUSE_NO_SPACE" : "SID_CAUSE_IO_ERROR");
        if (const size_t detail = reason.find("%s"); detail != std::string::npos) {
            reason.replace(detail, 2, std::strerror(EIO));
        }
        if (line.find(reason) == std::string::npos) {
            Problem("the line does not say why the change failed (" + reason + "): " + line);
        }
        // From then on every change fails alike: the one that ends the run
        // need not be the first.
        const Change* change = std::string(NameOf(trial_.fault).mode) == "once" ? FailedChange() : nullptr;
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

    Run Disturbed() {
        const FaultName& fault = NameOf(trial_.fault);
        std::map<std::string, std::string> env;
        if (trial_.fault == Fault::Busy) {
            zqtest::HoldPoint hold(dir_ + "/hold", ref_.changePoints ? "change." + trial_.point : trial_.point);
            std::map<std::string, std::string> extra = hold.Environment();
            extra["ZQ_SETUP_LOCK_WAIT_MS"] = "0";
            setuptest::RunningChild child = x_.Start(dir_, kind_.arguments, extra);
            if (!hold.WaitHeld(child.Pid())) {
                const setuptest::ChildResult result = child.Finish();
                return Run{result.exitCode, result.err, true};
            }
            // Where the run is inside a package-manager call it holds the
            // lock itself: nothing else can make the package manager busy
            // there, and the trial does not apply.
            const std::string lock = OnC("Windows/zqokiv.lck");
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            hold.Release();
            const setuptest::ChildResult result = child.Finish();
            if (fd >= 0) ::close(fd);
            if (!taken) notes_.push_back("the run held the package manager itself there: never reached");
            return Run{result.exitCode, result.err, !taken};
        }
        if (ref_.changePoints) {
            if (KilledByTrial()) {
                env["ZQ_SETUP_KILL_AT_CHANGE"] = trial_.point;
            } else {
                env["ZQ_SETUP_FAIL_AT_CHANGE"] = trial_.point;
                env["ZQ_SETUP_FAIL_ERRNO"] = fault.errnoName;
                env["ZQ_SETUP_FAIL_MODE"] = fault.mode;
            }
        } else if (KilledByTrial()) {
            env["ZQ_SETUP_CRASH_AT"] = trial_.point;
        } else {
            env["ZQ_TEST_FULL_DISK_AT"] = trial_.point;
        }
        Run run = x_.Setup(dir_, kind_.arguments, env);
        if (KilledByTrial() && run.exitCode >= 0) notes_.push_back("the kill was not reached");
        return run;
    }

    // An exit status and a result line that are true.
    void CheckRun(const std::string& which, const Run& run, bool mayBeKilled) {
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
            std::vector<std::string> whole;
            CheckWhole(&whole);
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
        const std::string logs = Logs();
        if (logs.find("was restored") == std::string::npos && logs.find("restored as it was") == std::string::npos) {
            return;
        }
        std::string out;
        const int verify = x_.Kivtool(dir_, {"verify"}, &out);
        if (verify != 0 || !out.empty()) {
            Problem("the disturbed run logged a restore, yet kivtool verify says " + std::to_string(verify) + ": " +
                    FirstLine(out));
        }
        if (x_.Packages(dir_) != ref_.packagesBefore) Problem("the disturbed run logged a restore, yet the packages differ");
    }

    bool ProductInstalled() const {
        const std::vector<std::string> packages = x_.Packages(dir_);
        return std::find(packages.begin(), packages.end(), "ondara-base") != packages.end();
    }

    std::string Hive() const { return zqtest::ReadHostFile(Root() + "/registry/hklm.hive"); }

    // The product as the kind's run leaves it: installed whole, or gone.
    void CheckWhole(std::vector<std::string>* faults) const {
        std::string out;
        const int verify = x_.Kivtool(dir_, {"verify"}, &out);
        if (verify != 0 || !out.empty()) faults->push_back("kivtool verify says " + std::to_string(verify) + ": " + FirstLine(out));
        if (x_.Packages(dir_) != ref_.packagesAfter) faults->push_back("the packages are not those of the undisturbed run");
        const bool entry = Hive().find("[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQ Ondara]") !=
                           std::string::npos;
        if (kind_.uninstall) {
            if (entry) faults->push_back("the uninstall entry is still there");
            return;
        }
        if (!entry) faults->push_back("there is no uninstall entry");
        std::string root;
        x_.Kivtool(dir_, {"get-registry", "ODXROOT"}, &root);
        while (!root.empty() && (root.back() == '\n' || root.back() == '\r')) root.pop_back();
        if (root != TargetWindows()) faults->push_back("ODXROOT is \"" + root + "\"");
        for (const char* file : {"VERSION", "setup.exe", "install.ini"}) {
            if (!fs::exists(TargetHost() + "/" + file)) faults->push_back(std::string("the target has no ") + file);
        }
    }

    // ---- the user's actions

    void AppendTo(const std::string& host, const std::string& line) {
        const int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (written) kept_.push_back({host, line});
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
            std::string directory = target + "/doc";
            if (!fs::is_directory(directory)) directory = target;
            if (fs::is_directory(directory)) {
                const std::string file = directory + "/saved-by-user.txt";
                setuptest::WriteFile(file, UserLine("saved file"));
                kept_.push_back({file, UserLine("saved file")});
            } else {
                notes_.push_back("no directory of the run to save in");
            }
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

    // Before any run's own work every action is kept; after it, the
    // settings a keep-settings upgrade or uninstall leaves in place still
    // hold the user's lines, and every other file stays as the user left it.
    void CheckActions(const std::string& when, bool afterOwnWork) {
        const std::string logs = Logs();
        for (const auto& [file, line] : kept_) {
            const bool settings = EndsWith(file, "httpd.ini") || EndsWith(file, "local.users");
            if (afterOwnWork && settings) {
                const bool keeps = kind_.base != Base::Empty && kind_.arguments[1] != "-new";
                const std::string relative = fs::relative(file, Root()).string();
                if (!keeps || ref_.entries.count(relative) == 0) continue;
            }
            // A run that rightly removes the user's files there (a complete
            // uninstall) may remove this one too.
            if (afterOwnWork && !settings && kind_.base != Base::Empty && file.find("/drive_c/ZQ/doc/") != std::string::npos &&
                ref_.entries.count("drive_c/ZQ/doc/mine.txt") == 0) {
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
        std::vector<std::string> whole;
        CheckWhole(&whole);
        for (const std::string& fault : whole) Problem("after the last run " + fault);
        CheckActions(" by the end", /*afterOwnWork=*/true);

        const std::map<std::string, Entry> now = Scan(Root());
        // Nothing of the run's bookkeeping is left.
        for (const auto& [path, entry] : now) {
            const std::string name = fs::path(path).filename();
            const bool inTemp = path.rfind("drive_c/Windows/Temp/", 0) == 0;
            if ((path.rfind("drive_c/Windows/odxsetup", 0) == 0) || path == "drive_c/Windows/zqokiv.jnl" ||
                path.rfind("drive_c/Windows/zqokiv.aside", 0) == 0 || EndsWith(name, ".tmp") ||
                (inTemp && name.rfind("odxinstall.log", 0) != 0)) {
                if (inTemp && path.find('/', std::string("drive_c/Windows/Temp/").size()) != std::string::npos) continue;
                Problem("left behind: " + path);
            }
        }
        // Modes as the undisturbed run leaves them (or as they were before
        // the run); nothing of its files missing (the file the user deleted
        // aside).
        for (const auto& [path, entry] : ref_.entries) {
            if (path.rfind("drive_c/Windows/Temp", 0) == 0 || EndsWith(path, ".log")) continue;
            const auto found = now.find(path);
            if (found == now.end()) {
                // What an uninstall leaves is what the restart deletes; an
                // installed product must be there whole.
                if (!kind_.uninstall && (deleted_.empty() || Root() + "/" + path != deleted_)) {
                    Problem("missing: " + path);
                }
                continue;
            }
            const auto before = before_.find(path);
            const bool asBefore = before != before_.end() && before->second.mode == found->second.mode;
            if (found->second.type != entry.type) {
                Problem("not of its kind: " + path);
            } else if (found->second.mode != entry.mode && !asBefore) {
                Problem("the mode of " + path + " is " + Octal(found->second.mode) + ", the undisturbed run leaves " +
                        Octal(entry.mode));
            }
        }
        // The restart deletes nothing of an installed product.
        if (!kind_.uninstall) {
            const std::string hive = Hive();
            const size_t at = hive.find("\"PendingFileRenameOperations\"");
            const std::string pending = at == std::string::npos ? "" : hive.substr(at, hive.find('\n', at) - at);
            if (pending.find("C:\\\\" + std::string(kind_.target) + "\\\\") != std::string::npos) {
                Problem("the restart would delete files of the installed product: " + pending.substr(0, 200));
            }
        }
        // The independent application stays.
        if (ref_.entries.count("drive_c/ZQ/otherapp/bin/other.txt") != 0 && zqtest::ReadHostFile(OnC("ZQ/otherapp/bin/other.txt")) != "other") {
            Problem("the independent application's file is gone or changed");
        }
    }

    Explorer& x_;
    Trial trial_;
    const Kind& kind_;
    const Reference& ref_;
    std::string dir_;
    std::map<std::string, Entry> before_;
    std::vector<std::string> problems_;
    std::vector<std::string> notes_;
    std::vector<std::pair<std::string, std::string>> kept_;  // host file, the user's line in it
    std::string deleted_;
    std::string exits_;
    bool recoveringWorked_ = false;  // the recovering run got to its own work
};

// The undisturbed run of a kind on a copy of its machine: its change points
// and what it leaves.
inline Reference Probe(Explorer& explorer, const Kind& kind) {
    Reference reference;
    const std::string directory = explorer.Work() + "/reference-" + kind.name;
    explorer.CopyMachine(kind.base, directory);
    reference.packagesBefore = explorer.Packages(directory);
    const std::string changes = directory + "/changes.log";
    const Run run = explorer.Setup(directory, kind.arguments, {{"ZQ_SETUP_CHANGES_LOG", changes}});
    EXPECT_EQ(0, run.exitCode) << kind.name << ": " << run.err;
    reference.changePoints = fs::exists(changes);
    reference.changes = ReadChanges(changes);
    reference.entries = Scan(directory + "/m");
    reference.packagesAfter = explorer.Packages(directory);
    const char* keep = std::getenv("ZQ_EXPLORER_KEEP");
    std::error_code ignored;
    if (keep == nullptr || std::string(keep) != "1") fs::remove_all(directory, ignored);
    return reference;
}

}  // namespace explorer
