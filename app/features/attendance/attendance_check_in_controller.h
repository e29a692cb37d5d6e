#pragma once

#include "core/attendance/attendance_api.h"
#include "core/attendance/attendance_invitation.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelmor {

class Clipboard;
class Navigator;

// The logic of AttendanceCheckInScreen: the student confirms presence at a class with the
// session number and the temporary code the teacher announced, or fills both from the
// invitation text the teacher shared. The page keeps nothing; the API it is given does
// the confirming. Nothing that finishes after the page has closed changes anything.
class AttendanceCheckInController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The check-in's controller comes with its page")
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString demoLine READ demoLine CONSTANT)
    Q_PROPERTY(QString sessionId READ sessionId WRITE setSessionId NOTIFY fieldsChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY fieldsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(bool confirmed READ confirmed NOTIFY stateChanged)
    Q_PROPERTY(QString confirmedTitle READ confirmedTitle NOTIFY stateChanged)
    Q_PROPERTY(QStringList confirmedLines READ confirmedLines NOTIFY stateChanged)

public:
    static const QString kInvalidInput;
    static const QString kNotConfirmed;
    static const QString kNoInvitation;
    static const QString kClipboardFailed;

    struct Dependencies {
        AttendanceApi api;
        bool demo = false;
        QString initialSessionId;
        QString initialCode;
        std::shared_ptr<Clipboard> clipboard;
        // Where the bar's history action pushes its page; none in a test of the controller alone.
        QPointer<Navigator> navigator;
    };

    explicit AttendanceCheckInController(Dependencies deps, QObject *parent = nullptr);
    ~AttendanceCheckInController() override;

    // Pushes the check-in route with a controller of its own over `api`.
    static void open(state::ProviderContainer &container, AttendanceApi api, bool demo, QString sessionId,
                     QString code);

    bool demo() const { return m_demo; }
    QString title() const;
    QString demoLine() const;
    QString sessionId() const { return m_sessionId; }
    QString code() const { return m_code; }
    void setSessionId(const QString &text);
    void setCode(const QString &text);
    bool busy() const { return m_busy; }
    QString message() const { return m_message; }
    bool confirmed() const { return m_confirmed.has_value(); }
    QString confirmedTitle() const;
    QStringList confirmedLines() const;

    // Confirms presence with the fields as they stand; does nothing while a confirmation runs.
    Q_INVOKABLE void submit();
    // The same, for a caller that waits for its end.
    QCoro::Task<> confirm();
    // Fills the fields from the invitation on the clipboard; nothing is sent.
    Q_INVOKABLE void paste();
    // Puts an invitation into both fields and says which session it names.
    void fillInvitation(const AttendanceInvitation &invitation);
    // Pushes the student's own history over the same API.
    Q_INVOKABLE void openHistory();

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();

private:
    std::shared_ptr<AttendanceApi> m_api;
    bool m_demo = false;
    std::shared_ptr<Clipboard> m_clipboard;
    QPointer<Navigator> m_navigator;
    QString m_sessionId;
    QString m_code;
    bool m_busy = false;
    QString m_message;
    std::optional<AttendanceSession> m_confirmed;
};

} // namespace kelmor
