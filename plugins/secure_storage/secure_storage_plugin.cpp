#include "secure_storage_plugin.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/secure_store.h>

namespace {

using kelmor::engine::SecureStoreError;
using kelmor::engine::SecureStoreResult;

class UnavailableSecureStore final : public kelmor::engine::SecureStore {
public:
    QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString) override
    {
        co_return SecureStoreResult<std::optional<QString>>::fail(unavailable());
    }
    QCoro::Task<SecureStoreResult<>> write(QString, QString) override
    {
        co_return SecureStoreResult<>::fail(unavailable());
    }
    QCoro::Task<SecureStoreResult<>> remove(QString) override { co_return SecureStoreResult<>::fail(unavailable()); }
    QCoro::Task<SecureStoreResult<bool>> containsKey(QString) override
    {
        co_return SecureStoreResult<bool>::fail(unavailable());
    }
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAll() override
    {
        co_return SecureStoreResult<QMap<QString, QString>>::fail(unavailable());
    }
    QCoro::Task<SecureStoreResult<>> removeAll() override { co_return SecureStoreResult<>::fail(unavailable()); }

private:
    static SecureStoreError unavailable()
    {
        return SecureStoreError{QStringLiteral("secure storage is not available in this build")};
    }
};

} // namespace

void SecureStoragePluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    registrar->services().add<kelmor::engine::SecureStore>(std::make_shared<UnavailableSecureStore>());
}
