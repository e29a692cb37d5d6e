/*
 * Turns failures of the network layer and of the device's store into the one AppError that
 * repositories return. The exception overloads first build an ApiFailure and then share the switch
 * over its kind.
 */
#include "core/network/app_error_mapper.h"

#include "core/logging/log.h"

namespace kelmor {

AppError appErrorFromApiFailure(const ApiFailure &failure)
{
    switch (failure.kind()) {
    case ApiFailureKind::unauthorized:
        return AppError::auth(failure.message());
    case ApiFailureKind::timeout:
    case ApiFailureKind::network:
        return AppError::network(failure.message());
    case ApiFailureKind::server:
        return AppError::serverError(failure.message(), failure.statusCode().value_or(500));
    case ApiFailureKind::forbidden:
    case ApiFailureKind::notFound:
    case ApiFailureKind::validation:
        return AppError::serverError(failure.message(), failure.statusCode().value_or(400));
    // Leaves the switch for the parsing error below, which also takes a value matching no case.
    case ApiFailureKind::contract:
        break;
    }
    return AppError::parsing(failure.message());
}

AppError appErrorFromApiFailure(const TransportError &error)
{
    return appErrorFromApiFailure(ApiFailure::fromException(error));
}

AppError appErrorFromApiFailure(const std::exception &error)
{
    return appErrorFromApiFailure(ApiFailure::fromException(error));
}

AppError appErrorFromApiFailure(std::exception_ptr error)
{
    return appErrorFromApiFailure(ApiFailure::fromException(std::move(error)));
}

namespace failure_messages {
QString storeDamaged() { return QStringLiteral("Файл с сохранёнными данными повреждён."); }
} // namespace failure_messages

AppError appErrorFromStoreError(const storage::StoreError &error)
{
    // The detail goes to the log, because the returned message is one of two fixed texts.
    qCWarning(lcStorage).noquote() << "store failure:" << error.toString();
    return AppError::storage(error.isDamagedStore() ? failure_messages::storeDamaged()
                                                    : failure_messages::storeFailed());
}

} // namespace kelmor
