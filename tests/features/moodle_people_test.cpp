// People, the remembered-recent lists and private files against the fake Moodle site.

#include "moodle_fixture.h"

#include "core/async/stale_session_exception.h"
#include "features/elearning/files/files_api.h"
#include "features/elearning/people/moodle_user.h"
#include "features/elearning/people/people_api.h"
#include "sandbox/services/moodle_people.h"
#include "support/printers.h"

#include <nlohmann/json.hpp>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;

namespace {

// Serves both the profile read and the search by id, so withdrawing it or planning a reply for it
// affects the two alike.
const std::string kUsersByField = "core_user_get_users_by_field";
// The site may allow any subset of these. With all four allowed the client sends the first one,
// and it prefers core_message_search_users to core_message_search_contacts.
const std::vector<std::string> kSearchFunctions{"core_message_message_search_users", "core_message_search_users",
                                                "core_message_data_for_messagearea_search_users",
                                                "core_message_search_contacts"};

// Moodle reports its errors with status 200 and an exception in the body, so the failure kind has
// to come from the error code: "nopermissions" reads as forbidden, while a code such as
// "somethingelse" reads as a contract failure.
MoodleFake::Reply exceptionReply(const std::string &errorcode)
{
    return MoodleFake::Reply{200, "application/json",
                             R"({"exception":"moodle_exception","errorcode":")" + errorcode + R"(","message":"Отказано"})"};
}

using kelmor::testing::serverError;

// Keeps the order of the users, so comparing the ids also checks how the results are sorted.
QList<qint64> idsOf(const QList<MoodleUser> &users)
{
    QList<qint64> ids;
    for (const MoodleUser &user : users)
        ids.append(user.id);
    return ids;
}

class MoodlePeopleTest : public kelmor::testing::MoodleFixture {
protected:
    void SetUp() override
    {
        MoodleFixture::SetUp();
        // Every test starts signed in, as the calls need a session. Tests that call SetUp again by
        // hand get a new sign-in with it.
        signIn();
    }
    // Only these of the four search functions are allowed.
    void allowSearch(const std::vector<std::string> &allowed)
    {
        // Only takes permissions away. A function withdrawn by an earlier call stays withdrawn, so
        // a different set needs a site that was set up anew.
        for (const std::string &function : kSearchFunctions) {
            if (std::find(allowed.begin(), allowed.end(), function) == allowed.end())
                moodle->disallow(function);
        }
    }
    std::vector<std::string> calledFunctions() const
    {
        std::vector<std::string> names;
        // The site information request is left out, so the lists name just the functions that the
        // search itself chose.
        for (const MoodleFake::Call &call : moodle->calls()) {
            if (call.function != "core_webservice_get_site_info")
                names.push_back(call.function);
        }
        return names;
    }
    // A list that was never stored comes back as null, on which a lookup by name gives null again
    // and contains() gives false, so the calling check fails plainly instead of throwing.
    Json bucket(const QString &name) { return storedData(name).value_or(Json()); }
};

// --- Models -------------------------------------------------------------------------------

TEST(MoodleUserModel, ReadsFieldsWithTheirFallbacksAndTypeRules)
{
    struct Case {
        const char *name;
        const char *json;
        bool ok;
        QString fullname;
        std::optional<qint64> lastaccess;
        std::optional<QString> picture;
    };
    // A wrong kind is handled in two ways. Text in lastaccess is ignored and the user is still
    // read, while a wrong kind in id, email or isonline fails the whole user. The name falls back
    // from fullname to username and then to "Unknown".
    const Case cases[] = {
        {"username stands in", R"({"id":7,"username":"ivanov"})", true, QStringLiteral("ivanov"), std::nullopt, std::nullopt},
        {"neither name", R"({"id":7})", true, QStringLiteral("Unknown"), std::nullopt, std::nullopt},
        {"lastaccess as text is ignored", R"({"id":7,"fullname":"A","lastaccess":"1700000000"})", true,
         QStringLiteral("A"), std::nullopt, std::nullopt},
        {"whole lastaccess, small picture",
         R"({"id":7,"fullname":"A","lastaccess":1700000000,"profileimageurlsmall":"s.png"})", true, QStringLiteral("A"),
         1700000000, QStringLiteral("s.png")},
        {"id as text", R"({"id":"7"})", false, {}, std::nullopt, std::nullopt},
        {"email as number", R"({"id":7,"email":5})", false, {}, std::nullopt, std::nullopt},
        {"isonline as 1", R"({"id":7,"isonline":1})", false, {}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ModelResult<MoodleUser> user = MoodleUser::fromJson(*json::parse(QByteArray(c.json)));
        ASSERT_EQ(user.isOk(), c.ok);
        // A failed read has no value to compare, so the rows that expect failure end here.
        if (!c.ok)
            continue;
        EXPECT_EQ(user.value().fullname, c.fullname);
        EXPECT_EQ(user.value().lastaccess, c.lastaccess);
        EXPECT_EQ(user.value().profileimageurl, c.picture);
    }
}

TEST(MoodleUserModel, CleanDescriptionIsPlainText)
{
    // Entities are decoded before the last tags go: "&lt;i&gt;" turns into a tag and disappears,
    // and just the quoted words remain. Blanks at the ends are trimmed, including the one that
    // came from &nbsp;. A missing description gives empty text, the same as an empty one.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {std::nullopt, QString()},
        {QString(), QString()},
        {QStringLiteral("<p>a &amp; b&nbsp;</p>"), QStringLiteral("a & b")},
        {QStringLiteral("  <b>&lt;i&gt;</b> &quot;x&quot; &#39;y&#39; "), QStringLiteral("\"x\" 'y'")},
    };
    for (const auto &[description, expected] : cases) {
        MoodleUser user;
        user.description = description;
        EXPECT_EQ(user.cleanDescription(), expected) << description.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(MoodleUserModel, TeacherRolesAreRecognised)
{
    // Only an array of role objects counts, so a lone object, a bare string and an array of
    // strings are all refused. The short name matches in any case, and the display name can decide
    // alone, as "Старший преподаватель" does for a role whose short name is "student". Members of
    // the wrong kind are passed over.
    const std::pair<const char *, bool> cases[] = {
        {R"({"shortname":"editingteacher"})", false},
        {R"("editingteacher")", false},
        {R"(["editingteacher"])", false},
        {R"([{"shortname":"student","name":""}])", false},
        {R"([{"shortname":"student"},{"shortname":"editingteacher","name":""}])", true},
        {R"([{"shortname":"NonEditingTeacher"}])", true},
        {R"([{"shortname":"student","name":"Старший преподаватель"}])", true},
        {R"([{"shortname":5,"name":null}])", false},
    };
    for (const auto &[roles, expected] : cases)
        EXPECT_EQ(PeopleApi::isTeacherRoleList(*json::parse(QByteArray(roles))), expected) << roles;
}

// --- Search -------------------------------------------------------------------------------

TEST_F(MoodlePeopleTest, SearchChoosesTheLookupOrTheFunctionByQueryAndSite)
{
    // Each row gives a query and what the site allows, then the ids found and the exact functions
    // sent. An empty list of functions means that the query was settled without asking the site
    // for users.
    struct Case {
        const char *name;
        QString query;
        std::vector<std::string> allowedSearch;
        bool profiles;
        QList<qint64> ids;
        std::vector<std::string> sent;
        QString firstName;
    };
    // A pasted profile address is searched by the id in its query, in the same way as typed
    // digits.
    const QString profileAddress = QStringLiteral("https://eos.example/user/profile.php?id=3104");
    // An id that can't be looked up still gives a result: with the profile function withdrawn, or
    // with no such user on the site, the user is made from the id alone and named "Пользователь
    // ID: 99999" or the like. With two words both must match, in any case: "смирн" finds 3105 and
    // 5122, and "смирнова МАРИЯ" only 5122.
    const Case cases[] = {
        {"blanks", QStringLiteral("   \t "), kSearchFunctions, true, {}, {}, {}},
        {"an id", QStringLiteral(" 3101 "), kSearchFunctions, true, {3101}, {kUsersByField},
         QStringLiteral("Морозов Дмитрий Алексеевич")},
        {"an address", profileAddress, kSearchFunctions, true, {3104}, {kUsersByField},
         QStringLiteral("Никитина Елена Юрьевна")},
        {"an address without profiles", profileAddress, kSearchFunctions, false, {3104}, {},
         QStringLiteral("Пользователь ID: 3104")},
        {"an unknown id", QStringLiteral("99999"), kSearchFunctions, true, {99999}, {kUsersByField},
         QStringLiteral("Пользователь ID: 99999")},
        {"all allowed", QStringLiteral("Смирн"), kSearchFunctions, true, {3105, 5122},
         {"core_message_message_search_users"}, QStringLiteral("Смирнова Татьяна Николаевна")},
        {"older site", QStringLiteral("смирн"), {"core_message_search_users", "core_message_search_contacts"}, true,
         {3105, 5122}, {"core_message_search_users"}, {}},
        {"message area", QStringLiteral("смирн"), {"core_message_data_for_messagearea_search_users"}, true,
         {3105, 5122}, {"core_message_data_for_messagearea_search_users"}, {}},
        {"contacts only", QStringLiteral("смирн"), {"core_message_search_contacts"}, true, {3105, 5122},
         {"core_message_search_contacts"}, {}},
        {"two words", QStringLiteral("смирнова МАРИЯ"), kSearchFunctions, true, {5122},
         {"core_message_message_search_users"}, QStringLiteral("Смирнова Мария Олеговна")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives every row a new site, because permissions are only ever withdrawn and the call
        // list would carry over. The calls pair up with the framework's own SetUp before the test
        // and TearDown after it.
        TearDown();
        SetUp();
        allowSearch(c.allowedSearch);
        if (!c.profiles)
            moodle->disallow(kUsersByField);
        const MoodleResult<QList<MoodleUser>> found = runTask(client().roomApi<PeopleApi>().searchUsers(c.query));
        // Stops on a failed search, since the checks below take the value out of the result.
        ASSERT_TRUE(found.isOk()) << found.error().toString().toStdString();
        EXPECT_EQ(idsOf(found.value()), c.ids);
        EXPECT_EQ(calledFunctions(), c.sent);
        // An empty name marks a row that doesn't check it. For the row of blanks this also matters
        // for another reason: the result is empty and has no first user.
        if (!c.firstName.isEmpty()) {
            EXPECT_EQ(found.value().first().fullname, c.firstName);
        }
    }
}

// Each search function has its own parameter names, so the same word goes out as "searchtext" to
// one and as "search" to another. The word is lower-cased before it is sent.
TEST_F(MoodlePeopleTest, SearchParametersFollowTheFunction)
{
    allowSearch({"core_message_search_contacts"});
    ASSERT_TRUE(runTask(client().roomApi<PeopleApi>().searchUsers(QStringLiteral("Белов"))).isOk());
    MoodleFake::Call sent = moodle->calls().back();
    EXPECT_EQ(sent.fields.get("searchtext"), "белов");
    EXPECT_EQ(sent.fields.get("onlymycourses"), "0");
    // The contacts search is sent without a user id, whereas the other function below needs the
    // signed-in user's.
    EXPECT_FALSE(sent.fields.has("userid"));

    moodle->allow("core_message_search_users");
    // Starts over with a new site so that a different single function can be left allowed.
    TearDown();
    SetUp();
    allowSearch({"core_message_search_users"});
    ASSERT_TRUE(runTask(client().roomApi<PeopleApi>().searchUsers(QStringLiteral("Белов"))).isOk());
    // The last call is the search itself, as anything needed for signing in comes before it.
    sent = moodle->calls().back();
    EXPECT_EQ(sent.fields.get("userid"), std::to_string(kMoodleUser));
    EXPECT_EQ(sent.fields.get("search"), "белов");
    EXPECT_EQ(sent.fields.get("limitnum"), "50");
}

TEST_F(MoodlePeopleTest, SearchFailuresAndFirstOccurrence)
{
    // A user in both lists comes once, as read from the first.
    moodle->function("core_message_message_search_users", [](const MoodleFake::Call &, const MoodleFake::User &) {
        // The same id appears in both lists under different names, which shows that the contact's
        // entry wins and that the other one isn't merged into it.
        return MoodleFake::Json::parse(
            R"({"contacts":[{"id":3101,"fullname":"Морозов Д. А."}],"noncontacts":[{"id":3101,"fullname":"Другое имя"},{"id":5121,"fullname":"Иванов Павел"}]})");
    });
    MoodleResult<QList<MoodleUser>> found = runTask(client().roomApi<PeopleApi>().searchUsers(QStringLiteral("о")));
    ASSERT_TRUE(found.isOk());
    // Three entries give two users. Contacts come first, then those from the second list that
    // weren't there already.
    EXPECT_EQ(idsOf(found.value()), (QList<qint64>{3101, 5121}));
    EXPECT_EQ(found.value().first().fullname, QStringLiteral("Морозов Д. А."));

    // A lookup refused as forbidden falls back to the word search; a server failure is raised.
    moodle->planReply(kUsersByField, exceptionReply("nopermissions"));
    found = runTask(client().roomApi<PeopleApi>().searchUsers(QStringLiteral("3101")));
    ASSERT_TRUE(found.isOk());
    // One call from the search at the start of the test and one from this fallback; the refused
    // lookup itself goes to another function and isn't counted here.
    EXPECT_EQ(moodle->callCount("core_message_message_search_users"), 2u);
    moodle->planReply(kUsersByField, serverError());
    found = runTask(client().roomApi<PeopleApi>().searchUsers(QStringLiteral("3101")));
    // Unlike a refusal, a server failure doesn't start the word search, so a site in trouble isn't
    // reported as having no such user.
    ASSERT_TRUE(found.isError());
    EXPECT_EQ(found.error().kind(), ApiFailureKind::server);

    allowSearch({});
    // Uses a client made after the functions were withdrawn, so nothing the earlier client held in
    // memory takes part.
    found = runTask(makeClient()->roomApi<PeopleApi>().searchUsers(QStringLiteral("Петров")));
    ASSERT_TRUE(found.isError());
    EXPECT_EQ(found.error().kind(), ApiFailureKind::forbidden);
    // With no search function allowed the user gets a message of the application's own and not a
    // text from Moodle.
    EXPECT_EQ(found.error().message(), QStringLiteral("Сервис Moodle не разрешает поиск пользователей."));
}

// --- Profiles -----------------------------------------------------------------------------

TEST_F(MoodlePeopleTest, ProfilesAreRememberedRecalledAndForgottenByFailureKind)
{
    // The first read succeeds and fills the remembered list that the failing reads below then
    // depend on.
    MoodleResult<std::optional<MoodleUser>> profile = runTask(client().roomApi<PeopleApi>().getUserProfile(3102));
    ASSERT_TRUE(profile.isOk());
    ASSERT_TRUE(profile.value().has_value());
    EXPECT_EQ(profile.value()->department, QStringLiteral("Кафедра информатики"));
    // Keys are kept as text, so the id 3102 appears here as "3102".
    EXPECT_EQ(bucket(QStringLiteral("recent_users"))["order"], Json::parse(R"(["3102"])"));
    EXPECT_EQ(moodle->calls().back().fields.get("values[0]"), "3102");

    struct Case {
        const char *name;
        MoodleFake::Reply reply;
        ApiFailureKind kind; // when the call fails
        bool recalled;
        bool keptAfter;
    };
    // The rows build on each other and their order matters. The profile remembered above survives
    // the first two, is forgotten by the refusal in the third, and so is no longer there for the
    // fourth, where the same server failure that was covered in the first row now surfaces.
    const Case cases[] = {
        {"5xx recalls", serverError(), ApiFailureKind::server, true, true},
        {"another kind keeps", exceptionReply("somethingelse"), ApiFailureKind::contract, false, true},
        {"forbidden forgets", exceptionReply("nopermissions"), ApiFailureKind::forbidden, false, false},
        {"then 5xx finds nothing", serverError(), ApiFailureKind::server, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        moodle->planReply(kUsersByField, c.reply);
        profile = runTask(client().roomApi<PeopleApi>().getUserProfile(3102));
        // A recalled profile comes back as an ordinary success, so the caller doesn't see the
        // failure behind it.
        if (c.recalled) {
            ASSERT_TRUE(profile.isOk());
            EXPECT_EQ(profile.value()->fullname, QStringLiteral("Кузнецова Ольга Петровна"));
        } else {
            ASSERT_TRUE(profile.isError());
            EXPECT_EQ(profile.error().kind(), c.kind);
        }
        // Checks storage after every row, because a contract failure is passed on to the caller
        // and yet leaves the remembered profile in place.
        EXPECT_EQ(bucket(QStringLiteral("recent_users"))["items"].contains("3102"), c.keptAfter);
    }

    // Not found in the reply: nothing, and forgotten.
    ASSERT_TRUE(runTask(client().roomApi<PeopleApi>().getUserProfile(3103)).isOk());
    // A user the site doesn't know is a success without a value, not an error.
    profile = runTask(client().roomApi<PeopleApi>().getUserProfile(424242));
    ASSERT_TRUE(profile.isOk());
    EXPECT_FALSE(profile.value().has_value());
    // Only 3103 is left: 3102 was forgotten after the refusal, and an empty answer adds no entry
    // for 424242.
    EXPECT_EQ(bucket(QStringLiteral("recent_users"))["order"], Json::parse(R"(["3103"])"));
}

TEST_F(MoodlePeopleTest, AnotherUsersProfileIsRefusedAndNotRemembered)
{
    // Makes the site answer a request for 3101 with the profile of 3106.
    moodle->people().answerProfileWith(3101, 3106);
    const MoodleResult<std::optional<MoodleUser>> profile = runTask(client().roomApi<PeopleApi>().getUserProfile(3101));
    ASSERT_TRUE(profile.isError());
    EXPECT_EQ(profile.error().kind(), ApiFailureKind::contract);
    EXPECT_EQ(profile.error().message(), QStringLiteral("Ответ содержит другой профиль."));
    // Refused before anything is remembered. Otherwise a later server failure could show one
    // person's profile under another's id.
    EXPECT_FALSE(storedData(QStringLiteral("recent_users")).has_value());
}

TEST_F(MoodlePeopleTest, AProfileEndingAfterALogoutIsStale)
{
    auto held = moodle->hold(kUsersByField);
    StartedTask<MoodleResult<std::optional<MoodleUser>>> reading(client().roomApi<PeopleApi>().getUserProfile(3101));
    // Logging out only after the request has arrived puts the end of the session in the middle of
    // the read, which is the case under test.
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    scope->beginLogout();
    held->release();
    // A call that outlives its session throws instead of returning an error, so its result can't
    // be mistaken for an answer to the next session.
    EXPECT_THROW(reading.result(), StaleSessionException);
    // The student signs in again so that storage can be looked into; the late profile must not
    // have been written under the same owner.
    scope->activate(kStudent);
    EXPECT_FALSE(storedData(QStringLiteral("recent_users")).has_value());
}

// --- Teachers -----------------------------------------------------------------------------

TEST_F(MoodlePeopleTest, TeachersAreReducedRememberedAndRecalled)
{
    // As with profiles, a good first answer fills the list that the failing reads below fall back
    // on.
    MoodleResult<QList<MoodleUser>> teachers = runTask(client().roomApi<PeopleApi>().getCourseTeachers(2102));
    ASSERT_TRUE(teachers.isOk());
    EXPECT_EQ(idsOf(teachers.value()), (QList<qint64>{3102, 3103}));
    const MoodleFake::Call sent = moodle->calls().back();
    // Roles are requested because they decide who is a teacher, although they aren't kept
    // afterwards.
    EXPECT_EQ(sent.fields.get("options[0][value]"), "id,fullname,profileimageurl,lastaccess,roles");
    const Json remembered = bucket(QStringLiteral("course_teachers"))["items"]["2102"];
    ASSERT_EQ(remembered.size(), 2u);
    // Collects the keys of the first entry in stored order. Comparing them as a list shows that
    // nothing beyond these four members is remembered, and that Json keeps the order in which they
    // were written.
    std::vector<std::string> keys;
    for (auto it = remembered[0].begin(); it != remembered[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "fullname", "profileimageurl", "lastaccess"}));

    struct Case {
        const char *name;
        MoodleFake::Reply reply;
        bool fails;
        QList<qint64> ids;
        bool keptAfter;
    };
    // Again each row starts from what the previous one left. Teachers are more forgiving than
    // profiles: a contract failure or a refusal gives an empty list and no error. The refusal also
    // forgets the course, so the last server failure has nothing to recall and is raised.
    const Case cases[] = {
        {"5xx recalls", serverError(), false, {3102, 3103}, true},
        {"a contract failure is empty", exceptionReply("codingerror"), false, {}, true},
        {"forbidden is empty and forgets", exceptionReply("nopermissions"), false, {}, false},
        {"then 5xx fails", serverError(), true, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        moodle->planReply("core_enrol_get_enrolled_users", c.reply);
        teachers = runTask(client().roomApi<PeopleApi>().getCourseTeachers(2102));
        ASSERT_EQ(teachers.isError(), c.fails);
        // An error has no list to compare, so the ids are checked only where the row expects
        // success.
        if (!c.fails) {
            EXPECT_EQ(idsOf(teachers.value()), c.ids);
        }
        EXPECT_EQ(bucket(QStringLiteral("course_teachers"))["items"].contains("2102"), c.keptAfter);
    }
}

// --- Remembered-recent lists --------------------------------------------------------------

TEST_F(MoodlePeopleTest, BucketsTrimTheOldestAndMoveARememberedKeyToTheEnd)
{
    // The bucket is driven directly with short keys, which shows its rules apart from the profiles
    // and teachers that use it.
    ElearningApiClient &api = client();
    // Four keys into a bucket of three: writing "4" pushes out "1", the oldest, and leaves "2",
    // "3" and "4".
    for (int i = 1; i <= 4; ++i)
        runTask(api.rememberRecent(QStringLiteral("b"), QString::number(i), Json(i), 3));
    Json data = bucket(QStringLiteral("b"));
    EXPECT_EQ(data["order"], Json::parse(R"(["2","3","4"])"));
    // The order list and the items have to be trimmed together, or the dropped value would stay in
    // storage with nothing pointing to it.
    EXPECT_FALSE(data["items"].contains("1"));

    // Remembering a known key replaces its value and makes it the newest, so "2" moves behind "4"
    // and the size stays at three.
    runTask(api.rememberRecent(QStringLiteral("b"), QStringLiteral("2"), Json("again"), 3));
    data = bucket(QStringLiteral("b"));
    EXPECT_EQ(data["order"], Json::parse(R"(["3","4","2"])"));
    EXPECT_EQ(runTask(api.recallRecent(QStringLiteral("b"), QStringLiteral("2"))), Json("again"));

    // Remembering no value is how a key is forgotten. It disappears from the order list, and
    // recalling it gives nothing.
    runTask(api.rememberRecent(QStringLiteral("b"), QStringLiteral("3"), std::nullopt));
    EXPECT_EQ(bucket(QStringLiteral("b"))["order"], Json::parse(R"(["4","2"])"));
    EXPECT_EQ(runTask(api.recallRecent(QStringLiteral("b"), QStringLiteral("3"))), std::nullopt);
    // A bucket that was never written behaves like one without the key.
    EXPECT_EQ(runTask(api.recallRecent(QStringLiteral("none"), QStringLiteral("3"))), std::nullopt);

    // Two quick writes to one bucket are both kept.
    StartedTask<void> first(api.rememberRecent(QStringLiteral("c"), QStringLiteral("1"), Json(1)));
    // Started before the first write has finished. Each write reads the bucket, changes it and
    // stores it whole, so without taking turns the second would overwrite the first one's key.
    StartedTask<void> second(api.rememberRecent(QStringLiteral("c"), QStringLiteral("2"), Json(2)));
    first.result();
    second.result();
    EXPECT_EQ(bucket(QStringLiteral("c"))["order"], Json::parse(R"(["1","2"])"));

    // A write after the session ended does nothing and does not fail.
    scope->beginLogout();
    // Completes normally after the logout, unlike the reads above that throw, so a caller needn't
    // handle the end of a session just to remember something.
    runTask(api.rememberRecent(QStringLiteral("c"), QStringLiteral("3"), Json(3)));
    // Key "1" is stored at this point, yet it isn't handed out while no session is active.
    EXPECT_EQ(runTask(api.recallRecent(QStringLiteral("c"), QStringLiteral("1"))), std::nullopt);
    scope->activate(kStudent);
    // After the new sign-in the bucket is as it was before the logout, without the "3" written in
    // between.
    EXPECT_EQ(bucket(QStringLiteral("c"))["order"], Json::parse(R"(["1","2"])"));
}

TEST_F(MoodlePeopleTest, SixtyProfilesAreKept)
{
    ElearningApiClient &api = client();
    // One key more than the limit of 60 passed here, so exactly one entry, the first, has to go.
    for (int i = 1; i <= 61; ++i)
        runTask(api.rememberRecent(QStringLiteral("recent_users"), QString::number(i), Json::object(), 60));
    const Json data = bucket(QStringLiteral("recent_users"));
    EXPECT_EQ(data["order"].size(), 60u);
    EXPECT_EQ(data["order"].front(), "2");
    EXPECT_EQ(data["items"].size(), 60u);
}

// --- Private files ------------------------------------------------------------------------

TEST_F(MoodlePeopleTest, ContextIdComesFromOneProbeThenFromThePreference)
{
    // Nothing is known about the user's context at first, so this call has to find the id with a
    // probe of the upload address before it can list the files.
    MoodleResult<QList<Json>> files = runTask(client().roomApi<FilesApi>().getPrivateFiles());
    ASSERT_TRUE(files.isOk()) << files.error().toString().toStdString();
    ASSERT_EQ(files.value().size(), 2);
    EXPECT_EQ(files.value().first()["filename"], "Курсовая работа (черновик).docx");
    // The id from the probe is kept as a preference, and the second listing below takes it from
    // there.
    EXPECT_EQ(preferences->getInt(moodle_keys::contextId), 84512);
    files = runTask(client().roomApi<FilesApi>().getPrivateFiles());
    ASSERT_TRUE(files.isOk());
    const std::vector<MoodleFake::Call> sent = moodle->calls();
    EXPECT_EQ(moodle->callCount("core_files_get_files"), 2u);
    // Compares the parameters as an ordered list, so an additional, missing or moved one fails.
    // The empty filename is sent on purpose along with the rest, and 84512 is the id that the
    // probe brought.
    EXPECT_EQ(sent.back().fields.list,
              (std::vector<std::pair<std::string, std::string>>{
                  {"wstoken", moodle->tokenFor("sokolova.av")}, {"wsfunction", "core_files_get_files"},
                  {"moodlewsrestformat", "json"}, {"contextid", "84512"}, {"component", "user"},
                  {"filearea", "private"}, {"itemid", "0"}, {"filepath", "/"}, {"filename", ""}}));

    // The stored preference is used as it stands; no upload.
    ASSERT_TRUE(runTask(preferences->setInt(moodle_keys::contextId, 777)).isOk());
    // The value differs from the one the site gives out, so getting 777 back proves that the
    // preference was read and that no new probe replaced it.
    EXPECT_EQ(runTask(client().roomApi<FilesApi>().getUserContextId()).value(), 777);
}

TEST_F(MoodlePeopleTest, ProbeRepliesWithoutAContextIdStoreNothing)
{
    struct Case {
        const char *name;
        MoodleFake::Reply reply;
        ApiFailureKind kind;
        QString message;
    };
    // Shared by the rows in which the reply is valid JSON but holds no usable id. Rows with an
    // empty message check the failure kind alone.
    const QString noContext = QStringLiteral("Moodle не вернул context ID пользователя.");
    // The probe must answer with a list whose first entry has a numeric contextid. An object with
    // the right member, an empty list and an id given as text are all refused, the last one
    // without any conversion.
    const Case cases[] = {
        {"an object", {200, "application/json", R"({"contextid":84512})"}, ApiFailureKind::contract, noContext},
        {"an empty list", {200, "application/json", "[]"}, ApiFailureKind::contract, noContext},
        {"a text id", {200, "application/json", R"([{"contextid":"84512"}])"}, ApiFailureKind::contract, noContext},
        {"not JSON", {200, "text/html", "<html>"}, ApiFailureKind::contract, {}},
        {"a 502", {502, "text/html", "Bad gateway"}, ApiFailureKind::server, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Planned by path and not by function name, because the probe goes to the upload address
        // and not through the web service functions.
        moodle->planReply("/webservice/upload.php", c.reply);
        const MoodleResult<QList<Json>> files = runTask(client().roomApi<FilesApi>().getPrivateFiles());
        ASSERT_TRUE(files.isError());
        EXPECT_EQ(files.error().kind(), c.kind);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(files.error().message(), c.message);
        }
        // Checked in every row, because an id stored after a bad reply would be used by all later
        // listings without another probe.
        EXPECT_FALSE(preferences->getInt(moodle_keys::contextId).has_value());
    }
    // Without a context id the listing isn't attempted, so the site never saw a request for files.
    EXPECT_EQ(calls("core_files_get_files"), 0u);
}

TEST_F(MoodlePeopleTest, AProbeEndingAfterALogoutStoresNoContextId)
{
    // Gets the token beforehand, so the logout below falls into the probe itself and not into the
    // sign-in that would otherwise come first.
    ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    auto held = moodle->hold("/webservice/upload.php");
    StartedTask<MoodleResult<std::optional<qint64>>> probing(client().roomApi<FilesApi>().getUserContextId());
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    scope->beginLogout();
    held->release();
    EXPECT_THROW(probing.result(), StaleSessionException);
    // The held reply did bring an id, but it belongs to a session that has ended, so the
    // preference stays unset.
    EXPECT_FALSE(preferences->getInt(moodle_keys::contextId).has_value());
}

TEST_F(MoodlePeopleTest, PrivateFilesAndInformationAreServedOffline)
{
    // The two successful reads fill the remembered copies that the server failures below are
    // covered with.
    ASSERT_TRUE(runTask(client().roomApi<FilesApi>().getPrivateFiles()).isOk());
    const MoodleResult<Json> info = runTask(client().roomApi<FilesApi>().getPrivateFilesInfo());
    ASSERT_TRUE(info.isOk());
    EXPECT_EQ(info.value()["filecount"], 2);

    moodle->planReply("core_files_get_files", serverError());
    moodle->planReply("core_user_get_private_files_info", serverError());
    // A server failure is hidden behind the remembered list, so the result is a success with the
    // same two files.
    const MoodleResult<QList<Json>> files = runTask(client().roomApi<FilesApi>().getPrivateFiles());
    ASSERT_TRUE(files.isOk());
    EXPECT_EQ(files.value().size(), 2);
    // Compared with the earlier answer and not with a fixed size, so the check doesn't depend on
    // what the fake site holds.
    EXPECT_EQ(runTask(client().roomApi<FilesApi>().getPrivateFilesInfo()).value()["filesize"], info.value()["filesize"]);

    // A denial is raised, never recalled; a reply without files is a contract failure.
    moodle->planReply("core_files_get_files", exceptionReply("nopermissions"));
    // A list is still remembered at this point, so the error shows that a refusal doesn't fall
    // back on it.
    EXPECT_EQ(runTask(client().roomApi<FilesApi>().getPrivateFiles()).error().kind(), ApiFailureKind::forbidden);
    moodle->planReply("core_files_get_files", MoodleFake::Reply{200, "application/json", R"({"parents":[]})"});
    const MoodleResult<QList<Json>> missing = runTask(client().roomApi<FilesApi>().getPrivateFiles());
    ASSERT_TRUE(missing.isError());
    // The reply is valid JSON and lacks only the files member. It isn't read as an empty list,
    // which would tell the user that the files are gone.
    EXPECT_EQ(missing.error().message(), QStringLiteral("Moodle не вернул список личных файлов."));

    // A remembered list keeps only its objects.
    runTask(client().rememberRecent(QStringLiteral("private_files"), QStringLiteral("files"),
                                    Json::parse(R"([{"filename":"a"},"junk"])"), 2));
    moodle->planReply("core_files_get_files", serverError());
    // Two entries were stored and one was a plain string. It's left out when the list is recalled,
    // so a damaged entry doesn't cost the user the whole list.
    EXPECT_EQ(runTask(client().roomApi<FilesApi>().getPrivateFiles()).value().size(), 1);
}

TEST_F(MoodlePeopleTest, AddingAPrivateFileSendsTheDraftId)
{
    const MoodleResult<bool> added = runTask(client().roomApi<FilesApi>().addPrivateFile(100000007));
    ASSERT_TRUE(added.isOk());
    // Exactly one draft, with its id unchanged, has reached the site.
    EXPECT_EQ(moodle->people().addedDrafts(), std::vector<std::int64_t>{100000007});
    const MoodleResult<bool> refused = runTask(client().roomApi<FilesApi>().addPrivateFile(-3));
    ASSERT_TRUE(refused.isError());
    // A negative id is reported as a validation failure, a kind apart from the contract and server
    // failures that the replies above lead to.
    EXPECT_EQ(refused.error().kind(), ApiFailureKind::validation);
}

} // namespace
