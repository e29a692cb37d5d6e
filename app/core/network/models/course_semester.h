#pragma once

// The student's semesters ("/api/CourseSemestrs/…"), read leniently: numbers may arrive
// as reals or as text.

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor {

struct CourseSemester {
    qint64 numSemestr = 0; // always above 0 in a read value
    std::optional<qint64> numCourse;
    std::optional<QString> blockName; // trimmed, never empty

    // Numbers: an integer as it is, another number truncated toward zero, any other value's
    // text parsed as a decimal integer. "NumSemestr" must so give a number above 0, else
    // the reader fails with the format error "CourseSemestr.NumSemestr is invalid";
    // "NumCourse" that does not is nothing. "BlockName": the value's text, trimmed;
    // nothing when that is empty.
    static ModelResult<CourseSemester> fromJson(const Json &object);
    static ModelResult<std::vector<CourseSemester>> listFromJson(const Json &array);
};

} // namespace kelmor
