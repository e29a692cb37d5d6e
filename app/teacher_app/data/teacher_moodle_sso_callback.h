#pragma once

// The checks of the Moodle website sign-in that need no clock and no browser: the callback
// scheme an attempt may use, and the reading of the callback address the browser hands back
// ("<scheme>://token=" and the Base64 of "<digest>:::<token>[:::<private token>]", whose
// digest is the MD5 of the site address and the attempt's passport, in lower-case hex).

#include <QString>
#include <QUrl>

#include <optional>

namespace kelmor::teacher {

inline constexpr qsizetype kMoodleSsoMaxCallbackLength = 1024;

// A custom lower-case scheme of up to 64 characters that no browser or system handles itself.
bool moodleSsoSchemeAllowed(const QString &scheme);
// A passport of 1 to 128 characters of the URL-safe alphabet.
bool moodleSsoPassportValid(const QString &passport);
// The site address the digest covers: scheme, host and port of `base`, no trailing slash.
QString moodleSsoSiteAddress(const QUrl &base);
// The web-service token of `url` when it is a callback of `scheme` whose digest is that of
// `siteAddress` and `passport`, in its canonical Base64 (padded or not, percent escapes
// allowed, never a blank for a "+") and no longer than kMoodleSsoMaxCallbackLength; nothing
// for anything else.
std::optional<QString> moodleSsoCallbackToken(const QString &url, const QString &scheme, const QString &siteAddress,
                                              const QString &passport);

} // namespace kelmor::teacher
