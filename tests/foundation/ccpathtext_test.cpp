/*
 * Checks the path helpers as pure text work, so no file has to exist for any path used here. Most
 * tests walk a table whose rows carry a name for the failure trace, and compare both the return
 * value and the text left in the output. Sizes are counted in bytes with the terminating NUL, and
 * the tests sit right at those limits. What a refused call leaves behind differs: joins,
 * collapsing and dot resolution keep the old text, while CCMakePath empties its output.
 */
#include "foundation/ccpathtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One join. The row for 259 characters also holds null here, although it is expected to succeed;
// the loop puts its real text in.
struct CombineRow {
    const char* name;
    const char* base;
    const char* relative;
    const char* expected;  // null: refused
};

TEST(PathCombineTest, JoinsConvertsAndCollapses) {
    const std::string long200(200, 'a');
    // 200 + 1 + 59 gives 260 characters, or 261 bytes with the NUL, one more than the buffer
    // takes. With 58 the sum is 259 characters and 260 bytes, which just fits.
    const std::string long59(59, 'b');
    const std::string long58(58, 'b');
    const CombineRow rows[] = {
        {"trailing backslash and slash in the relative text", "C:\\Program Files\\", "x/y.ini",
         "C:\\Program Files\\x\\y.ini"},
        {"empty base gives the relative text, normalised", "", "a/b", "a\\b"},
        {"relative text rooted", "C:\\dir", "\\file", "C:\\dir\\file"},
        {"plain join", "C:\\dir", "file", "C:\\dir\\file"},
        {"network path collapses to one backslash", "\\\\server\\share", "f", "\\server\\share\\f"},
        {"runs inside collapse", "C:\\a\\\\b", "c//d", "C:\\a\\b\\c\\d"},
        {"empty relative text keeps a separator", "C:\\dir", "", "C:\\dir\\"},
        {"both empty", "", "", ""},
        {"exactly 259 characters fit", long200.c_str(), long58.c_str(), nullptr},  // set below
        {"260 characters are refused", long200.c_str(), long59.c_str(), nullptr},
    };
    std::string fits = long200 + "\\" + long58;
    ASSERT_EQ(fits.size(), 259u);
    for (const CombineRow& row : rows) {
        SCOPED_TRACE(row.name);
        const char* expected = row.expected;
        // The row is recognised by its name, so renaming it without changing this text would turn
        // it into a row that expects a refusal.
        if (std::strcmp(row.name, "exactly 259 characters fit") == 0) expected = fits.c_str();
        char buffer[CC_PATH_BUFFER];
        std::snprintf(buffer, sizeof buffer, "%s", row.base);
        // The buffer is both the base and the output: the join happens in place, and on success
        // the same pointer comes back.
        char* result = CCPathCombineBuf(buffer, row.relative, sizeof buffer);
        if (expected == nullptr) {
            EXPECT_EQ(result, nullptr);
            EXPECT_STREQ(buffer, row.base) << "a refused join keeps the caller's text";
        } else {
            EXPECT_EQ(result, buffer);
            EXPECT_STREQ(buffer, expected);
        }

        // The CCString form takes no size, yet it must agree with the buffer form on each row,
        // including the refusal of 260 characters, where the string keeps its base.
        CCString path(row.base);
        CCPathCombine(path, row.relative);
        EXPECT_STREQ(path.GetString(), expected != nullptr ? expected : row.base);
    }
}

TEST(PathCombineTest, NeverWritesPastTheGivenSize) {
    // Filled with '#' so that a byte written past the size on offer shows up as a changed mark.
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    std::strcpy(buffer, "C:\\dir");
    // "C:\dir\abcdef" needs 14 bytes; offer 13 of the 16.
    EXPECT_EQ(CCPathCombineBuf(buffer, "abcdef", 13), nullptr);
    EXPECT_STREQ(buffer, "C:\\dir");
    // With 13 bytes offered, index 13 is the first one out of bounds, and it is where the NUL of
    // the full join would have landed.
    EXPECT_EQ(buffer[13], '#');
    // Works on the text the refused call left behind: had that call changed "C:\dir", this join
    // would give something else.
    EXPECT_EQ(CCPathCombineBuf(buffer, "abcdef", 14), buffer);
    EXPECT_STREQ(buffer, "C:\\dir\\abcdef");
    EXPECT_EQ(buffer[14], '#');

    EXPECT_EQ(CCPathCombineBuf(nullptr, "a", 10), nullptr);
    EXPECT_EQ(CCPathCombineBuf(buffer, nullptr, 10), nullptr);
}

TEST(PathTextTest, SlashConversion) {
    CCString text("a/b\\c/");
    EXPECT_STREQ(CCToBackslashes(text).GetString(), "a\\b\\c\\");
    EXPECT_STREQ(CCToForwardSlashes(text).GetString(), "a/b/c/");
    CCString empty;
    EXPECT_STREQ(CCToBackslashes(empty).GetString(), "");

    // An array rather than a literal, because the Buf forms change the text where it stands and
    // return the pointer they were given.
    char buffer[] = "x/y\\z";
    EXPECT_EQ(CCToBackslashesBuf(buffer), buffer);
    EXPECT_STREQ(buffer, "x\\y\\z");
    EXPECT_EQ(CCToForwardSlashesBuf(buffer), buffer);
    EXPECT_STREQ(buffer, "x/y/z");
    EXPECT_EQ(CCToBackslashesBuf(nullptr), nullptr);
    EXPECT_EQ(CCToForwardSlashesBuf(nullptr), nullptr);
}

// The result is 1 for a copy and 0 for a refusal. A run of any length shrinks to one backslash,
// also at the start, so a network path loses its double lead: "\\server" becomes "\server". An
// empty source counts as a refusal too.
TEST(PathTextTest, CollapseBackslashes) {
    char out[CC_PATH_BUFFER];
    EXPECT_EQ(CCCollapseBackslashes(out, "\\\\server\\share", sizeof out), 1);
    EXPECT_STREQ(out, "\\server\\share");
    EXPECT_EQ(CCCollapseBackslashes(out, "a\\\\\\b\\", sizeof out), 1);
    EXPECT_STREQ(out, "a\\b\\");
    EXPECT_EQ(CCCollapseBackslashes(out, "", sizeof out), 0);
    EXPECT_EQ(CCCollapseBackslashes(out, nullptr, sizeof out), 0);
    EXPECT_EQ(CCCollapseBackslashes(nullptr, "a", 5), 0);

    // A known text in the output shows that the refusal below writes nothing, not even a shortened
    // copy.
    std::strcpy(out, "old");
    EXPECT_EQ(CCCollapseBackslashes(out, "abcd", 4), 0) << "four characters and the NUL need 5";
    EXPECT_STREQ(out, "old");
    EXPECT_EQ(CCCollapseBackslashes(out, "abcd", 5), 1);
    EXPECT_EQ(CCCollapseBackslashes(out, std::string(260, 'x').c_str(), sizeof out), 0);
}

// One path and its four parts. Separators stay with their part: the drive keeps its colon, the
// directory its last slash and the extension its dot. "c:/dir/file.tar.gz" gives "c:", "/dir/",
// "file.tar" and ".gz", so the last dot of the name decides.
struct SplitRow {
    const char* name;
    const char* path;
    const char* drive;
    const char* directory;
    const char* fileName;
    const char* extension;
};

TEST(SplitPathTest, PartsAndTheirReassembly) {
    const SplitRow rows[] = {
        {"full path", "C:\\W\\zqokiv.db", "C:", "\\W\\", "zqokiv", ".db"},
        {"forward slashes", "c:/dir/file.tar.gz", "c:", "/dir/", "file.tar", ".gz"},
        {"no drive", "\\a\\b", "", "\\a\\", "b", ""},
        {"relative name", "name.txt", "", "", "name", ".txt"},
        {"leading dot is an extension", "dir\\.profile", "", "dir\\", "", ".profile"},
        {"dot in a directory only", "a.b\\c", "", "a.b\\", "c", ""},
        {"directory alone", "C:\\dir\\", "C:", "\\dir\\", "", ""},
        {"drive alone", "C:", "C:", "", "", ""},
        {"drive-relative", "C:file", "C:", "", "file", ""},
        {"empty", "", "", "", "", ""},
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE(row.name);
        CCPathParts parts;
        // Filled with 'x' so that a part the split fails to set or to terminate cannot pass for an
        // empty one.
        std::memset(&parts, 'x', sizeof parts);
        CCSplitPath(row.path, &parts);
        EXPECT_STREQ(parts.drive, row.drive);
        EXPECT_STREQ(parts.directory, row.directory);
        EXPECT_STREQ(parts.name, row.fileName);
        EXPECT_STREQ(parts.extension, row.extension);

        char out[CC_PATH_BUFFER];
        // Joining the parts must give the path back byte for byte. So CCMakePath may add no
        // separator after a directory that already ends in one, and none at all when the directory
        // is empty, as in "C:file".
        EXPECT_EQ(CCMakePath(out, &parts, sizeof out), 1);
        EXPECT_STREQ(out, row.path);
    }
}

// A null path still sets the four parts to empty strings. An overlong name is cut to 255
// characters, not refused, and the extension after the cut is still found.
TEST(SplitPathTest, NullAndOverlongParts) {
    CCPathParts parts;
    std::memset(&parts, 'x', sizeof parts);
    CCSplitPath(nullptr, &parts);
    EXPECT_STREQ(parts.drive, "");
    EXPECT_STREQ(parts.directory, "");
    EXPECT_STREQ(parts.name, "");
    EXPECT_STREQ(parts.extension, "");
    CCSplitPath("C:\\x", nullptr);  // must not crash

    const std::string longName(300, 'n');
    CCSplitPath(("C:\\" + longName + ".e").c_str(), &parts);
    EXPECT_EQ(std::strlen(parts.name), 255u);
    EXPECT_STREQ(parts.extension, ".e");
}

// Here the directory lacks its last backslash and the extension its dot, and CCMakePath supplies
// both. Null parts count as an empty path and succeed.
TEST(MakePathTest, AddsSeparatorAndDot) {
    CCPathParts parts = {};
    std::strcpy(parts.drive, "C:");
    std::strcpy(parts.directory, "\\W");
    std::strcpy(parts.name, "zqokiv");
    std::strcpy(parts.extension, "lck");
    char out[CC_PATH_BUFFER];
    ASSERT_EQ(CCMakePath(out, &parts, sizeof out), 1);
    EXPECT_STREQ(out, "C:\\W\\zqokiv.lck");

    EXPECT_EQ(CCMakePath(out, nullptr, sizeof out), 1);
    EXPECT_STREQ(out, "");

    char small[8];
    std::memset(small, '#', sizeof small);
    // The full path is 15 characters and needs 16 bytes. With 6 on offer the output becomes empty,
    // and the byte at index 6 stays as it was.
    EXPECT_EQ(CCMakePath(small, &parts, 6), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(small[6], '#');
    EXPECT_EQ(CCMakePath(nullptr, &parts, 6), 0);
}

// One path and its resolved form. A ".." at the root has nothing to remove and is dropped: in
// "\a\..\..\b" the first takes away "a", the second does nothing, and "\b" is left.
struct DotsRow {
    const char* name;
    const char* path;
    const char* expected;  // null: refused
};

TEST(ResolveDotsTest, Table) {
    const DotsRow rows[] = {
        {"dot and dot-dot", "\\a\\b\\..\\.\\c", "\\a\\c"},
        {"dot-dot above the root", "\\..", "\\"},
        {"dot-dot beyond the first name", "\\a\\..\\..\\b", "\\b"},
        {"empty components vanish", "\\\\a\\\\b\\", "\\a\\b"},
        {"root alone", "\\", "\\"},
        {"dots inside names stay", "\\a..b\\.c\\...", "\\a..b\\.c\\..."},
        {"relative text refused", "a\\b", nullptr},
        {"empty refused", "", nullptr},
    };
    for (const DotsRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Set anew for each row, so that a refused row can show that its output was not written.
        char out[CC_PATH_BUFFER] = "untouched";
        int result = CCResolveDots(out, row.path, sizeof out);
        if (row.expected == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_STREQ(out, "untouched");
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_STREQ(out, row.expected);
        }
    }
    char small[4] = "abc";
    // "\abcd" needs 6 bytes and only 4 are offered.
    EXPECT_EQ(CCResolveDots(small, "\\abcd", sizeof small), 0);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(CCResolveDots(nullptr, "\\a", 5), 0);
    EXPECT_EQ(CCResolveDots(small, nullptr, 4), 0);
}

// The drive is kept and the rest follows the dot rules tested above, so "C:\.." stops at "C:\".
// The rest must begin with a backslash, which is why the drive-relative "C:a\b" is refused.
TEST(NormalizePathTest, DriveAndResolvedRest) {
    char out[CC_PATH_BUFFER];
    EXPECT_EQ(CCNormalizePath(out, "C:\\a\\..\\b\\.\\c", sizeof out), 1);
    EXPECT_STREQ(out, "C:\\b\\c");
    EXPECT_EQ(CCNormalizePath(out, "C:\\..", sizeof out), 1);
    EXPECT_STREQ(out, "C:\\");
    EXPECT_EQ(CCNormalizePath(out, "C:a\\b", sizeof out), 0);
    EXPECT_EQ(CCNormalizePath(out, "C", sizeof out), 0);
    EXPECT_EQ(CCNormalizePath(out, "", sizeof out), 0);
    EXPECT_EQ(CCNormalizePath(out, nullptr, sizeof out), 0);
    EXPECT_EQ(CCNormalizePath(out, "C:\\a", 2), 0);
    EXPECT_EQ(CCNormalizePath(out, "C:\\abc", 5), 0) << "C:\\abc needs 7 bytes";
}

// The position lives in the caller's state pointer, not in the function, so two scans can take
// turns. The first call passes the text, later ones pass null. Delimiters at the ends and in runs
// yield no empty tokens: "  a,b ,,c  " gives a, b and c.
TEST(TokenizeTest, InterleavedScans) {
    char first[] = "  a,b ,,c  ";
    char second[] = "x;y";
    char* state1 = nullptr;
    char* state2 = nullptr;
    EXPECT_STREQ(CCTokenize(first, " ,", &state1), "a");
    EXPECT_STREQ(CCTokenize(second, ";", &state2), "x");
    EXPECT_STREQ(CCTokenize(nullptr, " ,", &state1), "b");
    EXPECT_STREQ(CCTokenize(nullptr, ";", &state2), "y");
    EXPECT_STREQ(CCTokenize(nullptr, " ,", &state1), "c");
    EXPECT_EQ(CCTokenize(nullptr, " ,", &state1), nullptr);
    EXPECT_EQ(CCTokenize(nullptr, ";", &state2), nullptr);
    EXPECT_EQ(CCTokenize(nullptr, ";", &state2), nullptr) << "an exhausted scan stays exhausted";

    char empty[] = ",,,";
    char* state3 = nullptr;
    EXPECT_EQ(CCTokenize(empty, ",", &state3), nullptr);
    EXPECT_EQ(CCTokenize(first, nullptr, &state3), nullptr);
    EXPECT_EQ(CCTokenize(first, ",", nullptr), nullptr);
    // No text and no earlier state: there is no scan to continue, so the result is null.
    char* unset = nullptr;
    EXPECT_EQ(CCTokenize(nullptr, ",", &unset), nullptr);
}

}  // namespace
