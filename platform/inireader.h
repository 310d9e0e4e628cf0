// A minimal reader of ini text for the layer's own settings (machine.ini).
//
// The layer sits below the foundation, so it cannot use the foundation's ini
// classes; this reader knows just enough of the format:
//   - "[section]" lines open a section; "key=value" lines belong to the last
//     section opened (lines before the first section are never found);
//   - section and key names compare ignoring ASCII case, as ini files do on
//     Windows; values are returned as written;
//   - names and values are trimmed of spaces and tabs; CR before LF is
//     dropped; a UTF-8 byte order mark at the start is skipped;
//   - lines starting with ';' or '#' and lines that fit no form are ignored;
//   - when a key appears twice in one section, the first one counts.
//
// An IniReader is a value; const operations may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqplat {

class IniReader {
public:
    IniReader() = default;

    // Parses text; never fails (unreadable lines are skipped).
    static IniReader Parse(std::string_view text);

    // Reads and parses the file at a host path. 0 on success, else the errno
    // value of the failed open or read (ENOENT for a missing file); on
    // failure the reader is left empty.
    int Load(const std::string& hostPath);

    // The value of key in section, or nullopt when either is absent. A key
    // present with nothing after '=' gives an empty string, not nullopt.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> entries_;
};

}  // namespace zqplat
