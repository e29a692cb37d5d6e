/*
 * Shows how much the teacher's saved data takes up and runs the two ways of deleting it, clearing
 * the cache and removing the account's data. Either action passes through begin, which waits in
 * confirm for the dialog's answer and then sets m_busy; the run that follows must reset it. The
 * coroutines are static and check the controller after each wait before touching it, while the
 * repository pointer they hold keeps the work going. The figures come from m_summary, which a
 * refresh fills.
 */
#include "teacher_app/presentation/tools/teacher_storage_screen.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/routes.h"
#include "teacher_app/domain/teacher_reminders.h"

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;

// Converted to double before dividing, or the fraction would be lost: 1500 over 1000 gives "1.5".
QString oneDecimal(qint64 bytes, qint64 unit)
{
    return QString::number(double(bytes) / double(unit), 'f', 1);
}

} // namespace

// Units are decimal, with steps at 1000 and 1000000: 999 gives "999 Б" and 1500 gives "1.5 КБ".
// The unit is picked before rounding, so 999999 reads "1000.0 КБ". Megabytes are the largest unit.
QString storageSize(qint64 bytes)
{
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" Б");
    if (bytes < 1000000)
        return oneDecimal(bytes, 1000) + QStringLiteral(" КБ");
    return oneDecimal(bytes, 1000000) + QStringLiteral(" МБ");
}

TeacherStorageController::TeacherStorageController(state::ProviderContainer &container,
                                                   OfflineTeacherRepository::Pointer repository, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_preferences(container.read(sharedPrefsProvider))
    , m_appearance(container.read(teacherAppearanceProvider))
{
    // Only the appearance is followed. The figures do not move with the repository; they change
    // when a refresh runs.
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherStorageController::changed);
}

TeacherStorageController::~TeacherStorageController()
{
    // A dialog still waiting answers no; its waiter resumes later and finds the screen gone.
    if (m_dialog)
        m_dialog->complete(false);
}

// A null repository gives no route and no controller. The first refresh starts only when the push
// gave a route; otherwise the controller is not touched again here.
std::optional<Navigator::Route> TeacherStorageController::open(state::ProviderContainer &container,
                                                               OfflineTeacherRepository::Pointer repository)
{
    if (!repository)
        return std::nullopt;
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new TeacherStorageController(container, std::move(repository));
    std::optional<Navigator::Route> route = navigator->push(
        routes::teacherStorage, {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
    if (route)
        controller->refresh();
    return route;
}

// Empty while there is no summary: before the first refresh answers, and after a successful clear
// until the next one does. The other lines follow the same rule.
QString TeacherStorageController::cacheLine() const
{
    return m_summary ? QStringLiteral("Расписание и курсы: ") + storageSize(m_summary->cacheBytes) : QString();
}

QString TeacherStorageController::documentsLine() const
{
    return m_summary ? QStringLiteral("Документы: %1").arg(m_summary->fileCount) : QString();
}

QString TeacherStorageController::filesLine() const
{
    return m_summary ? QStringLiteral("Занимают ") + storageSize(m_summary->fileBytes) : QString();
}

QString TeacherStorageController::draftsLine() const
{
    return m_summary ? QStringLiteral("Черновики: %1").arg(m_summary->unsentDrafts) : QString();
}

QString TeacherStorageController::queuedLine() const
{
    return m_summary ? QStringLiteral("Ожидают отправки: %1").arg(m_summary->queuedWrites) : QString();
}

QString TeacherStorageController::journalsLine() const
{
    return m_summary ? QStringLiteral("Журналы: %1").arg(m_summary->journals) : QString();
}

void TeacherStorageController::refresh()
{
    async::fireAndForget(refreshNow(), QStringLiteral("teacher storage summary"));
}

void TeacherStorageController::clear()
{
    async::fireAndForget(clearNow(), QStringLiteral("teacher storage clear"));
}

void TeacherStorageController::remove()
{
    async::fireAndForget(removeNow(), QStringLiteral("teacher storage removal"));
}

// An answer that comes when no dialog waits is ignored.
void TeacherStorageController::answer(bool confirmed)
{
    if (m_dialog)
        m_dialog->complete(confirmed);
}

QCoro::Task<> TeacherStorageController::refreshNow()
{
    return runRefresh(QPointer<TeacherStorageController>(this), m_repository);
}

QCoro::Task<> TeacherStorageController::clearNow()
{
    return runClear(QPointer<TeacherStorageController>(this), m_repository);
}

QCoro::Task<> TeacherStorageController::removeNow()
{
    return runRemove(QPointer<TeacherStorageController>(this), m_repository, m_preferences);
}

// Uses self without a check at first, so it must be entered while the controller is alive. That
// holds because QCoro tasks start at once: from clearNow or removeNow to here nothing has
// suspended yet.
QCoro::Task<bool> TeacherStorageController::confirm(QPointer<TeacherStorageController> self, Confirmation kind)
{
    if (!self->canAct())
        co_return false;
    // The counts are written down when the question is asked, so the dialog's text stays put even
    // if a refresh replaces the summary. m_summary is dereferenced here, so canAct must not allow
    // a removal without one.
    if (kind == Confirmation::remove)
        self->m_recordsLine = QStringLiteral("Черновиков: %1. Ожидают отправки: %2. Журналов: %3.")
                                  .arg(self->m_summary->unsentDrafts)
                                  .arg(self->m_summary->queuedWrites)
                                  .arg(self->m_summary->journals);
    // Stored before the signals go out, so a view that answers from within its handler already
    // finds the dialog. The coroutine waits on its own copy, which outlives the controller's.
    async::Deferred<bool> dialog;
    self->m_dialog = dialog;
    Q_EMIT self->changed();
    if (kind == Confirmation::clear)
        Q_EMIT self->clearConfirmationRequested();
    else
        Q_EMIT self->removeConfirmationRequested();
    const bool confirmed = co_await dialog;
    if (!self)
        co_return false;
    self->m_dialog.reset();
    Q_EMIT self->changed();
    co_return confirmed;
}

// True means confirmed, controller alive and m_busy set. The old messages go only after a yes, so
// a cancelled dialog leaves the last result on the screen.
QCoro::Task<bool> TeacherStorageController::begin(QPointer<TeacherStorageController> self, Confirmation kind)
{
    QCoro::Task<bool> asking = confirm(self, kind);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return false;
    self->m_busy = true;
    self->m_info.clear();
    self->m_error.clear();
    Q_EMIT self->changed();
    co_return true;
}

QCoro::Task<> TeacherStorageController::runRefresh(QPointer<TeacherStorageController> self,
                                                   OfflineTeacherRepository::Pointer repository)
{
    // storageSummary only reads and never refuses; an unreadable vault counts as empty there.
    QCoro::Task<TeacherStorageSummary> reading = repository->storageSummary();
    const TeacherStorageSummary summary = co_await std::move(reading);
    if (!self)
        co_return;
    self->m_summary = summary;
    // m_info is left alone: runClear refreshes right after setting it, and the note of success has
    // to survive that.
    self->m_error.clear();
    Q_EMIT self->changed();
}

QCoro::Task<> TeacherStorageController::runClear(QPointer<TeacherStorageController> self,
                                                 OfflineTeacherRepository::Pointer repository)
{
    QCoro::Task<bool> starting = begin(self, Confirmation::clear);
    const bool started = co_await std::move(starting);
    if (!started)
        co_return;
    QCoro::Task<Done> clearing = repository->clearSavedCache();
    const Done cleared = co_await std::move(clearing);
    if (!self)
        co_return;
    // After a success the old figures are no longer true, so they are dropped before the signal; a
    // failure keeps them beside the error.
    if (cleared.isOk()) {
        self->m_summary.reset();
        self->m_info = kCleared;
    } else {
        self->m_error = kClearFailed;
    }
    self->m_busy = false;
    Q_EMIT self->changed();
    if (cleared.isOk()) {
        QCoro::Task<> reading = runRefresh(self, repository);
        co_await std::move(reading);
    }
}

// Refusal first, then favourites, then the account's data. The favourites are kept per person, so
// the profiles are listed while the account data is still there.
QCoro::Task<Done> TeacherStorageController::removeAccount(OfflineTeacherRepository::Pointer repository,
                                                          std::shared_ptr<Preferences> preferences)
{
    // The favourites go only when the removal will run: a refusal keeps the account, so
    // it keeps its favourites too.
    if (std::optional<TeacherFailure> refusal = repository->removalRefusal())
        co_return Done::fail(std::move(*refusal));
    for (const TeacherProfile &profile : repository->profiles()) {
        TeacherPreferences favourites(preferences, TeacherPreferences::accountOf(false, profile.personId));
        QCoro::Task<bool> clearing = favourites.clear();
        const bool cleared = co_await std::move(clearing);
        // Stops before the account's data is touched. If the second of three profiles fails, the
        // first one's favourites are already gone, the third's remain and the account stays.
        if (!cleared)
            co_return Done::fail(TeacherFailure::state(kSettingsFailed));
    }
    QCoro::Task<Done> removing = repository->removeAccountData();
    Done removed = co_await std::move(removing);
    co_return removed;
}

QCoro::Task<> TeacherStorageController::runRemove(QPointer<TeacherStorageController> self,
                                                  OfflineTeacherRepository::Pointer repository,
                                                  std::shared_ptr<Preferences> preferences)
{
    QCoro::Task<bool> starting = begin(self, Confirmation::remove);
    const bool started = co_await std::move(starting);
    if (!started)
        co_return;
    // Runs without the controller, so a removal once confirmed goes on to its end even if the
    // screen closes.
    QCoro::Task<Done> removing = removeAccount(repository, std::move(preferences));
    const Done removed = co_await std::move(removing);
    if (!self)
        co_return;
    if (removed.isOk()) {
        self->leave(); // the route goes; nothing of this controller is touched afterwards
        co_return;
    }
    const TeacherFailure &failure = removed.error();
    // Only two reasons are passed on word for word: favourites that could not be cleared, and the
    // repository's busy text. Both the kind and the exact message must match; any other failure
    // shows kRemovePartly, which allows for a removal that stopped halfway.
    const bool told = failure.is(TeacherLocalError::Kind::state)
                      && (failure.message() == kSettingsFailed
                          || failure.message() == OfflineTeacherRepository::removalBusyText());
    self->m_error = told ? kRemoveFailed + failure.message() : kRemovePartly;
    self->m_busy = false;
    Q_EMIT self->changed();
}

// The busy state is cleared and signalled before the pop, because the pop can end this controller
// along with its route.
void TeacherStorageController::leave()
{
    m_busy = false;
    Q_EMIT changed();
    const std::shared_ptr<Navigator> navigator = m_container.read(navigatorProvider);
    navigator->popThrough(routes::teacherWorkspace);
}

} // namespace kelmor::teacher
