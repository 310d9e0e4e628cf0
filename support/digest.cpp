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

SHA1Digest::SHA1Digest() : EvpDigest(EVP_sha1()) {}
MD5Digest::MD5Digest() : EvpDigest(EVP_md5()) {}
