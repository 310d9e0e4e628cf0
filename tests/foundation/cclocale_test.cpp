/*
 * Checks how language tags such as "de" and runtime names such as "german" become glibc locales,
 * and how comparison, character tests and date and time formatting behave under them. Rows that
 * need a real locale first ask Installed, which opens it or lets LocaleCache build it and put it
 * on LOCPATH; those additions stay in the environment for later tests. LocaleTest runs without a
 * settings file, LocaleFileTest with one read through the profile cache. Both save LC_ALL and LANG
 * in SavedEnv members before SetUp changes them. Locale changes are made on threads that end with
 * the check, so the main thread keeps its own locale.
 */
#include "foundation/cclocale.h"
#include "foundation/cctime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/ccprofile.h"
#include "foundation/ccstring.h"
#include "foundation/ccwstring.h"
#include "tests/testsupport/systemroot.h"

// glibc's newlocale loses its copy of LOCPATH on every call while the
// variable is set (argz list from __argz_add_sep), which the locale cache
// below sets; the leak is the C library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

// Asks for all categories at once, so a locale that lacks one of them counts as missing. The
// handle is released straight away; only the answer matters.
bool Opens(const char* posixName) {
    locale_t locale = newlocale(LC_ALL_MASK, posixName, nullptr);
    if (locale == nullptr) return false;
    freelocale(locale);
    return true;
}

// Locales the host lacks are compiled with localedef (when the host has it
// and the locale's sources) into a cache of this user's that outlives the
// run, since compiling one takes seconds: <tmp>/zq-test-locales-<uid>/<name>/
// <name>. Each locale gets a directory of its own that goes to the front of
// LOCPATH only once the locale is in it, because glibc remembers a locale it
// once failed to find under a path.
class LocaleCache {
public:
    // Returns true once the locale's directory is on LOCPATH, which does not yet prove that glibc
    // accepts it; Installed opens it again for that reason.
    bool Provide(const std::string& posixName) {
        if (!OwnCacheDirectory()) return false;
        const std::string home = cache_ + "/" + posixName;
        struct stat status = {};
        // Compile gives this name only to a finished directory, so one that exists, from an
        // earlier run or another process, is used as it is and the slow compile is skipped.
        if (lstat(home.c_str(), &status) != 0 && !Compile(posixName, home)) return false;
        // The text behind this pointer may become invalid with the setenv below, so it is copied
        // into rest first.
        const char* path = std::getenv("LOCPATH");
        // Without LOCPATH glibc reads the system's directory; keep it in.
        const std::string rest = path != nullptr && *path != '\0' ? path : "/usr/lib/locale";
        // With LOCPATH unset and user id 1000, sv_SE.UTF-8 gives
        // "/tmp/zq-test-locales-1000/sv_SE.UTF-8:/usr/lib/locale". A second locale goes in front
        // of that, so the ones provided before stay reachable.
        setenv("LOCPATH", (home + ":" + rest).c_str(), 1);
        return true;
    }

private:
    // The cache directory, made when missing; refused unless it is a real
    // directory of this user's, as anyone may create names in /tmp.
    bool OwnCacheDirectory() {
        // Only success is remembered. After a refusal cache_ stays empty and the next call tries
        // again.
        if (!cache_.empty()) return true;
        // Under /tmp, as the test system roots are: temp_directory_path would
        // read TMP, which the platform layer has set to a Windows text.
        const std::string cache = "/tmp/zq-test-locales-" + std::to_string(getuid());
        // The result is ignored because the directory usually exists from an earlier run; the
        // lstat below decides whether it can be used. Mode 0700 keeps other users from putting
        // files into it.
        mkdir(cache.c_str(), 0700);
        struct stat status = {};
        // lstat does not follow a symbolic link, so a link under this name fails S_ISDIR even when
        // it points to a directory.
        if (lstat(cache.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) return false;
        cache_ = cache;
        return true;
    }

    // Compiles into a private directory and renames it into place, so that
    // test processes compiling the same locale at once never see half of it.
    bool Compile(const std::string& posixName, const std::string& home) {
        // The scratch directory lies inside the cache, hence on the same file system as home,
        // which rename needs to move it in one step. mkdtemp writes the final name over the X
        // characters, so the string must be writable.
        std::string scratch = cache_ + "/.new-XXXXXX";
        if (mkdtemp(scratch.data()) == nullptr) return false;
        // The locale is written one level down, so that after the rename it stands at home/<name>,
        // the place glibc looks in when home is an entry of LOCPATH.
        const bool made = RunLocaledef(posixName, scratch + "/" + posixName);
        // rename refuses to replace a directory that has something in it, so of two processes that
        // finish together the second fails here and leaves the first one's result alone.
        if (made && rename(scratch.c_str(), home.c_str()) == 0) return true;
        // Reached when localedef failed as well as when the race was lost; either way the scratch
        // directory must not stay behind in the cache.
        std::filesystem::remove_all(scratch);
        struct stat status = {};
        return lstat(home.c_str(), &status) == 0;  // another process won the race
    }

    // Takes the locale's source name from the part before the dot, "de_DE.UTF-8" giving "de_DE",
    // and always compiles with the UTF-8 charmap, so posixName has to be a UTF-8 locale. The
    // target is a copy because argv needs writable text.
    static bool RunLocaledef(const std::string& posixName, std::string target) {
        std::string name = posixName.substr(0, posixName.find('.'));
        std::string program = "localedef";
        std::string input = "-i";
        std::string charmapOption = "-f";
        std::string charmap = "UTF-8";
        // These pointers lead into the local strings above, which must stay alive and unchanged
        // until the spawn call has returned.
        char* argv[] = {program.data(), input.data(),  name.data(), charmapOption.data(),
                        charmap.data(), target.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends localedef's output and warnings to /dev/null, so they do not mix with the test
        // report.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, "localedef", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawnp returns an error number instead of setting errno. Without a child there is
        // nothing to wait for, and a host without localedef ends up here or with a high exit
        // status below.
        if (spawned != 0) return false;
        int status = 0;
        if (waitpid(child, &status, 0) != child) return false;
        // localedef warns (exit 1) about some sources yet writes the locale.
        return WIFEXITED(status) && WEXITSTATUS(status) <= 1 && std::filesystem::exists(target + "/LC_COLLATE");
    }

    // Empty until OwnCacheDirectory has accepted the directory; Compile relies on it being set,
    // which Provide sees to by calling that check first.
    std::string cache_;
};

// Whether a POSIX locale can be opened, compiled into the cache first when
// the host lacks it. Rows that need a locale beyond C.UTF-8 are skipped
// where it still cannot be had.
bool Installed(const char* posixName) {
    // One cache serves the whole test program, so the directory check is not repeated for each
    // locale once it has succeeded. The host's own locale is tried first and wins over a compiled
    // one.
    static LocaleCache cache;
    if (Opens(posixName)) return true;
    return cache.Provide(posixName) && Opens(posixName);
}

// Reduces a comparison result to -1, 0 or 1, because the tables fix the order of two texts and not
// the size of the number: -7 gives 0 - 1 = -1.
int Sign(int value) { return (value > 0) - (value < 0); }

// Runs the body on a thread of its own, so a thread locale it sets never
// reaches the test's main thread.
void OnOwnThread(const std::function<void()>& body) {
    // The join below ends the thread before the function returns, so a body may capture the
    // caller's locals by reference.
    std::thread thread(body);
    thread.join();
}

// Keeps an environment variable for the length of a test.
class SavedEnv {
public:
    // The value is copied, since a later setenv may overwrite what getenv points to. The name is
    // kept as a pointer only and has to outlive the object, as the string literals passed here do.
    explicit SavedEnv(const char* name) : name_(name) {
        const char* value = std::getenv(name);
        if (value != nullptr) value_ = value;
    }
    // A variable that was unset is removed again rather than set to an empty text, because the two
    // are different states to anything that calls getenv.
    ~SavedEnv() {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a value set in between.
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    const char* name_;
    // Without a value when the variable was unset; an empty string when it was set to nothing.
    std::optional<std::string> value_;
};

// The user's default is C.UTF-8 and there is no settings file, so results
// depend on nothing but the table and C.UTF-8. A machine of its own, since
// the start looks for the program's directory.
class LocaleTest : public zqtest::SystemRootTest {
protected:
    // LC_ALL has to go because it takes precedence over LANG; left in place, it would decide the
    // default instead of the C.UTF-8 set here.
    void SetUp() override {
        unsetenv("LC_ALL");
        setenv("LANG", "C.UTF-8", 1);
        CCLocaleSetFile(nullptr);
    }
    void TearDown() override { CCLocaleSetFile(nullptr); }

private:
    // Members are built before SetUp runs and destroyed after TearDown, so they catch the values
    // from before the test and put them back last.
    SavedEnv lcAll_{"LC_ALL"};
    SavedEnv lang_{"LANG"};
};

TEST(CCLocaleTable, RowsHoldTheirFiveTexts) {
    // The rows whose cells are easy to get wrong: empty POSIX names, the
    // New Zealand row that borrows Australia's POSIX name, the Norwegian row
    // that glibc no longer knows, and the second "es" row.
    const CCLocaleRow rows[] = {
        {"zh", "", "", "", "chinese"},
        {"zh-tw", "", "", "", "chinese-traditional"},
        {"cs", "cs_CZ", "cs_CZ.iso88592", "", "czech"},
        {"en-nz", "en_AU", "", "en_NZ", "english-nz"},
        {"ja", "", "", "", "japanese"},
        {"no-bok", "", "", "", "norwegian-bokmal"},
        {"no", "no_NO", "no_NO.roman8", "no", "norwegian"},
        {"no-nyn", "", "", "no_NY", "norwegian-nynorsk"},
        {"sk", "sk_SK", "sk_SK.iso88592", "sk_SK", "slovak"},
        {"es-mx", "", "", "es_MX", "spanish-mexican"},
        {"es", "", "", "", "spanish-modern"},
    };
    // Rows are found by runtimeName and not by tag, as "es" stands in the table twice. A row with
    // a null tag ends the table, and the ASSERT stops the test there before its other fields are
    // compared.
    for (const CCLocaleRow& expected : rows) {
        SCOPED_TRACE(expected.runtimeName);
        const CCLocaleRow* row = CCLocaleTable;
        while (row->tag != nullptr && std::string(row->runtimeName) != expected.runtimeName) ++row;
        ASSERT_NE(row->tag, nullptr);
        EXPECT_STREQ(row->tag, expected.tag);
        EXPECT_STREQ(row->posix, expected.posix);
        EXPECT_STREQ(row->posixCodeSet, expected.posixCodeSet);
        EXPECT_STREQ(row->alias, expected.alias);
    }
}

// Walks the whole table and sends each runtime name through CCLocalePosixName, so a new row whose
// name cannot be mapped fails here without a case of its own.
TEST(CCLocaleTable, EveryRuntimeNameStandsForAPosixLocale) {
    int rows = 0;
    for (const CCLocaleRow* row = CCLocaleTable; row->tag != nullptr; ++row, ++rows) {
        SCOPED_TRACE(row->tag);
        ASSERT_NE(row->posix, nullptr);
        ASSERT_NE(row->runtimeName, nullptr);
        CCString posix;
        ASSERT_EQ(CCLocalePosixName(row->runtimeName, posix), 1);
        const std::string name = posix.GetString();
        EXPECT_EQ(name.substr(name.find('.')), ".UTF-8");
        EXPECT_GE(name.find('_'), 2u);
        // A row with a POSIX name of its own opens that locale, unless glibc
        // knows the country under another name.
        if (*row->posix != '\0' && std::string(row->runtimeName) != "english-nz" &&
            std::string(row->runtimeName) != "norwegian") {
            EXPECT_EQ(name, std::string(row->posix) + ".UTF-8");
        }
    }
    // Fixes the size of the table, so that a row added or lost by accident shows up. Change the
    // number together with the table.
    EXPECT_EQ(rows, 41);
}

// The lookup compares whole tags without regard to case and takes the first match, so the order of
// rows counts: "es" must find "spanish" before "spanish-modern".
TEST(CCLocaleTable, LookUpByTag) {
    struct Row {
        const char* name;
        const char* language;
        const char* runtimeName;  // null: not in the table
    };
    const Row rows[] = {
        {"exact", "de", "german"},
        {"case is ignored", "PT-BR", "portuguese-brazilian"},
        {"first of two rows wins", "es", "spanish"},
        {"New Zealand", "en-nz", "english-nz"},
        {"tag without a POSIX name of its own", "ja", "japanese"},
        {"unknown", "xx", nullptr},
        {"prefix is no match", "pt-b", nullptr},
        {"empty", "", nullptr},
        {"null", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const char* found = CCLocaleFromTable(row.language);
        if (row.runtimeName == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, row.runtimeName);
        }
    }
}

// The input may be a runtime name from the table or a POSIX name. For the latter, only the part
// between the dot and an @ is replaced: "de_DE.ISO-8859-15@euro" becomes "de_DE.UTF-8@euro".
TEST(CCLocalePosixName, MapsRuntimeAndPosixNames) {
    struct Row {
        const char* name;
        const char* runtimeName;
        const char* posix;  // null: stands for no POSIX locale
    };
    const Row rows[] = {
        {"runtime name", "german-swiss", "de_CH.UTF-8"},
        {"runtime name ignoring case", "Portuguese-Brazilian", "pt_BR.UTF-8"},
        {"Norwegian opens as Bokmal", "norwegian", "nb_NO.UTF-8"},
        {"New Zealand is no Australia", "english-nz", "en_NZ.UTF-8"},
        {"row without a POSIX name", "chinese", "zh_CN.UTF-8"},
        {"second Spanish row", "spanish-modern", "es_ES.UTF-8"},
        {"Nynorsk", "norwegian-nynorsk", "nn_NO.UTF-8"},
        {"POSIX name gets UTF-8", "de_AT", "de_AT.UTF-8"},
        {"code set becomes UTF-8", "de_DE.ISO-8859-1", "de_DE.UTF-8"},
        {"modifier stays", "de_DE.ISO-8859-15@euro", "de_DE.UTF-8@euro"},
        {"language alone", "fr", "fr.UTF-8"},
        {"three-letter language", "fil_PH", "fil_PH.UTF-8"},
        {"C", "C", "C.UTF-8"},
        {"POSIX", "POSIX", "C.UTF-8"},
        {"C with a code set", "C.utf8", "C.UTF-8"},
        {"Windows long form", "German_Germany.1252", nullptr},
        {"path-like text", "../../etc/passwd", nullptr},
        {"one letter", "d", nullptr},
        {"empty", "", nullptr},
        {"null", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts with a text in it, so the rows that map to nothing also prove that a failed call
        // empties the output instead of leaving the old name.
        CCString out("old");
        const int result = CCLocalePosixName(row.runtimeName, out);
        if (row.posix == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out.Length(), 0);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_STREQ(out.GetString(), row.posix);
        }
    }
}

TEST_F(LocaleTest, LookUpWithoutFileUsesTheTable) {
    EXPECT_STREQ(CCLookupLocale("PT-BR"), "portuguese-brazilian");
    EXPECT_STREQ(CCLookupLocale("es"), "spanish");
    EXPECT_EQ(CCLookupLocale("xx"), nullptr);
    EXPECT_EQ(CCLookupLocale(""), nullptr);
    EXPECT_EQ(CCLookupLocale(nullptr), nullptr);
    EXPECT_EQ(CCLocaleFromIni("de"), nullptr);
    CCLocaleRecordUnknown("xx");  // no file: nothing to record in, no crash
}

// Rows that name "de" without needs hold whether or not German is installed: equal texts stay
// equal in the default locale too, and a null text sorts before any other without regard to
// collation.
TEST_F(LocaleTest, Compare) {
    struct Row {
        const char* name;
        const char* language;
        const char* text1;
        const char* text2;
        int sign;
        const char* needs;  // POSIX locale the row needs, or null
    };
    // By code point B (0x42) comes before a (0x61), and z (0x7A) before a-umlaut (0xE4). German
    // turns both kinds of order round for its rows here, so a silent fall back to C.UTF-8 would
    // give them the wrong sign.
    const Row rows[] = {
        {"plain order", nullptr, "a", "b", -1, nullptr},
        {"equal", "de", "gleich", "gleich", 0, nullptr},
        {"C.UTF-8 orders by code point", "C", "B", "a", -1, nullptr},
        {"code point: umlaut after z", "C", "z", "\xC3\xA4", -1, nullptr},
        {"missing locale falls back to the default", "xx", "z", "\xC3\xA4", -1, nullptr},
        {"German: umlaut before b", "de", "\xC3\xA4", "b", -1, "de_DE.UTF-8"},
        {"German: case is secondary", "de", "a", "B", -1, "de_DE.UTF-8"},
        {"Swedish: umlaut after z", "sv", "z", "\xC3\xA4", -1, "sv_SE.UTF-8"},
        {"null first", "de", nullptr, "a", -1, nullptr},
        {"null second", "de", "a", nullptr, 1, nullptr},
        {"both null", "de", nullptr, nullptr, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs != nullptr && !Installed(row.needs)) {
            std::printf("skipped row \"%s\": %s is not installed\n", row.name, row.needs);
            continue;
        }
        EXPECT_EQ(Sign(CCLocaleCompare(row.language, row.text1, row.text2)), row.sign);
    }
}

// The wide variant takes UTF-16 text. Two different lone surrogates must not be turned into the
// same substitute character, or their row would give 0, and a null text sorts below even the empty
// one.
TEST_F(LocaleTest, CompareWideJoinsSurrogatePairs) {
    struct Row {
        const char* name;
        const char16_t* language;
        const char16_t* text1;
        const char16_t* text2;
        int sign;
        const char* needs;
    };
    const Row rows[] = {
        {"plain order", u"en", u"a", u"b", -1, nullptr},
        {"equal", u"en", u"\u20AC", u"\u20AC", 0, nullptr},
        // As units D83D sorts below FFFD; as the character U+1F600 above it.
        {"pair is one character", u"C", u"\U0001F600", u"\uFFFD", 1, nullptr},
        {"unpaired halves stay apart", u"C", u"\xD800", u"\xDC00", -1, nullptr},
        {"null language", nullptr, u"b", u"a", 1, nullptr},
        {"null text", u"en", nullptr, u"", -1, nullptr},
        {"German: umlaut before b", u"de", u"\u00E4", u"b", -1, "de_DE.UTF-8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs != nullptr && !Installed(row.needs)) {
            std::printf("skipped row \"%s\": %s is not installed\n", row.name, row.needs);
            continue;
        }
        EXPECT_EQ(Sign(CCLocaleCompareWide(row.language, row.text1, row.text2)), row.sign);
    }
}

TEST_F(LocaleTest, StringCompareLocale) {
    const CCString s("a");
    EXPECT_LT(s.CompareLocale("de", "b"), 0);
    EXPECT_EQ(s.CompareLocale("de", "a"), 0);
    // A null argument gives exactly -1 here, whereas CCLocaleCompare yields a positive sign for
    // "a" against null. Callers cannot swap one for the other without minding this.
    EXPECT_EQ(s.CompareLocale("de", nullptr), -1);
    EXPECT_LT(CCString().CompareLocale(nullptr, "a"), 0);  // the shared empty text

    const CCWString w(u"\U0001F600");
    EXPECT_GT(w.CompareLocale(u"C", u"\uFFFD"), 0);
    EXPECT_LT(w.Compare(u"\uFFFD"), 0);  // unit-wise it is the other way round
    EXPECT_EQ(w.CompareLocale(u"C", nullptr), -1);
    EXPECT_EQ(w.CompareLocale(nullptr, u"\U0001F600"), 0);
}

// The C library's own class functions are defined only for EOF and 0 to 255, so values outside
// that range must be turned away before they get there. 0x141 is chosen because its low byte is
// 0x41, the letter A: cutting it to a byte would wrongly report a letter.
TEST_F(LocaleTest, CharacterClasses) {
    struct Row {
        const char* name;
        int (*test)(const char*, int);
        int character;
        bool inClass;
    };
    const Row rows[] = {
        {"letter is alpha", CCLocaleIsAlpha, 'a', true},
        {"digit is no alpha", CCLocaleIsAlpha, '1', false},
        {"digit is alnum", CCLocaleIsAlnum, '7', true},
        {"blank is no alnum", CCLocaleIsAlnum, ' ', false},
        {"upper", CCLocaleIsUpper, 'Q', true},
        {"lower is no upper", CCLocaleIsUpper, 'q', false},
        {"UTF-8 lead byte is no letter", CCLocaleIsAlpha, 0xC3, false},
        {"EOF", CCLocaleIsAlpha, EOF, false},
        {"beyond a byte", CCLocaleIsAlpha, 0x141, false},
        {"negative", CCLocaleIsAlnum, -100, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compared with 0 because a class function may return any nonzero number for yes.
        EXPECT_EQ(row.test("de", row.character) != 0, row.inClass);
    }
}

// 5 March 2024, a Tuesday, 14:07:09.
struct tm SampleTime() {
    // Filled by hand, so every field has to agree with the others: years count from 1900 (124 is
    // 2024), months from 0 (2 is March), weekdays from Sunday as 0, and tm_yday is 31 + 29 + 5 - 1
    // = 64 in this leap year.
    struct tm time = {};
    time.tm_year = 124;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 14;
    time.tm_min = 7;
    time.tm_sec = 9;
    time.tm_wday = 2;
    time.tm_yday = 64;
    return time;
}

// A text that is no date in the accepted range is copied as it stands instead of failing. The size
// includes the terminator, so "garbage!!" in 5 bytes leaves the four letters "garb".
TEST_F(LocaleTest, FormatDate) {
    struct Row {
        const char* name;
        const char* date;
        int size;
        const char* out;
    };
    const Row rows[] = {
        {"valid date, weekday filled in", "20240305", 64, "Tuesday 05.03.2024"},
        {"time part after the date is ignored", "20240305123000", 64, "Tuesday 05.03.2024"},
        {"first and last years", "19800101", 64, "Tuesday 01.01.1980"},
        {"month 13 is copied", "20241305", 64, "20241305"},
        {"year 1979 is copied", "19791231", 64, "19791231"},
        {"year 2051 is copied", "20510101", 64, "20510101"},
        {"day 0 is copied", "20240300", 64, "20240300"},
        {"short text is copied", "2024035", 64, "2024035"},
        {"copy is cut to the buffer", "garbage!!", 5, "garb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<char> out(static_cast<size_t>(row.size) + 8, '#');
        CCFormatDate("en", out.data(), row.size, row.date, "%A %d.%m.%Y");
        EXPECT_STREQ(out.data(), row.out);
    }
    // One buffer goes through all three calls, so the single check at the end shows that a null
    // date, a null format and a zero size each leave it alone.
    char untouched[8] = "keep";
    CCFormatDate("en", untouched, sizeof untouched, nullptr, "%Y");
    CCFormatDate("en", untouched, sizeof untouched, "20240305", nullptr);
    CCFormatDate("en", untouched, 0, "20240305", "%Y");
    EXPECT_STREQ(untouched, "keep");
}

// The result counts bytes without the terminator, not characters: the German "05. M\xC3\xA4rz" has
// 8 characters but gives 9, as the umlaut takes two bytes.
TEST_F(LocaleTest, FormatTime) {
    struct Row {
        const char* name;
        const char* language;
        const char* format;
        int size;
        int result;
        const char* out;
        const char* needs;
    };
    // A result of 0 does not always mean an empty buffer. "2024" with its terminator takes 5
    // bytes, yet the call reports success only from size 15 on; at 14 it returns 0 and still
    // leaves the text, while at size 5 the longer date leaves nothing.
    const Row rows[] = {
        {"date", "de", "%Y-%m-%d", 64, 10, "2024-03-05", nullptr},
        {"names in the default locale", "xx", "%A, %d. %B %H:%M:%S", 84, 27, "Tuesday, 05. March 14:07:09", nullptr},
        {"UTF-8 in the format", "en", "%d \xE2\x82\xAC", 64, 6, "05 \xE2\x82\xAC", nullptr},
        {"just room for the round trip", "en", "%Y", 15, 4, "2024", nullptr},
        {"fits, but no room for the round trip", "en", "%Y", 14, 0, "2024", nullptr},
        {"does not fit at all", "en", "%Y-%m-%d", 5, 0, "", nullptr},
        {"invalid UTF-8 format", "en", "\xFF%Y", 64, 0, "", nullptr},
        // The format goes on as it stands when the code-page conversion
        // refuses it; the way back writes the character as two halves.
        {"four-byte form in the format", "en", "%Y \xF0\x9F\x98\x80", 64, 11, "2024 \xED\xA0\xBD\xED\xB8\x80", nullptr},
        {"empty format", "en", "", 64, 0, "", nullptr},
        {"German month", "de", "%d. %B", 64, 9, "05. M\xC3\xA4rz", "de_DE.UTF-8"},
        {"French day", "fr", "%A", 64, 5, "mardi", "fr_FR.UTF-8"},
    };
    const struct tm time = SampleTime();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs != nullptr && !Installed(row.needs)) {
            std::printf("skipped row \"%s\": %s is not installed\n", row.name, row.needs);
            continue;
        }
        // Eight marker bytes follow the size the function is told, so a write past the end changes
        // a marker instead of memory outside the vector.
        std::vector<char> out(static_cast<size_t>(row.size) + 8, '#');
        EXPECT_EQ(CCLocaleFormatTime(row.language, out.data(), row.size, row.format, &time), row.result);
        EXPECT_STREQ(out.data(), row.out);
        EXPECT_EQ(out[static_cast<size_t>(row.size)], '#');  // nothing written past the size
    }
}

// Zero size leaves the buffer untouched, while a null format or null time empties it. A null
// language is no error and means the user's default.
TEST_F(LocaleTest, FormatTimeNullArguments) {
    const struct tm time = SampleTime();
    char out[32] = "untouched";
    EXPECT_EQ(CCLocaleFormatTime("en", out, 0, "%Y", &time), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(CCLocaleFormatTime("en", nullptr, 32, "%Y", &time), 0);
    EXPECT_EQ(CCLocaleFormatTime("en", out, 32, nullptr, &time), 0);
    EXPECT_STREQ(out, "");
    // Puts text back, since the call before has emptied the buffer and the next check would
    // otherwise pass without anything being written.
    std::strcpy(out, "x");
    EXPECT_EQ(CCLocaleFormatTime("en", out, 32, "%Y", nullptr), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(CCLocaleFormatTime(nullptr, out, 32, "%Y", &time), 4);
    EXPECT_STREQ(out, "2024");
}

TEST_F(LocaleTest, ThreadLocaleStaysOnItsThreadAndKeepsNumbersInC) {
    // Copied into a string because a later setlocale call may overwrite the text it returned. The
    // query reports the process-wide locale and not the thread's, so the check after the loop
    // shows that no thread changed the former.
    const std::string processBefore = std::setlocale(LC_ALL, nullptr);
    CCString mainBefore;
    CCGetCurrentLocale(mainBefore);

    struct Row {
        const char* name;
        const char* language;
        const char* expected;  // the locale the thread ends up in
        const char* needs;
    };
    const Row rows[] = {
        {"unknown language: the default", "xx", "C.UTF-8", nullptr},
        {"null: the default", nullptr, "C.UTF-8", nullptr},
        {"C", "C", "C.UTF-8", nullptr},
        {"German", "de", "de_DE.UTF-8", "de_DE.UTF-8"},
        {"German Swiss", "de-ch", "de_CH.UTF-8", "de_CH.UTF-8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs != nullptr && !Installed(row.needs)) {
            std::printf("skipped row \"%s\": %s is not installed\n", row.name, row.needs);
            continue;
        }
        OnOwnThread([&] {
            EXPECT_EQ(CCSetThreadLocale(row.language), 1);
            CCString current;
            EXPECT_EQ(CCGetCurrentLocale(current), 1);
            EXPECT_STREQ(current.GetString(), row.expected);
            // Numbers keep the full stop whatever the language.
            char number[16];
            // With German number rules this would print "1,5", and strtod below would stop at the
            // full stop and return 2. Both directions are checked because text written on one
            // thread may be read on another.
            std::snprintf(number, sizeof number, "%.1f", 1.5);
            EXPECT_STREQ(number, "1.5");
            EXPECT_STREQ(nl_langinfo(RADIXCHAR), ".");
            EXPECT_DOUBLE_EQ(std::strtod("2.5", nullptr), 2.5);
            // The thread's text is UTF-8.
            EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
        });
    }
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), processBefore);
    CCString mainAfter;
    CCGetCurrentLocale(mainAfter);
    EXPECT_STREQ(mainAfter.GetString(), mainBefore.GetString());
}

// Every row changes the environment and expects the new default at once, so a default remembered
// from the first call would fail. An empty variable differs from a null one in the table: it is
// set, but must be passed over.
TEST_F(LocaleTest, UserDefaultComesFromTheEnvironment) {
    struct Row {
        const char* name;
        const char* lcAll;  // null: unset
        const char* lang;   // null: unset
        const char* expected;
        const char* needs;
    };
    const Row rows[] = {
        {"nothing set", nullptr, nullptr, "C.UTF-8", nullptr},
        {"LANG C", nullptr, "C", "C.UTF-8", nullptr},
        {"LANG not installed", nullptr, "xx_YY.UTF-8", "C.UTF-8", nullptr},
        {"LANG of no POSIX form", nullptr, "German_Germany.1252", "C.UTF-8", nullptr},
        {"LANG in another code set", nullptr, "de_DE.ISO-8859-1", "de_DE.UTF-8", "de_DE.UTF-8"},
        {"LC_ALL before LANG", "de_DE.UTF-8", "C", "de_DE.UTF-8", "de_DE.UTF-8"},
        {"empty LC_ALL is not set", "", "C.UTF-8", "C.UTF-8", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs != nullptr && !Installed(row.needs)) {
            std::printf("skipped row \"%s\": %s is not installed\n", row.name, row.needs);
            continue;
        }
        // The variables are changed before the row's thread starts, because setenv must not run
        // while another thread reads the environment.
        if (row.lcAll != nullptr) {
            setenv("LC_ALL", row.lcAll, 1);
        } else {
            unsetenv("LC_ALL");
        }
        if (row.lang != nullptr) {
            setenv("LANG", row.lang, 1);
        } else {
            unsetenv("LANG");
        }
        OnOwnThread([&] {
            CCSetThreadLocale(nullptr);
            CCString current;
            CCGetCurrentLocale(current);
            EXPECT_STREQ(current.GetString(), row.expected);
        });
    }
}

// Lookup and comparison have to work after the stop too, and stopping twice must do no harm. The
// file is cleared after the start and not before, since the start chooses one itself.
TEST_F(LocaleTest, StartAndStop) {
    EXPECT_EQ(CCLocaleStart(), 1);
    CCLocaleSetFile(nullptr);  // never the file beside the test program
    EXPECT_STREQ(CCLookupLocale("de"), "german");
    EXPECT_LT(CCLocaleCompare("de", "a", "b"), 0);
    CCLocaleStop();
    CCLocaleStop();  // a second stop finds nothing to remove
    EXPECT_LT(CCLocaleCompare("de", "a", "b"), 0);  // unserialised, still working
}

TEST_F(LocaleTest, ManyThreadsAtOnce) {
    ASSERT_EQ(CCLocaleStart(), 1);
    CCLocaleSetFile(nullptr);
    const struct tm time = SampleTime();
    std::vector<std::thread> threads;
    // Each thread counts in an element of its own and the vector is never resized while they run,
    // so no lock is needed. The counts are checked only after the threads have ended.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const char* languages[] = {"de", "fr", "xx", "pt-br"};
            for (int i = 0; i < 200; ++i) {
                // The thread number shifts the sequence, so at the same step the threads ask for
                // different languages: at i = 0 they take "de", "fr", "xx" and "pt-br".
                const char* language = languages[(t + i) % 4];
                CCSetThreadLocale(language);
                char out[64];
                // 10 is the length of "2024-03-05", the same in every language, so the check holds
                // even where a locale is not installed.
                if (CCLocaleFormatTime(language, out, sizeof out, "%Y-%m-%d", &time) != 10) ++failures[t];
                if (CCLocaleCompare(language, "a", "b") >= 0) ++failures[t];
                const char* found = CCLookupLocale(language);
                if ((found == nullptr) != (std::strcmp(language, "xx") == 0)) ++failures[t];
            }
        });
    }
    // All threads must be done before CCLocaleStop, so that none is still inside a locale call
    // when it runs.
    for (std::thread& thread : threads) thread.join();
    CCLocaleStop();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The settings file lives at C:\zq\zqlocale.ini of a fresh machine, read
// and written through the profile cache as in a started library.
class LocaleFileTest : public zqtest::SystemRootTest {
protected:
    // The Windows spelling of the file that the helpers below reach on the host as
    // drive_c/zq/zqlocale.ini; the two have to be changed together.
    static constexpr const char* kFile = "C:\\zq\\zqlocale.ini";

    void SetUp() override {
        unsetenv("LC_ALL");
        setenv("LANG", "C.UTF-8", 1);
        std::filesystem::create_directories(HostPath("drive_c/zq"));
        // The cache is started before the file is named and TearDown goes the opposite way, so
        // while a file is set the cache is there to serve it, except where a test stops it on
        // purpose.
        ASSERT_EQ(CCIniCacheStart(), 1);
        CCLocaleSetFile(kFile);
    }
    void TearDown() override {
        CCLocaleSetFile(nullptr);
        // Runs as a second stop after the test that has stopped the cache itself, so a repeated
        // stop has to be accepted.
        CCIniCacheStop();
    }

    // Writes by the host path and not through the profile calls, so the tests use it before their
    // first lookup.
    void WriteSettings(std::string_view content) const { WriteHostFile("drive_c/zq/zqlocale.ini", content); }
    bool SettingsExist() const { return std::filesystem::exists(HostPath("drive_c/zq/zqlocale.ini")); }

    // The file's lines without line ends and without empty lines.
    std::vector<std::string> SettingsLines() const {
        // Opened as binary so that the carriage returns are seen and removed here. A missing file
        // gives no lines at all rather than an error.
        std::ifstream in(HostPath("drive_c/zq/zqlocale.ini"), std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

private:
    SavedEnv lcAll_{"LC_ALL"};
    SavedEnv lang_{"LANG"};
};

// An empty value is an answer of its own: "es=" yields "" and hides the table's "spanish", while
// null is kept for a key the file does not have. CCLocaleFromIni alone never turns to the table.
TEST_F(LocaleFileTest, FileWinsOverTheTable) {
    WriteSettings("[windows]\r\nde=german-swiss\r\nes=\r\n");
    struct Row {
        const char* name;
        const char* language;
        const char* runtimeName;
    };
    const Row rows[] = {
        {"file value", "de", "german-swiss"},
        {"file key ignoring case", "DE", "german-swiss"},
        {"empty value stands", "es", ""},
        {"table when the file is silent", "pt-br", "portuguese-brazilian"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const char* found = CCLookupLocale(row.language);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found, row.runtimeName);
    }
    EXPECT_EQ(CCLocaleFromIni("pt-br"), nullptr);
    EXPECT_STREQ(CCLocaleFromIni("de"), "german-swiss");
}

// Unknown tags go under [xxxxxx], apart from the [windows] section that lookups read. Under
// [windows], "xx=" would count as an empty value, and the second lookup would return "" instead of
// null. The file is read straight after each lookup, so the record has to reach the disk without
// stopping the cache.
TEST_F(LocaleFileTest, UnknownLanguageIsRecordedOnce) {
    ASSERT_FALSE(SettingsExist());
    EXPECT_EQ(CCLookupLocale("xx"), nullptr);
    const std::vector<std::string> expected = {"[windows]", "[xxxxxx]", "xx="};
    EXPECT_EQ(SettingsLines(), expected);
    EXPECT_EQ(CCLookupLocale("xx"), nullptr);
    EXPECT_EQ(SettingsLines(), expected);
    EXPECT_EQ(CCLookupLocale("yy-zz"), nullptr);
    const std::vector<std::string> both = {"[windows]", "[xxxxxx]", "xx=", "yy-zz="};
    EXPECT_EQ(SettingsLines(), both);
}

TEST_F(LocaleFileTest, NamesThatAreNoTagsAreNotRecorded) {
    // Written as keys, several of these would change the file's meaning: "de=german" would read
    // back as a value for de, and "[windows]" as a section heading. The file must not even be
    // created for them.
    const char* names[] = {"[windows]", "de=german", "a;b", "a b", "\xC3\xA4", "x/y"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CCLookupLocale(name), nullptr);
        EXPECT_FALSE(SettingsExist());
    }
}

// The file's value may be a runtime name or a POSIX name. Comparing "a" with "B" tells which
// locale was used: by code point 0x61 is above 0x42 and gives 1, while Swedish puts a first and
// gives -1.
TEST_F(LocaleFileTest, FileValueChoosesTheLocale) {
    WriteSettings(
        "[windows]\r\n"
        "de=swedish\r\n"
        "fr=sv_SE\r\n"
        "it=\r\n"
        "nl=xx_YY\r\n"
        "pt=German_Germany.1252\r\n"
        "ru=../../tmp/x\r\n");
    struct Row {
        const char* name;
        const char* language;
        int sign;  // of a against B: 1 in code-point order, -1 in a real locale
        const char* needs;
    };
    const Row rows[] = {
        {"runtime name of the table", "de", -1, "sv_SE.UTF-8"},
        {"POSIX name", "fr", -1, "sv_SE.UTF-8"},
        {"empty value: the default", "it", 1, nullptr},
        {"not installed: the default", "nl", 1, nullptr},
        {"no POSIX form: the default", "pt", 1, nullptr},
        {"path: the default", "ru", 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs != nullptr && !Installed(row.needs)) {
            std::printf("skipped row \"%s\": %s is not installed\n", row.name, row.needs);
            continue;
        }
        EXPECT_EQ(Sign(CCLocaleCompare(row.language, "a", "B")), row.sign);
        OnOwnThread([&] {
            CCSetThreadLocale(row.language);
            CCString current;
            CCGetCurrentLocale(current);
            // The needs column serves twice: as the locale the row requires and as the one the
            // thread must end up in, with null standing for the default.
            EXPECT_STREQ(current.GetString(), row.needs != nullptr ? row.needs : "C.UTF-8");
        });
    }
}

// The language asked for stays "de", so the French weekday can only come from the file's entry.
// This also shows that formatting uses the same lookup as comparison.
TEST_F(LocaleFileTest, FileSendsGermanToFrench) {
    if (!Installed("fr_FR.UTF-8")) GTEST_SKIP() << "fr_FR.UTF-8 is not installed";
    WriteSettings("[windows]\r\nde=french\r\n");
    const struct tm time = SampleTime();
    char out[64];
    EXPECT_EQ(CCLocaleFormatTime("de", out, sizeof out, "%A", &time), 5);
    EXPECT_STREQ(out, "mardi");
}

TEST_F(LocaleFileTest, WithoutTheProfileCacheTheTableDecides) {
    WriteSettings("[windows]\r\nde=german-swiss\r\n");
    // The settings file remains on disk and stays set, but without the cache it is neither read
    // nor written: "de" gives the table's "german" and not "german-swiss", and the unknown "xx"
    // leaves no record.
    CCIniCacheStop();
    EXPECT_STREQ(CCLookupLocale("de"), "german");
    EXPECT_EQ(CCLookupLocale("xx"), nullptr);
    const std::vector<std::string> unchanged = {"[windows]", "de=german-swiss"};
    EXPECT_EQ(SettingsLines(), unchanged);
}

}  // namespace
