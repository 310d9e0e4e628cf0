#include "frontends/entry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "foundation/cclibrary.h"
#include "foundation/ccnet.h"
#include "foundation/ccsystem.h"
#include "foundation/cctrace.h"
#include "foundation/ccutf.h"
#include "frontends/textinstallation.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/pathmap.h"
#include "platform/processinfo.h"
#include "platform/systemroot.h"
#include "platform/terminal.h"
#include "platform/testhold.h"
#include "setup/changepoint.h"
#include "setup/installation.h"
#include "setup/messages.h"
#include "setup/runlock.h"

namespace {

// Puts the caller's argv[0] back however SetupMain leaves.
class Argv0Guard {
public:
    explicit Argv0Guard(char** argv) : argv_(argv), saved_(argv != nullptr ? argv[0] : nullptr) {}
    ~Argv0Guard() {
        if (argv_ != nullptr) argv_[0] = saved_;
    }
    Argv0Guard(const Argv0Guard&) = delete;
    Argv0Guard& operator=(const Argv0Guard&) = delete;

private:
    char** argv_;
    char* saved_;
};

// Puts the system root's first-use rule back however SetupMain leaves.
class SkeletonRuleGuard {
public:
    SkeletonRuleGuard() : before_(zqplat::SetSkeletonOnFirstUse(false)) {}
    ~SkeletonRuleGuard() { zqplat::SetSkeletonOnFirstUse(before_); }
    SkeletonRuleGuard(const SkeletonRuleGuard&) = delete;
    SkeletonRuleGuard& operator=(const SkeletonRuleGuard&) = delete;

private:
    bool before_;
};

// Why a file or directory of the machine could not be written, in plain
// words: the lines said before a language is chosen.
std::string PlainReason(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return "no permission to write";
        case EROFS: return "the disk is read-only";
        case ENOSPC:
        case EDQUOT: return "the disk is full";
        case EISDIR: return "a directory stands at its name";
        default: return std::strerror(error);
    }
}

// A run that is to change the machine makes its skeleton first: "" when it
// is ready, else why not, naming a root that is not there as missing (a
// mistyped ZQ_SYSTEM_ROOT reads as what it is, not as a lock file that
// cannot be written); changed tells whether a directory was made on the
// way.
std::string PrepareMachine(bool* changed) {
    const bool existed = zqplat::SystemRootExists();
    const int error = zqplat::PrepareSystemRoot(changed);
    if (error == 0) return std::string();
    const std::string root = zqplat::SystemRoot();
    return (existed ? "the system root " + root + " cannot be made ready: "
                    : "the system root " + root + " is missing and cannot be made: ") +
           PlainReason(error);
}

void ReportStartFailure() {
    int ignore = 0;
    int busy = 0;
    CCAssertFailed("0", __FILE__, __LINE__, &ignore, &busy);
}

void WriteUtf8Line(const char* text) {
    if (text == nullptr || *text == '\0') {
        return;
    }
    fputs(text, stdout);
    fputs("\n", stdout);
}

// The console title of a text run: the install title through the wide
// call, the uninstall title through the 8-bit one.
void SetConsoleTitleFromKey(Installation& run, const char* key, bool wide) {
    CCString title;
    run.LoadString(title, key, run.GetLocPath());
    if (wide) {
        char16_t buffer[4096 / sizeof(char16_t)];
        if (CCUtf8ToUtf16(buffer, title.GetString(), static_cast<int>(sizeof buffer / sizeof buffer[0]), -1) >= 0) {
            SetConsoleTitleW(buffer);
        }
    } else {
        SetConsoleTitleA(title.GetString());
    }
}

// A failed run's one line on standard error: the result text, its code and
// where the log lies (as a host path: that is what a user can open). The log
// of a successful install moves into the target directory; a failed run's
// stays in the temporary directory, where the next run replaces it. A run
// stopped before it began has its cause in place of the code's text: a
// script or a person reads this line alone, and the code's text would
// name a cause the run never met.
// No run object, so no run chose its language: the texts of a line said
// before the run began come from the language file beside the program that
// -l names, where it holds every text, else from the English one (-text
// runs in English; without -l the machine's locale is not read yet).
CCPath StartLanguageFile(const CommandLine& commandLine) {
    CCPath english = Installation::ProgramDirectory();
    english.Append("setup_en.loc");
    const int index = FindOption(&commandLine, "l");
    if (index < 0 || FindOption(&commandLine, "text") >= 0 || FindOption(&commandLine, "t") >= 0) return english;
    RunTexts texts;
    if (texts.SetLanguageCode(commandLine.GetArg(index)) != 1) return english;
    CCPath chosen = Installation::ProgramDirectory();
    chosen.Append(("setup_" + std::string(texts.ccsLanguage.GetString()) + ".loc").c_str());
    return chosen.IsFile() && MissingTextKey(chosen.FullPath()).empty() ? chosen : english;
}

// A key's text in a language file, its first "%s" replaced by detail.
std::string StartText(const CCPath& file, const char* key, const std::string& detail = std::string()) {
    CCString text;
    LoadString(text, key, file.FullPath());
    return ReplaceFirst(text, "%s", detail.c_str()).GetString();
}

// Why a run has no log, in plain words and in the line's language, for its
// result line: the only place that says so.
std::string NoLogText(const Installation* run, const CCPath& texts) {
    const int error = run != nullptr ? run->GetLogOpenError() : 0;
    if (error == 0) return StartText(texts, "SID_CAUSE_NO_LOG");
    // An open refused before the log had a name failed at its directory.
    const std::string log = run->GetLogPath();
    std::string where = zqplat::ToHostPath(log);
    if (log.empty()) {
        const std::optional<std::string> temp = zqplat::GetEnv("TMP");
        where = StartText(texts, "SID_CAUSE_TEMP_DIRECTORY", temp ? zqplat::ToHostPath(*temp) : std::string());
        // Without TMP the text names no directory: no space is left where
        // its name would stand.
        if (!temp) {
            for (size_t at = where.find("  "); at != std::string::npos; at = where.find("  ")) where.erase(at, 1);
            while (!where.empty() && where.back() == ' ') where.pop_back();
            while (!where.empty() && where.front() == ' ') where.erase(0, 1);
        }
    }
    if (error == ENOENT) {
        return StartText(texts, "SID_CAUSE_NO_LOG_MISSING",
                         log.empty() ? where : StartText(texts, "SID_CAUSE_LOG_DIRECTORY", where));
    }
    return StartText(texts, "SID_CAUSE_NO_LOG_REFUSED", where + ": " + PlainReason(error));
}

void ReportFailure(Installation* run, int result, const std::string& cause = std::string(),
                   bool changedNothing = true, bool stoppedAtStart = false, const CCPath* startTexts = nullptr) {
    CCPath english = Installation::ProgramDirectory();
    english.Append("setup_en.loc");
    // A run's line is in the language it chose, its fixed parts included.
    CCPath chosen(run != nullptr ? run->GetLocPath() : "");
    const CCPath& texts = startTexts != nullptr ? *startTexts : run != nullptr && chosen.IsFile() ? chosen : english;
    CCString text;
    if (!cause.empty()) {
        text = (cause + (changedNothing ? "; " + StartText(texts, "SID_CAUSE_NOTHING_CHANGED") : "")).c_str();
    } else if (run != nullptr) {
        text = run->ResultText(result);
    } else {
        LoadString(text, InstallResultKey(result), texts.FullPath());
    }
    std::string line = std::string("setup.exe: ") + text.GetString() + " (result " + std::to_string(result) + ")";
    if (run != nullptr && run->GetLogFile() != nullptr) {
        line += "; " + StartText(texts, "SID_CAUSE_LOG", zqplat::ToHostPath(run->GetLogPath()));
    } else if (stoppedAtStart) {
        line += "; " + StartText(texts, "SID_CAUSE_NO_LOG_AT_START");
    } else {
        line += "; " + NoLogText(run, texts);
    }
    line += "\n";
    fputs(line.c_str(), stderr);
}

// Every text of every run, the help's included, comes from the English
// language file beside the program or falls back to it: without it, or with
// one that lacks texts (empty, cut short, no language file at all), a run
// would show keys in place of texts, and an install would pass the file on
// to the installed copy. So such a medium is refused at once, before
// anything is changed, in English of the program's own.
bool EnglishTextsPresent() {
    CCPath file = Installation::ProgramDirectory();
    file.Append("setup_en.loc");
    std::string fault = "is missing";
    if (file.IsFile()) {
        const std::string missing = MissingTextKey(file.FullPath());
        if (missing.empty()) return true;
        fault = "lacks the text " + missing + " (it is empty, cut short or no language file)";
    }
    const std::string line = "setup.exe: The installation files are incomplete: the English language file " +
                             zqplat::ToHostPath(file.FullPath()) + " " + fault + ". (result " +
                             std::to_string(INSTALL_NO_FILES_ERR) + "); no log was written\n";
    fputs(line.c_str(), stderr);
    return false;
}

}  // namespace

int ExitStatus(int result) {
    return result == INSTALL_SUCCESS || result == UNINSTALL_SUCCESS ? 0 : result;
}

RunChoice ChooseRun(const CommandLine& commandLine) {
    if (commandLine.HasError()) {
        return CHOICE_HELP;
    }
    RunMode mode = GetRunMode(commandLine);
    if (mode == RUN_HELP) {
        return CHOICE_HELP;
    }
    FrontEnd frontEnd = GetFrontEnd(commandLine);
    static const RunChoice kTable[2][4] = {
        {CHOICE_SILENT_INSTALL, CHOICE_TEXT_INSTALL, CHOICE_BUNDLE_INSTALL, CHOICE_GRAPHICAL_INSTALL},
        {CHOICE_SILENT_UNINSTALL, CHOICE_TEXT_UNINSTALL, CHOICE_BUNDLE_UNINSTALL, CHOICE_GRAPHICAL_UNINSTALL},
    };
    return kTable[mode == RUN_UNINSTALL ? 1 : 0][frontEnd];
}

const char* RunLogLine(RunChoice choice) {
    switch (choice) {
        case CHOICE_SILENT_INSTALL: return "Proceeding with Silent Install ...\n";
        case CHOICE_BUNDLE_INSTALL: return "Proceeding with Bundle Install ...\n";
        case CHOICE_TEXT_INSTALL: return "Proceeding with Text Install ...\n";
        case CHOICE_SILENT_UNINSTALL: return "Proceeding with Silent Uninstall ...\n";
        case CHOICE_TEXT_UNINSTALL: return "Proceeding with Text Uninstall ...\n";
        default: return nullptr;
    }
}

int SetupMain(int argc, char** argv, GraphicalInstall graphicalInstall, GraphicalInstall graphicalUninstall) {
    // Ctrl-C, SIGTERM or SIGHUP at any moment cancels the run at its next
    // cancel point (a question takes its cancel answer), so that it still
    // rolls back, cleans up and restores the terminal; killed, it would
    // leave a half-made product and its working files behind, and a signal
    // before the run began would end it with no line at all. (The wizards'
    // work has no cancel points of this kind: they keep the default
    // dispositions once they hold the lock.) The wait for the lock is such a
    // point for every run.
    std::optional<zqplat::InterruptAsEndOfInput> interrupt;
    interrupt.emplace();
    // Tests send their signals here, the first moment of the run.
    zqplat::HoldForTests("launch");
    Argv0Guard argv0(argv);
    // Nothing of the machine is made before the run is known to change it:
    // the help and an invalid command line work on a machine that is not
    // there or cannot be written, and leave it as it was.
    SkeletonRuleGuard skeletonRule;
    // The program's full path (the foundation's module call gives only its
    // directory).
    char modulePath[1024];
    std::string module;
    if (argc > 0 && argv != nullptr && zqplat::ModuleFileName(module) == 0 && module.size() < sizeof modulePath) {
        memcpy(modulePath, module.c_str(), module.size() + 1);
        argv[0] = modulePath;
    }
    CCSetArgs(argc, argv);
    // Before the library starts: its start already writes the trace
    // settings beside the program.
    if (!EnglishTextsPresent()) return ExitStatus(INSTALL_NO_FILES_ERR);

    // A start that failed holds nothing, so nothing is stopped for it: a
    // stop would release a start that another holder made.
    if (CCLibraryStart() != 1) {
        ReportStartFailure();
        return 1;
    }
    if (CCNetStart() != 0) {
        ReportStartFailure();
        CCLibraryStop();
        return 1;
    }

    CCDelimitedStringList validOptions;
    validOptions.Split(kValidOptions, ";");
    CCDelimitedStringList valueOptions;
    valueOptions.Split(kValueOptions, ";");
    auto commandLine = std::make_unique<CommandLine>(argc, argv, validOptions, valueOptions);
    HideSecretArguments(argc, argv);
    RunChoice choice = ChooseRun(*commandLine);

    const bool uninstall = choice == CHOICE_SILENT_UNINSTALL || choice == CHOICE_TEXT_UNINSTALL ||
                           choice == CHOICE_BUNDLE_UNINSTALL || choice == CHOICE_GRAPHICAL_UNINSTALL;

    // Before anything of the run touches the machine, its log included. The
    // help changes nothing, so it waits for no other run and needs no
    // writable machine: its log is kept where it can be (one of its own
    // beside a log another run writes), or not at all.
    std::optional<SetupRunLock> runLock;
    int startRefused = 0;
    std::string startCause;
    bool skeletonMade = false;
    if (choice == CHOICE_HELP) {
        // A machine that is there gets its skeleton, and with it a place
        // for the log; where that fails the help goes on without a log.
        if (zqplat::SystemRootExists()) (void)zqplat::PrepareSystemRoot();
    } else {
        const int cancelled = uninstall ? UNINSTALL_USER_CANCEL : INSTALL_USER_CANCEL;
        // A signal before the run began ends it before its first change.
        startCause = zqplat::InterruptArrived() ? std::string() : PrepareMachine(&skeletonMade);
        if (zqplat::InterruptArrived()) {
            startRefused = cancelled;
        } else if (!startCause.empty()) {
            startRefused = uninstall ? UNINSTALL_FAIL_PERMISSIONS : INSTALL_FAIL_PERMISSIONS;
        } else if (!runLock.emplace().Held()) {
            startRefused = SETUP_ALREADY_RUNNING;
            if (runLock->Interrupted()) {
                startRefused = cancelled;
            } else if (!runLock->Busy()) {
                // No run goes on without its lock: two at once would undo
                // each other's work.
                startRefused = uninstall ? UNINSTALL_FAIL_PERMISSIONS : INSTALL_FAIL_PERMISSIONS;
            }
            if (!runLock->Interrupted()) startCause = runLock->Problem(StartLanguageFile(*commandLine).FullPath());
            // Another process's lock, named in the run's language.
            if (runLock->Busy() && !runLock->HeldLock().empty()) {
                startCause = StartText(StartLanguageFile(*commandLine), "SID_CAUSE_LOCK_HELD", runLock->HeldLock());
            }
        } else if (zqplat::InterruptArrived()) {
            startRefused = cancelled;
        }
    }
    if (startRefused != 0) {
        // Nothing of this run was made: the line comes from the language
        // file beside the program, and names no log.
        const CCPath startTexts = StartLanguageFile(*commandLine);
        ReportFailure(nullptr, startRefused, startCause, !skeletonMade, true, &startTexts);
        interrupt.reset();
        commandLine.reset();
        CCNetStop();
        CCLibraryStop();
        return ExitStatus(startRefused);
    }

    bool console = choice == CHOICE_HELP || choice == CHOICE_TEXT_INSTALL || choice == CHOICE_TEXT_UNINSTALL;
    if (choice == CHOICE_GRAPHICAL_INSTALL || choice == CHOICE_GRAPHICAL_UNINSTALL) interrupt.reset();
    if (console) {
        AllocConsole();
        // The console's own streams, unbuffered so that prompts show before
        // the input they ask for.
        setvbuf(stdout, nullptr, _IONBF, 0);
        setvbuf(stdin, nullptr, _IONBF, 0);
    }

    // A run killed earlier is rolled back or completed before this one
    // looks at the machine; then this run is recorded, so that a kill at any
    // later moment is undone in turn. A record that cannot be trusted or
    // written stops the run before its first change.
    std::string untrusted;
    bool recoveryActed = false;
    if (choice != CHOICE_HELP && (!Installation::RecoverInterruptedRun(untrusted, &recoveryActed) ||
                                  !Installation::RecordFromStart(untrusted))) {
        const int refused = uninstall ? UNINSTALL_FAIL_PERMISSIONS : INSTALL_FAIL_PERMISSIONS;
        const CCPath startTexts = StartLanguageFile(*commandLine);
        ReportFailure(nullptr, refused, untrusted, !recoveryActed, true, &startTexts);
        interrupt.reset();
        runLock.reset();
        commandLine.reset();
        CCNetStop();
        CCLibraryStop();
        return ExitStatus(refused);
    }

    // The run holds the command line by pointer: it goes first.
    std::unique_ptr<Installation> run;
    // An invalid command line shows the help screen, but the run failed.
    int result = commandLine->HasError() ? INSTALL_FAIL_CMDLINE : INSTALL_SUCCESS;
    int exitStatus = 0;
    switch (choice) {
        case CHOICE_HELP:
            run = std::make_unique<TextInstallation>(commandLine.get());
            break;
        case CHOICE_SILENT_INSTALL:
        case CHOICE_SILENT_UNINSTALL:
            run = std::make_unique<Installation>(commandLine.get());
            break;
        case CHOICE_BUNDLE_INSTALL:
            run = MakeBundleInstallation(commandLine.get());
            break;
        case CHOICE_TEXT_INSTALL:
        case CHOICE_TEXT_UNINSTALL:
            run = std::make_unique<TextInstallation>(commandLine.get());
            break;
        case CHOICE_BUNDLE_UNINSTALL:
            result = UNINSTALL_FAILURE;
            break;
        case CHOICE_GRAPHICAL_INSTALL:
        case CHOICE_GRAPHICAL_UNINSTALL: {
            const GraphicalInstall wizard =
                choice == CHOICE_GRAPHICAL_INSTALL ? graphicalInstall : graphicalUninstall;
            if (wizard == nullptr) {
                fputs("setup.exe: the graphical front-end is not available in this build; use -s or -t.\n", stderr);
                exitStatus = 1;
                break;
            }
            if (!wizard(commandLine.get(), argc, argv, [&](Installation& wizardRun, int wizardResult) {
                    result = wizardResult;
                    exitStatus = ExitStatus(result);
                    if (exitStatus != 0) ReportFailure(&wizardRun, result);
                })) {
                fputs("setup.exe: no display for the graphical front-end; use -s or -t.\n", stderr);
                exitStatus = 1;
            }
            break;
        }
    }

    if (run != nullptr) {
        const char* line = RunLogLine(choice);
        if (line != nullptr && run->GetLogFile() != nullptr) {
            run->LogText(line);
        }
        switch (choice) {
            case CHOICE_HELP:
                run->ExplainInvalidCommandLine();
                run->PrintHelp();
                run->WaitForEnter();
                // No run reads the working copy of install.ini after the
                // help screen; leaving it would add one file to the
                // temporary directory per look at the help.
                if (!run->IsUninstallMode() && zqsetup::ChangePoint("delete", run->GetInstallIniPath()) == 0) {
                    CCPath(run->GetInstallIniPath()).Remove();
                }
                break;
            case CHOICE_TEXT_INSTALL:
                SetConsoleTitleFromKey(*run, "SID_INSTALLING", true);
                result = run->Install();
                break;
            case CHOICE_TEXT_UNINSTALL:
                SetConsoleTitleFromKey(*run, "SID_UNINSTALLING", false);
                result = run->Uninstall();
                break;
            case CHOICE_SILENT_INSTALL:
            case CHOICE_BUNDLE_INSTALL:
                result = run->Install();
                break;
            case CHOICE_SILENT_UNINSTALL:
                result = run->Uninstall();
                break;
            default:
                break;
        }
        if (choice == CHOICE_TEXT_INSTALL || choice == CHOICE_TEXT_UNINSTALL) {
            if (result != INSTALL_SUCCESS && result != UNINSTALL_SUCCESS) {
                WriteUtf8Line(run->GetResultMessage());
                WriteUtf8Line(run->GetKivErrorMessage());
                run->WaitForEnter();
            } else {
                // A success is said as plainly as a failure, on a line of
                // its own after the last meter or question.
                fputs("\n", stdout);
                WriteUtf8Line(run->GetResultMessage());
            }
            fputs("\n\n", stdout);
        }
    }
    fflush(stdout);
    if (choice != CHOICE_GRAPHICAL_INSTALL && choice != CHOICE_GRAPHICAL_UNINSTALL) {
        exitStatus = ExitStatus(result);
        if (exitStatus != 0) ReportFailure(run.get(), result);
    }

    run.reset();
    Installation::EndStartRecord();
    commandLine.reset();
    runLock.reset();
    CCNetStop();
    CCLibraryStop();
    return exitStatus;
}
