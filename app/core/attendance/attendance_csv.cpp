/*
 * Builds the attendance journals as CSV text and saves them through a file dialog. Both toCsv
 * methods turn their records into rows with csvRow(), which quotes every cell through
 * attendanceCsvCell(), and csvLines() puts the header on top. saveAttendanceCsv() then encodes the
 * finished text, waits for the dialog and reports the outcome to the view if it is still there.
 */
#include "core/attendance/attendance_csv.h"

#include "core/attendance/attendance_models.h"

#include <QRegularExpression>
#include <QStringList>

namespace kelmor {

namespace {

constexpr std::chrono::milliseconds kMessageDuration = std::chrono::seconds(4);

QString csvLines(const QString &header, const QStringList &rows)
{
    QStringList all{header};
    all.append(rows);
    // The separator stands only between lines, so a journal without rows is the header alone. The
    // header is joined as it is, without the quoting that cells get.
    return all.join(QStringLiteral("\r\n"));
}

QString csvRow(const QStringList &cells)
{
    QStringList quoted;
    quoted.reserve(cells.size());
    for (const QString &cell : cells)
        quoted.append(attendanceCsvCell(cell));
    return quoted.join(u';');
}

} // namespace

QString attendanceCsvCell(const QString &text)
{
    // The Unicode option makes \s match spaces beyond ASCII too, so a no-break space before "="
    // does not hide a formula.
    static const QRegularExpression formula(QStringLiteral("^\\s*[=+@\\-\\t\\r]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QString cell = text;
    if (formula.match(cell).hasMatch())
        cell.prepend(u'\'');
    // Inner quotes are doubled before the outer pair is added, or the outer ones would be doubled
    // too. The text =A"1" becomes "'=A""1""".
    cell.replace(u'"', QStringLiteral("\"\""));
    return u'"' + cell + u'"';
}

QString attendanceSessionCsvFileName(qint64 sessionId)
{
    return QStringLiteral("attendance-session-") + QString::number(sessionId) + QStringLiteral(".csv");
}

QString attendanceCourseCsvFileName(qint64 courseId)
{
    return QStringLiteral("attendance-course-") + QString::number(courseId) + QStringLiteral(".csv");
}

QString AttendanceSession::toCsv() const
{
    QStringList rows;
    rows.reserve(qsizetype(entries.size()));
    for (const AttendanceEntry &entry : entries)
        rows.append(csvRow({entry.fullname, labelOf(entry.status), entry.note, QString::number(entry.userid)}));
    return csvLines(QStringLiteral("ФИО;Статус;Комментарий;Moodle ID"), rows);
}

QString AttendanceReport::toCsv() const
{
    // Not the order of the statuses: the attended ones first, the unmarked last.
    static constexpr AttendanceStatus columns[] = {
        AttendanceStatus::present, AttendanceStatus::partial, AttendanceStatus::late,
        AttendanceStatus::excused, AttendanceStatus::absent,  AttendanceStatus::unknown,
    };
    QStringList lines;
    lines.reserve(qsizetype(rows.size()));
    for (const AttendanceReportRow &row : rows) {
        QStringList cells{row.fullname};
        // The cells must follow the header below: name, six statuses in the order of `columns`,
        // total, id. A change to `columns` needs the same change there.
        for (const AttendanceStatus status : columns)
            cells.append(QString::number(row.count(status)));
        cells.append(QString::number(row.total()));
        cells.append(QString::number(row.userid));
        lines.append(csvRow(cells));
    }
    return csvLines(QStringLiteral("ФИО;Присутствует;Часть пары;Опоздал;Уважительная причина;Отсутствует;"
                                   "Не отмечен;Всего занятий;Moodle ID"),
                    lines);
}

QCoro::Task<> saveAttendanceCsv(CallingView view, std::shared_ptr<FileSaveDialog> dialog, QString csv,
                                QString suggestedFileName)
{
    // The mark lets spreadsheet programs recognise UTF-8, without which Cyrillic names may be
    // shown garbled.
    QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF");
    bytes.append(csv.toUtf8());
    auto save = dialog->saveFile({QStringLiteral("Сохранить журнал"), std::move(suggestedFileName),
                                  QStringLiteral("csv"), std::move(bytes)});
    const auto outcome = co_await std::move(save);
    // The view may have gone while the dialog was open, so its owner is tested before anything
    // else of it is used.
    if (!view.owner || !view.isShown())
        co_return;
    // Three outcomes: an error shows the failure text, true the success text, and false, a
    // cancelled dialog, nothing.
    if (!outcome)
        view.showMessage(QStringLiteral("Не удалось сохранить файл. Можно скопировать журнал в CSV."), kMessageDuration);
    else if (outcome.value())
        view.showMessage(QStringLiteral("Файл CSV сохранён."), kMessageDuration);
}

} // namespace kelmor
