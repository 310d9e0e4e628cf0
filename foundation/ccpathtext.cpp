/*
 * Rewrites path texts purely as characters. The functions that return a new text in a caller's
 * buffer build it in a std::string first and hand it to one bounded copy, so a result that is too
 * long is refused whole instead of cut. Joining converts slashes before it collapses runs, and
 * normalizing sets the drive aside and resolves the dots in what follows. Splitting fills
 * fixed-size fields, which the reverse function reads with bounded lengths. The tokenizer keeps
 * its position in the caller's state pointer, so no data is shared between calls.
 */
#include "foundation/ccpathtext.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Copies at most fieldSize - 1 characters of text[0, length) and a NUL.
void CopyField(char* field, size_t fieldSize, const char* text, size_t length) {
    // Needs a fieldSize of at least 1, or the subtraction wraps. With a 256-byte field, 300
    // characters are cut to 255 and the NUL takes the last byte.
    if (length >= fieldSize) length = fieldSize - 1;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// Writes text with its NUL into out when it fits in size; else leaves out
// alone. 1 or 0.
int CopyOut(char* out, const std::string& text, int size) {
    // The sign test comes first because a negative size would turn into a huge size_t. Equality is
    // refused too, as the NUL needs a byte: 259 characters fit in 260, 260 do not.
    if (size <= 0 || text.size() >= static_cast<size_t>(size)) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

std::string Collapsed(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The first character is always copied, so out is not empty when back() is called.
        if (i > 0 && text[i] == '\\' && out.back() == '\\') continue;
        out += text[i];
    }
    return out;
}

// The join of CCPathCombineBuf before it is checked for size.
std::string Joined(const char* base, const char* relative) {
    std::string joined = base;
    // An empty base gets no backslash, since that would turn the relative "a" into the rooted
    // "\a".
    if (!joined.empty()) joined += '\\';
    joined += relative;
    for (char& c : joined) {
        if (c == '/') c = '\\';
    }
    // Collapsing comes last, after the slashes are converted, so "C:\a/" joined with "/b" passes
    // through "C:\a\\\b" and ends as "C:\a\b".
    return Collapsed(joined);
}

}  // namespace

CCString& CCToBackslashes(CCString& path) {
    char* p = path.GetBuffer();
    if (p != nullptr) CCToBackslashesBuf(p);
    return path;
}

CCString& CCToForwardSlashes(CCString& path) {
    char* p = path.GetBuffer();
    if (p != nullptr) CCToForwardSlashesBuf(p);
    return path;
}

char* CCToBackslashesBuf(char* buffer) {
    if (buffer == nullptr) return nullptr;
    for (char* p = buffer; *p != '\0'; ++p) {
        if (*p == '/') *p = '\\';
    }
    return buffer;
}

char* CCToForwardSlashesBuf(char* buffer) {
    if (buffer == nullptr) return nullptr;
    for (char* p = buffer; *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
    }
    return buffer;
}

int CCCollapseBackslashes(char* out, const char* text, int size) {
    if (out == nullptr || text == nullptr || *text == '\0') return 0;
    // The limit applies to the text before collapsing: 300 characters are refused even if they
    // would shrink to fewer than 260.
    size_t length = strnlen(text, CC_PATH_BUFFER);
    if (length >= static_cast<size_t>(CC_PATH_BUFFER)) return 0;
    return CopyOut(out, Collapsed(std::string(text, length)), size);
}

char* CCPathCombineBuf(char* buffer, const char* relative, int size) {
    if (buffer == nullptr || relative == nullptr || size <= 0) return nullptr;
    // A base that is not terminated within size is not a text we can trust.
    size_t baseLength = strnlen(buffer, static_cast<size_t>(size));
    if (baseLength >= static_cast<size_t>(size)) return nullptr;
    // A join that does not fit is refused rather than cut: a cut path names
    // another file.
    std::string result = Joined(buffer, relative);
    if (result.size() >= static_cast<size_t>(CC_PATH_BUFFER)) return nullptr;
    return CopyOut(buffer, result, size) ? buffer : nullptr;
}

CCString& CCPathCombine(CCString& path, const char* relative) {
    if (relative == nullptr) return path;
    std::string result = Joined(path.GetString(), relative);
    // The result is a separate string, complete before the assignment, so relative may point into
    // path's own text.
    if (result.size() < static_cast<size_t>(CC_PATH_BUFFER)) path.Assign(result.c_str());
    return path;
}

void CCSplitPath(const char* path, CCPathParts* parts) {
    if (parts == nullptr) return;
    std::memset(parts, 0, sizeof *parts);
    if (path == nullptr) return;
    const char* rest = path;
    // Testing path[0] first keeps the read of path[1] inside the text when the path is empty.
    if (path[0] != '\0' && path[1] == ':') {
        CopyField(parts->drive, sizeof parts->drive, path, 2);
        rest = path + 2;
    }
    const char* lastSeparator = nullptr;
    for (const char* p = rest; *p != '\0'; ++p) {
        if (IsSeparator(*p)) lastSeparator = p;
    }
    const char* file = rest;
    if (lastSeparator != nullptr) {
        CopyField(parts->directory, sizeof parts->directory, rest, static_cast<size_t>(lastSeparator + 1 - rest));
        file = lastSeparator + 1;
    }
    // The search starts after the last separator, so a dot in a directory is ignored. "a.tar.gz"
    // gives "a.tar" and ".gz"; ".profile" gives an empty name and the extension ".profile", unlike
    // CCPath, which treats it as a name.
    const char* dot = std::strrchr(file, '.');
    size_t fileLength = std::strlen(file);
    if (dot != nullptr) {
        CopyField(parts->name, sizeof parts->name, file, static_cast<size_t>(dot - file));
        CopyField(parts->extension, sizeof parts->extension, dot, std::strlen(dot));
    } else {
        CopyField(parts->name, sizeof parts->name, file, fileLength);
    }
}

int CCMakePath(char* out, const CCPathParts* parts, int size) {
    if (out == nullptr || size < 1) return 0;
    out[0] = '\0';
    if (parts == nullptr) return 1;
    // Each field is read no further than its own size, so one that a caller filled without a NUL
    // does not run into the next.
    std::string text(parts->drive, strnlen(parts->drive, sizeof parts->drive));
    std::string directory(parts->directory, strnlen(parts->directory, sizeof parts->directory));
    if (!directory.empty()) {
        text += directory;
        if (!IsSeparator(directory.back())) text += '\\';
    }
    text.append(parts->name, strnlen(parts->name, sizeof parts->name));
    std::string extension(parts->extension, strnlen(parts->extension, sizeof parts->extension));
    if (!extension.empty()) {
        if (extension[0] != '.') text += '.';
        text += extension;
    }
    return CopyOut(out, text, size);
}

int CCNormalizePath(char* out, const char* path, int size) {
    if (out == nullptr || path == nullptr || path[0] == '\0' || size <= 2) return 0;
    // A one-character path has nothing at path + 2 that may be read, so it is refused here.
    if (path[1] == '\0') return 0;
    char resolved[CC_PATH_BUFFER];
    // The part after the drive must fit in this local buffer once resolved, however large size is.
    // As out is written last, it may be the same buffer as path.
    if (!CCResolveDots(resolved, path + 2, sizeof resolved)) return 0;
    std::string text(path, 2);
    text += resolved;
    return CopyOut(out, text, size);
}

// Keeps the components as a stack, so each ".." pops the nearest one still kept. Only a backslash
// separates: in "\a/b\.." the component "a/b" is dropped as a whole.
int CCResolveDots(char* out, const char* path, int size) {
    if (out == nullptr || path == nullptr || path[0] != '\\') return 0;
    std::vector<std::string> kept;
    const char* p = path;
    while (*p != '\0') {
        while (*p == '\\') ++p;
        const char* start = p;
        while (*p != '\0' && *p != '\\') ++p;
        std::string component(start, static_cast<size_t>(p - start));
        // A trailing backslash yields one last empty component, dropped here, so "\a\" becomes
        // "\a".
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(std::move(component));
    }
    if (kept.empty()) return CopyOut(out, std::string(1, '\\'), size);
    std::string text;
    for (const std::string& component : kept) {
        text += '\\';
        text += component;
    }
    return CopyOut(out, text, size);
}

char* CCTokenize(char* buffer, const char* separators, char** state) {
    if (separators == nullptr || state == nullptr) return nullptr;
    char* p = buffer != nullptr ? buffer : *state;
    if (p == nullptr) return nullptr;
    // Skipping the whole run means no empty tokens: "a,,b" split at "," gives "a" and then "b".
    p += std::strspn(p, separators);
    if (*p == '\0') {
        *state = p;
        return nullptr;
    }
    char* token = p;
    p += std::strcspn(p, separators);
    // At the end of the text p stays on the NUL, so the next call finds nothing and returns null
    // instead of reading past the buffer.
    if (*p != '\0') *p++ = '\0';
    *state = p;
    return token;
}
