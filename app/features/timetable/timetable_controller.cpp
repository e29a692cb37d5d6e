/*
 * Feeds the timetable page with plain maps and lists made from the student's stored days, the
 * subgroup choices in the settings and the weather forecast. followSource watches the store and
 * fills m_allDays; rebuild cuts the chosen week out of it into m_shownDays and the week cards;
 * rebuildDay then derives the single-day view from m_shownDays. Navigation methods change
 * m_weekOffset or m_selectedDayIndex first and rebuild afterwards, because everything shown is
 * computed from those two. Syncs go through refresh and fetchWeek, whose result carries no
 * lessons: those reach the page through the store watch.
 */
#include "features/timetable/lesson_teacher_link.h"
#include "features/timetable/timetable_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/auth/refresh_outcome.h"
#include "core/network/server_reachability.h"
#include "core/state/core_providers.h"
#include "core/state/notification_payload.h"
#include "core/storage/app_database_provider.h"
#include "core/theme/kelm_colors.h"
#include "core/utils/kelmor_date_utils.h"
#include "core/utils/minute_ticker.h"
#include "core/utils/russian_words.h"
#include "features/eos_bridge/subject_course_matcher.h"
#include "features/settings/settings_notifier.h"
#include "features/timetable/assessment_kinds.h"
#include "features/timetable/lesson_assessment_details_controller.h"
#include "features/timetable/timetable_presentation.h"
#include "features/timetable/timetable_repository.h"
#include "features/timetable/timetable_subgroups.h"
#include "features/timetable/timetable_subgroups_controller.h"
#include "features/weather/weather_service.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>


namespace kelmor {

namespace tp = timetable_presentation;

namespace {

// Converts to local time before taking the date, so a moment near midnight lands on the user's
// calendar day and not on that of another time zone.
QDate dateOf(const DateTime &value)
{
    const DateTime local = value.toLocal();
    return {local.year(), local.month(), local.day()};
}

// Months run from 1 to 12 as in QDate, the same form pickDate expects back.
QVariantMap ymd(const QDate &date)
{
    return {{QStringLiteral("year"), date.year()}, {QStringLiteral("month"), date.month()},
            {QStringLiteral("day"), date.day()}};
}

// Swaps the spaced hyphen for a spaced en dash: "09:00 - 10:30" becomes "09:00 – 10:30". A text
// without spaces around the hyphen stays as it is, and a missing time becomes an empty string.
QString dashed(const std::optional<QString> &time)
{
    return time.value_or(QString()).replace(QStringLiteral(" - "), QStringLiteral(" – "));
}

// A missing text becomes an invalid QVariant, which QML sees as undefined, so "nothing saved"
// stays distinct from an empty string. chooseSubgroup reads an invalid value the same way.
QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// Holds the keys that week cards and day cards share; dayCard and rebuildDay add their own to the
// returned map. The index is the lesson's place in the day after the subgroup choices are applied,
// and lessonAt looks it up in that same list.
QVariantMap lessonBase(const TimetableLesson &lesson, int index)
{
    const std::optional<QString> subgroup = lessonSubgroup(lesson);
    return {{QStringLiteral("index"), index},
            {QStringLiteral("subject"), lesson.subject.value_or(QString())},
            {QStringLiteral("typeLabel"), tp::formatLessonType(tp::typeOnly(lesson.type))},
            {QStringLiteral("subgroup"), subgroup.value_or(QString())},
            {QStringLiteral("room"), lesson.room.value_or(QString()).trimmed()},
            {QStringLiteral("teacher"), lesson.teacherName.value_or(QString()).trimmed()}};
}

} // namespace

// Members are initialised in the order the class declares them, so m_settings and m_weather have
// to be declared before m_dayView and m_forecast, which read from them. Both owner callbacks lead
// to followSource, which compares the state itself and so needs no hint about what changed.
TimetableController::TimetableController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_database(container.read(appDatabaseProvider))
    , m_owner(container.read(sessionScopeProvider), [this]() { followSource(); }, [this]() { followSource(); })
    , m_settings(container.read(settingsProvider))
    , m_weather(container.read(weatherServiceProvider))
    , m_scheduler(container.read(schedulerProvider))
    , m_payload(container.read(notificationPayloadProvider))
    , m_ticker(new MinuteTicker(container, false, this))
    , m_bridge(new EosBridgeModel(container, this))
    , m_dayView(m_settings->state().timetableDayView)
    , m_forecast(m_weather->forecast())
{
    // Qt counts weekdays from Monday = 1 to Sunday = 7, while the index here runs from 0 to 6: a
    // Wednesday gives 3 - 1 = 2.
    m_selectedDayIndex = dateOf(m_scheduler->now()).dayOfWeek() - 1;
    connect(m_database.get(), &AppDatabase::stateChanged, this, [this]() {
        Q_EMIT storeChanged();
        followSource();
    });
    connect(m_settings.get(), &SettingsNotifier::stateChanged, this, &TimetableController::rebuild);
    // The ticker refreshes only the single-day view, where progress and minutes left depend on the
    // clock; the week cards are not rebuilt for it.
    connect(m_ticker, &MinuteTicker::built, this, &TimetableController::rebuildDay);
    connect(m_payload.get(), &NotificationPayloadHolder::changed, this, &TimetableController::onPayload);
    // A payload set before this object was connected sends it no signal, so the current value is
    // checked once by hand.
    if (m_payload->value() == QStringView(payloads::timetableToday)) {
        m_pendingTodayFocus = true;
        // Clearing is queued and so runs from the event loop, after the constructor has finished.
        QMetaObject::invokeMethod(
            this, [this]() { m_payload->clear(); }, Qt::QueuedConnection);
    }
    // Comes last because it can call rebuild, which uses the selected day, the ticker and the
    // settings prepared above.
    followSource();
}

TimetableController::~TimetableController() = default;

bool TimetableController::storeLoading() const
{
    return m_database->isLoading();
}

QString TimetableController::storeError() const
{
    if (!m_database->hasFailed())
        return {};
    return QStringLiteral("Ошибка загрузки базы данных: ") + m_database->errorText();
}

// The shown week is defined relative to the current moment: an offset of -1 means the date 7 days
// back. Since nothing is cached, offset 0 moves on to the new week by itself once the date does.
DateTime TimetableController::targetDate() const
{
    return KelmorDateUtils::addCalendarDays(m_scheduler->now().toLocal(), m_weekOffset * 7);
}

KelmorDateUtils::CalendarWeek TimetableController::week() const
{
    return KelmorDateUtils::calendarWeek(targetDate());
}

QDate TimetableController::today() const
{
    return dateOf(m_scheduler->now());
}

// Binds the page to the days of one store and one student. Owner and database changes both arrive
// here, so it has to tolerate being called when neither of the two has changed.
void TimetableController::followSource()
{
    const std::shared_ptr<storage::ObjectStore> current = m_database->store();
    const std::optional<OwnerId> student = m_owner.owner();
    // An unchanged pair keeps the running watch instead of restarting it. Without a store the
    // early return also requires that no watch is active, so a leftover one is still cancelled
    // below.
    if (current == m_watchedStore && student == m_watchedOwner && (current || !m_watch.isActive()))
        return;
    m_watch.cancel();
    m_watchedStore = current;
    m_watchedOwner = student;
    // The former student's days go away at once; without this they would stay on screen until the
    // new watch delivers, or for good when there is no student or store.
    m_allDays.clear();
    if (current && student) {
        m_watch = current->collection<TimetableDay>().query().ownerStudentIdEqualTo(*student).watch(
            this, [this](const QList<TimetableDay> &days) {
                m_allDays = days;
                rebuild();
            });
    }
    rebuild();
}

// Recomputes the whole shown week from m_allDays. Any change to the stored days, the settings, the
// week offset, the selected day or the forecast has to end up here, since m_shownDays and
// m_weekDays are not updated elsewhere.
void TimetableController::rebuild()
{
    const QStringList keys = week().dayKeys();
    QList<TimetableDay> week(7);
    QList<bool> found(7, false);
    for (const TimetableDay &day : m_allDays) {
        const qsizetype position = keys.indexOf(day.dateStr.value());
        // Days of other weeks give position -1 and are skipped. If two stored days carry the same
        // date, the first in m_allDays wins and the later one is ignored.
        if (position >= 0 && !found[position]) {
            week[position] = day;
            found[position] = true;
        }
    }
    m_shownDays.clear();
    // One stored day is enough to show all seven: with only Tuesday stored, the other six get
    // their date and weekday name but no lessons. A week with nothing stored leaves m_shownDays
    // empty, so the page can tell it from a week of free days.
    if (found.contains(true)) {
        for (int i = 0; i < 7; ++i) {
            if (!found[i]) {
                week[i].dateStr = keys.at(i);
                week[i].weekday = tp::weekdayNames().at(i);
            }
            m_shownDays << week[i];
        }
    }
    // Has to run before the choices are applied: the hint and the lesson sheet need every subgroup
    // of a subject, including those the current choice leaves out.
    m_subgroupsBySubject = subgroupsBySubject(m_shownDays);
    const SubgroupChoices &choices = m_settings->state().timetableSubgroups;
    for (TimetableDay &day : m_shownDays)
        day = dayWithSubgroupChoices(day, choices);

    const QString todayKey = shortDate(m_scheduler->now().toLocal());
    QVariantList cards;
    for (const TimetableDay &day : m_shownDays)
        cards << dayCard(day, day.dateStr.value() == todayKey);
    m_weekDays = cards;
    // The ticker is wanted only while the day view shows today. value() returns an empty string
    // for an index outside the list, which cannot match today's key.
    m_ticker->setEnabled(m_dayView && keys.value(m_selectedDayIndex) == todayKey);
    Q_EMIT changed();
    // Follows the week because it reads m_shownDays; the page gets changed first and dayChanged
    // after it.
    rebuildDay();
}

// Turns one day into the map behind a week card. It expects a day that already went through the
// subgroup choices, so that the gaps, the subtitle and the weather text fit the lessons actually
// listed.
QVariantMap TimetableController::dayCard(const TimetableDay &day, bool isToday) const
{
    QVariantList lessons;
    for (qsizetype i = 0; i < day.lessons.size(); ++i) {
        const TimetableLesson &lesson = day.lessons.at(i);
        QVariantMap row = lessonBase(lesson, int(i));
        // "09:00 - 10:30" gives the start "09:00" and the end "10:30". A text without a hyphen
        // becomes the start alone, and a missing time leaves both empty.
        const QStringList parts = lesson.time.value_or(QString()).split(u'-');
        row.insert(QStringLiteral("start"), parts.first().trimmed());
        row.insert(QStringLiteral("end"), parts.size() >= 2 ? parts.last().trimmed() : QString());
        const std::optional<int> gap = tp::weekGapMinutes(day.lessons, int(i));
        row.insert(QStringLiteral("gap"), gap ? tp::duration(*gap) : QString());
        lessons << row;
    }
    QString weather;
    if (m_forecast) {
        if (const std::optional<DailyWeather> daily = m_forecast->forDate(day.dateStr))
            weather = tp::weatherChipText(day.lessons, *daily, m_forecast->hourlyForDate(day.dateStr));
    }
    return {{QStringLiteral("dateKey"), day.dateStr.value()},
            {QStringLiteral("weekday"), day.weekday.value()},
            {QStringLiteral("title"), tp::dayCardTitle(day.weekday, day.dateStr)},
            {QStringLiteral("subtitle"), tp::dayCardSubtitle(day.lessons, isToday)},
            {QStringLiteral("isToday"), isToday},
            {QStringLiteral("past"), tp::isPastDay(day.dateStr, today())},
            {QStringLiteral("weather"), weather},
            {QStringLiteral("lessons"), lessons}};
}

// Builds the map for the selected day. It works from m_shownDays as rebuild left it, so running it
// alone on a tick is cheap but does not pick up new lessons or choices.
void TimetableController::rebuildDay()
{
    const DateTime now = m_scheduler->now();
    const QDate shown = week().day(m_selectedDayIndex);
    const bool isToday = shown == dateOf(now);
    const QString dayKey = shortDate(shown);
    const TimetableDay *day = nullptr;
    // The day is looked up by date and not by index, because m_shownDays is empty for a week with
    // nothing stored. In that case the title and date are still filled, while weekday, weather and
    // lessons stay empty.
    for (const TimetableDay &candidate : m_shownDays) {
        if (candidate.dateStr.value() == dayKey) {
            day = &candidate;
            break;
        }
    }
    const QList<TimetableLesson> lessons = day ? day->lessons : QList<TimetableLesson>();
    const tp::DayView view = tp::dayView(lessons, shown, now);
    QVariantList cards;
    for (qsizetype i = 0; i < lessons.size(); ++i) {
        // Relies on dayView returning one state per lesson in the same order; at() does not
        // tolerate a shorter list.
        const tp::DayLesson &state = view.lessons.at(i);
        QVariantMap card = lessonBase(lessons.at(i), int(i));
        card.insert(QStringLiteral("time"), dashed(lessons.at(i).time));
        card.insert(QStringLiteral("current"), state.current);
        // A lesson flagged both past and current is shown as current only, so a card never carries
        // both marks.
        card.insert(QStringLiteral("past"), state.past && !state.current);
        card.insert(QStringLiteral("progress"), state.progress);
        card.insert(QStringLiteral("left"),
                    state.current ? QStringLiteral("до конца пары ") +
                                        russian_words::plural(state.minutesLeft, QStringLiteral("минута"),
                                                   QStringLiteral("минуты"), QStringLiteral("минут"))
                                  : QString());
        card.insert(QStringLiteral("gap"), state.gapBefore ? tp::duration(*state.gapBefore) : QString());
        card.insert(QStringLiteral("target"), int(i) == view.target);
        cards << card;
    }
    QString weather;
    if (m_forecast && day) {
        if (const std::optional<DailyWeather> daily = m_forecast->forDate(dayKey))
            weather = tp::weatherChipText(lessons, *daily, m_forecast->hourlyForDate(dayKey));
    }
    m_day = {{QStringLiteral("dateKey"), dayKey},
             {QStringLiteral("weekday"), day ? day->weekday.value() : QString()},
             {QStringLiteral("title"), tp::dayViewTitle(m_selectedDayIndex, shown, isToday)},
             {QStringLiteral("isToday"), isToday},
             {QStringLiteral("weather"), weather},
             {QStringLiteral("target"), view.target},
             {QStringLiteral("lessons"), cards}};
    Q_EMIT dayChanged();
}

// The kind is left empty when the colour has no chip text, so a colour without a caption does not
// reach the page as a chip style.
QVariantMap TimetableController::header() const
{
    const QDate monday = week().monday;
    const QString color = weekColor();
    return {{QStringLiteral("label"), tp::weekLabel(monday, monday.addDays(6))},
            {QStringLiteral("relative"), tp::relativeWeekText(m_weekOffset)},
            {QStringLiteral("chip"), tp::weekColorChipText(color)},
            {QStringLiteral("chipKind"), tp::weekColorChipText(color).isEmpty() ? QString() : color}};
}

QVariantList TimetableController::pills() const
{
    const QDate monday = week().monday;
    const QDate now = today();
    QVariantList list;
    for (int i = 0; i < 7; ++i) {
        const QDate date = monday.addDays(i);
        // Selection compares the index, so it stays on the same weekday in every week; the today
        // mark compares the full date and shows only in the current week.
        list << QVariantMap{{QStringLiteral("index"), i},
                            {QStringLiteral("name"), tp::shortWeekdayNames().at(i)},
                            {QStringLiteral("day"), date.day()},
                            {QStringLiteral("selected"), i == m_selectedDayIndex},
                            {QStringLiteral("today"), date == now}};
    }
    return list;
}

// True as soon as one subject of the shown week that is split into subgroups has no saved choice.
// Subjects of other weeks do not count, because the map is rebuilt for the shown days only.
bool TimetableController::subgroupHint() const
{
    const SubgroupChoices &choices = m_settings->state().timetableSubgroups;
    for (const auto &[subject, subgroups] : m_subgroupsBySubject) {
        if (!choices.value(subject))
            return true;
    }
    return false;
}

void TimetableController::start(QQuickItem *page)
{
    async::afterFirstFrameOnce(page, this, m_started, [this]() { refresh(); });
}

void TimetableController::refresh()
{
    async::fireAndForget(triggerSync(), QStringLiteral("TimetableController.refresh"));
}

// The new week is first drawn from what the store already holds, and the sync starts afterwards.
// The scroll reset is sent after rebuild, so it reaches a page that already has the new cards.
void TimetableController::changeWeek(int delta)
{
    m_weekOffset += delta;
    m_didScrollToToday = false;
    rebuild();
    resetWeekScroll();
    refresh();
}

void TimetableController::resetWeekScroll()
{
    // The current week keeps its place and scrolls to today instead.
    if (m_weekOffset != 0)
        Q_EMIT weekScrollReset();
}

void TimetableController::goToCurrentWeek()
{
    m_weekOffset = 0;
    m_didScrollToToday = false;
    rebuild();
    refresh();
}

// The week has to change first: selectDay picks a weekday within the week shown at that moment.
void TimetableController::backToToday()
{
    goToCurrentWeek();
    selectDay(today().dayOfWeek() - 1);
}

// Moves by days and carries over into the neighbouring week: from Monday, index 0, a delta of -1
// gives -1, so the index becomes 6 and the previous week opens on Sunday. The landing day is fixed
// at the week's edge, whatever the size of the delta.
void TimetableController::shiftDay(int delta)
{
    int index = m_selectedDayIndex + delta;
    if (index < 0) {
        // Set before changeWeek, which rebuilds at once and would otherwise show the old weekday
        // in the new week. changeWeek also starts a sync; a move within the week does not.
        m_selectedDayIndex = 6;
        changeWeek(-1);
        return;
    }
    if (index > 6) {
        m_selectedDayIndex = 0;
        changeWeek(+1);
        return;
    }
    selectDay(index);
}

void TimetableController::selectDay(int index)
{
    if (index < 0 || index > 6)
        return;
    m_selectedDayIndex = index;
    rebuild();
}

// Leaving the day view lets the week scroll to today once more, and turning the day view on lets
// the day scroll to its target again. The flag is set before rebuild, which reads it for the
// ticker, and the view switches without waiting for the setting to be saved.
void TimetableController::setDayView(bool on)
{
    if (m_dayView && !on)
        m_didScrollToToday = false;
    if (on)
        m_dayScrolledDate.reset();
    m_dayView = on;
    rebuild();
    async::fireAndForget(m_settings->set(setting::timetableDayView, on), QStringLiteral("TimetableController.dayView"));
}

void TimetableController::pickDate(int year, int month, int day)
{
    // QDate marks impossible dates such as 31 February as invalid, and those leave the page
    // untouched.
    const QDate picked(year, month, day);
    if (!picked.isValid())
        return;
    m_weekOffset = KelmorDateUtils::weeksBetween(m_scheduler->now().toLocal(), DateTime::local(year, month, day));
    m_didScrollToToday = false;
    rebuild();
    resetWeekScroll();
    refresh();
}

// Spans two academic years around the current calendar year: any day in 2025 gives 1 September
// 2024 to 31 August 2026.
QVariantMap TimetableController::pickerRange() const
{
    const int year = today().year();
    return {{QStringLiteral("initial"), ymd(dateOf(targetDate()))},
            {QStringLiteral("first"), ymd(QDate(year - 1, 9, 1))},
            {QStringLiteral("last"), ymd(QDate(year + 1, 8, 31))}};
}

// Asks for the scroll to today at most once until m_didScrollToToday is reset, and only in the
// week view of the current week. A pending focus from a notification works even when the scroll
// setting is off. Returning early keeps that focus pending for a later call.
void TimetableController::weekShown()
{
    if (m_dayView || m_didScrollToToday || m_weekOffset != 0 ||
        !(m_settings->state().scrollToToday || m_pendingTodayFocus))
        return;
    // Remembered before the flag is cleared, since it decides below whether the signal goes out at
    // once or after 350 ms.
    const bool wait = m_pendingTodayFocus;
    m_didScrollToToday = true;
    m_pendingTodayFocus = false;
    if (!wait) {
        Q_EMIT scrollToTodayDue();
        return;
    }
    m_scheduler->singleShot(std::chrono::milliseconds(350), this, [this]() { Q_EMIT scrollToTodayDue(); });
}

// Answering true also uses up the scroll for that date, so call it only when the scroll will
// really be done. A target of 0 or less gives false without using it up: the first lesson needs no
// scrolling.
bool TimetableController::takeDayScroll()
{
    const QString key = m_day.value(QStringLiteral("dateKey")).toString();
    if (m_day.value(QStringLiteral("target")).toInt() <= 0 || m_dayScrolledDate == key ||
        !m_settings->state().scrollToToday)
        return false;
    m_dayScrolledDate = key;
    return true;
}

// Reacts to the notification that opens today's timetable. Clearing the payload changes the holder
// again, and the comparison at the top ignores any other or empty value.
void TimetableController::onPayload(const std::optional<QString> &payload)
{
    if (payload != QStringView(payloads::timetableToday))
        return;
    QMetaObject::invokeMethod(
        this, [this]() { m_payload->clear(); }, Qt::QueuedConnection);
    // Goes through goToCurrentWeek, and so starts a sync, only when another week is shown. The
    // rebuild at the end is needed in both cases: it announces the change with the focus flag
    // already set.
    if (m_weekOffset != 0)
        goToCurrentWeek();
    m_didScrollToToday = false;
    m_pendingTodayFocus = true;
    rebuild();
}

void TimetableController::openSubgroups()
{
    if (m_container)
        TimetableSubgroupsController::open(*m_container);
}

void TimetableController::openTeacher(const QString &name)
{
    if (!m_container)
        return;
    const std::shared_ptr<LessonTeacherLink> link = m_container->read(lessonTeacherLinkProvider);
    // The link holds a replaceable callback; while none is set, the call does nothing.
    if (link->open)
        link->open(*m_container, name);
}

// An invalid or null value from QML becomes an empty optional, which stands for no choice, while
// an empty string is passed on as a real value. The shown lessons follow through the settings
// signal connected to rebuild.
void TimetableController::chooseSubgroup(const QString &subject, const QVariant &subgroup)
{
    std::optional<QString> value;
    if (subgroup.isValid() && !subgroup.isNull())
        value = subgroup.toString();
    async::fireAndForget(m_settings->setTimetableSubgroup(subject, value), QStringLiteral("TimetableController.subgroup"));
}

// Index and date come from QML and may be older than the last rebuild, so an unknown date or an
// index out of range gives nothing instead of failing.
std::optional<TimetableLesson> TimetableController::lessonAt(const QString &dateKey, int index) const
{
    for (const TimetableDay &day : m_shownDays) {
        if (day.dateStr.value() == dateKey && index >= 0 && index < day.lessons.size())
            return day.lessons.at(index);
    }
    return std::nullopt;
}

QVariantMap TimetableController::lessonSheet(const QString &dateKey, int index) const
{
    const std::optional<TimetableLesson> lesson = lessonAt(dateKey, index);
    if (!lesson)
        return {};
    const QString subjectKey = lessonSubjectKey(*lesson);
    const std::optional<QString> subgroup = lessonSubgroup(*lesson);
    // Starts with the lesson's own subgroup, if it has one, and is replaced by the full list for
    // the subject when the week has one. That list still includes subgroups the saved choice
    // hides, so the user can switch back.
    QStringList subgroups = subgroup ? QStringList{*subgroup} : QStringList();
    for (const auto &[subject, list] : m_subgroupsBySubject) {
        if (subject == subjectKey)
            subgroups = list;
    }
    const QString typeLabel = tp::formatLessonType(tp::typeOnly(lesson->type));
    QVariantList rows;
    const auto row = [&rows](const QString &label, const QString &value) {
        rows << QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
    };
    if (!lesson->time.value_or(QString()).isEmpty())
        row(QStringLiteral("Время"), dashed(lesson->time));
    if (!typeLabel.isEmpty())
        row(QStringLiteral("Тип"), typeLabel);
    if (subgroup)
        row(QStringLiteral("Подгруппа"), *subgroup);
    const QString room = lesson->room.value_or(QString()).trimmed();
    if (!room.isEmpty())
        row(QStringLiteral("Аудитория"), room);
    QVariantList teachers;
    // One teacher field may name several people; each gets an entry of its own with initials.
    for (const QString &name : splitTeacherNames(lesson->teacherName))
        teachers << QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("initials"), tp::initials(name)}};
    return {{QStringLiteral("subject"), subjectKey},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("teachers"), teachers},
            {QStringLiteral("subgroups"), subgroups},
            {QStringLiteral("saved"), optionalText(m_settings->state().timetableSubgroups.value(subjectKey))}};
}

// Creates the block for one lesson and keeps just the latest. When the lesson is not found it
// returns null and leaves the previous block alone.
QObject *TimetableController::assessmentDetails(const QString &dateKey, int index)
{
    const std::optional<TimetableLesson> lesson = lessonAt(dateKey, index);
    if (!lesson || !m_container)
        return nullptr;
    const std::optional<DateTime> date = parseTimetableDate(dateKey);
    const QString subjectKey = lessonSubjectKey(*lesson);
    // The saved choice for the subject comes before the subgroup written on the lesson itself.
    std::optional<QString> subgroup = m_settings->state().timetableSubgroups.value(subjectKey);
    if (!subgroup)
        subgroup = lessonSubgroup(*lesson);
    // The block of the previous sheet may still be bound to it until the new one is set.
    if (m_assessment)
        m_assessment->deleteLater();
    m_assessment = new LessonAssessmentDetailsController(*m_container, subjectKey, date.value_or(targetDate()),
                                                         subgroup, this);
    // Keeps the QML engine from garbage-collecting the object; its lifetime is decided by the
    // parent and by the deleteLater above.
    QQmlEngine::setObjectOwnership(m_assessment.data(), QQmlEngine::CppOwnership);
    return m_assessment.data();
}

QVariantMap TimetableController::weatherSheet(const QString &dateKey, const QString &weekday) const
{
    if (!m_forecast)
        return {};
    const std::optional<DailyWeather> daily = m_forecast->forDate(dateKey);
    if (!daily)
        return {};
    QVariantList hours;
    for (const HourlyWeather &hour : m_forecast->hourlyForDate(dateKey)) {
        // Keeps the hours from 6 to 23 inclusive, so the night hours 0 to 5 are left out.
        if (hour.time.hour() < 6 || hour.time.hour() > 23)
            continue;
        hours << QVariantMap{
            {QStringLiteral("hour"), QStringLiteral("%1:00").arg(hour.time.hour(), 2, 10, QLatin1Char('0'))},
            {QStringLiteral("icon"), tp::weatherIcon(hour.weatherCode)},
            {QStringLiteral("temp"), tp::formatTemp(hour.temperature)},
            {QStringLiteral("tempColor"), tp::tempColor(hour.temperature)},
            {QStringLiteral("precipitation"),
             hour.precipitation > 0 ? QString::number(hour.precipitation, 'f', 1) + QStringLiteral(" мм") : QString()},
            {QStringLiteral("description"), hour.description()}};
    }
    const QString title = (weekday.isEmpty() ? weekday : weekday.left(1).toUpper() + weekday.mid(1)) +
                          QStringLiteral(", ") + dateKey;
    return {{QStringLiteral("icon"), tp::weatherIcon(daily->weatherCode)},
            {QStringLiteral("title"), title},
            {QStringLiteral("description"), daily->description()},
            {QStringLiteral("max"), tp::formatTemp(daily->maxTemp)},
            {QStringLiteral("maxColor"), tp::tempColor(daily->maxTemp)},
            {QStringLiteral("min"), tp::formatTemp(daily->minTemp)},
            {QStringLiteral("minColor"), tp::tempColor(daily->minTemp)},
            {QStringLiteral("hours"), hours}};
}

QVariantMap TimetableController::chipColors(const QString &label, bool dark, const QVariant &colors) const
{
    // value() yields a default-constructed KelmColors when the variant holds something that cannot
    // be converted.
    const tp::ChipColors pair = tp::typeColors(label, dark, colors.value<KelmColors>());
    return {{QStringLiteral("background"), pair.background}, {QStringLiteral("text"), pair.text}};
}

void TimetableController::setSyncing(bool on)
{
    const bool before = syncing();
    m_syncing = on ? m_syncing + 1 : 0;
    if (before != syncing())
        Q_EMIT syncingChanged();
}

QCoro::Task<> TimetableController::triggerSync()
{
    return refreshSection(
        this, m_container, [this](state::ProviderContainer &container) { return fetchWeek(container); },
        [this](bool on) { setSyncing(on); });
}

// Fetches the shown week and reports only success or failure. The page may be destroyed while a
// request runs, so after the first co_await the code uses local copies and the guarded pointer
// instead of members.
QCoro::Task<Result<Unit, AppError>> TimetableController::fetchWeek(state::ProviderContainer &container)
{
    const QPointer<TimetableController> self(this);
    const std::shared_ptr<TimetableRepository> repository = container.read(timetableRepositoryProvider);
    const DateTime target = targetDate();
    // The locally calculated colour is shown right away, so the header never keeps the previous
    // week's colour while the server is being asked.
    const QString parity = TimetableRepository::calculateWeekColorAlgorithmically(target);
    if (m_weekColor != parity) {
        m_weekColor = parity;
        Q_EMIT changed();
    }
    const int offset = m_weekOffset;
    // The week colour arrives on its own; a colour for a week no longer shown is
    // dropped.
    async::fireAndForget(
        [](QPointer<TimetableController> screen, std::shared_ptr<TimetableRepository> repo, DateTime date,
           int week) -> QCoro::Task<> {
            QCoro::Task<QString> asking = repo->fetchWeekColor(date);
            const QString color = co_await std::move(asking);
            // If the user moves from week 0 to week 1 while the request runs, the offsets differ
            // and the answer is ignored. An empty colour leaves the calculated one in place.
            if (screen && screen->m_weekOffset == week && !color.isEmpty() && screen->m_weekColor != color) {
                screen->m_weekColor = color;
                Q_EMIT screen->changed();
            }
        }(self, repository, target, offset),
        QStringLiteral("TimetableController.weekColor"));
    QCoro::Task<Result<Unit, AppError>> fetching = repository->fetchAndSaveTimetable(target);
    // Copied before the wait below, because m_weather may not be reachable through this object
    // afterwards.
    const std::shared_ptr<WeatherService> weatherService = m_weather;
    Result<Unit, AppError> result = co_await std::move(fetching);
    // The forecast is asked once the week is in; it keeps the previous one on failure.
    async::fireAndForget(
        [](QPointer<TimetableController> screen, std::shared_ptr<WeatherService> weather) -> QCoro::Task<> {
            QCoro::Task<std::optional<WeeklyForecast>> loading = weather->getWeeklyForecast();
            const std::optional<WeeklyForecast> forecast = co_await std::move(loading);
            if (screen && forecast) {
                screen->m_forecast = forecast;
                // The weather text is part of the day cards, so a new forecast takes a full
                // rebuild to appear.
                screen->rebuild();
            }
        }(self, weatherService),
        QStringLiteral("TimetableController.weather"));
    // Returned without waiting for the colour or the forecast, so neither delays the end of the
    // sync nor affects its result.
    co_return result;
}


} // namespace kelmor
