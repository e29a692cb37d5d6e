#pragma once

// One attempt of one student (or group) for one assignment: its number, date and states,
// the submitted text, the attached files opened from copies saved on the device, and the
// way to grading. It reads the assignment's submissions again itself and never shows an
// attempt other than the one it was opened for. A saved copy of the attempt shows at once,
// marked as unchecked and fully usable, while that read runs.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/materials/teacher_material_reader.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor::teacher {

// "<kilobytes rounded up> КБ" for a size above 0 bytes, else empty.
QString submissionFileSize(qint64 bytes);
// The note on a content in `state`; empty when everything was read.
QString submissionContentNote(SubmissionContentState state);
// The same attempt: id, user, group and attempt number all equal.
bool sameAttempt(const TeachingSubmission &a, const TeachingSubmission &b);

class TeacherSubmissionDetailController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherSubmissionDetailController::open")
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString assignmentName READ assignmentName CONSTANT)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString storedNote READ storedNote NOTIFY changed)
    Q_PROPERTY(QString attemptLine READ attemptLine NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString reviewLabel READ reviewLabel NOTIFY changed)
    Q_PROPERTY(QString contentNote READ contentNote NOTIFY changed)
    Q_PROPERTY(QString answerText READ answerText NOTIFY changed)
    Q_PROPERTY(QVariantList files READ files NOTIFY changed)

public:
    static inline const QString kGone = QStringLiteral("Эта попытка больше не доступна. Обновите список работ или откройте Moodle.");
    static inline const QString kStored = kTeacherStoredCopy;

    TeacherSubmissionDetailController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                      TeachingAssignment assignment, TeachingSubmission submission, QString displayName,
                                      QObject *parent = nullptr);

    // Pushes the detail of `submission` over `repository`.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeachingAssignment &assignment,
                                                const TeachingSubmission &submission, const QString &displayName);

    QString displayName() const { return m_displayName; }
    QString assignmentName() const { return m_assignment.name; }
    bool demo() const { return m_repository->isDemo(); }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }
    bool loading() const { return m_loading; }
    bool shown() const { return m_attempt.has_value(); }
    QString message() const { return m_message; }
    // kStored + " • dd.MM.yyyy HH:mm" while the attempt shown is the saved copy (before the
    // network answers, or when it could not); empty for a fresh one.
    QString storedNote() const { return m_storedNote; }
    // "Попытка <n + 1> · dd.mm.yyyy".
    QString attemptLine() const;
    QString statusText() const;
    QString reviewLabel() const;
    QString contentNote() const;
    QString answerText() const;
    // {"name", "size", "opening"} per attached file.
    QVariantList files() const;
    const std::optional<TeachingSubmission> &attempt() const { return m_attempt; }
    int refreshes() const { return int(m_refreshes); }

    // "Обновить работу".
    Q_INVOKABLE void refresh();
    // "Оценка и отзыв": the editor, then a refresh once it closes.
    Q_INVOKABLE void grade();
    // "Открыть файл" on the attached file at `index`.
    Q_INVOKABLE void openFile(int index);
    // The grading criteria of the assignment.
    Q_INVOKABLE void openCriteria();

    QCoro::Task<> refreshRun();
    QCoro::Task<> fileRun(int index);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> gradeAndRefresh(QPointer<TeacherSubmissionDetailController> self);
    // The material reader over the saved copy at `path`, until it closes.
    static QCoro::Task<> showReader(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                    TeacherMaterialReaderController::Target target);
    void notice(const QString &text);
    // Shows the attempt from the saved copy, when one holds it.
    void showStored();

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeachingAssignment m_assignment;
    TeachingSubmission m_opened;
    QString m_displayName;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
    bool m_loading = true;
    std::optional<TeachingSubmission> m_attempt;
    QString m_message;
    QString m_storedNote;
    QSet<QString> m_opening;
    qint64 m_refreshes = 0;
};

} // namespace kelmor::teacher
