/*
 * Holds one package's header as a tree of XML nodes and gives typed access to it: reading it from
 * a descriptor, looking values up by element name, editing, and writing it back. Lookups go from
 * root_ through the small helpers at the top, and setters change the same tree in place, so a
 * later getter or write sees the change at once. Beside root_ the object keeps borrowed_, which
 * says whether the tree is its own to delete, and an error code. Reading, attaching and resetting
 * first drop the old tree and clear the code. List getters, setters and writes return a stored
 * error before they touch the tree; single-text getters and flag tests do not look at it.
 */
#include "kiv/kivheader.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "kiv/headertext.h"
#include "kiv/kivconfig.h"
#include "kiv/kivresult.h"
#include "platform/filesystem.h"
#include "support/xmlnode.h"
#include "support/xmlsink.h"

namespace {

constexpr char kRootName[] = "KIVHeader";
// Marks a bundle in two ways: as the name of the root itself or as a child element of a KIVHeader
// root; IsBundle accepts either.
constexpr char kBundleName[] = "KIVBundle";

// The first child that is not an attribute: an element's content begins there.
XmlNode* FirstContent(const XmlNode* element) {
    XmlNode* child = XmlNode::FirstChild(element);
    while (child != nullptr && XmlNode::IsAttribute(child)) child = XmlNode::NextSibling(child);
    return child;
}

// The first child element of that name. XmlNode::Find would also take an
// attribute or a text node whose text happens to match.
XmlNode* ChildElement(const XmlNode* parent, const char* name) {
    for (XmlNode* child = XmlNode::FirstChild(parent); child != nullptr;
         child = XmlNode::NextSibling(child)) {
        if (XmlNode::IsElement(child) && std::strcmp(XmlNode::Text(child), name) == 0) return child;
    }
    return nullptr;
}

// Steps over text and attributes, so whitespace between the entries of a list does not end a walk.
XmlNode* NextElement(const XmlNode* node) {
    XmlNode* next = XmlNode::NextSibling(node);
    while (next != nullptr && !XmlNode::IsElement(next)) next = XmlNode::NextSibling(next);
    return next;
}

// The list getters pass the result of a lookup straight in, null included, and rely on the XmlNode
// functions to take it: a missing list then reads like an empty one.
XmlNode* FirstElement(const XmlNode* parent) {
    XmlNode* child = XmlNode::FirstChild(parent);
    return XmlNode::IsElement(child) ? child : NextElement(child);
}

// An element's text: its leading text node, "" when its content starts
// otherwise or is empty, null for a missing element. An element that holds
// child elements has no text of its own; reading the first child's name as
// its text would turn <DotNetVersion><Version>2.0</Version></DotNetVersion>
// into the version "Version".
const char* ElementText(const XmlNode* element) {
    if (element == nullptr) return nullptr;
    XmlNode* content = FirstContent(element);
    return XmlNode::IsText(content) ? XmlNode::Text(content) : "";
}

// Null means the child is missing, "" that it is there without text of its own. Callers to whom
// both are the same test with IsEmptyText.
const char* ChildText(const XmlNode* parent, const char* name) {
    return ElementText(ChildElement(parent, name));
}

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

// Unlinks and deletes one node (deleting a linked node would take its
// following siblings with it).
void DeleteNode(XmlNode* node) { delete XmlNode::Detach(node); }

// Deletes every child that is not an attribute.
void DeleteContent(XmlNode* element) {
    XmlNode* child = FirstContent(element);
    while (child != nullptr) {
        // Taken before the deletion, because the child is unlinked and gone afterwards.
        XmlNode* next = XmlNode::NextSibling(child);
        // FirstContent skips only the leading attributes, so one that follows content is met here
        // and kept.
        if (!XmlNode::IsAttribute(child)) DeleteNode(child);
        child = next;
    }
}

// Makes text the element's only content. 0 or KIV_ERR_MEMORY.
int SetElementText(XmlNode* element, const char* text) {
    XmlNode* content = FirstContent(element);
    if (XmlNode::IsText(content)) {
        XmlNode::SetText(content, text);
        return KIV_ERR_OK;
    }
    // Old child elements must go first: ElementText reads only the leading node, so a text added
    // behind them would never be found. Setting a Description that holds one element per language
    // therefore replaces all of them with the one text.
    if (content != nullptr) DeleteContent(element);
    return XmlNode::AddChild(element, XML_TEXT, text) != nullptr ? KIV_ERR_OK : KIV_ERR_MEMORY;
}

XmlNode* AddElement(XmlNode* parent, const char* name) {
    return XmlNode::AddChild(parent, XML_ELEMENT, name);
}

// A new child element holding text; an empty text adds the element alone.
// 0 or KIV_ERR_MEMORY.
int AddTextElement(XmlNode* parent, const char* name, const char* text) {
    XmlNode* element = AddElement(parent, name);
    if (element == nullptr) return KIV_ERR_MEMORY;
    if (IsEmptyText(text)) return KIV_ERR_OK;
    return XmlNode::AddChild(element, XML_TEXT, text) != nullptr ? KIV_ERR_OK : KIV_ERR_MEMORY;
}

// Deletes every child element of that name. Removing only the first would
// let a duplicate show through to the getters afterwards.
void DeleteChildElements(XmlNode* parent, const char* name) {
    XmlNode* child = XmlNode::FirstChild(parent);
    while (child != nullptr) {
        XmlNode* next = XmlNode::NextSibling(child);
        if (XmlNode::IsElement(child) && std::strcmp(XmlNode::Text(child), name) == 0) {
            DeleteNode(child);
        }
        child = next;
    }
}

// The list element emptied, or made as the root's last child; null when it
// cannot be made.
XmlNode* EmptiedListElement(XmlNode* root, const char* name) {
    XmlNode* list = ChildElement(root, name);
    if (list == nullptr) return AddElement(root, name);
    DeleteContent(list);
    return list;
}

// Stops at the first character that is no digit and saturates instead of wrapping: "12abc" gives
// 12, "abc" gives 0, "3000000000" gives 2147483647.
int32_t ParseDecimal(const char* text) {
    if (IsEmptyText(text)) return 0;
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Reads a file mode: "755" gives 493 (7*64 + 5*8 + 5). Only the low 32 bits are kept, so a value
// with the top one set comes out negative.
int32_t ParseOctal(const char* text) {
    if (IsEmptyText(text)) return 0;
    unsigned long long value = std::strtoull(text, nullptr, 8);
    return static_cast<int32_t>(value & 0xFFFFFFFFu);
}

int ToKivCode(int listResult) { return listResult == CBR_OK ? KIV_ERR_OK : KIV_ERR_MEMORY; }

// One dependency from a Dependencies child or a top-level Dependency.
// 0, KIV_ERR_CORRUPT without a name, KIV_ERR_MEMORY when out refuses it.
int AddDependency(const XmlNode* element, KIVDependencyList& out) {
    const char* name = ChildText(element, "Name");
    // Only the name is required. A missing Version is passed on as it is, and
    // kivdeps::VersionMeets takes a dependency without one as met by any version.
    if (IsEmptyText(name)) return KIV_ERR_CORRUPT;
    // The presence of the element is the flag; what it contains is not read.
    const int32_t slave = ChildElement(element, "Slave") != nullptr ? 1 : 0;
    return ToKivCode(out.Add(KIVDependency(name, ChildText(element, "Version"), slave)));
}

// Batch rule: every entry is tried; the last failure is the result.
void Note(int& result, int code) {
    // A later success never clears an earlier failure: corrupt, OK, memory gives memory, and
    // corrupt, OK gives corrupt.
    if (code != KIV_ERR_OK) result = code;
}

// Replaces each occurrence of search in text, left to right, resuming after
// the inserted text. 0, or -1 when the text cannot be built.
int ReplaceAll(const char* text, const char* search, const char* replacement, CCString& out,
               bool& changed) {
    changed = false;
    // The search string must not be empty: strstr would then hit at rest itself, rest would never
    // advance, and the loop would not end. ReplaceText returns early for that case.
    const size_t searchLength = std::strlen(search);
    const size_t replacementLength = std::strlen(replacement);
    const char* rest = text;
    for (const char* hit = std::strstr(rest, search); hit != nullptr;
         hit = std::strstr(rest, search)) {
        changed = true;
        if (out.AppendN(rest, static_cast<unsigned int>(hit - rest)) != 0 ||
            out.AppendN(replacement, static_cast<unsigned int>(replacementLength)) != 0) {
            return -1;
        }
        // Resuming behind the hit means inserted text is not searched again, so replacing "a" by
        // "aa" ends. With "aa" replaced by "b", "aaa" becomes "ba".
        rest = hit + searchLength;
    }
    // Without a hit out stays untouched, and the caller goes by changed to keep the old text.
    if (changed && out.Append(rest) != 0) return -1;
    return 0;
}

// Appends one Language entry to list. 0 or KIV_ERR_MEMORY.
int AddLanguageEntry(XmlNode* list, const KIVLanguage& language) {
    // All three children are made even when a text is empty, so a language without a version is
    // written with a bare Version element.
    XmlNode* entry = AddElement(list, "Language");
    if (entry == nullptr || AddTextElement(entry, "Langtag", language.langtag) != KIV_ERR_OK ||
        AddTextElement(entry, "Name", language.name) != KIV_ERR_OK ||
        AddTextElement(entry, "Version", language.version) != KIV_ERR_OK) {
        return KIV_ERR_MEMORY;
    }
    return KIV_ERR_OK;
}

}  // namespace

// The cast back from void is only right for a pointer that was a CCObject pointer when it lost its
// type.
void KIVDestroyEntry(void* item) { delete static_cast<CCObject*>(item); }

// ---------------------------------------------------------------- the tree

KIVHeader::KIVHeader() {
    // A constructor has no result, so the failure goes into the error code. Release already runs
    // in here, as in the other constructors, so root_ and borrowed_ need their default values
    // before the body starts.
    if (CreateEmpty() != KIV_ERR_OK) Set(KIV_ERR_MEMORY);
}

// The result is dropped because ReadFile also stores each failure as the object's error code; the
// caller asks for it afterwards.
KIVHeader::KIVHeader(const char* path) { ReadFile(path); }

KIVHeader::KIVHeader(int fd) { ReadFd(fd); }

// The node stays the property of its owner and must outlive this header.
KIVHeader::KIVHeader(XmlNode* node) { Attach(node); }

KIVHeader::~KIVHeader() {
    Release();
    // Must follow Release, which resets the code to OK and would wipe the mark.
    Set(KIV_ERR_INTERNAL);
}

// The copy owns its tree even when other only borrows one, and its error code starts as OK
// whatever other's is. Self-assignment has to leave early, since Release would delete the very
// tree to be copied.
KIVHeader& KIVHeader::operator=(const KIVHeader& other) {
    if (this == &other) return *this;
    Release();
    if (other.root_ == nullptr) return *this;
    root_ = XmlNode::DeepCopy(other.root_);
    if (root_ == nullptr) Set(KIV_ERR_MEMORY);
    return *this;
}

int KIVHeader::ReadFd(int fd) {
    Release();
    HeaderTextRead read;
    read.maxSize = kPackageHeaderMaxSize;
    read.maxDepth = kPackageHeaderMaxDepth;
    root_ = ReadHeaderText(fd, &read);
    // A header that neither met its end line nor parsed whole was cut off
    // inside: what the parser built of it is no header.
    if (root_ != nullptr && !read.endLine && read.parseResult != 0) {
        delete root_;
        root_ = nullptr;
    }
    if (root_ != nullptr) return KIV_ERR_OK;
    // An empty root stands in for the rejected tree, so lookups by name simply find nothing, while
    // the error code makes the guarded methods refuse.
    root_ = new (std::nothrow) XmlNode(XML_ELEMENT, kRootName);
    return Set(KIV_ERR_CORRUPT);
}

int KIVHeader::ReadFile(const char* path) {
    Release();
    const int fd = zqplat::OpenDescriptor(path == nullptr ? "" : path,
                                          zqplat::DescriptorOpen::ReadOnly, 0, nullptr);
    // Here root_ stays null, unlike after a corrupt read, so code that uses root_ directly has to
    // allow for null.
    if (fd < 0) return Set(KIV_ERR_IO);
    const int result = ReadFd(fd);
    // ReadFd and WriteFd leave the descriptor open for whoever opened it; only the path versions
    // close one.
    zqplat::CloseDescriptor(fd);
    return result;
}

int KIVHeader::WriteFd(int fd) {
    if (!IsOk()) return Get();
    XmlFdSink sink(fd);
    return XmlNode::Write(root_, &sink, 0) == 0 ? KIV_ERR_OK : KIV_ERR_IO;
}

int KIVHeader::WriteFile(const char* path) {
    // WriteFd checks this too, but by then the open below would already have truncated the
    // existing file.
    if (!IsOk()) return Get();
    const int fd = zqplat::OpenDescriptor(path == nullptr ? "" : path,
                                          zqplat::DescriptorOpen::WriteTruncate, 0600, nullptr);
    if (fd < 0) return KIV_ERR_IO;
    int result = WriteFd(fd);
    // A close that fails may have lost buffered bytes of the header.
    if (zqplat::CloseDescriptor(fd) != 0 && result == KIV_ERR_OK) result = KIV_ERR_IO;
    return result;
}

// Ownership stays with the caller. borrowed_ is set after Release because Release resets it.
void KIVHeader::Attach(XmlNode* node) {
    Release();
    root_ = node;
    borrowed_ = true;
}

// Takes ownership: node is deleted by the next Release. It must come from new and be unlinked, as
// deleting a linked node takes its following siblings along, and it must not belong to the tree
// held now, which Release deletes first.
void KIVHeader::Adopt(XmlNode* node) {
    Release();
    root_ = node;
}

int KIVHeader::Reset() { return CreateEmpty(); }

// Reports a failed allocation only as its result; the stored code stays OK with a null root_
// unless the caller sets it, as the default constructor does.
int KIVHeader::CreateEmpty() {
    Release();
    root_ = new (std::nothrow) XmlNode(XML_ELEMENT, kRootName);
    return root_ != nullptr ? KIV_ERR_OK : KIV_ERR_MEMORY;
}

void KIVHeader::Release() {
    // borrowed_ has to be read before Clear resets it.
    if (!borrowed_) delete root_;
    Clear();
}

// Forgets the tree without freeing it; an owned tree must be deleted first or it leaks.
void KIVHeader::Clear() {
    root_ = nullptr;
    borrowed_ = false;
    Set(KIV_ERR_OK);
}

bool KIVHeader::IsEmpty() const { return root_ == nullptr || XmlNode::FirstChild(root_) == nullptr; }

// Checks that the elements are present, not that they have text: an empty Name element passes. A
// bundle needs no InstallRoot.
bool KIVHeader::IsValid() const {
    if (!CCObject::IsValid()) return false;
    if (Element("Name") == nullptr || Element("Platforms") == nullptr ||
        Element("Description") == nullptr || Element("Version") == nullptr) {
        return false;
    }
    if (!IsBundle() && Element("InstallRoot") == nullptr) return false;
    // The older dependency form is still read, but no longer accepted.
    return Element("Dependencies") != nullptr || Element("Dependency") == nullptr;
}

// ---------------------------------------------------------------- texts

XmlNode* KIVHeader::Element(const char* name) const { return ChildElement(root_, name); }

const char* KIVHeader::Text(const char* name) const { return ElementText(Element(name)); }

int KIVHeader::SetText(const char* name, const char* text) {
    if (!IsOk()) return Get();
    XmlNode* element = Element(name);
    if (element == nullptr) element = AddElement(root_, name);
    if (element == nullptr) return KIV_ERR_MEMORY;
    // Null empties the element but does not remove it, so tests for presence, such as those in
    // IsValid, still find it.
    return SetElementText(element, text == nullptr ? "" : text);
}

const char* KIVHeader::LocalisedText(const char* name, const CCStringList* languages) const {
    XmlNode* element = Element(name);
    if (element == nullptr) return nullptr;
    XmlNode* content = FirstContent(element);
    // A Description that is plain text serves every language, so the list is not looked at.
    if (XmlNode::IsText(content)) return XmlNode::Text(content);
    if (languages == nullptr) return ChildText(element, "EN");
    // The caller's order decides, and names must match exactly. With DE and EN present, the list
    // FR, DE gives DE and the list FR gives EN; with only DE present, FR still gives DE through
    // the fallback below. Without a list only EN is tried.
    for (int i = 0; i < languages->Length(); ++i) {
        XmlNode* child = ChildElement(element, languages->GetAt(i));
        if (child != nullptr) return ElementText(child);
    }
    XmlNode* fallback = ChildElement(element, "EN");
    // Null when the element is empty, and the result is then null as well.
    if (fallback == nullptr) fallback = content;
    return ElementText(fallback);
}

const char* KIVHeader::GetName() const { return Text("Name"); }
const char* KIVHeader::GetVersion() const { return Text("Version"); }
const char* KIVHeader::GetDescription(const CCStringList* languages) const {
    return LocalisedText("Description", languages);
}
const char* KIVHeader::GetPatchDescription(const CCStringList* languages) const {
    return LocalisedText("Patch", languages);
}
const char* KIVHeader::GetInstallRoot() const { return Text("InstallRoot"); }
const char* KIVHeader::GetFilename() const { return Text("Filename"); }
int32_t KIVHeader::GetFileSize() const { return ParseDecimal(Text("FileSize")); }
const char* KIVHeader::GetBundleTag() const { return Text("BundleTag"); }
const char* KIVHeader::GetBundleName() const { return Text("BundleName"); }
const char* KIVHeader::GetBundleVersion() const { return Text("BundleVersion"); }
const char* KIVHeader::GetBundleDescription() const { return Text("BundleDescription"); }

// Accepts the version as the element's own text or in a Version child, the own text first. Unlike
// the plain text getters it gives null, never "", when there is no version.
const char* KIVHeader::GetDotNetVersion() const {
    XmlNode* element = Element("DotNetVersion");
    const char* own = ElementText(element);
    if (!IsEmptyText(own)) return own;
    const char* version = ChildText(element, "Version");
    return IsEmptyText(version) ? nullptr : version;
}

int KIVHeader::SetName(const char* text) { return SetText("Name", text); }
int KIVHeader::SetVersion(const char* text) { return SetText("Version", text); }
int KIVHeader::SetDescription(const char* text) { return SetText("Description", text); }
int KIVHeader::SetFilename(const char* text) { return SetText("Filename", text); }
int KIVHeader::SetBundleTag(const char* text) { return SetText("BundleTag", text); }
int KIVHeader::SetBundleName(const char* text) { return SetText("BundleName", text); }
int KIVHeader::SetBundleVersion(const char* text) { return SetText("BundleVersion", text); }
int KIVHeader::SetBundleDescription(const char* text) { return SetText("BundleDescription", text); }

int KIVHeader::SetFileSize(int32_t size) {
    CCString text;
    if (text.FormatVa("%d", size) != 0) return KIV_ERR_MEMORY;
    return SetText("FileSize", text.GetString());
}

// ---------------------------------------------------------------- scripts

int KIVHeader::GetScript(const char* name, CCStringList& lines) const {
    if (!IsOk()) return Get();
    XmlNode* element = Element(name);
    if (element == nullptr) return KIV_ERR_NOTFOUND;
    // Emptied only once the script is known to exist, so KIV_ERR_NOTFOUND leaves the caller's list
    // as it was.
    lines.RemoveAll();
    XmlNode* content = FirstContent(element);
    // A script given as plain text becomes one entry, even if the text spans several lines.
    // Otherwise each child element gives one entry, whatever its name, and empty ones are left
    // out.
    if (XmlNode::IsText(content)) return ToKivCode(lines.Add(XmlNode::Text(content)));
    int result = KIV_ERR_OK;
    for (XmlNode* child = FirstElement(element); child != nullptr; child = NextElement(child)) {
        const char* line = ElementText(child);
        if (!IsEmptyText(line)) Note(result, ToKivCode(lines.Add(line)));
    }
    return result;
}

int KIVHeader::GetPreStart(CCStringList& lines) const { return GetScript("PreStart", lines); }
int KIVHeader::GetPostInstall(CCStringList& lines) const { return GetScript("PostInstall", lines); }
int KIVHeader::GetPreRemove(CCStringList& lines) const { return GetScript("PreRemove", lines); }
int KIVHeader::GetPostRemove(CCStringList& lines) const { return GetScript("PostRemove", lines); }
int KIVHeader::GetPostVerify(CCStringList& lines) const { return GetScript("PostVerify", lines); }

int KIVHeader::SetPreStart(const char* text) { return SetText("PreStart", text); }
int KIVHeader::SetPostInstall(const char* text) { return SetText("PostInstall", text); }
int KIVHeader::SetPreRemove(const char* text) { return SetText("PreRemove", text); }
int KIVHeader::SetPostRemove(const char* text) { return SetText("PostRemove", text); }
int KIVHeader::SetPostVerify(const char* text) { return SetText("PostVerify", text); }

// ---------------------------------------------------------------- lists

int KIVHeader::GetDependencies(KIVDependencyList& out) const {
    if (!IsOk()) return Get();
    int result = KIV_ERR_OK;
    XmlNode* list = Element("Dependencies");
    // Once a Dependencies element exists, even an empty one, the older form is not read. Entries
    // are added to whatever out already holds.
    if (list != nullptr) {
        for (XmlNode* child = FirstElement(list); child != nullptr; child = NextElement(child)) {
            Note(result, AddDependency(child, out));
        }
        return result;
    }
    // The older form: a run of Dependency elements directly under the root.
    for (XmlNode* child = Element("Dependency");
         child != nullptr && XmlNode::IsElement(child) &&
         strcasecmp(XmlNode::Text(child), "Dependency") == 0;
         child = XmlNode::NextSibling(child)) {
        // The run ends at the first sibling that is not a Dependency element, so one standing
        // further on is not read. The first must match the name exactly; those after it may differ
        // in case.
        Note(result, AddDependency(child, out));
    }
    return result;
}

int KIVHeader::GetLanguages(KIVLanguageList& out) const {
    if (!IsOk()) return Get();
    int result = KIV_ERR_OK;
    XmlNode* list = Element("Languages");
    for (XmlNode* child = FirstElement(list); child != nullptr; child = NextElement(child)) {
        const char* langtag = ChildText(child, "Langtag");
        const char* name = ChildText(child, "Name");
        // An entry needs its tag and its name; it is skipped without them, but the rest of the
        // list is still read. A missing Version is accepted.
        if (IsEmptyText(langtag) || IsEmptyText(name)) {
            result = KIV_ERR_CORRUPT;
            continue;
        }
        Note(result, ToKivCode(out.Add(KIVLanguage(langtag, name, ChildText(child, "Version")))));
    }
    return result;
}

// Turns each language pack into a dependency on the package of that name, marked as slave.
// Languages that could be read are entered even when the result reports a corrupt one.
int KIVHeader::GetLanguageDependencies(KIVDependencyList& out) const {
    KIVLanguageList languages;
    const int result = GetLanguages(languages);
    for (int i = 0; i < languages.Length(); ++i) {
        const KIVLanguage* language = languages.GetAt(i);
        out.Add(KIVDependency(language->name, language->version, 1));
    }
    return result;
}

int KIVHeader::GetDevices(CCStringList& out) const {
    if (!IsOk()) return Get();
    // The list is replaced here, while GetPredecessors and GetPlatforms add to what out holds.
    out.RemoveAll();
    int result = KIV_ERR_OK;
    XmlNode* list = Element("Devices");
    for (XmlNode* child = FirstElement(list); child != nullptr; child = NextElement(child)) {
        Note(result, ToKivCode(out.Add(ElementText(child))));
    }
    return result;
}

int KIVHeader::GetPredecessors(CCStringList& out) const {
    if (!IsOk()) return Get();
    int result = KIV_ERR_OK;
    XmlNode* list = Element("Predecessors");
    for (XmlNode* child = FirstElement(list); child != nullptr; child = NextElement(child)) {
        const char* name = ChildText(child, "Name");
        if (IsEmptyText(name)) {
            result = KIV_ERR_CORRUPT;
            continue;
        }
        Note(result, ToKivCode(out.Add(name)));
    }
    return result;
}

int KIVHeader::GetPlatforms(CCStringList& out) const {
    if (!IsOk()) return Get();
    int result = KIV_ERR_OK;
    XmlNode* list = Element("Platforms");
    for (XmlNode* child = FirstElement(list); child != nullptr; child = NextElement(child)) {
        Note(result, ToKivCode(out.Add(ElementText(child))));
    }
    return result;
}

// The one walk behind GetFiles and GetFileViews; take receives each entry and returns a code. A
// file /a with mode 644 and a backup /a.bak gives /a with mode 420, then /a.bak with mode 0 and an
// empty sum.
template <typename Take>
int KIVHeader::WalkFiles(bool includeBackups, Take take) const {
    if (!IsOk()) return Get();
    int result = KIV_ERR_OK;
    // A record whose list kivdbsummary left unread has its kUnreadFiles element in place of Files,
    // so it yields no entries and still KIV_ERR_OK.
    XmlNode* list = Element("Files");
    for (XmlNode* child = FirstElement(list); child != nullptr; child = NextElement(child)) {
        const char* path = ChildText(child, "Name");
        if (IsEmptyText(path)) {
            // The file's backup is skipped along with it.
            result = KIV_ERR_CORRUPT;
            continue;
        }
        const char* sum = ChildText(child, "SHASum");
        Note(result, take(KIVFileView{path, ParseOctal(ChildText(child, "Mode")), sum != nullptr ? sum : ""}));
        XmlNode* backup = ChildElement(child, "Backup");
        // An empty Backup element counts as no backup; one with content but without a Name is
        // corrupt.
        if (!includeBackups || FirstContent(backup) == nullptr) continue;
        const char* backupPath = ChildText(backup, "Name");
        if (IsEmptyText(backupPath)) {
            result = KIV_ERR_CORRUPT;
            continue;
        }
        Note(result, take(KIVFileView{backupPath, 0, ""}));
    }
    return result;
}

int KIVHeader::GetFiles(KIVFileEntryList& out, bool includeBackups) const {
    return WalkFiles(includeBackups, [&out](const KIVFileView& file) {
        return ToKivCode(out.Add(KIVFileEntry(file.path, file.mode, file.sum)));
    });
}

int KIVHeader::GetFileViews(std::vector<KIVFileView>& out, bool includeBackups) const {
    return WalkFiles(includeBackups, [&out](const KIVFileView& file) {
        try {
            // The exception is turned into a code here so that it does not leave the walk; the
            // later entries are still tried.
            out.push_back(file);
        } catch (const std::bad_alloc&) {
            return static_cast<int>(KIV_ERR_MEMORY);
        }
        return static_cast<int>(KIV_ERR_OK);
    });
}

int KIVHeader::SetDependencies(const KIVDependencyList& dependencies) {
    if (!IsOk()) return Get();
    // All names are checked before anything is changed, so a refused list leaves the old one in
    // place. A memory failure further down comes after the old entries are gone.
    for (int i = 0; i < dependencies.Length(); ++i) {
        if (dependencies.GetAt(i)->name.Length() == 0) return KIV_ERR_CORRUPT;
    }
    XmlNode* list = EmptiedListElement(root_, "Dependencies");
    if (list == nullptr) return KIV_ERR_MEMORY;
    for (int i = 0; i < dependencies.Length(); ++i) {
        const KIVDependency* dependency = dependencies.GetAt(i);
        XmlNode* entry = AddElement(list, "Dependency");
        if (entry == nullptr || AddTextElement(entry, "Name", dependency->name) != KIV_ERR_OK ||
            AddTextElement(entry, "Version", dependency->version) != KIV_ERR_OK ||
            (dependency->slave != 0 && AddElement(entry, "Slave") == nullptr)) {
            return KIV_ERR_MEMORY;
        }
    }
    return KIV_ERR_OK;
}

int KIVHeader::SetLanguages(const KIVLanguageList& languages) {
    if (!IsOk()) return Get();
    // As in SetDependencies, the check comes first. It asks for the same two fields without which
    // GetLanguages calls an entry corrupt.
    for (int i = 0; i < languages.Length(); ++i) {
        const KIVLanguage* language = languages.GetAt(i);
        if (language->langtag.Length() == 0 || language->name.Length() == 0) return KIV_ERR_CORRUPT;
    }
    XmlNode* list = EmptiedListElement(root_, "Languages");
    if (list == nullptr) return KIV_ERR_MEMORY;
    for (int i = 0; i < languages.Length(); ++i) {
        if (AddLanguageEntry(list, *languages.GetAt(i)) != KIV_ERR_OK) return KIV_ERR_MEMORY;
    }
    return KIV_ERR_OK;
}

int KIVHeader::ClearLanguages() {
    if (!IsOk()) return Get();
    // Removes the element itself, whereas SetLanguages with an empty list leaves an empty
    // Languages element behind.
    DeleteChildElements(root_, "Languages");
    return KIV_ERR_OK;
}

// The caller must supply a tag and a name: they are not checked here as in SetLanguages, and
// GetLanguages reports an entry without either as corrupt. An equal entry already in the list is
// not looked for.
int KIVHeader::AddLanguage(const KIVLanguage& language) {
    if (!IsOk()) return Get();
    XmlNode* list = Element("Languages");
    if (list == nullptr) list = AddElement(root_, "Languages");
    if (list == nullptr) return KIV_ERR_INTERNAL;
    return AddLanguageEntry(list, language);
}

int KIVHeader::SetPlatforms(const CCStringList& platforms) {
    if (!IsOk()) return Get();
    // With no platforms given an empty element remains, which MatchesPlatform takes as matching
    // nothing; only a missing one matches everywhere.
    XmlNode* list = EmptiedListElement(root_, "Platforms");
    if (list == nullptr) return KIV_ERR_MEMORY;
    for (int i = 0; i < platforms.Length(); ++i) {
        if (AddTextElement(list, "Platform", platforms.GetAt(i)) != KIV_ERR_OK) return KIV_ERR_MEMORY;
    }
    return KIV_ERR_OK;
}

// ---------------------------------------------------------------- flags

bool KIVHeader::IsSelectable() const { return Element("Selectable") != nullptr; }
bool KIVHeader::IsApplication() const { return Element("Application") != nullptr; }
bool KIVHeader::IsLocalizable() const { return Element("Localizable") != nullptr; }
bool KIVHeader::IsPatch() const { return Element("Patch") != nullptr; }
// The flag is stored the other way round: a header that says nothing is restartable.
bool KIVHeader::IsRestartable() const { return Element("UnRestartable") == nullptr; }

bool KIVHeader::IsBundle() const {
    // Needed before the comparison, as root_ is null after a failed open or allocation.
    if (root_ == nullptr) return false;
    return std::strcmp(XmlNode::Text(root_), kBundleName) == 0 || Element(kBundleName) != nullptr;
}

// Looks only at the Dependencies list, not at the older form that GetDependencies still reads.
bool KIVHeader::HasSlaveDependencies() const {
    XmlNode* list = Element("Dependencies");
    for (XmlNode* child = FirstElement(list); child != nullptr; child = NextElement(child)) {
        if (ChildElement(child, "Slave") != nullptr) return true;
    }
    return false;
}

int KIVHeader::SetFlag(const char* name, bool on) {
    if (!IsOk()) return Get();
    if (!on) {
        DeleteChildElements(root_, name);
        return KIV_ERR_OK;
    }
    // An existing element is kept with its content, so switching a flag on twice neither
    // duplicates nor empties it.
    if (Element(name) != nullptr) return KIV_ERR_OK;
    return AddElement(root_, name) != nullptr ? KIV_ERR_OK : KIV_ERR_MEMORY;
}

int KIVHeader::SetSelectable(bool on) { return SetFlag("Selectable", on); }
int KIVHeader::SetLocalizable(bool on) { return SetFlag("Localizable", on); }
// Changes only the child element; a root that is itself named KIVBundle stays a bundle.
int KIVHeader::SetBundle(bool on) { return SetFlag(kBundleName, on); }
// Shares its element with the patch description, so switching it off deletes the text that
// GetPatchDescription reads.
int KIVHeader::SetPatch(bool on) { return SetFlag("Patch", on); }

// ---------------------------------------------------------------- other

bool KIVHeader::HasFile(const char* path) const {
    // Paths are compared byte for byte, and backup paths are not considered.
    if (path == nullptr) return false;
    XmlNode* list = Element("Files");
    for (XmlNode* child = FirstElement(list); child != nullptr; child = NextElement(child)) {
        const char* name = ChildText(child, "Name");
        if (name != nullptr && std::strcmp(name, path) == 0) return true;
    }
    return false;
}

bool KIVHeader::MatchesPlatform() const {
    XmlNode* list = Element("Platforms");
    if (list == nullptr) return true;
    return KIVWithPlatform([list](const KIVPlatform& platform) {
        for (XmlNode* child = FirstElement(list); child != nullptr; child = NextElement(child)) {
            const char* pattern = ElementText(child);
            // One matching pattern is enough.
            if (!IsEmptyText(pattern) && platform.Matches(pattern)) return true;
        }
        return false;
    });
}

int KIVHeader::ReplaceText(const char* search, const char* replacement) {
    if (!IsOk()) return Get();
    // Besides having nothing to do, an empty search string would keep ReplaceAll from ending.
    if (IsEmptyText(search) || root_ == nullptr) return KIV_ERR_OK;
    if (replacement == nullptr) replacement = "";
    // Depth first without recursion: a header from outside may nest deeply.
    XmlNode* node = root_;
    while (node != nullptr) {
        CCString replaced;
        bool changed = false;
        // The walk does not tell node types apart, so element names are replaced too. A search
        // string that occurs in a name such as Version would rename that element, and the getters
        // would no longer find it. Nodes already changed stay changed when memory runs out.
        if (ReplaceAll(XmlNode::Text(node), search, replacement, replaced, changed) != 0) {
            return KIV_ERR_MEMORY;
        }
        if (changed) XmlNode::SetText(node, replaced.GetString());
        // Next in document order: the first child, else the next sibling of
        // the nearest node (this one or an ancestor below the root) that has one.
        XmlNode* next = XmlNode::FirstChild(node);
        // Climbs until a node has a next sibling: in a root holding B (with child C) and D, C has
        // neither child nor sibling, so the climb reaches B and goes on to D. Stopping at root_
        // matters for a borrowed record, whose own siblings belong to other records of the
        // document.
        while (next == nullptr && node != root_) {
            next = XmlNode::NextSibling(node);
            if (next == nullptr) node = XmlNode::Parent(node);
        }
        node = next;
    }
    return KIV_ERR_OK;
}
