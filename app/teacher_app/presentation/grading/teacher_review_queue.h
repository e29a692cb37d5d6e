#pragma once

// The review load of one course at a glance: one row per assignment with its submissions
// counted by review state, read three assignments at a time; each row opens the
// assignment's submissions, and the whole queue is read again when they close.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/grading/teacher_submission_screen.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

// One assignment of the queue: loading (no submissions, no error), loaded or failed.
struct ReviewQueueItem {
    TeachingAssignment assignment;
    std::optional<std::vector<TeachingSubmission>> submissions;
    QString error;

    // The submissions in `state`; 0 while loading or failed.
    int count(SubmissionReviewState state) const;
    bool loading() const { return !submissions && error.isEmpty(); }
};

class TeacherReviewQueueController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherReviewQueueController::open")
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString totalLine READ totalLine NOTIFY changed)
    Q_PROPERTY(QString progressLine READ progressLine NOTIFY changed)
    Q_PROPERTY(bool attentionOnly READ attentionOnly WRITE setAttentionOnly NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool nothingShown READ nothingShown NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)

public:
    static constexpr int kWorkers = 3;
    static inline const QString kRowFailure = QStringLiteral("Не удалось получить работы этого задания.");
    static inline const QString kListFailure = QStringLiteral("Не удалось получить задания курса. Проверьте доступ к Moodle.");

    TeacherReviewQueueController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                 TeacherCourse course, SubmissionController::Participants participants,
                                 QObject *parent = nullptr);
    ~TeacherReviewQueueController() override;

    // Pushes the queue of `course`; `participants` goes on to every submissions screen it opens.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeacherCourse &course,
                                                SubmissionController::Participants participants);

    QString courseName() const { return m_course.fullname; }
    bool demo() const { return m_repository->isDemo(); }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    QString totalLine() const;
    QString progressLine() const;
    bool attentionOnly() const { return m_attentionOnly; }
    void setAttentionOnly(bool on);
    // The rows that pass the filter, in row order: "index", "name", "due", "line" (the error
    // or the loading or empty text, else empty) and "counters" (texts in the fixed order).
    QVariantList rows() const;
    bool nothingShown() const;
    const std::vector<ReviewQueueItem> &items() const { return m_items; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }

    // Runs a load unless one runs.
    Q_INVOKABLE void load();
    // The search text as typed: kept trimmed and in lower case.
    Q_INVOKABLE void setQuery(const QString &text);
    // "Открыть работы" of the row with item index `index`; the queue reloads once it closes.
    Q_INVOKABLE void openAssignment(int index);

Q_SIGNALS:
    void changed();

private:
    bool passes(const ReviewQueueItem &item) const;
    static QCoro::Task<> run(QPointer<TeacherReviewQueueController> self, qint64 generation);
    static QCoro::Task<> work(QPointer<TeacherReviewQueueController> self, qint64 generation,
                              std::shared_ptr<std::size_t> cursor);
    static QCoro::Task<> openAndReload(QPointer<TeacherReviewQueueController> self, TeachingAssignment assignment);
    bool current(qint64 generation) const { return m_generation == generation; }

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeacherCourse m_course;
    SubmissionController::Participants m_participants;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
    std::vector<ReviewQueueItem> m_items;
    bool m_loading = false;
    QString m_error;
    qint64 m_generation = 0;
    QString m_query;
    bool m_attentionOnly = false;
};

} // namespace kelmor::teacher
