/*
 * Talks to Moodle about one poll: reads it, sends the student's answer and records that it was
 * opened. Requests go through the transport held in m_post, and a failed reply is returned before
 * its content is looked at. Reading the poll takes two replies, which choiceOf joins; the two
 * writing calls also demand a positive confirmation in the reply's body, so a reply without one
 * becomes a contract failure.
 */
#include "features/elearning/activities/choice_api.h"

#include "features/elearning/client/activity_replies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace kelmor {

namespace {

using activity_replies::member;

const QString kSettingsFunction = QStringLiteral("mod_choice_get_choices_by_courses");
const QString kOptionsFunction = QStringLiteral("mod_choice_get_choice_options");
const QString kChoiceSubmitFunction = QStringLiteral("mod_choice_submit_choice_response");
const QString kChoiceViewFunction = QStringLiteral("mod_choice_view_choice");

} // namespace

// --- Operations -------------------------------------------------------------------------

QCoro::Task<MoodleResult<MoodleChoice>> MoodleChoiceApi::getChoice(qint64 choiceId, qint64 courseId)
{
    using R = MoodleResult<MoodleChoice>;
    // A QCoro task starts running when it is created, so both requests are under way before the
    // first co_await. Awaiting this one before creating the next would make them run one after the
    // other.
    QCoro::Task<MoodleResult<Json>> askingSettings =
        m_post(kSettingsFunction, {{QStringLiteral("courseids[0]"), QString::number(courseId)}}, {});
    QCoro::Task<MoodleResult<Json>> askingOptions =
        m_post(kOptionsFunction, {{QStringLiteral("choiceid"), QString::number(choiceId)}}, {});
    const MoodleResult<Json> settingsReply = co_await std::move(askingSettings);
    const MoodleResult<Json> optionsReply = co_await std::move(askingOptions);
    // Both replies are checked before either value() is read; one failed request fails the whole
    // poll.
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&settingsReply, &optionsReply}))
        co_return R::fail(std::move(*failure));

    co_return choiceOf(settingsReply.value(), optionsReply.value(), choiceId);
}

QCoro::Task<MoodleResult<Unit>> MoodleChoiceApi::submitResponse(qint64 choiceId, QSet<qint64> optionIds)
{
    using R = MoodleResult<Unit>;
    if (optionIds.isEmpty())
        co_return R::fail(activity_replies::validation(QStringLiteral("Выберите хотя бы один вариант.")));
    // QSet has no defined order, so the ids are sorted to make the request the same for the same
    // answer: {7, 3} is sent as responses[0]=3 and responses[1]=7.
    std::vector<qint64> sorted(optionIds.begin(), optionIds.end());
    std::sort(sorted.begin(), sorted.end());
    MoodleParams params{{QStringLiteral("choiceid"), QString::number(choiceId)}};
    for (std::size_t i = 0; i < sorted.size(); ++i)
        params.append({QStringLiteral("responses[") + QString::number(i) + u']', QString::number(sorted[i])});

    QCoro::Task<MoodleResult<Json>> sending = m_post(kChoiceSubmitFunction, std::move(params), {});
    const MoodleResult<Json> reply = co_await std::move(sending);
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&reply}))
        co_return R::fail(std::move(*failure));
    // A reply that passed the failure check still has to carry an "answers" array; its elements
    // are not inspected, and an empty array is accepted.
    if (!member(reply.value(), "answers").is_array())
        co_return R::fail(activity_replies::contract(QStringLiteral("Moodle не подтвердил сохранение ответа.")));
    co_return R::ok({});
}

QCoro::Task<MoodleResult<Unit>> MoodleChoiceApi::recordView(qint64 choiceId)
{
    using R = MoodleResult<Unit>;
    QCoro::Task<MoodleResult<Json>> sending =
        m_post(kChoiceViewFunction, {{QStringLiteral("choiceid"), QString::number(choiceId)}}, {});
    const MoodleResult<Json> reply = co_await std::move(sending);
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&reply}))
        co_return R::fail(std::move(*failure));
    const Json &status = member(reply.value(), "status");
    // Only the JSON boolean true confirms the view; a number 1 or a missing status is refused.
    if (!status.is_boolean() || !status.get<bool>())
        co_return R::fail(activity_replies::contract(QStringLiteral("Moodle не подтвердил открытие опроса.")));
    co_return R::ok({});
}

} // namespace kelmor
