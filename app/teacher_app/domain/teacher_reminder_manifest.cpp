#include "teacher_app/domain/teacher_reminder_manifest.h"

#include "core/json/json.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace kelmor::teacher {

std::optional<qint64> teacherReminderManifestPerson(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const std::optional<Json> value = json::parse(*text);
    if (!value || !value->is_array() || value->empty())
        return std::nullopt;
    const Json &person = (*value)[0] == kTeacherReminderManifestTag && value->size() > 1 ? (*value)[1] : (*value)[0];
    // An id past the largest signed integer is no person (it would read as a negative one).
    if (!person.is_number_integer() || (person.is_number_unsigned() && person.get<quint64>() > quint64(INT64_MAX)))
        return std::nullopt;
    return person.get<qint64>();
}

} // namespace kelmor::teacher
