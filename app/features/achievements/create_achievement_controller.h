#pragma once

#include "core/auth/student_session_route.h"
#include "core/navigation/navigator.h"
#include "core/platform/open_files_dialog.h"
#include "core/state/provider_container.h"
#include "features/achievements/achievements_service.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class Scheduler;
class SnackBars;

// The logic of CreateAchievementScreen: the three-level catalogue (direction, criterion,
// sub-criterion) with each list cleared when the level above changes, the name, the
// coefficient with its score preview, the event date, the scan, and one submission at a
// time. A dictionary answer for a direction or criterion that is no longer the chosen one
// is dropped. The submission sends a copy of the values taken when it starts, so the
// fields stay editable. The page closes with true once the work exists on the server.
class CreateAchievementController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The create-achievement form's controller comes with its page")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    // "loading", "error" or "form".
    Q_PROPERTY(QString status READ status NOTIFY dictionaryChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY dictionaryChanged)
    // Lists of {id, name}; the sub-criteria also carry "mark" (a number or null).
    Q_PROPERTY(QVariantList directions READ directions NOTIFY dictionaryChanged)
    Q_PROPERTY(QVariantList criteria READ criteria NOTIFY dictionaryChanged)
    Q_PROPERTY(QVariantList subCriteria READ subCriteria NOTIFY dictionaryChanged)
    // The chosen entry of each list, or -1.
    Q_PROPERTY(int directionIndex READ directionIndex NOTIFY dictionaryChanged)
    Q_PROPERTY(int criterionIndex READ criterionIndex NOTIFY dictionaryChanged)
    Q_PROPERTY(int subCriterionIndex READ subCriterionIndex NOTIFY dictionaryChanged)
    Q_PROPERTY(QString name READ name NOTIFY valuesChanged)
    Q_PROPERTY(QString coefficientText READ coefficientText NOTIFY valuesChanged)
    // The last positive number typed as the coefficient.
    Q_PROPERTY(double coefficientValue READ coefficientValue NOTIFY valuesChanged)
    Q_PROPERTY(QString scorePreview READ scorePreview NOTIFY valuesChanged)
    // "dd.MM.yyyy", or empty before a date is chosen; `validUntil` likewise.
    Q_PROPERTY(QString eventDate READ eventDate NOTIFY valuesChanged)
    Q_PROPERTY(QString validUntil READ validUntil NOTIFY valuesChanged)
    // The picked scan: its name and size, null when none.
    Q_PROPERTY(QVariant fileName READ fileName NOTIFY valuesChanged)
    Q_PROPERTY(QVariant fileSize READ fileSize NOTIFY valuesChanged)
    // The messages under the fields after a submission: by "direction", "name", "criterion",
    // "subCriterion" and "coefficient".
    Q_PROPERTY(QVariantMap errors READ errors NOTIFY valuesChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY submissionChanged)
    // The file card's measure (0 to 1) and step text while submitting; null otherwise.
    Q_PROPERTY(QVariant progress READ progress NOTIFY submissionChanged)
    Q_PROPERTY(QVariant progressMessage READ progressMessage NOTIFY submissionChanged)

public:
    struct Dependencies {
        std::shared_ptr<AchievementsService> service;
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<SnackBars> snackBars;
        std::shared_ptr<OpenFilesDialog> filesDialog;
        std::shared_ptr<Scheduler> scheduler;
        // Closes the page with its result (true once a work was created).
        std::function<void(bool)> close;
    };

    explicit CreateAchievementController(Dependencies dependencies, QObject *parent = nullptr);
    ~CreateAchievementController() override;

    // Pushes the form with a new controller; the route's `finished` is true once a work
    // was created.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container);

    StudentSessionRoute *route() const { return m_route; }
    QString status() const { return m_status; }
    QString loadError() const { return m_loadError; }
    QVariantList directions() const;
    QVariantList criteria() const;
    QVariantList subCriteria() const;
    int directionIndex() const;
    int criterionIndex() const;
    int subCriterionIndex() const;
    QString name() const { return m_name; }
    QString coefficientText() const { return m_coefficientText; }
    double coefficientValue() const { return m_coefficientValue; }
    QString scorePreview() const;
    QString eventDate() const;
    QString validUntil() const;
    QVariant fileName() const;
    QVariant fileSize() const;
    QVariantMap errors() const { return m_errors; }
    bool submitting() const { return m_submitting; }
    QVariant progress() const;
    QVariant progressMessage() const;

    // The date picker's range: {year, month, day} of 1 January 2020 and of now + 30 days.
    Q_INVOKABLE QVariantMap firstPickable() const;
    Q_INVOKABLE QVariantMap lastPickable() const;
    // Where the picker opens: the chosen date, else today.
    Q_INVOKABLE QVariantMap pickerStart() const;

    // "Повторить" after a failed load of the directions.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void chooseDirection(int index);
    Q_INVOKABLE void chooseCriterion(int index);
    Q_INVOKABLE void chooseSubCriterion(int index);
    Q_INVOKABLE void setName(const QString &text);
    Q_INVOKABLE void setCoefficient(const QString &text);
    // A day the picker offered; one outside its range is refused.
    Q_INVOKABLE void setDate(int year, int month, int day);
    Q_INVOKABLE void pickFile();
    Q_INVOKABLE void removeFile();
    Q_INVOKABLE void submit();
    // The "Файл не загружен" dialog was closed: the page closes with true.
    Q_INVOKABLE void uploadNoticeClosed();

Q_SIGNALS:
    void dictionaryChanged();
    void valuesChanged();
    void submissionChanged();
    // The work exists without its scan: the page shows this text in a dialog.
    void uploadFailed(const QString &text);

private:
    static QCoro::Task<> loadDirections(QPointer<CreateAchievementController> self);
    static QCoro::Task<> loadCriteria(QPointer<CreateAchievementController> self, qint64 directionId, int request);
    static QCoro::Task<> loadSubCriteria(QPointer<CreateAchievementController> self, qint64 criterionId, int request);
    static QCoro::Task<> choosePdf(QPointer<CreateAchievementController> self);
    static QCoro::Task<> run(QPointer<CreateAchievementController> self, NewAchievement work,
                             PdfCompressionCancel cancel);
    bool shown() const;
    bool validate();
    void showSnack(const QString &text);
    void setProgress(std::optional<double> value, std::optional<QString> message);

    Dependencies m_deps;
    StudentSessionRoute *m_route = nullptr;
    QString m_status = QStringLiteral("loading");
    QString m_loadError;
    QList<DirectionOption> m_directions;
    QList<CriterionOption> m_criteria;
    QList<SubCriterionOption> m_subCriteria;
    std::optional<qint64> m_direction;
    std::optional<qint64> m_criterion;
    std::optional<qint64> m_subCriterion;
    // Raised by every new request of a list: an answer of an older one is dropped.
    int m_criteriaRequest = 0;
    int m_subCriteriaRequest = 0;
    QString m_name;
    QString m_coefficientText = QStringLiteral("1,0");
    double m_coefficientValue = 1.0;
    std::optional<QDate> m_date;
    std::optional<PickedFile> m_file;
    QVariantMap m_errors;
    bool m_submitting = false;
    bool m_picking = false;
    // A work was created: the form sends nothing more.
    bool m_created = false;
    // Stops the running submission's PDF reduction when the page closes.
    PdfCompressionCancel m_compression;
    std::optional<double> m_progress;
    std::optional<QString> m_progressMessage;
};

} // namespace kelmor
