/*
 * Feeds the social documents screen with the stored rows of the current owner and starts the
 * refresh that renews them. Reading and refreshing meet in the store: triggerSync() has the
 * repository write there, while the watches set by followSource() fill the two lists and emit
 * rowsChanged(). followSource() runs at construction and again whenever the database state or the
 * owner binding reports a change, and it rebuilds the watches if the store or the owner differs.
 */
#include "features/social_docs/social_docs_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/auth/refresh_outcome.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "features/social_docs/social_docs_repository.h"

#include <QQuickItem>

namespace kelmor {

SocialDocsController::SocialDocsController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_database(container.read(appDatabaseProvider))
    , m_owner(container.read(sessionScopeProvider), [this]() { followSource(); }, [this]() { followSource(); })
{
    connect(m_database.get(), &AppDatabase::stateChanged, this, [this]() {
        Q_EMIT storeChanged();
        followSource();
    });
    // Sets up the watches for the store and owner already in place. Calling it again with the same
    // pair costs nothing, as it returns early.
    followSource();
}

SocialDocsController::~SocialDocsController() = default;

bool SocialDocsController::storeLoading() const
{
    return m_database->isLoading();
}

QString SocialDocsController::storeError() const
{
    if (!m_database->hasFailed())
        return {};
    return QStringLiteral("Ошибка БД: ") + m_database->errorText();
}

OwnerId SocialDocsController::owner() const
{
    // With nobody signed in the default id stands in, so the queries need no separate case.
    return m_owner.owner().value_or(OwnerId());
}

namespace {
// "dd.MM.yyyy" of the local date, or an em dash.
QString applicationDate(const std::optional<DateTime> &date)
{
    if (!date)
        return QStringLiteral("—");
    // Converted before the day is taken, since the calendar date can differ between zones. The
    // fields are zero-padded: 5 March 2024 gives "05.03.2024".
    const DateTime local = date->toLocal();
    return QStringLiteral("%1.%2.%3")
        .arg(local.day(), 2, 10, QLatin1Char('0'))
        .arg(local.month(), 2, 10, QLatin1Char('0'))
        .arg(local.year(), 4, 10, QLatin1Char('0'));
}
} // namespace

QVariantMap SocialDocsController::card(const SocialRequestRecord &row)
{
    QVariantMap card;
    card.insert(QStringLiteral("category"), row.category.value());
    card.insert(QStringLiteral("dateLine"), QString(QStringLiteral("Дата заявления: ")
                                                    + applicationDate(row.dateRequest)));
    // Views need this flag because periodLine is never empty: without a period it still holds the
    // label.
    card.insert(QStringLiteral("hasPeriod"), row.grantPeriod.has_value());
    card.insert(QStringLiteral("periodLine"), QString(QStringLiteral("Период: ") + row.grantPeriod.value_or(QString())));
    return card;
}

QVariantList SocialDocsController::scholarships() const
{
    QVariantList cards;
    for (const SocialScholarship &row : m_scholarships)
        cards.append(card(row));
    return cards;
}

QVariantList SocialDocsController::aid() const
{
    QVariantList cards;
    for (const MaterialAid &row : m_aid)
        cards.append(card(row));
    return cards;
}

void SocialDocsController::followSource()
{
    const std::shared_ptr<storage::ObjectStore> current = m_database->store();
    const OwnerId student = owner();
    // m_watchedOwner is unset until the first pass, so that pass never matches, even with no store
    // and no owner. Later repeats stop here and keep the running watches and their rows.
    if (current == m_watchedStore && m_watchedOwner == student)
        return;
    // The old watches end before the lists are emptied, so that rows of the previous owner or
    // store do not come back into them.
    m_scholarshipsWatch.cancel();
    m_aidWatch.cancel();
    m_watchedStore = current;
    m_watchedOwner = student;
    m_scholarships.clear();
    m_aid.clear();
    // Without an open store both lists stay empty. The database's stateChanged leads back here,
    // and the watches are made once store() answers one.
    if (current) {
        m_scholarshipsWatch = current->collection<SocialScholarship>().query().ownerStudentIdEqualTo(student).watch(
            this, [this](const QList<SocialScholarship> &rows) {
                // Each delivery is the complete result, so it replaces the list instead of adding
                // to it.
                m_scholarships = rows;
                Q_EMIT rowsChanged();
            });
        m_aidWatch = current->collection<MaterialAid>().query().ownerStudentIdEqualTo(student).watch(
            this, [this](const QList<MaterialAid> &rows) {
                m_aid = rows;
                Q_EMIT rowsChanged();
            });
    }
    // Emitted in the case without a store too, otherwise views would go on showing the rows just
    // dropped.
    Q_EMIT rowsChanged();
}

void SocialDocsController::start(QQuickItem *page)
{
    // m_started carries the "once" across calls, so a page that calls start() again does not cause
    // a second refresh. The task is detached because start() returns nothing that could be
    // awaited.
    async::afterFirstFrameOnce(page, this, m_started, [this]() {
        async::fireAndForget(triggerSync(), QStringLiteral("SocialDocsController.refresh"));
    });
}

void SocialDocsController::setSyncing(bool on)
{
    if (m_syncing == on)
        return;
    m_syncing = on;
    Q_EMIT syncingChanged();
}

QCoro::Task<> SocialDocsController::triggerSync()
{
    // The repository is read inside the callback and not kept as a member, so a fetch works with
    // the one the container gives at that time.
    return refreshSection(
        this, m_container, [](state::ProviderContainer &container) {
            return fetchHolding(container.read(socialDocsRepositoryProvider),
                                &SocialDocsRepository::fetchAndSaveSocialDocs);
        },
        [this](bool on) { setSyncing(on); });
}

} // namespace kelmor
