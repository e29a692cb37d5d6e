// The messaging models and the client's messaging operations against the fake Moodle site:
// page checks, the walks, sending, the contact actions and the current-user rule.

#include "moodle_fixture.h"

#include "features/elearning/messenger/messaging_api.h"
#include "features/elearning/messenger/messenger_api.h"
#include "sandbox/services/moodle_messaging.h"
#include "support/printers.h"

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;

namespace {

using FakeJson = MoodleFake::Json;

using kelmor::testing::kMessages;
using kelmor::testing::kConversations;
const std::string kRequests = "core_message_get_contact_requests";
const std::string kSend = "core_message_send_instant_messages";

// Used when the page as a whole cannot be relied on: too many entries, warnings, or ids that are
// missing, repeated or not positive integers.
const QString kIncomplete = QStringLiteral("ApiFailure(contract): Moodle вернул неполную страницу сообщений.");
// Used when the page passes those checks but one of its entries cannot be read into a model. A
// request that finds no token ends in the same text, with the reason kept as its cause.
const QString kUnreadable = QStringLiteral("ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту.");

// The helpers script the fake site either with one fixed answer or with an answer for each page,
// and read back what the client asked.
class MoodleMessagingTest : public kelmor::testing::MoodleFixture {
protected:
    // No token is fetched here, unlike in the grades fixture. The test of the page parameters
    // relies on this when it expects zero token requests.
    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
    }

    // The site answers `function` with `reply` whatever is asked.
    void answer(const std::string &function, FakeJson reply)
    {
        // The reply is captured by value because the handler is called long after this function
        // has returned.
        moodle->function(function, [reply](const MoodleFake::Call &, const MoodleFake::User &) { return reply; });
    }

    // The site answers `function` page by page: `pageAt(limitfrom, limitnum)`.
    void answerPages(const std::string &function, std::function<FakeJson(std::int64_t, std::int64_t)> pageAt)
    {
        // A field that was not sent reads as 0. With a limitnum of 0 a sliced page comes out
        // empty, so a walk that forgot its limit would be noticed.
        moodle->function(function, [pageAt](const MoodleFake::Call &call, const MoodleFake::User &) {
            return pageAt(std::stoll(call.fields.get("limitfrom").value_or("0")),
                          std::stoll(call.fields.get("limitnum").value_or("0")));
        });
    }

    // Returns the given field of each recorded call of the function, oldest first, and "-" where
    // the field was not sent. The log covers the whole test, so a caller interested in one step
    // has to cut off the earlier entries.
    std::vector<std::string> asked(const std::string &function, const std::string &field) const
    {
        std::vector<std::string> out;
        for (const auto &call : moodle->calls()) {
            if (call.function == function)
                out.push_back(call.fields.get(field).value_or("-"));
        }
        return out;
    }

    template <typename T>
    static QList<qint64> ids(const QList<T> &items)
    {
        QList<qint64> out;
        for (const T &item : items) {
            // Contact requests are identified by their user and have no id member in use here. The
            // choice has to be made at compile time, since the branch not taken need not compile
            // for T.
            if constexpr (std::is_same_v<T, ContactRequest>)
                out << item.userId;
            else
                out << item.id;
        }
        return out;
    }
};

// The id is also part of the text, so a mix-up of messages shows in the content as well as in the
// id.
FakeJson message(std::int64_t id, std::int64_t from = 3101, std::int64_t time = 1729000000)
{
    return FakeJson{{"id", id}, {"useridfrom", from}, {"text", "<p>Сообщение " + std::to_string(id) + "</p>"},
                    {"timecreated", time}};
}

// Conversations 1 … count as a site lists them.
std::vector<FakeJson> conversationList(int count)
{
    // Each conversation carries one message whose id is 1000 above its own, so the two kinds of id
    // cannot be confused. The null unread count is deliberate: the reader has to take it as 0.
    std::vector<FakeJson> list;
    for (int id = 1; id <= count; ++id)
        list.push_back(FakeJson{{"id", id}, {"unreadcount", nullptr}, {"members", FakeJson::array()},
                                {"messages", FakeJson::array({message(1000 + id)})}});
    return list;
}

// Behaves like the site's paging: of 70 entries, from 50 with a count of 50 gives the last 20, and
// a start at or past the end gives an empty array.
FakeJson slice(const std::vector<FakeJson> &list, std::int64_t from, std::int64_t count)
{
    FakeJson out = FakeJson::array();
    for (std::int64_t i = from; i < std::int64_t(list.size()) && std::int64_t(out.size()) < count; ++i)
        out.push_back(list[std::size_t(i)]);
    return out;
}

} // namespace

// --- Models -----------------------------------------------------------------------------

TEST(MessagingModelsTest, ModelsReadMoodlesMembersWithTheirDefaults)
{
    const auto parse = [](const char *text) { return Json::parse(text); };

    // The first member has no name and the conversation no isread, so the defaults are checked
    // next to values that were really sent.
    const auto conversation = Conversation::fromJson(parse(
        R"({"id":5,"unreadcount":null,"members":[{"id":5120},{"id":3101,"fullname":"Морозов","isonline":true}],
            "messages":[{"id":1,"useridfrom":3101,"text":"a","timecreated":10},{"id":2,"useridfrom":5120,"text":"b","timecreated":11}]})"));
    ASSERT_TRUE(conversation) << conversation.error().toString();
    EXPECT_EQ(conversation.value().unreadCount, 0);
    EXPECT_TRUE(conversation.value().isRead) << "absent isread";
    EXPECT_EQ(conversation.value().members[0].fullName, QStringLiteral("Unknown"));
    EXPECT_EQ(conversation.value().lastMessage()->id, 2);
    // The other member is found by leaving out the current user 5120, although that one comes
    // first in the list.
    EXPECT_EQ(conversation.value().getOtherMember(5120)->fullName, QStringLiteral("Морозов"));
    EXPECT_EQ(conversation.value().getOtherMember(std::nullopt)->id, 5120) << "no current user: the first member";

    // A conversation with oneself has no other member; falling back to the only one gives the
    // screen something to show. An empty conversation gives no member at all.
    Conversation alone;
    alone.members = {ConversationMember{5120, QStringLiteral("Я"), {}, false, false}};
    EXPECT_EQ(alone.getOtherMember(5120)->id, 5120) << "only the current user: that member";
    EXPECT_FALSE(Conversation{}.getOtherMember(5120).has_value());
    EXPECT_FALSE(Conversation{}.lastMessage().has_value());

    struct Bad {
        const char *json;
        const char *error;
    };
    // An error in a nested entry fails the whole conversation, and its message names the path,
    // index included, so the faulty entry can be found in a long reply.
    const Bad bad[] = {
        {R"({"id":1,"members":[7]})", "TypeError: members[0]: expected object, got integer"},
        {R"({"id":1,"messages":[{"id":1,"useridfrom":2,"timecreated":3}]})", "TypeError: messages[0].text: missing"},
        {R"({"id":"1"})", "TypeError: id: expected integer, got string"},
    };
    for (const Bad &b : bad) {
        const auto read = Conversation::fromJson(parse(b.json));
        ASSERT_FALSE(read) << b.json;
        EXPECT_EQ(read.error().toString(), QString::fromUtf8(b.error)) << b.json;
    }

    // Entities first, then tags: an encoded tag goes like any other.
    Message encoded;
    encoded.text = QStringLiteral("  &lt;b&gt;Жирный&lt;/b&gt; текст<br>вторая&nbsp;строка &amp; &quot;ещё&quot;<br/>&#39;x&#39; ");
    // Taken step by step: &lt;b&gt; is decoded to a tag and then removed, both spellings of the
    // line break become a newline, and the spaces at the two ends are trimmed. Removing tags
    // before decoding would leave the bold tags visible.
    EXPECT_EQ(encoded.cleanText(), QStringLiteral("Жирный текст\nвторая строка & \"ещё\"\n'x'"));

    struct Request {
        const char *json;
        qint64 userId;
        const char *name;
        std::optional<QString> picture;
    };
    // Reading a request does not fail; it returns a plain value and uses what it can find. The
    // text "42" gives 42, a null userid falls back to id, where 7.9 is cut to 7, and next comes
    // the nested user. If nothing fits, the id is 0, which the walk later drops.
    const Request requests[] = {
        {R"({"userid":"42"})", 42, "Unknown", std::nullopt},
        {R"({"userid":null,"id":7.9,"fullname":"Лебедева","profileimageurlsmall":"s"})", 7, "Лебедева", QStringLiteral("s")},
        {R"({"user":{"id":9,"fullname":"Павлов","profileimageurl":"p"}})", 9, "Павлов", QStringLiteral("p")},
        {R"({"id":"x","user":"not an object"})", 0, "Unknown", std::nullopt},
    };
    for (const Request &r : requests) {
        const ContactRequest read = ContactRequest::fromJson(parse(r.json));
        EXPECT_EQ(read.userId, r.userId) << r.json;
        EXPECT_EQ(read.fullName, QString::fromUtf8(r.name)) << r.json;
        EXPECT_EQ(read.profileImageUrl, r.picture) << r.json;
    }
}

TEST(MessagingModelsTest, AFailedSendGivesTheComposerItsTextBack)
{
    struct Case {
        QString draft;
        QString failed;
        QString shown;
    };
    // A blank draft is replaced by the failed text. A draft that equals it apart from outer spaces
    // is kept as typed, so the text is not doubled. Any other draft was written in the meantime
    // and is kept below the failed text on a line of its own.
    const Case cases[] = {
        {QStringLiteral("   "), QStringLiteral("Привет"), QStringLiteral("Привет")},
        {QStringLiteral("  Привет "), QStringLiteral("Привет"), QStringLiteral("  Привет ")},
        {QStringLiteral("Ещё"), QStringLiteral("Привет"), QStringLiteral("Привет\nЕщё")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(restoreFailedMessageDraft(c.draft, c.failed), c.shown) << c.draft;
}

// --- Pages ------------------------------------------------------------------------------

TEST_F(MoodleMessagingTest, AMessagesPageIsAskedNewestFirstAndRefusedWholeWhenItIsNotClean)
{
    // No limit is passed, so this also fixes the default of 50.
    const auto page = runTask(client().roomApi<MessengerApi>().getMessagesPage(701, 0));
    ASSERT_TRUE(page.isOk()) << page.error().toString();
    EXPECT_EQ(ids(page.value().items), (QList<qint64>{9107, 9105, 9102, 9101}));
    EXPECT_EQ(page.value().limitFrom, 0);
    EXPECT_EQ(page.value().limitNum, 50);
    // The raw count is the number of entries the site sent. With 4 of the 50 asked for the page is
    // not full, which is how a walk knows that it has reached the end.
    EXPECT_EQ(page.value().rawCount, 4);
    EXPECT_FALSE(page.value().isFull());
    const auto call = moodle->calls().back();
    // The first three fields are common to the request and are left out; the others are compared
    // with their order. Newest-first is something the client has to ask for, as the last field
    // shows.
    std::vector<std::pair<std::string, std::string>> fields(call.fields.list.begin() + 3, call.fields.list.end());
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"currentuserid", "5120"}, {"convid", "701"}, {"limitfrom", "0"}, {"limitnum", "50"}, {"newest", "1"}}));

    // One entry more than the limit of 50 that the client asks for.
    FakeJson fiftyOne = FakeJson::array();
    for (int id = 1; id <= 51; ++id)
        fiftyOne.push_back(message(id));
    struct Case {
        const char *name;
        FakeJson reply;
        QString failure;
    };
    // Most of these pages also contain nothing wrong in their first message, yet no partial page
    // is returned: one bad entry refuses them all. The last case has a valid id and passes the
    // page checks, so it fails only when the message itself is read.
    const Case cases[] = {
        {"51 entries", FakeJson{{"messages", fiftyOne}}, kIncomplete},
        {"warnings", FakeJson{{"messages", {message(1)}}, {"warnings", {{{"warningcode", "1"}, {"message", "w"}}}}},
         kIncomplete},
        {"an id of 0", FakeJson{{"messages", {message(1), message(0)}}}, kIncomplete},
        {"an id as text", FakeJson{{"messages", {FakeJson{{"id", "2"}, {"useridfrom", 1}, {"text", ""}, {"timecreated", 1}}}}},
         kIncomplete},
        {"an id twice", FakeJson{{"messages", {message(1), message(1)}}}, kIncomplete},
        {"an entry that is not an object", FakeJson{{"messages", {message(1), "x"}}}, kIncomplete},
        {"no list", FakeJson{{"id", 701}, {"members", FakeJson::array()}},
         QStringLiteral("ApiFailure(contract): Moodle не вернул сообщения диалога.")},
        {"a list that is not one", FakeJson{{"messages", nullptr}},
         QStringLiteral("ApiFailure(contract): Moodle не вернул сообщения диалога.")},
        {"a message without text", FakeJson{{"messages", {FakeJson{{"id", 3}, {"useridfrom", 1}, {"timecreated", 1}}}}},
         kUnreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(kMessages, c.reply);
        const auto refused = runTask(client().roomApi<MessengerApi>().getMessagesPage(701, 0));
        ASSERT_TRUE(refused.isError());
        EXPECT_EQ(refused.error().toString(), c.failure);
        // Even when a model's type error is the reason, the caller gets an API failure, so there
        // is one kind of error to handle.
        EXPECT_TRUE(refused.error().isApiFailure());
    }
    // A clean page after all the refusals is read normally, so a refused page leaves nothing
    // behind in the client.
    answer(kMessages, FakeJson{{"messages", {message(3, 1, 5)}}});
    const auto fine = runTask(client().roomApi<MessengerApi>().getMessagesPage(701, 0));
    ASSERT_TRUE(fine.isOk());
    EXPECT_EQ(fine.value().items, (QList<Message>{Message{3, 1, QStringLiteral("<p>Сообщение 3</p>"), 5}}));

    // The conversation's own id is fine; the member 7, which is no object, makes the page
    // unreadable.
    answer(kConversations, FakeJson{{"conversations", {FakeJson{{"id", 1}, {"members", {7}}}}}});
    EXPECT_EQ(runTask(client().roomApi<MessengerApi>().getConversationsPage()).error().toString(), kUnreadable);
    answer(kConversations, FakeJson{{"total", 0}});
    EXPECT_EQ(runTask(client().roomApi<MessengerApi>().getConversationsPage()).error().toString(),
              QStringLiteral("ApiFailure(contract): Moodle не вернул список диалогов."));
}

TEST_F(MoodleMessagingTest, TheConversationWalkFollowsFullPagesAndRefusesARepeatedOne)
{
    // The offsets are the limitfrom values that the walk should send, in order; they show when it
    // stops as well as what it collects.
    struct Case {
        const char *name;
        int count;
        bool repeatOnSecondPage;
        std::vector<std::string> offsets;
        // Not looked at when a failure is expected; -1 marks that.
        qsizetype collected;
        QString failure;
    };
    // A page of fewer than 50 ends the walk, so 49 conversations take one request. With 100 both
    // pages are full, and only the empty third page at offset 100 shows the end. With 70 the
    // second page has 20 entries, and a single repeated id among them is enough to refuse the
    // walk.
    const Case cases[] = {
        {"two full pages", 100, false, {"0", "50", "100"}, 100, {}},
        {"a short page", 49, false, {"0"}, 49, {}},
        {"nothing", 0, false, {"0"}, 0, {}},
        {"a second page repeating one id", 70, true, {"0", "50"}, -1,
         QStringLiteral("ApiFailure(contract): Moodle повторил страницу диалогов при пагинации.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FakeJson> list = conversationList(c.count);
        // Swapping the first entry of the later page for conversation 1 leaves the length and the
        // other 19 entries as they were. The repeat is therefore found by comparing ids across
        // pages, not by an odd page size.
        answerPages(kConversations, [list, c](std::int64_t from, std::int64_t count) {
            FakeJson page = slice(list, from, count);
            if (c.repeatOnSecondPage && from > 0)
                page[0] = list[0];
            return FakeJson{{"conversations", page}};
        });
        // The log still holds the requests of the earlier cases, so their number is noted here and
        // cut off after the walk.
        const std::size_t before = asked(kConversations, "limitfrom").size();
        const auto walked = runTask(client().roomApi<MessengerApi>().getAllConversations());
        std::vector<std::string> offsets = asked(kConversations, "limitfrom");
        offsets.erase(offsets.begin(), offsets.begin() + std::ptrdiff_t(before));
        EXPECT_EQ(offsets, c.offsets);
        if (c.failure.isEmpty()) {
            ASSERT_TRUE(walked.isOk()) << walked.error().toString();
            EXPECT_EQ(walked.value().size(), c.collected);
        } else {
            ASSERT_TRUE(walked.isError());
            EXPECT_EQ(walked.error().toString(), c.failure);
        }
    }
    EXPECT_EQ(asked(kConversations, "limitnum").front(), "50");

    // A page's own failure ends the walk unchanged.
    moodle->setWarnings(kConversations, FakeJson::array({{{"warningcode", "x"}, {"message", "x"}}}));
    // The warnings make the first page fail, and the caller gets that page's message and not one
    // about paging.
    EXPECT_EQ(runTask(client().roomApi<MessengerApi>().getAllConversations()).error().toString(), kIncomplete);
}

TEST_F(MoodleMessagingTest, TheContactRequestWalkDropsRepeatsAndRefusesAPageOfNothingNew)
{
    // The site's own list, bare or wrapped as an older site answered.
    for (const bool wrapped : {false, true}) {
        // The site may send the list itself or an object around it; both forms have to give the
        // same requests.
        moodle->messaging().setContactRequestsWrapped(wrapped);
        const auto requests = runTask(client().roomApi<MessengerApi>().getContactRequests());
        ASSERT_TRUE(requests.isOk()) << requests.error().toString();
        ASSERT_EQ(ids(requests.value()), (QList<qint64>{5133, 5134})) << wrapped;
        EXPECT_EQ(requests.value()[0].fullName, QStringLiteral("Лебедева Мария Сергеевна"));
        EXPECT_TRUE(requests.value()[0].profileImageUrl.has_value());
    }

    // The id is taken as JSON so that a case can pass a number, a text or something unusable.
    const auto person = [](FakeJson id) { return FakeJson{{"userid", id}, {"fullname", "Кто-то"}}; };
    const auto people = [&person](int first, int count) {
        FakeJson list = FakeJson::array();
        for (int id = first; id < first + count; ++id)
            list.push_back(person(id));
        return list;
    };
    struct Case {
        const char *name;
        std::vector<FakeJson> pages; // by page index
        QList<qint64> collected;
        QString failure;
    };
    const FakeJson firstFifty = people(1, 50);
    QList<qint64> upTo52;
    for (qint64 id = 1; id <= 52; ++id)
        upTo52 << id;
    // This walk is more lenient than the one over conversations: a repeat among new entries is
    // dropped, so 1 to 50 followed by 50 and 51 gives 1 to 51. It still refuses a non-empty page
    // that adds nobody, whether its entries are repeats or have no usable id, since following such
    // pages might never end.
    const Case cases[] = {
        {"a full page and a short one", {firstFifty, people(51, 2)}, upTo52, {}},
        {"unusable entries counted, not kept", {FakeJson::array({person(0), person("42"), "x", person(-3)})}, {42}, {}},
        {"only unusable entries", {FakeJson::array({person(0), FakeJson{{"fullname", "x"}}})}, {},
         QStringLiteral("ApiFailure(contract): Moodle повторил страницу запросов контактов.")},
        {"a repeat among new ones", {firstFifty, FakeJson::array({person(50), person(51)})}, upTo52.mid(0, 51), {}},
        {"a page of nothing new", {firstFifty, FakeJson::array({person(1), person(2)})}, {},
         QStringLiteral("ApiFailure(contract): Moodle повторил страницу запросов контактов.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The offset is turned into a page index: 0 gives the first page and 50 the second. Past
        // the scripted pages the answer is an empty list, so a walk that goes on too far still
        // gets a valid reply.
        answerPages(kRequests, [pages = c.pages](std::int64_t from, std::int64_t) {
            const std::size_t index = std::size_t(from / 50);
            return index < pages.size() ? pages[index] : FakeJson::array();
        });
        const auto walked = runTask(client().roomApi<MessengerApi>().getContactRequests());
        if (c.failure.isEmpty()) {
            ASSERT_TRUE(walked.isOk()) << walked.error().toString();
            EXPECT_EQ(ids(walked.value()), c.collected);
        } else {
            ASSERT_TRUE(walked.isError());
            EXPECT_EQ(walked.error().toString(), c.failure);
        }
    }

    // The wrapped form is accepted only with a list inside; a text in its place is no answer.
    answer(kRequests, FakeJson{{"requests", "none"}});
    EXPECT_EQ(runTask(client().roomApi<MessengerApi>().getContactRequests()).error().toString(),
              QStringLiteral("ApiFailure(contract): Moodle не вернул запросы контактов."));
}

TEST_F(MoodleMessagingTest, PageParametersAreRefusedBeforeAnyRequest)
{
    using PageTask = std::function<MoodleResult<qint64>()>;
    // The three page operations return different page types. Reducing each to its raw count, or
    // its error, lets them share one table.
    const auto rawCount = [](const auto &result) {
        return result.isOk() ? MoodleResult<qint64>::ok(result.value().rawCount) : MoodleResult<qint64>::fail(result.error());
    };
    struct Case {
        const char *name;
        PageTask run;
        bool refused;
    };
    // The limit may run from 1 to 100, so 0 and 101 are the nearest values outside and 100 is the
    // largest inside. The accepted case has to stay last: it is the one that fetches a token, and
    // the refused cases expect that none has been requested.
    const Case cases[] = {
        {"a limit of 0", [&]() { return rawCount(runTask(client().roomApi<MessengerApi>().getConversationsPage(0, 0))); }, true},
        {"a limit of 101", [&]() { return rawCount(runTask(client().roomApi<MessengerApi>().getConversationsPage(0, 101))); }, true},
        {"a conversations offset below 0", [&]() { return rawCount(runTask(client().roomApi<MessengerApi>().getConversationsPage(-1))); }, true},
        {"a messages offset below 0", [&]() { return rawCount(runTask(client().roomApi<MessengerApi>().getMessagesPage(701, -1))); }, true},
        {"a requests offset below 0", [&]() { return rawCount(runTask(client().roomApi<MessengerApi>().getContactRequestsPage(-1))); }, true},
        {"a limit of 100", [&]() { return rawCount(runTask(client().roomApi<MessengerApi>().getConversationsPage(0, 100))); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = moodle->calls().size();
        const MoodleResult<qint64> result = c.run();
        if (c.refused) {
            ASSERT_TRUE(result.isError());
            EXPECT_EQ(result.error().toString(),
                      QStringLiteral("ApiFailure(validation): Некорректные параметры страницы сообщений."));
            EXPECT_EQ(moodle->calls().size(), before) << "not even the current user was asked for";
            EXPECT_EQ(moodle->tokenRequests(), 0);
        } else {
            ASSERT_TRUE(result.isOk()) << result.error().toString();
            // The count comes from the fake's five conversations, so the limit of 100 was sent on
            // without being filled.
            EXPECT_EQ(result.value(), 5);
            EXPECT_EQ(moodle->calls().back().fields.get("limitnum"), "100");
        }
    }
}

TEST_F(MoodleMessagingTest, SendRepliesAreReadIntoTheSentMessageOrARefusal)
{
    // The real site: the message lands in the conversation with the teacher.
    const auto sent = runTask(client().roomApi<MessengerApi>().sendMessage(3101, QStringLiteral("Добрый день!\nОтчёт исправила.")));
    ASSERT_TRUE(sent.isOk()) << sent.error().toString();
    EXPECT_EQ(sent.value().userIdFrom, kMoodleUser);
    // The returned text is the site's stored HTML and not the plain text that was passed in, so
    // the sent message looks just like one loaded later.
    EXPECT_EQ(sent.value().text, QStringLiteral("<div class=\"text_to_html\">Добрый день!<br />Отчёт исправила.</div>"));
    EXPECT_EQ(moodle->messaging().messages(701).back().at("id"), sent.value().id);
    const auto call = moodle->calls().back();
    EXPECT_EQ(call.fields.get("messages[0][touserid]"), "3101");
    EXPECT_EQ(call.fields.get("messages[0][textformat]"), "0");
    // The client's own message id is the letter v followed by a number.
    const std::string clientId = call.fields.get("messages[0][clientmsgid]").value_or("");
    ASSERT_EQ(clientId.front(), 'v');
    // The letter is skipped and the rest read back in base 36. The scheduler's clock does not
    // depend on real time, so the number can be compared exactly.
    EXPECT_EQ(std::stoll(clientId.substr(1), nullptr, 36), scheduler->now().microsecondsSinceEpoch())
        << "the present time in microseconds, in base 36";

    // Message times are in whole seconds, so the scheduler's microseconds are divided down,
    // dropping the fraction.
    const qint64 nowSeconds = scheduler->now().microsecondsSinceEpoch() / 1'000'000;
    struct Case {
        const char *name;
        FakeJson reply;
        std::optional<Message> message;
        QString failure;
    };
    // Missing details are filled in from what the client knows: the current user, the text passed
    // in and, for a time of 0, the present second. Values that were sent win, with "18" read as 18
    // and 1700000000.7 cut to 1700000000. An error message outweighs even a valid id such as 19. A
    // reply that is no list with an object first is a contract failure, since it says neither yes
    // nor no.
    const Case cases[] = {
        {"an id and no time", FakeJson::array({{{"msgid", 17}, {"timecreated", 0}}}),
         Message{17, kMoodleUser, QStringLiteral("Текст"), nowSeconds}, {}},
        {"every value, some as text", FakeJson::array({{{"msgid", "18"}, {"useridfrom", 77}, {"text", "<p>x</p>"},
                                                         {"timecreated", 1700000000.7}, {"errormessage", nullptr}}}),
         Message{18, 77, QStringLiteral("<p>x</p>"), 1700000000}, {}},
        {"refused with a message", FakeJson::array({{{"msgid", -1}, {"errormessage", "Вы не можете писать этому пользователю"}}}),
         std::nullopt, QStringLiteral("ApiFailure(validation): Вы не можете писать этому пользователю")},
        {"an id with an error message", FakeJson::array({{{"msgid", 19}, {"errormessage", "Нет"}}}), std::nullopt,
         QStringLiteral("ApiFailure(validation): Нет")},
        {"no id", FakeJson::array({{{"msgid", 0}}}), std::nullopt,
         QStringLiteral("ApiFailure(validation): Moodle отклонил сообщение.")},
        {"an empty list", FakeJson::array(), std::nullopt,
         QStringLiteral("ApiFailure(contract): Moodle не подтвердил отправку сообщения.")},
        {"a first entry that is not an object", FakeJson::array({"ok"}), std::nullopt,
         QStringLiteral("ApiFailure(contract): Moodle не подтвердил отправку сообщения.")},
        {"an object instead of a list", FakeJson{{"msgid", 20}}, std::nullopt,
         QStringLiteral("ApiFailure(contract): Moodle не подтвердил отправку сообщения.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(kSend, c.reply);
        const auto result = runTask(client().roomApi<MessengerApi>().sendMessage(3101, QStringLiteral("Текст")));
        if (c.message) {
            ASSERT_TRUE(result.isOk()) << result.error().toString();
            // The whole message is compared, so a value filled in wrongly shows even when the id
            // is right.
            EXPECT_EQ(result.value(), *c.message);
        } else {
            ASSERT_TRUE(result.isError());
            EXPECT_EQ(result.error().toString(), c.failure);
        }
    }
}

TEST_F(MoodleMessagingTest, ContactActionsAreDoneOnlyWhenMoodleRaisesNoWarning)
{
    // A reference to the fake's own state, so the effects of the actions can be checked on the
    // site and not only in the client's answers.
    sandbox::MoodleMessaging &site = moodle->messaging();
    struct Case {
        const char *name;
        std::function<MoodleResult<bool>()> act;
        bool done;
        std::vector<std::string> fields; // userid, requesteduserid as sent
    };
    // The direction of the two ids is what matters. Asking sends the current user 5120 as userid
    // and the other person as requesteduserid; confirming and declining turn them round, because
    // there the other person made the request. Asking 3101, who is already a contact, succeeds as
    // a call but reports that it was not done.
    const Case cases[] = {
        {"asking a teacher", [&]() { return runTask(client().roomApi<MessengerApi>().createContactRequest(3104)); }, true, {"5120", "3104"}},
        {"asking a contact again", [&]() { return runTask(client().roomApi<MessengerApi>().createContactRequest(3101)); }, false, {"5120", "3101"}},
        {"confirming a request", [&]() { return runTask(client().roomApi<MessengerApi>().confirmContactRequest(5133)); }, true, {"5133", "5120"}},
        {"declining a request", [&]() { return runTask(client().roomApi<MessengerApi>().declineContactRequest(5134)); }, true, {"5134", "5120"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MoodleResult<bool> result = c.act();
        ASSERT_TRUE(result.isOk()) << result.error().toString();
        EXPECT_EQ(result.value(), c.done);
        const auto call = moodle->calls().back();
        EXPECT_EQ((std::vector<std::string>{call.fields.get("userid").value_or("-"),
                                            call.fields.get("requesteduserid").value_or("-")}),
                  c.fields);
    }
    // The cases above have all acted on the same site by now, so these checks see their combined
    // effect.
    EXPECT_TRUE(site.hasContactRequest(kMoodleUser, 3104));
    EXPECT_TRUE(site.areContacts(kMoodleUser, 5133));
    EXPECT_FALSE(site.hasContactRequest(5134, kMoodleUser));

    site.refuseContactActions(true);
    EXPECT_FALSE(runTask(client().roomApi<MessengerApi>().confirmContactRequest(3104)).value()) << "a list of warnings is a refusal";

    // The new message first makes the conversation unread; without it a count of 0 would not show
    // that marking did anything.
    site.receive(701, 3101, "Жду исправленный отчёт");
    ASSERT_TRUE(runTask(client().roomApi<MessengerApi>().markAllMessagesAsRead(701)).value());
    EXPECT_EQ(site.unreadCount(kMoodleUser, 701), 0);

    // A function that the site does not allow is a failure of the call, unlike a warning, which
    // comes back as a successful false.
    moodle->disallow("core_message_decline_contact_request");
    const auto failed = runTask(client().roomApi<MessengerApi>().declineContactRequest(5133));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().toString(), QStringLiteral("ApiFailure(contract): Access control exception"));
}

TEST_F(MoodleMessagingTest, WithoutACurrentUserReadsFailAndActionsAreNotSent)
{
    // Without a saved login there is no token: a contract failure caused by that.
    ASSERT_TRUE(runTask(university->clearStoredSession()).isOk());
    // The stored login and the one in memory both have to go, as either could still supply a
    // token.
    university->clearRuntimeSession();
    // A new client is used so that no token or user id from an earlier client can help.
    const auto noToken = runTask(makeClient()->roomApi<MessengerApi>().getConversationsPage());
    ASSERT_TRUE(noToken.isError());
    EXPECT_EQ(noToken.error().toString(), kUnreadable);
    ASSERT_TRUE(noToken.error().apiFailure().cause().has_value());
    // The outer message is a general one, so the cause is the only place where the missing token
    // can be recognised.
    EXPECT_EQ(noToken.error().apiFailure().cause()->text, QStringLiteral("Exception: Не удалось получить токен авторизации ЭОС"));
    // Signing in again lets the rest of the test get a token, so that the user id is the one thing
    // missing.
    signIn();

    // A site whose information names no user.
    answer("core_webservice_get_site_info", FakeJson{{"sitename", "ЭОС"}, {"functions", FakeJson::array()}});
    const QString noUser = QStringLiteral("ApiFailure(unauthorized): Moodle не вернул идентификатор текущего пользователя.");
    // A success gives an empty string, so an operation that wrongly succeeds fails the comparison
    // instead of needing a check of its own.
    const auto failure = [](const auto &result) { return result.isError() ? result.error().toString() : QString(); };
    EXPECT_EQ(failure(runTask(client().roomApi<MessengerApi>().getMessagesPage(701, 0))), noUser);
    EXPECT_EQ(failure(runTask(client().roomApi<MessengerApi>().getConversationsPage())), noUser);
    EXPECT_EQ(failure(runTask(client().roomApi<MessengerApi>().getAllConversations())), noUser);
    EXPECT_EQ(failure(runTask(client().roomApi<MessengerApi>().getContactRequests())), noUser);
    // Sending counts with the reads here and fails with the reason, because the composer needs an
    // error to give the text back.
    EXPECT_EQ(failure(runTask(client().roomApi<MessengerApi>().sendMessage(3101, QStringLiteral("x")))), noUser);
    // These four answer a successful false, the same value as for a refusal by the site, so a
    // caller cannot tell the two apart from the result alone.
    for (const auto &act : std::vector<std::function<MoodleResult<bool>()>>{
             [&]() { return runTask(client().roomApi<MessengerApi>().markAllMessagesAsRead(701)); },
             [&]() { return runTask(client().roomApi<MessengerApi>().createContactRequest(3104)); },
             [&]() { return runTask(client().roomApi<MessengerApi>().confirmContactRequest(5133)); },
             [&]() { return runTask(client().roomApi<MessengerApi>().declineContactRequest(5134)); }}) {
        const MoodleResult<bool> done = act();
        ASSERT_TRUE(done.isOk());
        EXPECT_FALSE(done.value());
    }
    // The whole log is checked, from the start of the test, so neither a read nor an action may
    // have got as far as its own request.
    for (const auto &call : moodle->calls())
        EXPECT_EQ(call.function, "core_webservice_get_site_info") << "nothing but the lookups";
}
