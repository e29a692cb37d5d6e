#pragma once

// The values of the attendance web service: sessions with their marks, pages of sessions
// and of audit events, course options and period reports.
//
// Replies are read with exact lower-case keys and nothing else ("id", never "Id"). A
// required key must hold a value of its kind; a value of the wrong kind anywhere fails the
// whole reader with a type error naming its path ("entries[1].status").

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include "core/time/date_time.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kelmor {

// In this order; the wire value is the name.
enum class AttendanceStatus { unknown, present, partial, late, excused, absent };

inline constexpr std::array<AttendanceStatus, 6> allAttendanceStatuses = {
    AttendanceStatus::unknown, AttendanceStatus::present, AttendanceStatus::partial,
    AttendanceStatus::late,    AttendanceStatus::excused, AttendanceStatus::absent,
};

// "present".
QString nameOf(AttendanceStatus status);
// "Присутствует": shown on screens and written into exports.
QString labelOf(AttendanceStatus status);
// The status whose name is exactly `name`; nothing for any other text.
std::optional<AttendanceStatus> attendanceStatusFromName(const QString &name);

// One student's mark in a session.
struct AttendanceEntry {
    qint64 userid = 0;
    QString fullname;
    AttendanceStatus status = AttendanceStatus::unknown;
    // The mark's version; the server raises it on each change and refuses a change sent
    // against an older one.
    qint64 revision = 0;
    QString note;

    static ModelResult<AttendanceEntry> fromJson(const Json &object);

    bool operator==(const AttendanceEntry &other) const = default;
};

// One class meeting with its marks.
struct AttendanceSession {
    qint64 id = 0;
    QString title;
    // The end of the check-in window, in UTC.
    DateTime expires;
    bool closed = false;
    // The check-in code; empty when the session is closed, when the caller is a student and
    // in a copy saved on the device.
    QString code;
    // A journal kept only on this device.
    bool localonly = false;
    // Changes are waiting to be sent.
    bool pending = false;
    QString groupname;
    QString coursename;
    // The server's clock at the reply, in UTC.
    std::optional<DateTime> servertime;
    std::vector<AttendanceEntry> entries;

    // Entries marked present, late or partial.
    int confirmed() const;

    // The marks as a spreadsheet: "ФИО;Статус;Комментарий;Moodle ID", then one line per
    // entry in the session's order. Lines end in CR LF, the last one in nothing.
    QString toCsv() const;

    static ModelResult<AttendanceSession> fromJson(const Json &object);

    bool operator==(const AttendanceSession &other) const = default;
};

// One page of a longer list, newest first.
template <typename T>
struct AttendancePage {
    std::vector<T> items;
    // Passed as "beforeid" for the next page; 0 when there is none.
    qint64 nextBeforeId = 0;
    // When the page is a copy saved on the device, the moment it was saved.
    std::optional<DateTime> offlineSaved;

    bool operator==(const AttendancePage &other) const = default;
};

struct AttendanceGroup {
    qint64 id = 0;
    QString name;

    static ModelResult<AttendanceGroup> fromJson(const Json &object);

    bool operator==(const AttendanceGroup &other) const = default;
};

// What a course offers for new sessions.
struct AttendanceOptions {
    std::vector<AttendanceGroup> groups;
    // A session may cover the whole course instead of one group.
    bool wholeCourse = false;
    // The attendance module is new enough to take the partial status.
    bool supportsPartial = false;

    // Fails with the format error "Обновите модуль посещаемости Moodle." when the module
    // is older than version 2.
    static ModelResult<AttendanceOptions> fromJson(const Json &object);

    bool operator==(const AttendanceOptions &other) const = default;
};

// One change of a session's marks.
struct AttendanceAudit {
    qint64 id = 0;
    QString actor;
    QString student;
    QString action;
    QString oldstatus;
    QString newstatus;
    QString note;
    // The moment of the change, in local time.
    DateTime timecreated;

    static ModelResult<AttendanceAudit> fromJson(const Json &object);

    bool operator==(const AttendanceAudit &other) const = default;
};

// One student's counts over a period.
struct AttendanceReportRow {
    qint64 userid = 0;
    QString fullname;
    // By status, in the order of AttendanceStatus.
    std::array<qint64, 6> counts{};

    qint64 count(AttendanceStatus status) const { return counts[std::size_t(status)]; }
    // Present, late and partial.
    qint64 attended() const;
    // Attended and absent; excused and unknown marks are not evaluated.
    qint64 evaluated() const;
    // All six counts.
    qint64 total() const;

    static ModelResult<AttendanceReportRow> fromJson(const Json &object);

    bool operator==(const AttendanceReportRow &other) const = default;
};

// The summary of a period.
struct AttendanceReport {
    // The number of sessions in the period.
    qint64 sessions = 0;
    std::vector<AttendanceReportRow> rows;

    // "ФИО;Присутствует;Часть пары;Опоздал;Уважительная причина;Отсутствует;Не отмечен;
    // Всего занятий;Moodle ID", then one line per row; "Всего занятий" is the row's total.
    QString toCsv() const;

    static ModelResult<AttendanceReport> fromJson(const Json &object);

    bool operator==(const AttendanceReport &other) const = default;
};

// A reply of "local_kelmor_list_sessions" or "local_kelmor_my_sessions".
ModelResult<AttendancePage<AttendanceSession>> readAttendanceSessionPage(const Json &object);
// A reply of "local_kelmor_get_audit".
ModelResult<AttendancePage<AttendanceAudit>> readAttendanceAuditPage(const Json &object);

} // namespace kelmor
