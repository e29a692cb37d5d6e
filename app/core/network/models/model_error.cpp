/*
 * Builds, prints and re-roots the errors of the model readers. An error starts out naming the
 * member that failed and gains a prefix from within() as the enclosing readers pass it outward,
 * until toApiFailure wraps its text in a contract failure.
 */
#include "core/network/models/model_error.h"

#include "core/network/api_failure.h"

namespace kelmor {

JsonModelError JsonModelError::typeError(QString path, QString detail)
{
    return JsonModelError{Kind::type, std::move(path), std::move(detail)};
}

JsonModelError JsonModelError::formatError(QString detail)
{
    return JsonModelError{Kind::format, QString(), std::move(detail)};
}

QString JsonModelError::message() const
{
    return path.isEmpty() ? detail : path + QStringLiteral(": ") + detail;
}

QString JsonModelError::toString() const
{
    return (kind == Kind::type ? QStringLiteral("TypeError: ") : QStringLiteral("FormatException: "))
           + message();
}

JsonModelError JsonModelError::within(const QString &parent) const
{
    JsonModelError outer = *this;
    // With one side empty there is nothing to separate, so "Status" joined with an empty path
    // stays "Status", without a trailing point.
    if (parent.isEmpty() || path.isEmpty())
        outer.path = parent + path;
    else if (path.startsWith(u'['))
        outer.path = parent + path;
    else
        outer.path = parent + u'.' + path;
    return outer;
}

ApiFailure toApiFailure(const JsonModelError &error)
{
    return ApiFailure(ApiFailureKind::contract, failure_messages::contract(), std::nullopt,
                      FailureCause{error.toString(), std::nullopt});
}

} // namespace kelmor
