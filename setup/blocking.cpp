// Blocking packages: the analysis of an install that installed packages
// block (code 12), the update or removal it offers, and the proxy settings
// the update uses.
#include <cstring>

#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "setup/installation.h"
#include "setup/trust.h"
#include "setup/updatecheck.h"

namespace {

// WriteProxySettings and ReadProxySettings share this section name; a change to it would hide
// settings already stored under the old one.
constexpr const char* kProxySection = "http proxy settings";
constexpr int kLayoutNotContinue = 3;

// The port option's text when it is wholly decimal and names a port (1 to
// 65535); leading zeros are kept as written ("08080").
bool IsPortText(const char* text) {
    // The limit is tested after each digit, so a long run of digits returns early and cannot
    // overflow value: "65536" fails at its last digit. "08080" counts as 8080, while "0" and "000"
    // pass the loop and fail the final test.
    if (text == nullptr || *text == '\0') return false;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 65535) return false;
    }
    return value >= 1;
}

// Split adds to what the list already holds, so repeated calls collect into one list, and a text
// such as "a;b" becomes two entries.
void Append(CCDelimitedStringList& list, const CCString& text) { list.Split(text.GetString(), ";"); }

}  // namespace

// Picks out the records that failed on a dependency: their files become the names to remove or
// update, their descriptions the text the user is asked about.
void Installation::CollectBlockingPackages(const KIVResultList& results, CCDelimitedStringList& names,
                                           CCDelimitedStringList& descriptions) {
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* record = results.GetAt(i);
        if (record == nullptr || record->code != KIV_ERR_DEPENDENCY) continue;
        Append(names, record->file);
        Append(descriptions, record->description);
        Log("%s:%s must be removed or updated before the install can continue.\n", record->file.GetString(),
            record->description.GetString());
    }
    // One package can block several others and so appear in several records. Each list is thinned
    // on its own, so equal positions need not match afterwards: two packages with the same
    // description leave two names but one description.
    names.RemoveDuplicates();
    descriptions.RemoveDuplicates();
}

// Turns the blocking records into one question and acts on the answer. An uninstall offers only
// removal, an install also an update. A refusal returns the user-cancel code with no package
// removed.
InstallResult Installation::AnalyzeInstallErrors(KIVResultList& results) {
    CCDelimitedStringList names;
    CCDelimitedStringList descriptions;
    CollectBlockingPackages(results, names, descriptions);

    if (IsUninstallMode()) {
        if (ConfirmRemovePackages(descriptions) == 0) {
            ShowStatus("SID_NOT_CONTINUE", kLayoutNotContinue);
            return INSTALL_ERR_KIV_CONFLICT_USER_CANCEL;
        }
        // A failed removal stands: analysing again could only find an
        // empty list and report the failure as a success.
        return RemoveConflicts(names);
    }
    // 0 removes and 1 updates; any other answer counts as a refusal.
    switch (AskUpdateOrRemove(descriptions)) {
        case 0: return RemoveConflicts(names);
        case 1: return UpdateBlockingPackages(names);
        default:
            ShowStatus("SID_NOT_CONTINUE", kLayoutNotContinue);
            return INSTALL_ERR_KIV_CONFLICT_USER_CANCEL;
    }
}

// Looks for newer versions of the blocking packages, lets the user retry a failed download, and
// passes what was found to ApplyUpdateResults.
InstallResult Installation::UpdateBlockingPackages(CCDelimitedStringList& names) {
    // The proxy settings must be in httpd.ini before the check below, since the update uses them.
    ApplyProxyOptions();
    PrepareDownload();
    KIVResultList found;
    UpdateCheckArgs request;
    request.ccslPackageNames = names;
    PackageFilePaths(request.ccslPackageFiles);
    request.ccpWorkingDir = facts.TargetDirectory();
    // The request keeps only a pointer, so found has to live until the loop has ended and its
    // records are read.
    request.ptrResults = &found;
    request.ptrProgress = ptrProgressSink.get();

    // Only a download failure is put to the user. Any other code ends the loop, and the records in
    // found decide what follows.
    while (CheckForUpdates(request, &tflDownloadedUpdates) == KIV_ERR_DOWNLOAD) {
        ShowStatus("SID_GUI_UPDATE_DOWNLOAD_ERROR", kLayoutNotContinue);
        const int answer = AskRetryDownload();
        // 1 runs the same request again, 0 gives up the update and removes the blocking packages
        // instead, and anything else cancels.
        if (answer == 1) continue;
        if (answer == 0) return RemoveConflicts(names);
        ShowStatus("SID_NOT_CONTINUE", kLayoutNotContinue);
        return INSTALL_ERR_KIV_CONFLICT_USER_CANCEL;
    }
    return ApplyUpdateResults(found);
}

void Installation::PackageFilePaths(CCStringList& paths) {
    // A relative entry lies in the program's directory.
    for (int i = 0; i < lists.FilesList().Length(); ++i) {
        // One entry of the files list may itself name several files: "a;b" yields two paths, and
        // empty pieces are skipped.
        CCDelimitedStringList files;
        files.Split(lists.FilesList().GetAt(i), ";");
        for (int j = 0; j < files.Length(); ++j) {
            const char* file = files.GetAt(j);
            if (file == nullptr || *file == '\0') continue;
            // The path starts as the source directory; an absolute name replaces it whole, a
            // relative one is appended to it.
            CCPath path(facts.ccpSourceDirectory);
            if (IsAbsolutePathText(file)) {
                path = file;
            } else {
                path.Append(file);
            }
            paths.Add(path.FullPath());
        }
    }
}

// Installable records join the next install attempt; the others (but
// obsolete packages, which the install removes itself) must be removed.
InstallResult Installation::ApplyUpdateResults(KIVResultList& results) {
    // Without a plan there is nothing to confirm or remove, and the result is success.
    BlockingUpdatePlan plan;
    if (!PlanBlockingUpdate(results, plan)) return INSTALL_SUCCESS;
    // The question comes before the plan is accepted, so a refusal leaves the updates out of the
    // next install attempt.
    if (ConfirmRemoveConflicts(plan.fileDescriptions, plan.removeDescriptions) == 0) {
        return INSTALL_ERR_KIV_CONFLICT_USER_CANCEL;
    }
    AcceptBlockingUpdate(plan);
    return RemoveConflicts(plan.toRemove);
}

// Sorts each record one of three ways: updatable ones into files, obsolete ones nowhere, the rest
// into toRemove. Every name is added with its description, but duplicates are dropped per list, so
// the lists are not parallel.
void Installation::SortUpdateResults(const KIVResultList& results, CCDelimitedStringList& files,
                                     CCDelimitedStringList& fileDescriptions, CCDelimitedStringList& toRemove,
                                     CCDelimitedStringList& removeDescriptions) {
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* record = results.GetAt(i);
        if (record == nullptr) continue;
        if (record->CanUpdate()) {
            Append(files, record->file);
            Append(fileDescriptions, record->description);
            Log("%s can be updated.", record->file.GetString());
        } else if (record->code != KIV_ERR_OBSOLETE) {
            // A name the selection could not choose comes without a file:
            // the package's own name is what a removal needs.
            const CCString& name = record->file.Length() > 0 ? record->file : record->name;
            Append(toRemove, name);
            Append(removeDescriptions, record->description);
            Log("%s must be removed.", name.GetString());
        }
    }
    files.RemoveDuplicates();
    fileDescriptions.RemoveDuplicates();
    toRemove.RemoveDuplicates();
    removeDescriptions.RemoveDuplicates();
}

// Removes all the names in one package manager call. Only the returned code decides the result;
// the records in results are not read.
InstallResult Installation::RemoveConflicts(CCStringList& names) {
    KIVResultList results;
    const int code = KIV::Remove(names, results, nullptr, 0);
    LogText("Removing necessary files.\n");
    if (code != KIV_ERR_OK) {
        SetKivErrorMessage(code);
        // A package manager that cannot be used gets its own result here; otherwise it would be
        // reported as a dependency conflict.
        if (const int unavailable = PackageManagerUnavailable(code)) return static_cast<InstallResult>(unavailable);
        LogText("Encountered more dependency conflicts.\n");
        LogText("Unable to remove files.\n");
        return INSTALL_ERR_KIV_CONFLICT;
    }
    LogText("Files successfully removed.\n");
    return INSTALL_SUCCESS;
}

// The two options count only as a pair: if either is absent, or the port is not a number from 1 to
// 65535, nothing is written and httpd.ini keeps what it had.
void Installation::ApplyProxyOptions() {
    if (FindOption("proxyurl") < 0 || FindOption("proxyport") < 0) return;
    const char* port = FindOptionValue("proxyport", nullptr);
    if (!IsPortText(port)) return;
    WriteProxySettings(FindOptionValue("proxyurl", nullptr), port);
}

void Installation::WriteProxySettings(const char* url, const char* port) {
    CCPath httpdIni(facts.TargetDirectory());
    httpdIni.Append("httpd.ini");
    CCWriteProfileString(kProxySection, "ProxyURL", url, httpdIni.FullPath());
    CCWriteProfileString(kProxySection, "PortNumber", port, httpdIni.FullPath());
}

// Reads from the previous installation's directory, whereas WriteProxySettings writes to the
// target directory. The default is empty, so a missing key counts like an empty one, and the
// result is true only when both values have text.
bool Installation::ReadProxySettings(CCString& url, CCString& port) {
    CCPath httpdIni(facts.ccpOldTargetDir);
    httpdIni.Append("httpd.ini");
    CCGetProfileString(kProxySection, "ProxyURL", "", &url, httpdIni.FullPath());
    CCGetProfileString(kProxySection, "Portnumber", "", &port, httpdIni.FullPath());
    return url.Length() > 0 && port.Length() > 0;
}
