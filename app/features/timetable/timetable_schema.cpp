/*
 * Defines how timetable days and their lessons are laid out in the local store, and looks days up
 * by date. The text key made by timetableDayKey ties the parts together: it is the stored dateStr,
 * half of the unique index, and what getAllByDateStr searches for. A caller with a range of dates
 * turns it into keys first, then passes those keys to the lookup.
 */
#include "features/timetable/timetable_schema.h"

#include "core/storage/schema_builder.h"
#include "core/utils/kelmor_date_utils.h"

#include <QHash>

namespace kelmor {

using namespace storage;

const EmbeddedSchema<TimetableLesson> &TimetableLesson::embeddedSchema()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    // rawRoom and rawBuilding are not registered but still count in operator==, so a lesson that
    // has them differs from its stored copy.
    static const EmbeddedSchema<TimetableLesson> schema =
        EmbeddedSchemaBuilder<TimetableLesson>(QStringLiteral("TimetableLesson"))
            .property<&TimetableLesson::time>("time")
            .property<&TimetableLesson::subject>("subject")
            .property<&TimetableLesson::type>("type")
            .property<&TimetableLesson::room>("room")
            .property<&TimetableLesson::teacherName>("teacherName")
            .build();
    return schema;
}

const CollectionSchema<TimetableDay> &TimetableDay::schema()
{
    static const CollectionSchema<TimetableDay> schema =
        CollectionSchemaBuilder<TimetableDay>(QStringLiteral("TimetableDay"), &TimetableDay::id)
            .property<&TimetableDay::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&TimetableDay::dateStr>(QStringLiteral("dateStr"))
            .property<&TimetableDay::weekday>(QStringLiteral("weekday"))
            .property<&TimetableDay::lessons>(QStringLiteral("lessons"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            // One day per date and owner; two accounts on one device keep their own days.
            .index(QStringLiteral("dateStr_ownerStudentId"), {QStringLiteral("dateStr"), QStringLiteral("ownerStudentId")},
                   true, true, QueryValue(QString()))
            .build();
    return schema;
}


StoreResult<QList<std::optional<TimetableDay>>> getAllByDateStr(const Collection<TimetableDay> &days,
                                                                OwnerId ownerStudentId, const QStringList &dateStrs)
{
    using R = StoreResult<QList<std::optional<TimetableDay>>>;
    // One query for a few hundred keys at a time; each key is one entry of the owner's
    // unique (date, owner) index.
    constexpr qsizetype kKeysPerQuery = 500;
    QHash<QString, TimetableDay> found;
    // With 1200 keys this runs three queries, for 500, 500 and 200 keys; an empty list runs none.
    // One failed query fails the whole call, so no partial list is returned.
    for (qsizetype first = 0; first < dateStrs.size(); first += kKeysPerQuery) {
        QList<QueryValue> keys;
        for (const QString &key : dateStrs.mid(first, kKeysPerQuery))
            keys.append(key);
        auto rows = days.query().ownerStudentIdEqualTo(ownerStudentId).anyOf(QStringLiteral("dateStr"), keys).findAll();
        if (!rows)
            return R::fail(rows.error());
        for (TimetableDay &day : rows.value())
            found.insert(day.dateStr.value(), std::move(day));
    }
    QList<std::optional<TimetableDay>> out;
    out.reserve(dateStrs.size());
    // Walking the requested keys, not the rows found, keeps result i paired with key i. A repeated
    // key gets the same day twice.
    for (const QString &key : dateStrs) {
        const auto it = found.constFind(key);
        out.append(it == found.constEnd() ? std::nullopt : std::optional<TimetableDay>(it.value()));
    }
    return R::ok(std::move(out));
}

QString timetableDayKey(const QDate &date)
{
    return shortDate(date);
}

QStringList timetableDayKeys(const QDate &first, const QDate &last)
{
    QStringList keys;
    // Steps through dates because "dd.MM.yyyy" texts do not sort by calendar: 31.12 to 02.01 gives
    // three keys across the year's end. An invalid or reversed range gives none.
    for (QDate day = first; day.isValid() && day <= last; day = day.addDays(1))
        keys << timetableDayKey(day);
    return keys;
}

} // namespace kelmor
