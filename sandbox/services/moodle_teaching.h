#pragma once

// The teacher's side of the fake Moodle site (fixtures/moodle/teaching_petrov.json): the
// courses the teacher account teaches, with their groups, participants, contents,
// assignments with the students' submissions, quizzes and calendar events, and the
// site's public configuration ("/lib/ajax/service.php"). The files of the contents and of
// the submissions are served at their addresses, behind the token. Functions only a teacher may
// call refuse a user who does not teach the course ("nopermissions").

#include "sandbox/services/moodle_fake.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace kelmor::sandbox {

class MoodleTeaching {
public:
    using Json = MoodleFake::Json;

    // Registers the teacher functions and the public configuration route.
    static std::shared_ptr<MoodleTeaching> install(MoodleFake &moodle, FakeService &service);

    // Answers a call of one of the functions it shares with the student side (participants,
    // assignments, contents, quizzes where the site has them) for a course it knows, else
    // passes the call to `fallback`.
    Json handle(const MoodleFake::Call &call, const MoodleFake::User &user, const MoodleFake::Handler &fallback);

    // --- Steering of the public configuration ---
    // Members merged over the configuration's "data" ("typeoflogin", "enablewebservices",
    // "enablemobilewebservice", "maintenanceenabled", …); a null member is removed.
    void setPublicConfig(const Json &members);
    // The configuration answers {"error": true, "exception": …} instead of its data.
    void failPublicConfig(bool fail);
    int publicConfigRequests() const;

    // --- Steering of the teacher's data ---
    // Members merged over the submission `submissionId` of assignment `assignmentId`.
    void setSubmission(std::int64_t assignmentId, std::int64_t submissionId, const Json &members);

private:
    explicit MoodleTeaching(MoodleFake &moodle);
    void serveFiles();
    bool teaches(const MoodleFake::User &user, std::int64_t courseId) const;
    // The moment `day` days after today's Moscow midnight at "hh:mm".
    static std::int64_t moment(std::int64_t day, const std::string &time);
    Json withSite(const Json &value) const;
    Json usersCourses(const MoodleFake::Call &call, const MoodleFake::User &user) const;
    Json enrolledUsers(const MoodleFake::Call &call, const MoodleFake::User &user, const MoodleFake::Handler &fallback) const;
    Json assignments(const MoodleFake::Call &call, const MoodleFake::User &user, const MoodleFake::Handler &fallback) const;
    Json submissions(const MoodleFake::Call &call, const MoodleFake::User &user) const;
    Json calendarEvents(const MoodleFake::Call &call, const MoodleFake::User &user) const;
    Json courseGroups(const MoodleFake::Call &call, const MoodleFake::User &user) const;
    Json quizzes(const MoodleFake::Call &call, const MoodleFake::User &user, const MoodleFake::Handler &fallback) const;
    // --- Forums and activity groups (moodle_teaching_forums.cpp) ---
    void installForums();
    bool enrolled(const MoodleFake::User &user, std::int64_t courseId) const;
    // The forum whose `field` ("cmid" or "id") is `value`: a teacher forum, else one of the
    // student side's; the site's "invalidrecord" when none.
    Json forumOf(const char *field, std::int64_t value, const MoodleFake::User &user) const;
    // The student side's answer of `function` to `call`.
    Json studentSide(const std::string &function, const MoodleFake::Call &call, const MoodleFake::User &user) const;
    Json teacherForums(const MoodleFake::Call &call, const MoodleFake::User &user, const MoodleFake::Handler &fallback) const;
    Json activityGroupMode(const MoodleFake::Call &call, const MoodleFake::User &user) const;
    Json activityAllowedGroups(const MoodleFake::Call &call, const MoodleFake::User &user) const;
    // The groups of the forum's module the user may see, as "core_group_get_activity_allowed_groups".
    Json allowedGroups(const Json &forum, const MoodleFake::User &user) const;
    static bool teacherForum(std::int64_t forumId);
    std::string nameOf(std::int64_t userId) const;
    // The teacher forum holding the discussion, 0 when none (the forum lock held).
    std::int64_t forumOfDiscussion(std::int64_t discussionId) const;
    // The group a new discussion of the forum goes to: -1 (all participants) in a forum
    // without groups and for an asked 0 of one who sees every group, else the asked group
    // if the user may see it, or the user's own; "cannotcreatediscussion" otherwise.
    std::int64_t discussionGroup(const Json &forum, const MoodleFake::Call &call, const MoodleFake::User &user) const;
    // A new discussion of a teacher forum, newest first in its list ("cannotcreatediscussion"
    // in a news forum for one who does not teach the course).
    Json addDiscussion(const MoodleFake::Call &call, const MoodleFake::User &user);
    // A reply to a post of a teacher forum, its discussion moving to the front; nothing when
    // the post is not of those forums.
    std::optional<Json> addReply(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json forumDiscussions(const MoodleFake::Call &call, const MoodleFake::User &user) const;
    Json discussionPosts(const MoodleFake::Call &call, const MoodleFake::User &user) const;
    void publicConfig(const httplib::Request &req, httplib::Response &res);

    MoodleFake &m_moodle;
    Json m_data;
    Json m_forums = Json::array();       // the teacher courses' forums
    Json m_discussions = Json::object(); // forum id → discussions, newest first
    Json m_posts = Json::object();       // discussion id → posts, oldest first
    std::map<std::int64_t, std::string> m_names; // user id → full name
    std::int64_t m_teacherId = 0;
    std::int64_t m_nextDiscussion = 0;
    std::int64_t m_nextPost = 0;
    mutable std::mutex m_forumMutex; // the forums, their discussions and posts
    std::string m_teacher;
    std::set<std::int64_t> m_taught;
    mutable std::mutex m_mutex;
    Json m_config;
    bool m_configFails = false;
    int m_configRequests = 0;
};

} // namespace kelmor::sandbox
