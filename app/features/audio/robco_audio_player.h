#pragma once

#include "core/state/provider_container.h"

#include <QObject>
#include <QUrl>

#include <array>
#include <cstdint>
#include <memory>

namespace kelmor {

namespace engine {
class SoundEffect;
}

class Clock;
class Scheduler;
struct SettingsState;

// The click of the terminal style, played when the user changes the navigation section.
// An enabled player keeps two sound players with the click loaded and plays them in
// turn, so a click can start while the previous one still sounds; clicks closer than
// 80 ms to the last one played are dropped. A disabled player creates no sound players.
// The sound players come from the engine's sound module, loaded with the first player
// (a build or machine without it plays nothing).
class RobCoAudioPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kPoolSize = 2;
    static constexpr std::int64_t kMinGapMs = 80;

    // Takes the wall clock of the system.
    explicit RobCoAudioPlayer(bool enabled, QObject *parent = nullptr);
    // Takes its time from the scheduler's clock.
    RobCoAudioPlayer(bool enabled, std::shared_ptr<Scheduler> scheduler, QObject *parent = nullptr);
    ~RobCoAudioPlayer() override;

    bool isEnabled() const { return m_enabled; }
    // Plays one click when enabled; returns at once.
    void playClack();

    // How many sound players this player created (0 or kPoolSize).
    int soundPlayerCount() const;
    engine::SoundEffect *soundPlayer(int index) const;
    // How many clicks each pool entry was asked to play.
    int playRequests(int index) const;

private:
    void loadClack();

    bool m_enabled;
    std::shared_ptr<Scheduler> m_scheduler;
    const Clock *m_clock;
    std::array<std::unique_ptr<engine::SoundEffect>, kPoolSize> m_clackPlayers;
    std::array<int, kPoolSize> m_playRequests{};
    int m_nextIndex = 0;
    std::int64_t m_lastClackMs = 0;
};

// The click sound among the module's resources.
QUrl clackSoundUrl();

// Whether the settings ask for the click: the terminal sounds while the terminal style
// is on, never without it.
bool robcoAudioSelected(const SettingsState &state);

// The one click player of the run. Read it at each click: a change of the terminal
// sound setting replaces the player.
extern const state::Provider<RobCoAudioPlayer> robcoAudioProvider;

} // namespace kelmor
