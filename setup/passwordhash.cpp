/*
 * Turns a password and salt into one line of account-file text. HashPassword draws a random salt
 * and passes it to Apr1Crypt, which mixes password and salt through two digests and then 1000
 * chained rounds. ToBase64Chars spells both the random salt and the final digest. The output
 * string is cleared first and filled only after the last digest succeeds, so an early return
 * leaves it empty.
 */
#include "setup/passwordhash.h"

#include <cstring>

#include "platform/cryptorandom.h"
#include "support/digest.h"

namespace {

constexpr char kMagic[] = "$apr1$";
constexpr int kSaltMax = 8;
constexpr int kMd5Size = 16;

// The 16-byte MD5 of the blocks added to it; false when OpenSSL failed.
class Md5 {
public:
    void Add(const void* bytes, size_t count) { digest_.Update(bytes, static_cast<int>(count)); }
    void Add(const char* text) { Add(text, std::strlen(text)); }
    bool Finish(unsigned char out[kMd5Size]) { return digest_.RawDigest(out, kMd5Size) == kMd5Size; }

private:
    MD5Digest digest_;
};

}  // namespace

// Lowest bits come first: value 200 with count 2 gives index 8, then 3, so "61".
void ToBase64Chars(char* out, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = kApr1Alphabet[value & 0x3F];
        value >>= 6;
    }
}

// The steps and the final byte order are those of the published algorithm;
// any change makes hashes that the web server rejects.
void Apr1Crypt(const char* password, const char* salt, CCString& out) {
    out = "";
    const char* pw = password ? password : "";
    const size_t pwLength = std::strlen(pw);
    const char* saltText = salt ? salt : "";
    const size_t saltLength = strnlen(saltText, kSaltMax);

    Md5 context;
    context.Add(pw, pwLength);
    context.Add(kMagic);
    context.Add(saltText, saltLength);

    Md5 alternate;
    alternate.Add(pw, pwLength);
    alternate.Add(saltText, saltLength);
    alternate.Add(pw, pwLength);
    unsigned char final[kMd5Size];
    if (!alternate.Finish(final)) {
        return;
    }
    // Adds one digest byte per password byte, repeating the digest: a length of 20 adds 16 bytes,
    // then 4.
    for (size_t left = pwLength; left > 0; left -= left > kMd5Size ? kMd5Size : left) {
        context.Add(final, left > kMd5Size ? kMd5Size : left);
    }
    // Walks the length's bits from the lowest: 6 (binary 110) adds the first character, then two
    // NULs. An empty password adds nothing.
    for (size_t bits = pwLength; bits != 0; bits >>= 1) {
        if (bits & 1) {
            context.Add("", 1);  // one NUL byte
        } else {
            context.Add(pw, 1);
        }
    }
    if (!context.Finish(final)) {
        return;
    }

    // Each round digests the previous result, so final is read before Finish overwrites it. Round
    // 1 adds password, salt, password, final; round 21 only password, final.
    for (int round = 0; round < 1000; ++round) {
        Md5 step;
        if (round & 1) {
            step.Add(pw, pwLength);
        } else {
            step.Add(final, kMd5Size);
        }
        if (round % 3) {
            step.Add(saltText, saltLength);
        }
        if (round % 7) {
            step.Add(pw, pwLength);
        }
        if (round & 1) {
            step.Add(final, kMd5Size);
        } else {
            step.Add(pw, pwLength);
        }
        if (!step.Finish(final)) {
            return;
        }
    }

    // Five groups of 4 characters, 2 for the leftover byte, and the terminator.
    char encoded[23];
    auto put = [&](int at, unsigned a, unsigned b, unsigned c, int count) {
        ToBase64Chars(encoded + at, (final[a] << 16) | (final[b] << 8) | final[c], count);
    };
    put(0, 0, 6, 12, 4);
    put(4, 1, 7, 13, 4);
    put(8, 2, 8, 14, 4);
    put(12, 3, 9, 15, 4);
    put(16, 4, 10, 5, 4);
    ToBase64Chars(encoded + 20, final[11], 2);
    encoded[22] = '\0';

    out = kMagic;
    out.AppendN(saltText, static_cast<unsigned>(saltLength));
    out.Append("$");
    out.Append(encoded);
}

void HashPassword(const char* password, CCString& out) {
    out = "";
    // Two draws of 32 bits, 24 of each used: 4 salt characters per draw.
    uint32_t random[2];
    if (zqplat::FillCryptoRandom(random, sizeof random) != 0) {
        return;
    }
    char salt[kSaltMax + 1];
    ToBase64Chars(salt, random[0], 4);
    ToBase64Chars(salt + 4, random[1], 4);
    salt[kSaltMax] = '\0';
    Apr1Crypt(password, salt, out);
}
