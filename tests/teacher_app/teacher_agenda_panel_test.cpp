// The agenda panel over the agenda loader: a scripted repository under the fake clock for
// its prefetch rules, generations, day changes and stale retries; the demo teacher's
// agenda over loopback; the panel's QML in day and week mode with both sheets.

#include "teacher_app/presentation/workspace/teacher_agenda_panel.h"

#include "core/lifecycle/app_lifecycle.h"
#include "core/state/core_providers.h"
#include "core/time/qml_one_shot.h"
#include "core/utils/kelmor_date_utils.h"
#include "support/demo_teacher.h"
#include "support/fake_lifecycle.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_agenda_test_support.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_live_test_support.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::FakeLifecycle;
using kelmor::testing::FakeScheduler;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;
using kelmor::testing::runUntil;
using State = TeacherAgendaSourceState;

// Checks which reads the agenda panel starts, when it starts them and which results it lets
// through to its list. In the scripted tests an AgendaScript serves lessons by the Monday of their
// week, can hold a read at a gate or fail it, and notes the reads under names such as
// "week:2025-10-13". The panel's generation grows when a load starts, so comparing it before and
// after an action tells whether anything was asked. The live test signs in through the fake
// services, stops Moodle midway and follows the same panel through saved copies, offline mode and
// its QML views.
const DateTime kWednesday = DateTime::utc(2025, 10, 15);
// Calendar days are held as UTC midnights: from() and today() are compared with such values
// although the day they mean is Moscow's.
const DateTime kThursday = DateTime::utc(2025, 10, 16);

template <typename T>
async::SharedTask<TeacherResult<T>> ready(T value)
{
    // The value is passed to the coroutine as a parameter, not captured. Parameters live in the
    // coroutine's frame, while captures would die with the temporary lambda as soon as the task
    // suspended.
    return async::SharedTask<TeacherResult<T>>::start(
        [](T v) -> QCoro::Task<TeacherResult<T>> { co_return TeacherResult<T>::ok(std::move(v)); }(std::move(value)));
}

// Key and label are fixed because the texts checked with it depend on the state, the cache flag,
// the saved time and the message. The last two stay at their defaults until a test sets them.
TeacherAgendaSource source(State state, bool hasCache = true, bool retryable = false)
{
    TeacherAgendaSource value;
    value.key = u"k"_s;
    value.label = u"Источник"_s;
    value.state = state;
    value.hasCache = hasCache;
    value.retryable = retryable;
    return value;
}

class AgendaPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without automatic advance, time moves where a test moves it, so waiting for a load
        // cannot also set off the minute tick.
        scheduler->setAutoAdvance(false);
        scheduler->setNow(kWednesday.add(hours(9))); // 12:00 in Moscow
        lifecycle->set(AppLifecycleState::resumed);
        container.overrideWithValue<Scheduler>(schedulerProvider, scheduler);
        container.overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
        // Weeks are keyed by their Monday. The range from Wednesday the 15th to Tuesday the 21st
        // crosses into the week of the 20th, so the second lesson belongs to the first week view
        // as well.
        script->weeks[QDate(2025, 10, 13)] = {lesson(u"Лекция среды"_s, DateTime::local(2025, 10, 15, 10, 0), u"10:00 - 11:30"_s)};
        script->weeks[QDate(2025, 10, 20)] = {lesson(u"Лекция следующей недели"_s, DateTime::local(2025, 10, 21, 10, 0),
                                                     u"10:00 - 11:30"_s)};
    }

    // Returns a panel whose first load has ended. A test that holds a read at a closed gate must
    // build its panel itself, since settle() would wait for that read.
    std::unique_ptr<TeacherAgendaPanelState> make(std::optional<TeacherAgendaPrefetch> prefetch = std::nullopt,
                                                  std::shared_ptr<TeacherRepository> repo = nullptr)
    {
        auto panel = std::make_unique<TeacherAgendaPanelState>(container, repo ? repo : repository, TeacherProfile{kPerson, u"p"_s},
                                                               nullptr, std::move(prefetch));
        settle(*panel);
        return panel;
    }

    // Pending events run first, then the wait lasts until no load is running. A load that does not
    // end is recorded as a failure, but the test goes on.
    static void settle(const TeacherAgendaPanelState &panel)
    {
        drainEvents();
        EXPECT_TRUE(runUntil([&] { return !panel.loading(); }));
    }

    // Titles keep the order of the panel's items, so comparing the lists checks the order too.
    static QStringList titles(const TeacherAgendaPanelState &panel)
    {
        QStringList list;
        for (const QVariant &item : panel.items())
            list << item.toMap().value(u"title"_s).toString();
        return list;
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    state::ProviderContainer container;
    // The repository is built on the script and shares it, so it must come second. Weeks, gates
    // and failures changed later in a test still reach the repository.
    std::shared_ptr<AgendaScript> script = std::make_shared<AgendaScript>();
    std::shared_ptr<TeacherRepository> repository = std::make_shared<AgendaRepository>(script);
};

TEST_F(AgendaPanelTest, APrefetchIsUsedOnlyWhereItsPersonWeekAndStudyYearMatch)
{
    // The prefetch carries courses, one week and exams, and its parts are judged separately.
    // Another person discards all three, another week start only the lessons, another study year
    // only the exams. The last case gives the week as a local midnight and still matches, so the
    // start is compared as a calendar day and not as an instant.
    const struct {
        const char *name;
        qint64 person;
        DateTime weekStart;
        int studyYear;
        QStringList read;      // asked of the repository
        QStringList notRead;
    } cases[] = {
        {"another person", kPerson + 1, DateTime::utc(2025, 10, 13), 2025,
         {u"courses"_s, u"week:2025-10-13"_s, u"exams:2025"_s}, {}},
        {"another week start", kPerson, DateTime::utc(2025, 10, 6), 2025,
         {u"week:2025-10-13"_s}, {u"courses"_s, u"exams:2025"_s}},
        {"the same week as a local midnight, another study year", kPerson, DateTime::local(2025, 10, 13), 2024,
         {u"exams:2025"_s}, {u"courses"_s, u"week:2025-10-13"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The script is shared by the cases; without clearing, a read made by the previous panel
        // would count for this one.
        script->calls.clear();
        TeacherAgendaPrefetch prefetch{c.person, c.studyYear, c.weekStart,
                                       ready(std::vector<TeacherCourse>{{12, u"Алгоритмы"_s, u"ALG"_s}}),
                                       ready(std::vector<TeacherLesson>{}), ready(std::vector<TeacherLesson>{})};
        const auto panel = make(prefetch);
        for (const QString &read : c.read)
            EXPECT_TRUE(script->calls.contains(read)) << read.toStdString();
        for (const QString &read : c.notRead)
            EXPECT_FALSE(script->calls.contains(read)) << read.toStdString();
        // The range from the 15th to the 21st touches two calendar weeks, and a prefetch holds
        // just one of them.
        EXPECT_TRUE(script->calls.contains(u"week:2025-10-20"_s)) << "the second week is always read";
    }
}

TEST_F(AgendaPanelTest, AnOlderLoadHeldAtItsGateNeverOverwritesANewerOne)
{
    // The gate must be closed before the panel exists, because its constructor sets off the first
    // load.
    script->gates[u"week:2025-10-13"_s].close();
    TeacherAgendaPanelState panel(container, repository, TeacherProfile{kPerson, u"p"_s}, nullptr);
    drainEvents();
    ASSERT_TRUE(panel.loading());
    panel.showWeek();
    // The new range needs the weeks of the 20th and the 27th, not the one at the gate, so the
    // second load can finish while the first still hangs.
    panel.move(1); // 22 to 28 October, nothing of it held
    settle(panel);
    EXPECT_EQ(panel.from(), DateTime::utc(2025, 10, 22));
    // The lesson of the 21st falls one day before this range. The list is remembered as it stands,
    // to be compared once the older load has ended.
    const QStringList newer = titles(panel);

    // Now the older load ends last. Its result belongs to an earlier generation and has to be
    // dropped, or the 15th's lesson would appear in a range starting on the 22nd.
    script->gates[u"week:2025-10-13"_s].open();
    drainEvents();
    EXPECT_EQ(titles(panel), newer);
    EXPECT_FALSE(titles(panel).contains(u"Лекция среды"_s));
    EXPECT_FALSE(panel.loading());
}

TEST_F(AgendaPanelTest, ChipsMovesAndReplacedInputsKeepTheRangeAndModeTrue)
{
    const auto panel = make();
    EXPECT_EQ(titles(*panel), QStringList{u"Лекция среды"_s}) << "day mode lists today only";
    panel->showWeek();
    // There is no wait after showWeek(): day mode has already loaded both weeks, and the switch
    // only widens what is listed.
    EXPECT_EQ(titles(*panel), (QStringList{u"Лекция среды"_s, u"Лекция следующей недели"_s}));
    EXPECT_EQ(panel->rangeText(), u"15.10.2025 — 21.10.2025"_s);
    panel->move(1);
    panel->move(1);
    settle(*panel);
    // Each move shifts the start by seven days, so two moves lead from the 15th to the 29th. The
    // range includes its last day: the 29th plus six is 4 November.
    EXPECT_EQ(panel->rangeText(), u"29.10.2025 — 04.11.2025"_s);

    // "Сегодня" brings the range back to today and reloads.
    const qint64 before = panel->generation();
    panel->showToday();
    settle(*panel);
    EXPECT_FALSE(panel->weekMode());
    EXPECT_EQ(panel->from(), kWednesday);
    EXPECT_GT(panel->generation(), before);

    // The same repository and person change nothing; another person starts over on today.
    panel->showWeek();
    panel->move(1);
    settle(*panel);
    const qint64 moved = panel->generation();
    // Only the login differs here. The person's id decides whether the inputs are new, so the
    // moved range must survive without a reload.
    panel->replaceInputs(repository, TeacherProfile{kPerson, u"other-login"_s});
    EXPECT_EQ(panel->generation(), moved);
    panel->replaceInputs(repository, TeacherProfile{kPerson + 1, u"p"_s});
    // Mode and start are checked before the load settles: they must change at once, not when the
    // new person's data arrives.
    EXPECT_FALSE(panel->weekMode());
    EXPECT_EQ(panel->from(), kWednesday);
    EXPECT_GT(panel->generation(), moved) << "loaded anew";
    settle(*panel);
    EXPECT_EQ(titles(*panel), QStringList{u"Лекция среды"_s});
}

// A card names its lesson's kind of work, never the bare category code the calendar gives
// an entry without one: its first line already says the kind in words.
TEST_F(AgendaPanelTest, ACardNamesTheKindOfWorkButNotTheBareCategoryCode)
{
    // The last field is what the card should show. A kind is dropped when it merely repeats the
    // category, and "Exam " against "exam" shows that letter case and outer spaces do not count.
    // "Консультация" under the category "event" stays.
    const struct {
        const char *title;
        QString kind, category, shown;
    } cases[] = {
        {"Лекция", u"Лекция, ИВТ-23-1"_s, u""_s, u"Лекция, ИВТ-23-1"_s},
        {"Консультации", u"event"_s, u"event"_s, u""_s},
        {"Консультация с типом", u"Консультация"_s, u"event"_s, u"Консультация"_s},
        {"Экзамен без типа", u"Exam "_s, u"exam"_s, u""_s},
    };
    std::vector<TeacherLesson> lessons;
    for (const auto &c : cases)
        lessons.push_back(lesson(QString::fromUtf8(c.title), DateTime::local(2025, 10, 15, 10, 0), u"10:00"_s,
                                 u"305"_s, c.kind, c.category));
    script->weeks[QDate(2025, 10, 13)] = lessons;
    const auto panel = make();
    // The lessons all start at the same time, so they are looked up by title and no order among
    // them is assumed.
    QMap<QString, QString> shown;
    for (const QVariant &item : panel->items())
        shown.insert(item.toMap().value(u"title"_s).toString(), item.toMap().value(u"lessonKind"_s).toString());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // A missing title would make value() return an empty string, which is just what two of the
        // cases expect; the assertion keeps them from passing without a card.
        ASSERT_TRUE(shown.contains(QString::fromUtf8(c.title)));
        EXPECT_EQ(shown.value(QString::fromUtf8(c.title)), c.shown);
    }
}

TEST_F(AgendaPanelTest, MoscowMidnightMovesARangeAnchoredAtTodayAndOnlyTheDateOfAnother)
{
    for (const bool anchored : {true, false}) {
        SCOPED_TRACE(anchored ? "anchored at today" : "looking at the next week");
        // Thirty seconds before midnight in Moscow. The clock is set back here for the second
        // round, which gets a panel of its own.
        scheduler->setNow(DateTime::utc(2025, 10, 15, 20, 59, 30)); // 23:59:30 in Moscow
        const auto panel = make();
        if (!anchored) {
            panel->showWeek();
            panel->move(1);
            settle(*panel);
        }
        const DateTime from = panel->from();
        const qint64 generation = panel->generation();

        // While the window is hidden the tick does nothing; coming back runs the check.
        lifecycle->set(AppLifecycleState::hidden);
        // The clock now reads 00:00:30 on the 16th in Moscow, and a tick has come due while the
        // window is hidden.
        scheduler->advanceBy(seconds(60));
        drainEvents();
        EXPECT_EQ(panel->today(), kWednesday);
        lifecycle->set(AppLifecycleState::resumed);
        drainEvents();
        EXPECT_EQ(panel->today(), kThursday);
        if (anchored) {
            // A range that starts today follows the new day and needs a load. One moved elsewhere
            // keeps its start and its data; only the date regarded as today changes.
            EXPECT_EQ(panel->from(), kThursday);
            EXPECT_GT(panel->generation(), generation) << "reloaded";
        } else {
            EXPECT_EQ(panel->from(), from);
            EXPECT_EQ(panel->generation(), generation) << "nothing read";
        }
        settle(*panel);
        // A repeated check on the same day must leave today() as it is.
        panel->checkDay();
        EXPECT_EQ(panel->today(), kThursday);

        // The minute tick also notices the day while resumed.
        scheduler->advanceBy(hours(24));
        drainEvents();
        EXPECT_EQ(panel->today(), DateTime::utc(2025, 10, 17));
        // Lets the load set off by the day change finish before the panel is destroyed at the end
        // of the round.
        settle(*panel);
    }
}

TEST_F(AgendaPanelTest, TheStaleRetryAsksAgainOnlyPassingFailuresAndNeverWhileLoading)
{
    // A lost connection may pass, while a contract failure would come back the same. The pair
    // shows that the retry tells the two apart.
    script->failures.insert_or_assign(u"week:2025-10-13"_s, ApiFailure(ApiFailureKind::network, u"down"_s));
    script->failures.insert_or_assign(u"exams:2025"_s, ApiFailure(ApiFailureKind::contract, u"bad"_s));
    const auto panel = make();
    ASSERT_TRUE(panel->snapshot());
    EXPECT_EQ(panel->sourceNotice(), TeacherAgendaTexts::kNotAll);

    script->calls.clear();
    // The closed gate keeps the retry running, which gives the test time to look at the panel in
    // the middle of a load.
    script->gates[u"week:2025-10-13"_s].close();
    panel->retryStale();
    drainEvents();
    EXPECT_TRUE(script->calls.contains(u"week:2025-10-13"_s)) << "the network failure is asked again";
    EXPECT_FALSE(script->calls.contains(u"exams:2025"_s)) << "the lasting failure is passed on";
    // The exams source was not asked again, yet it must still be in the snapshot with its failure;
    // if it vanished, the agenda would seem complete.
    const auto exams = std::ranges::find_if(panel->snapshot()->sources,
                                            [](const TeacherAgendaSource &s) { return s.key.startsWith(u"exams"_s); });
    ASSERT_NE(exams, panel->snapshot()->sources.end());
    EXPECT_EQ(exams->state, State::unavailable);

    // While that load runs, another retry starts nothing.
    ASSERT_TRUE(panel->loading());
    const qint64 running = panel->generation();
    panel->retryStale();
    EXPECT_EQ(panel->generation(), running);
    // The read still fails once the gate opens, but the load has to end before the next step
    // starts another.
    script->gates[u"week:2025-10-13"_s].open();
    settle(*panel);

    // Nothing stale: nothing is asked.
    script->failures.clear();
    // A full refresh asks again for everything, including the exams that the retry passed over.
    // With the failures cleared no source stays stale, so the retry below has nothing to do.
    panel->refreshNow();
    settle(*panel);
    const qint64 fresh = panel->generation();
    panel->retryStale();
    EXPECT_EQ(panel->generation(), fresh);
}

TEST(AgendaPanelTextTest, TheSourceNoticeEmptyTextsAndSavedStampFollowTheirOrder)
{
    // The order the cases fix: a missing source comes first, then a fresh read that was not saved,
    // then a saved copy. The unsaved read matters only where the repository keeps copies, so the
    // same source gives a notice with `offline` true and none with it false.
    const struct {
        const char *name;
        std::vector<TeacherAgendaSource> sources;
        bool offline;
        QString notice;
    } notices[] = {
        {"all fresh", {source(State::fresh)}, false, {}},
        {"unsupported beats a saved copy", {source(State::cache), source(State::unsupported)}, false,
         TeacherAgendaTexts::kNotAll},
        {"unavailable", {source(State::fresh), source(State::unavailable)}, true, TeacherAgendaTexts::kNotAll},
        {"a saved copy", {source(State::cache)}, false, TeacherAgendaTexts::kSaved},
        {"fresh but not saved, offline repository", {source(State::fresh, false)}, true, TeacherAgendaTexts::kPartNotSaved},
        {"fresh but not saved, other repository", {source(State::fresh, false)}, false, {}},
        {"a saved copy beside an unsaved fresh read", {source(State::cache), source(State::fresh, false)}, true,
         TeacherAgendaTexts::kPartNotSaved},
    };
    for (const auto &c : notices) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agendaSourceNotice(c.sources, c.offline), c.notice);
    }

    const std::vector<TeacherAgendaSource> whole{source(State::fresh)};
    // With a source missing, an empty list does not prove an empty day, so the text must not claim
    // that nothing is planned.
    const std::vector<TeacherAgendaSource> missing{source(State::fresh), source(State::unsupported)};
    EXPECT_EQ(agendaEmptyText(whole, false, false), TeacherAgendaTexts::kEmptyToday);
    EXPECT_EQ(agendaEmptyText(whole, false, true), TeacherAgendaTexts::kEmptyWeek);
    EXPECT_EQ(agendaEmptyText(whole, true, true), TeacherAgendaTexts::kEmptyMissing) << "a failed load";
    EXPECT_EQ(agendaEmptyText(missing, false, false), TeacherAgendaTexts::kEmptyMissing);

    TeacherAgendaSource saved = source(State::cache);
    EXPECT_EQ(agendaSourceText(saved), u"Сохранённая копия"_s);
    // 21:05 UTC is 00:05 the next day in Moscow, and here the shift changes the day, the month and
    // the year of the stamp.
    saved.saved = DateTime::utc(2025, 12, 31, 21, 5); // already 1 January in Moscow
    EXPECT_EQ(agendaSourceText(saved), u"Сохранённая копия от 01.01.2026 00:05"_s);
    // Without a message the source falls back to a general word; a message, once there, replaces
    // it.
    TeacherAgendaSource failed = source(State::unavailable);
    EXPECT_EQ(agendaSourceText(failed), u"Недоступно"_s);
    failed.message = u"Нет соединения с сервером."_s;
    EXPECT_EQ(agendaSourceText(failed), u"Нет соединения с сервером."_s);
}

// ---------------------------------------------------------------------------------------
// The demo teacher's agenda over loopback, and the panel's views

class AgendaPanelLiveTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because repository() and dependencies() below need its
        // services. The overrides must in turn be in place before the account is opened, which
        // reads them through the container.
        LiveTeacherTest::SetUp();
        // The fake services count their weeks and events from today.
        scheduler->setNow(DateTime::fromMillisecondsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), true));
        container.overrideWithValue<Scheduler>(schedulerProvider, scheduler);
        container.overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
        container.overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(memory));
        installSharedPrefs(container, kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s)));
        lifecycle->set(AppLifecycleState::hidden); // no tick interferes
        auto live = repository();
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        // Assertions in SetUp leave it early, so value() is not reached on a failed sign-in and
        // the next step does not run on a repository that was not opened.
        ASSERT_TRUE(profiles.isOk());
        const auto opened = runTask(OfflineTeacherRepository::connected({&container, dependencies()}, std::move(live),
                                                                        profiles.value(), testing::kTeacherLogin));
        ASSERT_TRUE(opened.isOk()) << describe(opened.error());
        repo = opened.value();
    }

    void TearDown() override
    {
        // The view goes before the services do, so no QML is left bound to objects whose support
        // has been torn down.
        harness.reset();
        LiveTeacherTest::TearDown();
    }

    // Each call replaces the harness, so a root item returned earlier is dangling afterwards. The
    // view keeps a plain pointer to `panel`, which therefore has to outlive the harness.
    QQuickItem *show(TeacherAgendaPanelState &panel, const Look &look)
    {
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        // The scheduler is set on the engine before the QML is loaded, so its timers run on the
        // fake clock from the start.
        setQmlScheduler(harness->engine(), scheduler);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/teacher_app/qml/AgendaPanelHost.qml")).toString(),
            {{u"agenda"_s, QVariant::fromValue<QObject *>(&panel)},
             {u"appearance"_s, QVariant::fromValue<QObject *>(container.read(teacherAppearanceProvider).get())},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        harness->reduceMotion();
        return root;
    }

    // Presses `key` on the control named `control`, waits until the sheet named `sheet` has
    // opened and keeps its picture; Escape closes it again and gives the keyboard back to
    // the control, its ring showing.
    void sheetShot(QQuickItem *root, const QString &control, Qt::Key key, const QString &sheet, const QString &shot)
    {
        ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), root, control));
        // The focused item is remembered before the key press, because the sheet takes the focus
        // and the test must see it return to this very item.
        QQuickItem *opener = harness->window().activeFocusItem();
        ASSERT_NE(opener, nullptr);
        QTest::keyClick(&harness->window(), key);
        QObject *popup = root->findChild<QObject *>(sheet);
        ASSERT_NE(popup, nullptr);
        // A position of 1 means fully open. A picture taken sooner would catch the sheet on its
        // way.
        ASSERT_TRUE(runUntil([&] { return popup->property("position").toDouble() >= 1.0; }));
        keepScreenshot(harness->grabPainted(), shot, kLooks[0]);
        QTest::keyClick(&harness->window(), Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&] { return !popup->property("visible").toBool(); }));
        // Focus may come back after the sheet has gone, so it gets a wait of its own. visualFocus
        // is true only for focus gained by the keyboard, which is what makes the ring show.
        EXPECT_TRUE(runUntil([&] {
            return harness->window().activeFocusItem() == opener && opener->property("visualFocus").toBool();
        })) << control.toStdString() << " lost the keyboard to the sheet";
    }

    static QSet<QString> sourcesOf(const TeacherAgendaPanelState &panel)
    {
        QSet<QString> kinds;
        for (const QVariant &item : panel.items())
            kinds << item.toMap().value(u"header"_s).toString();
        return kinds;
    }

    // Takes the first source whose key starts with `prefix`. If there is none it records a failure
    // and returns `loading`, a state none of the callers expects, so their own checks fail too.
    static State stateOf(const TeacherAgendaPanelState &panel, const QString &prefix)
    {
        for (const TeacherAgendaSource &s : panel.snapshot()->sources)
            if (s.key.startsWith(prefix))
                return s.state;
        ADD_FAILURE() << "no source " << prefix.toStdString();
        return State::loading;
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<InMemorySecureStore> memory = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    state::ProviderContainer container;
    OfflineTeacherRepository::Pointer repo;
    std::unique_ptr<QmlHarness> harness;
};

TEST_F(AgendaPanelLiveTest, PetrovsWeekHoldsHisLessonsExamsAndDeadlinesAndMoodleFallsBackToItsSavedCopy)
{
    TeacherAgendaPanelState panel(container, repo, TeacherProfile{testing::kTeacherPerson, testing::kTeacherLogin},
                                  nullptr);
    panel.showWeek();
    drainEvents();
    ASSERT_TRUE(runUntil([&] { return !panel.loading(); }));
    ASSERT_TRUE(panel.snapshot());
    const QSet<QString> kinds = sourcesOf(panel);
    EXPECT_TRUE(kinds.contains(u"Занятие · ЛАРИ · расписание"_s)) << kinds.values().join(u", "_s).toStdString();
    EXPECT_TRUE(std::ranges::any_of(kinds, [](const QString &k) { return k.contains(u"Moodle"_s); }))
        << kinds.values().join(u", "_s).toStdString();
    EXPECT_EQ(stateOf(panel, u"exams"_s), State::fresh);
    EXPECT_EQ(panel.sourceNotice(), QString());

    // The panel in week mode and day mode, with both sheets.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        QQuickItem *root = show(panel, look);
        ASSERT_NE(root, nullptr);
        panel.showWeek();
        keepScreenshot(harness->grabPainted(), u"teacher-agenda-week"_s, look);
        // The list names the controls that Tab does not reach, so an empty one means the keyboard
        // can get everywhere in the view.
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
        panel.showToday();
        keepScreenshot(harness->grabPainted(), u"teacher-agenda-today"_s, look);
        // Back to week mode, because the titles counted below and the loads after it are those of
        // the whole week.
        panel.showWeek();
    }

    // Without the Moodle site its sources come from their saved copies; the rest stays.
    moodleService.stop();
    const QStringList before = [&] {
        QStringList list;
        for (const QVariant &item : panel.items())
            list << item.toMap().value(u"title"_s).toString();
        return list;
    }();
    panel.refreshNow();
    drainEvents();
    ASSERT_TRUE(runUntil([&] { return !panel.loading(); }));
    EXPECT_EQ(stateOf(panel, u"courses"_s), State::cache);
    EXPECT_EQ(stateOf(panel, u"week"_s), State::fresh);
    EXPECT_EQ(panel.sourceNotice(), TeacherAgendaTexts::kSaved);
    // The saved copies must give as many cards as the live answers did: a fallback that loses
    // entries would show here.
    EXPECT_EQ(panel.items().size(), before.size());

    // Forced offline, neither a return to the window nor the tick asks the saved copies
    // again; back online, the next return does, and what failed for good is passed on.
    repo->setOffline(true);
    const qint64 held = panel.generation();
    lifecycle->set(AppLifecycleState::resumed);
    // One second more than the minute, so that both the return to the window and a tick have had
    // their chance to start a load.
    scheduler->advanceBy(seconds(61));
    drainEvents();
    EXPECT_EQ(panel.generation(), held) << "nothing is asked while offline";
    // The window is hidden first so that the next `resumed` is a real change of state. The order
    // also keeps going online from being mixed up with the return.
    lifecycle->set(AppLifecycleState::hidden);
    repo->setOffline(false);
    lifecycle->set(AppLifecycleState::resumed);
    // Compared without draining events: the load must start as part of the return itself.
    EXPECT_GT(panel.generation(), held) << "online again: the stale source is asked again";
    lifecycle->set(AppLifecycleState::hidden);
    drainEvents();
    ASSERT_TRUE(runUntil([&] { return !panel.loading(); }));
    EXPECT_EQ(stateOf(panel, u"courses"_s), State::cache) << "Moodle is still down";
    EXPECT_EQ(panel.items().size(), before.size());

    QQuickItem *root = show(panel, kLooks[0]);
    ASSERT_NE(root, nullptr);
    sheetShot(root, u"agendaSourceNotice"_s, Qt::Key_Return, u"agendaSourcesSheet"_s, u"teacher-agenda-sources-saved"_s);

    // A week never saved: its Moodle calendar is unavailable and the notice says so.
    panel.move(1);
    // The first load saved the current and the next calendar week. Two moves lead past both, and
    // with Moodle down nothing further could have been saved.
    panel.move(1);
    drainEvents();
    ASSERT_TRUE(runUntil([&] { return !panel.loading(); }));
    EXPECT_EQ(stateOf(panel, u"moodle-calendar"_s), State::unavailable);
    EXPECT_EQ(panel.sourceNotice(), TeacherAgendaTexts::kNotAll);
    sheetShot(root, u"agendaSourceNotice"_s, Qt::Key_Return, u"agendaSourcesSheet"_s, u"teacher-agenda-sources-missing"_s);
    sheetShot(root, u"agendaAbout"_s, Qt::Key_Space, u"agendaAboutSheet"_s, u"teacher-agenda-about"_s);

    // The week of his January exam (20 January of the study year, 07:00 UTC) shows its card.
    const QDate from = KelmorDateUtils::calendarDate(panel.from());
    // A study year starts in September and is named by that year: a range from 29 October 2025
    // gives 2025 and one from March 2026 gives 2025 as well, so the exam is on 20 January 2026 for
    // both.
    const int studyYear = from.month() >= 9 ? from.year() : from.year() - 1;
    const qint64 days = from.daysTo(QDate(studyYear + 1, 1, 20));
    // Rounds down, whereas C++ division rounds towards zero. From 29 October to 20 January is 83
    // days, so 11 weeks, and the range then runs from 14 to 20 January with the exam on its last
    // day. Backwards, 8 days give -(14 / 7) = -2 weeks, since one would leave the range starting
    // after the exam.
    const qint64 weeks = days >= 0 ? days / 7 : -((-days + 6) / 7);
    // Moves one week at a time in the direction of the sign, and not at all when the exam is
    // already within the range.
    for (qint64 i = 0; i != weeks; i += weeks > 0 ? 1 : -1)
        panel.move(weeks > 0 ? 1 : -1);
    drainEvents();
    ASSERT_TRUE(runUntil([&] { return !panel.loading(); }));
    const QVariantList items = panel.items();
    const auto isExam = [](const QVariant &item) {
        return item.toMap().value(u"title"_s).toString().contains(u"Проектирование алгоритмов"_s);
    };
    const auto exam = std::ranges::find_if(items, isExam);
    ASSERT_NE(exam, items.end()) << panel.rangeText().toStdString();
    // Both sources report this exam, so the panel has to merge them; two cards would look like two
    // exams.
    EXPECT_EQ(std::ranges::count_if(items, isExam), 1) << "the calendar's and the exam list's entry are one card";
    const QVariantMap card = exam->toMap();
    EXPECT_TRUE(card.value(u"header"_s).toString().startsWith(u"Экзамен · "_s)) << card.value(u"header"_s).toString().toStdString();
    EXPECT_TRUE(card.value(u"time"_s).toString().startsWith(u"10:00"_s)) << "Moscow time: "
                                                                          << card.value(u"time"_s).toString().toStdString();
    EXPECT_TRUE(card.value(u"lessonRoom"_s).toString().contains(u"305"_s)) << card.value(u"lessonRoom"_s).toString().toStdString();
    EXPECT_EQ(card.value(u"day"_s).toString(), teacherDate(QDate(studyYear + 1, 1, 20)));
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        ASSERT_NE(show(panel, look), nullptr);
        keepScreenshot(harness->grabPainted(), u"teacher-agenda-exam"_s, look);
    }
    // `panel` is a local of this test and dies before TearDown runs, so the view pointing at it
    // must be destroyed here.
    harness.reset();
}

} // namespace
} // namespace kelmor::teacher::test
