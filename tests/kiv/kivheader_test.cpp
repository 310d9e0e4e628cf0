/*
 * Checks a package header class through its public calls: headers are parsed from XML strings,
 * read with getters, changed with setters, and then compared as flat lines or as the text the tree
 * writes. Header and HeaderOf build headers that own their trees, while the ownership tests also
 * cover borrowed, copied, released and missing trees. The later tests go through package files on
 * disk, including where the descriptor stands after the header has been read. The platform tests
 * depend on order: the machine file is written first, then the platform state is reset, and then
 * patterns are matched.
 */
#include "kiv/kivheader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/kivconfig.h"
#include "kiv/kivresult.h"
#include "support/xmlnode.h"
#include "support/xmlparser.h"
#include "platform/systemroot.h"
#include "support/xmlsink.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace {

using Lines = std::vector<std::string>;

// A header that owns the tree parsed from xml.
std::unique_ptr<KIVHeader> Header(const std::string& xml) {
    // TakeDocument passes the tree to the caller and Adopt passes it on to the header, which frees
    // it with itself. A text that fails to give a document is reported by the expectation below
    // together with the XML, but the helper still returns a header, so the calling test goes on.
    XmlParser parser;
    parser.Parse(xml.c_str(), static_cast<int>(xml.size()));
    XmlNode* root = parser.TakeDocument();
    EXPECT_NE(root, nullptr) << xml;
    auto header = std::make_unique<KIVHeader>();
    header->Adopt(root);
    return header;
}

// A header of the given elements under a KIVHeader root.
std::unique_ptr<KIVHeader> HeaderOf(const std::string& elements) {
    // Puts the elements directly under the root, where the header's lookups expect them. An empty
    // string gives a root without children, the usual way here to ask what a getter does when its
    // element is missing.
    return Header("<KIVHeader>" + elements + "</KIVHeader>");
}

// Makes an absent text visible as the word null, so that a null pointer and an empty string stay
// different in a comparison and a null is not handed to std::string. No fixture may use null as a
// real text, since the two would look alike.
std::string Str(const char* text) { return text == nullptr ? "null" : text; }

// Copies the entries into strings, so a failed comparison prints both lists in full and the result
// no longer depends on the list.
Lines LinesOf(const CCStringList& list) {
    Lines lines;
    for (int i = 0; i < list.Length(); ++i) lines.emplace_back(list.GetAt(i));
    return lines;
}

// Callers pass temporaries such as ListOf({"untouched"}), whose strings are gone once the call has
// returned. The helper therefore relies on Add keeping a copy of the text and not the pointer.
CCStringList ListOf(const Lines& lines) {
    CCStringList list;
    for (const std::string& line : lines) list.Add(line.c_str());
    return list;
}

// Prints the tree from depth 0, with one tab per level and each text on a line of its own.
// Comparing two trees by this output covers names, order, attributes and texts at once, without
// walking them in step.
std::string Written(const XmlNode* node) {
    XmlStringSink sink;
    EXPECT_EQ(XmlNode::Write(node, &sink, 0), 0);
    return sink.Text().GetString();
}

// "name|version|slave" per dependency.
Lines DependencyLines(const KIVDependencyList& list) {
    // An entry without a version shows as two bars in a row: b with no version and no slave mark
    // gives b||0. The mode and the slave mark are printed as numbers, so a wrong value shows
    // directly in the failure message.
    Lines lines;
    for (int i = 0; i < list.Length(); ++i) {
        const KIVDependency* d = list.GetAt(i);
        lines.push_back(std::string(d->name) + "|" + d->version.GetString() + "|" +
                        std::to_string(d->slave));
    }
    return lines;
}

// "path|mode|sum" per file.
Lines FileLines(const KIVFileEntryList& list) {
    // The mode is printed in decimal although the XML spells it in octal, so 644 in a header shows
    // up as 420 here. A missing sum leaves the line ending in a bar.
    Lines lines;
    for (int i = 0; i < list.Length(); ++i) {
        const KIVFileEntry* f = list.GetAt(i);
        lines.push_back(std::string(f->path) + "|" + std::to_string(f->mode) + "|" +
                        f->sum.GetString());
    }
    return lines;
}

// The two sums differ so that an entry carrying its neighbour's sum is noticed. The first one is
// used twice in the full header, for the first file and for the backup of the second; no check
// computes either from file contents.
const char kSum1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const char kSum2[] = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";

// Every element of the vocabulary, in the form the writer gives it.
const std::string kFullHeader = std::string(R"(<KIVHeader>
	<Name>
		ondara-core
	</Name>
	<Version>
		7.1+
	</Version>
	<Description>
		<DE>
			Kernserver
		</DE>
		<EN>
			Core server
		</EN>
	</Description>
	<Platforms>
		<Platform>
			win-nt-5+-i386
		</Platform>
		<Platform>
			win-9x-*-i386
		</Platform>
	</Platforms>
	<InstallRoot>
		%ProgramFilesDir%\ZQ\Ondara
	</InstallRoot>
	<Dependencies>
		<Dependency>
			<Name>
				ondara-base
			</Name>
			<Version>
				7.0+
			</Version>
			<Slave>
			</Slave>
		</Dependency>
		<Dependency>
			<Name>
				ondara-jre
			</Name>
		</Dependency>
	</Dependencies>
	<Languages>
		<Language>
			<Langtag>
				de
			</Langtag>
			<Name>
				ondara-core
			</Name>
			<Version>
				7.1
			</Version>
		</Language>
	</Languages>
	<Devices>
		<Device>
			printer
		</Device>
		<Scanner>
			scanner
		</Scanner>
	</Devices>
	<Predecessors>
		<Predecessor>
			<Name>
				zq-core
			</Name>
		</Predecessor>
	</Predecessors>
	<Files>
		<File>
			<Name>
				bin\ondara.exe
			</Name>
			<SHASum>
				)") + kSum1 + R"(
			</SHASum>
			<Mode>
				755
			</Mode>
		</File>
		<File>
			<Name>
				etc\ondara.ini
			</Name>
			<SHASum>
				)" + kSum2 + R"(
			</SHASum>
			<Mode>
				644
			</Mode>
			<Backup>
				<Name>
					etc\ondara.ini.bak
				</Name>
				<SHASum>
					)" + kSum1 + R"(
				</SHASum>
				<Mode>
					600
				</Mode>
			</Backup>
		</File>
		<File>
			<Name>
				etc\added.ini
			</Name>
			<Mode>
			</Mode>
			<Backup>
			</Backup>
		</File>
	</Files>
	<RegistryKeys>
		<Key>
			<Name>
				OndaraPort
			</Name>
			<Value>
				8080
			</Value>
		</Key>
	</RegistryKeys>
	<PreStart>
		net stop ondara
	</PreStart>
	<PostInstall>
		<Command>
			setup.exe -configure
		</Command>
		<Command>
			net start ondara
		</Command>
	</PostInstall>
	<PreRemove>
	</PreRemove>
	<PostRemove>
		cleanup.exe
	</PostRemove>
	<PostVerify>
		<Command>
			verify.exe
		</Command>
	</PostVerify>
	<Selectable>
	</Selectable>
	<Application>
	</Application>
	<Localizable>
	</Localizable>
	<UnRestartable>
	</UnRestartable>
	<Patch>
		<EN>
			Fix for the login page
		</EN>
	</Patch>
	<DotNetVersion>
		<Version>
			2.0
		</Version>
	</DotNetVersion>
	<Filename>
		C:\Packages\ondara-core.kiv
	</Filename>
	<FileSize>
		1234
	</FileSize>
	<BundleName>
		ondara-suite
	</BundleName>
	<BundleVersion>
		7.1
	</BundleVersion>
	<BundleDescription>
		Ondara suite
	</BundleDescription>
	<BundleTag>
		suite-2026
	</BundleTag>
</KIVHeader>
)";

// Gives every test a system root on the host, in which the path C:\core.kiv is the host file
// drive_c/core.kiv. Tests write or inspect the host side and let the header open the C: side, so
// the skeleton has to be there before a test body runs.
class KIVHeaderTest : public zqtest::SystemRootTest {
protected:
    // The drive directories exist once the layer has made the skeleton.
    void SetUp() override { ASSERT_EQ(zqplat::PrepareSystemRoot(), 0); }
};

// ---------------------------------------------------------------- texts

TEST_F(KIVHeaderTest, TextGettersReadTheWholeVocabulary) {
    // The full header has each text on an indented line of its own, so these rows also show that
    // the surrounding line breaks and tabs are not part of a value. Name occurs at several depths
    // as well, and the getter must take the one directly below the root.
    auto header = Header(kFullHeader);
    struct Row {
        const char* name;
        const char* value;
        const char* expected;
    };
    // The rows hold the pointers the getters returned and no copies, so the header has to stay
    // alive and unchanged until the loop has compared them. Description lists DE before EN, yet
    // the call without a language list gives the English text.
    const Row rows[] = {
        {"Name", header->GetName(), "ondara-core"},
        {"Version keeps its plus sign", header->GetVersion(), "7.1+"},
        {"Description", header->GetDescription(), "Core server"},
        {"Patch", header->GetPatchDescription(), "Fix for the login page"},
        {"InstallRoot keeps its variable", header->GetInstallRoot(), "%ProgramFilesDir%\\ZQ\\Ondara"},
        {"Filename", header->GetFilename(), "C:\\Packages\\ondara-core.kiv"},
        {"BundleTag", header->GetBundleTag(), "suite-2026"},
        {"BundleName", header->GetBundleName(), "ondara-suite"},
        {"BundleVersion", header->GetBundleVersion(), "7.1"},
        {"BundleDescription", header->GetBundleDescription(), "Ondara suite"},
        {"DotNetVersion from its Version child", header->GetDotNetVersion(), "2.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Str(row.value), row.expected);
    }
    EXPECT_EQ(header->GetFileSize(), 1234);
}

// An element that is present but empty gives an empty string, while an element that is not there
// gives null, and callers can tell the two apart. The file size cannot make that difference: an
// empty element, a missing one and a stored zero all read as 0.
TEST_F(KIVHeaderTest, MissingAndEmptyElementsGiveNullAndEmptyTexts) {
    auto header = HeaderOf("<Name/><Version></Version><FileSize/>");
    EXPECT_EQ(Str(header->GetName()), "");
    EXPECT_EQ(Str(header->GetVersion()), "");
    EXPECT_EQ(header->GetFileSize(), 0);
    EXPECT_EQ(header->GetInstallRoot(), nullptr);
    EXPECT_EQ(header->GetFilename(), nullptr);
    EXPECT_EQ(header->GetDescription(), nullptr);
    EXPECT_EQ(header->GetPatchDescription(), nullptr);
    EXPECT_EQ(header->GetDotNetVersion(), nullptr);
    EXPECT_EQ(HeaderOf("")->GetFileSize(), 0);
}

// Getters stop at the first match in document order. A later duplicate stays hidden until the
// first one is removed, which is why switching a flag off has to remove every copy, as
// FlagSettersAddAndRemoveTheirElements checks.
TEST_F(KIVHeaderTest, OnlyTheFirstOfDuplicateElementsIsSeen) {
    auto header = HeaderOf("<Name>first</Name><Name>second</Name>");
    EXPECT_EQ(Str(header->GetName()), "first");
}

// Attributes and texts are nodes in the same tree as elements, so a lookup that compared names
// without the node type would find the attribute Name or the bare text Version here.
TEST_F(KIVHeaderTest, TextsComeFromElementsOnly) {
    // An attribute or a text node that spells an element's name is no element.
    auto header = Header("<KIVHeader Name=\"attribute\">Version<Name id=\"7\">real</Name></KIVHeader>");
    EXPECT_EQ(Str(header->GetName()), "real");
    EXPECT_EQ(header->GetVersion(), nullptr);
}

// The order is own text, then the text of a Version child, then null. An empty Version child gives
// null here, unlike an empty Version element under the root, which GetVersion reports as an empty
// string.
TEST_F(KIVHeaderTest, DotNetVersionTakesTheOwnTextFirst) {
    struct Row {
        const char* name;
        const char* element;
        const char* expected;
    };
    const Row rows[] = {
        {"own text", "<DotNetVersion>1.1</DotNetVersion>", "1.1"},
        {"own text before a Version child", "<DotNetVersion>1.1<Version>2.0</Version></DotNetVersion>",
         "1.1"},
        {"Version child", "<DotNetVersion><Version>2.0</Version></DotNetVersion>", "2.0"},
        {"empty Version child", "<DotNetVersion><Version/></DotNetVersion>", "null"},
        {"empty element", "<DotNetVersion/>", "null"},
        {"missing", "", "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Str(HeaderOf(row.element)->GetDotNetVersion()), row.expected);
    }
}

// The order is: the element's own text, then the listed codes in list order, then EN, then the
// first language child. The last step is taken just when a list was passed, even an empty one.
// With the list FR, DE and children DE and EN, FR is absent and DE is taken before EN is
// considered. A listed child that is empty ends the search with an empty text and does not fall
// through to EN.
TEST_F(KIVHeaderTest, LocalisedTextFollowsTheLanguageOrder) {
    const std::string both = "<DE>deutsch</DE><EN>english</EN>";
    struct Row {
        const char* name;
        std::string content;  // of Description, and of Patch
        const Lines* languages;
        const char* expected;
    };
    const Lines none;
    const Lines frDe = {"FR", "DE"};
    const Lines fr = {"FR"};
    const Lines de = {"DE"};
    const Lines en = {"en"};
    // The two rows whose content is DE alone differ in the list argument: without a list the
    // result is null, with the list FR the German text is given because it is the first child
    // there is.
    const Row rows[] = {
        {"plain text without a list", "plain", nullptr, "plain"},
        {"plain text whatever the list", "plain", &frDe, "plain"},
        {"plain text before language children", "plain<DE>deutsch</DE>", &de, "plain"},
        {"EN without a list", both, nullptr, "english"},
        {"first listed code present", both, &frDe, "deutsch"},
        {"no listed code: EN", both, &fr, "english"},
        {"empty list: EN", both, &none, "english"},
        {"codes are case-sensitive", both, &en, "english"},
        {"only DE without a list", "<DE>deutsch</DE>", nullptr, "null"},
        {"only DE with any list", "<DE>deutsch</DE>", &fr, "deutsch"},
        {"no EN: the first child", "<FR>francais</FR><DE>deutsch</DE>", &none, "francais"},
        {"empty language child", "<DE/><EN>english</EN>", &de, ""},
        {"empty element", "", &fr, "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCStringList list;
        if (row.languages != nullptr) list = ListOf(*row.languages);
        // A null pointer and a pointer to an empty list are separate cases, so the row's null must
        // reach the getter as null and not as a list without entries.
        const CCStringList* languages = row.languages == nullptr ? nullptr : &list;
        // The same content goes into both elements, so one table holds the description and the
        // patch text to the same rules.
        auto header = HeaderOf("<Description>" + row.content + "</Description><Patch>" + row.content +
                               "</Patch>");
        EXPECT_EQ(Str(header->GetDescription(languages)), row.expected);
        EXPECT_EQ(Str(header->GetPatchDescription(languages)), row.expected);
    }
}

// ---------------------------------------------------------------- scripts

TEST_F(KIVHeaderTest, ScriptGettersGiveTheCommandLines) {
    struct Row {
        const char* name;
        std::string element;  // a PostInstall element, or nothing
        int result;
        Lines lines;
    };
    // A script is either the element's own text, giving one line, or one line for each child with
    // a text, whatever the child is called; the empty child B adds nothing. The last row holds a
    // different script and no PostInstall, so a getter that took any script it met would fail it.
    const Row rows[] = {
        {"text", "<PostInstall>setup.exe -configure</PostInstall>", KIV_ERR_OK,
         {"setup.exe -configure"}},
        {"empty element", "<PostInstall/>", KIV_ERR_OK, {}},
        {"children with an empty one",
         "<PostInstall><A>a</A><B/><C>b</C></PostInstall>", KIV_ERR_OK, {"a", "b"}},
        {"attribute before the text", "<PostInstall when=\"always\">run.exe</PostInstall>",
         KIV_ERR_OK, {"run.exe"}},
        // The old list stays when there is no script.
        {"missing", "<PreRemove>x</PreRemove>", KIV_ERR_NOTFOUND, {"untouched"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto header = HeaderOf(row.element);
        // The list starts with an entry so that replacing and leaving alone can be told apart. A
        // script that exists but is empty clears the list and returns OK; a missing one returns
        // NOTFOUND and keeps the old entry.
        CCStringList lines = ListOf({"untouched"});
        EXPECT_EQ(header->GetPostInstall(lines), row.result);
        EXPECT_EQ(LinesOf(lines), row.lines);
    }
}

TEST_F(KIVHeaderTest, EveryScriptGetterReadsItsOwnElement) {
    auto header = Header(kFullHeader);
    using Getter = int (KIVHeader::*)(CCStringList&) const;
    struct Row {
        const char* name;
        Getter getter;
        int result;
        Lines lines;
    };
    // The five elements hold different content in the full header, so a getter wired to the wrong
    // element gives the wrong lines. PreRemove is the empty one: it succeeds and still clears the
    // old entry.
    const Row rows[] = {
        {"PreStart", &KIVHeader::GetPreStart, KIV_ERR_OK, {"net stop ondara"}},
        {"PostInstall", &KIVHeader::GetPostInstall, KIV_ERR_OK,
         {"setup.exe -configure", "net start ondara"}},
        {"PreRemove", &KIVHeader::GetPreRemove, KIV_ERR_OK, {}},
        {"PostRemove", &KIVHeader::GetPostRemove, KIV_ERR_OK, {"cleanup.exe"}},
        {"PostVerify", &KIVHeader::GetPostVerify, KIV_ERR_OK, {"verify.exe"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCStringList lines = ListOf({"old"});
        // The outer parentheses are needed because a function call binds tighter than the member
        // pointer operator.
        EXPECT_EQ(((*header).*row.getter)(lines), row.result);
        EXPECT_EQ(LinesOf(lines), row.lines);
        CCStringList none;
        // The temporary header lives until the end of the full expression, so the call on it is
        // valid. An empty root means that the element is missing, not empty, hence NOTFOUND.
        EXPECT_EQ(((*HeaderOf("")).*row.getter)(none), KIV_ERR_NOTFOUND);
    }
}

// ---------------------------------------------------------------- lists

TEST_F(KIVHeaderTest, DependenciesInBothForms) {
    struct Row {
        const char* name;
        std::string elements;
        int result;
        Lines dependencies;
        bool slaves;  // HasSlaveDependencies
        bool valid;   // IsValid with the other required elements added
    };
    // In the list form every child element is an entry whatever its name, so Other counts. The
    // older form is one unbroken run of Dependency elements under the root: Other ends the run,
    // and the entry after it is not read. Entries without a name are left out and turn the result
    // into CORRUPT, but the good ones are still delivered. The older form used alone makes the
    // header invalid, and its slave marks are not seen by HasSlaveDependencies.
    const Row rows[] = {
        {"list form", "<Dependencies><Dependency><Name>a</Name><Version>1+</Version><Slave/>"
                      "</Dependency><Other><Name>b</Name></Other></Dependencies>",
         KIV_ERR_OK, {"a|1+|1", "b||0"}, true, true},
        {"list form without slaves", "<Dependencies><Dependency><Name>a</Name></Dependency>"
                                     "</Dependencies>",
         KIV_ERR_OK, {"a||0"}, false, true},
        {"entry without a name is skipped",
         "<Dependencies><Dependency><Version>1</Version></Dependency><Dependency><Name/>"
         "</Dependency><Dependency><Name>c</Name></Dependency></Dependencies>",
         KIV_ERR_CORRUPT, {"c||0"}, false, true},
        {"older form: a run under the root",
         "<Name>p</Name><Dependency><Name>a</Name><Slave/></Dependency>"
         "<DEPENDENCY><Name>b</Name><Version>2</Version></DEPENDENCY><Other/>"
         "<Dependency><Name>after the run</Name></Dependency>",
         KIV_ERR_OK, {"a||1", "b|2|0"}, false, false},
        {"older form with an entry without a name",
         "<Dependency><Name>a</Name></Dependency><Dependency/>",
         KIV_ERR_CORRUPT, {"a||0"}, false, false},
        {"list form hides the older form",
         "<Dependency><Name>old</Name></Dependency><Dependencies><Dependency><Name>new</Name>"
         "</Dependency></Dependencies>",
         KIV_ERR_OK, {"new||0"}, false, true},
        {"none", "", KIV_ERR_OK, {}, false, true},
    };
    // Holds everything else a package needs to be valid, so the valid column depends on the form
    // of the dependencies alone.
    const std::string required =
        "<Name>p</Name><Version>1</Version><Description>d</Description><Platforms/>"
        "<InstallRoot>C:\\p</InstallRoot>";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto header = HeaderOf(required + row.elements);
        KIVDependencyList list;
        // GetDependencies appends to what the list already holds, so this entry must come first in
        // the result. A caller that reuses a list has to empty it before the call.
        list.Add(KIVDependency("kept", "", 0));
        EXPECT_EQ(header->GetDependencies(list), row.result);
        Lines expected = {"kept||0"};
        expected.insert(expected.end(), row.dependencies.begin(), row.dependencies.end());
        EXPECT_EQ(DependencyLines(list), expected);
        EXPECT_EQ(header->HasSlaveDependencies(), row.slaves);
        EXPECT_EQ(header->IsValid(), row.valid);
    }
}

TEST_F(KIVHeaderTest, LanguagesAndTheirDependencies) {
    auto header = HeaderOf(
        "<Languages><Language><Langtag>de</Langtag><Name>core</Name><Version>7+</Version>"
        "</Language><Language><Name>no langtag</Name></Language><Language><Langtag>fr</Langtag>"
        "</Language><X><Langtag>it</Langtag><Name>help</Name></X></Languages>");
    // An entry needs both a language tag and a name. The second lacks the tag and the third the
    // name, so two of four remain and the result is CORRUPT; the element called X counts because
    // its content is complete.
    KIVLanguageList languages;
    EXPECT_EQ(header->GetLanguages(languages), KIV_ERR_CORRUPT);
    ASSERT_EQ(languages.Length(), 2);
    EXPECT_STREQ(languages.GetAt(0)->langtag, "de");
    EXPECT_STREQ(languages.GetAt(0)->name, "core");
    EXPECT_STREQ(languages.GetAt(0)->version, "7+");
    EXPECT_STREQ(languages.GetAt(1)->langtag, "it");
    EXPECT_STREQ(languages.GetAt(1)->version, "");

    // Each language turns into a dependency with its name and version and with the slave mark set;
    // the tag is not carried over. The CORRUPT from the broken entries is passed on here too,
    // beside the usable ones.
    KIVDependencyList dependencies;
    EXPECT_EQ(header->GetLanguageDependencies(dependencies), KIV_ERR_CORRUPT);
    EXPECT_EQ(DependencyLines(dependencies), (Lines{"core|7+|1", "help||1"}));

    // A header without languages is an ordinary case and gives OK with nothing added, unlike a
    // missing script, which gives NOTFOUND.
    KIVDependencyList none;
    EXPECT_EQ(HeaderOf("")->GetLanguageDependencies(none), KIV_ERR_OK);
    EXPECT_EQ(none.Length(), 0);
}

TEST_F(KIVHeaderTest, TextListsOfDevicesPredecessorsAndPlatforms) {
    auto header = Header(kFullHeader);
    // GetDevices replaces the list, while the predecessors and platforms below are appended to it.
    // The difference matters to a caller that gathers several headers into one list. Devices are
    // taken from each child's own text, so the element name Scanner plays no part.
    CCStringList devices = ListOf({"replaced"});
    EXPECT_EQ(header->GetDevices(devices), KIV_ERR_OK);
    EXPECT_EQ(LinesOf(devices), (Lines{"printer", "scanner"}));

    // A predecessor's value sits in a Name child and not in the entry's own text. That is why the
    // empty P further down counts as corrupt while the entry after it is still read.
    CCStringList predecessors = ListOf({"kept"});
    EXPECT_EQ(header->GetPredecessors(predecessors), KIV_ERR_OK);
    EXPECT_EQ(LinesOf(predecessors), (Lines{"kept", "zq-core"}));

    CCStringList platforms = ListOf({"kept"});
    EXPECT_EQ(header->GetPlatforms(platforms), KIV_ERR_OK);
    EXPECT_EQ(LinesOf(platforms), (Lines{"kept", "win-nt-5+-i386", "win-9x-*-i386"}));

    auto broken = HeaderOf("<Predecessors><P/><P><Name>a</Name></P></Predecessors>");
    CCStringList some;
    EXPECT_EQ(broken->GetPredecessors(some), KIV_ERR_CORRUPT);
    EXPECT_EQ(LinesOf(some), (Lines{"a"}));

    // Even when there is no Devices element the old content goes, so the caller does not keep the
    // devices of another header.
    CCStringList empty = ListOf({"replaced"});
    EXPECT_EQ(HeaderOf("")->GetDevices(empty), KIV_ERR_OK);
    EXPECT_EQ(empty.Length(), 0);
}

TEST_F(KIVHeaderTest, FilesWithModesSumsAndBackups) {
    auto header = Header(kFullHeader);
    // Modes are octal in the XML: 755 is 7*64 + 5*8 + 5 = 493, and 644 is 420. An empty Mode gives
    // 0 and a missing sum gives an empty text, and neither makes the header corrupt.
    KIVFileEntryList files;
    EXPECT_EQ(header->GetFiles(files, false), KIV_ERR_OK);
    EXPECT_EQ(FileLines(files), (Lines{std::string("bin\\ondara.exe|493|") + kSum1,
                                       std::string("etc\\ondara.ini|420|") + kSum2,
                                       "etc\\added.ini|0|"}));

    // With backups asked for, a backup follows directly after its file, as a path alone: the mode
    // 600 and the sum written in the XML are not passed on. The empty Backup of the third file
    // adds no entry.
    KIVFileEntryList withBackups;
    EXPECT_EQ(header->GetFiles(withBackups, true), KIV_ERR_OK);
    EXPECT_EQ(FileLines(withBackups),
              (Lines{std::string("bin\\ondara.exe|493|") + kSum1,
                     std::string("etc\\ondara.ini|420|") + kSum2, "etc\\ondara.ini.bak|0|",
                     "etc\\added.ini|0|"}));

    // The first file has no Name and the third an empty one; both are dropped and make the result
    // CORRUPT. The mode 4755 keeps its leading digit: 4*512 + 493 = 2541. The Backup of b has no
    // name, so asking for backups gives the same two lines.
    auto broken = HeaderOf(
        "<Files><File><SHASum>x</SHASum></File><File><Name>a</Name><Mode>4755</Mode></File>"
        "<File><Name/></File><File><Name>b</Name><Backup><SHASum>y</SHASum></Backup></File>"
        "</Files>");
    KIVFileEntryList some;
    EXPECT_EQ(broken->GetFiles(some, false), KIV_ERR_CORRUPT);
    EXPECT_EQ(FileLines(some), (Lines{"a|2541|", "b|0|"}));
    KIVFileEntryList someWithBackups;
    EXPECT_EQ(broken->GetFiles(someWithBackups, true), KIV_ERR_CORRUPT);
    EXPECT_EQ(FileLines(someWithBackups), (Lines{"a|2541|", "b|0|"}));
}

TEST_F(KIVHeaderTest, HasFileComparesPathsExactly) {
    // Paths are compared as stored: upper case and forward slashes count as different, although
    // Windows would open the same file. A caller must use the spelling of the header. The path of
    // a backup is not a file of the package, and null is accepted and gives false.
    auto header = Header(kFullHeader);
    EXPECT_TRUE(header->HasFile("bin\\ondara.exe"));
    EXPECT_TRUE(header->HasFile("etc\\added.ini"));
    EXPECT_FALSE(header->HasFile("BIN\\ondara.exe"));
    EXPECT_FALSE(header->HasFile("bin/ondara.exe"));
    EXPECT_FALSE(header->HasFile("etc\\ondara.ini.bak"));
    EXPECT_FALSE(header->HasFile(nullptr));
}

TEST_F(KIVHeaderTest, EntryListsKeepCopiesOfTheirEntries) {
    KIVDependencyList list;
    {
        // The same object is added twice and then changed. Two separate addresses and two
        // unchanged lines show that each Add made an entry of its own, so the caller may reuse or
        // destroy what it passed.
        KIVDependency dependency("a", "1", 1);
        EXPECT_EQ(list.Add(dependency), CBR_OK);
        EXPECT_EQ(list.Add(dependency), CBR_OK);
        dependency.name = "changed";
    }
    ASSERT_EQ(list.Length(), 2);
    EXPECT_NE(list.GetAt(0), list.GetAt(1));
    EXPECT_EQ(DependencyLines(list), (Lines{"a|1|1", "a|1|1"}));

    KIVDependencyList copy;
    // Assignment must drop what the target held before. The removal from the source that follows
    // then shows that the two lists share no entries.
    copy.Add(KIVDependency("dropped", "", 0));
    copy = list;
    list.RemoveAt(0);
    EXPECT_EQ(DependencyLines(copy), (Lines{"a|1|1", "a|1|1"}));
}

// ---------------------------------------------------------------- flags and validity

TEST_F(KIVHeaderTest, FlagsTestForTheirElements) {
    // A flag is on when its element is there, even if it is empty. Restartable works the other way
    // round: it is true until an UnRestartable element appears, so a header that says nothing
    // about it counts as restartable.
    auto full = Header(kFullHeader);
    EXPECT_TRUE(full->IsSelectable());
    EXPECT_TRUE(full->IsApplication());
    EXPECT_TRUE(full->IsLocalizable());
    EXPECT_TRUE(full->IsPatch());
    EXPECT_FALSE(full->IsRestartable());
    EXPECT_FALSE(full->IsBundle());

    auto bare = HeaderOf("<Name>x</Name>");
    EXPECT_FALSE(bare->IsSelectable());
    EXPECT_FALSE(bare->IsApplication());
    EXPECT_FALSE(bare->IsLocalizable());
    EXPECT_FALSE(bare->IsPatch());
    EXPECT_TRUE(bare->IsRestartable());

    // An empty Patch marks a patch that has no description of its own.
    auto patch = HeaderOf("<Patch/>");
    EXPECT_TRUE(patch->IsPatch());
    EXPECT_EQ(patch->GetPatchDescription(), nullptr);
    EXPECT_EQ(HeaderOf("<Patch>fix</Patch>")->GetPatchDescription(), std::string("fix"));

    // A bundle is known either by the name of its root or by an empty KIVBundle child of an
    // ordinary root. A text that spells the word does not count, as the last line shows.
    EXPECT_TRUE(Header("<KIVBundle><Name>b</Name></KIVBundle>")->IsBundle());
    EXPECT_TRUE(HeaderOf("<KIVBundle/>")->IsBundle());
    EXPECT_FALSE(HeaderOf("<Name>KIVBundle</Name>")->IsBundle());
}

TEST_F(KIVHeaderTest, ValidityNeedsTheRequiredElements) {
    // Leaves out InstallRoot, which a package needs and a bundle may lack; both ways of marking a
    // bundle lift the demand. Platforms is there but empty, which is enough to be valid although
    // MatchesPlatform matches such a header with no system.
    const std::string all =
        "<Name>p</Name><Platforms/><Description>d</Description><Version>1</Version>";
    struct Row {
        const char* name;
        std::string xml;
        bool valid;
    };
    const Row rows[] = {
        {"full vocabulary", kFullHeader, true},
        {"package with every required element",
         "<KIVHeader>" + all + "<InstallRoot>C:\\p</InstallRoot></KIVHeader>", true},
        {"package without InstallRoot", "<KIVHeader>" + all + "</KIVHeader>", false},
        {"bundle root without InstallRoot", "<KIVBundle>" + all + "</KIVBundle>", true},
        {"bundle flag without InstallRoot", "<KIVHeader>" + all + "<KIVBundle/></KIVHeader>", true},
        {"without Name",
         "<KIVHeader><Platforms/><Description>d</Description><Version>1</Version>"
         "<InstallRoot>r</InstallRoot></KIVHeader>",
         false},
        {"without Platforms",
         "<KIVHeader><Name>p</Name><Description>d</Description><Version>1</Version>"
         "<InstallRoot>r</InstallRoot></KIVHeader>",
         false},
        {"without Description",
         "<KIVHeader><Name>p</Name><Platforms/><Version>1</Version><InstallRoot>r</InstallRoot>"
         "</KIVHeader>",
         false},
        {"without Version",
         "<KIVHeader><Name>p</Name><Platforms/><Description>d</Description>"
         "<InstallRoot>r</InstallRoot></KIVHeader>",
         false},
        {"empty root", "<KIVHeader/>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Header(row.xml)->IsValid(), row.valid);
    }
}

// ---------------------------------------------------------------- setters

TEST_F(KIVHeaderTest, TextSettersCreateOrReplaceTheText) {
    using Setter = int (KIVHeader::*)(const char*);
    using Getter = const char* (KIVHeader::*)() const;
    struct Row {
        const char* name;
        Setter setter;
        Getter getter;
    };
    // The name of each row is also the element name in the written text further down, so it has to
    // match the element exactly.
    const Row rows[] = {
        {"Name", &KIVHeader::SetName, &KIVHeader::GetName},
        {"Version", &KIVHeader::SetVersion, &KIVHeader::GetVersion},
        {"Filename", &KIVHeader::SetFilename, &KIVHeader::GetFilename},
        {"BundleTag", &KIVHeader::SetBundleTag, &KIVHeader::GetBundleTag},
        {"BundleName", &KIVHeader::SetBundleName, &KIVHeader::GetBundleName},
        {"BundleVersion", &KIVHeader::SetBundleVersion, &KIVHeader::GetBundleVersion},
        {"BundleDescription", &KIVHeader::SetBundleDescription, &KIVHeader::GetBundleDescription},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KIVHeader header;
        EXPECT_EQ((header.*row.getter)(), nullptr);
        EXPECT_EQ((header.*row.setter)("first"), KIV_ERR_OK);
        EXPECT_EQ(Str((header.*row.getter)()), "first");
        EXPECT_EQ((header.*row.setter)("second"), KIV_ERR_OK);
        EXPECT_EQ(Str((header.*row.getter)()), "second");
        // Null does not remove the element: the getter then gives an empty string, not the null it
        // gave before the first call.
        EXPECT_EQ((header.*row.setter)(nullptr), KIV_ERR_OK);
        EXPECT_EQ(Str((header.*row.getter)()), "");
        // One element, holding one text.
        EXPECT_EQ(Written(header.GetRoot()),
                  "<KIVHeader>\n\t<" + std::string(row.name) + ">\n\t\t\n\t</" + row.name +
                      ">\n</KIVHeader>\n");
    }
}

TEST_F(KIVHeaderTest, SettersWorkOnTheElementsOfAReadHeader) {
    auto header = Header("<KIVHeader><Name id=\"1\"/><Description><DE>d</DE><EN>e</EN></Description>"
                         "<PostInstall><A>a</A></PostInstall></KIVHeader>");
    // The setter fills the element that is there and keeps its attribute; the written text at the
    // end still has id="1".
    EXPECT_EQ(header->SetName("named"), KIV_ERR_OK);
    EXPECT_EQ(Str(header->GetName()), "named");
    // A plain text takes the place of all language children. If DE or EN stayed below the element,
    // they would be written out again beside the new text.
    EXPECT_EQ(header->SetDescription("plain"), KIV_ERR_OK);
    EXPECT_EQ(Str(header->GetDescription()), "plain");
    // The old command sat in a child element. It has to go, since the script is now the element's
    // own text and the getter must give one line, not two.
    EXPECT_EQ(header->SetPostInstall("one.exe"), KIV_ERR_OK);
    CCStringList lines;
    EXPECT_EQ(header->GetPostInstall(lines), KIV_ERR_OK);
    EXPECT_EQ(LinesOf(lines), (Lines{"one.exe"}));
    EXPECT_EQ(Written(header->GetRoot()),
              "<KIVHeader>\n\t<Name id=\"1\" >\n\t\tnamed\n\t</Name>\n"
              "\t<Description>\n\t\tplain\n\t</Description>\n"
              "\t<PostInstall>\n\t\tone.exe\n\t</PostInstall>\n</KIVHeader>\n");
}

TEST_F(KIVHeaderTest, ScriptSettersWriteOneLine) {
    using Setter = int (KIVHeader::*)(const char*);
    using Getter = int (KIVHeader::*)(CCStringList&) const;
    const std::pair<Setter, Getter> rows[] = {
        {&KIVHeader::SetPreStart, &KIVHeader::GetPreStart},
        {&KIVHeader::SetPostInstall, &KIVHeader::GetPostInstall},
        {&KIVHeader::SetPreRemove, &KIVHeader::GetPreRemove},
        {&KIVHeader::SetPostRemove, &KIVHeader::GetPostRemove},
        {&KIVHeader::SetPostVerify, &KIVHeader::GetPostVerify},
    };
    int index = 0;
    for (const auto& [setter, getter] : rows) {
        // The pairs carry no name, so the trace gives the position in the table: 0 is PreStart and
        // 4 is PostVerify.
        SCOPED_TRACE(index++);
        KIVHeader header;
        // Quotes, the backslash and the %TEMP% variable must come back as they were given. The
        // header stores the command line and expands nothing in it.
        EXPECT_EQ((header.*setter)("run.exe \"%TEMP%\\x\""), KIV_ERR_OK);
        CCStringList lines;
        EXPECT_EQ((header.*getter)(lines), KIV_ERR_OK);
        EXPECT_EQ(LinesOf(lines), (Lines{"run.exe \"%TEMP%\\x\""}));
    }
}

TEST_F(KIVHeaderTest, FileSizeIsWrittenAsDecimal) {
    KIVHeader header;
    EXPECT_EQ(header.GetFileSize(), 0);
    EXPECT_EQ(header.SetFileSize(1234), KIV_ERR_OK);
    // Looks at the text node itself and not at the getter, which would also accept other spellings
    // that convert to the same number.
    EXPECT_EQ(Str(XmlNode::Text(XmlNode::FindPath(header.GetRoot(), "FileSize/*", 0))), "1234");
    EXPECT_EQ(header.GetFileSize(), 1234);
    EXPECT_EQ(header.SetFileSize(-1), KIV_ERR_OK);
    EXPECT_EQ(header.GetFileSize(), -1);
    // A number beyond the int range is held at 2147483647 and does not wrap round to a small or
    // negative size.
    EXPECT_EQ(HeaderOf("<FileSize>99999999999</FileSize>")->GetFileSize(), INT32_MAX);
}

TEST_F(KIVHeaderTest, FlagSettersAddAndRemoveTheirElements) {
    using Setter = int (KIVHeader::*)(bool);
    using Test = bool (KIVHeader::*)() const;
    struct Row {
        const char* name;
        Setter setter;
        Test test;
    };
    const Row rows[] = {
        {"Selectable", &KIVHeader::SetSelectable, &KIVHeader::IsSelectable},
        {"Localizable", &KIVHeader::SetLocalizable, &KIVHeader::IsLocalizable},
        {"KIVBundle", &KIVHeader::SetBundle, &KIVHeader::IsBundle},
        {"Patch", &KIVHeader::SetPatch, &KIVHeader::IsPatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string flag = "<" + std::string(row.name) + "/>";
        auto header = HeaderOf("<Name>p</Name>");
        // Switching on twice must leave one element; the written text below would show a second.
        EXPECT_EQ(((*header).*row.setter)(true), KIV_ERR_OK);
        EXPECT_EQ(((*header).*row.setter)(true), KIV_ERR_OK);
        EXPECT_TRUE(((*header).*row.test)());
        EXPECT_EQ(Written(header->GetRoot()),
                  "<KIVHeader>\n\t<Name>\n\t\tp\n\t</Name>\n\t<" + std::string(row.name) + ">\n\t</" +
                      row.name + ">\n</KIVHeader>\n");
        // A duplicate must not keep the flag alive.
        auto twice = HeaderOf(flag + "<Name>p</Name>" + flag);
        EXPECT_EQ(((*twice).*row.setter)(false), KIV_ERR_OK);
        EXPECT_FALSE(((*twice).*row.test)());
        EXPECT_EQ(Str(twice->GetName()), "p");
    }
}

TEST_F(KIVHeaderTest, ListSettersRewriteTheirElements) {
    // Each list starts with an entry called gone. None may survive, not even the one under an
    // element with the unusual name Old, because the setters replace the whole content.
    auto header = HeaderOf(
        "<Dependencies><Old><Name>gone</Name></Old></Dependencies><Languages><Language>"
        "<Langtag>xx</Langtag><Name>gone</Name></Language></Languages>"
        "<Platforms><Platform>gone</Platform></Platforms>");

    KIVDependencyList dependencies;
    dependencies.Add(KIVDependency("a", "1+", 1));
    dependencies.Add(KIVDependency("b", "", 0));
    EXPECT_EQ(header->SetDependencies(dependencies), KIV_ERR_OK);
    KIVDependencyList readBack;
    EXPECT_EQ(header->GetDependencies(readBack), KIV_ERR_OK);
    EXPECT_EQ(DependencyLines(readBack), (Lines{"a|1+|1", "b||0"}));
    EXPECT_TRUE(header->HasSlaveDependencies());

    KIVLanguageList languages;
    languages.Add(KIVLanguage("de", "core", "7"));
    EXPECT_EQ(header->SetLanguages(languages), KIV_ERR_OK);
    // Adds to the languages that SetLanguages has just written; the dependencies read back show
    // both, in the order in which they were added.
    EXPECT_EQ(header->AddLanguage(KIVLanguage("fr", "core", "")), KIV_ERR_OK);
    KIVDependencyList languageDependencies;
    EXPECT_EQ(header->GetLanguageDependencies(languageDependencies), KIV_ERR_OK);
    EXPECT_EQ(DependencyLines(languageDependencies), (Lines{"core|7|1", "core||1"}));

    EXPECT_EQ(header->SetPlatforms(ListOf({"win-nt-*-i386", "win-9x-98-i386"})), KIV_ERR_OK);
    CCStringList platforms;
    EXPECT_EQ(header->GetPlatforms(platforms), KIV_ERR_OK);
    EXPECT_EQ(LinesOf(platforms), (Lines{"win-nt-*-i386", "win-9x-98-i386"}));

    // The slave mark is written as an empty Slave element, and for an unmarked entry it is left
    // out. An empty version still gets its Version element, with no text inside.
    EXPECT_EQ(Written(XmlNode::Find(header->GetRoot(), "Dependencies", XML_ELEMENT)),
              "<Dependencies>\n\t<Dependency>\n\t\t<Name>\n\t\t\ta\n\t\t</Name>\n\t\t<Version>\n"
              "\t\t\t1+\n\t\t</Version>\n\t\t<Slave>\n\t\t</Slave>\n\t</Dependency>\n\t<Dependency>\n"
              "\t\t<Name>\n\t\t\tb\n\t\t</Name>\n\t\t<Version>\n\t\t</Version>\n\t</Dependency>\n"
              "</Dependencies>\n");

    // Clearing removes the Languages element itself and not just its entries, so the AddLanguage
    // that follows has to create it again.
    EXPECT_EQ(header->ClearLanguages(), KIV_ERR_OK);
    KIVLanguageList none;
    EXPECT_EQ(header->GetLanguages(none), KIV_ERR_OK);
    EXPECT_EQ(none.Length(), 0);
    EXPECT_EQ(XmlNode::Find(header->GetRoot(), "Languages", XML_ELEMENT), nullptr);
    EXPECT_EQ(header->AddLanguage(KIVLanguage("it", "core", "")), KIV_ERR_OK);
    EXPECT_EQ(header->GetLanguages(none), KIV_ERR_OK);
    EXPECT_EQ(none.Length(), 1);
}

TEST_F(KIVHeaderTest, ListSettersRefuseAnEntryWithoutANameBeforeChangingAnything) {
    const std::string xml =
        "<KIVHeader><Dependencies><Dependency><Name>kept</Name></Dependency></Dependencies>"
        "<Languages><Language><Langtag>de</Langtag><Name>kept</Name></Language></Languages>"
        "</KIVHeader>";
    auto header = Header(xml);
    // The written text is taken before the calls, so it shows any change to the tree, including a
    // half-finished one.
    const std::string before = Written(header->GetRoot());

    KIVDependencyList dependencies;
    dependencies.Add(KIVDependency("a", "", 0));
    // The bad entry stands second on purpose: a setter that wrote while it checked would already
    // have dropped the old list and stored a.
    dependencies.Add(KIVDependency("", "1", 0));
    EXPECT_EQ(header->SetDependencies(dependencies), KIV_ERR_CORRUPT);

    // A language is refused for a missing tag as well as for a missing name, so each gets a case
    // of its own, placed behind a good entry.
    const KIVLanguage bad[] = {KIVLanguage("", "core", ""), KIVLanguage("de", "", "")};
    for (const KIVLanguage& language : bad) {
        KIVLanguageList languages;
        languages.Add(KIVLanguage("fr", "core", ""));
        languages.Add(language);
        EXPECT_EQ(header->SetLanguages(languages), KIV_ERR_CORRUPT);
    }
    EXPECT_EQ(Written(header->GetRoot()), before);
}

// ---------------------------------------------------------------- platforms

class KIVHeaderPlatformTest : public KIVHeaderTest {
protected:
    // Describes the machine the platform code should see. The reset must come after the file is
    // written, so that the next query works from the new values and not from what an earlier one
    // found.
    void SetMachine(int platformId, int major, int minor) {
        WriteHostFile("machine.ini", "[Version]\nPlatformId=" + std::to_string(platformId) +
                                         "\nMajor=" + std::to_string(major) +
                                         "\nMinor=" + std::to_string(minor) + "\n");
        kivdetail::ResetPlatformForTests();
    }
    // Drops the platform of this test, so that the next one in the same process does not run on a
    // machine it never described.
    void TearDown() override { kivdetail::ResetPlatformForTests(); }
};

TEST_F(KIVHeaderPlatformTest, MatchesPlatformAgainstTheRunningSystem) {
    SetMachine(2, 5, 1);
    // Every row below is judged against this text, so the test stops here if the machine file was
    // not taken up.
    ASSERT_STREQ(KIVGetPlatform().GetString(), "win-nt-5.1-i386");
    struct Row {
        const char* name;
        std::string elements;
        bool matches;
    };
    // No Platforms element means any system, while an empty one means none. A pattern has four
    // parts and matches part by part: win-nt-5-i386 covers 5.1 because the minor number is left
    // open, and 5.1+ accepts that version or a later one. A pattern with three parts matches
    // nothing, even if it ends in a star. One match among several patterns is enough.
    const Row rows[] = {
        {"no Platforms: every platform", "", true},
        {"empty Platforms: none", "<Platforms/>", false},
        {"exact", "<Platforms><Platform>win-nt-5.1-i386</Platform></Platforms>", true},
        {"or later", "<Platforms><Platform>win-nt-5.1+-*</Platform></Platforms>", true},
        {"other version", "<Platforms><Platform>win-nt-6.0-i386</Platform></Platforms>", false},
        {"other family", "<Platforms><Platform>win-9x-*-i386</Platform></Platforms>", false},
        {"second pattern matches",
         "<Platforms><Platform>win-9x-*-i386</Platform><Any>win-*-*-*</Any></Platforms>", true},
        {"empty pattern is skipped",
         "<Platforms><Platform/><Platform>win-nt-5-i386</Platform></Platforms>", true},
        {"only empty patterns", "<Platforms><Platform/></Platforms>", false},
        {"three parts", "<Platforms><Platform>win-nt-*</Platform></Platforms>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HeaderOf(row.elements)->MatchesPlatform(), row.matches);
    }
}

TEST_F(KIVHeaderPlatformTest, UnidentifiedPlatformMatchesOnlyHeadersWithoutPlatforms) {
    SetMachine(0, 3, 1);  // Win32s: neither family
    // Without a known family the platform text is null. Even the widest pattern then fails, so a
    // header that names any platform is refused on such a system.
    EXPECT_EQ(KIVGetPlatform().GetString(), nullptr);
    EXPECT_TRUE(HeaderOf("")->MatchesPlatform());
    EXPECT_FALSE(HeaderOf("<Platforms><Platform>win-*-*-*</Platform></Platforms>")->MatchesPlatform());
}

// ---------------------------------------------------------------- text replacement

TEST_F(KIVHeaderTest, ReplaceTextReachesEveryNode) {
    struct Row {
        const char* name;
        const char* search;
        const char* replacement;
        std::string before;
        std::string after;
    };
    // The search goes on behind the text it has put in: banana with a for aa becomes baanaanaa and
    // does not grow without end. Hits are taken from the left and do not overlap, so aaa with aa
    // for b gives ba. Element names are changed too, the root's included, which is why KIVHeader
    // turns into KIVHeaader in the second row.
    const Row rows[] = {
        {"texts, attributes and element names", "VER", "7.1",
         "<KIVHeader><Name a=\"VER\">p-VER</Name><Files><File><Name>VER\\VER.dll</Name></File>"
         "</Files><VER/></KIVHeader>",
         "<KIVHeader><Name a=\"7.1\">p-7.1</Name><Files><File><Name>7.1\\7.1.dll</Name></File>"
         "</Files><7.1/></KIVHeader>"},
        {"replacement holding the search text", "a", "aa", "<KIVHeader><N>banana</N></KIVHeader>",
         "<KIVHeaader><N>baanaanaa</N></KIVHeaader>"},
        {"replacement shorter, overlapping hits", "aa", "b", "<KIVHeader><N>aaa</N></KIVHeader>",
         "<KIVHeader><N>ba</N></KIVHeader>"},
        {"empty search", "", "x", "<KIVHeader><N>abc</N></KIVHeader>",
         "<KIVHeader><N>abc</N></KIVHeader>"},
        {"null replacement removes", "%X%", nullptr, "<KIVHeader><N>a%X%b</N></KIVHeader>",
         "<KIVHeader><N>ab</N></KIVHeader>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto header = Header(row.before);
        EXPECT_EQ(header->ReplaceText(row.search, row.replacement), KIV_ERR_OK);
        // The expected tree is built by hand where the replaced text is no
        // longer XML (an element named 7.1).
        XmlParser parser;
        std::string expected = row.after;
        if (parser.Parse(expected.c_str(), static_cast<int>(expected.size())) == 0) {
            XmlNode* tree = parser.TakeDocument();
            EXPECT_EQ(Written(header->GetRoot()), Written(tree));
            // The parser has given this tree away, and no header has adopted it, so it is freed
            // here.
            delete tree;
        } else {
            // The renamed element cannot be parsed but can be looked up in the tree, so the places
            // are checked one by one: element name, attribute, text and file path.
            XmlNode* ver = XmlNode::FindPath(header->GetRoot(), "7.1", XML_ELEMENT);
            EXPECT_TRUE(XmlNode::IsElement(ver));
            // An attribute is a child node that holds its whole spelling, name and value together.
            // That is how a replacement of node texts reaches its value.
            EXPECT_EQ(Str(XmlNode::Text(XmlNode::FindPath(header->GetRoot(), "Name/a", 0))),
                      "a=\"7.1\"");
            EXPECT_EQ(Str(header->GetName()), "p-7.1");
            KIVFileEntryList files;
            header->GetFiles(files, false);
            EXPECT_EQ(FileLines(files), (Lines{"7.1\\7.1.dll|0|"}));
        }
    }
}

TEST_F(KIVHeaderTest, ReplaceTextWalksADeepTreeWithoutRecursion) {
    // A walk that called itself for each level would need 100000 nested calls and could use up the
    // stack. The tree also has to be freed when the header goes out of scope, so deletion must
    // cope with the same depth.
    constexpr int kDepth = 100000;
    KIVHeader header;
    XmlNode* node = header.GetRoot();
    for (int i = 0; i < kDepth; ++i) node = XmlNode::AddChild(node, XML_ELEMENT, "old");
    XmlNode::AddChild(node, XML_TEXT, "old text");
    EXPECT_EQ(header.ReplaceText("old", "new"), KIV_ERR_OK);
    // The variable still points to the deepest element, so a walk that gave up halfway would leave
    // the old name here.
    EXPECT_EQ(Str(XmlNode::Text(node)), "new");
    EXPECT_EQ(Str(XmlNode::Text(XmlNode::FirstChild(node))), "new text");
}

// ---------------------------------------------------------------- ownership and files

TEST_F(KIVHeaderTest, BorrowedTreeOutlivesTheHeader) {
    XmlParser parser;
    const std::string record = "<KIVHeader><Name>record</Name></KIVHeader>";
    parser.Parse(record.c_str(), static_cast<int>(record.size()));
    std::unique_ptr<XmlNode> database(parser.TakeDocument());
    {
        // A header made from a node pointer borrows the tree: the unique_ptr outside stays the
        // owner. If the header deleted it too, the checks after the block would read freed memory.
        KIVHeader borrowed(database.get());
        EXPECT_TRUE(borrowed.IsOk());
        EXPECT_EQ(borrowed.GetRoot(), database.get());
        // Setters change the record in place.
        EXPECT_EQ(borrowed.SetVersion("2"), KIV_ERR_OK);
    }
    EXPECT_EQ(Written(database.get()),
              "<KIVHeader>\n\t<Name>\n\t\trecord\n\t</Name>\n\t<Version>\n\t\t2\n\t</Version>\n"
              "</KIVHeader>\n");
    KIVHeader header;
    header.Attach(database.get());
    // Reset lets go of the borrowed tree without deleting it and starts a tree of its own. The
    // text read from the record afterwards shows that it is still there.
    header.Reset();
    EXPECT_TRUE(header.IsEmpty());
    EXPECT_EQ(XmlNode::Text(database.get()), std::string("KIVHeader"));
    header.Attach(database.get());
    // Release also spares the borrowed tree but leaves the header with no root at all. IsEmpty is
    // true for both states, so a caller that needs a tree must ask GetRoot.
    header.Release();
    EXPECT_EQ(header.GetRoot(), nullptr);
    EXPECT_TRUE(header.IsEmpty());
    EXPECT_FALSE(XmlNode::FirstChild(database.get()) == nullptr);
}

TEST_F(KIVHeaderTest, AssignmentOwnsADeepCopy) {
    auto source = Header(kFullHeader);
    KIVHeader copy;
    // The copy gets nodes of its own. The change and then the deletion of the source below would
    // both reach it if the two shared any part.
    copy = *source;
    EXPECT_NE(copy.GetRoot(), source->GetRoot());
    EXPECT_EQ(Written(copy.GetRoot()), Written(source->GetRoot()));
    source->SetName("changed");
    EXPECT_EQ(Str(copy.GetName()), "ondara-core");
    source.reset();
    EXPECT_EQ(Str(copy.GetName()), "ondara-core");

    const KIVHeader& same = copy;
    // An assignment that freed its own tree before copying would read the nodes it had just
    // deleted; the name must still be there afterwards.
    copy = same;  // self-assignment keeps the tree
    EXPECT_EQ(Str(copy.GetName()), "ondara-core");

    KIVHeader empty;
    empty.Release();
    // A source without a tree is passed on as such: the copy loses its old tree and gets no empty
    // one in its place.
    copy = empty;
    EXPECT_EQ(copy.GetRoot(), nullptr);
}

TEST_F(KIVHeaderTest, EmptyAndAdoptedTrees) {
    KIVHeader header;
    // A new header has a root and no error, but it is not valid, since validity asks for the
    // required elements.
    EXPECT_TRUE(header.IsOk());
    EXPECT_TRUE(header.IsEmpty());
    EXPECT_FALSE(header.IsValid());
    EXPECT_EQ(Written(header.GetRoot()), "<KIVHeader>\n</KIVHeader>\n");

    // The header takes over the new node and is now a bundle by the name of its root. It still
    // counts as empty, because that asks for children and not for a root.
    header.Adopt(new XmlNode(XML_ELEMENT, "KIVBundle"));
    EXPECT_TRUE(header.IsBundle());
    EXPECT_TRUE(header.IsEmpty());
    EXPECT_EQ(header.CreateEmpty(), KIV_ERR_OK);
    EXPECT_FALSE(header.IsBundle());

    // Clear forgets without deleting: the caller takes the tree back.
    std::unique_ptr<XmlNode> taken(header.GetRoot());
    // The root has to be fetched before this call, because the header forgets it here. The
    // unique_ptr is the owner from then on.
    header.Clear();
    EXPECT_EQ(header.GetRoot(), nullptr);
    EXPECT_TRUE(header.IsEmpty());
}

TEST_F(KIVHeaderTest, HeaderWithoutATreeAfterAFailedOpen) {
    KIVHeader header("C:\\missing.kiv");
    EXPECT_EQ(header.Get(), KIV_ERR_IO);
    EXPECT_EQ(header.GetRoot(), nullptr);
    EXPECT_EQ(header.GetName(), nullptr);
    EXPECT_EQ(header.GetDescription(), nullptr);
    // The tests that ask for something absent answer true without a tree, so a header that failed
    // to open passes as restartable and fit for this platform. Callers have to look at the result
    // code first.
    EXPECT_TRUE(header.IsRestartable());
    EXPECT_TRUE(header.MatchesPlatform());
    EXPECT_FALSE(header.IsBundle());
    EXPECT_FALSE(header.IsPatch());
    EXPECT_FALSE(header.IsValid());
    // Operations with a code refuse with the stored one.
    EXPECT_EQ(header.SetName("x"), KIV_ERR_IO);
    CCStringList lines;
    EXPECT_EQ(header.GetPostInstall(lines), KIV_ERR_IO);
    KIVDependencyList dependencies;
    EXPECT_EQ(header.GetDependencies(dependencies), KIV_ERR_IO);
    // The refusal comes before the target is opened; the next line checks that no empty file was
    // left.
    EXPECT_EQ(header.WriteFile("C:\\out.kiv"), KIV_ERR_IO);
    EXPECT_FALSE(zqtest::HostExists(HostPath("drive_c/out.kiv")));
    // Loading again starts afresh.
    EXPECT_EQ(header.Reset(), KIV_ERR_OK);
    EXPECT_TRUE(header.IsOk());
    EXPECT_EQ(header.SetName("x"), KIV_ERR_OK);
}

TEST_F(KIVHeaderTest, UnreadableHeaderTextGivesAnEmptyHeader) {
    const char* const bodies[] = {"", "not xml at all\n", "\x1f\x8b\x08\x00 binary payload"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        WriteHostFile("drive_c/broken.kiv", body);
        KIVHeader header("C:\\broken.kiv");
        // A file that opens but holds no header gives CORRUPT and an empty KIVHeader tree, whereas
        // a file that cannot be opened gives IO and no tree. Having a root is therefore no sign of
        // success.
        EXPECT_EQ(header.Get(), KIV_ERR_CORRUPT);
        EXPECT_TRUE(header.IsEmpty());
        EXPECT_EQ(Str(XmlNode::Text(header.GetRoot())), "KIVHeader");
        EXPECT_EQ(header.GetName(), nullptr);
        EXPECT_FALSE(header.IsValid());
        // The setter refuses although there is a tree to write to: the stored code decides, so a
        // broken header cannot be filled in and passed on by mistake.
        EXPECT_EQ(header.SetName("x"), KIV_ERR_CORRUPT);
    }
}

TEST_F(KIVHeaderTest, HeaderOfAPackageFileLeavesTheDescriptorAtThePayload) {
    const std::string signature = ";DSASIG:MCwCFAaBbCcDdEeFf\n";
    const char bytes[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03 payload";
    // The bytes contain zeros, so the length must be given; a plain conversion would stop at the
    // fourth byte. One is taken off for the closing zero of the literal, which leaves 10 + 8 = 18
    // bytes.
    const std::string payload(bytes, sizeof bytes - 1);
    WriteHostFile("drive_c/core.kiv", signature + kFullHeader + payload);
    int fd = ::open(HostPath("drive_c/core.kiv").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    KIVHeader header(fd);
    EXPECT_TRUE(header.IsOk());
    EXPECT_TRUE(header.IsValid());
    // The position must be the first payload byte, behind the signature line and the header. A
    // reader that fetched a larger block has to seek back, or whoever unpacks from this descriptor
    // would lose the start of the payload. The call also shows that the header left the descriptor
    // open.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(signature.size() + kFullHeader.size()));
    ::close(fd);

    KIVHeader byPath("C:\\core.kiv");
    EXPECT_TRUE(byPath.IsOk());
    // Both ways of opening give the same tree, and the signature line in front is part of neither.
    EXPECT_EQ(Written(byPath.GetRoot()), Written(header.GetRoot()));
}

TEST_F(KIVHeaderTest, WrittenHeaderReadsBackAlike) {
    auto header = Header(kFullHeader);
    ASSERT_EQ(header->WriteFile("C:\\written.kiv"), KIV_ERR_OK);
    const std::string host = HostPath("drive_c/written.kiv");
    // The writer's layout is the header layout itself.
    EXPECT_EQ(zqtest::ReadHostFile(host), kFullHeader);
    struct stat st;
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    // The file is readable and writable for its owner alone; the mask keeps the file type out of
    // the comparison.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    KIVHeader readBack("C:\\written.kiv");
    EXPECT_TRUE(readBack.IsOk());
    EXPECT_EQ(Written(readBack.GetRoot()), kFullHeader);

    // Rewriting truncates: a smaller header leaves nothing of the larger.
    KIVHeader small;
    // Much shorter than the header already in the file, so a write without truncation would leave
    // the old tail behind the new end tag.
    small.SetName("small");
    ASSERT_EQ(small.WriteFile("C:\\written.kiv"), KIV_ERR_OK);
    EXPECT_EQ(zqtest::ReadHostFile(host), "<KIVHeader>\n\t<Name>\n\t\tsmall\n\t</Name>\n</KIVHeader>\n");

    EXPECT_EQ(small.WriteFile("C:\\no such dir\\x.kiv"), KIV_ERR_IO);
    EXPECT_EQ(small.WriteFd(-1), KIV_ERR_IO);
    // Takes away the tree of a header that has written well until now, so that the last call fails
    // for the missing root and not for a bad path.
    small.Release();
    EXPECT_EQ(small.WriteFile("C:\\empty.kiv"), KIV_ERR_IO);
}

}  // namespace
