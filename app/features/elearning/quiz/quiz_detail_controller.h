#pragma once
// The logic of QuizDetailScreen: one quiz's settings, the access rules' refusals, the
// student's attempts and the main button that starts, continues or sends an attempt after
// the preflight form. Everything is read again when an attempt or summary page it opened
// closes. Bound to the session it was opened in, as the pages it opens are.

#include "core/async/deferred.h"
#include "core/auth/session_scope.h"
#include "core/auth/student_session_route.h"
#include "core/state/provider_container.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/elearning/quiz/moodle_quiz_models.h"
#include "features/elearning/quiz/quiz_screen_texts.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class ElearningApiClient;
class Navigator;
class SnackBars;

// The student's courses of a classification, whose quiz lists the page searches for its
// quiz: the courses' room reads them (CourseApi::getEnrolledCourses), and the composition
// hands the read in (installSectionLinks); by default there are none.
struct QuizCourseList {
    std::function<QCoro::Task<MoodleResult<QList<Course>>>(ElearningApiClient &client, QString classification)> read;
};
extern const state::Provider<QuizCourseList> quizCourseListProvider;

class QuizDetailController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quiz page's controller comes with its page")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(QString quizName READ quizName CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // [{label, value}] of the settings card.
    Q_PROPERTY(QVariantList infoRows READ infoRows NOTIFY changed)
    Q_PROPERTY(QString reasonsText READ reasonsText NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    // [{title, finished, lines: [text], status}] in Moodle's order; a finished attempt whose
    // mark is not shown has an empty status.
    Q_PROPERTY(QVariantList attempts READ attempts NOTIFY changed)
    // The preflight form while it is asked: {title, timeText, asksPassword, acceptText}, else {}.
    Q_PROPERTY(QVariantMap preflight READ preflight NOTIFY preflightChanged)
    // While the page shows the copy its last load saved (for this student): when it was
    // saved and whether the site is being asked or did not answer; "" otherwise.
    Q_PROPERTY(QString copyNotice READ copyNotice NOTIFY changed)
    Q_PROPERTY(bool copyRefreshing READ copyRefreshing NOTIFY changed)

public:
    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<ElearningApiClient> client;
        std::shared_ptr<SnackBars> snackBars;
        QPointer<state::ProviderContainer> container;
        // The student's courses (QuizCourseList).
        std::function<QCoro::Task<MoodleResult<QList<Course>>>(ElearningApiClient &client, QString classification)>
            courses;
    };

    // `session`: the session the page belongs to; the current one when nothing is passed.
    QuizDetailController(Dependencies dependencies, qint64 quizId, QString quizName,
                         std::optional<SessionSnapshot> session = std::nullopt, QObject *parent = nullptr);
    ~QuizDetailController() override;

    // Pushes the quiz's page for the current session.
    static bool open(state::ProviderContainer &container, qint64 quizId, const QString &quizName);

    StudentSessionRoute *route() const { return m_route; }
    QString quizName() const { return m_quizName; }
    bool loading() const { return m_loading; }
    QString errorText() const { return m_error; }
    QVariantList infoRows() const;
    QString reasonsText() const;
    QString buttonLabel() const;
    bool buttonEnabled() const;
    QVariantList attempts() const;
    QVariantMap preflight() const { return m_preflight; }
    QString copyNotice() const;
    bool copyRefreshing() const { return m_copyRefreshing; }
    const std::optional<MoodleQuiz> &quiz() const { return m_quiz; }

    // The key of the page's saved copy in the student's Moodle metadata.
    static QString copyKey(qint64 quizId);

    Q_INVOKABLE void reload();
    Q_INVOKABLE void startOrContinue();
    // The form's main button: an error text for the field, or "" when the form is closed
    // and the attempt opens.
    Q_INVOKABLE QString acceptPreflight(const QString &password);
    Q_INVOKABLE void cancelPreflight();
    Q_INVOKABLE void openAttempt(int index);

    // How many times the page has been loaded (for the views that follow the reloads).
    int loads() const { return m_loadCount; }

Q_SIGNALS:
    void changed();
    void preflightChanged();

private:
    static QCoro::Task<void> load(QPointer<QuizDetailController> self);
    static QCoro::Task<void> proceed(QPointer<QuizDetailController> self, QuizPreflightData preflight);
    static QCoro::Task<void> reloadAfter(QPointer<QuizDetailController> self, async::Deferred<QVariant> finished);
    QuizEntryMode mode() const;
    qint64 submissionDeadline(const QuizAttempt &attempt) const;
    QString attemptMark(const QuizAttempt &attempt) const;
    void refuse(const QString &text);
    // Shows the saved copy; false when it cannot be read.
    bool showCopy(const Json &data, const DateTime &savedAt);
    Json copyOfShown() const;
    // The session ended: the preflight form goes with the content.
    void routeEnded();

    Dependencies m_deps;
    qint64 m_quizId = 0;
    QString m_quizName;
    StudentSessionRoute *m_route;
    bool m_loading = true;
    QString m_error;
    std::optional<MoodleQuiz> m_quiz;
    QList<QuizAttempt> m_attempts;
    std::optional<double> m_bestGrade;
    std::optional<QuizAccessInformation> m_access;
    QVariantMap m_preflight;
    bool m_shown = false; // something (the site's answer or the copy) is on the page
    std::optional<DateTime> m_copySavedAt; // the page shows the saved copy
    bool m_copyRefreshing = false;
    quint64 m_run = 0;
    int m_loadCount = 0;
};

} // namespace kelmor
