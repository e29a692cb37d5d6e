#pragma once

// The quiz calls of the Moodle client: the access rules and the start of an attempt
// (MoodleQuizAccessApi), and the open attempt's pages, saves, finish and summary
// (MoodleQuizAttemptApi). Both send through the client's transport and keep no state but
// the order of writes.

#include "core/async/serial_queue.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/quiz/moodle_quiz_models.h"
#include "features/elearning/quiz/quiz_attempt_api.h"

#include <QCoro/QCoroTask>

#include <map>
#include <memory>

namespace kelmor {

// What an attempt request fails with when Moodle refused the quiz password it carried.
const QString &quizPasswordRefused();

class MoodleQuizAccessApi {
public:
    explicit MoodleQuizAccessApi(MoodleTransport post);

    // "mod_quiz_get_quiz_access_information" with "quizid" and "attemptid".
    QCoro::Task<MoodleResult<QuizAccessInformation>> getAccessInformation(qint64 quizId, qint64 attemptId);
    // "mod_quiz_start_attempt" with "quizid" and the preflight fields. An attempt with an id
    // above 0 is the result; otherwise a validation failure with the first warning's message,
    // or "Moodle не создал попытку теста.". A refusal of the preflight data that held the
    // password fails with quizPasswordRefused().
    QCoro::Task<MoodleResult<QuizAttempt>> startAttempt(qint64 quizId, QuizPreflightData preflight);

private:
    MoodleTransport m_post;
};

// Saves and finishes of one attempt reach the site one after another, in the order they
// were asked for, whoever asks; a failed write never holds up the next one, and attempts
// do not wait for each other. Reads are not queued.
class MoodleQuizAttemptApi final : public QuizAttemptApi {
public:
    explicit MoodleQuizAttemptApi(MoodleTransport post);

    // "attemptid", "page", the preflight fields; a refused password fails as the start does.
    QCoro::Task<MoodleResult<Json>> getAttemptData(qint64 attemptId, qint64 page, QuizPreflightData preflight) override;
    // "mod_quiz_save_attempt" with the answer fields.
    QCoro::Task<MoodleResult<QuizSaveResult>> saveQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                              QuizPreflightData preflight) override;
    // "mod_quiz_process_attempt" with the answer fields, "finishattempt" = "1" and
    // "timeup" = "1" or "0".
    QCoro::Task<MoodleResult<QuizFinishResult>> finishQuizAttempt(qint64 attemptId, OrderedTextMap answers,
                                                                  QuizPreflightData preflight,
                                                                  bool timeUp) override;
    // "mod_quiz_get_attempt_summary" with "attemptid" and the preflight fields, unchanged.
    QCoro::Task<MoodleResult<Json>> getAttemptSummary(qint64 attemptId, QuizPreflightData preflight);

    // "attemptid", then "data[i][name]" and "data[i][value]" per answer, then the preflight.
    static FormFields answerParameters(qint64 attemptId, const OrderedTextMap &answers,
                                       const QuizPreflightData &preflight);

    // Attempts with a write queued or running.
    qsizetype queuedAttempts() const { return qsizetype(m_writeTails->size()); }

private:
    using Tails = std::map<qint64, std::shared_ptr<async::SerialQueue>>;

    template <typename T>
    QCoro::Task<T> serialize(qint64 attemptId, std::function<QCoro::Task<T>()> write);

    MoodleTransport m_post;
    std::shared_ptr<Tails> m_writeTails = std::make_shared<Tails>();
};

} // namespace kelmor
