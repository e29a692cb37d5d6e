/*
 * Formats stored grant rows into the texts and flags of the screen's three kinds of card. The card
 * functions combine the small helpers for money, dates and status, and return maps whose keys the
 * view reads by name. Nothing here reads the clock: the caller passes the time in, so the same row
 * and time give the same card.
 */
#include "features/grants/grants_presentation.h"

#include <QStringList>

#include <array>
#include <cmath>

namespace kelmor::grants_presentation {

namespace {

const QChar kNoBreakSpace(0x00A0);
const QChar kMinusSign(0x2212);

} // namespace

QString kelmMoney(double amount, bool withSign)
{
    // Rounding to whole kopecks comes before the split, so a carry reaches the roubles: 9.999
    // becomes 1000 kopecks and shows as 10, not as 9 with 100 kopecks. The sign is dropped here
    // and put back at the end.
    const long long kopecks = std::llround(std::fabs(amount) * 100.0);
    const QString digits = QString::number(kopecks / 100);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A space goes in wherever the digits still to come are a multiple of three: for 1234567
        // that is before index 1 (six left) and index 4 (three left), giving 1 234 567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += kNoBreakSpace;
        grouped += digits.at(i);
    }
    // Padding to two digits keeps 5 kopecks as ",05" instead of ",5".
    if (const long long rest = kopecks % 100; rest > 0)
        grouped += u',' + QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
    QString sign;
    if (withSign)
        sign = QStringLiteral("+");
    else if (amount < 0)
        sign = kMinusSign;
    return sign + grouped + kNoBreakSpace + QStringLiteral("₽");
}

bool isCurrent(const GrantAssignment &assignment, const DateTime &now)
{
    // Without an end the start is not looked at, so an open-ended assignment counts as current
    // even before it begins.
    if (!assignment.dateEnd)
        return true;
    // With an end of 30 June 00:00, the assignment is current at that very moment and no longer at
    // 09:00 the same day.
    return !assignment.dateEnd->isBefore(now) && (!assignment.dateStart || !assignment.dateStart->isAfter(now));
}

QString chipText(const GrantAssignment &assignment, bool current)
{
    // Trimming first makes a status of spaces count as none, and the current flag then picks the
    // word.
    const QString status = assignment.status.value_or(QString()).trimmed();
    if (!status.isEmpty())
        return status;
    return current ? QStringLiteral("Действует") : QStringLiteral("Завершена");
}

bool isStopped(const QString &chip)
{
    // Stems cover the endings of gender and number: "Приостановлена" is lowered and then matches
    // "приостан". New stems must be in lower case.
    static const QStringList stems{QStringLiteral("отмен"), QStringLiteral("прекращ"), QStringLiteral("приостан"),
                                   QStringLiteral("аннулир"), QStringLiteral("отказ")};
    const QString lower = chip.toLower();
    for (const QString &stem : stems) {
        if (lower.contains(stem))
            return true;
    }
    return false;
}

QString monthAbbreviation(int month)
{
    static const std::array<const char16_t *, 12> names{u"янв", u"фев", u"мар", u"апр", u"мая", u"июн",
                                                        u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"};
    // The check guards the array index below; month 5 reads element 4, "мая".
    if (month < 1 || month > 12)
        return {};
    return QString::fromUtf16(names[std::size_t(month - 1)]);
}

QString shortDate(const std::optional<DateTime> &date, const QString &missing)
{
    if (!date)
        return missing;
    const DateTime local = date->toLocal();
    return QStringLiteral("%1.%2.%3")
        .arg(local.day(), 2, 10, QLatin1Char('0'))
        .arg(local.month(), 2, 10, QLatin1Char('0'))
        .arg(local.year(), 4, 10, QLatin1Char('0'));
}

QVariantMap assignmentCard(const GrantAssignment &assignment, const DateTime &now)
{
    const bool current = isCurrent(assignment, now);
    const QString chip = chipText(assignment, current);
    const QString missing = QStringLiteral("…");
    // The "current" flag also requires an end date, so an open-ended assignment has the flag false
    // while its fallback chip still reads "Действует".
    return {
        {QStringLiteral("name"), assignment.name.value()},
        {QStringLiteral("period"), QString(QStringLiteral("Период: ") + shortDate(assignment.dateStart, missing)
                                               + QStringLiteral(" – ") + shortDate(assignment.dateEnd, missing))},
        {QStringLiteral("current"), current && assignment.dateEnd.has_value()},
        {QStringLiteral("chip"), chip},
        {QStringLiteral("stopped"), isStopped(chip)},
        {QStringLiteral("direction"), assignment.direction.value_or(QString()).trimmed()},
        {QStringLiteral("amount"), assignment.cost ? kelmMoney(*assignment.cost) : QString()},
    };
}

QVariantMap paymentCard(const GrantPayment &payment)
{
    // A positive cost gets "+", a negative one "−", and zero no sign.
    const double cost = payment.cost.value();
    QVariantMap card{
        {QStringLiteral("type"), payment.type.value()},
        {QStringLiteral("hasDate"), payment.paymentDate.has_value()},
        {QStringLiteral("date"), shortDate(payment.paymentDate, QString())},
        {QStringLiteral("day"), QString()},
        {QStringLiteral("month"), QString()},
        {QStringLiteral("amount"), kelmMoney(cost, cost > 0)},
    };
    // Day and month stay empty strings without a date, so the view finds the same keys in either
    // case. The day is not padded here: 7 March gives "7" and "мар", while the full date starts
    // with "07.03".
    if (payment.paymentDate) {
        const DateTime local = payment.paymentDate->toLocal();
        card[QStringLiteral("day")] = QString::number(local.day());
        card[QStringLiteral("month")] = monthAbbreviation(local.month());
    }
    return card;
}

QVariantMap candidateCard(const GrantCandidate &candidate)
{
    return {
        {QStringLiteral("name"), candidate.name.value()},
        {QStringLiteral("category"), candidate.category.value()},
        {QStringLiteral("journalDate"),
         QString(QStringLiteral("Дата в журнале: ") + shortDate(candidate.journalDate, QStringLiteral("—")))},
    };
}

} // namespace kelmor::grants_presentation
