#pragma once

// "Сводка посещаемости": a course's attendance per student over a period of calendar days
// (the last 30 by default, at most a year), for all the teacher's groups or one, with a
// search, the whole summary as CSV on the clipboard and in a file.

#include "core/attendance/attendance_api.h"
#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_records.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor::teacher {

// The share line of a row: attended of evaluated in whole percent, halves away from zero.
QString attendanceShareLine(const AttendanceReportRow &row);

// A period of calendar days, `until` exclusive.
struct AttendancePeriod {
    QDate from;
    QDate until;
    bool operator==(const AttendancePeriod &other) const = default;
};
// The 30 days ending with `today`.
AttendancePeriod lastThirtyDays(const QDate &today);
// A chosen range from `first` to `last`, both counted, when it spans fewer than 370 days.
std::optional<AttendancePeriod> chosenAttendancePeriod(const QDate &first, const QDate &last);

// The typed period of the accessible dialog: each field's own message, the range's message,
// and the dates when all is well.
struct TypedAttendancePeriod {
    QString startError;
    QString endError;
    QString error;
    QDate first;
    QDate last;
    bool ok() const { return startError.isEmpty() && endError.isEmpty() && error.isEmpty(); }
};
TypedAttendancePeriod readTypedAttendancePeriod(const QString &start, const QString &end, const QDate &today);

class TeacherAttendanceReportController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherAttendanceReportController::open")
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString periodText READ periodText NOTIFY changed)
    Q_PROPERTY(QString firstDay READ firstDay NOTIFY changed)
    Q_PROPERTY(QString lastDay READ lastDay NOTIFY changed)
    Q_PROPERTY(QString today READ today NOTIFY changed)
    Q_PROPERTY(bool hasOptions READ hasOptions NOTIFY changed)
    Q_PROPERTY(QVariantList groupItems READ groupItems NOTIFY changed)
    Q_PROPERTY(int groupIndex READ groupIndex NOTIFY changed)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY changed)
    Q_PROPERTY(QString summaryLine READ summaryLine NOTIFY changed)
    Q_PROPERTY(bool noRows READ noRows NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    static inline const QString kFailure =
        QStringLiteral("Не удалось загрузить сводку. Обновите данные и проверьте права на курс.");
    static inline const QString kTooLong = QStringLiteral("Выберите период не длиннее года.");
    static inline const QString kCopied = QStringLiteral("Вся сводка за выбранный период скопирована в CSV.");

    TeacherAttendanceReportController(state::ProviderContainer &container, std::shared_ptr<AttendanceApi> api,
                                      TeacherCourse course, bool demo, QObject *parent = nullptr);

    // Pushes the summary of `course`; the repository is borrowed. The controller, owned by
    // the route, or null when the page could not be pushed.
    static TeacherAttendanceReportController *open(state::ProviderContainer &container,
                                                   std::shared_ptr<TeacherRepository> repository,
                                                   const TeacherCourse &course);

    TeacherAppearance *appearance() const { return m_appearance.get(); }
    bool demo() const { return m_demo; }
    QString courseName() const { return m_course.fullname; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    QString periodText() const;
    // "yyyy-MM-dd" of the period's first and last day and of today.
    QString firstDay() const { return m_period.from.toString(Qt::ISODate); }
    QString lastDay() const { return m_period.until.addDays(-1).toString(Qt::ISODate); }
    QString today() const;
    bool hasOptions() const { return m_options.has_value(); }
    QVariantList groupItems() const;
    int groupIndex() const;
    bool hasReport() const { return m_report.has_value(); }
    QString summaryLine() const;
    bool noRows() const { return m_report && m_report->rows.empty(); }
    QVariantList rows() const;

    // What the tests read.
    const AttendancePeriod &period() const { return m_period; }
    qint64 group() const { return m_group; }
    const std::optional<AttendanceReport> &report() const { return m_report; }
    const std::optional<AttendanceOptions> &options() const { return m_options; }

    // The range picker fits: wide enough, or text of 18 stays at most 24 at `textScale`.
    static bool rangePickerFitsFor(qreal width, qreal textScale);
    Q_INVOKABLE bool rangePickerFits(qreal width, qreal textScale) const { return rangePickerFitsFor(width, textScale); }

    Q_INVOKABLE void load();
    Q_INVOKABLE void lastThirty();
    Q_INVOKABLE void setGroupIndex(int index);
    Q_INVOKABLE void setSearch(const QString &text);
    // A range from the picker or the dialog, "yyyy-MM-dd" both.
    Q_INVOKABLE void choosePeriod(const QString &first, const QString &last);
    // The accessible dialog's check: "startError", "endError", "error", and "first" and
    // "last" ("yyyy-MM-dd") when the range is good.
    Q_INVOKABLE QVariantMap checkTypedPeriod(const QString &start, const QString &end) const;
    Q_INVOKABLE void copy();
    Q_INVOKABLE void save();

    QCoro::Task<> loadNow();
    QCoro::Task<> saveNow();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> read(QPointer<TeacherAttendanceReportController> self, std::shared_ptr<AttendanceApi> api,
                              qint64 courseId, AttendancePeriod period, qint64 group);
    QDate todayDate() const;
    void showMessage(const QString &text);

    state::ProviderContainer &m_container;
    std::shared_ptr<AttendanceApi> m_api;
    std::shared_ptr<TeacherAppearance> m_appearance;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<Navigator> m_navigator;
    std::optional<Navigator::RouteId> m_route;
    TeacherCourse m_course;
    bool m_demo = false;
    AttendancePeriod m_period;
    qint64 m_group = 0;
    std::optional<AttendanceOptions> m_options;
    std::optional<AttendanceReport> m_report;
    QString m_error;
    bool m_busy = false;
    QString m_search;
};

} // namespace kelmor::teacher
