/*
 * Turns the state of a running quiz attempt into values a QML page can bind to, and passes the
 * student's actions back to the notifier that holds that state. Answers are not stored here: an
 * edit goes to the notifier, its stateChanged signal comes back, and `changed` makes the page read
 * the getters again. The slots for input check the session first, and most of them also check that
 * time is not up. Finishing is a coroutine that saves, opens the summary, waits for it to close,
 * and then either closes this page or reloads it.
 */
#include "features/elearning/quiz/quiz_attempt_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/html/html.h"
#include "core/html/rich_text.h"
#include "core/platform/url_launcher.h"
#include "core/navigation/routes.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/quiz/quiz_screen_texts.h"
#include "features/elearning/quiz/quiz_summary_controller.h"

#include <QRegularExpression>

namespace kelmor {

namespace {

const QString kQuizSummaryNotOpened = QStringLiteral("Ответы не подтверждены сервером. Сводка не открыта.");

QString quizKindName(QuestionDisplayType type)
{
    // Without a default label the compiler can warn when a new enumerator has no name here; until
    // it gets one, such a value is shown as "fallbackHtml".
    switch (type) {
    case QuestionDisplayType::singleChoice:
        return QStringLiteral("singleChoice");
    case QuestionDisplayType::multiChoice:
        return QStringLiteral("multiChoice");
    case QuestionDisplayType::trueFalse:
        return QStringLiteral("trueFalse");
    case QuestionDisplayType::matching:
        return QStringLiteral("matching");
    case QuestionDisplayType::cloze:
        return QStringLiteral("cloze");
    case QuestionDisplayType::shortAnswer:
        return QStringLiteral("shortAnswer");
    case QuestionDisplayType::numerical:
        return QStringLiteral("numerical");
    case QuestionDisplayType::essay:
        return QStringLiteral("essay");
    case QuestionDisplayType::fallbackHtml:
        break;
    }
    return QStringLiteral("fallbackHtml");
}

// With `ticks`, each option's value is itself looked up as an answer field, and the option is
// checked only when that field holds "1"; a missing field or "0" gives false. Without `ticks` the
// entries have no "checked" key at all.
QVariantList quizOptionList(const QList<ParsedQuestionOption> &options, const OrderedTextMap *ticks = nullptr)
{
    QVariantList list;
    for (const ParsedQuestionOption &option : options) {
        QVariantMap entry{{QStringLiteral("value"), option.value}, {QStringLiteral("label"), option.label}};
        if (ticks)
            entry.insert(QStringLiteral("checked"), ticks->value(option.value) == u"1");
        list.append(entry);
    }
    return list;
}

} // namespace

// Cleans the markup first, then walks over the gaps and emits the text before each one. For
// example "<p>a {input:q1} b<br>c</p>" becomes "a {input:q1} b\nc" and gives three pieces: text
// "a", input "q1", and a text whose rich form is "b<br>c" and whose plain form is "b\nc".
QVariantList clozePieces(const QString &text)
{
    static const QRegularExpression blocks(QStringLiteral("</?(p|span|div)[^>]*>"));
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>"));
    static const QRegularExpression gaps(QStringLiteral("\\{(input|select):([^}]+)\\}"));
    QString flat = text;
    flat.replace(blocks, QStringLiteral(" "));
    flat.replace(breaks, QStringLiteral("\n"));
    flat.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    // Trimming comes after the replacements, so the blanks left by outer paragraphs and leading or
    // trailing "&nbsp;" go too.
    flat = flat.trimmed();
    QVariantList pieces;
    const auto addText = [&pieces](const QString &piece) {
        QStringList rich;
        QStringList plain;
        // Each line is sanitized on its own and the breaks are put back on joining, because "<br>"
        // has already been turned into a newline by now.
        for (const QString &line : piece.trimmed().split(u'\n')) {
            rich.append(html::sanitizeForRichText(line));
            plain.append(html::toPlainText(line));
        }
        const QString words = plain.join(u'\n').trimmed();
        // The plain form decides whether a piece exists, so two gaps with only blanks between them
        // do not get an empty text piece.
        if (!words.isEmpty())
            pieces.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("text")},
                                      {QStringLiteral("text"), rich.join(QStringLiteral("<br>"))},
                                      {QStringLiteral("plain"), words}});
    };
    // `from` is the end of the last gap taken. Text without gaps skips the loop and goes whole to
    // the final addText, which otherwise handles the tail after the last gap.
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = gaps.globalMatch(flat);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        addText(flat.mid(from, match.capturedStart() - from));
        pieces.append(QVariantMap{{QStringLiteral("kind"), match.captured(1)}, {QStringLiteral("name"), match.captured(2)}});
        from = match.capturedEnd();
    }
    addText(flat.mid(from));
    return pieces;
}

// `m_route` is built from `m_deps.scope`, so `m_deps` must stay declared before it: members are
// initialised in declaration order.
QuizAttemptController::QuizAttemptController(Dependencies dependencies, QuizAttemptFamilyParam key, QString quizName,
                                             std::optional<SessionSnapshot> session, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_key(std::move(key))
    , m_quizName(std::move(quizName))
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope, std::move(session)), this))
{
    // The notifier can already be submitted or failed when a page is opened on it. Starting from
    // its present status means that only a later change raises the dialog.
    m_lastStatus = m_deps.notifier->state().submissionStatus;
    connect(m_deps.notifier.get(), &QuizAttemptNotifier::stateChanged, this, &QuizAttemptController::stateChanged);
    connect(m_route, &StudentSessionRoute::routeChanged, this, &QuizAttemptController::routeEnded);
}

QuizAttemptController::~QuizAttemptController()
{
    // Done here, while the members still exist; the route object is a child and is deleted only
    // afterwards, by the QObject destructor.
    m_route->unmount();
}

std::optional<Navigator::Route> QuizAttemptController::open(state::ProviderContainer &container, const QuizAttempt &attempt,
                                                            const QString &quizName, qint64 timeLimit,
                                                            qint64 submissionDeadline, const QuizPreflightData &preflight,
                                                            std::optional<SessionSnapshot> session)
{
    const std::shared_ptr<SessionScope> scope = container.read(sessionScopeProvider);
    // The attempt of a session that has ended is neither opened nor started on the next one.
    const std::optional<SessionSnapshot> opener = StudentSessionRoute::openedIn(*scope, std::move(session));
    if (!opener || !scope->isCurrent(*opener))
        return std::nullopt;
    // The notifier is looked up by this whole key, so the time limit, deadline and preflight data
    // select it along with the attempt.
    QuizAttemptFamilyParam key{attempt, timeLimit, submissionDeadline, preflight};
    Dependencies deps{scope, container.read(quizAttemptProvider(key)), container.read(snackBarsProvider),
                      container.read(navigatorProvider), &container};
    auto *controller = new QuizAttemptController(deps, key, quizName, opener);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    // The push takes over the controller and may already have destroyed it on return, so the id is
    // stored only through this guarded pointer.
    QPointer<QuizAttemptController> alive(controller);
    std::optional<Navigator::Route> route = deps.navigator->push(routes::quizAttempt, properties, state::cppOwned(controller));
    if (route && alive)
        alive->m_routeId = route->id;
    return route;
}

void QuizAttemptController::routeEnded()
{
    // The dialog signal is sent only if a dialog was up, while `changed` goes out in either case.
    if (!m_dialog.isEmpty()) {
        m_dialog.clear();
        Q_EMIT timeUpDialogChanged();
    }
    Q_EMIT changed();
}

void QuizAttemptController::stateChanged()
{
    // A page whose session has ended shows nothing the attempt does from then on.
    if (!m_route->routeIsCurrent())
        return;
    const QuizAttemptState &state = m_deps.notifier->state();
    // The dialog is raised on the move into submitted or failed, not while the status stays there.
    // Otherwise a dialog the student has closed would come back at the next state change of any
    // kind.
    const QuizSubmissionStatus previous = m_lastStatus;
    m_lastStatus = state.submissionStatus;
    if (state.submissionStatus != previous
        && (state.submissionStatus == QuizSubmissionStatus::submitted || state.submissionStatus == QuizSubmissionStatus::failed)) {
        const bool submitted = state.submissionStatus == QuizSubmissionStatus::submitted;
        // closeTimeUp reads "submitted" back from this map to decide whether the page closes with
        // the dialog.
        m_dialog = {
            {QStringLiteral("submitted"), submitted},
            {QStringLiteral("text"), submitted ? QStringLiteral("Moodle подтвердил завершение попытки.")
                                               : state.submissionError.value_or(
                                                     QStringLiteral("Сервер не подтвердил завершение. Черновик сохранён."))},
        };
        Q_EMIT timeUpDialogChanged();
    }
    Q_EMIT changed();
}

QString QuizAttemptController::timerText() const { return quiz_text::timer(m_deps.notifier->state().secondsRemaining); }

// The bound is strict: 59 seconds is urgent, 60 is not.
bool QuizAttemptController::timerUrgent() const { return m_deps.notifier->state().secondsRemaining < 60; }

// `m_finishing` keeps the page in its loading state while the answers are saved before the summary
// opens.
bool QuizAttemptController::loading() const { return m_deps.notifier->state().isLoading || m_finishing; }

QString QuizAttemptController::errorText() const { return m_deps.notifier->state().error.value_or(QString()); }

bool QuizAttemptController::canGoBack() const { return m_deps.notifier->state().currentPage != 0; }

// Besides the last page and a page without parsed questions, a single question whose page is -1 is
// enough to block the move.
bool QuizAttemptController::canGoForward() const
{
    const QuizAttemptState &state = m_deps.notifier->state();
    if (state.parsedQuestions.isEmpty() || state.lastPage)
        return false;
    return std::none_of(state.questions.begin(), state.questions.end(),
                        [](const QuizQuestion &question) { return question.page == -1; });
}

bool QuizAttemptController::timeUp() const { return m_deps.notifier->state().isTimeUp; }

// Builds the cards anew on each read, joining the parsed questions with the student's current
// answers.
QVariantList QuizAttemptController::questions() const
{
    const QuizAttemptState &state = m_deps.notifier->state();
    const OrderedTextMap &answers = state.userAnswers;
    QVariantList cards;
    for (qsizetype i = 0; i < state.parsedQuestions.size(); ++i) {
        const ParsedQuestion &question = state.parsedQuestions.at(i);
        // A question without a single answer field gets an empty name and value; choose and type
        // ignore an empty field.
        const QString field = question.answerFieldName.value_or(QString());
        const QString text = html::sanitizeForRichText(question.text);
        QVariantMap card{
            {QStringLiteral("slot"), question.slot},
            {QStringLiteral("kind"), quizKindName(question.displayType)},
            {QStringLiteral("text"), text},
            {QStringLiteral("links"), html::richTextLinks(text)},
            {QStringLiteral("field"), field},
            {QStringLiteral("value"), field.isEmpty() ? QString() : answers.value(field).value_or(QString())},
        };
        // Only multiChoice passes the answers along, since its options are ticked field by field.
        // For matching, one option list serves all the rows.
        switch (question.displayType) {
        case QuestionDisplayType::multiChoice:
            card.insert(QStringLiteral("options"), quizOptionList(question.options, &answers));
            break;
        case QuestionDisplayType::singleChoice:
        case QuestionDisplayType::trueFalse:
        case QuestionDisplayType::matching:
            card.insert(QStringLiteral("options"), quizOptionList(question.options));
            break;
        case QuestionDisplayType::fallbackHtml:
            // Parsed and raw questions are paired by index; the bound check leaves out "html" when
            // the raw list is shorter.
            if (i < state.questions.size())
                card.insert(QStringLiteral("html"), html::sanitizeForRichText(state.questions.at(i).html));
            break;
        default:
            break;
        }
        if (question.displayType == QuestionDisplayType::matching) {
            QVariantList rows;
            for (const MatchingSubQuestion &row : question.matchingRows)
                rows.append(QVariantMap{{QStringLiteral("text"), row.stemText},
                                        {QStringLiteral("field"), row.fieldName},
                                        {QStringLiteral("value"), answers.value(row.fieldName).value_or(QString())}});
            card.insert(QStringLiteral("rows"), rows);
        }
        if (question.displayType == QuestionDisplayType::cloze) {
            // Takes the raw question text, not the sanitized `text`, because clozePieces has to
            // find the gaps first and sanitizes the parts between them itself.
            QVariantList pieces = clozePieces(question.text);
            for (QVariant &piece : pieces) {
                QVariantMap entry = piece.toMap();
                if (entry.value(QStringLiteral("kind")).toString() == u"text")
                    continue;
                const QString name = entry.value(QStringLiteral("name")).toString();
                const auto gap = std::find_if(question.clozeFields.begin(), question.clozeFields.end(),
                                              [&name](const ClozeSubQuestion &sub) { return sub.fieldName == name; });
                // A gap the parser has no field for still becomes an input under its own name,
                // with no default value and no options.
                const ClozeSubQuestion known = gap != question.clozeFields.end() ? *gap : ClozeSubQuestion{name, {}, {}};
                // The parsed value is used only when the field has no answer entry. If it is "5"
                // and the student has emptied the field, the stored empty text wins and "5" does
                // not return.
                entry.insert(QStringLiteral("value"), answers.value(name).value_or(known.value));
                entry.insert(QStringLiteral("options"), quizOptionList(known.options));
                // toMap gave a copy, so the filled entry must be written back into the list.
                piece = entry;
            }
            card.insert(QStringLiteral("pieces"), pieces);
        }
        cards.append(card);
    }
    return cards;
}

bool QuizAttemptController::takesInput() const
{
    return m_route->routeIsCurrent();
}

void QuizAttemptController::choose(const QString &field, const QString &value)
{
    // The last argument is what separates this from type: false for a choice, true for typed text.
    if (takesInput() && !field.isEmpty() && !timeUp())
        m_deps.notifier->updateAnswerLocally(field, value, false);
}

void QuizAttemptController::openLink(const QString &url)
{
    if (!m_deps.container || !takesInput())
        return;
    if (!m_deps.container->read(urlLauncherProvider)->launch(QUrl(url)))
        m_deps.snackBars->show(QStringLiteral("Не удалось открыть ссылку: ") + url, SnackBars::Tone::Failure);
}

void QuizAttemptController::type(const QString &field, const QString &text)
{
    // Text equal to the stored answer is dropped, so an input that merely reports its bound value
    // causes no new save. A field with no entry differs even from empty text, so that first empty
    // value does go through.
    if (!takesInput() || field.isEmpty() || timeUp() || m_deps.notifier->state().userAnswers.value(field) == text)
        return;
    m_deps.notifier->updateAnswerLocally(field, text, true);
}

void QuizAttemptController::nextPage()
{
    // The condition is checked again here because QML can call the slot whatever the state of its
    // button.
    if (takesInput() && !timeUp() && canGoForward())
        async::fireAndForget(m_deps.notifier->nextPage(), QStringLiteral("quiz next page"));
}

void QuizAttemptController::previousPage()
{
    if (takesInput() && !timeUp() && canGoBack())
        async::fireAndForget(m_deps.notifier->prevPage(), QStringLiteral("quiz previous page"));
}

// Unlike the page moves, this does not look at timeUp, so the current page can still be reloaded
// after the time has run out.
void QuizAttemptController::retry()
{
    if (!takesInput())
        return;
    async::fireAndForget(m_deps.notifier->loadPage(m_deps.notifier->state().currentPage), QStringLiteral("quiz page"));
}

void QuizAttemptController::finish()
{
    // `m_finishing` stops a second press from starting another save and a second summary while the
    // first save is running.
    if (!takesInput() || timeUp() || m_finishing)
        return;
    async::fireAndForget(finishing(this, m_deps.notifier->state().currentPage), QStringLiteral("quiz summary"));
}

// Static with a guarded pointer because the page can be destroyed during either wait; `self` must
// be tested after each co_await before it is used. The first lines need no test, as a QCoro task
// starts running inside the call from finish.
QCoro::Task<void> QuizAttemptController::finishing(QPointer<QuizAttemptController> self, qint64 page)
{
    // Own reference, so the notifier stays alive across the waits even if the controller goes.
    const std::shared_ptr<QuizAttemptNotifier> notifier = self->m_deps.notifier;
    self->m_finishing = true;
    Q_EMIT self->changed();
    QCoro::Task<bool> saving = notifier->saveAnswersToServer();
    const bool saved = co_await std::move(saving);
    if (!self)
        co_return;
    // The result of this check is not looked at, so it can stop the steps below only by throwing.
    // It has to come before anything is shown or opened for the session.
    self->m_route->ensureRouteIsCurrent();
    self->m_finishing = false;
    Q_EMIT self->changed();
    if (!saved) {
        self->m_deps.snackBars->show(kQuizSummaryNotOpened, SnackBars::Tone::Failure);
        co_return;
    }
    if (!self->m_deps.container)
        co_return;
    // Passes on this page's own session rather than whichever is current, so the summary belongs
    // to the same one.
    const std::optional<Navigator::Route> route =
        QuizSummaryController::open(*self->m_deps.container, self->m_key.attempt, self->m_quizName, self->m_key.preflight,
                                    self->m_key.deadline, self->m_route->routeSession());
    if (!route)
        co_return;
    const async::Deferred<QVariant> closed = route->finished;
    const QVariant result = co_await closed;
    if (!self)
        co_return;
    self->m_route->ensureRouteIsCurrent();
    // Only a real boolean true closes the attempt page as well. A summary left with no value,
    // false or another type returns the student to the attempt.
    if (result.typeId() == QMetaType::Bool && result.toBool()) {
        self->closePage();
        co_return;
    }
    // Reloads the page the student was on when finish was pressed, as passed in at the start.
    async::fireAndForget(notifier->loadPage(page), QStringLiteral("quiz page"));
}

void QuizAttemptController::closeTimeUp()
{
    if (!takesInput())
        return;
    // Read before the map is cleared, or it would always be false. After a failed submission only
    // the dialog closes and the page stays.
    const bool submitted = m_dialog.value(QStringLiteral("submitted")).toBool();
    m_dialog.clear();
    Q_EMIT timeUpDialogChanged();
    if (submitted)
        closePage();
}

void QuizAttemptController::resubmit()
{
    if (!takesInput())
        return;
    // The dialog comes back only when stateChanged sees the status move to submitted or failed
    // from a different one.
    m_dialog.clear();
    Q_EMIT timeUpDialogChanged();
    async::fireAndForget(m_deps.notifier->autoSubmitQuiz(), QStringLiteral("quiz time-up submission"));
}

void QuizAttemptController::closePage()
{
    // Removes this page by its id, not whatever is on top. The id is set only by open, after the
    // push; without it nothing happens.
    if (m_routeId && m_deps.navigator)
        m_deps.navigator->removeRoute(*m_routeId);
}

} // namespace kelmor
