#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// Sealing and hashing through the crypto module (OpenSSL's libcrypto), loaded on first
// use from any thread. Every function fails (nullopt, false) when the module is missing.
namespace kelmor::engine::crypto {

// The version of the functions the module exports, which it states as
// "kelmor_crypto_interface"; raised whenever one of them changes (OnDemandModule refuses a
// module of another version).
inline constexpr std::uint64_t kModuleInterface = 1;

inline constexpr int kGcmKeyBytes = 32;
inline constexpr int kGcmNonceBytes = 12;
inline constexpr int kGcmTagBytes = 16;

// The module is there (loading it on the first call).
bool available();

// AES-256-GCM of `plain` under a 32-byte key and a 12-byte nonce, with `associated` as
// associated data: the sealed bytes (as long as `plain`) and the 16-byte tag.
struct Sealed {
    QByteArray text;
    QByteArray tag;
};
std::optional<Sealed> gcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &associated,
                              const QByteArray &plain);
// The plain text of `sealed`, authenticated against `associated` and `tag`. Without
// associated data nothing is authenticated: the text is only decrypted.
std::optional<QByteArray> gcmOpen(const QByteArray &key, const QByteArray &nonce,
                                  const std::optional<QByteArray> &associated, const QByteArray &sealed,
                                  const QByteArray &tag);

// SHA-256 fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    // False once the module is missing or a step failed.
    bool add(const char *data, std::size_t length);
    // The 32-byte digest; nothing when a step failed. Ends the hash.
    std::optional<QByteArray> result();

private:
    void *m_state = nullptr;
    bool m_failed = false;
};

} // namespace kelmor::engine::crypto
