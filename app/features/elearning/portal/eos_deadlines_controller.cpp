/*
 * Turns the course bridge's deadlines into the day-by-day list QML shows, and reloads them on
 * request. Nothing derived is stored: the list and the loading and empty states are computed from
 * the bridge's current value on each read, so a change of bridge or tab only has to emit the
 * changed signal. A pull goes to the notifier in the container, and its result is not read here
 * but through the bridge model.
 */
#include "features/elearning/portal/eos_deadlines_controller.h"

#include "core/async/fire_and_forget.h"
#include "features/elearning/portal/portal_dashboard_presentation.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_notifier.h"
#include "features/eos_bridge/eos_bridge_presentation.h"

#include <QHash>

#include <algorithm>

namespace kelmor {

QList<DeadlineDay> deadlineDays(const EosBridgeData &data, const DateTime &now, int tab)
{
    QList<DeadlineDay> days;
    for (const EosDeadline &deadline : data.deadlines) {
        if (!deadline.at.isAfter(now))
            continue;
        if ((tab == 1 && deadline.isQuiz()) || (tab == 2 && !deadline.isQuiz()))
            continue;
        // The day is taken from local time, so at UTC+3 a deadline at 22:30 UTC on 4 May is
        // grouped under 5 May.
        const DateTime local = deadline.at.toLocal();
        const QDate date(local.year(), local.month(), local.day());
        // Searching all the days, not just the last, keeps one entry per date even if the input is
        // unsorted; days stand in order of first appearance, since nothing is sorted here.
        auto day = std::find_if(days.begin(), days.end(), [&](const DeadlineDay &d) { return d.date == date; });
        if (day == days.end())
            days.append(DeadlineDay{date, {deadline}});
        else
            day->deadlines.append(deadline);
    }
    return days;
}

EosDeadlinesController::EosDeadlinesController(state::ProviderContainer &container, EosBridgeModel *bridge,
                                               QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_bridge(bridge)
{
    if (m_bridge)
        connect(m_bridge, &EosBridgeModel::changed, this, &EosDeadlinesController::changed);
}

bool EosDeadlinesController::loading() const
{
    // A reload over a held value does not count as loading, so the list stays up meanwhile.
    return m_bridge && m_bridge->loading() && !m_bridge->value();
}

bool EosDeadlinesController::empty() const
{
    // Depends on the current tab too: with only quizzes ahead, tab 1 is empty while tab 0 is not.
    return m_bridge && m_bridge->value() && days().isEmpty();
}

QVariantList EosDeadlinesController::days() const
{
    QVariantList list;
    const EosBridgeData *data = m_bridge ? m_bridge->value() : nullptr;
    if (!data)
        return list;
    // One moment serves the filter, the soon flag and the day titles, so they cannot disagree
    // around midnight.
    const DateTime now = m_bridge->now();
    const DateTime localNow = now.toLocal();
    const QDate today(localNow.year(), localNow.month(), localNow.day());
    // A later course of the same id replaces an earlier one.
    QHash<qint64, const Course *> courses;
    for (const Course &course : data->courses)
        courses.insert(course.id, &course);
    for (const DeadlineDay &day : deadlineDays(*data, now, m_tab)) {
        QVariantList tiles;
        for (const EosDeadline &deadline : day.deadlines) {
            // A deadline whose course is not in the bridge's data still gets a tile, with course
            // id 0 and a generic name.
            const Course *course = courses.value(deadline.courseId, nullptr);
            const SubjectLink *link = data->linkForCourse(deadline.courseId);
            tiles.append(QVariantMap{
                {QStringLiteral("name"), deadline.name},
                {QStringLiteral("clock"), eos_presentation::deadlineClock(deadline.at)},
                {QStringLiteral("quiz"), deadline.isQuiz()},
                {QStringLiteral("soon"), eos_presentation::isDeadlineSoon(deadline.at, now)},
                {QStringLiteral("courseId"), course ? course->id : qint64(0)},
                {QStringLiteral("course"), course ? course->displayName() : QStringLiteral("Курс ЭОС")},
                {QStringLiteral("teacher"), course ? course->teacherName().value_or(QString()) : QString()},
                {QStringLiteral("subject"), link ? link->subject.name : QString()}});
        }
        list.append(QVariantMap{{QStringLiteral("title"), portal::dayTitle(day.date, today)},
                                {QStringLiteral("tiles"), tiles}});
    }
    return list;
}

void EosDeadlinesController::setTab(int tab)
{
    if (tab < 0 || tab > 2 || tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged();
    // The list and the empty state notify through this signal, not through the tab's own.
    Q_EMIT changed();
}

void EosDeadlinesController::refresh()
{
    async::fireAndForget(runPull(this), QStringLiteral("the deadlines' pull to refresh"));
}

QCoro::Task<> EosDeadlinesController::pull()
{
    return runPull(this);
}

// Static with a guarded pointer, because the controller may be destroyed while the coroutine is
// suspended; members are touched after the await only once the pointer is rechecked.
QCoro::Task<> EosDeadlinesController::runPull(QPointer<EosDeadlinesController> self)
{
    if (!self || !self->m_container)
        co_return;
    self->m_refreshing = true;
    Q_EMIT self->refreshingChanged();
    const std::shared_ptr<EosBridgeNotifier> bridge = self->m_container->read(eosBridgeProvider);
    QCoro::Task<> refreshing = bridge->refreshDeadlines();
    co_await std::move(refreshing);
    if (!self)
        co_return;
    self->m_refreshing = false;
    Q_EMIT self->refreshingChanged();
}

} // namespace kelmor
