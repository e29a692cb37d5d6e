#pragma once

// An assignment's rubric or marking guide, read-only, fresh or from the saved copy, and the
// button that opens it beside the submissions and the submission detail.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_grading_definition.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor::teacher {

// A score or maximum as the grading screens write it: 5, 2,5.
QString gradingNumberText(double value);
// The saved copy's stamp in local time: "05.03.2025 14:07".
QString gradingSavedStamp(const DateTime &savedAt);
// The text of a failed definition read.
QString gradingDefinitionFailureText(const TeacherFailure &failure);

class TeacherGradingDefinitionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherGradingDefinitionController::open")
    Q_PROPERTY(QString assignmentName READ assignmentName NOTIFY changed)
    Q_PROPERTY(bool demo READ demo NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(QString cachedLine READ cachedLine NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString methodLabel READ methodLabel NOTIFY changed)
    Q_PROPERTY(QString definitionName READ definitionName NOTIFY changed)
    Q_PROPERTY(QString definitionDescription READ definitionDescription NOTIFY changed)
    Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
    Q_PROPERTY(QVariantList criteria READ criteria NOTIFY changed)
    Q_PROPERTY(QStringList comments READ comments NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner NOTIFY changed)

public:
    static inline const QString kNote = QStringLiteral(
        "Критерии доступны для чтения и сохраняются для офлайна. Выставление оценки по рубрике пока не реализовано.");

    TeacherGradingDefinitionController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                       TeachingAssignment assignment, QObject *parent = nullptr);
    ~TeacherGradingDefinitionController() override;

    // Pushes the criteria of `assignment`.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeachingAssignment &assignment);

    QString assignmentName() const { return m_assignment.name; }
    bool demo() const { return m_repository->isDemo(); }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    bool loaded() const { return m_definition.has_value(); }
    const std::optional<TeacherGradingDefinition> &definition() const { return m_definition; }
    QString cachedLine() const;
    bool ready() const;
    QString methodLabel() const;
    QString definitionName() const { return m_definition ? m_definition->name() : QString(); }
    QString definitionDescription() const { return m_definition ? m_definition->description() : QString(); }
    // The one text of a definition that is not ready.
    QString stateText() const;
    // Per criterion: "id", "title", "max", "forStudent" (the label or empty), "description",
    // "markerDescription", "levels" ("id", "score", "description").
    QVariantList criteria() const;
    QStringList comments() const { return m_definition ? m_definition->frequentComments() : QStringList(); }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }

    // The refresh action and "Повторить": nothing while a load runs.
    Q_INVOKABLE void load();
    // A different repository, or an assignment that differs in course, id or module, starts
    // the load over at once.
    void setInput(std::shared_ptr<TeacherRepository> repository, TeachingAssignment assignment);

Q_SIGNALS:
    void changed();

private:
    void start();
    static QCoro::Task<> run(QPointer<TeacherGradingDefinitionController> self, qint64 generation);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeachingAssignment m_assignment;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
    std::optional<TeacherGradingDefinition> m_definition;
    bool m_loading = false;
    QString m_error;
    qint64 m_loadGeneration = 0;
};

// The criteria button: shown only when the site offers both functions the criteria need;
// opens one criteria screen at a time.
// In QML it is TeacherGradingDefinitionButtonState, the `control` of TeacherGradingDefinitionButton.qml.
class TeacherGradingDefinitionButton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TeacherGradingDefinitionButtonState)
    QML_UNCREATABLE("Made by the screen that places the button")
    Q_PROPERTY(bool shown READ shown CONSTANT)
    Q_PROPERTY(bool opening READ opening NOTIFY changed)

public:
    TeacherGradingDefinitionButton(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                   TeachingAssignment assignment, QObject *parent = nullptr);

    static bool shownFor(const TeacherRepository &repository);

    bool shown() const { return m_shown; }
    bool opening() const { return m_opening; }

    // Opens the criteria screen unless one is open; the button waits until it closes.
    Q_INVOKABLE void press();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> openAndWait(QPointer<TeacherGradingDefinitionButton> self);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeachingAssignment m_assignment;
    bool m_shown = false;
    bool m_opening = false;
};

} // namespace kelmor::teacher
