#pragma once

// The settings of one quiz of a course, read only: its description, grades, time limit,
// attempts and opening and closing times.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

// The quiz of `activity`: by its instance (its own id when the instance is below 1), else
// by its exact name; none when neither matches.
std::optional<TeacherQuiz> findActivityQuiz(const std::vector<TeacherQuiz> &quizzes,
                                            const TeacherCourseActivity &activity);
// "30 мин", "45 с", or "Без ограничения" below one second.
QString quizDurationText(qint64 seconds);
// "05.09.2026 09:00" in local time, or "Не указано" below 1.
QString quizTimeText(qint64 seconds);
// A grade with a point and at least one digit after it: 10.0, 7.5.
QString quizGradeText(double value);
// The six rows of the details card: {"label", "value"}.
QVariantList quizRows(const TeacherQuiz &quiz);

class TeacherQuizController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherQuizController::open")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString intro READ intro NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)

public:
    enum class State { Loading, Found, Missing };
    Q_ENUM(State)

    TeacherQuizController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                          TeacherCourse course, TeacherCourseActivity activity, QObject *parent = nullptr);

    // Pushes the quiz screen of `activity` over `repository`.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeacherCourse &course, const TeacherCourseActivity &activity);

    QString title() const { return m_activity.name; }
    State state() const { return m_state; }
    QString name() const { return m_quiz ? m_quiz->name : QString(); }
    QString intro() const { return m_quiz ? m_quiz->intro : QString(); }
    QVariantList rows() const { return m_quiz ? quizRows(*m_quiz) : QVariantList(); }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }

    // "Повторить загрузку".
    Q_INVOKABLE void lookup();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> run(QPointer<TeacherQuizController> self, qint64 generation);

    std::shared_ptr<TeacherRepository> m_repository;
    TeacherCourse m_course;
    TeacherCourseActivity m_activity;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
    State m_state = State::Loading;
    std::optional<TeacherQuiz> m_quiz;
    qint64 m_generation = 0;
};

} // namespace kelmor::teacher
