// The portal dashboard over the real application and the fake Moodle site: what it paints
// before the network answers, its progress lines and error texts, one load at a time, the
// token retry, course moves, the cards' values, the deadlines and grades tabs, and the
// pages offscreen.

#include "moodle_screens.h"

#include "core/navigation/routes.h"
#include "core/network/ardenta_api_client.h"
#include "core/time/qml_one_shot.h"
#include "core/theme/kelm_theme.h"
#include "features/elearning/courses/saved_courses_controller.h"
#include "features/elearning/files/private_files_controller.h"
#include "features/elearning/messenger/messenger_polling_service.h"
#include "features/elearning/portal/course_cabinet_card_controller.h"
#include "features/elearning/portal/elearning_dashboard_controller.h"
#include "features/elearning/portal/eos_deadlines_controller.h"
#include "features/elearning/portal/overview_grades_controller.h"
#include "features/elearning/portal/portal_dashboard_presentation.h"
#include "features/eos_bridge/eos_bridge_models.h"
#include "features/eos_bridge/eos_bridge_notifier.h"
#include "features/offline_courses/course_chest_service.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_course_schema.h"
#include "features/offline_courses/saved_course_catalog.h"
#include "support/looks.h"
#include "support/printers.h"

#include <QDate>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>

#include <functional>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::drainEvents;
using kelmor::testing::kLogin;
using kelmor::testing::kPassword;
using kelmor::testing::kStudent;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace texts = kelmor::portal::dashboard_texts;
namespace lines = kelmor::portal::loading_texts;

namespace {

// Tests hold, answer and count the catalog request under this name, so it must match the function
// name in the client's call exactly; otherwise a hold waits for a request that does not arrive.
const std::string kCatalogFn = "core_course_get_enrolled_courses_by_timeline_classification";
const std::string kPreferencesFn = "core_user_update_user_preferences";
// Counted before and after a load to tell whether the metadata prefetch ran, since the page itself
// shows nothing of it.
const std::string kDashboardContentsFn = "core_course_get_contents";

// The status stays 200 because Moodle reports a refused web service call in the body, so the
// client has to look at the exception fields. Both arguments are pasted into the JSON as they are:
// a quote or a backslash in them would break the reply and test a parse failure instead.
MoodleFake::Reply moodleException(const std::string &errorcode, const std::string &message)
{
    return MoodleFake::Reply{200, "application/json; charset=utf-8",
                             R"({"exception":"moodle_exception","errorcode":")" + errorcode + R"(","message":")" + message
                                 + R"("})"};
}

// A failure of the server rather than an answer from Moodle: the status is 503 and the body is
// HTML, so there is no message to show. The dashboard is expected to read it as being offline,
// unlike the text of a moodleException, which reaches the user word for word.
MoodleFake::Reply unavailable()
{
    return MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"};
}

// Keeps the order of the list, so comparing the result with a literal checks the order of the
// cards as well as which courses are there.
QList<qint64> dashboardIdsOf(const QList<Course> &courses)
{
    QList<qint64> ids;
    for (const Course &course : courses)
        ids.append(course.id);
    return ids;
}

// The short name repeats the full one; every field not set here keeps its default.
Course course(qint64 id, const QString &fullname)
{
    Course c;
    c.id = id;
    c.fullname = fullname;
    c.shortname = fullname;
    return c;
}

// The fixture has two ways to a dashboard. start() builds a controller that the test owns, which
// showPage() can put on a bare QML host; showPortal() and the tests calling showApp() go through
// the application's navigation, and there the `dashboard` member stays null. The helpers loaded(),
// current(), chest() and statusOf() read that member, so they work only after start().
class PortalDashboardTest : public kelmor::testing::MoodleScreensTest {
protected:
    void TearDown() override
    {
        // The dashboard starts the messenger's polling, which would outlive the test and
        // write what it fetches into the next test's store.
        container->read(messengerPollingServiceProvider)->stopPolling();
        // The QML scene is bound to the controller and has to go before it. The base teardown
        // comes last, because stopping the polling above still reads the container.
        harness.reset();
        dashboard.reset();
        MoodleScreensTest::TearDown();
    }

    // The new controller is built before reset() deletes the previous one, so for a moment two
    // pages can be alive. A test that needs the old page gone first, for instance before it plans
    // replies, calls dashboard.reset() itself. Loading begins without any further call.
    ElearningDashboardController &start()
    {
        dashboard.reset(state::cppOwned(new ElearningDashboardController(*container)));
        return *dashboard;
    }
    // True means that the run has ended, not that it succeeded: a failed load also stops fetching.
    // Callers check errorText() or the lists afterwards.
    bool loaded() { return settle([&]() { return !dashboard->fetching(); }); }

    // Writes straight into the repository under the current session's scope, so a session must be
    // signed in. A positive id is a saved Moodle course, a negative one an imported copy, which
    // the dashboard puts in the chest. The ASSERT leaves only this helper: the test goes on,
    // though it is marked as failed.
    void saveCourse(qint64 id, const QString &fullname)
    {
        OfflineCourse row;
        row.courseId = id;
        row.fullname = fullname;
        row.shortname = fullname;
        row.summary = QString();
        row.downloadedAt = scheduler->now();
        const auto saved = container->read(offlineCourseRepositoryProvider)
                               ->saveCourse(row, container->get(sessionScopeProvider).requireSnapshot());
        ASSERT_TRUE(saved.isOk());
    }
    // Stores a catalog under the key the dashboard reads at its start, as if an earlier run had
    // kept it. `complete` decides what a missing course means: with true, a saved course absent
    // from the list belongs in the chest; with false its absence proves nothing and it stays among
    // the current ones.
    void keepCatalog(const QList<Course> &courses, bool complete)
    {
        Json list = Json::array();
        for (const Course &c : courses)
            list.push_back(c.toJson());
        writeMetadata(EosBridgeNotifier::catalogKey, Json{{"courses", list}, {"complete", complete}});
    }
    // Deletes the file under the store and then asks the store itself whether the value is gone,
    // so a path that no longer matches the store's layout fails here instead of leaving old data
    // to confuse the test. A file that was not there to begin with is fine.
    void forgetKept(const QString &key)
    {
        QFile::remove(dir.filePath(u"data/moodle_metadata_v1/%1/%2.json"_s.arg(kStudent).arg(key)));
        ASSERT_FALSE(storedData(key).has_value());
    }
    QList<qint64> current() { return dashboardIdsOf(dashboard->library().current); }
    QList<qint64> chest() { return dashboardIdsOf(dashboard->library().chest); }
    // Looks only through the cards the model holds now, so a test picks the course's hero tab
    // before asking. The marker for a missing card differs from the empty status of a plain
    // course, which keeps the two from being mixed up.
    QString statusOf(qint64 id)
    {
        for (const DashboardCourseModel::Card &card : dashboard->courseModel()->cards()) {
            if (card.course.id == id)
                return card.status;
        }
        return u"<no card>"_s;
    }

    // Loads one page file on a host without the application around it, in the size and colours of
    // the look. The controller is passed in and must outlive the harness.
    QQuickItem *showPage(const QString &file, QObject *controller, const Look &look)
    {
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        // The image provider and the scheduler are set before load(), because bindings can ask for
        // them as soon as the page is created. The engine takes ownership of the provider.
        harness->engine().addImageProvider(QString::fromLatin1(MoodleImageProvider::providerId),
                                           new MoodleImageProvider(*container));
        setQmlScheduler(harness->engine(), scheduler);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue(controller)}, {u"page"_s, file}, {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        // Only an EXPECT, so a page that fails to load is reported with the QML errors and nullptr
        // is returned to the caller. The grab that follows renders a frame, which settles the
        // layout before anybody measures items.
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        (void)harness->grab();
        return root;
    }
    // Drops the warnings that mention QQuickImage, so a picture that cannot be loaded does not
    // fail a test about something else. Whatever is left, such as a binding error, should make the
    // list non-empty and the test fail.
    QStringList warningsBesidesPictures()
    {
        QStringList left = harness->takeWarnings();
        left.removeIf([](const QString &warning) { return warning.contains(u"QQuickImage"_s); });
        return left;
    }
    // The application's view with the portal opened on top and its courses shown; nullptr
    // when it does not come up.
    ElearningDashboardController *showPortal()
    {
        showApp();
        if (!ElearningDashboardController::open(*container))
            return nullptr;
        auto *portal = top<ElearningDashboardController>();
        // The end of the load is not enough: the card of course 2101 must also be on the screen,
        // since callers measure, scroll and open courses right away.
        if (!portal || !settle([&]() { return !portal->fetching() && shows(u"course-2101"_s); }))
            return nullptr;
        return portal;
    }

    // Owned by the test and declared in the fixture so that TearDown can drop it after the
    // harness.
    std::unique_ptr<ElearningDashboardController> dashboard;
};

} // namespace

// Loading --------------------------------------------------------------------------------------

TEST_F(PortalDashboardTest, SavedAndKeptCoursesShowBeforeTheTokenAndTheCatalogReplaceThem)
{
    // Each case gives what is on the device and what the page must show while its catalog request
    // hangs, which is the state a user sees before the network answers.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        // While the catalog request is held.
        bool spinner;
        QStringList lines;
        QList<qint64> current;
        QList<qint64> chest;
        bool kept; // the saved-copy notice, its time and the chest's count
        bool chestChosen;
        // True requires the prefetch to happen after the release; false leaves it unchecked.
        bool prefetch;
    };
    const QList<Course> kept = {course(2101, u"(09.03.01 5 сем) Операционные системы"_s),
                                course(2102, u"(09.03.01 5 сем) Базы данных"_s)};
    // The order matters, since all cases share one store and one client. Course 7777, saved in the
    // second case, is still there in the third, where an incomplete catalog with only 2101 lets it
    // join the current courses, and in the fourth, where no catalog is left at all. The token line
    // appears only in the first case, because afterwards the client already holds its token.
    const std::vector<Case> cases = {
        {"nothing kept", [] {}, true, {lines::checking, lines::token, lines::courses}, {}, {}, false, false, true},
        {"a complete kept catalog and a saved copy Moodle no longer lists",
         [&] {
             keepCatalog(kept, true);
             saveCourse(7777, u"Старый курс"_s);
         },
         false, {lines::checking, lines::courses}, {2101, 2102}, {7777}, true, false, false},
        {"an incomplete kept catalog: the saved Moodle course joins the current ones",
         [&] { keepCatalog({kept.first()}, false); }, false, {lines::checking, lines::courses}, {7777, 2101}, {}, true,
         false, false},
        {"only saved courses: the chest first",
         [&] {
             // The loads of the earlier cases kept the catalogs they fetched, so the file has to
             // go before this case can have saved courses alone. Then 7777 counts as current and
             // the imported -5 as the chest.
             forgetKept(EosBridgeNotifier::catalogKey);
             saveCourse(-5, u"Импорт"_s);
         },
         false, {lines::checking, lines::courses}, {7777}, {-5}, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The hold is placed before the page starts; placed later, the request could slip through
        // and the state before the answer could not be examined.
        const std::shared_ptr<MoodleFake::Hold> hold = moodle->hold(kCatalogFn);
        const std::size_t prefetched = moodle->callCount(kDashboardContentsFn);
        ElearningDashboardController &page = start();
        // Once the request has reached the fake, the page has done all it can without an answer,
        // and its state stays put while the checks below read it.
        ASSERT_TRUE(settle([&]() { return hold->arrived() > 0; }));
        EXPECT_EQ(page.showSpinner(), c.spinner);
        EXPECT_EQ(page.loadingTexts(), c.lines);
        EXPECT_EQ(current(), c.current);
        EXPECT_EQ(chest(), c.chest);
        EXPECT_EQ(page.showingCached(), c.kept);
        EXPECT_EQ(page.cachedAt().has_value(), c.kept);
        EXPECT_EQ(page.listLoaded(), c.kept);
        // The count appears in the tab only with a kept catalog. In the second case the chest has
        // one course and the tab reads "Сундук (1)"; in the last one it also has one, yet the tab
        // stays "Сундук", as the list is not loaded.
        EXPECT_EQ(page.heroTabs().at(1), c.kept ? u"Сундук (%1)"_s.arg(c.chest.size()) : u"Сундук"_s);
        EXPECT_EQ(page.showChest(), c.chestChosen);
        EXPECT_EQ(page.errorText(), QString());

        hold->release();
        ASSERT_TRUE(loaded());
        EXPECT_FALSE(page.loading());
        EXPECT_FALSE(page.showingCached()) << "a fresh catalog removes the notice";
        EXPECT_TRUE(page.catalogComplete());
        EXPECT_TRUE(page.listLoaded());
        EXPECT_FALSE(page.showChest()) << "a catalog with courses chooses the current ones";
        // Only membership is checked from here on, because the fake's own catalog has more courses
        // than the ones arranged above.
        EXPECT_TRUE(current().contains(2101));
        EXPECT_FALSE(current().contains(7777)) << "a complete catalog sends what it lacks to the chest";
        if (c.prefetch) {
            EXPECT_TRUE(settle([&]() { return moodle->callCount(kDashboardContentsFn) > prefetched; })) << "the metadata prefetch";
        }
        dashboard.reset();
        // The closed page's work may still keep the catalog it read; the next case's
        // kept catalog is arranged once it has.
        kelmor::testing::awaitDetachedTasks();
    }
}

TEST_F(PortalDashboardTest, AFailureShowsItsTextByKindOnlyWhileNothingIsShown)
{
    // `steer` prepares the site for a failure, `error` and `button` are what the page must offer
    // when it has no courses to show. `tokenCase` marks failures of the token request, which can
    // occur only while the client has no token.
    struct Case {
        const char *name;
        std::function<void()> steer;
        QString error;
        QString button;
        bool tokenCase = false;
    };
    // Returns a function that replaces the token route when the case is run, not when the table is
    // built. Status and body are copied into the handler because it answers requests long after
    // this call has returned.
    const auto tokenAnswer = [this](int status, std::string body) {
        return [this, status, body]() {
            moodleService.route("POST", "/login/token.php", [status, body](const httplib::Request &, httplib::Response &res) {
                res.status = status;
                res.set_content(body, "application/json; charset=utf-8");
            });
        };
    };
    const std::vector<Case> cases = {
        {"the token request meets a server failure", tokenAnswer(503, ""), texts::offline, u"Повторить"_s, true},
        {"the saved login is refused", tokenAnswer(200, R"({"error":"Invalid login","errorcode":"invalidlogin"})"),
         texts::sessionExpired, u"Авторизоваться"_s, true},
        {"the catalog is unavailable",
         [this] {
             // Installing the fake anew restores the working token route that the two cases before
             // replaced. The reply is then planned on the new fake, since a plan made on the old
             // one would be lost.
             moodle = MoodleFake::install(moodleService);
             moodle->planReply(kCatalogFn, unavailable());
         },
         texts::offline, u"Повторить"_s},
        {"the catalog is refused", [this] { moodle->planReply(kCatalogFn, moodleException("nopermissions", "Нет доступа к курсам")); },
         u"Нет доступа к курсам"_s, u"Повторить"_s},
    };
    // The first pass has nothing on the device, the second a saved course. No load in this test
    // succeeds, so no catalog gets kept between the cases and the courses of the second pass come
    // from the saved copy alone.
    for (const bool withSaved : {false, true}) {
        if (withSaved)
            saveCourse(2102, u"(09.03.01 5 сем) Базы данных"_s);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withSaved ? " (saved courses shown)" : ""));
            if (withSaved && c.tokenCase)
                continue; // the client holds its token by now
            c.steer();
            ElearningDashboardController &page = start();
            ASSERT_TRUE(loaded());
            EXPECT_FALSE(page.loading());
            EXPECT_EQ(page.errorText(), withSaved ? QString() : c.error);
            // With saved courses and no kept catalog the notice comes with the failure: while the
            // request is still pending, the previous test expects none for the same situation.
            EXPECT_EQ(page.showingCached(), withSaved);
            if (!withSaved) {
                EXPECT_EQ(page.retryLabel(), c.button);
                EXPECT_EQ(page.emptyText(), QString()) << "the error box stands alone";
            } else {
                EXPECT_EQ(current(), QList<qint64>{2102});
            }
            dashboard.reset();
        }
    }
}

TEST_F(PortalDashboardTest, WithoutASavedLoginTheTokenTextAsksForTheLoginAgain)
{
    // Signed in with the last argument false and then stripped of its runtime session, the client
    // has no login left to ask for a token with. The run therefore ends at the token line, without
    // reaching the catalog.
    ASSERT_TRUE(runTask(container->get(authManagerNotifierProvider).login(kLogin, kPassword, false)));
    container->read(ardentaApiClientProvider)->clearRuntimeSession();
    ElearningDashboardController &page = start();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(page.loadingTexts(), (QStringList{lines::checking, lines::token}));
    EXPECT_EQ(page.errorText(), texts::noToken);
    EXPECT_EQ(page.retryLabel(), u"Повторить"_s);
    // Proves that the text comes from the missing login and not from a refused request: the site
    // was not asked for a token at all.
    EXPECT_EQ(moodle->tokenRequests(), 0);
}

TEST_F(PortalDashboardTest, AChestRefreshRefusedForItsTokenGetsOneNewTokenAndOneMoreTry)
{
    // The transport replaces a refused token once by itself; the dashboard once more.
    const auto refused = [this](int times) {
        // Planned replies are used up one per call, so `times` counts requests at the site, not
        // attempts by the dashboard.
        for (int i = 0; i < times; ++i)
            moodle->planReply(kCatalogFn, moodleException("invalidtoken", "Недействительный токен"));
    };
    // Two refusals cover the first call and the transport's own repeat. The dashboard then fetches
    // a new token and tries again, and that third call gets the normal answer. The loading texts
    // show the catalog line twice although the site saw three calls, because the transport's
    // repeat is invisible to the page.
    refused(2);
    ElearningDashboardController &page = start();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(page.loadingTexts(), (QStringList{lines::checking, lines::token, lines::courses, lines::retry, lines::courses}));
    EXPECT_EQ(page.errorText(), QString());
    EXPECT_TRUE(page.catalogComplete());
    dashboard.reset();

    // Refused again after the new token: no third attempt (and, with nothing kept, the
    // error box says why).
    forgetKept(EosBridgeNotifier::catalogKey);
    // Two attempts by the dashboard with two calls each make four requests, and all of them are
    // refused. A third attempt would show as a fifth call, which is why the count below is
    // compared exactly and is taken relative to the calls of the first half.
    refused(4);
    const std::size_t before = moodle->callCount(kCatalogFn);
    start();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(moodle->callCount(kCatalogFn) - before, 4u);
    EXPECT_EQ(dashboard->errorText(), texts::sessionExpired);
}

TEST_F(PortalDashboardTest, AskingDuringALoadStartsNoSecondRunAndAClosedPageTakesNothing)
{
    std::shared_ptr<MoodleFake::Hold> hold = moodle->hold(kCatalogFn);
    ElearningDashboardController &page = start();
    ASSERT_TRUE(settle([&]() { return hold->arrived() > 0; }));
    // While the first load waits at the held request, everything that can ask for another one is
    // tried: a resume, a refresh, both hero tabs and the retry. The tabs end on 0, so the page is
    // left on the current courses.
    lifecycle->set(AppLifecycleState::hidden);
    lifecycle->set(AppLifecycleState::resumed);
    page.refresh();
    page.chooseHeroTab(1);
    page.chooseHeroTab(0);
    runTask(page.retryLoad());
    hold->release();
    ASSERT_TRUE(loaded());
    drainEvents();
    // Each run that gets as far as the catalog adds this line, so counting it counts runs.
    EXPECT_EQ(page.loadingTexts().count(lines::courses), 1) << "one run reached the catalog";

    // A resume after the load runs it again.
    lifecycle->set(AppLifecycleState::hidden);
    lifecycle->set(AppLifecycleState::resumed);
    // The texts of a new run are added to those of the last one, hence 2. Both conditions are
    // needed: just after the resume the page may not be fetching yet, and a wait for that alone
    // could end before the second run began.
    ASSERT_TRUE(settle([&]() { return page.loadingTexts().count(lines::courses) == 2 && !page.fetching(); }));

    // Closed while the catalog loads: nothing applied, no prefetch, no failure.
    hold = moodle->hold(kCatalogFn);
    start();
    ASSERT_TRUE(settle([&]() { return hold->arrived() > 0; }));
    // The page goes away with its request still open, so the answer released below arrives when
    // there is no page to take it.
    dashboard.reset();
    // Taken after the page is closed, so a prefetch by the earlier, finished loads is not blamed
    // on the closed one.
    const std::size_t prefetched = moodle->callCount(kDashboardContentsFn);
    bool published = false;
    // The chest service lives in the container and outlasts the page. Its signal is the only sign
    // the test has that the abandoned refresh is over.
    const std::shared_ptr<CourseChestService> chestService = container->read(courseChestServiceProvider);
    QObject::connect(chestService.get(), &CourseChestService::catalogChanges, chestService.get(),
                     [&published]() { published = true; });
    hold->release();
    ASSERT_TRUE(settle([&]() { return published; })) << "the chest's refresh ends after the page";
    // That something does not happen cannot be waited for. These extra rounds of the event loop
    // give a wrongly started prefetch time to reach the fake before the count is compared.
    for (int i = 0; i < 20; ++i)
        drainEvents();
    EXPECT_EQ(moodle->callCount(kDashboardContentsFn), prefetched);
}

// Cards and moves ------------------------------------------------------------------------------

TEST_F(PortalDashboardTest, CardsTakeTheirLetterColourMenuStatusAndOpenFlagsFromTheLists)
{
    struct LetterCase {
        QString name;
        QString letter;
    };
    // The letter is the first one in the name, in upper case: spaces, digits and dashes are
    // skipped, so "  123 english" gives "E". A name without letters, or an empty one, gets the
    // bullet.
    for (const LetterCase &c : std::vector<LetterCase>{{u"Базы данных"_s, u"Б"_s},
                                                       {u"  123 english"_s, u"E"_s},
                                                       {u"2024 — 5"_s, u"•"_s},
                                                       {u"ёлка"_s, u"Ё"_s},
                                                       {QString(), u"•"_s}}) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(portal::avatarLetter(c.name), c.letter);
    }
    // Shows why cards use displayName(): the first letter of the raw name is the "с" of "сем"
    // inside the brackets, so without dropping the prefix every course of a semester would get the
    // same "С".
    EXPECT_EQ(portal::avatarLetter(course(1, u"(09.03.01 5 сем) Базы данных"_s).displayName()), u"Б"_s);
    // The tones run from 0 to 4 and then start again, so index 5 gives tone 0.
    EXPECT_EQ(portal::avatarTone(5), portal::avatarTone(0)) << "the sixth card repeats the first";
    EXPECT_EQ(portal::avatarTone(4), 4);

    // One context serves all the cases: 10, 11 and 12 are in the catalog, 11 is on its way to the
    // chest, 12, 11 and 30 are saved and -2 is imported. Only the completeness of the catalog
    // changes from case to case.
    portal::CardContext context;
    context.catalogIds = {10, 11, 12};
    context.catalogComplete = true;
    context.pendingMoves = {{11, true}, {40, false}};
    context.savedIds = {12, 11, 30, -2};
    struct StatusCase {
        const char *name;
        qint64 id;
        bool complete;
        QString status;
        bool menu;
        portal::OpenFlags flags;
    };
    // The status is chosen by rank. Course 11 is both saved and pending and shows the pending
    // move; 30 is called missing from Moodle only if the catalog is complete, and otherwise merely
    // saved. The menu exists just for courses of the catalog, because a move has to be told to
    // Moodle. In these cases the first open flag is set for a course outside the catalog, and the
    // second also needs it to be imported or known to be missing.
    const std::vector<StatusCase> cases = {
        {"an imported copy", -2, true, u"Импортирован · локальная копия"_s, false, {true, true}},
        {"a saved copy Moodle no longer lists", 30, true, u"Сохранён локально · отсутствует в Moodle"_s, false, {true, true}},
        {"a saved copy while the list is incomplete", 30, false, u"Сохранён на устройстве"_s, false, {true, false}},
        {"a pending move wins over the saved mark", 11, true, u"Ожидает синхронизации сундука"_s, true, {false, false}},
        {"a saved course of the catalog", 12, true, u"Сохранён на устройстве"_s, true, {false, false}},
        {"a plain course", 10, true, QString(), true, {false, false}},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        context.catalogComplete = c.complete;
        const Course subject = course(c.id, u"Курс"_s);
        EXPECT_EQ(portal::statusLine(subject, context), c.status);
        EXPECT_EQ(portal::hasActionsMenu(subject, context), c.menu);
        EXPECT_EQ(portal::openFlags(subject, context), c.flags);
    }
    // Progress is cut, not rounded, so 99.9 does not claim that the course is finished.
    EXPECT_EQ(portal::progressText(99.9), u"99 %"_s);
    EXPECT_EQ(portal::progressText(100.0), u"100 %"_s);
    EXPECT_EQ(portal::moveActionText(true), u"Вернуть в текущие"_s);
    EXPECT_EQ(portal::moveActionText(false), u"В сундук"_s);

    // On a real page: the cards of the catalog, the sixth coloured as the first.
    start();
    ASSERT_TRUE(loaded());
    const QList<DashboardCourseModel::Card> &cards = dashboard->courseModel()->cards();
    // Must be an ASSERT: the next check reads the card at index 5 and would run past the end of a
    // shorter list.
    ASSERT_GE(cards.size(), 6);
    EXPECT_EQ(cards.at(5).tone, cards.at(0).tone);
    for (const DashboardCourseModel::Card &card : cards) {
        EXPECT_TRUE(card.hasMenu);
        EXPECT_EQ(card.menuText, u"В сундук"_s);
    }
    // Found by id, because its place depends on the order in which the fake lists the courses.
    const auto databases = std::find_if(cards.cbegin(), cards.cend(), [](const auto &c) { return c.course.id == 2102; });
    ASSERT_NE(databases, cards.cend());
    EXPECT_EQ(databases->letter, u"Б"_s);
    EXPECT_EQ(databases->progressText, u"55 %"_s);
    EXPECT_FALSE(databases->progressDone);
    EXPECT_EQ(databases->teachers.size(), 2);
    // openCourse() takes the row of a card, not a course id, so the distance from the start of the
    // list is passed.
    dashboard->openCourse(int(databases - cards.cbegin()));
    ASSERT_TRUE(dashboard->lastOpened().has_value());
    EXPECT_EQ(dashboard->lastOpened()->courseId, 2102);
    EXPECT_EQ(dashboard->lastOpened()->flags, (portal::OpenFlags{false, false}));
}

TEST_F(PortalDashboardTest, AMoveShowsAtOnceAndOfflineItWaitsOnTheDevice)
{
    // Collects every message shown, in order. A change that leaves no message on the screen is
    // skipped, so it does not add an empty text.
    QStringList said;
    QObject::connect(snackBars.get(), &SnackBars::currentChanged, snackBars.get(), [&]() {
        if (snackBars->showing())
            said.append(snackBars->text());
    });
    ElearningDashboardController &page = start();
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(current().contains(2101));

    // Online: Moodle confirms, nothing is left pending, nothing is said.
    runTask(page.moveCourse(2101, true));
    EXPECT_TRUE(chest().contains(2101));
    EXPECT_FALSE(current().contains(2101));
    EXPECT_TRUE(page.pendingMoves().isEmpty());
    // Asks the fake itself, so the move is known to have reached the site and not only the page's
    // lists.
    EXPECT_TRUE(moodle->isHidden(kLogin.toStdString(), 2101));
    EXPECT_EQ(said, QStringList());

    // Offline: the card moves at once and the intent waits.
    moodleService.stop();
    // The server is stopped by now and stays so to the end of the test; a step that needs Moodle
    // has to go above this point.
    runTask(page.moveCourse(2102, true));
    EXPECT_TRUE(chest().contains(2102));
    // The stored value is the direction, with true meaning into the chest. A missing entry would
    // give false, so this also proves that the move was recorded.
    EXPECT_EQ(page.pendingMoves().value(2102), true);
    page.chooseHeroTab(1);
    EXPECT_EQ(statusOf(2102), u"Ожидает синхронизации сундука"_s);
    EXPECT_EQ(said, QStringList{texts::moveSaved});
    said.clear();

    // A move the device refuses ends there, saying nothing.
    runTask(page.moveCourse(-5, true));
    // An imported course has no counterpart on Moodle, so there is nothing to synchronise later:
    // no message promises it and no pending move is left behind.
    EXPECT_EQ(said, QStringList());
    EXPECT_FALSE(page.pendingMoves().contains(-5));
}

// Deadlines ------------------------------------------------------------------------------------

TEST_F(PortalDashboardTest, DeadlinesAfterNowAreGroupedByLocalDayAndFilteredByTab)
{
    // A fixed local noon, so that "later today" and "after midnight" do not depend on when the
    // test runs.
    const DateTime now = DateTime::local(2024, 10, 16, 12, 0);
    const auto deadline = [](qint64 courseId, const char *name, DateTime at, const char *module) {
        EosDeadline d;
        d.courseId = courseId;
        d.name = QString::fromUtf8(name);
        d.at = at;
        d.module = QString::fromUtf8(module);
        return d;
    };
    EosBridgeData data;
    // The list sits on the borders. The entry exactly at `now` must be left out, while the one a
    // minute later stays. 23:59 and 00:05 are six minutes apart and still belong to two days,
    // because the grouping goes by the local date and not by the distance in time.
    data.deadlines = {deadline(1, "now", now, "assign"),
                      deadline(1, "in a minute", now.add(std::chrono::minutes(1)), "assign"),
                      deadline(2, "quiz tonight", DateTime::local(2024, 10, 16, 23, 59), "quiz"),
                      deadline(1, "just after midnight", DateTime::local(2024, 10, 17, 0, 5), "forum"),
                      deadline(2, "quiz saturday", DateTime::local(2024, 10, 19, 10, 0), "quiz")};
    struct Case {
        int tab;
        QList<std::pair<QDate, QStringList>> days;
    };
    // Tab 0 takes everything, tab 2 the quizzes, and tab 1 all that is not a quiz: the forum entry
    // appears there beside the assignment. A day without a matching deadline is absent from the
    // result, as the 19th is under tab 1.
    const std::vector<Case> cases = {
        {0,
         {{QDate(2024, 10, 16), {u"in a minute"_s, u"quiz tonight"_s}},
          {QDate(2024, 10, 17), {u"just after midnight"_s}},
          {QDate(2024, 10, 19), {u"quiz saturday"_s}}}},
        {1, {{QDate(2024, 10, 16), {u"in a minute"_s}}, {QDate(2024, 10, 17), {u"just after midnight"_s}}}},
        {2, {{QDate(2024, 10, 16), {u"quiz tonight"_s}}, {QDate(2024, 10, 19), {u"quiz saturday"_s}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tab);
        QList<std::pair<QDate, QStringList>> seen;
        // Names are gathered in the order returned, so the comparison covers the order of the days
        // and of the deadlines within each.
        for (const DeadlineDay &day : deadlineDays(data, now, c.tab)) {
            QStringList names;
            for (const EosDeadline &d : day.deadlines)
                names.append(d.name);
            seen.append({day.date, names});
        }
        EXPECT_EQ(seen, c.days);
    }
    // Removing the last entry drops Saturday's quiz and leaves the 16th as the only day of tab 2.
    // Index 2 is then the quiz of that evening, so its removal empties the tab.
    data.deadlines.removeLast();
    EXPECT_TRUE(deadlineDays(data, now, 2).size() == 1);
    data.deadlines.removeAt(2);
    EXPECT_TRUE(deadlineDays(data, now, 2).isEmpty()) << "no quiz due: the tests tab is empty";

    const QDate today(2024, 10, 16); // a Wednesday
    struct TitleCase {
        QDate day;
        QString title;
    };
    // Only today and tomorrow get a word; any other day gets its short weekday, whether it is two
    // days off, in the next year or past. The year is not written. 1 May 2024 was a Wednesday like
    // `today`, which shows that the dates are compared and not the weekdays.
    for (const TitleCase &c : std::vector<TitleCase>{{today, u"Сегодня, 16 октября"_s},
                                                     {today.addDays(1), u"Завтра, 17 октября"_s},
                                                     {today.addDays(2), u"Пт, 18 октября"_s},
                                                     {today.addDays(5), u"Пн, 21 октября"_s},
                                                     {QDate(2025, 1, 5), u"Вс, 5 января"_s},
                                                     {QDate(2024, 5, 1), u"Ср, 1 мая"_s}}) {
        EXPECT_EQ(portal::dayTitle(c.day, today), c.title);
    }
}

// Grades ---------------------------------------------------------------------------------------

TEST_F(PortalDashboardTest, GradeItemsOpenTheirActivityAndScoresReadAsTheirFooterSays)
{
    // Builds a grade row as Moodle describes it: the instance arrives as text and has to be
    // parsed, and the course module id may be absent.
    const auto item = [](const char *module, QString instance, std::optional<qint64> cmid, QString name = u"Лаба"_s) {
        MoodleGradeItem i;
        i.itemmodule = QString::fromUtf8(module);
        i.iteminstance = std::move(instance);
        i.cmid = cmid;
        i.itemname = std::move(name);
        return i;
    };
    struct OpenCase {
        const char *name;
        MoodleGradeItem item;
        std::optional<GradeActivity> target;
    };
    // The target's numbers are the instance, the course and the course module id. Only an
    // assignment passes on its module id, with 0 when it has none: the quiz has 5 and its target
    // still says 0. A module without a page of its own, an instance such as "x7" and the course
    // total, whose row names no module, give no target.
    const std::vector<OpenCase> opens = {
        {"an assignment", item("assign", u"7"_s, 41), GradeActivity{routes::assignmentDetail, u"Лаба"_s, 7, 2102, 41}},
        {"an assignment without cmid", item("assign", u"7"_s, std::nullopt),
         GradeActivity{routes::assignmentDetail, u"Лаба"_s, 7, 2102, 0}},
        {"a quiz without a name", item("quiz", u"12"_s, 5, QString()),
         GradeActivity{routes::quizDetail, u"Элемент курса"_s, 12, 2102, 0}},
        {"a forum", item("forum", u"3"_s, std::nullopt), GradeActivity{routes::forumDiscussions, u"Лаба"_s, 3, 2102, 0}},
        {"a workshop", item("workshop", u"3"_s, 5), std::nullopt},
        {"an instance that is no number", item("assign", u"x7"_s, 5), std::nullopt},
        {"the course total", MoodleGradeItem{}, std::nullopt},
    };
    for (const OpenCase &c : opens) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gradeActivity(2102, c.item), c.target);
        // Opening must agree with the pure function above: it reports success for exactly the rows
        // that have a target.
        EXPECT_EQ(bool(openGradeActivity(*container, 2102, c.item)), c.target.has_value());
    }

    const auto score = [](std::optional<double> earned, double max, int graded, int total) {
        return MoodleCourseScore{earned, max, graded, total};
    };
    struct ScoreCase {
        const char *name;
        std::optional<MoodleCourseScore> score;
        QString footer;
        std::optional<double> fraction;
    };
    // The footer counts graded items while the fraction divides points, and each can exist without
    // the other: 42 of 60 gives 0.7 although no item is listed. A maximum of 0 yields no fraction,
    // which avoids a division by zero, and 70 of 60 is capped at 1.0 so that a bar cannot run over
    // its end.
    const std::vector<ScoreCase> scores = {
        {"no cached items", std::nullopt, u"Баллы появятся после загрузки курса"_s, std::nullopt},
        {"the course total only", score(42, 60, 0, 0), u"Заданий с оценкой нет"_s, 0.7},
        {"none graded", score(std::nullopt, 30, 0, 3), u"оценено 0 из 3 заданий"_s, std::nullopt},
        {"a maximum of 0", score(5, 0, 1, 1), u"оценено 1 из 1 задания"_s, std::nullopt},
        {"above the maximum", score(70, 60, 2, 2), u"оценено 2 из 2 заданий"_s, 1.0},
    };
    for (const ScoreCase &c : scores) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scoreFooter(c.score), c.footer);
        EXPECT_EQ(c.score ? scoreFraction(*c.score) : std::nullopt, c.fraction);
    }
    // The noun follows the total, not the graded count. After "из" Russian takes the singular form
    // for totals ending in 1, except those ending in 11: 21 and 101 get "задания", 11 and 111 get
    // "заданий".
    for (const int total : {1, 21, 101})
        EXPECT_TRUE(portal::activitiesLabel(0, total).endsWith(u"задания"_s)) << total;
    for (const int total : {2, 5, 11, 111})
        EXPECT_TRUE(portal::activitiesLabel(0, total).endsWith(u"заданий"_s)) << total;
}

TEST_F(PortalDashboardTest, ACoursesGradesListItsItemsWithoutTheTotalAndFeedTheOverviewScore)
{
    // Creating the controller starts the load, which also fills the cache that the rest of this
    // test reads.
    MoodleGradesController grades(*container, 2102, u"Базы данных"_s);
    ASSERT_TRUE(settle([&]() { return grades.listState() != u"loading"_s; }));
    ASSERT_EQ(grades.listState(), u"list"_s);
    EXPECT_TRUE(grades.hasScore());
    for (const QVariant &row : grades.items())
        EXPECT_NE(row.toMap().value(u"name"_s).toString(), u"Итоговая оценка"_s);
    EXPECT_TRUE(grades.scoreLine().startsWith(u"Сумма по заданиям · оценено "_s));

    // The cached items now give the course's score; no request for it.
    const std::size_t asked = moodle->calls().size();
    state::ProviderSubscription subscription;
    const std::shared_ptr<MoodleCourseScoreState> score =
        container->listen(moodleCourseScoreProvider(2102), subscription);
    ASSERT_TRUE(settle([&]() { return score->isReady(); }));
    ASSERT_TRUE(score->score().has_value());
    // The overview and the grades page must show the same text, since both work from the same
    // items.
    EXPECT_EQ(score->score()->label(), grades.scoreLabel());
    EXPECT_EQ(moodle->calls().size(), asked);

    state::ProviderSubscription other;
    // Ready without a score is a proper end state, not a failure and not loading: course 2101 has
    // had no grades loaded in this test.
    const std::shared_ptr<MoodleCourseScoreState> none = container->listen(moodleCourseScoreProvider(2101), other);
    ASSERT_TRUE(settle([&]() { return none->isReady(); }));
    EXPECT_FALSE(none->score().has_value()) << "nothing cached for that course";

    // The course page's cabinet card: no subject linked here, the score, no deadline
    // without the bridge's value; an imported copy shows none.
    EosBridgeModel bridge(*container);
    CourseCabinetCardController card;
    card.setBridge(&bridge);
    card.setCourseId(-3);
    EXPECT_FALSE(card.shown());
    // The same card is given another course, as a reused page would do, and must come back from
    // hidden.
    card.setCourseId(2102);
    EXPECT_TRUE(card.shown());
    // The dash stands in until the score arrives, so the wait is for it to be replaced.
    ASSERT_TRUE(settle([&]() { return card.score() != u"—"_s; }));
    EXPECT_EQ(card.score(), grades.scoreLabel());
    EXPECT_EQ(card.subjectLine(), u"В кабинете: предмет не связан"_s);
    EXPECT_FALSE(card.linked());
    EXPECT_TRUE(card.chip().isEmpty());
    // The deadline line depends on the bridge, which may have obtained a value in the meantime;
    // the text "нет" is certain only without one.
    if (!bridge.hasValue()) {
        EXPECT_EQ(card.deadline(), u"нет"_s);
    }
}

// The pages ------------------------------------------------------------------------------------

TEST_F(PortalDashboardTest, TheTrayOpensTheDashboardAndEveryTabWorksByKeyboardInEveryLook)
{
    showApp();
    ASSERT_TRUE(ElearningDashboardController::open(*container));
    auto *page = top<ElearningDashboardController>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(settle([&]() { return !page->fetching(); }));
    ASSERT_TRUE(shows(u"course-2101"_s));
    // A null item means that the tab has not been created, which is more than being invisible.
    EXPECT_EQ(item(u"eosDeadlinesView"_s), nullptr) << "a tab is built on its first choice";
    EXPECT_EQ(item(u"messengerDashboardScreen"_s), nullptr);
    EXPECT_EQ(item(u"overviewGradesScreen"_s), nullptr);
    EXPECT_TRUE(shows(u"eosNavLabel0"_s));
    EXPECT_FALSE(shows(u"eosNavLabel1"_s)) << "only the chosen item shows its label";

    // The chest (the course hidden on Moodle) and back by the hero tabs.
    page->chooseHeroTab(1);
    ASSERT_TRUE(settle([&]() { return shows(u"course-1902"_s); }));
    EXPECT_FALSE(shows(u"emptyText"_s));
    page->chooseHeroTab(0);

    // Every tab from the bar, by keyboard.
    for (int tab = 1; tab <= 3; ++tab) {
        QQuickItem *navItem = item(u"eosNavItem"_s + QString::number(tab));
        ASSERT_NE(navItem, nullptr);
        // Focus is given with the reason a Tab press has, so the item behaves as it does for a
        // keyboard user; Space then presses it.
        navItem->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        EXPECT_EQ(page->tab(), tab);
    }
    // The loop ends on tab 3, so the grades are on screen while the two tabs opened before must
    // still exist in the background.
    EXPECT_TRUE(shows(u"overviewGradesScreen"_s));
    EXPECT_NE(item(u"eosDeadlinesView"_s), nullptr) << "kept once opened";
    EXPECT_NE(item(u"messengerDashboardScreen"_s), nullptr);
    EXPECT_FALSE(item(u"eosDeadlinesView"_s)->isVisible()) << "a hidden tab does not draw";
    ASSERT_TRUE(settle([&]() { return shows(u"gradeCourse-2101"_s); }));

    // A course of the grades tab opens its grades page; Escape goes back.
    click(item(u"gradeCourse-2102"_s));
    ASSERT_TRUE(settle([&]() { return top<MoodleGradesController>() != nullptr; }));
    ASSERT_TRUE(settle([&]() { return shows(u"gradeItem0"_s); }));
    key(Qt::Key_Escape);
    // Compares the address, so going back must reveal the same portal and not a new one that has
    // lost its state.
    ASSERT_TRUE(settle([&]() { return top<ElearningDashboardController>() == page; }));

    // Deadlines: the tab's own tabs.
    page->selectTab(1);
    ASSERT_TRUE(settle([&]() { return shows(u"deadlineDay0"_s); }));
    auto *deadlines = qobject_cast<EosDeadlinesController *>(page->deadlines());
    ASSERT_NE(deadlines, nullptr);
    deadlines->setTab(2);
    EXPECT_EQ(deadlines->tab(), 2);
    EXPECT_EQ(warningsBesidesPictures(), QStringList());
}

// Scrolled, the buttons at the right of the portal's and a course's header pass under a
// band of the header's colour below the window's own buttons, never under those buttons.
TEST_F(PortalDashboardTest, HeadersScrollUnderABandNotUnderTheWindowsButtons)
{
    ElearningDashboardController *portal = showPortal();
    ASSERT_NE(portal, nullptr);
    // Items live in different parents; only rectangles in scene coordinates can be compared with
    // each other.
    const auto sceneRect = [](QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
    // The union also covers whatever lies between the minimize and the close button, so that area
    // counts as taken too.
    const QRectF windowButtons = sceneRect(item(u"minimizeButton"_s)).united(sceneRect(item(u"closeButton"_s)));
    const qreal stripBottom = sceneRect(item(u"titleStrip"_s)).bottom();

    // The steps run in this order on one window: the portal is measured first, and the course is
    // then opened from it.
    const struct {
        const char *page;
        QString list, band, button;
        std::function<void()> open;
    } pages[] = {
        {"the portal", u"courseList"_s, u"courseListBand"_s, u"moreButton"_s, [] {}},
        {"a course", u"sectionList"_s, u"sectionListBand"_s, u"refreshButton"_s, [&] {
             portal->openCourse(0);
             ASSERT_TRUE(settle([&]() { return shows(u"sectionList"_s) && shows(u"refreshButton"_s); }));
         }},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.page);
        page.open();
        (void)harness->grab();
        QQuickItem *list = item(page.list);
        QQuickItem *band = item(page.band);
        QQuickItem *button = item(page.button);
        ASSERT_TRUE(list && band && button);
        // Searched inside the list rather than the whole window, so that the course's step cannot
        // pick up the portal's header.
        QQuickItem *hero = kelmor::testing::QmlHarness::findInItemTree(list, u"heroCard"_s);
        ASSERT_NE(hero, nullptr);
        EXPECT_GE(sceneRect(button).top(), stripBottom) << "at rest the header's buttons lie below the strip";
        EXPECT_DOUBLE_EQ(sceneRect(band).bottom(), sceneRect(hero).top()) << "the band and the header meet";
        // With equal colours and touching edges the band looks like a part of the header, so
        // content sliding under it seems to vanish into the header.
        EXPECT_EQ(band->property("color"), hero->property("color"));

        // Scrolls by what brings the button's bottom edge to half the strip's bottom. With the
        // strip ending at 40 and the button at 100 the list moves by 80, and the button's bottom
        // lands at 20, so its top is above the strip's lower edge.
        list->setProperty("contentY", list->property("contentY").toReal()
                                          + sceneRect(button).bottom() - stripBottom / 2);
        (void)harness->grab();
        // Without this the checks below would also pass on a list that had not moved.
        ASSERT_LT(sceneRect(button).top(), stripBottom) << "scrolled as far as the strip";
        // The two checks belong together: clipping keeps the rows inside the list's rectangle, and
        // that rectangle must not touch the window's buttons.
        EXPECT_TRUE(list->clip());
        EXPECT_FALSE(sceneRect(list).intersects(windowButtons)) << "nothing of the list lies under the window's buttons";
    }
    EXPECT_EQ(warningsBesidesPictures(), QStringList());
}

// The portal left at its top is at its top again when the reader comes back from a course,
// whatever its header did while the course was shown.
TEST_F(PortalDashboardTest, TheCourseListIsAtItsTopAgainAfterACourse)
{
    ElearningDashboardController *portal = showPortal();
    ASSERT_NE(portal, nullptr);
    QQuickItem *list = item(u"courseList"_s);
    ASSERT_NE(list, nullptr);
    // A ListView may shift its origin when its header or rows change size, so contentY alone is
    // not the distance from the top; the difference to originY is.
    const auto fromTop = [&] { return list->property("contentY").toReal() - list->property("originY").toReal(); };
    ASSERT_EQ(fromTop(), 0);
    // The second round leaves a list that has already been returned to once, which catches a shift
    // that builds up between visits.
    for (int course = 0; course < 2; ++course) {
        SCOPED_TRACE(course);
        portal->openCourse(course);
        ASSERT_TRUE(settle([&]() { return shows(u"sectionList"_s); }));
        key(Qt::Key_Escape);
        ASSERT_TRUE(settle([&]() { return top<ElearningDashboardController>() == portal && shows(u"course-2101"_s); }));
        EXPECT_EQ(fromTop(), 0);
    }
    EXPECT_EQ(warningsBesidesPictures(), QStringList());
}

TEST_F(PortalDashboardTest, EveryTabInEveryLook)
{
    // An imported copy gives the chest a card of its own; its id is negative, so the item's name
    // reads "course--5".
    saveCourse(-5, u"Импортированный курс"_s);
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        start();
        ASSERT_TRUE(loaded());
        showPage(u"ElearningDashboardScreen.qml"_s, dashboard.get(), look);
        ASSERT_TRUE(shows(u"course-2101"_s));
        // Without animations a screenshot cannot catch a transition halfway and differ from run to
        // run.
        harness->reduceMotion();
        keepScreenshot(harness->grab(), u"portal-courses"_s, look);
        dashboard->chooseHeroTab(1);
        ASSERT_TRUE(shows(u"course--5"_s));
        keepScreenshot(harness->grab(), u"portal-chest"_s, look);
        dashboard->chooseHeroTab(0);
        for (int tab = 1; tab <= 3; ++tab) {
            // The first grab makes the newly chosen tab appear, the events then deliver what it
            // has asked for, and only the second grab is kept.
            dashboard->selectTab(tab);
            (void)harness->grab();
            drainEvents();
            keepScreenshot(harness->grab(), u"portal-tab%1"_s.arg(tab), look);
        }
        EXPECT_EQ(warningsBesidesPictures(), QStringList());
        // The scene goes before the controller it shows, and both before the next look starts.
        harness.reset();
        dashboard.reset();
    }
}

// The header's "⋮" menu, by keyboard alone: Enter opens it, the arrows move its highlight,
// Escape closes it and gives the keyboard back to the button; open, it lies whole inside
// the window on the theme's surface, every entry unclipped, in every look. Enter on an
// entry opens its section.
TEST_F(PortalDashboardTest, TheMoreMenuWorksByKeyboardInEveryLook)
{
    // Waits for both properties because a closing menu is no longer "opened" while its exit
    // animation still shows it. Each try renders a frame, which lets the animation move on.
    const auto opened = [&](QObject *menu, bool wanted) {
        return runUntil([&] {
            (void)harness->grab();
            return menu->property("opened").toBool() == wanted && menu->property("visible").toBool() == wanted;
        });
    };
    // Tabs' way onto the "⋮" button, then `k`: the menu once open, else nullptr.
    const auto openMenuWith = [&](Qt::Key k) -> QObject * {
        QQuickItem *button = item(u"moreButton"_s);
        // The menu is a popup and not a visual item, so it is not in the item tree and is looked
        // up among the button's child objects.
        auto *menu = button ? button->findChild<QObject *>(u"moreMenu"_s) : nullptr;
        if (!menu)
            return nullptr;
        button->forceActiveFocus(Qt::TabFocusReason);
        key(k);
        return opened(menu, true) ? menu : nullptr;
    };
    const QStringList entries{u"menuSaved"_s, u"menuImport"_s, u"menuFiles"_s};
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        start();
        ASSERT_TRUE(loaded());
        showPage(u"ElearningDashboardScreen.qml"_s, dashboard.get(), look);
        harness->reduceMotion();
        QObject *menu = openMenuWith(Qt::Key_Return);
        ASSERT_NE(menu, nullptr);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        // Nothing is highlighted when the menu opens: the first Down goes to entry 0 and the
        // second to entry 1. The Up that follows returns to 0.
        EXPECT_EQ(menu->property("currentIndex").toInt(), 1);
        QQuickItem *highlighted = item(u"menuImport"_s);
        ASSERT_NE(highlighted, nullptr);
        EXPECT_TRUE(highlighted->property("highlighted").toBool());
        key(Qt::Key_Up);
        EXPECT_EQ(menu->property("currentIndex").toInt(), 0);
        const QImage image = harness->grab();
        keepScreenshot(image, u"portal-more-menu"_s, look);

        auto *background = menu->property("background").value<QQuickItem *>();
        ASSERT_NE(background, nullptr);
        const QRectF box = background->mapRectToScene(QRectF(0, 0, background->width(), background->height()));
        // The allowed area is the window less 4 units on each side.
        EXPECT_TRUE(QRectF(4, 4, look.width - 8, look.height - 8).contains(box))
            << "the whole menu inside the window, clear of its edges";
        // The surface beside the entries, within a step of each channel: a loaded machine
        // can draw the last frame of the entry fade a hair short of opaque.
        const QRgb surface = KelmTheme::make(look.dark, look.terminal).colors.surface.rgb();
        // The point lies 3 units inside the left edge at half the height, where no entry is drawn
        // and the bare surface shows.
        const QRgb drawn = image.pixel(background->mapToScene(QPointF(3, background->height() / 2)).toPoint());
        EXPECT_LE(std::abs(qRed(drawn) - qRed(surface)) + std::abs(qGreen(drawn) - qGreen(surface))
                      + std::abs(qBlue(drawn) - qBlue(surface)),
                  6)
            << std::hex << drawn << " on the surface " << surface;
        for (const QString &name : entries) {
            SCOPED_TRACE(name.toStdString());
            QQuickItem *entry = item(name);
            ASSERT_NE(entry, nullptr);
            // The implicit width is what the entry needs for its whole text, so a larger one than
            // the actual width would mean cut words.
            EXPECT_LE(entry->implicitWidth(), entry->width()) << "the entry's text is not cut";
            EXPECT_TRUE(box.contains(entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()))));
        }

        key(Qt::Key_Escape);
        ASSERT_TRUE(opened(menu, false));
        QQuickItem *button = item(u"moreButton"_s);
        EXPECT_TRUE(button->hasActiveFocus()) << "the keyboard is back on the button";
        EXPECT_TRUE(button->property("visualFocus").toBool()) << "and its ring shows";
        EXPECT_EQ(warningsBesidesPictures(), QStringList());
        harness.reset();
        dashboard.reset();
    }

    // Picked with Enter in the application: the entry's section opens.
    showApp();
    ASSERT_TRUE(ElearningDashboardController::open(*container));
    auto *portal = top<ElearningDashboardController>();
    ASSERT_NE(portal, nullptr);
    ASSERT_TRUE(settle([&]() { return !portal->fetching(); }));
    QObject *menu = openMenuWith(Qt::Key_Space);
    ASSERT_NE(menu, nullptr);
    // Three presses from a menu without highlight reach index 2, the files entry.
    for (int down = 0; down < 3; ++down)
        key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(opened(menu, false));
    EXPECT_TRUE(settle([&]() { return top<PrivateFilesController>() != nullptr; })) << "Личные файлы opened";
    EXPECT_EQ(warningsBesidesPictures(), QStringList());
}

// A section opened from the header's "⋮" menu holds the keyboard as soon as the menu has
// closed, picked with the keyboard or with the mouse: Escape goes back at once, with no Tab
// first, and no ring shows until the keyboard moves on; Tab then goes into the section.
// Back on the portal the "⋮" button holds the keyboard again, with its ring when the
// keyboard had opened the menu.
TEST_F(PortalDashboardTest, ASectionOpenedFromTheMoreMenuHoldsTheKeyboardAtOnce)
{
    installSavedCoursesAccess(*container, [](state::ProviderContainer &c, bool startImport) {
        return SavedCoursesController::open(c, startImport);
    });
    // The provider may already hold a value from before the installation; invalidating it makes
    // the next read use the opener installed above.
    container->invalidate(savedCoursesAccessProvider);
    showApp();
    ASSERT_TRUE(ElearningDashboardController::open(*container));
    auto *portal = top<ElearningDashboardController>();
    ASSERT_NE(portal, nullptr);
    ASSERT_TRUE(settle([&]() { return !portal->fetching(); }));
    QQuickWindow &window = harness->window();
    // `downs` counts from a menu with no highlight, so 1 reaches the first entry and 3 the last.
    // The mouse rows click the entry and do not use it. The last row repeats the one before with a
    // Tab after the section opens.
    const struct {
        const char *entry;
        int downs;
        QString route;
        bool byKeyboard;
        bool tabFirst;
    } cases[] = {
        {"menuSaved", 0, routes::savedCourses, false, false},
        {"menuFiles", 0, routes::privateFiles, false, false},
        {"menuSaved", 1, routes::savedCourses, true, false},
        {"menuFiles", 3, routes::privateFiles, true, false},
        {"menuFiles", 3, routes::privateFiles, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + (c.byKeyboard ? " by keyboard" : " by mouse") + (c.tabFirst ? ", Tab" : ""));
        QQuickItem *button = item(u"moreButton"_s);
        ASSERT_NE(button, nullptr);
        auto *menu = button->findChild<QObject *>(u"moreMenu"_s);
        ASSERT_NE(menu, nullptr);
        if (c.byKeyboard) {
            // Onto the button from the next stop, as Shift+Tab brings the keyboard there.
            button->forceActiveFocus();
            key(Qt::Key_Tab);
            key(Qt::Key_Backtab);
            ASSERT_TRUE(button->property("visualFocus").toBool());
            key(Qt::Key_Return);
        } else {
            click(button);
        }
        ASSERT_TRUE(settle([&] { return menu->property("opened").toBool(); }));
        if (c.byKeyboard) {
            for (int down = 0; down < c.downs; ++down)
                key(Qt::Key_Down);
            key(Qt::Key_Return);
        } else {
            click(item(QString::fromLatin1(c.entry)));
        }
        // Both must hold: the route can change while the menu is still fading out, and until it is
        // gone the keyboard may belong to it.
        ASSERT_TRUE(settle([&] { return !menu->property("visible").toBool() && navigator->currentRoute() == c.route; }));
        drainEvents();
        (void)harness->grab();
        EXPECT_TRUE(topPageHoldsTheKeyboard());
        if (c.tabFirst) {
            key(Qt::Key_Tab);
            EXPECT_NE(kelmor::testing::focusedStop(window, topPage()), nullptr) << "Tab goes into the section";
        }
        key(Qt::Key_Escape);
        ASSERT_TRUE(settle([&] { return navigator->currentRoute() == routes::elearningDashboard; }));
        drainEvents();
        (void)harness->grab();
        // The pointer taken before the section opened is still used here, because the portal stays
        // alive beneath it.
        EXPECT_TRUE(button->hasActiveFocus()) << "back on the button, not with " << window.activeFocusItem();
        EXPECT_EQ(button->property("visualFocus").toBool(), c.byKeyboard);
    }
    EXPECT_EQ(warningsBesidesPictures(), QStringList());
}

// The bar's counts stand beside their glyphs and never cover them, nor the chosen item's
// label, in every look and with short and long counts; the picture shows the messages'
// count beside the chosen item's and beside an idle one's.
TEST(EosNavBarTest, ACountNeverCoversItsGlyphNorTheChosenLabel)
{
    const auto sceneRect = [](QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
    // What the glyph draws, in the window.
    const auto inkOf = [](QQuickItem *glyph) {
        const QRectF tight = QFontMetricsF(glyph->property("font").value<QFont>())
                                 .tightBoundingRect(glyph->property("text").toString());
        return tight.translated(glyph->mapToScene(QPointF(0, glyph->baselineOffset())));
    };
    // One, two and three digits are tried, each with the messages tab chosen, and the short and
    // the long count also with another tab chosen. The number feeds both badges, so the deadlines
    // are tested with the same widths.
    const struct {
        int unread, chosen;
    } cases[] = {{4, 0}, {4, 2}, {37, 2}, {120, 0}, {120, 2}};
    for (const Look &look : kLooks) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(look.name) + " unread " + std::to_string(c.unread) + " chosen "
                         + std::to_string(c.chosen));
            kelmor::testing::QmlHarness harness(look.width, look.height);
            QQuickItem *root = harness.load(
                QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/EosNavBarHost.qml")).toString(),
                {{u"dark"_s, look.dark},
                 {u"terminal"_s, look.terminal},
                 {u"index"_s, c.chosen},
                 {u"deadlineCount"_s, c.unread},
                 {u"unreadCount"_s, c.unread}});
            ASSERT_NE(root, nullptr) << harness.errors().toStdString();
            const QImage image = harness.grab();
            for (int tab : {1, 2}) {
                QQuickItem *badge = harness.find(u"eosNavBadge"_s + QString::number(tab));
                QQuickItem *glyph = harness.find(u"eosNavGlyph"_s + QString::number(tab));
                ASSERT_TRUE(badge && glyph);
                ASSERT_TRUE(badge->isVisible());
                EXPECT_FALSE(sceneRect(badge).intersects(inkOf(glyph))) << "tab " << tab;
                QQuickItem *label = harness.find(u"eosNavLabel"_s + QString::number(tab));
                // Only the chosen item shows its label, so for the other tab there is nothing the
                // badge could cover.
                if (label->isVisible()) {
                    // Uses the size of the painted words, as the label's item may be wider than
                    // its text.
                    const QRectF words(label->mapToScene(QPointF(0, 0)),
                                       QSizeF(label->property("contentWidth").toReal(),
                                              label->property("contentHeight").toReal()));
                    EXPECT_FALSE(sceneRect(badge).intersects(words)) << "tab " << tab;
                }
                // Keeping clear of the glyph must not be achieved by pushing the badge out of its
                // own item, where it would seem to belong to the neighbour.
                EXPECT_TRUE(sceneRect(harness.find(u"eosNavItem"_s + QString::number(tab))).contains(sceneRect(badge)))
                    << "tab " << tab;
            }
            // The name carries both the chosen tab and the count, so no case overwrites the
            // picture of another.
            keepScreenshot(image, u"portal-nav-badges-chosen%1-%2"_s.arg(c.chosen).arg(c.unread), look);
        }
    }
}
