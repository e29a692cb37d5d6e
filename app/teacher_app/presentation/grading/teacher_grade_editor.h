#pragma once

// The grade and the comment for one attempt, kept as a draft in the account's protected
// store within 400 ms of the last keystroke, reviewed against a fresh reading of Moodle
// and published only after a confirmation. A grade counts as confirmed only when Moodle
// reads back exactly what was sent; an unknown outcome blocks a second send until the
// teacher has the result checked.

#include "core/async/deferred.h"
#include "core/async/serial_queue.h"
#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "teacher_app/domain/teacher_grade_drafts.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor::teacher {

// What the editor checks before it offers a publication: nothing when `input` may be
// sent against `context`, else the sentence that says why not.
std::optional<QString> gradeEditorLocalCheck(const QString &input, const TeacherGradeContext &context);

// The draft's grade as the review dialog and the confirmed line name it.
QString draftGradeLabel(const TeacherGradeDraft &draft);

class TeacherGradeEditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherGradeEditorController::open")
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString assignmentName READ assignmentName CONSTANT)
    Q_PROPERTY(QString attemptLine READ attemptLine CONSTANT)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)
    Q_PROPERTY(QString gradeText READ gradeText NOTIFY changed)
    Q_PROPERTY(QString commentText READ commentText NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool dirty READ dirty NOTIFY changed)
    Q_PROPERTY(bool leaving READ leaving NOTIFY changed)
    Q_PROPERTY(bool storeOpen READ storeOpen NOTIFY changed)
    Q_PROPERTY(bool editable READ editable NOTIFY changed)
    Q_PROPERTY(QString draftState READ draftState NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool scaleEditor READ scaleEditor NOTIFY changed)
    Q_PROPERTY(QString gradeHeading READ gradeHeading NOTIFY changed)
    Q_PROPERTY(QString cachedNotice READ cachedNotice NOTIFY changed)
    Q_PROPERTY(QString blockNotice READ blockNotice NOTIFY changed)
    Q_PROPERTY(QString moodleGradeLine READ moodleGradeLine NOTIFY changed)
    Q_PROPERTY(QString scalePickerLabel READ scalePickerLabel NOTIFY changed)
    Q_PROPERTY(bool scalePickerEnabled READ scalePickerEnabled NOTIFY changed)
    Q_PROPERTY(bool scaleChanged READ scaleChanged NOTIFY changed)
    Q_PROPERTY(bool scaleMissing READ scaleMissing NOTIFY changed)
    Q_PROPERTY(QString confirmedLine READ confirmedLine NOTIFY changed)
    Q_PROPERTY(bool needsReview READ needsReview NOTIFY changed)
    Q_PROPERTY(bool publishEnabled READ publishEnabled NOTIFY changed)
    Q_PROPERTY(bool guarding READ guarding NOTIFY changed)
    Q_PROPERTY(QVariantMap dialog READ dialog NOTIFY dialogChanged)
    Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY sheetChanged)
    Q_PROPERTY(QVariantList scaleItems READ scaleItems NOTIFY sheetChanged)

public:
    static constexpr std::chrono::milliseconds kAutosaveDelay{400};
    static inline const QString kRemarks[] = {
        QStringLiteral("Поясните ход решения."),
        QStringLiteral("Проверьте оформление работы."),
        QStringLiteral("Добавьте выводы по результатам работы."),
    };

    TeacherGradeEditorController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                 TeachingAssignment assignment, TeachingSubmission submission, QString displayName,
                                 QObject *parent = nullptr);
    ~TeacherGradeEditorController() override;

    // Pushes the editor of `submission` over `repository`.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeachingAssignment &assignment,
                                                const TeachingSubmission &submission, const QString &displayName);

    QString displayName() const { return m_displayName; }
    QString assignmentName() const { return m_assignment.name; }
    QString attemptLine() const;
    bool demo() const { return m_repository->isDemo(); }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }
    QString gradeText() const { return m_grade; }
    QString commentText() const { return m_comment; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    bool saving() const { return m_saving; }
    bool dirty() const { return m_dirty; }
    bool leaving() const { return m_leaving; }
    bool storeOpen() const { return m_drafts != nullptr; }
    bool editable() const;
    // "none", or the stored draft's state ("draft", "uncertain", "confirmed").
    QString draftState() const;
    QString message() const { return m_message; }
    QString status() const;
    bool scaleEditor() const;
    QString gradeHeading() const;
    QString cachedNotice() const;
    QString blockNotice() const;
    QString moodleGradeLine() const;
    QString scalePickerLabel() const;
    bool scalePickerEnabled() const;
    bool scaleChanged() const;
    // No working scale and no change of it: the options are not loaded yet.
    bool scaleMissing() const;
    QString confirmedLine() const;
    bool needsReview() const;
    bool publishEnabled() const;
    // A close request is refused (and leave() runs) while this holds.
    bool guarding() const { return !m_popAllowed && (m_dirty || m_saving || m_busy); }
    QVariantMap dialog() const { return m_dialog; }
    bool sheetOpen() const { return m_sheet.has_value(); }
    // The sheet's rows: {"number", "label", "selected"}.
    QVariantList scaleItems() const;
    const std::optional<TeacherGradeDraft> &draft() const { return m_draft; }
    const std::optional<TeacherGradeContext> &context() const { return m_context; }

    // A change of the grade field or of the comment field.
    Q_INVOKABLE void editGrade(const QString &text);
    Q_INVOKABLE void editComment(const QString &text);
    // "Сохранить черновик": a failure is already in the message.
    Q_INVOKABLE void saveDraft();
    // "Обновить данные оценивания": asks a site that has not answered again.
    Q_INVOKABLE void refresh();
    // "Сверить с Moodle", "Посмотреть перед отправкой", "Проверить результат в Moodle",
    // "Новый черновик".
    Q_INVOKABLE void review();
    Q_INVOKABLE void publish();
    Q_INVOKABLE void reconcile();
    Q_INVOKABLE void startNew();
    // A remark of kRemarks chosen in "Добавить замечание".
    Q_INVOKABLE void remark(const QString &text);
    // The scale picker; the sheet answers through chooseScaleItem.
    Q_INVOKABLE void chooseScale();
    // The sheet closed with item `number`, or without a choice for 0.
    Q_INVOKABLE void chooseScaleItem(int number);
    // The open dialog's answer: true for its filled button.
    Q_INVOKABLE void answer(bool yes);
    // The close request was refused: store what is typed, then let the page go
    // (leaveFinished(true)) or keep it (leaveFinished(false)).
    Q_INVOKABLE void leave();

    // Stores what is typed; the result of that one save.
    QCoro::Task<TeacherResult<std::monostate>> flush();
    // The editor's start: the store, the stored draft, the context.
    QCoro::Task<> initialized() const;

Q_SIGNALS:
    void changed();
    void dialogChanged();
    void sheetChanged();
    void leaveFinished(bool close);

private:
    using Outcome = TeacherResult<std::monostate>;
    using Action = QCoro::Task<Outcome> (*)(QPointer<TeacherGradeEditorController>);

    static QCoro::Task<> initialize(QPointer<TeacherGradeEditorController> self);
    static QCoro::Task<> loadContext(QPointer<TeacherGradeEditorController> self);
    static QCoro::Task<Outcome> saveStep(QPointer<TeacherGradeEditorController> self);
    static QCoro::Task<> run(QPointer<TeacherGradeEditorController> self, Action action);
    static QCoro::Task<Outcome> reviewBase(QPointer<TeacherGradeEditorController> self);
    static QCoro::Task<Outcome> publishDraft(QPointer<TeacherGradeEditorController> self);
    static QCoro::Task<Outcome> reconcileDraft(QPointer<TeacherGradeEditorController> self);
    // Reads the context again when the one shown is the saved copy.
    static QCoro::Task<> replaceSavedContext(QPointer<TeacherGradeEditorController> self);
    static QCoro::Task<Outcome> startNewDraft(QPointer<TeacherGradeEditorController> self);
    static QCoro::Task<> chooseScaleGrade(QPointer<TeacherGradeEditorController> self);
    static QCoro::Task<> leaveScreen(QPointer<TeacherGradeEditorController> self);

    void changedByEdit();
    void flushQuietly();
    void acceptDraft(TeacherGradeDraft draft, bool replaceText);
    void setMessage(const TeacherFailure &failure);
    const std::optional<TeacherGradeScale> &workingScale() const;
    // Shows a dialog ({"kind", "title", "lines", "note", "yes", "no"}) until answer().
    async::Deferred<std::optional<bool>> ask(QVariantMap dialog);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeachingAssignment m_assignment;
    TeachingSubmission m_submission;
    QString m_displayName;
    TeacherGradeTarget m_target;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;

    QString m_grade;
    QString m_comment;
    std::shared_ptr<TeacherGradeDrafts> m_drafts;
    std::optional<TeacherGradeDraft> m_draft;
    std::optional<TeacherGradeContext> m_context;
    bool m_loading = true;
    bool m_busy = false;
    bool m_saving = false;
    bool m_dirty = false;
    bool m_popAllowed = false;
    bool m_reviewRequired = false;
    bool m_leaving = false;
    QString m_message;
    TimerHandle m_autosave;
    async::SerialQueue m_saves;
    qint64 m_editCount = 0;
    qint64 m_loadGeneration = 0;
    async::Deferred<void> m_initialized;

    QVariantMap m_dialog;
    std::optional<async::Deferred<std::optional<bool>>> m_answer;
    std::optional<async::Deferred<std::optional<int>>> m_sheet;
    std::optional<int> m_sheetChoice;
    std::function<void()> m_unregisterExitSave;
};

} // namespace kelmor::teacher
