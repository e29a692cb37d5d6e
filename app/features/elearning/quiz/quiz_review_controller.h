#pragma once
// The logic of QuizReviewScreen: one finished attempt's times and grade, and each question
// with its outcome, its mark and the reviewed question as rich text. Bound to the session
// it was opened in.

#include "core/auth/session_scope.h"
#include "core/auth/student_session_route.h"
#include "core/state/provider_container.h"
#include "features/elearning/quiz/moodle_quiz_models.h"
#include "features/elearning/quiz/quiz_review_text.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kelmor {

class ElearningApiClient;

class QuizReviewController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quiz review's controller comes with its page")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(QString quizName READ quizName CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // [{label, value}] of the summary card; the last is the grade.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // [{slot, outcome ("correct", "incorrect", "partiallyCorrect", "neutral"), label, mark, html}].
    Q_PROPERTY(QVariantList questions READ questions NOTIFY changed)

public:
    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<ElearningApiClient> client;
    };

    // `session`: the session the page belongs to; the current one when nothing is passed.
    QuizReviewController(Dependencies dependencies, qint64 attemptId, QString quizName, std::optional<double> maxGrade,
                         std::optional<SessionSnapshot> session = std::nullopt, QObject *parent = nullptr);
    ~QuizReviewController() override;

    // `maxGrade` is the quiz's maximum, nothing when it is not known; the page belongs to the
    // opener's `session` (the current one when nothing is passed).
    static bool open(state::ProviderContainer &container, qint64 attemptId, const QString &quizName,
                     std::optional<double> maxGrade, std::optional<SessionSnapshot> session = std::nullopt);

    StudentSessionRoute *route() const { return m_route; }
    QString quizName() const { return m_quizName; }
    bool loading() const { return m_loading; }
    QString errorText() const { return m_error; }
    QVariantList rows() const;
    QVariantList questions() const;
    // The grade row's value.
    QString gradeText() const;

    Q_INVOKABLE void reload();
    // A question's HTML as rich text over the theme's two tints, with its answers' ticks
    // and crosses in the three inks.
    Q_INVOKABLE QString richText(const QString &html, const QColor &soft, const QColor &greenSoft, const QColor &right,
                                 const QColor &wrong, const QColor &partial) const;

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> load(QPointer<QuizReviewController> self);

    Dependencies m_deps;
    qint64 m_attemptId = 0;
    QString m_quizName;
    StudentSessionRoute *m_route;
    std::optional<double> m_maxGrade;
    bool m_loading = true;
    QString m_error;
    bool m_graded = true;
    std::optional<double> m_grade;
    qint64 m_timestart = 0;
    qint64 m_timefinish = 0;
    QList<QuizQuestion> m_questions;
    quint64 m_run = 0;
};

} // namespace kelmor
