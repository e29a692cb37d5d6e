/*
 * Downloads the owner's social requests and replaces the stored scholarship and aid rows with
 * them. fetchSocialDocs() takes a session snapshot, awaits the answer, decodes it, lets toRows()
 * split it by kind and writes both lists in one transaction. The snapshot is checked again before
 * and inside that transaction, so an answer is stored for the session that asked for it. Most
 * failures are thrown or noted as text and meet at the end, where they become one network error
 * with a common prefix.
 */
#include "features/social_docs/social_docs_repository.h"

#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/model_reading.h"
#include "core/network/models/social_models.h"
#include "core/network/repository_support.h"

#include <exception>
#include <memory>

namespace kelmor {

using storage::ObjectStore;
using storage::StoreResult;

namespace {

const QString kSocialDocsFailure = QStringLiteral("Ошибка загрузки соцдокументов: ");

template <typename T>
T socialRow(const ApiSocialRequest &request, OwnerId owner)
{
    T row;
    row.ownerStudentId = owner;
    // A missing id becomes 0, the value that the schema's unique index leaves out, so several rows
    // without an id can stand side by side.
    row.docId = request.socialRequestId.value_or(0);
    row.category = request.category.value_or(QStringLiteral("Без категории"));
    row.dateRequest = SocialDocsRepository::parseDate(request.dateRequest);
    row.dateStart = SocialDocsRepository::parseDate(request.dateStart);
    row.dateEnd = SocialDocsRepository::parseDate(request.dateEnd);
    row.grantPeriod = request.grantPeriod;
    return row;
}

// Deletes first and then inserts, so requests the server no longer lists disappear. Call it inside
// a write transaction: a failed insert after the deletion would otherwise leave the owner with no
// rows.
template <typename T>
StoreResult<Unit> replaceOwnerSocialRows(ObjectStore &store, OwnerId owner, QList<T> &rows)
{
    const auto removed = store.collection<T>().query().ownerStudentIdEqualTo(owner).deleteAll();
    if (!removed)
        return StoreResult<Unit>::fail(removed.error());
    return store.collection<T>().putAll(rows);
}

// A free coroutine that takes its shared pointers by value: they live in the coroutine frame, so
// client, store and scope outlast the wait even if the repository is destroyed meanwhile.
QCoro::Task<Result<Unit>> fetchSocialDocs(std::shared_ptr<ArdentaApiClient> client,
                                          std::shared_ptr<ObjectStore> store, std::shared_ptr<SessionScope> scope)
{
    using Out = Result<Unit>;
    // Filled by the handlers and by a failed write, so that the single co_return at the end builds
    // the error for all of them.
    QString failure;
    try {
        // Taken before the request, as the mark to compare with once the answer is here. It stands
        // inside the try, so an exception from it also ends as a failed result.
        const SessionSnapshot snapshot = scope->requireSnapshot();
        const OwnerId owner = snapshot.owner();
        QCoro::Task<ApiResult> request = client->get(QStringLiteral("/api/SocialRequest/") + owner.toString());
        const ApiResult answer = co_await std::move(request);
        if (answer.isError()) {
            // A refused token the client could not renew is the sign-in the screen asks
            // for, whatever became of the session meanwhile.
            const AppError mapped = appErrorFromApiFailure(answer.error());
            if (mapped.is<AppError::Auth>())
                co_return Out::fail(mapped);
            throw answer.error();
        }
        // Returned directly and so without the common prefix: a 204 reads "Ошибка сети: 204".
        if (answer.value().statusCode != 200)
            co_return Out::fail(
                AppError::network(QStringLiteral("Ошибка сети: ") + QString::number(answer.value().statusCode)));
        const Result<Json, ApiFailure> body = repository_support::decodeJsonBody(answer.value());
        if (body.isError())
            throw body.error();
        const ModelResult<std::vector<ApiSocialRequest>> requests =
            model_reading::readList<ApiSocialRequest>(body.value(), &ApiSocialRequest::fromJson);
        if (requests.isError())
            throw toApiFailure(requests.error());
        auto [scholarships, aid] = SocialDocsRepository::toRows(requests.value(), owner);
        // The user may have signed out or changed accounts during the wait, and rows of the old
        // session must not be written then.
        scope->ensureCurrent(snapshot);
        const StoreResult<Unit> written = store->writeTxn([&]() -> StoreResult<Unit> {
            // Repeated under the transaction, because the check above says nothing about the time
            // until the write begins.
            scope->ensureCurrent(snapshot);
            StoreResult<Unit> step = replaceOwnerSocialRows(*store, owner, scholarships);
            // Aid is touched only after the scholarships went through. The failed step is what the
            // transaction gets back, so the two lists are not replaced one without the other.
            if (step)
                step = replaceOwnerSocialRows(*store, owner, aid);
            return step;
        });
        if (written.isError())
            failure = appErrorFromStoreError(written.error()).toString();
        else
            co_return Out::ok({});
    } catch (const ApiFailure &error) {
        failure = error.toString();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        // Catches what is not a std::exception, which keeps the promise that the caller gets a
        // result and no exception.
        failure = QStringLiteral("Unknown error");
    }
    co_return Out::fail(AppError::network(kSocialDocsFailure + failure));
}

} // namespace

QCoro::Task<Result<Unit>> SocialDocsRepository::fetchAndSaveSocialDocs()
{
    return fetchSocialDocs(m_client, m_store, m_scope);
}

std::optional<DateTime> SocialDocsRepository::parseDate(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Cutting at "T" drops time and zone, so they cannot move the day: "2024-03-05T22:30:00Z"
    // becomes 5 March at local midnight in every zone. A text without "T" is parsed whole.
    const qsizetype cut = text->indexOf(u'T');
    const std::optional<DateTime> parsed = DateTime::tryParse(cut < 0 ? *text : text->left(cut));
    if (!parsed)
        return std::nullopt;
    return DateTime::local(parsed->year(), parsed->month(), parsed->day());
}

std::pair<QList<SocialScholarship>, QList<MaterialAid>>
SocialDocsRepository::toRows(const std::vector<ApiSocialRequest> &requests, OwnerId owner)
{
    std::pair<QList<SocialScholarship>, QList<MaterialAid>> rows;
    for (const ApiSocialRequest &request : requests) {
        // Each request lands in exactly one list. The order of the pair matters, as
        // fetchSocialDocs() unpacks it by position into scholarships and aid.
        if (request.isSocial.value_or(false))
            rows.first.append(socialRow<SocialScholarship>(request, owner));
        else
            rows.second.append(socialRow<MaterialAid>(request, owner));
    }
    return rows;
}

const state::Provider<SocialDocsRepository> socialDocsRepositoryProvider =
    universityRepositoryProvider<SocialDocsRepository>(QStringLiteral("socialDocsRepositoryProvider"));

} // namespace kelmor
