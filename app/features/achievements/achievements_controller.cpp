/*
 * Feeds the achievements page from the local store and runs its downloads, applications and
 * refreshes. The open store and the session's owner select the watches; these fill the direction
 * and work lists, from which directions() builds the maps for the view. Rows reach the page only
 * through these watches, never straight from a refresh. The longer actions are coroutines that can
 * outlive both the page and the session, so they copy what they need before the first wait, and
 * check a weak pointer and an owner ticket before acting for the user afterwards.
 */
#include "features/achievements/achievements_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/auth/refresh_outcome.h"
#include "core/network/ardenta_api_client.h"
#include "core/platform/file_opener.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/utils/atomic_file.h"
#include "core/utils/download_save.h"
#include "core/utils/file_paths.h"
#include "core/widgets/snack_bars.h"
#include "features/achievements/achievements_presentation.h"
#include "features/achievements/achievements_repository.h"
#include "features/achievements/achievements_service.h"
#include "features/achievements/create_achievement_controller.h"

#include <QFileInfo>
#include <QFuture>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <algorithm>
#include <stdexcept>

namespace kelmor {

namespace pp = portfolio_presentation;

namespace {

const QString kDocumentFailed = QStringLiteral("Ошибка загрузки документа. Попробуйте позже.");
const QString kAnketaFailed = QStringLiteral("Ошибка открытия файла. Попробуйте позже.");

// The view compares these names as strings. With no default case the compiler can warn when a new
// tone is not handled, and such a tone still ends as "other".
QString toneName(pp::StatusTone tone)
{
    switch (tone) {
    case pp::StatusTone::approved:
        return QStringLiteral("approved");
    case pp::StatusTone::rejected:
        return QStringLiteral("rejected");
    case pp::StatusTone::pending:
        return QStringLiteral("pending");
    case pp::StatusTone::other:
        break;
    }
    return QStringLiteral("other");
}

// The id, contest name, status and active flag are dereferenced unchecked, so a stored work must
// have them. The remaining fields may be missing and become empty strings, which spares the view
// any test for null.
QVariantMap workCard(const Achievement &work)
{
    const QString note = work.note.value_or(QString());
    return {
        {QStringLiteral("workId"), *work.workId},
        {QStringLiteral("contestName"), *work.contestName},
        {QStringLiteral("score"), work.score ? pp::scoreBadgeText(*work.score) : QString()},
        {QStringLiteral("status"), *work.status},
        {QStringLiteral("tone"), toneName(pp::statusTone(*work.status))},
        {QStringLiteral("active"), *work.isActive},
        {QStringLiteral("dates"), pp::formatDateRange(work.dateStart, work.dateEnd)},
        {QStringLiteral("criterion"), work.criterion.value_or(QString())},
        {QStringLiteral("subCriterion"), work.subCriterion.value_or(QString())},
        {QStringLiteral("note"), note.isEmpty() ? QString() : QStringLiteral("Примечание: ") + note},
        {QStringLiteral("hasDocument"), work.documentUrl && !work.documentUrl->isEmpty()},
    };
}

QVariantList periodRows(const AchievementDirection &direction)
{
    QVariantList rows;
    // A period without a value adds no row. The labels are Cyrillic literals, hence the conversion
    // from UTF-8.
    const auto add = [&rows](const char *label, const std::optional<QString> &value) {
        if (value)
            rows << QVariantMap{{QStringLiteral("label"), QString::fromUtf8(label)}, {QStringLiteral("value"), *value}};
    };
    add("Подача заявлений", direction.submissionPeriod);
    add("Утверждение", direction.approvalPeriod);
    add("Действие рейтинга", direction.ratingPeriod);
    return rows;
}

// The temporary file of that name, or nothing when the folder cannot be had.
std::optional<QString> temporaryFile(const QString &name)
{
    const storage::StoreResult<QString> folder = getAppTemporaryDirectory();
    if (folder.isError())
        return std::nullopt;
    return joinPath(folder.value(), name);
}

// Writes the fetched bytes off the UI thread, atomically, so a half-written file is never
// opened or later taken for the cached copy.
QCoro::Task<bool> writeFetched(QString path, QByteArray bytes)
{
    // The task gets its own copies of the path and bytes, so nothing it reads depends on this
    // coroutine's frame.
    QFuture<QString> writing = QtConcurrent::run(writeFileAtomically, path, bytes);
    const QString failure = co_await writing;
    // The writer returns the text of its failure; an empty text means that the file was written.
    co_return failure.isEmpty();
}

bool isFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

} // namespace

AchievementsController::AchievementsController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_database(container.read(appDatabaseProvider))
    , m_owner(container.read(sessionScopeProvider), [this]() { followSource(); }, [this]() { followSource(); })
{
    connect(m_database.get(), &AppDatabase::stateChanged, this, [this]() {
        // Announced even when the rows stay the same, because the loading flag and the error text
        // may have changed.
        Q_EMIT storeChanged();
        followSource();
    });
    // A store that is open already may send no further signal, so the first look is made here.
    followSource();
}

AchievementsController::~AchievementsController() = default;

bool AchievementsController::storeLoading() const
{
    return m_database->isLoading();
}

QString AchievementsController::storeError() const
{
    if (!m_database->hasFailed())
        return {};
    return QStringLiteral("Ошибка БД: ") + m_database->errorText();
}

// Without an owner a default OwnerId stands in, and followSource() uses that value in its query
// like any other.
OwnerId AchievementsController::owner() const
{
    return m_owner.owner().value_or(OwnerId());
}

void AchievementsController::setHideExpired(bool on)
{
    if (m_hideExpired == on)
        return;
    // The filter is applied in directions() each time it is read, so a signal is enough and the
    // store is not queried again.
    m_hideExpired = on;
    Q_EMIT hideExpiredChanged();
    Q_EMIT rowsChanged();
}

QVariantList AchievementsController::directions() const
{
    QVariantList sections;
    for (const AchievementDirection &direction : m_directions) {
        QVariantList works;
        // A direction whose works have not arrived yet yields an empty list here, so its section
        // can appear before its works do.
        for (const Achievement &work : m_works.value(*direction.directionId))
            if (!m_hideExpired || *work.isActive)
                works << workCard(work);
        // The subtitle and the initial expansion follow the filtered list. With three works of
        // which one is inactive, hiding gives a count of 2; if all are hidden, the section starts
        // collapsed even with a positive total score. The periods are listed only when there is a
        // submission period, whatever the other two hold.
        sections << QVariantMap{
            {QStringLiteral("directionId"), *direction.directionId},
            {QStringLiteral("name"), *direction.name},
            {QStringLiteral("subtitle"), pp::directionSubtitle(int(works.size()))},
            {QStringLiteral("badge"), pp::scoreBadgeText(*direction.pgasScore)},
            {QStringLiteral("badgePositive"), *direction.pgasScore > 0},
            {QStringLiteral("startsExpanded"), !works.isEmpty() && *direction.totalScore > 0},
            {QStringLiteral("periods"), direction.submissionPeriod ? periodRows(direction) : QVariantList()},
            {QStringLiteral("accepting"), *direction.isPgasAccepting},
            {QStringLiteral("works"), works},
        };
    }
    return sections;
}

QVariantList AchievementsController::downloading() const
{
    // A hash set has no stable order; sorting gives the view the same list for the same ids.
    QList<qint64> ids = m_downloading.values();
    std::sort(ids.begin(), ids.end());
    QVariantList list;
    for (const qint64 id : ids)
        list << id;
    return list;
}

// Points the watches at the current store and owner. It is called for every store or session
// signal, so it must be cheap to repeat: with both unchanged it returns and the rows on screen
// stay.
void AchievementsController::followSource()
{
    const std::shared_ptr<storage::ObjectStore> current = m_database->store();
    const OwnerId student = owner();
    if (current == m_watchedStore && m_watchedOwner == student)
        return;
    // The old watches go before the lists are emptied, so that they cannot put rows of the former
    // owner back into them.
    m_directionsWatch.cancel();
    m_worksWatches.clear();
    m_watchedStore = current;
    m_watchedOwner = student;
    m_directions.clear();
    m_works.clear();
    // Without a store nothing is watched, and the signal below shows the page with empty lists.
    if (current) {
        m_directionsWatch = current->collection<AchievementDirection>()
                                .query()
                                .ownerStudentIdEqualTo(student)
                                .sortByDirectionId()
                                .watch(this, [this](const QList<AchievementDirection> &rows) { followDirections(rows); });
    }
    Q_EMIT rowsChanged();
}

// Brings the watches on works in line with the listed directions. With watches for 1 and 2 and new
// rows 2 and 3, the watch for 1 is erased together with its works, 2 keeps its watch, and 3 gets a
// new one.
void AchievementsController::followDirections(const QList<AchievementDirection> &rows)
{
    m_directions = rows;
    QSet<qint64> listed;
    for (const AchievementDirection &direction : rows)
        listed.insert(*direction.directionId);
    // Directions gone from the store take their watches with them.
    for (auto it = m_worksWatches.begin(); it != m_worksWatches.end();) {
        if (listed.contains(it->first)) {
            ++it;
        } else {
            m_works.remove(it->first);
            // erase() returns the next entry; stepping on from the erased one would use an invalid
            // iterator.
            it = m_worksWatches.erase(it);
        }
    }
    for (const AchievementDirection &direction : rows) {
        const qint64 id = *direction.directionId;
        // An existing watch still delivers changes, so replacing it would only repeat the query.
        if (m_worksWatches.count(id))
            continue;
        // m_watchedStore is set here, since the watch that calls this method exists only with a
        // store. The id is captured by value because the loop variable ends before the callback
        // runs.
        m_worksWatches[id] = m_watchedStore->collection<Achievement>()
                                 .query()
                                 .ownerStudentIdEqualTo(direction.ownerStudentId)
                                 .directionIdEqualTo(id)
                                 .sortByDateStartDesc()
                                 .watch(this, [this, id](const QList<Achievement> &works) {
                                     m_works.insert(id, works);
                                     Q_EMIT rowsChanged();
                                 });
    }
    Q_EMIT rowsChanged();
}

void AchievementsController::start(QQuickItem *page)
{
    async::afterFirstFrameOnce(page, this, m_started, [this]() { refresh(); });
}

void AchievementsController::refresh()
{
    async::fireAndForget(triggerSync(), QStringLiteral("AchievementsController.refresh"));
}

void AchievementsController::setSyncing(bool on)
{
    // Repeated values are swallowed, so the view hears only real changes.
    if (m_syncing == on)
        return;
    m_syncing = on;
    Q_EMIT syncingChanged();
}

QCoro::Task<> AchievementsController::triggerSync()
{
    return refreshSection(
        this, m_container, [](state::ProviderContainer &container) {
            return fetchHolding(container.read(achievementsRepositoryProvider),
                                &AchievementsRepository::fetchAndSaveAchievements);
        },
        [this](bool on) { setSyncing(on); });
}

void AchievementsController::snack(const QString &text)
{
    if (m_container)
        m_container->read(snackBarsProvider)->show(text);
}

// Callers must have checked m_container, as it is used here without a test. Each action gets a
// service of its own, made with the session scope of the moment.
std::shared_ptr<AchievementsService> AchievementsController::makeService() const
{
    return std::make_shared<AchievementsService>(m_container->read(ardentaApiClientProvider),
                                                 std::make_shared<RasterizingPortfolioPdfCompressor>(),
                                                 m_owner.scope());
}

// The returned pointer leads into m_works and holds only until the watches next change that map. A
// coroutine must therefore copy what it needs before its first co_await.
const Achievement *AchievementsController::work(qint64 workId) const
{
    for (auto it = m_works.cbegin(); it != m_works.cend(); ++it)
        for (const Achievement &row : it.value())
            if (*row.workId == workId)
                return &row;
    return nullptr;
}

const AchievementDirection *AchievementsController::direction(qint64 directionId) const
{
    for (const AchievementDirection &row : m_directions)
        if (*row.directionId == directionId)
            return &row;
    return nullptr;
}

// Starts no download: the view answers the signal with its sheet, and downloadAndOpen() is a
// separate call.
void AchievementsController::openDocument(qint64 workId)
{
    const Achievement *row = work(workId);
    if (!row)
        return;
    if (!row->documentUrl || row->documentUrl->isEmpty()) {
        snack(QStringLiteral("Нет прикреплённого документа"));
        return;
    }
    Q_EMIT documentSheetRequested(workId, *row->contestName);
}

void AchievementsController::downloadAndOpen(qint64 workId, bool saveToDownloads)
{
    if (m_downloading.contains(workId) || !work(workId) || !m_container)
        return;
    async::fireAndForget(fetchDocument(workId, saveToDownloads), QStringLiteral("AchievementsController.document"));
}

// Looks for the document in order of cost. A copy in the downloads folder is opened in both modes;
// the temporary copy counts only when the user just wants to view; the network comes last. So with
// only "ach_7_temp.pdf" present, viewing work 7 opens that file, while saving fetches the document
// again and stores it as "Достижение_7.pdf", which is announced but not opened.
QCoro::Task<> AchievementsController::fetchDocument(qint64 workId, bool saveToDownloads)
{
    const QPointer<AchievementsController> self(this);
    const Achievement *row = work(workId);
    if (m_downloading.contains(workId) || !row || !m_container)
        co_return;
    const QString path = row->documentUrl.value_or(QString());
    // Marked before the first wait, so a second request for the same work is turned away until the
    // mark is removed at the end.
    m_downloading.insert(workId);
    Q_EMIT downloadingChanged();
    // Held as shared pointers because the container may no longer be reachable after a wait.
    const std::shared_ptr<AchievementsService> service = makeService();
    const std::shared_ptr<FileOpener> opener = m_container->read(fileOpenerProvider);
    const std::shared_ptr<SnackBars> snackBars = m_container->read(snackBarsProvider);
    const QString downloads = downloadsName(workId);
    // A scan of an owner who has gone is neither opened nor kept.
    const std::optional<SessionSnapshot> ticket = m_owner.ticket();
    // Throws instead of returning, so that a check at any depth ends in the one catch below; that
    // path shows no message but still reaches the removal of the download mark.
    const auto stillTheOwners = [&self, &ticket]() {
        if (!self || !self->m_owner.holds(ticket))
            throw StaleSessionException();
    };
    std::optional<QString> failure; // the message of a failure, shown at the end
    bool dropped = false;
    try {
        stillTheOwners();
        QCoro::Task<std::optional<QString>> finding = findExistingDownloadedFile(downloads);
        const std::optional<QString> existing = co_await std::move(finding);
        stillTheOwners();
        if (saveToDownloads && existing) {
            if (self) {
                // show() alone would queue the text behind a message still on screen; dismissing
                // that one first lets the answer to this tap come sooner.
                snackBars->dismiss();
                snackBars->show(DownloadSaveResult::alreadyExists(downloads, *existing).userMessage());
            }
            opener->openFile(*existing);
        } else if (existing) {
            opener->openFile(*existing);
        } else {
            // Without a temporary folder `cached` stays empty. Saving does not need it, but
            // viewing then has nowhere to put the fetched bytes and ends with the failure message.
            const std::optional<QString> cached = temporaryFile(cachedScanName(workId));
            if (!saveToDownloads && cached && isFile(*cached)) {
                opener->openFile(*cached);
            } else {
                QCoro::Task<Result<HttpResponse, ApiFailure>> fetching = service->downloadByApiPath(path);
                const Result<HttpResponse, ApiFailure> fetched = co_await std::move(fetching);
                stillTheOwners();
                if (fetched.isError()) {
                    failure = fetched.error().message();
                } else if (saveToDownloads) {
                    QCoro::Task<DownloadSave> saving = saveBytesToDownloads(downloads, fetched.value().body);
                    const DownloadSave saved = co_await std::move(saving);
                    // A save that the user cancelled is neither a failure nor a success, so it
                    // gives no message.
                    if (saved.isError())
                        failure = kDocumentFailed;
                    else if (saved.value().status != DownloadSaveStatus::cancelled && self) {
                        snackBars->dismiss();
                        snackBars->show(QStringLiteral("✅ ") + saved.value().userMessage());
                    }
                } else if (!cached) {
                    failure = kDocumentFailed;
                } else {
                    // This file is the copy that the next viewing finds. The owner is checked
                    // again after the write, since the session may change while it runs.
                    QCoro::Task<bool> writing = writeFetched(*cached, fetched.value().body);
                    const bool written = co_await std::move(writing);
                    stillTheOwners();
                    if (written)
                        opener->openFile(*cached);
                    else
                        failure = kDocumentFailed;
                }
            }
        }
    } catch (const StaleSessionException &) {
        dropped = true;
    } catch (const std::exception &) {
        async::reportCaughtFailure(QStringLiteral("AchievementsController.document"));
        failure = kDocumentFailed;
    }
    // After the waits the controller may be destroyed, so no member may be touched before this
    // test.
    if (!self)
        co_return;
    if (failure && !dropped)
        snackBars->show(*failure);
    // Reached after success, failure and a change of owner alike; otherwise the work would stay
    // marked and could not be requested again.
    self->m_downloading.remove(workId);
    Q_EMIT self->downloadingChanged();
}

void AchievementsController::downloadAnketa(qint64 directionId)
{
    const AchievementDirection *row = direction(directionId);
    if (!row || !m_container)
        return;
    if (!row->anketaUrl || row->anketaUrl->isEmpty()) {
        snack(QStringLiteral("Нет ссылки на анкету для этого направления"));
        return;
    }
    async::fireAndForget(fetchAnketa(directionId), QStringLiteral("AchievementsController.anketa"));
}

// Unlike a document, the form is fetched anew each time and replaces the earlier temporary file.
// There is no progress mark to clear, so a change of owner can simply return.
QCoro::Task<> AchievementsController::fetchAnketa(qint64 directionId)
{
    const QPointer<AchievementsController> self(this);
    const AchievementDirection *row = direction(directionId);
    if (!row || !row->anketaUrl || !m_container)
        co_return;
    // Copied now because the row may be replaced by a watch during the wait.
    const QString path = *row->anketaUrl;
    const std::shared_ptr<AchievementsService> service = makeService();
    const std::shared_ptr<FileOpener> opener = m_container->read(fileOpenerProvider);
    const std::shared_ptr<SnackBars> snackBars = m_container->read(snackBarsProvider);
    const std::optional<SessionSnapshot> ticket = m_owner.ticket();
    std::optional<QString> failure;
    try {
        QCoro::Task<Result<HttpResponse, ApiFailure>> fetching = service->downloadByApiPath(path);
        const Result<HttpResponse, ApiFailure> fetched = co_await std::move(fetching);
        // The form of an owner who has gone is neither kept nor opened.
        if (!self || !self->m_owner.holds(ticket))
            co_return;
        const std::optional<QString> file = temporaryFile(anketaName(directionId));
        // The server's own message takes precedence; the general text is for a missing folder, a
        // failed write or an exception.
        if (fetched.isError()) {
            failure = fetched.error().message();
        } else if (!file) {
            failure = kAnketaFailed;
        } else {
            QCoro::Task<bool> writing = writeFetched(*file, fetched.value().body);
            const bool written = co_await std::move(writing);
            if (!self || !self->m_owner.holds(ticket))
                co_return;
            if (written)
                opener->openFile(*file);
            else
                failure = kAnketaFailed;
        }
    } catch (const std::exception &) {
        async::reportCaughtFailure(QStringLiteral("AchievementsController.anketa"));
        failure = kAnketaFailed;
    }
    if (self && failure)
        snackBars->show(*failure);
}

// First of two steps: it only asks the view to confirm, and confirmPgas() sends the application.
void AchievementsController::requestPgas(qint64 directionId)
{
    const AchievementDirection *row = direction(directionId);
    if (!row)
        return;
    if (!*row->isPgasAccepting) {
        snack(QStringLiteral("Приём заявок завершён, либо ещё не начался"));
        return;
    }
    Q_EMIT pgasConfirmRequested(directionId);
}

void AchievementsController::confirmPgas(qint64 directionId)
{
    if (!m_container)
        return;
    async::fireAndForget(submitPgas(directionId), QStringLiteral("AchievementsController.pgas"));
}

QCoro::Task<> AchievementsController::submitPgas(qint64 directionId)
{
    const QPointer<AchievementsController> self(this);
    if (!m_container)
        co_return;
    const std::shared_ptr<AchievementsService> service = makeService();
    const std::shared_ptr<SnackBars> snackBars = m_container->read(snackBarsProvider);
    const std::optional<SessionSnapshot> ticket = m_owner.ticket();
    // Has three outcomes: empty after an exception, which gets the general text; an error, which
    // brings its own message; or success.
    std::optional<Result<Unit, ApiFailure>> sent;
    try {
        QCoro::Task<Result<Unit, ApiFailure>> sending = service->submitPgasRequest(directionId);
        sent = co_await std::move(sending);
    } catch (const std::exception &) {
        async::reportCaughtFailure(QStringLiteral("AchievementsController.pgas"));
    }
    // If the owner changed meanwhile, the outcome is not shown, although the request may already
    // have reached the server.
    if (!self || !self->m_owner.holds(ticket))
        co_return;
    if (sent && sent->isOk()) {
        snackBars->show(QStringLiteral("Заявка отправлена ✅"));
        // Fetches the section again, so that the page can show what the application changed.
        self->refresh();
        co_return;
    }
    snackBars->show(sent ? sent->error().message() : QStringLiteral("Ошибка отправки"));
}

// Keeps at most one form open from this page. The flag is set only once a route exists, so a form
// that could not open does not block the next attempt.
void AchievementsController::openCreateForm()
{
    if (!m_container || m_formOpen)
        return;
    std::optional<Navigator::Route> route = CreateAchievementController::open(*m_container);
    if (!route)
        return;
    m_formOpen = true;
    const QPointer<AchievementsController> self(this);
    const async::Deferred<QVariant> finished = route->finished;
    // The lambda takes its values as parameters, not captures. Parameters are copied into the
    // coroutine's frame, whereas captures live in the temporary lambda object, which is gone when
    // this statement ends and the coroutine is still waiting.
    async::fireAndForget(
        [](QPointer<AchievementsController> self, async::Deferred<QVariant> finished) -> QCoro::Task<> {
            const QVariant result = co_await finished;
            if (!self)
                co_return;
            // Cleared for every result, so the form can be opened again after it was cancelled;
            // only a true result leads to a refresh.
            self->m_formOpen = false;
            if (result.toBool())
                self->refresh();
        }(self, finished),
        QStringLiteral("AchievementsController.form"));
}

// Serves both as the name to save under and as the name to search for, so a change here would
// leave files saved earlier unfound.
QString AchievementsController::downloadsName(qint64 workId)
{
    return QStringLiteral("Достижение_") + QString::number(workId) + QStringLiteral(".pdf");
}

// The id keeps the works apart, as the name alone decides whether a cached copy is used: work 7
// has "ach_7_temp.pdf".
QString AchievementsController::cachedScanName(qint64 workId)
{
    return QStringLiteral("ach_") + QString::number(workId) + QStringLiteral("_temp.pdf");
}

QString AchievementsController::anketaName(qint64 directionId)
{
    return QStringLiteral("anketa_pgas_dir") + QString::number(directionId) + QStringLiteral(".pdf");
}

} // namespace kelmor
