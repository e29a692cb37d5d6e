#include "core/auth/refresh_outcome.h"

#include "core/network/server_reachability.h"
#include "core/state/core_providers.h"
#include "core/state/provider_container.h"
#include "core/utils/network_messages.h"

namespace kelmor {

namespace {

void showOffline(state::ProviderContainer &container, const QString &text)
{
    const std::shared_ptr<UiUtils> ui = container.read(uiUtilsProvider);
    ui->showOfflineIndicator(ui->offlineMessage(text));
}

} // namespace

QCoro::Task<bool> settleSectionRefresh(QPointer<state::ProviderContainer> container,
                                       std::optional<Result<Unit, AppError>> result, QString thrown)
{
    if (!container)
        co_return false;
    if (!result) {
        showOffline(*container, thrown);
        co_return false;
    }
    if (result->isOk()) {
        container->read(serverReachabilityProvider)->reportSuccess();
        co_return false;
    }
    if (!result->error().is<AppError::Auth>()) {
        showOffline(*container, result->error().toString());
        co_return false;
    }
    const std::shared_ptr<LoginPrompt> prompt = container->read(loginPromptProvider);
    QCoro::Task<bool> signingIn = prompt->show();
    co_return co_await std::move(signingIn);
}

const state::Provider<LoginPrompt> loginPromptProvider{
    QStringLiteral("loginPromptProvider"),
    [](state::ProviderContainer &) {
        return std::make_shared<LoginPrompt>(LoginPrompt{[]() -> QCoro::Task<bool> { co_return false; }});
    },
};

} // namespace kelmor
