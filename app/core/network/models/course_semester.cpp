/*
 * Reads the semester list leniently, taking each member through find and the helpers integerLike
 * and textOf. Only the semester number is required; the other fields are left empty when they give
 * nothing usable.
 */
#include "core/network/models/course_semester.h"

#include "core/network/models/model_reading.h"

namespace kelmor {

using namespace model_reading;

ModelResult<CourseSemester> CourseSemester::fromJson(const Json &object)
{
    const json::JsonReader r(object, kApiKeys);
    if (!r.ok())
        return ModelResult<CourseSemester>::fail(errorOf(r));

    const std::optional<qint64> numSemestr = integerLike(r.find("NumSemestr"));
    // A number that cannot be read and one that is not positive end in the same error: "3" passes
    // as 3, while "0" and "abc" fail.
    if (!numSemestr || *numSemestr <= 0)
        return ModelResult<CourseSemester>::fail(JsonModelError::formatError(QStringLiteral("CourseSemestr.NumSemestr is invalid")));

    CourseSemester semester;
    semester.numSemestr = *numSemestr;
    semester.numCourse = integerLike(r.find("NumCourse"));
    if (const std::optional<QString> block = textOf(r.find("BlockName"))) {
        const QString trimmed = block->trimmed();
        // Blank text leaves the field unset, which keeps the rule that a present name is never
        // empty.
        if (!trimmed.isEmpty())
            semester.blockName = trimmed;
    }
    return ModelResult<CourseSemester>::ok(std::move(semester));
}

ModelResult<std::vector<CourseSemester>> CourseSemester::listFromJson(const Json &array)
{
    return readList<CourseSemester>(array, &CourseSemester::fromJson);
}

} // namespace kelmor
