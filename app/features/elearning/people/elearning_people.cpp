// The people's calls of the Moodle client (PeopleApi): user search, profiles and the
// teachers of a course.

#include "features/elearning/people/people_api.h"

#include "core/async/stale_session_exception.h"
#include "core/json/json_reader.h"
#include "features/elearning/people/moodle_user_search.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>


namespace kelmor {

namespace {

// The Moodle function names serve twice: as the name posted and as the name compared with what the
// site says it supports, so both uses must stay on the same constant.
const QString kUsersByField = QStringLiteral("core_user_get_users_by_field");
const QString kEnrolledUsers = QStringLiteral("core_enrol_get_enrolled_users");
const QString kSearchContacts = QStringLiteral("core_message_search_contacts");
const QString kNoSearch = QStringLiteral("Сервис Moodle не разрешает поиск пользователей.");
const QString kOtherProfile = QStringLiteral("Ответ содержит другой профиль.");
// Names under which rememberRecent and recallRecent file their entries. Writing, reading and
// forgetting must agree on them, since the key is just the decimal id: user 42 and course 42 both
// use "42".
const QString kRecentUsers = QStringLiteral("recent_users");
const QString kCourseTeachers = QStringLiteral("course_teachers");

// A refusal by the server. Both callers drop the remembered copy on these kinds, so data the
// server has withdrawn does not reappear when the next call fails offline.
bool isDenial(ApiFailureKind kind)
{
    return kind == ApiFailureKind::forbidden || kind == ApiFailureKind::unauthorized
           || kind == ApiFailureKind::notFound;
}

// Kinds where the server gave no usable verdict, so a remembered copy may stand in. A kind in
// neither group, such as contract, neither reads nor clears the copy.
bool isOffline(ApiFailureKind kind)
{
    return kind == ApiFailureKind::timeout || kind == ApiFailureKind::network || kind == ApiFailureKind::server;
}

MoodleFailure modelFailure(const JsonModelError &error)
{
    return MoodleFailure::fromModelError(error);
}

} // namespace

// Holds the client without owning it, which is why each coroutine below takes a QPointer to it
// before its first suspension.
PeopleApi::PeopleApi(ElearningApiClient &client)
    : m_client(client)
{
}

// --- User search ------------------------------------------------------------------------

MoodleUserSearchService::MoodleUserSearchService(MoodleCapabilities capabilities, MoodleTransport post)
    : m_capabilities(std::move(capabilities))
    , m_post(std::move(post))
{
}

QCoro::Task<MoodleResult<QList<MoodleUser>>> MoodleUserSearchService::search(qint64 currentUserId, QString word)
{
    using R = MoodleResult<QList<MoodleUser>>;
    // With no supported search function the call ends here as forbidden, and nothing is posted.
    const std::optional<QString> function = m_capabilities.firstSupported();
    if (!function)
        co_return R::fail(ApiFailure(ApiFailureKind::forbidden, kNoSearch));
    MoodleParams params;
    if (*function == kSearchContacts) {
        params = {{QStringLiteral("searchtext"), word}, {QStringLiteral("onlymycourses"), QStringLiteral("0")}};
    } else {
        // Any function other than kSearchContacts is assumed to take these parameters. A further
        // function added to the capabilities needs its own branch if its parameters differ.
        // currentUserId matters in this branch alone.
        params = {{QStringLiteral("userid"), QString::number(currentUserId)},
                  {QStringLiteral("search"), word},
                  {QStringLiteral("limitnum"), QStringLiteral("50")}};
    }
    QCoro::Task<MoodleResult<Json>> asking = m_post(*function, std::move(params), MoodleCallOptions{});
    const MoodleResult<Json> reply = co_await std::move(asking);
    if (reply.isError())
        co_return R::fail(reply.error());
    co_return usersOf(reply.value());
}

// Tries the input as a user id first, then as a name. The id path ends the search when it finds a
// profile or meets a failure that a name search could not get round; otherwise control falls
// through to the service.
QCoro::Task<MoodleResult<QList<MoodleUser>>> PeopleApi::searchUsers(QString query)
{
    using R = MoodleResult<QList<MoodleUser>>;
    QPointer<ElearningApiClient> self(&m_client);
    const QString trimmed = query.trimmed();
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = trimmed.toLower().split(blanks, Qt::SkipEmptyParts);
    if (trimmed.isEmpty() || words.isEmpty())
        co_return R::ok({});

    QCoro::Task<MoodleResult<Json>> asking = m_client.getSiteInfo();
    const MoodleResult<Json> info = co_await std::move(asking);
    if (info.isError())
        co_return R::fail(info.error());
    // The client may have been destroyed while the site info was awaited, and the code below uses
    // it again. The error return above does not touch it, so it can come first.
    if (!self)
        throw StaleSessionException::instance();
    const MoodleCapabilities capabilities = MoodleCapabilities::fromSiteInfo(info.value());

    static const QRegularExpression idParameter(QStringLiteral("id=(\\d+)"));
    static const QRegularExpression digitsOnly(QStringLiteral("^\\d+$"));
    const QRegularExpressionMatch pasted = idParameter.match(trimmed);
    // Pasted text such as "profile.php?id=42&course=3" yields "42"; anything else is tried whole,
    // so "42" is an id and "anna 42" is not.
    const QString candidate = pasted.hasMatch() ? pasted.captured(1) : trimmed;
    bool parsed = false;
    const qint64 directId = candidate.toLongLong(&parsed);
    // Both tests are needed: toLongLong alone would accept "-5", and the pattern alone would
    // accept a number too long for qint64. Either case goes on to the name search.
    if (digitsOnly.match(candidate).hasMatch() && parsed) {
        // The id cannot be looked up on this site, so a placeholder carrying it is returned
        // instead of an empty result.
        if (!capabilities.supports(kUsersByField))
            co_return R::ok({MoodleUser::placeholder(directId)});
        QCoro::Task<MoodleResult<std::optional<MoodleUser>>> looking = getUserProfile(directId);
        const MoodleResult<std::optional<MoodleUser>> profile = co_await std::move(looking);
        if (!self)
            throw StaleSessionException::instance();
        // A successful lookup without a profile still gives one entry, the placeholder for that
        // id.
        if (profile.isOk())
            co_return R::ok({profile.value().value_or(MoodleUser::placeholder(directId))});
        const ApiFailure failure = profile.error().toApiFailure();
        // These three kinds say that this profile could not be had, not that the service is out of
        // reach, so the digits are tried as a name. Other failures, such as a timeout, are
        // returned at once.
        if (failure.kind() != ApiFailureKind::contract && failure.kind() != ApiFailureKind::notFound
            && failure.kind() != ApiFailureKind::forbidden)
            co_return R::fail(failure);
    }

    const Json *userId = json::member(info.value(), "userid");
    const std::optional<qint64> currentUser = userId ? moodle_values::wholeNumber(*userId) : std::nullopt;
    if (!currentUser)
        co_return R::ok({});
    MoodleUserSearchService service(capabilities, m_client.transport());
    // Only the first word goes to the server; the remaining words are applied to its answer below.
    // A user the server leaves out, for instance beyond a limit of 50, therefore cannot be found
    // by adding words.
    QCoro::Task<R> searching = service.search(*currentUser, words.first());
    R found = co_await std::move(searching);
    if (found.isError() || words.size() < 2)
        co_return found;
    QList<MoodleUser> kept;
    for (const MoodleUser &user : found.value()) {
        const QString name = user.fullname.toLower();
        // Every word must occur somewhere in the name, in any order. For "Anna Lee" the server is
        // asked for "anna"; "Lee Annabel" is kept and "Anna Smith" is dropped. Words are already
        // lower case, hence the lowered name.
        if (std::all_of(words.begin(), words.end(), [&name](const QString &word) { return name.contains(word); }))
            kept.append(user);
    }
    co_return R::ok(kept);
}

// --- Profiles ---------------------------------------------------------------------------

QCoro::Task<MoodleResult<std::optional<MoodleUser>>> PeopleApi::getUserProfile(qint64 userId)
{
    using R = MoodleResult<std::optional<MoodleUser>>;
    QPointer<ElearningApiClient> self(&m_client);
    // Stands outside the try block, so a missing session reaches the caller as an exception and is
    // not turned into a MoodleFailure.
    if (m_client.dependencies().metadataStore)
        m_client.dependencies().sessionScope->requireSnapshot();
    // Taken before the first suspension, so that every later ensure() compares with the session
    // that made the request. It has to run after an await and before the client or the store is
    // used again.
    const ElearningApiClient::OwnerCheck check = m_client.ownerCheck();
    const QString key = QString::number(userId);

    // Carries the failure out of the handlers, because co_await is not allowed inside a catch
    // block and the recovery below has to await the store.
    std::optional<MoodleFailure> failure;
    try {
        QCoro::Task<MoodleResult<Json>> asking =
            m_client.postMoodleFunction(kUsersByField, {{QStringLiteral("field"), QStringLiteral("id")}, {QStringLiteral("values[0]"), key}},
                               MoodleCallOptions{});
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (reply.isError())
            throw reply.error();
        check.ensure();
        const Json *data = json::member(reply.value(), "data");
        // An answer without a user is a result, not a failure: the remembered copy is dropped and
        // the caller gets an empty optional.
        if (!data || !data->is_array() || data->empty()) {
            QCoro::Task<> forgetting = self->rememberRecent(kRecentUsers, key, std::nullopt, 60);
            co_await std::move(forgetting);
            check.ensure();
            co_return R::ok(std::nullopt);
        }
        const Json &first = data->front();
        if (!first.is_object())
            throw modelFailure(JsonModelError::typeError(QStringLiteral("[0]"),
                                                         QStringLiteral("expected object, got ") + json::kindName(first)));
        ModelResult<MoodleUser> user = MoodleUser::fromJson(first);
        if (user.isError())
            throw modelFailure(user.error());
        // Checked before remembering, so another user's profile is never stored under this key.
        if (user.value().id != userId)
            throw MoodleFailure(ApiFailure(ApiFailureKind::contract, kOtherProfile));
        // Stores the JSON as received rather than the parsed model, so a recalled copy goes
        // through the same fromJson and id check as a fresh answer.
        QCoro::Task<> remembering = self->rememberRecent(kRecentUsers, key, first, 60);
        co_await std::move(remembering);
        check.ensure();
        co_return R::ok(user.value());
    } catch (const MoodleFailure &error) {
        failure = error;
    } catch (...) {
        failure = MoodleFailure(ApiFailure::fromException(std::current_exception()));
    }

    // The catch-all above also catches what ensure() throws. Repeating the check here, outside the
    // try, lets a changed session surface as itself before the store is touched.
    check.ensure();
    const ApiFailure converted = failure->toApiFailure();
    if (isDenial(converted.kind())) {
        QCoro::Task<> forgetting = self->rememberRecent(kRecentUsers, key, std::nullopt, 60);
        co_await std::move(forgetting);
        co_return R::fail(converted);
    }
    if (isOffline(converted.kind())) {
        QCoro::Task<std::optional<Json>> recalling = self->recallRecent(kRecentUsers, key);
        const std::optional<Json> remembered = co_await std::move(recalling);
        check.ensure();
        // A remembered copy that is missing, unreadable or for another id is ignored, and the
        // original failure is returned.
        if (remembered && remembered->is_object()) {
            ModelResult<MoodleUser> user = MoodleUser::fromJson(*remembered);
            if (user.isOk() && user.value().id == userId)
                co_return R::ok(user.value());
        }
    }
    co_return R::fail(converted);
}

// --- Course teachers --------------------------------------------------------------------

QCoro::Task<MoodleResult<QList<MoodleUser>>> PeopleApi::getCourseTeachers(qint64 courseId)
{
    using R = MoodleResult<QList<MoodleUser>>;
    QPointer<ElearningApiClient> self(&m_client);
    if (m_client.dependencies().metadataStore)
        m_client.dependencies().sessionScope->requireSnapshot();
    const ElearningApiClient::OwnerCheck check = m_client.ownerCheck();
    const QString key = QString::number(courseId);

    // Filled either from the fresh answer or from the remembered copy; every path that fills
    // neither returns before the list is read at the end.
    std::optional<Json> teachers;
    std::optional<MoodleFailure> failure;
    try {
        QCoro::Task<MoodleResult<Json>> asking =
            m_client.postMoodleFunction(kEnrolledUsers,
                               {{QStringLiteral("courseid"), key},
                                {QStringLiteral("options[0][name]"), QStringLiteral("userfields")},
                                {QStringLiteral("options[0][value]"), QStringLiteral("id,fullname,profileimageurl,lastaccess,roles")}},
                               MoodleCallOptions{false, false});
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (reply.isError())
            throw reply.error();
        check.ensure();
        const Json *data = json::member(reply.value(), "data");
        // No list in the answer counts as no teachers; the remembered copy stays as it was.
        if (!data || !data->is_array())
            co_return R::ok({});
        Json reduced = Json::array();
        for (const Json &user : *data) {
            const Json *roles = json::member(user, "roles");
            if (!user.is_object() || !roles || !isTeacherRoleList(*roles))
                continue;
            Json teacher = Json::object();
            // Roles serve to pick the teachers and are not kept. A field absent from the answer
            // stays absent in the reduced entry.
            for (const char *field : {"id", "fullname", "profileimageurl", "lastaccess"}) {
                if (const Json *value = json::member(user, field))
                    teacher[field] = *value;
            }
            reduced.push_back(std::move(teacher));
        }
        QCoro::Task<> remembering = self->rememberRecent(kCourseTeachers, key, reduced, 40);
        co_await std::move(remembering);
        // Moved only after the store has been awaited, since the same array was handed to it.
        teachers = std::move(reduced);
    } catch (const MoodleFailure &error) {
        failure = error;
    } catch (...) {
        failure = MoodleFailure(ApiFailure::fromException(std::current_exception()));
    }

    if (failure) {
        const ApiFailure converted = failure->toApiFailure();
        check.ensure();
        if (isOffline(converted.kind())) {
            QCoro::Task<std::optional<Json>> recalling = self->recallRecent(kCourseTeachers, key);
            std::optional<Json> remembered = co_await std::move(recalling);
            // Offline with nothing remembered is the one case in this block reported as a failure;
            // all the other kinds end as an empty list below.
            if (!remembered || !remembered->is_array())
                co_return R::fail(converted);
            teachers = std::move(remembered);
        } else {
            if (isDenial(converted.kind())) {
                QCoro::Task<> forgetting = self->rememberRecent(kCourseTeachers, key, std::nullopt, 40);
                co_await std::move(forgetting);
            }
            co_return R::ok({});
        }
    }

    check.ensure();
    QList<MoodleUser> users;
    for (const Json &teacher : *teachers) {
        // Matters for a recalled list, as the fresh one is built from objects alone.
        if (!teacher.is_object())
            continue;
        ModelResult<MoodleUser> user = MoodleUser::fromJson(teacher);
        // One entry that cannot be parsed fails the whole list rather than being skipped.
        if (user.isError())
            co_return R::fail(modelFailure(user.error()).toApiFailure());
        users.append(user.value());
    }
    co_return R::ok(users);
}

} // namespace kelmor
