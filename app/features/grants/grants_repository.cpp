/*
 * Loads a student's assignments, payments and ПГАС periods with three overlapping requests and
 * replaces the stored rows of each list that arrived. Failed requests add to a shared failure list
 * instead of stopping the others, so a run can store some lists and still report an error. The
 * session is captured at the start and checked before the write and again inside the transaction,
 * which keeps an answer from being stored after its session has ended. The static converters turn
 * API models into rows without touching the store.
 */
#include "features/grants/grants_repository.h"

#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/grant_models.h"
#include "core/network/models/model_reading.h"
#include "core/network/repository_support.h"

#include <exception>
#include <memory>

namespace kelmor {

using storage::ObjectStore;
using storage::StoreResult;

namespace {

using GrantFailures = std::shared_ptr<QList<AppError>>;

// One list of the answer: the models in array order, or nothing after its failure was
// appended to `failures` (the order of the appends is the order the requests finished).
template <typename Model>
QCoro::Task<std::optional<std::vector<Model>>> fetchGrantList(std::shared_ptr<ArdentaApiClient> client, QString path,
                                                              GrantFailures failures)
{
    // Each path that does not return a list sets one of these two, which is what makes the
    // dereference at the end valid.
    std::optional<ApiFailure> failure;
    std::exception_ptr thrown;
    try {
        QCoro::Task<ApiResult> request = client->get(path);
        const ApiResult answer = co_await std::move(request);
        if (answer.isError()) {
            failure = answer.error();
        } else if (answer.value().statusCode != 200) {
            // Any status other than 200 is a failure, including other success codes such as 204.
            failure = ApiFailure(ApiFailureKind::contract, failure_messages::contract(), std::nullopt,
                                 FailureCause{QStringLiteral("StateError: Grant API returned ")
                                                  + QString::number(answer.value().statusCode),
                                              std::nullopt});
        } else {
            const Result<Json, ApiFailure> body = repository_support::decodeJsonBody(answer.value());
            if (body.isError()) {
                failure = body.error();
            } else {
                // The list is taken as a whole: if reading it fails, no models are passed on and
                // the stored rows stay as they are.
                ModelResult<std::vector<Model>> models = model_reading::readList<Model>(body.value(), &Model::fromJson);
                if (models.isOk())
                    co_return std::move(models).value();
                failure = toApiFailure(models.error());
            }
        }
    } catch (...) {
        thrown = std::current_exception();
    }
    // Both kinds of failure meet here, so the caller sees an empty result paired with one appended
    // error. The shared pointer keeps the list alive for as long as a request still needs it.
    failures->append(thrown ? appErrorFromApiFailure(thrown) : appErrorFromApiFailure(*failure));
    co_return std::nullopt;
}

// Inside the running write transaction: the owner's rows of T replaced by `rows`, or left
// alone when the list did not arrive.
template <typename T>
StoreResult<Unit> replaceOwnerRows(ObjectStore &store, OwnerId owner, std::optional<QList<T>> &rows)
{
    // An absent list and an empty one differ: absent keeps the stored rows, while an empty list
    // goes on to delete them and puts nothing back.
    if (!rows)
        return StoreResult<Unit>::ok({});
    // The old rows go first, so entries that the answer no longer contains do not linger.
    const auto removed = store.collection<T>().query().ownerStudentIdEqualTo(owner).deleteAll();
    if (!removed)
        return StoreResult<Unit>::fail(removed.error());
    return store.collection<T>().putAll(*rows);
}

template <typename Model, typename T>
std::optional<QList<T>> rowsOf(const std::optional<std::vector<Model>> &models, OwnerId owner,
                               QList<T> (*convert)(const std::vector<Model> &, OwnerId))
{
    // Passes absence through unchanged, so that a failed request is not mistaken for an empty
    // answer in replaceOwnerRows.
    if (!models)
        return std::nullopt;
    return convert(*models, owner);
}

// A free coroutine that takes its shared pointers by value: its frame owns them across each wait,
// so it does not depend on the repository object living that long.
QCoro::Task<Result<Unit>> fetchGrants(std::shared_ptr<ArdentaApiClient> client, std::shared_ptr<ObjectStore> store,
                                      std::shared_ptr<SessionScope> scope)
{
    using Out = Result<Unit>;
    QString failure;
    try {
        // Taken inside the try block so that anything thrown here also ends up on the error side
        // of the result.
        const SessionSnapshot snapshot = scope->requireSnapshot();
        const OwnerId owner = snapshot.owner();
        const QString student = owner.toString();
        const GrantFailures failures = std::make_shared<QList<AppError>>();
        // All three are under way before the first wait.
        QCoro::Task<std::optional<std::vector<ApiGrant>>> grantsAsked =
            fetchGrantList<ApiGrant>(client, QStringLiteral("/api/Grant/") + student, failures);
        QCoro::Task<std::optional<std::vector<ApiGrantPayment>>> paymentsAsked =
            fetchGrantList<ApiGrantPayment>(client, QStringLiteral("/api/Grant/payments/") + student, failures);
        QCoro::Task<std::optional<std::vector<ApiPGASRequestPeriodAndRequest>>> periodsAsked =
            fetchGrantList<ApiPGASRequestPeriodAndRequest>(
                client, QStringLiteral("/api/PgasRequest/GetPGASRequestPeriodAndRequest/") + student, failures);
        // The waits have a fixed order but the requests overlap, so the total time is about that
        // of the slowest one. All three are awaited even if one has failed, which means the
        // failure list is complete before it is read.
        const std::optional<std::vector<ApiGrant>> grants = co_await std::move(grantsAsked);
        const std::optional<std::vector<ApiGrantPayment>> payments = co_await std::move(paymentsAsked);
        const std::optional<std::vector<ApiPGASRequestPeriodAndRequest>> periods = co_await std::move(periodsAsked);
        // A refused token ends the session on its way back; the refusal, not the ended
        // session, is what the screen must hear, so it can ask for the sign-in.
        if (!scope->isCurrent(snapshot)) {
            // The whole list is searched because the refusal need not be the first failure
            // recorded: a timeout of another request may have come in earlier.
            for (const AppError &recorded : *failures) {
                if (recorded.is<AppError::Auth>())
                    co_return Out::fail(recorded);
            }
        }
        scope->ensureCurrent(snapshot);

        // Conversion happens before the transaction, which then has just the deletes and puts to
        // do.
        std::optional<QList<GrantAssignment>> assignments = rowsOf(grants, owner, &GrantsRepository::toAssignments);
        std::optional<QList<GrantPayment>> paid = rowsOf(payments, owner, &GrantsRepository::toPayments);
        std::optional<QList<GrantCandidate>> candidates = rowsOf(periods, owner, &GrantsRepository::toCandidates);
        const StoreResult<Unit> written = store->writeTxn([&]() -> StoreResult<Unit> {
            // This check sits next to the writes, so rows fetched under one session are not
            // written once another has taken its place.
            scope->ensureCurrent(snapshot);
            // Each list is replaced only if the step before it succeeded; the first error skips
            // the rest and is returned to writeTxn. A list that did not arrive counts as a
            // successful step.
            StoreResult<Unit> step = replaceOwnerRows(*store, owner, assignments);
            if (step)
                step = replaceOwnerRows(*store, owner, paid);
            if (step)
                step = replaceOwnerRows(*store, owner, candidates);
            return step;
        });
        // A store error takes precedence over recorded request failures.
        if (written.isError())
            co_return Out::fail(appErrorFromStoreError(written.error()));
        // By now the lists that arrived are stored. The caller still gets an error, namely the one
        // from the request that failed first.
        if (!failures->isEmpty())
            co_return Out::fail(failures->first());
        co_return Out::ok({});
    } catch (const std::exception &error) {
        // The handlers just collect the text; the single exit below adds the prefix and reports a
        // network error.
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    co_return Out::fail(AppError::network(QStringLiteral("Ошибка загрузки стипендий: ") + failure));
}

} // namespace

QCoro::Task<Result<Unit>> GrantsRepository::fetchAndSaveGrants()
{
    return fetchGrants(m_client, m_store, m_scope);
}

std::optional<DateTime> GrantsRepository::parseDate(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // The time is cut off before parsing, so the calendar day is read as written:
    // "2024-09-01T00:00:00" is parsed as "2024-09-01".
    const qsizetype cut = text->indexOf(u'T');
    const std::optional<DateTime> parsed = DateTime::tryParse(cut < 0 ? *text : text->left(cut));
    if (!parsed || parsed->year() < 2000)
        return std::nullopt;
    // Rebuilding the date from its parts gives local midnight of that same day without a zone
    // conversion that could move it to a neighbouring day.
    return DateTime::local(parsed->year(), parsed->month(), parsed->day());
}

QList<GrantAssignment> GrantsRepository::toAssignments(const std::vector<ApiGrant> &grants, OwnerId owner)
{
    QList<GrantAssignment> rows;
    // Counts from 1 and includes skipped grants: if the first is a "Претендент" and the second has
    // no type id, the second gets grantId 2.
    qint64 position = 0;
    for (const ApiGrant &grant : grants) {
        ++position;
        // The match is exact, including letter case; a grant without a status is not equal to the
        // word and is kept.
        if (grant.status == QStringLiteral("Претендент"))
            continue;
        GrantAssignment row;
        row.ownerStudentId = owner;
        row.grantId = grant.grantsTypeId.value_or(position);
        row.name = grant.grantTypeName.value_or(QStringLiteral("Стипендия"));
        row.dateStart = parseDate(grant.dateStart);
        row.dateEnd = parseDate(grant.dateEnd);
        row.cost = grant.cost;
        row.status = grant.status;
        row.direction = grant.direction;
        rows.append(std::move(row));
    }
    return rows;
}

QList<GrantPayment> GrantsRepository::toPayments(const std::vector<ApiGrantPayment> &payments, OwnerId owner)
{
    QList<GrantPayment> rows;
    for (const ApiGrantPayment &payment : payments) {
        GrantPayment row;
        row.ownerStudentId = owner;
        // Payments without an id share 0, so paymentId alone does not identify a row.
        row.paymentId = payment.studentPaymentId.value_or(0);
        row.type = payment.grantType.value_or(QStringLiteral("Стипендия"));
        row.cost = payment.cost.value_or(0.0);
        row.paymentDate = parseDate(payment.paymentDate);
        rows.append(std::move(row));
    }
    return rows;
}

QList<GrantCandidate> GrantsRepository::toCandidates(const std::vector<ApiPGASRequestPeriodAndRequest> &periods,
                                                     OwnerId owner)
{
    QList<GrantCandidate> rows;
    for (const ApiPGASRequestPeriodAndRequest &period : periods) {
        const std::optional<QString> direction = period.directionName();
        const std::optional<QString> status = period.statusName();
        // A period is dropped when both names are absent. With one of them present the row is kept
        // and the other gets its fallback: a direction without a status is stored with the
        // category "Нет заявки".
        if (!direction && !status)
            continue;
        GrantCandidate row;
        row.ownerStudentId = owner;
        row.candidateId = period.periodId.value_or(0);
        row.name = direction.value_or(QStringLiteral("Направление"));
        row.category = status.value_or(QStringLiteral("Нет заявки"));
        row.journalDate = parseDate(period.pretendentStartDate);
        row.dateEnd = parseDate(period.pretendentEndDate);
        rows.append(std::move(row));
    }
    return rows;
}

const state::Provider<GrantsRepository> grantsRepositoryProvider =
    universityRepositoryProvider<GrantsRepository>(QStringLiteral("grantsRepositoryProvider"));

} // namespace kelmor
