/*
 * Answers version requests with two strings fixed at compile time, so the asynchronous read has
 * nothing to wait for and reports no error.
 */
#include "core/platform/app_version.h"

namespace kelmor {

AppVersionInfo BuildVersionSource::built()
{
    // QStringLiteral takes only string literals, so both macros must expand to quoted text.
    return {QStringLiteral(KELMOR_PROJECT_VERSION), QStringLiteral(KELMOR_BUILD_NUMBER)};
}

QCoro::Task<AppVersionResult> BuildVersionSource::read()
{
    co_return AppVersionResult::ok(built());
}

const state::Provider<AppVersionSource> appVersionSourceProvider{
    QStringLiteral("appVersionSourceProvider"),
    [](state::ProviderContainer &) -> std::shared_ptr<AppVersionSource> { return std::make_shared<BuildVersionSource>(); },
};

} // namespace kelmor
