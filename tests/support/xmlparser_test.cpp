/*
 * Checks the XML parser and writer by turning trees into short strings and comparing those with
 * expected text. ParseText runs one parser over a text and hands over its tree, Dump shows the
 * tree, and Written runs the writer, so that a round trip is Written, ParseText and Dump in turn.
 * Other tests feed the same documents through a byte source or a file and compare result codes: 0
 * for success, 1 for a failed parse, 2 for no input. The last groups build documents that would
 * read outside files, grow enormously or nest deeply, and check that the parser stops or stays
 * within limits. Trees are raw pointers that the test deletes, and the platform counters are
 * shared by the process, so tests of them need no other parser alive.
 */
#include "support/xmlparser.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/xmlnode.h"
#include "support/xmlsink.h"
#include "tests/testsupport/systemroot.h"

// POSIX leaves the declaration of this variable to the program. The spawned xmllint gets it as its
// environment and so runs with the same settings as the test.
extern char** environ;

namespace {

// A compact form of a tree that shows every node's kind and text:
// E:name{A:a="1",T:text,E:child{}}.
std::string Dump(const XmlNode* node) {
    // A parse that yields no tree can then be compared like the others, with the text "null".
    if (node == nullptr) return "null";
    std::string out;
    switch (XmlNode::Type(node)) {
        case XML_ELEMENT: out = "E:"; break;
        case XML_ATTRIBUTE: out = "A:"; break;
        case XML_TEXT: out = "T:"; break;
        default: out = "?:"; break;
    }
    // For an attribute the text is the whole pair, quotes included, so the output reads A:x="1"
    // without separate handling of name and value.
    out += XmlNode::Text(node);
    if (XmlNode::IsElement(node)) {
        out += '{';
        for (XmlNode* c = XmlNode::FirstChild(node); c != nullptr; c = XmlNode::NextSibling(c)) {
            // The comma goes before each child but the first, so the list needs no trimming at the
            // end.
            if (c != XmlNode::FirstChild(node)) out += ',';
            out += Dump(c);
        }
        out += '}';
    }
    return out;
}

// Carries the result and the tree together because a failed parse can still leave a partial tree,
// which must be checked and deleted as well.
struct Parsed {
    int result;
    XmlNode* top;  // owned by the caller
};

// Passes the real size instead of -1, so a zero byte inside the text reaches the parser. The tree
// is taken before the local parser is destroyed and from then on belongs to the caller.
Parsed ParseText(const std::string& text) {
    XmlParser parser;
    int result = parser.Parse(text.c_str(), static_cast<int>(text.size()));
    return {result, parser.TakeDocument()};
}

std::string Written(const XmlNode* node) {
    XmlStringSink sink;
    // A failed write marks the test as failed but does not stop it; the caller then goes on with
    // whatever text the sink holds.
    EXPECT_EQ(XmlNode::Write(node, &sink, 0), 0);
    return sink.Text().GetString();
}

// ---------------------------------------------------------------- reading

TEST(XmlParserTest, BuildsTheTreeByTheMergeAndTrimRules) {
    struct Row {
        const char* name;
        const char* xml;
        const char* tree;
    };
    // Text, CDATA and references that follow each other form one run, trimmed only at its outer
    // ends. In the CDATA row the pieces " x\n ", "<y> & ", "<", "A", "B" and " z " join to "x\n
    // <y> & <AB z", with the inner blanks kept. A child element ends the run, which is why mixed
    // content gives two text nodes.
    const Row rows[] = {
        {"word with blanks around", "<a>  word \t</a>", "E:a{T:word}"},
        {"child on its own indented line", "<a>\n\t<b>\n\t\ttext\n\t</b>\n</a>",
         "E:a{E:b{T:text}}"},
        {"mixed content", "<a>one<b/>two</a>", "E:a{T:one,E:b{},T:two}"},
        {"entity reference joins the run", "<a>x &amp; y</a>", "E:a{T:x & y}"},
        {"references, CDATA and inner white space",
         "<a> x\n <![CDATA[<y> & ]]>&lt;&#x41;&#66; z </a>", "E:a{T:x\n <y> & <AB z}"},
        {"attributes in both quotes ahead of children", "<a x=\"1\" y='2'><b/></a>",
         "E:a{A:x=\"1\",A:y=\"2\",E:b{}}"},
        {"attribute values unescaped", "<a v=\"&quot;&lt;&amp;&gt;'\"/>", "E:a{A:v=\"\"<&>'\"}"},
        {"comments, instructions and doctype leave no trace",
         "<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a ANY>]><!-- c -->"
         "<a><?pi x?><!-- d -->t</a>",
         "E:a{T:t}"},
        {"internal entity", "<!DOCTYPE a [<!ENTITY e \"ent\">]><a>[&e;]</a>", "E:a{T:[ent]}"},
        {"UTF-8 kept", "<a n=\"\xC3\xBC\">Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9D\x84\x9E</a>",
         "E:a{A:n=\"\xC3\xBC\",T:Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9D\x84\x9E}"},
        {"white space only makes no node", "<a> \n\t <b> </b> </a>", "E:a{E:b{}}"},
        {"CR LF read as LF", "<a>x\r\ny</a>", "E:a{T:x\ny}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Parsed parsed = ParseText(row.xml);
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(Dump(parsed.top), row.tree);
        EXPECT_EQ(XmlNode::Parent(parsed.top), nullptr);
        delete parsed.top;
    }
}

TEST(XmlParserTest, EmptyAndMalformedInput) {
    struct Row {
        const char* name;
        const char* xml;
        int length;
        int result;
        const char* tree;
    };
    // A length of -1 means the text runs to its terminating zero; other values cut it there.
    // "<a>x</a>" is 8 bytes, so with length 8 the parser never sees "<junk". Result 2 comes with
    // no tree, while result 1 may come with the part built before the error.
    const Row rows[] = {
        {"null text", nullptr, -1, 2, "null"},
        {"empty text", "", -1, 2, "null"},
        {"zero length", "<a/>", 0, 2, "null"},
        {"length cuts the text", "<a>x</a><junk", 8, 0, "E:a{T:x}"},
        {"unclosed element keeps what was read", "<a><b>x</b><c>y", -1, 1,
         "E:a{E:b{T:x},E:c{T:y}}"},
        {"mismatched tag", "<a><b>x</c></a>", -1, 1, "E:a{E:b{T:x}}"},
        {"bare ampersand", "<a>x & y</a>", -1, 1, "E:a{T:x }"},  // never closed, so not trimmed
        {"not XML", "hello", -1, 1, "null"},
        {"control character", "<a>x\x01y</a>", -1, 1, "E:a{}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XmlParser parser;
        EXPECT_EQ(parser.Parse(row.xml, row.length), row.result);
        XmlNode* top = parser.TakeDocument();
        EXPECT_EQ(Dump(top), row.tree);
        delete top;
    }
}

// Hands out a text at most `most` bytes a read, the way a reader of a large
// file feeds the parser.
class TrickleSource : public XmlByteSource {
public:
    // The text is held by reference and not copied, so the string must outlive the source.
    TrickleSource(const std::string& text, size_t most) : text_(text), most_(most) {}
    size_t Read(char* buffer, size_t max) override {
        // The smallest of the three limits wins. With 10 bytes of text and a limit of 7, reads
        // with enough room return 7, then 3, then 0, and that 0 marks the end.
        size_t n = std::min({max, most_, text_.size() - at_});
        std::memcpy(buffer, text_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    const std::string& text_;
    size_t most_;
    size_t at_ = 0;
};

TEST(XmlParserTest, ByteSourceParsesAsTheTextInMemory) {
    // Broken documents are included because the partial tree must also be the same for both ways
    // of reading. The last row gives its length of 10 explicitly, since a string built from the
    // bare literal would stop at the zero byte.
    const std::string rows[] = {
        "<a>\n\t<b x=\"1 &amp; 2\">\n\t\tword\n\t</b>\n\t<c/>\n</a>\n",
        // Characters of several bytes fall across reads.
        "<a>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</a>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
        "<a><![CDATA[<x>]]>&lt;&#65;</a>",
        "<a><b>x</b><c>y",
        "<a><b>x</c></a>",
        "hello",
        std::string("<a>x\0y</a>", 10),
    };
    for (const std::string& text : rows) {
        SCOPED_TRACE(text);
        Parsed expected = ParseText(text);
        // One byte a read splits every character of several bytes, seven puts the cuts at changing
        // places, and the last size exceeds every row, so only the parser's own buffer limits the
        // read.
        for (size_t most : {size_t{1}, size_t{7}, size_t{1} << 20}) {
            SCOPED_TRACE(most);
            TrickleSource source(text, most);
            XmlParser parser;
            EXPECT_EQ(parser.Parse(source, text.size()), expected.result);
            XmlNode* top = parser.TakeDocument();
            EXPECT_EQ(Dump(top), Dump(expected.top));
            delete top;
        }
        delete expected.top;
    }

    const std::string some = "<a/>";
    TrickleSource source(some, 1);
    XmlParser parser;
    // A stated size of 0 counts as no input, like an empty text in memory, although the source
    // still has bytes to give.
    EXPECT_EQ(parser.Parse(source, 0), 2);
    EXPECT_EQ(parser.TakeDocument(), nullptr);
}

TEST(XmlParserTest, TakenTreeOutlivesTheParserAndIsTakenOnce) {
    XmlNode* top = nullptr;
    {
        XmlParser parser;
        // An assertion is used here because the rest of the test has no meaning without a tree.
        ASSERT_EQ(parser.Parse("<a><b>x</b></a>", -1), 0);
        top = parser.TakeDocument();
        // Taking the tree passes ownership on, so a second call must give null; returning the same
        // pointer again would lead to a double delete.
        EXPECT_EQ(parser.TakeDocument(), nullptr);
        // Once taken, later parses add nothing.
        EXPECT_EQ(parser.Parse("<c/>", -1), 0);
        EXPECT_EQ(parser.TakeDocument(), nullptr);
    }
    EXPECT_EQ(Dump(top), "E:a{E:b{T:x}}");
    delete top;
}

TEST(XmlParserTest, UseCountRisesAndFallsAndTheLibraryStaysUsable) {
    const int before = XmlPlatformInitCount();
    {
        XmlParser first;
        XmlParser second;
        // The count covers the whole process. Exactly 2 holds only because parsers in the other
        // tests are gone by the time those tests end.
        EXPECT_EQ(XmlPlatformUseCount(), 2);
    }
    EXPECT_EQ(XmlPlatformUseCount(), 0);
    // Back at zero the next parser initialises again (never terminated in
    // between) and parses as before.
    Parsed parsed = ParseText("<a>x</a>");
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(Dump(parsed.top), "E:a{T:x}");
    delete parsed.top;
    // The first parser in the block raises the use count from 0 and initialises, the second finds
    // it at 1 and does not, and ParseText starts from 0 again: two initialisations in all.
    EXPECT_EQ(XmlPlatformInitCount(), before + 2);
}

TEST(XmlParserTest, ParsersOnManyThreadsAtOnceInitialiseOnce) {
    ASSERT_EQ(XmlPlatformUseCount(), 0);
    const int before = XmlPlatformInitCount();
    const size_t count = 8;
    // Each thread arrives twice, and the barrier resets itself after each round, so one object
    // serves both meeting points.
    std::barrier sync(static_cast<std::ptrdiff_t>(count));
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never moves its elements and each thread
    // writes only to its own one.
    std::vector<std::string> dumps(count);
    for (size_t i = 0; i < count; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. The second wait matters for the count: without it a quick thread could destroy its
        // parser before another constructs one, the use count could touch zero, and a second,
        // legitimate initialisation would fail the test.
        threads.emplace_back([i, &dumps, &sync] {
            sync.arrive_and_wait();  // all construct at the same moment
            XmlParser parser;
            sync.arrive_and_wait();  // all parsers alive together
            std::string xml = "<t n=\"" + std::to_string(i) + "\">text</t>";
            EXPECT_EQ(parser.Parse(xml.c_str(), -1), 0);
            XmlNode* top = parser.TakeDocument();
            dumps[i] = Dump(top);
            delete top;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(XmlPlatformInitCount(), before + 1);
    EXPECT_EQ(XmlPlatformUseCount(), 0);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(dumps[i], "E:t{A:n=\"" + std::to_string(i) + "\",T:text}");
    }
}

// Both shapes would exhaust the stack if parsing, copying or deleting used a call for each sibling
// or each level. Dump is not used on them because it calls itself once per level.
TEST(XmlParserTest, LongSiblingChainsAndDeepNesting) {
    std::string wide = "<KIVHeaderSet>";
    for (int i = 0; i < 100000; ++i) wide += "<File>f" + std::to_string(i) + "</File>";
    wide += "</KIVHeaderSet>";
    Parsed parsed = ParseText(wide);
    EXPECT_EQ(parsed.result, 0);
    int count = 0;
    XmlNode* last = nullptr;
    for (XmlNode* c = XmlNode::FirstChild(parsed.top); c != nullptr; c = XmlNode::NextSibling(c)) {
        ++count;
        last = c;
    }
    EXPECT_EQ(count, 100000);
    // The names run from f0 to f99999, so the text of the last File also shows that the order was
    // kept.
    EXPECT_STREQ(XmlNode::Text(XmlNode::FindPath(last, "*", 0)), "f99999");
    delete parsed.top;

    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<d>";
    deep += "bottom";
    for (int i = 0; i < 100000; ++i) deep += "</d>";
    parsed = ParseText(deep);
    EXPECT_EQ(parsed.result, 0);
    // The copy must also cope with 100,000 levels. The original is deleted first, so deleting the
    // copy afterwards shows that they share no nodes.
    XmlNode* copy = XmlNode::DeepCopy(parsed.top);
    ASSERT_NE(copy, nullptr);
    delete parsed.top;
    delete copy;
}

// ---------------------------------------------------------------- round trips

// Trees with every kind of node and texts that need escaping, all free of
// white space at their ends (the reader trims it).
std::vector<XmlNode*> HostileTrees() {
    // The caller owns the returned trees and deletes each one. Every text is placed both in an
    // attribute and in element content, since the two need different escaping.
    std::vector<XmlNode*> trees;
    const char* texts[] = {
        "a<b",
        "x & y",
        "\"quoted\" and 'single'",
        "end ]]> of CDATA",
        "<![CDATA[inner]]>",
        "&amp; stays literal",
        "tab\tinside",
        "line\nbreak",
        "cr\r\nlf",
        "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9D\x84\x9E",
        "<!-- not a comment -->",
        "<?pi not an instruction?>",
        "a>b",
        "&#65; &lt;",
    };
    for (const char* text : texts) {
        XmlNode* root = new XmlNode(XML_ELEMENT, "KIVHeader");
        // The value goes in raw, even when it contains quotes itself; escaping is left entirely to
        // the writer.
        XmlNode::AddChild(root, XML_ATTRIBUTE, (std::string("value=\"") + text + "\"").c_str());
        XmlNode::AddChild(root, XML_ATTRIBUTE, "plain=\"p\"");
        XmlNode* name = XmlNode::AddChild(root, XML_ELEMENT, "Description");
        XmlNode::AddChild(name, XML_TEXT, text);
        XmlNode* list = XmlNode::AddChild(root, XML_ELEMENT, "Files");
        XmlNode* file = XmlNode::AddChild(list, XML_ELEMENT, "File");
        XmlNode::AddChild(file, XML_ATTRIBUTE, "mode=\"0644\"");
        XmlNode::AddChild(file, XML_TEXT, text);
        XmlNode::AddChild(list, XML_ELEMENT, "Empty");
        trees.push_back(root);
    }
    return trees;
}

TEST(XmlRoundTripTest, WrittenTreesReadBackTheSame) {
    for (XmlNode* tree : HostileTrees()) {
        // The path leads to the text node beneath Description, so a failure names the text that
        // caused it.
        SCOPED_TRACE(XmlNode::Text(XmlNode::FindPath(tree, "Description/*", 0)));
        std::string text = Written(tree);
        Parsed parsed = ParseText(text);
        EXPECT_EQ(parsed.result, 0) << text;
        // The row with "\r\n" is the strictest here: a parser reads a plain CR LF as LF, so the
        // writer must put the CR in another form for it to come back.
        EXPECT_EQ(Dump(parsed.top), Dump(tree)) << text;
        // Writing the parsed tree again must give the same bytes, so repeated saving and loading
        // does not change a document.
        EXPECT_EQ(Written(parsed.top), text);
        delete parsed.top;
        delete tree;
    }
}

// Runs xmllint --noout on text fed through a pipe; its exit status.
int Xmllint(const std::string& text) {
    int in[2];
    if (pipe(in) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // The child must not keep the writing end. While it held that end open, its own input would
    // never reach the end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    // The argument list takes pointers to writable characters, so the words are arrays and not
    // string literals.
    char arg0[] = "xmllint";
    char arg1[] = "--noout";
    char arg2[] = "--nonet";
    char arg3[] = "-";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "xmllint", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (spawned != 0) {
        close(in[1]);
        return -1;
    }
    XmlFdSink sink(in[1]);
    sink.Write(text.c_str());
    // Closing the last writing end tells xmllint that the input is complete. Waiting first would
    // leave both processes waiting for each other.
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(XmlRoundTripTest, XmllintAcceptsWhatTheWriterWrites) {
    // The two probes show that the tool is present, accepts a good document and rejects a bad one.
    // Without them, an exit status of 0 in the loop would prove little.
    ASSERT_EQ(Xmllint("<a>\n</a>\n"), 0) << "xmllint (libxml2-utils) must be installed";
    ASSERT_NE(Xmllint("<a>x & y</a>\n"), 0);
    for (XmlNode* tree : HostileTrees()) {
        std::string text = Written(tree);
        EXPECT_EQ(Xmllint(text), 0) << text;
        delete tree;
    }
}

TEST(XmlRoundTripTest, TheSignatureMarkNeverBeginsALine) {
    // A header reader drops any line that begins ";DSASIG:"; the writer keeps
    // the mark out of its text altogether, in data and in attribute values.
    XmlNode root(XML_ELEMENT, "r");
    XmlNode::AddChild(&root, XML_ATTRIBUTE, "a=\";DSASIG:x\"");
    XmlNode::AddChild(XmlNode::AddChild(&root, XML_ELEMENT, "t"), XML_TEXT, "one\n;DSASIG:two;DSASIG");
    const std::string text = Written(&root);
    // The mark must be absent from the written bytes and yet come back whole after parsing, so the
    // writer has to express part of it in a form that the parser resolves.
    EXPECT_EQ(text.find(";DSASIG:"), std::string::npos) << text;
    Parsed parsed = ParseText(text);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(Dump(parsed.top), "E:r{A:a=\";DSASIG:x\",E:t{T:one\n;DSASIG:two;DSASIG}}");
    delete parsed.top;
}

TEST(XmlRoundTripTest, TextsXmlCannotCarryStillLeaveAReadableDocument) {
    // A file name from an archive may hold anything; one such name must not
    // make the whole package database unreadable.
    XmlNode root(XML_ELEMENT, "Files");
    XmlNode::AddChild(XmlNode::AddChild(&root, XML_ELEMENT, "File"), XML_TEXT,
                      "bad\x01name\xFF.txt");
    XmlNode::AddChild(XmlNode::AddChild(&root, XML_ELEMENT, "File"), XML_TEXT, "good.txt");
    std::string text = Written(&root);
    EXPECT_EQ(Xmllint(text), 0) << text;
    Parsed parsed = ParseText(text);
    EXPECT_EQ(parsed.result, 0);
    // The bytes 01 and FF each come back as EF BF BD, the replacement character U+FFFD. The change
    // is lossy, but the rest of the name and the next File are kept.
    EXPECT_EQ(Dump(parsed.top),
              "E:Files{E:File{T:bad\xEF\xBF\xBDname\xEF\xBF\xBD.txt},E:File{T:good.txt}}");
    delete parsed.top;
}

// ---------------------------------------------------------------- safety

// Files of one test live beneath its own system root.
class XmlParserFileTest : public zqtest::SystemRootTest {
protected:
    // Writes a file beneath the root; its host path.
    std::string WriteFile(const std::string& relative, const std::string& text) {
        std::filesystem::path path = HostPath(relative);
        std::filesystem::create_directories(path.parent_path());
        WriteHostFile(relative, text);
        return path.string();
    }
};

TEST_F(XmlParserFileTest, ExternalEntitiesAndDtdsAreNeverRead) {
    // The file and the DTD entity both contain the word CONTENT, so one search finds a leak from
    // either.
    const std::string secret = WriteFile("secret.txt", "SECRET-CONTENT");
    const std::string dtd = WriteFile("evil.dtd", "<!ENTITY leak \"DTD-CONTENT\">");
    struct Row {
        const char* name;
        std::string xml;
        const char* tree;
    };
    const Row rows[] = {
        {"general entity",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>a&x;b</r>", "E:r{T:ab}"},
        {"plain path as system id",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r>a&x;b</r>",
         "E:r{T:ab}"},
        {"parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r>a&leak;b</r>",
         "E:r{T:ab}"},
        {"external DTD", "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r>a&leak;b</r>", "E:r{T:ab}"},
        {"entity in an attribute",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r v=\"&x;\"/>",
         "E:r{A:v=\"\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Parsed parsed = ParseText(row.xml);
        std::string tree = Dump(parsed.top);
        // Checked whatever the result is, because a refused document can still leave a partial
        // tree that holds leaked text.
        EXPECT_EQ(tree.find("CONTENT"), std::string::npos) << tree;
        // Refusing the document is as acceptable as dropping the reference. Only an accepted one
        // must have exactly the expected tree.
        if (parsed.result == 0) {
            EXPECT_EQ(tree, row.tree);
        }
        delete parsed.top;
    }
}

TEST_F(XmlParserFileTest, ParseFileReadsAPathText) {
    // The path below drive_c is the host side of C:\Windows, which is how ParseFile is asked for
    // the same file below.
    WriteFile("drive_c/Windows/doc.xml", "<a>\n\t<b>x</b>\n</a>\n");
    XmlParser parser;
    EXPECT_EQ(parser.ParseFile("C:\\Windows\\doc.xml"), 0);
    XmlNode* top = parser.TakeDocument();
    EXPECT_EQ(Dump(top), "E:a{E:b{T:x}}");
    delete top;

    XmlParser missing;
    // A file that cannot be found counts as a failed parse, 1, while an empty or null path counts
    // as no input, 2.
    EXPECT_EQ(missing.ParseFile("C:\\Windows\\none.xml"), 1);
    EXPECT_EQ(missing.TakeDocument(), nullptr);
    XmlParser empty;
    EXPECT_EQ(empty.ParseFile(""), 2);
    EXPECT_EQ(empty.ParseFile(nullptr), 2);
}

// Adds up the texts of all descendants without the node itself. Attributes are children too, so
// their names, quotes and values count, which the tests of attribute growth depend on.
size_t TextBytes(const XmlNode* node) {
    size_t total = 0;
    // Shallow documents only: enough for the amplification cases.
    for (const XmlNode* c = XmlNode::FirstChild(node); c != nullptr; c = XmlNode::NextSibling(c)) {
        total += std::strlen(XmlNode::Text(c)) + TextBytes(c);
    }
    return total;
}

TEST(XmlParserSafetyTest, EntityAmplificationIsRefusedOrBounded) {
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    // Each entity names the previous one ten times. lol1 stands for 10 copies of "lol" and lol9
    // for 10 to the power of 9, about 3 GB from a document of under 1 KB.
    for (int i = 1; i <= 9; ++i) {
        std::string previous = i == 1 ? "lol" : "lol" + std::to_string(i - 1);
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&" + previous + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<lolz>&lol9;</lolz>";

    // Few expansions, each of a large text: the limit on expansions alone
    // would still let this grow to gigabytes.
    std::string quadratic = "<!DOCTYPE r [<!ENTITY a \"" + std::string(50000, 'x') + "\">]><r>";
    // 900 references to 50,000 bytes would make 45,000,000 bytes, well above the 8 MiB allowed
    // below.
    for (int i = 0; i < 900; ++i) quadratic += "&a;";
    quadratic += "</r>";
    // The same growth inside an attribute value, where the text does not arrive as element
    // content.
    std::string inAttribute =
        "<!DOCTYPE r [<!ENTITY a \"" + std::string(50000, 'x') + "\">]><r v=\"";
    for (int i = 0; i < 900; ++i) inAttribute += "&a;";
    inAttribute += "\"/>";

    for (const std::string* xml : {&laughs, &quadratic, &inAttribute}) {
        // Only the first 40 characters go into the trace, as two of these documents hold 50,000
        // filler bytes.
        SCOPED_TRACE(xml->substr(0, 40));
        Parsed parsed = ParseText(*xml);
        EXPECT_EQ(parsed.result, 1);
        EXPECT_LT(TextBytes(parsed.top), 8u * 1024 * 1024);
        delete parsed.top;
    }
}

// Attribute defaults declared in a DTD are copied into every element: a
// small document could build a tree thousands of times its size, unseen by
// the entity limits.
TEST(XmlParserSafetyTest, AttributeDefaultsCannotBuildBeyondTheBudget) {
    std::string xml = "<!DOCTYPE r [<!ATTLIST e";
    for (int i = 0; i < 10; ++i) xml += " a" + std::to_string(i) + " CDATA \"" + std::string(1000, 'x') + "\"";
    xml += ">]><r>";
    for (int i = 0; i < 5000; ++i) xml += "<e/>";
    xml += "</r>";
    // Unbounded, this builds 5,000 * 10 * 1,000 bytes of attribute text.
    Parsed parsed = ParseText(xml);
    EXPECT_EQ(parsed.result, 1);
    // The bound grows with the input and has a fixed allowance of 4 MiB on top. The input is
    // roughly 30 KB, against 50,000,000 bytes of values if every default were applied.
    EXPECT_LT(TextBytes(parsed.top), xml.size() * kXmlBudgetPerInputByte + 4u * 1024 * 1024);
    delete parsed.top;

    // A document read from a source is bounded by the size it is given.
    TrickleSource source(xml, 4096);
    XmlParser parser;
    EXPECT_EQ(parser.Parse(source, xml.size()), 1);
    XmlNode* top = parser.TakeDocument();
    EXPECT_LT(TextBytes(top), xml.size() * kXmlBudgetPerInputByte + 4u * 1024 * 1024);
    delete top;

    // A few defaults within the budget are still applied.
    Parsed small = ParseText("<!DOCTYPE r [<!ATTLIST e a CDATA \"d\">]><r><e/><e a=\"x\"/></r>");
    EXPECT_EQ(small.result, 0);
    // The first element receives the declared default "d"; the second has its own value, and the
    // default must not replace or repeat it.
    EXPECT_EQ(Dump(small.top), "E:r{E:e{A:a=\"d\"},E:e{A:a=\"x\"}}");
    delete small.top;
}

// The caller passes no size to ParseFile, so the limit has to come from the file. About 12 KB of
// input would otherwise give 2,000 * 4,000 = 8,000,000 bytes of values.
TEST_F(XmlParserFileTest, AFileIsBoundedByItsOwnSize) {
    std::string xml = "<!DOCTYPE r [<!ATTLIST e a CDATA \"" + std::string(4000, 'x') + "\">]><r>";
    for (int i = 0; i < 2000; ++i) xml += "<e/>";
    xml += "</r>";
    WriteFile("drive_c/Windows/defaults.xml", xml);
    XmlParser parser;
    EXPECT_EQ(parser.ParseFile("C:\\Windows\\defaults.xml"), 1);
    XmlNode* top = parser.TakeDocument();
    EXPECT_LT(TextBytes(top), xml.size() * kXmlBudgetPerInputByte + 4u * 1024 * 1024);
    delete top;
}

TEST(XmlParserSafetyTest, EntitiesWithinTheBoundsStillExpand) {
    std::string xml = "<!DOCTYPE r [<!ENTITY a \"" + std::string(4096, 'x') + "\">]><r>";
    // This makes more expansions than the refused documents above, 1,000 against 900, but only
    // 4,096,000 bytes of text. It guards against limits so tight that ordinary use of entities
    // fails.
    for (int i = 0; i < 1000; ++i) xml += "&a;";
    xml += "</r>";
    Parsed parsed = ParseText(xml);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(std::strlen(XmlNode::Text(XmlNode::FirstChild(parsed.top))), 4096u * 1000);
    delete parsed.top;
}

TEST(XmlParserSafetyTest, PredefinedReferencesAreNotLimited) {
    std::string text;
    // Each round adds three references that yield one character each, "&", "<" and "A", so 100,000
    // rounds give 300,000 bytes. Escaped text of this kind is common and must not count as entity
    // expansion.
    for (int i = 0; i < 100000; ++i) text += "&amp;&lt;&#65;";
    Parsed parsed = ParseText("<a>" + text + "</a>");
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(std::strlen(XmlNode::Text(XmlNode::FirstChild(parsed.top))), 300000u);
    delete parsed.top;
}

}  // namespace

TEST(XmlParserSafetyTest, NestingBeyondTheDepthBoundStopsTheParse) {
    // Builds as many elements inside each other as the given depth, the outermost included, so a
    // depth of 8 just fits a bound of 8.
    const auto nested = [](int depth) {
        std::string xml;
        for (int i = 0; i < depth; ++i) xml += "<n>";
        for (int i = 0; i < depth; ++i) xml += "</n>";
        return xml;
    };
    struct Row {
        const char* name;
        int depth;
        int result;
        bool hitBound;
    } rows[] = {
        {"at the bound", 8, 0, false},
        {"one deeper", 9, 1, true},
        {"far deeper", 100000, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string xml = nested(row.depth);
        XmlParser parser;
        // Set before the parse starts, since the bound has to be in place while the elements are
        // being opened.
        parser.SetMaxDepth(8);
        EXPECT_EQ(parser.Parse(xml.c_str(), -1), row.result);
        EXPECT_EQ(parser.HitBound(), row.hitBound);
        // A stopped parse may leave a partial tree, which must be freed too; deleting a null
        // pointer does nothing.
        delete parser.TakeDocument();
    }
    // Malformed is not the same as bounded.
    XmlParser broken;
    broken.SetMaxDepth(8);
    // The wrong end tag comes at depth 2, far below the bound. The result is 1 as for a document
    // that is too deep, so only HitBound tells the two apart.
    EXPECT_EQ(broken.Parse("<n><n></m></n>", -1), 1);
    EXPECT_FALSE(broken.HitBound());
    delete broken.TakeDocument();
}
