// Construction of the run object, its plain answers to the run's questions
// and its small utility operations.
#include "setup/installation.h"

#include <mutex>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"

const char* const kLanguageCodes = "cs;da;de;en;es;fi;fr;hu;it;ja;ko;nl;no;pl;pt;ru;sv;tr;zh-cn;zh-tw";
const char* const kSetupFiles =
    "install.ini;setup.exe;VERSION;odxinstall.log;setup_cs.loc;setup_da.loc;setup_de.loc;setup_en.loc;"
    "setup_es.loc;setup_fi.loc;setup_fr.loc;setup_hu.loc;setup_it.loc;setup_ja.loc;setup_ko.loc;setup_nl.loc;"
    "setup_no.loc;setup_pl.loc;setup_pt.loc;setup_ru.loc;setup_sv.loc;setup_tr.loc;setup_zh-cn.loc;"
    "setup_zh-tw.loc";
const char* const kOldVersions = "2.0;3.0;4.0;4.1;5.0;5.1;5.4;5.5;5.6";

namespace {

bool EqualsNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

}  // namespace

Installation::Installation() = default;

Installation::Installation(CommandLine* commandLine) : ptrC(commandLine) {
    ParsePreviousVersion();
    ccdslOldVersions.Split(kOldVersions, ";");
    InitFromOptions();
    ccdslPackages.RemoveAll();
    ccdslPackageNames.RemoveAll();
    ccdslFilesList.RemoveAll();
    ccdslRequiredFiles.RemoveAll();
    ccdslOptionalFiles.RemoveAll();
    ccdslUninstallPackages.RemoveAll();
    ccdslSetupFiles.RemoveAll();
    ccdslSetupFiles.Split(kSetupFiles, ";");
}

Installation::~Installation() {
    SetProgress(nullptr);
}

void Installation::InitFromOptions() {
    if (FindOption("silent") >= 0 || FindOption("s") >= 0) bSilent = 1;
    if (FindOption("f") >= 0) bForce = 1;
    if (FindOption("new") >= 0 || FindOption("n") >= 0) bKeepSettings = 0;
    if (FindOption("uninstall") >= 0 || FindOption("r") >= 0) bUninstallMode = 1;

    ccpStartDirectory.SetCurrentDirectory();
    SetSourceDirectory();
    int error = OpenLog();
    if (error != 0) {
        fprintf(stderr, "Failed to open log file, errno was %d.\n", error);
    }
    LocateInstallIni();
    SetProductVersion();
    SelectLanguage();
    ReadTargetDirFlag();
    SetLicensePath();

    // In uninstall mode ccpInstallIni is the medium's own install.ini, not a
    // working copy: the extra file is no uninstall's business.
    const char* extra = bUninstallMode ? nullptr : FindOptionValue("append", "a");
    if (extra != nullptr) {
        CCString files;
        CCGetProfileString("odx", "required_install_files", "__no_files__", &files, GetInstallIniPath());
        files.Append(";");
        files.Append(extra);
        CCWriteProfileString("odx", "required_install_files", files.GetString(), GetInstallIniPath());
    }
}

void Installation::ParsePreviousVersion() {
    iPreviousMajor = -1;
    iPreviousMinor = -1;
    iPreviousBuild = -1;
    if (ccsPreviousVersion.Length() == 0) {
        return;
    }
    CCDelimitedStringList parts;
    parts.Split(ccsPreviousVersion.GetString(), ".");
    int32_t* const numbers[] = {&iPreviousMajor, &iPreviousMinor, &iPreviousBuild};
    for (int i = 0; i < 3 && i < parts.Length(); ++i) {
        *numbers[i] = CCString(parts.GetAt(i)).ToLong(10);
    }
}

void Installation::ReadTargetDirFlag() {
    CCString value;
    CCGetProfileString("odx", "targetdir", "", &value, GetInstallIniPath());
    bTargetDirFlagged = value.Length() != 0 ? 1 : 0;
}

namespace {

std::mutex g_sourceLock;
std::string g_sourceForTests;

}  // namespace

void Installation::SetSourceDirectoryForTests(const char* directory) {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    g_sourceForTests = directory != nullptr ? directory : "";
}

void Installation::SetSourceDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_sourceLock);
        if (!g_sourceForTests.empty()) {
            CCString directory(g_sourceForTests.c_str());
            CCPath::AddSeparator(directory);
            ccpSourceDirectory = directory;
            return;
        }
    }
    ccpSourceDirectory.SetModuleDirectory(nullptr);
}

void Installation::LocateInstallIni() {
    if (ccpSourceDirectory.Length() == 0) {
        // Without the program's own directory there is no install.ini to
        // find; the reading of install.ini reports it.
        return;
    }
    CCPath original(ccpSourceDirectory);
    original.Append("install.ini");
    if (bUninstallMode) {
        ccpInstallIni = original;
        return;
    }
    char name[2048];
    if (CCMakeTempName(name, nullptr, nullptr, sizeof name) == nullptr) {
        ccpInstallIni = "";
        return;
    }
    ccpInstallIni = name;
    // A failed copy shows when install.ini is read.
    CCCopyFile(original.FullPath(), name, CCCopyBinary);
}

void Installation::SetProductVersion() {
    ccsVersion.Format(3, "%d.%d.%d", 7, 6, 2778);
}

int Installation::FindOption(const char* name) const {
    if (ptrC == nullptr || name == nullptr) {
        return -1;
    }
    for (int i = 0; i < ptrC->GetCount(); ++i) {
        if (EqualsNoCase(ptrC->GetOption(i), name)) {
            return i;
        }
    }
    return -1;
}

const char* Installation::FindOptionValue(const char* first, const char* second) const {
    int index = FindOption(first);
    if (index < 0 && second != nullptr) {
        index = FindOption(second);
    }
    return index < 0 ? nullptr : ptrC->GetArg(index);
}

void Installation::ReadDefaultProgramGroup() {
    CCDelimitedStringList sections;
    CCGetProfileStringList("packages", nullptr, "__no_packages__", &sections, GetInstallIniPath());
    const char* first = sections.GetAt(0);
    CCGetProfileString(first != nullptr ? first : "", "name", "__no_value__", &ccsProgramGroup,
                       GetInstallIniPath());
}

const char* Installation::GetUrl() {
    if (ccsUrl.Length() == 0) {
        ccsUrl.Format(2, "http://%s:%d/", ccsHostname.GetString(), iPort);
    }
    return ccsUrl.GetString();
}

void Installation::AddToFilesList(CCDelimitedStringList& list) {
    if (list.Length() == 0) {
        return;
    }
    const char* joined = list.Join(";");
    if (joined == nullptr) {
        return;
    }
    ccdslFilesList.Split(joined, ";");
    ccdslFilesList.RemoveDuplicates();
}

int Installation::IsKivDatabaseEmpty() {
    KIVResultList results;
    return KIV::Query(nullptr, results, nullptr) == 0 && results.Length() == 0 ? 1 : 0;
}

int Installation::HasServiceExecutable(const char* directory) {
    CCPath service(directory);
    service.Append("zqondarad.exe");
    return service.IsFile() ? 1 : 0;
}

void Installation::SetProgress(ProgressSink* progress) {
    if (progress == ptrProgressSink) {
        return;
    }
    ProgressSink* old = ptrProgressSink;
    ptrProgressSink = progress;
    delete old;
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

int Installation::InstallPackages(CCDelimitedStringList& files, CCDelimitedStringList* /*second*/,
                                  KIVResultList& results, ProgressSink* progress,
                                  const char* /*displayName*/) {
    return KIV::Install(files, nullptr, results, progress, nullptr);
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
    const char* value = index < 0 ? nullptr : ptrC->GetArg(index);
    if (EqualsNoCase(value, "all")) {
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
    return KIV::Remove(list, results, progress, 0);
}

int Installation::ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* progress,
                                    const char* /*displayName*/) {
    return KIV::ForcedSmartRemove(name, results, progress);
}

InstallResult Installation::ListPluginsAndConfirm(CCDelimitedStringList& others) {
    LogText("The following plug-ins were installed by kiv:\n");
    for (int i = 0; i < others.Length(); ++i) {
        Log("%s\n", others.GetAt(i) != nullptr ? others.GetAt(i) : "");
    }
    return FindOption("f") >= 0 ? UNINSTALL_SUCCESS : UNINSTALL_USER_CANCEL;
}
