#pragma once

// The grades of a semester ("/api/ProgressSemestr/GetProgressSemestrWithAtt/…"): one
// object per subject with its attestations. Keys are read in PascalCase and, when that
// member is absent or null, in camelCase; a value of the wrong kind fails the whole
// reader. Balls are any JSON number, kept as reals.

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor {

// One attestation of a subject. The kind of "WorkPlanSubjectItemId" (integer) is checked
// and not kept.
struct ProgressSemestrAtt {
    std::optional<qint64> numAttestation;
    std::optional<double> minBall;
    std::optional<double> maxBall;
    std::optional<double> attBall;

    static ModelResult<ProgressSemestrAtt> fromJson(const Json &object);
};

// One subject of a semester with its grades.
struct ProgressSemestrWithAtt {
    std::optional<double> actualBall;
    std::optional<qint64> displayMode;
    std::optional<bool> inMoodle;
    std::optional<bool> isOutOfSession;
    std::optional<QString> markDate;
    std::optional<QString> markDescription;
    std::optional<QString> markExamRecommended;
    std::optional<QString> markIcon;
    std::optional<QString> markReasonName;
    std::optional<QString> markRecommended;
    std::optional<qint64> markValue;
    std::optional<double> recalcBalls;
    std::optional<double> resultBalls;
    std::optional<double> semestrControlBall;
    std::optional<QString> subjectName;
    std::optional<QString> subjectTypeControlSName; // short name of the form of control
    std::optional<double> totalBalls;
    std::optional<double> totalBallsExam;
    std::optional<qint64> workPlanSubjectItemId;
    // Nothing when "Atts" is absent or null; otherwise it must be an array of attestation
    // objects.
    std::optional<std::vector<ProgressSemestrAtt>> atts;

    // Also checks the kinds of the members that are not kept: "AltSubjectName",
    // "BlockName", "IsInRitm", "SubjectKafedra" (texts), "DopBall", "ExamBall", "RitmBall"
    // (numbers), "Mark", "NumCourse", "NumSemestr", "StudentId", "StudyYear",
    // "SubjectType", "TkId" (integers).
    static ModelResult<ProgressSemestrWithAtt> fromJson(const Json &object);
    static ModelResult<std::vector<ProgressSemestrWithAtt>> listFromJson(const Json &array);
};

} // namespace kelmor
