#include "core/config/preferences.h"
#include "core/desktop/autostart_controller.h"
#include "features/settings/settings_notifier.h"
#include "features/settings/settings_repository.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QQuickItem>
#include <QSignalSpy>

using namespace kelmor;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;

namespace {

// Records every autostart run with the stored values it saw.
class RecordingAutostart final : public AutostartController {
public:
    struct Run {
        bool runOnStartup;
        bool hideOnStartup;
    };
    QCoro::Task<> configureDesktopStartup(AutostartPlan plan) override
    {
        runs.push_back({plan.run, plan.hide});
        co_return;
    }
    std::vector<Run> runs;
};

class SettingsTest : public ::testing::Test {
protected:
    std::shared_ptr<Preferences> prefs()
    {
        if (!m_prefs)
            m_prefs = Preferences::open(path()).value();
        return m_prefs;
    }
    QString path() const { return m_dir.filePath("prefs.json"); }
    void store(const QByteArray &json)
    {
        m_prefs.reset();
        m_dir.writeFile("prefs.json", json);
    }
    std::shared_ptr<SettingsNotifier> notifier()
    {
        if (!m_notifier)
            m_notifier = std::make_shared<SettingsNotifier>(std::make_shared<SettingsRepository>(prefs()),
                                                            m_autostart);
        return m_notifier;
    }
    // The file as another reader sees it.
    std::shared_ptr<Preferences> onDisk() const { return Preferences::open(path()).value(); }
    void blockWrites() { ASSERT_TRUE(QDir().mkpath(path() + ".part/blocker")); }

    TempAppDir m_dir;
    std::shared_ptr<Preferences> m_prefs;
    std::shared_ptr<RecordingAutostart> m_autostart = std::make_shared<RecordingAutostart>();
    std::shared_ptr<SettingsNotifier> m_notifier;
};

void expectOk(const PreferencesWrite &outcome)
{
    EXPECT_TRUE(outcome.isOk()) << (outcome.isError() ? outcome.error().message.toStdString() : "");
}

} // namespace

TEST_F(SettingsTest, AnEmptyStoreGivesEveryDefaultAndWritesNothing)
{
    const SettingsState state = notifier()->state();
    EXPECT_EQ(state.themeMode, ThemeMode::System);
    EXPECT_EQ(state.startTabId, std::nullopt);
    EXPECT_FALSE(state.notificationsEnabled);
    EXPECT_TRUE(state.notificationSound);
    EXPECT_TRUE(state.notificationVibrate);
    EXPECT_FALSE(state.isFalloutTheme);
    EXPECT_TRUE(state.isFalloutAudioEnabled);
    EXPECT_TRUE(state.isFalloutCrtEnabled);
    EXPECT_TRUE(state.scrollToToday);
    EXPECT_TRUE(state.timetableDayView);
    EXPECT_TRUE(state.timetableSubgroups.isEmpty());
    EXPECT_FALSE(state.nextClassNotificationEnabled);
    EXPECT_EQ(state.nextClassLeadMinutes, 60);
    EXPECT_EQ(state.nextClassDismissMinutes, 5);
    EXPECT_EQ(state.nextClassRepeatMinutes, 0);
    EXPECT_EQ(state.lastSelectedSemester, 6);
    EXPECT_TRUE(state.runOnStartup);
    EXPECT_TRUE(state.hideToTrayOnClose);
    EXPECT_FALSE(state.hideToTrayOnStartup);
    EXPECT_FALSE(state.advancedSettingsEnabled);
    EXPECT_EQ(state, SettingsState{}) << "the state's own defaults agree with the store's";
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(SettingsTest, StoredFormsAreReadStrictly)
{
    struct ThemeCase {
        const char *stored;
        ThemeMode expected;
    };
    for (const ThemeCase &c : std::initializer_list<ThemeCase>{{R"("light")", ThemeMode::Light},
                                                                {R"("dark")", ThemeMode::Dark},
                                                                {R"("system")", ThemeMode::System},
                                                                {R"("Dark")", ThemeMode::System},
                                                                {R"("LIGHT")", ThemeMode::System},
                                                                {"1", ThemeMode::System}}) {
        store(QByteArray(R"({"settings_theme_mode":)") + c.stored + "}");
        EXPECT_EQ(SettingsRepository(prefs()).getThemeMode(), c.expected) << c.stored;
    }

    struct SubgroupCase {
        const char *stored;
        SubgroupChoices expected;
    };
    const std::initializer_list<SubgroupCase> subgroupCases = {
        {R"("[\"1\",\"2\"]")", {}},
        {R"("not json")", {}},
        {R"("{\"Физика\":\"1\",\"Химия\":2}")", {{"Физика", "1"}}},
        {R"("{\"A\":null,\"B\":[\"1\"],\"C\":{},\"D\":true,\"E\":\"2\"}")", {{"E", "2"}}},
        {R"(42)", {}},
    };
    for (const SubgroupCase &c : subgroupCases) {
        store(QByteArray(R"({"settings_timetable_subgroups":)") + c.stored + "}");
        EXPECT_EQ(SettingsRepository(prefs()).getTimetableSubgroups(), c.expected) << c.stored;
    }

    // Member order is kept; numbers of the wrong kind or range fall back to the default;
    // a stored -1 repeat interval is handed back as it is.
    store(R"({"settings_timetable_subgroups":"{\"B\":\"2\",\"A\":\"1\"}",
              "settings_next_class_lead_minutes":30.5,
              "settings_last_selected_semester":99999999999,
              "settings_next_class_repeat_minutes":-1,
              "settings_run_on_startup":"false"})");
    const SettingsRepository repository(prefs());
    const auto entries = repository.getTimetableSubgroups().entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].first, "B");
    EXPECT_EQ(repository.getNextClassLeadMinutes(), 60);
    EXPECT_EQ(repository.getLastSelectedSemester(), 6);
    EXPECT_EQ(repository.getNextClassRepeatMinutes(), -1);
    EXPECT_TRUE(repository.getRunOnStartup());
}

TEST_F(SettingsTest, SettersStoreFirstThenPublishOnlyTheirOwnKey)
{
    struct Case {
        const char *name;
        std::function<QCoro::Task<PreferencesWrite>(SettingsNotifier &)> set;
        QLatin1String key;
        std::function<bool(const Preferences &)> stored;
        std::function<bool(const SettingsState &)> published;
    };
    using P = const Preferences &;
    using S = const SettingsState &;
    const std::vector<Case> cases = {
        {"theme", [](auto &n) { return n.setThemeMode(ThemeMode::Dark); }, settings_keys::kThemeMode,
         [](P p) { return p.getString(settings_keys::kThemeMode) == "dark"; },
         [](S s) { return s.themeMode == ThemeMode::Dark; }},
        {"start tab", [](auto &n) { return n.setStartTabId(QStringLiteral("grades")); }, settings_keys::kStartTab,
         [](P p) { return p.getString(settings_keys::kStartTab) == "grades"; },
         [](S s) { return s.startTabId == "grades"; }},
        {"notifications", [](auto &n) { return n.setNotificationsEnabled(true); },
         settings_keys::kNotificationsEnabled,
         [](P p) { return p.getBool(settings_keys::kNotificationsEnabled) == true; },
         [](S s) { return s.notificationsEnabled; }},
        {"sound", [](auto &n) { return n.setNotificationSound(false); }, settings_keys::kNotificationSound,
         [](P p) { return p.getBool(settings_keys::kNotificationSound) == false; },
         [](S s) { return !s.notificationSound; }},
        {"terminal", [](auto &n) { return n.setIsFalloutTheme(true); }, settings_keys::kFalloutTheme,
         [](P p) { return p.getBool(settings_keys::kFalloutTheme) == true; },
         [](S s) { return s.isFalloutTheme; }},
        {"crt", [](auto &n) { return n.setIsFalloutCrtEnabled(false); }, settings_keys::kFalloutCrt,
         [](P p) { return p.getBool(settings_keys::kFalloutCrt) == false; },
         [](S s) { return !s.isFalloutCrtEnabled; }},
        {"audio", [](auto &n) { return n.setIsFalloutAudioEnabled(false); }, settings_keys::kFalloutAudio,
         [](P p) { return p.getBool(settings_keys::kFalloutAudio) == false; },
         [](S s) { return !s.isFalloutAudioEnabled; }},
        {"scroll", [](auto &n) { return n.setScrollToToday(false); }, settings_keys::kScrollToToday,
         [](P p) { return p.getBool(settings_keys::kScrollToToday) == false; },
         [](S s) { return !s.scrollToToday; }},
        {"day view", [](auto &n) { return n.setTimetableDayView(false); }, settings_keys::kTimetableDayView,
         [](P p) { return p.getBool(settings_keys::kTimetableDayView) == false; },
         [](S s) { return !s.timetableDayView; }},
        {"subgroup", [](auto &n) { return n.setTimetableSubgroup("Физика", QStringLiteral("2")); },
         settings_keys::kTimetableSubgroups,
         [](P p) { return p.getString(settings_keys::kTimetableSubgroups) == R"({"Физика":"2"})"; },
         [](S s) { return s.timetableSubgroups == SubgroupChoices{{"Физика", "2"}}; }},
        {"reminder", [](auto &n) { return n.setNextClassNotificationEnabled(true); },
         settings_keys::kNextClassNotifEnabled,
         [](P p) { return p.getBool(settings_keys::kNextClassNotifEnabled) == true; },
         [](S s) { return s.nextClassNotificationEnabled; }},
        {"lead", [](auto &n) { return n.setNextClassLeadMinutes(120); }, settings_keys::kNextClassLeadMinutes,
         [](P p) { return p.getInt(settings_keys::kNextClassLeadMinutes) == 120; },
         [](S s) { return s.nextClassLeadMinutes == 120; }},
        {"dismiss", [](auto &n) { return n.setNextClassDismissMinutes(-1); },
         settings_keys::kNextClassDismissMinutes,
         [](P p) { return p.getInt(settings_keys::kNextClassDismissMinutes) == -1; },
         [](S s) { return s.nextClassDismissMinutes == -1; }},
        {"repeat", [](auto &n) { return n.setNextClassRepeatMinutes(15); }, settings_keys::kNextClassRepeatMinutes,
         [](P p) { return p.getInt(settings_keys::kNextClassRepeatMinutes) == 15; },
         [](S s) { return s.nextClassRepeatMinutes == 15; }},
        {"semester", [](auto &n) { return n.setLastSelectedSemester(3); }, settings_keys::kLastSelectedSemester,
         [](P p) { return p.getInt(settings_keys::kLastSelectedSemester) == 3; },
         [](S s) { return s.lastSelectedSemester == 3; }},
        {"run on startup", [](auto &n) { return n.setRunOnStartup(false); }, settings_keys::kRunOnStartup,
         [](P p) { return p.getBool(settings_keys::kRunOnStartup) == false; },
         [](S s) { return !s.runOnStartup; }},
        {"hide on close", [](auto &n) { return n.setHideToTrayOnClose(false); }, settings_keys::kHideToTrayOnClose,
         [](P p) { return p.getBool(settings_keys::kHideToTrayOnClose) == false; },
         [](S s) { return !s.hideToTrayOnClose; }},
        {"hide on startup", [](auto &n) { return n.setHideToTrayOnStartup(true); },
         settings_keys::kHideToTrayOnStartup,
         [](P p) { return p.getBool(settings_keys::kHideToTrayOnStartup) == true; },
         [](S s) { return s.hideToTrayOnStartup; }},
        {"advanced", [](auto &n) { return n.setAdvancedSettingsEnabled(true); }, settings_keys::kAdvancedEnabled,
         [](P p) { return p.getBool(settings_keys::kAdvancedEnabled) == true; },
         [](S s) { return s.advancedSettingsEnabled; }},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempAppDir dir;
        auto prefs = Preferences::open(dir.filePath("prefs.json")).value();
        SettingsNotifier notifier(std::make_shared<SettingsRepository>(prefs), m_autostart);
        bool storedWhenPublished = false;
        QObject::connect(&notifier, &SettingsNotifier::stateChanged, &notifier,
                         [&] { storedWhenPublished = c.stored(*prefs); });
        QSignalSpy published(&notifier, &SettingsNotifier::stateChanged);

        expectOk(runTask(c.set(notifier)));
        EXPECT_EQ(published.count(), 1);
        EXPECT_TRUE(storedWhenPublished);
        EXPECT_TRUE(c.published(notifier.state()));
        const auto reread = Preferences::open(dir.filePath("prefs.json")).value();
        EXPECT_TRUE(c.stored(*reread));
        EXPECT_EQ(reread->keys(), QStringList{QString(c.key)}) << "no default is written along";

        // A repository over the store reads back what the notifier published.
        EXPECT_EQ(SettingsNotifier::build(SettingsRepository(reread)), notifier.state());
    }
}

TEST_F(SettingsTest, ClearingTheStartTabRemovesTheKey)
{
    expectOk(runTask(notifier()->setStartTabId(QStringLiteral("grades"))));
    expectOk(runTask(notifier()->setStartTabId(std::nullopt)));
    EXPECT_EQ(notifier()->state().startTabId, std::nullopt);
    EXPECT_FALSE(onDisk()->contains(settings_keys::kStartTab));

    const SettingsState withTab = SettingsState{}.copyWith({.startTabId = QStringLiteral("mfc")});
    EXPECT_EQ(withTab.startTabId, "mfc");
    EXPECT_EQ(withTab.copyWith({.startTabId = QStringLiteral("career"), .clearStartTab = true}).startTabId,
              std::nullopt);
}

TEST_F(SettingsTest, AFailedWritePublishesNothingAndSkipsAutostart)
{
    QSignalSpy published(notifier().get(), &SettingsNotifier::stateChanged);
    blockWrites();
    const PreferencesWrite themed = runTask(notifier()->setThemeMode(ThemeMode::Dark));
    const PreferencesWrite autostart = runTask(notifier()->setRunOnStartup(false));
    const PreferencesWrite subgroup = runTask(notifier()->setTimetableSubgroup("Физика", QStringLiteral("1")));
    EXPECT_TRUE(themed.isError());
    EXPECT_TRUE(autostart.isError());
    EXPECT_TRUE(subgroup.isError());
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(notifier()->state(), SettingsState{});
    EXPECT_TRUE(m_autostart->runs.empty());
    EXPECT_FALSE(QFile::exists(path()));

    // Views hear of it through writeFailed.
    QSignalSpy failed(notifier().get(), &SettingsNotifier::writeFailed);
    notifier()->change(QStringLiteral("scrollToToday"), false);
    if (failed.isEmpty()) { // the write may fail before change() returns
        ASSERT_TRUE(failed.wait(5000));
    }
    EXPECT_EQ(failed.first().first().toString(), "scrollToToday");
}

TEST_F(SettingsTest, OverlappingSettersAllKeepTheirChange)
{
    // Different fields, started together.
    auto theme = notifier()->setThemeMode(ThemeMode::Light);
    auto semester = notifier()->setLastSelectedSemester(2);
    // Two subjects chosen in quick succession, then one cleared and an unknown one cleared.
    auto physics = notifier()->setTimetableSubgroup("Физика", QStringLiteral("1"));
    auto chemistry = notifier()->setTimetableSubgroup("Химия", QStringLiteral("2"));
    auto maths = notifier()->setTimetableSubgroup("Математика", QStringLiteral("1"));
    auto clearPhysics = notifier()->setTimetableSubgroup("Физика", std::nullopt);
    auto clearUnknown = notifier()->setTimetableSubgroup("История", std::nullopt);
    for (auto *task : {&theme, &semester, &physics, &chemistry, &maths, &clearPhysics, &clearUnknown})
        expectOk(runTask(std::move(*task)));

    const SubgroupChoices expected{{"Химия", "2"}, {"Математика", "1"}};
    EXPECT_EQ(notifier()->state().themeMode, ThemeMode::Light);
    EXPECT_EQ(notifier()->state().lastSelectedSemester, 2);
    EXPECT_EQ(notifier()->state().timetableSubgroups, expected);
    const SettingsRepository reread(onDisk());
    EXPECT_EQ(reread.getThemeMode(), ThemeMode::Light);
    EXPECT_EQ(reread.getLastSelectedSemester(), 2);
    EXPECT_EQ(reread.getTimetableSubgroups(), expected);
    EXPECT_EQ(onDisk()->getString(settings_keys::kTimetableSubgroups), R"({"Химия":"2","Математика":"1"})");
}

TEST_F(SettingsTest, AutostartFollowsOnlyItsTwoSettings)
{
    expectOk(runTask(notifier()->setHideToTrayOnClose(false)));
    expectOk(runTask(notifier()->setIsFalloutTheme(true)));
    EXPECT_TRUE(m_autostart->runs.empty());

    expectOk(runTask(notifier()->setRunOnStartup(false)));
    expectOk(runTask(notifier()->setHideToTrayOnStartup(true)));
    ASSERT_EQ(m_autostart->runs.size(), 2u);
    EXPECT_EQ(m_autostart->runs[0].runOnStartup, false);
    EXPECT_EQ(m_autostart->runs[0].hideOnStartup, false);
    EXPECT_EQ(m_autostart->runs[1].runOnStartup, false);
    EXPECT_EQ(m_autostart->runs[1].hideOnStartup, true);
}

TEST_F(SettingsTest, OnlyReminderSettingsAskForANewPlan)
{
    const SettingsState base = SettingsState{}.copyWith({.timetableSubgroups = SubgroupChoices{{"A", "1"}, {"B", "2"}}});
    struct Case {
        const char *name;
        SettingsChange change;
        bool replan;
    };
    const std::vector<Case> cases = {
        {"crt", {.isFalloutCrtEnabled = false}, false},
        {"theme", {.themeMode = ThemeMode::Dark}, false},
        {"same subgroups, other order", {.timetableSubgroups = SubgroupChoices{{"B", "2"}, {"A", "1"}}}, false},
        {"one subgroup changed", {.timetableSubgroups = SubgroupChoices{{"A", "1"}, {"B", "1"}}}, true},
        {"a subject dropped", {.timetableSubgroups = SubgroupChoices{{"A", "1"}}}, true},
        {"reminder on", {.nextClassNotificationEnabled = true}, true},
        {"lead", {.nextClassLeadMinutes = 15}, true},
        {"dismiss", {.nextClassDismissMinutes = 0}, true},
        {"repeat", {.nextClassRepeatMinutes = 30}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SettingsState::affectsNextClassPlan(base, base.copyWith(c.change)), c.replan) << c.name;
}

TEST_F(SettingsTest, ProvidersNeedTheStoreFromStartUp)
{
    state::ProviderContainer bare;
    EXPECT_THROW(bare.read(settingsProvider), std::logic_error);

    store(R"({"settings_theme_mode":"dark"})");
    state::ProviderContainer container;
    installSharedPrefs(container, prefs());
    EXPECT_EQ(container.read(settingsProvider)->state().themeMode, ThemeMode::Dark);
    EXPECT_EQ(container.read(settingsProvider), container.read(settingsProvider));

    state::ProviderContainer initialised;
    initSettingsRepository(initialised, prefs());
    EXPECT_EQ(initialised.read(settingsRepositoryProvider)->preferences(), prefs());
}

TEST_F(SettingsTest, ViewsReadTheStateAndChangeIt)
{
    store(R"({"settings_timetable_subgroups":"{\"Физика\":\"1\"}","settings_start_tab":"grades"})");
    kelmor::testing::QmlHarness harness;
    QQuickItem *probe = harness.load(
        QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SettingsProbe.qml")).toString(),
        {{"settings", QVariant::fromValue(notifier().get())}});
    ASSERT_TRUE(probe) << harness.errors().toStdString();
    EXPECT_EQ(probe->property("theme").toString(), "other");
    EXPECT_EQ(probe->property("physics").toString(), "1");
    EXPECT_EQ(probe->property("startTab").toString(), "grades");
    EXPECT_EQ(probe->property("lead").toInt(), 60);

    QSignalSpy published(notifier().get(), &SettingsNotifier::stateChanged);
    QMetaObject::invokeMethod(probe, "chooseDark");
    QMetaObject::invokeMethod(probe, "chooseSubgroup");
    QDeadlineTimer bound(5000);
    while (published.count() < 2 && !bound.hasExpired())
        published.wait(100);
    EXPECT_EQ(probe->property("theme").toString(), "dark");
    EXPECT_EQ(probe->property("physics").toString(), "2");
    EXPECT_EQ(onDisk()->getString(settings_keys::kThemeMode), "dark");
}
