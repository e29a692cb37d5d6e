#pragma once

#include "core/json/json.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/quiz/moodle_quiz_models.h"

#include <QCoro/QCoroTask>

namespace kelmor {

// What the attempt state machine talks to the site through.
class QuizAttemptApi {
public:
    virtual ~QuizAttemptApi() = default;

    // The reply of "mod_quiz_get_attempt_data" for one page (from 0), unchanged.
    virtual QCoro::Task<MoodleResult<Json>> getAttemptData(qint64 attemptId, qint64 page,
                                                           QuizPreflightData preflight) = 0;
    virtual QCoro::Task<MoodleResult<QuizSaveResult>> saveQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                                      QuizPreflightData preflight) = 0;
    virtual QCoro::Task<MoodleResult<QuizFinishResult>> finishQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                                          QuizPreflightData preflight,
                                                                          bool timeUp) = 0;
};

} // namespace kelmor
