#pragma once

// One open quiz attempt on the student's side: the local draft restored at start, the
// countdown, the page of questions, the answers with their saves (typed text 1500 ms after
// the last change, a choice at once), page moves only after a save the site confirmed and
// read back, and the automatic finish when time is up. It belongs to the owner signed in
// when it was made: a job keeps what it gets only while the session it began in is still
// current (an answer for a session that has ended is neither kept nor stored), and once
// that owner goes (a logout, another student) it stops its countdown and pending text save
// and takes nothing more. The same owner signed in again goes on with it.

#include "core/async/deferred.h"
#include "core/async/serial_queue.h"
#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "features/elearning/quiz/moodle_question_parser.h"
#include "features/elearning/quiz/quiz_attempt_api.h"
#include "features/elearning/quiz/quiz_draft_store.h"

#include <QObject>

#include <memory>
#include <optional>

namespace kelmor {

// The key of an attempt: equal attempt ids, time limits, deadlines and preflight entries
// (in any order) select the same attempt.
struct QuizAttemptFamilyParam {
    QuizAttempt attempt;
    qint64 timeLimit = 0; // seconds, 0 = none
    qint64 deadline = 0;  // epoch seconds, 0 = none
    QuizPreflightData preflight;

    bool operator==(const QuizAttemptFamilyParam &other) const;
    // "<attempt id>/<time limit>/<deadline>/<preflight entries sorted>".
    QString familyKey() const;
};

enum class QuizSubmissionStatus { idle, submitting, submitted, failed };

struct QuizAttemptState {
    QuizAttempt attempt;
    bool isLoading = false;
    std::optional<QString> error;
    QList<QuizQuestion> questions;
    QList<ParsedQuestion> parsedQuestions;
    qint64 currentPage = 0;
    // Moodle said no page follows the current one.
    bool lastPage = false;
    OrderedTextMap userAnswers;
    qint64 secondsRemaining = 0;
    bool isTimeUp = false;
    QuizSubmissionStatus submissionStatus = QuizSubmissionStatus::idle;
    std::optional<QString> submissionError;
};

class QuizAttemptNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString noQuestionsMessage = QStringLiteral("На этой странице нет вопросов.");
    static inline const QString loadFailedMessage =
        QStringLiteral("Не удалось загрузить вопросы. Пожалуйста, проверьте интернет.");
    static inline const QString notConfirmedMessage = QStringLiteral("Ответы не подтверждены сервером. Переход отменён.");
    static inline const QString finishNotConfirmedMessage =
        QStringLiteral("Moodle не подтвердил завершение. Черновик сохранён.");
    static inline const QString finishFailedMessage =
        QStringLiteral("Не удалось подтвердить завершение. Черновик сохранён.");
    static constexpr Duration textSaveDelay = milliseconds(1500);

    // Starts at once: restores the draft, starts the countdown and loads the page, or
    // finishes the attempt when its time is already over.
    QuizAttemptNotifier(std::shared_ptr<SessionScope> scope, std::shared_ptr<QuizAttemptApi> api,
                        std::shared_ptr<Preferences> preferences, std::shared_ptr<Scheduler> scheduler,
                        QuizAttemptFamilyParam key, QObject *parent = nullptr);
    ~QuizAttemptNotifier() override;

    const QuizAttemptState &state() const { return m_state; }
    // Completes when the start-up work is done.
    QCoro::Task<> initialized() const;

    QCoro::Task<> loadPage(qint64 page);
    void updateAnswerLocally(const QString &name, const QString &value, bool isText = false);
    QCoro::Task<bool> saveAnswersToServer();
    QCoro::Task<bool> nextPage();
    QCoro::Task<bool> prevPage();
    QCoro::Task<> autoSubmitQuiz();
    QCoro::Task<PreferencesWrite> clearLocalDraft();
    // Stops the countdown and the pending text save.
    void dispose();

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> startUp();
    // Reports whether time is already up.
    bool startCountdown();
    void tick();
    void scheduleTick();
    QCoro::Task<bool> saveStep();
    QCoro::Task<bool> readPageBack(qint64 page);
    QCoro::Task<bool> movePage(qint64 delta);
    void setState(QuizAttemptState state);
    qint64 nowSeconds() const;
    // The owner went: the attempt takes nothing more.
    void ownerGone();
    // What a job carries across its waits: the session it began in; nothing once the
    // owner has gone.
    std::optional<SessionSnapshot> sessionTicket() const;
    // The job that took `ticket` may keep its answer.
    bool holds(const std::optional<SessionSnapshot> &ticket) const;

    OwnerBinding m_owner;
    bool m_ownerGone = false;
    std::shared_ptr<QuizAttemptApi> m_api;
    QuizDraftStore m_drafts;
    std::shared_ptr<Scheduler> m_scheduler;
    qint64 m_timeLimit = 0;
    qint64 m_deadline = 0;
    QuizPreflightData m_preflight;
    QuizAttemptState m_state;
    TimerHandle m_countdown;
    TimerHandle m_textSave;
    qint64 m_end = 0; // the countdown's end in epoch seconds
    async::SerialQueue m_saveChain;
    qint64 m_localRevision = 0;
    bool m_refreshPending = false;
    async::Deferred<void> m_initialized;
};

// Every open attempt by its key; kept alive until logout, which disposes them all.
extern const state::ProviderFamily<QuizAttemptNotifier, QuizAttemptFamilyParam> quizAttemptProvider;

} // namespace kelmor
