#pragma once

#include "core/auth/student_session_route.h"
#include "core/state/provider_container.h"
#include "features/mfc/mfc_repository.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class SnackBars;

// The logic of MfcServiceFormScreen: a service's form, loaded once when the page opens,
// the values the student enters, and one draft per visit. Fields are checked only when
// saving or sending. Once the draft exists its fields no longer change: what was saved is
// what a send sends, and a send that failed after the draft was made sends that same
// draft again. After a successful send nothing more is sent from the page.
class MfcServiceFormController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The service form's controller comes with its page")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    // "loading", "error" or "data".
    Q_PROPERTY(QString status READ status NOTIFY formChanged)
    Q_PROPERTY(QString error READ error NOTIFY formChanged)
    // One map per field, in form order: {id, name, tooltip, required, kind, choices, notice};
    // kind is "text", "multiline", "number", "date", "choice", "several" or "unsupported".
    Q_PROPERTY(QVariantList fields READ fields NOTIFY formChanged)
    // The form holds a field no draft may be saved with.
    Q_PROPERTY(bool blocked READ blocked NOTIFY formChanged)
    // Entered values by field id: a text, or a list of chosen ids.
    Q_PROPERTY(QVariantMap values READ values NOTIFY valuesChanged)
    // The check's message by field id, after a save or a send.
    Q_PROPERTY(QVariantMap errors READ errors NOTIFY valuesChanged)
    Q_PROPERTY(QString draftId READ draftId NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool sent READ sent NOTIFY stateChanged)

public:
    struct Dependencies {
        std::shared_ptr<MfcRepository> repository;
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<SnackBars> snackBars;
    };

    MfcServiceFormController(Dependencies dependencies, MfcService service, QObject *parent = nullptr);
    ~MfcServiceFormController() override;

    // Pushes the service's form with a new controller onto the navigator.
    static bool open(state::ProviderContainer &container, const MfcService &service);

    StudentSessionRoute *route() const { return m_route; }
    QString title() const { return m_service.name; }
    QString status() const { return m_status; }
    QString error() const { return m_error; }
    QVariantList fields() const;
    bool blocked() const { return m_form && m_form->hasUnfillableField(); }
    QVariantMap values() const;
    QVariantMap errors() const { return m_errors; }
    QString draftId() const { return m_draftId; }
    bool busy() const { return m_busy; }
    bool sent() const { return m_sent; }

    // The field's text (text, number and date fields) or chosen id (a list).
    Q_INVOKABLE void setText(const QString &fieldId, const QString &text);
    // The date field's day, kept as "yyyy-MM-dd".
    Q_INVOKABLE void setDate(const QString &fieldId, int year, int month, int day);
    // Ticks or unticks a choice of a field of several choices.
    Q_INVOKABLE void setChosen(const QString &fieldId, const QString &choiceId, bool chosen);
    // "Сохранить черновик" (false) and "Отправить" (true): checks the fields, refuses a form
    // with a field it cannot fill, and for a send asks first (confirmSendRequested).
    Q_INVOKABLE void save(bool send);
    // The send the student confirmed.
    Q_INVOKABLE void confirmSend();

Q_SIGNALS:
    void formChanged();
    void valuesChanged();
    void stateChanged();
    void confirmSendRequested();

private:
    static QCoro::Task<> loadForm(QPointer<MfcServiceFormController> self, std::shared_ptr<MfcRepository> repository,
                                  MfcService service);
    static QCoro::Task<> run(QPointer<MfcServiceFormController> self, bool send);
    bool check();
    void showMessage(const QString &text, bool failure);

    Dependencies m_deps;
    MfcService m_service;
    StudentSessionRoute *m_route = nullptr;
    QString m_status = QStringLiteral("loading");
    QString m_error;
    std::optional<MfcForm> m_form;
    MfcValues m_values;
    QVariantMap m_errors;
    QString m_draftId;
    bool m_busy = false;
    bool m_sent = false;
};

} // namespace kelmor
