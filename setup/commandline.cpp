/*
 * Turns argv into numbered options, each a list holding the name first and its value second, and
 * answers questions about them. Parse fills the slots and, if it met no fault, Validate checks the
 * names against the two tables; the first fault ends the work. The look-ups by name go through
 * GetOption and GetArg and take the first match. HideSecretArguments works on argv itself and has
 * to follow the construction of the CommandLine.
 */
#include "setup/commandline.h"

#include <cstring>
#include <string>

const char* const kValidOptions =
    "s;silent;t;text;r;uninstall;remove;update;l;license;e;extract;c;d;directory;m;hostname;p;port;o;sslport;"
    "u;upgrade;f;force;n;new;b;bundle;h;help;a;append;selfx;proxyurl;proxyport;reboot;backup;headless;admin;"
    "user;blank";
// Each name here must also stand in kValidOptions, because Validate looks there first and would
// reject it as unknown.
const char* const kValueOptions =
    "e;extract;l;license;d;directory;m;hostname;p;port;o;sslport;u;upgrade;a;append;selfx;proxyurl;proxyport;"
    "admin;user";

namespace {

bool EqualsNoCase(const char* a, const char* b) {
    return a != nullptr && CCString(a).CompareNoCase(b) == 0;
}

}  // namespace

CommandLine::CommandLine(int argc, char** argv, const CCDelimitedStringList& validOptions,
                         const CCDelimitedStringList& valueOptions)
    : ccsProgram(argc > 0 && argv != nullptr ? argv[0] : nullptr),
      ccdslValidOptions(validOptions),
      ccdslValueOptions(valueOptions) {
    Parse(argc, argv);
    if (bError == 0) {
        Validate();
    }
}

// Gives each option a slot of its own, so slot i always belongs to option i. lastWasValue tells
// whether slot has already moved on: for "-s -d /opt", s goes to slot 0, d moves to slot 1, and
// "/opt" joins slot 1 and moves on to 2.
void CommandLine::Parse(int argc, char** argv) {
    int slot = 0;
    bool lastWasValue = true;
    int i = 1;
    while (i < argc) {
        const char* argument = argv[i] != nullptr ? argv[i] : "";
        if (argument[0] == '-') {
            const char* name = argument + 1;
            ++i;
            if (*name == '\0') {
                // A lone "-": the next argument is the name.
                if (i < argc) {
                    name = argv[i] != nullptr ? argv[i] : "";
                    ++i;
                }
            }
            if (!lastWasValue) {
                ++slot;
            }
            // Slots run from 0 to 8, so the tenth option is the first to fail.
            if (slot >= kSlots) {
                SetFault(CMDLINE_TOO_MANY_OPTIONS, "");
                return;
            }
            // The name is split as well, so "-d;/opt" stores the name d and the value "/opt" in
            // one argument.
            ccdslOptions[slot].Split(name, ";");
            ++nOptions;
            lastWasValue = false;
            continue;
        }
        // An empty argument right after an option is not a value, so an option that needs one is
        // still reported as lacking it.
        if (*argument == '\0') {
            ++i;
            continue;
        }
        // A value belongs to the option before it; words before the first
        // option would shift every later option's slot, so they make the
        // line invalid.
        if (nOptions == 0) {
            SetFault(CMDLINE_UNKNOWN_OPTION, argument);
            return;
        }
        // Words up to the next one starting with '-' form one value, joined by single spaces: "-d
        // /opt/my dir" gives "/opt/my dir" even unquoted. A value can therefore not begin with
        // '-'.
        std::string value(argument);
        for (++i; i < argc && (argv[i] == nullptr || argv[i][0] != '-'); ++i) {
            value.push_back(' ');
            value.append(argv[i] != nullptr ? argv[i] : "");
        }
        if (slot >= kSlots) {
            SetFault(CMDLINE_TOO_MANY_OPTIONS, "");
            return;
        }
        ccdslOptions[slot].Split(value.c_str(), ";");
        ++slot;
        lastWasValue = true;
    }
}

void CommandLine::Validate() {
    for (int i = 0; i < nOptions; ++i) {
        const char* name = ccdslOptions[i].GetAt(0);
        const std::string option = std::string("-") + (name != nullptr ? name : "");
        if (ccdslValidOptions.Find(name) < 0) {
            SetFault(CMDLINE_UNKNOWN_OPTION, option.c_str());
            return;
        }
        // The name itself is the first entry, so a length below 2 means that no value followed.
        if (ccdslValueOptions.Find(name) >= 0 && ccdslOptions[i].Length() < 2) {
            SetFault(CMDLINE_VALUE_MISSING, option.c_str());
            return;
        }
    }
}

void CommandLine::SetFault(CommandLineFault fault, const char* argument) {
    bError = 1;
    eFault = fault;
    ccsFaultArgument = argument;
    if (fault != CMDLINE_UNKNOWN_OPTION) return;
    // The usual slips: a GNU-style "--name", a name in capitals, a name
    // typed without its '-'.
    std::string name(argument);
    // If the name is nothing but dashes, all of it is erased and no suggestion is made.
    name.erase(0, name.find_first_not_of('-'));
    CCString candidate(name.c_str());
    if (candidate.Length() == 0) return;
    // The name is tried as typed, then in lower case: "--silent" matches at once, "Silent" only
    // after lowering.
    if (ccdslValidOptions.Find(candidate.GetString()) < 0) {
        candidate.MakeLower();
        if (ccdslValidOptions.Find(candidate.GetString()) < 0) return;
    }
    ccsSuggestion = "-";
    ccsSuggestion.Append(candidate.GetString());
}

const char* CommandLine::GetOption(int i) const {
    if (i < 0 || i >= nOptions || i >= kSlots) {
        return nullptr;
    }
    return ccdslOptions[i].GetAt(0);
}

const char* CommandLine::GetArg(int i) const {
    if (i < 0 || i >= nOptions || i >= kSlots) {
        return nullptr;
    }
    return ccdslOptions[i].GetAt(1);
}

// The order on the command line decides: "-r -h" uninstalls, "-h -r" shows the help.
RunMode GetRunMode(const CommandLine& commandLine) {
    for (int i = 0; i < commandLine.GetCount(); ++i) {
        const char* name = commandLine.GetOption(i);
        if (EqualsNoCase(name, "uninstall") || EqualsNoCase(name, "r")) return RUN_UNINSTALL;
        if (EqualsNoCase(name, "help") || EqualsNoCase(name, "h")) return RUN_HELP;
    }
    return RUN_INSTALL;
}

FrontEnd GetFrontEnd(const CommandLine& commandLine) {
    for (int i = 0; i < commandLine.GetCount(); ++i) {
        const char* name = commandLine.GetOption(i);
        if (EqualsNoCase(name, "silent") || EqualsNoCase(name, "s")) return FRONTEND_SILENT;
        if (EqualsNoCase(name, "text") || EqualsNoCase(name, "t")) return FRONTEND_TEXT;
        if (EqualsNoCase(name, "bundle") || EqualsNoCase(name, "b")) return FRONTEND_BUNDLE;
    }
    return FRONTEND_GRAPHICAL;
}

// Must run after the CommandLine has copied argv. Run earlier, it would leave "-admin" with an
// empty argument, which Validate reports as a missing value.
void HideSecretArguments(int argc, char** argv) {
    if (argv == nullptr) return;
    bool secret = false;
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (argument == nullptr) continue;
        if (argument[0] == '-') {
            const char* name = argument + 1;
            // Follows Parse in taking the argument after a lone "-" as the name; otherwise "-
            // admin x" would have its name wiped as a plain word or left unnoticed.
            if (*name == '\0' && i + 1 < argc && argv[i + 1] != nullptr) name = argv[++i];
            const CCString option(name);
            secret = option.CompareNoCase("admin") == 0 || option.CompareNoCase("user") == 0;
            continue;
        }
        // secret stays set until the next option, because Parse joins all the words in between
        // into one value.
        if (secret) std::memset(argument, 0, std::strlen(argument));
    }
}

// For a repeated option the earliest wins: "-p 80 -p 81" gives index 0 and so the value 80.
int FindOption(const CommandLine* commandLine, const char* name) {
    if (commandLine == nullptr || name == nullptr) {
        return -1;
    }
    for (int i = 0; i < commandLine->GetCount(); ++i) {
        if (EqualsNoCase(commandLine->GetOption(i), name)) {
            return i;
        }
    }
    return -1;
}

// The order of the names outranks that of the command line: asked for "p" then "port", "-port 81
// -p 80" gives 80.
const char* FindOptionValue(const CommandLine* commandLine, const char* first, const char* second) {
    int index = FindOption(commandLine, first);
    if (index < 0 && second != nullptr) {
        index = FindOption(commandLine, second);
    }
    // An index of 0 or more also proves that commandLine is not null, since FindOption returns -1
    // for a null one.
    return index < 0 ? nullptr : commandLine->GetArg(index);
}
