// The login screen offscreen in the root view, signing in against the fake university API.

#include "core/auth/auth_manager_notifier.h"
#include "support/in_memory_secure_store.h"
#include "core/auth/session_scope.h"
#include "core/config/service_endpoints.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/navigation/teacher_entry_opener.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/core_providers.h"
#include "core/theme/kelm_palette.h"
#include "core/theme/kelm_theme.h"
#include "features/auth/login_controller.h"
#include "core/auth/session_logout_coordinator.h"
#include "features/auth/native_login_screen.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/test_container.h"
#include "support/demo_student.h"
#include "support/looks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QAccessible>
#include <QScopeGuard>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::sandbox::FakeService;
using kelmor::testing::runTask;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kLogin;
using kelmor::testing::kPassword;
const QString kCover = u"cover"_s;

class LoginScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ArdentaFake::install(service);
        ASSERT_TRUE(service.start());
        useServer(kelmor::testing::addressOf(service));
    }

    void useServer(const QUrl &ardenta)
    {
        harness.reset();
        container = kelmor::testing::makeContainer(
            {.ardenta = ardenta, .scheduler = std::make_shared<kelmor::testing::FakeScheduler>(), .secureStore = store});

        harness = std::make_unique<kelmor::testing::QmlHarness>();
        auth = container->read(authManagerNotifierProvider);
        QQuickItem *root = harness->load(u"KelmorApp.qml"_s);
        ASSERT_NE(root, nullptr) << harness->errors();
        navigator = container->read(navigatorProvider);
        navigator->attach(harness->find(u"rootStack"_s));
        navigator->registerRoute(
            kCover, QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/CoverPage.qml")));
        // The teacher side is not part of these tests: its opener shows a cover page.
        container->overrideWithValue(teacherEntryOpenerProvider,
                                     std::make_shared<TeacherEntryOpener>(TeacherEntryOpener{[](state::ProviderContainer &c) {
                                         return c.read(navigatorProvider)->push(kCover);
                                     }}));
    }

    void TearDown() override
    {
        harness.reset();
        container.reset();
    }

    // The login screen on top of the navigator, laid out and drawn.
    QQuickItem *screen()
    {
        QQuickItem *page = harness->find(u"loginScreen"_s);
        if (page)
            (void)harness->grab();
        return page;
    }
    LoginController *controller()
    {
        QQuickItem *page = screen();
        return page ? page->property("controller").value<LoginController *>() : nullptr;
    }
    QQuickItem *item(const QString &name) { return harness->find(name); }

    void type(const QString &field, const QString &text) { item(field)->setProperty("text", text); }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name;
        (void)harness->grab();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
    }

    void signIn(const QString &login, const QString &password)
    {
        type(u"loginField"_s, login);
        type(u"passwordField"_s, password);
        click(u"signInButton"_s);
    }

    QString text(const QString &name) { return item(name)->property("text").toString(); }
    bool shows(const QString &name) { return item(name)->isVisible(); }
    bool enabled(const QString &name) { return item(name)->isEnabled(); }

    std::size_t tokenRequests() const
    {
        std::size_t n = 0;
        for (const auto &r : service.requests())
            n += r.path == "/api/Auth/GetToken";
        return n;
    }

    FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<state::ProviderContainer> container;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    std::shared_ptr<AuthManagerNotifier> auth;
    std::shared_ptr<Navigator> navigator;
};

// Key by key, as typed.
void typeKeys(QQuickWindow &window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

} // namespace

TEST_F(LoginScreenTest, ShowsItsTextsAndSendsTheTrimmedLoginWithTheRawPassword)
{
    auto shown = showNativeLoginScreen(*container);
    ASSERT_NE(controller(), nullptr);
    EXPECT_EQ(text(u"loginTitle"_s), u"Кельмор"_s);
    EXPECT_EQ(text(u"loginSubtitle"_s), u"Личное пространство студента ЛАРИ"_s);
    EXPECT_EQ(item(u"cabinetTag"_s)->property("label").toString(), u"Личный кабинет"_s);
    EXPECT_EQ(item(u"coursesTag"_s)->property("label").toString(), u"Электронные курсы"_s);
    EXPECT_EQ(item(u"loginField"_s)->property("label").toString(), u"Логин"_s);
    EXPECT_EQ(item(u"passwordField"_s)->property("label").toString(), u"Пароль"_s);
    EXPECT_EQ(text(u"signInButton"_s), u"Войти"_s);
    EXPECT_EQ(text(u"teacherButton"_s), u"Рабочее пространство преподавателя"_s);
    EXPECT_FALSE(shows(u"errorBox"_s));

    // The password hides behind dots until the eye is pressed.
    EXPECT_EQ(item(u"passwordField"_s)->property("echoMode").toInt(), 2 /* TextInput.Password */);
    EXPECT_EQ(item(u"obscureToggle"_s)->property("tip").toString(), u"Показать пароль"_s);
    click(u"obscureToggle"_s);
    EXPECT_EQ(item(u"passwordField"_s)->property("echoMode").toInt(), 0 /* TextInput.Normal */);
    EXPECT_EQ(item(u"obscureToggle"_s)->property("tip").toString(), u"Скрыть пароль"_s);

    // Empty input never reaches the network; typing takes the error away.
    const std::pair<QString, QString> empty[] = {{u"   "_s, u"secret"_s}, {kLogin, QString()}};
    for (const auto &[login, password] : empty) {
        signIn(login, password);
        ASSERT_TRUE(shows(u"errorBox"_s));
        EXPECT_EQ(text(u"errorTitle"_s), u"Ошибка ввода"_s);
        EXPECT_EQ(text(u"errorMessage"_s), u"Пожалуйста, введите логин и пароль."_s);
        EXPECT_FALSE(controller()->loading());
    }
    type(u"passwordField"_s, u"x"_s);
    EXPECT_FALSE(shows(u"errorBox"_s));
    EXPECT_EQ(tokenRequests(), 0u);

    // The login goes trimmed, the password exactly as typed (this one is wrong).
    signIn(u"  sokolova.av\t"_s, u" kelmor-demo "_s);
    EXPECT_TRUE(controller()->loading());
    EXPECT_EQ(text(u"signInStatus"_s), u"Подключение к серверу..."_s);
    for (const QString &name : {u"loginField"_s, u"passwordField"_s, u"rememberRow"_s, u"rememberSwitch"_s,
                                u"signInButton"_s, u"teacherButton"_s})
        EXPECT_FALSE(enabled(name)) << name;
    runTask(controller()->settled());
    ASSERT_EQ(tokenRequests(), 1u);
    const auto body = nlohmann::json::parse(service.requests().back().body);
    EXPECT_EQ(body.at("Login"), "sokolova.av");
    EXPECT_EQ(body.at("Password"), " kelmor-demo ");
    EXPECT_EQ(text(u"errorTitle"_s), u"Ошибка входа"_s);
    EXPECT_EQ(text(u"errorMessage"_s), u"Неверный логин или пароль. Проверьте введённые данные."_s);
    EXPECT_EQ(text(u"loginField"_s), u"  sokolova.av\t"_s) << "the fields keep what was typed";
    EXPECT_TRUE(enabled(u"signInButton"_s));
    type(u"loginField"_s, kLogin);
    EXPECT_FALSE(shows(u"errorBox"_s));

    // The back action does not leave the screen.
    EXPECT_FALSE(navigator->maybePop());
    EXPECT_EQ(navigator->currentRoute(), u"login"_s);

    // The teacher's way opens its own page above the login screen; back returns.
    click(u"teacherButton"_s);
    EXPECT_EQ(navigator->currentRoute(), kCover);
    EXPECT_TRUE(navigator->maybePop());
    EXPECT_EQ(navigator->currentRoute(), u"login"_s);
}

TEST_F(LoginScreenTest, AConnectionProblemAndACredentialsProblemGetTheirOwnBox)
{
    using Box = LoginController::ErrorBox;
    const Box connection{u"Ошибка соединения"_s,
                         u"Возможно отсутствует интернет-соединение. Повторите попытку позднее, либо отключите VPN."_s};
    const Box credentials{u"Ошибка входа"_s, u"Неверный логин или пароль. Проверьте введённые данные."_s};
    const std::pair<QString, Box> cases[] = {
        {u"Не удалось подключиться к серверу. Проверьте интернет-соединение."_s, connection},
        {u"Сервер авторизации не ответил вовремя. Интернет может работать…"_s, connection},
        {u"Ошибка SSL-соединения. Если используете VPN, попробуйте его отключить."_s, connection},
        {u"… выберите российский маршрут."_s, connection},
        {u"Не удалось определить аккаунт студента."_s, credentials},
        {u"Неверный логин или пароль"_s, credentials},
        {u"Ошибка подключения к серверу"_s, connection}, // a server error is not a wrong password
        {u"отключите vpn"_s, credentials}, // the words compare as written
        {QString::fromUtf16(auth_texts::secureStorageUnavailable),
         Box{u"Хранилище паролей недоступно"_s, QString::fromUtf16(auth_texts::secureStorageUnavailable)}},
    };
    for (const auto &[error, box] : cases)
        EXPECT_EQ(LoginController::errorFor(error), box) << error;

    // In the view: a server that cannot be reached.
    useServer(QUrl(u"http://127.0.0.2:1"_s));
    auto shown = showNativeLoginScreen(*container);
    ASSERT_NE(controller(), nullptr);
    signIn(kLogin, kPassword);
    runTask(controller()->settled());
    EXPECT_EQ(text(u"errorTitle"_s), connection.title);
    EXPECT_EQ(text(u"errorMessage"_s), connection.message);
}

TEST_F(LoginScreenTest, OneScreenAtATimeAndSuccessRemovesOnlyItsOwnRoute)
{
    auto first = showNativeLoginScreen(*container);
    ASSERT_NE(controller(), nullptr);
    EXPECT_FALSE(runTask(showNativeLoginScreen(*container))) << "a second screen is refused at once";
    EXPECT_EQ(navigator->depth(), 1);

    // The switch and the row both flip the choice, and the switch follows either.
    click(u"rememberSwitch"_s);
    EXPECT_FALSE(controller()->remember());
    click(u"rememberRow"_s);
    EXPECT_TRUE(controller()->remember());
    EXPECT_TRUE(item(u"rememberSwitch"_s)->property("checked").toBool());

    // Signing in without "remember"; meanwhile another screen covers the login screen.
    click(u"rememberRow"_s);
    EXPECT_FALSE(controller()->remember());
    EXPECT_FALSE(item(u"rememberSwitch"_s)->property("checked").toBool());
    signIn(kLogin, kPassword);
    QPointer<LoginController> signingIn = controller();
    ASSERT_TRUE(navigator->push(kCover).has_value());
    runTask(signingIn->settled());
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(navigator->currentRoute(), kCover) << "the screen above stays";
    QQuickItem *stack = item(u"rootStack"_s);
    EXPECT_EQ(stack->property("depth").toInt(), 2);
    EXPECT_EQ(stack->property("currentItem").value<QQuickItem *>()->objectName(), u"coverPage"_s);
    EXPECT_EQ(auth->state().status, AuthStatus::authenticated);
    EXPECT_TRUE(store->values().isEmpty()) << "nothing is remembered";
    kelmor::testing::drainEvents();
    EXPECT_EQ(harness->find(u"loginScreen"_s), nullptr);
    EXPECT_TRUE(signingIn.isNull()) << "the controller went with its screen";

    // Once it has gone, a new one opens; on top, it pops itself.
    auto second = showNativeLoginScreen(*container);
    ASSERT_NE(controller(), nullptr);
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_TRUE(controller()->remember());
    signIn(kLogin, kPassword);
    runTask(controller()->settled());
    EXPECT_TRUE(runTask(std::move(second)));
    EXPECT_EQ(navigator->currentRoute(), kCover);
    EXPECT_EQ(store->values().value(ardenta_keys::studentId), u"48213"_s);
}

TEST_F(LoginScreenTest, TheKeyboardAloneSignsIn)
{
    auto shown = showNativeLoginScreen(*container);
    ASSERT_NE(controller(), nullptr);
    QQuickWindow &window = harness->window();
    EXPECT_TRUE(item(u"loginField"_s)->hasActiveFocus()) << "the login field takes the keyboard at once";

    // Tab goes through the fields, the switch, the button and the teacher's way, each
    // ringed; the row around the switch and the eye in the password field are skipped.
    const struct {
        QString name;
        bool ring;
    } order[] = {
        {u"passwordField"_s, false},
        {u"rememberSwitch"_s, true},
        {u"signInButton"_s, true},
        {u"teacherButton"_s, true},
        {u"loginField"_s, false},
    };
    // Each stop shows itself and nothing else: the window's top strip stays as it was
    // (the stock button's ripple once stood there under the software renderer).
    const QImage still = harness->grab();
    const QRect strip(0, 0, still.width(), int(48 * still.devicePixelRatio()));
    for (const auto &stop : order) {
        QTest::keyClick(&window, Qt::Key_Tab);
        ASSERT_TRUE(item(stop.name)->hasActiveFocus()) << stop.name.toStdString();
        EXPECT_EQ(harness->grab().copy(strip), still.copy(strip)) << stop.name.toStdString();
        if (stop.ring) {
            QQuickItem *ring = item(stop.name)->findChild<QQuickItem *>(u"focusRing"_s);
            ASSERT_NE(ring, nullptr) << stop.name.toStdString();
            EXPECT_TRUE(ring->isVisible()) << stop.name.toStdString();
        }
    }

    // Enter in the login field goes on to an empty password; with one typed, either field
    // signs in (this password is wrong, so the screen stays).
    typeKeys(window, kLogin);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(item(u"passwordField"_s)->hasActiveFocus());
    EXPECT_EQ(tokenRequests(), 0u);
    typeKeys(window, u"wrong"_s);
    for (const QString &field : {u"passwordField"_s, u"loginField"_s}) {
        item(field)->forceActiveFocus();
        QTest::keyClick(&window, Qt::Key_Return);
        runTask(controller()->settled());
        EXPECT_TRUE(shows(u"errorBox"_s)) << field.toStdString();
    }
    EXPECT_EQ(tokenRequests(), 2u);

    // Space on the switch, then the right password and Enter on the focused button.
    item(u"rememberSwitch"_s)->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_FALSE(controller()->remember());
    type(u"passwordField"_s, kPassword);
    item(u"signInButton"_s)->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(runTask(std::move(shown)));
    EXPECT_EQ(tokenRequests(), 3u);
    EXPECT_TRUE(store->values().isEmpty()) << "signed in without remembering";
}

TEST_F(LoginScreenTest, TheErrorBoxOpensBelowTheFieldsWithoutMovingThem)
{
    auto shown = showNativeLoginScreen(*container);
    ASSERT_NE(controller(), nullptr);
    QQuickItem *field = item(u"loginField"_s);
    const QPointF before = field->mapToScene(QPointF(0, 0));
    click(u"signInButton"_s);
    ASSERT_TRUE(shows(u"errorBox"_s));
    (void)harness->grab();
    EXPECT_EQ(field->mapToScene(QPointF(0, 0)), before);
}

// Each look (light, dark, terminal; narrow and wide) draws the form, and the sign-in
// button keeps its brand fill while it is busy. KELMOR_SCREENSHOT_DIR keeps the pictures.
TEST_F(LoginScreenTest, EachLookDrawsTheFormAndTheBusyButtonKeepsItsFill)
{
    struct Look {
        const char *name;
        bool dark;
        bool terminal;
    };
    const QSize sizes[] = {{480, 854}, {1280, 800}};
    auto *palette = harness->engine().singletonInstance<KelmPalette *>(qmlTypeId("Kelmor", 1, 0, "KelmPalette"));
    auto *theme = harness->engine().singletonInstance<KelmTheme *>(qmlTypeId("Kelmor", 1, 0, "KelmTheme"));
    ASSERT_TRUE(palette && theme);
    auto shown = showNativeLoginScreen(*container);
    ASSERT_NE(controller(), nullptr);
    for (const Look look : {Look{"light", false, false}, Look{"dark", true, false}, Look{"terminal", true, true}}) {
        for (const QSize size : sizes) {
            SCOPED_TRACE(std::string(look.name) + " " + std::to_string(size.width()));
            QMetaObject::invokeMethod(controller(), "clearError");
            palette->activate(look.dark);
            theme->setTerminal(look.terminal);
            harness->window().resize(size);
            harness->window().contentItem()->setSize(size);
            const QString name = QStringLiteral("login-%1-%2").arg(QLatin1String(look.name)).arg(size.width());
            QImage image = harness->grab();
            ASSERT_FALSE(image.isNull());
            kelmor::testing::keepScreenshot(image, name);

            // A sign-in under way: spinner and status in the button, on the brand fill.
            signIn(kLogin, u"wrong"_s);
            ASSERT_TRUE(controller()->loading());
            QQuickItem *button = item(u"signInButton"_s);
            EXPECT_FALSE(button->isEnabled());
            EXPECT_TRUE(shows(u"signInProgress"_s));
            EXPECT_TRUE(shows(u"signInStatus"_s));
            image = harness->grab();
            kelmor::testing::keepScreenshot(image, name + u"-busy"_s);
            const QPointF edge = button->mapToScene(QPointF(6, button->height() / 2));
            const qreal dpr = image.devicePixelRatio();
            if (!look.terminal) { // the terminal skin recolours the picture where shaders run
                EXPECT_EQ(image.pixelColor((edge * dpr).toPoint()).rgb(), palette->blue().rgb());
            }
            runTask(controller()->settled());
            EXPECT_TRUE(button->isEnabled());
            EXPECT_FALSE(shows(u"signInProgress"_s));
        }
    }
    palette->activate(false);
    theme->setTerminal(false);
}

// The ring marks where the keyboard is only when the keyboard took it there: not under the
// pointer, not after a click. The sign-in button keeps the keyboard, and its ring, through
// a sign-in that fails, and assistive technology presses the buttons and flips the switch.
TEST_F(LoginScreenTest, TheRingFollowsTheKeyboardNotThePointer)
{
    auto shown = showNativeLoginScreen(*container);
    ASSERT_NE(controller(), nullptr);
    QQuickWindow &window = harness->window();
    const auto ringShown = [&](const QString &name) {
        QQuickItem *ring = item(name)->findChild<QQuickItem *>(u"focusRing"_s);
        return ring != nullptr && ring->isVisible();
    };
    const auto pointAt = [&](const QString &name) {
        QQuickItem *target = item(name);
        QTest::mouseMove(&window, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        (void)harness->grab();
    };

    for (const QString &name : {u"teacherButton"_s, u"signInButton"_s, u"rememberSwitch"_s}) {
        pointAt(name);
        EXPECT_FALSE(ringShown(name)) << name.toStdString() << " under the pointer";
    }
    click(u"rememberSwitch"_s);
    EXPECT_FALSE(controller()->remember());
    EXPECT_TRUE(item(u"rememberSwitch"_s)->hasActiveFocus());
    EXPECT_FALSE(ringShown(u"rememberSwitch"_s)) << "clicked";
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_TRUE(item(u"signInButton"_s)->hasActiveFocus());
    EXPECT_TRUE(ringShown(u"signInButton"_s));
    QTest::keyClick(&window, Qt::Key_Backtab);
    EXPECT_TRUE(ringShown(u"rememberSwitch"_s));
    EXPECT_FALSE(ringShown(u"signInButton"_s));

    // Enter on the ringed button with a wrong password: busy, then the keyboard is back
    // on it with its ring.
    type(u"loginField"_s, kLogin);
    type(u"passwordField"_s, u"wrong"_s);
    QTest::keyClick(&window, Qt::Key_Tab);
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(controller()->loading());
    runTask(controller()->settled());
    (void)harness->grab();
    EXPECT_TRUE(shows(u"errorBox"_s));
    EXPECT_TRUE(item(u"signInButton"_s)->hasActiveFocus());
    EXPECT_TRUE(ringShown(u"signInButton"_s));

    // What a screen reader does: the press action of each button, the toggle of the switch.
    QAccessible::setActive(true);
    const auto quiet = qScopeGuard([] { QAccessible::setActive(false); });
    const auto accessible = [&](const QString &name) {
        QAccessibleInterface *found = QAccessible::queryAccessibleInterface(item(name));
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    };
    const auto press = [&](const QString &name, const QString &action) {
        QAccessibleInterface *found = accessible(name);
        ASSERT_TRUE(found && found->actionInterface()) << name.toStdString();
        found->actionInterface()->doAction(action);
    };
    for (const auto &[name, text] : {std::pair{u"loginField"_s, u"Логин"_s}, std::pair{u"passwordField"_s, u"Пароль"_s},
                                     std::pair{u"signInButton"_s, u"Войти"_s}}) {
        if (QAccessibleInterface *field = accessible(name)) {
            EXPECT_EQ(field->text(QAccessible::Name), text);
        }
    }
    if (QAccessibleInterface *toggle = accessible(u"rememberSwitch"_s)) {
        EXPECT_TRUE(toggle->state().checkable);
    }
    press(u"rememberSwitch"_s, QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(controller()->remember());
    press(u"obscureToggle"_s, QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(controller()->obscured());
    press(u"teacherButton"_s, QAccessibleActionInterface::pressAction());
    EXPECT_EQ(navigator->currentRoute(), kCover);
    EXPECT_TRUE(navigator->maybePop());
    type(u"passwordField"_s, kPassword);
    press(u"signInButton"_s, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(runTask(std::move(shown)));
}

// The login screen is drawn with Qt Quick alone, so that a start can show it before Qt Quick
// Controls and its style are read: a fresh process that makes and draws it, in the style the
// program chooses, maps no part of Qt Quick Controls, while one that draws a theme control
// built on them does (which shows that the look would see them).
TEST(LoginScreenAlone, IsDrawnWithoutQtQuickControls)
{
    const QString helper = qEnvironmentVariable("KELMOR_BIN_DIR") + u"/login_alone_helper"_s;
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    const struct {
        QString type;
        bool controls;
    } cases[] = {{u"LoginScreen"_s, false}, {u"KelmSwitch"_s, true}};
    for (const auto &[type, controls] : cases) {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(helper, {type});
        ASSERT_TRUE(process.waitForFinished(-1)) << type.toStdString();
        const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
        if (output.startsWith(u"no maps"_s))
            GTEST_SKIP() << "no /proc/self/maps to read";
        ASSERT_EQ(process.exitCode(), 0) << type.toStdString() << ": " << output.toStdString()
                                         << process.readAllStandardError().toStdString();
        ASSERT_TRUE(output.contains(u"\ndrawn\n"_s) || output.startsWith(u"drawn\n"_s)) << output.toStdString();
        QStringList loaded;
        for (const QString &line : output.split(u'\n')) {
            if (line.startsWith(u"mapped "_s)
                && (line.contains(u"/QtQuick/Controls"_s) || line.contains(u"/QtQuick/Templates"_s)
                    || line.contains(u"QuickControls2"_s) || line.contains(u"QuickTemplates2"_s)))
                loaded << line.mid(7);
        }
        EXPECT_EQ(!loaded.isEmpty(), controls) << type.toStdString() << ": " << loaded.join(u", "_s).toStdString();
    }
}
