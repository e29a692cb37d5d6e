#pragma once

// "История изменений": the change history of one attendance session in pages of 50, in the
// order the server gives them, each further page starting before the last one read.

#include "core/attendance/attendance_api.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace kelmor::teacher {

// The card's title for an event's action.
QString attendanceAuditTitle(const QString &action);
// A status name as the screens show it: the label of the status of that name, else the
// name as received.
QString attendanceStatusText(const QString &name);
// The event's moment in local time: the medium date of the Russian locale, " · ", HH:mm.
QString attendanceAuditMoment(const DateTime &moment);

class TeacherAttendanceAuditController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherAttendanceAuditController::open")
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantList events READ events NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool hasEarlier READ hasEarlier NOTIFY changed)

public:
    static inline const QString kFailure =
        QStringLiteral("История недоступна. Проверьте подключение и права на журнал.");

    TeacherAttendanceAuditController(state::ProviderContainer &container, std::shared_ptr<AttendanceApi> api,
                                     qint64 sessionId, bool demo, QObject *parent = nullptr);

    // Pushes the history of session `sessionId`; the repository is borrowed. The controller,
    // owned by the route, or null when the page could not be pushed.
    static TeacherAttendanceAuditController *open(state::ProviderContainer &container,
                                                  std::shared_ptr<TeacherRepository> repository, qint64 sessionId);

    TeacherAppearance *appearance() const { return m_appearance.get(); }
    bool demo() const { return m_demo; }
    QString heading() const { return QStringLiteral("Занятие № ") + QString::number(m_sessionId); }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    QVariantList events() const;
    bool empty() const { return m_events.empty() && !m_busy && m_error.isEmpty(); }
    bool hasEarlier() const { return m_nextBeforeId > 0; }

    const std::vector<AttendanceAudit> &auditEvents() const { return m_events; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void loadEarlier();
    QCoro::Task<> loadNow(bool more);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> read(QPointer<TeacherAttendanceAuditController> self, std::shared_ptr<AttendanceApi> api,
                              qint64 sessionId, qint64 beforeId, bool more);

    std::shared_ptr<AttendanceApi> m_api;
    std::shared_ptr<TeacherAppearance> m_appearance;
    qint64 m_sessionId = 0;
    bool m_demo = false;
    std::vector<AttendanceAudit> m_events;
    qint64 m_nextBeforeId = 0;
    bool m_busy = false;
    QString m_error;
};

} // namespace kelmor::teacher
