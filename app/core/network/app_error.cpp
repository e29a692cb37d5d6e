/*
 * Holds the out-of-line parts of AppError: reading the message, the text form and a hash that
 * agrees with the type's equality.
 */
#include "core/network/app_error.h"

#include <QHash>

namespace kelmor {

const QString &AppError::message() const
{
    // The explicit reference return type matters: a deduced one would copy the string, and
    // message() would return a reference to a dead temporary.
    return std::visit([](const auto &v) -> const QString & { return v.message; }, m_value);
}

QString AppError::toString() const
{
    return when(
        [](const QString &message) -> QString { return QStringLiteral("AppError.network(message: ") + message + u')'; },
        [](const QString &message) -> QString { return QStringLiteral("AppError.auth(message: ") + message + u')'; },
        [](const QString &message) -> QString { return QStringLiteral("AppError.parsing(message: ") + message + u')'; },
        [](const QString &message, int statusCode) -> QString {
            return QStringLiteral("AppError.serverError(message: ") + message
                + QStringLiteral(", statusCode: ") + QString::number(statusCode) + u')';
        },
        [](const QString &message) -> QString { return QStringLiteral("AppError.storage(message: ") + message + u')'; });
}

std::size_t qHash(const AppError &error, std::size_t seed) noexcept
{
    // The four variants without a status contribute 0, and the index normally separates equal
    // messages of different variants.
    const auto *server = error.as<AppError::ServerError>();
    return qHashMulti(seed, error.value().index(), error.message(), server ? server->statusCode : 0);
}

} // namespace kelmor
