#include "core/auth/owner_data_eraser.h"

#include "core/logging/log.h"

namespace kelmor {

OwnerDataEraser::~OwnerDataEraser() = default;

namespace {

class NothingStoredEraser final : public OwnerDataEraser {
public:
    QCoro::Task<Result<Unit, QString>> eraseOwner(qint64 ownerId) override
    {
        qCDebug(lcSession) << "no local store to clear for owner" << ownerId;
        co_return Result<Unit, QString>::ok({});
    }
};

} // namespace

const state::Provider<OwnerDataEraser> ownerDataEraserProvider{
    QStringLiteral("ownerDataEraserProvider"),
    [](state::ProviderContainer &) -> std::shared_ptr<OwnerDataEraser> { return std::make_shared<NothingStoredEraser>(); },
};

} // namespace kelmor
