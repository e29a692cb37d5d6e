#pragma once

#include "core/async/serial_queue.h"
#include "core/auth/session_scope.h"
#include "core/network/api_failure.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/courses/moodle_course_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace kelmor {

class AppLifecycle;
class ElearningApiClient;
class MoodleMetadataStore;

// The student's wish to move one course into the chest (Moodle's hidden courses of the
// dashboard) or back to the current courses.
struct CourseChestIntent {
    qint64 courseId = 0; // above 0
    bool hidden = false; // true: into the chest
    bool operator==(const CourseChestIntent &) const = default;
};
// At most one intent per course, in the order they were first made.
using CourseChestIntents = QList<CourseChestIntent>;

// Moves courses into the chest and back without needing the network at that moment.
//
// queue() stores the intent in the owner's metadata entry "course_chest_intents"
// ({"intents": [{"id", "hidden"}, …]}) and nothing else; refresh() sends the stored
// intents to Moodle one after another, reads the complete course catalog, settles each
// intent against it and publishes the catalog on catalogChanges. queue() and refresh()
// run one after another on one chain: a failed one never blocks the next, and each
// caller gets its own outcome. Both take the session they were called in and refuse to
// go on once it is no longer current (StaleSessionException; at once when nobody is
// signed in).
//
// Settling, per intent: a course that is still in the catalog in its old place and was
// not refused by Moodle stays pending after a timeout, network or server failure of the
// sends, and is given up otherwise ("Moodle не подтвердил перемещение курса. Оставлено
// серверное состояние."); every other intent (confirmed, refused, course gone) is
// dropped. The sending stops at the first timeout, network or server failure; any other
// failure refuses that one course and the sending goes on.
//
// Once startForegroundSync() has run, the service tries again by itself: when the
// application returns to the foreground and whenever a Moodle reply has just arrived
// while intents are pending. Those tries never fail; they leave their failure in
// lastFailure(). After dispose() no such try starts and no catalog is published.
class CourseChestService : public QObject {
    Q_OBJECT
public:
    static inline const QString intentsKey = QStringLiteral("course_chest_intents");

    // `lifecycle` may be null: the application then counts as in the foreground.
    CourseChestService(std::shared_ptr<ElearningApiClient> client, std::shared_ptr<MoodleMetadataStore> store,
                       std::shared_ptr<AppLifecycle> lifecycle, QObject *parent = nullptr);
    ~CourseChestService() override;

    // The stored intents, read afresh; also updates hasPendingIntents(). Elements of the
    // stored list that are not an object with an integer "id" above 0 and a boolean
    // "hidden" are passed over. Not on the chain. Throws StaleSessionException when
    // nobody is signed in; a file that cannot be read is a failure.
    QCoro::Task<MoodleResult<CourseChestIntents>> pending();

    // Stores the intent for `courseId` (replacing an earlier one of that course in its
    // place). Completes only once the device has it: a write that fails on the file
    // system fails here and the stored intents stay as they were. A course id below 1 is
    // refused ("Invalid argument (courseId): must be above 0: <id>"). Never contacts Moodle.
    QCoro::Task<MoodleResult<Unit>> queue(qint64 courseId, bool hidden);

    // Sends the intents, settles them and returns (and publishes) the complete catalog.
    // A failure from reading the intents on (the catalog not read, the intents not
    // stored) comes back to the caller and leaves the stored intents as they were.
    QCoro::Task<MoodleResult<QList<Course>>> refresh();

    // Follows the application's lifecycle and the client's replies from now on, and runs
    // one foreground sync. Does nothing when already following or disposed.
    void startForegroundSync();
    // A refresh when intents are pending and the application is in the foreground,
    // unless one is running already. Never fails.
    QCoro::Task<> syncPendingInForeground();
    // Stops following; nothing is published afterwards.
    void dispose();

    bool hasPendingIntents() const { return m_hasPendingIntents; }
    bool isSyncing() const { return m_syncing; }
    bool isDisposed() const { return m_disposed; }
    // The failure of the last refresh or foreground sync; cleared when a refresh starts.
    const std::optional<ApiFailure> &lastFailure() const { return m_lastFailure; }

Q_SIGNALS:
    // Each catalog a refresh returned, delivered from the event loop after the refresh
    // stored its intents.
    void catalogChanges(const QList<kelmor::Course> &catalog);

private:
    bool inForeground() const;
    void publish(const QList<Course> &catalog);

    static QCoro::Task<MoodleResult<CourseChestIntents>> readIntents(std::shared_ptr<MoodleMetadataStore> store);
    static QCoro::Task<MoodleResult<Unit>> saveIntents(std::shared_ptr<MoodleMetadataStore> store,
                                                       CourseChestIntents intents, SessionSnapshot snapshot);
    static QCoro::Task<MoodleResult<Unit>> queueInOrder(QPointer<CourseChestService> self,
                                                        std::shared_ptr<MoodleMetadataStore> store,
                                                        SessionSnapshot snapshot, qint64 courseId, bool hidden);
    static QCoro::Task<MoodleResult<QList<Course>>> refreshInOrder(QPointer<CourseChestService> self,
                                                                   std::shared_ptr<ElearningApiClient> client,
                                                                   std::shared_ptr<MoodleMetadataStore> store,
                                                                   SessionSnapshot snapshot);

    std::shared_ptr<ElearningApiClient> m_client;
    std::shared_ptr<MoodleMetadataStore> m_store;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    async::SerialQueue m_chain;
    bool m_hasPendingIntents = false;
    bool m_syncing = false;
    bool m_foreground = false;
    bool m_disposed = false;
    std::optional<ApiFailure> m_lastFailure;
    QMetaObject::Connection m_lifecycleListener;
    QMetaObject::Connection m_networkListener;
};

// The student's chest, from the session's Moodle client and metadata store; it starts
// its foreground sync when made and is disposed with the session.
extern const state::Provider<CourseChestService> courseChestServiceProvider;

} // namespace kelmor
