// Crash safety of the package manager's transactions: kivtool is killed with
// SIGKILL at every line of its journal (right after writing it, and right
// before), in real installs, upgrades, patches, removals, unpatches and a
// failing upgrade that rolls back. The next operation (kivtool verify, which
// takes the lock) must leave the machine exactly as before the transaction
// or exactly as after it: the database and the files in agreement (verify
// exits 0), no journal, no moved-aside copies, nothing in Temp. Packages are
// built by Python's tarfile and gzip (tests/data/kiv/e2e/makepkg.py).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/testsupport/holdpoint.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/hosttool.h"
#include "tests/testsupport/scriptserver.h"
#include "tests/testsupport/systemroot.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const kMakePkg = ZQ_TEST_DATA_DIR "/kiv/e2e/makepkg.py";

// How one kivtool run ended.
struct Outcome {
    bool killed = false;  // by SIGKILL
    int exitCode = -1;
    std::string output;
};

// Runs kivtool on the machine at root, with ZQ_KIV_CRASH_AT or
// ZQ_KIV_CRASH_BEFORE (crashVariable, may be null) set to crashLine; with
// killAt, killed once it is held there.
Outcome RunKivtool(const std::string& root, const std::vector<std::string>& args, const char* crashVariable = nullptr,
                   int crashLine = 0, const zqtest::HoldPoint* killAt = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ZQ_SYSTEM_ROOT=", 0) == 0 || entry.rfind("ZQ_KIV_CRASH", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("ZQ_SYSTEM_ROOT=" + root);
    if (crashVariable != nullptr) env.push_back(std::string(crashVariable) + "=" + std::to_string(crashLine));
    if (killAt != nullptr) {
        for (const auto& [name, value] : killAt->Environment()) env.push_back(name + "=" + value);
    }
    std::vector<std::string> argv = {ZQ_KIVTOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = root + ".out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Outcome outcome;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ZQ_KIVTOOL, &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "kivtool not started: " << spawned;
        return outcome;
    }
    if (killAt != nullptr && killAt->WaitHeld(pid)) ::kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    outcome.output = zqtest::ReadHostFile(outPath);
    fs::remove(outPath);
    return outcome;
}

// What a machine holds after an operation, as far as a transaction may
// change it.
struct MachineState {
    std::map<std::string, std::string> target;  // C:\P: path -> mode and content
    std::set<std::string> windows;              // names in C:\Windows (no trace log)
    std::set<std::string> temp;                 // names in C:\Windows\Temp
    std::string database;                       // zqokiv.db's bytes

    bool operator==(const MachineState&) const = default;
};

std::string Describe(const MachineState& s) {
    std::string out = "target:";
    for (const auto& [path, what] : s.target) out += " " + path;
    out += "\nwindows:";
    for (const auto& name : s.windows) out += " " + name;
    out += "\ntemp:";
    for (const auto& name : s.temp) out += " " + name;
    return out + "\ndatabase:\n" + s.database;
}

std::set<std::string> Names(const fs::path& directory) {
    std::set<std::string> out;
    if (!fs::exists(directory)) return out;
    for (const auto& entry : fs::directory_iterator(directory)) out.insert(entry.path().filename().string());
    return out;
}

MachineState StateOf(const std::string& root) {
    MachineState s;
    const fs::path database = fs::path(root) / "drive_c/Windows/zqokiv.db";
    s.database = fs::exists(database) ? zqtest::ReadHostFile(database.string()) : "<none>";
    const fs::path target = fs::path(root) / "drive_c/P";
    if (fs::exists(target)) {
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            struct stat st {};
            lstat(entry.path().c_str(), &st);
            std::string what = std::to_string(st.st_mode);
            if (S_ISREG(st.st_mode)) what += ":" + zqtest::ReadHostFile(entry.path().string());
            s.target[fs::relative(entry.path(), target).string()] = what;
        }
    }
    s.windows = Names(fs::path(root) / "drive_c/Windows");
    s.windows.erase("zqokiv.log");
    s.windows.erase("zqokiv.idx");  // derived from zqokiv.db, rebuilt at will
    s.windows.erase("zqokiv.pdx");
    s.temp = Names(fs::path(root) / "drive_c/Windows/Temp");
    return s;
}

void CopyMachine(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

struct Scenario {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // kivtool runs before the transaction
    std::vector<std::string> action;              // the transaction that is killed
};

class JournalCrashTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        fs::create_directories(HostPath("pkgs"));
        a10_ = Package("a-1.0", "a", "1.0",
                       {"doc/", "doc/readme.txt=read me\n", "doc/old.txt=old\n", "bin/", "bin/a.exe=exe 1\n", "lib/",
                        "lib/one.dll=one\n", "lib/two.dll=two\n", "keep.txt=keep\n"});
        a20_ = Package("a-2.0", "a", "2.0",
                       {"doc/", "doc/readme.txt=read me 2\n", "bin/", "bin/a.exe=exe 2\n", "bin/b.exe=b\n",
                        "keep.txt=keep\n", "new/", "new/deep/", "new/deep/n.txt=n\n"});
        // Its last file does not match the sum its header vouches for: the
        // upgrade fails after writing everything else, and rolls back.
        a20bad_ = Package("a-2.0-bad", "a", "2.0",
                          {"doc/", "doc/readme.txt=read me 2\n", "bin/", "bin/a.exe=exe 2\n", "new/",
                           "new/n.txt=n\n", "zz.txt~broken\n"});
        a101_ = Package("a-1.0.1", "a", "1.0.1", {"bin/a.exe=patched\n", "lib/three.dll=three\n"}, "<Patch/>\n");
        // The same version built again: other contents, a file less, one more.
        a10again_ = Package("a-1.0-again", "a", "1.0",
                            {"doc/", "doc/readme.txt=read me again\n", "bin/", "bin/a.exe=exe 1 again\n", "lib/",
                             "lib/one.dll=one\n", "lib/four.dll=four\n", "keep.txt=keep\n"});
    }

    std::string Package(const std::string& file, const std::string& name, const std::string& version,
                        const std::vector<std::string>& entries, const std::string& extra = "") {
        const std::string out = HostPath("pkgs/" + file + ".kvp");
        std::vector<std::string> argv = {zqtest::PythonProgram(), kMakePkg, "package", out, name, version,
                                         "C:\\P\\" + name, extra};
        argv.insert(argv.end(), entries.begin(), entries.end());
        EXPECT_EQ(zqtest::RunHostTool(argv, nullptr), 0) << file;
        return out;
    }

    Scenario Named(const std::string& name) const {
        const Scenario scenarios[] = {
            {"install", {}, {"install", a10_}},
            {"upgrade", {{"install", a10_}}, {"install", a20_}},
            {"patch", {{"install", a10_}}, {"install", a101_}},
            {"removal", {{"install", a10_}}, {"remove", "a"}},
            {"unpatch", {{"install", a10_}, {"install", a101_}}, {"unpatch", "a"}},
            {"failed upgrade", {{"install", a10_}}, {"install", a20bad_}},
            // The same version again, replaced in one transaction: a kill
            // anywhere leaves it as it was or reinstalled, never removed.
            {"reinstall", {{"install", a10_}}, {"install", "--reinstall", "a", a10again_}},
        };
        for (const Scenario& scenario : scenarios) {
            if (name == scenario.name) return scenario;
        }
        ADD_FAILURE() << "no scenario " << name;
        return scenarios[0];
    }

    // The machine after the scenario's setup, and after its transaction run
    // to its end.
    void Prepare(const Scenario& scenario, MachineState* before, MachineState* after) {
        fs::remove_all(Machine("before"));
        // A command that may change the machine makes it (a query would
        // only look).
        ASSERT_EQ(RunKivtool(Machine("before"), {"run-owed-scripts"}).exitCode, 0);
        for (const auto& run : scenario.setup) ASSERT_EQ(RunKivtool(Machine("before"), run).exitCode, 0);
        *before = StateOf(Machine("before"));
        CopyMachine(Machine("before"), Machine("after"));
        RunKivtool(Machine("after"), scenario.action);
        *after = StateOf(Machine("after"));
    }

    // After the crashed run, the next operation must find the machine as
    // before or as after, whole, with the files matching the database.
    void ExpectRecovered(const std::string& machine, const MachineState& before, const MachineState& after,
                         const std::string& where) {
        const Outcome verify = RunKivtool(machine, {"verify"});
        EXPECT_EQ(verify.exitCode, 0) << where << "\n" << verify.output;
        const MachineState now = StateOf(machine);
        EXPECT_TRUE(now == before || now == after)
            << where << "\nnow:\n" << Describe(now) << "\nbefore:\n" << Describe(before) << "\nafter:\n" << Describe(after);
    }

    std::string Machine(const std::string& name) const { return HostPath("m-" + name); }

    // Kills the transaction at every line of its journal, in both
    // positions, each time on a fresh copy of the machine before it.
    void CrashAtEveryLine(const std::string& name) {
        const Scenario scenario = Named(name);
        MachineState before, after;
        ASSERT_NO_FATAL_FAILURE(Prepare(scenario, &before, &after));
        for (const char* variable : {"ZQ_KIV_CRASH_AT", "ZQ_KIV_CRASH_BEFORE"}) {
            int line = 1;
            for (;; ++line) {
                const std::string where = name + " " + variable + "=" + std::to_string(line);
                CopyMachine(Machine("before"), Machine("crash"));
                if (!RunKivtool(Machine("crash"), scenario.action, variable, line).killed) break;
                ExpectRecovered(Machine("crash"), before, after, where);
                if (HasFailure()) return;
            }
            // Every transaction journals its intent and at least a few steps.
            EXPECT_GT(line, 4) << name << " " << variable;
        }
    }

    // Kills the transaction at every seventh line, then the recovery after it
    // at each of its own lines: the operation after that must still find
    // the machine whole.
    void CrashRecoveryAtEveryLine(const std::string& name) {
        const Scenario scenario = Named(name);
        MachineState before, after;
        ASSERT_NO_FATAL_FAILURE(Prepare(scenario, &before, &after));
        for (int line = 3;; line += 7) {
            CopyMachine(Machine("before"), Machine("crashed"));
            if (!RunKivtool(Machine("crashed"), scenario.action, "ZQ_KIV_CRASH_AT", line).killed) break;
            // The last round is the one whose recovery ran to its end.
            for (int recoveryLine = 1;; ++recoveryLine) {
                const std::string where =
                    name + " at " + std::to_string(line) + ", recovery at " + std::to_string(recoveryLine);
                // Each round crashes anew: the undo knows the files the
                // transaction made by their nodes, which a copy of the
                // crashed machine would not keep.
                CopyMachine(Machine("before"), Machine("crash"));
                ASSERT_TRUE(RunKivtool(Machine("crash"), scenario.action, "ZQ_KIV_CRASH_AT", line).killed) << where;
                const bool killed = RunKivtool(Machine("crash"), {"query"}, "ZQ_KIV_CRASH_AT", recoveryLine).killed;
                ExpectRecovered(Machine("crash"), before, after, where);
                if (HasFailure()) return;
                if (!killed) break;
            }
        }
    }

    std::string a10_, a20_, a20bad_, a101_, a10again_;
};

// One suite each, so that they run side by side.
using CrashDuringInstall = JournalCrashTest;
using CrashDuringUpgrade = JournalCrashTest;
using CrashDuringPatch = JournalCrashTest;
using CrashDuringRemoval = JournalCrashTest;
using CrashDuringUnpatch = JournalCrashTest;
using CrashDuringRollBack = JournalCrashTest;
using CrashDuringReinstall = JournalCrashTest;
using CrashDuringRecovery = JournalCrashTest;

TEST_F(CrashDuringInstall, EveryPointIsUndoneOrFinished) { CrashAtEveryLine("install"); }
TEST_F(CrashDuringUpgrade, EveryPointIsUndoneOrFinished) { CrashAtEveryLine("upgrade"); }
TEST_F(CrashDuringPatch, EveryPointIsUndoneOrFinished) { CrashAtEveryLine("patch"); }
TEST_F(CrashDuringRemoval, EveryPointIsUndoneOrFinished) { CrashAtEveryLine("removal"); }
TEST_F(CrashDuringUnpatch, EveryPointIsUndoneOrFinished) { CrashAtEveryLine("unpatch"); }
TEST_F(CrashDuringReinstall, EveryPointIsUndoneOrFinished) { CrashAtEveryLine("reinstall"); }
// The upgrade fails on its last file and rolls back: kills land in the
// roll-back too.
TEST_F(CrashDuringRollBack, EveryPointIsUndoneOrFinished) { CrashAtEveryLine("failed upgrade"); }
TEST_F(CrashDuringRecovery, OfAnUpgradeIsTakenUpByTheNextOperation) { CrashRecoveryAtEveryLine("upgrade"); }
TEST_F(CrashDuringRecovery, OfARollBackIsTakenUpByTheNextOperation) { CrashRecoveryAtEveryLine("failed upgrade"); }

// A removal killed once its database is saved, after its directories went
// aside whole; meanwhile a process replaced a package file inside a moved
// copy (same name, a new file). The next call finishes the removal forward:
// it deletes only what the list recorded, and the new file comes back at
// its path as the user's.
TEST_F(CrashDuringRemoval, AFileReplacedInTheMovedCopyIsKept) {
    const Scenario scenario = Named("removal");
    MachineState before, after;
    ASSERT_NO_FATAL_FAILURE(Prepare(scenario, &before, &after));
    const fs::path aside = fs::path(Machine("crash")) / "drive_c/Windows/zqokiv.aside";
    const fs::path journal = fs::path(Machine("crash")) / "drive_c/Windows/zqokiv.jnl";
    bool replaced = false;
    for (int line = 1; !replaced; ++line) {
        CopyMachine(Machine("before"), Machine("crash"));
        if (!RunKivtool(Machine("crash"), scenario.action, "ZQ_KIV_CRASH_AT", line).killed) break;
        // Killed right after the saved mark: the copies are still aside.
        const std::string text = fs::exists(journal) ? zqtest::ReadHostFile(journal.string()) : "";
        if (text.find("\nS\t") == std::string::npos) continue;
        for (const auto& entry : fs::directory_iterator(aside)) {
            const fs::path readme = entry.path() / "readme.txt";
            if (!fs::is_directory(entry.path()) || !fs::exists(readme)) continue;
            fs::remove(readme);
            std::ofstream(readme) << "the user's own\n";
            replaced = true;
        }
        ASSERT_TRUE(replaced) << "no moved copy of doc at the saved mark";
    }
    ASSERT_TRUE(replaced) << "the removal was never killed after its saved mark";
    EXPECT_EQ(RunKivtool(Machine("crash"), {"query"}).exitCode, 0);
    const fs::path doc = fs::path(Machine("crash")) / "drive_c/P/a/doc";
    EXPECT_EQ(zqtest::ReadHostFile((doc / "readme.txt").string()), "the user's own\n");
    EXPECT_FALSE(fs::exists(doc / "old.txt"));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(aside));
}

// ------------------------------------------------------------------ what others did meanwhile

// Every file below host directory root, as path -> content ("<dir>" for a
// directory, "-> target" for a link), never through a link.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string name = fs::relative(path, root).string();
        if (fs::is_symlink(fs::symlink_status(path))) {
            out[name] = "-> " + fs::read_symlink(path).string();
        } else if (fs::is_directory(path)) {
            out[name] = "<dir>";
        } else {
            out[name] = zqtest::ReadHostFile(path.string());
        }
    }
    return out;
}

// A transaction of the scenario killed where its journal first shows the
// lines wanted, before the saved mark; then someone acts on the machine,
// and the next operation rolls the transaction back. Every user file and a
// canary outside the install root come through.
class CrashThenMeddle : public JournalCrashTest {
protected:
    // Kills action on a fresh copy of the machine before, at each line in
    // turn, until the journal holds every one of the texts and no saved
    // mark; then once more a line later, so that the change the last line
    // announced is made: true once there.
    bool KillWhereJournalShows(const std::vector<std::string>& action, const std::vector<std::string>& texts) {
        const fs::path journal = fs::path(Machine("crash")) / "drive_c/Windows/zqokiv.jnl";
        for (int line = 1;; ++line) {
            CopyMachine(Machine("before"), Machine("crash"));
            if (!RunKivtool(Machine("crash"), action, "ZQ_KIV_CRASH_AT", line).killed) return false;
            const std::string text = fs::exists(journal) ? zqtest::ReadHostFile(journal.string()) : "";
            if (text.find("\nS\t") != std::string::npos) return false;
            bool all = true;
            for (const std::string& wanted : texts) all = all && text.find(wanted) != std::string::npos;
            if (!all) continue;
            CopyMachine(Machine("before"), Machine("crash"));
            return RunKivtool(Machine("crash"), action, "ZQ_KIV_CRASH_AT", line + 1).killed &&
                   zqtest::ReadHostFile(journal.string()).find("\nS\t") == std::string::npos;
        }
    }
    // The package installed on the "before" machine, a canary beside the
    // install root and, with usersFile, a user's file in doc.
    void PrepareBefore(const std::string& package, bool usersFile = true) {
        fs::remove_all(Machine("before"));
        ASSERT_EQ(RunKivtool(Machine("before"), {"install", package}).exitCode, 0);
        const fs::path c = fs::path(Machine("before")) / "drive_c";
        std::ofstream((c / "canary.txt").string()) << "canary\n";
        if (usersFile) std::ofstream((c / "P/a/doc/mine.txt").string()) << "the user's\n";
    }
    fs::path C(const std::string& relative) const { return fs::path(Machine("crash")) / "drive_c" / relative; }
    std::string Read(const std::string& relative) const {
        return fs::exists(C(relative)) ? zqtest::ReadHostFile(C(relative).string()) : "<missing>";
    }
    // A directory bound onto itself, so that a test can remount it as a
    // mount of its own; unbound when it goes.
    struct BoundOnItself {
        std::string path;
        ~BoundOnItself() {
            if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
        }
    };
    // "" once path is bound, or why it cannot be here.
    static std::string BindOnItself(const std::string& path, BoundOnItself& bound) {
        if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return std::string("a bind mount cannot be made here (") + std::strerror(errno) +
                   "): needs root and mounts allowed";
        }
        bound.path = path;
        return "";
    }

};

// A transaction killed where its journal shows the lines of a row; then
// someone writes a file in doc. The next operation rolls back: the
// package's files come back, the file written stays, nothing is kept
// aside, and the files match the database.
TEST_F(CrashThenMeddle, AFileWrittenAfterTheKillStaysAndThePackagesFilesComeBack) {
    struct Row {
        const char* name;
        bool usersFile;  // doc also holds a user's file before the transaction
        std::vector<std::string> action;
        std::vector<std::string> journalShows;
        const char* written;  // the file written after the kill, below drive C:
        const char* text;     // and its text
        std::vector<std::pair<const char*, const char*>> after;  // files and their texts after the roll-back
        const char* logged;   // a text of the log; null: none looked for
    };
    const Row rows[] = {
        // doc holds a user's file, so the removal goes file by file; an
        // editor saves readme.txt anew once it went aside: the package's
        // file comes back and the editor's is kept beside it.
        {"a file saved at a moved-aside path",
         true,
         {"remove", "a"},
         {"F\tC:\\Windows\\zqokiv.aside\\", "\tC:\\P\\a\\doc\\readme.txt\t"},
         "P/a/doc/readme.txt",
         "saved by an editor\n",
         {{"P/a/doc/readme.txt", "read me\n"},
          {"P/a/doc/readme.txt.kept", "saved by an editor\n"},
          {"P/a/doc/mine.txt", "the user's\n"},
          {"canary.txt", "canary\n"}},
         "C:\\P\\a\\doc\\readme.txt is not what the transaction moved aside; kept beside as readme.txt.kept"},
        // The upgrade made doc again (its 1.0 directory went aside whole);
        // a server writes its log there: the 1.0 entries are merged back
        // into the directory, the old files return and the log stays.
        {"a writer's file in a new version's directory",
         false,
         {"install", a20_},
         {"G\tC:\\Windows\\zqokiv.aside\\", "\tC:\\P\\a\\doc\t", "D\tC:\\P\\a\\doc\t",
          "R\tC:\\P\\a\\doc\\readme.txt\t"},
         "P/a/doc/app.log",
         "log\n",
         {{"P/a/doc/readme.txt", "read me\n"},
          {"P/a/doc/old.txt", "old\n"},
          {"P/a/doc/app.log", "log\n"},
          {"canary.txt", "canary\n"}},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(PrepareBefore(a10_, row.usersFile));
        ASSERT_TRUE(KillWhereJournalShows(row.action, row.journalShows));
        std::ofstream(C(row.written).string()) << row.text;
        const Outcome next = RunKivtool(Machine("crash"), {"query"});
        EXPECT_EQ(next.exitCode, 0) << next.output;
        for (const auto& [file, text] : row.after) EXPECT_EQ(Read(file), text) << file;
        if (row.logged != nullptr) {
            EXPECT_NE(Read("Windows/zqokiv.log").find(row.logged), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(C("Windows/zqokiv.aside.1")));
        EXPECT_EQ(RunKivtool(Machine("crash"), {"verify"}).exitCode, 0);
    }
}

// An upgrade killed once it made doc\readme.txt anew (the 1.0 file gone
// aside); an editor then deletes it and saves its own. The roll-back leaves
// the editor's file (never the transaction's), so the 1.0 file comes back
// and the editor's is kept beside it.
TEST_F(CrashThenMeddle, AFileSavedOverAFileTheRunMadeIsKept) {
    ASSERT_NO_FATAL_FAILURE(PrepareBefore(a10_));
    ASSERT_TRUE(KillWhereJournalShows({"install", a20_}, {"R\tC:\\P\\a\\doc\\readme.txt\t"}));
    fs::remove(C("P/a/doc/readme.txt"));
    std::ofstream(C("P/a/doc/readme.txt").string()) << "saved by an editor\n";
    const Outcome next = RunKivtool(Machine("crash"), {"query"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(Read("P/a/doc/readme.txt"), "read me\n");
    EXPECT_EQ(Read("P/a/doc/readme.txt.kept"), "saved by an editor\n");
    EXPECT_EQ(Read("P/a/doc/mine.txt"), "the user's\n");
    EXPECT_EQ(Read("canary.txt"), "canary\n");
    EXPECT_NE(Read("Windows/zqokiv.log").find("C:\\P\\a\\doc\\readme.txt is not the file the transaction made"),
              std::string::npos);
    EXPECT_EQ(RunKivtool(Machine("crash"), {"verify"}).exitCode, 0);
}

// A fresh install killed at each point where its journal's last line
// announces a file (its R line) or names the node made for it (its I
// line), before that file has its path; a user then saves an empty file
// at the still free path. The roll-back leaves it: only the node the
// journal names was the install's.
TEST_F(CrashThenMeddle, AUsersEmptyFileAtAPathTheKilledInstallOnlyAnnouncedStays) {
    fs::remove_all(Machine("before"));
    ASSERT_EQ(RunKivtool(Machine("before"), {"run-owed-scripts"}).exitCode, 0);
    const fs::path journal = fs::path(Machine("crash")) / "drive_c/Windows/zqokiv.jnl";
    int points = 0;
    for (int line = 1;; ++line) {
        CopyMachine(Machine("before"), Machine("crash"));
        if (!RunKivtool(Machine("crash"), {"install", a10_}, "ZQ_KIV_CRASH_AT", line).killed) break;
        if (!fs::exists(journal)) continue;
        std::string text = zqtest::ReadHostFile(journal.string());
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const std::string last = text.substr(text.rfind('\n') + 1);
        std::string path;
        if (last.rfind("R\tC:\\", 0) == 0) {
            path = last.substr(2, last.find('\t', 2) - 2);
        } else if (last.rfind("I\t", 0) == 0) {
            // The I line's step: the last R line.
            const size_t r = text.rfind("\nR\t");
            ASSERT_NE(r, std::string::npos) << last;
            path = text.substr(r + 3, text.find('\t', r + 3) - r - 3);
        } else {
            continue;
        }
        const std::string where = "killed at line " + std::to_string(line) + ": " + last;
        if (last.find("\tnamed\t") != std::string::npos) {
            GTEST_SKIP() << "this file system cannot make a file without a name: it is made at its path";
        }
        std::string relative = path.substr(3);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // Where the path is taken already the install made its file there.
        if (fs::exists(fs::symlink_status(C(relative)))) continue;
        ++points;
        std::ofstream(C(relative).string()).close();
        const Outcome next = RunKivtool(Machine("crash"), {"query"});
        EXPECT_EQ(next.exitCode, 0) << where << "\n" << next.output;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(C(relative)))) << where;
        EXPECT_EQ(Read(relative), "") << where;
        EXPECT_EQ(Read("Windows/zqokiv.jnl"), "<missing>") << where;
        EXPECT_EQ(RunKivtool(Machine("crash"), {"verify"}).exitCode, 0) << where;
        if (HasFailure()) return;
    }
    // Each of the package's six files is announced, then named.
    EXPECT_GE(points, 12);
}

// A removal killed where a row's journal shows its lines; the install root
// then replaced by a link to a directory laid out like it. The recovery
// never walks through it: the directory it leads to keeps exactly what it
// held. It reports a failure only where a copy it could not put back is
// left (kept, and named), not where nothing had moved yet.
TEST_F(CrashThenMeddle, ALinkAtTheInstallRootIsNeverWalked) {
    const struct Row {
        const char* name;
        std::vector<std::string> journalShows;
        int recovery;  // the exit code of the call that recovers
    } rows[] = {
        {"with copies moved aside", {"\tC:\\P\\a\\doc\\readme.txt\t", "\tC:\\P\\a\\keep.txt\t"}, 22},
        {"at its first move aside announced, nothing moved", {"B\tC:\\P\\a\t"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(PrepareBefore(a10_));
        ASSERT_TRUE(KillWhereJournalShows({"remove", "a"}, row.journalShows));
        fs::remove_all(C("elsewhere"));
        fs::create_directories(C("elsewhere/doc"));
        fs::create_directories(C("elsewhere/lib"));
        std::ofstream(C("elsewhere/doc/old.txt").string()) << "someone else's\n";
        std::ofstream(C("elsewhere/bin").string()) << "someone else's\n";
        fs::rename(C("P/a"), C("P/a-moved"));
        fs::create_directory_symlink(C("elsewhere"), C("P/a"));
        const auto before = TreeOf(C("elsewhere"));
        const Outcome next = RunKivtool(Machine("crash"), {"query"});
        EXPECT_EQ(next.exitCode, row.recovery) << next.output;
        EXPECT_EQ(TreeOf(C("elsewhere")), before);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(C("P/a"))));
        EXPECT_EQ(Read("P/a-moved/doc/mine.txt"), "the user's\n");
        EXPECT_EQ(Read("canary.txt"), "canary\n");
        const std::string log = Read("Windows/zqokiv.log");
        EXPECT_NE(log.find("a directory of its path is a link now; left as it is"), std::string::npos) << log;
        EXPECT_EQ(fs::exists(C("Windows/zqokiv.aside.1")), row.recovery != 0);
    }
}

// A package directory replaced by a link to an outside directory before an
// upgrade: the removal leaves the link, and the install refuses to write
// through it; the upgrade fails and rolls back, the outside unchanged.
TEST_F(CrashThenMeddle, AnUpgradeNeverWritesThroughALinkAtAPackageDirectory) {
    ASSERT_NO_FATAL_FAILURE(PrepareBefore(a10_));
    CopyMachine(Machine("before"), Machine("crash"));
    fs::create_directories(C("outside"));
    std::ofstream(C("outside/a.exe").string()) << "someone else's\n";
    fs::remove_all(C("P/a/bin"));
    fs::create_directory_symlink(C("outside"), C("P/a/bin"));
    const auto outside = TreeOf(C("outside"));
    EXPECT_NE(RunKivtool(Machine("crash"), {"install", a20_}).exitCode, 0);
    EXPECT_EQ(TreeOf(C("outside")), outside);
    EXPECT_EQ(Read("P/a/doc/readme.txt"), "read me\n");
    EXPECT_EQ(Read("P/a/doc/mine.txt"), "the user's\n");
    EXPECT_EQ(Read("canary.txt"), "canary\n");
    EXPECT_FALSE(fs::exists(C("Windows/zqokiv.jnl")));
    EXPECT_NE(Read("Windows/zqokiv.log").find("nothing is written through it"), std::string::npos);
}

// An install root on a mount of its own: on a file system of its own (a
// tmpfs here, as a second disk would be), or another mount of the
// journal's own file system (a bind mount of the root, or of the package's
// directory), which a rename does not cross either. Install, upgrade and
// removal all succeed, the moves aside staying on that mount; nothing of
// the journal is left on either, and the user's file stays.
TEST_F(CrashThenMeddle, AnInstallRootOnAMountOfItsOwnIsUpgradedAndRemoved) {
    enum class Mount { Tmpfs, BindRoot, BindPackageDirectory };
    const struct Row {
        const char* name;
        Mount mount;
    } rows[] = {
        {"a tmpfs at the root", Mount::Tmpfs},
        {"the root bound onto itself", Mount::BindRoot},
        {"the package's directory bound onto itself", Mount::BindPackageDirectory},
    };
    struct Unmount {
        std::string path;
        ~Unmount() {
            if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string machine = Machine("volume");
        fs::remove_all(machine);
        ASSERT_EQ(RunKivtool(machine, {"query"}).exitCode, 0);
        const fs::path volume = fs::path(machine) / "drive_c/P";
        fs::create_directories(volume);
        const fs::path mountPoint = row.mount == Mount::BindPackageDirectory ? volume / "a" : volume;
        const auto mount = [&]() {
            return row.mount == Mount::Tmpfs
                       ? ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16m")
                       : ::mount(mountPoint.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr);
        };
        Unmount unmount;
        if (row.mount != Mount::BindPackageDirectory) {
            if (mount() != 0) GTEST_SKIP() << "cannot mount here (" << std::strerror(errno) << "): needs root";
            unmount.path = mountPoint.string();
        }
        std::ofstream((volume / "canary.txt").string()) << "canary\n";
        std::ofstream((fs::path(machine) / "drive_c/canary.txt").string()) << "canary\n";

        EXPECT_EQ(RunKivtool(machine, {"install", a10_}).exitCode, 0);
        if (row.mount == Mount::BindPackageDirectory) {
            if (mount() != 0) GTEST_SKIP() << "cannot mount here (" << std::strerror(errno) << "): needs root";
            unmount.path = mountPoint.string();
        }
        std::ofstream((volume / "a/doc/mine.txt").string()) << "the user's\n";
        const Outcome upgrade = RunKivtool(machine, {"install", a20_});
        EXPECT_EQ(upgrade.exitCode, 0) << upgrade.output;
        EXPECT_EQ(zqtest::ReadHostFile((volume / "a/doc/readme.txt").string()), "read me 2\n");
        EXPECT_FALSE(fs::exists(volume / "a/doc/old.txt"));
        EXPECT_EQ(RunKivtool(machine, {"verify"}).exitCode, 0);
        const Outcome removal = RunKivtool(machine, {"remove", "a"});
        EXPECT_EQ(removal.exitCode, 0) << removal.output;
        EXPECT_EQ(TreeOf(volume), (std::map<std::string, std::string>{
                                      {"a", "<dir>"}, {"a/doc", "<dir>"}, {"a/doc/mine.txt", "the user's\n"},
                                      {"canary.txt", "canary\n"}}));
        EXPECT_EQ(zqtest::ReadHostFile((fs::path(machine) / "drive_c/canary.txt").string()), "canary\n");
        for (const auto& entry : fs::directory_iterator(fs::path(machine) / "drive_c/Windows")) {
            EXPECT_EQ(entry.path().filename().string().rfind("zqokiv.aside", 0), std::string::npos) << entry.path();
        }
        EXPECT_FALSE(fs::exists(C("Windows/zqokiv.jnl")));
    }
}

// Where no directory for moved-aside copies can be made on the install
// root's mount (its top is read-only), the removal is refused before
// anything changes, naming the mount and the cause.
TEST_F(CrashThenMeddle, AMountWithoutRoomForCopiesIsNamedAndNothingChanges) {
    ASSERT_NO_FATAL_FAILURE(PrepareBefore(a10_));
    CopyMachine(Machine("before"), Machine("crash"));
    const std::string root = C("P").string();
    BoundOnItself unmount;
    if (const std::string why = BindOnItself(root, unmount); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const auto before = TreeOf(C("P"));
    const Outcome removal = RunKivtool(Machine("crash"), {"remove", "a"});
    EXPECT_NE(removal.exitCode, 0) << removal.output;
    EXPECT_NE(removal.output.find("4\ta\t1.0\tC:\\P\\a\\keep.txt"), std::string::npos) << removal.output;
    EXPECT_EQ(TreeOf(C("P")), before);
    const std::string log = Read("Windows/zqokiv.log");
    EXPECT_NE(log.find("lies on the mount at C:\\P, where no directory for moved-aside copies can be made"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Read-only file system"), std::string::npos) << log;
    EXPECT_EQ(Read("canary.txt"), "canary\n");
    EXPECT_FALSE(fs::exists(C("Windows/zqokiv.jnl")));
}

// A user's directory of the name the copies' directory takes at the top of
// the mount is never taken for the package manager's: it is neither
// renamed, emptied nor called a keeper of copies; the removal that would
// need it is refused before anything changes. Once it is gone, the
// removal goes through and leaves no directory of that name.
TEST_F(CrashThenMeddle, AUsersDirectoryOfTheAsideNameIsNeverTheManagers) {
    ASSERT_NO_FATAL_FAILURE(PrepareBefore(a10_));
    CopyMachine(Machine("before"), Machine("crash"));
    const std::string root = C("P").string();
    BoundOnItself unmount;
    if (const std::string why = BindOnItself(root, unmount); !why.empty()) GTEST_SKIP() << why;
    fs::create_directories(C("P/zqokiv.aside/0"));
    std::ofstream(C("P/zqokiv.aside/0/notes.txt").string()) << "the user's\n";
    const auto before = TreeOf(C("P"));
    const Outcome refused = RunKivtool(Machine("crash"), {"remove", "a"});
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_EQ(TreeOf(C("P")), before);
    const std::string log = Read("Windows/zqokiv.log");
    EXPECT_NE(log.find("C:\\P\\zqokiv.aside is not a directory of the package manager's; left as it is"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("could not be put back"), std::string::npos) << log;

    fs::remove_all(C("P/zqokiv.aside"));
    const Outcome removal = RunKivtool(Machine("crash"), {"remove", "a"});
    EXPECT_EQ(removal.exitCode, 0) << removal.output;
    EXPECT_EQ(TreeOf(C("P")), (std::map<std::string, std::string>{
                                  {"a", "<dir>"}, {"a/doc", "<dir>"}, {"a/doc/mine.txt", "the user's\n"}}));
    EXPECT_FALSE(fs::exists(C("Windows/zqokiv.jnl")));
}

// A removal killed while the copies' directory at the top of the mount is
// being made leaves nothing in the way of the next change: the directory
// takes its name only with its mark in it, and the recovery clears what
// was made under the other name.
TEST_F(CrashThenMeddle, AKillWhileTheAsideDirectoryIsMadeLeavesNothingInTheWay) {
    ASSERT_NO_FATAL_FAILURE(PrepareBefore(a10_));
    CopyMachine(Machine("before"), Machine("crash"));
    const std::string root = C("P").string();
    BoundOnItself unmount;
    if (const std::string why = BindOnItself(root, unmount); !why.empty()) GTEST_SKIP() << why;
    const zqtest::HoldPoint hold(Machine("hold"), "kivasidemaking");
    const Outcome killed = RunKivtool(Machine("crash"), {"remove", "a"}, nullptr, 0, &hold);
    ASSERT_TRUE(killed.killed) << killed.output;
    EXPECT_FALSE(fs::exists(C("P/zqokiv.aside")));

    const Outcome removal = RunKivtool(Machine("crash"), {"remove", "a"});
    EXPECT_EQ(removal.exitCode, 0) << removal.output;
    EXPECT_EQ(TreeOf(C("P")), (std::map<std::string, std::string>{
                                  {"a", "<dir>"}, {"a/doc", "<dir>"}, {"a/doc/mine.txt", "the user's\n"}}));
    EXPECT_EQ(Read("canary.txt"), "canary\n");
    EXPECT_FALSE(fs::exists(C("Windows/zqokiv.jnl")));
}

// ------------------------------------------------------------------ the start phase

// Lines of the record script's log that name one of the crashed install's
// packages (the other application's lines left out).
std::vector<std::string> StartLines(const std::string& log) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        if (line.find(" other") == std::string::npos) out.push_back(line);
    }
    return out;
}

// The records of an output with the code 17, as "name script".
std::set<std::string> OwedRecords(const std::string& output) {
    std::set<std::string> out;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> fields;
        const std::string line = output.substr(start, end - start);
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
            fields.push_back(line.substr(from, tab - from));
        }
        fields.push_back(line.substr(from));
        // code, what differs (empty for a script), name, version, file, ...
        if (fields.size() >= 5 && fields[0] == "17") out.insert(fields[2] + " " + fields[4]);
    }
    return out;
}

// An install killed after its commit leaves its packages installed but
// never started: the journal keeps the PreStart and PostInstall scripts it
// owes, verify reports them, and the next changing call runs each exactly
// once, in the order the install would have run them. Another
// application's package stands on the machine throughout and is never
// started again.
class CrashAfterCommit : public JournalCrashTest {
protected:
    void SetUp() override {
        JournalCrashTest::SetUp();
        other_ = Package("other-1.0", "other", "1.0", {"o.txt=o\n"}, Scripts("other", false));
        a10_ = Package("a-1.0", "a", "1.0", {"bin/", "bin/a.exe=exe 1\n"});
        a20_ = Package("a-2.0", "a", "2.0", {"bin/", "bin/a.exe=exe 2\n", "doc/", "doc/r.txt=r\n"}, Scripts("a", true));
        // PostInstall only: nothing is owed for a script a package lacks.
        b10_ = Package("b-1.0", "b", "1.0", {"b.txt=b\n"}, Scripts("b", false));
    }

    static std::string Scripts(const std::string& name, bool preStart) {
        std::string xml = "<PostInstall>C:\\tools\\record.sh postinstall " + name + "</PostInstall>";
        if (preStart) xml = "<PreStart>C:\\tools\\record.sh prestart " + name + "</PreStart>" + xml;
        return xml;
    }

    // The machine before: the record script, the other application, a 1.0.
    void PrepareMachine(const std::string& machine) {
        fs::remove_all(machine);
        ASSERT_EQ(RunKivtool(machine, {"query"}).exitCode, 0);
        const fs::path tools = fs::path(machine) / "drive_c/tools";
        fs::create_directories(tools);
        std::ofstream((tools / "record.sh").string()) << "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/runs.log\"\n";
        fs::permissions(tools / "record.sh", fs::perms::owner_all);
        ASSERT_EQ(RunKivtool(machine, {"install", other_}).exitCode, 0);
        ASSERT_EQ(RunKivtool(machine, {"install", a10_}).exitCode, 0);
    }

    static std::string Runs(const std::string& machine) {
        const fs::path log = fs::path(machine) / "drive_c/tools/runs.log";
        return fs::exists(log) ? zqtest::ReadHostFile(log.string()) : "";
    }

    std::string other_, b10_;
};

TEST_F(CrashAfterCommit, TheNextChangingCallRunsEachOwedScriptOnce) {
    const std::vector<std::string> action = {"install", a20_, b10_};
    const std::vector<std::string> started = {"prestart a", "postinstall a", "postinstall b"};
    ASSERT_NO_FATAL_FAILURE(PrepareMachine(Machine("before")));
    const MachineState before = StateOf(Machine("before"));
    CopyMachine(Machine("before"), Machine("after"));
    ASSERT_EQ(RunKivtool(Machine("after"), action).exitCode, 0);
    const MachineState after = StateOf(Machine("after"));
    ASSERT_EQ(StartLines(Runs(Machine("after"))), started);

    // Each row: the call after the crash that takes the owed start up.
    const std::vector<std::vector<std::string>> nextCalls = {
        {"run-owed-scripts"},
        {"install", other_},  // same version: nothing else to do, as a re-run of setup
        {"remove", "other"},
    };
    int owedSeen = 0;
    for (int line = 1;; ++line) {
        const std::vector<std::string>& next = nextCalls[static_cast<size_t>(line) % nextCalls.size()];
        const std::string where = "ZQ_KIV_CRASH_AT=" + std::to_string(line) + ", then " + next[0];
        CopyMachine(Machine("before"), Machine("crash"));
        if (!RunKivtool(Machine("crash"), action, "ZQ_KIV_CRASH_AT", line).killed) break;
        const std::vector<std::string> ranBefore = StartLines(Runs(Machine("crash")));

        // verify (which recovers first) tells the owed scripts apart.
        const Outcome verify = RunKivtool(Machine("crash"), {"verify"});
        const bool committed = StateOf(Machine("crash")).database == after.database;
        std::set<std::string> owed;
        if (committed) {
            const std::vector<std::pair<std::string, std::string>> scripts = {
                {"a PreStart", "prestart a"}, {"a PostInstall", "postinstall a"}, {"b PostInstall", "postinstall b"}};
            for (const auto& [record, run] : scripts) {
                if (std::find(ranBefore.begin(), ranBefore.end(), run) == ranBefore.end()) owed.insert(record);
            }
        }
        EXPECT_EQ(OwedRecords(verify.output), owed) << where << "\n" << verify.output;
        EXPECT_EQ(verify.exitCode, owed.empty() ? 0 : 17) << where;
        owedSeen += owed.empty() ? 0 : 1;

        const Outcome taken = RunKivtool(Machine("crash"), next);
        EXPECT_EQ(taken.exitCode, 0) << where << "\n" << taken.output;
        EXPECT_EQ(StartLines(Runs(Machine("crash"))),
                  committed ? started : std::vector<std::string>{})
            << where;
        EXPECT_EQ(RunKivtool(Machine("crash"), {"verify"}).exitCode, 0) << where;
        EXPECT_FALSE(fs::exists(Machine("crash") + "/drive_c/Windows/zqokiv.jnl")) << where;
        if (next[0] == "run-owed-scripts") {
            const MachineState now = StateOf(Machine("crash"));
            EXPECT_TRUE(now == (committed ? after : before)) << where << "\n" << Describe(now) << "\nexpected:\n" << Describe(committed ? after : before);
        }
        if (HasFailure()) return;
    }
    // The commit line itself and the scripts after it were among the kills.
    EXPECT_GE(owedSeen, 3);
}
}  // namespace
namespace {

// Sets or clears the immutable flag of a host node: false where the file
// system or the process cannot.
bool SetImmutable(const fs::path& path, bool immutable) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// A removal killed once its database is saved, its directories gone aside
// whole; then a directory inside the copy of lib is made immutable, so that
// neither its files nor it can be deleted or moved. The recovery finishes
// forward: lib goes back whole, its undeletable files in it, which the
// restart deletes; no empty directory stands at lib's path with the copy
// kept elsewhere.
TEST_F(CrashThenMeddle, AnUndeletableDirectoryInAMovedCopyGoesBackWhole) {
    const std::string nested = Package("n-1.0", "a", "1.0", {"lib/", "lib/sub/", "lib/sub/one.dll=one\n"});
    ASSERT_NO_FATAL_FAILURE(PrepareBefore(nested, false));
    const fs::path aside = C("Windows/zqokiv.aside");
    const fs::path journal = C("Windows/zqokiv.jnl");
    fs::path locked;
    for (int line = 1; locked.empty(); ++line) {
        CopyMachine(Machine("before"), Machine("crash"));
        ASSERT_TRUE(RunKivtool(Machine("crash"), {"remove", "a"}, "ZQ_KIV_CRASH_AT", line).killed)
            << "the removal was never killed after its saved mark";
        const std::string text = fs::exists(journal) ? zqtest::ReadHostFile(journal.string()) : "";
        if (text.find("\nS\t") == std::string::npos) continue;
        for (const auto& entry : fs::directory_iterator(aside)) {
            if (fs::exists(entry.path() / "sub/one.dll")) locked = entry.path() / "sub";
        }
        ASSERT_FALSE(locked.empty()) << "no moved copy of lib at the saved mark";
    }
    if (!SetImmutable(locked, true)) GTEST_SKIP() << "the immutable flag cannot be set here: " << std::strerror(errno);
    const Outcome next = RunKivtool(Machine("crash"), {"query"});
    // What is left must be deletable again before the machine goes.
    SetImmutable(fs::exists(C("P/a/lib/sub")) ? C("P/a/lib/sub") : locked, false);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(TreeOf(C("P")), (std::map<std::string, std::string>{
                                  {"a", "<dir>"}, {"a/lib", "<dir>"}, {"a/lib/sub", "<dir>"},
                                  {"a/lib/sub/one.dll", "one\n"}}));
    const std::string log = Read("Windows/zqokiv.log");
    EXPECT_NE(log.find("C:\\P\\a\\lib\\sub\\one.dll cannot be deleted; it is back at its path and is deleted at "
                       "the next restart"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(C("Windows/zqokiv.aside.1")));
}

}  // namespace
