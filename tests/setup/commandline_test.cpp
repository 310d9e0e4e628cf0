// The command line of setup.exe: parsing, validation, and the mode, front-end
// and run-object choices made from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/entry.h"
#include "setup/commandline.h"
#include "tests/setup/setupfixture.h"

namespace {

// The program path goes in apart from the arguments, so the tables below list only the words after
// the program name, and the parse test can check that this path comes back unchanged.
std::unique_ptr<CommandLine> Parse(const std::vector<std::string>& arguments) {
    return setuptest::ParseArguments(arguments, "Z:\\medium\\setup.exe");
}

// "name=value" for each option, "name" when it has no value.
std::vector<std::string> Options(const CommandLine& line) {
    // Reads the parsed line back through its index accessors, in the order the options were
    // stored, so one vector comparison checks names, values and order together.
    std::vector<std::string> out;
    for (int i = 0; i < line.GetCount(); ++i) {
        std::string item = line.GetOption(i);
        // A null value means the option carried none, and it must be tested first because
        // appending a null pointer to a std::string is undefined.
        if (line.GetArg(i) != nullptr) item += std::string("=") + line.GetArg(i);
        out.push_back(item);
    }
    return out;
}

// The last three members have defaults so that a valid row can end after its options. Those
// defaults are still compared, which makes a valid line prove that it reports no fault, no
// argument and no suggestion.
struct ParseRow {
    const char* name;
    std::vector<std::string> arguments;
    bool invalid;
    std::vector<std::string> options;  // checked only when valid
    // What an invalid line names: the fault, the argument at fault, the
    // option most likely meant.
    CommandLineFault fault = CMDLINE_VALID;
    const char* faultArgument = "";
    const char* suggestion = "";
};

TEST(CommandLineParse, Table) {
    // Words after an option are joined with one blank until the next option: "-d", "C:\Program",
    // "Files\Ondara" gives one value, "C:\Program Files\Ondara". A semicolon ends a value early,
    // so "C:\a;b" leaves "C:\a". Nine options are the limit; the tenth makes the line invalid
    // without naming an argument. With several faults the first in order is reported: in "-s -x
    // -d" that is "-x", although "-d" lacks its value too. A suggestion appears for a wrong case
    // or a wrong number of dashes, but not for "-silentx".
    const ParseRow rows[] = {
        {"no arguments", {}, false, {}},
        {"port value", {"-p", "8080"}, false, {"p=8080"}},
        {"value joined with blanks", {"-d", "C:\\Program", "Files\\Ondara"}, false,
         {"d=C:\\Program Files\\Ondara"}},
        {"value cut at semicolon", {"-d", "C:\\a;b"}, false, {"d=C:\\a"}},
        {"several options", {"-s", "-d", "C:\\x", "-p", "81", "-new"}, false, {"s", "d=C:\\x", "p=81", "new"}},
        {"lone dash takes next as name", {"-", "silent"}, false, {"silent"}},
        {"lone dash at the end", {"-"}, true, {}, CMDLINE_UNKNOWN_OPTION, "-"},
        {"upper case name", {"-S"}, true, {}, CMDLINE_UNKNOWN_OPTION, "-S", "-s"},
        {"upper case long name", {"-SILENT"}, true, {}, CMDLINE_UNKNOWN_OPTION, "-SILENT", "-silent"},
        {"GNU-style name", {"--silent"}, true, {}, CMDLINE_UNKNOWN_OPTION, "--silent", "-silent"},
        {"unknown name", {"-x"}, true, {}, CMDLINE_UNKNOWN_OPTION, "-x"},
        {"unknown name with a near one", {"-silentx"}, true, {}, CMDLINE_UNKNOWN_OPTION, "-silentx"},
        {"value option last", {"-d"}, true, {}, CMDLINE_VALUE_MISSING, "-d"},
        {"value option followed by option", {"-d", "-s"}, true, {}, CMDLINE_VALUE_MISSING, "-d"},
        {"license without value", {"-license"}, true, {}, CMDLINE_VALUE_MISSING, "-license"},
        {"the first fault in order", {"-s", "-x", "-d"}, true, {}, CMDLINE_UNKNOWN_OPTION, "-x"},
        {"accepted, unread options", {"-c", "-license", "a", "-extract", "b", "-upgrade", "c"}, false,
         {"c", "license=a", "extract=b", "upgrade=c"}},
        {"r may carry a value", {"-r", "ALL"}, false, {"r=ALL"}},
        {"empty argument skipped", {"-s", "", "-t"}, false, {"s", "t"}},
        {"nine options", {"-s", "-t", "-b", "-c", "-f", "-n", "-h", "-r", "-blank"}, false,
         {"s", "t", "b", "c", "f", "n", "h", "r", "blank"}},
        {"ten options", {"-s", "-t", "-b", "-c", "-f", "-n", "-h", "-r", "-blank", "-backup"}, true, {},
         CMDLINE_TOO_MANY_OPTIONS},
        {"nine options with values", {"-d", "1", "-m", "2", "-p", "3", "-o", "4", "-a", "5", "-e", "6", "-u", "7",
                                      "-l", "8", "-selfx", "9"},
         false, {"d=1", "m=2", "p=3", "o=4", "a=5", "e=6", "u=7", "l=8", "selfx=9"}},
        {"words before the first option", {"hello", "-s"}, true, {}, CMDLINE_UNKNOWN_OPTION, "hello"},
        {"an option's name without its dash", {"help"}, true, {}, CMDLINE_UNKNOWN_OPTION, "help", "-help"},
        {"value after a valueless option", {"-s", "extra"}, false, {"s=extra"}},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto line = Parse(row.arguments);
        EXPECT_EQ(line->HasError(), row.invalid ? 1 : 0);
        EXPECT_EQ(line->GetFault(), row.fault);
        EXPECT_STREQ(line->GetFaultArgument(), row.faultArgument);
        EXPECT_STREQ(line->GetSuggestion(), row.suggestion);
        // After a fault the stored options are not compared, so the table makes no promise about
        // what an invalid line still holds.
        if (!row.invalid) {
            EXPECT_EQ(Options(*line), row.options);
        }
        EXPECT_STREQ(line->GetProgramName(), "Z:\\medium\\setup.exe");
        // An index one past the end, or below zero, must give null rather than read outside the
        // stored options. This is checked for invalid lines as well, and for the empty line index
        // 0 is already past the end.
        EXPECT_EQ(line->GetOption(line->GetCount()), nullptr);
        EXPECT_EQ(line->GetOption(-1), nullptr);
    }
}

struct ChoiceRow {
    const char* name;
    std::vector<std::string> arguments;
    RunChoice choice;
};

TEST(CommandLineChoice, ModeAndFrontEnd) {
    // Order decides between some options: "-t -s" is a text install and "-s -t" a silent one, and
    // "-h -r" shows help while "-r -h" uninstalls. Help wins over an earlier "-s", however, and an
    // invalid line gives help even when it asked for silence.
    const ChoiceRow rows[] = {
        {"no arguments", {}, CHOICE_GRAPHICAL_INSTALL},
        {"silent", {"-s"}, CHOICE_SILENT_INSTALL},
        {"silent long", {"-silent"}, CHOICE_SILENT_INSTALL},
        {"text then silent", {"-t", "-s"}, CHOICE_TEXT_INSTALL},
        {"silent then text", {"-s", "-t"}, CHOICE_SILENT_INSTALL},
        {"bundle", {"-bundle"}, CHOICE_BUNDLE_INSTALL},
        {"help then uninstall", {"-h", "-r"}, CHOICE_HELP},
        {"uninstall then help", {"-r", "-h"}, CHOICE_GRAPHICAL_UNINSTALL},
        {"silent uninstall", {"-s", "-uninstall", "all"}, CHOICE_SILENT_UNINSTALL},
        {"text uninstall", {"-r", "-text"}, CHOICE_TEXT_UNINSTALL},
        {"bundle uninstall", {"-b", "-r"}, CHOICE_BUNDLE_UNINSTALL},
        {"help with silent", {"-s", "-help"}, CHOICE_HELP},
        {"invalid line", {"-S"}, CHOICE_HELP},
        {"invalid line with silent", {"-s", "-d"}, CHOICE_HELP},
    };
    for (const ChoiceRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The parsed line is a temporary that lives until the end of this full expression, long
        // enough for ChooseRun to read it.
        EXPECT_EQ(ChooseRun(*Parse(row.arguments)), row.choice);
    }
}

TEST(CommandLineChoice, LogLines) {
    EXPECT_STREQ(RunLogLine(CHOICE_SILENT_INSTALL), "Proceeding with Silent Install ...\n");
    EXPECT_STREQ(RunLogLine(CHOICE_BUNDLE_INSTALL), "Proceeding with Bundle Install ...\n");
    EXPECT_STREQ(RunLogLine(CHOICE_TEXT_INSTALL), "Proceeding with Text Install ...\n");
    EXPECT_STREQ(RunLogLine(CHOICE_SILENT_UNINSTALL), "Proceeding with Silent Uninstall ...\n");
    EXPECT_STREQ(RunLogLine(CHOICE_TEXT_UNINSTALL), "Proceeding with Text Uninstall ...\n");
    // Three choices have no log line and give null, so a caller has to test the result before
    // using it as a string.
    EXPECT_EQ(RunLogLine(CHOICE_HELP), nullptr);
    EXPECT_EQ(RunLogLine(CHOICE_BUNDLE_UNINSTALL), nullptr);
    EXPECT_EQ(RunLogLine(CHOICE_GRAPHICAL_INSTALL), nullptr);
}

}  // namespace

namespace {

TEST(CommandLineSecrets, PasswordValuesLeaveTheProcessCommandLine) {
    std::vector<std::string> words = {"setup.exe", "-s",   "-admin", "se", "cret", "-d",   "C:\\x",
                                      "-",         "USER", "u1",     "-p", "8080", "-user"};
    std::vector<char*> argv;
    // These pointers lead into the strings' own buffers, so hiding changes the words themselves.
    // Growing the vector after this point could leave the pointers dangling.
    for (std::string& word : words) argv.push_back(word.data());
    CCDelimitedStringList valid;
    valid.Split(kValidOptions, ";");
    CCDelimitedStringList withValue;
    withValue.Split(kValueOptions, ";");
    // Parsing has to come before hiding: the line takes its own copy of the values, and after the
    // wipe there would be nothing left to parse.
    CommandLine line(static_cast<int>(argv.size()), argv.data(), valid, withValue);
    HideSecretArguments(static_cast<int>(argv.size()), argv.data());
    // The parsed copy keeps them; the process's words do not.
    EXPECT_STREQ(line.GetArg(1), "se cret");
    std::vector<std::string> after;
    for (char* word : argv) after.push_back(word);
    // Both words of the joined "-admin" value are blanked, and so is "u1", whose option is spelt
    // with a lone dash and in upper case. Ordinary values such as "8080" stay, and a final "-user"
    // with nothing after it must not lead past the end of the array.
    EXPECT_EQ(after, (std::vector<std::string>{"setup.exe", "-s", "-admin", "", "", "-d", "C:\\x", "-", "USER", "",
                                               "-p", "8080", "-user"}));
    // Writing through the pointer does not change the string's length, so two zero bytes here
    // prove that each character was overwritten. A terminator in the first place alone would have
    // passed the comparison above.
    EXPECT_EQ(words[3], std::string(2, '\0'));
}

}  // namespace
