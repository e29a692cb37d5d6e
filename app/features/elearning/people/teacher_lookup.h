#pragma once

// The rules of the teacher lookup: which Moodle accounts look abandoned, which one is
// likely the teacher's, their order and the lines that describe them in the list.

#include "core/time/date_time.h"
#include "features/elearning/people/moodle_user.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor::teacher_lookup {

// A year, in seconds.
inline constexpr qint64 kAbandonedAfter = 31536000;
// The owner's metadata entry of the remembered picks: {teacher name: Moodle user id}.
inline const QString kChoicesKey = QStringLiteral("teacher_choices");

// Not used within a year (or never); an account whose last access Moodle hides is not.
bool isAbandonedAccount(const MoodleUser &user, const DateTime &now);
// The only account that is not abandoned; nothing when none or several are.
std::optional<MoodleUser> likelyTeacherAccount(const QList<MoodleUser> &users, const DateTime &now);
// Most recent last access first; a hidden one counts as -1. Equal ones keep their order.
QList<MoodleUser> byRecentActivity(QList<MoodleUser> users);
// The Moodle user id in a profile address ("…?id=3101"), or nothing.
std::optional<qint64> userIdOfProfileUrl(const QString &url);
// The surname the site-wide search asks for: the first piece of the trimmed name split at
// blanks and full stops.
QString surnameOf(const QString &teacherName);
// "" (hidden), "Не заходил в ЭОС" (never) or "Был в ЭОС dd.MM.yyyy" (local date).
QString lastSeenText(const MoodleUser &user);
// The list's second line: "Скорее всего" (first card, active within the year), "Профиль
// скрыт", the last-seen text, department and e-mail, the non-empty ones joined by " · ".
QString subtitleOf(const MoodleUser &user, bool first, const DateTime &now);
// Whether the picture is one of the user's own (not empty, not Moodle's default picture).
bool hasOwnPicture(const MoodleUser &user);

} // namespace kelmor::teacher_lookup
