#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"
#include "core/storage/collection.h"
#include "features/profile/dmr_student_info_repository.h"
#include "features/profile/profile_schema.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQuickItem;

namespace kelmor {

class AppDatabase;

// The logic of ProfileScreen: the signed-in student's stored UserProfile, watched; the
// cabinet's study extras, loaded once per page; one refresh through the profile
// repository after the first frame, and another when the student asks for the missing
// photo. The record reaches the screen only through the watched store. Everything of the
// owner (the record, the extras and what they were asked for) goes with the owner.
class ProfileController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The profile screen's controller comes with the screen")
    Q_PROPERTY(bool storeLoading READ storeLoading NOTIFY storeChanged)
    // "Ошибка БД: …" when the store failed to open, else empty.
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY profileChanged)
    Q_PROPERTY(QString fullName READ fullName NOTIFY profileChanged)
    Q_PROPERTY(QStringList chips READ chips NOTIFY profileChanged)
    // "picture" (decoded from the record), "address" (loaded from a trusted address) or
    // "placeholder".
    Q_PROPERTY(QString avatarKind READ avatarKind NOTIFY profileChanged)
    // The image source of a picture or an address; empty for the placeholder.
    Q_PROPERTY(QString avatarSource READ avatarSource NOTIFY profileChanged)
    // The "Учёба" rows: {label, value} each.
    Q_PROPERTY(QVariantList studyRows READ studyRows NOTIFY studyRowsChanged)
    // The diagnostics the build allows from the avatar.
    Q_PROPERTY(bool troubleshooterAllowed READ troubleshooterAllowed CONSTANT)
    Q_PROPERTY(bool rawJsonAllowed READ rawJsonAllowed CONSTANT)

public:
    explicit ProfileController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~ProfileController() override;

    bool storeLoading() const;
    QString storeError() const;
    bool syncing() const { return m_syncing; }
    bool hasProfile() const { return m_profile.has_value(); }
    QString fullName() const;
    QStringList chips() const;
    QString avatarKind() const;
    QString avatarSource() const { return m_avatarSource; }
    QVariantList studyRows() const;
    bool troubleshooterAllowed() const;
    bool rawJsonAllowed() const;
    const OwnerBinding &ownerBinding() const { return m_owner; }

    // Refreshes once the page has drawn a frame and loads the extras; later calls do nothing.
    Q_INVOKABLE void start(QQuickItem *page);
    // The placeholder's tap: a refresh that asks for the missing photo again.
    Q_INVOKABLE void retryPhoto();
    // The portal card: the e-learning dashboard over the current page.
    Q_INVOKABLE void openPortal();
    // The avatar's long presses, each only where the build allows its route.
    Q_INVOKABLE void openTroubleshooter();
    Q_INVOKABLE void requestRawJson();

    // One refresh unless one runs. After an expired session: the message, two seconds, the
    // login screen and, after a new sign-in, one more.
    QCoro::Task<> triggerSync(bool retryMissingPhoto = false);

Q_SIGNALS:
    void storeChanged();
    void syncingChanged();
    void profileChanged();
    void studyRowsChanged();
    // The raw university card for the diagnostics dialog.
    void rawJsonReady(const QString &text);

private:
    void followSource();
    void forgetOwner();
    void showProfile(std::optional<UserProfile> profile);
    void setSyncing(bool on);
    QCoro::Task<> loadExtras();
    QCoro::Task<> fetchRawJson();

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<AppDatabase> m_database;
    OwnerBinding m_owner;
    bool m_syncing = false;
    bool m_started = false;
    void loadExtrasOncePerCard();

    std::shared_ptr<storage::ObjectStore> m_watchedStore;
    std::optional<OwnerId> m_watchedOwner;
    storage::QueryWatch m_watch;
    std::optional<UserProfile> m_profile;
    QString m_avatarKind;
    QString m_avatarSource;
    std::optional<DmrStudentInfo> m_extras;
    // The record-book number the extras were last asked for: they are loaded once per card.
    std::optional<QString> m_extrasAskedFor;
};

} // namespace kelmor
