/*
 * Runs the two loads behind the service-centre screen, applications and services, each with its
 * own state record and change signal, so one can fail while the other shows its list. refresh()
 * resets both records and starts a coroutine for each; the coroutine waits for the record book,
 * asks the repository, may show a saved copy meanwhile, and settles the record with the final
 * answer. Before a coroutine touches a record after waiting, it checks that the controller still
 * exists, that its generation is the latest and that the owner's ticket still holds. The open
 * methods use row indexes into the same records.
 */
#include "features/mfc/mfc_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "features/dmr/dmr_record_book.h"
#include "features/mfc/mfc_application_controller.h"
#include "features/mfc/mfc_service_form_controller.h"

#include <QVariantMap>

namespace kelmor {

namespace {

// Where a load stands after its answer: its items, or the message of its failure.
template <typename Load, typename T>
void settleLoad(Load &load, MfcResult<QList<T>> result)
{
    // `shown` is set on success and never cleared here, so a later failure keeps it until the
    // owner goes. The generation is left alone, because the caller has just compared it and a load
    // may settle twice: first with the saved copy, then with the answer.
    if (result.isOk()) {
        load.shown = true;
        load.status = QStringLiteral("data");
        load.error.clear();
        load.items = std::move(result).value();
    } else {
        load.status = QStringLiteral("error");
        load.error = result.error().message();
        load.items.clear();
    }
}

// For a load that ended in an exception and so has no result whose message could be shown; the
// general text stands in.
template <typename Load>
void failLoad(Load &load)
{
    load.status = QStringLiteral("error");
    load.error = kMfcGeneralFailure;
    load.items.clear();
}

} // namespace

MfcController::MfcController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_owner(container.read(sessionScopeProvider), [this]() { forgetOwner(); }, [this]() { refresh(); })
{
    refresh();
}

MfcController::~MfcController() = default;

// Rows keep the order and number of the items, because the page passes a row's index back to
// openApplication(). "openable" mirrors the check for an empty id there.
QVariantList MfcController::applications() const
{
    QVariantList list;
    for (const MfcApplication &application : m_applications.items) {
        list << QVariantMap{
            {QStringLiteral("title"), application.title()},
            {QStringLiteral("subtitle"), QString(application.statusLabel() + QLatin1Char('\n') + application.categoryName)},
            {QStringLiteral("ready"), application.status == MfcApplication::readyStatus},
            {QStringLiteral("notifications"), application.notificationCount},
            {QStringLiteral("openable"), !application.id.isEmpty()},
        };
    }
    return list;
}

QVariantList MfcController::services() const
{
    QVariantList list;
    for (const MfcService &service : m_services.items)
        list << QVariantMap{{QStringLiteral("name"), service.name}, {QStringLiteral("category"), service.category}};
    return list;
}

// Nothing of the owner who has gone stays on the page, and none of their answers lands.
void MfcController::forgetOwner()
{
    // Assigning a fresh record puts back every default, including "loading" and `shown` = false,
    // so the next owner may see their saved copy at once. The generation has to be carried on: if
    // it restarted at 0, a late answer could match a number given out again.
    m_applications = {.generation = m_applications.generation + 1};
    m_services = {.generation = m_services.generation + 1};
    Q_EMIT applicationsChanged();
    Q_EMIT servicesChanged();
}

void MfcController::refresh()
{
    if (!m_container)
        return;
    const std::shared_ptr<MfcRepository> repository = m_container->read(mfcRepositoryProvider);
    // The rows go at once, but `shown` stays, so a refresh after a list was shown does not bring
    // the saved copy back while the answer is awaited.
    m_applications.status = QStringLiteral("loading");
    m_applications.items.clear();
    m_services.status = QStringLiteral("loading");
    m_services.items.clear();
    Q_EMIT applicationsChanged();
    Q_EMIT servicesChanged();
    // Both loads share one ticket taken at the start, so each answer is tied to the session that
    // asked for it.
    const std::optional<SessionSnapshot> ticket = m_owner.ticket();
    // The counter is raised before the coroutine begins, which gives each load its own number. If
    // two refreshes take 4 and 5, the answer of load 4 finds 5 in the record and is dropped,
    // whichever arrives first.
    async::fireAndForget(loadApplications(this, repository, ++m_applications.generation, ticket),
                         QStringLiteral("MfcController.loadApplications"));
    async::fireAndForget(loadServices(this, repository, ++m_services.generation, ticket),
                         QStringLiteral("MfcController.loadServices"));
}

// Static, with a guarded pointer in place of `this`, because the controller can be destroyed while
// the coroutine is suspended; `self` must be tested again after each wait.
QCoro::Task<> MfcController::loadApplications(QPointer<MfcController> self, std::shared_ptr<MfcRepository> repository,
                                              quint64 generation, std::optional<SessionSnapshot> ticket)
{
    std::optional<MfcResult<QList<MfcApplication>>> result;
    try {
        QCoro::Task<> waiting = awaitRecordBook(self ? self->m_container : QPointer<state::ProviderContainer>(), ticket);
        co_await std::move(waiting);
        // On the page's first load the saved list shows while the cabinet is asked (it may be
        // slow, or away).
        QCoro::Task<MfcResult<QList<MfcApplication>>> loading =
            repository->loadApplications([self, generation, ticket](const QList<MfcApplication> &copy) {
                // The test of `shown` keeps the copy from replacing a list the owner has already
                // seen. Showing the copy sets the flag too, yet the final answer below still
                // replaces it, as that path does not look at the flag.
                if (!self || self->m_applications.generation != generation || !self->m_owner.holds(ticket)
                    || self->m_applications.shown)
                    return;
                settleLoad(self->m_applications, MfcResult<QList<MfcApplication>>::ok(copy));
                Q_EMIT self->applicationsChanged();
            });
        result = co_await std::move(loading);
    } catch (...) {
        // The exception ends here and leaves `result` empty, which the code below turns into the
        // general failure, so the page does not stay on "loading".
        async::reportCaughtFailure(QStringLiteral("MfcController.loadApplications"));
    }
    // Needed after failures as well: an error of an outdated load must not overwrite the state of
    // a newer one.
    if (!self || self->m_applications.generation != generation || !self->m_owner.holds(ticket))
        co_return;
    if (result)
        settleLoad(self->m_applications, std::move(*result));
    else
        failLoad(self->m_applications);
    Q_EMIT self->applicationsChanged();
}

// Follows the same steps as loadApplications() on the other record; a change to the order of
// checks belongs in both.
QCoro::Task<> MfcController::loadServices(QPointer<MfcController> self, std::shared_ptr<MfcRepository> repository,
                                          quint64 generation, std::optional<SessionSnapshot> ticket)
{
    std::optional<MfcResult<QList<MfcService>>> result;
    try {
        QCoro::Task<> waiting = awaitRecordBook(self ? self->m_container : QPointer<state::ProviderContainer>(), ticket);
        co_await std::move(waiting);
        QCoro::Task<MfcResult<QList<MfcService>>> loading =
            repository->loadServices([self, generation, ticket](const QList<MfcService> &copy) {
                if (!self || self->m_services.generation != generation || !self->m_owner.holds(ticket)
                    || self->m_services.shown)
                    return;
                settleLoad(self->m_services, MfcResult<QList<MfcService>>::ok(copy));
                Q_EMIT self->servicesChanged();
            });
        result = co_await std::move(loading);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("MfcController.loadServices"));
    }
    if (!self || self->m_services.generation != generation || !self->m_owner.holds(ticket))
        co_return;
    if (result)
        settleLoad(self->m_services, std::move(*result));
    else
        failLoad(self->m_services);
    Q_EMIT self->servicesChanged();
}

void MfcController::openApplication(int index)
{
    // The list may have been emptied by a refresh since the page drew its rows, so the index is
    // checked against the present items.
    if (!m_container || index < 0 || index >= m_applications.items.size())
        return;
    const MfcApplication &application = m_applications.items.at(index);
    if (application.id.isEmpty())
        return;
    MfcApplicationController::open(*m_container, application.id);
}

void MfcController::openService(int index)
{
    if (!m_container || index < 0 || index >= m_services.items.size())
        return;
    MfcServiceFormController::open(*m_container, m_services.items.at(index));
}

} // namespace kelmor
