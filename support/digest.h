// SHA-1 and MD5 over byte blocks, giving the digest as lowercase hexadecimal
// text. SHA-1 is the checksum of every file inside a package, the digest
// under every DSA signature and the mixing function of the random generator.
// The algorithms are OpenSSL's (EVP interface).
//
// An object serves one computation: Update any number of times, then
// HexDigest. Neither reports failures: a null or negatively sized block is
// ignored, and a digest that OpenSSL could not compute is the empty text. An
// object is used by one thread at a time.
#pragma once

#include <openssl/types.h>

#include <memory>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"

// The computation both digests share; the algorithm is the only difference.
class EvpDigest : public CCObject {
public:
    ~EvpDigest() override;
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    // False also when OpenSSL could not start the computation.
    bool IsValid() const override;

    // Adds count bytes; nothing for a null pointer, a count of 0 or below, or
    // once the digest has been taken.
    void Update(const void* bytes, int count);

    // Finishes the computation: each digest byte as "%02x" in order. A second
    // call gives the same text again.
    CCString HexDigest();

    // Finishes the computation as HexDigest does and copies the digest's
    // bytes into out: their count (16 for MD5, 20 for SHA-1), or -1 when
    // OpenSSL could not compute it or it does not fit in size bytes.
    int RawDigest(unsigned char* out, int size);

protected:
    explicit EvpDigest(const EVP_MD* algorithm);

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
    // Finishes once: OpenSSL refuses a second final on one context.
    void Finish();

    unsigned char bytes_[64] = {};
    int length_ = -1;  // -1 until a final succeeded
    CCString digest_;
    bool finished_ = false;
};

// HexDigest gives 40 lowercase hexadecimal digits.
class SHA1Digest : public EvpDigest {
public:
    SHA1Digest();
};

// HexDigest gives 32 lowercase hexadecimal digits.
class MD5Digest : public EvpDigest {
public:
    MD5Digest();
};
