#pragma once

// Everything the teacher side keeps for one account: one JSON document (account, sign-in,
// saved reads, journals, the write queue, drafts, revoked keys), a second copy of the
// revocations and the grade drafts as separate records, all in a SecureStore.

#include "core/async/serial_queue.h"
#include "core/auth/secure_store.h"
#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_draft_records.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor::teacher {

// Where the vaults keep their entries: the sealed file store (its key in the keychain) in
// the application; tests put their own store in its place.
extern const state::Provider<SecureStore> teacherVaultStoreProvider;

class TeacherVault : public std::enable_shared_from_this<TeacherVault> {
public:
    static constexpr qint64 kMaxBytes = 8388608;
    // The stored texts (in UTF-16 units) the load parses on its own thread; longer ones
    // are parsed on a worker.
    static constexpr qsizetype kReadHereChars = 65536;

    using Read = std::function<QCoro::Task<TeacherResult<std::optional<QString>>>()>;
    using Write = std::function<QCoro::Task<TeacherDone>(QString)>;
    // Changes the candidate document in place.
    using Mutate = std::function<void(Json &)>;
    // Changes the candidate document in place or refuses; a refusal writes nothing.
    using Check = std::function<TeacherDone(Json &)>;
    // From the current draft (a copy, or nothing) to the new draft object, or a refusal
    // that writes nothing.
    using Transform = std::function<TeacherResult<Json>(std::optional<Json>)>;

    struct Storage {
        Read read;
        Write write;
        Read readRevocations; // optional
        Write writeRevocations; // optional
        std::shared_ptr<TeacherDraftRecords> draftRecords; // optional
        std::shared_ptr<const Clock> clock; // the system clock when not set
    };

    static std::shared_ptr<TeacherVault> create(Storage storage);
    // The demo stores' vault: the document in a variable, no revocation list, no records.
    static std::shared_ptr<TeacherVault> inMemory(std::shared_ptr<const Clock> clock = {});

    // "teacher_offline_v1_" + URL-safe base64 (with "=") of the trimmed lower-case login.
    static QString accountKey(const QString &login);
    // The vault of an account over teacherVaultStoreProvider's store: one object per
    // account while anyone holds it (teacherVaultRegistryProvider), so that every holder
    // writes from the same memory copy. The clock stamps the trim of every write (the
    // system clock when not given); the object's first holder sets it.
    static std::shared_ptr<TeacherVault> device(state::ProviderContainer &container, const QString &accountKey,
                                                std::shared_ptr<const Clock> clock = {});
    static QCoro::Task<TeacherDone> remember(state::ProviderContainer &container, QString accountKey);
    static QCoro::Task<TeacherResult<std::optional<QString>>> latestKey(state::ProviderContainer &container);
    // Deletes the document, the grade records, the revocations, and the latest account
    // entry when it names this account.
    static QCoro::Task<TeacherDone> forget(state::ProviderContainer &container, QString accountKey);
    static QString latestEntry() { return QStringLiteral("teacher_offline_latest_v1"); }
    // The failure is a sealed entry that fails its check (a damaged file): the account's
    // vault cannot load until startAfresh has moved it aside.
    static bool isDamage(const TeacherFailure &failure);
    // The failure is the crypto module missing on this computer: the files are intact.
    static bool isSealingMissing(const TeacherFailure &failure);
    // Moves every damaged entry of the account (document, revocations, grade index and the
    // records the index names) aside, kept beside the store, so that the account's offline
    // data starts afresh; intact entries stay. The result: the files moved aside.
    static QCoro::Task<TeacherResult<QStringList>> startAfresh(state::ProviderContainer &container,
                                                               QString accountKey);
    // How many stored entries were removed since the last call because the vaults' key was
    // gone from the keychain (everything kept under it could never be opened again).
    static int takeRemovedForLostKey(state::ProviderContainer &container);
    // What one member "key":json adds to an object, its separating comma included.
    static qint64 rowBytes(const QString &key, const QByteArray &json);

    // Once, before data() is used.
    QCoro::Task<TeacherDone> load();
    // Version 1: the document; version 2: with "gradeDrafts" from the records.
    Json data() const;
    // One top-level entry of the document (null when absent), without copying the rest.
    Json entry(const char *name) const;
    // The row of a cache key, when the document has one. A row the load found larger than
    // TeacherVaultContents::kMaxCacheRowBytes comes back as an empty object, without its
    // stamp and data, so that every reader takes it for the damaged row it is; it stays in
    // the document until a write's trim drops it.
    std::optional<Json> cacheRow(const QString &key) const;
    QStringList cacheKeys() const;
    const QSet<QString> &revocations() const { return m_revokedSet; }
    bool separate() const;

    // Copies, mutates, trims, checks the size and writes; memory changes only after the write.
    QCoro::Task<TeacherDone> update(Mutate mutate);
    // update() whose mutation may refuse, checked on the queue just before the write.
    QCoro::Task<TeacherDone> tryUpdate(Check check);
    QCoro::Task<TeacherDone> updateGradeDraft(QString draftKey, Transform transform);
    // Refused in this process at once; true when stored in at least one place.
    QCoro::Task<bool> revokeAll(QStringList keys);
    // Lifts a revocation unless the key was revoked again after this call.
    QCoro::Task<TeacherDone> allow(QString key);
    // Empties the account for good; every later data action fails.
    QCoro::Task<TeacherDone> erase();
    // erase() has begun: the object is done for; the account's next vault is a new one.
    bool erased() const { return m_erasing; }

    // Grade publications running over this vault object: every holder of the same vault
    // sees the same count.
    void holdGradingLease() { ++m_gradingLeases; }
    void releaseGradingLease() { m_gradingLeases = m_gradingLeases > 0 ? m_gradingLeases - 1 : 0; }
    int gradingLeases() const { return m_gradingLeases; }
    // The draft keys whose publication, read-back or new draft is under way over this vault
    // object; every store over the same vault shares them. Memory only.
    QSet<QString> &gradeTargetsInFlight() { return m_gradeTargetsInFlight; }
    // The forum message drafts whose publication is under way over this vault object,
    // shared the same way. Memory only.
    QSet<QString> &messageKeysInFlight() { return m_messageKeysInFlight; }

    explicit TeacherVault(Storage storage); // through create()

private:
    static std::shared_ptr<TeacherVault> deviceVault(state::ProviderContainer &container, const QString &accountKey,
                                                     std::shared_ptr<const Clock> clock);
    QCoro::Task<TeacherDone> queued(std::function<QCoro::Task<TeacherDone>()> action);
    QCoro::Task<TeacherDone> runLoad();
    QCoro::Task<TeacherDone> runUpdate(Check check);
    QCoro::Task<TeacherDone> runGradeDraft(QString draftKey, Transform transform);
    QCoro::Task<bool> runRevoke(QStringList keys);
    QCoro::Task<TeacherDone> runAllow(QString key, int epoch);
    QCoro::Task<TeacherDone> writeRevocationList();
    void setGradeSizes(Json drafts);
    void setRevoked(QStringList keys);
    void addRevoked(const QString &key);
    void removeRevoked(const QString &key);
    // Forgets the oversized rows a write replaced or dropped.
    void keepOversizedRows();
    int version() const;

    Storage m_storage;
    Json m_document;
    Json m_gradeDrafts;
    QHash<QString, qint64> m_gradeSizes;
    qint64 m_gradeBytes = 0;
    qint64 m_documentBytes = 0;
    QStringList m_revoked; // in the order revoked, without repeats
    QSet<QString> m_revokedSet; // the same keys, to look up
    QSet<QString> m_oversizedRows; // cache keys whose row the load found over the cap
    QHash<QString, int> m_revocationEpochs;
    bool m_erasing = false;
    int m_gradingLeases = 0;
    QSet<QString> m_gradeTargetsInFlight;
    QSet<QString> m_messageKeysInFlight;
    async::SerialQueue m_dataQueue;
    async::SerialQueue m_securityQueue;
};

// The live vault objects of the teacher accounts, by account key. An entry lasts while
// someone holds its vault, and an erased vault is replaced by a new one.
class TeacherVaultRegistry {
public:
    // The account's live vault, or the one `make` builds, kept from now on.
    std::shared_ptr<TeacherVault> vaultFor(const QString &accountKey,
                                           const std::function<std::shared_ptr<TeacherVault>()> &make);

private:
    QHash<QString, std::weak_ptr<TeacherVault>> m_vaults;
};

// One registry for the run of the container (the vaults of every teacher account).
extern const state::Provider<TeacherVaultRegistry> teacherVaultRegistryProvider;

} // namespace kelmor::teacher
