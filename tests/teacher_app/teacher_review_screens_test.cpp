// The review queue over a scripted backend whose submission reads are held one by one, the
// criteria view and its button, and both pages in every look.

#include "teacher_app/presentation/grading/teacher_grading_definition_screen.h"
#include "teacher_app/presentation/grading/teacher_review_queue.h"

#include "core/navigation/routes.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"
#include "teacher_looks.h"
#include "teacher_offline_test_support.h"
#include "teacher_page_test_support.h"

#include <algorithm>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;

// The course and the module id follow the same scheme as definition() below, course 12 and 900
// plus the id, so a definition made for the same id agrees with its assignment.
TeachingAssignment assignment(qint64 id, QString name)
{
    TeachingAssignment value;
    value.id = id;
    value.course = 12;
    value.cmid = 900 + id;
    value.name = std::move(name);
    return value;
}

// A personal answer leaves the group at 0. A group answer is made with user 0 and a group id, as
// the third assignment of the counter test does.
TeachingSubmission submission(qint64 user, QString status, QString grading, qint64 group = 0)
{
    TeachingSubmission value;
    value.id = user;
    value.userid = user;
    value.groupid = group;
    value.status = std::move(status);
    value.gradingstatus = std::move(grading);
    return value;
}

class ReviewQueueTest : public TeacherPageTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the repository is built over the script that the
        // tests go on changing.
        TeacherPageTest::SetUp();
        repository = std::make_shared<ScriptedTeacherRepository>(script);
    }

    // The constructor starts the load itself. Draining the events here means that the caller gets
    // a queue that has gone as far as the closed gates allow.
    std::unique_ptr<TeacherReviewQueueController> openQueue()
    {
        auto queue = std::make_unique<TeacherReviewQueueController>(
            *container, repository, TeacherCourse{12, u"Алгоритмы и структуры данных"_s, u"АСД"_s},
            SubmissionController::Participants::start(repository->participants(12, 0)));
        drainEvents();
        return queue;
    }

    // Ten assignments whose reads wait at their gates.
    void tenHeld()
    {
        // Each answer holds one submission that waits for a grade, so the total in the queue's
        // header equals the number of reads that have finished.
        for (qint64 id = 1; id <= 10; ++id) {
            script->assignmentList.push_back(assignment(id, u"Задание %1"_s.arg(id)));
            script->submissionReads[id].gate.close();
            script->submissionReads[id].answer = std::vector{submission(id, u"submitted"_s, u"notgraded"_s)};
        }
    }

    // The tests and the repository share this script, so answers, gates and failures set after
    // SetUp still take effect, and the recorded calls can be read back.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<TeacherRepository> repository;
};

TEST_F(ReviewQueueTest, ThreeWorkersFillRowsAtTheirPlacesAndNothingLandsAfterDisposal)
{
    // The gates have to be closed before the queue opens, or the reads would finish during
    // openQueue().
    tenHeld();
    const auto queue = openQueue();
    EXPECT_EQ(script->submissionCalls, (std::vector<qint64>{1, 2, 3}));
    // All ten rows exist before a single read has answered, which lets a later answer fill its own
    // row instead of being appended.
    ASSERT_EQ(queue->items().size(), 10u);
    EXPECT_TRUE(std::ranges::all_of(queue->items(), &ReviewQueueItem::loading));
    EXPECT_EQ(queue->progressLine(), u"Загружаем задания. Счётчик пока неполный."_s);

    // The second read finishes first: its row fills in place and the freed worker takes the fourth.
    script->submissionReads[2].gate.open();
    drainEvents();
    EXPECT_FALSE(queue->items()[1].loading());
    EXPECT_TRUE(queue->items()[0].loading());
    EXPECT_EQ(script->submissionCalls, (std::vector<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(queue->totalLine(), u"Ожидают проверки: 1"_s);

    // Gates 10 to 5 open before their reads have been asked for, so nothing moves until gate 4
    // opens. The worker freed there runs through 5 to 10 while 1 and 3 are still held, then 3
    // finishes, and 1 last. The rows must keep the assignments' order all the same.
    for (qint64 id = 10; id >= 1; --id) {
        script->submissionReads[id].gate.open();
        drainEvents();
    }
    // This is the peak over the whole load, so a freed worker never led to a fourth read at the
    // same time.
    EXPECT_EQ(script->mostSubmissionsInFlight, 3);
    EXPECT_FALSE(queue->loading());
    EXPECT_EQ(queue->totalLine(), u"Ожидают проверки: 10"_s);
    EXPECT_EQ(queue->progressLine(), QString());
    EXPECT_EQ(valuesOf(queue->rows(), "name").first(), u"Задание 1"_s) << "rows keep the assignments' order";

    // A queue left during its load: the workers stop and nothing is read further.
    for (auto &[id, read] : script->submissionReads)
        read.gate.close();
    // The calls are cleared so that the list below holds those of the second queue alone.
    script->submissionCalls.clear();
    auto left = openQueue();
    // openQueue() has drained the events, so three reads are waiting at their gates when the queue
    // is destroyed.
    left.reset();
    for (auto &[id, read] : script->submissionReads)
        read.gate.open();
    drainEvents();
    // Opening the gates lets the three waiting reads end, but no worker goes on to the fourth
    // assignment.
    EXPECT_EQ(script->submissionCalls, (std::vector<qint64>{1, 2, 3}));
}

TEST_F(ReviewQueueTest, CountersFollowTheFixedOrderAndTheFilterKeepsWhatNeedsAttention)
{
    script->assignmentList = {assignment(1, u"Лабораторная работа"_s), assignment(2, u"Контрольная"_s),
                              assignment(3, u"Групповой проект"_s), assignment(4, u"Эссе"_s),
                              assignment(5, u"Лабораторная 2"_s)};
    // The grading status matters once the work is submitted: two wait for a grade, one is graded,
    // and the new one counts as not submitted. That gives the counters 2, 1 and 1 expected below.
    script->submissionReads[1].answer = std::vector{
        submission(1, u"submitted"_s, u"graded"_s), submission(2, u"submitted"_s, u"notgraded"_s),
        submission(3, u"submitted"_s, u"notgraded"_s), submission(4, u"new"_s, {})};
    script->submissionReads[2].answer = std::vector{submission(5, u"submitted"_s, u"released"_s)};
    script->submissionReads[3].answer = std::vector{submission(0, u"submitted"_s, u"notgraded"_s, 7)};
    // An empty optional makes the read fail, while the empty list on the next line is a successful
    // read without submissions. The two must lead to different row texts.
    script->submissionReads[4].answer = std::nullopt; // refused
    script->submissionReads[5].answer = std::vector<TeachingSubmission>{};
    const auto queue = openQueue();

    const QVariantList rows = queue->rows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].toMap().value(u"counters"_s).toStringList(),
              (QStringList{u"Ожидает проверки: 2"_s, u"Проверено: 1"_s, u"Не сдано: 1"_s}));
    // The group answer says notgraded, yet it is counted as a status not received and stays out of
    // the waiting total.
    EXPECT_EQ(rows[2].toMap().value(u"counters"_s).toStringList(), QStringList{u"Статус проверки не получен: 1"_s});
    EXPECT_EQ(valuesOf(rows, "line"), (QStringList{{}, {}, {}, TeacherReviewQueueController::kRowFailure,
                                                   u"Работ пока нет."_s}));
    EXPECT_EQ(valuesOf(rows, "due").first(), u"Без срока сдачи"_s);
    // Both counted works come from the first row; the group answer and the failed read add nothing
    // to them.
    EXPECT_EQ(queue->totalLine(), u"Ожидают проверки: 2"_s) << "the failed row counts nothing";
    EXPECT_EQ(queue->progressLine(), u"Не загружено заданий: 1. Счётчик неполный."_s);

    // The names are listed in row order. The query is trimmed and compared without regard to case,
    // and the two filters combine: "лаб" matches the first and the fifth assignment, and attention
    // then drops the fifth because it has no submissions.
    const struct {
        const char *name;
        QString query;
        bool attention;
        QStringList names;
    } cases[] = {
        {"everything", {}, false, valuesOf(rows, "name")},
        {"a search in any case", u"  лАБ "_s, false, {u"Лабораторная работа"_s, u"Лабораторная 2"_s}},
        {"attention: graded alone and empty rows go, the group answer and the failure stay", {}, true,
         {u"Лабораторная работа"_s, u"Групповой проект"_s, u"Эссе"_s}},
        {"both", u"лаб"_s, true, {u"Лабораторная работа"_s}},
        {"no match", u"курсовая"_s, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        queue->setQuery(c.query);
        queue->setAttentionOnly(c.attention);
        EXPECT_EQ(valuesOf(queue->rows(), "name"), c.names);
        EXPECT_EQ(queue->nothingShown(), c.names.isEmpty());
    }
    // Both filters are cleared so that the page below is drawn with all five rows.
    queue->setQuery({});
    queue->setAttentionOnly(false);

    forEveryLookAndTextSize(*container, [&](const Look &look, const QString &large) {
        QQuickItem *root = show(queue.get(), u"TeacherReviewQueueScreen.qml"_s, look);
        EXPECT_TRUE(visible(*harness, u"queueRow3"_s));
        keepScreenshot(harness->grabPainted(), u"teacher-review-queue"_s + large, look);
        // The walk returns the controls that Tab can't reach, so an empty list is the passing
        // result.
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
    });
    // The harness belongs to the fixture and would outlive the local queue, so the page goes
    // first, while the controller it shows still exists.
    harness.reset();
}

TEST_F(ReviewQueueTest, AFailedAssignmentListEmptiesTheQueueUntilARetry)
{
    // The failure is scripted before the queue opens, because the constructor already asks for the
    // assignments.
    script->failures.emplace(u"assignments"_s, ApiFailure(ApiFailureKind::forbidden, u"Доступ закрыт"_s));
    const auto queue = openQueue();
    EXPECT_EQ(queue->error(), TeacherReviewQueueController::kListFailure) << "whatever the failure said";
    EXPECT_EQ(queue->totalLine(), u"Очередь недоступна"_s);
    EXPECT_TRUE(queue->rows().isEmpty());
    // A failed list is not reported as an empty one, so the page can tell "unavailable" from
    // "nothing found".
    EXPECT_FALSE(queue->nothingShown());
    show(queue.get(), u"TeacherReviewQueueScreen.qml"_s, kLooks[0]);
    EXPECT_TRUE(visible(*harness, u"queueRetry"_s));
    keepScreenshot(harness->grabPainted(), u"teacher-review-queue-failed"_s, kLooks[0]);

    script->failures.clear();
    // With the failure removed, the same controller loads again. The script has no assignments, so
    // success shows as a total of 0, and now nothingShown() is true.
    queue->load();
    drainEvents();
    EXPECT_EQ(queue->error(), QString());
    EXPECT_EQ(queue->totalLine(), u"Ожидают проверки: 0"_s);
    EXPECT_TRUE(queue->nothingShown()) << "a course without assignments";
    harness.reset();
}

TEST_F(ReviewQueueTest, ReturningFromTheSubmissionsReloadsTheWholeQueue)
{
    script->assignmentList = {assignment(1, u"Лабораторная работа"_s), assignment(2, u"Эссе"_s)};
    // The application has to run first, since open() puts the queue on the navigator and the
    // controller is then fetched from its top screen.
    startApplication();
    ASSERT_TRUE(TeacherReviewQueueController::open(*container, repository, TeacherCourse{12, u"Алгоритмы"_s, {}},
                                                   SubmissionController::Participants::start(
                                                       repository->participants(12, 0))));
    drainEvents();
    auto *queue = topController<TeacherReviewQueueController>(u"teacherReviewQueueScreen"_s);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(script->submissionCalls.size(), 2u);
    // The argument is a place in the list counted from 0, not an assignment id: 1 opens the second
    // assignment, which is why the next recorded read is for id 2.
    queue->openAssignment(1);
    drainEvents();
    ASSERT_EQ(navigator->currentRoute(), routes::teacherSubmissions);
    EXPECT_EQ(script->submissionCalls, (std::vector<qint64>{1, 2, 2})) << "the submissions screen reads its own";
    navigator->pop();
    drainEvents();
    // The last two reads come from the return: both assignments are read again, not just the one
    // that was opened.
    EXPECT_EQ(script->submissionCalls, (std::vector<qint64>{1, 2, 2, 1, 2}));
    navigator->pop();
}

// ---------------------------------------------------------------------------------------
// The criteria

TeacherGradingCriterion criterion(qint64 id, QString title, QString description, std::optional<double> max,
                                  std::vector<std::pair<qint64, double>> levels)
{
    // A maximum marks a guide criterion, which also gets a text for the marker. A rubric criterion
    // passes no maximum and takes its scores from the levels.
    TeacherGradingCriterion::Fields fields;
    fields.id = id;
    fields.title = std::move(title);
    fields.description = std::move(description);
    fields.markerDescription = max ? u"Проверьте ссылки"_s : QString();
    fields.maxScore = max;
    for (const auto &[levelId, score] : levels)
        fields.levels.push_back(TeacherRubricLevel::create(levelId, score, u"Уровень %1"_s.arg(levelId)).value());
    return TeacherGradingCriterion::create(std::move(fields)).value();
}

TeacherGradingDefinition definition(TeacherGradingMethod method, TeacherGradingDefinitionState state,
                                    qint64 assignmentId = 7, QString message = {})
{
    TeacherGradingDefinition::Fields fields;
    fields.courseId = 12;
    fields.assignmentId = assignmentId;
    fields.moduleId = 900 + assignmentId;
    fields.method = method;
    fields.state = state;
    fields.message = std::move(message);
    // The definition id, name, criteria and frequent comments are filled in for the ready state
    // alone; the other states carry just their identity and the message.
    if (state == TeacherGradingDefinitionState::ready) {
        fields.definitionId = 3;
        fields.name = u"Рубрика лабораторной"_s;
        if (method == TeacherGradingMethod::rubric)
            fields.criteria = {criterion(1, u"Отчёт"_s, u"Полнота отчёта"_s, std::nullopt, {{11, 2.5}, {12, 4.0}})};
        else
            fields.criteria = {criterion(1, u"Код"_s, u"Работает на тестах"_s, 10.0, {})};
        fields.frequentComments = {u"Нет выводов"_s};
    }
    const auto made = TeacherGradingDefinition::create(std::move(fields));
    // The error is read only when creation failed, so a refused set of fields is reported with its
    // reason before value() is called.
    EXPECT_TRUE(made.isOk()) << (made.isOk() ? "" : made.error().toString().toStdString());
    return made.value();
}

using Definition = TeacherResult<TeacherGradingDefinition>;

// Building on the queue's fixture gives these tests the same script and repository.
class GradingDefinitionTest : public ReviewQueueTest {
protected:
    // The next read answers `answer`; the gate it waits at.
    kelmor::testing::Gate next(Definition answer)
    {
        // The gate is returned by value, yet closing the returned copy holds the scripted read, so
        // copies share one state. It starts open; a test that wants to hold a read closes it
        // before the load begins.
        script->definitions.emplace_back(kelmor::testing::Gate{}, std::move(answer));
        return script->definitions.back().first;
    }
};

// The decimal mark is a comma and needless zeros are dropped, so 4.0 is written as 4 and 2.5 as
// 2,5.
TEST(GradingTextTest, NumbersAndTheSavedStampAreWrittenTheGradingWay)
{
    const struct {
        double value;
        QString text;
    } numbers[] = {{5, u"5"_s}, {4.0, u"4"_s}, {2.5, u"2,5"_s}, {0.1, u"0,1"_s}, {-1.25, u"-1,25"_s}, {0, u"0"_s}};
    for (const auto &n : numbers)
        EXPECT_EQ(gradingNumberText(n.value), n.text) << n.value;

    // The stamp is written in local time, so the zone is fixed here: 11:07 UTC becomes 14:07 in
    // Moscow.
    const kelmor::test::ScopedTimeZone moscow("Europe/Moscow");
    EXPECT_EQ(gradingSavedStamp(DateTime::utc(2025, 3, 5, 11, 7)), u"05.03.2025 14:07"_s);
}

TEST_F(GradingDefinitionTest, FailuresAndStatesHaveTheirTexts)
{
    const QString offline = u"Нет связи с Moodle. Критерии пока не удалось загрузить. Повторите попытку при появлении связи."_s;
    const QString other = u"Не удалось прочитать критерии. Повторите обновление или откройте Moodle."_s;
    const struct {
        ApiFailureKind kind;
        QString text;
    } failures[] = {
        {ApiFailureKind::unauthorized, u"Обновите вход в Moodle, чтобы загрузить критерии."_s},
        {ApiFailureKind::forbidden, u"Moodle ограничил доступ к критериям этого задания."_s},
        {ApiFailureKind::network, offline},
        {ApiFailureKind::timeout, offline},
        {ApiFailureKind::server, other},
        {ApiFailureKind::contract, other},
    };
    // The failure carries the message "x", which must not reach the screen: the text depends on
    // the kind alone.
    for (const auto &f : failures)
        EXPECT_EQ(gradingDefinitionFailureText(ApiFailure(f.kind, u"x"_s)), f.text) << toString(f.kind).toStdString();
    // A failure that did not come from the API gets the same general text as a server or contract
    // failure.
    EXPECT_EQ(gradingDefinitionFailureText(TeacherFailure::format(u"испорчено"_s)), other);

    using State = TeacherGradingDefinitionState;
    using Method = TeacherGradingMethod;
    // An empty message selects the fixed text of the state. The last row repeats the draft state
    // with a message of its own, which then replaces that text.
    const struct {
        Method method;
        State state;
        QString message;
        QString text;
    } states[] = {
        {Method::simple, State::simple, {}, u"Для задания используется простое оценивание. Отдельной рубрики нет."_s},
        {Method::rubric, State::draft, {}, u"Критерии ещё не готовы к использованию. Проверьте настройки в Moodle."_s},
        {Method::unsupported, State::unsupported, {}, u"Этот способ оценивания доступен в Moodle."_s},
        {Method::unknown, State::unavailable, {}, u"Критерии недоступны для просмотра в приложении. Откройте Moodle."_s},
        {Method::rubric, State::draft, u"Рубрика в черновике"_s, u"Рубрика в черновике"_s},
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.text.toStdString());
        // The answer is queued before the controller is made, because its constructor starts the
        // read.
        next(Definition::ok(definition(s.method, s.state, 7, s.message)));
        TeacherGradingDefinitionController screen(*container, repository, assignment(7, u"Лабораторная"_s));
        drainEvents();
        // These answers are successful reads without criteria to show, hence loaded but not ready.
        ASSERT_TRUE(screen.loaded());
        EXPECT_FALSE(screen.ready());
        EXPECT_EQ(screen.stateText(), s.text);
    }

    // A definition of another assignment is a failure and shows nothing.
    next(Definition::ok(definition(Method::rubric, State::ready, 8)));
    // The definition queued above is for assignment 8 and the screen is for 7. The read itself
    // succeeds, so it is the controller that has to compare the ids.
    TeacherGradingDefinitionController mismatch(*container, repository, assignment(7, u"Лабораторная"_s));
    drainEvents();
    EXPECT_FALSE(mismatch.loaded());
    EXPECT_EQ(mismatch.error(), other);
}

TEST_F(GradingDefinitionTest, ARubricAndAGuideShowTheirCardsFreshAndSaved)
{
    // The saved line checked further down contains a local time, so the zone must hold for the
    // whole test.
    const kelmor::test::ScopedTimeZone moscow("Europe/Moscow");
    next(Definition::ok(definition(TeacherGradingMethod::rubric, TeacherGradingDefinitionState::ready)));
    TeacherGradingDefinitionController screen(*container, repository, assignment(7, u"Лабораторная"_s));
    drainEvents();
    ASSERT_TRUE(screen.ready());
    EXPECT_EQ(screen.methodLabel(), u"Рубрика"_s);
    EXPECT_EQ(screen.cachedLine(), QString());
    // value(0) gives an empty map if there are no criteria, so the checks fail instead of reading
    // past the end of the list.
    const QVariantMap card = screen.criteria().value(0).toMap();
    EXPECT_EQ(card.value(u"forStudent"_s).toString(), QString()) << "a rubric's description has no label";
    EXPECT_EQ(valuesOf(card.value(u"levels"_s).toList(), "score"), (QStringList{u"Баллы: 2,5"_s, u"Баллы: 4"_s}));
    forEveryLookAndTextSize(*container, [&](const Look &look, const QString &large) {
        QQuickItem *root = show(&screen, u"TeacherGradingDefinitionScreen.qml"_s, look);
        EXPECT_TRUE(visible(*harness, u"grading-level-1-11"_s));
        keepScreenshot(harness->grabPainted(), u"teacher-grading-rubric"_s + large, look);
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
    });

    // The saved copy of a marking guide.
    const TeacherGradingDefinition guide =
        definition(TeacherGradingMethod::guide, TeacherGradingDefinitionState::ready).asCached(DateTime::utc(2025, 3, 5, 11, 7)).value();
    next(Definition::ok(guide));
    // The same controller loads again, so the guide has to replace the rubric's label and cards
    // completely.
    screen.load();
    drainEvents();
    EXPECT_EQ(screen.methodLabel(), u"Критерии с баллами"_s);
    // The copy was stamped at 11:07 UTC, shown here as 14:07. The fresh rubric above had an empty
    // line in this place.
    EXPECT_EQ(screen.cachedLine(), u"Сохранено: 05.03.2025 14:07. Критерии могли измениться."_s);
    const QVariantMap guideCard = screen.criteria().value(0).toMap();
    EXPECT_EQ(guideCard.value(u"forStudent"_s).toString(), u"Для студента"_s);
    EXPECT_EQ(guideCard.value(u"max"_s).toString(), u"Максимум баллов: 10"_s);
    show(&screen, u"TeacherGradingDefinitionScreen.qml"_s, kLooks[3]);
    EXPECT_TRUE(visible(*harness, u"grading-definition-cached"_s));
    keepScreenshot(harness->grabPainted(), u"teacher-grading-guide-saved"_s, kLooks[3]);

    // A failure clears what was shown.
    next(Definition::fail(ApiFailure(ApiFailureKind::network, u"offline"_s)));
    screen.load();
    drainEvents();
    EXPECT_FALSE(screen.loaded());
    // The page shown for the guide is still open and is not loaded anew, so this also checks that
    // it follows the controller's change.
    EXPECT_TRUE(visible(*harness, u"retry-grading-definition"_s));
    keepScreenshot(harness->grabPainted(), u"teacher-grading-failed"_s, kLooks[3]);
    harness.reset();
}

TEST_F(GradingDefinitionTest, ANewerLoadWinsAndARunningLoadIsNotStartedTwice)
{
    kelmor::testing::Gate first = next(Definition::ok(definition(TeacherGradingMethod::rubric, TeacherGradingDefinitionState::ready)));
    // The gate closes before the controller exists, so the constructor's load is caught on its way
    // and stays running.
    first.close();
    TeacherGradingDefinitionController screen(*container, repository, assignment(7, u"Лабораторная"_s));
    drainEvents();
    screen.load(); // refused while the first runs
    EXPECT_EQ(script->calls[u"gradingDefinition"_s], 1);

    // The same assignment again changes nothing; another one restarts at once.
    screen.setInput(repository, assignment(7, u"Лабораторная (новое имя)"_s));
    // Assignments are compared by id, so a changed name doesn't cause a second read.
    EXPECT_EQ(script->calls[u"gradingDefinition"_s], 1);
    next(Definition::ok(definition(TeacherGradingMethod::guide, TeacherGradingDefinitionState::ready, 8)));
    // Unlike load(), a new assignment doesn't wait for the running read. The guide for 8 arrives
    // while the rubric for 7 is still held.
    screen.setInput(repository, assignment(8, u"Эссе"_s));
    drainEvents();
    EXPECT_EQ(screen.methodLabel(), u"Критерии с баллами"_s);
    // Now the older read answers after the newer one. Its rubric must neither replace the guide
    // nor leave the loading flag set.
    first.open();
    drainEvents();
    EXPECT_EQ(screen.methodLabel(), u"Критерии с баллами"_s) << "the older answer is dropped";
    EXPECT_FALSE(screen.loading());

    // A screen closed while loading takes nothing.
    kelmor::testing::Gate held = next(Definition::ok(definition(TeacherGradingMethod::rubric, TeacherGradingDefinitionState::ready)));
    held.close();
    auto closed = std::make_unique<TeacherGradingDefinitionController>(*container, repository, assignment(7, u"Лаб"_s));
    // The controller is destroyed before any events are drained and before its answer is let
    // through. No expectation follows the drain; the point is that the late answer finds no
    // controller to write to.
    closed.reset();
    held.open();
    drainEvents();
}

TEST_F(GradingDefinitionTest, TheButtonNeedsBothFunctionsAndOpensOneScreen)
{
    // Neither function is enough alone, so each is tried without the other.
    const struct {
        QSet<QString> supported;
        bool shown;
    } cases[] = {
        {{}, false},
        {{u"core_grading_get_definitions"_s}, false},
        {{u"core_course_get_course_module"_s}, false},
        {{u"core_grading_get_definitions"_s, u"core_course_get_course_module"_s}, true},
    };
    for (const auto &c : cases) {
        script->supported = c.supported;
        EXPECT_EQ(TeacherGradingDefinitionButton(*container, repository, assignment(7, u"Лаб"_s)).shown(), c.shown);
    }

    startApplication();
    // The last case above left both functions supported, and the button used from here on depends
    // on that to be shown.
    next(Definition::ok(definition(TeacherGradingMethod::rubric, TeacherGradingDefinitionState::ready)));
    TeacherGradingDefinitionButton button(*container, repository, assignment(7, u"Лаб"_s));
    harness = std::make_unique<testing::QmlHarness>();
    QQuickItem *view =
        harness->load(u"TeacherGradingDefinitionButton.qml"_s, {{u"control"_s, QVariant::fromValue<QObject *>(&button)}});
    ASSERT_NE(view, nullptr) << harness->errors().toStdString();
    EXPECT_TRUE(view->isVisible());
    const QString home = navigator->currentRoute();
    // The key press goes to the item with focus, so the button takes focus first and is then used
    // from the keyboard.
    view->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    button.press(); // a second press while the screen opens
    drainEvents();
    // The button counts as opening for as long as its screen is up, not just during the
    // transition, and stays disabled meanwhile.
    EXPECT_TRUE(button.opening());
    EXPECT_FALSE(view->isEnabled());
    EXPECT_EQ(navigator->currentRoute(), routes::teacherGradingDefinition);
    // One pop has to lead back to the starting route. Had the second press opened another screen,
    // the criteria route would still be on top.
    navigator->pop();
    drainEvents();
    EXPECT_EQ(navigator->currentRoute(), home) << "one screen was opened";
    EXPECT_TRUE(view->isEnabled());
    EXPECT_FALSE(button.opening());
    // The page is released before the local button it is bound to goes out of scope.
    harness.reset();
}

} // namespace
} // namespace kelmor::teacher::test
