#include "audio_player_plugin.h"

#include <kelmor/engine/audio_service.h>
#include <kelmor/engine/engine.h>
#include <kelmor/engine/log_categories.h>

#ifdef KELMOR_HAVE_MULTIMEDIA
#include <QSoundEffect>
#endif

namespace {

#ifdef KELMOR_HAVE_MULTIMEDIA
class SoundEffectAudio final : public kelmor::engine::AudioService {
public:
    bool isAvailable() const override { return true; }
    void play(const QUrl &source, qreal volume) override
    {
        if (!m_effect) {
            m_effect = std::make_unique<QSoundEffect>();
            QSoundEffect *effect = m_effect.get();
            QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect]() {
                if (effect->status() == QSoundEffect::Error)
                    qCWarning(lcAudioPlayer) << "sound not loaded:" << effect->source().fileName();
            });
        }
        m_effect->setSource(source);
        m_effect->setVolume(float(volume));
        m_effect->play();
    }
    void stop() override
    {
        if (m_effect)
            m_effect->stop();
    }

private:
    std::unique_ptr<QSoundEffect> m_effect; // made on the first sound
};
using PlatformAudio = SoundEffectAudio;
#else
class SilentAudio final : public kelmor::engine::AudioService {
public:
    bool isAvailable() const override { return false; }
    void play(const QUrl &, qreal) override {}
    void stop() override {}
};
using PlatformAudio = SilentAudio;
#endif

} // namespace

void AudioPlayerPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    registrar->services().add<kelmor::engine::AudioService>(std::make_shared<PlatformAudio>());
}
