/*
 * Keeps one quiz attempt as a single state value and changes it through coroutines that ask the
 * site, parse replies on a worker thread and write a local draft. A change copies the current
 * state, edits the copy and hands it to setState, which announces it. Saves pass one by one
 * through a queue, and the automatic finish waits behind those already queued. Since the notifier
 * or its session may go during a wait, jobs take a session ticket at their start and check it
 * before they keep a result. A pending-refresh flag, shared by saves and the finish, makes the
 * next request read the page back first.
 */
#include "features/elearning/quiz/quiz_attempt_notifier.h"

#include "core/async/fire_and_forget.h"
#include "core/html/html.h"
#include "core/config/preferences.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/quiz/moodle_quiz_api.h"
#include "features/elearning/quiz/quiz_api.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace kelmor {

using namespace Qt::StringLiterals;

namespace {

// The two lists run in parallel: readPage appends to both in the same pass, so entry i of `parsed`
// was read from entry i of `questions`.
struct PageRead {
    QList<QuizQuestion> questions;
    QList<ParsedQuestion> parsed;
    // The reply's "nextpage" is -1: no page follows.
    bool last = false;
};

using PageReading = std::optional<Result<PageRead, JsonModelError>>;

// The questions of an attempt-data reply, or nothing when "questions" is not a list.
// A malformed question, or one whose page is longer than the HTML toolkit takes, is an error
// of the reply.
PageReading readPage(const Json &reply)
{
    // For a reply that is not an object the iterator is a mere placeholder; the test below rejects
    // the reply before the iterator is read.
    const auto list = reply.is_object() ? reply.find("questions") : reply.end();
    if (!reply.is_object() || list == reply.end() || !list->is_array())
        return std::nullopt;
    PageRead page;
    const auto next = reply.find("nextpage");
    // A missing or non-integer "nextpage" leaves `last` false, so the page then counts as having
    // one after it.
    page.last = next != reply.end() && next->is_number_integer() && next->get<qint64>() == -1;
    for (const Json &element : *list) {
        ModelResult<QuizQuestion> question = QuizQuestion::fromJson(element);
        if (question.isError())
            return Result<PageRead, JsonModelError>::fail(question.error());
        // The index in the error is the number of questions already accepted: when two have
        // passed, the third fails as "questions[2].html". Markup of exactly the maximum length
        // still passes.
        if (question.value().html.size() > html::kMaxMarkupLength)
            return Result<PageRead, JsonModelError>::fail(
                JsonModelError{JsonModelError::Kind::format, u"questions[%1].html"_s.arg(page.questions.size()),
                               u"longer than %1 characters"_s.arg(html::kMaxMarkupLength)});
        // Parsing has to come before the move below, which takes the question's contents away.
        page.parsed.append(MoodleQuestionParser::parseQuestion(question.value()));
        page.questions.append(std::move(question).value());
    }
    return Result<PageRead, JsonModelError>::ok(page);
}

// The same on a worker thread: a page of many or long questions takes a while to parse.
QFuture<PageReading> readPageAside(const Json &reply)
{
    // The reply is captured by value, so the worker reads its own copy whatever happens to the
    // caller's reply while the caller waits.
    return QtConcurrent::run([reply] { return readPage(reply); });
}

// The fields of a checkbox question are its options; the site's hidden "0" companions of
// those boxes must not overwrite what the student ticked.
bool isOptionField(const ParsedQuestion &question, const QString &name)
{
    // For a checkbox question `option.value` holds the name of the box's own field, which is why
    // it is compared with a field name here. For other display types no hidden field is held back.
    return question.displayType == QuestionDisplayType::multiChoice
        && std::any_of(question.options.begin(), question.options.end(),
                       [&name](const ParsedQuestionOption &option) { return option.value == name; });
}

// Hidden values replace what the map already holds. They carry the site's bookkeeping for the
// page, and a save that sent earlier ones would be refused as out of sequence.
void mergeHidden(const ParsedQuestion &question, OrderedTextMap &answers)
{
    for (const auto &[name, value] : question.hiddenFields.entries()) {
        if (!isOptionField(question, name))
            answers.set(name, value);
    }
}

// Brings a page's fields into the answers under two rules: hidden fields overwrite, visible ones
// fill gaps. A restored draft or an edit thus wins over the site's value: if the map has "B" for a
// field and the page says "A", "B" stays.
void mergePage(const QList<ParsedQuestion> &questions, OrderedTextMap &answers)
{
    for (const ParsedQuestion &question : questions) {
        mergeHidden(question, answers);
        // A question with no current value still gets an entry, an empty one, so its field is part
        // of what a save sends.
        if (question.answerFieldName && !answers.contains(*question.answerFieldName))
            answers.set(*question.answerFieldName, question.currentValue.value_or(QString()));
        if (question.displayType == QuestionDisplayType::multiChoice) {
            // Each box has a field of its own, and an unticked one is written as "0" and not left
            // out, so the answers say explicitly that it is clear.
            for (const ParsedQuestionOption &option : question.options) {
                if (!answers.contains(option.value))
                    answers.set(option.value, option.checked ? u"1"_s : u"0"_s);
            }
        }
        // What the page shows is what a save sends: the site's choices of matching rows
        // and the values of cloze gaps, unless the student changed them here.
        for (const MatchingSubQuestion &row : question.matchingRows) {
            if (!row.fieldName.isEmpty() && !answers.contains(row.fieldName))
                answers.set(row.fieldName, row.value);
        }
        for (const ClozeSubQuestion &gap : question.clozeFields) {
            if (!gap.fieldName.isEmpty() && !answers.contains(gap.fieldName))
                answers.set(gap.fieldName, gap.value);
        }
    }
}

// An already finished "false". It stands in for a save whose notifier has gone, and serves as the
// empty job with which autoSubmitQuiz waits for the queue.
QCoro::Task<bool> notSaved()
{
    co_return false;
}

} // namespace

// --- Key --------------------------------------------------------------------------------

bool QuizAttemptFamilyParam::operator==(const QuizAttemptFamilyParam &other) const
{
    // Of the attempt just the id counts, so a copy of the same attempt with another state or other
    // times still finds the same notifier. familyKey has to agree with this comparison, which is
    // why it uses the same four parts.
    return attempt.id == other.attempt.id && timeLimit == other.timeLimit && deadline == other.deadline
        && preflight.sameEntries(other.preflight);
}

// Names and values are percent-encoded so that a "/" or "=" inside them cannot pass for a
// separator. Attempt 7 with a limit of 600, no deadline and an entry x = "a/b" gives
// "7/600/0/x=a%2Fb".
QString QuizAttemptFamilyParam::familyKey() const
{
    // Sorting makes the key independent of the order in which the entries were set; it works on a
    // local list, so `preflight` keeps its own order.
    QList<std::pair<QString, QString>> entries = preflight.entries();
    std::sort(entries.begin(), entries.end());
    QString key = QString::number(attempt.id) + u'/' + QString::number(timeLimit) + u'/' + QString::number(deadline);
    for (const auto &[name, value] : entries)
        key += u'/' + QString::fromUtf8(QUrl::toPercentEncoding(name)) + u'='
            + QString::fromUtf8(QUrl::toPercentEncoding(value));
    return key;
}

// --- Notifier ---------------------------------------------------------------------------

QuizAttemptNotifier::QuizAttemptNotifier(std::shared_ptr<SessionScope> scope, std::shared_ptr<QuizAttemptApi> api,
                                         std::shared_ptr<Preferences> preferences, std::shared_ptr<Scheduler> scheduler,
                                         QuizAttemptFamilyParam key, QObject *parent)
    : QObject(parent)
    , m_owner(std::move(scope), [this]() { ownerGone(); })
    , m_api(std::move(api))
    , m_drafts(std::move(preferences))
    , m_scheduler(std::move(scheduler))
    , m_timeLimit(key.timeLimit)
    , m_deadline(key.deadline)
    , m_preflight(key.preflight)
{
    m_state.attempt = key.attempt;
    // A first value for the view: the full limit. startCountdown replaces it with the time really
    // left, which is less for an attempt begun earlier.
    m_state.secondsRemaining = key.timeLimit;
    // This stays the last statement. A QCoro task runs at once up to its first wait, so startUp
    // reads the fields set above, and stateChanged may be emitted before a caller could connect;
    // such a caller reads state() instead.
    async::fireAndForget(startUp(), u"quiz attempt start-up"_s);
}

// Coroutines still waiting are not stopped here. They hold a QPointer to the notifier, see it turn
// null when they resume, and return without touching the members.
QuizAttemptNotifier::~QuizAttemptNotifier()
{
    dispose();
}

// The copy of the deferred lives in the coroutine's own frame, so the wait does not reach through
// `this` once it has begun.
QCoro::Task<> QuizAttemptNotifier::initialized() const
{
    const async::Deferred<void> done = m_initialized;
    co_await done;
}

// Just the timers stop; a request under way runs on. It may be called more than once, for example
// when the owner goes and again from the destructor.
void QuizAttemptNotifier::dispose()
{
    m_countdown.cancel();
    m_textSave.cancel();
}

void QuizAttemptNotifier::ownerGone()
{
    // The flag goes up first and is not lowered again. From here on sessionTicket gives nothing
    // and holds refuses, so new jobs end before their first request and waiting ones drop their
    // answers.
    m_ownerGone = true;
    dispose();
}

std::optional<SessionSnapshot> QuizAttemptNotifier::sessionTicket() const
{
    return m_ownerGone ? std::nullopt : m_owner.ticket();
}

bool QuizAttemptNotifier::holds(const std::optional<SessionSnapshot> &ticket) const
{
    return !m_ownerGone && m_owner.holds(ticket);
}

// The new state is in place before the signal, so a slot that reads state() sees it. Callers copy
// m_state right before editing, with no wait in between; a copy kept across a wait would undo
// whatever changed meanwhile.
void QuizAttemptNotifier::setState(QuizAttemptState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

qint64 QuizAttemptNotifier::nowSeconds() const
{
    // Whole seconds, the unit of the attempt's start and of the deadline. The division drops the
    // rest: 1999 ms counts as 1 s.
    return m_scheduler->now().millisecondsSinceEpoch() / 1000;
}

// The draft comes first for two reasons: an immediate finish sends the answers in the state, and a
// page load keeps answers that are already there.
QCoro::Task<> QuizAttemptNotifier::startUp()
{
    QPointer<QuizAttemptNotifier> self(this);
    const async::Deferred<void> done = m_initialized;
    qint64 startPage = 0;
    const auto draft = m_drafts.read(m_state.attempt.id);
    // A draft that cannot be read is treated like no draft: the attempt opens on page 0 with no
    // answers of its own.
    if (draft.isOk() && draft.value()) {
        startPage = draft.value()->currentPage;
        m_localRevision = draft.value()->answers.isEmpty() ? 0 : 1;
        QuizAttemptState next = m_state;
        next.userAnswers = draft.value()->answers;
        setState(next);
    }
    if (startCountdown()) {
        QCoro::Task<> finishing = autoSubmitQuiz();
        co_await std::move(finishing);
    } else {
        QCoro::Task<> loading = loadPage(startPage);
        co_await std::move(loading);
    }
    // Completed through the local copy, because the notifier, and m_initialized with it, may have
    // been destroyed during the waits above.
    async::Deferred<void>(done).complete();
}

bool QuizAttemptNotifier::startCountdown()
{
    if (m_timeLimit <= 0 && m_deadline <= 0)
        return false;
    // The limit counts from the attempt's start, not from now, so reopening the attempt gains no
    // time.
    const qint64 byLimit = m_timeLimit > 0 ? m_state.attempt.timestart + m_timeLimit : 0;
    // With both bounds the earlier one ends the attempt: start 1000, limit 600 and deadline 1500
    // give min(1600, 1500) = 1500. With one bound the other is 0, and the maximum picks the one
    // that is set.
    m_end = byLimit > 0 && m_deadline > 0 ? std::min(byLimit, m_deadline) : std::max(byLimit, m_deadline);
    const qint64 remaining = m_end - nowSeconds();
    QuizAttemptState next = m_state;
    // Exactly zero seconds left already counts as over. The finish itself is left to startUp,
    // which awaits it in place of loading a page.
    if (remaining <= 0) {
        next.secondsRemaining = 0;
        next.isTimeUp = true;
        setState(next);
        return true;
    }
    next.secondsRemaining = remaining;
    setState(next);
    scheduleTick();
    return false;
}

void QuizAttemptNotifier::scheduleTick()
{
    // Each shot is armed by hand, and tick arms the next one just while time remains, so the
    // ticking ends by itself once the finish begins.
    m_countdown = m_scheduler->singleShot(seconds(1), this, [this] { tick(); });
}

// The count follows the clock from the fixed end, so a suspended machine or a stalled
// loop catches up at the next tick and the finish still comes before the site's deadline.
void QuizAttemptNotifier::tick()
{
    // With the end at 1600 and the clock at 1570, 30 seconds are left. If the machine then sleeps
    // for 40 seconds, the next tick gets -10, shows 0 and starts the finish.
    const qint64 remaining = m_end - nowSeconds();
    QuizAttemptState next = m_state;
    if (remaining <= 0) {
        m_countdown.cancel();
        next.secondsRemaining = 0;
        next.isTimeUp = true;
        setState(next);
        async::fireAndForget(autoSubmitQuiz(), u"quiz automatic finish"_s);
        return;
    }
    next.secondsRemaining = remaining;
    setState(next);
    scheduleTick();
}

// Shows another page of the attempt. When the load fails, the questions, the answers and the page
// number stay as they were, and just the error changes.
QCoro::Task<> QuizAttemptNotifier::loadPage(qint64 page)
{
    QPointer<QuizAttemptNotifier> self(this);
    const std::optional<SessionSnapshot> ticket = sessionTicket();
    if (!ticket)
        co_return;
    QuizAttemptState loading = m_state;
    loading.isLoading = true;
    loading.error.reset();
    setState(loading);
    QCoro::Task<MoodleResult<Json>> asking = m_api->getAttemptData(m_state.attempt.id, page, m_preflight);
    std::optional<MoodleResult<Json>> reply;
    // An exception leaves `reply` empty, which ends in the general load message below. Letting it
    // out would leave the page marked as loading.
    try {
        reply.emplace(co_await std::move(asking));
    } catch (...) {
    }
    if (!self || !holds(ticket))
        co_return;
    PageReading read;
    if (reply && reply->isOk()) {
        QFuture<PageReading> reading = readPageAside(reply->value());
        // Parsing is a second wait, so the notifier and the session are checked once more before
        // anything is kept.
        read = co_await reading;
        if (!self || !holds(ticket))
            co_return;
    }
    // Copied anew and not taken from `loading`: the student may have changed answers while the
    // reply was on its way, and those are in m_state.
    QuizAttemptState next = m_state;
    next.isLoading = false;
    // The password refusal is recognised by its text and has to be tested first, since the general
    // error branch below would cover it too.
    if (reply && reply->isError() && reply->error().userText() == quizPasswordRefused()) {
        next.error = quizPasswordRefused();
    } else if (!reply || reply->isError() || (read && read->isError())) {
        next.error = loadFailedMessage;
    } else if (!read) {
        next.error = noQuestionsMessage;
    } else {
        OrderedTextMap answers = next.userAnswers;
        // The answers of pages seen before stay in the map, so later saves and the finish send
        // them along with this page's.
        mergePage(read->value().parsed, answers);
        next.questions = read->value().questions;
        next.parsedQuestions = read->value().parsed;
        next.lastPage = read->value().last;
        next.currentPage = page;
        next.userAnswers = answers;
    }
    setState(next);
}

// The edit is shown and drafted first and goes to the site afterwards, so a failed save does not
// take it off the page.
void QuizAttemptNotifier::updateAnswerLocally(const QString &name, const QString &value, bool isText)
{
    if (!sessionTicket())
        return;
    QuizAttemptState next = m_state;
    next.userAnswers.set(name, value);
    // saveStep compares this number before and after its waits to tell whether an edit came in
    // between.
    ++m_localRevision;
    setState(next);
    // A draft that could not be written only loses the local copy; the attempt goes on.
    async::fireAndForget(m_drafts.save(m_state.attempt.id, m_state.userAnswers, m_state.currentPage), u"quiz draft"_s);
    if (isText) {
        // Each keystroke restarts the delay: changes at 0 ms and 1000 ms lead to one save at 2500
        // ms.
        m_textSave.cancel();
        m_textSave = m_scheduler->singleShot(textSaveDelay, this, [this] {
            async::fireAndForget(saveAnswersToServer(), u"quiz text save"_s);
        });
    } else {
        async::fireAndForget(saveAnswersToServer(), u"quiz choice save"_s);
    }
}

QCoro::Task<bool> QuizAttemptNotifier::saveAnswersToServer()
{
    // A delayed text save is no longer needed: its text is already in the answers, and all of them
    // are sent by the save queued here.
    m_textSave.cancel();
    QPointer<QuizAttemptNotifier> self(this);
    // saveStep reads the answers when its turn comes, not when it is queued, so it also sends
    // edits made during the wait.
    QCoro::Task<bool> queued = m_saveChain.enqueue<bool>([self]() { return self ? self->saveStep() : notSaved(); });
    co_return co_await std::move(queued);
}

QCoro::Task<bool> QuizAttemptNotifier::saveStep()
{
    QPointer<QuizAttemptNotifier> self(this);
    const std::optional<SessionSnapshot> ticket = sessionTicket();
    if (!ticket)
        co_return false;
    // After every wait: the notifier is still there for the session the save began in.
    const auto holding = [&self, &ticket]() { return self && self->holds(ticket); };
    // Taken before the first wait. If it is 4 here and an edit makes it 5 during the save, the
    // draft is not marked as synced, because it then holds something this save may not have sent.
    const qint64 revision = m_localRevision;
    const qint64 page = m_state.currentPage;
    const qint64 attemptId = m_state.attempt.id;
    try {
        // An earlier request left the sequence checks in doubt. If they cannot be read now,
        // nothing is sent and the flag stays up for the next try.
        if (m_refreshPending) {
            QCoro::Task<bool> reading = readPageBack(page);
            const bool readBack = co_await std::move(reading);
            if (!holding() || !readBack)
                co_return false;
            m_refreshPending = false;
        }
        QCoro::Task<MoodleResult<QuizSaveResult>> saving =
            m_api->saveQuizAttempt(attemptId, m_state.userAnswers, m_preflight);
        const MoodleResult<QuizSaveResult> saved = co_await std::move(saving);
        if (!holding())
            co_return false;
        if (saved.isError() || !saved.value().saved) {
            // A save refused, or one whose answer never came though the site may have
            // taken it, may leave the site's sequence checks ahead of this page's: the
            // next save reads the page back first, or the site would refuse it as out of
            // sequence from then on.
            m_refreshPending = true;
            co_return false;
        }
        // A save the site took moves its sequence checks on, so the page's hidden fields are out
        // of date at once. Without this read the next save would be refused.
        QCoro::Task<bool> reading = readPageBack(page);
        const bool readBack = co_await std::move(reading);
        if (!holding())
            co_return false;
        if (!readBack) {
            m_refreshPending = true;
            co_return false;
        }
        m_refreshPending = false;
        // Written again because readPageBack has put fresh hidden values into the answers; a draft
        // restored later then carries those.
        QCoro::Task<PreferencesWrite> drafting = m_drafts.save(attemptId, m_state.userAnswers, m_state.currentPage);
        co_await std::move(drafting);
        if (!holding())
            co_return false;
        if (m_localRevision == revision) {
            QCoro::Task<PreferencesWrite> marking = m_drafts.markSynced(attemptId);
            const PreferencesWrite marked = co_await std::move(marking);
            if (marked.isError())
                co_return false;
        }
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// A quiet reload of the current page: no loading sign and no error text, just true or false. A
// reply without a question list counts as a failure here.
QCoro::Task<bool> QuizAttemptNotifier::readPageBack(qint64 page)
{
    QPointer<QuizAttemptNotifier> self(this);
    const std::optional<SessionSnapshot> ticket = sessionTicket();
    if (!ticket)
        co_return false;
    try {
        QCoro::Task<MoodleResult<Json>> asking = m_api->getAttemptData(m_state.attempt.id, page, m_preflight);
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (!self || !holds(ticket) || reply.isError())
            co_return false;
        QFuture<PageReading> reading = readPageAside(reply.value());
        const PageReading read = co_await reading;
        if (!self || !holds(ticket) || !read || read->isError())
            co_return false;
        QuizAttemptState next = m_state;
        // Hidden fields alone are merged, so the visible answers stay as the student has them,
        // edits made during the wait included.
        for (const ParsedQuestion &question : read->value().parsed)
            mergeHidden(question, next.userAnswers);
        next.questions = read->value().questions;
        next.parsedQuestions = read->value().parsed;
        next.lastPage = read->value().last;
        next.currentPage = page;
        setState(next);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// Moves by `delta` pages once the answers are saved; a failed save keeps the student on the page.
QCoro::Task<bool> QuizAttemptNotifier::movePage(qint64 delta)
{
    QPointer<QuizAttemptNotifier> self(this);
    const std::optional<SessionSnapshot> ticket = sessionTicket();
    if (!ticket)
        co_return false;
    QuizAttemptState loading = m_state;
    loading.isLoading = true;
    setState(loading);
    QCoro::Task<bool> saving = saveAnswersToServer();
    const bool saved = co_await std::move(saving);
    if (!self || !holds(ticket))
        co_return false;
    if (!saved) {
        QuizAttemptState next = m_state;
        // loadPage, which would lower this flag, is not reached on this path.
        next.isLoading = false;
        next.error = notConfirmedMessage;
        setState(next);
        co_return false;
    }
    QCoro::Task<> loadingPage = loadPage(m_state.currentPage + delta);
    co_await std::move(loadingPage);
    // loadPage returns nothing, so its outcome is read from the state: it clears the error at its
    // start and sets one when the load fails.
    co_return self && !self->m_state.error;
}

QCoro::Task<bool> QuizAttemptNotifier::nextPage()
{
    return movePage(1);
}

QCoro::Task<bool> QuizAttemptNotifier::prevPage()
{
    return movePage(-1);
}

QCoro::Task<PreferencesWrite> QuizAttemptNotifier::clearLocalDraft()
{
    return m_drafts.clear(m_state.attempt.id);
}

QCoro::Task<> QuizAttemptNotifier::autoSubmitQuiz()
{
    QPointer<QuizAttemptNotifier> self(this);
    const std::optional<SessionSnapshot> ticket = sessionTicket();
    if (!ticket)
        co_return;
    const auto holding = [&self, &ticket]() { return self && self->holds(ticket); };
    // Both timers stop before the first wait, so that neither a tick nor a delayed text save
    // starts more work beside the finish.
    m_textSave.cancel();
    m_countdown.cancel();
    QuizAttemptState submitting = m_state;
    submitting.isLoading = true;
    submitting.isTimeUp = true;
    submitting.submissionStatus = QuizSubmissionStatus::submitting;
    submitting.submissionError.reset();
    setState(submitting);

    // Starts out as a failure, so an exception on the way needs no handling of its own. It is
    // cleared once the site has confirmed the finish and the draft is removed.
    std::optional<QString> failure = finishFailedMessage;
    try {
        // An empty job that gets its turn after the saves already queued. The finish thus goes out
        // behind them, with the sequence checks they left; the job's result is not used.
        QCoro::Task<bool> chainEnd = m_saveChain.enqueue<bool>([]() { return notSaved(); });
        co_await std::move(chainEnd);
        if (!holding())
            co_return;
        if (m_refreshPending) {
            QCoro::Task<bool> reading = readPageBack(m_state.currentPage);
            const bool readBack = co_await std::move(reading);
            if (!holding())
                co_return;
            // The finish is sent even when this read fails, since the time is up; the flag then
            // stays set.
            m_refreshPending = !readBack;
        }
        QCoro::Task<MoodleResult<QuizFinishResult>> finishing =
            m_api->finishQuizAttempt(m_state.attempt.id, m_state.userAnswers, m_preflight, true);
        const MoodleResult<QuizFinishResult> finished = co_await std::move(finishing);
        if (!self)
            co_return;
        const bool confirmed = finished.isOk() && finished.value().isConfirmedFinished();
        // A finish the site confirmed closed the attempt whatever became of the session
        // since: its draft goes. Nothing else is kept or shown for a session that has ended.
        if (confirmed) {
            QCoro::Task<PreferencesWrite> clearing = clearLocalDraft();
            const PreferencesWrite cleared = co_await std::move(clearing);
            if (!self)
                co_return;
            if (cleared.isOk())
                failure.reset();
        }
        if (!holding())
            co_return;
        // A finish the site took without closing the attempt, or one that failed on its way,
        // may have moved the site's sequence checks on: the next try reads the page back
        // first, or the site would refuse it as out of sequence.
        if (!confirmed)
            m_refreshPending = true;
        if (finished.isOk() && !confirmed)
            failure = finishNotConfirmedMessage;
    } catch (...) {
        if (!self)
            co_return;
    }
    if (!holding())
        co_return;
    QuizAttemptState next = m_state;
    next.isLoading = false;
    // The status follows from `failure` alone, so the status and the error text shown with it
    // cannot disagree.
    next.submissionStatus = failure ? QuizSubmissionStatus::failed : QuizSubmissionStatus::submitted;
    next.submissionError = failure;
    setState(next);
}

// --- Provider ---------------------------------------------------------------------------

const state::ProviderFamily<QuizAttemptNotifier, QuizAttemptFamilyParam> quizAttemptProvider =
    state::sessionScoped(state::ProviderFamily<QuizAttemptNotifier, QuizAttemptFamilyParam>{
        QStringLiteral("quizAttemptProvider"),
        [](state::ProviderContainer &c, const QuizAttemptFamilyParam &key) {
            // No QObject parent is passed: the shared pointer owns the notifier, and a parent
            // would delete it a second time.
            return std::make_shared<QuizAttemptNotifier>(c.read(sessionScopeProvider),
                                                         sharedRoomApi<QuizApi>(c.read(elearningApiClientProvider)),
                                                         c.read(sharedPrefsProvider), c.read(schedulerProvider), key);
        },
        true, [](QuizAttemptNotifier &notifier) { notifier.dispose(); }});

} // namespace kelmor
