// kivtool: calls one public package-manager operation and prints the
// caller's result list. A test and benchmark tool, not part of setup.
//
// The emulated machine comes from ZQ_SYSTEM_ROOT; file arguments are host
// paths or Windows path texts (the platform layer translates both).
//
// Output on stdout: one line per result record, the fields separated by a
// tab: code, name, version, file, description, size. verify puts what
// differs in a file after the code (see kUsage). The operations that hand
// back a value instead of records (query-languages, query-devices,
// get-registry, files) print that value, one line per item; query of one
// named package prints its fields, one "Label: value" line each. On
// stderr: for each code other than 0 among the records and the result, a
// line with the code, its name and its text (from the program's English
// language file), and a line saying why an operation found or did nothing
// where the code alone does not tell (query-file, file-id, an install that
// lacks a registry value or finds its packages installed, a transaction of
// an earlier run completed first). --progress draws the console meter on
// stderr. Exit status: the operation's KIV_ERR_ code (file-id of a path no
// package owns: KIV_ERR_NOTFOUND; a wait for the lock that SIGINT, SIGTERM
// or SIGHUP ended: KIV_ERR_ABORTED); usage errors exit 64 with the usage
// text on stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "foundation/progress.h"
#include "kiv/bundles.h"
#include "kiv/kivapi.h"
#include "kiv/kivconfig.h"
#include "kiv/kivheader.h"
#include "kiv/kivresult.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "platform/systemroot.h"
#include "platform/terminal.h"

namespace {

constexpr int kUsageError = 64;  // EX_USAGE

const char kUsage[] =
    "usage:\n"
    "  kivtool --version\n"
    "  kivtool install [--reinstall NAME[,NAME...]] [--bundle-tag TAG] [--progress] FILE...\n"
    "  kivtool remove [--no-check-deps] [--progress] NAME...\n"
    "  kivtool unpatch NAME...\n"
    "  kivtool remove-bundle TAG\n"
    "  kivtool smart-remove [--forced] NAME\n"
    "  kivtool run-owed-scripts\n"
    "  kivtool query [--lang CODE[,CODE...]] [NAME]\n"
    "  kivtool files NAME\n"
    "  kivtool query-file FILE\n"
    "  kivtool query-languages NAME\n"
    "  kivtool query-devices\n"
    "  kivtool query-selectables\n"
    "  kivtool query-applications\n"
    "  kivtool verify [NAME]\n"
    "  kivtool file-id PATH\n"
    "  kivtool get-registry NAME\n"
    "  kivtool set-registry NAME VALUE\n"
    "The system root is ZQ_SYSTEM_ROOT. Output: one line per result record,\n"
    "tab-separated: code, name, version, file, description, size; each code\n"
    "other than 0 is explained on stderr. remove checks that no remaining\n"
    "package depends on what goes unless --no-check-deps is given.\n"
    "install needs the registry values the packages' install roots name\n"
    "(the product's: kivtool set-registry ODXROOT DIRECTORY); a package that is\n"
    "installed in the same version and intact is left alone unless named in\n"
    "--reinstall, which replaces it in one transaction.\n"
    "query NAME prints the package's fields, one \"Label: value\" line each.\n"
    "files NAME prints one line per recorded path: its kind (file, dir, link,\n"
    "other; - when no mode is recorded), a tab, the path.\n"
    "verify prints one line per problem: code, what differs, name, version,\n"
    "file, description, size. What differs is \"missing\", or three places\n"
    "as rpm -V writes them: K the kind of file, M the permission bits, 5 the\n"
    "content (SHA-1); . as recorded or not recorded, ? not testable. It is\n"
    "empty for a problem of the whole package (a failed PostVerify script).\n"
    "Exit status: the operation's KIV_ERR_ code; 64 for a usage error.\n";

// The message key of a code's text in the language file: "SID_" and the
// code's name for the codes the texts cover, the unknown text otherwise.
std::string TextKey(int code) {
    const char* name = KIVResultName(code);
    if (name == nullptr || code > KIV_ERR_REINSTALL) return "SID_KIV_ERR_UNKNOWN";
    return std::string("SID_") + name;
}

// "7 KIV_ERR_NOTFOUND: A package or file was not found." The text is left
// out when the language file cannot be read.
std::string Explained(int code) {
    const char* name = KIVResultName(code);
    std::string line = std::to_string(code) + " " + (name != nullptr ? name : "(unknown code)");
    const char* text = CCGetMessageText("install", TextKey(code).c_str(), "", ZQ_KIVTOOL_TEXTS);
    if (text != nullptr && text[0] != '\0') line += std::string(": ") + text;
    return line;
}

void PrintUsage(FILE* stream) {
    std::fputs(kUsage, stream);
    std::fputs("Result codes:\n", stream);
    for (int code = KIV_ERR_OK; KIVResultName(code) != nullptr; ++code) {
        std::fprintf(stream, "  %s\n", Explained(code).c_str());
    }
}

int UsageError(const char* why, const char* what) {
    std::fprintf(stderr, "kivtool: %s%s%s\n", why, what ? ": " : "", what ? what : "");
    std::fputs(kUsage, stderr);
    return kUsageError;
}

// The command line of one operation: its options (each either a flag or
// taking one value) and its operands.
struct Arguments {
    std::vector<std::string> flags;                           // given flags
    std::vector<std::pair<std::string, std::string>> values;  // given valued options
    std::vector<const char*> operands;

    bool Has(const char* flag) const {
        for (const std::string& f : flags) {
            if (f == flag) return true;
        }
        return false;
    }
    const char* Value(const char* option) const {
        for (const auto& v : values) {
            if (v.first == option) return v.second.c_str();
        }
        return nullptr;
    }
};

// What a command accepts: its flags, its valued options and how many
// operands (max -1: any number); whether it may change the machine.
struct Command {
    const char* name;
    std::vector<const char*> flags;
    std::vector<const char*> valued;
    int minOperands;
    int maxOperands;
    bool changes;
};

const Command kCommands[] = {
    {"install", {"--progress"}, {"--reinstall", "--bundle-tag"}, 1, -1, true},
    // --check-deps is the default and stays accepted.
    {"remove", {"--check-deps", "--no-check-deps", "--progress"}, {}, 1, -1, true},
    {"unpatch", {}, {}, 1, -1, true},
    {"remove-bundle", {}, {}, 1, 1, true},
    {"smart-remove", {"--forced"}, {}, 1, 1, true},
    {"run-owed-scripts", {}, {}, 0, 0, true},
    {"query", {}, {"--lang"}, 0, 1, false},
    {"files", {}, {}, 1, 1, false},
    {"query-file", {}, {}, 1, 1, false},
    {"query-languages", {}, {}, 1, 1, false},
    {"query-devices", {}, {}, 0, 0, false},
    {"query-selectables", {}, {}, 0, 0, false},
    {"query-applications", {}, {}, 0, 0, false},
    {"verify", {}, {}, 0, 1, false},
    {"file-id", {}, {}, 1, 1, false},
    {"get-registry", {}, {}, 1, 1, false},
    {"set-registry", {}, {}, 2, 2, true},
};

bool Contains(const std::vector<const char*>& names, const char* name) {
    for (const char* n : names) {
        if (std::strcmp(n, name) == 0) return true;
    }
    return false;
}

// Options come before the operands; "--" ends them, so an operand may begin
// with "--". 0, or the usage error's exit status (already reported).
int Parse(const Command& command, int argc, char** argv, Arguments& out) {
    int i = 0;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        if (std::strncmp(arg, "--", 2) != 0) break;
        if (Contains(command.flags, arg)) {
            if (out.Has(arg)) return UsageError("option given twice", arg);
            out.flags.emplace_back(arg);
        } else if (Contains(command.valued, arg)) {
            if (out.Value(arg) != nullptr) return UsageError("option given twice", arg);
            if (i + 1 >= argc) return UsageError("option needs a value", arg);
            out.values.emplace_back(arg, argv[++i]);
        } else {
            return UsageError("unknown option", arg);
        }
    }
    for (; i < argc; ++i) out.operands.push_back(argv[i]);
    const int count = static_cast<int>(out.operands.size());
    if (count < command.minOperands) {
        return UsageError((std::string(command.name) + ": missing argument").c_str(), nullptr);
    }
    if (command.maxOperands >= 0 && count > command.maxOperands) {
        return UsageError((std::string(command.name) + ": too many arguments").c_str(), nullptr);
    }
    return 0;
}

// Fills list with the comma-separated items of text (empty items dropped).
// False when an item cannot be stored.
bool SplitCommas(const char* text, CCStringList& list) {
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!item.empty() && list.Add(item.c_str()) != 0) return false;
            item.clear();
            if (*p == '\0') return true;
        } else {
            item.push_back(*p);
        }
    }
}

bool ToList(const std::vector<const char*>& items, CCStringList& list) {
    for (const char* item : items) {
        if (list.Add(item) != 0) return false;
    }
    return true;
}

// A field never holds a tab or a line break of its own, so that a line
// stays one record of six fields.
void PrintField(const CCString& text) {
    for (const char* p = text.GetString(); p != nullptr && *p != '\0'; ++p) {
        std::fputc(*p == '\t' || *p == '\n' || *p == '\r' ? ' ' : *p, stdout);
    }
}

// differences (may be null) holds a field per record that goes after the
// code.
void PrintResults(KIVResultList& results, const std::vector<std::string>* differences = nullptr) {
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* r = results.GetAt(i);
        std::printf("%d\t", r->code);
        if (differences != nullptr) std::printf("%s\t", (*differences)[static_cast<size_t>(i)].c_str());
        PrintField(r->name);
        std::fputc('\t', stdout);
        PrintField(r->version);
        std::fputc('\t', stdout);
        PrintField(r->file);
        std::fputc('\t', stdout);
        PrintField(r->description);
        std::printf("\t%d\n", r->size);
    }
}

// The installed version of name, empty when it is not installed.
std::string InstalledVersion(const char* name) {
    KIVResultList installed;
    if (KIV::Query(name, installed, nullptr) != KIV_ERR_OK || installed.Length() != 1) return "";
    return installed.GetAt(0)->version.GetString();
}

// One line on stderr for each code other than 0 among the records and the
// result, in the order they first appear. differences (verify's, per
// record; may be null): a record with one names an installed file that
// differs from its record, which is no damage to a package or the
// database, and its code is explained so.
void ExplainCodes(KIVResultList& results, int result, const std::vector<std::string>* differences = nullptr) {
    std::set<int> told;
    std::set<int> toldDiffering;
    const auto explain = [&told](int code) {
        if (code == KIV_ERR_OK || !told.insert(code).second) return;
        std::fprintf(stderr, "kivtool: %s\n", Explained(code).c_str());
    };
    for (int i = 0; i < results.Length(); ++i) {
        const int code = results.GetAt(i)->code;
        const bool differing = differences != nullptr && static_cast<size_t>(i) < differences->size() &&
                               !(*differences)[static_cast<size_t>(i)].empty();
        if (!differing) {
            explain(code);
        } else if (code != KIV_ERR_OK && toldDiffering.insert(code).second) {
            const char* name = KIVResultName(code);
            std::fprintf(stderr,
                         "kivtool: %d %s: An installed file differs from its record (the second column "
                         "says how: missing, K kind, M permission bits, 5 content).\n",
                         code, name != nullptr ? name : "(unknown code)");
        }
    }
    if (toldDiffering.count(result) == 0) explain(result);
    // A refused path that is no directory is one the package needed as its
    // directory: what stands there is said, so that a link (or a file) in
    // the way is not taken for missing rights.
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* r = results.GetAt(i);
        zqplat::FileStatus status;
        if (r->code != KIV_ERR_PERMISSIONS || r->file.Length() == 0 ||
            zqplat::StatPath(r->file.GetString(), status, false) != 0) {
            continue;
        }
        const uint32_t kind = status.mode & zqplat::kFileTypeMask;
        if (kind == zqplat::kFileTypeDirectory) continue;
        std::fprintf(stderr, "kivtool: %s is %s where the package needs a directory\n",
                     r->file.GetString(),
                     kind == zqplat::kFileTypeLink      ? "a symbolic link"
                     : kind == zqplat::kFileTypeRegular ? "a file"
                                                        : "no directory");
    }
    // A dependency record names the package that is needed (name, version)
    // and the one that needs it (file): which of them is missing, or how
    // the installed one differs, is what the code's text does not say.
    std::set<std::string> toldNeeds;
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* r = results.GetAt(i);
        if (r->code != KIV_ERR_DEPENDENCY || r->name.Length() == 0 || r->file.Length() == 0) continue;
        const std::string needs = std::string(r->file.GetString()) + " " + r->name.GetString() + " " +
                                  r->version.GetString();
        if (!toldNeeds.insert(needs).second) continue;
        const std::string wanted =
            std::string(r->name.GetString()) + (r->version.Length() > 0 ? std::string(" ") + r->version.GetString() : "");
        const std::string installed = InstalledVersion(r->name.GetString());
        if (installed.empty()) {
            std::fprintf(stderr, "kivtool: %s needs %s, which is not installed on the machine at %s\n",
                         r->file.GetString(), wanted.c_str(), zqplat::SystemRoot().c_str());
        } else {
            std::fprintf(stderr, "kivtool: %s depends on %s (installed: %s)\n", r->file.GetString(), wanted.c_str(),
                         installed.c_str());
        }
    }
    // An install root that could not be made reads as an internal error
    // where its drive is not there: the line names the root and its drive.
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* r = results.GetAt(i);
        const std::string root = r->file.GetString();
        zqplat::FileStatus status;
        if (r->code != KIV_ERR_INTERNAL || r->name.Length() != 0 || root.size() < 3 || root[1] != ':' ||
            zqplat::StatPath(root, status) == 0) {
            continue;
        }
        const std::string drive = root.substr(0, 2) + "\\";
        if (zqplat::StatPath(drive, status) != 0) {
            std::fprintf(stderr, "kivtool: the install root %s cannot be made: the drive %s is not there\n",
                         root.c_str(), root.substr(0, 2).c_str());
        } else {
            std::fprintf(stderr, "kivtool: the install root %s cannot be made\n", root.c_str());
        }
    }
    // The lock file that another process kept for the whole wait.
    if (result == KIV_ERR_BUSY) {
        const std::string busy = KIV::BusyCause();
        if (!busy.empty()) std::fprintf(stderr, "kivtool: %s\n", busy.c_str());
    }
    // Which lock file stopped the call, and why.
    const std::string refusal = result == KIV_ERR_PERMISSIONS ? KIV::LockRefusal() : std::string();
    if (!refusal.empty()) std::fprintf(stderr, "kivtool: %s\n", refusal.c_str());
    // A database that could not be read: which file, and whether it is
    // damaged or only closed to this user.
    const std::string unreadable = KIV::DatabaseProblem();
    if (!unreadable.empty()) std::fprintf(stderr, "kivtool: %s\n", unreadable.c_str());
}

void PrintValue(const CCString& value) {
    PrintField(value);
    std::fputc('\n', stdout);
}

int OutOfMemory() {
    std::fprintf(stderr, "kivtool: out of memory\n");
    return KIV_ERR_MEMORY;
}

// --- install ---------------------------------------------------------------

// The names between pairs of percent signs, as the package manager expands
// them from its registry values (and the environment).
std::vector<std::string> NamedValues(const char* text) {
    std::vector<std::string> names;
    const char* open = nullptr;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (open == nullptr) {
            open = p + 1;
        } else {
            if (p > open) names.emplace_back(open, static_cast<size_t>(p - open));
            open = nullptr;
        }
    }
    return names;
}

// After an install that found something missing: one line per registry
// value that an install root of the packages names while neither it nor an
// environment variable of its name is set, the commonest cause on a
// machine where no setup.exe has run.
void ExplainMissingValues(const CCStringList& files) {
    CCStringList packages;
    for (int i = 0; i < files.Length(); ++i) packages.Add(files.GetAt(i));
    BundleExpander expander;  // its temporary files go with it
    expander.ExpandAll(packages);
    std::set<std::string> told;
    for (int i = 0; i < packages.Length(); ++i) {
        KIVHeader header(packages.GetAt(i));
        const char* root = header.Get() == KIV_ERR_OK ? header.GetInstallRoot() : nullptr;
        if (root == nullptr) continue;
        for (const std::string& value : NamedValues(root)) {
            CCString text;
            if (!told.insert(value).second || KIV::GetRegistryValue(value.c_str(), text) == KIV_ERR_OK) continue;
            const std::optional<std::string> variable = zqplat::GetEnv(value);
            if (variable && !variable->empty()) continue;
            std::fprintf(stderr,
                         "kivtool: the registry value %s is not set; %s installs into %s. "
                         "Set it first: kivtool set-registry %s DIRECTORY\n",
                         value.c_str(), header.GetName() != nullptr ? header.GetName() : "a package", root,
                         value.c_str());
        }
    }
}

// After a successful install: one line per package of the files that got
// no record because the same version is installed already (and intact),
// so that a repeated install does not pass for a new one.
void ExplainAlreadyInstalled(const CCStringList& files, KIVResultList& results) {
    std::set<std::string> names;
    std::set<std::string> used;
    for (int i = 0; i < results.Length(); ++i) {
        names.insert(results.GetAt(i)->name.GetString());
        used.insert(results.GetAt(i)->file.GetString());
    }
    for (int i = 0; i < files.Length(); ++i) {
        if (used.count(files.GetAt(i)) != 0) continue;
        KIVResultList offered;
        KIV::QueryFile(files.GetAt(i), offered);
        for (int j = 0; j < offered.Length(); ++j) {
            const KIVResult* package = offered.GetAt(j);
            if (!names.insert(package->name.GetString()).second) continue;
            KIVResultList installed;
            if (KIV::Query(package->name.GetString(), installed, nullptr) != KIV_ERR_OK || installed.Length() != 1 ||
                installed.GetAt(0)->version.Compare(package->version.GetString()) != 0) {
                continue;
            }
            std::fprintf(stderr,
                         "kivtool: %s %s is already installed; nothing was done (--reinstall %s installs it again)\n",
                         package->name.GetString(), package->version.GetString(), package->name.GetString());
        }
    }
}

// A reinstallation is one transaction (KIV::Reinstall): the named packages
// the files offer replace the installed ones at the same version too, so
// that a run cut short leaves each as it was or as the file has it, never
// removed.
int Install(const Arguments& args, const CCStringList& files, KIVResultList& results, ProgressSink* meter) {
    const char* names = args.Value("--reinstall");
    const char* tag = args.Value("--bundle-tag");
    int code;
    if (names == nullptr) {
        code = KIV::Install(files, nullptr, results, meter, tag);
    } else {
        CCStringList reinstall;
        if (!SplitCommas(names, reinstall)) return OutOfMemory();
        // The look at the installed versions and the reinstallation share
        // one wait for the lock: the call waits for it once, as any other.
        const int32_t wait = KIV::GetLockWait();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> before;
        for (int i = 0; i < reinstall.Length(); ++i) before.push_back(InstalledVersion(reinstall.GetAt(i)));
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        KIV::SetLockWait(waited >= wait ? 0 : static_cast<int32_t>(wait - waited));
        code = KIV::Reinstall(files, reinstall, results, meter, tag);
        KIV::SetLockWait(wait);
        for (int i = 0; i < results.Length() && code == KIV_ERR_OK; ++i) {
            const KIVResult* r = results.GetAt(i);
            const int named = reinstall.Find(r->name.GetString());
            if (r->code == KIV_ERR_OK && named >= 0 && before[static_cast<size_t>(named)] == r->version.GetString()) {
                std::fprintf(stderr, "kivtool: %s %s reinstalled\n", r->name.GetString(), r->version.GetString());
            }
        }
    }
    if (code == KIV_ERR_OK) ExplainAlreadyInstalled(files, results);
    if (code == KIV_ERR_NOTFOUND) ExplainMissingValues(files);
    return code;
}

// --- queries ------------------------------------------------------------------

// query of one named package: its fields, one "Label: value" line each, in
// place of its record (results is emptied then); when it cannot be read,
// its record stands as the others' do.
int QueryPackage(const char* name, const CCStringList* languages, KIVResultList& results) {
    int code = KIV::Query(name, results, languages);
    if (code != KIV_ERR_OK || results.Length() != 1) return code;
    KIVFileEntryList files;
    KIVDependencyList dependencies;
    code = KIV::QueryContents(name, &files, &dependencies);
    // A change between the two reads: the first answer no longer stands.
    if (code == KIV_ERR_BUSY) {
        results.RemoveAll();
        return code;
    }
    // The record keeps no size of its own: what its files take now.
    int64_t bytes = 0;
    int count = 0;
    for (int i = 0; i < files.Length(); ++i) {
        zqplat::FileStatus status;
        if (zqplat::StatPath(files.GetAt(i)->path.GetString(), status, false) != 0 ||
            (status.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeRegular) {
            continue;
        }
        bytes += status.size;
        ++count;
    }
    const KIVResult* r = results.GetAt(0);
    const auto line = [](const char* label, const CCString& value) {
        std::printf("%s: ", label);
        PrintValue(value);
    };
    line("Name", r->name);
    line("Version", r->version);
    line("Description", r->description);
    if (r->file.Length() > 0) line("Patch", r->file);
    std::printf("Size: %lld bytes in %d files\n", static_cast<long long>(bytes), count);
    std::string depends;
    for (int i = 0; i < dependencies.Length(); ++i) {
        const KIVDependency* d = dependencies.GetAt(i);
        if (!depends.empty()) depends += ", ";
        depends += d->name.GetString();
        if (d->version.Length() > 0) depends += std::string(" ") + d->version.GetString();
        if (d->slave != 0) depends += " (slave)";
    }
    line("Depends", CCString(code != KIV_ERR_OK ? "(cannot be read)" : depends.empty() ? "(none)" : depends.c_str()));
    results.RemoveAll();
    return code;
}

// The kind of a recorded file, from the type bits of its recorded mode.
const char* KindOf(int32_t mode) {
    if (mode == 0) return "-";
    switch (static_cast<uint32_t>(mode) & zqplat::kFileTypeMask) {
        case zqplat::kFileTypeRegular:
            return "file";
        case zqplat::kFileTypeDirectory:
            return "dir";
        case zqplat::kFileTypeLink:
            return "link";
        default:
            return "other";
    }
}

// What differs in one file, in the places rpm -V uses for letters.
std::string DifferenceField(unsigned what) {
    if ((what & KIV_DIFFERS_MISSING) != 0) return "missing";
    std::string field = "...";
    if ((what & KIV_DIFFERS_KIND) != 0) field[0] = 'K';
    if ((what & KIV_DIFFERS_MODE) != 0) field[1] = 'M';
    if ((what & KIV_DIFFERS_CONTENT) != 0) {
        field[2] = '5';
    } else if ((what & KIV_DIFFERS_UNREADABLE) != 0) {
        field[2] = '?';
    }
    return field;
}

// Said on stderr when taking the lock completed a transaction that an
// earlier run left unfinished: otherwise only zqokiv.log would show it.
void TellRecovery(JournalRecovery how, int code) {
    CCString trace;
    KIVConfig::GetFilePath(KIV_LOG_FILE, trace);
    const std::string where = zqplat::ToHostPath(trace.GetString());
    const char* what = how == JournalRecovery::Finished     ? "was completed: its changes stand"
                       : how == JournalRecovery::RolledBack ? "was rolled back: its changes were undone"
                                                            : "could not be completed";
    std::fprintf(stderr, "kivtool: a transaction that an earlier run left unfinished %s%s (%s tells the steps)\n",
                 what, code != KIV_ERR_OK && how != JournalRecovery::None ? ", not every step succeeded" : "",
                 where.c_str());
}

int Run(const std::string& name, const Arguments& args) {
    KIVResultList results;
    // The meter lives for the whole operation and writes its last line
    // break when it goes.
    std::unique_ptr<TextProgressSink> meter;
    CCStringList operands;
    if (!ToList(args.operands, operands)) return OutOfMemory();
    const char* first = args.operands.empty() ? nullptr : args.operands[0];
    int code = KIV_ERR_OK;

    // Lines per record after the code, for verify.
    std::vector<std::string> differences;

    if (name == "install") {
        if (args.Has("--progress")) meter = std::make_unique<TextProgressSink>(stderr);
        code = Install(args, operands, results, meter.get());
    } else if (name == "remove") {
        if (args.Has("--progress")) meter = std::make_unique<TextProgressSink>(stderr);
        if (args.Has("--check-deps") && args.Has("--no-check-deps")) {
            return UsageError("remove: --check-deps and --no-check-deps together", nullptr);
        }
        code = KIV::Remove(operands, results, meter.get(), args.Has("--no-check-deps") ? 0 : 1);
    } else if (name == "unpatch") {
        code = KIV::Unpatch(operands, results, nullptr);
    } else if (name == "remove-bundle") {
        code = KIV::RemoveBundle(first, results, nullptr);
    } else if (name == "smart-remove") {
        code = args.Has("--forced") ? KIV::ForcedSmartRemove(first, results, nullptr)
                                    : KIV::SmartRemove(first, results, nullptr);
    } else if (name == "run-owed-scripts") {
        code = KIV::RunOwedScripts(results);
    } else if (name == "query") {
        CCStringList languages;
        const char* codes = args.Value("--lang");
        if (codes != nullptr && !SplitCommas(codes, languages)) return OutOfMemory();
        if (first != nullptr) {
            code = QueryPackage(first, codes != nullptr ? &languages : nullptr, results);
        } else {
            code = KIV::Query(first, results, codes != nullptr ? &languages : nullptr);
        }
    } else if (name == "files") {
        KIVFileEntryList files;
        code = KIV::QueryContents(first, &files, nullptr);
        // A list that a change overtook is no answer.
        for (int i = 0; code == KIV_ERR_OK && i < files.Length(); ++i) {
            std::printf("%s\t", KindOf(files.GetAt(i)->mode));
            PrintValue(files.GetAt(i)->path);
        }
    } else if (name == "query-file") {
        code = KIV::QueryFile(first, results);
        if (code != KIV_ERR_OK) std::fprintf(stderr, "kivtool: %s: not a readable package or bundle file\n", first);
    } else if (name == "query-languages") {
        CCString languages;
        code = KIV::QueryLanguages(first, languages);
        if (languages.Length() > 0) PrintValue(languages);
    } else if (name == "query-devices") {
        CCStringList devices;
        code = KIV::QueryDevices(devices);
        for (int i = 0; i < devices.Length(); ++i) PrintValue(CCString(devices.GetAt(i)));
    } else if (name == "query-selectables") {
        code = KIV::QuerySelectables(results);
    } else if (name == "query-applications") {
        code = KIV::QueryApplications(results);
    } else if (name == "verify") {
        KIVFileDifferenceList found;
        code = KIV::Verify(first, results, nullptr, found);
        differences.resize(static_cast<size_t>(results.Length()));
        for (const KIVFileDifferences& file : found) {
            if (file.record < 0 || static_cast<size_t>(file.record) >= differences.size()) continue;
            differences[static_cast<size_t>(file.record)] = DifferenceField(file.what);
        }
    } else if (name == "file-id") {
        // Installed records name files by their Windows path; a host path
        // inside the emulated machine is asked for under that name.
        std::string path = first;
        if (path[0] == '/') {
            std::string windows = zqplat::FromHostPath(path);
            if (windows.rfind("Z:", 0) != 0) path = windows;
        }
        code = KIV::FileID(path.c_str(), results, nullptr);
        if (code == KIV_ERR_OK && results.Length() == 0) {
            std::fprintf(stderr, "kivtool: %s: no installed package owns it\n", path.c_str());
            code = KIV_ERR_NOTFOUND;
        }
    } else if (name == "get-registry") {
        CCString value;
        code = KIV::GetRegistryValue(first, value);
        if (code == KIV_ERR_OK) PrintValue(value);
    } else if (name == "set-registry") {
        code = KIV::SetRegistryValue(first, CCString(args.operands[1]));
    }
    meter.reset();
    PrintResults(results, name == "verify" ? &differences : nullptr);
    std::fflush(stdout);
    ExplainCodes(results, code, name == "verify" ? &differences : nullptr);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command", nullptr);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        // The texts come through the class library's message cache.
        const bool started = CCLibraryStart() == 1;
        PrintUsage(stdout);
        if (started) CCLibraryStop();
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("kivtool %s\n", ZQ_KIVTOOL_VERSION);
        return 0;
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        if (std::strcmp(c.name, argv[1]) == 0) command = &c;
    }
    if (command == nullptr) return UsageError("unknown command", argv[1]);
    Arguments args;
    if (const int usage = Parse(*command, argc - 2, argv + 2, args); usage != 0) return usage;

    // A look at the machine never makes it: a root that is not there has
    // no packages installed, and one closed to this user is only read.
    if (!command->changes) zqplat::SetSkeletonOnFirstUse(false);
    if (CCLibraryStart() != 1) {
        std::fprintf(stderr, "kivtool: the class library did not start\n");
        return KIV_ERR_INTERNAL;
    }
    KIV::SetRecoveryNotice(TellRecovery);
    // Tests shorten the wait for a lock that another process keeps.
    if (const std::optional<std::string> wait = zqplat::GetEnv("ZQ_KIVTOOL_LOCK_WAIT_MS"); wait && !wait->empty()) {
        KIV::SetLockWait(static_cast<int32_t>(std::strtol(wait->c_str(), nullptr, 10)));
    }
    int code = 0;
    {
        // SIGINT, SIGTERM and SIGHUP end a wait for the lock (held by
        // another process) with KIV_ERR_ABORTED; an operation under way is
        // carried to its end rather than cut in the middle of its
        // transaction.
        zqplat::InterruptAsEndOfInput interrupt;
        code = Run(command->name, args);
        if (zqplat::InterruptArrived()) {
            std::fputs(code == KIV_ERR_ABORTED
                           ? "kivtool: a cancel signal ended the wait for the package manager's lock\n"
                           : "kivtool: a cancel signal arrived; the operation was carried to its end\n",
                       stderr);
        }
    }
    CCLibraryStop();
    return code;
}
