// Construction of the run object, its plain answers to the run's questions
// and its small utility operations.
#include "setup/installation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/ccerror.h"
#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/terminal.h"
#include "platform/testhold.h"
#include "setup/treewalk.h"
#include "support/productversion.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

namespace {

// The package manager's progress with the run's cancel in it: after a
// cancel signal the next step answers "cancelled", so that the package
// manager stops and undoes its transaction as for a user's cancel. Every
// other call goes to the front-end's sink, when there is one.
class CancellingProgress final : public ProgressSink {
public:
    CancellingProgress(ProgressSink* inner, Installation& run) : inner_(inner), run_(run) {}

    bool SetFlag(uint8_t flag) override {
        flag_ = flag;
        return inner_ == nullptr || inner_->SetFlag(flag);
    }
    uint8_t GetFlag() override { return inner_ != nullptr ? inner_->GetFlag() : flag_; }
    bool IsCancelled() override {
        return (inner_ != nullptr && inner_->IsCancelled()) || run_.CancelRequested(nullptr);
    }
    bool SetStages(const int* stages, int count) override {
        return inner_ == nullptr || inner_->SetStages(stages, count);
    }
    bool SetStageLengths(const int* lengths, int count) override {
        return inner_ == nullptr || inner_->SetStageLengths(lengths, count);
    }
    bool SetCurrentStageLength(int length) override {
        return inner_ == nullptr || inner_->SetCurrentStageLength(length);
    }
    bool Message(const char* text) override { return inner_ == nullptr || inner_->Message(text); }
    bool Step(int steps) override {
        const bool goOn = inner_ == nullptr || inner_->Step(steps);
        return goOn && !run_.CancelRequested("packages");
    }
    bool NextStage() override {
        const bool goOn = inner_ == nullptr || inner_->NextStage();
        return goOn && !run_.CancelRequested("packages");
    }
    bool Reset() override { return inner_ == nullptr || inner_->Reset(); }

private:
    ProgressSink* inner_;
    Installation& run_;
    uint8_t flag_ = 0;
};

}  // namespace

Installation::Installation() = default;

Installation::Installation(CommandLine* commandLine) {
    facts.ptrC = commandLine;
    ParsePreviousVersion();
    lists.OldVersions().Split(kOldVersions, ";");
    InitFromOptions();
    lists.SetupFiles().Split(kSetupFiles, ";");
}

Installation::~Installation() {
    SetProgress(nullptr);
}

void Installation::InitFromOptions() {
    if (FindOption("silent") >= 0 || FindOption("s") >= 0) facts.bSilent = 1;
    if (FindOption("f") >= 0) facts.bForce = 1;
    if (FindOption("new") >= 0 || FindOption("n") >= 0) facts.bKeepSettings = 0;
    if (FindOption("uninstall") >= 0 || FindOption("r") >= 0) facts.bUninstallMode = 1;

    facts.ccpStartDirectory.SetCurrentDirectory();
    SetSourceDirectory();
    // A run without its log goes on; its result line says why it has none.
    iLogOpenError = OpenLog();
    LocateInstallIni();
    SetProductVersion();
    SelectLanguage();
    ReadTargetDirFlag();
    SetLicensePath();

    // In uninstall mode ccpInstallIni is the medium's own install.ini, not a
    // working copy: the extra file is no uninstall's business.
    const char* extra = facts.bUninstallMode ? nullptr : FindOptionValue("append", "a");
    if (extra != nullptr) {
        CCString files;
        CCGetProfileString("odx", "required_install_files", "__no_files__", &files, GetInstallIniPath());
        files.Append(";");
        files.Append(extra);
        CCWriteProfileString("odx", "required_install_files", files.GetString(), GetInstallIniPath());
    }
}

void Installation::ParsePreviousVersion() {
    facts.iPreviousMajor = -1;
    facts.iPreviousMinor = -1;
    facts.iPreviousBuild = -1;
    if (facts.ccsPreviousVersion.Length() == 0) {
        return;
    }
    CCDelimitedStringList parts;
    parts.Split(facts.ccsPreviousVersion.GetString(), ".");
    int32_t* const numbers[] = {&facts.iPreviousMajor, &facts.iPreviousMinor, &facts.iPreviousBuild};
    for (int i = 0; i < 3 && i < parts.Length(); ++i) {
        *numbers[i] = CCString(parts.GetAt(i)).ToLong(10);
    }
}

void Installation::ReadTargetDirFlag() {
    CCString value;
    CCGetProfileString("odx", "targetdir", "", &value, GetInstallIniPath());
    facts.bTargetDirFlagged = value.Length() != 0 ? 1 : 0;
}

namespace {

std::mutex g_sourceLock;
std::string g_sourceForTests;

}  // namespace

void Installation::SetSourceDirectoryForTests(const char* directory) {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    g_sourceForTests = directory != nullptr ? directory : "";
}

void Installation::SetSourceDirectory() { facts.ccpSourceDirectory = ProgramDirectory(); }

CCPath Installation::ProgramDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_sourceLock);
        if (!g_sourceForTests.empty()) {
            CCString directory(g_sourceForTests.c_str());
            CCPath::AddSeparator(directory);
            return CCPath(directory);
        }
    }
    CCPath directory;
    directory.SetModuleDirectory(nullptr);
    return directory;
}

void Installation::LocateInstallIni() {
    if (facts.ccpSourceDirectory.Length() == 0) {
        // Without the program's own directory there is no install.ini to
        // find; the reading of install.ini reports it.
        return;
    }
    CCPath original(facts.ccpSourceDirectory);
    original.Append("install.ini");
    if (facts.bUninstallMode) {
        facts.ccpInstallIni = original;
        return;
    }
    // A working copy that cannot be written leaves the run without its
    // lists: the run's line says why, not that the medium lists nothing.
    char name[2048];
    errno = 0;
    if (CCMakeTempName(name, nullptr, nullptr, sizeof name) == nullptr) {
        const std::optional<std::string> temp = zqplat::GetEnv("TMP");
        zqsetup::NoteFailedChangeFromErrno("working-copy", temp ? *temp : std::string());
        facts.ccpInstallIni = "";
        return;
    }
    facts.ccpInstallIni = name;
    // A failed copy shows when install.ini is read; a medium's install.ini
    // that is missing or unreadable is said by that reading.
    if (zqsetup::ChangePoint("copy", name) == 0) {
        errno = 0;
        const int copied = CCCopyFile(original.FullPath(), name, CCCopyBinary);
        if (copied == ERR_OPEN_WRITE || copied == ERR_WRITING) {
            zqsetup::NoteFailedChangeFromErrno("working-copy", CCPath(name).GetParent());
        }
    }
}

void Installation::SetProductVersion() {
    facts.ccsVersion = kProductVersion;
}

int Installation::FindOption(const char* name) const { return facts.FindOption(name); }

const char* Installation::FindOptionValue(const char* first, const char* second) const {
    return facts.FindOptionValue(first, second);
}

void Installation::ReadDefaultProgramGroup() {
    CCDelimitedStringList sections;
    CCGetProfileStringList("packages", nullptr, "__no_packages__", &sections, GetInstallIniPath());
    const char* first = sections.GetAt(0);
    CCString group;
    CCGetProfileString(first != nullptr ? first : "", "name", "__no_value__", &group, GetInstallIniPath());
    integration.SetProgramGroup(group);
}

const char* Installation::GetUrl() {
    return settings.Url();
}

void Installation::AddToFilesList(CCDelimitedStringList& list) { lists.AddToFilesList(list); }

int Installation::IsKivDatabaseEmpty() {
    KIVResultList results;
    if (KIV::Query(nullptr, results, nullptr) == KIV_ERR_OK) return results.Length() == 0 ? 1 : 0;
    // A database that a complete uninstall deleted holds nothing; one that
    // is there but cannot be read may hold anything.
    CCString database;
    const bool gone =
        KIV::GetFilePath(KIV_DATABASE_FILE, database) == KIV_ERR_OK && !CCPath(database.GetString()).Exists();
    return gone ? 1 : 0;
}

int Installation::HasServiceExecutable(const char* directory) {
    CCPath service(directory);
    service.Append("zqondarad.exe");
    return service.IsFile() ? 1 : 0;
}

void Installation::SetProgress(ProgressSink* progress) {
    if (progress == ptrProgressSink.get()) {
        return;
    }
    ptrProgressSink.reset(progress);
}

// ---- plain answers of the virtual operations ----

void Installation::ShowStatus(const char* /*key*/, int /*layout*/) {}

void Installation::PrepareDownload() {}

int Installation::KeepSettings() {
    return FindOption("new") >= 0 || FindOption("n") >= 0 ? 0 : 1;
}

int Installation::WantBackup() {
    return FindOption("backup") >= 0 ? 1 : 0;
}

int Installation::ConfirmRemoveConflicts(CCDelimitedStringList& /*updatable*/,
                                         CCDelimitedStringList& /*toRemove*/) {
    return FindOption("remove") >= 0 ? 1 : 0;
}

int Installation::ConfirmRemovePackages(CCDelimitedStringList& /*packages*/) {
    return FindOption("remove") >= 0 || FindOption("f") >= 0 ? 1 : 0;
}

int Installation::AskRetryDownload() {
    return -1;
}

int Installation::AskUpdateOrRemove(CCDelimitedStringList& /*blocking*/) {
    if (FindOption("update") >= 0) return 1;
    if (FindOption("remove") >= 0 || FindOption("f") >= 0) return 0;
    return -1;
}

namespace {

// A package-manager call that failed on the machine's own disk (full, or a
// file it may not write): its code is the run's cause. Its other codes keep
// the step's own text (a damaged package, a conflict, a busy lock, a cancel).
// A refusal whose record names a file says why, where the file and its
// directory show it (a read-only file system is no missing permission).
int NotePackageFailure(const char* change, int code, const KIVResultList& results) {
    if (code == KIV_ERR_PERMISSIONS) {
        for (int i = 0; i < results.Length(); ++i) {
            const KIVResult* r = results.GetAt(i);
            if (r->code != KIV_ERR_PERMISSIONS || r->file.Length() < 3 || r->file.GetString()[1] != ':') continue;
            // A directory the package manager changes refuses through
            // what it holds: asked for a name inside it.
            int seen = zqplat::WhyNotWritable(r->file.GetString());
            if (seen == EISDIR) seen = zqplat::WhyNotWritable(std::string(r->file.GetString()) + "\\zqprobe");
            if (seen != 0 && seen != EISDIR) {
                zqsetup::NoteFailure(zqsetup::RunCause{zqsetup::KindOfErrno(seen), seen, change, ""});
                return code;
            }
        }
    }
    if (code == KIV_ERR_NOSPACE || code == KIV_ERR_PERMISSIONS) {
        zqsetup::NoteFailure(zqsetup::RunCause{zqsetup::KindOfPackageCode(code), code, change, ""});
    }
    return code;
}

}  // namespace

int Installation::InstallPackages(CCDelimitedStringList& files, CCDelimitedStringList* /*second*/,
                                  KIVResultList& results, ProgressSink* progress,
                                  const char* /*displayName*/) {
    CancellingProgress cancellable(progress, *this);
    if (const int fault = zqsetup::ChangePoint("kiv-install", files.Join(";"))) {
        return fault == ENOSPC ? KIV_ERR_NOSPACE : KIV_ERR_IO;
    }
    const auto valuesBefore = MadeRegistryValues();
    const int code = NotePackageFailure("kiv-install", KIV::Install(files, nullptr, results, &cancellable, nullptr), results);
    // Noted whatever the call answered: a package's defaults are written
    // as it is opened, and stay when its install fails.
    NotePackageValues(valuesBefore);
    if (code == KIV_ERR_ABORTED && zqplat::InterruptArrived()) LogCancel("packages");
    if (code == KIV_ERR_OK) {
        bPackagesCommitted = 1;
        // The completion is carried to its end: a signal no longer ends
        // its waits for a lock.
        if (!keptWaits) keptWaits.emplace();
    }
    return code;
}

bool Installation::CancelRequested(const char* point) {
    zqplat::HoldForTests(point);
    if (bPackagesCommitted || bFinishingKilledRun || !zqplat::InterruptArrived()) return false;
    // Inside the package manager's work the answer may come after its
    // commit, when it can no longer be honoured and the run completes:
    // InstallPackages logs the cancel once the package manager has stopped.
    if (point != nullptr && std::strcmp(point, "packages") != 0) LogCancel(point);
    return true;
}

void Installation::LogCancel(const char* point) {
    if (bCancelLogged) return;
    bCancelLogged = 1;
    Log("Signal %d received;Cancelling the run at %s\n", zqplat::InterruptSignal(), point);
}

InstallResult Installation::OnDirectoryNotEmpty() {
    return UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR;
}

InstallResult Installation::AskOption(InstallResult /*code*/, const char* option) {
    return FindOption(option) >= 0 ? INSTALL_SUCCESS : INSTALL_USER_CANCEL;
}

int Installation::IsStandardUninstall() {
    int index = FindOption("uninstall");
    if (index < 0) {
        index = FindOption("r");
    }
    const char* value = index < 0 ? nullptr : facts.ptrC->GetArg(index);
    if (value != nullptr && CCString(value).CompareNoCase("all") == 0) {
        LogText("Performing complete uninstall...\n");
        return 0;
    }
    LogText("Performing standard uninstall...\n");
    return 1;
}

int Installation::RemovePackages(const char* names, KIVResultList& results, ProgressSink* progress,
                                 const char* /*displayName*/) {
    CCDelimitedStringList list;
    if (names != nullptr) {
        list.Split(names, ";");
    }
    if (const int fault = zqsetup::ChangePoint("kiv-remove", names != nullptr ? names : "")) {
        return fault == ENOSPC ? KIV_ERR_NOSPACE : KIV_ERR_IO;
    }
    return NotePackageFailure("kiv-remove", KIV::Remove(list, results, progress, 0), results);
}

int Installation::ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* progress,
                                    const char* /*displayName*/) {
    if (const int fault = zqsetup::ChangePoint("kiv-remove", name != nullptr ? name : "")) {
        return fault == ENOSPC ? KIV_ERR_NOSPACE : KIV_ERR_IO;
    }
    return NotePackageFailure("kiv-remove", KIV::ForcedSmartRemove(name, results, progress), results);
}

InstallResult Installation::ListPluginsAndConfirm(CCDelimitedStringList& others) {
    LogText("The following plug-ins were installed by kiv:\n");
    for (int i = 0; i < others.Length(); ++i) {
        Log("%s\n", others.GetAt(i) != nullptr ? others.GetAt(i) : "");
    }
    if (FindOption("f") >= 0) return UNINSTALL_SUCCESS;
    // Named as a standard uninstall and a replacement name them: by their
    // descriptions.
    CCDelimitedStringList descriptions;
    for (int i = 0; i < others.Length(); ++i) {
        const char* name = others.GetAt(i) != nullptr ? others.GetAt(i) : "";
        const char* description = name;
        for (int j = 0; j < kivResults.Length(); ++j) {
            const KIVResult* record = kivResults.GetAt(j);
            if (record != nullptr && record->name.Compare(name) == 0 && record->description.Length() > 0) {
                description = record->description.GetString();
                break;
            }
        }
        descriptions.Add(description);
    }
    RefuseTakingApplications(descriptions);
    return UNINSTALL_USER_CANCEL;
}

int Installation::ConfirmRemoveApplications(CCDelimitedStringList& descriptions) {
    if (FindOption("f") >= 0) return 1;
    RefuseTakingApplications(descriptions);
    return 0;
}

void Installation::RefuseTakingApplications(const CCDelimitedStringList& names) {
    // The refusal's result line is all a silent run says: it names them.
    const char* key = IsUninstallMode() ? (facts.bStdUninstall ? "SID_UNINSTALL_WOULD_REMOVE"
                                                               : "SID_COMPLETE_UNINSTALL_WOULD_REMOVE")
                                        : "SID_REPLACEMENT_WOULD_REMOVE";
    std::string list;
    for (int i = 0; i < names.Length(); ++i) {
        if (i > 0) list += ", ";
        list += names.GetAt(i) != nullptr ? names.GetAt(i) : "";
    }
    facts.texts.SetResultCause(IsUninstallMode() ? UNINSTALL_USER_CANCEL : INSTALL_USER_CANCEL,
                               facts.texts.Text(key, list.c_str()));
}

// ---- forwarders to the run's log, texts and tree walks ----

int Installation::OpenLog() {
    const int error = facts.log.Open();
    // What the recovery of a killed run did comes first in this run's log.
    std::string& recovered = RecoveryReport();
    if (error == 0 && !recovered.empty()) {
        LogText(recovered.c_str());
        recovered.clear();
    }
    return error;
}

void Installation::Log(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    facts.log.WriteV(format, arguments);
    va_end(arguments);
}

void Installation::LogV(const char* format, va_list arguments) { facts.log.WriteV(format, arguments); }

void Installation::LogText(const char* text) { facts.log.Text(text); }

void Installation::SetClockForTests(Clock clock) { RunLog::SetClockForTests(clock); }

void Installation::MoveLog(const CCPath& directory) { facts.log.MoveTo(directory); }

void Installation::LoadString(CCString& text, const char* key, const char* file) { ::LoadString(text, key, file); }

void Installation::SetResultMessage(int code) { facts.texts.SetResultMessage(code, facts.log); }

CCString Installation::ResultText(int code) const { return facts.texts.ResultText(code); }

void Installation::SetKivErrorMessage(int code) { facts.texts.SetKivErrorMessage(code, facts.log); }

void Installation::SelectLanguage() { facts.texts.SelectLanguage(facts.ptrC, facts.ccpSourceDirectory, facts.log); }

int Installation::SetLanguage(const char* code) { return facts.texts.SetLanguage(code); }

int Installation::SetLanguageCode(const char* code) { return facts.texts.SetLanguageCode(code); }

void Installation::LanguageFromLocale() { facts.texts.LanguageFromLocale(); }

void Installation::NormalizeLocaleName(CCString& name) { ::NormalizeLocaleName(name); }

void Installation::LanguageCodeFromName(const char* name) { facts.texts.LanguageCodeFromName(name); }

void Installation::SelectLanguageFiles() { facts.texts.SelectLanguageFiles(facts.ccpSourceDirectory, facts.log); }

void Installation::SetLicensePath() { facts.texts.SetLicensePath(facts.ccpSourceDirectory); }

void Installation::SetReadmePath() { facts.texts.SetReadmePath(facts.TargetDirectory()); }

void Installation::ListDirectory(const CCPath& directory, CCStringList& list, const char* prefix) {
    ::ListDirectory(directory, list, prefix);
}

void Installation::DeleteTree(const char* start, const CCStringList& keep) { ::DeleteTree(start, keep); }

bool Installation::IsDirEmpty(const CCPath& directory) { return ::IsDirEmpty(directory); }

int64_t Installation::DirectorySize(const CCPath& directory) { return ::DirectorySize(directory); }

bool Installation::DirHasOnlyListed(const CCPath& directory, const CCStringList& names) {
    return ::DirHasOnlyListed(directory, names);
}

InstallResult Installation::CopyTree(const char* source, const char* destination, ProgressSink* progress) {
    return ::CopyTree(source, destination, progress, &facts.log);
}

bool Installation::MoveFileReplacing(const char* from, const char* to) { return ::MoveFileReplacing(from, to); }

bool Installation::IsFullPath(const char* text) { return IsFullDrivePath(text); }

void Installation::ServiceControl(const char* word, const CCPath& directory) {
    if (RunServiceCommand(word, directory, facts.iPreviousMajor > 6)) bServiceStopped = 1;
}

// ---- forwarders to the accounts ----

int Installation::FindUserLine(const char* name, FILE* file, char exact, int* lineNumber, char* buffer,
                               int size) {
    return accounts.FindUserLine(name, file, exact, lineNumber, buffer, size);
}

bool Installation::UserExists(const char* name) { return accounts.UserExists(name); }

bool Installation::IsPasswordBlank(const char* name) { return accounts.IsPasswordBlank(name); }

void Installation::ReadAccounts() { accounts.ReadAccounts(); }

InstallResult Installation::GetPasswords() { return accounts.GetPasswords(); }

int Installation::AddPassword(const char* name, const char* password) { return accounts.AddPassword(name, password); }

int Installation::SetPassword(const char* name, const char* password) { return accounts.SetPassword(name, password); }

int Installation::EnableHtaccess() { return accounts.EnableHtaccess(); }

int Installation::SetProfile(const char* name) { return accounts.SetProfile(name); }

bool Installation::CheckAuthFiles() { return accounts.CheckAuthFiles(); }

void Installation::UseWorkingAccountFiles() { accounts.UseWorkingAccountFiles(); }

void Installation::DeleteWorkingAccountFiles() { accounts.DeleteWorkingAccountFiles(); }

void Installation::SetLocalUsersPath(const CCPath& folder) { accounts.SetLocalUsersPath(folder); }

void Installation::SetFrameworkIniPath(const CCPath& folder) { accounts.SetFrameworkIniPath(folder); }

bool Installation::HasLocalUsers(const CCPath& folder) { return accounts.HasLocalUsers(folder); }

bool Installation::HasFrameworkIni(const CCPath& folder) { return accounts.HasFrameworkIni(folder); }

// ---- forwarders to the host settings ----

void Installation::SetPortProbeForTests(PortProbe probe) { HostSettings::SetPortProbeForTests(probe); }

int Installation::SetHostname(const char* name) { return settings.SetHostname(name); }

int Installation::ResolveHostname(const char* name) { return settings.ResolveHostname(name); }

int Installation::FindFreePort(int request) { return settings.FindFreePort(request); }

int Installation::CheckPort(int request, int* changed, int* wellKnown) {
    return settings.CheckPort(request, changed, wellKnown);
}

int Installation::CheckSslPort(int request, int* changed, int* wellKnown) {
    return settings.CheckSslPort(request, changed, wellKnown);
}

int Installation::ValidatePort(int request, int* changed, int* wellKnown) {
    return settings.ValidatePort(request, changed, wellKnown);
}

int Installation::ValidateSslPort(int request, int* changed, int* wellKnown) {
    return settings.ValidateSslPort(request, changed, wellKnown);
}

CCString Installation::FullPathFromStart(const char* text) const { return settings.FullPathFromStart(text); }

CCString Installation::StoredRootPath(const char* text) const { return settings.StoredRootPath(text); }

InstallResult Installation::SetTargetDirectory(const char* directory) { return settings.SetTargetDirectory(directory); }

InstallResult Installation::MakeTargetDirectory() {
    // No journal line speaks for the target itself: the record names it as
    // the run's before it is made, or a kill, a cancel or a roll-back that
    // stops right after it would leave it to nobody.
    return settings.MakeTargetDirectory([this] { return SyncRunRecord(false, nullptr); });
}

void Installation::SetTargetDirFlagged(int flag) { settings.SetTargetDirFlagged(flag); }

bool Installation::WriteHttpdIni() {
    if (settings.WriteHttpdIni()) return true;
    Log("The file %s could not be written.\n", settings.HttpdIni().FullPath());
    return false;
}

void Installation::SetHostnameFromOptions() { settings.SetHostnameFromOptions(); }

InstallResult Installation::SetPortFromOptions() { return settings.SetPortFromOptions(); }

InstallResult Installation::SetSslPortFromOptions() { return settings.SetSslPortFromOptions(); }

InstallResult Installation::ReadPreviousPort() { return settings.ReadPreviousPort(); }

InstallResult Installation::ReadPreviousSslPort() { return settings.ReadPreviousSslPort(); }

// ---- forwarders to the install.ini lists and upgrade rules ----

InstallResult Installation::ReadInstallIni() {
    const InstallResult result = lists.ReadInstallIni();
    // "Lists no packages" alone sends the user into a file that is not there.
    if (const CCString cause = lists.NoPackagesCause(); result == INSTALL_NO_PACKAGES_ERR && cause.Length() > 0) {
        facts.texts.SetResultCause(INSTALL_NO_PACKAGES_ERR, cause);
    }
    return result;
}

int Installation::VerifyFileList(CCStringList& lists, int optional) {
    return this->lists.VerifyFileList(lists, optional);
}

bool Installation::DeleteTempInstallIni() {
    // The next run carries an unfinished roll-back on from the list it names.
    if (bRollBackUnfinished && bRollBackRecorded) return false;
    return lists.DeleteTempInstallIni();
}

InstallResult Installation::WriteUpgradeIni() { return lists.WriteUpgradeIni(); }

void Installation::ApplyMoveRules(const CCPath& previous) { lists.ApplyMoveRules(previous); }

void Installation::ApplyRemoveRules(const CCPath& previous) { lists.ApplyRemoveRules(previous); }

void Installation::ApplySettingsRules(const CCPath& previous) { lists.ApplySettingsRules(previous); }

bool Installation::IsRuleEntryInside(const CCPath& previous, const char* entry) {
    return ::IsRuleEntryInside(previous, entry);
}

// ---- forwarders to the Windows integration ----

void Installation::ListProgramGroups(CCStringList& groups) { integration.ListProgramGroups(groups); }

void Installation::SetProgramGroup(const char* name) { integration.SetProgramGroup(name); }

bool Installation::CreateShortcuts() {
    return integration.CreateShortcuts(settings.RenewUrl());
}

void Installation::SetupShortcut(const char* folder, const char* target, const char* arguments, const char* name,
                                 const char* icon) {
    integration.SetupShortcut(folder, target, arguments, name, icon);
}

void Installation::CreateUrlFile(const char* url, const char* file) { integration.CreateUrlFile(url, file); }

int Installation::RemoveOldProgramGroup() { return integration.RemoveOldProgramGroup(); }

CCPath Installation::UrlFilePath() { return WindowsIntegration::UrlFilePath(); }

bool Installation::RemoveUrlFile() { return integration.RemoveUrlFile(); }

int32_t Installation::RemoveRegistryEntries() { return integration.RemoveRegistryEntries(); }

int Installation::RegistryFailure(int32_t code, int otherwise, const char* left) {
    const int result = code == ERROR_SHARING_VIOLATION ? SETUP_ALREADY_RUNNING : otherwise;
    // The change that failed says why, and names its file when it was not
    // the registry's own.
    // A failure no change noted is the hive's own (its file refused, full
    // or damaged): that is the cause, never the registry's error number.
    if (code != ERROR_SHARING_VIOLATION) zqsetup::NoteRegistryFault(code, "");
    const zqsetup::RunCause& noted = zqsetup::NotedFailure();
    const zqsetup::RunCause held{zqsetup::CauseKind::kLockHeld, 0, "", zqplat::RegistryLockPath()};
    const std::string cause =
        std::string(facts.texts.CauseText(code == ERROR_SHARING_VIOLATION ? held : noted).GetString()) + "; " + left;
    facts.texts.SetResultCause(result, cause.c_str());
    return result;
}

bool Installation::FindInstallShieldEntry(CCString& name) { return integration.FindInstallShieldEntry(name); }

void Installation::RemoveInstallShieldFolder(const char* keyName) { integration.RemoveInstallShieldFolder(keyName); }

bool Installation::WriteRegistryValues(const char* keyPath, CCStringList& names, CCStringList& values) {
    return integration.WriteRegistryValues(keyPath, names, values);
}

bool Installation::WriteUninstallEntry(const char* displayName, const char* uninstallString, const char* icon) {
    return integration.WriteUninstallEntry(displayName, uninstallString, icon);
}

// ---- forwarders to the uninstall files ----

InstallResult Installation::RemoveUninstallFiles() { return uninstallFiles.RemoveUninstallFiles(); }

void Installation::NoteExistingEntries() { uninstallFiles.NoteExistingEntries(); }

bool Installation::RemoveCreatedEntries() {
    // A record that keeps the run's journal limits what goes to the nodes
    // it names.
    const bool journal = runRecord.active && runRecord.madeNoted;
    bool removed = uninstallFiles.RemoveCreatedEntries(vKeptMadeFiles, journal ? &runRecord.madeNodes : nullptr);
    // The language files are no entries of the list: in a directory that
    // was there before the run, the copies the journal names as the run's
    // go, and those that stood there before stay.
    if (journal) {
        removed = uninstallFiles.RemoveMadeFiles(LanguageFilesIn(facts.TargetDirectory()), vKeptMadeFiles,
                                                 runRecord.madeNodes) &&
                  removed;
    }
    NameKeptNodes();
    return removed;
}

void Installation::NameKeptNodes() {
    // What stays of the nodes no line names as the run's is the user's.
    for (const auto& [path, why] : vKeptMadeNodes) {
        if (NodeMark(path) == "-") continue;
        Log("%s was not removed: %s; it stays as it is, and so do the directories on its way.\n", path.c_str(),
            why.c_str());
    }
    vKeptMadeNodes.clear();
}

bool Installation::ScheduleDeleteAtReboot() { return uninstallFiles.ScheduleDeleteAtReboot(); }
