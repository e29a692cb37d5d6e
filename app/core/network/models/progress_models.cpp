/*
 * Reads the subjects of a semester, each with its list of attestations. A subject first reads its
 * flat members through one reader, then hands the "Atts" array to readItems, which calls the
 * attestation reader on each element. One wrong value at either level fails the whole semester
 * list, with a path that leads to it.
 */
#include "core/network/models/progress_models.h"

#include "core/network/models/model_reading.h"

namespace kelmor {

using namespace model_reading;

ModelResult<ProgressSemestrAtt> ProgressSemestrAtt::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ProgressSemestrAtt att;
    // Read for its kind alone; the subject keeps its own member of the same name.
    r.optInt("WorkPlanSubjectItemId");
    att.numAttestation = r.optInt("NumAttestation");
    att.minBall = r.optReal("MinBall");
    att.maxBall = r.optReal("MaxBall");
    att.attBall = r.optReal("AttBall");
    if (!r.ok())
        return ModelResult<ProgressSemestrAtt>::fail(errorOf(r));
    return ModelResult<ProgressSemestrAtt>::ok(std::move(att));
}

ModelResult<ProgressSemestrWithAtt> ProgressSemestrWithAtt::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ProgressSemestrWithAtt subject;
    subject.actualBall = r.optReal("ActualBall");
    // Reads without an assignment, here and below, drop the value but still let a wrong kind fail
    // the subject.
    r.optString("AltSubjectName");
    r.optString("BlockName");
    subject.displayMode = r.optInt("DisplayMode");
    r.optReal("DopBall");
    r.optReal("ExamBall");
    subject.inMoodle = r.optBool("InMoodle");
    r.optString("IsInRitm");
    subject.isOutOfSession = r.optBool("IsOutOfSession");
    r.optInt("Mark");
    subject.markDate = r.optString("MarkDate");
    subject.markDescription = r.optString("MarkDescription");
    subject.markExamRecommended = r.optString("MarkExamRecommended");
    subject.markIcon = r.optString("MarkIcon");
    subject.markReasonName = r.optString("MarkReasonName");
    subject.markRecommended = r.optString("MarkRecommended");
    // The kept number comes from "MarkValue"; "Mark" above is a separate integer that is checked
    // and dropped.
    subject.markValue = r.optInt("MarkValue");
    r.optInt("NumCourse");
    r.optInt("NumSemestr");
    subject.recalcBalls = r.optReal("RecalcBalls");
    subject.resultBalls = r.optReal("ResultBalls");
    r.optReal("RitmBall");
    subject.semestrControlBall = r.optReal("SemestrControlBall");
    r.optInt("StudentId");
    r.optInt("StudyYear");
    r.optString("SubjectKafedra");
    subject.subjectName = r.optString("SubjectName");
    r.optInt("SubjectType");
    subject.subjectTypeControlSName = r.optString("SubjectTypeControlSName");
    r.optInt("TkId");
    subject.totalBalls = r.optReal("TotalBalls");
    subject.totalBallsExam = r.optReal("TotalBallsExam");
    subject.workPlanSubjectItemId = r.optInt("WorkPlanSubjectItemId");
    // Only located here. The elements are read after r.ok() has confirmed the rest, so an error
    // among the flat members is reported before one inside an attestation.
    const Json *atts = r.optArray("Atts");
    if (!r.ok())
        return ModelResult<ProgressSemestrWithAtt>::fail(errorOf(r));
    // An absent array leaves atts unset, while an empty one gives a list without items.
    if (atts) {
        auto read = readItems<ProgressSemestrAtt>(*atts, QStringLiteral("Atts"), &ProgressSemestrAtt::fromJson);
        // The path is complete for this level: a text in "MinBall" of the third attestation
        // arrives as "Atts[2].MinBall". For the fifth subject, listFromJson turns it into
        // "[4].Atts[2].MinBall".
        if (!read)
            return ModelResult<ProgressSemestrWithAtt>::fail(read.error());
        subject.atts = std::move(read).value();
    }
    return ModelResult<ProgressSemestrWithAtt>::ok(std::move(subject));
}

ModelResult<std::vector<ProgressSemestrWithAtt>> ProgressSemestrWithAtt::listFromJson(const Json &array)
{
    // The first subject that fails ends the reading, and the subjects read before it are
    // discarded.
    return readList<ProgressSemestrWithAtt>(array, &ProgressSemestrWithAtt::fromJson);
}

} // namespace kelmor
