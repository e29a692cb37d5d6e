#pragma once

// How saved course files are recognised across visits: the digest of a value list, the
// normal form of a file's address, a file's identity and the key of one of its versions,
// the assignment fingerprint and the space a download or an import must find free.
// All of it is pure and synchronous.

#include "core/json/json.h"
#include "features/elearning/courses/moodle_course_models.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// The lower-case hexadecimal SHA-256 (64 digits) of the UTF-8 bytes of `values` written as
// compact JSON (json::dump): no spaces, only the quotation mark, the backslash and the
// characters below U+0020 escaped (\b \t \n \f \r, the others as \u00xx in lower-case
// hex), every other character as itself, object members in their order.
QString _hash(const Json &values);

// The normal form of a file's address, so that a new token or download flag never makes
// a file look new. `url` is read as an RFC 3986 URI reference:
//   [scheme ":"] ["//" [userinfo "@"] host [":" port]] path ["?" query] ["#" fragment]
// It does not parse, and is returned unchanged, when it holds a character below U+0020 or
// U+007F, a "%" not followed by two hexadecimal digits, a scheme that is not a letter
// followed by letters, digits, "+", "-" or ".", a port that is not digits, a bracketed
// host without its closing bracket, or a host with a character outside unreserved,
// sub-delims and escapes. Otherwise the result is rebuilt:
// - the scheme and the host in lower case, a port that is the scheme's default (80 for
//   http, 443 for https) or empty dropped, the path's "." and ".." segments resolved;
// - in scheme, user information, host and path, escapes of unreserved characters decoded,
//   the other escapes in capital hex, and characters a URI cannot hold (non-ASCII,
//   blanks, "<", ">", "\", "^", "`", "{", "|", "}", '"') escaped as their UTF-8 bytes;
// - the query's parameters ("&"-separated, empty ones skipped; name and value decoded as
//   form data, "+" a space) without those whose lower-case name is a token parameter name
//   or "forcedownload", ordered by name (code units; the values of one name keep their
//   order) and written as form data (A-Z a-z 0-9 - . _ ~ as they are, a space as "+",
//   everything else as %XX of its UTF-8 bytes in capital hex; an empty value as the bare
//   name), joined by "&";
// - the text always holds the "?" and ends with an empty fragment "#".
// Never fails.
QString _normalizedFileUrl(const QString &url);

// The scheme of `text` in lower case (empty for a relative reference) when it parses by
// the rule of _normalizedFileUrl; nothing otherwise.
std::optional<QString> parsedUriScheme(const QString &text);

// A content is a file of the course when its type is "file" and its address is not
// empty; only such contents have keys.
bool isOfflineFileContent(const QString &type, const QString &fileurl);

// The identity of a file across its versions: _hash of [filepath, filename, normalised
// fileurl].
QString offlineRemoteFileIdentity(const ModuleContent &content);
// The key of one version of a file: _hash of [filepath, filename, filesize, timecreated,
// timemodified, normalised fileurl]. Does not look at the type.
QString offlineRemoteFileKey(const ModuleContent &content);

// The ten entries of an assignment's own description that count, in this order, those it
// holds: "id", "cmid", "name", "intro", "introformat", "duedate",
// "allowsubmissionsfromdate", "cutoffdate", "grade", "visible". A value that is not an
// object gives an empty object.
Json assignmentOwnFields(const Json &assignment);

// The assignments' description as one JSON text, compared only for equality: each reduced
// to assignmentOwnFields, ordered by the text form of "id" (code units, so "10" before
// "9"), cleaned by sanitizeCourseExport and written compact. The students' progress never
// counts, so raw Moodle assignments and the ones kept in a manifest give the same text.
QString _assignmentMetadataFingerprint(const QList<Json> &assignments);

// The free bytes a download or import of files of `sizes` must find: 0 for no sizes;
// otherwise the sum of the sizes above 0 plus the greater of 5 % of it (rounded up) and
// 16 MiB.
qint64 requiredOfflineStorageBytes(const QList<qint64> &sizes);

} // namespace kelmor
