#pragma once

// Readers for loosely typed JSON values: services that send ids and times sometimes as
// integers, sometimes as reals or texts. Shared by the Moodle models and the university
// cabinet's readers.

#include "core/json/json.h"

#include <QString>

#include <optional>

namespace kelmor::json {

// The text form of any value: a string as it is; an integer in decimal; a real in the
// shortest form that reads back exactly and always marked as a real, so a whole real
// keeps its fraction ("5.0", never "5") and a large one takes an exponent ("1e+21");
// true and false as words; null as "null"; an object or array as its compact JSON text.
QString textForm(const Json &value);

// A JSON integer (not a real, however whole) within the 64-bit range; nothing otherwise.
std::optional<qint64> wholeNumber(const Json &value);

// A number cut to a whole number toward zero (3.9 → 3, -3.9 → -3); nothing for any other
// value and for a real beyond the 64-bit range.
std::optional<qint64> truncatedInteger(const Json &value);

} // namespace kelmor::json
