// The course catalog, hidden courses and course contents against the fake Moodle site.

#include "moodle_fixture.h"

#include "features/elearning/courses/course_api.h"
#include "support/printers.h"

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;

namespace {

// Checks how the course client pages through the enrolled-course list, merges hidden courses and
// teachers into one catalog, changes the hidden state of a course and reads course contents. A
// test uses the fake site's own courses or replaces its list function with scripted replies, then
// compares the result with the recorded calls and the stored entries. The plain list is kept raw
// under catalog_inprogress, the complete catalog in the client's own form under catalog_library.
// The call log and the store live on between the steps of a test, so later steps count calls from
// a base or start with a new client.
const std::string kEnrolled = "core_course_get_enrolled_courses_by_timeline_classification";
const std::string kByField = "core_course_get_courses_by_field";
const std::string kPreferences = "core_user_update_user_preferences";

class MoodleCatalogTest : public kelmor::testing::MoodleFixture {
protected:
    // Sign-in and token must be in place before a course call is tried; a failed assertion here
    // makes GoogleTest skip the test body.
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    }

    // The site answers the course-list pages in turn, the last one again and again.
    void scriptPages(std::vector<MoodleFake::Json> pages)
    {
        // The counter sits behind a shared_ptr because the lambda is not mutable and may be
        // copied: its copies then go on counting together. Each call of scriptPages makes a new
        // counter and so starts at the first page again.
        auto served = std::make_shared<std::size_t>(0);
        moodle->function(
            kEnrolled,
            [pages = std::move(pages), served](const MoodleFake::Call &, const MoodleFake::User &) {
                // The list of pages must not be empty, as size() - 1 would wrap around for an
                // unsigned size. With three pages, calls one to four get the indexes 0, 1, 2 and
                // 2.
                return pages[std::min((*served)++, pages.size() - 1)];
            },
            {"classification"});
    }

    // Filters the whole call log, so the offsets stand in order of arrival and cover all
    // classifications and clients used in the test. A call without the field shows up as "?"
    // instead of vanishing.
    std::vector<std::string> offsetsAsked() const
    {
        std::vector<std::string> offsets;
        for (const auto &c : moodle->calls()) {
            if (c.function == kEnrolled)
                offsets.push_back(c.fields.get("offset").value_or("?"));
        }
        return offsets;
    }

    static QList<qint64> ids(const QList<Course> &courses)
    {
        QList<qint64> list;
        for (const Course &course : courses)
            list << course.id;
        return list;
    }
};

// Builds the ids from first to first + count - 1, so coursePage(101, 100, 50) holds 101 to 200 and
// points back to offset 50. Without next, the nextoffset member is absent rather than null.
MoodleFake::Json coursePage(int first, int count, std::optional<int> next)
{
    MoodleFake::Json courses = MoodleFake::Json::array();
    for (int id = first; id < first + count; ++id)
        courses.push_back(MoodleFake::Json{{"id", id}, {"fullname", "Курс " + std::to_string(id)}});
    MoodleFake::Json page{{"courses", courses}};
    if (next)
        page["nextoffset"] = *next;
    return page;
}

} // namespace

TEST_F(MoodleCatalogTest, AManyPagedCourseListIsReadToItsEndAndCached)
{
    moodle->setCourseCount(kLogin.toStdString(), 250);
    const auto courses = runTask(client().roomApi<CourseApi>().getEnrolledCourses());
    ASSERT_TRUE(courses.isOk()) << courses.error().toString();
    EXPECT_EQ(courses.value().size(), 250);
    EXPECT_EQ(courses.value().front().fullname, QStringLiteral("Курс 1"));
    // At 100 a page the 250 courses come as 100, 100 and 50. The short third page does not end the
    // series: a fourth request goes to offset 250 and finds nothing more.
    EXPECT_EQ(offsetsAsked(), (std::vector<std::string>{"0", "100", "200", "250"}));
    // The first logged call is already a course-list call, so the token fetch in SetUp does not
    // appear in this log. The read was called without an argument, which makes inprogress the
    // default classification.
    const auto first = moodle->calls().front().fields;
    EXPECT_EQ(first.get("classification"), "inprogress");
    EXPECT_EQ(first.get("limit"), "100");
    EXPECT_EQ(first.get("sort"), "id ASC");

    const auto cached = runTask(client().roomApi<CourseApi>().getCachedCourses());
    ASSERT_TRUE(cached.isOk());
    // Two layers are checked: the result says whether the read worked, the optional inside it
    // whether a list was kept at all.
    ASSERT_TRUE(cached.value().has_value());
    EXPECT_EQ(*cached.value(), courses.value());
    const std::optional<Json> raw = storedData(QStringLiteral("catalog_inprogress"));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->at("courses").size(), 250u);
    EXPECT_TRUE(raw->at("courses").at(0).contains("viewurl")) << "the raw course as Moodle sent it";
}

TEST_F(MoodleCatalogTest, PagingThatGoesWrongFailsWithItsOwnText)
{
    struct Case {
        const char *name;
        std::vector<MoodleFake::Json> pages;
        QString failure;
        std::size_t requests;
    };
    // Three courses without a next offset would pass as a complete list, so the warning alone
    // causes this failure.
    MoodleFake::Json warned = coursePage(1, 3, std::nullopt);
    warned["warnings"] = MoodleFake::Json::array({{{"item", "course"}, {"warningcode", "1"}, {"message", "x"}}});
    // The repeated page fails at the fourth request: the first brings courses 1 to 100, the next
    // three bring nothing new although their offsets rise, and the fifth page is not asked for. A
    // next offset that falls from 100 to 50 is refused at once. So is a full page of 100 without a
    // next offset, which would leave open whether more courses follow.
    const std::vector<Case> cases = {
        {"the same full page again and again", {coursePage(1, 100, 100), coursePage(1, 100, 200), coursePage(1, 100, 300),
                                                coursePage(1, 100, 400), coursePage(1, 100, 500)},
         QStringLiteral("Moodle повторил страницу каталога."), 4},
        {"a falling next offset", {coursePage(1, 100, 100), coursePage(101, 100, 50)},
         QStringLiteral("Некорректная пагинация курсов Moodle."), 2},
        {"a full page without a next offset", {coursePage(1, 100, std::nullopt)},
         QStringLiteral("Некорректная пагинация курсов Moodle."), 1},
        {"a complete list with a warning", {warned}, QStringLiteral("Moodle не вернул полный список курсов."), 1},
        {"no list", {MoodleFake::Json{{"nextoffset", 0}}}, QStringLiteral("Moodle не вернул полный список курсов."), 1},
        {"a course without an integer id",
         {MoodleFake::Json::parse(R"({"courses":[{"id":"7","fullname":"x"}],"nextoffset":1})")},
         QStringLiteral("Некорректный курс Moodle."), 1},
        {"a course that is not an object", {MoodleFake::Json::parse(R"({"courses":[7]})")},
         QStringLiteral("Некорректный курс Moodle."), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scriptPages(c.pages);
        // The call log runs on from row to row, so the requests of this row are the difference
        // from here. The new client keeps the row apart from reads made by an earlier one.
        const std::size_t before = calls(kEnrolled);
        const auto result = runTask(makeClient()->roomApi<CourseApi>().getEnrolledCourses());
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error().toString(), QStringLiteral("ApiFailure(contract): ") + c.failure);
        EXPECT_EQ(calls(kEnrolled) - before, c.requests);
    }
    // Repeats that bring new courses in between are fine; a member of the wrong type is a type error.
    scriptPages({coursePage(1, 100, 100), coursePage(1, 100, 200), coursePage(101, 100, 300), coursePage(101, 100, 400),
                 coursePage(201, 5, std::nullopt)});
    // Pages two and four repeat their predecessors, but new courses arrive between them, so the
    // repeats never add up to a failure. The distinct courses are 100 + 100 + 5, and the last
    // page, being short, may end the list without a next offset.
    const auto repeated = runTask(makeClient()->roomApi<CourseApi>().getEnrolledCourses());
    ASSERT_TRUE(repeated.isOk());
    EXPECT_EQ(repeated.value().size(), 205);
    scriptPages({MoodleFake::Json::parse(R"({"courses":[{"id":7,"fullname":7}]})")});
    // The integer id passes the check that refused "7" above, so the mistyped fullname is what
    // fails, as a TypeError and not as a contract failure.
    const auto mistyped = runTask(makeClient()->roomApi<CourseApi>().getEnrolledCourses());
    ASSERT_TRUE(mistyped.isError());
    EXPECT_EQ(mistyped.error().toString(), QStringLiteral("TypeError: fullname: expected string, got integer"));
}

TEST_F(MoodleCatalogTest, SimultaneousReadsShareOneSeriesUntilTheClientIsCleared)
{
    // All three tasks are created before the first one is run. The first two ask for the same
    // classification and share its requests; "past" is another list and needs its own series.
    auto first = client().roomApi<CourseApi>().getEnrolledCourses();
    auto second = client().roomApi<CourseApi>().getEnrolledCourses();
    auto other = client().roomApi<CourseApi>().getEnrolledCourses(QStringLiteral("past"));
    const auto a = runTask(std::move(first));
    const auto b = runTask(std::move(second));
    ASSERT_TRUE(a.isOk() && b.isOk());
    EXPECT_EQ(ids(a.value()), (QList<qint64>{2101, 2102, 2103, 2104, 2105, 2106, 2107, 2108}));
    EXPECT_EQ(a.value(), b.value());
    EXPECT_EQ(ids(runTask(std::move(other)).value()), QList<qint64>{1901});
    // Each series is a short page and the empty page at its next offset; the two series overlap.
    std::vector<std::string> offsets = offsetsAsked();
    // Sorted because the order in which overlapping series reach the site is not fixed. The eight
    // current courses are asked for at 0 and 8, the single past one at 0 and 1; without sharing
    // there would be six requests.
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "0", "1", "8"}));

    ASSERT_TRUE(runTask(client().clearSession()).isOk());
    ASSERT_TRUE(runTask(client().roomApi<CourseApi>().getEnrolledCourses()).isOk());
    // Four requests from before plus two for a new series: after clearSession the earlier result
    // is not reused.
    EXPECT_EQ(calls(kEnrolled), 6u);
    EXPECT_EQ(runTask(makeClient(false)->roomApi<CourseApi>().getCachedCourses()).value(), std::nullopt) << "without a store nothing is cached";
}

TEST_F(MoodleCatalogTest, TheCompleteCatalogMarksHiddenCoursesAndFindsTheirTeachers)
{
    const auto catalog = runTask(client().roomApi<CourseApi>().getCompleteCourseCatalog());
    ASSERT_TRUE(catalog.isOk()) << catalog.error().toString();
    ASSERT_EQ(ids(catalog.value()), (QList<qint64>{1901, 1902, 2101, 2102, 2103, 2104, 2105, 2106, 2107, 2108}));
    // The positions follow from the id list checked above: index 3 is course 2102, index 1 is the
    // hidden course 1902.
    const Course &databases = catalog.value().at(3);
    EXPECT_EQ(databases.teacherName(), QStringLiteral("Кузнецова Ольга Петровна, Громов Артём Игоревич"));
    EXPECT_EQ(databases.contacts.front().userurl, QString::fromStdString(moodle->siteUrl()) + QStringLiteral("/user/profile.php?id=3102"));
    EXPECT_EQ(databases.displayName(), QStringLiteral("Базы данных"));
    const Course &discrete = catalog.value().at(1);
    EXPECT_TRUE(discrete.hidden);
    EXPECT_TRUE(discrete.contacts.isEmpty());
    EXPECT_FALSE(databases.hidden);
    EXPECT_EQ(calls(kByField), 1u);
    // Teachers come from a single lookup that names all ten courses, joined by commas. It is the
    // last call, since the lists must be merged before the ids are known.
    const auto lookup = moodle->calls().back().fields;
    EXPECT_EQ(lookup.get("field"), "ids");
    EXPECT_EQ(lookup.get("value"), "1901,1902,2101,2102,2103,2104,2105,2106,2107,2108");

    const std::optional<Json> library = storedData(QStringLiteral("catalog_library"));
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(library->at("complete"), true);
    // The library holds courses as toJson writes them, teachers included, so it can be compared
    // with the returned course directly.
    EXPECT_EQ(library->at("courses").at(3), databases.toJson());

    // Without the lookup the previous library lends its teachers; a course it lacks keeps none.
    moodle->disallow(kByField);
    moodle->forgetClassification("allincludinghidden");
    // The catalog now has the courses 10001 to 10003, and the library written next knows just
    // 10002 of them. One course thus shows the lending and another the empty list. Writing it also
    // replaces the library the first half stored.
    moodle->setCourseCount(kLogin.toStdString(), 3);
    ASSERT_TRUE(runTask(store->write(QStringLiteral("catalog_library"),
                                     Json::parse(R"({"courses":[{"id":10002,"contacts":[{"fullname":"Орлов П. А.","id":3107}]}],"complete":true})"),
                                     scope->requireSnapshot())));
    // The refused lookup does not fail the catalog: the result is still a success, with teachers
    // taken from the store where it has them.
    const auto fallback = runTask(makeClient()->roomApi<CourseApi>().getCompleteCourseCatalog());
    ASSERT_TRUE(fallback.isOk()) << fallback.error().toString();
    EXPECT_EQ(ids(fallback.value()), (QList<qint64>{10001, 10002, 10003}));
    EXPECT_EQ(fallback.value().at(1).teacherNames(), QStringList{QStringLiteral("Орлов П. А.")});
    EXPECT_TRUE(fallback.value().at(0).contacts.isEmpty());
}

TEST_F(MoodleCatalogTest, ASiteWithoutTheHiddenClassificationListsVisibleThenHidden)
{
    // "all" and "hidden" overlap in course 2: it keeps its place and is marked hidden.
    moodle->function(
        kEnrolled,
        [](const MoodleFake::Call &call, const MoodleFake::User &) {
            const std::string classification = *call.fields.get("classification");
            if (classification == "allincludinghidden")
                throw MoodleFake::invalidParameter();
            // Neither reply names a next offset and both are short, so each list ends after one
            // request.
            if (classification == "all")
                return MoodleFake::Json::parse(R"({"courses":[{"id":1},{"id":2,"hidden":false}]})");
            return MoodleFake::Json::parse(R"({"courses":[{"id":3},{"id":2}]})");
        },
        {"classification"});
    moodle->disallow(kByField);
    const auto catalog = runTask(client().roomApi<CourseApi>().getCompleteCourseCatalog());
    ASSERT_TRUE(catalog.isOk()) << catalog.error().toString();
    // The hidden list names 3 before 2, yet the result is 1, 2, 3: the courses of "all" come first
    // and just the unknown course 3 is appended. Being listed as hidden also outweighs the
    // "hidden":false that course 2 carries in "all".
    EXPECT_EQ(ids(catalog.value()), (QList<qint64>{1, 2, 3}));
    EXPECT_FALSE(catalog.value().at(0).hidden);
    EXPECT_TRUE(catalog.value().at(1).hidden);
    EXPECT_TRUE(catalog.value().at(2).hidden);
}

TEST_F(MoodleCatalogTest, HidingAndShowingACourseSetsAndClearsItsPreference)
{
    ASSERT_TRUE(runTask(client().roomApi<CourseApi>().setCourseHidden(2101, true)).isOk());
    EXPECT_TRUE(moodle->isHidden(kLogin.toStdString(), 2101));
    const auto hiding = moodle->calls().back().fields.list;
    // Parentheses matter here: with braces, std::vector would deduce a vector of two iterators
    // instead of copying the range. The first three fields are skipped as common to the calls.
    EXPECT_EQ(std::vector(hiding.begin() + 3, hiding.end()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"preferences[0][type]", "block_myoverview_hidden_course_2101"}, {"preferences[0][value]", "1"}}));

    ASSERT_TRUE(runTask(client().roomApi<CourseApi>().setCourseHidden(2101, false)).isOk());
    EXPECT_FALSE(moodle->isHidden(kLogin.toStdString(), 2101));
    const auto showing = moodle->calls().back().fields.list;
    // Showing a course sends the same preference type without a value. That absence is what clears
    // the preference, so sending an empty value or "0" would be a different request.
    EXPECT_EQ(std::vector(showing.begin() + 3, showing.end()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"preferences[0][type]", "block_myoverview_hidden_course_2101"}}));

    moodle->disallow(kPreferences);
    // A refusal by the site is reported as forbidden, with a text written for this action.
    const auto refused = runTask(makeClient()->roomApi<CourseApi>().setCourseHidden(2101, true));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().toString(), QStringLiteral("ApiFailure(forbidden): Moodle не разрешает изменение сундука через API."));
}

TEST_F(MoodleCatalogTest, CourseContentsAreReadSectionBySection)
{
    const auto contents = runTask(client().roomApi<CourseApi>().getCourseContents(2102));
    ASSERT_TRUE(contents.isOk()) << contents.error().toString();
    ASSERT_EQ(contents.value().size(), 2);
    // The section at index 1 is the one with a lecture and an assignment to inspect; the size
    // check above must stop the test first if it is absent.
    const CourseSection &topic = contents.value().at(1);
    EXPECT_EQ(topic.name, QStringLiteral("Тема 1. Реляционная модель"));
    ASSERT_EQ(topic.modules.size(), 2);
    const ModuleItem &lecture = topic.modules.at(0);
    EXPECT_EQ(lecture.cleanName(), QStringLiteral("Лекция 1. Реляционная модель & SQL"));
    ASSERT_TRUE(lecture.primaryFile().has_value());
    EXPECT_EQ(lecture.primaryFile()->filesizeFormatted(), QStringLiteral("470.8 КБ"));
    EXPECT_TRUE(lecture.completiondata.has_value());
    // The description keeps its HTML tags, whereas cleanName above yields plain text with a bare
    // ampersand.
    EXPECT_EQ(topic.modules.at(1).description, QStringLiteral("<p>Спроектируйте схему базы данных библиотеки.</p>"));

    const auto generated = runTask(client().roomApi<CourseApi>().getCourseContents(2106));
    ASSERT_TRUE(generated.isOk());
    EXPECT_EQ(generated.value().size(), 1);

    const auto notEnrolled = runTask(client().roomApi<CourseApi>().getCourseContents(999));
    ASSERT_TRUE(notEnrolled.isError());
    // The site's own refusal counts as a contract failure, and its message is passed on unchanged.
    EXPECT_EQ(notEnrolled.error().kind(), ApiFailureKind::contract);
    EXPECT_EQ(notEnrolled.error().message(), QStringLiteral("Course or activity not accessible. (Not enrolled)"));

    // An object in place of the list of sections is refused even though it carries an empty
    // "sections" member. The kind is contract again, but the text is the client's own, since the
    // site reported no error.
    moodle->planReply("core_course_get_contents", MoodleFake::Reply{200, "application/json", R"({"sections":[]})"});
    const auto odd = runTask(client().roomApi<CourseApi>().getCourseContents(2102));
    ASSERT_TRUE(odd.isError());
    EXPECT_EQ(odd.error().toString(), QStringLiteral("ApiFailure(contract): Moodle не вернул содержимое курса."));
}
