// The navigation's state: the bar configuration with its repair and storage, the
// tutorial's seen marks and overtaken checks, and the shell's measures.

#include "core/navigation/nav_config_notifier.h"
#include "shell/nav_geometry.h"
#include "core/navigation/nav_items.h"
#include "core/navigation/section_registry.h"
#include "features/tutorial/tutorial_notifier.h"
#include "core/async/deferred.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/theme/kelm_motion.h"
#include "shell/tutorial_overlay_items.h"
#include "features/profile/profile_schema.h"
#include "app_sections.h"
#include "nav_fixture.h"
#include "support/owner_ids.h"
#include "support/printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <functional>
#include <memory>

using namespace kelmor;
using kelmor::testing::NavFixture;
using kelmor::testing::runTask;

namespace {

// Fails on nothing: extra spaces are skipped and an empty text gives an empty list. The text is
// read as Latin-1, which is enough for the ASCII section ids.
QStringList idList(const char *spaced) { return QString::fromLatin1(spaced).split(u' ', Qt::SkipEmptyParts); }

// Each of the 12 sections exactly once, 1 to 5 of them on the bar.
void expectComplete(const NavConfigState &state)
{
    // The lower bound matters as much as the upper one: the last section may not leave the bar, so
    // an empty bar is a broken state.
    EXPECT_GE(state.barItemIds.size(), 1);
    EXPECT_LE(state.barItemIds.size(), 5);
    const QStringList all = state.barItemIds + state.panelItemIds;
    // The count and the set below work as a pair. With 12 entries and a set equal to the 12 known
    // ids, a duplicate cannot hide, because it would leave the set one id short.
    EXPECT_EQ(all.size(), 12);
    // Both calls must hand back the same list, since their iterators form one range.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()), QSet<QString>(navItemIds().begin(), navItemIds().end()));
}

} // namespace

TEST(NavItemsTest, TwelveSectionsFoundByTheirExactIdAndEachRegisteredWithAPage)
{
    // Compared as a list, so the order counts too: the repair of a stored configuration appends
    // missing sections in exactly this order.
    EXPECT_EQ(navItemIds(), idList("profile timetable grades grants finances exams social_docs education mfc career "
                                "achievements settings"));
    const auto grants = findNavItemById(QStringLiteral("grants"));
    ASSERT_TRUE(grants);
    EXPECT_EQ(grants->label, QStringLiteral("Стипендии"));
    EXPECT_EQ(grants->icon, QStringLiteral("monetization_on_outlined"));
    EXPECT_EQ(grants->activeIcon, QStringLiteral("monetization_on"));
    // The lookup is case-sensitive and gives no item for an unknown or empty id, so a caller has
    // to test the result before using it.
    EXPECT_FALSE(findNavItemById(QStringLiteral("Grants")));
    EXPECT_FALSE(findNavItemById(QString()));

    // The application's table has exactly the sections of the bar.
    SectionRegistry sections;
    registerAppSections(sections);
    const QStringList registered = sections.ids();
    // Compared as sets, because only membership matters here: a section added to the navigation
    // without a page, or the reverse, makes the two differ.
    EXPECT_EQ(QSet<QString>(registered.begin(), registered.end()),
              QSet<QString>(navItemIds().begin(), navItemIds().end()));
    const SectionEntry finances = sections.screenFor(QStringLiteral("finances"));
    EXPECT_EQ(finances.page.fileName(), QStringLiteral("FinancesScreen.qml"));
    EXPECT_FALSE(finances.controller) << "a screen without a controller";
    const SectionEntry achievements = sections.screenFor(QStringLiteral("achievements"));
    EXPECT_EQ(achievements.page.fileName(), QStringLiteral("AchievementsScreen.qml"));
    EXPECT_TRUE(achievements.controller);
    const SectionEntry mfc = sections.screenFor(QStringLiteral("mfc"));
    EXPECT_EQ(mfc.page.fileName(), QStringLiteral("MfcScreen.qml"));
    EXPECT_TRUE(mfc.controller);
    // An unregistered id still yields an entry that can be shown: the fallback page, given the
    // requested id as a property and no controller.
    const SectionEntry unknown = sections.screenFor(QStringLiteral("chat"));
    EXPECT_EQ(unknown.page.fileName(), QStringLiteral("SectionNotFound.qml"));
    EXPECT_EQ(unknown.properties.value(QStringLiteral("sectionId")).toString(), QStringLiteral("chat"));
    EXPECT_FALSE(unknown.controller);
}

// --- Bar configuration -------------------------------------------------------------------

using NavConfigTest = NavFixture;

TEST_F(NavConfigTest, StoredValuesAreRepairedOrReplacedByTheDefaults)
{
    // The expected value wherever the stored data is unusable as a whole; partly usable data is
    // repaired instead.
    const NavConfigState defaults = NavConfigState::defaults();
    struct Case {
        const char *name;
        const char *prefs;
        NavConfigState expected;
    };
    // Repair keeps the first valid occurrence of each id in its stored order. With seven on the
    // bar, the first five stay, the overflow "settings grants" leads the panel, the stored
    // "education" follows while the second "settings" is dropped, and the four ids named nowhere
    // come last in the order of navItemIds(). A missing list, a wrong type or a bar without one
    // valid id gives the defaults.
    const Case cases[] = {
        {"nothing stored", "{}", defaults},
        {"only the bar", R"({"nav_bar_items": ["grades"]})", defaults},
        {"bar holds an object", R"({"nav_bar_items": {"a": "grades"}, "nav_panel_items": []})", defaults},
        {"bar holds numbers", R"({"nav_bar_items": [1, 2], "nav_panel_items": []})", defaults},
        {"texts instead of lists", R"({"nav_bar_items": "[\"grades\"]", "nav_panel_items": "[]"})", defaults},
        {"no valid bar id", R"({"nav_bar_items": ["Profile", "nope"], "nav_panel_items": ["grades"]})", defaults},
        {"duplicates and unknown ids",
         R"({"nav_bar_items": ["grades", "grades", "nope", "profile"], "nav_panel_items": ["timetable"]})",
         {idList("grades profile"),
          idList("timetable grants finances exams social_docs education mfc career achievements settings")}},
        {"seven on the bar",
         R"({"nav_bar_items": ["mfc", "career", "exams", "grades", "profile", "settings", "grants"],
             "nav_panel_items": ["education", "settings"]})",
         {idList("mfc career exams grades profile"),
          idList("settings grants education timetable finances social_docs achievements")}},
        {"a short bar and an empty panel", R"({"nav_bar_items": ["settings", "profile"], "nav_panel_items": []})",
         {idList("settings profile"),
          idList("timetable grades grants finances exams social_docs education mfc career achievements")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.prefs);
        // Taken before the notifier exists, so the comparison below covers whatever its
        // construction might store.
        const QByteArray before = dir.readFile(QStringLiteral("prefs.json"));
        const auto notifier = container->read(navConfigProvider);
        EXPECT_EQ(notifier->state(), c.expected);
        expectComplete(notifier->state());
        (void)onDisk();
        // The onDisk() call before this waits for queued writes, so a write started by the repair
        // would have reached the file by now.
        EXPECT_EQ(dir.readFile(QStringLiteral("prefs.json")), before) << "nothing is written back";
    }
    EXPECT_EQ(NavConfigNotifier::build(nullptr), defaults) << "preferences not open";
}

// Each case starts from a stored configuration, makes one change on a fresh notifier, and then
// checks the state, the number of signals and what a new read of the file yields.
TEST_F(NavConfigTest, ChangesPublishOnlyRealChangesAndAreStoredInTheirOrder)
{
    struct Case {
        const char *name;
        NavConfigState from;
        std::function<void(NavConfigNotifier &)> change;
        NavConfigState expected; // equal to `from` when nothing may change
    };
    // The default bar is "profile timetable grades grants settings", already the full five, so a
    // section coming from the panel has to push one out.
    const NavConfigState d = NavConfigState::defaults();
    // Two places are free on this bar, which lets a section be added without displacing another.
    const NavConfigState three{idList("profile timetable grades"),
                               idList("grants settings mfc career education exams social_docs achievements finances")};
    // One section on the bar and the other eleven on the panel: the two that leave the bar go in
    // front of the panel's nine.
    const NavConfigState single{idList("profile"), three.barItemIds.mid(1) + three.panelItemIds};
    // A displaced section goes to the front of the panel, while one moved there by moveToPanel
    // goes to its end. Target indexes are clamped: 7 on a full bar means slot 4, so "settings"
    // gives way. A source index out of range changes nothing. A reorder target is the final
    // position: reorderPanel(0, 2) turns "mfc career education" into "career education mfc".
    // reorderBar(4, 9) clamps to 4, its own place, and so is no change.
    const Case cases[] = {
        {"a panel section onto a full bar replaces the one there", d,
         [](auto &n) { n.moveToBar(QStringLiteral("exams"), 1); },
         {idList("profile exams grades grants settings"),
          idList("timetable mfc career education social_docs achievements finances")}},
        {"past the end of a full bar it replaces the last", d,
         [](auto &n) { n.moveToBar(QStringLiteral("exams"), 7); },
         {idList("profile timetable grades grants exams"),
          idList("settings mfc career education social_docs achievements finances")}},
        {"a bar that has room takes it, the index clamped", three,
         [](auto &n) { n.moveToBar(QStringLiteral("exams"), 9); },
         {idList("profile timetable grades exams"),
          idList("grants settings mfc career education social_docs achievements finances")}},
        {"a bar section moved along the bar", d, [](auto &n) { n.moveToBar(QStringLiteral("grants"), 0); },
         {idList("grants profile timetable grades settings"), d.panelItemIds}},
        {"to the panel's end", d, [](auto &n) { n.moveToPanel(QStringLiteral("grades")); },
         {idList("profile timetable grants settings"), d.panelItemIds + idList("grades")}},
        {"the last bar section stays", single, [](auto &n) { n.moveToPanel(QStringLiteral("profile")); }, single},
        {"first to the end", d, [](auto &n) { n.reorderBar(0, 9); },
         {idList("timetable grades grants settings profile"), d.panelItemIds}},
        {"from past the end", d, [](auto &n) { n.reorderBar(5, 0); }, d},
        {"to its own place", d, [](auto &n) { n.reorderBar(2, 2); }, d},
        {"the last one past the end", d, [](auto &n) { n.reorderBar(4, 9); }, d},
        {"within the panel", d, [](auto &n) { n.reorderPanel(0, 2); },
         {d.barItemIds, idList("career education mfc exams social_docs achievements finances")}},
        {"a negative index", d, [](auto &n) { n.reorderPanel(-1, 0); }, d},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The starting state comes from the store, as in a later run.
        start("{}");
        (void)runTask(prefs->setStringList(QStringLiteral("nav_bar_items"), c.from.barItemIds));
        (void)runTask(prefs->setStringList(QStringLiteral("nav_panel_items"), c.from.panelItemIds));
        // Built directly on the stored preferences rather than read from the container, so its
        // first state comes from the two lists just written.
        NavConfigNotifier subject(prefs);
        // If the store altered the starting state, the comparisons below would say nothing about
        // the change, so the case stops here.
        ASSERT_EQ(subject.state(), c.from);
        // Attached after construction, so that it counts only what the change publishes.
        QSignalSpy published(&subject, &NavConfigNotifier::stateChanged);
        c.change(subject);
        EXPECT_EQ(subject.state(), c.expected);
        // One signal for a real change, even when both lists differ, and none when the result
        // equals the starting state.
        EXPECT_EQ(published.count(), c.expected == c.from ? 0 : 1);
        expectComplete(subject.state());
        // Parsed afresh from the file, which shows that bar and panel were both stored and that
        // the repair leaves them as they are.
        EXPECT_EQ(NavConfigNotifier::build(onDisk().get()), c.expected) << "what the next run reads";
    }
}

TEST_F(NavConfigTest, QuickChangesEndStoredAsTheLastAndAFailedWriteKeepsTheChangeInMemory)
{
    start("{}");
    const auto notifier = container->read(navConfigProvider);
    // None of the three changes waits for the one before it to be stored. The bar goes from
    // "profile timetable grades grants settings" to "exams timetable grades grants", and
    // "profile", pushed to the front of the panel, ends at index 3 there.
    notifier->moveToBar(QStringLiteral("exams"), 0);
    notifier->moveToPanel(QStringLiteral("settings"));
    notifier->reorderPanel(0, 3);
    const NavConfigState last = notifier->state();
    // onDisk() waits for the queued writes; if an earlier one could land after a later one, the
    // file would hold an intermediate state here.
    EXPECT_EQ(NavConfigNotifier::build(onDisk().get()), last);
    const auto stored = onDisk()->getStringList(QStringLiteral("nav_bar_items"));
    EXPECT_EQ(stored, last.barItemIds) << "a JSON array of the ids";

    // A directory that is not empty now stands at the ".part" path, so no file can be written
    // under that name and the next store fails.
    ASSERT_TRUE(QDir().mkpath(prefsPath() + QStringLiteral(".part/blocker")));
    notifier->reorderBar(0, 1);
    const NavConfigState changed = notifier->state();
    EXPECT_NE(changed, last);
    // Lets the outcome of the failed write arrive before the state is looked at again; a rollback
    // would otherwise go unnoticed.
    kelmor::testing::drainEvents();
    EXPECT_EQ(notifier->state(), changed);
    // The failed write leaves the previous file whole and readable, so the next run starts from
    // the last stored configuration.
    EXPECT_EQ(NavConfigNotifier::build(onDisk().get()), last);
}

// --- Tutorial ---------------------------------------------------------------------------------

class TutorialTest : public NavFixture {
protected:
    // The container hands out the same notifier until the provider is invalidated, so an override
    // has to be in place before the first call.
    std::shared_ptr<TutorialNotifier> tutorial() { return container->read(tutorialProvider); }
    bool seenOnDisk() { return seenIn(*onDisk()); }
    // The file as it is now, without waiting for queued writes.
    bool seenInFile() const { return seenIn(*Preferences::open(prefsPath()).value()); }
    static bool seenIn(const Preferences &p)
    {
        // An absent mark counts as not seen.
        return p.getBool(QStringLiteral("navigation_gesture_tutorial_seen")).value_or(false);
    }

    // The earlier version's profile mark as the notifiers made from now on read it: each
    // read waits until the test answers it (later reads get that answer at once).
    struct ProfileReads {
        std::vector<async::Deferred<bool>> waiting;
        std::optional<bool> answer;
        void answerAll(bool shown)
        {
            // Set before the waiting reads are completed: a read begun while they resume then
            // returns at once instead of adding to the list being walked.
            answer = shown;
            for (async::Deferred<bool> &read : waiting)
                read.complete(shown);
            waiting.clear();
        }
    };
    // The shared pointer is taken by value so that the suspended coroutine owns a share of the
    // record; a reference could dangle while the read waits.
    static QCoro::Task<bool> readProfile(std::shared_ptr<ProfileReads> reads)
    {
        if (reads->answer)
            co_return *reads->answer;
        const async::Deferred<bool> read;
        // The list gets a copy while this coroutine awaits its own, so the two must share one
        // result: completing the copy is what wakes the read.
        reads->waiting.push_back(read);
        const bool shown = co_await read;
        co_return shown;
    }
    // Call it after start(), which sets up the container, and before tutorial(), since a notifier
    // that already exists keeps the reader it was made with.
    std::shared_ptr<ProfileReads> holdProfileReads()
    {
        auto reads = std::make_shared<ProfileReads>();
        container->overrideWith<TutorialNotifier>(tutorialProvider, [reads](state::ProviderContainer &c) {
            return std::make_shared<TutorialNotifier>(c, [reads](qint64) { return readProfile(reads); });
        });
        return reads;
    }

    // Keeps every thread of the global pool busy until released, so that the files the
    // preferences write there wait for the test. The semaphores belong to the held tasks
    // as much as to the helper: a task woken by release() may still be inside its wait
    // when the helper is gone, so they live until the last task has returned; and the
    // helper waits for that return, so the next one finds every thread free again.
    class HeldFileWrites {
    public:
        HeldFileWrites()
        {
            QThreadPool *pool = QThreadPool::globalInstance();
            // One task per thread the pool may run, so that no thread is left over for a write.
            m_threads = pool->maxThreadCount();
            for (int i = 0; i < m_threads; ++i) {
                pool->start([gates = m_gates]() {
                    gates->started.release();
                    gates->release.acquire();
                    gates->returned.release();
                });
            }
            // Waits until each task is really running. Without this, a file write could still be
            // picked up by a thread that has not reached its task.
            m_gates->started.acquire(m_threads);
        }
        // Also covers a test that ends early on a failed assertion: the tasks are let go here, so
        // the pool is not left blocked for later tests.
        ~HeldFileWrites()
        {
            release();
            m_gates->returned.acquire(m_held);
        }
        // May be called more than once. With 4 threads the first call frees 4 tasks and moves the
        // count to m_held; a second call, such as the destructor's, frees 0, and the destructor
        // still waits for all 4.
        void release()
        {
            m_gates->release.release(m_threads);
            m_held += m_threads;
            m_threads = 0;
        }

    private:
        struct Gates {
            QSemaphore started;
            QSemaphore release;
            QSemaphore returned;
        };
        std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
        // Tasks still blocked at the gate.
        int m_threads = 0;
        // Tasks already let go, whose return the destructor has to wait for.
        int m_held = 0;
    };

    // The profile's id and its owner are separate arguments so that a test can store a profile
    // under a student's id that belongs to someone else. A failed assertion in here leaves only
    // this helper, not the calling test.
    void putProfile(qint64 id, qint64 owner, bool shown)
    {
        auto opened = runTask(openAppDatabase());
        ASSERT_TRUE(opened);
        UserProfile profile;
        profile.id = id;
        profile.ownerStudentId = kelmor::testing::ownerOf(owner);
        profile.studentNumber = QStringLiteral("N") + QString::number(id);
        profile.wasTutorialShown = shown;
        ASSERT_TRUE(opened.value()->writeTxn([&]() { return opened.value()->collection<UserProfile>().put(profile); }));
    }
};

TEST_F(TutorialTest, TheCheckShowsItOnlyWhenNoMarkSaysItWasSeenAndStoresTheMarkFirst)
{
    // Stored once, ahead of the loop, so the profiles have to outlast the start() of each case.
    // Number 23 is owned by 77.
    putProfile(21, 21, true);
    putProfile(22, 22, false);
    putProfile(23, 77, true);
    struct Case {
        const char *name;
        const char *prefs;
        qint64 student;
        bool shown;
    };
    // One true mark is enough to keep the tutorial hidden, whether it comes from this version, the
    // student, the installation or the profile. Marks of another student, a false value, the text
    // "yes" and a profile with another owner do not count.
    const Case cases[] = {
        {"a new installation", "{}", 5, true},
        {"this student's earlier mark", R"({"tutorial_shown_5": true})", 5, false},
        {"another student's earlier mark", R"({"tutorial_shown_6": true})", 5, true},
        {"the earlier mark of the installation", R"({"tutorial_shown": true})", 5, false},
        {"seen in this version", R"({"navigation_gesture_tutorial_seen": true})", 5, false},
        {"a mark that is not true", R"({"tutorial_shown_5": false, "tutorial_shown": "yes"})", 5, true},
        {"the profile says so", "{}", 21, false},
        {"the profile says not", "{}", 22, true},
        {"a profile of another owner", "{}", 23, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.prefs);
        const auto notifier = tutorial();
        // Stays empty if nothing is published, which tells a missing signal apart from a mark that
        // was not yet stored.
        std::optional<bool> seenWhenPublished;
        // Reads the file at the moment of the signal. seenOnDisk() would wait for queued writes
        // and so hide a mark that was stored too late.
        QObject::connect(notifier.get(), &TutorialNotifier::stateChanged, notifier.get(),
                         [&]() { seenWhenPublished = seenInFile(); });
        runTask(notifier->checkTutorial(c.student));
        // The step is swipe in both outcomes; only the visibility depends on the marks.
        EXPECT_EQ(notifier->state(), (TutorialState{c.shown, TutorialStep::swipe}));
        ASSERT_TRUE(seenWhenPublished.has_value()) << "the check publishes either way";
        EXPECT_TRUE(*seenWhenPublished) << "the mark is stored before the state is published";
    }
}

TEST_F(TutorialTest, OnlyOneCheckRunsAndOnlyWithAStudent)
{
    start("{}");
    const auto notifier = tutorial();
    QSignalSpy published(notifier.get(), &TutorialNotifier::stateChanged);
    // A missing, zero or negative student id is refused before anything is published or stored.
    for (const std::optional<qint64> none : {std::optional<qint64>(), std::optional<qint64>(0), std::optional<qint64>(-3)})
        runTask(notifier->checkTutorial(none));
    EXPECT_EQ(published.count(), 0);
    EXPECT_FALSE(seenOnDisk());

    // The refused calls did not use up the single check of this run, so this one still decides.
    runTask(notifier->checkTutorial(5));
    EXPECT_TRUE(notifier->state().visible);
    runTask(notifier->skipTutorial());
    // Another student makes no difference: the check is spent for the notifier, not for one id.
    runTask(notifier->checkTutorial(9));
    EXPECT_FALSE(notifier->state().visible) << "a second check does nothing";
    // One publication from the check that showed the tutorial and one from the skip.
    EXPECT_EQ(published.count(), 2);

    // Without preferences the tutorial stays hidden and the run is decided.
    state::ProviderContainer bare;
    // A container with nothing set up in it, so the notifier finds no preferences to read the
    // marks from or store one in.
    TutorialNotifier unopened(bare);
    runTask(unopened.checkTutorial(5));
    EXPECT_FALSE(unopened.state().visible);
}

TEST_F(TutorialTest, AnOvertakenCheckDropsItsResult)
{
    // The two places where a check can be suspended, and so be overtaken by a call from the user.
    enum class Waits { readingTheProfile, storingTheMark };
    struct Case {
        const char *name;
        Waits waits;
        std::function<void(TutorialNotifier &)> overtake;
        TutorialState expected;
        int publications; // the overtaking calls' own
    };
    // In each case the user's call wins: the late check neither changes the state nor adds a
    // signal. The first case expects 2 publications, one for the restart and one for the step to
    // the long press.
    const Case cases[] = {
        {"restarted, then moved on, while reading the profile", Waits::readingTheProfile,
         [](TutorialNotifier &n) {
             n.restartTutorial();
             n.moveToLongPressStep();
         },
         {true, TutorialStep::longPress}, 2},
        {"skipped while reading the profile", Waits::readingTheProfile,
         [](TutorialNotifier &n) { runTask(n.skipTutorial()); }, TutorialState::hidden(), 1},
        {"restarted while storing the mark", Waits::storingTheMark, [](TutorialNotifier &n) { n.restartTutorial(); },
         {true, TutorialStep::swipe}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A mark of this student skips the profile, so the check goes straight to storing.
        start(c.waits == Waits::storingTheMark ? R"({"tutorial_shown_5": true})" : "{}");
        const auto reads = holdProfileReads();
        // Filled only for the case that waits for the store. In the skip case the pool must stay
        // free, because that call waits for its own mark to be written.
        std::optional<HeldFileWrites> held;
        if (c.waits == Waits::storingTheMark)
            held.emplace();
        const auto notifier = tutorial();
        QSignalSpy published(notifier.get(), &TutorialNotifier::stateChanged);
        // A QCoro task starts running at the call, so the check has already reached its first wait
        // when this returns.
        QCoro::Task<> check = notifier->checkTutorial(5);
        ASSERT_EQ(published.count(), 0);
        // Shows where the check stands: one pending read means it waits for the profile, none
        // means the mark sent it past the profile to the store.
        ASSERT_EQ(reads->waiting.size(), c.waits == Waits::readingTheProfile ? 1u : 0u);
        c.overtake(*notifier);
        // The writes have to be let go before the check is awaited below, or it would never
        // finish.
        if (held)
            held->release();
        // "Not shown" is the answer that would make an undisturbed check show the tutorial, so a
        // result that was not dropped would be noticed.
        reads->answerAll(false);
        runTask(std::move(check));
        EXPECT_EQ(notifier->state(), c.expected);
        EXPECT_EQ(published.count(), c.publications);
        EXPECT_TRUE(seenOnDisk());
    }

    // Logout resets the provider while a check reads the profile: the old notifier never
    // shows it, and the new one starts hidden and unchecked.
    start("{}");
    const auto reads = holdProfileReads();
    // This pointer keeps the old notifier alive past the invalidation, so that its state and
    // signals can still be examined.
    const auto before = tutorial();
    QSignalSpy published(before.get(), &TutorialNotifier::stateChanged);
    QCoro::Task<> check = before->checkTutorial(5);
    ASSERT_EQ(reads->waiting.size(), 1u);
    container->invalidate(tutorialProvider);
    EXPECT_TRUE(before->isDisposed());
    // The answer arrives only after the notifier was disposed, which is the order a logout during
    // the read produces.
    reads->answerAll(false);
    runTask(std::move(check));
    EXPECT_EQ(published.count(), 0);
    EXPECT_FALSE(seenOnDisk()) << "a dropped check stores nothing";
    const auto after = tutorial();
    ASSERT_NE(after, before);
    EXPECT_EQ(after->state(), TutorialState::hidden());
    // The reads were already answered with false, so this one returns at once and the new notifier
    // makes a check of its own.
    runTask(after->checkTutorial(5));
    EXPECT_TRUE(after->state().visible);
}

TEST_F(TutorialTest, StepsAdvanceOnlyFromTheirOwnStepWithALightPulse)
{
    start("{}");
    const auto notifier = tutorial();
    std::vector<TutorialNotifier::Haptic> pulses;
    notifier->setHapticHook([&pulses](TutorialNotifier::Haptic kind) { pulses.push_back(kind); });

    // Both steps are tried while the tutorial is hidden; neither may show it or give a pulse.
    notifier->moveToDragStep();
    notifier->moveToLongPressStep();
    EXPECT_EQ(notifier->state(), TutorialState::hidden());
    EXPECT_TRUE(pulses.empty()) << "nothing while hidden";

    notifier->restartTutorial();
    // Skipping ahead from swipe to drag is refused; the long press has to come between.
    notifier->moveToDragStep();
    EXPECT_EQ(notifier->state().step, TutorialStep::swipe);
    notifier->moveToLongPressStep();
    // The repeated call finds the step already taken and gives no second pulse, which is why two
    // are expected at the end, one for each step gained.
    notifier->moveToLongPressStep();
    EXPECT_EQ(notifier->state().step, TutorialStep::longPress);
    notifier->moveToDragStep();
    EXPECT_EQ(notifier->state(), (TutorialState{true, TutorialStep::drag}));
    EXPECT_EQ(pulses, (std::vector{TutorialNotifier::Haptic::light, TutorialNotifier::Haptic::light}));

    // Skipping hides it before the mark is stored.
    QCoro::Task<> skipping = notifier->skipTutorial();
    // Looked at before the task is awaited: the part that hides the tutorial has to run within the
    // call itself.
    EXPECT_EQ(notifier->state(), TutorialState::hidden());
    runTask(std::move(skipping));
    EXPECT_EQ(pulses.back(), TutorialNotifier::Haptic::medium);
    EXPECT_TRUE(seenOnDisk());
}

// --- Measures ------------------------------------------------------------------------------

TEST(NavGeometryTest, BarSlotsAndItemsFollowTheWindow)
{
    namespace g = nav_geometry;
    struct Case {
        double window;
        int count;
        double bar;
        double slot;
        double pill;
        double label;
    };
    // A wide window gives 80 per slot plus 16 of padding: 5 slots make 416, and a count of 0 is
    // measured as one slot, 96. A narrow one gives its width less 24: 300 becomes 276, and (276 -
    // 16) / 5 = 52 per slot. The pill is 6 narrower than the slot.
    const Case cases[] = {
        {300, 5, 276, 52, 46, 10},
        {1000, 5, 416, 80, 74, 11},
        {1000, 4, 336, 80, 74, 11},
        {1000, 0, 96, 80, 74, 11},
        {480, 6, 456, 73.3333, 67.3333, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window);
        const double bar = g::barWidth(c.window, c.count);
        EXPECT_DOUBLE_EQ(bar, c.bar);
        const double slot = g::slotWidth(bar - g::kBarRowPadding, c.count);
        // A tolerance is needed because 440 / 6 has no exact value.
        EXPECT_NEAR(slot, c.slot, 1e-3);
        const g::BarItemMetrics m = g::barItemMetrics(slot);
        EXPECT_NEAR(m.pillWidth, c.pill, 1e-3);
        EXPECT_DOUBLE_EQ(m.labelSize, c.label);
    }
    // An item does not shrink below 48, so its pill stays at 42 even in a slot of 30; the pill's
    // upper limit is 76.
    EXPECT_DOUBLE_EQ(g::barItemMetrics(30).itemWidth, 48);
    EXPECT_DOUBLE_EQ(g::barItemMetrics(30).pillWidth, 42);
    EXPECT_DOUBLE_EQ(g::barItemMetrics(200).pillWidth, 76);
    // 64 is the first slot width with the larger label; just below it the label drops to 10.
    EXPECT_DOUBLE_EQ(g::barItemMetrics(64).labelSize, 11);
    EXPECT_DOUBLE_EQ(g::barItemMetrics(63.9).labelSize, 10);
    // The chip gets the width less 72, but at least 48: 480 gives 408, while 100 would leave 28.
    EXPECT_DOUBLE_EQ(g::panelChipMaxWidth(480), 408);
    EXPECT_DOUBLE_EQ(g::panelChipMaxWidth(100), 48);
    EXPECT_EQ(g::placeholderMark(80), QSizeF(48, 48));
    EXPECT_EQ(g::placeholderMark(30), QSizeF(34, 48));
    EXPECT_EQ(g::placeholderBox(52), QSizeF(52, 56));
}

TEST(NavGeometryTest, SwipesZonesAndTheWrap)
{
    namespace g = nav_geometry;
    // Up is negative. A swipe opens the panel when it is longer than 48, or when it is shorter but
    // fast enough; exactly 48 without speed is not enough.
    EXPECT_FALSE(g::opensPanel(-40, -150)) << "40 up, slowly";
    EXPECT_TRUE(g::opensPanel(-40, -250)) << "40 up, fast";
    EXPECT_TRUE(g::opensPanel(-49, 0));
    EXPECT_FALSE(g::opensPanel(-48, 0));
    EXPECT_FALSE(g::opensPanel(60, 300)) << "downwards";
    EXPECT_TRUE(g::closesPanel(201));
    EXPECT_FALSE(g::closesPanel(200));

    struct Zone {
        double x;
        double width;
        int count;
        int zone;
    };
    // The zone is the whole part of x * count / width, kept within 0 and count - 1: 250 of 300 in
    // 3 zones is 2.5, so zone 2. An x on a border belongs to the zone on its right, and the far
    // edge to the last one. A width of 0 gives the last zone, a count of 0 gives zone 0.
    for (const Zone &z : {Zone{250, 300, 3, 2}, Zone{199.9, 300, 3, 1}, Zone{200, 300, 3, 2}, Zone{-5, 300, 3, 0},
                          Zone{900, 300, 3, 2}, Zone{300, 300, 6, 5}, Zone{10, 0, 4, 3}, Zone{10, 100, 0, 0}}) {
        EXPECT_EQ(g::dragZoneIndex(z.x, z.width, z.count), z.zone) << z.x << " on " << z.width << " / " << z.count;
    }

    // Two items of 100 with the gap of 8 take 208 of 250, so the row starts at 21 and a third does
    // not fit. The next row starts at 30 + 8 = 38. The item of 300 gets its own row at 38 + 40 + 8
    // = 86 and, being centred, sticks out by 25 on both sides. The height is 86 + 30 = 116.
    const g::WrapLayout wrap = g::centredWrap({{100, 30}, {100, 30}, {100, 40}, {300, 30}}, 250, 8, 8);
    EXPECT_EQ(wrap.positions, (QList<QPointF>{{21, 0}, {129, 0}, {75, 38}, {-25, 86}}));
    EXPECT_DOUBLE_EQ(wrap.height, 116);
    EXPECT_DOUBLE_EQ(g::centredWrap({}, 250, 8, 8).height, 0);
}

TEST(NavGeometryTest, TheTutorialCardAndHand)
{
    namespace g = nav_geometry;
    // 58 is taken off, the 34 passed in and 24 more: 700 leaves 642. For 100 the minimum of 160
    // applies, but a window of 200 allows only 200 - 58 = 142, and one of 40 allows nothing rather
    // than a negative height.
    EXPECT_DOUBLE_EQ(g::tutorialCardHeightLimit(700, 854, 34, 0), 642);
    EXPECT_DOUBLE_EQ(g::tutorialCardHeightLimit(100, 854, 34, 0), 160) << "never less than 160 …";
    EXPECT_DOUBLE_EQ(g::tutorialCardHeightLimit(100, 200, 34, 0), 142) << "… unless the window is shorter";
    EXPECT_DOUBLE_EQ(g::tutorialCardHeightLimit(100, 40, 34, 0), 0);

    // The three points differ in both coordinates, so a pose built on the wrong one cannot pass.
    const QPointF start(100, 300);
    const QPointF end(40, 800);
    const QPointF hole(240, 780);
    using enum TutorialStep;
    // The swipe rises 90 above the bar's centre and is gone at the ends of its period.
    EXPECT_EQ(g::handPose(swipe, 0, start, end, hole).opacity, 0);
    EXPECT_EQ(g::handPose(swipe, 0.1, start, end, hole).position, hole);
    EXPECT_EQ(g::handPose(swipe, 0.8, start, end, hole).position, hole - QPointF(0, 90));
    const g::HandPose middle = g::handPose(swipe, 0.5, start, end, hole);
    EXPECT_DOUBLE_EQ(middle.opacity, 1);
    EXPECT_DOUBLE_EQ(middle.press, 1);
    // The rise runs from 0.2 to 0.75 of the period, so at 0.5 it has done 0.3 of its 0.55; before
    // and after, the hand rests at the lower and upper end.
    EXPECT_NEAR(middle.position.y(), 780 - 90 * easeInOut(0.3 / 0.55), 1e-9);
    // The long press comes in from the side, holds on the chip, and leaves again.
    EXPECT_EQ(g::handPose(longPress, 0, start, end, hole).position, start + QPointF(14, 18));
    EXPECT_EQ(g::handPose(longPress, 0.5, start, end, hole).position, start);
    EXPECT_DOUBLE_EQ(g::handPose(longPress, 0.7, start, end, hole).hold, 1);
    EXPECT_DOUBLE_EQ(g::handPose(longPress, 0.2, start, end, hole).hold, 0);
    // The same place as at 0, so the repeated movement joins up without a jump.
    EXPECT_EQ(g::handPose(longPress, 1, start, end, hole).position, start + QPointF(14, 18));
    // The drag carries the first chip to the first bar item.
    EXPECT_EQ(g::handPose(drag, 0.1, start, end, hole).position, start);
    EXPECT_EQ(g::handPose(drag, 0.8, start, end, hole).position, end);
    // The hold has ended by the time the hand rests on the bar item: the chip has been let go.
    EXPECT_EQ(g::handPose(drag, 0.8, start, end, hole).hold, 0);
    EXPECT_EQ(g::handPeriodMs(swipe), 1600);
    EXPECT_EQ(g::handPeriodMs(drag), 2400);
}

TEST(HoleClipperTest, HolesAreCutOutAndOnlyChangedHolesReclip)
{
    const QList<QRectF> holes{{10, 10, 100, 50}, {10, 200, 200, 60}};
    // 16 is the radius for holes without one of their own; the list names only the first hole's.
    const HoleClipper clipper(holes, 16, {24});
    const QPainterPath clip = clipper.getClip({300, 400});
    EXPECT_FALSE(clip.contains(QPointF(60, 35))) << "inside the first hole";
    EXPECT_FALSE(clip.contains(QPointF(100, 230))) << "inside the second hole";
    EXPECT_TRUE(clip.contains(QPointF(150, 100)));
    EXPECT_TRUE(clip.contains(QPointF(12, 12))) << "rounded away by the radius 24 of the first hole";
    EXPECT_TRUE(clip.contains(QPointF(12, 202))) << "… and 16 for the second";
    // This point tells the two radii apart. With 16 the corner's centre is (26, 216), about 14.1
    // away, so the point lies in the hole; with 24 it would be about 25.5 from (34, 224) and
    // remain in the clip.
    EXPECT_FALSE(clip.contains(QPointF(16, 206)));

    // Equal values in a separate object need no new clip; a changed radius or a changed list of
    // holes does.
    EXPECT_FALSE(HoleClipper(holes, 16, {24}).shouldReclip(clipper));
    EXPECT_TRUE(HoleClipper(holes, 16, {16}).shouldReclip(clipper));
    EXPECT_TRUE(HoleClipper(holes.mid(1), 16, {24}).shouldReclip(clipper));

    ClickThroughOverlay overlay;
    overlay.setSize({300, 400});
    overlay.setHoles({QRectF(10, 10, 100, 50)});
    // Qt Quick asks contains() when it looks for the item under the pointer, so a point in a hole
    // goes on to what lies beneath the overlay.
    EXPECT_FALSE(overlay.contains({60, 35}));
    EXPECT_TRUE(overlay.contains({60, 100}));
    EXPECT_FALSE(overlay.contains({-5, 100})) << "outside the item";
}
