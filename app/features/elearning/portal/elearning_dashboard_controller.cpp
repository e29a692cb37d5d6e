/*
 * Runs the course dashboard: it loads the courses in stages, turns them into cards and creates the
 * deadline, messenger and grades controllers on demand. runLoad shows saved courses first, then
 * the kept catalog, then the fresh one. The cards are copies, so code that changes the courses,
 * the pending moves or the chosen tab calls rebuildCards before it emits stateChanged. The longer
 * actions are static coroutines on a QPointer, which they test after a wait before they touch
 * members. m_fetching lets one load run at a time.
 */
#include "features/elearning/portal/elearning_dashboard_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/auth/refresh_outcome.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/services/saved_courses_access.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/files/private_files_controller.h"
#include "features/elearning/messenger/messenger_dashboard_controller.h"
#include "features/elearning/portal/course_cabinet_card_controller.h"
#include "features/elearning/portal/eos_deadlines_controller.h"
#include "features/elearning/portal/overview_grades_controller.h"
#include "features/elearning/portal/portal_moodle_reads.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_notifier.h"
#include "features/eos_bridge/eos_bridge_presentation.h"
#include "features/offline_courses/course_chest_service.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_course_service.h"

#include <algorithm>
#include <cmath>

namespace kelmor {

// The cards --------------------------------------------------------------------------------

int DashboardCourseModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent asks for the children of a row; the list is flat, so there are none.
    return parent.isValid() ? 0 : int(m_cards.size());
}

QVariant DashboardCourseModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_cards.size())
        return {};
    const Card &card = m_cards.at(index.row());
    switch (role) {
    case CourseIdRole:
        return card.course.id;
    case TitleRole:
        return card.course.displayName();
    case LetterRole:
        return card.letter;
    case ToneRole:
        return card.tone;
    case TeachersRole:
        return card.teachers;
    case HasMenuRole:
        return card.hasMenu;
    case MenuTextRole:
        return card.menuText;
    case HasProgressRole:
        return card.hasProgress;
    case ProgressRole:
        return card.progress;
    case ProgressTextRole:
        return card.progressText;
    case ProgressDoneRole:
        return card.progressDone;
    case DeadlineRole:
        return card.deadline;
    case StatusRole:
        return card.status;
    default:
        return {};
    }
}

QHash<int, QByteArray> DashboardCourseModel::roleNames() const
{
    // The names a QML delegate binds to; a role added here also needs its case in data.
    return {{CourseIdRole, "courseId"},         {TitleRole, "title"},
            {LetterRole, "letter"},             {ToneRole, "tone"},
            {TeachersRole, "teachers"},         {HasMenuRole, "hasMenu"},
            {MenuTextRole, "menuText"},         {HasProgressRole, "hasProgress"},
            {ProgressRole, "progress"},         {ProgressTextRole, "progressText"},
            {ProgressDoneRole, "progressDone"}, {DeadlineRole, "deadline"},
            {StatusRole, "status"}};
}

void DashboardCourseModel::reset(QList<Card> cards)
{
    // The whole list is swapped between begin and end, so views read all rows again and nobody has
    // to work out which cards moved or changed.
    beginResetModel();
    m_cards = std::move(cards);
    endResetModel();
}

// The dashboard ----------------------------------------------------------------------------

namespace {

QHash<qint64, bool> intentsByCourse(const CourseChestIntents &intents)
{
    QHash<qint64, bool> moves;
    // insert replaces an existing value, so if a course comes twice the later intent wins: hidden
    // true and then false for course 5 leaves false.
    for (const CourseChestIntent &intent : intents)
        moves.insert(intent.courseId, intent.hidden);
    return moves;
}

// A failure that ends the load.
struct LoadFailure {
    ApiFailure failure;
};

// Lets a step deep in the load, or a helper such as coursesOfKeptCatalog, leave runLoad's try
// block in one jump. LoadFailure is not a std::exception, so a handler for that type would miss
// it; runLoad catches it by its own type.
[[noreturn]] void failLoad(ApiFailure failure)
{
    throw LoadFailure{std::move(failure)};
}

// The kept complete catalog's courses; a value of the wrong shape fails the load.
QList<Course> coursesOfKeptCatalog(const Json &data, const QUrl &site)
{
    const auto member = data.find("courses");
    // A missing member fails just like one that is not a list; its type error then carries a null
    // value.
    if (member == data.end() || !member->is_array())
        failLoad(MoodleFailure::typeError(QStringLiteral("catalog_library.courses"), QStringLiteral("list"),
                                          member == data.end() ? Json() : *member)
                     .toApiFailure());
    QList<Course> courses;
    // One bad element fails the whole catalog. Skipping it would show a list with a course missing
    // and no sign of it.
    for (const Json &element : *member) {
        if (!element.is_object())
            failLoad(MoodleFailure::typeError(QStringLiteral("catalog_library.courses[]"), QStringLiteral("object"),
                                              element)
                         .toApiFailure());
        ModelResult<Course> course = Course::fromJson(element, site);
        if (!course)
            failLoad(MoodleFailure::fromModelError(course.error()).toApiFailure());
        courses.append(course.value());
    }
    return courses;
}

} // namespace

ElearningDashboardController::ElearningDashboardController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_chest(container.read(courseChestServiceProvider))
    , m_lifecycle(container.read(appLifecycleProvider))
    , m_cards(this)
{
    m_saved = container.listen(savedCoursesProvider, m_savedSubscription);
    connect(m_saved.get(), &SavedCourses::coursesChanged, this, [this]() {
        rebuildCards();
        Q_EMIT stateChanged();
    });
    m_bridge = new EosBridgeModel(container, this);
    // New bridge data can change the deadline lines on the cards, hence the rebuild; the three
    // counts have their own signal.
    connect(m_bridge, &EosBridgeModel::changed, this, [this]() {
        rebuildCards();
        Q_EMIT badgesChanged();
    });
    QPointer<ElearningDashboardController> self(this);
    m_chestConnection = connect(m_chest.get(), &CourseChestService::catalogChanges, this,
                                [self](const QList<Course> &catalog) {
                                    async::fireAndForget(applyConfirmedCatalog(self, catalog),
                                                         QStringLiteral("the portal's confirmed catalog"));
                                });
    m_lifecycleConnection = connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this,
                                    &ElearningDashboardController::onLifecycle);
    // The cards read m_saved and m_bridge, so the first build comes after both are set.
    rebuildCards();
    async::fireAndForget(runLoad(self), QStringLiteral("the portal's load"));
}

ElearningDashboardController::~ElearningDashboardController()
{
    // Both connections are cut while the members still exist; left to ~QObject, they would end
    // only after the members are destroyed.
    disconnect(m_lifecycleConnection);
    disconnect(m_chestConnection);
}

bool ElearningDashboardController::open(state::ProviderContainer &container)
{
    auto *controller = new ElearningDashboardController(container);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)
        ->push(routes::elearningDashboard, properties, state::cppOwned(controller))
        .has_value();
}

// State as the page reads it -------------------------------------------------------------

QVariant ElearningDashboardController::cachedAtValue() const
{
    return m_cachedAt ? QVariant(m_cachedAt->toQDateTime()) : QVariant();
}

QList<OfflineCourse> ElearningDashboardController::savedRows() const
{
    return m_saved ? m_saved->courses() : QList<OfflineCourse>();
}

CourseLibrary ElearningDashboardController::library() const
{
    // Split anew on each call from the four inputs, so the result cannot lag behind them; a caller
    // that needs both halves should keep the returned value instead of calling twice.
    return CourseLibrary(m_courses, savedRows(), m_catalogComplete, m_pendingMoves);
}

QList<Course> ElearningDashboardController::displayCourses() const
{
    const CourseLibrary both = library();
    return m_showChest ? both.chest : both.current;
}

bool ElearningDashboardController::showSpinner() const
{
    // Counts cards and not catalog courses, so a load that runs behind saved cards shows no
    // spinner.
    return m_loading && m_cards.rowCount() == 0;
}

QString ElearningDashboardController::emptyText() const
{
    // Silent while loading and after an error, because a list that is not known yet must not be
    // called empty.
    if (m_loading || m_error || m_cards.rowCount() > 0)
        return {};
    return m_showChest ? QStringLiteral("Сундук пуст") : QStringLiteral("Нет активных курсов");
}

QStringList ElearningDashboardController::heroTabs() const
{
    const CourseLibrary both = library();
    // The chest's count waits for m_listLoaded. Until then the tab has its bare name; with 3
    // courses in it after the load it reads "Сундук (3)".
    return {QStringLiteral("Текущие (%1)").arg(both.current.size()),
            m_listLoaded ? QStringLiteral("Сундук (%1)").arg(both.chest.size()) : QStringLiteral("Сундук")};
}

QVariantList ElearningDashboardController::openedTabs() const
{
    QVariantList list;
    for (int t : m_openedTabs)
        list.append(t);
    return list;
}

int ElearningDashboardController::deadlineCount() const
{
    return m_bridge ? m_bridge->upcomingCount() : 0;
}

int ElearningDashboardController::unreadCount() const
{
    return m_bridge ? m_bridge->unreadMessages() : 0;
}

int ElearningDashboardController::unlinkedCount() const
{
    return m_bridge ? m_bridge->unlinkedCount() : 0;
}

void ElearningDashboardController::rebuildCards()
{
    // Gathered once before the loop, so hasActionsMenu and statusLine judge all cards by the same
    // state.
    portal::CardContext context;
    for (const Course &course : std::as_const(m_courses))
        context.catalogIds.insert(course.id);
    context.catalogComplete = m_catalogComplete;
    context.pendingMoves = m_pendingMoves;
    for (const OfflineCourse &row : savedRows())
        context.savedIds.insert(row.courseId);
    context.showChest = m_showChest;

    const EosBridgeData *bridgeData = m_bridge ? m_bridge->value() : nullptr;
    // Read once for all cards, so their deadlines are chosen and worded against the same moment.
    const std::optional<DateTime> now = m_bridge ? std::optional<DateTime>(m_bridge->now()) : std::nullopt;
    QList<DashboardCourseModel::Card> cards;
    const QList<Course> shown = displayCourses();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const Course &course = shown.at(i);
        DashboardCourseModel::Card card;
        card.course = course;
        card.letter = portal::avatarLetter(course.displayName());
        // The tone follows the position in the list and not the course, so a card may change its
        // tone when the order changes.
        card.tone = portal::avatarTone(int(i));
        card.teachers = courseTeacherChipValues(course);
        card.hasMenu = portal::hasActionsMenu(course, context);
        card.menuText = portal::moveActionText(m_showChest);
        // A progress that is absent or not finite gives a card without progress; the test comes
        // first because clamping does not remove a NaN.
        if (course.hasprogress && course.progress && std::isfinite(*course.progress)) {
            card.hasProgress = true;
            // Turns percent into a share from 0 to 1: 45 gives 0.45. A value of 120 is held at 1.0
            // here, while the text and the done mark still use 120.
            card.progress = std::clamp(*course.progress / 100.0, 0.0, 1.0);
            card.progressText = portal::progressText(*course.progress);
            card.progressDone = *course.progress >= 100.0;
        }
        if (bridgeData && now) {
            if (const std::optional<EosDeadline> next = bridgeData->nextDeadline(course.id, *now))
                card.deadline = eos_presentation::deadlineLine(*next, *now);
        }
        card.status = portal::statusLine(course, context);
        cards.append(std::move(card));
    }
    m_cards.reset(std::move(cards));
}

void ElearningDashboardController::setLoadingText(const QString &text)
{
    m_loadingText = text;
    m_loadingTexts.append(text);
    Q_EMIT stateChanged();
}

// Starting a load ----------------------------------------------------------------------------

void ElearningDashboardController::onLifecycle(AppLifecycleState state)
{
    // A resume during a running load adds nothing, as runLoad returns at once while m_fetching is
    // set.
    if (state == AppLifecycleState::resumed)
        async::fireAndForget(runLoad(this), QStringLiteral("the portal's load on resume"));
}

QCoro::Task<> ElearningDashboardController::authAndFetch()
{
    // The methods that return a task let the caller wait for the end; refresh and retry start the
    // same coroutines as pullToRefresh and retryLoad without waiting.
    return runLoad(this);
}

QCoro::Task<> ElearningDashboardController::pullToRefresh()
{
    return runPull(this);
}

QCoro::Task<> ElearningDashboardController::retryLoad()
{
    return runRetry(this);
}

QCoro::Task<> ElearningDashboardController::moveCourse(qint64 courseId, bool hidden)
{
    return runMove(this, courseId, hidden);
}

void ElearningDashboardController::refresh()
{
    async::fireAndForget(runPull(this), QStringLiteral("the portal's pull to refresh"));
}

void ElearningDashboardController::retry()
{
    async::fireAndForget(runRetry(this), QStringLiteral("the portal's retry"));
}

void ElearningDashboardController::selectTab(int index)
{
    // Tabs run from 0 to 3; another index is ignored and emits nothing.
    if (index < 0 || index > 3)
        return;
    m_tab = index;
    // Each tab is noted once, at its first opening: choosing 2, then 0, then 2 again adds 2 a
    // single time.
    if (!m_openedTabs.contains(index))
        m_openedTabs.append(index);
    Q_EMIT tabChanged();
}

void ElearningDashboardController::chooseHeroTab(int index)
{
    // Index 1 is the chest; another value means the current courses.
    m_showChest = index == 1;
    rebuildCards();
    Q_EMIT stateChanged();
    // The cards on hand are shown at once; a load follows only if no list has been loaded yet.
    if (m_showChest && !m_listLoaded)
        async::fireAndForget(runLoad(this), QStringLiteral("the portal's chest"));
}

// The load ---------------------------------------------------------------------------------

QCoro::Task<> ElearningDashboardController::runLoad(QPointer<ElearningDashboardController> self)
{
    // The load goes from the nearest source to the farthest and shows what it has before it asks
    // the next one. A call made while another load runs ends at once and does not wait for that
    // one.
    if (!self || self->m_fetching || !self->m_container)
        co_return;
    self->m_fetching = true;
    state::ProviderContainer &container = *self->m_container;
    // Held as locals, so the client, the reads and the chest stay alive through the waits even if
    // the controller does not.
    const std::shared_ptr<ElearningApiClient> client = container.read(elearningApiClientProvider);
    const std::shared_ptr<PortalMoodleReads> reads = container.read(portalMoodleReadsProvider);
    const std::shared_ptr<CourseChestService> chest = self->m_chest;
    QList<OfflineCourse> saved;
    // The handlers only note how the load ended; the code below them acts on it and clears
    // m_fetching. Inside the try block the coroutine returns early only when self is gone. An
    // early return for another reason would leave m_fetching set and block later loads.
    std::optional<ApiFailure> failure;
    bool stale = false;
    try {
        // Saved courses first: no network.
        const storage::StoreResult<QList<OfflineCourse>> listed =
            container.read(offlineCourseRepositoryProvider)->listCourses();
        if (!listed)
            failLoad(MoodleFailure::fromStoreError(listed.error()).toApiFailure());
        saved = listed.value();
        // With saved courses the page counts as having data from here on, so a failure further
        // down keeps the cards and sets no error.
        if (!saved.isEmpty()) {
            self->m_hasData = true;
            self->m_loading = false;
            self->rebuildCards();
            Q_EMIT self->stateChanged();
        }

        // The kept catalog: the complete one, else the courses in progress.
        std::optional<QList<Course>> cached;
        bool cachedComplete = false;
        std::optional<DateTime> cachedAt;
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading =
            client->readMetadata(EosBridgeNotifier::catalogKey);
        const MoodleResult<std::optional<MoodleMetadataSnapshot>> kept = co_await std::move(reading);
        if (!self)
            co_return;
        if (kept.isError())
            failLoad(kept.error().toApiFailure());
        if (kept.value()) {
            const MoodleMetadataSnapshot &snapshot = *kept.value();
            cached = coursesOfKeptCatalog(snapshot.data, client->site());
            const auto complete = snapshot.data.find("complete");
            // A "complete" that is missing or not a boolean counts as false. The type is tested
            // before get, which throws for another type.
            cachedComplete = complete != snapshot.data.end() && complete->is_boolean() && complete->get<bool>();
            cachedAt = snapshot.savedAt;
        } else {
            QCoro::Task<MoodleResult<std::optional<QList<Course>>>> readingCourses = reads->cachedCourses(*client);
            const MoodleResult<std::optional<QList<Course>>> inProgress = co_await std::move(readingCourses);
            if (!self)
                co_return;
            if (inProgress.isError())
                failLoad(inProgress.error().toApiFailure());
            // The courses in progress are only part of the catalog, so cachedComplete stays false
            // and cachedAt stays empty.
            cached = inProgress.value();
        }

        QCoro::Task<MoodleResult<CourseChestIntents>> readingIntents = chest->pending();
        const MoodleResult<CourseChestIntents> intents = co_await std::move(readingIntents);
        if (!self)
            co_return;
        if (intents.isError())
            failLoad(intents.error().toApiFailure());
        // Set before the rebuild below, because library() splits the courses with these moves.
        self->m_pendingMoves = intentsByCourse(intents.value());
        // The chest tab is chosen when there is nothing in the catalog but something on the
        // device: an empty or absent list with 2 saved courses gives true, the same list with none
        // saved gives false.
        self->m_showChest = (!cached || cached->isEmpty()) && !saved.isEmpty();
        // An empty kept list still counts as loaded. Only when there is no list at all do
        // m_loading and m_error stay as they were.
        if (cached) {
            self->m_courses = *cached;
            self->m_catalogComplete = cachedComplete;
            self->m_listLoaded = true;
            self->m_hasData = true;
            self->m_showingCached = true;
            self->m_cachedAt = cachedAt;
            self->m_loading = false;
            self->m_error.reset();
        }
        self->rebuildCards();
        Q_EMIT self->stateChanged();

        // Called before the network steps, so a failure there does not keep the polling from being
        // started; a successful load calls it once more.
        MessengerDashboardController::startMessengerPolling(container);

        // The token.
        QCoro::Task<> waiting = client->waitForStoredToken();
        co_await std::move(waiting);
        if (!self)
            co_return;
        // Asked only after the wait for the stored token; asked earlier, a token still being read
        // would look missing and a new one would be fetched.
        if (!client->wsToken()) {
            self->setLoadingText(portal::loading_texts::token);
            QCoro::Task<ElearningApiClient::TokenResult> fetching = client->fetchWsTokenSilently();
            const ElearningApiClient::TokenResult token = co_await std::move(fetching);
            if (!self)
                co_return;
            if (token.isError())
                failLoad(token.error());
            // A fetch can succeed and still bring no token; that ends the load as a contract
            // failure.
            if (!token.value())
                failLoad(ApiFailure(ApiFailureKind::contract, portal::dashboard_texts::noToken));
        }

        // The chest's moves and the complete catalog; one new token after a token failure.
        self->setLoadingText(portal::loading_texts::courses);
        QCoro::Task<MoodleResult<QList<Course>>> refreshing = chest->refresh();
        MoodleResult<QList<Course>> catalog = co_await std::move(refreshing);
        if (!self)
            co_return;
        if (catalog.isError()) {
            const MoodleFailure first = catalog.error();
            // A new token helps only against a token failure, so other failures end the load here
            // without a second try.
            if (!portal::isTokenFailure(first.toString()))
                failLoad(first.toApiFailure());
            self->setLoadingText(portal::loading_texts::retry);
            QCoro::Task<ElearningApiClient::TokenResult> refetching = client->fetchWsTokenSilently();
            const ElearningApiClient::TokenResult token = co_await std::move(refetching);
            if (!self)
                co_return;
            // Without a new token the first failure is reported, since it tells why the catalog
            // did not come.
            if (token.isError() || !token.value())
                failLoad(first.toApiFailure());
            self->setLoadingText(portal::loading_texts::courses);
            QCoro::Task<MoodleResult<QList<Course>>> again = chest->refresh();
            // The second try is the last one: its failure ends the load, even if it is about the
            // token again.
            catalog = co_await std::move(again);
            if (!self)
                co_return;
            if (catalog.isError())
                failLoad(catalog.error().toApiFailure());
        }

        const QList<Course> fresh = catalog.value();
        // The fields are all set before the one rebuild and signal below, so the page does not see
        // the new list beside the old error or the cached mark.
        self->m_courses = fresh;
        self->m_catalogComplete = true;
        self->m_listLoaded = true;
        self->m_showChest = fresh.isEmpty() && !saved.isEmpty();
        self->m_loading = false;
        self->m_error.reset();
        self->m_showingCached = false;
        self->m_hasData = true;
        self->rebuildCards();
        Q_EMIT self->stateChanged();
        // Reached only after a fresh catalog; a failed load leaves the bridge as it is.
        container.invalidate(eosBridgeProvider);
        MessengerDashboardController::startMessengerPolling(container);
        // Runs on its own, so the load ends without waiting for the metadata.
        async::fireAndForget(container.read(offlineCourseServiceProvider)->prepareAutomaticMetadata(fresh),
                             QStringLiteral("the portal's metadata prefetch"));
    } catch (const LoadFailure &caught) {
        failure = caught.failure;
    } catch (const StaleSessionException &) {
        // An ended session is not a failure to show: the state stays as it is and only m_fetching
        // is cleared below.
        stale = true;
    } catch (...) {
        failure = ApiFailure::fromException(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure && !stale) {
        // With data on the page the failure text is not shown; m_showingCached marks the list as a
        // kept one instead. Only a page without data gets the error text.
        self->m_error = self->m_hasData ? std::nullopt : std::optional<QString>(portal::loadErrorText(*failure));
        self->m_showingCached = self->m_hasData;
        // Tests the split list and not the catalog alone, so a catalog whose courses all lie in
        // the chest also leads to the chest tab.
        if (self->library().current.isEmpty() && !self->savedRows().isEmpty())
            self->m_showChest = true;
        self->m_loading = false;
        self->rebuildCards();
        Q_EMIT self->stateChanged();
    }
    self->m_fetching = false;
}

// Takes over a catalog announced by the chest service. The list comes by value, because the
// reference given by the signal may no longer be valid once the wait for the intents is over.
QCoro::Task<> ElearningDashboardController::applyConfirmedCatalog(QPointer<ElearningDashboardController> self,
                                                                 QList<Course> catalog)
{
    if (!self)
        co_return;
    const std::shared_ptr<CourseChestService> chest = self->m_chest;
    QCoro::Task<MoodleResult<CourseChestIntents>> reading = chest->pending();
    const MoodleResult<CourseChestIntents> intents = co_await std::move(reading);
    if (!self)
        co_return;
    self->m_courses = catalog;
    self->m_catalogComplete = true;
    // If the intents cannot be read, the earlier ones stay and the new catalog is applied all the
    // same.
    if (intents.isOk())
        self->m_pendingMoves = intentsByCourse(intents.value());
    self->rebuildCards();
    Q_EMIT self->stateChanged();
}

QCoro::Task<> ElearningDashboardController::runPull(QPointer<ElearningDashboardController> self)
{
    if (!self || !self->m_container)
        co_return;
    // Marks the list as not loaded, so heroTabs drops the chest's count until runLoad sets the
    // mark again.
    if (self->m_showChest) {
        self->m_listLoaded = false;
        Q_EMIT self->stateChanged();
    }
    QCoro::Task<> loading = runLoad(self);
    co_await std::move(loading);
    if (!self || !self->m_container)
        co_return;
    // Read after the load and not before, because a successful load invalidates this provider and
    // an earlier notifier could be the discarded one.
    const std::shared_ptr<EosBridgeNotifier> bridge = self->m_container->read(eosBridgeProvider);
    QCoro::Task<> refreshing = bridge->refreshDeadlines();
    co_await std::move(refreshing);
}

QCoro::Task<> ElearningDashboardController::runRetry(QPointer<ElearningDashboardController> self)
{
    if (!self || !self->m_container)
        co_return;
    // The error text on the page decides whether the student must sign in first, so it is read
    // before m_error is reset below.
    if (portal::retrySignsIn(self->errorText())) {
        const LoginPrompt prompt = *self->m_container->read(loginPromptProvider);
        if (!prompt.show)
            co_return;
        QCoro::Task<bool> asking = prompt.show();
        // If the prompt is missing or ends without a sign-in, the error stays on the page and
        // nothing is loaded.
        const bool signedIn = co_await std::move(asking);
        if (!signedIn || !self)
            co_return;
    }
    // runLoad only ever turns m_loading off, so the retry turns it on itself to bring back the
    // spinner on an empty page.
    self->m_loading = true;
    self->m_error.reset();
    Q_EMIT self->stateChanged();
    QCoro::Task<> loading = runLoad(self);
    co_await std::move(loading);
}

// Courses ----------------------------------------------------------------------------------

void ElearningDashboardController::openCourse(int row)
{
    // The row comes from the page, so it is checked against the present cards.
    if (row < 0 || row >= m_cards.rowCount() || !m_container)
        return;
    const Course &course = m_cards.cards().at(row).course;
    // Only the catalog's ids and its completeness are filled in here; the other fields that
    // rebuildCards sets keep their defaults.
    portal::CardContext context;
    for (const Course &held : std::as_const(m_courses))
        context.catalogIds.insert(held.id);
    context.catalogComplete = m_catalogComplete;
    const portal::OpenFlags flags = portal::openFlags(course, context);
    m_lastOpened = OpenedCourse{course.id, flags};
    openEosCourse(*m_container, course, flags.savedOnly, flags.missingFromMoodle);
}

void ElearningDashboardController::moveCourseAt(int row)
{
    // hasMenu was settled by rebuildCards, so the move is open to the same cards that offer the
    // menu.
    if (row < 0 || row >= m_cards.rowCount() || !m_cards.cards().at(row).hasMenu)
        return;
    // The target is the opposite of the open tab: from the current courses hidden is true, from
    // the chest it is false.
    async::fireAndForget(runMove(this, m_cards.cards().at(row).course.id, !m_showChest),
                         QStringLiteral("the portal's course move"));
}

QCoro::Task<> ElearningDashboardController::runMove(QPointer<ElearningDashboardController> self, qint64 courseId,
                                                    bool hidden)
{
    // A move is first stored as an intent and shown, then carried out by the chest's refresh. If
    // that refresh fails, m_pendingMoves is left alone, so the shown move is not taken back.
    if (!self || !self->m_container)
        co_return;
    const std::shared_ptr<CourseChestService> chest = self->m_chest;
    const std::shared_ptr<SnackBars> snackBars = self->m_container->read(snackBarsProvider);
    try {
        // The intent on the device: without it the move ends here, saying nothing.
        QCoro::Task<MoodleResult<Unit>> queueing = chest->queue(courseId, hidden);
        const MoodleResult<Unit> queued = co_await std::move(queueing);
        if (!self || queued.isError())
            co_return;
        // Read back from the chest instead of being patched here, so the map holds the other
        // waiting moves too.
        QCoro::Task<MoodleResult<CourseChestIntents>> reading = chest->pending();
        const MoodleResult<CourseChestIntents> intents = co_await std::move(reading);
        if (!self || intents.isError())
            co_return;
        self->m_pendingMoves = intentsByCourse(intents.value());
        self->rebuildCards();
        Q_EMIT self->stateChanged();

        QCoro::Task<MoodleResult<QList<Course>>> refreshing = chest->refresh();
        const MoodleResult<QList<Course>> catalog = co_await std::move(refreshing);
        if (!self)
            co_return;
        if (catalog.isError()) {
            const ApiFailure failure = catalog.error().toApiFailure();
            // A failure worth retrying is told as a saved move; another one shows its own message.
            snackBars->show(failure.isRetryable() ? portal::dashboard_texts::moveSaved : failure.message());
            co_return;
        }
        QCoro::Task<MoodleResult<CourseChestIntents>> rereading = chest->pending();
        // The refresh may have settled some moves, so the waiting ones are read again; if that
        // fails, the earlier set stays.
        const MoodleResult<CourseChestIntents> left = co_await std::move(rereading);
        if (!self)
            co_return;
        self->m_courses = catalog.value();
        self->m_catalogComplete = true;
        if (left.isOk())
            self->m_pendingMoves = intentsByCourse(left.value());
        self->rebuildCards();
        Q_EMIT self->stateChanged();
        // The chest can hold a failure even after a refresh that brought a catalog; it is shown
        // once the cards are up to date.
        if (const std::optional<ApiFailure> &last = chest->lastFailure())
            snackBars->show(last->message());
    } catch (const StaleSessionException &) {
        // The student signed out meanwhile.
    }
}

// Other pages ------------------------------------------------------------------------------

void ElearningDashboardController::openLinks()
{
    if (m_bridge)
        m_bridge->openLinks();
}

void ElearningDashboardController::openSection(const QString &value)
{
    if (!m_container)
        return;
    // Both "saved" and "import" go through openSavedCourses, which gets true only for "import"; an
    // unknown value opens nothing.
    if (value == u"files")
        PrivateFilesController::open(*m_container);
    else if (value == u"saved" || value == u"import")
        // Through the composition's access: the courses room already opens this room's pages.
        async::fireAndForget(m_container->read(savedCoursesAccessProvider)->openSavedCourses(value == u"import"),
                             QStringLiteral("the saved courses page"));
}

QObject *ElearningDashboardController::deadlines()
{
    // Made at the first request and handed out again later, so its state lasts between visits. As
    // a child of the dashboard it is deleted with it. The result is null if the container has gone
    // before the first request; messenger and grades work the same way.
    if (!m_deadlines && m_container)
        m_deadlines = state::cppOwned(new EosDeadlinesController(*m_container, m_bridge, this));
    return m_deadlines;
}

QObject *ElearningDashboardController::messenger()
{
    if (!m_messenger && m_container)
        m_messenger = state::cppOwned(new MessengerDashboardController(*m_container, this));
    return m_messenger;
}

QObject *ElearningDashboardController::grades()
{
    // Gets the same m_bridge as the deadlines controller, so both work from one bridge model
    // instead of making their own.
    if (!m_grades && m_container)
        m_grades = state::cppOwned(new OverviewGradesController(*m_container, m_bridge, this));
    return m_grades;
}

} // namespace kelmor
