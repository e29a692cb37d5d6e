/*
 * Obtains a Moodle token by password or through the website, then hands it to connectToken. The
 * counter m_attempt ties the steps together: a new attempt, cancel() and the destructor raise it,
 * and the coroutines compare it with their own number after each wait, so an outdated answer
 * changes nothing on screen. start(), fail() and succeed() move the shared flags. open() pushes
 * the screen and waits for the route's answer, which succeed() supplies by removing the route with
 * true.
 */
#include "teacher_app/presentation/tools/teacher_moodle_connect.h"

#include "core/async/fire_and_forget.h"
#include "core/config/service_endpoints.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include <QUrlQuery>

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;

// An API failure brings its own message for the user; for other failures the caller's general text
// is shown.
QString failureText(const TeacherFailure &failure, const QString &general)
{
    return failure.isApiFailure() ? failure.message() : general;
}

} // namespace

TeacherMoodleConnectController::TeacherMoodleConnectController(state::ProviderContainer &container,
                                                               TeacherMoodleConnectOperations operations,
                                                               TeacherMoodleWebsite website, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_operations(std::move(operations))
    , m_website(std::move(website))
    , m_appearance(container.read(teacherAppearanceProvider))
{
    QObject::connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherMoodleConnectController::changed);
}

// A QPointer to this object turns null only in the QObject destructor, which runs after this body.
// A coroutine resumed from here would still find the controller, so the raised counter is what
// stops it.
TeacherMoodleConnectController::~TeacherMoodleConnectController()
{
    // Closing: whatever runs is outdated, its attempt forgotten, the browser closed.
    ++m_attempt;
    if (m_sso)
        m_sso->dispose();
    // cancelBrowser() takes the website by value, so closing can finish after the controller is
    // gone.
    async::fireAndForget(cancelBrowser(m_website), QStringLiteral("teacher Moodle browser cancel"));
}

std::optional<TeacherMoodleConnectOperations>
TeacherMoodleConnectController::operationsFor(std::shared_ptr<TeacherRepository> repository)
{
    auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(repository);
    // The live backend is either wrapped by the offline repository or is the repository itself;
    // the cast gives null for another backend, and then no operations are lent.
    auto *live = dynamic_cast<LiveTeacherRepository *>(offline ? offline->auth() : repository.get());
    if (!live)
        return std::nullopt;
    TeacherMoodleConnectOperations operations;
    operations.notice = repository->moodleNotice();
    // Each operation keeps the repository (and with it the live backend) alive.
    if (offline) {
        operations.connectToken = [offline](QString token) { return offline->connectMoodleToken(std::move(token)); };
    } else {
        operations.connectToken = [repository, live](QString token) {
            return live->connectMoodleToken(std::move(token));
        };
    }
    // The password exchange goes straight to the live backend even when a wrapper exists; only
    // connecting the token goes through the wrapper. The captured repository keeps the raw live
    // pointer valid.
    operations.passwordToken = [repository, live](QString login, QString password) {
        return live->requestMoodlePasswordToken(std::move(login), std::move(password));
    };
    return operations;
}

TeacherMoodleWebsite TeacherMoodleConnectController::desktopWebsite(state::ProviderContainer &container)
{
    const std::shared_ptr<Scheduler> scheduler = container.read(schedulerProvider);
    const QUrl base = container.read(serviceEndpointsProvider)->moodle;
    // No native browser component is registered on this desktop: the channel answers
    // that no handler exists.
    auto browser = std::make_shared<TeacherMoodleBrowser>(nullptr, scheduler);
    TeacherMoodleWebsite website;
    // Each call makes a fresh attempt. It is shared because both the controller, for cancelling,
    // and the running coroutine hold it.
    website.newAttempt = [base, scheduler]() -> TeacherResult<std::shared_ptr<TeacherMoodleSsoAttempt>> {
        TeacherResult<TeacherMoodleSsoAttempt> created = TeacherMoodleSsoAttempt::create(base, scheduler);
        if (created.isError())
            return TeacherResult<std::shared_ptr<TeacherMoodleSsoAttempt>>::fail(created.error());
        return TeacherResult<std::shared_ptr<TeacherMoodleSsoAttempt>>::ok(
            std::make_shared<TeacherMoodleSsoAttempt>(std::move(created).value()));
    };
    // Both functions capture the same browser object, so cancel reaches the sign-in that open
    // started.
    website.open = [browser](QUrl url, QString scheme) { return browser->open(std::move(url), std::move(scheme)); };
    website.cancel = [browser]() { return browser->cancel(); };
    return website;
}

QCoro::Task<bool> TeacherMoodleConnectController::open(state::ProviderContainer &container,
                                                       TeacherMoodleConnectOperations operations)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller =
        new TeacherMoodleConnectController(container, std::move(operations), desktopWebsite(container));
    std::optional<Navigator::Route> route = navigator->push(
        routes::teacherMoodleConnection, {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}},
        controller);
    if (!route)
        co_return false;
    // Stored before the wait below, since succeed() can close the screen only when it knows the
    // route.
    controller->setRoute(route->id);
    async::Deferred<QVariant> finished = route->finished;
    const QVariant answer = co_await finished;
    // Only a bool that is true counts as connected; an empty answer or one of another type gives
    // false.
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

void TeacherMoodleConnectController::setLogin(const QString &login)
{
    // An unchanged value emits nothing, so a field bound in both directions does not echo its own
    // write.
    if (m_login == login)
        return;
    m_login = login;
    Q_EMIT changed();
}

void TeacherMoodleConnectController::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT changed();
}

void TeacherMoodleConnectController::passwordConnect()
{
    async::fireAndForget(passwordConnectNow(), QStringLiteral("teacher Moodle password connection"));
}

void TeacherMoodleConnectController::websiteConnect()
{
    async::fireAndForget(websiteConnectNow(), QStringLiteral("teacher Moodle website connection"));
}

void TeacherMoodleConnectController::start(bool verifying)
{
    m_busy = true;
    m_verifying = verifying;
    m_error.clear();
    Q_EMIT changed();
}

void TeacherMoodleConnectController::succeed()
{
    // m_busy stays on from start(), so no second sign-in can begin after success.
    m_connected = true;
    Q_EMIT changed();
    // A controller created without open() has no route; then only connected() tells of the
    // success.
    if (m_route)
        m_container.read(navigatorProvider)->removeRoute(*m_route, true);
}

void TeacherMoodleConnectController::fail(const QString &text)
{
    m_error = text;
    m_busy = false;
    m_verifying = false;
    Q_EMIT changed();
}

QCoro::Task<> TeacherMoodleConnectController::passwordConnectNow()
{
    if (m_busy)
        co_return;
    // The login is trimmed for this check only and is passed on as typed. A login of two spaces
    // counts as blank, while a password of one space is accepted.
    if (m_login.trimmed().isEmpty() || m_password.isEmpty()) {
        m_error = kBlank;
        Q_EMIT changed();
        co_return;
    }
    const qint64 attempt = ++m_attempt;
    start(true);
    // Login and password are copied into the coroutine, so editing or clearing the fields does not
    // affect the running request.
    QCoro::Task<> running =
        runPassword(QPointer<TeacherMoodleConnectController>(this), attempt, m_operations, m_login, m_password);
    co_await std::move(running);
}

QCoro::Task<> TeacherMoodleConnectController::runPassword(QPointer<TeacherMoodleConnectController> self,
                                                          qint64 attempt, TeacherMoodleConnectOperations operations,
                                                          QString login, QString password)
{
    const auto current = [&self, attempt] { return self && self->m_attempt == attempt; };
    QCoro::Task<TeacherResult<QString>> asking = operations.passwordToken(std::move(login), std::move(password));
    const TeacherResult<QString> token = co_await std::move(asking);
    // Ends silently, because cancel() has already shown its text. Example: attempt 1 waits,
    // cancel() raises the counter to 2, and the late token finds 2 instead of 1.
    if (!current())
        co_return;
    // The password is still in its field here, so the user can retry at once. After a failure of
    // connectToken below it has to be typed again.
    if (token.isError()) {
        self->fail(failureText(token.error(), kGeneral));
        co_return;
    }
    // A token exists: the password has done its work.
    self->m_password.clear();
    Q_EMIT self->changed();
    QCoro::Task<Done> connecting = operations.connectToken(token.value());
    const Done connected = co_await std::move(connecting);
    if (!current())
        co_return;
    if (connected.isError()) {
        self->fail(failureText(connected.error(), kGeneral));
        co_return;
    }
    self->succeed();
}

QCoro::Task<> TeacherMoodleConnectController::websiteConnectNow()
{
    if (m_busy)
        co_return;
    const qint64 attempt = ++m_attempt;
    TeacherResult<std::shared_ptr<TeacherMoodleSsoAttempt>> created = m_website.newAttempt();
    if (created.isError()) {
        fail(kWebsiteFailed);
        co_return;
    }
    // Kept so that cancel() and the destructor can dispose of the attempt while the coroutine
    // waits.
    m_sso = created.value();
    // Verifying stays off during the browser step; runWebsite() turns it on once a token exists.
    start(false);
    QCoro::Task<> running =
        runWebsite(QPointer<TeacherMoodleConnectController>(this), attempt, m_operations, m_website, m_sso);
    co_await std::move(running);
}

QString TeacherMoodleConnectController::browserFailureText(const TeacherMoodleBrowserError &error)
{
    using Kind = TeacherMoodleBrowserError::Kind;
    switch (error.kind) {
    case Kind::timeout:
        return kTimedOut;
    case Kind::platform:
        // The code is looked at only for platform errors; a code other than these two gets the
        // general website text.
        if (error.code == QLatin1String("CANCELLED"))
            return kCancelled;
        if (error.code == QLatin1String("NO_BROWSER"))
            return kNoBrowser;
        return kWebsiteFailed;
    case Kind::noHandler:
    case Kind::notImplemented:
        return kNoNativeSide;
    case Kind::missingCallback:
        break;
    }
    return kWebsiteFailed;
}

QCoro::Task<> TeacherMoodleConnectController::runWebsite(QPointer<TeacherMoodleConnectController> self,
                                                         qint64 attempt, TeacherMoodleConnectOperations operations,
                                                         TeacherMoodleWebsite website,
                                                         std::shared_ptr<TeacherMoodleSsoAttempt> sso)
{
    const auto current = [&self, attempt] { return self && self->m_attempt == attempt; };
    // Results are collected here instead of returning early, so that every outcome passes through
    // the cleanup at the end.
    std::optional<QString> failure;
    bool succeeded = false;
    std::optional<QString> token;
    const TeacherResult<QUrl> launch = sso->launchUri();
    if (launch.isError()) {
        failure = kWebsiteFailed;
    } else {
        // The scheme is read from the launch address itself, so the browser waits for the same
        // callback scheme that the address names.
        const QString scheme = QUrlQuery(launch.value()).queryItemValue(QStringLiteral("urlscheme"));
        QCoro::Task<Result<QString, TeacherMoodleBrowserError>> opening = website.open(launch.value(), scheme);
        const Result<QString, TeacherMoodleBrowserError> callback = co_await std::move(opening);
        // Cancelled or closed meanwhile: only the attempt is forgotten below.
        if (current() && callback.isError()) {
            failure = browserFailureText(callback.error());
        } else if (current()) {
            const TeacherResult<QString> accepted = sso->acceptCallback(callback.value());
            if (accepted.isError())
                failure = kWebsiteFailed;
            else
                token = accepted.value();
        }
    }
    // A token is set only after current() held, with no wait in between, so self is valid here.
    if (token) {
        self->m_verifying = true;
        Q_EMIT self->changed();
        QCoro::Task<Done> connecting = operations.connectToken(*token);
        const Done connected = co_await std::move(connecting);
        if (current() && connected.isError())
            failure = failureText(connected.error(), kWebsiteFailed);
        succeeded = current() && connected.isOk();
    }
    // Runs before the check, so an outdated attempt is disposed of too. The finished one stays in
    // m_sso, so a later cancel() or the destructor disposes of it a second time.
    sso->dispose();
    if (!current())
        co_return;
    // Only the current attempt closes the browser. An outdated one must not: cancel() or the
    // destructor has already asked for it, and a newer attempt may be using the same browser.
    QCoro::Task<> closing = cancelBrowser(website);
    co_await std::move(closing);
    // Closing is a wait as well, so the controller may have gone or moved on since the last check.
    if (!current())
        co_return;
    if (succeeded)
        self->succeed();
    else
        self->fail(failure.value_or(kWebsiteFailed));
}

void TeacherMoodleConnectController::cancel()
{
    // Raised first, so a coroutine that resumes because of the steps below finds itself outdated
    // and cannot replace the cancelled text.
    ++m_attempt;
    if (m_sso) {
        m_sso->dispose();
        m_sso.reset();
    }
    async::fireAndForget(cancelBrowser(m_website), QStringLiteral("teacher Moodle browser cancel"));
    // Busy goes off at once, without waiting for the old coroutine, so a new sign-in can start
    // immediately.
    fail(kCancelled);
}

QCoro::Task<> TeacherMoodleConnectController::cancelBrowser(TeacherMoodleWebsite website)
{
    // A website without a cancel function is allowed; calling an empty std::function would throw.
    if (!website.cancel)
        co_return;
    QCoro::Task<> closing = website.cancel();
    co_await std::move(closing);
}

} // namespace kelmor::teacher
