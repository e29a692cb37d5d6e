/*
 * Checks how settings are read from a JSON preferences file, changed through a notifier and
 * published to views. The fixture opens preferences, repository and notifier lazily over one
 * temporary file, so a test writes the file first and asks for the notifier afterwards. A change
 * goes from the notifier to the repository and the file, and only after a successful write to the
 * published state and, for two settings, to the autostart controller. Many tests therefore compare
 * three places: the state, the open store and a second reading of the file. A recording double
 * stands in for the autostart controller, so the desktop's real configuration isn't touched.
 */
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
#include <QSet>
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
    // Finishes without suspending, so the run is already recorded when the setter that awaited it
    // completes.
    QCoro::Task<> configureDesktopStartup(AutostartPlan plan) override
    {
        runs.push_back({plan.run, plan.hide});
        co_return;
    }
    std::vector<Run> runs;
};

// The helpers depend on each other in the order path, prefs, notifier, and the last two keep what
// they built. Tests that need several stores in a row build their own repository from prefs()
// after each store().
class SettingsTest : public ::testing::Test {
protected:
    std::shared_ptr<Preferences> prefs()
    {
        // Opened on first use, so that a test can put a file in place beforehand. With no file
        // there, the store is simply empty.
        if (!m_prefs)
            m_prefs = Preferences::open(path()).value();
        return m_prefs;
    }
    QString path() const { return m_dir.filePath("prefs.json"); }
    void store(const QByteArray &json)
    {
        // Drops the open store so that the next prefs() reads the new file. A notifier built
        // earlier would go on using the old one, so call this before notifier().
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
    // Makes a directory, with another inside it, at the path with ".part" appended. A write that
    // goes through a file of that name then fails, and since the directory isn't empty it can't be
    // replaced by a plain rename or removal.
    void blockWrites() { ASSERT_TRUE(QDir().mkpath(path() + ".part/blocker")); }

    // Declared first and so destroyed last, after the objects that work on files inside it.
    TempAppDir m_dir;
    std::shared_ptr<Preferences> m_prefs;
    // Shared with the notifier, so a test can read the recorded runs while the notifier is still
    // in use.
    std::shared_ptr<RecordingAutostart> m_autostart = std::make_shared<RecordingAutostart>();
    std::shared_ptr<SettingsNotifier> m_notifier;
};

void expectOk(const PreferencesWrite &outcome)
{
    // The error is asked for its message only when there is one; a successful outcome has none to
    // give.
    EXPECT_TRUE(outcome.isOk()) << (outcome.isError() ? outcome.error().message.toStdString() : "");
}

} // namespace

// Spells out each default as a literal, so that changing one in the code has to be confirmed here.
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
    // The defaults exist twice, in the struct and as the fallbacks of the declared settings; this
    // catches the two drifting apart.
    EXPECT_EQ(state, SettingsState{}) << "the state's own defaults agree with the store's";
    // Reading must not create the file, so a store that was never changed leaves no trace.
    EXPECT_FALSE(QFile::exists(path()));
}

// Writes the raw JSON of one value at a time and reads it through a repository. A value of the
// wrong type or spelling must give the default and no error.
TEST_F(SettingsTest, StoredFormsAreReadStrictly)
{
    struct ThemeCase {
        const char *stored;
        ThemeMode expected;
    };
    // The strings are JSON text, quotes included: R"("dark")" is a JSON string and plain 1 a
    // number. Names match only in lower case, so "Dark" falls back to the system theme.
    for (const ThemeCase &c : std::initializer_list<ThemeCase>{{R"("light")", ThemeMode::Light},
                                                                {R"("dark")", ThemeMode::Dark},
                                                                {R"("system")", ThemeMode::System},
                                                                {R"("Dark")", ThemeMode::System},
                                                                {R"("LIGHT")", ThemeMode::System},
                                                                {"1", ThemeMode::System}}) {
        // For the first case the file reads {"settings_theme_mode":"light"}.
        store(QByteArray(R"({"settings_theme_mode":)") + c.stored + "}");
        EXPECT_EQ(SettingsRepository(prefs()).get(setting::themeMode), c.expected) << c.stored;
    }

    struct SubgroupCase {
        const char *stored;
        SubgroupChoices expected;
    };
    // The choices are stored as JSON inside a JSON string, hence the escaped quotes. Only members
    // whose value is a string survive: from Физика "1" and Химия 2 just Физика is kept. A list,
    // broken text or a bare number gives no choices at all.
    const std::initializer_list<SubgroupCase> subgroupCases = {
        {R"("[\"1\",\"2\"]")", {}},
        {R"("not json")", {}},
        {R"("{\"Физика\":\"1\",\"Химия\":2}")", {{"Физика", "1"}}},
        {R"("{\"A\":null,\"B\":[\"1\"],\"C\":{},\"D\":true,\"E\":\"2\"}")", {{"E", "2"}}},
        {R"(42)", {}},
    };
    for (const SubgroupCase &c : subgroupCases) {
        store(QByteArray(R"({"settings_timetable_subgroups":)") + c.stored + "}");
        EXPECT_EQ(SettingsRepository(prefs()).get(setting::timetableSubgroups), c.expected) << c.stored;
    }

    // Member order is kept; numbers of the wrong kind or range fall back to the default;
    // a stored -1 repeat interval is handed back as it is.
    store(R"({"settings_timetable_subgroups":"{\"B\":\"2\",\"A\":\"1\"}",
              "settings_next_class_lead_minutes":30.5,
              "settings_last_selected_semester":99999999999,
              "settings_next_class_repeat_minutes":-1,
              "settings_run_on_startup":"false"})");
    // 30.5 is no whole number and 99999999999 doesn't fit 32 bits, so they give 60 and 6. The
    // string "false" is not a boolean, so runOnStartup stays at its default, true.
    const SettingsRepository repository(prefs());
    const auto entries = repository.get(setting::timetableSubgroups).entries();
    // Compared through entries(), because equality of two SubgroupChoices ignores their order.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].first, "B");
    EXPECT_EQ(repository.get(setting::nextClassLeadMinutes), 60);
    EXPECT_EQ(repository.get(setting::lastSelectedSemester), 6);
    EXPECT_EQ(repository.get(setting::nextClassRepeatMinutes), -1);
    EXPECT_TRUE(repository.get(setting::runOnStartup));
}

TEST_F(SettingsTest, EverySettingIsDeclaredOnceUnderItsOwnKeyAndViewName)
{
    QSet<QString> keys;
    QSet<QString> names;
    int count = 0;
    // The lambda is generic because settings have different value types, and forEach calls it once
    // per declared setting.
    setting::forEach([&](const auto &entry) {
        ++count;
        keys.insert(QString(entry.key));
        names.insert(QString::fromLatin1(entry.name));
        EXPECT_TRUE(QString(entry.key).startsWith(u"settings_")) << entry.name;
        EXPECT_GE(SettingsState::staticMetaObject.indexOfProperty(entry.name), 0) << entry.name << " is not shown to views";
        // entry.field is a pointer to a member of SettingsState, so this compares the struct's own
        // default with the fallback the repository uses.
        EXPECT_EQ(SettingsState{}.*entry.field, entry.fallback) << entry.name;
    });
    // Has to be raised when a setting is added, which is also the reminder to extend the stored
    // example below and the cases of the setter test.
    EXPECT_EQ(count, 20);
    // A set drops duplicates, so it is smaller than the count as soon as two settings share a key.
    EXPECT_EQ(keys.size(), count) << "two settings share a key";
    EXPECT_EQ(names.size(), count);
}

// Every setting away from its default, as a store written by earlier versions holds it.
constexpr char kStoredByEarlierRuns[] = R"({
  "settings_theme_mode": "dark",
  "settings_start_tab": "grades",
  "settings_notifications_enabled": true,
  "settings_notification_sound": false,
  "settings_notification_vibrate": false,
  "settings_fallout_theme": true,
  "settings_fallout_audio": false,
  "settings_fallout_crt": false,
  "settings_scroll_to_today": false,
  "settings_timetable_day_view": false,
  "settings_timetable_subgroups": "{\"Физика\":\"2\",\"Химия\":\"1\"}",
  "settings_next_class_notif_enabled": true,
  "settings_next_class_lead_minutes": 120,
  "settings_next_class_dismiss_minutes": -1,
  "settings_next_class_repeat_minutes": 15,
  "settings_last_selected_semester": 3,
  "settings_run_on_startup": false,
  "settings_hide_to_tray_on_close": false,
  "settings_hide_to_tray_on_startup": true,
  "settings_advanced_enabled": true
})";

// Guards compatibility in both directions: the stored text must be understood in full, and writing
// the same values must produce the same text. Because no value equals its default, a key that
// isn't read shows up as a difference.
TEST_F(SettingsTest, AFileWrittenByEarlierRunsReadsBackTheSame)
{
    store(kStoredByEarlierRuns);
    const SettingsState read = notifier()->state();
    SettingsState expected;
    expected.themeMode = ThemeMode::Dark;
    expected.startTabId = QStringLiteral("grades");
    expected.notificationsEnabled = true;
    expected.notificationSound = false;
    expected.notificationVibrate = false;
    expected.isFalloutTheme = true;
    expected.isFalloutAudioEnabled = false;
    expected.isFalloutCrtEnabled = false;
    expected.scrollToToday = false;
    expected.timetableDayView = false;
    expected.timetableSubgroups = SubgroupChoices{{"Физика", "2"}, {"Химия", "1"}};
    expected.nextClassNotificationEnabled = true;
    expected.nextClassLeadMinutes = 120;
    expected.nextClassDismissMinutes = -1;
    expected.nextClassRepeatMinutes = 15;
    expected.lastSelectedSemester = 3;
    expected.runOnStartup = false;
    expected.hideToTrayOnClose = false;
    expected.hideToTrayOnStartup = true;
    expected.advancedSettingsEnabled = true;
    EXPECT_EQ(read, expected);

    // Written again one by one into an empty store, the file comes out byte for byte.
    TempAppDir fresh;
    SettingsRepository rewriting(Preferences::open(fresh.filePath("prefs.json")).value());
    // The writes run one after another, each finished before the next. The comparison is exact, so
    // the order in which forEach visits the settings, together with the store's key order and
    // indentation, has to reproduce the text above; moving a setting in the list can break it.
    setting::forEach([&](const auto &entry) { expectOk(runTask(rewriting.set(entry, read.*entry.field))); });
    EXPECT_EQ(fresh.readFile("prefs.json"), QByteArray(kStoredByEarlierRuns));
}

TEST_F(SettingsTest, ADamagedFileGivesTheDefaultsAndIsKeptAside)
{
    // Cut off in the middle of a key. Even the complete theme entry before the cut is not used:
    // the whole state falls back to its defaults.
    const QByteArray damaged = R"({"settings_theme_mode": "dark", "settings_run_on)";
    store(damaged);
    EXPECT_EQ(notifier()->state(), SettingsState{});
    EXPECT_EQ(m_dir.readFile("prefs.json.unreadable"), damaged);

    // The next change starts a new file and leaves the damaged one alone.
    expectOk(runTask(notifier()->set(setting::scrollToToday, false)));
    // The new file holds just the changed key; nothing from the damaged one is carried over, and
    // no defaults are written.
    EXPECT_EQ(onDisk()->keys(), QStringList{QString(setting::scrollToToday.key)});
    EXPECT_EQ(m_dir.readFile("prefs.json.unreadable"), damaged);
}

// Runs each setter on a notifier of its own over an empty directory and checks the order of its
// effects: first the store, then a single signal, with no other key written.
TEST_F(SettingsTest, SettersStoreFirstThenPublishOnlyTheirOwnKey)
{
    struct Case {
        const char *name;
        // Takes the notifier as a parameter because the loop creates a new one for each case.
        std::function<QCoro::Task<PreferencesWrite>(SettingsNotifier &)> set;
        QLatin1String key;
        // Used three ways: on the open store at the moment of the signal, on a second reading of
        // the file, and by its key as the only one present.
        std::function<bool(const Preferences &)> stored;
        std::function<bool(const SettingsState &)> published;
    };
    using P = const Preferences &;
    using S = const SettingsState &;
    // Each case moves its setting away from the default, so neither check can pass without the
    // change having been made.
    const std::vector<Case> cases = {
        {"theme", [](auto &n) { return n.set(setting::themeMode, ThemeMode::Dark); }, setting::themeMode.key,
         [](P p) { return p.getString(setting::themeMode.key) == "dark"; },
         [](S s) { return s.themeMode == ThemeMode::Dark; }},
        {"start tab", [](auto &n) { return n.set(setting::startTabId, QStringLiteral("grades")); }, setting::startTabId.key,
         [](P p) { return p.getString(setting::startTabId.key) == "grades"; },
         [](S s) { return s.startTabId == "grades"; }},
        {"notifications", [](auto &n) { return n.set(setting::notificationsEnabled, true); },
         setting::notificationsEnabled.key,
         [](P p) { return p.getBool(setting::notificationsEnabled.key) == true; },
         [](S s) { return s.notificationsEnabled; }},
        {"sound", [](auto &n) { return n.set(setting::notificationSound, false); }, setting::notificationSound.key,
         [](P p) { return p.getBool(setting::notificationSound.key) == false; },
         [](S s) { return !s.notificationSound; }},
        {"terminal", [](auto &n) { return n.set(setting::isFalloutTheme, true); }, setting::isFalloutTheme.key,
         [](P p) { return p.getBool(setting::isFalloutTheme.key) == true; },
         [](S s) { return s.isFalloutTheme; }},
        {"crt", [](auto &n) { return n.set(setting::isFalloutCrtEnabled, false); }, setting::isFalloutCrtEnabled.key,
         [](P p) { return p.getBool(setting::isFalloutCrtEnabled.key) == false; },
         [](S s) { return !s.isFalloutCrtEnabled; }},
        {"audio", [](auto &n) { return n.set(setting::isFalloutAudioEnabled, false); }, setting::isFalloutAudioEnabled.key,
         [](P p) { return p.getBool(setting::isFalloutAudioEnabled.key) == false; },
         [](S s) { return !s.isFalloutAudioEnabled; }},
        {"scroll", [](auto &n) { return n.set(setting::scrollToToday, false); }, setting::scrollToToday.key,
         [](P p) { return p.getBool(setting::scrollToToday.key) == false; },
         [](S s) { return !s.scrollToToday; }},
        {"day view", [](auto &n) { return n.set(setting::timetableDayView, false); }, setting::timetableDayView.key,
         [](P p) { return p.getBool(setting::timetableDayView.key) == false; },
         [](S s) { return !s.timetableDayView; }},
        {"subgroup", [](auto &n) { return n.setTimetableSubgroup("Физика", QStringLiteral("2")); },
         setting::timetableSubgroups.key,
         [](P p) { return p.getString(setting::timetableSubgroups.key) == R"({"Физика":"2"})"; },
         [](S s) { return s.timetableSubgroups == SubgroupChoices{{"Физика", "2"}}; }},
        {"reminder", [](auto &n) { return n.set(setting::nextClassNotificationEnabled, true); },
         setting::nextClassNotificationEnabled.key,
         [](P p) { return p.getBool(setting::nextClassNotificationEnabled.key) == true; },
         [](S s) { return s.nextClassNotificationEnabled; }},
        {"lead", [](auto &n) { return n.set(setting::nextClassLeadMinutes, 120); }, setting::nextClassLeadMinutes.key,
         [](P p) { return p.getInt(setting::nextClassLeadMinutes.key) == 120; },
         [](S s) { return s.nextClassLeadMinutes == 120; }},
        {"dismiss", [](auto &n) { return n.set(setting::nextClassDismissMinutes, -1); },
         setting::nextClassDismissMinutes.key,
         [](P p) { return p.getInt(setting::nextClassDismissMinutes.key) == -1; },
         [](S s) { return s.nextClassDismissMinutes == -1; }},
        {"repeat", [](auto &n) { return n.set(setting::nextClassRepeatMinutes, 15); }, setting::nextClassRepeatMinutes.key,
         [](P p) { return p.getInt(setting::nextClassRepeatMinutes.key) == 15; },
         [](S s) { return s.nextClassRepeatMinutes == 15; }},
        {"semester", [](auto &n) { return n.set(setting::lastSelectedSemester, 3); }, setting::lastSelectedSemester.key,
         [](P p) { return p.getInt(setting::lastSelectedSemester.key) == 3; },
         [](S s) { return s.lastSelectedSemester == 3; }},
        {"run on startup", [](auto &n) { return n.set(setting::runOnStartup, false); }, setting::runOnStartup.key,
         [](P p) { return p.getBool(setting::runOnStartup.key) == false; },
         [](S s) { return !s.runOnStartup; }},
        {"hide on close", [](auto &n) { return n.set(setting::hideToTrayOnClose, false); }, setting::hideToTrayOnClose.key,
         [](P p) { return p.getBool(setting::hideToTrayOnClose.key) == false; },
         [](S s) { return !s.hideToTrayOnClose; }},
        {"hide on startup", [](auto &n) { return n.set(setting::hideToTrayOnStartup, true); },
         setting::hideToTrayOnStartup.key,
         [](P p) { return p.getBool(setting::hideToTrayOnStartup.key) == true; },
         [](S s) { return s.hideToTrayOnStartup; }},
        {"advanced", [](auto &n) { return n.set(setting::advancedSettingsEnabled, true); }, setting::advancedSettingsEnabled.key,
         [](P p) { return p.getBool(setting::advancedSettingsEnabled.key) == true; },
         [](S s) { return s.advancedSettingsEnabled; }},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempAppDir dir;
        auto prefs = Preferences::open(dir.filePath("prefs.json")).value();
        SettingsNotifier notifier(std::make_shared<SettingsRepository>(prefs), m_autostart);
        bool storedWhenPublished = false;
        // The slot runs while the signal is being sent, so it sees the store as it is at
        // publication. If the notifier published first and wrote later, the flag would stay false.
        QObject::connect(&notifier, &SettingsNotifier::stateChanged, &notifier,
                         [&] { storedWhenPublished = c.stored(*prefs); });
        QSignalSpy published(&notifier, &SettingsNotifier::stateChanged);

        expectOk(runTask(c.set(notifier)));
        EXPECT_EQ(published.count(), 1);
        EXPECT_TRUE(storedWhenPublished);
        EXPECT_TRUE(c.published(notifier.state()));
        // Opens the file anew, so the value is proven to be on disk and not just in the memory of
        // the first store.
        const auto reread = Preferences::open(dir.filePath("prefs.json")).value();
        EXPECT_TRUE(c.stored(*reread));
        EXPECT_EQ(reread->keys(), QStringList{QString(c.key)}) << "no default is written along";

        // A repository over the store reads back what the notifier published.
        EXPECT_EQ(SettingsNotifier::build(SettingsRepository(reread)), notifier.state());
    }
}

TEST_F(SettingsTest, ClearingTheStartTabRemovesTheKey)
{
    expectOk(runTask(notifier()->set(setting::startTabId, QStringLiteral("grades"))));
    // An empty optional removes the key and doesn't store a null, so the file looks as if no
    // section had ever been chosen.
    expectOk(runTask(notifier()->set(setting::startTabId, std::nullopt)));
    EXPECT_EQ(notifier()->state().startTabId, std::nullopt);
    EXPECT_FALSE(onDisk()->contains(setting::startTabId.key));

    // In copyWith a field left out means unchanged, so an empty startTabId cannot ask for
    // clearing. That is what clearStartTab is for, and it wins over a value given along with it.
    const SettingsState withTab = SettingsState{}.copyWith({.startTabId = QStringLiteral("mfc")});
    EXPECT_EQ(withTab.startTabId, "mfc");
    EXPECT_EQ(withTab.copyWith({.startTabId = QStringLiteral("career"), .clearStartTab = true}).startTabId,
              std::nullopt);
}

TEST_F(SettingsTest, AFailedWritePublishesNothingAndSkipsAutostart)
{
    // Creates the notifier before the writes are blocked, so only the writes themselves can fail.
    QSignalSpy published(notifier().get(), &SettingsNotifier::stateChanged);
    blockWrites();
    const PreferencesWrite themed = runTask(notifier()->set(setting::themeMode, ThemeMode::Dark));
    // One of the two settings that normally trigger an autostart run; after the failed write none
    // may be recorded.
    const PreferencesWrite autostart = runTask(notifier()->set(setting::runOnStartup, false));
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
    // change() is the way in for views. It returns no outcome, so a failure is reported by a
    // signal whose first argument is the field's name.
    notifier()->change(QStringLiteral("scrollToToday"), false);
    if (failed.isEmpty()) { // the write may fail before change() returns
        ASSERT_TRUE(failed.wait(5000));
    }
    EXPECT_EQ(failed.first().first().toString(), "scrollToToday");
}

// QCoro tasks begin running when they are called, so all seven changes are under way before the
// first is waited for. None may overwrite another with a state it had read earlier.
TEST_F(SettingsTest, OverlappingSettersAllKeepTheirChange)
{
    // Different fields, started together.
    auto theme = notifier()->set(setting::themeMode, ThemeMode::Light);
    auto semester = notifier()->set(setting::lastSelectedSemester, 2);
    // Two subjects chosen in quick succession, then one cleared and an unknown one cleared.
    auto physics = notifier()->setTimetableSubgroup("Физика", QStringLiteral("1"));
    auto chemistry = notifier()->setTimetableSubgroup("Химия", QStringLiteral("2"));
    auto maths = notifier()->setTimetableSubgroup("Математика", QStringLiteral("1"));
    // Depends on the first choice of the same subject still being under way or done; applied out
    // of order, Физика would be left in the result.
    auto clearPhysics = notifier()->setTimetableSubgroup("Физика", std::nullopt);
    auto clearUnknown = notifier()->setTimetableSubgroup("История", std::nullopt);
    for (auto *task : {&theme, &semester, &physics, &chemistry, &maths, &clearPhysics, &clearUnknown})
        expectOk(runTask(std::move(*task)));

    // Физика, Химия and Математика are added in turn, then Физика is removed; removing История,
    // which was never there, changes nothing. Two remain, in the order they were added.
    const SubgroupChoices expected{{"Химия", "2"}, {"Математика", "1"}};
    EXPECT_EQ(notifier()->state().themeMode, ThemeMode::Light);
    EXPECT_EQ(notifier()->state().lastSelectedSemester, 2);
    EXPECT_EQ(notifier()->state().timetableSubgroups, expected);
    const SettingsRepository reread(onDisk());
    EXPECT_EQ(reread.get(setting::themeMode), ThemeMode::Light);
    EXPECT_EQ(reread.get(setting::lastSelectedSemester), 2);
    EXPECT_EQ(reread.get(setting::timetableSubgroups), expected);
    // Equality of the choices ignores order, so the stored text is compared as well to show that
    // it keeps the order of choosing.
    EXPECT_EQ(onDisk()->getString(setting::timetableSubgroups.key), R"({"Химия":"2","Математика":"1"})");
}

TEST_F(SettingsTest, AutostartFollowsOnlyItsTwoSettings)
{
    // Close in name to hideToTrayOnStartup, but it concerns closing the window and must not touch
    // autostart.
    expectOk(runTask(notifier()->set(setting::hideToTrayOnClose, false)));
    expectOk(runTask(notifier()->set(setting::isFalloutTheme, true)));
    EXPECT_TRUE(m_autostart->runs.empty());

    expectOk(runTask(notifier()->set(setting::runOnStartup, false)));
    expectOk(runTask(notifier()->set(setting::hideToTrayOnStartup, true)));
    // Both changes run autostart with the pair of values as stored by then: first {false, false},
    // then {false, true}. The second run still carries the earlier runOnStartup change, so a
    // setter passes on both values and not just its own.
    ASSERT_EQ(m_autostart->runs.size(), 2u);
    EXPECT_EQ(m_autostart->runs[0].runOnStartup, false);
    EXPECT_EQ(m_autostart->runs[0].hideOnStartup, false);
    EXPECT_EQ(m_autostart->runs[1].runOnStartup, false);
    EXPECT_EQ(m_autostart->runs[1].hideOnStartup, true);
}

TEST_F(SettingsTest, OnlyReminderSettingsAskForANewPlan)
{
    // Starts with two subgroups, so that reordering, changing and dropping one can be told apart.
    const SettingsState base = SettingsState{}.copyWith({.timetableSubgroups = SubgroupChoices{{"A", "1"}, {"B", "2"}}});
    struct Case {
        const char *name;
        // Only the named fields are changed by copyWith; the others keep the values of the base
        // state.
        SettingsChange change;
        bool replan;
    };
    // The same subgroups in another order mean the same classes, so no new plan is asked for,
    // although the stored text would differ. Changing B to "1" or dropping it does ask for one.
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

// Covers the wiring: without installed preferences reading the settings throws, and with them the
// notifier is built over the given store.
TEST_F(SettingsTest, ProvidersNeedTheStoreFromStartUp)
{
    state::ProviderContainer bare;
    EXPECT_THROW(bare.read(settingsProvider), std::logic_error);

    store(R"({"settings_theme_mode":"dark"})");
    state::ProviderContainer container;
    installSharedPrefs(container, prefs());
    EXPECT_EQ(container.read(settingsProvider)->state().themeMode, ThemeMode::Dark);
    // Compares pointers: repeated reads have to give the same notifier, or views would listen to
    // one and change another.
    EXPECT_EQ(container.read(settingsProvider), container.read(settingsProvider));

    state::ProviderContainer initialised;
    initSettingsRepository(initialised, prefs());
    EXPECT_EQ(initialised.read(settingsRepositoryProvider)->preferences(), prefs());
}

// Passes the notifier to a small QML probe, reads the probe's bindings, then lets it make two
// changes and checks that the bindings follow.
TEST_F(SettingsTest, ViewsReadTheStateAndChangeIt)
{
    store(R"({"settings_timetable_subgroups":"{\"Физика\":\"1\"}","settings_start_tab":"grades"})");
    kelmor::testing::QmlHarness harness;
    QQuickItem *probe = harness.load(
        QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SettingsProbe.qml")).toString(),
        {{"settings", QVariant::fromValue(notifier().get())}});
    ASSERT_TRUE(probe) << harness.errors().toStdString();
    // The stored file has no theme, so the mode is the default, System, for which the probe shows
    // "other".
    EXPECT_EQ(probe->property("theme").toString(), "other");
    EXPECT_EQ(probe->property("physics").toString(), "1");
    EXPECT_EQ(probe->property("startTab").toString(), "grades");
    EXPECT_EQ(probe->property("lead").toInt(), 60);

    // Set up before the probe is asked for changes, because a write may finish and publish while
    // the call is still running.
    QSignalSpy published(notifier().get(), &SettingsNotifier::stateChanged);
    QMetaObject::invokeMethod(probe, "chooseDark");
    QMetaObject::invokeMethod(probe, "chooseSubgroup");
    QDeadlineTimer bound(5000);
    // Counts signals and doesn't rely on a single wait(), which sees only signals sent after it
    // starts. Short waits of 100 ms repeat until both changes are published or five seconds have
    // passed.
    while (published.count() < 2 && !bound.hasExpired())
        published.wait(100);
    EXPECT_EQ(probe->property("theme").toString(), "dark");
    EXPECT_EQ(probe->property("physics").toString(), "2");
    EXPECT_EQ(onDisk()->getString(setting::themeMode.key), "dark");
}
