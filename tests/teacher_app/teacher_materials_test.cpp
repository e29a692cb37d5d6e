// The course materials and the quiz settings: the quiz merge, the search, the link rule,
// the quiz lookup and its texts, and the way each activity opens, over the demo repository
// through the real navigator.

#include "teacher_app/presentation/materials/teacher_materials_controller.h"
#include "teacher_app/presentation/materials/teacher_quiz_controller.h"
#include "teacher_app/presentation/materials/teacher_material_reader.h"

#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/time/qml_one_shot.h"
#include "core/widgets/snack_bars.h"
#include "support/fake_scheduler.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/presentation/kit/teacher_theme.h"
#include "teacher_looks.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqml.h>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;
using kelmor::testing::runUntil;

// The id is what links and the search rows refer to, while the instance is what ties a quiz
// activity to its TeacherQuiz. Leaving the instance at 0 stands for an activity without that tie.
TeacherCourseActivity activity(qint64 id, const QString &name, const QString &modname, qint64 instance = 0,
                               const QString &description = {})
{
    TeacherCourseActivity made;
    made.id = id;
    made.instance = instance;
    made.name = name;
    made.modname = modname;
    made.description = description;
    return made;
}

// The activities are taken by value and moved in, so a caller can pass a braced list without a
// further copy of the vector.
TeacherCourseSection section(const QString &name, const QString &summary, std::vector<TeacherCourseActivity> modules)
{
    TeacherCourseSection made;
    made.name = name;
    made.summary = summary;
    made.modules = std::move(modules);
    return made;
}

// The intro is the same for each quiz, so the merge test can recognise it when it turns up as the
// description of an added activity.
TeacherQuiz quiz(qint64 id, const QString &name)
{
    TeacherQuiz made;
    made.id = id;
    made.name = name;
    made.intro = u"<p>о тесте</p>"_s;
    return made;
}

// Turns sections into lines such as "Тема [quiz:900:31, quiz:40:0]", that is kind, id and
// instance. A mismatch then prints readably, and the order of sections and activities is compared
// along with their content.
QStringList outline(const std::vector<TeacherCourseSection> &sections)
{
    QStringList out;
    for (const TeacherCourseSection &s : sections) {
        QStringList modules;
        for (const TeacherCourseActivity &m : s.modules)
            modules << u"%1:%2:%3"_s.arg(m.modname).arg(m.id).arg(m.instance);
        out << s.name + u" [" + modules.join(u", ") + u"]";
    }
    return out;
}

// A quiz counts as present if an activity carries its id as the instance, or as its own id when
// the instance is 0. In the first case 31 is found through activity 900 and 40 through its id, so
// only 32 is added, with 32 as both id and instance.
TEST(TeacherMaterials, QuizzesLeftOutOfTheContentsAreAddedOnce)
{
    const std::vector<TeacherQuiz> quizzes{quiz(31, u"Входной"_s), quiz(32, u"Итоговый"_s), quiz(40, u"По id"_s)};
    struct Case {
        const char *name;
        std::vector<TeacherCourseSection> sections;
        QStringList expected;
    };
    // The second case keeps the existing section at its place in front and fills it, rather than
    // adding another of the same name at the end. The third shows that a course without sections
    // still gets one for its quizzes.
    const std::vector<Case> cases = {
        {"a new last section",
         {section(u"Тема"_s, {}, {activity(900, u"Входной"_s, u"quiz"_s, 31), activity(40, u"Старый"_s, u"quiz"_s, 0)})},
         {u"Тема [quiz:900:31, quiz:40:0]"_s, u"Тесты курса [quiz:32:32]"_s}},
        {"appended to the existing section",
         {section(u"Тесты курса"_s, u"<p>итоги</p>"_s, {}), section(u"Тема"_s, {}, {})},
         {u"Тесты курса [quiz:31:31, quiz:32:32, quiz:40:40]"_s, u"Тема []"_s}},
        {"the only section of an empty course", {}, {u"Тесты курса [quiz:31:31, quiz:32:32, quiz:40:40]"_s}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outline(withCourseQuizzes(c.sections, quizzes)), c.expected) << c.name;
    // The outline leaves out descriptions and summaries, so they are checked apart: the intro is
    // carried over with its tags, and a section made by the merge has an empty summary.
    const auto merged = withCourseQuizzes({}, quizzes);
    EXPECT_EQ(merged[0].modules[0].description, u"<p>о тесте</p>"_s);
    EXPECT_TRUE(merged[0].summary.isEmpty());
}

// A match holds the section's index, whether the whole section was kept, and the indexes of the
// activities to show. A hit in the section's name or summary brings in all its activities;
// otherwise only those that match themselves are listed.
TEST(TeacherMaterials, TheSearchKeepsWholeSectionsOrSingleActivities)
{
    const std::vector<TeacherCourseSection> sections{
        section(u"Введение"_s, u"<p>Общие <b>сведения</b></p>"_s,
                {activity(1, u"Программа"_s, u"resource"_s), activity(2, u"Форум"_s, u"forum"_s)}),
        section(u"Тема 1"_s, u"<p>Модели данных</p>"_s,
                {activity(3, u"Лекция"_s, u"page"_s, 0, u"<p>Нормальные формы</p>"_s),
                 activity(4, u"Практика"_s, u"assign"_s)}),
        section(u"Пустой"_s, {}, {}),
    };
    // The search texts are built once from these same sections and passed beside them, so one set
    // serves all the searches below.
    const auto texts = materialSearchTexts(sections);
    struct Case {
        const char *name;
        QString search;
        std::vector<MaterialMatch> expected;
    };
    // An empty search also keeps the section without activities. "общие сведения" is found
    // although the summary starts with a capital and has a <b> tag between the two words, so
    // matching ignores case and works on plain text. "нормальные" stands only in the description
    // of activity 3, which gives section 1, not whole, with index 0.
    const std::vector<Case> cases = {
        {"empty keeps everything", u""_s, {{0, true, {0, 1}}, {1, true, {0, 1}}, {2, true, {}}}},
        {"a section name keeps all its activities", u"введение"_s, {{0, true, {0, 1}}}},
        {"a summary's plain text", u"общие сведения"_s, {{0, true, {0, 1}}}},
        {"only a description", u"нормальные"_s, {{1, false, {0}}}},
        {"an activity name", u"практика"_s, {{1, false, {1}}}},
        {"nothing", u"квантовая"_s, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matchMaterials(sections, texts, c.search), c.expected) << c.name;
}

// A link opens something only if its scheme, host and port are those of the base, its path names
// the right kind of activity, and its id is among the sections given.
TEST(TeacherMaterials, OnlyLinksToAnActivityOfThisCourseOnTheMoodleSiteOpen)
{
    const std::vector<TeacherCourseSection> sections{
        section(u"Тема"_s, {}, {activity(55, u"Лекция"_s, u"page"_s), activity(56, u"Тест"_s, u"quiz"_s)})};
    // Links that start with "/" are resolved against this address, and full ones are compared with
    // it.
    const QUrl base(u"https://moodle.example"_s);
    struct Case {
        const char *name;
        QString link;
        std::optional<qint64> opens;
    };
    // Activity 55 is a page, so the quiz path with id=55 finds nothing even though the id exists.
    // The last row is well formed and on the right site, but 77 is not in these sections.
    const std::vector<Case> cases = {
        {"full address", u"https://moodle.example/mod/page/view.php?id=55"_s, 55},
        {"host in another case, port 443", u"https://MOODLE.example:443/mod/quiz/view.php?id=56"_s, 56},
        {"relative to the site", u"/mod/page/view.php?id=55&forceview=1"_s, 55},
        {"the kind must match", u"/mod/quiz/view.php?id=55"_s, std::nullopt},
        {"another port", u"https://moodle.example:8443/mod/page/view.php?id=55"_s, std::nullopt},
        {"plain http", u"http://moodle.example/mod/page/view.php?id=55"_s, std::nullopt},
        {"user information", u"https://a:b@moodle.example/mod/page/view.php?id=55"_s, std::nullopt},
        {"another host", u"https://evil.example/mod/page/view.php?id=55"_s, std::nullopt},
        {"no number", u"/mod/page/view.php?id=abc"_s, std::nullopt},
        {"an activity of another course", u"/mod/page/view.php?id=77"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto found = linkedActivity(c.link, sections, base);
        // The found activity is reduced to its id, so that finding one and finding none can be
        // compared in a single expectation.
        EXPECT_EQ(found ? std::optional<qint64>(found->id) : std::nullopt, c.opens) << c.name;
    }
}

// The order matters when the clues disagree: the first activity bears the name of quiz 8 but has
// instance 7, and quiz 7 must win.
TEST(TeacherQuizSettings, TheQuizIsFoundByInstanceThenIdThenName)
{
    const std::vector<TeacherQuiz> quizzes{quiz(7, u"Первый"_s), quiz(8, u"Второй"_s)};
    struct Case {
        const char *name;
        TeacherCourseActivity activity;
        std::optional<qint64> found;
    };
    // The name is the last resort. In the third row neither instance 55 nor id 900 belongs to a
    // quiz, so "Второй" decides and gives 8; in the fourth the name fails as well.
    const std::vector<Case> cases = {
        {"by instance", activity(900, u"Второй"_s, u"quiz"_s, 7), 7},
        {"by its own id when the instance is 0", activity(8, u"Другой"_s, u"quiz"_s, 0), 8},
        {"by name", activity(900, u"Второй"_s, u"quiz"_s, 55), 8},
        {"none", activity(900, u"Третий"_s, u"quiz"_s, 55), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto found = findActivityQuiz(quizzes, c.activity);
        EXPECT_EQ(found ? std::optional<qint64>(found->id) : std::nullopt, c.found) << c.name;
    }
}

TEST(TeacherQuizSettings, NumbersDurationsAttemptsAndTimesReadAsWritten)
{
    // The zone is pinned because times are shown in local time: 1757052000 is 06:00 UTC on 5
    // September 2025 and reads 09:00 in Moscow. Without it the result would depend on the machine.
    const kelmor::test::ScopedTimeZone moscow("Europe/Moscow");
    // From a minute up, leftover seconds are dropped, so 90 reads as 1 minute; below a minute the
    // seconds are shown. Zero and negative values both mean no limit.
    const std::vector<std::pair<qint64, QString>> durations{
        {1800, u"30 мин"_s}, {90, u"1 мин"_s}, {59, u"59 с"_s}, {45, u"45 с"_s}, {0, u"Без ограничения"_s}, {-5, u"Без ограничения"_s}};
    for (const auto &[seconds, text] : durations)
        EXPECT_EQ(quizDurationText(seconds), text) << seconds;
    // Whole grades keep one decimal, as in "10.0", while others show the digits they have: 0.125
    // is not rounded to 0.13.
    const std::vector<std::pair<double, QString>> grades{{10, u"10.0"_s}, {7.5, u"7.5"_s}, {0, u"0.0"_s}, {0.125, u"0.125"_s}};
    for (const auto &[value, text] : grades)
        EXPECT_EQ(quizGradeText(value), text) << value;
    EXPECT_EQ(quizTimeText(0), u"Не указано"_s);
    EXPECT_EQ(quizTimeText(1757052000), u"05.09.2025 09:00"_s);

    // The closing time is deliberately not set, so its row has to show the text for a missing
    // time. Zero attempts likewise has to read as no limit, not as "0".
    TeacherQuiz settings = quiz(7, u"Итоговый"_s);
    settings.grade = 20;
    settings.sumgrades = 7.5;
    settings.timelimit = 1800;
    settings.attempts = 0;
    settings.timeopen = 1757052000;
    QStringList values;
    for (const QVariant &row : quizRows(settings))
        values << row.toMap()[u"label"_s].toString() + u"=" + row.toMap()[u"value"_s].toString();
    // Labels and order are part of the check, since the rows are also read by position: index 3
    // below is the attempts row and index 2 in the route test is the time limit.
    EXPECT_EQ(values, (QStringList{u"Максимальная оценка=20.0"_s, u"Сумма баллов=7.5"_s, u"Время прохождения=30 мин"_s,
                                   u"Попытки=Без ограничения"_s, u"Открытие=05.09.2025 09:00"_s,
                                   u"Закрытие=Не указано"_s}));
    settings.attempts = 3;
    EXPECT_EQ(quizRows(settings)[3].toMap()[u"value"_s], u"3"_s);
}

// --- Opening activities over the demo repository -----------------------------------------------

class MaterialsRouteTest : public ::testing::Test {
protected:
    // The order counts: the container and the repository share one fake scheduler with a fixed
    // time, the engine gets that scheduler before the app's QML is loaded, and the navigator is
    // attached last because rootStack exists only after loading.
    void SetUp() override
    {
        scheduler->setNow(DateTime::utc(2025, 10, 15, 9));
        container = testing::makeContainer({.scheduler = scheduler,
                                            .preferences = testing::openPreferences(dir.filePath(u"prefs.json"_s))});
        repository = std::make_shared<DemoTeacherRepository>(
            DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
        appHarness = std::make_unique<QmlHarness>();
        setQmlScheduler(appHarness->engine(), scheduler);
        ASSERT_NE(appHarness->load(u"KelmorApp.qml"_s), nullptr) << appHarness->errors();
        navigator = container->read(navigatorProvider);
        navigator->attach(appHarness->find(u"rootStack"_s));
    }
    // Taken down in the opposite order: the navigator reference goes first, then the window and
    // its engine, and the container is closed only once no QML built over it is left.
    void TearDown() override
    {
        navigator.reset();
        appHarness.reset();
        testing::closeApplication(container);
    }

    // Opens the course's materials through the real navigator and reads the controller off the
    // screen that appeared. The test does not own the returned pointer, and it is null if the cast
    // fails, so callers assert it before use.
    TeacherMaterialsController *openMaterials()
    {
        EXPECT_TRUE(TeacherMaterialsController::open(*container, repository, TeacherCourse{21, u"Базы данных"_s, u"БД"_s}));
        drainEvents();
        auto *materials = qobject_cast<TeacherMaterialsController *>(
            appHarness->find(u"teacherMaterialsScreen"_s)->property("controller").value<QObject *>());
        EXPECT_NE(materials, nullptr);
        if (materials) {
            // The sections arrive asynchronously, so events are run until there are some; a caller
            // can then use section and activity indexes at once.
            EXPECT_TRUE(runUntil([&] { return !materials->loadedSections().empty(); }));
        }
        return materials;
    }

    // Members are destroyed in reverse order, so the directory holding prefs.json outlives the
    // container that uses it.
    testing::TempAppDir dir;
    std::shared_ptr<testing::FakeScheduler> scheduler = std::make_shared<testing::FakeScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<DemoTeacherRepository> repository;
    std::unique_ptr<QmlHarness> appHarness;
    std::shared_ptr<Navigator> navigator;
};

// One materials screen stays on the stack throughout; each part opens something above it, checks
// it and pops back. A part that did not return would upset the route checks of those after it.
TEST_F(MaterialsRouteTest, EachActivityOpensInItsPlaceAndLinksOnlyReachThisCourse)
{
    TeacherMaterialsController *materials = openMaterials();
    ASSERT_NE(materials, nullptr);
    // The demo quiz is a course module already: no section is added for it.
    ASSERT_EQ(materials->loadedSections().size(), 2u);

    // The first two numbers are indexes of a section and an activity within it, not ids. The first
    // two rows lead to the same route and are told apart by the note alone; an empty note means
    // that none is looked for.
    const struct {
        int section;
        int module;
        QString route;
        QString note;
    } ways[] = {
        {0, 0, routes::teacherCourseHtml, u"Moodle не вернул содержимое этого материала. Обновите курс при доступной связи."_s},
        {1, 1, routes::teacherCourseHtml, u"Описание доступно в приложении. Работа с этим видом активности пока не реализована."_s},
        {1, 2, routes::teacherQuiz, {}},
    };
    for (const auto &way : ways) {
        materials->openActivity(way.section, way.module);
        // Opening may take several turns of the event loop, so the wait is for any route other
        // than the materials; the next line then says whether it was the right one.
        ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() != routes::teacherMaterials; }));
        EXPECT_EQ(navigator->currentRoute(), way.route);
        if (!way.note.isEmpty()) {
            EXPECT_EQ(appHarness->find(u"activityNote"_s)->property("text").toString(), way.note);
        }
        navigator->pop();
        drainEvents();
        // The busy flag must have dropped by the time the user is back, before the next turn opens
        // another activity.
        EXPECT_FALSE(materials->opening());
    }

    // The same quiz screen is reached here from a link relative to the site, which has to be
    // resolved to an activity of this course first.
    materials->openLink(u"/mod/quiz/view.php?id=5"_s);
    ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::teacherQuiz; }));
    auto *quiz = qobject_cast<TeacherQuizController *>(
        appHarness->find(u"teacherQuizScreen"_s)->property("controller").value<QObject *>());
    ASSERT_NE(quiz, nullptr);
    // The route changes before the quiz has been looked up, so the state is awaited separately;
    // reading the rows earlier could meet an unfinished screen.
    ASSERT_TRUE(runUntil([&] { return quiz->state() != TeacherQuizController::State::Loading; }));
    EXPECT_EQ(quiz->state(), TeacherQuizController::State::Found);
    EXPECT_EQ(quiz->rows()[2].toMap()[u"value"_s], u"30 мин"_s);
    navigator->pop();
    drainEvents();

    // A resource's only file is read under the activity's name, a folder's under its own.
    TeacherCourseFile slides;
    slides.filename = u"slides.pdf"_s;
    slides.fileurl = u"https://edu.kelmor.test/webservice/pluginfile.php/5/mod_resource/content/1/slides.pdf"_s;
    slides.filesize = 10;
    // The copy keeps the address and size and changes only the name. It is there to give the
    // folder a second entry.
    TeacherCourseFile notes = slides;
    notes.filename = u"notes.txt"_s;
    TeacherCourseActivity resource = activity(60, u"Слайды лекции"_s, u"resource"_s);
    resource.contents = {slides};
    TeacherCourseActivity folder = activity(61, u"Папка лекции"_s, u"folder"_s);
    folder.contents = {slides, notes};
    // The same file is opened both times, so a difference in title can come only from the activity
    // around it.
    for (const auto &[opened, title] : {std::pair{resource, u"Слайды лекции"_s}, std::pair{folder, u"slides.pdf"_s}}) {
        materials->openFile(opened, slides);
        ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::teacherMaterialReader; }));
        auto *reader = qobject_cast<TeacherMaterialReaderController *>(
            appHarness->find(u"materialReaderScreen"_s)->property("controller").value<QObject *>());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->title(), title);
        navigator->pop();
        drainEvents();
    }

    const auto snackBars = container->read(snackBarsProvider);
    materials->openLink(u"https://evil.example/mod/quiz/view.php?id=5"_s);
    // No waiting here: the refusal must be known when openLink returns. The message appears and
    // the route is still the materials screen, so nothing was pushed.
    EXPECT_EQ(snackBars->text(), kMaterialLinkUnavailable);
    EXPECT_EQ(navigator->currentRoute(), routes::teacherMaterials);
}

// --- The screens, offscreen -------------------------------------------------------------------

class MaterialsViewTest : public MaterialsRouteTest {
protected:
    // Each call replaces the harness and with it the previous window, so items obtained from an
    // earlier call must not be used afterwards. The look's dark and terminal values are inserted
    // last and win over properties of the same name.
    QQuickItem *show(const QString &file, const QVariantMap &properties, const Look &look)
    {
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        setQmlScheduler(harness->engine(), scheduler);
        QVariantMap all = properties;
        all.insert(u"dark"_s, look.dark);
        all.insert(u"terminal"_s, look.terminal);
        QQuickItem *root = harness->load(QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR) + file).toString(), all);
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        // Motion is reduced before anything is grabbed, so that a screenshot does not catch a
        // transition halfway.
        harness->reduceMotion();
        return root;
    }
    // Shows a page in a host without the app's navigator. The controller is passed as a plain
    // QObject pointer, so the caller must keep it alive as long as the harness.
    QQuickItem *showPage(QObject *controller, const QString &page, const Look &look)
    {
        return show(u"/features/qml/RoutePageHost.qml"_s,
                    {{u"controller"_s, QVariant::fromValue<QObject *>(controller)}, {u"page"_s, page}}, look);
    }
    // The view's own window must go before the base closes the container, because its QML works
    // with objects that come from there.
    void TearDown() override
    {
        harness.reset();
        MaterialsRouteTest::TearDown();
    }

    std::unique_ptr<QmlHarness> harness;
};

// The table has six columns and a two-column table in its last cell, the picture has no alt text,
// and the preformatted line has runs of blanks and is too long for a narrow window. The test below
// depends on these details, the column count above all.
const QString kCoursePage =
    u"<h3>Неделя 1</h3><p>См. <a href=\"/mod/quiz/view.php?id=5\">тест</a> и схему:</p><img src=\"scheme.png\">"
    "<table><tr><th>Тема</th><th>Часы</th><th>Форма</th><th>Неделя</th><th>Баллы</th><th>Отчёт</th></tr>"
    "<tr><td>Модели</td><td>4</td><td>лекция</td><td>1</td><td>10</td><td><table><tr><td>а</td><td>б</td></tr></table></td></tr>"
    "</table><pre>SELECT *   FROM  students WHERE course = 1 AND a very long line that has to wrap in a narrow window</pre>"_s;

TEST_F(MaterialsViewTest, CourseHtmlLinksTablesAndPicturesWorkFromTheKeyboardInEveryLook)
{
    // The shared pointer is held for the whole test because the QML side receives only the raw
    // pointer.
    const auto appearance = container->read(teacherAppearanceProvider);
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        QQuickItem *root = show(u"/teacher_app/qml/MaterialHtmlHost.qml"_s,
                                {{u"appearance"_s, QVariant::fromValue<QObject *>(appearance.get())}, {u"html"_s, kCoursePage}},
                                look);
        ASSERT_NE(root, nullptr);
        drainEvents();
        // The picture in the page has no alt, so the caption must be the default text that the
        // HTML cleaning supplies.
        EXPECT_EQ(harness->find(u"materialPictureCaption"_s)->property("text").toString(), u"Иллюстрация"_s);
        keepScreenshot(harness->grabPainted(), u"teacher-course-html"_s, look);
    }
    // The link by Tab and Enter, without a pointer.
    QQuickItem *root = harness->root();
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), root, u"materialLink"_s));
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    // The link is reported as written in the page, still relative; turning it into an activity is
    // left to whoever handles it.
    EXPECT_EQ(root->property("lastLink").toString(), u"/mod/quiz/view.php?id=5"_s);

    // The outer table is at least 150 per column and scrolls sideways from the keyboard
    // in a window narrower than that.
    harness = std::make_unique<QmlHarness>(480, 854);
    setQmlScheduler(harness->engine(), scheduler);
    root = harness->load(QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/teacher_app/qml/MaterialHtmlHost.qml")).toString(),
                         {{u"appearance"_s, QVariant::fromValue<QObject *>(appearance.get())}, {u"html"_s, kCoursePage}});
    ASSERT_NE(root, nullptr);
    drainEvents();
    QQuickItem *table = harness->find(u"materialTable"_s);
    ASSERT_NE(table, nullptr);
    // Six columns of 150 make 900, well over the window's 480, so there is something to scroll.
    // The inner table would need only 300 and could not satisfy this check.
    EXPECT_GE(table->property("contentWidth").toReal(), 6 * 150.0);
    // Focus is given directly, as Tab was covered above; a single Right key must then move the
    // content from its start.
    table->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&harness->window(), Qt::Key_Right);
    EXPECT_GT(table->property("contentX").toReal(), 0.0);

    // The singleton is asked from this harness's engine, since each engine has its own instance
    // and changing another would leave this window as it was.
    auto *theme = harness->engine().singletonInstance<TeacherTheme *>(qmlTypeId("Kelmor", 1, 0, "TeacherTheme"));
    ASSERT_NE(theme, nullptr);
    theme->setTextScale(1.5);
    drainEvents();
    // The column minimum grows with the text: 150 times 1.5 is 225, so the six need at least 1350.
    // The table is looked up again instead of relying on the item found before the change.
    EXPECT_GE(harness->find(u"materialTable"_s)->property("contentWidth").toReal(), 6 * 225.0);
    keepScreenshot(harness->grabPainted(), u"teacher-course-html-large-text"_s, kLooks[0]);
    theme->setTextScale(1.0);
}

// The three controllers are built directly, without routes, and then shown one after another in
// each look and text size. Both loads are awaited first, so no screenshot shows a loading state.
TEST_F(MaterialsViewTest, TheMaterialsQuizAndActivityPagesInEveryLookAreWalkedByTab)
{
    TeacherMaterialsController materials(*container, repository, TeacherCourse{21, u"Базы данных"_s, u"БД"_s});
    ASSERT_TRUE(runUntil([&] { return !materials.loadedSections().empty(); }));
    TeacherQuizController quiz(*container, repository, TeacherCourse{21, u"Базы данных"_s, u"БД"_s},
                               activity(5, u"Контрольный тест"_s, u"quiz"_s, 5));
    ASSERT_TRUE(runUntil([&] { return quiz.state() != TeacherQuizController::State::Loading; }));
    // The page keeps to the materials controller given by pointer; being declared later, it is
    // destroyed before it.
    TeacherActivityPage page(&materials, activity(3, u"Презентация"_s, u"resource"_s, 0, u"<p>Слайды лекции</p>"_s),
                             TeacherMoodleSite(QUrl(u"https://moodle.example"_s)));
    const std::vector<std::pair<QObject *, QString>> screens{
        {&materials, u"TeacherMaterialsScreen.qml"_s}, {&quiz, u"TeacherQuizScreen.qml"_s}, {&page, u"TeacherActivityScreen.qml"_s}};
    for (const auto &[controller, file] : screens) {
        SCOPED_TRACE(file.toStdString());
        // An ASSERT inside the lambda leaves only that one call, so the other looks still run. The
        // second argument goes into the screenshot name and keeps the text sizes apart.
        forEveryLookAndTextSize(*container, [&](const Look &look, const QString &large) {
            QQuickItem *root = showPage(controller, file, look);
            ASSERT_NE(root, nullptr);
            drainEvents();
            // Dropping four characters removes ".qml", so the quiz page is saved under
            // "teacher-TeacherQuizScreen" plus the text size suffix.
            keepScreenshot(harness->grabPainted(), u"teacher-"_s + file.chopped(4) + large, look);
            // The helper returns the items that Tab did not reach; comparing with an empty list
            // prints them when the check fails.
            EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
        });
    }
    // The search keeps what matches, and says so when nothing does.
    materials.setSearch(u"  ЛАБОРАТОРНАЯ "_s);
    // The search text has blanks around it and is in capitals, so it must be trimmed and matched
    // without regard to case to find this one section with its one activity.
    ASSERT_EQ(materials.shownSections().size(), 1);
    EXPECT_EQ(materials.shownSections()[0].toMap()[u"modules"_s].toList().size(), 1);
    materials.setSearch(u"квантовая"_s);
    EXPECT_TRUE(materials.shownSections().isEmpty());
    // The window must go now: the controllers are locals and die at the end of this function,
    // before TearDown, while the QML still holds raw pointers to them.
    harness.reset();
}

} // namespace
} // namespace kelmor::teacher::test
