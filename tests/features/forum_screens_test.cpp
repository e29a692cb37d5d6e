// The forum pages over the real application and the fake Moodle site: saved copies, the
// numbered loads, new discussions and replies with their uploads, the addresses the pages
// open and the pages themselves offscreen.

#include "moodle_screens.h"

#include "core/auth/session_scope.h"
#include "core/navigation/routes.h"
#include "core/platform/file_opener.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/courses/course_detail_controller.h"
#include "features/elearning/forums/forum_controller.h"
#include "features/elearning/portal/saved_activity_html_controller.h"
#include "sandbox/services/moodle_drafts.h"
#include "sandbox/services/moodle_people.h"
#include "support/fake_open_files_dialog.h"
#include "support/recording_url_opener.h"

#include <QFile>

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::Literals::StringLiterals;
using sandbox::MoodleFake;

namespace {

const std::string kDiscussionsCall = "mod_forum_get_forum_discussions_paginated";

MoodleFake::Reply unavailable()
{
    return MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"};
}

Json discussion(qint64 id, const std::string &name)
{
    return Json{{"id", id * 10}, {"discussion", id}, {"name", name}, {"subject", name}, {"userid", 3101},
                {"userfullname", "Морозов Д. А."}, {"timemodified", 1736000000}, {"numreplies", 0}};
}

class ForumScreensTest : public MoodleScreensTest {
protected:
    void SetUp() override
    {
        MoodleScreensTest::SetUp();
        container->overrideWithValue<OpenFilesDialog>(openFilesDialogProvider, files);
        container->overrideWithValue<FileOpener>(fileOpenerProvider, std::make_shared<FileOpener>(urls));
    }

    ForumDependencies deps()
    {
        ForumDependencies d = ForumDependencies::read(*container);
        d.openProfile = [this](qint64 id) { profiles.append(id); };
        d.openPosts = [this](qint64 id, const QString &, std::optional<Json> posts) {
            openedPosts.append(std::make_pair(id, posts.value_or(Json())));
        };
        d.links.openWebUrl = [this](const QUrl &url) {
            web.append(url);
            return true;
        };
        return d;
    }

    template <typename C>
    bool loaded(const std::unique_ptr<C> &controller)
    {
        return settle([&]() { return !controller->loading(); });
    }

    // A local file of `bytes` bytes to pick.
    PickedFile localFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(u"picked/"_s + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return PickedFile{path, name, bytes.size()};
    }

    std::shared_ptr<FakeOpenFilesDialog> files = std::make_shared<FakeOpenFilesDialog>();
    std::shared_ptr<RecordingUrlOpener> urls = std::make_shared<RecordingUrlOpener>();
    QList<qint64> profiles;
    QList<std::pair<qint64, Json>> openedPosts;
    QList<QUrl> web;
};

} // namespace

TEST(ForumTextsTest, DatesOfCardsAndPosts)
{
    const DateTime now = DateTime::local(2024, 10, 1, 15, 30);
    const auto at = [](int y, int m, int d, int h, int min) {
        return DateTime::local(y, m, d, h, min).microsecondsSinceEpoch() / 1000000;
    };
    const struct {
        qint64 seconds;
        QString card;
        QString post;
    } cases[] = {
        {0, {}, {}},
        {at(2024, 10, 1, 9, 5), u"Сегодня в 09:05"_s, u"Сегодня, 09:05"_s},
        // The last day of the previous month is not "yesterday" on the 1st.
        {at(2024, 9, 30, 23, 59), u"30.09.2024"_s, u"30.09.2024, 23:59"_s},
        {at(2023, 10, 1, 9, 5), u"01.10.2023"_s, u"01.10.2023, 09:05"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(forum_texts::discussionDate(c.seconds, now), c.card) << c.seconds;
        EXPECT_EQ(forum_texts::postDate(c.seconds, now), c.post) << c.seconds;
    }
    EXPECT_EQ(forum_texts::postDate(at(2024, 10, 14, 8, 0), DateTime::local(2024, 10, 15, 12, 0)), u"Вчера, 08:00"_s);
    EXPECT_EQ(forum_texts::shownFileName(u"C:\\Users\\a\\отчёт.pdf"_s), u"отчёт.pdf"_s);
}

TEST_F(ForumScreensTest, SavedCopiesShowTheirStateAndNeverSend)
{
    const Json twoDiscussions = Json::array({discussion(9001, "Первая"), discussion(9002, "Вторая")});
    Json withPosts = twoDiscussions;
    withPosts[1]["posts"] = Json::array(
        {Json{{"id", 5}, {"created", 20}, {"subject", "Вторая"}},
         Json{{"id", 4}, {"created", 10}, {"subject", "Re: Вторая"},
              {"message", "<p>Схема <img src=\"@@PLUGINFILE@@/scheme.png\"> и <a href=\"https://example.org/\">сайт</a></p>"}}});
    const struct {
        const char *name;
        Json discussions;
        QString state;
        std::optional<QString> warning;
        int count;
        QString error;
    } cases[] = {
        {"complete and empty", Json::array(), u"complete"_s, std::nullopt, 0, {}},
        {"partial with a warning", Json::array(), u"partial"_s, u"Форум сохранён не полностью"_s, 0,
         u"Форум сохранён не полностью"_s},
        {"unavailable without one", Json(), u"unavailable"_s, std::nullopt, 0, u"Обсуждения не сохранены в этом архиве."_s},
        {"partial with discussions", withPosts, u"partial"_s, u"w"_s, 2, {}},
        {"not a list", Json::object(), u"complete"_s, std::nullopt, 0,
         u"Не удалось загрузить список обсуждений. Проверьте подключение к сети."_s},
    };
    const std::size_t before = moodle->calls().size();
    for (const auto &c : cases) {
        auto forum = std::make_unique<ForumDiscussionsController>(deps(), 7001, u"Форум"_s,
                                                                  SavedForum{c.discussions, c.state, c.warning, {}});
        EXPECT_FALSE(forum->loading()) << c.name;
        EXPECT_EQ(forum->discussionList().size(), c.count) << c.name;
        EXPECT_EQ(forum->error(), c.error) << c.name;
        forum->openAuthor(0);
        forum->openDialog();
        EXPECT_FALSE(forum->dialogOpen()) << c.name;
        if (c.count == 2) {
            forum->openDiscussion(1);
            ASSERT_EQ(openedPosts.size(), 1);
            EXPECT_EQ(openedPosts[0].first, 9002);

            // Each post's text shows through the opener's saved view: an image not saved
            // stands as its text, and a tapped link to the site opens nothing.
            QList<ForumAttachment> opened;
            QStringList made;
            QList<ModuleContent> openedFiles;
            const SavedTextFactory savedText = [&made, &openedFiles](const QString &html, QObject *parent) -> QObject * {
                made.append(html);
                return new SavedActivityHtml(html, {}, [&openedFiles](const ModuleContent &f) { openedFiles.append(f); },
                                             parent);
            };
            ForumPostsController posts(deps(), 9002, u"Вторая"_s, openedPosts[0].second,
                                       [&opened](const ForumAttachment &a) { opened.append(a); }, savedText);
            ASSERT_EQ(posts.postList().size(), 2);
            EXPECT_EQ(posts.postList()[0].id, 4); // oldest first
            EXPECT_EQ(made.size(), 2);
            const auto *text = qobject_cast<SavedActivityHtml *>(posts.posts()[0].toMap().value(u"savedText"_s).value<QObject *>());
            ASSERT_NE(text, nullptr);
            ASSERT_TRUE(settle([&]() { return !text->checking(); }));
            EXPECT_TRUE(text->text().contains(SavedActivityHtml::kImageNotSaved)) << text->text().toStdString();
            EXPECT_TRUE(text->text().contains(u"сайт"_s));
            const_cast<SavedActivityHtml *>(text)->openLink(u"https://example.org/"_s);
            EXPECT_TRUE(openedFiles.isEmpty());
            EXPECT_FALSE(posts.replyShown());
            posts.setReplyText(u"ответ"_s);
            posts.send();
            posts.openAuthor(0);
            posts.openLink(u"https://example.org/"_s);
            EXPECT_FALSE(posts.sending());
        }
    }
    EXPECT_TRUE(profiles.isEmpty());
    EXPECT_TRUE(web.isEmpty());
    EXPECT_EQ(moodle->calls().size(), before);
}

// A forum opened from a course page showing its stored copy, while the site hangs, shows
// the copy the student last saw: the list and the discussion say it is a stored copy (the
// list with the time it was stored), and the list counts the replies the stored discussion
// shows, the student's own reply included, although the list was stored before it.
TEST_F(ForumScreensTest, AForumOfAStoredCoursePageSaysSoAndCountsTheRepliesItShows)
{
    showApp();
    Course course;
    course.id = 2101;
    course.fullname = u"(09.03.01) Базы данных"_s;
    const auto openCourse = [&]() {
        auto *page = new CourseDetailController(*container, course, false, false, courseContentsSource(*container));
        EXPECT_TRUE(navigator->push(routes::courseDetail, {{u"controller"_s, QVariant::fromValue<QObject *>(page)}},
                                    state::cppOwned(page)));
        return page;
    };
    const auto tapForum = [](CourseDetailController *page) {
        const QVariantList sections = page->sections();
        for (int s = 0; s < sections.size(); ++s) {
            const QVariantList modules = sections[s].toMap().value(u"modules"_s).toList();
            for (int m = 0; m < modules.size(); ++m) {
                if (modules[m].toMap().value(u"id"_s).toString() == u"57002"_s) {
                    page->tapModule(s, m);
                    return true;
                }
            }
        }
        return false;
    };
    const auto replies = [](ForumDiscussionsController *forum) {
        return forum->discussions().value(0).toMap().value(u"replies"_s).toInt();
    };

    // Online: the list, then the discussion, where the student replies.
    CourseDetailController *online = openCourse();
    ASSERT_TRUE(settle([&] { return !online->loading(); }));
    ASSERT_TRUE(tapForum(online));
    ForumDiscussionsController *forum = nullptr;
    ASSERT_TRUE(settle([&] { return (forum = top<ForumDiscussionsController>()) && !forum->loading(); }));
    EXPECT_FALSE(forum->saved());
    EXPECT_FALSE(shows(u"forumSavedNotice"_s));
    ASSERT_EQ(forum->discussions().size(), 1);
    EXPECT_EQ(replies(forum), 1);
    forum->openDiscussion(0);
    ForumPostsController *posts = nullptr;
    ASSERT_TRUE(settle([&] { return (posts = top<ForumPostsController>()) && !posts->loading(); }));
    ASSERT_EQ(posts->postList().size(), 2);
    EXPECT_FALSE(shows(u"discussionSavedNotice"_s));
    posts->setReplyText(u"Спасибо, разобралась"_s);
    posts->send();
    ASSERT_TRUE(settle([&] { return !posts->sending() && !posts->loading(); }));
    ASSERT_EQ(posts->postList().size(), 3);
    navigator->pop();
    navigator->pop();
    navigator->pop();
    ASSERT_TRUE(settle([&] { return navigator->currentRoute() != routes::courseDetail; }));

    // The site hangs: the course page shows its stored copy, and so does its forum.
    const std::shared_ptr<MoodleFake::Hold> hanging = moodle->hold("core_course_get_contents");
    const std::size_t calls = moodle->calls().size();
    CourseDetailController *stored = openCourse();
    ASSERT_TRUE(settle([&] { return !stored->sections().isEmpty(); }));
    ASSERT_TRUE(stored->showingSavedCopy());
    ASSERT_TRUE(tapForum(stored));
    ASSERT_TRUE(settle([&] { return (forum = top<ForumDiscussionsController>()) != nullptr; }));
    EXPECT_TRUE(forum->saved());
    ASSERT_EQ(forum->discussions().size(), 1);
    EXPECT_EQ(replies(forum), 2);
    ASSERT_TRUE(settle([&] { return shows(u"forumSavedNotice"_s); }));
    EXPECT_TRUE(item(u"forumSavedNotice"_s)->property("text").toString().startsWith(u"Сохранённая копия. Обновления не проверены • "_s))
        << item(u"forumSavedNotice"_s)->property("text").toString().toStdString();
    EXPECT_TRUE(item(u"discussionList"_s)->isVisible());
    forum->openDiscussion(0);
    ASSERT_TRUE(settle([&] { return (posts = top<ForumPostsController>()) != nullptr; }));
    EXPECT_TRUE(posts->saved());
    EXPECT_EQ(posts->postList().size(), 3);
    ASSERT_TRUE(settle([&] { return shows(u"discussionSavedNotice"_s); }));
    EXPECT_TRUE(item(u"postList"_s)->isVisible());
    // The stored copy asked the site for nothing of the forum.
    for (std::size_t i = calls; i < moodle->calls().size(); ++i)
        EXPECT_NE(moodle->calls()[i].function.rfind("mod_forum_", 0), 0u) << moodle->calls()[i].function;
    // The site answers at last; the fake site has no user pictures.
    hanging->release();
    ASSERT_TRUE(settle([&] { return !stored->showingSavedCopy(); }));
    for (const QString &warning : harness->takeWarnings())
        EXPECT_TRUE(warning.contains(u"PersonAvatar.qml"_s) && warning.contains(u"404"_s)) << warning.toStdString();
    harness.reset();
}

TEST_F(ForumScreensTest, OnlyTheLatestLoadIsShown)
{
    const std::shared_ptr<MoodleFake::Hold> slow = moodle->hold(kDiscussionsCall);
    auto forum = std::make_unique<ForumDiscussionsController>(deps(), 7001, u"Форум"_s, std::nullopt);
    ASSERT_TRUE(runUntil([&]() { return slow->arrived() > 0; }));
    moodle->hold(kDiscussionsCall)->release();
    moodle->people().setDiscussions(7001, Json::array({discussion(9101, "Новая")}));
    forum->reload();
    ASSERT_TRUE(settle([&]() { return !forum->loading(); }));
    ASSERT_EQ(forum->discussionList().size(), 1);
    // The first load ends last, with a list that has changed again; it is not applied.
    moodle->people().setDiscussions(7001, Json::array({discussion(9201, "a"), discussion(9202, "b")}));
    slow->release();
    const std::size_t calls = moodle->callCount(kDiscussionsCall);
    ASSERT_TRUE(settle([&]() { return moodle->callCount(kDiscussionsCall) > calls || slow->arrived() > 0; }));
    ASSERT_TRUE(settle([&]() { return scheduler->pendingIo() == 0; }));
    ASSERT_EQ(forum->discussionList().size(), 1);
    EXPECT_EQ(forum->discussionList()[0].id, 9101);
    EXPECT_EQ(forum->discussions()[0].toMap().value(u"title"_s).toString(), u"Новая"_s);
}

TEST_F(ForumScreensTest, ANewDiscussionUploadsItsFilesIntoOneDraftArea)
{
    auto forum = std::make_unique<ForumDiscussionsController>(deps(), 7002, u"Форум"_s, std::nullopt);
    ASSERT_TRUE(loaded(forum));
    forum->openDialog();
    files->willPick({localFile(u"a.txt"_s, QByteArray(3000, 'a')), localFile(u"b.txt"_s, "bb")});
    forum->pickFiles();
    files->willPick({localFile(u"a.txt"_s, QByteArray(3000, 'a'))});
    forum->pickFiles();
    ASSERT_TRUE(settle([&]() { return files->requests().size() == 2 && forum->dialogFiles().size() == 2; }));
    // Each shows by its name, not by the folders it lies in.
    EXPECT_EQ(forum->dialogFiles()[0].toMap().value(u"name"_s).toString(), u"a.txt"_s);

    forum->create(u"  "_s, u"текст"_s);
    EXPECT_EQ(snackBars->text(), u"Пожалуйста, заполните все поля"_s);
    snackBars->dismiss();

    QList<double> progress;
    QObject::connect(forum.get(), &ForumDiscussionsController::dialogChanged, forum.get(),
            [&]() { if (forum->progress() >= 0) progress.append(forum->progress()); });
    forum->create(u" Тема "_s, u" Сообщение "_s);
    EXPECT_TRUE(forum->submitting());
    // Without moving the clock: the message shows while the list reloads.
    ASSERT_TRUE(runUntil([&]() { return !forum->dialogOpen() && !forum->loading(); }));
    EXPECT_EQ(snackBars->text(), u"Обсуждение успешно создано!"_s);
    EXPECT_EQ(moodle->drafts().uploads(), 2);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    // One copy of the calls: each calls() is a copy of its own.
    const std::vector<MoodleFake::Call> calls = moodle->calls();
    const auto added = std::find_if(calls.rbegin(), calls.rend(),
                                    [](const MoodleFake::Call &call) { return call.function == "mod_forum_add_discussion"; });
    ASSERT_NE(added, calls.rend());
    EXPECT_EQ(added->fields.get("subject"), "Тема");
    EXPECT_EQ(added->fields.get("options[0][name]"), "attachmentsid");
    // Both files lie in the one area the first upload opened (the student's context).
    const std::optional<std::string> area = added->fields.get("options[0][value]");
    ASSERT_TRUE(area.has_value());
    EXPECT_EQ(moodle->drafts().files(84512, std::stoll(std::string(*area))).size(), 2u);
    EXPECT_EQ(forum->discussionList().last().name, u"Тема"_s);
}

TEST_F(ForumScreensTest, RepliesTheirFailuresAndReloads)
{
    auto posts = std::make_unique<ForumPostsController>(deps(), 9003, u"Re: Вопрос"_s, std::nullopt, nullptr);
    ASSERT_TRUE(loaded(posts));
    ASSERT_EQ(posts->postList().size(), 2);
    ASSERT_TRUE(posts->replyShown());
    EXPECT_TRUE(posts->posts()[0].toMap().value(u"first"_s).toBool());
    EXPECT_FALSE(posts->posts()[1].toMap().value(u"first"_s).toBool());

    // Blank text does nothing.
    const std::size_t before = moodle->callCount("mod_forum_add_discussion_post");
    posts->setReplyText(u"   "_s);
    posts->send();
    EXPECT_FALSE(posts->sending());

    // A refused upload posts nothing and keeps the text and the file.
    posts->setReplyText(u" Спасибо "_s);
    files->willPick({localFile(u"run.txt"_s, "x")});
    posts->pickFiles();
    ASSERT_TRUE(settle([&]() { return posts->replyFiles().size() == 1; }));
    moodle->planReply("/webservice/upload.php", MoodleFake::Reply{200, "application/json",
                                                                  R"({"error":"Exception: Файл слишком велик","errorcode":"upload"})"});
    posts->send();
    ASSERT_TRUE(settle([&]() { return !posts->sending(); }));
    EXPECT_TRUE(snackBars->text().startsWith(u"Ошибка отправки: "_s)) << snackBars->text().toStdString();
    EXPECT_FALSE(snackBars->text().contains(u"Exception: "_s)) << snackBars->text().toStdString();
    EXPECT_EQ(posts->replyText(), u" Спасибо "_s);
    EXPECT_EQ(posts->replyFiles().size(), 1);
    EXPECT_EQ(moodle->callCount("mod_forum_add_discussion_post"), before);
    snackBars->dismiss();

    // Success, with a reload that fails: the message stands beside the error view.
    moodle->planReply("mod_forum_get_forum_discussion_posts", unavailable());
    moodle->planReply("mod_forum_get_forum_discussion_posts", unavailable());
    posts->send();
    ASSERT_TRUE(settle([&]() { return !posts->sending() && !posts->loading(); }));
    EXPECT_EQ(snackBars->text(), u"Ответ успешно опубликован!"_s);
    EXPECT_TRUE(posts->replyText().isEmpty());
    EXPECT_TRUE(posts->replyFiles().isEmpty());
    const std::vector<MoodleFake::Call> calls = moodle->calls();
    const auto sent = std::find_if(calls.rbegin(), calls.rend(), [](const MoodleFake::Call &call) {
        return call.function == "mod_forum_add_discussion_post";
    });
    ASSERT_NE(sent, calls.rend());
    EXPECT_EQ(sent->fields.get("subject"), "Re: Re: Вопрос");
    EXPECT_EQ(sent->fields.get("postid"), "12005");
    EXPECT_EQ(sent->fields.get("message"), "Спасибо");
}

TEST_F(ForumScreensTest, AddressesOpenWithoutTheirTokenAndProgramsNever)
{
    auto posts = std::make_unique<ForumPostsController>(deps(), 9001, u"Расписание"_s, std::nullopt, nullptr);
    ASSERT_TRUE(loaded(posts));
    const ForumAttachment pdf = posts->postList().at(0).attachments.at(0);
    const QString site = pdf.fileurl.left(pdf.fileurl.indexOf(u"/webservice/"_s));
    moodle->addFile("/67001/mod_forum/attachment/12001/setup.exe", "MZ", "application/octet-stream");

    // A file of the site: fetched with the token, opened as a local file.
    posts->openAttachment(0, 0);
    ASSERT_TRUE(settle([&]() { return !urls->opened.isEmpty() || snackBars->showing(); }))
        << snackBars->text().toStdString();
    ASSERT_FALSE(urls->opened.isEmpty()) << snackBars->text().toStdString();
    EXPECT_TRUE(urls->opened.last().isLocalFile());
    EXPECT_FALSE(urls->opened.last().toString().contains(u"token"_s));

    // A page address opens as written; something that is no address says so.
    posts->openLink(u"https://example.org/page?a=1"_s);
    posts->openLink(u"javascript:alert(1)"_s);
    ASSERT_TRUE(settle([&]() { return web.size() == 1 && snackBars->showing(); }));
    EXPECT_EQ(web.last(), QUrl(u"https://example.org/page?a=1"_s));
    EXPECT_EQ(snackBars->text(), u"Не удалось открыть ссылку: javascript:alert(1)"_s);
    snackBars->dismiss();

    // A program is fetched but never started.
    const qsizetype opened = urls->opened.size();
    posts->openLink(site + u"/webservice/pluginfile.php/67001/mod_forum/attachment/12001/setup.exe"_s);
    ASSERT_TRUE(settle([&]() { return snackBars->showing(); }));
    EXPECT_EQ(snackBars->text(), u"Файлы этого типа не открываются из приложения: setup.exe"_s);
    EXPECT_EQ(urls->opened.size(), opened);
    EXPECT_FALSE(snackBars->text().contains(u"token"_s));
}

TEST_F(ForumScreensTest, PagesOffscreen)
{
    auto posts = std::make_unique<ForumPostsController>(deps(), 9003, u"Вопрос по второй лабораторной"_s, std::nullopt,
                                                        nullptr);
    ASSERT_TRUE(loaded(posts));
    auto forum = std::make_unique<ForumDiscussionsController>(deps(), 7001, u"Новости курса"_s, std::nullopt);
    ASSERT_TRUE(loaded(forum));
    // The fake site has no user pictures: each avatar ends on the name's initial, and its
    // failed picture is the only warning.
    const auto avatarsSettled = [this]() {
        const std::function<bool(QQuickItem *)> settled = [&settled](QQuickItem *at) {
            if (at->objectName() == u"avatarPicture"_s && at->property("status").toInt() == 2) // Image.Loading
                return false;
            const QList<QQuickItem *> children = at->childItems();
            return std::all_of(children.begin(), children.end(), settled);
        };
        ASSERT_TRUE(runUntil([&]() { return settled(harness->window().contentItem()); }));
        for (const QString &warning : harness->takeWarnings())
            EXPECT_TRUE(warning.contains(u"PersonAvatar.qml"_s) && warning.contains(u"404"_s)) << warning.toStdString();
    };
    for (const Look &look : kLooks) {
        QQuickItem *root = showPage(u"ForumPostsScreen.qml"_s, posts.get(), look);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(shows(u"replyPanel"_s));
        EXPECT_TRUE(shows(u"topicAuthorBadge"_s));
        avatarsSettled();
        keepScreenshot(harness->grab(), u"forum_posts"_s, look);
        root = showPage(u"ForumDiscussionsScreen.qml"_s, forum.get(), look);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(shows(u"discussionCard"_s));
        EXPECT_TRUE(shows(u"newDiscussionButton"_s));
        avatarsSettled();
        keepScreenshot(harness->grab(), u"forum_discussions"_s, look);
    }
    EXPECT_TRUE(unreachableByTab(harness->window().contentItem()).isEmpty())
        << unreachableByTab(harness->window().contentItem()).join(u", "_s).toStdString();
    // The list holds the keyboard: arrows move along the cards and Enter opens the marked
    // one, also after the keyboard has been on an author's button.
    QQuickItem *list = item(u"discussionList"_s);
    ASSERT_NE(list, nullptr);
    QQuickItem *author = tabTo(harness->window().contentItem(), u"authorButton"_s);
    ASSERT_NE(author, nullptr);
    key(Qt::Key_Return);
    EXPECT_EQ(profiles.size(), 1);
    const auto holder = [this]() {
        QQuickItem *focused = harness->window().activeFocusItem();
        return focused ? focused->objectName() : QString();
    };
    const QList<ForumDiscussion> discussions = forum->discussionList();
    ASSERT_EQ(discussions.size(), 2);
    const int from = list->property("currentIndex").toInt();
    key(from == 0 ? Qt::Key_Down : Qt::Key_Up);
    key(from == 0 ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_EQ(holder(), u"discussionCard"_s);
    keepScreenshot(harness->grab(), u"forum_discussions-keyboard"_s);
    key(Qt::Key_Return);
    key(from == 0 ? Qt::Key_Down : Qt::Key_Up);
    key(Qt::Key_Enter);
    ASSERT_EQ(openedPosts.size(), 2);
    EXPECT_EQ(openedPosts[0].first, discussions.at(from).id);
    EXPECT_EQ(openedPosts[1].first, discussions.at(1 - from).id);
    EXPECT_EQ(profiles.size(), 1);
    // A click on a card's title opens it too.
    click(item(u"discussionTitle"_s));
    ASSERT_EQ(openedPosts.size(), 3);
    EXPECT_EQ(openedPosts[2].first, discussions.at(0).id);
    EXPECT_EQ(profiles.size(), 1);
    // The dialog opens from the round button and Escape closes it.
    forum->openDialog();
    ASSERT_TRUE(settle([&]() { return holder() == u"subjectField"_s; })) << holder().toStdString();
    keepScreenshot(harness->grab(), u"forum_new_discussion"_s);
    key(Qt::Key_Escape);
    EXPECT_TRUE(settle([&]() { return !forum->dialogOpen(); }));

    // The posts page: every control reachable, and the list marks the post it holds.
    showPage(u"ForumPostsScreen.qml"_s, posts.get(), kLooks[0]);
    avatarsSettled();
    EXPECT_TRUE(unreachableByTab(harness->window().contentItem()).isEmpty())
        << unreachableByTab(harness->window().contentItem()).join(u", "_s).toStdString();
    ASSERT_NE(tabTo(harness->window().contentItem(), u"postList"_s), nullptr);
    ASSERT_EQ(holder(), u"post"_s);
    const QQuickItem *ring = harness->window().activeFocusItem()->findChild<QQuickItem *>(u"postFocusRing"_s);
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    // A link of a post's text: its button under the text takes Tab, Enter opens the link and
    // the post becomes the current one; leaving the button, the keyboard leaves it whole.
    const QVariantList links = posts->posts().at(0).toMap().value(u"links"_s).toList();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].toMap().value(u"text"_s).toString(), u"в руководстве PostgreSQL"_s);
    QQuickItem *link = tabTo(harness->window().contentItem(), u"postLink0"_s);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->property("visualFocus").toBool());
    EXPECT_FALSE(ring->isVisible());
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return !web.isEmpty() || snackBars->showing(); }));
    EXPECT_EQ(web, QList<QUrl>{QUrl(u"https://www.postgresql.org/docs/current/tutorial-table.html"_s)})
        << snackBars->text().toStdString();
    EXPECT_EQ(item(u"postList"_s)->property("currentIndex").toInt(), 0);
    key(Qt::Key_Tab);
    EXPECT_FALSE(link->hasFocus());
    harness.reset(); // the pages go before their controllers
}

// A post's files as the site lists them: shown under the post with their sizes, fetched
// over the site with the token and opened as local files, from the list by keyboard too;
// a reply's own file comes back with the reply and opens as it was sent; the reply field
// shows when it holds the keyboard.
TEST_F(ForumScreensTest, AttachmentsOfPostsAndOfAReplyShowAndOpenAsTheirFiles)
{
    auto posts = std::make_unique<ForumPostsController>(deps(), 9003, u"Вопрос по второй лабораторной"_s, std::nullopt,
                                                        nullptr);
    ASSERT_TRUE(loaded(posts));
    const auto attachmentsOf = [&](int post) { return posts->posts().at(post).toMap().value(u"attachments"_s).toList(); };
    const auto openedBytes = [&]() {
        QFile file(urls->opened.last().toLocalFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const struct {
        int post;
        QString name, size;
        qsizetype bytes;
        QByteArray head;
    } listed[] = {
        {0, u"Отчёт ЛР2 (черновик).pdf"_s, u"34.4 КБ"_s, 35210, "%PDF"},
        {1, u"Требования к отчёту.docx"_s, u"18.5 КБ"_s, 18944, "PK"},
    };
    for (const auto &file : listed) {
        SCOPED_TRACE(file.name.toStdString());
        const QVariantList rows = attachmentsOf(file.post);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].toMap().value(u"name"_s).toString(), file.name);
        EXPECT_EQ(rows[0].toMap().value(u"size"_s).toString(), file.size);
        const qsizetype opened = urls->opened.size();
        posts->openAttachment(file.post, 0);
        ASSERT_TRUE(settle([&]() { return urls->opened.size() > opened || snackBars->showing(); }))
            << snackBars->text().toStdString();
        ASSERT_GT(urls->opened.size(), opened) << snackBars->text().toStdString();
        const QByteArray bytes = openedBytes();
        EXPECT_EQ(bytes.size(), file.bytes);
        EXPECT_TRUE(bytes.startsWith(file.head));
    }

    // A reply with a file of its own.
    const QByteArray scheme = "таблица: id, name\n"_ba;
    posts->setReplyText(u"Прикладываю схему"_s);
    files->willPick({localFile(u"Схема БД.txt"_s, scheme)});
    posts->pickFiles();
    ASSERT_TRUE(settle([&]() { return posts->replyFiles().size() == 1; }));
    posts->send();
    ASSERT_TRUE(settle([&]() { return !posts->sending() && !posts->loading() && posts->postList().size() == 3; }));
    EXPECT_EQ(snackBars->text(), u"Ответ успешно опубликован!"_s);
    const QVariantList sent = attachmentsOf(2);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].toMap().value(u"name"_s).toString(), u"Схема БД.txt"_s);
    posts->openAttachment(2, 0);
    ASSERT_TRUE(settle([&]() { return openedBytes() == scheme; })) << snackBars->text().toStdString();

    // On the page: the rows under the posts, and Enter on one opens its file.
    showPage(u"ForumPostsScreen.qml"_s, posts.get(), kLooks[0]);
    ASSERT_TRUE(shows(u"attachmentRow"_s));
    const qsizetype before = urls->opened.size();
    ASSERT_NE(tabTo(harness->window().contentItem(), u"attachmentRow"_s), nullptr);
    key(Qt::Key_Return);
    ASSERT_TRUE(settle([&]() { return urls->opened.size() > before || snackBars->showing(); }));
    EXPECT_EQ(urls->opened.size(), before + 1) << snackBars->text().toStdString();
    // The reply field shows when it holds the keyboard.
    QQuickItem *ring = item(u"replyFocusRing"_s);
    ASSERT_NE(ring, nullptr);
    EXPECT_FALSE(ring->isVisible());
    ASSERT_NE(tabTo(harness->window().contentItem(), u"replyField"_s), nullptr);
    EXPECT_TRUE(ring->isVisible());
    keepScreenshot(harness->grab(), u"forum_posts-reply-focused"_s);
    (void)harness->takeWarnings(); // the fake site has no user pictures
    harness.reset(); // the page goes before its controller
}
