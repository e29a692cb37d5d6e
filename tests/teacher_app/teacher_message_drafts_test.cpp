// Forum message drafts: the entry's states against save, publish and start again over a
// scripted repository, a vault whose writes can be held, and the publication over loopback
// against the fake Moodle (the call Moodle receives, a lost answer, an offline account).

#include "teacher_app/domain/teacher_message_drafts.h"

#include "sandbox/services/moodle_people.h"
#include "support/demo_student.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "teacher_account_test_support.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_offline_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::StartedTask;

// The refusals are compared word for word, so a test shows which rule refused and not merely that
// one did. Changing a text in the store means changing it here too.
const QString kAlreadySent = QStringLiteral("Публикация уже отправлялась. Сначала проверьте Moodle.");
const QString kRunning = QStringLiteral("Публикация ещё выполняется. Дождитесь ответа.");
const QString kFillIn = QStringLiteral("Заполните тему и текст.");
const QString kOffline = QStringLiteral("Черновик сохранён. Опубликуйте его после подключения.");
const QString kNotOffered = QStringLiteral("Публикация через приложение не включена в Moodle. Черновик сохранён.");
const QString kBlocked = QStringLiteral("Повторная отправка заблокирована. Проверьте Moodle.");
const QString kChanged = QStringLiteral("Черновик изменился. Откройте предпросмотр заново.");
const QString kUnconfirmed = QStringLiteral("Moodle не подтвердил публикацию. Проверьте обсуждение перед повтором.");
// The key only names the entry. Group and target go to publish as separate arguments: one test
// below publishes this same key with group 3.
const QString kKey = QStringLiteral("forum:12:7:0");

// A vault whose document lives in a variable and whose writes pass `gate`.
struct GatedText {
    // Lets writes through as constructed, so tests that don't care about timing never touch it.
    // Once closed, it holds each write until a test opens it.
    kelmor::testing::Gate gate;
    // Empty until the first write finishes, so loading the vault in gatedVault meets a storage
    // without a document and still has to succeed.
    std::optional<QString> text;
};

// Reads do not pass the gate; closing it holds writes alone. The shared pointer is taken by value
// so that the coroutine's frame keeps the state alive while it is suspended.
QCoro::Task<TeacherResult<std::optional<QString>>> readGated(std::shared_ptr<GatedText> stored)
{
    co_return TeacherResult<std::optional<QString>>::ok(stored->text);
}

QCoro::Task<TeacherDone> writeGated(std::shared_ptr<GatedText> stored, QString text)
{
    QCoro::Task<> passing = stored->gate.pass();
    co_await std::move(passing);
    // The text is replaced only after the gate lets the write pass, so while a write is held
    // `text` still shows the previous document.
    stored->text = std::move(text);
    co_return TeacherDone::ok();
}

std::shared_ptr<TeacherVault> gatedVault(std::shared_ptr<GatedText> stored)
{
    TeacherVault::Storage storage;
    // The lambdas are plain functions that hand a copy of the pointer to a free coroutine. Were
    // they coroutines themselves, their captures would stay in the closure object and dangle if it
    // went before they finished.
    storage.read = [stored] { return readGated(stored); };
    storage.write = [stored](QString text) { return writeGated(stored, std::move(text)); };
    auto vault = TeacherVault::create(std::move(storage));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return the vault.
    EXPECT_TRUE(runTask(vault->load()).isOk());
    return vault;
}

// Which of the four states the entry is in.
enum class Entry { none, draft, unconfirmed, published };

// Reads the state from the marks alone. "sent" is looked at first, so an entry with both marks is
// published: {"attempted": true} gives unconfirmed, {"attempted": true, "sent": 41} gives
// published, and an entry with neither is a draft.
Entry stateOf(const std::optional<Json> &entry)
{
    if (!entry)
        return Entry::none;
    if (entry->contains("sent"))
        return Entry::published;
    return entry->value("attempted", false) ? Entry::unconfirmed : Entry::draft;
}

// Success becomes an empty string, so one comparison with the expected text covers both outcomes,
// and an unexpected failure prints its message.
QString failureText(const TeacherResult<std::monostate> &result)
{
    return result.isError() ? result.error().message() : QString();
}

// The same for publish, whose success carries an id. The id is dropped here; tests that need it
// read the result themselves.
QString failureText(const TeacherResult<qint64> &result)
{
    return result.isError() ? result.error().message() : QString();
}

class MessageDraftsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both functions are offered, so a discussion and a reply can each be published. Clearing
        // this list is how a test makes the site refuse to offer publication.
        script->supported = {QStringLiteral("mod_forum_add_discussion"), QStringLiteral("mod_forum_add_discussion_post")};
        script->written = Json{{"discussionid", 41}};
    }

    // An entry brought into `state`.
    void reach(Entry state)
    {
        // Counts on the key being empty: the save below would be refused on an entry already
        // attempted. An ASSERT in here leaves only this helper, so the caller has to verify the
        // state afterwards.
        if (state == Entry::none)
            return;
        ASSERT_TRUE(runTask(drafts->save(kKey, QStringLiteral("Тема"), QStringLiteral("Текст"))).isOk());
        if (state == Entry::draft)
            return;
        // An id of 0 does not confirm anything, so the entry keeps its attempt without "sent" and
        // ends up unconfirmed, while 41 makes it published.
        script->written = state == Entry::published ? Json{{"discussionid", 41}} : Json{{"discussionid", 0}};
        // The result is dropped on purpose, since on the way to the unconfirmed state an error is
        // what is wanted.
        runTask(drafts->publish(kKey, repository, 0, false, 7));
        // Put back so that a later publish from a plain draft, which returned above without
        // touching the answer, is confirmed with 41.
        script->written = Json{{"discussionid", 41}};
    }

    // Members are initialised in the order they are declared: `text` has to precede `drafts`,
    // which builds its vault on it, and `script` has to precede `repository`. Googletest builds a
    // new fixture for each test, so none of this carries over.
    std::shared_ptr<GatedText> text = std::make_shared<GatedText>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<TeacherRepository> repository = std::make_shared<ScriptedTeacherRepository>(script);
    std::shared_ptr<TeacherMessageDrafts> drafts = std::make_shared<TeacherMessageDrafts>(gatedVault(text));
};

TEST_F(MessageDraftsTest, EachStateAnswersSavePublishAndStartAgainAsItShould)
{
    enum class Action { save, publish, startAgain };
    struct Case {
        Entry from;
        Action action;
        QString failure; // empty: succeeds
        Entry to;
    };
    // Four states by three actions make twelve rows, the whole table. Once an attempt was made,
    // save and publish are both refused and leave the entry as it was, and startAgain leads back
    // to an empty key from every state, an empty one included.
    const Case cases[] = {
        {Entry::none, Action::save, {}, Entry::draft},
        {Entry::none, Action::publish, kFillIn, Entry::none},
        {Entry::none, Action::startAgain, {}, Entry::none},
        {Entry::draft, Action::save, {}, Entry::draft},
        {Entry::draft, Action::publish, {}, Entry::published},
        {Entry::draft, Action::startAgain, {}, Entry::none},
        {Entry::unconfirmed, Action::save, kAlreadySent, Entry::unconfirmed},
        {Entry::unconfirmed, Action::publish, kBlocked, Entry::unconfirmed},
        {Entry::unconfirmed, Action::startAgain, {}, Entry::none},
        {Entry::published, Action::save, kAlreadySent, Entry::published},
        {Entry::published, Action::publish, kBlocked, Entry::published},
        {Entry::published, Action::startAgain, {}, Entry::none},
    };
    for (const Case &c : cases) {
        // Enums are printed as their numbers, counted from 0: "from state 2, action 1" is a
        // publish of an unconfirmed entry.
        const std::string label = "from state " + std::to_string(int(c.from)) + ", action " + std::to_string(int(c.action));
        // Clears what the previous row left, as reach needs an empty key.
        ASSERT_TRUE(runTask(drafts->startAgain(kKey)).isOk());
        reach(c.from);
        ASSERT_EQ(stateOf(drafts->get(kKey)), c.from) << label;
        // Counted after reach, because getting to the unconfirmed or published state sends a
        // request of its own.
        const std::size_t writes = script->asked.size();
        QString failure;
        switch (c.action) {
        case Action::save:
            failure = failureText(runTask(drafts->save(kKey, QStringLiteral("Новая"), QStringLiteral("Правка"))));
            break;
        case Action::publish:
            failure = failureText(runTask(drafts->publish(kKey, repository, 0, false, 7)));
            break;
        case Action::startAgain:
            failure = failureText(runTask(drafts->startAgain(kKey)));
            break;
        }
        EXPECT_EQ(failure, c.failure) << label;
        EXPECT_EQ(stateOf(drafts->get(kKey)), c.to) << label;
        // Exactly one row may send, the one that goes from draft to published. A refused publish
        // of an already published entry also ends in published, hence the check of where the row
        // began.
        EXPECT_EQ(script->asked.size(), writes + (c.to == Entry::published && c.from != Entry::published ? 1 : 0)) << label;
    }
    // After starting again a fresh draft is stored.
    ASSERT_TRUE(runTask(drafts->save(kKey, QStringLiteral("Снова"), QStringLiteral("Текст"))).isOk());
    EXPECT_EQ(drafts->get(kKey)->value("subject", ""), "Снова");
}

TEST_F(MessageDraftsTest, TheAttemptIsStoredBeforeSendingAndOnePublicationRunsPerKey)
{
    ASSERT_TRUE(runTask(drafts->save(kKey, QStringLiteral("Тема"), QStringLiteral("Текст"))).isOk());
    // This is the repository's gate, not the vault's: the attempt can be written to the vault
    // while the request to Moodle is held.
    script->gate.close();
    StartedTask<TeacherResult<qint64>> first(drafts->publish(kKey, repository, 3, false, 7));
    // Runs the event loop until the request stands at the gate. Reading the stored document sooner
    // could catch it before the attempt was written.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return script->gate.arrivals() == 1; }));

    // Held at the sending: the attempt is already stored, with where it goes.
    const Json stored = Json::parse(text->text.value().toStdString());
    // Taken from the text handed to the storage and not from the store's get, so it proves the
    // attempt would survive the program ending at this moment.
    const Json &entry = stored["messages"][kKey.toStdString()];
    EXPECT_EQ(entry["attempted"], true);
    EXPECT_EQ(entry["target"], 7);
    EXPECT_EQ(entry["group"], 3);
    EXPECT_EQ(entry["reply"], false);
    EXPECT_FALSE(entry.contains("sent"));

    // A second publication of the key, from another store over the same vault, and a new
    // start are refused while it runs.
    TeacherMessageDrafts other(drafts->vault());
    // The entry is already marked as attempted, yet the answer is kRunning and not kBlocked: a
    // running publication is recognised before the marks are judged. As `other` is a separate
    // object, that knowledge cannot live in a single store.
    EXPECT_EQ(failureText(runTask(other.publish(kKey, repository, 3, false, 7))), kRunning);
    EXPECT_EQ(failureText(runTask(other.startAgain(kKey))), kRunning);

    script->gate.open();
    const auto published = first.result();
    ASSERT_TRUE(published.isOk());
    EXPECT_EQ(published.value(), 41);
    // One request in all, so the refused second publication never got as far as the repository.
    EXPECT_EQ(script->asked.size(), 1u);
    EXPECT_EQ(drafts->get(kKey)->value("sent", 0), 41);
    // Shows that the key is released when the publication ends; were it still held, this would be
    // refused with kRunning.
    EXPECT_TRUE(runTask(other.startAgain(kKey)).isOk());
}

TEST_F(MessageDraftsTest, ADraftChangedWhilePublishingStartsIsNotSent)
{
    ASSERT_TRUE(runTask(drafts->save(kKey, QStringLiteral("Тема"), QStringLiteral("Текст"))).isOk());
    // Here the vault's gate is closed, so it is the save that is held and the publication has to
    // deal with a draft about to change.
    text->gate.close();
    StartedTask<TeacherResult<std::monostate>> saving(drafts->save(kKey, QStringLiteral("Тема"), QStringLiteral("Другой")));
    // Started second, while the storage still holds "Текст" and "Другой" waits at the gate. When
    // the gate opens the save lands, and the publication refuses instead of sending a text other
    // than the one the teacher previewed.
    StartedTask<TeacherResult<qint64>> publishing(drafts->publish(kKey, repository, 0, false, 7));
    text->gate.open();
    EXPECT_TRUE(saving.result().isOk());
    EXPECT_EQ(failureText(publishing.result()), kChanged);
    EXPECT_TRUE(script->asked.empty());
    EXPECT_EQ(stateOf(drafts->get(kKey)), Entry::draft);
}

TEST_F(MessageDraftsTest, OnlyAPositiveIntegerIdConfirmsThePublication)
{
    struct Case {
        Json answer;
        bool reply;
        std::optional<qint64> id;
    };
    // The id has to be a JSON integer above zero under the name that fits the call. So 5 passes,
    // while 0, -5, the string "5" and the float 5.0 do not, nor does "postid" in answer to a new
    // discussion, nor an array.
    const Case cases[] = {
        {Json{{"discussionid", 5}}, false, 5},       {Json{{"postid", 9}}, true, 9},
        {Json{{"discussionid", 0}}, false, {}},      {Json{{"discussionid", "5"}}, false, {}},
        {Json{{"discussionid", 5.0}}, false, {}},    {Json{{"discussionid", -5}}, false, {}},
        {Json{{"postid", 9}}, false, {}},            {Json::array(), false, {}},
    };
    for (const Case &c : cases) {
        // Each case leaves an attempted entry behind, on which the save below would be refused. In
        // the first round the key is empty and this succeeds as well.
        ASSERT_TRUE(runTask(drafts->startAgain(kKey)).isOk());
        ASSERT_TRUE(runTask(drafts->save(kKey, QStringLiteral("Тема"), QStringLiteral("Текст"))).isOk());
        script->written = c.answer;
        const auto published = runTask(drafts->publish(kKey, repository, 0, c.reply, 7));
        if (c.id) {
            ASSERT_TRUE(published.isOk()) << c.answer.dump();
            EXPECT_EQ(published.value(), *c.id);
            EXPECT_EQ(drafts->get(kKey)->value("sent", 0), *c.id);
        } else {
            EXPECT_EQ(failureText(published), kUnconfirmed) << c.answer.dump();
            // The entry does not fall back to a draft: the request did go out, so Moodle may hold
            // the message even though its answer could not be read as an id.
            EXPECT_EQ(stateOf(drafts->get(kKey)), Entry::unconfirmed) << c.answer.dump();
        }
    }
}

TEST_F(MessageDraftsTest, RefusalsBeforeTheAttemptKeepTheDraft)
{
    // Save accepts a subject of three spaces, as a draft may be incomplete; it is publish that
    // treats blanks as not filled in.
    ASSERT_TRUE(runTask(drafts->save(kKey, QStringLiteral("   "), QStringLiteral("Текст"))).isOk());
    EXPECT_EQ(failureText(runTask(drafts->publish(kKey, repository, 0, false, 7))), kFillIn);
    ASSERT_TRUE(runTask(drafts->save(kKey, QStringLiteral("Тема"), QStringLiteral("Текст"))).isOk());
    script->supported.clear();
    EXPECT_EQ(failureText(runTask(drafts->publish(kKey, repository, 0, false, 7))), kNotOffered);
    // No attempt was recorded by either refusal, so the teacher can edit the draft and publish it
    // later without starting again.
    EXPECT_EQ(stateOf(drafts->get(kKey)), Entry::draft);
    EXPECT_TRUE(script->asked.empty());
}

TEST_F(MessageDraftsTest, StoresComeFromTheRepository)
{
    const auto demoScript = std::make_shared<Script>();
    demoScript->demo = true;
    std::shared_ptr<TeacherRepository> demo = std::make_shared<ScriptedTeacherRepository>(demoScript);
    // Both demo repositories share one script, so the different stores further down can only come
    // from the repository objects being different.
    std::shared_ptr<TeacherRepository> otherDemo = std::make_shared<ScriptedTeacherRepository>(demoScript);
    // Declared outside the block, whose results hold the store. They have to be gone before the
    // checks below, or they would keep it alive themselves.
    std::weak_ptr<TeacherMessageDrafts> dropped;
    {
        const auto first = runTask(TeacherMessageDrafts::forRepository(demo));
        const auto again = runTask(TeacherMessageDrafts::forRepository(demo));
        const auto other = runTask(TeacherMessageDrafts::forRepository(otherDemo));
        ASSERT_TRUE(first.isOk() && again.isOk() && other.isOk());
        EXPECT_EQ(first.value(), again.value());
        EXPECT_NE(first.value(), other.value());
        dropped = first.value();
    }
    // The demo store goes with its repository object.
    EXPECT_FALSE(dropped.expired());
    // Up to here the store lived on without any result holding it; dropping the repository is what
    // ends it.
    demo.reset();
    EXPECT_TRUE(dropped.expired());

    // The fixture's repository is not marked as demo and has no vault to offer, so it gets an
    // error and not a demo store.
    const auto refused = runTask(TeacherMessageDrafts::forRepository(repository));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Для черновиков нужно защищённое хранилище."));
}

TEST_F(MessageDraftsTest, ALostSendIsCheckedOnlyWhenItsMomentIsKnown)
{
    // The attempt keeps the moment it began, by the store's clock.
    const DateTime moment = DateTime::utc(2026, 10, 5, 12, 30);
    // Shares the vault with `drafts` and differs only in its clock, so either store sees what the
    // other one wrote.
    TeacherMessageDrafts timed(drafts->vault(), std::make_shared<kelmor::testing::FakeClock>(moment));
    ASSERT_TRUE(runTask(timed.save(kKey, QStringLiteral("Тема"), QStringLiteral("Текст"))).isOk());
    // Planned once and met by both publishes of this test: each attempt is stored and then fails,
    // leaving it unknown whether Moodle got the message.
    script->failures.emplace(QStringLiteral("moodleWrite"), ApiFailure(ApiFailureKind::timeout, QStringLiteral("x")));
    ASSERT_TRUE(runTask(timed.publish(kKey, repository, 0, false, 7)).isError());
    const std::optional<Json> lost = timed.get(kKey);
    ASSERT_TRUE(lost);
    // The moment is kept in whole seconds since 1970, here 1791203400. If the field were missing,
    // the default would be null, which equals no number.
    EXPECT_EQ(lost->value("attemptedAt", Json()), moment.microsecondsSinceEpoch() / 1000000);
    EXPECT_TRUE(TeacherMessageDrafts::awaitsCheck(*lost));

    // An entry an older version stored without the moment is left to the teacher: no check
    // takes it, and the teacher's permission to send again still makes it a draft.
    Json older = *lost;
    older.erase("attemptedAt");
    // Written into the document past the store, because publish stamps the moment itself and would
    // not leave such an entry.
    ASSERT_TRUE(runTask(drafts->vault()->update([older](Json &doc) { doc["messages"][kKey.toStdString()] = older; }))
                    .isOk());
    EXPECT_EQ(stateOf(drafts->get(kKey)), Entry::unconfirmed);
    EXPECT_FALSE(TeacherMessageDrafts::awaitsCheck(*drafts->get(kKey)));
    const std::size_t asked = script->asked.size();
    const auto checked = runTask(drafts->check(kKey, repository, 0));
    ASSERT_TRUE(checked.isError());
    EXPECT_EQ(checked.error().message(), kChanged);
    EXPECT_EQ(script->asked.size(), asked) << "the site is not asked";
    // Without an entry as second argument this is the teacher's own permission, which compares
    // nothing. Unlike startAgain it keeps subject and text and removes only the marks of the
    // attempt.
    ASSERT_TRUE(runTask(drafts->allowRepeat(kKey)).isOk());
    EXPECT_EQ(stateOf(drafts->get(kKey)), Entry::draft);
    EXPECT_EQ(drafts->get(kKey)->value("subject", ""), "Тема");

    // A check's permission holds only for the entry it looked up; the teacher's own drops
    // the moment with the other marks of the attempt.
    ASSERT_TRUE(runTask(timed.publish(kKey, repository, 0, false, 7)).isError());
    // `newer` has the same subject and text as `older` and also bears the moment, so the refusal
    // that follows has to come from comparing more than the words.
    const std::optional<Json> newer = timed.get(kKey);
    EXPECT_EQ(failureText(runTask(timed.allowRepeat(kKey, older))), kChanged);
    EXPECT_EQ(timed.get(kKey), newer);
    ASSERT_TRUE(runTask(timed.allowRepeat(kKey, newer)).isOk());
    EXPECT_FALSE(timed.get(kKey)->contains("attemptedAt"));
    EXPECT_EQ(stateOf(timed.get(kKey)), Entry::draft);
    ASSERT_TRUE(runTask(timed.startAgain(kKey)).isOk());
    // The permission names an entry that is no longer there. It is refused and must not bring the
    // entry back.
    EXPECT_EQ(failureText(runTask(timed.allowRepeat(kKey, newer))), kChanged) << "a key started again stays empty";
    EXPECT_EQ(timed.get(kKey), std::nullopt);
}

TEST(MessageHtmlTest, SixCharactersAreEscapedAndLinesJoinedWithBreaks)
{
    // The breaks are put between lines already escaped; the other way round "<br>" would come out
    // as "&lt;br&gt;". The ampersand of an entity must not be escaped again either, or "&lt;"
    // would become "&amp;lt;".
    EXPECT_EQ(TeacherMessageDrafts::messageHtml(QStringLiteral("Строка 1\na < b & \"c\" 'd' /e>")),
              QStringLiteral("Строка 1<br>a &lt; b &amp; &quot;c&quot; &#39;d&#39; &#47;e&gt;"));
}

// --- Over loopback ---------------------------------------------------------------------

constexpr qint64 kNewsForum = 7011;    // the news forum of the teacher's course 1901
constexpr qint64 kCoursePost = 12035;  // its first discussion's post
// A reply is sent to the post 12035 but looked for in its discussion, so check is given this id
// where publish is given kCoursePost.
constexpr qint64 kCourseDiscussion = 9018; // that discussion

class MessagePublicationTest : public LiveAccountTest {
protected:
    // A reply of the demo student to `post`, sent to the site as his own client sends it.
    void replyAsStudent(qint64 post, const std::string &subject, const std::string &message)
    {
        // Goes to the site directly with the student's own token, past the teacher's account, so
        // that the post is recorded as his.
        httplib::Client client(moodleService.host(), moodleService.port());
        const httplib::Params fields{{"wstoken", moodle->tokenFor(kelmor::testing::kLogin.toStdString())},
                                     {"moodlewsrestformat", "json"},
                                     {"wsfunction", "mod_forum_add_discussion_post"},
                                     {"postid", std::to_string(post)},
                                     {"subject", subject},
                                     {"message", message}};
        const auto answer = client.Post("/webservice/rest/server.php", fields);
        ASSERT_TRUE(answer);
        // Moodle's REST server reports errors in the body, normally with status 200, so a received
        // answer alone does not mean that the post was stored.
        EXPECT_NE(answer->body.find("postid"), std::string::npos) << answer->body;
    }
};

TEST_F(MessagePublicationTest, AnAnnouncementAndAReplyReachMoodleOnceAsWritten)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    const auto store = runTask(TeacherMessageDrafts::forRepository(account));
    ASSERT_TRUE(store.isOk());
    TeacherMessageDrafts &drafts = *store.value();
    // The special characters show the difference between the two fields: the subject has to arrive
    // exactly as typed, while the message is turned into HTML.
    const QString subject = QStringLiteral("Сдвиг <срока> & \"лабы\"");
    ASSERT_TRUE(runTask(drafts.save(QStringLiteral("forum:1901:7011:0"), subject,
                                    QStringLiteral("Добрый день!\nСрок: <пятница> & \"суббота\"")))
                    .isOk());
    const auto discussion = runTask(drafts.publish(QStringLiteral("forum:1901:7011:0"), account, 0, false, kNewsForum));
    // Googletest evaluates the streamed part only when the assertion fails, so error() is not
    // called on a successful result.
    ASSERT_TRUE(discussion.isOk()) << describe(discussion.error());

    ASSERT_TRUE(runTask(drafts.save(QStringLiteral("reply:1901:12035"), QStringLiteral("Re: консультации"),
                                    QStringLiteral("Жду всех.")))
                    .isOk());
    const auto post = runTask(drafts.publish(QStringLiteral("reply:1901:12035"), account, 0, true, kCoursePost));
    ASSERT_TRUE(post.isOk()) << describe(post.error());

    const auto added = callsOf("mod_forum_add_discussion");
    // The name of this function is the beginning of the reply's function name; one call for each
    // shows that the two are not counted together.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].fields.get("forumid"), "7011");
    EXPECT_EQ(added[0].fields.get("groupid"), "0");
    EXPECT_EQ(added[0].fields.get("subject"), subject.toStdString());
    EXPECT_EQ(added[0].fields.get("message"),
              "Добрый день!<br>Срок: &lt;пятница&gt; &amp; &quot;суббота&quot;");
    const auto replied = callsOf("mod_forum_add_discussion_post");
    ASSERT_EQ(replied.size(), 1u);
    EXPECT_EQ(replied[0].fields.get("postid"), "12035");
    // The group belongs to new discussions alone: publish was given 0 for the reply too, but the
    // field must be left out.
    EXPECT_FALSE(replied[0].fields.has("groupid"));
    EXPECT_EQ(drafts.get(QStringLiteral("forum:1901:7011:0"))->value("sent", 0), discussion.value());
    EXPECT_EQ(drafts.get(QStringLiteral("reply:1901:12035"))->value("sent", 0), post.value());

    // Drafts live in the account's vault: a second store over it sees them.
    const auto again = runTask(TeacherMessageDrafts::forRepository(account));
    // The vault is compared by pointer. The two stores need not be the same object for the drafts
    // to be shared.
    EXPECT_EQ(again.value()->vault(), drafts.vault());
    EXPECT_EQ(again.value()->get(QStringLiteral("reply:1901:12035")), drafts.get(QStringLiteral("reply:1901:12035")));
}

TEST_F(MessagePublicationTest, ALostAnswerOrAnIdAsTextNeverPostsTwice)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    auto drafts = runTask(TeacherMessageDrafts::forRepository(account)).value();
    const QString key = QStringLiteral("forum:1901:7011:0");

    // The discussion is stored, its answer lost.
    ASSERT_TRUE(runTask(drafts->save(key, QStringLiteral("Тема"), QStringLiteral("Текст"))).isOk());
    // The last flag decides whether the site carries the call out before its answer is lost. Here
    // it does, so a repeat would make a second discussion.
    moodle->planReply("mod_forum_add_discussion", {200, "application/json", "", 0, true, true});
    EXPECT_TRUE(runTask(drafts->publish(key, account, 0, false, kNewsForum)).isError());
    EXPECT_EQ(failureText(runTask(drafts->publish(key, account, 0, false, kNewsForum))), kBlocked);
    EXPECT_EQ(failureText(runTask(drafts->save(key, QStringLiteral("Тема"), QStringLiteral("Ещё")))), kAlreadySent);
    EXPECT_EQ(moodle->callCount("mod_forum_add_discussion"), 1u);

    // After the teacher checked Moodle and started again, the next one is an id as text.
    ASSERT_TRUE(runTask(drafts->startAgain(key)).isOk());
    ASSERT_TRUE(runTask(drafts->save(key, QStringLiteral("Тема 2"), QStringLiteral("Текст"))).isOk());
    moodle->people().answerIdsAsText(true);
    EXPECT_EQ(failureText(runTask(drafts->publish(key, account, 0, false, kNewsForum))), kUnconfirmed);
    EXPECT_EQ(failureText(runTask(drafts->publish(key, account, 0, false, kNewsForum))), kBlocked);
    // Four publishes were asked for and two reached Moodle, one for each message started; both
    // repeats were stopped before sending.
    EXPECT_EQ(moodle->callCount("mod_forum_add_discussion"), 2u);
}

TEST_F(MessagePublicationTest, ACheckTakesOnlyTheTeachersOwnPostStoredSinceTheLostSend)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    auto drafts = runTask(TeacherMessageDrafts::forRepository(account)).value();
    const struct {
        const char *label;
        QString key;
        bool reply;
        qint64 target;
        QString subject;
        QString text;
    } cases[] = {
        {"a reply", QStringLiteral("reply:1901:12035"), true, kCoursePost, QStringLiteral("Re: Расписание консультаций"),
         QStringLiteral("Спасибо!")},
        {"a discussion", QStringLiteral("forum:1901:7011:0"), false, kNewsForum, QStringLiteral("Консультация"),
         QStringLiteral("Жду всех в 301.")},
    };
    // Needs a draft under the key and leaves it attempted, with its moment known. `stored` says
    // whether the site kept the message, which the teacher's side cannot tell from the failure.
    // The parameter is `auto` because the struct of the cases has no name.
    const auto lostSend = [&](const auto &c, bool stored) {
        moodle->planReply(c.reply ? "mod_forum_add_discussion_post" : "mod_forum_add_discussion",
                          {200, "application/json", "", 0, true, stored});
        EXPECT_TRUE(runTask(drafts->publish(c.key, account, 0, c.reply, c.target)).isError());
        const std::optional<Json> entry = drafts->get(c.key);
        EXPECT_TRUE(entry && TeacherMessageDrafts::awaitsCheck(*entry));
    };
    const auto check = [&](const auto &c) { return runTask(drafts->check(c.key, account, c.reply ? kCourseDiscussion : 0)); };

    // An hour ago the teacher sent each message and Moodle confirmed it.
    std::map<QString, qint64> earlier;
    for (const auto &c : cases) {
        ASSERT_TRUE(runTask(drafts->save(c.key, c.subject, c.text)).isOk());
        const auto sent = runTask(drafts->publish(c.key, account, 0, c.reply, c.target));
        ASSERT_TRUE(sent.isOk()) << describe(sent.error());
        earlier[c.key] = sent.value();
        // A published entry refuses a new save, so it is dropped here for the same text to be
        // saved again below. The post itself stays on the site.
        ASSERT_TRUE(runTask(drafts->startAgain(c.key)).isOk());
    }
    // Moves the posts made so far an hour back. As the attempt's moment is kept in whole seconds,
    // an earlier post could otherwise fall into the same second as the next send and pass for it.
    moodle->people().ageForums(3600);

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The same text sent again, its answer lost before the site stored it: the earlier
        // post is not this send.
        ASSERT_TRUE(runTask(drafts->save(c.key, c.subject, c.text)).isOk());
        lostSend(c, false);
        const auto missing = check(c);
        ASSERT_TRUE(missing.isOk()) << describe(missing.error());
        // Finding nothing is a successful check with an empty value, not an error, and the entry
        // goes on waiting: a later check may still be made.
        EXPECT_EQ(missing.value(), std::nullopt) << "found the earlier post " << earlier[c.key];
        EXPECT_TRUE(TeacherMessageDrafts::awaitsCheck(*drafts->get(c.key)));

        // The teacher sends it again and the site stores it, but the answer is lost: that
        // post is the one found, and the entry counts as sent.
        ASSERT_TRUE(runTask(drafts->allowRepeat(c.key)).isOk());
        lostSend(c, true);
        const auto found = check(c);
        ASSERT_TRUE(found.isOk()) << describe(found.error());
        ASSERT_TRUE(found.value().has_value());
        EXPECT_NE(*found.value(), earlier[c.key]);
        // The check itself writes the id it found into the entry, which from then on counts as
        // published.
        EXPECT_EQ(drafts->get(c.key)->value("sent", Json()), *found.value());
    }

    // Later a student answers with the same words while the teacher's send of them is
    // unsure: his post is not the teacher's.
    moodle->people().ageForums(3600);
    const auto &reply = cases[0];
    ASSERT_TRUE(runTask(drafts->startAgain(reply.key)).isOk());
    ASSERT_TRUE(runTask(drafts->save(reply.key, reply.subject, reply.text)).isOk());
    lostSend(reply, false);
    // Made after the attempt, under the same post and with the same subject and text, so the
    // author is all that tells this reply from the teacher's.
    replyAsStudent(kCoursePost, reply.subject.toStdString(), reply.text.toStdString());
    const auto another = check(reply);
    ASSERT_TRUE(another.isOk()) << describe(another.error());
    EXPECT_EQ(another.value(), std::nullopt);
}

TEST_F(MessagePublicationTest, AnOfflineAccountKeepsTheDraftUnsent)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    auto drafts = runTask(TeacherMessageDrafts::forRepository(account)).value();
    const QString key = QStringLiteral("reply:1901:12035");
    ASSERT_TRUE(runTask(drafts->save(key, QStringLiteral("Тема"), QStringLiteral("Текст"))).isOk());
    account->setOffline(true);
    EXPECT_EQ(failureText(runTask(drafts->publish(key, account, 0, true, kCoursePost))), kOffline);
    // The refusal comes before the attempt is recorded, which is why the publish after
    // reconnecting is not blocked.
    EXPECT_EQ(stateOf(drafts->get(key)), Entry::draft);
    EXPECT_EQ(moodle->callCount("mod_forum_add_discussion_post"), 0u);
    // Online again, the same draft goes out.
    account->setOffline(false);
    EXPECT_TRUE(runTask(drafts->publish(key, account, 0, true, kCoursePost)).isOk());
}

} // namespace
} // namespace kelmor::teacher::test
