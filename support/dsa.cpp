#include "support/dsa.h"

#include <cstring>
#include <memory>

#include "platform/filesystem.h"
#include "support/digest.h"
#include "support/randomgenerator.h"

namespace {

constexpr int kPrimeRounds = 50;

// The bytes of the first line that belong to it, as fgets reads them with a
// buffer of 1024 bytes.
constexpr int kFirstLineBytes = 1023;

// Parameter generation tries this many p for one q before it draws a new q.
constexpr int kCandidatesPerQ = 4096;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool IsTrailingBlank(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

void PrintNumberLine(std::FILE* stream, const BigNum& value, const char* end) {
    std::fputs("    \"", stream);
    value.PrintHex(stream);
    std::fputs(end, stream);
}

// A number below limit, and above 0 unless allowZero (the caller ensures
// limit >= 2). Drawing from 160 bits, or from limit's own bit length when
// that is shorter, keeps the draws for a standard 160-bit q as they always
// were, while a shorter limit cannot make the loop run for ages. An invalid
// 0 when the generator fails.
BigNum DrawBelow(RandomGenerator& generator, const BigNum& limit, bool allowZero) {
    const int bits = limit.BitCount() < 160 ? limit.BitCount() : 160;
    const BigNum zero;
    for (;;) {
        BigNum k = generator.RandomBits(bits);
        if (!k.IsValid()) return k;
        if (k < limit && (allowZero || k > zero)) return k;
    }
}

}  // namespace

// --- DSASignature ---

DSASignature::DSASignature() = default;

// Fields are the maximal runs of characters other than ':'.
DSASignature::DSASignature(const char* text) {
    if (text == nullptr) return;
    const char* fields[4] = {};
    size_t lengths[4] = {};
    int count = 0;
    for (const char* p = text; *p != '\0' && count < 4;) {
        if (*p == ':') {
            ++p;
            continue;
        }
        const char* end = std::strchr(p, ':');
        if (end == nullptr) end = p + std::strlen(p);
        fields[count] = p;
        lengths[count] = static_cast<size_t>(end - p);
        ++count;
        p = end;
    }
    if (count == 0 || lengths[0] != 6 || std::strncmp(fields[0], "DSASIG", 6) != 0) return;
    if (count > 1) keyName_.SetN(fields[1], static_cast<unsigned>(lengths[1]));
    // The hexadecimal reader stops at the ':' after each number.
    if (count > 2) r_ = BigNum(fields[2]);
    if (count > 3) s_ = BigNum(fields[3]);
}

DSASignature::~DSASignature() {
    r_.Wipe();
    s_.Wipe();
    keyName_.Free();
}

CCString DSASignature::ToText() const {
    CCString text("DSASIG:");
    text.Append(keyName_);
    text.Append(":");
    text.Append(r_.ToHex());
    text.Append(":");
    text.Append(s_.ToHex());
    return text;
}

// --- DSAParams ---

DSAParams::DSAParams() = default;

DSAParams::DSAParams(int bits, const char* p, const char* q, const char* g) : bits_(bits), p_(p), q_(q), g_(g) {}

DSAParams::DSAParams(RandomGenerator& generator, int bits) { Generate(generator, bits); }

DSAParams::~DSAParams() {
    p_.Wipe();
    q_.Wipe();
    g_.Wipe();
}

// q is a 160-bit prime; p = X - (X mod 2q - 1) is an L-bit prime with q
// dividing p - 1; g = h^((p-1)/q) mod p for the first h from 2 that gives
// g > 1.
void DSAParams::Generate(RandomGenerator& generator, int bits) {
    if (bits < 512 || bits > 1024 || bits % 64 != 0) return;
    const BigNum one(1);
    const BigNum top = one.ShiftLeft(bits - 1);
    BigNum q;
    BigNum p;
    for (bool found = false; !found;) {
        std::fputc('#', stderr);
        q = generator.RandomBits(160) ^ generator.RandomBits(160);
        if (!q.IsValid()) return;
        q.SetBit(159);
        q.SetBit(0);
        if (!q.IsProbablePrime(generator, kPrimeRounds)) {
            if (!generator.IsValid()) return;
            continue;
        }
        const BigNum twoQ = q + q;
        for (int candidate = 0; candidate < kCandidatesPerQ && !found; ++candidate) {
            std::fputc('.', stderr);
            const BigNum x = generator.RandomBits(bits - 1) + top;
            if (!x.IsValid()) return;
            p = x - (x % twoQ - one);
            found = p >= top && p.IsProbablePrime(generator, kPrimeRounds);
            if (!generator.IsValid()) return;
        }
    }
    const BigNum exponent = (p - one) / q;
    BigNum h(2);
    BigNum g = h.ModExp(exponent, p);
    while (g <= one) {
        std::fputc('+', stderr);
        h += one;
        g = h.ModExp(exponent, p);
        if (!g.IsValid()) return;
    }
    std::fputc('\n', stderr);
    p_ = p;
    q_ = q;
    g_ = g;
    bits_ = bits;
}

void DSAParams::PrintParams(std::FILE* stream) const {
    std::fprintf(stream, "    %d,\n", bits_);
    PrintNumberLine(stream, p_, "\",\n");
    PrintNumberLine(stream, q_, "\",\n");
    PrintNumberLine(stream, g_, "\",\n");
}

// --- DSAPublic ---

DSAPublic::DSAPublic() = default;

DSAPublic::DSAPublic(const char* name, int bits, const char* p, const char* q, const char* g, const char* y)
    : DSAParams(bits, p, q, g), y_(y), name_(name) {}

DSAPublic::DSAPublic(RandomGenerator& generator, int bits) : DSAParams(generator, bits) {}

DSAPublic::DSAPublic(const DSAParams& params) : DSAParams(params) {}

DSAPublic::~DSAPublic() { y_.Wipe(); }

int DSAPublic::Verify(const char* digest, const DSASignature& signature) const {
    const BigNum& r = signature.R();
    const BigNum& s = signature.S();
    const BigNum zero;
    // Out-of-range values are refused before any exponentiation: r or s of
    // 0 would otherwise reach the inverse, and a key's q decides the range.
    if (r <= zero || r >= Q() || s <= zero || s >= Q()) return 0;
    const BigNum h(digest);
    const BigNum w = s.ModInverse(Q());
    const BigNum u1 = h.ModMul(w, Q());
    const BigNum u2 = r.ModMul(w, Q());
    const BigNum v = G().ModExp(u1, P()).ModMul(y_.ModExp(u2, P()), P()) % Q();
    // An invalid 0 anywhere on the way reaches v, and never verifies.
    if (!v.IsValid()) return 0;
    return v == r;
}

void DSAPublic::PrintY(std::FILE* stream, bool more) const { PrintNumberLine(stream, y_, more ? "\",\n" : "\"\n"); }

void DSAPublic::PrintAsSource(std::FILE* stream) const {
    if (stream == nullptr) return;
    std::fprintf(stream, "DSAPublic dsaPublicKey%s(\n", name_.GetString());
    std::fprintf(stream, "    \"%s\",\n", name_.GetString());
    PrintParams(stream);
    PrintY(stream, false);
    std::fputs("    );\n", stream);
}

// --- DSAPrivate ---

DSAPrivate::DSAPrivate(const char* name, int bits, const char* p, const char* q, const char* g, const char* y,
                       const char* x)
    : DSAPublic(name, bits, p, q, g, y), x_(x) {}

DSAPrivate::DSAPrivate(RandomGenerator& generator, int bits, const char* name) : DSAPublic(generator, bits) {
    SetName(name);
    GenerateKeyPair(generator);
}

DSAPrivate::DSAPrivate(RandomGenerator& generator, const DSAParams& params, const char* name) : DSAPublic(params) {
    SetName(name);
    GenerateKeyPair(generator);
}

DSAPrivate::~DSAPrivate() { x_.Wipe(); }

void DSAPrivate::GenerateKeyPair(RandomGenerator& generator) {
    if (Q() <= BigNum(1)) return;
    BigNum x = DrawBelow(generator, Q(), true);
    BigNum y = G().ModExp(x, P());
    if (!x.IsValid() || !y.IsValid()) return;
    x_ = x;
    y_ = y;
    x.Wipe();
}

// k is drawn from 1..q-1; r = (g^k mod p) mod q; s = k^-1 (H + x r) mod q.
DSASignature DSAPrivate::Sign(const char* digest, RandomGenerator& generator) const {
    DSASignature signature;
    if (Q() <= BigNum(1)) return signature;
    const BigNum h(digest);
    BigNum k = DrawBelow(generator, Q(), false);
    const BigNum r = G().ModExp(k, P()) % Q();
    const BigNum s = k.ModInverse(Q()).ModMul((h + x_.ModMul(r, Q())) % Q(), Q());
    k.Wipe();
    if (!r.IsValid() || !s.IsValid()) return signature;
    signature.r_ = r;
    signature.s_ = s;
    signature.keyName_ = Name();
    return signature;
}

void DSAPrivate::PrintAsSource(std::FILE* stream) const {
    if (stream == nullptr || Name().Length() == 0) return;
    std::fprintf(stream, "DSAPrivate dsaPrivateKey%s(\n", Name().GetString());
    std::fprintf(stream, "    \"%s\",\n", Name().GetString());
    PrintParams(stream);
    PrintY(stream, true);
    PrintNumberLine(stream, x_, "\"\n");
    std::fputs("    );\n", stream);
}

int DSAPrivate::SelfTest() const {
    RandomGenerator generator;
    const BigNum m = generator.RandomBits(1025);
    if (!m.IsValid()) return 0;
    const CCString digest = m.Sha1Hex();
    const DSASignature signature = Sign(digest, generator);
    const CCString other = (m + BigNum(1)).Sha1Hex();
    return Verify(digest, signature) == 1 && Verify(other, signature) == 0 ? 1 : 0;
}

// --- signed files ---

namespace {

// The signature text of a first line (NUL-terminated, at most
// kFirstLineBytes bytes): from "DSASIG" on, trailing blanks cut. False when
// the line holds no "DSASIG" before a NUL.
bool TakeSignatureText(char* line, DSASignature& signature) {
    char* start = std::strstr(line, "DSASIG");
    if (start == nullptr) return false;
    size_t length = std::strlen(start);
    while (length > 0 && IsTrailingBlank(start[length - 1])) --length;
    start[length] = '\0';
    signature = DSASignature(start);
    return true;
}

// The check of a read signature and digest against the keys (the last key
// with the signature's name decides): 0, 2 or 3 as VerifyFileSignature.
int CheckSignature(const DSASignature& signature, const CCString& digest, const CCTypedList<DSAPublic>& keys) {
    const CCString name = signature.KeyName();
    const DSAPublic* key = nullptr;
    for (int i = 0; i < keys.Length(); ++i) {
        const DSAPublic* candidate = keys.GetAt(i);
        if (candidate != nullptr && std::strcmp(candidate->Name().GetString(), name.GetString()) == 0) {
            key = candidate;  // the last match decides
        }
    }
    if (key == nullptr) return 2;
    return key->Verify(digest, signature) == 1 ? 0 : 3;
}

}  // namespace

int ReadSignedFile(const char* fileName, DSASignature& signature, CCString& digest) {
    if (fileName == nullptr) return 4;
    FilePtr file(zqplat::OpenStream(fileName, "rb", zqplat::ShareLock::None, nullptr));
    if (!file) return 4;
    // fgets stops after the first LF within the buffer's 1023 bytes; what
    // follows, the rest of a longer line too, is content. The line is text:
    // a NUL byte ends what is searched.
    char line[kFirstLineBytes + 1];
    if (std::fgets(line, sizeof line, file.get()) == nullptr) {
        return std::ferror(file.get()) != 0 ? 4 : 1;
    }
    DSASignature read;
    if (!TakeSignatureText(line, read)) return 1;

    SHA1Digest sha1;
    char block[1024];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        sha1.Update(block, static_cast<int>(n));
    }
    // A read error leaves part of the content unhashed: no digest at all.
    if (std::ferror(file.get()) != 0) return 4;
    signature = read;
    digest = sha1.HexDigest();
    return 0;
}

int VerifyFileSignature(const char* fileName, const CCTypedList<DSAPublic>& keys) {
    DSASignature signature;
    CCString digest;
    const int read = ReadSignedFile(fileName, signature, digest);
    if (read != 0) return read;
    return CheckSignature(signature, digest, keys);
}

int VerifySignedBytes(const char* bytes, size_t length, const CCTypedList<DSAPublic>& keys, size_t* contentStart) {
    if (bytes == nullptr || length == 0) return 1;
    // The first line as fgets would read it from a file of these bytes.
    const size_t limit = length < static_cast<size_t>(kFirstLineBytes) ? length : kFirstLineBytes;
    const void* newline = std::memchr(bytes, '\n', limit);
    const size_t lineEnd = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - bytes) + 1 : limit;
    char line[kFirstLineBytes + 1];
    std::memcpy(line, bytes, lineEnd);
    line[lineEnd] = '\0';
    DSASignature signature;
    if (!TakeSignatureText(line, signature)) return 1;

    SHA1Digest sha1;
    // Update takes an int count: the content goes in blocks.
    for (size_t at = lineEnd; at < length;) {
        const size_t n = length - at < (1u << 20) ? length - at : (1u << 20);
        sha1.Update(bytes + at, static_cast<int>(n));
        at += n;
    }
    const int code = CheckSignature(signature, sha1.HexDigest(), keys);
    if (code == 0 && contentStart != nullptr) *contentStart = lineEnd;
    return code;
}
