/*
 * Converts portfolio dates between JSON values and the app's own types. Incoming values are turned
 * into text and read by parseDateTime(), which gives nothing for what it cannot read, and
 * formatPeriod() builds its display text from the results. encodeEventDate() goes the other way.
 */
#include "features/achievements/portfolio_contract.h"

#include "core/json/loose_values.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace kelmor::PortfolioContract {

namespace {

// A raw value read as text: a string as it is, null and absence as nothing, anything
// else by its text form.
std::optional<QString> portfolioDateText(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return json::toQString(value.get_ref<const std::string &>());
    return json::textForm(value);
}

QString dayText(const DateTime &date)
{
    return QStringLiteral("%1.%2.%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

} // namespace

std::optional<DateTime> parseDateTime(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Takes the milliseconds out of "/Date(-86400000)/"; the minus allows days before 1970, and
    // whatever follows the digits is ignored.
    static const QRegularExpression legacy(QStringLiteral("^/Date\\((-?\\d+)"));
    const QRegularExpressionMatch match = legacy.match(trimmed);
    if (match.hasMatch()) {
        bool ok = false;
        const qint64 ms = match.captured(1).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return DateTime::fromMillisecondsSinceEpoch(ms, false);
    }
    const std::optional<DateTime> parsed = DateTime::tryParse(trimmed);
    if (!parsed)
        return std::nullopt;
    return parsed->toLocal();
}

QString encodeEventDate(const DateTime &date)
{
    const DateTime local = date.toLocal();
    // Keeps the calendar day: local midnight of 5 March at UTC+3 would turn into 4 March if simply
    // converted to UTC.
    return DateTime::utc(local.year(), local.month(), local.day()).toIso8601String();
}

// Without a readable start there is no period, even if the end is known; without an end the text
// is "с 05.03.2024".
std::optional<QString> formatPeriod(const Json &start, const Json &end)
{
    const std::optional<DateTime> from = parseDateTime(portfolioDateText(start));
    if (!from)
        return std::nullopt;
    const std::optional<DateTime> to = parseDateTime(portfolioDateText(end));
    if (!to)
        return QStringLiteral("с ") + dayText(*from);
    return dayText(*from) + QStringLiteral(" - ") + dayText(*to);
}

} // namespace kelmor::PortfolioContract
