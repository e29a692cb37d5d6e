#pragma once

// The attendance side of one offline teacher account: the router behind the repository's
// attendance(), which decides per function whether the backend answers, the vault answers,
// or the write is recorded here and sent later; the write queue in the vault's "pending"
// and its sync; the local journals (negative ids) of sessions opened without a network.
// A part of the offline repository, which owns it; its work holds the owner.

#include "core/attendance/attendance_api.h"
#include "core/json/json.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_failure.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kelmor::teacher {

class TeacherOfflineContext;
class TeacherVault;

class TeacherAttendanceQueue {
public:
    TeacherAttendanceQueue(TeacherOfflineContext &account, std::shared_ptr<TeacherVault> vault,
                           std::shared_ptr<const Clock> clock);

    // The router: one call of the attendance web service as the account answers it.
    QCoro::Task<AttendanceResult<Json>> route(QString function, AttendanceParams params);

    // Copies of the queued writes, oldest first.
    std::vector<Json> pending() const;
    int pendingCount() const;
    // A run of sync() is under way.
    bool syncing() const { return m_syncing; }
    // Sends the queue once; nothing while a run is under way or the network may not be used.
    // Fails only when a failed item could not be recorded.
    QCoro::Task<TeacherResult<std::monostate>> sync();
    // Clears the network failure marks and sends what is queued; a failed run leaves a
    // storage warning instead of failing.
    QCoro::Task<> retry();
    // Settles the conflict of the queued mark `key`: the teacher's mark over the server's, or
    // the server's mark stands and the item leaves the queue.
    QCoro::Task<TeacherResult<std::monostate>> resolve(QString key, bool keepMine);
    // For a queued mark the site refused as it stands, the text the sync screen shows for
    // it: another mark on the site (a conflict) or a student gone from the site's journal.
    // Such a mark waits for the teacher's decision, not for the site; none for any other item.
    static std::optional<QString> teacherDecision(const Json &item);

    // A copy of the local journal `id` (below 0).
    std::optional<Json> localJournal(qint64 id) const;
    // A copy of `session` with the queued marks applied.
    Json overlay(const Json &session) const;
    // The saved copy of a session with the queued marks laid over it, read from the vault
    // alone, so the session screen can show it while the network read runs. None when
    // nothing readable is saved or the account is closing.
    std::optional<Json> storedSession(qint64 sessionId) const;
    // Keeps a session map under its session read's key, without generation checks.
    QCoro::Task<bool> rememberSession(Json session);
    // 32 lower-case hexadecimal digits from the system's secure random source.
    static QString newKey();

private:
    QCoro::Task<AttendanceResult<Json>> backendAttendance(QString function, AttendanceParams params);
    // The network step of a read: the backend's answer, unless the owner is gone.
    static QCoro::Task<TeacherResult<Json>> fetchFromBackend(std::weak_ptr<const void> owner,
                                                             TeacherAttendanceQueue *queue, QString function,
                                                             AttendanceParams params);
    QCoro::Task<AttendanceResult<Json>> openAhead(AttendanceParams params);
    QCoro::Task<AttendanceResult<Json>> createLocal(AttendanceParams params);
    QCoro::Task<AttendanceResult<Json>> queueMark(AttendanceParams params);
    QCoro::Task<AttendanceResult<Json>> readAttendance(QString function, AttendanceParams params);
    QCoro::Task<AttendanceResult<Json>> sendItem(Json item);
    // The queued item with `key` as the vault holds it now.
    std::optional<Json> queuedItem(const QString &key) const;
    // The queued items whose keys are not in `tried`, in queue order.
    std::vector<Json> untriedItems(const std::set<QString> &tried) const;
    // Removes the item `key` from the queue and keeps the answer as its session's read.
    QCoro::Task<TeacherResult<std::monostate>> confirmItem(QString key, Json answer, bool import, qint64 journal);

    TeacherOfflineContext &m_account;
    std::shared_ptr<TeacherVault> m_vault;
    std::shared_ptr<const Clock> m_clock;
    bool m_syncing = false;
};

} // namespace kelmor::teacher
