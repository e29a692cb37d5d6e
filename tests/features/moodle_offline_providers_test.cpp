// The portal's grades and course list over the fake Moodle site: the saved copy first and
// Moodle's answer next, the saved course's grades when nothing is cached, failures after a
// saved value kept quiet, and nothing delivered once the provider is disposed.

#include "offline_course_fixture.h"

#include "core/auth/session_logout_coordinator.h"
#include "core/state/provider_container.h"
#include "core/state/session_scoped.h"
#include "features/elearning/courses/course_api.h"
#include "features/elearning/grades/grades_api.h"
#include "features/offline_courses/moodle_offline_providers.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "support/owner_ids.h"
#include "support/printers.h"

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;

namespace {

// The number also appears in the storage name "grades_2102" that the first test reads, so the two
// have to change together.
constexpr qint64 kGradedCourse = 2102;
const std::string kGradeItemsFn = "gradereport_user_get_grade_items";
// The catalogue's request goes out under this function name, so holding or replacing its reply has
// to use it.
const std::string kUsersCoursesFn = "core_course_get_enrolled_courses_by_timeline_classification";

// What a screen saw: per delivery whether it was saved, its time and its item count.
struct SeenValue {
    bool fromCache = false;
    // Set for a saved copy and empty for Moodle's own answer, which is how the tests tell the two
    // apart beyond the fromCache flag.
    std::optional<DateTime> savedAt;
    qsizetype items = 0;

    // Compares the time too, so a saved course's grades have to carry exactly the completion time
    // written in the manifest.
    bool operator==(const SeenValue &) const = default;
};

// GoogleTest finds this printer through argument-dependent lookup, so it has to stay in the same
// namespace as SeenValue.
void PrintTo(const SeenValue &seen, std::ostream *out)
{
    *out << (seen.fromCache ? "saved" : "fresh") << " items=" << seen.items << " at=" << seen.savedAt.has_value();
}

// The state is shared, so it can still be examined after the subscription is released and the
// provider is gone. The list is shared with the recording callback, so it stays the same list when
// the watch is returned or copied.
template <typename T>
struct StreamWatch {
    std::shared_ptr<SavedMoodleStream<T>> state;
    std::shared_ptr<std::vector<SeenValue>> seen = std::make_shared<std::vector<SeenValue>>();
    state::ProviderSubscription subscription;

    bool ended() const { return !state->loading(); }
};

// A 200 reply whose body is broken off. The client reports this as a network failure, not as a
// malformed answer, which is what the offline cases below rely on.
MoodleFake::Reply droppedReply()
{
    MoodleFake::Reply reply{200, "application/json; charset=utf-8", R"({"warnings":[]})"};
    reply.cutShort = true;
    return reply;
}

// Runs the real providers in a container whose client and course service are replaced by the
// fixture's own, so requests end at the fake site and saved data lands in the fixture's storage.
class MoodleOfflineProvidersTest : public kelmor::testing::OfflineCourseFixture {
protected:
    void SetUp() override
    {
        OfflineCourseFixture::SetUp();
        // Made new for each test after the base set-up, because the overrides below take the
        // client and the service that the base has just created.
        container = std::make_unique<state::ProviderContainer>();
        container->overrideWithValue(elearningApiClientProvider, moodleClient);
        container->overrideWithValue(offlineCourseServiceProvider, service);
    }

    void TearDown() override
    {
        // The container goes first: its providers work with the base fixture's client and service,
        // so they must be gone before the base takes those down.
        container.reset();
        OfflineCourseFixture::TearDown();
    }

    // Starts listening to a provider and writes down each delivery. The returned watch holds the
    // subscription, so the provider stays in use until the test releases it or the watch goes out
    // of scope.
    template <typename T>
    StreamWatch<T> watch(const state::Provider<SavedMoodleStream<T>> &provider)
    {
        StreamWatch<T> w;
        w.state = container->listen(provider, w.subscription);
        const auto seen = w.seen;
        // A plain pointer on purpose: the callback is stored in a connection on this very object,
        // and a shared pointer captured there would keep the state alive for good.
        SavedMoodleStream<T> *state = w.state.get();
        // The change signal may fire without a new value, for example when loading ends. Comparing
        // the number of recorded entries with the state's delivery count lets such signals pass
        // without a second entry for the same value.
        const auto record = [state, seen]() {
            if (int(seen->size()) < state->deliveries())
                seen->push_back(SeenValue{state->value()->fromCache, state->value()->savedAt, state->value()->items.size()});
        };
        // Passing the state as the context object ends the connection together with it, so the
        // plain pointer inside the callback isn't used after the state is destroyed.
        QObject::connect(state, &SavedMoodleState::changed, state, record);
        // A saved copy read at once is delivered while the provider is made, before anyone
        // could connect: it is what the state holds now. Moodle's answer never comes that
        // early, as it needs the network.
        record();
        return w;
    }

    // A fatal check inside a helper leaves only the helper. After a timeout the test itself goes
    // on, and its own checks on the deliveries report the rest.
    template <typename T>
    void waitForEnd(const StreamWatch<T> &w)
    {
        const auto state = w.state;
        ASSERT_TRUE(runUntil([state]() { return !state->loading(); }));
    }

    // Writes a completed saved course for the current student and session generation, the same
    // owner and generation that the test uses to delete the file. Its completion time is what the
    // grades later carry as their saved time.
    void writeManifest(QList<Json> grades, QStringList warnings)
    {
        const OfflineCourseManifest manifest{.courseId = kGradedCourse,
                                             .state = QStringLiteral("complete"),
                                             .completedAt = DateTime::local(2026, 9, 1, 10, 0),
                                             .grades = std::move(grades),
                                             .learningStateWarnings = std::move(warnings)};
        // The store reports failure through its result, and without this check a write that failed
        // would look like a provider ignoring the manifest.
        ASSERT_TRUE(OfflineCourseManifestStore::write(kelmor::testing::ownerOf(kStudent), scope->generation(), manifest, [] {}).isOk());
    }

    std::unique_ptr<state::ProviderContainer> container;
};

} // namespace

TEST_F(MoodleOfflineProvidersTest, TheSavedCopyComesFirstThenMoodlesAnswer)
{
    // Nothing saved yet: Moodle's answer alone.
    StreamWatch<MoodleGradeItem> first = watch(moodleGradesProvider(kGradedCourse));
    waitForEnd(first);
    // With nothing saved there is one delivery. An empty saved copy isn't delivered ahead of it.
    ASSERT_EQ(first.seen->size(), 1u);
    EXPECT_FALSE(first.seen->front().fromCache);
    // Remembered as the yardstick: the saved copy and the second answer must both bring this many
    // items.
    const qsizetype items = first.seen->front().items;
    EXPECT_GT(items, 0);
    EXPECT_FALSE(first.state->failure().has_value());
    first.subscription.release();

    // That answer was kept: the next watch sees it at once, with its time, then Moodle's.
    const std::optional<Json> kept = storedData(QStringLiteral("grades_2102"));
    // Checked before the second watch, so a missing write is reported here and not as a missing
    // first delivery later on.
    ASSERT_TRUE(kept.has_value());
    // Release doesn't remove the provider at once. Watching again too early would join the old,
    // finished state, and neither the saved copy nor a new request would show.
    ASSERT_TRUE(runUntil([this]() { return !container->exists(moodleGradesProvider(kGradedCourse)); }));
    // Moodle's answer waits at a gate the test opens once the saved copy is on screen.
    const std::shared_ptr<MoodleFake::Hold> gradesGate = moodle->hold(kGradeItemsFn);
    StreamWatch<MoodleGradeItem> second = watch(moodleGradesProvider(kGradedCourse));
    // Once the request has reached the gate, anything delivered so far came from storage, so the
    // count of one below doesn't depend on timing.
    ASSERT_TRUE(runUntil([gradesGate]() { return gradesGate->arrived() == 1; }));
    ASSERT_EQ(second.seen->size(), 1u);
    EXPECT_TRUE((*second.seen)[0].fromCache);
    EXPECT_TRUE((*second.seen)[0].savedAt.has_value());
    EXPECT_EQ((*second.seen)[0].items, items);
    // Showing a saved copy doesn't end the stream; it stays loading until Moodle has answered.
    EXPECT_TRUE(second.state->loading());
    gradesGate->release();
    waitForEnd(second);
    ASSERT_EQ(second.seen->size(), 2u);
    // The fresh value replaces the saved one and carries no saved time.
    EXPECT_EQ((*second.seen)[1], (SeenValue{false, std::nullopt, items}));
    EXPECT_FALSE(second.state->fromCache());

    // The catalogue the same way, the likely courses prepared after the fresh list.
    StreamWatch<Course> catalog = watch(moodleCourseCatalogProvider);
    waitForEnd(catalog);
    ASSERT_EQ(catalog.seen->size(), 1u);
    EXPECT_FALSE(catalog.seen->front().fromCache);
    // The contents of courses were asked for although the test watched only the list, which shows
    // the preparation running.
    EXPECT_GT(moodle->callCount("core_course_get_contents"), 0u);
    catalog.subscription.release();
    // Releasing the subscription isn't enough here, unlike with the grades above: the catalogue is
    // invalidated so that the next watch builds a new state.
    container->invalidate(moodleCourseCatalogProvider);
    // Waits for the list to reach storage. A watch started earlier could find nothing saved and
    // would then deliver only once.
    ASSERT_TRUE(runUntil([this]() { return storedData(QStringLiteral("catalog_inprogress")).has_value(); }));
    const std::shared_ptr<MoodleFake::Hold> catalogGate = moodle->hold(kUsersCoursesFn);
    StreamWatch<Course> again = watch(moodleCourseCatalogProvider);
    ASSERT_TRUE(runUntil([catalogGate]() { return catalogGate->arrived() == 1; }));
    ASSERT_EQ(again.seen->size(), 1u);
    EXPECT_TRUE((*again.seen)[0].fromCache);
    EXPECT_TRUE((*again.seen)[0].savedAt.has_value());
    catalogGate->release();
    waitForEnd(again);
    ASSERT_EQ(again.seen->size(), 2u);
    // The item count is compared with the first fresh list, whose record outlives its provider
    // because the watch owns it.
    EXPECT_EQ((*again.seen)[1], (SeenValue{false, std::nullopt, catalog.seen->front().items}));
}

// Exercises the order of fallbacks for grades when Moodle can't be reached: with no cached answer
// the saved course's manifest is used, unless its warnings say that the grades themselves weren't
// fetched.
TEST_F(MoodleOfflineProvidersTest, WithoutANetworkTheSavedCoursesGradesStandInUnlessTheyWereCarriedOver)
{
    const Json grade{{"id", 5}, {"itemname", "Экзамен"}, {"graderaw", 4}};
    // An expected delivery and an expected failure exclude each other in these rows: either the
    // manifest's grades are shown and the failure is kept quiet, or nothing is shown and the
    // failure is reported.
    const struct {
        const char *name;
        bool manifest;
        QStringList warnings;
        std::vector<SeenValue> seen;
        bool fails;
    } cases[] = {
        {"the saved course's grades, with its completion time", true, {}, {{true, DateTime::local(2026, 9, 1, 10, 0), 1}}, false},
        {"a warning of another kind keeps them", true, {QStringLiteral("Задания не удалось проверить.")},
         {{true, DateTime::local(2026, 9, 1, 10, 0), 1}}, false},
        {"grades carried over from an older copy are not shown", true,
         {QStringLiteral("Оценки не удалось получить на момент сохранения.")}, {}, true},
        {"nothing saved: the failure", false, {}, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the manifest of the previous row, which would otherwise still answer in the
        // last one, where nothing may be saved.
        QFile::remove(OfflineCourseManifestStore::fileFor(kGradedCourse, scope->generation(), kelmor::testing::ownerOf(kStudent)).value());
        if (c.manifest)
            writeManifest({grade}, c.warnings);
        // Each row plans its own broken reply, so a successful answer never gets cached and can't
        // hide the manifest in the rows that follow.
        moodle->planReply(kGradeItemsFn, droppedReply());
        StreamWatch<MoodleGradeItem> grades = watch(moodleGradesProvider(kGradedCourse));
        waitForEnd(grades);
        // Compares the whole list, so an additional delivery fails the row just as a missing one
        // does.
        EXPECT_EQ(*grades.seen, c.seen);
        EXPECT_EQ(grades.state->failure().has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(grades.state->failure()->kind(), ApiFailureKind::network);
        }
        // After the failed request the state still describes what is on screen: saved data where
        // the manifest stood in, and no saved data where nothing was shown.
        EXPECT_EQ(grades.state->fromCache(), !c.seen.empty());
        grades.subscription.release();
        // The next row needs a provider built anew, since this one has already read the present
        // manifest.
        ASSERT_TRUE(runUntil([this]() { return !container->exists(moodleGradesProvider(kGradedCourse)); }));
    }

    // The catalogue: a failure after the saved list is kept quiet, without one it ends the stream.
    moodle->planReply(kUsersCoursesFn, droppedReply());
    StreamWatch<Course> none = watch(moodleCourseCatalogProvider);
    // The stream has to end on a failure too, otherwise a screen would show its loading state
    // forever.
    waitForEnd(none);
    EXPECT_TRUE(none.seen->empty());
    EXPECT_TRUE(none.state->failure().has_value());
    none.subscription.release();
    container->invalidate(moodleCourseCatalogProvider);
    // Fills the saved list through a direct call. The broken reply is planned only afterwards, so
    // it meets the provider's request and not this one.
    ASSERT_TRUE(runTask(moodleClient->roomApi<CourseApi>().getEnrolledCourses()).isOk());
    moodle->planReply(kUsersCoursesFn, droppedReply());
    StreamWatch<Course> saved = watch(moodleCourseCatalogProvider);
    waitForEnd(saved);
    ASSERT_EQ(saved.seen->size(), 1u);
    EXPECT_TRUE(saved.seen->front().fromCache);
    // Same broken reply as before, but a saved list was delivered first, so the failure isn't
    // passed on.
    EXPECT_FALSE(saved.state->failure().has_value());
}

TEST_F(MoodleOfflineProvidersTest, NothingIsDeliveredOnceTheProviderIsDisposed)
{
    // Stores a first answer, so the watch below has a saved copy to deliver while Moodle's reply
    // is held back.
    ASSERT_TRUE(runTask(moodleClient->roomApi<GradesApi>().getGradeItems(kGradedCourse)).isOk());
    const std::shared_ptr<MoodleFake::Hold> held = moodle->hold(kGradeItemsFn);
    StreamWatch<MoodleGradeItem> grades = watch(moodleGradesProvider(kGradedCourse));
    // Makes sure the request is under way before the listener leaves; otherwise the test wouldn't
    // cover an answer that arrives after disposal.
    ASSERT_TRUE(runUntil([held]() { return held->arrived() == 1; }));
    ASSERT_EQ(grades.seen->size(), 1u); // the saved grades
    EXPECT_TRUE(grades.seen->front().fromCache);

    // Nobody listens any more: the provider goes while Moodle is still answering.
    grades.subscription.release();
    ASSERT_TRUE(runUntil([this]() { return !container->exists(moodleGradesProvider(kGradedCourse)); }));
    // The watch still owns the state, so it can be asked about its disposal after the container
    // has let it go.
    EXPECT_TRUE(grades.state->isDisposed());
    held->release();
    // Taken after the held request was counted, so the check below shows that the extra call
    // reached the site and wasn't answered from storage.
    const std::size_t before = moodle->callCount(kGradeItemsFn);
    ASSERT_TRUE(runTask(moodleClient->roomApi<GradesApi>().getGradeItems(kGradedCourse)).isOk()); // the held answer is in by now
    EXPECT_GT(moodle->callCount(kGradeItemsFn), before);
    EXPECT_EQ(grades.seen->size(), 1u);
    // A disposed state is left as it was: the late answer neither adds a value nor marks the
    // loading as finished.
    EXPECT_TRUE(grades.state->loading());

    // Replacing the Moodle client starts the catalogue again; a logout-style disposal ends it.
    StreamWatch<Course> catalog = watch(moodleCourseCatalogProvider);
    waitForEnd(catalog);
    // Keeping the old state alive also keeps its address in use, so the comparison below can't
    // mistake a new state for the old one.
    const std::shared_ptr<MoodleCourseCatalogState> before_state = catalog.state;
    container->invalidate(elearningApiClientProvider);
    // Either outcome will do: the provider may be gone, or it may already have been built again
    // with another state. In both cases the old state must be disposed.
    ASSERT_TRUE(runUntil([this, before_state]() {
        return !container->exists(moodleCourseCatalogProvider) || container->read(moodleCourseCatalogProvider) != before_state;
    }));
    EXPECT_TRUE(before_state->isDisposed());
}

TEST(MoodleOfflineProvidersOrderTest, LogoutTakesTheCatalogueBeforeTheBridgeAndTheGradesRightAfterIt)
{
    const QStringList order = SessionLogoutCoordinator::disposalOrder().afterClients;
    const qsizetype bridge = order.indexOf(QStringLiteral("eosBridgeProvider"));
    // A missing name gives -1, and the lines below look two places back, so anything less than 2
    // has to stop the test here.
    ASSERT_GT(bridge, 1);
    EXPECT_EQ(order.at(bridge - 2), QStringLiteral("moodleMetadataStoreProvider"));
    EXPECT_EQ(order.at(bridge - 1), QStringLiteral("moodleCourseCatalogProvider"));
    // value() returns an empty string when the bridge is last, so the check fails normally,
    // whereas at() would go out of range.
    EXPECT_EQ(order.value(bridge + 1), QStringLiteral("moodleGradesProvider"));
    const QList<state::SessionScopedDeclaration> declared = state::sessionScopedDeclarations();
    // The grades provider takes a course id and is declared with true; the catalogue is a single
    // provider and is declared with false.
    EXPECT_TRUE(declared.contains(state::SessionScopedDeclaration{QStringLiteral("moodleGradesProvider"), true}));
    EXPECT_TRUE(declared.contains(state::SessionScopedDeclaration{QStringLiteral("moodleCourseCatalogProvider"), false}));
}
