#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"
#include "core/storage/collection.h"
#include "features/achievements/achievements_schema.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>

class QQuickItem;

namespace kelmor {

class AchievementsService;
class AppDatabase;

// The logic of AchievementsScreen: the signed-in student's portfolio as stored (owner -1,
// which matches nothing, without a student id): the directions by id, each with its own
// watched works, newest start first; one refresh after the first frame and on demand;
// the scans opened or saved, the printable PGAS form and the PGAS request. Rows reach the
// screen only through the watched store.
class AchievementsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The portfolio screen's controller comes with the screen")
    Q_PROPERTY(bool storeLoading READ storeLoading NOTIFY storeChanged)
    // "Ошибка БД: …" when the store failed to open, else empty.
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    // Only active works are shown.
    Q_PROPERTY(bool hideExpired READ hideExpired WRITE setHideExpired NOTIFY hideExpiredChanged)
    // One map per direction, by direction id: {directionId, name, subtitle, badge,
    // badgePositive, startsExpanded, periods [{label, value}], accepting, works [cards]}; a
    // card is {workId, contestName, score, status, tone, active, dates, criterion,
    // subCriterion, note, hasDocument}.
    Q_PROPERTY(QVariantList directions READ directions NOTIFY rowsChanged)
    // The works whose scan is being fetched.
    Q_PROPERTY(QVariantList downloading READ downloading NOTIFY downloadingChanged)

public:
    explicit AchievementsController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~AchievementsController() override;

    // The owner whose data the section shows.
    const OwnerBinding &ownerBinding() const { return m_owner; }

    bool storeLoading() const;
    QString storeError() const;
    bool syncing() const { return m_syncing; }
    bool hideExpired() const { return m_hideExpired; }
    void setHideExpired(bool on);
    QVariantList directions() const;
    QVariantList downloading() const;
    // The owner the queries read; none while nobody is signed in, which matches no row.
    OwnerId owner() const;

    // Runs the one refresh once the page has drawn a frame.
    Q_INVOKABLE void start(QQuickItem *page);
    // The pull and the refresh action.
    Q_INVOKABLE void refresh();
    // The document button of a work: the sheet, or "Нет прикреплённого документа".
    Q_INVOKABLE void openDocument(qint64 workId);
    // "Открыть" (false) and "Скачать" (true) of the sheet; once per work at a time.
    Q_INVOKABLE void downloadAndOpen(qint64 workId, bool saveToDownloads);
    // "Анкета PDF".
    Q_INVOKABLE void downloadAnketa(qint64 directionId);
    // "Отправить заявку": the question while requests are accepted, else the notice.
    Q_INVOKABLE void requestPgas(qint64 directionId);
    // The question was answered "Отправить".
    Q_INVOKABLE void confirmPgas(qint64 directionId);
    // The add button: the create-achievement form; a refresh when it created a work.
    Q_INVOKABLE void openCreateForm();

    // One refresh; after a new sign-in on an expired session, one more.
    QCoro::Task<> triggerSync();
    QCoro::Task<> fetchDocument(qint64 workId, bool saveToDownloads);
    QCoro::Task<> fetchAnketa(qint64 directionId);
    QCoro::Task<> submitPgas(qint64 directionId);

    // The file names the screen uses ("Достижение_<id>.pdf", "ach_<id>_temp.pdf",
    // "anketa_pgas_dir<id>.pdf").
    static QString downloadsName(qint64 workId);
    static QString cachedScanName(qint64 workId);
    static QString anketaName(qint64 directionId);

Q_SIGNALS:
    void storeChanged();
    void syncingChanged();
    void hideExpiredChanged();
    void rowsChanged();
    void downloadingChanged();
    // The document sheet of a work with a scan.
    void documentSheetRequested(qint64 workId, const QString &contestName);
    // The question before a PGAS request.
    void pgasConfirmRequested(qint64 directionId);

private:
    void followSource();
    void followDirections(const QList<AchievementDirection> &rows);
    void setSyncing(bool on);
    void snack(const QString &text);
    std::shared_ptr<AchievementsService> makeService() const;
    const Achievement *work(qint64 workId) const;
    const AchievementDirection *direction(qint64 directionId) const;

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<AppDatabase> m_database;
    OwnerBinding m_owner;
    bool m_syncing = false;
    bool m_started = false;
    bool m_hideExpired = false;
    bool m_formOpen = false;
    QSet<qint64> m_downloading;

    std::shared_ptr<storage::ObjectStore> m_watchedStore;
    std::optional<OwnerId> m_watchedOwner;
    storage::QueryWatch m_directionsWatch;
    QList<AchievementDirection> m_directions;
    // Each direction's works, watched by the direction's own query.
    std::map<qint64, storage::QueryWatch> m_worksWatches;
    QHash<qint64, QList<Achievement>> m_works;
};

} // namespace kelmor
