#pragma once

// The quiz calls of the Moodle client (defined in elearning_quiz.cpp): the course's quizzes,
// the student's attempts and best grade, the access rules, the start of an attempt, the open
// attempt through the client's MoodleQuizAttemptApi (moodle_quiz_api.h) and the review.

#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/quiz/moodle_quiz_models.h"
#include "features/elearning/quiz/quiz_attempt_api.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <optional>

namespace kelmor {

// Reached as client.roomApi<QuizApi>() (or sharedRoomApi<QuizApi>(client), where the attempt
// state machine keeps it as its QuizAttemptApi); it lives as long as its client.
class QuizApi final : public QuizAttemptApi {
public:
    explicit QuizApi(ElearningApiClient &client);

    // The course's quizzes, the student's attempts of a quiz (all states) and the best
    // grade (the reply when its "hasgrade" is true, else nothing). Every error, stale
    // sessions included, comes back converted to an ApiFailure.
    QCoro::Task<Result<QList<MoodleQuiz>, ApiFailure>> getQuizzes(qint64 courseId);
    QCoro::Task<Result<QList<QuizAttempt>, ApiFailure>> getUserAttempts(qint64 quizId);
    QCoro::Task<Result<std::optional<Json>, ApiFailure>> getUserBestGrade(qint64 quizId);
    // The access rules for the resumable attempt (0 when there is none); nothing, without a
    // request, when the site does not allow the function. Nothing converted.
    QCoro::Task<MoodleResult<std::optional<QuizAccessInformation>>> getQuizAccessInformation(qint64 quizId,
                                                                                             qint64 attemptId);
    QCoro::Task<Result<QuizAttempt, ApiFailure>> startAttempt(qint64 quizId, QuizPreflightData preflight);

    // The open attempt, through the client's MoodleQuizAttemptApi (writes of one attempt
    // in order); results and errors unchanged.
    QCoro::Task<MoodleResult<Json>> getAttemptData(qint64 attemptId, qint64 page, QuizPreflightData preflight) override;
    QCoro::Task<MoodleResult<QuizSaveResult>> saveQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                              QuizPreflightData preflight) override;
    QCoro::Task<MoodleResult<QuizFinishResult>> finishQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                                  QuizPreflightData preflight,
                                                                  bool timeUp = false) override;
    QCoro::Task<MoodleResult<Json>> getAttemptSummary(qint64 attemptId, QuizPreflightData preflight);
    // "mod_quiz_get_attempt_review"; the reply is kept under "quiz_review_<id>" when the
    // session it was asked in is still current (a stale one throws).
    QCoro::Task<MoodleResult<Json>> getAttemptReview(qint64 attemptId);

private:
    ElearningApiClient &m_client;
};

} // namespace kelmor
