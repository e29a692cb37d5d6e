#pragma once

// Grading one exact attempt: the attempt (TeacherGradeTarget), a Moodle scale
// (TeacherGradeScale), what the grade editor needs (TeacherGradeContext) and one grade to
// save (TeacherGradeCommand).

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include "teacher_app/data/teacher_records.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace kelmor::teacher {

// One graded attempt of one student (or group) in one assignment.
struct TeacherGradeTarget {
    qint64 courseId = 0;
    qint64 assignmentId = 0;
    qint64 moduleId = 0; // the assignment's course-module id
    qint64 submissionId = 0;
    qint64 userId = 0;
    qint64 groupId = 0; // 0 unless a group submission
    qint64 attempt = 0;

    static TeacherGradeTarget from(const TeachingAssignment &assignment, const TeachingSubmission &submission);

    // The seven values in field order joined by ":" ("3:17:88:40:5:0:1"): the attempt's
    // name in drafts, caches and demo data.
    QString key() const;

    // {"courseId", "assignmentId", "moduleId", "submissionId", "userId", "groupId",
    // "attempt"}, each a required integer.
    Json toJson() const;
    static ModelResult<TeacherGradeTarget> fromJson(const Json &object);

    bool operator==(const TeacherGradeTarget &other) const = default;
};

std::size_t qHash(const TeacherGradeTarget &target, std::size_t seed = 0);

struct TeacherGradeScaleItem {
    qint64 id = 0; // the item's position, from 1
    QString label; // as Moodle gives it, possibly HTML

    Json toJson() const;
};

// A Moodle scale: grade n selects item n. Made only through create() or fromJson(), which
// check it; a scale that exists is valid.
class TeacherGradeScale {
public:
    static constexpr qsizetype kMaxItems = 10000;
    static constexpr qsizetype kMaxLabelLength = 10000;
    static constexpr qsizetype kMaxLabelsLength = 262144;

    // Fails with the format error "Некорректное определение шкалы Moodle." for an id of 0 or
    // less or a count of items outside 1 … 10000, and "Некорректные значения шкалы Moodle."
    // for the first item whose id is not its position, whose label is longer than 10000
    // UTF-16 units, takes the labels past 262144 units in all or has no text.
    static ModelResult<TeacherGradeScale> create(qint64 id, std::vector<TeacherGradeScaleItem> items);
    // {"id", "items": [{"id", "label"}, …]}, all required, then the checks of create().
    static ModelResult<TeacherGradeScale> fromJson(const Json &object);

    qint64 id() const { return m_id; }
    const std::vector<TeacherGradeScaleItem> &items() const { return m_items; }

    // The item for a whole, finite grade from 1 to the item count; nothing otherwise.
    std::optional<TeacherGradeScaleItem> itemForGrade(double grade) const;

    Json toJson() const;
    // The compact JSON text of toJson(), non-ASCII as it is: equal texts, the same scale.
    QString fingerprint() const;

private:
    TeacherGradeScale(qint64 id, std::vector<TeacherGradeScaleItem> items);

    qint64 m_id;
    std::vector<TeacherGradeScaleItem> m_items;
};

// The fingerprint of a scale that may be missing: equal texts, the same scale (or none).
inline std::optional<QString> teacherScaleFingerprint(const std::optional<TeacherGradeScale> &scale)
{
    return scale ? std::optional<QString>(scale->fingerprint()) : std::nullopt;
}

// A grade as the grading screens write it: a whole value as a whole number ("8"), any
// other in its shortest decimal form with a comma ("7,5"), never with an exponent.
QString teacherNumberText(double value);

// The text of a scale label: its HTML's text content, trimmed.
QString teacherScaleLabelText(const QString &label);

// What the grade editor needs to grade one attempt.
struct TeacherGradeContext {
    TeacherGradeTarget target;
    double maxGrade = 0;
    std::optional<double> currentGrade;
    std::optional<TeacherGradeScale> scale;
    QString feedback;
    // What the grading read saw, compared before every save.
    QString fingerprint;
    // When set, the attempt is not graded here and this text says why.
    std::optional<QString> blockReason;
    bool supportsComment = false;
    // Served from the saved copy; never stored.
    bool cached = false;

    // Without a scale a whole grade as an integer ("7"), any other with a decimal comma
    // ("7,25"); with one the text of the chosen item, or "Значение отсутствует в шкале".
    QString gradeLabel(double grade) const;
    // Of a supported precision, and from 0 to maxGrade (a finite maxGrade above 0) or an
    // item of the scale.
    bool acceptsGrade(double grade) const;

    // {"target", "maxGrade", "currentGrade" (null for none), "scale" (left out without one),
    // "feedback", "fingerprint", "blockReason" (null for none), "supportsComment"}.
    Json toJson() const;
    // The stored form; the result is not `cached`.
    static ModelResult<TeacherGradeContext> fromJson(const Json &object);

    TeacherGradeContext asCached() const;
};

// One grade to save against the context it was prepared on.
struct TeacherGradeCommand {
    TeacherGradeTarget target;
    double grade = 0;
    QString feedback;
    QString fingerprint;
};

} // namespace kelmor::teacher
