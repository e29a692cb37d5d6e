#pragma once

// A course's forums, one forum's discussions a page of 20 at a time, and one discussion's
// posts; the forum opens the message editor for a new discussion and the discussion for a
// public reply, and each reads again once the editor closes.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/domain/teacher_communication.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/kit/teacher_pending_list.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

// What the three screens share: the repository, the course, the look and the status row.
class TeacherCommunicationBase : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The base of the communication screens")
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)

public:
    TeacherCommunicationBase(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                             TeacherCourse course, QObject *parent);

    QString courseName() const { return m_course.fullname; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }

Q_SIGNALS:
    void changed();

protected:
    // Puts `list` in `slot`, dropping the one it replaces.
    void replaceList(TeacherPendingList *&slot, TeacherPendingList *list);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeacherCourse m_course;
    TeacherCommunication m_hub;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
};

class TeacherCommunicationController : public TeacherCommunicationBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherCommunicationController::open")
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *forums READ forums NOTIFY changed)

public:
    TeacherCommunicationController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                   TeacherCourse course, QObject *parent = nullptr);

    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeacherCourse &course);

    // One map per forum: "name", "subtitle", "news".
    TeacherPendingList *forums() const { return m_forums; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void openForum(int index);

private:
    TeacherPendingList *m_forums = nullptr;
    std::shared_ptr<std::vector<TeacherForum>> m_records;
};

class TeacherForumController : public TeacherCommunicationBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherForumController::open")
    Q_PROPERTY(QString forumName READ forumName CONSTANT)
    Q_PROPERTY(QString createText READ createText CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *discussions READ discussions NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int page READ page NOTIFY changed)
    Q_PROPERTY(bool backShown READ backShown NOTIFY changed)
    Q_PROPERTY(bool earlierShown READ earlierShown NOTIFY changed)

public:
    TeacherForumController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                           TeacherCourse course, TeacherForum forum, QObject *parent = nullptr);

    // Also pushed by the course materials for a forum activity and by the message editor.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeacherCourse &course, const TeacherForum &forum);

    QString forumName() const { return m_forum.name; }
    // The create button's text; empty when the forum takes no new discussions.
    QString createText() const;
    TeacherPendingList *discussions() const { return m_discussions; }
    // The loaded page's discussions that hold the search: "name", "subtitle".
    QVariantList rows() const;
    int page() const { return m_page; }
    bool backShown() const;
    bool earlierShown() const;

    // The search as typed: lower-cased, spaces kept.
    Q_INVOKABLE void setSearch(const QString &text);
    Q_INVOKABLE void reload();
    Q_INVOKABLE void back();
    Q_INVOKABLE void earlier();
    // The discussion of the row at `index` of rows().
    Q_INVOKABLE void openDiscussion(int index);
    // The editor for a new discussion; page 0 is read again once it closes.
    Q_INVOKABLE void create();

private:
    std::vector<const TeacherDiscussion *> shown() const;
    bool pageWithRows() const;
    static QCoro::Task<> editAndReload(QPointer<TeacherForumController> self);

    TeacherForum m_forum;
    TeacherPendingList *m_discussions = nullptr;
    std::shared_ptr<std::vector<TeacherDiscussion>> m_records;
    int m_page = 0;
    QString m_search;
};

class TeacherDiscussionController : public TeacherCommunicationBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherDiscussionController::open")
    Q_PROPERTY(QString discussionName READ discussionName CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *posts READ posts NOTIFY changed)

public:
    TeacherDiscussionController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                TeacherCourse course, TeacherForum forum, TeacherDiscussion discussion,
                                QObject *parent = nullptr);

    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeacherCourse &course, const TeacherForum &forum,
                                                const TeacherDiscussion &discussion);

    QString discussionName() const { return m_discussion.name; }
    // One map per post, oldest first: "author", "message", "private", "replyShown".
    TeacherPendingList *posts() const { return m_posts; }

    Q_INVOKABLE void reload();
    // The editor for a public reply to the post at `index`; the posts are read again once it closes.
    Q_INVOKABLE void reply(int index);

private:
    static QCoro::Task<> replyAndReload(QPointer<TeacherDiscussionController> self, TeacherPost post);

    TeacherForum m_forum;
    TeacherDiscussion m_discussion;
    TeacherPendingList *m_posts = nullptr;
    std::shared_ptr<std::vector<TeacherPost>> m_records;
};

} // namespace kelmor::teacher
