#pragma once

// What the grants screen shows of the stored rows: the money texts, whether an assignment
// is under way, its status chip and the cards' values.

#include "core/time/date_time.h"
#include "features/grants/grants_schema.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace kelmor::grants_presentation {

// Roubles with the kopecks rounded half away from zero, the digits grouped by three with
// no-break spaces, ",kk" only when there are kopecks, then " ₽" (no-break). `withSign`
// puts "+" first; otherwise a negative amount starts with "−" (U+2212).
QString kelmMoney(double amount, bool withSign = false);

// Under way at `now`: no end, or an end not before now and a start (if any) not after it.
// Dates are stored at the midnight their day starts, so an assignment ends as its last day
// begins.
bool isCurrent(const GrantAssignment &assignment, const DateTime &now);

// The status as sent (outer spaces removed), or "Действует"/"Завершена".
QString chipText(const GrantAssignment &assignment, bool current);

// A status that says the grant is stopped (cancelled, ended, suspended, annulled, refused),
// in any letter case: the chip then takes the amber pair instead of the green one.
bool isStopped(const QString &chip);

// "янв" … "дек", in the genitive where the day comes first ("мая").
QString monthAbbreviation(int month);

// "dd.MM.yyyy" of a stored local date, or `missing`.
QString shortDate(const std::optional<DateTime> &date, const QString &missing);

// {name, period, current (" · сейчас" follows the period), chip, stopped, direction, amount}
QVariantMap assignmentCard(const GrantAssignment &assignment, const DateTime &now);
// {type, hasDate, date, day, month, amount}
QVariantMap paymentCard(const GrantPayment &payment);
// {name, category, journalDate}
QVariantMap candidateCard(const GrantCandidate &candidate);

} // namespace kelmor::grants_presentation
