// The grades, exams and education sections offscreen, over a real store, real settings
// and the fake university API on loopback.

#include "app_sections.h"
#include "core/navigation/section_registry.h"
#include "features/education/education_controller.h"
#include "features/exams/exams_controller.h"
#include "features/grades/grades_controller.h"
#include "features/profile/profile_schema.h"
#include "sandbox/fixtures.h"

#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"
#include "support/demo_student.h"
#include "support/looks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

using namespace kelmor;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kStudent;

using kelmor::testing::kLooks;
using kelmor::testing::Look;

// A fixture whose tests call start() for a session and then show() for a section, in that order,
// because show() builds the page from the session's container. Both can be called again within a
// test: show() replaces the window and keeps the session, while start() replaces both.
class AcademicScreensTest : public ::testing::Test {
protected:
    // Dates and day counts are checked as fixed text, so the zone is pinned before a session
    // exists and stays pinned until the fixture is destroyed.
    void SetUp() override { zone = std::make_unique<test::ScopedTimeZone>("Europe/Moscow"); }

    // Without `saved` the settings are left as the session made them. A failed ASSERT here returns
    // from start() but does not stop the test that called it.
    void start(TimetableSession::Start how = TimetableSession::Start::signedIn, std::optional<int> saved = {})
    {
        // The window goes before the session, because its page and controller were made from the
        // session's container.
        harness.reset();
        session.reset();
        session = std::make_unique<TimetableSession>(how);
        if (saved) {
            // The semester has to be saved before show(), so that a section finds it in the
            // settings when it is created.
            ASSERT_TRUE(runTask(session->settings().set(setting::lastSelectedSemester, *saved)));
        }
    }

    // Shows the application's section `id` as the shell does: its page made by the
    // section registry, with its controller, in a frame with the shell's insets.
    template <typename Controller>
    Controller *show(const QString &id, const Look &look = kLooks[0])
    {
        // The old window is gone before the new one is made, so items found earlier must be looked
        // up again and callers take the controller returned here. The session is kept, and with it
        // the stored rows and settings.
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        // EXPECT is used because a fatal ASSERT needs a function that returns void. A missing
        // frame therefore carries on, gives a null page below and ends in the early return.
        EXPECT_NE(root, nullptr) << harness->errors();
        QQuickItem *frame = item(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        QQuickItem *page = frame ? sections.createPage(id, *session->container, frame) : nullptr;
        EXPECT_NE(page, nullptr);
        if (!page)
            return nullptr;
        // Nothing lays the page out inside the frame, so it gets its size here, before the first
        // grab renders it.
        page->setSize(frame->size());
        (void)harness->grab();
        // The cast gives null when the page's controller is not a `Controller`. The tests use the
        // result without checking it, so the section id and the template argument must match.
        return qobject_cast<Controller *>(page->property("controller").value<QObject *>());
    }

    // The education screen: its plan is read from the store at once and refreshed after
    // the current event.
    EducationController *showEducation(const Look &look = kLooks[0])
    {
        auto *education = show<EducationController>(u"education"_s, look);
        kelmor::testing::drainEvents();
        // Advancing by zero lets work that is already due run without moving the session's time.
        // It comes after the events are drained, so that work they schedule is included.
        session->scheduler->advanceBy(Duration::zero());
        return education;
    }

    void TearDown() override
    {
        // The same order as in start(): the page first, then the session it was built from.
        harness.reset();
        session.reset();
    }

    // Searches the whole window and needs an earlier show(), since `harness` is null until then.
    // For names repeated in each card, such as `gradeTitle`, search from the card with below().
    QQuickItem *item(const QString &name) { return harness->find(name); }
    // Depth-first search of the visual children, in which `parent` itself is not a candidate. A
    // null parent gives null, so lookups can be nested and a missing card ends up as "<missing>"
    // in textOf() instead of a crash.
    static QQuickItem *below(QQuickItem *parent, const QString &name)
    {
        if (!parent)
            return nullptr;
        for (QQuickItem *child : parent->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = below(child, name))
                return found;
        }
        return nullptr;
    }
    QString text(const QString &name) { return textOf(item(name)); }
    // The marker keeps an absent item apart from one whose text is empty, so a failed comparison
    // tells which of the two happened.
    static QString textOf(QQuickItem *found) { return found ? found->property("text").toString() : u"<missing>"_s; }
    bool shows(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // isVisible() is already false when a parent is hidden, but it ignores opacity. Use seen()
    // where an item may be faded out instead.
    static bool visible(QQuickItem *found) { return found && found->isVisible(); }
    // Shown and not faded out with an item around it.
    static bool seen(QQuickItem *found)
    {
        if (!visible(found))
            return false;
        // An item's opacity is its own value, not multiplied by its parents', so each ancestor has
        // to be checked.
        for (QQuickItem *up = found; up; up = up->parentItem()) {
            if (up->opacity() <= 0)
                return false;
        }
        return true;
    }

    // Clicks the item of that name as the next frame shows it.
    void click(const QString &name)
    {
        (void)harness->grab();
        // Looked up after the grab, since rendering a frame can create or move items.
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name;
        // The mouse event takes window coordinates. Nothing is scrolled here, so the centre of the
        // item must already lie inside the window for the click to reach it.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
        (void)harness->grab();
    }
    void key(Qt::Key k)
    {
        // The key goes to the window, which passes it to the item with active focus. A test must
        // focus the right item first.
        QTest::keyClick(&harness->window(), k);
        (void)harness->grab();
    }

    void screenshot(const QString &prefix, const Look &look)
    {
        // Grabs a new frame, so the picture includes changes made since the last click or key.
        const QImage image = harness->grab();
        ASSERT_FALSE(image.isNull());
        kelmor::testing::keepScreenshot(image, prefix, look);
    }

    // Members are destroyed in reverse order, so the zone declared first outlasts the session and
    // the window.
    std::unique_ptr<test::ScopedTimeZone> zone;
    std::unique_ptr<TimetableSession> session;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
};

TEST_F(AcademicScreensTest, GradesShowTheSemestersCardsAndSummary)
{
    start(TimetableSession::Start::signedIn, 4);
    auto *grades = show<GradesController>(u"grades"_s);
    // Belongs to this page's controller. It serves until the loop over the looks replaces the
    // page; from there on the choice is read from the new controller.
    SemesterChoice *choice = grades->semester();

    // After the first frame: the semesters, then the shown semester's report.
    ASSERT_TRUE(runUntil([&] { return grades->cards().size() == 4 && !choice->syncing(); }));
    (void)harness->grab();
    EXPECT_FALSE(shows(u"recordsEmpty"_s));
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(shows(u"semesterChip"_s + QString::number(n))) << n;
    // Two semesters make a course, so semester 5 is the first of the third course.
    EXPECT_EQ(textOf(below(item(u"semesterChip5"_s), u"semesterChipCourse"_s)), u"3 курс"_s);
    // Three whole marks that average 4,3 add up to 13: 13 / 3 = 4.33. The fourth card is a pass
    // without a mark and stays out of the average, though the detail line counts it.
    EXPECT_EQ(text(u"summaryValue"_s), u"4,3"_s);
    EXPECT_EQ(text(u"summaryCaption"_s), u"средняя оценка"_s);
    EXPECT_EQ(text(u"summaryDetail"_s), u"3 с оценкой · 1 зачтено"_s);

    QQuickItem *first = item(u"gradeCard0"_s);
    EXPECT_EQ(textOf(below(first, u"gradeTitle"_s)), u"Объектно-ориентированное программирование"_s);
    EXPECT_EQ(textOf(below(first, u"gradeBadgeText"_s)), u"5"_s);
    EXPECT_TRUE(textOf(below(first, u"gradeSubtitle"_s)).contains(u"Итог: 36 · <b>"_s))
        << textOf(below(first, u"gradeSubtitle"_s));
    EXPECT_EQ(textOf(below(item(u"gradeCard3"_s), u"gradeBadgeText"_s)), u"зач"_s);

    // A card opens with a click, and with Space on its focused header.
    EXPECT_FALSE(below(first, u"gradeDetails0"_s)->isVisible());
    click(u"gradeHeader0"_s);
    EXPECT_TRUE(below(first, u"gradeDetails0"_s)->isVisible());
    EXPECT_EQ(textOf(below(first, u"gradeDate"_s)), u"Дата: 14.06.2024"_s);
    // The Tab reason makes this count as keyboard focus, which is what the ring is checked for.
    item(u"gradeHeader1"_s)->forceActiveFocus(Qt::TabFocusReason);
    (void)harness->grab();
    EXPECT_TRUE(seen(below(item(u"gradeHeader1"_s), u"focusRing"_s))) << "the keyboard shows where it is";
    key(Qt::Key_Space);
    EXPECT_TRUE(item(u"gradeDetails1"_s)->isVisible());
    // A refresh that brings the same report keeps them open.
    runTask(choice->triggerSync());
    (void)harness->grab();
    EXPECT_TRUE(item(u"gradeDetails0"_s)->isVisible());
    screenshot(u"grades-first"_s, kLooks[0]);

    // Another semester: the pick is saved and refreshed; its stored rows come with it.
    click(u"semesterChip5"_s);
    // The selection changes within the click itself, before the save or the refresh has finished.
    EXPECT_EQ(choice->selected(), 5);
    // The save and the refresh run side by side: wait for both.
    ASSERT_TRUE(runUntil([&] {
        return grades->cards().size() == 7 && !choice->syncing()
            && session->settings().state().lastSelectedSemester == 5;
    }));
    (void)harness->grab();
    // Semester 5 has seven cards but no final marks yet, so the summary changes from the average
    // mark to the average of current points.
    EXPECT_EQ(text(u"summaryCaption"_s), u"средний текущий балл"_s);
    EXPECT_EQ(text(u"summaryDetail"_s), u"итоговых оценок пока нет"_s);

    // A semester without a report.
    click(u"semesterChip3"_s);
    ASSERT_TRUE(runUntil([&] { return !choice->syncing(); }));
    (void)harness->grab();
    EXPECT_FALSE(shows(u"recordsList"_s));
    EXPECT_TRUE(shows(u"recordsEmpty"_s));
    EXPECT_EQ(text(u"recordsEmpty"_s), u"Нет оценок за этот семестр."_s);

    // Every look, with the semester of marks shown and its first card open.
    choice->pick(4);
    // The pages made in the loop read their semester from the settings, so the save has to be
    // finished as well as the refresh.
    ASSERT_TRUE(runUntil([&] { return !choice->syncing() && session->settings().state().lastSelectedSemester == 4; }));
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        // Counted before the page is made. Waiting for a higher count keeps the idle moment before
        // the new page's first request from passing as a finished refresh.
        const std::size_t asked = session->requestsTo("/api/ProgressSemestr/");
        grades = show<GradesController>(u"grades"_s, look);
        ASSERT_TRUE(runUntil([&] {
            return session->requestsTo("/api/ProgressSemestr/") > asked && !grades->semester()->syncing();
        }));
        click(u"gradeHeader0"_s);
        // The selected chip is in view and the strip reaches the card's edges.
        QQuickItem *chip = item(u"semesterChip4"_s);
        QQuickItem *strip = item(u"semesterStrip"_s);
        ASSERT_TRUE(chip && strip);
        EXPECT_GE(chip->mapToScene({0, 0}).x(), 0);
        EXPECT_LE(chip->mapToScene({chip->width(), 0}).x(), look.width);
        // The strip runs the full width of the window, past the insets that the frame gives the
        // rest of the page.
        EXPECT_EQ(strip->mapToScene({0, 0}).x(), 0);
        EXPECT_EQ(strip->width(), look.width);
        screenshot(u"grades"_s, look);
    }
}

TEST_F(AcademicScreensTest, TheStripCentresTheChosenSemesterAndScrollsWithTheWheel)
{
    start(TimetableSession::Start::signedIn, 9);
    for (qint64 n = 1; n <= 12; ++n) {
        CourseSemesterEntity row;
        // The rows must carry the signed-in student's owner id to count as that student's
        // semesters.
        row.ownerStudentId = kelmor::testing::ownerOf(kStudent);
        row.numSemester = n;
        session->put(row);
    }
    // Nothing answers: the stored semesters are all there is.
    session->fake->refuseAllBearerTokens(true);
    show<GradesController>(u"grades"_s);

    // The stored semesters from the first frame on, the chosen one centred at once.
    QQuickItem *strip = item(u"semesterStrip"_s);
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(shows(u"semesterChip12"_s));
    // The strip's measures: a margin at each end, a chip, and a chip with the gap of 6 after it.
    const double bleed = 22, chip = 60, pitch = 66;
    // The furthest scroll position: the content is 44 + 792 - 6 = 830 wide, the last chip having
    // no gap after it, less the visible width. A strip 400 wide would stop at 430.
    const double widest = bleed * 2 + 12 * pitch - 6 - strip->width();
    // Semester 9 has eight chips before it, so it starts at 22 + 8 * 66 = 550. In a strip 400
    // wide, centring it gives 550 - 170 = 380.
    EXPECT_DOUBLE_EQ(strip->property("contentX").toDouble(), bleed + 8 * pitch - (strip->width() - chip) / 2);

    // A vertical wheel moves it sideways, never past either end.
    auto wheel = [&](int notches) {
        const QPointF at = strip->mapToScene(QPointF(strip->width() / 2, strip->height() / 2));
        // A positive notch turns the wheel down, which moves the strip towards the later
        // semesters. One notch is 120 angle units, and the pixel delta is left empty as with an
        // ordinary mouse.
        QWheelEvent event(at, harness->window().mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent() delivers before it returns, so the position read next already includes this
        // turn.
        QCoreApplication::sendEvent(&harness->window(), &event);
        return strip->property("contentX").toDouble();
    };
    // A notch moves 60, and from the centred position that passes the end, so the strip stops
    // there. This needs a strip at least 380 wide; in a narrower one a single notch would fall
    // short.
    EXPECT_DOUBLE_EQ(wheel(1), widest);
    EXPECT_DOUBLE_EQ(wheel(-1), widest - 60);
    // Twenty notches ask for 1200, more than the whole range, so the strip stops at zero. The two
    // notches after it start from exactly there and give 120.
    EXPECT_DOUBLE_EQ(wheel(-20), 0);
    EXPECT_DOUBLE_EQ(wheel(2), 120);
}

TEST_F(AcademicScreensTest, ExamsShowTheCountdownAndTheCardsInDateOrder)
{
    start(TimetableSession::Start::signedIn, 5);
    auto *exams = show<ExamsController>(u"exams"_s);
    ASSERT_TRUE(runUntil([&] { return exams->cards().size() == 4 && !exams->semester()->syncing(); }));
    (void)harness->grab();

    EXPECT_EQ(text(u"heroTitle"_s), u"Экзамены"_s);
    // 16 October 2024 to 13 January 2025.
    EXPECT_EQ(text(u"countdownNumber"_s), u"89"_s);
    EXPECT_EQ(text(u"countdownTitle"_s), u"дн. до первого экзамена"_s);
    EXPECT_EQ(text(u"countdownSession"_s), u"Сессия 09.01.2025 – 31.01.2025"_s);
    // A null `day` stands for an exam without a date: its card must show the no-date mark, and its
    // day text is not checked.
    struct Shown {
        const char *subject;
        const char *day;
        const char *details;
    };
    // In the order expected on screen: dated exams by day, then the undated one last.
    const Shown shown[] = {
        {"Операционные системы", "13", "09:00 · Корпус 3 · 305"},
        {"Базы данных", "17", "09:00 · Корпус 3 · 301"},
        {"Компьютерные сети", "22", "13:00 · Корпус 3 · 305"},
        {"Теория вероятностей и математическая статистика", nullptr, ""},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        QQuickItem *card = item(u"examCard"_s + QString::number(i));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(textOf(below(card, u"examSubject"_s)), QString::fromUtf8(shown[i].subject));
        EXPECT_EQ(textOf(below(card, u"examDetails"_s)), QString::fromUtf8(shown[i].details));
        EXPECT_EQ(below(card, u"examNoDate"_s)->isVisible(), shown[i].day == nullptr);
        if (shown[i].day) {
            EXPECT_EQ(textOf(below(card, u"examDay"_s)), QString::fromUtf8(shown[i].day));
        }
        // Full opacity marks an exam that is not over, the undated one included. Past exams are
        // checked at 0.6 further down.
        EXPECT_EQ(card->opacity(), 1.0);
    }
    screenshot(u"exams-first"_s, kLooks[0]);

    // The summer session is over: dimmed cards and the tick.
    click(u"semesterChip4"_s);
    ASSERT_TRUE(runUntil([&] { return exams->cards().size() == 2 && !exams->semester()->syncing(); }));
    (void)harness->grab();
    EXPECT_EQ(text(u"countdownNumber"_s), u"✓"_s);
    EXPECT_EQ(text(u"countdownTitle"_s), u"все экзамены семестра позади"_s);
    EXPECT_DOUBLE_EQ(item(u"examCard0"_s)->opacity(), 0.6);
    screenshot(u"exams-past"_s, kLooks[0]);

    // Keyboard: the chips take the focus, move with the arrows and pick with Enter.
    item(u"semesterChip4"_s)->forceActiveFocus(Qt::TabFocusReason);
    // The arrow moves the focus from chip to chip; it is Enter that makes the pick.
    key(Qt::Key_Right);
    EXPECT_TRUE(item(u"semesterChip5"_s)->hasActiveFocus());
    key(Qt::Key_Return);
    EXPECT_EQ(exams->semester()->selected(), 5);
    // Semester 5 must be loaded again before tabbing on, because its cards are the next thing the
    // focus should reach.
    ASSERT_TRUE(runUntil([&] { return !exams->semester()->syncing(); }));
    // Tab goes on to the cards, and the one it reaches shows its ring.
    (void)harness->grab();
    QQuickItem *firstExam = kelmor::testing::tabTo(harness->window(), harness->root(), u"examCard0"_s);
    ASSERT_NE(firstExam, nullptr);
    (void)harness->grab();
    EXPECT_TRUE(visible(below(firstExam, u"examFocusRing"_s)));
    EXPECT_FALSE(visible(below(item(u"examCard1"_s), u"examFocusRing"_s)));

    // A semester without exams.
    click(u"semesterChip2"_s);
    ASSERT_TRUE(runUntil([&] { return !exams->semester()->syncing(); }));
    (void)harness->grab();
    EXPECT_EQ(text(u"recordsEmpty"_s), u"Нет экзаменов за выбранный семестр."_s);
    EXPECT_TRUE(shows(u"recordsEmpty"_s));

    // Picked again and saved, so that each page made in the loop opens on the semester with four
    // exams.
    exams->semester()->pick(5);
    ASSERT_TRUE(runUntil([&] {
        return !exams->semester()->syncing() && session->settings().state().lastSelectedSemester == 5;
    }));
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        const std::size_t asked = session->requestsTo("/api/Exams/");
        exams = show<ExamsController>(u"exams"_s, look);
        ASSERT_TRUE(runUntil([&] { return session->requestsTo("/api/Exams/") > asked && !exams->semester()->syncing(); }));
        screenshot(u"exams"_s, look);
    }
}

TEST_F(AcademicScreensTest, ExamsOfASemesterNeverLoadedSayTheyCouldNotLoadWhileTheServiceIsDown)
{
    start(TimetableSession::Start::signedIn, 4);
    auto *exams = show<ExamsController>(u"exams"_s);
    // Loading semester 4 while the service still answers puts its exams in the store, which the
    // last part of the test depends on.
    ASSERT_TRUE(runUntil([&] { return exams->cards().size() == 2 && !exams->semester()->syncing(); }));
    session->service.stop();

    // Nothing stored for semester 3: the failure, not "no exams", and a retry.
    exams->semester()->pick(3);
    // A refresh that fails also ends the syncing state, so the same wait serves for success and
    // failure.
    ASSERT_TRUE(runUntil([&] { return !exams->semester()->syncing(); }));
    (void)harness->grab();
    EXPECT_FALSE(shows(u"recordsEmpty"_s));
    EXPECT_TRUE(shows(u"recordsFailed"_s));
    EXPECT_EQ(text(u"recordsFailedTitle"_s), u"Ошибка загрузки экзаменов"_s);
    EXPECT_EQ(text(u"recordsFailedText"_s), u"Не удалось подключиться к серверу."_s);
    // The service is still down, so the retry fails too and the message has to come back or stay.
    click(u"recordsRetry"_s);
    ASSERT_TRUE(runUntil([&] { return !exams->semester()->syncing(); }));
    (void)harness->grab();
    EXPECT_TRUE(shows(u"recordsFailed"_s));
    screenshot(u"exams-failed"_s, kLooks[0]);

    // A stored semester keeps its cards.
    exams->semester()->pick(4);
    ASSERT_TRUE(runUntil([&] { return !exams->semester()->syncing(); }));
    (void)harness->grab();
    // The refresh fails here as well, but stored rows take precedence over the failure message.
    EXPECT_EQ(exams->cards().size(), 2);
    EXPECT_TRUE(shows(u"examCard0"_s));
    EXPECT_FALSE(shows(u"recordsFailed"_s));
}

TEST_F(AcademicScreensTest, TheStoreOrNoSessionLeavesOnlyItsMessage)
{
    // One section opened in one state of the session, with the object whose message must be
    // visible.
    struct Case {
        const char *name;
        TimetableSession::Start start;
        const char *section;
        const char *message; // the object that shows
        QString text;
    };
    // `text` is compared as a prefix, so the store cases fix the heading of the message and leave
    // the error's own wording open.
    const Case cases[] = {
        {"grades, store failed", TimetableSession::Start::brokenStore, "grades", "storeError", u"Ошибка БД: "_s},
        {"exams, store failed", TimetableSession::Start::brokenStore, "exams", "storeError", u"Ошибка БД: "_s},
        {"education, store failed", TimetableSession::Start::brokenStore, "education", "storeError", u"Ошибка БД: "_s},
        {"grades, signed out", TimetableSession::Start::signedOut, "grades", "recordsEmpty",
         u"Нет оценок за этот семестр."_s},
        {"education, signed out", TimetableSession::Start::signedOut, "education", "planErrorText",
         u"StaleSessionException"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new session, so a broken store or a missing sign-in does not carry over
        // to the next.
        start(c.start);
        const QString section = QString::fromLatin1(c.section);
        // Stays null for the other sections, which the signed-out check below relies on.
        GradesController *grades = nullptr;
        // The controller type is a template argument and has to be known at compile time, so the
        // section's name is turned into a type by these branches.
        if (section == u"grades")
            grades = show<GradesController>(section);
        else if (section == u"exams")
            show<ExamsController>(section);
        else
            show<EducationController>(section);
        kelmor::testing::drainEvents();
        (void)harness->grab();
        EXPECT_TRUE(shows(QString::fromLatin1(c.message)));
        EXPECT_TRUE(text(QString::fromLatin1(c.message)).startsWith(c.text)) << text(QString::fromLatin1(c.message));
        if (c.start == TimetableSession::Start::brokenStore) {
            // With a failed store neither the hero nor the plan's list may show beside the error.
            // Names from other sections count as not shown too, so one pair of checks serves all
            // three.
            EXPECT_FALSE(shows(u"recordsHero"_s));
            EXPECT_FALSE(shows(u"educationList"_s));
        }
        if (grades && c.start == TimetableSession::Start::signedOut) {
            EXPECT_EQ(grades->semester()->chips().size(), 1) << "the selected semester alone";
        }
    }
}

TEST_F(AcademicScreensTest, EducationShowsTheProgrammeAndThePlanBySemester)
{
    start();
    UserProfile card;
    card.id = kStudent;
    // Ties the card to the signed-in student. It is stored before the screen is made, so the
    // programme header has its data from the start.
    card.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    card.studentNumber = u"22-0417"_s;
    card.specialtyCode = u"09.03.01"_s;
    card.specialty = u"Информатика и вычислительная техника"_s;
    card.qualification = u"Бакалавр"_s;
    card.studyForm = u"Очная"_s;
    card.studyDurationYears = 4;
    card.studyDurationMonth = 0;
    card.studyFormTypeName = u"Очная"_s;
    card.kafedra = u"Кафедра вычислительной техники"_s;
    session->put(card);

    auto *education = showEducation();
    // The stored plan (none) at once, then the refreshed one.
    ASSERT_TRUE(runUntil([&] { return education->semesters().size() == 3; }));
    (void)harness->grab();
    EXPECT_EQ(text(u"heroLabel"_s), u"Образовательная программа"_s);
    EXPECT_EQ(text(u"programmeCode"_s), u"09.03.01"_s);
    EXPECT_EQ(text(u"programmeName"_s), u"Информатика и вычислительная техника"_s);
    EXPECT_EQ(text(u"programmeDetail0"_s), u"Информатика и вычислительная техника"_s);
    EXPECT_EQ(text(u"programmeDetail2"_s), u"Кафедра вычислительной техники"_s);
    EXPECT_EQ(text(u"planTitle"_s), u"УЧЕБНЫЙ ПЛАН"_s);
    QQuickItem *fourth = item(u"planSemester4"_s);
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(textOf(below(fourth, u"planSemesterChip"_s)), u"Сем 4"_s);
    // Semester 4 is the second of its pair, so it belongs to course 2.
    EXPECT_EQ(textOf(below(fourth, u"planSemesterCourse"_s)), u"Курс 2"_s);

    // A semester opens with a click, another with Space on its focused header.
    EXPECT_FALSE(item(u"planSemesterRows4"_s)->isVisible());
    click(u"planSemesterHeader4"_s);
    EXPECT_TRUE(item(u"planSemesterRows4"_s)->isVisible());
    // The plan's first entry is semester 4, so index 0 holds the rows just opened, and the search
    // from that group finds its first discipline.
    EXPECT_EQ(textOf(below(item(u"planSemesterRows4"_s), u"disciplineName"_s)),
              education->semesters()[0].toMap()[u"disciplines"_s].toList()[0].toMap()[u"subjectName"_s].toString());
    item(u"planSemesterHeader5"_s)->forceActiveFocus(Qt::TabFocusReason);
    (void)harness->grab();
    EXPECT_TRUE(seen(below(item(u"planSemesterHeader5"_s), u"focusRing"_s))) << "the keyboard shows where it is";
    key(Qt::Key_Space);
    EXPECT_TRUE(item(u"planSemesterRows5"_s)->isVisible());

    // F5 refreshes through the plan's one shared request.
    const std::size_t before = session->requestsTo("/api/BasicStudyPlan/");
    key(Qt::Key_F5);
    // The request is awaited before the idle state. The other way round, the wait could end before
    // F5 had started anything.
    ASSERT_TRUE(runUntil([&] { return session->requestsTo("/api/BasicStudyPlan/") == before + 1; }));
    ASSERT_TRUE(runUntil([&] { return !education->refreshing(); }));

    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        education = showEducation(look);
        // The stored plan already has three semesters by now, so the count alone would not show
        // that this page's refresh has ended.
        ASSERT_TRUE(runUntil([&] { return education->semesters().size() == 3 && !education->refreshing(); }));
        click(u"planSemesterHeader4"_s);
        screenshot(u"education"_s, look);
    }

    // Without a student card: no header; the plan stays.
    ASSERT_TRUE(session->store().writeTxn([&] { return session->store().collection<UserProfile>().query().deleteAll(); }));
    education = showEducation();
    ASSERT_TRUE(runUntil([&] { return education->semesters().size() == 3; }));
    (void)harness->grab();
    EXPECT_FALSE(shows(u"programmeHero"_s));
    EXPECT_FALSE(shows(u"programmeDetails"_s));
    EXPECT_TRUE(shows(u"planTitle"_s));
    screenshot(u"education-no-card"_s, kLooks[0]);
}

} // namespace
