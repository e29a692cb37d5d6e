#pragma once

#include "core/async/serial_queue.h"
#include "core/auth/secure_store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kelmor {

// A SecureStore for values too large or too often rewritten for the system's credential
// store: each entry is an owner-only file in `folder`, named by the SHA-256 of its key and
// sealed with AES-256-GCM (a fresh nonce per write, the key as associated data and inside
// the sealed text). The 32-byte sealing key lives only in `keychain`, under
// "teacher_vault_key_v1"; it is read once and held in memory. When the keychain refuses,
// the operation fails with its error and nothing is written or deleted; when it holds no
// key, the files sealed with a lost one are removed (counted for takeRemovedForLostKey) and
// a new key is stored. A file that fails authentication is a failure (isDamage), never an
// absent entry; setAsideDamaged moves such files out of the way. A file larger than
// kMaxFileBytes is not read at all and counts as such a file. Removing an entry also
// removes the "<file>.part" a crash left behind. Without the crypto module that seals
// them (a broken installation) reads, writes and setAsideDamaged fail with an error of
// their own (isSealingMissing), never damage, and touch no file and no key. Sealing and
// file work run on a worker, one operation at a time. The store must outlive every task it
// hands out.
class SealedSecretStore final : public SecureStore {
public:
    // `sealingAvailable` says whether the crypto module is there; engine::crypto::available
    // unless given.
    SealedSecretStore(QString folder, std::shared_ptr<SecureStore> keychain,
                      std::function<bool()> sealingAvailable = {});

    // Far above what any entry holds (the teacher vault's document is refused past 8 MB):
    // a larger file is someone else's doing, and is damage.
    static constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

    static QString keyEntry() { return QStringLiteral("teacher_vault_key_v1"); }
    // The file name of an entry: the lower-case hex SHA-256 of its UTF-8 key.
    static QString fileName(const QString &key);

    QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString key) override;
    QCoro::Task<SecureStoreResult<>> write(QString key, QString value) override;
    QCoro::Task<SecureStoreResult<>> remove(QString key) override;
    QCoro::Task<SecureStoreResult<bool>> containsKey(QString key) override;
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAll() override;
    QCoro::Task<SecureStoreResult<>> removeAll() override;

    // Each of `keys` whose file fails authentication is renamed "<file>.damaged-<UTC time>"
    // beside it: kept, never deleted, and no longer an entry. Intact and absent entries
    // stay as they are. The result: the files moved aside.
    QCoro::Task<SecureStoreResult<QStringList>> setAsideDamaged(QStringList keys);
    // How many sealed entries were removed because their key was gone from the keychain,
    // since the last call.
    int takeRemovedForLostKey() { return std::exchange(m_removedForLostKey, 0); }
    // The failure is a file that fails authentication (damaged, or sealed by another key).
    static bool isDamage(const SecureStoreError &error);
    // The failure is the crypto module missing on this computer: the files are intact.
    static bool isSealingMissing(const SecureStoreError &error);

private:
    QCoro::Task<SecureStoreResult<std::optional<QString>>> readNow(QString key);
    QCoro::Task<SecureStoreResult<>> writeNow(QString key, QString value);
    QCoro::Task<SecureStoreResult<>> removeNow(QString key);
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAllNow();
    QCoro::Task<SecureStoreResult<>> removeAllNow();
    QCoro::Task<SecureStoreResult<QStringList>> setAsideNow(QStringList keys);
    QCoro::Task<SecureStoreResult<QByteArray>> sealingKey();
    bool sealingAvailable() const;

    QString m_folder;
    std::shared_ptr<SecureStore> m_keychain;
    std::function<bool()> m_sealingAvailable;
    std::optional<QByteArray> m_key;
    int m_removedForLostKey = 0;
    async::SerialQueue m_queue;
};

} // namespace kelmor
