#pragma once

// Attendance journals as spreadsheet text (cells separated by ";", lines by CR LF, no line
// end after the last line) and their saving into a file the user picks. The sessions' and
// reports' own texts are AttendanceSession::toCsv and AttendanceReport::toCsv.

#include "core/attendance/file_save_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace kelmor {

// `text` as one quoted data cell: inner double quotes doubled, and a single quote in front
// of a text that a spreadsheet would take for a formula (one beginning, after optional white
// space, with "=", "+", "-", "@", TAB or CR).
QString attendanceCsvCell(const QString &text);

// "attendance-session-<id>.csv" and "attendance-course-<id>.csv".
QString attendanceSessionCsvFileName(qint64 sessionId);
QString attendanceCourseCsvFileName(qint64 courseId);

// Offers to save `csv` as a UTF-8 file beginning with a byte-order mark, under
// `suggestedFileName`, and tells the user how it went while the calling view is shown:
// "Файл CSV сохранён." or "Не удалось сохранить файл. Можно скопировать журнал в CSV." for
// 4 seconds; nothing when the user cancelled. Never fails.
QCoro::Task<> saveAttendanceCsv(CallingView view, std::shared_ptr<FileSaveDialog> dialog, QString csv,
                                QString suggestedFileName);

} // namespace kelmor
