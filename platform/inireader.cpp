/*
 * Turns ini text into a flat list of section, key and value entries and answers look-ups by
 * scanning it. Load gathers the whole file in memory before Parse runs, and the parsed reader then
 * replaces the current one. Value walks the entries in file order, so a section whose header
 * appears twice acts as one.
 */
#include "platform/inireader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/textutil.h"

namespace zqplat {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

IniReader IniReader::Parse(std::string_view text) {
    IniReader reader;
    // Left in place, the mark would keep a header on the first line from being recognised.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    // Lines before the first section header carry no section; they are kept
    // out of the table so that no look-up can find them.
    bool inSection = false;
    std::string section;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; without the npos case, end + 1 would wrap to 0 and the
        // loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = Trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;

        if (line.front() == '[') {
            size_t close = line.find(']');
            // The section stays unchanged here, so keys after an unclosed header join the section
            // before it, if any.
            if (close == std::string_view::npos) continue;
            section = std::string(Trim(line.substr(1, close - 1)));
            inSection = true;
            continue;
        }
        // Only the first '=' splits: "a = b=c" gives key "a" and value "b=c".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || !inSection) continue;
        std::string_view key = Trim(line.substr(0, eq));
        if (key.empty()) continue;
        reader.entries_.push_back({section, std::string(key), std::string(Trim(line.substr(eq + 1)))});
    }
    return reader;
}

int IniReader::Load(const std::string& hostPath) {
    entries_.clear();
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;

    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close may overwrite errno.
            int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    *this = Parse(text);
    return 0;
}

std::optional<std::string> IniReader::Value(std::string_view section, std::string_view key) const {
    for (const Entry& e : entries_) {
        if (EqualsIgnoringAsciiCase(e.section, section) && EqualsIgnoringAsciiCase(e.key, key)) {
            return e.value;
        }
    }
    return std::nullopt;
}

}  // namespace zqplat
