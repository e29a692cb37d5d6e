// The choice's and the questionnaire's calls of the Moodle client (ActivityApi): each
// forwards to the activity's API object on the client's bound transport.

#include "features/elearning/activities/activity_api.h"

#include "core/async/stale_session_exception.h"

namespace kelmor {

namespace {

// Holds the same text as kViewFunction in feedback_api.cpp, which MoodleFeedbackApi::recordView
// sends. The two must stay equal, or recordFeedbackView would check support for one function and
// then call another.
const QString kFeedbackViewFunction = QStringLiteral("mod_feedback_view_feedback");

// A result whose failure, of whatever kind, arrives as an ApiFailure.
MoodleResult<Unit> converted(const MoodleResult<Unit> &result)
{
    // Rewrites just the error; a success goes back unchanged. The methods that use this also catch
    // exceptions, so their callers have one failure kind to handle.
    if (result.isError())
        return MoodleResult<Unit>::fail(result.error().toApiFailure());
    return result;
}

} // namespace

ActivityApi::ActivityApi(ElearningApiClient &client)
    : m_client(client)
{
}

// Failures keep the kind the choice API gave them and exceptions reach the awaiting caller, unlike
// submitChoiceResponse and recordChoiceView, which turn both into an ApiFailure.
QCoro::Task<MoodleResult<MoodleChoice>> ActivityApi::getChoice(qint64 choiceId, qint64 courseId)
{
    // The shared pointer lives in the coroutine's frame, so the API object stays alive while the
    // reply is awaited.
    const std::shared_ptr<MoodleChoiceApi> api = m_client.activityApi<MoodleChoiceApi>();
    QCoro::Task<MoodleResult<MoodleChoice>> reading = api->getChoice(choiceId, courseId);
    co_return co_await std::move(reading);
}

QCoro::Task<MoodleResult<Unit>> ActivityApi::submitChoiceResponse(qint64 choiceId, QSet<qint64> optionIds)
{
    const std::shared_ptr<MoodleChoiceApi> api = m_client.activityApi<MoodleChoiceApi>();
    // Covers both the call and the wait, so an exception from either becomes a failed result
    // rather than leaving the coroutine.
    try {
        QCoro::Task<MoodleResult<Unit>> sending = api->submitResponse(choiceId, std::move(optionIds));
        const MoodleResult<Unit> sent = co_await std::move(sending);
        co_return converted(sent);
    } catch (...) {
        co_return MoodleResult<Unit>::fail(ApiFailure::fromException(std::current_exception()));
    }
}

QCoro::Task<MoodleResult<Unit>> ActivityApi::recordChoiceView(qint64 choiceId)
{
    const std::shared_ptr<MoodleChoiceApi> api = m_client.activityApi<MoodleChoiceApi>();
    try {
        QCoro::Task<MoodleResult<Unit>> sending = api->recordView(choiceId);
        const MoodleResult<Unit> sent = co_await std::move(sending);
        co_return converted(sent);
    } catch (...) {
        co_return MoodleResult<Unit>::fail(ApiFailure::fromException(std::current_exception()));
    }
}

// Asks for the capabilities first and calls MoodleFeedbackApi::open once the required functions
// are known to be supported, so a missing one is reported before the questionnaire is launched.
QCoro::Task<MoodleResult<FeedbackSession>> ActivityApi::openFeedback(qint64 feedbackId, qint64 courseId)
{
    using R = MoodleResult<FeedbackSession>;
    // m_client is a plain reference and cannot tell whether the client was destroyed during the
    // wait below; the QPointer becomes null in that case.
    QPointer<ElearningApiClient> self(&m_client);
    QCoro::Task<MoodleResult<MoodleCapabilities>> asking = m_client.getCapabilities();
    const MoodleResult<MoodleCapabilities> capabilities = co_await std::move(asking);
    if (capabilities.isError())
        co_return R::fail(capabilities.error());
    // The first unsupported function ends the call with a forbidden failure. The view function is
    // not in this list, so its absence does not stop the questionnaire from opening.
    for (const QString &function : MoodleFeedbackApi::requiredFunctions()) {
        if (!capabilities.value().supports(function))
            co_return R::fail(ApiFailure(ApiFailureKind::forbidden,
                                         QStringLiteral("Внешний сервис Moodle не разрешает заполнение анкет в приложении.")));
    }
    // Must come after the wait and before m_client is used again. The checks above read the local
    // result alone, so they need no live client.
    if (!self)
        throw StaleSessionException::instance();
    const std::shared_ptr<MoodleFeedbackApi> api = m_client.activityApi<MoodleFeedbackApi>();
    QCoro::Task<R> opening = api->open(feedbackId, courseId);
    co_return co_await std::move(opening);
}

QCoro::Task<MoodleResult<FeedbackPage>> ActivityApi::getFeedbackPage(qint64 feedbackId, qint64 courseId,
                                                                           qint64 page)
{
    const std::shared_ptr<MoodleFeedbackApi> api = m_client.activityApi<MoodleFeedbackApi>();
    QCoro::Task<MoodleResult<FeedbackPage>> reading = api->getPage(feedbackId, courseId, page);
    co_return co_await std::move(reading);
}

QCoro::Task<MoodleResult<FeedbackProcessResult>> ActivityApi::processFeedbackPage(qint64 feedbackId,
                                                                                        qint64 courseId, qint64 page,
                                                                                        FormFields responses,
                                                                                        bool goPrevious)
{
    const std::shared_ptr<MoodleFeedbackApi> api = m_client.activityApi<MoodleFeedbackApi>();
    QCoro::Task<MoodleResult<FeedbackProcessResult>> sending =
        api->processPage(feedbackId, courseId, page, std::move(responses), goPrevious);
    co_return co_await std::move(sending);
}

QCoro::Task<MoodleResult<Unit>> ActivityApi::recordFeedbackView(qint64 feedbackId, qint64 courseId)
{
    QPointer<ElearningApiClient> self(&m_client);
    try {
        QCoro::Task<MoodleResult<MoodleCapabilities>> asking = m_client.getCapabilities();
        const MoodleResult<MoodleCapabilities> capabilities = co_await std::move(asking);
        if (capabilities.isError())
            co_return converted(MoodleResult<Unit>::fail(capabilities.error()));
        // Without the view function the call succeeds and sends nothing, so callers see no failure
        // for a record that cannot be made.
        if (!capabilities.value().supports(kFeedbackViewFunction))
            co_return MoodleResult<Unit>::ok({});
        // Thrown inside the try, so here a destroyed client ends as a failed result, while in
        // openFeedback the same exception reaches the caller.
        if (!self)
            throw StaleSessionException::instance();
        const std::shared_ptr<MoodleFeedbackApi> api = m_client.activityApi<MoodleFeedbackApi>();
        QCoro::Task<MoodleResult<Unit>> sending = api->recordView(feedbackId, courseId);
        const MoodleResult<Unit> sent = co_await std::move(sending);
        co_return converted(sent);
    } catch (...) {
        co_return MoodleResult<Unit>::fail(ApiFailure::fromException(std::current_exception()));
    }
}

} // namespace kelmor
