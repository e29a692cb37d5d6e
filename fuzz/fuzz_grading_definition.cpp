// The teacher's grading definition readers on any JSON value: the strict reader of the
// saved copy, and the loader's readers of Moodle's module and definitions answers. Every
// record they build must pass its own validation again through its JSON copy.

#include "core/json/json.h"
#include "teacher_app/data/teacher_grading_definition_loader.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace kelmor;
using namespace kelmor::teacher;

namespace {

void roundTrip(const TeacherResult<TeacherGradingDefinition> &read)
{
    if (read.isError())
        return;
    const TeacherResult<TeacherGradingDefinition> again = TeacherGradingDefinition::fromJson(read.value().toJson());
    if (again.isError() || !(again.value().toJson() == read.value().toJson()))
        std::abort();
    (void)read.value().readableText();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<Json> value =
        json::parse(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!value)
        return 0;
    TeachingAssignment assignment;
    assignment.id = 8801;
    assignment.course = 7701;
    assignment.cmid = 9901;
    roundTrip(TeacherGradingDefinition::fromJson(*value));
    (void)TeacherGradingDefinitionLoader::moduleMethod(assignment, *value);
    for (const std::optional<QString> &method :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("rubric")), std::optional<QString>(QStringLiteral("guide"))})
        roundTrip(TeacherGradingDefinitionLoader::definitionOf(assignment, method, *value));
    if (value->is_string())
        (void)TeacherGradingDefinitionLoader::htmlText(json::toQString(value->get_ref<const std::string &>()));
    return 0;
}
