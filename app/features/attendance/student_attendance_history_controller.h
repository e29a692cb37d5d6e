#pragma once

#include "core/attendance/attendance_api.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor {

class Navigator;

// The logic of StudentAttendanceHistoryScreen: the student's own marks, one card per
// session, read page by page. A page that holds anything but the student's own mark, or a
// session code, is refused whole. A refresh starts again from the newest page and, when it
// succeeds, replaces the list; a failure keeps what is shown.
class StudentAttendanceHistoryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The attendance history's controller comes with its page")
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(QString introLine READ introLine CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // Each card: id, course, line, group, status, comment.
    Q_PROPERTY(QVariantList sessions READ sessions NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(QString savedLine READ savedLine NOTIFY changed)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY changed)

public:
    static const QString kLoadFailed;

    StudentAttendanceHistoryController(AttendanceApi api, bool demo, QObject *parent = nullptr);
    ~StudentAttendanceHistoryController() override;

    // Pushes the history route with a controller of its own over `api`.
    static void open(Navigator &navigator, AttendanceApi api, bool demo);

    bool demo() const { return m_demo; }
    QString introLine() const;
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    QVariantList sessions() const;
    bool hasMore() const { return m_nextBeforeId > 0; }
    QString savedLine() const;
    // No sessions after a load that succeeded, nothing loading and no error.
    bool showsEmpty() const;
    const std::vector<AttendanceSession> &sessionList() const { return m_sessions; }

    // The newest page (`more` false) or the next older one; nothing while a page loads.
    Q_INVOKABLE void load(bool more = false);
    // The same, for a caller that waits for its end.
    QCoro::Task<> loadPage(bool more = false);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<AttendanceApi> m_api;
    bool m_demo = false;
    std::vector<AttendanceSession> m_sessions;
    bool m_busy = false;
    bool m_loaded = false;
    QString m_error;
    qint64 m_nextBeforeId = 0;
    std::optional<DateTime> m_savedAt;
};

} // namespace kelmor
