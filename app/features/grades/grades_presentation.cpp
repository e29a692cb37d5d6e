/*
 * Turns grade rows into the texts, tones and numbers of the grades screen. The mark arrives as
 * free text, so markPoints(), isPassed() and markTone() look for word fragments in its lower-cased
 * form, and cards and summary both build on them. gradeCard() makes the card of one subject,
 * gradeSummary() condenses the whole semester, and toVariant() turns either into a map for QML.
 */
#include "features/grades/grades_presentation.h"

#include "core/utils/kelmor_date_utils.h"
#include "features/grades/grades_schema.h"

#include <QRegularExpression>

#include <algorithm>

namespace kelmor::grades_presentation {

namespace {

QString markWords(const std::optional<QString> &description)
{
    // Lower case and "е" for "ё" let one fragment match several spellings: "Зачёт" becomes
    // "зачет".
    return description.value_or(QString()).toLower().replace(u'ё', u'е');
}

QString withoutDollars(const std::optional<QString> &description)
{
    return description.value_or(QString()).remove(u'$').trimmed();
}

bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

QVariant ballOrNull(const std::optional<QString> &text)
{
    // An invalid QVariant keeps "no exam ball" apart from a text, even an empty one.
    return text ? QVariant(*text) : QVariant();
}

} // namespace

QString toneName(MarkTone tone)
{
    switch (tone) {
    case MarkTone::red:
        return QStringLiteral("red");
    case MarkTone::amber:
        return QStringLiteral("amber");
    case MarkTone::blue:
        return QStringLiteral("blue");
    case MarkTone::green:
        return QStringLiteral("green");
    case MarkTone::neutral:
        break;
    }
    return QStringLiteral("neutral");
}

std::optional<int> markPoints(const std::optional<QString> &description)
{
    const QString words = markWords(description);
    // Must come before "удовл": "неудовлетворительно" holds both fragments and would otherwise
    // score 3.
    if (words.contains(u"неуд"))
        return 2;
    if (words.contains(u"отлично"))
        return 5;
    if (words.contains(u"хорошо"))
        return 4;
    if (words.contains(u"удовл"))
        return 3;
    return std::nullopt;
}

bool isPassed(const std::optional<QString> &description)
{
    const QString words = markWords(description);
    // "Не зачтено" holds "зач" as well, so the first test alone would take it for a pass.
    return words.contains(u"зач") && !words.contains(u"не зач");
}

// Failures and absences are tested first, then the points, and a pass last. So "не зачтено" is
// red, "хорошо" blue, "зачтено" green, and an empty text neutral.
MarkTone markTone(const std::optional<QString> &description)
{
    const QString words = markWords(description);
    // "Неявка" is written without the space too.
    if (words.contains(u"не зач") || words.contains(u"не яв") || words.contains(u"неяв"))
        return MarkTone::red;
    switch (markPoints(description).value_or(0)) {
    case 2:
        return MarkTone::red;
    case 3:
        return MarkTone::amber;
    case 4:
        return MarkTone::blue;
    case 5:
        return MarkTone::green;
    default:
        break;
    }
    return isPassed(description) ? MarkTone::green : MarkTone::neutral;
}

QString formatBall(std::optional<double> ball)
{
    if (!ball)
        return QStringLiteral("-");
    // The text has two decimals by the time it is matched, so the point shields the zeros of the
    // whole part: "100.00" becomes "100", "4.50" becomes "4.5" and "0.00" becomes "0".
    static const QRegularExpression trailingZeros(QStringLiteral("\\.?0+$"));
    QString text = QString::number(*ball, 'f', 2);
    const QRegularExpressionMatch match = trailingZeros.match(text);
    if (match.hasMatch())
        text.remove(match.capturedStart(), match.capturedLength());
    return text;
}

AttestationRow attestationRow(const GradeAttestation &attestation)
{
    AttestationRow row;
    row.label = QStringLiteral("Атт ")
        + (attestation.numAttestation ? QString::number(*attestation.numAttestation) : QStringLiteral("?"));
    const std::optional<double> &result = attestation.resultBall;
    const std::optional<double> &maximum = attestation.maximumBall;
    // A missing or non-positive maximum gives neither a limit nor a fraction, which also rules out
    // division by zero. A result of 12 with maximum 10 is over the limit and its fraction is held
    // at 1.0; 7.5 gives 0.75.
    row.overLimit = result && maximum && *maximum > 0 && *result > *maximum;
    if (result && maximum && *maximum > 0)
        row.fraction = std::clamp(*result / *maximum, 0.0, 1.0);
    row.text = formatBall(result) + QStringLiteral(" (от ") + formatBall(attestation.minimumBall)
        + QStringLiteral(" до ") + formatBall(maximum) + u')';
    return row;
}

GradeCard gradeCard(const GradeSubject &subject)
{
    GradeCard card;
    card.subjectName = subject.subjectName;
    card.description = withoutDollars(subject.markDescription);
    card.tone = markTone(subject.markDescription);

    // A present exam total wins over the semester total even when it is 0; the subtitle then names
    // no total, as it wants a value above 0.
    const std::optional<double> finalBall = subject.totalBallExam ? subject.totalBallExam : subject.totalBall;
    // Points come first, then a pass, then a dot for other mark text; the current ball shows only
    // without mark text. "Отлично" gives "5", "не явился" gives "•".
    if (const std::optional<int> points = markPoints(subject.markDescription))
        card.badge = QString::number(*points);
    else if (isPassed(subject.markDescription))
        card.badge = QStringLiteral("зач");
    else if (!card.description.isEmpty())
        card.badge = QStringLiteral("•");
    else
        card.badge = formatBall(subject.currentBall);
    // "5" and "85" count as large, "зач" and "72.5" do not.
    card.largeBadge = card.badge.size() <= 2;

    const QString controlType = subject.controlType;
    if (!card.description.isEmpty()) {
        card.subtitle = controlType;
        if (finalBall && *finalBall > 0)
            card.subtitle += QStringLiteral(" · Итог: ") + formatBall(finalBall);
        card.subtitle += QStringLiteral(" · ");
    } else {
        card.subtitle = controlType + QStringLiteral(" · текущий балл ") + formatBall(subject.currentBall);
    }

    card.resultBall = formatBall(subject.currentBall);
    card.semesterBall = formatBall(subject.totalBall);
    if (subject.totalBallExam)
        card.examBall = formatBall(subject.totalBallExam);
    if (subject.markDate)
        card.date = QStringLiteral("Дата: ") + shortDate(subject.markDate->toLocal());
    for (const GradeAttestation &attestation : subject.attestations)
        card.attestations.append(attestationRow(attestation));
    return card;
}

GradeSummary gradeSummary(const QList<GradeSubject> &subjects)
{
    int marked = 0;
    int pointsTotal = 0;
    int passed = 0;
    int withBall = 0;
    double ballTotal = 0;
    // Marks and current balls are collected side by side. A pass without points counts in `passed`
    // but stays out of the mean.
    for (const GradeSubject &subject : subjects) {
        if (const std::optional<int> points = markPoints(subject.markDescription)) {
            ++marked;
            pointsTotal += *points;
        }
        if (isPassed(subject.markDescription))
            ++passed;
        if (isBlank(subject.markDescription) && subject.currentBall) {
            ++withBall;
            ballTotal += *subject.currentBall;
        }
    }
    // A single mark with points is enough for the mean mark to win over the current balls.
    if (marked > 0) {
        QString detail = QString::number(marked) + QStringLiteral(" с оценкой");
        if (passed > 0)
            detail += QStringLiteral(" · ") + QString::number(passed) + QStringLiteral(" зачтено");
        // Marks 5, 4 and 4 make 13 / 3, shown as "4,3"; without the cast integer division would
        // give 4.
        const QString mean = QString::number(double(pointsTotal) / marked, 'f', 1).replace(u'.', u',');
        return {mean, QStringLiteral("средняя оценка"), detail};
    }
    // Current balls of 70 and 81 give "75.5"; subjects without a ball do not lower the mean.
    if (withBall > 0)
        return {formatBall(ballTotal / withBall), QStringLiteral("средний текущий балл"),
                QStringLiteral("итоговых оценок пока нет")};
    return {QStringLiteral("—"), QStringLiteral("итогов пока нет"),
            QString::number(subjects.size()) + QStringLiteral(" дисциплин в семестре")};
}

// GradesController compares these maps to detect a change, so a card field missing here could
// change without rowsChanged.
QVariantMap toVariant(const GradeCard &card, qint64 semester)
{
    QVariantList attestations;
    for (const AttestationRow &row : card.attestations)
        attestations << QVariantMap{{QStringLiteral("label"), row.label},
                                    {QStringLiteral("overLimit"), row.overLimit},
                                    {QStringLiteral("fraction"), row.fraction},
                                    {QStringLiteral("text"), row.text}};
    return {{QStringLiteral("subjectName"), card.subjectName},
            {QStringLiteral("badge"), card.badge},
            {QStringLiteral("largeBadge"), card.largeBadge},
            {QStringLiteral("tone"), toneName(card.tone)},
            {QStringLiteral("subtitle"), card.subtitle},
            {QStringLiteral("description"), card.description},
            {QStringLiteral("resultBall"), card.resultBall},
            {QStringLiteral("semesterBall"), card.semesterBall},
            {QStringLiteral("examBall"), ballOrNull(card.examBall)},
            {QStringLiteral("date"), card.date},
            {QStringLiteral("attestations"), attestations},
            {QStringLiteral("semester"), semester}};
}

QVariantMap toVariant(const GradeSummary &summary)
{
    return {{QStringLiteral("value"), summary.value},
            {QStringLiteral("caption"), summary.caption},
            {QStringLiteral("detail"), summary.detail}};
}

} // namespace kelmor::grades_presentation
