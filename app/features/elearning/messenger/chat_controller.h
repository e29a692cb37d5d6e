#pragma once

#include "core/auth/session_task_registry.h"
#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "features/elearning/messenger/messaging_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <memory>
#include <optional>

namespace kelmor {

class Clipboard;
class ElearningApiClient;
class ForegroundPolling;
class OfflineMessagesNotifier;
class Scheduler;
class SnackBars;

// The logic of ChatScreen: one Moodle conversation with one other user. The stored
// messages show at once, with the ones being sent in front; while the page is open the
// conversation is refreshed and marked read every 15 s (ForegroundPolling, registered as
// the session's work) and no notification is raised for it. A chat may start without a
// conversation: the first message sent makes one, which is then looked up.
class ChatController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat's controller comes with the screen")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QUrl avatar READ avatar NOTIFY changed)
    Q_PROPERTY(bool hasOtherUser READ hasOtherUser NOTIFY changed)
    // "loading", "error", "noConversation", "messagesLoading", "messagesError", "empty" or "list";
    // "list" as soon as there is something to show, even while the conversation is still
    // being resolved or read.
    Q_PROPERTY(QString body READ body NOTIFY changed)
    // Resolving, reading or refreshing: the small indicator of the title bar, which never
    // hides what is shown. The page's one busy sign for a refresh: an older page is not
    // asked for while one runs (it starts over from the newest page), only after it.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The text of "error", "messagesError" and "empty".
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY changed)
    // Newest first: [{id, text, time, own, pending}]. Announced only when it changed, so
    // that the list keeps its place while the rest of the page changes (a poll every 15 s).
    Q_PROPERTY(QVariantList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY loadingOlderChanged)
    // The saved-copy banner: the conversation is shown from its stored copy after a failed refresh.
    Q_PROPERTY(bool showSavedNotice READ showSavedNotice NOTIFY changed)
    Q_PROPERTY(QDateTime savedAt READ savedAt NOTIFY changed)
public:
    static constexpr std::chrono::seconds kPollInterval{15};
    // How close to the oldest end the list may come before an older page is asked for.
    static constexpr qreal kOlderPageDistance = 200;

    struct Arguments {
        std::optional<qint64> userId;
        QString fullName;
        QString profileImageUrl;
        std::optional<qint64> conversationId;
    };

    explicit ChatController(state::ProviderContainer &container, Arguments arguments, QObject *parent = nullptr);
    ~ChatController() override;

    // Pushes the chat; its route's `finished` completes when it closes.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container, Arguments arguments);

    QString title() const;
    QUrl avatar() const;
    bool hasOtherUser() const { return m_userId.has_value(); }
    QString body() const;
    QString bodyText() const;
    bool busy() const;
    QVariantList messages() const { return m_shownMessages; }
    bool sending() const { return m_sending; }
    bool loadingOlder() const { return m_loadingOlder; }
    bool showSavedNotice() const;
    QDateTime savedAt() const;
    std::optional<qint64> conversationId() const { return m_conversationId; }
    // The conversation the opener named, if any.
    std::optional<qint64> requestedConversationId() const { return m_argumentConversation; }
    ForegroundPolling *polling() const { return m_polling; }
    QString draft() const { return m_draft; }

    // The composer's text as the student edits it.
    Q_INVOKABLE void setDraft(const QString &text);
    Q_INVOKABLE void send();
    // The refresh button.
    Q_INVOKABLE void refresh();
    // The list moved: `distanceToOldestEnd` pixels are left before its oldest end.
    Q_INVOKABLE void scrolled(qreal distanceToOldestEnd);
    // A tap on a bubble: its text goes to the clipboard.
    Q_INVOKABLE void copy(int index);
    Q_INVOKABLE void openProfile();

Q_SIGNALS:
    void changed();
    // Apart from changed(): the list's scrolling starts the load, and must not redraw it.
    void loadingOlderChanged();
    void messagesChanged();
    // The controller changed the composer's text (cleared it, or put a failed text back):
    // the field takes it with the caret at the end.
    void draftReplaced(const QString &text);

private:
    static QCoro::Task<> initChat(QPointer<ChatController> self);
    static QCoro::Task<> resolveMember(QPointer<ChatController> self);
    static QCoro::Task<bool> refreshChat(QPointer<ChatController> self);
    static QCoro::Task<> sendMessage(QPointer<ChatController> self, QString text);
    static QCoro::Task<> loadOlder(QPointer<ChatController> self);
    void startPolling();
    void stopPolling();
    void watchMessages(std::optional<qint64> id);
    QVariantList buildMessages() const;
    void updateMessages();
    bool refreshing() const;
    void loadOlderIfNear();
    void resumeHeldOlderPage();
    bool hasSomethingToShow() const;
    void replaceDraft(const QString &text);
    bool refreshFailed() const;

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<ElearningApiClient> m_client;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<SnackBars> m_snackBars;
    std::shared_ptr<Clipboard> m_clipboard;
    SessionTaskRegistry::Unregister m_unregister;

    std::optional<qint64> m_argumentConversation;
    std::optional<qint64> m_conversationId;
    std::optional<qint64> m_watchedConversation;
    std::optional<qint64> m_currentUserId;
    std::optional<qint64> m_userId;
    QString m_fullName;
    QString m_imageUrl;

    QList<Message> m_pending; // newest first
    QString m_draft;
    QString m_error;
    bool m_loading = true;
    bool m_sending = false;
    bool m_loadingOlder = false;
    // The list came near its oldest end while a refresh ran: the older page follows it.
    bool m_olderPageHeld = false;
    qreal m_distanceToOldestEnd = std::numeric_limits<qreal>::infinity();
    int m_refreshing = 0;
    QVariantList m_shownMessages;
    ForegroundPolling *m_polling = nullptr;
    std::shared_ptr<OfflineMessagesNotifier> m_messages;
    state::ProviderSubscription m_subscription;
    QMetaObject::Connection m_messagesConnection;
};

} // namespace kelmor
