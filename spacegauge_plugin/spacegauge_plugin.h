#pragma once

#include <kelmor/engine/messenger.h>
#include <kelmor/engine/plugin.h>

#include <memory>

namespace kelmor::engine {
class PluginRegistrar;
}

namespace spacegauge {

inline constexpr char kChannelName[] = "spacegauge";

// Answers "getDiskSpace" {"type": "total" | "free", "path": text (optional)} on the
// "spacegauge" channel with the volume's total size or total free bytes.
class SpacegaugePlugin : public kelmor::engine::Plugin {
public:
    static void RegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);

    SpacegaugePlugin() = default;
    ~SpacegaugePlugin() override;

    void HandleMethodCall(const kelmor::engine::MethodCall &call,
                          std::unique_ptr<kelmor::engine::MethodResult> result);
};

} // namespace spacegauge
