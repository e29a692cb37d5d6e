/*
 * Feeds the grants screen from three watched queries over the local store and starts the refresh
 * that fills it. followSource ties the watches to the current pair of store and owner, and runs
 * again when either may have changed. Watch callbacks replace the cached rows and emit
 * rowsChanged, upon which the view reads the lists again and cards are built from the cache. The
 * refresh result is not turned into cards here; new rows arrive through the watches.
 */
#include "features/grants/grants_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/auth/refresh_outcome.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/time/scheduler.h"
#include "features/grants/grants_presentation.h"
#include "features/grants/grants_repository.h"

#include <QQuickItem>

namespace kelmor {

namespace gp = grants_presentation;

GrantsController::GrantsController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_database(container.read(appDatabaseProvider))
    , m_owner(container.read(sessionScopeProvider), [this]() { followSource(); }, [this]() { followSource(); })
    , m_scheduler(container.read(schedulerProvider))
{
    // The signal goes out first so that the loading and error properties are read anew even when
    // followSource finds nothing to change.
    connect(m_database.get(), &AppDatabase::stateChanged, this, [this]() {
        Q_EMIT storeChanged();
        followSource();
    });
    // A store that is already open may send no further state change, so the first binding is made
    // here.
    followSource();
}

GrantsController::~GrantsController() = default;

bool GrantsController::storeLoading() const
{
    return m_database->isLoading();
}

QString GrantsController::storeError() const
{
    if (!m_database->hasFailed())
        return {};
    return QStringLiteral("Ошибка БД: ") + m_database->errorText();
}

OwnerId GrantsController::owner() const
{
    return m_owner.owner().value_or(OwnerId());
}

QVariantList GrantsController::assignments() const
{
    // The clock is read once per call, so all cards are judged against the same moment. A card's
    // state is recomputed when the list is read, not as time passes.
    const DateTime now = m_scheduler->now();
    QVariantList cards;
    for (const GrantAssignment &assignment : m_assignments)
        cards.append(gp::assignmentCard(assignment, now));
    return cards;
}

QVariantList GrantsController::payments() const
{
    QVariantList cards;
    for (const GrantPayment &payment : m_payments)
        cards.append(gp::paymentCard(payment));
    return cards;
}

QVariantList GrantsController::candidates() const
{
    QVariantList cards;
    for (const GrantCandidate &candidate : m_candidates)
        cards.append(gp::candidateCard(candidate));
    return cards;
}

void GrantsController::followSource()
{
    const std::shared_ptr<storage::ObjectStore> current = m_database->store();
    const OwnerId student = owner();
    // State changes that leave both store and owner as they were keep the running watches. The
    // watched owner starts out empty, so the first call gets past this test even without a store.
    if (current == m_watchedStore && m_watchedOwner == student)
        return;
    // The old watches stop before the cache is cleared; otherwise one could refill it with the
    // previous owner's rows.
    m_assignmentsWatch.cancel();
    m_paymentsWatch.cancel();
    m_candidatesWatch.cancel();
    m_watchedStore = current;
    m_watchedOwner = student;
    m_assignments.clear();
    m_payments.clear();
    m_candidates.clear();
    if (current) {
        m_assignmentsWatch =
            current->collection<GrantAssignment>().query().ownerStudentIdEqualTo(student).sortByDateStartDesc().watch(
                this, [this](const QList<GrantAssignment> &rows) {
                    m_assignments = rows;
                    Q_EMIT rowsChanged();
                });
        m_paymentsWatch =
            current->collection<GrantPayment>().query().ownerStudentIdEqualTo(student).sortByPaymentDateDesc().watch(
                this, [this](const QList<GrantPayment> &rows) {
                    m_payments = rows;
                    Q_EMIT rowsChanged();
                });
        m_candidatesWatch = current->collection<GrantCandidate>().query().ownerStudentIdEqualTo(student).watch(
            this, [this](const QList<GrantCandidate> &rows) {
                m_candidates = rows;
                Q_EMIT rowsChanged();
            });
    }
    // Emitted without waiting for the watches, so the previous owner's cards disappear at once,
    // also when there is no store.
    Q_EMIT rowsChanged();
}

void GrantsController::start(QQuickItem *page)
{
    // The m_started flag is handed over so that repeated calls from the page lead to one refresh.
    async::afterFirstFrameOnce(page, this, m_started, [this]() {
        async::fireAndForget(triggerSync(), QStringLiteral("GrantsController.refresh"));
    });
}

void GrantsController::setSyncing(bool on)
{
    // Repeated reports of the same state emit nothing.
    if (m_syncing == on)
        return;
    m_syncing = on;
    Q_EMIT syncingChanged();
}

QCoro::Task<> GrantsController::triggerSync()
{
    return refreshSection(
        this, m_container, [](state::ProviderContainer &container) {
            return fetchHolding(container.read(grantsRepositoryProvider), &GrantsRepository::fetchAndSaveGrants);
        },
        [this](bool on) { setSyncing(on); });
}

} // namespace kelmor
