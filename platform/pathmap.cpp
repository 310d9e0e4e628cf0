#include "platform/pathmap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <unistd.h>
#include <vector>

#include "platform/systemroot.h"
#include "platform/textutil.h"

namespace zqplat {

namespace {

using Parts = std::vector<std::string_view>;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits at runs of '/' and '\'. With resolveDots, "." vanishes and ".."
// drops the previous name, never going above the first name: that is how
// Windows treats an absolute text, and it keeps every text on its drive.
Parts Split(std::string_view text, bool resolveDots) {
    Parts parts;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSeparator(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !IsSeparator(text[i])) ++i;
        if (i == start) break;
        std::string_view name = text.substr(start, i - start);
        if (resolveDots && name == ".") continue;
        if (resolveDots && name == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(name);
    }
    return parts;
}

// Appends each name preceded by sep; one more sep at the end when asked and
// a name was appended.
std::string AppendParts(std::string out, const Parts& parts, char sep, bool trailing) {
    for (std::string_view name : parts) {
        out += sep;
        out += name;
    }
    if (trailing && !parts.empty()) out += sep;
    return out;
}

// The names joined by sep with nothing in front (relative forms).
std::string JoinRelative(const Parts& parts, char sep, bool trailing) {
    std::string out = AppendParts(std::string(), parts, sep, trailing);
    if (!out.empty()) out.erase(0, 1);
    return out;
}

// The host directory of drive letter d (lower case, not 'z').
std::string DriveDirectory(char d) {
    std::string root = SystemRoot();
    if (root == "/") root.clear();
    return root + "/drive_" + d;
}

// When the normalized absolute host path lies in a drive directory of the
// root (in either form), its lower-case drive letter and the number of parts
// up to and including "drive_x".
struct DriveMatch {
    char drive;
    size_t prefixParts;
};

std::optional<DriveMatch> MatchDrive(const Parts& parts, const detail::RootForms& roots) {
    for (const std::string* root : {&roots.lexical, &roots.canonical}) {
        if (root->empty()) continue;
        Parts rootParts = Split(*root, false);
        if (parts.size() <= rootParts.size()) continue;
        bool under = true;
        for (size_t i = 0; i < rootParts.size() && under; ++i) under = parts[i] == rootParts[i];
        if (!under) continue;
        std::string_view name = parts[rootParts.size()];
        // drive_z is not a drive: Z: is the host's root.
        if (name.size() == 7 && name.starts_with("drive_") && name[6] >= 'a' && name[6] <= 'y') {
            return DriveMatch{name[6], rootParts.size() + 1};
        }
    }
    return std::nullopt;
}

std::optional<std::string> HostCurrentDirectory() {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// The current directory in drive form, or nullopt when it cannot be read.
std::optional<std::string> CurrentDirectoryText() {
    std::optional<std::string> cwd = HostCurrentDirectory();
    if (!cwd || cwd->empty() || (*cwd)[0] != '/') return std::nullopt;
    return FromHostPath(*cwd);
}

// Lower-case drive letter of the current directory; 'z' outside every drive
// directory, and also when the current directory cannot be read.
char CurrentDriveLetter() {
    std::optional<std::string> current = CurrentDirectoryText();
    return current ? AsciiLower((*current)[0]) : 'z';
}

}  // namespace

namespace detail {

std::string NormalizeAbsoluteHostPath(std::string_view absolutePath) {
    Parts parts = Split(absolutePath, true);
    return parts.empty() ? std::string("/") : AppendParts(std::string(), parts, '/', false);
}

}  // namespace detail

std::string ToHostPath(std::string_view windowsPath) {
    if (windowsPath.empty()) return {};
    bool trailing = IsSeparator(windowsPath.back());

    char drive = 0;
    std::string_view rest;
    if (windowsPath.size() >= 2 && IsAsciiLetter(windowsPath[0]) && windowsPath[1] == ':') {
        drive = AsciiLower(windowsPath[0]);
        rest = windowsPath.substr(2);
    } else if (IsSeparator(windowsPath[0])) {
        drive = CurrentDriveLetter();
        rest = windowsPath;
    } else {
        Parts parts = Split(windowsPath, false);
        bool climbs = std::find(parts.begin(), parts.end(), std::string_view("..")) != parts.end();
        if (!climbs) return JoinRelative(parts, '/', trailing);
        // The host would let ".." climb out of a drive directory into the
        // system root; Windows stops at the drive's root. So within a drive,
        // resolve such a text against the current directory, as Windows
        // does. On Z: the host's own rule is the same.
        std::optional<std::string> current = CurrentDirectoryText();
        if (!current || current->starts_with("Z:")) return JoinRelative(parts, '/', trailing);
        return ToHostPath(*current + "\\" + std::string(windowsPath));
    }

    Parts parts = Split(rest, true);
    if (drive == 'z') return parts.empty() ? std::string("/") : AppendParts(std::string(), parts, '/', trailing);
    return AppendParts(DriveDirectory(drive), parts, '/', trailing);
}

std::string FromHostPath(std::string_view hostPath) {
    if (hostPath.empty()) return {};
    bool trailing = hostPath.back() == '/';
    if (hostPath[0] != '/') return JoinRelative(Split(hostPath, false), '\\', trailing);

    Parts parts = Split(hostPath, true);
    std::optional<DriveMatch> m = MatchDrive(parts, detail::SystemRootForms());
    if (m) {
        Parts rest(parts.begin() + static_cast<std::ptrdiff_t>(m->prefixParts), parts.end());
        std::string head = std::string(1, AsciiUpper(m->drive)) + ":\\";
        return head + JoinRelative(rest, '\\', trailing);
    }
    return "Z:\\" + JoinRelative(parts, '\\', trailing);
}

char DriveOf(std::string_view windowsPath) {
    if (windowsPath.size() >= 2 && IsAsciiLetter(windowsPath[0]) && windowsPath[1] == ':') {
        return AsciiUpper(windowsPath[0]);
    }
    return AsciiUpper(CurrentDriveLetter());
}

std::string FullDrivePath(std::string_view windowsPath, std::string_view baseDirectory) {
    if (windowsPath.empty()) return {};
    auto hasDrive = [](std::string_view text) {
        return text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == ':';
    };
    char drive = 0;
    std::string rest;
    if (hasDrive(windowsPath)) {
        drive = AsciiUpper(windowsPath[0]);
        rest = windowsPath.substr(2);
    } else {
        if (!hasDrive(baseDirectory)) return {};
        drive = AsciiUpper(baseDirectory[0]);
        rest = IsSeparator(windowsPath[0]) ? std::string(windowsPath)
                                           : std::string(baseDirectory.substr(2)) + "\\" + std::string(windowsPath);
    }
    Parts parts = Split(rest, true);
    std::string head = std::string(1, drive) + ":";
    return parts.empty() ? head + "\\" : AppendParts(head, parts, '\\', false);
}

}  // namespace zqplat
