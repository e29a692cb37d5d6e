#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"
#include "core/storage/object_store.h"
#include "features/timetable/timetable_subgroups.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class AppDatabase;
class Navigator;
class SettingsNotifier;

// The logic of TimetableSubgroupsScreen ("Подгруппы"): the subjects that the owner's
// stored days show with two or more subgroups, each with the saved choice, kept up to
// date with the store, the signed-in student and the settings.
class TimetableSubgroupsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The subgroups screen's controller comes with the screen")
    // The store is still opening.
    Q_PROPERTY(bool storeLoading READ storeLoading NOTIFY changed)
    // "Ошибка базы данных: …" when the store failed to open, else empty.
    Q_PROPERTY(QString storeError READ storeError NOTIFY changed)
    // The first list of days has arrived.
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    // [{subject, subgroups, selected}] sorted by subject; selected is null for "Все".
    Q_PROPERTY(QVariantList subjects READ subjects NOTIFY changed)

public:
    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<AppDatabase> database;
        std::shared_ptr<SettingsNotifier> settings;
    };

    explicit TimetableSubgroupsController(Dependencies dependencies, QObject *parent = nullptr);
    ~TimetableSubgroupsController() override;

    // Pushes the screen with a new controller onto the navigator.
    static bool open(state::ProviderContainer &container);

    bool storeLoading() const;
    QString storeError() const;
    bool loaded() const { return m_loaded; }
    QVariantList subjects() const;
    const OwnerBinding &ownerBinding() const { return m_owner; }

    // The subject's choice: a subgroup, or null (or an empty text) for all subgroups.
    Q_INVOKABLE void choose(const QString &subject, const QVariant &subgroup);

Q_SIGNALS:
    void changed();

private:
    void watchDays();

    Dependencies m_deps;
    OwnerBinding m_owner;
    std::optional<OwnerId> m_watchedOwner;
    bool m_watching = false;
    storage::QueryWatch m_watch;
    bool m_loaded = false;
    SubgroupsBySubject m_subgroups;
};

} // namespace kelmor
