// The teacher side's kit: the dates, the lesson time split, the appearance settings over
// real preferences, the theme's sizes, the pending list, the version line, the screen
// request helper and the periodic timer.

#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/kit/teacher_pending_list.h"
#include "teacher_app/presentation/kit/teacher_screen_request.h"
#include "teacher_app/presentation/kit/teacher_theme.h"
#include "teacher_app/presentation/kit/teacher_version.h"

#include "core/config/preferences.h"
#include "core/time/periodic_timer.h"
#include "core/utils/kelmor_date_utils.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::Gate;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;

TEST(TeacherDatesTest, DatesAndLessonTimesReadAsTheTeacherScreensShowThem)
{
    // The long form drops the year and leaves the day unpadded, while the short form pads day and
    // month to two digits but not the year, so year 999 reads "31.12.999".
    const struct {
        QDate date;
        const char *teacher;
        const char *shortText;
    } dates[] = {
        {QDate(2025, 3, 5), "Среда, 5 марта", "05.03.2025"},
        {QDate(2025, 3, 2), "Воскресенье, 2 марта", "02.03.2025"},
        {QDate(2025, 1, 1), "Среда, 1 января", "01.01.2025"},
        {QDate(999, 12, 31), "Вторник, 31 декабря", "31.12.999"},
        {QDate(2026, 5, 18), "Понедельник, 18 мая", "18.05.2026"},
    };
    for (const auto &row : dates) {
        SCOPED_TRACE(row.shortText);
        EXPECT_EQ(teacherDate(row.date), QString::fromUtf8(row.teacher));
        EXPECT_EQ(shortDate(row.date), QString::fromUtf8(row.shortText));
    }
    // The DateTime overload works from the local calendar day, so one minute before midnight still
    // reads as 2 March.
    EXPECT_EQ(teacherDate(DateTime::local(2025, 3, 2, 23, 59)), u"Воскресенье, 2 марта"_s);

    // The separator is a hyphen with a space on both sides. The first piece becomes the start and
    // the last the end, so "08:30 - 10:00 - 11:00" gives 08:30 and 11:00. Text without that
    // separator, such as "08:30-10:00", goes whole into the start and leaves the end empty.
    const struct {
        const char *time;
        const char *start;
        const char *until;
    } times[] = {
        {"08:30 - 10:00", "08:30", "10:00"},
        {"08:30 - 10:00 - 11:00", "08:30", "11:00"},
        {"08:30-10:00", "08:30-10:00", ""},
        {"08:30", "08:30", ""},
        {"До 23:59", "До 23:59", ""},
    };
    for (const auto &row : times) {
        SCOPED_TRACE(row.time);
        EXPECT_EQ(splitLessonTime(QString::fromUtf8(row.time)),
                  (LessonTimeParts{QString::fromUtf8(row.start), QString::fromUtf8(row.until)}));
    }
}

TEST(TeacherDatesTest, ALessonCardNamesItsKindInWordsAndSaysWhenItHasNoTime)
{
    // A blank time, even a lone space, puts the placeholder into both the full time and the start,
    // so a card never shows an empty slot there. Known kind codes turn into words whatever their
    // case ("Event" like "event"), and an unknown one such as a group name passes through. The
    // last row pins that an empty kind stays empty, even when the category is "event".
    const struct {
        const char *time;
        const char *kind;
        const char *category;
        const char *shownTime;
        const char *start;
        const char *until;
        const char *shownKind;
    } rows[] = {
        {"08:30 - 10:00", "Лекция", "timetable", "08:30 - 10:00", "08:30", "10:00", "Лекция"},
        {"", "event", "event", "Время не указано", "Время не указано", "", "Событие"},
        {" ", "Event", "event", "Время не указано", "Время не указано", "", "Событие"},
        {"До 23:59", "private", "private", "До 23:59", "До 23:59", "", "Событие"},
        {"10:00 - 13:00", "exam", "exam", "10:00 - 13:00", "10:00", "13:00", "Экзамен"},
        {"10:00", "ИВТ-31", "", "10:00", "10:00", "", "ИВТ-31"},
        {"", "", "event", "Время не указано", "Время не указано", "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.kind << " / " << row.time);
        TeacherLesson lesson;
        lesson.title = u"Консультации по курсовым работам"_s;
        lesson.date = DateTime::local(2025, 9, 4, 0, 0);
        lesson.time = QString::fromUtf8(row.time);
        lesson.kind = QString::fromUtf8(row.kind);
        lesson.category = QString::fromUtf8(row.category);
        const QVariantMap view = lessonView(lesson);
        EXPECT_EQ(view.value(u"time"_s).toString(), QString::fromUtf8(row.shownTime));
        EXPECT_EQ(view.value(u"start"_s).toString(), QString::fromUtf8(row.start));
        EXPECT_EQ(view.value(u"until"_s).toString(), QString::fromUtf8(row.until));
        EXPECT_EQ(view.value(u"kind"_s).toString(), QString::fromUtf8(row.shownKind));
    }
}

TEST(TeacherThemeTest, LargeTextScalesEveryRoleAndTheButtonsAndTheBarTurnsCompact)
{
    // Each role is compared with its own normal size, so a new role is covered without touching
    // the test. Rounding goes to the nearest pixel: 17 × 1.18 = 20.06 gives 20, and 32 × 1.18 =
    // 37.76 gives 38.
    for (const QString &role : TeacherTheme::roles()) {
        SCOPED_TRACE(role.toStdString());
        const int normal = TeacherTheme::fontFor(role, false).pixelSize();
        EXPECT_EQ(TeacherTheme::fontFor(role, true).pixelSize(), qRound(normal * 1.18));
    }
    EXPECT_EQ(TeacherTheme::fontFor(u"bodyMedium"_s, false).pixelSize(), 17);
    EXPECT_EQ(TeacherTheme::fontFor(u"headlineLarge"_s, false).pixelSize(), 32);
    // Buttons do not follow the font factor: 52 × 1.18 would round to 61, yet the large height is
    // 58.
    EXPECT_EQ(TeacherTheme::buttonHeightFor(false), 52);
    EXPECT_EQ(TeacherTheme::buttonHeightFor(true), 58);

    // Large text and the system scale work together. Large text alone or 1.4 alone keeps the full
    // bar, both at once make it compact, and 1.6 is enough by itself.
    const struct {
        qreal scale;
        bool largeText;
        bool compact;
    } bars[] = {
        {1.0, false, false}, {1.4, false, false}, {1.6, false, true},
        {1.0, true, false},  {1.4, true, true},   {1.6, true, true},
    };
    for (const auto &row : bars) {
        SCOPED_TRACE(::testing::Message() << row.scale << (row.largeText ? " large" : ""));
        EXPECT_EQ(TeacherTheme::compactNavBarFor(row.largeText, row.scale), row.compact);
    }
    // The width limit is exclusive, so 480 is still narrow and 481 is wide. Width alone does not
    // decide: at scale 1.6 the 17 pixel text grows to 27.2, past the limit of 26, and even 1280
    // stays narrow.
    EXPECT_TRUE(TeacherTheme::wideLessonRowFor(481, 1.0));
    EXPECT_FALSE(TeacherTheme::wideLessonRowFor(480, 1.0));
    EXPECT_FALSE(TeacherTheme::wideLessonRowFor(1280, 1.6)) << "17 × 1.6 is not below 26";
}

class TeacherAppearanceTest : public ::testing::Test {
protected:
    // One path for every store a test opens, so that a second appearance reads what the first one
    // wrote.
    QString prefsPath() const { return dir.filePath(u"prefs.json"_s); }

    TempAppDir dir;
};

TEST_F(TeacherAppearanceTest, ASetterDuringTheFirstLoadWinsAndTheLoadIsShared)
{
    // Both flags start as true in the file, so a false seen later can only come from the setter or
    // from a load whose result was dropped.
    ASSERT_TRUE(dir.writeFile(u"prefs.json"_s, R"({"teacher_large_text_v1": true, "teacher_advanced_tools_v1": true})"));
    const auto prefs = kelmor::testing::openPreferences(prefsPath());
    ASSERT_TRUE(prefs);
    TeacherAppearance appearance(prefs);
    // A write of another setting is on its way to the file: the load's read queues behind it.
    QCoro::Task<PreferencesWrite> writing = prefs->setString(u"other_setting"_s, u"x"_s);
    // The load has to be still in flight here. Were it finished already, the setter below would
    // simply follow it and the race would go untested.
    const async::SharedTask<void> loading = appearance.load();
    EXPECT_FALSE(loading.isDone()) << "the load waits for the store";
    // A QCoro task starts running when it is called, so the choice is made while the load is
    // pending. Running it afterwards only waits for the outcome of the write.
    QCoro::Task<bool> choosing = appearance.setLargeText(false);
    EXPECT_TRUE(runTask(std::move(choosing)));
    // Calling load() again joins the read already under way instead of starting another, which
    // could bring the old values back over the choice.
    runTask(appearance.load().join());
    EXPECT_TRUE(runTask(std::move(writing)).isOk());
    EXPECT_FALSE(appearance.largeText()) << "the choice made during the load stands";
    EXPECT_FALSE(appearance.advancedTools()) << "what the load read is dropped as a whole";

    // A second appearance over the same file reads what was stored.
    TeacherAppearance later(kelmor::testing::openPreferences(prefsPath()));
    runTask(later.load().join());
    // The setter stored only its own key. Large text is now false in the file, while the advanced
    // tools flag is still the true written at the top, although the first appearance showed it as
    // false.
    EXPECT_FALSE(later.largeText());
    EXPECT_TRUE(later.advancedTools());
}

TEST_F(TeacherAppearanceTest, ValuesReturnAfterReopeningAndARefusedWriteKeepsTheValueForTheRun)
{
    {
        // The inner scope destroys this appearance before the next one opens the file, so the
        // values checked below come from disk and not from a live object.
        TeacherAppearance appearance(kelmor::testing::openPreferences(prefsPath()));
        runTask(appearance.load().join());
        EXPECT_FALSE(appearance.largeText()) << "absent means off";
        EXPECT_FALSE(appearance.advancedTools());
        EXPECT_TRUE(runTask(appearance.setLargeText(true)));
        EXPECT_TRUE(runTask(appearance.setAdvancedTools(true)));
    }
    TeacherAppearance reopened(kelmor::testing::openPreferences(prefsPath()));
    runTask(reopened.load().join());
    EXPECT_TRUE(reopened.largeText());
    EXPECT_TRUE(reopened.advancedTools());

    // The store refuses: a folder stands where its next write goes.
    ASSERT_TRUE(QDir().mkpath(prefsPath() + u".part"_s));
    // The spy is connected before the choice is made, otherwise a refusal reported early would be
    // missed.
    QSignalSpy refused(&reopened, &TeacherAppearance::largeTextNotKept);
    // chooseLargeText() returns no result to wait for, so its failed write is reported by the
    // signal. setAdvancedTools() below reports the same refusal through its false result. In both
    // cases the value in memory changes anyway.
    reopened.chooseLargeText(false);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return refused.count() == 1; }));
    EXPECT_FALSE(reopened.largeText()) << "the new value holds for this run";
    EXPECT_FALSE(runTask(reopened.setAdvancedTools(false)));
    EXPECT_FALSE(reopened.advancedTools());
    // A fresh store is opened because the reopened appearance already holds false. The file still
    // has the true saved in the first scope.
    EXPECT_EQ(kelmor::testing::openPreferences(prefsPath())->getBool(TeacherAppearance::kLargeTextKey), true)
        << "the file keeps what it had";
}

// A list read held at a gate until the test lets it finish.
QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> heldCourses(Gate gate,
                                                                   TeacherResult<std::vector<TeacherCourse>> answer)
{
    // Gate and answer come in by value, so the coroutine frame keeps its own copies while
    // suspended. Copies of a gate share their state: opening the test's gate releases this one.
    QCoro::Task<> passing = gate.pass();
    co_await std::move(passing);
    co_return answer;
}

TEST(TeacherPendingListTest, ShowsProgressTheFailureTheEmptyTextOrTheItems)
{
    using List = TeacherResult<std::vector<TeacherCourse>>;
    const TeacherCourse course{12, u"Алгоритмы и структуры данных"_s, u"АиСД"_s};
    // The two failures differ in who wrote the text. An API failure shows its own message, whereas
    // a format failure hides its technical wording behind the general sentence. Success with no
    // courses counts as Empty, not as Ready with zero items.
    const struct {
        const char *name;
        List answer;
        TeacherPendingList::State state;
        QString failure;
        int items;
    } cases[] = {
        {"items", List::ok({course}), TeacherPendingList::State::Ready, {}, 1},
        {"empty", List::ok({}), TeacherPendingList::State::Empty, {}, 0},
        {"api failure", List::fail(ApiFailure(ApiFailureKind::server, u"Сервер временно недоступен."_s)),
         TeacherPendingList::State::Failed, u"Сервер временно недоступен."_s, 0},
        {"local failure", List::fail(TeacherFailure::format(u"Повреждённая запись"_s)),
         TeacherPendingList::State::Failed, TeacherPendingList::kGeneralFailure, 0},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        Gate gate;
        // Closed before the read starts, because an open gate could let the read finish at once
        // and the Pending state would never be seen.
        gate.close();
        const auto read = async::SharedTask<List>::start(heldCourses(gate, row.answer));
        // The mapper turns each course into the variant map that the view shows. The returned list
        // is owned here, so it is destroyed at the end of each case.
        const std::unique_ptr<TeacherPendingList> shown(TeacherPendingList::of<TeacherCourse>(
            read, [](const TeacherCourse &c) { return QVariant(courseView(c)); }));
        const TeacherPendingList &list = *shown;
        EXPECT_EQ(list.state(), TeacherPendingList::State::Pending);
        gate.open();
        const List awaited = runTask(read.join()); // another view awaits the same read
        EXPECT_EQ(awaited.isOk(), row.answer.isOk());
        // The test and the list both wait on the same shared read, and the test may be resumed
        // first. The state is therefore polled instead of being checked right after the join.
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return list.state() != TeacherPendingList::State::Pending; }));
        EXPECT_EQ(list.state(), row.state);
        EXPECT_EQ(list.failureText(), row.failure);
        // The size check stops the test on a mismatch, since first() on an empty list is
        // undefined.
        ASSERT_EQ(list.items().size(), row.items);
        if (row.items > 0) {
            EXPECT_EQ(list.items().first().toMap().value(u"shortname"_s), u"АиСД"_s);
        }
    }

    // A read that finishes without a value shows the empty text, not the items.
    const auto none = TeacherPendingList::Read::start(
        []() -> QCoro::Task<TeacherResult<TeacherPendingList::Views>> {
            co_return TeacherResult<TeacherPendingList::Views>::ok(std::nullopt);
        }());
    TeacherPendingList nothing(none);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return nothing.state() != TeacherPendingList::State::Pending; }));
    EXPECT_EQ(nothing.state(), TeacherPendingList::State::Empty);
}

class FailingVersionSource final : public AppVersionSource {
public:
    QCoro::Task<AppVersionResult> read() override
    {
        // The failure travels as a result value and not as an exception, and co_return is what
        // makes this body a coroutine.
        co_return AppVersionResult::fail(AppVersionError{u"no package information"_s});
    }
};

TEST(TeacherVersionTest, TheLineWaitsThenShowsTheVersionOrSaysItIsUnavailable)
{
    // The same steps run against the provider's default source and against a failing one. The
    // override is set before the controller is built on the container, so the controller cannot
    // pick up the default first.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "built");
        state::ProviderContainer container;
        if (failing)
            container.overrideWithValue<AppVersionSource>(appVersionSourceProvider,
                                                          std::make_shared<FailingVersionSource>());
        TeacherVersionController line(container);
        EXPECT_EQ(line.text(), TeacherVersionController::kWaiting);
        // A repeated start must do no harm: the line still settles on one final text.
        line.start();
        line.start();
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return line.text() != TeacherVersionController::kWaiting; }));
        const AppVersionInfo built = BuildVersionSource::built();
        // Guards the next check, which builds its expected text from the same data and would also
        // accept a line with a blank version.
        EXPECT_FALSE(built.version.isEmpty());
        EXPECT_EQ(line.text(), failing ? TeacherVersionController::kUnavailable
                                       : u"Версия %1 · сборка %2"_s.arg(built.version, built.buildNumber));
    }
}

TEST(TeacherScreenRequestsTest, OneRequestAtATimeAnOvertakenAnswerIsDroppedAndTheFailureTextRule)
{
    TeacherScreenRequests requests;
    // Each request gets a number, and finish() accepts only the current one. begin() returns
    // nothing while a request is running, but restart() replaces it and makes the older number
    // stale.
    const std::optional<qint64> first = requests.begin();
    ASSERT_TRUE(first);
    EXPECT_TRUE(requests.busy());
    EXPECT_FALSE(requests.begin()) << "one at a time";
    const qint64 second = requests.restart();
    // A stale finish must not clear the busy flag either, as the newer request is still running.
    EXPECT_FALSE(requests.finish(*first)) << "overtaken";
    EXPECT_TRUE(requests.busy());
    EXPECT_TRUE(requests.finish(second));
    EXPECT_FALSE(requests.busy());
    const std::optional<qint64> hidden = requests.begin();
    // drop() needs no number: it frees the slot at once, and a late answer to the dropped request
    // is then refused.
    requests.drop();
    EXPECT_FALSE(requests.busy());
    EXPECT_FALSE(requests.finish(*hidden)) << "the screen was hidden meanwhile";

    const QString sentence = u"Не удалось загрузить курсы."_s;
    // API and state failures carry wording meant for the teacher and are shown as they are. Format
    // and argument failures carry internal wording, so the caller's sentence replaces it.
    const struct {
        const char *name;
        TeacherFailure failure;
        QString text;
    } failures[] = {
        {"api", ApiFailure(ApiFailureKind::network, u"Нет соединения с сервером."_s), u"Нет соединения с сервером."_s},
        {"state", TeacherFailure::state(u"Сначала получите серверную отметку."_s), u"Сначала получите серверную отметку."_s},
        {"format", TeacherFailure::format(u"Повреждённая запись"_s), sentence},
        {"argument", TeacherFailure::argument(u"bad course id"_s), sentence},
    };
    for (const auto &row : failures) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(teacherFailureText(row.failure, sentence), row.text);
    }
}

TEST(TeacherTimerTest, APeriodicTimerRunsUntilCancelledOrItsOwnerGoes)
{
    using namespace std::chrono_literals;
    const auto scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    // Time moves only through advanceBy(), which makes the tick counts exact.
    scheduler->setAutoAdvance(false);
    auto owner = std::make_unique<QObject>();
    int ownedTicks = 0;
    int cancelledTicks = 0;
    // The returned handle is thrown away on purpose: losing it does not stop the timer, only
    // cancel() or the owner's end does.
    every(*scheduler, 1min, owner.get(), [&] { ++ownedTicks; });
    TimerHandle cancelled = every(*scheduler, 2min, owner.get(), [&] { ++cancelledTicks; });
    // Three minutes give ticks at 1, 2 and 3 for the first timer and a single one at 2 for the
    // second.
    scheduler->advanceBy(3min);
    EXPECT_EQ(ownedTicks, 3);
    EXPECT_EQ(cancelledTicks, 1);
    cancelled.cancel();
    // Four more minutes raise the first count from 3 to 7. The cancelled timer would have ticked
    // again at minutes 4 and 6.
    scheduler->advanceBy(4min);
    EXPECT_EQ(ownedTicks, 7);
    EXPECT_EQ(cancelledTicks, 1);
    owner.reset();
    scheduler->advanceBy(5min);
    EXPECT_EQ(ownedTicks, 7) << "gone with its owner";
    // Silent callbacks are not enough: neither the cancelled timer nor the orphaned one may leave
    // an entry in the scheduler.
    EXPECT_EQ(scheduler->pendingTimers(), 0);
}

} // namespace
} // namespace kelmor::teacher::test
