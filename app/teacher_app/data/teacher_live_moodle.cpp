// The Moodle side of the live teacher repository: the connection at sign-in, the password
// token, the token connection with its site-information check, and the one transport of
// every Moodle call.

#include "core/attendance/attendance_api.h"
#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/data/teacher_live_support.h"

#include <QRegularExpression>

namespace kelmor::teacher {

using namespace live_support;

namespace {

// Signs the repository in to Moodle and guards the calls made afterwards. Sign-in reads the public
// configuration, trades the password for a token, and adopts that token only after a
// site-information request made with it has passed its checks. Later calls enter through
// callMoodle, which tests for a token and a known capability, then go on to moodleRequest for
// sending and for reading refusals and warnings. State can change during any co_await, so the code
// compares numbers taken beforehand: the attempt and login epoch reveal an overtaken connection,
// and m_moodleEpoch reveals an answer obtained under an earlier token.
const QString kReplaced = QStringLiteral("Подключение ЭОС закрыто или заменено новой попыткой.");

// Used where an answer or a token does not have the expected shape. Its contract kind has no case
// of its own in connectAtSignIn, so there it ends in the default branch.
ApiFailure connectionContract()
{
    return ApiFailure(ApiFailureKind::contract, QStringLiteral("ЭОС вернула неполные данные подключения. Повторите вход в ЭОС."));
}

// The attendance client's transport: every call goes through callMoodle.
class LiveAttendanceTransport final : public AttendanceTransport {
public:
    // Keeps a reference, not ownership: the repository must outlive the transport. attendance()
    // meets this by passing itself and holding the client in its own member.
    explicit LiveAttendanceTransport(LiveTeacherRepository &repository) : m_repository(repository) {}

    QCoro::Task<Result<Json, AttendanceFailure>> call(QString function, AttendanceParams params) override
    {
        // The parameters keep their order as form fields, and a failure is converted with
        // toApiFailure because the attendance client does not take a TeacherFailure.
        FormFields fields;
        for (auto &[name, value] : params)
            fields.append({name, value});
        QCoro::Task<TeacherResult<Json>> calling = m_repository.callMoodle(std::move(function), std::move(fields));
        TeacherResult<Json> answer = co_await std::move(calling);
        if (answer.isError())
            co_return Result<Json, AttendanceFailure>::fail(toApiFailure(answer.error()));
        co_return Result<Json, AttendanceFailure>::ok(std::move(answer).value());
    }

private:
    LiveTeacherRepository &m_repository;
};

// 0, 1, false or true; nothing for any other value.
std::optional<bool> flagOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_boolean())
        return it->get<bool>();
    // Other integers fall through to nothing: 0 gives false, 1 gives true, and 2 or the string "1"
    // gives no flag, which connectAtSignIn treats as a malformed configuration rather than as
    // "off".
    if (it->is_number_integer()) {
        const qint64 value = it->get<qint64>();
        if (value == 0 || value == 1)
            return value == 1;
    }
    return std::nullopt;
}

// A warning that the answer's own content already accounts for.
bool isToleratedWarning(const QString &function, const FormFields &params, const Json &answer, const Json &warning)
{
    // Called by moodleRequest for each warning. A true result lets the answer through, so each
    // branch must find proof in both the request and the answer; whatever matches no branch is
    // refused.
    if (!warning.is_object())
        return false;
    // Gives the warning's member as text, or nothing when it is absent, so an absent member never
    // equals an expected value in the comparisons below.
    const auto member = [&warning](const char *key) {
        const auto it = warning.find(key);
        return it == warning.end() ? std::optional<QString>() : std::optional<QString>(asText(*it));
    };
    const auto param = [&params](const QString &name) -> std::optional<QString> {
        for (const auto &[key, value] : params)
            if (key == name)
                return value;
        return std::nullopt;
    };
    if (member("warningcode") != QStringLiteral("3"))
        return false;
    const auto assignments = answer.find("assignments");
    if (function == QStringLiteral("mod_assign_get_user_flags") || function == QStringLiteral("mod_assign_get_grades")) {
        // The warning must name the assignment asked for in the first id field. A warning about
        // another id is not excused, even if the lists are empty.
        const std::optional<QString> assignment = param(QStringLiteral("assignmentids[0]"));
        if (!assignment || member("item") != QStringLiteral("assignment") || member("itemid") != assignment)
            return false;
        if (assignments == answer.end() || !assignments->is_array())
            return false;
        const char *list = function == QStringLiteral("mod_assign_get_grades") ? "grades" : "userflags";
        // With assignment 7 asked for, an empty assignments list passes, and so does one entry for
        // 7 with an empty grades list. One row in that list, or an entry for another assignment,
        // refuses the warning, because the answer then is not simply empty.
        for (const Json &entry : *assignments) {
            if (!entry.is_object() || !entry.contains("assignmentid") || asText(entry["assignmentid"]) != *assignment)
                return false;
            const auto rows = entry.find(list);
            if (rows == entry.end() || !rows->is_array() || !rows->empty())
                return false;
        }
        return true;
    }
    if (function == QStringLiteral("mod_assign_get_submissions")) {
        const std::optional<QString> item = member("itemid");
        if (member("item") != QStringLiteral("module") || !item)
            return false;
        // Here the id may stand in any assignmentids[...] field, so a request for several
        // assignments can have a warning excused for each of them.
        const bool asked = std::any_of(params.begin(), params.end(), [&item](const auto &field) {
            return field.first.startsWith(QStringLiteral("assignmentids[")) && field.second == *item;
        });
        if (!asked || assignments == answer.end() || assignments->is_null())
            return false;
        if (!assignments->is_array())
            return false;
        // Stricter than the branch above: an entry for the id with an empty submissions list has
        // to be present. An empty assignments list makes any_of false, and the warning stands.
        return std::any_of(assignments->begin(), assignments->end(), [&item](const Json &entry) {
            if (!entry.is_object() || !entry.contains("assignmentid") || asText(entry["assignmentid"]) != *item)
                return false;
            const auto submissions = entry.find("submissions");
            return submissions != entry.end() && submissions->is_array() && submissions->empty();
        });
    }
    return false;
}

// connectToken uses this to turn away a token with a space, tab or line break anywhere in it,
// including at its ends.
bool hasWhiteSpace(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

// --- State ------------------------------------------------------------------------------------

bool LiveTeacherRepository::moodleConnected() const
{
    // Holding a token is what counts as connected. moodleRequest drops the token when Moodle calls
    // it invalid, so this turns false at that moment.
    return m_moodleToken.has_value();
}

std::optional<QString> LiveTeacherRepository::moodleNotice() const
{
    return m_moodleIssue ? moodle_issue::text(*m_moodleIssue) : std::nullopt;
}

bool LiveTeacherRepository::supports(const QString &function) const
{
    // Needs the token as well as the capability, since the capabilities outlive a dropped token.
    return m_moodleToken.has_value() && m_capabilities.supports(function);
}

bool LiveTeacherRepository::storedMoodleSupports(const QString &function) const
{
    // Answers from the last known capabilities even while disconnected: an expired token is reset
    // in moodleRequest, but m_capabilities stays as it was.
    return m_capabilities.supports(function);
}

AttendanceApi &LiveTeacherRepository::attendance()
{
    // Built at the first request and kept, so later callers share one client and one transport.
    if (!m_attendance)
        m_attendance = std::make_unique<AttendanceApi>(std::make_shared<LiveAttendanceTransport>(*this));
    return *m_attendance;
}

// To be called after each co_await of a connection, before its result is used or any member is
// written. It fails once the repository is closed, a newer attempt has taken the number, or the
// login has changed.
TeacherResult<std::monostate> LiveTeacherRepository::checkMoodleConnection(qint64 attempt, qint64 loginEpoch) const
{
    if (m_closed || m_moodleAttempt != attempt || m_loginEpoch != loginEpoch)
        return TeacherResult<std::monostate>::fail(TeacherFailure::state(kReplaced));
    return TeacherResult<std::monostate>::ok();
}

// --- Connection -------------------------------------------------------------------------------

QCoro::Task<LiveTeacherRepository::Done> LiveTeacherRepository::connectAtSignIn(QString login, QString password,
                                                                                qint64 attempt, qint64 loginEpoch)
{
    // A Moodle failure does not fail the sign-in: it is stored in m_moodleIssue for moodleNotice
    // and the result is still ok. An error is returned only when this attempt is no longer the
    // current one. The two locals keep apart a step that went wrong and a service that is switched
    // off.
    std::optional<TeacherFailure> failure;
    bool unavailable = false;
    {
        QCoro::Task<TeacherResult<Json>> loading = loadPublicMoodleConfig();
        TeacherResult<Json> config = co_await std::move(loading);
        if (Done current = checkMoodleConnection(attempt, loginEpoch); current.isError())
            co_return current;
        if (config.isError()) {
            failure = config.error();
        } else {
            const Json &data = config.value();
            const auto type = data.find("typeoflogin");
            // The type is tested before the value is read, because get<qint64> on a string would
            // throw. A missing value or one outside 1 to 3 makes the whole configuration unusable.
            const bool typeKnown = type != data.end() && type->is_number_integer() && type->get<qint64>() >= 1
                                   && type->get<qint64>() <= 3;
            if (!typeKnown)
                failure = connectionContract();
            // The first finding settles the matter. With the first flag 0 the service is
            // unavailable and the second flag is not read; with the first flag missing the result
            // is a contract failure.
            for (const char *flag : {"enablemobilewebservice", "enablewebservices"}) {
                if (failure || unavailable)
                    break;
                const std::optional<bool> on = flagOf(data, flag);
                if (!on)
                    failure = connectionContract();
                else if (!*on)
                    unavailable = true;
            }
            if (!failure && !unavailable) {
                // Unlike the two flags above, this member is optional: when it is absent or of an
                // unexpected type, the site counts as not under maintenance.
                const auto maintenance = data.find("maintenanceenabled");
                unavailable = maintenance != data.end()
                              && ((maintenance->is_boolean() && maintenance->get<bool>())
                                  || (maintenance->is_number_integer() && maintenance->get<qint64>() == 1));
            }
        }
    }
    // Leaves before the token request, so the password is not sent to a service that has declared
    // itself off.
    if (unavailable) {
        m_moodleIssue = moodle_issue::serviceUnavailable;
        co_return Done::ok();
    }
    if (!failure) {
        QCoro::Task<TeacherResult<QString>> requesting = requestMoodlePasswordToken(login, password);
        TeacherResult<QString> token = co_await std::move(requesting);
        // The token belongs to the login that asked for it, so it is dropped here if another
        // attempt took over during the request.
        if (Done current = checkMoodleConnection(attempt, loginEpoch); current.isError())
            co_return current;
        if (token.isError()) {
            failure = token.error();
        } else {
            // No user id is expected from the caller, but connectToken still compares the account
            // with m_moodleUserId when one is known.
            QCoro::Task<Done> connecting = connectToken(token.value(), attempt, loginEpoch, std::nullopt);
            Done connected = co_await std::move(connecting);
            if (connected.isError())
                failure = connected.error();
        }
    }
    if (!failure)
        co_return Done::ok();
    // The failure may itself be that of a replaced attempt. Without this check an old attempt
    // would clear the token and the notice that a newer one has just set.
    if (Done current = checkMoodleConnection(attempt, loginEpoch); current.isError())
        co_return current;
    m_moodleToken.reset();
    // The failure is first reduced to an ApiFailure kind. A refusal and a server error share one
    // notice, and kinds without a case, such as contract, take the default.
    switch (toApiFailure(*failure).kind()) {
    case ApiFailureKind::timeout:
        m_moodleIssue = moodle_issue::timeout;
        break;
    case ApiFailureKind::network:
        m_moodleIssue = moodle_issue::network;
        break;
    case ApiFailureKind::unauthorized:
        m_moodleIssue = moodle_issue::credentials;
        break;
    case ApiFailureKind::forbidden:
    case ApiFailureKind::server:
        m_moodleIssue = moodle_issue::serviceUnavailable;
        break;
    default:
        m_moodleIssue = moodle_issue::contract;
        break;
    }
    co_return Done::ok();
}

// Needs no token, so it can run before sign-in has one. It goes directly to decode instead of
// through moodleRequest, because this endpoint wraps its replies differently.
QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::loadPublicMoodleConfig()
{
    using R = TeacherResult<Json>;
    HttpRequest request;
    request.method = "POST";
    request.url = moodleUrl(QStringLiteral("/lib/ajax/service.php"));
    request.url.setQuery(QStringLiteral("info=tool_mobile_get_public_config"));
    request.headers = {{"Content-Type", "application/json"}};
    // The endpoint takes a list of calls and answers with a list. One call is sent, so exactly one
    // object is accepted below.
    request.body = json::dump(
        Json::array({Json{{"index", 0}, {"methodname", "tool_mobile_get_public_config"}, {"args", Json::object()}}}));
    QCoro::Task<R> loading = decode(std::move(request));
    R answer = co_await std::move(loading);
    if (answer.isError())
        co_return answer;
    const Json &value = answer.value();
    if (!value.is_array() || value.size() != 1 || !value[0].is_object())
        co_return R::fail(connectionContract());
    const Json &item = value[0];
    const auto error = item.find("error");
    // A reported error becomes a server failure, which connectAtSignIn shows as an unavailable
    // service and not as a malformed answer.
    if (error != item.end() && error->is_boolean() && error->get<bool>())
        co_return R::fail(ApiFailure(ApiFailureKind::server, QStringLiteral("Мобильный сервис ЭОС сейчас недоступен.")));
    const auto data = item.find("data");
    // True has already returned, so a boolean here is false. An item with no error member is
    // rejected even if it has data.
    if (error != item.end() && error->is_boolean() && data != item.end() && data->is_object())
        co_return R::ok(*data);
    co_return R::fail(connectionContract());
}

QCoro::Task<TeacherResult<QString>> LiveTeacherRepository::requestMoodlePasswordToken(QString login, QString password)
{
    using R = TeacherResult<QString>;
    // Taken before the request, so that a token obtained while the connection changed is discarded
    // after the wait.
    const qint64 epoch = m_moodleEpoch;
    HttpRequest request;
    request.method = "POST";
    request.url = moodleUrl(QStringLiteral("/login/token.php"));
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    // Spaces around the login are removed, but the password goes out exactly as typed, since
    // spaces may be part of it.
    request.body = encodeFormBody({{QStringLiteral("username"), login.trimmed()},
                                   {QStringLiteral("password"), password},
                                   {QStringLiteral("service"), QStringLiteral("moodle_mobile_app")}});
    QCoro::Task<TeacherResult<Json>> sending = decode(std::move(request), true);
    TeacherResult<Json> answer = co_await std::move(sending);
    if (m_closed || m_moodleEpoch != epoch)
        co_return R::fail(TeacherFailure::state(QStringLiteral("Сессия изменена.")));
    if (answer.isError())
        co_return R::fail(answer.error());
    if (!answer.value().is_object())
        co_return R::fail(TeacherFailure::type(QStringLiteral("token answer: expected a map")));
    const auto token = answer.value().find("token");
    // An object without a non-empty string token is read as refused credentials, whatever else it
    // says. An answer that is not an object has already failed as a type error.
    if (token != answer.value().end() && token->is_string() && !token->get_ref<const std::string &>().empty())
        co_return R::ok(json::toQString(token->get_ref<const std::string &>()));
    co_return R::fail(ApiFailure(ApiFailureKind::unauthorized,
                                 QStringLiteral("Moodle не принял логин и пароль. Проверьте данные учётной записи ЭОС.")));
}

QCoro::Task<LiveTeacherRepository::Done> LiveTeacherRepository::connectMoodleToken(QString token,
                                                                                  std::optional<qint64> expectedUserId)
{
    // Taking a new number overtakes a connection still in progress: if attempt 4 is waiting and
    // this one becomes 5, attempt 4 fails at its next checkMoodleConnection and changes nothing.
    const qint64 attempt = ++m_moodleAttempt;
    QCoro::Task<Done> connecting = connectToken(std::move(token), attempt, m_loginEpoch, expectedUserId);
    Done connected = co_await std::move(connecting);
    co_return connected;
}

// Tries the token before storing it. The site-information request carries it as a candidate, so
// the present connection stays in use until the checks pass. Only then are the members replaced
// and the session listener told, and a refusal from the listener puts the old values back.
QCoro::Task<LiveTeacherRepository::Done> LiveTeacherRepository::connectToken(QString token, qint64 attempt,
                                                                            qint64 loginEpoch,
                                                                            std::optional<qint64> expectedUserId)
{
    static const QRegularExpression functionName(QStringLiteral("^[a-z][a-z0-9_]*$"));
    if (Done current = checkMoodleConnection(attempt, loginEpoch); current.isError())
        co_return current;
    // Cheap checks before any request: the token must be 1 to 4096 characters without white space,
    // and an expected user id, if given, must be positive.
    if (token.isEmpty() || token.size() > 4096 || hasWhiteSpace(token) || (expectedUserId && *expectedUserId <= 0))
        co_return Done::fail(connectionContract());
    // Passing the token explicitly means a refusal of it leaves the stored token alone.
    QCoro::Task<TeacherResult<Json>> asking = moodleRequest(QStringLiteral("core_webservice_get_site_info"), {}, token);
    TeacherResult<Json> answer = co_await std::move(asking);
    if (Done current = checkMoodleConnection(attempt, loginEpoch); current.isError())
        co_return current;
    if (answer.isError())
        co_return Done::fail(answer.error());
    const Json &info = answer.value();
    const auto userId = info.find("userid");
    const auto functions = info.find("functions");
    const auto fullname = info.find("fullname");
    // The user id and the function list are required. The full name may be missing or null, but a
    // value of another type rejects the answer.
    bool valid = userId != info.end() && userId->is_number_integer() && userId->get<qint64>() > 0
                 && functions != info.end() && functions->is_array()
                 && (fullname == info.end() || fullname->is_null() || fullname->is_string());
    if (valid) {
        for (const Json &function : *functions) {
            const auto name = function.is_object() ? function.find("name") : function.end();
            // The object test comes first, so the end iterator of a non-object is not examined
            // further. One bad entry rejects the whole answer: "mod_assign_get_grades" passes,
            // while an empty name or one starting with a capital does not.
            if (!function.is_object() || name == function.end() || !name->is_string()
                || !functionName.match(json::toQString(name->get_ref<const std::string &>())).hasMatch()) {
                valid = false;
                break;
            }
        }
    }
    if (!valid)
        co_return Done::fail(connectionContract());
    const qint64 user = userId->get<qint64>();
    // m_moodleUserId survives an expired token, so reconnecting needs the same account: with 12
    // stored, a token of user 15 is refused before any member changes.
    if ((m_moodleUserId && *m_moodleUserId != user) || (expectedUserId && *expectedUserId != user))
        co_return Done::fail(ApiFailure(
            ApiFailureKind::unauthorized,
            QStringLiteral("В ЭОС выбран другой аккаунт. Войдите в прежний аккаунт; сохранённые данные не изменены.")));

    // What a refusal of the session listener puts back.
    struct Adopted {
        std::optional<QString> token;
        std::optional<qint64> userId;
        MoodleCapabilities capabilities;
        bool capabilitiesKnown;
        bool verified;
        QString name;
        std::optional<QString> issue;
    } previous{m_moodleToken, m_moodleUserId, m_capabilities, m_capabilitiesKnown, m_moodleVerified, m_name,
               m_moodleIssue};
    // There is no co_await from here to the epoch change, so other coroutines on this thread never
    // see the new token beside the old user or capabilities.
    m_moodleToken = token;
    m_moodleUserId = user;
    m_capabilities = MoodleCapabilities::fromSiteInfo(info);
    m_capabilitiesKnown = true;
    m_moodleVerified = true;
    // Without a name in the answer the earlier m_name is kept.
    if (fullname != info.end() && fullname->is_string())
        m_name = json::toQString(fullname->get_ref<const std::string &>());
    m_moodleIssue.reset();
    // Calls already sent with the earlier token find another epoch when they resume, and their
    // answers are dropped.
    ++m_moodleEpoch;
    // Told only after the members are set, so a listener that reads the repository sees the new
    // connection.
    QCoro::Task<Done> telling = sessionChanged();
    Done told = co_await std::move(telling);
    if (told.isError() && !m_closed) {
        // A token the listener refused does not stay: calls made under it meanwhile fail
        // at their generation check.
        m_moodleToken = previous.token;
        m_moodleUserId = previous.userId;
        m_capabilities = previous.capabilities;
        m_capabilitiesKnown = previous.capabilitiesKnown;
        m_moodleVerified = previous.verified;
        m_name = previous.name;
        m_moodleIssue = previous.issue;
        // The epoch goes forward, not back. If it was 8, adoption made it 9 and this makes it 10,
        // so calls begun under the refused token at 9 cannot pass as calls of the restored one.
        ++m_moodleEpoch;
    }
    co_return told;
}

// --- Transport --------------------------------------------------------------------------------

QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::moodleRequest(QString function, FormFields params,
                                                                      std::optional<QString> candidateToken)
{
    using R = TeacherResult<Json>;
    // Without a candidate the call uses the stored token and is tied to its epoch. With a
    // candidate it neither depends on the stored connection nor alters it.
    const bool stored = !candidateToken.has_value();
    const std::optional<QString> token = stored ? m_moodleToken : candidateToken;
    const qint64 epoch = m_moodleEpoch;
    if (!token)
        co_return R::fail(ApiFailure(ApiFailureKind::unauthorized, QStringLiteral("Moodle не подключён.")));

    // A copy, so that params stays as the caller gave it for the warning check and the token is
    // not among the fields examined there.
    FormFields form = params;
    // Replaces a field of the same name instead of adding a second one, so a caller's wstoken or
    // wsfunction cannot compete with the values set here.
    const auto put = [&form](const QString &name, const QString &value) {
        for (auto &field : form) {
            if (field.first == name) {
                field.second = value;
                return;
            }
        }
        form.append({name, value});
    };
    put(QStringLiteral("wstoken"), *token);
    put(QStringLiteral("wsfunction"), function);
    put(QStringLiteral("moodlewsrestformat"), QStringLiteral("json"));

    HttpRequest request;
    request.method = "POST";
    request.url = moodleUrl(QStringLiteral("/webservice/rest/server.php"));
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                       {"Accept", "application/json"}};
    request.body = encodeFormBody(form);
    QCoro::Task<R> sending = decode(std::move(request));
    R answer = co_await std::move(sending);

    if (m_closed)
        co_return R::fail(ApiFailure::fromException(std::logic_error("Bad state: Session closed")));
    // Must come before the answer is examined: a late "invalidtoken" for an earlier token would
    // otherwise throw away the current one.
    if (stored && m_moodleEpoch != epoch)
        co_return R::fail(ApiFailure(ApiFailureKind::unauthorized, QStringLiteral("Подключение ЭОС изменилось. Обновите данные.")));
    if (answer.isError())
        co_return answer;

    Json value = std::move(answer).value();
    // Moodle reports a refusal as an ordinary JSON object with these members, so a successful
    // decode does not yet mean a successful call.
    if (value.is_object() && (value.contains("exception") || value.contains("errorcode"))) {
        const auto code = value.find("errorcode");
        const QString errorCode = code == value.end() || code->is_null() ? QStringLiteral("error") : asText(*code);
        const bool invalidToken = errorCode == QStringLiteral("invalidtoken");
        // The user id and capabilities are kept for the same-account check and
        // storedMoodleSupports. Raising the epoch makes other calls in flight under this token
        // stop at the check above, so they do not announce the expiry again.
        if (invalidToken && stored) {
            m_moodleToken.reset();
            m_moodleVerified = false;
            m_moodleIssue = moodle_issue::expired;
            ++m_moodleEpoch;
            QCoro::Task<Done> telling = sessionChanged();
            Done told = co_await std::move(telling);
            if (told.isError())
                co_return R::fail(told.error());
        }
        co_return R::fail(ApiFailure(invalidToken ? ApiFailureKind::unauthorized : ApiFailureKind::forbidden,
                                     QStringLiteral("Moodle отклонил запрос (") + errorCode
                                         + QStringLiteral("). Обновите данные; проверьте права на курс.")));
    }
    // Callers are given an object in each case: a list [a, b] becomes {"data": [a, b]} and null
    // becomes {}. Other scalars fail.
    if (value.is_array())
        value = Json{{"data", std::move(value)}};
    else if (value.is_null())
        value = Json::object();
    else if (!value.is_object())
        co_return R::fail(TeacherFailure::type(QStringLiteral("Moodle answer: expected a map")));

    const auto warnings = value.find("warnings");
    // Missing, null and empty warnings pass. One warning that is not tolerated fails the whole
    // answer, so partial data is not taken for complete data.
    if (warnings != value.end() && !warnings->is_null()) {
        bool tolerated = warnings->is_array();
        if (tolerated) {
            for (const Json &warning : *warnings) {
                if (!isToleratedWarning(function, params, value, warning)) {
                    tolerated = false;
                    break;
                }
            }
        }
        if (!tolerated)
            co_return R::fail(ApiFailure(ApiFailureKind::forbidden,
                                         QStringLiteral("Moodle вернул неполные данные с предупреждениями. Проверьте права на курс.")));
    }
    co_return R::ok(std::move(value));
}

// The entry for calls under the stored token. Both refusals happen before anything is sent and
// differ in kind: unauthorized asks for a sign-in, forbidden points to a function the site did not
// list.
QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::callMoodle(QString function, FormFields params)
{
    using R = TeacherResult<Json>;
    if (!m_moodleToken)
        co_return R::fail(ApiFailure(ApiFailureKind::unauthorized,
                                     QStringLiteral("ЭОС не подключена. Войдите в ЭОС; сохранённые данные доступны.")));
    if (!supports(function))
        co_return R::fail(ApiFailure(
            ApiFailureKind::forbidden,
            QStringLiteral("Эта функция не включена в мобильный сервис Moodle. Нужна настройка администратором.")));
    // No candidate is passed, so moodleRequest takes the stored token and ties the answer to its
    // epoch.
    QCoro::Task<R> calling = moodleRequest(std::move(function), std::move(params), std::nullopt);
    R answer = co_await std::move(calling);
    co_return answer;
}

} // namespace kelmor::teacher
