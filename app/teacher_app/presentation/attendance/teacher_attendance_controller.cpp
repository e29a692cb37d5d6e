/*
 * Runs the teacher's attendance page of one course: the form and list of sessions, or the journal
 * of the session chosen. History, opening, closing and reading a session without a saved copy go
 * through run(), which admits one operation at a time under m_busy; refreshes and marks run beside
 * it. m_answered is the last journal taken from the repository, m_localMarks holds the marks not
 * yet answered, and showSessionWithMarks() lays these over it to make m_session, which the getters
 * turn into texts. m_answers grows with each journal taken, so a refresh begun earlier drops its
 * outdated answer. Coroutines wait with a guarded pointer to the controller and their own hold on
 * the repository, since the page may close first.
 */
#include "teacher_app/presentation/attendance/teacher_attendance_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/attendance/attendance_check_in_opener.h"
#include "core/attendance/attendance_csv.h"
#include "core/attendance/attendance_invitation.h"
#include "core/attendance/file_save_dialog.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/routes.h"
#include "core/platform/clipboard.h"
#include "core/state/core_providers.h"
#include "core/time/periodic_timer.h"
#include "core/utils/kelmor_date_utils.h"
#include "core/widgets/snack_bars.h"
#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/presentation/attendance/teacher_attendance_audit_controller.h"
#include "teacher_app/presentation/attendance/teacher_attendance_report_controller.h"
#include "teacher_app/presentation/attendance/teacher_projection_controller.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace kelmor::teacher {

namespace {

// In seconds. The duration index of the page is a position in this array, for the labels, the
// getter and the setter alike.
constexpr std::array<int, 4> kAttendanceDurations = {60, 180, 300, 600};

QString wholeCourseOr(const QString &group)
{
    return group.isEmpty() ? QStringLiteral("Весь курс") : group;
}


int partialCount(const AttendanceSession &session)
{
    return int(std::count_if(session.entries.begin(), session.entries.end(),
                             [](const AttendanceEntry &e) { return e.status == AttendanceStatus::partial; }));
}

int unknownCount(const AttendanceSession &session)
{
    return int(std::count_if(session.entries.begin(), session.entries.end(),
                             [](const AttendanceEntry &e) { return e.status == AttendanceStatus::unknown; }));
}

} // namespace

// The first match decides: the message of a failed transport, then the refusal's own message if
// its kind is state. Every other refusal is shown with the general text.
QString attendanceFailureText(const AttendanceFailure &failure)
{
    if (const ApiFailure *api = failure.transportFailure())
        return api->message();
    if (const AttendanceRefusal *refusal = failure.refusal(); refusal && refusal->kind == AttendanceRefusal::Kind::state)
        return refusal->message;
    return TeacherAttendanceController::kGeneralFailure;
}

// The position in this list is the index the page works with, so the order must stay that of
// groupItems(): the whole course as 0 when permitted, then the groups as received.
std::vector<qint64> allowedAttendanceGroups(const AttendanceOptions &options)
{
    std::vector<qint64> allowed;
    if (options.wholeCourse)
        allowed.push_back(0);
    for (const AttendanceGroup &group : options.groups)
        allowed.push_back(group.id);
    return allowed;
}

// Keeps a choice that is still permitted, else takes the first one: 7 with {0, 3} permitted
// becomes 0. With nothing permitted there is no choice, and openEnabled() then answers false.
std::optional<qint64> chooseAttendanceGroup(std::optional<qint64> current, const std::vector<qint64> &allowed)
{
    if (current && std::find(allowed.begin(), allowed.end(), *current) != allowed.end())
        return current;
    if (allowed.empty())
        return std::nullopt;
    return allowed.front();
}

// The order of the cases matters. A held request key means that an earlier opening has not been
// confirmed, so the button offers to check that one, whatever the mode or duration.
QString attendanceOpenLabel(bool keyHeld, bool localMode, bool advancedTools, int durationSeconds)
{
    if (keyHeld)
        return QStringLiteral("Проверить создание занятия");
    if (localMode)
        return QStringLiteral("Создать локальный журнал");
    if (advancedTools) {
        // Five minutes has its own wording; other durations are shown in whole minutes, so 180
        // seconds gives 3.
        if (durationSeconds == 300)
            return QStringLiteral("Открыть отметку на 5 минут");
        return QStringLiteral("Открыть отметку на ") + QString::number(durationSeconds / 60) + QStringLiteral(" мин.");
    }
    return QStringLiteral("Начать занятие");
}

// Local comes before closed, and closed before the clock. The code is accepted only strictly
// before the expiry, so at that very moment its time is over; a session without a code counts as
// over from the start.
AttendanceSessionState attendanceSessionState(const AttendanceSession &session, const DateTime &now)
{
    if (session.localonly)
        return AttendanceSessionState::local;
    if (session.closed)
        return AttendanceSessionState::closed;
    if (now.isBefore(session.expires) && !session.code.isEmpty())
        return AttendanceSessionState::accepting;
    return AttendanceSessionState::codeTimeOver;
}

// Cuts the code into groups of four for reading aloud, the last one possibly shorter: ABCDEFGHIJ
// gives ABCD, EFGH and IJ. An empty code gives no groups.
QStringList attendanceCodeChips(const QString &code)
{
    QStringList chips;
    for (qsizetype at = 0; at < code.size(); at += 4)
        chips.append(code.mid(at, 4));
    return chips;
}

// The minutes count only for a partial attendance: 45 is named in the note, while 0 or less gives
// the wording without a time. Statuses without a case here get an empty note.
QString attendanceQuickMarkNote(AttendanceStatus status, int minutes)
{
    switch (status) {
    case AttendanceStatus::absent:
        return QStringLiteral("Отсутствие подтверждено преподавателем");
    case AttendanceStatus::present:
        return QStringLiteral("Всю пару — подтверждено преподавателем");
    case AttendanceStatus::partial:
        if (minutes > 0)
            return QStringLiteral("Был часть пары: около ") + QString::number(minutes)
                   + QStringLiteral(" минут — подтверждено преподавателем");
        return QStringLiteral("Был часть пары — подтверждено преподавателем");
    default:
        break;
    }
    return {};
}

std::vector<AttendanceStatus> attendanceCorrectionStatuses(bool partialAllowed, AttendanceStatus current)
{
    std::vector<AttendanceStatus> statuses;
    for (const AttendanceStatus status : allAttendanceStatuses) {
        // Partial attendance stays on offer for an entry that already has it, even where it is not
        // permitted otherwise. Without that, correctionIndex() would not find the entry's own
        // status and would answer -1.
        if (status == AttendanceStatus::partial && !partialAllowed && current != AttendanceStatus::partial)
            continue;
        statuses.push_back(status);
    }
    return statuses;
}

// Expects the search text in lower case, as setSearch() stores it; an empty one matches every
// name. The status filter counts only with the advanced tools on, so one set earlier hides nobody
// after they are switched off.
bool attendanceEntryListed(const AttendanceEntry &entry, const QString &search, std::optional<AttendanceStatus> filter,
                           bool advancedTools)
{
    if (!entry.fullname.toLower().contains(search))
        return false;
    return !advancedTools || !filter || *filter == entry.status;
}

std::optional<Navigator::RouteId> pushAttendancePage(Navigator &navigator, const QString &route, QObject *controller)
{
    // Notices when the controller is destroyed during the push. A result of none therefore covers
    // both cases, and a caller must not touch the controller after it.
    QPointer<QObject> page(controller);
    const std::optional<Navigator::Route> pushed =
        navigator.push(route, {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
    if (!pushed || !page)
        return std::nullopt;
    return pushed->id;
}

// Gives a longer action a way to ask whether its page is still there. Without a route the page
// counts as active for as long as the owner lives; messages are dropped once the owner is gone,
// and the duration passed with them is ignored.
CallingView attendanceCallingView(state::ProviderContainer &container, QObject *owner,
                                  std::shared_ptr<Navigator> navigator, std::optional<Navigator::RouteId> route)
{
    const std::shared_ptr<SnackBars> snackBars = container.read(snackBarsProvider);
    QPointer<QObject> self(owner);
    return CallingView{
        owner,
        [self, navigator, route]() { return self && (!route || navigator->isActive(*route)); },
        [self, snackBars](const QString &text, std::chrono::milliseconds) {
            if (self)
                snackBars->show(text);
        },
    };
}

// 128 bits from the system's random generator, written as 32 hexadecimal digits. The byte order of
// the words does not matter, since the key is only a unique text.
QString newAttendanceRequestKey()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->generate(words.begin(), words.end());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), int(sizeof(words)));
    return QString::fromLatin1(bytes.toHex());
}

// ---------------------------------------------------------------------------------------

TeacherAttendanceController::TeacherAttendanceController(state::ProviderContainer &container,
                                                         std::shared_ptr<TeacherRepository> repository,
                                                         TeacherCourse course, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_offline(std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
    , m_course(std::move(course))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_scheduler(container.read(schedulerProvider))
    , m_lifecycle(container.read(appLifecycleProvider))
    , m_navigator(container.read(navigatorProvider))
{
    // A child of this controller, so it is destroyed along with it.
    m_banner = new TeacherOfflineBannerController(container, m_repository, this);
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherAttendanceController::changed);
    // m_offline is null for any repository that is not the offline one. There is then no local
    // mode, no saved copy to show and no queue of waiting marks.
    if (m_offline)
        connect(m_offline.get(), &OfflineTeacherRepository::changed, this, &TeacherAttendanceController::changed);
    // Reads the journal again when the teacher comes back from a page that openProjection() or
    // openDemoStudent() led to. The flag is cleared before the refresh, so further navigation
    // changes do not start another.
    connect(m_navigator.get(), &Navigator::changed, this, [this]() {
        if (m_refreshOnReturn && m_route && m_navigator->isCurrent(*m_route)) {
            m_refreshOnReturn = false;
            refresh();
        }
    });
    // The suggested topic carries today's date in local time; the teacher can replace it.
    m_topic = QStringLiteral("Занятие ") + shortDate(m_scheduler->now().toLocal());
    // The list and the options start loading before open() has pushed the page, so the first
    // operation may already hold m_busy when it appears.
    async::fireAndForget(loadHistoryNow(false), QStringLiteral("teacher attendance history"));
    // The timer runs for the controller's whole life; tick() decides each time whether a refresh
    // is due.
    m_refreshTimer = every(*m_scheduler, kRefreshInterval, this, [this]() { tick(); });
}

TeacherAttendanceController::~TeacherAttendanceController()
{
    // No further tick may reach an object that is being destroyed.
    m_refreshTimer.cancel();
}

TeacherAttendanceController *TeacherAttendanceController::open(state::ProviderContainer &container,
                                                               std::shared_ptr<TeacherRepository> repository,
                                                               const TeacherCourse &course)
{
    auto *controller = new TeacherAttendanceController(container, std::move(repository), course);
    const std::optional<Navigator::RouteId> route =
        pushAttendancePage(*container.read(navigatorProvider), routes::teacherAttendanceSession, controller);
    if (!route)
        return nullptr;
    // Known only after the push. Until then routeCurrent() treats the page as current, and the
    // return handler of the constructor does nothing.
    controller->m_route = route;
    return controller;
}

// Both functions are needed: one opens a session, the other reads the options without which the
// form has no group to choose.
bool TeacherAttendanceController::connected() const
{
    return m_repository->supports(QStringLiteral("local_kelmor_open_session"))
           && m_repository->supports(QStringLiteral("local_kelmor_get_options"));
}

bool TeacherAttendanceController::localMode() const
{
    return m_offline && !m_offline->networkAvailable();
}

void TeacherAttendanceController::setTopic(const QString &topic)
{
    // Cut before comparing, so typing past the limit leaves the topic unchanged and sends no
    // signal.
    const QString limited = topic.left(kTopicLimit);
    if (limited == m_topic || !inputsEnabled())
        return;
    m_topic = limited;
    Q_EMIT changed();
}

QVariantList TeacherAttendanceController::groupItems() const
{
    QVariantList items;
    if (!m_options)
        return items;
    if (m_options->wholeCourse)
        items.append(QVariantMap{{QStringLiteral("value"), 0}, {QStringLiteral("name"), QStringLiteral("Весь курс")}});
    for (const AttendanceGroup &group : m_options->groups)
        items.append(QVariantMap{{QStringLiteral("value"), group.id}, {QStringLiteral("name"), group.name}});
    return items;
}

// With the whole course and the groups 12 and 15 permitted, a choice of 15 is index 2. The answer
// is -1 without options, without a choice or when the choice is not among those permitted.
int TeacherAttendanceController::groupIndex() const
{
    if (!m_options || !m_group)
        return -1;
    const std::vector<qint64> allowed = allowedAttendanceGroups(*m_options);
    const auto it = std::find(allowed.begin(), allowed.end(), *m_group);
    return it == allowed.end() ? -1 : int(it - allowed.begin());
}

void TeacherAttendanceController::setGroupIndex(int index)
{
    if (!m_options || !inputsEnabled())
        return;
    const std::vector<qint64> allowed = allowedAttendanceGroups(*m_options);
    // An index outside the list, such as -1 for no selection, leaves the choice as it was.
    if (index < 0 || index >= int(allowed.size()))
        return;
    m_group = allowed[std::size_t(index)];
    Q_EMIT changed();
}

QVariantList TeacherAttendanceController::durationItems() const
{
    QVariantList items;
    for (const int seconds : kAttendanceDurations)
        items.append(QString(QString::number(seconds / 60) + QStringLiteral(" мин.")));
    return items;
}

int TeacherAttendanceController::durationIndex() const
{
    const auto it = std::find(kAttendanceDurations.begin(), kAttendanceDurations.end(), m_duration);
    return it == kAttendanceDurations.end() ? -1 : int(it - kAttendanceDurations.begin());
}

void TeacherAttendanceController::setDurationIndex(int index)
{
    // An index outside the durations, or one set while the inputs are disabled, is ignored.
    if (index < 0 || index >= int(kAttendanceDurations.size()) || !inputsEnabled())
        return;
    m_duration = kAttendanceDurations[std::size_t(index)];
    Q_EMIT changed();
}

// The topic is not part of this condition: with an empty one the button can still be pressed, and
// openNow() then says what is missing.
bool TeacherAttendanceController::openEnabled() const
{
    return !m_busy && connected() && m_options.has_value() && m_group.has_value();
}

QString TeacherAttendanceController::openLabel() const
{
    return attendanceOpenLabel(m_requestKey.has_value(), localMode(), advancedTools(), m_duration);
}

QString TeacherAttendanceController::groupLine() const
{
    if (!m_group)
        return QStringLiteral("Нет доступных групп. Уточните права в Moodle.");
    return QStringLiteral("В журнал попадут участники выбранной группы на момент открытия занятия.");
}

QVariantList TeacherAttendanceController::history() const
{
    // One moment serves the whole list, so every row is judged by the same clock.
    const DateTime now = m_scheduler->now();
    QVariantList list;
    for (const AttendanceSession &session : m_history) {
        QString state;
        // A local session is named first, whatever its other fields say. Otherwise only one that
        // is neither closed nor past its expiry is shown as running.
        if (session.localonly)
            state = QStringLiteral("Ожидает импорта");
        else if (!session.closed && now.isBefore(session.expires))
            state = QStringLiteral("Отметка идёт");
        else
            state = QStringLiteral("Завершено");
        const QString number =
            session.localonly ? QStringLiteral("На компьютере") : QStringLiteral("№ ") + QString::number(session.id);
        list.append(QVariantMap{
            {QStringLiteral("id"), session.id},
            {QStringLiteral("title"), session.title},
            {QStringLiteral("line"), QString(number + QStringLiteral(" · ") + wholeCourseOr(session.groupname))},
            {QStringLiteral("state"), state},
        });
    }
    return list;
}

// Everything the journal page shows about the session, worked out against one moment so that
// heading, text and code agree. The map is empty while the list is shown.
QVariantMap TeacherAttendanceController::session() const
{
    if (!m_session)
        return {};
    const AttendanceSession &s = *m_session;
    const DateTime now = m_scheduler->now();
    const AttendanceSessionState state = attendanceSessionState(s, now);
    // Decides for the heading, the text, the chips and the code label together. Outside the
    // accepting state the code itself is not handed to the page; hasCode only tells that there is
    // one.
    const bool codeVisible = state == AttendanceSessionState::accepting;
    QString stateName;
    switch (state) {
    case AttendanceSessionState::accepting:
        stateName = QStringLiteral("accepting");
        break;
    case AttendanceSessionState::codeTimeOver:
        stateName = QStringLiteral("codeTimeOver");
        break;
    case AttendanceSessionState::closed:
        stateName = QStringLiteral("closed");
        break;
    case AttendanceSessionState::local:
        stateName = QStringLiteral("local");
        break;
    }
    QString heading;
    if (s.localonly)
        heading = QStringLiteral("Локальный журнал");
    else if (codeVisible)
        heading = QStringLiteral("Продиктуйте группе");
    else
        heading = QStringLiteral("Код недоступен");
    QString text;
    if (s.localonly)
        text = QStringLiteral("После подключения журнал будет отправлен в Moodle с исходной датой занятия. До этого "
                              "отметки доступны на этом компьютере.");
    else if (codeVisible)
        text = QStringLiteral("В приложении студента: «Посещаемость» → номер занятия и код. Можно вводить с "
                              "пробелами. Если у студента нет телефона или интернета, отметьте его вручную в журнале.");
    else
        text = QStringLiteral("Приём по коду завершён или связь недоступна. При необходимости исправьте отметки "
                              "вручную.");
    const DateTime until = s.expires.toLocal();
    const int total = int(s.entries.size());
    const int confirmed = s.confirmed();
    // The share is a fraction between the confirmed and all entries: 12 of 30 gives 0.4. A journal
    // without entries gives 0 instead of a division by zero.
    return {
        {QStringLiteral("id"), s.id},
        {QStringLiteral("title"), s.title},
        {QStringLiteral("group"), wholeCourseOr(s.groupname)},
        {QStringLiteral("state"), stateName},
        {QStringLiteral("closed"), s.closed},
        {QStringLiteral("local"), s.localonly},
        {QStringLiteral("pending"), s.pending},
        {QStringLiteral("hasCode"), !s.code.isEmpty()},
        {QStringLiteral("codeVisible"), codeVisible},
        {QStringLiteral("chips"), codeVisible ? attendanceCodeChips(s.code) : QStringList()},
        {QStringLiteral("codeLabel"), codeVisible ? QString(QStringLiteral("Код ") + s.code) : QString()},
        {QStringLiteral("codeUntil"), QString(QStringLiteral("Код действует до ") + twoDigits(until.hour())
                                              + QLatin1Char(':') + twoDigits(until.minute()))},
        {QStringLiteral("cardHeading"), heading},
        {QStringLiteral("cardLine"), s.localonly ? QStringLiteral("Сохранён на этом устройстве")
                                                 : QString(QStringLiteral("Занятие № ") + QString::number(s.id))},
        {QStringLiteral("cardText"), text},
        {QStringLiteral("attended"), QStringLiteral("Были на паре: %1 из %2").arg(confirmed).arg(total)},
        {QStringLiteral("counts"),
         QStringLiteral("Часть пары: %1 · Не отмечены: %2").arg(partialCount(s)).arg(unknownCount(s))},
        {QStringLiteral("progress"), total > 0 ? double(confirmed) / total : 0.0},
        {QStringLiteral("progressLabel"), QStringLiteral("Присутствуют %1 из %2").arg(confirmed).arg(total)},
    };
}

// Builds the student cards: the entries of the shown journal that pass search and filter, each
// with what the offline queue says about its mark.
QVariantList TeacherAttendanceController::entries() const
{
    QVariantList list;
    if (!m_session)
        return list;
    const bool advanced = advancedTools();
    // A mark waits from the tap until the site confirms it: on its way, or queued behind
    // others or for a site that did not answer. One the site refused as it stands (another
    // mark there, a student gone from its journal) waits for the teacher instead, who
    // decides on the sync screen: the card says what that screen says.
    std::set<qint64> queued;
    // By student. A student with several refused marks in the queue gets the decision text of the
    // last one.
    std::map<qint64, QString> decisions;
    if (m_offline) {
        for (const Json &item : m_offline->pending()) {
            // Queue items are plain JSON, so each number is checked first; a missing field or one
            // of another type reads as 0.
            const auto number = [&item](const char *name) {
                const auto found = item.find(name);
                return found != item.end() && found->is_number_integer() ? found->get<qint64>() : qint64(0);
            };
            // Other kinds of queued requests, and marks for other sessions, do not concern these
            // cards.
            if (item.value("kind", Json()) != "mark" || number("sessionid") != m_session->id)
                continue;
            if (const std::optional<QString> decision = TeacherAttendanceQueue::teacherDecision(item))
                decisions[number("userid")] = *decision;
            else
                queued.insert(number("userid"));
        }
    }
    for (const AttendanceEntry &entry : m_session->entries) {
        if (!attendanceEntryListed(entry, m_search, m_filter, advanced))
            continue;
        // A newer tap on its way takes the refused mark's place in the queue.
        const bool waiting = m_localMarks.contains(entry.userid) || queued.contains(entry.userid);
        // The text reaches the card only if no mark is waiting for this student, so a card never
        // shows both.
        const auto decision = decisions.find(entry.userid);
        list.append(QVariantMap{
            {QStringLiteral("userId"), entry.userid},
            {QStringLiteral("fullname"), entry.fullname},
            {QStringLiteral("status"), nameOf(entry.status)},
            {QStringLiteral("statusLabel"), labelOf(entry.status)},
            {QStringLiteral("present"), entry.status == AttendanceStatus::present},
            {QStringLiteral("note"), entry.note},
            {QStringLiteral("waiting"), waiting},
            {QStringLiteral("decision"), waiting || decision == decisions.end() ? QString() : decision->second},
        });
    }
    return list;
}

QVariantList TeacherAttendanceController::filterItems() const
{
    QVariantList items{QStringLiteral("Всех студентов")};
    for (const AttendanceStatus status : allAttendanceStatuses)
        items.append(labelOf(status));
    return items;
}

// Index 0 is everyone, so a status sits one place after its own number. This relies on the
// enumerators counting from 0 in the order of allAttendanceStatuses, which filterItems() and
// setFilterIndex() go by.
int TeacherAttendanceController::filterIndex() const
{
    return m_filter ? int(*m_filter) + 1 : 0;
}

void TeacherAttendanceController::setSearch(const QString &text)
{
    // Normalised once here for attendanceEntryListed(). A space added at the end changes nothing
    // and sends no signal.
    const QString search = text.trimmed().toLower();
    if (search == m_search)
        return;
    m_search = search;
    Q_EMIT changed();
}

void TeacherAttendanceController::setFilterIndex(int index)
{
    if (index < 0 || index > int(allAttendanceStatuses.size()))
        return;
    // Index 1 is the first status of the array; 0 removes the filter.
    m_filter = index == 0 ? std::nullopt : std::optional(allAttendanceStatuses[std::size_t(index - 1)]);
    Q_EMIT changed();
}

void TeacherAttendanceController::setDialogOpen(bool open)
{
    if (open == m_dialogOpen)
        return;
    m_dialogOpen = open;
    Q_EMIT changed();
}

// An open dialog counts as covering the page, which holds back the timed refresh while the teacher
// is working in it.
bool TeacherAttendanceController::routeCurrent() const
{
    if (m_dialogOpen)
        return false;
    return !m_route || m_navigator->isCurrent(*m_route);
}

// The timed refresh runs only for an open session on a page in view, with no operation or refresh
// under way. A closed session is not read by the timer, but refresh() still reads it on request.
bool TeacherAttendanceController::refreshDue() const
{
    return !m_busy && !m_refreshing && m_session && !m_session->closed && routeCurrent()
           && m_lifecycle->mayRunInForeground();
}

void TeacherAttendanceController::tick()
{
    if (refreshDue())
        async::fireAndForget(refreshNow(), QStringLiteral("teacher attendance refresh"));
}

// --- Requests ---------------------------------------------------------------------------

QCoro::Task<> TeacherAttendanceController::run(Operation operation)
{
    // From here on only the guarded pointer is used, so the wait does not depend on this object
    // staying alive.
    return runOperation(QPointer<TeacherAttendanceController>(this), std::move(operation));
}

// The gate for operations that block the page. The operation is a function and not a started task,
// so one that is dropped because another runs has sent nothing. An empty operation returns at once
// without touching the busy flag or the error text.
QCoro::Task<> TeacherAttendanceController::runOperation(QPointer<TeacherAttendanceController> self,
                                                        Operation operation)
{
    if (!self || self->m_busy || !operation)
        co_return;
    self->m_busy = true;
    self->m_error.clear();
    Q_EMIT self->changed();
    // The operation stays in this coroutine's frame until the answer is there, and with it
    // everything its closure captured.
    QCoro::Task<Outcome> running = operation();
    const Outcome failure = co_await std::move(running);
    if (!self)
        co_return;
    // An outcome without a failure means success, and the error text stays cleared.
    if (failure)
        self->m_error = attendanceFailureText(*failure);
    self->m_busy = false;
    Q_EMIT self->changed();
}

// Reads the options, if asked to, and then one page of sessions. Nothing is stored until both have
// succeeded, so a failure in the second step leaves the former options, choice and list in place.
QCoro::Task<TeacherAttendanceController::Outcome>
TeacherAttendanceController::readHistory(QPointer<TeacherAttendanceController> self,
                                         std::shared_ptr<TeacherRepository> repository, qint64 courseId, bool more,
                                         bool readOptions, qint64 beforeId)
{
    std::optional<AttendanceOptions> options;
    if (readOptions) {
        QCoro::Task<AttendanceResult<AttendanceOptions>> reading = repository->attendance().options(courseId);
        AttendanceResult<AttendanceOptions> read = co_await std::move(reading);
        if (read.isError())
            co_return Outcome(std::move(read).error());
        options = std::move(read).value();
    }
    QCoro::Task<AttendanceResult<AttendancePage<AttendanceSession>>> paging =
        repository->attendance().history(courseId, beforeId);
    AttendanceResult<AttendancePage<AttendanceSession>> page = co_await std::move(paging);
    if (page.isError())
        co_return Outcome(std::move(page).error());
    // A page closed meanwhile is no failure; the answer just has nowhere to go.
    if (!self)
        co_return std::nullopt;
    if (options) {
        self->m_options = std::move(options);
        // The teacher's choice survives a reload as long as it is still permitted.
        self->m_group = chooseAttendanceGroup(self->m_group, allowedAttendanceGroups(*self->m_options));
    }
    // Read before the items are moved out of the page.
    const qint64 nextBeforeId = page.value().nextBeforeId;
    std::vector<AttendanceSession> items = std::move(page).value().items;
    if (more) {
        // An earlier page only adds sessions not listed yet; a known one keeps its place and
        // content. With 30 and 29 listed, a page of 29 and 28 adds 28.
        for (AttendanceSession &session : items) {
            const auto known = std::find_if(self->m_history.begin(), self->m_history.end(),
                                            [&session](const AttendanceSession &s) { return s.id == session.id; });
            if (known == self->m_history.end())
                self->m_history.push_back(std::move(session));
        }
    } else {
        self->m_history = std::move(items);
    }
    // 0 stands for the beginning, so a negative start is not kept.
    self->m_nextBeforeId = std::max<qint64>(0, nextBeforeId);
    Q_EMIT self->changed();
    co_return std::nullopt;
}

// Serves the requests that answer with a whole session, reading and closing. On failure the shown
// journal stays and runOperation() puts the reason on the page.
QCoro::Task<TeacherAttendanceController::Outcome>
TeacherAttendanceController::replaceSession(QPointer<TeacherAttendanceController> self,
                                            std::shared_ptr<TeacherRepository> repository,
                                            QCoro::Task<AttendanceResult<AttendanceSession>> request)
{
    (void)repository; // kept alive while its client answers
    AttendanceResult<AttendanceSession> answer = co_await std::move(request);
    if (answer.isError())
        co_return Outcome(std::move(answer).error());
    if (self) {
        // Makes a refresh that is still running outdated: its answer may be older than this one
        // and will be dropped.
        ++self->m_answers;
        self->showSessionWithMarks(std::move(answer).value());
        Q_EMIT self->changed();
    }
    co_return std::nullopt;
}

// Makes the shown journal out of an answer and the marks still on their way. The session is taken
// by value because callers pass m_answered itself, which is assigned in here.
void TeacherAttendanceController::showSessionWithMarks(AttendanceSession session)
{
    // Another session: the former one's marks still go out, but are not laid over this one.
    if (!m_answered || m_answered->id != session.id)
        m_localMarks.clear();
    // Kept without the local marks, so that a refused mark can be taken back by showing this copy
    // again.
    m_answered = session;
    // Only status and note are overlaid; the entry's other fields stay those of the answer. One
    // unanswered mark is enough to show the whole journal as pending.
    for (AttendanceEntry &entry : session.entries) {
        const auto local = m_localMarks.find(entry.userid);
        if (local == m_localMarks.end())
            continue;
        entry.status = local->second.status;
        entry.note = local->second.note;
        session.pending = true;
    }
    m_session = std::move(session);
}

// Sends the opening of a session and shows the new journal when it is confirmed.
QCoro::Task<TeacherAttendanceController::Outcome>
TeacherAttendanceController::openRequest(QPointer<TeacherAttendanceController> self,
                                         std::shared_ptr<TeacherRepository> repository, qint64 courseId, int duration,
                                         qint64 group, QString key, QString topic)
{
    QCoro::Task<AttendanceResult<AttendanceSession>> opening =
        repository->attendance().open(courseId, seconds(duration), group, std::move(key), std::move(topic));
    AttendanceResult<AttendanceSession> opened = co_await std::move(opening);
    if (opened.isError())
        co_return Outcome(std::move(opened).error());
    if (self) {
        ++self->m_answers;
        self->showSessionWithMarks(std::move(opened).value());
        // The key is given up only after success. After a failure the next attempt sends the same
        // key again, because the first request may have arrived although its answer did not.
        self->m_requestKey.reset();
        Q_EMIT self->changed();
    }
    co_return std::nullopt;
}

QCoro::Task<> TeacherAttendanceController::loadHistoryNow(bool more)
{
    QPointer<TeacherAttendanceController> self(this);
    // The options are read with each fresh load, and with an earlier page only if none have been
    // received yet.
    const bool readOptions = !(more && m_options);
    const qint64 beforeId = more ? m_nextBeforeId : 0;
    // The closure carries copies, so the operation does not read members that may change while it
    // waits.
    return run([self, repository = m_repository, courseId = m_course.id, more, readOptions, beforeId]() {
        return readHistory(self, repository, courseId, more, readOptions, beforeId);
    });
}

QCoro::Task<> TeacherAttendanceController::openNow()
{
    if (m_busy)
        return run({}); // dropped at once
    if (m_topic.trimmed().isEmpty()) {
        // This text stays on the page because an empty operation returns before runOperation()
        // clears the error.
        m_error = kTopicMissing;
        Q_EMIT changed();
        return run({}); // an empty task: the same instant drop as a busy screen
    }
    if (!openEnabled())
        return run({});
    // A key left from an unconfirmed attempt is used again; a new one is made only when none is
    // held.
    if (!m_requestKey)
        m_requestKey = newAttendanceRequestKey();
    QPointer<TeacherAttendanceController> self(this);
    // Without the advanced tools a session takes 300 seconds, even if another duration was chosen
    // while they were on.
    const int duration = advancedTools() ? m_duration : 300;
    // openEnabled() has made sure above that a group is chosen, so it can be read here.
    return run([self, repository = m_repository, courseId = m_course.id, duration, group = *m_group,
                key = *m_requestKey, topic = m_topic]() {
        return openRequest(self, repository, courseId, duration, group, key, topic);
    });
}

QCoro::Task<> TeacherAttendanceController::refreshNow()
{
    // In the background: the shown journal stays, its marks and actions usable, while a
    // slow site answers; the answer (or the saved copy) replaces it.
    // One that is running and whose answer will still be taken is enough.
    if (!m_session || (m_refreshing && m_refreshingAt == m_answers))
        co_return;
    QPointer<TeacherAttendanceController> self(this);
    m_refreshing = true;
    // Keeps the client alive for the answer even if the controller goes away first.
    const std::shared_ptr<TeacherRepository> repository = m_repository;
    const qint64 id = m_session->id;
    // Suppose a refresh starts at count 4 and a mark is answered, making it 5. The first answer
    // will now be dropped, so a second refresh may start at 5. When the first one ends, its serial
    // is no longer the latest and it leaves m_refreshing set; the second answer still matches 5
    // and is taken.
    const quint64 started = m_answers;
    const quint64 serial = ++m_refreshSerial;
    m_refreshingAt = started;
    QCoro::Task<AttendanceResult<AttendanceSession>> reading = repository->attendance().get(id);
    AttendanceResult<AttendanceSession> answer = co_await std::move(reading);
    // After the wait only self may be used, since this object may be gone.
    if (!self)
        co_return;
    // A later refresh still running clears the flag when it ends.
    if (self->m_refreshSerial == serial)
        self->m_refreshing = false;
    if (answer.isError()) {
        // While an operation runs, the error text belongs to it, and a failure of a session no
        // longer shown would only confuse. The journal on the page stays in either case.
        if (!self->m_busy && self->m_session && self->m_session->id == id)
            self->m_error = attendanceFailureText(answer.error());
    } else if (self->m_answers == started && self->m_session && self->m_session->id == id) {
        // Taken only while nothing newer came meanwhile: another session shown, the
        // session closed, a mark answered or the list shown instead.
        ++self->m_answers;
        self->showSessionWithMarks(std::move(answer).value());
    }
    Q_EMIT self->changed();
}

QCoro::Task<> TeacherAttendanceController::closeNow()
{
    if (!m_session)
        return run({});
    QPointer<TeacherAttendanceController> self(this);
    const qint64 id = m_session->id;
    return run([self, repository = m_repository, id]() {
        // The request is created inside the closure, so the session is closed only if run() admits
        // the operation.
        return replaceSession(self, repository, repository->attendance().close(id));
    });
}

QCoro::Task<> TeacherAttendanceController::showSessionNow(qint64 id)
{
    // The saved copy, with the marks still on their way, is shown at once and stays
    // usable; the site's answer replaces it in the background however long it takes.
    if (m_offline) {
        // This way does not pass through run(), so a saved journal opens even while another
        // request is busy. A copy that cannot be read falls through to the request below.
        if (const std::optional<Json> stored = m_offline->storedSession(id)) {
            if (ModelResult<AttendanceSession> session = AttendanceSession::fromJson(*stored)) {
                // Raised before refreshNow(), so a refresh still running for the former journal
                // neither replaces this one nor prevents the new refresh from starting.
                ++m_answers;
                m_error.clear();
                showSessionWithMarks(std::move(session).value());
                Q_EMIT changed();
                QCoro::Task<> refreshing = refreshNow();
                co_await std::move(refreshing);
                co_return;
            }
        }
    }
    // Without a usable copy there is nothing to show yet, so the page is busy until the answer
    // arrives.
    QPointer<TeacherAttendanceController> self(this);
    QCoro::Task<> reading = run([self, repository = m_repository, id]() {
        return replaceSession(self, repository, repository->attendance().get(id));
    });
    co_await std::move(reading);
}

QCoro::Task<> TeacherAttendanceController::quickMarkNow(qint64 userId, AttendanceStatus status, int minutes)
{
    return sendMark(userId, status, attendanceQuickMarkNote(status, minutes));
}

// A correction needs a reason. The emptiness check looks at the trimmed text, the limit at the
// text as typed, spaces included; if either fails, nothing is sent.
QCoro::Task<> TeacherAttendanceController::correctNow(qint64 userId, AttendanceStatus status, QString reason)
{
    const QString note = reason.trimmed();
    if (note.isEmpty() || reason.size() > kReasonLimit)
        co_return;
    QCoro::Task<> sending = sendMark(userId, status, note);
    co_await std::move(sending);
}

// Shows the mark at once and sends it afterwards. It does not go through run(), so the teacher can
// mark one student after another without waiting for answers.
QCoro::Task<> TeacherAttendanceController::sendMark(qint64 userId, AttendanceStatus status, QString note)
{
    // Points into m_session, which showSessionWithMarks() replaces below; the entry is therefore
    // copied before that happens.
    const AttendanceEntry *entry = entryOf(userId);
    if (!entry || !m_session)
        co_return;
    // The shown entry keeps the site's revision under a mark on its way: the queue sends
    // against it.
    const AttendanceEntry marked = *entry;
    // The number is never reset, so an answer can be matched to its own tap even after another
    // session was shown. A second tap on the same student replaces the first one's local mark.
    const quint64 serial = ++m_markSerial;
    m_localMarks[userId] = LocalMark{status, note, serial};
    m_error.clear();
    // Built from the plain answer and not from the shown journal, so m_answered stays free of
    // local marks.
    showSessionWithMarks(m_answered.value_or(*m_session));
    Q_EMIT changed();
    QPointer<TeacherAttendanceController> self(this);
    const std::shared_ptr<TeacherRepository> repository = m_repository;
    QCoro::Task<> waiting =
        awaitMark(self, repository, serial, userId, repository->attendance().setMark(m_session->id, marked, status, note));
    co_await std::move(waiting);
}

QCoro::Task<> TeacherAttendanceController::awaitMark(QPointer<TeacherAttendanceController> self,
                                                     std::shared_ptr<TeacherRepository> repository, quint64 serial,
                                                     qint64 userId,
                                                     QCoro::Task<AttendanceResult<AttendanceSession>> request)
{
    (void)repository; // kept alive while its client answers
    AttendanceResult<AttendanceSession> answer = co_await std::move(request);
    if (!self)
        co_return;
    // Suppose a student is marked present with serial 5 and then absent with serial 6. The answer
    // to 5 finds serial 6 stored and leaves the local mark alone, so the card keeps showing absent
    // until 6 is answered.
    const auto local = self->m_localMarks.find(userId);
    const bool latest = local != self->m_localMarks.end() && local->second.serial == serial;
    if (latest)
        self->m_localMarks.erase(local);
    if (answer.isError()) {
        // Refused, not queued: the journal goes back to what the site and the queue hold,
        // and the screen says why.
        self->m_error = attendanceFailureText(answer.error());
        // Marks of other students that are still on their way are laid over again here. With the
        // list shown instead there is no journal to restore, only the error text.
        if (self->m_answered)
            self->showSessionWithMarks(*self->m_answered);
    } else if (self->m_answered && self->m_answered->id == answer.value().id) {
        // Reached only if the answer belongs to the session now shown; a late answer for another
        // one does not bring that journal back.
        ++self->m_answers;
        self->showSessionWithMarks(std::move(answer).value());
    }
    Q_EMIT self->changed();
}

QCoro::Task<> TeacherAttendanceController::saveJournalNow()
{
    if (!m_session)
        co_return;
    // The route goes along so that the saving can tell whether its page is still active once the
    // file dialog has been answered.
    CallingView view = attendanceCallingView(m_container, this, m_navigator, m_route);
    // Text and file name are taken from the journal as shown now, with marks on their way
    // included; later changes do not reach the file.
    QCoro::Task<> saving = saveAttendanceCsv(std::move(view), m_container.read(fileSaveDialogProvider),
                                             m_session->toCsv(), attendanceSessionCsvFileName(m_session->id));
    co_await std::move(saving);
}

// The pointer is valid only until m_session is next replaced or reset, so callers must not keep it
// across a wait or a call to showSessionWithMarks().
const AttendanceEntry *TeacherAttendanceController::entryOf(qint64 userId) const
{
    if (!m_session)
        return nullptr;
    for (const AttendanceEntry &entry : m_session->entries)
        if (entry.userid == userId)
            return &entry;
    return nullptr;
}

// --- Actions ----------------------------------------------------------------------------

void TeacherAttendanceController::openSession()
{
    async::fireAndForget(openNow(), QStringLiteral("teacher attendance open"));
}

void TeacherAttendanceController::refresh()
{
    async::fireAndForget(refreshNow(), QStringLiteral("teacher attendance refresh"));
}

void TeacherAttendanceController::refreshAction()
{
    // The same button reads the journal again while one is shown and the list from its start
    // otherwise.
    if (m_session)
        refresh();
    else
        async::fireAndForget(loadHistoryNow(false), QStringLiteral("teacher attendance history"));
}

void TeacherAttendanceController::closeSession()
{
    async::fireAndForget(closeNow(), QStringLiteral("teacher attendance close"));
}

void TeacherAttendanceController::loadEarlier()
{
    async::fireAndForget(loadHistoryNow(true), QStringLiteral("teacher attendance history"));
}

void TeacherAttendanceController::showSession(qint64 id)
{
    async::fireAndForget(showSessionNow(id), QStringLiteral("teacher attendance session"));
}

void TeacherAttendanceController::allSessions()
{
    // A running operation could still deliver a session and put it back over the list.
    if (m_busy)
        return;
    // All three go together. Marks already sent keep running, but awaitMark() finds no answered
    // session and shows nothing of their journal.
    m_session.reset();
    m_answered.reset();
    m_localMarks.clear();
    // Also makes a refresh of the journal just left outdated.
    ++m_answers;
    Q_EMIT changed();
    async::fireAndForget(loadHistoryNow(false), QStringLiteral("teacher attendance history"));
}

void TeacherAttendanceController::quickMark(qint64 userId, const QString &status, int minutes)
{
    // A name that stands for no status is ignored and nothing is sent.
    const std::optional<AttendanceStatus> value = attendanceStatusFromName(status);
    if (value)
        async::fireAndForget(quickMarkNow(userId, *value, minutes), QStringLiteral("teacher attendance mark"));
}

void TeacherAttendanceController::correct(qint64 userId, const QString &status, const QString &reason)
{
    // An unknown status name ends here; the reason is checked by correctNow().
    const std::optional<AttendanceStatus> value = attendanceStatusFromName(status);
    if (value)
        async::fireAndForget(correctNow(userId, *value, reason), QStringLiteral("teacher attendance correction"));
}

QVariantList TeacherAttendanceController::correctionItems(qint64 userId) const
{
    const AttendanceEntry *entry = entryOf(userId);
    QVariantList items;
    if (!entry)
        return items;
    // The entry's present status decides whether partial attendance is on offer, so the list can
    // differ between students.
    for (const AttendanceStatus status : attendanceCorrectionStatuses(partialAllowed(), entry->status))
        items.append(QVariantMap{{QStringLiteral("name"), nameOf(status)}, {QStringLiteral("label"), labelOf(status)}});
    return items;
}

int TeacherAttendanceController::correctionIndex(qint64 userId) const
{
    const AttendanceEntry *entry = entryOf(userId);
    if (!entry)
        return -1;
    // Built by the same rule as correctionItems(), so the position fits the list the page shows. A
    // student who is not in the journal gives -1.
    const std::vector<AttendanceStatus> statuses = attendanceCorrectionStatuses(partialAllowed(), entry->status);
    const auto it = std::find(statuses.begin(), statuses.end(), entry->status);
    return it == statuses.end() ? -1 : int(it - statuses.begin());
}

void TeacherAttendanceController::showMessage(const QString &text)
{
    m_container.read(snackBarsProvider)->show(text);
}

void TeacherAttendanceController::copyInvitation()
{
    // A closed session, or one without a code, has nothing to invite to.
    if (!m_session || m_session->closed || m_session->code.isEmpty())
        return;
    m_container.read(clipboardProvider)->setText(AttendanceInvitation{m_session->id, m_session->code}.encode());
    showMessage(QStringLiteral("Приглашение скопировано."));
}

void TeacherAttendanceController::copyJournal()
{
    if (!m_session)
        return;
    // The copy contains what the page shows, marks not yet answered included.
    m_container.read(clipboardProvider)->setText(m_session->toCsv());
    showMessage(QStringLiteral("Журнал скопирован в формате CSV."));
}

void TeacherAttendanceController::saveJournal()
{
    async::fireAndForget(saveJournalNow(), QStringLiteral("teacher attendance csv"));
}

void TeacherAttendanceController::openProjection()
{
    if (m_busy || !m_session)
        return;
    // The flag is set only if the page really opened; the navigator handler then reads the journal
    // again on return.
    if (TeacherProjectionController::open(m_container, m_repository, *m_session))
        m_refreshOnReturn = true;
}

void TeacherAttendanceController::openAudit()
{
    // The history belongs to one session, so nothing opens while the list is shown.
    if (m_session)
        TeacherAttendanceAuditController::open(m_container, m_repository, m_session->id);
}

void TeacherAttendanceController::openReport()
{
    // The report covers the course and needs no session to be chosen.
    TeacherAttendanceReportController::open(m_container, m_repository, m_course);
}

void TeacherAttendanceController::openDemoStudent()
{
    // The cast yields null for every repository but the demo one, so this action does nothing with
    // a real account.
    const auto demoRepository = std::dynamic_pointer_cast<DemoTeacherRepository>(m_repository);
    if (!demoRepository || !m_session || m_busy)
        return;
    // Set before the page opens, so the journal is read again on return and shows what was done
    // there.
    m_refreshOnReturn = true;
    m_container.read(attendanceCheckInOpenerProvider)
        ->open(m_container, demoRepository->studentAttendance(), true, QString::number(m_session->id),
               m_session->code);
}

} // namespace kelmor::teacher
