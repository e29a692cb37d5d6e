#pragma once

#include "core/network/app_error.h"
#include "core/network/university_repository.h"
#include "core/state/provider_container.h"
#include "core/storage/store_error.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

namespace kelmor {

struct CourseSemester;

// The signed-in student's semesters, fetched from the university API and kept as the
// owner's CourseSemesterEntity rows (one per semester number).
class SemesterRepository : public UniversityRepository {
public:
    using UniversityRepository::UniversityRepository;

    // Replaces all of the owner's semester rows. The value side is the saved list: one
    // record per semester number (a later item of the answer replaces an earlier one),
    // ascending. Never throws: every failure, a stale session included, is the error side,
    // and then nothing was written.
    QCoro::Task<Result<QList<CourseSemester>>> fetchAndSaveSemesters();

    // The owner's stored semester numbers, ascending. Throws StaleSessionException when
    // there is no session or it changed during the read; a store failure is the error side.
    QCoro::Task<storage::StoreResult<QList<qint64>>> getLocalSemesterNumbers();
};

// A new repository per read; its read throws while the local store is not open yet.
extern const state::Provider<SemesterRepository> semesterRepositoryProvider;

} // namespace kelmor
