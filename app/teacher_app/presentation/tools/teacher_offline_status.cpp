/*
 * Turns the offline repository's state into what the teacher screens show and passes the teacher's
 * actions back to it. TeacherOfflineFlags::of takes a snapshot, offlineRowOf maps it to a row, and
 * the banner controller repeats both on each repository signal. The offline screen's controller
 * keeps no such copy: its getters ask the repository each time, and a relayed changed signal makes
 * the view ask again. Actions run in static coroutines that hold the repository themselves and
 * reach the controller only through a QPointer, so the screen may close while they wait.
 */
#include "teacher_app/presentation/tools/teacher_offline_status.h"
#include "teacher_app/presentation/tools/teacher_storage_screen.h"

#include "core/async/fire_and_forget.h"
#include "core/attendance/attendance_models.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/utils/russian_words.h"

#include <nlohmann/json.hpp>

namespace kelmor::teacher {

namespace {

// "05.03 08:07": day and month, hours and minutes, of the time as it is held.
QString offlineStamp(const DateTime &time)
{
    // Base 10, at least two places, filled with zeros: 5 gives "05" and 12 stays "12".
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return two(time.day()) + QLatin1Char('.') + two(time.month()) + QLatin1Char(' ') + two(time.hour())
           + QLatin1Char(':') + two(time.minute());
}

// Reads one field as text, whatever the queue holds. A value that is not an object, a missing
// field, a null, a boolean or a fraction all give an empty string, while an integer such as 42
// gives "42", so callers can join the result without checks.
QString jsonText(const Json &object, const char *name)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(name);
    if (it == object.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    return {};
}

// A name that attendanceStatusFromName does not know, including an empty one from a missing field,
// gets the label of AttendanceStatus::unknown, so there is no failure to handle here.
QString statusLabel(const QString &name)
{
    const std::optional<AttendanceStatus> status = attendanceStatusFromName(name);
    return labelOf(status.value_or(AttendanceStatus::unknown));
}

} // namespace

TeacherOfflineFlags TeacherOfflineFlags::of(const OfflineTeacherRepository &repository)
{
    TeacherOfflineFlags flags;
    flags.storageWarning = repository.storageWarning();
    flags.needsLogin = repository.needsLogin();
    // Asked again after a failure, the servers count as silent until a read comes back.
    flags.networkAvailable = repository.networkAvailable() && !repository.recheckingNetwork();
    flags.syncing = repository.syncing();
    flags.maintaining = repository.savingOffline();
    flags.savedAt = repository.savedAt();
    // The count and the error scan work on this one local list, so they agree with each other.
    const std::vector<Json> pending = repository.pending();
    flags.pendingCount = int(pending.size());
    // The presence of the "error" key is enough, whatever its value, and one such item marks the
    // whole queue.
    for (const Json &item : pending)
        flags.pendingError = flags.pendingError || (item.is_object() && item.contains("error"));
    return flags;
}

// The title is the first condition that holds, so the order of the branches is the order of
// importance. With needsLogin and syncing both set, the row asks for a new sign-in and does not
// mention the sending. Icon and subtitle are chosen separately below and may speak of something
// else than the title.
TeacherOfflineRow offlineRowOf(const TeacherOfflineFlags &flags)
{
    TeacherOfflineRow row;
    if (flags.storageWarning)
        row.title = *flags.storageWarning;
    else if (flags.needsLogin)
        row.title = QStringLiteral("Нужно обновить вход. Данные на компьютере доступны");
    else if (flags.syncing)
        row.title = QStringLiteral("Отправляем отметки…");
    else if (!flags.networkAvailable)
        row.title = QStringLiteral("Без связи · работаем с сохранёнными данными");
    else if (flags.maintaining)
        row.title = QStringLiteral("Сохраняем данные для работы без связи…");
    else
        row.title = QStringLiteral("Сохранение и отправка — автоматически");

    // A failed item in the queue shows in the icon alone: with a network and nothing else going
    // on, the title still says that saving is automatic, next to the info icon.
    const bool problem = flags.storageWarning.has_value() || flags.pendingError;
    if (problem)
        row.icon = TeacherOfflineRow::Icon::info;
    else if (!flags.networkAvailable)
        row.icon = TeacherOfflineRow::Icon::offlineBolt;
    else
        row.icon = TeacherOfflineRow::Icon::cloudDone;

    // A waiting queue takes the subtitle before the age of the data. With 3 changes pending and no
    // network, the row counts the changes and leaves out the saved time. With a network and an
    // empty queue the subtitle stays empty.
    if (flags.pendingCount > 0)
        row.subtitle = QStringLiteral("Ожидают отправки: ")
                       + russian_words::plural(flags.pendingCount, QStringLiteral("изменение"),
                                               QStringLiteral("изменения"), QStringLiteral("изменений"));
    else if (!flags.networkAvailable && flags.savedAt)
        row.subtitle = QStringLiteral("Данные от ") + offlineStamp(*flags.savedAt);
    return row;
}

// Unlike offlineStamp this one carries the year, which is not padded: 5 March 2024, 8:07 ends the
// note with "05.03.2024 08:07".
QString teacherStoredNote(const DateTime &saved)
{
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return kTeacherStoredCopy + QStringLiteral(" • %1.%2.%3 %4:%5")
                                    .arg(two(saved.day()), two(saved.month()), QString::number(saved.year()),
                                         two(saved.hour()), two(saved.minute()));
}

// Three things must hold for a note: the key has been read, the answer came from the saved copy,
// and the time of that copy is known. The order matters, since each test guards the dereference
// after it.
QString teacherAnsweredNote(const OfflineTeacherRepository &repository, const QString &key)
{
    const std::optional<TeacherReadInfo> info = repository.readInfo(key);
    return info && info->cached && info->saved ? teacherStoredNote(*info->saved) : QString();
}

// The switch has no default, so a compiler that checks enum switches can point out a new icon
// without a name. cloudDone leaves the switch and shares the final return.
QString offlineIconName(TeacherOfflineRow::Icon icon)
{
    switch (icon) {
    case TeacherOfflineRow::Icon::info:
        return QStringLiteral("info");
    case TeacherOfflineRow::Icon::offlineBolt:
        return QStringLiteral("offlineBolt");
    case TeacherOfflineRow::Icon::cloudDone:
        break;
    }
    return QStringLiteral("cloudDone");
}

// The cast reads the member, because the parameter has already been moved from; m_repository must
// therefore stay declared before m_offline. With another kind of repository the cast gives null,
// shown() is false, nothing is connected and the row keeps its defaults.
TeacherOfflineBannerController::TeacherOfflineBannerController(state::ProviderContainer &container,
                                                               std::shared_ptr<TeacherRepository> repository,
                                                               QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_offline(std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
{
    if (!m_offline)
        return;
    connect(m_offline.get(), &OfflineTeacherRepository::changed, this, &TeacherOfflineBannerController::refresh);
    // The first row is computed here, since no signal need come before the view reads the
    // properties.
    m_row = offlineRowOf(TeacherOfflineFlags::of(*m_offline));
}

// Runs only through the connection made in the constructor, which exists only when m_offline is
// set, hence the dereference without a check. The comparison keeps repository signals that do not
// alter the row from reaching the view.
void TeacherOfflineBannerController::refresh()
{
    const TeacherOfflineRow row = offlineRowOf(TeacherOfflineFlags::of(*m_offline));
    if (row == m_row)
        return;
    m_row = row;
    Q_EMIT changed();
}

void TeacherOfflineBannerController::open()
{
    if (m_offline)
        TeacherOfflineController::open(m_container, m_offline);
}

// The repository must not be null: it is dereferenced here and in the getters. The container is
// kept by reference and has to outlive the controller. Both sources feed the one changed signal,
// which covers every property that can change.
TeacherOfflineController::TeacherOfflineController(state::ProviderContainer &container,
                                                   OfflineTeacherRepository::Pointer repository, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_appearance(container.read(teacherAppearanceProvider))
{
    connect(m_repository.get(), &OfflineTeacherRepository::changed, this, &TeacherOfflineController::changed);
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherOfflineController::changed);
}

// The controller is made without a parent and given to push twice: inside the page's arguments, as
// a plain QObject, and as an argument of its own.
void TeacherOfflineController::open(state::ProviderContainer &container, OfflineTeacherRepository::Pointer repository)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new TeacherOfflineController(container, std::move(repository));
    navigator->push(routes::teacherOffline, {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}},
                    controller);
}

// The need to sign in wins over a working network, because the screen then shows the saved copy
// either way.
QString TeacherOfflineController::heading() const
{
    if (m_repository->needsLogin())
        return QStringLiteral("Открыта сохранённая копия");
    if (m_repository->networkAvailable())
        return QStringLiteral("Можно связаться с сервером");
    return QStringLiteral("Работа с данными на компьютере");
}

// Builds the list anew from the queue on each read. Kinds other than "open" and "import" are
// described as a student's mark: the user id, a colon and the status label.
QVariantList TeacherOfflineController::items() const
{
    QVariantList list;
    for (const Json &item : m_repository->pending()) {
        const QString kind = jsonText(item, "kind");
        QString description;
        if (kind == QLatin1String("open"))
            description = QStringLiteral("Проверяется создание занятия на сервере");
        else if (kind == QLatin1String("import"))
            description = QStringLiteral("Локальное занятие · ещё не импортировано в Moodle");
        else
            description = QStringLiteral("Студент ") + jsonText(item, "userid") + QStringLiteral(": ")
                          + statusLabel(jsonText(item, "status"));
        QString conflict;
        // The tests run in this order because reading a missing key of a const Json with [] is not
        // allowed. A "conflict" that is not an object leaves the text empty, which the view takes
        // as no conflict.
        if (item.is_object() && item.contains("conflict") && item["conflict"].is_object()) {
            const Json &server = item["conflict"];
            conflict = QStringLiteral("На сервере: ") + statusLabel(jsonText(server, "status")) + QLatin1Char('\n')
                       + jsonText(server, "note");
        }
        const QString note = jsonText(item, "note");
        list.append(QVariantMap{
            {QStringLiteral("key"), jsonText(item, "key")},
            {QStringLiteral("title"), jsonText(item, "title")},
            {QStringLiteral("description"), description},
            {QStringLiteral("note"), note.isEmpty() ? QString() : QStringLiteral("Причина: ") + note},
            {QStringLiteral("error"), jsonText(item, "error")},
            {QStringLiteral("conflict"), conflict},
        });
    }
    return list;
}

// Signals on its own account, so the switch is read again even if the repository reports nothing.
void TeacherOfflineController::setForcedOffline(bool value)
{
    m_repository->setOffline(value);
    Q_EMIT changed();
}

void TeacherOfflineController::sync()
{
    async::fireAndForget(syncNow(), QStringLiteral("teacher offline sync"));
}

void TeacherOfflineController::resolve(const QString &key, bool keepMine)
{
    async::fireAndForget(resolveNow(key, keepMine), QStringLiteral("teacher offline resolve"));
}

// Not a coroutine itself: it wraps this in a QPointer and copies the repository pointer before
// anything can suspend. resolveNow does the same and moves its key along.
QCoro::Task<> TeacherOfflineController::syncNow()
{
    return runSync(QPointer<TeacherOfflineController>(this), m_repository);
}

QCoro::Task<> TeacherOfflineController::resolveNow(QString key, bool keepMine)
{
    return runResolve(QPointer<TeacherOfflineController>(this), m_repository, std::move(key), keepMine);
}

QCoro::Task<> TeacherOfflineController::runSync(QPointer<TeacherOfflineController> self,
                                                OfflineTeacherRepository::Pointer repository)
{
    // Forced offline has to end before the sync is asked for. It stays off afterwards, also when
    // the sync fails.
    repository->setOffline(false);
    QCoro::Task<TeacherResult<std::monostate>> syncing = repository->sync();
    const TeacherResult<std::monostate> synced = co_await std::move(syncing);
    // Only an error reaches the screen from here, and it is dropped if the screen has closed
    // meanwhile.
    if (synced.isError() && self)
        self->fail();
}

QCoro::Task<> TeacherOfflineController::runResolve(QPointer<TeacherOfflineController> self,
                                                   OfflineTeacherRepository::Pointer repository, QString key,
                                                   bool keepMine)
{
    // The key is a by-value parameter and so lives in the coroutine's frame, valid for the whole
    // wait even if it is passed on by reference.
    QCoro::Task<TeacherResult<std::monostate>> resolving = repository->resolve(key, keepMine);
    const TeacherResult<std::monostate> resolved = co_await std::move(resolving);
    if (resolved.isError() && self)
        self->fail();
}

// One text serves both actions; what the repository gave as the reason is not shown.
void TeacherOfflineController::fail()
{
    m_message = kFailed;
    Q_EMIT changed();
}

void TeacherOfflineController::openStorage()
{
    TeacherStorageController::open(m_container, m_repository);
}

} // namespace kelmor::teacher
