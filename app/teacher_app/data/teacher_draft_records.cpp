/*
 * Keeps drafts in the secure store as one row per draft plus an index that maps each draft key to
 * a boolean. True means the row must be there, false that its first write may not have finished.
 * m_index mirrors the stored index, and put() builds the next index from it, so load(), migrate()
 * or clear() has to succeed before the first put(). Calls must run one after another, and the
 * object must outlive their tasks, because members are used again after a suspension.
 */
#include "teacher_app/data/teacher_draft_records.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>

namespace kelmor::teacher {

namespace {

const QString kIndex = QStringLiteral("index");

TeacherDone done(const SecureStoreResult<> &result)
{
    return result.isOk() ? TeacherDone::ok() : TeacherDone::fail(result.error());
}

// A record load() would refuse is never written.
TeacherDone tooLarge()
{
    return TeacherDone::fail(TeacherFailure::state(QStringLiteral("Черновик слишком большой для сохранения.")));
}

} // namespace

TeacherDraftRecords::TeacherDraftRecords(std::shared_ptr<SecureStore> store, QString prefix)
    : m_store(std::move(store))
    , m_prefix(std::move(prefix))
    , m_index(Json::object())
{
}

// Hashing gives every key the same shape, "row_" plus 64 hex digits, whatever its length or
// characters. The key can't be recovered from the suffix, which is why the index holds it in full.
// Changing this mapping would leave rows already stored out of reach.
QString TeacherDraftRecords::rowSuffix(const QString &draftKey)
{
    return QStringLiteral("row_")
        + QString::fromLatin1(QCryptographicHash::hash(draftKey.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The store pointer and key are taken by value so that the coroutine frame owns them while the
// read is suspended.
QCoro::Task<TeacherResult<std::optional<QString>>> readSecureEntry(std::shared_ptr<SecureStore> store, QString key)
{
    QCoro::Task<SecureStoreResult<std::optional<QString>>> reading = store->read(std::move(key));
    SecureStoreResult<std::optional<QString>> result = co_await reading;
    if (result.isError())
        co_return TeacherResult<std::optional<QString>>::fail(std::move(result).error());
    co_return TeacherResult<std::optional<QString>>::ok(std::move(result).value());
}

QCoro::Task<TeacherDone> writeSecureEntry(std::shared_ptr<SecureStore> store, QString key, QString text)
{
    QCoro::Task<SecureStoreResult<>> writing = store->write(std::move(key), std::move(text));
    const SecureStoreResult<> result = co_await writing;
    co_return done(result);
}

QCoro::Task<TeacherDone> removeSecureEntry(std::shared_ptr<SecureStore> store, QString key)
{
    QCoro::Task<SecureStoreResult<>> removing = store->remove(std::move(key));
    const SecureStoreResult<> result = co_await removing;
    co_return done(result);
}

// Not a coroutine itself: the full key is built before the call returns, so the suffix reference
// need not outlive it. write() and remove() work the same way.
QCoro::Task<TeacherResult<std::optional<QString>>> TeacherDraftRecords::read(const QString &suffix)
{
    return readSecureEntry(m_store, m_prefix + suffix);
}

QCoro::Task<TeacherDone> TeacherDraftRecords::write(const QString &suffix, QString text)
{
    return writeSecureEntry(m_store, m_prefix + suffix, std::move(text));
}

QCoro::Task<TeacherDone> TeacherDraftRecords::remove(const QString &suffix)
{
    return removeSecureEntry(m_store, m_prefix + suffix);
}

// A missing index is an error for load(), which passes true, and an empty object for clear(),
// which then has no rows to remove.
QCoro::Task<TeacherResult<Json>> TeacherDraftRecords::readKeys(bool mustExist)
{
    using R = TeacherResult<Json>;
    QCoro::Task<TeacherResult<std::optional<QString>>> reading = read(kIndex);
    TeacherResult<std::optional<QString>> stored = co_await reading;
    if (stored.isError())
        co_return R::fail(std::move(stored).error());
    if (!stored.value()) {
        if (mustExist)
            co_return R::fail(TeacherFailure::format(QStringLiteral("Не удалось прочитать список черновиков.")));
        co_return R::ok(Json::object());
    }
    std::optional<Json> index = json::parse(*stored.value());
    if (!index || !index->is_object())
        co_return R::fail(TeacherFailure::format(QStringLiteral("Не удалось прочитать список черновиков.")));
    // Checked here because load() and put() call get<bool>() on these values, which throws on any
    // other JSON type.
    for (const auto &[key, confirmed] : index->items()) {
        if (!confirmed.is_boolean())
            co_return R::fail(TeacherFailure::type(QStringLiteral("%1: expected a boolean")
                                                       .arg(json::toQString(key))));
    }
    co_return R::ok(std::move(*index));
}

QCoro::Task<TeacherDone> TeacherDraftRecords::setIndex(Json index)
{
    QCoro::Task<TeacherDone> writing = write(kIndex, QString::fromUtf8(json::dump(index)));
    TeacherDone written = co_await writing;
    // Memory follows the store only after a successful write, so a failed one leaves m_index as it
    // was.
    if (written.isOk())
        m_index = std::move(index);
    co_return written;
}

QCoro::Task<TeacherResult<Json>> TeacherDraftRecords::load()
{
    using R = TeacherResult<Json>;
    QCoro::Task<TeacherResult<Json>> readingKeys = readKeys(true);
    TeacherResult<Json> keys = co_await readingKeys;
    if (keys.isError())
        co_return keys;
    const auto unreadableDraft = [] {
        return R::fail(TeacherFailure::format(QStringLiteral("Не удалось прочитать сохранённый черновик.")));
    };
    Json drafts = Json::object();
    qint64 total = 0;
    for (const auto &[key, confirmed] : keys.value().items()) {
        QCoro::Task<TeacherResult<std::optional<QString>>> reading = read(rowSuffix(json::toQString(key)));
        TeacherResult<std::optional<QString>> row = co_await reading;
        if (row.isError())
            co_return R::fail(std::move(row).error());
        if (!row.value()) {
            // A confirmed row that is missing fails the whole load instead of dropping that draft
            // silently.
            if (confirmed.get<bool>())
                co_return unreadableDraft();
            continue; // its first write never completed
        }
        // UTF-8 takes at least a byte per UTF-16 unit, so a record within the caps in
        // bytes, as put() and migrate() write them, is within them here.
        total += row.value()->size();
        // Tested before parsing, so an oversized row is not parsed at all.
        if (row.value()->size() > kMaxDraftBytes || total > kMaxTotalBytes)
            co_return unreadableDraft();
        std::optional<Json> draft = json::parse(*row.value());
        if (!draft || !draft->is_object())
            co_return unreadableDraft();
        drafts[key] = std::move(*draft);
    }
    // Adopted only once every row has been read; a failed load keeps the previous m_index.
    m_index = std::move(keys).value();
    co_return R::ok(std::move(drafts));
}

// The index goes first, so a row is not written without an entry naming it. With an empty index,
// put("a", existed false) stores {"a": false} and then the row; the next put("a", existed true)
// raises the entry to true before rewriting the row; later ones write only the row.
QCoro::Task<TeacherDone> TeacherDraftRecords::put(QString draftKey, QByteArray json, bool existed)
{
    if (json.size() > kMaxDraftBytes)
        co_return tooLarge();
    const std::string key = json::toStd(draftKey);
    const auto entry = m_index.find(key);
    if (entry == m_index.end() || (existed && !entry->get<bool>())) {
        Json index = m_index;
        // False for a key new to the index, even if existed is true; true for one already listed.
        index[key] = entry != m_index.end();
        QCoro::Task<TeacherDone> indexing = setIndex(std::move(index));
        TeacherDone indexed = co_await indexing;
        if (indexed.isError())
            co_return indexed;
    }
    QCoro::Task<TeacherDone> writing = write(rowSuffix(draftKey), QString::fromUtf8(json));
    co_return co_await writing;
}

QCoro::Task<TeacherDone> TeacherDraftRecords::migrate(Json drafts)
{
    // All sizes are checked before clear(), so an oversized draft is refused while the old records
    // are still intact.
    for (const auto &[key, value] : drafts.items()) {
        if (json::dump(value).size() > kMaxDraftBytes)
            co_return tooLarge();
    }
    QCoro::Task<TeacherDone> clearing = clear();
    TeacherDone cleared = co_await clearing;
    if (cleared.isError())
        co_return cleared;
    Json index = Json::object();
    // Entries start as true, before their rows exist, so a migration cut short makes load() fail
    // rather than return only part of the drafts.
    for (const auto &[key, value] : drafts.items())
        index[key] = true;
    QCoro::Task<TeacherDone> indexing = setIndex(std::move(index));
    TeacherDone indexed = co_await indexing;
    if (indexed.isError())
        co_return indexed;
    for (const auto &[key, value] : drafts.items()) {
        QCoro::Task<TeacherDone> writing = write(rowSuffix(json::toQString(key)), QString::fromUtf8(json::dump(value)));
        TeacherDone written = co_await writing;
        if (written.isError())
            co_return written;
    }
    co_return TeacherDone::ok();
}

QCoro::Task<TeacherDone> TeacherDraftRecords::clear()
{
    QCoro::Task<TeacherResult<Json>> readingKeys = readKeys(false);
    TeacherResult<Json> keys = co_await readingKeys;
    if (keys.isError())
        co_return TeacherDone::fail(std::move(keys).error());
    // Rows go before the index: if a removal fails, the stored index still names every row, and a
    // repeated clear() can find the rest.
    for (const auto &[key, confirmed] : keys.value().items()) {
        QCoro::Task<TeacherDone> removing = remove(rowSuffix(json::toQString(key)));
        TeacherDone removed = co_await removing;
        if (removed.isError())
            co_return removed;
    }
    QCoro::Task<TeacherDone> removingIndex = remove(kIndex);
    TeacherDone removed = co_await removingIndex;
    if (removed.isError())
        co_return removed;
    m_index = Json::object();
    co_return TeacherDone::ok();
}

} // namespace kelmor::teacher
