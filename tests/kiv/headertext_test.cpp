#include "kiv/headertext.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <utility>

#include "support/xmlnode.h"
#include "support/xmlparser.h"
#include "support/xmlsink.h"
#include "tests/testsupport/systemroot.h"

namespace {

// The tree as the writer prints it: two trees that print alike are alike.
std::string Written(const XmlNode* node) {
    if (node == nullptr) return "null";
    XmlStringSink sink;
    EXPECT_EQ(XmlNode::Write(node, &sink, 0), 0);
    return sink.Text().GetString();
}

// The text of a direct child element of root, "null" when there is none.
std::string ChildText(XmlNode* root, const char* name) {
    const char* text = XmlNode::Text(XmlNode::Find(XmlNode::Find(root, name, XML_ELEMENT), "*", 0));
    return text == nullptr ? "null" : text;
}

const std::string kHeader =
    "<KIVHeader>\n"
    "\t<Name>\n\t\tondara-core\n\t</Name>\n"
    "\t<Version>\n\t\t7.1+\n\t</Version>\n"
    "</KIVHeader>\n";

// Bytes that look like the start of a gzip payload, a NUL and a line feed
// among them, and no end line.
const char kPayloadBytes[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03payload\n\x00more";
const std::string kPayload(kPayloadBytes, sizeof kPayloadBytes - 1);

// The two descriptor readers, which must read every header alike.
const std::pair<const char*, XmlNode* (*)(int, HeaderTextRead*)> kReaders[] = {
    {"two passes", &ReadHeaderText},
    {"one pass in blocks", &ReadHeaderTextOnce},
};

class HeaderTextTest : public zqtest::SystemRootTest {
protected:
    // Opens a file holding content, positioned at start.
    int OpenWith(const std::string& content, off_t start = 0) {
        WriteHostFile("package.kiv", content);
        int fd = ::open(HostPath("package.kiv").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::lseek(fd, start, SEEK_SET), start);
        return fd;
    }
};

TEST_F(HeaderTextTest, ReadsTheHeaderAndStopsAtThePayloadOffset) {
    const std::string signature = ";DSASIG:MCwCFGm7c2lnbmF0dXJlAhQ1c2lnbmF0dXJl\n";
    const std::string pad(1023 - std::string("<KIVHeader><Name>long</Name><Pad>").size(), 'a');
    const std::string longLine = "<KIVHeader><Name>long</Name><Pad>" + pad;
    struct Row {
        const char* name;
        std::string prefix;   // bytes before the start position
        std::string content;  // from the start position on
        std::string name_;    // expected Name text, "null" when no element
        size_t offset;        // expected position after the read, counted in content
    };
    const Row rows[] = {
        {"plain header then payload", "", kHeader + kPayload, "ondara-core", kHeader.size()},
        {"signature line skipped but counted", "", signature + kHeader + kPayload, "ondara-core",
         signature.size() + kHeader.size()},
        {"signature line ending in CR LF", "", ";DSASIG:MCwCFGm7\r\n" + kHeader + kPayload,
         "ondara-core", std::string(";DSASIG:MCwCFGm7\r\n").size() + kHeader.size()},
        // Only the exact prefix marks a signature; anything else is text
        // ahead of the root element, which spoils the header.
        {"lower-case signature prefix", "", ";dsasig:MCwCFGm7\n" + kHeader + kPayload, "null",
         std::string(";dsasig:MCwCFGm7\n").size() + kHeader.size()},
        {"read from the current position", "leading bytes\n", kHeader + kPayload, "ondara-core",
         kHeader.size()},
        {"bundle end line", "",
         "<KIVBundle>\n<Name>bundle</Name>\n</KIVBundle>\n" + kPayload, "bundle",
         std::string("<KIVBundle>\n<Name>bundle</Name>\n</KIVBundle>\n").size()},
        {"header set end line", "",
         "<KIVHeaderSet>\n<Name>set</Name>\n</KIVHeaderSet>\n" + kPayload, "set",
         std::string("<KIVHeaderSet>\n<Name>set</Name>\n</KIVHeaderSet>\n").size()},
        {"end line is the last line without a line feed", "", kHeader.substr(0, kHeader.size() - 1),
         "ondara-core", kHeader.size() - 1},
        // The rest of the end line runs on to its line feed and is header text.
        {"payload bytes on the end line", "",
         "<KIVHeader><Name>x</Name>\n</KIVHeader>PAYLOAD junk\nrest", "x",
         std::string("<KIVHeader><Name>x</Name>\n</KIVHeader>PAYLOAD junk\n").size()},
        // 1023 bytes make the first piece of a long line.
        {"second piece of a long line begins with the end line", "",
         longLine + "</KIVHeader>\n" + kPayload, "long", longLine.size() + 13},
        // Reading runs on into the payload, whose bytes spoil the text.
        {"second piece of a long line without the end line at its start", "",
         longLine + "</Pad></KIVHeader>\n" + kPayload, "null",
         longLine.size() + 19 + kPayload.size()},
        {"indented end line does not end the header", "",
         "<KIVHeader><Name>x</Name>\n </KIVHeader>\n" + kPayload, "null",
         std::string("<KIVHeader><Name>x</Name>\n </KIVHeader>\n").size() + kPayload.size()},
        {"indented end line, then a real one", "",
         "<KIVHeader><Name>x</Name>\n </KIVHeader>\n</KIVHeader>\n" + kPayload, "x",
         std::string("<KIVHeader><Name>x</Name>\n </KIVHeader>\n</KIVHeader>\n").size()},
        {"end line is case-sensitive", "", "<KIVHeader><Name>x</Name>\n</kivheader>\n</KIVHeader>\n",
         "x", std::string("<KIVHeader><Name>x</Name>\n</kivheader>\n</KIVHeader>\n").size()},
        {"empty file", "", "", "null", 0},
        {"payload only", "", kPayload, "null", kPayload.size()},
    };
    for (const Row& row : rows) {
        for (const auto& [readerName, reader] : kReaders) {
            SCOPED_TRACE(std::string(row.name) + " / " + readerName);
            int fd = OpenWith(row.prefix + row.content, static_cast<off_t>(row.prefix.size()));
            XmlNode* root = reader(fd, nullptr);
            EXPECT_EQ(ChildText(root, "Name"), row.name_);
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(row.prefix.size() + row.offset));
            delete root;
            ::close(fd);
        }
    }
}

TEST_F(HeaderTextTest, SignaturePiecesAreDroppedOnlyAtTheStartOfAPiece) {
    const std::string text =
        "<KIVHeader>\n"
        "<Name>x</Name>\n"
        ";DSASIG:in the middle of the header\n"
        "<Note>before ;DSASIG: after</Note>\n"
        "</KIVHeader>\n";
    for (const auto& [readerName, reader] : kReaders) {
        SCOPED_TRACE(readerName);
        int fd = OpenWith(text);
        XmlNode* root = reader(fd, nullptr);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Written(root).find("in the middle"), std::string::npos);
        EXPECT_EQ(ChildText(root, "Note"), "before ;DSASIG: after");
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(text.size()));
        delete root;
        ::close(fd);
    }
}

// The quick look at a header's first element may only ever say yes where
// the full parse (the parser itself, as the oracle) builds that element; a
// beginning it does not know gives no, and the parse then decides.
TEST_F(HeaderTextTest, QuickLookAtTheTopElementNeverContradictsTheParse) {
    const std::string rest = "<Name>x</Name>\n</KIVHeader>\n" + kPayload;
    const std::string longSignature = ";DSASIG:" + std::string(1100, 'A') + "\n";
    struct Row {
        const char* name;
        std::string content;
        bool opens;  // HeaderTextOpensWith(fd, "KIVHeader")
    };
    const Row rows[] = {
        {"plain header", "<KIVHeader>\n" + rest, true},
        {"declaration first", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KIVHeader>\n" + rest, true},
        {"signature line first", ";DSASIG:MCwCFGm7\n<KIVHeader>\n" + rest, true},
        {"attributes on the root", "<KIVHeader\tkind=\"a\">\n" + rest, true},
        {"white space before the root", "\n  <KIVHeader>\n" + rest, true},
        // The part of a signature line past its first piece is header text.
        {"signature longer than a piece", longSignature + "<KIVHeader>\n" + rest, false},
        {"bundle root", "<KIVBundle>\n<Name>b</Name>\n</KIVBundle>\n" + kPayload, false},
        {"longer root name", "<KIVHeaderSet>\n<KIVHeader>\n" + rest + "</KIVHeaderSet>\n", false},
        {"byte order mark", "\xEF\xBB\xBF<KIVHeader>\n" + rest, false},
        {"comment first", "<!-- c -->\n<KIVHeader>\n" + rest, false},
        {"document type first", "<!DOCTYPE KIVHeader>\n<KIVHeader>\n" + rest, false},
        {"markup inside the declaration", "<?xml version=\"1.0\" <KIVBundle>?>\n<KIVHeader>\n" + rest, false},
        {"declaration never closed", "<?xml version=\"1.0\"\n" + std::string(5000, ' ') + "<KIVHeader>\n" + rest,
         false},
        {"empty file", "", false},
        {"payload bytes only", kPayload, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int fd = OpenWith(row.content);
        EXPECT_EQ(HeaderTextOpensWith(fd, "KIVHeader"), row.opens);
        if (row.opens) {
            ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
            XmlNode* root = ReadHeaderText(fd);
            const char* parsed = XmlNode::Text(root);
            EXPECT_STREQ(parsed != nullptr ? parsed : "null", "KIVHeader");
            delete root;
        }
        ::close(fd);
    }
    EXPECT_FALSE(HeaderTextOpensWith(-1, "KIVHeader"));
}

TEST_F(HeaderTextTest, DescriptorsThatCannotServeGiveNull) {
    EXPECT_EQ(ReadHeaderText(-1), nullptr);
    // A pipe reads but cannot be positioned at the payload.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], kHeader.data(), kHeader.size()), static_cast<ssize_t>(kHeader.size()));
    ::close(fds[1]);
    EXPECT_EQ(ReadHeaderText(fds[0]), nullptr);
    ::close(fds[0]);
}

// A header far larger than any one read of the parser or block of kept
// text, with lines longer than a piece: every reader gives the tree the
// text parsed whole in memory gives, and stops right behind the end line.
TEST_F(HeaderTextTest, LargeHeadersReadAlikeFromDescriptorAndStream) {
    std::string header = "<KIVHeaderSet>\n";
    for (int i = 0; i < 12000; ++i) {
        header += "\t<KIVHeader>\n\t\t<Name>\n\t\t\tp" + std::to_string(i) + "\n\t\t</Name>\n";
        if (i % 100 == 0) header += ";DSASIG:dropped\n";
        if (i % 500 == 0) header += "\t\t<Long>" + std::string(2500 + i / 4, 'x') + "</Long>\n";
        header += "\t</KIVHeader>\n";
    }
    header += "</KIVHeaderSet>\n";
    ASSERT_GT(header.size(), 600u * 1024);
    std::string kept;  // the header text without its signature pieces
    for (size_t at = 0; at < header.size();) {
        const size_t end = header.find('\n', at) + 1;
        if (header.compare(at, 8, ";DSASIG:") != 0) kept.append(header, at, end - at);
        at = end;
    }
    XmlParser parser;
    parser.Parse(kept.c_str(), static_cast<int>(kept.size()));
    XmlNode* expected = parser.TakeDocument();
    ASSERT_NE(expected, nullptr);

    for (const auto& [readerName, reader] : kReaders) {
        SCOPED_TRACE(readerName);
        int fd = OpenWith(header + kPayload);
        XmlNode* fromFd = reader(fd, nullptr);
        EXPECT_EQ(Written(fromFd), Written(expected));
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(header.size()));
        ::close(fd);
        delete fromFd;
    }

    const std::string gz = HostPath("header.gz");
    gzFile out = gzopen(gz.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string content = header + "after\n";
    ASSERT_EQ(gzwrite(out, content.data(), static_cast<unsigned>(content.size())),
              static_cast<int>(content.size()));
    ASSERT_EQ(gzclose(out), Z_OK);
    gzFile in = gzopen(gz.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    XmlNode* fromStream = ReadHeaderTextFromStream(in);
    EXPECT_EQ(Written(fromStream), Written(expected));
    char rest[16] = {};
    EXPECT_EQ(gzread(in, rest, sizeof rest - 1), 6);
    EXPECT_STREQ(rest, "after\n");
    gzclose(in);
    delete fromStream;
    delete expected;
}

// index.kvi.gz was made from index.kvi by Python's gzip module.
TEST_F(HeaderTextTest, StreamReadsCompressedAndPlainIndexAlike) {
    const std::string data = ZQ_TEST_DATA_DIR "/kiv/";
    int fd = ::open((data + "index.kvi").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    XmlNode* fromFd = ReadHeaderText(fd);
    ::close(fd);
    ASSERT_NE(fromFd, nullptr);
    EXPECT_EQ(ChildText(fromFd, "ODXLatestVersion"), "7.1");

    for (const char* file : {"index.kvi.gz", "index.kvi"}) {
        SCOPED_TRACE(file);
        gzFile stream = gzopen((data + file).c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        XmlNode* fromStream = ReadHeaderTextFromStream(stream);
        EXPECT_EQ(Written(fromStream), Written(fromFd));
        // The stream stands right behind the end line.
        char rest[64] = {};
        EXPECT_GT(gzread(stream, rest, sizeof rest - 1), 0);
        EXPECT_STREQ(rest, "trailing bytes that follow the index\n");
        gzclose(stream);
        delete fromStream;
    }
    delete fromFd;
    EXPECT_EQ(ReadHeaderTextFromStream(nullptr), nullptr);
}

}  // namespace
