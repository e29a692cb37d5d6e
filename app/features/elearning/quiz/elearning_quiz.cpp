// The quiz calls of the Moodle client (QuizApi).

#include "features/elearning/quiz/quiz_api.h"

#include "core/async/stale_session_exception.h"
#include "core/json/json_reader.h"
#include "features/elearning/quiz/moodle_quiz_api.h"

namespace kelmor {

using namespace Qt::StringLiterals;

namespace {

// What the calls that go through convertAll end with: the same value, but with the failure as an
// ApiFailure instead of a MoodleFailure.
template <typename T>
using Converted = Result<T, ApiFailure>;

// A list member of the reply read element by element; a contract failure with `missing`
// when the member is not a list.
template <typename T>
MoodleResult<QList<T>> readList(const Json &reply, const char *member, const QString &missing)
{
    using R = MoodleResult<QList<T>>;
    // A reply that is not an object, such as a bare array, ends like an object without the member.
    // An empty list is no failure: it gives a success with no items.
    const auto list = reply.is_object() ? reply.find(member) : reply.end();
    if (!reply.is_object() || list == reply.end() || !list->is_array())
        return R::fail(ApiFailure(ApiFailureKind::contract, missing));
    QList<T> items;
    qsizetype index = 0;
    for (const Json &element : *list) {
        // The element's place, such as "attempts[2]" for the third one, is added to its model
        // error to tell which element could not be read.
        const QString where = QString::fromLatin1(member) + u'[' + QString::number(index++) + u']';
        ModelResult<T> item = T::fromJson(element);
        // One unreadable element fails the whole read, so a caller never takes a shortened list
        // for the full one.
        if (item.isError())
            return R::fail(MoodleFailure::fromModelError(item.error().within(where)));
        items.append(std::move(item).value());
    }
    return R::ok(items);
}

template <typename T>
Converted<T> converted(MoodleResult<T> result)
{
    // The error is tested first, because value() holds something only on success.
    if (result.isError())
        return Converted<T>::fail(result.error().toApiFailure());
    return Converted<T>::ok(std::move(result).value());
}

// Runs one client read and converts whatever it ends with, a stale session included.
template <typename T>
QCoro::Task<Converted<T>> convertAll(QCoro::Task<MoodleResult<T>> task)
{
    // An exception thrown inside the awaited task comes out at the co_await, so the try has to
    // enclose it. A failure that is returned goes through converted, one that is thrown through
    // the catch, and the caller gets a Result either way.
    try {
        MoodleResult<T> result = co_await std::move(task);
        co_return converted(std::move(result));
    } catch (...) {
        co_return Converted<T>::fail(ApiFailure::fromException(std::current_exception()));
    }
}

// The transport is taken by value, so the coroutine frame holds its own for as long as the request
// runs.
QCoro::Task<MoodleResult<QList<MoodleQuiz>>> fetchQuizzes(MoodleTransport transport, qint64 courseId)
{
    // Moodle takes list parameters as indexed keys, so a single course is sent as element 0 of
    // "courseids".
    QCoro::Task<MoodleResult<Json>> posting = transport(u"mod_quiz_get_quizzes_by_courses"_s,
                                                        {{u"courseids[0]"_s, QString::number(courseId)}}, {});
    const MoodleResult<Json> reply = co_await std::move(posting);
    if (reply.isError())
        co_return MoodleResult<QList<MoodleQuiz>>::fail(reply.error());
    co_return readList<MoodleQuiz>(reply.value(), "quizzes", u"Moodle не вернул список тестов."_s);
}

QCoro::Task<MoodleResult<QList<QuizAttempt>>> fetchAttempts(MoodleTransport transport, qint64 quizId)
{
    // The status "all" brings the unfinished attempts as well as the finished ones.
    QCoro::Task<MoodleResult<Json>> posting = transport(
        u"mod_quiz_get_user_attempts"_s, {{u"quizid"_s, QString::number(quizId)}, {u"status"_s, u"all"_s}}, {});
    const MoodleResult<Json> reply = co_await std::move(posting);
    if (reply.isError())
        co_return MoodleResult<QList<QuizAttempt>>::fail(reply.error());
    co_return readList<QuizAttempt>(reply.value(), "attempts", u"Moodle не вернул попытки теста."_s);
}

// Tells three ends apart: a failed request is a failure, a quiz without a grade is a success with
// std::nullopt, and a graded quiz gives the whole reply body.
QCoro::Task<MoodleResult<std::optional<Json>>> fetchBestGrade(MoodleTransport transport, qint64 quizId)
{
    using R = MoodleResult<std::optional<Json>>;
    QCoro::Task<MoodleResult<Json>> posting =
        transport(u"mod_quiz_get_user_best_grade"_s, {{u"quizid"_s, QString::number(quizId)}}, {});
    const MoodleResult<Json> reply = co_await std::move(posting);
    if (reply.isError())
        co_return R::fail(reply.error());
    const Json &body = reply.value();
    const auto hasGrade = body.is_object() ? body.find("hasgrade") : body.end();
    // Only a boolean true counts as a grade. The type is tested before get<bool>, which would
    // throw on another type, so an absent or oddly typed "hasgrade" reads as no grade.
    if (body.is_object() && hasGrade != body.end() && hasGrade->is_boolean() && hasGrade->get<bool>())
        co_return R::ok(body);
    co_return R::ok(std::nullopt);
}

} // namespace

QuizApi::QuizApi(ElearningApiClient &client)
    : m_client(client)
{
}

QCoro::Task<Result<QList<MoodleQuiz>, ApiFailure>> QuizApi::getQuizzes(qint64 courseId)
{
    return convertAll(fetchQuizzes(m_client.transport(), courseId));
}

QCoro::Task<Result<QList<QuizAttempt>, ApiFailure>> QuizApi::getUserAttempts(qint64 quizId)
{
    return convertAll(fetchAttempts(m_client.transport(), quizId));
}

QCoro::Task<Result<std::optional<Json>, ApiFailure>> QuizApi::getUserBestGrade(qint64 quizId)
{
    return convertAll(fetchBestGrade(m_client.transport(), quizId));
}

// A success with std::nullopt means that the site does not offer the function, which a caller must
// tell apart from a failure to learn the site's capabilities.
QCoro::Task<MoodleResult<std::optional<QuizAccessInformation>>> QuizApi::getQuizAccessInformation(qint64 quizId,
                                                                                                  qint64 attemptId)
{
    using R = MoodleResult<std::optional<QuizAccessInformation>>;
    // Both things needed from m_client, this object and the capabilities task, are obtained before
    // the first co_await. The steps after it use locals of the coroutine frame.
    const std::shared_ptr<MoodleQuizAccessApi> access = m_client.activityApi<MoodleQuizAccessApi>();
    QCoro::Task<MoodleResult<MoodleCapabilities>> asking = m_client.getCapabilities();
    const MoodleResult<MoodleCapabilities> capabilities = co_await std::move(asking);
    if (capabilities.isError())
        co_return R::fail(capabilities.error());
    // Asked before the call, so that a site without the function gives an empty answer and no
    // request for it is made.
    if (!capabilities.value().supports(u"mod_quiz_get_quiz_access_information"_s))
        co_return R::ok(std::nullopt);
    QCoro::Task<MoodleResult<QuizAccessInformation>> reading = access->getAccessInformation(quizId, attemptId);
    MoodleResult<QuizAccessInformation> info = co_await std::move(reading);
    if (info.isError())
        co_return R::fail(info.error());
    co_return R::ok(std::move(info).value());
}

// Goes through convertAll, so its failures are ApiFailure values. The other attempt calls below
// keep MoodleFailure, and what they throw reaches the awaiting caller.
QCoro::Task<Result<QuizAttempt, ApiFailure>> QuizApi::startAttempt(qint64 quizId, QuizPreflightData preflight)
{
    return convertAll(m_client.activityApi<MoodleQuizAccessApi>()->startAttempt(quizId, std::move(preflight)));
}

QCoro::Task<MoodleResult<Json>> QuizApi::getAttemptData(qint64 attemptId, qint64 page, QuizPreflightData preflight)
{
    return m_client.activityApi<MoodleQuizAttemptApi>()->getAttemptData(attemptId, page, std::move(preflight));
}

QCoro::Task<MoodleResult<QuizSaveResult>> QuizApi::saveQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                                   QuizPreflightData preflight)
{
    return m_client.activityApi<MoodleQuizAttemptApi>()->saveQuizAttempt(attemptId, std::move(answers),
                                                                         std::move(preflight));
}

QCoro::Task<MoodleResult<QuizFinishResult>> QuizApi::finishQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                                       QuizPreflightData preflight, bool timeUp)
{
    return m_client.activityApi<MoodleQuizAttemptApi>()->finishQuizAttempt(attemptId, std::move(answers),
                                                                           std::move(preflight), timeUp);
}

QCoro::Task<MoodleResult<Json>> QuizApi::getAttemptSummary(qint64 attemptId, QuizPreflightData preflight)
{
    return m_client.activityApi<MoodleQuizAttemptApi>()->getAttemptSummary(attemptId, std::move(preflight));
}

// Fetches the review and keeps a copy of it before returning it. The session and the client are
// both tested after the wait, since either may have changed while the request ran.
QCoro::Task<MoodleResult<Json>> QuizApi::getAttemptReview(qint64 attemptId)
{
    // m_client is a plain reference and would dangle if the client were destroyed during the wait;
    // past the first co_await the client is reached through this pointer.
    QPointer<ElearningApiClient> self(&m_client);
    // Held by its own shared pointer, so that the session can still be tested after the client is
    // gone.
    const std::shared_ptr<SessionScope> scope = m_client.dependencies().sessionScope;
    // Taken before the request, to tie the reply to the session that asked for it. Without a
    // metadata store there is no snapshot, and the session test below is skipped.
    const std::optional<SessionSnapshot> snapshot =
        m_client.dependencies().metadataStore ? m_client.currentSnapshot() : std::nullopt;
    QCoro::Task<MoodleResult<Json>> posting = m_client.postMoodleFunction(
        u"mod_quiz_get_attempt_review"_s, {{u"attemptid"_s, QString::number(attemptId)}}, MoodleCallOptions{});
    MoodleResult<Json> reply = co_await std::move(posting);
    if (reply.isError())
        co_return reply;
    // Stands before the caching, so that a reply is tested against its session before it is
    // written or handed on.
    if (snapshot)
        scope->ensureCurrent(*snapshot);
    // Thrown rather than returned, as this call does not go through convertAll; the awaiting
    // caller has to expect it.
    if (!self)
        throw StaleSessionException::instance();
    // One copy is kept per attempt: attempt 57 is stored under "quiz_review_57".
    QCoro::Task<MoodleResult<Unit>> caching =
        self->cacheReadMetadata(u"quiz_review_"_s + QString::number(attemptId), reply.value(), snapshot);
    const MoodleResult<Unit> cached = co_await std::move(caching);
    Q_UNUSED(cached); // a copy that could not be written is only a missing copy
    co_return reply;
}

} // namespace kelmor
