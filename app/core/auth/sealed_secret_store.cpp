/*
 * Keeps each secret in a file of its own, sealed with AES-256-GCM under one random key that the
 * keychain holds. Calls go through m_queue to the matching ...Now() method, which gets the key
 * from sealingKey() if it has to seal or open something, does its file work through
 * storage::runOffThread and turns the worker's Outcome into a result. Removal needs no key. A file
 * is named by the hash of its entry's key, and that key is sealed inside as well, so a file under
 * the wrong name is refused.
 */
#include "core/auth/sealed_secret_store.h"

#include "core/storage/off_thread.h"
#include "core/utils/atomic_file.h"

#include <kelmor/engine/crypto.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace kelmor {

namespace {

// Sizes in bytes. seal() and unseal() both cut the file by them, and a stored key of another
// length is refused, so changing one makes existing files unreadable.
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
const QByteArray kMagic = QByteArrayLiteral("KVS1");

// What a worker hands back: the value, or the reason it failed.
template <typename T>
struct Outcome {
    T value{};
    // Empty means success. Callers test only this text, so a worker has to set it on every path
    // that fails.
    QString error;
};

// Fills the buffer four bytes at a time, and the last step copies only what is left: 10 bytes take
// copies of 4, 4 and 2. Every byte is overwritten, which is why the buffer can start
// uninitialized.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (int at = 0; at < count; at += 4) {
        const quint32 word = QRandomGenerator::system()->generate();
        std::memcpy(bytes.data() + at, &word, std::min(4, count - at));
    }
    return bytes;
}

// magic, nonce, AES-256-GCM of (key length, key, value) with the key as associated data, tag.
std::optional<QByteArray> seal(const QByteArray &sealingKey, const QByteArray &entry, const QByteArray &value)
{
    // The length in front tells a reader where the key ends. Key "ab" with value "xyz" gives the
    // bytes 0, 0, 0, 2 and then "abxyz", nine in all.
    QByteArray plain(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(entry.size()), plain.data());
    plain += entry;
    plain += value;
    // Each sealing needs a fresh nonce: all entries share one key, and GCM loses its protection
    // when a nonce repeats under the same key.
    const QByteArray nonce = randomBytes(kNonceBytes);
    const std::optional<engine::crypto::Sealed> sealed = engine::crypto::gcmSeal(sealingKey, nonce, entry, plain);
    if (!sealed)
        return std::nullopt;
    return kMagic + nonce + sealed->text + sealed->tag;
}

// The sealed text of `file`: authenticated against `entry` as associated data when given;
// without it, decrypted only to learn the entry it names (nothing of it is trusted yet).
std::optional<QByteArray> unseal(const QByteArray &sealingKey, const QByteArray &file,
                                 const std::optional<QByteArray> &entry)
{
    // The smallest file accepted has 36 bytes: 4 of magic, 12 of nonce, 4 for the sealed length
    // and 16 of tag. GCM keeps the text's length, so callers can read the 4-byte length from
    // whatever is returned here.
    if (file.size() < kMagic.size() + kNonceBytes + kTagBytes + 4 || !file.startsWith(kMagic))
        return std::nullopt;
    const QByteArray nonce = file.mid(kMagic.size(), kNonceBytes);
    // The sealed text is what remains between nonce and tag: in a file of 50 bytes it is the 18
    // bytes from offset 16, followed by the 16-byte tag.
    const QByteArray sealed = file.mid(kMagic.size() + kNonceBytes, file.size() - kMagic.size() - kNonceBytes - kTagBytes);
    return engine::crypto::gcmOpen(sealingKey, nonce, entry, sealed, file.right(kTagBytes));
}

// The entry and value sealed in `file`, authenticated; nothing when `file` is not an
// intact sealing of an entry with this file's name.
std::optional<std::pair<QByteArray, QByteArray>> openFile(const QByteArray &sealingKey, const QByteArray &file,
                                                          const QString &name,
                                                          std::optional<QByteArray> entry)
{
    // readAllNow() knows only the file's name, a hash, so the entry has to be learned from the
    // file first. The second unseal() then takes that guess as associated data and fails if the
    // guess or the text is not what was sealed.
    if (!entry) {
        const std::optional<QByteArray> guess = unseal(sealingKey, file, std::nullopt);
        if (!guess)
            return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(guess->constData());
        // The length is not authenticated yet, so it is held against the bytes that follow it: a
        // plain text of 20 bytes allows at most 16.
        if (length > quint32(guess->size() - 4))
            return std::nullopt;
        entry = guess->mid(4, length);
    }
    const std::optional<QByteArray> plain = unseal(sealingKey, file, entry);
    if (!plain)
        return std::nullopt;
    // Authentication alone does not tie the text to this file. An intact file copied to another
    // entry's name passes it when the entry was learned from the file itself, and only the
    // comparison with `name` refuses it.
    const quint32 length = qFromBigEndian<quint32>(plain->constData());
    if (length > quint32(plain->size() - 4) || plain->mid(4, length) != *entry
        || SealedSecretStore::fileName(QString::fromUtf8(*entry)) != name)
        return std::nullopt;
    return std::pair{*entry, plain->mid(4 + length)};
}

// The bytes of an opened entry file, or nothing when it is larger than any entry the store
// writes: such a file is not read at all and counts as damaged.
std::optional<QByteArray> readBounded(QFile &file)
{
    if (file.size() > SealedSecretStore::kMaxFileBytes)
        return std::nullopt;
    // Asks for one byte more than the cap, so a file that grew after the size() check is noticed
    // here rather than cut short.
    QByteArray bytes = file.read(SealedSecretStore::kMaxFileBytes + 1);
    if (bytes.size() > SealedSecretStore::kMaxFileBytes)
        return std::nullopt;
    return bytes;
}

// The entry and value sealed in the file, as openFile() reads them; nothing for a file
// above the cap.
std::optional<std::pair<QByteArray, QByteArray>> openBounded(const QByteArray &sealingKey, QFile &file,
                                                             const QString &name, std::optional<QByteArray> entry)
{
    const std::optional<QByteArray> bytes = readBounded(file);
    if (!bytes)
        return std::nullopt;
    return openFile(sealingKey, *bytes, name, std::move(entry));
}

// Matches exactly the form fileName() produces. Other files in the folder, including those
// moveAside() has renamed, are therefore neither read nor removed.
bool isEntryFile(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(name).hasMatch();
}

// An entry's file, or the "<file>.part" of a write a crash cut short.
bool isEntryOrPartFile(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}(\\.part)?$"));
    return pattern.match(name).hasMatch();
}

QStringList entryFiles(const QString &folder, bool withParts = false)
{
    QStringList names;
    const QStringList all = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : all) {
        if (withParts ? isEntryOrPartFile(name) : isEntryFile(name))
            names.append(name);
    }
    return names;
}

// Removes the files `names` and what a crash left of their writes ("<name>.part").
QString removeFiles(const QString &folder, const QStringList &names)
{
    // A file that does not exist is no error, so removing twice succeeds. The first failure ends
    // the loop: files before it are gone, those after it remain.
    for (const QString &name : names) {
        for (const QString &each : QStringList{name, name + QStringLiteral(".part")}) {
            QFile file(QDir(folder).filePath(each));
            if (file.exists() && !file.remove())
                return QStringLiteral("could not remove a sealed entry: %1").arg(file.errorString());
        }
    }
    return {};
}

// Renames `path` to "<path>.damaged-<UTC time>" (a counter added when taken); the new path,
// or nothing when the rename failed.
std::optional<QString> moveAside(const QString &path)
{
    // The stamp counts whole seconds, so a second move of the same file within one second finds
    // the name taken and gets "-2", the next one "-3".
    const QString stamped =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
    QString target = stamped;
    for (int counter = 2; QFileInfo::exists(target); ++counter)
        target = stamped + QLatin1Char('-') + QString::number(counter);
    if (!QFile::rename(path, target))
        return std::nullopt;
    return target;
}

SecureStoreError failure(const QString &message)
{
    return SecureStoreError{message};
}

// isDamage() and isSealingMissing() recognize an error by comparing its message with these texts.
// Use each for its own case only, and never add detail to it, or the comparison no longer matches.
const QString kUnauthenticated = QStringLiteral("a sealed entry failed authentication");
const QString kSealingMissing = QStringLiteral("the crypto module that seals the entries is unavailable");

} // namespace

bool SealedSecretStore::isDamage(const SecureStoreError &error)
{
    return error.message == kUnauthenticated;
}

bool SealedSecretStore::isSealingMissing(const SecureStoreError &error)
{
    return error.message == kSealingMissing;
}

SealedSecretStore::SealedSecretStore(QString folder, std::shared_ptr<SecureStore> keychain,
                                     std::function<bool()> sealingAvailable)
    : m_folder(std::move(folder))
    , m_keychain(std::move(keychain))
    , m_sealingAvailable(std::move(sealingAvailable))
{
}

// A function given to the constructor takes precedence over asking the crypto module. sealingKey()
// asks on each call, even when the key is already cached.
bool SealedSecretStore::sealingAvailable() const
{
    return m_sealingAvailable ? m_sealingAvailable() : engine::crypto::available();
}

// Hashing gives a name of 64 characters that is valid whatever the key contains. The mapping has
// to stay as it is: with another one, existing files would not be found and openFile() would
// refuse them.
QString SealedSecretStore::fileName(const QString &key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<SecureStoreResult<QByteArray>> SealedSecretStore::sealingKey()
{
    using R = SecureStoreResult<QByteArray>;
    // Without the module nothing can be sealed or opened: the files and the key stay as they
    // are, and the failure is not damage.
    if (!sealingAvailable())
        co_return R::fail(failure(kSealingMissing));
    if (m_key)
        co_return R::ok(*m_key);
    // m_key is set only beyond this check, so a caller that gets a key can rely on m_folder not
    // being empty.
    if (m_folder.isEmpty())
        co_return R::fail(failure(QStringLiteral("no folder for sealed entries")));
    QCoro::Task<SecureStoreResult<std::optional<QString>>> reading = m_keychain->read(keyEntry());
    SecureStoreResult<std::optional<QString>> stored = co_await reading;
    // A failed read must not pass for a missing key, because a missing key leads to the removal of
    // every sealed file below.
    if (stored.isError())
        co_return R::fail(std::move(stored).error());
    if (stored.value()) {
        const QByteArray key = QByteArray::fromBase64(stored.value()->toLatin1());
        // fromBase64() skips characters it does not know instead of failing, so the length is what
        // reveals a spoiled key. It is reported as an error and the files stay.
        if (key.size() != kKeyBytes)
            co_return R::fail(failure(QStringLiteral("the sealing key in the keychain is unreadable")));
        m_key = key;
        co_return R::ok(key);
    }
    // No key: whatever is sealed here was sealed with a key that is gone and can never be
    // opened again.
    const QString folder = m_folder;
    QCoro::Task<Outcome<int>> removing = storage::runOffThread([folder] {
        Outcome<int> outcome;
        // Only finished entries are counted, while the removal also takes the ".part" files: three
        // entries and one leftover part count as 3.
        const QStringList names = entryFiles(folder);
        outcome.value = int(names.size());
        outcome.error = removeFiles(folder, entryFiles(folder, true));
        return outcome;
    });
    const Outcome<int> removed = co_await removing;
    // Stopping here leaves the keychain without a key, so the next call comes back to this
    // removal. Were the new key stored first, the old files would stay and fail authentication
    // from then on.
    if (!removed.error.isEmpty())
        co_return R::fail(failure(removed.error));
    // Said once to the user: what was kept here is gone for good.
    m_removedForLostKey += removed.value;
    const QByteArray key = randomBytes(kKeyBytes);
    QCoro::Task<SecureStoreResult<>> writing = m_keychain->write(keyEntry(), QString::fromLatin1(key.toBase64()));
    const SecureStoreResult<> written = co_await writing;
    // The key is cached and handed out only once the keychain holds it. Otherwise entries could be
    // sealed with a key that is gone when the program ends.
    if (written.isError())
        co_return R::fail(written.error());
    m_key = key;
    co_return R::ok(key);
}

// The key moves into the job, which may run after this call has returned. readNow() takes it by
// value, so the coroutine has a copy of its own across its waits.
QCoro::Task<SecureStoreResult<std::optional<QString>>> SealedSecretStore::read(QString key)
{
    return m_queue.enqueue<SecureStoreResult<std::optional<QString>>>(
        [this, key = std::move(key)] { return readNow(key); });
}

QCoro::Task<SecureStoreResult<std::optional<QString>>> SealedSecretStore::readNow(QString key)
{
    using R = SecureStoreResult<std::optional<QString>>;
    QCoro::Task<SecureStoreResult<QByteArray>> keying = sealingKey();
    SecureStoreResult<QByteArray> sealing = co_await keying;
    if (sealing.isError())
        co_return R::fail(std::move(sealing).error());
    const QString name = fileName(key);
    const QString path = QDir(m_folder).filePath(name);
    QCoro::Task<Outcome<std::optional<QString>>> opening = storage::runOffThread(
        [sealingKey = sealing.value(), path, name, entry = key.toUtf8()] {
            Outcome<std::optional<QString>> outcome;
            QFile file(path);
            // No file leaves both value and error empty, which becomes a successful read of
            // nothing rather than a failure.
            if (!file.exists())
                return outcome;
            if (!file.open(QIODevice::ReadOnly)) {
                outcome.error = QStringLiteral("could not read a sealed entry: %1").arg(file.errorString());
                return outcome;
            }
            // The entry is known here, so a single authenticated pass is enough. A file above the
            // cap gives nothing as well and is reported as damage.
            const auto opened = openBounded(sealingKey, file, name, entry);
            if (!opened)
                outcome.error = kUnauthenticated;
            else
                outcome.value = QString::fromUtf8(opened->second);
            return outcome;
        });
    Outcome<std::optional<QString>> outcome = co_await opening;
    if (!outcome.error.isEmpty())
        co_return R::fail(failure(outcome.error));
    co_return R::ok(std::move(outcome.value));
}

QCoro::Task<SecureStoreResult<>> SealedSecretStore::write(QString key, QString value)
{
    return m_queue.enqueue<SecureStoreResult<>>(
        [this, key = std::move(key), value = std::move(value)] { return writeNow(key, value); });
}

QCoro::Task<SecureStoreResult<>> SealedSecretStore::writeNow(QString key, QString value)
{
    QCoro::Task<SecureStoreResult<QByteArray>> keying = sealingKey();
    SecureStoreResult<QByteArray> sealing = co_await keying;
    if (sealing.isError())
        co_return SecureStoreResult<>::fail(std::move(sealing).error());
    const QString path = QDir(m_folder).filePath(fileName(key));
    // The worker gets copies of all it needs and does not touch the store itself.
    QCoro::Task<QString> writing = storage::runOffThread(
        [sealingKey = sealing.value(), path, entry = key.toUtf8(), bytes = value.toUtf8()] {
            // Sealing adds 36 bytes to key and value, so a 10-byte key with a 100-byte value makes
            // a file of 146 bytes. The cap below applies to that total, not to the value alone.
            const std::optional<QByteArray> sealed = seal(sealingKey, entry, bytes);
            if (!sealed)
                return QStringLiteral("could not seal an entry");
            // A file the store would refuse to read back is never written.
            if (sealed->size() > SealedSecretStore::kMaxFileBytes)
                return QStringLiteral("an entry is too large to seal");
            return writeFileAtomically(path, *sealed);
        });
    const QString error = co_await writing;
    if (!error.isEmpty())
        co_return SecureStoreResult<>::fail(failure(error));
    co_return SecureStoreResult<>::ok();
}

QCoro::Task<SecureStoreResult<>> SealedSecretStore::remove(QString key)
{
    return m_queue.enqueue<SecureStoreResult<>>([this, key = std::move(key)] { return removeNow(key); });
}

// Does not ask for the sealing key, so an entry can be removed even when the crypto module or the
// keychain fails. It has to check the folder itself for that reason: QDir takes an empty path as
// the current directory.
QCoro::Task<SecureStoreResult<>> SealedSecretStore::removeNow(QString key)
{
    if (m_folder.isEmpty())
        co_return SecureStoreResult<>::fail(failure(QStringLiteral("no folder for sealed entries")));
    QCoro::Task<QString> removing = storage::runOffThread(
        [folder = m_folder, name = fileName(key)] { return removeFiles(folder, {name}); });
    const QString error = co_await removing;
    if (!error.isEmpty())
        co_return SecureStoreResult<>::fail(failure(error));
    co_return SecureStoreResult<>::ok();
}

// Opens the whole entry through read(), which does the queueing. A damaged entry therefore gives
// an error, not true.
QCoro::Task<SecureStoreResult<bool>> SealedSecretStore::containsKey(QString key)
{
    QCoro::Task<SecureStoreResult<std::optional<QString>>> reading = read(std::move(key));
    const SecureStoreResult<std::optional<QString>> stored = co_await reading;
    if (stored.isError())
        co_return SecureStoreResult<bool>::fail(stored.error());
    co_return SecureStoreResult<bool>::ok(stored.value().has_value());
}

QCoro::Task<SecureStoreResult<QMap<QString, QString>>> SealedSecretStore::readAll()
{
    return m_queue.enqueue<SecureStoreResult<QMap<QString, QString>>>([this] { return readAllNow(); });
}

// All or nothing: the first file that cannot be read or authenticated ends the run, and the
// entries opened before it are not returned.
QCoro::Task<SecureStoreResult<QMap<QString, QString>>> SealedSecretStore::readAllNow()
{
    using R = SecureStoreResult<QMap<QString, QString>>;
    QCoro::Task<SecureStoreResult<QByteArray>> keying = sealingKey();
    SecureStoreResult<QByteArray> sealing = co_await keying;
    if (sealing.isError())
        co_return R::fail(std::move(sealing).error());
    QCoro::Task<Outcome<QMap<QString, QString>>> opening = storage::runOffThread(
        [sealingKey = sealing.value(), folder = m_folder] {
            Outcome<QMap<QString, QString>> outcome;
            const QStringList names = entryFiles(folder);
            for (const QString &name : names) {
                QFile file(QDir(folder).filePath(name));
                if (!file.open(QIODevice::ReadOnly)) {
                    outcome.error = QStringLiteral("could not read a sealed entry: %1").arg(file.errorString());
                    return outcome;
                }
                const auto opened = openBounded(sealingKey, file, name, std::nullopt);
                if (!opened) {
                    outcome.error = kUnauthenticated;
                    return outcome;
                }
                outcome.value.insert(QString::fromUtf8(opened->first), QString::fromUtf8(opened->second));
            }
            return outcome;
        });
    Outcome<QMap<QString, QString>> outcome = co_await opening;
    if (!outcome.error.isEmpty())
        co_return R::fail(failure(outcome.error));
    co_return R::ok(std::move(outcome.value));
}

QCoro::Task<SecureStoreResult<>> SealedSecretStore::removeAll()
{
    return m_queue.enqueue<SecureStoreResult<>>([this] { return removeAllNow(); });
}

// Takes leftover ".part" files too, but leaves files that were set aside. The sealing key stays in
// the keychain and in m_key, so later writes go on using it.
QCoro::Task<SecureStoreResult<>> SealedSecretStore::removeAllNow()
{
    if (m_folder.isEmpty())
        co_return SecureStoreResult<>::fail(failure(QStringLiteral("no folder for sealed entries")));
    QCoro::Task<QString> removing =
        storage::runOffThread([folder = m_folder] { return removeFiles(folder, entryFiles(folder, true)); });
    const QString error = co_await removing;
    if (!error.isEmpty())
        co_return SecureStoreResult<>::fail(failure(error));
    co_return SecureStoreResult<>::ok();
}

QCoro::Task<SecureStoreResult<QStringList>> SealedSecretStore::setAsideDamaged(QStringList keys)
{
    return m_queue.enqueue<SecureStoreResult<QStringList>>(
        [this, keys = std::move(keys)] { return setAsideNow(keys); });
}

// Tests each of `keys` by opening its file and renames those that fail. Missing and intact entries
// are skipped, and the answer lists the new paths of the files moved.
QCoro::Task<SecureStoreResult<QStringList>> SealedSecretStore::setAsideNow(QStringList keys)
{
    using R = SecureStoreResult<QStringList>;
    QCoro::Task<SecureStoreResult<QByteArray>> keying = sealingKey();
    SecureStoreResult<QByteArray> sealing = co_await keying;
    // Without a key no file could be opened and each would look damaged, so nothing is tested or
    // moved.
    if (sealing.isError())
        co_return R::fail(std::move(sealing).error());
    QCoro::Task<Outcome<QStringList>> moving =
        storage::runOffThread([sealingKey = sealing.value(), folder = m_folder, keys] {
            Outcome<QStringList> outcome;
            for (const QString &key : keys) {
                const QString name = fileName(key);
                const QString path = QDir(folder).filePath(name);
                QFile file(path);
                if (!file.exists())
                    continue;
                // A file that cannot be opened says nothing about its content, so it is an error
                // and stays where it is.
                if (!file.open(QIODevice::ReadOnly)) {
                    outcome.error = QStringLiteral("could not read a sealed entry: %1").arg(file.errorString());
                    return outcome;
                }
                const bool intact = openBounded(sealingKey, file, name, key.toUtf8()).has_value();
                // Closed before the rename, since Windows does not rename a file that is held open
                // this way.
                file.close();
                if (intact)
                    continue;
                // Under its new name the file no longer counts as an entry, so a later read of
                // this key finds nothing instead of failing.
                const std::optional<QString> aside = moveAside(path);
                // Ends the run at once; files moved earlier in the loop stay moved.
                if (!aside) {
                    outcome.error = QStringLiteral("could not move a damaged sealed entry aside");
                    return outcome;
                }
                outcome.value.append(*aside);
            }
            return outcome;
        });
    Outcome<QStringList> outcome = co_await moving;
    if (!outcome.error.isEmpty())
        co_return R::fail(failure(outcome.error));
    co_return R::ok(std::move(outcome.value));
}

} // namespace kelmor
