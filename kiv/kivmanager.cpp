/*
 * Sets up what a package operation runs on, passes its progress to an optional sink and runs
 * package scripts as child processes. Constructing a manager joins the call already running on the
 * thread or opens one, then loads the database. RunScript picks a header getter by the script's
 * name, reads the command lines through it, and expands, starts and waits for them one after
 * another. The first line that fails ends the script, with its code returned and a record added to
 * the caller's result list.
 */
#include "kiv/kivmanager.h"

#include <cstring>

#include "foundation/ccpathtext.h"
#include "foundation/ccprocess.h"
#include "foundation/ccstringlist.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "kiv/kivconfig.h"
#include "kiv/kivheader.h"
#include "kiv/kivresult.h"
#include "platform/filesystem.h"
#include "platform/textutil.h"

// ------------------------------------------------------------------ progress

bool ProgressSetStages(ProgressSink* progress, const int* weights, int count) {
    // The null test comes first and short-circuits, so a missing sink is never dereferenced and
    // counts as consent; the wrappers below rely on the same order.
    return progress == nullptr || progress->SetStages(weights, count);
}

bool ProgressSetSteps(ProgressSink* progress, int steps) {
    return progress == nullptr || progress->SetCurrentStageLength(steps);
}

bool ProgressStep(ProgressSink* progress) { return progress == nullptr || progress->Step(1); }

bool ProgressNextStage(ProgressSink* progress) { return progress == nullptr || progress->NextStage(); }

void ProgressDone(ProgressSink* /*progress*/) {}

// ------------------------------------------------------------------ manager

namespace {

// A call of the manager's own when none runs on this thread.
std::unique_ptr<KIVCallScope> CallUnlessRunning() {
    return KIVCallScope::Current() == nullptr ? std::make_unique<KIVCallScope>() : nullptr;
}

}  // namespace

KIVManager::KIVManager() : KIVManager(nullptr) {}

// A file-size limit must fail the write that meets it, so that the
// transaction rolls back, rather than kill the process between its files and
// its database.
KIVManager::KIVManager(const char* onlyPackage) : KIVManager(onlyPackage, KIVDatabaseLoad::Whole) {}

// The initialisers depend on each other: ownCall_ is null only when a call is already running, so
// Current() can be dereferenced for call_ in just that case. The database comes after both because
// loading it already needs the scope.
KIVManager::KIVManager(const char* onlyPackage, KIVDatabaseLoad load)
    : ownCall_(CallUnlessRunning()),
      call_(ownCall_ != nullptr ? *ownCall_ : *KIVCallScope::Current()),
      database(onlyPackage, load) {
    zqplat::IgnoreFileSizeSignal();
}

KIVManager::~KIVManager() = default;

// False tells the caller to stop, but the code itself goes only into the record, so the caller has
// to return KIV_ERR_ABORTED on its own.
bool KIVManager::StepOrAbort(ProgressSink* progress, KIVResultList& results) {
    if (ProgressStep(progress)) return true;
    results.Add(KIV_RESULT(KIV_ERR_ABORTED, "", "", "", "", 0));
    return false;
}

bool KIVManager::NextStageOrAbort(ProgressSink* progress, KIVResultList& results) {
    if (ProgressNextStage(progress)) return true;
    results.Add(KIV_RESULT(KIV_ERR_ABORTED, "", "", "", "", 0));
    return false;
}

// ------------------------------------------------------------------ scripts

CCString SplitCommandProgram(const char* commandLine) {
    CCString program;
    if (commandLine == nullptr) return program;
    bool quoted = false;
    size_t end = 0;
    for (; commandLine[end] != '\0'; ++end) {
        if (commandLine[end] == '"') quoted = !quoted;
        // For "a b\c.exe" /q, the blank at index 2 lies inside the quotes and is passed over; the
        // one at index 11 ends the scan, so the program is the first 11 characters, both quotes
        // included. An unclosed quote makes the whole line the program.
        if (commandLine[end] == ' ' && !quoted) break;
    }
    program.SetN(commandLine, static_cast<unsigned>(end));
    return program;
}

namespace {

using ScriptReader = int (KIVHeader::*)(CCStringList&) const;

// Gives a pointer to the header's member function, which the caller applies to its own header.
// Null means an unknown name, so a new kind of script needs a row in this table before RunScript
// accepts it.
ScriptReader ScriptByName(const char* name) {
    static const struct {
        const char* name;
        ScriptReader reader;
    } kScripts[] = {
        {"PreStart", &KIVHeader::GetPreStart},   {"PostInstall", &KIVHeader::GetPostInstall},
        {"PreRemove", &KIVHeader::GetPreRemove}, {"PostRemove", &KIVHeader::GetPostRemove},
        {"PostVerify", &KIVHeader::GetPostVerify},
    };
    if (name == nullptr) return nullptr;
    for (const auto& script : kScripts) {
        if (std::strcmp(script.name, name) == 0) return script.reader;
    }
    return nullptr;
}

using zqplat::OrEmpty;

// The directory a command's program lies in: drive and directory of the
// program part, without one leading and one trailing double quote. Empty
// when the program is given without a directory.
CCString ProgramDirectory(const CCString& command) {
    const CCString program = SplitCommandProgram(command.GetString());
    CCPathParts parts;
    CCSplitPath(program.GetString(), &parts);
    CCString directory(parts.drive);
    directory.Append(parts.directory);
    const char* text = directory.GetString();
    size_t length = std::strlen(text);
    size_t start = 0;
    if (length > 0 && text[0] == '"') start = 1;
    // Comparing with start rather than 0 covers a text that is a single quote: length and start
    // are then both 1, the test fails, and length - start is 0 instead of wrapping round below
    // zero.
    if (length > start && text[length - 1] == '"') --length;
    CCString out;
    out.SetN(text + start, static_cast<unsigned>(length - start));
    return out;
}

}  // namespace

int KIVManager::RunScript(KIVHeader& header, const char* scriptName, KIVResultList& results) {
    const ScriptReader reader = ScriptByName(scriptName);
    if (reader == nullptr) return KIV_ERR_ARGUMENT;
    CCStringList lines;
    const int read = (header.*reader)(lines);
    // Having no such script is the normal case for a package and counts as success; any other read
    // failure is passed on before a command has run.
    if (read == KIV_ERR_NOTFOUND) return KIV_ERR_OK;
    if (read != KIV_ERR_OK) return read;

    const char* name = OrEmpty(header.GetName());
    const char* version = OrEmpty(header.GetVersion());
    const char* description = OrEmpty(header.GetDescription());
    const int size = header.GetFileSize();
    for (int i = 0; i < lines.Length(); ++i) {
        const char* line = lines.GetAt(i);
        if (line == nullptr || line[0] == '\0') continue;
        CCString expanded(line);
        // Expansion works on a copy, so a failure can be recorded with the line as the package
        // wrote it, the unresolved name still visible.
        const int expandCode = registry.ExpandVariables(expanded);
        if (expandCode != KIV_ERR_OK) {
            results.Add(KIV_RESULT(expandCode, name, version, line, description, size));
            return expandCode;
        }
        // The backslash form is a second copy used for running and tracing; the record of a failed
        // command shows the expanded text with its slashes as they were.
        CCString command(expanded);
        CCToBackslashes(command);
        KIV_LOG("Execute Command: %s,%s,%s): %s\n", name, version, scriptName, command.GetString());

        // A program without a directory, or one whose directory is not
        // there, starts in our own current directory.
        const CCString directory = ProgramDirectory(command);
        zqplat::FileStatus status;
        // The order matters: status is filled in by StatPath, so its mode is read only after that
        // call has given 0.
        const bool useDirectory = directory.GetString()[0] != '\0' &&
                                  zqplat::StatPath(directory.GetString(), status) == 0 &&
                                  zqplat::IsDirectoryMode(status.mode);
        // Fetched once per command, so the call before the child starts and the one after it ends
        // reach the same function.
        const KIV::ScriptWatch watch = KIV::CurrentScriptWatch();
        if (watch != nullptr) watch(false);
        const int exitCode =
            CCRunProcess(command.GetString(), true, useDirectory ? directory.GetString() : nullptr);
        // Comes before the exit code is tested, so that a failing command, which returns from
        // here, still gets its closing call.
        if (watch != nullptr) watch(true);
        if (exitCode != 0) {
            results.Add(KIV_RESULT(KIV_ERR_SCRIPTFAILED, name, version, expanded.GetString(), description, size));
            return KIV_ERR_SCRIPTFAILED;
        }
    }
    return KIV_ERR_OK;
}
