// The profile section offscreen over a real store and the fake university and cabinet on
// loopback; what it shows of a stored profile; and the photo troubleshooter against bare
// fakes.

#include "app_sections.h"
#include "core/auth/refresh_outcome.h"
#include "core/config/diagnostics_config.h"
#include "core/navigation/section_registry.h"
#include "core/network/trusted_uri_policy.h"
#include "core/widgets/snack_bars.h"
#include "features/profile/photo_troubleshooter_controller.h"
#include "features/profile/profile_controller.h"
#include "features/profile/profile_presentation.h"
#include "features/profile/student_photo_provider.h"

#include "sandbox/fixtures.h"

#include "profile_session.h"

#include "support/owner_ids.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/watching_animation_driver.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace kelmor;
using kelmor::testing::kLooks;
using kelmor::testing::kStudent;
using kelmor::testing::Look;
using kelmor::testing::ProfileSession;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using namespace Qt::Literals::StringLiterals;

namespace pp = kelmor::profile_presentation;

namespace {

// The number at the end of these two paths is the student id, so both match requests only for the
// student the session holds. They serve twice, to count what a fake service was asked and to
// choose which of its answers a test replaces.
const std::string kProfileCardPath = "/api/Student/GetInfo/48213";
const std::string kProfilePhotoPath = "/api/Files/GetStudentPhoto/48213";
const std::string kExtrasPath = "/lkstudent/student/GetStudentInfo/";

// Draws a real picture in memory and returns its PNG bytes as base64 text, so the avatar cases
// start from text that does decode to an image and spoil it one step at a time.
QString pngBase64()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Runs a table of stored photo texts through avatarSource and checks which of the three kinds
// comes out. An address counts only on the policy's host, on the student photo path and without a
// query; whatever is neither that nor a decodable picture ends as the placeholder.
TEST(ProfilePresentationTest, TheAvatarComesFromTheStoredTextOrATrustedAddressElseThePlaceholder)
{
    ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
    const TrustedUriPolicy policy(endpoints);
    // The address cases are built on the same endpoints the policy got, so a refusal among them
    // comes from the path or the query and not from a different host.
    const QString api = endpoints.ardenta.toString();
    const QString png = pngBase64();
    using Kind = pp::AvatarSource::Kind;
    // The unpadded case first takes off whatever "=" signs the text has and then one character
    // more. Base64 with padding has a length divisible by 4, so the result is 1, 2 or 3 characters
    // short of that and cannot pass as complete text.
    const struct {
        const char *name;
        std::optional<QString> text;
        Kind kind;
    } cases[] = {
        {"nothing", std::nullopt, Kind::placeholder},
        {"empty", u""_s, Kind::placeholder},
        {"a data address", u"data:image/png;base64,"_s + png, Kind::picture},
        {"a data address with line breaks", u"data:image/png;base64,"_s + png.left(8) + u"\n "_s + png.mid(8),
         Kind::picture},
        {"bare base64", png, Kind::picture},
        {"base64 that is no picture", u"aGVsbG8gd29ybGQ="_s, Kind::placeholder},
        {"a data address that is no base64", u"data:image/png;base64,***"_s, Kind::placeholder},
        {"base64 without its padding", png.chopped(png.endsWith(u"=="_s) ? 2 : png.endsWith(u'=') ? 1 : 0).chopped(1),
         Kind::placeholder},
        {"a trusted address", api + u"/api/Files/GetStudentPhoto/48213"_s, Kind::address},
        {"a trusted address with a query", api + u"/api/Files/GetStudentPhoto/48213?x=1"_s, Kind::placeholder},
        {"another host", u"https://evil.example/api/Files/GetStudentPhoto/48213"_s, Kind::placeholder},
        {"another path", api + u"/api/Files/GetPersonPhoto/48213"_s, Kind::placeholder},
        {"garbage", u"не фото вовсе"_s, Kind::placeholder},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const pp::AvatarSource source = pp::avatarSource(c.text, policy);
        EXPECT_EQ(source.kind, c.kind);
        // The image must be filled for a picture and null for the other two kinds, so a caller may
        // rely on the kind alone.
        EXPECT_EQ(source.kind == Kind::picture, !source.image.isNull());
        // Only address cases are compared with their text, and each of them has one, so
        // dereferencing the optional is valid here.
        if (c.kind == Kind::address) {
            EXPECT_EQ(source.address.toString(), *c.text);
        }
    }
}

// Gives each table row a profile with an id, an owner and a record book number, and applies the
// change last. A case can therefore also blank a default, as the one that empties studentNumber to
// lose its row does.
UserProfile profileWith(std::function<void(UserProfile &)> change)
{
    UserProfile profile;
    profile.id = kStudent;
    profile.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    profile.studentNumber = u"22-0417"_s;
    change(profile);
    return profile;
}

// Empty and unset name parts are treated alike: with nothing left the name falls back to a fixed
// phrase. Course and semester share one chip led by the course, so course 3 alone gives "3 курс",
// while semester 5 without a course gives no chip.
TEST(ProfilePresentationTest, TheNameAndTheChipsLeaveOutWhatIsMissing)
{
    const struct {
        const char *name;
        UserProfile profile;
        QString fullName;
        QStringList chips;
    } cases[] = {
        {"all", profileWith([](UserProfile &p) {
             p.lastName = u"Соколова"_s;
             p.firstName = u"Анна"_s;
             p.middleName = u"Викторовна"_s;
             p.group = u"ИВТ-22-1"_s;
             p.course = u"3"_s;
             p.semestrNum = 5;
         }),
         u"Соколова Анна Викторовна"_s, {u"ИВТ-22-1"_s, u"3 курс · 5 семестр"_s}},
        {"no name parts", profileWith([](UserProfile &p) { p.middleName = u""_s; }), u"Безымянный студент"_s, {}},
        {"only a first name, a course without a semester", profileWith([](UserProfile &p) {
             p.firstName = u"Анна"_s;
             p.lastName = u""_s;
             p.course = u"3"_s;
         }),
         u"Анна"_s, {u"3 курс"_s}},
        {"a semester without a course", profileWith([](UserProfile &p) {
             p.group = u"ИВТ-22-1"_s;
             p.semestrNum = 5;
         }),
         u"Безымянный студент"_s, {u"ИВТ-22-1"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pp::fullName(c.profile), c.fullName);
        EXPECT_EQ(pp::chips(c.profile), c.chips);
    }
}

// Compares whole lists, so a wrong order or an extra row fails as well as a wrong value. A
// specialty code without a specialty and a faculty made of spaces give no row, and the average
// "4.75" is shown with a decimal comma.
TEST(ProfilePresentationTest, TheStudyRowsKeepTheirOrderAndJoinTheExtras)
{
    using Rows = QList<pp::InfoRow>;
    DmrStudentInfo extras;
    extras.funding = u"Бюджет"_s;
    extras.diplomaAverage = u"4.75"_s;
    extras.academicState = u"Обучается"_s;
    extras.dateFinish = u"2026-06-30T00:00:00"_s;
    // Copied before the start date is added, so the two sets of extras differ in that date alone.
    // The start has no time part and the finish has one; both forms must come out as a worded
    // date.
    DmrStudentInfo bothDates = extras;
    bothDates.dateStart = u"2022-09-01"_s;
    const struct {
        const char *name;
        UserProfile profile;
        std::optional<DmrStudentInfo> extras;
        Rows rows;
    } cases[] = {
        {"a code without a specialty, no extras", profileWith([](UserProfile &p) {
             p.specialtyCode = u"09.03.01"_s;
             p.faculty = u"  "_s;
             p.email = u"a@b.example"_s;
         }),
         std::nullopt, Rows{{u"Зачётная книжка"_s, u"22-0417"_s}, {u"Эл. почта"_s, u"a@b.example"_s}}},
        {"code and specialty, the status from the extras, one side of the period", profileWith([](UserProfile &p) {
             p.specialtyCode = u"09.03.01"_s;
             p.specialty = u"Информатика"_s;
             p.studyForm = u"Очная"_s;
         }),
         extras,
         Rows{{u"Зачётная книжка"_s, u"22-0417"_s},
              {u"Специальность"_s, u"09.03.01 Информатика"_s},
              {u"Форма обучения"_s, u"Очная"_s},
              {u"Период обучения"_s, u"30 июня 2026"_s},
              {u"Финансирование"_s, u"Бюджет"_s},
              {u"Средний балл"_s, u"4,75"_s},
              {u"Статус"_s, u"Обучается"_s}}},
        {"the stored status wins, both dates", profileWith([](UserProfile &p) {
             p.studentNumber = u""_s;
             p.academicStatus = u"Академический отпуск"_s;
         }),
         bothDates,
         Rows{{u"Период обучения"_s, u"1 сентября 2022 — 30 июня 2026"_s},
              {u"Финансирование"_s, u"Бюджет"_s},
              {u"Средний балл"_s, u"4,75"_s},
              {u"Статус"_s, u"Академический отпуск"_s}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pp::studyRows(c.profile, c.extras), c.rows);
    }
    // With one side unset and the other only a space there is no period at all, not an empty
    // string. In the check after it 2026-02-30 looks like a date but is no day of the calendar, so
    // it stays as written.
    EXPECT_EQ(pp::period(std::nullopt, u" "_s), std::nullopt);
    // A date the service words its own way is shown as it came.
    EXPECT_EQ(pp::period(u"сентябрь 2022"_s, u"2026-02-30"_s), u"сентябрь 2022 — 2026-02-30"_s);
}

// Signs the student in again, as the login screen would, and counts it.
QCoro::Task<bool> signInAgain(ProfileSession *session, int *prompts)
{
    // Counted before the first suspension, so the test sees the prompt as soon as it opens, even
    // if the login behind it fails. Both arguments are pointers and have to outlive the suspended
    // coroutine.
    ++*prompts;
    // Has to come before the login: while the university refuses bearer tokens, the new one would
    // be refused too, and the refresh that follows could not succeed.
    session->university->refuseAllBearerTokens(false);
    QCoro::Task<bool> signingIn = session->auth().login(kelmor::testing::kLogin, kelmor::testing::kPassword, true);
    const bool signedIn = co_await std::move(signingIn);
    co_return signedIn;
}

// Keeps one session, with its store and fake services, for the whole test, while show() may
// replace the window several times. Requests and snack bars thus carry over from one window to the
// next, and the tests compare request counts with an earlier reading.
class ProfileScreenTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The window goes first because its image provider holds a reference to the session's
        // container; the other order would leave that reference dangling while the QML objects are
        // torn down.
        harness.reset();
        session.reset();
    }

    // `window` hidden: the section in a window that is not on screen (a start in the
    // tray), which draws no frames.
    ProfileController *show(const Look &look = kLooks[0],
                            kelmor::testing::QmlHarness::Window window = kelmor::testing::QmlHarness::Window::shown)
    {
        // The old window is destroyed before the new one is made, so two sections are not alive on
        // the same container at once. Item pointers taken from the earlier window are invalid
        // after this.
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height, window);
        // Added before the page is created, so the provider is known when the avatar asks for its
        // picture. The engine takes ownership of it, which is why it is made with a bare new and
        // not deleted here.
        harness->engine().addImageProvider(QString::fromLatin1(StudentPhotoImageProvider::providerId),
                                           new StudentPhotoImageProvider(*session->container));
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A failed load
        // leaves the frame null, which makes the page null and ends in a null controller that the
        // callers check.
        EXPECT_NE(root, nullptr) << harness->errors();
        QQuickItem *frame = item(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        // The page is made through the same registration the application uses, so the test also
        // covers that the section is registered under this id.
        QQuickItem *page = frame ? sections.createPage(u"profile"_s, *session->container, frame) : nullptr;
        EXPECT_NE(page, nullptr);
        if (!page)
            return nullptr;
        page->setSize(frame->size());
        // Grabbing renders a frame, so it is left out for the hidden window, whose point is that
        // no frame is drawn.
        if (window == kelmor::testing::QmlHarness::Window::shown)
            (void)harness->grab();
        // The cast gives null if the page's controller is of another type. The pointer is good
        // only until the next show(), which tears down the window the page lives in.
        return qobject_cast<ProfileController *>(page->property("controller").value<QObject *>());
    }

    std::size_t cardRequests() const { return ProfileSession::requestsTo(session->universityService, kProfileCardPath); }

    // Shows the section and waits for its refresh and its extras.
    ProfileController *showRefreshed(const Look &look = kLooks[0])
    {
        // Read before show(), because the refresh may send its request while the page is still
        // being built; a later reading could already include it and the wait would then not end.
        const std::size_t asked = cardRequests();
        ProfileController *controller = show(look);
        // Both conditions are needed: syncing() is also false before the refresh has begun, so
        // without the request count the wait could end too early. A null controller keeps the
        // condition false and fails the expectation.
        EXPECT_TRUE(runUntil([&] { return controller && cardRequests() > asked && !controller->syncing(); }));
        settle();
        return controller;
    }

    // Goes round twice because drawing a frame can queue further work, such as bindings or loads,
    // whose result shows only in the next frame.
    void settle()
    {
        kelmor::testing::drainEvents();
        (void)harness->grab();
        kelmor::testing::drainEvents();
        (void)harness->grab();
    }

    QQuickItem *item(const QString &name) { return harness->find(name); }
    // An absent item yields a marker text, so a comparison fails with a readable message where a
    // null pointer would crash the test.
    QString text(const QString &name)
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : u"<missing>"_s;
    }
    // isVisible() takes the parents into account, so an item inside a hidden parent counts as not
    // shown, whatever its own flag says.
    bool shows(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // The key goes to the window and reaches whichever item has active focus, so a test has to
    // focus its target first.
    void key(Qt::Key k)
    {
        QTest::keyClick(&harness->window(), k);
        (void)harness->grab();
    }
    QStringList rowLabels(ProfileController *controller)
    {
        QStringList labels;
        for (const QVariant &row : controller->studyRows())
            labels << row.toMap().value(u"label"_s).toString();
        return labels;
    }
    // Fetched from the container and not from the window, so a message can still be read after
    // show() has replaced the window.
    SnackBars &snackBars() { return session->container->get(snackBarsProvider); }

    // No photo anywhere: the university has none and the cabinet has no such student.
    void withoutPhoto()
    {
        // Call it before showing the section, since the opening refresh already looks for the
        // photo. Both sources must fail: with only the university's answer replaced, the cabinet
        // could still supply a picture.
        session->university->answerWith("GET", kProfilePhotoPath,
                                        sandbox::ArdentaFake::Answer::of(404, R"({"Message":"Фото не найдено"})"));
        session->identity->overrideStep(sandbox::DmrIdentityFake::Step::identifier,
                                        [](const httplib::Request &, httplib::Response &res) {
                                            sandbox::replyJson(res, 403, R"({"error":"forbidden"})");
                                            return true;
                                        });
    }

    // Declared before the harness, so that even without TearDown the members would be destroyed
    // window first and session last.
    std::unique_ptr<ProfileSession> session = std::make_unique<ProfileSession>();
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
};

TEST_F(ProfileScreenTest, OpeningRefreshesOnceAndShowsThePhotoTheNameAndTheStudyCard)
{
    ProfileController *controller = showRefreshed();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(cardRequests(), 1u);
    // The average comes from the cabinet's extras and not from the stored card, so its row marks
    // that the extras have arrived; the full list of labels is compared only after that.
    ASSERT_TRUE(runUntil([&] { return rowLabels(controller).contains(u"Средний балл"_s); }));
    settle();
    EXPECT_TRUE(shows(u"profileList"_s));
    EXPECT_FALSE(shows(u"profileEmpty"_s));
    EXPECT_EQ(text(u"profileName"_s), u"Соколова Анна Викторовна"_s);
    EXPECT_EQ(controller->chips(), (QStringList{u"ИВТ-22-1"_s, u"3 курс · 5 семестр"_s}));
    EXPECT_EQ(controller->avatarKind(), u"picture"_s);
    ASSERT_TRUE(runUntil([&] { return shows(u"avatarPhoto"_s); }));
    EXPECT_FALSE(shows(u"avatarPlaceholder"_s));
    EXPECT_EQ(rowLabels(controller),
              (QStringList{u"Зачётная книжка"_s, u"Факультет"_s, u"Кафедра"_s, u"Специальность"_s,
                           u"Квалификация"_s, u"Форма обучения"_s, u"Период обучения"_s, u"Финансирование"_s,
                           u"Категория финансирования"_s, u"Средний балл"_s, u"Статус"_s, u"Эл. почта"_s}));
    // Positions count from zero in the list checked just above: 6 is the study period and 9 the
    // average.
    EXPECT_EQ(controller->studyRows().at(6).toMap().value(u"value"_s).toString(), u"1 сентября 2022 — 30 июня 2026"_s);
    EXPECT_EQ(controller->studyRows().at(9).toMap().value(u"value"_s).toString(), u"4,62"_s);
    EXPECT_EQ(ProfileSession::requestsTo(session->cabinetService, kExtrasPath), 1u);

    // The portal card from the keyboard: Enter and Space open it.
    QQuickItem *portal = item(u"portalCard"_s);
    ASSERT_NE(portal, nullptr);
    // The string form of the signal is used because activated() is looked up by name at run time;
    // the item is known here only as a QQuickItem, which has no such signal.
    QSignalSpy opened(portal, SIGNAL(activated()));
    // The Tab reason marks the focus as coming from the keyboard, which the visualFocus check
    // after the key presses depends on.
    portal->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    key(Qt::Key_Space);
    EXPECT_EQ(opened.count(), 2);
    EXPECT_TRUE(portal->property("visualFocus").toBool());

    // Each look gets a new window over the same session, so the controller and the portal item
    // from above must not be used from here on.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        showRefreshed(look);
        ASSERT_TRUE(runUntil([&] { return shows(u"avatarPhoto"_s); }));
        // Set again in each round, because it belongs to the harness that showRefreshed() has just
        // rebuilt. Without it a screenshot could catch an animation halfway and differ from run to
        // run.
        harness->reduceMotion();
        settle();
        kelmor::testing::keepScreenshot(harness->grab(), u"profile-photo"_s, look);
    }
}

// The section of a start in the tray: its photo comes in while the window is not on
// screen, and the spinner that stood for it leaves nothing running (a fade that waits for
// frames would wake the process at every frame tick until the window is shown).
TEST_F(ProfileScreenTest, APhotoThatComesInWhileTheWindowIsHiddenLeavesNothingRunning)
{
    // Made before the section, so that the spinner and its fade start while the driver is already
    // watching.
    kelmor::testing::WatchingAnimationDriver driver;
    ProfileController *controller = show(kLooks[0], kelmor::testing::QmlHarness::Window::hidden);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(runUntil([&] {
        QQuickItem *photo = item(u"avatarPhoto"_s);
        return photo && photo->property("status").toInt() == 1; // Image.Ready
    }));
    // Ten seconds leave an ordinary fade ample time to end, so whatever still runs afterwards is
    // not about to finish by itself.
    driver.runFor(std::chrono::seconds(10));
    EXPECT_FALSE(driver.isRunning()) << "an animation waits for frames of a hidden window";
}

TEST_F(ProfileScreenTest, TheMissingPhotoIsAskedForAgainOnceAndOnlyThenSaysWhy)
{
    withoutPhoto();
    ProfileController *controller = showRefreshed();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->avatarKind(), u"placeholder"_s);
    EXPECT_TRUE(shows(u"avatarPlaceholder"_s));
    EXPECT_FALSE(snackBars().showing()) << "no reason after the automatic refresh";
    QQuickItem *placeholder = item(u"avatarPlaceholder"_s);
    ASSERT_NE(placeholder, nullptr);

    // Taken after the opening refresh, so only requests caused by the key presses count below.
    const std::size_t before = cardRequests();
    placeholder->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    key(Qt::Key_Space); // a second press while the first refresh runs
    ASSERT_TRUE(runUntil([&] { return !controller->syncing() && cardRequests() > before; }));
    // Lets a wrongly started second refresh reach the fake before the count is checked. If the
    // count was 1 before, it must now be 2; a 3 would mean that Space had started a refresh of its
    // own.
    kelmor::testing::drainEvents();
    EXPECT_EQ(cardRequests(), before + 1);
    EXPECT_TRUE(snackBars().showing());
    EXPECT_EQ(snackBars().text(), u"Фото пока недоступно: профиль не найден в новом ЛКС."_s);

    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        showRefreshed(look);
        harness->reduceMotion();
        settle();
        kelmor::testing::keepScreenshot(harness->grab(), u"profile-placeholder"_s, look);
    }
}

TEST_F(ProfileScreenTest, AnExpiredSessionSaysSoThenAfterTwoSecondsSignsInAndRefreshesAgain)
{
    int prompts = 0;
    ProfileSession *current = session.get();
    // Put in place before show(), so the section meets this prompt and not the real login screen.
    // The lambda refers to a local counter, so it may run only while the test body does.
    session->container->overrideWithValue<LoginPrompt>(
        loginPromptProvider,
        std::make_shared<LoginPrompt>(LoginPrompt{[current, &prompts]() { return signInAgain(current, &prompts); }}));
    // The session keeps its sign-in but the university turns its token down, which is how an
    // expired session looks to the app.
    session->university->refuseAllBearerTokens(true);
    ProfileController *controller = show();
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(runUntil([&] { return snackBars().showing(); }));
    EXPECT_TRUE(snackBars().text().startsWith(u"Ошибка сессии: Требуется авторизация"_s)) << snackBars().text().toStdString();
    // Read after the refused refresh has reported its error, so the wait at the end is satisfied
    // only by a request sent after this point.
    const std::size_t asked = cardRequests();
    kelmor::testing::drainEvents();
    EXPECT_EQ(prompts, 0) << "the login screen waits two seconds";
    // The scheduler moves only when told to, so no real time is spent. After 1900 ms the prompt
    // must still be closed; 100 ms more make the full 2000 and open it.
    session->scheduler->advanceBy(std::chrono::milliseconds(1900));
    kelmor::testing::drainEvents();
    EXPECT_EQ(prompts, 0);
    session->scheduler->advanceBy(std::chrono::milliseconds(100));
    ASSERT_TRUE(runUntil([&] { return prompts == 1 && cardRequests() > asked && !controller->syncing(); }));
    // The name in the store shows that the refresh after the sign-in did save a profile, and did
    // not merely send a request.
    EXPECT_EQ(session->stored()->firstName, u"Анна"_s);
}

TEST_F(ProfileScreenTest, FailingExtrasWithoutASavedCopyLeaveTheStoredRows)
{
    // The answer is replaced before the section opens, because the extras are asked for without
    // any action by the user.
    session->cabinet->answerWith("GET", kExtrasPath, sandbox::DmrFake::Answer::of(500, R"({"message":"Ошибка"})"));
    ProfileController *controller = showRefreshed();
    ASSERT_NE(controller, nullptr);
    // Waits until the cabinet has really been asked; otherwise the missing rows could just mean
    // that the extras had not been requested yet.
    ASSERT_TRUE(runUntil([&] { return ProfileSession::requestsTo(session->cabinetService, kExtrasPath) > 0; }));
    kelmor::testing::drainEvents();
    // Eight rows are left of the twelve in the full card: the period, both funding rows and the
    // average need the extras, while the status falls back on the stored profile.
    EXPECT_EQ(rowLabels(controller),
              (QStringList{u"Зачётная книжка"_s, u"Факультет"_s, u"Кафедра"_s, u"Специальность"_s,
                           u"Квалификация"_s, u"Форма обучения"_s, u"Статус"_s, u"Эл. почта"_s}));
    EXPECT_FALSE(snackBars().showing()) << "the extras fail quietly";

    // Without a stored profile: the sentence.
    session->clear();
    // The section learns of the emptied store through queued events, so these run before the frame
    // that the checks look at.
    kelmor::testing::drainEvents();
    (void)harness->grab();
    EXPECT_TRUE(shows(u"profileEmpty"_s));
    EXPECT_EQ(text(u"profileEmpty"_s), u"Нет данных профиля"_s);
    EXPECT_FALSE(shows(u"profileList"_s));
}

TEST_F(ProfileScreenTest, NoDiagnosticsOpenInThisBuild)
{
    // The build's setting is checked first and the controller's two flags after it, so a failure
    // tells whether the setting changed or the section stopped obeying it.
    EXPECT_FALSE(DiagnosticsConfig::canOpen(DiagnosticRoute::photoTroubleshooter));
    EXPECT_FALSE(DiagnosticsConfig::canOpen(DiagnosticRoute::rawStudentJson));
    ProfileController *controller = showRefreshed();
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->troubleshooterAllowed());
    EXPECT_FALSE(controller->rawJsonAllowed());
    QQuickItem *press = item(u"avatarPressArea"_s);
    ASSERT_NE(press, nullptr);
    // MouseArea's own "enabled" (whether it takes presses), not the item's.
    EXPECT_FALSE(press->property("enabled").toBool());
}

// The troubleshooter against a bare API fake (the university's sign-in installed for the
// token) and a bare legacy host.
class PhotoTroubleshooterTest : public ::testing::Test {
protected:
    PhotoTroubleshooterTest()
    {
        // The university's routes, sign-in among them, are installed before the service starts
        // listening. Individual tests add the photo routes later, on the running service.
        university = sandbox::ArdentaFake::install(api);
        EXPECT_TRUE(api.start());
        EXPECT_TRUE(legacy.start());
        scheduler->setNow(DateTime::local(2024, 10, 16, 12, 0));
        container = kelmor::testing::makeContainer({.ardenta = kelmor::testing::addressOf(api),
                                                    .scheduler = scheduler,
                                                    .secureStore = std::make_shared<InMemorySecureStore>(),
                                                    .logoutWithoutSteps = true});
        container->overrideWithValue<QUrl>(legacyCabinetWebProvider,
                                           std::make_shared<QUrl>(kelmor::testing::addressOf(legacy)));
        // The gate reads the fixture's flag each time it is asked, so a test can close it after
        // the container is built. The lambda holds this fixture's address, so the container must
        // not outlive it.
        container->overrideWithValue<DiagnosticsGate>(
            diagnosticsGateProvider, std::make_shared<DiagnosticsGate>(DiagnosticsGate{[this](DiagnosticRoute) {
                return open;
            }}));
    }
    // Closes the application while both services and the scheduler still exist; the members
    // themselves are destroyed only after this body.
    ~PhotoTroubleshooterTest() override { kelmor::testing::closeApplication(container); }

    void signIn()
    {
        const Result<Unit, ApiFailure> signedIn = runTask(container->get(ardentaApiClientProvider)
                                                              .loginAndLoadProfile(kelmor::testing::kLogin,
                                                                                   kelmor::testing::kPassword, false));
        EXPECT_TRUE(signedIn.isOk());
        // Drops the requests of the sign-in itself, so the tests can count the probes from zero
        // and address them by index.
        api.clearRequests();
    }

    // Uses a new controller for each run, so the log holds that run alone. The lines are copied
    // out before the controller goes.
    QStringList run(const QString &target)
    {
        PhotoTroubleshooterController controller(*container, target);
        runTask(controller.runTests());
        return controller.logLines();
    }

    // Cuts one probe's answer out of the log: everything after its header up to the next header, a
    // "---" line or the end. An unknown label gives an empty list, which compares unequal to the
    // expected lines.
    static QStringList linesOf(const QStringList &log, const QString &label)
    {
        const qsizetype from = log.indexOf(u"\n>>> "_s + label);
        if (from < 0)
            return {};
        QStringList lines;
        for (qsizetype i = from + 1; i < log.size() && !log[i].startsWith(u"\n>>> "_s) && log[i] != u"---"_s; ++i)
            lines << log[i];
        return lines;
    }

    // Builds a page of exactly the given size by padding with spaces. The text itself takes 35
    // characters, so a smaller size would cut it. The capital tag checks that the verdict does not
    // depend on letter case.
    static std::string html(std::size_t size)
    {
        std::string page = "<HTML><body>qrator challenge</body>";
        page.resize(size, ' ');
        return page;
    }

    sandbox::FakeService api{"ardenta", "127.0.0.2"};
    sandbox::FakeService legacy{"legacy", "127.0.0.10"};
    std::shared_ptr<sandbox::ArdentaFake> university;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
    // Read by the gate on every question; the closed-gate check sets it to false halfway through
    // its test.
    bool open = true;
};

TEST_F(PhotoTroubleshooterTest, EachProbeLogsItsAnswerAndTheVerdictOnItsBytes)
{
    const std::string jpeg = sandbox::readFixture("ardenta/student_photo.jpg");
    api.route("GET", "/api/Files/GetStudentPhoto/(\\d*)", [](const httplib::Request &, httplib::Response &res) {
        res.status = 302;
        res.set_header("Location", "https://elsewhere.example/photo.jpg");
        res.set_content("<html>Moved</html>", "text/html");
    });
    api.route("GET", "/api/Files/GetPersonPhoto/(\\d*)", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(html(500), "text/html; charset=utf-8");
    });
    // One route serves two probes. A name with a dot gets a 3000-byte page, which starts like the
    // 500-byte one but is reported only as no JPEG. The name without extension gets 9 MiB, 9437184
    // bytes, of which the probe reads 8388608, exactly 8 MiB, and says that it stopped.
    api.route("GET", "/api/Files/GetPersonPhotoByName/(.*)", [](const httplib::Request &req, httplib::Response &res) {
        if (req.path.find('.') != std::string::npos)
            res.set_content(html(3000), "text/html");
        else
            res.set_content(std::string(9 * 1024 * 1024, 'x'), "application/octet-stream");
    });
    // The picture is captured by value, because the service keeps the handler after the test's
    // local variable is gone.
    legacy.route("GET", "/Images/StudentPhoto/(.*)", [jpeg](const httplib::Request &, httplib::Response &res) {
        res.set_content(jpeg, "image/jpeg");
    });
    signIn();
    // The file name is simply what follows the last "/", here "x.jpg". The "?" and "#" earlier in
    // the text do not end it, as they would if the target were parsed as an address.
    const QStringList log = run(u"https://host/a/ph?o#t/x.jpg"_s);

    EXPECT_EQ(log.mid(0, 3), (QStringList{u"Запуск тестов загрузки фото (PROBE V2)..."_s, u"Целевой файл: x.jpg"_s,
                                          u"---"_s}));
    EXPECT_EQ(log.last(), u"ВСЕ ТЕСТЫ ЗАВЕРШЕНЫ"_s);
    // The body "<html>Moved</html>" is 18 bytes, so the size logged is that of the redirect answer
    // itself, and the HTML tag alone is enough for the verdict.
    EXPECT_EQ(linesOf(log, u"API: GetStudentPhoto (studentId)"_s),
              (QStringList{u"Status: 302"_s, u"Content-Type: text/html"_s,
                           u"Redirect: https://elsewhere.example/photo.jpg"_s, u"Bytes downloaded: 18"_s,
                           u"Content looks like HTML/Qrator challenge!"_s}));
    EXPECT_EQ(linesOf(log, u"API: GetPersonPhoto (studentId)"_s),
              (QStringList{u"Status: 200"_s, u"Content-Type: text/html; charset=utf-8"_s, u"Redirect: null"_s,
                           u"Bytes downloaded: 500"_s, u"Content looks like HTML/Qrator challenge!"_s}));
    EXPECT_EQ(linesOf(log, u"API: GetPersonPhotoByName (filename)"_s),
              (QStringList{u"Status: 200"_s, u"Content-Type: text/html"_s, u"Redirect: null"_s,
                           u"Bytes downloaded: 3000"_s, u"Warning: Not a standard JPEG format."_s}));
    EXPECT_EQ(linesOf(log, u"API: GetPersonPhotoByName (no ext)"_s),
              (QStringList{u"Status: 200"_s, u"Content-Type: application/octet-stream"_s, u"Redirect: null"_s,
                           u"Bytes downloaded: 8388608"_s, u"Stopped reading at 8388608 bytes."_s,
                           u"Warning: Not a standard JPEG format."_s}));
    EXPECT_EQ(linesOf(log, u"TEST: 127.0.0.10 (Direct)"_s).last(), u"SUCCESS: Valid JPEG file detected!"_s);

    // The redirect was not followed; the token went to the API only.
    ASSERT_EQ(api.requests().size(), 4u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the header begins with "Bearer ".
    for (const auto &request : api.requests())
        EXPECT_EQ(request.header("Authorization").rfind("Bearer ", 0), 0u) << request.path;
    EXPECT_EQ(api.requests()[0].path, "/api/Files/GetStudentPhoto/48213");
    ASSERT_EQ(legacy.requests().size(), 1u);
    EXPECT_FALSE(legacy.requests()[0].hasHeader("Authorization"));
    EXPECT_EQ(legacy.requests()[0].target, "/Images/StudentPhoto/x.jpg");

    // A name with "/", "?" or "#" stays one segment of the path.
    api.clearRequests();
    legacy.clearRequests();
    PhotoTroubleshooterController encoded(*container, u"x/a%2F..?q=1#frag.jpg"_s);
    EXPECT_EQ(encoded.fileName(), u"a%2F..?q=1#frag.jpg"_s);
    runTask(encoded.runTests());
    ASSERT_EQ(legacy.requests().size(), 1u);
    // Each special character is escaped once: "%" to %25, "?" to %3F, "=" to %3D and "#" to %23.
    // The "%2F" already in the name thus becomes %252F and decodes back to the same name, not to a
    // slash.
    EXPECT_EQ(legacy.requests()[0].target, "/Images/StudentPhoto/a%252F..%3Fq%3D1%23frag.jpg");
    EXPECT_TRUE(legacy.requests()[0].params.empty());
}

TEST_F(PhotoTroubleshooterTest, AnUnreachableHostNoStudentAndAClosedGate)
{
    // Nobody listens on the legacy address any more; nobody signed in.
    legacy.stop();
    // A failed connection is logged as a single error line in place of status, type and size, and
    // the run still goes on to its closing line.
    const QStringList log = run(u"photo.jpg"_s);
    EXPECT_EQ(linesOf(log, u"TEST: 127.0.0.10 (Direct)"_s).size(), 1);
    EXPECT_TRUE(linesOf(log, u"TEST: 127.0.0.10 (Direct)"_s).value(0).startsWith(u"Error: "_s));
    EXPECT_EQ(log.last(), u"ВСЕ ТЕСТЫ ЗАВЕРШЕНЫ"_s);
    // Without a signed-in student the id is left empty and the path ends in a slash; the probes
    // are sent all the same. Only the first two requests are looked at, hence "at least two".
    ASSERT_GE(api.requests().size(), 2u);
    EXPECT_EQ(api.requests()[0].path, "/api/Files/GetStudentPhoto/");
    EXPECT_EQ(api.requests()[1].path, "/api/Files/GetPersonPhoto/");

    api.clearRequests();
    // With the gate closed the run must stop before its first log line, not just before the
    // network, so both the log and the request count stay empty.
    open = false;
    EXPECT_TRUE(run(u"photo.jpg"_s).isEmpty());
    EXPECT_EQ(api.requestCount(), 0u);
}

} // namespace
