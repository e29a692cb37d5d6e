#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"
#include "core/storage/required.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelmor {

// One lesson of a stored day. The five stored texts are all nullable.
struct TimetableLesson {
    std::optional<QString> room;        // room and building joined with ", "
    std::optional<QString> subject;
    std::optional<QString> teacherName;
    std::optional<QString> time;        // "HH:mm - HH:mm"
    std::optional<QString> type;        // lesson type, then ", " and the subgroup
    // The source event's room and building as received; in memory only, never stored.
    std::optional<QString> rawRoom;
    std::optional<QString> rawBuilding;

    static const storage::EmbeddedSchema<TimetableLesson> &embeddedSchema();
    bool operator==(const TimetableLesson &) const = default;
};

// One calendar day of an owner's timetable, keyed by "dd.MM.yyyy".
struct TimetableDay {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    storage::Required<QString> dateStr;
    storage::Required<QString> weekday; // Russian, lower case, "понедельник" … "воскресенье"
    QList<TimetableLesson> lessons;

    static const storage::CollectionSchema<TimetableDay> &schema();
    bool operator==(const TimetableDay &) const = default;
};

class TimetableDayQuery : public storage::OwnerQuery<TimetableDay, TimetableDayQuery> {
public:
    using OwnerQuery::OwnerQuery;

    // The owner's day of that key (exact, case-sensitive comparison). The owner is part
    // of the condition: the key alone is shared by every owner's day of that date.
    TimetableDayQuery dateStrEqualTo(OwnerId ownerStudentId, const QString &dateStr) const
    {
        return ownerStudentIdEqualTo(ownerStudentId).equalTo(QStringLiteral("dateStr"), dateStr);
    }
};

namespace storage {
template <>
struct QueryTraits<TimetableDay> {
    using Query = TimetableDayQuery;
};
} // namespace storage

// One entry per key, in the given order: the owner's stored day of that date, or nothing.
storage::StoreResult<QList<std::optional<TimetableDay>>> getAllByDateStr(const storage::Collection<TimetableDay> &days,
                                                                         OwnerId ownerStudentId,
                                                                         const QStringList &dateStrs);

// The day key "dd.MM.yyyy" of a calendar date (shortDate).
QString timetableDayKey(const QDate &date);
// The keys of every calendar day from `first` to `last`, both included.
QStringList timetableDayKeys(const QDate &first, const QDate &last);

} // namespace kelmor
