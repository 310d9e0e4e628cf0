/*
 * Checks the string lists from the outside: splitting and joining, searching and removing,
 * sorting, copying, and what is left when a text cannot be allocated. Most tests walk a table of
 * rows, fill a new list with Fill, make one call and compare the whole content through Items,
 * while SCOPED_TRACE names the failing row. The out-of-memory tests swap the lists' allocator
 * through AllocationLimit, whose counters are globals of this file. Lists that must be filled
 * without trouble are therefore filled before the limit is set up.
 */
#include "foundation/ccstringlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Copies the texts into std::string so that a comparison goes by content, not by pointer. GetAt
// can give null for an index below Length, as FailedItemCopySetsTheLastError shows, and building a
// std::string from null is undefined, so such an item appears as "<null>" instead.
Texts Items(const CCStringList& list) {
    Texts texts;
    for (int i = 0; i < list.Length(); ++i) {
        const char* text = list.GetAt(i);
        texts.push_back(text != nullptr ? text : "<null>");
    }
    return texts;
}

// ASSERT_EQ returns from the function it stands in, so this helper has to return void. A failed
// Add ends Fill but not the caller: the test is marked as failed and runs on with a partly filled
// list.
void Fill(CCStringList& list, const Texts& texts) {
    for (const std::string& text : texts) {
        ASSERT_EQ(list.Add(text.c_str()), CBR_OK);
    }
}

// A compare function other than the string list's own: reverse strcmp.
int CompareDescending(const void* a, const void* b) { return CCCompareStrings(b, a); }

// Lets the first `allowed` text blocks of string lists be allocated and
// refuses every later one, for as long as the guard lives.
int g_allowed = 0;
// Counts refused requests as well as granted ones, which lets a test prove that no allocation was
// even tried.
int g_calls = 0;

// The counter goes up before the comparison, so with g_allowed at 1 the first call gets a block
// and the second gets null. Granted blocks come from malloc, so they have to be released with
// free, even after the guard is gone.
void* ScriptedAllocate(size_t bytes) {
    ++g_calls;
    return g_calls > g_allowed ? nullptr : std::malloc(bytes);
}

// Holds the limit for one scope. The counters are shared, so a guard nested in another would
// restart the outer one's count, and its destructor would bring back the function but not the
// numbers. Copying is deleted because a second destructor would install previous_ once more, at
// the wrong time.
class AllocationLimit {
public:
    explicit AllocationLimit(int allowed) {
        g_allowed = allowed;
        g_calls = 0;
        // The setter hands back the allocator it replaces, which is kept for the destructor. The
        // counters are set first, so that the first request already meets the new limit.
        previous_ = CCSetStringListAllocator(ScriptedAllocate);
    }
    ~AllocationLimit() { CCSetStringListAllocator(previous_); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
    int Calls() const { return g_calls; }

private:
    CCStringListAllocator previous_;
};

// ---------------------------------------------------------------------------
// Splitting and joining

TEST(CCDelimitedStringListTest, SplitCutsAtEveryOccurrence) {
    struct Row {
        const char* name;
        const char* text;
        const char* separator;
        Texts expected;
    };
    // One cut more gives one piece more, and empty pieces are kept. The scan goes from left to
    // right and resumes behind each match: in "a;;;b" the separator ";;" matches at index 1, the
    // scan goes on at index 3, and ";b" is left over. The empty separator is a special case: it
    // gives two empty pieces, with none of the text in them.
    const Row rows[] = {
        {"ini value list", "a;b;;c", ";", {"a", "b", "", "c"}},
        {"trailing separator", "a;", ";", {"a", ""}},
        {"leading separator", ";a", ";", {"", "a"}},
        {"only separators", ";;", ";", {"", "", ""}},
        {"empty text", "", ";", {""}},
        {"no separator in text", "abc", ",", {"abc"}},
        {"dotted version", "1.2.10", ".", {"1", "2", "10"}},
        {"version with empty part", "1..2", ".", {"1", "", "2"}},
        {"platform text", "nt-5.2-i386", "-", {"nt", "5.2", "i386"}},
        {"CRLF lines", "line one\r\nline two\r\n", "\r\n", {"line one", "line two", ""}},
        {"LF lines keep CR", "a\r\nb", "\n", {"a\r", "b"}},
        {"two-character separator", "a, b,c", ", ", {"a", "b,c"}},
        {"overlapping separator", "a;;;b", ";;", {"a", ";b"}},
        {"separator longer than text", "ab", "abc", {"ab"}},
        {"separator is the whole text", "abc", "abc", {"", ""}},
        {"empty separator ends the scan", "abc", "", {"", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCDelimitedStringList list;
        EXPECT_EQ(list.Split(row.text, row.separator), CBR_OK);
        EXPECT_EQ(Items(list), row.expected);
        EXPECT_EQ(list.GetLastError(), CBR_OK);
    }
}

TEST(CCDelimitedStringListTest, SplitAppendsToWhatTheListHolds) {
    CCDelimitedStringList list;
    Fill(list, {"x"});
    ASSERT_EQ(list.Split("a;b", ";"), CBR_OK);
    ASSERT_EQ(list.Split("c", ";"), CBR_OK);
    EXPECT_EQ(Items(list), (Texts{"x", "a", "b", "c"}));
}

TEST(CCDelimitedStringListTest, SplitRefusesNullArguments) {
    CCDelimitedStringList list;
    // A refused argument is reported by the return value alone. The last error stays CBR_OK, so
    // the list can still be used, unlike after a failed allocation in Add.
    EXPECT_EQ(list.Split(nullptr, ";"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(list.Split("a;b", nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(list.Length(), 0);
    EXPECT_EQ(list.GetLastError(), CBR_OK);
}

TEST(CCStringListTest, SplitAnyTriesEverySeparatorAtEachPosition) {
    struct Row {
        const char* name;
        const char* text;
        Texts separators;
        Texts expected;
    };
    const Row rows[] = {
        {"version and platform", "1.2-3", {".", "-"}, {"1", "2", "3"}},
        {"either line break", "a\r\nb\nc", {"\r\n", "\n"}, {"a", "b", "c"}},
        // "\n" comes first but cannot match at the '\r'; "\r\n" still does.
        {"list order does not hide a longer separator", "a\r\nb", {"\n", "\r\n"}, {"a", "b"}},
        // The separators matching one after the other in the same pass
        // leave an empty piece between them.
        {"two separators in one pass", "a;,b", {";", ","}, {"a", "", "b"}},
        {"two separators, other order", "a;,b", {",", ";"}, {"a", "", "b"}},
        {"separator at both ends", "-1.2.", {".", "-"}, {"", "1", "2", ""}},
        {"no separators at all", "1.2-3", {}, {"1.2-3"}},
        {"empty text", "", {".", "-"}, {""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The separators are themselves a string list. With none in it nothing can match, so
        // "1.2-3" comes back as one item.
        CCStringList separators;
        Fill(separators, row.separators);
        CCStringList list;
        EXPECT_EQ(list.SplitAny(row.text, separators), CBR_OK);
        EXPECT_EQ(Items(list), row.expected);
    }
}

TEST(CCStringListTest, SplitAnyOfNullTextIsRefused) {
    CCStringList separators;
    Fill(separators, {";"});
    CCStringList list;
    EXPECT_EQ(list.SplitAny(nullptr, separators), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(list.Length(), 0);
}

TEST(CCDelimitedStringListTest, JoinPutsTheSeparatorBetweenItems) {
    struct Row {
        const char* name;
        Texts items;
        const char* separator;
        const char* expected;  // null: Join gives null
    };
    const Row rows[] = {
        {"comma and blank", {"a", "b", "c"}, ", ", "a, b, c"},
        {"single item", {"a"}, ";", "a"},
        {"empty list", {}, ";", ""},
        {"empty items keep their place", {"", "a", ""}, ";", ";a;"},
        {"dotted version", {"1", "2", "10"}, ".", "1.2.10"},
        {"lines", {"one", "two"}, "\r\n", "one\r\ntwo"},
        {"empty separator", {"a", "b"}, "", nullptr},
        {"null separator", {"a", "b"}, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCDelimitedStringList list;
        Fill(list, row.items);
        // Null means that Join refused the separator. An empty list is no refusal and gives "", so
        // callers have to tell the two apart.
        const char* joined = list.Join(row.separator);
        if (row.expected == nullptr) {
            EXPECT_EQ(joined, nullptr);
        } else {
            ASSERT_NE(joined, nullptr);
            EXPECT_STREQ(joined, row.expected);
        }
    }
}

TEST(CCDelimitedStringListTest, JoinUndoesSplit) {
    // The round trip depends on Split keeping empty pieces: ";a;" becomes "", "a", "" and joins to
    // ";a;" again, while "" becomes one empty item, which joins to "".
    const char* const texts[] = {"a;b;;c", ";a;", "", ";", "plain"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CCDelimitedStringList list;
        ASSERT_EQ(list.Split(text, ";"), CBR_OK);
        EXPECT_STREQ(list.Join(";"), text);
    }
}

TEST(CCDelimitedStringListTest, RefusedJoinLeavesTheLastJoinText) {
    CCDelimitedStringList list;
    Fill(list, {"a", "b"});
    // The text belongs to the list and is not freed here. The refused calls below must leave it
    // alone, since the pointer is read again after them. Once the next Join is accepted, the old
    // pointer must not be used any more.
    const char* joined = list.Join(";");
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(list.Join(""), nullptr);
    EXPECT_EQ(list.Join(nullptr), nullptr);
    EXPECT_STREQ(joined, "a;b");

    // The next accepted Join replaces the text.
    EXPECT_STREQ(list.Join("+"), "a+b");
}

// ---------------------------------------------------------------------------
// Items, searching, removing

TEST(CCStringListTest, ItemsArePrivateCopies) {
    // A writable array, because the test changes it after adding. A list that kept the caller's
    // pointer would then show "Xbc", and both items would share one address.
    char text[] = "abc";
    CCStringList list;
    ASSERT_EQ(list.Add(text), CBR_OK);
    ASSERT_EQ(list.InsertAt(0, text), CBR_OK);
    text[0] = 'X';
    EXPECT_EQ(Items(list), (Texts{"abc", "abc"}));
    EXPECT_NE(list.GetAt(0), text);
    EXPECT_NE(list.GetAt(0), list.GetAt(1));
}

TEST(CCStringListTest, InsertAndReplaceStoreCopies) {
    CCStringList list;
    Fill(list, {"a", "b", "c"});
    EXPECT_EQ(list.ReplaceAt(1, "x"), CBR_OK);
    // An index behind the end appends: with three items, 100 puts "z" at index 3. A negative index
    // is not moved to 0 in the same way but refused, as checked below.
    EXPECT_EQ(list.InsertAt(100, "z"), CBR_OK);
    EXPECT_EQ(list.InsertAt(0, "first"), CBR_OK);
    EXPECT_EQ(Items(list), (Texts{"first", "a", "x", "c", "z"}));
    EXPECT_EQ(list.InsertAt(0, nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(list.InsertAt(-1, "a"), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(list.GetAt(5), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
}

TEST(CCStringListTest, AddOfNullIsRefusedAndTheListStaysUsable) {
    CCStringList list;
    EXPECT_EQ(list.Add(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(list.GetLastError(), CBR_OK);
    EXPECT_EQ(list.Add("a"), CBR_OK);
    EXPECT_EQ(Items(list), (Texts{"a"}));
}

TEST(CCStringListTest, FindComparesExactlyAndFindNoCaseIgnoresAsciiCase) {
    CCStringList list;
    Fill(list, {"abc", "", "Def", "abc", "\xC3\xA4"});  // the last is UTF-8 a-umlaut
    struct Row {
        const char* name;
        bool noCase;
        const char* text;
        int expected;
    };
    // The two searches differ on the empty text: Find gives -1 although index 1 holds an empty
    // item, while FindNoCase gives 1. The umlaut rows use \xC3\x84 and \xC3\xA4, whose second
    // bytes differ just in bit 0x20, the bit that also separates 'A' from 'a'. Folding bytes
    // outside the ASCII letters would therefore give a false hit at index 4.
    const Row rows[] = {
        {"exact hit gives the first", false, "abc", 0},
        {"exact miss on case", false, "ABC", -1},
        {"exact of empty text", false, "", -1},
        {"exact of null", false, nullptr, -1},
        {"exact of a prefix", false, "ab", -1},
        {"no case hit", true, "ABC", 0},
        {"no case mixed", true, "dEF", 2},
        {"no case of empty text", true, "", 1},
        {"no case of null", true, nullptr, -1},
        {"no case miss", true, "abcd", -1},
        {"no case folds ASCII only", true, "\xC3\x84", -1},
        {"no case exact bytes", true, "\xC3\xA4", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.noCase ? list.FindNoCase(row.text) : list.Find(row.text), row.expected);
    }
}

TEST(CCStringListTest, RemoveDuplicatesKeepsTheFirstOfEach) {
    struct Row {
        const char* name;
        Texts items;
        Texts expected;
    };
    const Row rows[] = {
        {"spread duplicates", {"a", "b", "a", "c", "b"}, {"a", "b", "c"}},
        {"a run of equal items", {"a", "a", "a"}, {"a"}},
        {"empty items", {"", "x", ""}, {"", "x"}},
        {"case counts", {"a", "A"}, {"a", "A"}},
        {"nothing to remove", {"c", "b", "a"}, {"c", "b", "a"}},
        {"empty list", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCStringList list;
        Fill(list, row.items);
        // The return value is the number of items left, not the number removed: five items with
        // two repeats give 3.
        EXPECT_EQ(list.RemoveDuplicates(), static_cast<int>(row.expected.size()));
        EXPECT_EQ(Items(list), row.expected);
    }
}

TEST(CCStringListTest, RemoveEmptyDropsOnlyEmptyItems) {
    CCStringList list;
    // The two neighbouring empty items matter: a loop that steps on after removing one would skip
    // the next, which has just moved into its place. The single blank has length 1 and stays.
    Fill(list, {"", "a", "", "", "b", " "});
    EXPECT_EQ(list.RemoveEmpty(), CBR_OK);
    EXPECT_EQ(Items(list), (Texts{"a", "b", " "}));
    EXPECT_EQ(list.RemoveEmpty(), CBR_OK);
    EXPECT_EQ(list.Length(), 3);
}

TEST(CCStringListTest, AddMultiStringAppendsEveryTextOfTheBlock) {
    struct Row {
        const char* name;
        // The length is passed to std::string because its constructor from a plain literal stops
        // at the first NUL. The first block has 6 bytes: 'a', NUL, 'b', 'c', then one NUL ending
        // the text and one ending the block.
        std::string block;  // with its terminating NULs
        Texts expected;
    };
    const Row rows[] = {
        {"two texts", std::string("a\0bc\0\0", 6), {"x", "a", "bc"}},
        {"one text", std::string("only\0\0", 6), {"x", "only"}},
        {"empty block adds one empty text", std::string("\0\0", 2), {"x", ""}},
        {"stops at the first double NUL", std::string("a\0\0b\0\0", 6), {"x", "a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCStringList list;
        Fill(list, {"x"});
        EXPECT_EQ(list.AddMultiString(row.block.data()), CBR_OK);
        EXPECT_EQ(Items(list), row.expected);
    }
    CCStringList list;
    EXPECT_EQ(list.AddMultiString(nullptr), CBR_INVALID_ARGUMENT);
    EXPECT_EQ(list.Length(), 0);
}

// ---------------------------------------------------------------------------
// Sorting and iteration

TEST(CCStringListTest, AddSortedKeepsStrcmpOrder) {
    CCStringList list;
    for (const char* text : {"b", "a", "c", "B", "", "b", "ab"}) {
        ASSERT_EQ(list.AddSorted(text), CBR_OK);
    }
    // Order goes by byte value, so "B" (0x42) stands before "a" (0x61), and the prefix "a" before
    // "ab". Equal texts are both kept.
    EXPECT_EQ(Items(list), (Texts{"", "B", "a", "ab", "b", "b", "c"}));
    EXPECT_EQ(list.AddSorted(nullptr), CBR_INVALID_ARGUMENT);
}

TEST(CCStringListTest, AddSortedStoresCopies) {
    char text[] = "m";
    CCStringList list;
    ASSERT_EQ(list.AddSorted(text), CBR_OK);
    // Changes the buffer between the two calls: had the list stored the pointer, both items would
    // now read "a".
    text[0] = 'a';
    ASSERT_EQ(list.AddSorted(text), CBR_OK);
    EXPECT_EQ(Items(list), (Texts{"a", "m"}));
}

TEST(CCStringListTest, NoIteratorCanAttach) {
    CCStringList list;
    Fill(list, {"a"});
    // AllocIterators was not called, so the list has no slot to give. The iterator reports this in
    // its own last error and yields null instead of an item.
    CCListIterator iterator(&list);
    EXPECT_EQ(iterator.GetLastError(), CBR_NO_ITERATOR_SLOT);
    EXPECT_EQ(iterator.Next(), nullptr);
}

// ---------------------------------------------------------------------------
// Copies and assignment

TEST(CCStringListTest, CopyHoldsTheSameTextsInTheSameOrder) {
    CCStringList source;
    for (int i = 0; i < 1000; ++i) {
        // The texts run from "999" down to "0", which is not strcmp order, so a copy that sorted
        // its items would be noticed.
        ASSERT_EQ(source.Add(std::to_string(999 - i).c_str()), CBR_OK);
    }
    ASSERT_EQ(source.Add(""), CBR_OK);
    ASSERT_EQ(source.AllocIterators(3), CBR_OK);

    CCStringList copy(source);
    EXPECT_EQ(Items(copy), Items(source));
    for (int i = 0; i < copy.Length(); ++i) {
        ASSERT_NE(copy.GetAt(i), source.GetAt(i));
    }

    // The copy has its own settings, not the copied list's iterator slots.
    CCListIterator onCopy(&copy);
    EXPECT_EQ(onCopy.GetLastError(), CBR_NO_ITERATOR_SLOT);
    CCListIterator onSource(&source);
    EXPECT_EQ(onSource.GetLastError(), CBR_OK);
}

TEST(CCStringListTest, CopyOutlivesItsSource) {
    auto* source = new CCStringList;
    Fill(*source, {"a", "b"});
    // The source is deleted before the copy is read, so a shared text block would be read after it
    // was freed.
    CCStringList copy(*source);
    delete source;
    EXPECT_EQ(Items(copy), (Texts{"a", "b"}));
}

TEST(CCStringListTest, CopyKeepsTheStringCompare) {
    CCStringList source;
    source.SetCompare(CompareDescending);
    CCStringList copy(source);
    // The copy constructor does not take over the source's compare function, whereas assignment
    // does. A copy of a list sorted in another order needs SetCompare again before AddSorted is
    // used on it.
    EXPECT_EQ(copy.GetCompare(), &CCCompareStrings);
}

TEST(CCStringListTest, AssignmentTakesOverSlotsAndCompare) {
    CCStringList source;
    Fill(source, {"b", "a"});
    source.SetCompare(CompareDescending);
    ASSERT_EQ(source.AllocIterators(1), CBR_OK);

    CCStringList target;
    Fill(target, {"old"});
    target = source;
    EXPECT_EQ(Items(target), (Texts{"b", "a"}));
    EXPECT_NE(target.GetAt(0), source.GetAt(0));
    EXPECT_EQ(target.GetCompare(), &CompareDescending);
    {
        // The inner block ends the iterator's life before AddSorted changes the list.
        CCListIterator iterator(&target);
        EXPECT_EQ(iterator.GetLastError(), CBR_OK);
    }
    // The items "b", "a" are already in descending order, so the new ones have a proper place. "c"
    // goes to the front, and "ab" goes between "b" and "a" because strcmp puts it above "a".
    ASSERT_EQ(target.AddSorted("c"), CBR_OK);
    ASSERT_EQ(target.AddSorted("ab"), CBR_OK);
    EXPECT_EQ(Items(target), (Texts{"c", "b", "ab", "a"}));
}

TEST(CCDelimitedStringListTest, CopiesJoinIntoTheirOwnBuffer) {
    CCDelimitedStringList source;
    Fill(source, {"a", "b"});
    const char* sourceJoin = source.Join("|");
    ASSERT_STREQ(sourceJoin, "a|b");

    CCDelimitedStringList copy(source);
    CCDelimitedStringList assigned;
    Fill(assigned, {"old"});
    assigned = source;
    EXPECT_EQ(Items(copy), (Texts{"a", "b"}));
    EXPECT_EQ(Items(assigned), (Texts{"a", "b"}));

    // Joining a copy must not write into the source's join text.
    ASSERT_EQ(copy.Split("c", ";"), CBR_OK);
    const char* copyJoin = copy.Join("+");
    const char* assignedJoin = assigned.Join("-");
    EXPECT_STREQ(copyJoin, "a+b+c");
    EXPECT_STREQ(assignedJoin, "a-b");
    // Still readable because source itself has not joined again. With a shared buffer it would now
    // hold the text of one of the other lists.
    EXPECT_STREQ(sourceJoin, "a|b");
}

// ---------------------------------------------------------------------------
// Out of memory

// A copy whose n-th text block cannot be allocated must throw 3 and leave
// nothing behind (the sanitizer build catches a leaked block).
TEST(CCStringListTest, CopyThatRunsOutOfMemoryThrowsThree) {
    struct Row {
        const char* name;
        Texts items;
        // Blocks granted before the first refusal: 1 lets the first item be copied and refuses the
        // second.
        int allowedBlocks;
    };
    const Row rows[] = {
        {"first copy fails", {"a", "b", "c"}, 0},
        {"middle copy fails", {"a", "b", "c"}, 1},
        {"last copy fails", {"a", "b", "c"}, 2},
        // Texts alone cannot tell an empty copy from a missing one.
        {"copy of empty texts fails", {"", "", ""}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCStringList source;
        Fill(source, row.items);
        // Stays -1 when nothing is thrown, so a copy that wrongly succeeds fails the check below.
        int thrown = -1;
        {
            // Set up after Fill, so that the source's own blocks are not counted, and ended by the
            // closing brace before the results are checked.
            AllocationLimit limit(row.allowedBlocks);
            try {
                CCStringList copy(source);
            } catch (CBaseResult code) {
                thrown = code;
            }
        }
        // A constructor cannot return a code, so the failure arrives as a thrown CBaseResult. Its
        // value is CBR_NOT_FOUND, not the CBR_NO_MEMORY that Add returns for a failed allocation,
        // so a handler must not take it for a failed search.
        EXPECT_EQ(thrown, CBR_NOT_FOUND);
        EXPECT_EQ(Items(source), row.items);
    }
}

TEST(CCDelimitedStringListTest, CopyThatRunsOutOfMemoryThrowsThree) {
    CCDelimitedStringList source;
    Fill(source, {"a", "b"});
    ASSERT_STREQ(source.Join(";"), "a;b");
    // One block for two texts: "a" can be copied, "b" is refused.
    AllocationLimit limit(1);
    EXPECT_THROW({ CCDelimitedStringList copy(source); }, CBaseResult);
}

TEST(CCStringListTest, CopyWithEnoughMemoryDoesNotThrow) {
    CCStringList source;
    Fill(source, {"a", "b", "c"});
    // One block per text is just enough: with 2, the same three texts fail in the row "last copy
    // fails".
    AllocationLimit limit(3);
    EXPECT_NO_THROW({
        CCStringList copy(source);
        EXPECT_EQ(Items(copy), (Texts{"a", "b", "c"}));
    });
}

TEST(CCStringListTest, FailedItemCopySetsTheLastError) {
    CCStringList list;
    Fill(list, {"a"});
    AllocationLimit limit(0);
    EXPECT_EQ(list.Add("b"), CBR_NO_MEMORY);
    EXPECT_EQ(list.GetLastError(), CBR_NO_MEMORY);
    // From now on the list refuses work without trying to copy.
    const int calls = limit.Calls();
    EXPECT_EQ(list.Add("c"), CBR_NO_MEMORY);
    EXPECT_EQ(limit.Calls(), calls);
    EXPECT_EQ(list.Length(), 1);
    // Length still counts the item while the error stands, but GetAt gives null, so a loop up to
    // Length has to check each pointer.
    EXPECT_EQ(list.GetAt(0), nullptr);
    // Removal still works, and frees the copy (checked by the sanitizer).
    EXPECT_EQ(list.RemoveAll(), CBR_OK);
    EXPECT_EQ(list.Length(), 0);
}

TEST(CCStringListTest, WorkingCopyThatCannotBeMadeAddsNothing) {
    CCStringList separators;
    Fill(separators, {";"});
    CCStringList list;
    AllocationLimit limit(0);
    // The failure comes before an item is added, so it is reported by the return value and does
    // not stick in the last error, unlike a failed Add.
    EXPECT_EQ(list.SplitAny("a;b", separators), CBR_NO_MEMORY);
    // The temporary string lives until the end of the full expression, so its data stays valid
    // during the call.
    EXPECT_EQ(list.AddMultiString(std::string("a\0\0", 3).data()), CBR_NO_MEMORY);
    EXPECT_EQ(list.Length(), 0);
    EXPECT_EQ(list.GetLastError(), CBR_OK);
}

TEST(CCDelimitedStringListTest, SplitWithoutMemoryForItsSeparatorFails) {
    CCDelimitedStringList list;
    AllocationLimit limit(0);
    EXPECT_EQ(list.Split("a;b", ";"), CBR_NO_MEMORY);
    EXPECT_EQ(list.Length(), 0);
}

}  // namespace
