// Grade items: the model, the tolerant read with its kept copy and the strict read of the
// student's own rows, against the fake Moodle site.

#include "moodle_fixture.h"

#include "core/async/stale_session_exception.h"
#include "features/elearning/grades/grades_api.h"
#include "support/printers.h"

#include <QFileInfo>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;

namespace {

// The tests use this one name both to script the fake's answer and to look up the recorded calls,
// so a count of zero for it refers to the same function that the read would have called.
const std::string kGrades = "gradereport_user_get_grade_items";

// Each test starts signed in and with a web service token already fetched, so the calls it looks
// at afterwards come from the grade operations and their user lookup.
class MoodleGradesTest : public kelmor::testing::MoodleFixture {
protected:
    // The order matters: the base class builds the site and the client, signIn supplies the login,
    // and the token can only be fetched with that login. A fatal failure in here makes GoogleTest
    // skip the test body.
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        ASSERT_TRUE(runTask(client().fetchWsTokenSilently()).isOk());
    }

    // The site answers the grade report with `reply` from now on.
    void answerGrades(const char *reply)
    {
        // The text is parsed once, when the handler is installed, so malformed JSON in a test
        // throws here and not in the middle of a request. The handler ignores both the call and
        // the user, which lets a test serve rows that belong to another student or another course.
        moodle->function(
            kGrades,
            [value = MoodleFake::Json::parse(reply)](const MoodleFake::Call &, const MoodleFake::User &) { return value; },
            {"courseid"});
    }
};

} // namespace

// Each case starts from the default item and changes only what its JSON should change. The final
// comparison of whole items therefore also proves that the members a case does not mention kept
// their defaults.
TEST(MoodleGradeItemTest, ReadersFollowTheirTypeRulesAndDefaults)
{
    // An item without a name gets the title of the course total from the reader, so the expected
    // side sets that title as well. The remaining defaults are those of a freshly constructed
    // item.
    MoodleGradeItem defaults;
    defaults.itemname = QStringLiteral("Итоговая оценка");
    struct Case {
        const char *json;
        std::function<void(MoodleGradeItem &)> expected; // applied to the defaults
        // Null means that the read must succeed. When it is set, the expected function stays empty
        // and must not be called.
        const char *failure = nullptr;
    };
    // Three kinds of number handling are covered. Members such as iteminstance take a number or a
    // string and keep text; cmid, graderaw and the grade bounds take any JSON number but no text;
    // id and itemnumber take integers only, so even 12.0 is refused for id while cmid accepts it.
    // A null in the listed members counts as absent.
    const std::vector<Case> cases = {
        {"{}", [](MoodleGradeItem &) {}},
        {R"({"id":null,"itemname":null,"gradeformatted":null,"grademax":null,"feedbackformat":null})", [](MoodleGradeItem &) {}},
        {R"({"iteminstance":7,"feedbackformat":1})",
         [](MoodleGradeItem &i) {
             // The site may send 7 or "7"; both have to end up as the same text so that later
             // comparisons don't depend on the form it chose.
             i.iteminstance = QStringLiteral("7");
             i.feedbackformat = QStringLiteral("1");
         }},
        {R"({"iteminstance":"6601","feedbackformat":"1"})",
         [](MoodleGradeItem &i) {
             i.iteminstance = QStringLiteral("6601");
             i.feedbackformat = QStringLiteral("1");
         }},
        {R"({"cmid":12.0})", [](MoodleGradeItem &i) { i.cmid = 12; }},
        {R"({"cmid":12.9,"graderaw":85,"grademin":1,"grademax":10})",
         [](MoodleGradeItem &i) {
             // The fraction is cut off, not rounded: 12.9 gives 12, not 13.
             i.cmid = 12;
             // An integer in the JSON is widened to a real, so 85 reads as 85.0.
             i.graderaw = 85.0;
             i.grademin = 1.0;
             i.grademax = 10.0;
         }},
        {R"({"id":30201,"itemname":"Лабораторная работа 1","itemmodule":"assign","itemnumber":0,"gradeformatted":"85,00","percentageformatted":"85,00 %","feedback":"<p>Хорошо</p>"})",
         [](MoodleGradeItem &i) {
             i.id = 30201;
             i.itemname = QStringLiteral("Лабораторная работа 1");
             i.itemmodule = QStringLiteral("assign");
             // The formatted grade stays the site's own text, decimal comma included; it is not
             // parsed into a number.
             i.gradeformatted = QStringLiteral("85,00");
             i.percentageformatted = QStringLiteral("85,00 %");
             i.feedback = QStringLiteral("<p>Хорошо</p>");
         }},
        {R"({"id":12.0})", nullptr, "TypeError: id: expected integer, got real"},
        {R"({"id":"12"})", nullptr, "TypeError: id: expected integer, got string"},
        {R"({"cmid":"12"})", nullptr, "TypeError: cmid: expected number, got string"},
        {R"({"itemname":5})", nullptr, "TypeError: itemname: expected string, got integer"},
        {R"({"grademax":"100"})", nullptr, "TypeError: grademax: expected number, got string"},
        {R"({"itemnumber":1.5})", nullptr, "TypeError: itemnumber: expected integer, got real"},
    };
    for (const Case &c : cases) {
        // The trace adds the JSON text to a failure message, which is the only way to tell which
        // row of the table failed.
        SCOPED_TRACE(c.json);
        const ModelResult<MoodleGradeItem> read = MoodleGradeItem::fromJson(Json::parse(c.json));
        if (c.failure) {
            ASSERT_TRUE(read.isError());
            EXPECT_EQ(read.error().toString(), QString::fromUtf8(c.failure));
            // Skipping the rest is necessary here: a failure case has an empty expected function,
            // and calling an empty std::function throws.
            continue;
        }
        // GoogleTest evaluates the streamed part only when the check fails, so error() is not
        // asked of a successful result. The same pattern is used throughout these tests.
        ASSERT_TRUE(read.isOk()) << read.error().toString();
        // A fresh copy for each case keeps the changes of one case out of the next.
        MoodleGradeItem expected = defaults;
        c.expected(expected);
        EXPECT_EQ(read.value(), expected);
    }
}

TEST(MoodleGradeItemTest, TheJsonFormKeepsItsOrderAndReadsBackUnchanged)
{
    // An empty object is valid input: no member is required, and each missing one falls back to
    // its default.
    const MoodleGradeItem defaults = MoodleGradeItem::fromJson(Json::object()).value();
    // Comparing bytes fixes more than the values: the order of the members, the real form 0.0 and
    // 100.0 of the grade bounds, the text form "0" of the feedback format, and null for the unset
    // cmid and graderaw instead of leaving them out.
    EXPECT_EQ(json::dump(defaults.toJson()),
              QByteArray(R"({"id":0,"cmid":null,"graderaw":null,"itemname":"Итоговая оценка","itemmodule":"",)"
                         R"("iteminstance":"","itemnumber":0,"gradeformatted":"-","grademin":0.0,"grademax":100.0,)"
                         R"("percentageformatted":"-","feedback":"","feedbackformat":"0"})"));

    // Apart from the two grade bounds, each member differs from its default. If writing or reading
    // dropped one of those, it would come back as the default and the comparison below would
    // notice.
    MoodleGradeItem full;
    full.id = 30201;
    full.cmid = 53013;
    full.graderaw = 85.5;
    full.itemname = QStringLiteral("Лабораторная работа 1");
    full.itemmodule = QStringLiteral("assign");
    full.iteminstance = QStringLiteral("6601");
    full.itemnumber = 2;
    full.gradeformatted = QStringLiteral("85,50");
    full.grademin = 0.0;
    full.grademax = 100.0;
    full.percentageformatted = QStringLiteral("85,50 %");
    full.feedback = QStringLiteral("<p>Хорошо</p>");
    full.feedbackformat = QStringLiteral("1");
    // The defaults cover the unset optional members and the full item covers the set ones. Going
    // through text, and not just through a JSON value, also checks that the number forms survive:
    // 0.0 has to come back as a real.
    for (const MoodleGradeItem &item : {defaults, full}) {
        const ModelResult<MoodleGradeItem> back = MoodleGradeItem::fromJson(Json::parse(json::dump(item.toJson()).toStdString()));
        ASSERT_TRUE(back.isOk()) << back.error().toString();
        EXPECT_EQ(back.value(), item);
    }
}

// One read is followed from the request through the models to the kept copy, and then back out of
// that copy through the cached read.
TEST_F(MoodleGradesTest, TheStudentsGradeBookIsReadAndItsRawItemsKept)
{
    const auto items = runTask(client().roomApi<GradesApi>().getGradeItems(2102));
    ASSERT_TRUE(items.isOk()) << items.error().toString();
    // The size is asserted before the items are taken by index, since at() on a shorter list would
    // be out of range.
    ASSERT_EQ(items.value().size(), 2);
    const MoodleGradeItem &lab = items.value().at(0);
    EXPECT_EQ(lab.itemname, QStringLiteral("Лабораторная работа 1"));
    EXPECT_EQ(lab.itemmodule, QStringLiteral("assign"));
    EXPECT_EQ(lab.iteminstance, QStringLiteral("6601"));
    EXPECT_EQ(lab.cmid, 53013);
    EXPECT_EQ(lab.graderaw, 85.0);
    EXPECT_EQ(lab.feedbackformat, QStringLiteral("1"));
    const MoodleGradeItem &total = items.value().at(1);
    // The site sends null as the name of the course total, as the kept copy below shows; the title
    // seen here is the reader's default.
    EXPECT_EQ(total.itemname, QStringLiteral("Итоговая оценка"));
    EXPECT_TRUE(total.itemmodule.isEmpty());

    // The grade request has to be the latest call recorded, so any lookup of the user must come
    // before it.
    const auto sent = moodle->calls().back();
    EXPECT_EQ(sent.function, kGrades);
    EXPECT_EQ(sent.fields.get("courseid"), "2102");
    // The caller passes only the course; the client adds the id of the current user itself.
    EXPECT_EQ(sent.fields.get("userid"), "5120");

    // The copy holds what the site sent and not the models written out again. Two things prove it:
    // itemtype is there although the model's JSON form has no such member, and the name of the
    // total is still null.
    const std::optional<Json> kept = storedData(QStringLiteral("grades_2102"));
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->at("items").size(), 2u);
    EXPECT_EQ(kept->at("items")[0].at("itemtype"), "mod") << "the items as the site sent them";
    EXPECT_TRUE(kept->at("items")[1].at("itemname").is_null());

    // There are two layers to unwrap: the result says whether reading worked, and the optional
    // inside says whether a copy exists. A course that was never read, such as 2103, is a success
    // without a value.
    const auto cached = runTask(client().roomApi<GradesApi>().getCachedGradeItems(2102));
    ASSERT_TRUE(cached.isOk());
    ASSERT_TRUE(cached.value().has_value());
    // The raw copy passes through the same reading rules as the live reply, so both paths have to
    // give equal items.
    EXPECT_EQ(*cached.value(), items.value());
    const auto none = runTask(client().roomApi<GradesApi>().getCachedGradeItems(2103));
    ASSERT_TRUE(none.isOk());
    EXPECT_FALSE(none.value().has_value());
}

TEST_F(MoodleGradesTest, RepliesWithoutUsableGradesFailAndLeaveTheKeptCopy)
{
    // A good read first puts a copy in place; without it the failing cases would have nothing to
    // preserve.
    ASSERT_TRUE(runTask(client().roomApi<GradesApi>().getGradeItems(2102)).isOk());
    const std::optional<Json> before = storedData(QStringLiteral("grades_2102"));
    ASSERT_TRUE(before.has_value());

    struct Case {
        const char *name;
        const char *reply;
        QString failure; // empty: the read succeeds
        int items = 0;
    };
    // The two messages mark how far the reply was understood. This one stands for a missing, empty
    // or non-list usergrades; the next one for a row or an item inside that list with the wrong
    // shape.
    const QString noGrades = QStringLiteral("ApiFailure(contract): Moodle не вернул оценки курса.");
    const QString broken = QStringLiteral("ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту.");
    // The failing cases have to stay ahead of the succeeding ones. Each failure compares the store
    // with the copy taken before the loop, and the first successful read replaces that copy.
    const std::vector<Case> cases = {
        {"no user grades", R"({"warnings":[]})", noGrades},
        {"an empty list of user grades", R"({"usergrades":[],"warnings":[]})", noGrades},
        {"user grades that are no list", R"({"usergrades":{"userid":5120}})", noGrades},
        {"a row that is no object", R"({"usergrades":[7]})", broken},
        {"grade items that are no list", R"({"usergrades":[{"userid":5120,"gradeitems":{}}]})", broken},
        {"an item of the wrong shape", R"({"usergrades":[{"userid":5120,"gradeitems":[{"id":"12"}]}]})", broken},
        {"an item that is no object", R"({"usergrades":[{"userid":5120,"gradeitems":[1]}]})", broken},
        {"a Moodle refusal",
         R"({"exception":"required_capability_exception","errorcode":"nopermissions","message":"Нет прав"})",
         QStringLiteral("ApiFailure(forbidden): Нет прав")},
        {"warnings are accepted", R"({"usergrades":[{"userid":5120,"gradeitems":[{"id":1}]}],"warnings":[{"warningcode":"1","message":"x"}]})",
         QString(), 1},
        {"only the first row counts",
         R"({"usergrades":[{"userid":5120,"gradeitems":[{"id":1},{"id":2}]},{"userid":5121,"gradeitems":[{"id":3}]}]})", QString(), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal is sent as a complete HTTP reply with status 200, because Moodle reports
        // exceptions in the body. The choice rests on the word "exception" in the reply, so a case
        // meant for answerGrades must not contain it.
        if (QByteArray(c.reply).contains("exception"))
            moodle->planReply(kGrades, MoodleFake::Reply{200, "application/json", c.reply});
        else
            answerGrades(c.reply);
        const auto items = runTask(client().roomApi<GradesApi>().getGradeItems(2102));
        if (!c.failure.isEmpty()) {
            ASSERT_TRUE(items.isError());
            EXPECT_EQ(items.error().toString(), c.failure);
            EXPECT_EQ(storedData(QStringLiteral("grades_2102")), before) << "a failed read keeps the copy";
        } else {
            ASSERT_TRUE(items.isOk()) << items.error().toString();
            // In the last case the first row has two items and the second row one, so 2 shows that
            // the rows are not merged; merging would give 3.
            EXPECT_EQ(items.value().size(), c.items);
        }
    }

    // A row without grade items is an empty grade book, and is kept as such.
    answerGrades(R"({"usergrades":[{"userid":5120}]})");
    // A missing gradeitems member is not the same as one of the wrong type: missing means an empty
    // list, while an object in its place was refused above.
    const auto empty = runTask(client().roomApi<GradesApi>().getGradeItems(2102));
    ASSERT_TRUE(empty.isOk());
    EXPECT_TRUE(empty.value().isEmpty());
    // Unlike the failures, this successful empty read overwrites the copy, so grades removed on
    // the site don't live on in the cache.
    EXPECT_EQ(storedData(QStringLiteral("grades_2102")), (Json{{"items", Json::array()}}));

    // A kept copy that is not a list of items fails its reader with a type error.
    ASSERT_TRUE(runTask(store->write(QStringLiteral("grades_2102"), Json{{"items", 5}}, scope->requireSnapshot())));
    // The value 5 was written straight to the store, past the API, to imitate damage. The cached
    // read reports it as a type error and not as an API failure, since no server is involved.
    const auto damaged = runTask(client().roomApi<GradesApi>().getCachedGradeItems(2102));
    ASSERT_TRUE(damaged.isError());
    EXPECT_EQ(damaged.error().toString(), QStringLiteral("TypeError: items: expected array, got integer"));
}

TEST_F(MoodleGradesTest, WithoutAMoodleUserNothingIsAskedAndWithoutASessionNothingKept)
{
    // This site information has no user id, so the client holds a valid token and still cannot
    // tell whose grades to ask for.
    moodle->function("core_webservice_get_site_info", [](const MoodleFake::Call &, const MoodleFake::User &) {
        return MoodleFake::Json{{"sitename", "ЭОС"}, {"functions", MoodleFake::Json::array()}};
    });
    // For the tolerant read an unknown user is no error; it gives an empty list. The call count
    // below shows that the list was not obtained by asking the site.
    const auto nobody = runTask(client().roomApi<GradesApi>().getGradeItems(2102));
    ASSERT_TRUE(nobody.isOk()) << nobody.error().toString();
    EXPECT_TRUE(nobody.value().isEmpty());
    EXPECT_EQ(calls(kGrades), 0u);

    // Known user, no active session: the items come back and no copy is written.
    ASSERT_TRUE(runTask(preferences->setInt(moodle_keys::userId, kMoodleUser)).isOk());
    // With the user id saved in the preferences the request can be made, but once logout has begun
    // there is no active session that a copy could belong to.
    scope->beginLogout();
    const auto items = runTask(client().roomApi<GradesApi>().getGradeItems(2102));
    ASSERT_TRUE(items.isOk()) << items.error().toString();
    EXPECT_EQ(items.value().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(metadataPath(QStringLiteral("grades_2102"))));
    // The cached read needs a session to find its copy, so it throws where the live read merely
    // goes without one.
    EXPECT_THROW(runTask(client().roomApi<GradesApi>().getCachedGradeItems(2102)), StaleSessionException);
}

// A session that ends while the reply is on its way must not have its grades written into the
// session that follows. The held request makes this timing repeatable.
TEST_F(MoodleGradesTest, ASessionChangeBeforeTheCopyIsWrittenFailsTheReadAndWritesNothing)
{
    // Looking up the user beforehand, still in the first session, leaves the grade request as the
    // one to be held.
    ASSERT_TRUE(runTask(client().getCurrentUserId()).isOk());
    auto held = moodle->hold(kGrades);
    auto reading = client().roomApi<GradesApi>().getGradeItems(2102);
    // The session may change only after the request has reached the site. Changing it earlier
    // would test a read that began without its original session.
    ASSERT_TRUE(runUntil([&held]() { return held->arrived() == 1; }));
    scope->beginLogout();
    scope->completeLogout();
    // A session is active again when the reply arrives, so checking merely that one exists would
    // let the write through. The read has to notice that it is not the session it started in.
    scope->activate(kStudent);
    held->release();
    const auto items = runTask(std::move(reading));
    ASSERT_TRUE(items.isError());
    // The caller sees an ordinary contract failure; the stale session is recorded as its cause.
    // This differs from the test above, where the read starts without a session and succeeds
    // without a copy.
    EXPECT_EQ(items.error().kind(), ApiFailureKind::contract);
    ASSERT_TRUE(items.error().apiFailure().cause().has_value());
    EXPECT_TRUE(items.error().apiFailure().cause()->text.contains(QStringLiteral("StaleSession")))
        << items.error().apiFailure().cause()->text;
    EXPECT_FALSE(QFileInfo::exists(metadataPath(QStringLiteral("grades_2102"))));
}

// The strict read returns raw rows and refuses whatever leaves doubt about their owner, including
// replies that the tolerant read accepts.
TEST_F(MoodleGradesTest, OwnRowsAreAcceptedOnlyWhenMoodleProvesWhoseTheyAre)
{
    const auto rows = runTask(client().roomApi<GradesApi>().getOwnGradeRows(2102, kMoodleUser));
    ASSERT_TRUE(rows.isOk()) << rows.error().toString();
    ASSERT_EQ(rows.value().size(), 2);
    EXPECT_EQ(rows.value().at(0).at("itemtype"), "mod") << "raw rows, not models";
    EXPECT_EQ(moodle->calls().back().fields.get("userid"), "5120");
    EXPECT_FALSE(QFileInfo::exists(metadataPath(QStringLiteral("grades_2102")))) << "a strict read keeps nothing";

    // The user is checked before anything is sent.
    const std::size_t asked = calls(kGrades);
    // Both a user id of 0 and one other than the signed-in user are thrown as a stale session, not
    // returned as a failed result. The unchanged call count shows that the check precedes the
    // request.
    EXPECT_THROW(runTask(client().roomApi<GradesApi>().getOwnGradeRows(2102, 0)), StaleSessionException);
    EXPECT_THROW(runTask(client().roomApi<GradesApi>().getOwnGradeRows(2102, kMoodleUser + 1)), StaleSessionException);
    EXPECT_EQ(calls(kGrades), asked);

    // One message covers each kind of missing proof, whether the site warned, sent foreign rows or
    // sent none.
    const QString refused = QStringLiteral("ApiFailure(contract): ЭОС не подтвердила оценки студента в этом курсе.");
    // The site's warnings, and rows of someone else, as the fake serves them on demand.
    moodle->setWarnings(kGrades, MoodleFake::Json::array({{{"item", "course"}, {"warningcode", "1"}, {"message", "x"}}}));
    const auto warned = runTask(client().roomApi<GradesApi>().getOwnGradeRows(2102, kMoodleUser));
    ASSERT_TRUE(warned.isError());
    EXPECT_EQ(warned.error().toString(), refused);
    // The warnings are removed first, so that the next refusal can only come from the foreign
    // rows.
    moodle->setWarnings(kGrades, MoodleFake::Json());
    moodle->setForeignGradeRows(5121);
    const auto foreign = runTask(client().roomApi<GradesApi>().getOwnGradeRows(2102, kMoodleUser));
    ASSERT_TRUE(foreign.isError());
    EXPECT_EQ(foreign.error().toString(), refused);
    moodle->setForeignGradeRows(0);

    // Transport failures come back as the transport gave them.
    moodle->planReply(kGrades, MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"});
    const auto unavailable = runTask(client().roomApi<GradesApi>().getOwnGradeRows(2102, kMoodleUser));
    ASSERT_TRUE(unavailable.isError());
    EXPECT_EQ(unavailable.error().toString(), QStringLiteral("ApiFailure(server): Сервер временно недоступен."));
    struct Case {
        const char *name;
        const char *reply;
        QString failure; // empty: accepted
    };
    // Acceptance takes exactly one row, with the integer userid 5120, a gradeitems list and no
    // warnings. The course id may be absent or null, but if it is present it must be 2102. An
    // entry of the list that is no object gives a type error instead of the refusal, because
    // ownership is settled by then.
    const std::vector<Case> cases = {
        {"two rows", R"({"usergrades":[{"userid":5120,"courseid":2102,"gradeitems":[]},{"userid":5120,"courseid":2102,"gradeitems":[]}]})", refused},
        {"no rows", R"({"usergrades":[]})", refused},
        {"a warning", R"({"usergrades":[{"userid":5120,"courseid":2102,"gradeitems":[]}],"warnings":[{"warningcode":"1","message":"x"}]})", refused},
        {"another student's rows", R"({"usergrades":[{"userid":5121,"courseid":2102,"gradeitems":[]}]})", refused},
        {"the student as text", R"({"usergrades":[{"userid":"5120","courseid":2102,"gradeitems":[]}]})", refused},
        {"another course", R"({"usergrades":[{"userid":5120,"courseid":2103,"gradeitems":[]}]})", refused},
        {"no grade item list", R"({"usergrades":[{"userid":5120,"courseid":2102}]})", refused},
        {"a row that is no object", R"({"usergrades":[5120]})", refused},
        {"an item that is no object", R"({"usergrades":[{"userid":5120,"gradeitems":[1]}]})",
         QStringLiteral("TypeError: gradeitems[0]: expected object, got integer")},
        {"no course id", R"({"usergrades":[{"userid":5120,"gradeitems":[{"id":1}]}],"warnings":[]})", QString()},
        {"a null course id", R"({"usergrades":[{"userid":5120,"courseid":null,"gradeitems":[]}]})", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answerGrades(c.reply);
        const auto answer = runTask(client().roomApi<GradesApi>().getOwnGradeRows(2102, kMoodleUser));
        if (c.failure.isEmpty()) {
            // A non-fatal check is enough here, since nothing is read from the answer afterwards
            // and the remaining cases can still run.
            EXPECT_TRUE(answer.isOk()) << answer.error().toString();
        } else {
            ASSERT_TRUE(answer.isError());
            EXPECT_EQ(answer.error().toString(), c.failure);
        }
    }
}
