/*
 * Gives the four alternatives of TeacherFailure their texts and maps them to an ApiFailure. The
 * constructors move the value into the variant, and the named factories build a TeacherLocalError
 * that the implicit constructor wraps. message() and toString() test three alternatives and take
 * the transport error as the remainder, so a fifth alternative without its own test would make
 * std::get throw std::bad_variant_access there.
 */
#include "teacher_app/data/teacher_failure.h"

#include <stdexcept>

namespace kelmor::teacher {

QString TeacherLocalError::typeName() const
{
    // There is no default, so a compiler that checks enum switches can point at a newly added
    // kind; the return after the switch serves a value outside the enumerators.
    switch (kind) {
    case Kind::state:
        return QStringLiteral("StateError");
    case Kind::format:
        return QStringLiteral("FormatException");
    case Kind::argument:
        return QStringLiteral("ArgumentError");
    case Kind::type:
        return QStringLiteral("TypeError");
    case Kind::unsupported:
        return QStringLiteral("UnsupportedError");
    }
    return QStringLiteral("Error");
}

TeacherFailure::TeacherFailure(ApiFailure failure)
    : m_value(std::move(failure))
{
}

TeacherFailure::TeacherFailure(TeacherLocalError error)
    : m_value(std::move(error))
{
}

TeacherFailure::TeacherFailure(TransportError error)
    : m_value(std::move(error))
{
}

TeacherFailure::TeacherFailure(SecureStoreError error)
    : m_value(std::move(error))
{
}

TeacherFailure TeacherFailure::state(QString message)
{
    return TeacherLocalError{TeacherLocalError::Kind::state, std::move(message)};
}

TeacherFailure TeacherFailure::format(QString message)
{
    return TeacherLocalError{TeacherLocalError::Kind::format, std::move(message)};
}

TeacherFailure TeacherFailure::argument(QString message)
{
    return TeacherLocalError{TeacherLocalError::Kind::argument, std::move(message)};
}

TeacherFailure TeacherFailure::type(QString message)
{
    return TeacherLocalError{TeacherLocalError::Kind::type, std::move(message)};
}

TeacherFailure TeacherFailure::unsupported(QString message)
{
    return TeacherLocalError{TeacherLocalError::Kind::unsupported, std::move(message)};
}

TeacherFailure TeacherFailure::fromModelError(const JsonModelError &error)
{
    // Every reader kind other than type ends up as format, so a kind added to JsonModelError would
    // be reported as a format error without any compile error here.
    const auto kind = error.kind == JsonModelError::Kind::type ? TeacherLocalError::Kind::type
                                                               : TeacherLocalError::Kind::format;
    return TeacherLocalError{kind, error.message()};
}

QString TeacherFailure::message() const
{
    if (isApiFailure())
        return apiFailure().message();
    if (isLocal())
        return local().message;
    if (isSecureStore())
        return secureStore().message;
    return transport().text;
}

QString TeacherFailure::toString() const
{
    if (isApiFailure())
        return apiFailure().toString();
    // A state error with the text "x" reads "StateError: x", while message() gives only "x".
    if (isLocal())
        return local().typeName() + QStringLiteral(": ") + local().message;
    if (isSecureStore())
        return QStringLiteral("SecureStoreError: ") + secureStore().message;
    return transport().text;
}

ApiFailure toApiFailure(const TeacherFailure &failure)
{
    // Tested first so that a backend's failure keeps its own kind and text; only the local and
    // secure store errors reach the last line, where their toString() text becomes the cause in
    // UTF-8.
    if (failure.isApiFailure())
        return failure.apiFailure();
    if (failure.isTransport())
        return ApiFailure::fromException(failure.transport());
    // As any other caught error: the contract failure, with this one as its cause.
    return ApiFailure::fromException(std::runtime_error(failure.toString().toStdString()));
}

ApiFailure moodleSessionChangedFailure()
{
    return ApiFailure(ApiFailureKind::unauthorized, QStringLiteral("Вход Moodle изменился во время загрузки. Обновите данные."));
}

} // namespace kelmor::teacher
