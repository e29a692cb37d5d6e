#pragma once
// The logic of QuizAttemptScreen over the attempt's QuizAttemptNotifier: the page's
// question cards with their inputs, the countdown chip, the page moves, the way to the
// summary and the dialog at time-up. The notifier outlives the page; the page is bound to
// the session it was opened in.

#include "core/async/deferred.h"
#include "core/auth/session_scope.h"
#include "core/auth/student_session_route.h"
#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "features/elearning/quiz/quiz_attempt_notifier.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kelmor {

class SnackBars;

// A cloze text cut into its pieces: [{kind: "text", text, plain} | {kind: "input" | "select",
// name}]. The paragraphs and spans around the gaps become blanks and its line breaks stay;
// a text piece is the rest made safe for a rich text (emphasis, superscripts and links
// kept, entities as written) and, as `plain`, the words it shows.
QVariantList clozePieces(const QString &text);

class QuizAttemptController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quiz attempt's controller comes with its page")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(QString quizName READ quizName CONSTANT)
    Q_PROPERTY(bool hasTimer READ hasTimer CONSTANT)
    Q_PROPERTY(QString timerText READ timerText NOTIFY changed)
    Q_PROPERTY(bool timerUrgent READ timerUrgent NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
    Q_PROPERTY(bool timeUp READ timeUp NOTIFY changed)
    // One card per question: {slot, kind, text, links: [{text, url}], field, value,
    // options: [{value, label}], rows: [{text, field, value}],
    // pieces: [{kind, text, name, value, options}], html}. `links` are the web links of the
    // text, in its order, for the keyboard.
    Q_PROPERTY(QVariantList questions READ questions NOTIFY changed)
    // The time-up dialog while shown: {text, submitted}, else {}.
    Q_PROPERTY(QVariantMap timeUpDialog READ timeUpDialog NOTIFY timeUpDialogChanged)

public:
    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<QuizAttemptNotifier> notifier;
        std::shared_ptr<SnackBars> snackBars;
        std::shared_ptr<Navigator> navigator;
        QPointer<state::ProviderContainer> container;
    };

    // `session`: the session the page belongs to; the current one when nothing is passed.
    QuizAttemptController(Dependencies dependencies, QuizAttemptFamilyParam key, QString quizName,
                          std::optional<SessionSnapshot> session = std::nullopt, QObject *parent = nullptr);
    ~QuizAttemptController() override;

    // Pushes the attempt's page for the opener's `session` (the current one when nothing is
    // passed); nothing opens once that session is over.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container, const QuizAttempt &attempt,
                                                const QString &quizName, qint64 timeLimit, qint64 submissionDeadline,
                                                const QuizPreflightData &preflight,
                                                std::optional<SessionSnapshot> session = std::nullopt);

    StudentSessionRoute *route() const { return m_route; }
    QString quizName() const { return m_quizName; }
    bool hasTimer() const { return m_key.timeLimit > 0; }
    QString timerText() const;
    bool timerUrgent() const;
    bool loading() const;
    QString errorText() const;
    bool canGoBack() const;
    bool canGoForward() const;
    bool timeUp() const;
    QVariantList questions() const;
    QVariantMap timeUpDialog() const { return m_dialog; }

    // A choice, sent at once.
    Q_INVOKABLE void choose(const QString &field, const QString &value);
    // Typed text, sent a moment after the last change.
    Q_INVOKABLE void type(const QString &field, const QString &text);
    // A link of a question's text, in the browser; only web addresses are opened.
    Q_INVOKABLE void openLink(const QString &url);
    Q_INVOKABLE void nextPage();
    Q_INVOKABLE void previousPage();
    Q_INVOKABLE void retry();
    // "Сдать тест".
    Q_INVOKABLE void finish();
    // The time-up dialog's buttons: "ОК"/"Закрыть", and "Повторить отправку".
    Q_INVOKABLE void closeTimeUp();
    Q_INVOKABLE void resubmit();

Q_SIGNALS:
    void changed();
    void timeUpDialogChanged();

private:
    static QCoro::Task<void> finishing(QPointer<QuizAttemptController> self, qint64 page);
    void stateChanged();
    // The session ended: the time-up dialog goes with the content.
    void routeEnded();
    // The page still takes the student's input: its session is the current one.
    bool takesInput() const;
    void closePage();

    Dependencies m_deps;
    QuizAttemptFamilyParam m_key;
    QString m_quizName;
    StudentSessionRoute *m_route;
    QuizSubmissionStatus m_lastStatus = QuizSubmissionStatus::idle;
    QVariantMap m_dialog;
    std::optional<Navigator::RouteId> m_routeId;
    bool m_finishing = false;
};

} // namespace kelmor
