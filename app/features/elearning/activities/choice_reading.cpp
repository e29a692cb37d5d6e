/*
 * Turns Moodle's JSON replies into a poll and answers questions about it, such as whether it has
 * been answered and whether its counts may be shown. choiceOf finds the poll's settings in one
 * reply and its options in the other and joins them into one MoodleChoice. The later questions
 * rest on the options' checked marks, the settings and a time passed in by the caller, in epoch
 * seconds; nothing here reads the clock.
 */
#include "features/elearning/activities/choice_api.h"

#include "features/elearning/client/activity_replies.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kelmor {

namespace {

using activity_replies::flag;
using activity_replies::integer;
using activity_replies::member;
using activity_replies::text;

} // namespace

MoodleChoiceOption MoodleChoiceOption::fromJson(const Json &json)
{
    MoodleChoiceOption option;
    option.id = integer(member(json, "id"));
    // Qualified because inside this class the plain name text means the field, which hides the
    // imported function.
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
    // Kept as the number received, so a value outside the enum is stored too; canShowResultsAt
    // treats it as never.
    choice.showResults = integer(member(json, "showresults"));
    choice.timeOpen = integer(member(json, "timeopen"));
    choice.timeClose = integer(member(json, "timeclose"));
    choice.showPreview = flag(member(json, "showpreview"));
    return choice;
}

MoodleChoice MoodleChoice::copyWithOptions(QList<MoodleChoiceOption> options) const
{
    // Works on a copy, so the poll it is called on keeps its own options.
    MoodleChoice copy = *this;
    copy.m_options = std::move(options);
    return copy;
}

bool MoodleChoice::hasAnswered() const
{
    // A poll without options counts as not answered, so canChangeResponse() is true for it.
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
    // The open time outranks every setting, even always; a moment equal to timeOpen is no longer
    // too early.
    if (timeOpen > 0 && now < timeOpen)
        return false;
    switch (showResults) {
    case always:
        return true;
    case afterAnswer:
        return hasAnswered();
    case afterClose:
        // Without a close time the counts never appear under this setting. With timeClose 2000
        // they appear from 2001 on, in step with ChoiceRules, which still counts 2000 as open.
        return timeClose > 0 && now > timeClose;
    default:
        return false;
    }
}

MoodleResult<MoodleChoice> MoodleChoiceApi::choiceOf(const Json &settingsReply, const Json &optionsReply, qint64 choiceId)
{
    using R = MoodleResult<MoodleChoice>;
    // The settings are asked for by course, so the list may hold other polls and the right one is
    // picked by id. An empty object counts as missing.
    const Json *settings = activity_replies::objectWithId(member(settingsReply, "choices"), choiceId);
    if (!settings || settings->empty())
        return R::fail(activity_replies::contract(QStringLiteral("Moodle не вернул настройки опроса.")));

    const Json &list = member(optionsReply, "options");
    // A missing list is a failure, but an empty array is not: it gives a poll without options.
    if (!list.is_array())
        return R::fail(activity_replies::contract(QStringLiteral("Moodle не вернул варианты ответа.")));
    QList<MoodleChoiceOption> options;
    for (const Json &element : list) {
        if (!element.is_object())
            continue;
        MoodleChoiceOption option = MoodleChoiceOption::fromJson(element);
        // The id is what an answer is sent with, so an option without a positive one could not be
        // chosen.
        if (option.id > 0)
            options.append(std::move(option));
    }
    return R::ok(MoodleChoice::fromJson(*settings).copyWithOptions(std::move(options)));
}

} // namespace kelmor
