#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"
#include "core/storage/collection.h"
#include "features/social_docs/social_docs_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQuickItem;

namespace kelmor {

class AppDatabase;


class SocialDocsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The social documents screen's controller comes with the screen")
    Q_PROPERTY(bool storeLoading READ storeLoading NOTIFY storeChanged)
    // "Ошибка БД: …" when the store failed to open, else empty.
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    // In stored order, each {category, dateLine, periodLine, hasPeriod}: the date of the
    // application as "Дата заявления: dd.MM.yyyy" (or "—"), the period as "Период: …",
    // present only when the server sent one.
    Q_PROPERTY(QVariantList scholarships READ scholarships NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList aid READ aid NOTIFY rowsChanged)

public:
    explicit SocialDocsController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~SocialDocsController() override;

    // The owner whose data the section shows.
    const OwnerBinding &ownerBinding() const { return m_owner; }

    bool storeLoading() const;
    QString storeError() const;
    bool syncing() const { return m_syncing; }
    QVariantList scholarships() const;
    QVariantList aid() const;

    // The card of one decision, as the lists hold it.
    static QVariantMap card(const SocialRequestRecord &row);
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
    bool m_syncing = false;
    bool m_started = false;

    std::shared_ptr<storage::ObjectStore> m_watchedStore;
    std::optional<OwnerId> m_watchedOwner;
    storage::QueryWatch m_scholarshipsWatch;
    storage::QueryWatch m_aidWatch;
    QList<SocialScholarship> m_scholarships;
    QList<MaterialAid> m_aid;
};

} // namespace kelmor
