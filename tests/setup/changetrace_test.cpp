// No change without a line: whole runs of setup.exe traced with strace, every
// system call that changes the emulated machine checked against the change
// points the same run passed. The trace itself shows each point: a test run
// appends the point's line to its changes log, and the trace records that
// write in its place among the calls.
//
// A call is inside a point when a point its process passed before it names
// the path it changes (or a temporary beside that path that becomes it),
// or when its thread's latest point (the record's own writes aside) is the
// package manager's step, whose own journal covers what it and its scripts
// write, or a registry change (the hive is one file, the package manager's
// values another). The record's writes are inside the record's own points.
// Outside any point are only: the logs (setup's and the package manager's),
// accounts as the record is, opened, cut and appended to; a lock's file,
// taken and released by its holder; the package manager's index, a cache
// of its database; and a temporary name taken in the
// temporary directory, which the record notes as the name is drawn (the
// name's own file, made empty and private; what is written there later
// passes a point).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pathmap.h"
#include "platform/registry.h"
#include "tests/setup/setupfixture.h"
#include "tests/testsupport/hostfiles.h"

namespace {

namespace fs = std::filesystem;

// The calls that change a node, as strace names them (x86-64).
constexpr char kTracedCalls[] =
    "open,openat,openat2,creat,mkdir,mkdirat,rmdir,unlink,unlinkat,rename,renameat,renameat2,link,linkat,"
    "symlink,symlinkat,chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown,truncate,ftruncate,fallocate,"
    "utimensat,utimes,mknod,mknodat,setxattr,lsetxattr,fsetxattr,removexattr,lremovexattr,fremovexattr,"
    "write,clone,clone3,fork,vfork";

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// strace -xx prints every byte of a string or a path as \xNN.
std::string Unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A string argument ("\x2f...", maybe cut short with "...").
std::string StringArgument(std::string arg) {
    if (arg.size() >= 3 && arg.compare(arg.size() - 3, 3, "...") == 0) arg.resize(arg.size() - 3);
    if (arg.size() < 2 || arg.front() != '"' || arg.back() != '"') return "";
    return Unhex(arg.substr(1, arg.size() - 2));
}

// The path strace -y gives a descriptor ("3<\x2f...>", "AT_FDCWD<...>").
std::string DescriptorPath(const std::string& arg) {
    const size_t open = arg.find('<');
    if (open == std::string::npos || arg.back() != '>') return "";
    std::string path = Unhex(arg.substr(open + 1, arg.size() - open - 2));
    const size_t deleted = path.rfind(" (deleted)");
    if (deleted != std::string::npos && deleted + 10 == path.size()) path.resize(deleted);
    return path;
}

std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> args;
    int depth = 0;
    std::string current;
    for (char c : text) {
        if (c == '(' || c == '{' || c == '[') ++depth;
        if (c == ')' || c == '}' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
            continue;
        }
        if (!(current.empty() && c == ' ')) current += c;
    }
    if (!current.empty()) args.push_back(current);
    return args;
}

struct Call {
    long tid = 0;
    std::string name;
    std::vector<std::string> args;
    std::string result;  // as printed after " = "
};

// The trace's calls in order, each unfinished call joined with its
// resumption in the place where it began: a process started by a clone
// runs before the clone's result is printed.
std::vector<Call> ReadTrace(const std::string& file) {
    std::vector<Call> calls;
    std::map<long, std::pair<std::string, size_t>> unfinished;  // text, place
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const long tid = std::atol(line.c_str());
        std::string rest = line.substr(line.find_first_not_of(' ', space));
        if (rest.rfind("---", 0) == 0 || rest.rfind("+++", 0) == 0) continue;
        const std::string cut = " <unfinished ...>";
        if (rest.size() > cut.size() && rest.compare(rest.size() - cut.size(), cut.size(), cut) == 0) {
            unfinished[tid] = {rest.substr(0, rest.size() - cut.size()), calls.size()};
            calls.emplace_back();  // filled in when it resumes
            continue;
        }
        size_t place = calls.size();
        if (rest.rfind("<... ", 0) == 0) {
            const size_t resumed = rest.find(" resumed>");
            const auto begun = unfinished.find(tid);
            if (resumed == std::string::npos || begun == unfinished.end()) continue;
            rest = begun->second.first + rest.substr(resumed + 9);
            place = begun->second.second;
            unfinished.erase(begun);
        }
        const size_t paren = rest.find('(');
        const size_t equals = rest.rfind(") = ");
        if (paren == std::string::npos || equals == std::string::npos || equals < paren) continue;
        Call call;
        call.tid = tid;
        call.name = rest.substr(0, paren);
        call.args = SplitArguments(rest.substr(paren + 1, equals - paren - 1));
        call.result = rest.substr(equals + 4);
        if (place == calls.size()) {
            calls.push_back(call);
        } else {
            calls[place] = call;
        }
    }
    return calls;
}

struct Point {
    std::string number, kind, name;
    std::string host;  // the host path of a path's point, else empty
};

// What each thread of the traced tree last passed.
struct ThreadState {
    long process = 0;          // the thread group's leader
    bool packageStep = false;  // started inside the package manager's step
    Point open;                // the latest point but the record's own
    bool hasOpen = false;
    std::set<std::string> recordFiles;  // named by the record's points since
};

// What a process's points named.
struct ProcessState {
    std::set<std::string> named;
};

class ChangeTrace {
public:
    ChangeTrace(std::string root, std::string changesLog) : root_(std::move(root)), log_(std::move(changesLog)) {}

    // The changing calls on the machine that lie outside every point, one
    // line each; also counts the points and the changes inside them.
    std::vector<std::string> Check(const std::vector<Call>& calls) {
        // Who started whom, taken first: strace may print a new process's
        // first calls before the clone that made it returns in its parent,
        // and now and then not that clone's result at all. Every process of
        // the trace descends from the first; one whose clone is not seen is
        // taken as that one's child.
        for (const Call& call : calls) {
            if (first_ == 0 && call.tid != 0) first_ = call.tid;
            if (!Failed(call.result)) NoteClone(call);
        }
        std::vector<std::string> outside;
        for (const Call& call : calls) {
            if (call.name == "write") {
                NotePoints(call);
                continue;
            }
            if (Failed(call.result)) continue;
            std::vector<std::string> paths;
            for (const std::string& path : ChangedPaths(call)) {
                if (OnMachine(path)) paths.push_back(path);
            }
            if (paths.empty()) continue;
            ++changes;
            // A move is one change, named by either of its ends.
            bool inside = false;
            for (const std::string& path : paths) inside = inside || Inside(call, path);
            if (!inside) outside.push_back(Describe(call, paths.front()));
        }
        return outside;
    }

    int points = 0;
    int changes = 0;
    std::set<std::string> kinds;

private:
    static bool Failed(const std::string& result) { return result.rfind("-1", 0) == 0 || result.rfind("?", 0) == 0; }

    // A thread's state from its first call on. A new thread shares its
    // process; a process started inside the package manager's step is part
    // of it.
    ThreadState& State(long tid) {
        auto found = threads_.find(tid);
        if (found != threads_.end()) return found->second;
        ThreadState fresh;
        fresh.process = tid;
        auto clone = clones_.find(tid);
        if (clone == clones_.end() && tid != first_ && first_ != 0) clone = clones_.emplace(tid, std::make_pair(first_, false)).first;
        if (clone != clones_.end()) {
            const ThreadState& parent = State(clone->second.first);
            if (clone->second.second) fresh.process = parent.process;
            fresh.packageStep = parent.packageStep || (parent.hasOpen && parent.open.kind.rfind("kiv-", 0) == 0);
        }
        return threads_[tid] = fresh;
    }

    void NoteClone(const Call& call) {
        if (call.name != "clone" && call.name != "clone3" && call.name != "fork" && call.name != "vfork") return;
        const long child = std::atol(call.result.c_str());
        if (child <= 0) return;
        bool thread = false;
        for (const std::string& arg : call.args) thread = thread || arg.find("CLONE_THREAD") != std::string::npos;
        clones_[child] = {call.tid, thread};
    }

    void NotePoints(const Call& call) {
        if (call.args.size() < 2 || DescriptorPath(call.args[0]) != log_) return;
        std::istringstream lines(StringArgument(call.args[1]));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Point point;
            std::getline(fields, point.number, '\t');
            std::getline(fields, point.kind, '\t');
            std::getline(fields, point.name);
            if (point.name.size() > 2 && point.name[1] == ':') point.host = Normal(zqplat::ToHostPath(point.name));
            ++points;
            kinds.insert(point.kind);
            ThreadState& state = State(call.tid);
            if (!point.host.empty()) processes_[state.process].named.insert(point.host);
            if (point.kind == "record" || point.kind == "reserve") {
                state.recordFiles.insert(point.host);
            } else {
                state.open = point;
                state.hasOpen = true;
                state.recordFiles.clear();
            }
        }
    }

    // A directory's path may be named with a separator at its end.
    static std::string Normal(const std::string& path) {
        std::string normal = fs::path(path).lexically_normal().string();
        while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
        return normal;
    }

    // The path of a path argument resolved against its directory argument.
    std::string Resolve(const Call& call, const std::string& directory, const std::string& pathArg) {
        std::string path = StringArgument(pathArg);
        if (path.empty()) return DescriptorPath(directory);
        if (path[0] != '/') {
            std::string base = DescriptorPath(directory);
            if (base.empty()) base = Cwd(call.tid);
            path = base + "/" + path;
        }
        if (directory.rfind("AT_FDCWD<", 0) == 0) cwd_[State(call.tid).process] = DescriptorPath(directory);
        return Normal(path);
    }

    std::string Cwd(long tid) {
        const auto found = cwd_.find(State(tid).process);
        return found != cwd_.end() ? found->second : fs::current_path().string();
    }

    static bool Writes(const std::string& flags) {
        for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"}) {
            if (flags.find(flag) != std::string::npos) return true;
        }
        return false;
    }

    std::vector<std::string> ChangedPaths(const Call& call) {
        const std::vector<std::string>& a = call.args;
        const std::string& n = call.name;
        const std::string none;
        auto at = [&](size_t i) -> const std::string& { return i < a.size() ? a[i] : none; };
        if (n == "open" || n == "creat") {
            if (n == "open" && !Writes(at(1))) return {};
            return {Resolve(call, "", at(0))};
        }
        if (n == "openat" || n == "openat2") {
            if (!Writes(at(2))) return {};
            return {Resolve(call, at(0), at(1))};
        }
        if (n == "mkdir" || n == "rmdir" || n == "unlink" || n == "chmod" || n == "chown" || n == "lchown" ||
            n == "truncate" || n == "utimes" || n == "mknod" || n == "setxattr" || n == "lsetxattr" ||
            n == "removexattr" || n == "lremovexattr") {
            return {Resolve(call, "", at(0))};
        }
        if (n == "mkdirat" || n == "unlinkat" || n == "fchmodat" || n == "fchownat" || n == "mknodat" ||
            n == "utimensat") {
            return {Resolve(call, at(0), at(1))};
        }
        if (n == "fchmod" || n == "fchown" || n == "ftruncate" || n == "fallocate" || n == "fsetxattr" ||
            n == "fremovexattr") {
            return {Normal(DescriptorPath(at(0)))};
        }
        if (n == "rename" || n == "link") return {Resolve(call, "", at(0)), Resolve(call, "", at(1))};
        if (n == "renameat" || n == "renameat2" || n == "linkat") {
            return {Resolve(call, at(0), at(1)), Resolve(call, at(2), at(3))};
        }
        if (n == "symlink") return {Resolve(call, "", at(1))};
        if (n == "symlinkat") return {Resolve(call, at(1), at(2))};
        return {};
    }

    // The emulated machine: its drives and its registry.
    bool OnMachine(const std::string& path) const {
        for (const char* place : {"/drive_", "/registry"}) {
            const std::string prefix = root_ + place;
            if (path.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }

    // The point's own path, a temporary beside it that becomes it, or the
    // name a checked removal moves it to before it unlinks it.
    static bool Names(const std::string& pointHost, const std::string& path) {
        if (pointHost.empty()) return false;
        if (path == pointHost || path == pointHost + ".removing") return true;
        const std::string stem = pointHost + ".";
        return path.compare(0, stem.size(), stem) == 0 && path.size() > 4 &&
               path.compare(path.size() - 4, 4, ".tmp") == 0;
    }

    bool Inside(const Call& call, const std::string& path) {
        ThreadState& state = State(call.tid);
        if (state.packageStep) return true;
        if (IsOwnAccount(call, path)) return true;
        for (const std::string& record : state.recordFiles) {
            if (Names(record, path)) return true;
        }
        for (const std::string& named : processes_[state.process].named) {
            if (Names(named, path)) return true;
        }
        if (!state.hasOpen) return false;
        const std::string& kind = state.open.kind;
        if (kind.rfind("kiv-", 0) == 0) return true;
        if (kind.rfind("registry-", 0) != 0) return false;
        return path.compare(0, root_.size() + 9, root_ + "/registry") == 0 ||
               Names(root_ + "/drive_c/Windows/zqokivreg.ini", path);
    }

    static bool EndsWith(const std::string& text, const std::string& end) {
        return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    bool IsOwnAccount(const Call& call, const std::string& path) const {
        if (EndsWith(path, ".lck")) return true;
        // The package manager's index, derived from its database by any
        // reader that finds it stale, and replaced whole through a
        // temporary beside it.
        const std::string index = root_ + "/drive_c/Windows/zqokiv.idx";
        if (path == index || (path.compare(0, index.size() + 1, index + ".") == 0 && EndsWith(path, ".tmp"))) return true;
        const bool opened = call.name.rfind("open", 0) == 0;
        if ((EndsWith(path, "/odxinstall.log") || EndsWith(path, "/zqokiv.log")) &&
            (opened || call.name == "ftruncate" || call.name == "fchmod")) {
            return true;
        }
        // A name drawn in the temporary directory: "T" and digits.
        const std::string temp = root_ + "/drive_c/Windows/Temp/T";
        if (path.compare(0, temp.size(), temp) != 0 || path.find_first_not_of("0123456789", temp.size()) != std::string::npos) {
            return false;
        }
        bool exclusive = false;
        for (const std::string& arg : call.args) exclusive = exclusive || arg.find("O_EXCL") != std::string::npos;
        return (opened && exclusive) || call.name == "fchmod";
    }

    std::string Describe(const Call& call, const std::string& path) {
        ThreadState& state = State(call.tid);
        std::string text = call.name + " " + path.substr(root_.size()) + " (";
        for (const std::string& arg : call.args) {
            if (arg.find("O_") != std::string::npos && arg.find('"') == std::string::npos) text += arg + " ";
        }
        text += "after point ";
        text += state.hasOpen ? state.open.number + " " + state.open.kind + " " + state.open.name : "none";
        const auto clone = clones_.find(call.tid);
        text += ", thread " + std::to_string(call.tid);
        if (clone != clones_.end()) text += " started by " + std::to_string(clone->second.first);
        return text + ")";
    }

    std::string root_;
    std::string log_;
    std::map<long, ThreadState> threads_;
    std::map<long, std::pair<long, bool>> clones_;  // child: parent, a thread
    long first_ = 0;                                 // the traced process
    std::map<long, ProcessState> processes_;
    std::map<long, std::string> cwd_;
};

const std::vector<std::string> kInstall = {"-s", "-d", "C:\\ZQ", "-admin", "secret"};

class ChangeTraceTest : public setuptest::MediumTest {
protected:
    // Runs setup.exe under strace and checks its trace; returns the points'
    // kinds.
    std::set<std::string> TracedRun(const std::string& name, const std::vector<std::string>& arguments) {
        SCOPED_TRACE(name);
        const std::string strace = FindOnPath("strace");
        EXPECT_FALSE(strace.empty()) << "strace is not installed (scripts/install-deps.sh)";
        if (strace.empty()) return {};
        const std::string trace = RootPath() + "/trace." + std::to_string(++runs_);
        const std::string changes = RootPath() + "/changes.log";
        std::vector<std::string> argv = {"-f", "-qq", "-y", "-xx", "-s", "65536", "-o", trace, "-e",
                                         std::string("trace=") + kTracedCalls, "-e", "signal=none", "--",
                                         MediumHost() + "/setup.exe"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const setuptest::ChildResult run = setuptest::RunChild(strace, argv, Environment(changes));
        EXPECT_EQ(0, run.exitCode) << run.err;
        ChangeTrace check(RootPath(), changes);
        for (const std::string& outside : check.Check(ReadTrace(trace))) ADD_FAILURE() << "outside a point: " << outside;
        // A trace that saw nothing proves nothing.
        EXPECT_GT(check.points, 0);
        EXPECT_GT(check.changes, check.points) << "the trace shows too few changes";
        return check.kinds;
    }

    // Runs setup.exe untraced, killed at a step its record names.
    int KilledRun(const std::vector<std::string>& arguments, const std::string& step) {
        std::map<std::string, std::string> env = Environment(RootPath() + "/killed-changes.log");
        env["ZQ_SETUP_CRASH_AT"] = step;
        return setuptest::RunChild(MediumHost() + "/setup.exe", arguments, env).exitCode;
    }

    // The restart that does the deletions an uninstall left to it.
    void Restart() {
        const setuptest::ChildResult result = setuptest::RunChild(ZQ_REBOOT_TOOL, {}, Environment(""));
        EXPECT_EQ(0, result.exitCode) << result.err;
    }

private:
    std::map<std::string, std::string> Environment(const std::string& changes) const {
        // The leak checker cannot work under ptrace: a sanitized build's run
        // under strace checks everything but leaks.
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {{"ZQ_SYSTEM_ROOT", RootPath()},
                {"ASAN_OPTIONS", asan != nullptr && *asan != '\0' ? std::string(asan) + ":detect_leaks=0"
                                                                  : std::string("detect_leaks=0")},
                {"LC_ALL", ""},
                {"LANG", "C.UTF-8"},
                {"ZQ_SETUP_CHANGES_LOG", changes},
                {"ZQ_TEST_SERVICE_LOG", RootPath() + "/service.log"}};
    }

    int runs_ = 0;
};

// Every kind of run, one after the other on one machine: each change each
// makes lies inside a point, and each passes its package step's point.
TEST_F(ChangeTraceTest, EveryChangeOfAWholeRunLiesInsideAChangePoint) {
    // The machine's skeleton and its registry's seed are the layer's, made
    // on first use: made here before the traced runs.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key));
    RegCloseKey(key);
    EXPECT_EQ(1u, TracedRun("fresh install", kInstall).count("kiv-install"));
    EXPECT_EQ(1u, TracedRun("keep-settings upgrade", kInstall).count("kiv-install"));
    EXPECT_EQ(1u, TracedRun("-new into the same directory", {"-s", "-new", "-admin", "other", "-d", "C:\\ZQ"})
                      .count("kiv-install"));
    EXPECT_EQ(1u, TracedRun("-new into another directory", {"-s", "-new", "-admin", "other", "-d", "C:\\ZQ2"})
                      .count("kiv-install"));
    EXPECT_EQ(1u, TracedRun("uninstall", {"-s", "-r"}).count("kiv-remove"));

    // A killed run finished by the next one: the recovery's own changes
    // (its roll-back, the put-back of the previous product, the sweep of
    // the killed run's working files) lie inside points too.
    struct Recovered {
        const char* name;
        std::vector<std::string> killed;
        const char* step;  // where the killed run dies
        std::vector<std::string> next;
    };
    const std::vector<Recovered> recovered = {
        // Into a directory of its own, which the roll-back takes away.
        {"a fresh install killed before its packages, rolled back by the next install",
         {"-s", "-d", "C:\\ZQ3", "-admin", "secret"}, "install.packages", {"-s", "-d", "C:\\ZQ3", "-admin", "secret"}},
        {"-new into another directory killed before its packages, rolled back by an uninstall",
         {"-s", "-new", "-admin", "other", "-d", "C:\\ZQ4"}, "upgrade.packages", {"-s", "-r"}},
    };
    Restart();
    for (const Recovered& row : recovered) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(-1, KilledRun(row.killed, row.step));
        const std::set<std::string> kinds = TracedRun(row.name, row.next);
        EXPECT_GT(kinds.count("rmdir") + kinds.count("delete"), 0u) << "the run removed nothing";
    }
}

}  // namespace
