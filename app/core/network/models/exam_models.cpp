/*
 * Reads the exams of a semester and derives a place text and a storage key from them. Members read
 * through the opt calls fail the exam when their kind is wrong, while the three dates go through
 * readExamDate and merely become nothing. The key is computed from the stored fields, so it
 * depends on how fromJson read them.
 */
#include "core/network/models/exam_models.h"

#include "core/network/models/api_dates.h"
#include "core/network/models/model_reading.h"

#include <QHashFunctions>
#include <QStringList>

#include <utility>

namespace kelmor {

using namespace model_reading;

namespace {

std::optional<DateTime> readExamDate(const Json *value)
{
    return value ? parseExamDateTime(*value) : std::nullopt;
}

// A missing value hashes apart from every present one, 0 included.
std::pair<bool, qint64> hashable(const std::optional<qint64> &value)
{
    return {value.has_value(), value.value_or(0)};
}

} // namespace

ModelResult<ApiExamItem> ApiExamItem::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ApiExamItem exam;
    exam.buildingId = r.optInt("BuildingId");
    exam.buildingName = r.optString("BuildingName");
    // Called for the kind check alone, as are "Locked" and "SubjectType" below; the final check on
    // `r` sees the outcome.
    r.optInt("CourseNum");
    exam.examDate = readExamDate(r.find("ExamDate"));
    exam.examPersonId = r.optInt("ExamPersonId");
    exam.fio = r.optString("Fio");
    r.optBool("Locked");
    exam.roomId = r.optInt("RoomId");
    exam.roomName = r.optString("RoomName");
    exam.sessionBegin = readExamDate(r.find("SessionBegin"));
    exam.sessionEnd = readExamDate(r.find("SessionEnd"));
    exam.subjectKafedra = r.optString("SubjectKafedra");
    exam.subjectName = r.optString("SubjectName");
    r.optInt("SubjectType");
    exam.workPlanSubjectItemId = r.optInt("WorkPlanSubjectItemId");
    if (!r.ok())
        return ModelResult<ApiExamItem>::fail(errorOf(r));
    return ModelResult<ApiExamItem>::ok(std::move(exam));
}

ModelResult<std::vector<ApiExamItem>> ApiExamItem::listFromJson(const Json &array)
{
    return readList<ApiExamItem>(array, &ApiExamItem::fromJson);
}

std::optional<QString> ApiExamItem::location() const
{
    QStringList parts;
    if (buildingName && !buildingName->trimmed().isEmpty())
        parts << *buildingName;
    if (roomName && !roomName->trimmed().isEmpty())
        parts << *roomName;
    return parts.isEmpty() ? std::nullopt : std::optional<QString>(parts.join(QStringLiteral(", ")));
}

int ApiExamItem::storageKey() const
{
    // The date enters the key as an instant in milliseconds, so moving an exam to another time
    // also changes its key.
    const std::optional<qint64> dateMs =
        examDate ? std::optional<qint64>(examDate->millisecondsSinceEpoch()) : std::nullopt;
    // The fixed seed 0 keeps Qt's per-process random seed out of the key. Passing has_value()
    // beside the subject name tells a missing name from an empty one. The order of the arguments
    // is part of the result, so reordering them changes the keys.
    const size_t hash = qHashMulti(0, hashable(workPlanSubjectItemId), hashable(examPersonId), hashable(roomId),
                                   hashable(buildingId), subjectName.has_value(), subjectName.value_or(QString()),
                                   hashable(dateMs));
    // Keeps the low 31 bits, which fit a non-negative int: a hash of 0xFFFFFFFF gives 2147483647.
    return int(hash & 0x7FFFFFFF);
}

} // namespace kelmor
