/*
 * Plays a short click through a small pool of preloaded sound players that take turns, and ties
 * whether clicks sound at all to the settings. Both constructors fix the enabled flag and the time
 * source and then fill the pool; each click later passes a time check, moves the pool index on and
 * starts one entry. The flag keeps its first value for the object's whole life, so a changed
 * selection is handled by the provider, which builds a new object.
 */
#include "features/audio/robco_audio_player.h"

#include "core/state/core_providers.h"
#include "core/time/scheduler.h"
#include "features/settings/settings_notifier.h"

#include <kelmor/engine/sound_effect.h>

#include <QPointer>

namespace kelmor {

namespace {

const Clock &systemClock()
{
    // Lives until the program ends, so the raw pointer kept in m_clock stays valid for any player.
    static const SystemClock clock;
    return clock;
}

} // namespace

RobCoAudioPlayer::RobCoAudioPlayer(bool enabled, QObject *parent)
    : QObject(parent)
    , m_enabled(enabled)
    , m_clock(&systemClock())
{
    loadClack();
}

// Keeping the scheduler in m_scheduler keeps its clock's owner alive behind the raw m_clock
// pointer. A null scheduler falls back to the system clock.
RobCoAudioPlayer::RobCoAudioPlayer(bool enabled, std::shared_ptr<Scheduler> scheduler, QObject *parent)
    : QObject(parent)
    , m_enabled(enabled)
    , m_scheduler(std::move(scheduler))
    , m_clock(m_scheduler ? &m_scheduler->clock() : &systemClock())
{
    loadClack();
}

RobCoAudioPlayer::~RobCoAudioPlayer() = default;

void RobCoAudioPlayer::loadClack()
{
    if (!m_enabled)
        return;
    // Loaded now, so that a click later only has to start a sound.
    for (std::unique_ptr<engine::SoundEffect> &player : m_clackPlayers) {
        player = engine::createSoundEffect();
        // Stopping at the first failure leaves the later entries null, which is why a filled last
        // entry proves that the whole pool exists.
        if (!player)
            return;
        player->setLoopCount(1);
        player->setSource(clackSoundUrl());
    }
}

void RobCoAudioPlayer::playClack()
{
    if (!m_enabled)
        return;
    const std::int64_t now = m_clock->now().millisecondsSinceEpoch();
    // A dropped click leaves m_lastClackMs alone, so the gap counts from the last accepted one:
    // after a click at 1000, one at 1050 is dropped and one at 1100 plays.
    if (now - m_lastClackMs < kMinGapMs)
        return;
    m_lastClackMs = now;
    const int index = m_nextIndex;
    m_nextIndex = (m_nextIndex + 1) % kPoolSize;
    ++m_playRequests[index];
    // play() starts from the beginning, also when the last click still sounds.
    if (m_clackPlayers[index])
        m_clackPlayers[index]->play();
}

int RobCoAudioPlayer::soundPlayerCount() const
{
    return m_clackPlayers[kPoolSize - 1] ? kPoolSize : 0;
}

engine::SoundEffect *RobCoAudioPlayer::soundPlayer(int index) const
{
    return index >= 0 && index < kPoolSize ? m_clackPlayers[index].get() : nullptr;
}

int RobCoAudioPlayer::playRequests(int index) const
{
    return index >= 0 && index < kPoolSize ? m_playRequests[index] : 0;
}

QUrl clackSoundUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/assets/sounds/fallout/clack.wav"));
}

bool robcoAudioSelected(const SettingsState &state)
{
    return state.isFalloutTheme && state.isFalloutAudioEnabled;
}

const state::Provider<RobCoAudioPlayer> robcoAudioProvider{
    QStringLiteral("robcoAudioProvider"),
    [](state::ProviderContainer &c) {
        const std::shared_ptr<SettingsNotifier> settings = c.read(settingsProvider);
        const bool selected = robcoAudioSelected(settings->state());
        auto player = std::make_shared<RobCoAudioPlayer>(selected, c.read(schedulerProvider));
        // A change of the selection replaces the player at once (the new one starts
        // loading its click now); the connection goes with the replaced player.
        QPointer<state::ProviderContainer> container(&c);
        QObject::connect(settings.get(), &SettingsNotifier::published, player.get(),
                         [container, selected](const SettingsState &, const SettingsState &current) {
                             // Settings are also published for unrelated changes; only a selection
                             // that differs from the one this player was built with replaces it.
                             if (!container || robcoAudioSelected(current) == selected)
                                 return;
                             container->invalidate(robcoAudioProvider);
                             container->read(robcoAudioProvider);
                         });
        return player;
    },
};

} // namespace kelmor
