#pragma once

// The timetable a lesson reminder opens from the workspace: the week of the reminder's
// day for one staff profile, the day alone at first, the whole week on request.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/kit/teacher_pending_list.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QDate>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {
class Scheduler;
}

namespace kelmor::teacher {

// Today's calendar date on the scheduler's clock, in the computer's time zone: the day
// of a reminder that names none.
QDate teacherCalendarToday(const Scheduler &scheduler);

class TeacherNotificationTimetableController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherNotificationTimetableController::open")
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString login READ login NOTIFY changed)
    Q_PROPERTY(bool weekShown READ weekShown NOTIFY changed)
    Q_PROPERTY(QString switchText READ switchText NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *lessons READ lessons NOTIFY changed)
    Q_PROPERTY(bool dayEmpty READ dayEmpty NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)

public:
    static inline const QString kNoLessonsThatDay =
        QStringLiteral("На выбранный день занятий нет. Занятие могло быть перенесено или отменено.");

    TeacherNotificationTimetableController(state::ProviderContainer &container,
                                           std::shared_ptr<TeacherRepository> repository, TeacherProfile profile,
                                           QDate date, QObject *parent = nullptr);

    // Pushes the reminder's timetable ("/teacher/notification/timetable") over the
    // workspace's repository, which it borrows; every call makes a fresh screen and load.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                TeacherProfile profile, QDate date);

    // The Monday of the date's week.
    static QDate weekStartOf(QDate date);

    QDate date() const { return m_date; }
    QDate weekStart() const { return m_weekStart; }
    QString heading() const;
    const TeacherProfile &profile() const { return m_profile; }
    QString login() const { return m_profile.login; }
    bool weekShown() const { return m_weekShown; }
    QString switchText() const;
    // The week's lessons; each view carries "onDay", true for the reminder's day.
    TeacherPendingList *lessons() const { return m_lessons; }
    // The week has lessons but none on the reminder's day (shown while only the day is).
    bool dayEmpty() const;
    TeacherOfflineBannerController *banner() const { return m_banner; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }

    // A newer reminder on the same page: its profile and day, the day alone, a fresh load.
    void show(TeacherProfile profile, QDate date);
    // A new load of the same week.
    Q_INVOKABLE void refresh();
    // The day alone or the whole week.
    Q_INVOKABLE void switchRange();

Q_SIGNALS:
    void changed();

private:
    void load();

    std::shared_ptr<TeacherRepository> m_repository;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherProfile m_profile;
    QDate m_date;
    QDate m_weekStart;
    bool m_weekShown = false;
    TeacherPendingList *m_lessons = nullptr;
    TeacherOfflineBannerController *m_banner = nullptr;
};

} // namespace kelmor::teacher
