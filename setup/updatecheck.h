// The update driver: fetches newer versions of the packages that block an
// install from the maker's update server, checks each file it fetched with
// the trust check (trust.h) and reports one KIVResult per action. It
// installs nothing; the caller installs the records that are ready.
//
// Server files: the site file components.ini (from httpd.ini's
// [odx update] embeddedurl) names the base URL ([odx] updateurl_7.6); the
// package index odxupdates.kvi and the package files lie under it. Both
// files land in the working directory (each fetched to a sibling name and
// renamed only once complete, support/httprequest.h) and are deleted again
// unless they were there before the run. Package files go to new exclusive
// 0600 files of the private temporary directory.
//
// How long a download may take: every one ends when its reply trickles
// (the web client's low-speed rule); the site file, which the run waits on
// before anything else, has a deadline of its own (SiteFileDeadlineMs);
// the index and the package files have the web client's default deadline.
// A download cut off fails like an unreachable server.
//
// What a record with code 0, 14, 34 or 35 (KIVResult::CanUpdate) names has
// passed the trust check in this run: a file fetched now, or a file at hand
// (an absolute path from the index or a *.kiv/*.kvb of the working
// directory) other than the caller's own package files. A file at hand that
// fails keeps its place on disk and gets code 26, like a fetched one.
//
// Threads: synchronous on the caller's thread; no locks of its own. The
// selection reads zqokiv.db without the package manager's lock.
#pragma once

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "setup/updatecheckargs.h"
#include "support/httprequest.h"

class KIVResultList;
class KIVSelect;
class ProgressSink;

// The site file's URL when httpd.ini names none.
inline constexpr const char* kDefaultUpdateSiteUrl = "http://updates.zaquent.com/embed/ondara_components";

// The site file's deadline: it is small (at most 1 MiB) and every run
// waits on it, so a server that trickles it must not hold the run for the
// half hour a package file may take.
inline constexpr int kSiteFileDeadlineMs = 2 * 60 * 1000;
// The deadline in force: kSiteFileDeadlineMs unless a test set another,
// and never longer than the web client's default deadline.
int SiteFileDeadlineMs();
// Tests: the site file's deadline in milliseconds; 0 or below restores
// kSiteFileDeadlineMs. Set it while no check runs.
void SetSiteFileDeadlineForTest(int milliseconds);

// Temporary files that must outlive a call but not the run that asked for
// them: the list deletes every file it names when it goes.
class TemporaryFileList : public CCStringList {
public:
    TemporaryFileList() = default;
    ~TemporaryFileList() override;
    TemporaryFileList(const TemporaryFileList&) = delete;
    TemporaryFileList& operator=(const TemporaryFileList&) = delete;
};

// The driver. 0; KIV_ERR_DOWNLOAD (30) when the site file or the index
// cannot be had (the selection is then skipped) or, unless an earlier code
// stands, when a package file is not fetched or not trusted; else the
// first failing code of the selection (a failed dependency selection's code
// replaces any earlier one, and its records replace the results so far).
// KIV_ERR_ARGUMENT for a null result list. A progress sink gets one stage of
// length 4 and a Step(1) after the site file, the index, the action list
// and the downloads (3 steps when the selection is skipped); its answers
// are not consulted. Each package file fetched and trusted is appended to
// temporaryFiles (when given) for the caller to delete once the run that
// installs it ends; without the list the files stay in the temporary
// directory.
int CheckForUpdates(UpdateCheckArgs args, CCStringList* temporaryFiles = nullptr);

// Offers the index (when loadIndex and odxupdates.kvi exists in directory),
// the *.kiv and *.kvb files of directory, prunes the packages whose
// dependencies cannot be met and, with reinstallFramework, sets the
// framework packages as reinstall names. 0 or the first failing code.
int RegisterUpdateSources(KIVSelect* select, CCPath directory, int loadIndex, int reinstallFramework);
// Offers every file of directory matching the pattern; what the selection
// answers is ignored. Always 0.
int RegisterPackageFiles(KIVSelect* select, CCPath& directory, const char* pattern);
// Empties the list and adds "odxframework", then "odxdca".
void GetFrameworkPackageNames(CCStringList* names);
