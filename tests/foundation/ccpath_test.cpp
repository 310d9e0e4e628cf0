/*
 * Checks CCPath, which stores a path with backslashes and splits it into drive, directory, name,
 * extension, parent and leaf. One table of expected parts is run through the constructors and
 * setters; further tests cover joining, comparing, climbing to the root and the operations on
 * files. The file tests work in a system root owned by the fixture, where drive_c is the C: drive,
 * and check effects through host paths so that the class is not judged by its own answers. Setting
 * or appending splits the text again, whereas stripping or adding a trailing separator changes the
 * full text alone.
 */
#include "foundation/ccpath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/ccstringlist.h"
#include "platform/environment.h"
#include "platform/processinfo.h"
#include "platform/systemroot.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

// ------------------------------------------------------------ the split

struct SplitRow {
    const char* name;
    const char* text;
    // The stored text: slashes have become backslashes, but doubled and trailing separators stay
    // as given.
    const char* full;
    const char* drive;
    const char* directory;
    const char* base;  // GetName
    // Includes its dot, so a name that ends in a dot has the extension "." and name plus extension
    // always rebuild the last part of the text.
    const char* extension;
    const char* parent;
    const char* leaf;
};

// Drive, directory, name and extension agree with Python's ntpath
// (splitdrive, dirname, splitext of basename) except where a row says so;
// parent and leaf follow this class's own rules for trailing separators.
const SplitRow kSplitRows[] = {
    {"full example", "C:\\dir\\sub\\file.txt", "C:\\dir\\sub\\file.txt", "C:", "\\dir\\sub\\", "file", ".txt",
     "C:\\dir\\sub\\", "file.txt"},
    {"forward slashes stored as backslashes", "c:/dir/file.tar.gz", "c:\\dir\\file.tar.gz", "c:", "\\dir\\",
     "file.tar", ".gz", "c:\\dir\\", "file.tar.gz"},
    {"mixed separators", "x/y\\z", "x\\y\\z", "", "x\\y\\", "z", "", "x\\y\\", "z"},
    {"leading dot is no extension", ".profile", ".profile", "", "", ".profile", "", "", ".profile"},
    {"leading dot after a directory", "dir\\.profile", "dir\\.profile", "", "dir\\", ".profile", "", "dir\\",
     ".profile"},
    {"dot in a directory only", "a.b\\c", "a.b\\c", "", "a.b\\", "c", "", "a.b\\", "c"},
    {"dot in a directory with trailing separator", "C:\\dir.x\\", "C:\\dir.x\\", "C:", "\\dir.x\\", "", "",
     "C:\\", "dir.x"},
    {"trailing dot", "dir.d\\file.", "dir.d\\file.", "", "dir.d\\", "file", ".", "dir.d\\", "file."},
    {"double dot inside", "a..b", "a..b", "", "", "a.", ".b", "", "a..b"},
    // ntpath skips every leading dot ('..abc', ''); here only a dot at the
    // very start is skipped.
    {"two leading dots", "..abc", "..abc", "", "", ".", ".abc", "", "..abc"},
    {"drive only", "C:", "C:", "C:", "", "", "", "C:", ""},
    {"drive root", "C:\\", "C:\\", "C:", "\\", "", "", "C:\\", ""},
    {"lone separator", "\\", "\\", "", "\\", "", "", "\\", ""},
    {"lone slash", "/", "\\", "", "\\", "", "", "\\", ""},
    {"drive relative file", "C:file.txt", "C:file.txt", "C:", "", "file", ".txt", "C:", "file.txt"},
    {"drive relative directory", "C:abc\\", "C:abc\\", "C:", "abc\\", "", "", "C:", "abc"},
    {"relative directory", "abc\\", "abc\\", "", "abc\\", "", "", "", "abc"},
    {"relative two levels with trailing separator", "dir\\sub\\", "dir\\sub\\", "", "dir\\sub\\", "", "", "dir\\",
     "sub"},
    {"absolute directory with trailing separator", "C:\\a\\b\\", "C:\\a\\b\\", "C:", "\\a\\b\\", "", "",
     "C:\\a\\", "b"},
    {"plain name", "file", "file", "", "", "file", "", "", "file"},
    {"empty", "", "", "", "", "", "", "", ""},
    // ntpath takes '\\server\share' as a drive; here only 'X:' is one.
    {"network path", "\\\\server\\share\\f.x", "\\\\server\\share\\f.x", "", "\\\\server\\share\\", "f", ".x",
     "\\\\server\\share\\", "f.x"},
    // ntpath again: '\\' is the start of a network drive there.
    {"two separators", "\\\\", "\\\\", "", "\\\\", "", "", "\\", ""},
    {"doubled separator inside", "a\\\\b", "a\\\\b", "", "a\\\\", "b", "", "a\\\\", "b"},
    {"doubled trailing separator", "C:\\a\\\\", "C:\\a\\\\", "C:", "\\a\\\\", "", "", "C:\\a\\", ""},
    // A colon after a separator: the directory would end before it begins.
    // No oracle: ntpath reads this text differently again.
    {"separator before colon", "\\:x", "\\:x", "\\:", "", "x", "", "\\", ":x"},
};

// Compares every part at once, so a setter that refreshes some parts and leaves another stale is
// caught. GetPath and FullPath must give the same text.
void ExpectParts(const CCPath& path, const SplitRow& row) {
    EXPECT_STREQ(path.FullPath(), row.full);
    EXPECT_STREQ(path.GetPath(), row.full);
    EXPECT_EQ(path.Length(), static_cast<int>(std::string(row.full).size()));
    EXPECT_STREQ(path.GetDrive(), row.drive);
    EXPECT_STREQ(path.GetDirectory(), row.directory);
    EXPECT_STREQ(path.GetName(), row.base);
    EXPECT_STREQ(path.GetExtension(), row.extension);
    EXPECT_STREQ(path.GetParent(), row.parent);
    EXPECT_STREQ(path.GetLeaf(), row.leaf);
}

TEST(CCPathSplitTest, PartsOfEveryForm) {
    for (const SplitRow& row : kSplitRows) {
        SCOPED_TRACE(row.name);
        ExpectParts(CCPath(row.text), row);
    }
}

TEST(CCPathSplitTest, EverySetterSplitsAgain) {
    for (const SplitRow& row : kSplitRows) {
        SCOPED_TRACE(row.name);
        // Start from a path whose parts would all be wrong if left behind.
        CCPath byText("Q:\\old\\stale.bin");
        byText = row.text;
        ExpectParts(byText, row);

        CCPath byString("Q:\\old\\stale.bin");
        byString = CCString(row.text);
        ExpectParts(byString, row);
        // Construction is checked next to assignment, since the two could split differently.
        ExpectParts(CCPath(CCString(row.text)), row);

        CCPath byPath("Q:\\old\\stale.bin");
        const CCPath source(row.text);
        byPath = source;
        ExpectParts(byPath, row);
        ExpectParts(CCPath(source), row);

        CCPath bySet("Q:\\old\\stale.bin");
        bySet.Set(row.text);
        ExpectParts(bySet, row);
    }
}

TEST(CCPathSplitTest, NullAndSelfAssignment) {
    const SplitRow empty = {"empty", "", "", "", "", "", "", "", ""};
    CCPath path("C:\\a\\b.txt");
    path.Set(nullptr);
    ExpectParts(path, empty);
    ExpectParts(CCPath(), empty);
    ExpectParts(CCPath(static_cast<const char*>(nullptr)), empty);

    path = "C:\\a\\b.txt";
    const CCPath& same = path;
    // Source and target are one object here; clearing the target before reading the source would
    // lose the text. The reference keeps the assignment from looking like a plain self-assignment
    // to the compiler.
    path = same;
    EXPECT_STREQ(path.FullPath(), "C:\\a\\b.txt");
    EXPECT_STREQ(path.GetLeaf(), "b.txt");

    // A path set from one of its own parts.
    path.Set(path.GetParent());
    EXPECT_STREQ(path.FullPath(), "C:\\a\\");
    EXPECT_STREQ(path.GetLeaf(), "a");
    path.Set(path.FullPath());
    EXPECT_STREQ(path.FullPath(), "C:\\a\\");
}

// ------------------------------------------------------------ building

TEST(CCPathBuildTest, AppendJoinsWithExactlyOneSeparator) {
    struct Row {
        const char* name;
        const char* path;
        const char* component;
        const char* full;
        const char* leaf;
    };
    // Separators at the end of the path are reduced to one, but those that open the component are
    // kept, so C:\a and \x give C:\a\\x. An empty path gets no separator, which keeps "x"
    // relative, while a lone separator stays and gives \x.
    const Row rows[] = {
        {"trailing separators collapse", "C:\\a\\\\", "x", "C:\\a\\x", "x"},
        {"empty path takes the component", "", "x", "x", "x"},
        {"component kept unchanged", "C:\\a", "\\x", "C:\\a\\\\x", "x"},
        {"empty component ends in a separator", "C:\\a", "", "C:\\a\\", "a"},
        {"null component counts as empty", "C:\\a", nullptr, "C:\\a\\", "a"},
        {"drive root", "C:\\", "x", "C:\\x", "x"},
        {"drive only", "C:", "x", "C:\\x", "x"},
        {"lone separator", "\\", "x", "\\x", "x"},
        {"slashes in the component", "C:\\a", "b/c.txt", "C:\\a\\b\\c.txt", "c.txt"},
        {"empty onto empty", "", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCPath path(row.path);
        // The returned text is compared as well as FullPath below, because callers may use either.
        EXPECT_STREQ(path.Append(row.component), row.full);
        EXPECT_STREQ(path.FullPath(), row.full);
        EXPECT_STREQ(path.GetLeaf(), row.leaf);
    }
}

TEST(CCPathBuildTest, AppendTextAddsNoSeparator) {
    CCPath path("C:\\a\\file");
    EXPECT_STREQ(path.AppendText(".bak"), "C:\\a\\file.bak");
    EXPECT_STREQ(path.GetExtension(), ".bak");
    // The slash is turned into a backslash and the text is split again, so what was the leaf
    // file.bak becomes part of the directory.
    EXPECT_STREQ(path.AppendText("/x"), "C:\\a\\file.bak\\x");
    EXPECT_STREQ(path.GetLeaf(), "x");
    EXPECT_STREQ(path.AppendText(nullptr), "C:\\a\\file.bak\\x");
}

TEST(CCPathBuildTest, TrailingSeparatorsChangeOnlyTheFullPath) {
    CCPath path("C:\\a\\b\\");
    EXPECT_STREQ(path.StripTrailingSeparators(), "C:\\a\\b");
    // The parts still describe the text as it was set.
    EXPECT_STREQ(path.GetDirectory(), "\\a\\b\\");
    EXPECT_STREQ(path.GetParent(), "C:\\a\\");
    EXPECT_STREQ(path.GetLeaf(), "b");
    // Length follows the shortened text, C:\a\b with 6 characters, although the parts above do
    // not.
    EXPECT_EQ(path.Length(), 6);
    EXPECT_STREQ(path.AddTrailingSeparator(), "C:\\a\\b\\");
    // A second call adds nothing, so the function may be repeated without harm.
    EXPECT_STREQ(path.AddTrailingSeparator(), "C:\\a\\b\\");

    CCPath empty;
    EXPECT_STREQ(empty.StripTrailingSeparators(), "");
    // An empty text becomes a lone separator and so turns from relative to rooted; Append avoids
    // this by adding no separator to an empty path.
    EXPECT_STREQ(empty.AddTrailingSeparator(), "\\");
}

TEST(CCPathBuildTest, StringOperations) {
    struct Row {
        const char* name;
        const char* text;
        const char* stripped;
        const char* withSeparator;
        const char* withComponent;  // AppendComponent(text, "x")
    };
    // These helpers work on a plain string that has not been normalized and know only the
    // backslash, so "a/" is not seen as ending in a separator and becomes a/\.
    const Row rows[] = {
        {"empty", "", "", "\\", "x"},
        {"plain", "a", "a", "a\\", "a\\x"},
        {"one trailing", "a\\", "a", "a\\", "a\\x"},
        {"several trailing", "a\\\\\\", "a", "a\\", "a\\x"},
        {"only separators", "\\\\", "", "\\", "\\x"},
        {"slash is not stripped", "a/", "a/", "a/\\", "a/\\x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCString text(row.text);
        CCPath::StripSeparators(text);
        EXPECT_STREQ(text.GetString(), row.stripped);
        EXPECT_EQ(text.Length(), static_cast<int>(std::string(row.stripped).size()));

        // Each helper changes the string in place, so the text is restored before the next one.
        text = row.text;
        CCPath::AddSeparator(text);
        EXPECT_STREQ(text.GetString(), row.withSeparator);

        text = row.text;
        CCPath::AppendComponent(text, "x");
        EXPECT_STREQ(text.GetString(), row.withComponent);
    }

    CCString slashes("/a/b\\c/");
    // Slashes are replaced one for one; none is added or dropped, and backslashes already there
    // stay.
    CCPath::NormalizeSeparators(slashes);
    EXPECT_STREQ(slashes.GetString(), "\\a\\b\\c\\");
}

TEST(CCPathBuildTest, IsEqualIsExactAndCaseSensitive) {
    const CCPath path("C:/Dir/File");
    EXPECT_TRUE(path.IsEqual("C:\\Dir\\File"));
    EXPECT_TRUE(path.IsEqual(CCString("C:\\Dir\\File")));
    // Both sides were normalized when they were built, so this matches, while the same text passed
    // as a plain string below does not.
    EXPECT_TRUE(path.IsEqual(CCPath("C:/Dir/File")));
    EXPECT_FALSE(path.IsEqual("c:\\dir\\file"));
    EXPECT_FALSE(path.IsEqual("C:/Dir/File"));  // a text is compared as it is
    EXPECT_FALSE(path.IsEqual("C:\\Dir\\File\\"));
    // The cast selects the overload that takes a text. Null equals nothing here, in contrast to
    // Set, where it counts as empty.
    EXPECT_FALSE(path.IsEqual(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(CCPath().IsEqual(""));
}

// ------------------------------------------------------------ ancestors

std::vector<std::string> Items(const CCStringList& list) {
    // Copies the list into a vector so that a whole result can be compared, and printed on
    // failure, in one expectation.
    std::vector<std::string> out;
    for (int i = 0; i < list.Length(); ++i) out.emplace_back(list.GetAt(i));
    return out;
}

TEST(CCPathAncestorsTest, PathThenEachParentUpToTheRoot) {
    struct Row {
        const char* name;
        const char* path;
        std::vector<std::string> ancestors;
    };
    const Row rows[] = {
        {"absolute file", "C:\\a\\b\\c.txt", {"C:\\a\\b\\c.txt", "C:\\a\\b\\", "C:\\a\\", "C:\\"}},
        {"relative ends with empty", "a\\b", {"a\\b", "a\\", ""}},
        {"rooted without drive", "\\opt\\ondara\\", {"\\opt\\ondara\\", "\\opt\\", "\\"}},
        {"drive relative", "C:dir\\f", {"C:dir\\f", "C:dir\\", "C:"}},
        {"drive only", "C:", {"C:"}},
        {"drive root", "C:\\", {"C:\\"}},
        {"empty", "", {""}},
        {"network path", "\\\\server\\share", {"\\\\server\\share", "\\\\server\\", "\\\\"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCStringList list;
        // The list is deliberately not empty: GetAncestors must replace its content and not add to
        // it.
        list.Add("left over from before");
        CCPath(row.path).GetAncestors(list);
        EXPECT_EQ(Items(list), row.ancestors);
    }
}

// ------------------------------------------------------------ file system

class CCPathFileTest : public zqtest::SystemRootTest {
protected:
    // The skeleton is made on the layer's first use; tests write into it
    // before that.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }

    bool HostExists(const std::string& relative) const { return zqtest::HostExists(HostPath(relative)); }
    // This follows symbolic links, so a link to a directory would count as one.
    bool HostIsDirectory(const std::string& relative) const {
        struct stat st;
        return ::stat(HostPath(relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    std::string HostContent(const std::string& relative) const {
        return zqtest::ReadHostFile(HostPath(relative));
    }
    // Returns nothing because ASSERT_EQ needs a void function; a failure leaves this helper but
    // does not stop the calling test.
    void MakeHostDirectory(const std::string& relative) const {
        ASSERT_EQ(::mkdir(HostPath(relative).c_str(), 0755), 0) << relative;
    }
};

TEST_F(CCPathFileTest, QuestionsOnFilesAndDirectories) {
    WriteHostFile("drive_c/f.txt", "12345");
    struct Row {
        const char* name;
        const char* path;
        bool exists;
        bool directory;
        bool file;
    };
    const Row rows[] = {
        {"directory", "C:\\Windows", true, true, false},
        {"directory with trailing separators", "C:\\Windows\\\\", true, true, false},
        {"forward slashes", "c:/Windows/system32/", true, true, false},
        {"drive root", "C:\\", true, true, false},
        {"drive only", "C:", true, true, false},
        {"file", "C:\\f.txt", true, false, true},
        {"file with a trailing separator", "C:\\f.txt\\", true, false, true},
        {"missing", "C:\\missing", false, false, false},
        {"below a file", "C:\\f.txt\\x", false, false, false},
        {"names are case-sensitive", "C:\\windows", false, false, false},
        {"empty", "", false, false, false},
        // Stripped of its separator the text is empty, which names nothing.
        {"lone separator", "\\", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CCPath path(row.path);
        EXPECT_EQ(path.Exists(), row.exists);
        EXPECT_EQ(path.IsDirectory(), row.directory);
        EXPECT_EQ(path.IsFile(), row.file);
    }
}

TEST_F(CCPathFileTest, StatFillsTheRecordOnlyOnSuccess) {
    WriteHostFile("drive_c/f.txt", "12345");
    zqplat::FileStatus record;
    ASSERT_EQ(CCPath("C:\\f.txt").Stat(record), 0);
    EXPECT_EQ(record.size, 5);
    EXPECT_EQ(record.mode & zqplat::kFileTypeMask, zqplat::kFileTypeRegular);

    // An arbitrary mark: if a failed call wrote to the record, the 77 would be gone at the end.
    record.size = 77;
    EXPECT_EQ(CCPath("C:\\missing").Stat(record), -1);
    EXPECT_EQ(CCPath().Stat(record), -1);
    EXPECT_EQ(record.size, 77);
}

TEST_F(CCPathFileTest, CanWriteCreatesAMissingFileAndKeepsContent) {
    WriteHostFile("drive_c/kept.txt", "content");
    EXPECT_TRUE(CCPath("C:\\kept.txt").CanWrite());
    EXPECT_EQ(HostContent("drive_c/kept.txt"), "content");

    // The question has a side effect: for a missing file it leaves an empty one behind. An
    // existing file is not truncated, and a missing directory is not created.
    EXPECT_TRUE(CCPath("C:\\Windows\\new.txt").CanWrite());
    ASSERT_TRUE(HostExists("drive_c/Windows/new.txt"));
    EXPECT_EQ(HostContent("drive_c/Windows/new.txt"), "");

    EXPECT_FALSE(CCPath("C:\\no such dir\\new.txt").CanWrite());
    EXPECT_FALSE(HostExists("drive_c/no such dir"));
    EXPECT_FALSE(CCPath("C:\\Windows").CanWrite());
    EXPECT_FALSE(CCPath().CanWrite());
}

TEST_F(CCPathFileTest, SetWritableGrantsWritePermission) {
    WriteHostFile("drive_c/ro.txt", "x");
    ASSERT_EQ(::chmod(HostPath("drive_c/ro.txt").c_str(), 0444), 0);
    EXPECT_TRUE(CCPath("C:\\ro.txt").SetWritable());
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/ro.txt").c_str(), &st), 0);
    // Only the owner's write bit is added: 0444 becomes 0644, and group and others gain nothing.
    // Comparing the mode and not trying a write keeps the check meaningful for root, whom these
    // bits do not stop.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    EXPECT_FALSE(CCPath("C:\\missing").SetWritable());
    EXPECT_FALSE(CCPath().SetWritable());
}

TEST_F(CCPathFileTest, RemoveLeavesNothingOrReportsFalse) {
    WriteHostFile("drive_c/f.txt", "x");
    MakeHostDirectory("drive_c/empty");
    MakeHostDirectory("drive_c/full");
    WriteHostFile("drive_c/full/inner.txt", "x");

    EXPECT_TRUE(CCPath("C:\\f.txt").Remove());
    EXPECT_FALSE(HostExists("drive_c/f.txt"));
    EXPECT_TRUE(CCPath("C:\\empty\\").Remove());
    EXPECT_FALSE(HostExists("drive_c/empty"));
    // Success means that nothing is left under the name, so a path that never existed counts as
    // removed.
    EXPECT_TRUE(CCPath("C:\\never there").Remove());

    // Remove does not descend: a directory with content is refused and stays whole. The empty path
    // further down is refused as well.
    EXPECT_FALSE(CCPath("C:\\full").Remove());
    EXPECT_TRUE(HostExists("drive_c/full/inner.txt"));

    EXPECT_FALSE(CCPath().Remove());
}

// A link goes as a link: a dangling one must not count as already gone, and
// one to a directory must not send the removal to rmdir.
TEST_F(CCPathFileTest, RemoveTakesALinkAwayAndLeavesItsTarget) {
    MakeHostDirectory("drive_c/target");
    WriteHostFile("drive_c/target/kept.txt", "x");
    WriteHostFile("drive_c/ro.txt", "x");
    ASSERT_EQ(::chmod(HostPath("drive_c/ro.txt").c_str(), 0444), 0);
    struct Row {
        const char* name;
        const char* link;    // below drive_c
        // Relative, so the host resolves it from the directory that holds the link, which is
        // drive_c.
        const char* target;  // what the link holds
        bool force;
    };
    const Row rows[] = {
        {"dangling", "dangling", "nowhere", false},
        {"to a directory", "dirlink", "target", false},
        {"to a file", "filelink", "target/kept.txt", false},
        {"dangling, forced", "dangling2", "nowhere", true},
        {"to a read-only file, forced", "rolink", "ro.txt", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string link = std::string("drive_c/") + row.link;
        ASSERT_EQ(::symlink(row.target, HostPath(link.c_str()).c_str()), 0);
        const std::string text = std::string("C:\\") + row.link;
        EXPECT_TRUE(row.force ? CCPath(text.c_str()).ForceRemove() : CCPath(text.c_str()).Remove());
        // lstat looks at the link itself. With stat a dangling link would seem gone even if it
        // were still there.
        struct stat st;
        EXPECT_NE(::lstat(HostPath(link.c_str()).c_str(), &st), 0) << "the link is still there";
    }
    EXPECT_TRUE(HostIsDirectory("drive_c/target"));
    EXPECT_EQ(HostContent("drive_c/target/kept.txt"), "x");
    struct stat st;
    ASSERT_EQ(::stat(HostPath("drive_c/ro.txt").c_str(), &st), 0);
    // ForceRemove grants write permission before removing, and chmod follows links; applied to the
    // link it would have turned the target's 0444 into 0644.
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "the target's permissions stay";
}

TEST_F(CCPathFileTest, ForceRemoveMakesWritableFirst) {
    WriteHostFile("drive_c/ro.txt", "x");
    ASSERT_EQ(::chmod(HostPath("drive_c/ro.txt").c_str(), 0444), 0);
    EXPECT_TRUE(CCPath("C:\\ro.txt").ForceRemove());
    EXPECT_FALSE(HostExists("drive_c/ro.txt"));
    EXPECT_TRUE(CCPath("C:\\never there").ForceRemove());

    MakeHostDirectory("drive_c/full");
    WriteHostFile("drive_c/full/inner.txt", "x");
    // Force concerns permissions only and does not make the removal recursive. The empty path is
    // refused here too.
    EXPECT_FALSE(CCPath("C:\\full").ForceRemove());
    EXPECT_TRUE(HostExists("drive_c/full/inner.txt"));
    EXPECT_FALSE(CCPath().ForceRemove());
}

TEST_F(CCPathFileTest, CreateDirectoriesMakesEveryMissingLevel) {
    struct Row {
        const char* name;
        const char* path;
        std::vector<std::string> made;  // host paths below the root
    };
    // The last component is always made as a directory, whatever it looks like. Levels that exist
    // already are no failure, so the call can be repeated and still returns true.
    const Row rows[] = {
        {"one level below an existing one", "C:\\Windows\\new", {"drive_c/Windows/new"}},
        {"several levels, trailing separator", "C:/x/y/z/", {"drive_c/x", "drive_c/x/y", "drive_c/x/y/z"}},
        {"last component with a dot is a directory too", "C:\\d\\file.txt", {"drive_c/d/file.txt"}},
        {"drive relative", "C:rel\\sub", {"drive_c/rel/sub"}},
        {"everything exists", "C:\\Windows\\system32", {"drive_c/Windows/system32"}},
        {"drive root", "C:\\", {"drive_c"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(CCPath(row.path).CreateDirectories());
        for (const std::string& made : row.made) EXPECT_TRUE(HostIsDirectory(made)) << made;
    }
}

TEST_F(CCPathFileTest, CreateDirectoriesOfARelativePathStartsAtTheCurrentDirectory) {
    // The starting point is set explicitly because a relative path is resolved against the current
    // directory, which the whole process shares.
    ASSERT_EQ(zqplat::ChangeDirectory("C:\\Windows\\Temp"), 0);
    EXPECT_TRUE(CCPath("rel\\a").CreateDirectories());
    EXPECT_TRUE(HostIsDirectory("drive_c/Windows/Temp/rel/a"));
}

TEST_F(CCPathFileTest, CreateDirectoriesFailsOnAFileAndKeepsWhatItMade) {
    MakeHostDirectory("drive_c/a");
    WriteHostFile("drive_c/a/f", "x");
    // A file in the way stops the work both as a middle level and as the last one, and it is
    // neither replaced nor emptied.
    EXPECT_FALSE(CCPath("C:\\a\\f\\sub").CreateDirectories());
    EXPECT_FALSE(CCPath("C:\\a\\f").CreateDirectories());
    EXPECT_EQ(HostContent("drive_c/a/f"), "x");
    // A drive letter is never made, so nothing can be made on a missing one.
    EXPECT_FALSE(CCPath("D:\\a").CreateDirectories());

    // The host refuses a name this long after the first level was made.
    const std::string tooLong(300, 'n');
    // Levels are made from the top down: "made" succeeds, then 300 characters exceed the 255 that
    // host file systems commonly allow for one name. What was made before the failure is not taken
    // back.
    EXPECT_FALSE(CCPath(("C:\\made\\" + tooLong + "\\deeper").c_str()).CreateDirectories());
    EXPECT_TRUE(HostIsDirectory("drive_c/made"));

    EXPECT_FALSE(CCPath().CreateDirectories());
}

TEST_F(CCPathFileTest, SetCurrentDirectoryEndsInOneSeparator) {
    ASSERT_EQ(zqplat::ChangeDirectory("C:\\Windows"), 0);
    CCPath path;
    // The directory was set without a trailing separator and one is added here; the drive root
    // below already ends in one and gets no second.
    EXPECT_STREQ(path.SetCurrentDirectory(), "C:\\Windows\\");
    EXPECT_STREQ(path.GetLeaf(), "Windows");

    ASSERT_EQ(zqplat::ChangeDirectory("C:\\"), 0);
    EXPECT_STREQ(path.SetCurrentDirectory(), "C:\\");
}

TEST_F(CCPathFileTest, SetModuleDirectoryIsTheProgramsDirectory) {
    std::string module;
    ASSERT_EQ(zqplat::ModuleFileName(module), 0);
    // The +1 keeps the separator itself: C:\x\prog would give C:\x\, the form the path is expected
    // to have.
    const std::string directory = module.substr(0, module.rfind('\\') + 1);

    CCPath path;
    EXPECT_STREQ(path.SetModuleDirectory(), directory.c_str());
    // Null means the running program, the same as leaving the argument out.
    EXPECT_STREQ(path.SetModuleDirectory(nullptr), directory.c_str());
    EXPECT_TRUE(path.IsDirectory());

    // No other module exists; the path must not fall back to a root.
    int other = 0;
    // The address of a local variable names no module. Adding a separator to an empty result would
    // have produced a lone backslash, which is a root, so the text must stay empty.
    EXPECT_STREQ(path.SetModuleDirectory(&other), "");
}

// Saves HOME when built and puts it back when destroyed, which also happens when a failed
// assertion leaves the test early. HOME is shared by the whole process, so later tests would
// otherwise see the changed value.
class HomeGuard {
public:
    HomeGuard() : saved_(zqplat::GetEnv("HOME")) {}
    ~HomeGuard() {
        if (saved_) {
            zqplat::SetEnv("HOME", *saved_);
        } else {
            zqplat::UnsetEnv("HOME");
        }
    }

private:
    // Empty when HOME was not set at all; the destructor then removes the variable and does not
    // set it to an empty text.
    std::optional<std::string> saved_;
};

TEST_F(CCPathFileTest, SetHomeDirectoryNamesTheHostDirectory) {
    // Must come before the first SetEnv, or it would save the test's own value.
    const HomeGuard guard;
    struct Row {
        const char* name;
        std::string home;
        const char* path;
    };
    // HOME holds a host path and is translated: a directory under the system root appears on its
    // own drive, others appear on Z:, which shows the host's root. The result ends in one
    // separator whether or not HOME did.
    const Row rows[] = {
        {"host directory", "/home/u", "Z:\\home\\u\\"},
        {"trailing slash", "/home/u/", "Z:\\home\\u\\"},
        {"inside the system root", RootPath() + "/drive_c/Users/u", "C:\\Users\\u\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(zqplat::SetEnv("HOME", row.home), 0);
        CCPath path;
        EXPECT_STREQ(path.SetHomeDirectory(), row.path);
    }
    ASSERT_EQ(zqplat::UnsetEnv("HOME"), 0);
    CCPath path("C:\\x");
    // Without HOME the earlier text C:\x is not kept; the result is a lone separator, unlike the
    // empty text SetModuleDirectory gives for an unknown module.
    EXPECT_STREQ(path.SetHomeDirectory(), "\\");
}

}  // namespace
