#pragma once
// The texts and rules the quiz pages share: time limits, countdowns, durations, dates and
// grades as the student reads them; the mode of the quiz page's main button; the outcome
// and the mark of a reviewed question.

#include "features/elearning/quiz/moodle_quiz_models.h"

#include <QList>
#include <QString>
#include <optional>

namespace kelmor::quiz_text {

// "Без лимита времени" below 1; "<m> мин." below an hour; "<h> ч. <m> мин." otherwise.
QString timeLimit(qint64 seconds);
// "mm:ss" with the minutes never capped; "00:00" below 1.
QString timer(qint64 seconds);
// "-" when either end is 0; "<m> мин. <s> сек." below an hour; "<h> ч. <m> мин." otherwise.
QString duration(qint64 start, qint64 finish);
// The local time of an epoch second, "dd.MM.yyyy в hh:mm"; "-" for 0.
QString date(qint64 seconds);
// The same without " в ": "dd.MM.yyyy hh:mm".
QString deadline(qint64 seconds);
// A real in its shortest exact decimal form, a whole value keeping ".0".
QString real(double value);

} // namespace kelmor::quiz_text

namespace kelmor {

// What the quiz page's main button does now, from the attempts and the access rules.
struct QuizEntryMode {
    std::optional<QuizAttempt> resumable; // the first attempt "inprogress" or "overdue"
    QStringList reasons;                  // the refusals of this mode
    bool permitted = true;
    QString label;
    bool continuing() const { return resumable.has_value(); }
};
QuizEntryMode quizEntryMode(const QList<QuizAttempt> &attempts, const std::optional<QuizAccessInformation> &access);

// What the preflight form must ask before an attempt opens.
struct QuizPreflightNeeds {
    enum class Kind { none, unsupported, dialog } kind = Kind::none;
    bool password = false;
    bool confirmTime = false;
};
QuizPreflightNeeds quizPreflightNeeds(const std::optional<QuizAccessInformation> &access, bool continuing);

enum class QuizQuestionOutcome { correct, incorrect, partiallyCorrect, neutral };
// From the ".que" element's whole class tokens, else from the first ".state" text.
QuizQuestionOutcome quizQuestionOutcome(const QString &html);
// "Правильно", "Неправильно", "Частично правильно", "Не оценено".
QString quizOutcomeLabel(QuizQuestionOutcome outcome);
// The trimmed text of the first ".grade", empty without one.
QString quizQuestionMark(const QString &html);

} // namespace kelmor
