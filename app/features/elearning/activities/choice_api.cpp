#include "features/elearning/activities/choice_api.h"

#include "features/elearning/client/activity_replies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace kelmor {

namespace {

using activity_replies::flag;
using activity_replies::integer;
using activity_replies::member;
using activity_replies::text;

const QString kSettingsFunction = QStringLiteral("mod_choice_get_choices_by_courses");
const QString kOptionsFunction = QStringLiteral("mod_choice_get_choice_options");
const QString kChoiceSubmitFunction = QStringLiteral("mod_choice_submit_choice_response");
const QString kChoiceViewFunction = QStringLiteral("mod_choice_view_choice");

} // namespace

MoodleChoiceOption MoodleChoiceOption::fromJson(const Json &json)
{
    MoodleChoiceOption option;
    option.id = integer(member(json, "id"));
    option.text = activity_replies::text(member(json, "text"));
    option.countAnswers = integer(member(json, "countanswers"));
    option.checked = flag(member(json, "checked"));
    option.disabled = flag(member(json, "disabled"));
    return option;
}

MoodleChoice MoodleChoice::fromJson(const Json &json)
{
    MoodleChoice choice;
    choice.id = integer(member(json, "id"));
    choice.course = integer(member(json, "course"));
    choice.name = text(member(json, "name"));
    choice.intro = text(member(json, "intro"));
    choice.allowUpdate = flag(member(json, "allowupdate"));
    choice.allowMultiple = flag(member(json, "allowmultiple"));
    choice.showResults = integer(member(json, "showresults"));
    choice.timeOpen = integer(member(json, "timeopen"));
    choice.timeClose = integer(member(json, "timeclose"));
    choice.showPreview = flag(member(json, "showpreview"));
    return choice;
}

MoodleChoice MoodleChoice::copyWithOptions(QList<MoodleChoiceOption> options) const
{
    MoodleChoice copy = *this;
    copy.m_options = std::move(options);
    return copy;
}

bool MoodleChoice::hasAnswered() const
{
    return std::any_of(m_options.begin(), m_options.end(), [](const MoodleChoiceOption &o) { return o.checked; });
}

bool MoodleChoice::canChangeResponse() const
{
    return !hasAnswered() || allowUpdate;
}

QSet<qint64> MoodleChoice::selectedOptionIds() const
{
    QSet<qint64> ids;
    for (const MoodleChoiceOption &option : m_options) {
        if (option.checked)
            ids.insert(option.id);
    }
    return ids;
}

bool MoodleChoice::canShowResultsAt(qint64 now) const
{
    if (timeOpen > 0 && now < timeOpen)
        return false;
    switch (showResults) {
    case always:
        return true;
    case afterAnswer:
        return hasAnswered();
    case afterClose:
        return timeClose > 0 && now > timeClose;
    default:
        return false;
    }
}

// --- Operations -------------------------------------------------------------------------

QCoro::Task<MoodleResult<MoodleChoice>> MoodleChoiceApi::getChoice(qint64 choiceId, qint64 courseId)
{
    using R = MoodleResult<MoodleChoice>;
    QCoro::Task<MoodleResult<Json>> askingSettings =
        m_post(kSettingsFunction, {{QStringLiteral("courseids[0]"), QString::number(courseId)}}, {});
    QCoro::Task<MoodleResult<Json>> askingOptions =
        m_post(kOptionsFunction, {{QStringLiteral("choiceid"), QString::number(choiceId)}}, {});
    const MoodleResult<Json> settingsReply = co_await std::move(askingSettings);
    const MoodleResult<Json> optionsReply = co_await std::move(askingOptions);
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&settingsReply, &optionsReply}))
        co_return R::fail(std::move(*failure));

    const Json *settings = activity_replies::objectWithId(member(settingsReply.value(), "choices"), choiceId);
    if (!settings || settings->empty())
        co_return R::fail(activity_replies::contract(QStringLiteral("Moodle не вернул настройки опроса.")));

    const Json &list = member(optionsReply.value(), "options");
    if (!list.is_array())
        co_return R::fail(activity_replies::contract(QStringLiteral("Moodle не вернул варианты ответа.")));
    QList<MoodleChoiceOption> options;
    for (const Json &element : list) {
        if (!element.is_object())
            continue;
        MoodleChoiceOption option = MoodleChoiceOption::fromJson(element);
        if (option.id > 0)
            options.append(std::move(option));
    }
    co_return R::ok(MoodleChoice::fromJson(*settings).copyWithOptions(std::move(options)));
}

QCoro::Task<MoodleResult<Unit>> MoodleChoiceApi::submitResponse(qint64 choiceId, QSet<qint64> optionIds)
{
    using R = MoodleResult<Unit>;
    if (optionIds.isEmpty())
        co_return R::fail(activity_replies::validation(QStringLiteral("Выберите хотя бы один вариант.")));
    std::vector<qint64> sorted(optionIds.begin(), optionIds.end());
    std::sort(sorted.begin(), sorted.end());
    MoodleParams params{{QStringLiteral("choiceid"), QString::number(choiceId)}};
    for (std::size_t i = 0; i < sorted.size(); ++i)
        params.append({QStringLiteral("responses[") + QString::number(i) + u']', QString::number(sorted[i])});

    QCoro::Task<MoodleResult<Json>> sending = m_post(kChoiceSubmitFunction, std::move(params), {});
    const MoodleResult<Json> reply = co_await std::move(sending);
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&reply}))
        co_return R::fail(std::move(*failure));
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
    if (!status.is_boolean() || !status.get<bool>())
        co_return R::fail(activity_replies::contract(QStringLiteral("Moodle не подтвердил открытие опроса.")));
    co_return R::ok({});
}

} // namespace kelmor
