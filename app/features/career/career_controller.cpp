/*
 * Holds the career profile for a page, loads it from the repository and sends the user's changes.
 * Loads and writes run as coroutines that can outlive the page or the session, so each carries a
 * weak pointer to the controller and a ticket for the session it began in. Loads also carry a
 * generation number, and a result whose number is no longer current is dropped. A successful write
 * answers with the whole profile, which replaces the shown one without another load.
 */
#include "features/career/career_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/widgets/snack_bars.h"
#include "features/dmr/dmr_record_book.h"

#include <QVariantMap>

#include <optional>

namespace kelmor {

CareerController::CareerController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_owner(container.read(sessionScopeProvider), [this]() { forgetOwner(); }, [this]() { reload(); })
{
    reload();
}

CareerController::~CareerController() = default;

// Maps the profile's status, counted from 1, to a label index counted from 0: status 1 gives 0,
// while 0 or a number above the label count gives -1 for no selection.
int CareerController::statusIndex() const
{
    const int status = m_profile.status;
    return status >= 1 && status <= int(careerStatusLabels().size()) ? status - 1 : -1;
}

QVariantList CareerController::specialties() const
{
    QVariantList list;
    for (const CareerSpecialty &specialty : m_profile.specialties) {
        list << QVariantMap{{QStringLiteral("name"), specialty.name},
                            {QStringLiteral("category"), careerCategoryLabel(specialty.category)}};
    }
    return list;
}

// Nothing of the owner who has gone stays on the page, and none of their answers lands.
void CareerController::forgetOwner()
{
    ++m_generation;
    m_shown = false;
    m_state = QStringLiteral("loading");
    m_error.clear();
    m_profile = {};
    Q_EMIT profileChanged();
    // Frees the next owner to write at once. The old write fails its ticket check when it returns,
    // so it cannot clear the flag of a newer one.
    setSaving(false);
}

void CareerController::reload()
{
    if (!m_container)
        return;
    // The repository is read at each use: logout disposes it with the session.
    const std::shared_ptr<CareerRepository> repository = m_container->read(careerRepositoryProvider);
    // The profile and m_shown stay as they are, so a reload keeps the values already on display
    // and does not put the saved copy over them.
    m_state = QStringLiteral("loading");
    m_error.clear();
    Q_EMIT profileChanged();
    // Each load takes a number of its own: if load 3 starts while load 2 is still waiting, load
    // 2's answer no longer matches m_generation and is dropped.
    async::fireAndForget(load(this, repository, ++m_generation, m_owner.ticket()),
                         QStringLiteral("CareerController.load"));
}

QCoro::Task<> CareerController::load(QPointer<CareerController> self, std::shared_ptr<CareerRepository> repository,
                                     quint64 generation, std::optional<SessionSnapshot> ticket)
{
    // Stays empty when something below throws, which then ends in the general failure text.
    std::optional<DmrResult<CareerProfile>> result;
    try {
        QCoro::Task<> waiting = awaitRecordBook(self ? self->m_container : QPointer<state::ProviderContainer>(), ticket);
        co_await std::move(waiting);
        // On the page's first load the saved profile shows while the cabinet is asked (it may
        // be slow, or away).
        QCoro::Task<DmrResult<CareerProfile>> loading =
            repository->loadProfile([self, generation, ticket](const CareerProfile &copy) {
                // The saved copy is used only for the current load and session, and only while
                // nothing has been shown; it never replaces a profile that is already there.
                if (!self || self->m_generation != generation || !self->m_owner.holds(ticket) || self->m_shown)
                    return;
                self->m_shown = true;
                self->m_state = QStringLiteral("data");
                self->m_error.clear();
                self->m_profile = copy;
                Q_EMIT self->profileChanged();
            });
        result = co_await std::move(loading);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("CareerController.load"));
    }
    // A later load or a write's answer has taken its place, or its session ended.
    if (!self || self->m_generation != generation || !self->m_owner.holds(ticket))
        co_return;
    if (result && result->isOk()) {
        self->m_shown = true;
        self->m_state = QStringLiteral("data");
        self->m_error.clear();
        self->m_profile = result->value();
    } else {
        // Only the state and the text change here, so a saved copy shown earlier stays in
        // m_profile beside the error. A refusal by the server brings its own message, other
        // failures the general one.
        const DmrApiException *refusal = result ? dmrApiException(result->error()) : nullptr;
        self->m_state = QStringLiteral("error");
        self->m_error = refusal ? refusal->message : kLoadFailure;
    }
    Q_EMIT self->profileChanged();
}

void CareerController::saveStatus(int status)
{
    startWrite([status](CareerRepository &repository) { return repository.setStatus(status); });
}

void CareerController::addSpecialty(int category, const QString &name)
{
    // Trimming serves only this check; the name itself is passed on as typed.
    if (name.trimmed().isEmpty())
        return;
    startWrite([category, name](CareerRepository &repository) { return repository.addSpecialty(category, name); });
}

void CareerController::startWrite(Write writing)
{
    // One write runs at a time, and a request made meanwhile is dropped, not queued.
    if (!m_container || m_saving)
        return;
    const std::shared_ptr<CareerRepository> repository = m_container->read(careerRepositoryProvider);
    setSaving(true);
    async::fireAndForget(write(this, repository, std::move(writing), m_owner.ticket()),
                         QStringLiteral("CareerController.write"));
}

QCoro::Task<> CareerController::write(QPointer<CareerController> self, std::shared_ptr<CareerRepository> repository,
                                      Write writing, std::optional<SessionSnapshot> ticket)
{
    std::optional<DmrResult<CareerProfile>> result;
    try {
        // The callable and the repository are held by value in this coroutine, so the captured
        // name and the repository stay alive until the answer comes.
        QCoro::Task<DmrResult<CareerProfile>> sending = writing(*repository);
        result = co_await std::move(sending);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("CareerController.write"));
    }
    // forgetOwner() ended the write already.
    if (!self || !self->m_owner.holds(ticket))
        co_return;
    if (result && result->isOk()) {
        // The answered profile is shown at once; a load still running is outdated by it.
        ++self->m_generation;
        self->m_shown = true;
        self->m_state = QStringLiteral("data");
        self->m_error.clear();
        self->m_profile = result->value();
        Q_EMIT self->profileChanged();
    } else if (const DmrApiException *refusal = result ? dmrApiException(result->error()) : nullptr) {
        // Only a refusal with a message of its own is shown. After any failure the profile on the
        // page stays as it was, since the change was not applied to it beforehand.
        if (self->m_container)
            self->m_container->read(snackBarsProvider)->show(refusal->message);
    }
    // Reached after success and failure alike, so a failed write does not block the next one.
    self->setSaving(false);
}

void CareerController::setSaving(bool on)
{
    if (m_saving == on)
        return;
    m_saving = on;
    Q_EMIT savingChanged();
}

} // namespace kelmor
