#pragma once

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

// Free space as the host reports it.
class StorageSpace {
public:
    explicit StorageSpace(engine::Messenger *messenger);

    // The bytes available to the user on the volume of `path`, or nothing when that
    // cannot be told: an empty path or one with a zero character (no call is made), no
    // handler, an error or unusable answer, or a negative number.
    QCoro::Task<std::optional<qint64>> availableBytes(QString path) const;

private:
    QPointer<engine::Messenger> m_messenger;
};

} // namespace kelmor
