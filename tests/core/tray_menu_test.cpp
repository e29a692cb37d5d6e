// The tray menu, its next-lesson line (from a day and over the real store) and the
// window-close decision.

#include "core/auth/auth_manager_notifier.h"
#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "core/config/preferences.h"
#include "features/timetable/next_lesson_label.h"
#include "core/desktop/desktop_wording.h"
#include "core/desktop/tray_menu.h"
#include "features/settings/settings_repository.h"
#include "core/network/ardenta_api_client.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/time/date_time.h"
#include "features/settings/settings_state.h"
#include "features/timetable/timetable_schema.h"

#include "support/printers.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QIcon>

using namespace kelmor;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;
using namespace Qt::Literals::StringLiterals;
using Kind = TrayMenuItem::Kind;

namespace kelmor {
inline void PrintTo(const TrayMenuItem &item, std::ostream *os)
{
    *os << '{' << item.key.toStdString() << ", kind " << int(item.kind) << ", \"" << item.label.toStdString()
        << "\", " << (item.enabled ? "enabled" : "disabled") << (item.checked ? ", ticked" : "") << '}';
}
} // namespace kelmor

namespace {

TrayMenuItem item(const QString &key, const QString &label, Kind kind = Kind::normal, bool enabled = true,
                  bool checked = false)
{
    return TrayMenuItem{key, kind, label, enabled, checked};
}

const TrayMenuItem kSeparator{QString(), Kind::separator, QString(), false, false};

// Windows names itself; a Linux desktop starts the program with the user's session.
#ifdef Q_OS_WIN
const QString kAutostartLabel = u"Запускать вместе с Windows"_s;
#else
const QString kAutostartLabel = u"Запускать при входе в систему"_s;
#endif

TEST(DesktopWordingTest, EachDesktopNamesItsOwnFacilities)
{
    using Desktop = DesktopWording::Desktop;
    const struct {
        Desktop desktop;
        QString DesktopWording::*text;
        QString expected;
    } cases[] = {
        {Desktop::windows, &DesktopWording::autostart, u"Запускать вместе с Windows"_s},
        {Desktop::windows, &DesktopWording::autostartHint, u"Приложение будет запускаться при старте ОС"_s},
        {Desktop::windows, &DesktopWording::hiddenStartHint, u"При старте Windows приложение откроется в фоне"_s},
        {Desktop::windows, &DesktopWording::hideOnCloseHint, u"Крестик сворачивает окно в панель задач"_s},
        {Desktop::windows, &DesktopWording::cloudClientMissing, u"Для Windows не настроен клиент Google OAuth для компьютера."_s},
        {Desktop::freedesktop, &DesktopWording::autostart, u"Запускать при входе в систему"_s},
        {Desktop::freedesktop, &DesktopWording::autostartHint, u"Приложение будет запускаться при входе в систему"_s},
        {Desktop::freedesktop, &DesktopWording::hiddenStartHint, u"При входе в систему приложение откроется в фоне"_s},
        {Desktop::freedesktop, &DesktopWording::hideOnCloseHint, u"Крестик сворачивает окно в область уведомлений"_s},
        {Desktop::freedesktop, &DesktopWording::cloudClientMissing, u"Для Linux не настроен клиент Google OAuth для компьютера."_s},
    };
    for (const auto &c : cases) {
        const QString text = DesktopWording::of(c.desktop).*c.text;
        EXPECT_EQ(text, c.expected);
        if (c.desktop == Desktop::freedesktop) {
            for (const QString &foreign : {u"Windows"_s, u"панель задач"_s, u"ОС"_s})
                EXPECT_FALSE(text.contains(foreign)) << text.toStdString();
        }
    }
    EXPECT_EQ(DesktopWording::current().autostart, kAutostartLabel) << "the tray's checkbox says the same";
}

QList<TrayMenuItem> fixedItems(bool autostart)
{
    return {item(u"show_window"_s, u"Открыть Кельмор"_s),
            item(u"timetable_today"_s, u"Расписание на сегодня"_s),
            item(u"open_eos"_s, u"Образовательный портал"_s),
            kSeparator,
            item(u"refresh_data"_s, u"Обновить данные"_s),
            item(u"toggle_autostart"_s, kAutostartLabel, Kind::checkbox, true, autostart),
            kSeparator,
            item(u"exit_app"_s, u"Выход"_s)};
}

TEST(TrayMenuTest, TheMenuHasItsFixedItemsAndTheNextLessonLineOnlyWhenGiven)
{
    EXPECT_EQ(buildTrayMenu(true), fixedItems(true));
    EXPECT_EQ(buildTrayMenu(false), fixedItems(false));

    const QList<TrayMenuItem> withLine = buildTrayMenu(true, u"Сегодня пар нет"_s);
    EXPECT_EQ(withLine, QList<TrayMenuItem>({item(u"next_lesson"_s, u"Сегодня пар нет"_s, Kind::normal, false),
                                             kSeparator})
                            + fixedItems(true));
}

TimetableLesson lesson(std::optional<QString> time, std::optional<QString> subject,
                       std::optional<QString> type = std::nullopt)
{
    TimetableLesson l;
    l.time = std::move(time);
    l.subject = std::move(subject);
    l.type = std::move(type);
    return l;
}

TimetableDay dayOf(QList<TimetableLesson> lessons, qint64 owner = 48213, const QString &date = u"01.09.2025"_s)
{
    TimetableDay d;
    d.ownerStudentId = kelmor::testing::ownerOf(owner);
    d.dateStr = date;
    d.weekday = u"понедельник"_s;
    d.lessons = std::move(lessons);
    return d;
}

constexpr int at(int hour, int minute) { return hour * 60 + minute; }

TEST(NextLessonLabelTest, TheFirstLessonNotEndedYetIsNamed)
{
    struct Case {
        const char *name;
        std::optional<TimetableDay> day;
        int minute;
        SubgroupChoices choices;
        QString expected;
    };
    const TimetableLesson first = lesson(u"08:30 - 10:00"_s, u"Математический анализ"_s);
    const TimetableLesson second = lesson(u"10:10 - 11:40"_s, u"Физика"_s);
    const std::vector<Case> cases = {
        {"no stored day", std::nullopt, at(9, 15), {}, u"Сегодня пар нет"_s},
        {"a day without lessons", dayOf({}), at(9, 15), {}, u"Сегодня пар больше нет"_s},
        {"a lesson under way counts", dayOf({first, second}), at(9, 15), {},
         u"Следующая пара: 08:30 · Математический анализ"_s},
        {"before the first lesson", dayOf({first, second}), at(7, 0), {},
         u"Следующая пара: 08:30 · Математический анализ"_s},
        {"at its end a lesson is over", dayOf({first, second}), at(10, 0), {}, u"Следующая пара: 10:10 · Физика"_s},
        {"all lessons ended", dayOf({first, second}), at(11, 40), {}, u"Сегодня пар больше нет"_s},
        {"no dash: always taken", dayOf({lesson(u"весь день"_s, u"Практика"_s), second}), at(23, 0), {},
         u"Следующая пара: весь день · Практика"_s},
        {"no time at all: taken", dayOf({lesson(std::nullopt, u"Практика"_s)}), at(23, 0), {},
         u"Следующая пара:  · Практика"_s},
        {"an end without a colon: taken", dayOf({lesson(u"08:30 - 10.00"_s, u"Химия"_s)}), at(23, 0), {},
         u"Следующая пара: 08:30 · Химия"_s},
        {"an end with three parts: taken", dayOf({lesson(u"08:30 - 10:00:00"_s, u"Химия"_s)}), at(23, 0), {},
         u"Следующая пара: 08:30 · Химия"_s},
        {"letters in the end count as 0", dayOf({lesson(u"08:30 - 10:xx"_s, u"Химия"_s), second}), at(10, 5), {},
         u"Следующая пара: 10:10 · Физика"_s},
        {"no subject: the line is trimmed", dayOf({lesson(u" 12:00 - 13:30"_s, std::nullopt)}), at(9, 0), {},
         u"Следующая пара: 12:00 ·"_s},
        {"another subgroup's lesson is skipped",
         dayOf({lesson(u"08:30 - 10:00"_s, u"Английский язык"_s, u"Практика, 2"_s),
                lesson(u"10:10 - 11:40"_s, u"Английский язык"_s, u"Практика, 1"_s)}),
         at(8, 0), {{u"Английский язык"_s, u"1"_s}}, u"Следующая пара: 10:10 · Английский язык"_s},
        {"without a choice every subgroup counts",
         dayOf({lesson(u"08:30 - 10:00"_s, u"Английский язык"_s, u"Практика, 2"_s)}), at(8, 0),
         {{u"Физика"_s, u"1"_s}}, u"Следующая пара: 08:30 · Английский язык"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nextLessonLabelFor(c.day, c.minute, c.choices), c.expected) << c.name;
}

// The line over the application's own store, signed-in owner and settings.
class NextLessonStoreTest : public ::testing::Test {
protected:
    static constexpr qint64 kStudent = 48213;

    void SetUp() override
    {
        setAppDirectoryRoots(AppDirectoryRoots{root.filePath(u"data"_s), root.filePath(u"support"_s),
                                               root.filePath(u"tmp"_s)});
        ASSERT_TRUE(root.writeFile(u"prefs.json"_s,
                                   R"({"settings_timetable_subgroups": "{\"Английский язык\":\"1\"}"})"));
        newRun();
    }
    void TearDown() override
    {
        if (auto open = storage::ObjectStore::instance(u"default"_s))
            open->close();
        setAppDirectoryRoots(std::nullopt);
    }

    // A fresh container over the same files; nobody signed in.
    void newRun()
    {
        container = kelmor::testing::makeContainer(
            {.preferences = kelmor::testing::openPreferences(root.filePath(u"prefs.json"_s))});
    }

    // A student whose session was stored with "remember", activated as at an offline start.
    void signIn()
    {
        container->overrideWithValue<SecureStore>(
            secureStoreProvider,
            std::make_shared<InMemorySecureStore>(QMap<QString, QString>{
                {ardenta_keys::studentId, QString::number(kStudent)}, {ardenta_keys::refreshToken, u"r"_s}}));
        ASSERT_EQ(runTask(container->get(authManagerNotifierProvider).prepareOfflineSession()), kStudent);
    }

    std::shared_ptr<storage::ObjectStore> openStore()
    {
        auto opened = runTask(container->get(appDatabaseProvider).future());
        kelmor::testing::drainEvents();
        return opened ? opened.value() : nullptr;
    }

    std::optional<QString> label(DateTime now) { return runTask(nextLessonLabel(*container, now)); }

    TempAppDir root;
    std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(NextLessonStoreTest, TheSignedInOwnersDayOfTodayIsRead)
{
    signIn();
    auto store = openStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->writeTxn([&]() {
        TimetableDay today = dayOf({lesson(u"08:30 - 10:00"_s, u"Английский язык"_s, u"Практика, 2"_s),
                                    lesson(u"10:10 - 11:40"_s, u"Английский язык"_s, u"Практика, 1"_s)},
                                   kStudent, u"01.09.2025"_s);
        TimetableDay tomorrowOfAnother = dayOf({lesson(u"08:30 - 10:00"_s, u"Физика"_s)}, 7, u"02.09.2025"_s);
        store->collection<TimetableDay>().put(today);
        store->collection<TimetableDay>().put(tomorrowOfAnother);
    }));

    const kelmor::test::ScopedTimeZone moscow("Europe/Moscow");
    // The stored subgroup choice applies; the day key and the minute are read in local time.
    EXPECT_EQ(label(DateTime::utc(2025, 9, 1, 5, 0)), u"Следующая пара: 10:10 · Английский язык"_s);
    EXPECT_EQ(label(DateTime::local(2025, 9, 1, 11, 40)), u"Сегодня пар больше нет"_s);
    EXPECT_EQ(label(DateTime::utc(2025, 8, 31, 21, 30)), u"Следующая пара: 10:10 · Английский язык"_s)
        << "00:30 on 1 September in Moscow";
    // The next day is stored only for another owner.
    EXPECT_EQ(label(DateTime::local(2025, 9, 2, 9, 0)), u"Сегодня пар нет"_s);
}

TEST_F(NextLessonStoreTest, NoLineWhileSignedOutOrBeforeTheStoreIsOpen)
{
    const DateTime now = DateTime::local(2025, 9, 1, 9, 15);
    auto store = openStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->writeTxn([&]() {
        TimetableDay today = dayOf({lesson(u"08:30 - 10:00"_s, u"Физика"_s)}, kStudent, u"01.09.2025"_s);
        store->collection<TimetableDay>().put(today);
    }));
    EXPECT_EQ(label(now), std::nullopt) << "signed out";

    newRun();
    container->overrideWithValue(appDatabaseProvider, std::make_shared<AppDatabase>());
    signIn();
    EXPECT_EQ(label(now), std::nullopt) << "the store still opening";
}

TEST(WindowCloseTest, HidingToTheTrayIsTheDefault)
{
    struct Case {
        QByteArray stored;
        bool hide;
    };
    for (const Case &c : std::initializer_list<Case>{{"{}", true},
                                                     {R"({"settings_hide_to_tray_on_close": true})", true},
                                                     {R"({"settings_hide_to_tray_on_close": false})", false},
                                                     {R"({"settings_hide_to_tray_on_close": "false"})", true}}) {
        TempAppDir dir;
        ASSERT_TRUE(dir.writeFile(u"prefs.json"_s, c.stored));
        EXPECT_EQ(SettingsRepository(Preferences::open(dir.filePath(u"prefs.json"_s)).value()).get(setting::hideToTrayOnClose), c.hide)
            << c.stored.toStdString();
    }
}

TEST(TrayIconTest, TheIconAssetLoadsInEverySize)
{
    const QIcon icon(u":/qt/qml/Kelmor/assets/icons/app_icon.ico"_s);
    ASSERT_FALSE(icon.isNull());
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, QList<QSize>({{16, 16}, {32, 32}, {48, 48}, {256, 256}}));
    EXPECT_EQ(QImage(u":/qt/qml/Kelmor/assets/icons/app_icon.png"_s).size(), QSize(256, 256));
}

} // namespace
