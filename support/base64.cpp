#include "support/base64.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/filesystem.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What Base64DecodeChar gives for a character outside the alphabet.
constexpr int kOutsideAlphabet = 45;

size_t EncodedLength(size_t byteCount) { return (byteCount + 2) / 3 * 4; }

// Writes the base64 of count bytes to out, which has room for
// EncodedLength(count) characters; no terminator.
void EncodeBytes(const unsigned char* in, size_t count, char* out) {
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *out++ = Base64EncodeChar(static_cast<int>(b0 >> 2));
        *out++ = Base64EncodeChar(static_cast<int>(((b0 & 3) << 4) | (b1 >> 4)));
        *out++ = Base64EncodeChar(static_cast<int>(((b1 & 15) << 2) | (b2 >> 6)));
        *out++ = Base64EncodeChar(static_cast<int>(b2 & 63));
    }
    const size_t rest = count - i;
    if (rest == 0) {
        return;
    }
    // The missing bytes count as 0.
    const unsigned b0 = in[i];
    const unsigned b1 = rest == 2 ? in[i + 1] : 0;
    *out++ = Base64EncodeChar(static_cast<int>(b0 >> 2));
    *out++ = Base64EncodeChar(static_cast<int>(((b0 & 3) << 4) | (b1 >> 4)));
    *out++ = rest == 2 ? Base64EncodeChar(static_cast<int>((b1 & 15) << 2)) : '=';
    *out++ = '=';
}

// Hands the decoded bytes of text to sink in order; sink returns false to
// stop early. A group ends decoding when its third or fourth character is
// '=' or when the text ends inside it; '=' in the first two places is just
// another character outside the alphabet.
template <class Sink>
void DecodeText(const char* text, Sink&& sink) {
    for (const char* p = text;; p += 4) {
        if (p[0] == '\0' || p[1] == '\0') {
            return;  // nothing, or one lone character: no byte
        }
        const unsigned a = static_cast<unsigned>(Base64DecodeChar(static_cast<unsigned char>(p[0])));
        const unsigned b = static_cast<unsigned>(Base64DecodeChar(static_cast<unsigned char>(p[1])));
        if (!sink(static_cast<unsigned char>((a << 2) | (b >> 4)))) {
            return;
        }
        if (p[2] == '\0' || p[2] == '=') {
            return;
        }
        const unsigned c = static_cast<unsigned>(Base64DecodeChar(static_cast<unsigned char>(p[2])));
        if (!sink(static_cast<unsigned char>(((b << 4) | (c >> 2)) & 255))) {
            return;
        }
        if (p[3] == '\0' || p[3] == '=') {
            return;
        }
        const unsigned d = static_cast<unsigned>(Base64DecodeChar(static_cast<unsigned char>(p[3])));
        if (!sink(static_cast<unsigned char>(((c << 6) | d) & 255))) {
            return;
        }
    }
}

// True when a result of length characters plus its terminator fits a buffer
// of size bytes.
bool Fits(size_t length, int size) { return size > 0 && length <= static_cast<size_t>(size) - 1; }

// Opens a Windows path text through the platform's translation; the streams
// do no newline translation on this host, so "b" is the untranslated open.
zqplat::StreamHolder OpenTranslated(const char* windowsPath, const char* mode) {
    return zqplat::StreamHolder(zqplat::OpenStream(windowsPath, mode, zqplat::ShareLock::None, nullptr));
}

// Reads the whole stream into bytes. False on a read error, when memory runs
// out, or as soon as the file holds more than limit bytes.
bool ReadAll(std::FILE* file, size_t limit, std::string& bytes) {
    char block[4096];
    try {
        for (;;) {
            const size_t n = std::fread(block, 1, sizeof block, file);
            if (n > limit - bytes.size()) {
                return false;
            }
            bytes.append(block, n);
            if (n < sizeof block) {
                return std::ferror(file) == 0;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

char Base64EncodeChar(int value) {
    if (value < 0 || value > 63) {
        return '-';
    }
    return kAlphabet[value];
}

int Base64DecodeChar(int character) {
    if (character >= 'A' && character <= 'Z') {
        return character - 'A';
    }
    if (character >= 'a' && character <= 'z') {
        return character - 'a' + 26;
    }
    if (character >= '0' && character <= '9') {
        return character - '0' + 52;
    }
    if (character == '+') {
        return 62;
    }
    if (character == '/') {
        return 63;
    }
    return kOutsideAlphabet;
}

int Base64EncodeString(const char* text, char* out, int size) {
    if (text == nullptr || out == nullptr) {
        return -1;
    }
    const size_t count = std::strlen(text);
    const size_t length = EncodedLength(count);
    if (!Fits(length, size)) {
        return -1;
    }
    EncodeBytes(reinterpret_cast<const unsigned char*>(text), count, out);
    out[length] = '\0';
    return 0;
}

int Base64DecodeString(const char* text, char* out, int size) {
    if (text == nullptr || out == nullptr) {
        return -1;
    }
    // Measure first, so that a result that does not fit leaves the buffer
    // untouched without a temporary copy.
    size_t length = 0;
    DecodeText(text, [&length](unsigned char byte) {
        if (byte == 0) {
            return false;
        }
        ++length;
        return true;
    });
    if (!Fits(length, size)) {
        return -1;
    }
    size_t written = 0;
    DecodeText(text, [out, &written, length](unsigned char byte) {
        if (written == length) {
            return false;
        }
        out[written++] = static_cast<char>(byte);
        return true;
    });
    out[length] = '\0';
    return 0;
}

int Base64EncodeFile(const char* fileName, char* out, int size) {
    if (fileName == nullptr || out == nullptr || size <= 0) {
        return -1;
    }
    zqplat::StreamHolder file = OpenTranslated(fileName, "rb");
    if (!file) {
        return -1;
    }
    // A buffer of size bytes holds the encoding of at most this many bytes;
    // a larger file cannot fit, so it is not read into memory at all.
    const size_t limit = static_cast<size_t>(size - 1) / 4 * 3;
    std::string bytes;
    if (!ReadAll(file.get(), limit, bytes)) {
        return -1;
    }
    const size_t length = EncodedLength(bytes.size());
    if (!Fits(length, size)) {
        return -1;
    }
    EncodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    out[length] = '\0';
    return 0;
}

int Base64DecodeToFile(const char* text, const char* fileName) {
    if (text == nullptr || fileName == nullptr) {
        return -1;
    }
    // Four characters never give more than three bytes, so the text's length
    // is room enough.
    const size_t room = std::strlen(text);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[room + 1]);
    if (!bytes) {
        return -1;
    }
    size_t count = 0;
    DecodeText(text, [&bytes, &count](unsigned char byte) {
        bytes[count++] = byte;
        return true;
    });
    zqplat::StreamHolder file = OpenTranslated(fileName, "wb");
    if (!file) {
        return -1;
    }
    if (std::fwrite(bytes.get(), 1, count, file.get()) != count) {
        return -1;
    }
    // Buffered bytes that cannot be flushed are a short write too.
    if (file.Close() != 0) {
        return -1;
    }
    return 0;
}

bool Base64IsWellFormed(const char* text) {
    if (text == nullptr) return false;
    size_t length = std::strlen(text);
    size_t padding = 0;
    while (padding < 2 && length > 0 && text[length - 1] == '=') {
        --length;
        ++padding;
    }
    for (size_t i = 0; i < length; ++i) {
        if (std::strchr(kAlphabet, text[i]) == nullptr) return false;
    }
    if (length % 4 == 1) return false;
    // Padding, when present, fills the last group to four characters.
    return padding == 0 || (length + padding) % 4 == 0;
}
