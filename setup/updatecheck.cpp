#include "setup/updatecheck.h"

#include <cstdint>

#include "foundation/ccfile.h"
#include "foundation/ccfind.h"
#include "foundation/ccprofile.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "setup/changepoint.h"
#include "setup/trust.h"

namespace {

constexpr const char* kOrigin = "external";
constexpr int kTextSize = 260;
// The site file is read whole by the ini reader: a larger one is not a
// site file but a peer trying to fill memory.
constexpr uint64_t kMaxSiteFileBytes = 1024 * 1024;

// A record of the driver's own (origin "external", line 0).
KIVResult DriverRecord(int code, const char* name, const char* version, const char* file, const char* description,
                       int size) {
    return KIVResult(code, name, version, file, description, size, kOrigin, 0);
}

class SinkSteps {
public:
    explicit SinkSteps(ProgressSink* sink) : sink_(sink) {
        if (sink_ == nullptr) return;
        const int stages[] = {100};
        sink_->SetStages(stages, 1);
        sink_->SetCurrentStageLength(4);
    }
    // The driver does not stop on a cancel: the answer is not consulted.
    void Step() {
        if (sink_ != nullptr) sink_->Step(1);
    }

private:
    ProgressSink* sink_;
};

int g_siteFileDeadlineMs = kSiteFileDeadlineMs;

// A fetched file that goes again.
void RemoveFetched(const char* file) {
    if (!CCFileExists(file) || zqsetup::ChangePoint("delete", file) != 0) return;
    CCPath(file).Remove();
    zqsetup::AfterChange(file);
}

// One server file into path: 0, or KIV_ERR_DOWNLOAD for an empty URL or a
// failed transfer. *existed tells whether path was there before. limits:
// the request's, or null for the web client's defaults.
int FetchServerFile(const CCString& url, const CCPath& path, const ProxySettings& proxy, const HttpLimits* limits,
                    bool* existed) {
    if (url.Length() == 0) return KIV_ERR_DOWNLOAD;
    *existed = CCFileExists(path.FullPath()) != 0;
    if (zqsetup::ChangePoint("write", path.FullPath()) != 0) return KIV_ERR_DOWNLOAD;
    const int fetched = DownloadUrlToFile(url.GetString(), path.FullPath(), &proxy, nullptr, limits);
    zqsetup::AfterChange(path.FullPath());
    return fetched == 0 ? 0 : KIV_ERR_DOWNLOAD;
}

// Whether the file at path is there and at most maxBytes long.
bool FileWithin(const CCPath& path, uint64_t maxBytes) {
    CCFindData found{};
    CCFindHandle handle = CCFindFirstFile(path.FullPath(), &found);
    if (handle == CC_INVALID_FIND_HANDLE) return false;
    CCFindClose(handle);
    return found.size <= maxBytes;
}

// The package files of one run: each URL is fetched once, and only a file
// that passed the trust check is kept and reused.
class PackageFetcher {
public:
    PackageFetcher(const CCString& baseUrl, const ProxySettings& proxy, CCStringList* keep)
        : baseUrl_(baseUrl), proxy_(proxy), keep_(keep) {}

    // 0 with the temporary file's name in file, KIV_ERR_DOWNLOAD or
    // KIV_ERR_BADSIG (the file is deleted again).
    int Fetch(const char* relative, CCString& file) {
        CCString url;
        url.FormatVa("%s/%s", baseUrl_.GetString(), relative);
        const int seen = urls_.Find(url.GetString());
        if (seen >= 0) {
            file = files_.GetAt(seen);
            return 0;
        }
        char name[kTextSize];
        if (CCMakeTempName(name, nullptr, nullptr, sizeof name) == nullptr) {
            file = "";
            return KIV_ERR_DOWNLOAD;
        }
        file = name;
        const CCPath path(name);
        const bool fetched =
            zqsetup::ChangePoint("write", name) == 0 && DownloadUrlToFile(url.GetString(), name, &proxy_, nullptr) == 0;
        zqsetup::AfterChange(name);
        if (!fetched) {
            RemoveFetched(name);
            return KIV_ERR_DOWNLOAD;
        }
        if (IsTrustedFile(name) == 0) {
            RemoveFetched(name);
            return KIV_ERR_BADSIG;
        }
        urls_.Add(url.GetString());
        files_.Add(name);
        if (keep_ != nullptr) keep_->Add(name);
        return 0;
    }

private:
    const CCString& baseUrl_;
    const ProxySettings& proxy_;
    CCStringList* keep_;
    CCStringList urls_;
    CCStringList files_;
};

// Steps 11 to 15: offers the files at hand and the sources of the working
// directory, selects the wanted names and their dependencies, and builds
// the action list. The selection's code as the driver keeps it.
int SelectActions(KIVSelect& select, const UpdateCheckArgs& args, KIVResultList& results,
                  KIVResultList& actions) {
    KIVResultList selection;
    for (int i = 0; i < args.ccslPackageFiles.Length(); ++i) {
        if (const char* file = args.ccslPackageFiles.GetAt(i)) KIV::AddAvailableFiles(select, file);
    }
    KIV::SelectNew(select, selection, false);
    int result = RegisterUpdateSources(&select, args.ccpWorkingDir, 1, 0);

    for (int i = 0; i < args.ccslPackageNames.Length(); ++i) {
        const char* name = args.ccslPackageNames.GetAt(i);
        if (name == nullptr) continue;
        const int code = KIV::SelectPackage(select, name, nullptr);
        if (code == KIV_ERR_OK || code == KIV_ERR_PATCH) continue;
        if (result == 0) result = code;
        results.Add(DriverRecord(code, name, nullptr, nullptr, nullptr, 0));
    }

    selection.RemoveAll();
    const int dependencies = KIV::SelectDependencies(select, selection);
    if (dependencies != KIV_ERR_OK && dependencies != KIV_ERR_PATCH) {
        result = dependencies;
        results = selection;
    }

    CCStringList languages;
    languages.Add("EN");
    const int built = KIV::BuildActionList(select, actions, false, &languages);
    if (result == 0) result = built;
    return result;
}

// Step 16: one result per action; installable ones only with a file that
// passed the trust check in this run. The code the downloads leave.
int FetchPackages(const KIVResultList& actions, const UpdateCheckArgs& args, PackageFetcher& fetcher,
                  KIVResultList& results, int result) {
    for (int i = 0; i < actions.Length(); ++i) {
        const KIVResult* action = actions.GetAt(i);
        if (action == nullptr) continue;
        const char* file = action->file.GetString();
        if (action->file.Length() == 0 || !action->CanUpdate()) {
            results.Add(*action);
            continue;
        }
        int status = 0;
        CCString named(file);
        if (IsAbsolutePathText(file)) {
            // A file at hand: the caller's own package files are the
            // medium's and stand as they are; any other is checked, and one
            // that fails stays where it lies (it is not ours to delete).
            if (args.ccslPackageFiles.Find(file) >= 0 || IsTrustedFile(file) == 1) {
                results.Add(*action);
                continue;
            }
            status = KIV_ERR_BADSIG;
        } else {
            status = fetcher.Fetch(file, named);
        }
        results.Add(DriverRecord(status, action->name, action->version, named, action->description, action->size));
        if (status != 0 && result == 0) result = KIV_ERR_DOWNLOAD;
    }
    return result;
}

}  // namespace

int SiteFileDeadlineMs() {
    const int fallback = HttpRequest::DefaultDeadline();
    return fallback > 0 && fallback < g_siteFileDeadlineMs ? fallback : g_siteFileDeadlineMs;
}

void SetSiteFileDeadlineForTest(int milliseconds) {
    g_siteFileDeadlineMs = milliseconds > 0 ? milliseconds : kSiteFileDeadlineMs;
}

TemporaryFileList::~TemporaryFileList() {
    for (int i = 0; i < Length(); ++i) {
        if (const char* file = GetAt(i)) RemoveFetched(file);
    }
    RemoveAll();
}

int CheckForUpdates(UpdateCheckArgs args, CCStringList* temporaryFiles) {
    if (args.ptrResults == nullptr) return KIV_ERR_ARGUMENT;
    KIVResultList& results = *args.ptrResults;
    const KIV::Selection select = KIV::NewSelection();
    KIVResultList actions;
    CCString siteUrl;
    CCString baseUrl;
    bool siteExisted = true;
    bool indexExisted = true;
    CCPath httpdIni(args.ccpWorkingDir), componentsIni(args.ccpWorkingDir), index(args.ccpWorkingDir);
    httpdIni.Append("httpd.ini");
    componentsIni.Append("components.ini");
    index.Append("odxupdates.kvi");

    results.RemoveAll();
    SinkSteps steps(args.ptrProgress);
    ProxySettings proxy;
    ReadProxyIniSettings(httpdIni.FullPath(), proxy);

    CCGetProfileString("odx update", "embeddedurl", kDefaultUpdateSiteUrl, &siteUrl, httpdIni.FullPath());
    HttpLimits siteLimits = HttpRequest::DefaultLimits();
    siteLimits.deadlineMs = SiteFileDeadlineMs();
    int result = FetchServerFile(siteUrl, componentsIni, proxy, &siteLimits, &siteExisted);
    if (result == 0 && !FileWithin(componentsIni, kMaxSiteFileBytes)) result = KIV_ERR_DOWNLOAD;
    steps.Step();
    if (result != KIV_ERR_DOWNLOAD) {
        CCGetProfileString("odx", "updateurl_7.6", "", &baseUrl, componentsIni.FullPath());
        CCString indexUrl;
        if (baseUrl.Length() > 0) indexUrl.FormatVa("%s/%s", baseUrl.GetString(), "odxupdates.kvi");
        result = FetchServerFile(indexUrl, index, proxy, nullptr, &indexExisted);
    }
    steps.Step();

    if (result != KIV_ERR_DOWNLOAD) {
        result = SelectActions(*select, args, results, actions);
        steps.Step();
        PackageFetcher fetcher(baseUrl, proxy, temporaryFiles);
        result = FetchPackages(actions, args, fetcher, results, result);
    }
    steps.Step();

    if (!siteExisted) RemoveFetched(componentsIni.FullPath());
    if (!indexExisted) RemoveFetched(index.FullPath());
    return result;
}

int RegisterUpdateSources(KIVSelect* select, CCPath directory, int loadIndex, int reinstallFramework) {
    CCPath index(directory);
    index.Append("odxupdates.kvi");
    if (loadIndex != 0 && CCFileExists(index.FullPath()) != 0) {
        if (int code = KIV::LoadAvailableIndex(*select, index.FullPath())) return code;
    }
    RegisterPackageFiles(select, directory, "*.kiv");
    RegisterPackageFiles(select, directory, "*.kvb");
    if (int code = KIV::PruneAvailableByMissingDependencies(*select)) return code;
    if (reinstallFramework != 0) {
        CCStringList names;
        GetFrameworkPackageNames(&names);
        if (int code = KIV::SetReinstallList(*select, names)) return code;
    }
    return 0;
}

int RegisterPackageFiles(KIVSelect* select, CCPath& directory, const char* pattern) {
    CCPath search(directory);
    search.Append(pattern);
    CCFindData found{};
    CCFindHandle handle = CCFindFirstFile(search.FullPath(), &found);
    if (handle == CC_INVALID_FIND_HANDLE) return 0;
    do {
        CCPath file(directory);
        file.Append(found.fileName);
        KIV::AddAvailableFiles(*select, file.FullPath());
    } while (CCFindNextFile(handle, &found) != 0);
    CCFindClose(handle);
    return 0;
}

void GetFrameworkPackageNames(CCStringList* names) {
    if (names == nullptr) return;
    names->RemoveAll();
    names->Add("odxframework");
    names->Add("odxdca");
}
