// kivtool: calls one public package-manager operation and prints the
// caller's result list. A test and benchmark tool, not part of setup.
//
// The emulated machine comes from ZQ_SYSTEM_ROOT; file arguments are host
// paths or Windows path texts (the platform layer translates both).
//
// Output on stdout: one line per result record, the fields separated by a
// tab: code, name, version, file, description, size. The operations that
// hand back a value instead of records (query-languages, query-devices,
// get-registry) print that value, one line per item. On stderr: for each
// code other than 0 among the records and the result, a line with the
// code, its name and its text (from the program's English language file),
// and a line saying why query-file and file-id found nothing. --progress
// draws the console meter on stderr. Exit status: the operation's KIV_ERR_
// code (file-id of a path no package owns: KIV_ERR_NOTFOUND); usage errors
// exit 64 with the usage text on stderr.
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "platform/pathmap.h"

namespace {

constexpr int kUsageError = 64;  // EX_USAGE

const char kUsage[] =
    "usage:\n"
    "  kivtool install [--reinstall NAME[,NAME...]] [--bundle-tag TAG] [--progress] FILE...\n"
    "  kivtool remove [--no-check-deps] [--progress] NAME...\n"
    "  kivtool unpatch NAME...\n"
    "  kivtool remove-bundle TAG\n"
    "  kivtool smart-remove [--forced] NAME\n"
    "  kivtool run-owed-scripts\n"
    "  kivtool query [--lang CODE[,CODE...]] [NAME]\n"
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
// operands (max -1: any number).
struct Command {
    const char* name;
    std::vector<const char*> flags;
    std::vector<const char*> valued;
    int minOperands;
    int maxOperands;
};

const Command kCommands[] = {
    {"install", {"--progress"}, {"--reinstall", "--bundle-tag"}, 1, -1},
    // --check-deps is the default and stays accepted.
    {"remove", {"--check-deps", "--no-check-deps", "--progress"}, {}, 1, -1},
    {"unpatch", {}, {}, 1, -1},
    {"remove-bundle", {}, {}, 1, 1},
    {"smart-remove", {"--forced"}, {}, 1, 1},
    {"run-owed-scripts", {}, {}, 0, 0},
    {"query", {}, {"--lang"}, 0, 1},
    {"query-file", {}, {}, 1, 1},
    {"query-languages", {}, {}, 1, 1},
    {"query-devices", {}, {}, 0, 0},
    {"query-selectables", {}, {}, 0, 0},
    {"query-applications", {}, {}, 0, 0},
    {"verify", {}, {}, 0, 1},
    {"file-id", {}, {}, 1, 1},
    {"get-registry", {}, {}, 1, 1},
    {"set-registry", {}, {}, 2, 2},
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

void PrintResults(KIVResultList& results) {
    for (int i = 0; i < results.Length(); ++i) {
        const KIVResult* r = results.GetAt(i);
        std::printf("%d\t", r->code);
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

// One line on stderr for each code other than 0 among the records and the
// result, in the order they first appear.
void ExplainCodes(KIVResultList& results, int result) {
    std::set<int> told;
    const auto explain = [&told](int code) {
        if (code == KIV_ERR_OK || !told.insert(code).second) return;
        std::fprintf(stderr, "kivtool: %s\n", Explained(code).c_str());
    };
    for (int i = 0; i < results.Length(); ++i) explain(results.GetAt(i)->code);
    explain(result);
}

void PrintValue(const CCString& value) {
    PrintField(value);
    std::fputc('\n', stdout);
}

int OutOfMemory() {
    std::fprintf(stderr, "kivtool: out of memory\n");
    return KIV_ERR_MEMORY;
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

    if (name == "install") {
        CCStringList reinstall;
        const char* names = args.Value("--reinstall");
        if (names != nullptr && !SplitCommas(names, reinstall)) return OutOfMemory();
        if (args.Has("--progress")) meter = std::make_unique<TextProgressSink>(stderr);
        code = KIV::Install(operands, names != nullptr ? &reinstall : nullptr, results, meter.get(),
                            args.Value("--bundle-tag"));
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
        code = KIV::Query(first, results, codes != nullptr ? &languages : nullptr);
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
        code = KIV::Verify(first, results, nullptr);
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
    PrintResults(results);
    std::fflush(stdout);
    ExplainCodes(results, code);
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
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        if (std::strcmp(c.name, argv[1]) == 0) command = &c;
    }
    if (command == nullptr) return UsageError("unknown command", argv[1]);
    Arguments args;
    if (const int usage = Parse(*command, argc - 2, argv + 2, args); usage != 0) return usage;

    if (CCLibraryStart() != 1) {
        std::fprintf(stderr, "kivtool: the class library did not start\n");
        return KIV_ERR_INTERNAL;
    }
    const int code = Run(command->name, args);
    CCLibraryStop();
    return code;
}
