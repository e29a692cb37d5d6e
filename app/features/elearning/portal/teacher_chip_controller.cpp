/*
 * Keeps one watched avatar in step with two inputs, the bridge and the user id. Setting either to
 * a new value calls watch, which lets go of the old entry, listens to the one for the current id
 * and emits avatarChanged, upon which avatarSource reads m_avatar afresh. The name plays no part
 * in the watch; it feeds the initial and the lookup in open.
 */
#include "features/elearning/portal/teacher_chip_controller.h"

#include "features/elearning/people/teacher_lookup_controller.h"
#include "features/elearning/people/user_profile_controller.h"
#include "features/elearning/portal/moodle_avatar_provider.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/offline_courses/moodle_file_cache.h"

#include <QRegularExpression>

namespace kelmor {

TeacherChipController::TeacherChipController(QObject *parent)
    : QObject(parent)
{
}

TeacherChipController::~TeacherChipController() = default;

void TeacherChipController::setBridge(EosBridgeModel *bridge)
{
    if (m_bridge == bridge)
        return;
    m_bridge = bridge;
    Q_EMIT bridgeChanged();
    watch();
}

void TeacherChipController::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
}

void TeacherChipController::setUserId(qint64 userId)
{
    if (m_userId == userId)
        return;
    m_userId = userId;
    Q_EMIT userIdChanged();
    watch();
}

QString TeacherChipController::initialOf(const QString &name)
{
    // Leading white space gives an empty first piece, which SkipEmptyParts drops: "  anna petrova"
    // gives "A".
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = name.split(space, Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.first().left(1).toUpper();
}

QString TeacherChipController::initial() const
{
    return initialOf(m_name);
}

QUrl TeacherChipController::avatarSource() const
{
    if (!m_avatar || m_avatar->loading() || !m_avatar->url())
        return {};
    return moodleCachedImage(*m_avatar->url());
}

void TeacherChipController::watch()
{
    // The old connections go first, so that neither the former avatar nor the former container can
    // call back once another entry is watched.
    disconnect(m_avatarConnection);
    disconnect(m_disposedConnection);
    m_avatar.reset();
    m_subscription.release();
    state::ProviderContainer *container = m_bridge ? m_bridge->container() : nullptr;
    if (container && m_userId > 0) {
        // The entry's name is kept for the disposed handler, which ignores other entries. Its call
        // to watch is queued because watch disconnects that very connection and listens on the
        // container again, which should not happen while the container is still announcing the
        // disposal.
        const state::Provider<MoodleAvatar> entry = moodleAvatarProvider(m_userId);
        m_avatar = container->listen(entry, m_subscription);
        m_avatarConnection = connect(m_avatar.get(), &MoodleAvatar::changed, this, &TeacherChipController::avatarChanged);
        // A session change drops the entry: watch the next one.
        m_disposedConnection = connect(container, &state::ProviderContainer::disposed, this, [this, name = entry.name](const QString &gone) {
            if (gone == name)
                QMetaObject::invokeMethod(this, &TeacherChipController::watch, Qt::QueuedConnection);
        });
    }
    // Emitted even when nothing is watched, so that a picture of the former user is dropped.
    Q_EMIT avatarChanged();
}

void TeacherChipController::open()
{
    state::ProviderContainer *container = m_bridge ? m_bridge->container() : nullptr;
    if (!container)
        return;
    if (m_userId > 0)
        UserProfileController::open(*container, m_userId);
    else
        TeacherLookupController::open(*container, m_name);
}

} // namespace kelmor
