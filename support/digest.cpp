#include "support/digest.h"

#include <openssl/evp.h>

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

void AddBytes(EVP_MD_CTX* context, bool finished, const void* bytes, int count) {
    if (context == nullptr || finished || bytes == nullptr || count <= 0) {
        return;
    }
    EVP_DigestUpdate(context, bytes, static_cast<size_t>(count));
}

// Takes the digest into digest as lowercase hexadecimal text the first time;
// OpenSSL refuses a second final on one context, so later calls give the
// kept text.
const CCString& FinishDigest(EVP_MD_CTX* context, bool& finished, CCString& digest) {
    if (finished || context == nullptr) {
        return digest;
    }
    finished = true;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, bytes, &length) != 1) {
        return digest;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[2 * length] = '\0';
    digest = text;
    return digest;
}

}  // namespace

SHA1Digest::SHA1Digest() : context_(StartDigest(EVP_sha1())) {}
SHA1Digest::~SHA1Digest() = default;
bool SHA1Digest::IsValid() const { return CCObject::IsValid() && context_ != nullptr; }
void SHA1Digest::Update(const void* bytes, int count) { AddBytes(context_.get(), finished_, bytes, count); }
CCString SHA1Digest::HexDigest() { return FinishDigest(context_.get(), finished_, digest_); }

MD5Digest::MD5Digest() : context_(StartDigest(EVP_md5())) {}
MD5Digest::~MD5Digest() = default;
bool MD5Digest::IsValid() const { return CCObject::IsValid() && context_ != nullptr; }
void MD5Digest::Update(const void* bytes, int count) { AddBytes(context_.get(), finished_, bytes, count); }
CCString MD5Digest::HexDigest() { return FinishDigest(context_.get(), finished_, digest_); }
