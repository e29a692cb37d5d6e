#pragma once

// "Код для группы": the check-in code of one open attendance session in large type, for the
// room. It counts down every second on the server's clock (the server time of the last read
// plus the monotonic time since), and re-reads the session every tenth second while it is
// the page on top and the application is in the foreground. It never closes the session.

#include "core/attendance/attendance_api.h"
#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {
class AppLifecycle;
}

namespace kelmor::teacher {

// The whole seconds from `serverNow` to `expires`, truncated toward zero and held within
// 0..600.
int projectionRemainingSeconds(const DateTime &expires, const DateTime &serverNow);
// "m:ss".
QString projectionCountdown(int seconds);

class TeacherProjectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherProjectionController::open")
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString group READ group NOTIFY changed)
    Q_PROPERTY(bool codeVisible READ codeVisible NOTIFY changed)
    Q_PROPERTY(QString number READ number NOTIFY changed)
    Q_PROPERTY(QStringList chips READ chips NOTIFY changed)
    Q_PROPERTY(QString countdown READ countdown NOTIFY changed)
    Q_PROPERTY(QString offText READ offText NOTIFY changed)
    Q_PROPERTY(QString confirmedLine READ confirmedLine NOTIFY changed)

public:
    static inline const QString kFailedText = QStringLiteral("Не удалось проверить занятие. Обновите данные.");
    static inline const QString kOverText = QStringLiteral("Приём отметок завершён");
    static constexpr int kLongestWindow = 600;
    static constexpr int kReadEvery = 10;

    TeacherProjectionController(state::ProviderContainer &container, std::shared_ptr<AttendanceApi> api,
                                AttendanceSession session, bool demo, QObject *parent = nullptr);
    ~TeacherProjectionController() override;

    // Pushes the projection of `session`; the repository is borrowed. The controller, owned
    // by the route, or null when the page could not be pushed.
    static TeacherProjectionController *open(state::ProviderContainer &container,
                                             std::shared_ptr<TeacherRepository> repository,
                                             const AttendanceSession &session);

    TeacherAppearance *appearance() const { return m_appearance.get(); }
    bool demo() const { return m_demo; }
    bool busy() const { return m_busy; }
    bool failed() const { return m_failed; }
    QString title() const { return m_session.title; }
    QString group() const;
    bool codeVisible() const;
    QString number() const;
    QStringList chips() const;
    QString countdown() const { return projectionCountdown(remainingSeconds()); }
    QString offText() const { return m_failed ? kFailedText : kOverText; }
    QString confirmedLine() const;

    // What the tests read.
    const AttendanceSession &currentSession() const { return m_session; }
    int remainingSeconds() const;
    int ticks() const { return m_ticks; }
    // Set by the route: the page is on top of the navigator.
    void setRoute(Navigator::RouteId route) { m_route = route; }

    Q_INVOKABLE void refresh();
    QCoro::Task<> refreshNow();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> read(QPointer<TeacherProjectionController> self, std::shared_ptr<AttendanceApi> api,
                              qint64 id);
    void tick();
    bool routeCurrent() const;
    void anchor(const std::optional<DateTime> &serverTime);

    std::shared_ptr<AttendanceApi> m_api;
    std::shared_ptr<TeacherAppearance> m_appearance;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    std::shared_ptr<Navigator> m_navigator;
    std::optional<Navigator::RouteId> m_route;
    AttendanceSession m_session;
    bool m_demo = false;
    // The server's clock at the last successful read, and the monotonic time it was taken.
    DateTime m_serverAnchor;
    Duration m_anchorElapsed{};
    bool m_busy = false;
    bool m_failed = false;
    int m_ticks = 0;
    TimerHandle m_tickTimer;
};

} // namespace kelmor::teacher
