// The fake Moodle site's messaging over raw HTTP: the real shapes, the refusals of another
// user's data, and how sending, reading and the contact actions change what the next
// reply says.

#include "sandbox/fake_service.h"
#include "sandbox/services/moodle_fake.h"
#include "sandbox/services/moodle_messaging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = MoodleFake::Json;
using PageFault = MoodleMessaging::PageFault;

// The user id behind the default login sokolova.av. The request strings spell it out as 5120, so
// both have to change together.
constexpr std::int64_t kStudentId = 5120;

// Every test gets a fresh site, so messages sent, requests answered and faults set in one test
// don't change the ids and counts another expects.
class MoodleMessagingFakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = MoodleFake::install(service);
        ASSERT_TRUE(service.start());
        client = std::make_unique<httplib::Client>(service.host(), service.port());
        client->set_read_timeout(30s);
    }

    // One call as a login; the decoded reply.
    Json rest(const std::string &fields, const std::string &login = "sokolova.av")
    {
        // The token decides who is calling. A user id in the fields is merely a claim that the
        // site compares with it, which is what the refusals below rely on.
        auto res = client->Post("/webservice/rest/server.php",
                                "wstoken=" + fake->tokenFor(login) + "&moodlewsrestformat=json&" + fields,
                                "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        // A failed connection has been reported by now; the null keeps the helper from reading a
        // result that isn't there.
        return res ? Json::parse(res->body) : Json();
    }

    // Ids in the order of the reply. An id that is not a number becomes -1, so a faulty page can
    // be compared in a table instead of throwing.
    static std::vector<std::int64_t> ids(const Json &list)
    {
        std::vector<std::int64_t> out;
        for (const Json &entry : list)
            out.push_back(entry.at("id").is_number() ? entry.at("id").get<std::int64_t>() : -1);
        return out;
    }

    FakeService service{"moodle", "127.0.0.4"};
    std::shared_ptr<MoodleFake> fake;
    std::unique_ptr<httplib::Client> client;
};

} // namespace

TEST_F(MoodleMessagingFakeTest, ConversationsAndMessagesComeInTheSitesShapes)
{
    // Kept in a variable because the references below point into it.
    const Json list = rest("wsfunction=core_message_get_conversations&userid=5120&limitfrom=0&limitnum=50");
    const Json &conversations = list.at("conversations");
    EXPECT_EQ(ids(conversations), (std::vector<std::int64_t>{705, 704, 701, 702, 703})) << "latest message first";
    const Json &first = conversations.at(0);
    EXPECT_EQ(first.at("unreadcount"), 1);
    EXPECT_EQ(first.at("isread"), false);
    ASSERT_EQ(first.at("members").size(), 1u) << "the other member only";
    EXPECT_EQ(first.at("members").at(0).at("fullname"), "Никитина Елена Юрьевна");
    ASSERT_EQ(first.at("messages").size(), 1u) << "the last message only";
    EXPECT_EQ(first.at("messages").at(0).at("id"), 9110);
    // Index 3 is conversation 702. Its count is null and not 0, so a client that reads a plain
    // number here would fail.
    const Json &read = conversations.at(3);
    EXPECT_TRUE(read.at("unreadcount").is_null()) << "null when nothing is unread";
    EXPECT_EQ(read.at("isread"), true);
    // Offset 2 into 705, 704, 701, 702, 703 with a limit of 2 gives 701 and 702.
    EXPECT_EQ(ids(rest("wsfunction=core_message_get_conversations&userid=5120&limitfrom=2&limitnum=2").at("conversations")),
              (std::vector<std::int64_t>{701, 702}));

    const Json messages =
        rest("wsfunction=core_message_get_conversation_messages&currentuserid=5120&convid=701&limitfrom=1&limitnum=2&newest=1");
    EXPECT_EQ(messages.at("id"), 701);
    // Newest first the conversation is 9107, 9105, 9102, 9101. Skipping one and taking two leaves
    // 9105 and 9102.
    EXPECT_EQ(ids(messages.at("messages")), (std::vector<std::int64_t>{9105, 9102})) << "newest first, from offset 1";
    // Unlike the conversation list, the members here include the caller.
    EXPECT_EQ(ids(messages.at("members")), (std::vector<std::int64_t>{5120, 3101}));
    EXPECT_EQ(ids(rest("wsfunction=core_message_get_conversation_messages&currentuserid=5120&convid=701").at("messages")),
              (std::vector<std::int64_t>{9101, 9102, 9105, 9107}))
        << "oldest first without newest";

    // Only one's own conversations, and only as oneself.
    struct Refusal {
        const char *name;
        std::string login;
        std::string fields;
        std::string errorcode;
    };
    // The second and fourth rows use conversation 703, which the student and the teacher share, so
    // the refusal comes from the foreign user id alone. In the third row the teacher gives his own
    // id but is not in 701, and the errorcode is then a whole sentence, not a short code.
    const Refusal refusals[] = {
        {"another user's list", "sokolova.av", "wsfunction=core_message_get_conversations&userid=3071", "nopermissions"},
        {"as another user", "sokolova.av",
         "wsfunction=core_message_get_conversation_messages&currentuserid=3071&convid=703", "nopermissions"},
        {"a conversation of others", "teacher.petrov",
         "wsfunction=core_message_get_conversation_messages&currentuserid=3071&convid=701",
         "User is not part of conversation."},
        {"marking another's", "teacher.petrov",
         "wsfunction=core_message_mark_all_conversation_messages_as_read&userid=5120&conversationid=703", "nopermissions"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        const Json answer = rest(r.fields, r.login);
        EXPECT_EQ(answer.value("errorcode", ""), r.errorcode) << answer.dump();
    }
}

TEST_F(MoodleMessagingFakeTest, SendingReadingAndTheContactActionsChangeTheNextReply)
{
    // Direct access to the state behind the replies: the test changes it without a request and
    // checks what a request did to it.
    MoodleMessaging &messaging = fake->messaging();
    // The teacher answers: the student has one more unread message.
    messaging.receive(703, 3071, "<p>Жду вас в пятницу.</p>");
    EXPECT_EQ(messaging.unreadCount(kStudentId, 703), 1);

    // The encoded text is "Да <ок>", sent with textformat 0. No conversation is named, only the
    // recipient.
    const Json sent = rest("wsfunction=core_message_send_instant_messages&messages%5B0%5D%5Btouserid%5D=3071"
                           "&messages%5B0%5D%5Btext%5D=%D0%94%D0%B0%20%3C%D0%BE%D0%BA%3E&messages%5B0%5D%5Btextformat%5D=0"
                           "&messages%5B0%5D%5Bclientmsgid%5D=vabc");
    ASSERT_TRUE(sent.is_array()) << sent.dump();
    EXPECT_GT(sent.at(0).at("msgid").get<std::int64_t>(), 0);
    EXPECT_EQ(sent.at(0).at("clientmsgid"), "vabc");
    // The angle brackets come back escaped and the text wrapped in a div, so the reply is HTML and
    // differs from what was sent.
    EXPECT_EQ(sent.at(0).at("text"), "<div class=\"text_to_html\">Да &lt;ок&gt;</div>");
    // Found from the recipient: the existing conversation with the teacher is used again.
    EXPECT_EQ(sent.at(0).at("conversationid"), 703);
    EXPECT_EQ(messaging.unreadCount(3071, 703), 1) << "the teacher has it unread";
    // It was 1 after the teacher's message above.
    EXPECT_EQ(messaging.unreadCount(kStudentId, 703), 0) << "sending reads the conversation";

    messaging.receive(701, 3101, "Ещё вопрос");
    // One message was unread in 701 from the start, and this one makes two.
    EXPECT_EQ(messaging.unreadCount(kStudentId, 701), 2);
    EXPECT_TRUE(rest("wsfunction=core_message_mark_all_conversation_messages_as_read&userid=5120&conversationid=701").is_null());
    EXPECT_EQ(messaging.unreadCount(kStudentId, 701), 0);

    // Refused messages keep the site's failure shape.
    messaging.refuseMessages("Пользователь ограничил круг лиц, которые могут ему писать.");
    const Json refused = rest("wsfunction=core_message_send_instant_messages&messages%5B0%5D%5Btouserid%5D=3101"
                              "&messages%5B0%5D%5Btext%5D=x");
    // A refused message is still an entry in the normal list, with msgid -1 and the reason beside
    // it, and not an exception.
    EXPECT_EQ(refused.at(0).at("msgid"), -1);
    EXPECT_EQ(refused.at(0).at("errormessage"), "Пользователь ограничил круг лиц, которые могут ему писать.");
    // Lifts the refusal, so that the next call fails for its unknown recipient and not for the
    // text set above.
    messaging.refuseMessages(std::nullopt);
    EXPECT_EQ(rest("wsfunction=core_message_send_instant_messages&messages%5B0%5D%5Btouserid%5D=999"
                   "&messages%5B0%5D%5Btext%5D=x")
                  .at(0)
                  .at("errormessage"),
              "Can not find destination user id 999");

    // Contact requests: a bare list of users, or wrapped as an older site did.
    const Json requests = rest("wsfunction=core_message_get_contact_requests&userid=5120");
    ASSERT_TRUE(requests.is_array());
    EXPECT_EQ(ids(requests), (std::vector<std::int64_t>{5133, 5134}));
    EXPECT_EQ(requests.at(0).at("contactrequests").at(0).at("requesteduserid"), kStudentId);
    // Changes the shape alone: the same two users follow under a requests key.
    messaging.setContactRequestsWrapped(true);
    EXPECT_EQ(ids(rest("wsfunction=core_message_get_contact_requests&userid=5120").at("requests")),
              (std::vector<std::int64_t>{5133, 5134}));

    // The userid is the one who asked, and requesteduserid is the caller who answers. An empty
    // list means there was no warning.
    EXPECT_EQ(rest("wsfunction=core_message_confirm_contact_request&userid=5133&requesteduserid=5120"), Json::array());
    EXPECT_TRUE(messaging.areContacts(kStudentId, 5133));
    EXPECT_EQ(rest("wsfunction=core_message_decline_contact_request&userid=5134&requesteduserid=5120"), Json::array());
    EXPECT_FALSE(messaging.areContacts(kStudentId, 5134));
    // Declining removes the request as well as making no contact, so it can't be answered later.
    EXPECT_FALSE(messaging.hasContactRequest(5134, kStudentId));

    // The roles are the other way round here: the caller is the userid and the person asked is the
    // requesteduserid.
    const Json created = rest("wsfunction=core_message_create_contact_request&userid=5120&requesteduserid=3104");
    EXPECT_EQ(created.at("request").at("requesteduserid"), 3104);
    EXPECT_EQ(created.at("warnings"), Json::array());
    // A refusal leaves out the request key and explains itself in the warnings, so a client has to
    // check for the key first.
    const Json refusedContact = rest("wsfunction=core_message_create_contact_request&userid=5120&requesteduserid=3101");
    EXPECT_FALSE(refusedContact.contains("request")) << "already a contact";
    EXPECT_EQ(refusedContact.at("warnings").at(0).at("warningcode"), "cannotcreatecontactrequest");
    messaging.refuseContactActions(true);
    // One warning in the list where the confirmation above got none.
    EXPECT_EQ(rest("wsfunction=core_message_confirm_contact_request&userid=3104&requesteduserid=5120").size(), 1u);
}

TEST_F(MoodleMessagingFakeTest, PagesCanBeSteeredIntoFaults)
{
    const std::string conversations = "core_message_get_conversations";
    // Asks for the second page of two, because a repeated first page can't be told from a right
    // answer at offset 0.
    const std::string fields = "wsfunction=" + conversations + "&userid=5120&limitfrom=2&limitnum=2";
    struct Case {
        PageFault fault;
        std::vector<std::int64_t> ids;
    };
    // The right page is 701 and 702. repeatFirstPage ignores the offset, oneTooMany returns three
    // entries for a limit of 2, and zeroId and textId spoil the first id and leave the second
    // intact. The -1 is what ids() makes of a text id.
    const Case cases[] = {
        {PageFault::none, {701, 702}},
        {PageFault::repeatFirstPage, {705, 704}},
        {PageFault::oneTooMany, {701, 702, 703}},
        {PageFault::zeroId, {0, 702}},
        {PageFault::textId, {-1, 702}},
    };
    for (const Case &c : cases) {
        // Set by function name, and each setting replaces the one before, so the rows don't add
        // up.
        fake->messaging().setPageFault(conversations, c.fault);
        EXPECT_EQ(ids(rest(fields).at("conversations")), c.ids) << int(c.fault);
    }
    // Relies on textId being the last row and still in force: the id is the right number, sent as
    // a string.
    EXPECT_EQ(rest(fields).at("conversations").at(0).at("id"), "701");
}

} // namespace kelmor::sandbox
