/*
 * Feeds the subgroup screen from three sources: the database state, the signed-in owner and the
 * settings. Changes of database or owner lead to watchDays, which keeps one live query on the
 * owner's days and reduces each result to the subjects with their subgroups. Saved choices are not
 * cached but joined in when subjects() is read, so a settings change needs no more than the
 * changed signal.
 */
#include "features/timetable/timetable_subgroups_controller.h"

#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "features/settings/settings_notifier.h"

#include <QVariantMap>

#include <algorithm>

namespace kelmor {

TimetableSubgroupsController::TimetableSubgroupsController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_owner(m_deps.scope, [this]() { watchDays(); }, [this]() { watchDays(); })
{
    // A store that opens after construction is picked up through this signal; the direct call
    // below covers one that is already open.
    connect(m_deps.database.get(), &AppDatabase::stateChanged, this, &TimetableSubgroupsController::watchDays);
    connect(m_deps.settings.get(), &SettingsNotifier::stateChanged, this, &TimetableSubgroupsController::changed);
    watchDays();
}

TimetableSubgroupsController::~TimetableSubgroupsController() = default;

bool TimetableSubgroupsController::open(state::ProviderContainer &container)
{
    Dependencies deps{container.read(sessionScopeProvider), container.read(appDatabaseProvider),
                      container.read(settingsProvider)};
    auto *controller = new TimetableSubgroupsController(std::move(deps));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    // The result tells whether the navigator accepted the push.
    return container.read(navigatorProvider)->push(routes::timetableSubgroups, properties, state::cppOwned(controller)).has_value();
}

bool TimetableSubgroupsController::storeLoading() const
{
    return m_deps.database->isLoading();
}

QString TimetableSubgroupsController::storeError() const
{
    if (!m_deps.database->hasFailed())
        return {};
    return QStringLiteral("Ошибка базы данных: ") + m_deps.database->errorText();
}

void TimetableSubgroupsController::watchDays()
{
    const std::shared_ptr<storage::ObjectStore> store = m_deps.database->store();
    const std::optional<OwnerId> owner = m_owner.owner();
    if (!store) {
        m_watch.cancel();
        // Clearing the mark lets the next call with an open store subscribe again, even for the
        // same owner.
        m_watching = false;
        Q_EMIT changed();
        return;
    }
    // Database signals can repeat without a new owner, and this keeps the running query.
    // m_watching is needed besides the owner because an empty m_watchedOwner may mean nobody is
    // signed in or nothing was started yet.
    if (m_watching && owner == m_watchedOwner)
        return;
    m_watch.cancel();
    m_watching = true;
    m_watchedOwner = owner;
    // Without an owner there is nothing to query, so the list is emptied and counts as loaded;
    // otherwise the screen would wait for a result that never comes.
    if (!owner) {
        m_subgroups.clear();
        m_loaded = true;
        Q_EMIT changed();
        return;
    }
    m_watch = store->collection<TimetableDay>().query().ownerStudentIdEqualTo(*owner).watch(
        this, [this](const QList<TimetableDay> &days) {
            m_subgroups = subgroupsBySubject(days);
            // Replaces the first-appearance order, which depends on the order of the days, with
            // one by subject text, so rows keep their places as days are updated.
            std::sort(m_subgroups.begin(), m_subgroups.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
            m_loaded = true;
            Q_EMIT changed();
        });
}

QVariantList TimetableSubgroupsController::subjects() const
{
    const SubgroupChoices &choices = m_deps.settings->state().timetableSubgroups;
    QVariantList list;
    for (const auto &[subject, subgroups] : m_subgroups) {
        const std::optional<QString> selected = choices.value(subject);
        // A null QVariant stands for no saved choice, which keeps it distinct from a subgroup's
        // text.
        list << QVariantMap{{QStringLiteral("subject"), subject},
                            {QStringLiteral("subgroups"), subgroups},
                            {QStringLiteral("selected"), selected ? QVariant(*selected) : QVariant()}};
    }
    return list;
}

void TimetableSubgroupsController::choose(const QString &subject, const QVariant &subgroup)
{
    // Null and empty text both become an empty string, the form in which "all subgroups" is handed
    // to the settings.
    const QString value = subgroup.isNull() ? QString() : subgroup.toString();
    m_deps.settings->changeTimetableSubgroup(subject, value);
}

} // namespace kelmor
