#pragma once

#include "core/storage/collection_schema.h"
#include "core/storage/store_error.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

struct sqlite3;

namespace kelmor::storage {

template <typename T>
class Collection;
class ObjectStore;

// One condition of a query: an SQL fragment over quoted column names with "?" for
// each value, which is always bound, never spliced into the text.
struct QueryCondition {
    QString sql;
    QList<QueryValue> values;
};

struct QuerySort {
    QString property;
    bool descending = false;
};

struct QueryDefinition {
    QList<QueryCondition> conditions; // joined by "and"
    QList<QuerySort> sort;            // rows of equal keys keep id order
    qint64 limit = -1;
    qint64 offset = 0;
};

// The condition of a unique index that leaves absent keys out ("<key> <> <absent>"), or
// "" for an index over every row. Its constant comes from the schema, never from data.
QString partialIndexCondition(const IndexInfo &index);

namespace detail {
struct WatchEntry {
    QString collection;
    QPointer<QObject> context;
    bool hasContext = false;
    bool active = true;
    std::function<void()> rerun;
};

template <typename R>
struct TxnResult {
    using Type = R;
};
template <>
struct TxnResult<void> {
    using Type = StoreResult<Unit>;
};
} // namespace detail

// A running watch of a query. The watch ends when the handle is destroyed or cancelled,
// when its context object dies, or when the store closes.
class QueryWatch {
public:
    QueryWatch() = default;
    explicit QueryWatch(std::shared_ptr<detail::WatchEntry> entry);
    QueryWatch(QueryWatch &&) noexcept = default;
    QueryWatch &operator=(QueryWatch &&other) noexcept;
    QueryWatch(const QueryWatch &) = delete;
    QueryWatch &operator=(const QueryWatch &) = delete;
    ~QueryWatch();

    void cancel();
    bool isActive() const;

private:
    std::shared_ptr<detail::WatchEntry> m_entry;
};

// The local object store: SQLite under typed collections. One connection, used on the
// thread the store belongs to: the one that opened it, or the one it was then moved to
// (moveToThread) before anything else used it. Writes happen only inside writeTxn(); watchers of a collection
// run after every committed transaction that changed it, never after a rollback.
class ObjectStore : public QObject {
    Q_OBJECT
public:
    ~ObjectStore() override;

    // Opens (creating when missing) the database "<directory>/<name>.sqlite" with the
    // given collections, adding missing tables, columns and indexes. The open instance
    // is registered under `name` until it is closed.
    static StoreResult<std::shared_ptr<ObjectStore>> open(const QString &directory,
                                                          const QString &name,
                                                          const QList<const CollectionSchemaInfo *> &schemas);
    // The open instance of that name, or null.
    static std::shared_ptr<ObjectStore> instance(const QString &name);
    static QString databaseFileName(const QString &name);

    const QString &name() const { return m_name; }
    const QString &directory() const { return m_directory; }
    QString path() const;
    bool isOpen() const { return m_db != nullptr; }
    // This open made the database file: nothing was stored before it.
    bool isNew() const { return m_new; }
    // A statement found the database file damaged (StoreError::isDamagedStore): the
    // first such failure, or nothing.
    const std::optional<StoreError> &damage() const { return m_damage; }
    // Ends every watch and closes the database; the instance name becomes free.
    StoreResult<Unit> close();

    template <typename T>
    Collection<T> collection();

    // Runs `body` in one write transaction. `body` returns void or a StoreResult; the
    // transaction is rolled back when it returns a failure, throws, or when any write
    // inside it failed (later writes of a failed transaction do nothing and report that
    // first failure). Transactions do not nest.
    template <typename F>
    auto writeTxn(F &&body) -> typename detail::TxnResult<std::invoke_result_t<F &>>::Type;
    bool inWriteTxn() const { return m_inTxn; }

    // ---- used by Collection and the queries --------------------------------------
    const CollectionSchemaInfo *schemaNamed(const QString &collection) const;
    // Rows of the query: column 0 is the id, then the properties in index order (or
    // only `property` when given). `onRow` is called for each row.
    StoreResult<Unit> selectRows(const CollectionSchemaInfo &schema, const QueryDefinition &definition,
                                 const QString &property,
                                 const std::function<void(sqlite3_stmt *)> &onRow);
    StoreResult<qint64> countRows(const CollectionSchemaInfo &schema, const QueryDefinition &definition);
    StoreResult<qint64> deleteRows(const CollectionSchemaInfo &schema, const QueryDefinition &definition);
    // Registers a watch and runs `rerun` once at once.
    QueryWatch watchCollection(const QString &collection, QObject *context, std::function<void()> rerun);
    // Inside a write transaction that has not failed: ok; otherwise the transaction's
    // first failure. Outside a write transaction: a programming error (throws).
    StoreResult<Unit> writeAllowed();
    // Fails the running transaction with `error` (it will roll back) and hands it back.
    StoreError rejectWrite(const StoreError &error);

Q_SIGNALS:
    // After a commit, with the collections the transaction changed.
    void committed(const QStringList &collections);
    // Once, the first time any statement finds the database file damaged (see damage()).
    // Emitted from inside the failing call: a receiver that closes the store connects
    // with Qt::QueuedConnection.
    void damaged();

private:
    ObjectStore(QString directory, QString name);

    StoreResult<Unit> beginWriteTxn();
    StoreResult<Unit> commitWriteTxn();
    void abortWriteTxn();
    StoreResult<Unit> ensureSchema(const CollectionSchemaInfo &schema);
    StoreResult<Unit> exec(const QString &sql);
    void recordFailure(const StoreError &error);
    StoreError engineError(const QString &what);
    // Every failure the engine reports passes here: a damaged file is noted once.
    StoreError classified(StoreError error);
    // Reads the first row of every table, which finds a table whose root is damaged.
    StoreResult<Unit> probeTables();
    friend class PutRun;

    sqlite3_stmt *statement(const QString &sql, bool *transient);
    void release(sqlite3_stmt *statement, bool transient);
    QString buildWhere(const CollectionSchemaInfo &schema, const QueryDefinition &definition) const;
    void notifyWatchers(const QSet<QString> &collections);

    QString m_directory;
    QString m_name;
    sqlite3 *m_db = nullptr;
    QHash<QString, const CollectionSchemaInfo *> m_schemas;
    QHash<QString, sqlite3_stmt *> m_statements;
    QHash<const CollectionSchemaInfo *, QString> m_putSql;
    QSet<sqlite3_stmt *> m_busy;
    bool m_inTxn = false;
    bool m_new = false;
    std::optional<StoreError> m_txnError;
    QSet<QString> m_touched;
    std::vector<std::weak_ptr<detail::WatchEntry>> m_watchers;
    std::optional<StoreError> m_damage;
};

// A run of puts into one collection of an open store through the collection's put
// statement, taken from the store once for the whole run and handed back when the run
// ends. Made only inside a write transaction (a programming error otherwise, as for
// every write).
class PutRun {
public:
    PutRun(ObjectStore &store, const CollectionSchemaInfo &schema);
    ~PutRun();
    PutRun(const PutRun &) = delete;
    PutRun &operator=(const PutRun &) = delete;

    // Ok while the transaction has not failed; otherwise its first failure. Nothing
    // else may be called when it is a failure.
    const StoreResult<Unit> &allowed() const { return m_allowed; }

    // Writes one row: its id (or kAutoIncrement for the next free one), then the
    // properties in index order as `bindProperties(RowWriter &)` binds them. Hands back
    // the row's id; a failure fails the transaction.
    template <typename Bind>
    StoreResult<qint64> put(qint64 id, Bind &&bindProperties)
    {
        if (!m_statement) {
            if (auto prepared = prepare(); !prepared)
                return StoreResult<qint64>::fail(prepared.error());
        }
        RowWriter writer(m_statement);
        if (id == kAutoIncrement)
            writer.writeNull();
        else
            writer.writeInteger(id);
        bindProperties(writer);
        return step(writer);
    }

private:
    StoreResult<Unit> prepare();
    StoreResult<qint64> step(const RowWriter &writer);

    ObjectStore &m_store;
    const CollectionSchemaInfo &m_schema;
    StoreResult<Unit> m_allowed;
    sqlite3_stmt *m_statement = nullptr;
    bool m_transient = false;
    bool m_wrote = false;
};

template <typename F>
auto ObjectStore::writeTxn(F &&body) -> typename detail::TxnResult<std::invoke_result_t<F &>>::Type
{
    using R = std::invoke_result_t<F &>;
    using Out = typename detail::TxnResult<R>::Type;
    if (auto begun = beginWriteTxn(); !begun)
        return Out::fail(begun.error());
    std::optional<Out> out;
    try {
        if constexpr (std::is_void_v<R>) {
            body();
            out.emplace(Out::ok(Unit{}));
        } else {
            out.emplace(body());
        }
    } catch (...) {
        abortWriteTxn();
        throw;
    }
    if (out->isError()) {
        abortWriteTxn();
        return std::move(*out);
    }
    if (auto done = commitWriteTxn(); !done)
        return Out::fail(done.error());
    return std::move(*out);
}

} // namespace kelmor::storage
