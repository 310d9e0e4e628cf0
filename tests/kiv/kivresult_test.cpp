/*
 * Checks result records, the lists that hold them, and the functions that merge, print and name
 * them. Building a record from its values appends a line to a log in the test's own system root,
 * and the tests read that log back to see what was traced and what was not. Lists are filled with
 * copies, which an iterator then hands out as further copies, so changes on one side must not
 * reach the other. Merging relies on the same case-insensitive equality that the record tests pin
 * down.
 */
#include "kiv/kivresult.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

// Every record traces, so every test gets a machine of its own.
class KivResultTest : public zqtest::SystemRootTest {
protected:
    // Returns the whole log, and an empty string as long as nothing has been traced.
    std::string Log() const { return zqtest::ReadHostFile(HostPath("drive_c/Windows/zqokiv.log")); }

    // The defaults make records equal when just code and name agree, which the merge tests build
    // on. Each call runs the tracing constructor, so a test that compares logs must take its
    // snapshot after the call.
    static KIVResult Record(int code, const char* name, const char* version = "1.0",
                            const char* file = "f.kiv", const char* description = "d", int size = 0) {
        return KIVResult(code, name, version, file, description, size, "t.cpp", 1);
    }

    // Reads by index and not through KIVResultIterator, so it needs no iterator slot and works
    // while an iterator is alive.
    static std::vector<std::string> Names(const KIVResultList& list) {
        std::vector<std::string> names;
        for (int i = 0; i < list.Length(); ++i) names.push_back(list.GetAt(i)->name.GetString());
        return names;
    }
};

TEST_F(KivResultTest, ConstructionTracesTheRecordWithPercentSignsAsText) {
    // The percent signs would be taken as conversions if a text of the record were ever used as
    // the format itself; %n would even write to memory.
    KIVResult record(12, "odx%s", "1.0", "C:\\p\\%d.kiv", "needs %n", 512, "src.cpp", 42);
    EXPECT_EQ(record.code, 12);
    EXPECT_STREQ(record.file.GetString(), "C:\\p\\%d.kiv");
    EXPECT_EQ(record.size, 512);
    const std::string log = Log();
    // The search text begins at the blank before the source position, so whatever precedes it on
    // the line stays unchecked.
    EXPECT_NE(log.find(" (src.cpp:42) KIVResult: 12,odx%s,1.0,C:\\p\\%d.kiv,needs %n,512\n"), std::string::npos)
        << log;
}

TEST_F(KivResultTest, NullTextsAreStoredEmpty) {
    KIVResult record(7, nullptr, nullptr, nullptr, nullptr, 0, "src.cpp", 9);
    for (const CCString* text : {&record.name, &record.version, &record.file, &record.description}) {
        EXPECT_STREQ(text->GetString(), "");
    }
    // Four empty texts between code 7 and size 0 leave five commas in a row.
    EXPECT_NE(Log().find(" (src.cpp:9) KIVResult: 7,,,,,0\n"), std::string::npos);
}

TEST_F(KivResultTest, TheMacroTracesTheCallersFileAndLine) {
    // Must stay directly above the macro call: the + 1 stands for the next line, and a line
    // inserted between them breaks the expectation.
    const int line = __LINE__ + 1;
    KIVResult record = KIV_RESULT(KIV_ERR_BADSIG, "pkg", "2.0", "x.kiv", "", 0);
    const std::string expected = "kivresult_test.cpp:" + std::to_string(line) + ") KIVResult: 26,pkg,2.0,x.kiv,,0\n";
    EXPECT_NE(Log().find(expected), std::string::npos) << Log();
}

TEST_F(KivResultTest, CopiesAssignmentsAndListsWriteNoTraceLine) {
    KIVResult original = Record(14, "pkg");
    // Taken after the original is built, because that construction traces. Everything from here to
    // the comparison, the default constructor included, must leave the log as it is.
    const std::string before = Log();
    KIVResult copy(original);
    KIVResult assigned;
    assigned = original;
    KIVResultList list;
    list.Add(original);
    KIVResultIterator iterator(&list);
    ASSERT_NE(iterator.Next(), nullptr);
    EXPECT_EQ(Log(), before);
    EXPECT_TRUE(assigned.Equals(original));
    EXPECT_TRUE(copy.Equals(original));
}

TEST_F(KivResultTest, AssignmentCopiesAllSixFields) {
    KIVResult source = Record(35, "Name", "3.1", "C:\\a.kiv", "Beschreibung", 4096);
    // Differs from the source in all six fields, so a field that assignment forgets keeps its old
    // value and shows up.
    KIVResult target = Record(0, "other", "9", "", "", 1);
    target = source;
    EXPECT_EQ(target.code, 35);
    EXPECT_STREQ(target.name.GetString(), "Name");
    EXPECT_STREQ(target.version.GetString(), "3.1");
    EXPECT_STREQ(target.file.GetString(), "C:\\a.kiv");
    EXPECT_STREQ(target.description.GetString(), "Beschreibung");
    EXPECT_EQ(target.size, 4096);
}

TEST_F(KivResultTest, CanUpdateOnlyForTheFetchableActions) {
    // The range runs one past the named codes at both ends: -1 and 38 have no name and must not
    // count as fetchable.
    for (int code = -1; code <= 38; ++code) {
        SCOPED_TRACE(code);
        const bool expected = code == KIV_ERR_OK || code == KIV_ERR_UPGRADE || code == KIV_ERR_REINSTALL ||
                              code == KIV_ERR_PATCH;
        EXPECT_EQ(Record(code, "p").CanUpdate(), expected);
    }
}

TEST_F(KivResultTest, EqualsIgnoresCaseOfTextsButNotCodeOrSize) {
    const KIVResult base = Record(13, "OdxCore", "1.0a", "C:\\Pkg\\Core.kiv", "Core Files", 10);
    struct Row {
        const char* name;
        KIVResult other;
        bool equal;
    };
    // Each row after the first changes a single field of base, so a failure points at the
    // comparison of that field.
    const Row rows[] = {
        {"identical", Record(13, "OdxCore", "1.0a", "C:\\Pkg\\Core.kiv", "Core Files", 10), true},
        {"name case", Record(13, "ODXCORE", "1.0a", "C:\\Pkg\\Core.kiv", "Core Files", 10), true},
        {"version case", Record(13, "OdxCore", "1.0A", "C:\\Pkg\\Core.kiv", "Core Files", 10), true},
        {"file case", Record(13, "OdxCore", "1.0a", "c:\\pkg\\core.KIV", "Core Files", 10), true},
        {"description case", Record(13, "OdxCore", "1.0a", "C:\\Pkg\\Core.kiv", "core files", 10), true},
        {"other code", Record(14, "OdxCore", "1.0a", "C:\\Pkg\\Core.kiv", "Core Files", 10), false},
        {"other size", Record(13, "OdxCore", "1.0a", "C:\\Pkg\\Core.kiv", "Core Files", 11), false},
        {"other name", Record(13, "OdxCore2", "1.0a", "C:\\Pkg\\Core.kiv", "Core Files", 10), false},
        {"other version", Record(13, "OdxCore", "1.0b", "C:\\Pkg\\Core.kiv", "Core Files", 10), false},
        {"other file", Record(13, "OdxCore", "1.0a", "C:\\Pkg\\Core2.kiv", "Core Files", 10), false},
        {"other description", Record(13, "OdxCore", "1.0a", "C:\\Pkg\\Core.kiv", "Core File", 10), false},
        {"empty against text", Record(13, "OdxCore", "", "C:\\Pkg\\Core.kiv", "Core Files", 10), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(base.Equals(row.other), row.equal);
        // Equality must not depend on which record is asked.
        EXPECT_EQ(row.other.Equals(base), row.equal);
    }
}

TEST_F(KivResultTest, TheListStoresIndependentCopies) {
    KIVResultList list;
    auto record = std::make_unique<KIVResult>(Record(0, "pkg"));
    ASSERT_EQ(list.Add(*record), 0);
    // The pointer overload must copy as well: the record is changed and freed below, and a list
    // that kept the pointer would be left dangling.
    ASSERT_EQ(list.Add(record.get()), 0);
    record->name = "changed";
    record.reset();
    ASSERT_EQ(list.Length(), 2);
    ASSERT_NE(list.GetAt(0), list.GetAt(1));
    // GetAt gives access to the stored element, so this write changes the list, but just the first
    // of the two copies.
    list.GetAt(0)->name = "first";
    EXPECT_EQ(Names(list), (std::vector<std::string>{"first", "pkg"}));
    EXPECT_EQ(list.RemoveAt(0), CBR_OK);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"pkg"}));
}

TEST_F(KivResultTest, AssignmentReplacesTheRecordsOrPassesTheSourcesError) {
    KIVResultList source;
    source.Add(Record(0, "a"));
    source.Add(Record(14, "b"));
    KIVResultList target;
    target.Add(Record(5, "old"));

    target = source;
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(target.GetAt(0), source.GetAt(0));
    EXPECT_EQ(target.GetAt(1)->code, 14);

    KIVResultList failed;
    // The error is set by hand on an otherwise empty list; assignment must hand it on as the
    // target's own last error.
    failed.SetLastError(CBR_NO_MEMORY);
    target = failed;
    EXPECT_EQ(target.GetLastError(), CBR_NO_MEMORY);
}

TEST_F(KivResultTest, TheIteratorGivesItsOwnCopiesInOrderAndHoldsTheOneSlot) {
    KIVResultList list;
    list.Add(Record(0, "a"));
    list.Add(Record(32, "b"));
    {
        KIVResultIterator iterator(&list);
        // The list has one iterator slot, held by the first iterator while it lives. The second
        // gets an error and no records, so its null from Next does not mean an empty list.
        KIVResultIterator second(&list);
        EXPECT_EQ(second.GetLastError(), CBR_NO_ITERATOR_SLOT);
        EXPECT_EQ(second.Next(), nullptr);

        KIVResult* first = iterator.Next();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->name.GetString(), "a");
        EXPECT_NE(first, list.GetAt(0));
        // Unlike a write through GetAt, this one lands in the iterator's copy and leaves the list
        // alone.
        first->name = "scribbled";
        EXPECT_STREQ(list.GetAt(0)->name.GetString(), "a");
        KIVResult* next = iterator.Next();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->code, 32);
        EXPECT_EQ(iterator.Next(), nullptr);
    }
    // The slot is free again because the block above ended the life of both iterators.
    KIVResultIterator again(&list);
    EXPECT_EQ(again.GetLastError(), CBR_OK);
}

// Into an empty list go a with code 0, a with code 14, and b; "A" and the last "a" equal the first
// record. If the target already holds "B", b is dropped and the new records follow the existing
// one.
TEST_F(KivResultTest, MergeAppendsWhatTheTargetLacksWithoutDuplicates) {
    KIVResultList source;
    source.Add(Record(0, "a"));
    source.Add(Record(0, "A"));  // equal to the first ignoring case
    source.Add(Record(14, "a"));
    source.Add(Record(0, "b"));
    source.Add(Record(0, "a"));

    KIVResultList empty;
    EXPECT_EQ(MergeResults(source, empty), 0);
    EXPECT_EQ(Names(empty), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(empty.GetAt(1)->code, 14);

    KIVResultList target;
    target.Add(Record(0, "B"));
    EXPECT_EQ(MergeResults(source, target), 0);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"B", "a", "a"}));

    // Merging a list into itself finds every record present and adds nothing; duplicates already
    // in the target are not removed, so the length stays 5.
    EXPECT_EQ(MergeResults(source, source), 0);
    EXPECT_EQ(source.Length(), 5);
}

TEST_F(KivResultTest, MergeFindsDuplicatesAmongRecordsItAppendedWhileTheTargetGrew) {
    KIVResultList source;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 500; ++i) {
            const std::string name = (round == 0 ? "pkg" : "PKG") + std::to_string(i);
            // Code and size depend on i alone, so the second round repeats the first except for
            // case: pkg10 and PKG10 both get KIV_ERR_OK and size 3. Each duplicate comes 500
            // records after its match.
            source.Add(KIVResult(i % 3 == 0 ? KIV_ERR_UPGRADE : KIV_ERR_OK, name.c_str(), "1.0", "", "", i % 7,
                                 "t.cpp", 1));
        }
    }
    KIVResultList target;
    EXPECT_EQ(MergeResults(source, target), 0);
    ASSERT_EQ(target.Length(), 500);
    // The lower-case names show that the first spelling met is the one kept, in source order.
    for (int i = 0; i < 500; ++i) EXPECT_EQ(target.GetAt(i)->name.GetString(), "pkg" + std::to_string(i));
}

TEST_F(KivResultTest, PrintResultsWritesTheLabelsAsStoredLogsSpellThem) {
    KIVResultList list;
    // The last two codes, 38 and -1, have no label; their records are printed without a prefix.
    const int codes[] = {0, 6, 7, 18, 19, 20, 23, 25, 37, 38, -1};
    for (int code : codes) list.Add(Record(code, "pkg", "1.2", "C:\\p.kiv", "Desc %s", 77));

    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    KIV::PrintResults(stream, &list);
    // A null list prints nothing: the expected text holds the lines of the first call alone.
    KIV::PrintResults(stream, nullptr);
    // Closing the stream brings buffer and size up to date, so it must come before the copy. The
    // buffer then belongs to the caller, hence the free.
    std::fclose(stream);
    std::string printed(buffer, size);
    std::free(buffer);

    const std::string line = "pkg 1.2, C:\\p.kiv, Desc %s, 77\n";
    // Blanks and colons differ from label to label and must match exactly, as in "KIV_ERR_NOSPACE
    // :" without a blank after the colon and "KIV_ERR_EXISTSL " with no colon.
    EXPECT_EQ(printed, "KIV_ERR_OK: " + line +
                           "KIV_ERR_UNSUPPORTED :" + line +
                           "KIV_ERR_NOTFOUND :" + line +
                           "KIV_ERR_NODEVICEL :" + line +
                           "KIV_ERR_NOLANGUAGE :" + line +
                           "KIV_ERR_NOSPACE :" + line +
                           "KIV_ERR_EXISTSL " + line +
                           "KIV_ERR_ABORTED: " + line +
                           "KIV_DOT_NET_FRAMEWORK: " + line +
                           line + line);
}

// These names are not the printed labels: KIV_ERR_NODEVICE and KIV_ERR_EXISTS have no trailing L
// here, so one table cannot serve both functions.
TEST_F(KivResultTest, CodeNamesMakeTheFrontEndsKeys) {
    EXPECT_STREQ(KIVResultName(KIV_ERR_OK), "KIV_ERR_OK");
    EXPECT_STREQ(KIVResultName(KIV_ERR_NODEVICE), "KIV_ERR_NODEVICE");
    EXPECT_STREQ(KIVResultName(KIV_ERR_EXISTS), "KIV_ERR_EXISTS");
    EXPECT_STREQ(KIVResultName(KIV_ERR_REINSTALL), "KIV_ERR_REINSTALL");
    EXPECT_STREQ(KIVResultName(KIV_DOT_NET_FRAMEWORK), "KIV_DOT_NET_FRAMEWORK");
    EXPECT_EQ(KIVResultName(38), nullptr);
    EXPECT_EQ(KIVResultName(-1), nullptr);
}

TEST_F(KivResultTest, FromBoolPassesZeroAndOneAndTracesAnythingElse) {
    EXPECT_EQ(KIVResultFromBool(0), 0);
    EXPECT_EQ(KIVResultFromBool(1), 1);
    // Holds only while nothing earlier in this test builds a record, since that would trace too.
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(KIVResultFromBool(2), KIV_ERR_INTERNAL);
    EXPECT_EQ(KIVResultFromBool(-1), KIV_ERR_INTERNAL);
    const std::string log = Log();
    const size_t first = log.find(") KIV_ERR_INTERNAL\n");
    ASSERT_NE(first, std::string::npos) << log;
    // Searching from one past the first hit finds a second line, so both bad values were traced.
    EXPECT_NE(log.find(") KIV_ERR_INTERNAL\n", first + 1), std::string::npos) << log;
}

}  // namespace
