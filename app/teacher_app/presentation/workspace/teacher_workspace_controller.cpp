/*
 * Drives the teacher workspace: its schedule, exams, courses, filters, agenda panel, profiles,
 * reminders and the pages opened from it. open() pushes the page, records its route and calls
 * start(), which loads the data, reads the preferences, begins the minute upkeep and registers for
 * reminder requests. load() starts shared reads that feed both the lists and the agenda, and the
 * filtered rows are computed from those lists when asked for. Longer work runs in static
 * coroutines that hold a QPointer to the controller and check it after a wait before touching it.
 */
#include "teacher_app/presentation/workspace/teacher_workspace_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/event_loop.h"
#include "core/async/fire_and_forget.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/time/periodic_timer.h"
#include "core/utils/kelmor_date_utils.h"
#include "core/widgets/snack_bars.h"
#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/presentation/attendance/teacher_attendance_controller.h"
#include "teacher_app/presentation/workspace/teacher_course_screen.h"
#include "teacher_app/presentation/workspace/teacher_notification_timetable.h"
#include "teacher_app/presentation/tools/teacher_diagnostics_screen.h"
#include "teacher_app/presentation/tools/teacher_moodle_connect.h"
#include "teacher_app/presentation/tools/teacher_storage_screen.h"
#include "teacher_app/presentation/kit/teacher_theme.h"

#include <QQuickItem>

#include <algorithm>
#include <chrono>

namespace kelmor::teacher {

namespace {

using namespace std::chrono_literals;

constexpr auto kMinute = 60s;

// The capability rows of the settings: label and web-service function.
const std::pair<const char16_t *, const char *> kSettingsCapabilities[] = {
    {u"Курсы", "core_enrol_get_users_courses"},
    {u"Участники", "core_enrol_get_enrolled_users"},
    {u"Задания", "mod_assign_get_assignments"},
    {u"Работы студентов", "mod_assign_get_submissions"},
    {u"Журнал посещаемости", "local_kelmor_open_session"},
};

QString lessonHaystack(const TeacherLesson &lesson)
{
    // The spaces keep neighbouring fields apart and let a search span them: title "Algebra", kind
    // "Lecture" and room "12" give "algebra lecture 12", which "lecture 12" matches.
    return (lesson.title + QLatin1Char(' ') + lesson.kind + QLatin1Char(' ') + lesson.room).toLower();
}

QString courseHaystack(const TeacherCourse &course)
{
    return (course.fullname + QLatin1Char(' ') + course.shortname).toLower();
}

QString needleOf(const QString &search)
{
    // A blank search becomes an empty needle, which every string contains, so it filters nothing
    // out.
    return search.trimmed().toLower();
}

// A lesson as the schedule shows and filters it.
QVariant workspaceLessonView(const TeacherLesson &lesson)
{
    QVariantMap view = lessonView(lesson);
    // Weekday and haystack are stored with the row, so shownLessons() can filter the view maps
    // without the TeacherLesson.
    view.insert(QStringLiteral("weekday"), lesson.date.weekday());
    view.insert(QStringLiteral("haystack"), lessonHaystack(lesson));
    return view;
}

QVariantList viewsOf(const std::vector<TeacherCourse> &courses)
{
    QVariantList list;
    for (const TeacherCourse &course : courses)
        list.append(courseView(course));
    return list;
}

QDate dateOf(const DateTime &day)
{
    return QDate(day.year(), day.month(), day.day());
}

// A task with nothing to wait for, for callers that must return or await one.
QCoro::Task<> passAtOnce()
{
    co_return;
}

} // namespace

int workspaceStudyYear(QDate day)
{
    // The study year is named by the calendar year it begins in, with September as its first
    // month: October 2024 gives 2024, and so does March 2025.
    return day.month() >= 9 ? day.year() : day.year() - 1;
}

std::vector<TeacherCourse> orderedWorkspaceCourses(std::vector<TeacherCourse> courses, const std::set<qint64> &favourites)
{
    // Favourites come first, then names in order; the stable sort leaves courses with equal names
    // as they arrived. With favourite 7, "Physics" (7) precedes "Algebra" (3).
    std::stable_sort(courses.begin(), courses.end(), [&](const TeacherCourse &a, const TeacherCourse &b) {
        const bool first = favourites.count(a.id) > 0;
        const bool second = favourites.count(b.id) > 0;
        if (first != second)
            return first;
        return a.fullname < b.fullname; // UTF-16 code units, no locale
    });
    return courses;
}

bool workspaceLessonPasses(const TeacherLesson &lesson, int day, const QString &search)
{
    // Day 0 stands for the whole week.
    if (day != 0 && lesson.date.weekday() != day)
        return false;
    return lessonHaystack(lesson).contains(needleOf(search));
}

bool workspaceCoursePasses(const TeacherCourse &course, const QString &search, bool onlyFavourites,
                           const std::set<qint64> &favourites)
{
    if (onlyFavourites && favourites.count(course.id) == 0)
        return false;
    return courseHaystack(course).contains(needleOf(search));
}

// m_offline shares the same repository object when that is an OfflineTeacherRepository and is null
// otherwise. The null switches off the saved copies, the upkeep, the schedule preparation and the
// storage page.
TeacherWorkspaceController::TeacherWorkspaceController(state::ProviderContainer &container,
                                                       std::shared_ptr<TeacherRepository> repository,
                                                       QList<TeacherProfile> profiles, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_offline(std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
    , m_profiles(profiles.begin(), profiles.end())
    , m_scheduler(container.read(schedulerProvider))
    , m_lifecycle(container.read(appLifecycleProvider))
    , m_reminders(container.read(teacherRemindersProvider))
    , m_preferences(container.read(sharedPrefsProvider))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_snackBars(container.read(snackBarsProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
    , m_version(new TeacherVersionController(container, this))
{
    // An empty list gets one default profile, so there is an element to index.
    if (m_profiles.empty())
        m_profiles.push_back(TeacherProfile{});
    m_appearance->ensureLoaded();
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherWorkspaceController::changed);
    const QDate today = calendarToday();
    // The Monday of the current week: on a Wednesday, day 3, this goes back 2 days.
    m_selectedWeek = today.addDays(1 - today.dayOfWeek());
    if (m_offline) {
        // The target is worked out when the callback runs, so it follows later changes of profile
        // and week.
        m_preparation = new TeacherPrepareScheduleController(
            m_offline, [this] { return TeacherPrepareScheduleController::Target{profile().personId, m_selectedWeek}; },
            this);
    }
}

bool TeacherWorkspaceController::preparationShown() const
{
    return m_preparation && m_appearance->advancedTools();
}

std::optional<Navigator::Route> TeacherWorkspaceController::open(state::ProviderContainer &container,
                                                                 std::shared_ptr<TeacherRepository> repository,
                                                                 QList<TeacherProfile> profiles)
{
    if (!repository || profiles.isEmpty())
        return std::nullopt;
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new TeacherWorkspaceController(container, std::move(repository), std::move(profiles));
    std::optional<Navigator::Route> route = navigator->push(
        routes::teacherWorkspace, {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}},
        controller);
    if (!route)
        return std::nullopt;
    // The route has to be known before start(), because takeReminderRequests() picks its activity
    // test from m_route and registers only once.
    controller->setRoute(route->id);
    controller->start();
    return route;
}

void TeacherWorkspaceController::start()
{
    // A second run would double the connections and the timer.
    if (m_started)
        return;
    m_started = true;
    if (m_offline)
        connect(m_offline.get(), &OfflineTeacherRepository::changed, this, &TeacherWorkspaceController::changed);
    load();
    async::fireAndForget(loadPreferences(), QStringLiteral("teacher workspace preferences"));
    connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
        if (state == AppLifecycleState::resumed)
            async::fireAndForget(retryQueued(), QStringLiteral("teacher workspace upkeep"));
    });
    m_minute = every(*m_scheduler, kMinute, this,
                     [this] { async::fireAndForget(retryQueued(), QStringLiteral("teacher workspace upkeep")); });
    QPointer<TeacherWorkspaceController> self(this);
    // The first upkeep runs on the next turn of the event loop instead of a minute later. The
    // QPointer covers a controller that is destroyed before then.
    async::post([self] {
        if (self)
            async::fireAndForget(self->retryQueued(), QStringLiteral("teacher workspace upkeep"));
    });
    takeReminderRequests();
}

TeacherWorkspaceController::~TeacherWorkspaceController()
{
    // A later reminder then reaches the entry below, which opens a new workspace for it.
    if (m_registration)
        m_registration->dispose();
}

void TeacherWorkspaceController::takeReminderRequests()
{
    if (m_registration)
        return;
    m_navigator = m_container.read(navigatorProvider);
    m_routing = m_container.read(teacherNotificationNavigationProvider);
    // With a route the navigator decides how long the workspace is active; without one it is
    // active for as long as the controller lives.
    TeacherRouteRegistration::ActivityTest active;
    if (m_route)
        active = TeacherNotificationNavigation::routeActivity(m_navigator, *m_route);
    else
        active = [self = QPointer<TeacherWorkspaceController>(this)] { return !self.isNull(); };
    // The true marks this as a workspace, the only kind of registration that take() serves.
    m_registration = m_routing->registerRoute(std::move(active), true);
    if (m_route) {
        // Unregistered as the route goes, so the last teacher screen's going drops a
        // waiting reminder at once.
        connect(m_navigator.get(), &Navigator::changed, this, [this] {
            // The navigator may signal many more changes after the route has gone; only the first
            // dispose() has an effect.
            if (!m_navigator->isActive(*m_route))
                m_registration->dispose();
        });
    }
    connect(m_routing.get(), &TeacherNotificationNavigation::changed, this,
            &TeacherWorkspaceController::notificationChanged);
    // Looks at once for a request that already waits. registerRoute() has also posted a changed
    // signal, and while a frame is pending m_notificationScheduled turns that repeat into nothing.
    notificationChanged();
}

bool TeacherWorkspaceController::isShown() const
{
    // A controller without a route counts as shown, which matches the activity test it registers.
    return !m_route || (m_navigator && m_navigator->isActive(*m_route));
}

std::optional<Navigator::RouteId> TeacherWorkspaceController::reminderRoute() const
{
    // The stored id can outlast its page, so it is returned only while the navigator still has
    // that route active.
    if (m_reminderRoute && m_navigator && m_navigator->isActive(*m_reminderRoute))
        return m_reminderRoute;
    return std::nullopt;
}

void TeacherWorkspaceController::notificationChanged()
{
    // Several changes before the next frame lead to one openReminder(). The request stays in
    // m_routing until then, so a newer one that replaces it is the one opened.
    if (!isShown() || m_notificationScheduled || !m_routing || !m_routing->hasPendingRequest())
        return;
    m_notificationScheduled = true;
    QQuickItem *page = m_route ? m_navigator->page(*m_route) : nullptr;
    async::afterNextFrame(page ? page->window() : nullptr, this, [this] {
        m_notificationScheduled = false;
        openReminder();
    });
}

void TeacherWorkspaceController::openReminder()
{
    if (!m_registration || !isShown())
        return;
    // take() removes the request from the routing object, and none of the returns below puts it
    // back.
    const std::optional<TeacherNotificationRequest> request = m_routing->take(*m_registration);
    if (!request)
        return; // a later workspace takes it
    // A target without a person belongs to the current profile. One that names another listed
    // person opens that person's timetable and leaves the workspace's own profile as it is.
    const qint64 person = request->target.personId().value_or(profile().personId);
    const auto chosen = std::ranges::find_if(m_profiles, [person](const TeacherProfile &each) {
        return each.personId == person;
    });
    if (demo() || chosen == m_profiles.end()) {
        m_snackBars->show(kOtherAccountReminder);
        return;
    }
    // A reminder without a date opens on today.
    const QDate day = request->target.date().value_or(teacherCalendarToday(*m_scheduler));

    // The timetable on top shows the newer reminder in place.
    const std::optional<Navigator::RouteId> shown = reminderRoute();
    // m_reminder is null when the page gave no such controller, and then the page is replaced even
    // if it is on top.
    if (shown && m_reminder && m_navigator->isCurrent(*shown)) {
        m_reminder->show(*chosen, day);
        return;
    }
    // Covered by another page: it goes, and a fresh one comes on top.
    if (shown)
        m_navigator->removeRoute(*shown);
    m_reminderRoute.reset();
    m_reminder = nullptr;
    const std::optional<Navigator::Route> route =
        TeacherNotificationTimetableController::open(m_container, m_repository, *chosen, day);
    if (!route)
        return;
    m_reminderRoute = route->id;
    // open() returns only the route, so the controller is read back from the page's property;
    // qobject_cast gives null for any other type.
    if (QQuickItem *page = m_navigator->page(route->id))
        m_reminder = qobject_cast<TeacherNotificationTimetableController *>(
            page->property("controller").value<QObject *>());
}

QDate TeacherWorkspaceController::calendarToday() const
{
    return dateOf(m_scheduler->clock().now().toLocal());
}

void TeacherWorkspaceController::load()
{
    const qint64 person = profile().personId;
    const QDate today = calendarToday();
    // Worked out anew on every load, so a workspace left open into another week has the right
    // Monday after its next load.
    m_todayWeek = today.addDays(1 - today.dayOfWeek());
    m_examYear = workspaceStudyYear(today);

    const std::shared_ptr<TeacherRepository> repository = m_repository;
    m_lessonsRead = LessonsRead::start(repository->timetable(person, m_selectedWeek));
    // When the selected week is the current one, a single shared read serves both. With today on
    // Wednesday 12 March and the week of 10 March selected there is one timetable request; after
    // nextWeek() selects 17 March there are two.
    m_todayRead = m_selectedWeek == m_todayWeek ? *m_lessonsRead
                                                : LessonsRead::start(repository->timetable(person, m_todayWeek));
    m_examsRead = LessonsRead::start(repository->exams(person, m_examYear));
    m_coursesRead = CoursesRead::start(repository->courses());
    // Each load permits one more handover of its reads to the agenda.
    m_prefetchAvailable = true;

    // The lists report their own failures; the old ones go with the next turn.
    for (TeacherPendingList *old : {m_lessons, m_exams, m_courses})
        if (old)
            old->deleteLater();
    // The lists are built on the same shared reads that agendaPrefetch() hands out, so showing the
    // agenda need not repeat these requests.
    m_lessons = TeacherPendingList::of<TeacherLesson>(*m_lessonsRead, workspaceLessonView, this);
    m_exams = TeacherPendingList::of<TeacherLesson>(*m_examsRead, workspaceLessonView, this);
    m_courses = TeacherPendingList::of<TeacherCourse>(
        *m_coursesRead, [](const TeacherCourse &course) { return QVariant(courseView(course)); }, this);
    // While the servers think, the saved copies stand in, marked as unchecked.
    if (m_offline) {
        // Looked up with the same person and week as the read above, so the saved rows stand for
        // exactly what is being loaded.
        if (const auto stored = m_offline->storedWeek(person, m_selectedWeek))
            showStoredRows(*m_lessons, m_offline, *stored, workspaceLessonView);
        if (const auto stored = m_offline->storedExams(person, m_examYear))
            showStoredRows(*m_exams, m_offline, *stored, workspaceLessonView);
        if (const auto stored = m_offline->storedCourses())
            showStoredRows(*m_courses, m_offline, *stored, [](const TeacherCourse &course) { return courseView(course); });
    }
    // Connected only after the saved rows are in place, so anything a list signals while being
    // filled is not forwarded, and the one signal below covers the whole load.
    for (TeacherPendingList *list : {m_lessons, m_exams, m_courses})
        connect(list, &TeacherPendingList::changed, this, &TeacherWorkspaceController::changed);
    Q_EMIT changed();
}

std::optional<TeacherAgendaPrefetch> TeacherWorkspaceController::agendaPrefetch()
{
    // The reads are handed out once per load. An agenda shown a second time without a load in
    // between gets no prefetch, so it is not given the earlier reads again.
    if (!m_prefetchAvailable)
        return std::nullopt;
    m_prefetchAvailable = false;
    // The week's Monday as an instant inside that day in every zone the agenda counts in.
    const DateTime monday = DateTime::utc(m_todayWeek.year(), m_todayWeek.month(), m_todayWeek.day(), 12, 0);
    return TeacherAgendaPrefetch{profile().personId, m_examYear, monday, *m_coursesRead, *m_todayRead, *m_examsRead};
}

void TeacherWorkspaceController::showAgenda(bool shown)
{
    // The panel's existence is the shown state, so asking for the state already in force does
    // nothing.
    if (shown == (m_agenda != nullptr))
        return;
    if (shown) {
        m_agenda = new TeacherAgendaPanelState(m_container, m_repository, profile(), {}, agendaPrefetch(), this);
        Q_EMIT agendaChanged();
        return;
    }
    // The page lets go of the panel first (its Loader follows agendaShown), then it goes.
    QPointer<TeacherAgendaPanelState> leaving = m_agenda;
    // The flag is raised only around the signal, while m_agenda still points to the panel;
    // clearing the pointer comes after the handlers have run.
    m_agendaLeaving = true;
    Q_EMIT agendaChanged();
    m_agendaLeaving = false;
    m_agenda = nullptr;
    // Null if a handler of the signal has already destroyed the panel.
    if (leaving)
        leaving->deleteLater();
}

void TeacherWorkspaceController::setSection(int section)
{
    // Sections run from 0 to 3. A value outside is ignored, not clamped as in setDayFilter().
    if (section < 0 || section > 3 || section == m_section)
        return;
    m_section = section;
    Q_EMIT sectionChanged();
}

QString TeacherWorkspaceController::accountLine() const
{
    return demo() ? QStringLiteral("Демонстрационный аккаунт") : profile().login;
}

QStringList TeacherWorkspaceController::profileLabels() const
{
    QStringList labels;
    // The labels keep the order of m_profiles, so a position in this list is the index
    // chooseProfile() expects.
    for (const TeacherProfile &each : m_profiles)
        labels << each.login + QStringLiteral(" · ") + QString::number(each.personId);
    return labels;
}

QString TeacherWorkspaceController::weekTitle() const
{
    return QStringLiteral("Неделя с ") + shortDate(m_selectedWeek);
}

QVariantList TeacherWorkspaceController::shownLessons() const
{
    QVariantList shown;
    // The lists do not exist before the first load().
    if (!m_lessons)
        return shown;
    const QString needle = needleOf(m_lessonSearch);
    for (const QVariant &item : m_lessons->items()) {
        const QVariantMap view = item.toMap();
        // Both filters must pass: with day 3 and the needle "lab", a lesson stays only if its
        // weekday is 3 and its haystack contains "lab".
        if (m_dayFilter != 0 && view.value(QStringLiteral("weekday")).toInt() != m_dayFilter)
            continue;
        if (view.value(QStringLiteral("haystack")).toString().contains(needle))
            shown.append(view);
    }
    return shown;
}

std::vector<TeacherCourse> TeacherWorkspaceController::courseList() const
{
    std::vector<TeacherCourse> list;
    if (!m_courses)
        return list;
    // Rebuilt from the list's rows and not from m_coursesRead, which may still be running while
    // the list already has rows to show.
    for (const QVariant &item : m_courses->items())
        list.push_back(courseOfView(item.toMap()));
    return list;
}

QVariantList TeacherWorkspaceController::shownCourses() const
{
    std::vector<TeacherCourse> shown;
    // Sorted before filtering; the filter only leaves courses out, so the order holds.
    for (const TeacherCourse &course : orderedWorkspaceCourses(courseList(), m_favourites))
        if (workspaceCoursePasses(course, m_courseSearch, m_onlyFavourites, m_favourites))
            shown.push_back(course);
    return viewsOf(shown);
}

QVariantList TeacherWorkspaceController::todayCourses() const
{
    std::vector<TeacherCourse> ordered = orderedWorkspaceCourses(courseList(), m_favourites);
    // resize() would pad a shorter list with empty courses, hence the test: five courses become
    // three, two stay two.
    if (ordered.size() > 3)
        ordered.resize(3);
    return viewsOf(ordered);
}

void TeacherWorkspaceController::setDayFilter(int day)
{
    // Out-of-range values are pulled to the nearest end: 9 becomes 7, and -1 becomes 0, which
    // shows every day.
    m_dayFilter = std::clamp(day, 0, 7);
    Q_EMIT changed();
}

void TeacherWorkspaceController::setLessonSearch(const QString &text)
{
    // Unchanged text sends no signal, so a field that writes back the value it was just given
    // causes no further refresh.
    if (text == m_lessonSearch)
        return;
    m_lessonSearch = text;
    Q_EMIT changed();
}

void TeacherWorkspaceController::setCourseSearch(const QString &text)
{
    if (text == m_courseSearch)
        return;
    m_courseSearch = text;
    Q_EMIT changed();
}

void TeacherWorkspaceController::setOnlyFavourites(bool value)
{
    if (value == m_onlyFavourites)
        return;
    m_onlyFavourites = value;
    Q_EMIT changed();
}

QVariantList TeacherWorkspaceController::favouriteList() const
{
    QVariantList list;
    // The set iterates in ascending order, so the ids come out sorted and not in the order they
    // were chosen.
    for (const qint64 id : m_favourites)
        list.append(id);
    return list;
}

bool TeacherWorkspaceController::canConnectMoodle() const
{
    // The live repository is either used directly or sits inside the offline one, where auth()
    // reaches it.
    if (dynamic_cast<LiveTeacherRepository *>(m_repository.get()))
        return true;
    return m_offline && dynamic_cast<LiveTeacherRepository *>(m_offline->auth()) != nullptr;
}

QVariantList TeacherWorkspaceController::capabilities() const
{
    QVariantList rows;
    for (const auto &[label, function] : kSettingsCapabilities) {
        const bool supported = m_repository->supports(QString::fromLatin1(function));
        QString subtitle = supported ? QStringLiteral("Подключено · доступ зависит от курса")
                                     : QStringLiteral("Не подключено");
        // The demo account changes only the text; "supported" still carries the repository's
        // answer.
        if (demo())
            subtitle = QStringLiteral("Демонстрация");
        rows.append(QVariantMap{{QStringLiteral("label"), QString::fromUtf16(label)},
                                {QStringLiteral("supported"), supported},
                                {QStringLiteral("subtitle"), subtitle}});
    }
    return rows;
}

void TeacherWorkspaceController::previousWeek()
{
    // Seven days from a Monday is again a Monday, also across a month's edge: 3 March 2025 goes to
    // 24 February.
    m_selectedWeek = m_selectedWeek.addDays(-7);
    load();
}

void TeacherWorkspaceController::nextWeek()
{
    m_selectedWeek = m_selectedWeek.addDays(7);
    load();
}

void TeacherWorkspaceController::currentWeek()
{
    // The date is asked for again, since it may have moved on since the last load.
    const QDate today = calendarToday();
    m_selectedWeek = today.addDays(1 - today.dayOfWeek());
    load();
}

void TeacherWorkspaceController::reload()
{
    load();
}

void TeacherWorkspaceController::refresh()
{
    async::fireAndForget(refreshWorkspace(), QStringLiteral("teacher workspace refresh"));
}

QCoro::Task<> TeacherWorkspaceController::refreshWorkspace()
{
    return runRefresh(QPointer<TeacherWorkspaceController>(this));
}

QCoro::Task<> TeacherWorkspaceController::runRefresh(QPointer<TeacherWorkspaceController> self)
{
    // Comes before load(), so it precedes the reads that load() starts.
    if (self->m_offline)
        self->m_offline->retryReadSources();
    self->load();
    // A counter and not a flag: two overlapping refreshes count 1, 2, 1, 0, so the busy state
    // lasts until the later one ends.
    ++self->m_refreshing;
    Q_EMIT self->changed();
    // load() has just renewed the prefetch, so an open panel receives the new reads.
    if (self->m_agenda)
        self->m_agenda->refresh(self->agendaPrefetch());
    // A copy of the shared read, because another load() may replace m_todayRead during the wait.
    // The current week is awaited even when a different week is selected.
    const LessonsRead week = *self->m_todayRead;
    const TeacherResult<std::vector<TeacherLesson>> lessons = co_await week;
    Q_UNUSED(lessons); // a failure shows in the list
    if (!self)
        co_return;
    --self->m_refreshing;
    Q_EMIT self->changed();
}

// --- The minute work ---

QCoro::Task<> TeacherWorkspaceController::retryQueued()
{
    return runRetry(QPointer<TeacherWorkspaceController>(this));
}

QCoro::Task<> TeacherWorkspaceController::runRetry(QPointer<TeacherWorkspaceController> self)
{
    // The timer, a resume, the first posted run and direct callers all come through here, so the
    // conditions are tested in one place: an offline repository and permission to run in the
    // foreground.
    if (!self || !self->m_offline || !self->m_lifecycle->mayRunInForeground())
        co_return;
    // Own shares of the repository and the reminders keep both alive through the waits, even if
    // the controller goes.
    const OfflineTeacherRepository::Pointer repository = self->m_offline;
    const std::shared_ptr<TeacherReminders> reminders = self->m_reminders;
    ++self->m_maintenanceRuns;
    QCoro::Task<TeacherResult<std::monostate>> maintaining = repository->maintainAutomatically();
    const TeacherResult<std::monostate> maintained = co_await std::move(maintaining);
    Q_UNUSED(maintained); // the offline banner shows what went wrong
    if (!self)
        co_return;
    // The callback is handed to the reminders and holds the repository weakly, so keeping the
    // callback does not keep the repository alive. Once that has gone, the callback answers with a
    // failure.
    const std::weak_ptr<OfflineTeacherRepository> weak = repository;
    TeacherReminders::LoadWeek week = [weak](qint64 person, QDate start)
        -> QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> {
        const OfflineTeacherRepository::Pointer held = weak.lock();
        // The text goes in as a parameter, which the coroutine frame keeps; a capture would die
        // with the temporary lambda.
        if (!held)
            return [](QString why) -> QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> {
                co_return TeacherResult<std::vector<TeacherLesson>>::fail(TeacherFailure::state(why));
            }(QStringLiteral("Репозиторий закрыт."));
        return held->reminderTimetable(person, start);
    };
    QCoro::Task<TeacherResult<std::optional<int>>> refreshing =
        reminders->refresh(*repository, self->profile().personId, std::move(week));
    const TeacherResult<std::optional<int>> refreshed = co_await std::move(refreshing);
    if (!self)
        co_return;
    // There are three outcomes: an error, a count, or no value, which leaves the old status and
    // sends no signal. A count of 0 is still a value and is reported.
    if (refreshed.isError()) {
        self->m_reminderStatus = kRefreshFailed;
    } else if (refreshed.value()) {
        self->m_reminderStatus = QStringLiteral("Запланировано напоминаний: %1. Интернет для них не нужен.")
                                     .arg(*refreshed.value());
    } else {
        co_return;
    }
    Q_EMIT self->changed();
}

// --- Reminders, preferences, profiles ---

void TeacherWorkspaceController::configureReminders(bool value)
{
    async::fireAndForget(configureRemindersNow(value), QStringLiteral("teacher reminder switch"));
}

QCoro::Task<> TeacherWorkspaceController::configureRemindersNow(bool value)
{
    return runReminders(QPointer<TeacherWorkspaceController>(this), value);
}

QCoro::Task<> TeacherWorkspaceController::runReminders(QPointer<TeacherWorkspaceController> self, bool value)
{
    // A second press while the first is still being handled is dropped, and the demo account never
    // reaches the reminder service.
    if (self->m_remindersBusy || self->demo())
        co_return;
    self->m_remindersBusy = true;
    Q_EMIT self->changed();
    const std::shared_ptr<TeacherReminders> reminders = self->m_reminders;
    QCoro::Task<TeacherResult<bool>> setting = reminders->setEnabled(value);
    const TeacherResult<bool> set = co_await std::move(setting);
    if (!self)
        co_return;
    if (set.isError()) {
        self->m_reminderStatus = kRemindersFailed;
    } else if (set.value()) {
        // The switch moves only after the service has agreed, so an error or a refusal leaves it
        // where it was.
        self->m_remindersEnabled = value;
        self->m_reminderStatus = value ? QStringLiteral("Напоминания включены.") : QStringLiteral("Напоминания выключены.");
        Q_EMIT self->changed();
        // Plans the reminders now instead of at the next minute. The run can replace the status
        // text with the planned count, and the switch stays busy until it is over.
        if (value) {
            QCoro::Task<> planning = self->retryQueued();
            co_await std::move(planning);
            if (!self)
                co_return;
        }
    } else {
        self->m_reminderStatus = kRemindersRefused;
    }
    self->m_remindersBusy = false;
    Q_EMIT self->changed();
}

TeacherPreferences TeacherWorkspaceController::preferences() const
{
    // Built afresh on each call from the current profile, so after a profile switch it refers to
    // the new person's account.
    return TeacherPreferences(m_preferences, TeacherPreferences::accountOf(demo(), profile().personId));
}

QCoro::Task<> TeacherWorkspaceController::loadPreferences()
{
    return runPreferences(QPointer<TeacherWorkspaceController>(this));
}

QCoro::Task<> TeacherWorkspaceController::runPreferences(QPointer<TeacherWorkspaceController> self)
{
    // A later load of the preferences raises the number again. If this run took 4 and a profile
    // switch made it 5 during the wait, this run stops below and cannot overwrite the newer
    // person's favourites.
    const qint64 revision = ++self->m_favouritesRevision;
    // Emptied before the wait, so the previous person's favourites are not shown for the new one;
    // the flag below blocks toggles until the stored set is read.
    self->m_favourites.clear();
    self->m_favouritesRead = false;
    Q_EMIT self->changed();
    // An optional hook that can hold the reading back; without it the wait is over at once.
    QCoro::Task<> waiting = self->m_preferencesGate ? self->m_preferencesGate() : passAtOnce();
    co_await std::move(waiting);
    if (!self || self->m_favouritesRevision != revision)
        co_return;
    self->m_remindersEnabled = self->m_reminders->enabled();
    self->m_favourites = self->preferences().favourites();
    self->m_favouritesRead = true;
    Q_EMIT self->changed();
}

void TeacherWorkspaceController::toggleFavourite(qint64 courseId)
{
    async::fireAndForget(toggleFavouriteNow(courseId), QStringLiteral("teacher favourite"));
}

QCoro::Task<> TeacherWorkspaceController::toggleFavouriteNow(qint64 courseId)
{
    // Before the stored favourites are known a toggle would save a set without them.
    if (!m_favouritesRead || courseId <= 0)
        return passAtOnce();
    ++m_favouritesRevision;
    // erase() returns how many entries it removed, and 0 means the course was not a favourite yet.
    // From {3, 7}, toggling 7 gives {3} and toggling 9 gives {3, 7, 9}.
    if (!m_favourites.erase(courseId))
        m_favourites.insert(courseId);
    // The change is shown before it is saved. The save below gets its own copy of the set, which
    // later toggles do not touch.
    Q_EMIT changed();
    return runToggle(QPointer<TeacherWorkspaceController>(this), m_favourites);
}

QCoro::Task<> TeacherWorkspaceController::runToggle(QPointer<TeacherWorkspaceController> self,
                                                    std::set<qint64> favourites)
{
    // The store is made before the wait, so the set goes to the account that was current at the
    // toggle even if the profile changes meanwhile.
    TeacherPreferences store = self->preferences();
    QCoro::Task<bool> saving = store.saveFavourites(std::move(favourites));
    const bool saved = co_await std::move(saving);
    // A failed save brings only a message; the shown favourites stay as toggled.
    if (!saved && self)
        self->m_snackBars->show(kFavouritesNotKept);
}

void TeacherWorkspaceController::chooseProfile(int index)
{
    // Choosing the current profile again does nothing, so its reminders are not deactivated and
    // nothing is reloaded.
    if (index < 0 || index >= int(m_profiles.size()) || index == m_profileIndex)
        return;
    // A QCoro task runs at once up to its first wait, so deactivate() is called while the old
    // profile is still the current one.
    async::fireAndForget(runProfileSwitch(QPointer<TeacherWorkspaceController>(this), m_reminders),
                         QStringLiteral("teacher profile switch"));
    m_profileIndex = index;
    load();
    // Comes after load(), so the panel gets the new person together with the reads just started
    // for that person.
    if (m_agenda)
        m_agenda->replaceInputs(m_repository, profile(), agendaPrefetch());
    async::fireAndForget(loadPreferences(), QStringLiteral("teacher workspace preferences"));
}

QCoro::Task<> TeacherWorkspaceController::runProfileSwitch(QPointer<TeacherWorkspaceController> self,
                                                           std::shared_ptr<TeacherReminders> reminders)
{
    // The reminders come in as an argument, which keeps them alive until deactivation ends even if
    // the controller has gone.
    QCoro::Task<TeacherResult<std::monostate>> deactivating = reminders->deactivate();
    const TeacherResult<std::monostate> deactivated = co_await std::move(deactivating);
    Q_UNUSED(deactivated); // the next refresh plans for the new person either way
    if (!self)
        co_return;
    // Runs the upkeep now, so planning for the chosen person need not wait for the minute timer.
    QCoro::Task<> retrying = self->retryQueued();
    co_await std::move(retrying);
}

// --- Pages the workspace opens ---

void TeacherWorkspaceController::openCourse(const QVariantMap &course)
{
    pushCourseScreen(course);
}

void TeacherWorkspaceController::pushCourseScreen(const QVariantMap &course)
{
    TeacherCourseController::open(m_container, m_repository, courseOfView(course));
}

void TeacherWorkspaceController::openAttendance(const QVariantMap &course)
{
    pushAttendanceScreen(course);
}

void TeacherWorkspaceController::pushAttendanceScreen(const QVariantMap &course)
{
    TeacherAttendanceController::open(m_container, m_repository, courseOfView(course));
}

void TeacherWorkspaceController::openStorage()
{
    if (m_offline)
        TeacherStorageController::open(m_container, m_offline);
}

void TeacherWorkspaceController::openDiagnostics()
{
    TeacherDiagnosticsController::ConnectAction action;
    // Without a possible connection the action stays empty. The QPointer is needed because the
    // diagnostics page may still hold the action after the workspace has gone.
    if (canConnectMoodle()) {
        QPointer<TeacherWorkspaceController> self(this);
        action = [self]() { return connectFromDiagnostics(self); };
    }
    TeacherDiagnosticsController::open(m_container, m_repository, std::move(action));
}

QCoro::Task<bool> TeacherWorkspaceController::connectFromDiagnostics(QPointer<TeacherWorkspaceController> self)
{
    if (self) {
        QCoro::Task<> connecting = self->connectMoodleNow();
        co_await std::move(connecting);
    }
    // The result is true however the connection ended, and also when the workspace has gone; it
    // says only that the attempt is over.
    co_return true;
}

void TeacherWorkspaceController::connectMoodle()
{
    async::fireAndForget(connectMoodleNow(), QStringLiteral("teacher Moodle connection"));
}

QCoro::Task<> TeacherWorkspaceController::connectMoodleNow()
{
    return runMoodle(QPointer<TeacherWorkspaceController>(this));
}

QCoro::Task<bool> TeacherWorkspaceController::runMoodleConnection()
{
    std::optional<TeacherMoodleConnectOperations> operations = TeacherMoodleConnectController::operationsFor(m_repository);
    // A repository without connect operations counts as not connected, so runMoodle() neither
    // refreshes nor shows a message.
    if (!operations)
        co_return false;
    QCoro::Task<bool> connecting = TeacherMoodleConnectController::open(m_container, std::move(*operations));
    // Only locals are used after this wait, so the coroutine, though a member, does not read a
    // controller that may have been destroyed.
    const bool connected = co_await std::move(connecting);
    co_return connected;
}

QCoro::Task<> TeacherWorkspaceController::runMoodle(QPointer<TeacherWorkspaceController> self)
{
    if (!self->canConnectMoodle())
        co_return;
    QCoro::Task<bool> connecting = self->runMoodleConnection();
    const bool connected = co_await std::move(connecting);
    // An attempt that did not connect leaves the workspace as it was.
    if (!connected || !self)
        co_return;
    // The refresh is awaited first, so by the time the message appears the read of the current
    // week has ended, with lessons or with a failure.
    QCoro::Task<> refreshing = self->refreshWorkspace();
    co_await std::move(refreshing);
    if (self)
        self->m_snackBars->show(kMoodleConnected);
}

void TeacherWorkspaceController::chooseAdvancedTools(bool value)
{
    // No signal is sent here: a change in m_appearance reaches the page through the connection
    // made in the constructor.
    m_appearance->chooseAdvancedTools(value);
}

void TeacherWorkspaceController::close()
{
    const std::shared_ptr<Navigator> navigator = m_container.read(navigatorProvider);
    // A known route is removed by its id, whatever lies on top of it; without one the top page is
    // popped.
    if (m_route)
        navigator->removeRoute(*m_route);
    else
        navigator->pop();
}

} // namespace kelmor::teacher
