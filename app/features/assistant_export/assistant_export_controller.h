#pragma once

// The logic of AssistantExportScreen ("Данные для ассистента"): everything it shows comes
// from the run's ExportController, which it watches; it adds only its session binding, the
// confirmations, and the clipboard and browser steps with their snack messages.

#include "core/auth/student_session_route.h"
#include "core/state/provider_container.h"
#include "features/assistant_export/export_controller.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class Clipboard;
class SnackBars;
class UrlLauncher;

class AssistantExportController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The export screen's controller comes with the screen")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString userLabel READ userLabel NOTIFY changed)
    Q_PROPERTY(QString successText READ successText NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    Q_PROPERTY(QString problemText READ problemText NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString connectText READ connectText NOTIFY changed)
    Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY changed)
    // [{title, subtitle, checked}] in section order.
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(bool sectionsEnabled READ sectionsEnabled NOTIFY changed)
    Q_PROPERTY(bool missing READ missing NOTIFY changed)
    Q_PROPERTY(QString mainText READ mainText NOTIFY changed)
    Q_PROPERTY(bool mainEnabled READ mainEnabled NOTIFY changed)
    Q_PROPERTY(bool openEnabled READ openEnabled NOTIFY changed)
    Q_PROPERTY(bool copyEnabled READ copyEnabled NOTIFY changed)
    Q_PROPERTY(bool promptHint READ promptHint NOTIFY changed)
    Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY changed)
public:
    struct Dependencies {
        std::shared_ptr<ExportController> exporter;
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<Clipboard> clipboard;
        std::shared_ptr<UrlLauncher> launcher;
        std::shared_ptr<SnackBars> snackBars;

        static Dependencies read(state::ProviderContainer &container);
    };

    static const QString kCopied;
    static const QString kClipboardFailed;
    static const QString kOpenFailed;

    AssistantExportController(Dependencies dependencies, std::optional<SessionSnapshot> session,
                              QObject *parent = nullptr);
    ~AssistantExportController() override;

    // Pushes the screen for the current session.
    static bool open(state::ProviderContainer &container);

    StudentSessionRoute *route() const { return m_route; }
    bool busy() const;
    bool connected() const;
    QString headline() const;
    QString userLabel() const;
    QString successText() const;
    QString unavailableText() const;
    QString problemText() const;
    QString message() const;
    QString connectText() const;
    bool connectEnabled() const;
    QVariantList sections() const;
    bool sectionsEnabled() const;
    bool missing() const;
    QString mainText() const;
    bool mainEnabled() const;
    bool openEnabled() const;
    bool copyEnabled() const;
    bool promptHint() const;
    bool deleteEnabled() const;

    // The status card's filled button: restore after a network failure, else connect.
    Q_INVOKABLE void connectAccount();
    // "Сменить Google-аккаунт".
    Q_INVOKABLE void changeAccount();
    // The section row `index` turned on or off.
    Q_INVOKABLE void select(int index, bool on);
    // The main button when the document is not missing.
    Q_INVOKABLE void update();
    Q_INVOKABLE void disconnectSync();
    // A confirmation opens: the binding it is about is the one now.
    Q_INVOKABLE void rememberBinding();
    // The confirmation answered yes: acts only while the binding is the one remembered and
    // the session is still the page's.
    Q_INVOKABLE void confirmed(bool deleting);
    Q_INVOKABLE void copyPrompt();
    Q_INVOKABLE void openDocument();

Q_SIGNALS:
    void changed();

private:
    void showMessage(const QString &text);

    Dependencies m_deps;
    StudentSessionRoute *m_route;
    std::shared_ptr<const ExportBinding> m_remembered;
    bool m_remembering = false;
};

} // namespace kelmor
