// DSA keys and signatures (FIPS 186-2: SHA-1 digest, 160-bit q, signature
// (r, s)) and the signed-file format with its check.
//
// Signed file: the first line holds, after any prefix (package files write
// ";"), "DSASIG:" key name ":" r ":" s in hexadecimal, then optional white
// space and LF or CR LF. Only the first 1023 bytes of the line belong to it;
// the rest of a longer line counts as content. The signature is over the
// SHA-1 of every byte after the first line.
//
// Signature text: fields separated by runs of ':' (empty fields do not
// exist); the first must be exactly "DSASIG", then the key name, r and s;
// further fields are ignored.
//
// Every destructor wipes its numbers before they are freed. Signing and key
// generation draw from a RandomGenerator; when it fails (randomgenerator.h)
// they make nothing rather than use a predictable number.
//
// Threads: none shared. Each call works on its own objects; a key list
// belongs to its caller.
#pragma once

#include <cstdio>

#include "foundation/ccptrlist.h"
#include "foundation/ccstring.h"
#include "support/bignum.h"

class RandomGenerator;

class DSASignature {
public:
    // r = s = 0, empty key name.
    DSASignature();
    // Parses a signature text. A null text, or a first field other than
    // "DSASIG", gives r = s = 0 and an empty key name; missing fields stay
    // empty or 0; r and s are read as BigNum's hexadecimal text.
    explicit DSASignature(const char* text);
    DSASignature(const DSASignature& other) = default;
    DSASignature& operator=(const DSASignature& other) = default;
    // Wipes r and s and empties the key name.
    virtual ~DSASignature();

    DSASignature& Assign(const DSASignature& other) { return *this = other; }

    CCString KeyName() const { return keyName_; }
    const BigNum& R() const { return r_; }
    const BigNum& S() const { return s_; }
    // "DSASIG:" key name ":" r ":" s, r and s as BigNum::ToHex.
    CCString ToText() const;

private:
    friend class DSAPrivate;
    BigNum r_;
    BigNum s_;
    CCString keyName_;
};

class DSAParams {
public:
    // bits 0, p = q = g = 0.
    DSAParams();
    // L = bits, and p, q and g read from hexadecimal text.
    DSAParams(int bits, const char* p, const char* q, const char* g);
    // Generates new parameters with an L-bit p and a 160-bit q. L must lie in
    // 512..1024 and be a multiple of 64; otherwise, and when the generator
    // fails, everything stays 0. Progress characters go to standard error.
    DSAParams(RandomGenerator& generator, int bits);
    DSAParams(const DSAParams& other) = default;
    DSAParams& operator=(const DSAParams& other) = default;
    // Wipes p, q and g.
    virtual ~DSAParams();

    DSAParams& Assign(const DSAParams& other) { return *this = other; }

    int Bits() const { return bits_; }
    const BigNum& P() const { return p_; }
    const BigNum& Q() const { return q_; }
    const BigNum& G() const { return g_; }

protected:
    // Writes "    bits,\n" and the lines of p, q and g (source-text form).
    void PrintParams(std::FILE* stream) const;

private:
    void Generate(RandomGenerator& generator, int bits);

    int bits_ = 0;
    BigNum p_;
    BigNum q_;
    BigNum g_;
};

class DSAPublic : public DSAParams {
public:
    // Empty parameters, empty name, y = 0.
    DSAPublic();
    // A complete public key from hexadecimal texts.
    DSAPublic(const char* name, int bits, const char* p, const char* q, const char* g, const char* y);
    // New parameters (see DSAParams), empty name, y = 0.
    DSAPublic(RandomGenerator& generator, int bits);
    // Those parameters, empty name, y = 0.
    explicit DSAPublic(const DSAParams& params);
    DSAPublic(const DSAPublic& other) = default;
    DSAPublic& operator=(const DSAPublic& other) = default;
    // Wipes y.
    ~DSAPublic() override;

    // Copies the parameters, the name and y.
    DSAPublic& Assign(const DSAPublic& other) { return *this = other; }

    CCString Name() const { return name_; }
    const BigNum& Y() const { return y_; }

    // 1 when the signature verifies for the digest (hexadecimal text, read
    // as a number) against this key, else 0. r and s outside 1..q-1 give 0
    // before any exponentiation; so does any step that fails (a modulus of
    // 0, s without an inverse mod q).
    int Verify(const char* digest, const DSASignature& signature) const;

    // Writes the key as source text ("DSAPublic dsaPublicKey<name>(" and one
    // line per value); nothing for a null stream.
    void PrintAsSource(std::FILE* stream) const;

protected:
    void SetName(const char* name) { name_ = name; }
    // The key's lines after the parameters; y ends with "," when more follow.
    void PrintY(std::FILE* stream, bool more) const;

    BigNum y_;

private:
    CCString name_;
};

class DSAPrivate : public DSAPublic {
public:
    // A complete private key from hexadecimal texts.
    DSAPrivate(const char* name, int bits, const char* p, const char* q, const char* g, const char* y,
               const char* x);
    // Generates parameters, then the key pair.
    DSAPrivate(RandomGenerator& generator, int bits, const char* name);
    // The key pair for the given parameters.
    DSAPrivate(RandomGenerator& generator, const DSAParams& params, const char* name);
    DSAPrivate(const DSAPrivate& other) = default;
    DSAPrivate& operator=(const DSAPrivate& other) = default;
    // Wipes x.
    ~DSAPrivate() override;

    const BigNum& X() const { return x_; }

    // A signature of the digest (hexadecimal text) carrying this key's name.
    // Returns the empty signature (r = s = 0) when the key has no q of 2 or
    // more, or the generator fails.
    DSASignature Sign(const char* digest, RandomGenerator& generator) const;
    // Draws x below q and sets y = g^x mod p. x and y stay 0 when q is not
    // above 1, or the generator fails.
    void GenerateKeyPair(RandomGenerator& generator);

    // As DSAPublic::PrintAsSource with "DSAPrivate dsaPrivateKey<name>(" and
    // x after y; nothing for a key without a name or a null stream.
    void PrintAsSource(std::FILE* stream) const;

    // 1 when a fresh signature of a random digest verifies and fails for
    // another digest, else 0.
    int SelfTest() const;

private:
    BigNum x_;
};

// Reads the signature from a signed file's first line and the SHA-1 of the
// content (40 lowercase hexadecimal digits). The file name is a Windows path
// text. 0 done; 1 not signed (empty file, or no "DSASIG" wholly within the
// first line's first 1023 bytes); 4 the file cannot be opened or read.
int ReadSignedFile(const char* fileName, DSASignature& signature, CCString& digest);

// Checks a signed file against the keys (items are DSAPublic; null items are
// skipped). 0 the signature is valid; 1 the file is not signed; 2 no key has
// the signature's key name (exact; of several, the last one in the list
// decides); 3 the signature does not verify; 4 the file cannot be opened or
// read (a null name too). Nothing is logged.
int VerifyFileSignature(const char* fileName, const CCTypedList<DSAPublic>& keys);

// The same check over a signed file's bytes already in memory, so that what
// is checked is exactly what the caller goes on to read. The first line is
// found as in a file (LF within the first 1023 bytes). 0, 1 (also for null
// or no bytes), 2 or 3 as above; with 0, *contentStart (when given) becomes
// the offset of the first byte after the signature line.
int VerifySignedBytes(const char* bytes, size_t length, const CCTypedList<DSAPublic>& keys, size_t* contentStart);
