#pragma once

// The value readers shared by every model read from Moodle replies and from their
// cached copies. Moodle sends ids and times as JSON integers but a few members as
// whatever the site's plugin produced (numbers as texts, flags as "1"), so the readers
// that must be tolerant all go through these few rules.

#include "core/json/json.h"
#include "core/json/loose_values.h"

#include <QString>

#include <optional>

namespace kelmor::moodle_values {

// textForm, wholeNumber and truncatedInteger live in core/json (other services send
// loose values too); they are named here as well so Moodle readers keep one namespace.
using json::textForm;
using json::truncatedInteger;
using json::wholeNumber;

// The text form read as a decimal integer, surrounding white space allowed; nothing when
// it is not one. So "17" and 17 give 17, while 17.0 (text "17.0"), "1.5" and null give
// nothing.
std::optional<qint64> parsedInteger(const Json &value);

// True for the boolean true and for any value whose text form is "1" (1, "1"); false for
// everything else (0, "0", 1.0, "true", null).
bool isOneOrTrue(const Json &value);

// The six entities Moodle texts carry, replaced in this order and each everywhere:
// "&nbsp;" → blank, "&amp;" → "&", "&lt;" → "<", "&gt;" → ">", "&quot;" → '"', "&#39;" → "'".
// "&amp;" goes before the others, so text encoded twice is decoded twice.
QString replaceHtmlEntities(QString text);

} // namespace kelmor::moodle_values
