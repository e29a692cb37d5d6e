#pragma once

#include "core/auth/owner_binding.h"
#include "core/network/app_error.h"
#include "core/state/provider_container.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "core/utils/result.h"
#include "features/semesters/semester_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQuickItem;

namespace kelmor {

class AppDatabase;
class ServerReachability;
class SettingsNotifier;

// One chip of the semester strip.
struct SemesterChip {
    qint64 number = 0;
    qint64 course = 0;

    bool operator==(const SemesterChip &) const = default;
};

// The chips for the owner's stored semesters: the selected semester and every stored
// one, once each, ascending. The course is the row's own where it has one, otherwise
// (n + 1) / 2. So the selected semester always has a chip.
QList<SemesterChip> semesterChips(qint64 selected, const QList<CourseSemesterEntity> &rows);

// The semester a grades or exams section shows, and its refresh.
//
// It starts with the semester saved in the settings. Once the page has drawn its first
// frame (start()), it corrects that choice to the owner's highest semester when the owner
// has semesters but not this one, first from the stored semesters and then from the
// fetched list, and refreshes the shown semester. A pick changes the semester at once,
// saves it and refreshes. A correction that follows a wait applies only while the
// selection is still what it was before the wait, so a pick made meanwhile wins.
//
// Only the latest refresh of the still-selected semester ends the busy state and acts on
// its answer: success marks the server reachable, an authentication error opens the login
// screen (and refreshes again after a sign-in), any other failure goes to the offline
// indicator. The stored rows stay on screen either way; a failure that is not about the
// session is also kept as `failure`, so a semester with nothing stored can say so.
class SemesterChoice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The semester choice comes with its section's controller")
    // The store is still opening.
    Q_PROPERTY(bool storeLoading READ storeLoading NOTIFY storeChanged)
    // "Ошибка БД: …" when the store failed to open, else empty.
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeChanged)
    Q_PROPERTY(int selected READ selected NOTIFY selectedChanged)
    // A refresh started here is running.
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    // [{number, course, selected, label}] for the strip.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged)
    // Why the latest refresh of the shown semester failed, as one sentence; empty while
    // it runs, after it succeeded, while nobody is signed in, or when it failed for want
    // of a session.
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

public:
    // Fetches and saves one semester of the section's records. It may throw (the
    // repository cannot be had while the store is not open).
    using Refresh = std::function<QCoro::Task<Result<Unit>>(state::ProviderContainer &container, qint64 semester)>;

    SemesterChoice(state::ProviderContainer &container, Refresh refresh, QObject *parent = nullptr);
    ~SemesterChoice() override;

    // The owner whose data the section shows.
    const OwnerBinding &ownerBinding() const { return m_owner; }

    bool storeLoading() const;
    QString storeError() const;
    int selected() const { return int(m_selected); }
    bool syncing() const { return m_syncing; }
    QVariantList chips() const;
    QString failure() const { return m_failure; }

    // The open store, or null.
    std::shared_ptr<storage::ObjectStore> store() const;
    // The signed-in student; none while nobody is, which matches no stored row.
    OwnerId owner() const;

    // Watches the section's stored rows of the owner and the shown semester: `onRows` has
    // them at once (nothing while the store is not open) and again after every change.
    // Watch again on sourceChanged().
    template <typename T>
    storage::QueryWatch watchRows(QObject *context, std::function<void(const QList<T> &)> onRows) const
    {
        const std::shared_ptr<storage::ObjectStore> open = store();
        if (!open) {
            onRows({});
            return {};
        }
        return open->collection<T>()
            .query()
            .ownerStudentIdEqualTo(owner())
            .semesterNumberEqualTo(m_selected)
            .watch(context, std::move(onRows));
    }

    // Runs initialize() once, after the page's window has presented its next frame.
    Q_INVOKABLE void start(QQuickItem *page);
    // The student picked another semester in the strip.
    Q_INVOKABLE void pick(int semester);
    // The student asked to refresh the shown semester again.
    Q_INVOKABLE void retry();

    // The choice against the stored and the fetched semesters, then a refresh.
    QCoro::Task<> initialize();
    QCoro::Task<> triggerSync();

Q_SIGNALS:
    void storeChanged();
    void selectedChanged();
    void syncingChanged();
    void chipsChanged();
    void failureChanged();
    // The store, the owner or the semester changed: the section's rows are others now.
    void sourceChanged();

private:
    QCoro::Task<> selectAvailable(QList<qint64> semesters, qint64 expected);
    void select(qint64 semester);
    void setSyncing(bool on);
    void setFailure(const QString &failure);
    void followSource();
    void forgetOwner();

    QPointer<state::ProviderContainer> m_container;
    Refresh m_refresh;
    OwnerBinding m_owner;
    std::shared_ptr<AppDatabase> m_database;
    std::shared_ptr<SettingsNotifier> m_settings;

    qint64 m_selected = 0;
    bool m_syncing = false;
    QString m_failure;
    qint64 m_refreshCounter = 0;
    bool m_started = false;

    std::shared_ptr<storage::ObjectStore> m_watchedStore;
    std::optional<OwnerId> m_watchedOwner;
    storage::QueryWatch m_semestersWatch;
    QList<CourseSemesterEntity> m_semesters;
};

} // namespace kelmor
