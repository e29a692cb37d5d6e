/*
 * Turns epoch seconds, real values, attempts with their access rules and a reviewed question's
 * HTML into the wording and the small decisions of the quiz pages. No function keeps anything
 * between calls, so they can be called in any order. The dates share one local-time formatter,
 * while the outcome and the mark each parse the question's HTML afresh. Absent input, such as a
 * zero time, missing access rules or HTML without the expected element, gives a fixed fallback
 * rather than an error.
 */
#include "features/elearning/quiz/quiz_screen_texts.h"

#include "core/html/html.h"
#include "core/json/loose_values.h"
#include "core/time/date_time.h"

namespace kelmor::quiz_text {

namespace {

// Two is a minimum width, not a limit: 5 gives "05", while 125 stays "125", which the minutes of
// timer() rely on.
QString quizTwoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

QString quizLocalStamp(qint64 seconds, const QString &between)
{
    const DateTime at = DateTime::fromMillisecondsSinceEpoch(seconds * 1000, false);
    return quizTwoDigits(at.day()) + u'.' + quizTwoDigits(at.month()) + u'.' + QString::number(at.year()) + between
           + quizTwoDigits(at.hour()) + u':' + quizTwoDigits(at.minute());
}

} // namespace

QString timeLimit(qint64 seconds)
{
    if (seconds < 1)
        return QStringLiteral("Без лимита времени");
    const qint64 minutes = seconds / 60;
    // Whole minutes, rounded down: 59 seconds read as 0 minutes, and 5400 seconds make 90 minutes,
    // shown as 1 hour 30 minutes.
    if (minutes < 60)
        return QStringLiteral("%1 мин.").arg(minutes);
    return QStringLiteral("%1 ч. %2 мин.").arg(minutes / 60).arg(minutes % 60);
}

QString timer(qint64 seconds)
{
    if (seconds < 1)
        return QStringLiteral("00:00");
    // The minutes are not folded into hours: 3725 seconds give "62:05".
    return quizTwoDigits(seconds / 60) + u':' + quizTwoDigits(seconds % 60);
}

QString duration(qint64 start, qint64 finish)
{
    if (start == 0 || finish == 0)
        return QStringLiteral("-");
    const qint64 span = finish - start;
    const qint64 minutes = span / 60;
    // The remainder of a negative number is negative in C++, so adding 60 and reducing again keeps
    // the seconds within 0 to 59 whichever end is later.
    const qint64 seconds = ((span % 60) + 60) % 60;
    if (minutes < 60)
        return QStringLiteral("%1 мин. %2 сек.").arg(minutes).arg(seconds);
    // From an hour on the seconds are dropped: a span of 3725 seconds is 62 minutes and reads as 1
    // hour 2 minutes.
    return QStringLiteral("%1 ч. %2 мин.").arg(minutes / 60).arg(minutes % 60);
}

QString date(qint64 seconds)
{
    if (seconds == 0)
        return QStringLiteral("-");
    return quizLocalStamp(seconds, QStringLiteral(" в "));
}

QString deadline(qint64 seconds) { return quizLocalStamp(seconds, QStringLiteral(" ")); }

QString real(double value) { return json::textForm(Json(value)); }

} // namespace kelmor::quiz_text

namespace kelmor {

// The resumable attempt is looked for first, because the reasons, the permission and the label all
// depend on whether the button continues or starts anew. Without access information the mode stays
// permitted, with no reasons.
QuizEntryMode quizEntryMode(const QList<QuizAttempt> &attempts, const std::optional<QuizAccessInformation> &access)
{
    QuizEntryMode mode;
    for (const QuizAttempt &attempt : attempts) {
        if (attempt.isResumable()) {
            mode.resumable = attempt;
            break;
        }
    }
    if (access) {
        mode.reasons = access->preventaccessreasons;
        // Refusals of a new attempt count only when there is none to resume; the general access
        // refusals above count in both cases.
        if (!mode.continuing())
            mode.reasons += access->preventnewattemptreasons;
        mode.permitted = mode.continuing() ? access->canContinueAttempt() : access->canStartNewAttempt();
    }
    if (mode.continuing() && mode.resumable->state == u"overdue")
        mode.label = QStringLiteral("Отправить просроченную попытку");
    else
        mode.label = mode.continuing() ? QStringLiteral("Продолжить попытку") : QStringLiteral("Начать тестирование");
    return mode;
}

QuizPreflightNeeds quizPreflightNeeds(const std::optional<QuizAccessInformation> &access, bool continuing)
{
    QuizPreflightNeeds needs;
    if (!access || !access->ispreflightcheckrequired)
        return needs;
    needs.password = access->requiresPassword();
    needs.confirmTime = access->requiresTimeLimitConfirmation() && !continuing;
    // A check that is required but asks for neither a password nor a time confirmation has no form
    // here, hence its own kind. Kind::none is left to the early return above.
    needs.kind = needs.password || needs.confirmTime ? QuizPreflightNeeds::Kind::dialog
                                                     : QuizPreflightNeeds::Kind::unsupported;
    return needs;
}

QuizQuestionOutcome quizQuestionOutcome(const QString &html)
{
    const std::unique_ptr<html::Document> document = html::parseFragment(html);
    if (!document)
        return QuizQuestionOutcome::neutral;
    if (const html::Node *question = document->querySelector(u".que")) {
        if (question->hasClass(u"correct"))
            return QuizQuestionOutcome::correct;
        if (question->hasClass(u"incorrect"))
            return QuizQuestionOutcome::incorrect;
        if (question->hasClass(u"partiallycorrect"))
            return QuizQuestionOutcome::partiallyCorrect;
    }
    // Reached also when a ".que" element exists but carries none of the three outcome classes.
    if (const html::Node *state = document->querySelector(u".state")) {
        const QString text = state->textContent().toLower();
        // The word for "incorrect" contains the word for "correct", so a match on the shorter one
        // counts only when the longer one is absent.
        const bool wrong = text.contains(u"неправильно");
        if (text.contains(u"правильно") && !wrong)
            return QuizQuestionOutcome::correct;
        if (wrong)
            return QuizQuestionOutcome::incorrect;
        if (text.contains(u"частично"))
            return QuizQuestionOutcome::partiallyCorrect;
    }
    return QuizQuestionOutcome::neutral;
}

QString quizOutcomeLabel(QuizQuestionOutcome outcome)
{
    switch (outcome) {
    case QuizQuestionOutcome::correct:
        return QStringLiteral("Правильно");
    case QuizQuestionOutcome::incorrect:
        return QStringLiteral("Неправильно");
    case QuizQuestionOutcome::partiallyCorrect:
        return QStringLiteral("Частично правильно");
    case QuizQuestionOutcome::neutral:
        break;
    }
    return QStringLiteral("Не оценено");
}

QString quizQuestionMark(const QString &html)
{
    const std::unique_ptr<html::Document> document = html::parseFragment(html);
    const html::Node *grade = document ? document->querySelector(u".grade") : nullptr;
    // The element belongs to the document, so its text is copied out before the document goes out
    // of scope.
    return grade ? grade->textContent().trimmed() : QString();
}

} // namespace kelmor
