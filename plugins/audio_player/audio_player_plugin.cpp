/*
 * Registers an AudioService that creates its sound effect lazily. The first isAvailable() or
 * play() makes the one attempt, and its outcome, an effect or null, is kept for the life of the
 * service.
 */
#include "audio_player_plugin.h"

#include <kelmor/engine/audio_service.h>
#include <kelmor/engine/engine.h>
#include <kelmor/engine/sound_effect.h>

namespace {

// Plays through the sound module, which is loaded on the first sound.
class ModuleAudio final : public kelmor::engine::AudioService {
public:
    bool isAvailable() const override
    {
        // m_tried remembers a failed attempt, so a null effect is not created again on each call.
        if (!m_effect && !m_tried) {
            m_tried = true;
            m_effect = kelmor::engine::createSoundEffect();
        }
        return m_effect != nullptr;
    }
    void play(const QUrl &source, qreal volume) override
    {
        if (!isAvailable())
            return;
        m_effect->setSource(source);
        m_effect->setVolume(float(volume));
        m_effect->play();
    }
    void stop() override
    {
        // Does not go through isAvailable(), so stopping before any sound creates nothing.
        if (m_effect)
            m_effect->stop();
    }

private:
    mutable bool m_tried = false;
    mutable std::unique_ptr<kelmor::engine::SoundEffect> m_effect; // made on the first sound
};

} // namespace

void AudioPlayerPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    registrar->services().add<kelmor::engine::AudioService>(std::make_shared<ModuleAudio>());
}
