#pragma once

#include "core/network/app_error.h"
#include "core/network/university_repository.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kelmor {

struct GradeSubject;
struct ProgressSemestrWithAtt;

// The balls of a subject as the grades show them; each may be absent.
struct GradeBallValues {
    std::optional<double> currentBall;
    std::optional<double> totalBall;
    std::optional<double> totalBallExam;

    bool operator==(const GradeBallValues &) const = default;
};

// Which of the report's several balls is a subject's current one.
class GradeBallPolicy {
public:
    // The current ball is the first present of "ResultBalls", "ActualBall", "RecalcBalls"
    // and "SemestrControlBall" (0 counts as present); the totals are taken as they are.
    static GradeBallValues fromProgress(const ProgressSemestrWithAtt &progress);
};

// Fetches one semester's grade report and replaces that semester's GradeSubject rows of
// the signed-in owner. Screens read the stored rows, never the result.
class GradesRepository : public UniversityRepository {
public:
    using UniversityRepository::UniversityRepository;

    // Never throws: every failure, a stale session included, is the error side, and
    // then nothing was written. An empty report clears the semester.
    QCoro::Task<Result<Unit>> fetchAndSaveGrades(qint64 semester);

    // The first of "MarkDescription", "MarkReasonName", "MarkExamRecommended" and
    // "MarkRecommended" that is not blank, without its "$" characters (surrounding white
    // space kept); nothing when all are blank.
    static std::optional<QString> pickMarkDescription(const ProgressSemestrWithAtt &progress);
    // The date part of "MarkDate" (the text before the first "T") as local midnight;
    // nothing for an absent, empty or unreadable text and for a year before 2000.
    static std::optional<DateTime> markDateOf(const std::optional<QString> &markDate);
    // The stored row of one subject of the report.
    static GradeSubject toGradeSubject(const ProgressSemestrWithAtt &progress, OwnerId owner, qint64 semester);
};

// A new repository per read; its read throws while the local store is not open yet.
extern const state::Provider<GradesRepository> gradesRepositoryProvider;

} // namespace kelmor
