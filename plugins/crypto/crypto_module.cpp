// kelmor/engine/crypto.h over OpenSSL's libcrypto, through the module's exports.

#include <kelmor/engine/crypto.h>

#include <openssl/evp.h>

#include <memory>

namespace {

// Owns one cipher context for the length of a call, so early returns free it too. Copying is
// deleted because two owners would free the same ctx. Allocation can yield null, which the callers
// test before use.
struct CipherContext {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext() = default;
    CipherContext(const CipherContext &) = delete;
    CipherContext &operator=(const CipherContext &) = delete;
};

using kelmor::engine::crypto::kGcmNonceBytes;
using kelmor::engine::crypto::kGcmTagBytes;

} // namespace

extern "C" {

Q_DECL_EXPORT std::uint64_t kelmor_crypto_interface()
{
    return kelmor::engine::crypto::kModuleInterface;
}

// Returns 1 only when each step succeeded, since && stops at the first failure. The order matters:
// the cipher is chosen first, the nonce length is set before the nonce, associated data goes in
// before the plaintext, and the tag exists only after the final step. GCM does not pad, so sealed
// needs plainLength bytes.
Q_DECL_EXPORT int kelmor_crypto_gcm_seal(const unsigned char *key, const unsigned char *nonce,
                                         const unsigned char *associated, int associatedLength,
                                         const unsigned char *plain, int plainLength, unsigned char *sealed,
                                         unsigned char *tag)
{
    CipherContext c;
    int length = 0;
    int finalLength = 0;
    return c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
           && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr) == 1
           && EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key, nonce) == 1
           && EVP_EncryptUpdate(c.ctx, nullptr, &length, associated, associatedLength) == 1
           && EVP_EncryptUpdate(c.ctx, sealed, &length, plain, plainLength) == 1
           && EVP_EncryptFinal_ex(c.ctx, sealed + length, &finalLength) == 1
           && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, tag) == 1;
}

Q_DECL_EXPORT int kelmor_crypto_gcm_open(const unsigned char *key, const unsigned char *nonce,
                                         const unsigned char *associated, int associatedLength,
                                         const unsigned char *sealed, int sealedLength, const unsigned char *tag,
                                         unsigned char *plain)
{
    CipherContext c;
    int length = 0;
    // Same set-up order as in sealing: the nonce length must be known before the key and nonce are
    // loaded.
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr) != 1
        || EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key, nonce) != 1)
        return 0;
    if (associated && EVP_DecryptUpdate(c.ctx, nullptr, &length, associated, associatedLength) != 1)
        return 0;
    if (EVP_DecryptUpdate(c.ctx, plain, &length, sealed, sealedLength) != 1)
        return 0;
    if (!associated)
        return 1;
    // The control call takes a non-const pointer, so the caller's const tag is copied first.
    unsigned char expected[kGcmTagBytes];
    for (int i = 0; i < kGcmTagBytes; ++i)
        expected[i] = tag[i];
    int finalLength = 0;
    // The tag has to be set before the final step, which does the comparison. A 0 from here leaves
    // plain already filled by the update above.
    return EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, expected) == 1
           && EVP_DecryptFinal_ex(c.ctx, plain + length, &finalLength) == 1;
}

// The caller owns the returned state and must hand it to kelmor_crypto_sha256_end(), which frees
// it. Null means that set-up failed.
Q_DECL_EXPORT void *kelmor_crypto_sha256_begin()
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return nullptr;
    }
    return context;
}

// May be called repeatedly; the digest depends on the bytes in order, not on how they are split.
Q_DECL_EXPORT int kelmor_crypto_sha256_add(void *state, const void *data, size_t length)
{
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(state), data, length) == 1;
}

// Frees the state whatever the outcome, so it must not be used afterwards. A null digest skips the
// computation and only frees, which lets a caller abandon a hash halfway.
Q_DECL_EXPORT int kelmor_crypto_sha256_end(void *state, unsigned char *digest)
{
    auto *context = static_cast<EVP_MD_CTX *>(state);
    unsigned int size = 0;
    const bool done = digest && EVP_DigestFinal_ex(context, digest, &size) == 1 && size == 32;
    EVP_MD_CTX_free(context);
    return done;
}

} // extern "C"
