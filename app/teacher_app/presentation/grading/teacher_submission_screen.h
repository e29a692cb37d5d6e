#pragma once

// The submissions of one assignment, newest first, with a review-state filter and a name
// search; each opens for reading and grading. Opened from the course screen, the review
// queue and the course materials with the course's participant list as the opener started it.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/kit/teacher_pending_list.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

// A submission's name on its card, in the search and on the detail screen: the participant's
// full name (or "Участник #<id>" while unknown) for a single submission, else
// "Групповая работа" with " № <group>" for a group above 0.
QString submissionDisplayName(qint64 userId, qint64 groupId, const QHash<qint64, QString> &names);
// Moodle's submission status in words: "Сдано", "Черновик", "Не сдано" (new), "Открыта
// новая попытка" (reopened), "Состояние неизвестно" for any other.
QString submissionStatusText(const QString &status);

class SubmissionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by SubmissionController::open")
    Q_PROPERTY(QString assignmentName READ assignmentName CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *submissions READ submissions NOTIFY changed)
    Q_PROPERTY(QStringList filterLabels READ filterLabels CONSTANT)
    Q_PROPERTY(int filterIndex READ filterIndex NOTIFY changed)
    Q_PROPERTY(QString search READ search NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString counter READ counter NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)

public:
    using Participants = async::SharedTask<TeacherResult<std::vector<CourseParticipant>>>;

    static inline const QString kNoMatch = QStringLiteral("Работ с таким именем или статусом нет.");

    SubmissionController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                         TeachingAssignment assignment, Participants participants, QObject *parent = nullptr);

    // Pushes the submissions screen over `repository`.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeachingAssignment &assignment, Participants participants);

    QString assignmentName() const { return m_assignment.name; }
    TeacherPendingList *submissions() const { return m_submissions; }
    // "Все работы", then the six review states' labels.
    QStringList filterLabels() const;
    // 0: every state; 1 + the state's place otherwise.
    int filterIndex() const { return m_filter ? int(*m_filter) + 1 : 0; }
    QString search() const { return m_search; }
    // The loaded submissions that pass the filter and the search, newest first: "name",
    // "line", "status", "review" (empty unless submitted).
    QVariantList rows() const;
    // "Показано: N из M" once a list is loaded, else empty.
    QString counter() const;
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }
    const QHash<qint64, QString> &names() const { return m_names; }

    // "Обновить работы".
    Q_INVOKABLE void reload();
    Q_INVOKABLE void setFilterIndex(int index);
    Q_INVOKABLE void setSearch(const QString &text);
    // "Открыть работу" on the row at `index` of rows(): the detail, then a reload once it closes.
    Q_INVOKABLE void openSubmission(int index);
    QCoro::Task<> openAndReload(int index);

Q_SIGNALS:
    void changed();

private:
    struct Shown {
        const TeachingSubmission *submission;
        QString name;
    };
    std::vector<Shown> shown() const;
    // The submissions the list shows: the saved copy until the read answers, then its answer.
    const std::vector<TeachingSubmission> &records() const;
    static QCoro::Task<> takeNames(QPointer<SubmissionController> self, Participants participants);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeachingAssignment m_assignment;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
    TeacherPendingList *m_submissions = nullptr;
    std::shared_ptr<std::vector<TeachingSubmission>> m_records;
    std::shared_ptr<std::vector<TeachingSubmission>> m_savedRecords;
    QHash<qint64, QString> m_names;
    std::optional<SubmissionReviewState> m_filter;
    QString m_search;
};

} // namespace kelmor::teacher
