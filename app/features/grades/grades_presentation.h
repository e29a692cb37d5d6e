#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kelmor {

struct GradeAttestation;
struct GradeSubject;

// How the grades section words and colours a subject's mark, its balls and the semester.
namespace grades_presentation {

// The colour pair of a mark: its soft background and its foreground.
enum class MarkTone {
    neutral, // page background, main text colour
    red,     // redSoft / red
    amber,   // amberSoft / amber
    blue,    // blueSoft / blueText
    green,   // greenSoft / green
};
QString toneName(MarkTone tone);

// The mark words are read in lower case with "ё" taken as "е".
// 2 for "неуд…", 5 "отлично", 4 "хорошо", 3 "удовл…", otherwise nothing.
std::optional<int> markPoints(const std::optional<QString> &description);
// A credit: "зач" without "не зач".
bool isPassed(const std::optional<QString> &description);
MarkTone markTone(const std::optional<QString> &description);

// A ball with two decimals, trailing zeros (and a bare point) dropped: 85.0 → "85",
// 85.25 → "85.25"; "-" when there is none.
QString formatBall(std::optional<double> ball);

// One attestation row: "Атт <n>", the bar's fill (0 … 1) or the over-limit note, and
// "<result> (от <min> до <max>)".
struct AttestationRow {
    QString label;
    bool overLimit = false;
    double fraction = 0;
    QString text;

    bool operator==(const AttestationRow &) const = default;
};
AttestationRow attestationRow(const GradeAttestation &attestation);

// One grade card.
struct GradeCard {
    QString subjectName;
    QString badge;
    bool largeBadge = false; // a badge text of at most two characters
    MarkTone tone = MarkTone::neutral;
    // The muted part of the subtitle; with a description the description follows it in
    // bold in the mark's foreground colour.
    QString subtitle;
    QString description; // "$" removed, trimmed; empty when there is none
    QString resultBall;
    QString semesterBall;
    std::optional<QString> examBall; // only when the subject has one
    QString date;                    // "Дата: dd.MM.yyyy", or empty
    QList<AttestationRow> attestations;

    bool operator==(const GradeCard &) const = default;
};
GradeCard gradeCard(const GradeSubject &subject);

// The summary card over the semester's rows.
struct GradeSummary {
    QString value;
    QString caption;
    QString detail;

    bool operator==(const GradeSummary &) const = default;
};
GradeSummary gradeSummary(const QList<GradeSubject> &subjects);

// For the view.
QVariantMap toVariant(const GradeCard &card, qint64 semester);
QVariantMap toVariant(const GradeSummary &summary);

} // namespace grades_presentation

} // namespace kelmor
