#include "support/digest.h"

#include <openssl/evp.h>

#include <cstring>

namespace {

using ContextPtr = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// A context started on the algorithm, or null when OpenSSL refused.
ContextPtr StartDigest(const EVP_MD* algorithm) {
    ContextPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (context && EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        context.reset();
    }
    return context;
}

// The algorithm fetched once for the process (and kept to its end): a
// context started on the legacy EVP_MD looks its implementation up again
// at every start, which costs about as much as hashing a file of a few KiB.
// Where the fetch fails the legacy one is used, with its own outcome.
const EVP_MD* FetchOnce(const char* name, const EVP_MD* legacy) {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
    return fetched != nullptr ? fetched : legacy;
}

const EVP_MD* Sha1() {
    static const EVP_MD* const algorithm = FetchOnce("SHA1", EVP_sha1());
    return algorithm;
}

const EVP_MD* Md5() {
    static const EVP_MD* const algorithm = FetchOnce("MD5", EVP_md5());
    return algorithm;
}

}  // namespace

EvpDigest::EvpDigest(const EVP_MD* algorithm) : context_(StartDigest(algorithm)) {}
EvpDigest::~EvpDigest() = default;

bool EvpDigest::IsValid() const { return CCObject::IsValid() && context_ != nullptr; }

void EvpDigest::Update(const void* bytes, int count) {
    if (context_ == nullptr || finished_ || bytes == nullptr || count <= 0) {
        return;
    }
    EVP_DigestUpdate(context_.get(), bytes, static_cast<size_t>(count));
}

void EvpDigest::Finish() {
    if (finished_ || context_ == nullptr) {
        return;
    }
    finished_ = true;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), bytes, &length) != 1 || length > sizeof bytes_) {
        return;
    }
    std::memcpy(bytes_, bytes, length);
    length_ = static_cast<int>(length);
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[2 * length] = '\0';
    digest_ = text;
}

// Only the first call computes; later calls give the kept text.
CCString EvpDigest::HexDigest() {
    Finish();
    return digest_;
}

int EvpDigest::RawDigest(unsigned char* out, int size) {
    Finish();
    if (length_ < 0 || out == nullptr || size < length_) {
        return -1;
    }
    std::memcpy(out, bytes_, static_cast<size_t>(length_));
    return length_;
}

SHA1Digest::SHA1Digest() : EvpDigest(Sha1()) {}
MD5Digest::MD5Digest() : EvpDigest(Md5()) {}
