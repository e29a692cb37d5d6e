#pragma once

#include "core/storage/storage_space.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace kelmor::testing {

// Free space the test sets by hand; it keeps the paths it was asked about.
class FakeStorageSpace final : public StorageSpace {
public:
    FakeStorageSpace()
        : StorageSpace(nullptr)
    {
    }

    // What every question is answered with; nothing: the space cannot be told.
    std::optional<qint64> bytes;
    QStringList asked() const { return *m_asked; }

    QCoro::Task<std::optional<qint64>> availableBytes(QString path) const override
    {
        m_asked->append(path);
        return answer(bytes);
    }

private:
    static QCoro::Task<std::optional<qint64>> answer(std::optional<qint64> bytes) { co_return bytes; }

    std::shared_ptr<QStringList> m_asked = std::make_shared<QStringList>();
};

} // namespace kelmor::testing
