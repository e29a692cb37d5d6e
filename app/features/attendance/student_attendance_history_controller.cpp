/*
 * Loads the student's attendance history page by page and turns it into card data. Each answer
 * passes a check that refuses the whole page unless every session carries exactly one entry and no
 * code; the card builder relies on that when it takes the first entry. Accepted sessions join one
 * list without repeated ids, and the cursor of the last accepted page decides where the next older
 * one starts. One signal announces both the start and the end of a load.
 */
#include "features/attendance/student_attendance_history_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/attendance/attendance_demo_student.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"

#include <QPointer>
#include <QSet>
#include <QVariantMap>

namespace kelmor {

namespace {

// A page of the own history shows the caller's own mark and no code; anything else is
// not the student's to see, and the page is refused whole.
AttendanceResult<AttendancePage<AttendanceSession>> ownMarksOnly(AttendanceResult<AttendancePage<AttendanceSession>> page)
{
    // A failed answer passes through unchanged, so the caller handles a failed request and a
    // refused page in the same way.
    if (!page)
        return page;
    for (const AttendanceSession &session : page.value().items) {
        if (session.entries.size() != 1 || !session.code.isEmpty())
            return AttendanceResult<AttendancePage<AttendanceSession>>::fail(
                JsonModelError::formatError(QStringLiteral("Invalid personal history")));
    }
    return page;
}

} // namespace

const QString StudentAttendanceHistoryController::kLoadFailed =
    QStringLiteral("Не удалось загрузить личный журнал. Проверьте подключение и доступность модуля Moodle.");

StudentAttendanceHistoryController::StudentAttendanceHistoryController(AttendanceApi api, bool demo, QObject *parent)
    : QObject(parent)
    , m_api(std::make_shared<AttendanceApi>(std::move(api)))
    , m_demo(demo)
{
}

StudentAttendanceHistoryController::~StudentAttendanceHistoryController() = default;

void StudentAttendanceHistoryController::open(Navigator &navigator, AttendanceApi api, bool demo)
{
    auto *controller = new StudentAttendanceHistoryController(std::move(api), demo);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    navigator.push(routes::studentAttendanceHistory, properties, controller);
}

QString StudentAttendanceHistoryController::introLine() const
{
    if (!m_demo)
        return QStringLiteral("Личный журнал посещаемости");
    return QStringLiteral("Демонстрация · личный журнал ") + attendanceDemoStudent.fullNameGenitive;
}

QVariantList StudentAttendanceHistoryController::sessions() const
{
    QVariantList cards;
    for (const AttendanceSession &session : m_sessions) {
        // front() is valid because only pages accepted by ownMarksOnly() reach the list, and those
        // have exactly one entry per session.
        const AttendanceEntry &entry = session.entries.front();
        cards << QVariantMap{
            {QStringLiteral("id"), session.id},
            {QStringLiteral("course"), session.coursename},
            {QStringLiteral("line"), QString(session.title + QStringLiteral(" · № ") + QString::number(session.id))},
            {QStringLiteral("group"), session.groupname},
            {QStringLiteral("status"), labelOf(entry.status)},
            {QStringLiteral("comment"),
             entry.note.isEmpty() ? QString() : QString(QStringLiteral("Комментарий преподавателя: ") + entry.note)},
        };
    }
    return cards;
}

QString StudentAttendanceHistoryController::savedLine() const
{
    if (!m_savedAt)
        return {};
    return QStringLiteral("Без связи · сохранённая история от ") + m_savedAt->toLocal().toString()
           + QStringLiteral(". На сервере отметки могут быть новее.");
}

bool StudentAttendanceHistoryController::showsEmpty() const
{
    // The loaded flag keeps the empty notice away before the first successful answer, when the
    // list is empty only because nothing has arrived.
    return m_loaded && m_sessions.empty() && !m_busy && m_error.isEmpty();
}

void StudentAttendanceHistoryController::load(bool more)
{
    async::fireAndForget(loadPage(more), QStringLiteral("StudentAttendanceHistory.load"));
}

QCoro::Task<> StudentAttendanceHistoryController::loadPage(bool more)
{
    if (m_busy)
        co_return;
    m_busy = true;
    m_error.clear();
    Q_EMIT changed();

    // The API is the frame's own: the page may close while the page travels, and then
    // nothing of the controller is touched.
    const std::shared_ptr<AttendanceApi> api = m_api;
    const QPointer<StudentAttendanceHistoryController> self(this);
    // A cursor of 0 asks for the newest page; a positive one continues from where the last
    // accepted page ended.
    QCoro::Task<AttendanceResult<AttendancePage<AttendanceSession>>> asking = api->myHistory(more ? m_nextBeforeId : 0);
    AttendanceResult<AttendancePage<AttendanceSession>> answer = co_await std::move(asking);
    // The check works on the local answer alone, so it may run before the test that the controller
    // still exists.
    AttendanceResult<AttendancePage<AttendanceSession>> page = ownMarksOnly(std::move(answer));
    if (!self)
        co_return;
    if (page) {
        AttendancePage<AttendanceSession> received = std::move(page).value();
        // Cleared only once a valid page is in hand, which is why a failed refresh leaves the old
        // cards in place.
        if (!more)
            m_sessions.clear();
        // Ids already listed are skipped and the earlier copy stays. With 12 and 11 shown, an
        // older page of 11 and 10 adds only 10. The set also catches an id repeated within the
        // page itself.
        QSet<qint64> shown;
        for (const AttendanceSession &session : m_sessions)
            shown.insert(session.id);
        for (AttendanceSession &session : received.items) {
            if (shown.contains(session.id))
                continue;
            shown.insert(session.id);
            m_sessions.push_back(std::move(session));
        }
        // The cursor and the saved time follow the latest accepted page. A cursor of 0 ends
        // hasMore(), and a page without a saved time removes the offline line.
        m_nextBeforeId = received.nextBeforeId;
        m_savedAt = received.offlineSaved;
        m_loaded = true;
    } else {
        // The cursor is untouched here, so asking for more again requests the same older page.
        m_error = kLoadFailed;
    }
    m_busy = false;
    Q_EMIT changed();
}

} // namespace kelmor
