// The user profile and the teacher lookup over the real application and the fake Moodle
// site: what they show, the session they belong to, the lookup's stages and the picks it
// remembers.

#include "moodle_screens.h"

#include "core/auth/session_scope.h"
#include "features/elearning/client/elearning_api_client.h"
#include "core/navigation/routes.h"
#include "features/elearning/people/teacher_lookup.h"
#include "features/elearning/people/teacher_lookup_controller.h"
#include "features/elearning/people/user_profile_controller.h"
#include "features/eos_bridge/eos_bridge_notifier.h"
#include "sandbox/services/moodle_people.h"
#include "support/looks.h"

#include <map>

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::Literals::StringLiterals;
using sandbox::MoodleFake;

namespace {

// Taken from the rule under test so that the cases follow its threshold. It is subtracted from
// timestamps in seconds, and the dates expected below fit a value of 365 days.
constexpr qint64 kLookupYear = teacher_lookup::kAbandonedAfter;

// Builds a user with nothing set but the last access. An empty optional stands for a site that
// does not tell it, which the rules treat differently from 0, a user who never signed in.
MoodleUser userSeen(std::optional<qint64> lastaccess)
{
    MoodleUser user;
    user.lastaccess = lastaccess;
    return user;
}

// The site's people as a test wants them: profiles by id, and a user search over them.
class PeopleScreensTest : public MoodleScreensTest {
protected:
    // The base set-up has to run first, because the clock read here is the fixture's scheduler.
    void SetUp() override
    {
        MoodleScreensTest::SetUp();
        // Moodle's timestamps are whole seconds, so the scheduler's microseconds are divided down.
        // Last accesses in the tests are offsets from this value, not from the machine's clock.
        now = scheduler->now().microsecondsSinceEpoch() / 1000000;
    }

    // Adds a user or replaces the one with the same id, then publishes the change at once. An
    // absent last access or an empty department leaves the key out of the JSON altogether, so the
    // app sees a missing field rather than a null or an empty string.
    void person(qint64 id, const std::string &fullname, std::optional<qint64> lastaccess, const std::string &department = {})
    {
        Json user{{"id", id}, {"fullname", fullname}, {"email", "u" + std::to_string(id) + "@kelmor-univ.example"}};
        if (lastaccess)
            user["lastaccess"] = *lastaccess;
        if (!department.empty())
            user["department"] = department;
        people[id] = user;
        installPeople();
    }

    // Registers both handlers over a copy of the map, so a later edit of `people` stays invisible
    // to the site until this is called again. `person` does so itself; a test that writes to the
    // map directly has to call it.
    void installPeople()
    {
        const std::map<qint64, Json> known = people;
        // Answers for the first requested value and takes it as a user id without looking at the
        // field name. An unknown id gives an empty array, not an error, which is how a vanished
        // account looks to the app.
        moodle->function("core_user_get_users_by_field", [known](const MoodleFake::Call &call, const MoodleFake::User &) {
            Json found = Json::array();
            const auto it = known.find(std::stoll(call.fields.get("values[0]").value_or("0")));
            if (it != known.end())
                found.push_back(it->second);
            return found;
        });
        moodle->function("core_message_message_search_users", [known](const MoodleFake::Call &call, const MoodleFake::User &) {
            // Matching is a case-insensitive substring test, done in QString so that Cyrillic is
            // lowered too. It is deliberately loose: a surname that is the beginning of another
            // finds both people, and the lookup has to tell them apart itself.
            const QString word = QString::fromStdString(call.fields.get("search").value_or("")).toLower();
            Json users = Json::array();
            for (const auto &[id, user] : known) {
                if (QString::fromStdString(user["fullname"].get<std::string>()).toLower().contains(word))
                    users.push_back(user);
            }
            // Matches are reported as non-contacts, with the contacts list present but empty.
            return Json{{"contacts", Json::array()}, {"noncontacts", users}};
        });
    }

    // The stored course catalogue the bridge reads: courses with contacts (name, user id).
    void catalogue(const QList<std::pair<qint64, QList<std::pair<QString, qint64>>>> &courses, qint64 hiddenCourse = 0)
    {
        Json list = Json::array();
        for (const auto &[courseId, contacts] : courses) {
            Course course;
            course.id = courseId;
            course.fullname = u"Курс "_s + QString::number(courseId);
            // The default of 0 hides nothing, since no course in these tests has that id.
            course.hidden = courseId == hiddenCourse;
            for (const auto &[name, userId] : contacts) {
                // A user id of 0 produces a contact with a name but an empty address, the case
                // where the lookup cannot learn whose account it is.
                course.contacts.append(CourseContact{
                    userId > 0 ? u"https://eos.kelmor-univ.ru/user/profile.php?id="_s + QString::number(userId) : QString(), name});
            }
            list.push_back(course.toJson());
        }
        // This changes the stored catalogue only. A test that has already run a lookup also
        // invalidates eosBridgeProvider, so that the bridge reads the new one.
        writeMetadata(EosBridgeNotifier::catalogKey, Json{{"courses", list}});
    }

    // The course's teachers as "core_enrol_get_enrolled_users" lists them.
    void teachers(qint64 courseId, const QList<qint64> &ids)
    {
        // Each listed id gets the editing teacher role, so the answer contains no students to
        // filter out.
        Json members = Json::array();
        for (const qint64 id : ids)
            members.push_back(Json{{"id", id}, {"roles", Json::array({Json{{"shortname", "editingteacher"}}})}});
        moodle->people().setEnrolments(courseId, members);
    }

    // Opens the lookup and waits until it has settled: the profile on top, or its own end.
    TeacherLookupController *lookUp(const QString &name)
    {
        // EXPECT is used instead of ASSERT because the function returns a value, which gtest's
        // fatal assertions do not allow.
        EXPECT_TRUE(TeacherLookupController::open(*container, name));
        TeacherLookupController *lookup = top<TeacherLookupController>();
        EXPECT_NE(lookup, nullptr);
        // The top of the navigator is read afresh on each poll, because a successful lookup is
        // replaced by the profile and the first pointer may then be gone. "running" and "opening"
        // are the passing stages; any other stage counts as settled.
        EXPECT_TRUE(settle([&]() {
            (void)harness->grab();
            return navigator->currentRoute() == routes::userProfile
                   || (top<TeacherLookupController>() && top<TeacherLookupController>()->stage() != u"running"_s
                       && top<TeacherLookupController>()->stage() != u"opening"_s);
        }));
        // Null when the profile has taken the lookup's place, so tests expecting a list or a
        // message assert on the pointer first.
        return top<TeacherLookupController>();
    }

    // The profile on top, or 0.
    qint64 openedProfile()
    {
        UserProfileController *profile = top<UserProfileController>();
        return profile ? profile->userId() : 0;
    }

    // Reads the storage, not a controller, so it shows what would outlast the page. Empty means
    // that nothing is stored under the key.
    std::optional<Json> choices() { return storedData(teacher_lookup::kChoicesKey); }

    // The source the site's handlers are copied from; see installPeople.
    std::map<qint64, Json> people;
    qint64 now = 0;
};

} // namespace

// Checks the lookup's pure rules with a fixed date, without the application or the site.
TEST(TeacherLookupRulesTest, AbandonedLikelyAndOrder)
{
    const DateTime now = DateTime::local(2024, 10, 16, 12, 0);
    const qint64 t = now.microsecondsSinceEpoch() / 1000000;
    // The pair around the threshold differs by two minutes. 365 days before noon on 16.10.2024 is
    // noon on 17.10.2023, so 11:59 that day is abandoned and 12:01 is not, while the text shows
    // the same date for both. Zero and negative times both read as never signed in; a missing time
    // gives no text and is not abandoned.
    const struct {
        std::optional<qint64> lastaccess;
        bool abandoned;
        QString lastSeen;
    } cases[] = {
        {std::nullopt, false, QString()},
        {0, true, u"Не заходил в ЭОС"_s},
        {-5, true, u"Не заходил в ЭОС"_s},
        {t - kLookupYear - 60, true, u"Был в ЭОС 17.10.2023"_s}, // 2024 is a leap year
        {t - kLookupYear + 60, false, u"Был в ЭОС 17.10.2023"_s},
        {t - 86400, false, u"Был в ЭОС 15.10.2024"_s},
    };
    for (const auto &c : cases) {
        // -999 labels the case without a last access and equals none of the other values in the
        // table.
        SCOPED_TRACE(c.lastaccess.value_or(-999));
        EXPECT_EQ(teacher_lookup::isAbandonedAccount(userSeen(c.lastaccess), now), c.abandoned);
        EXPECT_EQ(teacher_lookup::lastSeenText(userSeen(c.lastaccess)), c.lastSeen);
    }

    MoodleUser hidden = userSeen(std::nullopt);
    hidden.id = 1;
    MoodleUser recent = userSeen(t - 100);
    recent.id = 2;
    MoodleUser old = userSeen(t - 2 * kLookupYear);
    old.id = 3;
    MoodleUser never = userSeen(0);
    never.id = 4;
    // The input order differs from the expected one in every position but that of none being
    // already sorted by chance: latest access first, then the two-year-old one, then 0, and the
    // unknown access last, behind even a user who never signed in.
    const QList<MoodleUser> sorted = teacher_lookup::byRecentActivity({hidden, never, old, recent});
    EXPECT_EQ((QList<qint64>{sorted[0].id, sorted[1].id, sorted[2].id, sorted[3].id}), (QList<qint64>{2, 3, 4, 1}));
    // An account is likely when it is the single one not abandoned. Here 2 is in use while 3 and 4
    // are not. Below, a hidden access counts as in use, which makes two candidates and so no
    // answer, and two abandoned accounts leave no candidate at all.
    EXPECT_EQ(teacher_lookup::likelyTeacherAccount({old, recent, never}, now)->id, 2);
    EXPECT_FALSE(teacher_lookup::likelyTeacherAccount({hidden, recent}, now)) << "a hidden last access is no sign of abandonment";
    EXPECT_FALSE(teacher_lookup::likelyTeacherAccount({old, never}, now));

    MoodleUser described = userSeen(t - 100);
    described.department = u"  Кафедра информатики "_s;
    described.email = u"a@b.example"_s;
    // The parts are joined in a fixed order and the department loses its outer spaces. 100 seconds
    // before noon is still 16.10.2024.
    EXPECT_EQ(teacher_lookup::subtitleOf(described, true, now), u"Скорее всего · Был в ЭОС 16.10.2024 · Кафедра информатики · a@b.example"_s);
    EXPECT_EQ(teacher_lookup::subtitleOf(described, false, now), u"Был в ЭОС 16.10.2024 · Кафедра информатики · a@b.example"_s);
    // A hidden profile gets its own text, and the "likely" prefix is left out even though the flag
    // is set.
    EXPECT_EQ(teacher_lookup::subtitleOf(hidden, true, now), u"Профиль скрыт"_s);
    EXPECT_EQ(teacher_lookup::surnameOf(u"  Морозов Д.А."_s), u"Морозов"_s);
    // The id must come from the parameter called exactly "id", wherever it stands: "course=5"
    // before it is passed over, and "uid=3101" in the next check does not count although it ends
    // in the same characters.
    EXPECT_EQ(teacher_lookup::userIdOfProfileUrl(u"https://eos/user/view.php?course=5&id=3101"_s), 3101);
    EXPECT_FALSE(teacher_lookup::userIdOfProfileUrl(u"https://eos/user/profile.php?uid=3101"_s));
    MoodleUser pictured;
    pictured.profileimageurl = u"https://eos/theme/image.php/boost/core/1/u/f1"_s;
    EXPECT_FALSE(teacher_lookup::hasOwnPicture(pictured)) << "Moodle's default picture";
}

// Walks one application through the lookup's stages in turn. The site's call counters add up over
// the whole test, so each count below includes the lookups before it.
TEST_F(PeopleScreensTest, TheLookupStagesGoFromCourseContactsToTeachersToTheSiteSearch)
{
    showApp();
    const std::string enrolled = "core_enrol_get_enrolled_users";
    const std::string search = "core_message_message_search_users";
    person(3101, "Морозов Дмитрий Алексеевич", now - 100);
    person(3102, "Кузнецова Ольга Петровна", now - 100);
    // This surname is the beginning of the previous person's, which the site search below relies
    // on.
    person(3120, "Кузнецов Олег Павлович", now - 100);

    // A course contact of that name: stages 2 and 3 never run.
    catalogue({{2101, {{u"Морозов Дмитрий Алексеевич"_s, 3101}}}, {2102, {{u"Кузнецова Ольга Петровна"_s, 3102}}}});
    // The name carries initials while the contact has the full name, so this also covers matching
    // one against the other.
    lookUp(u"Морозов Д. А."_s);
    EXPECT_EQ(openedProfile(), 3101);
    EXPECT_EQ(moodle->callCount(enrolled), 0u);
    EXPECT_EQ(moodle->callCount(search), 0u);
    EXPECT_FALSE(choices()) << "a single account is not remembered";
    // Takes the profile off so that the next lookup opens from the page below it.
    navigator->pop();

    // A contact without an id in its address is skipped; the visible courses' teachers are
    // asked, one failing course (a course the site does not know) among them.
    catalogue({{2101, {{u"Кузнецова Ольга Петровна"_s, 0}}}, {2102, {}}, {2199, {}}, {2104, {}}}, 2104);
    // Of the four courses this one alone has a matching teacher.
    teachers(2102, {3102});
    container->invalidate(eosBridgeProvider); // rebuilt from the new catalogue
    lookUp(u"Кузнецова О. П."_s);
    EXPECT_EQ(openedProfile(), 3102);
    // The three calls are for 2101, 2102 and 2199. The failure of the last does not spoil the
    // match found in 2102, and 2104 is hidden.
    EXPECT_EQ(moodle->callCount(enrolled), 3u) << "the hidden course is not asked";
    EXPECT_EQ(moodle->callCount(search), 0u);
    navigator->pop();

    // Nobody in the courses: the site's search by surname; "Кузнецов" does not match
    // "Кузнецова", nor the other way round.
    catalogue({});
    container->invalidate(eosBridgeProvider);
    lookUp(u"Кузнецов О.П."_s);
    // The site returns both 3102 and 3120 for the searched word, as it is a substring of both
    // names. The profile opens without a list, so the lookup has dropped 3102 by comparing whole
    // surnames.
    EXPECT_EQ(openedProfile(), 3120);
    // Ends up with the word of the last search call; staying empty would mean that no search was
    // made.
    std::optional<std::string> asked;
    for (const MoodleFake::Call &call : moodle->calls()) {
        if (call.function == search)
            asked = call.fields.get("search");
    }
    EXPECT_EQ(asked, std::optional<std::string>("кузнецов")) << "the surname alone";
    navigator->pop();

    TeacherLookupController *nobody = lookUp(u"Сидоров И. И."_s);
    ASSERT_NE(nobody, nullptr);
    // An empty search is a final answer, kept apart from a failed one: no button to repeat it is
    // offered.
    EXPECT_EQ(nobody->stage(), u"notFound"_s);
    EXPECT_EQ(text(u"lookupMessageText"_s), u"Преподаватель не найден в ЭОС. Возможно, у него нет учётной записи в портале."_s);
    EXPECT_FALSE(shows(u"retryButton"_s));
    navigator->pop();

    // The search fails: the message with "Повторить", which searches again.
    moodle->planReply(search, MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"});
    TeacherLookupController *failed = lookUp(u"Кузнецов О.П."_s);
    ASSERT_NE(failed, nullptr);
    // A 503 from the site must not be mistaken for "nobody found", since that would tell the user
    // the teacher has no account.
    EXPECT_EQ(failed->stage(), u"failed"_s);
    EXPECT_EQ(text(u"lookupMessageText"_s), u"Не удалось найти преподавателя в ЭОС. Проверьте подключение к интернету."_s);
    click(item(u"retryButton"_s));
    // No second reply is planned, so the repeated search reaches the ordinary handler and finds
    // 3120.
    ASSERT_TRUE(settle([&]() { return navigator->currentRoute() == routes::userProfile; }));
    EXPECT_EQ(openedProfile(), 3120);
}

// Follows one name that fits two accounts through the automatic choice, the list, the stored pick
// and a stored pick that has gone stale.
TEST_F(PeopleScreensTest, OfSeveralAccountsTheRememberedOrTheOnlyActiveOneOpensElseThePickIsRemembered)
{
    showApp();
    const QString name = u"Морозов Д. А."_s;
    // Publishes both accounts again with new last accesses, which turns the same name from a clear
    // case into an ambiguous one.
    const auto two = [&](qint64 firstSeen, qint64 secondSeen) {
        person(3101, "Морозов Дмитрий Алексеевич", firstSeen, "Кафедра информатики");
        person(3150, "Морозов Денис Андреевич", secondSeen);
    };
    catalogue({{2101, {{u"Морозов Дмитрий Алексеевич"_s, 3101}}}, {2102, {{u"Морозов Денис Андреевич"_s, 3150}}}});

    // One account unused for two years: the other opens, nothing is remembered.
    two(now - 2 * kLookupYear, now - 30 * 86400);
    lookUp(name);
    // 3101 was last seen 730 days ago and 3150 thirty days ago, so one candidate remains. The
    // choice follows from the accounts' activity and can be worked out again, unlike a user's
    // pick.
    EXPECT_EQ(openedProfile(), 3150);
    EXPECT_FALSE(choices());
    navigator->pop();

    // Both in use: the list, the more recent first and "Скорее всего".
    two(now - 86400, now - 30 * 86400);
    TeacherLookupController *lookup = lookUp(name);
    ASSERT_NE(lookup, nullptr);
    // One day and thirty days are both within the threshold, so the rules cannot decide and the
    // user is asked.
    ASSERT_EQ(lookup->stage(), u"list"_s);
    ASSERT_EQ(lookup->accounts().size(), 2);
    EXPECT_EQ(lookup->accounts()[0].id, 3101);
    // The date is one day before the fixture's clock, and the "likely" mark goes to the first row
    // alone.
    EXPECT_TRUE(lookup->accountList()[0].toMap().value(u"subtitle"_s).toString().startsWith(u"Скорее всего · Был в ЭОС 15.10.2024"_s));
    EXPECT_FALSE(lookup->accountList()[1].toMap().value(u"subtitle"_s).toString().contains(u"Скорее всего"_s));
    EXPECT_TRUE(shows(u"account1"_s));
    keepScreenshot(harness->grab(), u"teacher-lookup-list"_s);
    // Picked by keyboard: the pick is stored and its profile takes the lookup's place.
    harness->window().requestActivate();
    // Focus goes to the list itself. Down then moves from the first row to the second, 3150, which
    // is not the suggested account, so the stored value can only come from the pick.
    item(u"lookupAccounts"_s)->forceActiveFocus();
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    // Waits for both effects, the opened profile and the stored pick, so that the checks below do
    // not depend on which comes first.
    ASSERT_TRUE(settle([&]() { return openedProfile() == 3150 && choices().has_value(); }));
    EXPECT_EQ(navigator->depth(), 1) << "the profile replaced the lookup";
    // The key is the name as it was looked up, with initials, not the full name of the account.
    EXPECT_EQ(*choices(), (Json{{name.toStdString(), 3150}}));
    navigator->pop();

    // The next lookup of the name goes straight to the remembered account.
    lookUp(name);
    // 3101 is still the more recently used account, so opening 3150 shows that the stored pick
    // goes before the activity rules.
    EXPECT_EQ(openedProfile(), 3150);
    navigator->pop();

    // A remembered account no longer found is forgotten before the other rules apply.
    writeMetadata(teacher_lookup::kChoicesKey, Json{{name.toStdString(), 9999}, {"Другой И. И.", 42}});
    lookup = lookUp(name);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->stage(), u"list"_s);
    // The site knows no user 9999, so the entry is removed and the list comes up again. The entry
    // of the other name has to survive, which means that the map is edited and not cleared.
    EXPECT_EQ(*choices(), (Json{{"Другой И. И.", 42}}));
}

// A lookup is bound to the session it began in. Signing in again starts a different session, and
// answers to the old one must neither move the page on nor touch the storage.
TEST_F(PeopleScreensTest, ASessionChangeDuringTheLookupShowsTheEndedPageAndWritesNothingForTheNextOwner)
{
    showApp();
    catalogue({{2101, {{u"Морозов Дмитрий Алексеевич"_s, 3101}}}, {2102, {{u"Морозов Денис Андреевич"_s, 3150}}}});
    person(3101, "Морозов Дмитрий Алексеевич", now - 86400);
    person(3150, "Морозов Денис Андреевич", now - 30 * 86400);
    // An account that does not exist is stored on purpose: a lookup that carried on after the
    // change would remove this entry, as the previous test shows, and so give itself away.
    writeMetadata(teacher_lookup::kChoicesKey, Json{{"Морозов Д. А.", 9999}});
    // Keeps the profile requests waiting until release(), so that the session change falls in the
    // middle of the lookup. Waiting for an arrival first makes sure that a request is really under
    // way.
    const auto hold = moodle->hold("core_user_get_users_by_field");
    ASSERT_TRUE(TeacherLookupController::open(*container, u"Морозов Д. А."_s));
    TeacherLookupController *lookup = top<TeacherLookupController>();
    ASSERT_TRUE(settle([&]() { return hold->arrived() >= 1; }));

    // Another sign-in while the profiles are on their way.
    runTask(container->get(authManagerNotifierProvider).logout());
    ASSERT_TRUE(runTask(container->get(authManagerNotifierProvider).login(kLogin, kPassword, true)));
    hold->release();
    ASSERT_TRUE(settle([&]() { return shows(u"expiredRoutePage"_s); }));
    EXPECT_EQ(text(u"expiredRouteText"_s), u"Сеанс завершён. Откройте профиль заново."_s);
    EXPECT_EQ(top<TeacherLookupController>(), lookup);
    // The stage stays where it was when the session ended, because the late answer is not applied.
    // The page shows the ended notice in its place.
    EXPECT_EQ(lookup->stage(), u"running"_s);
    const std::optional<Json> after = choices();
    // Both outcomes are accepted: the stored picks may be gone after the sign-out, or still be
    // exactly what the test wrote.
    EXPECT_TRUE(!after || *after == (Json{{"Морозов Д. А.", 9999}})) << "nothing is written for the next session";
}

// Covers the profile page from loading to error, retry and contact request, then its tie to one
// session.
TEST_F(PeopleScreensTest, AProfileShowsItsUserAndBelongsToTheSessionItWasOpenedIn)
{
    showApp();
    person(3101, "Морозов Дмитрий Алексеевич", now - 100, "Кафедра информатики");
    person(3150, "Морозов Денис Андреевич", now - 100);
    ASSERT_TRUE(UserProfileController::open(*container, 3101));
    ASSERT_TRUE(settle([&]() { return shows(u"profileContent"_s); }));
    EXPECT_EQ(text(u"profileName"_s), u"Морозов Дмитрий Алексеевич"_s);
    EXPECT_TRUE(shows(u"profileDepartment"_s));
    EXPECT_FALSE(shows(u"aboutRow"_s)) << "no description";
    keepScreenshot(harness->grab(), u"user-profile"_s);

    // Another user answered, or none: the error view, whose "Повторить" loads again.
    const Json denis = people[3150];
    people[3150] = people[3101];
    installPeople();
    navigator->pop();
    ASSERT_TRUE(UserProfileController::open(*container, 3150));
    ASSERT_TRUE(settle([&]() { return shows(u"profileError"_s); }));
    people[3150] = denis;
    installPeople();
    click(item(u"retryButton"_s));
    ASSERT_TRUE(settle([&]() { return shows(u"profileContent"_s); }));
    EXPECT_EQ(text(u"profileName"_s), u"Морозов Денис Андреевич"_s);

    // A contact request: the button is busy, then the notice.
    click(item(u"addContactButton"_s));
    ASSERT_TRUE(settle([&]() { return snackBars->text() != QString(); }));
    // Either notice will do: what matters is that the request ended and the user was told, not
    // whether the site accepted it.
    EXPECT_TRUE(snackBars->text() == u"Запрос на добавление в контакты успешно отправлен!"_s
                || snackBars->text() == u"Не удалось отправить запрос (возможно, вы уже отправили его ранее)."_s);
    // The busy flag has to be cleared after either outcome, or the button would stay blocked.
    EXPECT_FALSE(top<UserProfileController>()->adding());

    // One's own profile (a forum post's author) asks no contact request of oneself.
    navigator->pop();
    // Must equal the id of the account the fixture signs in with; otherwise the page would be
    // somebody else's profile and the button would be shown.
    constexpr qint64 signedIn = 5120; // the demo student's Moodle account
    person(signedIn, "Соколова Анна Викторовна", now - 100);
    ASSERT_TRUE(UserProfileController::open(*container, signedIn));
    ASSERT_TRUE(settle([&]() { return shows(u"profileContent"_s); }));
    EXPECT_TRUE(shows(u"writeMessageButton"_s));
    EXPECT_FALSE(shows(u"addContactButton"_s));

    // Opened for a session that then ends: the ended page, also after a new sign-in, and
    // the answer that comes late is dropped.
    navigator->pop();
    // Taken before the sign-out and handed to the page explicitly, so the profile belongs to this
    // session and not to whichever one is current later.
    const SessionSnapshot first = container->get(sessionScopeProvider).requireSnapshot();
    const auto hold = moodle->hold("core_user_get_users_by_field");
    ASSERT_TRUE(UserProfileController::open(*container, 3101, first));
    UserProfileController *profile = top<UserProfileController>();
    ASSERT_TRUE(settle([&]() { return hold->arrived() >= 1; }));
    runTask(container->get(authManagerNotifierProvider).logout());
    ASSERT_TRUE(runTask(container->get(authManagerNotifierProvider).login(kLogin, kPassword, true)));
    hold->release();
    ASSERT_TRUE(settle([&]() { return shows(u"expiredRoutePage"_s); }));
    // Lets whatever the released answer has queued run first; without it the next checks could
    // pass merely because the answer had not been handled yet.
    drainEvents();
    EXPECT_TRUE(profile->user().isEmpty()) << "the late answer is dropped";
    // Still loading, since the dropped answer changes nothing in the controller, not even this
    // flag.
    EXPECT_TRUE(profile->loading());
}

namespace {

// Gives the lookup its courses without the bridge. The list is taken by value so that the
// coroutine holds its own copy for as long as it runs.
QCoro::Task<std::optional<QList<Course>>> fixedCourses(QList<Course> courses)
{
    co_return courses;
}

} // namespace

// Builds the controllers directly, without the navigator, and shows each page in every look of
// kLooks, checking for QML warnings and keyboard access.
TEST_F(PeopleScreensTest, TheProfileAndTheLookupLookRightInEveryLookAndTheProfileIsWalkedByTab)
{
    person(3101, "Морозов Дмитрий Алексеевич", now - 86400, "Кафедра информатики и вычислительной техники");
    person(3150, "Морозов Денис Андреевич", now - 30 * 86400);
    // Written straight into the map because `person` has no parameter for it, hence the explicit
    // installPeople after it. With a description the "about" row appears.
    people[3101]["description"] = "<p>Консультации по вторникам, ауд. 305.</p>";
    installPeople();
    QList<Course> courses;
    for (const auto &[courseId, userId, fullname] :
         {std::tuple{2101, 3101, u"Морозов Дмитрий Алексеевич"_s}, std::tuple{2102, 3150, u"Морозов Денис Андреевич"_s}}) {
        Course course;
        course.id = courseId;
        course.fullname = u"Курс "_s + QString::number(courseId);
        course.contacts.append(CourseContact{u"https://eos.kelmor-univ.ru/user/profile.php?id="_s + QString::number(userId), fullname});
        courses.append(course);
    }
    // Declared outside the loop because each profile's openChat callback adds to it by reference.
    QList<qint64> chats;

    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        UserProfileController profile({.scope = container->read(sessionScopeProvider),
                                       .client = container->read(elearningApiClientProvider),
                                       .snackBars = snackBars,
                                       .openChat = [&chats](qint64 id, QString, QString) { chats.append(id); }},
                                      3101, std::nullopt);
        QQuickItem *page = showPage(u"UserProfileScreen.qml"_s, &profile, look);
        ASSERT_TRUE(settle([&]() { return shows(u"profileContent"_s); }));
        ASSERT_TRUE(shows(u"aboutRow"_s));
        keepScreenshot(harness->grab(), u"user-profile"_s, look);
        // The Tab walk of the profile runs in a part of the looks: below a width of 1000 in the
        // light ones, from 1000 up in the terminal ones. The screenshot above is taken in all of
        // them.
        if (look.width < 1000 ? !look.dark : look.terminal) {
            EXPECT_EQ(unreachableByTab(page), QStringList());
            // Enter on "Написать сообщение" opens the chat with this user.
            const qsizetype opened = chats.size();
            ASSERT_NE(tabTo(page, u"writeMessageButton"_s), nullptr);
            key(Qt::Key_Return);
            ASSERT_EQ(chats.size(), opened + 1);
            EXPECT_EQ(chats.last(), 3101);
        }
        EXPECT_TRUE(harness->takeWarnings().isEmpty());
        // The page is bound to a controller that lives on the stack, so it is taken down while
        // that controller still exists. The same holds for the lookup below.
        harness.reset();

        // openProfile can stay empty because both accounts are in use: the lookup stops at the
        // list, and nothing is picked here.
        TeacherLookupController lookup({.scope = container->read(sessionScopeProvider),
                                        .client = container->read(elearningApiClientProvider),
                                        .scheduler = scheduler,
                                        .courses = [courses]() { return fixedCourses(courses); },
                                        .openProfile = {}},
                                       u"Морозов Д. А."_s, container->read(sessionScopeProvider)->currentSnapshot());
        page = showPage(u"TeacherLookupScreen.qml"_s, &lookup, look);
        ASSERT_TRUE(settle([&]() { return lookup.stage() == u"list"_s; }));
        ASSERT_TRUE(shows(u"account1"_s));
        keepScreenshot(harness->grab(), u"teacher-lookup"_s, look);
        EXPECT_EQ(unreachableByTab(page), QStringList());
        EXPECT_TRUE(harness->takeWarnings().isEmpty());
        harness.reset();
    }
}
