/*
 * Finds the Moodle account behind a teacher's name and hands it on to be opened. A search starts
 * run, which asks find for accounts; find tries three sources in turn until one gives a match,
 * then narrows several accounts down by the remembered pick, refreshed profiles and recent use. A
 * single account left is opened by a queued call, several wait for pick. The lookup coroutines are
 * static and hold the controller through a QPointer, because it can be deleted while they are
 * suspended; after a wait, its existence and session must be checked before its members are
 * touched again.
 */
#include "features/elearning/people/teacher_lookup_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/people/people_api.h"
#include "features/elearning/people/teacher_lookup.h"
#include "features/elearning/people/user_profile_controller.h"
#include "features/eos_bridge/eos_bridge_notifier.h"
#include "features/eos_bridge/subject_course_matcher.h"
#include "features/offline_courses/moodle_file_cache.h"

#include <set>
#include <vector>

namespace kelmor {

namespace {

// The student's courses from the course bridge: its state when it has one, else a fresh
// build from the stored data; nothing when neither can be had.
QCoro::Task<std::optional<QList<Course>>> coursesOfBridge(QPointer<state::ProviderContainer> container)
{
    // The container may be gone already. It is not touched after the first suspension, and the
    // notifier is held by its own shared pointer.
    if (!container)
        co_return std::nullopt;
    std::shared_ptr<EosBridgeNotifier> bridge;
    try {
        bridge = container->read(eosBridgeProvider);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (bridge->value())
        co_return bridge->value()->courses;
    QCoro::Task<Result<EosBridgeData, AppError>> loading = bridge->load();
    const Result<EosBridgeData, AppError> loaded = co_await std::move(loading);
    if (loaded.isError())
        co_return std::nullopt;
    co_return loaded.value().courses;
}

bool matches(const QString &teacherName, const QString &candidate)
{
    return teacherNameMatches(teacherName, candidate);
}

// Appends the matching users not held yet, the first occurrence winning.
void addMatching(QList<MoodleUser> &into, std::set<qint64> &seen, const QList<MoodleUser> &users, const QString &name)
{
    for (const MoodleUser &user : users) {
        // The name is tested before the id is recorded, so an entry with another name does not
        // block a later matching entry with the same id.
        if (matches(name, user.fullname) && seen.insert(user.id).second)
            into.append(user);
    }
}

} // namespace

// The route is built from m_deps.scope, as the argument has been moved from by then; m_deps must
// therefore stay declared before m_route.
TeacherLookupController::TeacherLookupController(Dependencies dependencies, QString teacherName,
                                                 std::optional<SessionSnapshot> session, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_name(std::move(teacherName))
    , m_route(new StudentSessionRoute(m_deps.scope, std::move(session), this))
{
    // The stage and the accounts share one notify signal, so a change of the route makes bindings
    // to both read them again.
    connect(m_route, &StudentSessionRoute::routeChanged, this, &TeacherLookupController::changed);
}

TeacherLookupController::~TeacherLookupController()
{
    // The route is a child object, deleted only after this body has run, so it can still be called
    // here.
    m_route->unmount();
}

bool TeacherLookupController::open(state::ProviderContainer &container, const QString &teacherName)
{
    const std::shared_ptr<SessionScope> scope = container.read(sessionScopeProvider);
    const std::optional<SessionSnapshot> session = scope->currentSnapshot();
    if (!session)
        return false;
    // The callbacks can run after the container is gone, so they hold it weakly and test it when
    // called.
    QPointer<state::ProviderContainer> owner(&container);
    Dependencies deps;
    deps.scope = scope;
    deps.client = container.read(elearningApiClientProvider);
    deps.scheduler = container.read(schedulerProvider);
    deps.courses = [owner]() { return coursesOfBridge(owner); };
    deps.openProfile = [owner](qint64 userId, SessionSnapshot snapshot) {
        if (owner)
            UserProfileController::replaceTop(*owner, userId, std::move(snapshot));
    };
    auto *controller = new TeacherLookupController(std::move(deps), teacherName, session);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    // A false result thus covers both a missing session and a push that returned nothing.
    return container.read(navigatorProvider)->push(routes::teacherLookup, properties, state::cppOwned(controller)).has_value();
}

// Derives the text from m_stage and, once done, from the number of accounts: 0 is "notFound", 1
// "opening", 2 or more "list". Idle reads as "running", so progress shows even before the first
// search.
QString TeacherLookupController::stage() const
{
    switch (m_stage) {
    case Stage::idle:
    case Stage::running:
        return QStringLiteral("running");
    case Stage::failed:
        return QStringLiteral("failed");
    case Stage::done:
        break;
    }
    if (m_accounts.isEmpty())
        return QStringLiteral("notFound");
    return m_accounts.size() == 1 ? QStringLiteral("opening") : QStringLiteral("list");
}

QVariantList TeacherLookupController::accountList() const
{
    QVariantList list;
    if (m_stage != Stage::done)
        return list;
    // One reading of the clock serves all rows, so they are judged against the same limit.
    const DateTime now = m_deps.scheduler->now();
    for (qsizetype i = 0; i < m_accounts.size(); ++i) {
        const MoodleUser &user = m_accounts[i];
        // The picture address is dereferenced only after hasOwnPicture has found it present and
        // not empty.
        list.append(QVariantMap{
            {QStringLiteral("name"), user.fullname},
            {QStringLiteral("subtitle"), teacher_lookup::subtitleOf(user, i == 0, now)},
            {QStringLiteral("avatar"), teacher_lookup::hasOwnPicture(user) ? moodleCachedImage(*user.profileimageurl) : QUrl()},
        });
    }
    return list;
}

void TeacherLookupController::search()
{
    if (!m_route->routeIsCurrent())
        return;
    // Nobody awaits the task; run reports through m_stage and changed().
    async::fireAndForget(run(this), QStringLiteral("teacher lookup"));
}

// Null is tested first because the route is reached through the controller. The exception leaves
// the nested lookup coroutines and ends in run, which stops without touching the controller.
void TeacherLookupController::ensureCurrent(const QPointer<TeacherLookupController> &self)
{
    if (!self)
        throw StaleSessionException::instance();
    self->m_route->ensureRouteIsCurrent();
}

QCoro::Task<> TeacherLookupController::run(QPointer<TeacherLookupController> self)
{
    // QCoro tasks start at once, so up to the first suspension this still runs inside search() and
    // the controller exists. The number marks this run as the newest.
    const quint64 run = ++self->m_runs;
    self->m_stage = Stage::running;
    self->m_accounts.clear();
    Q_EMIT self->changed();
    Stage outcome = Stage::done;
    QList<MoodleUser> found;
    try {
        QCoro::Task<QList<MoodleUser>> finding = find(self);
        found = co_await std::move(finding);
    } catch (const StaleSessionException &) {
        co_return; // the route shows the ended session
    } catch (const std::exception &) {
        // The text of the failure is not kept; the screen learns only the stage "failed".
        outcome = Stage::failed;
    }
    // A later search raises m_runs: if run 1 ends after run 2 began, 1 differs from 2 and the
    // older result is dropped.
    if (!self || self->m_runs != run || !self->m_route->routeIsCurrent())
        co_return;
    self->m_stage = outcome;
    self->m_accounts = found;
    Q_EMIT self->changed();
    if (outcome == Stage::done && found.size() == 1) {
        const qint64 id = found.front().id;
        // After the frame that shows the progress, unless the route ended meanwhile.
        QMetaObject::invokeMethod(
            self.data(),
            [self, id]() {
                if (self && self->m_route->routeIsCurrent())
                    self->openProfile(id);
            },
            Qt::QueuedConnection);
    }
}

// A failure of the whole lookup ends here as an exception; the caller shows it.
QCoro::Task<QList<MoodleUser>> TeacherLookupController::find(QPointer<TeacherLookupController> self)
{
    ensureCurrent(self);
    QCoro::Task<QList<MoodleUser>> contacts = fromCourseContacts(self);
    QList<MoodleUser> users = co_await std::move(contacts);
    ensureCurrent(self);
    // A later source is asked only when the earlier ones matched nobody, so results of different
    // sources are not mixed.
    if (users.isEmpty()) {
        QCoro::Task<QList<MoodleUser>> teachers = fromCourseTeachers(self);
        users = co_await std::move(teachers);
        ensureCurrent(self);
    }
    if (users.isEmpty()) {
        QCoro::Task<QList<MoodleUser>> searching = fromUserSearch(self);
        users = co_await std::move(searching);
        ensureCurrent(self);
    }
    // A single match is final: neither the remembered pick nor the last access is looked at, so
    // even a long unused account is opened.
    if (users.size() <= 1)
        co_return users;

    QCoro::Task<std::optional<qint64>> reading = savedChoice(self);
    const std::optional<qint64> saved = co_await std::move(reading);
    ensureCurrent(self);
    QCoro::Task<QList<MoodleUser>> refreshing = withProfiles(self, users);
    // withProfiles may return fewer accounts than it was given, even none, which ends as
    // "notFound".
    const QList<MoodleUser> fresh = teacher_lookup::byRecentActivity(co_await std::move(refreshing));
    ensureCurrent(self);
    // The remembered pick goes before the activity rule, so it wins even when its account looks
    // abandoned.
    if (saved) {
        for (const MoodleUser &user : fresh) {
            if (user.id == *saved)
                co_return QList<MoodleUser>{user};
        }
        // The remembered account is no longer among those found: forget it.
        const std::optional<SessionSnapshot> session = self->m_route->routeSession();
        // The session can be dereferenced because ensureCurrent passed above with no suspension
        // since. The empty user id asks for the entry to be erased.
        QCoro::Task<> forgetting = rememberChoice(self->m_deps.scope, self->m_deps.client, *session, self->m_name, std::nullopt);
        co_await std::move(forgetting);
        ensureCurrent(self);
    }
    // This needs the refreshed data: accounts taken from course contacts carry no last access
    // until withProfiles has run, and would all count as in use.
    if (const std::optional<MoodleUser> likely = teacher_lookup::likelyTeacherAccount(fresh, self->m_deps.scheduler->now()))
        co_return QList<MoodleUser>{*likely};
    co_return fresh;
}

QCoro::Task<std::optional<QList<Course>>> TeacherLookupController::bridgeCourses(QPointer<TeacherLookupController> self)
{
    QCoro::Task<std::optional<QList<Course>>> reading = self->m_deps.courses();
    std::optional<QList<Course>> courses = co_await std::move(reading);
    // This check serves the callers too, which go on to read the controller's members without
    // another one.
    ensureCurrent(self);
    co_return courses;
}

QCoro::Task<QList<MoodleUser>> TeacherLookupController::fromCourseContacts(QPointer<TeacherLookupController> self)
{
    QCoro::Task<std::optional<QList<Course>>> reading = bridgeCourses(self);
    const std::optional<QList<Course>> courses = co_await std::move(reading);
    QList<MoodleUser> users;
    // Unavailable courses are no failure here; find goes on to the next source.
    if (!courses)
        co_return users;
    std::set<qint64> seen;
    for (const Course &course : *courses) {
        for (const CourseContact &contact : course.contacts) {
            if (!matches(self->m_name, contact.username))
                continue;
            const std::optional<qint64> id = teacher_lookup::userIdOfProfileUrl(contact.userurl);
            // Only a matching contact with a readable id uses up that id: when two courses link to
            // "?id=3101", the account is added once.
            if (!id || !seen.insert(*id).second)
                continue;
            // The other fields keep their defaults until withProfiles reads the profile, which
            // find does only for several accounts.
            MoodleUser user;
            user.id = *id;
            user.fullname = contact.username.trimmed();
            users.append(user);
        }
    }
    co_return users;
}

QCoro::Task<QList<MoodleUser>> TeacherLookupController::fromCourseTeachers(QPointer<TeacherLookupController> self)
{
    QCoro::Task<std::optional<QList<Course>>> reading = bridgeCourses(self);
    const std::optional<QList<Course>> courses = co_await std::move(reading);
    QList<MoodleUser> users;
    if (!courses)
        co_return users;
    // Holds the client for the whole wait, because PeopleApi works through a reference to it and
    // the controller may be deleted meanwhile.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    // Every visible course at once; each is awaited in course order.
    std::vector<QCoro::Task<MoodleResult<QList<MoodleUser>>>> asking;
    for (const Course &course : *courses) {
        if (!course.hidden)
            asking.push_back(client->roomApi<PeopleApi>().getCourseTeachers(course.id));
    }
    std::vector<std::optional<QList<MoodleUser>>> answers;
    // The remaining tasks are awaited even when one fails, and the session is checked once after
    // the loop.
    for (QCoro::Task<MoodleResult<QList<MoodleUser>>> &task : asking) {
        try {
            const MoodleResult<QList<MoodleUser>> answer = co_await std::move(task);
            answers.push_back(answer.isOk() ? std::optional(answer.value()) : std::nullopt);
        } catch (const std::exception &) {
            answers.push_back(std::nullopt); // that course contributes nothing
        }
    }
    ensureCurrent(self);
    std::set<qint64> seen;
    // Going by course order and not by arrival keeps the result the same however the replies are
    // timed.
    for (const std::optional<QList<MoodleUser>> &teachers : answers) {
        if (teachers)
            addMatching(users, seen, *teachers, self->m_name);
    }
    co_return users;
}

QCoro::Task<QList<MoodleUser>> TeacherLookupController::fromUserSearch(QPointer<TeacherLookupController> self)
{
    // Only the surname is sent; addMatching then compares the whole name with each user returned.
    const QString surname = teacher_lookup::surnameOf(self->m_name);
    QCoro::Task<MoodleResult<QList<MoodleUser>>> searching = self->m_deps.client->roomApi<PeopleApi>().searchUsers(surname);
    const MoodleResult<QList<MoodleUser>> answer = co_await std::move(searching);
    ensureCurrent(self);
    // Unlike in the two earlier sources, a failure here ends the lookup as "failed", so it does
    // not pass for nobody found.
    if (answer.isError())
        throw std::runtime_error(answer.error().message().toStdString());
    QList<MoodleUser> users;
    std::set<qint64> seen;
    addMatching(users, seen, answer.value(), self->m_name);
    co_return users;
}

QCoro::Task<std::optional<qint64>> TeacherLookupController::savedChoice(QPointer<TeacherLookupController> self)
{
    // Copied before the wait, as the controller may be gone when the answer arrives; find checks
    // that after the return.
    const QString name = self->m_name;
    try {
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading =
            self->m_deps.client->readMetadata(teacher_lookup::kChoicesKey);
        const MoodleResult<std::optional<MoodleMetadataSnapshot>> entry = co_await std::move(reading);
        if (entry.isError() || !entry.value())
            co_return std::nullopt;
        const Json &data = entry.value()->data;
        const std::string key = name.toStdString();
        // The const operator[] of nlohmann::json must not be used with an absent key, so contains
        // is tested first. An entry that is not an integer counts as no pick.
        if (!data.is_object() || !data.contains(key) || !data[key].is_number_integer())
            co_return std::nullopt;
        co_return data[key].get<qint64>();
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<QList<MoodleUser>> TeacherLookupController::withProfiles(QPointer<TeacherLookupController> self,
                                                                     QList<MoodleUser> users)
{
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    // All profiles are requested before the first is awaited, so the waits overlap. asking[i]
    // belongs to users[i], which the loop below relies on.
    std::vector<QCoro::Task<MoodleResult<std::optional<MoodleUser>>>> asking;
    for (const MoodleUser &user : users)
        asking.push_back(client->roomApi<PeopleApi>().getUserProfile(user.id));
    QList<MoodleUser> fresh;
    std::optional<MoodleFailure> fatal;
    for (qsizetype i = 0; i < users.size(); ++i) {
        const MoodleResult<std::optional<MoodleUser>> answer = co_await std::move(asking[static_cast<std::size_t>(i)]);
        if (answer.isOk()) {
            // A successful answer without a profile drops the account from the list.
            if (answer.value())
                fresh.append(*answer.value());
        } else if (answer.error().isRetryable()) {
            fresh.append(users[i]); // offline: the details known so far
        } else if (!answer.error().isApiFailure() && !fatal) {
            // An API failure drops only its own account. Another failure that cannot be retried is
            // kept, the first one winning, and is thrown after all tasks have been awaited.
            fatal = answer.error();
        }
    }
    if (fatal)
        throw std::runtime_error(fatal->message().toStdString());
    co_return fresh;
}

// Reads the whole object of picks, changes one entry and writes it back, so other names keep
// theirs: {A: 5} with 7 picked for B becomes {A: 5, B: 7}. An empty user id removes the entry.
QCoro::Task<> TeacherLookupController::rememberChoice(std::shared_ptr<SessionScope> scope,
                                                      std::shared_ptr<ElearningApiClient> client, SessionSnapshot session,
                                                      QString name, std::optional<qint64> userId)
{
    // Everything it needs is held here, so the write ends also after the profile has
    // taken the lookup's place; it writes only for the session the lookup belongs to.
    try {
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = client->readMetadata(teacher_lookup::kChoicesKey);
        const MoodleResult<std::optional<MoodleMetadataSnapshot>> entry = co_await std::move(reading);
        // The session may have ended during the read, so it is checked between the read and the
        // write.
        scope->ensureCurrent(session);
        // A failed read must not lead to a write: starting from an empty object would lose the
        // picks of the other names.
        if (entry.isError())
            co_return;
        Json choices = entry.value() && entry.value()->data.is_object() ? entry.value()->data : Json::object();
        const std::string key = name.toStdString();
        if (userId)
            choices[key] = *userId;
        else
            choices.erase(key);
        QCoro::Task<MoodleResult<Unit>> writing = client->cacheReadMetadata(teacher_lookup::kChoicesKey, choices, session);
        co_await std::move(writing);
    } catch (const std::exception &) {
        // A remembered pick is a convenience: the profile opens without it.
    }
}

void TeacherLookupController::pick(int index)
{
    // The index comes from the screen and may refer to a list that a new search has cleared
    // meanwhile. The session dereferenced below depends on the route check.
    if (index < 0 || index >= m_accounts.size() || !m_route->routeIsCurrent())
        return;
    const MoodleUser &user = m_accounts[index];
    // Not awaited, so a slow or failed write does not hold up the profile.
    async::fireAndForget(rememberChoice(m_deps.scope, m_deps.client, *m_route->routeSession(), m_name, user.id),
                         QStringLiteral("teacher choice"));
    // Not from inside the tap's handler: the profile's arrival deletes this page.
    const qint64 id = user.id;
    QPointer<TeacherLookupController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id]() {
            // Checked again because the route can end between the tap and the queued call.
            if (self && self->m_route->routeIsCurrent())
                self->openProfile(id);
        },
        Qt::QueuedConnection);
}

// The callers test routeIsCurrent right before calling, which the dereference of the session
// depends on.
void TeacherLookupController::openProfile(qint64 userId)
{
    if (m_deps.openProfile)
        m_deps.openProfile(userId, *m_route->routeSession());
}

} // namespace kelmor
