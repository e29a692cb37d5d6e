/*
 * Reads loosely typed JSON values as integers or flags and decodes a few HTML entities in texts;
 * the functions share no state, and a value that does not fit gives nothing or false.
 */
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

namespace kelmor::moodle_values {

std::optional<qint64> parsedInteger(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (auto whole = wholeNumber(value))
        return whole;
    bool ok = false;
    // A text beyond the qint64 range clears ok just as "1.5" does, so it gives nothing.
    const qint64 parsed = textForm(value).toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

bool isOneOrTrue(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return !value.is_null() && textForm(value) == u"1";
}

QString replaceHtmlEntities(QString text)
{
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    return text;
}

} // namespace kelmor::moodle_values
