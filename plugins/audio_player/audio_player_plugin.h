#pragma once

namespace kelmor::engine {
class PluginRegistrar;
}

inline constexpr char kAudioPlayerPluginName[] = "AudioPlayerPlugin";

// Hands the engine the AudioService for short interface sounds.
void AudioPlayerPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar);
