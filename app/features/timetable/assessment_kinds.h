#pragma once

#include "core/time/date_time.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kelmor {

// The fixed assessment kinds, in the order every result lists them.
namespace assessment_kind {
inline const QString brk = QStringLiteral("БРК");
inline const QString credit = QStringLiteral("Зачёт");
inline const QString gradedCredit = QStringLiteral("Зачёт с оценкой");
inline const QString exam = QStringLiteral("Экзамен");
} // namespace assessment_kind

// The assessment kinds a free-text form of control names ("Дифференцированный зачет",
// "экз.", "БРК" …): at most one of each, "БРК" first, then the credit ("Зачёт" or
// "Зачёт с оценкой", never both), then "Экзамен". A consultation ("Консультация перед
// экзаменом") is never an assessment. Nothing for null or text without a kind.
QStringList assessmentKinds(const std::optional<QString> &text);

// The local midnight of a day key "dd.MM.yyyy"; nothing unless the key is the canonical
// key of a real calendar day ("5.1.2026" and "31.02.2025" are not).
std::optional<DateTime> parseTimetableDate(const QString &key);

// Assessment terms run from 1 September to 31 January and from 1 February to 31 August;
// a term is named by its first day at local midnight. The term holding the date (read
// in the date's own calendar components).
DateTime assessmentTerm(const DateTime &date);
// The term after the one starting on `termStart`.
DateTime nextAssessmentTerm(const DateTime &termStart);
// The semester number of the term starting on `start`, when `current` is the semester of
// the term holding `now`: one more or less per term after or before. May be 0 or less.
int semesterForTerm(int current, const DateTime &now, const DateTime &start);

} // namespace kelmor
