/*
 * Feeds the page of one quiz and leads from it into an attempt or a review. A load first shows the
 * copy saved earlier, if the page is still empty, then asks the site for the attempts, the best
 * grade, the access rules and the quiz itself, and saves a new copy. Starting checks the access
 * rules, may ask for a password or a confirmation, and then opens the attempt, after which the
 * page loads again. The coroutines hold the controller weakly, and a run number lets a newer load
 * overrule an earlier one.
 */
#include "features/elearning/quiz/quiz_detail_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/quiz/quiz_api.h"
#include "features/elearning/client/moodle_values.h"
#include "features/elearning/quiz/quiz_attempt_controller.h"
#include "features/elearning/quiz/quiz_review_controller.h"
#include "features/elearning/quiz/quiz_summary_controller.h"

namespace kelmor {

namespace {

const QString kQuizDetailLoadFailed = QStringLiteral("Не удалось загрузить сведения о тесте");
const QString kQuizPreflightUnsupported = QStringLiteral("Этот тест использует неподдерживаемую проверку доступа.");
const QString kQuizNotAllowed = QStringLiteral("Moodle не разрешает открыть попытку.");
const QString kQuizPasswordField = QStringLiteral("quizpassword");
// Begins with a space because it is appended straight to the text of the failure.
const QString kQuizStartUnknown = QStringLiteral(" Попытка могла начаться на сайте — список попыток обновляется.");

// A start that failed after it may have reached the site: no answer in time, the answer
// cut short, or the site's own failure.
bool quizStartMayHaveReachedTheSite(const ApiFailure &failure)
{
    // The answer decides whether proceed warns the student and loads the page again. Of the
    // network failures just an interrupted one counts, and it is told apart by its message, since
    // the kind alone does not say how far the request got.
    switch (failure.kind()) {
    case ApiFailureKind::timeout:
    case ApiFailureKind::server:
        return true;
    case ApiFailureKind::network:
        return failure.message() == failure_messages::interrupted();
    default:
        return false;
    }
}

QVariantMap quizInfoRow(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

// Anything that went wrong while loading, as the error view's one message.
struct QuizDetailLoadFailure {};

// Turns an error of either type into one exception, so load can read its replies in a row and
// handle failure in one place; the error's own text is dropped. QuizDetailLoadFailure does not
// derive from std::exception and therefore needs its own catch clause there.
template <typename T, typename E>
T quizDetailValue(const Result<T, E> &result)
{
    if (result.isError())
        throw QuizDetailLoadFailure{};
    return result.value();
}

// An empty list given as a success: load then has no course to scan, finds no quiz and still
// completes, and the page falls back to its values for an unknown quiz.
QCoro::Task<MoodleResult<QList<Course>>> noQuizCourses(ElearningApiClient &, QString)
{
    co_return MoodleResult<QList<Course>>::ok({});
}

} // namespace

const state::Provider<QuizCourseList> quizCourseListProvider{
    QStringLiteral("quizCourseListProvider"),
    [](state::ProviderContainer &) { return std::make_shared<QuizCourseList>(QuizCourseList{&noQuizCourses}); },
};

// m_route is built from m_deps, so m_deps has to be declared before it in the class. The signal is
// connected before the first load, so a session that ends during that load is noticed.
QuizDetailController::QuizDetailController(Dependencies dependencies, qint64 quizId, QString quizName,
                                           std::optional<SessionSnapshot> session, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_quizId(quizId)
    , m_quizName(std::move(quizName))
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope, std::move(session)), this))
{
    connect(m_route, &StudentSessionRoute::routeChanged, this, &QuizDetailController::routeEnded);
    reload();
}

QuizDetailController::~QuizDetailController()
{
    // The route is a child object, deleted by the QObject destructor after this body, so it can
    // still be called here.
    m_route->unmount();
}

// The controller is created without a parent and handed to the navigator along with the page. The
// result tells whether the navigator took the page.
bool QuizDetailController::open(state::ProviderContainer &container, qint64 quizId, const QString &quizName)
{
    Dependencies deps{container.read(sessionScopeProvider), container.read(elearningApiClientProvider),
                      container.read(snackBarsProvider), &container, container.read(quizCourseListProvider)->read};
    auto *controller = new QuizDetailController(std::move(deps), quizId, quizName);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)->push(routes::quizDetail, properties, state::cppOwned(controller)).has_value();
}

void QuizDetailController::reload()
{
    // Once the page's session is no longer current nothing is asked for it, whoever calls.
    if (m_route->routeIsCurrent())
        async::fireAndForget(load(this), QStringLiteral("quiz details"));
}

void QuizDetailController::routeEnded()
{
    // An open start dialog closes, because acceptPreflight would refuse it from now on.
    if (!m_preflight.isEmpty()) {
        m_preflight.clear();
        Q_EMIT preflightChanged();
    }
    Q_EMIT changed();
}

// The caller passes a live controller, so `self` is used unchecked up to the first wait; after
// that it may be null.
QCoro::Task<void> QuizDetailController::load(QPointer<QuizDetailController> self)
{
    // Marks this load as the latest. If reload is called during run 1, m_run becomes 2, and run 1
    // finds itself overtaken when its replies arrive and leaves the fields alone.
    const quint64 run = ++self->m_run;
    // A copy on the page stays there while the site is asked again.
    self->m_loading = !self->m_copySavedAt;
    // At most one of the two flags is up. With a copy on the page m_loading stays down, so
    // startOrContinue still works while the site is asked.
    self->m_copyRefreshing = self->m_copySavedAt.has_value();
    self->m_error.clear();
    Q_EMIT self->changed();
    // What the later steps need is copied out of the controller, so they do not read its fields
    // across the waits.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const auto readCourses = self->m_deps.courses;
    const qint64 quizId = self->m_quizId;
    const auto stillMine = [&self, run]() { return self && self->m_run == run; };
    // After every wait: the page is still there and its session still the current one.
    const auto stillShown = [&self]() {
        // Thrown and not returned, so that one call after a wait is enough to leave the whole
        // load; the catch below ends it without a message.
        if (!self)
            throw StaleSessionException();
        self->m_route->ensureRouteIsCurrent();
    };
    try {
        // Nothing on the page yet: the copy the last load saved shows at once, while the
        // site is asked (it may be slow, or away).
        if (!self->m_shown) {
            // Read just for an empty page: on a reload the copy could be older than what is shown
            // and would replace it.
            QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading =
                client->readMetadata(copyKey(quizId));
            const MoodleResult<std::optional<MoodleMetadataSnapshot>> copy = co_await std::move(reading);
            stillShown();
            // showCopy comes last in the chain because it changes the fields. A run that was
            // overtaken, or a read that failed, has to stop before it.
            if (stillMine() && copy.isOk() && copy.value() && self->showCopy(copy.value()->data, copy.value()->savedAt)) {
                self->m_loading = false;
                self->m_copyRefreshing = true;
                Q_EMIT self->changed();
            }
        }
        // Taken before the site is asked and passed to the cache write at the end, which ties the
        // copy to the session the answers were asked in.
        const std::optional<SessionSnapshot> snapshot = client->currentSnapshot();
        // The attempts and the best grade together; then the access rules run beside the
        // scan of the courses' quiz lists.
        QCoro::Task<Result<QList<QuizAttempt>, ApiFailure>> attemptsAsked =
            client->roomApi<QuizApi>().getUserAttempts(quizId);
        // QCoro tasks start when they are created, so this request is already running while the
        // first one is awaited.
        QCoro::Task<Result<std::optional<Json>, ApiFailure>> bestAsked =
            client->roomApi<QuizApi>().getUserBestGrade(quizId);
        const Result<QList<QuizAttempt>, ApiFailure> attemptsReply = co_await std::move(attemptsAsked);
        stillShown();
        const Result<std::optional<Json>, ApiFailure> bestReply = co_await std::move(bestAsked);
        stillShown();
        const QList<QuizAttempt> attempts = quizDetailValue(attemptsReply);
        const std::optional<Json> best = quizDetailValue(bestReply);
        std::optional<double> bestGrade;
        if (best && best->is_object() && best->contains("grade")) {
            bool ok = false;
            // The grade is parsed from its text form. Text that is not a number leaves the best
            // grade empty; it does not become 0.
            const double value = moodle_values::textForm((*best)["grade"]).trimmed().toDouble(&ok);
            if (ok)
                bestGrade = value;
        }
        // The access rules are not known yet, hence the empty second argument. The mode is needed
        // here for the attempt that can be continued, whose id goes into the access request, with
        // 0 when there is none; that is why the attempts have to be read first.
        const QuizEntryMode mode = quizEntryMode(attempts, std::nullopt);
        QCoro::Task<MoodleResult<std::optional<QuizAccessInformation>>> accessAsked =
            client->roomApi<QuizApi>().getQuizAccessInformation(quizId, mode.resumable ? mode.resumable->id : 0);

        QCoro::Task<MoodleResult<QList<Course>>> coursesAsked = readCourses(*client, QStringLiteral("all"));
        const MoodleResult<QList<Course>> coursesReply = co_await std::move(coursesAsked);
        stillShown();
        const QList<Course> courses = quizDetailValue(coursesReply);
        std::optional<MoodleQuiz> found;
        // The courses are asked one after another until the quiz turns up: if it is in the second
        // of five, three requests are saved. A list that fails before that fails the whole load.
        for (const Course &course : courses) {
            QCoro::Task<Result<QList<MoodleQuiz>, ApiFailure>> quizzesAsked =
                client->roomApi<QuizApi>().getQuizzes(course.id);
            const Result<QList<MoodleQuiz>, ApiFailure> quizzesReply = co_await std::move(quizzesAsked);
            stillShown();
            const QList<MoodleQuiz> quizzes = quizDetailValue(quizzesReply);
            for (const MoodleQuiz &quiz : quizzes) {
                if (quiz.id == quizId) {
                    found = quiz;
                    break;
                }
            }
            // The break above leaves just the inner loop; this one ends the scan.
            if (found)
                break;
        }
        const MoodleResult<std::optional<QuizAccessInformation>> accessReply = co_await std::move(accessAsked);
        stillShown();
        const std::optional<QuizAccessInformation> access = quizDetailValue(accessReply);
        // The last check before the fields are written. No wait follows until they are all set, so
        // the page does not show a mix of two loads.
        if (!stillMine())
            co_return;
        self->m_bestGrade = bestGrade;
        // A quiz that was not found leaves the one already known, for example from the copy, in
        // place.
        if (found)
            self->m_quiz = found;
        self->m_attempts = attempts;
        self->m_access = access;
        self->m_shown = true;
        // From here on the page shows the site's own data, so copyNotice becomes empty.
        self->m_copySavedAt.reset();
        // The copy for the next time the site cannot be reached; one that cannot be written
        // is only a missing copy.
        async::fireAndForget(client->cacheReadMetadata(copyKey(quizId), self->copyOfShown(), snapshot),
                             QStringLiteral("quiz page copy"));
    } catch (const StaleSessionException &) {
        co_return; // the page's session has ended: nothing is shown
    } catch (const std::exception &) {
        // An overtaken run leaves the flags and the error to the newer one, which is still using
        // them.
        if (!stillMine())
            co_return;
        if (!self->m_copySavedAt)
            self->m_error = kQuizDetailLoadFailed;
    } catch (const QuizDetailLoadFailure &) {
        if (!stillMine())
            co_return;
        // The copy stays on the page, saying that the site did not answer.
        if (!self->m_copySavedAt)
            self->m_error = kQuizDetailLoadFailed;
    }
    // Reached after a success and after a failure alike, so m_loadCount counts finished loads and
    // not successful ones.
    self->m_copyRefreshing = false;
    self->m_loading = false;
    ++self->m_loadCount;
    Q_EMIT self->changed();
}

// Reading and writing go through this one function, so they agree on the key: quiz 42 is kept
// under "quiz_detail_42".
QString QuizDetailController::copyKey(qint64 quizId)
{
    return QStringLiteral("quiz_detail_") + QString::number(quizId);
}

// Reads everything into locals before it touches a field, so a copy that turns out to be damaged
// halfway leaves the page as it was. The list of attempts is required; the quiz, the access rules
// and the best grade may be missing.
bool QuizDetailController::showCopy(const Json &data, const DateTime &savedAt)
{
    // `data` is const, and reading a missing key of a const JSON object with [] is undefined, so
    // contains has to be asked first, here and below.
    if (!data.is_object() || !data.contains("attempts") || !data["attempts"].is_array())
        return false;
    QList<QuizAttempt> attempts;
    for (const Json &item : data["attempts"]) {
        auto attempt = QuizAttempt::fromJson(item);
        // One unreadable attempt rejects the whole copy; a shortened list could hide the attempt
        // that is to be continued.
        if (attempt.isError())
            return false;
        attempts.append(attempt.value());
    }
    std::optional<MoodleQuiz> quiz;
    if (data.contains("quiz") && data["quiz"].is_object()) {
        auto read = MoodleQuiz::fromJson(data["quiz"]);
        if (read.isError())
            return false;
        quiz = read.value();
    }
    std::optional<QuizAccessInformation> access;
    if (data.contains("access") && data["access"].is_object()) {
        auto read = QuizAccessInformation::fromJson(data["access"]);
        if (read.isError())
            return false;
        access = read.value();
    }
    std::optional<double> best;
    // A null, as copyOfShown writes for an unknown grade, is not a number and leaves the grade
    // empty.
    if (data.contains("bestGrade") && data["bestGrade"].is_number())
        best = data["bestGrade"].get<double>();
    m_quiz = quiz;
    m_attempts = attempts;
    m_access = access;
    m_bestGrade = best;
    m_copySavedAt = savedAt;
    m_shown = true;
    return true;
}

// The counterpart of showCopy: the names and shapes written here are the ones it reads, so the two
// change together. Unknown parts are written as null, which showCopy takes as absent.
Json QuizDetailController::copyOfShown() const
{
    Json attempts = Json::array();
    for (const QuizAttempt &attempt : m_attempts)
        attempts.push_back(attempt.toJson());
    return Json{{"quiz", m_quiz ? m_quiz->toJson() : Json(nullptr)},
                {"attempts", attempts},
                {"access", m_access ? m_access->toJson() : Json(nullptr)},
                {"bestGrade", m_bestGrade ? Json(*m_bestGrade) : Json(nullptr)}};
}

QString QuizDetailController::copyNotice() const
{
    return m_copySavedAt ? savedCopyNotice(*m_copySavedAt, m_copyRefreshing) : QString();
}

// Worked out anew on each call, so the label, the reasons and the button follow the current
// attempts and access rules without a stored value to keep in step.
QuizEntryMode QuizDetailController::mode() const { return quizEntryMode(m_attempts, m_access); }

QVariantList QuizDetailController::infoRows() const
{
    // Without a quiz the rows still appear, with a grade of 0, a time limit of 0 and one allowed
    // attempt.
    const double grade = m_quiz ? m_quiz->grade : 0.0;
    QVariantList rows;
    rows.append(quizInfoRow(QStringLiteral("Лимит времени"), quiz_text::timeLimit(m_quiz ? m_quiz->timelimit : 0)));
    rows.append(quizInfoRow(QStringLiteral("Максимальная оценка"), quiz_text::real(grade) + QStringLiteral(" баллов")));
    if (m_bestGrade)
        rows.append(quizInfoRow(QStringLiteral("Ваша итоговая оценка"),
                        quiz_text::real(*m_bestGrade) + QStringLiteral(" из ") + quiz_text::real(grade)));
    QString allowed = QStringLiteral("1");
    // Moodle gives 0 attempts for a quiz without a limit, so 0 is put into words and not shown as
    // a number.
    if (m_quiz)
        allowed = m_quiz->attempts == 0 ? QStringLiteral("Без ограничений") : QString::number(m_quiz->attempts);
    rows.append(quizInfoRow(QStringLiteral("Разрешено попыток"), allowed));
    return rows;
}

QString QuizDetailController::reasonsText() const { return mode().reasons.join(u'\n'); }

QString QuizDetailController::buttonLabel() const { return mode().label; }

bool QuizDetailController::buttonEnabled() const { return mode().permitted; }

// The rows keep the order of m_attempts, because openAttempt takes a row's index and looks it up
// in that list.
QVariantList QuizDetailController::attempts() const
{
    QVariantList list;
    for (const QuizAttempt &attempt : m_attempts) {
        // Just this state gets a hand-in time and a mark. Any other, "overdue" included, is
        // labelled as in progress.
        const bool finished = attempt.state == u"finished";
        QStringList lines{QStringLiteral("Начало: ") + quiz_text::date(attempt.timestart)};
        if (finished)
            lines.append(QStringLiteral("Сдано: ") + quiz_text::date(attempt.timefinish));
        list.append(QVariantMap{
            {QStringLiteral("title"), QStringLiteral("Попытка №%1").arg(attempt.attempt)},
            {QStringLiteral("finished"), finished},
            {QStringLiteral("lines"), lines},
            {QStringLiteral("status"), finished ? attemptMark(attempt) : QStringLiteral("В процессе")},
        });
    }
    return list;
}

QString QuizDetailController::attemptMark(const QuizAttempt &attempt) const
{
    // The site leaves the mark out while the teacher's review options hide it and until
    // every question is graded: then there is nothing to show, not a zero.
    if (!attempt.sumgrades)
        return {};
    // The mark the site sends is out of the questions' total; the student reads grades on
    // the quiz's scale, as the review and the best grade give them.
    if (!m_quiz)
        return QStringLiteral("Оценка: ") + quiz_text::real(*attempt.sumgrades) + QStringLiteral(" баллов");
    const std::optional<double> scaled = quizScaledGrade(*attempt.sumgrades, *m_quiz);
    // When the mark cannot be put on the quiz's scale the status stays empty, as it does for an
    // attempt without a mark.
    if (!scaled)
        return {};
    return QStringLiteral("Оценка: ") + quiz_text::real(*scaled) + QStringLiteral(" из ") + quiz_text::real(m_quiz->grade)
           + QStringLiteral(" баллов");
}

void QuizDetailController::refuse(const QString &text)
{
    // The snack bars may be absent; the refusal then goes unshown, and the caller returns all the
    // same.
    if (m_deps.snackBars)
        m_deps.snackBars->show(text, SnackBars::Tone::Failure);
}

void QuizDetailController::startOrContinue()
{
    // Guards against a second press: m_loading is up while a start is on its way, and a filled
    // m_preflight means that the dialog is already open.
    if (m_loading || !m_preflight.isEmpty() || !m_route->routeIsCurrent())
        return;
    const QuizEntryMode now = mode();
    // The access check.
    if (m_access) {
        // Continuing and starting are judged differently: an attempt in progress needs the right
        // to attempt and no preventing reason, a new one has to pass canStartNewAttempt. When no
        // access rules are known this check is skipped.
        const bool allowed = now.continuing() ? m_access->canattempt && m_access->preventaccessreasons.isEmpty()
                                              : m_access->canStartNewAttempt();
        if (!allowed) {
            // The site's own reasons are preferred; the general sentence is for a refusal that
            // came without any.
            refuse(now.reasons.isEmpty() ? kQuizNotAllowed : now.reasons.join(u'\n'));
            return;
        }
    }
    const QuizPreflightNeeds needs = quizPreflightNeeds(m_access, now.continuing());
    switch (needs.kind) {
    case QuizPreflightNeeds::Kind::none:
        // Nothing to ask the student, so the attempt opens at once with empty preflight data.
        async::fireAndForget(proceed(this, {}), QStringLiteral("quiz attempt"));
        return;
    case QuizPreflightNeeds::Kind::unsupported:
        refuse(kQuizPreflightUnsupported);
        return;
    case QuizPreflightNeeds::Kind::dialog:
        break;
    }
    // Filling the map is what opens the dialog: the other methods read "not empty" as "open".
    // `timeText` stays empty when no time has to be confirmed.
    m_preflight = {
        {QStringLiteral("title"), now.continuing() ? QStringLiteral("Продолжить тест?") : QStringLiteral("Начать тест?")},
        {QStringLiteral("timeText"), needs.confirmTime ? QStringLiteral("После запуска начнётся отсчёт: ")
                                                             + quiz_text::timeLimit(m_quiz ? m_quiz->timelimit : 0)
                                                             + QStringLiteral(".")
                                                       : QString()},
        {QStringLiteral("asksPassword"), needs.password},
        {QStringLiteral("acceptText"), now.continuing() ? QStringLiteral("Продолжить") : QStringLiteral("Начать")},
    };
    Q_EMIT preflightChanged();
}

// The returned text is an error for the dialog, which then stays open. An empty string means that
// the input was taken, or that there was no dialog to accept.
QString QuizDetailController::acceptPreflight(const QString &password)
{
    if (m_preflight.isEmpty() || !m_route->routeIsCurrent())
        return {};
    const bool asksPassword = m_preflight.value(QStringLiteral("asksPassword")).toBool();
    // Checked here so that an empty password costs no request; the password field is set just when
    // the quiz asks for one.
    if (asksPassword && password.isEmpty())
        return QStringLiteral("Введите пароль теста");
    QuizPreflightData data;
    if (asksPassword)
        data.set(kQuizPasswordField, password);
    // Emptied before the attempt is started, so a second accept finds no dialog and does nothing.
    m_preflight.clear();
    Q_EMIT preflightChanged();
    async::fireAndForget(proceed(this, std::move(data)), QStringLiteral("quiz attempt"));
    return {};
}

void QuizDetailController::cancelPreflight()
{
    // The dialog may already be closed, for instance by routeEnded; the signal is then not sent
    // again.
    if (m_preflight.isEmpty())
        return;
    m_preflight.clear();
    Q_EMIT preflightChanged();
}

qint64 QuizDetailController::submissionDeadline(const QuizAttempt &attempt) const
{
    // 0 stands for no deadline. While the quiz is unknown the end time from the access rules is
    // all there is to go by.
    const qint64 endtime = m_access ? m_access->endtime : 0;
    if (!m_quiz)
        return endtime;
    return quizSubmissionDeadline(attempt, *m_quiz, endtime);
}

QCoro::Task<void> QuizDetailController::proceed(QPointer<QuizDetailController> self, QuizPreflightData preflight)
{
    // Asked again and not carried over from startOrContinue: a load may have finished while the
    // dialog was open, and an attempt it brought in is continued in place of starting another.
    std::optional<QuizAttempt> attempt = self->mode().resumable;
    if (!attempt) {
        // Keeps startOrContinue shut while the site is asked. A failed start lowers the flag
        // below; after a successful one the load that follows the attempt's page does.
        self->m_loading = true;
        Q_EMIT self->changed();
        const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
        QCoro::Task<Result<QuizAttempt, ApiFailure>> starting =
            client->roomApi<QuizApi>().startAttempt(self->m_quizId, preflight);
        const Result<QuizAttempt, ApiFailure> started = co_await std::move(starting);
        if (!self)
            co_return;
        // An attempt started for a session that has ended opens nothing, whoever is
        // signed in now; the site keeps it, and the next quiz page offers to continue it.
        self->m_route->ensureRouteIsCurrent();
        if (started.isError()) {
            const ApiFailure &failure = started.error();
            const bool mayHaveStarted = quizStartMayHaveReachedTheSite(failure);
            self->refuse(QStringLiteral("Не удалось начать попытку: ") + failure.userText()
                         + (mayHaveStarted ? kQuizStartUnknown : QString()));
            // Lowered before the reload, since load sets the flag by its own rule when it begins.
            self->m_loading = false;
            Q_EMIT self->changed();
            // The site may have started the attempt, its clock running: the page shows it.
            if (mayHaveStarted)
                self->reload();
            co_return;
        }
        attempt = started.value();
    }
    if (!self->m_deps.container)
        co_return;
    // Worked out from the attempt being opened, which may have just been started and so not be in
    // m_attempts yet.
    const qint64 deadline = self->submissionDeadline(*attempt);
    const std::optional<SessionSnapshot> session = self->m_route->routeSession();
    std::optional<Navigator::Route> route;
    // An overdue attempt goes to the summary with its deadline and not to the questions, so no
    // time limit is passed on for it.
    if (attempt->state == u"overdue")
        route = QuizSummaryController::open(*self->m_deps.container, *attempt, self->m_quizName, preflight, deadline,
                                            session);
    else
        route = QuizAttemptController::open(*self->m_deps.container, *attempt, self->m_quizName,
                                            self->m_quiz ? self->m_quiz->timelimit : 0, deadline, preflight, session);
    // With a page open the reload waits until that page closes, when the attempt may have changed.
    // If none opened, the reload comes at once, so that a newly started attempt appears in the
    // list.
    if (route)
        async::fireAndForget(reloadAfter(self, route->finished), QStringLiteral("quiz attempt closed"));
    else
        self->reload();
}

// The deferred is taken by value, so the wait holds its own copy even if the controller goes
// first; `self` is checked for that case afterwards.
QCoro::Task<void> QuizDetailController::reloadAfter(QPointer<QuizDetailController> self, async::Deferred<QVariant> finished)
{
    co_await finished;
    if (self)
        self->reload();
}

void QuizDetailController::openAttempt(int index)
{
    // The bounds are tested first because at() requires a valid index. An attempt that is not
    // finished has no review to open.
    if (index < 0 || index >= m_attempts.size() || m_attempts.at(index).state != u"finished" || !m_deps.container
        || !m_route->routeIsCurrent())
        return;
    // The maximum is the quiz's own; a quiz whose grade reads 0 has none known.
    std::optional<double> maximum;
    if (m_quiz && m_quiz->grade > 0)
        maximum = m_quiz->grade;
    // The page's own session is passed on, so the review belongs to the same session as the list
    // it was opened from.
    QuizReviewController::open(*m_deps.container, m_attempts.at(index).id, m_quizName, maximum, m_route->routeSession());
}

} // namespace kelmor
