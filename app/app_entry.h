#pragma once

#include <QStringList>

namespace kelmor::engine {
class Engine;
}

namespace kelmor {

inline constexpr char16_t kWindowTitle[] = u"Кельмор";

// The module's entry point, also callable directly by tests that link the module.
int runApplication(engine::Engine &engine, const QStringList &arguments);

} // namespace kelmor
