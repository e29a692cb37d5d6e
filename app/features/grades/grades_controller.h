#pragma once

#include "core/state/provider_container.h"
#include "core/storage/object_store.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/grades/grades_schema.h"
#include "features/semesters/semester_choice.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kelmor {

// The logic of GradesScreen: the stored grade rows of the signed-in student for the
// chosen semester, as cards and a summary, kept up to date with the store. The semester,
// its strip and the refresh are the SemesterChoice's.
class GradesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The grades screen's controller comes with the screen")
    Q_PROPERTY(kelmor::SemesterChoice *semester READ semester CONSTANT)
    // One map per subject, in stored order (see grades_presentation::toVariant).
    Q_PROPERTY(QVariantList cards READ cards NOTIFY rowsChanged)
    // {value, caption, detail}
    Q_PROPERTY(QVariantMap summary READ summary NOTIFY rowsChanged)
    // The course bridge for the strip under each card.
    Q_PROPERTY(kelmor::EosBridgeModel *bridge READ bridge CONSTANT)

public:
    explicit GradesController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~GradesController() override;

    SemesterChoice *semester() const { return m_choice; }
    // The semester choice follows the owner for the section.
    const OwnerBinding &ownerBinding() const { return m_choice->ownerBinding(); }
    QVariantList cards() const { return m_cards; }
    QVariantMap summary() const { return m_summary; }
    EosBridgeModel *bridge() const { return m_bridge; }
    const QList<GradeSubject> &rows() const { return m_rows; }

Q_SIGNALS:
    void rowsChanged();

private:
    void watchRows();
    void show(const QList<GradeSubject> &rows);

    SemesterChoice *m_choice = nullptr;
    EosBridgeModel *m_bridge = nullptr;
    storage::QueryWatch m_watch;
    QList<GradeSubject> m_rows;
    bool m_shown = false;
    QVariantList m_cards;
    QVariantMap m_summary;
};

} // namespace kelmor
