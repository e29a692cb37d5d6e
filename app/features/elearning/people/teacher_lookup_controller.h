#pragma once

#include "core/auth/session_scope.h"
#include "core/auth/student_session_route.h"
#include "core/state/provider_container.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/elearning/people/moodle_user.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class ElearningApiClient;
class Scheduler;

// The logic of TeacherLookupScreen: a teacher's name as the timetable prints it turned
// into the teacher's Moodle account, whose profile then takes the lookup's place. Three
// stages, cheapest first: the contacts of the student's courses, the teachers of the
// visible courses, the site's user search by surname; only accounts whose name matches
// are kept. Of several, a pick remembered for the name ("teacher_choices") or the only
// account in use wins; otherwise the student picks, and the pick is remembered.
class TeacherLookupController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The lookup's controller comes with the screen")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(QString teacherName READ teacherName CONSTANT)
    // "running", "failed", "notFound", "opening" (one account, its profile comes) or "list".
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    // [{name, subtitle, avatar}] in the list's order.
    Q_PROPERTY(QVariantList accounts READ accountList NOTIFY changed)
public:
    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<ElearningApiClient> client;
        std::shared_ptr<Scheduler> scheduler;
        // The student's courses as the course bridge holds them; nothing when unavailable.
        std::function<QCoro::Task<std::optional<QList<Course>>>()> courses;
        // Puts the account's profile in the lookup's place.
        std::function<void(qint64 userId, SessionSnapshot session)> openProfile;
    };

    TeacherLookupController(Dependencies dependencies, QString teacherName, std::optional<SessionSnapshot> session,
                            QObject *parent = nullptr);
    ~TeacherLookupController() override;

    // Pushes the lookup of `teacherName` for the current session; nothing without one.
    static bool open(state::ProviderContainer &container, const QString &teacherName);

    StudentSessionRoute *route() const { return m_route; }
    QString teacherName() const { return m_name; }
    QString stage() const;
    const QList<MoodleUser> &accounts() const { return m_accounts; }
    QVariantList accountList() const;
    // Runs the search; the screen's first frame does, and "Повторить".
    Q_INVOKABLE void search();
    // The student's pick: remembered for the name, and its profile opens.
    Q_INVOKABLE void pick(int index);

Q_SIGNALS:
    void changed();

private:
    enum class Stage { idle, running, failed, done };

    static QCoro::Task<> run(QPointer<TeacherLookupController> self);
    static QCoro::Task<QList<MoodleUser>> find(QPointer<TeacherLookupController> self);
    // The bridge's courses, checked against the route's session.
    static QCoro::Task<std::optional<QList<Course>>> bridgeCourses(QPointer<TeacherLookupController> self);
    static QCoro::Task<QList<MoodleUser>> fromCourseContacts(QPointer<TeacherLookupController> self);
    static QCoro::Task<QList<MoodleUser>> fromCourseTeachers(QPointer<TeacherLookupController> self);
    static QCoro::Task<QList<MoodleUser>> fromUserSearch(QPointer<TeacherLookupController> self);
    static QCoro::Task<std::optional<qint64>> savedChoice(QPointer<TeacherLookupController> self);
    static QCoro::Task<QList<MoodleUser>> withProfiles(QPointer<TeacherLookupController> self, QList<MoodleUser> users);
    static QCoro::Task<> rememberChoice(std::shared_ptr<SessionScope> scope, std::shared_ptr<ElearningApiClient> client,
                                       SessionSnapshot session, QString name, std::optional<qint64> userId);
    // Throws StaleSessionException once the controller is gone or its session is not current.
    static void ensureCurrent(const QPointer<TeacherLookupController> &self);
    void openProfile(qint64 userId);

    Dependencies m_deps;
    QString m_name;
    StudentSessionRoute *m_route;
    Stage m_stage = Stage::idle;
    QList<MoodleUser> m_accounts;
    quint64 m_runs = 0;
};

} // namespace kelmor
