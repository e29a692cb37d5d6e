#pragma once

#include "core/state/provider_container.h"
#include "features/eos_bridge/eos_bridge_model.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelmor {

class MoodleAvatar;

// The logic of TeacherChip: the teacher's picture while the chip shows (watched through
// moodleAvatarProvider, as a source of the "moodle" image provider that carries no
// token), the initial without one, and where a tap leads: the Moodle profile when the
// user id is known, else the teacher lookup by name.
class TeacherChipController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Where the chip reaches the application; the chip does not follow the bridge.
    Q_PROPERTY(kelmor::EosBridgeModel *bridge READ bridge WRITE setBridge NOTIFY bridgeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // The Moodle user id; 0 or below for none.
    Q_PROPERTY(qint64 userId READ userId WRITE setUserId NOTIFY userIdChanged)
    // The first letter of the first word, upper-cased; "" for a name without words.
    Q_PROPERTY(QString initial READ initial NOTIFY nameChanged)
    // Empty until a picture is known.
    Q_PROPERTY(QUrl avatarSource READ avatarSource NOTIFY avatarChanged)

public:
    explicit TeacherChipController(QObject *parent = nullptr);
    ~TeacherChipController() override;

    EosBridgeModel *bridge() const { return m_bridge; }
    void setBridge(EosBridgeModel *bridge);
    QString name() const { return m_name; }
    void setName(const QString &name);
    qint64 userId() const { return m_userId; }
    void setUserId(qint64 userId);
    QString initial() const;
    QUrl avatarSource() const;

    // The teacher's profile, or the lookup by name without a user id.
    Q_INVOKABLE void open();

    static QString initialOf(const QString &name);

Q_SIGNALS:
    void bridgeChanged();
    void nameChanged();
    void userIdChanged();
    void avatarChanged();

private:
    void watch();

    QPointer<EosBridgeModel> m_bridge;
    QString m_name;
    qint64 m_userId = 0;
    state::ProviderSubscription m_subscription;
    std::shared_ptr<MoodleAvatar> m_avatar;
    QMetaObject::Connection m_avatarConnection;
    QMetaObject::Connection m_disposedConnection;
};

} // namespace kelmor
