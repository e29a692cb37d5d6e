/*
 * Asks the host for the free bytes at a path over a method channel and reduces the answer to a
 * non-negative integer or nothing. StorageSpace hands its messenger and the path by value to a
 * free coroutine, so a pending query does not depend on the StorageSpace object still existing.
 * The default provider supplies no messenger, which makes queries end before a call is made.
 */
#include "core/storage/storage_space.h"

#include "core/async/deferred.h"
#include "core/logging/log.h"

#include <kelmor/engine/messenger.h>

#include <QVariantMap>

namespace kelmor {

namespace {

QCoro::Task<std::optional<qint64>> queryAvailableBytes(QPointer<engine::Messenger> messenger, QString path)
{
    if (path.isEmpty() || path.contains(QChar(u'\0')) || !messenger)
        co_return std::nullopt;

    async::Deferred<engine::MethodResponse> reply;
    engine::MethodChannel channel(messenger.data(), QString::fromLatin1(kStorageChannel));
    // The callback completes a copy of reply while the coroutine awaits the original, so this
    // relies on copies sharing one result.
    channel.invokeMethod(QString::fromLatin1(kGetAvailableBytesMethod), QVariantMap{{QStringLiteral("path"), path}},
                         nullptr, [reply](const engine::MethodResponse &response) mutable { reply.complete(response); });
    const engine::MethodResponse response = co_await reply;

    if (response.kind != engine::MethodResponse::Kind::Success) {
        if (response.kind == engine::MethodResponse::Kind::Error)
            qCDebug(lcStorage) << "free space unknown:" << response.errorCode << response.errorMessage;
        co_return std::nullopt;
    }
    // The type is checked first because toLongLong() would also convert a text such as "42" or a
    // floating-point number, and those are not accepted as answers.
    switch (response.value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong: {
        bool ok = false;
        const qint64 bytes = response.value.toLongLong(&ok);
        if (ok && bytes >= 0)
            co_return bytes;
        co_return std::nullopt;
    }
    default:
        if (response.value.isValid())
            qCDebug(lcStorage) << "free space answer is not an integer:" << response.value;
        co_return std::nullopt;
    }
}

} // namespace

StorageSpace::StorageSpace(engine::Messenger *messenger)
    : m_messenger(messenger)
{
}

QCoro::Task<std::optional<qint64>> StorageSpace::availableBytes(QString path) const
{
    return queryAvailableBytes(m_messenger, std::move(path));
}

const state::Provider<StorageSpace> storageSpaceProvider{
    QStringLiteral("storageSpaceProvider"),
    [](state::ProviderContainer &) { return std::make_shared<StorageSpace>(nullptr); },
};

} // namespace kelmor
