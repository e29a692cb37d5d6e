#pragma once

#include "core/state/provider_container.h"
#include "features/elearning/forums/forum_screen_parts.h"
#include "features/offline_courses/course_activity_snapshot.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class Navigator;
class OpenFilesDialog;
class Scheduler;
class SnackBars;


// Opens a saved attachment of a saved forum (the course page's way to its saved files).
using SavedAttachmentOpener = std::function<void(const ForumAttachment &)>;

// What the forum pages share: the client, the pickers, the snack bars and the ways out.
struct ForumDependencies {
    std::shared_ptr<ElearningApiClient> client;
    std::shared_ptr<SnackBars> snackBars;
    std::shared_ptr<OpenFilesDialog> filesDialog;
    std::shared_ptr<Scheduler> scheduler;
    ForumLinkOpener links;
    // Opens a user's profile; may be empty.
    std::function<void(qint64 userId)> openProfile;
    // Opens a discussion's posts; may be empty.
    std::function<void(qint64 discussionId, QString title, std::optional<Json> savedPosts)> openPosts;

    static ForumDependencies read(state::ProviderContainer &container);
};

// The saved copy a forum page shows instead of the site's.
struct SavedForum {
    Json discussions;              // the snapshot's "discussions" value (null when absent)
    QString state;                 // "complete", "partial", "unavailable", "unsupported"
    std::optional<QString> warning;
    SavedAttachmentOpener openAttachment;
    // Shows a saved post's text (its images and links from the saved files); without it the
    // text shows sanitised, its links as plain text.
    SavedTextFactory savedText;
    // When the copy of the list was stored, if known.
    std::optional<DateTime> savedAt;
};

// The logic of ForumDiscussionsScreen: one forum's discussions, online or from a saved
// copy, and the new-discussion dialog. Loads are numbered; only the latest one's result
// is applied.
class ForumDiscussionsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The forum's controller comes with its page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool saved READ saved CONSTANT)
    // When the saved copy was stored: a date, or null when not known or not a saved copy.
    Q_PROPERTY(QVariant savedAt READ savedAt CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // {title, author, date, avatar, hasAvatar, replies, attachments} in the order received;
    // a saved copy counts the replies of the discussion as it was saved, and none of one
    // whose posts were not saved.
    Q_PROPERTY(QVariantList discussions READ discussions NOTIFY changed)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogChanged)
    Q_PROPERTY(QVariantList dialogFiles READ dialogFiles NOTIFY dialogChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY dialogChanged)
    // The upload's overall fraction, below 0 while nothing uploads.
    Q_PROPERTY(double progress READ progress NOTIFY dialogChanged)
public:
    ForumDiscussionsController(ForumDependencies deps, qint64 forumId, QString forumName,
                               std::optional<SavedForum> saved, QObject *parent = nullptr);

    // Pushes the forum's page; with `snapshot` it shows that saved copy and sends nothing,
    // opening its attachments and showing its posts' texts through the opener's callbacks.
    static bool open(state::ProviderContainer &container, qint64 forumId, const QString &forumName,
                     const std::optional<CourseActivitySnapshot> &snapshot = std::nullopt,
                     SavedAttachmentOpener openAttachment = {}, SavedTextFactory savedText = {});

    QString title() const { return m_title; }
    bool saved() const { return m_saved.has_value(); }
    QVariant savedAt() const;
    bool loading() const { return m_load.loading; }
    QString error() const { return m_load.error; }
    QVariantList discussions() const;
    const QList<ForumDiscussion> &discussionList() const { return m_discussions; }
    bool dialogOpen() const { return m_dialogOpen; }
    QVariantList dialogFiles() const { return m_dialogFiles.rows(); }
    bool submitting() const { return m_submitting; }
    double progress() const { return m_progress; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void openDiscussion(int index);
    Q_INVOKABLE void openAuthor(int index);
    // The new-discussion dialog: each opening starts empty.
    Q_INVOKABLE void openDialog();
    Q_INVOKABLE void closeDialog();
    Q_INVOKABLE void pickFiles();
    Q_INVOKABLE void removeFile(int index);
    Q_INVOKABLE void create(const QString &subject, const QString &message);

Q_SIGNALS:
    void changed();
    void dialogChanged();

private:
    static QCoro::Task<> load(QPointer<ForumDiscussionsController> self);
    static QCoro::Task<> submit(QPointer<ForumDiscussionsController> self, QString subject, QString message);
    static QCoro::Task<> pick(QPointer<ForumDiscussionsController> self);
    void loadSaved();

    ForumDependencies m_deps;
    qint64 m_forumId;
    QString m_title;
    std::optional<SavedForum> m_saved;
    QList<ForumDiscussion> m_discussions;
    // A saved copy's replies by discussion, as its saved posts show them; none where the
    // posts were not saved.
    QList<std::optional<int>> m_savedReplies;
    NumberedLoads m_load;

    bool m_dialogOpen = false;
    quint64 m_dialogOpening = 0;
    PickedFiles m_dialogFiles;
    bool m_submitting = false;
    double m_progress = -1;
};

// The logic of ForumPostsScreen: one discussion's posts, oldest first, and the reply.
class ForumPostsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The discussion's controller comes with its page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool saved READ saved CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // {author, date, avatar, hasAvatar, subject, html, links: [{text, url}], first,
    // attachments: [{name, size}]}, `links` being the web links of the text, in its order, for
    // the keyboard; a saved copy's posts also carry their text's view, savedText (null
    // without a factory).
    Q_PROPERTY(QVariantList posts READ posts NOTIFY changed)
    Q_PROPERTY(bool replyShown READ replyShown NOTIFY changed)
    Q_PROPERTY(QString replyText READ replyText WRITE setReplyText NOTIFY replyChanged)
    Q_PROPERTY(QVariantList replyFiles READ replyFiles NOTIFY replyChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY replyChanged)
    Q_PROPERTY(double progress READ progress NOTIFY replyChanged)
public:
    ForumPostsController(ForumDependencies deps, qint64 discussionId, QString title, std::optional<Json> savedPosts,
                         SavedAttachmentOpener openAttachment, SavedTextFactory savedText = {},
                         QObject *parent = nullptr);

    static bool open(state::ProviderContainer &container, qint64 discussionId, const QString &title,
                     std::optional<Json> savedPosts = std::nullopt, SavedAttachmentOpener openAttachment = {},
                     SavedTextFactory savedText = {});

    QString title() const { return m_title; }
    bool saved() const { return m_savedPosts.has_value(); }
    bool loading() const { return m_load.loading; }
    QString error() const { return m_load.error; }
    QVariantList posts() const;
    const QList<ForumPost> &postList() const { return m_posts; }
    bool replyShown() const { return !saved() && !m_load.loading && m_load.error.isEmpty() && !m_posts.isEmpty(); }
    QString replyText() const { return m_replyText; }
    void setReplyText(const QString &text);
    QVariantList replyFiles() const { return m_replyFiles.rows(); }
    bool sending() const { return m_sending; }
    double progress() const { return m_progress; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void openAuthor(int index);
    Q_INVOKABLE void pickFiles();
    Q_INVOKABLE void removeFile(int index);
    Q_INVOKABLE void send();
    Q_INVOKABLE void openAttachment(int post, int attachment);
    // A link or an image tapped in a message.
    Q_INVOKABLE void openLink(const QString &url);

Q_SIGNALS:
    void changed();
    void replyChanged();

private:
    static QCoro::Task<> load(QPointer<ForumPostsController> self);
    void loadSaved();
    static QCoro::Task<> reply(QPointer<ForumPostsController> self);
    static QCoro::Task<> pick(QPointer<ForumPostsController> self);
    static QCoro::Task<> launch(QPointer<ForumPostsController> self, QString url, QString name, qint64 bytes);
    QString messageHtml(const ForumPost &post) const;

    ForumDependencies m_deps;
    qint64 m_discussionId;
    QString m_title;
    std::optional<Json> m_savedPosts;
    SavedAttachmentOpener m_openSaved;
    SavedTextFactory m_savedText;
    QList<ForumPost> m_posts;
    QList<QObject *> m_savedTexts; // by post, children of this page's controller
    NumberedLoads m_load;
    QString m_replyText;
    PickedFiles m_replyFiles;
    bool m_sending = false;
    double m_progress = -1;
};

} // namespace kelmor
