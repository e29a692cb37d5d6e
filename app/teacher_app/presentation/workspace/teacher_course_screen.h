#pragma once

// The teacher's page of one Moodle course: the ways to its announcements, review queue,
// materials and attendance, the assignments the teacher may grade, and the participants
// with a group chooser and a name search. It only reads.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/kit/teacher_pending_list.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"
#include "teacher_app/presentation/tools/teacher_preparation.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

using ParticipantsRead = async::SharedTask<TeacherResult<std::vector<CourseParticipant>>>;

// The drop-down's items of a groups answer: "Все участники" (id 0), then one per entry of
// its "data" list in order ("id", "name"); an absent list counts as empty.
QVariantList courseGroupItems(const Json &answer);
// The participants whose lower-case full name holds `search` (lower case and trimmed).
QVariantList matchingParticipants(const QVariantList &participants, const QString &search);

class TeacherCourseController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherCourseController::open")
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *assignments READ assignments NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *groupParticipants READ groupParticipants NOTIFY changed)
    Q_PROPERTY(bool groupsShown READ groupsShown NOTIFY changed)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    Q_PROPERTY(int groupIndex READ groupIndex NOTIFY changed)
    Q_PROPERTY(QString search READ search NOTIFY changed)
    Q_PROPERTY(QVariantList shownParticipants READ shownParticipants NOTIFY changed)
    Q_PROPERTY(bool prepareShown READ prepareShown NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherPrepareCourseController *preparation READ preparation CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)

public:
    TeacherCourseController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                            TeacherCourse course, QObject *parent = nullptr);

    // Pushes the course screen over `repository`.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeacherCourse &course);

    QString courseName() const { return m_course.fullname; }
    TeacherPendingList *assignments() const { return m_assignments; }
    TeacherPendingList *groupParticipants() const { return m_groupParticipants; }
    bool groupsShown() const { return m_groupsShown; }
    QVariantList groups() const { return m_groups; }
    int groupIndex() const;
    qint64 selectedGroup() const { return m_selectedGroup; }
    QString search() const { return m_search; }
    QVariantList shownParticipants() const;
    // The place of the course preparation (advanced tools over the offline repository).
    bool prepareShown() const;
    // The course preparation; null unless the repository is the offline one.
    TeacherPrepareCourseController *preparation() const { return m_preparation; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }
    // The whole course's participants, as the assignment cards and the review queue get them.
    const ParticipantsRead &participantsRead() const { return m_participants; }

    // "Обновить курс": failed read sources of the offline repository first, then every read.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void selectGroup(qint64 groupId);
    Q_INVOKABLE void setSearch(const QString &text);
    Q_INVOKABLE void openAssignment(int index);
    Q_INVOKABLE void openCommunication();
    Q_INVOKABLE void openReviewQueue();
    Q_INVOKABLE void openMaterials();
    Q_INVOKABLE void openAttendance();

Q_SIGNALS:
    void changed();

private:
    void load();
    void showGroup();
    void replaceList(TeacherPendingList *&slot, TeacherPendingList *list);
    static QCoro::Task<> readGroups(QPointer<TeacherCourseController> self, qint64 generation,
                                    std::shared_ptr<TeacherRepository> repository, qint64 courseId);
    void pushPlaceholder(const QString &route, const QString &title);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeacherCourse m_course;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
    TeacherPrepareCourseController *m_preparation = nullptr;
    ParticipantsRead m_participants;
    TeacherPendingList *m_groupParticipants = nullptr;
    TeacherPendingList *m_assignments = nullptr;
    std::shared_ptr<std::vector<TeachingAssignment>> m_assignmentRecords;
    std::shared_ptr<std::vector<TeachingAssignment>> m_savedAssignments;
    qint64 m_generation = 0;
    bool m_groupsShown = false;
    QVariantList m_groups;
    qint64 m_selectedGroup = 0;
    QString m_search;
};

} // namespace kelmor::teacher
