/*
 * Fetches the study plan, stores it per owner and publishes it as an observable state. build()
 * starts runBuild(), which publishes the stored rows and then schedules refresh(); that shares one
 * runRefresh(), which calls syncStudyPlan() and publishes the rows it saved. Coroutines may finish
 * after a rebuild, a disposal or a logout, so each remembers the generation it started with and
 * drops its result if that has moved on. Session snapshots do the same job for the owner: they are
 * taken before the work and checked again after it.
 */
#include "features/education/education_repository.h"

#include "core/async/fire_and_forget.h"
#include "core/auth/session_scope.h"
#include "core/logging/log.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/model_reading.h"
#include "core/network/repository_support.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"

namespace kelmor {

using storage::ObjectStore;
using storage::StoreResult;

namespace {

AppError fetchFailed(const QString &failure)
{
    return AppError::network(QStringLiteral("Ошибка при получении учебного плана: ") + failure);
}

// Authorisation failures keep their own error kind, so a caller can tell them from network
// trouble; the rest go through fetchFailed() and share its prefix.
AppError failureOf(const ApiFailure &failure)
{
    if (failure.isAuthApiException())
        return AppError::auth(QStringLiteral("Требуется авторизация: ") + failure.message());
    return fetchFailed(failure.toString());
}

// A free coroutine that takes its shared pointers by value: its frame then owns the client, store
// and scope, and does not depend on the repository outliving the request.
QCoro::Task<Result<QList<StudyPlanItem>>> sync(std::shared_ptr<ArdentaApiClient> client,
                                               std::shared_ptr<ObjectStore> store, std::shared_ptr<SessionScope> scope)
{
    using Out = Result<QList<StudyPlanItem>>;
    QString failure;
    try {
        // Inside the try on purpose: without a session this throws, and the caller receives an
        // error result instead of an exception.
        const SessionSnapshot snapshot = scope->requireSnapshot();
        const OwnerId owner = snapshot.owner();
        QCoro::Task<ApiResult> request = client->get(QStringLiteral("/api/BasicStudyPlan/") + owner.toString());
        const ApiResult answer = co_await std::move(request);
        if (answer.isError())
            co_return Out::fail(failureOf(answer.error()));
        if (answer.value().statusCode != 200) {
            co_return Out::fail(AppError::network(QStringLiteral("Ошибка загрузки учебного плана: ")
                                                  + QString::number(answer.value().statusCode)));
        }
        const Result<Json, ApiFailure> body = repository_support::decodeJsonBody(answer.value());
        if (body.isError())
            co_return Out::fail(failureOf(body.error()));
        // Valid JSON of another shape, such as an object, ends here, before any stored row is
        // touched.
        if (!body.value().is_array()) {
            const JsonModelError notList = JsonModelError::formatError(QStringLiteral("Study plan response is not a list"));
            co_return Out::fail(fetchFailed(notList.toString()));
        }
        const auto items = model_reading::readItems<StudyPlanItem>(body.value(), QString(),
                                                                   EducationRepository::studyPlanItemFromJson);
        if (items.isError())
            co_return Out::fail(fetchFailed(items.error().toString()));
        // The session may have changed while the request was waiting. This throws in that case,
        // before the write, so an answer for the previous owner is not stored; the handler below
        // turns it into an error result.
        scope->ensureCurrent(snapshot);

        QList<StudyPlanItem> rows;
        for (StudyPlanItem item : items.value()) {
            // The answer's fields do not include the owner, so each row is stamped here. Without
            // it the owner queries, here and in getLocalStudyPlan(), would not find the row.
            item.ownerStudentId = owner;
            rows.append(std::move(item));
        }
        // Limits the replacement to this owner's rows.
        const auto slice = store->collection<StudyPlanItem>().query().ownerStudentIdEqualTo(owner);
        const auto written = repository_support::replaceRows(*store, *scope, snapshot, slice, rows);
        if (written.isError())
            co_return Out::fail(appErrorFromStoreError(written.error()));
        co_return Out::ok(std::move(rows));
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    co_return Out::fail(fetchFailed(failure));
}

} // namespace

QCoro::Task<Result<QList<StudyPlanItem>>> EducationRepository::syncStudyPlan()
{
    return sync(m_client, m_store, m_scope);
}

QCoro::Task<StoreResult<QList<StudyPlanItem>>> EducationRepository::getLocalStudyPlan()
{
    std::shared_ptr<ObjectStore> store = m_store;
    std::shared_ptr<SessionScope> scope = m_scope;
    const SessionSnapshot snapshot = scope->requireSnapshot();
    StoreResult<QList<StudyPlanItem>> rows =
        store->collection<StudyPlanItem>().query().ownerStudentIdEqualTo(snapshot.owner()).sortBy(QStringLiteral("id")).findAll();
    // Checked after the read as well, so rows of a session that has ended are not handed out.
    scope->ensureCurrent(snapshot);
    co_return rows;
}

ModelResult<StudyPlanItem> EducationRepository::studyPlanItemFromJson(const Json &object)
{
    json::JsonReader r(object, model_reading::kApiKeys);
    StudyPlanItem item;
    item.alternativeCode = r.optInt("AlternativeCode");
    item.baseStudyPlanId = r.optInt("BaseStudyPlanId");
    item.baseStudyPlanSubjectId = r.optInt("BaseStudyPlanSubjectId");
    item.blockName = r.optString("BlockName");
    item.componentName = r.optString("ComponentName");
    item.componentOrder = r.optInt("ComponentOrder");
    item.componentSName = r.optString("ComponentSName");
    item.cycleName = r.optString("CycleName");
    item.cycleSName = r.optString("CycleSName");
    item.cycleType = r.optInt("CycleType");
    item.dictComponentId = r.optInt("DictComponentId");
    item.dictCycleId = r.optInt("DictCycleId");
    item.hoursLab = r.optInt("HoursLab");
    item.hoursLec = r.optInt("HoursLec");
    item.hoursPrac = r.optInt("HoursPrac");
    item.hoursSelfWork = r.optInt("HoursSelfWork");
    item.hoursTotal = r.optInt("HoursTotal");
    item.investment = r.optReal("Investment");
    item.kafedraName = r.optString("KafedraName");
    item.kafedraNameFull = r.optString("KafedraNameFull");
    item.numBySelect = model_reading::textOf(r.find("NumBySelect"));
    item.numSemestr = r.optInt("NumSemestr");
    item.subjectName = r.optString("SubjectName");
    item.subjectType = r.optInt("SubjectType");
    item.subjectTypeControlName = r.optString("SubjectTypeControlName");
    // Errors are asked for once, after all keys have been read; a single badly typed value fails
    // the whole item. The owner is still unset at this point and is filled in by sync().
    if (!r.ok())
        return ModelResult<StudyPlanItem>::fail(model_reading::errorOf(r));
    return ModelResult<StudyPlanItem>::ok(std::move(item));
}

const state::Provider<EducationRepository> educationRepositoryProvider =
    universityRepositoryProvider<EducationRepository>(QStringLiteral("educationRepositoryProvider"));

// ---- StudyPlan -----------------------------------------------------------------------

StudyPlan::StudyPlan(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
{
}

StudyPlan::~StudyPlan() = default;

// Can be called again at any time, also after dispose(), because it clears the disposed flag.
// Until the new read publishes, the previous state stays visible.
void StudyPlan::build()
{
    m_disposed = false;
    // Makes earlier work stale: if a read started as generation 1 is still waiting when this
    // becomes 2, its check fails and it publishes nothing.
    const qint64 generation = ++m_generation;
    std::shared_ptr<EducationRepository> repository;
    try {
        // Throws while the store is not open. The error state published below then stands until a
        // later build() succeeds.
        repository = m_container->listen(educationRepositoryProvider, m_repositoryWatch);
    } catch (const std::exception &error) {
        publish(StudyPlanState{StudyPlanState::Status::error, {}, QString::fromUtf8(error.what())});
        return;
    }
    async::fireAndForget(runBuild(QPointer<StudyPlan>(this), generation, std::move(repository)),
                         QStringLiteral("StudyPlan.build"));
}

// Static, with a guarded pointer in place of this, because the plan may be destroyed while the
// read is waiting.
QCoro::Task<> StudyPlan::runBuild(QPointer<StudyPlan> self, qint64 generation,
                                  std::shared_ptr<EducationRepository> repository)
{
    StoreResult<QList<StudyPlanItem>> rows = StoreResult<QList<StudyPlanItem>>::ok({});
    QString failure;
    try {
        QCoro::Task<StoreResult<QList<StudyPlanItem>>> reading = repository->getLocalStudyPlan();
        rows = co_await std::move(reading);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Has to come before any use of the result; the order also matters within the condition, as
    // self must be tested before it is dereferenced.
    if (!self || self->m_disposed || self->m_generation != generation)
        co_return;
    if (failure.isEmpty() && rows.isError())
        failure = rows.error().toString();
    if (!failure.isEmpty()) {
        self->publish(StudyPlanState{StudyPlanState::Status::error, {}, failure});
        co_return;
    }
    self->publish(StudyPlanState{StudyPlanState::Status::data, rows.value(), {}});
    // publish() runs the connected slots directly, and one of them may have destroyed the plan, so
    // the pointer is tested again.
    if (!self || !self->m_container)
        co_return;

    std::shared_ptr<Scheduler> scheduler = self->m_container->read(schedulerProvider);
    StudyPlan *plan = self.data();
    scheduler->singleShot(Duration::zero(), plan, [plan, generation]() {
        // A build() or dispose() between scheduling and this call changes the generation or the
        // flag, and the refresh is not started for the old one.
        if (!plan->m_disposed && plan->m_generation == generation)
            async::fireAndForget(plan->refresh(), QStringLiteral("StudyPlan.refresh"));
    });
}

QCoro::Task<> StudyPlan::refresh()
{
    const QPointer<StudyPlan> self(this);
    // The constant key 0 puts all callers on the same entry: the first starts runRefresh(), and
    // those arriving while it runs wait for that same run.
    async::SharedTask<void> shared = m_refresh.join(0, [self]() { return runRefresh(self); });
    return shared.join();
}

QCoro::Task<> StudyPlan::runRefresh(QPointer<StudyPlan> self)
{
    if (!self || !self->m_container)
        co_return;
    const qint64 generation = self->m_generation;
    std::shared_ptr<EducationRepository> repository = self->m_container->read(educationRepositoryProvider);
    std::shared_ptr<SessionScope> scope = repository->sessionScope();
    const SessionSnapshot snapshot = scope->requireSnapshot();

    QCoro::Task<Result<QList<StudyPlanItem>>> syncing = repository->syncStudyPlan();
    const Result<QList<StudyPlanItem>> result = co_await std::move(syncing);
    // The rows may already be saved at this point; only showing them is dropped when the plan, its
    // generation or the session has changed.
    if (!self || self->m_disposed || self->m_generation != generation || !scope->isCurrent(snapshot))
        co_return;
    // A failed refresh is only logged. Publishing an error here would replace the stored rows on
    // screen.
    if (result.isError()) {
        qCDebug(lcStudyPlan).noquote() << "sync error:" << result.error().message();
        co_return;
    }
    self->publish(StudyPlanState{StudyPlanState::Status::data, result.value(), {}});
}

// The flag and the generation turn away coroutines still waiting. Clearing m_refresh forgets the
// running entry, so a refresh after a new build() starts its own run instead of joining the old
// one.
void StudyPlan::dispose()
{
    m_disposed = true;
    ++m_generation;
    m_refresh = {};
    m_repositoryWatch.release();
}

void StudyPlan::publish(StudyPlanState next)
{
    // An equal state is dropped, so a refresh that brings the same items causes no signal and no
    // redraw.
    if (next == m_state)
        return;
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

const state::Provider<StudyPlan> studyPlanProvider = state::sessionScoped(state::Provider<StudyPlan>{
    QStringLiteral("studyPlanProvider"),
    [](state::ProviderContainer &c) {
        auto plan = std::make_shared<StudyPlan>(c);
        // Built before the plan is handed out, so a state published during this call precedes any
        // listener's connection. Listeners therefore have to read state() once after connecting,
        // as EducationController::listenToPlan() does.
        plan->build();
        return plan;
    },
    false,
    [](StudyPlan &plan) { plan.dispose(); },
});

} // namespace kelmor
