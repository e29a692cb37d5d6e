#pragma once

// The teacher's home: four sections ("Сегодня", "Расписание", "Курсы", "Настройки") around
// the repository the entry screen lends it. It reads the week, the exams and the courses,
// refreshes on demand, and every minute while the window is in front sends the queued
// attendance and refreshes the saved copies; it switches the staff profiles, holds the
// favourite courses and the reminder switch, and opens the timetable of a lesson reminder.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/domain/teacher_agenda_prefetch.h"
#include "teacher_app/domain/teacher_reminders.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/kit/teacher_pending_list.h"
#include "teacher_app/presentation/kit/teacher_version.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"
#include "teacher_app/presentation/tools/teacher_preparation.h"
#include "teacher_app/presentation/workspace/teacher_agenda_panel.h"
#include "teacher_app/presentation/workspace/teacher_notification_navigation.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kelmor {
class AppLifecycle;
class SnackBars;
} // namespace kelmor

namespace kelmor::teacher {

using CoursesRead = async::SharedTask<TeacherResult<std::vector<TeacherCourse>>>;
using LessonsRead = async::SharedTask<TeacherResult<std::vector<TeacherLesson>>>;

// The year the study year holding `day` began in: from September the day's own year.
int workspaceStudyYear(QDate day);
// Favourites first, then the full names compared code unit by code unit (no locale).
std::vector<TeacherCourse> orderedWorkspaceCourses(std::vector<TeacherCourse> courses, const std::set<qint64> &favourites);
// The schedule's filter: `day` 1 (Monday) to 7, or 0 for the whole week; the search text
// is trimmed and looked for, lower-cased, in the title, the kind and the room.
bool workspaceLessonPasses(const TeacherLesson &lesson, int day, const QString &search);
// The courses section's filter over the full and the short name.
bool workspaceCoursePasses(const TeacherCourse &course, const QString &search, bool onlyFavourites,
                           const std::set<qint64> &favourites);

class TeacherNotificationTimetableController;

class TeacherWorkspaceController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherWorkspaceController::open")
    Q_PROPERTY(int section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(kelmor::teacher::TeacherAgendaPanelState *agenda READ agenda NOTIFY agendaChanged)
    Q_PROPERTY(bool agendaShown READ agendaShown NOTIFY agendaChanged)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(bool offline READ offline CONSTANT)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString accountLine READ accountLine NOTIFY changed)
    Q_PROPERTY(QStringList profileLabels READ profileLabels CONSTANT)
    Q_PROPERTY(int profileIndex READ profileIndex NOTIFY changed)
    Q_PROPERTY(QString weekTitle READ weekTitle NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *lessons READ lessons NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *exams READ exams NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *courses READ courses NOTIFY changed)
    Q_PROPERTY(QVariantList shownLessons READ shownLessons NOTIFY changed)
    Q_PROPERTY(QVariantList shownCourses READ shownCourses NOTIFY changed)
    Q_PROPERTY(QVariantList todayCourses READ todayCourses NOTIFY changed)
    Q_PROPERTY(int dayFilter READ dayFilter WRITE setDayFilter NOTIFY changed)
    Q_PROPERTY(QString lessonSearch READ lessonSearch WRITE setLessonSearch NOTIFY changed)
    Q_PROPERTY(QString courseSearch READ courseSearch WRITE setCourseSearch NOTIFY changed)
    Q_PROPERTY(bool onlyFavourites READ onlyFavourites WRITE setOnlyFavourites NOTIFY changed)
    Q_PROPERTY(QVariantList favourites READ favouriteList NOTIFY changed)
    Q_PROPERTY(bool starsEnabled READ starsEnabled NOTIFY changed)
    Q_PROPERTY(bool remindersEnabled READ remindersEnabled NOTIFY changed)
    Q_PROPERTY(bool reminderSwitchEnabled READ reminderSwitchEnabled NOTIFY changed)
    Q_PROPERTY(QString reminderSubtitle READ reminderSubtitle NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(bool canConnectMoodle READ canConnectMoodle NOTIFY changed)
    Q_PROPERTY(bool moodleConnected READ moodleConnected NOTIFY changed)
    Q_PROPERTY(bool moodleCardShown READ moodleCardShown NOTIFY changed)
    Q_PROPERTY(QString moodleCardText READ moodleCardText NOTIFY changed)
    Q_PROPERTY(QString moodleNotice READ moodleNotice NOTIFY changed)
    Q_PROPERTY(QVariantList capabilities READ capabilities NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherVersionController *version READ version CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherPrepareScheduleController *preparation READ preparation CONSTANT)
    Q_PROPERTY(bool preparationShown READ preparationShown NOTIFY changed)
    Q_PROPERTY(kelmor::SnackBars *snackBars READ snackBars CONSTANT)

public:
    static inline const QString kDefaultReminderText =
        QStringLiteral("За 15 минут. Работают без интернета по сохранённому расписанию.");
    static inline const QString kRemindersRefused =
        QStringLiteral("Напоминания доступны в приложении для Android и iPhone.");
    static inline const QString kRemindersFailed = QStringLiteral("Не удалось настроить напоминания. Попробуйте ещё раз.");
    static inline const QString kRefreshFailed =
        QStringLiteral("Не удалось обновить напоминания. Прежние напоминания сохранены.");
    static inline const QString kFavouritesNotKept =
        QStringLiteral("Избранное изменено, но сохранить его на устройстве не удалось.");
    static inline const QString kMoodleConnected = QStringLiteral("Электронные курсы подключены.");
    static inline const QString kDefaultMoodleText =
        QStringLiteral("Подключите электронные курсы в приложении. Расписание уже доступно.");
    static inline const QString kOtherAccountReminder =
        QStringLiteral("Это напоминание относится к другому аккаунту. Откройте кабинет нужного преподавателя.");

    // `profiles` holds at least one; the first is shown until the user switches.
    TeacherWorkspaceController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                               QList<TeacherProfile> profiles, QObject *parent = nullptr);
    ~TeacherWorkspaceController() override;

    // Pushes the workspace over the repository the caller owns (and disposes once the
    // route has finished); nothing without a profile or when the page cannot be made.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                QList<TeacherProfile> profiles);

    // What the workspace does as it starts: listens, loads, reads the preferences, follows
    // the window and starts the minute work (one run on the next turn).
    void start();

    int section() const { return m_section; }
    void setSection(int section);
    bool demo() const { return m_repository->isDemo(); }
    bool offline() const { return m_offline != nullptr; }
    QString displayName() const { return m_repository->displayName(); }
    QString accountLine() const;
    QStringList profileLabels() const;
    int profileIndex() const { return m_profileIndex; }
    const TeacherProfile &profile() const { return m_profiles.at(m_profileIndex); }
    QDate selectedWeek() const { return m_selectedWeek; }
    QDate todayWeek() const { return m_todayWeek; }
    int examYear() const { return m_examYear; }
    QString weekTitle() const;
    TeacherPendingList *lessons() const { return m_lessons; }
    TeacherPendingList *exams() const { return m_exams; }
    TeacherPendingList *courses() const { return m_courses; }
    QVariantList shownLessons() const;
    QVariantList shownCourses() const;
    QVariantList todayCourses() const;
    int dayFilter() const { return m_dayFilter; }
    void setDayFilter(int day);
    QString lessonSearch() const { return m_lessonSearch; }
    void setLessonSearch(const QString &text);
    QString courseSearch() const { return m_courseSearch; }
    void setCourseSearch(const QString &text);
    bool onlyFavourites() const { return m_onlyFavourites; }
    void setOnlyFavourites(bool value);
    const std::set<qint64> &favourites() const { return m_favourites; }
    QVariantList favouriteList() const;
    // The stars wait for the profile's stored favourites, so a toggle never saves a set
    // built without them.
    bool starsEnabled() const { return m_favouritesRead; }
    bool remindersEnabled() const { return m_remindersEnabled; }
    bool remindersBusy() const { return m_remindersBusy; }
    bool reminderSwitchEnabled() const { return !m_remindersBusy && !demo(); }
    QString reminderSubtitle() const { return m_reminderStatus.value_or(kDefaultReminderText); }
    const std::optional<QString> &reminderStatus() const { return m_reminderStatus; }
    bool refreshing() const { return m_refreshing > 0; }
    bool canConnectMoodle() const;
    bool moodleConnected() const { return m_repository->moodleConnected(); }
    bool moodleCardShown() const { return !demo() && !moodleConnected(); }
    QString moodleNotice() const { return m_repository->moodleNotice().value_or(QString()); }
    QString moodleCardText() const { return m_repository->moodleNotice().value_or(kDefaultMoodleText); }
    // One map per capability row: "label", "supported", "subtitle".
    QVariantList capabilities() const;
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }
    TeacherVersionController *version() const { return m_version; }
    // The four weeks' preparation; null unless the repository is the offline one, shown
    // with the advanced tools.
    TeacherPrepareScheduleController *preparation() const { return m_preparation; }
    bool preparationShown() const;
    SnackBars *snackBars() const { return m_snackBars.get(); }
    // Runs of the minute work that reached the maintenance.
    int maintenanceRuns() const { return m_maintenanceRuns; }

    // The reads of the last load, once: none until the next load.
    std::optional<TeacherAgendaPrefetch> agendaPrefetch();

    // The seven-day agenda of Today: made when the section shows (with the last load's
    // reads), gone when it is left; null meanwhile.
    TeacherAgendaPanelState *agenda() const { return m_agenda; }
    bool agendaShown() const { return m_agenda && !m_agendaLeaving; }
    Q_INVOKABLE void showAgenda(bool shown);

    // Holds every preferences read until the task it makes completes; none reads at once.
    void setPreferencesGate(std::function<QCoro::Task<>()> gate) { m_preferencesGate = std::move(gate); }

    Q_INVOKABLE void previousWeek();
    Q_INVOKABLE void nextWeek();
    Q_INVOKABLE void currentWeek();
    // "Обновить данные": the four reads again, nothing else.
    Q_INVOKABLE void reload();
    // Pull, F5 and "Обновить": the network is tried again for the reads.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE bool isFavourite(qint64 courseId) const { return m_favourites.count(courseId) > 0; }
    Q_INVOKABLE void toggleFavourite(qint64 courseId);
    Q_INVOKABLE void configureReminders(bool value);
    Q_INVOKABLE void chooseProfile(int index);
    Q_INVOKABLE void openCourse(const QVariantMap &course);
    Q_INVOKABLE void openAttendance(const QVariantMap &course);
    Q_INVOKABLE void openStorage();
    Q_INVOKABLE void openDiagnostics();
    Q_INVOKABLE void connectMoodle();
    Q_INVOKABLE void chooseAdvancedTools(bool value);
    // "Закрыть кабинет": the workspace's route goes; the entry below disposes the repository.
    Q_INVOKABLE void close();

    // What the actions run, for callers that wait.
    QCoro::Task<> refreshWorkspace();
    QCoro::Task<> retryQueued();
    QCoro::Task<> configureRemindersNow(bool value);
    QCoro::Task<> toggleFavouriteNow(qint64 courseId);
    QCoro::Task<> loadPreferences();
    QCoro::Task<> connectMoodleNow();

    // Lesson reminders: the workspace registers with the routing object as a workspace
    // (active while its route is on the navigator, or while it lives when it has none) and
    // takes a waiting request after the next frame, now and on every change of the routing.
    void takeReminderRequests();
    // The reminder timetable this workspace opened, while it is on the navigator.
    std::optional<Navigator::RouteId> reminderRoute() const;

Q_SIGNALS:
    void changed();
    void sectionChanged();
    void agendaChanged();

private:
    void load();
    void setRoute(Navigator::RouteId id) { m_route = id; }
    // The workspace's route is on the navigator (covered or not); without a route, true.
    bool isShown() const;
    // A change of the routing: a waiting request is taken after the next frame.
    void notificationChanged();
    // Takes the waiting request and opens, updates or refuses its timetable.
    void openReminder();
    QDate calendarToday() const;
    // The courses read, in the repository's order; none until the read has finished.
    std::vector<TeacherCourse> courseList() const;
    TeacherPreferences preferences() const;
    // The course screen and the attendance screen, by name until they land.
    void pushCourseScreen(const QVariantMap &course);
    void pushAttendanceScreen(const QVariantMap &course);
    // The Moodle connection screen; true when it connected.
    QCoro::Task<bool> runMoodleConnection();

    static QCoro::Task<> runRetry(QPointer<TeacherWorkspaceController> self);
    static QCoro::Task<> runReminders(QPointer<TeacherWorkspaceController> self, bool value);
    static QCoro::Task<> runPreferences(QPointer<TeacherWorkspaceController> self);
    static QCoro::Task<> runToggle(QPointer<TeacherWorkspaceController> self, std::set<qint64> favourites);
    static QCoro::Task<> runRefresh(QPointer<TeacherWorkspaceController> self);
    static QCoro::Task<> runProfileSwitch(QPointer<TeacherWorkspaceController> self,
                                          std::shared_ptr<TeacherReminders> reminders);
    static QCoro::Task<> runMoodle(QPointer<TeacherWorkspaceController> self);
    // The diagnostics screen's connect action: the connection flow, over when it is.
    static QCoro::Task<bool> connectFromDiagnostics(QPointer<TeacherWorkspaceController> self);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    OfflineTeacherRepository::Pointer m_offline;
    std::vector<TeacherProfile> m_profiles;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    std::shared_ptr<TeacherReminders> m_reminders;
    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<TeacherAppearance> m_appearance;
    std::shared_ptr<SnackBars> m_snackBars;
    TeacherOfflineBannerController *m_banner = nullptr;
    TeacherVersionController *m_version = nullptr;
    TeacherPrepareScheduleController *m_preparation = nullptr;
    std::optional<Navigator::RouteId> m_route;
    TimerHandle m_minute;
    bool m_started = false;

    int m_section = 0;
    int m_profileIndex = 0;
    QPointer<TeacherAgendaPanelState> m_agenda;
    bool m_agendaLeaving = false;
    QDate m_selectedWeek;
    QDate m_todayWeek;
    int m_examYear = 0;
    std::optional<LessonsRead> m_lessonsRead;
    std::optional<LessonsRead> m_todayRead;
    std::optional<LessonsRead> m_examsRead;
    std::optional<CoursesRead> m_coursesRead;
    TeacherPendingList *m_lessons = nullptr;
    TeacherPendingList *m_exams = nullptr;
    TeacherPendingList *m_courses = nullptr;
    bool m_prefetchAvailable = false;

    int m_dayFilter = 0;
    QString m_lessonSearch;
    QString m_courseSearch;
    bool m_onlyFavourites = false;
    std::set<qint64> m_favourites;
    qint64 m_favouritesRevision = 0;
    bool m_favouritesRead = false;
    std::function<QCoro::Task<>()> m_preferencesGate;

    bool m_remindersEnabled = false;
    bool m_remindersBusy = false;
    std::optional<QString> m_reminderStatus;
    int m_refreshing = 0;
    int m_maintenanceRuns = 0;

    std::shared_ptr<Navigator> m_navigator;
    std::shared_ptr<TeacherNotificationNavigation> m_routing;
    TeacherNotificationNavigation::Registration m_registration;
    bool m_notificationScheduled = false;
    std::optional<Navigator::RouteId> m_reminderRoute;
    QPointer<TeacherNotificationTimetableController> m_reminder;
};

} // namespace kelmor::teacher
