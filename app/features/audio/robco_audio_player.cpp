#include "features/audio/robco_audio_player.h"

namespace kelmor {

RobCoAudioPlayer::RobCoAudioPlayer(bool enabled, QObject *parent)
    : QObject(parent)
    , m_enabled(enabled)
{
}

RobCoAudioPlayer::~RobCoAudioPlayer() = default;

void RobCoAudioPlayer::playClack() {}

const state::Provider<RobCoAudioPlayer> robcoAudioProvider{
    QStringLiteral("robcoAudioProvider"),
    [](state::ProviderContainer &) { return std::make_shared<RobCoAudioPlayer>(false); },
};

} // namespace kelmor
