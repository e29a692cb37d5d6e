// The service centre's screens offscreen: the section with its two tabs and the form of a
// service, over the fake cabinet on loopback, the cabinet's value store on disk and the
// signed-in demo student.

#include "app_sections.h"
#include "core/navigation/navigator.h"
#include "core/theme/kelm_motion.h"
#include "core/navigation/routes.h"
#include "core/navigation/section_registry.h"
#include "core/widgets/snack_bars.h"
#include "features/dmr/dmr_api_client.h"
#include "features/mfc/mfc_controller.h"
#include "features/mfc/mfc_service_form_controller.h"
#include "sandbox/services/dmr_fake.h"

#include "timetable_session.h"

#include "support/dmr_sign_in_double.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"

#include <gtest/gtest.h>

#include <QDate>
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

const std::string kCatalogueAddress = "/mfc/GetCategoriesAndApplicationTypes/";
const std::string kListAddress = "/mfc/application/GetAll";
const std::string kDraftAddress = "/mfc/application/";
const QString kNoCabinet = u"Нет соединения с новым ЛКС. Доступны сохранённые данные."_s;
const MfcService kCertificateForm{u"4b5c6d7e-8f9a-4b0c-8d1e-2f3a4b5c6d7e"_s, u"Справка об обучении"_s, u"Справки"_s};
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
const MfcService kEveryService{u"every"_s, u"Справка обо всём"_s, u"Справки"_s};

class MfcScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<TimetableSession>();
        fake = DmrFake::install(dmr);
        ASSERT_TRUE(dmr.start());
        signIn.fake = fake;
        const QUrl base(QString::fromStdString(dmr.baseUrl()));
        auto *container = session->container.get();
        container->overrideWith<DmrApiClient>(dmrApiClientProvider, [this, base](state::ProviderContainer &c) {
            return kelmor::testing::dmrClientSignedInBy(signIn, c.read(sessionScopeProvider), session->scheduler, base);
        });
        snackBars = container->read(snackBarsProvider);
        // Each message as it shows: fake time may take it away again while a test waits.
        QObject::connect(snackBars.get(), &SnackBars::currentChanged, snackBars.get(), [this] {
            if (snackBars->showing())
                snacks << snackBars->text();
        });
    }

    void TearDown() override
    {
        harness.reset();
        session.reset();
    }

    // The section as the shell shows it, in a frame with the shell's insets.
    MfcController *showSection(const Look &look = kLooks[0])
    {
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors();
        QQuickItem *frame = item(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        QQuickItem *page = frame ? sections.createPage(u"mfc"_s, *session->container, frame) : nullptr;
        EXPECT_NE(page, nullptr);
        if (!page)
            return nullptr;
        page->setSize(frame->size());
        (void)harness->grab();
        return qobject_cast<MfcController *>(page->property("controller").value<QObject *>());
    }

    // A service's form outside the navigator.
    MfcServiceFormController *showForm(const MfcService &service, const Look &look = kLooks[0])
    {
        harness.reset();
        auto *controller = new MfcServiceFormController(
            {session->container->read(mfcRepositoryProvider), session->container->read(sessionScopeProvider),
             snackBars},
            service);
        owned.reset(controller);
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/MfcFormHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(state::cppOwned(controller))},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors();
        EXPECT_TRUE(runUntil([controller] { return controller->status() != u"loading"_s; }));
        (void)harness->grab();
        return controller;
    }

    bool loaded(MfcController *c) const
    {
        return c->applicationsStatus() != u"loading"_s && c->servicesStatus() != u"loading"_s;
    }

    QQuickItem *item(const QString &name) { return harness->find(name); }
    static QQuickItem *below(QQuickItem *parent, const QString &name)
    {
        return parent ? kelmor::testing::QmlHarness::findInItemTree(parent, name) : nullptr;
    }
    static QString textOf(QQuickItem *found) { return found ? found->property("text").toString() : u"<missing>"_s; }
    QString text(const QString &name) { return textOf(item(name)); }
    bool shows(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    static bool visible(QQuickItem *found) { return found && found->isVisible(); }
    // A dialog of the page is open.
    QObject *dialog(const QString &name)
    {
        if (QObject *found = harness->root()->findChild<QObject *>(name))
            return found;
        return harness->window().findChild<QObject *>(name);
    }
    // Waits for a dialog to finish opening (or closing) and says whether it is open. Its
    // transitions run with the frames the window draws, and offscreen a frame is drawn
    // only when the window is grabbed.
    bool opened(const QString &name) { return opened(dialog(name)); }
    bool opened(QObject *found)
    {
        if (!found)
            return false;
        (void)runUntil([&] {
            (void)harness->grab();
            return found->property("opened").toBool() || !found->property("visible").toBool();
        });
        return found->property("opened").toBool();
    }
    // An item inside a dialog of the page.
    QQuickItem *inDialog(const QString &dialogName, const QString &name)
    {
        QObject *found = dialog(dialogName);
        return below(found ? found->property("contentItem").value<QQuickItem *>() : nullptr, name);
    }

    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        (void)harness->grab();
        // A control of the form below the window's edge: the form scrolls to it first.
        if (QQuickItem *form = item(u"mfcForm"_s); form && form->isAncestorOf(target)) {
            auto *content = form->property("contentItem").value<QQuickItem *>();
            const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
            const qreal most = std::max<qreal>(0, form->property("contentHeight").toReal() - form->height());
            form->setProperty("contentY", std::clamp<qreal>(top - form->height() / 2, 0, most));
            (void)harness->grab();
        }
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
        (void)harness->grab();
    }
    void click(const QString &name) { click(item(name)); }
    // Types `text` into the item with the keyboard focus, a key at a time.
    void type(const QString &text)
    {
        for (const QChar c : text) {
            const Qt::Key code = c == u' ' ? Qt::Key_Space : Qt::Key_A;
            QTest::sendKeyEvent(QTest::Press, &harness->window(), code, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, &harness->window(), code, QString(c), Qt::NoModifier);
        }
        (void)harness->grab();
    }
    void key(Qt::Key k)
    {
        QTest::keyClick(&harness->window(), k);
        (void)harness->grab();
    }
    // The messages shown since the last call, once each has had its turn.
    QStringList takeSnacks()
    {
        while (snackBars->showing())
            snackBars->dismiss();
        return std::exchange(snacks, {});
    }

    std::size_t requestsTo(const std::string &method, const std::string &path) const
    {
        std::size_t n = 0;
        for (const auto &r : dmr.requests())
            n += r.method == method && r.path == path ? 1 : 0;
        return n;
    }

    // Icons painted on a canvas show only in a later frame
    // the window draws: frames are drawn until two in a row are the same.
    void settle()
    {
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
    sandbox::FakeService dmr{"dmr", "127.0.0.3"};
    std::shared_ptr<DmrFake> fake;
    kelmor::testing::DmrSignInDouble signIn;
    std::shared_ptr<SnackBars> snackBars;
    QStringList snacks;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    std::unique_ptr<QObject> owned;
};

TEST_F(MfcScreensTest, WithoutNetworkOrCopiesBothTabsShowTheFailure)
{
    // The cabinet is not reachable, and nothing was saved before.
    dmr.stop();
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
    EXPECT_FALSE(visible(below(item(u"mfcServicesError"_s), u"mfcRetry"_s)));

    // "Повторить" loads both lists again.
    click(u"heroTab0"_s);
    click(below(item(u"mfcApplicationsError"_s), u"mfcRetry"_s));
    EXPECT_TRUE(shows(u"mfcApplicationsProgress"_s));
    EXPECT_EQ(mfc->servicesStatus(), u"loading"_s);
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    EXPECT_EQ(mfc->applicationsError(), kNoCabinet);
    EXPECT_EQ(mfc->servicesError(), kNoCabinet);
}

TEST_F(MfcScreensTest, OfflineTheSavedListsShowWithoutANotice)
{
    MfcController *mfc = showSection();
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    ASSERT_EQ(mfc->applicationsStatus(), u"data"_s);
    const int applications = int(mfc->applications().size());
    dmr.stop();
    mfc->refresh();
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
    key(Qt::Key_F5);
    ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
    (void)harness->grab();
    EXPECT_TRUE(shows(u"mfcApplicationsEmpty"_s));
    QQuickItem *list = item(u"mfcApplicationList"_s);
    const QPoint start = list->mapToScene(QPointF(list->width() / 2, 40)).toPoint();
    QTest::mousePress(&harness->window(), Qt::LeftButton, {}, start);
    for (int dy = 10; dy <= 300; dy += 10)
        QTest::mouseMove(&harness->window(), start + QPoint(0, dy));
    QTest::mouseRelease(&harness->window(), Qt::LeftButton, {}, start + QPoint(0, 300));
    ASSERT_TRUE(runUntil([&] { return requestsTo("GET", kCatalogueAddress) == 5u && loaded(mfc); }));
    EXPECT_EQ(requestsTo("POST", kListAddress), 5u);
}

TEST_F(MfcScreensTest, CardsShowTitleStatusMarkAndCount)
{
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
    harness = std::make_unique<kelmor::testing::QmlHarness>();
    ASSERT_NE(harness->load(u"KelmorApp.qml"_s), nullptr) << harness->errors();
    const std::shared_ptr<Navigator> navigator = session->container->read(navigatorProvider);
    navigator->attach(item(u"rootStack"_s));
    MfcController mfc(*session->container);
    ASSERT_TRUE(runUntil([&] { return loaded(&mfc); }));

    // An application without an id stays closed.
    mfc.openApplication(1);
    EXPECT_EQ(navigator->depth(), 0);
    mfc.openApplication(0);
    EXPECT_EQ(navigator->currentRoute(), routes::mfcApplication);
    navigator->pop();

    mfc.openService(0);
    EXPECT_EQ(navigator->currentRoute(), routes::mfcServiceForm);
    ASSERT_TRUE(runUntil([&] { return requestsTo("GET", "/mfc/applicationConstructor/" + kCertificateForm.id.toStdString() + "/") == 1; }));
    (void)harness->grab();
    EXPECT_EQ(text(u"mfcFormTitle"_s), u"Справка об обучении"_s);
    click(u"backButton"_s);
    EXPECT_EQ(navigator->depth(), 0);
}

TEST_F(MfcScreensTest, EachEditorChecksOnlyWhenSaving)
{
    fake->answerWith("GET", "/mfc/applicationConstructor/every/", Answer::of(200, kEveryEditor));
    MfcServiceFormController *form = showForm(kEveryService);
    ASSERT_EQ(form->status(), u"data"_s);
    EXPECT_FALSE(form->blocked());
    struct Editor {
        const char *field;
        const char *control; // the editor's item, or the not-supported notice
        QString notice;
    };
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
        QQuickItem *control = below(item(QString::fromLatin1(e.field)), QString::fromLatin1(e.control));
        ASSERT_NE(control, nullptr);
        if (!e.notice.isEmpty()) {
            EXPECT_EQ(textOf(control), e.notice);
        }
    }
    EXPECT_EQ(textOf(below(item(u"mfcField0"_s), u"mfcFieldHint"_s)), u"Например: по месту работы родителей"_s);
    // Nothing is checked while typing.
    QQuickItem *count = below(item(u"mfcField2"_s), u"mfcTextInput"_s);
    count->forceActiveFocus(Qt::TabFocusReason);
    type(u"   "_s);
    (void)harness->grab();
    EXPECT_FALSE(visible(below(item(u"mfcField2"_s), u"mfcFieldError"_s)));

    // Saving checks: blanks only and nothing fail, a required yes/no and several choices do not.
    click(u"mfcSave"_s);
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
    EXPECT_EQ(textOf(day), QString());
    day->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    ASSERT_TRUE(opened(picker));
    key(Qt::Key_Right);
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
    click(below(item(u"mfcField0"_s), u"mfcTextInput"_s));
    type(u"2"_s);
    click(below(item(u"mfcField1"_s), u"mfcTextInput"_s));
    type(u"по месту работы"_s);

    click(u"mfcSave"_s);
    ASSERT_TRUE(runUntil([&] { return !form->busy() && form->draftId() == u"draft-1"_s; }));
    (void)harness->grab();
    EXPECT_EQ(takeSnacks(), QStringList{u"Черновик сохранён."_s});
    EXPECT_TRUE(shows(u"mfcDraftLine"_s));
    EXPECT_TRUE(shows(u"mfcLockedLine"_s));
    QQuickItem *place = below(item(u"mfcField1"_s), u"mfcTextInput"_s);
    EXPECT_TRUE(place->property("readOnly").toBool());
    EXPECT_EQ(textOf(place), u"по месту работы"_s);

    // A second save has nothing new to send.
    click(u"mfcSave"_s);
    (void)harness->grab();
    EXPECT_EQ(takeSnacks(), QStringList{u"Черновик сохранён."_s});
    EXPECT_EQ(requestsTo("POST", kDraftAddress), 1u);

    // "Отмена" and Escape close the question without sending; the question takes the keyboard.
    click(u"mfcSend"_s);
    ASSERT_TRUE(opened(u"mfcConfirmSend"_s));
    EXPECT_TRUE(inDialog(u"mfcConfirmSend"_s, u"mfcConfirmCancel"_s)->hasActiveFocus());
    click(inDialog(u"mfcConfirmSend"_s, u"mfcConfirmCancel"_s));
    EXPECT_FALSE(opened(u"mfcConfirmSend"_s));
    click(u"mfcSend"_s);
    ASSERT_TRUE(opened(u"mfcConfirmSend"_s));
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened(u"mfcConfirmSend"_s));
    drainEvents();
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
    EXPECT_EQ(requestsTo("POST", kDraftAddress), 1u);
    EXPECT_EQ(requestsTo("PUT", sendAddress), 1u);
    EXPECT_FALSE(item(u"mfcSave"_s)->isEnabled());
    EXPECT_FALSE(item(u"mfcSend"_s)->isEnabled());
}

TEST_F(MfcScreensTest, ASendThatFailedAfterTheDraftWasMadeSendsThatDraftAgain)
{
    fake->answerWith("POST", kDraftAddress, Answer::of(200, R"({"id": "draft-1"})"));
    fake->answerWith("PUT", "/mfc/application/draft-1/Send", Answer::of(503, "{}"));
    MfcServiceFormController *form = showForm(kCertificateForm);
    ASSERT_EQ(form->status(), u"data"_s);
    form->setText(u"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c01"_s, u"1"_s);
    form->setText(u"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c02"_s, u"по месту требования"_s);

    click(u"mfcSend"_s);
    ASSERT_TRUE(opened(u"mfcConfirmSend"_s));
    click(inDialog(u"mfcConfirmSend"_s, u"mfcConfirmSendButton"_s));
    ASSERT_TRUE(runUntil([&] { return !form->busy() && requestsTo("PUT", "/mfc/application/draft-1/Send") == 1; }));
    (void)harness->grab();
    EXPECT_FALSE(opened(u"mfcConfirmSend"_s));
    EXPECT_EQ(takeSnacks(), QStringList{u"Новый ЛКС недоступен (HTTP 503)."_s});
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
    EXPECT_EQ(takeSnacks(), QStringList());
    EXPECT_TRUE(visible(below(item(u"mfcField0"_s), u"mfcFieldError"_s)));
    aid->setText(u"e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a01"_s, u"Пожар в общежитии"_s);
    click(u"mfcSave"_s);
    EXPECT_EQ(takeSnacks(), QStringList{u"Эта форма содержит неподдерживаемый тип поля."_s});
    click(u"mfcSend"_s);
    EXPECT_EQ(takeSnacks(), QStringList{u"Эта форма содержит неподдерживаемый тип поля."_s});
    EXPECT_FALSE(opened(u"mfcConfirmSend"_s));
    EXPECT_EQ(requestsTo("POST", kDraftAddress), 0u);

    fake->answerWith("GET", "/mfc/applicationConstructor/bare/", Answer::of(200, R"({
        "basicSettings": {"dictTypeReceiptIds": ["5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b"]}})"));
    fake->answerWith("POST", kDraftAddress, Answer::of(200, R"({"id": "bare-1"})"));
    showForm({u"bare"_s, u"Без полей"_s, {}});
    EXPECT_TRUE(shows(u"mfcNoFields"_s));
    click(u"mfcSave"_s);
    ASSERT_TRUE(runUntil([&] { return requestsTo("POST", kDraftAddress) == 1; }));
    ASSERT_TRUE(runUntil([&] { return shows(u"mfcDraftLine"_s); }));
    const std::vector<sandbox::RecordedRequest> requests = dmr.requests();
    const auto posted = std::find_if(requests.begin(), requests.end(),
                                     [](const auto &r) { return r.method == "POST" && r.path == kDraftAddress; });
    ASSERT_NE(posted, requests.end());
    EXPECT_EQ(posted->files.size(), 2u);
    EXPECT_EQ(posted->files.find("applicationConstructorId")->second.content, "bare");
}

TEST_F(MfcScreensTest, AFormThatCannotLoadSaysWhy)
{
    fake->answerWith("GET", "/mfc/applicationConstructor/broken/", Answer::of(200, "[]"));
    showForm({u"broken"_s, u"Сломанная"_s, {}});
    EXPECT_TRUE(shows(u"mfcFormError"_s));
    EXPECT_EQ(textOf(below(item(u"mfcFormError"_s), u"mfcErrorMessage"_s)), u"Не удалось открыть форму МФЦ."_s);
    EXPECT_FALSE(visible(below(item(u"mfcFormError"_s), u"mfcRetry"_s)));
}

TEST_F(MfcScreensTest, LooksRightInEveryPalette)
{
    fake->answerWith("GET", "/mfc/applicationConstructor/every/", Answer::of(200, kEveryEditor));
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        MfcController *mfc = showSection(look);
        harness->reduceMotion();
        ASSERT_TRUE(runUntil([&] { return loaded(mfc); }));
        screenshot(u"mfc-applications"_s, look);
        click(u"heroTab1"_s);
        screenshot(u"mfc-services"_s, look);
        showForm(kEveryService, look);
        click(u"mfcSave"_s);
        screenshot(u"mfc-form"_s, look);
        showForm(kAidForm, look);
        screenshot(u"mfc-form-blocked"_s, look);
        takeSnacks();
    }
}

} // namespace
