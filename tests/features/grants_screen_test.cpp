// The grants section offscreen over a real store, the fake university API on loopback and
// the application's section registry; and the money texts and status rule it shows.

#include "app_sections.h"
#include "core/auth/refresh_outcome.h"
#include "core/navigation/section_registry.h"
#include "core/network/server_reachability.h"
#include "features/grants/grants_controller.h"
#include "features/grants/grants_presentation.h"
#include "features/grants/grants_schema.h"

#include "sandbox/fixtures.h"

#include "held_answers.h"
#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/demo_student.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace kelmor;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace gp = kelmor::grants_presentation;

namespace {

using kelmor::testing::kStudent;

// The payments path puts a word where the grants path has the student's number, so neither path is
// a prefix of the other, and a count or canned answer for one does not touch the other.
const QString kGrantsRoute = u"/api/Grant/"_s + QString::number(kStudent);
const QString kPaymentsRoute = u"/api/Grant/payments/"_s + QString::number(kStudent);

// The cases fix the order of work: the amount is rounded to whole kopecks first, and the fraction
// is printed when some kopecks remain. So 1234.996 becomes 1 235,00 and shows without a fraction,
// while 1234567.8 keeps two digits and shows ",80".
TEST(GrantsPresentationTest, MoneyIsWholeRoublesWithKopecksWhenThereAreAny)
{
    // The table covers the carry as well: 999.995 rounds up into the next rouble and so gains a
    // thousands separator. A negative amount uses the minus sign U+2212 rather than a hyphen, so a
    // text typed with "-" would not match.
    const struct {
        double amount;
        bool withSign;
        QString text; // "_" stands for the no-break space
    } cases[] = {
        {12345.5, false, u"12_345,50_₽"_s},
        {1000, false, u"1_000_₽"_s},
        {0.05, false, u"0,05_₽"_s},
        {1234.996, false, u"1_235_₽"_s},
        {0.125, false, u"0,13_₽"_s}, // a half kopeck rounds away from zero
        {-0.125, false, u"−0,13_₽"_s},
        {999.995, false, u"1_000_₽"_s},
        {1234567.8, false, u"1_234_567,80_₽"_s},
        {123, false, u"123_₽"_s},
        {0, false, u"0_₽"_s},
        {-250.75, false, u"−250,75_₽"_s},
        {5000, true, u"+5_000_₽"_s},
        {-5000, true, u"+5_000_₽"_s}, // signed: the caller asks for "+" only above zero
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.amount);
        QString expected = c.text;
        // The underscores become U+00A0 before the comparison. An ordinary space typed in the
        // table would look the same in a failure message and still not match.
        expected.replace(u'_', QChar(0x00A0));
        EXPECT_EQ(gp::kelmMoney(c.amount, c.withSign), expected);
    }
}

// Builds an assignment with a fixed id and name, so that the cases differ in dates and status
// alone. An absent date or status stays absent, which is distinct from the empty status that one
// case passes.
GrantAssignment assignment(std::optional<DateTime> start, std::optional<DateTime> end, std::optional<QString> status)
{
    GrantAssignment a;
    a.grantId = 1;
    a.name = u"Стипендия"_s;
    a.dateStart = start;
    a.dateEnd = end;
    a.status = std::move(status);
    return a;
}

// As the cases show, an assignment with an end date is current while that date lies ahead and its
// start, if it has one, has come. Without an end date it counts as current whatever its start,
// even one of 1 November seen from 16 October.
TEST(GrantsPresentationTest, AnAssignmentRunsUntilItsLastDayBeginsAndItsChipSaysWhetherItStopped)
{
    // The zone is pinned before the first date is built, because DateTime::local reads its numbers
    // in the zone of the process. The periods are expected as days, which another zone could
    // shift.
    const test::ScopedTimeZone zone("Europe/Moscow");
    // Noon makes the edge cases clear: a date of 16 October is midnight, twelve hours before now.
    // A grant that ends today is therefore over, and one that starts today is running.
    const DateTime now = DateTime::local(2024, 10, 16, 12, 0);
    const DateTime today = DateTime::local(2024, 10, 16);
    const struct {
        const char *name;
        GrantAssignment grant;
        bool current;
        // A status that has text after trimming is the chip, so "  Назначена " loses its spaces. A
        // missing or empty one gives way to a word that follows from the dates: "Действует" while
        // current, "Завершена" otherwise.
        QString chip;
        // Expected when the status speaks of a suspension, cancellation, end, annulment or
        // refusal. Letter case does not matter, and the word may be part of a longer text, as in
        // "Отменена приказом".
        bool stopped;
        QString period;
        // The card's mark for a period that is running now. It is narrower than `current`: a grant
        // without an end date is current and yet has no mark, while one with just an end date
        // ahead has it.
        bool nowMark;
    } cases[] = {
        {"no dates", assignment(std::nullopt, std::nullopt, std::nullopt), true, u"Действует"_s, false,
         u"Период: … – …"_s, false},
        {"under way", assignment(DateTime::local(2024, 9, 1), DateTime::local(2025, 1, 31), u"  Назначена "_s), true,
         u"Назначена"_s, false, u"Период: 01.09.2024 – 31.01.2025"_s, true},
        {"its last day is today", assignment(DateTime::local(2024, 9, 1), today, std::nullopt), false, u"Завершена"_s,
         false, u"Период: 01.09.2024 – 16.10.2024"_s, false},
        {"it starts today", assignment(today, DateTime::local(2024, 12, 31), std::nullopt), true, u"Действует"_s,
         false, u"Период: 16.10.2024 – 31.12.2024"_s, true},
        {"it starts later", assignment(DateTime::local(2024, 11, 1), DateTime::local(2025, 6, 30), u""_s), false,
         u"Завершена"_s, false, u"Период: 01.11.2024 – 30.06.2025"_s, false},
        {"no end", assignment(DateTime::local(2024, 11, 1), std::nullopt, std::nullopt), true, u"Действует"_s, false,
         u"Период: 01.11.2024 – …"_s, false},
        {"suspended, upper case", assignment(std::nullopt, DateTime::local(2025, 1, 31), u"ПРИОСТАНОВЛЕНА"_s), true,
         u"ПРИОСТАНОВЛЕНА"_s, true, u"Период: … – 31.01.2025"_s, true},
        {"cancelled", assignment(std::nullopt, std::nullopt, u"Отменена приказом"_s), true, u"Отменена приказом"_s, true,
         u"Период: … – …"_s, false},
        {"ended", assignment(std::nullopt, std::nullopt, u"Прекращена"_s), true, u"Прекращена"_s, true,
         u"Период: … – …"_s, false},
        {"annulled", assignment(std::nullopt, std::nullopt, u"аннулирована"_s), true, u"аннулирована"_s, true,
         u"Период: … – …"_s, false},
        {"refused", assignment(std::nullopt, std::nullopt, u"Отказано"_s), true, u"Отказано"_s, true,
         u"Период: … – …"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gp::isCurrent(c.grant, now), c.current);
        // The card gets the same `now` as isCurrent, so both answers speak of one moment. Its
        // "current" key is compared with nowMark below and not with isCurrent, since the two
        // differ for open-ended grants.
        const QVariantMap card = gp::assignmentCard(c.grant, now);
        EXPECT_EQ(card.value(u"chip"_s).toString(), c.chip);
        EXPECT_EQ(card.value(u"stopped"_s).toBool(), c.stopped);
        EXPECT_EQ(card.value(u"period"_s).toString(), c.period);
        EXPECT_EQ(card.value(u"current"_s).toBool(), c.nowMark);
    }
}

// Signs the student in again, as the login screen would, and says so.
QCoro::Task<bool> signInAgain(TimetableSession *session, int *prompts)
{
    ++*prompts;
    // The fake must accept tokens again before the login. Otherwise the token of the new session
    // would be refused like the old one, and the repeated refresh would ask for another sign-in.
    session->fake->refuseAllBearerTokens(false);
    // Both pointers are kept across the suspension of this coroutine, so the session and the
    // counter have to live until the login has finished.
    QCoro::Task<bool> signingIn = session->auth().login(kelmor::testing::kLogin, kelmor::testing::kPassword, false);
    const bool signedIn = co_await std::move(signingIn);
    co_return signedIn;
}

// A test calls start() for a session and then show() or showRefreshed() for a window over it. The
// session outlives the windows, so a section shown a second time finds the store that the first
// refresh filled.
class GrantsScreenTest : public ::testing::Test {
protected:
    // The zone is set before a session exists, so whatever the session builds from local dates
    // already uses it. The session itself is left to the tests, which differ in how they start it.
    void SetUp() override { zone = std::make_unique<test::ScopedTimeZone>("Europe/Moscow"); }

    void TearDown() override
    {
        // The page works on the session's container, so the window has to go before the session.
        // The zone is not reset here; as the first field declared it is destroyed last.
        harness.reset();
        session.reset();
    }

    void start(TimetableSession::Start how = TimetableSession::Start::signedIn)
    {
        // Repeats the order of TearDown, because a test may call start() twice. The explicit
        // resets end the old session before the new one is built; assigning alone would have both
        // alive for a moment.
        harness.reset();
        session.reset();
        session = std::make_unique<TimetableSession>(how);
    }

    // The section as the shell shows it: its page made by the section registry, in a frame
    // with the shell's insets.
    GrantsController *show(const Look &look = kLooks[0])
    {
        // The old window is destroyed before the next is created. Items and controllers obtained
        // from an earlier show() are dangling after this line.
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors();
        // The page becomes a child of this frame. If the host failed to load, the frame is null,
        // the page is not created and the function returns null after recording the failures.
        QQuickItem *frame = item(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        QQuickItem *page = frame ? sections.createPage(u"grants"_s, *session->container, frame) : nullptr;
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns a pointer. The null check after it does the early return instead.
        EXPECT_NE(page, nullptr);
        if (!page)
            return nullptr;
        // The page takes the frame's size here, before the first frame is drawn. Without a size it
        // would be laid out at its own, and checks of widths would say nothing about the look.
        page->setSize(frame->size());
        (void)harness->grab();
        // The result is null if the page has no controller of this type. At this point the refresh
        // may not have begun, so callers wait for its outcome themselves.
        return qobject_cast<GrantsController *>(page->property("controller").value<QObject *>());
    }

    // Shows the section and waits for its one refresh.
    GrantsController *showRefreshed(const Look &look = kLooks[0])
    {
        // The count is taken before the window opens. A controller that is not syncing may be
        // finished or may not have started, so the wait also needs one more request than before;
        // with one earlier request it waits for the second.
        const std::size_t asked = session->requestsTo(kGrantsRoute.toStdString());
        GrantsController *controller = show(look);
        EXPECT_TRUE(runUntil([&] {
            // A null controller keeps the condition false, so a failed show() ends as a failed
            // wait and not as a crash.
            return controller && session->requestsTo(kGrantsRoute.toStdString()) > asked && !controller->syncing();
        }));
        (void)harness->grab();
        return controller;
    }

    QQuickItem *item(const QString &name) { return harness->find(name); }
    static QQuickItem *below(QQuickItem *parent, const QString &name)
    {
        // Passes a null parent on as null. With textOf, a missing card then reads "<missing>" in
        // the failed comparison, and the test goes on.
        return parent ? kelmor::testing::QmlHarness::findInItemTree(parent, name) : nullptr;
    }
    static QString textOf(QQuickItem *found) { return found ? found->property("text").toString() : u"<missing>"_s; }
    QString text(const QString &name) { return textOf(item(name)); }
    QString textIn(const QString &card, const QString &name) { return textOf(below(item(card), name)); }
    // True when the item exists and is visible along with its ancestors. A false answer covers an
    // item that was never created as well as a hidden one, so EXPECT_FALSE holds for both.
    bool shows(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    void key(Qt::Key k)
    {
        // The key goes to whatever has the focus in the window. The grab that follows draws a
        // frame, so that bindings and layout have caught up before the caller looks.
        QTest::keyClick(&harness->window(), k);
        (void)harness->grab();
    }
    // Opens a tab from the keyboard: Tab to the first tab, the arrows from there.
    void openTab(int index)
    {
        QQuickItem *first = item(u"heroTab0"_s);
        ASSERT_NE(first, nullptr);
        // The focus is put on the first tab directly, with the reason that a Tab key would give,
        // so the steps below count from tab 0 whatever had the focus before.
        first->forceActiveFocus(Qt::TabFocusReason);
        // Focus alone need not change the page, so Space selects the first tab. For another index
        // each Right moves one tab on: index 1 takes one press.
        if (index == 0)
            key(Qt::Key_Space);
        for (int i = 0; i < index; ++i)
            key(Qt::Key_Right);
        EXPECT_EQ(item(u"grantsTabs"_s)->property("currentIndex").toInt(), index);
    }
    // Every chip of the first `cards` assignments reads whole beside its name.
    void expectWholeChips(int cards)
    {
        for (int i = 0; i < cards; ++i) {
            SCOPED_TRACE(i);
            QQuickItem *chip = below(item(u"grantCard"_s + QString::number(i)), u"grantChip"_s);
            ASSERT_NE(chip, nullptr);
            // An item narrower than its implicit width would cut its text. The comparison allows a
            // wider chip, so extra room is no failure.
            EXPECT_GE(chip->width(), chip->implicitWidth());
        }
    }
    void screenshot(const QString &prefix, const Look &look)
    {
        // Checks no more than that a frame was drawn. The picture is kept under the prefix and the
        // look for a person to compare.
        const QImage image = harness->grab();
        ASSERT_FALSE(image.isNull());
        kelmor::testing::keepScreenshot(image, prefix, look);
    }

    // The declaration order matters: fields are destroyed from the last to the first, so the
    // window goes before the session and the session before the zone, even if TearDown did not
    // run.
    std::unique_ptr<test::ScopedTimeZone> zone;
    std::unique_ptr<TimetableSession> session;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
};

// Lets the screen tests write amounts with the underscore convention of the money table above. The
// text is taken by value, so the caller's string is not changed.
QString nbsp(QString text)
{
    return text.replace(u'_', QChar(0x00A0));
}

TEST_F(GrantsScreenTest, TheFirstOpeningWaitsForTheRefreshThenShowsBothPages)
{
    start();
    // The grants are held until the screen has shown that it waits for them.
    auto fake = session->fake;
    // The handler replaces the grants route but still checks the token, so an unauthorized request
    // does not get the fixture. If an assertion ends the test early, the destructor of `held`
    // opens the gate, and no server thread is left waiting.
    kelmor::testing::HeldAnswers held(session->service, kGrantsRoute.toStdString(),
                                      [fake](const httplib::Request &req, httplib::Response &res) {
                                          if (fake->authorize(req, &res))
                                              sandbox::replyJson(res, 200, sandbox::readFixture("ardenta/grants.json"));
                                      });
    GrantsController *controller = show();
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(runUntil([&] { return controller->syncing(); })) << "one refresh after the first frame";
    (void)harness->grab();
    // During the first refresh the store has no grants yet, and the page must not claim that there
    // is no history. Progress shows and the empty text does not until the answer has come.
    EXPECT_TRUE(shows(u"assignmentsProgress"_s));
    EXPECT_FALSE(shows(u"assignmentsEmpty"_s));
    EXPECT_TRUE(item(u"grantsHero"_s)->property("busy").toBool());
    held.release();
    ASSERT_TRUE(runUntil([&] { return !controller->syncing(); }));
    (void)harness->grab();
    EXPECT_FALSE(shows(u"assignmentsProgress"_s));
    EXPECT_FALSE(item(u"grantsHero"_s)->property("busy").toBool());
    // Drawing further frames while the answer was held must not have started a second refresh.
    EXPECT_EQ(session->requestsTo(kGrantsRoute.toStdString()), 1u);

    // Newest start first; the candidacy is no assignment. Today is 16 October 2024.
    ASSERT_EQ(controller->assignments().size(), 4);
    EXPECT_EQ(textIn(u"grantCard0"_s, u"grantName"_s), u"Повышенная государственная академическая стипендия"_s);
    EXPECT_EQ(textIn(u"grantCard0"_s, u"chipText"_s), u"Назначена"_s);
    // The text is rich text with the mark for the current period at its end. The two ends are
    // compared, and the markup between them is left open.
    EXPECT_TRUE(textIn(u"grantCard0"_s, u"grantPeriod"_s).startsWith(u"Период: 01.10.2024 – 31.01.2025<b>"_s));
    EXPECT_TRUE(textIn(u"grantCard0"_s, u"grantPeriod"_s).endsWith(u" · сейчас</font></b>"_s));
    EXPECT_EQ(textIn(u"grantCard0"_s, u"grantDirection"_s), u"Направление: Научно-исследовательская деятельность"_s);
    EXPECT_EQ(textIn(u"grantCard0"_s, u"grantAmount"_s), nbsp(u"9_450_₽"_s));
    QStringList chips;
    // The order of these two cards is not part of the check. Their chips are collected and sorted,
    // and the amber colour is compared with the status of the same card.
    for (int i = 1; i <= 2; ++i) {
        const QString card = u"grantCard"_s + QString::number(i);
        chips << textIn(card, u"chipText"_s);
        EXPECT_EQ(below(item(card), u"grantChip"_s)->property("amber").toBool(),
                  textIn(card, u"chipText"_s) == u"Приостановлена"_s);
        EXPECT_FALSE(below(item(card), u"grantDirection"_s)->isVisible());
    }
    chips.sort();
    EXPECT_EQ(chips, (QStringList{u"Назначена"_s, u"Приостановлена"_s}));
    // Its end, 30 June 2024, lies before the test's today, so the chip falls back to the finished
    // word and the period has no mark.
    EXPECT_EQ(textIn(u"grantCard3"_s, u"chipText"_s), u"Завершена"_s) << "last year's grant, without a status";
    EXPECT_EQ(textIn(u"grantCard3"_s, u"grantPeriod"_s), u"Период: 01.09.2023 – 30.06.2024"_s);
    expectWholeChips(4);
    EXPECT_FALSE(below(item(u"grantCard3"_s), u"grantChip"_s)->property("amber").toBool());

    // The second page, reached from the keyboard.
    openTab(1);
    EXPECT_FALSE(shows(u"assignmentsList"_s));
    EXPECT_TRUE(shows(u"statusPage"_s));
    EXPECT_EQ(textIn(u"candidateCard0"_s, u"candidateName"_s), u"Научно-исследовательская деятельность"_s);
    EXPECT_EQ(textIn(u"candidateCard0"_s, u"chipText"_s), u"Рассмотрена"_s);
    // The fake opens this direction's reception a week either side of its today, and the
    // candidacy begins 15 days after the reception closes.
    EXPECT_EQ(textIn(u"candidateCard0"_s, u"candidateDate"_s), u"Дата в журнале: 23.10.2024"_s);
    EXPECT_FALSE(shows(u"candidatesEmpty"_s));
    EXPECT_FALSE(shows(u"paymentsEmpty"_s));
    ASSERT_EQ(controller->payments().size(), 3);
    EXPECT_EQ(textIn(u"paymentCard0"_s, u"paymentDay"_s), u"25"_s);
    EXPECT_EQ(textIn(u"paymentCard0"_s, u"paymentMonth"_s), u"окт"_s);
    EXPECT_EQ(textIn(u"paymentCard2"_s, u"paymentMonth"_s), u"сен"_s);
    EXPECT_EQ(textIn(u"paymentCard2"_s, u"paymentDate"_s), u"25.09.2024"_s);
    // An incoming payment carries a plus, unlike the amount on an assignment card, which shows "9
    // 450 ₽" without one.
    EXPECT_EQ(textIn(u"paymentCard2"_s, u"paymentAmount"_s), nbsp(u"+3_100_₽"_s));
    EXPECT_FALSE(below(item(u"paymentCard2"_s), u"paymentNoDate"_s)->isVisible());
    // The first header sits closer to the top than the second to the cards above it.
    EXPECT_LT(item(u"candidatesHeader"_s)->property("topPadding").toReal(),
              item(u"paymentsHeader"_s)->property("topPadding").toReal());
    // The focus is still on the tabs after openTab(1), so one Left returns to the first page.
    key(Qt::Key_Left);
    EXPECT_EQ(item(u"grantsTabs"_s)->property("currentIndex").toInt(), 0);
    EXPECT_TRUE(shows(u"assignmentsList"_s));

    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        // Each look opens a new window over the same session, with the grants already in the
        // store. The motion setting belongs to that window and has to be repeated after each show.
        showRefreshed(look);
        harness->reduceMotion();
        // Shown again, the cards come from the store at once: their chips too stay whole.
        expectWholeChips(4);
        screenshot(u"grants-assignments"_s, look);
        openTab(1);
        screenshot(u"grants-status"_s, look);
    }
}

TEST_F(GrantsScreenTest, TabReachesTheListOfEachPageAndShowsItsRing)
{
    start();
    showRefreshed();
    const struct {
        int tab;
        const char *list;
        const char *ring;
    } pages[] = {
        {0, "assignmentsList", "assignmentsFocusRing"},
        {1, "statusPage", "statusFocusRing"},
    };
    for (const auto &p : pages) {
        SCOPED_TRACE(p.list);
        openTab(p.tab);
        const QString ring = QString::fromLatin1(p.ring);
        // The list has no focus yet, so the ring must be absent. Without this check a ring that is
        // permanently visible would pass the second half.
        EXPECT_FALSE(shows(ring)) << "the keyboard is on the tabs";
        // tabTo presses its way from the tabs to the named list and gives null when it cannot get
        // there. The ancestor check below then ties the ring to this very list and not to the
        // other page's.
        QQuickItem *list = kelmor::testing::tabTo(harness->window(), harness->root(), QString::fromLatin1(p.list));
        ASSERT_NE(list, nullptr);
        (void)harness->grab();
        EXPECT_TRUE(shows(ring));
        EXPECT_TRUE(list->isAncestorOf(item(ring)));
    }
}

TEST_F(GrantsScreenTest, PaymentTilesAmountsAndThePlaceholders)
{
    start();
    // The three payments have their ids in one order and are shown in another: 1 (May), 3 (March),
    // then 2, which has no date. The amounts cover a plus, a minus and a zero.
    session->fake->answerWith(
        "GET", kPaymentsRoute.toStdString(),
        sandbox::ArdentaFake::Answer::of(200, R"([{"StudentPaymentId":1,"Cost":5000,"GrantType":"Стипендия","PaymentDate":"2024-05-05T00:00:00"},
            {"StudentPaymentId":2,"Cost":0,"GrantType":"Материальная помощь за очень долгий и трудный семестр с экзаменами","PaymentDate":null},
            {"StudentPaymentId":3,"Cost":-250.75,"GrantType":"Удержание","PaymentDate":"2024-03-01T00:00:00"}])"));
    // The first row has neither dates nor status and still becomes a running assignment. The
    // second, with the status "Претендент", must not become a second card.
    session->fake->answerWith("GET", kGrantsRoute.toStdString(),
                              sandbox::ArdentaFake::Answer::of(200, R"([{"Cost":-250.75,"GrantTypeName":"Перерасчёт"},
                                  {"Cost":null,"Status":"Претендент"}])"));
    // With no request periods the candidates page stays empty, even though the grants answer
    // contains a candidate row.
    session->fake->answerWith("GET", "/api/PgasRequest/GetPGASRequestPeriodAndRequest/" + std::to_string(kStudent),
                              sandbox::ArdentaFake::Answer::of(200, "[]"));
    showRefreshed();

    EXPECT_EQ(textIn(u"grantCard0"_s, u"grantName"_s), u"Перерасчёт"_s);
    EXPECT_EQ(textIn(u"grantCard0"_s, u"grantPeriod"_s), u"Период: … – …"_s) << "no dates, current: no mark";
    EXPECT_EQ(textIn(u"grantCard0"_s, u"chipText"_s), u"Действует"_s);
    EXPECT_EQ(textIn(u"grantCard0"_s, u"grantAmount"_s), nbsp(u"−250,75_₽"_s));
    EXPECT_FALSE(shows(u"grantCard1"_s));

    openTab(1);
    EXPECT_TRUE(shows(u"candidatesEmpty"_s));
    EXPECT_EQ(textIn(u"candidatesEmpty"_s, u"placeholderText"_s),
              u"Нет активных заявок на ПГАС или API не вернул данные."_s);
    EXPECT_FALSE(shows(u"paymentsEmpty"_s));
    EXPECT_EQ(textIn(u"paymentCard0"_s, u"paymentDay"_s), u"5"_s);
    EXPECT_EQ(textIn(u"paymentCard0"_s, u"paymentMonth"_s), u"мая"_s);
    EXPECT_EQ(textIn(u"paymentCard0"_s, u"paymentAmount"_s), nbsp(u"+5_000_₽"_s));
    // A deduction keeps its minus and gets no plus, so the tile asks for the sign above zero
    // alone. The zero payment below has no sign either.
    EXPECT_EQ(textIn(u"paymentCard1"_s, u"paymentAmount"_s), nbsp(u"−250,75_₽"_s));
    // Without a date: the payments icon instead of the day, no date line, last.
    QQuickItem *undated = item(u"paymentCard2"_s);
    EXPECT_TRUE(below(undated, u"paymentNoDate"_s)->isVisible());
    EXPECT_FALSE(below(undated, u"paymentDay"_s)->isVisible());
    EXPECT_FALSE(below(undated, u"paymentDate"_s)->isVisible());
    EXPECT_EQ(textOf(below(undated, u"paymentAmount"_s)), nbsp(u"0_₽"_s));
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        // The canned answers stay in force, so each new window refreshes to the same placeholders.
        showRefreshed(look);
        openTab(1);
        screenshot(u"grants-placeholders"_s, look);
    }
}

TEST_F(GrantsScreenTest, WithoutAStudentOrAStoreOnlyTheEmptyStatesOrTheErrorShow)
{
    // Signed out: the owner is -1, the stored rows of the student are not shown.
    start(TimetableSession::Start::signedOut);
    GrantPayment payment;
    // The row belongs to the student but goes into the store of a session without one. If the
    // controller did not filter by owner, it would appear as a payment card and the empty text
    // would be missing.
    payment.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    payment.paymentId = 1;
    payment.type = u"Стипендия"_s;
    payment.cost = 100.0;
    session->put(payment);
    GrantsController *controller = show();
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->owner().isSet());
    // Not syncing may also mean not yet started, so the events are drained after this wait before
    // the screen is judged. The request count at the end shows that nothing was asked.
    ASSERT_TRUE(runUntil([&] { return !controller->syncing(); }));
    kelmor::testing::drainEvents();
    (void)harness->grab();
    EXPECT_TRUE(shows(u"assignmentsEmpty"_s));
    EXPECT_EQ(text(u"assignmentsEmpty"_s), u"Нет истории назначений стипендий"_s);
    openTab(1);
    EXPECT_TRUE(shows(u"candidatesEmpty"_s));
    EXPECT_TRUE(shows(u"paymentsEmpty"_s));
    EXPECT_EQ(textIn(u"paymentsEmpty"_s, u"placeholderText"_s),
              u"История выплат пуста. Возможно, API находится в стадии разработки."_s);
    EXPECT_EQ(session->service.requestCount(), 0u);

    // The store failed to open: its error alone.
    start(TimetableSession::Start::brokenStore);
    show();
    kelmor::testing::drainEvents();
    (void)harness->grab();
    EXPECT_TRUE(shows(u"storeError"_s));
    // The rest of the message comes from the failed opening, so the fixed beginning alone is
    // compared and the whole text is printed on failure.
    EXPECT_TRUE(text(u"storeError"_s).startsWith(u"Ошибка БД: "_s)) << text(u"storeError"_s).toStdString();
    EXPECT_FALSE(shows(u"grantsHero"_s));
    EXPECT_FALSE(shows(u"assignmentsEmpty"_s));
}

TEST_F(GrantsScreenTest, AnExpiredSessionOpensTheSignInAndRefreshesAgain)
{
    start();
    int prompts = 0;
    TimetableSession *current = session.get();
    // The override is in place before the page is shown, so the refresh that meets the refused
    // token finds this prompt. The lambda uses the session through a plain pointer.
    session->container->overrideWithValue<LoginPrompt>(
        loginPromptProvider,
        std::make_shared<LoginPrompt>(LoginPrompt{[current, &prompts]() { return signInAgain(current, &prompts); }}));
    session->fake->refuseAllBearerTokens(true);
    GrantsController *controller = show();
    ASSERT_NE(controller, nullptr);
    // The three conditions together mark the end: one sign-in, no refresh running, and four
    // assignments. The grants can have arrived just through a refresh repeated after the sign-in,
    // since the first was refused and the store was empty.
    ASSERT_TRUE(runUntil([&] { return prompts == 1 && !controller->syncing() && controller->assignments().size() == 4; }));
    EXPECT_EQ(prompts, 1);
    // Moves the test's clock past the grace period, after which a recorded failure would count as
    // an outage. A refused token is an answer from a working server, so reachability must be
    // unharmed.
    session->scheduler->advanceBy(ServerReachability::failureGrace);
    EXPECT_FALSE(session->container->read(serverReachabilityProvider)->unreachable());
}

} // namespace
