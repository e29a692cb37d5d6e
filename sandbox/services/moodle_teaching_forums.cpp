// The teacher's forums on the fake Moodle site and the groups of its activities, in the
// shapes of the site's web services: their discussions and posts, and the new discussions
// and replies their members post.

#include "sandbox/services/moodle_fields.h"
#include "sandbox/services/moodle_teaching.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace kelmor::sandbox {

namespace {

using Json = MoodleTeaching::Json;
using moodle_fields::member;
using moodle_fields::requireInteger;

// Serves seeded forums of one course through web-service handlers and lets members add to them.
// Setup builds forums, discussions and posts as JSON rows, remembers the next free ids, then
// registers the read handlers. Forum lookup is the common gate: it finds the forum, checks
// enrolment, and falls back to the student side for anything not seeded here. Replies and new
// discussions update the same rows the reads return, so the post list, the discussion list and the
// forum's counter must change together. m_forumMutex guards these rows.
constexpr std::int64_t kForumCourse = 1911;
constexpr std::int64_t kFirstForum = 7101;
// Forum ids run without gaps from kFirstForum, here 7101 to 7107. teacherForum relies on that
// range, and kForumNames needs a name for each index, since a missing one would be a null pointer.
constexpr std::int64_t kForumCount = 7;
constexpr std::int64_t kNewsDiscussions = 25;
// The one seeded forum whose discussions belong to groups. It has to lie inside the seeded id
// range; elsewhere the group id is -1.
constexpr std::int64_t kGroupsForum = 7103;
constexpr std::int64_t kCreated = 1757100000;

MoodleFake::Exception missingRecord(const std::string &table)
{
    return MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                 "Can't find data record in database table " + table + "."};
}

MoodleFake::Exception notEnrolled()
{
    return MoodleFake::Exception{"require_login_exception", "requireloginerror",
                                 "Course or activity not accessible. (Not enrolled)"};
}

const char *const kForumNames[kForumCount] = {"Объявления",         "Вопросы по лабораторным", "Обсуждение проектов",
                                              "Консультации",       "Литература",              "Экзамен",
                                              "Свободное общение"};

// Builds the row for a zero-based index. Index 0 is the news forum, where addDiscussion admits
// teachers only. The course module id follows the forum id: index 2 gives id 7103 and cmid 77103.
// The discussion count must agree with the number installForums creates, because addDiscussion
// later increments it rather than counting.
Json forumRow(std::int64_t index)
{
    const std::int64_t id = kFirstForum + index;
    return Json{{"id", id},
                {"course", kForumCourse},
                {"type", index == 0 ? "news" : "general"},
                {"name", kForumNames[index]},
                {"intro", ""},
                {"introformat", 1},
                {"introfiles", Json::array()},
                {"duedate", 0},
                {"cutoffdate", 0},
                {"assessed", 0},
                {"scale", 0},
                {"maxbytes", 0},
                {"maxattachments", 9},
                {"forcesubscribe", index == 0 ? 1 : 0},
                {"trackingtype", 1},
                {"timemodified", kCreated},
                {"cmid", 77100 + id - kFirstForum + 1},
                {"numdiscussions", index == 0 ? kNewsDiscussions : 2},
                {"cancreatediscussions", true},
                {"lockdiscussionafter", 0},
                {"istracked", true}};
}

MoodleFake::Exception cannotCreate()
{
    return MoodleFake::Exception{"moodle_exception", "cannotcreatediscussion", "Could not create new discussion"};
}

std::string pictureOf(std::int64_t id)
{
    // "{site}" stays a placeholder in the stored rows. Handlers that return such rows pass their
    // answer through withSite, so a new one should do the same.
    return "{site}/pluginfile.php/9" + std::to_string(id) + "/user/icon/boost/f1?rev=1";
}

// One post of a teacher course's forum as the forum keeps it.
struct ForumPost {
    std::int64_t id = 0;
    std::int64_t discussion = 0;
    // Id of the post being answered, or 0 for the post that opens a discussion. postRow turns 0
    // into a null parentid and a false hasparent.
    std::int64_t parent = 0;
    std::int64_t author = 0;
    std::string authorName;
    std::string subject;
    std::string message;
    // Unix time in seconds. It serves as both creation and modification time.
    std::int64_t time = 0;
};

// The post in the shape of "mod_forum_get_discussion_posts"; the teacher may edit their own.
Json postRow(const ForumPost &post, std::int64_t teacher)
{
    // Tests for a leading "Re: " only, so answering an answer keeps one prefix: "Re: A" stays "Re:
    // A", while "A" becomes "Re: A".
    const bool answer = post.subject.rfind("Re: ", 0) == 0;
    return Json{{"id", post.id},
                {"subject", post.subject},
                {"replysubject", answer ? post.subject : "Re: " + post.subject},
                {"message", post.message},
                {"messageformat", 1},
                {"author", Json{{"id", post.author},
                                {"fullname", post.authorName},
                                {"isdeleted", false},
                                {"groups", Json::array()},
                                {"urls", Json{{"profile", "{site}/user/view.php?id=" + std::to_string(post.author)},
                                              {"profileimage", pictureOf(post.author)}}}}},
                {"discussionid", post.discussion},
                {"hasparent", post.parent != 0},
                {"parentid", post.parent == 0 ? Json(nullptr) : Json(post.parent)},
                {"timecreated", post.time},
                {"timemodified", post.time},
                {"unread", nullptr},
                {"isdeleted", false},
                {"isprivatereply", false},
                {"haswordcount", false},
                {"wordcount", nullptr},
                {"charcount", nullptr},
                {"capabilities", Json{{"view", true}, {"edit", post.author == teacher}, {"delete", true}, {"split", true},
                                      {"reply", true}, {"selfenrol", false}, {"export", false},
                                      {"controlreadstatus", true}, {"canreplyprivately", true}}},
                {"urls", Json{{"view", "{site}/mod/forum/discuss.php?d=" + std::to_string(post.discussion) + "#p"
                                           + std::to_string(post.id)}}},
                {"attachments", Json::array()},
                {"tags", Json::array()},
                {"html", Json{{"rating", nullptr}, {"taglist", nullptr}, {"authorsubheading", ""}}}};
}

// The discussion its first post opens, in the shape of "mod_forum_get_forum_discussions".
Json discussionRow(const ForumPost &opener, std::int64_t group)
{
    return Json{{"id", opener.id},           {"name", opener.subject},
                {"groupid", group},          {"timemodified", opener.time},
                {"usermodified", opener.author}, {"timestart", 0},
                {"timeend", 0},              {"discussion", opener.discussion},
                {"parent", 0},               {"userid", opener.author},
                {"created", opener.time},    {"modified", opener.time},
                {"mailed", 1},               {"subject", opener.subject},
                {"message", opener.message}, {"messageformat", 1},
                {"messagetrust", 0},         {"attachment", ""},
                {"totalscore", 0},           {"mailnow", 0},
                {"userfullname", opener.authorName},
                {"usermodifiedfullname", opener.authorName},
                {"userpictureurl", pictureOf(opener.author)},
                {"usermodifiedpictureurl", pictureOf(opener.author)},
                {"numreplies", 0},           {"numunread", 0},
                {"pinned", false},           {"locked", false},
                {"starred", false},          {"canreply", true},
                {"canlock", true},           {"canfavourite", true}};
}

// The discussion after `reply` joined it: its last post and one reply more.
void touchDiscussion(Json &discussion, const ForumPost &reply)
{
    discussion["timemodified"] = reply.time;
    discussion["modified"] = reply.time;
    discussion["usermodified"] = reply.author;
    discussion["usermodifiedfullname"] = reply.authorName;
    discussion["usermodifiedpictureurl"] = pictureOf(reply.author);
    // Counts up from the stored value, so it must run exactly once for each reply added. The
    // caller also has to put the row back into the list if it worked on a copy.
    discussion["numreplies"] = member(discussion, "numreplies") + 1;
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// Takes no lock, so it has to finish before anything else uses the forums. m_data must already
// hold the users and the enrolments of the forum course. It appends to m_forums, so a second run
// would list each forum twice.
void MoodleTeaching::installForums()
{
    for (const Json &person : m_data.at("users"))
        m_names[member(person, "id")] = person.at("fullname").get<std::string>();
    // The first member without the student role becomes the teacher; further ones are ignored. At
    // least one student is required too, because authors are picked modulo the number of students.
    std::int64_t teacher = 0;
    std::vector<std::int64_t> students;
    for (const Json &entry : m_data.at("enrolments").at(std::to_string(kForumCourse))) {
        const Json &roles = entry.at("roles");
        if (std::find(roles.begin(), roles.end(), Json("student")) != roles.end())
            students.push_back(member(entry, "id"));
        else if (teacher == 0)
            teacher = member(entry, "id");
    }
    const auto fullname = [this](std::int64_t id) { return nameOf(id); };

    // Both counters run on across all forums, so ids never repeat. News takes 9601 to 9625, forum
    // 7102 takes 9626 and 9627, and the last seeded discussion is 9637. With two posts each, the
    // posts end at 14074.
    std::int64_t discussionId = 9601;
    std::int64_t postId = 14001;
    for (std::int64_t index = 0; index < kForumCount; ++index) {
        const Json forum = forumRow(index);
        m_forums.push_back(forum);
        const std::int64_t count = index == 0 ? kNewsDiscussions : 2;
        Json discussions = Json::array();
        for (std::int64_t n = 0; n < count; ++n, ++discussionId) {
            // News is written by the teacher; elsewhere the students take turns by position, so
            // the first two discussions of a forum have different authors when there are at least
            // two students.
            const std::int64_t author = index == 0 ? teacher : students[std::size_t(n) % students.size()];
            // The id sets the time, so each discussion is one minute younger than the one before:
            // 9601 gives 1757100000 + 576060 = 1757676060. That makes creation order and time
            // order the same, which the reversal below depends on.
            const std::int64_t created = kCreated + discussionId * 60;
            const std::string subject = std::string(kForumNames[index]) + ": тема " + std::to_string(n + 1);
            // In the groups forum the two discussions go to groups 401 and 402 in turn; -1 stands
            // for all participants.
            const std::int64_t group = member(forum, "id") == kGroupsForum ? 401 + n % 2 : -1;
            const ForumPost opener{postId++, discussionId, 0, author, fullname(author), subject, "<p>" + subject + "</p>",
                                   created};
            // Each seeded discussion gets one teacher reply ten minutes after its opener. As the
            // delay is equal for all, ordering by last post matches ordering by creation.
            const ForumPost reply{postId++,   discussionId, opener.id, teacher, fullname(teacher), "Re: " + subject,
                                  "<p>Re: " + subject + "</p>", created + 600};
            Json discussion = discussionRow(opener, group);
            touchDiscussion(discussion, reply);
            discussions.push_back(std::move(discussion));
            // Posts are kept under the discussion id as a string key, oldest first. Readers sort a
            // copy, and addReply appends at the end.
            m_posts[std::to_string(discussionId)] = Json::array({postRow(opener, teacher), postRow(reply, teacher)});
        }
        // Newest first, as the default sort order of the site lists them.
        std::reverse(discussions.begin(), discussions.end());
        m_discussions[std::to_string(member(forum, "id"))] = std::move(discussions);
    }
    // Handed on to the posting methods: the teacher id decides the "edit" capability of later
    // rows, and the counters continue after the seeded ids, so the first posted discussion is 9638
    // and its post 14075.
    m_teacherId = teacher;
    m_nextDiscussion = discussionId;
    m_nextPost = postId;

    using Call = MoodleFake::Call;
    using User = MoodleFake::User;
    m_moodle.function(
        "core_group_get_activity_groupmode",
        [this](const Call &call, const User &user) { return activityGroupMode(call, user); }, {"cmid"});
    m_moodle.function(
        "core_group_get_activity_allowed_groups",
        [this](const Call &call, const User &user) { return activityAllowedGroups(call, user); }, {"cmid"});
    m_moodle.function(
        "mod_forum_get_forum_discussions",
        [this](const Call &call, const User &user) { return forumDiscussions(call, user); }, {"forumid"});
    m_moodle.function(
        "mod_forum_get_discussion_posts",
        [this](const Call &call, const User &user) { return discussionPosts(call, user); }, {"discussionid"});
}

// A course with no enrolment list counts as having no members, so the answer is false instead of
// an exception from at().
bool MoodleTeaching::enrolled(const MoodleFake::User &user, std::int64_t courseId) const
{
    const std::string course = std::to_string(courseId);
    if (!m_data.at("enrolments").contains(course))
        return false;
    const Json &members = m_data.at("enrolments").at(course);
    return std::any_of(members.begin(), members.end(), [&user](const Json &entry) { return member(entry, "id") == user.id; });
}

Json MoodleTeaching::studentSide(const std::string &function, const MoodleFake::Call &call,
                                 const MoodleFake::User &user) const
{
    MoodleFake::Handler handler;
    {
        // The handler is copied out and called after the mutex is released, so it can run for long
        // or use m_moodle itself without blocking on this lock. The name must be registered,
        // otherwise at() throws.
        const std::lock_guard lock(m_moodle.m_mutex);
        handler = m_moodle.m_functions.at(function).handler;
    }
    return handler(call, user);
}

// Finds a forum by "id" or "cmid" and returns a copy, so changing the result leaves m_forums
// untouched. Seeded forums win over the student side. A known forum whose course the user isn't in
// gives the enrolment error, an unknown one the missing record error. It locks m_forumMutex
// itself, so callers must not hold it.
Json MoodleTeaching::forumOf(const char *field, std::int64_t value, const MoodleFake::User &user) const
{
    std::optional<Json> found;
    {
        const std::lock_guard lock(m_forumMutex);
        for (const Json &forum : m_forums) {
            if (member(forum, field) == value)
                found = forum;
        }
    }
    if (found) {
        if (!enrolled(user, member(*found, "course")))
            throw notEnrolled();
        return *found;
    }
    // No course ids are passed, so the student side answers with its default list for this user. A
    // forum absent from that list ends as a missing record.
    for (const Json &forum : studentSide("mod_forum_get_forums_by_courses", MoodleFake::Call{}, user)) {
        if (member(forum, field) == value)
            return forum;
    }
    throw missingRecord(std::string(field) == "cmid" ? "course_modules" : "forum");
}

// Extends the answer of the wrapped handler: its rows come first, then the seeded forums that were
// asked for. A result that isn't an array is returned unchanged, as there is nothing to append to.
Json MoodleTeaching::teacherForums(const MoodleFake::Call &call, const MoodleFake::User &user,
                                   const MoodleFake::Handler &fallback) const
{
    Json list = fallback(call, user);
    if (!list.is_array())
        return list;
    std::vector<std::int64_t> courses;
    // Reads courseids[0], courseids[1] and so on until the first missing index, so ids after a gap
    // are not seen.
    for (int i = 0; call.fields.has("courseids[" + std::to_string(i) + "]"); ++i)
        courses.push_back(requireInteger(call, "courseids[" + std::to_string(i) + "]"));
    // Without course ids the site lists the forums of the courses the user's course list
    // names, which for the student side's users are that side's courses only.
    const std::lock_guard lock(m_forumMutex);
    for (const Json &forum : m_forums) {
        const std::int64_t course = member(forum, "course");
        const bool asked = courses.empty() ? teaches(user, course)
                                           : std::find(courses.begin(), courses.end(), course) != courses.end();
        // Enrolment is checked even for courses named in the request; those the user isn't a
        // member of are left out silently instead of failing the whole call.
        if (asked && enrolled(user, course))
            list.push_back(forum);
    }
    return list;
}

Json MoodleTeaching::activityGroupMode(const MoodleFake::Call &call, const MoodleFake::User &user) const
{
    const Json forum = forumOf("cmid", requireInteger(call, "cmid"), user);
    return Json{{"groupmode", member(forum, "id") == kGroupsForum ? 1 : 0}, {"warnings", Json::array()}};
}

Json MoodleTeaching::activityAllowedGroups(const MoodleFake::Call &call, const MoodleFake::User &user) const
{
    return allowedGroups(forumOf("cmid", requireInteger(call, "cmid"), user), user);
}

// Teachers of the course get every group, others only those whose member list holds their id. A
// course without groups gives an empty list. discussionGroup relies on this result to decide where
// a user may post.
Json MoodleTeaching::allowedGroups(const Json &forum, const MoodleFake::User &user) const
{
    const std::int64_t course = member(forum, "course");
    const bool all = teaches(user, course);
    Json groups = Json::array();
    const std::string key = std::to_string(course);
    if (m_data.at("groups").contains(key)) {
        for (const Json &group : m_data.at("groups").at(key)) {
            const Json &members = group.at("members");
            if (all || std::find(members.begin(), members.end(), Json(user.id)) != members.end())
                groups.push_back(Json{{"id", group.at("id")},
                                      {"name", group.at("name")},
                                      {"description", ""},
                                      {"descriptionformat", 1},
                                      {"idnumber", group.at("idnumber")}});
        }
    }
    return Json{{"groups", groups}, {"canaccessallgroups", all}, {"warnings", Json::array()}};
}

Json MoodleTeaching::forumDiscussions(const MoodleFake::Call &call, const MoodleFake::User &user) const
{
    const std::int64_t forumId = requireInteger(call, "forumid");
    // Called for its checks alone: it throws for an unknown forum or a user outside the course
    // before either side is read.
    forumOf("id", forumId, user);
    if (!teacherForum(forumId))
        return studentSide("mod_forum_get_forum_discussions_paginated", call, user);
    const std::int64_t page = requireInteger(call, "page", -1);
    const std::int64_t perPage = requireInteger(call, "perpage", 0);
    const std::lock_guard lock(m_forumMutex);
    const Json &all = m_discussions.at(std::to_string(forumId));
    Json discussions = Json::array();
    // A negative page or a page size of zero or less returns the whole list. Otherwise pages count
    // from 0: with 25 discussions and perpage 10, page 2 covers indexes 20 to 24 and page 3 is
    // empty.
    if (page < 0 || perPage <= 0) {
        discussions = all;
    } else {
        for (std::int64_t i = page * perPage; i < (page + 1) * perPage && i < std::int64_t(all.size()); ++i)
            discussions.push_back(all[std::size_t(i)]);
    }
    return withSite(Json{{"discussions", std::move(discussions)}, {"warnings", Json::array()}});
}

Json MoodleTeaching::discussionPosts(const MoodleFake::Call &call, const MoodleFake::User &user) const
{
    const std::int64_t discussionId = requireInteger(call, "discussionid");
    const std::string sortBy = call.fields.get("sortby").value_or("created");
    const std::string direction = call.fields.get("sortdirection").value_or("DESC");
    if ((sortBy != "id" && sortBy != "created" && sortBy != "modified") || (direction != "ASC" && direction != "DESC"))
        throw MoodleFake::invalidParameter();
    // Stays 0 when the discussion isn't a seeded or newly posted one here. That value then selects
    // the student side below and is also what the answer reports as forumid, with courseid 0.
    std::int64_t forumId = 0;
    Json posts = Json::array();
    {
        const std::lock_guard lock(m_forumMutex);
        if (const auto found = m_posts.find(std::to_string(discussionId)); found != m_posts.end()) {
            posts = *found;
            // forumOfDiscussion takes no lock of its own, so it is called while this one is held.
            forumId = forumOfDiscussion(discussionId);
        }
    }
    if (forumId == 0) {
        // The student side keeps its posts in the older shape: the same posts told anew.
        const Json older = studentSide("mod_forum_get_forum_discussion_posts", call, user);
        for (const Json &post : older.at("posts")) {
            const std::int64_t parent = member(post, "parent");
            posts.push_back(Json{{"id", post.at("id")},
                                 {"subject", post.at("subject")},
                                 {"message", post.at("message")},
                                 {"messageformat", post.value("messageformat", 1)},
                                 {"author", Json{{"id", post.at("userid")}, {"fullname", post.value("userfullname", "")}}},
                                 {"discussionid", discussionId},
                                 {"hasparent", parent != 0},
                                 {"parentid", parent == 0 ? Json(nullptr) : Json(parent)},
                                 {"timecreated", post.at("created")},
                                 {"timemodified", post.value("modified", post.at("created"))},
                                 {"isdeleted", false},
                                 {"isprivatereply", post.value("isprivatereply", false)},
                                 {"capabilities", Json{{"view", true}, {"reply", post.value("canreply", false)}}},
                                 {"attachments", post.value("attachments", Json::array())},
                                 {"tags", Json::array()}});
        }
    }
    // Run after the lock is released because forumOf locks again. For posts found here this is the
    // membership check, so it must stay ahead of the return; the student side handler has already
    // answered for its own.
    const Json forum = forumId != 0 ? forumOf("id", forumId, user) : Json::object();
    const char *key = sortBy == "created" ? "timecreated" : sortBy == "modified" ? "timemodified" : "id";
    // A stable sort keeps posts with equal times in stored order. By default the newest comes
    // first, so discussion 9601 lists 14002 before 14001.
    std::stable_sort(posts.begin(), posts.end(), [key, &direction](const Json &a, const Json &b) {
        return direction == "ASC" ? member(a, key) < member(b, key) : member(a, key) > member(b, key);
    });
    return withSite(Json{{"posts", std::move(posts)},
                         {"forumid", forumId},
                         {"courseid", forum.value("course", Json(0))},
                         {"ratinginfo", nullptr},
                         {"warnings", Json::array()}});
}

bool MoodleTeaching::teacherForum(std::int64_t forumId)
{
    return forumId >= kFirstForum && forumId < kFirstForum + kForumCount;
}

std::string MoodleTeaching::nameOf(std::int64_t userId) const
{
    const auto found = m_names.find(userId);
    return found == m_names.end() ? std::string() : found->second;
}

// Searches every list, since posts don't record their forum. The keys are forum ids as strings,
// hence the conversion back. Returns 0 when nothing matches, which no forum uses as its id. The
// caller must hold m_forumMutex.
std::int64_t MoodleTeaching::forumOfDiscussion(std::int64_t discussionId) const
{
    for (const auto &[forum, discussions] : m_discussions.items()) {
        for (const Json &discussion : discussions) {
            if (member(discussion, "discussion") == discussionId)
                return std::stoll(forum);
        }
    }
    return 0;
}

// Picks the group a new discussion is stored under, or throws when the user may not post there.
// Outside the groups forum the requested group is ignored and -1 returned. Inside it, a positive
// id must be among the user's allowed groups: a student who is only in 401 and asks for 402 is
// refused.
std::int64_t MoodleTeaching::discussionGroup(const Json &forum, const MoodleFake::Call &call,
                                             const MoodleFake::User &user) const
{
    const std::int64_t asked = requireInteger(call, "groupid", 0);
    if (member(forum, "id") != kGroupsForum)
        return -1;
    const Json allowed = allowedGroups(forum, user);
    const Json &groups = allowed.at("groups");
    if (asked <= 0) {
        // All participants only for one who sees every group; else the poster's own group.
        if (allowed.at("canaccessallgroups").get<bool>())
            return -1;
        if (groups.empty())
            throw cannotCreate();
        return member(groups[0], "id");
    }
    for (const Json &group : groups) {
        if (member(group, "id") == asked)
            return asked;
    }
    throw cannotCreate();
}

// All checks come before the lock and before any id is taken, so a refused request changes
// nothing. They also have to precede the lock because forumOf takes it.
Json MoodleTeaching::addDiscussion(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    const Json forum = forumOf("id", requireInteger(call, "forumid"), user);
    if (forum.at("type") == "news" && !teaches(user, member(forum, "course")))
        throw cannotCreate();
    const std::int64_t group = discussionGroup(forum, call, user);
    const std::string key = std::to_string(member(forum, "id"));
    const std::lock_guard lock(m_forumMutex);
    // Braced initialisers are evaluated left to right, and both counters are advanced under the
    // lock, so simultaneous requests can't receive the same ids.
    const ForumPost opener{m_nextPost++,
                           m_nextDiscussion++,
                           0,
                           user.id,
                           nameOf(user.id),
                           call.fields.get("subject").value_or(""),
                           call.fields.get("message").value_or(""),
                           nowSeconds()};
    Json &discussions = m_discussions[key];
    // Inserted at the front to keep the list newest first, the order forumDiscussions pages
    // through.
    discussions.insert(discussions.begin(), discussionRow(opener, group));
    m_posts[std::to_string(opener.discussion)] = Json::array({postRow(opener, m_teacherId)});
    // The forum looked up above is a copy, so the counter has to be raised in the stored row for
    // later forum lists to show it.
    for (Json &row : m_forums) {
        if (member(row, "id") == member(forum, "id"))
            row["numdiscussions"] = member(row, "numdiscussions") + 1;
    }
    return Json{{"discussionid", opener.discussion}, {"warnings", Json::array()}};
}

// Returns nullopt when the answered post isn't kept here, which lets the caller tell that case
// from a refusal, reported by exception.
std::optional<Json> MoodleTeaching::addReply(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    const std::int64_t parent = requireInteger(call, "postid");
    std::int64_t discussionId = 0;
    std::int64_t forumId = 0;
    {
        // Locked in two stages, since forumOf between them needs the mutex. The ids found here
        // stay valid in the gap because discussions and posts are only added or reordered, never
        // removed.
        const std::lock_guard lock(m_forumMutex);
        for (const auto &[discussion, posts] : m_posts.items()) {
            for (const Json &post : posts) {
                if (member(post, "id") == parent)
                    discussionId = std::stoll(discussion);
            }
        }
        if (discussionId == 0)
            return std::nullopt;
        forumId = forumOfDiscussion(discussionId);
    }
    forumOf("id", forumId, user); // only the course's members answer
    const std::lock_guard lock(m_forumMutex);
    const ForumPost reply{m_nextPost++,
                          discussionId,
                          parent,
                          user.id,
                          nameOf(user.id),
                          call.fields.get("subject").value_or(""),
                          call.fields.get("message").value_or(""),
                          nowSeconds()};
    const Json row = postRow(reply, m_teacherId);
    m_posts[std::to_string(discussionId)].push_back(row);
    // The discussion with the newest post comes first, as the site sorts them.
    Json &discussions = m_discussions[std::to_string(forumId)];
    // The row is copied before erase, which would destroy it, then updated and put in front. The
    // loop must stop there, as erasing and inserting invalidate its iterator.
    for (auto at = discussions.begin(); at != discussions.end(); ++at) {
        if (member(*at, "discussion") != discussionId)
            continue;
        Json discussion = *at;
        touchDiscussion(discussion, reply);
        discussions.erase(at);
        discussions.insert(discussions.begin(), std::move(discussion));
        break;
    }
    return withSite(Json{{"postid", reply.id}, {"warnings", Json::array()}, {"post", row}, {"messages", Json::array()}});
}

} // namespace kelmor::sandbox
