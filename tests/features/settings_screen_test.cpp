// The settings section and its logout confirmation, offscreen over real settings in a
// temporary preferences file and a student signed in at the fake university.

#include "core/async/deferred.h"
#include "core/desktop/desktop_wording.h"
#include "core/theme/kelm_colors.h"
#include "core/theme/kelm_theme.h"
#include "features/tutorial/tutorial_notifier.h"
#include "features/settings/course_logout_decision.h"
#include "core/services/saved_courses_access.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"

#include "timetable_session.h"

#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/looks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <deque>
#include <stdexcept>

using namespace kelmor;
using kelmor::testing::QmlHarness;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

// The saved courses as the logout confirmation sees them: the counts it gives, one per
// question (the last repeats; nothing stands for a failed count), and a page that stays
// open until the test lets the student leave it.
class SavedCoursesDouble final : public SavedCoursesAccess {
public:
    // Must never be empty, since countSavedCourses reads front() unconditionally and leaves the
    // last entry in place. With {2, 0} the first question gets 2, the second 0, and so does a
    // third.
    std::deque<std::optional<int>> counts{0};
    // Checked before counts is touched, so a failing question uses up no entry.
    bool countFails = false;
    int opened = 0;
    // Completing this from the test ends the wait inside openSavedCourses, which awaits a copy of
    // it; the copy and the original therefore have to share one state.
    async::Deferred<void> leave;

    QCoro::Task<std::optional<int>> countSavedCourses() override
    {
        // This is a coroutine body, so the exception is kept in the returned task and reaches the
        // caller where it awaits the count, not where it makes the call.
        if (countFails)
            throw std::runtime_error("store closed");
        const std::optional<int> count = counts.front();
        if (counts.size() > 1)
            counts.pop_front();
        co_return count;
    }

    QCoro::Task<> openSavedCourses(bool) override
    {
        ++opened;
        // The copy lives in the coroutine's own frame, so the wait doesn't depend on the member
        // staying as it is.
        const async::Deferred<void> leaving = leave;
        co_await leaving;
    }
};

// A field of the settings as the views read it.
QVariant fieldOf(const SettingsState &state, const QString &field)
{
    // The lookup goes through the property table that QML uses too, so `field` must be the name of
    // a declared property of SettingsState. The value comes back as a QVariant, whatever the
    // field's type.
    const QMetaObject &meta = SettingsState::staticMetaObject;
    return meta.property(meta.indexOfProperty(field.toLatin1().constData())).readOnGadget(&state);
}

// Tests first bring the settings into shape with set(), then call show() to build the controller
// and the window, then act through click() and compare what the rows show with what stored()
// reads. item() and the helpers built on it need a harness, so they work only after show().
class SettingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<TimetableSession>();
        // The override goes in before show() builds a controller from this container, so the
        // logout confirmation asks the double and no real store of courses.
        session->container->overrideWithValue<SavedCoursesAccess>(savedCoursesAccessProvider, courses);
    }

    void TearDown() override
    {
        // The QML holds a plain pointer to the controller, and the controller was built on the
        // session's container, so they go in that order: view, controller, session.
        harness.reset();
        owned.reset();
        session.reset();
    }

    // The screen in a window tall enough to show the whole list, unless given a size.
    void show(bool dark = false, bool terminal = false, QSize size = {480, 3200})
    {
        // A test may call show() repeatedly. The old window has to go before `owned` is replaced
        // below, or its QML would for a moment point at a destroyed controller.
        harness.reset();
        SettingsController::Places places;
        places.openSubgroups = [this] { ++subgroupsOpened; };
        // As the composition hands it in (app_sections.cpp).
        places.restartTutorial = [this] { session->container->read(tutorialProvider)->restartTutorial(); };
        // The fixture keeps ownership; the QML host gets only a pointer to this object through its
        // `controller` property.
        owned = std::make_unique<SettingsController>(*session->container, places);
        harness = std::make_unique<QmlHarness>(size.width(), size.height());
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SettingsScreenHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(state::cppOwned(owned.get()))},
             {u"dark"_s, dark},
             {u"terminal"_s, terminal}});
        // ASSERT macros return from the function they stand in, which is why this helper and the
        // others that use them return void.
        ASSERT_NE(root, nullptr) << harness->errors();
        (void)harness->grab();
    }

    SettingsNotifier &settings() { return session->settings(); }
    // Builds a new repository over the session's preferences on each call, so a check reads the
    // store itself and not the state the notifier has published.
    SettingsRepository stored() const { return SettingsRepository(session->container->read(sharedPrefsProvider)); }
    // Runs until `done` holds and every preference write asked for so far has landed: a
    // read sees a write at once, the screen shows it once it is written.
    bool landed(const std::function<bool()> &done)
    {
        // False means either that the condition did not come true before runUntil gave up, or that
        // the reload after it failed. The condition comes first because a reload started before
        // the write was asked for would prove nothing.
        if (!runUntil(done))
            return false;
        return runTask(session->container->read(sharedPrefsProvider)->reload()).isOk();
    }
    void set(const QString &field, const QVariant &value)
    {
        // change() hands back nothing to wait for, so the published state is watched until it
        // carries the value. When the field already has it, as with isFalloutTheme set to false on
        // a new store, the wait ends at once.
        settings().change(field, value);
        ASSERT_TRUE(runUntil([&] { return fieldOf(settings().state(), field) == value; }));
        if (harness)
            (void)harness->grab();
    }

    // Searches the whole window. Names such as "title" or "switch" occur in many rows, so those
    // are looked up with below() inside one row.
    QQuickItem *item(const QString &name) const { return harness->find(name); }
    bool shows(const QString &name) const
    {
        // isVisible() is the effective visibility: a row inside a hidden card counts as not shown,
        // and so does one that doesn't exist.
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    static QQuickItem *below(QQuickItem *parent, const QString &name)
    {
        return QmlHarness::findInItemTree(parent, name);
    }
    // The texts of a row: its title and, when it has one, its subtitle.
    QString title(const QString &row) const { return below(item(row), u"title"_s)->property("text").toString(); }
    // Only for rows that have a subtitle, because the found item is used without a check.
    QString subtitle(const QString &row) const
    {
        return below(item(row), u"subtitle"_s)->property("text").toString();
    }
    // Reads the control inside the row, so it tells what the student sees; compare with stored()
    // to learn whether the store agrees.
    bool switchedOn(const QString &row) const { return below(item(row), u"switch"_s)->property("checked").toBool(); }
    bool radioOn(const QString &row) const { return below(item(row), u"radio"_s)->property("checked").toBool(); }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        // A row that is still scrolling into view (after a dialog gives the focus back) is
        // clicked where it comes to rest: wait until two frames agree on its place.
        QPointF centre;
        // Starts unequal to centre, so at least one frame is drawn. A row resting at (240, 100)
        // takes two: the first turns centre from (0, 0) into (240, 100), the second finds it
        // unchanged. After 600 frames the click goes out wherever the row then is.
        QPointF previous(-1, -1);
        for (int frame = 0; frame < 600 && centre != previous; ++frame) {
            previous = centre;
            (void)harness->grab();
            centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        }
        // The event goes to the window at a scene position and lands on whatever lies there, as a
        // real click would. The target therefore has to be inside the window; the default height
        // of 3200 spares most tests any scrolling.
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
        (void)harness->grab();
    }

    // The visible entries of the list, top to bottom.
    QStringList visibleEntries() const
    {
        // Looks at direct children of the list's content only, so a card counts as one entry and
        // the rows inside it don't appear.
        QStringList names;
        for (QQuickItem *child : item(u"settingsItems"_s)->childItems())
            if (child->isVisible())
                names << child->objectName();
        return names;
    }

    // Declared ahead of the controller and the harness, which depend on it; members are destroyed
    // in reverse, so the order also holds without TearDown.
    std::unique_ptr<TimetableSession> session;
    // Shared with the container by SetUp, so a test can change the counts or complete the wait
    // while the confirmation is running.
    std::shared_ptr<SavedCoursesDouble> courses = std::make_shared<SavedCoursesDouble>();
    std::unique_ptr<SettingsController> owned;
    std::unique_ptr<QmlHarness> harness;
    // Raised by the openSubgroups callback that show() hands to the controller.
    int subgroupsOpened = 0;
};

// Draws the page in seven combinations of palette, skin and size, keeps a screenshot of each, and
// checks a few sampled colours and the font in code. The settings are set first so that the
// advanced cards and the reminder's rows have something to show.
TEST_F(SettingsScreenTest, LooksRightInEveryPalette)
{
    struct Look {
        const char *name;
        bool dark;
        bool terminal;
        QSize size;
    };
    set(u"advancedSettingsEnabled"_s, true);
    set(u"nextClassNotificationEnabled"_s, true);
    set(u"startTabId"_s, u"timetable"_s);
    // If both skins had the same family, the font check in the loop could not tell one from the
    // other.
    ASSERT_NE(KelmTheme::make(false, true).fontFamily, KelmTheme::make(false, false).fontFamily)
        << "the terminal has a family of its own";
    // The narrow and wide windows show what fits on a screen; the last look is 3200 high so that
    // one picture holds the whole page.
    for (const Look look : {Look{"light-narrow", false, false, {480, 854}}, Look{"dark-narrow", true, false, {480, 854}},
                            Look{"terminal-narrow", true, true, {480, 854}}, Look{"light-wide", false, false, {1280, 800}},
                            Look{"dark-wide", true, false, {1280, 800}}, Look{"terminal-wide", true, true, {1280, 800}},
                            Look{"light-whole", false, false, {480, 3200}}}) {
        SCOPED_TRACE(look.name);
        set(u"isFalloutTheme"_s, look.terminal);
        // The stored terminal setting was switched just before, so the terminal switch on the page
        // agrees with the skin the host is told to use.
        show(look.dark, look.terminal, look.size);
        (void)harness->grab(); // the icons paint for the next frame
        kelmor::testing::drainEvents();
        const QImage image = harness->grab();
        ASSERT_FALSE(image.isNull());
        kelmor::testing::keepScreenshot(image, u"settings-"_s + QLatin1String(look.name));

        // The page, a card and a row's title in the colours of the look's set (the
        // terminal skin is the dark set in its own font).
        const KelmColors expected = look.dark ? KelmColors::dark() : KelmColors::light();
        QQuickItem *card = item(u"appearanceCard"_s);
        ASSERT_NE(card, nullptr);
        // Takes a point in the card's own coordinates. The image is in device pixels, so the scene
        // point is scaled first: at a ratio of 2, scene point (10, 100) is read at pixel (20,
        // 200).
        const auto pixel = [&](QPointF local) {
            return image.pixelColor((card->mapToScene(local) * image.devicePixelRatio()).toPoint()).rgb();
        };
        // The x of -6 lies six units left of the card, on the page's margin; the next sample sits
        // two units below the card's top edge, halfway across and clear of the rounded corners.
        EXPECT_EQ(pixel({-6, card->height() / 2}), expected.background.rgb()) << "beside the card";
        EXPECT_EQ(pixel({card->width() / 2, 2}), expected.surface.rgb()) << "inside the card";
        // Text is checked through its properties, because the pixels of smoothed glyphs are blends
        // of ink and surface and match neither exactly.
        QQuickItem *title = below(item(u"teacherRow"_s), u"title"_s);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->property("color").value<QColor>(), expected.ink);
        EXPECT_EQ(title->property("font").value<QFont>().family(),
                  KelmTheme::make(look.dark, look.terminal).fontFamily);

        // The logout confirmation and the reminder's drop-down list over the page.
        QQuickItem *choices = below(item(u"leadRow"_s), u"choices"_s);
        ASSERT_NE(choices, nullptr);
        // A popup is a QObject but no QQuickItem, so it is searched for among the root's QObject
        // children and not with item().
        QObject *dialog = harness->root()->findChild<QObject *>(u"savedCoursesLogoutDialog"_s);
        ASSERT_NE(dialog, nullptr);
        // Set directly on the dialog, since no logout is started here and the double is never
        // asked. With 2 the course texts and the backup button are in the picture.
        dialog->setProperty("savedCourseCount", 2);
        // The drop-down list is reached through the `popup` property of its control, and both
        // popups go through the same open, photograph and close steps.
        for (const auto &[popup, shot] : {std::pair{dialog, u"settings-logout-"_s},
                                          std::pair{choices->property("popup").value<QObject *>(), u"settings-choices-"_s}}) {
            ASSERT_NE(popup, nullptr);
            QMetaObject::invokeMethod(popup, "open");
            // `opened` turns true only when the opening transition is over. Drawing a frame on
            // each try keeps the animation moving, and the screenshot shows the popup in its final
            // place.
            ASSERT_TRUE(runUntil([&] {
                (void)harness->grab();
                return popup->property("opened").toBool();
            }));
            kelmor::testing::keepScreenshot(harness->grab(), shot + QLatin1String(look.name));
            QMetaObject::invokeMethod(popup, "close");
            // Waits until the popup is gone entirely, so it can't appear in the next screenshot.
            ASSERT_TRUE(runUntil([&] {
                (void)harness->grab();
                return !popup->property("visible").toBool();
            }));
        }
    }
}

TEST_F(SettingsScreenTest, TheListHoldsItsEntriesInOrderAndTheButtonAddsTheAdvancedOnes)
{
    const QStringList basic{u"tutorialRow"_s,   u"teacherCard"_s,   u"appearanceHeader"_s, u"appearanceCard"_s,
                            u"timetableHeader"_s, u"timetableCard"_s, u"startHeader"_s,      u"startCard"_s,
                            u"systemHeader"_s,  u"systemCard"_s,    u"assistantCard"_s,    u"accountHeader"_s,
                            u"accountCard"_s,   u"footer"_s};
    QStringList advanced = basic;
    // Each insertion looks the header up again. startHeader is at 6 in the basic list and moves to
    // 7 once terminalCard is in; notificationsHeader then takes 7 and pushes it to 8, and so on.
    // The five entries thus stand in the order written here, directly before startHeader.
    advanced.insert(advanced.indexOf(u"timetableHeader"_s), u"terminalCard"_s);
    advanced.insert(advanced.indexOf(u"startHeader"_s), u"notificationsHeader"_s);
    advanced.insert(advanced.indexOf(u"startHeader"_s), u"messengerCaption"_s);
    advanced.insert(advanced.indexOf(u"startHeader"_s), u"messengerCard"_s);
    advanced.insert(advanced.indexOf(u"startHeader"_s), u"nextClassCaption"_s);
    advanced.insert(advanced.indexOf(u"startHeader"_s), u"nextClassCard"_s);

    show();
    EXPECT_EQ(visibleEntries(), basic);
    // Kept across the click: the same button stays and changes only its tip and icon. Both name
    // the mode that a click leads to or the one in force, so they are checked before and after.
    QQuickItem *button = item(u"advancedButton"_s);
    EXPECT_EQ(button->property("tip").toString(), u"Расширенные настройки"_s);
    EXPECT_EQ(item(u"advancedIcon"_s)->property("name").toString(), u"tune_outlined"_s);

    click(u"advancedButton"_s);
    ASSERT_TRUE(landed([&] { return stored().get(setting::advancedSettingsEnabled); }));
    (void)harness->grab();
    EXPECT_EQ(visibleEntries(), advanced);
    EXPECT_EQ(button->property("tip").toString(), u"Базовые настройки"_s);
    EXPECT_EQ(item(u"advancedIcon"_s)->property("name").toString(), u"tune"_s);
    // The terminal style off: its card holds only its own switch; the messenger's sound
    // and the reminder's choices wait for their switches.
    for (const QString &row : {u"crtSwitch"_s, u"terminalSoundSwitch"_s, u"messengerSoundSwitch"_s, u"leadRow"_s,
                               u"repeatRow"_s, u"dismissRow"_s})
        EXPECT_FALSE(shows(row)) << row.toStdString();
    // The switch that reveals the others must itself stay visible, or the terminal style could not
    // be turned on from here.
    EXPECT_TRUE(shows(u"terminalSwitch"_s));

    click(u"advancedButton"_s);
    ASSERT_TRUE(landed([&] { return !stored().get(setting::advancedSettingsEnabled); }));
    (void)harness->grab();
    EXPECT_EQ(visibleEntries(), basic);
}

// Walks a table of rows. For each it checks that screen and store agree on the starting value,
// clicks once, waits for the write, and checks that both now hold the opposite.
TEST_F(SettingsScreenTest, EachSwitchStoresItsSettingAndShowsTheStoredValue)
{
    struct Case {
        const char *row;
        QString field;
        const Setting<bool> *stored;
        // The value a new store gives, which is also what the switch must show before the click.
        bool before;
        // Set first, so that the row is shown.
        QString needs = {};
    };
    // The order matters, as the cases share one store and leave their switch flipped.
    // hideOnStartupSwitch comes before runOnStartupSwitch, because its row is disabled once
    // autostart is off. terminalSwitch and messengerSwitch come before the rows that need them and
    // start from false; after them, set(c.needs, true) finds the value already there.
    const Case cases[] = {
        {"scrollToTodaySwitch", u"scrollToToday"_s, &setting::scrollToToday, true},
        {"hideOnStartupSwitch", u"hideToTrayOnStartup"_s, &setting::hideToTrayOnStartup, false},
        {"runOnStartupSwitch", u"runOnStartup"_s, &setting::runOnStartup, true},
        {"hideOnCloseSwitch", u"hideToTrayOnClose"_s, &setting::hideToTrayOnClose, true},
        {"terminalSwitch", u"isFalloutTheme"_s, &setting::isFalloutTheme, false},
        {"crtSwitch", u"isFalloutCrtEnabled"_s, &setting::isFalloutCrtEnabled, true, u"isFalloutTheme"_s},
        {"terminalSoundSwitch", u"isFalloutAudioEnabled"_s, &setting::isFalloutAudioEnabled, true,
         u"isFalloutTheme"_s},
        {"messengerSwitch", u"notificationsEnabled"_s, &setting::notificationsEnabled, false},
        {"messengerSoundSwitch", u"notificationSound"_s, &setting::notificationSound, true,
         u"notificationsEnabled"_s},
        {"nextClassSwitch", u"nextClassNotificationEnabled"_s, &setting::nextClassNotificationEnabled,
         false},
    };
    set(u"advancedSettingsEnabled"_s, true);
    show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        const QString row = QString::fromLatin1(c.row);
        if (!c.needs.isEmpty())
            set(c.needs, true);
        // A hidden row could not be clicked, so a missing precondition stops the test here and not
        // at a wait that runs out.
        ASSERT_TRUE(shows(row));
        EXPECT_EQ(switchedOn(row), c.before);
        EXPECT_EQ(stored().get(*c.stored), c.before);
        click(row);
        ASSERT_TRUE(landed([&] { return stored().get(*c.stored) != c.before; }));
        (void)harness->grab();
        EXPECT_EQ(switchedOn(row), !c.before);
    }

    // From the keyboard: the focused row switches with Space and with Enter.
    item(u"scrollToTodaySwitch"_s)->forceActiveFocus();
    // The first case of the table left scrollToToday at false, so Space has to bring it to true
    // and Return back to false.
    QTest::keyClick(&harness->window(), Qt::Key_Space);
    ASSERT_TRUE(landed([&] { return stored().get(setting::scrollToToday); }));
    // Sent only after the first change has landed. The screen follows the written value, so an
    // earlier key press could still act on the old one.
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    ASSERT_TRUE(landed([&] { return !stored().get(setting::scrollToToday); }));
}

// Autostart is off before the screen is built, so the dependent row is disabled from its first
// frame. Clicking it must change nothing, and turning autostart on must enable it without
// rebuilding the screen.
TEST_F(SettingsScreenTest, HidingOnAutostartCannotChangeWhileTheAutostartIsOff)
{
    set(u"runOnStartup"_s, false);
    show();
    EXPECT_FALSE(item(u"hideOnStartupSwitch"_s)->isEnabled());
    click(u"hideOnStartupSwitch"_s);
    // Nothing is expected to happen, so there is no condition to wait for. Handling the pending
    // events gives an unwanted change the chance to show up before the checks.
    kelmor::testing::drainEvents();
    EXPECT_FALSE(stored().get(setting::hideToTrayOnStartup));
    EXPECT_FALSE(switchedOn(u"hideOnStartupSwitch"_s));

    click(u"runOnStartupSwitch"_s);
    ASSERT_TRUE(landed([&] { return stored().get(setting::runOnStartup); }));
    (void)harness->grab();
    EXPECT_TRUE(item(u"hideOnStartupSwitch"_s)->isEnabled());
}

TEST_F(SettingsScreenTest, TheSystemCardNamesTheDesktopsOwnFacilities)
{
    show();
    // The expected texts come from the same source for the running platform, so the comparison
    // holds on any desktop. The block below it adds what that comparison can't show: that the
    // wording itself doesn't speak of Windows elsewhere.
    const DesktopWording wording = DesktopWording::current();
    EXPECT_EQ(title(u"runOnStartupSwitch"_s), wording.autostart);
    EXPECT_EQ(subtitle(u"runOnStartupSwitch"_s), wording.autostartHint);
    EXPECT_EQ(subtitle(u"hideOnStartupSwitch"_s), wording.hiddenStartHint);
    EXPECT_EQ(subtitle(u"hideOnCloseSwitch"_s), wording.hideOnCloseHint);
#ifndef Q_OS_WIN
    for (const QString &row : {u"runOnStartupSwitch"_s, u"hideOnStartupSwitch"_s, u"hideOnCloseSwitch"_s})
        EXPECT_FALSE(QString(title(row) + subtitle(row)).contains(u"Windows"_s)) << row.toStdString();
#endif
}

// Puts focus on one row and the pointer on another, so that each mark can be checked for presence
// on its own row and absence on the other.
TEST_F(SettingsScreenTest, TheFocusedRowIsRingedAndTheHoveredOneTinted)
{
    show();
    QQuickItem *focused = item(u"scrollToTodaySwitch"_s);
    QQuickItem *hovered = item(u"subgroupsRow"_s);
    // Qt passes the reason along with the focus, and controls use it to tell keyboard focus from a
    // click. The Tab reason makes this keyboard focus.
    focused->forceActiveFocus(Qt::TabFocusReason);
    QTest::mouseMove(&harness->window(),
                     hovered->mapToScene(QPointF(hovered->width() / 2, hovered->height() / 2)).toPoint());
    (void)harness->grab();
    const auto ring = [](QQuickItem *row) { return below(row, u"rowFocusRing"_s)->isVisible(); };
    // The tint is the opacity of the row's background: 0 is fully transparent, anything above it a
    // visible tint.
    const auto tint = [](QQuickItem *row) {
        return below(row, u"rowBackground"_s)->property("color").value<QColor>().alphaF();
    };
    EXPECT_TRUE(ring(focused));
    EXPECT_FALSE(ring(hovered));
    EXPECT_GT(tint(hovered), 0);
    EXPECT_EQ(tint(focused), 0) << "focus is no tint";
}

// Follows a choice in both directions: a click must reach the store and move the mark, and a value
// set past the screen must move the mark too.
TEST_F(SettingsScreenTest, RadiosChooseTheThemeAndTheStartSection)
{
    show();
    EXPECT_TRUE(radioOn(u"themeSystem"_s));
    click(u"themeDark"_s);
    ASSERT_TRUE(landed([&] { return stored().get(setting::themeMode) == ThemeMode::Dark; }));
    (void)harness->grab();
    EXPECT_FALSE(radioOn(u"themeSystem"_s));
    EXPECT_TRUE(radioOn(u"themeDark"_s));

    // Every section but the settings themselves, in the bar's order.
    const QStringList sections{u"profile"_s,     u"timetable"_s, u"grades"_s, u"grants"_s,
                               u"finances"_s,    u"exams"_s,     u"social_docs"_s, u"education"_s,
                               u"mfc"_s,         u"career"_s,    u"achievements"_s};
    QStringList labels;
    for (const QString &id : sections)
        labels << item(u"startTab_"_s + id)->property("title").toString();
    EXPECT_EQ(labels, (QStringList{u"Профиль"_s, u"Расписание"_s, u"Оценки"_s, u"Стипендии"_s, u"Финансы"_s,
                                   u"Экзамены"_s, u"Социальные"_s, u"Образование"_s, u"МФЦ"_s, u"Карьера"_s,
                                   u"Достижения"_s}));
    EXPECT_EQ(item(u"startTab_settings"_s), nullptr);
    // The default radio stands for no stored section at all, which is why clicking it further down
    // leaves the setting without a value.
    EXPECT_TRUE(radioOn(u"startTabDefault"_s));

    click(u"startTab_grades"_s);
    ASSERT_TRUE(landed([&] { return stored().get(setting::startTabId) == u"grades"_s; }));
    (void)harness->grab();
    EXPECT_TRUE(radioOn(u"startTab_grades"_s));
    EXPECT_FALSE(radioOn(u"startTabDefault"_s));
    click(u"startTabDefault"_s);
    ASSERT_TRUE(landed([&] { return !stored().get(setting::startTabId).has_value(); }));

    // A stored section this build does not know selects nothing.
    set(u"startTabId"_s, u"portal"_s);
    // "portal" is a value, so the default is not marked, and it equals none of the listed ids, so
    // no section is either.
    EXPECT_FALSE(radioOn(u"startTabDefault"_s));
    for (const QString &id : sections)
        EXPECT_FALSE(radioOn(u"startTab_"_s + id)) << id.toStdString();
}

TEST_F(SettingsScreenTest, TheReminderChoicesShowTheirValueAndStoreTheChosenOne)
{
    struct Case {
        const char *row;
        QString field;
        int value;
        QString subtitle;
        // Separate from the subtitle because a stored value needn't be one of the offered choices:
        // it still gets a text, but no entry of the list is selected.
        int selected; // the drop-down list's index, -1 for none
    };
    // 120 is an offered lead time and selects index 3; 45 is not, so the index is -1 and the text
    // is the plain number of minutes. The same -1 means different things per setting: a single
    // notification at index 0 for the repeat, and staying until the last class at index 4 for the
    // dismissal.
    const Case cases[] = {
        {"leadRow", u"nextClassLeadMinutes"_s, 120, u"2 часа до пары"_s, 3},
        {"leadRow", u"nextClassLeadMinutes"_s, 45, u"45 мин"_s, -1},
        {"repeatRow", u"nextClassRepeatMinutes"_s, 15, u"Напоминать каждые 15 мин до начала"_s, 1},
        {"repeatRow", u"nextClassRepeatMinutes"_s, -1, u"Одно уведомление перед парой"_s, 0},
        {"dismissRow", u"nextClassDismissMinutes"_s, -1, u"Показывать до последней пары"_s, 4},
        {"dismissRow", u"nextClassDismissMinutes"_s, 10, u"Скрыть через 10 мин"_s, 2},
        {"dismissRow", u"nextClassDismissMinutes"_s, 7, u"Через 7 мин"_s, -1},
    };
    set(u"advancedSettingsEnabled"_s, true);
    set(u"nextClassNotificationEnabled"_s, true);
    show();
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.row << " " << c.value);
        const QString row = QString::fromLatin1(c.row);
        set(c.field, c.value);
        EXPECT_EQ(subtitle(row), c.subtitle);
        QQuickItem *choices = below(item(row), u"choices"_s);
        EXPECT_EQ(choices->property("currentIndex").toInt(), c.selected);
    }

    // Choosing from a list stores the choice's value.
    QQuickItem *choices = below(item(u"dismissRow"_s), u"choices"_s);
    // Emits the signal a drop-down list sends when an entry is picked. Index 0 of this list stands
    // for 0 minutes, and the case before left the setting at 7, so the stored 0 can only come from
    // this choice.
    QMetaObject::invokeMethod(choices, "activated", Q_ARG(int, 0));
    ASSERT_TRUE(landed([&] { return stored().get(setting::nextClassDismissMinutes) == 0; }));
    (void)harness->grab();
    EXPECT_EQ(subtitle(u"dismissRow"_s), u"Скрыть сразу"_s);
}

TEST_F(SettingsScreenTest, RowsOpenTheirPlacesAndTheTutorial)
{
    show();
    click(u"subgroupsRow"_s);
    EXPECT_EQ(subgroupsOpened, 1);
    // The same notifier that the restartTutorial callback reaches through the container, so the
    // click's effect can be read here. It must be hidden beforehand, or the last check would prove
    // nothing.
    auto &tutorial = session->container->get(tutorialProvider);
    ASSERT_FALSE(tutorial.state().visible);
    click(u"tutorialRow"_s);
    EXPECT_EQ(tutorial.state(), (TutorialState{true, TutorialStep::swipe}));
}

// Takes one signed-in session through four rounds of the dialog: backup, cancel, Escape and
// logout. Only the last may sign out, so the status is checked as still authenticated before it.
TEST_F(SettingsScreenTest, LogoutAsksFirstOffersToSaveTheCoursesAndSignsOutOnlyWhenTold)
{
    // The first answer opens the dialog with two courses; the second is given after the student
    // returns from the saved courses, as if they had been dealt with there.
    courses->counts = {2, 0};
    show(false, false, {480, 854});
    QObject *dialog = harness->root()->findChild<QObject *>(u"savedCoursesLogoutDialog"_s);
    ASSERT_NE(dialog, nullptr);
    auto dialogOpen = [&] { return dialog->property("opened").toBool(); };
    // Clicks only once the opening transition is over and returns only when the dialog has
    // disappeared, so the next step never meets a dialog that is still moving.
    auto answer = [&](const QString &button) {
        ASSERT_TRUE(runUntil(dialogOpen));
        click(button);
        ASSERT_TRUE(runUntil([&] { return !dialog->property("visible").toBool(); }));
    };
    ASSERT_FALSE(dialog->property("visible").toBool());
    QQuickItem *list = item(u"settingsList"_s);
    // The window is only 854 high here, so the list is scrolled to its end to bring the logout row
    // inside it. The end is the content's height less the view's: 2000 of content in a view of 800
    // would give 1200.
    list->setProperty("contentY", list->property("contentHeight").toReal() - list->height());

    // Two saved courses: save them first; the dialog comes back with the new count.
    click(u"logoutRow"_s);
    ASSERT_TRUE(runUntil(dialogOpen));
    EXPECT_EQ(item(u"logoutDialogCourses"_s)->property("text").toString(),
              u"Сохранённых курсов: 2. Их материалы и внутренние архивы будут удалены."_s);
    answer(u"logoutDialogBackup"_s);
    ASSERT_TRUE(runUntil([&] { return courses->opened == 1; }));
    EXPECT_FALSE(dialogOpen()) << "not while the courses are open";
    // Plays the student leaving the saved courses. The waiting confirmation goes on, asks for the
    // count again and gets 0, so the dialog returns without the course text and the backup button.
    courses->leave.complete();
    ASSERT_TRUE(runUntil(dialogOpen));
    EXPECT_FALSE(shows(u"logoutDialogCourses"_s));
    EXPECT_FALSE(shows(u"logoutDialogBackup"_s));

    // "Отмена" and a dismissal end it; the student stays signed in.
    answer(u"logoutDialogCancel"_s);
    // The answer ends the confirmation after the dialog has gone; a new one starts then.
    ASSERT_TRUE(runUntil([&] { return !owned->confirmingLogout(); }));
    click(u"logoutRow"_s);
    ASSERT_TRUE(runUntil(dialogOpen));
    // Dismisses the dialog without pressing a button; this has to count as a refusal.
    QTest::keyClick(&harness->window(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(session->auth().state().status, AuthStatus::authenticated);

    // A count that fails is shown as unknown; "Выйти" signs out.
    courses->countFails = true;
    // The Escape has closed the dialog, but the controller may still be finishing that
    // confirmation, so the next click waits for it as after the first refusal.
    ASSERT_TRUE(runUntil([&] { return !owned->confirmingLogout(); }));
    click(u"logoutRow"_s);
    ASSERT_TRUE(runUntil(dialogOpen));
    EXPECT_EQ(item(u"logoutDialogCourses"_s)->property("text").toString(),
              u"Не удалось проверить количество сохранённых курсов."_s);
    answer(u"logoutDialogLogout"_s);
    ASSERT_TRUE(runUntil([&] { return session->auth().state().status == AuthStatus::unauthenticated; }));
    EXPECT_FALSE(session->scope().active());
}

// Tests the dialog alone in a small host, without session or controller. The host collects the
// dialog's answers in its `decisions` list, which the checks at the end read.
TEST(SavedCoursesLogoutDialogTest, TheTextsAndActionsFollowTheCountAndEachActionAnswers)
{
    const QString warning = u"Данные аккаунта, офлайн-файлы и сохранённый вход будут удалены с устройства. "
                            u"Настройки приложения сохранятся."_s;
    const QString archives =
        u"Архивы, сохранённые отдельно на устройство или отправленные в другие приложения, не удаляются."_s;
    struct Case {
        const char *name;
        // A QVariant so that an invalid one can stand for a failed count, which must show its own
        // text and is not the same as 0.
        QVariant count;
        QString courses; // empty: not shown
        QString press;   // the action's objectName, or Escape
        // Invalid for a dismissal, which answers without a decision; otherwise the enum's number,
        // as it comes back from QML.
        QVariant decision;
        bool dark = false;
    };
    const Case cases[] = {
        {"no saved courses", 0, {}, u"logoutDialogLogout"_s, int(CourseLogoutDecision::Logout)},
        {"not counted", QVariant(), u"Не удалось проверить количество сохранённых курсов."_s,
         u"logoutDialogBackup"_s, int(CourseLogoutDecision::Backup)},
        {"three saved", 3, u"Сохранённых курсов: 3. Их материалы и внутренние архивы будут удалены."_s,
         u"logoutDialogCancel"_s, int(CourseLogoutDecision::Cancel)},
        {"dismissed", 3, u"Сохранённых курсов: 3. Их материалы и внутренние архивы будут удалены."_s, u"Escape"_s,
         QVariant(), true},
    };
    // A new harness for each case, so `decisions` starts out empty and no answer carries over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness harness(480, 854);
        QQuickItem *host = harness.load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/LogoutDialogHost.qml")).toString(),
            {{u"savedCourseCount"_s, c.count}, {u"dark"_s, c.dark}});
        ASSERT_NE(host, nullptr) << harness.errors().toStdString();
        QObject *dialog = host->findChild<QObject *>(u"savedCoursesLogoutDialog"_s);
        ASSERT_NE(dialog, nullptr);
        QMetaObject::invokeMethod(dialog, "open");
        ASSERT_TRUE(runUntil([&] {
            (void)harness.grab();
            return dialog->property("opened").toBool();
        }));
        EXPECT_EQ(dialog->property("title").toString(), u"Выход из личного кабинета"_s);
        EXPECT_EQ(harness.find(u"logoutDialogWarning"_s)->property("text").toString(), warning);
        // The three course-related items appear together: hidden for a count of 0, shown for 3 and
        // also when the count is unknown.
        const bool mentionsCourses = !c.courses.isEmpty();
        EXPECT_EQ(harness.find(u"logoutDialogCourses"_s)->isVisible(), mentionsCourses);
        EXPECT_EQ(harness.find(u"logoutDialogArchives"_s)->isVisible(), mentionsCourses);
        EXPECT_EQ(harness.find(u"logoutDialogBackup"_s)->isVisible(), mentionsCourses);
        if (mentionsCourses) {
            EXPECT_EQ(harness.find(u"logoutDialogCourses"_s)->property("text").toString(), c.courses);
            EXPECT_EQ(harness.find(u"logoutDialogArchives"_s)->property("text").toString(), archives);
        }
        // The actions in their order, "Выйти" last.
        const qreal cancelX = harness.find(u"logoutDialogCancel"_s)->mapToScene({0, 0}).x();
        const qreal logoutX = harness.find(u"logoutDialogLogout"_s)->mapToScene({0, 0}).x();
        EXPECT_LT(cancelX, logoutX);
        if (mentionsCourses) {
            const qreal backupX = harness.find(u"logoutDialogBackup"_s)->mapToScene({0, 0}).x();
            EXPECT_LT(cancelX, backupX);
            EXPECT_LT(backupX, logoutX);
        }
        // Spaces in the case's name become dashes, so "three saved" is kept as
        // "logout-dialog-three-saved".
        kelmor::testing::keepScreenshot(harness.grab(), u"logout-dialog-"_s + QString::fromLatin1(c.name).replace(u' ', u'-'));

        if (c.press == u"Escape"_s) {
            QTest::keyClick(&harness.window(), Qt::Key_Escape);
        } else {
            QQuickItem *button = harness.find(c.press);
            const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            QTest::mouseClick(&harness.window(), Qt::LeftButton, {}, centre.toPoint());
        }
        ASSERT_TRUE(runUntil([&] { return host->property("decisions").toList().size() == 1; }));
        const QVariant decided = host->property("decisions").toList().front();
        // A dismissal may arrive as null or as an invalid value, depending on how QML hands it
        // over; both count as no decision.
        if (c.decision.isValid())
            EXPECT_EQ(decided.toInt(), c.decision.toInt());
        else
            EXPECT_TRUE(decided.isNull() || !decided.isValid()) << "no decision";
        // Pressing a button also closes the dialog, and closing could be reported as a dismissal
        // on top. The pending events are handled first so that such a second answer would be
        // counted.
        kelmor::testing::drainEvents();
        EXPECT_EQ(host->property("decisions").toList().size(), 1) << "one answer per opening";
    }
}

} // namespace
