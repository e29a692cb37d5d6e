#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kelmor {

// The base of the login screen's own controls, drawn with Qt Quick alone. It tells, as Qt
// Quick Controls' controls do, whether the keyboard reached it from the keyboard (Tab,
// Backtab, a shortcut): only then does a control show its focus ring; a click or a hand-over
// from code (forceActiveFocus() without a reason) shows none. Qt Quick's items do not say
// why they got the keyboard, so the reason is taken from the focus event here.
class LoginControl : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // Holds the keyboard and got it from the keyboard.
    Q_PROPERTY(bool visualFocus READ visualFocus NOTIFY visualFocusChanged)
    // Why it got the keyboard last (kept once it has lost it, for a control that gives
    // the keyboard back as it had it). Set while it holds the keyboard, it shows or hides
    // the ring as a focus for that reason would.
    Q_PROPERTY(Qt::FocusReason focusReason READ focusReason WRITE setFocusReason NOTIFY focusReasonChanged)

public:
    explicit LoginControl(QQuickItem *parent = nullptr);

    bool visualFocus() const { return m_visualFocus; }
    Qt::FocusReason focusReason() const { return m_focusReason; }
    void setFocusReason(Qt::FocusReason reason) { updateFocus(reason, hasActiveFocus() && isKeyboardReason(reason)); }
    static bool isKeyboardReason(Qt::FocusReason reason);

Q_SIGNALS:
    void visualFocusChanged();
    void focusReasonChanged();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void updateFocus(Qt::FocusReason reason, bool visual);

    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
    bool m_visualFocus = false;
};

} // namespace kelmor
