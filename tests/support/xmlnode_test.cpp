/*
 * Exercises the node tree, its writer, the sinks and the node index through real objects, with
 * expected results held in tables of rows. Trees are built with the static XmlNode calls, then
 * either walked by child and sibling links or written through a sink and compared as text. The
 * nothrow operator new is replaced for the whole test program, and one atomic budget decides when
 * it returns null. The deletion tests share that budget and a static count of destroyed nodes, and
 * their fixture resets both around each test. Work on very deep trees runs on a thread with a
 * small stack, and large pipe output is read on a second thread.
 */
#include "support/xmlnode.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/xmlnodeindex.h"
#include "support/xmlsink.h"

// Nothrow allocations can be made to fail from the test, to drive the
// deletion's fallback for a queue item that cannot be made. Only the
// deletion tests arm it, and only around DeleteXmlSubtree.
namespace {
// While this is zero or more it is the number of nothrow allocations that still succeed. With 2,
// two calls get memory, and each later one returns null until a test stores a new value. It is
// atomic because allocations may come from several threads.
std::atomic<int> gNothrowBudget{-1};  // -1: unlimited
}  // namespace

// Replaces the nothrow form for the whole program. Plain new is not counted, so containers and
// ordinary node creation go on working while a test has the budget at zero.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    int budget = gNothrowBudget.load();
    // A failed exchange reloads budget, so the loop checks again for zero before it tries once
    // more. A negative budget skips the loop and is never counted down, which keeps -1 meaning
    // unlimited.
    while (budget >= 0) {
        if (budget == 0) return nullptr;
        if (gNothrowBudget.compare_exchange_weak(budget, budget - 1)) break;
    }
    // The function is noexcept, so an exception from the plain form would end the program. It is
    // turned into the null that nothrow callers expect.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

// Pairs with the replaced new: its memory came from the plain form, so it must go back the same
// way. The language calls this when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

// Writes a subtree into a string.
std::string Written(const XmlNode* node, int depth = 0) {
    XmlStringSink sink;
    EXPECT_EQ(XmlNode::Write(node, &sink, depth), 0);
    // The return value is built as a std::string of its own before the sink goes out of scope, so
    // the result doesn't point into the sink.
    return sink.Text().GetString();
}

// The child chain of a node as its texts, checking every parent link.
std::vector<std::string> Chain(XmlNode* parent) {
    std::vector<std::string> texts;
    // Follows sibling links only, so a node dropped from the chain is missing from the result even
    // if its parent link still names this parent.
    for (XmlNode* c = XmlNode::FirstChild(parent); c != nullptr; c = XmlNode::NextSibling(c)) {
        EXPECT_EQ(XmlNode::Parent(c), parent) << XmlNode::Text(c);
        texts.push_back(XmlNode::Text(c));
    }
    return texts;
}

using Texts = std::vector<std::string>;

// ---------------------------------------------------------------- lookups

// KIVHeader
//   id="7"          (attribute)
//   Name            (text node whose data is "Name")
//   <Name> pkg
//   <Version> kind="x" 1.0
//   <Empty>
//   <Star> a="1" <*>
class XmlFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of the children matters to the lookups: the text node Name stands before the
        // element Name, and Version has its attribute before its text. Swapping them would change
        // which node several rows expect.
        root_ = new XmlNode(XML_ELEMENT, "KIVHeader");
        nodes_["root"] = root_;
        // The map keys are labels for the tables, not node texts. This node's text is the whole
        // attribute, name, equals sign and quoted value together.
        nodes_["id"] = XmlNode::AddChild(root_, XML_ATTRIBUTE, "id=\"7\"");
        nodes_["text Name"] = XmlNode::AddChild(root_, XML_TEXT, "Name");
        nodes_["Name"] = XmlNode::AddChild(root_, XML_ELEMENT, "Name");
        nodes_["pkg"] = XmlNode::AddChild(nodes_["Name"], XML_TEXT, "pkg");
        nodes_["Version"] = XmlNode::AddChild(root_, XML_ELEMENT, "Version");
        nodes_["kind"] = XmlNode::AddChild(nodes_["Version"], XML_ATTRIBUTE, "kind=\"x\"");
        nodes_["1.0"] = XmlNode::AddChild(nodes_["Version"], XML_TEXT, "1.0");
        nodes_["Empty"] = XmlNode::AddChild(root_, XML_ELEMENT, "Empty");
        nodes_["Star"] = XmlNode::AddChild(root_, XML_ELEMENT, "Star");
        nodes_["a"] = XmlNode::AddChild(nodes_["Star"], XML_ATTRIBUTE, "a=\"1\"");
        nodes_["*"] = XmlNode::AddChild(nodes_["Star"], XML_ELEMENT, "*");
    }
    // Deleting the root takes its whole subtree, so the pointers left in nodes_ own nothing and
    // must not be deleted as well.
    void TearDown() override { delete root_; }

    XmlNode* root_ = nullptr;
    std::map<std::string, XmlNode*> nodes_;
};

// Each row starts at a labelled node and compares the returned pointer, not the text, because two
// nodes here share the text Name. The type number matters for a star step; the plain name row asks
// for type 1 and still gets a text node.
TEST_F(XmlFindTest, FindsByNameStarAndPath) {
    struct Row {
        const char* name;
        const char* from;
        const char* query;
        int type;
        const char* expected;  // a key of nodes_, or null
    };
    const Row rows[] = {
        {"empty name is the node itself", "root", "", 1, "root"},
        {"null name is the node itself", "root", nullptr, 1, "root"},
        {"plain name matches a text child before the element", "root", "Name", 1, "text Name"},
        {"attribute by name", "root", "id", 0, "id"},
        {"attribute by whole text", "root", "id=\"7\"", 0, "id"},
        {"star type 0 skips attributes", "root", "*", 0, "text Name"},
        {"star type 1 gives the first element", "root", "*", 1, "Name"},
        {"star type 2 gives the first attribute", "root", "*", 2, "id"},
        {"path to a value", "root", "Version/*", 0, "1.0"},
        {"doubled slash", "root", "Version//*", 0, "1.0"},
        {"leading and trailing slash", "root", "/Version/*/", 0, "1.0"},
        {"only slashes is the node itself", "root", "///", 0, "root"},
        {"attribute below", "root", "Version/kind", 0, "kind"},
        {"comparison is case-sensitive", "root", "name", 0, nullptr},
        {"missing step makes the rest null", "root", "Missing/*", 0, nullptr},
        {"star on an empty element", "Empty", "*", 0, nullptr},
        {"star without a match falls back to the name", "Star", "*", 3, "*"},
        {"path through a text node", "root", "Name/pkg", 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Using at() makes a mistyped label throw. With operator[] it would add a null entry, and
        // a row could then pass by expecting null.
        XmlNode* expected = row.expected != nullptr ? nodes_.at(row.expected) : nullptr;
        EXPECT_EQ(XmlNode::Find(nodes_.at(row.from), row.query, row.type), expected);
    }
}

TEST_F(XmlFindTest, NullNodesGiveNullsAndFixedCodes) {
    // The null comes from a failed lookup, as it would in a chain of calls. The checks below hold
    // such a chain to quiet results: null pointers, zero or a fixed code.
    XmlNode* none = XmlNode::Find(root_, "Missing", 1);
    ASSERT_EQ(none, nullptr);
    EXPECT_EQ(XmlNode::FindPath(none, "Name/*", 0), nullptr);
    EXPECT_EQ(XmlNode::Find(none, "", 0), nullptr);
    EXPECT_EQ(XmlNode::Text(none), nullptr);
    EXPECT_EQ(XmlNode::Type(none), XML_NO_NODE);
    EXPECT_EQ(XmlNode::IsElement(none), 0);
    EXPECT_EQ(XmlNode::Parent(none), nullptr);
    EXPECT_EQ(XmlNode::FirstChild(none), nullptr);
    EXPECT_EQ(XmlNode::NextSibling(none), nullptr);
    EXPECT_EQ(XmlNode::AddChild(none, XML_ELEMENT, "x"), nullptr);
    EXPECT_EQ(XmlNode::AddSibling(none, XML_ELEMENT, "x"), nullptr);
    EXPECT_EQ(XmlNode::FindOrAddElement(none, "x"), nullptr);
    EXPECT_EQ(XmlNode::AppendChild(root_, none), nullptr);
    // Nothing is linked when the position is null, so root_ still belongs to the fixture and is
    // deleted there once.
    EXPECT_EQ(XmlNode::InsertAfter(none, root_), nullptr);
    EXPECT_EQ(XmlNode::Detach(none), nullptr);
    EXPECT_EQ(XmlNode::DeepCopy(none), nullptr);
    EXPECT_EQ(XmlNode::AppendText(none, "x"), 4);
    // A null text has its own code, 6, apart from the 4 that a null node gives.
    EXPECT_EQ(XmlNode::AppendText(root_, nullptr), 6);
    XmlStringSink sink;
    EXPECT_EQ(XmlNode::Write(none, &sink, 0), 4);
    EXPECT_EQ(XmlNode::IndexChildren(none, nullptr, "Name", nullptr), 4);
    XmlNode::SetText(none, "x");
    XmlNode::TrimLeft(none);
    CCString value("old");
    XmlNode::AttributeValue(none, value);
    // The output is emptied even though there is no node, so a caller can't mistake an old value
    // for the attribute's.
    EXPECT_STREQ(value.GetString(), "");
    EXPECT_EQ(DeleteXmlSubtree(none), 0);
}

// The fixture's root starts with six children: one attribute, one text and four elements. The
// first call appends Size as the seventh, and the second must return that same node and leave the
// count at seven.
TEST_F(XmlFindTest, FindOrAddElementAppendsOnceThenFinds) {
    XmlNode* added = XmlNode::FindOrAddElement(root_, "Size");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(XmlNode::Type(added), XML_ELEMENT);
    EXPECT_EQ(Chain(root_).back(), "Size");
    EXPECT_EQ(XmlNode::FindOrAddElement(root_, "Size"), added);
    EXPECT_EQ(Chain(root_).size(), 7u);
}

// ---------------------------------------------------------------- text

TEST(XmlNodeTextTest, TextTrimAndAttributeValue) {
    // A node made with a null text reads back as an empty string, so Text gives null only for a
    // null node in these tests.
    XmlNode node(XML_TEXT, nullptr);
    EXPECT_STREQ(XmlNode::Text(&node), "");
    // Holds the six ASCII blanks at both ends and two plain spaces before the word. The blank
    // inside the text must survive both trims.
    XmlNode::SetText(&node, "\t\n\v\f\r  mid dle \t\n\v\f\r ");
    XmlNode::TrimLeft(&node);
    EXPECT_STREQ(XmlNode::Text(&node), "mid dle \t\n\v\f\r ");
    XmlNode::TrimRight(&node);
    EXPECT_STREQ(XmlNode::Text(&node), "mid dle");
    EXPECT_EQ(XmlNode::AppendText(&node, "+more"), 0);
    EXPECT_STREQ(XmlNode::Text(&node), "mid dle+more");
    XmlNode::SetText(&node, nullptr);
    EXPECT_STREQ(XmlNode::Text(&node), "");

    struct Row {
        const char* name;
        int type;
        const char* text;
        const char* value;
    };
    // The value is what follows the first equals sign, less one enclosing pair of quotes. For
    // a="x"y" the outer quotes go and the inner one stays, giving x"y. An equals sign at the very
    // start means there is no name, and the result is empty.
    const Row rows[] = {
        {"quoted", XML_ATTRIBUTE, "a=\"b c\"", "b c"},
        {"unquoted", XML_ATTRIBUTE, "a=b", "b"},
        {"quote inside", XML_ATTRIBUTE, "a=\"x\"y\"", "x\"y"},
        {"first '=' splits", XML_ATTRIBUTE, "a=\"b=c\"", "b=c"},
        {"empty value", XML_ATTRIBUTE, "a=\"\"", ""},
        {"lone quote", XML_ATTRIBUTE, "a=\"", ""},
        {"no name", XML_ATTRIBUTE, "=\"x\"", ""},
        {"no '='", XML_ATTRIBUTE, "a", ""},
        {"not an attribute", XML_TEXT, "a=\"b\"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XmlNode attribute(row.type, row.text);
        // Starting from a filled string shows that the rows with no value clear the output and
        // don't just leave it alone.
        CCString value("stale");
        XmlNode::AttributeValue(&attribute, value);
        EXPECT_STREQ(value.GetString(), row.value);
    }
}

// Short texts live in the node, longer ones in a block of their own: every
// change must carry the text across that line either way, also from a text
// that lies in the node's own text.
TEST(XmlNodeTextTest, ChangesCarryTheTextAcrossItsStorage) {
    // The last two operations pass the node a pointer into its own text. The bytes must be read
    // before the storage that holds them is overwritten or released.
    enum Op { kSet, kAppend, kTrimLeft, kTrimRight, kSetOwnTail, kAppendOwn };
    struct Step {
        const char* name;
        Op op;
        const char* text;  // kSet, kAppend: the text; kSetOwnTail: the bytes to skip, as a count of 'x'
        const char* expected;
    };
    // The steps run in order on one node, so each expected text is the next step's input. Fifteen
    // bytes fit in the node and the sixteenth moves the text to a block. Later, 19 bytes are
    // doubled to 38, skipping 18 leaves 20, and skipping 10 more leaves 10, which fits in the node
    // again. Inserting or removing a step shifts every result after it.
    const Step steps[] = {
        {"fifteen bytes stay in the node", kSet, "abcdefghijklmno", "abcdefghijklmno"},
        {"one more goes to a block", kAppend, "p", "abcdefghijklmnop"},
        {"appended within the block", kAppend, "qrs", "abcdefghijklmnopqrs"},
        {"its own text doubles it", kAppendOwn, "", "abcdefghijklmnopqrsabcdefghijklmnopqrs"},
        {"own tail, still a block", kSetOwnTail, "xxxxxxxxxxxxxxxxxx", "sabcdefghijklmnopqrs"},
        {"own tail, back into the node", kSetOwnTail, "xxxxxxxxxx", "jklmnopqrs"},
        {"own text appended inside the node", kAppendOwn, "", "jklmnopqrsjklmnopqrs"},
        {"set long", kSet, "   leading and trailing blanks   \t", "   leading and trailing blanks   \t"},
        {"trim left stays a block", kTrimLeft, "", "leading and trailing blanks   \t"},
        {"trim right stays a block", kTrimRight, "", "leading and trailing blanks"},
        {"set short over a block", kSet, "  short  ", "  short  "},
        {"trim left in the node", kTrimLeft, "", "short  "},
        {"trim right in the node", kTrimRight, "", "short"},
        {"set long again", kSet, "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nword\n", "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nword\n"},
        {"trim left from a block into the node", kTrimLeft, "", "word\n"},
        {"set long, all blank", kSet, "                    ", "                    "},
        {"trim right to nothing", kTrimRight, "", ""},
        {"append long to empty", kAppend, "0123456789abcdefghij", "0123456789abcdefghij"},
        {"set empty", kSet, "", ""},
    };
    // A single node serves all steps, because the moves between the two kinds of storage depend on
    // what the step before left behind.
    XmlNode node(XML_TEXT, "");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        switch (step.op) {
            case kSet: XmlNode::SetText(&node, step.text); break;
            case kAppend: EXPECT_EQ(XmlNode::AppendText(&node, step.text), 0); break;
            case kTrimLeft: XmlNode::TrimLeft(&node); break;
            case kTrimRight: XmlNode::TrimRight(&node); break;
            // Only the length of the step's text counts here: ten x characters skip ten bytes of
            // the node's own text.
            case kSetOwnTail: XmlNode::SetText(&node, XmlNode::Text(&node) + std::strlen(step.text)); break;
            case kAppendOwn: EXPECT_EQ(XmlNode::AppendText(&node, XmlNode::Text(&node)), 0); break;
        }
        EXPECT_STREQ(XmlNode::Text(&node), step.expected);
    }

    // A text built from many small runs, as a parser delivers character data.
    std::string expected;
    // Adds 20000 runs, from "0," to "19999,", about 109,000 bytes in all, so the text has to
    // outgrow its storage many times without losing or repeating a run.
    XmlNode runs(XML_TEXT, nullptr);
    for (int i = 0; i < 20000; ++i) {
        const std::string run = std::to_string(i) + ",";
        expected += run;
        ASSERT_EQ(XmlNode::AppendText(&runs, run.c_str()), 0);
    }
    EXPECT_EQ(XmlNode::Text(&runs), expected);
    // The constructor gets a long text that belongs to another node. Both nodes are destroyed at
    // the end of the test, so each must have storage of its own.
    XmlNode copy(XML_ELEMENT, XmlNode::Text(&runs));
    EXPECT_EQ(XmlNode::Text(&copy), expected);
}

// ---------------------------------------------------------------- linking

TEST(XmlLinkTest, AppendInsertAndAddSiblingKeepChainAndParents) {
    // The root may live on the stack, but its children must come from new, since the root's
    // destructor deletes them.
    XmlNode root(XML_ELEMENT, "r");
    XmlNode* a = XmlNode::AddChild(&root, XML_ELEMENT, "a");
    XmlNode* c = XmlNode::AppendChild(&root, new XmlNode(XML_ELEMENT, "c"));
    // The new node goes between a and c, which already exist, so the chain has to be mended on
    // both sides and the node given a's parent. Chain checks both.
    XmlNode* b = XmlNode::InsertAfter(a, new XmlNode(XML_ELEMENT, "b"));
    // Added as a sibling of the last child, d becomes a child of the root as well and the new end
    // of the chain.
    XmlNode* d = XmlNode::AddSibling(c, XML_TEXT, "d");
    EXPECT_EQ(Chain(&root), (Texts{"a", "b", "c", "d"}));
    EXPECT_EQ(XmlNode::NextSibling(b), c);
    EXPECT_EQ(XmlNode::NextSibling(d), nullptr);
    // Appending after an insert at the end must find the new end.
    XmlNode::AddChild(&root, XML_ELEMENT, "e");
    EXPECT_EQ(Chain(&root), (Texts{"a", "b", "c", "d", "e"}));
}

TEST(XmlLinkTest, DetachUnlinksFromAnyPlace) {
    struct Row {
        const char* name;
        const char* detach;
        Texts after;
    };
    // The first child is reached from the parent and the others from the sibling before them,
    // while taking out the last child also moves the end of the chain. The three rows cover these
    // cases.
    const Row rows[] = {
        {"first", "a", {"b", "c", "d"}},
        {"middle", "b", {"a", "c", "d"}},
        {"last", "d", {"a", "b", "c"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XmlNode root(XML_ELEMENT, "r");
        for (const char* t : {"a", "b", "c", "d"}) XmlNode::AddChild(&root, XML_ELEMENT, t);
        XmlNode* node = XmlNode::Find(&root, row.detach, 0);
        XmlNode* detached = XmlNode::Detach(node);
        // Detach hands back the node itself, and the caller owns it from then on. Here the
        // ownership returns to the root with the append below.
        ASSERT_EQ(detached, node);
        EXPECT_EQ(XmlNode::Parent(node), nullptr);
        EXPECT_EQ(XmlNode::NextSibling(node), nullptr);
        EXPECT_EQ(Chain(&root), row.after);
        // The chain's end is found again after the change.
        XmlNode::AppendChild(&root, node);
        // Taking out b leaves a, c, d, and appending it again gives a, c, d, b. An end still
        // pointing at the detached node would break this.
        Texts expected = row.after;
        expected.push_back(row.detach);
        EXPECT_EQ(Chain(&root), expected);
    }
}

// A node without a parent has no chain to be taken out of, so Detach returns it unchanged. This
// differs from a child, whose sibling link is cleared. Deleting such a root afterwards therefore
// still takes the nodes that follow it.
TEST(XmlLinkTest, DetachOfARootKeepsItsSiblingLink) {
    XmlNode* first = new XmlNode(XML_ELEMENT, "first");
    XmlNode* second = XmlNode::AddSibling(first, XML_ELEMENT, "second");
    EXPECT_EQ(XmlNode::Parent(second), nullptr);
    EXPECT_EQ(XmlNode::Detach(first), first);
    EXPECT_EQ(XmlNode::NextSibling(first), second);
    delete first;  // deletes second with it
}

TEST(XmlLinkTest, DetachOfANodeMissingFromItsParentsChainChangesNothing) {
    XmlNode* root = new XmlNode(XML_ELEMENT, "r");
    XmlNode* stray = XmlNode::AddChild(root, XML_ELEMENT, "stray");
    // Changes only the root's link to its children, which leaves the two directions in
    // disagreement.
    XmlNode::SetFirstChild(root, nullptr);  // the parent forgets it; the node does not
    // Null tells the caller that nothing was detached, and the parent link stays as it was.
    EXPECT_EQ(XmlNode::Detach(stray), nullptr);
    EXPECT_EQ(XmlNode::Parent(stray), root);
    // The root no longer reaches this node, so each of the two needs its own delete.
    delete stray;
    delete root;
}

TEST(XmlLinkTest, AppendAfterRawTruncationOfTheChain) {
    XmlNode root(XML_ELEMENT, "r");
    XmlNode* a = XmlNode::AddChild(&root, XML_ELEMENT, "a");
    XmlNode* b = XmlNode::AddChild(&root, XML_ELEMENT, "b");
    XmlNode::AddChild(&root, XML_ELEMENT, "c");
    // The cut must come before the delete. Otherwise a would still point at b after b is gone, and
    // the append would walk into freed memory.
    XmlNode::SetNextSibling(a, nullptr);
    delete b;  // takes c along
    XmlNode::AddChild(&root, XML_ELEMENT, "d");
    // The end of the chain was c before the cut. The append must find a as the new end and link d
    // there, not to the deleted c.
    EXPECT_EQ(Chain(&root), (Texts{"a", "d"}));
}

// A node appended while it still had siblings leaves those with no parent
// link (and one added under them has no grandparent). Walking back up by
// parent links then met a null and crashed; the writer and the copy follow
// the child and sibling links instead.
TEST(XmlLinkTest, AChainAppendedWithItsSiblingsIsWrittenAndCopied) {
    XmlNode* a = new XmlNode(XML_ELEMENT, "a");
    XmlNode* b = XmlNode::AddSibling(a, XML_ELEMENT, "b");
    XmlNode::AddChild(XmlNode::AddChild(b, XML_ELEMENT, "c"), XML_TEXT, "t");
    XmlNode::AddSibling(b, XML_TEXT, "d");
    XmlNode root(XML_ELEMENT, "r");
    // Only a is given a parent by this call. The nodes b and d come along through the sibling
    // links.
    ASSERT_EQ(XmlNode::AppendChild(&root, a), a);
    // If appending ever set the parent of following siblings too, the rest of the test would no
    // longer cover a broken parent link, so it stops here.
    ASSERT_EQ(XmlNode::Parent(b), nullptr) << "the state the fault needs";

    // The same shape built one child at a time, with whole parent links. Both trees must give the
    // same text, since the writer doesn't depend on those links.
    XmlNode expected(XML_ELEMENT, "r");
    XmlNode::AddChild(&expected, XML_ELEMENT, "a");
    XmlNode* b2 = XmlNode::AddChild(&expected, XML_ELEMENT, "b");
    XmlNode::AddChild(XmlNode::AddChild(b2, XML_ELEMENT, "c"), XML_TEXT, "t");
    XmlNode::AddChild(&expected, XML_TEXT, "d");

    EXPECT_EQ(Written(&root), Written(&expected));
    XmlNode* copy = XmlNode::DeepCopy(&root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Written(copy), Written(&expected));
    EXPECT_EQ(XmlNode::Parent(XmlNode::NextSibling(XmlNode::FirstChild(copy))), copy) << "the copy's links are whole";
    delete copy;
}

TEST(XmlLinkTest, DeepCopyCopiesTheSubtreeButNotItsSiblings) {
    XmlNode root(XML_ELEMENT, "r");
    // The copied item has both a parent and a following sibling, so the checks on the copy show
    // that neither link is carried over.
    XmlNode* item = XmlNode::AddChild(&root, XML_ELEMENT, "item");
    XmlNode::AddChild(item, XML_ATTRIBUTE, "n=\"1\"");
    XmlNode* inner = XmlNode::AddChild(item, XML_ELEMENT, "inner");
    XmlNode::AddChild(inner, XML_TEXT, "deep");
    XmlNode::AddChild(item, XML_TEXT, "tail");
    XmlNode::AddChild(&root, XML_ELEMENT, "sibling");

    XmlNode* copy = XmlNode::DeepCopy(item);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(XmlNode::Parent(copy), nullptr);
    EXPECT_EQ(XmlNode::NextSibling(copy), nullptr);
    EXPECT_EQ(Written(copy), Written(item));
    EXPECT_EQ(Chain(copy), (Texts{"n=\"1\"", "inner", "tail"}));
    EXPECT_EQ(Chain(XmlNode::Find(copy, "inner", 1)), (Texts{"deep"}));
    // Changes the text in the copy and then reads the source, which shows that the two trees don't
    // share their text.
    XmlNode::SetText(XmlNode::FindPath(copy, "inner/*", 0), "changed");
    EXPECT_STREQ(XmlNode::Text(XmlNode::FindPath(item, "inner/*", 0)), "deep");
    delete copy;
}

// ---------------------------------------------------------------- deletion

// Runs work on a thread with a small stack, so that walking a deep tree
// by recursion would overflow it.
void OnSmallStack(void (*work)(void*), void* argument) {
    // A thread start takes one pointer, so the function and its argument travel together in this
    // struct. It lives in the caller's frame, which is valid for the thread because of the join
    // below.
    struct Call {
        void (*work)(void*);
        void* argument;
    } call{work, argument};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    // A failed assertion returns from the function at once, so the join isn't reached with a
    // thread that never started.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* p) -> void* {
                      auto* c = static_cast<Call*>(p);
                      c->work(c->argument);
                      return nullptr;
                  },
                  &call),
              0);
    // Waits for the work to end before call goes out of scope and before the caller reads the
    // results.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A node that counts its own destruction.
class CountedNode : public XmlNode {
public:
    explicit CountedNode(const char* text) : XmlNode(XML_ELEMENT, text) {}
    // Runs when a node is deleted through a pointer to the base class, which needs the virtual
    // destructor that the override relies on.
    ~CountedNode() override { ++destroyed; }
    // One plain counter for all counted nodes, so it is not for use by two threads at once. The
    // tests read it on the deleting thread.
    static inline int destroyed = 0;
};

// Returns the new child, so a caller can pass it back in as the next parent and build a chain.
XmlNode* AddCounted(XmlNode* parent) { return XmlNode::AppendChild(parent, new CountedNode("n")); }

// root with `width` children, each with `width` children: 1 + w + w*w nodes.
XmlNode* BushyTree(int width) {
    // Width 3 gives 1 + 3 + 9 = 13 nodes and width 4 gives 1 + 4 + 16 = 21. The caller owns the
    // root and, through it, the rest.
    XmlNode* root = new CountedNode("root");
    for (int i = 0; i < width; ++i) {
        XmlNode* child = AddCounted(root);
        for (int j = 0; j < width; ++j) AddCounted(child);
    }
    return root;
}

// Starts each test from a count of zero and lifts the allocation limit afterwards, even when an
// assertion ended the test early.
class XmlDeleteTest : public ::testing::Test {
protected:
    void SetUp() override { CountedNode::destroyed = 0; }
    void TearDown() override { gNothrowBudget = -1; }
};

TEST_F(XmlDeleteTest, DetachedNodeTakesExactlyItsSubtree) {
    XmlNode* root = BushyTree(3);  // 13 nodes
    XmlNode* second = XmlNode::NextSibling(XmlNode::FirstChild(root));
    // The second child and its three children make four. Detach has cleared its sibling link; with
    // that link in place the delete would go on to the third child's subtree and the count would
    // be eight.
    delete XmlNode::Detach(second);
    EXPECT_EQ(CountedNode::destroyed, 4);
    delete root;
    EXPECT_EQ(CountedNode::destroyed, 13);
}

TEST_F(XmlDeleteTest, DeletingANodeTakesItsFollowingSiblings) {
    XmlNode* root = new CountedNode("root");
    for (int i = 0; i < 5; ++i) AddCounted(root);
    XmlNode* third = XmlNode::NextSibling(XmlNode::NextSibling(XmlNode::FirstChild(root)));
    // Unlinks the third child from the second before it is deleted, so that deleting the root
    // later stops after two children.
    XmlNode::SetNextSibling(XmlNode::NextSibling(XmlNode::FirstChild(root)), nullptr);
    EXPECT_EQ(DeleteXmlSubtree(third), 0);
    // The third child takes the fourth and fifth with it. The root and the two children left then
    // bring the total to six.
    EXPECT_EQ(CountedNode::destroyed, 3);
    delete root;
    EXPECT_EQ(CountedNode::destroyed, 6);
}

TEST_F(XmlDeleteTest, HundredThousandSiblingsAndAChainAsDeep) {
    // On a small stack, where recursion this deep would overflow.
    OnSmallStack(
        [](void*) {
            // The wide tree is one parent with a sibling chain of 100000 nodes, which would
            // overflow the small stack if each sibling were deleted by a nested call.
            XmlNode* wide = new CountedNode("wide");
            for (int i = 0; i < 100000; ++i) AddCounted(wide);
            delete wide;
            EXPECT_EQ(CountedNode::destroyed, 100001);

            // Starts the count again, since the wide tree has already added 100001 to it.
            CountedNode::destroyed = 0;
            XmlNode* deep = new CountedNode("deep");
            XmlNode* end = deep;
            // Each new node becomes the parent of the next, so the tree is as deep as it has
            // nodes.
            for (int i = 0; i < 100000; ++i) end = AddCounted(end);
            XmlNode* copy = XmlNode::DeepCopy(deep);
            ASSERT_NE(copy, nullptr);
            int levels = 0;
            // Counts by following first children only, which is enough because no node in this
            // chain has a sibling.
            for (XmlNode* n = copy; n != nullptr; n = XmlNode::FirstChild(n)) ++levels;
            EXPECT_EQ(levels, 100001);
            delete copy;
            delete deep;
            // The copy was deleted first and yet only the 100001 source nodes are counted, because
            // DeepCopy makes plain nodes and not CountedNode objects.
            EXPECT_EQ(CountedNode::destroyed, 100001);
        },
        nullptr);
}

// Counts the pieces and keeps the last one.
// Keeps the size of what it was given and its last few bytes.
class CountingSink : public XmlSink {
public:
    // Memory use stays small however long the output is: the full length goes into size, and the
    // text kept is cut to its last 16 bytes after each piece.
    int Write(const char* text) override {
        size += std::strlen(text);
        tail += text;
        if (tail.size() > 16) tail.erase(0, tail.size() - 16);
        return 0;
    }
    size_t size = 0;
    std::string tail;
};

TEST(XmlWriteTest, DeepChainIsWrittenWithoutRecursion) {
    // A small stack makes a modest depth enough. Indentation stops at 16
    // tabs, so the text grows with the depth, not with its square.
    const int depth = 5000;
    XmlNode* deep = new XmlNode(XML_ELEMENT, "n");
    XmlNode* end = deep;
    for (int i = 0; i < depth; ++i) end = XmlNode::AddChild(end, XML_ELEMENT, "n");
    // Carries the tree in and the sink and result out through the single pointer. The result
    // starts at -1, so a writer that never ran can't be taken for one that returned 0.
    struct Job {
        XmlNode* tree;
        CountingSink sink;
        int result = -1;
    } job{deep, {}};
    OnSmallStack(
        [](void* p) {
            auto* j = static_cast<Job*>(p);
            j->result = XmlNode::Write(j->tree, &j->sink, 0);
        },
        &job);
    EXPECT_EQ(job.result, 0);
    // Line i (of 2 * (depth + 1)) holds its indent and "<n>" or "</n>".
    size_t expected = 0;
    // Each level has two lines with the same indent. The fixed parts are 4 bytes for the opening
    // tag with its newline and 5 for the closing one. Level 0 gives 9 bytes, level 1 gives 11, and
    // from level 16 on it is 41. For a depth of 5000 the sum is 204,769.
    for (int i = 0; i <= depth; ++i) expected += 2 * static_cast<size_t>(i < 16 ? i : 16) + 4 + 5;
    EXPECT_EQ(job.sink.size, expected);
    EXPECT_EQ(job.sink.tail.substr(job.sink.tail.size() - 5), "</n>\n");
    delete deep;
}

TEST_F(XmlDeleteTest, NoNodeLostWhenWorkItemsCannotBeMade) {
    // A budget of 0 fails the first nothrow allocation, 1 the second and so on, so the fallback
    // starts at different points of the walk.
    for (int budget : {0, 1, 2, 5, 20}) {
        SCOPED_TRACE(budget);
        CountedNode::destroyed = 0;
        XmlNode* root = BushyTree(4);  // 21 nodes
        // Hangs a chain below the first child: this node and ten more on top of the 21 make the 32
        // that must be destroyed for each budget.
        XmlNode* deep = AddCounted(XmlNode::FirstChild(root));
        for (int i = 0; i < 10; ++i) deep = AddCounted(deep);  // 31 nodes
        // Set only once the tree is complete, so that just the deletion sees the failures. It is
        // lifted again right after the call.
        gNothrowBudget = budget;
        EXPECT_EQ(DeleteXmlSubtree(root), 0);
        gNothrowBudget = -1;
        EXPECT_EQ(CountedNode::destroyed, 32);
    }
}

// ---------------------------------------------------------------- writer

XmlNode* Element(XmlNode* parent, const char* name) {
    return XmlNode::AddChild(parent, XML_ELEMENT, name);
}

// Compares the writer's output byte for byte, blanks and newlines included. Each builder is a
// lambda without captures, so it fits the plain function pointer in the row, and the tree it
// returns belongs to the loop below.
TEST(XmlWriteTest, LayoutIsExact) {
    struct Row {
        const char* name;
        XmlNode* (*build)();
        int depth;
        const char* expected;
    };
    const Row rows[] = {
        {"element with a text at depth 1",
         [] {
             // The depth passed in is the element's own indent and its content gets one more, so
             // at depth 1 the tags have one tab and the text two.
             XmlNode* n = new XmlNode(XML_ELEMENT, "Name");
             XmlNode::AddChild(n, XML_TEXT, "pkg");
             return n;
         },
         1, "\t<Name>\n\t\tpkg\n\t</Name>\n"},
        {"two attributes, no other child",
         [] {
             // An attribute is written with a blank on both sides. Two in a row therefore have two
             // blanks between them, and one stands before the closing bracket.
             XmlNode* n = new XmlNode(XML_ELEMENT, "File");
             XmlNode::AddChild(n, XML_ATTRIBUTE, "a=\"1\"");
             XmlNode::AddChild(n, XML_ATTRIBUTE, "b=\"2\"");
             return n;
         },
         0, "<File a=\"1\"  b=\"2\" >\n</File>\n"},
        {"empty element", [] { return new XmlNode(XML_ELEMENT, "Empty"); }, 0,
         "<Empty>\n</Empty>\n"},
        {"attributes go first wherever they stand",
         [] {
             // The attribute comes after the text in the child chain but belongs in the start tag,
             // so the writer must look through the children for attributes before it writes other
             // content.
             XmlNode* n = new XmlNode(XML_ELEMENT, "E");
             XmlNode::AddChild(n, XML_TEXT, "t");
             XmlNode::AddChild(n, XML_ATTRIBUTE, "late=\"x\"");
             return n;
         },
         0, "<E late=\"x\" >\n\tt\n</E>\n"},
        {"nested with mixed content",
         [] {
             XmlNode* n = new XmlNode(XML_ELEMENT, "KIVHeaderSet");
             XmlNode* h = Element(n, "KIVHeader");
             XmlNode::AddChild(Element(h, "Name"), XML_TEXT, "zq-core");
             XmlNode* files = Element(h, "Files");
             Element(files, "File");
             XmlNode::AddChild(files, XML_TEXT, "after");
             return n;
         },
         0,
         "<KIVHeaderSet>\n"
         "\t<KIVHeader>\n"
         "\t\t<Name>\n\t\t\tzq-core\n\t\t</Name>\n"
         "\t\t<Files>\n\t\t\t<File>\n\t\t\t</File>\n\t\t\tafter\n\t\t</Files>\n"
         "\t</KIVHeader>\n"
         "</KIVHeaderSet>\n"},
        {"empty text is a line of indent",
         [] {
             // An empty text still counts as content: its indent and newline are written, which
             // tells it apart from an element with no children.
             XmlNode* n = new XmlNode(XML_ELEMENT, "E");
             XmlNode::AddChild(n, XML_TEXT, "");
             return n;
         },
         0, "<E>\n\t\n</E>\n"},
        {"a document node writes nothing",
         [] {
             // The element below the document node isn't written either, and the call still
             // returns 0. To write a document's content, a caller has to pass the element itself.
             XmlNode* n = new XmlNode(XML_DOCUMENT, "");
             Element(n, "Top");
             return n;
         },
         0, ""},
        {"attribute on its own", [] { return new XmlNode(XML_ATTRIBUTE, "k=\"v\""); }, 3,
         " k=\"v\" "},
        {"text on its own", [] { return new XmlNode(XML_TEXT, "t"); }, 2, "\t\tt\n"},
        {"text markup escaped",
         [] {
             // The carriage return goes out as a character reference because an XML parser turns a
             // literal one into a newline. The text's own newline stays as it is, and the writer
             // adds another, which gives the empty line. Quotes need no escape outside an
             // attribute.
             XmlNode* n = new XmlNode(XML_ELEMENT, "D");
             XmlNode::AddChild(n, XML_TEXT, "a<b & c>d ]]> 'q' \"q\" \r\n");
             return n;
         },
         0, "<D>\n\ta&lt;b &amp; c&gt;d ]]&gt; 'q' \"q\" &#13;\n\n</D>\n"},
        {"attribute value escaped",
         [] {
             XmlNode* n = new XmlNode(XML_ELEMENT, "D");
             // Only the first and last quote delimit the value, so the one between a and b is
             // escaped. Tab, newline and carriage return become references, since a parser reads
             // the literal characters in an attribute value as spaces.
             XmlNode::AddChild(n, XML_ATTRIBUTE, "v=\"a\"b<c&d>e'f\tg\nh\ri\"");
             return n;
         },
         0, "<D v=\"a&quot;b&lt;c&amp;d>e'f&#9;g&#10;h&#13;i\" >\n</D>\n"},
        {"unquoted attribute value gets quotes",
         [] {
             XmlNode* n = new XmlNode(XML_ELEMENT, "D");
             // The stored text has no quotes, but XML requires them, so the writer adds the pair
             // itself.
             XmlNode::AddChild(n, XML_ATTRIBUTE, "v=plain");
             return n;
         },
         0, "<D v=\"plain\" >\n</D>\n"},
        {"what XML cannot carry becomes U+FFFD",
         [] {
             XmlNode* n = new XmlNode(XML_ELEMENT, "D");
             // control, stray continuation, overlong '/', surrogate, U+FFFE,
             // truncated sequence at the end
             XmlNode::AddChild(n, XML_ATTRIBUTE, "v=\"a\x01\x80\"");
             // Each byte of a bad sequence is replaced on its own: the groups between the bars
             // hold one, two, three, three and two bytes and give as many replacement characters.
             // Decoding goes on after them, so the bars come through.
             XmlNode::AddChild(n, XML_TEXT, "a\x1F|\xC0\xAF|\xED\xA0\x80|\xEF\xBF\xBE|\xE2\x82");
             return n;
         },
         0,
         "<D v=\"a\xEF\xBF\xBD\xEF\xBF\xBD\" >\n"
         "\ta\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\n</D>\n"},
        {"non-ASCII goes out byte for byte",
         [] {
             XmlNode* n = new XmlNode(XML_ELEMENT, "D");
             XmlNode::AddChild(n, XML_ATTRIBUTE, "v=\"\xC3\xBC\"");
             // The letter e is written as an escape because it is a hex digit: placed directly
             // after the escape before it, it would be read as part of that one.
             XmlNode::AddChild(n, XML_TEXT, "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9D\x84\x9E");
             return n;
         },
         0, "<D v=\"\xC3\xBC\" >\n\tGr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9D\x84\x9E\n</D>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XmlNode* tree = row.build();
        EXPECT_EQ(Written(tree, row.depth), row.expected);
        // Writing only reads the tree, so it is still whole here and the loop has to delete it.
        delete tree;
    }
}

// Fails its nth write with code 7.
class FailingSink : public XmlSink {
public:
    // Calls are counted from 1, so a failAt of 0 matches none of them and the sink just counts.
    explicit FailingSink(int failAt) : failAt_(failAt) {}
    int Write(const char* /*text*/) override { return ++calls == failAt_ ? 7 : 0; }
    int calls = 0;

private:
    int failAt_;
};

TEST(XmlWriteTest, StopsAtTheFirstFailedPiece) {
    XmlNode root(XML_ELEMENT, "r");
    XmlNode::AddChild(&root, XML_ATTRIBUTE, "a=\"1\"");
    XmlNode* child = Element(&root, "c");
    XmlNode::AddChild(child, XML_TEXT, "t");
    // However the writer cuts the document into pieces, a failure of any
    // one of them ends the writing there and is the result.
    FailingSink counter(0);
    ASSERT_EQ(XmlNode::Write(&root, &counter, 0), 0);
    // Makes sure the loop below has enough places to fail at, so that the test can't pass on a
    // writer that hands over the whole document at once.
    ASSERT_GE(counter.calls, 8);
    for (int failAt = 1; failAt <= counter.calls; ++failAt) {
        SCOPED_TRACE(failAt);
        FailingSink sink(failAt);
        EXPECT_EQ(XmlNode::Write(&root, &sink, 0), 7);
        // With failAt at 3, the sink must see exactly three calls: the two that worked and the one
        // that failed. A further call would mean the writer went on after the failure.
        EXPECT_EQ(sink.calls, failAt);
    }
    // A missing sink is refused with 2, which differs from the 4 given for a missing node.
    EXPECT_EQ(XmlNode::Write(&root, nullptr, 0), 2);
}

// ---------------------------------------------------------------- sinks

struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        // CloseWrite leaves -1 behind, so a test that closed the write end itself doesn't close
        // that descriptor number a second time.
        CloseWrite();
        if (fds[0] >= 0) close(fds[0]);
    }
    void CloseWrite() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    // Reads until end of file, which arrives only once the write end is closed. The caller must
    // close it first or run this on another thread; otherwise the read waits for good.
    std::string ReadAll() {
        std::string all;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
            all.append(buffer, static_cast<size_t>(n));
        }
        return all;
    }
    // With -1 in both places the destructor closes nothing if the pipe could not be made.
    int fds[2] = {-1, -1};
};

TEST(XmlSinkTest, FdSinkWritesEverythingThroughSignalsAndShortWrites) {
    // A slow reader and a timer signal without SA_RESTART make the kernel
    // return short counts and EINTR; the sink must still deliver it all.
    struct sigaction action = {};
    // An empty handler is enough: the signal has to interrupt the write, and without a handler its
    // default action would end the process. The zeroed flags leave SA_RESTART out.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction old = {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
    // Fires first after 200 microseconds and then at the same interval. It is started after the
    // handler is in place.
    itimerval timer = {{0, 200}, {0, 200}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    std::string text;
    // Two mebibytes are far more than a pipe takes at once, so the write has to wait for the
    // reader many times and meets the signals while it waits.
    for (int i = 0; text.size() < 2 * 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
    Pipe pipe;
    std::string received;
    std::thread reader([&] {
        char buffer[1000];
        ssize_t n;
        // The signal may hit this thread too. A read that returns -1 is simply tried again, and
        // only 0, the end of the data, ends the loop.
        while ((n = read(pipe.fds[0], buffer, sizeof buffer)) != 0) {
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
        }
    });
    XmlFdSink sink(pipe.fds[1]);
    EXPECT_EQ(sink.Write(text.c_str()), 0);
    // A null text counts as nothing to write: it succeeds and must not add bytes to what the
    // reader receives.
    EXPECT_EQ(sink.Write(nullptr), 0);
    // The reader ends only when the write end is closed, so the join would wait for good if it
    // came first. The received text is read after the join, when no other thread can change it.
    pipe.CloseWrite();
    reader.join();

    itimerval off = {};
    // The timer stops before the old handler comes back. In the other order an alarm could meet
    // the default action and end the test program.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

TEST(XmlSinkTest, FdSinkReportsAFailedWriteAndFollowsSetFd) {
    XmlFdSink sink(-1);
    // Writing to descriptor -1 fails in the system call, and the sink reports that as 2.
    EXPECT_EQ(sink.Write("x"), 2);
    Pipe pipe;
    sink.SetFd(pipe.fds[1]);
    XmlNode root(XML_ELEMENT, "r");
    EXPECT_EQ(XmlNode::Write(&root, &sink, 0), 0);
    pipe.CloseWrite();
    // Reading on the same thread works here because the nine bytes fit in the pipe and its write
    // end is already closed.
    EXPECT_EQ(pipe.ReadAll(), "<r>\n</r>\n");
}

// A tree larger than the sink's blocks, with texts to escape, a text larger
// than a block and characters that become U+FFFD, goes out through a
// descriptor byte for byte as it goes into a string.
TEST(XmlSinkTest, FdSinkGathersPiecesWithoutChangingAByte) {
    XmlNode root(XML_ELEMENT, "set");
    XmlNode::AddChild(&root, XML_ATTRIBUTE, "id=\"a<b & \"c\"\"");
    // Each text mixes characters to escape, a valid two-byte character that stays, and two bytes
    // that are each replaced. The growing number shifts the pieces, so they meet the edges of the
    // sink's blocks at varying places.
    for (int i = 0; i < 3000; ++i) {
        XmlNode* record = Element(&root, "record");
        XmlNode::AddChild(Element(record, "Name"), XML_TEXT,
                          ("C:\\dir\\f&" + std::to_string(i) + " <x> \xC3\xA9 \x01\xFF").c_str());
    }
    // This text of 204,800 bytes is by itself longer than the 196,608 that the assertion below
    // asks for.
    XmlNode::AddChild(Element(&root, "big"), XML_TEXT, std::string(200 * 1024, 'b').c_str());
    XmlStringSink expected;
    ASSERT_EQ(XmlNode::Write(&root, &expected, 1), 0);
    ASSERT_GT(expected.Text().Length(), 3 * 64 * 1024);

    Pipe pipe;
    std::string received;
    // The output is larger than a pipe's usual capacity, so it has to be read while the writer
    // runs. Reading after it would leave the writer waiting for room.
    std::thread reader([&] { received = pipe.ReadAll(); });
    XmlFdSink sink(pipe.fds[1]);
    EXPECT_EQ(XmlNode::Write(&root, &sink, 1), 0);
    pipe.CloseWrite();
    reader.join();
    EXPECT_EQ(received, expected.Text().GetString());
}

// What a sink gathers and cannot deliver at the end is still the writer's
// failure, and a failure part-way stops the writing.
TEST(XmlSinkTest, FdSinkReportsFailuresOfGatheredPieces) {
    XmlNode small(XML_ELEMENT, "r");
    XmlFdSink closed(-1);
    // The few bytes are gathered without an error, and the failure shows only when they are
    // delivered at the end. Write must still return it.
    EXPECT_EQ(XmlNode::Write(&small, &closed, 0), 2);

    XmlNode large(XML_ELEMENT, "r");
    // Each element adds 18 bytes with its indents and newlines, about 360,000 in all, so a
    // delivery is due and fails well before the last element.
    for (int i = 0; i < 20000; ++i) XmlNode::AddChild(Element(&large, "e"), XML_TEXT, "text");
    EXPECT_EQ(XmlNode::Write(&large, &closed, 0), 2);
    // The bracket is over: the sink writes at once again.
    Pipe pipe;
    // The same sink is used again after two failures. A byte still held back, or left over from
    // the failed writes, would show in what the pipe receives.
    closed.SetFd(pipe.fds[1]);
    EXPECT_EQ(closed.Write("x"), 0);
    pipe.CloseWrite();
    EXPECT_EQ(pipe.ReadAll(), "x");
}

TEST(XmlSinkTest, StringSinkCollects) {
    XmlStringSink sink;
    EXPECT_EQ(sink.Write("a"), 0);
    // As with the descriptor sink, null succeeds and adds nothing.
    EXPECT_EQ(sink.Write(nullptr), 0);
    EXPECT_EQ(sink.Write("bc"), 0);
    EXPECT_STREQ(sink.Text().GetString(), "abc");
}

// ---------------------------------------------------------------- index

TEST(XmlNodeIndexTest, InsertPutRemoveFind) {
    XmlNodeIndex index(97, 0.75f);
    XmlNode a(XML_ELEMENT, "a");
    XmlNode b(XML_ELEMENT, "b");
    EXPECT_EQ(index.Insert("k", &a), 0);
    // Insert refuses a key that is already there with 4 and keeps the first node, while Put below
    // replaces it.
    EXPECT_EQ(index.Insert("k", &b), 4);
    EXPECT_EQ(index.Find("k"), &a);
    EXPECT_EQ(index.Put("k", &b), 0);
    EXPECT_EQ(index.Find("k"), &b);
    // A null key or a null node gives 2 and leaves the index as it was, so a null from Find can
    // only mean that the key is missing or null.
    EXPECT_EQ(index.Insert(nullptr, &a), 2);
    EXPECT_EQ(index.Insert("x", nullptr), 2);
    EXPECT_EQ(index.Put(nullptr, &a), 2);
    EXPECT_EQ(index.Remove(nullptr), 2);
    EXPECT_EQ(index.Find(nullptr), nullptr);
    EXPECT_EQ(index.Insert("a key longer than sixteen bytes", &a), 0);
    EXPECT_EQ(index.Find("a key longer than sixteen bytes"), &a);
    EXPECT_EQ(index.Remove("k"), 0);
    // The second removal finds no entry and says so with 3, which lets a caller tell a missing key
    // from a null one.
    EXPECT_EQ(index.Remove("k"), 3);
    EXPECT_EQ(index.Find("k"), nullptr);
    // The entries never own the nodes: a and b outlive the index here, and
    // the index dies first without touching them.
}

TEST(XmlNodeIndexTest, IndexChildrenReportsMissingKeysAndDuplicates) {
    auto record = [](XmlNode* set, const char* name) {
        XmlNode* header = Element(set, "KIVHeader");
        if (name != nullptr) XmlNode::AddChild(Element(header, "Name"), XML_TEXT, name);
        return header;
    };
    struct Row {
        const char* name;
        std::vector<const char*> names;  // null: a record without Name
        int result;
    };
    // A problem doesn't stop the indexing; it only sets the result, and a later one replaces it.
    // For a, a, null the duplicate sets 5 and the missing name then sets 4. The other names must
    // still be found in the index.
    const Row rows[] = {
        {"all distinct", {"a", "b", "c"}, 0},
        {"duplicate keeps the first", {"a", "b", "a"}, 5},
        {"record without the sub-path", {"a", nullptr, "c"}, 4},
        {"last problem wins", {"a", "a", nullptr}, 4},
        {"last problem wins the other way", {nullptr, "a", "a"}, 5},
        {"no children", {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XmlNode set(XML_ELEMENT, "KIVHeaderSet");
        std::vector<XmlNode*> records;
        for (const char* n : row.names) records.push_back(record(&set, n));
        // A fresh index for each row, since the names repeat between rows and old entries would
        // count as duplicates.
        XmlNodeIndex index(97, 0.75f);
        EXPECT_EQ(XmlNode::IndexChildren(&set, &index, "Name/*", nullptr), row.result);
        for (size_t i = 0; i < row.names.size(); ++i) {
            if (row.names[i] == nullptr) continue;
            size_t first = 0;
            auto differs = [&](size_t j) {
                return row.names[j] == nullptr || std::strcmp(row.names[j], row.names[i]) != 0;
            };
            while (differs(first)) ++first;
            EXPECT_EQ(index.Find(row.names[i]), records[first]);
        }
    }

    XmlNode set(XML_ELEMENT, "KIVHeaderSet");
    record(&set, "a");
    record(&set, "b");
    XmlNode flag(XML_ELEMENT, "flag");
    XmlNodeIndex index(97, 0.75f);
    // With a node as the last argument, each key is stored with that node in place of its own
    // record, which turns the index into a plain set of names.
    EXPECT_EQ(XmlNode::IndexChildren(&set, &index, "Name/*", &flag), 0);
    EXPECT_EQ(index.Find("a"), &flag);
    EXPECT_EQ(index.Find("b"), &flag);
    // A missing index gives 4, the same code as a missing parent or a record without the path.
    EXPECT_EQ(XmlNode::IndexChildren(&set, nullptr, "Name/*", nullptr), 4);
}

}  // namespace
