/*
 * Each quiz call is turned into a flat list of form fields, sent through the transport, and its
 * JSON reply read into a model or handed on raw. Errors of the transport pass through as they are,
 * except that a start or page request which carried the password has its validation failures
 * reworded. Saves and finishes take a longer way: their fields are built at the moment of the
 * call, then the request waits in a queue kept per attempt id, so a finish goes out after the
 * saves asked for before it. Running coroutines share the map of queues and clear idle entries
 * from it.
 */
#include "features/elearning/quiz/moodle_quiz_api.h"

#include "features/elearning/client/moodle_values.h"

namespace kelmor {

using namespace Qt::StringLiterals;

namespace {

const QString kNoAttemptCreated = u"Moodle не создал попытку теста."_s;
// Only the presence of this key counts for passwordRefusalOr, so an empty password is also one
// that was sent.
const QString kPasswordField = u"quizpassword"_s;

void appendAll(FormFields &fields, const FormFields &more)
{
    fields.append(more);
}

// The arguments come by value because the coroutine can outlive its caller's variables; its own
// frame holds them while the reply is awaited.
QCoro::Task<MoodleResult<Json>> post(MoodleTransport transport, QString function, MoodleParams params)
{
    QCoro::Task<MoodleResult<Json>> posting = transport(std::move(function), std::move(params), MoodleCallOptions{});
    co_return co_await std::move(posting);
}

// Only a transport error becomes a failure here, as fromResponse returns a plain T. A reply of an
// unexpected shape still counts as ok: a save answered with [] yields a result holding false.
template <typename T>
QCoro::Task<MoodleResult<T>> postAndRead(MoodleTransport transport, QString function, MoodleParams params)
{
    QCoro::Task<MoodleResult<Json>> posting = post(std::move(transport), std::move(function), std::move(params));
    const MoodleResult<Json> reply = co_await std::move(posting);
    if (reply.isError())
        co_return MoodleResult<T>::fail(reply.error());
    co_return MoodleResult<T>::ok(T::fromResponse(reply.value()));
}

// The first warning's message, when the reply has one.
std::optional<QString> firstWarning(const Json &reply)
{
    if (!reply.is_object())
        return std::nullopt;
    const auto warnings = reply.find("warnings");
    if (warnings == reply.end() || !warnings->is_array() || warnings->empty() || !warnings->front().is_object())
        return std::nullopt;
    // Later warnings are ignored, even when this one has no usable message.
    const Json &first = warnings->front();
    const auto message = first.find("message");
    if (message == first.end() || message->is_null())
        return std::nullopt;
    return moodle_values::textForm(*message);
}

// A refusal of the data an attempt request carried, when that data held the quiz password:
// the password's access rule is the one check of those data that can refuse.
MoodleFailure passwordRefusalOr(MoodleFailure failure, const QuizPreflightData &preflight)
{
    // Both conditions are needed: a failure of another kind keeps its own text although a password
    // was sent, and so does a validation failure of a request without one.
    if (preflight.contains(kPasswordField) && failure.kind() == ApiFailureKind::validation)
        return ApiFailure(ApiFailureKind::validation, quizPasswordRefused());
    return failure;
}

} // namespace

// The text is a function-local static, so the returned reference stays valid after the call and
// the string is built on first use.
const QString &quizPasswordRefused()
{
    static const QString text = u"Пароль теста не принят. Проверьте его и введите снова."_s;
    return text;
}

// --- Access -----------------------------------------------------------------------------

MoodleQuizAccessApi::MoodleQuizAccessApi(MoodleTransport post)
    : m_post(std::move(post))
{
}

QCoro::Task<MoodleResult<QuizAccessInformation>> MoodleQuizAccessApi::getAccessInformation(qint64 quizId,
                                                                                          qint64 attemptId)
{
    using R = MoodleResult<QuizAccessInformation>;
    QCoro::Task<MoodleResult<Json>> posting =
        post(m_post, u"mod_quiz_get_quiz_access_information"_s,
             {{u"quizid"_s, QString::number(quizId)}, {u"attemptid"_s, QString::number(attemptId)}});
    const MoodleResult<Json> reply = co_await std::move(posting);
    if (reply.isError())
        co_return R::fail(reply.error());
    // A reply that arrived but has a member of the wrong kind fails here, converted to the same
    // failure type as a transport error, so callers handle one kind of error.
    ModelResult<QuizAccessInformation> info = QuizAccessInformation::fromJson(reply.value());
    if (info.isError())
        co_return R::fail(MoodleFailure::fromModelError(info.error()));
    co_return R::ok(std::move(info).value());
}

QCoro::Task<MoodleResult<QuizAttempt>> MoodleQuizAccessApi::startAttempt(qint64 quizId, QuizPreflightData preflight)
{
    using R = MoodleResult<QuizAttempt>;
    MoodleParams params{{u"quizid"_s, QString::number(quizId)}};
    appendAll(params, buildPreflightParameters(preflight));
    QCoro::Task<MoodleResult<Json>> posting = post(m_post, u"mod_quiz_start_attempt"_s, std::move(params));
    const MoodleResult<Json> reply = co_await std::move(posting);
    if (reply.isError())
        co_return R::fail(passwordRefusalOr(reply.error(), preflight));
    const Json &body = reply.value();
    // A body that is no object, or an "attempt" that is missing or null, skips this block and ends
    // in the warning text below.
    if (const auto attempt = body.find("attempt"); body.is_object() && attempt != body.end() && attempt->is_object()) {
        ModelResult<QuizAttempt> read = QuizAttempt::fromJson(*attempt);
        // The error names a member of the inner object, so "attempt" is added to show where in the
        // whole reply it sits.
        if (read.isError())
            co_return R::fail(MoodleFailure::fromModelError(read.error().within(u"attempt"_s)));
        // QuizAttempt reads a missing id as 0, so an attempt without one is treated as not
        // created. Warnings sent along with a usable attempt are not looked at.
        if (read.value().id > 0)
            co_return R::ok(std::move(read).value());
    }
    co_return R::fail(ApiFailure(ApiFailureKind::validation, firstWarning(body).value_or(kNoAttemptCreated)));
}

// --- Attempt ----------------------------------------------------------------------------

MoodleQuizAttemptApi::MoodleQuizAttemptApi(MoodleTransport post)
    : m_post(std::move(post))
{
}

// Name and value of one answer share an index, taken in the map's order. For attempt 7 with the
// answers a=1 and b=2 the fields are attemptid=7, data[0][name]=a, data[0][value]=1,
// data[1][name]=b, data[1][value]=2. The preflight fields that follow count from 0 again under
// their own prefix.
FormFields MoodleQuizAttemptApi::answerParameters(qint64 attemptId, const OrderedTextMap &answers,
                                                  const QuizPreflightData &preflight)
{
    FormFields fields{{u"attemptid"_s, QString::number(attemptId)}};
    qsizetype index = 0;
    for (const auto &[name, value] : answers.entries()) {
        const QString prefix = u"data["_s + QString::number(index++);
        fields.append({prefix + u"][name]"_s, name});
        fields.append({prefix + u"][value]"_s, value});
    }
    appendAll(fields, buildPreflightParameters(preflight));
    return fields;
}

// Finds or creates the attempt's queue, enqueues the write and awaits its turn. Members are read
// only before the first suspension; afterwards the coroutine works with its own shared pointers.
template <typename T>
QCoro::Task<T> MoodleQuizAttemptApi::serialize(qint64 attemptId, std::function<QCoro::Task<T>()> write)
{
    const std::shared_ptr<Tails> tails = m_writeTails;
    // This is a reference into the map, and the entry may be erased while the write is awaited, so
    // the queue is copied out of it below.
    std::shared_ptr<async::SerialQueue> &slot = (*tails)[attemptId];
    if (!slot)
        slot = std::make_shared<async::SerialQueue>();
    const std::shared_ptr<async::SerialQueue> queue = slot;
    QCoro::Task<T> queued = queue->enqueue<T>(std::move(write));
    // The attempt's entry goes once its last queued write has ended, also after a failure.
    struct DropWhenIdle {
        std::shared_ptr<Tails> tails;
        std::shared_ptr<async::SerialQueue> queue;
        qint64 attemptId;
        ~DropWhenIdle()
        {
            const auto it = tails->find(attemptId);
            // The identity check protects a newer queue: if another write's end already erased
            // this entry and a later call made a fresh queue under the same id, the old holder
            // must leave that one alone. A pending count above 0 means others still need the
            // entry.
            if (it != tails->end() && it->second == queue && queue->pending() == 0)
                tails->erase(it);
        }
    } dropWhenIdle{tails, queue, attemptId};
    // The guard above is declared before this await, so its destructor runs when the coroutine
    // ends by a result or by an exception.
    co_return co_await std::move(queued);
}

QCoro::Task<MoodleResult<Json>> MoodleQuizAttemptApi::getAttemptData(qint64 attemptId, qint64 page,
                                                                     QuizPreflightData preflight)
{
    MoodleParams params{{u"attemptid"_s, QString::number(attemptId)}, {u"page"_s, QString::number(page)}};
    appendAll(params, buildPreflightParameters(preflight));
    QCoro::Task<MoodleResult<Json>> posting = post(m_post, u"mod_quiz_get_attempt_data"_s, std::move(params));
    MoodleResult<Json> reply = co_await std::move(posting);
    // Success hands back the raw JSON; only the failure path looks at the preflight data.
    if (reply.isError())
        co_return MoodleResult<Json>::fail(passwordRefusalOr(reply.error(), preflight));
    co_return reply;
}

QCoro::Task<MoodleResult<QuizSaveResult>> MoodleQuizAttemptApi::saveQuizAttempt(qint64 attemptId,
                                                                                OrderedTextMap answers,
                                                                                QuizPreflightData preflight)
{
    const MoodleTransport transport = m_post;
    // The fields are fixed now, not when the queue reaches the write, so answers changed in the
    // meantime do not slip into this save. The lambda captures copies and not this, and
    // postAndRead copies them again into its own frame.
    const MoodleParams params = answerParameters(attemptId, answers, preflight);
    return serialize<MoodleResult<QuizSaveResult>>(attemptId, [transport, params]() {
        return postAndRead<QuizSaveResult>(transport, u"mod_quiz_save_attempt"_s, params);
    });
}

QCoro::Task<MoodleResult<QuizFinishResult>> MoodleQuizAttemptApi::finishQuizAttempt(qint64 attemptId,
                                                                                    OrderedTextMap answers,
                                                                                    QuizPreflightData preflight,
                                                                                    bool timeUp)
{
    const MoodleTransport transport = m_post;
    MoodleParams params = answerParameters(attemptId, answers, preflight);
    params.append({u"finishattempt"_s, u"1"_s});
    params.append({u"timeup"_s, timeUp ? u"1"_s : u"0"_s});
    // Using the same queue as saveQuizAttempt is what keeps a finish from overtaking an earlier
    // save of this attempt.
    return serialize<MoodleResult<QuizFinishResult>>(attemptId, [transport, params]() {
        return postAndRead<QuizFinishResult>(transport, u"mod_quiz_process_attempt"_s, params);
    });
}

QCoro::Task<MoodleResult<Json>> MoodleQuizAttemptApi::getAttemptSummary(qint64 attemptId, QuizPreflightData preflight)
{
    MoodleParams params{{u"attemptid"_s, QString::number(attemptId)}};
    appendAll(params, buildPreflightParameters(preflight));
    // The transport's result is returned directly, so a refused password keeps the site's own
    // failure here, unlike in getAttemptData.
    return post(m_post, u"mod_quiz_get_attempt_summary"_s, std::move(params));
}

} // namespace kelmor
