#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class AppDatabase;
class StudyPlan;

// The logic of EducationScreen: the programme from the owner's stored student card and
// the study plan of StudyPlan (stored rows at once, one refresh in the background),
// grouped by semester. The plan stays alive while the controller lives.
class EducationController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The education screen's controller comes with the screen")
    // The store is still opening.
    Q_PROPERTY(bool storeLoading READ storeLoading NOTIFY changed)
    // "Ошибка БД: …" when the store failed to open, else empty.
    Q_PROPERTY(QString storeError READ storeError NOTIFY changed)
    // The programme header {code, name, chips, details}; empty without a stored card.
    Q_PROPERTY(QVariantMap programme READ programme NOTIFY changed)
    // "loading", "error" or "data".
    Q_PROPERTY(QString planStatus READ planStatus NOTIFY changed)
    // Why the stored plan could not be read.
    Q_PROPERTY(QString planError READ planError NOTIFY changed)
    // One map per semester, ascending (see education_presentation::toVariant).
    Q_PROPERTY(QVariantList semesters READ semesters NOTIFY changed)
    // A pull-to-refresh is waiting for the shared refresh.
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit EducationController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~EducationController() override;
    const OwnerBinding &ownerBinding() const { return m_owner; }

    bool storeLoading() const;
    QString storeError() const;
    QVariantMap programme() const { return m_programme; }
    QString planStatus() const;
    QString planError() const;
    QVariantList semesters() const { return m_semesters; }
    bool refreshing() const { return m_refreshing; }

    // Pull to refresh: joins the plan's refresh in flight, or starts one.
    Q_INVOKABLE void refresh();
    QCoro::Task<> pullToRefresh();

Q_SIGNALS:
    void changed();
    void refreshingChanged();

private:
    void listenToPlan();
    void rebuildPlan();
    void update();

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<AppDatabase> m_database;
    state::ProviderSubscription m_planSubscription;
    std::shared_ptr<StudyPlan> m_plan;
    QMetaObject::Connection m_planConnection;
    OwnerBinding m_owner;
    bool m_shown = false;
    QVariantMap m_programme;
    QVariantList m_semesters;
    QString m_status;
    QString m_error;
    bool m_refreshing = false;
};

} // namespace kelmor
