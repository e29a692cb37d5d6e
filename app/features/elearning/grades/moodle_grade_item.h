#pragma once

// One row of the student's grade book in a course, as "gradereport_user_get_grade_items"
// lists it under "usergrades"[0]."gradeitems".

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QString>

#include <optional>

namespace kelmor {

struct MoodleGradeItem {
    qint64 id = 0;                  // whole number
    std::optional<qint64> cmid;     // any number, cut to a whole number
    std::optional<double> graderaw; // any number
    // Text; the course total has none and reads as "Итоговая оценка" with an empty module.
    QString itemname = QStringLiteral("Итоговая оценка");
    QString itemmodule;                      // text; "assign", "quiz" … or ""
    QString iteminstance;                    // the text form of any value (7 → "7")
    qint64 itemnumber = 0;                   // whole number
    QString gradeformatted = QStringLiteral("-");
    double grademin = 0.0;                   // any number
    double grademax = 100.0;                 // any number
    QString percentageformatted = QStringLiteral("-");
    QString feedback;                        // text
    QString feedbackformat = QStringLiteral("0"); // the text form of any value

    // A missing or null member takes the default above; a member of another kind fails the
    // read with a type error.
    static ModelResult<MoodleGradeItem> fromJson(const Json &object);
    // The 13 members in the order above; absent values as null, "iteminstance" and
    // "feedbackformat" as texts, "grademin" and "grademax" as reals. fromJson reads it
    // back to an equal item.
    Json toJson() const;

    bool operator==(const MoodleGradeItem &) const = default;
};

} // namespace kelmor
