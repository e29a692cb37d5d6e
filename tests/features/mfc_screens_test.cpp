// The service centre's screens offscreen: the section with its two tabs, the form of a
// service and one application's page, over the fake cabinet on loopback, the cabinet's
// value store on disk and the signed-in demo student.

#include "app_sections.h"
#include "core/navigation/navigator.h"
#include "core/theme/kelm_motion.h"
#include "core/navigation/routes.h"
#include "core/navigation/section_registry.h"
#include "core/widgets/snack_bars.h"
#include "features/dmr/dmr_api_client.h"
#include "core/platform/file_opener.h"
#include "core/platform/file_share_service.h"
#include "core/storage/app_storage_paths.h"
#include "core/utils/file_paths.h"
#include "features/mfc/mfc_application_controller.h"
#include "features/mfc/mfc_controller.h"
#include "features/mfc/mfc_service_form_controller.h"
#include "sandbox/services/dmr_fake.h"

#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/dmr_sign_in_double.h"
#include "support/fake_save_path_dialog.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/recording_url_opener.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace kelmor;
using kelmor::sandbox::DmrFake;
using kelmor::testing::kLooks;
using kelmor::testing::drainEvents;
using kelmor::testing::Look;
using kelmor::testing::runUntil;
using kelmor::testing::TimetableSession;
using Answer = DmrFake::Answer;
using namespace Qt::Literals::StringLiterals;

namespace {

// requestsTo compares these addresses with the recorded path as whole strings, so the closing
// slash, or its absence, counts. The catalogue's address ends in one and the list's does not.
const std::string kCatalogueAddress = "/mfc/GetCategoriesAndApplicationTypes/";
const std::string kListAddress = "/mfc/application/GetAll";
// Creating a draft is a POST to exactly this path. The later send goes to a longer path, this one
// plus the draft's id and "/Send", so counting requests here counts drafts and leaves sends out.
const std::string kDraftAddress = "/mfc/application/";
const QString kNoCabinet = u"Нет соединения с новым ЛКС. Доступны сохранённые данные."_s;
// Service 0 of the fake catalogue: the tests that open the first card expect this name and this
// id. Its form has a number of copies as field 0 and a place of presentation as field 1, and both
// must be filled before it saves.
const MfcService kCertificateForm{u"4b5c6d7e-8f9a-4b0c-8d1e-2f3a4b5c6d7e"_s, u"Справка об обучении"_s, u"Справки"_s};
// A service whose form holds a file field at index 3, a kind the page cannot fill, so the whole
// form is blocked.
const MfcService kAidForm{u"1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"_s, u"Заявление на материальную помощь"_s,
                              u"Заявления"_s};

// A form with one field of every kind the page edits, and two it cannot.
const char *const kEveryEditor = R"({
    "externalId": "every",
    "basicSettings": {"dictTypeReceiptIds": ["receipt-1"]},
    "tabs": [{"groupProperties": [{"properties": [
        {"id": "text", "name": "Место предъявления", "propertyTypeEnum": 1, "required": true, "isEditableForAll": true,
         "tooltip": "Например: по месту работы родителей"},
        {"id": "lines", "name": "Комментарий", "propertyTypeEnum": 2, "isEditableForAll": true},
        {"id": "count", "name": "Количество экземпляров", "propertyTypeEnum": 3, "required": true, "isEditableForAll": true},
        {"id": "day", "name": "Дата", "propertyTypeEnum": 4, "required": true, "isEditableForAll": true},
        {"id": "language", "name": "Язык", "required": true, "isEditableForAll": true,
         "dictProperty": {"propertyTypeEnum": 7, "dict": {"dictValues": [{"id": "ru", "name": "Русский"}, {"id": "en", "name": "Английский"}]}}},
        {"id": "grounds", "name": "Основания", "required": true, "isEditableForAll": true,
         "dictProperty": {"propertyTypeEnum": 8, "dict": {"dictValues": [{"id": "g1", "name": "Первое"}, {"id": "g2", "name": "Второе"}]}}},
        {"id": "budget", "name": "Бюджет", "propertyTypeEnum": 5, "required": true, "isEditableForAll": true},
        {"id": "none", "name": "Пустой список", "propertyTypeEnum": 8, "required": true, "isEditableForAll": true}
    ]}]}]})";
// The id is what the constructor's address ends with, so a test has to give the fake kEveryEditor
// for ".../every/" before it shows this service.
const MfcService kEveryService{u"every"_s, u"Справка обо всём"_s, u"Справки"_s};

// The base of the screen tests. SetUp starts a fake cabinet and points the session's container at
// it; a show function then puts one page into a new harness, the test acts on it through clicks
// and keys, and checks what the page shows, which requests the cabinet recorded and which messages
// came up. Loads are asynchronous: after an action that starts one, a test waits with runUntil
// before it reads the result.
class MfcScreensTest : public ::testing::Test {
protected:
    // The order matters. The fake's answers are installed before the server starts, the base
    // address is asked for once it runs, and the client's override is registered before a test
    // reads the repository, so that the pages talk to the fake.
    void SetUp() override
    {
        session = std::make_unique<TimetableSession>();
        fake = DmrFake::install(dmr);
        ASSERT_TRUE(dmr.start());
        signIn.fake = fake;
        const QUrl base(QString::fromStdString(dmr.baseUrl()));
        auto *container = session->container.get();
        // The factory may run long after SetUp has returned, so `base`, a local, is captured by
        // value, while signIn is reached through `this` and has to live as long as the container
        // does. TearDown drops the container with the session while signIn is still there.
        container->overrideWith<DmrApiClient>(dmrApiClientProvider, [this, base](state::ProviderContainer &c) {
            return kelmor::testing::dmrClientSignedInBy(signIn, c.read(sessionScopeProvider), session->scheduler, base);
        });
        snackBars = container->read(snackBarsProvider);
        // Each message as it shows: fake time may take it away again while a test waits.
        QObject::connect(snackBars.get(), &SnackBars::currentChanged, snackBars.get(), [this] {
            // The signal also tells of a message going away. Without this check such a change
            // would add an entry with no message behind it.
            if (snackBars->showing())
                snacks << snackBars->text();
        });
    }

    void TearDown() override
    {
        // The page goes before the session, because its controllers were built from the session's
        // container and may still use it while they are torn down.
        harness.reset();
        session.reset();
    }

    // The section as the shell shows it, in a frame with the shell's insets.
    MfcController *showSection(const Look &look = kLooks[0])
    {
        // Dropped before the new one is made: a plain assignment would build the new window first
        // and have two of them alive at once. Pointers to items and section controllers from an
        // earlier show must not be used after this.
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        // The QML is read from the source tree through a path fixed when the test is compiled, so
        // the sources have to be in place when it runs. The look reaches the host as initial
        // properties.
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and cannot stand in
        // a function that returns a pointer. A missing page is therefore reported here and handed
        // on as null.
        EXPECT_NE(root, nullptr) << harness->errors();
        QQuickItem *frame = item(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        // The page is created through the same registration as in the app, with the host's frame
        // as its parent. The registry itself is needed just for this call.
        QQuickItem *page = frame ? sections.createPage(u"mfc"_s, *session->container, frame) : nullptr;
        EXPECT_NE(page, nullptr);
        if (!page)
            return nullptr;
        // Nothing lays the page out in its parent here, so it gets the frame's size by hand, and
        // the grab that follows draws it once. There is no wait for the lists: callers can still
        // see the progress state, and wait with loaded() when they need the data.
        page->setSize(frame->size());
        (void)harness->grab();
        // The controller comes from the page's own property, and the cast gives null if that
        // property holds something else.
        return qobject_cast<MfcController *>(page->property("controller").value<QObject *>());
    }

    // A service's form outside the navigator.
    MfcServiceFormController *showForm(const MfcService &service, const Look &look = kLooks[0])
    {
        // The old page goes first: host() is about to delete the previous controller through
        // `owned`, and no page may still be bound to it then.
        harness.reset();
        // Repository and session scope come from the session's container, so the form's requests
        // reach the fake. snackBars is the one SetUp listens to, which is how takeSnacks sees the
        // form's messages.
        auto *controller = new MfcServiceFormController(
            {session->container->read(mfcRepositoryProvider), session->container->read(sessionScopeProvider),
             snackBars},
            service);
        // host() returns after the first load has ended, so callers can check status() at once.
        // Answers for the form must be in the fake before this point.
        host(u"MfcFormHost.qml"_s, controller, look);
        return controller;
    }

    // A page of `controller` (kept as `owned`) in the host `file` of tests/features/qml,
    // once its first load has ended.
    template <typename Controller>
    void host(const QString &file, Controller *controller, const Look &look)
    {
        // From here the test owns the controller, and QML must not delete it as well. The
        // controller handed in before is deleted by this line, so callers reset the harness
        // beforehand.
        owned.reset(controller);
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/") + file).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(state::cppOwned(controller))},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors();
        // Waits for the load to end and not for it to succeed: an error status ends the wait too,
        // and the test then checks which of them it got. Works for a controller whose status() is
        // "loading" meanwhile.
        EXPECT_TRUE(runUntil([controller] { return controller->status() != u"loading"_s; }));
        (void)harness->grab();
    }

    // True once both lists have left "loading", with data or with an error, so it serves the
    // offline tests as well. It says nothing of a new load that has not begun: right after an
    // action it can still be true for the old lists.
    bool loaded(MfcController *c) const
    {
        return c->applicationsStatus() != u"loading"_s && c->servicesStatus() != u"loading"_s;
    }

    // Searches the whole page by object name. Names inside repeated parts, such as "mfcTextInput"
    // in the fields or "mfcRetry" in the error panels, are not unique; for those, find the field
    // or panel first and go on with below().
    QQuickItem *item(const QString &name) { return harness->find(name); }
    static QQuickItem *below(QQuickItem *parent, const QString &name)
    {
        // A null parent gives null, so lookups can be nested and a missing outer item shows up as
        // a missing inner one.
        return parent ? kelmor::testing::QmlHarness::findInItemTree(parent, name) : nullptr;
    }
    // A missing item gives "<missing>" and not an empty string. An expectation of empty text, as
    // for the blank date field, therefore cannot pass because the item was not found.
    static QString textOf(QQuickItem *found) { return found ? found->property("text").toString() : u"<missing>"_s; }
    QString text(const QString &name) { return textOf(item(name)); }
    bool shows(const QString &name)
    {
        // isVisible() is the effective visibility in Qt Quick: false when a parent is hidden, but
        // true for an item scrolled past the window's edge. An item that does not exist counts as
        // not shown.
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    static bool visible(QQuickItem *found) { return found && found->isVisible(); }
    // A dialog of the page is open.
    QObject *dialog(const QString &name)
    {
        // A popup is a QObject and not an item, so the search by items cannot find it. The page's
        // object tree is looked through first, then the window's.
        if (QObject *found = harness->root()->findChild<QObject *>(name))
            return found;
        return harness->window().findChild<QObject *>(name);
    }
    // Waits for a dialog to finish opening (or closing) and says whether it is open. Its
    // transitions run with the frames the window draws, and offscreen a frame is drawn
    // only when the window is grabbed.
    bool opened(const QString &name) { return opened(dialog(name)); }
    // A Qt Quick popup is "opened" only when visible with no transition running. While it opens or
    // closes it is visible but not opened, and the wait goes on; it ends on fully open or fully
    // hidden. A dialog that has not begun to open gives false at once, so call this after the
    // action that opens it.
    bool opened(QObject *found)
    {
        if (!found)
            return false;
        (void)runUntil([&] {
            (void)harness->grab();
            return found->property("opened").toBool() || !found->property("visible").toBool();
        });
        // The wait's own result is dropped and the property read again, so a transition that does
        // not finish in time gives false.
        return found->property("opened").toBool();
    }
    // An item inside a dialog of the page.
    QQuickItem *inDialog(const QString &dialogName, const QString &name)
    {
        // What a dialog shows hangs below its contentItem and not below the page, so the search
        // starts there. Without the dialog the result is null, which click() reports.
        QObject *found = dialog(dialogName);
        return below(found ? found->property("contentItem").value<QQuickItem *>() : nullptr, name);
    }

    void click(QQuickItem *target)
    {
        // ASSERT ends this helper and not the test that called it; the test runs on with a failure
        // noted.
        ASSERT_NE(target, nullptr);
        (void)harness->grab();
        // A control of the form or the application's page below the window's edge: the
        // page scrolls to it first.
        QQuickItem *form = item(u"mfcForm"_s);
        // A test shows either a form or an application's page, so the second name is tried when
        // the first is absent or does not hold the target. Header buttons and dialog items lie in
        // neither and are clicked where they are.
        if (!form || !form->isAncestorOf(target))
            form = item(u"mfcApplicationBody"_s);
        if (form && form->isAncestorOf(target)) {
            auto *content = form->property("contentItem").value<QQuickItem *>();
            // Measured in the content's coordinates, so the value does not depend on how far the
            // page is scrolled now.
            const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
            // The furthest the page can scroll. Content shorter than the view would give a
            // negative number, and std::clamp is undefined when its upper bound is below the lower
            // one, hence the max with 0.
            const qreal most = std::max<qreal>(0, form->property("contentHeight").toReal() - form->height());
            // Puts the target's top at mid-height. With a view of 600 and content of 1500 the
            // limit is 900: a target at 800 scrolls to 500, one at 100 would need -200 and stays
            // at 0, one at 1400 would need 1100 and stops at 900.
            form->setProperty("contentY", std::clamp<qreal>(top - form->height() / 2, 0, most));
            (void)harness->grab();
        }
        // Worked out after the scroll and the drawn frame, since both move the target within the
        // window.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
        (void)harness->grab();
    }
    void click(const QString &name) { click(item(name)); }
    // Types `text` into the item with the keyboard focus, a key at a time.
    void type(const QString &text)
    {
        for (const QChar c : text) {
            // The character travels as the event's text, which is what a text field inserts, so
            // one key code can stand for every letter, Cyrillic ones included. Space has its own
            // code. Keys that act by their code, such as Enter or Escape, go through key().
            const Qt::Key code = c == u' ' ? Qt::Key_Space : Qt::Key_A;
            QTest::sendKeyEvent(QTest::Press, &harness->window(), code, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, &harness->window(), code, QString(c), Qt::NoModifier);
        }
        (void)harness->grab();
    }
    void key(Qt::Key k)
    {
        // The press goes to the window, which passes it to the item with the focus, so a test has
        // to put the focus where it wants the key to land.
        QTest::keyClick(&harness->window(), k);
        (void)harness->grab();
    }
    // The messages shown since the last call, once each has had its turn.
    QStringList takeSnacks()
    {
        // Dismissing a message lets the next one in line show, and its currentChanged adds it to
        // `snacks`. The list is complete only when nothing shows any more, so it is taken after
        // the loop and left empty for the next call.
        while (snackBars->showing())
            snackBars->dismiss();
        return std::exchange(snacks, {});
    }

    std::size_t requestsTo(const std::string &method, const std::string &path) const
    {
        // Counts from the server's start and is not reset between steps, so tests compare running
        // totals. Method and path both have to match exactly.
        std::size_t n = 0;
        for (const auto &r : dmr.requests())
            n += r.method == method && r.path == path ? 1 : 0;
        return n;
    }

    // Icons painted on a canvas show only in a later frame
    // the window draws: frames are drawn until two in a row are the same.
    void settle()
    {
        // Each new frame is compared with the one before and then takes its place. A page with an
        // animation that does not end has no two equal frames; the wait then runs to its limit and
        // its result is ignored. Use keepScreenshot directly for such a page.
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
        settle();
        const QImage image = harness->grab();
        ASSERT_FALSE(image.isNull());
        kelmor::testing::keepScreenshot(image, prefix, look);
    }

    std::unique_ptr<TimetableSession> session;
    // Keeps the requests it received for requestsTo. Stopping it is how a test makes the cabinet
    // unreachable while the client keeps its address.
    sandbox::FakeService dmr{"dmr", "127.0.0.3"};
    // Answers are set per method and path, and a later answerWith for the same pair replaces the
    // earlier one. Set the answer before the action that asks for it.
    std::shared_ptr<DmrFake> fake;
    kelmor::testing::DmrSignInDouble signIn;
    // Held here as well as by the container, so messages can still be taken after a page has gone.
    std::shared_ptr<SnackBars> snackBars;
    QStringList snacks;
    // Null until a test shows a page. The item, dialog and key helpers use it unchecked, so they
    // may be called only after a show function.
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    // The controller of a page shown through host(). The section makes its own controller and
    // leaves this one alone.
    std::unique_ptr<QObject> owned;
};

TEST_F(MfcScreensTest, WithoutNetworkOrCopiesBothTabsShowTheFailure)
{
    // The cabinet is not reachable, and nothing was saved before.
    dmr.stop();
    // The server is stopped before the first page is shown, so the client has neither an answer
    // nor a saved copy to fall back on.
    MfcController *mfc = showSection();
    ASSERT_NE(mfc, nullptr);
    EXPECT_TRUE(shows(u"mfcApplicationsProgress"_s));
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    (void)harness->grab();
    EXPECT_TRUE(shows(u"mfcApplicationsError"_s));
    EXPECT_EQ(textOf(below(item(u"mfcApplicationsError"_s), u"mfcErrorMessage"_s)), kNoCabinet);
    EXPECT_TRUE(visible(below(item(u"mfcApplicationsError"_s), u"mfcRetry"_s)));
    screenshot(u"mfc-offline"_s, kLooks[0]);

    click(u"heroTab1"_s);
    EXPECT_TRUE(shows(u"mfcServicesError"_s));
    EXPECT_EQ(textOf(below(item(u"mfcServicesError"_s), u"mfcErrorMessage"_s)), kNoCabinet);
    // Only the applications tab offers the retry. That one button has to load the catalogue as
    // well, which the second half of the test checks from tab 0.
    EXPECT_FALSE(visible(below(item(u"mfcServicesError"_s), u"mfcRetry"_s)));

    // "Повторить" loads both lists again.
    click(u"heroTab0"_s);
    click(below(item(u"mfcApplicationsError"_s), u"mfcRetry"_s));
    EXPECT_TRUE(shows(u"mfcApplicationsProgress"_s));
    // Read straight after the click and before the next wait: the state has to change at once,
    // while the answer is still to come.
    EXPECT_EQ(mfc->servicesStatus(), u"loading"_s);
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    EXPECT_EQ(mfc->applicationsError(), kNoCabinet);
    EXPECT_EQ(mfc->servicesError(), kNoCabinet);
}

TEST_F(MfcScreensTest, OfflineTheSavedListsShowWithoutANotice)
{
    // This first load runs with the server up, because it is what saves the copies the offline
    // refresh falls back on.
    MfcController *mfc = showSection();
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    ASSERT_EQ(mfc->applicationsStatus(), u"data"_s);
    // Taken from the first load, so the test asks for the same number of applications after the
    // refresh and does not depend on how many the fake has.
    const int applications = int(mfc->applications().size());
    dmr.stop();
    mfc->refresh();
    // This wait proves something only if refresh() sets "loading" before it returns; otherwise
    // loaded() would accept the old lists.
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    (void)harness->grab();
    EXPECT_EQ(mfc->applicationsStatus(), u"data"_s);
    EXPECT_EQ(mfc->applications().size(), applications);
    EXPECT_EQ(mfc->services().size(), 4);
    EXPECT_TRUE(shows(u"mfcApplication0"_s));
    EXPECT_FALSE(shows(u"mfcApplicationsError"_s));
}

TEST_F(MfcScreensTest, EveryRefreshReloadsBothListsWhicheverTabIsShown)
{
    MfcController *mfc = showSection();
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    // The starting point of the running totals: the first load makes 1 of each, the header's
    // button 2, the first F5 3, the F5 that fetches the empty list 4 and the pull 5.
    EXPECT_EQ(requestsTo("POST", kListAddress), 1u);
    EXPECT_EQ(requestsTo("GET", kCatalogueAddress), 1u);

    // The header's button on the catalogue tab.
    click(u"heroTab1"_s);
    click(u"mfcRefresh"_s);
    EXPECT_TRUE(shows(u"mfcServicesProgress"_s));
    EXPECT_EQ(mfc->applicationsStatus(), u"loading"_s);
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    EXPECT_EQ(requestsTo("POST", kListAddress), 2u);
    EXPECT_EQ(requestsTo("GET", kCatalogueAddress), 2u);

    // F5 on the applications tab.
    click(u"heroTab0"_s);
    key(Qt::Key_F5);
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    EXPECT_EQ(requestsTo("POST", kListAddress), 3u);
    EXPECT_EQ(requestsTo("GET", kCatalogueAddress), 3u);

    // Pulling the empty list down.
    fake->answerWith("POST", kListAddress, Answer::of(200, R"({"applications": [], "totalCount": 0})"));
    // The fourth load, without an expectation of its own on the totals. It is here to bring in the
    // empty list, which must still be one that can be pulled.
    key(Qt::Key_F5);
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    (void)harness->grab();
    EXPECT_TRUE(shows(u"mfcApplicationsEmpty"_s));
    QQuickItem *list = item(u"mfcApplicationList"_s);
    const QPoint start = list->mapToScene(QPointF(list->width() / 2, 40)).toPoint();
    QTest::mousePress(&harness->window(), Qt::LeftButton, {}, start);
    // Thirty moves of 10 up to 300, and not one jump: a flickable takes the drag over once the
    // pointer has passed a threshold and needs further moves to follow it.
    for (int dy = 10; dy <= 300; dy += 10)
        QTest::mouseMove(&harness->window(), start + QPoint(0, dy));
    QTest::mouseRelease(&harness->window(), Qt::LeftButton, {}, start + QPoint(0, 300));
    // The count is waited for together with loaded(), which alone would still be true for the
    // lists of the fourth load before the pull has started the fifth.
    ASSERT_TRUE(runUntil([&] { return requestsTo("GET", kCatalogueAddress) == 5u && loaded(mfc); }));
    EXPECT_EQ(requestsTo("POST", kListAddress), 5u);
}

TEST_F(MfcScreensTest, CardsShowTitleStatusMarkAndCount)
{
    // The two cards differ in each point under test. The first has an empty type name, so its
    // number makes the title "Заявка 15"; it is ready, has 3 notifications and an id. The second
    // has a type name, is in progress, has 0 notifications, so no badge, and lacks an id, so it
    // cannot be opened.
    fake->answerWith("POST", kListAddress, Answer::of(200, R"({"applications": [
        {"id": "a1", "number": "15", "type": {"name": ""}, "category": {"name": "Справки"}, "status": 8, "notificationCount": 3},
        {"number": "16", "type": {"name": "Справка в военкомат"}, "category": {"name": "Справки"}, "status": 3, "notificationCount": 0}
    ]})"));
    MfcController *mfc = showSection();
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    (void)harness->grab();
    QQuickItem *ready = item(u"mfcApplication0"_s);
    EXPECT_EQ(textOf(below(ready, u"mfcApplicationTitle"_s)), u"Заявка 15"_s);
    EXPECT_EQ(textOf(below(ready, u"mfcApplicationSubtitle"_s)), u"Готово\nСправки"_s);
    EXPECT_EQ(below(ready, u"mfcApplicationIcon"_s)->property("name").toString(), u"check"_s);
    EXPECT_TRUE(visible(below(ready, u"mfcApplicationCount"_s)));
    EXPECT_EQ(textOf(below(ready, u"mfcApplicationCountText"_s)), u"3"_s);
    QQuickItem *working = item(u"mfcApplication1"_s);
    EXPECT_EQ(textOf(below(working, u"mfcApplicationTitle"_s)), u"Справка в военкомат"_s);
    EXPECT_EQ(textOf(below(working, u"mfcApplicationSubtitle"_s)), u"В работе\nСправки"_s);
    EXPECT_EQ(below(working, u"mfcApplicationIcon"_s)->property("name").toString(), u"description"_s);
    EXPECT_FALSE(visible(below(working, u"mfcApplicationCount"_s)));
    EXPECT_EQ(mfc->applications()[0].toMap()[u"openable"_s], true);
    EXPECT_EQ(mfc->applications()[1].toMap()[u"openable"_s], false);

    click(u"heroTab1"_s);
    QQuickItem *first = item(u"mfcService0"_s);
    EXPECT_EQ(textOf(below(first, u"mfcServiceName"_s)), u"Справка об обучении"_s);
    EXPECT_EQ(textOf(below(first, u"mfcServiceCategory"_s)), u"Справки"_s);
}

TEST_F(MfcScreensTest, CardsOpenTheFormAndTheApplicationAsPages)
{
    fake->answerWith("POST", kListAddress, Answer::of(200, R"({"applications": [
        {"id": "a1", "number": "15", "type": {"name": "Справка"}, "status": 2}, {"number": "16", "status": 1}]})"));
    // The whole app's window is loaded here and not the section host, since pages opened from a
    // card are pushed on the app's own stack.
    harness = std::make_unique<kelmor::testing::QmlHarness>();
    ASSERT_NE(harness->load(u"KelmorApp.qml"_s), nullptr) << harness->errors();
    const std::shared_ptr<Navigator> navigator = session->container->read(navigatorProvider);
    // Has to come before the first open: the navigator pushes pages on this stack.
    navigator->attach(item(u"rootStack"_s));
    // A controller of the test's own, so that openApplication and openService can be called by
    // index without a section page on the screen.
    MfcController mfc(*session->container);
    ASSERT_TRUE(runUntil([&] { return loaded(&mfc); }));

    // An application without an id stays closed.
    mfc.openApplication(1);
    // Depth 0 means nothing was pushed. Index 1 is the application that came without an id, so
    // there is no page to ask the cabinet for.
    EXPECT_EQ(navigator->depth(), 0);
    mfc.openApplication(0);
    EXPECT_EQ(navigator->currentRoute(), routes::mfcApplication);
    navigator->pop();

    mfc.openService(0);
    EXPECT_EQ(navigator->currentRoute(), routes::mfcServiceForm);
    // Shows that card 0 was turned into the right service: the id in the constructor's address is
    // that of the first catalogue entry. The closing slash belongs to the address.
    ASSERT_TRUE(runUntil([&] { return requestsTo("GET", "/mfc/applicationConstructor/" + kCertificateForm.id.toStdString() + "/") == 1; }));
    (void)harness->grab();
    EXPECT_EQ(text(u"mfcFormTitle"_s), u"Справка об обучении"_s);
    click(u"backButton"_s);
    EXPECT_EQ(navigator->depth(), 0);
}

TEST_F(MfcScreensTest, EachEditorChecksOnlyWhenSaving)
{
    // Set before showForm, which loads the form at once and returns when that load has ended.
    fake->answerWith("GET", "/mfc/applicationConstructor/every/", Answer::of(200, kEveryEditor));
    MfcServiceFormController *form = showForm(kEveryService);
    ASSERT_EQ(form->status(), u"data"_s);
    // Fields 6 and 7 show a notice in place of an editor, yet they do not block the form. The aid
    // form with its file field, in a later test, is blocked.
    EXPECT_FALSE(form->blocked());
    struct Editor {
        const char *field;
        const char *control; // the editor's item, or the not-supported notice
        QString notice;
    };
    // In the order of the form's properties. Types 1 to 3 share the text input. Type 8 is there
    // twice: with two dictionary values it shows the card for several choices, and without a
    // dictionary it falls to the notice, named by its kind.
    const Editor editors[] = {
        {"mfcField0", "mfcTextInput", {}},
        {"mfcField1", "mfcTextInput", {}},
        {"mfcField2", "mfcTextInput", {}},
        {"mfcField3", "mfcDateInput", {}},
        {"mfcField4", "mfcChoiceInput", {}},
        {"mfcField5", "mfcSeveralCard", {}},
        {"mfcField6", "mfcUnsupportedNotice", u"Тип поля «неподдерживаемый» пока не поддержан"_s},
        {"mfcField7", "mfcUnsupportedNotice", u"Тип поля «мультисписок» пока не поддержан"_s},
    };
    for (const Editor &e : editors) {
        SCOPED_TRACE(e.field);
        // The control is looked up inside its own field, so the right editor in the wrong field
        // does not pass.
        QQuickItem *control = below(item(QString::fromLatin1(e.field)), QString::fromLatin1(e.control));
        ASSERT_NE(control, nullptr);
        if (!e.notice.isEmpty()) {
            EXPECT_EQ(textOf(control), e.notice);
        }
    }
    EXPECT_EQ(textOf(below(item(u"mfcField0"_s), u"mfcFieldHint"_s)), u"Например: по месту работы родителей"_s);
    // Nothing is checked while typing.
    QQuickItem *count = below(item(u"mfcField2"_s), u"mfcTextInput"_s);
    // The focus is given directly, so the three blanks go into the count field and no click is
    // needed.
    count->forceActiveFocus(Qt::TabFocusReason);
    type(u"   "_s);
    (void)harness->grab();
    EXPECT_FALSE(visible(below(item(u"mfcField2"_s), u"mfcFieldError"_s)));

    // Saving checks: blanks only and nothing fail, a required yes/no and several choices do not.
    click(u"mfcSave"_s);
    // By field: an empty required text, an optional one, blanks only, no date and no choice. Field
    // 5 is required but an empty set of choices passes, and fields 6 and 7, which cannot be
    // edited, bring no message although they are marked as required.
    const QString expected[] = {u"Заполните поле"_s, {}, u"Заполните поле"_s, u"Укажите дату"_s,
                                u"Выберите значение"_s, {}, {}, {}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        QQuickItem *message = below(item(u"mfcField"_s + QString::number(i)), u"mfcFieldError"_s);
        EXPECT_EQ(visible(message), !expected[i].isEmpty());
        if (!expected[i].isEmpty()) {
            EXPECT_EQ(textOf(message), expected[i]);
        }
    }
    // A failed check has to stop the save before anything reaches the cabinet.
    EXPECT_EQ(requestsTo("POST", kDraftAddress), 0u);

    // The day comes from the picker: a tap opens it, Escape leaves the field blank, Space
    // opens it again, the arrows move the day and Enter takes it as year, month and day.
    QQuickItem *day = below(item(u"mfcField3"_s), u"mfcDateInput"_s);
    // The picker belongs to its field, a delegate outside the page's object tree.
    QObject *picker = day->findChild<QObject *>(u"mfcDatePicker"_s);
    click(day);
    ASSERT_TRUE(opened(picker));
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(picker));
    // An empty text and not "<missing>", so the field is there and Escape put nothing in it.
    EXPECT_EQ(textOf(day), QString());
    day->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    ASSERT_TRUE(opened(picker));
    key(Qt::Key_Right);
    // The expected day is read from the picker after the arrow key and before Enter closes it. The
    // test does not work it out from today's date, so it holds on whichever day it runs.
    const QDate picked(picker->property("year").toInt(), picker->property("month").toInt(),
                       picker->property("day").toInt());
    key(Qt::Key_Return);
    EXPECT_FALSE(opened(picker));
    EXPECT_EQ(textOf(day), picked.toString(Qt::ISODate));
    EXPECT_EQ(form->values()[u"day"_s].toString(), picked.toString(Qt::ISODate));

    // A day is kept as year, month and day.
    form->setDate(u"day"_s, 2024, 3, 5);
    (void)harness->grab();
    EXPECT_EQ(textOf(day), u"2024-03-05"_s);
}

TEST_F(MfcScreensTest, OneDraftPerVisitAndOnlyTheDialogsButtonSends)
{
    fake->answerWith("POST", kDraftAddress, Answer::of(200, R"({"id": "draft-1"})"));
    const std::string sendAddress = "/mfc/application/draft-1/Send";
    fake->answerWith("PUT", sendAddress, Answer::of(200, ""));
    MfcServiceFormController *form = showForm(kCertificateForm);
    ASSERT_EQ(form->status(), u"data"_s);
    // The click gives the field the focus; type() sends its keys to whatever has it.
    click(below(item(u"mfcField0"_s), u"mfcTextInput"_s));
    type(u"2"_s);
    click(below(item(u"mfcField1"_s), u"mfcTextInput"_s));
    type(u"по месту работы"_s);

    click(u"mfcSave"_s);
    // Both conditions are needed: the form is also not busy before the save has begun, and the
    // draft's id shows that the answer has arrived.
    ASSERT_TRUE(runUntil([&] { return !form->busy() && form->draftId() == u"draft-1"_s; }));
    (void)harness->grab();
    EXPECT_EQ(takeSnacks(), QStringList{u"Черновик сохранён."_s});
    EXPECT_TRUE(shows(u"mfcDraftLine"_s));
    EXPECT_TRUE(shows(u"mfcLockedLine"_s));
    QQuickItem *place = below(item(u"mfcField1"_s), u"mfcTextInput"_s);
    // Once a draft exists its values are fixed on the page: the fields keep their text but turn
    // read-only.
    EXPECT_TRUE(place->property("readOnly").toBool());
    EXPECT_EQ(textOf(place), u"по месту работы"_s);

    // A second save has nothing new to send.
    click(u"mfcSave"_s);
    (void)harness->grab();
    // The message comes again but the count of POSTs stays at 1: the second save finds the draft
    // and makes no other.
    EXPECT_EQ(takeSnacks(), QStringList{u"Черновик сохранён."_s});
    EXPECT_EQ(requestsTo("POST", kDraftAddress), 1u);

    // "Отмена" and Escape close the question without sending; the question takes the keyboard.
    click(u"mfcSend"_s);
    ASSERT_TRUE(opened(u"mfcConfirmSend"_s));
    // The question opens with the focus on "Отмена", so one Tab is what it takes to reach the
    // button that sends.
    EXPECT_TRUE(inDialog(u"mfcConfirmSend"_s, u"mfcConfirmCancel"_s)->hasActiveFocus());
    click(inDialog(u"mfcConfirmSend"_s, u"mfcConfirmCancel"_s));
    EXPECT_FALSE(opened(u"mfcConfirmSend"_s));
    click(u"mfcSend"_s);
    ASSERT_TRUE(opened(u"mfcConfirmSend"_s));
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"mfcConfirmSend"_s));
    drainEvents();
    // Checked after pending events have run, so that a send started by either way of closing has
    // had the chance to show up.
    EXPECT_EQ(requestsTo("PUT", sendAddress), 0u);
    EXPECT_FALSE(form->sent());

    // Tab to the dialog's "Отправить" and Enter send the saved draft.
    click(u"mfcSend"_s);
    ASSERT_TRUE(opened(u"mfcConfirmSend"_s));
    key(Qt::Key_Tab);
    ASSERT_TRUE(inDialog(u"mfcConfirmSend"_s, u"mfcConfirmSendButton"_s)->hasActiveFocus());
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return form->sent(); }));
    (void)harness->grab();
    EXPECT_FALSE(opened(u"mfcConfirmSend"_s));
    EXPECT_EQ(takeSnacks(), QStringList{u"Заявление отправлено."_s});
    // Still the one draft from the first save: sending uses its id and does not create another.
    EXPECT_EQ(requestsTo("POST", kDraftAddress), 1u);
    EXPECT_EQ(requestsTo("PUT", sendAddress), 1u);
    EXPECT_FALSE(item(u"mfcSave"_s)->isEnabled());
    EXPECT_FALSE(item(u"mfcSend"_s)->isEnabled());
    // The keyboard is not lost with the buttons: it is on "Назад", with its ring.
    QQuickItem *back = item(u"backButton"_s);
    // A disabled button cannot keep the focus, so the page has to move it, or the next key press
    // would go nowhere.
    EXPECT_TRUE(back->hasActiveFocus());
    EXPECT_TRUE(visible(below(back, u"focusRing"_s)));
}

TEST_F(MfcScreensTest, ASendThatFailedAfterTheDraftWasMadeSendsThatDraftAgain)
{
    fake->answerWith("POST", kDraftAddress, Answer::of(200, R"({"id": "draft-1"})"));
    fake->answerWith("PUT", "/mfc/application/draft-1/Send", Answer::of(503, "{}"));
    MfcServiceFormController *form = showForm(kCertificateForm);
    ASSERT_EQ(form->status(), u"data"_s);
    // The fields are filled through the controller by their ids, which have to be the ones in the
    // fake's certificate form. This test is about sending, so typing is skipped.
    form->setText(u"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c01"_s, u"1"_s);
    form->setText(u"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c02"_s, u"по месту требования"_s);

    click(u"mfcSend"_s);
    ASSERT_TRUE(opened(u"mfcConfirmSend"_s));
    click(inDialog(u"mfcConfirmSend"_s, u"mfcConfirmSendButton"_s));
    // The form is not busy before the send starts either, so the recorded PUT is waited for as
    // well. There was no draft yet: this one click on the dialog's button makes the POST and then
    // the PUT that fails.
    ASSERT_TRUE(runUntil([&] { return !form->busy() && requestsTo("PUT", "/mfc/application/draft-1/Send") == 1; }));
    (void)harness->grab();
    EXPECT_FALSE(opened(u"mfcConfirmSend"_s));
    EXPECT_EQ(takeSnacks(), QStringList{u"Новый ЛКС недоступен (HTTP 503)."_s});
    // The draft made before the failure is kept, and with it the locked fields, so the next try
    // sends what the cabinet already has.
    EXPECT_EQ(form->draftId(), u"draft-1"_s);
    EXPECT_FALSE(form->sent());
    EXPECT_TRUE(item(u"mfcSend"_s)->isEnabled());
    EXPECT_TRUE(below(item(u"mfcField1"_s), u"mfcTextInput"_s)->property("readOnly").toBool());

    fake->answerWith("PUT", "/mfc/application/draft-1/Send", Answer::of(200, ""));
    click(u"mfcSend"_s);
    ASSERT_TRUE(opened(u"mfcConfirmSend"_s));
    click(inDialog(u"mfcConfirmSend"_s, u"mfcConfirmSendButton"_s));
    ASSERT_TRUE(runUntil([&] { return form->sent(); }));
    EXPECT_EQ(takeSnacks(), QStringList{u"Заявление отправлено."_s});
    // Two tries to send and one draft: the second try went straight to the PUT.
    EXPECT_EQ(requestsTo("POST", kDraftAddress), 1u);
    EXPECT_EQ(requestsTo("PUT", "/mfc/application/draft-1/Send"), 2u);
}

TEST_F(MfcScreensTest, AFormWithAFieldItCannotFillIsNotSavedAndOneWithoutFieldsIs)
{
    MfcServiceFormController *aid = showForm(kAidForm);
    ASSERT_EQ(aid->status(), u"data"_s);
    EXPECT_TRUE(aid->blocked());
    EXPECT_TRUE(shows(u"mfcBlockedNotice"_s));
    EXPECT_EQ(textOf(below(item(u"mfcField3"_s), u"mfcUnsupportedNotice"_s)), u"Тип поля «файл» пока не поддержан"_s);
    // The fields are checked first, then the form is refused.
    click(u"mfcSend"_s);
    // With the required field 0 empty, the field's own error is the whole answer: no message and
    // no question. The refusal of the form comes up only once the fields pass, which the filled
    // text below brings about.
    EXPECT_EQ(takeSnacks(), QStringList());
    EXPECT_TRUE(visible(below(item(u"mfcField0"_s), u"mfcFieldError"_s)));
    aid->setText(u"e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a01"_s, u"Пожар в общежитии"_s);
    click(u"mfcSave"_s);
    EXPECT_EQ(takeSnacks(), QStringList{u"Эта форма содержит неподдерживаемый тип поля."_s});
    click(u"mfcSend"_s);
    EXPECT_EQ(takeSnacks(), QStringList{u"Эта форма содержит неподдерживаемый тип поля."_s});
    // The blocked form is refused before the question is asked, so "Отправить" ends in the message
    // and opens no dialog.
    EXPECT_FALSE(opened(u"mfcConfirmSend"_s));
    EXPECT_EQ(requestsTo("POST", kDraftAddress), 0u);

    fake->answerWith("GET", "/mfc/applicationConstructor/bare/", Answer::of(200, R"({
        "basicSettings": {"dictTypeReceiptIds": ["5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b"]}})"));
    fake->answerWith("POST", kDraftAddress, Answer::of(200, R"({"id": "bare-1"})"));
    // A form without fields has nothing to check and nothing it cannot fill, so it can be saved as
    // it is. Its constructor answer holds just the basic settings and no tabs.
    showForm({u"bare"_s, u"Без полей"_s, {}});
    EXPECT_TRUE(shows(u"mfcNoFields"_s));
    click(u"mfcSave"_s);
    ASSERT_TRUE(runUntil([&] { return requestsTo("POST", kDraftAddress) == 1; }));
    // A second wait, because the server records a request before its answer has reached the form.
    ASSERT_TRUE(runUntil([&] { return shows(u"mfcDraftLine"_s); }));
    // Copied into a local, so that begin, end and the iterator found belong to the same vector.
    const std::vector<sandbox::RecordedRequest> requests = dmr.requests();
    const auto posted = std::find_if(requests.begin(), requests.end(),
                                     [](const auto &r) { return r.method == "POST" && r.path == kDraftAddress; });
    ASSERT_NE(posted, requests.end());
    // The draft travels as a multipart form, and with no fields to add it has two parts, one of
    // them the service's id.
    EXPECT_EQ(posted->files.size(), 2u);
    EXPECT_EQ(posted->files.find("applicationConstructorId")->second.content, "bare");
}

TEST_F(MfcScreensTest, AFormThatCannotLoadSaysWhy)
{
    // An answer with status 200 that is a JSON array where an object belongs: the request succeeds
    // and the reading of the form fails. The page says so and offers no retry.
    fake->answerWith("GET", "/mfc/applicationConstructor/broken/", Answer::of(200, "[]"));
    showForm({u"broken"_s, u"Сломанная"_s, {}});
    EXPECT_TRUE(shows(u"mfcFormError"_s));
    EXPECT_EQ(textOf(below(item(u"mfcFormError"_s), u"mfcErrorMessage"_s)), u"Не удалось открыть форму МФЦ."_s);
    EXPECT_FALSE(visible(below(item(u"mfcFormError"_s), u"mfcRetry"_s)));
}

TEST_F(MfcScreensTest, LooksRightInEveryPalette)
{
    fake->answerWith("GET", "/mfc/applicationConstructor/every/", Answer::of(200, kEveryEditor));
    // Each show makes a new harness in the size and colours of the look, so settings made on the
    // harness have to be made again for every look.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        MfcController *mfc = showSection(look);
        harness->reduceMotion();
        ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
        screenshot(u"mfc-applications"_s, look);
        click(u"heroTab1"_s);
        screenshot(u"mfc-services"_s, look);
        showForm(kEveryService, look);
        // Nothing has been filled in, so the click brings up the error messages and the picture
        // shows them together with the editors.
        click(u"mfcSave"_s);
        screenshot(u"mfc-form"_s, look);
        showForm(kAidForm, look);
        screenshot(u"mfc-form-blocked"_s, look);
        // Drops what this look left in the list, so that it does not pile up over the looks.
        takeSnacks();
    }
}

} // namespace

// --- One application's page ---

namespace {

using kelmor::testing::FakeSavePathDialog;
using kelmor::testing::RecordingUrlOpener;

const QString kReadyApplication = u"3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13"_s;
const QString kWorkingApplication = u"a92d4b70-1c3e-4f58-b6a2-7e9f0d1c2b34"_s;
const QString kDraftApplication = u"5b1e7c93-2d4f-4a6b-8e0c-9f3a2b1d4c56"_s;
// The path holds the application's id and then the document's. It has to match the requested one
// exactly, both for counting and for replacing the answer.
const std::string kCertificatePdf =
    "/mfc/application/GetApplicationDocumentByPdf/3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13/"
    "c0a8e1f2-6b3d-4e7a-9f10-2a4b6c8d0e12";
// "mfc_", the application's id, "_" and the document's name. The page lists the document without
// an extension; ".pdf" is added when it is saved.
const QString kCertificateFile = u"mfc_3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13_Справка об обучении.pdf"_s;

// The shape of one receipt row. Whole maps are compared, so a further key in the controller's row
// would fail the test as well.
QVariantMap row(const QString &label, const QString &value)
{
    return {{u"label"_s, label}, {u"value"_s, value}};
}

// Adds the application's page with its downloads and comments to the base. Opening and saving
// files end in doubles that write down what they were asked. They live for the whole test and not
// for one page, so their lists grow over several shows.
class MfcApplicationScreenTest : public MfcScreensTest {
protected:
    void TearDown() override
    {
        // The page first, then the controller it is bound to, then the session that controller was
        // built from. The base resets the harness again, which does nothing by then.
        harness.reset();
        owned.reset();
        MfcScreensTest::TearDown();
    }

    // The application's page outside the navigator, once its first load has ended.
    MfcApplicationController *showApplication(const QString &id, const Look &look = kLooks[0])
    {
        // As in showForm, the old page has to go before host() deletes its controller. The share
        // service is made anew for each page over the same save dialog.
        harness.reset();
        share = std::make_shared<FileShareService>(FileShareService::Dependencies{saveDialog, {}});
        auto *controller = new MfcApplicationController(
            {session->container->read(mfcRepositoryProvider), session->container->read(sessionScopeProvider),
             snackBars, std::make_shared<FileOpener>(urlOpener), share},
            id);
        host(u"MfcApplicationHost.qml"_s, controller, look);
        current = controller;
        return controller;
    }

    // Whether a sheet of the page is open once the page's download or comments load has
    // ended or has opened it (these sheets open only after that work).
    bool opened(const QString &name) { return opened(dialog(name)); }
    // Hides the base's version, which would answer too early: these sheets start to open only when
    // a download or a load of comments has ended, and until then they are simply not visible. So a
    // hidden sheet counts as closed only when no such work is running. Both overloads are declared
    // again because a name declared here hides every base overload of that name.
    bool opened(QObject *sheet)
    {
        if (!sheet)
            return false;
        (void)runUntil([&] {
            (void)harness->grab();
            const bool working = current && (current->downloading() || current->commentsLoading());
            return sheet->property("opened").toBool() || (!working && !sheet->property("visible").toBool());
        });
        return sheet->property("opened").toBool();
    }
    // Waits for the download's choice sheet.
    bool choiceOffered() { return opened(u"mfcChoiceSheet"_s); }
    QQuickItem *choice(const QString &name) { return inDialog(u"mfcChoiceSheet"_s, name); }

    static QString exported(const QString &fileName)
    {
        // The folder belongs to the demo student, whoever is signed in at the moment, which lets a
        // test look there after the session has changed. An empty string comes back if the folder
        // cannot be had.
        const storage::StoreResult<QString> folder = getOwnerCourseExportsDirectory(kelmor::testing::ownerOf(TimetableSession::student), false);
        return folder.isOk() ? joinPath(folder.value(), fileName) : QString();
    }
    static QByteArray contentsOf(const QString &path)
    {
        QFile file(path);
        // A file that cannot be read gives no bytes, so a check of the contents also fails when
        // the file is missing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Writes down each address it is asked to open. Its `succeeds` flag makes the opening fail,
    // and the request is noted even then.
    std::shared_ptr<RecordingUrlOpener> urlOpener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<FakeSavePathDialog> saveDialog = std::make_shared<FakeSavePathDialog>();
    std::shared_ptr<FileShareService> share;
    // Turns null by itself when `owned` deletes the controller, so opened() does not reach into
    // one that has gone.
    QPointer<MfcApplicationController> current;
};

TEST(MfcApplicationTextsTest, SummaryAndReceiptRowsReadTheApplicationLoosely)
{
    // One application as JSON, with the whole summary and the whole list of rows it must give. The
    // summary has its four keys in all cases, while a row without a value is left out of the list.
    struct Case {
        const char *name;
        const char *application;
        QVariantMap summary;
        QVariantList rows;
    };
    // Details worth knowing: 8.7 is cut to 8, "Готово"; the explanation keeps its outer blanks. A
    // text where an object belongs, a number where a text belongs and a date that cannot be read
    // give no row. The student's name steps in for a null staff name but not for a blank one,
    // which leaves the row out.
    const Case cases[] = {
        {"everything",
         R"({"applicationTypeName": "Справка", "applicationNumber": 15, "statusEnum": 8.7,
             "systemNotification": "Готово к выдаче", "applicationCategoryName": "Справки",
             "dictReceiptType": {"name": "Лично"}, "receiptTypeExplanation": " каб. 104 ",
             "applicationStatusInfo": {"statusUpdatedAt": "2024-10-04T13:02:10Z", "personFIO": "Петров С. Н.",
                                       "studentFIO": "Соколова А. В."}})",
         {{u"typeName"_s, u"Справка"_s}, {u"number"_s, u"№ 15"_s}, {u"statusText"_s, u"Готово"_s},
          {u"notification"_s, u"Готово к выдаче"_s}},
         {row(u"Категория"_s, u"Справки"_s), row(u"Вариант получения"_s, u"Лично"_s),
          row(u"Уточнение получения"_s, u" каб. 104 "_s), row(u"Статус обновлён"_s, u"04.10.2024, 16:02"_s),
          row(u"Статус изменил"_s, u"Петров С. Н."_s)}},
        {"nothing", "{}",
         {{u"typeName"_s, u"Заявка"_s}, {u"number"_s, u"№ без номера"_s}, {u"statusText"_s, u"Статус 0"_s},
          {u"notification"_s, QString()}},
         {}},
        {"nulls, blanks and values of other kinds",
         R"({"applicationTypeName": null, "applicationNumber": null, "statusEnum": 4, "systemNotification": "  ",
             "applicationCategoryName": "   ", "dictReceiptType": "Лично", "receiptTypeExplanation": 5,
             "applicationStatusInfo": {"statusUpdatedAt": "вчера", "personFIO": null, "studentFIO": "Соколова А. В."}})",
         {{u"typeName"_s, u"Заявка"_s}, {u"number"_s, u"№ без номера"_s}, {u"statusText"_s, u"Статус 4"_s},
          {u"notification"_s, QString()}},
         {row(u"Статус изменил"_s, u"Соколова А. В."_s)}},
        {"a staff member's blank name is not replaced by the student's",
         R"({"statusEnum": 5, "applicationStatusInfo": {"personFIO": " ", "studentFIO": "Соколова А. В."}})",
         {{u"typeName"_s, u"Заявка"_s}, {u"number"_s, u"№ без номера"_s}, {u"statusText"_s, u"На доработке"_s},
          {u"notification"_s, QString()}},
         {}},
    };
    // Times arrive in UTC and are shown in local time, so the zone is fixed: 13:02 in the first
    // case becomes 16:02. Without it the result would depend on the machine.
    const kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json application = Json::parse(c.application);
        EXPECT_EQ(MfcApplicationController::summaryOf(application), c.summary);
        EXPECT_EQ(MfcApplicationController::receiptRowsOf(application), c.rows);
    }
}

TEST(MfcApplicationTextsTest, CommentsNameTheirAuthorAndEnableOnlyAttachmentsWithTextIds)
{
    // With the zone fixed at three hours ahead of UTC, 10:12:30Z is shown as 13:12, without the
    // seconds.
    const kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    const QVariantMap staff = MfcApplicationController::commentOf(Json::parse(R"({
        "id": "c1", "text": "Готово", "author": {"fullName": "Иванова М. П.", "post": "Специалист"},
        "sentAt": "2024-10-03T10:12:30Z", "fromSystem": false,
        "files": [{"id": "f1", "fileName": "скан.png"}, {"id": 7, "fileName": "число"}, {"id": "f3"}, "x"]})"));
    EXPECT_EQ(staff[u"author"_s], u"Иванова М. П."_s);
    EXPECT_EQ(staff[u"post"_s], u"Специалист"_s);
    EXPECT_EQ(staff[u"date"_s], u"03.10.2024, 13:12"_s);
    EXPECT_EQ(staff[u"system"_s], false);
    EXPECT_EQ(staff[u"text"_s], u"Готово"_s);
    const QVariantList files = staff[u"files"_s].toList();
    // Four entries give three: the bare "x" is not an object and is dropped. The file with the
    // number 7 for an id stays in the list but disabled, and the one without a name is called
    // "Вложение".
    ASSERT_EQ(files.size(), 3);
    const QVariantMap expected[] = {{{u"label"_s, u"скан.png"_s}, {u"enabled"_s, true}},
                                    {{u"label"_s, u"число"_s}, {u"enabled"_s, false}},
                                    {{u"label"_s, u"Вложение"_s}, {u"enabled"_s, true}}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(files[i].toMap(), expected[i]) << i;

    // The other end of the range: no author gives "МФЦ", a "post" outside the author is not read,
    // an unreadable date and a missing text are empty.
    const QVariantMap system = MfcApplicationController::commentOf(Json::parse(R"({
        "id": 5, "author": null, "post": "ignored", "sentAt": "позавчера", "fromSystem": true,
        "files": [{"id": "f1", "fileName": "a.pdf"}]})"));
    EXPECT_EQ(system[u"author"_s], u"МФЦ"_s);
    EXPECT_EQ(system[u"post"_s], QString());
    EXPECT_EQ(system[u"date"_s], QString());
    EXPECT_EQ(system[u"system"_s], true);
    EXPECT_EQ(system[u"text"_s], QString());
    // The file's own id is a text here, but the comment's is the number 5. The download address is
    // made of both ids, so the attachment stays disabled.
    EXPECT_EQ(system[u"files"_s].toList().value(0).toMap()[u"enabled"_s], false);
}

TEST_F(MfcApplicationScreenTest, TheReadyCertificateShowsItsDetailsStagesAndDocuments)
{
    MfcApplicationController *page = showApplication(kReadyApplication);
    ASSERT_EQ(page->status(), u"data"_s);
    EXPECT_EQ(text(u"mfcApplicationPageTitle"_s), u"Заявка МФЦ"_s);
    EXPECT_EQ(text(u"mfcApplicationType"_s), u"Справка об обучении"_s);
    EXPECT_EQ(text(u"mfcApplicationNumber"_s), u"№ МФЦ-2024-001523"_s);
    EXPECT_EQ(text(u"mfcApplicationStatus"_s), u"Готово"_s);
    EXPECT_TRUE(shows(u"mfcApplicationNotice"_s));
    EXPECT_TRUE(shows(u"mfcApplicationInfo"_s));
    // Rows without a value are left out, so an index counts the rows shown. Rows 1 and 4 are the
    // way of receipt and the name of who changed the status only while all five rows are there.
    EXPECT_EQ(textOf(below(item(u"mfcReceiptRow1"_s), u"mfcReceiptValue"_s)), u"Лично в МФЦ"_s);
    EXPECT_EQ(textOf(below(item(u"mfcReceiptRow4"_s), u"mfcReceiptValue"_s)), u"Петров Сергей Николаевич"_s);

    // Two stages, both approved; the signatory's name comes from its dictionary.
    EXPECT_FALSE(shows(u"mfcApprovalEmpty"_s));
    EXPECT_FALSE(shows(u"mfcApprovalUnresolved"_s));
    EXPECT_EQ(textOf(below(item(u"mfcStage0"_s), u"mfcStageTitle"_s)), u"1 этап согласования"_s);
    EXPECT_EQ(textOf(below(item(u"mfcStage1"_s), u"mfcStageTitle"_s)), u"2 этап согласования"_s);
    EXPECT_EQ(textOf(below(item(u"mfcStage0"_s), u"mfcStepStatus"_s)), u"Проверено"_s);
    EXPECT_EQ(textOf(below(item(u"mfcStage1"_s), u"mfcStepLabel"_s)),
              u"Начальник отдела кадров обучающихся (исполнитель)"_s);
    EXPECT_EQ(textOf(below(item(u"mfcStage1"_s), u"mfcStepPerson"_s)),
              u"Петров Сергей Николаевич, Начальник отдела кадров обучающихся"_s);

    EXPECT_TRUE(shows(u"mfcDocumentsHeading"_s));
    EXPECT_EQ(textOf(below(item(u"mfcDocument0"_s), u"mfcDocumentName"_s)), u"Справка об обучении"_s);
    EXPECT_EQ(textOf(below(item(u"mfcDocument1"_s), u"mfcDocumentName"_s)), u"Скан заявления"_s);
}

TEST_F(MfcApplicationScreenTest, AStageOfTwoKeepsItsUndecidedStepCurrentAndADraftHasNoSheet)
{
    MfcApplicationController *page = showApplication(kWorkingApplication);
    ASSERT_EQ(page->status(), u"data"_s);
    const QVariantList stages = page->stages();
    ASSERT_EQ(stages.size(), 2);
    const QVariantList second = stages[1].toMap()[u"steps"_s].toList();
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[0].toMap()[u"state"_s], u"accepted"_s);
    EXPECT_EQ(second[1].toMap()[u"state"_s], u"current"_s);
    EXPECT_EQ(second[1].toMap()[u"statusText"_s], u"В работе у исполнителя"_s);
    QQuickItem *executor = below(item(u"mfcStage1"_s), u"mfcStep1"_s);
    EXPECT_EQ(textOf(below(executor, u"mfcStepPerson"_s)),
              u"В работе: Кузнецова Елена Игоревна, Специалист военно-учётного стола"_s);
    // No time zone is set in this test, so the hour after the date is left out of the comparison.
    EXPECT_TRUE(textOf(below(executor, u"mfcStepDate"_s)).startsWith(u"Дата: 15.10.2024, "_s));
    EXPECT_FALSE(shows(u"mfcDocumentsHeading"_s));

    page = showApplication(kDraftApplication);
    ASSERT_EQ(page->status(), u"data"_s);
    EXPECT_EQ(text(u"mfcApplicationStatus"_s), u"Черновик"_s);
    EXPECT_TRUE(shows(u"mfcApprovalEmpty"_s));
    EXPECT_EQ(text(u"mfcApprovalEmpty"_s), u"Лист согласования пока не сформирован."_s);
    // Without a sheet no stage is created at all, so the item is missing and not merely hidden.
    EXPECT_EQ(item(u"mfcStage0"_s), nullptr);

    // Without a value for any receipt row the card is left out.
    fake->answerWith("GET", "/mfc/application/bare", Answer::of(200, R"({"application": {"statusEnum": 2}})"));
    // An application with a status and nothing else: it loads, but no receipt row has a value and
    // there is no notification, so both cards are absent.
    showApplication(u"bare"_s);
    EXPECT_FALSE(shows(u"mfcApplicationInfo"_s));
    EXPECT_FALSE(shows(u"mfcApplicationNotice"_s));
}

TEST_F(MfcApplicationScreenTest, ALoadThatFailsShowsWhyAndOfflineTheLastLoadedDetailShows)
{
    // The detail's address, without a closing slash. The test changes its answer four times: a
    // failure with nothing saved, a good answer, a failure with a copy, and an answer without the
    // application.
    const std::string route = "/mfc/application/" + kReadyApplication.toStdString();
    // Nothing saved: the client's message, and "Повторить" loads again.
    fake->answerWith("GET", route, Answer::of(503, "{}"));
    MfcApplicationController *page = showApplication(kReadyApplication);
    EXPECT_TRUE(shows(u"mfcApplicationError"_s));
    EXPECT_EQ(textOf(below(item(u"mfcApplicationError"_s), u"mfcErrorMessage"_s)), u"Новый ЛКС недоступен (HTTP 503)."_s);
    fake->answerWith("GET", route, Answer::of(200, R"({"application": {"applicationTypeName": "Справка"}})"));
    click(below(item(u"mfcApplicationError"_s), u"mfcRetry"_s));
    EXPECT_TRUE(shows(u"mfcApplicationProgress"_s));
    ASSERT_TRUE(runUntil([&] { return page->status() != u"loading"_s; }));
    EXPECT_EQ(page->status(), u"data"_s);

    // Offline: the refresh shows the copy of that load.
    fake->answerWith("GET", route, Answer::of(503, "{}"));
    click(u"mfcApplicationRefresh"_s);
    ASSERT_TRUE(runUntil([&] { return page->status() != u"loading"_s; }));
    (void)harness->grab();
    // The same 503 as at the start now ends in "data", because the successful load in between left
    // a copy.
    EXPECT_EQ(page->status(), u"data"_s);
    EXPECT_EQ(text(u"mfcApplicationType"_s), u"Справка"_s);

    // An answer without the application fails although a copy exists.
    fake->answerWith("GET", route, Answer::of(200, R"({"applicationX": {}})"));
    // Unlike a 503, this is an answer from the cabinet, and an incomplete one. Falling back on the
    // copy here would hide that, so the error has to show.
    key(Qt::Key_F5);
    ASSERT_TRUE(runUntil([&] { return page->status() != u"loading"_s; }));
    (void)harness->grab();
    EXPECT_EQ(textOf(below(item(u"mfcApplicationError"_s), u"mfcErrorMessage"_s)),
              u"МФЦ вернул неполные данные заявки."_s);
}

TEST_F(MfcApplicationScreenTest, OneDownloadAtATimeThenTheFileOpensOrIsSavedElsewhere)
{
    MfcApplicationController *page = showApplication(kReadyApplication);
    ASSERT_EQ(page->status(), u"data"_s);

    // Two quick taps: one download, the cards disabled while it runs.
    click(u"mfcDocument0"_s);
    click(u"mfcDocument1"_s);
    // Called on the controller directly, past the disabled cards, so that its own guard against a
    // second download is tested too.
    page->downloadDocument(0);
    EXPECT_TRUE(page->downloading());
    EXPECT_FALSE(item(u"mfcDocument0"_s)->isEnabled());
    ASSERT_TRUE(choiceOffered());
    EXPECT_EQ(requestsTo("GET", kCertificatePdf), 1u);
    // The latest request is still the first document's, so the tap on the second one sent nothing.
    EXPECT_EQ(dmr.requests().back().path, kCertificatePdf);
    const QString file = exported(kCertificateFile);
    EXPECT_TRUE(contentsOf(file).startsWith("%PDF-"));
    EXPECT_EQ(textOf(choice(u"mfcChoiceFile"_s)), kCertificateFile);
    EXPECT_TRUE(visible(choice(u"mfcChoiceOpen"_s)));
    EXPECT_TRUE(choice(u"mfcChoiceOpen"_s)->hasActiveFocus());

    // "Открыть" hands the file to the system.
    click(choice(u"mfcChoiceOpen"_s));
    // The download counts as running until the choice has been carried out or dismissed, and not
    // just until the file is on disk.
    ASSERT_TRUE(runUntil([&] { return !page->downloading(); }));
    ASSERT_EQ(urlOpener->opened.size(), 1);
    // Compared by canonical path, since a temporary folder may be reached through a symbolic link
    // and the two spellings would differ.
    EXPECT_EQ(urlOpener->opened[0].toLocalFile(), QFileInfo(file).canonicalFilePath());
    EXPECT_EQ(takeSnacks(), QStringList());
    EXPECT_FALSE(opened(u"mfcChoiceSheet"_s));

    // Again, with other bytes: the file is replaced; "Поделиться" asks where, for a document.
    fake->answerWith("GET", kCertificatePdf, Answer::of(200, "%PDF-1.7 second", "application/pdf"));
    click(u"mfcDocument0"_s);
    ASSERT_TRUE(choiceOffered());
    // The second download has the same name as the first and replaces it; a name with a number
    // added would leave the old bytes here.
    EXPECT_EQ(contentsOf(file), "%PDF-1.7 second");
    click(choice(u"mfcChoiceShare"_s));
    ASSERT_TRUE(runUntil([&] { return !page->downloading(); }));
    ASSERT_EQ(saveDialog->requests.size(), 1u);
    EXPECT_EQ(saveDialog->requests[0].title, u"Сохранить документ"_s);
    EXPECT_EQ(saveDialog->requests[0].extension, u"pdf"_s);
    EXPECT_EQ(saveDialog->requests[0].proposedFileName, kCertificateFile);
    EXPECT_FALSE(opened(u"mfcChoiceSheet"_s));

    // Dismissed with Escape: the file stays and the cards take taps again.
    click(u"mfcDocument1"_s);
    ASSERT_TRUE(choiceOffered());
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"mfcChoiceSheet"_s));
    ASSERT_TRUE(runUntil([&] { return !page->downloading(); }));
    (void)harness->grab();
    EXPECT_TRUE(item(u"mfcDocument1"_s)->isEnabled());
    EXPECT_TRUE(contentsOf(exported(u"mfc_"_s + kReadyApplication + u"_Скан заявления.png"_s)).startsWith("\x89PNG"));
    // Totals for the whole test: still the one opening and the one save from before, so Escape
    // caused neither.
    EXPECT_EQ(urlOpener->opened.size(), 1);
    EXPECT_EQ(saveDialog->requests.size(), 1u);
}

TEST_F(MfcApplicationScreenTest, FailuresOfADownloadAndOfOpeningSayWhy)
{
    struct Case {
        const char *name;
        // Run after the page has loaded and just before the tap, so the arranged trouble hits the
        // download and not the page's own load.
        std::function<void()> arrange;
        QStringList snacks;
        bool offered;
    };
    // The two addresses a document may be had from. Both have to fail for the "not found" message;
    // with one of them left alone the fake could still deliver the file.
    const std::vector<std::string> paths = {
        kCertificatePdf,
        "/mfc/application/GetCompletedTemplate/3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13/"
        "c0a8e1f2-6b3d-4e7a-9f10-2a4b6c8d0e12"};
    const Case cases[] = {
        {"the export folder cannot be made",
         [&] {
             // A file stands where the owner's folder belongs.
             const QString folder = getOwnerCourseExportsDirectory(kelmor::testing::ownerOf(TimetableSession::student), false).value();
             // Removes the folder, makes sure its parent exists and puts a plain file in its
             // place. A directory cannot be made under a name that a file already has.
             QDir(folder).removeRecursively();
             QDir().mkpath(QFileInfo(folder).absolutePath());
             QFile blocker(folder);
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         {u"Не удалось сохранить документ."_s}, false},
        {"every path 404",
         [&] {
             for (const std::string &path : paths)
                 fake->answerWith("GET", path, Answer::of(404, "{}"));
         },
         {u"Документ не найден в новом ЛКС (HTTP 404)."_s}, false},
    };
    // Both cases share one session and its disk, so the file blocking the folder still stands in
    // the second one. That it reports the 404 all the same shows that the document is fetched
    // before the folder is needed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MfcApplicationController *page = showApplication(kReadyApplication);
        ASSERT_EQ(page->status(), u"data"_s);
        c.arrange();
        click(u"mfcDocument0"_s);
        ASSERT_TRUE(runUntil([&] { return !page->downloading(); }));
        EXPECT_EQ(takeSnacks(), c.snacks);
    }
}

TEST_F(MfcApplicationScreenTest, AFileOfAnUnknownTypeIsOnlySharedAndAFailingOpenerIsReported)
{
    const std::string comments = "/mfc/application/comments/" + kReadyApplication.toStdString();
    // A comment without an author, with a script and an attachment that has an id but no name.
    // Their answers are keyed by comment id and file id.
    fake->answerWith("GET", comments, Answer::of(200, R"({"comments": [
        {"id": "c1", "text": "Вот", "files": [{"id": "f1", "fileName": "run.sh"}, {"id": "f2"}]}]})"));
    fake->answerWith("GET", "/mfc/application/comments/c1/f1", Answer::of(200, "echo hi", "application/octet-stream"));
    fake->answerWith("GET", "/mfc/application/comments/c1/f2", Answer::of(200, "plain words", "text/plain"));
    MfcApplicationController *page = showApplication(kReadyApplication);
    click(u"mfcShowComments"_s);
    ASSERT_TRUE(opened(u"mfcCommentsSheet"_s));
    QQuickItem *tile = inDialog(u"mfcCommentsSheet"_s, u"mfcComment0"_s);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(textOf(below(tile, u"mfcCommentAuthor"_s)), u"МФЦ"_s);

    // A script keeps its name and may only be saved elsewhere.
    click(below(tile, u"mfcAttachment0"_s));
    ASSERT_TRUE(choiceOffered());
    EXPECT_EQ(textOf(choice(u"mfcChoiceFile"_s)), u"mfc_"_s + kReadyApplication + u"_run.sh"_s);
    // For a type the page does not open itself, "Открыть" is hidden and the focus goes to
    // "Поделиться", the choice that remains.
    EXPECT_FALSE(visible(choice(u"mfcChoiceOpen"_s)));
    EXPECT_TRUE(choice(u"mfcChoiceShare"_s)->hasActiveFocus());
    // Asked to open it all the same, the page does not.
    page->choose(u"open"_s);
    // The hidden button is only half of the rule: choose("open") was called past it, and the
    // controller has to end the download without handing the script to the system.
    ASSERT_TRUE(runUntil([&] { return !page->downloading(); }));
    EXPECT_TRUE(urlOpener->opened.isEmpty());
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"mfcChoiceSheet"_s));

    // An unnamed text attachment is "Вложение.txt"; the system failing to open it says so.
    urlOpener->succeeds = false;
    (void)harness->grab();
    // Uses the tile found earlier, which works because the comments sheet has stayed open beneath
    // the choice sheet.
    click(below(tile, u"mfcAttachment1"_s));
    ASSERT_TRUE(choiceOffered());
    // With no file name to go by, the extension comes from the answer's content type, text/plain.
    EXPECT_EQ(textOf(choice(u"mfcChoiceFile"_s)), u"mfc_"_s + kReadyApplication + u"_Вложение.txt"_s);
    click(choice(u"mfcChoiceOpen"_s));
    ASSERT_TRUE(runUntil([&] { return !page->downloading(); }));
    // The attempt is recorded although it failed, so this shows that the system was asked once and
    // the message came from its refusal.
    EXPECT_EQ(urlOpener->opened.size(), 1);
    EXPECT_EQ(takeSnacks(), QStringList{u"Не удалось открыть документ: нет приложения для файлов этого типа"_s});
}

TEST_F(MfcApplicationScreenTest, LongCyrillicDocumentNamesAreSavedUnderNamesTheDiskTakes)
{
    // A name is saved as "mfc_<id>_<name>", written through "<file>.part": 100 Cyrillic
    // letters (200 bytes) still fit the 255 bytes of a file name, 130 would not.
    const QString prefix = u"mfc_"_s + kReadyApplication + u"_"_s;
    // The prefix takes 41 bytes: 4 for "mfc_", 36 for the id and 1 for "_". With 100 letters the
    // sum is 41 + 200 + 4 for ".pdf" + 5 for ".part" = 250, which fits. With 130 it would be 310,
    // so the name is cut to 102 letters, 254 bytes; a 103rd would make 256. The extension is kept.
    const struct {
        int letters;
        QString saved;
    } cases[] = {
        {100, prefix + QString(100, u'ф') + u".pdf"_s},
        {130, prefix + QString(102, u'ф') + u".pdf"_s},
    };
    const std::string comments = "/mfc/application/comments/" + kReadyApplication.toStdString();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letters);
        const QString name = QString(c.letters, u'ф') + u".pdf"_s;
        fake->answerWith("GET", comments,
                         Answer::of(200, R"({"comments": [{"id": "c1", "text": "Ваш документ", "files": [{"id": "f1", "fileName": ")"
                                             + name.toStdString() + R"("}]}]})"));
        fake->answerWith("GET", "/mfc/application/comments/c1/f1", Answer::of(200, "%PDF-1.7 long", "application/pdf"));
        MfcApplicationController *page = showApplication(kReadyApplication);
        click(u"mfcShowComments"_s);
        ASSERT_TRUE(opened(u"mfcCommentsSheet"_s));
        click(below(inDialog(u"mfcCommentsSheet"_s, u"mfcComment0"_s), u"mfcAttachment0"_s));
        ASSERT_TRUE(choiceOffered());
        // Counts UTF-8 bytes and not characters, as the limit does; the 5 is for ".part".
        EXPECT_LE(c.saved.toUtf8().size() + 5, 255);
        EXPECT_EQ(textOf(choice(u"mfcChoiceFile"_s)), c.saved);
        EXPECT_EQ(contentsOf(exported(c.saved)), QByteArray("%PDF-1.7 long"));
        key(Qt::Key_Escape);
        // Waits for the dismissed download to end, so that the next case starts with no work
        // running.
        ASSERT_TRUE(runUntil([&] { return !page->downloading(); }));
        EXPECT_TRUE(takeSnacks().isEmpty());
    }
}

TEST_F(MfcApplicationScreenTest, CommentsShowInTheirSheetWithTheirAttachments)
{
    // Set before the page loads, because the comments' dates are turned into local time: 10:12 UTC
    // shows as 13:12.
    const kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    MfcApplicationController *page = showApplication(kReadyApplication);
    click(u"mfcShowComments"_s);
    ASSERT_TRUE(opened(u"mfcCommentsSheet"_s));
    QObject *sheet = dialog(u"mfcCommentsSheet"_s);
    // The sheet takes 65 percent of the window's height, whatever the size of the look.
    EXPECT_DOUBLE_EQ(sheet->property("height").toReal(), harness->window().height() * 0.65);
    EXPECT_EQ(page->comments().size(), 3);
    QQuickItem *first = inDialog(u"mfcCommentsSheet"_s, u"mfcComment0"_s);
    EXPECT_EQ(textOf(below(first, u"mfcCommentAuthor"_s)), u"Иванова Мария Петровна"_s);
    EXPECT_EQ(textOf(below(first, u"mfcCommentPost"_s)), u"Специалист МФЦ"_s);
    EXPECT_EQ(textOf(below(first, u"mfcCommentDate"_s)), u"03.10.2024, 13:12"_s);
    EXPECT_FALSE(visible(below(first, u"mfcCommentSystem"_s)));
    EXPECT_EQ(textOf(below(first, u"mfcAttachmentLabel"_s)), u"Скан заявления.png"_s);
    QQuickItem *system = inDialog(u"mfcCommentsSheet"_s, u"mfcComment2"_s);
    EXPECT_EQ(textOf(below(system, u"mfcCommentAuthor"_s)), u"МФЦ"_s);
    EXPECT_TRUE(visible(below(system, u"mfcCommentSystem"_s)));

    // The attachment downloads into the export folder under its own name.
    click(below(first, u"mfcAttachment0"_s));
    ASSERT_TRUE(choiceOffered());
    EXPECT_TRUE(QFileInfo::exists(exported(u"mfc_"_s + kReadyApplication + u"_Скан заявления.png"_s)));
    // Two sheets are open, one over the other. The first Escape closes the choice, and the
    // comments stay until the second one.
    key(Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !page->downloading(); }));
    EXPECT_FALSE(opened(u"mfcChoiceSheet"_s));
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"mfcCommentsSheet"_s));

    // No comments; and comments that cannot be read, with nothing saved, say so.
    const std::string route = "/mfc/application/comments/" + kDraftApplication.toStdString();
    showApplication(kDraftApplication);
    click(u"mfcShowComments"_s);
    ASSERT_TRUE(opened(u"mfcCommentsSheet"_s));
    EXPECT_TRUE(visible(inDialog(u"mfcCommentsSheet"_s, u"mfcNoComments"_s)));
    key(Qt::Key_Escape);
    // A JSON array where an object with the comments belongs. It is set before the page is shown,
    // and this application's comments have not been loaded before, so there is no copy either.
    fake->answerWith("GET", "/mfc/application/comments/" + kWorkingApplication.toStdString(), Answer::of(200, "[]"));
    page = showApplication(kWorkingApplication);
    click(u"mfcShowComments"_s);
    // The end of the load is waited for directly, as the sheet is not meant to open and gives
    // nothing else to wait for.
    ASSERT_TRUE(runUntil([&] { return !page->commentsLoading(); }));
    EXPECT_FALSE(opened(u"mfcCommentsSheet"_s));
    EXPECT_EQ(takeSnacks(), QStringList{u"МФЦ вернул неполные данные комментариев."_s});
}

TEST_F(MfcApplicationScreenTest, AfterALogoutOrOnceThePageHasGoneNothingIsWrittenShownOrOpened)
{
    // The session ends while the document is on its way: no file, no sheet, no message.
    fake->answerWith("GET", kCertificatePdf, Answer::stalled("%PDF-1.7", 20, " the rest..."));
    // The stalled answer sends its first 8 bytes and holds back the other 12 until releaseStalled;
    // together they make the 20 it was given. That leaves time to change the session in the middle
    // of the download.
    MfcApplicationController *page = showApplication(kReadyApplication);
    click(u"mfcDocument0"_s);
    // Without this wait the session could change before the request has reached the server, and
    // the test would miss the case of an answer already under way.
    ASSERT_TRUE(runUntil([&] { return fake->stalledAnswersStarted() == 1; }));
    // Another owner becomes active while the student's document is half received. Only then is the
    // rest let go, so the download finishes in a session that did not ask for it.
    session->container->read(sessionScopeProvider)->activate(51007);
    fake->releaseStalled();
    ASSERT_TRUE(runUntil([&] { return !page->downloading(); }));
    (void)harness->grab();
    EXPECT_TRUE(shows(u"expiredRoutePage"_s));
    // Looks in the student's folder, where the file would have gone, and not in that of the owner
    // now active.
    EXPECT_FALSE(QFileInfo::exists(exported(kCertificateFile)));
    EXPECT_FALSE(opened(u"mfcChoiceSheet"_s));
    EXPECT_EQ(takeSnacks(), QStringList());

    // The page closes while its choice sheet is open: nothing is opened or shared.
    session->container->read(sessionScopeProvider)->activate(TimetableSession::student);
    fake->answerWith("GET", kCertificatePdf, Answer::of(200, "%PDF-1.7 whole", "application/pdf"));
    // A new page, since the earlier one has expired with its session. The student is active again
    // and the answer is now a whole one.
    page = showApplication(kReadyApplication);
    click(u"mfcDocument0"_s);
    ASSERT_TRUE(choiceOffered());
    page->choose(u"open"_s);
    // Page and controller go right after the choice, before the event loop runs again. Draining
    // the events afterwards gives work still waiting its chance to run, and it must find that its
    // page has gone.
    harness.reset();
    owned.reset();
    drainEvents();
    EXPECT_TRUE(urlOpener->opened.isEmpty());
    EXPECT_TRUE(saveDialog->requests.empty());
    EXPECT_EQ(takeSnacks(), QStringList());
    // Closing the page cancels the choice and not the download: the finished file stays in the
    // folder.
    EXPECT_EQ(contentsOf(exported(kCertificateFile)), "%PDF-1.7 whole");
}

TEST_F(MfcApplicationScreenTest, LooksRightInEveryPalette)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        showApplication(kReadyApplication, look);
        harness->reduceMotion();
        screenshot(u"mfc-application-ready"_s, look);
        QQuickItem *body = item(u"mfcApplicationBody"_s);
        // Scrolled to the very end so that the documents are in the picture; the max keeps a page
        // shorter than its view at 0.
        body->setProperty("contentY", std::max<qreal>(0, body->property("contentHeight").toReal() - body->height()));
        screenshot(u"mfc-application-documents"_s, look);
        click(u"mfcDocument0"_s);
        ASSERT_TRUE(choiceOffered());
        // The cards' spinners turn while the sheet is open: a few frames, never a still one.
        for (int frame = 0; frame < 3; ++frame)
            (void)harness->grab();
        // screenshot() is not used here, because settle() waits for two equal frames and the
        // turning spinners do not give them.
        kelmor::testing::keepScreenshot(harness->grab(), u"mfc-application-choice"_s, look);
        key(Qt::Key_Escape);
        // `owned` holds a plain QObject, hence the cast. The download has to end before the
        // comments are opened, since opened() waits while either is running.
        ASSERT_TRUE(runUntil([&] { return !qobject_cast<MfcApplicationController *>(owned.get())->downloading(); }));
        EXPECT_FALSE(opened(u"mfcChoiceSheet"_s));
        click(u"mfcShowComments"_s);
        ASSERT_TRUE(opened(u"mfcCommentsSheet"_s));
        screenshot(u"mfc-application-comments"_s, look);
        key(Qt::Key_Escape);
        EXPECT_FALSE(opened(u"mfcCommentsSheet"_s));
        showApplication(kWorkingApplication, look);
        screenshot(u"mfc-application-working"_s, look);
        showApplication(kDraftApplication, look);
        screenshot(u"mfc-application-draft"_s, look);
        takeSnacks();
    }
}

} // namespace
