#pragma once

// The fake Moodle's people, forums and private files (fixtures/moodle/people.json and
// forums_and_files.json):
// - "core_user_get_users_by_field" (field "id"), the four people-search functions,
//   "core_enrol_get_enrolled_users" with each member's roles;
// - the forum functions: forums by courses (a news forum per demo course), discussions
//   with attachments in pages ("page" from 0 and "perpage"; page -1 or perpage 0: all), posts, new discussions and replies taking a draft area, view records;
//   a new discussion of a news forum only from a teacher of its course ("cannotcreatediscussion"),
//   with its "groupid" (0: all participants) and its first post, which can be answered;
//   the files of the draft area a new discussion or reply names become its attachments,
//   served at "/webservice/pluginfile.php/<context>/mod_forum/attachment/<post id>/<name>";
// - "core_files_get_files" for the private area, "core_user_get_private_files_info",
//   "core_user_add_user_private_files" (draftid): the files of that draft area of the caller
//   join the private area, each replacing a file of the same path and name, as Moodle
//   merges a draft into a file area; the private files are served at their addresses.

#include "sandbox/services/moodle_fake.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kelmor::sandbox {

class MoodlePeople {
public:
    using Json = MoodleFake::Json;

    // Reads the fixtures and adds the functions to `fake`.
    static std::shared_ptr<MoodlePeople> install(MoodleFake &fake);

    // --- Steering ---
    // A profile asked for `asked` comes back as the profile of `answered` (0: as asked).
    void answerProfileWith(std::int64_t asked, std::int64_t answered);
    // The course's enrolment list (each entry {"id", "roles"}) becomes `members`.
    void setEnrolments(std::int64_t courseId, Json members);
    // The discussions of a forum become `discussions` as they stand.
    void setDiscussions(std::int64_t forumId, Json discussions);
    // The forums of the site become `forums` as they stand.
    void setForums(Json forums);
    // Every page of the forum's discussions answers with its first page, as a site whose
    // paging is broken does.
    void repeatFirstPage(std::int64_t forumId);
    // New discussions and posts answer their id as text ("9501"), as a broken plug-in does.
    void answerIdsAsText(bool asText);
    // The discussions and posts stored so far date `seconds` earlier, as if written that
    // long ago; new ones take the site's clock, the computer's.
    void ageForums(std::int64_t seconds);

    // --- Reading back ---
    // The draft ids added to the private area so far.
    std::vector<std::int64_t> addedDrafts() const;
    // How many discussions of the forum bear `subject`.
    std::size_t discussionsNamed(std::int64_t forumId, const std::string &subject) const;

private:
    Json usersByField(const MoodleFake::Call &call) const;
    Json searchUsers(const MoodleFake::Call &call, const MoodleFake::User &user, const std::string &function) const;
    Json enrolledUsers(const MoodleFake::Call &call) const;
    Json forumsByCourses(const MoodleFake::Call &call) const;
    Json discussionsOf(const MoodleFake::Call &call) const;
    Json postsOf(const MoodleFake::Call &call) const;
    Json addDiscussion(const MoodleFake::Call &call, const MoodleFake::User &user);
    // The files of the caller's draft area a new post names ("attachmentsid" among its
    // options), moved into the post's own area and served there, as the post's
    // "attachments"; none without that option.
    Json keepAttachments(const MoodleFake::Call &call, const MoodleFake::User &user, std::int64_t forumId,
                         std::int64_t postId);
    // The forum a discussion belongs to; 0 when none holds it.
    std::int64_t forumOfDiscussion(std::int64_t discussionId) const;
    Json addPost(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json privateFiles(const MoodleFake::Call &call, const MoodleFake::User &user) const;
    Json privateFilesInfo(const MoodleFake::User &user) const;
    Json addPrivateFiles(const MoodleFake::Call &call, const MoodleFake::User &user);
    const Json *userById(std::int64_t id) const;
    // Holds an editing teacher, teacher or manager role in the course (the lock held).
    bool teachesCourse(std::int64_t userId, std::int64_t courseId) const;
    Json briefUser(const Json &user) const;

    MoodleFake *m_fake = nullptr;
    mutable std::mutex m_mutex;
    Json m_users = Json::array();
    Json m_enrolments = Json::object();
    Json m_forums = Json::array();
    Json m_discussions = Json::object(); // forum id → discussions
    Json m_posts = Json::object();       // discussion id → posts
    Json m_privateFiles = Json::object(); // context id → files
    std::map<std::int64_t, std::int64_t> m_profileAnswers;
    std::set<std::int64_t> m_repeatedForums;
    std::vector<std::int64_t> m_addedDrafts;
    bool m_idsAsText = false;
    std::int64_t m_nextDiscussion = 9501;
    std::int64_t m_nextPost = 13001;
};

} // namespace kelmor::sandbox
