#include "foundation/cclocale.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <langinfo.h>
#include <locale.h>

#include "foundation/ccprofile.h"
#include "foundation/ccpathtext.h"
#include "foundation/ccstring.h"
#include "foundation/ccsystem.h"
#include "foundation/ccthread.h"
#include "foundation/ccutf.h"
#include "platform/machine.h"
#include "platform/textutil.h"

// The tag, the POSIX name with and without a code set, the alias and the
// runtime name. Only the tag and the runtime name take part in a look-up;
// the POSIX name tells CCLocalePosixName which locale a runtime name opens,
// except where kHostLocales names glibc's locale for it.
const CCLocaleRow CCLocaleTable[] = {
    {"zh", "", "", "", "chinese"},
    {"zh-cn", "", "", "", "chinese-simplified"},
    {"zh-tw", "", "", "", "chinese-traditional"},
    {"cs", "cs_CZ", "cs_CZ.iso88592", "", "czech"},
    {"da", "da_DK", "da_DK.roman8", "da", "danish"},
    {"nl-be", "nl_BE", "", "nl_BE", "belgian"},
    {"nl", "nl_NL", "nl_NL.roman8", "nl", "dutch"},
    {"en-au", "en_AU", "", "en_AU", "english-aus"},
    {"en-ca", "en_CA", "", "en_CA", "english-can"},
    {"en", "en_US", "en_US.roman8", "en_US", "english"},
    {"en-nz", "en_AU", "", "en_NZ", "english-nz"},
    {"en-gb", "en_GB", "en_GB.roman8", "en_GB", "english-uk"},
    {"en-us", "en_US", "en_US.roman8", "en_US", "english-usa"},
    {"fi", "fi_FI", "fi_FI.roman8", "fi", "finnish"},
    {"fr-be", "fr_BE", "", "fr_BE", "french-belgian"},
    {"fr-ca", "fr_CA", "fr_CA.roman8", "fr_CA", "french-canadian"},
    {"fr", "fr_FR", "fr_FR.roman8", "fr", "french"},
    {"fr-ch", "fr_CH", "", "fr_CH", "french-swiss"},
    {"de-at", "de_AT", "", "de_AT", "german-austrian"},
    {"de", "de_DE", "de_DE.roman8", "de", "german"},
    {"de-ch", "de_CH", "", "de_CH", "german-swiss"},
    {"el", "el_GR", "el_GR.greek8", "el", "greek"},
    {"hu", "hu_HU", "hu_HU.iso88592", "hu", "hungarian"},
    {"is", "is_IS", "is_IS.roman8", "", "icelandic"},
    {"it", "it_IT", "it_IT.roman8", "it", "italian"},
    {"it-ch", "it_CH", "", "", "italian-swiss"},
    {"ja", "", "", "", "japanese"},
    {"ko", "", "", "", "korean"},
    {"no-bok", "", "", "", "norwegian-bokmal"},
    {"no", "no_NO", "no_NO.roman8", "no", "norwegian"},
    {"no-nyn", "", "", "no_NY", "norwegian-nynorsk"},
    {"pl", "pl_PL", "pl_PL.iso88592", "pl", "polish"},
    {"pt-br", "pt_BR", "", "pt_BR", "portuguese-brazilian"},
    {"pt", "pt_PT", "pt_PT.roman8", "pt", "portuguese"},
    {"ru", "ru_RU", "ru_RU.iso88595", "ru", "russian"},
    {"sk", "sk_SK", "sk_SK.iso88592", "sk_SK", "slovak"},
    {"es", "es_ES", "es_ES.roman8", "es", "spanish"},
    {"es-mx", "", "", "es_MX", "spanish-mexican"},
    {"es", "", "", "", "spanish-modern"},
    {"sv", "sv_SE", "sv_SE.roman8", "sv", "swedish"},
    {"tr", "tr_TR", "tr_TR.turkish8", "tr", "turkish"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

constexpr const char* kFileName = "zqlocale.ini";
constexpr const char* kWindowsSection = "windows";
constexpr const char* kUnknownSection = "xxxxxx";
constexpr const char* kAbsent = "-no-locale-found-";
constexpr int kValueSize = 128;

// The POSIX locales of the runtime names whose row names none that glibc
// knows: rows without a POSIX name get the country glibc keeps for the
// language, Norwegian opens as nb_NO because glibc dropped no_NO, and New
// Zealand English opens as en_NZ rather than as the row's Australian name.
struct HostLocale {
    const char* runtimeName;
    const char* posix;
};
constexpr HostLocale kHostLocales[] = {
    {"chinese", "zh_CN"},          {"chinese-simplified", "zh_CN"}, {"chinese-traditional", "zh_TW"},
    {"english-nz", "en_NZ"},       {"japanese", "ja_JP"},           {"korean", "ko_KR"},
    {"norwegian-bokmal", "nb_NO"}, {"norwegian", "nb_NO"},          {"norwegian-nynorsk", "nn_NO"},
    {"spanish-mexican", "es_MX"},  {"spanish-modern", "es_ES"},
};

// The categories taken from a named locale. LC_NUMERIC (and every other
// category) stays "C", so no number is ever written or read with a comma.
constexpr int kLocaleMask = LC_COLLATE_MASK | LC_CTYPE_MASK | LC_TIME_MASK;

// ASCII only: the classification must not follow whatever locale the
// calling thread runs under.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }
// Language tags compare ignoring case.
bool EqualsNoCase(std::string_view a, std::string_view b) { return zqplat::EqualsIgnoringAsciiCase(a, b); }

// Letters, digits, '-', '_', '.' and '@', at most 63 of them: the shape of
// a language tag or a POSIX locale name.
bool IsTagShaped(std::string_view name) {
    if (name.empty() || name.size() >= kValueSize / 2) return false;
    for (char c : name) {
        if (!IsAsciiAlnum(c) && c != '-' && c != '_' && c != '.' && c != '@') return false;
    }
    return true;
}

// ------------------------------------------------------------ shared state

// The lock object lives for the whole process, so an operation that holds
// it never races CCLocaleStop; "the lock exists" is the flag alone.
CCMutex& LockObject() {
    static CCMutex mutex;
    return mutex;
}
std::atomic<bool> gLockExists{false};

// The settings file's path. Written by CCLocaleStart and CCLocaleSetFile,
// read by every look-up; its own small lock keeps the text whole.
struct FilePath {
    CCMutex mutex;
    std::string path;
};
FilePath& File() {
    static FilePath file;
    return file;
}

std::string CurrentFilePath() {
    FilePath& file = File();
    CCScopedLock<CCMutex> hold(file.mutex);
    return file.path;
}

void SetFilePath(std::string path) {
    FilePath& file = File();
    CCScopedLock<CCMutex> hold(file.mutex);
    file.path = std::move(path);
}

// Holds the locale lock for a scope when it exists.
class LocaleLock {
public:
    LocaleLock() : held_(gLockExists.load()) {
        if (held_) LockObject().Lock();
    }
    ~LocaleLock() {
        if (held_) LockObject().Unlock();
    }
    LocaleLock(const LocaleLock&) = delete;
    LocaleLock& operator=(const LocaleLock&) = delete;

private:
    bool held_;
};

// ------------------------------------------------------------ locale objects

// A locale_t owned by a scope (or by a thread, see ThreadLocale).
struct LocaleDeleter {
    void operator()(locale_t locale) const {
        if (locale != nullptr) freelocale(locale);
    }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

// A locale object with the collation, class and time categories of the
// POSIX locale and "C" for the rest; null when the locale is not installed.
LocalePtr OpenPosix(const std::string& posixName) {
    locale_t base = newlocale(LC_ALL_MASK, "C", nullptr);
    if (base == nullptr) return nullptr;
    locale_t named = newlocale(kLocaleMask, posixName.c_str(), base);
    if (named == nullptr) {
        // newlocale leaves the base alone when it fails.
        freelocale(base);
        return nullptr;
    }
    return LocalePtr(named);
}

// A POSIX name "ll[_CC][.codeset][@modifier]" with the code set replaced by
// UTF-8; empty when the text has not that form.
std::string WithUtf8CodeSet(std::string_view name) {
    const size_t at = name.find('@');
    const std::string_view modifier = at == std::string_view::npos ? std::string_view() : name.substr(at);
    std::string_view base = name.substr(0, at);
    base = base.substr(0, base.find('.'));
    // Language: two or three ASCII letters; country: an underscore and two
    // or three letters or digits.
    size_t i = 0;
    while (i < base.size() && IsAsciiLetter(base[i])) ++i;
    if (i < 2 || i > 3) return std::string();
    if (i < base.size()) {
        if (base[i] != '_') return std::string();
        const size_t country = base.size() - i - 1;
        if (country < 2 || country > 3) return std::string();
        for (size_t j = i + 1; j < base.size(); ++j) {
            if (!IsAsciiAlnum(base[j])) return std::string();
        }
    }
    for (char c : modifier.substr(modifier.empty() ? 0 : 1)) {
        if (!IsAsciiAlnum(c) && c != '_' && c != '-') return std::string();
    }
    return std::string(base) + ".UTF-8" + std::string(modifier);
}

// The user's default locale: the environment's POSIX locale in UTF-8, else
// C.UTF-8, else C.
LocalePtr OpenUserDefault() {
    const std::string value = zqplat::UserPosixLocale();
    std::string wanted;
    if (!value.empty()) {
        CCString posix;
        if (CCLocalePosixName(value.c_str(), posix) != 0) wanted = posix.GetString();
    }
    for (const std::string& candidate : {wanted, std::string("C.UTF-8"), std::string("C")}) {
        if (candidate.empty()) continue;
        LocalePtr locale = OpenPosix(candidate);
        if (locale) return locale;
    }
    return nullptr;
}

// The locale of a language: the look-up, the runtime name's POSIX locale,
// and the user's default wherever one of them gives nothing. Null only when
// even "C" cannot be made (no memory).
LocalePtr OpenLanguage(const char* language) {
    if (language != nullptr && *language != '\0') {
        std::string posix;
        {
            LocaleLock hold;
            const char* runtimeName = CCLookupLocale(language);
            CCString mapped;
            if (runtimeName != nullptr && CCLocalePosixName(runtimeName, mapped) != 0) posix = mapped.GetString();
        }
        if (!posix.empty()) {
            LocalePtr locale = OpenPosix(posix);
            if (locale) return locale;
        }
    }
    return OpenUserDefault();
}

// The locale object a thread runs under after CCSetThreadLocale. On thread
// exit the thread goes back to the global locale before the object is
// freed, so no thread is ever left on a freed locale.
class ThreadLocale {
public:
    ThreadLocale() = default;
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;
    ~ThreadLocale() {
        if (locale_) uselocale(LC_GLOBAL_LOCALE);
    }

    void Install(LocalePtr locale) {
        if (!locale) return;
        uselocale(locale.get());
        // The previous object is freed only after the thread has left it.
        locale_ = std::move(locale);
    }

private:
    LocalePtr locale_;
};

ThreadLocale& CurrentThreadLocale() {
    thread_local ThreadLocale locale;
    return locale;
}

// UTF-16 to the runtime's wide characters (UTF-32): a surrogate pair
// becomes one character; an unpaired half stays as its unit, so that texts
// that differ keep differing.
std::wstring ToWide(const char16_t* text) {
    std::wstring out;
    for (size_t i = 0; text[i] != u'\0'; ++i) {
        const char32_t unit = text[i];
        const char32_t next = text[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(unit));
        }
    }
    return out;
}

// The order of null texts: before every text, equal to each other.
bool CompareNulls(const void* a, const void* b, int* result) {
    if (a != nullptr && b != nullptr) return false;
    *result = (a == nullptr ? 0 : 1) - (b == nullptr ? 0 : 1);
    return true;
}

template <typename Test>
int ClassTest(const char* language, int character, Test test) {
    if (character != EOF && (character < 0 || character > 255)) return 0;
    LocalePtr locale = OpenLanguage(language);
    if (!locale) return 0;
    return test(character, locale.get()) != 0 ? 1 : 0;
}

}  // namespace

// ------------------------------------------------------------ start and stop

int CCLocaleStart() {
    if (LockObject().CreationError() != 0) return 0;
    gLockExists.store(true);
    CCString directory;
    std::string path;
    if (CCGetModuleDirectory(nullptr, directory) != 0) {
        char buffer[CC_PATH_BUFFER] = {};
        // A directory too long for a path buffer leaves no file: the table
        // decides alone.
        if (directory.CopyTo(buffer, sizeof buffer) == 0 &&
            CCPathCombineBuf(buffer, kFileName, sizeof buffer) != nullptr) {
            path = buffer;
        }
    }
    SetFilePath(std::move(path));
    return 1;
}

void CCLocaleStop() { gLockExists.store(false); }

void CCLocaleSetFile(const char* path) { SetFilePath(path != nullptr ? path : ""); }

// ------------------------------------------------------------ look-up

const char* CCLookupLocale(const char* language) {
    if (language == nullptr || *language == '\0') return nullptr;
    LocaleLock hold;
    if (const char* value = CCLocaleFromIni(language)) return value;
    if (const char* value = CCLocaleFromTable(language)) return value;
    CCLocaleRecordUnknown(language);
    return nullptr;
}

const char* CCLocaleFromIni(const char* language) {
    if (language == nullptr) return nullptr;
    // One buffer per thread: a look-up on one thread never overwrites the
    // answer another thread is still reading.
    thread_local char value[kValueSize];
    const std::string path = CurrentFilePath();
    if (path.empty()) return nullptr;
    // Without the profile cache the call writes nothing: the default stays.
    std::strcpy(value, kAbsent);
    CCGetProfileStringBuf(kWindowsSection, language, kAbsent, value, kValueSize, path.c_str());
    return std::strcmp(value, kAbsent) == 0 ? nullptr : value;
}

const char* CCLocaleFromTable(const char* language) {
    if (language == nullptr) return nullptr;
    for (const CCLocaleRow* row = CCLocaleTable; row->tag != nullptr; ++row) {
        if (EqualsNoCase(row->tag, language)) return row->runtimeName;
    }
    return nullptr;
}

void CCLocaleRecordUnknown(const char* language) {
    if (language == nullptr || *language == '\0') return;
    // Only names shaped like language tags go into the file: a key that
    // began with '[' or held '=' would read back as a section or as another
    // key and value.
    if (!IsTagShaped(language)) return;
    const std::string path = CurrentFilePath();
    if (path.empty()) return;
    LocaleLock hold;
    CCWriteProfileString(kUnknownSection, language, "", path.c_str());
    // Writing and deleting a key leaves the section "windows" in the file,
    // empty, for the administrator to fill.
    CCWriteProfileString(kWindowsSection, "tmp", "tmp", path.c_str());
    CCWriteProfileString(kWindowsSection, "tmp", nullptr, path.c_str());
}

int CCLocalePosixName(const char* runtimeName, CCString& out) {
    out.Free();
    if (runtimeName == nullptr) return 0;
    std::string posix;
    for (const HostLocale& host : kHostLocales) {
        if (EqualsNoCase(host.runtimeName, runtimeName)) {
            posix = std::string(host.posix) + ".UTF-8";
            break;
        }
    }
    for (const CCLocaleRow* row = CCLocaleTable; row->tag != nullptr && posix.empty(); ++row) {
        if (*row->posix != '\0' && EqualsNoCase(row->runtimeName, runtimeName)) {
            posix = std::string(row->posix) + ".UTF-8";
        }
    }
    if (posix.empty()) {
        std::string_view name(runtimeName);
        std::string_view plain = name.substr(0, name.find_first_of(".@"));
        if (plain == "C" || plain == "POSIX") {
            posix = "C.UTF-8";
        } else {
            posix = WithUtf8CodeSet(name);
        }
    }
    if (posix.empty()) return 0;
    return out.Assign(posix.c_str()) == 0 ? 1 : 0;
}

// ------------------------------------------------------------ thread locale

int CCSetThreadLocale(const char* language) {
    CurrentThreadLocale().Install(OpenLanguage(language));
    return 1;
}

int CCGetCurrentLocale(CCString& out) {
    // The collation category stands for the whole: every object made here
    // takes collation, classes and time from one locale, numbers from "C".
    const char* name = nl_langinfo(_NL_LOCALE_NAME(LC_COLLATE));
    out.Assign(name != nullptr ? name : "");
    return out.Length() > 0 ? 1 : 0;
}

// ------------------------------------------------------------ operations

int CCLocaleCompare(const char* language, const char* text1, const char* text2) {
    int result = 0;
    if (CompareNulls(text1, text2, &result)) return result;
    LocalePtr locale = OpenLanguage(language);
    if (!locale) return std::strcmp(text1, text2);
    return strcoll_l(text1, text2, locale.get());
}

int CCLocaleCompareWide(const char16_t* language, const char16_t* text1, const char16_t* text2) {
    int result = 0;
    if (CompareNulls(text1, text2, &result)) return result;
    const CCString narrowLanguage(language);
    LocalePtr locale = OpenLanguage(narrowLanguage.GetPointer());
    const std::wstring wide1 = ToWide(text1);
    const std::wstring wide2 = ToWide(text2);
    if (!locale) return std::wcscmp(wide1.c_str(), wide2.c_str());
    return wcscoll_l(wide1.c_str(), wide2.c_str(), locale.get());
}

int CCLocaleIsAlnum(const char* language, int character) {
    return ClassTest(language, character, [](int c, locale_t l) { return isalnum_l(c, l); });
}

int CCLocaleIsAlpha(const char* language, int character) {
    return ClassTest(language, character, [](int c, locale_t l) { return isalpha_l(c, l); });
}

int CCLocaleIsUpper(const char* language, int character) {
    return ClassTest(language, character, [](int c, locale_t l) { return isupper_l(c, l); });
}

int CCLocaleFormatTime(const char* language, char* out, int size, const char* format, const struct tm* time) {
    if (out == nullptr || size < 1) return 0;
    if (format == nullptr || time == nullptr) {
        out[0] = '\0';
        return 0;
    }
    // The format in the code page (UTF-8, strictly checked). A format the
    // conversion refuses stays in the buffer as it stands: the way back
    // decides whether the result is a text.
    const size_t formatLength = std::strlen(format);
    if (formatLength > (static_cast<size_t>(INT_MAX) - 3) / 3) {
        out[0] = '\0';
        return 0;
    }
    const int codePageSize = static_cast<int>(formatLength * 3 + 3);
    std::vector<char> codePage(static_cast<size_t>(codePageSize));
    CCUtf8ToAnsi(codePage.data(), format, codePageSize);
    LocalePtr locale = OpenLanguage(language);
    if (!locale) {
        out[0] = '\0';
        return 0;
    }
    const size_t length = strftime_l(out, static_cast<size_t>(size), codePage.data(), time, locale.get());
    if (length == 0) {
        out[0] = '\0';
        return 0;
    }
    // The way back to UTF-8 needs three bytes per character and three more.
    if (static_cast<size_t>(size) < length * 3 + 3) return 0;
    std::vector<char> utf8(length * 3 + 3);
    if (CCAnsiToUtf8(utf8.data(), out, static_cast<int>(utf8.size())) != 0) {
        out[0] = '\0';
        return 0;
    }
    const size_t copied = std::min(std::strlen(utf8.data()), static_cast<size_t>(size) - 1);
    std::memcpy(out, utf8.data(), copied);
    out[copied] = '\0';
    return static_cast<int>(copied);
}

// ------------------------------------------------------------ CCString's side

int CCString::CompareLocale(const char* localeName, const char* text) const {
    if (text == nullptr) return -1;
    return CCLocaleCompare(localeName, buffer_, text);
}
