/*
 * Backs the timetable page of a lesson reminder: it loads the week around one date and marks the
 * lessons that fall on that date. The constructor, show() and refresh() all go through load(),
 * which replaces the list, while switchRange() only flips the range flag and reads nothing. QML
 * follows all of this through the single changed signal.
 */
#include "teacher_app/presentation/workspace/teacher_notification_timetable.h"

#include "core/navigation/routes.h"
#include "core/time/scheduler.h"
#include "core/utils/kelmor_date_utils.h"
#include "teacher_app/presentation/kit/teacher_theme.h"

#include <algorithm>

namespace kelmor::teacher {

QDate teacherCalendarToday(const Scheduler &scheduler)
{
    // Converted to local time before the fields are read: 22:30 UTC is already 01:30 of the next
    // day at UTC+3.
    const DateTime local = scheduler.now().toLocal();
    return QDate(local.year(), local.month(), local.day());
}

TeacherNotificationTimetableController::TeacherNotificationTimetableController(
    state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository, TeacherProfile profile,
    QDate date, QObject *parent)
    : QObject(parent)
    , m_repository(std::move(repository))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_profile(std::move(profile))
    , m_date(date)
    , m_weekStart(weekStartOf(date))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    load();
}

std::optional<Navigator::Route> TeacherNotificationTimetableController::open(
    state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository, TeacherProfile profile,
    QDate date)
{
    auto *controller =
        new TeacherNotificationTimetableController(container, std::move(repository), std::move(profile), date);
    return container.read(navigatorProvider)
        ->push(routes::teacherNotificationTimetable,
               {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

QDate TeacherNotificationTimetableController::weekStartOf(QDate date)
{
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Thursday moves back 3 days, a
    // Sunday 6, and a Monday stays.
    return date.addDays(1 - date.dayOfWeek());
}

QString TeacherNotificationTimetableController::heading() const
{
    return kelmor::shortDate(m_date);
}

QString TeacherNotificationTimetableController::switchText() const
{
    return m_weekShown ? QStringLiteral("Только выбранный день") : QStringLiteral("Вся неделя");
}

bool TeacherNotificationTimetableController::dayEmpty() const
{
    // Only a list in the Ready state can report an empty day, so one that is still loading or has
    // failed does not.
    if (m_weekShown || m_lessons->state() != TeacherPendingList::State::Ready)
        return false;
    const QVariantList items = m_lessons->items();
    return std::none_of(items.begin(), items.end(),
                        [](const QVariant &item) { return item.toMap().value(QStringLiteral("onDay")).toBool(); });
}

void TeacherNotificationTimetableController::show(TeacherProfile profile, QDate date)
{
    // No signal is sent between these steps; load() emits changed once profile, day and list
    // belong together.
    m_profile = std::move(profile);
    m_date = date;
    m_weekStart = weekStartOf(date);
    m_weekShown = false;
    load();
}

void TeacherNotificationTimetableController::refresh()
{
    load();
}

void TeacherNotificationTimetableController::switchRange()
{
    m_weekShown = !m_weekShown;
    Q_EMIT changed();
}

void TeacherNotificationTimetableController::load()
{
    // deleteLater() keeps the old list valid until control is back in the event loop, so bindings
    // can still read it until the signal below moves them to the new one.
    if (m_lessons)
        m_lessons->deleteLater();
    // Captured by value, so a later show() cannot alter how the lessons of this load are marked.
    const QDate day = m_date;
    m_lessons = TeacherPendingList::of<TeacherLesson>(
        async::SharedTask<TeacherResult<std::vector<TeacherLesson>>>::start(
            m_repository->timetable(m_profile.personId, m_weekStart)),
        [day](const TeacherLesson &lesson) -> QVariant {
            QVariantMap view = lessonView(lesson);
            view.insert(QStringLiteral("onDay"), QDate(lesson.date.year(), lesson.date.month(), lesson.date.day()) == day);
            return view;
        },
        this);
    connect(m_lessons, &TeacherPendingList::changed, this, &TeacherNotificationTimetableController::changed);
    Q_EMIT changed();
}

} // namespace kelmor::teacher
