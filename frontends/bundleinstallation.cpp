#include "frontends/bundleinstallation.h"

#include "frontends/entry.h"
#include "platform/processinfo.h"

std::unique_ptr<Installation> MakeBundleInstallation(CommandLine* commandLine) {
    return std::make_unique<BundleInstallation>(commandLine);
}

BundleInstallation::BundleInstallation(CommandLine* commandLine) : Installation(commandLine) {}

BundleInstallation::~BundleInstallation() = default;

void BundleInstallation::RebootIfRequested() {}

void BundleInstallation::ShowStatus(const char* /*key*/, int /*layout*/) {}

int BundleInstallation::KeepSettings() { return 1; }

int BundleInstallation::WantBackup() { return 1; }

int BundleInstallation::InstallPackages(CCDelimitedStringList& files, CCDelimitedStringList* second,
                                        KIVResultList& results, ProgressSink* progress, const char* displayName) {
    return Installation::InstallPackages(files, second, results, progress, displayName);
}

InstallResult BundleInstallation::GetSettings() { return INSTALL_SUCCESS; }

InstallResult BundleInstallation::Install() {
    iRunResult = CheckSystemRequirements();
    if (iRunResult == INSTALL_SUCCESS) iRunResult = CheckPermissions();
    // install.ini names the package files relative to the program's
    // directory, and its reading already drops the files it cannot find
    // there: the directory must be current before it is read.
    zqplat::ChangeDirectory(GetSourceDirectory());
    if (iRunResult == INSTALL_SUCCESS) iRunResult = ReadInstallIni();
    if (iRunResult == INSTALL_SUCCESS && CancelRequested("start")) iRunResult = INSTALL_USER_CANCEL;
    if (iRunResult == INSTALL_SUCCESS) {
        // The package manager unpacks bundles into the temporary directory:
        // a kill leaves them to the next run.
        iRunResult = BeginRunRecord("bundle") ? InstallAttempts() : RecordRefusal();
        if (iRunResult == INSTALL_ERR_KIV && iLastKivCode == KIV_ERR_NOTFOUND) NameMissingInstallRoot();
    }
    // A run stopped by a check made no attempt: its text is that of 31.
    SetKivErrorMessage(iLastKivCode);
    SetResultMessage(iRunResult);
    // Nothing reads the working copy of install.ini after the attempts;
    // kept, each bundle run would leave one more file in the temporary
    // directory.
    DeleteTempInstallIni();
    EndRunRecord();
    return iRunResult;
}

InstallResult BundleInstallation::InstallAttempts() {
    // The run object's own install loop, the whole list per attempt: the
    // records of every attempt are kept for the bundle's report.
    return RunInstallPasses(GetFilesList(), PassStyle::kWholeList, &kivBundleResults, &iLastKivCode);
}

InstallResult BundleInstallation::Summary() { return INSTALL_SUCCESS; }

InstallResult BundleInstallation::OnDirectoryNotEmpty() { return Installation::OnDirectoryNotEmpty(); }

int BundleInstallation::RemovePackages(const char* /*names*/, KIVResultList& /*results*/,
                                       ProgressSink* /*progress*/, const char* /*displayName*/) {
    return 0;
}

int BundleInstallation::ForcedSmartRemove(const char* /*name*/, KIVResultList& /*results*/,
                                          ProgressSink* /*progress*/, const char* /*displayName*/) {
    return 0;
}

InstallResult BundleInstallation::Uninstall() {
    iRunResult = UNINSTALL_FAILURE;
    return iRunResult;
}

int BundleInstallation::AcceptList(CCDelimitedStringList& /*list*/) { return 1; }

int BundleInstallation::Confirm(int /*value*/) { return INSTALL_SUCCESS; }

int BundleInstallation::UninstallResult() { return UNINSTALL_FAILURE; }
