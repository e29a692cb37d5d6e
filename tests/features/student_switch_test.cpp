// Two students signing in one after the other on one computer: every section that shows an
// owner's data, offscreen over the real store and the fake university, cabinet and Moodle
// on loopback, with the real logout between them. Nothing of the first student stays on a
// page, in its model, or arrives later from a reply that was still on its way.

#include "app_sections.h"
#include "app_sync_tasks.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/auth/session_scope.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/navigation/section_registry.h"
#include "core/platform/file_opener.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/sync/sync_manager.h"
#include "core/widgets/snack_bars.h"
#include "features/achievements/achievements_controller.h"
#include "features/elearning/quiz/quiz_attempt_controller.h"
#include "features/elearning/quiz/quiz_detail_controller.h"
#include "features/elearning/quiz/quiz_review_controller.h"
#include "features/elearning/quiz/quiz_summary_controller.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/dmr_fake.h"
#include "sandbox/services/dmr_identity_fake.h"
#include "sandbox/services/moodle_fake.h"
#include "sandbox/services/moodle_quiz_fake.h"
#include "sandbox/services/services.h"

#include "support/demo_student.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/qml_harness.h"
#include "support/recording_url_opener.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QQuickItem>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

using namespace kelmor;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using namespace Qt::Literals::StringLiterals;

namespace {

// What each student's pages show and the other's never do.
const QStringList kFirstSubjects{
    u"Архитектура вычислительных систем"_s, u"Базы данных"_s, u"Дискретная математика"_s,
    u"Компьютерные сети"_s, u"Объектно-ориентированное программирование"_s, u"Операционные системы"_s,
    u"Теория вероятностей и математическая статистика"_s, u"Электротехника и электроника"_s};
const QStringList kSecondSubjects{u"Экономическая теория"_s, u"Информационные системы в экономике"_s,
                                  u"Линейная алгебра"_s,     u"Маркетинг"_s,
                                  u"Экономика предприятия"_s, u"Менеджмент"_s,
                                  u"Статистика"_s,           u"Бухгалтерский учёт"_s};

// The fake services of both students and the application over them, the logout with all
// its steps.
class TwoStudents {
public:
    TwoStudents()
    {
        university = sandbox::ArdentaFake::install(universityService);
        university->setToday(std::chrono::sys_days(std::chrono::year(2024) / std::chrono::October / 16));
        cabinet = sandbox::DmrFake::install(cabinetService);
        identity = sandbox::DmrIdentityFake::install(identityService);
        sandbox::installDmrWebRoutes(webService);
        moodle = sandbox::MoodleFake::install(moodleService);
        for (sandbox::FakeService *service :
             {&universityService, &cabinetService, &identityService, &webService, &moodleService})
            EXPECT_TRUE(service->start());
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(u"data"_s), dir.filePath(u"support"_s),
                                               dir.filePath(u"tmp"_s)});
        scheduler->setNow(DateTime::local(2024, 10, 16, 12, 0));
        container = kelmor::testing::makeContainer(
            {.ardenta = kelmor::testing::addressOf(universityService),
             .dmr = kelmor::testing::addressOf(cabinetService),
             .dmrIdentity = kelmor::testing::addressOf(identityService),
             .dmrWeb = kelmor::testing::addressOf(webService),
             .moodle = kelmor::testing::addressOf(moodleService),
             .scheduler = scheduler,
             .secureStore = std::make_shared<InMemorySecureStore>(),
             .preferences = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s))});
        container->overrideWithValue<FileOpener>(fileOpenerProvider, std::make_shared<FileOpener>(opened));
        installAppSyncTasks(*container);
        EXPECT_TRUE(runTask(container->read(appDatabaseProvider)->future()));
    }

    ~TwoStudents()
    {
        for (sandbox::FakeService *service :
             {&universityService, &cabinetService, &identityService, &webService, &moodleService})
            service->stop();
        kelmor::testing::awaitDetachedTasks();
        kelmor::testing::closeApplication(container);
    }

    AuthManagerNotifier &auth() { return container->get(authManagerNotifierProvider); }

    void signIn(const QString &login, const QString &password)
    {
        ASSERT_TRUE(runTask(auth().login(login, password, true)));
    }
    void logout() { runTask(auth().logout()); }
    // What the application runs after a sign-in.
    void sync() { runTask(container->read(syncManagerProvider)->syncAllInBackground()); }

    kelmor::testing::TempAppDir dir;
    sandbox::FakeService universityService{"ardenta", "127.0.0.2"};
    sandbox::FakeService cabinetService{"dmr", "127.0.0.3"};
    sandbox::FakeService identityService{"dmrIdentity", "127.0.0.8"};
    sandbox::FakeService webService{"dmrWeb", sandbox::kCabinetWebHost};
    sandbox::FakeService moodleService{"moodle", "127.0.0.4"};
    std::shared_ptr<sandbox::ArdentaFake> university;
    std::shared_ptr<sandbox::DmrFake> cabinet;
    std::shared_ptr<sandbox::DmrIdentityFake> identity;
    std::shared_ptr<sandbox::MoodleFake> moodle;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    std::shared_ptr<kelmor::testing::RecordingUrlOpener> opened = std::make_shared<kelmor::testing::RecordingUrlOpener>();
    std::unique_ptr<state::ProviderContainer> container;
};

// Whether the service received a request for exactly `path`.
bool asked(const sandbox::FakeService &service, const std::string &path)
{
    const std::vector<sandbox::RecordedRequest> requests = service.requests();
    return std::any_of(requests.begin(), requests.end(),
                       [&path](const sandbox::RecordedRequest &request) { return request.path == path; });
}

// Every text a page shows.
void collectTexts(QQuickItem *item, QStringList &texts)
{
    if (!item || !item->isVisible())
        return;
    const QVariant text = item->property("text");
    if (text.isValid())
        texts << text.toString();
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

// Everything a controller holds for its page, as text.
QString modelText(const QObject *controller)
{
    QVariantMap properties;
    const QMetaObject *meta = controller->metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        properties.insert(QString::fromLatin1(property.name()), property.read(controller));
    }
    return QString::fromUtf8(QJsonDocument::fromVariant(properties).toJson(QJsonDocument::Compact));
}

// Calls `changed` at every change of any property of the target.
class ChangeWatch : public QObject {
    Q_OBJECT

public:
    ChangeWatch(QObject *target, std::function<void()> changed)
        : m_changed(std::move(changed))
    {
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("changed()"));
        const QMetaObject *meta = target->metaObject();
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.hasNotifySignal())
                connect(target, property.notifySignal(), this, slot, Qt::UniqueConnection);
        }
    }

public Q_SLOTS:
    void changed() { m_changed(); }

private:
    std::function<void()> m_changed;
};

struct Section {
    const char *id;
    QStringList first;  // of the first student
    QStringList second; // of the second
    // Where the owner's data shows: the page's texts and the whole model unless said.
    std::function<QString(QObject *controller)> model = {};
};

const std::vector<Section> &sections()
{
    static const std::vector<Section> all{
        {"profile", {u"Соколова"_s, u"Федеральный бюджет"_s}, {u"Морозов"_s, u"Средства физических лиц"_s}},
        {"timetable", kFirstSubjects, kSecondSubjects},
        {"grades", kFirstSubjects, kSecondSubjects},
        {"exams", kFirstSubjects, kSecondSubjects},
        {"grants",
         {u"Повышенная государственная академическая стипендия"_s, u"Стипендия Учёного совета университета"_s},
         {u"Именная стипендия учёного совета"_s}},
        {"social_docs",
         {u"Государственная социальная стипендия"_s, u"Компенсация проезда"_s},
         {u"Материальная помощь в связи с рождением ребёнка"_s}},
        {"education", kFirstSubjects + QStringList{u"Информатика и вычислительная техника"_s},
         kSecondSubjects + QStringList{u"Бизнес-информатика"_s}},
        // The catalogue of services is the same for everyone: the applications are the owner's.
        {"mfc",
         {u"Справка об обучении"_s, u"Справка в военкомат"_s, u"Заявление на академический отпуск"_s},
         {u"Архивная справка"_s},
         [](QObject *controller) {
             return QString::fromUtf8(QJsonDocument::fromVariant(controller->property("applications")).toJson());
         }},
        {"career", {u"Оператор электронно-вычислительных машин"_s}, {u"Аналитик бизнес-процессов"_s}},
        {"achievements",
         {u"Всероссийская научно-практическая конференция"_s, u"Региональная олимпиада по программированию"_s},
         {u"Региональный кейс-чемпионат по бизнес-аналитике"_s}},
    };
    return all;
}

class StudentSwitchTest : public ::testing::Test {
protected:
    void SetUp() override { zone = std::make_unique<test::ScopedTimeZone>("Europe/Moscow"); }
    void TearDown() override
    {
        watch.reset();
        closeRoutes();
        harness.reset();
        navigator.reset();
        students.reset();
    }

    // The section as the shell shows it: its page and controller from the registry.
    void show(const Section &section)
    {
        harness = std::make_unique<kelmor::testing::QmlHarness>(480, 900);
        installAppImageProviders(harness->engine(), *students->container);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, false}, {u"terminal"_s, false}});
        ASSERT_NE(root, nullptr) << harness->errors().toStdString();
        QQuickItem *frame = harness->find(u"sectionFrame"_s);
        ASSERT_NE(frame, nullptr);
        SectionRegistry registry;
        registerAppSections(registry);
        page = registry.createPage(QString::fromLatin1(section.id), *students->container, frame);
        ASSERT_NE(page, nullptr) << harness->errors().toStdString();
        page->setSize(frame->size());
        controller = page->property("controller").value<QObject *>();
        ASSERT_NE(controller, nullptr);
        (void)harness->grab();
    }

    QString shown(const Section &section) const
    {
        if (!page || !controller)
            return {};
        if (section.model)
            return section.model(controller);
        QStringList texts;
        collectTexts(page, texts);
        return texts.join(u'\n') + u'\n' + modelText(controller);
    }

    // From now on every state the controller passes through is looked at: none may be a
    // failure. The cabinet's pages, which sign in with the record book of the card the
    // sign-in's sync stores, wait for it instead of saying it is missing.
    void expectNoFailureShown()
    {
        failures.clear();
        watch = std::make_unique<ChangeWatch>(controller, [this]() {
            const QString model = modelText(controller);
            if (model.contains(u"зачётной книжки"_s) || model.contains(u":\"error\""_s))
                failures << model;
        });
    }

    // No failure was shown since expectNoFailureShown, and no retry is offered.
    void checkNoFailureShown()
    {
        watch.reset();
        EXPECT_EQ(failures, QStringList());
        QStringList texts;
        collectTexts(page, texts);
        EXPECT_FALSE(texts.contains(u"Повторить"_s)) << texts.join(u'\n').toStdString();
    }

    static QStringList found(const QString &text, const QStringList &markers)
    {
        QStringList present;
        for (const QString &marker : markers) {
            if (text.contains(marker))
                present << marker;
        }
        return present;
    }

    bool showsAnyOf(const Section &section, const QStringList &markers)
    {
        return runUntil([&]() {
            (void)harness->grab();
            return !found(shown(section), markers).isEmpty();
        });
    }

    // The root view with its navigator, for the pages above the shell.
    void showRoutes()
    {
        harness = std::make_unique<kelmor::testing::QmlHarness>(480, 900);
        installAppImageProviders(harness->engine(), *students->container);
        QObject *snackBars = students->container->read(snackBarsProvider).get();
        ASSERT_NE(harness->load(u"KelmorApp.qml"_s, {{u"snackBars"_s, QVariant::fromValue(snackBars)}}), nullptr)
            << harness->errors().toStdString();
        navigator = students->container->read(navigatorProvider);
        navigator->attach(harness->find(u"rootStack"_s));
    }

    // Every page above the shell goes, as the session's close takes them.
    void closeRoutes()
    {
        while (navigator && navigator->pop()) {
        }
        kelmor::testing::drainEvents();
    }

    // The page on top of the root view and its controller.
    QQuickItem *topPage() const
    {
        QQuickItem *stack = harness->find(u"rootStack"_s);
        return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    }
    template <typename T>
    T *top() const
    {
        QQuickItem *on = topPage();
        return on ? qobject_cast<T *>(on->property("controller").value<QObject *>()) : nullptr;
    }
    // The texts the page on top shows.
    QString topTexts() const
    {
        QStringList texts;
        collectTexts(topPage(), texts);
        return texts.join(u'\n');
    }
    bool topShows(const QStringList &markers)
    {
        return runUntil([&]() {
            (void)harness->grab();
            return found(topTexts(), markers) == markers;
        });
    }
    bool topShowsTheEndedPage()
    {
        return runUntil([&]() {
            (void)harness->grab();
            QQuickItem *page = topPage();
            QQuickItem *ended = page ? page->findChild<QQuickItem *>(u"expiredRoutePage"_s) : nullptr;
            return ended && ended->isVisible();
        });
    }

    std::unique_ptr<test::ScopedTimeZone> zone;
    std::unique_ptr<TwoStudents> students;
    std::unique_ptr<ChangeWatch> watch;
    QStringList failures;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    std::shared_ptr<Navigator> navigator;
    QQuickItem *page = nullptr;
    QObject *controller = nullptr;
};

TEST_F(StudentSwitchTest, TheNextStudentSeesNothingOfTheFirstOnAnySection)
{
    for (const Section &section : sections()) {
        SCOPED_TRACE(section.id);
        harness.reset();
        // One application at a time: the last one closes the store before the next opens it.
        students.reset();
        students = std::make_unique<TwoStudents>();
        students->signIn(kelmor::testing::kLogin, kelmor::testing::kPassword);
        students->sync();
        show(section);
        if (!showsAnyOf(section, section.first)) {
            ADD_FAILURE() << "the first student's page: " << shown(section).toStdString();
            continue;
        }

        // The page stays, as the shell keeps it, while the next student signs in.
        students->logout();
        (void)harness->grab();
        EXPECT_EQ(found(shown(section), section.first), QStringList()) << "after the logout";
        expectNoFailureShown();
        students->signIn(kelmor::testing::kSecondLogin, kelmor::testing::kSecondPassword);
        students->sync();
        EXPECT_TRUE(showsAnyOf(section, section.second)) << shown(section).toStdString();
        kelmor::testing::drainEvents();
        (void)harness->grab();
        EXPECT_EQ(found(shown(section), section.first), QStringList()) << "the second student's page";
        checkNoFailureShown();
    }
}

// The middle of a walk on a poor network: the first student has opened every section once;
// each section opened again while every service holds its answers (servers that hang), and
// again while every service refuses connections, shows the stored copy, and none of its
// texts is a developer's word.
TEST_F(StudentSwitchTest, EverySectionShowsItsStoredCopyWhileTheServicesHangOrRefuse)
{
    static const QStringList developerWords{u"Exception"_s, u"exception"_s, u"HTTP"_s,     u"QML"_s,
                                            u"undefined"_s, u"null"_s,      u"TypeError"_s, u"NaN"_s};
    for (const bool hanging : {true, false}) {
        SCOPED_TRACE(hanging ? "servers that hang" : "servers that refuse");
        harness.reset();
        students.reset();
        students = std::make_unique<TwoStudents>();
        students->signIn(kelmor::testing::kLogin, kelmor::testing::kPassword);
        students->sync();
        for (const Section &section : sections()) {
            show(section);
            ASSERT_TRUE(showsAnyOf(section, section.first)) << section.id << ": " << shown(section).toStdString();
        }
        for (sandbox::FakeService *service : {&students->universityService, &students->cabinetService,
                                              &students->identityService, &students->webService,
                                              &students->moodleService}) {
            if (hanging)
                service->hold(".*");
            else
                service->stop();
        }
        for (const Section &section : sections()) {
            SCOPED_TRACE(section.id);
            show(section);
            EXPECT_TRUE(showsAnyOf(section, section.first)) << shown(section).toStdString();
            QStringList texts;
            collectTexts(page, texts);
            const QString pageText = texts.join(u'\n');
            EXPECT_EQ(found(pageText, developerWords), QStringList()) << pageText.toStdString();
        }
    }
}

TEST_F(StudentSwitchTest, AReplyOfTheFirstStudentStillOnItsWayNeverLands)
{
    // Each section's own load of the first student, held by its fake until the second
    // student has signed in and loaded theirs.
    const struct {
        const char *section;
        bool cabinet; // the cabinet's reply, else the university's
        std::string held;
    } cases[] = {
        {"profile", true, "/lkstudent/student/GetStudentInfo/"},
        {"mfc", true, "/mfc/application/GetAll"},
        {"career", true, "/lkstudent/employment-profile"},
        {"grants", false, "/api/Grant/48213"},
        {"social_docs", false, "/api/SocialRequest/48213"},
        {"achievements", false, "/api/Portfolio/48213"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.section);
        const Section &section = *std::find_if(sections().begin(), sections().end(),
                                               [&c](const Section &s) { return std::string(s.id) == c.section; });
        harness.reset();
        // One application at a time: the last one closes the store before the next opens it.
        students.reset();
        students = std::make_unique<TwoStudents>();
        sandbox::FakeService &service = c.cabinet ? students->cabinetService : students->universityService;
        students->signIn(kelmor::testing::kLogin, kelmor::testing::kPassword);
        students->sync();
        service.clearRequests();
        service.hold(c.held);
        show(section);
        ASSERT_TRUE(runUntil([&]() { return asked(service, c.held); }));

        students->logout();
        expectNoFailureShown();
        students->signIn(kelmor::testing::kSecondLogin, kelmor::testing::kSecondPassword);
        service.release(c.held);
        students->sync();
        EXPECT_TRUE(showsAnyOf(section, section.second)) << shown(section).toStdString();
        kelmor::testing::drainEvents();
        (void)harness->grab();
        EXPECT_EQ(found(shown(section), section.first), QStringList());
        checkNoFailureShown();
    }
}

TEST_F(StudentSwitchTest, AScanFetchedForTheFirstStudentIsNotOpenedForTheNext)
{
    students = std::make_unique<TwoStudents>();
    students->signIn(kelmor::testing::kLogin, kelmor::testing::kPassword);
    students->sync();
    const Section &section = *std::find_if(sections().begin(), sections().end(),
                                           [](const Section &s) { return std::string(s.id) == "achievements"; });
    show(section);
    ASSERT_TRUE(showsAnyOf(section, section.first));
    auto *achievements = qobject_cast<AchievementsController *>(controller);
    ASSERT_NE(achievements, nullptr);

    const std::string scan = "/api/Files/portfolio/48213/15501";
    students->universityService.hold(scan);
    achievements->downloadAndOpen(15501, false);
    ASSERT_TRUE(runUntil([&]() { return asked(students->universityService, scan); }));
    students->logout();
    students->signIn(kelmor::testing::kSecondLogin, kelmor::testing::kSecondPassword);
    students->universityService.release(scan);
    kelmor::testing::awaitDetachedTasks();
    EXPECT_EQ(students->opened->opened, QList<QUrl>()) << "nothing of hers is opened for him";
    EXPECT_FALSE(QFileInfo::exists(students->dir.filePath(u"tmp/"_s + AchievementsController::cachedScanName(15501))))
        << "nor kept";
}

// The quiz pages, above the shell, each bound to the session it was opened in: what the
// first student's page of her quiz shows goes with her logout, the page showing the ended
// page instead while the next student signs in, and his page of his own quiz shows his.
TEST_F(StudentSwitchTest, AQuizPageOfTheFirstStudentEndsWithHerSession)
{
    enum class Kind { quiz, attempt, summary, review };
    struct Quiz {
        qint64 id;
        QString name;
    };
    const Quiz hers{501, u"Тест по нормализации"_s};
    const Quiz his{9311, u"Тест 1. Классы информационных систем"_s};
    const struct {
        const char *page;
        Kind kind;
        QStringList first;  // of the first student
        QStringList second; // of the second
    } pages[] = {
        {"quiz", Kind::quiz, {hers.name, u"7.5 из 10.0"_s, u"Начало: 10.09.2024 в 23:26"_s},
         {his.name, u"2.5 из 5.0"_s, u"Начало: 14.10.2024 в 13:00"_s}},
        {"attempt", Kind::attempt, {hers.name, u"Какая нормальная форма запрещает транзитивные зависимости?"_s},
         {his.name, u"система планирования ресурсов предприятия"_s}},
        {"summary", Kind::summary, {hers.name}, {his.name}},
        {"review", Kind::review, {u"индекс замедляет запись"_s, u"7.5 из 10.0 баллов"_s},
         {u"система планирования ресурсов предприятия"_s, u"2.5 из 5.0 баллов"_s}},
    };
    // Opens the page of `kind` for `quiz` from its quiz page, as the student does.
    const auto open = [this](Kind kind, const Quiz &quiz) {
        ASSERT_TRUE(QuizDetailController::open(*students->container, quiz.id, quiz.name));
        QuizDetailController *detail = top<QuizDetailController>();
        ASSERT_NE(detail, nullptr);
        ASSERT_TRUE(runUntil([&]() { return !detail->loading(); }));
        if (kind == Kind::review) {
            detail->openAttempt(0);
            ASSERT_NE(top<QuizReviewController>(), nullptr);
        }
        if (kind != Kind::attempt && kind != Kind::summary)
            return;
        detail->startOrContinue();
        ASSERT_TRUE(runUntil([&]() { return navigator->currentRoute() == routes::quizAttempt; }));
        QuizAttemptController *attempt = top<QuizAttemptController>();
        ASSERT_NE(attempt, nullptr);
        ASSERT_TRUE(runUntil([&]() { return !attempt->loading() && !attempt->questions().isEmpty(); }));
        if (kind == Kind::summary) {
            attempt->finish();
            ASSERT_TRUE(runUntil([&]() { return navigator->currentRoute() == routes::quizSummary; }));
        }
    };
    for (const auto &p : pages) {
        SCOPED_TRACE(p.page);
        harness.reset();
        // One application at a time: the last one closes the store before the next opens it.
        students.reset();
        students = std::make_unique<TwoStudents>();
        sandbox::MoodleQuizFake::install(*students->moodle);
        students->signIn(kelmor::testing::kLogin, kelmor::testing::kPassword);
        showRoutes();
        open(p.kind, hers);
        if (!topShows(p.first)) {
            ADD_FAILURE() << "the first student's page: " << topTexts().toStdString();
            closeRoutes();
            continue;
        }
        QQuickItem *herPage = topPage();

        students->logout();
        EXPECT_TRUE(topShowsTheEndedPage()) << topTexts().toStdString();
        EXPECT_EQ(found(topTexts(), p.first), QStringList()) << "after the logout";
        students->signIn(kelmor::testing::kSecondLogin, kelmor::testing::kSecondPassword);
        kelmor::testing::drainEvents();
        EXPECT_EQ(topPage(), herPage);
        EXPECT_TRUE(topShowsTheEndedPage()) << "her page stays ended for him";
        EXPECT_EQ(found(topTexts(), p.first), QStringList()) << "while he signs in";

        open(p.kind, his);
        EXPECT_TRUE(topShows(p.second)) << topTexts().toStdString();
        kelmor::testing::drainEvents();
        (void)harness->grab();
        EXPECT_EQ(found(topTexts(), p.first), QStringList()) << "his page";
        closeRoutes();
    }
}

} // namespace

#include "student_switch_test.moc"
