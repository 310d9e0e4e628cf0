// The manager's read-only operations: verification of installed packages
// against their file records, file identification, the queries behind the
// public query operations, and the .NET Framework test of the selection.
#include "kiv/kivverify.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/progress.h"
#include "kiv/bundles.h"
#include "kiv/kivconfig.h"
#include "kiv/kivheader.h"
#include "kiv/kivmanager.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/kivversion.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "support/digest.h"

namespace {

// The one stage of Verify and FileID.
constexpr int kOneStage[] = {10};

// A record about a package (and, where given, one of its files).
KIVResult PackageRecord(int code, const KIVHeader& header, const char* file, const char* sourceFile, int line) {
    return KIVResult(code, header.GetName(), header.GetVersion(), file, header.GetDescription(nullptr),
                     header.GetFileSize(), sourceFile, line);
}
#define PACKAGE_RECORD(code, header, file) PackageRecord((code), (header), (file), __FILE__, __LINE__)

// Counts the installed records without attaching them.
int CountRecords(KIVDatabase& database) {
    KIVDatabaseIterator iterator(database);
    return iterator.Remaining();
}

}  // namespace

int ComputeFileSHA1(const char* path, CCString& out) {
    int error = 0;
    const int fd = zqplat::OpenDescriptor(path != nullptr ? path : "", zqplat::DescriptorOpen::ReadOnly, 0, &error);
    // A directory or a FIFO where a file should be is there, but unreadable.
    if (fd < 0) return error == EISDIR || error == zqplat::kNotRegularFile ? KIV_ERR_IO : KIV_ERR_NOTFOUND;
    // One block per thread for every file it hashes: a fresh zero-filled
    // block per file cost more than hashing a small file does.
    constexpr size_t kBlock = 256 * 1024;
    thread_local std::unique_ptr<unsigned char[]> block;
    if (block == nullptr) block.reset(new unsigned char[kBlock]);
    SHA1Digest digest;
    int code = KIV_ERR_OK;
    for (;;) {
        const int64_t got = zqplat::ReadDescriptor(fd, block.get(), kBlock, &error);
        if (got < 0) {
            code = KIV_ERR_IO;
            break;
        }
        if (got == 0) break;
        digest.Update(block.get(), static_cast<int>(got));
    }
    zqplat::CloseDescriptor(fd);
    if (code != KIV_ERR_OK) return code;
    out = digest.HexDigest();
    return KIV_ERR_OK;
}

bool IsDotNetInstalled(const char* required) {
    if (required == nullptr || required[0] == '\0') return true;
    const std::optional<std::string> systemRoot = zqplat::GetEnv("SystemRoot");
    if (!systemRoot) return false;
    std::string directory = *systemRoot;
    if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '\\';
    directory += "Microsoft.NET\\Framework";
    zqplat::DirectoryListing listing;
    if (listing.Open(directory) != 0) return false;
    zqplat::DirectoryEntry entry;
    while (listing.Next(entry)) {
        // The version directories are named with a letter before the digits.
        const char* version = entry.name.empty() ? "" : entry.name.c_str() + 1;
        if (CompareVersion(version, required, false, false) == 0) return true;
    }
    return false;
}

int KIVManager::Verify(const char* name, KIVResultList& results, ProgressSink* progress, bool report,
                       KIVFileDifferenceList* differences) {
    if (name != nullptr) {
        KIVHeader header;
        const int code = database.FindPackage(name, header);
        if (code != KIV_ERR_OK) {
            if (report) results.Add(KIV_RESULT(code, name, nullptr, nullptr, nullptr, 0));
            return code;
        }
        return VerifyPackage(header, results, differences);
    }
    ProgressSetStages(progress, kOneStage, 1);
    ProgressSetSteps(progress, CountRecords(database));
    int status = KIV_ERR_OK;
    KIVDatabaseIterator iterator(database);
    KIVHeader header;
    while (iterator.Next(header)) {
        const int code = VerifyPackage(header, results, differences);
        if (code != KIV_ERR_OK) status = code;
        if (!StepOrAbort(progress, results)) {
            status = KIV_ERR_ABORTED;
            break;
        }
    }
    return status;
}

namespace {

// The mode check of one recorded file: 0, KIV_ERR_NOTFOUND,
// KIV_ERR_WRONGTYPE or KIV_ERR_WRONGATTRIBUTES.
int CheckMode(const KIVFileView& file) {
    // Modes are recorded without following a link at the target, so they
    // are compared the same way.
    zqplat::FileStatus status;
    const uint32_t recorded = static_cast<uint32_t>(file.mode);
    if (zqplat::StatPath(file.path, status, false) != 0) return KIV_ERR_NOTFOUND;
    if ((status.mode & zqplat::kFileTypeMask) != (recorded & zqplat::kFileTypeMask)) return KIV_ERR_WRONGTYPE;
    if (status.mode != recorded) return KIV_ERR_WRONGATTRIBUTES;
    return KIV_ERR_OK;
}

// Below this many sums one thread hashes them all: starting threads costs
// more than a few small files take.
constexpr size_t kSumsPerThread = 64;
constexpr unsigned kMostHashThreads = 8;

// Sums the files of the jobs (indexes into files) into codes, on several
// threads when there are many. Each job's code is written by one thread
// only; a sum lives only as long as its comparison.
void HashFiles(const std::vector<KIVFileView>& files, const std::vector<int>& jobs, std::vector<int>& codes) {
    std::atomic<size_t> next{0};
    const auto work = [&] {
        CCString sum;
        for (size_t j = next++; j < jobs.size(); j = next++) {
            const int i = jobs[j];
            codes[i] = ComputeFileSHA1(files[i].path, sum);
            if (codes[i] == KIV_ERR_OK && !kivrecord::SameSHA1(sum.GetString(), files[i].sum)) {
                codes[i] = KIV_ERR_CORRUPT;
            }
        }
    };
    unsigned threads = std::thread::hardware_concurrency();
    if (threads > kMostHashThreads) threads = kMostHashThreads;
    if (threads > jobs.size() / kSumsPerThread) threads = static_cast<unsigned>(jobs.size() / kSumsPerThread);
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: this thread does the rest
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

// Every test the file fails, given the code its check ended with (not 0).
// The check stops at the first problem and skips the sum after a failed
// mode, so what it did not test is tested here; a sum is only computed of
// a regular file, never by opening a FIFO or a device that stands in its
// place.
unsigned DescribeDifferences(const KIVFileView& file, int code) {
    zqplat::FileStatus status;
    if (zqplat::StatPath(file.path, status, false) != 0) return KIV_DIFFERS_MISSING;
    unsigned what = 0;
    const uint32_t recorded = static_cast<uint32_t>(file.mode);
    if (recorded != 0) {
        if ((status.mode & zqplat::kFileTypeMask) != (recorded & zqplat::kFileTypeMask)) what |= KIV_DIFFERS_KIND;
        if ((status.mode & ~zqplat::kFileTypeMask) != (recorded & ~zqplat::kFileTypeMask)) what |= KIV_DIFFERS_MODE;
    }
    if (file.sum[0] == '\0') return what;
    if (code == KIV_ERR_CORRUPT) return what | KIV_DIFFERS_CONTENT;
    if (code != KIV_ERR_WRONGTYPE && code != KIV_ERR_WRONGATTRIBUTES) return what | KIV_DIFFERS_UNREADABLE;
    if ((status.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeRegular) return what | KIV_DIFFERS_UNREADABLE;
    CCString sum;
    if (ComputeFileSHA1(file.path, sum) != KIV_ERR_OK) return what | KIV_DIFFERS_UNREADABLE;
    if (!kivrecord::SameSHA1(sum.GetString(), file.sum)) what |= KIV_DIFFERS_CONTENT;
    return what;
}

}  // namespace

int KIVManager::VerifyPackage(KIVHeader& header, KIVResultList& results, KIVFileDifferenceList* differences) {
    // Views into the record: a package of a hundred thousand files is not
    // copied once more.
    std::vector<KIVFileView> files;
    int code = header.GetFileViews(files, false);
    if (code != KIV_ERR_OK) {
        results.Add(PACKAGE_RECORD(code, header, nullptr));
        return code;
    }
    // Modes first, then the sums of the files whose mode passed, hashed
    // together; the records follow in list order whatever order the sums
    // came in.
    const int count = static_cast<int>(files.size());
    std::vector<int> codes(static_cast<size_t>(count), KIV_ERR_OK);
    std::vector<int> jobs;
    for (int i = 0; i < count; ++i) {
        const KIVFileView& file = files[i];
        if (file.mode != 0) codes[i] = CheckMode(file);
        if (codes[i] == KIV_ERR_OK && file.sum[0] != '\0') jobs.push_back(i);
    }
    HashFiles(files, jobs, codes);
    int status = KIV_ERR_OK;
    for (int i = 0; i < count; ++i) {
        if (codes[i] == KIV_ERR_OK) continue;
        status = codes[i];
        const int record = results.Length();
        results.Add(PACKAGE_RECORD(codes[i], header, files[i].path));
        if (differences != nullptr && results.Length() > record) {
            differences->push_back({record, DescribeDifferences(files[i], codes[i])});
        }
    }
    if (status == KIV_ERR_OK) status = RunScript(header, "PostVerify", results);
    return status;
}

int KIVManager::FileID(const char* path, KIVResultList& results, ProgressSink* progress) {
    ProgressSetStages(progress, kOneStage, 1);
    ProgressSetSteps(progress, CountRecords(database));
    const char* wanted = path != nullptr ? path : "";
    KIVDatabaseIterator iterator(database);
    KIVHeader header;
    while (iterator.Next(header)) {
        std::vector<KIVFileView> files;
        const int code = header.GetFileViews(files, false);
        if (code != KIV_ERR_OK) {
            results.Add(PACKAGE_RECORD(code, header, nullptr));
            return code;
        }
        for (const KIVFileView& file : files) {
            if (std::strcmp(file.path, wanted) == 0) {
                results.Add(PACKAGE_RECORD(KIV_ERR_OK, header, wanted));
                break;
            }
        }
        if (!StepOrAbort(progress, results)) return KIV_ERR_ABORTED;
    }
    return KIV_ERR_OK;
}

namespace {

// The query record: the patch description stands in the file field.
void AddQueryRecord(const KIVHeader& header, const CCStringList* languages, KIVResultList& results) {
    const char* patch = header.GetPatchDescription(languages);
    results.Add(KIV_RESULT(KIV_ERR_OK, header.GetName(), header.GetVersion(), patch != nullptr ? patch : "",
                           header.GetDescription(languages), header.GetFileSize()));
}

}  // namespace

int KIVManager::Query(const char* name, KIVResultList& results, const CCStringList* languages) {
    KIVHeader header;
    if (name != nullptr && name[0] != '\0') {
        const int code = database.FindPackage(name, header);
        if (code != KIV_ERR_OK) {
            results.Add(KIV_RESULT(code, name, nullptr, nullptr, nullptr, 0));
            return code;
        }
        AddQueryRecord(header, languages, results);
        return KIV_ERR_OK;
    }
    KIVDatabaseIterator iterator(database);
    while (iterator.Next(header)) AddQueryRecord(header, languages, results);
    return KIV_ERR_OK;
}

int KIVManager::QueryContents(const char* name, KIVFileEntryList* files, KIVDependencyList* dependencies) {
    KIVHeader header;
    int code = database.FindPackage(name, header);
    if (code == KIV_ERR_OK && files != nullptr) code = header.GetFiles(*files, false);
    if (code == KIV_ERR_OK && dependencies != nullptr) code = header.GetDependencies(*dependencies);
    return code;
}

int KIVManager::QueryFile(const char* file, KIVResultList& results) {
    if (file == nullptr) return KIV_ERR_ARGUMENT;
    BundleExpander expander;
    CCStringList names;
    if (names.Add(file) != 0) return KIV_ERR_MEMORY;
    const int expanded = expander.ExpandAll(names);
    if (expanded != KIV_ERR_OK) return expanded;
    int status = KIV_ERR_OK;
    for (int i = 0; i < names.Length(); ++i) {
        KIVHeader header(names.GetAt(i));
        if (header.Get() != KIV_ERR_OK) {
            status = header.Get();
        } else if (!header.IsValid()) {
            // Parsed, but not a package header: no package to report.
            status = KIV_ERR_CORRUPT;
        } else {
            results.Add(PACKAGE_RECORD(KIV_ERR_OK, header, nullptr));
        }
    }
    return status;
}

int KIVManager::QueryLanguages(const char* name, CCString& out) {
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    KIVHeader header;
    int code = database.FindPackage(name, header);
    if (code != KIV_ERR_OK) return code;
    const CCString version = header.GetVersion();
    if (!header.IsLocalizable()) return KIV_ERR_NOLANGUAGE;
    KIVLanguageList languages;
    KIVDatabaseIterator iterator(database);
    KIVHeader record;
    while (iterator.Next(record)) {
        code = record.GetLanguages(languages);
        if (code != KIV_ERR_OK) return code;
    }
    std::string joined;
    for (int i = 0; i < languages.Length(); ++i) {
        const KIVLanguage* language = languages.GetAt(i);
        if (std::strcmp(language->name.GetString(), name) != 0) continue;
        if (CompareVersion(language->version.GetString(), version.GetString(), false, false) != 0) continue;
        if (!joined.empty()) joined += ';';
        joined += language->langtag.GetString();
    }
    out = joined.c_str();
    return KIV_ERR_OK;
}

int KIVManager::QuerySelectables(KIVResultList& results) {
    KIVDatabaseIterator iterator(database);
    KIVHeader header;
    while (iterator.Next(header)) {
        if (!header.IsSelectable() || !header.HasSlaveDependencies()) continue;
        KIVLanguageList languages;
        header.GetLanguages(languages);  // what was read before a damaged entry counts
        const bool listed =
            languages.Length() == 0 || (header.IsLocalizable() && languages.Length() == 1 &&
                                        std::strcmp(languages.GetAt(0)->name.GetString(),
                                                    header.GetName() != nullptr ? header.GetName() : "") == 0);
        if (listed) results.Add(PACKAGE_RECORD(KIV_ERR_OK, header, nullptr));
    }
    return KIV_ERR_OK;
}

int KIVManager::QueryApplications(KIVResultList& results) {
    KIVDatabaseIterator iterator(database);
    KIVHeader header;
    while (iterator.Next(header)) {
        if (header.IsApplication()) results.Add(PACKAGE_RECORD(KIV_ERR_OK, header, nullptr));
    }
    return KIV_ERR_OK;
}
