// The social documents over real loopback HTTP against the fake university API, writing
// into a real SQLite store: the owner's two lists replaced together, nothing written on
// any failure, and the refused token reaching the caller as the sign-in it asks for.

#include "app_sections.h"
#include "core/navigation/section_registry.h"
#include "core/network/app_error.h"
#include "features/social_docs/social_docs_controller.h"
#include "features/social_docs/social_docs_repository.h"
#include "features/social_docs/social_docs_schema.h"

#include "held_answers.h"
#include "timetable_session.h"

#include "support/owner_ids.h"
#include "support/demo_student.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"

#include <gtest/gtest.h>

#include <QQuickItem>

#include <optional>
#include <string>

using namespace kelmor;
using kelmor::sandbox::ArdentaFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kStudent;
// Has to differ from kStudent: the first test expects new rows under one id and kKept under the
// other after the same fetch.
constexpr qint64 kElsewhere = 777;
const std::string kSocialRoute = "/api/SocialRequest/" + std::to_string(kStudent);
// Starts the expected text for contract failures, server failures and the stale session; the 203
// case expects a message without it.
const QString kPrefix = u"Ошибка загрузки соцдокументов: "_s;

// One owner's stored categories of each kind, in store order.
struct SocialRows {
    // QStringList compares element by element, so a changed order fails a comparison just as a
    // missing category does.
    QStringList scholarships, aid;
    bool operator==(const SocialRows &) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// SocialRows; otherwise a failed comparison prints raw bytes instead of the two lists.
void PrintTo(const SocialRows &s, std::ostream *os)
{
    *os << "{scholarships [" << s.scholarships.join(u", "_s).toStdString() << "], aid ["
        << s.aid.join(u", "_s).toStdString() << "]}";
}

// putKept() stores exactly these, one row of each kind. The categories occur in none of the
// answers, so a leftover row cannot pass for a fetched one.
const SocialRows kKept{{u"Старая стипендия"_s}, {u"Старая помощь"_s}};

class SocialDocsRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override { session = std::make_unique<TimetableSession>(); }

    // Both owners get the same docIds, 1 and 2, so only the owner tells their rows apart. A
    // replacement that matched on docId alone would show up in the other owner's lists.
    void putKept(qint64 owner)
    {
        SocialScholarship scholarship;
        scholarship.ownerStudentId = kelmor::testing::ownerOf(owner);
        scholarship.docId = 1;
        scholarship.category = kKept.scholarships[0];
        session->put(scholarship);
        MaterialAid aid;
        aid.ownerStudentId = kelmor::testing::ownerOf(owner);
        aid.docId = 2;
        aid.category = kKept.aid[0];
        session->put(aid);
    }

    template <typename Row>
    QList<Row> rowsOf(qint64 owner)
    {
        const auto found = session->store().collection<Row>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).findAll();
        return found.value();
    }

    // Reads the category through value(), so it counts on every stored row having one.
    template <typename Row>
    QStringList categoriesOf(qint64 owner)
    {
        QStringList names;
        for (const Row &row : rowsOf<Row>(owner))
            names << row.category.value();
        return names;
    }

    SocialRows stored(qint64 owner) { return {categoriesOf<SocialScholarship>(owner), categoriesOf<MaterialAid>(owner)}; }

    // The repository is read from the container of the current session, so call this after the
    // session has been rebuilt, not before.
    QCoro::Task<Result<Unit>> fetch()
    {
        return session->container->read(socialDocsRepositoryProvider)->fetchAndSaveSocialDocs();
    }

    std::unique_ptr<TimetableSession> session;
};

// Each case starts with kept rows for two owners, fetches once and compares both owners' lists.
// The kept rows make a fetch that merely adds to the store fail, since the old categories would
// still be listed.
TEST_F(SocialDocsRepositoryTest, AnAnswerReplacesBothListsOfTheOwnerOnly)
{
    // The expected dates come from DateTime::local, so the zone is fixed to keep the result
    // independent of the machine's own setting.
    const test::ScopedTimeZone zone("Europe/Moscow");
    struct Case {
        const char *name;
        const char *body; // nullptr: the fake's own answer
        SocialRows after;
    };
    // In the last case the true flags put "Первая" and "Вторая" among the scholarships, and the
    // null flag puts "Третья" in the material aid. Its first element also uses lower-case keys, so
    // both spellings have to be read. The case before it shows that a kind absent from the answer
    // is emptied as well.
    const Case cases[] = {
        {"the data set", nullptr,
         {{u"Государственная социальная стипендия"_s, u"Компенсация проезда в общественном транспорте"_s},
          {u"Материальная помощь"_s, u"Без категории"_s}}},
        {"an empty answer clears both", "[]", {}},
        {"only material aid", R"([{"SocialRequestId": 5, "Category": "Помощь", "IsSocial": false}])",
         {{}, {u"Помощь"_s}}},
        // The store keeps requests without an id apart: 0 never replaces another 0.
        {"two decisions without an id",
         R"([{"category": "Первая", "isSocial": true}, {"Category": "Вторая", "IsSocial": true},
             {"Category": "Третья", "IsSocial": null}])",
         {{u"Первая"_s, u"Вторая"_s}, {u"Третья"_s}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Destroys the old session before the next is built; assigning the new one directly would
        // have both alive for a moment.
        session.reset();
        session = std::make_unique<TimetableSession>();
        putKept(kStudent);
        putKept(kElsewhere);
        if (c.body)
            session->fake->answerWith("GET", kSocialRoute, ArdentaFake::Answer::of(200, c.body));
        const Result<Unit> result = runTask(fetch());
        // A failed ASSERT leaves the whole test, so the later cases do not run; the trace above
        // names the case that stopped it.
        ASSERT_TRUE(result.isOk()) << result.error().toString().toStdString();
        EXPECT_EQ(stored(kStudent), c.after);
        EXPECT_EQ(stored(kElsewhere), kKept) << "another owner's rows stay";
    }

    // The defaults and dates of the data set's rows.
    session.reset();
    // A fresh session drops the answer set by the last case, so the fake serves its own data set
    // again.
    session = std::make_unique<TimetableSession>();
    ASSERT_TRUE(runTask(fetch()).isOk());
    const QList<MaterialAid> served = rowsOf<MaterialAid>(kStudent);
    // Guards the indexing below, which would run past the end of a shorter list.
    ASSERT_EQ(served.size(), 2);
    EXPECT_EQ(served[0].docId.value(), 4417);
    EXPECT_EQ(served[0].dateRequest, DateTime::local(2024, 9, 10));
    EXPECT_EQ(served[0].dateEnd, DateTime::local(2024, 12, 31));
    EXPECT_EQ(served[0].grantPeriod, u"Осенний семестр 2024/2025"_s);
    // 4417 comes before 3871, so the expected order is not ascending by docId.
    EXPECT_EQ(served[1].docId.value(), 3871);
    EXPECT_EQ(served[1].dateStart, std::nullopt);
    const QList<SocialScholarship> social = rowsOf<SocialScholarship>(kStudent);
    ASSERT_EQ(social.size(), 2);
    EXPECT_EQ(social[0].grantPeriod, std::nullopt) << "a null period stays null";
    EXPECT_EQ(social[0].ownerStudentId, kelmor::testing::ownerOf(kStudent));
}

// Every case starts from the kept rows and must end with them, so clearing the lists before the
// answer has been checked would fail here.
TEST_F(SocialDocsRepositoryTest, AFailureWritesNothingAndSaysWhatFailed)
{
    struct Case {
        const char *name;
        ArdentaFake::Answer answer;
        QString message;
    };
    const QString contract = kPrefix + u"ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту."_s;
    // 203 is a success code, yet it counts as a failure even with a valid empty list as its body.
    // The server case gives only the start of its message, which is why the check below uses
    // startsWith.
    const Case cases[] = {
        {"a 2xx other than 200", ArdentaFake::Answer::of(203, "[]"), u"Ошибка сети: 203"_s},
        {"no array", ArdentaFake::Answer::of(200, R"({"SocialRequestId": 1})"), contract},
        {"an element that is no object", ArdentaFake::Answer::of(200, "[1]"), contract},
        {"a value of the wrong kind", ArdentaFake::Answer::of(200, R"([{"IsSocial": "да"}])"), contract},
        {"no JSON", ArdentaFake::Answer::of(200, "<html>"), contract},
        {"a server failure", ArdentaFake::Answer::of(500, "{}"), kPrefix + u"ApiFailure(server): "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        session = std::make_unique<TimetableSession>();
        putKept(kStudent);
        session->fake->answerWith("GET", kSocialRoute, c.answer);
        const Result<Unit> result = runTask(fetch());
        ASSERT_TRUE(result.isError());
        const auto *network = result.error().as<AppError::Network>();
        // as() gives null for another kind of error, so this stops the test before the message is
        // read through the pointer.
        ASSERT_NE(network, nullptr) << result.error().toString().toStdString();
        EXPECT_TRUE(network->message.startsWith(c.message)) << network->message.toStdString();
        EXPECT_EQ(stored(kStudent), kKept);
    }
}

// Two ways for a session to end: a logout while the answer is still on its way, which gives a
// network error, and a token that cannot be renewed, which gives an auth error. The kept rows must
// survive both.
TEST_F(SocialDocsRepositoryTest, ALogoutMidRequestWritesNothingAndARefusedTokenAsksForTheSignIn)
{
    putKept(kStudent);
    auto fake = session->fake;
    // Holds the answer back until release(). The reply is an empty list because that would clear
    // both lists if it were saved, so the kept rows prove that the late answer was dropped.
    kelmor::testing::HeldAnswers held(session->service, kSocialRoute,
                                      [fake](const httplib::Request &req, httplib::Response &res) {
                                          if (fake->authorize(req, &res))
                                              sandbox::replyJson(res, 200, "[]");
                                      });
    // Started without waiting for its end: runTask() would wait for an answer that is not released
    // until further down.
    StartedTask<Result<Unit>> running(fetch());
    // Waits until the request has reached the server and is still pending, so that the logout
    // falls in the middle of it and not before it was sent.
    ASSERT_TRUE(runUntil([&] { return session->requestsTo(kSocialRoute) == 1 && session->scheduler->pendingIo() == 1; }));
    // Must come before release(); with the order reversed the answer could be saved while the
    // session is still current.
    session->scope().beginLogout();
    held.release();
    const Result<Unit> ended = running.result();
    ASSERT_TRUE(ended.isError());
    EXPECT_EQ(ended.error(),
              AppError::network(kPrefix + u"StaleSessionException: session is no longer current"_s));
    EXPECT_EQ(stored(kStudent), kKept);

    // An expired token that cannot be renewed.
    session.reset();
    session = std::make_unique<TimetableSession>();
    putKept(kStudent);
    // All three steps are needed: the access token is expired, the refresh token is revoked and a
    // new sign-in gets 401. If one way of renewing were left, the fetch could succeed and replace
    // the kept rows.
    session->fake->expireAccessTokens();
    session->fake->revokeRefreshTokens();
    session->fake->answerSignInWith(ArdentaFake::Answer::of(401, R"({"Message":"Неверный логин или пароль"})"));
    const Result<Unit> refused = runTask(fetch());
    ASSERT_TRUE(refused.isError());
    EXPECT_TRUE(refused.error().is<AppError::Auth>()) << refused.error().toString().toStdString();
    EXPECT_EQ(stored(kStudent), kKept);
}

TEST(SocialDocsDatesTest, OnlyTheDateBeforeTCounts)
{
    const test::ScopedTimeZone zone("Europe/Moscow");
    struct Case {
        std::optional<QString> text;
        std::optional<DateTime> date;
    };
    // "2023-02-15T10:30:00" gives 15 February 2023 with the 10:30 dropped, the same value as the
    // text without a time. A null, an empty text and a word that is no date all give no date
    // rather than an error.
    const Case cases[] = {
        {u"2024-09-01T00:00:00"_s, DateTime::local(2024, 9, 1)},
        {u"2023-02-15T10:30:00"_s, DateTime::local(2023, 2, 15)},
        {u"2023-02-15"_s, DateTime::local(2023, 2, 15)},
        {std::nullopt, std::nullopt},
        {u""_s, std::nullopt},
        {u"скоро"_s, std::nullopt},
    };
    // The "<null>" in the failure text tells the null case from the empty one.
    for (const Case &c : cases)
        EXPECT_EQ(SocialDocsRepository::parseDate(c.text), c.date) << c.text.value_or(u"<null>"_s).toStdString();
}

// The social documents and finances sections as the shell shows them.
class SocialScreensTest : public ::testing::Test {
protected:
    // The zone is set before the session exists, so whatever the session starts already runs in
    // it.
    void SetUp() override
    {
        zone = std::make_unique<test::ScopedTimeZone>("Europe/Moscow");
        session = std::make_unique<TimetableSession>();
    }
    void TearDown() override
    {
        // The harness goes first because its page was created with the session's container and
        // must not outlive it.
        harness.reset();
        session.reset();
    }

    // Builds a new window in the given look, loads the host screen and has the section registry
    // create the page inside its frame. The session is kept, so stored rows and answers set on the
    // fake carry over from one call to the next. Returns null after a failed expectation, which
    // callers have to check. The next call replaces the harness, so don't hold on to the page or
    // to items found in it.
    QQuickItem *show(const QString &id, const kelmor::testing::Look &look = kelmor::testing::kLooks[0])
    {
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors();
        QQuickItem *frame = harness->find(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        QQuickItem *page = frame ? sections.createPage(id, *session->container, frame) : nullptr;
        EXPECT_NE(page, nullptr) << harness->errors();
        if (page)
            page->setSize(frame->size());
        (void)harness->grab();
        return page;
    }
    // Shows the social documents and waits for their one refresh.
    void showRefreshed(const kelmor::testing::Look &look = kelmor::testing::kLooks[0])
    {
        // Counted before the page is created, since creating it may already send the request.
        // Tests call this several times in one session, so the count is compared with this value
        // and not with a fixed number.
        const std::size_t asked = session->requestsTo(kSocialRoute);
        QQuickItem *page = show(u"social_docs"_s, look);
        auto *controller = page ? qobject_cast<SocialDocsController *>(page->property("controller").value<QObject *>())
                                : nullptr;
        // Leaves only this helper when it fails; the calling test goes on.
        ASSERT_NE(controller, nullptr);
        // Both conditions are needed: the count alone is met while the answer is still being
        // handled, and syncing() alone may be false before the refresh has begun.
        EXPECT_TRUE(runUntil([&] { return session->requestsTo(kSocialRoute) > asked && !controller->syncing(); }));
        (void)harness->grab();
    }
    // Looks for the card first and then inside it, because item names such as docCategory repeat
    // in each card. "<missing>" keeps an absent item apart from one with empty text.
    QString textIn(const QString &card, const QString &name)
    {
        QQuickItem *found = harness->find(card);
        QQuickItem *inner = found ? kelmor::testing::QmlHarness::findInItemTree(found, name) : nullptr;
        return inner ? inner->property("text").toString() : u"<missing>"_s;
    }
    // isVisible() is also false when a parent item is hidden, and a null item counts as not shown.
    bool shows(QQuickItem *found) { return found && found->isVisible(); }
    bool shows(const QString &name) { return shows(harness->find(name)); }
    bool showsIn(const QString &card, const QString &name)
    {
        QQuickItem *found = harness->find(card);
        return shows(found ? kelmor::testing::QmlHarness::findInItemTree(found, name) : nullptr);
    }

    // Members are destroyed in reverse order, so the zone declared first outlasts the session and
    // the harness.
    std::unique_ptr<test::ScopedTimeZone> zone;
    std::unique_ptr<TimetableSession> session;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
};

TEST_F(SocialScreensTest, TheCardsShowTheirDateAndPeriodUnderTheirHeaders)
{
    // The true flag makes the first row scholarshipCard0; the false flag and the missing one make
    // the others aidCard0 and aidCard1. Between them the rows cover a null, an empty and a filled
    // period, and a valid, an empty and an unreadable date.
    session->fake->answerWith(
        "GET", kSocialRoute,
        ArdentaFake::Answer::of(200, R"([
            {"SocialRequestId": 1, "Category": "Стипендия", "DateRequest": "2023-02-15T10:30:00", "GrantPeriod": null, "IsSocial": true},
            {"SocialRequestId": 2, "Category": "Помощь", "DateRequest": "", "GrantPeriod": "", "IsSocial": false},
            {"SocialRequestId": 3, "DateRequest": "никогда", "GrantPeriod": "Осень"}])"));
    showRefreshed();
    EXPECT_EQ(textIn(u"socialDocsHero"_s, u"heroTitle"_s), u"Социальные документы"_s);
    EXPECT_TRUE(shows(u"scholarshipsHeader"_s));
    EXPECT_TRUE(shows(u"aidHeader"_s));
    EXPECT_EQ(textIn(u"scholarshipCard0"_s, u"docCategory"_s), u"Стипендия"_s);
    // "2023-02-15T10:30:00" is shown as 15.02.2023, without its time.
    EXPECT_EQ(textIn(u"scholarshipCard0"_s, u"docDate"_s), u"Дата заявления: 15.02.2023"_s);
    EXPECT_FALSE(showsIn(u"scholarshipCard0"_s, u"docPeriod"_s)) << "no period, no line";
    EXPECT_EQ(textIn(u"aidCard0"_s, u"docDate"_s), u"Дата заявления: —"_s);
    EXPECT_TRUE(showsIn(u"aidCard0"_s, u"docPeriod"_s)) << "an empty period still has its line";
    EXPECT_EQ(textIn(u"aidCard0"_s, u"docPeriod"_s), u"Период: "_s);
    EXPECT_EQ(textIn(u"aidCard1"_s, u"docCategory"_s), u"Без категории"_s);
    EXPECT_EQ(textIn(u"aidCard1"_s, u"docDate"_s), u"Дата заявления: —"_s);
    // Read now, while the aid header stands second below the scholarships; the next
    // showRefreshed() replaces the window it is read from.
    const qreal headerGap = harness->find(u"aidHeader"_s)->property("topPadding").toReal();
    // Tab reaches the list for its arrows, and its ring shows.
    EXPECT_FALSE(shows(u"docsFocusRing"_s));
    ASSERT_NE(kelmor::testing::tabTo(harness->window(), harness->root(), u"docsList"_s), nullptr);
    (void)harness->grab();
    EXPECT_TRUE(shows(u"docsFocusRing"_s));

    // Only material aid: its header is the first and has the smaller gap.
    session->fake->answerWith("GET", kSocialRoute,
                              ArdentaFake::Answer::of(200, R"([{"SocialRequestId": 2, "Category": "Помощь"}])"));
    // Runs in the same session, so the scholarship stored by the first answer has to be gone for
    // its header to disappear.
    showRefreshed();
    EXPECT_FALSE(shows(u"scholarshipsHeader"_s));
    ASSERT_TRUE(shows(u"aidHeader"_s));
    EXPECT_LT(harness->find(u"aidHeader"_s)->property("topPadding").toReal(), headerGap);
    // The hidden scholarships header still exists and can be found, so its gap serves as the
    // measure for a header in first place.
    EXPECT_EQ(harness->find(u"aidHeader"_s)->property("topPadding"),
              harness->find(u"scholarshipsHeader"_s)->property("topPadding"));

    // Nothing at all.
    session->fake->answerWith("GET", kSocialRoute, ArdentaFake::Answer::of(200, "[]"));
    showRefreshed();
    EXPECT_TRUE(shows(u"docsEmpty"_s));
    EXPECT_EQ(harness->find(u"docsEmpty"_s)->property("text").toString(), u"Нет социальных документов"_s);
}

// Checks the fixed texts of the finances section, then renders both sections in every look and
// keeps a screenshot of each.
TEST_F(SocialScreensTest, TheFinancesNoticeAndTheLooks)
{
    ASSERT_NE(show(u"finances"_s), nullptr);
    EXPECT_EQ(textIn(u"financesHero"_s, u"heroLabel"_s), u"Договоры об обучении"_s);
    EXPECT_EQ(textIn(u"financesHero"_s, u"heroTitle"_s), u"Финансы"_s);
    EXPECT_EQ(harness->find(u"financesChip"_s)->property("text").toString(), u"Раздел находится в разработке"_s);
    EXPECT_EQ(harness->find(u"financesTitle"_s)->property("text").toString(), u"Платных договоров нет"_s);
    EXPECT_EQ(harness->find(u"financesText"_s)->property("text").toString(),
              u"В данный момент у вас нет платных договоров об обучении (вероятно, вы обучаетесь на бюджетной "
              "основе).\n\nПоддержка отображения финансовых договоров будет добавлена в будущих обновлениях."_s);

    for (const kelmor::testing::Look &look : kelmor::testing::kLooks) {
        SCOPED_TRACE(look.name);
        ASSERT_NE(show(u"finances"_s, look), nullptr);
        kelmor::testing::drainEvents(); // the icon's canvas paints on the next frame
        (void)harness->grab();
        kelmor::testing::keepScreenshot(harness->grab(), u"finances"_s, look);
        // No answer is set in this test, so the screenshot shows the fake's own data set.
        showRefreshed(look);
        kelmor::testing::keepScreenshot(harness->grab(), u"social_docs"_s, look);
    }
}

} // namespace
