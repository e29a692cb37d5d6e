#pragma once

#include <QSet>
#include <QString>

namespace kelmor {

// The names under which credentials travel (query and form parameters, JSON members,
// headers), for everything that must not let one through: the log's redaction and the
// cleaning of what is cached, exported or stored.

// The ten lower-case names whose values are never cached, exported or part of a saved
// file's identity: "token", "wstoken", "access_token", "refresh_token", "sesskey",
// "private_token", "privatetoken", "password", "authorization", "cookie". Names are
// compared after conversion to lower case.
const QSet<QString> &tokenParameterNames();
bool isTokenParameterName(const QString &name);

// A query or form parameter's name as a server would read it, from the text before its
// "=": "+" is a space, escapes are decoded (again and again, for an escape that was itself
// escaped) and the name ends at an "=" one of them hid ("token%3D…"), an array suffix
// ("token[]", "token[0]") is dropped, and so is every blank and control character; so
// "to+ken", "%20token", "TOKEN%00" and "token%3Dabc" all read as the name they hide.
QString serverParameterName(QString piece);

// Whether a name, read as serverParameterName reads it, holds a secret in a line of text:
// a token parameter name; a name that ends in the word of a secret ("refreshToken",
// "client_secret", "userprivateaccesskey", "x-api-key", "Proxy-Authorization",
// "MoodleSession"); or a short name that is one only alone ("code", "pwd", "pin", while
// "statusCode" or "errorcode" is not). "tokens" and "token_type" are not.
bool isSecretName(const QString &name);

} // namespace kelmor
