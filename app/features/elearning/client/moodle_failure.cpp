/*
 * Holds a failure in one of two forms: an ApiFailure in m_api, or a type name with a message when
 * m_api is empty. The accessors test m_api first and forward to it; without it they work from the
 * two texts. The type name is more than a label, since userText chooses the screen text by
 * comparing it, so the names given by the factories and the comparisons there must change
 * together.
 */
#include "features/elearning/client/moodle_failure.h"

#include "core/json/json_reader.h"
#include "core/network/app_error_mapper.h"
#include "core/network/models/model_error.h"
#include "core/storage/store_error.h"

namespace kelmor {

MoodleFailure::MoodleFailure(ApiFailure failure)
    : m_api(std::move(failure))
{
}

MoodleFailure MoodleFailure::plain(QString type, QString message)
{
    // The default constructor leaves m_api empty, and that alone marks the failure as plain.
    MoodleFailure failure;
    failure.m_type = std::move(type);
    failure.m_message = std::move(message);
    return failure;
}

MoodleFailure MoodleFailure::noToken()
{
    return plain(QStringLiteral("Exception"), QStringLiteral("Не удалось получить токен авторизации ЭОС"));
}

MoodleFailure MoodleFailure::fromStoreError(const storage::StoreError &error)
{
    using Kind = storage::StoreError::Kind;
    // The path is appended to the message, so "Creation failed" with path /a/b becomes "Creation
    // failed, path = '/a/b'".
    QString message = error.message;
    if (!error.path.isEmpty())
        message += QStringLiteral(", path = '") + error.path + u'\'';
    switch (error.kind) {
    case Kind::Argument:
        // An argument named "key" gives the type "Invalid argument (key)"; userText matches just
        // the part before the bracket, so the name may vary.
        return plain(QStringLiteral("Invalid argument (") + error.argumentName + u')', message);
    case Kind::FileSystem:
        return plain(QStringLiteral("FileSystemException"), message);
    case Kind::State:
    case Kind::Database:
        break;
    }
    return plain(QStringLiteral("StateError"), message);
}

MoodleFailure MoodleFailure::fromModelError(const JsonModelError &error)
{
    return plain(error.kind == JsonModelError::Kind::type ? QStringLiteral("TypeError")
                                                          : QStringLiteral("FormatException"),
                 error.message());
}

MoodleFailure MoodleFailure::typeError(const QString &where, const QString &expected, const Json &value)
{
    return fromModelError(JsonModelError::typeError(
        where, QStringLiteral("expected ") + expected + QStringLiteral(", got ") + json::kindName(value)));
}

std::optional<ApiFailureKind> MoodleFailure::kind() const
{
    if (m_api)
        return m_api->kind();
    return std::nullopt;
}

QString MoodleFailure::message() const
{
    return m_api ? m_api->message() : m_message;
}

QString MoodleFailure::toString() const
{
    return m_api ? m_api->toString() : m_type + QStringLiteral(": ") + m_message;
}

QString MoodleFailure::userText() const
{
    if (m_api)
        return m_api->userText();
    const QString message = m_message.trimmed();
    // The one plain type whose own words reach the screen. With a blank message it matches nothing
    // below and ends at the contract text.
    if (m_type == u"Exception" && !message.isEmpty())
        return message;
    if (m_type.startsWith(u"Timeout"))
        return failure_messages::timeout();
    if (m_type == u"HandshakeException")
        return failure_messages::network();
    if (m_type == u"SocketException" || m_type == u"HttpException" || m_type == u"ClientException")
        return failure_messages::connection();
    if (m_type == u"StaleSessionException")
        return failure_messages::unauthorized();
    if (m_type == u"FileSystemException" || m_type == u"StateError" || m_type == u"PreferencesError"
        || m_type == u"SecureStoreError" || m_type.startsWith(u"Invalid argument"))
        return failure_messages::storeFailed();
    // "TypeError", "FormatException" and type names not listed above end here.
    return failure_messages::contract();
}

ApiFailure MoodleFailure::toApiFailure() const
{
    if (m_api)
        return *m_api;
    // The type and message survive as the cause text; the message of the new failure is the fixed
    // contract text.
    return ApiFailure(ApiFailureKind::contract, failure_messages::contract(), std::nullopt,
                      FailureCause{toString(), std::nullopt});
}

} // namespace kelmor
