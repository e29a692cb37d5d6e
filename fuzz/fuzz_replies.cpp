// Every reply reader of the university and Moodle clients on any JSON value, and the
// sanitiser of the stored course copies: each reader is given the value itself and every
// object and array inside it. The bytes as text also go through the cleaning of stored
// text and the log's redaction, which follow encoded addresses down.

#include "core/attendance/attendance_models.h"
#include "core/logging/sensitive_data_redactor.h"
#include "core/json/json.h"
#include "core/network/models/auth_models.h"
#include "core/network/models/calendar_models.h"
#include "core/network/models/course_semester.h"
#include "core/network/models/exam_models.h"
#include "core/network/models/grant_models.h"
#include "core/network/models/portfolio_models.h"
#include "core/network/models/progress_models.h"
#include "core/network/models/social_models.h"
#include "core/network/models/student_models.h"
#include "features/elearning/activities/choice_api.h"
#include "features/elearning/activities/feedback_api.h"
#include "features/elearning/client/activity_replies.h"
#include "features/elearning/assignments/assignment_file_policy.h"
#include "features/elearning/calendar/calendar_event.h"
#include "features/elearning/client/course_export_sanitizer.h"
#include "core/network/moodle_capabilities.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/elearning/forums/moodle_forum_api.h"
#include "features/elearning/forums/moodle_forum_models.h"
#include "features/elearning/grades/moodle_grade_item.h"
#include "features/elearning/quiz/moodle_quiz_models.h"
#include "features/elearning/messenger/message_text.h"
#include "features/elearning/messenger/messaging_models.h"
#include "features/elearning/people/moodle_user.h"
#include "features/elearning/people/moodle_user_search.h"
#include "features/elearning/people/people_api.h"

#include <nlohmann/json.hpp>

#include <QUrl>

#include <cstdlib>
#include <vector>

using namespace kelmor;

namespace {

// Passed to the readers of courses and their contacts, which take a site address besides the JSON.
const QUrl kSite(QStringLiteral("https://eos.example"));

// Despite the name it is given values of every kind, so each reader also meets numbers, strings,
// null and arrays where it expects an object. The results are dropped: what is tested is that
// reading ends without a crash or an escaping exception. Where a reader can refuse a value, the
// methods of its result are called only after it has accepted one.
void readObject(const Json &v)
{
    (void)AuthTokensResponse::fromJson(v);
    (void)StudentProfile::fromJson(v);
    (void)ApiErrorMsg::fromJson(v);
    (void)ApiTimeSpan::fromJson(v);
    (void)ApiTimeSpan::parse(v);
    (void)ApiCalendarEvent::fromJson(v);
    (void)ApiCalendarView::fromJson(v);
    (void)ApiCalendarEventExists::fromJson(v);
    (void)CourseSemester::fromJson(v);
    (void)ApiExamItem::fromJson(v);
    (void)ApiPGASRequestPeriodAndRequest::fromJson(v);
    (void)ApiGrant::fromJson(v);
    (void)ApiGrantPayment::fromJson(v);
    (void)ApiPortfolioWork::fromJson(v);
    (void)ApiPortfolioDirectionView::fromJson(v);
    (void)ProgressSemestrAtt::fromJson(v);
    (void)ProgressSemestrWithAtt::fromJson(v);
    (void)ApiSocialRequest::fromJson(v);
    (void)StudentEmail::fromJson(v);
    (void)StudentInfo::fromJson(v);
    (void)AttendanceEntry::fromJson(v);
    (void)AttendanceSession::fromJson(v);
    (void)AttendanceGroup::fromJson(v);
    (void)AttendanceOptions::fromJson(v);
    (void)AttendanceAudit::fromJson(v);
    (void)AttendanceReportRow::fromJson(v);
    (void)AttendanceReport::fromJson(v);
    (void)readAttendanceSessionPage(v);
    (void)readAttendanceAuditPage(v);

    (void)CalendarEvent::fromJson(v);
    (void)MoodleCapabilities::fromSiteInfo(v);
    (void)CourseContact::fromJson(v, kSite);
    (void)Course::fromJson(v, kSite);
    (void)ModuleContent::fromJson(v);
    (void)ModuleItem::fromJson(v);
    (void)CourseSection::fromJson(v);
    (void)ForumAttachment::fromJson(v);
    (void)ForumDiscussion::fromJson(v);
    (void)ForumPost::fromJson(v);
    (void)MoodleGradeItem::fromJson(v);
    (void)MoodleQuiz::fromJson(v);
    (void)QuizAttempt::fromJson(v);
    (void)QuizAccessInformation::fromJson(v);
    (void)QuizSaveResult::fromResponse(v);
    (void)QuizFinishResult::fromResponse(v);
    (void)QuizQuestion::fromJson(v);
    (void)MoodleUser::fromJson(v);
    (void)AssignmentFilePolicy::fromAssignment(v);
    (void)activity_replies::firstWarning(v);

    // The cleaning runs on the text of an accepted message, and on the next line on the bare value
    // when that is a string, so it is reached even when the input never forms a whole message.
    if (const ModelResult<Message> message = Message::fromJson(v))
        (void)message.value().cleanText();
    (void)messageCleanText(v.is_string() ? std::optional<QString>(QString::fromStdString(v.get<std::string>())) : std::nullopt);
    (void)messagingInt(v);
    (void)ConversationMember::fromJson(v);
    // Both lookups have to cope with whatever lists an accepted conversation holds, including a
    // member list without the id asked for.
    if (const ModelResult<Conversation> conversation = Conversation::fromJson(v)) {
        (void)conversation.value().lastMessage();
        (void)conversation.value().getOtherMember(1);
    }
    (void)ContactRequest::fromJson(v);

    (void)MoodleChoiceOption::fromJson(v);
    // This reader returns a plain choice and not a result, so there is something to question and
    // an id to use below even when the value is no choice at all.
    const MoodleChoice choice = MoodleChoice::fromJson(v);
    (void)choice.canShowResultsAt(1'700'000'000);
    // One value plays both replies. The id is taken from the choice just read and not fixed, so a
    // value can be matched against its own id; a fixed number would seldom get past the lookup to
    // selectedOptionIds.
    if (const MoodleResult<MoodleChoice> read = MoodleChoiceApi::choiceOf(v, v, choice.id))
        (void)read.value().selectedOptionIds();

    (void)FeedbackItem::fromJson(v, std::nullopt);
    // The second argument is an optional text: the call above leaves it out, and this one fills it
    // with the value itself when that is a string.
    if (v.is_string())
        (void)FeedbackItem::fromJson(v, QString::fromStdString(v.get<std::string>()));
    (void)FeedbackAccessInformation::fromJson(v);
    (void)MoodleFeedbackActivity::fromJson(v);
    // An accepted page goes on to the response builder with no answers given, so the builder has
    // to handle items that nobody has filled in.
    if (const MoodleResult<FeedbackPage> page = MoodleFeedbackApi::pageOf(v, v, 0)) {
        (void)page.value().hasUnsupportedInput();
        (void)buildFeedbackResponses(page.value().items, {}, true);
    }

    (void)MoodleForumApi::throwFirstWarning(v);
    (void)MoodleForumApi::requireSuccessfulStatus(v, QStringLiteral("status"));
    (void)MoodleForumApi::requirePositiveId(v, QStringLiteral("id"));
    (void)MoodleUserSearchService::usersOf(v);
}

// The list readers also get every value, not only arrays, so a reply with an object or a scalar in
// place of the list is covered as well. Nothing is checked on the results here either.
void readArray(const Json &v)
{
    (void)StudentProfile::listFromJson(v);
    (void)ApiCalendarView::listFromJson(v);
    (void)ApiCalendarEventExists::listFromJson(v);
    (void)CourseSemester::listFromJson(v);
    (void)ApiExamItem::listFromJson(v);
    (void)ApiGrant::listFromJson(v);
    (void)ApiGrantPayment::listFromJson(v);
    (void)ApiPortfolioDirectionView::listFromJson(v);
    (void)ProgressSemestrWithAtt::listFromJson(v);
    (void)ApiSocialRequest::listFromJson(v);
    (void)StudentEmail::listFromJson(v);
    (void)ForumAttachment::fromList(v);
    (void)activity_replies::objectWithId(v, 1);
    (void)MoodleForumApi::parseDiscussions(v);
    (void)MoodleForumApi::parsePosts(v);
    (void)PeopleApi::isTeacherRoleList(v);
}

} // namespace

// The fuzzer calls this again and again in one process, so an input must leave no state behind
// that could change how a later one behaves. The C linkage keeps the name as libFuzzer looks it
// up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Bytes that are not valid UTF-8 become replacement characters, so the text readers see any
    // text but no broken encoding. They run before the parse because most inputs may never be
    // JSON.
    const QString text = QString::fromUtf8(bytes);
    (void)sanitizeUrlsInText(text);
    (void)redactSecrets(text);

    const std::optional<Json> value = json::parse(bytes);
    if (!value)
        return 0;
    // The whole value is cleaned once, not each part in turn. The result is a separate value that
    // may differ from the input, so it is only required to dump to JSON that parses again.
    const Json cleaned = sanitizeCourseExport(*value);
    if (!json::parse(json::dump(cleaned)))
        std::abort();

    // The walk goes over the original value, not the cleaned copy, so the readers meet what the
    // sanitiser would have taken out. The pointers lead into that value, which is const and lives
    // until the return.
    std::vector<const Json *> pending{&*value};
    while (!pending.empty()) {
        // The last value pushed is read first. For {"a":[1,2]} the order is the object, the array,
        // 2, then 1: four values, each given to both reader groups.
        const Json *at = pending.back();
        pending.pop_back();
        readObject(*at);
        readArray(*at);
        // Scalars must stop here: nlohmann iterates a number, string or boolean as a single
        // element, itself, so opening one would push the same pointer without end.
        if (at->is_structured()) {
            for (const Json &child : *at)
                pending.push_back(&child);
        }
    }
    return 0;
}
