#pragma once

// The manifest of the reminders scheduled for a person, as the preferences keep it: a JSON
// array of "payload-v1", the person's id and the keys of the reminders; the older form
// begins with the id.

#include <QString>

#include <optional>

namespace kelmor::teacher {

inline constexpr char kTeacherReminderManifestTag[] = "payload-v1";

// The person of a stored manifest, in either form; none for anything else.
std::optional<qint64> teacherReminderManifestPerson(const std::optional<QString> &text);

} // namespace kelmor::teacher
