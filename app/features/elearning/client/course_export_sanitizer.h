#pragma once

#include "core/json/json.h"

#include <QSet>
#include <QString>

namespace kelmor {

// The ten lower-case names of values that must never be cached or exported: "token",
// "wstoken", "access_token", "refresh_token", "sesskey", "private_token", "privatetoken",
// "password", "authorization", "cookie". Names are compared after conversion to lower case.
const QSet<QString> &tokenParameterNames();
bool isTokenParameterName(const QString &name);

// A cleaned deep copy of any JSON value, for everything the application caches or
// exports:
// - an object loses, at any depth, every member whose name is a token parameter name in
//   any mix of cases;
// - in a string, every address that starts with "http://" or "https://" (in any case;
//   the scheme is written back in lower case) or is protocol-relative ("//host…" at the
//   start of the text or after a blank, a quotation mark, an angle bracket, "=", "(",
//   "[", "," or ";") and runs up to the first white space, quotation mark, apostrophe or
//   angle bracket is rebuilt, with "&amp;", "&#38;" and "&#x26;" read as "&", from its
//   scheme, host, explicit non-default port, path (Moodle's "/tokenpluginfile.php/<token>/"
//   becomes "/pluginfile.php/"), the query parameters that are not token parameters (in
//   their order, as written; no "?" when none remain) and its fragment, whose parameters
//   are filtered the same way. A parameter's name is compared as a server reads it: "+"
//   as a space, escapes decoded (repeatedly), an array suffix "[…]" and every blank or
//   control character dropped ("to+ken", "%20token", "token[]" are "token"). User
//   information is dropped, and an address that does not parse becomes "[invalid URL]";
// - arrays are cleaned element by element; every other value is kept.
// Never fails.
Json sanitizeCourseExport(const Json &value);

// The string rule of sanitizeCourseExport alone.
QString sanitizeUrlsInText(const QString &text);

} // namespace kelmor
