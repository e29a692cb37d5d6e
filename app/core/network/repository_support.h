#pragma once

// Pieces every repository over the university API shares: the JSON answer of a GET, the
// one transaction that replaces an owner's slice of a collection, and the guard that
// turns every failure into the error side. Included by the repositories' sources only.

#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/network/app_error_mapper.h"
#include "core/network/models/model_error.h"
#include "core/storage/collection.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp> // the templates below hold JSON values

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace kelmor {

class ArdentaApiClient;
struct HttpResponse;

namespace repository_support {

// The JSON value of an answer's body; a body that is not one JSON value breaks the
// contract.
Result<Json, ApiFailure> decodeJsonBody(const HttpResponse &response);

// The error of a refresh that names every failure but a rejected session as unknown: an
// AuthApiException is AppError::auth("Требуется авторизация: <message>"), anything else
// AppError::network("Неизвестная сетевая ошибка: <failure or error text>").
AppError unknownRefreshFailure(const ApiFailure &failure);
AppError unknownRefreshFailure(const QString &text);

// GET `path` through the client and decode the answer. Throws what the client throws
// (StaleSessionException).
QCoro::Task<Result<Json, ApiFailure>> getJson(std::shared_ptr<ArdentaApiClient> client, QString path);

// In one write transaction: checks the snapshot again (a stale one throws and nothing is
// written), deletes the rows of `slice` and puts `rows`, which receive their new ids.
template <typename T, typename Query>
storage::StoreResult<Unit> replaceRows(storage::ObjectStore &store, const SessionScope &scope,
                                       const SessionSnapshot &snapshot, const Query &slice, QList<T> &rows)
{
    return store.writeTxn([&]() -> storage::StoreResult<Unit> {
        scope.ensureCurrent(snapshot);
        auto removed = slice.deleteAll();
        if (!removed)
            return storage::StoreResult<Unit>::fail(removed.error());
        return store.collection<T>().putAll(rows);
    });
}

// The common refresh of an owner's slice: takes the session snapshot, GETs
// `path(owner)`, reads the answer as a list of `Model` (the whole list before anything is
// written), checks the snapshot, maps the list to rows and replaces `slice(owner)` with
// them in one transaction. Hands back the saved rows. A stale session and the client's
// own exceptions are thrown; wrap the call in guarded().
template <typename Model, typename T>
QCoro::Task<Result<QList<T>>> refreshOwnerRows(
    std::shared_ptr<ArdentaApiClient> client, std::shared_ptr<storage::ObjectStore> store,
    std::shared_ptr<SessionScope> scope, std::function<QString(OwnerId owner)> path,
    std::function<QList<T>(const std::vector<Model> &models, OwnerId owner)> toRows,
    std::function<typename storage::QueryTraits<T>::Query(OwnerId owner)> slice)
{
    using Out = Result<QList<T>>;
    const SessionSnapshot snapshot = scope->requireSnapshot();
    const OwnerId owner = snapshot.owner();
    QCoro::Task<Result<Json, ApiFailure>> fetching = getJson(client, path(owner));
    const Result<Json, ApiFailure> body = co_await std::move(fetching);
    if (body.isError())
        co_return Out::fail(appErrorFromApiFailure(body.error()));
    const auto models = Model::listFromJson(body.value());
    if (models.isError())
        co_return Out::fail(appErrorFromApiFailure(toApiFailure(models.error())));
    scope->ensureCurrent(snapshot);

    QList<T> rows = toRows(models.value(), owner);
    const auto written = replaceRows(*store, *scope, snapshot, slice(owner), rows);
    if (written.isError())
        co_return Out::fail(appErrorFromStoreError(written.error()));
    co_return Out::ok(std::move(rows));
}

// Runs `task` and hands back its result; whatever it throws (a stale session, a
// failure of the client) becomes the error side through appErrorFromApiFailure.
template <typename T>
QCoro::Task<Result<T>> guarded(QCoro::Task<Result<T>> task)
{
    std::exception_ptr failure;
    try {
        Result<T> result = co_await std::move(task);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return Result<T>::fail(appErrorFromApiFailure(failure));
}

// guarded(), keeping only whether it succeeded.
template <typename T>
QCoro::Task<Result<Unit>> guardedDone(QCoro::Task<Result<T>> task)
{
    QCoro::Task<Result<T>> running = guarded(std::move(task));
    const Result<T> result = co_await std::move(running);
    if (result.isError())
        co_return Result<Unit>::fail(result.error());
    co_return Result<Unit>::ok({});
}

// The refresh of one semester's rows of the owner: GET "<prefix><owner>/<semester>",
// one row per item of the answer by `toRow`, replacing the owner's rows of that
// semester. Never throws.
template <typename Model, typename T>
QCoro::Task<Result<Unit>> refreshSemesterRows(std::shared_ptr<ArdentaApiClient> client,
                                              std::shared_ptr<storage::ObjectStore> store,
                                              std::shared_ptr<SessionScope> scope, QString prefix, qint64 semester,
                                              T (*toRow)(const Model &item, OwnerId owner, qint64 semester))
{
    return guardedDone(refreshOwnerRows<Model, T>(
        std::move(client), store, std::move(scope),
        [prefix, semester](OwnerId owner) -> QString {
            return prefix + owner.toString() + u'/' + QString::number(semester);
        },
        [toRow, semester](const std::vector<Model> &items, OwnerId owner) {
            QList<T> rows;
            for (const Model &item : items)
                rows.append(toRow(item, owner, semester));
            return rows;
        },
        [store, semester](OwnerId owner) {
            return store->template collection<T>().query().ownerStudentIdEqualTo(owner).semesterNumberEqualTo(semester);
        }));
}

} // namespace repository_support
} // namespace kelmor
