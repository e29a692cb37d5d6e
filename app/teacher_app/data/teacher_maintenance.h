#pragma once

// The course preparation and the automatic maintenance of one offline teacher account. The
// preparation reads one course through the account's own reads, so that each leaves a saved
// copy, step by step, each failed step named in the result; the maintenance sends the queued
// attendance marks and keeps the saved weeks, exams, rosters, courses and small files
// current at most every 900 s while reads succeed. No timer of its own: the workspace calls
// it. A part of the offline repository, which owns it; its work holds the owner.

#include "core/attendance/attendance_api.h"
#include "core/time/date_time.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_urls.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

class TeacherAttendanceQueue;
class TeacherMaterialStore;
class TeacherOfflineContext;

class TeacherMaintenance {
public:
    TeacherMaintenance(TeacherOfflineContext &account, TeacherAttendanceQueue &attendance,
                       TeacherMaterialStore &materials, std::shared_ptr<const Clock> clock, TeacherMoodleSite site);

    // Reads everything the course screens show through the network-first reads, so that
    // each leaves a saved copy, and downloads the course's files when asked. Never fails:
    // the labels of the steps that were not prepared, in the order they failed, then a
    // note when the network was lost and one when an answer could not be saved.
    QCoro::Task<QStringList> prepareCourse(qint64 courseId, bool downloadFiles = true);
    // Sends the queued attendance marks and, at most every 900 s while reads succeed,
    // refreshes the saved weeks, exams, rosters and courses and saves small course files.
    // Fails only when the file trim, the course list or the saved contents cannot be read.
    QCoro::Task<TeacherResult<std::monostate>> maintainAutomatically();

    // True while maintainAutomatically runs (a test may set it); the account's removal is
    // refused then.
    bool running() const { return m_running; }
    void setRunning(bool running) { m_running = running; }
    // The run is saving copies for offline use: from the first of its reads a server
    // answered to its end.
    bool savingOffline() const { return m_savingOffline; }
    // The start of the last run that completed every step.
    const std::optional<DateTime> &lastMaintenance() const { return m_lastMaintenance; }

private:
    using Labels = std::shared_ptr<QStringList>;
    using StepAction = std::function<QCoro::Task<bool>()>;
    // A preparation step may not use the network.
    bool preparationBlocked() const;
    // Runs `action` unless the network is lost; records `label` when it is not run or fails.
    QCoro::Task<> prepareStep(Labels labels, QString label, StepAction action);
    QCoro::Task<bool> prepareGroups(Labels labels, qint64 courseId);
    QCoro::Task<bool> prepareForums(Labels labels, qint64 courseId);
    QCoro::Task<bool> prepareDiscussions(Labels labels, qint64 forumId);
    QCoro::Task<bool> prepareMaterials(Labels labels, qint64 courseId, bool downloadFiles);
    QCoro::Task<bool> prepareAssignments(Labels labels, qint64 courseId);
    QCoro::Task<bool> prepareAttendance(Labels labels, qint64 courseId);
    // The groups of the attendance options: 0 first when whole-course sessions are allowed.
    QCoro::Task<AttendanceResult<std::vector<qint64>>> attendanceGroups(qint64 courseId);
    // Reads (and so saves) one group's attendance roster.
    QCoro::Task<bool> readRoster(qint64 courseId, qint64 groupId);
    QCoro::Task<TeacherResult<std::monostate>> maintenanceRun(DateTime started, bool hadFailure);
    // Saves the small files of the course's saved contents within `budget`; false when the run ends.
    QCoro::Task<TeacherResult<bool>> saveSmallFiles(qint64 courseId, qint64 &budget);

    TeacherOfflineContext &m_account;
    TeacherAttendanceQueue &m_attendance;
    TeacherMaterialStore &m_materials;
    std::shared_ptr<const Clock> m_clock;
    TeacherMoodleSite m_site;
    bool m_running = false;
    bool m_savingOffline = false;
    std::optional<DateTime> m_lastMaintenance;
};

} // namespace kelmor::teacher
