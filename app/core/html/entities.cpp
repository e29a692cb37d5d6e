// Character references in text, decoded by the rules a browser follows for the text of an
// element: the longest known name wins, the old names also count without their ";", numbers
// out of range or naming a surrogate become U+FFFD, and 0x80-0x9F are read as Windows-1252.

#include "core/html/entity_table.h"
#include "core/html/html.h"

#include <array>

namespace kelmor::html {

namespace {

constexpr std::size_t kLongestName = 31; // "CounterClockwiseContourIntegral"

// What a browser makes of the numbers 0x80 to 0x9F; 0 where the number stays itself.
constexpr std::array<char16_t, 32> kWindows1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool isAsciiAlnum(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

int digitValue(QChar c, bool hex)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (hex && c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (hex && c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

void appendCodePoint(QString &out, char32_t code)
{
    if (QChar::requiresSurrogates(code)) {
        out += QChar(QChar::highSurrogate(code));
        out += QChar(QChar::lowSurrogate(code));
    } else {
        out += QChar(char16_t(code));
    }
}

char32_t numericValue(char32_t number)
{
    if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF))
        return 0xFFFD;
    if (number >= 0x80 && number <= 0x9F && kWindows1252[number - 0x80] != 0)
        return kWindows1252[number - 0x80];
    return number;
}

// A numeric reference at `at` ("&#..."): its length, or 0 when no digit follows.
qsizetype decodeNumeric(QStringView text, qsizetype at, QString &out)
{
    qsizetype i = at + 2;
    const bool hex = i < text.size() && (text[i] == u'x' || text[i] == u'X');
    if (hex)
        ++i;
    const qsizetype digitsStart = i;
    char32_t number = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], hex);
        if (digit < 0)
            break;
        // Past the last code point the value only needs to stay out of range.
        number = number > 0x10FFFF ? number : number * (hex ? 16 : 10) + char32_t(digit);
    }
    if (i == digitsStart)
        return 0;
    if (i < text.size() && text[i] == u';')
        ++i;
    appendCodePoint(out, numericValue(number));
    return i - at;
}

// A named reference at `at` ("&name;" or an old name without ";"): its length, or 0.
qsizetype decodeNamed(QStringView text, qsizetype at, QString &out)
{
    const qsizetype start = at + 1;
    qsizetype end = start;
    while (end < text.size() && isAsciiAlnum(text[end]))
        ++end;
    const qsizetype run = end - start;
    if (run == 0)
        return 0;

    std::array<char, kLongestName> name{};
    const qsizetype usable = std::min<qsizetype>(run, qsizetype(kLongestName));
    for (qsizetype i = 0; i < usable; ++i)
        name[std::size_t(i)] = char(text[start + i].unicode());

    const auto emit = [&out](const detail::EntityValue &value) {
        appendCodePoint(out, value.first);
        if (value.second)
            appendCodePoint(out, value.second);
    };
    if (run <= qsizetype(kLongestName) && end < text.size() && text[end] == u';') {
        if (const auto value = detail::findNamedEntity(std::string_view(name.data(), std::size_t(run)))) {
            emit(*value);
            return run + 2;
        }
    }
    for (qsizetype length = usable; length > 0; --length) {
        const auto value = detail::findNamedEntity(std::string_view(name.data(), std::size_t(length)));
        if (value && value->legacy) {
            emit(*value);
            return length + 1;
        }
    }
    return 0;
}

} // namespace

QString decodeEntities(QStringView text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0) {
            out += text.sliced(i);
            break;
        }
        out += text.sliced(i, amp - i);
        const bool numeric = amp + 1 < text.size() && text[amp + 1] == u'#';
        const qsizetype length = numeric ? decodeNumeric(text, amp, out) : decodeNamed(text, amp, out);
        if (length == 0) {
            out += u'&';
            i = amp + 1;
        } else {
            i = amp + length;
        }
    }
    return out;
}

} // namespace kelmor::html
