// The settings page "Подгруппы" offscreen over a real store and real settings.

#include "core/navigation/navigator.h"
#include "features/timetable/timetable_subgroups_controller.h"

#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/looks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace kelmor;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

// The subgroup is carried only inside the type text, after the comma: lab("Физика", "1 подгруппа")
// gets the type "Лабораторная работа, 1 подгруппа". The chips checked below must therefore show
// that tail word for word.
TimetableLesson lab(const QString &subject, const QString &subgroup)
{
    TimetableLesson lesson;
    lesson.subject = subject;
    lesson.type = u"Лабораторная работа, "_s + subgroup;
    lesson.time = u"11:50 - 13:20"_s;
    return lesson;
}

// Builds one stored day. The weekday is the same text whatever the key says, so a check that
// depends on the weekday needs it set properly first. The list is taken by value and moved into
// the row.
TimetableDay day(qint64 owner, const QString &key, QList<TimetableLesson> lessons)
{
    TimetableDay d;
    d.ownerStudentId = kelmor::testing::ownerOf(owner);
    d.dateStr = key;
    d.weekday = u"понедельник"_s;
    d.lessons = std::move(lessons);
    return d;
}

class TimetableSubgroupsScreenTest : public ::testing::Test {
protected:
    void start(TimetableSession::Start how = TimetableSession::Start::signedIn)
    {
        // Assigning straight away would construct the new session while the old one is still open,
        // and the old destructor would then close its application after the new one had set the
        // directory roots.
        session.reset(); // one store at a time
        session = std::make_unique<TimetableSession>(how);
    }

    // The data that fixes the expected cards. For the signed-in student, "Операционные системы"
    // and "Базы данных" each have both subgroups, but only when the two days are read together;
    // "Компьютерные сети" has the second one alone. Needs a session whose store has opened,
    // because put() dereferences it.
    void storeDemoDays()
    {
        const QString sg1 = u"1 подгруппа"_s, sg2 = u"2 подгруппа"_s;
        session->put(day(TimetableSession::student, u"14.10.2024"_s,
                         {lab(u"Операционные системы"_s, sg1), lab(u"Базы данных"_s, sg2),
                          lab(u"Компьютерные сети"_s, sg2)}));
        session->put(day(TimetableSession::student, u"17.10.2024"_s,
                         {lab(u"Базы данных"_s, sg1), lab(u"Операционные системы"_s, sg2)}));
        // Physics has both subgroups on one day but belongs to another student id, so it would
        // appear as an extra card if rows were not filtered by owner.
        session->put(day(TimetableSession::student + 1, u"15.10.2024"_s,
                         {lab(u"Физика"_s, sg1), lab(u"Физика"_s, sg2)}));
    }

    // Builds a new controller and a new page over the current session, so start() must have run.
    // It may be called repeatedly; stored rows and saved settings carry over between calls.
    void show(bool dark = false, bool terminal = false, int width = 480)
    {
        // The old page still refers to the old controller, so it has to go before owned.reset()
        // deletes that controller.
        harness.reset();
        auto *controller = new TimetableSubgroupsController(
            {session->container->read(sessionScopeProvider), session->container->read(appDatabaseProvider),
             session->container->read(settingsProvider)});
        owned.reset(controller);
        harness = std::make_unique<kelmor::testing::QmlHarness>(width, 640);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SubgroupsScreenHost.qml"))
                .toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(state::cppOwned(controller))},
             {u"dark"_s, dark},
             {u"terminal"_s, terminal}});
        ASSERT_NE(root, nullptr) << harness->errors();
        (void)harness->grab();
    }

    // Tears down from the user to the used: the page holds the controller, and the controller was
    // given objects from the session's container.
    void TearDown() override
    {
        harness.reset();
        owned.reset();
        session.reset();
    }

    QQuickItem *item(const QString &name) { return harness->find(name); }
    // Dereferences the item unchecked, so the name must exist on the loaded page; use shows()
    // where the item may be absent.
    QString text(const QString &name) { return item(name)->property("text").toString(); }
    // False both for a missing item and for a hidden one. isVisible() also takes hidden ancestors
    // into account.
    bool shows(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    bool checked(const QString &name) { return item(name)->property("checked").toBool(); }

    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        (void)harness->grab();
        // The click is delivered in window coordinates, so the item's local centre is mapped to
        // the scene: an item of 100 by 40 placed at (20, 300) is clicked at (70, 320).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
    }
    // A chip of the card `card`: "subgroupChipAll" or "subgroupChip<n>".
    QQuickItem *chip(int card, const QString &name)
    {
        // Chip names repeat from card to card, so the search starts at the row of the wanted card.
        // A missing card gives null, which click() reports as a failure.
        QQuickItem *chips = item(u"subgroupChips"_s + QString::number(card));
        return chips ? findBelow(chips, name) : nullptr;
    }
    // Depth-first search through the visual children, returning the first match or null. The
    // parent itself is not compared and must not be null.
    static QQuickItem *findBelow(QQuickItem *parent, const QString &name)
    {
        for (QQuickItem *child : parent->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = findBelow(child, name))
                return found;
        }
        return nullptr;
    }

    // Reads the settings rather than the page, so it shows that a click was really saved. An empty
    // optional means no choice is stored, which the page shows as "Все".
    std::optional<QString> choice(const QString &subject)
    {
        return session->settings().state().timetableSubgroups.value(subject);
    }

    std::unique_ptr<TimetableSession> session;
    std::unique_ptr<TimetableSubgroupsController> owned;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
};

TEST_F(TimetableSubgroupsScreenTest, ListsTheSubjectsWithSubgroupsAndSavesTheChoice)
{
    start();
    storeDemoDays();
    show();
    EXPECT_EQ(text(u"subgroupsTitle"_s), u"Подгруппы"_s);
    EXPECT_EQ(text(u"subgroupsHint"_s), u"Выберите свою подгруппу — в расписании останутся только её пары. «Все» "
                                         u"показывает пары всех подгрупп."_s);
    EXPECT_FALSE(shows(u"subgroupsMessage"_s));
    EXPECT_FALSE(shows(u"subgroupsProgress"_s));
    // Only the owner's subjects with two subgroups, sorted; their chips "Все", 1, 2.
    EXPECT_EQ(text(u"subgroupSubject0"_s), u"Базы данных"_s);
    EXPECT_EQ(text(u"subgroupSubject1"_s), u"Операционные системы"_s);
    // Two cards only: "Компьютерные сети" has a single subgroup so far, and physics is another
    // student's.
    EXPECT_EQ(item(u"subgroupCard2"_s), nullptr);
    EXPECT_EQ(chip(0, u"subgroupChipAll"_s)->property("text").toString(), u"Все"_s);
    // Chip numbers start at 0, so "subgroupChip0" is the first subgroup. The earlier day holds
    // only the second subgroup of this subject, so the chips are not in the order of the dates.
    EXPECT_EQ(chip(0, u"subgroupChip0"_s)->property("text").toString(), u"1 подгруппа"_s);
    EXPECT_EQ(chip(0, u"subgroupChip1"_s)->property("text").toString(), u"2 подгруппа"_s);
    EXPECT_TRUE(chip(0, u"subgroupChipAll"_s)->property("checked").toBool());

    // A choice is saved and shown; "Все" removes it again.
    click(chip(0, u"subgroupChip1"_s));
    ASSERT_TRUE(runUntil([&] { return choice(u"Базы данных"_s).has_value(); }));
    EXPECT_EQ(choice(u"Базы данных"_s), u"2 подгруппа"_s);
    (void)harness->grab();
    EXPECT_TRUE(chip(0, u"subgroupChip1"_s)->property("checked").toBool());
    EXPECT_FALSE(chip(0, u"subgroupChipAll"_s)->property("checked").toBool());
    EXPECT_TRUE(chip(1, u"subgroupChipAll"_s)->property("checked").toBool()) << "the other subject keeps all";

    click(chip(0, u"subgroupChipAll"_s));
    ASSERT_TRUE(runUntil([&] { return !choice(u"Базы данных"_s).has_value(); }));
    // Choosing "Все" must drop the entry altogether, not keep the subject with an empty value.
    EXPECT_TRUE(session->settings().state().timetableSubgroups.isEmpty());

    // Every tap reports, also on the chip already selected.
    QSignalSpy taps(item(u"subgroupChips1"_s), SIGNAL(changed(QVariant)));
    click(chip(1, u"subgroupChipAll"_s));
    click(chip(1, u"subgroupChipAll"_s));
    click(chip(1, u"subgroupChip0"_s));
    // Stops here on a wrong count, since the checks below index into the recorded taps.
    ASSERT_EQ(taps.size(), 3);
    // "Все" is reported as no value at all, while a subgroup chip reports its text.
    EXPECT_TRUE(taps[0][0].isNull() || !taps[0][0].isValid());
    EXPECT_EQ(taps[2][0].toString(), u"1 подгруппа"_s);

    // The page follows the store.
    session->put(day(TimetableSession::student, u"18.10.2024"_s, {lab(u"Компьютерные сети"_s, u"1 подгруппа"_s)}));
    (void)harness->grab();
    // The new day gives this subject its first subgroup beside the second one from 14.10, so it
    // now qualifies. Sorting puts it at index 1 and moves "Операционные системы" to 2, without
    // another show().
    EXPECT_EQ(text(u"subgroupSubject1"_s), u"Компьютерные сети"_s);
    EXPECT_EQ(text(u"subgroupSubject2"_s), u"Операционные системы"_s);
}

TEST_F(TimetableSubgroupsScreenTest, SaysWhenThereIsNothingToChooseOrTheStoreFailed)
{
    const QString nothing = u"В сохранённом расписании нет предметов, разделённых на подгруппы."_s;
    struct Case {
        const char *name;
        TimetableSession::Start start;
        bool days;
        QString message;
    };
    // The signed-out case stores days on purpose: subjects exist, yet nothing may be listed
    // without a student. The broken store gets no days because there is no open store to write to.
    const Case cases[] = {
        {"signed out", TimetableSession::Start::signedOut, true, nothing},
        {"no subgroups", TimetableSession::Start::signedIn, false, nothing},
        {"the store failed", TimetableSession::Start::brokenStore, false, u"Ошибка базы данных: "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // start() destroys the previous session, so the page and controller of the previous case
        // must be gone by then; show() would drop them too late.
        harness.reset();
        owned.reset();
        start(c.start);
        if (c.days)
            storeDemoDays();
        show();
        EXPECT_TRUE(shows(u"subgroupsMessage"_s));
        // Compares the beginning only, as the store error continues with details after the colon.
        EXPECT_TRUE(text(u"subgroupsMessage"_s).startsWith(c.message)) << text(u"subgroupsMessage"_s);
        EXPECT_FALSE(shows(u"subgroupsList"_s));
        EXPECT_FALSE(shows(u"subgroupsProgress"_s));
    }
}

TEST_F(TimetableSubgroupsScreenTest, OpensAsARouteAndGoesBack)
{
    start();
    harness = std::make_unique<kelmor::testing::QmlHarness>();
    ASSERT_NE(harness->load(u"KelmorApp.qml"_s), nullptr) << harness->errors();
    const std::shared_ptr<Navigator> navigator = session->container->read(navigatorProvider);
    // The navigator is given the loaded page's stack before the route is opened on it.
    navigator->attach(item(u"rootStack"_s));
    ASSERT_TRUE(TimetableSubgroupsController::open(*session->container));
    EXPECT_EQ(navigator->currentRoute(), u"timetableSubgroups"_s);
    (void)harness->grab();
    ASSERT_TRUE(shows(u"timetableSubgroupsScreen"_s));
    click(item(u"backButton"_s));
    // A depth of 0 means the opened page has left the stack again.
    EXPECT_EQ(navigator->depth(), 0);
}

TEST_F(TimetableSubgroupsScreenTest, LooksRightInEveryPalette)
{
    start();
    storeDemoDays();
    // Saved before any page exists, so each look must take the selected chip from the settings.
    // The subject sorts second, hence card 1, and its second subgroup is chip 1.
    ASSERT_TRUE(runTask(session->settings().setTimetableSubgroup(u"Операционные системы"_s, u"2 подгруппа"_s)));
    struct Look {
        const char *name;
        bool dark;
        bool terminal;
        int width;
    };
    for (const Look look : {Look{"light-narrow", false, false, 320}, Look{"dark-wide", true, false, 960},
                            Look{"terminal-narrow", true, true, 320}, Look{"light-wide", false, false, 960}}) {
        SCOPED_TRACE(look.name);
        show(look.dark, look.terminal, look.width);
        // The chips stay inside their card, wrapping when the row is narrow.
        QQuickItem *card = item(u"subgroupCard1"_s);
        QQuickItem *last = chip(1, u"subgroupChip1"_s);
        ASSERT_TRUE(card && last);
        // Both right edges are mapped to the scene to be comparable: with a card ending at x =
        // 304, the chip may end at 304 but not at 305.
        EXPECT_LE(last->mapToScene({last->width(), 0}).x(), card->mapToScene({card->width(), 0}).x());
        EXPECT_TRUE(last->property("checked").toBool());
        const QImage image = harness->grab();
        ASSERT_FALSE(image.isNull());
        kelmor::testing::keepScreenshot(image, u"subgroups-"_s + QLatin1String(look.name));
    }
}

} // namespace
