#include "support/digest.h"

#include <openssl/evp.h>

EvpDigest::EvpDigest(const EVP_MD* algorithm) : context_(EVP_MD_CTX_new()) {
    if (context_ != nullptr && EVP_DigestInit_ex(context_, algorithm, nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

EvpDigest::~EvpDigest() { EVP_MD_CTX_free(context_); }

void EvpDigest::Update(const void* bytes, int count) {
    if (context_ == nullptr || finished_ || bytes == nullptr || count <= 0) {
        return;
    }
    EVP_DigestUpdate(context_, bytes, static_cast<size_t>(count));
}

CCString EvpDigest::HexDigest() {
    // OpenSSL refuses a second final on one context, so the text is kept.
    if (finished_ || context_ == nullptr) {
        return digest_;
    }
    finished_ = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest, &length) != 1) {
        return digest_;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    text[2 * length] = '\0';
    digest_ = text;
    return digest_;
}

SHA1Digest::SHA1Digest() : engine_(EVP_sha1()) {}
SHA1Digest::~SHA1Digest() = default;
bool SHA1Digest::IsValid() const { return CCObject::IsValid() && engine_.Started(); }
void SHA1Digest::Update(const void* bytes, int count) { engine_.Update(bytes, count); }
CCString SHA1Digest::HexDigest() { return engine_.HexDigest(); }

MD5Digest::MD5Digest() : engine_(EVP_md5()) {}
MD5Digest::~MD5Digest() = default;
bool MD5Digest::IsValid() const { return CCObject::IsValid() && engine_.Started(); }
void MD5Digest::Update(const void* bytes, int count) { engine_.Update(bytes, count); }
CCString MD5Digest::HexDigest() { return engine_.HexDigest(); }
