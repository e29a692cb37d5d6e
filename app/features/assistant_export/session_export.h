#pragma once

// The academic sections of the assistant export: the grades of the current semester with
// its exam dates, credits and BRK dates, and the grades of one past semester the student
// chose. The university confirms the current semester; without that confirmation
// nothing is fetched and the stored records of the cached profile's semester are shown,
// with a period that says so.

#include "features/assistant_export/cabinet_export.h"
#include "features/education/education_schema.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_schema.h"
#include "features/timetable/lesson_assessments.h"
#include "features/timetable/timetable_schema.h"
#include "features/timetable/timetable_subgroups.h"

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelmor {

// A number's shortest round-trip text without a final ".0" ("8", "7.5", "1e+21").
QString exportNumber(double value);

// One assessment of a lesson of the term calendar.
struct CalendarControl {
    QString key;   // the normalised subject
    QString kind;  // "Экзамен", "Зачёт", "Зачёт с оценкой" or "БРК"
    TimetableLesson lesson;
    QString name;  // the filtered subject
    QString stamp; // "yyyy-MM-dd" or "yyyy-MM-dd HH:mm МСК"

    bool operator==(const CalendarControl &) const = default;
};

class SessionExport {
public:
    SessionExport(state::ProviderContainer &container, CabinetExport &exporter);

    // The grades and archive sections of `wanted`, in its order.
    QCoro::Task<ExportSections> load(QList<ExportSection> wanted, CabinetExport::Run run);

    // The semester of a student-info answer: "SemestrNum", else "semestrNum", read as an
    // integer from its text; only 1 or more counts.
    static std::optional<qint64> profileSemester(const Json &info);

    // The texts of one subject's row.
    static QString points(std::optional<double> value);
    static bool invalid(const GradeAttestation &attestation);
    static QString attestation(const GradeAttestation &attestation);
    static std::optional<QString> mark(const GradeSubject &subject);
    // The sorted rows of the subjects of `owner` and `semester`.
    static QStringList gradeRows(const QList<GradeSubject> &subjects, OwnerId owner, qint64 semester);

    static QString examStamp(const DateTime &at);
    // The sorted rows of the exams of `owner` and `semester`, each kept once; an absent
    // room or building filled from exactly one matching calendar exam.
    static QStringList examRows(const QList<ExamItem> &exams, OwnerId owner, qint64 semester,
                                const QList<CalendarControl> &calendar);

    // The assessments of the owner's calendar days in the term starting on `termStart`.
    static QList<CalendarControl> calendarControls(const QList<TimetableDay> &days, OwnerId owner,
                                                   const DateTime &termStart, const SubgroupChoices &choices);
    // The dated controls of the calendar (exams left out), then the credits and BRK the
    // plan or the grades expect and the calendar does not date.
    static QStringList controlRows(const QList<StudyPlanItem> &plan, const QList<GradeSubject> &grades,
                                   const QList<CalendarControl> &calendar, const LessonAssessments &view);

private:
    struct Controls {
        QList<CalendarControl> calendar;
        SectionData controls;
    };

    QCoro::Task<Controls> loadControls(OwnerId owner, qint64 semester, DateTime moscowNow, QString period,
                                       QList<GradeSubject> grades, SubgroupChoices choices, CabinetExport::Run run);

    QPointer<state::ProviderContainer> m_container;
    CabinetExport *m_exporter;
};

} // namespace kelmor
