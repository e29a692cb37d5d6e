#pragma once

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// One Moodle user as the people screens show them.
struct MoodleUser {
    qint64 id = 0;
    QString fullname = QStringLiteral("Unknown");
    std::optional<QString> email;
    std::optional<QString> department;
    std::optional<QString> description; // HTML
    std::optional<QString> profileimageurl;
    bool isonline = false;
    std::optional<qint64> lastaccess; // epoch seconds

    // "id" (integer), "fullname" else "username", "email", "department", "description",
    // "profileimageurl" else "profileimageurlsmall" (texts), "isonline" (boolean): each
    // may be missing or null, a value of another type is a type error. "lastaccess" is
    // kept only when it is a whole number.
    static ModelResult<MoodleUser> fromJson(const Json &object);
    // The user of a direct id lookup that could not be read: "Пользователь ID: <id>".
    static MoodleUser placeholder(qint64 id);

    // The description as plain text: the six entities replaced, every tag removed, trimmed.
    QString cleanDescription() const;

    bool operator==(const MoodleUser &) const = default;
};

} // namespace kelmor
