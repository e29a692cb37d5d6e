// The portfolio's screens offscreen over a real store, the fake university API on
// loopback and the signed-in demo student: the section with its directions, works, scans,
// printable form and PGAS request, and the create-achievement form with its cascade, its
// scan and its submission.

#include "app_sections.h"
#include "core/auth/refresh_outcome.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/navigation/section_registry.h"
#include "core/network/server_reachability.h"
#include "core/platform/file_opener.h"
#include "core/utils/download_save.h"
#include "core/widgets/snack_bars.h"
#include "features/achievements/achievements_controller.h"
#include "features/achievements/achievements_presentation.h"
#include "features/achievements/achievements_repository.h"
#include "features/achievements/create_achievement_controller.h"

#include "sandbox/fixtures.h"

#include "held_answers.h"
#include "portfolio_pdf_samples.h"
#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/demo_student.h"
#include "support/fake_open_files_dialog.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/recording_url_opener.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <atomic>
#include <future>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::testing::drainEvents;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::runUntil;
using kelmor::testing::tabTo;
using kelmor::testing::unreachableByTab;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kStudent;

// These are path prefixes for requests(), which counts a recorded request when its path begins
// with the given text. The portfolio's own path serves two ends: a GET of it is a refresh, and a
// POST of it creates a work.
const std::string kPortfolio = "/api/Portfolio/" + std::to_string(kStudent);
// A work's id is appended, as in kScans + "15501", to count or answer the fetches of one scan.
const std::string kScans = "/api/Files/portfolio/" + std::to_string(kStudent) + "/";
// Ends with a slash because the direction's id follows: kPgasRequest + "2" is the request for the
// research direction, and the bare prefix counts requests for whichever direction.
const std::string kPgasRequest = "/api/PgasRequest/" + std::to_string(kStudent) + "/";
const std::string kPrintable = "/api/PgasRequest/GetPrintableRequest/";
const std::string kCriteria = "/api/Dict/GetDictPortfolioWorkTypes/";
const std::string kSubCriteria = "/api/Dict/GetDictPortfolioWorkSubTypes/";

// Signs the student in again, as the login screen would, and says so.
QCoro::Task<bool> signInAgain(TimetableSession *session, int *prompts)
{
    ++*prompts;
    // The refusal is lifted before the login, so the tokens that the login brings are accepted
    // when the waiting refresh is tried again.
    session->fake->refuseAllBearerTokens(false);
    QCoro::Task<bool> signingIn = session->auth().login(kelmor::testing::kLogin, kelmor::testing::kPassword, false);
    const bool signedIn = co_await std::move(signingIn);
    co_return signedIn;
}

// What the portfolio's screens share: the demo student signed in over the fake
// university, a recording URL handler behind the file opener, a file picker of the test,
// the downloads folder in the test's directory and every snack bar as it shows.
class PortfolioScreensFixture : public ::testing::Test {
protected:
    // The zone is fixed before anything else is built, since the tests compare dates as local
    // text, such as "18.04.2024 – 19.04.2024".
    void SetUp() override
    {
        zone = std::make_unique<test::ScopedTimeZone>("Europe/Moscow");
        start();
    }

    // Taken down from the outside in: the window first, because its QML is bound to the controller
    // in `owned`; then that controller, which holds services read from the session's container;
    // then the session itself. The downloads override is global to the process, so it is removed
    // for the next test.
    void TearDown() override
    {
        harness.reset();
        owned.reset();
        session.reset();
        setDownloadsDirectoryOverride(std::nullopt);
    }

    void start(TimetableSession::Start how = TimetableSession::Start::signedIn)
    {
        harness.reset();
        owned.reset();
        session.reset();
        session = std::make_unique<TimetableSession>(how);
        auto *container = session->container.get();
        urls = std::make_shared<kelmor::testing::RecordingUrlOpener>();
        // The overrides go in before a screen is built, so the controllers that read these
        // providers find the recorder and the prepared picker, not the desktop.
        container->overrideWithValue<FileOpener>(fileOpenerProvider, std::make_shared<FileOpener>(urls));
        files = std::make_shared<kelmor::testing::FakeOpenFilesDialog>();
        container->overrideWithValue<OpenFilesDialog>(openFilesDialogProvider, files);
        // The reception windows of the fake are set around its own today.
        container->overrideWith<AchievementsRepository>(
            achievementsRepositoryProvider, [](state::ProviderContainer &c) {
                // Builds the repository from the client, store and scope of the same container, so
                // that requests still reach the fake university and rows still land in the
                // session's store. The clock is what differs.
                university_repository_detail::References refs = university_repository_detail::referencesOf(c);
                auto repository = std::make_shared<AchievementsRepository>(std::move(refs.client),
                                                                           std::move(refs.store), std::move(refs.scope));
                // Noon on 1 October 2024 lies inside the research direction's reception window,
                // 24.09.2024 to 08.10.2024. The PGAS tests depend on it: with a clock outside that
                // window the question would not open.
                repository->setClock([] { return DateTime::local(2024, 10, 1, 12, 0); });
                return repository;
            });
        downloads = session->dir.filePath(u"Downloads"_s);
        ASSERT_TRUE(QDir().mkpath(downloads));
        // Saved files go to a folder inside the session's own directory, so a test neither finds
        // nor leaves files in the real Downloads.
        setDownloadsDirectoryOverride(downloads);
        snackBars = container->read(snackBarsProvider);
        // A second start() in one test must not carry over the messages of the session before.
        snacks.clear();
        // The signal also comes when a bar goes away, hence the check of showing(): the text is
        // noted just when there is a bar to read. The bars are the connection's context object, so
        // the connection ends with them.
        QObject::connect(snackBars.get(), &SnackBars::currentChanged, snackBars.get(), [this] {
            if (snackBars->showing())
                snacks << snackBars->text();
        });
    }

    QQuickItem *item(const QString &name) { return harness->find(name); }
    // Looks for a name under one parent, which is needed where names repeat, as `directionBody`
    // does in each direction. A null parent gives null, so lookups can be chained without a check
    // at every step.
    static QQuickItem *below(QQuickItem *parent, const QString &name)
    {
        return parent ? kelmor::testing::QmlHarness::findInItemTree(parent, name) : nullptr;
    }
    // A missing item reads as "<missing>", so a comparison fails with a readable value and does
    // not crash on a null pointer.
    static QString textOf(QQuickItem *found) { return found ? found->property("text").toString() : u"<missing>"_s; }
    QString text(const QString &name) { return textOf(item(name)); }
    QString textIn(const QString &parent, const QString &name) { return textOf(below(item(parent), name)); }
    bool shows(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    static bool visible(QQuickItem *found) { return found && found->isVisible(); }
    void key(Qt::Key k)
    {
        // The grab that follows draws a frame, so bindings and layout have caught up with the key
        // before the test looks at the page.
        QTest::keyClick(&harness->window(), k);
        (void)harness->grab();
    }
    // Gives `target` the keyboard as Tab would and presses `k`.
    void press(QQuickItem *target, Qt::Key k = Qt::Key_Space)
    {
        ASSERT_NE(target, nullptr);
        // The Tab reason matters: controls can tell focus by keyboard from focus by mouse, and the
        // tests mean the keyboard's.
        target->forceActiveFocus(Qt::TabFocusReason);
        key(k);
    }
    void press(const QString &name, Qt::Key k = Qt::Key_Space) { press(item(name), k); }
    void type(const QString &typed)
    {
        // Sends a press and a release for each character. The character itself travels as the
        // event's text; the key code is just Space or A. That way Cyrillic letters, which have no
        // Qt::Key of their own in use here, still reach the field.
        for (const QChar c : typed) {
            const Qt::Key code = c == u' ' ? Qt::Key_Space : Qt::Key_A;
            QTest::sendKeyEvent(QTest::Press, &harness->window(), code, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, &harness->window(), code, QString(c), Qt::NoModifier);
        }
        (void)harness->grab();
    }
    // A popup of the page (a dialog, a sheet).
    QObject *popup(const QString &name)
    {
        // Popups are QObjects and not items, so the search through the item tree that item() makes
        // does not find them. They are sought by object name under the root and then under the
        // window.
        if (QObject *found = harness->root()->findChild<QObject *>(name))
            return found;
        return harness->window().findChild<QObject *>(name);
    }
    // Waits for a popup's transition and says whether it is open; offscreen a frame is
    // drawn only when the window is grabbed.
    bool opened(const QString &name)
    {
        QObject *found = popup(name);
        if (!found)
            return false;
        (void)runUntil([&] {
            (void)harness->grab();
            // The wait also ends when the popup is not visible. A dialog that was never asked to
            // open therefore answers false at once, which keeps checks such as
            // EXPECT_FALSE(opened(...)) quick.
            return found->property("opened").toBool() || !found->property("visible").toBool();
        });
        // Read again after the wait, so a wait that ran out and a popup that stayed hidden both
        // come back as false.
        return found->property("opened").toBool();
    }
    // A popup that does not exist counts as closed. For one that does, the wait lasts until it is
    // no longer visible, so its closing transition is over and the next key goes to the page
    // beneath.
    bool closed(const QString &name)
    {
        QObject *found = popup(name);
        if (!found)
            return true;
        return runUntil([&] {
            (void)harness->grab();
            return !found->property("visible").toBool();
        });
    }
    QQuickItem *inPopup(const QString &popupName, const QString &name)
    {
        QObject *found = popup(popupName);
        // The search starts at the popup's contentItem, since what a popup shows does not hang
        // below the page's item that declares it.
        return below(found ? found->property("contentItem").value<QQuickItem *>() : nullptr, name);
    }
    // The messages shown since the last call, once each has had its turn.
    QStringList takeSnacks()
    {
        // Dismissing one bar lets the next in the queue show, and the handler set up in start()
        // notes it. When the loop ends, `snacks` holds the queued messages too, in the order they
        // came.
        while (snackBars->showing())
            snackBars->dismiss();
        // Leaves an empty list behind, so the next call returns what came after this one.
        return std::exchange(snacks, {});
    }
    std::size_t requests(const std::string &method, const std::string &prefix) const
    {
        std::size_t n = 0;
        // The comparison adds 1 or 0 for each request. rfind(prefix, 0) can match at position 0
        // alone, so this is a "starts with" test: "/api/Files/portfolio/…/15501" counts under
        // kScans + "15501" and also under kScans.
        for (const auto &r : session->service.requests())
            n += r.method == method && r.path.rfind(prefix, 0) == 0;
        return n;
    }
    // Frames are drawn until two in a row are the same (icons on a canvas paint late).
    void settle()
    {
        // The first picture is the one to compare with. Each pass draws another and keeps it, so
        // the loop compares neighbouring frames and not every frame with the first.
        QImage last = harness->grab();
        (void)runUntil([&] {
            QImage next = harness->grab();
            const bool same = next == last;
            last = std::move(next);
            return same;
        });
    }
    void screenshot(const QString &prefix, const Look &look)
    {
        // A picture taken earlier could miss icons that are still to be painted.
        settle();
        const QImage image = harness->grab();
        ASSERT_FALSE(image.isNull());
        kelmor::testing::keepScreenshot(image, prefix, look);
    }
    // File names of what was handed to the URL handler, in order, without folders. Not to be
    // confused with opened(name), which waits for a popup.
    QStringList opened() const
    {
        QStringList paths;
        for (const QUrl &url : urls->opened)
            paths << QFileInfo(url.toLocalFile()).fileName();
        return paths;
    }
    // The full path of a file in the app's temporary folder, where opened scans and printable
    // forms are kept.
    static QString temporary(const QString &name) { return getAppTemporaryDirectory().value() + u"/"_s + name; }

    // Declared first and so destroyed last: the time zone stays in force while the other members
    // are taken apart.
    std::unique_ptr<test::ScopedTimeZone> zone;
    std::unique_ptr<TimetableSession> session;
    std::shared_ptr<kelmor::testing::RecordingUrlOpener> urls;
    std::shared_ptr<kelmor::testing::FakeOpenFilesDialog> files;
    std::shared_ptr<SnackBars> snackBars;
    // Filled by the handler from start() and emptied by takeSnacks(). Waits may look at it
    // directly to learn that a message has arrived.
    QStringList snacks;
    QString downloads;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    // The form's controller when a test makes it by hand. It is declared after the harness, but
    // start(), TearDown() and showForm() reset the harness first, so the QML never outlives the
    // object it is bound to.
    std::unique_ptr<QObject> owned;
};

// --- The portfolio section ---------------------------------------------------------------

class AchievementsScreenTest : public PortfolioScreensFixture {
protected:
    // The section as the shell shows it: its page made by the section registry, in a frame
    // with the shell's insets.
    AchievementsController *show(const Look &look = kLooks[0])
    {
        // The old window goes before the new one is made, so two pages of the section are not
        // alive at once.
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        // The host is a QML file of the tests, read from the source directory. The look is passed
        // in as the root's initial properties.
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        // EXPECT and not ASSERT, because this function returns a value and gtest's ASSERT macros
        // need a void one. The null checks below do the stopping.
        EXPECT_NE(root, nullptr) << harness->errors();
        QQuickItem *frame = item(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        // Goes through the registration the app itself uses, so a wrong section id or a page that
        // does not load fails here, in front of the checks on its contents.
        QQuickItem *page = frame ? sections.createPage(u"achievements"_s, *session->container, frame) : nullptr;
        EXPECT_NE(page, nullptr);
        if (!page)
            return nullptr;
        // The page gets no size from the registry. Without this it would have no room to lay out
        // its rows or take clicks.
        page->setSize(frame->size());
        (void)harness->grab();
        // Null when the page has no such controller, so the tests assert the result before using
        // it.
        return qobject_cast<AchievementsController *>(page->property("controller").value<QObject *>());
    }

    // Shows the section and waits for its one refresh.
    AchievementsController *showRefreshed(const Look &look = kLooks[0])
    {
        // Counted before the page is made. A test may show the section several times in one
        // session, and the earlier refreshes remain in the service's record.
        const std::size_t asked = requests("GET", kPortfolio);
        AchievementsController *controller = show(look);
        // Both halves are needed: syncing() is false before the refresh begins as well as after it
        // ends, and the request count alone grows while the answer is still on its way.
        EXPECT_TRUE(runUntil([&] { return controller && requests("GET", kPortfolio) > asked && !controller->syncing(); }));
        // The answer's rows reach the page through the event loop. They are let through, and then
        // a frame is drawn so the items for them exist.
        drainEvents();
        (void)harness->grab();
        return controller;
    }

    // By position in the list, not by direction id: with the fake's portfolio section(0) is
    // direction 2, section(1) is direction 4 and section(2) is direction 5.
    QQuickItem *section(int index) { return item(u"directionSection"_s + QString::number(index)); }
    QQuickItem *card(qint64 workId) { return item(u"achievementCard"_s + QString::number(workId)); }
    QString inCard(qint64 workId, const QString &name) { return textOf(below(card(workId), name)); }
};

// Runs in two parts. First the only refresh is held and then fails, which shows the waiting page
// and the empty one. Then a new session serves the real portfolio, whose texts, colours and order
// are checked before the screen is pictured in each look.
TEST_F(AchievementsScreenTest, TheRefreshedPortfolioShowsDirectionsWorksAndPeriods)
{
    // The portfolio is held until the screen has shown that it waits for it.
    {
        // When let go, the held answer is a 503. The refresh therefore ends without a row having
        // been stored, which is the state that the empty notice is for.
        kelmor::testing::HeldAnswers held(session->service, kPortfolio,
                                          [](const httplib::Request &, httplib::Response &res) {
                                              sandbox::replyJson(res, 503, R"({"Message":"later"})");
                                          });
        AchievementsController *waiting = show();
        ASSERT_NE(waiting, nullptr);
        ASSERT_TRUE(runUntil([&] { return waiting->syncing(); })) << "one refresh after the first frame";
        (void)harness->grab();
        // The header is busy and the list still has nothing. The empty notice must wait for the
        // answer, or it would tell the student something not yet known.
        EXPECT_TRUE(item(u"achievementsHero"_s)->property("busy").toBool());
        EXPECT_FALSE(shows(u"portfolioEmpty"_s)) << "nothing but the busy header while the refresh runs";
        EXPECT_EQ(waiting->directions().size(), 0);
        held.release();
        ASSERT_TRUE(runUntil([&] { return !waiting->syncing(); }));
        (void)harness->grab();
        EXPECT_TRUE(shows(u"portfolioEmpty"_s));
        EXPECT_EQ(text(u"portfolioEmpty"_s), u"Нет данных о достижениях"_s);
    }
    start(); // the held route stays with the service: a fresh one serves the portfolio

    AchievementsController *controller = showRefreshed();
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->directions().size(), 3);
    QList<qint64> ids;
    for (const QVariant &d : controller->directions())
        ids << d.toMap().value(u"directionId"_s).toLongLong();
    // The order is checked along with the ids, since section() finds a direction by its place.
    EXPECT_EQ(ids, (QList<qint64>{2, 4, 5}));
    EXPECT_FALSE(shows(u"portfolioEmpty"_s));

    // The research direction: points, periods, works newest first.
    QQuickItem *research = section(0);
    EXPECT_EQ(textOf(below(research, u"directionName"_s)), u"Научно-исследовательская деятельность"_s);
    EXPECT_EQ(textOf(below(research, u"scoreBadge"_s)), u"6 б."_s);
    EXPECT_TRUE(below(research, u"scoreBadge"_s)->property("positive").toBool());
    EXPECT_TRUE(visible(below(research, u"directionBody"_s))) << "points above 0 and works: open";
    EXPECT_TRUE(visible(below(research, u"pgasPeriods"_s)));
    EXPECT_EQ(textOf(below(below(research, u"periodRow0"_s), u"periodLabel"_s)), u"Подача заявлений"_s);
    // Periods are joined by a hyphen and a work's dates by a longer dash; the expected texts below
    // keep that difference.
    EXPECT_EQ(textOf(below(below(research, u"periodRow0"_s), u"periodValue"_s)), u"24.09.2024 - 08.10.2024"_s);
    EXPECT_EQ(textOf(below(below(research, u"periodRow2"_s), u"periodLabel"_s)), u"Действие рейтинга"_s);
    // The sending icon follows from the clock set in start(): 1 October falls between the two
    // dates of the first row.
    EXPECT_EQ(below(research, u"pgasIcon"_s)->property("name").toString(), u"send"_s);
    EXPECT_EQ(inCard(15501, u"workDates"_s), u"18.04.2024 – 19.04.2024"_s);
    EXPECT_EQ(inCard(15501, u"workScore"_s), u"6 б."_s);
    EXPECT_EQ(inCard(15501, u"workNote"_s), u"Примечание: Соавтор: Морозов Д. А."_s);
    EXPECT_EQ(inCard(15734, u"statusChip"_s), u"На рассмотрении"_s);
    // The subtitle's colour is taken from the page as the measure of "muted", so the comparison
    // holds whatever palette the look has.
    const QColor muted = below(research, u"directionSubtitle"_s)->property("color").value<QColor>();
    EXPECT_NE(card(15734)->property("statusColor").value<QColor>(), muted) << "under review: orange";
    EXPECT_EQ(card(15501)->property("statusColor").value<QColor>(), muted) << "a status the rule does not name";
    const QVariantList researchWorks = controller->directions()[0].toMap().value(u"works"_s).toList();
    ASSERT_GE(researchWorks.size(), 2);
    // Work 15734 comes before 15501, which began on 18.04.2024. The order is read from the
    // controller's list, the one the cards are made from.
    EXPECT_EQ(researchWorks[0].toMap().value(u"workId"_s).toLongLong(), 15734) << "newest start first";

    // Every direction's subtitle, badge and whether it starts open.
    for (const QVariant &d : controller->directions()) {
        const QVariantMap direction = d.toMap();
        SCOPED_TRACE(direction.value(u"name"_s).toString().toStdString());
        const int count = int(direction.value(u"works"_s).toList().size());
        // The expected text comes from the same function the app uses, so the plural forms are not
        // repeated here. Zero has a wording of its own.
        EXPECT_EQ(direction.value(u"subtitle"_s).toString(),
                  count == 0 ? u"Нет достижений"_s : portfolio_presentation::directionSubtitle(count));
    }

    // Each turn makes a new window over the same session. This comes last because the controller
    // used above belongs to a page that is replaced.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        showRefreshed(look);
        // Motion is reduced before the picture, as settle() is waiting for two equal frames.
        harness->reduceMotion();
        screenshot(u"achievements"_s, look);
    }
}

// Adds a direction by hand whose one work has expired, then follows it through closed, opened,
// hidden and shown again, using the header, the switch and the switch's label.
TEST_F(AchievementsScreenTest, HidingExpiredWorksChangesSubtitlesAndBodies)
{
    AchievementsController *controller = showRefreshed();
    ASSERT_NE(controller, nullptr);
    // A direction without points whose one work has expired.
    AchievementDirection ninth;
    ninth.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    ninth.directionId = 9;
    ninth.name = u"Направление 9"_s;
    ninth.totalScore = 0.0;
    ninth.pgasScore = 0.0;
    ninth.isPgasAccepting = false;
    // Written straight into the store once the refresh is over. No request brings these rows to
    // the page: it follows the store, so draining the events is enough.
    session->put(ninth);
    Achievement expired;
    expired.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    expired.workId = 777001;
    expired.directionId = 9;
    expired.contestName = u"Прошлогодний турнир"_s;
    // Lower case on purpose: the check on the status colour below expects this spelling to stay
    // grey.
    expired.status = u"утверждено"_s;
    // Shown as "4.4 б.", with one decimal, while whole scores such as 6 and 0 are shown without
    // one.
    expired.score = 4.44;
    expired.dateStart = DateTime::local(2023, 9, 1);
    // Without an end date the card reads "с 01.09.2023" in place of a range.
    expired.dateEnd = std::nullopt;
    expired.isActive = false;
    session->put(expired);
    drainEvents();
    (void)harness->grab();
    // Directions 2, 4 and 5 come from the server, so direction 9 is the fourth, at index 3.
    QQuickItem *last = section(3);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(textOf(below(last, u"directionSubtitle"_s)), u"1 достижение"_s);
    EXPECT_EQ(textOf(below(last, u"scoreBadge"_s)), u"0 б."_s);
    EXPECT_FALSE(below(last, u"scoreBadge"_s)->property("positive").toBool());
    EXPECT_FALSE(visible(below(last, u"directionBody"_s))) << "no points: closed";
    EXPECT_FALSE(visible(below(last, u"pgasPeriods"_s)));
    // Opened by hand, because a direction without points starts closed and its cards could not be
    // checked for visibility.
    press(below(last, u"directionHeader"_s));
    ASSERT_TRUE(visible(below(last, u"directionBody"_s)));
    EXPECT_TRUE(visible(below(card(777001), u"expiredTag"_s)));
    // An expired work is drawn at half strength and carries a tag; it remains a card like the
    // others until the switch hides it.
    EXPECT_DOUBLE_EQ(card(777001)->opacity(), 0.5);
    EXPECT_EQ(inCard(777001, u"workDates"_s), u"с 01.09.2023"_s);
    EXPECT_EQ(inCard(777001, u"workScore"_s), u"4.4 б."_s);
    EXPECT_EQ(card(777001)->property("statusColor").value<QColor>(),
              below(card(777001), u"expiredTag"_s)->property("color").value<QColor>())
        << "a lower-case status is grey";
    EXPECT_FALSE(visible(below(last, u"noWorks"_s)));

    // The switch, by keyboard: the expired work goes, the section says so and stays open.
    press(u"hideExpiredSwitch"_s);
    EXPECT_TRUE(controller->hideExpired());
    // Looked up again after the switch, since the list may have made new items for its changed
    // contents.
    last = section(3);
    // The subtitle counts the works that are shown, not those stored: one hidden work of one gives
    // "Нет достижений".
    EXPECT_EQ(textOf(below(last, u"directionSubtitle"_s)), u"Нет достижений"_s);
    EXPECT_TRUE(visible(below(last, u"noWorks"_s)));
    EXPECT_EQ(textOf(below(last, u"noWorks"_s)), u"Нет достижений в этом направлении"_s);
    EXPECT_EQ(card(777001), nullptr);
    screenshot(u"achievements-hidden"_s, kLooks[0]);
    // Tapping the text switches it back.
    const QPointF label = item(u"hideExpiredLabel"_s)->mapToScene(QPointF(5, 5));
    QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, label.toPoint());
    (void)harness->grab();
    EXPECT_FALSE(controller->hideExpired());
    EXPECT_NE(card(777001), nullptr);
}

// Follows one scan through the places it can come from. The two running counts tell them apart: a
// request count that stands still means a local copy was used, and the count of opened files shows
// whether the call ended in opening one.
TEST_F(AchievementsScreenTest, ScansOpenFromDownloadsThenTheCacheThenTheServer)
{
    AchievementsController *controller = showRefreshed();
    ASSERT_NE(controller, nullptr);
    const QString cached = temporary(AchievementsController::cachedScanName(15501));
    const QString saved = downloads + u"/Достижение_15501.pdf"_s;
    EXPECT_EQ(AchievementsController::downloadsName(15501), u"Достижение_15501.pdf"_s);

    // The document button opens the sheet; "Открыть" fetches into the temporary folder.
    press(below(card(15501), u"documentButton"_s));
    ASSERT_TRUE(opened(u"documentSheet"_s));
    EXPECT_EQ(textOf(inPopup(u"documentSheet"_s, u"sheetTitle"_s)), textOf(below(card(15501), u"workName"_s)));
    press(inPopup(u"documentSheet"_s, u"sheetOpen"_s));
    EXPECT_TRUE(closed(u"documentSheet"_s));
    // Waits for the file to be handed over as well as for the download to end; `downloading` is
    // empty before the fetch starts, so alone it would prove nothing.
    ASSERT_TRUE(runUntil([&] { return controller->downloading().isEmpty() && urls->opened.size() == 1; }));
    EXPECT_EQ(requests("GET", kScans + "15501"), 1u);
    EXPECT_EQ(opened(), QStringList{u"ach_15501_temp.pdf"_s});
    EXPECT_TRUE(QFile(cached).exists());
    // No partial file is left beside the finished copy.
    EXPECT_FALSE(QFile(cached + u".part"_s).exists());

    // Opened again: the cache, no fetch.
    controller->downloadAndOpen(15501, false);
    ASSERT_TRUE(runUntil([&] { return controller->downloading().isEmpty() && urls->opened.size() == 2; }));
    EXPECT_EQ(requests("GET", kScans + "15501"), 1u);

    // Without the cache, two taps in a row fetch once; the card shows its spinner.
    ASSERT_TRUE(QFile::remove(cached));
    controller->downloadAndOpen(15501, false);
    // The second call comes while the first is still fetching and must add neither a request nor
    // an opened file: the counts go from 1 to 2 and from 2 to 3.
    controller->downloadAndOpen(15501, false);
    (void)harness->grab();
    EXPECT_TRUE(visible(below(card(15501), u"documentProgress"_s)));
    ASSERT_TRUE(runUntil([&] { return controller->downloading().isEmpty() && urls->opened.size() == 3; }));
    // Gives a wrongly started second fetch the chance to show itself before the counts are
    // compared.
    drainEvents();
    EXPECT_EQ(requests("GET", kScans + "15501"), 2u);
    EXPECT_EQ(urls->opened.size(), 3);

    // "Скачать": fetched into Downloads, not opened.
    controller->downloadAndOpen(15501, true);
    // The saved file is the sign of the end here, as this path opens nothing.
    ASSERT_TRUE(runUntil([&] { return controller->downloading().isEmpty() && QFile(saved).exists(); }));
    EXPECT_EQ(requests("GET", kScans + "15501"), 3u);
    EXPECT_EQ(urls->opened.size(), 3);
    // The last message is compared, so earlier ones from the steps above do not matter.
    EXPECT_EQ(takeSnacks().last(), u"✅ Сохранено: "_s + saved);

    // Opened with a Downloads copy: that copy before the cache.
    controller->downloadAndOpen(15501, false);
    ASSERT_TRUE(runUntil([&] { return urls->opened.size() == 4; }));
    // Both copies exist at this point, so the path that was opened tells which one is preferred.
    EXPECT_EQ(urls->opened.last().toLocalFile(), saved);

    // "Скачать" again: nothing fetched, the existing file reported and opened.
    controller->downloadAndOpen(15501, true);
    ASSERT_TRUE(runUntil([&] { return urls->opened.size() == 5 && controller->downloading().isEmpty(); }));
    // Still three: saving again finds the file by its name and does not ask the server.
    EXPECT_EQ(requests("GET", kScans + "15501"), 3u);
    EXPECT_EQ(urls->opened.last().toLocalFile(), saved);
    EXPECT_EQ(takeSnacks().last(), u"Файл с таким именем уже существует: "_s + saved);

    // A work without a scan, and a scan the server no longer has.
    controller->openDocument(15804);
    // Read without a wait, because the answer for a work without a scan is given within the call
    // itself.
    EXPECT_EQ(takeSnacks(), QStringList{u"Нет прикреплённого документа"_s});
    // Replaces the fake's answer for this one path; the other scans are still served.
    session->fake->answerWith("GET", kScans + "15734", ArdentaFake::Answer::of(404, R"({"Message":"нет"})"));
    controller->downloadAndOpen(15734, false);
    // The message is what shows that the fetch has failed. An empty `downloading` also holds
    // before it starts.
    ASSERT_TRUE(runUntil([&] { return controller->downloading().isEmpty() && !snacks.isEmpty(); }));
    EXPECT_EQ(takeSnacks(), QStringList{u"Ресурс не найден."_s});
    // A failed fetch must leave no file under the cache's name, or the next opening would take it
    // for the scan.
    EXPECT_FALSE(QFile(temporary(AchievementsController::cachedScanName(15734))).exists());
    EXPECT_EQ(urls->opened.size(), 5);
}

// Covers what a direction offers besides its works: the printable form, the closed reception and
// the request. Index 0 is the research direction, with id 2, and index 1 the social one, with id
// 4.
TEST_F(AchievementsScreenTest, PrintableFormAndPgasRequest)
{
    AchievementsController *controller = showRefreshed();
    ASSERT_NE(controller, nullptr);

    // The form of the research direction, fetched on every tap and opened from the
    // temporary folder; the social direction has no request and so no form.
    press(below(section(0), u"anketaButton"_s));
    ASSERT_TRUE(runUntil([&] { return urls->opened.size() == 1; }));
    EXPECT_EQ(opened(), QStringList{u"anketa_pgas_dir2.pdf"_s});
    QFile form(temporary(u"anketa_pgas_dir2.pdf"_s));
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    // Reads the file that was opened, to see that the server's bytes arrived and not an error body
    // under a PDF's name.
    EXPECT_TRUE(form.readAll().startsWith("%PDF-"));
    controller->downloadAnketa(2);
    ASSERT_TRUE(runUntil([&] { return urls->opened.size() == 2; }));
    // Two taps, two requests: unlike a scan, the form is not taken from the copy left by the first
    // tap.
    EXPECT_EQ(requests("GET", kPrintable), 2u);
    controller->downloadAnketa(4);
    EXPECT_EQ(takeSnacks(), QStringList{u"Нет ссылки на анкету для этого направления"_s});

    // Outside the reception window: the padlock, the notice and no question.
    QQuickItem *social = section(1);
    EXPECT_EQ(below(social, u"pgasIcon"_s)->property("name").toString(), u"lock"_s);
    // Dimmed but not disabled: the press below still gets through and is answered with a notice.
    EXPECT_DOUBLE_EQ(below(social, u"pgasButton"_s)->opacity(), 0.35);
    press(below(social, u"pgasButton"_s));
    // Returns quickly, since a dialog that is not visible ends the wait.
    EXPECT_FALSE(opened(u"pgasDialog"_s));
    EXPECT_EQ(takeSnacks(), QStringList{u"Приём заявок завершён, либо ещё не начался"_s});
    EXPECT_EQ(requests("POST", kPgasRequest), 0u);

    // Inside it: the question; "Отмена" sends nothing, "Отправить" sends and refreshes.
    press(below(section(0), u"pgasButton"_s));
    ASSERT_TRUE(opened(u"pgasDialog"_s));
    // Space without moving the focus. It shows that the harmless button is the one a hasty key
    // press would hit.
    key(Qt::Key_Space); // "Отмена" has the keyboard
    EXPECT_TRUE(closed(u"pgasDialog"_s));
    EXPECT_EQ(requests("POST", kPgasRequest), 0u);
    // Taken after the cancelled question, so the rise that is awaited below can only come from the
    // request that is sent.
    const std::size_t refreshes = requests("GET", kPortfolio);
    press(below(section(0), u"pgasButton"_s));
    ASSERT_TRUE(opened(u"pgasDialog"_s));
    press(inPopup(u"pgasDialog"_s, u"pgasSend"_s));
    ASSERT_TRUE(runUntil([&] { return requests("GET", kPortfolio) > refreshes && !controller->syncing(); }));
    // The prefix ends with the direction's id, so this also checks that the request went out for
    // direction 2.
    EXPECT_EQ(requests("POST", kPgasRequest + "2"), 1u);
    EXPECT_EQ(takeSnacks(), QStringList{u"Заявка отправлена ✅"_s});

    // A refused request says why.
    session->fake->answerWith("POST", kPgasRequest + "2", ArdentaFake::Answer::of(400, R"({"Message":"Приём закрыт"})"));
    // Calls the controller directly and so skips the question, which has been covered above.
    controller->confirmPgas(2);
    ASSERT_TRUE(runUntil([&] { return !snacks.isEmpty(); }));
    // Only that there is a text is checked; its wording is not fixed here.
    EXPECT_FALSE(takeSnacks().first().isEmpty());
}

// Two ways a refresh can fail. Refused tokens lead to one login prompt, after which the refresh
// succeeds; a 503 leads to no prompt and leaves the stored rows in place.
TEST_F(AchievementsScreenTest, RefreshFailuresSignInAgainOrMarkTheServerOffline)
{
    int prompts = 0;
    TimetableSession *current = session.get();
    // Set before the section is shown, because the page's first refresh is already refused and
    // needs the prompt.
    session->container->overrideWithValue<LoginPrompt>(
        loginPromptProvider,
        std::make_shared<LoginPrompt>(LoginPrompt{[current, &prompts]() { return signInAgain(current, &prompts); }}));
    session->fake->refuseAllBearerTokens(true);
    AchievementsController *controller = show();
    ASSERT_NE(controller, nullptr);
    // Three directions prove that the refresh was run again after the login, and a count of one
    // that the student was asked a single time.
    ASSERT_TRUE(runUntil([&] { return prompts == 1 && !controller->syncing() && controller->directions().size() == 3; }));
    EXPECT_EQ(prompts, 1);

    // The server fails: the rows stay, the offline mark follows; the refresh action is a
    // button of the header, reached by keyboard.
    session->fake->answerWith("GET", kPortfolio, ArdentaFake::Answer::of(503, R"({"Message":"maintenance"})"));
    // Taken just before the press, as the refused and the repeated refresh are already in the
    // record.
    const std::size_t asked = requests("GET", kPortfolio);
    press(u"achievementsRefresh"_s);
    ASSERT_TRUE(runUntil([&] { return requests("GET", kPortfolio) > asked && !controller->syncing(); }));
    EXPECT_EQ(controller->directions().size(), 3) << "the stored rows stay";
    // Still one: a failing server is not mistaken for a lost sign-in.
    EXPECT_EQ(prompts, 1);
    // The offline mark after a failed refresh is proven per section in section_refresh_test.cpp;
    // here other requests of the running session may answer meanwhile and clear it.
}

TEST_F(AchievementsScreenTest, TheKeyboardReachesEveryControlAndWorksIt)
{
    AchievementsController *controller = showRefreshed();
    ASSERT_NE(controller, nullptr);
    QQuickWindow &window = harness->window();
    QQuickItem *page = item(u"achievementsScreen"_s);
    // Compared with an empty list and not just counted, so a failure prints the names of the
    // controls that Tab misses.
    EXPECT_EQ(unreachableByTab(window, page), QStringList());

    // Space on the switch hides the expired works.
    ASSERT_NE(tabTo(window, page, u"hideExpiredSwitch"_s), nullptr);
    key(Qt::Key_Space);
    EXPECT_TRUE(controller->hideExpired());
    key(Qt::Key_Space);
    EXPECT_FALSE(controller->hideExpired());

    // Enter on a direction's header folds or unfolds its works.
    QQuickItem *header = tabTo(window, page, u"directionHeader"_s);
    ASSERT_NE(header, nullptr);
    // Found through the header's parent, since each direction has a body of the same name and Tab
    // has stopped at one particular header.
    QQuickItem *body = below(header->parentItem(), u"directionBody"_s);
    ASSERT_NE(body, nullptr);
    // The starting state depends on the direction's points and works, so the test compares with
    // what it finds and does not assume open or closed.
    const bool unfolded = body->isVisible();
    key(Qt::Key_Return);
    EXPECT_NE(body->isVisible(), unfolded);
    key(Qt::Key_Return);
    EXPECT_EQ(body->isVisible(), unfolded);

    // Enter on a work's document button opens its sheet; Escape closes it.
    ASSERT_NE(tabTo(window, page, u"documentButton"_s), nullptr);
    key(Qt::Key_Return);
    ASSERT_TRUE(opened(u"documentSheet"_s));
    key(Qt::Key_Escape);
    EXPECT_TRUE(closed(u"documentSheet"_s));

    // Enter on the refresh action asks the server again.
    const std::size_t asked = requests("GET", kPortfolio);
    ASSERT_NE(tabTo(window, page, u"achievementsRefresh"_s), nullptr);
    key(Qt::Key_Return);
    EXPECT_TRUE(runUntil([&] { return requests("GET", kPortfolio) > asked && !controller->syncing(); }));
}

// Two cases in which rows or a store exist but must not be shown as a portfolio: nobody signed in,
// and a store that cannot be read.
TEST_F(AchievementsScreenTest, WithoutAStudentOrAStoreNothingIsShown)
{
    start(TimetableSession::Start::signedOut);
    AchievementDirection direction;
    direction.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    direction.directionId = 2;
    direction.name = u"Научно-исследовательская деятельность"_s;
    direction.totalScore = 1.0;
    direction.pgasScore = 1.0;
    direction.isPgasAccepting = true;
    // This row belongs to the demo student and stays in the store. With no student signed in it
    // must not appear, although it is there to be read.
    session->put(direction);
    AchievementsController *controller = show();
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->owner().isSet());
    ASSERT_TRUE(runUntil([&] { return !controller->syncing(); }));
    drainEvents();
    (void)harness->grab();
    EXPECT_TRUE(controller->directions().isEmpty());
    EXPECT_TRUE(shows(u"portfolioEmpty"_s));

    // A broken store gets its own text in place of both the header and the empty notice, so that
    // an error does not look like an empty portfolio.
    start(TimetableSession::Start::brokenStore);
    show();
    drainEvents();
    (void)harness->grab();
    EXPECT_TRUE(shows(u"storeError"_s));
    // Only the beginning is compared; what follows is the store's own message.
    EXPECT_TRUE(text(u"storeError"_s).startsWith(u"Ошибка БД: "_s));
    EXPECT_FALSE(shows(u"achievementsHero"_s));
    EXPECT_FALSE(shows(u"portfolioEmpty"_s));
}

// --- The create-achievement form ---------------------------------------------------------

class CreateAchievementScreenTest : public PortfolioScreensFixture {
protected:
    // The form outside the navigator; `closings` records what it closed with.
    CreateAchievementController *showForm(const Look &look = kLooks[0],
                                          std::shared_ptr<PortfolioPdfRasterizer> rasterizer = qtPdfRasterizer())
    {
        // The window is closed before the controller is deleted, as its bindings refer to the
        // controller. The same order is kept in TearDown().
        harness.reset();
        owned.reset();
        CreateAchievementController::Dependencies deps;
        auto *container = session->container.get();
        // Made here and not read from the container, so a test can put in its own rasterizer and
        // hold or count the rendering of pages.
        deps.service = std::make_shared<AchievementsService>(container->read(ardentaApiClientProvider),
                                                             std::make_shared<RasterizingPortfolioPdfCompressor>(rasterizer),
                                                             container->read(sessionScopeProvider));
        deps.scope = container->read(sessionScopeProvider);
        deps.snackBars = snackBars;
        deps.filesDialog = files;
        deps.scheduler = session->scheduler;
        // Takes the place of the navigator: closing the page just adds its result to `closings`.
        deps.close = [this](bool result) { closings << result; };
        auto *controller = new CreateAchievementController(std::move(deps));
        // The test owns the controller, and cppOwned() below keeps the QML engine from claiming it
        // as well. Two owners would delete it twice.
        owned.reset(controller);
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(state::cppOwned(controller))},
             {u"page"_s, u"CreateAchievementScreen.qml"_s},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors();
        // Ends on "form" and on "error" alike, so the test of failed directions can use this
        // function too.
        EXPECT_TRUE(runUntil([controller] { return controller->status() != u"loading"_s; }));
        (void)harness->grab();
        return controller;
    }

    // Chooses direction, criterion and sub-criterion by index, each once its list is there.
    void chooseKind(CreateAchievementController *form, int direction, int criterion, int subCriterion)
    {
        // The order is fixed by the cascade: each list is fetched for the choice above it and a
        // new choice empties those below, so an index means nothing before its list has come.
        form->chooseDirection(direction);
        ASSERT_TRUE(runUntil([&] { return !form->criteria().isEmpty(); }));
        form->chooseCriterion(criterion);
        ASSERT_TRUE(runUntil([&] { return !form->subCriteria().isEmpty(); }));
        form->chooseSubCriterion(subCriterion);
        (void)harness->grab();
    }

    // A scan of `bytes` over the limit or not, picked through the picker.
    PickedFile pickScan(CreateAchievementController *form, bool overLimit)
    {
        // The name on disk differs from the name the picker reports, so the tests see which of the
        // two the form shows.
        const QString path = session->dir.filePath(overLimit ? u"big.pdf"_s : u"small.pdf"_s);
        if (overLimit)
            EXPECT_TRUE(kelmor::testing::writeScanLikePdf(path, 1, QSizeF(300, 300), QSize(1500, 1500)));
        else
            EXPECT_TRUE(kelmor::testing::writeScanLikePdf(path, 1, QSizeF(300, 300), QSize(100, 100)));
        const PickedFile file{path, overLimit ? u"Диплом.pdf"_s : u"Грамота.pdf"_s, QFileInfo(path).size()};
        files->willPick({file});
        form->pickFile();
        // The picker's answer arrives later than the call, and the form has a file once its name
        // is set.
        EXPECT_TRUE(runUntil([&] { return form->fileName().isValid(); }));
        (void)harness->grab();
        return file;
    }

    std::size_t worksListed() const
    {
        std::size_t n = 0;
        // The path must match exactly here, unlike in requests(), so this counts the works created
        // and not other posts whose paths begin alike.
        for (const auto &r : session->service.requests())
            n += r.method == "POST" && r.path == kPortfolio;
        return n;
    }

    // The application's root view, its navigator on the root stack; nullptr when it does
    // not load.
    std::shared_ptr<Navigator> showApp()
    {
        // Loads the whole application, for the tests about routes and about Escape, which need a
        // real stack to push to and pop from.
        harness = std::make_unique<kelmor::testing::QmlHarness>();
        if (!harness->load(u"KelmorApp.qml"_s)) {
            ADD_FAILURE() << harness->errors().toStdString();
            return nullptr;
        }
        const std::shared_ptr<Navigator> navigator = session->container->read(navigatorProvider);
        // Without a stack attached, the navigator would have nowhere to push the form's page.
        navigator->attach(item(u"rootStack"_s));
        return navigator;
    }

    // Empty means the page has not asked to close. A `true` stands for a work that was created.
    QList<bool> closings;
};

// Goes down the three lists, checks the preview of points, then changes direction twice: once to
// see the lower levels cleared, once to see that a slow answer for the left direction is dropped.
TEST_F(CreateAchievementScreenTest, TheCascadeClearsBelowAndDropsLateAnswers)
{
    CreateAchievementController *form = showForm();
    ASSERT_EQ(form->status(), u"form"_s);
    ASSERT_EQ(form->directions().size(), 3);
    EXPECT_EQ(text(u"criterionBox"_s).isEmpty(), true);
    EXPECT_EQ(item(u"criterionBox"_s)->property("displayText").toString(), u"Сначала выберите направление"_s);
    EXPECT_EQ(item(u"subCriterionBox"_s)->property("displayText").toString(), u"Сначала выберите критерий"_s);
    EXPECT_FALSE(shows(u"coefficientBlock"_s));

    chooseKind(form, 0, 1, 1); // research · olympiad · participant, mark "2,5"
    EXPECT_EQ(item(u"criterionBox"_s)->property("displayText").toString(), u"Участие в олимпиаде"_s);
    EXPECT_TRUE(shows(u"coefficientBlock"_s));
    // The base mark is printed with a point and the other numbers with a comma. The coefficient
    // begins at 1,0, so the product equals the mark.
    EXPECT_EQ(text(u"scorePreview"_s), u"2.5 × 1,0 = 2,5 баллов"_s);
    form->setCoefficient(u"2,5"_s);
    EXPECT_EQ(form->coefficientValue(), 2.5);
    form->setCoefficient(u"0"_s);
    // The entry "0" is not taken as a value: the preview keeps 2.5 from the entry before.
    EXPECT_EQ(form->coefficientValue(), 2.5) << "only a positive number moves the preview";
    form->setCoefficient(u"3.45"_s);
    (void)harness->grab();
    // The product is made from the exact entry and rounded afterwards: 2.5 × 3.45 = 8.625, shown
    // as 8,6. The rounded 3,5 would have given 8.75, shown as 8,8.
    EXPECT_EQ(text(u"scorePreview"_s), u"2.5 × 3,5 = 8,6 баллов"_s);

    // Another direction: the levels below are empty again, the coefficient hidden.
    form->chooseDirection(2);
    (void)harness->grab();
    // Checked before the new list has come: clearing happens within the call, so criteria of the
    // old direction cannot be chosen for the new one.
    EXPECT_TRUE(form->criteria().isEmpty());
    EXPECT_TRUE(form->subCriteria().isEmpty());
    EXPECT_EQ(form->criterionIndex(), -1);
    EXPECT_EQ(form->subCriterionIndex(), -1);
    EXPECT_FALSE(shows(u"coefficientBlock"_s));
    ASSERT_TRUE(runUntil([&] { return form->criteria().size() == 1; }));
    form->chooseCriterion(0);
    ASSERT_TRUE(runUntil([&] { return form->subCriteria().size() == 1; }));
    form->chooseSubCriterion(0);
    (void)harness->grab();
    EXPECT_EQ(text(u"scorePreview"_s),
              u"Базовый балл не указан сервером. Коэффициент будет отправлен без локального расчёта."_s);

    // The research criteria held back while the student moves on to the social direction:
    // their late answer does not replace the social ones.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    kelmor::testing::HeldAnswers held(session->service, kCriteria + "2",
                                      [answered](const httplib::Request &, httplib::Response &res) {
                                          sandbox::replyJson(res, 200, R"([{"Id": 11, "Name": "Поздний ответ"}])");
                                          *answered = true;
                                      });
    // The criteria of direction 2 were asked for at the start of the test, so the wait looks for
    // one request more.
    const std::size_t asked = requests("GET", kCriteria + "2");
    form->chooseDirection(0);
    // The student may move on only once the request has arrived. Otherwise no answer would be on
    // its way, and the test would pass without having tried anything.
    ASSERT_TRUE(runUntil([&] { return requests("GET", kCriteria + "2") > asked; }));
    form->chooseDirection(1);
    ASSERT_TRUE(runUntil([&] { return form->criteria().size() == 1; }));
    held.release();
    ASSERT_TRUE(runUntil([&] { return answered->load(); }));
    // A round trip begun after the late answer was written ends after it was read.
    form->chooseCriterion(0);
    ASSERT_TRUE(runUntil([&] { return form->subCriteria().size() == 1; }));
    ASSERT_EQ(form->criteria().size(), 1);
    // The late answer also had one entry, so the size alone would not show a mix-up; the name
    // does.
    EXPECT_EQ(form->criteria()[0].toMap().value(u"name"_s).toString(), u"Организация мероприятий"_s);
    EXPECT_EQ(form->criterionIndex(), 0);
    EXPECT_EQ(form->subCriteria()[0].toMap().value(u"name"_s).toString(), u"Организатор мероприятия института"_s);
    // An answer that is dropped leaves no message either.
    EXPECT_TRUE(takeSnacks().isEmpty());
}

// Goes through the three hurdles in turn: empty fields, filled fields with bad values, and good
// fields with a scan that cannot be read. None of them may post a work.
TEST_F(CreateAchievementScreenTest, FieldsAreCheckedOnlyWhenSent)
{
    CreateAchievementController *form = showForm();
    EXPECT_FALSE(shows(u"directionError"_s));
    press(u"submitButton"_s);
    EXPECT_EQ(text(u"directionError"_s), u"Выберите направление"_s);
    EXPECT_EQ(text(u"nameError"_s), u"Введите название"_s);
    EXPECT_EQ(text(u"criterionError"_s), u"Выберите критерий"_s);
    EXPECT_EQ(text(u"subCriterionError"_s), u"Выберите подкритерий"_s);
    EXPECT_EQ(worksListed(), 0u);

    chooseKind(form, 0, 0, 0);
    // Spaces alone count as no name, so the error stays the same as for the empty field.
    form->setName(u"   "_s);
    // Just above the highest value allowed, 99,9.
    form->setCoefficient(u"100"_s);
    press(u"submitButton"_s);
    EXPECT_FALSE(shows(u"directionError"_s));
    EXPECT_EQ(text(u"nameError"_s), u"Введите название"_s);
    EXPECT_EQ(text(u"coefficientError"_s), u"Максимум 99,9"_s);

    // Valid fields without a date or a scan with a path: the note, nothing sent.
    form->setName(u"Конференция"_s);
    form->setCoefficient(u"1,0"_s);
    // A file with a name but no path: the form shows it as chosen, yet there is nothing to send.
    // The submission must notice the path and not trust the name.
    files->willPick({PickedFile{QString(), u"без пути.pdf"_s, 10}});
    form->pickFile();
    ASSERT_TRUE(runUntil([&] { return form->fileName().isValid(); }));
    form->setDate(2024, 9, 2);
    press(u"submitButton"_s);
    // No single field is at fault this time, so the student gets the general note and no error
    // beside a field.
    EXPECT_TRUE(form->errors().isEmpty());
    EXPECT_EQ(takeSnacks(), QStringList{u"Заполните все обязательные поля"_s});
    EXPECT_EQ(worksListed(), 0u);

    // The date picker's range and "Действует до".
    EXPECT_EQ(form->firstPickable(), (QVariantMap{{u"year"_s, 2020}, {u"month"_s, 1}, {u"day"_s, 1}}));
    EXPECT_EQ(form->lastPickable(), (QVariantMap{{u"year"_s, 2024}, {u"month"_s, 11}, {u"day"_s, 15}}));
    // One day after the last pickable day, and below it one day before the first. Both leave the
    // date set above as it was.
    form->setDate(2024, 11, 16);
    form->setDate(2019, 12, 31);
    EXPECT_EQ(form->eventDate(), u"02.09.2024"_s) << "days outside the range are refused";
    form->setDate(2024, 2, 29);
    (void)harness->grab();
    EXPECT_EQ(text(u"dateButton"_s), u"29.02.2024"_s);
    // A year on from a leap day: 2025 has no 29 February, so the result is the 28th.
    EXPECT_EQ(text(u"validUntil"_s), u"Действует до: 28.02.2025"_s);
}

// The whole way through with a real reduction: filling in by keyboard, an oversized scan, the
// steps on the card, one created work, and the page closing with `true`.
TEST_F(CreateAchievementScreenTest, AnOverLimitScanIsReducedSentAndThePageClosesWithTrue)
{
    CreateAchievementController *form = showForm();
    chooseKind(form, 0, 0, 0);
    // The name typed, the date picked with the keyboard.
    item(u"nameField"_s)->forceActiveFocus(Qt::TabFocusReason);
    type(u"Конференция"_s);
    EXPECT_EQ(form->name(), u"Конференция"_s);
    press(u"dateButton"_s);
    ASSERT_TRUE(opened(u"eventDatePicker"_s));
    // Left goes one day back from the day the calendar opens on, which gives 15.10.2024.
    key(Qt::Key_Left);
    key(Qt::Key_Return);
    EXPECT_TRUE(closed(u"eventDatePicker"_s));
    EXPECT_EQ(form->eventDate(), u"15.10.2024"_s);
    const PickedFile scan = pickScan(form, true);
    // 2097152 bytes are 2 × 1024 × 1024. If the sample were not above that, the rest of the test
    // would not reach the reduction.
    ASSERT_GT(scan.size, 2097152);
    // The line reads size, separator, note. The first part is cut off, so the check does not
    // depend on the exact size of the sample.
    EXPECT_EQ(textIn(u"scanCard"_s, u"pickedFileSizeLine"_s).section(u" · "_s, 1),
              u"Будет автоматически сжат перед загрузкой"_s);

    // Sent by keyboard: the card shows the steps, the fields stay editable.
    QList<double> steps;
    // The progress is invalid when no submission runs; those signals are left out, so the list
    // holds real steps.
    QObject::connect(form, &CreateAchievementController::submissionChanged, form, [&] {
        if (form->progress().isValid())
            steps << form->progress().toDouble();
    });
    press(u"submitButton"_s);
    EXPECT_TRUE(form->submitting());
    (void)harness->grab();
    EXPECT_TRUE(visible(below(item(u"scanCard"_s), u"fileProgressBar"_s)));
    // The check runs on a worker: by now it may have gone on to the compression.
    const QString progressText = textIn(u"scanCard"_s, u"fileProgressText"_s);
    EXPECT_TRUE(progressText == u"0% · Проверка PDF…"_s || progressText.contains(u" · Сжатие PDF: страница "_s))
        << progressText.toStdString();
    // The scan cannot be taken away while it is being worked on, though the text fields remain
    // open.
    EXPECT_FALSE(below(item(u"scanCard"_s), u"removeFileButton"_s)->isEnabled());
    EXPECT_TRUE(item(u"nameField"_s)->isEnabled());
    // Changed halfway on purpose: the body that is posted must still hold the name from the moment
    // of sending, which is checked further down.
    form->setName(u"Изменено во время отправки"_s);
    form->submit(); // a second submission does not start
    ASSERT_TRUE(runUntil([&] { return !closings.isEmpty(); }));
    EXPECT_EQ(closings, QList<bool>{true});
    EXPECT_EQ(worksListed(), 1u);
    ASSERT_GE(steps.size(), 3);
    EXPECT_DOUBLE_EQ(steps.last(), 1.0);
    EXPECT_EQ(takeSnacks(), QStringList{u"Достижение отправлено! ✅"_s});
    const auto posted = session->service.requests();
    for (const auto &r : posted) {
        if (r.method == "POST" && r.path == kPortfolio) {
            EXPECT_NE(r.body.find("Конференция"), std::string::npos) << "the values the submission started with";
        }
    }
    // The reduced scan is written to the temporary folder, and it has to be gone once the upload
    // is over.
    EXPECT_TRUE(QDir(getAppTemporaryDirectory().value()).entryList(QDir::Files).isEmpty()) << "no reduced copy left";
}

// Fifty blank pages; the worker is held in the first one until the test lets it go.
class HeldPagesRasterizer final : public PortfolioPdfRasterizer {
public:
    // Atomic, like the two flags below, because the worker writes them while the test's thread
    // reads them.
    std::atomic<int> rendered = 0;
    std::atomic<bool> entered = false;
    // Set when the worker gives up its document. From then on it renders no more pages, and
    // `rendered` is final.
    std::atomic<bool> released = false;

    // Frees a worker that still waits, so no destruction order leaves it blocked.
    ~HeldPagesRasterizer() override { letGo(); }
    void letGo()
    {
        // Called by the test, by its scope guard and by the destructor, but a promise may be
        // fulfilled once; a second set_value() would throw. The exchange lets the first caller
        // through.
        if (!m_let.exchange(true))
            m_go.set_value();
    }
    bool available() const override { return true; }
    std::unique_ptr<Document> open(const QString &) override { return std::make_unique<Pages>(this); }

private:
    class Pages final : public Document {
    public:
        // Keeps a plain pointer, so the rasterizer has to outlive the documents it opened.
        explicit Pages(HeldPagesRasterizer *owner)
            : m_owner(owner)
        {
        }
        ~Pages() override { m_owner->released = true; }
        int pageCount() const override { return 50; }
        QSizeF pageSize(int) const override { return QSizeF(300, 300); }
        QImage render(int, QSize pixels) override
        {
            ++m_owner->rendered;
            // The first call alone finds `entered` false and waits. Later pages would render at
            // once, so a reduction that failed to stop would show in the count.
            if (!m_owner->entered.exchange(true))
                m_owner->m_going.wait();
            QImage image(pixels, QImage::Format_RGB32);
            image.fill(Qt::white);
            return image;
        }

    private:
        HeldPagesRasterizer *m_owner;
    };

    std::atomic<bool> m_let = false;
    std::promise<void> m_go;
    // Must be declared after m_go, which it is initialised from. The future can be taken from a
    // promise one time only, so it is taken here and shared.
    std::shared_future<void> m_going = m_go.get_future().share();
};

// Closes the page at a known moment, while the worker is inside the first page, and checks that
// the reduction ends there with no request, no message and no file.
TEST_F(CreateAchievementScreenTest, ClosingThePageStopsTheReductionAndNothingIsSent)
{
    auto pages = std::make_shared<HeldPagesRasterizer>();
    // Declared after `pages` and so run before it is released. When an ASSERT returns early, the
    // worker is let go before TearDown() takes the session apart.
    const auto release = qScopeGuard([&] { pages->letGo(); }); // also when a step fails
    CreateAchievementController *form = showForm(kLooks[0], pages);
    chooseKind(form, 0, 0, 0);
    form->setName(u"Конференция"_s);
    form->setDate(2024, 9, 2);
    // The scan has to be over the limit, since reducing it is what calls for the pages to be
    // rendered.
    pickScan(form, true);
    press(u"submitButton"_s);
    ASSERT_TRUE(runUntil([&] { return pages->entered.load(); }));

    // The window goes before the controller once more. After these two lines nothing on the test's
    // side is left to receive the result.
    harness.reset();
    owned.reset(); // the page closes while its first page is rendered
    pages->letGo();
    // Only after the worker has dropped its document can the count be trusted; checked sooner, it
    // might still grow.
    ASSERT_TRUE(runUntil([&] { return pages->released.load(); }));
    drainEvents();
    EXPECT_EQ(pages->rendered, 1) << "of 50 pages, five times";
    EXPECT_EQ(worksListed(), 0u);
    // The page was taken away from outside, so the form itself must not ask to be closed as well.
    EXPECT_TRUE(closings.isEmpty());
    EXPECT_TRUE(takeSnacks().isEmpty());
    EXPECT_TRUE(QDir(getAppTemporaryDirectory().value()).entryList(QDir::Files).isEmpty());
}

// The work is created but its scan is not taken. The student has to learn the work's number, and
// the page must then close as it does after success, because sending again would create a second
// work.
TEST_F(CreateAchievementScreenTest, AFailedUploadShowsTheWorkNumberThenCloses)
{
    // The two groups of digits stand for the student and the work. Only uploads fail: the post
    // that creates the work has another path and is answered as usual.
    session->service.route("POST", R"(/api/Files/portfolio/(\d+)/(\d+))",
                           [](const httplib::Request &, httplib::Response &res) {
                               sandbox::replyMessage(res, 500, "Хранилище недоступно");
                           });
    CreateAchievementController *form = showForm();
    chooseKind(form, 0, 0, 0);
    form->setName(u"Конференция"_s);
    form->setDate(2024, 9, 2);
    pickScan(form, false);
    press(u"submitButton"_s);
    ASSERT_TRUE(runUntil([&] { return !form->submitting(); }));
    ASSERT_TRUE(opened(u"uploadFailedDialog"_s)) << takeSnacks().join(u" | "_s).toStdString();
    const QString message = textOf(inPopup(u"uploadFailedDialog"_s, u"uploadFailedText"_s));
    // The number is given out by the fake, so the text is compared before and after it.
    EXPECT_TRUE(message.startsWith(u"Запись достижения №"_s)) << message.toStdString();
    EXPECT_TRUE(message.contains(u" создана, но сервер не подтвердил загрузку PDF."_s));
    EXPECT_TRUE(closings.isEmpty()) << "the page waits for the dialog";
    key(Qt::Key_Space); // "Понятно"
    ASSERT_TRUE(closed(u"uploadFailedDialog"_s));
    EXPECT_EQ(closings, QList<bool>{true});
    // Tried on a form that is still filled in; the count below must stay at one.
    form->submit();
    drainEvents();
    EXPECT_EQ(worksListed(), 1u) << "a created work is never sent again";
}

// The counterpart of the failed upload: here the post of the work itself is refused, so nothing
// was created. The page stays open, keeps what was entered and can be sent again.
TEST_F(CreateAchievementScreenTest, ARefusedSubmissionKeepsEveryEntry)
{
    session->fake->answerWith("POST", kPortfolio, ArdentaFake::Answer::of(400, R"({"Message":"Дубликат работы"})"));
    CreateAchievementController *form = showForm();
    chooseKind(form, 0, 1, 0);
    form->setName(u"Олимпиада"_s);
    form->setCoefficient(u"2,5"_s);
    form->setDate(2024, 9, 2);
    pickScan(form, false);
    press(u"submitButton"_s);
    ASSERT_TRUE(runUntil([&] { return !form->submitting(); }));
    // One message, whatever its wording.
    EXPECT_EQ(takeSnacks().size(), 1);
    EXPECT_TRUE(closings.isEmpty());
    EXPECT_EQ(form->name(), u"Олимпиада"_s);
    EXPECT_EQ(form->coefficientText(), u"2,5"_s);
    EXPECT_EQ(form->eventDate(), u"02.09.2024"_s);
    EXPECT_EQ(form->fileName().toString(), u"Грамота.pdf"_s);
    EXPECT_EQ(form->subCriterionIndex(), 0);
    // The progress is withdrawn, and not left at the step where it stopped.
    EXPECT_FALSE(form->progress().isValid());
    EXPECT_TRUE(item(u"submitButton"_s)->isEnabled());
}

TEST_F(CreateAchievementScreenTest, FailedDirectionsOfferARetry)
{
    // Set before the form is made, as it asks for its directions on its own when it starts.
    session->fake->answerWith("GET", "/api/Dict/GetDictPortfolioDirections", ArdentaFake::Answer::of(500, "{}"));
    CreateAchievementController *form = showForm();
    ASSERT_EQ(form->status(), u"error"_s);
    EXPECT_TRUE(shows(u"dictionaryErrorText"_s));
    EXPECT_TRUE(text(u"dictionaryErrorText"_s).startsWith(u"Ошибка загрузки справочников: "_s));
    EXPECT_FALSE(shows(u"achievementForm"_s));
    // The same path now succeeds with a single direction. The fake's usual answer has three, so
    // the size of one below shows that this answer was used.
    session->fake->answerWith("GET", "/api/Dict/GetDictPortfolioDirections",
                              ArdentaFake::Answer::of(200, R"([{"Id": 2, "Name": "Наука"}])"));
    press(u"retryButton"_s);
    ASSERT_TRUE(runUntil([&] { return form->status() == u"form"_s; }));
    EXPECT_EQ(form->directions().size(), 1);
}

// The section's controller opens the form as a route and listens for its result: `true` brings one
// refresh, no result brings none.
TEST_F(CreateAchievementScreenTest, TheFormOpensAsARouteAndARefreshFollowsACreatedWork)
{
    const std::shared_ptr<Navigator> navigator = showApp();
    ASSERT_NE(navigator, nullptr);
    // Made without its page: opening the form and refreshing need just the container.
    AchievementsController portfolio(*session->container);
    portfolio.openCreateForm();
    ASSERT_EQ(navigator->currentRoute(), routes::createAchievement);
    portfolio.openCreateForm();
    // The depth counts the pages above the root, so the second call added none.
    EXPECT_EQ(navigator->depth(), 1) << "one form at a time";
    const std::size_t asked = requests("GET", kPortfolio);
    // Closes the route with the result the form gives after a created work.
    navigator->pop(true);
    ASSERT_TRUE(runUntil([&] { return requests("GET", kPortfolio) > asked && !portfolio.syncing(); }));
    portfolio.openCreateForm();
    navigator->pop();
    drainEvents();
    // Exactly one above the earlier count: the first closing refreshed once and the second not at
    // all.
    EXPECT_EQ(requests("GET", kPortfolio), asked + 1) << "no refresh without a created work";
}

TEST_F(CreateAchievementScreenTest, TheKeyboardReachesEveryFieldAndEscapeLeavesTheForm)
{
    const std::shared_ptr<Navigator> navigator = showApp();
    ASSERT_NE(navigator, nullptr);
    AchievementsController portfolio(*session->container);
    portfolio.openCreateForm();
    ASSERT_EQ(navigator->currentRoute(), routes::createAchievement);
    // The route made this page itself, so it is taken from the stack's current item and the form's
    // controller from the page.
    QQuickItem *page = item(u"rootStack"_s)->property("currentItem").value<QQuickItem *>();
    ASSERT_NE(page, nullptr);
    auto *form = qobject_cast<CreateAchievementController *>(page->property("controller").value<QObject *>());
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(runUntil([form] { return form->status() == u"form"_s; }));
    // The second criterion brings up the coefficient, which is hidden otherwise. It has to be
    // visible for the walk by Tab to include it.
    chooseKind(form, 0, 1, 1); // the coefficient shows
    QQuickWindow &window = harness->window();
    EXPECT_EQ(unreachableByTab(window, page), QStringList());

    // Space on the scan's button opens the picker; Enter on the date opens the calendar,
    // and Escape there closes the calendar, not the form.
    files->willPick({PickedFile{session->dir.filePath(u"x.pdf"_s), u"Грамота.pdf"_s, 1000}});
    ASSERT_NE(tabTo(window, page, u"pickPdfButton"_s), nullptr);
    key(Qt::Key_Space);
    ASSERT_TRUE(runUntil([&] { return form->fileName().isValid(); }));
    QObject *picker = page->findChild<QObject *>(u"eventDatePicker"_s);
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(tabTo(window, page, u"dateButton"_s), nullptr);
    key(Qt::Key_Return);
    // A frame is drawn at each try, since the opening transition does not move on offscreen
    // without one.
    ASSERT_TRUE(runUntil([&] {
        (void)harness->grab();
        return picker->property("opened").toBool();
    }));
    key(Qt::Key_Escape);
    EXPECT_TRUE(runUntil([&] {
        (void)harness->grab();
        return !picker->property("visible").toBool();
    }));
    // The key was used up by the calendar; if it had gone on to the page, the form would be closed
    // by now.
    EXPECT_EQ(navigator->currentRoute(), routes::createAchievement);

    // Escape from a field leaves the form without a created work.
    ASSERT_NE(tabTo(window, page, u"nameField"_s), nullptr);
    key(Qt::Key_Escape);
    // A depth of zero means that only the root is left.
    ASSERT_TRUE(runUntil([&] { return navigator->depth() == 0; }));
    EXPECT_EQ(worksListed(), 0u);
}

// Pictures the form twice in each look, empty and filled in, with long texts that show whether
// names are cut or wrapped well.
TEST_F(CreateAchievementScreenTest, LooksRightInEveryLook)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        // Makes a new window and a new controller on each turn, so what was entered for one look
        // does not show in the empty picture of the next.
        CreateAchievementController *form = showForm(look);
        harness->reduceMotion();
        screenshot(u"create-achievement-empty"_s, look);
        chooseKind(form, 0, 1, 1);
        form->setName(u"Региональная олимпиада по программированию"_s);
        form->setDate(2024, 2, 29);
        // 6291456 bytes are 6 × 1024 × 1024, above the limit of 2097152, so the card shows its
        // line for a large scan. The file is not sent and so need not exist.
        files->willPick({PickedFile{session->dir.filePath(u"x.pdf"_s), u"Диплом_призёра_олимпиады.pdf"_s, 6291456}});
        form->pickFile();
        ASSERT_TRUE(runUntil([&] { return form->fileName().isValid(); }));
        screenshot(u"create-achievement-filled"_s, look);
    }
}

} // namespace
