#pragma once

#include <kelmor/engine/secure_store.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>

class QObject;

namespace kelmor::secure_storage {

// SecureStore over the platform keychain through QtKeychain (the Secret Service through
// libsecret on Linux, the Credential Manager on Windows, the Keychain on macOS). Entries
// are filed under the service name given at construction.
//
// Time limits: every keychain job runs under the time limit given at construction,
// counted from the moment the job is asked for. A job that misses it fails the operation
// with a SecureStoreError and its late answer is ignored. Jobs reach the keychain one at
// a time for the whole process; a job whose limit passes before its turn never starts,
// so it has no late effect. A write that had started may still land when the keychain
// answers late.
//
// No plaintext fallback: when no keychain answers, nothing is stored anywhere and the
// operation fails with a SecureStoreError. Nothing is logged, least of all a value.
//
// Key index: QtKeychain cannot list entries, so the store keeps the names of its keys in
// one more keychain entry under the same service, kKeyIndexKey, holding a compact JSON
// array of names (sorted). It is never kept in a file nor cached in memory: every
// operation reads it afresh. write() adds the name before it writes the value and
// remove() drops the name only after the value is gone, so every stored value is listed;
// a listed name whose value is missing (an interrupted write) is skipped by readAll().
// kKeyIndexKey itself is reserved: operations on it fail.
//
// Operations of one store take effect one after another in the order they were called,
// so concurrent writes never lose each other's index entries; an operation waits for the
// ones called before it, whose jobs are all time-limited. Use one store per service name
// in a process, on the thread of the application object.
class KeychainSecureStore final : public engine::SecureStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{10'000};
    static constexpr char16_t kDefaultServiceName[] = u"Kelmor";
    static constexpr char16_t kKeyIndexKey[] = u"__kelmor_keys__";

    explicit KeychainSecureStore(QString serviceName = QString::fromUtf16(kDefaultServiceName),
                                 std::chrono::milliseconds timeLimit = kDefaultTimeLimit);
    ~KeychainSecureStore() override;

    KeychainSecureStore(const KeychainSecureStore &) = delete;
    KeychainSecureStore &operator=(const KeychainSecureStore &) = delete;

    const QString &serviceName() const { return m_serviceName; }
    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }

    QCoro::Task<engine::SecureStoreResult<std::optional<QString>>> read(QString key) override;
    QCoro::Task<engine::SecureStoreResult<>> write(QString key, QString value) override;
    QCoro::Task<engine::SecureStoreResult<>> remove(QString key) override;
    QCoro::Task<engine::SecureStoreResult<bool>> containsKey(QString key) override;
    QCoro::Task<engine::SecureStoreResult<QMap<QString, QString>>> readAll() override;
    QCoro::Task<engine::SecureStoreResult<>> removeAll() override;

private:
    class Turn;
    struct TurnAwaiter {
        KeychainSecureStore *store;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}
    };

    // co_await waitTurn() then hold a Turn until the operation is over.
    TurnAwaiter waitTurn() { return TurnAwaiter{this}; }
    void passTurn();

    QCoro::Task<engine::SecureStoreResult<std::optional<QString>>> readEntry(QString key);
    QCoro::Task<engine::SecureStoreResult<>> writeEntry(QString key, QString value);
    QCoro::Task<engine::SecureStoreResult<>> deleteEntry(QString key);
    QCoro::Task<engine::SecureStoreResult<QStringList>> readIndex();
    QCoro::Task<engine::SecureStoreResult<>> writeIndex(QStringList names);

    QString m_serviceName;
    std::chrono::milliseconds m_timeLimit;
    // Posts the hand-over of a turn, so a waiting operation never resumes inside another.
    std::unique_ptr<QObject> m_context;
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

} // namespace kelmor::secure_storage
