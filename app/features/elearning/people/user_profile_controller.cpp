/*
 * Drives one user's profile page: it puts the page on the navigator, loads the user, asks for
 * contact and opens a chat. open and replaceTop gather the dependencies from the container through
 * show, and the constructor starts the first load when its route is current. load and
 * requestContact are coroutines that hold the controller by a QPointer, since it can be destroyed
 * while they wait, so they test that pointer and the route before they write a result. The page
 * learns of new state through the signal changed.
 */
#include "features/elearning/people/user_profile_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/people/people_api.h"
#include "features/offline_courses/moodle_file_cache.h"

#include <QColor>

namespace kelmor {

namespace {

const QString kAdded = QStringLiteral("Запрос на добавление в контакты успешно отправлен!");
const QString kNotAdded = QStringLiteral("Не удалось отправить запрос (возможно, вы уже отправили его ранее).");

QCoro::Task<MoodleResult<bool>> contactNotRequested(ElearningApiClient &, qint64)
{
    // A successful answer that holds false, not an error; requestContact turns both into the same
    // refusal message.
    co_return MoodleResult<bool>::ok(false);
}

} // namespace

const state::Provider<ProfileChatOpener> profileChatOpenerProvider{
    QStringLiteral("profileChatOpenerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<ProfileChatOpener>(); },
};

const state::Provider<ProfileContactRequest> profileContactRequestProvider{
    QStringLiteral("profileContactRequestProvider"),
    [](state::ProviderContainer &) {
        return std::make_shared<ProfileContactRequest>(ProfileContactRequest{&contactNotRequested});
    },
};

// m_deps must be declared before m_route in the class, because the initialiser of m_route reads
// m_deps.scope.
UserProfileController::UserProfileController(Dependencies dependencies, qint64 userId,
                                             std::optional<SessionSnapshot> session, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_userId(userId)
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope, std::move(session)), this))
{
    connect(m_route, &StudentSessionRoute::routeChanged, this, &UserProfileController::changed);
    // With a route that is not current nothing is loaded, and m_loading keeps its initial true.
    if (m_route->routeIsCurrent())
        async::fireAndForget(load(this), QStringLiteral("user profile"));
}

UserProfileController::~UserProfileController()
{
    // m_route is a child object, so it is still alive here; ~QObject deletes it after this body.
    m_route->unmount();
}

bool UserProfileController::open(state::ProviderContainer &container, qint64 userId, std::optional<SessionSnapshot> session)
{
    return show(container, userId, std::move(session), false);
}

bool UserProfileController::replaceTop(state::ProviderContainer &container, qint64 userId, std::optional<SessionSnapshot> session)
{
    return show(container, userId, std::move(session), true);
}

bool UserProfileController::show(state::ProviderContainer &container, qint64 userId, std::optional<SessionSnapshot> session,
                                 bool replacing)
{
    Dependencies deps;
    deps.scope = container.read(sessionScopeProvider);
    deps.client = container.read(elearningApiClientProvider);
    deps.snackBars = container.read(snackBarsProvider);
    deps.sendContactRequest = container.read(profileContactRequestProvider)->send;
    const std::shared_ptr<ProfileChatOpener> chat = container.read(profileChatOpenerProvider);
    QPointer<state::ProviderContainer> owner(&container);
    // Without an opener openChat stays empty, which writeMessage tests. The container is held
    // weakly and checked at the call, so a chat asked for after the container has gone does
    // nothing.
    if (chat->open)
        deps.openChat = [owner, chat](qint64 id, QString name, QString image) {
            if (owner)
                chat->open(*owner, id, std::move(name), std::move(image));
        };
    auto *controller = new UserProfileController(std::move(deps), userId, std::move(session));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    QObject *owned = state::cppOwned(controller);
    const std::optional<Navigator::Route> route = replacing ? navigator->replace(routes::userProfile, properties, owned)
                                                            : navigator->push(routes::userProfile, properties, owned);
    return route.has_value();
}

QVariantMap UserProfileController::user() const
{
    if (!m_user)
        return {};
    // A missing picture and an empty address both end as an empty QUrl, so moodleCachedImage is
    // asked only for a non-empty address.
    const QString image = m_user->profileimageurl.value_or(QString());
    return {
        {QStringLiteral("fullName"), m_user->fullname},
        {QStringLiteral("department"), m_user->department.value_or(QString()).trimmed()},
        {QStringLiteral("email"), m_user->email.value_or(QString()).trimmed()},
        {QStringLiteral("description"), m_user->cleanDescription()},
        {QStringLiteral("online"), m_user->isonline},
        {QStringLiteral("avatar"), image.isEmpty() ? QUrl() : moodleCachedImage(image)},
    };
}

void UserProfileController::reload()
{
    // A reload may start while an older load still waits; the run number in load makes the older
    // one drop its answer.
    if (m_route->routeIsCurrent())
        async::fireAndForget(load(this), QStringLiteral("user profile"));
}

QCoro::Task<> UserProfileController::load(QPointer<UserProfileController> self)
{
    if (!self || !self->m_route->routeIsCurrent())
        co_return;
    // Each load takes the next number and may write only while it is the latest. If run 1 waits
    // and a reload starts run 2, run 1 finds m_loads at 2, leaves without touching m_loading, and
    // run 2 finishes the page.
    const quint64 run = ++self->m_loads;
    // The first load finds m_loading already true and no error, so it emits nothing. A later one
    // turns loading on and clears the old error, but keeps the old user until the answer comes.
    if (!self->m_loading || !self->m_error.isEmpty()) {
        self->m_loading = true;
        self->m_error.clear();
        Q_EMIT self->changed();
    }
    const qint64 requested = self->m_userId;
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    // self is captured by reference to the coroutine's own parameter, so the check sees the
    // pointer turn null when the controller is destroyed.
    const auto stillMine = [&self, run]() { return self && self->m_loads == run && self->m_route->routeIsCurrent(); };
    try {
        QCoro::Task<MoodleResult<std::optional<MoodleUser>>> asking = client->roomApi<PeopleApi>().getUserProfile(requested);
        const MoodleResult<std::optional<MoodleUser>> answer = co_await std::move(asking);
        if (!stillMine())
            co_return;
        if (answer.isOk()) {
            const std::optional<MoodleUser> &found = answer.value();
            // An answer with another id counts as no user: m_user stays empty without an error
            // text, and failed() reports it through the missing user.
            self->m_user = found && found->id == requested ? found : std::nullopt;
            QCoro::Task<MoodleResult<std::optional<qint64>>> askingWho = client->getCurrentUserId();
            const MoodleResult<std::optional<qint64>> who = co_await std::move(askingWho);
            if (!stillMine())
                co_return;
            // If the signed-in user cannot be found out, m_own becomes false and the profile is
            // still shown.
            self->m_own = who.isOk() && who.value() == requested;
        } else {
            self->m_user.reset();
            self->m_error = answer.error().message();
        }
    } catch (const StaleSessionException &) {
        co_return; // the route has ended with its session
    } catch (const std::exception &error) {
        if (!stillMine())
            co_return;
        // A throw from the second request also ends here and takes away a user that the first one
        // had already found.
        self->m_user.reset();
        self->m_error = QString::fromUtf8(error.what());
    }
    self->m_loading = false;
    Q_EMIT self->changed();
}

void UserProfileController::addContact()
{
    // These tests are the precondition of requestContact, which reads self and m_user without
    // checking them. m_adding keeps a second request from starting while one waits.
    if (m_adding || !m_user || m_own || !m_route->routeIsCurrent())
        return;
    async::fireAndForget(requestContact(this), QStringLiteral("contact request"));
}

QCoro::Task<> UserProfileController::requestContact(QPointer<UserProfileController> self)
{
    self->m_adding = true;
    Q_EMIT self->changed();
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const auto sendContactRequest = self->m_deps.sendContactRequest;
    bool accepted = false;
    try {
        QCoro::Task<MoodleResult<bool>> asking = sendContactRequest(*client, self->m_user->id);
        const MoodleResult<bool> answer = co_await std::move(asking);
        // Only a successful answer with the value true is an acceptance; an error, a false and an
        // exception all lead to kNotAdded.
        accepted = answer.isOk() && answer.value();
    } catch (const std::exception &) {
        accepted = false;
    }
    // An answer that arrives after the page has lost its route shows no message.
    if (!self || !self->m_route->routeIsCurrent())
        co_return;
    self->m_adding = false;
    Q_EMIT self->changed();
    if (accepted)
        self->m_deps.snackBars->show(kAdded);
    else
        self->m_deps.snackBars->show(kNotAdded, SnackBars::Tone::Failure);
}

void UserProfileController::writeMessage()
{
    if (!m_user || !m_deps.openChat || !m_route->routeIsCurrent())
        return;
    m_deps.openChat(m_user->id, m_user->fullname, m_user->profileimageurl.value_or(QString()));
}

} // namespace kelmor
