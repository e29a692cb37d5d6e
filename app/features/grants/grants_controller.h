#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"
#include "core/storage/collection.h"
#include "features/grants/grants_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQuickItem;

namespace kelmor {

class AppDatabase;
class Scheduler;

// The logic of GrantsScreen: the signed-in student's stored assignments, payments and ПГАС
// periods (owner -1, which matches nothing, without a student id), watched, and one
// refresh through the grants repository after the first frame. The cards reach the screen
// only through the watched store.
class GrantsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The grants screen's controller comes with the screen")
    Q_PROPERTY(bool storeLoading READ storeLoading NOTIFY storeChanged)
    // "Ошибка БД: …" when the store failed to open, else empty.
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    // Newest start first: grants_presentation::assignmentCard of each.
    Q_PROPERTY(QVariantList assignments READ assignments NOTIFY rowsChanged)
    // Newest first: grants_presentation::paymentCard of each.
    Q_PROPERTY(QVariantList payments READ payments NOTIFY rowsChanged)
    // In stored order: grants_presentation::candidateCard of each.
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY rowsChanged)

public:
    explicit GrantsController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~GrantsController() override;

    // The owner whose data the section shows.
    const OwnerBinding &ownerBinding() const { return m_owner; }

    bool storeLoading() const;
    QString storeError() const;
    bool syncing() const { return m_syncing; }
    QVariantList assignments() const;
    QVariantList payments() const;
    QVariantList candidates() const;
    // The owner the queries read; none while nobody is signed in, which matches no row.
    OwnerId owner() const;

    // Runs the one refresh once the page has drawn a frame.
    Q_INVOKABLE void start(QQuickItem *page);
    // One refresh; after a new sign-in on an expired session, one more.
    QCoro::Task<> triggerSync();

Q_SIGNALS:
    void storeChanged();
    void syncingChanged();
    void rowsChanged();

private:
    void followSource();
    void setSyncing(bool on);

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<AppDatabase> m_database;
    OwnerBinding m_owner;
    std::shared_ptr<Scheduler> m_scheduler;
    bool m_syncing = false;
    bool m_started = false;

    std::shared_ptr<storage::ObjectStore> m_watchedStore;
    std::optional<OwnerId> m_watchedOwner;
    storage::QueryWatch m_assignmentsWatch;
    storage::QueryWatch m_paymentsWatch;
    storage::QueryWatch m_candidatesWatch;
    QList<GrantAssignment> m_assignments;
    QList<GrantPayment> m_payments;
    QList<GrantCandidate> m_candidates;
};

} // namespace kelmor
