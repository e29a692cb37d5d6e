// The course forums, a forum's pages and a discussion over a scripted backend; the message
// editor over a scripted backend with a vault whose writes can be held or refused, over the
// demonstration, and over the offline repository against the fake Moodle on loopback; the
// pages in every look.

#include "teacher_app/presentation/communication/teacher_communication_screens.h"
#include "teacher_app/presentation/communication/teacher_message_editor.h"

#include "core/lifecycle/pending_saves.h"
#include "core/navigation/routes.h"
#include "sandbox/services/moodle_people.h"
#include "support/demo_teacher.h"
#include "support/run_task.h"
#include "support/tab_walk.h"
#include "teacher_account_test_support.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/data/teacher_live_support.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/domain/teacher_demo_stores.h"
#include "teacher_looks.h"
#include "teacher_offline_test_support.h"
#include "teacher_page_test_support.h"

#include <nlohmann/json.hpp>

#include <set>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;

// The texts are spelled out here and not taken from the editor, so a change of wording there fails
// these tests. kSaved, kPublished, kAwaitingCheck and kCheckByHand are expected in status(), the
// others in notice().
const QString kSaveFailed = u"Не удалось сохранить черновик. Не закрывайте экран, пока текст не сохранён."_s;
const QString kUnconfirmed = u"Отправка не подтверждена. Черновик сохранён; проверьте Moodle."_s;
const QString kNotConfirmedByMoodle = u"Moodle не подтвердил публикацию. Проверьте обсуждение перед повтором."_s;
const QString kSaved = u"Черновик сохранён на компьютере"_s;
const QString kPublished = u"Опубликовано в Moodle"_s;
// The scripted vault fails with this text itself; the editor has to pass it on unchanged when the
// attempt cannot be recorded.
const QString kFull = u"Хранилище переполнено."_s;
const QString kAnswerLost = u"Ответ Moodle не получен. Черновик сохранён; приложение само проверит в Moodle, опубликовано ли "
                            u"сообщение, и не отправит его повторно."_s;
const QString kFoundSent = u"Сообщение найдено в Moodle: оно опубликовано."_s;
const QString kNotSent = u"Сообщения нет в Moodle: оно не отправлено. Текст сохранён — его можно отправить снова."_s;
// Goes together with kAnswerLost: the editor still has a look in Moodle ahead of it. kCheckByHand
// is the status when no such look is planned and the teacher has to decide.
const QString kAwaitingCheck = u"Результат отправки не подтверждён. Приложение проверит Moodle, как только он ответит."_s;
const QString kCheckByHand = u"Результат отправки не подтверждён. Проверьте Moodle перед повтором."_s;

// The ids 12 and 70 reappear in the draft keys, as in "forum:12:70:0" for this course and this
// forum.
const TeacherCourse kAlgorithms{12, u"Алгоритмы и структуры данных"_s, u"АСД"_s};
const TeacherForum kNews{70, 71, u"Объявления"_s, true, true};

// Titles count from 1 while ids and reply counts start at 500 and 0, so the first row is "Тема 1",
// discussion 500, without replies.
Json discussionsJson(int count, const QString &author = u"Ирина Соколова"_s)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"discussion", 500 + i},
                        {"name", u"Тема %1"_s.arg(i + 1).toStdString()},
                        {"userfullname", author.toStdString()},
                        {"numreplies", i}});
    return Json{{"discussions", list}};
}

// A vault whose document lives here; its writes pass `gate` and the ones numbered in
// `refused` (from 1) fail.
struct VaultScript {
    kelmor::testing::Gate gate;
    // Counts writes as they start, including the ones that fail later. Tests name a coming write
    // as `writes + 1` or `writes + 2`.
    int writes = 0;
    std::set<int> refused;
    // Empty until the first write lands, which the vault sees as nothing stored yet.
    std::optional<QString> text;
};

// Takes the shared pointer by value so that the coroutine keeps the script alive while it is
// suspended. Reads neither wait at the gate nor count as writes.
QCoro::Task<TeacherResult<std::optional<QString>>> readScripted(std::shared_ptr<VaultScript> vault)
{
    co_return TeacherResult<std::optional<QString>>::ok(vault->text);
}

QCoro::Task<TeacherDone> writeScripted(std::shared_ptr<VaultScript> vault, QString text)
{
    // The number is taken before the wait, so it follows the order in which writes start and not
    // the order in which they end.
    const int number = ++vault->writes;
    QCoro::Task<> passing = vault->gate.pass();
    co_await std::move(passing);
    // Looked up after the gate, so a test can still refuse a write that is being held. A refused
    // write leaves the earlier text in place.
    if (vault->refused.contains(number))
        co_return TeacherDone::fail(TeacherFailure::state(kFull));
    vault->text = std::move(text);
    co_return TeacherDone::ok();
}

// Joins a scripted Moodle and a scripted vault: editors opened here and the test's own `drafts`
// work on the same stored messages, so a test can look at what an editor saved.
class ForumScreensTest : public TeacherPageTest {
protected:
    void SetUp() override
    {
        TeacherPageTest::SetUp();
        // Both ways of publishing are offered by default. A test that clears this list gets the
        // notice that publication is not enabled.
        script->supported = {u"mod_forum_add_discussion"_s, u"mod_forum_add_discussion_post"_s};
        script->reads[u"core_group_get_activity_groupmode"_s] = Json{{"groupmode", 1}};
        // With access to every group the editor offers two audiences: index 0 for the whole forum,
        // stored under 0, and index 1 for group 401.
        script->reads[u"core_group_get_activity_allowed_groups"_s] =
            Json{{"groups", {{{"id", 401}, {"name", "ПИ-21"}}}}, {"canaccessallgroups", true}};
        repository = std::make_shared<ScriptedTeacherRepository>(script);
        TeacherVault::Storage storage;
        // The storage callbacks copy the shared pointer, so they do not depend on the fixture
        // object itself.
        storage.read = [vault = vault] { return readScripted(vault); };
        storage.write = [vault = vault](QString text) { return writeScripted(vault, std::move(text)); };
        auto opened = TeacherVault::create(std::move(storage));
        // The vault must have read its document before drafts are put on it.
        ASSERT_TRUE(kelmor::testing::runTask(opened->load()).isOk());
        drafts = std::make_shared<TeacherMessageDrafts>(opened);
        // Ties the drafts to this repository, so an editor that looks them up through the
        // repository gets this very object and not a second one over another vault.
        TeacherDemoStores<TeacherMessageDrafts>::remember(*repository, drafts);
    }

    std::unique_ptr<TeacherMessageEditorController> openEditor(std::optional<TeacherPost> post = {},
                                                               TeacherForum forum = kNews)
    {
        // Without a post the editor writes a new discussion; with one it writes a reply to that
        // post. Draining afterwards lets the reads started by the constructor finish, so callers
        // get an editor that is ready to type in.
        auto editor = std::make_unique<TeacherMessageEditorController>(*container, repository, kAlgorithms, forum, post);
        drainEvents();
        return editor;
    }

    // "Посмотреть перед отправкой", then the preview's answer.
    static void publish(TeacherMessageEditorController &editor, bool confirm = true)
    {
        editor.publish();
        drainEvents();
        // A failed ASSERT leaves this helper but not the test that called it, so the failures that
        // follow in the caller may be mere consequences.
        ASSERT_TRUE(editor.previewShown());
        editor.answerPreview(confirm);
        drainEvents();
    }

    // Reads the drafts held in memory. What has reached the disk is in `vault->text`, and the two
    // are compared separately where that matters.
    std::optional<Json> stored(const QString &key) const { return drafts->get(key); }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<VaultScript> vault = std::make_shared<VaultScript>();
    std::shared_ptr<TeacherRepository> repository;
    std::shared_ptr<TeacherMessageDrafts> drafts;
};

// ---------------------------------------------------------------------------------------
// Forums, pages and posts

TEST_F(ForumScreensTest, PagesOfTwentyOfferEarlierAndBackOnlyBesideRows)
{
    // A page of exactly 20 rows may have another after it, so "earlier" is offered; 19 rows mean
    // the end. "Back" needs a page above 0 and at least one row, so an empty later page offers
    // neither button.
    const struct {
        const char *name;
        int count;
        int page; // pages moved on before the read
        bool earlier;
        bool back;
        TeacherPendingList::State state;
    } cases[] = {
        {"a short first page", 19, 0, false, false, TeacherPendingList::State::Ready},
        {"a full first page", 20, 0, true, false, TeacherPendingList::State::Ready},
        {"a full later page", 20, 2, true, true, TeacherPendingList::State::Ready},
        {"a short later page", 3, 1, false, true, TeacherPendingList::State::Ready},
        {"an empty later page", 0, 1, false, false, TeacherPendingList::State::Empty},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The forum opens on a full page in every case. The count under test is set only
        // afterwards, for the read that follows.
        script->reads[u"mod_forum_get_forum_discussions"_s] = discussionsJson(20);
        TeacherForumController forum(*container, repository, kAlgorithms, kNews);
        drainEvents();
        script->reads[u"mod_forum_get_forum_discussions"_s] = discussionsJson(c.count);
        // Page 0 has no move to trigger a second read, so a reload makes the forum ask again and
        // receive the case's count.
        if (c.page == 0)
            forum.reload();
        // The moves are made without letting events run in between. Two calls must still end at
        // page 2, and the last request must ask for page=2 with perpage=20.
        for (int i = 0; i < c.page; ++i)
            forum.earlier();
        drainEvents();
        EXPECT_EQ(forum.page(), c.page);
        EXPECT_EQ(script->asked.back().second.value(u"page"_s), QString::number(c.page));
        EXPECT_EQ(script->asked.back().second.value(u"perpage"_s), u"20"_s);
        EXPECT_EQ(forum.discussions()->state(), c.state);
        EXPECT_EQ(forum.earlierShown(), c.earlier);
        EXPECT_EQ(forum.backShown(), c.back);
        // Where "back" is offered it moves a single page: from 2 to 1, or from 1 to 0.
        if (c.back) {
            forum.back();
            drainEvents();
            EXPECT_EQ(forum.page(), c.page - 1);
        }
    }
}

TEST_F(ForumScreensTest, TheSearchFiltersTheLoadedPageOnlyAndKeepsItsButtons)
{
    Json page = discussionsJson(20);
    // Index 3 is "Тема 4", which gives the author search exactly one row to find.
    page["discussions"][3]["userfullname"] = "Пётр Орлов";
    script->reads[u"mod_forum_get_forum_discussions"_s] = page;
    TeacherForumController forum(*container, repository, kAlgorithms, kNews);
    drainEvents();
    // Taken before the first search and compared after the last, so a request made by any search
    // in between would show.
    const std::size_t asked = script->asked.size();
    EXPECT_EQ(valuesOf(forum.rows(), "subtitle").first(), u"Ирина Соколова · Ответов: 0"_s);

    // Rows are matched as lower-cased name, space, author, for instance "тема 20 ирина соколова".
    // The query is a plain substring: "тема 1" finds 1 and 10 to 19, a trailing space still
    // matches because the author follows it, and a leading one does not.
    const struct {
        QString search;
        QStringList names;
    } cases[] = {
        {u"ОРЛОВ"_s, {u"Тема 4"_s}},             // the author, any case
        {u"тема 1"_s, {u"Тема 1"_s, u"Тема 10"_s, u"Тема 11"_s, u"Тема 12"_s, u"Тема 13"_s, u"Тема 14"_s,
                       u"Тема 15"_s, u"Тема 16"_s, u"Тема 17"_s, u"Тема 18"_s, u"Тема 19"_s}},
        {u"тема 20 "_s, {u"Тема 20"_s}},         // name, space, author
        {u" тема 20"_s, {}},                     // spaces take part
        {u"нет такой"_s, {}},
    };
    for (const auto &c : cases) {
        forum.setSearch(c.search);
        EXPECT_EQ(valuesOf(forum.rows(), "name"), c.names) << c.search.toStdString();
        EXPECT_TRUE(forum.earlierShown()) << "the page's buttons stay";
    }
    EXPECT_EQ(script->asked.size(), asked) << "the search never asks Moodle";

    // The search of the last case, which matches nothing, is still set here. The page must then
    // say so and keep its paging button instead of looking empty.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(&forum, u"TeacherForumScreen.qml"_s, look);
        EXPECT_TRUE(visible(*harness, u"forumEarlier"_s));
        EXPECT_FALSE(visible(*harness, u"discussionRow0"_s));
        EXPECT_TRUE(visible(*harness, u"asyncListFiltered"_s)) << "a search that finds nothing left the page blank";
        keepScreenshot(harness->grabPainted(), u"teacher-forum-no-match"_s, look);
    }
    // Clears the search, so the pictures and the keyboard walk below see the full list again.
    forum.setSearch({});
    forEveryLookAndTextSize(*container, [&](const Look &look, const QString &large) {
        QQuickItem *root = show(&forum, u"TeacherForumScreen.qml"_s, look);
        EXPECT_TRUE(visible(*harness, u"forumCreate"_s));
        keepScreenshot(harness->grabPainted(), u"teacher-forum"_s + large, look);
        // An empty list means that every control the walk looks for can be reached by Tab alone.
        // It is repeated for each look and text size because layout may change what is on the
        // page.
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
    });
    // The page shown by the harness refers to the controller, which is a local here, while the
    // harness belongs to the fixture and would outlive it. The page therefore has to go first.
    harness.reset();
}

TEST_F(ForumScreensTest, TheCreateButtonFollowsTheForumAndPrivateRepliesTakeNoAnswer)
{
    // The forum's two flags decide the button: a news forum speaks of an announcement, another
    // forum of a discussion, and without the right to create there is no text at all.
    const struct {
        TeacherForum forum;
        QString text;
    } cases[] = {
        {{1, 2, u"Новости"_s, true, true}, u"Написать объявление"_s},
        {{1, 2, u"Вопросы"_s, false, true}, u"Начать обсуждение"_s},
        {{1, 2, u"Новости"_s, true, false}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TeacherForumController(*container, repository, kAlgorithms, c.forum).createText(), c.text);

    // The second post may be answered as far as its capabilities go but is private; the third is
    // public but closed to replies. Only the first meets both conditions, so only it offers the
    // reply button.
    script->reads[u"mod_forum_get_discussion_posts"_s] = Json{{"posts",
        {{{"id", 1}, {"subject", "Вопрос"}, {"message", "<p>Когда сдавать?</p>"}, {"author", {{"fullname", "Анна Белова"}}},
          {"capabilities", {{"reply", true}}}, {"isprivatereply", false}},
         {{"id", 2}, {"subject", "Re: Вопрос"}, {"message", "Лично вам"}, {"author", {{"fullname", "Ирина Соколова"}}},
          {"capabilities", {{"reply", true}}}, {"isprivatereply", true}},
         {{"id", 3}, {"subject", "Re: Вопрос"}, {"message", "Закрыто"}, {"author", {{"fullname", "Пётр Орлов"}}},
          {"capabilities", {{"reply", false}}}, {"isprivatereply", false}}}}};
    TeacherDiscussionController discussion(*container, repository, kAlgorithms, kNews, {500, 0, u"Вопрос"_s, u"Анна"_s});
    drainEvents();
    const QVariantList posts = discussion.posts()->items();
    EXPECT_EQ(valuesOf(posts, "replyShown"), (QStringList{u"true"_s, u"false"_s, u"false"_s}));
    EXPECT_EQ(valuesOf(posts, "private"), (QStringList{u"false"_s, u"true"_s, u"false"_s}));
    // The message arrives as HTML and is shown as plain text, without the paragraph tags.
    EXPECT_EQ(valuesOf(posts, "message").first(), u"Когда сдавать?"_s);
    forEveryLookAndTextSize(*container, [&](const Look &look, const QString &large) {
        QQuickItem *root = show(&discussion, u"TeacherDiscussionScreen.qml"_s, look);
        EXPECT_TRUE(visible(*harness, u"postReply0"_s));
        EXPECT_FALSE(visible(*harness, u"postReply1"_s));
        keepScreenshot(harness->grabPainted(), u"teacher-discussion"_s + large, look);
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
    });
    harness.reset();
}

TEST_F(ForumScreensTest, AFailedReadShowsTheRepositoryTextOrTheGeneralOne)
{
    // The two ways a read can fail: the repository reports an error with a text of its own, which
    // is shown as it is, or it delivers something that is not a list, which has no text and gets
    // the general one.
    const struct {
        const char *name;
        std::optional<ApiFailure> failure;
        Json answer;
        QString text;
    } cases[] = {
        {"an ApiFailure", ApiFailure(ApiFailureKind::notFound, u"Данные не сохранены на компьютере."_s), {},
         u"Данные не сохранены на компьютере."_s},
        {"an unreadable answer", std::nullopt, Json{{"data", "не список"}}, TeacherPendingList::kGeneralFailure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the failure of the first case would still be in force in the second, which
        // has to get as far as parsing the answer.
        script->failures.clear();
        if (c.failure)
            script->failures.emplace(u"moodleRead"_s, *c.failure);
        script->reads[u"mod_forum_get_forums_by_courses"_s] = c.answer;
        TeacherCommunicationController screen(*container, repository, kAlgorithms);
        drainEvents();
        EXPECT_EQ(screen.forums()->state(), TeacherPendingList::State::Failed);
        EXPECT_EQ(screen.forums()->failureText(), c.text);
        show(&screen, u"TeacherCommunicationScreen.qml"_s, kLooks[0]);
        EXPECT_TRUE(visible(*harness, u"asyncListFailure"_s));
        // The refresh button must stay beside the failure, or the teacher would have no way to try
        // again from this page.
        EXPECT_TRUE(visible(*harness, u"communicationRefresh"_s));
        keepScreenshot(harness->grabPainted(), u"teacher-communication-failed"_s, kLooks[0]);
        harness.reset();
    }

    script->failures.clear();
    // The same read now succeeds. The subtitle follows the forum's type, and the second forum also
    // leaves out the right to create discussions, which must not keep it off the list.
    script->reads[u"mod_forum_get_forums_by_courses"_s] = Json{{"data",
        {{{"id", 70}, {"cmid", 71}, {"course", 12}, {"name", "Объявления"}, {"type", "news"}, {"cancreatediscussions", 1}},
         {{"id", 80}, {"cmid", 81}, {"course", 12}, {"name", "Вопросы"}, {"type", "general"}}}}};
    TeacherCommunicationController screen(*container, repository, kAlgorithms);
    drainEvents();
    EXPECT_EQ(valuesOf(screen.forums()->items(), "subtitle"),
              (QStringList{u"Объявления курса"_s, u"Вопросы и обсуждения"_s}));
    forEveryLookAndTextSize(*container, [&](const Look &look, const QString &large) {
        QQuickItem *root = show(&screen, u"TeacherCommunicationScreen.qml"_s, look);
        keepScreenshot(harness->grabPainted(), u"teacher-communication"_s + large, look);
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
    });
    harness.reset();
}

// ---------------------------------------------------------------------------------------
// The message editor

TEST_F(ForumScreensTest, KeysFollowTheAudienceAndAReplyOpensWithItsSubject)
{
    auto editor = openEditor();
    // The key is built from course 12, forum 70 and audience 0, so drafts for different forums or
    // audiences cannot overwrite one another.
    EXPECT_EQ(editor->key(), u"forum:12:70:0"_s);
    EXPECT_EQ(editor->subject(), QString());
    EXPECT_EQ(editor->status(), u"Черновик сохраняется автоматически"_s);
    EXPECT_TRUE(editor->previewEnabled());
    editor->setSubject(u"Перенос пары"_s);
    editor->setMessage(u"Пара переносится на среду."_s);
    drainEvents();
    // Every change is saved by itself: one save for the subject and one for the message.
    EXPECT_EQ(editor->saveCounter(), 2);
    EXPECT_EQ(editor->status(), kSaved);

    // The other audience has its own, empty draft; the text waits under the first.
    editor->selectAudience(1);
    drainEvents();
    EXPECT_EQ(editor->key(), u"forum:12:70:401"_s);
    EXPECT_EQ(editor->subject(), QString());
    EXPECT_EQ(stored(u"forum:12:70:0"_s)->value("subject", ""), "Перенос пары");
    editor->selectAudience(0);
    drainEvents();
    EXPECT_EQ(editor->message(), u"Пара переносится на среду."_s);

    // A failed save keeps the audience.
    vault->refused = {vault->writes + 1};
    editor->selectAudience(1);
    drainEvents();
    EXPECT_EQ(editor->key(), u"forum:12:70:0"_s);
    EXPECT_EQ(editor->notice(), kSaveFailed);

    // A forum without audiences stores under "null" and offers no preview.
    script->reads[u"core_group_get_activity_allowed_groups"_s] = Json{{"groups", Json::array()}};
    auto lonely = openEditor();
    // The key ends in the word null, apart from 0, which stands for the whole forum. Typing is
    // still saved there, but without an audience there is nobody to publish to.
    EXPECT_EQ(lonely->key(), u"forum:12:70:null"_s);
    lonely->setSubject(u"Тема"_s);
    drainEvents();
    EXPECT_TRUE(stored(u"forum:12:70:null"_s));
    EXPECT_FALSE(lonely->previewEnabled());

    // A reply goes to the participants of its discussion and not to an audience: its key holds
    // just the course and the post. The script still answers without any groups here, and the
    // preview is offered all the same.
    auto reply = openEditor(TeacherPost{35, u"Вопрос по лабораторной"_s, u"Текст"_s, u"Анна"_s, true, false});
    EXPECT_EQ(reply->key(), u"reply:12:35"_s);
    EXPECT_EQ(reply->subject(), u"Ответ: Вопрос по лабораторной"_s);
    EXPECT_EQ(reply->title(), u"Ответ студентам"_s);
    EXPECT_TRUE(reply->previewEnabled());

    // Shows the first editor, opened while the script still offered two audiences, so the audience
    // choice is on the page.
    forEveryLookAndTextSize(*container, [&](const Look &look, const QString &large) {
        QQuickItem *root = show(editor.get(), u"TeacherMessageEditor.qml"_s, look);
        EXPECT_TRUE(visible(*harness, u"message-audience-0"_s));
        EXPECT_TRUE(visible(*harness, u"messageCheckForum"_s));
        keepScreenshot(harness->grabPainted(), u"teacher-message-editor"_s + large, look);
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());
    });
    harness.reset();
}

TEST_F(ForumScreensTest, AnOlderSaveFinishingLateLeavesTheScreenToTheNewer)
{
    // Two saves are asked for while the gate is closed; the older one will succeed and the newer
    // one fail. The screen shows the newer text, so only the newer result may change the status or
    // the notice.
    auto editor = openEditor();
    vault->gate.close();
    const int before = vault->writes;
    editor->setSubject(u"П"_s);
    editor->setSubject(u"Пе"_s);
    drainEvents();
    // The refusal can be set this late because a write checks it after passing the gate.
    vault->refused = {before + 2};
    vault->gate.open();
    drainEvents();
    EXPECT_EQ(vault->writes, before + 2) << "no delay, no batching";
    EXPECT_EQ(editor->status(), u"Черновик сохраняется автоматически"_s) << "the older save said nothing";
    EXPECT_EQ(editor->notice(), kSaveFailed);
    // The refused write must not leave its text in the drafts: they hold "П", the last text that
    // reached the vault, while the screen holds "Пе".
    EXPECT_EQ(stored(editor->key())->value("subject", ""), "П");

    // A later save that lands clears the notice.
    editor->setSubject(u"Пер"_s);
    drainEvents();
    EXPECT_EQ(editor->status(), kSaved);
    EXPECT_EQ(editor->notice(), QString());
}

TEST_F(ForumScreensTest, TheExitStoresTheTextOnScreenAfterAHeldOrAFailedSave)
{
    // The application waits for these saves before it exits. An editor joins them when it is built
    // and leaves them when it is destroyed, which the counts of 1 and 0 check.
    const auto saves = container->read(pendingSavesProvider);
    auto editor = openEditor();
    EXPECT_EQ(saves->count(), 1);
    // Starts the exit and hands it back still running, so a test can look at it before it ends.
    // The limit bounds how long an exit may be held up by saves.
    const auto quit = [&] {
        kelmor::testing::StartedTask<void> exiting(saves->settle(scheduler, PendingSaves::kExitLimit));
        drainEvents();
        return exiting;
    };

    // The save of the typing is refused: the exit stores the text itself.
    vault->refused = {vault->writes + 1};
    editor->setMessage(u"Пара переносится на среду."_s);
    drainEvents();
    EXPECT_EQ(editor->notice(), kSaveFailed);
    quit().result();
    EXPECT_EQ(stored(editor->key())->value("message", ""), "Пара переносится на среду.");

    // The save of the typing is still under way: the exit waits for it and the text lands.
    vault->gate.close();
    editor->setMessage(u"Пара переносится на четверг."_s);
    drainEvents();
    // With the gate closed the exit has to stay unfinished. Ending here would mean that the
    // application could close before the last text is stored.
    kelmor::testing::StartedTask<void> exiting = quit();
    EXPECT_FALSE(exiting.isDone());
    vault->gate.open();
    exiting.result();
    EXPECT_EQ(stored(editor->key())->value("message", ""), "Пара переносится на четверг.");

    editor.reset();
    EXPECT_EQ(saves->count(), 0);
}

// Runs one publication per outcome and checks three things together: whether the draft stays
// editable, what the notice says, and that the text is still there.
TEST_F(ForumScreensTest, EachPublicationOutcomeLeavesItsDraftAndNotice)
{
    // An editable draft can be sent at once. An attempted one is locked because Moodle may already
    // hold the message, and a sent one is confirmed by Moodle.
    enum class After { editable, attempted, sent };
    // The attempt is recorded before the call goes out, so a vault that refuses the record stops
    // the send and leaves the draft editable. After the call only a positive numeric id counts as
    // published: 77 does, while 0 and the text "77" leave the draft locked. A timeout promises a
    // later look in Moodle; a refusal does not.
    const struct {
        const char *name;
        QString subject;
        std::function<void(Script &, VaultScript &)> arrange;
        After after;
        QString notice;
    } cases[] = {
        {"spaces only", u"   "_s, {}, After::editable, u"Заполните тему и текст."_s},
        {"not offered", u"Тема"_s, [](Script &s, VaultScript &) { s.supported.clear(); }, After::editable,
         u"Публикация через приложение не включена в Moodle. Черновик сохранён."_s},
        {"the store refuses the mark", u"Тема"_s, [](Script &, VaultScript &v) { v.refused = {v.writes + 2}; }, // after the preview's save
         After::editable, kFull},
        {"no positive id", u"Тема"_s, [](Script &s, VaultScript &) { s.written = Json{{"discussionid", 0}}; },
         After::attempted, kNotConfirmedByMoodle},
        {"an id as text", u"Тема"_s, [](Script &s, VaultScript &) { s.written = Json{{"discussionid", "77"}}; },
         After::attempted, kNotConfirmedByMoodle},
        {"a refused call", u"Тема"_s,
         [](Script &s, VaultScript &) { s.failures.emplace(u"moodleWrite"_s, ApiFailure(ApiFailureKind::validation, u"x"_s)); },
         After::attempted, kUnconfirmed},
        {"a call without an answer", u"Тема"_s,
         [](Script &s, VaultScript &) { s.failures.emplace(u"moodleWrite"_s, ApiFailure(ApiFailureKind::timeout, u"x"_s)); },
         After::attempted, kAnswerLost},
        {"published", u"Тема"_s, [](Script &s, VaultScript &) { s.written = Json{{"discussionid", 77}}; }, After::sent, {}},
    };
    int audience = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script->supported = {u"mod_forum_add_discussion"_s};
        script->written = Json::object();
        // Puts back what `arrange` may have changed in the script. `vault->refused` needs no
        // reset, because write numbers only grow and a number already passed does not return.
        script->failures.clear();
        // Each case writes for its own group, so no draft is shared.
        script->reads[u"core_group_get_activity_allowed_groups"_s] =
            Json{{"groups", {{{"id", 600 + audience}, {"name", "Группа"}}}}};
        ++audience;
        auto editor = openEditor();
        editor->setSubject(c.subject);
        editor->setMessage(u"Текст"_s);
        drainEvents();
        // Runs after the typing has been saved, because the refused write is counted from the
        // number of writes made so far.
        if (c.arrange)
            c.arrange(*script, *vault);
        publish(*editor);
        EXPECT_FALSE(editor->busy());
        EXPECT_EQ(editor->notice(), c.notice);
        EXPECT_EQ(editor->attempted(), c.after != After::editable);
        EXPECT_EQ(editor->sent(), c.after == After::sent);
        EXPECT_EQ(editor->subject(), c.subject) << "the text is never lost";
        if (c.after == After::sent) {
            EXPECT_EQ(editor->status(), kPublished);
        }
        if (c.after == After::attempted) {
            // Among the locked outcomes, just the lost answer leaves the editor with something to
            // look for; in the others the teacher is told to check.
            EXPECT_EQ(editor->status(), c.notice == kAnswerLost ? kAwaitingCheck : kCheckByHand);
            // Reopened, the draft is still read-only and cannot be sent again.
            auto again = openEditor();
            EXPECT_TRUE(again->attempted());
            // Counted after the second editor has opened, so its own reads are not mistaken for a
            // repeated send.
            const std::size_t calls = script->asked.size();
            again->publish();
            drainEvents();
            EXPECT_FALSE(again->previewShown());
            EXPECT_EQ(script->asked.size(), calls);
        }
    }
}

TEST_F(ForumScreensTest, ThePreviewCanBeLeftAndOnePublicationRunsPerKey)
{
    script->written = Json{{"discussionid", 77}};
    auto first = openEditor();
    first->setSubject(u"Тема"_s);
    first->setMessage(u"Текст"_s);
    drainEvents();
    // Leaving the preview must not lock the draft, since nothing has been sent.
    publish(*first, false);
    EXPECT_FALSE(first->attempted());
    EXPECT_FALSE(first->busy());
    // The default of `value` covers an entry that has no such mark at all, which is equally right
    // here.
    EXPECT_EQ(stored(first->key())->value("attempted", false), false);

    // Both previews are open; the first confirms and waits for Moodle, then the second.
    auto second = openEditor();
    second->publish();
    first->publish();
    drainEvents();
    ASSERT_TRUE(second->previewShown());
    // Closed only after both previews are open, so it is the send itself that waits. The first
    // publication is then still running when the second is confirmed.
    script->gate.close();
    first->answerPreview(true);
    drainEvents();
    ASSERT_TRUE(first->busy());
    EXPECT_EQ(first->status(), u"Отправка в Moodle… Черновик сохранён на компьютере."_s) << "the wait says what it waits for";
    // The second editor saw an editable draft when its preview opened. The check therefore has to
    // be made again at the moment of confirming, against what the shared drafts are doing now.
    second->answerPreview(true);
    drainEvents();
    EXPECT_EQ(second->notice(), u"Публикация ещё выполняется. Дождитесь ответа."_s);
    EXPECT_TRUE(second->attempted()) << "it shows the send that runs";
    script->gate.open();
    drainEvents();
    EXPECT_TRUE(first->sent());
    // Counts the publishing call by its function name, because the reads of both editors are in
    // the same list.
    EXPECT_EQ(std::ranges::count_if(script->asked, [](const auto &call) { return call.first == u"mod_forum_add_discussion"; }),
              1);
}

// For an unconfirmed send reset() unlocks the draft and keeps its text; for a sent one it removes
// the draft. Both are run here on one editor, along with a vault that refuses the change.
TEST_F(ForumScreensTest, StartingAgainKeepsTheTextStoredWhateverTheVaultDoes)
{
    script->failures.emplace(u"moodleWrite"_s, ApiFailure(ApiFailureKind::network, u"x"_s));
    auto editor = openEditor();
    editor->setSubject(u"Тема"_s);
    editor->setMessage(u"Текст"_s);
    drainEvents();
    publish(*editor);
    ASSERT_TRUE(editor->attempted());
    ASSERT_FALSE(editor->sent());

    // The vault refuses: the draft stays attempted with its text, in memory and on disk.
    vault->refused = {vault->writes + 1};
    editor->reset();
    drainEvents();
    EXPECT_EQ(editor->notice(), u"Не удалось сохранить действие."_s);
    EXPECT_TRUE(editor->attempted());
    EXPECT_EQ(stored(editor->key())->value("subject", ""), "Тема");
    ASSERT_TRUE(vault->text);
    EXPECT_TRUE(vault->text->contains(u"Тема"_s));

    // Allowed: one update, the text kept and editable.
    const int writes = vault->writes;
    editor->reset();
    drainEvents();
    EXPECT_EQ(vault->writes, writes + 1);
    EXPECT_FALSE(editor->attempted());
    EXPECT_EQ(editor->status(), kSaved);
    EXPECT_EQ(editor->message(), u"Текст"_s);
    const Json entry = *stored(editor->key());
    // These fields describe the attempted send. Once they are gone the entry is an ordinary draft,
    // and nothing is left for a later look in Moodle to search for.
    for (const char *mark : {"attempted", "target", "group", "reply"})
        EXPECT_FALSE(entry.contains(mark)) << mark;

    // Sent, "Новое сообщение" removes the record.
    script->failures.clear();
    script->written = Json{{"discussionid", 78}};
    publish(*editor);
    ASSERT_TRUE(editor->sent());
    editor->reset();
    drainEvents();
    // The whole record has to go, since a leftover one would come back as a sent message when the
    // editor is opened again.
    EXPECT_FALSE(stored(editor->key()));
    EXPECT_EQ(editor->subject(), QString());
    EXPECT_FALSE(editor->attempted());
}

// Works on the drafts without an editor, so the refusals come from the drafts themselves and hold
// for any caller, whatever a screen shows or hides.
TEST_F(ForumScreensTest, TheDraftsRefuseARepeatWhileSendingAndAfterASentMessage)
{
    const QString key = u"forum:12:70:0"_s;
    ASSERT_TRUE(kelmor::testing::runTask(drafts->save(key, u"Тема"_s, u"Текст"_s)).isOk());
    script->gate.close();
    script->written = Json{{"discussionid", 90}};
    // Started but not awaited: the closed gate keeps the publication running while the first
    // repeat is asked for.
    kelmor::testing::StartedTask sending(drafts->publish(key, repository, 0, false, 70));
    drainEvents();
    EXPECT_EQ(kelmor::testing::runTask(drafts->allowRepeat(key)).error().message(),
              u"Публикация ещё выполняется. Дождитесь ответа."_s);
    script->gate.open();
    drainEvents();
    // Once the message is confirmed the refusal has another reason, and with it another text:
    // waiting no longer helps, because a repeat would publish the message twice.
    EXPECT_EQ(kelmor::testing::runTask(drafts->allowRepeat(key)).error().message(),
              u"Повторная отправка заблокирована. Проверьте Moodle."_s);
    EXPECT_TRUE(stored(key)->contains("sent"));
    EXPECT_TRUE(kelmor::testing::runTask(drafts->allowRepeat(u"forum:12:70:401"_s)).isOk()) << "nothing to allow";
    // Allowing a repeat where no draft exists succeeds without creating an empty entry.
    EXPECT_FALSE(stored(u"forum:12:70:401"_s));
}

// ---------------------------------------------------------------------------------------
// Through the application's navigator, over the demonstration

class DemoCommunicationTest : public TeacherPageTest {
protected:
    // Uses the real demonstration repository in place of a script. It is made before the
    // application starts, and pages are then opened through the navigator as they are in use.
    void SetUp() override
    {
        TeacherPageTest::SetUp();
        demo = std::make_shared<DemoTeacherRepository>(
            DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
        startApplication();
    }

    std::shared_ptr<DemoTeacherRepository> demo;
};

TEST_F(DemoCommunicationTest, AnAnnouncementAndAReplyArePublishedInMemoryAndThePagesReload)
{
    const TeacherCourse course{21, u"Базы данных"_s, u"БД"_s};
    // Each page is opened through queued events, so events are drained after every step before the
    // controller of the new top page is looked up.
    ASSERT_TRUE(TeacherCommunicationController::open(*container, demo, course));
    drainEvents();
    auto *hub = topController<TeacherCommunicationController>(u"teacherCommunicationScreen"_s);
    ASSERT_NE(hub, nullptr);
    hub->openForum(0);
    drainEvents();
    auto *forum = topController<TeacherForumController>(u"teacherForumScreen"_s);
    ASSERT_NE(forum, nullptr);
    EXPECT_EQ(forum->createText(), u"Написать объявление"_s);
    // Remembered so that the end of the test can expect exactly one more discussion, whatever
    // number the demonstration starts with.
    const auto before = forum->rows().size();

    forum->create();
    drainEvents();
    ASSERT_EQ(navigator->currentRoute(), routes::teacherMessageEditor);
    auto *editor = topController<TeacherMessageEditorController>(u"teacherMessageEditor"_s);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->demo());
    EXPECT_FALSE(TeacherPageTest::visible(*appHarness, u"messageCheckForum"_s)) << "not in the demonstration";
    editor->setSubject(u"Консультация"_s);
    editor->setMessage(u"В пятницу в 15:00."_s);
    drainEvents();
    editor->publish();
    drainEvents();
    ASSERT_TRUE(TeacherPageTest::visible(*appHarness, u"confirm-moodle-publication"_s));
    keepScreenshot(appHarness->grabPainted(), u"teacher-message-preview"_s);
    // "Вернуться" holds the keyboard when the preview opens.
    auto *back = appHarness->find(u"previewBack"_s);
    ASSERT_NE(back, nullptr);
    // Return goes to the control that has the focus. Setting it on the back button makes the key
    // press leave the preview and not confirm it.
    back->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&appHarness->window(), Qt::Key_Return);
    // The dialog answers once its closing transition has run.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->busy(); }));
    EXPECT_FALSE(editor->attempted());
    editor->publish();
    drainEvents();
    // The preview has been closed and opened again, so its button is looked up anew.
    auto *confirm = appHarness->find(u"confirm-moodle-publication"_s);
    ASSERT_NE(confirm, nullptr);
    confirm->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&appHarness->window(), Qt::Key_Return);
    drainEvents();
    EXPECT_TRUE(editor->sent());
    keepScreenshot(appHarness->grabPainted(), u"teacher-message-sent"_s);

    // Moves the forum underneath to a later page while the editor is still on top. Without this
    // step the page would be 0 anyway, and the check after the pop would prove nothing.
    forum->earlier();
    drainEvents();
    navigator->pop();
    drainEvents();
    EXPECT_EQ(forum->page(), 0) << "back to the first page";
    ASSERT_EQ(forum->rows().size(), before + 1);
    EXPECT_EQ(valuesOf(forum->rows(), "name").first(), u"Консультация"_s);

    forum->openDiscussion(0);
    drainEvents();
    auto *discussion = topController<TeacherDiscussionController>(u"teacherDiscussionScreen"_s);
    ASSERT_NE(discussion, nullptr);
    discussion->reply(0);
    drainEvents();
    auto *reply = topController<TeacherMessageEditorController>(u"teacherMessageEditor"_s);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->subject(), u"Ответ: Консультация"_s);
    reply->setMessage(u"Приду."_s);
    drainEvents();
    reply->publish();
    drainEvents();
    // The answer is given directly this time, as the keyboard path through the preview has been
    // covered by the announcement.
    reply->answerPreview(true);
    drainEvents();
    EXPECT_TRUE(reply->sent());
    navigator->pop();
    drainEvents();
    // The post that opened the discussion and the reply just published.
    EXPECT_EQ(discussion->posts()->items().size(), 2) << "the posts were read again";
    // Closes the discussion, the forum and the course's forum list, in that order.
    navigator->pop();
    navigator->pop();
    navigator->pop();
}

// ---------------------------------------------------------------------------------------
// Over the offline repository against the fake Moodle

class EditorLoopbackTest : public LiveAccountTest {
protected:
    void SetUp() override
    {
        // The base fixture sets up the container and the temporary directory used next. The
        // scheduler has to be replaced before an editor is created, or its timers would run on
        // real time.
        LiveAccountTest::SetUp();
        installSharedPrefs(container, kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s)));
        // The editor's checks run on the account's fake time.
        container.overrideWithValue(schedulerProvider, std::shared_ptr<Scheduler>(scheduler));
    }

    // Course 1901's news forum, which takes new discussions on the fake site; none when it
    // cannot be read.
    static const TeacherCourse kOpenCourse;
    std::optional<TeacherForum> openNews(const Pointer &account) const
    {
        // A failed read, an empty list and a first forum that is not for news all end as no forum,
        // so callers have one condition to check.
        const auto forums = kelmor::testing::runTask(TeacherCommunication(account).forums(kOpenCourse.id));
        if (forums.isError() || forums.value().empty() || !forums.value().front().news)
            return std::nullopt;
        return forums.value().front();
    }

    // The demo teacher signed in and course 1901's news forum (none when either is missing).
    std::pair<Pointer, TeacherForum> accountAndNews()
    {
        // Without a forum the account is dropped too and the forum is a default one. Callers have
        // to assert on both before going on, because this function reports no failure itself.
        Pointer account = this->account();
        const std::optional<TeacherForum> news = account ? openNews(account) : std::nullopt;
        return {news ? account : nullptr, news.value_or(TeacherForum{})};
    }

    // "Посмотреть перед отправкой", "Опубликовать", and the wait for the send's end.
    static void publishNow(TeacherMessageEditorController &editor)
    {
        editor.publish();
        // Calls go over real sockets here, so draining queued events once is not enough and each
        // step waits for its condition.
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor.previewShown(); }));
        editor.answerPreview(true);
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor.busy(); }));
    }

    // Moves fake time on by `delay` and waits for the editor's check it starts.
    void checkAfter(TeacherMessageEditorController &editor, Duration delay)
    {
        scheduler->advanceBy(delay);
        // Fails if the time given does not start a look. Otherwise the wait below would end at
        // once and the test would go on without any look having been made.
        ASSERT_TRUE(editor.checking());
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor.checking(); }));
    }
};

const TeacherCourse EditorLoopbackTest::kOpenCourse{1901, u"Курс"_s, {}};

TEST_F(EditorLoopbackTest, ALostAnswerPublishesOnceAndTheEditorFindsTheMessageInMoodle)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    const TeacherCourse course{testing::kTeacherCourse, u"Курс"_s, {}};
    const auto forums = kelmor::testing::runTask(TeacherCommunication(account).forums(testing::kTeacherCourse));
    ASSERT_TRUE(forums.isOk());
    ASSERT_TRUE(forums.value().front().news);
    const TeacherForum news = forums.value().front();
    // The editor plans its looks in Moodle on this scheduler. With time standing still, the state
    // between a lost answer and the first look can be examined.
    scheduler->setAutoAdvance(false); // time moves only where the test says

    // Paging the news forum: a full first page, then the rest.
    TeacherForumController forum(container, account, course, news);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return forum.discussions()->state() != TeacherPendingList::State::Pending; }));
    EXPECT_TRUE(forum.earlierShown());
    forum.earlier();
    // Asking for the next page puts the list back to pending, so this waits for the new answer and
    // not for the rows already shown.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return forum.discussions()->state() != TeacherPendingList::State::Pending; }));
    EXPECT_FALSE(forum.earlierShown());
    EXPECT_TRUE(forum.backShown());

    // The messages go to a forum whose discussions the fake site keeps.
    const TeacherCourse &open = kOpenCourse;
    const std::optional<TeacherForum> openForum = openNews(account);
    ASSERT_TRUE(openForum);
    const TeacherForum announcements = *openForum;
    auto editor = std::make_unique<TeacherMessageEditorController>(container, account, open, announcements);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->busy(); }));
    ASSERT_EQ(editor->notice(), QString());
    editor->setSubject(u"Перенос консультации"_s);
    editor->setMessage(u"Консультация переносится на четверг."_s);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->status() == kSaved; }));

    // The site stores the discussion and the answer is cut short.
    moodle->planReply("mod_forum_add_discussion", {200, "application/json", "", 0, true, true});
    editor->publish();
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->previewShown(); }));
    editor->answerPreview(true);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->busy(); }));
    EXPECT_EQ(editor->notice(), kAnswerLost);
    EXPECT_TRUE(editor->attempted());
    EXPECT_EQ(callsOf("mod_forum_add_discussion").size(), 1u);

    // Reopened, the draft is read-only and the editor looks in Moodle by itself: the
    // message is there, so it counts as sent and nothing is sent again.
    editor = std::make_unique<TeacherMessageEditorController>(container, account, open, announcements);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->busy(); }));
    EXPECT_TRUE(editor->attempted());
    EXPECT_EQ(editor->subject(), u"Перенос консультации"_s);
    editor->publish();
    kelmor::testing::drainEvents();
    EXPECT_FALSE(editor->previewShown());
    // A reopened editor plans its first look without delay, so moving time by zero is enough to
    // start it.
    checkAfter(*editor, Duration::zero());
    EXPECT_TRUE(editor->sent());
    EXPECT_EQ(editor->notice(), kFoundSent);
    EXPECT_EQ(editor->status(), kPublished);
    EXPECT_EQ(callsOf("mod_forum_add_discussion").size(), 1u);
    // Asks the site itself: one call and one stored discussion show that the look found the
    // message without sending another.
    EXPECT_EQ(moodle->people().discussionsNamed(announcements.id, "Перенос консультации"), 1u);

    editor->reset();
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->attempted(); }));
    EXPECT_EQ(editor->message(), QString()) << "a sent message leaves room for a new one";
    editor->setSubject(u"Перенос консультации (повтор)"_s);
    editor->setMessage(u"Консультация переносится на пятницу."_s);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->status() == kSaved; }));
    // Moodle reports its errors in the body of an ordinary 200 answer, so the client has to
    // recognise the exception there and cannot go by the HTTP status.
    moodle->planReply("mod_forum_add_discussion",
                      {200, "application/json",
                       R"({"exception":"moodle_exception","errorcode":"cannotcreatediscussion",)"
                       R"("message":"Could not create new discussion"})"});
    editor->publish();
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->previewShown(); }));
    editor->answerPreview(true);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->busy(); }));
    // The site refuses the next one: an error after the attempt is no confirmation either,
    // so the draft is read-only again, and no check is left to the editor; each send
    // reached Moodle once.
    EXPECT_TRUE(editor->attempted());
    EXPECT_FALSE(editor->sent());
    EXPECT_EQ(editor->notice(), kUnconfirmed);
    // Fetches the drafts through the account, as the editor does, to read the stored entry itself
    // and not just the texts on screen.
    const auto drafts = kelmor::testing::runTask(TeacherMessageDrafts::forRepository(account));
    ASSERT_TRUE(drafts.isOk());
    const std::optional<Json> refused = drafts.value()->get(editor->key());
    ASSERT_TRUE(refused);
    // An entry that awaited a check would make a reopened editor look again, although the site has
    // already given its answer.
    EXPECT_FALSE(TeacherMessageDrafts::awaitsCheck(*refused));
    const auto added = callsOf("mod_forum_add_discussion");
    ASSERT_EQ(added.size(), 2u);
    // Index 0 is the first send, whose answer was lost, and index 1 the refused one. Its subject
    // shows that the new text went out and not the earlier message.
    EXPECT_EQ(added[1].fields.get("subject"), "Перенос консультации (повтор)");
    EXPECT_EQ(added[1].fields.get("forumid"), std::to_string(announcements.id));
}

TEST_F(EditorLoopbackTest, AfterALostAnswerTheRepeatTheTeacherAllowsIsPublishedOnce)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    const TeacherCourse &course = kOpenCourse;
    const std::optional<TeacherForum> forum = openNews(account);
    ASSERT_TRUE(forum);
    const TeacherForum news = *forum;

    // Moodle holds the lost send's discussion only when the site stored it before the
    // answer was lost; the repeat adds exactly one.
    const struct {
        const char *subject;
        bool storedBeforeTheLoss;
        std::size_t held;
    } cases[] = {
        {"Консультация в четверг", true, 2},
        {"Консультация в пятницу", false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        const QString subject = QString::fromUtf8(c.subject);
        auto editor = std::make_unique<TeacherMessageEditorController>(container, account, course, news);
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->busy(); }));
        // Both cases use the same draft, so the second opens on the message published by the
        // first. It has to be removed before the new text is typed.
        if (editor->sent()) { // the previous case's message
            editor->reset();
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->sent() && !editor->busy(); }));
        }
        editor->setSubject(subject);
        editor->setMessage(u"Аудитория 301."_s);
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->status() == kSaved; }));
        // The fake keeps its calls from one case to the next, so each case counts from its own
        // starting point.
        const std::size_t before = callsOf("mod_forum_add_discussion").size();

        // A planned reply serves one call. The repeat further down gets the fake's ordinary answer
        // and is confirmed.
        moodle->planReply("mod_forum_add_discussion",
                          {200, "application/json", "", 0, true, c.storedBeforeTheLoss});
        publishNow(*editor);
        EXPECT_EQ(editor->notice(), kAnswerLost);
        EXPECT_TRUE(editor->attempted());

        // The teacher has looked at Moodle and allows the repeat before the editor's own
        // check: the text stays.
        editor->reset();
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->attempted() && !editor->busy(); }));
        EXPECT_EQ(editor->subject(), subject);
        publishNow(*editor);
        EXPECT_TRUE(editor->sent());
        EXPECT_EQ(editor->status(), kPublished);
        EXPECT_EQ(editor->notice(), QString());

        EXPECT_EQ(callsOf("mod_forum_add_discussion").size(), before + 2) << "one call per send";
        EXPECT_EQ(moodle->people().discussionsNamed(news.id, c.subject), c.held);
    }
}

TEST_F(EditorLoopbackTest, AfterASendWithoutAnAnswerTheEditorLearnsFromMoodleWhetherItArrived)
{
    Pointer account = this->account();
    ASSERT_TRUE(account);
    const TeacherCourse &course = kOpenCourse;
    const std::optional<TeacherForum> forum = openNews(account);
    ASSERT_TRUE(forum);
    const TeacherForum news = *forum;
    scheduler->setAutoAdvance(false); // time moves only where the test says

    // Two ways to lose an answer. In the first the request hangs until the client gives up and is
    // stored after that; in the second the connection is cut and the site stores nothing. The
    // editor shows the same notice for both.
    enum class Loss { hangsThenStores, cutAndNotStored };
    const struct {
        const char *subject;
        Loss loss;
        bool arrived;
    } cases[] = {
        {"Зачёт переносится", Loss::hangsThenStores, true},
        {"Зачёт в аудитории 301", Loss::cutAndNotStored, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        const QString subject = QString::fromUtf8(c.subject);
        // The line break has to come through saving, sending and the look unchanged, as the
        // message is compared with this text at the end.
        const QString text = u"Начало в 10:00.\nВозьмите зачётки."_s;
        auto editor = std::make_unique<TeacherMessageEditorController>(container, account, course, news);
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->busy(); }));
        if (editor->sent()) { // the previous case's message
            editor->reset();
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->sent() && !editor->busy(); }));
        }
        editor->setSubject(subject);
        editor->setMessage(text);
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->status() == kSaved; }));
        // Starting points for this case: one more send and at least one more list request are
        // expected on top of them.
        const std::size_t sends = callsOf("mod_forum_add_discussion").size();
        const std::size_t lists = callsOf("mod_forum_get_forum_discussions").size();

        // Stays empty when the answer is cut, so the later `if (hold)` branches run in the hanging
        // case alone.
        std::shared_ptr<sandbox::MoodleFake::Hold> hold;
        if (c.loss == Loss::hangsThenStores)
            hold = moodle->hold("mod_forum_add_discussion");
        else
            moodle->planReply("mod_forum_add_discussion", {200, "application/json", "", 0, true, false});
        editor->publish();
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->previewShown(); }));
        editor->answerPreview(true);
        if (hold) {
            // The site holds the send until the client has given up.
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return hold->arrived() == 1; }));
            // The client's time limit runs on the fake scheduler too. It may pass only after the
            // request has reached the site, or the message would not be waiting there to be
            // stored.
            scheduler->advanceBy(live_support::kAnswerLimit);
        }
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->busy(); }));
        EXPECT_EQ(editor->notice(), kAnswerLost);
        EXPECT_TRUE(editor->attempted());
        if (hold) {
            EXPECT_EQ(editor->status(), kAwaitingCheck);
            hold->release();
            // The look has to come after the site has stored the message. Without this wait the
            // two would race, and the look could miss a message that does arrive.
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return moodle->people().discussionsNamed(news.id, c.subject) == 1; }));
        }

        // Once Moodle answers, the editor looks for the message by itself and says what it
        // found; a message missing at the site's first answer is looked for once more.
        checkAfter(*editor, TeacherMessageEditorController::kRecheckDelay);
        if (!c.arrived) {
            EXPECT_TRUE(editor->attempted()) << "not given up at the first look";
            // One miss is not proof, since a slow site may store the message later, as the hanging
            // case shows. The draft is unlocked only after a second look, made one settling delay
            // later, finds nothing either.
            checkAfter(*editor, TeacherMessageEditorController::kSettleDelay);
        }
        EXPECT_GT(callsOf("mod_forum_get_forum_discussions").size(), lists) << "the site was asked";
        EXPECT_EQ(callsOf("mod_forum_add_discussion").size(), sends + 1) << "nothing was sent again by itself";
        EXPECT_EQ(editor->subject(), subject);
        EXPECT_EQ(editor->message(), text);
        if (c.arrived) {
            EXPECT_TRUE(editor->sent());
            EXPECT_EQ(editor->notice(), kFoundSent);
            EXPECT_EQ(editor->status(), kPublished);
        } else {
            // Two looks without the message turn the entry back into a draft. This notice is the
            // only one that tells the teacher the message was not sent, so it must not appear
            // earlier.
            EXPECT_EQ(editor->notice(), kNotSent);
            EXPECT_EQ(editor->status(), kSaved);
            // The text is a draft again: the teacher sends it, and Moodle holds it once.
            editor->publish();
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->previewShown(); }));
            editor->answerPreview(true);
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->sent(); }));
        }
        // Both cases end with one discussion: the hanging send is found and not repeated, and the
        // absent one is sent a second time by the teacher.
        EXPECT_EQ(moodle->people().discussionsNamed(news.id, c.subject), 1u);
    }
}

TEST_F(EditorLoopbackTest, ALookMoodleRefusesIsNotRepeatedAndTheTeacherIsAskedToCheck)
{
    const auto [account, news] = accountAndNews();
    ASSERT_TRUE(account && news.id != 0);
    scheduler->setAutoAdvance(false); // time moves only where the test says

    // The first answer is a well-formed refusal by Moodle, the second an HTML page sent as JSON.
    // Neither can say whether the message is there, so both must end the looking.
    const struct {
        const char *label;
        sandbox::MoodleFake::Reply answer;
    } cases[] = {
        {"the forum is gone",
         {200, "application/json",
          R"({"exception":"dml_missing_record_exception","errorcode":"invalidrecord",)"
          R"("message":"Can't find data record in database table forum."})"}},
        {"an unreadable answer", {200, "application/json", "<html><body>Ошибка</body></html>"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        auto editor = std::make_unique<TeacherMessageEditorController>(container, account, kOpenCourse, news);
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->busy(); }));
        // The previous case ends with its text as a draft, not as a sent message, so the new
        // subject and message simply replace it.
        editor->setSubject(QString::fromUtf8(c.label));
        editor->setMessage(u"Консультация переносится."_s);
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return editor->status() == kSaved; }));
        moodle->planReply("mod_forum_add_discussion", {200, "application/json", "", 0, true, false});
        publishNow(*editor);
        ASSERT_EQ(editor->notice(), kAnswerLost);
        ASSERT_EQ(editor->status(), kAwaitingCheck);

        // The site answers the look, but not with the forum's discussions: nothing tells
        // whether the message arrived, and asking again would answer the same.
        moodle->planReply("mod_forum_get_forum_discussions", c.answer);
        const std::size_t lists = callsOf("mod_forum_get_forum_discussions").size();
        checkAfter(*editor, TeacherMessageEditorController::kRecheckDelay);
        EXPECT_EQ(callsOf("mod_forum_get_forum_discussions").size(), lists + 1);
        EXPECT_TRUE(editor->attempted());
        EXPECT_EQ(editor->status(), kCheckByHand) << "no promise of a check the editor will not make";
        EXPECT_EQ(editor->notice(), kUnconfirmed);
        // Goes past both delays at once, so a look planned with either of them would start and be
        // seen in the counts.
        scheduler->advanceBy(TeacherMessageEditorController::kRecheckDelay + TeacherMessageEditorController::kSettleDelay);
        kelmor::testing::drainEvents();
        EXPECT_FALSE(editor->checking());
        EXPECT_EQ(callsOf("mod_forum_get_forum_discussions").size(), lists + 1) << "no later look";
        EXPECT_EQ(editor->status(), kCheckByHand);

        // The teacher has looked in Moodle and allows the repeat: the text is a draft again.
        editor->reset();
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !editor->attempted(); }));
        EXPECT_EQ(editor->status(), kSaved);
        // The distance of `c` from the start of the table is the index of the case, so this
        // expects one call after the first case and two after the second: one send each and no
        // repeat.
        EXPECT_EQ(callsOf("mod_forum_add_discussion").size(), std::size_t(&c - cases + 1)) << "nothing sent by itself";
    }
}

// Two editors share one draft. A look started for the first send answers after a second send has
// taken its place, and its result must not be applied to the newer message.
TEST_F(EditorLoopbackTest, TheVerdictOfALookReachesOnlyTheSendItLookedFor)
{
    const auto [account, news] = accountAndNews();
    ASSERT_TRUE(account && news.id != 0);
    scheduler->setAutoAdvance(false); // time moves only where the test says

    // A send the site never stored, its answer cut; the first look does not find it.
    auto first = std::make_unique<TeacherMessageEditorController>(container, account, kOpenCourse, news);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !first->busy(); }));
    first->setSubject(u"Консультация в среду"_s);
    first->setMessage(u"Аудитория 301."_s);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return first->status() == kSaved; }));
    moodle->planReply("mod_forum_add_discussion", {200, "application/json", "", 0, true, false});
    publishNow(*first);
    ASSERT_EQ(first->notice(), kAnswerLost);
    // Uses up the first of the two looks. The next one that misses would unlock the draft, which
    // is what makes its late answer matter here.
    checkAfter(*first, TeacherMessageEditorController::kRecheckDelay);
    ASSERT_TRUE(first->attempted());

    // The second look hangs at the site. Meanwhile the teacher, having looked at the forum,
    // starts the announcement anew from there (an editor of the same draft) and sends it
    // corrected; the site stores it and the answer is cut again.
    const auto lists = moodle->hold("mod_forum_get_forum_discussions");
    scheduler->advanceBy(TeacherMessageEditorController::kSettleDelay);
    ASSERT_TRUE(first->checking());
    // The look has to be at the site before the draft is replaced. Started later, it would already
    // be looking for the second send.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return lists->arrived() == 1; }));
    auto second = std::make_unique<TeacherMessageEditorController>(container, account, kOpenCourse, news);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !second->busy(); }));
    ASSERT_EQ(second->key(), first->key());
    // Unlocks the shared draft while the first editor is still waiting for its look, which the
    // drafts permit because a look is not a running publication.
    second->reset();
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !second->attempted(); }));
    second->setSubject(u"Консультация в четверг"_s);
    second->setMessage(u"Аудитория 305."_s);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return second->status() == kSaved; }));
    moodle->planReply("mod_forum_add_discussion", {200, "application/json", "", 0, true, true});
    publishNow(*second);
    ASSERT_EQ(second->notice(), kAnswerLost);

    // The hanging look answers without the first send: that says nothing of the second,
    // which stays locked, and neither editor says it was not sent.
    lists->release();
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !first->checking(); }));
    const auto drafts = kelmor::testing::runTask(TeacherMessageDrafts::forRepository(account));
    ASSERT_TRUE(drafts.isOk());
    const std::optional<Json> entry = drafts.value()->get(first->key());
    ASSERT_TRUE(entry);
    // Still awaiting a check means that the late "not found" did not unlock the entry. Had it done
    // so, the teacher could have sent a message that Moodle already holds.
    EXPECT_TRUE(TeacherMessageDrafts::awaitsCheck(*entry)) << "the second send is not made a draft";
    EXPECT_EQ(entry->value("subject", ""), "Консультация в четверг");
    EXPECT_NE(first->notice(), kNotSent);
    EXPECT_TRUE(first->attempted());
    EXPECT_EQ(first->status(), kAwaitingCheck);
    EXPECT_EQ(first->subject(), u"Консультация в четверг"_s) << "the first editor shows the draft stored now";

    // The next look (each editor plans one) finds the second send: nothing was sent twice.
    checkAfter(*second, TeacherMessageEditorController::kRecheckDelay);
    // Moving time on started looks in both editors, and checkAfter waited for the second one
    // alone.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !first->checking(); }));
    EXPECT_TRUE(first->sent());
    EXPECT_TRUE(second->sent());
    // Whichever look ends first reports the find. The other editor may learn of it from the shared
    // draft, so the notice is required of one of them while both must show the message as sent.
    EXPECT_TRUE(first->notice() == kFoundSent || second->notice() == kFoundSent);
    EXPECT_EQ(callsOf("mod_forum_add_discussion").size(), 2u);
    EXPECT_EQ(moodle->people().discussionsNamed(news.id, "Консультация в четверг"), 1u);
    // The first message was not stored by the site and was replaced before anyone repeated it, so
    // no discussion may carry its subject.
    EXPECT_EQ(moodle->people().discussionsNamed(news.id, "Консультация в среду"), 0u);
}

} // namespace
} // namespace kelmor::teacher::test
