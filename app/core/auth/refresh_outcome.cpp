/*
 * Runs a section's refresh as a loop: fetch, clear the busy mark, settle the outcome, and go round
 * again only when the login prompt answers true. A success is reported to the server reachability,
 * an authentication error opens the prompt, and another failure or a caught exception shows the
 * offline indicator. Owner and container are held weakly, since either can go during a wait.
 */
#include "core/auth/refresh_outcome.h"

#include "core/network/server_reachability.h"
#include "core/state/core_providers.h"
#include "core/state/provider_container.h"
#include "core/utils/network_messages.h"

#include <stdexcept>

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
    // This pointer keeps the prompt, and the function whose coroutine is running, alive across the
    // wait.
    const std::shared_ptr<LoginPrompt> prompt = container->read(loginPromptProvider);
    QCoro::Task<bool> signingIn = prompt->show();
    co_return co_await std::move(signingIn);
}

QCoro::Task<> refreshSection(QPointer<QObject> owner, QPointer<state::ProviderContainer> container,
                             std::function<QCoro::Task<Result<Unit, AppError>>(state::ProviderContainer &)> fetch,
                             std::function<void(bool)> busy)
{
    for (;;) {
        busy(true);
        // Declared inside the loop, so a second pass starts without the first one's answer or
        // error text.
        std::optional<Result<Unit, AppError>> result;
        QString thrown;
        try {
            // Thrown inside the try so that `busy(false)` still runs; settleSectionRefresh then
            // sees the missing container and answers false.
            if (!container)
                throw std::runtime_error("the application's providers are gone");
            QCoro::Task<Result<Unit, AppError>> fetching = fetch(*container);
            result = co_await std::move(fetching);
        } catch (const std::exception &error) {
            thrown = QString::fromUtf8(error.what());
        }
        if (!owner)
            co_return;
        // Refreshes overlap freely: the first to end clears the mark.
        busy(false);
        QCoro::Task<bool> settling = settleSectionRefresh(container, std::move(result), std::move(thrown));
        const bool signedInAgain = co_await std::move(settling);
        if (!owner || !signedInAgain)
            co_return;
    }
}

const state::Provider<LoginPrompt> loginPromptProvider{
    QStringLiteral("loginPromptProvider"),
    [](state::ProviderContainer &) {
        // Answering false matters: it ends refreshSection after an expired session instead of
        // fetching again.
        return std::make_shared<LoginPrompt>(LoginPrompt{[]() -> QCoro::Task<bool> { co_return false; }});
    },
};

} // namespace kelmor
