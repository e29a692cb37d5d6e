/*
 * Turns agenda loads into what the panel shows, with one generation counter deciding which load
 * may still write. Each load raises the counter, drops the snapshot and starts a coroutine;
 * step-by-step snapshots and the final result are accepted only while the counter is unchanged.
 * The text and list getters work from the current range, snapshot and flags on each call, so a
 * state change needs nothing more than the changed signal. Outside week mode the range starts on
 * today, and switching between the two modes there only changes the filter over seven loaded days.
 */
#include "teacher_app/presentation/workspace/teacher_agenda_panel.h"

#include "core/async/fire_and_forget.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/state/core_providers.h"
#include "core/time/periodic_timer.h"
#include "core/utils/kelmor_date_utils.h"
#include "teacher_app/presentation/kit/teacher_theme.h"
#include "teacher_app/presentation/workspace/teacher_course_screen.h"

#include <algorithm>

namespace kelmor::teacher {

namespace {

bool agendaSourceMissing(const TeacherAgendaSource &source)
{
    return source.state == TeacherAgendaSourceState::unavailable
           || source.state == TeacherAgendaSourceState::unsupported;
}

bool agendaAnyMissing(const std::vector<TeacherAgendaSource> &sources)
{
    return std::ranges::any_of(sources, agendaSourceMissing);
}

// "dd.MM.yyyy HH:mm" of an instant in Moscow (UTC + 3 h).
QString agendaMoscowStamp(const DateTime &instant)
{
    // Adds the three hours first and then reads the fields, so the computer's own zone plays no
    // part: 21:30 UTC on the 4th prints as 00:30 on the 5th.
    const DateTime moscow = instant.toUtc().add(hours(3));
    return QStringLiteral("%1 %2:%3")
        .arg(shortDate(moscow))
        .arg(moscow.hour(), 2, 10, QLatin1Char('0'))
        .arg(moscow.minute(), 2, 10, QLatin1Char('0'));
}

// The kind of work a card names under its title. A calendar entry without one carries its
// category's code ("event", "exam") instead, which the card's first line already says in
// words, so none is named.
QString lessonKindText(const TeacherLesson &lesson)
{
    const QString category = lesson.category.trimmed();
    // Spaces around either value and letter case are ignored, so kind "Exam " with category "exam"
    // gives no text. An empty category never hides the kind.
    if (!category.isEmpty() && lesson.kind.trimmed().compare(category, Qt::CaseInsensitive) == 0)
        return {};
    return lesson.kind;
}

} // namespace

QString agendaSourceNotice(const std::vector<TeacherAgendaSource> &sources, bool offline)
{
    // A missing source outranks saved ones, so this is decided before the loop looks at copies.
    if (agendaAnyMissing(sources))
        return TeacherAgendaTexts::kNotAll;
    bool saved = false;
    bool unsaved = false;
    for (const TeacherAgendaSource &source : sources) {
        // A fresh source with no cache counts only for the offline repository, and then sets both
        // flags, giving kPartNotSaved. A cache source with hasCache set gives kSaved, and fresh
        // sources that were stored give no notice.
        const bool counts = source.state == TeacherAgendaSourceState::cache
                            || (offline && source.state == TeacherAgendaSourceState::fresh && !source.hasCache);
        if (!counts)
            continue;
        saved = true;
        unsaved = unsaved || !source.hasCache;
    }
    if (!saved)
        return {};
    return unsaved ? TeacherAgendaTexts::kPartNotSaved : TeacherAgendaTexts::kSaved;
}

QString agendaEmptyText(const std::vector<TeacherAgendaSource> &sources, bool failed, bool weekMode)
{
    // A failed load may have brought no sources to inspect, so the flag is tested as well;
    // otherwise an empty list would claim there are no events.
    if (failed || agendaAnyMissing(sources))
        return TeacherAgendaTexts::kEmptyMissing;
    return weekMode ? TeacherAgendaTexts::kEmptyWeek : TeacherAgendaTexts::kEmptyToday;
}

QString agendaSourceText(const TeacherAgendaSource &source)
{
    if (source.state == TeacherAgendaSourceState::cache) {
        QString text = QStringLiteral("Сохранённая копия");
        if (source.saved)
            text += QStringLiteral(" от ") + agendaMoscowStamp(*source.saved);
        return text;
    }
    if (source.message && !source.message->isEmpty())
        return *source.message;
    return labelOf(source.state);
}

std::vector<TeacherAgendaSource> agendaRetainedFailures(const std::vector<TeacherAgendaSource> &sources)
{
    std::vector<TeacherAgendaSource> retained;
    // Retryable failures are left out, so the next load gets no earlier result for them through
    // request.previous.
    for (const TeacherAgendaSource &source : sources)
        if (source.state == TeacherAgendaSourceState::unavailable && !source.retryable)
            retained.push_back(source);
    return retained;
}

// The cast reads m_repository because the parameter has already been moved from; this relies on
// m_repository being declared before m_offline. The result is null for any other kind of
// repository, and the class takes null to mean not offline.
TeacherAgendaPanelState::TeacherAgendaPanelState(state::ProviderContainer &container,
                                                 std::shared_ptr<TeacherRepository> repository, TeacherProfile profile,
                                                 OpenCourse openCourse, std::optional<TeacherAgendaPrefetch> prefetch,
                                                 QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_offline(std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
    , m_profile(std::move(profile))
    , m_openCourse(std::move(openCourse))
    , m_scheduler(container.read(schedulerProvider))
    , m_lifecycle(container.read(appLifecycleProvider))
{
    m_today = m_from = moscowToday();
    connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
        if (state == AppLifecycleState::resumed)
            foreground();
    });
    m_tick = every(*m_scheduler, seconds(60), this, [this] {
        if (m_lifecycle->mayRunInForeground())
            foreground();
    });
    // The first load runs once whoever made the panel has placed it.
    const qint64 generation = m_generation;
    // The call is dropped if the panel is destroyed before the event loop reaches it. If refresh()
    // or replaceInputs() has started a load by then, the generation has moved on and this one is
    // skipped, so it cannot displace the newer load.
    QMetaObject::invokeMethod(
        this,
        [this, generation, prefetch = std::move(prefetch)] {
            if (m_generation == generation)
                load(prefetch);
        },
        Qt::QueuedConnection);
}

TeacherAgendaPanelState::~TeacherAgendaPanelState()
{
    // A QPointer clears only in the QObject destructor, after this body, so until then the raised
    // generation is what turns away a load's update.
    ++m_generation;
    m_tick.cancel();
}

DateTime TeacherAgendaPanelState::moscowToday() const
{
    return teacherMoscowDay(m_scheduler->now());
}

void TeacherAgendaPanelState::refresh(std::optional<TeacherAgendaPrefetch> prefetch)
{
    if (m_offline)
        m_offline->retryReadSources();
    load(std::move(prefetch));
}

void TeacherAgendaPanelState::load(std::optional<TeacherAgendaPrefetch> prefetch,
                                   std::vector<TeacherAgendaSource> retained)
{
    const qint64 generation = ++m_generation;
    m_loading = true;
    m_failed = false;
    m_error.clear();
    m_snapshot.reset();

    // Goes back to the Monday of the week holding m_from: a Wednesday, weekday 3, goes back 2 days
    // and a Monday none.
    const DateTime weekStart = m_from.subtract(days(m_from.weekday() - 1));
    const int studyYear = teacherStudyYear(m_from);
    TeacherAgendaRequest request;
    request.from = m_from;
    // One day past the last day that rangeText() names: from the 3rd, this is the 10th and the
    // text ends at the 9th.
    request.until = m_from.add(days(7));
    request.personId = m_profile.personId;
    request.previous = std::move(retained);
    // A prefetch for another person is ignored whole. For the same person the courses are taken as
    // they are, while lessons and exams are used only if their week or study year matches this
    // range, which matters after move().
    if (prefetch && prefetch->personId == m_profile.personId) {
        request.courses = prefetch->courses;
        if (teacherAgendaDay(prefetch->weekStart) == weekStart)
            request.firstWeek = prefetch->lessons;
        if (prefetch->studyYear == studyYear)
            request.firstYearExams = prefetch->exams;
    }
    QPointer<TeacherAgendaPanelState> self(this);
    // The loader may call this after the panel is gone or after a newer load has begun, so both
    // are checked. m_loading stays true here, which lets progressText() say that other sources are
    // still on their way.
    request.onUpdate = [self, generation](const TeacherAgendaSnapshot &snapshot) {
        if (!self || self->m_generation != generation)
            return;
        self->m_snapshot = snapshot;
        Q_EMIT self->changed();
    };
    // Signalled before the coroutine starts, so the cleared state is announced ahead of anything
    // the load brings.
    Q_EMIT changed();
    async::fireAndForget(runLoad(self, generation, m_repository, std::move(request)), "agenda panel load");
}

// Static, with everything it needs passed by value, because the panel can be deleted while the
// load is suspended. The loader lives in the coroutine frame and so outlasts the await.
QCoro::Task<> TeacherAgendaPanelState::runLoad(QPointer<TeacherAgendaPanelState> self, qint64 generation,
                                               std::shared_ptr<TeacherRepository> repository,
                                               TeacherAgendaRequest request)
{
    const TeacherAgendaLoader loader(std::move(repository));
    QCoro::Task<TeacherResult<TeacherAgendaSnapshot>> loading = loader.load(std::move(request));
    const TeacherResult<TeacherAgendaSnapshot> result = co_await std::move(loading);
    if (!self || self->m_generation != generation)
        co_return;
    if (result.isOk()) {
        self->m_snapshot = result.value();
    } else {
        // The snapshot is left alone, so rows already delivered by onUpdate stay visible beside
        // the error.
        self->m_failed = true;
        self->m_error = TeacherAgendaTexts::kFailed;
    }
    self->m_loading = false;
    Q_EMIT self->changed();
}

void TeacherAgendaPanelState::replaceInputs(std::shared_ptr<TeacherRepository> repository, TeacherProfile profile,
                                            std::optional<TeacherAgendaPrefetch> prefetch)
{
    if (repository == m_repository && profile.personId == m_profile.personId)
        return;
    // Repository and offline pointer must change together; otherwise retries and offline checks
    // would go to the previous repository.
    m_repository = std::move(repository);
    m_offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository);
    m_profile = std::move(profile);
    startOver(std::move(prefetch));
}

void TeacherAgendaPanelState::startOver(std::optional<TeacherAgendaPrefetch> prefetch)
{
    ++m_generation;
    m_today = m_from = moscowToday();
    m_snapshot.reset();
    m_weekMode = false;
    load(std::move(prefetch));
}

void TeacherAgendaPanelState::showToday()
{
    m_weekMode = false;
    // After move() the loaded days start elsewhere and may not include today, so a load is needed.
    // Otherwise today is already in the snapshot and a changed filter is enough.
    if (m_from != m_today) {
        m_from = m_today;
        refresh();
        return;
    }
    Q_EMIT changed();
}

void TeacherAgendaPanelState::showWeek()
{
    m_weekMode = true;
    Q_EMIT changed();
}

void TeacherAgendaPanelState::move(int direction)
{
    // Ignoring moves outside week mode keeps m_from equal to m_today there, which checkDay() and
    // listed() rely on. Only the sign of the direction counts, so 5 also moves seven days.
    if (!m_weekMode || direction == 0)
        return;
    m_from = m_from.add(days(direction > 0 ? 7 : -7));
    refresh();
}

void TeacherAgendaPanelState::openCourse(int index)
{
    const std::vector<const TeacherAgendaItem *> shown = listed();
    if (index < 0 || index >= int(shown.size()) || !shown[std::size_t(index)]->course)
        return;
    // Copied because the listed pointers lead into m_snapshot, which the callback could replace by
    // causing a new load.
    const TeacherCourse course = *shown[std::size_t(index)]->course;
    if (m_openCourse)
        m_openCourse(course);
    else
        TeacherCourseController::open(m_container, m_repository, course);
}

void TeacherAgendaPanelState::foreground()
{
    // The day comes first: if it has changed and a load starts, m_loading makes retryStale()
    // return, so one tick does not start two loads.
    checkDay();
    retryStale();
}

void TeacherAgendaPanelState::checkDay()
{
    const DateTime now = moscowToday();
    if (now == m_today)
        return;
    // A panel standing on today moves along with it. A range the user has moved away stays put,
    // and only m_today changes.
    if (m_from == m_today) {
        m_today = m_from = now;
        refresh();
        return;
    }
    m_today = now;
    Q_EMIT changed();
}

void TeacherAgendaPanelState::retryStale()
{
    // Without a snapshot there are no sources to judge, so a load that failed before delivering
    // one is not repeated from here.
    if (m_loading || !m_snapshot)
        return;
    // load() drops the snapshot, so retrying with no connection or login would clear the list for
    // nothing.
    if (m_offline && (m_offline->offline() || m_offline->needsLogin()))
        return;
    const std::vector<TeacherAgendaSource> &sources = m_snapshot->sources;
    const bool stale = std::ranges::any_of(sources, [](const TeacherAgendaSource &source) {
        return source.state == TeacherAgendaSourceState::cache || source.retryable;
    });
    if (!stale)
        return;
    // Taken before load(), because sources refers into m_snapshot and load() resets it.
    std::vector<TeacherAgendaSource> retained = agendaRetainedFailures(sources);
    if (m_offline)
        m_offline->retryReadSources();
    load(std::nullopt, std::move(retained));
}

// The pointers lead into m_snapshot and are valid only until it is replaced, so callers use them
// within one call and do not store them.
std::vector<const TeacherAgendaItem *> TeacherAgendaPanelState::listed() const
{
    std::vector<const TeacherAgendaItem *> shown;
    if (!m_snapshot)
        return shown;
    for (const TeacherAgendaItem &item : m_snapshot->items)
        if (m_weekMode || item.day == m_today)
            shown.push_back(&item);
    return shown;
}

QString TeacherAgendaPanelState::todayText() const
{
    return teacherDate(m_today);
}

QString TeacherAgendaPanelState::rangeText() const
{
    return shortDate(m_from) + QStringLiteral(" — ") + shortDate(m_from.add(days(6)));
}

QString TeacherAgendaPanelState::progressText() const
{
    if (!m_loading)
        return {};
    return listed().empty() ? QStringLiteral("Загружаем события…") : QStringLiteral("Остальные источники ещё загружаются…");
}

QString TeacherAgendaPanelState::sourceNotice() const
{
    return m_snapshot ? agendaSourceNotice(m_snapshot->sources, offlineRepository()) : QString();
}

QString TeacherAgendaPanelState::emptyText() const
{
    // Stays empty during a load, so a partial snapshot with no rows does not yet claim that there
    // are no events.
    if (m_loading || !listed().empty())
        return {};
    return agendaEmptyText(m_snapshot ? m_snapshot->sources : std::vector<TeacherAgendaSource>{}, m_failed,
                           m_weekMode);
}

QVariantList TeacherAgendaPanelState::items() const
{
    QVariantList list;
    // Rows keep the order of listed(), which is what makes a row number valid as the index for
    // openCourse().
    for (const TeacherAgendaItem *item : listed()) {
        QVariantMap view{
            {QStringLiteral("title"), item->title},
            {QStringLiteral("time"), shownLessonTime(item->time)},
            {QStringLiteral("header"), QString(labelOf(item->kind) + QStringLiteral(" · ") + item->source)},
            {QStringLiteral("detail"), item->detail},
            {QStringLiteral("lessonKind"), item->lesson ? lessonKindText(*item->lesson) : QString()},
            {QStringLiteral("lessonRoom"), item->lesson ? item->lesson->room : QString()},
            {QStringLiteral("course"), item->course ? item->course->fullname : QString()},
            {QStringLiteral("day"), teacherDate(item->day)},
        };
        list.append(view);
    }
    return list;
}

QVariantList TeacherAgendaPanelState::sources() const
{
    QVariantList list;
    if (!m_snapshot)
        return list;
    for (const TeacherAgendaSource &source : m_snapshot->sources)
        list.append(QVariantMap{{QStringLiteral("label"), source.label}, {QStringLiteral("text"), agendaSourceText(source)}});
    return list;
}

} // namespace kelmor::teacher
