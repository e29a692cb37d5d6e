/*
 * Drives the two forum pages, the list of a forum's discussions and the posts of one discussion,
 * and opens the links and files found in posts. A page either reads JSON saved in an archive or
 * asks the site through ForumApi, and what its constructor receives decides which. Site loads go
 * through loadLatest, which numbers them so that only the newest may change the page. Actions
 * start fire-and-forget coroutines that hold the page by QPointer and check it before touching it
 * after an await. New discussions and replies first upload their files into one draft, then send
 * its id with the text, then reload the page.
 */
#include "features/elearning/forums/forum_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/auth/session_scope.h"
#include "core/html/rich_text.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/network/http_client.h"
#include "core/platform/file_opener.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/forums/forum_api.h"
#include "features/elearning/people/user_profile_controller.h"
#include "features/offline_courses/course_activity_snapshot.h"
#include "features/offline_courses/moodle_file_cache.h"

#include <QDesktopServices>

#include <algorithm>

namespace kelmor {

namespace {

const QString kFillEverything = QStringLiteral("Пожалуйста, заполните все поля");
const QString kCreated = QStringLiteral("Обсуждение успешно создано!");
const QString kReplied = QStringLiteral("Ответ успешно опубликован!");
const QString kDiscussionsFailed =
    QStringLiteral("Не удалось загрузить список обсуждений. Проверьте подключение к сети.");
const QString kPostsFailed = QStringLiteral("Не удалось загрузить сообщения обсуждения. Проверьте подключение к сети.");
const QString kDiscussionsNotSaved = QStringLiteral("Обсуждения не сохранены в этом архиве.");

// A discussion without a name goes by its subject. The same title heads the posts page and, behind
// "Re: ", becomes the subject of replies written there.
QString discussionTitle(const ForumDiscussion &discussion)
{
    return discussion.name.isEmpty() ? discussion.subject : discussion.name;
}

QVariantList attachmentRows(const QList<ForumAttachment> &attachments)
{
    QVariantList rows;
    for (const ForumAttachment &attachment : attachments) {
        // A size below 1 byte gives an empty string, so the page shows no size instead of a zero.
        rows.append(QVariantMap{
            {QStringLiteral("name"), attachment.filename},
            {QStringLiteral("size"), attachment.filesize >= 1 ? attachment.fileSizeFormatted() : QString()},
        });
    }
    return rows;
}

// The avatar's source: a picture only online and only with an address.
QVariantMap avatarOf(const ElearningApiClient &client, bool online, const QString &pictureUrl)
{
    // "hasAvatar" is true for a saved copy too when the record has an address, although "avatar"
    // is then an empty URL. The page can so tell a withheld picture from a missing one.
    return {
        {QStringLiteral("avatar"),
         online && !pictureUrl.isEmpty() ? moodleCachedImage(client.getAuthenticatedFileUrl(pictureUrl)) : QUrl()},
        {QStringLiteral("hasAvatar"), !pictureUrl.isEmpty()},
    };
}

// The saved posts of one discussion of a saved forum's "discussions", if it holds them.
std::optional<Json> savedPostsOf(const Json &discussions, qint64 discussionId)
{
    // Returns nothing both when the discussion is not found and when its record has no "posts";
    // callers decide what that means. Malformed elements are skipped rather than failing the whole
    // search.
    if (!discussions.is_array())
        return std::nullopt;
    for (const Json &element : discussions) {
        if (!element.is_object())
            continue;
        const auto id = element.find("discussion");
        // The type is tested before get(), which throws on a value that is not a number.
        if (id == element.end() || !id->is_number() || id->get<qint64>() != discussionId)
            continue;
        const auto found = element.find("posts");
        // The first record with the id decides: without "posts" it ends the search, even if a
        // later record repeats the id.
        return found == element.end() ? std::nullopt : std::optional<Json>(*found);
    }
    return std::nullopt;
}

// Oldest first, and stable, so posts of the same time keep the order they came in: times 300, 100,
// 100 become 100, 100, 300 with the two equal ones unswapped. The order matters beyond display,
// since reply() answers the first post.
template <typename T>
void sortByCreation(QList<T> &posts)
{
    std::stable_sort(posts.begin(), posts.end(), [](const T &a, const T &b) { return a.created < b.created; });
}

// One load of a forum page from the site: it records the view, asks for the page's list
// and, while it is still the page's latest load, applies the answer or shows `failed`.
template <typename Page, typename Value>
QCoro::Task<> loadLatest(QPointer<Page> self, NumberedLoads Page::*loads,
                         std::function<QCoro::Task<MoodleResult<Unit>>()> record,
                         std::function<QCoro::Task<MoodleResult<Value>>()> ask, std::function<void(Page &, Value)> apply,
                         QString failed)
{
    if (!self)
        co_return;
    // The number of this run. Should load 5 begin while load 4 still waits, `latest` is 5 when the
    // answer to 4 arrives, so that answer is dropped and the loading flag is left for load 5 to
    // clear.
    const quint64 run = ((*self).*loads).begin();
    Q_EMIT self->changed();
    // Tests the page before its counter, because the page may have been destroyed during an await.
    // It must be asked again after the awaits, before anything of the page is written.
    const auto latest = [&self, loads, run]() { return self && ((*self).*loads).latest == run; };
    try {
        // The view is recorded before the list is asked for, and a failure returned as a result is
        // ignored: the list matters more than the record.
        QCoro::Task<MoodleResult<Unit>> recording = record();
        (void)co_await std::move(recording);
        QCoro::Task<MoodleResult<Value>> asking = ask();
        MoodleResult<Value> answer = co_await std::move(asking);
        if (!latest())
            co_return;
        if (answer.isOk())
            apply(*self, std::move(answer).value());
        else
            ((*self).*loads).error = failed;
    } catch (const StaleSessionException &) {
        // The session has changed, so the page gets neither an answer nor an error message.
        co_return;
    } catch (const std::exception &) {
        if (!latest())
            co_return;
        ((*self).*loads).error = failed;
    }
    ((*self).*loads).loading = false;
    // Reached only by the latest run, after its answer or its error has been stored, so the page
    // sees both together with the end of loading.
    Q_EMIT self->changed();
}

} // namespace

ForumDependencies ForumDependencies::read(state::ProviderContainer &container)
{
    // The client goes into `links` as well, so links are opened with the same client that loads
    // the lists.
    ForumDependencies deps;
    deps.client = container.read(elearningApiClientProvider);
    deps.snackBars = container.read(snackBarsProvider);
    deps.filesDialog = container.read(openFilesDialogProvider);
    deps.scheduler = container.read(schedulerProvider);
    deps.links.client = deps.client;
    deps.links.http = container.read(httpClientProvider);
    deps.links.scope = container.read(sessionScopeProvider);
    deps.links.files = container.read(fileOpenerProvider);
    deps.links.openWebUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // The closure may outlive the container, so it holds a guarded pointer and does nothing once
    // the container is gone.
    QPointer<state::ProviderContainer> owner(&container);
    deps.openProfile = [owner](qint64 userId) {
        if (owner)
            UserProfileController::open(*owner, userId);
    };
    return deps;
}

// Returns the message to show, or an empty string when the link was opened or was blank. As a
// coroutine it reads its members again after awaits, so the opener object must live until the task
// ends; launch() keeps a copy of its own for that.
QCoro::Task<QString> ForumLinkOpener::open(QString url, QString fileName, qint64 expectedBytes) const
{
    const QString failed = QStringLiteral("Не удалось открыть ссылку: ") + url;
    if (url.trimmed().isEmpty())
        co_return QString();
    QCoro::Task<MoodleResult<QString>> addressing = authenticatedFileUrlWhenReady(client, url);
    const MoodleResult<QString> address = co_await std::move(addressing);
    if (address.isError())
        co_return failed;
    const QString authenticated = address.value();
    // Checked before the two ways part, so it covers web pages and site files alike: a mailto: or
    // file: link gets the failure message and is handed to neither the browser nor the download.
    const QUrl parsed(authenticated, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != u"https" && parsed.scheme() != u"http"))
        co_return failed;
    if (authenticated == url) {
        // Not a file of the site: the address opens as written.
        co_return openWebUrl && openWebUrl(parsed) ? QString() : failed;
    }
    // The name comes from the address as written, not from the authenticated one: a path ending in
    // /notes.pdf?forcedownload=1 gives "notes.pdf". A path that ends in a slash has no name and
    // falls through to "file".
    if (fileName.isEmpty())
        fileName = QUrl(url).fileName();
    if (fileName.isEmpty())
        fileName = QStringLiteral("file");
    // Read after the address has been awaited, so the download is tied to the session that is
    // current now.
    const SessionSnapshot snapshot = scope->requireSnapshot();
    // The download itself uses the authenticated address, while cachedMoodleDownload is also given
    // the address as written. An expected size of 0, which openLink passes, means unknown and is
    // turned into no value.
    QCoro::Task<MoodleResult<QString>> fetching =
        cachedMoodleDownload(moodleHttpDownload(http, authenticated), fileName, url, QStringLiteral("forum"), scope,
                             snapshot, expectedBytes > 0 ? std::optional<qint64>(expectedBytes) : std::nullopt);
    const MoodleResult<QString> fetched = co_await std::move(fetching);
    if (fetched.isError())
        co_return failed;
    // The download succeeded by this point, so a type that the app does not open gets its own
    // message instead of the general failure.
    switch (files->openFile(fetched.value())) {
    case FileOpenOutcome::opened:
        co_return QString();
    case FileOpenOutcome::launchable:
        co_return QStringLiteral("Файлы этого типа не открываются из приложения: ") + fileName;
    default:
        co_return failed;
    }
}


// --- Discussions ------------------------------------------------------------------------

ForumDiscussionsController::ForumDiscussionsController(ForumDependencies deps, qint64 forumId, QString forumName,
                                                       std::optional<SavedForum> saved, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_forumId(forumId)
    , m_title(std::move(forumName))
    , m_saved(std::move(saved))
{
    // Comes last because `m_saved`, already set, chooses the way of loading. A saved forum is read
    // completely in here; its `changed` signal has no listener yet, so the page takes the first
    // values from the properties.
    reload();
}

bool ForumDiscussionsController::open(state::ProviderContainer &container, qint64 forumId, const QString &forumName,
                                      const std::optional<CourseActivitySnapshot> &snapshot,
                                      SavedAttachmentOpener openAttachment, SavedTextFactory savedText)
{
    ForumDependencies deps = ForumDependencies::read(container);
    std::optional<SavedForum> saved;
    // With a snapshot the page works from the saved copy, even if that copy lacks "discussions":
    // the list is then null, and loadSaved() decides whether to show a message.
    if (snapshot) {
        const auto found = snapshot->data.find("discussions");
        saved = SavedForum{found == snapshot->data.end() ? Json() : *found, snapshot->state, snapshot->warning,
                           openAttachment, savedText, snapshot->capturedAt};
    }
    QPointer<state::ProviderContainer> owner(&container);
    // The posts page needs the same attachment opener and text factory, so they travel in this
    // closure. `posts` without a value makes that page ask the site; with a value it shows the
    // saved posts.
    deps.openPosts = [owner, openAttachment, savedText](qint64 id, QString title, std::optional<Json> posts) {
        if (owner)
            ForumPostsController::open(*owner, id, title, std::move(posts), openAttachment, savedText);
    };
    auto *controller = new ForumDiscussionsController(std::move(deps), forumId, forumName, std::move(saved));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)
        ->push(routes::forumDiscussions, properties, state::cppOwned(controller))
        .has_value();
}

QVariant ForumDiscussionsController::savedAt() const
{
    // An invalid QVariant when the page is not a saved copy, or when the copy does not say when it
    // was taken.
    return m_saved && m_saved->savedAt ? QVariant(m_saved->savedAt->toQDateTime()) : QVariant();
}

QVariantList ForumDiscussionsController::discussions() const
{
    QVariantList rows;
    const DateTime now = m_deps.scheduler->now();
    // A row's position is the index that openDiscussion() and openAuthor() take, and also the
    // position of its count in `m_savedReplies`, so both lists must keep the same order.
    for (qsizetype i = 0; i < m_discussions.size(); ++i) {
        const ForumDiscussion &discussion = m_discussions.at(i);
        QVariantMap row = avatarOf(*m_deps.client, !saved(), discussion.userpictureurl);
        row.insert(QStringLiteral("title"), discussionTitle(discussion));
        row.insert(QStringLiteral("author"), discussion.userfullname);
        row.insert(QStringLiteral("date"), forum_texts::discussionDate(discussion.timemodified, now));
        // The list of a saved copy may be older or newer than the discussion's own copy,
        // which is what opens: its posts give the count.
        row.insert(QStringLiteral("replies"), saved() ? m_savedReplies.value(i).value_or(0) : discussion.numreplies);
        row.insert(QStringLiteral("attachments"), static_cast<int>(discussion.attachments.size()));
        rows.append(row);
    }
    return rows;
}

void ForumDiscussionsController::reload()
{
    if (m_saved) {
        loadSaved();
        return;
    }
    async::fireAndForget(load(this), QStringLiteral("forum discussions"));
}

void ForumDiscussionsController::loadSaved()
{
    // Counted as a load like those from the site, but loading is switched off at once, because
    // nothing here is awaited.
    m_load.begin();
    m_load.loading = false;
    // Null, meaning a snapshot without the list, and arrays go to the reader; a value of another
    // type counts as unreadable and gives the general error.
    const Json &list = m_saved->discussions;
    const std::optional<QList<ForumDiscussion>> read =
        list.is_null() || list.is_array() ? readSavedRecords<ForumDiscussion>(list) : std::nullopt;
    if (!read) {
        m_load.error = kDiscussionsFailed;
    } else {
        m_discussions = *read;
        m_savedReplies.clear();
        // One entry is appended per discussion, even when its posts are absent, so the positions
        // match `m_discussions`. The opening post is not a reply: 4 saved posts count as 3.
        // Absent, unreadable or empty posts give no value, which the row shows as 0.
        for (const ForumDiscussion &discussion : std::as_const(m_discussions)) {
            const std::optional<Json> posts = savedPostsOf(list, discussion.id);
            const std::optional<QList<ForumPost>> shown =
                posts && posts->is_array() ? readSavedRecords<ForumPost>(*posts) : std::nullopt;
            m_savedReplies.append(shown && !shown->isEmpty() ? std::optional<int>(int(shown->size()) - 1) : std::nullopt);
        }
        // Only an incomplete copy explains a missing list, with its own warning if it has one. A
        // complete copy with an empty list simply shows a forum without discussions.
        if (m_saved->state != u"complete" && (list.is_null() || list.empty()))
            m_load.error = m_saved->warning.value_or(kDiscussionsNotSaved);
    }
    Q_EMIT changed();
}

QCoro::Task<> ForumDiscussionsController::load(QPointer<ForumDiscussionsController> self)
{
    if (!self)
        co_return;
    // The client and the id are copied for the lambdas, which run after the load has begun and
    // possibly after the page has gone; the shared pointer keeps the client alive for them.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const qint64 forumId = self->m_forumId;
    QCoro::Task<> loading = loadLatest<ForumDiscussionsController, QList<ForumDiscussion>>(
        self, &ForumDiscussionsController::m_load,
        [client, forumId]() { return client->roomApi<ForumApi>().recordForumView(forumId); },
        [client, forumId]() { return client->roomApi<ForumApi>().getForumDiscussions(forumId); },
        [](ForumDiscussionsController &page, QList<ForumDiscussion> discussions) {
            page.m_discussions = std::move(discussions);
        },
        kDiscussionsFailed);
    co_await std::move(loading);
}

void ForumDiscussionsController::openDiscussion(int index)
{
    // The index comes from the page, whose rows may be older than the current list, so it is
    // checked against the list first.
    if (index < 0 || index >= m_discussions.size() || !m_deps.openPosts)
        return;
    const ForumDiscussion &discussion = m_discussions.at(index);
    std::optional<Json> posts;
    // A saved discussion without posts passes an empty array, not an empty optional: the latter
    // would send the posts page to the site.
    if (m_saved)
        posts = savedPostsOf(m_saved->discussions, discussion.id).value_or(Json::array());
    m_deps.openPosts(discussion.id, discussionTitle(discussion), std::move(posts));
}

void ForumDiscussionsController::openAuthor(int index)
{
    // Profiles open only from a live list; on a saved copy the tap does nothing.
    if (m_saved || index < 0 || index >= m_discussions.size() || !m_deps.openProfile)
        return;
    m_deps.openProfile(m_discussions.at(index).userid);
}

void ForumDiscussionsController::openDialog()
{
    if (m_saved)
        return;
    // Numbers each opening and closing. A file choice begun under number 1 is dropped if the
    // dialog was closed (2) and opened again (3) in the meantime, so its files cannot land in the
    // new form.
    ++m_dialogOpening;
    m_dialogOpen = true;
    m_dialogFiles.clear();
    m_submitting = false;
    // A value of -1, outside the range of a fraction, stands for no upload progress to show.
    m_progress = -1;
    Q_EMIT dialogChanged();
}

void ForumDiscussionsController::closeDialog()
{
    if (!m_dialogOpen)
        return;
    // The new number makes a choice of files or a submission that is still running leave the
    // dialog's state alone when it resumes.
    ++m_dialogOpening;
    m_dialogOpen = false;
    m_dialogFiles.clear();
    m_submitting = false;
    m_progress = -1;
    Q_EMIT dialogChanged();
}

void ForumDiscussionsController::pickFiles()
{
    // No further files are chosen once the form is being sent, as the upload takes its list of
    // paths at the start.
    if (m_dialogOpen && !m_submitting)
        async::fireAndForget(pick(this), QStringLiteral("forum discussion files"));
}

QCoro::Task<> ForumDiscussionsController::pick(QPointer<ForumDiscussionsController> self)
{
    const quint64 opening = self->m_dialogOpening;
    // The shared pointer keeps the dialog object alive through the await, even if the page is
    // destroyed while the student is choosing.
    const std::shared_ptr<OpenFilesDialog> dialog = self->m_deps.filesDialog;
    QCoro::Task<OpenFilesDialog::Answer> asking =
        dialog->chooseFiles({QStringLiteral("Добавить файлы"), true, {}});
    const OpenFilesDialog::Answer answer = co_await std::move(asking);
    // An answer without a value is a cancelled choice. It ends silently, as does an error or an
    // answer for an earlier opening.
    if (!self || self->m_dialogOpening != opening || answer.isError() || !answer.value())
        co_return;
    self->m_dialogFiles.add(*answer.value());
    Q_EMIT self->dialogChanged();
}

void ForumDiscussionsController::removeFile(int index)
{
    if (m_submitting)
        return;
    m_dialogFiles.removeAt(index);
    Q_EMIT dialogChanged();
}

void ForumDiscussionsController::create(const QString &subject, const QString &message)
{
    if (!m_dialogOpen || m_submitting || m_saved)
        return;
    // Trimmed before the test, so fields holding only spaces count as empty, and the trimmed texts
    // are what gets sent.
    const QString trimmedSubject = subject.trimmed();
    const QString trimmedMessage = message.trimmed();
    if (trimmedSubject.isEmpty() || trimmedMessage.isEmpty()) {
        m_deps.snackBars->show(kFillEverything);
        return;
    }
    async::fireAndForget(submit(this, trimmedSubject, trimmedMessage), QStringLiteral("forum discussion"));
}

QCoro::Task<> ForumDiscussionsController::submit(QPointer<ForumDiscussionsController> self, QString subject,
                                                 QString message)
{
    // Remembered before the first await. `dialogShown` then holds only while the page exists and
    // this very opening is still on the screen; being open again is not enough.
    const quint64 opening = self->m_dialogOpening;
    const auto dialogShown = [&self, opening]() { return self && self->m_dialogOpen && self->m_dialogOpening == opening; };
    self->m_submitting = true;
    self->m_progress = -1;
    Q_EMIT self->dialogChanged();
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const std::shared_ptr<SnackBars> snackBars = self->m_deps.snackBars;
    const qint64 forumId = self->m_forumId;
    // Holds the failure of either step, the upload or the post, so both end in the same message
    // below.
    std::optional<MoodleFailure> failure;
    try {
        // The callback copies `dialogShown`, which refers to this coroutine's `self`, so it may be
        // called only while the coroutine is alive. Progress for a dialog closed meanwhile is
        // ignored.
        QCoro::Task<MoodleResult<std::optional<qint64>>> uploading =
            uploadIntoOneDraft(client, self->m_dialogFiles.paths(), [self, dialogShown](double fraction) {
                if (!dialogShown())
                    return;
                self->m_progress = fraction;
                Q_EMIT self->dialogChanged();
            });
        const MoodleResult<std::optional<qint64>> draft = co_await std::move(uploading);
        if (draft.isError()) {
            failure = draft.error();
        } else {
            // Runs only after the upload has succeeded, so a discussion is not posted without
            // files that failed to upload. The draft id is passed on as it came, including no
            // value.
            QCoro::Task<MoodleResult<qint64>> adding =
                client->roomApi<ForumApi>().addForumDiscussion(forumId, subject, message, draft.value());
            const MoodleResult<qint64> added = co_await std::move(adding);
            if (added.isError())
                failure = added.error();
        }
    } catch (const StaleSessionException &) {
        co_return;
    }
    if (!dialogShown())
        co_return;
    // The dialog stays open with its files, and clearing the submitting flag lets the student try
    // again.
    if (failure) {
        snackBars->show(QStringLiteral("Ошибка: ") + failure->userText(), SnackBars::Tone::Failure);
        self->m_submitting = false;
        self->m_progress = -1;
        Q_EMIT self->dialogChanged();
        co_return;
    }
    // closeDialog() also resets the submitting flag, the progress and the files, so nothing is
    // left to clear here. The reload then fetches the list from the site, which is to contain the
    // new discussion.
    self->closeDialog();
    self->reload();
    snackBars->show(kCreated);
}

// --- Posts ------------------------------------------------------------------------------

ForumPostsController::ForumPostsController(ForumDependencies deps, qint64 discussionId, QString title,
                                           std::optional<Json> savedPosts, SavedAttachmentOpener openAttachment,
                                           SavedTextFactory savedText, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_discussionId(discussionId)
    , m_title(std::move(title))
    , m_savedPosts(std::move(savedPosts))
    , m_openSaved(std::move(openAttachment))
    , m_savedText(std::move(savedText))
{
    // Comes last because the presence of `m_savedPosts` chooses the way of loading. An empty array
    // is present too, so the page then stays a saved copy without posts.
    reload();
}

bool ForumPostsController::open(state::ProviderContainer &container, qint64 discussionId, const QString &title,
                                std::optional<Json> savedPosts, SavedAttachmentOpener openAttachment,
                                SavedTextFactory savedText)
{
    auto *controller = new ForumPostsController(ForumDependencies::read(container), discussionId, title,
                                                std::move(savedPosts), std::move(openAttachment), std::move(savedText));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)->push(routes::forumPosts, properties, state::cppOwned(controller)).has_value();
}

QString ForumPostsController::messageHtml(const ForumPost &post) const
{
    html::RichTextPolicy policy;
    if (saved()) {
        // A saved copy never reaches the network: its links keep only their text.
        policy.dropElements = {QStringLiteral("a")};
    }
    return html::sanitizeForRichText(post.message, policy);
}

QVariantList ForumPostsController::posts() const
{
    QVariantList rows;
    const DateTime now = m_deps.scheduler->now();
    for (qsizetype i = 0; i < m_posts.size(); ++i) {
        const ForumPost &post = m_posts.at(i);
        QVariantMap row = avatarOf(*m_deps.client, !saved(), post.userpictureurl);
        row.insert(QStringLiteral("author"), post.userfullname);
        row.insert(QStringLiteral("date"), forum_texts::postDate(post.created, now));
        // Subjects starting with "Re:" are hidden, since they only repeat the discussion's title;
        // reply() writes them in that form.
        row.insert(QStringLiteral("subject"), post.subject.startsWith(QStringLiteral("Re:")) ? QString() : post.subject);
        const QString text = messageHtml(post);
        row.insert(QStringLiteral("html"), text);
        // Taken from the sanitized text, so the list matches the links left in what is shown.
        row.insert(QStringLiteral("links"), html::richTextLinks(text));
        row.insert(QStringLiteral("first"), i == 0);
        row.insert(QStringLiteral("attachments"), attachmentRows(post.attachments));
        // Found by position, so `m_savedTexts` must follow the order of `m_posts`. Beyond its end
        // value() gives a null pointer, as for every post of a page without a text factory.
        row.insert(QStringLiteral("savedText"), QVariant::fromValue<QObject *>(m_savedTexts.value(i)));
        rows.append(row);
    }
    return rows;
}

void ForumPostsController::setReplyText(const QString &text)
{
    // Setting the same text emits nothing, which keeps an input field bound both ways from echoing
    // its own change.
    if (text == m_replyText)
        return;
    m_replyText = text;
    Q_EMIT replyChanged();
}

void ForumPostsController::reload()
{
    if (m_savedPosts) {
        loadSaved();
        return;
    }
    async::fireAndForget(load(this), QStringLiteral("forum posts"));
}

void ForumPostsController::loadSaved()
{
    m_load.begin();
    m_load.loading = false;
    // The optional may be dereferenced here because reload() calls this method only when it holds
    // a value.
    std::optional<QList<ForumPost>> read = readSavedRecords<ForumPost>(*m_savedPosts);
    if (!read) {
        m_load.error = kPostsFailed;
        Q_EMIT changed();
        return;
    }
    // Sorted before the texts are made below, because those are created in the order of the posts
    // and matched to them by position.
    sortByCreation(*read);
    m_posts = *read;
    // Deleted later rather than at once, as rows handed out earlier still hold these pointers
    // until the page reads the new ones after `changed`.
    for (QObject *text : std::as_const(m_savedTexts))
        text->deleteLater();
    m_savedTexts.clear();
    if (m_savedText) {
        for (const ForumPost &post : std::as_const(m_posts))
            m_savedTexts.append(m_savedText(post.message, this));
    }
    Q_EMIT changed();
}

QCoro::Task<> ForumPostsController::load(QPointer<ForumPostsController> self)
{
    if (!self)
        co_return;
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const qint64 discussionId = self->m_discussionId;
    // reload() starts this task and leaves it, while reply() awaits it to learn when the new list
    // has arrived.
    QCoro::Task<> loading = loadLatest<ForumPostsController, QList<ForumPost>>(
        self, &ForumPostsController::m_load,
        [client, discussionId]() { return client->roomApi<ForumApi>().recordForumDiscussionView(discussionId); },
        [client, discussionId]() { return client->roomApi<ForumApi>().getForumPosts(discussionId); },
        [](ForumPostsController &page, QList<ForumPost> posts) {
            // The site's order is not relied on: the oldest post must come first for the "first"
            // mark and for the parent of a reply.
            sortByCreation(posts);
            page.m_posts = std::move(posts);
        },
        kPostsFailed);
    co_await std::move(loading);
}

void ForumPostsController::openAuthor(int index)
{
    if (saved() || index < 0 || index >= m_posts.size() || !m_deps.openProfile)
        return;
    m_deps.openProfile(m_posts.at(index).userid);
}

void ForumPostsController::pickFiles()
{
    if (!saved() && !m_sending)
        async::fireAndForget(pick(this), QStringLiteral("forum reply files"));
}

QCoro::Task<> ForumPostsController::pick(QPointer<ForumPostsController> self)
{
    const std::shared_ptr<OpenFilesDialog> dialog = self->m_deps.filesDialog;
    QCoro::Task<OpenFilesDialog::Answer> asking = dialog->chooseFiles({QStringLiteral("Прикрепить файлы"), true, {}});
    const OpenFilesDialog::Answer answer = co_await std::move(asking);
    // `m_sending` is tested again because a reply may have been sent while the dialog was open.
    // Files added now would miss its upload and then be cleared with the rest when it succeeds.
    if (!self || answer.isError() || !answer.value() || self->m_sending)
        co_return;
    self->m_replyFiles.add(*answer.value());
    Q_EMIT self->replyChanged();
}

void ForumPostsController::removeFile(int index)
{
    // The list stays fixed while a reply is on its way, so the page keeps showing the files that
    // were sent.
    if (m_sending)
        return;
    m_replyFiles.removeAt(index);
    Q_EMIT replyChanged();
}

void ForumPostsController::send()
{
    // The posts must not be empty, because reply() takes the first of them as its parent. A reply
    // of files alone is refused, as the text may not be blank.
    if (saved() || m_sending || m_replyText.trimmed().isEmpty() || m_posts.isEmpty())
        return;
    async::fireAndForget(reply(this), QStringLiteral("forum reply"));
}

QCoro::Task<> ForumPostsController::reply(QPointer<ForumPostsController> self)
{
    // Everything the request needs is copied before the first await, so neither typing nor a
    // reload can change a reply under way.
    const QString text = self->m_replyText.trimmed();
    // The posts are sorted by creation, so the reply goes to the oldest one, not to the post last
    // read.
    const qint64 parent = self->m_posts.first().id;
    // A discussion titled "Exam" gives "Re: Exam", which posts() hides in the list.
    const QString subject = QStringLiteral("Re: ") + self->m_title;
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const std::shared_ptr<SnackBars> snackBars = self->m_deps.snackBars;
    self->m_sending = true;
    Q_EMIT self->replyChanged();
    std::optional<MoodleFailure> failure;
    try {
        QCoro::Task<MoodleResult<std::optional<qint64>>> uploading =
            uploadIntoOneDraft(client, self->m_replyFiles.paths(), [self](double fraction) {
                if (!self)
                    return;
                self->m_progress = fraction;
                Q_EMIT self->replyChanged();
            });
        const MoodleResult<std::optional<qint64>> draft = co_await std::move(uploading);
        if (draft.isError()) {
            failure = draft.error();
        } else {
            QCoro::Task<MoodleResult<qint64>> adding =
                client->roomApi<ForumApi>().addForumPost(parent, subject, text, draft.value());
            const MoodleResult<qint64> added = co_await std::move(adding);
            if (added.isError())
                failure = added.error();
        }
    } catch (const StaleSessionException &) {
        co_return;
    }
    // The reply may have been sent, but without the page there is no form to update and no message
    // is shown.
    if (!self)
        co_return;
    // On failure the text and the files are kept, so the same reply can be sent again.
    if (failure) {
        snackBars->show(QStringLiteral("Ошибка отправки: ") + failure->userText(), SnackBars::Tone::Failure);
    } else {
        self->m_replyText.clear();
        self->m_replyFiles.clear();
        // Awaited with `m_sending` still set, so the form opens again and the success message
        // appears only after the reload has ended. The message follows even a failed reload, since
        // the reply itself was accepted.
        QCoro::Task<> reloading = load(self);
        co_await std::move(reloading);
        if (!self)
            co_return;
        snackBars->show(kReplied);
    }
    self->m_sending = false;
    self->m_progress = -1;
    Q_EMIT self->replyChanged();
}

void ForumPostsController::openAttachment(int post, int attachment)
{
    if (post < 0 || post >= m_posts.size())
        return;
    const QList<ForumAttachment> &attachments = m_posts.at(post).attachments;
    if (attachment < 0 || attachment >= attachments.size())
        return;
    // A reference into `m_posts`. It needs to last only for this call, as launch() takes the
    // address, name and size by value before a reload could replace the list.
    const ForumAttachment &chosen = attachments.at(attachment);
    if (saved()) {
        // A saved copy leaves the file to the opener it was given, and without one the tap does
        // nothing.
        if (m_openSaved)
            m_openSaved(chosen);
        return;
    }
    async::fireAndForget(launch(this, chosen.fileurl, chosen.filename, chosen.filesize), QStringLiteral("forum file"));
}

void ForumPostsController::openLink(const QString &url)
{
    if (saved())
        return;
    // A link tells neither name nor size: the empty name is later derived from the address, and 0
    // stands for an unknown size.
    async::fireAndForget(launch(this, url, QString(), 0), QStringLiteral("forum link"));
}

QCoro::Task<> ForumPostsController::launch(QPointer<ForumPostsController> self, QString url, QString name, qint64 bytes)
{
    // A copy, not a reference into the page: open() reads its members after awaits, when the page
    // and its dependencies may be gone.
    const ForumLinkOpener links = self->m_deps.links;
    const std::shared_ptr<SnackBars> snackBars = self->m_deps.snackBars;
    QString problem;
    try {
        QCoro::Task<QString> opening = links.open(url, name, bytes);
        problem = co_await std::move(opening);
    } catch (const StaleSessionException &) {
        co_return;
    }
    // An empty string means success or a blank address. A problem is told only while the page it
    // belongs to still exists.
    if (self && !problem.isEmpty())
        snackBars->show(problem);
}

} // namespace kelmor
