/*
 * Builds the text by walking one day's lessons in the order applySubgroupChoices returns them and
 * stopping at the first that has not ended. The coroutine gathers owner, store, day and choices,
 * then leaves the wording to the plain function, which needs neither container nor clock. Missing
 * inputs, failed reads and exceptions all come out as an empty optional.
 */
#include "features/timetable/next_lesson_label.h"

#include "core/auth/auth_manager_notifier.h"
#include "core/auth/session_scope.h"
#include "core/logging/log.h"
#include "core/state/provider_container.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/time/date_time.h"
#include "features/settings/settings_notifier.h"
#include "features/timetable/timetable_subgroups.h"

#include <QDate>

#include <exception>

namespace kelmor {

namespace {

// A piece of a time text as a number; anything that is not a whole number counts as 0.
int minutesPart(const QString &piece)
{
    bool ok = false;
    const int value = piece.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// Whether the lesson is still ahead or under way at `minuteOfDay`: its time text
// "HH:mm - HH:mm" ends later, or its end cannot be made out at all.
bool notEndedAt(const TimetableLesson &lesson, int minuteOfDay)
{
    // A missing time splits into one empty piece, so it takes the early return below.
    const QStringList pieces = lesson.time.value_or(QString()).split(u'-');
    if (pieces.size() < 2)
        return true;
    const QStringList end = pieces.last().trimmed().split(u':');
    if (end.size() != 2)
        return true;
    // The comparison is strict: an end of "10:30" gives 10 * 60 + 30 = 630, so the lesson counts
    // at minute 629 and is over at 630.
    return minutesPart(end[0]) * 60 + minutesPart(end[1]) > minuteOfDay;
}

} // namespace

// Every path here returns text; an empty optional comes only from nextLessonLabel.
std::optional<QString> nextLessonLabelFor(std::optional<TimetableDay> day, int minuteOfDay,
                                          const SubgroupChoices &choices)
{
    if (!day)
        return QStringLiteral("Сегодня пар нет");
    for (const TimetableLesson &lesson : applySubgroupChoices(day->lessons, choices)) {
        if (!notEndedAt(lesson, minuteOfDay))
            continue;
        const QString start = lesson.time.value_or(QString()).split(u'-').first().trimmed();
        return QString(QStringLiteral("Следующая пара: ") + start + QStringLiteral(" · ")
                       + lesson.subject.value_or(QString()))
            .trimmed();
    }
    return QStringLiteral("Сегодня пар больше нет");
}

QCoro::Task<std::optional<QString>> nextLessonLabel(state::ProviderContainer &container, DateTime now)
{
    try {
        const std::optional<OwnerId> studentId = container.get(sessionScopeProvider).currentOwner();
        const std::shared_ptr<storage::ObjectStore> store = container.get(appDatabaseProvider).store();
        if (!studentId || !store)
            co_return std::nullopt;

        // One local reading supplies both the day key and the minute, so the two cannot fall on
        // different sides of midnight.
        const DateTime local = now.toLocal();
        const QString dayKey = timetableDayKey(QDate(local.year(), local.month(), local.day()));
        auto found = store->collection<TimetableDay>().query().dateStrEqualTo(*studentId, dayKey).findFirst();
        // Only a failed read stops here. A successful read that found no day passes its empty
        // optional on and becomes the "no lessons today" text.
        if (!found) {
            qCWarning(lcTimetable) << "cannot read today's lessons:" << found.error().toString();
            co_return std::nullopt;
        }
        const SubgroupChoices choices = container.get(settingsProvider).state().timetableSubgroups;
        co_return nextLessonLabelFor(std::move(found.value()), local.hour() * 60 + local.minute(), choices);
    } catch (const std::exception &error) {
        qCWarning(lcTimetable) << "next-lesson line failed:" << error.what();
        co_return std::nullopt;
    }
}

} // namespace kelmor
