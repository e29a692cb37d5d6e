#pragma once

#include "core/state/provider_container.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_models.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelmor {


// The links of a bridge value as the links list shows them: unlinked subjects first, then
// every other pair by subject name alone (code units, no locale).
QList<const SubjectLink *> sortedCourseLinks(const EosBridgeData &data);

// The logic of CourseLinksScreen ("Связи с кабинетом"): every subject of the bridge with
// its course and link state; a subject opens its picker.
class CourseLinksController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The course links controller comes with its page")
    Q_PROPERTY(kelmor::EosBridgeModel *bridge READ bridge CONSTANT)
    // [{subject, course ("" for none), subtitle, chip: {label, background, text}}]
    Q_PROPERTY(QVariantList links READ links NOTIFY changed)

public:
    explicit CourseLinksController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~CourseLinksController() override;

    static bool open(state::ProviderContainer &container);

    EosBridgeModel *bridge() const { return m_bridge; }
    QVariantList links() const;

    Q_INVOKABLE void openPicker(const QString &subject);

Q_SIGNALS:
    void changed();

private:
    EosBridgeModel *m_bridge = nullptr;
};

} // namespace kelmor
