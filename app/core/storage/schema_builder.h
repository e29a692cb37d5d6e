/*
 * Turns record members into schema entries made of plain function pointers, so that code holding a
 * schema can write, read and check an object without knowing its type. A builder's
 * property<&T::member>() splits the member pointer through MemberOf, takes kind and flags from the
 * traits of the member's type, and stores instantiations of the detail functions. Collection
 * members go through FieldTraits to row columns; embedded members go through JsonField and
 * JsonScalar to JSON. The two meet in the list specialization of FieldTraits, which stores a list
 * of embedded objects as one text column. build() sorts the properties by name and moves the
 * schema out, so a builder serves for one build.
 */
#pragma once

// Building collection schemas from record members. Included by the schema sources only.

#include "core/storage/collection_schema.h"
#include "core/storage/field_traits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelmor::storage {

// ---- embedded objects as JSON --------------------------------------------------------

template <typename V>
struct JsonScalar;

template <>
struct JsonScalar<qint64> {
    static void write(JsonWriter &w, qint64 v) { w.integer(v); }
    static std::optional<qint64> read(const QJsonValue &v)
    {
        // Integral numbers are kept exactly; other numbers are no integer. (A stored minimum
        // integer reads the same either way: it is the absent value.)
        if (!v.isDouble())
            return std::nullopt;
        // The fallback doubles as the failure signal: toInteger returns it for a number that is
        // not a whole qint64. So 3.0 reads as 3, while 2.5 yields kMinInteger and is reported as
        // no value.
        const qint64 value = v.toInteger(kMinInteger);
        if (value == kMinInteger)
            return std::nullopt;
        return value;
    }
};

template <>
struct JsonScalar<double> {
    static void write(JsonWriter &w, double v) { w.real(v); }
    static std::optional<double> read(const QJsonValue &v)
    {
        if (v.isDouble())
            return v.toDouble();
        // JSON has no number for infinity, so these two spellings are accepted as text. Other
        // strings, numeric ones such as "1.5" included, give no value.
        if (v.isString()) {
            const QString text = v.toString();
            if (text == QLatin1String("Infinity"))
                return std::numeric_limits<double>::infinity();
            if (text == QLatin1String("-Infinity"))
                return -std::numeric_limits<double>::infinity();
        }
        return std::nullopt;
    }
};

template <>
struct JsonScalar<bool> {
    static void write(JsonWriter &w, bool v) { w.boolean(v); }
    static std::optional<bool> read(const QJsonValue &v)
    {
        if (v.isBool())
            return v.toBool();
        return std::nullopt;
    }
};

template <>
struct JsonScalar<QString> {
    static void write(JsonWriter &w, const QString &v) { w.text(v); }
    static std::optional<QString> read(const QJsonValue &v)
    {
        if (!v.isString())
            return std::nullopt;
        return v.toString();
    }
};

template <>
struct JsonScalar<DateTime> {
    static void write(JsonWriter &w, const DateTime &v) { w.integer(v.microsecondsSinceEpoch()); }
    static std::optional<DateTime> read(const QJsonValue &v)
    {
        // The integer rules apply to the microsecond count too: a fractional number or a text
        // gives no date.
        const auto us = JsonScalar<qint64>::read(v);
        if (!us)
            return std::nullopt;
        return DateTime::fromMicrosecondsSinceEpoch(*us, false);
    }
};

// The JSON form of a plain member that can be neither null nor unset. A missing key, a null and a
// value of the wrong type end alike: the member gets the codec's absent value, replacing whatever
// it held before.
template <typename M>
struct JsonField {
    using Codec = ScalarCodec<M>;
    static constexpr PropertyKind kind = Codec::kind;
    static constexpr bool nullable = false;
    static constexpr bool required = false;
    static void write(JsonWriter &w, const M &v) { JsonScalar<M>::write(w, v); }
    static void read(const QJsonValue *v, M &out)
    {
        std::optional<M> value = v ? JsonScalar<M>::read(*v) : std::nullopt;
        out = value ? std::move(*value) : Codec::absent();
    }
    static bool isSet(const M &) { return true; }
};

template <typename V>
struct JsonField<std::optional<V>> {
    using Codec = ScalarCodec<V>;
    static constexpr PropertyKind kind = Codec::kind;
    static constexpr bool nullable = true;
    static constexpr bool required = false;
    static void write(JsonWriter &w, const std::optional<V> &v)
    {
        // A marker value inside the optional is written as null just like an empty optional, so
        // the two can't be told apart after a round trip. read() applies the same rule in reverse
        // and never leaves a marker in the optional.
        if (!v || Codec::isNullMarker(*v))
            w.null();
        else
            JsonScalar<V>::write(w, *v);
    }
    static void read(const QJsonValue *v, std::optional<V> &out)
    {
        out = v ? JsonScalar<V>::read(*v) : std::nullopt;
        if (out && Codec::isNullMarker(*out))
            out.reset();
    }
    static bool isSet(const std::optional<V> &) { return true; }
};

template <typename V>
struct JsonField<Required<V>> {
    using Codec = ScalarCodec<V>;
    static constexpr PropertyKind kind = Codec::kind;
    static constexpr bool nullable = false;
    static constexpr bool required = true;
    // value() throws std::logic_error on an unset property, so isSet() has to be checked before an
    // element is written.
    static void write(JsonWriter &w, const Required<V> &v) { JsonScalar<V>::write(w, v.value()); }
    static void read(const QJsonValue *v, Required<V> &out)
    {
        std::optional<V> value = v ? JsonScalar<V>::read(*v) : std::nullopt;
        // Assigning marks the property as set even when the key was missing or mistyped. An
        // element that was read therefore passes the completeness check, with the codec's absent
        // value in place of the lost one.
        out = value ? std::move(*value) : Codec::absent();
    }
    static bool isSet(const Required<V> &v) { return v.isSet(); }
};

// Writes the properties in the order of the schema's list, which EmbeddedSchemaBuilder::build()
// sorts by name. The order of declaration in the type has no influence on the stored text.
template <typename E>
void writeEmbedded(JsonWriter &w, const E &element)
{
    w.beginObject();
    for (const auto &p : E::embeddedSchema().properties) {
        w.key(p.name);
        p.toJson(element, w);
    }
    w.endObject();
}

// Walks the schema rather than the object's keys: a key the schema doesn't know is ignored, and a
// property without a key gets a null pointer, which its JsonField turns into the absent value.
// Members outside the schema keep their defaults.
template <typename E>
E readEmbedded(const QJsonObject &object)
{
    E element{};
    for (const auto &p : E::embeddedSchema().properties) {
        const auto it = object.constFind(QLatin1String(p.name.data(), static_cast<qsizetype>(p.name.size())));
        if (it == object.constEnd()) {
            p.fromJson(element, nullptr);
        } else {
            // The accessor takes a pointer, so the value needs a named local that lives through
            // the call.
            const QJsonValue value = it.value();
            p.fromJson(element, &value);
        }
    }
    return element;
}

template <typename E>
bool embeddedComplete(const E &element)
{
    for (const auto &p : E::embeddedSchema().properties) {
        if (!p.isSet(element))
            return false;
    }
    return true;
}

// Nested lists work by recursion: an element's own list member is again handled by this
// specialization, through the element's embedded schema.
template <typename E>
struct JsonField<QList<E>> {
    static constexpr PropertyKind kind = PropertyKind::EmbeddedList;
    static constexpr bool nullable = false;
    static constexpr bool required = false;
    static void write(JsonWriter &w, const QList<E> &list)
    {
        w.beginArray();
        for (const E &element : list)
            writeEmbedded(w, element);
        w.endArray();
    }
    static void read(const QJsonValue *v, QList<E> &out)
    {
        out.clear();
        if (!v || !v->isArray())
            return;
        const QJsonArray array = v->toArray();
        out.reserve(array.size());
        for (const QJsonValue &element : array) {
            // Entries that are not objects are dropped without an error, so an array of an object,
            // the number 5 and another object yields a list of two. The reserved size is an upper
            // bound for that reason.
            if (element.isObject())
                out.append(readEmbedded<E>(element.toObject()));
        }
    }
    static bool isSet(const QList<E> &list)
    {
        // One element with an unset required property makes the whole list count as unset. An
        // empty list is complete.
        return std::all_of(list.begin(), list.end(), [](const E &e) { return embeddedComplete(e); });
    }
};

// A list of embedded objects is one column of JSON text; an absent column reads as an
// empty list.
template <typename E>
struct FieldTraits<QList<E>> {
    static constexpr PropertyKind kind = PropertyKind::EmbeddedList;
    static constexpr bool nullable = false;
    static constexpr bool required = false;
    static void bind(RowWriter &w, const QList<E> &list)
    {
        JsonWriter json;
        JsonField<QList<E>>::write(json, list);
        w.writeUtf8(json.result());
    }
    static void read(const RowReader &r, QList<E> &out)
    {
        out.clear();
        if (r.isNull())
            return;
        const std::string_view text = r.utf8();
        // fromRawData wraps the column's bytes without copying them, so they must stay valid until
        // the parse in this statement is done. Malformed text gives a null document, which the
        // isArray() test below turns into an empty list.
        const QJsonDocument parsed =
            QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
        if (!parsed.isArray())
            return;
        const QJsonValue array(parsed.array());
        JsonField<QList<E>>::read(&array, out);
    }
    static bool isSet(const QList<E> &list) { return JsonField<QList<E>>::isSet(list); }
};

// ---- builders ------------------------------------------------------------------------

template <auto Member>
struct MemberOf;
// Deduces the class and the member's type from the pointer alone, so a caller names just
// property<&T::member>() and the matching traits follow from it.
template <typename C, typename M, M C::*Ptr>
struct MemberOf<Ptr> {
    using Class = C;
    using Type = M;
};

namespace detail {
// Member is a template argument, not a run-time one, so each instantiation is an ordinary function
// whose address fits into the schema's access table. The functions below follow the same pattern.
template <typename T, auto Member>
void writeField(const T &object, RowWriter &w)
{
    FieldTraits<typename MemberOf<Member>::Type>::bind(w, object.*Member);
}
template <typename T, auto Member>
void readField(T &object, const RowReader &r)
{
    FieldTraits<typename MemberOf<Member>::Type>::read(r, object.*Member);
}
template <typename T, auto Member>
bool fieldSet(const T &object)
{
    return FieldTraits<typename MemberOf<Member>::Type>::isSet(object.*Member);
}
template <typename T, QString (*Compute)(const T &)>
void writeDerived(const T &object, RowWriter &w)
{
    w.writeText(Compute(object));
}
template <typename E, auto Member>
void fieldToJson(const E &element, JsonWriter &w)
{
    JsonField<typename MemberOf<Member>::Type>::write(w, element.*Member);
}
template <typename E, auto Member>
void fieldFromJson(E &element, const QJsonValue *value)
{
    JsonField<typename MemberOf<Member>::Type>::read(value, element.*Member);
}
template <typename E, auto Member>
bool jsonFieldSet(const E &element)
{
    return JsonField<typename MemberOf<Member>::Type>::isSet(element.*Member);
}
} // namespace detail

template <typename T>
class CollectionSchemaBuilder {
public:
    CollectionSchemaBuilder(QString name, qint64 T::*id)
    {
        m_schema.name = std::move(name);
        m_schema.id = id;
    }

    template <auto Member>
    CollectionSchemaBuilder &property(const QString &name)
    {
        using Traits = FieldTraits<typename MemberOf<Member>::Type>;
        // The description and its three functions are kept in one entry, so that sorting in
        // build() can't separate them.
        m_entries.push_back({PropertyInfo{name, Traits::kind, Traits::nullable, Traits::required, false},
                             {&detail::writeField<T, Member>, &detail::readField<T, Member>,
                              &detail::fieldSet<T, Member>}});
        return *this;
    }

    // A text computed from the object on every write; reading never sets it back.
    template <QString (*Compute)(const T &)>
    CollectionSchemaBuilder &derivedText(const QString &name)
    {
        // The read and is-set functions are null for a derived property, so code walking the
        // access list must not call them here. The last flag of the description is true only for
        // these properties.
        m_entries.push_back({PropertyInfo{name, PropertyKind::Text, false, false, true},
                             {&detail::writeDerived<T, Compute>, nullptr, nullptr}});
        return *this;
    }

    // Names are checked in build(), not here, so an index may be declared before the properties it
    // uses.
    CollectionSchemaBuilder &index(const QString &name, const QStringList &properties, bool unique = false,
                                   bool replace = false, QueryValue absentKey = {})
    {
        m_schema.indexes.append(IndexInfo{name, properties, unique, replace, std::move(absentKey)});
        return *this;
    }

    // Fills the description list and the access list from the same sorted entries, so position i
    // in one belongs to position i in the other. Names sort by character code, "Z" before "a", and
    // equal names keep the order in which they were added.
    CollectionSchema<T> build()
    {
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry &a, const Entry &b) { return a.info.name < b.info.name; });
        for (const Entry &e : m_entries) {
            m_schema.properties.append(e.info);
            m_schema.access.push_back(e.access);
        }
        // The check has to follow the loop above, since propertyIndex() needs the filled property
        // list. A misspelt name thus fails when the schema is built rather than at the first
        // query.
        for (const IndexInfo &index : m_schema.indexes) {
            for (const QString &p : index.properties) {
                if (m_schema.propertyIndex(p) < 0)
                    throw std::logic_error("index " + index.name.toStdString() + " names an unknown property");
            }
        }
        return std::move(m_schema);
    }

private:
    struct Entry {
        PropertyInfo info;
        typename CollectionSchema<T>::Access access;
    };
    CollectionSchema<T> m_schema;
    std::vector<Entry> m_entries;
};

template <typename E>
class EmbeddedSchemaBuilder {
public:
    explicit EmbeddedSchemaBuilder(QString name) { m_schema.name = std::move(name); }

    template <auto Member>
    EmbeddedSchemaBuilder &property(const char *name)
    {
        using Traits = JsonField<typename MemberOf<Member>::Type>;
        // Takes the traits from JsonField, not FieldTraits, since an embedded member has no column
        // of its own. The three functions stored here are what writeEmbedded, readEmbedded and
        // embeddedComplete call.
        m_schema.properties.push_back({name, Traits::kind, Traits::nullable, Traits::required,
                                       &detail::fieldToJson<E, Member>, &detail::fieldFromJson<E, Member>,
                                       &detail::jsonFieldSet<E, Member>});
        return *this;
    }

    EmbeddedSchema<E> build()
    {
        // Sorting by name makes the key order of the stored JSON independent of the order of the
        // property() calls.
        std::stable_sort(m_schema.properties.begin(), m_schema.properties.end(),
                         [](const auto &a, const auto &b) { return a.name < b.name; });
        return std::move(m_schema);
    }

private:
    EmbeddedSchema<E> m_schema;
};

} // namespace kelmor::storage
