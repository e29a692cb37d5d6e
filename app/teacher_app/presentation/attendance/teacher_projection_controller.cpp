/*
 * Drives a page that shows a session's attendance code with a countdown and the number of
 * confirmed students. A one-second timer calls tick(), which announces a change and at intervals
 * starts a fresh read of the session. Remaining time is worked out from the server's time in the
 * last answer plus the time elapsed since, so each new session must be followed by anchor(). The
 * code is shown only while codeVisible() holds.
 */
#include "teacher_app/presentation/attendance/teacher_projection_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/time/periodic_timer.h"
#include "teacher_app/presentation/attendance/teacher_attendance_controller.h"

#include <algorithm>
#include <chrono>

namespace kelmor::teacher {

int projectionRemainingSeconds(const DateTime &expires, const DateTime &serverNow)
{
    // Truncated toward zero: 0.9 s left counts as 0.
    const auto left = std::chrono::duration_cast<seconds>(expires.difference(serverNow)).count();
    // An expired code gives 0, never a negative number. Clamping happens on the 64-bit value,
    // before the narrowing to int.
    return int(std::clamp<std::int64_t>(left, 0, TeacherProjectionController::kLongestWindow));
}

QString projectionCountdown(int seconds)
{
    // Seconds are padded to two digits and minutes are not: 65 gives 1:05.
    return QString::number(seconds / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

TeacherProjectionController::TeacherProjectionController(state::ProviderContainer &container,
                                                         std::shared_ptr<AttendanceApi> api,
                                                         AttendanceSession session, bool demo, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_scheduler(container.read(schedulerProvider))
    , m_lifecycle(container.read(appLifecycleProvider))
    , m_navigator(container.read(navigatorProvider))
    , m_session(std::move(session))
    , m_demo(demo)
{
    // Anchored before the timer starts, so the first tick already has a time base.
    anchor(m_session.servertime);
    m_tickTimer = every(*m_scheduler, seconds(1), this, [this]() { tick(); });
}

TeacherProjectionController::~TeacherProjectionController()
{
    // The timer's lambda captures this, so it is stopped before the members are destroyed.
    m_tickTimer.cancel();
}

TeacherProjectionController *TeacherProjectionController::open(state::ProviderContainer &container,
                                                               std::shared_ptr<TeacherRepository> repository,
                                                               const AttendanceSession &session)
{
    const bool demo = repository->isDemo();
    // The API lives in the repository: the pointer shares the repository's ownership.
    std::shared_ptr<AttendanceApi> api(repository, &repository->attendance());
    auto *controller = new TeacherProjectionController(container, std::move(api), session, demo);
    const std::optional<Navigator::RouteId> route =
        pushAttendancePage(*container.read(navigatorProvider), routes::teacherAttendanceCode, controller);
    if (!route)
        return nullptr;
    controller->m_route = route;
    return controller;
}

void TeacherProjectionController::anchor(const std::optional<DateTime> &serverTime)
{
    // Without a server time the scheduler's clock stands in. Both anchor fields belong to the same
    // moment and must change together.
    m_serverAnchor = serverTime ? *serverTime : m_scheduler->now();
    m_anchorElapsed = m_scheduler->elapsed();
}

int TeacherProjectionController::remainingSeconds() const
{
    // Anchored at 10:00:00 with 50 s elapsed, a call at 62 s takes the server time as 10:00:12; a
    // code expiring at 10:00:30 then has 18 s left.
    const DateTime serverNow = m_serverAnchor.add(m_scheduler->elapsed() - m_anchorElapsed);
    return projectionRemainingSeconds(m_session.expires, serverNow);
}

QString TeacherProjectionController::group() const
{
    return m_session.groupname.isEmpty() ? QStringLiteral("Весь курс") : m_session.groupname;
}

bool TeacherProjectionController::codeVisible() const
{
    // A failed read hides the code even if time remains, until a later read succeeds.
    return !m_session.closed && !m_session.code.isEmpty() && !m_failed && remainingSeconds() > 0;
}

QString TeacherProjectionController::number() const
{
    return QStringLiteral("Занятие № ") + QString::number(m_session.id);
}

QStringList TeacherProjectionController::chips() const
{
    return codeVisible() ? attendanceCodeChips(m_session.code) : QStringList();
}

QString TeacherProjectionController::confirmedLine() const
{
    return QStringLiteral("Отметились: ") + QString::number(m_session.confirmed()) + QStringLiteral(" из ")
           + QString::number(m_session.entries.size());
}

bool TeacherProjectionController::routeCurrent() const
{
    // Until open() has stored the route, the page counts as current.
    return !m_route || m_navigator->isCurrent(*m_route);
}

void TeacherProjectionController::tick()
{
    ++m_ticks;
    Q_EMIT changed();
    // The signal above goes out each second so the countdown moves, but reads wait for every
    // kReadEvery-th tick. A read skipped because the page is covered, in the background or busy is
    // not made up; the next multiple tries again.
    if (m_ticks % kReadEvery == 0 && !m_busy && routeCurrent() && m_lifecycle->mayRunInForeground())
        refresh();
}

void TeacherProjectionController::refresh()
{
    async::fireAndForget(refreshNow(), QStringLiteral("teacher projection read"));
}

QCoro::Task<> TeacherProjectionController::refreshNow()
{
    // When a read is already running, the null self makes read() return without a request.
    if (m_busy)
        return read(nullptr, nullptr, 0);
    m_busy = true;
    Q_EMIT changed();
    return read(QPointer<TeacherProjectionController>(this), m_api, m_session.id);
}

QCoro::Task<> TeacherProjectionController::read(QPointer<TeacherProjectionController> self,
                                                std::shared_ptr<AttendanceApi> api, qint64 id)
{
    if (!self || !api)
        co_return;
    QCoro::Task<AttendanceResult<AttendanceSession>> reading = api->get(id);
    AttendanceResult<AttendanceSession> answer = co_await std::move(reading);
    // The page may have closed during the await, so self is checked again before use.
    if (!self)
        co_return;
    if (answer.isOk()) {
        // The new session brings its own expiry and server time, so the anchor is renewed right
        // after it; the old anchor would count from the previous answer.
        self->m_session = std::move(answer).value();
        self->anchor(self->m_session.servertime);
        self->m_failed = false;
    } else {
        // The last session is kept, so the confirmed line still shows its figures and the next
        // read has its id.
        self->m_failed = true;
    }
    self->m_busy = false;
    Q_EMIT self->changed();
}

} // namespace kelmor::teacher
