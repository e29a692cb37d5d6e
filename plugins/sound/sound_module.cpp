// kelmor::engine::SoundEffect over QSoundEffect, made through the module's one export.

#include <kelmor/engine/log_categories.h>
#include <kelmor/engine/sound_effect.h>

#include <QSoundEffect>

namespace {

// Forwards the engine's sound calls to the QSoundEffect it holds.
class QtSoundEffect final : public kelmor::engine::SoundEffect {
public:
    QtSoundEffect()
    {
        // A failed load shows up as a status change, not as a result of setSource(), so it is
        // logged from here. With m_effect as both sender and context, the connection ends with it
        // and the captured pointer is not used afterwards.
        QObject::connect(&m_effect, &QSoundEffect::statusChanged, &m_effect, [this]() {
            if (m_effect.status() == QSoundEffect::Error)
                qCWarning(lcAudioPlayer) << "sound not loaded:" << m_effect.source().fileName();
        });
    }

    void setSource(const QUrl &source) override { m_effect.setSource(source); }
    QUrl source() const override { return m_effect.source(); }
    void setVolume(float volume) override { m_effect.setVolume(volume); }
    void setLoopCount(int count) override { m_effect.setLoopCount(count); }
    void play() override { m_effect.play(); }
    void stop() override { m_effect.stop(); }
    // The object is a member: callers may connect to it but must not delete it, and it goes away
    // with this wrapper.
    QObject *object() override { return &m_effect; }

private:
    QSoundEffect m_effect;
};

} // namespace

extern "C" Q_DECL_EXPORT std::uint64_t kelmor_sound_interface()
{
    return kelmor::engine::kSoundModuleInterface;
}

// Each call makes a new effect, which the caller owns.
extern "C" Q_DECL_EXPORT kelmor::engine::SoundEffect *kelmor_sound_create_effect()
{
    return new QtSoundEffect;
}
