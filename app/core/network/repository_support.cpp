/*
 * Turns answers of the API client into JSON values or failures, and failures into the
 * application's errors. getJson() awaits the client's GET and hands only a successful answer to
 * decodeJsonBody(); a failure of the request itself passes through unchanged.
 */
#include "core/network/repository_support.h"

#include "core/network/ardenta_api_client.h"
#include "core/network/http_client.h"


namespace kelmor::repository_support {

Result<Json, ApiFailure> decodeJsonBody(const HttpResponse &response)
{
    std::optional<Json> body = json::parse(response.body);
    if (!body) {
        return Result<Json, ApiFailure>::fail(
            ApiFailure(ApiFailureKind::contract, failure_messages::contract(), std::nullopt,
                       FailureCause{QStringLiteral("FormatException: the body is not JSON"), std::nullopt}));
    }
    return Result<Json, ApiFailure>::ok(std::move(*body));
}

AppError unknownRefreshFailure(const ApiFailure &failure)
{
    // Tested first, because the fallback below would report a rejected session as a network error.
    if (failure.isAuthApiException())
        return AppError::auth(QStringLiteral("Требуется авторизация: ") + failure.message());
    return unknownRefreshFailure(failure.toString());
}

AppError unknownRefreshFailure(const QString &text)
{
    return AppError::network(QStringLiteral("Неизвестная сетевая ошибка: ") + text);
}

// The client and the path are taken by value, so the coroutine's frame owns them and they last
// across its suspensions.
QCoro::Task<Result<Json, ApiFailure>> getJson(std::shared_ptr<ArdentaApiClient> client, QString path)
{
    QCoro::Task<ApiResult> request = client->get(path);
    ApiResult answer = co_await std::move(request);
    if (answer.isError())
        co_return Result<Json, ApiFailure>::fail(answer.error());
    co_return decodeJsonBody(answer.value());
}

} // namespace kelmor::repository_support
