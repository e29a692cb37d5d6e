#pragma once

#include "core/state/provider_container.h"

#include <QObject>

namespace kelmor {

// Tells the student side when the teacher side has the user's attention: a teacher
// route is open, or a teacher reminder waits to be opened. Listeners hear every
// registration, removal, request and take.
class TeacherNotificationNavigation : public QObject {
    Q_OBJECT
public:
    explicit TeacherNotificationNavigation(QObject *parent = nullptr);

    bool hasTeacherRoute() const { return m_routes > 0; }
    bool hasPendingRequest() const { return m_pendingRequest; }
    bool hasTeacherIntent() const { return hasTeacherRoute() || m_pendingRequest; }

    void registerRoute();
    void unregisterRoute();
    // A teacher reminder arrived and waits to be opened.
    void request();
    // The waiting reminder was opened.
    void take();

Q_SIGNALS:
    void changed();

private:
    int m_routes = 0;
    bool m_pendingRequest = false;
};

// The navigation of the teacher notification host around the root navigator.
extern const state::Provider<TeacherNotificationNavigation> teacherNotificationNavigationProvider;

} // namespace kelmor
