/*
 * Combines the owner's stored profile, the plan's state and the store's state into the values the
 * screen binds to. Store, owner and plan changes all lead to update(), which recomputes the values
 * and emits changed() only when something differs from what was last shown. listenToPlan() keeps
 * the subscription that holds the plan, and rebuildPlan() makes a live plan read its rows again.
 * Pulling to refresh runs beside this: it only raises and lowers its own flag, while new rows
 * arrive through the plan's state.
 */
#include "features/education/education_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "features/education/education_presentation.h"
#include "features/education/education_repository.h"
#include "features/profile/profile_schema.h"

namespace kelmor {

EducationController::EducationController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_database(container.read(appDatabaseProvider))
    , m_owner(
          container.read(sessionScopeProvider), [this]() { update(); },
          [this]() {
              // Subscribing comes first: rebuildPlan() skips a disposed plan, so a replacement
              // must be in place before it runs.
              listenToPlan();
              rebuildPlan();
          })
{
    connect(m_database.get(), &AppDatabase::stateChanged, this, [this]() {
        rebuildPlan();
        // Emitted even when update() found no difference, because storeLoading and storeError are
        // read from the database and are not part of its comparison.
        Q_EMIT changed(); // the store's own state
    });
    // Logout disposes the plan with the session; the screen then holds a new one.
    connect(&container, &state::ProviderContainer::disposed, this, [this](const QString &name) {
        // Queued, so the provider is listened to again from the event loop and not from inside the
        // container's disposal signal.
        if (name == studyPlanProvider.name)
            QMetaObject::invokeMethod(this, &EducationController::listenToPlan, Qt::QueuedConnection);
    });
    listenToPlan();
}

EducationController::~EducationController() = default;

bool EducationController::storeLoading() const
{
    return m_database->isLoading();
}

QString EducationController::storeError() const
{
    if (!m_database->hasFailed())
        return {};
    return QStringLiteral("Ошибка БД: ") + m_database->errorText();
}

QString EducationController::planStatus() const
{
    if (!m_plan)
        return QStringLiteral("loading");
    switch (m_plan->state().status) {
    case StudyPlanState::Status::data:
        return QStringLiteral("data");
    case StudyPlanState::Status::error:
        return QStringLiteral("error");
    case StudyPlanState::Status::loading:
        break;
    }
    return QStringLiteral("loading");
}

QString EducationController::planError() const
{
    return m_plan ? m_plan->state().error : QString();
}

void EducationController::listenToPlan()
{
    if (!m_container)
        return;
    if (m_plan && m_container->exists(studyPlanProvider) && !m_plan->isDisposed())
        return;
    // An old plan may still be held by a running refresh, so its signal is cut before m_plan is
    // replaced. On the first call the connection is empty and this does nothing.
    disconnect(m_planConnection);
    m_plan = m_container->listen(studyPlanProvider, m_planSubscription);
    m_planConnection = connect(m_plan.get(), &StudyPlan::stateChanged, this, &EducationController::update);
    update();
}

void EducationController::rebuildPlan()
{
    // The plan of another owner, or of a store that has just opened.
    if (m_plan && !m_plan->isDisposed() && !m_database->isLoading())
        m_plan->build();
    // Needed even if the plan's state stays equal, since the programme header depends on the store
    // and the owner as well.
    update();
}

void EducationController::update()
{
    QVariantMap programme;
    if (const std::shared_ptr<storage::ObjectStore> store = m_database->store()) {
        const storage::StoreResult<std::optional<UserProfile>> profile =
            store->collection<UserProfile>().query().ownerStudentIdEqualTo(m_owner.owner().value_or(OwnerId())).findFirst();
        if (profile && profile.value())
            programme = education_presentation::toVariant(education_presentation::programmeHeader(*profile.value()));
    }
    QVariantList semesters;
    // Nothing of an owner who has gone, before the plan of the session is disposed.
    if (m_owner.session() && m_plan && m_plan->state().status == StudyPlanState::Status::data) {
        for (const education_presentation::SemesterGroup &group :
             education_presentation::groupBySemester(m_plan->state().items))
            semesters << education_presentation::toVariant(group);
    }
    const QString status = planStatus();
    const QString error = planError();
    // A refresh that brings the same plan leaves the opened semesters open.
    if (m_shown && programme == m_programme && semesters == m_semesters && status == m_status && error == m_error)
        return;
    // While this is false the comparison above cannot return early, so the first call emits even
    // if all values are empty.
    m_shown = true;
    m_programme = std::move(programme);
    m_semesters = std::move(semesters);
    m_status = status;
    m_error = error;
    Q_EMIT changed();
}

void EducationController::refresh()
{
    if (m_refreshing)
        return;
    async::fireAndForget(pullToRefresh(), QStringLiteral("EducationController.refresh"));
}

QCoro::Task<> EducationController::pullToRefresh()
{
    // The controller may be destroyed during the wait, so only this guarded pointer is used
    // afterwards; the shared pointer below keeps the plan alive until its refresh ends.
    const QPointer<EducationController> self(this);
    const std::shared_ptr<StudyPlan> plan = m_plan;
    if (!plan)
        co_return;
    m_refreshing = true;
    Q_EMIT refreshingChanged();
    try {
        QCoro::Task<> refreshing = plan->refresh();
        co_await std::move(refreshing);
    } catch (const std::exception &) {
        // No session: nothing to refresh; the stored plan stays.
    }
    if (!self)
        co_return;
    self->m_refreshing = false;
    Q_EMIT self->refreshingChanged();
}

} // namespace kelmor
