/*
 * Holds a teacher's sign-in to the university API together with the Moodle session state, and runs
 * the university reads as coroutines over one HTTP client. A read goes through get, which has
 * sendGet add the access token, then through decode, which sends, limits and parses, and ends in
 * live_replies, which makes the records. An unauthorized answer leads get to a token refresh
 * shared by concurrent reads and then to one repeat. Token changes and expiry found on this path
 * go to the session listener as a snapshot. Waiting coroutines look at the closed flag or at the
 * sign-in counters when they resume, because dispose or a newer login may have run meanwhile.
 */
#include "teacher_app/data/teacher_live_repository.h"

#include "core/attendance/attendance_api.h"
#include "core/network/models/auth_models.h"
#include "core/storage/off_thread.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_live_replies.h"
#include "teacher_app/data/teacher_live_support.h"

#include <nlohmann/json.hpp>



namespace kelmor::teacher {

using namespace live_support;

namespace {

const QString kSignInReplaced = QStringLiteral("Подключение ЭОС закрыто или заменено новой попыткой.");
const QString kExpired =
    QStringLiteral("Вход ЛАРИ истёк. Сохранённые данные доступны; войдите снова для обновления.");
const QString kRefreshRefused = QStringLiteral("Нужно войти снова. Сохранённые данные доступны.");
// 16 MiB; decode sets it on each request it sends.
constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
// A body above 262144 bytes is parsed on another thread, so that a long parse does not hold up the
// thread of the coroutines. One of exactly that size is still parsed in place.
constexpr qint64 kParseOffThreadBytes = 256 * 1024;

// A JSON body of a request, compact UTF-8.
QByteArray jsonBody(const Json &value)
{
    return json::dump(value);
}

std::optional<Json> parseAnswer(const QByteArray &body)
{
    return json::parse(body);
}

// "Session closed", the state error of an answer that arrives after dispose, as the
// contract failure it becomes.
ApiFailure closedFailure()
{
    return ApiFailure::fromException(std::logic_error("Bad state: Session closed"));
}

} // namespace

namespace moodle_issue {

const QStringList &all()
{
    // fromSession keeps a stored code only if it is in this list, so a new code has to be added
    // here to survive a restart.
    static const QStringList codes{browserRequired, network, timeout, credentials, serviceUnavailable, contract, expired};
    return codes;
}

std::optional<QString> text(const QString &code)
{
    // Each code of all() needs an entry here too; a code without one gives nullopt.
    static const QMap<QString, QString> texts{
        {browserRequired, QStringLiteral("Для подключения ЭОС войдите через браузер. Расписание ЛАРИ доступно.")},
        {network, QStringLiteral("Не удалось связаться с ЭОС. Проверьте соединение и повторите подключение.")},
        {timeout, QStringLiteral("ЭОС не ответила вовремя. Повторите подключение.")},
        {credentials, QStringLiteral("ЭОС не подтвердила вход. Подключите её заново и проверьте учётную запись.")},
        {serviceUnavailable,
         QStringLiteral("Мобильный сервис ЭОС сейчас недоступен. Откройте ЭОС в браузере или повторите позже.")},
        {contract, QStringLiteral("Не удалось проверить ответ ЭОС. Откройте её в браузере или повторите подключение.")},
        {expired,
         QStringLiteral("Вход в ЭОС истёк. Подключите ЭОС заново. Расписание ЛАРИ и сохранённые данные доступны.")},
    };
    const auto it = texts.find(code);
    if (it == texts.end())
        return std::nullopt;
    return *it;
}

} // namespace moodle_issue

// --- Construction and the session map ------------------------------------------------------

LiveTeacherRepository::LiveTeacherRepository(Dependencies dependencies)
    : m_deps(std::move(dependencies))
    , m_site(TeacherMoodleSite::fromEndpoints(m_deps.endpoints))
    , m_client(std::make_unique<HttpClient>(m_deps.scheduler))
    , m_capabilities(MoodleCapabilities::fromSiteInfo(Json::object()))
{
    // Cookies would carry a session of one site into requests made for another sign-in.
    m_client->setAutomaticCookies(false);
}

LiveTeacherRepository::~LiveTeacherRepository()
{
    // Cancels the requests under way before the members go. After an earlier dispose this second
    // run leaves the counters alone.
    dispose();
}

TeacherResult<std::unique_ptr<LiveTeacherRepository>> LiveTeacherRepository::fromSession(Dependencies dependencies,
                                                                                       const Json &session)
{
    using R = TeacherResult<std::unique_ptr<LiveTeacherRepository>>;
    if (!session.is_object())
        return R::fail(TeacherFailure::type(QStringLiteral("session: expected a map")));
    // The stored values are checked after the repository is built, but a failure destroys it with
    // the pointer, so the caller gets no half-restored one.
    auto repository = std::make_unique<LiveTeacherRepository>(std::move(dependencies));
    // A missing member and a null both read as no value, which matches the nulls that
    // sessionSnapshot writes. A value of another type is an error.
    const auto text = [&session](const char *key) -> TeacherResult<std::optional<QString>> {
        const auto it = session.find(key);
        if (it == session.end() || it->is_null())
            return TeacherResult<std::optional<QString>>::ok(std::nullopt);
        if (!it->is_string())
            return TeacherResult<std::optional<QString>>::fail(
                TeacherFailure::type(QString::fromLatin1(key) + QStringLiteral(": expected a string")));
        return TeacherResult<std::optional<QString>>::ok(json::toQString(it->get_ref<const std::string &>()));
    };
    TeacherResult<std::optional<QString>> access = text("access");
    TeacherResult<std::optional<QString>> refresh = text("refresh");
    TeacherResult<std::optional<QString>> moodle = text("moodle");
    TeacherResult<std::optional<QString>> name = text("name");
    TeacherResult<std::optional<QString>> issue = text("moodleIssue");
    // `issue` is left out on purpose: a bad value there does not stop the session from being
    // restored.
    for (const auto *read : {&access, &refresh, &moodle, &name})
        if (read->isError())
            return R::fail(read->error());
    std::optional<qint64> moodleId;
    if (const auto it = session.find("moodleid"); it != session.end() && !it->is_null()) {
        if (!it->is_number_integer())
            return R::fail(TeacherFailure::type(QStringLiteral("moodleid: expected an integer")));
        moodleId = it->get<qint64>();
    }
    Json functions = Json::array();
    // Tells a stored empty list from no list at all, which matters for m_capabilitiesKnown below.
    bool functionsListed = false;
    if (const auto it = session.find("functions"); it != session.end() && !it->is_null()) {
        if (!it->is_array())
            return R::fail(TeacherFailure::type(QStringLiteral("functions: expected a list")));
        functionsListed = true;
        // The snapshot stores bare names, while fromSiteInfo is given them in the shape of
        // Moodle's site info, so each name is wrapped as {"name": ...}.
        for (const Json &item : *it)
            functions.push_back(Json{{"name", item}});
    }

    LiveTeacherRepository &r = *repository;
    r.m_access = access.value();
    r.m_refresh = refresh.value();
    r.m_moodleToken = moodle.value();
    r.m_moodleUserId = moodleId;
    r.m_name = name.value().value_or(QStringLiteral("Преподаватель"));
    const auto expired = session.find("expired");
    // A missing or non-boolean flag counts as not expired.
    r.m_expired = expired != session.end() && expired->is_boolean() && expired->get<bool>();
    // An unreadable stored code counts as an unknown one.
    const std::optional<QString> code = issue.isOk() ? issue.value() : std::nullopt;
    // A known code is kept as stored. Otherwise a session without a Moodle token gets
    // `credentials`, and one with a token gets no issue from here.
    if (code && moodle_issue::all().contains(*code))
        r.m_moodleIssue = code;
    else if (!r.m_moodleToken)
        r.m_moodleIssue = moodle_issue::credentials;
    r.m_capabilities = MoodleCapabilities::fromSiteInfo(Json{{"functions", functions}});
    // An empty function list counts as known only beside a positive Moodle user id: [] with id 5
    // is known, [] without an id is not, and no list is unknown even with an id.
    r.m_capabilitiesKnown = functionsListed && (!functions.empty() || (moodleId && *moodleId > 0));
    return R::ok(std::move(repository));
}

bool LiveTeacherRepository::hasUniversitySession() const
{
    // m_expired is not looked at, so a session whose token has expired still counts as one until
    // its access token is dropped.
    return !m_closed && m_access && !m_access->isEmpty();
}

Json LiveTeacherRepository::sessionSnapshot() const
{
    const auto textOrNull = [](const std::optional<QString> &value) {
        return value ? Json(json::toStd(*value)) : Json();
    };
    // Sorted so that equal capabilities give equal snapshots, whatever order they are held in.
    QStringList names(m_capabilities.functions().begin(), m_capabilities.functions().end());
    names.sort();
    Json functions = Json::array();
    for (const QString &name : names)
        functions.push_back(json::toStd(name));
    // The keys are the ones fromSession reads, so a change here needs the same change there.
    // m_capabilitiesKnown is not stored, because fromSession works it out again from the functions
    // and the Moodle id.
    return Json{{"access", textOrNull(m_access)},
                {"refresh", textOrNull(m_refresh)},
                {"moodle", textOrNull(m_moodleToken)},
                {"moodleid", m_moodleUserId ? Json(*m_moodleUserId) : Json()},
                {"name", json::toStd(m_name)},
                {"expired", m_expired},
                {"moodleIssue", textOrNull(m_moodleIssue)},
                {"functions", std::move(functions)}};
}

void LiveTeacherRepository::dispose()
{
    // The counters step just once, however often dispose is called. Stepping them makes the
    // numbers held by a waiting sign-in stale.
    if (!m_closed) {
        m_closed = true;
        ++m_loginEpoch;
        ++m_moodleAttempt;
        ++m_moodleEpoch;
    }
    m_access.reset();
    m_refresh.reset();
    m_moodleToken.reset();
    m_moodleVerified = false;
    // Without a listener sessionChanged ends at once, so no snapshot of the emptied session is
    // sent out.
    m_listener = {};
    // Requests under way end at once; their answers would meet the closed check anyway.
    const std::map<quint64, HttpCancelToken> running = std::exchange(m_inFlight, {});
    // The loop runs over the map moved out of m_inFlight, because a cancelled decode erases its
    // own id there and would otherwise change the map under the loop. The map is const, hence the
    // copy of each token.
    for (const auto &[id, token] : running) {
        HttpCancelToken cancel = token;
        cancel.cancel();
    }
}

// --- Transport -------------------------------------------------------------------------------

QUrl LiveTeacherRepository::ardentaUrl(const QString &path) const
{
    // setPath replaces the endpoint's own path and does not add to it, so `path` must be complete
    // from its leading slash. It cannot carry a query, since QUrl would encode the question mark
    // as part of the path. The same holds for moodleUrl.
    QUrl url = m_deps.endpoints.ardenta;
    url.setPath(path);
    return url;
}

QUrl LiveTeacherRepository::moodleUrl(const QString &path) const
{
    QUrl url = m_deps.endpoints.moodle;
    url.setPath(path);
    return url;
}

QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::decode(HttpRequest request, bool headThenBody)
{
    using R = TeacherResult<Json>;
    if (m_closed)
        co_return R::fail(closedFailure());
    const quint64 id = ++m_nextRequest;
    // The token is stored before the request is moved into send; through it dispose can reach a
    // request that is still running.
    m_inFlight.emplace(id, request.cancel);
    request.maxBodyBytes = kMaxAnswerBytes;

    // The token request: the head within 30 s, then 30 s more for the body.
    struct BodyLimit {
        bool headArrived = false;
        // Marks a cancel made by the body timer, so that it can be told from one made by dispose.
        bool timedOut = false;
        TimerHandle timer;
    };
    // Shared ownership, because the coroutine, the progress callback and the timer's callback all
    // use this state and may end in a different order.
    auto bodyLimit = std::make_shared<BodyLimit>();
    if (headThenBody) {
        request.timeout = kAnswerLimit;
        request.limitCoversBody = false;
        std::shared_ptr<Scheduler> scheduler = m_deps.scheduler;
        HttpCancelToken cancel = request.cancel;
        QObject *context = m_client.get();
        request.watch = [bodyLimit, scheduler, cancel, context](const HttpProgress &) {
            // The first progress call counts as the arrival of the head. The flag keeps later
            // calls from starting the timer again, so the body has one fixed limit and not a new
            // one after each chunk.
            if (!bodyLimit->headArrived) {
                bodyLimit->headArrived = true;
                bodyLimit->timer = scheduler->singleShot(kAnswerLimit, context, [bodyLimit, cancel]() mutable {
                    bodyLimit->timedOut = true;
                    cancel.cancel();
                });
            }
            return true;
        };
    } else {
        // Other requests have a single limit for head and body together.
        request.timeout = kAnswerLimit;
        request.limitCoversBody = true;
    }

    QCoro::Task<HttpResult> sending = m_client->send(std::move(request));
    HttpResult answer = co_await std::move(sending);
    // dispose may have emptied the map during the wait; erasing an id that is gone does nothing.
    m_inFlight.erase(id);
    // The request is over, so its timer must not fire later and cancel it.
    bodyLimit->timer.cancel();
    // Comes before the answer is looked at, so a request cancelled by dispose is reported as a
    // closed session and not as a transport error.
    if (m_closed)
        co_return R::fail(closedFailure());
    if (answer.isError()) {
        // Must be asked first: the timer stops the request by cancelling it, and without the flag
        // a timeout would look like a plain cancel.
        if (bodyLimit->timedOut)
            co_return R::fail(ApiFailure::fromException(TransportError::timeout(kAnswerLimit)));
        // A failure before the token request's head is the HTTP client's own error.
        if (headThenBody && !bodyLimit->headArrived)
            co_return R::fail(answer.error());
        co_return R::fail(ApiFailure::fromException(answer.error()));
    }
    const HttpResponse &response = answer.value();
    // The failure is made from the status code alone and the body is not read. get and
    // refreshAccess depend on its kind to see that a token was refused.
    if (!response.isSuccess())
        co_return R::fail(ApiFailure::fromStatusCode(response.statusCode));
    std::optional<Json> value;
    if (response.body.size() > kParseOffThreadBytes) {
        QCoro::Task<std::optional<Json>> parsing =
            storage::runOffThread([body = response.body]() { return parseAnswer(body); });
        // Parsing on the other thread is a second wait during which dispose can run, hence the
        // second closed check.
        value = co_await std::move(parsing);
        if (m_closed)
            co_return R::fail(closedFailure());
    } else {
        value = parseAnswer(response.body);
    }
    if (!value)
        co_return R::fail(ApiFailure::fromException(std::runtime_error("FormatException: Unexpected answer")));
    co_return R::ok(std::move(*value));
}

QCoro::Task<LiveTeacherRepository::Done> LiveTeacherRepository::sessionChanged()
{
    // Having nobody to tell is a success, so reads and refreshes also work without a listener.
    if (m_closed || !m_listener)
        co_return Done::ok();
    // The local copy keeps the listener alive through the wait, since dispose clears m_listener.
    SessionListener listener = m_listener;
    // The snapshot is taken now, so changes made during the wait are not part of it.
    QCoro::Task<Done> telling = listener(sessionSnapshot());
    Done told = co_await std::move(telling);
    co_return told;
}

// --- University sign-in -----------------------------------------------------------------------

QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> LiveTeacherRepository::login(QString login, QString password)
{
    using R = TeacherResult<std::vector<TeacherProfile>>;
    if (m_closed)
        co_return R::fail(TeacherFailure::state(QStringLiteral("Репозиторий закрыт.")));
    // New numbers make an older sign-in that is still waiting stale: it compares its own in
    // checkMoodleConnection and gives up.
    const qint64 loginEpoch = ++m_loginEpoch;
    const qint64 attempt = ++m_moodleAttempt;
    ++m_moodleEpoch;
    // The old session goes before the request is sent, so a refused password leaves no earlier
    // account signed in. The name stays until the new profiles have been read.
    m_access.reset();
    m_refresh.reset();
    m_moodleToken.reset();
    m_moodleIssue.reset();
    m_moodleUserId.reset();
    m_expired = false;
    m_capabilities = MoodleCapabilities::fromSiteInfo(Json::object());
    m_capabilitiesKnown = false;
    m_moodleVerified = false;

    HttpRequest request;
    request.method = "POST";
    request.url = ardentaUrl(QStringLiteral("/api/Auth/GetToken"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = jsonBody(Json{{"Login", json::toStd(login)}, {"Password", json::toStd(password)}});
    QCoro::Task<TeacherResult<Json>> signingIn = decode(std::move(request));
    TeacherResult<Json> answer = co_await std::move(signingIn);
    // Checked before the answer itself, so that neither the tokens nor the error of an overtaken
    // attempt reach the newer one.
    if (TeacherResult<std::monostate> current = checkMoodleConnection(attempt, loginEpoch); current.isError())
        co_return R::fail(current.error());
    if (answer.isError())
        co_return R::fail(answer.error());
    if (!answer.value().is_object())
        co_return R::fail(TeacherFailure::type(QStringLiteral("token answer: expected a map")));
    const ModelResult<AuthTokensResponse> tokens = AuthTokensResponse::fromJson(answer.value());
    if (tokens.isError())
        co_return R::fail(TeacherFailure::fromModelError(tokens.error()));
    // An answer that parses but has no usable access token counts as a refused sign-in.
    if (!tokens.value().accessToken || tokens.value().accessToken->isEmpty())
        co_return R::fail(ApiFailure(ApiFailureKind::unauthorized, QStringLiteral("ЛАРИ не подтвердил вход.")));
    // Must be set before the profiles are read, because get refuses to send without an access
    // token.
    m_access = tokens.value().accessToken;
    m_refresh = tokens.value().refreshToken;

    // This goes through get, so an unauthorized answer here can still lead to a refresh and a
    // repeat.
    QCoro::Task<TeacherResult<Json>> reading = get(QStringLiteral("/api/Person/GetProfiles"));
    TeacherResult<Json> profileAnswer = co_await std::move(reading);
    if (TeacherResult<std::monostate> current = checkMoodleConnection(attempt, loginEpoch); current.isError())
        co_return R::fail(current.error());
    if (profileAnswer.isError())
        co_return R::fail(profileAnswer.error());
    TeacherResult<std::vector<TeacherProfile>> read = live_replies::profiles(profileAnswer.value());
    if (read.isError())
        co_return R::fail(read.error());
    std::vector<TeacherProfile> profiles = std::move(read).value();
    if (TeacherResult<std::monostate> current = checkMoodleConnection(attempt, loginEpoch); current.isError())
        co_return R::fail(current.error());
    // Valid credentials are not enough: without a staff profile the access token is dropped again,
    // and hasUniversitySession returns false.
    if (profiles.empty()) {
        m_access.reset();
        co_return R::fail(ApiFailure(ApiFailureKind::forbidden, QStringLiteral("У аккаунта нет профиля сотрудника ЛАРИ.")));
    }
    // The name is the login as typed, not one taken from the profiles.
    m_name = login;

    // Moodle is connected with the same credentials and the same numbers. An error returned from
    // here fails the whole login, even though the profiles have been read.
    QCoro::Task<Done> connecting = connectAtSignIn(login, password, attempt, loginEpoch);
    Done connected = co_await std::move(connecting);
    if (connected.isError())
        co_return R::fail(connected.error());
    co_return R::ok(std::move(profiles));
}

QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::sendGet(QString path)
{
    HttpRequest request;
    request.url = ardentaUrl(path);
    // The token is read at the time of sending, which is why the repeat in get carries the
    // refreshed one.
    request.headers = {{"Authorization", "Bearer " + m_access.value_or(QString()).toUtf8()},
                       {"Accept", "application/json"}};
    QCoro::Task<TeacherResult<Json>> reading = decode(std::move(request));
    TeacherResult<Json> answer = co_await std::move(reading);
    co_return answer;
}

QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::get(QString path)
{
    using R = TeacherResult<Json>;
    if (!m_access)
        co_return R::fail(ApiFailure(ApiFailureKind::unauthorized, QStringLiteral("Войдите в аккаунт сотрудника.")));
    // Remembers the token this read was first sent with, to tell after the wait whether another
    // call has replaced it.
    const QString remembered = *m_access;
    QCoro::Task<R> first = sendGet(path);
    R answer = co_await std::move(first);
    // Success and failures of other kinds go straight back; just an unauthorized answer is worth a
    // refresh.
    if (!isUnauthorized(answer))
        co_return answer;
    if (m_refresh) {
        // If the token has changed meanwhile, a refresh is not needed. Say two reads go out with
        // token A and the first refreshes it to B: the second then finds B in place of A and
        // merely repeats its request.
        if (m_access == remembered) {
            // Reads refused at the same time wait for one refresh, so the refresh token is not
            // sent once for each of them. isDone covers a finished task that is still stored.
            if (!m_refreshing || m_refreshing->isDone())
                m_refreshing = async::SharedTask<Done>::start(refreshShared());
            // A local copy, because refreshShared clears m_refreshing at its end while this read
            // may still be waiting on the task.
            const async::SharedTask<Done> refreshing = *m_refreshing;
            Done refreshed = co_await refreshing;
            if (refreshed.isError())
                co_return R::fail(refreshed.error());
        }
        QCoro::Task<R> second = sendGet(path);
        answer = co_await std::move(second);
        if (!isUnauthorized(answer))
            co_return answer;
    }
    // Reached without a refresh token or when the repeat was refused as well; there is no third
    // try. The tokens are kept and the session is only marked as expired. If the listener fails,
    // its error is returned in place of the expiry.
    m_expired = true;
    QCoro::Task<Done> telling = sessionChanged();
    Done told = co_await std::move(telling);
    if (told.isError())
        co_return R::fail(told.error());
    co_return R::fail(ApiFailure(ApiFailureKind::unauthorized, kExpired));
}

QCoro::Task<LiveTeacherRepository::Done> LiveTeacherRepository::refreshShared()
{
    QCoro::Task<Done> refreshing = refreshAccess();
    Done refreshed = co_await std::move(refreshing);
    // Cleared on success and failure alike, so the next refused token starts a new refresh and
    // does not get this old result.
    m_refreshing.reset();
    co_return refreshed;
}

QCoro::Task<LiveTeacherRepository::Done> LiveTeacherRepository::refreshAccess()
{
    HttpRequest request;
    request.method = "POST";
    request.url = ardentaUrl(QStringLiteral("/api/Auth/RefreshToken"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = jsonBody(Json{{"RefreshToken", json::toStd(m_refresh.value_or(QString()))}});
    QCoro::Task<TeacherResult<Json>> sending = decode(std::move(request));
    TeacherResult<Json> answer = co_await std::move(sending);
    // Separates a refusal by the server, which ends the session, from failures such as a lost
    // connection, which must leave the tokens for a later try.
    bool refused = false;
    if (answer.isOk()) {
        if (!answer.value().is_object())
            co_return Done::fail(TeacherFailure::type(QStringLiteral("token answer: expected a map")));
        const ModelResult<AuthTokensResponse> tokens = AuthTokensResponse::fromJson(answer.value());
        if (tokens.isError())
            co_return Done::fail(TeacherFailure::fromModelError(tokens.error()));
        if (tokens.value().accessToken && !tokens.value().accessToken->isEmpty()) {
            m_access = tokens.value().accessToken;
            // An answer without a new refresh token leaves the old one in use.
            if (tokens.value().refreshToken)
                m_refresh = tokens.value().refreshToken;
            // The listener hears of the new tokens before the waiting reads repeat their requests.
            // If it fails, the refresh counts as failed and those reads end with its error,
            // although the new tokens are already set.
            QCoro::Task<Done> telling = sessionChanged();
            Done told = co_await std::move(telling);
            co_return told;
        }
        // A successful answer with a missing or empty access token is treated like a refusal.
        refused = true;
    } else if (answer.error().isApiFailure()) {
        const ApiFailureKind kind = answer.error().apiFailure().kind();
        refused = kind == ApiFailureKind::unauthorized || kind == ApiFailureKind::forbidden;
    }
    // answer.error() is valid here, because a successful answer has either returned above or set
    // `refused`.
    if (!refused)
        co_return Done::fail(answer.error());
    // Dropping the refresh token keeps later reads from trying it again: after an unauthorized
    // answer, get goes directly to its expiry path.
    m_expired = true;
    m_refresh.reset();
    QCoro::Task<Done> telling = sessionChanged();
    Done told = co_await std::move(telling);
    if (told.isError())
        co_return told;
    co_return Done::fail(ApiFailure(ApiFailureKind::unauthorized, kRefreshRefused));
}

// --- University reads -------------------------------------------------------------------------

QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> LiveTeacherRepository::timetable(qint64 personId, QDate weekStart)
{
    using R = TeacherResult<std::vector<TeacherLesson>>;
    // An invalid QDate turns into an empty string, which would leave gaps in the path, so it is
    // refused before anything is sent.
    if (!weekStart.isValid())
        co_return R::fail(TeacherFailure::argument(QStringLiteral("Invalid week start")));
    // Calendar dates, so a week across a change of daylight saving still has seven days.
    const QDate last = weekStart.addDays(6);
    const QString format = QStringLiteral("yyyy-MM-dd");
    // For person 7 and the week of 2024-01-15 the path ends in
    // 7/2024-01-15T00:00:00/2024-01-21T23:59:59, from the first to the last second of the seven
    // days.
    const QString path = QStringLiteral("/api/Calendar/GetPersonCalendar/%1/%2T00:00:00/%3T23:59:59")
                             .arg(personId)
                             .arg(weekStart.toString(format), last.toString(format));
    QCoro::Task<TeacherResult<Json>> reading = get(path);
    TeacherResult<Json> answer = co_await std::move(reading);
    if (answer.isError())
        co_return R::fail(answer.error());
    co_return live_replies::timetable(answer.value());
}

TeacherResult<TeacherLesson> LiveTeacherRepository::examLesson(const Json &exam)
{
    // Reads a single entry directly, without the bounds check that live_replies::exams makes on a
    // whole answer.
    return live_replies::examLesson(exam);
}

QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> LiveTeacherRepository::exams(qint64 personId, int studyYear)
{
    using R = TeacherResult<std::vector<TeacherLesson>>;
    // The year goes into the path as given, with no range check here.
    QCoro::Task<TeacherResult<Json>> reading =
        get(QStringLiteral("/api/Exams/GetPersonExams/%1/%2").arg(personId).arg(studyYear));
    TeacherResult<Json> answer = co_await std::move(reading);
    // Failures of get, an expired session among them, are passed on unchanged; the reader sees
    // only an answer that was parsed.
    if (answer.isError())
        co_return R::fail(answer.error());
    co_return live_replies::exams(answer.value());
}

} // namespace kelmor::teacher
