#pragma once

#include "core/json/json.h"
#include "core/network/secret_names.h"

#include <QString>

namespace kelmor {

// Token parameter names (tokenParameterNames, isTokenParameterName) and the way a
// server reads a parameter's name (serverParameterName) come from core/network.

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
//   are filtered the same way. A parameter's name is compared as a server reads it
//   (serverParameterName: "to+ken", "%20token", "token[]", "token%3D…" are "token"). A
//   kept parameter whose value hides an address or a query by percent-encoding (once or
//   more, "?redirect=https%3A%2F%2Fh%2F%3Ftoken%3D…") keeps its value as written unless
//   that carries a token: then the value is the hidden text cleaned by the same rules,
//   percent-encoded again. User information is dropped, and an address that does not
//   parse becomes "[invalid URL]";
// - arrays are cleaned element by element; every other value is kept.
// Never fails.
Json sanitizeCourseExport(const Json &value);

// The string rule of sanitizeCourseExport alone.
QString sanitizeUrlsInText(const QString &text);

} // namespace kelmor
