#pragma once

#include <QString>

namespace kelmor {

// A file name that is safe in any folder of the user: every back slash, "/", ":", "*",
// "?", double quote, "<", ">", "|" and control character (U+0000 to U+001F) becomes "_",
// white space around it is trimmed and one trailing run of dots and blanks removed; an
// empty result, "." or ".." gives "download". Never fails.
QString sanitizeDownloadFileName(const QString &name);

} // namespace kelmor
