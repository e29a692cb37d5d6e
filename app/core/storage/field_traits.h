#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/collection_schema.h"
#include "core/storage/required.h"
#include "core/time/date_time.h"

#include <cmath>
#include <limits>
#include <optional>

namespace kelmor::storage {

// How one value kind is written to a column and read back. `absent()` is what a
// non-nullable property reads as when the stored row lacks it; `isNullMarker` tells the
// stored values that a nullable property reads as null.
template <typename V>
struct ScalarCodec;

template <>
struct ScalarCodec<qint64> {
    static constexpr PropertyKind kind = PropertyKind::Integer;
    static qint64 absent() { return kMinInteger; }
    static bool isNullMarker(qint64 v) { return v == kMinInteger; }
    static void bind(RowWriter &w, qint64 v) { w.writeInteger(v); }
    static qint64 read(const RowReader &r) { return r.integer(); }
};

template <>
struct ScalarCodec<double> {
    static constexpr PropertyKind kind = PropertyKind::Double;
    static double absent() { return std::numeric_limits<double>::quiet_NaN(); }
    static bool isNullMarker(double v) { return std::isnan(v); }
    static void bind(RowWriter &w, double v) { w.writeDouble(v); }
    static double read(const RowReader &r) { return r.real(); }
};

template <>
struct ScalarCodec<bool> {
    static constexpr PropertyKind kind = PropertyKind::Bool;
    static bool absent() { return false; }
    static bool isNullMarker(bool) { return false; }
    static void bind(RowWriter &w, bool v) { w.writeInteger(v ? 1 : 0); }
    static bool read(const RowReader &r) { return r.integer() == 1; }
};

template <>
struct ScalarCodec<QString> {
    static constexpr PropertyKind kind = PropertyKind::Text;
    static QString absent() { return QString(); }
    static bool isNullMarker(const QString &) { return false; }
    static void bind(RowWriter &w, const QString &v) { w.writeText(v); }
    static QString read(const RowReader &r) { return r.text(); }
};

// The owner of a row is stored as the student id it holds; a row read back is the only
// place besides the session that makes an owner.
template <>
struct ScalarCodec<OwnerId> {
    static constexpr PropertyKind kind = PropertyKind::Integer;
    static OwnerId absent() { return OwnerId(kMinInteger); }
    static bool isNullMarker(OwnerId v) { return v.value() == kMinInteger; }
    static void bind(RowWriter &w, OwnerId v) { w.writeInteger(v.value()); }
    static OwnerId read(const RowReader &r) { return OwnerId(r.integer()); }
};

// Date-times are stored as microseconds since the epoch (an instant, so in UTC) and
// handed back in local time.
template <>
struct ScalarCodec<DateTime> {
    static constexpr PropertyKind kind = PropertyKind::DateTime;
    static DateTime absent() { return DateTime::fromMicrosecondsSinceEpoch(0, false); }
    static bool isNullMarker(const DateTime &v) { return v.microsecondsSinceEpoch() == kMinInteger; }
    static void bind(RowWriter &w, const DateTime &v) { w.writeInteger(v.microsecondsSinceEpoch()); }
    static DateTime read(const RowReader &r) { return DateTime::fromMicrosecondsSinceEpoch(r.integer(), false); }
};

// A member of a record: V (non-nullable with a default), std::optional<V> (nullable) or
// Required<V> (non-nullable, no default). Lists of embedded objects are in schema_builder.h.
template <typename M>
struct FieldTraits {
    using Codec = ScalarCodec<M>;
    static constexpr PropertyKind kind = Codec::kind;
    static constexpr bool nullable = false;
    static constexpr bool required = false;
    static void bind(RowWriter &w, const M &v) { Codec::bind(w, v); }
    static void read(const RowReader &r, M &out) { out = r.isNull() ? Codec::absent() : Codec::read(r); }
    static bool isSet(const M &) { return true; }
};

template <typename V>
struct FieldTraits<std::optional<V>> {
    using Codec = ScalarCodec<V>;
    static constexpr PropertyKind kind = Codec::kind;
    static constexpr bool nullable = true;
    static constexpr bool required = false;
    static void bind(RowWriter &w, const std::optional<V> &v)
    {
        if (!v || Codec::isNullMarker(*v))
            w.writeNull();
        else
            Codec::bind(w, *v);
    }
    static void read(const RowReader &r, std::optional<V> &out)
    {
        out.reset();
        if (r.isNull())
            return;
        V value = Codec::read(r);
        if (!Codec::isNullMarker(value))
            out = std::move(value);
    }
    static bool isSet(const std::optional<V> &) { return true; }
};

template <typename V>
struct FieldTraits<Required<V>> {
    using Codec = ScalarCodec<V>;
    static constexpr PropertyKind kind = Codec::kind;
    static constexpr bool nullable = false;
    static constexpr bool required = true;
    static void bind(RowWriter &w, const Required<V> &v) { Codec::bind(w, v.value()); }
    static void read(const RowReader &r, Required<V> &out) { out = r.isNull() ? Codec::absent() : Codec::read(r); }
    static bool isSet(const Required<V> &v) { return v.isSet(); }
};

} // namespace kelmor::storage
