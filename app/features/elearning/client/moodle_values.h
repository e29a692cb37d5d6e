#pragma once

// The value readers shared by every model read from Moodle replies and from their
// cached copies. Moodle sends ids and times as JSON integers but a few members as
// whatever the site's plugin produced (numbers as texts, flags as "1"), so the readers
// that must be tolerant all go through these few rules.

#include "core/json/json.h"

#include <QString>

#include <optional>

namespace kelmor::moodle_values {

// The text form of any value: a string as it is; an integer in decimal; a real in the
// shortest form that reads back exactly and always marked as a real, so a whole real
// keeps its fraction ("5.0", never "5") and a large one takes an exponent ("1e+21");
// true and false as words; null as "null"; an object or array as its compact JSON text.
QString textForm(const Json &value);

// A JSON integer (not a real, however whole) within the 64-bit range; nothing otherwise.
std::optional<qint64> wholeNumber(const Json &value);

// The text form read as a decimal integer, surrounding white space allowed; nothing when
// it is not one. So "17" and 17 give 17, while 17.0 (text "17.0"), "1.5" and null give
// nothing.
std::optional<qint64> parsedInteger(const Json &value);

// A number cut to a whole number toward zero (3.9 → 3, -3.9 → -3); nothing for any other
// value and for a real beyond the 64-bit range.
std::optional<qint64> truncatedInteger(const Json &value);

// True for the boolean true and for any value whose text form is "1" (1, "1"); false for
// everything else (0, "0", 1.0, "true", null).
bool isOneOrTrue(const Json &value);

// The six entities Moodle texts carry, replaced in this order and each everywhere:
// "&nbsp;" → blank, "&amp;" → "&", "&lt;" → "<", "&gt;" → ">", "&quot;" → '"', "&#39;" → "'".
// "&amp;" goes before the others, so text encoded twice is decoded twice.
QString replaceHtmlEntities(QString text);

} // namespace kelmor::moodle_values
