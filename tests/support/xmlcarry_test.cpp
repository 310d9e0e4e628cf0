#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/xmlnode.h"
#include "support/xmlparser.h"
#include "support/xmlsink.h"

namespace {

// The text of an element after the writer wrote it and the parser read it
// back.
std::string RoundTrip(const std::string& text) {
    std::unique_ptr<XmlNode> element(new XmlNode(XML_ELEMENT, "Name"));
    XmlNode::AddChild(element.get(), XML_TEXT, text.c_str());
    XmlStringSink sink;
    EXPECT_EQ(XmlNode::Write(element.get(), &sink, 0), 0);
    XmlParser parser;
    parser.Parse(sink.Text().GetString(), -1);
    std::unique_ptr<XmlNode> back(parser.TakeDocument());
    const char* got = XmlNode::Text(XmlNode::Find(back.get(), "*", 0));
    return got == nullptr ? "<none>" : got;
}

// CarriesExactly says yes exactly for the texts that come back unchanged
// through the writer and the parser.
TEST(XmlCarriesExactlyTest, AgreesWithAWriteAndReadBack) {
    struct Row {
        const char* name;
        std::string text;
        int carried;
    };
    const Row rows[] = {
        {"ASCII", "doc/a.txt", 1},
        {"markup characters", "a&b<c>d\"e", 1},
        {"two-byte UTF-8", "d\xC3\xA4.txt", 1},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80.txt", 1},
        {"a stray byte", "bad\xFF.txt", 0},
        {"a cut sequence", "cut\xC3", 0},
        {"an overlong form", "\xC0\xAF", 0},
        {"an encoded surrogate", "\xED\xA0\x80", 0},
        {"a control character", "bell\x07", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(XmlNode::CarriesExactly(row.text.c_str()), row.carried);
        EXPECT_EQ(RoundTrip(row.text) == row.text, row.carried == 1) << RoundTrip(row.text);
    }
    EXPECT_EQ(XmlNode::CarriesExactly(nullptr), 0);
}

}  // namespace
