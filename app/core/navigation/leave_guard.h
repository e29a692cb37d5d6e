#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kelmor {

// What a page of the root navigator says before it is left by the back action (Escape,
// the back key, a back button: Navigator::maybePop). The page names it as its
// "leaveGuard" property:
//
//     property LeaveGuard leaveGuard: LeaveGuard {
//         active: page.dirty
//         onLeaveRequested: closeDialog.open()   // its buttons call allow() or refuse()
//     }
//
// While `active` is false the page is left at once. While it is true, leaving asks:
// `leaveRequested` is emitted and the page stays until the answer; allow() lets it go,
// refuse() keeps it. A back action while a question is open asks nothing more.
class LeaveGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)

public:
    explicit LeaveGuard(QObject *parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool active);
    // A question is open: leaving was asked and not answered yet.
    bool asking() const { return bool(m_leave); }

    // Asks (once) whether the page may be left; `leave` runs when allow() answers,
    // unless `context` has gone by then.
    void ask(QObject *context, std::function<void()> leave);

    // The answers. Without an open question they do nothing.
    Q_INVOKABLE void allow();
    Q_INVOKABLE void refuse();

Q_SIGNALS:
    void activeChanged();
    void askingChanged();
    void leaveRequested();

private:
    bool m_active = false;
    QPointer<QObject> m_context;
    std::function<void()> m_leave;
};

} // namespace kelmor
