/*
 * Checks when the click player has sounds, how fast it may click, when a settings change replaces
 * it, and whether the wave file itself loads. A test calls start() with stored JSON first, because
 * that builds the container which player() and settings() read from. Time moves through wait() on
 * a fake clock, so the 80 ms gap is exact. Clicks are counted as play requests per pool entry, not
 * as audible sound.
 */
#include "core/config/preferences.h"
#include "core/state/core_providers.h"
#include "features/audio/robco_audio_player.h"
#include "features/settings/settings_notifier.h"
#include "support/fake_scheduler.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <kelmor/engine/sound_effect.h>

#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QSignalSpy>
#include <QSoundEffect>

using namespace kelmor;
using kelmor::testing::FakeScheduler;
using kelmor::testing::makeContainer;
using kelmor::testing::openPreferences;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;

namespace {

// The click player as the application reads it: from the provider, over real settings
// in a preferences file, with time from a fake clock.
class RobCoAudioTest : public ::testing::Test {
protected:
    // A fresh run over these stored settings.
    void start(const QByteArray &storedSettings)
    {
        // The old container goes before the folder its preferences came from. The clock stays, so
        // fake time runs on across starts within one test.
        m_container.reset();
        m_dir = std::make_unique<TempAppDir>();
        ASSERT_TRUE(m_dir->writeFile("prefs.json", storedSettings));
        m_container = makeContainer({.scheduler = m_scheduler, .preferences = openPreferences(m_dir->filePath("prefs.json"))});
    }
    std::shared_ptr<RobCoAudioPlayer> player() { return m_container->read(robcoAudioProvider); }
    SettingsNotifier &settings() { return *m_container->read(settingsProvider); }
    void wait(int ms) { m_scheduler->advanceBy(milliseconds(ms)); }
    // The pool has two entries. A player without sounds must still answer both indexes, with zero.
    static int clicks(const RobCoAudioPlayer &p) { return p.playRequests(0) + p.playRequests(1); }

    // Members are destroyed in reverse order: the container first, then the folder, then the
    // clock.
    std::shared_ptr<FakeScheduler> m_scheduler = std::make_shared<FakeScheduler>();
    std::unique_ptr<TempAppDir> m_dir;
    std::unique_ptr<state::ProviderContainer> m_container;
};

} // namespace

TEST_F(RobCoAudioTest, OnlyTheTerminalStyleWithItsSoundsGetsSoundPlayers)
{
    struct Case {
        const char *stored;
        bool enabled;
    };
    // Both settings must hold: the second row has the sounds without the style, the third the
    // style without the sounds.
    const Case cases[] = {
        {R"({})", false},
        {R"({"settings_fallout_audio":true})", false},
        {R"({"settings_fallout_theme":true,"settings_fallout_audio":false})", false},
        {R"({"settings_fallout_theme":true})", true}, // the sounds are on by default
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        start(c.stored);
        const auto p = player();
        EXPECT_EQ(p->isEnabled(), c.enabled);
        EXPECT_EQ(p->soundPlayerCount(), c.enabled ? 2 : 0);
        // Called on silent players too, where it must count nothing.
        p->playClack();
        EXPECT_EQ(clicks(*p), c.enabled ? 1 : 0);
        if (c.enabled) {
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(p->soundPlayer(i)->source(), clackSoundUrl());
        }
    }
}

TEST_F(RobCoAudioTest, ClicksCloserThan80MsAreDroppedAndThePoolAlternates)
{
    start(R"({"settings_fallout_theme":true})");
    const auto p = player();
    p->playClack();
    EXPECT_EQ(p->playRequests(0), 1);

    wait(50);
    p->playClack();
    EXPECT_EQ(clicks(*p), 1) << "50 ms after the last click";
    // 50 + 29 = 79 ms since the click that played. Had the click dropped at 50 ms restarted the
    // gap, the one at 80 ms below would be dropped as well.
    wait(29);
    p->playClack();
    EXPECT_EQ(clicks(*p), 1) << "79 ms; a dropped click does not restart the gap";
    wait(1);
    p->playClack();
    EXPECT_EQ(p->playRequests(1), 1) << "80 ms: the other pool entry";
    wait(200);
    p->playClack();
    EXPECT_EQ(p->playRequests(0), 2) << "and back to the first";
    EXPECT_EQ(clicks(*p), 3);
}

TEST_F(RobCoAudioTest, AChangedSelectionHandsOutANewPlayer)
{
    start(R"({"settings_fallout_theme":true})");
    // Held to the end of the test, so a later player cannot reuse its address and pass for the
    // same one.
    const auto first = player();
    first->playClack();

    runTask(settings().set(setting::isFalloutCrtEnabled, false));
    EXPECT_EQ(player(), first) << "other settings keep the player";

    runTask(settings().set(setting::isFalloutAudioEnabled, false));
    const auto silent = player();
    EXPECT_NE(silent, first);
    EXPECT_FALSE(silent->isEnabled());
    EXPECT_EQ(silent->soundPlayerCount(), 0);

    runTask(settings().set(setting::isFalloutAudioEnabled, true));
    const auto again = player();
    EXPECT_NE(again, silent);
    EXPECT_TRUE(again->isEnabled());
    // The clock has not moved since the first player's click, so a gap shared between players
    // would drop this one.
    again->playClack();
    EXPECT_EQ(again->playRequests(0), 1) << "its first click plays at once, no wait since the old one's";

    runTask(settings().set(setting::isFalloutTheme, false));
    EXPECT_FALSE(player()->isEnabled()) << "the sounds belong to the terminal style";
    EXPECT_EQ(player()->soundPlayerCount(), 0);
    EXPECT_EQ(clicks(*first), 1) << "a replaced player is not used any more";
}

TEST_F(RobCoAudioTest, TheClickIsAShortMonoPcmWaveInTheModule)
{
    // A leading colon makes QFile read from the compiled-in resources.
    QFile file(QLatin1Char(':') + clackSoundUrl().path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "in the module's resources";
    EXPECT_TRUE(QFile::exists(qEnvironmentVariable("KELMOR_BIN_DIR") + "/data/assets/sounds/fallout/clack.wav"))
        << "and beside the program";

    const QByteArray wav = file.readAll();
    // The fixed offsets below assume the plain 44-byte header, with the format chunk first.
    ASSERT_GE(wav.size(), 44);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    // The format fields start at byte 20, after 12 bytes of RIFF header and 8 of chunk header, and
    // fill 2+2+4+4+2+2 = 16 bytes. QDataStream reads big-endian unless told otherwise.
    QDataStream header(wav.mid(20, 16));
    header.setByteOrder(QDataStream::LittleEndian);
    quint16 format, channels, blockAlign, bits;
    quint32 rate, byteRate;
    header >> format >> channels >> rate >> byteRate >> blockAlign >> bits;
    EXPECT_EQ(format, 1) << "PCM";
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(bits, 16);
    // At 88200 bytes a second the bounds allow between 882 and 5292 bytes of samples.
    const double seconds = double(wav.size() - 44) / byteRate;
    EXPECT_GT(seconds, 0.01);
    EXPECT_LT(seconds, 0.06);

    // The sound players take it (decoding needs no audio device).
    start(R"({"settings_fallout_theme":true})");
    ASSERT_NE(player()->soundPlayer(0), nullptr) << "the sound module loads";
    const auto *sound = qobject_cast<const QSoundEffect *>(player()->soundPlayer(0)->object());
    ASSERT_NE(sound, nullptr);
    QSignalSpy status(sound, &QSoundEffect::statusChanged);
    // Loading runs in the background. Ready or Error ends the loop, and five seconds without a
    // change leave it so that the check below fails instead of hanging.
    while (sound->status() == QSoundEffect::Loading || sound->status() == QSoundEffect::Null)
        if (!status.wait(5000))
            break;
    EXPECT_EQ(sound->status(), QSoundEffect::Ready);
}
