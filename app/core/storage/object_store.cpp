/*
 * Keeps collections in one SQLite file. open() prepares the directory and file, brings each table
 * and its indexes in line with the schemas in one transaction and registers the store by name.
 * Writes go between beginWriteTxn() and commitWriteTxn(); they note the collections they touch and
 * the first failure, which turns the commit into a rollback. After a successful commit the watches
 * of the touched collections run again. Reads and writes share a cache of prepared statements,
 * borrowed with statement() and given back with release(). close() ends all of this and frees the
 * name.
 */
#include "core/storage/object_store.h"

#include "core/logging/log.h"
#include "core/utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <sqlite3.h>

#include <map>
#include <stdexcept>

namespace kelmor::storage {

namespace {

// The stores open in this process, by name. The weak pointer gives out shared ownership without
// keeping a store alive; the raw pointer still identifies a store inside its own destructor, when
// the weak one has already expired.
struct Registry {
    QMutex mutex;
    std::map<QString, std::pair<ObjectStore *, std::weak_ptr<ObjectStore>>> open;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

// Table and column names cannot be bound as parameters, so they are quoted into the SQL text. A
// quote inside is doubled: a"b becomes "a""b".
QString quoted(const QString &identifier)
{
    QString text = identifier;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// Bools are stored as 0 or 1 and date-times as microseconds, so both share INTEGER with plain
// integers.
QString columnType(PropertyKind kind)
{
    switch (kind) {
    case PropertyKind::Double:
        return QStringLiteral("REAL");
    case PropertyKind::Text:
    case PropertyKind::EmbeddedList:
        return QStringLiteral("TEXT");
    case PropertyKind::Integer:
    case PropertyKind::Bool:
    case PropertyKind::DateTime:
        break;
    }
    return QStringLiteral("INTEGER");
}

// SQLite index names are unique across the whole database, not per table, so the collection name
// goes in front. ensureSchema() also uses this prefix to recognise the indexes it may drop.
QString indexSqlName(const CollectionSchemaInfo &schema, const IndexInfo &index)
{
    return schema.name + QStringLiteral("__") + index.name;
}

// The constant that marks an absent key in a partial unique index. It comes from the
// schema (code), never from data.
QString absentKeyLiteral(const QueryValue &value)
{
    if (std::holds_alternative<qint64>(value))
        return QString::number(std::get<qint64>(value));
    if (std::holds_alternative<QString>(value)) {
        QString text = std::get<QString>(value);
        // The condition of a partial index cannot hold bound parameters, so the text is written as
        // a literal: it's becomes 'it''s'.
        text.replace(u'\'', QStringLiteral("''"));
        return u'\'' + text + u'\'';
    }
    return {};
}

} // namespace

// Gives an empty string when the index covers every row. With a first key property "code" and the
// absent key 0 it gives "code" <> 0. A row whose first key is NULL stays out of the index too,
// because the comparison then yields NULL.
QString partialIndexCondition(const IndexInfo &index)
{
    if (std::holds_alternative<std::monostate>(index.absentKey) || index.properties.isEmpty())
        return {};
    return quoted(index.properties.first()) + QStringLiteral(" <> ") + absentKeyLiteral(index.absentKey);
}

namespace {

QString partialCondition(const IndexInfo &index)
{
    return partialIndexCondition(index);
}

// ensureSchema() compares this text with the one SQLite stored, so a change here, even of spacing
// in the column list, rebuilds existing indexes at the next open.
QString createIndexSql(const CollectionSchemaInfo &schema, const IndexInfo &index)
{
    QStringList columns;
    for (const QString &p : index.properties)
        columns << quoted(p);
    QString sql = QStringLiteral("CREATE ") + (index.unique ? QStringLiteral("UNIQUE ") : QString())
        + QStringLiteral("INDEX ") + quoted(indexSqlName(schema, index)) + QStringLiteral(" ON ")
        + quoted(schema.name) + QStringLiteral(" (") + columns.join(QStringLiteral(", ")) + u')';
    const QString partial = partialCondition(index);
    if (!partial.isEmpty())
        sql += QStringLiteral(" WHERE ") + partial;
    return sql;
}

// True also when there is no unique index. INSERT OR REPLACE acts on every unique constraint of
// the table at once, so one index that must reject duplicates rules it out.
bool allUniqueIndexesReplace(const CollectionSchemaInfo &schema)
{
    for (const IndexInfo &index : schema.indexes) {
        if (index.unique && !index.replace)
            return false;
    }
    return true;
}

// The parameters are the id and then the properties in schema order, so two properties give VALUES
// (?, ?, ?). Whoever binds a row must keep to that order.
QString putStatementSql(const CollectionSchemaInfo &schema)
{
    QStringList columns{QStringLiteral("\"id\"")};
    QStringList marks{QStringLiteral("?")};
    QStringList updates;
    for (const PropertyInfo &p : schema.properties) {
        columns << quoted(p.name);
        marks << QStringLiteral("?");
        updates << quoted(p.name) + QStringLiteral(" = excluded.") + quoted(p.name);
    }
    const QString insert = QStringLiteral(" (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
        + marks.join(QStringLiteral(", ")) + u')';
    // A stored row of the same id, or of the same key of a unique index that replaces,
    // is replaced; a unique index that does not replace makes the put fail.
    if (allUniqueIndexesReplace(schema))
        return QStringLiteral("INSERT OR REPLACE INTO ") + quoted(schema.name) + insert;
    // "excluded" is SQLite's name for the row that was to be inserted, so a conflict on the id
    // overwrites each property in place.
    return QStringLiteral("INSERT INTO ") + quoted(schema.name) + insert
        + QStringLiteral(" ON CONFLICT (\"id\") DO UPDATE SET ") + updates.join(QStringLiteral(", "));
}

} // namespace

// ---- QueryWatch ---------------------------------------------------------------------

QueryWatch::QueryWatch(std::shared_ptr<detail::WatchEntry> entry)
    : m_entry(std::move(entry))
{
}

// The watch held so far ends before the other is taken over. The moved-from object keeps no entry,
// so its destructor ends nothing.
QueryWatch &QueryWatch::operator=(QueryWatch &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

QueryWatch::~QueryWatch()
{
    cancel();
}

// A running notification may hold the entry as well, so it is switched off before it is let go.
// Clearing rerun frees what the callback captured. A second call does nothing.
void QueryWatch::cancel()
{
    if (m_entry) {
        m_entry->active = false;
        m_entry->rerun = nullptr;
        m_entry.reset();
    }
}

// hasContext tells a watch made without a context from one whose context pointer has since become
// null; only the latter counts as ended.
bool QueryWatch::isActive() const
{
    return m_entry && m_entry->active && (!m_entry->hasContext || m_entry->context);
}

// ---- ObjectStore --------------------------------------------------------------------

ObjectStore::ObjectStore(QString directory, QString name)
    : m_directory(std::move(directory))
    , m_name(std::move(name))
{
}

ObjectStore::~ObjectStore()
{
    close();
}

QString ObjectStore::databaseFileName(const QString &name)
{
    return name + QStringLiteral(".sqlite");
}

QString ObjectStore::path() const
{
    return QDir(m_directory).filePath(databaseFileName(m_name));
}

// Gives null when no store of that name is open. The caller becomes a co-owner, which keeps the
// object alive but does not stop others from closing it.
std::shared_ptr<ObjectStore> ObjectStore::instance(const QString &name)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    const auto it = r.open.find(name);
    if (it == r.open.end())
        return nullptr;
    return it->second.second.lock();
}

StoreResult<std::shared_ptr<ObjectStore>> ObjectStore::open(const QString &directory, const QString &name,
                                                            const QList<const CollectionSchemaInfo *> &schemas)
{
    using R = StoreResult<std::shared_ptr<ObjectStore>>;
    {
        Registry &r = registry();
        QMutexLocker locker(&r.mutex);
        const auto it = r.open.find(name);
        // An entry whose weak pointer has expired belongs to a store on its way out and does not
        // block the name.
        if (it != r.open.end() && !it->second.second.expired())
            return R::fail(StoreError::state(QStringLiteral("Instance has already been opened: ") + name));
    }
    if (!makePrivatePath(directory))
        return R::fail(StoreError::fileSystem(QStringLiteral("Cannot create the store directory"), directory));

    std::shared_ptr<ObjectStore> store(new ObjectStore(directory, name));
    // SQLite gives its journal and shared-memory files the database file's mode, so a
    // database made owner-only here (or made so when an earlier start left it readable)
    // keeps its side files private too. An empty file is a database without tables.
    {
        QFile database(store->path());
        if (!database.exists()) {
            store->m_new = true;
            if (openPrivateFile(database, QIODevice::WriteOnly))
                database.close();
        } else {
            restrictToOwner(store->path());
        }
    }
    const QByteArray file = store->path().toUtf8();
    sqlite3 *db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use the
    // store at the same time.
    const int rc = sqlite3_open_v2(file.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still hand back a connection that carries the message and has to be
        // closed, so the text is read first. Without a connection it comes from the result code.
        StoreError error = StoreError::database(
            QStringLiteral("Cannot open the store: ") + QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)),
            rc);
        error.path = store->path();
        sqlite3_close(db);
        return R::fail(error);
    }
    store->m_db = db;
    sqlite3_extended_result_codes(db, 1);
    // Another process (a background task) may hold the database for a moment.
    sqlite3_busy_timeout(db, 10000);

    // From here on the store owns a live connection, so each failure goes through close().
    auto fail = [&store](StoreError error) {
        store->close();
        return R::fail(std::move(error));
    };
    // A rollback journal keeps the database in one file between transactions, so a byte
    // copy of the closed file is always a whole database.
    if (auto r = store->exec(QStringLiteral("PRAGMA journal_mode=DELETE")); !r)
        return fail(r.error());
    // The write lock is taken at once, so no other process changes the tables between reading the
    // stored layout and altering it. One transaction covers all collections, so a failure leaves
    // the old layout whole.
    if (auto r = store->exec(QStringLiteral("BEGIN IMMEDIATE")); !r)
        return fail(r.error());
    for (const CollectionSchemaInfo *schema : schemas) {
        // The pointer is kept, not a copy, so the schemas must outlive the store.
        store->m_schemas.insert(schema->name, schema);
        if (auto r = store->ensureSchema(*schema); !r) {
            // The transaction was begun through exec(), so m_inTxn is false and close() does not
            // call abortWriteTxn(); the rollback is issued here instead.
            store->exec(QStringLiteral("ROLLBACK"));
            return fail(r.error());
        }
    }
    if (auto r = store->exec(QStringLiteral("COMMIT")); !r) {
        store->exec(QStringLiteral("ROLLBACK"));
        return fail(r.error());
    }
    // A table whose root page is damaged fails here, so such a store never opens; damage
    // deeper in the file is found by the first statement that meets it (damaged()).
    // Checking every page (PRAGMA quick_check) would read the whole file on every start.
    if (auto r = store->probeTables(); !r)
        return fail(r.error());

    {
        Registry &r = registry();
        QMutexLocker locker(&r.mutex);
        // Registered last, so instance() does not hand out a store whose opening is unfinished or
        // has failed.
        r.open[name] = {store.get(), store};
    }
    return R::ok(store);
}

// Without a connection this reports success, so closing twice does no harm. The order matters: the
// transaction is rolled back while the connection is alive, and cached statements are finalised
// before sqlite3_close, which refuses to close while any remain.
StoreResult<Unit> ObjectStore::close()
{
    if (!m_db)
        return storeOk();
    if (m_inTxn)
        abortWriteTxn();
    // The entries can outlive the store inside their QueryWatch objects, so each is switched off
    // and its callback freed.
    for (const auto &weak : m_watchers) {
        if (auto entry = weak.lock()) {
            entry->active = false;
            entry->rerun = nullptr;
        }
    }
    m_watchers.clear();
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    m_busy.clear();
    const int rc = sqlite3_close(m_db);
    StoreResult<Unit> result = storeOk();
    // After a failed sqlite3_close the connection is still open, so its message can be read.
    // sqlite3_close_v2 then gives it up, and SQLite frees it once the last statement is finalised.
    if (rc != SQLITE_OK) {
        result = StoreResult<Unit>::fail(
            StoreError::database(QStringLiteral("Cannot close the store: ") + QString::fromUtf8(sqlite3_errmsg(m_db)), rc));
        sqlite3_close_v2(m_db);
    }
    m_db = nullptr;
    {
        Registry &r = registry();
        QMutexLocker locker(&r.mutex);
        const auto it = r.open.find(m_name);
        // The name may by now belong to a newer store, opened after this one's weak pointer
        // expired; comparing addresses keeps that entry.
        if (it != r.open.end() && it->second.first == this)
            r.open.erase(it);
    }
    return result;
}

const CollectionSchemaInfo *ObjectStore::schemaNamed(const QString &collection) const
{
    return m_schemas.value(collection, nullptr);
}

// Call it right after the failing call, since later calls on the connection can overwrite the
// error. It may emit damaged() through classified().
StoreError ObjectStore::engineError(const QString &what)
{
    const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_MISUSE;
    const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("store is closed");
    return classified(StoreError::database(what + QStringLiteral(": ") + detail, code));
}

StoreError ObjectStore::classified(StoreError error)
{
    if (!error.isDamagedStore())
        return error;
    if (error.path.isEmpty())
        error.path = path();
    if (!m_damage) {
        // Remembered before the signal goes out, so a slot that meets the damage again does not
        // set off a second signal.
        m_damage = error;
        qCWarning(lcStorage).noquote() << "the store file is damaged:" << error.toString();
        Q_EMIT damaged();
    }
    return error;
}

// Reading at most one row makes SQLite load the table's root page; an empty table passes.
StoreResult<Unit> ObjectStore::probeTables()
{
    for (const CollectionSchemaInfo *schema : std::as_const(m_schemas)) {
        // NOT INDEXED: the ids alone would be read from a covering index instead.
        if (auto r = exec(QStringLiteral("SELECT \"id\" FROM ") + quoted(schema->name)
                          + QStringLiteral(" NOT INDEXED LIMIT 1"));
            !r)
            return r;
    }
    return storeOk();
}

StoreResult<Unit> ObjectStore::exec(const QString &sql)
{
    if (!m_db)
        return StoreResult<Unit>::fail(StoreError::state(QStringLiteral("The store is closed")));
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite allocated the message, so it is freed here, after its text was copied. Freeing
        // null does nothing.
        sqlite3_free(message);
        return StoreResult<Unit>::fail(classified(StoreError::database(text, rc)));
    }
    return storeOk();
}

// Columns that left the schema stay in the table, and an existing column keeps its declared type
// even when the property's kind has changed. open() calls this inside its transaction, so a
// half-changed layout is not committed.
StoreResult<Unit> ObjectStore::ensureSchema(const CollectionSchemaInfo &schema)
{
    const QString table = quoted(schema.name);
    // AUTOINCREMENT keeps SQLite from giving the id of a deleted row to a new one.
    QStringList columns{QStringLiteral("\"id\" INTEGER PRIMARY KEY AUTOINCREMENT")};
    for (const PropertyInfo &p : schema.properties)
        columns << quoted(p.name) + u' ' + columnType(p.kind);
    if (auto r = exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + table + QStringLiteral(" (")
                      + columns.join(QStringLiteral(", ")) + u')');
        !r)
        return r;

    // Columns that a stored table lacks are added; their rows read the absent values.
    QSet<QString> present;
    {
        sqlite3_stmt *info = nullptr;
        const QByteArray sql = (QStringLiteral("PRAGMA table_info(") + table + u')').toUtf8();
        if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &info, nullptr) != SQLITE_OK)
            return StoreResult<Unit>::fail(engineError(QStringLiteral("Cannot read the columns of ") + schema.name));
        while (sqlite3_step(info) == SQLITE_ROW)
            present.insert(RowReader(info, 1).text());
        sqlite3_finalize(info);
    }
    for (const PropertyInfo &p : schema.properties) {
        if (present.contains(p.name))
            continue;
        // An added column goes to the end of the stored table, so the table's order can differ
        // from the schema's. Puts and queries therefore name their columns.
        if (auto r = exec(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + quoted(p.name)
                          + u' ' + columnType(p.kind));
            !r)
            return r;
    }

    // Indexes: ours carry the table name as prefix; a changed definition is rebuilt and
    // one that left the schema is dropped.
    QHash<QString, QString> stored;
    {
        sqlite3_stmt *list = nullptr;
        const char *sql = "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?";
        if (sqlite3_prepare_v2(m_db, sql, -1, &list, nullptr) != SQLITE_OK)
            return StoreResult<Unit>::fail(engineError(QStringLiteral("Cannot read the indexes of ") + schema.name));
        RowWriter(list).writeText(schema.name);
        while (sqlite3_step(list) == SQLITE_ROW) {
            // Indexes that SQLite makes itself for a constraint have no SQL text and cannot be
            // dropped, so they are passed over.
            if (!RowReader(list, 1).isNull())
                stored.insert(RowReader(list, 0).text(), RowReader(list, 1).text());
        }
        sqlite3_finalize(list);
    }
    QSet<QString> wanted;
    for (const IndexInfo &index : schema.indexes) {
        const QString sqlName = indexSqlName(schema, index);
        const QString create = createIndexSql(schema, index);
        wanted.insert(sqlName);
        const auto it = stored.constFind(sqlName);
        if (it != stored.constEnd() && it.value() == create)
            continue;
        if (it != stored.constEnd()) {
            if (auto r = exec(QStringLiteral("DROP INDEX ") + quoted(sqlName)); !r)
                return r;
        }
        if (index.unique && index.replace) {
            // Rows that would break the new unique rule: the newest of each key stays.
            QStringList keyColumns;
            // A unique index treats NULLs as distinct, but GROUP BY would put them in one group,
            // and all but one of those rows would be deleted. Rows with a NULL key are therefore
            // left out.
            QStringList keyPresent;
            for (const QString &p : index.properties) {
                keyColumns << quoted(p);
                keyPresent << quoted(p) + QStringLiteral(" IS NOT NULL");
            }
            const QString partial = partialCondition(index);
            if (!partial.isEmpty())
                keyPresent << partial;
            const QString where = keyPresent.join(QStringLiteral(" AND "));
            // With rows 3 and 8 holding the same key, MAX gives 8 and row 3 is deleted.
            if (auto r = exec(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") + where
                              + QStringLiteral(" AND \"id\" NOT IN (SELECT MAX(\"id\") FROM ") + table
                              + QStringLiteral(" WHERE ") + where + QStringLiteral(" GROUP BY ")
                              + keyColumns.join(QStringLiteral(", ")) + u')');
                !r)
                return r;
        }
        // No rows were removed for a unique index that does not replace, so duplicates already
        // stored make this fail, and the opening of the store with it.
        if (auto r = exec(create); !r)
            return r;
    }
    const QString prefix = schema.name + QStringLiteral("__");
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        if (it.key().startsWith(prefix) && !wanted.contains(it.key())) {
            if (auto r = exec(QStringLiteral("DROP INDEX ") + quoted(it.key())); !r)
                return r;
        }
    }
    return storeOk();
}

// Lends out a prepared statement for the SQL text, compiled on first use. Give it back through
// release() with the same transient flag. Null means the SQL could not be prepared, and the reason
// can then be read with engineError().
sqlite3_stmt *ObjectStore::statement(const QString &sql, bool *transient)
{
    *transient = false;
    sqlite3_stmt *cached = m_statements.value(sql, nullptr);
    if (cached && !m_busy.contains(cached)) {
        m_busy.insert(cached);
        return cached;
    }
    sqlite3_stmt *fresh = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(m_db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &fresh, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(fresh);
        return nullptr;
    }
    if (cached) {
        // The cached statement is in use further up the stack; this one is for once.
        *transient = true;
        return fresh;
    }
    m_statements.insert(sql, fresh);
    m_busy.insert(fresh);
    return fresh;
}

// Null is accepted, so a caller whose preparation failed can still call this.
void ObjectStore::release(sqlite3_stmt *statement, bool transient)
{
    if (!statement)
        return;
    if (transient) {
        sqlite3_finalize(statement);
        return;
    }
    // Bindings can be changed only after a reset, and a query left unfinished could keep its read
    // lock. Clearing them means the next borrower does not start with old values.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    m_busy.remove(statement);
}

// A write outside a transaction is a programming error and throws. After one failed write the
// later ones of the transaction are refused with that same error, as the commit will roll back
// anyway.
StoreResult<Unit> ObjectStore::writeAllowed()
{
    if (!m_inTxn)
        throw std::logic_error("a write of the object store outside a write transaction");
    if (m_txnError)
        return StoreResult<Unit>::fail(*m_txnError);
    return storeOk();
}

// Only the first failure is kept, so the commit reports the cause and not one of its consequences.
void ObjectStore::recordFailure(const StoreError &error)
{
    if (m_inTxn && !m_txnError)
        m_txnError = error;
}

StoreError ObjectStore::rejectWrite(const StoreError &error)
{
    recordFailure(error);
    return error;
}

StoreResult<Unit> ObjectStore::beginWriteTxn()
{
    if (m_inTxn)
        throw std::logic_error("write transactions of the object store do not nest");
    if (!m_db)
        return StoreResult<Unit>::fail(StoreError::state(QStringLiteral("The store is closed")));
    // IMMEDIATE takes the write lock now, waiting up to 10 seconds for another process, so such a
    // conflict shows here and not in the middle of the writes.
    if (auto r = exec(QStringLiteral("BEGIN IMMEDIATE")); !r)
        return r;
    m_inTxn = true;
    m_txnError.reset();
    m_touched.clear();
    return storeOk();
}

StoreResult<Unit> ObjectStore::commitWriteTxn()
{
    // A recorded failure turns the commit into a rollback even when the caller ignored the result
    // of that write. The error is copied because abortWriteTxn() clears it.
    if (m_txnError) {
        const StoreError error = *m_txnError;
        abortWriteTxn();
        return StoreResult<Unit>::fail(error);
    }
    if (auto r = exec(QStringLiteral("COMMIT")); !r) {
        abortWriteTxn();
        return r;
    }
    // The transaction is over and its touched set moved out before the watches run, so a callback
    // can start a write transaction of its own.
    m_inTxn = false;
    const QSet<QString> touched = std::move(m_touched);
    m_touched.clear();
    notifyWatchers(touched);
    return storeOk();
}

void ObjectStore::abortWriteTxn()
{
    // SQLite rolls back by itself after some errors, such as a full disk. Autocommit is then on
    // again and a ROLLBACK would fail.
    if (m_db && !sqlite3_get_autocommit(m_db)) {
        if (auto r = exec(QStringLiteral("ROLLBACK")); !r)
            qCWarning(lcStorage) << "rollback failed:" << r.error().toString();
    }
    m_inTxn = false;
    m_txnError.reset();
    m_touched.clear();
}

void ObjectStore::notifyWatchers(const QSet<QString> &collections)
{
    if (collections.isEmpty())
        return;
    QStringList names(collections.begin(), collections.end());
    names.sort();
    Q_EMIT committed(names);

    // The due entries are collected first, because a callback may add to or clear m_watchers and
    // so invalidate the iterator. The shared pointers keep the entries alive through the second
    // loop.
    std::vector<std::shared_ptr<detail::WatchEntry>> due;
    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        auto entry = it->lock();
        if (!entry || !entry->active || (entry->hasContext && !entry->context)) {
            it = m_watchers.erase(it);
            continue;
        }
        if (collections.contains(entry->collection))
            due.push_back(std::move(entry));
        ++it;
    }
    for (const auto &entry : due) {
        // A callback may end other watches or close the store; check again each time.
        if (!m_db || !entry->active || (entry->hasContext && !entry->context) || !entry->rerun)
            continue;
        // A copy is called, because cancel() inside the callback clears entry->rerun and would
        // destroy the function while it runs.
        auto rerun = entry->rerun;
        rerun();
    }
}

// The callback runs once before this returns, so the caller starts from a current result; rerun
// must not be empty. With a null context the watch lasts until its QueryWatch is cancelled or
// destroyed, or the store closes.
QueryWatch ObjectStore::watchCollection(const QString &collection, QObject *context, std::function<void()> rerun)
{
    auto entry = std::make_shared<detail::WatchEntry>();
    entry->collection = collection;
    entry->context = context;
    entry->hasContext = context != nullptr;
    entry->rerun = std::move(rerun);
    m_watchers.push_back(entry);
    QueryWatch watch(entry);
    auto first = entry->rerun;
    first();
    return watch;
}

QString ObjectStore::buildWhere(const CollectionSchemaInfo &schema, const QueryDefinition &definition) const
{
    Q_UNUSED(schema)
    if (definition.conditions.isEmpty())
        return {};
    QStringList parts;
    // The brackets keep an OR inside one condition from spilling into the next: (a = ? OR b = ?)
    // AND (c = ?).
    for (const QueryCondition &c : definition.conditions)
        parts << u'(' + c.sql + u')';
    return QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

namespace {
QString orderBy(const QueryDefinition &definition)
{
    QStringList keys;
    // SQLite sorts NULL as the smallest value, so such rows come first when ascending and last
    // when descending.
    for (const QuerySort &s : definition.sort)
        keys << quoted(s.property) + (s.descending ? QStringLiteral(" DESC NULLS LAST") : QStringLiteral(" ASC"));
    // Rows of equal keys keep id order. "+id" is an expression, not the column, so that
    // the planner picks the index that serves the conditions best instead of the one
    // that happens to deliver rows in id order.
    keys << QStringLiteral("+\"id\" ASC");
    return QStringLiteral(" ORDER BY ") + keys.join(QStringLiteral(", "));
}

// Binds in the order in which buildWhere() wrote the conditions. The parameters of LIMIT and
// OFFSET stand behind these and must be bound afterwards.
void bindConditions(RowWriter &writer, const QueryDefinition &definition)
{
    for (const QueryCondition &c : definition.conditions) {
        for (const QueryValue &v : c.values)
            writer.writeValue(v);
    }
}
} // namespace

// ---- PutRun -------------------------------------------------------------------------

PutRun::PutRun(ObjectStore &store, const CollectionSchemaInfo &schema)
    : m_store(store)
    , m_schema(schema)
    , m_allowed(store.writeAllowed())
{
}

// The statement stays borrowed for the whole run, so a second run into the same collection
// meanwhile gets a transient one.
PutRun::~PutRun()
{
    m_store.release(m_statement, m_transient);
}

// Must succeed before step() is called. The SQL is built once per collection and kept under the
// schema's address.
StoreResult<Unit> PutRun::prepare()
{
    auto cached = m_store.m_putSql.constFind(&m_schema);
    if (cached == m_store.m_putSql.constEnd())
        cached = m_store.m_putSql.insert(&m_schema, putStatementSql(m_schema));
    m_statement = m_store.statement(cached.value(), &m_transient);
    if (!m_statement) {
        return StoreResult<Unit>::fail(
            m_store.rejectWrite(m_store.engineError(QStringLiteral("Cannot prepare a put into ") + m_schema.name)));
    }
    return storeOk();
}

StoreResult<qint64> PutRun::step(const RowWriter &writer)
{
    using R = StoreResult<qint64>;
    // Every parameter is bound again for each row, so the statement is only reset.
    if (writer.status() != 0) {
        // The row is not executed after a failed binding. The failure is recorded, so the
        // transaction cannot commit even if the caller goes on.
        sqlite3_reset(m_statement);
        return R::fail(m_store.rejectWrite(
            StoreError::database(QStringLiteral("Cannot bind a value of ") + m_schema.name, writer.status())));
    }
    if (sqlite3_step(m_statement) != SQLITE_DONE) {
        // The error is read before the reset, which is itself a call on the connection.
        StoreError error = m_store.engineError(QStringLiteral("Cannot put into ") + m_schema.name);
        sqlite3_reset(m_statement);
        return R::fail(m_store.rejectWrite(error));
    }
    sqlite3_reset(m_statement);
    // Noted on the first stored row only, so a run that stored nothing wakes no watch.
    if (!m_wrote) {
        m_wrote = true;
        m_store.m_touched.insert(m_schema.name);
    }
    return R::ok(sqlite3_last_insert_rowid(m_store.m_db));
}

// Column 0 is the id. With an empty property the others follow in schema order; otherwise column 1
// is the one asked for. Rows are passed on as they are read, so onRow may already have seen some
// when an error is returned.
StoreResult<Unit> ObjectStore::selectRows(const CollectionSchemaInfo &schema, const QueryDefinition &definition,
                                          const QString &property,
                                          const std::function<void(sqlite3_stmt *)> &onRow)
{
    if (!m_db)
        return StoreResult<Unit>::fail(StoreError::state(QStringLiteral("The store is closed")));
    QStringList columns{QStringLiteral("\"id\"")};
    if (property.isEmpty()) {
        for (const PropertyInfo &p : schema.properties)
            columns << quoted(p.name);
    } else {
        columns << quoted(schema.property(property).name);
    }
    QString sql = QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM ")
        + quoted(schema.name) + buildWhere(schema, definition) + orderBy(definition);
    // SQLite takes a negative limit as no limit and allows OFFSET only behind LIMIT. A limit of -1
    // with offset 5 thus gives everything after the first five rows.
    const bool paged = definition.limit >= 0 || definition.offset > 0;
    if (paged)
        sql += QStringLiteral(" LIMIT ? OFFSET ?");

    bool transient = false;
    sqlite3_stmt *st = statement(sql, &transient);
    if (!st)
        return StoreResult<Unit>::fail(engineError(QStringLiteral("Cannot prepare a query of ") + schema.name));
    RowWriter writer(st);
    bindConditions(writer, definition);
    if (paged) {
        writer.writeInteger(definition.limit);
        writer.writeInteger(definition.offset);
    }
    if (writer.status() != 0) {
        release(st, transient);
        return StoreResult<Unit>::fail(
            StoreError::database(QStringLiteral("Cannot bind a query value of ") + schema.name, writer.status()));
    }
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            // onRow may run the same query again: this statement is marked busy, so statement()
            // prepares a separate one.
            onRow(st);
            continue;
        }
        if (rc == SQLITE_DONE)
            break;
        // A failed read is not recorded in m_txnError, so it does not by itself turn a surrounding
        // write transaction into a rollback.
        StoreError error = engineError(QStringLiteral("Cannot read ") + schema.name);
        release(st, transient);
        return StoreResult<Unit>::fail(error);
    }
    release(st, transient);
    return storeOk();
}

StoreResult<qint64> ObjectStore::countRows(const CollectionSchemaInfo &schema, const QueryDefinition &definition)
{
    using R = StoreResult<qint64>;
    if (!m_db)
        return R::fail(StoreError::state(QStringLiteral("The store is closed")));
    QString sql;
    const bool paged = definition.limit >= 0 || definition.offset > 0;
    // The page is cut in a subquery, since a LIMIT outside would act on the single row that holds
    // the count. With 12 matching rows, limit 5 and offset 10 the count is 2.
    if (paged) {
        sql = QStringLiteral("SELECT COUNT(*) FROM (SELECT \"id\" FROM ") + quoted(schema.name)
            + buildWhere(schema, definition) + orderBy(definition) + QStringLiteral(" LIMIT ? OFFSET ?)");
    } else {
        sql = QStringLiteral("SELECT COUNT(*) FROM ") + quoted(schema.name) + buildWhere(schema, definition);
    }
    bool transient = false;
    sqlite3_stmt *st = statement(sql, &transient);
    if (!st)
        return R::fail(engineError(QStringLiteral("Cannot prepare a count of ") + schema.name));
    RowWriter writer(st);
    bindConditions(writer, definition);
    if (paged) {
        writer.writeInteger(definition.limit);
        writer.writeInteger(definition.offset);
    }
    const int rc = sqlite3_step(st);
    // COUNT(*) gives one row even for an empty table, so any other code is an error.
    if (rc != SQLITE_ROW) {
        StoreError error = engineError(QStringLiteral("Cannot count ") + schema.name);
        release(st, transient);
        return R::fail(error);
    }
    const qint64 count = sqlite3_column_int64(st, 0);
    release(st, transient);
    return R::ok(count);
}

StoreResult<qint64> ObjectStore::deleteRows(const CollectionSchemaInfo &schema, const QueryDefinition &definition)
{
    using R = StoreResult<qint64>;
    if (auto allowed = writeAllowed(); !allowed)
        return R::fail(allowed.error());
    QString sql;
    const bool paged = definition.limit >= 0 || definition.offset > 0;
    // SQLite accepts LIMIT on a DELETE only when built with an extra option, so the page is picked
    // by id in a subquery. The sort decides which rows go: descending by a date with limit 2
    // deletes the two latest.
    if (paged) {
        sql = QStringLiteral("DELETE FROM ") + quoted(schema.name) + QStringLiteral(" WHERE \"id\" IN (SELECT \"id\" FROM ")
            + quoted(schema.name) + buildWhere(schema, definition) + orderBy(definition) + QStringLiteral(" LIMIT ? OFFSET ?)");
    } else {
        sql = QStringLiteral("DELETE FROM ") + quoted(schema.name) + buildWhere(schema, definition);
    }
    bool transient = false;
    sqlite3_stmt *st = statement(sql, &transient);
    if (!st)
        return R::fail(rejectWrite(engineError(QStringLiteral("Cannot prepare a delete of ") + schema.name)));
    RowWriter writer(st);
    bindConditions(writer, definition);
    if (paged) {
        writer.writeInteger(definition.limit);
        writer.writeInteger(definition.offset);
    }
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        StoreError error = engineError(QStringLiteral("Cannot delete from ") + schema.name);
        release(st, transient);
        return R::fail(rejectWrite(error));
    }
    // Read before another write on this connection can replace the count.
    const qint64 changed = sqlite3_changes64(m_db);
    release(st, transient);
    // A delete that matched nothing leaves the collection out of the set, so its watches do not
    // run for it.
    if (changed > 0)
        m_touched.insert(schema.name);
    return R::ok(changed);
}

} // namespace kelmor::storage
