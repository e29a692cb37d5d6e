/*
 * Finds the settings of one course activity's quiz and turns them into labelled text rows for
 * display. Opening the page creates a controller, whose constructor starts a lookup at once; the
 * lookup reads the course's quizzes from the repository asynchronously, picks the one that belongs
 * to the activity and ends as found or missing. Each change of state is announced through one
 * signal, which also passes on changes of appearance. The formatting functions are free functions
 * that keep no state.
 */
#include "teacher_app/presentation/materials/teacher_quiz_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/routes.h"

#include <QDateTime>

namespace kelmor::teacher {

std::optional<TeacherQuiz> findActivityQuiz(const std::vector<TeacherQuiz> &quizzes, const TeacherCourseActivity &activity)
{
    // An instance below 1 counts as absent, and the activity's own id is matched instead.
    const qint64 wanted = activity.instance >= 1 ? activity.instance : activity.id;
    for (const TeacherQuiz &quiz : quizzes)
        if (quiz.id == wanted)
            return quiz;
    // Names are tried only after every id has failed, so an earlier quiz with the same name can't
    // win over an exact id. Among equal names the first wins.
    for (const TeacherQuiz &quiz : quizzes)
        if (quiz.name == activity.name)
            return quiz;
    return std::nullopt;
}

QString quizDurationText(qint64 seconds)
{
    if (seconds < 1)
        return QStringLiteral("Без ограничения");
    // Whole minutes, rounded down: 90 gives 1 minute, while 45 stays in seconds.
    if (seconds / 60 >= 1)
        return QString::number(seconds / 60) + QStringLiteral(" мин");
    return QString::number(seconds) + QStringLiteral(" с");
}

QString quizTimeText(qint64 seconds)
{
    if (seconds < 1)
        return QStringLiteral("Не указано");
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString quizGradeText(double value)
{
    // Seventeen significant digits are enough to read any finite double back unchanged.
    QString text = QString::number(value, 'g', 17);
    // The shortest form that reads back the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        const QString candidate = QString::number(value, 'g', precision);
        if (candidate.toDouble() == value) {
            text = candidate;
            break;
        }
    }
    // The 'g' format turns to an exponent when the precision is too small for the integer part:
    // 100 already reads back from "1e+02" at precision 1, so it is written again as "100.0".
    if (text.contains(u'e'))
        text = QString::number(value, 'f', 1);
    // Whole numbers keep one decimal: 7 becomes "7.0".
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QVariantList quizRows(const TeacherQuiz &quiz)
{
    auto row = [](const QString &label, const QString &value) {
        return QVariant(QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}});
    };
    return {
        row(QStringLiteral("Максимальная оценка"), quizGradeText(quiz.grade)),
        row(QStringLiteral("Сумма баллов"), quizGradeText(quiz.sumgrades)),
        row(QStringLiteral("Время прохождения"), quizDurationText(quiz.timelimit)),
        row(QStringLiteral("Попытки"),
            quiz.attempts < 1 ? QStringLiteral("Без ограничения") : QString::number(quiz.attempts)),
        row(QStringLiteral("Открытие"), quizTimeText(quiz.timeopen)),
        row(QStringLiteral("Закрытие"), quizTimeText(quiz.timeclose)),
    };
}

// The banner takes m_repository, as the parameter has already been moved from; m_repository must
// therefore be declared before m_banner.
TeacherQuizController::TeacherQuizController(state::ProviderContainer &container,
                                             std::shared_ptr<TeacherRepository> repository, TeacherCourse course,
                                             TeacherCourseActivity activity, QObject *parent)
    : QObject(parent)
    , m_repository(std::move(repository))
    , m_course(std::move(course))
    , m_activity(std::move(activity))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherQuizController::changed);
    lookup();
}

std::optional<Navigator::Route> TeacherQuizController::open(state::ProviderContainer &container,
                                                            std::shared_ptr<TeacherRepository> repository,
                                                            const TeacherCourse &course,
                                                            const TeacherCourseActivity &activity)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new TeacherQuizController(container, std::move(repository), course, activity);
    return navigator->push(routes::teacherQuiz, {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}},
                           controller);
}

void TeacherQuizController::lookup()
{
    // Makes any lookup still running stale, so its answer is dropped.
    const qint64 generation = ++m_generation;
    // Set before run() starts, since a QCoro task runs at once up to its first suspension and may
    // already set the final state.
    m_state = State::Loading;
    Q_EMIT changed();
    async::fireAndForget(run(QPointer<TeacherQuizController>(this), generation), QStringLiteral("quiz settings"));
}

// Static, with a guarded pointer, because the controller may be destroyed while the read is
// awaited; self must be checked before use after that.
QCoro::Task<> TeacherQuizController::run(QPointer<TeacherQuizController> self, qint64 generation)
{
    QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> reading = self->m_repository->quizzes(self->m_course.id);
    const TeacherResult<std::vector<TeacherQuiz>> quizzes = co_await std::move(reading);
    if (!self || self->m_generation != generation)
        co_return;
    // A failed read and a list without a match both end as Missing.
    self->m_quiz = quizzes.isOk() ? findActivityQuiz(quizzes.value(), self->m_activity) : std::nullopt;
    self->m_state = self->m_quiz ? State::Found : State::Missing;
    Q_EMIT self->changed();
}

} // namespace kelmor::teacher
