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

#include <cstdint>

#include <openssl/types.h>

#include <memory>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"

class SHA1Digest : public CCObject {
public:
    SHA1Digest();
    ~SHA1Digest() override;

    // False also when OpenSSL could not start the computation.
    bool IsValid() const override;

    // Adds count bytes; nothing for a null pointer, a count of 0 or below, or
    // once the digest has been taken.
    void Update(const void* bytes, int count);

    // Finishes the computation: 40 lowercase hexadecimal digits, each digest
    // byte as "%02x" in order. A second call gives the same text again.
    CCString HexDigest();

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
    CCString digest_;
    bool finished_ = false;
};

class MD5Digest : public CCObject {
public:
    MD5Digest();
    ~MD5Digest() override;

    bool IsValid() const override;
    void Update(const void* bytes, int count);
    // 32 lowercase hexadecimal digits; otherwise as SHA1Digest::HexDigest.
    CCString HexDigest();

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
    CCString digest_;
    bool finished_ = false;
};

// An operating-system version record as the system's version queries fill
// it: the record's own size first, then the version words.
struct OSVersionRecord {
    uint32_t recordSize;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    char servicePack[128];
};

// Fixed test versions for code that asks for the OS version: each stores
// major, minor, build and platform id (4 or 5, 0, 2778, 2) and leaves the
// record's size word and service-pack text alone. A null record is left
// alone too.
OSVersionRecord* FillTestVersionInfo4(OSVersionRecord* record);
// As FillTestVersionInfo4, answering 0 as a successful query does.
int GetTestVersionInfo4(OSVersionRecord* record);
OSVersionRecord* FillTestVersionInfo5(OSVersionRecord* record);
