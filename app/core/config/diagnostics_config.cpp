/*
 * Decides which diagnostic screens may open by looking the route up in a compile-time list, and
 * offers that check through a provider as a replaceable function.
 */
#include "core/config/diagnostics_config.h"

#include <algorithm>
#include <array>

namespace kelmor {

namespace {

// The routes this build enables: none.
constexpr std::array<DiagnosticRoute, 0> kEnabledRoutes{};

} // namespace

bool DiagnosticsConfig::canOpen(DiagnosticRoute route)
{
    // With the list empty, begin equals end and every route gets false.
    return std::find(kEnabledRoutes.begin(), kEnabledRoutes.end(), route) != kEnabledRoutes.end();
}

QString DiagnosticsConfig::unavailableText() { return QStringLiteral("Диагностика недоступна в этой сборке"); }

const state::Provider<DiagnosticsGate> diagnosticsGateProvider{
    QStringLiteral("diagnosticsGateProvider"),
    [](state::ProviderContainer &) { return std::make_shared<DiagnosticsGate>(DiagnosticsGate{&DiagnosticsConfig::canOpen}); },
};

} // namespace kelmor
