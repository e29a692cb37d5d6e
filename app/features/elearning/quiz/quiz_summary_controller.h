#pragma once
// The logic of QuizSummaryScreen: Moodle's verdict on each question of an attempt, the
// deadline for sending and the final send. Its route finishes with true once Moodle
// confirmed the finish, with false when the student goes back to the questions. Bound to
// the session it was opened in.

#include "core/async/deferred.h"
#include "core/auth/session_scope.h"
#include "core/auth/student_session_route.h"
#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "features/elearning/quiz/moodle_quiz_models.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kelmor {

class ElearningApiClient;
class Preferences;
class SnackBars;

class QuizSummaryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The attempt summary's controller comes with its page")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(QString quizName READ quizName CONSTANT)
    Q_PROPERTY(QString attemptLine READ attemptLine CONSTANT)
    Q_PROPERTY(QString deadlineLine READ deadlineLine CONSTANT)
    Q_PROPERTY(bool deadlineUrgent READ deadlineUrgent CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // [{number, answered, status}].
    Q_PROPERTY(QVariantList questions READ questions NOTIFY changed)

public:
    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<ElearningApiClient> client;
        std::shared_ptr<Preferences> preferences;
        std::shared_ptr<SnackBars> snackBars;
        std::shared_ptr<Navigator> navigator;
    };

    // `session`: the session the page belongs to; the current one when nothing is passed.
    QuizSummaryController(Dependencies dependencies, QuizAttempt attempt, QString quizName, QuizPreflightData preflight,
                          qint64 submissionDeadline, std::optional<SessionSnapshot> session = std::nullopt,
                          QObject *parent = nullptr);
    ~QuizSummaryController() override;

    // Pushes the summary for the opener's `session` (the current one when nothing is passed).
    static std::optional<Navigator::Route> open(state::ProviderContainer &container, const QuizAttempt &attempt,
                                                const QString &quizName, const QuizPreflightData &preflight,
                                                qint64 submissionDeadline,
                                                std::optional<SessionSnapshot> session = std::nullopt);

    StudentSessionRoute *route() const { return m_route; }
    QString quizName() const { return m_quizName; }
    QString attemptLine() const;
    QString deadlineLine() const;
    bool deadlineUrgent() const { return m_attempt.state == u"overdue"; }
    bool loading() const { return m_loading; }
    QString errorText() const { return m_error; }
    QVariantList questions() const;

    Q_INVOKABLE void reload();
    // "Вернуться к тесту": the route finishes with false.
    Q_INVOKABLE void goBack();
    // The confirmed "Отправить всё".
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> load(QPointer<QuizSummaryController> self);
    static QCoro::Task<void> finish(QPointer<QuizSummaryController> self);
    void leave(bool finished);

    Dependencies m_deps;
    QuizAttempt m_attempt;
    QString m_quizName;
    StudentSessionRoute *m_route;
    QuizPreflightData m_preflight;
    qint64 m_deadline = 0;
    bool m_loading = true;
    QString m_error;
    QList<Json> m_questions;
    std::optional<Navigator::RouteId> m_routeId;
    quint64 m_run = 0;
};

} // namespace kelmor
