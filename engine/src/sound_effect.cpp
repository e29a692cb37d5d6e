/*
 * Creates sound effects through a factory in the kelmor_sound module and passes ownership to the
 * caller.
 */
#include "kelmor/engine/sound_effect.h"

#include "kelmor/engine/on_demand_module.h"

namespace kelmor::engine {

SoundEffect::~SoundEffect() = default;

std::unique_ptr<SoundEffect> createSoundEffect()
{
    using Factory = SoundEffect *(*)();
    // Shared by all calls: the first loads the library, later ones only look up the factory.
    static OnDemandModule module(QStringLiteral("kelmor_sound"), kSoundModuleInterface);
    const auto factory = reinterpret_cast<Factory>(module.resolve(kSoundEffectFactory));
    return std::unique_ptr<SoundEffect>(factory ? factory() : nullptr);
}

} // namespace kelmor::engine
