/*
 * Fetches an owner's semesters from the university API into the local store, and reads the stored
 * semester numbers back without the network. The fetch hands the shared refreshOwnerRows() helper
 * three pieces: the request path, the conversion to rows and the query for the owner's rows. Its
 * saved rows are then turned back into CourseSemester values for the caller. The local read is
 * tied to a session by a snapshot taken before it and checked after it.
 */
#include "features/semesters/semester_repository.h"

#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/course_semester.h"
#include "core/network/repository_support.h"
#include "features/semesters/semester_schema.h"

#include <map>

namespace kelmor {

using storage::ObjectStore;
using storage::StoreResult;

namespace {

// One row per semester number, the answer's last item of each, ascending.
QList<CourseSemesterEntity> toEntities(const std::vector<CourseSemester> &semesters, OwnerId owner)
{
    std::map<qint64, CourseSemester> byNumber;
    // Assigning over an existing entry makes the last item win; a plain insert would keep the
    // first. Items numbered 2, 1, 2 give two rows, 1 and then 2, the latter with the data of the
    // third item.
    for (const CourseSemester &semester : semesters)
        byNumber.insert_or_assign(semester.numSemestr, semester);
    QList<CourseSemesterEntity> rows;
    for (const auto &[number, semester] : byNumber) {
        CourseSemesterEntity row;
        row.ownerStudentId = owner;
        row.numSemester = number;
        row.numCourse = semester.numCourse;
        row.blockName = semester.blockName;
        rows.append(row);
    }
    return rows;
}

QCoro::Task<Result<QList<CourseSemester>>> fetchAndSave(std::shared_ptr<ArdentaApiClient> client,
                                                        std::shared_ptr<ObjectStore> store,
                                                        std::shared_ptr<SessionScope> scope)
{
    // Path and query are functions of the owner the helper passes in, so both concern the same
    // student; owner 42 gives "/api/CourseSemestrs/42".
    QCoro::Task<Result<QList<CourseSemesterEntity>>> refreshing =
        repository_support::refreshOwnerRows<CourseSemester, CourseSemesterEntity>(
            client, store, scope, [](OwnerId owner) { return QStringLiteral("/api/CourseSemestrs/%1").arg(owner.value()); },
            toEntities,
            [store](OwnerId owner) { return store->collection<CourseSemesterEntity>().query().ownerStudentIdEqualTo(owner); });
    const Result<QList<CourseSemesterEntity>> saved = co_await std::move(refreshing);
    if (saved.isError())
        co_return Result<QList<CourseSemester>>::fail(saved.error());
    QList<CourseSemester> semesters;
    for (const CourseSemesterEntity &row : saved.value())
        semesters.append(CourseSemester{row.numSemester, row.numCourse, row.blockName});
    co_return Result<QList<CourseSemester>>::ok(std::move(semesters));
}

} // namespace

QCoro::Task<Result<QList<CourseSemester>>> SemesterRepository::fetchAndSaveSemesters()
{
    // The shared pointers are copied into the coroutine, so a running fetch does not depend on
    // this repository staying alive.
    return repository_support::guarded(fetchAndSave(m_client, m_store, m_scope));
}

QCoro::Task<StoreResult<QList<qint64>>> SemesterRepository::getLocalSemesterNumbers()
{
    std::shared_ptr<ObjectStore> store = m_store;
    std::shared_ptr<SessionScope> scope = m_scope;
    const SessionSnapshot snapshot = scope->requireSnapshot();
    StoreResult<QList<qint64>> numbers = store->collection<CourseSemesterEntity>()
                                             .query()
                                             .ownerStudentIdEqualTo(snapshot.owner())
                                             .sortBy(QStringLiteral("numSemester"))
                                             .numSemesterProperty()
                                             .findAll();
    // Checked after the read and before the return, against the same snapshot whose owner chose
    // the rows.
    scope->ensureCurrent(snapshot);
    // A failed read is passed on inside the StoreResult, so the caller has to test it before
    // taking the value, as SemesterChoice::initialize() does.
    co_return numbers;
}

const state::Provider<SemesterRepository> semesterRepositoryProvider =
    universityRepositoryProvider<SemesterRepository>(QStringLiteral("semesterRepositoryProvider"));

} // namespace kelmor
