#pragma once

// What the course bridge's views show: deadline texts, score colours and the link look,
// free of any view. Colours are named by their palette role ("blueText", "redSoft" …),
// so that every look maps them.

#include "core/time/date_time.h"
#include "features/eos_bridge/eos_bridge_models.h"

#include <QString>

#include <optional>

namespace kelmor::eos_presentation {

// "HH:mm" of the time in the local zone.
QString deadlineClock(const DateTime &at);
// "сегодня в 09:05", "завтра в 23:59", else "1 мая, 14:00" (past days too): the calendar
// days between the local dates of `now` and `at`.
QString formatDeadline(const DateTime &at, const DateTime &now);
// Less than 24 hours ahead, or already past.
bool isDeadlineSoon(const DateTime &at, const DateTime &now);
// At most 7 days ahead (past deadlines included): the lesson card's deadline chip.
bool isWithinChipRange(const DateTime &at, const DateTime &now);
// "<name> — <formatDeadline>".
QString deadlineLine(const EosDeadline &deadline, const DateTime &now);

// The role of a score fraction: "muted" without one, "green" from 0.7, "blueText" from
// 0.4, else "amber".
QString scoreColorRole(std::optional<double> fraction);

struct GradePillLook {
    QString text;                   // "7 из 10", "Нет оценки"
    std::optional<double> fraction; // clamped to 0..1; nothing without a grade or maximum
    QString colorRole;              // the text's role; the pill is it at 12 %, or "background"
    bool graded = false;
};
GradePillLook gradePillLook(std::optional<double> raw, std::optional<double> max);

struct CourseLinkLook {
    QString label;
    QString backgroundRole;
    QString textRole;
};
CourseLinkLook courseLinkLook(CourseLinkState state);

// What the lesson sheet says of a subject without a course; "" for linked states.
QString unlinkedMessage(CourseLinkState state);

} // namespace kelmor::eos_presentation
