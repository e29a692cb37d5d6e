/*
 * Answers a storage query by narrowing its argument step by step, from a text under "path" to
 * strict UTF-8 and then the platform's answer. Each step that fails replies and returns at once,
 * so the result is answered exactly once on every path.
 */
#include "storage_channel.h"

#include "platform/space.h"

#include <kelmor/engine/strict_utf8.h>

#include <QVariantMap>

namespace kelmor::host {

void handleStorageMethodCall(const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result)
{
    if (call.method != u"getAvailableBytes") {
        result->notImplemented();
        return;
    }
    const QVariant &arguments = call.arguments;
    // Arguments that are not a map give an invalid QVariant, so the one type check below covers
    // both a wrong container and a missing or non-text path.
    const QVariant path = arguments.typeId() == QMetaType::QVariantMap
        ? arguments.toMap().value(QStringLiteral("path"))
        : QVariant();
    if (path.typeId() != QMetaType::QString) {
        result->error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("A storage directory is required."));
        return;
    }
    // Widening to qint64 keeps codes above 2147483647 positive.
    const auto fail = [&result](std::uint32_t code) {
        result->error(QStringLiteral("STORAGE_QUERY_FAILED"), QStringLiteral("Could not query storage space."),
                      qint64(code));
    };
    const QString text = path.toString();
    if (text.isEmpty() || text.contains(QChar(u'\0'))) {
        fail(platform::queryAvailableBytes({}).error); // the system's invalid-parameter code
        return;
    }
    const std::optional<QByteArray> utf8 = engine::toStrictUtf8(text);
    if (!utf8) {
        fail(platform::invalidTextError());
        return;
    }
    const platform::AvailableBytes space =
        platform::queryAvailableBytes(std::string_view(utf8->constData(), std::size_t(utf8->size())));
    if (space.error != 0) {
        fail(space.error);
        return;
    }
    result->success(qint64(space.bytes));
}

} // namespace kelmor::host
