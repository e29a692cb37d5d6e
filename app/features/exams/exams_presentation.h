#pragma once

#include "core/time/date_time.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kelmor {

struct ExamItem;

// How the exams section orders, words and marks a semester's exams.
namespace exams_presentation {

// The date of an exam as the section counts it: none for a year before 1900.
std::optional<DateTime> realDate(const std::optional<DateTime> &date);

// Earliest real date first, exams without one after all dated ones; equal dates keep
// their stored order.
QList<ExamItem> ordered(QList<ExamItem> exams);

// One exam card. `now` is the device's local time.
struct ExamCard {
    QString subjectName;
    QString kafedra; // trimmed; empty when blank
    QString details; // time and place joined by " · "; empty when neither exists
    QString teacher; // "Преподаватель: <name>", or empty
    bool hasDate = false;
    QString day;     // "20"
    QString month;   // "янв"
    QString weekday; // "пн"
    bool past = false;

    bool operator==(const ExamCard &) const = default;
};
ExamCard examCard(const ExamItem &exam, const DateTime &now);

// The card above the exams.
struct Countdown {
    bool anyDate = false; // without one the card leads with the "no date" icon
    QString number;       // the days to the first exam, or "✓" when all lie behind
    QString title;
    QString session;

    bool operator==(const Countdown &) const = default;
};
// `exams` in the order the list shows them.
Countdown countdown(const QList<ExamItem> &exams, const DateTime &now);

QVariantMap toVariant(const ExamCard &card);
QVariantMap toVariant(const Countdown &countdown);

} // namespace exams_presentation

} // namespace kelmor
