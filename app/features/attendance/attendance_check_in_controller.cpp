/*
 * Sends one attendance check-in from a session number and a code, and keeps the outcome for the
 * page to read. The fields arrive from the constructor, from the setters or from a pasted
 * invitation, and confirm() reads them when it starts. Pasting only fills them, so sending stays a
 * separate step. A busy flag shared by confirm() and paste() keeps a second request or a paste
 * from mixing with a running one. Field edits and outcome changes are announced by two separate
 * signals.
 */
#include "features/attendance/attendance_check_in_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/attendance/attendance_demo_student.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/platform/clipboard.h"
#include "features/attendance/student_attendance_history_controller.h"

namespace kelmor {

const QString AttendanceCheckInController::kInvalidInput =
    QStringLiteral("Введите номер занятия и код, которые назвал преподаватель.");
const QString AttendanceCheckInController::kNotConfirmed = QStringLiteral(
    "Отметка не подтверждена. Проверьте код и срок действия. При сбое сети повторите: дубль не создаётся. "
    "Если модуль недоступен, обратитесь к преподавателю.");
const QString AttendanceCheckInController::kNoInvitation =
    QStringLiteral("В буфере нет приглашения на занятие. Введите номер и код вручную.");
const QString AttendanceCheckInController::kClipboardFailed =
    QStringLiteral("Не удалось прочитать буфер обмена. Введите код вручную.");

// The API is held through a shared pointer so that a running confirm() can keep it alive after
// this object is gone. The navigator is only watched, not owned, and may be null.
AttendanceCheckInController::AttendanceCheckInController(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_api(std::make_shared<AttendanceApi>(std::move(deps.api)))
    , m_demo(deps.demo)
    , m_clipboard(std::move(deps.clipboard))
    , m_navigator(deps.navigator)
    , m_sessionId(std::move(deps.initialSessionId))
    , m_code(std::move(deps.initialCode))
{
}

AttendanceCheckInController::~AttendanceCheckInController() = default;

void AttendanceCheckInController::open(state::ProviderContainer &container, AttendanceApi api, bool demo,
                                       QString sessionId, QString code)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    // The controller is created without a parent and goes to the navigator twice: as the page's
    // property and as an argument of the push.
    auto *controller = new AttendanceCheckInController(
        {std::move(api), demo, std::move(sessionId), std::move(code), container.read(clipboardProvider), navigator.get()});
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    navigator->push(routes::attendanceCheckIn, properties, controller);
}

QString AttendanceCheckInController::title() const
{
    return m_demo ? QStringLiteral("Студент · демо") : QStringLiteral("Отметка на занятии");
}

QString AttendanceCheckInController::demoLine() const
{
    if (!m_demo)
        return {};
    return QStringLiteral("Учебный пример: ") + attendanceDemoStudent.fullName
           + QStringLiteral(". Данные остаются в памяти демонстрации.");
}

void AttendanceCheckInController::setSessionId(const QString &text)
{
    // An unchanged text emits nothing, so a field that writes back the value it was just given
    // does not start another round of updates.
    if (m_sessionId == text)
        return;
    m_sessionId = text;
    Q_EMIT fieldsChanged();
}

void AttendanceCheckInController::setCode(const QString &text)
{
    if (m_code == text)
        return;
    m_code = text;
    Q_EMIT fieldsChanged();
}

QString AttendanceCheckInController::confirmedTitle() const
{
    return m_confirmed ? m_confirmed->title : QString();
}

QStringList AttendanceCheckInController::confirmedLines() const
{
    QStringList lines;
    if (m_confirmed) {
        for (const AttendanceEntry &entry : m_confirmed->entries)
            lines << QString(entry.fullname + QStringLiteral(": ") + labelOf(entry.status));
    }
    return lines;
}

void AttendanceCheckInController::submit()
{
    async::fireAndForget(confirm(), QStringLiteral("AttendanceCheckIn.confirm"));
}

QCoro::Task<> AttendanceCheckInController::confirm()
{
    // Checked before the first suspension and set before the request, so a second tap during a
    // request ends here.
    if (m_busy)
        co_return;
    bool parsed = false;
    // Text that is not a number or overflows 64 bits leaves `parsed` false. " 42 " gives 42, while
    // "abc", "0" and "-5" are refused without a request.
    const qint64 sessionId = m_sessionId.trimmed().toLongLong(&parsed);
    if (!parsed || sessionId <= 0 || m_code.trimmed().isEmpty()) {
        m_message = kInvalidInput;
        Q_EMIT stateChanged();
        co_return;
    }
    m_busy = true;
    m_message.clear();
    // The earlier result goes before the request starts, so an old confirmation is not shown
    // beside a new attempt.
    m_confirmed.reset();
    Q_EMIT stateChanged();

    // The API and the page's state are the frame's own: the page may close while the
    // reply travels, and then nothing of it is touched.
    const std::shared_ptr<AttendanceApi> api = m_api;
    const QPointer<AttendanceCheckInController> self(this);
    QCoro::Task<AttendanceResult<AttendanceSession>> asking = api->checkIn(sessionId, m_code);
    AttendanceResult<AttendanceSession> result = co_await std::move(asking);
    // The pointer turns null when the controller is destroyed during the wait; touching a member
    // before this check would use freed memory.
    if (!self)
        co_return;
    if (result)
        m_confirmed = std::move(result).value();
    else
        m_message = kNotConfirmed;
    m_busy = false;
    Q_EMIT stateChanged();
}

void AttendanceCheckInController::paste()
{
    if (m_busy)
        return;
    // A missing clipboard counts as a failed read, which has a message of its own, apart from text
    // that holds no invitation.
    const std::optional<QString> text = m_clipboard ? m_clipboard->text() : std::nullopt;
    if (!text) {
        m_message = kClipboardFailed;
        Q_EMIT stateChanged();
        return;
    }
    const std::optional<AttendanceInvitation> invitation = AttendanceInvitation::tryParse(*text);
    if (!invitation) {
        m_message = kNoInvitation;
        Q_EMIT stateChanged();
        return;
    }
    fillInvitation(*invitation);
}

void AttendanceCheckInController::fillInvitation(const AttendanceInvitation &invitation)
{
    const QString number = QString::number(invitation.sessionId);
    // Both members are written directly, not through the setters, so listeners hear one
    // fieldsChanged with the number and the code already matching.
    m_sessionId = number;
    m_code = invitation.code;
    m_confirmed.reset();
    m_message = QStringLiteral("Занятие № ") + number + QStringLiteral(". Проверьте номер и подтвердите присутствие.");
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
}

void AttendanceCheckInController::openHistory()
{
    if (m_navigator)
        StudentAttendanceHistoryController::open(*m_navigator, *m_api, true);
}

} // namespace kelmor
