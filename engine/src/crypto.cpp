/*
 * Seals and opens byte arrays with GCM and computes SHA-256 digests through five C functions,
 * which are linked in or looked up in a module loaded on first use. Every path goes through
 * functions(), whose table holds all five pointers or none, so one completeness check covers a
 * whole operation. Failure reaches the caller as an empty optional, or as false from add(). A hash
 * takes its pieces through add() and finishes with result(); whichever of result() and the
 * destructor comes first hands the state back to the module.
 */
#include "kelmor/engine/crypto.h"

#include "kelmor/engine/on_demand_module.h"

#include <utility>

namespace kelmor::engine::crypto {

namespace {

using SealFunction = int (*)(const unsigned char *, const unsigned char *, const unsigned char *, int,
                             const unsigned char *, int, unsigned char *, unsigned char *);
using OpenFunction = int (*)(const unsigned char *, const unsigned char *, const unsigned char *, int,
                             const unsigned char *, int, const unsigned char *, unsigned char *);
using BeginFunction = void *(*)();
using AddFunction = int (*)(void *, const void *, std::size_t);
using EndFunction = int (*)(void *, unsigned char *);

// The signatures follow the C functions, which report success as 1. Code that has seen complete()
// return true may call any of the five without testing it again.
struct Functions {
    SealFunction seal = nullptr;
    OpenFunction open = nullptr;
    BeginFunction begin = nullptr;
    AddFunction add = nullptr;
    EndFunction end = nullptr;
    bool complete() const { return seal && open && begin && add && end; }
};

#ifdef KELMOR_CRYPTO_BUILT_IN
} // namespace
} // namespace kelmor::engine::crypto

// A build that compiles the module's functions in (the fuzz targets) calls them directly.
extern "C" {
// These declarations must match the aliases above, parameter for parameter, or the table below
// does not compile.
int kelmor_crypto_gcm_seal(const unsigned char *, const unsigned char *, const unsigned char *, int,
                           const unsigned char *, int, unsigned char *, unsigned char *);
int kelmor_crypto_gcm_open(const unsigned char *, const unsigned char *, const unsigned char *, int,
                           const unsigned char *, int, const unsigned char *, unsigned char *);
void *kelmor_crypto_sha256_begin();
int kelmor_crypto_sha256_add(void *, const void *, std::size_t);
int kelmor_crypto_sha256_end(void *, unsigned char *);
}

namespace kelmor::engine::crypto {
namespace {

const Functions &functions()
{
    // Filled by position, so the list has to keep the order of the fields in Functions.
    static const Functions linked{&kelmor_crypto_gcm_seal, &kelmor_crypto_gcm_open, &kelmor_crypto_sha256_begin,
                                  &kelmor_crypto_sha256_add, &kelmor_crypto_sha256_end};
    return linked;
}
#else
// Loaded once, whichever thread asks first (a function-local static is made once).
const Functions &functions()
{
    static const Functions loaded = []() {
        // The pointers stored below lead into this library, so its object is static as well and
        // does not end with the lambda.
        static OnDemandModule module(QStringLiteral("kelmor_crypto"), kModuleInterface);
        Functions f;
        f.seal = reinterpret_cast<SealFunction>(module.resolve("kelmor_crypto_gcm_seal"));
        f.open = reinterpret_cast<OpenFunction>(module.resolve("kelmor_crypto_gcm_open"));
        f.begin = reinterpret_cast<BeginFunction>(module.resolve("kelmor_crypto_sha256_begin"));
        f.add = reinterpret_cast<AddFunction>(module.resolve("kelmor_crypto_sha256_add"));
        f.end = reinterpret_cast<EndFunction>(module.resolve("kelmor_crypto_sha256_end"));
        // All or nothing: a module with four of the five functions gives five nulls. That outcome
        // is kept too, as the lambda does not run a second time.
        return f.complete() ? f : Functions{};
    }();
    return loaded;
}
#endif

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// data() detaches an array that shares its bytes with another one, so output written through this
// pointer does not show up in the other copy.
unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

// The C functions get the key and the nonce as bare pointers without a length, so a short array
// could be read past its end. The sizes are therefore checked before either call.
bool fits(const QByteArray &key, const QByteArray &nonce)
{
    return key.size() == kGcmKeyBytes && nonce.size() == kGcmNonceBytes;
}

} // namespace

// The first call may load the module, so the question is not always a cheap one.
bool available()
{
    return functions().complete();
}

std::optional<Sealed> gcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &associated,
                              const QByteArray &plain)
{
    const Functions &f = functions();
    if (!f.complete() || !fits(key, nonce))
        return std::nullopt;
    // GCM cipher text is as long as the plain text: 100 bytes in give 100 bytes out, with the tag
    // in an array of its own. Both arrays start uninitialised, so they are handed out only after
    // the module has returned 1.
    Sealed sealed{QByteArray(plain.size(), Qt::Uninitialized), QByteArray(kGcmTagBytes, Qt::Uninitialized)};
    if (f.seal(bytes(key), bytes(nonce), bytes(associated), int(associated.size()), bytes(plain), int(plain.size()),
               bytes(sealed.text), bytes(sealed.tag))
        != 1)
        return std::nullopt;
    return sealed;
}

std::optional<QByteArray> gcmOpen(const QByteArray &key, const QByteArray &nonce,
                                  const std::optional<QByteArray> &associated, const QByteArray &sealed,
                                  const QByteArray &tag)
{
    // The tag too is passed without a length, hence the extra size check.
    const Functions &f = functions();
    if (!f.complete() || !fits(key, nonce) || tag.size() != kGcmTagBytes)
        return std::nullopt;
    QByteArray plain(sealed.size(), Qt::Uninitialized);
    // Missing associated data goes in as a null pointer with length 0. Any return value but 1
    // drops the buffer, so the caller never sees text that the module did not accept.
    if (f.open(bytes(key), bytes(nonce), associated ? bytes(*associated) : nullptr,
               associated ? int(associated->size()) : 0, bytes(sealed), int(sealed.size()), bytes(tag), bytes(plain))
        != 1)
        return std::nullopt;
    return plain;
}

Sha256::Sha256()
{
    const Functions &f = functions();
    // A null state, from a missing module or a failed begin, marks the hash as failed at once;
    // add() then returns false without calling the module.
    m_state = f.complete() ? f.begin() : nullptr;
    m_failed = m_state == nullptr;
}

Sha256::~Sha256()
{
    // A state is still held only when result() was not called. Ending it is how it is given back,
    // so the digest goes into a scratch buffer.
    if (m_state) {
        unsigned char ignored[32];
        functions().end(m_state, ignored);
    }
}

bool Sha256::add(const char *data, std::size_t length)
{
    // A failure sticks: later pieces are skipped and result() returns nothing, so a digest with a
    // gap in its input is never handed out.
    if (!m_failed && functions().add(m_state, data, length) != 1)
        m_failed = true;
    return !m_failed;
}

std::optional<QByteArray> Sha256::result()
{
    if (!m_state)
        return std::nullopt;
    QByteArray digest(32, Qt::Uninitialized);
    // The member is cleared before the state is ended, so neither the destructor nor a second
    // result() can end it twice. This happens after a failed add() as well, because the state must
    // be given back either way.
    const bool done = functions().end(std::exchange(m_state, nullptr), bytes(digest)) == 1;
    if (!done || m_failed)
        return std::nullopt;
    return digest;
}

} // namespace kelmor::engine::crypto
