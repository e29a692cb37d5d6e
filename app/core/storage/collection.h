#pragma once

#include "core/logging/log.h"
#include "core/storage/field_traits.h"
#include "core/storage/object_store.h"

#include <QList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace kelmor::storage {

namespace detail {
template <typename T>
T readObject(const CollectionSchema<T> &schema, sqlite3_stmt *row)
{
    T object{};
    object.*(schema.id) = RowReader(row, 0).integer();
    for (std::size_t i = 0; i < schema.access.size(); ++i) {
        if (schema.access[i].read)
            schema.access[i].read(object, RowReader(row, static_cast<int>(i) + 1));
    }
    return object;
}

// The rows a watched query handed out last time, by id, each with the bytes it was
// decoded from: a row whose stored bytes are unchanged is handed out again as it was,
// and only new and changed rows are decoded.
template <typename T>
struct DecodedRows {
    struct Row {
        std::string bytes;
        T object;
    };
    std::unordered_map<qint64, Row> byId;
};

inline QString quotedColumn(const QString &property)
{
    return u'"' + property + u'"';
}
} // namespace detail

// The values of one property of the rows of a query, in query order.
template <typename T, typename V>
class PropertyQuery {
public:
    PropertyQuery(ObjectStore *store, const CollectionSchema<T> *schema, QueryDefinition definition, QString property)
        : m_store(store)
        , m_schema(schema)
        , m_definition(std::move(definition))
        , m_property(std::move(property))
    {
    }

    StoreResult<QList<V>> findAll() const
    {
        QList<V> values;
        auto r = m_store->selectRows(*m_schema, m_definition, m_property, [&values](sqlite3_stmt *row) {
            V value{};
            FieldTraits<V>::read(RowReader(row, 1), value);
            values.append(std::move(value));
        });
        if (!r)
            return StoreResult<QList<V>>::fail(r.error());
        return StoreResult<QList<V>>::ok(std::move(values));
    }

private:
    ObjectStore *m_store;
    const CollectionSchema<T> *m_schema;
    QueryDefinition m_definition;
    QString m_property;
};

// A query of one collection, built step by step (each step returns an extended copy)
// and then run: find all, find first, count, delete all, property values or watch.
// Property names come from the schema; every value is a bound parameter.
template <typename T, typename Self>
class QueryBuilder {
public:
    QueryBuilder(ObjectStore *store, const CollectionSchema<T> *schema)
        : m_store(store)
        , m_schema(schema)
    {
    }

    Self idEqualTo(qint64 id) const
    {
        return with({QStringLiteral("\"id\" = ?"), {QueryValue(id)}});
    }

    // Equality; a monostate value matches rows where the property is null.
    Self equalTo(const QString &property, const QueryValue &value) const
    {
        if (std::holds_alternative<std::monostate>(value))
            return isNull(property);
        return withIndexHint(with({column(property) + QStringLiteral(" = ?"), {value}}), property, {value});
    }
    Self notEqualTo(const QString &property, const QueryValue &value) const
    {
        return with({column(property) + QStringLiteral(" IS NOT ?"), {value}});
    }
    Self greaterThan(const QString &property, const QueryValue &value, bool include = false) const
    {
        return with({column(property) + (include ? QStringLiteral(" >= ?") : QStringLiteral(" > ?")), {value}});
    }
    Self lessThan(const QString &property, const QueryValue &value, bool include = false) const
    {
        return with({column(property) + (include ? QStringLiteral(" <= ?") : QStringLiteral(" < ?")), {value}});
    }
    Self between(const QString &property, const QueryValue &lower, const QueryValue &upper,
                 bool includeLower = true, bool includeUpper = true) const
    {
        const QString c = column(property);
        return with({c + (includeLower ? QStringLiteral(" >= ?") : QStringLiteral(" > ?")) + QStringLiteral(" AND ")
                         + c + (includeUpper ? QStringLiteral(" <= ?") : QStringLiteral(" < ?")),
                     {lower, upper}});
    }
    Self anyOf(const QString &property, const QList<QueryValue> &values) const
    {
        if (values.isEmpty())
            return with({QStringLiteral("0"), {}});
        QStringList marks;
        for (qsizetype i = 0; i < values.size(); ++i)
            marks << QStringLiteral("?");
        return withIndexHint(
            with({column(property) + QStringLiteral(" IN (") + marks.join(QStringLiteral(", ")) + u')', values}),
            property, values);
    }
    Self isNull(const QString &property) const { return with({column(property) + QStringLiteral(" IS NULL"), {}}); }
    Self isNotNull(const QString &property) const
    {
        return with({column(property) + QStringLiteral(" IS NOT NULL"), {}});
    }

    Self sortBy(const QString &property) const { return withSort(property, false); }
    Self sortByDesc(const QString &property) const { return withSort(property, true); }
    Self limit(qint64 count) const
    {
        Self copy = self();
        copy.m_definition.limit = count;
        return copy;
    }
    Self offset(qint64 count) const
    {
        Self copy = self();
        copy.m_definition.offset = count;
        return copy;
    }

    StoreResult<QList<T>> findAll() const
    {
        QList<T> rows;
        const CollectionSchema<T> *schema = m_schema;
        auto r = m_store->selectRows(*m_schema, m_definition, QString(), [&rows, schema](sqlite3_stmt *row) {
            rows.append(detail::readObject(*schema, row));
        });
        if (!r)
            return StoreResult<QList<T>>::fail(r.error());
        return StoreResult<QList<T>>::ok(std::move(rows));
    }

    // findAll() for a query run again and again: rows whose stored bytes did not change
    // since the last run with `last` are taken from it instead of being decoded again.
    StoreResult<QList<T>> findAll(detail::DecodedRows<T> &last) const
    {
        using Row = typename detail::DecodedRows<T>::Row;
        QList<T> rows;
        std::unordered_map<qint64, Row> current;
        current.reserve(last.byId.size());
        std::string bytes;
        const CollectionSchema<T> *schema = m_schema;
        auto r = m_store->selectRows(*m_schema, m_definition, QString(), [&](sqlite3_stmt *row) {
            const qint64 id = RowReader(row, 0).integer();
            bytes.clear();
            appendRowBytes(row, 1, bytes);
            if (const auto known = last.byId.find(id); known != last.byId.end() && known->second.bytes == bytes) {
                rows.append(known->second.object);
                current.insert_or_assign(id, std::move(known->second));
                return;
            }
            rows.append(detail::readObject(*schema, row));
            current.insert_or_assign(id, Row{bytes, rows.last()});
        });
        if (!r) {
            last.byId.clear();
            return StoreResult<QList<T>>::fail(r.error());
        }
        last.byId = std::move(current);
        return StoreResult<QList<T>>::ok(std::move(rows));
    }

    StoreResult<std::optional<T>> findFirst() const
    {
        auto rows = limit(1).findAll();
        if (!rows)
            return StoreResult<std::optional<T>>::fail(rows.error());
        if (rows.value().isEmpty())
            return StoreResult<std::optional<T>>::ok(std::nullopt);
        return StoreResult<std::optional<T>>::ok(std::move(rows.value().first()));
    }

    StoreResult<qint64> count() const { return m_store->countRows(*m_schema, m_definition); }

    // Deletes the matching rows; only inside a write transaction.
    StoreResult<qint64> deleteAll() const { return m_store->deleteRows(*m_schema, m_definition); }

    template <typename V>
    PropertyQuery<T, V> property(const QString &name) const
    {
        m_schema->property(name); // a programming error when unknown
        return PropertyQuery<T, V>(m_store, m_schema, m_definition, name);
    }

    // Hands the current result to `onResult` at once and again after every committed
    // transaction that changed the collection, until the watch ends (see QueryWatch).
    QueryWatch watch(QObject *context, std::function<void(const QList<T> &)> onResult) const
    {
        const Self query = self();
        auto last = std::make_shared<detail::DecodedRows<T>>();
        return m_store->watchCollection(m_schema->name, context, [query, onResult, last]() {
            auto rows = query.findAll(*last);
            if (!rows) {
                qCWarning(lcStorage) << "watched query failed:" << rows.error().toString();
                return;
            }
            onResult(rows.value());
        });
    }

    const QueryDefinition &definition() const { return m_definition; }

protected:
    const Self &self() const { return static_cast<const Self &>(*this); }

    Self with(QueryCondition condition) const
    {
        Self copy = self();
        copy.m_definition.conditions.append(std::move(condition));
        return copy;
    }

    Self withSort(const QString &property, bool descending) const
    {
        column(property); // a programming error when unknown
        Self copy = self();
        copy.m_definition.sort.append({property, descending});
        return copy;
    }

    // A unique index that leaves absent keys out serves lookups of present keys only when
    // the query states that the key is present; the statement changes no result.
    static Self withIndexHint(Self query, const QString &property, const QList<QueryValue> &values)
    {
        for (const IndexInfo &index : query.m_schema->indexes) {
            if (std::holds_alternative<std::monostate>(index.absentKey) || index.properties.isEmpty()
                || index.properties.first() != property)
                continue;
            if (!values.contains(index.absentKey))
                return query.with({partialIndexCondition(index), {}});
        }
        return query;
    }

    QString column(const QString &property) const
    {
        if (property == QLatin1String("id"))
            return QStringLiteral("\"id\"");
        return detail::quotedColumn(m_schema->property(property).name);
    }

    ObjectStore *m_store;
    const CollectionSchema<T> *m_schema;
    QueryDefinition m_definition;
};

template <typename T>
class BasicQuery : public QueryBuilder<T, BasicQuery<T>> {
public:
    using QueryBuilder<T, BasicQuery<T>>::QueryBuilder;
};

// The typed handle of one collection of an open store.
template <typename T>
class Collection {
public:
    using Query = typename QueryTraits<T>::Query;

    Collection(ObjectStore *store, const CollectionSchema<T> *schema)
        : m_store(store)
        , m_schema(schema)
    {
    }

    ObjectStore &store() const { return *m_store; }
    const CollectionSchema<T> &schema() const { return *m_schema; }

    Query query() const { return Query(m_store, m_schema); }

    StoreResult<std::optional<T>> get(qint64 id) const { return query().idEqualTo(id).findFirst(); }

    // One entry per id, in the given order: the row or nothing.
    StoreResult<QList<std::optional<T>>> getAll(const QList<qint64> &ids) const
    {
        QList<std::optional<T>> out;
        out.reserve(ids.size());
        for (const qint64 id : ids) {
            auto row = get(id);
            if (!row)
                return StoreResult<QList<std::optional<T>>>::fail(row.error());
            out.append(std::move(row.value()));
        }
        return StoreResult<QList<std::optional<T>>>::ok(std::move(out));
    }

    // Writes every property. An object holding kAutoIncrement gets the next free id,
    // written back into it. A stored row of the same id, or of the same key of a unique
    // index that replaces, is replaced. Only inside a write transaction.
    StoreResult<qint64> put(T &object) const
    {
        PutRun run(*m_store, *m_schema);
        if (!run.allowed())
            return StoreResult<qint64>::fail(run.allowed().error());
        return putWith(run, object);
    }

    // Puts each object in order through one run of the put statement; the first failure
    // stops the run and fails the transaction.
    StoreResult<Unit> putAll(QList<T> &objects) const
    {
        PutRun run(*m_store, *m_schema);
        if (!run.allowed())
            return StoreResult<Unit>::fail(run.allowed().error());
        for (T &object : objects) {
            if (auto r = putWith(run, object); !r)
                return StoreResult<Unit>::fail(r.error());
        }
        return storeOk();
    }

    StoreResult<bool> deleteById(qint64 id) const
    {
        auto r = query().idEqualTo(id).deleteAll();
        if (!r)
            return StoreResult<bool>::fail(r.error());
        return StoreResult<bool>::ok(r.value() > 0);
    }

    StoreResult<qint64> deleteAllById(const QList<qint64> &ids) const
    {
        QList<QueryValue> values;
        for (const qint64 id : ids)
            values.append(id);
        return query().anyOf(QStringLiteral("id"), values).deleteAll();
    }

    StoreResult<qint64> clear() const { return query().deleteAll(); }
    StoreResult<qint64> count() const { return query().count(); }

private:
    StoreResult<qint64> putWith(PutRun &run, T &object) const
    {
        const CollectionSchema<T> &schema = *m_schema;
        for (std::size_t i = 0; i < schema.access.size(); ++i) {
            const auto &access = schema.access[i];
            if (access.isSet && !access.isSet(object)) {
                return StoreResult<qint64>::fail(m_store->rejectWrite(StoreError::state(
                    QStringLiteral("Required property '") + schema.properties[static_cast<qsizetype>(i)].name
                    + QStringLiteral("' of ") + schema.name + QStringLiteral(" is not set"))));
            }
        }
        auto r = run.put(object.*(schema.id), [&object, &schema](RowWriter &w) {
            for (const auto &access : schema.access)
                access.write(object, w);
        });
        if (r)
            object.*(schema.id) = r.value();
        return r;
    }

    ObjectStore *m_store;
    const CollectionSchema<T> *m_schema;
};

template <typename T>
Collection<T> ObjectStore::collection()
{
    const CollectionSchema<T> &schema = T::schema();
    if (!m_schemas.contains(schema.name))
        throw std::logic_error("collection " + schema.name.toStdString() + " is not part of this store");
    return Collection<T>(this, &schema);
}

} // namespace kelmor::storage
