#pragma once

// The one place a teacher writes to a course forum: a new discussion for one audience or a
// public reply to one post. Every change is stored as a draft at once; publication follows
// a confirmed preview, and a send without a confirmed outcome leaves the draft read-only
// until the outcome is known, so a message goes out at most once. When the answer was lost
// (a timeout, a cut connection) the editor itself looks in Moodle once the site answers
// again: found, the message counts as sent; missing, the text becomes a draft again. A look
// the site refuses or answers unreadably is not repeated: the teacher is asked to check.

#include "core/async/deferred.h"
#include "core/navigation/navigator.h"
#include "core/time/scheduler.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/domain/teacher_communication.h"
#include "teacher_app/domain/teacher_message_drafts.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

class TeacherMessageEditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherMessageEditorController::open")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(bool reply READ isReply CONSTANT)
    Q_PROPERTY(QString replyLine READ replyLine CONSTANT)
    Q_PROPERTY(QVariantList audiences READ audiences NOTIFY changed)
    Q_PROPERTY(int audienceIndex READ audienceIndex NOTIFY changed)
    Q_PROPERTY(qint64 selectedAudience READ selectedAudienceId NOTIFY changed)
    Q_PROPERTY(QString subject READ subject NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool attempted READ attempted NOTIFY changed)
    Q_PROPERTY(bool sent READ sent NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool previewEnabled READ previewEnabled NOTIFY changed)
    Q_PROPERTY(bool previewShown READ previewShown NOTIFY changed)
    Q_PROPERTY(QString audienceLabel READ audienceLabel NOTIFY changed)
    Q_PROPERTY(QString forumName READ forumName CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)

public:
    static constexpr int kSubjectLimit = 255;
    static constexpr int kMessageLimit = 20000;
    static inline const QString kOpening = QStringLiteral("Открываем черновик…");
    static inline const QString kSaved = QStringLiteral("Черновик сохранён на компьютере");
    // Between two checks of a lost send while the site does not answer.
    static constexpr Duration kRecheckDelay = std::chrono::seconds(30);
    // A message the site does not show at its first answer is looked for once more after
    // this: a send it was still working on has ended by then.
    static constexpr Duration kSettleDelay = std::chrono::seconds(10);

    TeacherMessageEditorController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                   TeacherCourse course, TeacherForum forum, std::optional<TeacherPost> post = {},
                                   QObject *parent = nullptr);
    ~TeacherMessageEditorController() override;

    // Pushes the editor: a new discussion in `forum`, or with `post` a public reply to it.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeacherCourse &course, const TeacherForum &forum,
                                                std::optional<TeacherPost> post = {});

    QString title() const;
    QString courseName() const { return m_course.fullname; }
    QString forumName() const { return m_forum.name; }
    bool demo() const { return m_repository->isDemo(); }
    bool isReply() const { return m_post.has_value(); }
    QString replyLine() const;
    // "id", "name" per audience.
    QVariantList audiences() const;
    int audienceIndex() const;
    qint64 selectedAudienceId() const { return m_selected.value_or(-1); }
    QString subject() const { return m_subject; }
    QString message() const { return m_message; }
    bool busy() const { return m_busy; }
    bool attempted() const { return m_attempted; }
    bool sent() const { return m_sent; }
    // Moodle is being asked whether a send with a lost answer arrived.
    bool checking() const { return m_checking; }
    QString notice() const { return m_notice; }
    QString status() const { return m_status; }
    int saveCounter() const { return m_saveCounter; }
    bool previewEnabled() const;
    // The preview dialog waits for an answer.
    bool previewShown() const { return m_preview.has_value(); }
    QString audienceLabel() const;
    // The draft key of what is on screen.
    QString key() const;
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }

    // Every edit of either field: stored at once.
    Q_INVOKABLE void setSubject(const QString &text);
    Q_INVOKABLE void setMessage(const QString &text);
    // The audience at `index` of audiences(): the text is stored under the old key first.
    Q_INVOKABLE void selectAudience(int index);
    // "Посмотреть перед отправкой": saves, asks through the preview, then publishes.
    Q_INVOKABLE void publish();
    // The preview's answer: true for "Опубликовать".
    Q_INVOKABLE void answerPreview(bool publish);
    // "Новое сообщение", or after "Сообщения нет" the permission to send again.
    Q_INVOKABLE void reset();
    // "Проверить обсуждения".
    Q_INVOKABLE void openForum();

    QCoro::Task<> selectAudienceTask(int index);
    QCoro::Task<> publishTask();
    QCoro::Task<> resetTask();
    // Looks in Moodle for the message of a send whose outcome is unknown.
    QCoro::Task<> checkTask();
    // Stores the text on screen now; the program's exit waits for it.
    QCoro::Task<TeacherResult<std::monostate>> flush() { return save(); }

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> load(QPointer<TeacherMessageEditorController> self);
    void readDraft();
    // A check of the draft on screen after `delay` when its send's outcome is unknown;
    // otherwise no check stays planned.
    void followCheck(Duration delay);
    void edited();
    QCoro::Task<TeacherResult<std::monostate>> save();

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeacherCourse m_course;
    TeacherForum m_forum;
    std::optional<TeacherPost> m_post;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
    std::shared_ptr<TeacherMessageDrafts> m_store;
    std::vector<TeacherAudience> m_audiences;
    std::optional<qint64> m_selected;
    QString m_subject;
    QString m_message;
    bool m_busy = true;
    bool m_attempted = false;
    bool m_sent = false;
    QString m_notice;
    QString m_status = kOpening;
    int m_saveCounter = 0;
    std::shared_ptr<Scheduler> m_scheduler;
    TimerHandle m_checkTimer;
    bool m_checking = false;
    // Since the send failed the site has answered a check once without the message.
    bool m_siteAnswered = false;
    // The entry whose check failed in a way no wait mends: the teacher checks it.
    std::optional<Json> m_checkGivenUp;
    std::optional<async::Deferred<bool>> m_preview;
    // Takes the exit's save of the text on screen off the program's pending saves.
    std::function<void()> m_unregisterExitSave;
};

} // namespace kelmor::teacher
