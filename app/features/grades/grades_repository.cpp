/*
 * Turns one semester's progress report into GradeSubject rows for the local store.
 * fetchAndSaveGrades hands the endpoint, the semester and toGradeSubject to the shared refresh
 * helper, so the conversions below touch neither network nor store. toGradeSubject builds a row by
 * joining the ball policy, pickMarkDescription and markDateOf with fields copied straight from the
 * report, and fills in a default where a required field is absent.
 */
#include "features/grades/grades_repository.h"

#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/progress_models.h"
#include "core/network/repository_support.h"
#include "features/grades/grades_schema.h"

#include <array>

namespace kelmor {


namespace {

// Absent, empty and white-space-only texts all count as blank, so such a field lets the next
// candidate have its turn.
bool isBlankMark(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace

GradeBallValues GradeBallPolicy::fromProgress(const ProgressSemestrWithAtt &progress)
{
    GradeBallValues values;
    // The order of this list is the precedence, and presence decides rather than value: with
    // resultBalls absent, actualBall 0 and recalcBalls 71, the current ball is 0.
    for (const std::optional<double> &candidate :
         {progress.resultBalls, progress.actualBall, progress.recalcBalls, progress.semestrControlBall}) {
        if (candidate) {
            values.currentBall = candidate;
            break;
        }
    }
    values.totalBall = progress.totalBalls;
    values.totalBallExam = progress.totalBallsExam;
    return values;
}

QCoro::Task<Result<Unit>> GradesRepository::fetchAndSaveGrades(qint64 semester)
{
    return repository_support::refreshSemesterRows<ProgressSemestrWithAtt, GradeSubject>(
        m_client, m_store, m_scope, QStringLiteral("/api/ProgressSemestr/GetProgressSemestrWithAtt/"), semester,
        &GradesRepository::toGradeSubject);
}

std::optional<QString> GradesRepository::pickMarkDescription(const ProgressSemestrWithAtt &progress)
{
    // Pointers spare copying four optional strings; the array order is the order of preference.
    const std::array<const std::optional<QString> *, 4> candidates = {
        &progress.markDescription, &progress.markReasonName, &progress.markExamRecommended, &progress.markRecommended};
    for (const std::optional<QString> *candidate : candidates) {
        if (!isBlankMark(*candidate))
            return QString(**candidate).remove(u'$');
    }
    return std::nullopt;
}

std::optional<DateTime> GradesRepository::markDateOf(const std::optional<QString> &markDate)
{
    if (!markDate || markDate->isEmpty())
        return std::nullopt;
    // Cutting at "T" drops the time together with any zone suffix after it, so
    // "2024-02-10T00:00:00Z" is parsed as plain "2024-02-10".
    const qsizetype t = markDate->indexOf(u'T');
    const std::optional<DateTime> parsed = DateTime::tryParse(t < 0 ? *markDate : markDate->left(t));
    if (!parsed)
        return std::nullopt;
    const DateTime local = parsed->toLocal();
    // Filler dates end here: "0001-01-01T00:00:00" parses, but its year is below 2000, so the row
    // gets no mark date.
    if (local.year() < 2000)
        return std::nullopt;
    return local;
}

GradeSubject GradesRepository::toGradeSubject(const ProgressSemestrWithAtt &progress, OwnerId owner, qint64 semester)
{
    GradeSubject row;
    row.ownerStudentId = owner;
    row.semesterNumber = semester;
    // The 0 put in for an absent id is the value that the schema's unique index is given as its
    // exception.
    row.workplanSubjectItemId = progress.workPlanSubjectItemId.value_or(0);
    row.subjectName = progress.subjectName.value_or(QStringLiteral("Неизвестный предмет"));
    row.controlType = progress.subjectTypeControlSName.value_or(QString());
    const GradeBallValues balls = GradeBallPolicy::fromProgress(progress);
    row.currentBall = balls.currentBall;
    row.totalBall = balls.totalBall;
    row.totalBallExam = balls.totalBallExam;
    row.markValue = progress.markValue;
    row.markIcon = progress.markIcon;
    row.displayMode = progress.displayMode;
    row.inMoodle = progress.inMoodle;
    row.isOutOfSession = progress.isOutOfSession;
    row.markDescription = pickMarkDescription(progress);
    row.markDate = markDateOf(progress.markDate);
    // An absent list and an empty one both leave the row without attestations; otherwise the
    // report's order is kept.
    if (progress.atts) {
        for (const ProgressSemestrAtt &att : *progress.atts) {
            GradeAttestation attestation;
            attestation.numAttestation = att.numAttestation;
            attestation.minimumBall = att.minBall;
            attestation.maximumBall = att.maxBall;
            attestation.resultBall = att.attBall;
            row.attestations.append(attestation);
        }
    }
    return row;
}

const state::Provider<GradesRepository> gradesRepositoryProvider =
    universityRepositoryProvider<GradesRepository>(QStringLiteral("gradesRepositoryProvider"));

} // namespace kelmor
