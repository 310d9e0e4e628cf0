// The language files, licences and readmes that come with the program: each
// text checked against its English original, read the way the program reads
// it, and setup.exe choosing among them by -l and by the machine's locale.
#include <gtest/gtest.h>

#include <QString>
#include <QStringDecoder>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "setup/commandline.h"
#include "setup/installresult.h"
#include "tests/setup/setupfixture.h"

namespace {

namespace fs = std::filesystem;
using setuptest::DrivePath;

// The codes serve both as file name suffixes and as arguments of -l. The loops over the languages
// run through this list, so a language file whose code is absent here goes unchecked.
const std::vector<std::string> kCodes = {"cs", "da", "de", "en", "es", "fi", "fr", "hu", "it", "ja",
                                         "ko", "nl", "no", "pl", "pt", "ru", "sv", "tr", "zh-cn", "zh-tw"};

// The paths below lead into the source tree, so checking the texts themselves needs no medium and
// no installation.
std::string DataDir() { return std::string(ZQ_SOURCE_DIR) + "/data"; }
std::string LocHost(const std::string& code) { return DataDir() + "/setup_" + code + ".loc"; }
std::string LicenceHost(const std::string& code) { return DataDir() + "/medium/license_" + code + ".txt"; }
std::string ReadmeHost(const std::string& code) {
    return DataDir() + "/medium/odxplugin/files/doc/readme_" + code + ".txt";
}

// Binary mode keeps carriage returns and a byte order mark as they stand. A file that cannot be
// opened gives the same empty string as an empty one, which is why callers report "missing" on
// empty bytes.
std::string ReadBytes(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "a\r\nb\n" gives "a" and "b": the last line end adds no empty line, while a blank line in
// between stays as an empty string.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Valid UTF-8 as the wizards decode it.
bool IsUtf8(const std::string& bytes) {
    // Stateless makes a character cut off at the end of the bytes an error; a decoder with state
    // would hold it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works only once its result is turned into a QString, so this unused text is what
    // makes hasError() below mean something.
    const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

// The keys the program knows, as spelt in the list that comes with it.
std::set<std::string> ListedKeys() {
    std::set<std::string> keys;
    for (const std::string& line : SplitLines(ReadBytes(DataDir() + "/sid-keys.txt"))) {
        // A blank line in the list must not become a key, or each language file would be reported
        // as missing the empty key.
        if (!line.empty()) keys.insert(line);
    }
    return keys;
}

// The keys only the English file must hold (data/sid-keys-english.txt):
// another language file may lack them, and its run then shows the English
// text.
std::set<std::string> EnglishOnlyKeys() {
    std::set<std::string> keys;
    for (const std::string& line : SplitLines(ReadBytes(DataDir() + "/sid-keys-english.txt"))) {
        // ReadRaw accepts these keys in the file of any language but demands them only of "en".
        if (!line.empty()) keys.insert(line);
    }
    return keys;
}

// One language file as its bytes hold it: the keys in order with their raw
// values, and every fault of its form.
struct RawFile {
    // A vector rather than a map, so a key given twice stands here twice.
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> faults;
};

// Parses the bytes without the program's own reader, so the test can set the two side by side.
// Faults are collected instead of ending at the first. Only a missing or empty file returns early,
// as otherwise every listed key would be reported missing too.
RawFile ReadRaw(const std::string& code) {
    RawFile file;
    const std::string bytes = ReadBytes(LocHost(code));
    if (bytes.empty()) {
        file.faults.push_back("missing or empty");
        return file;
    }
    // rfind with position 0 looks at the start only. A mark right before "[install]" has a second
    // effect below: the line no longer starts with '[', so it counts as a line that is no key, and
    // the keys after it as outside the section.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) file.faults.push_back("begins with a byte order mark");
    if (!IsUtf8(bytes)) file.faults.push_back("not valid UTF-8");
    const std::set<std::string> listed = ListedKeys();
    const std::set<std::string> englishOnly = EnglishOnlyKeys();
    std::set<std::string> seen;
    int sections = 0;
    bool inInstall = false;
    for (const std::string& line : SplitLines(bytes)) {
        // A ';' makes a comment only as the first byte. A line of blanks is not empty and ends up
        // as a line that is no key.
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            ++sections;
            // The whole line is compared, so "[Install]" or a blank after the bracket opens a
            // different section, and the keys under it are reported as outside [install].
            inInstall = line == "[install]";
            if (!inInstall) file.faults.push_back("a section other than [install]: " + line);
            continue;
        }
        // The first '=' divides the line and nothing is trimmed: "KEY=a=b" gives KEY and "a=b". A
        // blank before the '=' becomes part of the key, which then matches no listed one.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            file.faults.push_back("a line that is no key: " + line);
            continue;
        }
        const std::string key = line.substr(0, equals);
        if (!inInstall) file.faults.push_back(key + ": outside [install]");
        if (listed.count(key) == 0 && englishOnly.count(key) == 0) {
            file.faults.push_back(key + ": not a key of the program (spelt as listed)");
        }
        // insert() reports false for a key already seen. The entry is still stored below, so its
        // text goes through the rules as well.
        if (!seen.insert(key).second) file.faults.push_back(key + ": given twice");
        file.entries.emplace_back(key, line.substr(equals + 1));
    }
    // Every header was counted, so a second [install] gives 2 and fails even though both are spelt
    // right.
    if (sections != 1) file.faults.push_back("[install] sections: " + std::to_string(sections));
    for (const std::string& key : listed) {
        if (seen.count(key) == 0) file.faults.push_back(key + ": missing");
    }
    for (const std::string& key : englishOnly) {
        if (code == "en" && seen.count(key) == 0) file.faults.push_back(key + ": missing");
    }
    return file;
}

// Words of a text that must come through translation unchanged: the product
// name, file names, URLs, option names, format tokens and quoted literals.
std::multiset<std::string> FixedTokens(const std::string& text) {
    // A multiset makes the number of occurrences count but not their order: a file named twice in
    // English must be named twice in the translation, while the sentence may be turned round.
    std::multiset<std::string> tokens;
    // Compiled once, as this function runs twice for every text checked. Patterns may overlap: a
    // URL ending in readme.txt gives both the URL and the file name. Both texts pass through the
    // same patterns, so an overlap alone makes no difference between them.
    static const std::regex patterns[] = {
        std::regex("ZQ Ondara"),
        std::regex(R"([A-Za-z0-9_]+\.(exe|ini|log|loc|txt|kvp|kvb))"),
        std::regex(R"([a-z]+://[^\s)]+)"),
        std::regex(R"([A-Z]:\\[A-Za-z ]+(\\[A-Za-z ]+)*)"),
        std::regex(R"(%[0-9sdc]|\{[0-9]+\})"),
        std::regex(R"("[a-z]+")"),
        std::regex(R"([A-Za-z]+=[A-Za-z]+)"),
    };
    for (const std::regex& pattern : patterns) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
            tokens.insert(it->str());
        }
    }
    // Option names: a '-' that does not join two words, then the name of
    // one of the program's options.
    static const std::set<std::string> options = [] {
        // The list is split at ';' into the bare names, which are compared below with the letters
        // after a '-', case included.
        std::set<std::string> names;
        std::istringstream list(kValidOptions);
        for (std::string name; std::getline(list, name, ';');) names.insert(name);
        return names;
    }();
    // The cast keeps a negative char away from isalnum, where it would be undefined. In the C
    // locale the bytes of a multi-byte character are not alphanumeric, so an option written
    // straight after Japanese text is still found.
    const auto isWordByte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    for (size_t i = 0; i < text.size(); ++i) {
        // In "multi-user" the '-' follows a letter and is passed over. At the start of the text
        // there is no byte before it to look at, hence the test of i.
        if (text[i] != '-' || (i > 0 && isWordByte(text[i - 1]))) continue;
        // From "-admin," the letters up to the comma are looked up as "admin", and the token is
        // kept with its '-'.
        size_t end = i + 1;
        while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
        if (options.count(text.substr(i + 1, end - i - 1)) != 0) tokens.insert(text.substr(i, end - i));
    }
    return tokens;
}

// Counts occurrences that do not overlap. The text looked for must not be empty, as the search
// would then never move forward.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// The sizes are compared first, because a tail longer than the text would make the start position
// wrap round and compare() throw.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool EndsWithAny(const std::string& text, std::initializer_list<const char*> tails) {
    for (const char* tail : tails) {
        if (EndsWith(text, tail)) return true;
    }
    return false;
}

// The runs of ASCII digits in a text, and whether it holds any other digit.
std::vector<std::string> DigitRuns(const std::string& text) {
    // "Step 2 of 5" gives "2" and "5", and "12" is one run. Digits of other scripts are no part of
    // a run, so the step rule asks HasNonAsciiDigit about them separately.
    std::vector<std::string> runs;
    static const std::regex digits("[0-9]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), digits); it != std::sregex_iterator(); ++it) {
        runs.push_back(it->str());
    }
    return runs;
}

bool HasNonAsciiDigit(const std::string& text) {
    // Decoded first, because a digit outside ASCII takes several bytes in UTF-8 and no single byte
    // would show it.
    const QString wide = QString::fromUtf8(text);
    for (QChar c : wide) {
        if (c.isDigit() && c.unicode() > 0x7F) return true;
    }
    return false;
}

// A rule on one text: its name, the keys it covers, and the check of the
// translated text against the English one.
struct Rule {
    // Printed in the failure message, so it is worded as what the text has to fulfil.
    const char* name;
    // Asked before holds, which is called only when this is true; a check may therefore rely on
    // the form of the key or the English text.
    std::function<bool(const std::string& key, const std::string& english)> applies;
    std::function<bool(const std::string& key, const std::string& english, const std::string& text)> holds;
};

// Two forms of key with separate groups: SID_NEW_STEP_2_5 fills groups 2 and 3 with 2 and 5,
// SID_GUI_UNINSTALL_STEP_1_3 fills groups 4 and 5 with 1 and 3. Adding a group shifts the numbers
// used in the step rule.
const std::regex kStepKey(R"(SID_(NEW|KEEP|6XUP|56UP)_STEP_([0-9])_([0-9])|SID_GUI_UNINSTALL_STEP_([0-9])_(3))");

// The rules are independent of one another, so a text that breaks several is reported once for
// each. The English texts go through them too.
std::vector<Rule> TextRules() {
    const auto always = [](const std::string&, const std::string&) { return true; };
    const auto helpOption = [](const std::string& key, const std::string& english) {
        return key.rfind("SID_CMD_HELP", 0) == 0 && !english.empty() && english[0] == '-';
    };
    // The column is all up to the description: in "-h   Shows" the first double blank is at 2 and
    // the next other character at 5, so it is "-h" with its three blanks. An English line without
    // a double blank gives its whole text, and the rule then fails even for English, since nothing
    // follows the column.
    const auto optionColumn = [](const std::string& english) {
        const size_t gap = english.find("  ");
        return english.substr(0, english.find_first_not_of(' ', gap));
    };
    return {
        {"empty exactly where English is", always,
         [](const std::string&, const std::string& english, const std::string& text) {
             return english.empty() == text.empty();
         }},
        {"product name, file names, URLs, options and tokens as in English", always,
         [](const std::string&, const std::string& english, const std::string& text) {
             return FixedTokens(english) == FixedTokens(text);
         }},
        {"'&', '<', '>' and \"\\n\" only where English has them", always,
         [](const std::string&, const std::string& english, const std::string& text) {
             // The last mark is a backslash and an n as two characters, not a line feed. Only the
             // counts are compared; the marks may stand elsewhere in the sentence.
             for (const char* mark : {"&", "<", ">", "\\n"}) {
                 if (Count(english, mark) != Count(text, mark)) return false;
             }
             return true;
         }},
        {"ends in punctuation like English", always,
         [](const std::string&, const std::string& english, const std::string& text) {
             // The multi-byte endings let a language use its own form of the mark. Within the
             // group '.', '?' and '!' one may replace another, and an English text with none of
             // these endings demands nothing.
             if (EndsWith(english, "\xC2\xA0")) return EndsWith(text, "\xC2\xA0");
             if (EndsWith(english, ":")) return EndsWithAny(text, {":", "\xEF\xBC\x9A"});
             if (EndsWithAny(english, {".", "?", "!"})) {
                 return EndsWithAny(text, {".", "?", "!", "\xE3\x80\x82", "\xEF\xBC\x9F", "\xEF\xBC\x81"});
             }
             return true;
         }},
        {"help line keeps the option column", helpOption,
         [optionColumn](const std::string&, const std::string& english, const std::string& text) {
             // The column must be the same byte for byte, and the length test demands a
             // description after it.
             return text.rfind(optionColumn(english), 0) == 0 && text.size() > optionColumn(english).size();
         }},
        {"program name setup, nothing before it reading setup",
         [](const std::string& key, const std::string&) { return key == "SID_CMD_HELP1"; },
         [](const std::string&, const std::string&, const std::string& text) {
             // "Usage: setup [options]" passes: the word is found at 7, with blanks at 6 and 12.
             // "Setup usage: setup" fails on the text before the word, and "setups" fails on the
             // letter behind it.
             const size_t at = text.find("setup");
             if (at == std::string::npos) return false;
             const QString before = QString::fromUtf8(text.substr(0, at));
             const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
             // The tests against 0 and the size keep the look at the neighbouring bytes inside the
             // text.
             const bool word = (at == 0 || !letter(text[at - 1])) && (at + 5 == text.size() || !letter(text[at + 5]));
             return word && !before.contains(QStringLiteral("setup"), Qt::CaseInsensitive);
         }},
        {"step number and count in ASCII digits",
         [](const std::string& key, const std::string&) { return std::regex_match(key, kStepKey); },
         [](const std::string& key, const std::string&, const std::string& text) {
             // applies has already matched this key, so the match here succeeds and fills the
             // groups.
             std::smatch m;
             std::regex_match(key, m, kStepKey);
             // Group 2 is matched only in the first form of key; otherwise the numbers lie in
             // groups 4 and 5.
             const std::string n = m[2].matched ? m[2].str() : m[4].str();
             const std::string count = m[3].matched ? m[3].str() : m[5].str();
             std::multiset<std::string> runs;
             for (const std::string& run : DigitRuns(text)) runs.insert(run);
             // Order does not matter, as a language may name the count first, but both numbers
             // must be there: step 3 of 3 needs two runs of "3". A further number in the text
             // fails as well.
             return runs == std::multiset<std::string>{n, count} && !HasNonAsciiDigit(text);
         }},
        {"a shortcut name that can be a file name",
         [](const std::string& key, const std::string&) {
             return key == "SID_GUI_INSTALL_README" || key == "SID_PRODUCT_NAME" || key == "SID_UNINSTALL_LINK";
         },
         [](const std::string&, const std::string&, const std::string& text) {
             // Windows takes none of these characters in a file name, nor a dot or blank at its
             // end. The empty test comes first because back() needs a character.
             return !text.empty() && text.find_first_of("\\/:*?\"<>|") == std::string::npos && text.back() != '.' &&
                    text.back() != ' ';
         }},
        {"brackets stay [ and ]",
         [](const std::string& key, const std::string&) { return key == "SID_OBRACKET" || key == "SID_CBRACKET"; },
         [](const std::string&, const std::string& english, const std::string& text) { return text == english; }},
    };
}

// The typed answers of one question: single words, distinct ignoring case.
const std::vector<std::vector<std::string>> kAnswerGroups = {
    {"SID_YES", "SID_NO"}, {"SID_UPDATE", "SID_REMOVE", "SID_CANCEL"}, {"SID_STANDARD", "SID_COMPLETE"}};

class LanguageFiles : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(HostPath("drive_c"));
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntraceLogfile=C:\\zqtrace.log\r\n");
        // A fatal failure in SetUp keeps the test body from running, so no text is read through a
        // library that did not start.
        ASSERT_EQ(CCLibraryStart(), 1);
    }
    // GoogleTest calls this even after SetUp has failed.
    void TearDown() override { CCLibraryStop(); }

    // The text of key as the program reads it.
    static std::string Read(const std::string& code, const std::string& key) {
        // The program's way to a text, as against ReadRaw's way through the bytes; the test below
        // compares the two.
        return CCGetMessageText("install", key.c_str(), "__absent__", DrivePath(LocHost(code)).c_str());
    }
};

// Every rule over every text of every language; a failure names the file,
// the key and the rule.
TEST_F(LanguageFiles, EveryTextKeepsTheRulesOfItsEnglishOriginal) {
    std::map<std::string, std::string> english;
    // English is held as the program reads it, so translation and original have passed through the
    // same reader.
    for (const auto& [key, raw] : ReadRaw("en").entries) english[key] = Read("en", key);
    // The two key lists together must be exactly the English file: 3 listed and 1 English-only key
    // ask for 4 texts. A key standing in both lists would make the sum too large. The test ends
    // here on a mismatch, before other languages are measured against an incomplete original.
    ASSERT_EQ(english.size(), ListedKeys().size() + EnglishOnlyKeys().size());
    const std::vector<Rule> rules = TextRules();
    std::map<std::string, std::string> usageLines;
    for (const std::string& code : kCodes) {
        const std::string file = "setup_" + code + ".loc";
        const RawFile raw = ReadRaw(code);
        // ADD_FAILURE does not end the test, so one run shows the faults of all languages.
        for (const std::string& fault : raw.faults) ADD_FAILURE() << file << ": " << fault;
        for (const auto& [key, value] : raw.entries) {
            const std::string text = Read(code, key);
            if (text != value) {
                ADD_FAILURE() << file << ": " << key << ": read back as written (blank at an end, or a quirk of the "
                              << "reader): [" << value << "] reads [" << text << "]";
            }
            // ReadRaw has already reported a key that English lacks. Asking count() first also
            // matters because english[key] would add an empty entry for it.
            if (english.count(key) == 0) continue;
            for (const Rule& rule : rules) {
                if (rule.applies(key, english[key]) && !rule.holds(key, english[key], text)) {
                    ADD_FAILURE() << file << ": " << key << ": " << rule.name << ": [" << text << "], English ["
                                  << english[key] << "]";
                }
            }
        }
        for (const auto& group : kAnswerGroups) {
            // One set for each question: the same word may answer two different questions, but
            // "Ja" and "JA" in one group collide.
            std::set<QString> folded;
            for (const std::string& key : group) {
                const QString word = QString::fromUtf8(Read(code, key));
                bool single = !word.isEmpty();
                for (QChar c : word) single = single && !c.isSpace();
                if (!single) ADD_FAILURE() << file << ": " << key << ": a single word";
                if (!folded.insert(word.toCaseFolded()).second) {
                    ADD_FAILURE() << file << ": " << key << ": distinct from the other answers ignoring case";
                }
            }
        }
        // The page that says which button installs names it as the button does.
        std::string next = Read(code, "SID_GUI_NEXT");
        // "Next >" becomes "Next": the last character that is neither blank nor '>' is at 3, so 4
        // are kept. With no such character npos + 1 is 0 and the result is empty.
        next = next.substr(0, next.find_last_not_of(" >") + 1);
        // The empty case is tested apart, since an empty string is found in every text.
        if (next.empty() || Read(code, "SID_GUI_INSTALL_SATISFIED").find(next) == std::string::npos) {
            ADD_FAILURE() << file << ": SID_GUI_INSTALL_SATISFIED: names the button SID_GUI_NEXT [" << next << "]";
        }
        // The help test below tells the languages apart by their first line.
        const std::string usage = Read(code, "SID_CMD_HELP1");
        // Compared with the languages handled so far; the own line is added only afterwards, so
        // each pair is compared once and no file with itself.
        for (const auto& [other, line] : usageLines) {
            if (line == usage) ADD_FAILURE() << file << ": SID_CMD_HELP1: the same as in setup_" << other << ".loc";
        }
        usageLines[code] = usage;
    }
}

// The licence and the readme of each language: text the program can show,
// translated rather than copied.
TEST(LanguageTexts, LicenceAndReadmeInEveryLanguage) {
    // Licence and readme differ only in their path function, so both go through one loop; kind
    // words the messages and picks the one check that is for licences only.
    for (const auto& [kind, path] : std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>>{
             {"licence", LicenceHost}, {"readme", ReadmeHost}}) {
        const std::string englishText = ReadBytes(path("en"));
        for (const std::string& code : kCodes) {
            SCOPED_TRACE(path(code));
            const std::string bytes = ReadBytes(path(code));
            // This ends the whole test, so the languages after a missing file are not looked at in
            // that run.
            ASSERT_FALSE(bytes.empty()) << kind << " missing";
            EXPECT_NE(bytes.rfind("\xEF\xBB\xBF", 0), 0u) << "byte order mark";
            EXPECT_TRUE(IsUtf8(bytes));
            EXPECT_NE(bytes.find("ZQ Ondara"), std::string::npos);
            EXPECT_NE(bytes.find("7.6"), std::string::npos);
            if (kind == "licence") {
                EXPECT_NE(bytes.find("Zaquent"), std::string::npos);
            }
            if (code != "en") {
                EXPECT_NE(bytes, englishText) << "a copy of the English " << kind;
            }
        }
    }
}

// ---- setup.exe choosing its language ----

class LanguageChoice : public setuptest::MediumTest {
protected:
    // The first line of the help of a run with its own system root, whose
    // machine.ini holds the locale when one is given, and the run's log.
    std::pair<std::string, std::string> Help(const std::string& name, const std::vector<std::string>& arguments,
                                             const std::string& lang, const std::string& machineLocale) {
        // The name must be unique within a test, or the run would find the machine.ini and the log
        // of an earlier one.
        const std::string root = RootPath() + "/" + name;
        fs::create_directories(root);
        // Without a locale no machine.ini is written at all, which is a different case from one
        // with an empty Locale.
        if (!machineLocale.empty()) {
            setuptest::WriteFile(root + "/machine.ini", "[Machine]\nLocale=" + machineLocale + "\n");
        }
        std::vector<std::string> withHelp = {"-h"};
        withHelp.insert(withHelp.end(), arguments.begin(), arguments.end());
        // LC_ALL takes precedence over LANG, so it is emptied to keep a value from the tester's
        // own environment from hiding the LANG of the row.
        const setuptest::ChildResult run = setuptest::RunChild(
            MediumHost() + "/setup.exe", withHelp, {{"ZQ_SYSTEM_ROOT", root}, {"LC_ALL", ""}, {"LANG", lang}});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Without a line feed find() gives npos and the whole output is returned.
        return {run.out.substr(0, run.out.find('\n')),
                ReadBytes(root + "/drive_c/Windows/Temp/odxinstall.log")};
    }
    // Takes the expected line from the bytes of the source file, so it does not depend on the
    // reader that setup.exe uses.
    static std::string Usage(const std::string& code) {
        for (const auto& [key, value] : ReadRaw(code).entries) {
            if (key == "SID_CMD_HELP1") return value;
        }
        ADD_FAILURE() << "no SID_CMD_HELP1 in setup_" << code << ".loc";
        return "";
    }
};

// Names the French file, so it fits only a test that takes away setup_fr.loc. The two blanks
// between the sentences are part of the text looked for.
const char* const kFallbackLine = "The language file: setup_fr.loc was not found by the installer.  Defaulting to "
                                  "setup_en.loc";

TEST_F(LanguageChoice, TheMachineLocalePicksTheLanguage) {
    struct Row {
        const char* lang;           // LANG of the run
        const char* machineLocale;  // Locale of machine.ini, or empty
        const char* code;
    };
    // The first ten rows have no machine.ini and depend on LANG alone; an unknown locale gives
    // English. In the others machine.ini decides: LANG de_DE with a Japanese Locale gives "ja",
    // and fr_FR with an unknown Locale gives "en", not "fr".
    const Row rows[] = {
        {"ja_JP.UTF-8", "", "ja"},
        {"nb_NO", "", "no"},
        {"zh_HK", "", "zh-tw"},
        {"zh_TW.UTF-8", "", "zh-tw"},
        {"zh_CN.UTF-8", "", "zh-cn"},
        {"pt_BR", "", "pt"},
        {"de", "", "de"},
        {"ru_RU.UTF-8", "", "ru"},
        {"xx_YY", "", "en"},
        {"C.UTF-8", "", "en"},
        {"de_DE.UTF-8", "Japanese_Japan.932", "ja"},
        {"C.UTF-8", "Norwegian (Bokm\xC3\xA5l)_Norway.1252", "no"},
        {"C.UTF-8", "Chinese_Taiwan.950", "zh-tw"},
        {"C.UTF-8", "Chinese_Hong Kong S.A.R..950", "zh-tw"},
        {"C.UTF-8", "Chinese_People's Republic of China.936", "zh-cn"},
        {"C.UTF-8", "Spanish - Modern Sort_Spain.1252", "es"},
        {"C.UTF-8", "Turkish_Turkey.1254", "tr"},
        {"fr_FR.UTF-8", "Klingon_Qo'noS.1252", "en"},
    };
    // Gives each row its own system root: locale1, locale2 and so on.
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.lang) + " / " + row.machineLocale);
        const auto [usage, log] = Help("locale" + std::to_string(++number), {}, row.lang, row.machineLocale);
        EXPECT_EQ(usage, Usage(row.code));
        EXPECT_NE(log.find("Using OS locale."), std::string::npos);
    }
}

TEST_F(LanguageChoice, EveryLanguageCodeGivesItsOwnHelp) {
    for (const std::string& code : kCodes) {
        SCOPED_TRACE(code);
        // The LANG xx_YY leads to English, so a run that ignored -l would show the wrong line for
        // every other code. For "en" itself the line proves nothing, and the checks of the log
        // tell the two ways apart.
        const auto [usage, log] = Help("code-" + code, {"-l", code}, "xx_YY", "");
        EXPECT_EQ(usage, Usage(code));
        EXPECT_EQ(log.find("Using OS locale."), std::string::npos);
        EXPECT_EQ(log.find("was not found by the installer"), std::string::npos);
    }
    // A code in the wrong case is no code: the locale decides.
    const auto [usage, log] = Help("upper", {"-l", "FR"}, "de_DE.UTF-8", "");
    // With LANG German, this result differs both from French, had "FR" been taken as a code, and
    // from the English fall-back.
    EXPECT_EQ(usage, Usage("de"));
    EXPECT_NE(log.find("Non-fatal error;FR is an invalid locale;Using OS locale."), std::string::npos);
}

TEST_F(LanguageChoice, AMissingLanguageFileFallsBackToEnglish) {
    // Taken from the medium only; Usage reads the source tree and is not affected.
    fs::remove(MediumHost() + "/setup_fr.loc");
    const auto [usage, log] = Help("nofrench", {"-l", "fr"}, "C.UTF-8", "");
    EXPECT_EQ(usage, Usage("en"));
    // C.UTF-8 leads to English by itself, so only this log line shows that the run looked for the
    // French file and fell back.
    EXPECT_NE(log.find(kFallbackLine), std::string::npos) << log;
}

// The medium carries every language file and licence; the installed product
// every readme.
TEST_F(LanguageChoice, MediumAndInstallationCarryEveryLanguage) {
    const std::string root = RootPath() + "/install";
    fs::create_directories(root);
    const setuptest::ChildResult run =
        setuptest::RunChild(MediumHost() + "/setup.exe", {"-s", "-admin", "secret"},
                            {{"ZQ_SYSTEM_ROOT", root}, {"ZQ_TEST_SERVICE_LOG", root + "/service.log"}});
    // Ends the test if the installation failed, as each readme would then be reported as
    // different.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The run is given no -d, so the files are expected under the default target directory.
    const std::string doc = root + "/drive_c/Program Files/ZQ Ondara/doc";
    for (const std::string& code : kCodes) {
        SCOPED_TRACE(code);
        // Compared byte for byte, so a changed line end or encoding on the way to the medium fails
        // too.
        EXPECT_EQ(ReadBytes(MediumHost() + "/setup_" + code + ".loc"), ReadBytes(LocHost(code)));
        EXPECT_EQ(ReadBytes(MediumHost() + "/license_" + code + ".txt"), ReadBytes(LicenceHost(code)));
        EXPECT_EQ(ReadBytes(doc + "/readme_" + code + ".txt"), ReadBytes(ReadmeHost(code)));
    }
}

// What the program adds to a refusal is in the run's language as well: the
// part of a target directory that Windows could not take as a name.
TEST_F(LanguageChoice, ARefusedDirectoryPartIsNamedInTheRunsLanguage) {
    const std::string root = RootPath() + "/refused";
    fs::create_directories(root);
    // Only the last part of the directory holds a character that Windows refuses; C:\Ondara before
    // it could be taken.
    const setuptest::ChildResult run =
        setuptest::RunChild(MediumHost() + "/setup.exe", {"-s", "-l", "fr", "-d", "C:\\Ondara\\bad|name", "-admin", "secret"},
                            {{"ZQ_SYSTEM_ROOT", root}, {"ZQ_TEST_SERVICE_LOG", root + "/service.log"}});
    EXPECT_EQ(run.exitCode, INSTALL_FAIL_TARGETDIR) << run.err;
    // The message must quote the refused part alone, not the whole path.
    EXPECT_NE(run.err.find("La partie \"bad|name\" du répertoire contient l'un des caractères"), std::string::npos)
        << run.err;
    // English wording, which must not stand beside or inside the French sentence.
    EXPECT_EQ(run.err.find("holds one of"), std::string::npos) << run.err;
}

}  // namespace
