/*
 * Turns the date texts of the API into date-times that keep the university's clock reading. The
 * public parsers pick a Reader and go through read, which tries the legacy form, then the ISO-like
 * patterns, then DateTime::tryParse. JSON values are first reduced to text by textOf, so both
 * kinds of input share that path. Reader is what separates the calendar from the exams: it decides
 * on trimming, on whether a time of day is required and on the year limit.
 */
#include "core/network/models/api_dates.h"

#include "core/network/models/model_reading.h"

#include <QRegularExpression>

namespace kelmor {

namespace {

enum class Reader { wallClock, exam };

// Beyond ±8.64e15 ms (±100 million days) no calendar date exists for an instant.
constexpr qint64 kMaxEpochMilliseconds = 8'640'000'000'000'000;

QString clockDigits(int value)
{
    return QString::number(value).rightJustified(2, u'0');
}

// The legacy form. Nothing in `handled` when the text is not in it after all (the
// milliseconds are missing), so that the other forms are tried.
struct LegacyReading {
    bool handled = false;
    std::optional<DateTime> value;
};

LegacyReading readLegacy(const QString &text)
{
    static const QRegularExpression millisPattern(QStringLiteral(R"(^-?\d+)"));
    static const QRegularExpression offsetPattern(QStringLiteral(R"(([+-])(\d{2})(\d{2})$)"));

    QString rest = text;
    rest.remove(QStringLiteral("/Date("));
    rest.remove(QStringLiteral(")/"));
    const QRegularExpressionMatch millis = millisPattern.match(rest);
    if (!millis.hasMatch())
        return {};

    bool ok = false;
    const qint64 ms = millis.captured(0).toLongLong(&ok);
    // Digits too long for 64 bits clear `ok`; a number that fits may still lie outside the
    // calendar. Both count as handled, so the result is nothing and no other form is tried.
    if (!ok || ms > kMaxEpochMilliseconds || ms < -kMaxEpochMilliseconds)
        return {true, std::nullopt};

    // The offset follows the milliseconds; in "-1234" the digits are milliseconds only.
    const QRegularExpressionMatch offset = offsetPattern.match(rest);
    if (!offset.hasMatch() || offset.capturedStart(0) < millis.capturedEnd(0))
        return {true, DateTime::fromMillisecondsSinceEpoch(ms, false)};

    const int sign = offset.captured(1) == u"-" ? -1 : 1;
    const int offsetMinutes = sign * (offset.captured(2).toInt() * 60 + offset.captured(3).toInt());
    // Shifting the UTC instant by the offset makes its UTC fields equal the clock at that offset:
    // 22:13:20 UTC with "+0300" is moved by 180 minutes to 01:13:20 of the next day. Those fields
    // are then rebuilt as a local date-time, so the device's zone never shifts them.
    const DateTime university = DateTime::fromMillisecondsSinceEpoch(ms, true).add(minutes(offsetMinutes));
    return {true, DateTime::local(university.year(), university.month(), university.day(), university.hour(),
                                  university.minute(), university.second(), university.millisecond(),
                                  university.microsecond())};
}

std::optional<DateTime> readIsoLike(const QString &text, Reader reader)
{
    static const QRegularExpression optionalTime(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?)"));
    static const QRegularExpression requiredTime(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?)"));
    const QRegularExpressionMatch match = (reader == Reader::wallClock ? optionalTime : requiredTime).match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.captured(group).toInt(); }; // "" gives 0
    return DateTime::local(number(1), number(2), number(3), number(4), number(5), number(6));
}

std::optional<DateTime> read(const QString &raw, Reader reader)
{
    // The ISO-like patterns are anchored at the start, so an exam text with a leading space misses
    // them and is left to DateTime::tryParse.
    const QString text = reader == Reader::wallClock ? raw.trimmed() : raw;
    if (text.isEmpty())
        return std::nullopt;

    std::optional<DateTime> value;
    bool handled = false;
    if (text.contains(QStringLiteral("/Date("))) {
        LegacyReading legacy = readLegacy(text);
        handled = legacy.handled;
        value = legacy.value;
    }
    // Tests `handled` and not `value`: a legacy text with milliseconds out of range has no value
    // but must not reach the readers below.
    if (!handled) {
        value = readIsoLike(text, reader);
        if (!value)
            value = DateTime::tryParse(text);
    }
    // Applied after the forms have been tried, so the limit holds whichever of them gave the date.
    if (reader == Reader::exam && value && value->year() < 1900)
        return std::nullopt;
    return value;
}

std::optional<DateTime> read(const Json &value, Reader reader)
{
    const std::optional<QString> text = model_reading::textOf(&value);
    return text ? read(*text, reader) : std::nullopt;
}

} // namespace

std::optional<DateTime> parseWallClockDateTime(const QString &text)
{
    return read(text, Reader::wallClock);
}

std::optional<DateTime> parseWallClockDateTime(const Json &value)
{
    return read(value, Reader::wallClock);
}

std::optional<DateTime> parseExamDateTime(const QString &text)
{
    return read(text, Reader::exam);
}

std::optional<DateTime> parseExamDateTime(const Json &value)
{
    return read(value, Reader::exam);
}

std::optional<QString> formatClockTime(const std::optional<DateTime> &value)
{
    if (!value)
        return std::nullopt;
    return QString(clockDigits(value->hour()) + u':' + clockDigits(value->minute()));
}

} // namespace kelmor
