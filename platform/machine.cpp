/*
 * Answers questions about the emulated machine by laying the values of machine.ini over built-in
 * defaults and what the host reports. Both ReadMachineFacts and GetDiskSpace go through
 * LoadMachineIni, which keeps one parsed copy per process behind a mutex and decides by stamp,
 * then by bytes, whether it still holds. Values pass through strict number parsing, so a malformed
 * one leaves the default standing. The host's name and the user's locale are looked up only when
 * the file lacks the key.
 */
#include "platform/machine.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/inireader.h"
#include "platform/pathmap.h"
#include "platform/systemroot.h"
#include "platform/textutil.h"

namespace zqplat {

namespace {

// Windows locale names as the C runtime of the emulated Windows spells
// them. The first row of each language is its main country.
struct LocaleRow {
    const char* language;
    const char* country;
    const char* windowsName;
};

// Row order matters: WindowsLocaleName falls back to the first row of a language, so a new country
// goes below the main one.
constexpr LocaleRow kLocales[] = {
    {"cs", "CZ", "Czech_Czech Republic.1250"},
    {"da", "DK", "Danish_Denmark.1252"},
    {"de", "DE", "German_Germany.1252"},
    {"de", "AT", "German_Austria.1252"},
    {"de", "CH", "German_Switzerland.1252"},
    {"de", "LU", "German_Luxembourg.1252"},
    {"en", "US", "English_United States.1252"},
    {"en", "GB", "English_United Kingdom.1252"},
    {"en", "AU", "English_Australia.1252"},
    {"en", "CA", "English_Canada.1252"},
    {"en", "IE", "English_Ireland.1252"},
    {"en", "NZ", "English_New Zealand.1252"},
    {"es", "ES", "Spanish_Spain.1252"},
    {"es", "MX", "Spanish_Mexico.1252"},
    {"es", "AR", "Spanish_Argentina.1252"},
    {"fi", "FI", "Finnish_Finland.1252"},
    {"fr", "FR", "French_France.1252"},
    {"fr", "BE", "French_Belgium.1252"},
    {"fr", "CA", "French_Canada.1252"},
    {"fr", "CH", "French_Switzerland.1252"},
    {"fr", "LU", "French_Luxembourg.1252"},
    {"hu", "HU", "Hungarian_Hungary.1250"},
    {"it", "IT", "Italian_Italy.1252"},
    {"it", "CH", "Italian_Switzerland.1252"},
    {"ja", "JP", "Japanese_Japan.932"},
    {"ko", "KR", "Korean_Korea.949"},
    {"nl", "NL", "Dutch_Netherlands.1252"},
    {"nl", "BE", "Dutch_Belgium.1252"},
    {"nb", "NO", "Norwegian (Bokm\xC3\xA5l)_Norway.1252"},
    {"no", "NO", "Norwegian (Bokm\xC3\xA5l)_Norway.1252"},
    {"pl", "PL", "Polish_Poland.1250"},
    {"pt", "PT", "Portuguese_Portugal.1252"},
    {"pt", "BR", "Portuguese_Brazil.1252"},
    {"ru", "RU", "Russian_Russia.1251"},
    {"sv", "SE", "Swedish_Sweden.1252"},
    {"sv", "FI", "Swedish_Finland.1252"},
    {"tr", "TR", "Turkish_Turkey.1254"},
    {"zh", "CN", "Chinese_People's Republic of China.936"},
    {"zh", "SG", "Chinese_Singapore.936"},
    {"zh", "TW", "Chinese_Taiwan.950"},
    {"zh", "HK", "Chinese_Hong Kong S.A.R..950"},
};

constexpr const char* kFallbackLocale = "English_United States.1252";

// The whole text must be digits: from_chars takes no leading blank or plus sign, an unsigned
// Number takes no minus, and overflow sets ec. "5" gives 5, while "5x", " 5" and "4294967296" for
// uint32_t give nullopt.
template <typename Number>
std::optional<Number> ParseDecimal(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    Number value{};
    const char* first = text->data();
    const char* last = first + text->size();
    auto [end, ec] = std::from_chars(first, last, value, 10);
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

// A 0/1 switch; anything else leaves the default.
void ReadSwitch(const IniReader& ini, std::string_view section, std::string_view key, bool& out) {
    if (auto v = ParseDecimal<uint32_t>(ini.Value(section, key)); v && *v <= 1) out = *v == 1;
}

// What identifies one state of machine.ini without reading it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    // Setting a file's times can put the modification time back but moves the change time, so such
    // a rewrite still alters the stamp.
    int64_t changedNs = 0;

    bool operator==(const FileStamp&) const = default;
};

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

FileStamp StampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

// A file system stamps in coarse ticks (up to 2 s on some), so a write soon
// after the one a read saw may leave the stamp as it was. A stamp is only
// trusted once the read came this long after the file's last change; until
// then every call reads the bytes again.
constexpr int64_t kStampSettleNs = 2'000'000'000;

// The parsed machine.ini of the last read: one per process, guarded by its
// lock. Constant-initialised, so it is there before any constructor runs.
struct MachineIniCache {
    std::mutex lock;
    std::string path;
    // Tells a missing file from an empty one, since both leave text empty.
    bool present = false;
    FileStamp stamp;
    int64_t readAtNs = 0;
    std::string text;
    // Shared, so a caller goes on using its reader after the lock is released, even when another
    // thread replaces this one.
    std::shared_ptr<const IniReader> parsed;
    uint64_t parses = 0;
};

constinit MachineIniCache g_machineIni;

// Read from the real-time clock because the result is compared with file times, which count from
// the same epoch.
int64_t RealTimeNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// The whole file behind fd, or nullopt on a read error.
std::optional<std::string> ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// machine.ini of the current system root, parsed once per change of the
// file: a settled stamp that still matches costs one stat; otherwise the
// bytes are read again and parsed only when they differ.
std::shared_ptr<const IniReader> LoadMachineIni() {
    const std::string root = SystemRoot();
    std::string path = root == "/" ? "/machine.ini" : root + "/machine.ini";
    MachineIniCache& cache = g_machineIni;
    std::lock_guard<std::mutex> guard(cache.lock);
    // False on the first call too, when nothing has been parsed yet, which forces the parse below.
    const bool samePath = cache.parsed != nullptr && cache.path == path;

    struct stat st {};
    // The settle test uses the time of the last read, not the present. With a change at 10 s, a
    // read at 11 s is not settled (12 < 11 fails), so the next call reads again; after a read at
    // 13 s, later calls stop here while the stamp matches.
    if (samePath && cache.present && ::stat(path.c_str(), &st) == 0 && StampOf(st) == cache.stamp &&
        cache.stamp.changedNs + kStampSettleNs < cache.readAtNs) {
        return cache.parsed;
    }

    // Taken before the open: a later time could make a change that happens during the read look
    // settled.
    const int64_t readAt = RealTimeNs();
    // A missing or unreadable file leaves the reader empty: the defaults hold.
    std::optional<std::string> text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // fstat asks the opened file, so stamp and bytes belong together even if the path is
        // renamed over meanwhile. It runs before the read, so a write during the read leaves an
        // older stamp in the cache.
        if (::fstat(fd, &st) == 0) text = ReadAll(fd);
        ::close(fd);
    }
    const bool present = text.has_value();
    if (!present) text.emplace();
    // A file that was touched but holds the same bytes keeps its reader; only the stamp and read
    // time below are renewed, which lets the short way above apply again.
    if (!samePath || present != cache.present || *text != cache.text) {
        cache.parsed = std::make_shared<const IniReader>(present ? IniReader::Parse(*text) : IniReader());
        ++cache.parses;
        cache.text = std::move(*text);
    }
    cache.path = std::move(path);
    cache.present = present;
    // Without a file the stamp is never consulted, because present is false; each call then tries
    // the open again and notices a file that has appeared.
    cache.stamp = present ? StampOf(st) : FileStamp{};
    cache.readAtNs = readAt;
    return cache.parsed;
}

}  // namespace

uint64_t MachineIniParsesForTest() {
    std::lock_guard<std::mutex> guard(g_machineIni.lock);
    return g_machineIni.parses;
}

MachineFacts ReadMachineFacts() {
    // Holding this one reader to the end takes all values from the same state of the file, even if
    // it changes meanwhile.
    const std::shared_ptr<const IniReader> loaded = LoadMachineIni();
    const IniReader& ini = *loaded;
    MachineFacts facts;
    if (auto v = ParseDecimal<uint32_t>(ini.Value("Version", "Major"))) facts.majorVersion = *v;
    if (auto v = ParseDecimal<uint32_t>(ini.Value("Version", "Minor"))) facts.minorVersion = *v;
    if (auto v = ParseDecimal<uint32_t>(ini.Value("Version", "Build"))) facts.buildNumber = *v;
    if (auto v = ParseDecimal<uint32_t>(ini.Value("Version", "PlatformId"))) facts.platformId = *v;
    if (auto v = ini.Value("Version", "ServicePack")) facts.servicePack = *v;
    if (auto v = ini.Value("Machine", "Processor")) facts.processor = *v;

    std::optional<std::string> name = ini.Value("Machine", "ComputerName");
    facts.computerName = name ? *name : HostComputerName();
    std::optional<std::string> locale = ini.Value("Machine", "Locale");
    facts.localeName = locale ? *locale : UserLocaleName();
    ReadSwitch(ini, "Machine", "Administrator", facts.administrator);
    ReadSwitch(ini, "Machine", "RebootAllowed", facts.rebootAllowed);
    return facts;
}

std::string HostComputerName() {
    // The zeroed last byte is kept out of gethostname's reach, so a name that is cut off still
    // ends in a null.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "LOCALHOST";
    std::string_view host(buffer);
    host = host.substr(0, host.find('.'));
    if (host.empty()) return "LOCALHOST";
    // For example "build-host-number-7.example" loses its domain and becomes "BUILD-HOST-NUMB", 15
    // characters.
    return AsciiUpperCopy(host.substr(0, 15));
}

// "de_AT@euro" is cut to "de_AT" and matches the Austrian row exactly. "de_LI" matches no country,
// so the loop runs out and the remembered first German row, Germany, is returned. "C" matches no
// language and gets the fallback.
std::string WindowsLocaleName(std::string_view posixLocale) {
    std::string_view name = posixLocale.substr(0, posixLocale.find_first_of(".@"));
    size_t underscore = name.find('_');
    std::string_view language = name.substr(0, underscore);
    std::string_view country = underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1);

    const LocaleRow* languageMatch = nullptr;
    for (const LocaleRow& row : kLocales) {
        if (!EqualsIgnoringAsciiCase(row.language, language)) continue;
        if (EqualsIgnoringAsciiCase(row.country, country)) return row.windowsName;
        if (languageMatch == nullptr) languageMatch = &row;
    }
    return languageMatch != nullptr ? languageMatch->windowsName : kFallbackLocale;
}

std::string UserPosixLocale() {
    const char* value = std::getenv("LC_ALL");
    if (value == nullptr || *value == '\0') value = std::getenv("LANG");
    return value != nullptr ? value : "";
}

std::string UserLocaleName() { return WindowsLocaleName(UserPosixLocale()); }

int GetDiskSpace(std::string_view windowsPath, DiskSpace& out) {
    std::string host = ToHostPath(windowsPath);
    if (host.empty()) return ENOENT;
    struct statvfs vfs;
    if (::statvfs(host.c_str(), &vfs) != 0) return errno;

    DiskSpace space;
    // Block counts are in units of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes. f_bavail
    // leaves out blocks reserved for privileged users, which f_bfree includes. The cast comes
    // first so that the product is computed in 64 bits.
    space.freeBytesAvailable = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    space.totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    space.totalFreeBytes = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;

    std::string drive(1, DriveOf(windowsPath));
    // The key is the upper-case drive letter, such as "C". The total size stays the host's, and
    // the path must exist even when a value is given, since statvfs has already run.
    if (auto v = ParseDecimal<uint64_t>(LoadMachineIni()->Value("FreeSpace", drive))) {
        space.freeBytesAvailable = *v;
        space.totalFreeBytes = *v;
    }
    // Assigned only here, so a failed call leaves the caller's values as they were.
    out = space;
    return 0;
}

}  // namespace zqplat
