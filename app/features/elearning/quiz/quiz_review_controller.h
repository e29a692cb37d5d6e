#pragma once
// The logic of QuizReviewScreen: one finished attempt's times and grade, and each question
// with its outcome, its mark and the reviewed question as rich text.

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
    Q_PROPERTY(QString quizName READ quizName CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // [{label, value}] of the summary card; the last is the grade.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // [{slot, outcome ("correct", "incorrect", "partiallyCorrect", "neutral"), label, mark, html}].
    Q_PROPERTY(QVariantList questions READ questions NOTIFY changed)

public:
    QuizReviewController(std::shared_ptr<ElearningApiClient> client, qint64 attemptId, QString quizName,
                         std::optional<double> maxGrade, QObject *parent = nullptr);
    ~QuizReviewController() override;

    // `maxGrade` is the quiz's maximum, nothing when it is not known.
    static bool open(state::ProviderContainer &container, qint64 attemptId, const QString &quizName,
                     std::optional<double> maxGrade);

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

    std::shared_ptr<ElearningApiClient> m_client;
    qint64 m_attemptId = 0;
    QString m_quizName;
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
