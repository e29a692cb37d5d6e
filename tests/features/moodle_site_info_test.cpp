// Site information, the current user, capabilities and the observed-activity cache.

#include "moodle_fixture.h"

#include "core/async/stale_session_exception.h"
#include "features/elearning/calendar/calendar_api.h"
#include "support/printers.h"

#include <QFile>
#include <QFileInfo>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;

namespace {

using kelmor::testing::kSiteInfo;

// Drives the Moodle client against the fake site and checks what it keeps afterwards in memory, in
// preferences and in per-student metadata files. SetUp runs the base fixture first and signs in on
// top of it, so a test body starts with an active session. Tests prepare the cache with seed,
// shape the site's replies through the fake, then compare storedData, metadataPath and the request
// counts. Several move the session scope on in the middle of a call, to show that work begun for
// one session leaves no files for another.
class MoodleSiteInfoTest : public kelmor::testing::MoodleFixture {
protected:
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
    }
    // Takes the session snapshot at the moment of the call, so the entry belongs to whoever is
    // active then. The write is finished on return, and its result is left for the caller to
    // assert.
    storage::StoreResult<Unit> seed(const QString &key, Json data)
    {
        return runTask(store->write(key, std::move(data), scope->requireSnapshot()));
    }
};

Json functionList(const std::vector<Json> &entries)
{
    // Entries go in exactly as given, malformed ones included, because the parser's skipping is
    // what the callers test.
    Json list = Json::array();
    for (const Json &entry : entries)
        list.push_back(entry);
    return Json{{"functions", list}};
}

} // namespace

TEST_F(MoodleSiteInfoTest, SiteInformationIsAskedOnceAndCachedWithoutThePrivateKey)
{
    // (Storing the first token drops a running site information request, so take it first.)
    ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    // Both calls are started before either is awaited, so the second one finds the first one's
    // request still running and has to share it.
    auto first = client().getSiteInfo();
    auto second = client().getSiteInfo();
    const MoodleResult<Json> a = runTask(std::move(first));
    const MoodleResult<Json> b = runTask(std::move(second));
    ASSERT_TRUE(a.isOk()) << a.error().toString();
    ASSERT_TRUE(b.isOk());
    EXPECT_EQ(a.value(), b.value());
    // Callers get the complete reply with the private key still in it; the key is missing just
    // from the stored copy checked below.
    EXPECT_TRUE(a.value().contains("userprivateaccesskey"));
    // A third call after both have finished. The count stays at 1, so the answer is kept for later
    // callers and not merely shared while the request runs.
    ASSERT_TRUE(runTask(client().getSiteInfo()).isOk());
    EXPECT_EQ(calls(kSiteInfo.toStdString()), 1u);

    // Nothing here asked for the user id directly; reading the site information saved it to the
    // preference as a side effect.
    EXPECT_EQ(preferences->getInt(moodle_keys::userId), kMoodleUser);
    const std::optional<Json> cached = storedData(QStringLiteral("site_info"));
    ASSERT_TRUE(cached.has_value());
    EXPECT_FALSE(cached->contains("userprivateaccesskey"));
    EXPECT_EQ(cached->at("fullname"), "Анна Соколова");

    const auto capabilities = runTask(client().getCapabilities());
    ASSERT_TRUE(capabilities.isOk());
    EXPECT_TRUE(capabilities.value().supports(QStringLiteral("core_course_get_contents")));
    EXPECT_FALSE(capabilities.value().supports(QStringLiteral("mod_wiki_get_wikis_by_courses")));
}

TEST_F(MoodleSiteInfoTest, WhenTheSiteIsUnreachableOnlyTheFirstCallerGetsTheCachedCopy)
{
    // The site name works as a marker: finding it in a result proves that the answer came from
    // this stored copy and not from the fake site.
    ASSERT_TRUE(seed(QStringLiteral("site_info"), Json{{"userid", kMoodleUser}, {"sitename", "сохранённая"}}));
    ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());

    // A failure that is not the network's is never answered from the cache.
    const MoodleFake::Reply refused{200, "application/json",
                                    R"({"exception":"webservice_access_exception","errorcode":"accessexception","message":"Access control exception"})"};
    // The stored copy is available at this point, so an error coming back shows that the kind of
    // failure decides about the fallback, not whether a copy exists.
    moodle->planReply(kSiteInfo.toStdString(), refused);
    auto refusedInfo = runTask(client().getSiteInfo());
    ASSERT_TRUE(refusedInfo.isError());
    EXPECT_EQ(refusedInfo.error().toString(), QStringLiteral("ApiFailure(contract): Access control exception"));

    // Lets fake time run while a request is outstanding; without it the held request would never
    // reach its timeout and the test would wait on it.
    scheduler->setAdvanceDuringIo(true);
    moodle->holdForever(kSiteInfo.toStdString());
    auto first = client().getSiteInfo();
    auto second = client().getSiteInfo();
    // Both callers wait on the same silent site. The one that started the request falls back to
    // the stored copy, while the one that joined it receives the bare timeout, so a joining caller
    // must be ready for an error.
    const MoodleResult<Json> a = runTask(std::move(first));
    const MoodleResult<Json> b = runTask(std::move(second));
    ASSERT_TRUE(a.isOk());
    EXPECT_EQ(a.value().at("sitename"), "сохранённая");
    ASSERT_TRUE(b.isError());
    EXPECT_EQ(b.error().kind(), ApiFailureKind::timeout);
}

TEST_F(MoodleSiteInfoTest, CapabilitiesComeFromTheFunctionList)
{
    struct Case {
        const char *name;
        Json siteInfo;
        QSet<QString> functions;
    };
    // The last row feeds seven entries and expects two names: "  core_a \t" is trimmed to core_a
    // and core_c passes as it is, while the empty, blank, numeric and missing names and the bare
    // string core_b are dropped. A missing or mistyped list gives an empty set, not an error.
    const std::vector<Case> cases = {
        {"no list", Json{{"sitename", "x"}}, {}},
        {"not a list", Json{{"functions", "core_x"}}, {}},
        {"names trimmed, empty and non-text names skipped",
         functionList({Json{{"name", "  core_a \t"}}, Json{{"name", ""}}, Json{{"name", "   "}}, Json{{"name", 5}},
                       Json{{"version", "1"}}, Json("core_b"), Json{{"name", "core_c"}}}),
         {QStringLiteral("core_a"), QStringLiteral("core_c")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MoodleCapabilities::fromSiteInfo(c.siteInfo).functions(), c.functions);
    }
    // The site lists the contacts function first, yet the users function is returned, so the
    // preference order is the client's own and not the order of the site's list.
    const auto search = MoodleCapabilities::fromSiteInfo(
        functionList({Json{{"name", "core_message_search_contacts"}}, Json{{"name", "core_message_search_users"}}}));
    EXPECT_EQ(search.firstSupported(), QStringLiteral("core_message_search_users"));
    EXPECT_EQ(MoodleCapabilities().firstSupported(), std::nullopt);
}

TEST_F(MoodleSiteInfoTest, TheCurrentUserComesFromThePreferenceTheIdentityOrTheSite)
{
    // Nothing remembered: the site tells, and the identity is written.
    auto fromSite = runTask(client().getCurrentUserId());
    ASSERT_TRUE(fromSite.isOk());
    EXPECT_EQ(fromSite.value(), kMoodleUser);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(storedData(QStringLiteral("identity")), (Json{{"userid", kMoodleUser}}));

    // The preference now holds it: the identity is written once per session generation.
    QFile::remove(metadataPath(QStringLiteral("identity")));
    // With the file deleted, its return can only be the work of this call, although the id itself
    // was already in the preference.
    EXPECT_EQ(runTask(client().getCurrentUserId()).value(), kMoodleUser);
    EXPECT_TRUE(QFileInfo::exists(metadataPath(QStringLiteral("identity"))));
    QFile::remove(metadataPath(QStringLiteral("identity")));
    EXPECT_EQ(runTask(client().getCurrentUserId()).value(), kMoodleUser);
    // The same steps a second time leave the file missing: the write for this session generation
    // has been spent.
    EXPECT_FALSE(QFileInfo::exists(metadataPath(QStringLiteral("identity"))));

    // Without the preference the stored identity answers, without asking the site.
    ASSERT_TRUE(runTask(preferences->remove(moodle_keys::userId)).isOk());
    // The value 777 marks the identity file as the source of the answer.
    ASSERT_TRUE(seed(QStringLiteral("identity"), Json{{"userid", 777}}));
    const std::size_t asked = calls(kSiteInfo.toStdString());
    // A new client, so that no id or site information remembered by client() can answer in place
    // of the file.
    EXPECT_EQ(runTask(makeClient()->getCurrentUserId()).value(), 777);
    EXPECT_EQ(calls(kSiteInfo.toStdString()), asked);

    // With a store but no session, only the preference can answer.
    scope->beginLogout();
    // The preference was removed above, so the lookup has to go on to the stored identity, which
    // needs a session. That surfaces as an exception, not as an error result.
    EXPECT_THROW(runTask(makeClient()->getCurrentUserId()), StaleSessionException);
}

TEST_F(MoodleSiteInfoTest, StoringTheSameTokenKeepsTheSiteInformationAndANewOneDropsIt)
{
    ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    // Storing a first token resets the identity to an empty object; the file exists but names no
    // user.
    EXPECT_EQ(storedData(QStringLiteral("identity")), Json::object());
    // Deleted so that another reset would show up as a new file; the check for no value below
    // relies on it.
    QFile::remove(metadataPath(QStringLiteral("identity")));
    ASSERT_TRUE(runTask(client().getSiteInfo()).isOk());
    // The same token again: the shared site information stays.
    ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    ASSERT_TRUE(runTask(client().getSiteInfo()).isOk());
    EXPECT_EQ(calls(kSiteInfo.toStdString()), 1u);
    EXPECT_EQ(storedData(QStringLiteral("identity")), std::nullopt);

    // A new token: asked again, and the identity is reset.
    ASSERT_TRUE(seed(QStringLiteral("identity"), Json{{"userid", kMoodleUser}}));
    // Revoking makes the next fetch bring a different token. The identity seeded just before holds
    // a user id, so a reset to the empty object can be told from a file left alone.
    moodle->revokeTokens();
    ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    EXPECT_EQ(storedData(QStringLiteral("identity")), Json::object());
    ASSERT_TRUE(runTask(client().getSiteInfo()).isOk());
    // One request from the first half plus one after the new token.
    EXPECT_EQ(calls(kSiteInfo.toStdString()), 2u);
}

TEST_F(MoodleSiteInfoTest, ObservedActivityIsMergedPerActivityAndSkippedWithWarnings)
{
    // The two pages overlap on id 3 with different labels, which is what makes the merge rule
    // visible.
    moodle->function("mod_feedback_get_page_items", [](const MoodleFake::Call &call, const MoodleFake::User &) {
        if (call.fields.get("page") == "0")
            return MoodleFake::Json::parse(R"({"items":[{"id":1,"label":"a"},{"id":3,"label":"old"}],"hasprevpage":false})");
        return MoodleFake::Json::parse(R"({"items":[{"id":3,"label":"new"},{"id":5,"label":"c"}],"hasprevpage":true})");
    });
    moodle->function("mod_forum_get_forum_discussions_paginated", [](const MoodleFake::Call &, const MoodleFake::User &) {
        return MoodleFake::Json::parse(R"({"discussions":[{"id":9}],"warnings":[]})");
    });
    const auto page = [this](const char *number) {
        return call(QStringLiteral("mod_feedback_get_page_items"),
                    {{QStringLiteral("feedbackid"), QStringLiteral("44")}, {QStringLiteral("page"), QString::fromLatin1(number)}});
    };
    ASSERT_TRUE(page("0").isOk());
    ASSERT_TRUE(page("1").isOk());
    // Items are matched by id: 1 stays from page 0, 3 keeps its place but takes the later label
    // "new", and 5 is added at the end. The activity's id, 44, becomes part of the key.
    EXPECT_EQ(storedData(QStringLiteral("observed_feedback_44")),
              Json::parse(R"({"items":[{"id":1,"label":"a"},{"id":3,"label":"new"},{"id":5,"label":"c"}],"partial":true})"));

    const MoodleParams forum{{QStringLiteral("forumid"), QStringLiteral("12")}};
    ASSERT_TRUE(call(QStringLiteral("mod_forum_get_forum_discussions_paginated"), forum).isOk());
    const std::optional<Json> observed = storedData(QStringLiteral("observed_forum_12"));
    ASSERT_TRUE(observed.has_value());
    moodle->setWarnings("mod_forum_get_forum_discussions_paginated",
                        MoodleFake::Json::parse(R"([{"item":"forum","warningcode":"1","message":"Нет доступа"}])"));
    // The caller still gets a successful result for a reply with warnings; just the stored entry
    // is left as it was.
    ASSERT_TRUE(call(QStringLiteral("mod_forum_get_forum_discussions_paginated"), forum).isOk());
    EXPECT_EQ(storedData(QStringLiteral("observed_forum_12")), observed);

    // Switched off for the call, nothing is observed.
    ASSERT_TRUE(call(QStringLiteral("mod_feedback_get_page_items"),
                     {{QStringLiteral("feedbackid"), QStringLiteral("45")}, {QStringLiteral("page"), QStringLiteral("0")}},
                     MoodleCallOptions{false, false})
                    .isOk());
    // Feedback 45 is not used earlier in the test, so an entry under it could only have come from
    // this call.
    EXPECT_EQ(storedData(QStringLiteral("observed_feedback_45")), std::nullopt);
}

TEST_F(MoodleSiteInfoTest, ASessionChangeDuringAHeldReplyEndsTheCallBeforeAnyWrite)
{
    moodle->function("mod_quiz_get_user_attempts", [](const MoodleFake::Call &, const MoodleFake::User &) {
        return MoodleFake::Json::parse(R"({"attempts":[{"id":1}],"warnings":[]})");
    });
    // Gets the token out of the way first, so that the held function is the request still
    // outstanding when the session changes.
    ASSERT_TRUE(call(kSiteInfo).isOk());
    auto held = moodle->hold("mod_quiz_get_user_attempts");
    auto running = client().transport()(QStringLiteral("mod_quiz_get_user_attempts"),
                                        {{QStringLiteral("quizid"), QStringLiteral("8")}}, {});
    // The request must have reached the site before the logout, or the test would cover a call
    // that had not been sent yet.
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    // The scope ends up active again, so the call cannot fail for want of a session; it fails
    // because it began under an earlier one.
    scope->beginLogout();
    scope->completeLogout();
    scope->activate(kStudent);
    held->release();
    EXPECT_THROW(runTask(std::move(running)), StaleSessionException);
    EXPECT_FALSE(QFileInfo::exists(metadataPath(QStringLiteral("observed_quiz_8"))));
}

// A sign-in of another student between the reply and the cache write (placed by a slot on
// networkSuccess, which the transport signals after its last check): the read fails and
// nothing lands in either student's folder.
TEST_F(MoodleSiteInfoTest, ASessionChangeAfterTheReplyStoresNothingForTheNextOwner)
{
    constexpr qint64 kNextStudent = 50001;
    struct Case {
        const char *name;
        QString key;
        std::function<QCoro::Task<bool>(ElearningApiClient &)> read; // true when it succeeded
    };
    const QList<Case> cases = {
        {"site information", QStringLiteral("site_info"),
         [](ElearningApiClient &c) -> QCoro::Task<bool> {
             auto reading = c.getSiteInfo();
             const MoodleResult<Json> read = co_await std::move(reading);
             co_return read.isOk();
         }},
        {"calendar events", QStringLiteral("calendar_events"),
         [](ElearningApiClient &c) -> QCoro::Task<bool> {
             auto reading = c.roomApi<CalendarApi>().getCalendarEvents(1730000000, 1732000000, false);
             const MoodleResult<QList<CalendarEvent>> read = co_await std::move(reading);
             co_return read.isOk();
         }},
    };
    // Fetched before any slot is connected, so this request cannot set off the change of student
    // meant for the reads below.
    ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case leaves the other student active, so each round starts a new session
        // for kStudent.
        scope->beginLogout();
        scope->completeLogout();
        scope->activate(kStudent);
        const auto preferenceBefore = preferences->getInt(moodle_keys::userId);
        // Sender and receiver are the same object, so the slot runs inside the signal, before the
        // client carries on to its cache write. The single shot keeps the switch from repeating
        // and from leaking into the next case.
        QObject::connect(
            &client(), &ElearningApiClient::networkSuccess, &client(),
            [this, kNextStudent]() {
                scope->beginLogout();
                scope->completeLogout();
                scope->activate(kNextStudent);
            },
            Qt::SingleShotConnection);
        // The stale read has to come back as an error result here; an exception would escape
        // runTask and fail the test.
        EXPECT_FALSE(runTask(c.read(client())));
        EXPECT_FALSE(QFileInfo::exists(metadataPath(c.key, kNextStudent)));
        EXPECT_FALSE(QFileInfo::exists(metadataPath(c.key, kStudent)));
        // Compared with the value from before the read, because the preference may already hold an
        // id at that point.
        EXPECT_EQ(preferences->getInt(moodle_keys::userId), preferenceBefore);
    }
}

TEST_F(MoodleSiteInfoTest, OnlyCourseActivityReadsTheSiteAllowsAreServed)
{
    const std::size_t before = moodleService.requestCount();
    const auto outside = runTask(client().readCourseActivityFunction(QStringLiteral("mod_assign_get_assignments"), {}));
    ASSERT_TRUE(outside.isError());
    EXPECT_FALSE(outside.error().isApiFailure());
    EXPECT_TRUE(outside.error().toString().startsWith(QStringLiteral("Invalid argument (wsfunction)")));
    // The unchanged count shows that the name was turned down locally, before anything was sent.
    EXPECT_EQ(moodleService.requestCount(), before);

    moodle->disallow("mod_page_get_pages_by_courses");
    // This name passes the local check that stopped the previous one, but the site does not offer
    // it, so the failure is a forbidden ApiFailure instead of an argument error.
    const auto unsupported = runTask(client().readCourseActivityFunction(QStringLiteral("mod_page_get_pages_by_courses"), {}));
    ASSERT_TRUE(unsupported.isError());
    EXPECT_EQ(unsupported.error().toString(),
              QStringLiteral("ApiFailure(forbidden): Университетский API не предоставляет содержимое этого элемента."));

    moodle->function("mod_choice_get_choice_options", [](const MoodleFake::Call &, const MoodleFake::User &) {
        return MoodleFake::Json::parse(R"({"options":[{"id":1,"text":"Да"}],"warnings":[]})");
    });
    // A new client does not depend on what client() has already learned about the site's
    // functions.
    ASSERT_TRUE(runTask(makeClient()->readCourseActivityFunction(QStringLiteral("mod_choice_get_choice_options"),
                                                               {{QStringLiteral("choiceid"), QStringLiteral("3")}}))
                    .isOk());
    EXPECT_EQ(storedData(QStringLiteral("observed_choice_3")), std::nullopt) << "a capture is not an observation";
}
