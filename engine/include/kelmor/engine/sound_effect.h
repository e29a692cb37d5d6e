#pragma once

#include <QUrl>

#include <cstdint>
#include <memory>

class QObject;

namespace kelmor::engine {

// One short sound, loaded for playing at once. Made by the sound module (Qt Multimedia)
// that is loaded on the first sound, so that a run without sound never loads it.
class SoundEffect {
public:
    virtual ~SoundEffect();
    virtual void setSource(const QUrl &source) = 0;
    virtual QUrl source() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual void setLoopCount(int count) = 0;
    // Starts from the beginning, also while the sound still plays.
    virtual void play() = 0;
    virtual void stop() = 0;
    // The object behind it (a QSoundEffect), for its status signals.
    virtual QObject *object() = 0;
};

// A new sound effect, or null when this build or machine has no sound module.
std::unique_ptr<SoundEffect> createSoundEffect();

// The name of the sound module's factory: SoundEffect *kelmor_sound_create_effect().
inline constexpr char kSoundEffectFactory[] = "kelmor_sound_create_effect";

// The version of SoundEffect and the factory, which the module states as
// "kelmor_sound_interface"; raised whenever either changes (OnDemandModule refuses a module
// of another version).
inline constexpr std::uint64_t kSoundModuleInterface = 1;

} // namespace kelmor::engine
