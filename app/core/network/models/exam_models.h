#pragma once

// The exams of a semester ("/api/Exams/<student>/<semester>"). Keys are read in PascalCase
// and, when that member is absent or null, in camelCase; a value of the wrong kind fails
// the whole reader.

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor {

struct ApiExamItem {
    std::optional<qint64> buildingId;
    std::optional<QString> buildingName;
    // Dates by parseExamDateTime: nothing when unreadable or before 1900.
    std::optional<DateTime> examDate;
    std::optional<qint64> examPersonId;
    std::optional<QString> fio; // the examiner's full name
    std::optional<qint64> roomId;
    std::optional<QString> roomName;
    std::optional<DateTime> sessionBegin;
    std::optional<DateTime> sessionEnd;
    std::optional<QString> subjectKafedra; // the department
    std::optional<QString> subjectName;
    std::optional<qint64> workPlanSubjectItemId;

    // Also checks the kinds of "CourseNum", "SubjectType" (integers) and "Locked" (flag),
    // which are not kept.
    static ModelResult<ApiExamItem> fromJson(const Json &object);
    static ModelResult<std::vector<ApiExamItem>> listFromJson(const Json &array);

    // The building name and the room name that are not blank, as received, joined by ", ".
    std::optional<QString> location() const;
    // A non-negative 31-bit key told apart by subject item, examiner, room, building,
    // subject name and exam date. The exams of one semester are replaced together, so it
    // only has to tell the exams of one answer apart; it is stable within one build.
    int storageKey() const;
};

} // namespace kelmor
