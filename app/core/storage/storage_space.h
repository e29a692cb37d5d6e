#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace kelmor::engine {
class Messenger;
}

namespace kelmor {

// The host's storage channel and its free-space method.
inline constexpr char kStorageChannel[] = "ru.kelmor.mobile/storage";
inline constexpr char kGetAvailableBytesMethod[] = "getAvailableBytes";

// Free space as the host reports it. Without a messenger nothing can be told.
class StorageSpace {
public:
    explicit StorageSpace(engine::Messenger *messenger);
    StorageSpace(const StorageSpace &) = default;
    StorageSpace &operator=(const StorageSpace &) = default;
    virtual ~StorageSpace() = default;

    // The bytes available to the user on the volume of `path`, or nothing when that
    // cannot be told: an empty path or one with a zero character (no call is made), no
    // handler, an error or unusable answer, or a negative number.
    virtual QCoro::Task<std::optional<qint64>> availableBytes(QString path) const;

private:
    QPointer<engine::Messenger> m_messenger;
};

// The free space of the run: start-up hands it the engine's messenger (the host's
// storage channel); until then, and in tests that do not replace it, it tells nothing.
extern const state::Provider<StorageSpace> storageSpaceProvider;

} // namespace kelmor
