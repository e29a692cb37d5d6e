/*
 * Keeps text entries in the system keychain under one service name, plus a JSON list of their
 * names in a reserved index entry, which is what lets readAll and removeAll find them. Each public
 * operation waits for the store's turn and holds it through a Turn object until its coroutine
 * ends, so the several keychain jobs of one operation never mix with those of another on the same
 * store. The entry and index helpers take no turn themselves: they rely on the caller holding it.
 * Each job goes through JobCall under the store's time limit.
 */
#include "kelmor/secure_storage/keychain_secure_store.h"

#include "keychain_job_gate.h"

#include <qt6keychain/keychain.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QObject>

namespace kelmor::secure_storage {

using detail::JobCall;
using detail::JobOutcome;
using engine::SecureStoreError;
using engine::SecureStoreResult;

namespace {

QString indexKey()
{
    return QString::fromUtf16(KeychainSecureStore::kKeyIndexKey);
}

// The public operations that take a key check this before waiting for a turn, so a refusal is
// immediate. The private helpers don't check, because the index itself is read and written through
// them.
bool isReserved(const QString &key)
{
    return key == indexKey();
}

SecureStoreError reservedKeyError(const QString &key)
{
    return {QStringLiteral("The key \"%1\" is reserved for the secure store's key index").arg(key)};
}

// Uses seconds only when nothing is lost by it: 5000 ms gives "5 s", 1500 ms gives "1500 ms".
QString describeLimit(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(limit.count() / 1000);
    return QStringLiteral("%1 ms").arg(limit.count());
}

// `action` is "read", "write" or "delete". The message names the key, never a value.
SecureStoreError jobError(const char *action, const QString &key, const JobOutcome &outcome,
                          std::chrono::milliseconds limit)
{
    if (outcome.kind == JobOutcome::Kind::TimedOut) {
        // One arg() call with all the values fills the placeholders in a single pass, so a key
        // that itself contains "%1" is left as it is.
        return {QStringLiteral("The keychain did not answer within %1 (%2 \"%3\")")
                    .arg(describeLimit(limit), QLatin1String(action), key)};
    }
    // Of the callers here, only writeEntry can bring NotFound this far; reading and deleting treat
    // it as a normal answer.
    const QString detail = outcome.kind == JobOutcome::Kind::NotFound ? QStringLiteral("entry not found")
                                                                      : outcome.message;
    return {QStringLiteral("The keychain could not %1 \"%2\": %3").arg(QLatin1String(action), key, detail)};
}

// removeAll compares against this error to tell a malformed index from a keychain failure, so
// readIndex must report malformed content with exactly this one.
SecureStoreError unreadableIndexError()
{
    return {QStringLiteral("The secure store's key index in the keychain is unreadable")};
}

} // namespace

// Holds the store's turn for the rest of an operation and passes it on at the end.
class KeychainSecureStore::Turn {
public:
    // Create it only after waitTurn() has been awaited: it does not take the turn, it only gives
    // it back.
    explicit Turn(KeychainSecureStore *store)
        : m_store(store)
    {
    }
    ~Turn() { m_store->passTurn(); }
    // A copy would pass the same turn on twice and let two operations run at once.
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

private:
    KeychainSecureStore *m_store;
};

// Takes a free store at once, without suspending. The test and the set are separate steps with no
// lock around them, so operations must be started on one thread.
bool KeychainSecureStore::TurnAwaiter::await_ready()
{
    if (store->m_busy)
        return false;
    store->m_busy = true;
    return true;
}

void KeychainSecureStore::TurnAwaiter::await_suspend(std::coroutine_handle<> waiter)
{
    store->m_waiting.push_back(waiter);
}

// Serves waiting operations in order of arrival. m_busy falls back to false only when nobody
// waits, so a newcomer cannot slip in ahead of the line.
void KeychainSecureStore::passTurn()
{
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // The store stays busy: the turn goes straight to the next operation in line.
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    // Resuming from the event loop keeps the next operation from running inside the destructor of
    // the one that is ending. m_context belongs to the store, so a resume still queued when the
    // store goes away is dropped.
    QMetaObject::invokeMethod(m_context.get(), [next] { next.resume(); }, Qt::QueuedConnection);
}

KeychainSecureStore::KeychainSecureStore(QString serviceName, std::chrono::milliseconds timeLimit)
    : m_serviceName(std::move(serviceName))
    , m_timeLimit(timeLimit)
    , m_context(std::make_unique<QObject>())
{
}

KeychainSecureStore::~KeychainSecureStore() = default;

// Goes straight to the entry without consulting the index; a missing entry is a success with an
// empty optional, not an error.
QCoro::Task<SecureStoreResult<std::optional<QString>>> KeychainSecureStore::read(QString key)
{
    using R = SecureStoreResult<std::optional<QString>>;
    if (isReserved(key))
        co_return R::fail(reservedKeyError(key));
    co_await waitTurn();
    const Turn turn(this);
    co_return co_await readEntry(std::move(key));
}

// Fetches the value to learn whether it exists. An entry holding an empty text still counts as
// present.
QCoro::Task<SecureStoreResult<bool>> KeychainSecureStore::containsKey(QString key)
{
    using R = SecureStoreResult<bool>;
    if (isReserved(key))
        co_return R::fail(reservedKeyError(key));
    co_await waitTurn();
    const Turn turn(this);
    const auto found = co_await readEntry(std::move(key));
    if (found.isError())
        co_return R::fail(found.error());
    co_return R::ok(found.value().has_value());
}

// With "a" listed, writing "b" first stores the index as "a", "b" and then the value. If the
// second step fails, "b" stays listed without a value, which readAll skips. An unreadable index
// stops the write before anything changes.
QCoro::Task<SecureStoreResult<>> KeychainSecureStore::write(QString key, QString value)
{
    using R = SecureStoreResult<>;
    if (isReserved(key))
        co_return R::fail(reservedKeyError(key));
    co_await waitTurn();
    const Turn turn(this);

    // The name goes into the index first: a value is never stored unlisted.
    auto index = co_await readIndex();
    if (index.isError())
        co_return R::fail(index.error());
    // Overwriting a listed key leaves the index alone.
    if (!index.value().contains(key)) {
        QStringList names = std::move(index).value();
        names.append(key);
        const auto listed = co_await writeIndex(std::move(names));
        if (listed.isError())
            co_return listed;
    }
    co_return co_await writeEntry(std::move(key), std::move(value));
}

// Succeeds for a key that has no entry. If the index update fails after the deletion, calling it
// again completes the work, because deleting a missing entry succeeds.
QCoro::Task<SecureStoreResult<>> KeychainSecureStore::remove(QString key)
{
    using R = SecureStoreResult<>;
    if (isReserved(key))
        co_return R::fail(reservedKeyError(key));
    co_await waitTurn();
    const Turn turn(this);

    // The name leaves the index only once the value is gone.
    const auto deleted = co_await deleteEntry(key);
    if (deleted.isError())
        co_return deleted;
    auto index = co_await readIndex();
    if (index.isError())
        co_return R::fail(index.error());
    QStringList names = std::move(index).value();
    if (names.removeAll(key) == 0)
        co_return R::ok();
    co_return co_await writeIndex(std::move(names));
}

// Reads one entry after another, each job with its own time limit: three names mean four jobs,
// counting the index. The first failure discards what was gathered, so the caller gets everything
// or an error.
QCoro::Task<SecureStoreResult<QMap<QString, QString>>> KeychainSecureStore::readAll()
{
    using R = SecureStoreResult<QMap<QString, QString>>;
    co_await waitTurn();
    const Turn turn(this);

    const auto index = co_await readIndex();
    if (index.isError())
        co_return R::fail(index.error());
    QMap<QString, QString> values;
    for (const QString &name : index.value()) {
        auto value = co_await readEntry(name);
        if (value.isError())
            co_return R::fail(value.error());
        // A listed name without a value is what an interrupted write leaves behind.
        if (value.value())
            values.insert(name, *std::move(value).value());
    }
    co_return R::ok(std::move(values));
}

// The index goes last, so a run that fails halfway can be repeated: names already deleted count as
// deleted again, and the rest are still listed.
QCoro::Task<SecureStoreResult<>> KeychainSecureStore::removeAll()
{
    using R = SecureStoreResult<>;
    co_await waitTurn();
    const Turn turn(this);

    const auto index = co_await readIndex();
    if (index.isError()) {
        // Only malformed content is dropped. After a timeout or keychain error the index may be
        // intact, so it stays.
        if (index.error() == unreadableIndexError()) {
            // Nothing says which entries the index named; drop it so the store can be used
            // again, and still report that entries may be left behind.
            co_await deleteEntry(indexKey());
        }
        co_return R::fail(index.error());
    }
    for (const QString &name : index.value()) {
        const auto deleted = co_await deleteEntry(name);
        if (deleted.isError())
            co_return deleted; // the index still lists every name not yet confirmed gone
    }
    co_return co_await deleteEntry(indexKey());
}

QCoro::Task<SecureStoreResult<std::optional<QString>>> KeychainSecureStore::readEntry(QString key)
{
    using R = SecureStoreResult<std::optional<QString>>;
    // The gate takes ownership of the job on submission, so it is not deleted here.
    auto *job = new QKeychain::ReadPasswordJob(m_serviceName);
    job->setKey(key);
    JobOutcome outcome = co_await JobCall(job, m_timeLimit);
    switch (outcome.kind) {
    case JobOutcome::Kind::Done:
        co_return R::ok(std::move(outcome.text));
    case JobOutcome::Kind::NotFound:
        co_return R::ok(std::nullopt);
    default:
        co_return R::fail(jobError("read", key, outcome, m_timeLimit));
    }
}

// A timeout does not prove that nothing was stored: a job that had already started runs on, and
// its value may still arrive in the keychain.
QCoro::Task<SecureStoreResult<>> KeychainSecureStore::writeEntry(QString key, QString value)
{
    using R = SecureStoreResult<>;
    auto *job = new QKeychain::WritePasswordJob(m_serviceName);
    job->setKey(key);
    job->setTextData(value);
    const JobOutcome outcome = co_await JobCall(job, m_timeLimit);
    if (outcome.kind == JobOutcome::Kind::Done)
        co_return R::ok();
    co_return R::fail(jobError("write", key, outcome, m_timeLimit));
}

// A missing entry counts as deleted. The repeatable removals and writeIndex with an empty list
// depend on that.
QCoro::Task<SecureStoreResult<>> KeychainSecureStore::deleteEntry(QString key)
{
    using R = SecureStoreResult<>;
    auto *job = new QKeychain::DeletePasswordJob(m_serviceName);
    job->setKey(key);
    const JobOutcome outcome = co_await JobCall(job, m_timeLimit);
    if (outcome.kind == JobOutcome::Kind::Done || outcome.kind == JobOutcome::Kind::NotFound)
        co_return R::ok();
    co_return R::fail(jobError("delete", key, outcome, m_timeLimit));
}

// No index entry means no names yet. Anything other than an array of strings is refused as a
// whole: write and remove store back the list they read, so a skipped element would be lost for
// good.
QCoro::Task<SecureStoreResult<QStringList>> KeychainSecureStore::readIndex()
{
    using R = SecureStoreResult<QStringList>;
    const auto stored = co_await readEntry(indexKey());
    if (stored.isError())
        co_return R::fail(stored.error());
    if (!stored.value())
        co_return R::ok();
    const QJsonDocument document = QJsonDocument::fromJson(stored.value()->toUtf8());
    if (!document.isArray())
        co_return R::fail(unreadableIndexError());
    QStringList names;
    for (const QJsonValue &name : document.array()) {
        if (!name.isString())
            co_return R::fail(unreadableIndexError());
        names.append(name.toString());
    }
    co_return R::ok(std::move(names));
}

// Stores "b", "a", "b" as ["a","b"], so the same set of names gives the same text whatever its
// order. An empty list removes the entry, which readIndex reads as an empty list.
QCoro::Task<SecureStoreResult<>> KeychainSecureStore::writeIndex(QStringList names)
{
    names.sort();
    names.removeDuplicates();
    if (names.isEmpty())
        co_return co_await deleteEntry(indexKey());
    const QByteArray text = QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact);
    co_return co_await writeEntry(indexKey(), QString::fromUtf8(text));
}

} // namespace kelmor::secure_storage
