#pragma once

#include "core/network/app_error.h"
#include "core/network/university_repository.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kelmor {

struct ApiExamItem;
struct ExamItem;

// Fetches one semester's exams and replaces that semester's ExamItem rows of the
// signed-in owner. Screens read the stored rows, never the result.
class ExamsRepository : public UniversityRepository {
public:
    using UniversityRepository::UniversityRepository;

    // Never throws: every failure, a stale session included, is the error side, and
    // then nothing was written. An empty answer clears the semester. The semester
    // number is used as given.
    QCoro::Task<Result<Unit>> fetchAndSaveExams(qint64 semester);

    // The stored row of one exam of the answer.
    static ExamItem toExamItem(const ApiExamItem &exam, OwnerId owner, qint64 semester);
};

// A new repository per read; its read throws while the local store is not open yet.
extern const state::Provider<ExamsRepository> examsRepositoryProvider;

} // namespace kelmor
