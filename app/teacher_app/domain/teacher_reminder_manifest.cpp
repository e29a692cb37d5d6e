#include "teacher_app/domain/teacher_reminder_manifest.h"

#include "core/json/json.h"

#include <nlohmann/json.hpp>

namespace kelmor::teacher {

std::optional<qint64> teacherReminderManifestPerson(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const std::optional<Json> value = json::parse(*text);
    if (!value || !value->is_array() || value->empty())
        return std::nullopt;
    const Json &person = (*value)[0] == kTeacherReminderManifestTag && value->size() > 1 ? (*value)[1] : (*value)[0];
    if (!person.is_number_integer())
        return std::nullopt;
    return person.get<qint64>();
}

} // namespace kelmor::teacher
