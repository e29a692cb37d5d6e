/*
 * Loads the question summary of one attempt, offers it to the page as rows, and sends the
 * attempt's finish. open() pushes the page and stores its route id, which leave() needs to remove
 * it again. Loading and finishing are coroutines that hold the controller weakly and check it
 * after waiting, since the page may be gone by then. They share the loading flag, which also keeps
 * submit() from starting while either is at work. A session that has ended stops reloading,
 * submitting and going back.
 */
#include "features/elearning/quiz/quiz_summary_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/config/preferences.h"
#include "core/navigation/routes.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/quiz/quiz_api.h"
#include "features/elearning/client/moodle_values.h"
#include "features/elearning/quiz/quiz_draft_store.h"
#include "features/elearning/quiz/quiz_screen_texts.h"

namespace kelmor {

namespace {

const QString kQuizSummaryNetworkError = QStringLiteral("Произошла ошибка сети при загрузке сводки");
const QString kQuizSummaryNoQuestions = QStringLiteral("Не удалось получить данные о вопросах");

// The stored answers of an attempt the site has not confirmed yet; nothing otherwise.
OrderedTextMap quizPendingAnswers(const std::shared_ptr<Preferences> &preferences, qint64 attemptId)
{
    // Every early return here gives an empty map, so the finish then goes out without answers of
    // its own.
    if (!preferences)
        return {};
    const QStringList pending = preferences->getStringList(QuizDraftStore::pendingKey).value_or(QStringList());
    if (!pending.contains(QString::number(attemptId)))
        return {};
    const auto draft = QuizDraftStore(preferences).read(attemptId);
    // An unreadable draft and an absent one are treated alike: the caller cannot tell them from an
    // attempt that is not pending.
    if (draft.isError() || !draft.value())
        return {};
    return draft.value()->answers;
}

} // namespace

// The scope must not be null, as it is dereferenced while the route is made. The route is built
// from m_deps because the parameter has already been moved from. The first load starts here, so
// the page need not ask for it.
QuizSummaryController::QuizSummaryController(Dependencies dependencies, QuizAttempt attempt, QString quizName,
                                             QuizPreflightData preflight, qint64 submissionDeadline,
                                             std::optional<SessionSnapshot> session, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_attempt(std::move(attempt))
    , m_quizName(std::move(quizName))
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope, std::move(session)), this))
    , m_preflight(std::move(preflight))
    , m_deadline(submissionDeadline)
{
    connect(m_route, &StudentSessionRoute::routeChanged, this, &QuizSummaryController::changed);
    reload();
}

QuizSummaryController::~QuizSummaryController()
{
    // The route is a child of this object and is deleted only by the QObject destructor, after
    // this body, so it can still be called here.
    m_route->unmount();
}

std::optional<Navigator::Route> QuizSummaryController::open(state::ProviderContainer &container, const QuizAttempt &attempt,
                                                            const QString &quizName, const QuizPreflightData &preflight,
                                                            qint64 submissionDeadline, std::optional<SessionSnapshot> session)
{
    Dependencies deps{container.read(sessionScopeProvider), container.read(elearningApiClientProvider),
                      container.read(sharedPrefsProvider), container.read(snackBarsProvider),
                      container.read(navigatorProvider)};
    auto *controller = new QuizSummaryController(deps, attempt, quizName, preflight, submissionDeadline, std::move(session));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    // The controller is handed over with the push, so the weak pointer tells whether it still
    // exists before the route id is written into it.
    QPointer<QuizSummaryController> alive(controller);
    std::optional<Navigator::Route> route = deps.navigator->push(routes::quizSummary, properties, state::cppOwned(controller));
    if (route && alive)
        alive->m_routeId = route->id;
    return route;
}

QString QuizSummaryController::attemptLine() const
{
    return QStringLiteral("Попытка №%1 — Обзор ответов").arg(m_attempt.attempt);
}

QString QuizSummaryController::deadlineLine() const
{
    // A deadline of zero or below means there is none, and the line stays empty.
    if (m_deadline <= 0)
        return {};
    return (deadlineUrgent() ? QStringLiteral("Льготный срок отправки: до ") : QStringLiteral("Отправить до "))
           + quiz_text::deadline(m_deadline);
}

QVariantList QuizSummaryController::questions() const
{
    QVariantList list;
    int position = 0;
    // Each entry gives a row even when it is not an object or lacks fields: such a row counts as
    // unanswered, with the fallback status.
    for (const Json &entry : m_questions) {
        ++position;
        const bool isObject = entry.is_object();
        const Json slot = isObject && entry.contains("slot") ? entry["slot"] : Json();
        const QString state = isObject && entry.contains("state") ? moodle_values::textForm(entry["state"]) : QString();
        const QString status = isObject && entry.contains("status") && !entry["status"].is_null()
                                   ? moodle_values::textForm(entry["status"])
                                   : QStringLiteral("Ответ отсутствует");
        // The slot is the question's number when it reads as an integer; otherwise the place in
        // the list, counted from 1, stands in. A third entry without a slot is therefore number 3.
        const std::optional<qint64> number = moodle_values::parsedInteger(slot);
        list.append(QVariantMap{
            {QStringLiteral("number"), number ? *number : position},
            {QStringLiteral("answered"), state == u"complete" || state == u"answered"},
            {QStringLiteral("status"), status},
        });
    }
    return list;
}

void QuizSummaryController::reload()
{
    if (m_route->routeIsCurrent())
        async::fireAndForget(load(this), QStringLiteral("quiz summary"));
}

QCoro::Task<void> QuizSummaryController::load(QPointer<QuizSummaryController> self)
{
    // Numbers this load so that a later one can outdate it. The controller must be alive on entry,
    // as it is used unchecked until the first wait.
    const quint64 run = ++self->m_run;
    self->m_loading = true;
    self->m_error.clear();
    Q_EMIT self->changed();
    // An own reference keeps the client alive during the wait even if the controller goes.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    QString error;
    QList<Json> questions;
    try {
        QCoro::Task<MoodleResult<Json>> asking =
            client->roomApi<QuizApi>().getAttemptSummary(self->m_attempt.id, self->m_preflight);
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (!self)
            co_return;
        // Throws when the page's session is no longer current; the first handler below then ends
        // the load without touching the page.
        self->m_route->ensureRouteIsCurrent();
        if (reply.isError()) {
            // A refusal by the site and a failure on the way get the same text here, unlike in
            // finish().
            error = kQuizSummaryNetworkError;
        } else if (const Json &body = reply.value(); body.is_object() && body.contains("questions") && body["questions"].is_array()) {
            for (const Json &entry : body["questions"])
                questions.append(entry);
        } else {
            error = kQuizSummaryNoQuestions;
        }
    } catch (const StaleSessionException &) {
        co_return; // the page's session has ended: nothing is shown
    } catch (const std::exception &) {
        error = kQuizSummaryNetworkError;
    }
    // With two reloads under way, run 1 finds m_run at 2 and leaves the result and the loading
    // flag to run 2. The pointer is checked again because a handler above may have been entered
    // after the controller went.
    if (!self || self->m_run != run)
        co_return;
    self->m_error = error;
    // After an error the questions of the last good load stay in place; an empty list from the
    // site is no error and replaces them.
    if (error.isEmpty())
        self->m_questions = questions;
    self->m_loading = false;
    Q_EMIT self->changed();
}

void QuizSummaryController::goBack()
{
    if (m_route->routeIsCurrent())
        leave(false);
}

void QuizSummaryController::leave(bool finished)
{
    // Does nothing until open() has stored the route id. The flag is handed over as the route's
    // result: true after a confirmed finish, false when the student goes back.
    if (m_routeId && m_deps.navigator)
        m_deps.navigator->removeRoute(*m_routeId, finished);
}

void QuizSummaryController::submit()
{
    // finish() raises the loading flag as its first step, so a second press cannot send the
    // attempt twice at once.
    if (m_loading || !m_route->routeIsCurrent())
        return;
    async::fireAndForget(finish(this), QStringLiteral("quiz finish"));
}

QCoro::Task<void> QuizSummaryController::finish(QPointer<QuizSummaryController> self)
{
    self->m_loading = true;
    Q_EMIT self->changed();
    // What is needed after a wait is copied out of the controller first, so that a confirmed
    // finish can still clear its draft when the page has been closed meanwhile.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const std::shared_ptr<Preferences> preferences = self->m_deps.preferences;
    const std::shared_ptr<SnackBars> snackBars = self->m_deps.snackBars;
    const qint64 attemptId = self->m_attempt.id;
    // An attempt whose answers the site never confirmed sends them with the finish.
    const OrderedTextMap answers = quizPendingAnswers(preferences, attemptId);
    const qint64 quizId = self->m_attempt.quiz;
    // Three states: unset while no usable reply has come, false when the site replied without
    // confirming the finish, true once it is confirmed.
    std::optional<bool> finished;
    std::optional<MoodleFailure> failure;
    try {
        QCoro::Task<MoodleResult<QuizFinishResult>> sending =
            client->roomApi<QuizApi>().finishQuizAttempt(attemptId, answers, self->m_preflight, false);
        const MoodleResult<QuizFinishResult> reply = co_await std::move(sending);
        if (reply.isOk())
            finished = reply.value().isConfirmedFinished();
        else
            failure = reply.error();
        // A finish whose answer was lost may have closed the attempt all the same, and sent
        // again it is refused as closed: the site's list of attempts tells, if the page's
        // session is still the current one.
        if (finished != true && quizId > 0) {
            // A closed page has no route left to check, but the list is still asked for, since a
            // confirmed finish must clear the draft.
            if (self)
                self->m_route->ensureRouteIsCurrent();
            QCoro::Task<Result<QList<QuizAttempt>, ApiFailure>> listing =
                client->roomApi<QuizApi>().getUserAttempts(quizId);
            const Result<QList<QuizAttempt>, ApiFailure> listed = co_await std::move(listing);
            // The list can only turn the result to true. If the reply was lost but the list shows
            // this attempt as "finished", the student sees success; any other list, or a failed
            // one, leaves the earlier result as it was.
            if (listed.isOk())
                for (const QuizAttempt &attempt : listed.value())
                    if (attempt.id == attemptId && attempt.state == u"finished")
                        finished = true;
        }
    } catch (const StaleSessionException &) {
        co_return; // the page's session has ended before the finish was confirmed: nothing is shown
    } catch (const std::exception &) {
        finished.reset();
    }
    // A finish the site confirmed closed the attempt whatever became of the session since:
    // its draft goes. Nothing else is written or shown for a session that has ended.
    if (finished == true && preferences) {
        // The outcome of the clearing is ignored: the attempt is closed on the site either way,
        // and success is still shown.
        QCoro::Task<PreferencesWrite> clearing = QuizDraftStore(preferences).clear(attemptId);
        (void)co_await std::move(clearing);
    }
    if (!self)
        co_return;
    self->m_route->ensureRouteIsCurrent();
    if (finished == true) {
        snackBars->show(QStringLiteral("Тестирование успешно завершено!"), SnackBars::Tone::Success);
        // The loading flag stays raised on this path, so nothing can be submitted again while the
        // page is leaving.
        self->leave(true);
        co_return;
    }
    // Only a failure on the way is the network's; the site's own refusal is not.
    const bool network = !finished.has_value() && (!failure || failure->isRetryable());
    snackBars->show(network ? QStringLiteral("Ошибка сети при отправке теста")
                            : QStringLiteral("Не удалось завершить тест на сервере. Попробуйте еще раз."),
                    SnackBars::Tone::Failure);
    // Lowered only after a failure, which lets the student press the button again.
    self->m_loading = false;
    Q_EMIT self->changed();
}

} // namespace kelmor
