// The parsed and validated command line of setup.exe.
//
// main builds it once from argv and the two option tables, hands it by
// pointer to the run object and deletes it after the run; nothing changes it
// in between. Parsing never fails: an invalid line is reported by HasError,
// and main then shows the help screen.
//
// Option names are validated exactly (only the lower-case names of the
// table pass); every later look-up by name ignores ASCII case
// (FindOption, GetRunMode, GetFrontEnd).
//
// Threads: read-only after construction, so any thread may read it.
#pragma once

#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"

// The option names the program accepts, and those of them that must carry a
// value, as main hands them to the CommandLine (';'-separated).
extern const char* const kValidOptions;
extern const char* const kValueOptions;

// Why a command line is invalid: the first fault found, in the order the
// arguments are read.
enum CommandLineFault {
    CMDLINE_VALID = 0,
    CMDLINE_UNKNOWN_OPTION,    // a name not in the table, an empty one, or words before the first option
    CMDLINE_VALUE_MISSING,     // an option of the value table given without its value
    CMDLINE_TOO_MANY_OPTIONS,  // more than nine slots
};

class CommandLine {
public:
    static constexpr int kSlots = 9;

    // Copies argv[0] and both tables, parses argv[1..argc-1] and validates.
    // Invalid (HasError): a name not in validOptions or, when it is in
    // valueOptions, given without a value; an empty name (a lone "-" as the
    // last argument); more than nine slots; words before the first option.
    CommandLine(int argc, char** argv, const CCDelimitedStringList& validOptions,
                const CCDelimitedStringList& valueOptions);

    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // 1 when the command line is invalid, else 0.
    int HasError() const { return bError; }
    // What made it invalid (CMDLINE_VALID when it is not), and the argument
    // at fault as the user would type it again: "-x" for an option, the
    // word itself for words before the first option; empty for too many
    // options. Never null.
    CommandLineFault GetFault() const { return eFault; }
    const char* GetFaultArgument() const { return ccsFaultArgument.GetString(); }
    // For an unknown option: the option of the table its name most likely
    // meant, with one '-' ("-silent" for "--silent", "-s" for "-S", "-help"
    // for "help"); empty when there is none. Never null.
    const char* GetSuggestion() const { return ccsSuggestion.GetString(); }
    // The number of options stored (values do not count).
    int GetCount() const { return nOptions; }
    // The name of option i (without '-'), null outside 0..GetCount()-1.
    const char* GetOption(int i) const;
    // The value of option i, null when it has none or i is out of range. A
    // value given with ';' is cut there: only its first piece is the value.
    const char* GetArg(int i) const;
    // argv[0] as main handed it over; never null.
    const char* GetProgramName() const { return ccsProgram.GetString(); }

private:
    void Parse(int argc, char** argv);
    void Validate();
    void SetFault(CommandLineFault fault, const char* argument);

    int nOptions = 0;
    int bError = 0;
    CommandLineFault eFault = CMDLINE_VALID;
    CCString ccsFaultArgument;
    CCString ccsSuggestion;
    CCString ccsProgram;
    CCDelimitedStringList ccdslOptions[kSlots];
    CCDelimitedStringList ccdslValidOptions;
    CCDelimitedStringList ccdslValueOptions;
};

// Overwrites with NULs, in argv itself, the values of the password options
// (admin, user; names ignoring case), so that once a CommandLine holds its
// copy the process's command line no longer shows them to other users.
// Words are taken as CommandLine parses them.
void HideSecretArguments(int argc, char** argv);

enum RunMode { RUN_INSTALL = 0, RUN_UNINSTALL = 1, RUN_HELP = 2 };
enum FrontEnd { FRONTEND_SILENT = 0, FRONTEND_TEXT = 1, FRONTEND_BUNDLE = 2, FRONTEND_GRAPHICAL = 3 };

// The first option that decides: "uninstall"/"r" -> uninstall, "help"/"h" ->
// help (ignoring case); install when none is given.
RunMode GetRunMode(const CommandLine& commandLine);
// The first of "silent"/"s", "text"/"t", "bundle"/"b" (ignoring case);
// graphical when none is given.
FrontEnd GetFrontEnd(const CommandLine& commandLine);

// Index of the first option whose name equals name ignoring ASCII case, or
// -1 (also without a command line or for a null name).
int FindOption(const CommandLine* commandLine, const char* name);
// The value of the first of the names (in the order given; second may be
// null) that is present, or null when none is or the one found has no value.
const char* FindOptionValue(const CommandLine* commandLine, const char* first, const char* second);
