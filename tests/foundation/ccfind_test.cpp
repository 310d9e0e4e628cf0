/*
 * Runs the CCFind search calls over a real directory on the host and checks wildcard matching, the
 * record filled in for an entry, relative patterns and refused arguments. Before each test the
 * fixture creates drive_c/find with a set of small files and one subdirectory. Its Find helper
 * goes through the whole first, next and close sequence and collects names in a set, so the order
 * of results does not matter. Tests that inspect the record make those calls themselves.
 */
#include "foundation/ccfind.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/systemroot.h"
#include "tests/testsupport/systemroot.h"

namespace {

using Names = std::set<std::string>;

// The names supply near misses: a.txt.bak must stay out of *.txt, xy.c out of ?.c, and Data22 out
// of data?.
const char* const kFiles[] = {"README", "a.txt", "B.TXT", "a.txt.bak", "x.c", "xy.c", "data1", "Data22", ".hidden"};

class FindTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override {
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        // mkdir makes one level and fails if the parent is absent, so drive_c has to exist by now
        // and find has to precede sub.
        ASSERT_EQ(::mkdir(HostPath("drive_c/find").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(HostPath("drive_c/find/sub").c_str(), 0755), 0);
        for (const char* name : kFiles) WriteHostFile(std::string("drive_c/find/") + name, "12345");
    }

    // Every name a complete search finds.
    static Names Find(const char* pattern) {
        Names names;
        CCFindData data;
        CCFindHandle handle = CCFindFirstFile(pattern, &data);
        // A refused search and one without matches both give an empty set, so a row that expects
        // {} cannot tell them apart.
        if (handle == CC_INVALID_FIND_HANDLE) return names;
        // The first call has already filled data, so its name is stored before the next entry is
        // requested.
        do {
            names.insert(CCFindDataName(&data));
        } while (CCFindNextFile(handle, &data));
        EXPECT_NE(CCFindClose(handle), 0);
        return names;
    }
};

struct WildcardRow {
    const char* name;
    const char* pattern;  // last component, searched in C:\find
    Names expected;
};

TEST_F(FindTest, WildcardRules) {
    Names all = {".", "..", "sub"};
    all.insert(std::begin(kFiles), std::end(kFiles));
    const WildcardRow rows[] = {
        {"star finds everything", "*", all},
        {"star-dot-star also finds names without a dot", "*.*", all},
        {"extension ignores case", "*.txt", {"a.txt", "B.TXT"}},
        {"upper-case pattern", "*.TXT", {"a.txt", "B.TXT"}},
        {"question mark is one character", "?.c", {"x.c"}},
        {"two question marks", "??.c", {"xy.c"}},
        {"star inside", "d*a*", {"data1", "Data22"}},
        {"question mark at the end", "data?", {"data1"}},
        {"trailing dot-star may be empty", "a.txt.*", {"a.txt", "a.txt.bak"}},
        {"trailing dot finds names without extension", "*.", {".", "..", "README", "data1", "Data22", "sub"}},
        {"exact name ignores case", "readme", {"README"}},
        {"exact name with trailing dot", "readme.", {"README"}},
        {"leading dot", ".h*", {".hidden"}},
        {"dot entries by name", "..", {".."}},
        {"no match", "nothing*", {}},
        {"star must not overreach", "*.c.x", {}},
    };
    for (const WildcardRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Find((std::string("C:\\find\\") + row.pattern).c_str()), row.expected);
    }
}

TEST_F(FindTest, RecordHoldsKindAndSize) {
    CCFindData data;
    CCFindHandle handle = CCFindFirstFile("C:/find/sub", &data);
    ASSERT_NE(handle, CC_INVALID_FIND_HANDLE);
    EXPECT_STREQ(data.fileName, "sub");
    EXPECT_TRUE(data.attributes & CC_FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(data.size, 0u);
    // A name without wildcards matches one entry, so the next call returns 0; the handle still has
    // to be closed.
    EXPECT_EQ(CCFindNextFile(handle, &data), 0);
    EXPECT_NE(CCFindClose(handle), 0);

    ASSERT_EQ(::chmod(HostPath("drive_c/find/x.c").c_str(), 0444), 0);
    // The pattern's case differs from the file's, and the record must give the name as it is
    // stored on disk.
    handle = CCFindFirstFile("C:\\find\\X.C", &data);
    ASSERT_NE(handle, CC_INVALID_FIND_HANDLE);
    EXPECT_STREQ(CCFindDataName(&data), "x.c");
    EXPECT_EQ(data.size, 5u);
    EXPECT_EQ(data.attributes, CC_FILE_ATTRIBUTE_READONLY);
    EXPECT_GT(data.lastWriteTime, 0);
    CCFindClose(handle);

    handle = CCFindFirstFile("C:\\find\\xy.c", &data);
    ASSERT_NE(handle, CC_INVALID_FIND_HANDLE);
    // Equality, not a bit test: NORMAL has to stand alone, as READONLY does above.
    EXPECT_EQ(data.attributes, CC_FILE_ATTRIBUTE_NORMAL);
    CCFindClose(handle);
}

TEST_F(FindTest, PatternWithoutDirectorySearchesTheCurrentOne) {
    ASSERT_EQ(::chdir(HostPath("drive_c/find").c_str()), 0);
    EXPECT_EQ(Find("*.c"), (Names{"x.c", "xy.c"}));
}

TEST_F(FindTest, FailuresGiveTheInvalidHandle) {
    CCFindData data;
    EXPECT_EQ(CCFindFirstFile("C:\\missing\\*", &data), CC_INVALID_FIND_HANDLE);
    // The directory exists, but nothing follows the last separator, so there is no pattern to
    // search for.
    EXPECT_EQ(CCFindFirstFile("C:\\find\\", &data), CC_INVALID_FIND_HANDLE);
    EXPECT_EQ(CCFindFirstFile("", &data), CC_INVALID_FIND_HANDLE);
    EXPECT_EQ(CCFindFirstFile(nullptr, &data), CC_INVALID_FIND_HANDLE);
    EXPECT_EQ(CCFindFirstFile("C:\\find\\*", nullptr), CC_INVALID_FIND_HANDLE);
    EXPECT_EQ(CCFindNextFile(CC_INVALID_FIND_HANDLE, &data), 0);
    EXPECT_EQ(CCFindClose(CC_INVALID_FIND_HANDLE), 0);
    EXPECT_EQ(CCFindDataName(nullptr), nullptr);
}

}  // namespace
