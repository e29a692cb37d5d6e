/*
 * Runs a Moodle questionnaire through web service calls made with m_post: opening it, reading a
 * page, sending a page's answers and recording the view. Opening reads the settings and access
 * flags, launches the questionnaire if the flags allow it, and reads the start page through
 * getPage; processPage then sends answers and returns where to go next. A failed reply ends an
 * operation before its values are read, and a reply without the essentials becomes a contract
 * failure. Because open uses m_post again after its first wait, the object must outlive that call.
 */
#include "features/elearning/activities/feedback_api.h"

#include "features/elearning/client/activity_replies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace kelmor {

namespace {

using activity_replies::integer;
using activity_replies::member;
using activity_replies::text;

const QString kFeedbacksFunction = QStringLiteral("mod_feedback_get_feedbacks_by_courses");
const QString kAccessFunction = QStringLiteral("mod_feedback_get_feedback_access_information");
const QString kLaunchFunction = QStringLiteral("mod_feedback_launch_feedback");
const QString kPageItemsFunction = QStringLiteral("mod_feedback_get_page_items");
const QString kUnfinishedFunction = QStringLiteral("mod_feedback_get_unfinished_responses");
const QString kProcessFunction = QStringLiteral("mod_feedback_process_page");
const QString kViewFunction = QStringLiteral("mod_feedback_view_feedback");

} // namespace

// --- Operations -------------------------------------------------------------------------

const QStringList &MoodleFeedbackApi::requiredFunctions()
{
    // Built once, on the first call; the reference stays valid afterwards, so callers can loop
    // over the list without copying it. kViewFunction is left out because open, getPage and
    // processPage do not call it, and ActivityApi::recordFeedbackView checks it separately.
    static const QStringList functions{kFeedbacksFunction, kAccessFunction,      kLaunchFunction,
                                       kPageItemsFunction, kUnfinishedFunction, kProcessFunction};
    return functions;
}

QCoro::Task<MoodleResult<FeedbackSession>> MoodleFeedbackApi::open(qint64 feedbackId, qint64 courseId)
{
    using R = MoodleResult<FeedbackSession>;
    const QString feedback = QString::number(feedbackId);
    const QString course = QString::number(courseId);
    // Both requests are made before either reply is awaited, so they can overlap; neither needs
    // the other's result.
    QCoro::Task<MoodleResult<Json>> askingFeedbacks =
        m_post(kFeedbacksFunction, {{QStringLiteral("courseids[0]"), course}}, {});
    QCoro::Task<MoodleResult<Json>> askingAccess = m_post(
        kAccessFunction, {{QStringLiteral("feedbackid"), feedback}, {QStringLiteral("courseid"), course}}, {});
    const MoodleResult<Json> feedbacksReply = co_await std::move(askingFeedbacks);
    const MoodleResult<Json> accessReply = co_await std::move(askingAccess);
    // Has to precede the value() calls below, which make sense only for successful replies.
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&feedbacksReply, &accessReply}))
        co_return R::fail(std::move(*failure));

    // The request names a course, not a feedback, so the reply can list several and the one with
    // feedbackId is picked out. No matching entry and an empty object both count as missing
    // settings.
    const Json *settings = activity_replies::objectWithId(member(feedbacksReply.value(), "feedbacks"), feedbackId);
    if (!settings || settings->empty())
        co_return R::fail(activity_replies::contract(QStringLiteral("Moodle не вернул настройки анкеты.")));

    FeedbackSession session{MoodleFeedbackActivity::fromJson(*settings),
                            FeedbackAccessInformation::fromJson(accessReply.value()), std::nullopt};
    const FeedbackAccessInformation &access = session.access;
    // All four conditions must hold before launching. With canComplete and canSubmit true but
    // isOpen false, the result is still a success: it carries the activity and flags, firstPage
    // stays empty and no launch request is sent. isAlreadySubmitted plays no part in this choice.
    if (!access.canComplete || !access.canSubmit || !access.isOpen || access.isEmpty)
        co_return R::ok(std::move(session));

    QCoro::Task<MoodleResult<Json>> launching = m_post(
        kLaunchFunction, {{QStringLiteral("feedbackid"), feedback}, {QStringLiteral("courseid"), course}}, {});
    const MoodleResult<Json> launched = co_await std::move(launching);
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&launched}))
        co_return R::fail(std::move(*failure));
    // A negative page is raised to 0: a gopage of -1 starts at page 0, while 2 starts at page 2.
    const qint64 startPage = std::max<qint64>(0, integer(member(launched.value(), "gopage")));
    QCoro::Task<MoodleResult<FeedbackPage>> reading = getPage(feedbackId, courseId, startPage);
    MoodleResult<FeedbackPage> page = co_await std::move(reading);
    if (page.isError())
        co_return R::fail(std::move(page).error());
    session.firstPage = std::move(page).value();
    co_return R::ok(std::move(session));
}

QCoro::Task<MoodleResult<FeedbackPage>> MoodleFeedbackApi::getPage(qint64 feedbackId, qint64 courseId, qint64 page)
{
    using R = MoodleResult<FeedbackPage>;
    const QString feedback = QString::number(feedbackId);
    const QString course = QString::number(courseId);
    QCoro::Task<MoodleResult<Json>> askingItems = m_post(kPageItemsFunction,
                                                         {{QStringLiteral("feedbackid"), feedback},
                                                          {QStringLiteral("page"), QString::number(page)},
                                                          {QStringLiteral("courseid"), course}},
                                                         {});
    // This request carries no page number, unlike the items request, so pageOf is what brings the
    // unfinished answers together with the items of the requested page.
    QCoro::Task<MoodleResult<Json>> askingUnfinished = m_post(
        kUnfinishedFunction, {{QStringLiteral("feedbackid"), feedback}, {QStringLiteral("courseid"), course}}, {});
    const MoodleResult<Json> itemsReply = co_await std::move(askingItems);
    const MoodleResult<Json> unfinishedReply = co_await std::move(askingUnfinished);
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&itemsReply, &unfinishedReply}))
        co_return R::fail(std::move(*failure));

    co_return pageOf(itemsReply.value(), unfinishedReply.value(), page);
}

QCoro::Task<MoodleResult<FeedbackProcessResult>> MoodleFeedbackApi::processPage(qint64 feedbackId, qint64 courseId,
                                                                               qint64 page, FormFields responses,
                                                                               bool goPrevious)
{
    using R = MoodleResult<FeedbackProcessResult>;
    MoodleParams params{{QStringLiteral("feedbackid"), QString::number(feedbackId)},
                        {QStringLiteral("courseid"), QString::number(courseId)},
                        {QStringLiteral("page"), QString::number(page)},
                        {QStringLiteral("goprevious"), goPrevious ? QStringLiteral("1") : QStringLiteral("0")}};
    // A field's name and value share one index, counted from 0 in the given order: the first field
    // becomes responses[0][name] and responses[0][value]. An empty list adds nothing, and the
    // request still goes out with the four parameters above.
    for (qsizetype i = 0; i < responses.size(); ++i) {
        const QString prefix = QStringLiteral("responses[") + QString::number(i) + u']';
        params.append({prefix + QStringLiteral("[name]"), responses.at(i).first});
        params.append({prefix + QStringLiteral("[value]"), responses.at(i).second});
    }
    QCoro::Task<MoodleResult<Json>> sending = m_post(kProcessFunction, std::move(params), {});
    const MoodleResult<Json> reply = co_await std::move(sending);
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&reply}))
        co_return R::fail(std::move(*failure));
    const Json &completed = member(reply.value(), "completed");
    const Json &jumpTo = member(reply.value(), "jumpto");
    // Types are checked strictly, and before get<bool>(), which throws on a non-boolean. A
    // completed of 1 or a jumpto sent as a string is therefore a contract failure;
    // completionpagecontents is not checked here.
    if (!completed.is_boolean() || !jumpTo.is_number_integer())
        co_return R::fail(
            activity_replies::contract(QStringLiteral("Moodle не подтвердил сохранение страницы анкеты.")));
    co_return R::ok(FeedbackProcessResult{integer(jumpTo), completed.get<bool>(),
                                          text(member(reply.value(), "completionpagecontents"))});
}

QCoro::Task<MoodleResult<Unit>> MoodleFeedbackApi::recordView(qint64 feedbackId, qint64 courseId)
{
    using R = MoodleResult<Unit>;
    QCoro::Task<MoodleResult<Json>> sending = m_post(kViewFunction,
                                                     {{QStringLiteral("feedbackid"), QString::number(feedbackId)},
                                                      {QStringLiteral("courseid"), QString::number(courseId)},
                                                      {QStringLiteral("moduleviewed"), QStringLiteral("1")}},
                                                     {});
    const MoodleResult<Json> reply = co_await std::move(sending);
    if (std::optional<MoodleFailure> failure = activity_replies::firstFailure({&reply}))
        co_return R::fail(std::move(*failure));
    const Json &status = member(reply.value(), "status");
    // The type test must come first, since get<bool>() throws on other types. A status of false
    // and a status that is not a boolean, such as 1, both end as a contract failure.
    if (!status.is_boolean() || !status.get<bool>())
        co_return R::fail(activity_replies::contract(QStringLiteral("Moodle не подтвердил открытие анкеты.")));
    co_return R::ok({});
}

} // namespace kelmor
