#pragma once

// The choice's and the questionnaire's calls of the Moodle client (defined in
// elearning_choice_feedback.cpp): each forwards to the activity's API object (MoodleChoiceApi,
// MoodleFeedbackApi) on the client's bound transport.

#include "features/elearning/activities/choice_api.h"
#include "features/elearning/activities/feedback_api.h"
#include "features/elearning/client/elearning_api_client.h"

#include <QCoro/QCoroTask>
#include <QSet>

namespace kelmor {

// Reached as client.roomApi<ActivityApi>(); it lives as long as its client.
class ActivityApi {
public:
    explicit ActivityApi(ElearningApiClient &client);

    // The choice with its options (choice_api.h); failures pass on unchanged.
    QCoro::Task<MoodleResult<MoodleChoice>> getChoice(qint64 choiceId, qint64 courseId);
    // The student's answer and the view record; every error arrives as an ApiFailure.
    QCoro::Task<MoodleResult<Unit>> submitChoiceResponse(qint64 choiceId, QSet<qint64> optionIds);
    QCoro::Task<MoodleResult<Unit>> recordChoiceView(qint64 choiceId);
    // The questionnaire (feedback_api.h), refused with `forbidden` unless the site allows
    // every function filling it needs.
    QCoro::Task<MoodleResult<FeedbackSession>> openFeedback(qint64 feedbackId, qint64 courseId);
    QCoro::Task<MoodleResult<FeedbackPage>> getFeedbackPage(qint64 feedbackId, qint64 courseId, qint64 page);
    // `responses` are the fields of buildFeedbackResponses.
    QCoro::Task<MoodleResult<FeedbackProcessResult>> processFeedbackPage(qint64 feedbackId, qint64 courseId,
                                                                        qint64 page, FormFields responses,
                                                                        bool goPrevious);
    // Nothing is sent when the site does not allow the view record; every error arrives as
    // an ApiFailure.
    QCoro::Task<MoodleResult<Unit>> recordFeedbackView(qint64 feedbackId, qint64 courseId);

private:
    ElearningApiClient &m_client;
};

} // namespace kelmor
