/*
 * Fetches the review of one quiz attempt and turns it into the summary rows and question entries
 * that QML shows. A load first reads the reply into local values and copies them to the members
 * once the whole reply has been accepted, so a malformed reply leaves the earlier content in
 * place. The getters build their texts from those members on each read, and the changed signal,
 * sent at the start and end of a load and on route changes, tells the page to read again. Loads
 * may overlap; a run number lets the latest one win.
 */
#include "features/elearning/quiz/quiz_review_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/quiz/quiz_api.h"
#include "features/elearning/client/moodle_values.h"
#include "features/elearning/quiz/quiz_review_text.h"
#include "features/elearning/quiz/quiz_screen_texts.h"

namespace kelmor {

namespace {

const QString kQuizReviewLoadFailed = QStringLiteral("Не удалось загрузить работу над ошибками. Проверьте интернет.");

QVariantMap quizReviewRow(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

// Thrown inside load for a reply that cannot be used. It is not a std::exception, so load needs a
// separate handler for it, and it carries no details because each failure shows the same text.
struct QuizReviewFailure {};

// A member's text form read as a decimal number; an empty text or a word fails the load.
double quizReviewDecimal(const Json &value)
{
    bool ok = false;
    const double number = moodle_values::textForm(value).trimmed().toDouble(&ok);
    if (!ok)
        throw QuizReviewFailure{};
    return number;
}

// "Не оценено" stands for a grade Moodle has not given yet: missing, null, empty or a word.
std::optional<double> quizGivenGrade(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    bool ok = false;
    const double number = moodle_values::textForm(value).trimmed().toDouble(&ok);
    // A zero stays distinct from no grade: "0.00" gives 0, while "-" gives nothing.
    return ok ? std::optional<double>(number) : std::nullopt;
}

qint64 quizEpochSeconds(const Json &attempt, const char *name)
{
    // The check has to come first, because operator[] on a const JSON object requires the key to
    // exist. A missing time and an unreadable one both end as 0.
    if (!attempt.contains(name))
        return 0;
    return moodle_values::truncatedInteger(attempt[name]).value_or(0);
}

QString quizOutcomeKey(QuizQuestionOutcome outcome)
{
    switch (outcome) {
    case QuizQuestionOutcome::correct:
        return QStringLiteral("correct");
    case QuizQuestionOutcome::incorrect:
        return QStringLiteral("incorrect");
    case QuizQuestionOutcome::partiallyCorrect:
        return QStringLiteral("partiallyCorrect");
    case QuizQuestionOutcome::neutral:
        break;
    }
    // Neutral leaves the switch and returns here, which also gives the function a result on every
    // path. Without a default case, compilers can warn when a new outcome is not handled.
    return QStringLiteral("neutral");
}

} // namespace

// The initialiser of m_route reads m_deps, so m_deps must be declared before it in the class. The
// first load starts from the constructor, and the page need not ask for it.
QuizReviewController::QuizReviewController(Dependencies dependencies, qint64 attemptId, QString quizName,
                                           std::optional<double> maxGrade, std::optional<SessionSnapshot> session,
                                           QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_attemptId(attemptId)
    , m_quizName(std::move(quizName))
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope, std::move(session)), this))
    , m_maxGrade(maxGrade)
{
    connect(m_route, &StudentSessionRoute::routeChanged, this, &QuizReviewController::changed);
    reload();
}

QuizReviewController::~QuizReviewController()
{
    // The route is a child object, deleted by the QObject base destructor after this body, so it
    // is still valid here.
    m_route->unmount();
}

bool QuizReviewController::open(state::ProviderContainer &container, qint64 attemptId, const QString &quizName,
                                std::optional<double> maxGrade, std::optional<SessionSnapshot> session)
{
    auto *controller =
        new QuizReviewController({container.read(sessionScopeProvider), container.read(elearningApiClientProvider)},
                                 attemptId, quizName, maxGrade, std::move(session));
    // The page receives its controller under the property name "controller"; the name is shared
    // with the QML side.
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)->push(routes::quizReview, properties, state::cppOwned(controller)).has_value();
}

void QuizReviewController::reload()
{
    // Nothing is requested once the route has stopped being current, and the content stays as it
    // is. An unfinished load does not block a new one.
    if (m_route->routeIsCurrent())
        async::fireAndForget(load(this), QStringLiteral("quiz review"));
}

// Static and given a QPointer, because the page may close while the request is running. After the
// co_await, self has to be checked before each first use.
QCoro::Task<void> QuizReviewController::load(QPointer<QuizReviewController> self)
{
    // Two quick reloads get runs 1 and 2. If the reply to run 1 arrives last, 1 no longer equals
    // m_run and its result is dropped.
    const quint64 run = ++self->m_run;
    self->m_loading = true;
    self->m_error.clear();
    Q_EMIT self->changed();
    // A local reference keeps the client alive for the request even if the controller is deleted
    // meanwhile.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    bool failed = false;
    bool graded = true;
    // An empty optional means the reply brought no usable value of that kind, and the member is
    // then left unchanged.
    std::optional<double> grade;
    std::optional<Json> attempt;
    std::optional<QList<QuizQuestion>> questions;
    try {
        QCoro::Task<MoodleResult<Json>> asking = client->roomApi<QuizApi>().getAttemptReview(self->m_attemptId);
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (!self)
            co_return;
        // Checked before the reply is looked at, so an error that comes after the session ended is
        // not shown as a failed load.
        self->m_route->ensureRouteIsCurrent();
        if (reply.isError() || !reply.value().is_object())
            throw QuizReviewFailure{};
        const Json &body = reply.value();
        if (body.contains("grade")) {
            grade = quizGivenGrade(body["grade"]);
            graded = grade.has_value();
        }
        if (body.contains("attempt") && body["attempt"].is_object())
            attempt = body["attempt"];
        if (body.contains("questions") && body["questions"].is_array()) {
            QList<QuizQuestion> read;
            for (const Json &entry : body["questions"]) {
                // One unreadable question fails the whole load, so the student does not see a list
                // with questions silently left out.
                if (!entry.is_object())
                    throw QuizReviewFailure{};
                const ModelResult<QuizQuestion> question = QuizQuestion::fromJson(entry);
                if (question.isError())
                    throw QuizReviewFailure{};
                read.append(question.value());
            }
            questions = read;
        }
        // The attempt's own mark is read to check it, never taken for the maximum.
        if (attempt && attempt->contains("sumgrades") && !(*attempt)["sumgrades"].is_null())
            (void)quizReviewDecimal((*attempt)["sumgrades"]);
    } catch (const StaleSessionException &) {
        co_return; // the page's session has ended: nothing is shown
    } catch (const std::exception &) {
        failed = true;
    } catch (const QuizReviewFailure &) {
        failed = true;
    }
    // self is tested again because an exception from the co_await jumps past the first test, and
    // the controller may be gone in that case too.
    if (!self || self->m_run != run)
        co_return;
    if (failed) {
        self->m_error = kQuizReviewLoadFailed;
    } else {
        self->m_graded = graded;
        // For a null or word grade, m_grade keeps its older number, but m_graded is false and
        // gradeText tests that first, so the old number is not shown.
        if (grade)
            self->m_grade = grade;
        if (attempt) {
            self->m_timestart = quizEpochSeconds(*attempt, "timestart");
            self->m_timefinish = quizEpochSeconds(*attempt, "timefinish");
        }
        if (questions)
            self->m_questions = *questions;
    }
    self->m_loading = false;
    Q_EMIT self->changed();
}

QString QuizReviewController::richText(const QString &html, const QColor &soft, const QColor &greenSoft,
                                       const QColor &right, const QColor &wrong, const QColor &partial) const
{
    // QColor::name() gives #RRGGBB, so any transparency of the passed colours is dropped. The last
    // three go in the order right, wrong, partial.
    return quizReviewRichText(html, soft.name(), greenSoft.name(), {right.name(), wrong.name(), partial.name()});
}

QString QuizReviewController::gradeText() const
{
    if (!m_graded)
        return QStringLiteral("Не оценено");
    QString text = quiz_text::real(m_grade.value_or(0.0));
    // The maximum comes from whoever opened the page, not from the reply. With grade 8 and maximum
    // 10 the text is "8 из 10 баллов"; without a maximum the middle part is left out.
    // quiz_text::real decides how the digits look.
    if (m_maxGrade)
        text += QStringLiteral(" из ") + quiz_text::real(*m_maxGrade);
    return text + QStringLiteral(" баллов");
}

QVariantList QuizReviewController::rows() const
{
    // A time missing from the reply arrives here as 0 and is passed on as it is, so its wording is
    // up to quiz_text.
    return {
        quizReviewRow(QStringLiteral("Начало:"), quiz_text::date(m_timestart)),
        quizReviewRow(QStringLiteral("Завершено:"), quiz_text::date(m_timefinish)),
        quizReviewRow(QStringLiteral("Затраченное время:"), quiz_text::duration(m_timestart, m_timefinish)),
        quizReviewRow(QStringLiteral("Оценка:"), gradeText()),
    };
}

QVariantList QuizReviewController::questions() const
{
    QVariantList list;
    for (const QuizQuestion &question : m_questions) {
        // Outcome and mark are both worked out from the question's HTML. The outcome is computed
        // once, so the key the page can branch on and the label the student reads agree.
        const QuizQuestionOutcome outcome = quizQuestionOutcome(question.html);
        list.append(QVariantMap{
            {QStringLiteral("slot"), question.slot},
            {QStringLiteral("outcome"), quizOutcomeKey(outcome)},
            {QStringLiteral("label"), quizOutcomeLabel(outcome)},
            {QStringLiteral("mark"), quizQuestionMark(question.html)},
            {QStringLiteral("html"), question.html},
        });
    }
    return list;
}

} // namespace kelmor
