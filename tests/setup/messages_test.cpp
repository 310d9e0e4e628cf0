// Message texts by key, the language of a run, and the English language file
// that comes with the program.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "foundation/cclibrary.h"
#include "setup/installation.h"
#include "tests/setup/installationaccess.h"
#include "tests/setup/setupfixture.h"

namespace {

using setuptest::DrivePath;
using setuptest::WriteFile;

// A run object over a directory of language files, without the side
// effects of the real constructor.
class LanguageRun : public Installation {
public:
    // The run keeps the pointer to the command line, so the caller's object has to outlive it; the
    // tests declare it before the run for that reason. The directory gets a closing separator
    // because file names are joined straight to it. OpenLog gives SelectLanguage and the message
    // setters a log to write to.
    LanguageRun(CommandLine* commandLine, const std::string& sourceDirectory) {
        RunFacts& facts = InstallationTestAccess::Facts(*this);
        facts.ptrC = commandLine;
        CCString directory(sourceDirectory.c_str());
        CCPath::AddSeparator(directory);
        facts.ccpSourceDirectory = directory;
        OpenLog();
    }
    // The tests never close this log themselves. Left open, it would count as in use for the next
    // row's run, which would then log to odxinstall_2.log while LogBody reads odxinstall.log.
    ~LanguageRun() override {
        FILE* log = InstallationTestAccess::Facts(*this).log.ptrLog;
        if (log != nullptr) fclose(log);
    }
};

// Gives each test a machine with two language files, English and French. They differ on purpose:
// SID_B is only in the English one, and no other language has a file, so both a missing key and a
// missing file can be tried.
class Messages : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        // Trace settings of the test's own machine, never beside the test program.
        std::filesystem::create_directories(HostPath("drive_c"));
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntraceLogfile=C:\\zqtrace.log\r\n");
        ASSERT_EQ(CCLibraryStart(), 1);
        std::filesystem::create_directories(LangHost());
        WriteFile(LangHost() + "/setup_en.loc",
                  "[install]\nSID_A=English A\nSID_B=English B\nSID_UNKNOWN_INSTALL_ERROR=Unknown result\n"
                  "SID_KIV_ERR_UNKNOWN=Unknown package error\nSID_INSTALL_FAIL_RETIEVE_PREVIOUS_INSTALL_DIR=No "
                  "previous directory\nSID_KIV_ERR_REINSTALL=Reinstall\n");
        // The French values include bytes that are not valid UTF-8: 0xE9 without the continuation
        // bytes it calls for, 0xFF, which UTF-8 never uses, the first three bytes of a four-byte
        // sequence, and ED A0 80, which would encode the surrogate U+D800.
        WriteFile(LangHost() + "/setup_fr.loc",
                  "[install]\nSID_A=Texte A\nSID_EMPTY=\nSID_LATIN1=caf\xe9 \xff ok\n"
                  "SID_UTF8=caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\n"
                  "SID_CUT=ok \xf0\x9f\x98\nSID_SURROGATE=\xed\xa0\x80!\n");
    }
    void TearDown() override { CCLibraryStop(); }

    std::string LangHost() const { return RootPath() + "/lang"; }
    // The same directory as LangHost, in the drive form that the run takes and gives back.
    std::string LangDir() const { return DrivePath(LangHost()); }
    // The log without its dated first line.
    std::string LogBody() const {
        std::string log = zqtest::ReadHostFile(HostPath("drive_c/Windows/Temp/odxinstall.log"));
        // This fixture leaves the clock alone, so the first line differs from run to run and is
        // cut off: a date line followed by "Reinstall\r\n" leaves "Reinstall\r\n". With no line
        // end in the log, npos + 1 is 0 and the whole text comes back.
        return log.substr(log.find('\n') + 1);
    }
};

TEST_F(Messages, LoadStringFallsBackToEnglish) {
    struct Row {
        const char* name;
        const char* file;
        const char* key;
        const char* text;
    };
    // A key is looked up in the named file, then in setup_en.loc beside it, and ends as
    // "__unknown_string_id__" when neither has it. A key present with an empty value counts as
    // found. The sequence cut short becomes a single U+FFFD, but the surrogate becomes three, one
    // a byte, since A0 may not follow ED and no part of it begins a valid character.
    const Row rows[] = {
        {"in the file", "setup_fr.loc", "SID_A", "Texte A"},
        {"key ignoring case", "setup_fr.loc", "sid_a", "Texte A"},
        {"empty value is a text", "setup_fr.loc", "SID_EMPTY", ""},
        {"missing key from English", "setup_fr.loc", "SID_B", "English B"},
        {"missing in both", "setup_fr.loc", "SID_NONE", "__unknown_string_id__"},
        {"missing file", "setup_de.loc", "SID_A", "English A"},
        // For the console and the log as for the wizards.
        {"bytes that are no UTF-8 become U+FFFD", "setup_fr.loc", "SID_LATIN1", "caf\xef\xbf\xbd \xef\xbf\xbd ok"},
        {"UTF-8 stays as it is", "setup_fr.loc", "SID_UTF8", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        {"a sequence cut off by the end of the text is one U+FFFD", "setup_fr.loc", "SID_CUT", "ok \xef\xbf\xbd"},
        {"an encoded surrogate is no UTF-8", "setup_fr.loc", "SID_SURROGATE",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!"},
    };
    // LoadString is given the path of the language file, so this run needs no command line, log or
    // chosen language.
    Installation run;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting from "stale" shows that the text is set in every row; for SID_EMPTY it must be
        // cleared, not left as it was.
        CCString text("stale");
        run.LoadString(text, row.key, (LangDir() + "\\" + row.file).c_str());
        EXPECT_STREQ(text.GetString(), row.text);
    }
}

TEST_F(Messages, ResultTextsAreSetAndLogged) {
    auto line = setuptest::ParseArguments({"-l", "en"});
    LanguageRun run(line.get(), LangDir());
    // The messages are loaded from the language file chosen here, so this comes before the
    // setters.
    run.SelectLanguage();
    // Both messages are null until their setter has been called.
    EXPECT_EQ(run.GetResultMessage(), nullptr);
    EXPECT_EQ(run.GetKivErrorMessage(), nullptr);
    // 99 is no known result, so InstallResultKey turns it into SID_UNKNOWN_INSTALL_ERROR, whose
    // text the English file holds.
    run.SetResultMessage(99);
    EXPECT_STREQ(run.GetResultMessage(), "Unknown result");
    run.SetResultMessage(INSTALL_FAIL_RETRIEVE_PREVIOUS_INSTALL_DIR);
    EXPECT_STREQ(run.GetResultMessage(), "No previous directory");
    run.SetKivErrorMessage(35);
    EXPECT_STREQ(run.GetKivErrorMessage(), "Unknown package error");
    run.SetKivErrorMessage(34);
    EXPECT_STREQ(run.GetKivErrorMessage(), "Reinstall");
    fflush(run.GetLogFile());
    // Each setter also logs its text as a line, results and package errors alike, in the order of
    // the calls. Choosing "en" by option adds no line of its own.
    EXPECT_EQ(LogBody(), "Unknown result\r\nNo previous directory\r\nUnknown package error\r\nReinstall\r\n");
}

TEST(MessageKeys, ResultAndPackageCodes) {
    EXPECT_STREQ(InstallResultKey(100), "SID_INSTALL_SUCCESS");
    // The key is matched letter by letter with the language files, RETIEVE included, so its
    // spelling can change only in both places together.
    EXPECT_STREQ(InstallResultKey(109), "SID_INSTALL_FAIL_RETIEVE_PREVIOUS_INSTALL_DIR");
    EXPECT_STREQ(InstallResultKey(134), "SID_INSTALL_FAIL_BLANK_PASSWORD");
    // 99 and 136 lie just outside the codes that have keys of their own, and both give the general
    // key.
    EXPECT_STREQ(InstallResultKey(99), "SID_UNKNOWN_INSTALL_ERROR");
    EXPECT_STREQ(InstallResultKey(135), "SID_SETUP_ALREADY_RUNNING");
    EXPECT_STREQ(InstallResultKey(136), "SID_UNKNOWN_INSTALL_ERROR");
    EXPECT_STREQ(KivErrorKey(0), "SID_KIV_ERR_OK");
    EXPECT_STREQ(KivErrorKey(34), "SID_KIV_ERR_REINSTALL");
    // 34 is the last package code here with its own key; codes above it and negative ones share
    // the unknown key.
    EXPECT_STREQ(KivErrorKey(35), "SID_KIV_ERR_UNKNOWN");
    EXPECT_STREQ(KivErrorKey(37), "SID_KIV_ERR_UNKNOWN");
    EXPECT_STREQ(KivErrorKey(-1), "SID_KIV_ERR_UNKNOWN");
}

TEST(LocaleNames, NormalisedAndMapped) {
    struct Row {
        const char* locale;
        const char* normalised;
        const char* code;
    };
    // What follows the language's own name is dropped: "Spanish - Modern Sort_Spain.1252" becomes
    // "Spanish". Chinese depends on the country: the People's Republic gives simplified, Taiwan
    // and Singapore traditional. Hong Kong counts as Chinese even when the language is English.
    // The letters keep their case ("FRENCH"), as the lookup of the code ignores it, and a name it
    // does not know, or an empty one, gives "en".
    const Row rows[] = {
        {"German_Germany.1252", "German", "de"},
        {"Chinese_Taiwan.950", "Chinese-traditional", "zh-tw"},
        {"Chinese_People's Republic of China.936", "Chinese-simplified", "zh-cn"},
        {"chinese_Singapore.936", "Chinese-traditional", "zh-tw"},
        {"Spanish - Modern Sort_Spain.1252", "Spanish", "es"},
        {"Norwegian (Bokmål)_Norway.1252", "Norwegian", "no"},
        {"English_Hong Kong S.A.R..1252", "Chinese-simplified", "zh-cn"},
        {"English_United States.1252", "English", "en"},
        {"FRENCH_France.1252", "FRENCH", "fr"},
        {"Portuguese", "Portuguese", "pt"},
        {"Klingon", "Klingon", "en"},
        {"", "", "en"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        CCString name(row.locale);
        // Changes the name in place; the result is what LanguageCodeFromName is given below, so
        // the two steps are checked one after the other.
        Installation::NormalizeLocaleName(name);
        EXPECT_STREQ(name.GetString(), row.normalised);
        // A new run for each row, so that a code left from the row before cannot pass for this
        // one's.
        Installation run;
        run.LanguageCodeFromName(name.GetString());
        EXPECT_STREQ(run.GetLanguageCode(), row.code);
    }
}

TEST_F(Messages, LanguageOfTheRun) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        const char* locale;
        const char* code;
        const char* locFile;
        const char* licence;
        const char* log;
    };
    // An option is taken only if it is a known code in lower case: "FR" is logged as invalid, and
    // "fr" then comes from the French locale. With -t the language is English whatever -l says,
    // and nothing is logged. A language without a file keeps its code: Dutch stays "nl" and has
    // license_nl.txt, while its texts come from setup_en.loc.
    const Row rows[] = {
        {"option with its file", {"-l", "fr"}, "German_Germany.1252", "fr", "setup_fr.loc", "license_fr.txt", ""},
        {"option in upper case", {"-l", "FR"}, "French_France.1252", "fr", "setup_fr.loc", "license_fr.txt",
         "Non-fatal error;FR is an invalid locale;Using OS locale.\r\n"},
        {"unknown code", {"-l", "xx"}, "Dutch_Netherlands.1252", "nl", "setup_en.loc", "license_nl.txt",
         "Non-fatal error;xx is an invalid locale;Using OS locale.\r\n"
         "The language file: setup_nl.loc was not found by the installer.  Defaulting to setup_en.loc\r\n"},
        {"text front-end speaks English", {"-t", "-l", "fr"}, "French_France.1252", "en", "setup_en.loc",
         "license_en.txt", ""},
        {"option found ignoring case", {"-L", "fr"}, "English_United States.1252", "fr", "setup_fr.loc",
         "license_fr.txt", ""},
        {"locale without file", {}, "German_Germany.1252", "de", "setup_en.loc", "license_de.txt",
         "Using OS locale.\r\n"
         "The language file: setup_de.loc was not found by the installer.  Defaulting to setup_en.loc\r\n"},
        {"locale with file", {"-s"}, "French_Canada.1252", "fr", "setup_fr.loc", "license_fr.txt",
         "Using OS locale.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The locale that the log calls the OS locale is read from machine.ini, so each row writes
        // it before its run starts.
        WriteHostFile("machine.ini", std::string("[Machine]\nLocale=") + row.locale + "\n");
        auto line = setuptest::ParseArguments(row.arguments);
        LanguageRun run(line.get(), LangDir());
        run.SelectLanguage();
        // The licence's name is formed from the language code, so SelectLanguage has to come
        // first.
        run.SetLicensePath();
        EXPECT_STREQ(run.GetLanguageCode(), row.code);
        EXPECT_EQ(std::string(run.GetLocPath()), LangDir() + "\\" + row.locFile);
        // No licence file exists in this test, so the path keeps the language's own name.
        EXPECT_EQ(std::string(run.GetLicensePath()), LangDir() + "\\" + row.licence);
        EXPECT_STREQ(run.GetLicenseFileName(), row.licence);
        // The readme follows the code, not the language file in use: the Dutch row expects
        // readme_nl.txt beside setup_en.loc.
        std::string readme = std::string("readme_") + row.code + ".txt";
        EXPECT_EQ(run.GetReadmeFileName(), readme);
        fflush(run.GetLogFile());
        EXPECT_EQ(LogBody(), row.log);
    }
}

TEST_F(Messages, AMissingLicenceFallsBackToEnglish) {
    struct Row {
        const char* name;
        std::vector<std::string> licences;  // present beside the language files
        const char* shown;
    };
    const Row rows[] = {
        {"its own", {"license_fr.txt", "license_en.txt"}, "license_fr.txt"},
        {"the English one in its place", {"license_en.txt"}, "license_en.txt"},
        {"neither: its own name", {}, "license_fr.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one directory. Without this, the second row would still find the French
        // licence written by the first.
        for (const char* name : {"license_fr.txt", "license_en.txt"}) std::filesystem::remove(LangHost() + "/" + name);
        for (const std::string& name : row.licences) WriteFile(LangHost() + "/" + name, name);
        auto line = setuptest::ParseArguments({"-l", "fr"});
        LanguageRun run(line.get(), LangDir());
        run.SelectLanguage();
        run.SetLicensePath();
        EXPECT_EQ(std::string(run.GetLicensePath()), LangDir() + "\\" + row.shown);
        // Only the path falls back to English; the file name stays that of the chosen language,
        // even where the path ends in license_en.txt.
        EXPECT_STREQ(run.GetLicenseFileName(), "license_fr.txt");
    }
}

// ---- the English language file that comes with the program ----

std::vector<std::string> ReadLines(const std::string& path) {
    // A file that cannot be opened gives no lines, not an error; for the key list, the count of
    // 381 then fails.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> EnglishTexts() {
    std::map<std::string, std::string> texts;
    for (const std::string& line : ReadLines(std::string(ZQ_SOURCE_DIR) + "/data/setup_en.loc")) {
        // Skips the section header, blank lines and whatever else does not begin with a key.
        if (line.rfind("SID_", 0) != 0) continue;
        // The first equals sign ends the key, so a text may contain more of them.
        size_t equals = line.find('=');
        // A map would hide a key given twice, as the later text replaces the earlier one, so it is
        // reported here. An EXPECT lets the reading go on, and an ASSERT would not compile in a
        // function that returns a value.
        EXPECT_EQ(texts.count(line.substr(0, equals)), 0u) << "twice: " << line;
        texts[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return texts;
}

TEST(EnglishLanguageFile, HoldsExactlyTheListedKeys) {
    std::set<std::string> listed;
    for (const std::string& line : ReadLines(std::string(ZQ_SOURCE_DIR) + "/data/sid-keys.txt")) {
        if (!line.empty()) listed.insert(line);
    }
    // The fixed number makes a change to the list itself show up, even when setup_en.loc was
    // changed to match. Whoever adds or drops a key has to change it too.
    EXPECT_EQ(listed.size(), 381u);
    // Texts the other language files may take from English are listed apart:
    // a language file without them stays valid.
    std::set<std::string> expected = listed;
    for (const std::string& line : ReadLines(std::string(ZQ_SOURCE_DIR) + "/data/sid-keys-english.txt")) {
        if (line.empty()) continue;
        // The two lists must not overlap, since one key cannot be both required of every language
        // and optional.
        EXPECT_EQ(listed.count(line), 0u) << line << " is listed as a key every language file holds";
        expected.insert(line);
    }
    std::set<std::string> present;
    for (const auto& [key, text] : EnglishTexts()) present.insert(key);
    // Equal sets mean that neither a listed key without a text nor a text without a listed key
    // gets through.
    EXPECT_EQ(present, expected);

    // Every key the program forms itself is listed.
    for (int code = 99; code <= 136; ++code) EXPECT_EQ(listed.count(InstallResultKey(code)), 1u) << code;
    for (int code = 0; code <= 37; ++code) EXPECT_EQ(listed.count(KivErrorKey(code)), 1u) << code;
    for (int i = 1; i <= 31; ++i) EXPECT_EQ(listed.count("SID_CMD_HELP" + std::to_string(i)), 1u) << i;
    for (const char* key : {"SID_PRESS_ENTER_TO_FINISH", "SID_INSTALLING", "SID_UNINSTALLING"}) {
        EXPECT_EQ(listed.count(key), 1u) << key;
    }
}

TEST(EnglishLanguageFile, TextsFitTheirUse) {
    // A copy that can be changed, because operator[] adds an empty text for a key that is not
    // there. The checks for empty texts below therefore catch missing keys too.
    auto texts = EnglishTexts();
    EXPECT_EQ(texts["SID_CMD_HELP1"].rfind("Usage: setup ", 0), 0u);

    // Typed answers: each a single word, distinct within its question
    // ignoring case.
    const std::vector<std::vector<std::string>> answers = {
        {"SID_YES", "SID_NO"}, {"SID_UPDATE", "SID_REMOVE", "SID_CANCEL"}, {"SID_STANDARD", "SID_COMPLETE"}};
    for (const auto& group : answers) {
        std::set<std::string> folded;
        for (const std::string& key : group) {
            SCOPED_TRACE(key);
            const std::string& word = texts[key];
            EXPECT_FALSE(word.empty());
            EXPECT_EQ(word.find_first_of(" \t"), std::string::npos);
            std::string lower = word;
            // tolower is defined only for EOF and unsigned char values, and a byte of a UTF-8 text
            // can be negative as a plain char.
            for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            folded.insert(lower);
        }
        // Words that differ only in case fold into one entry: "Yes" and "yes" would leave 1 where
        // the group has 2.
        EXPECT_EQ(folded.size(), group.size());
    }

    // Shortcut names become file names.
    for (const char* key : {"SID_GUI_INSTALL_README", "SID_PRODUCT_NAME", "SID_UNINSTALL_LINK"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(texts[key].empty());
        // None of these characters may stand in a Windows file name.
        EXPECT_EQ(texts[key].find_first_of("\\/:*?\"<>|"), std::string::npos);
    }

    // Blanks at either end are not kept, so none is written there.
    for (const auto& [key, text] : texts) {
        // front and back are undefined on an empty string.
        if (text.empty()) continue;
        EXPECT_NE(text.front(), ' ') << key;
        EXPECT_NE(text.back(), ' ') << key;
    }
    // Texts joined to what follows them end in punctuation.
    for (const char* key : {"SID_COMPUTER_NAME", "SID_PORT_NUMBER", "SID_SSL_PORT_NUMBER", "SID_INSTALL_DIR",
                            "SID_INVALID_COMP_NAME", "SID_PORT_OUT_OF_RANGE", "SID_UPGRADE_CHOICE",
                            "SID_ENTER_PROXY_URL", "SID_ENTER_PROXY_PORT", "SID_STANDARD_LABEL",
                            "SID_COMPLETE_LABEL", "SID_GUI_ACCOUNT_NAME"}) {
        SCOPED_TRACE(key);
        // An ASSERT, since back on the next line needs at least one character.
        ASSERT_FALSE(texts[key].empty());
        EXPECT_NE(std::string(".:?!").find(texts[key].back()), std::string::npos);
    }
}

}  // namespace
