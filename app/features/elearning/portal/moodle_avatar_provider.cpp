/*
 * Looks up the picture address of one Moodle user per id and hands it to whoever watches that
 * user's avatar. The provider's factory returns an avatar that starts out loading, while a
 * coroutine started beside it reads the profile and reports through finish(), which stores the
 * outcome and signals. The session snapshot taken before the read is compared after it, so an
 * address is made only for the session that asked.
 */
#include "features/elearning/portal/moodle_avatar_provider.h"

#include "core/async/fire_and_forget.h"
#include "core/auth/session_scope.h"
#include "core/state/session_scoped.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/portal/portal_moodle_reads.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace kelmor {

namespace {

// Moodle's picture for a user without one of their own.
const QString kDefaultPicture = QStringLiteral("/theme/image.php");

// The parameters are taken by value so that the coroutine frame keeps the scope, client and reads
// alive across the suspension. The avatar comes as a QPointer instead: a running lookup does not
// keep it alive.
QCoro::Task<> loadAvatar(QPointer<MoodleAvatar> avatar, std::shared_ptr<SessionScope> scope,
                         std::shared_ptr<ElearningApiClient> client, std::shared_ptr<PortalMoodleReads> reads,
                         qint64 userId)
{
    std::optional<QString> url;
    try {
        const std::optional<SessionSnapshot> snapshot = scope->currentSnapshot();
        if (snapshot) {
            QCoro::Task<MoodleResult<std::optional<MoodleUser>>> asking = reads->userProfile(*client, userId);
            const MoodleResult<std::optional<MoodleUser>> profile = co_await std::move(asking);
            const QString picture =
                profile.isOk() && profile.value() ? profile.value()->profileimageurl.value_or(QString()) : QString();
            // The default picture is matched as a substring, so a host before the path or
            // parameters after it make no difference.
            if (scope->isCurrent(*snapshot) && !picture.isEmpty() && !picture.contains(kDefaultPicture))
                url = client->getAuthenticatedFileUrl(picture);
        }
    } catch (...) {
        // A throw ends like a missing picture: control still reaches finish(), so the avatar does
        // not stay loading.
        url.reset();
    }
    // The avatar may have been destroyed while the profile was being read.
    if (avatar)
        avatar->finish(std::move(url));
}

} // namespace

// Both fields are set before the signal, so a slot that reads them sees the finished state.
void MoodleAvatar::finish(std::optional<QString> url)
{
    m_loading = false;
    m_url = std::move(url);
    Q_EMIT changed();
}

const state::ProviderFamily<MoodleAvatar, qint64> moodleAvatarProvider =
    state::sessionScoped(state::ProviderFamily<MoodleAvatar, qint64>{
        QStringLiteral("moodleAvatarProvider"),
        [](state::ProviderContainer &c, const qint64 &userId) {
            auto avatar = std::make_shared<MoodleAvatar>();
            const std::shared_ptr<SessionScope> scope = c.read(sessionScopeProvider);
            // Any change of the session drops the entry; the watchers ask again.
            QPointer<state::ProviderContainer> container(&c);
            // The avatar is the connection's context, so the connection ends with it. Being
            // queued, the invalidation runs from the event loop and not inside the scope's signal,
            // and by then the container may be gone, hence the check.
            QObject::connect(scope.get(), &SessionScope::changed, avatar.get(), [container, userId]() {
                if (container)
                    container->invalidate(moodleAvatarProvider(userId));
            }, Qt::QueuedConnection);
            async::fireAndForget(loadAvatar(QPointer<MoodleAvatar>(avatar.get()), scope,
                                            c.read(elearningApiClientProvider), c.read(portalMoodleReadsProvider),
                                            userId),
                                 QStringLiteral("[MoodleAvatar] Lookup"));
            return avatar;
        },
        false});

} // namespace kelmor
