/*
 * Reads the change history of one attendance session page by page and turns its events into the
 * texts the page shows. A first read and an earlier page both pass through loadNow(), which claims
 * the busy flag and lets one request run at a time, and then through the static read(), which
 * waits for the API and stores the result. Across the wait read() holds only a guarded pointer to
 * the controller, so the page may be closed meanwhile. The rows are built anew from m_events
 * whenever events() is called, and changed() tells the page when to ask again.
 */
#include "teacher_app/presentation/attendance/teacher_attendance_audit_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "teacher_app/presentation/attendance/teacher_attendance_controller.h"

#include <QLocale>

#include <algorithm>

namespace kelmor::teacher {

QString attendanceAuditTitle(const QString &action)
{
    if (action == u"open")
        return QStringLiteral("Занятие открыто");
    if (action == u"close")
        return QStringLiteral("Отметка завершена");
    if (action == u"checkin")
        return QStringLiteral("Студент подтвердил присутствие");
    if (action == u"import")
        return QStringLiteral("Импортирован офлайн-журнал");
    // Every action name not matched above, also an unknown one, gets the title of a correction.
    return QStringLiteral("Отметка исправлена");
}

QString attendanceStatusText(const QString &name)
{
    const std::optional<AttendanceStatus> status = attendanceStatusFromName(name);
    return status ? labelOf(*status) : name;
}

QString attendanceAuditMoment(const DateTime &moment)
{
    const QDateTime local = moment.toLocal().toQDateTime();
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // The date follows the locale, the time a fixed pattern: five past nine reads 09:05.
    return russian.toString(local.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(" · ")
           + local.time().toString(QStringLiteral("HH:mm"));
}

TeacherAttendanceAuditController::TeacherAttendanceAuditController(state::ProviderContainer &container,
                                                                   std::shared_ptr<AttendanceApi> api,
                                                                   qint64 sessionId, bool demo, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_sessionId(sessionId)
    , m_demo(demo)
{
    // The first page is requested before the controller is handed to a route; changed() sent from
    // here reaches nobody, since nothing can be connected yet.
    load();
}

TeacherAttendanceAuditController *TeacherAttendanceAuditController::open(
    state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository, qint64 sessionId)
{
    const bool demo = repository->isDemo();
    // The API lives in the repository: the pointer shares the repository's ownership.
    std::shared_ptr<AttendanceApi> api(repository, &repository->attendance());
    // Created without a parent: the push hands the controller over together with the route.
    auto *controller = new TeacherAttendanceAuditController(container, std::move(api), sessionId, demo);
    const std::optional<Navigator::RouteId> route =
        pushAttendancePage(*container.read(navigatorProvider), routes::teacherAttendanceAudit, controller);
    if (!route)
        return nullptr;
    return controller;
}

QVariantList TeacherAttendanceAuditController::events() const
{
    QVariantList list;
    for (const AttendanceAudit &event : m_events) {
        QString change;
        // An event that names no student has no status change to tell, so its change text stays
        // empty.
        if (!event.student.isEmpty())
            change = event.student + QStringLiteral(": ") + attendanceStatusText(event.oldstatus)
                     + QStringLiteral(" → ") + attendanceStatusText(event.newstatus);
        list.append(QVariantMap{
            {QStringLiteral("id"), event.id},
            {QStringLiteral("title"), attendanceAuditTitle(event.action)},
            {QStringLiteral("moment"), attendanceAuditMoment(event.timecreated)},
            {QStringLiteral("actor"), QString(QStringLiteral("Кто: ") + event.actor)},
            {QStringLiteral("change"), change},
            {QStringLiteral("note"),
             event.note.isEmpty() ? QString() : QString(QStringLiteral("Причина: ") + event.note)},
        });
    }
    return list;
}

void TeacherAttendanceAuditController::load()
{
    async::fireAndForget(loadNow(false), QStringLiteral("teacher attendance audit"));
}

void TeacherAttendanceAuditController::loadEarlier()
{
    async::fireAndForget(loadNow(true), QStringLiteral("teacher attendance audit"));
}

QCoro::Task<> TeacherAttendanceAuditController::loadNow(bool more)
{
    // A request made while another runs is dropped: the null pointer makes read() return at once,
    // so the caller still gets a task it can await.
    if (m_busy)
        return read(nullptr, nullptr, 0, 0, false);
    // Set before changed() goes out, so a handler that asks for another page is turned away too.
    m_busy = true;
    m_error.clear();
    Q_EMIT changed();
    // A start of 0 asks for the first page. The values are copied into the task, which uses
    // nothing of this object directly.
    return read(QPointer<TeacherAttendanceAuditController>(this), m_api, m_sessionId, more ? m_nextBeforeId : 0,
                more);
}

QCoro::Task<> TeacherAttendanceAuditController::read(QPointer<TeacherAttendanceAuditController> self,
                                                     std::shared_ptr<AttendanceApi> api, qint64 sessionId,
                                                     qint64 beforeId, bool more)
{
    if (!self || !api)
        co_return;
    QCoro::Task<AttendanceResult<AttendancePage<AttendanceAudit>>> reading = api->audit(sessionId, beforeId);
    AttendanceResult<AttendancePage<AttendanceAudit>> page = co_await std::move(reading);
    // The page may have been closed during the wait; nothing of the controller may be touched
    // then.
    if (!self)
        co_return;
    if (page.isOk()) {
        // Read first, because the next line moves the page's content out.
        const qint64 next = page.value().nextBeforeId;
        std::vector<AttendanceAudit> items = std::move(page).value().items;
        if (more) {
            for (AttendanceAudit &event : items) {
                // An event already listed keeps its place and content; new ones are appended in
                // the order received. With 9 and 8 listed, a page of 8 and 7 adds only 7.
                const bool listed = std::any_of(self->m_events.begin(), self->m_events.end(),
                                                [&event](const AttendanceAudit &e) { return e.id == event.id; });
                if (!listed)
                    self->m_events.push_back(std::move(event));
            }
        } else {
            self->m_events = std::move(items);
        }
        // A negative start becomes 0, which hasEarlier() takes as the end of the history.
        self->m_nextBeforeId = std::max<qint64>(0, next);
    } else {
        // The events and the next start stay as they were, so a repeated loadEarlier() asks for
        // the same page again.
        self->m_error = kFailure;
    }
    self->m_busy = false;
    Q_EMIT self->changed();
}

} // namespace kelmor::teacher
