#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"
#include "features/mfc/mfc_repository.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelmor {

// The logic of MfcScreen ("МФЦ"): the student's applications and the catalogue of
// services, both loaded when the screen opens and both again on every refresh, whichever
// tab asked. A load's state is "loading", "error" (with its message) or "data". Both
// lists belong to the signed-in owner: they go when the owner goes and load again for
// the next session; an answer for an ended session is dropped. A load waits, "loading",
// while the session's card with the record book the cabinet signs in with is on its way.
class MfcController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The service centre screen's controller comes with the screen")
    Q_PROPERTY(QString applicationsStatus READ applicationsStatus NOTIFY applicationsChanged)
    Q_PROPERTY(QString applicationsError READ applicationsError NOTIFY applicationsChanged)
    // {title, subtitle, ready, notifications, openable} per application, in list order.
    Q_PROPERTY(QVariantList applications READ applications NOTIFY applicationsChanged)
    Q_PROPERTY(QString servicesStatus READ servicesStatus NOTIFY servicesChanged)
    Q_PROPERTY(QString servicesError READ servicesError NOTIFY servicesChanged)
    // {name, category} per service, in catalogue order.
    Q_PROPERTY(QVariantList services READ services NOTIFY servicesChanged)

public:
    explicit MfcController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~MfcController() override;

    QString applicationsStatus() const { return m_applications.status; }
    QString applicationsError() const { return m_applications.error; }
    QVariantList applications() const;
    QString servicesStatus() const { return m_services.status; }
    QString servicesError() const { return m_services.error; }
    QVariantList services() const;
    const OwnerBinding &ownerBinding() const { return m_owner; }

    // Restarts both loads; returns at once.
    Q_INVOKABLE void refresh();
    // Opens the application's page; nothing for one without an id.
    Q_INVOKABLE void openApplication(int index);
    // Opens the service's form.
    Q_INVOKABLE void openService(int index);

Q_SIGNALS:
    void applicationsChanged();
    void servicesChanged();

private:
    template <typename T>
    struct Load {
        QString status = QStringLiteral("loading");
        QString error;
        QList<T> items;
        quint64 generation = 0;
        // Something was shown for the owner: a refresh then waits for the cabinet, and the
        // saved copy stands in only when it fails.
        bool shown = false;
    };

    static QCoro::Task<> loadApplications(QPointer<MfcController> self, std::shared_ptr<MfcRepository> repository,
                                          quint64 generation, std::optional<SessionSnapshot> ticket);
    static QCoro::Task<> loadServices(QPointer<MfcController> self, std::shared_ptr<MfcRepository> repository,
                                      quint64 generation, std::optional<SessionSnapshot> ticket);
    void forgetOwner();

    QPointer<state::ProviderContainer> m_container;
    OwnerBinding m_owner;
    Load<MfcApplication> m_applications;
    Load<MfcService> m_services;
};

} // namespace kelmor
