/*
 * Turns the reason carried by each focus event into two properties, the last reason and a
 * keyboard-only focus flag, which both event handlers set through one shared update.
 */
#include "features/auth/login_control.h"

#include <QFocusEvent>

namespace kelmor {

LoginControl::LoginControl(QQuickItem *parent)
    : QQuickItem(parent)
{
}

bool LoginControl::isKeyboardReason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

void LoginControl::updateFocus(Qt::FocusReason reason, bool visual)
{
    // Each signal fires only on a real change. The reason goes first, so a handler of
    // focusReasonChanged() still reads the old visualFocus().
    if (reason != m_focusReason) {
        m_focusReason = reason;
        Q_EMIT focusReasonChanged();
    }
    if (visual != m_visualFocus) {
        m_visualFocus = visual;
        Q_EMIT visualFocusChanged();
    }
}

void LoginControl::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    updateFocus(event->reason(), isKeyboardReason(event->reason()));
}

void LoginControl::focusOutEvent(QFocusEvent *event)
{
    QQuickItem::focusOutEvent(event);
    // The reason it had stays; only the ring goes.
    updateFocus(m_focusReason, false);
}

} // namespace kelmor
