/*
 * Answers the fake site's calls about users, course members, forums and private files from JSON
 * tables that install() reads out of two fixtures. install() also registers a handler for each
 * web-service function; a handler checks its parameters, then reads or changes the tables under
 * m_mutex and returns JSON. Stored rows keep the text "{site}" in their addresses, and withSite()
 * puts the real address in when a reply is built. The steering methods change the same tables, so
 * their effect shows from the next call on. userById, keepAttachments, forumOfDiscussion and
 * teachesCourse take no lock themselves: their callers must already hold m_mutex.
 */
#include "sandbox/services/moodle_people.h"

#include "sandbox/fixtures.h"
#include "sandbox/services/moodle_fields.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ctime>

namespace kelmor::sandbox {

namespace {

using Json = MoodlePeople::Json;
using Call = MoodleFake::Call;
using User = MoodleFake::User;

// The site's clock in Unix seconds: the time a new discussion or post is stored at.
std::int64_t peopleSiteSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ASCII and Cyrillic capitals to lower case, in UTF-8; other bytes as they are.
std::string lower(const std::string &text)
{
    // Works on bytes, because a Cyrillic letter is two bytes in UTF-8 and its lower-case form may
    // need another lead byte. The branches below cover the three ranges in which the capitals lie.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += char(c + 32);
        } else if (c == 0xD0 && i + 1 < text.size()) {
            // The increment consumes the second byte, so each branch below has to write a whole
            // pair. A lone 0xD0 at the end of the text fails the bounds check above and is copied
            // by the last branch.
            const auto next = static_cast<unsigned char>(text[++i]);
            if (next >= 0x90 && next <= 0x9F) {
                // А to П: the small letters share the lead byte and lie 0x20 higher, so "А" (D0
                // 90) becomes "а" (D0 B0).
                out += char(0xD0);
                out += char(next + 0x20);
            } else if (next >= 0xA0 && next <= 0xAF) {
                // Р to Я: the small letters lie under the next lead byte, so "Я" (D0 AF) becomes
                // "я" (D1 8F).
                out += char(0xD1);
                out += char(next - 0x20);
            } else if (next == 0x81) {
                // Ё stands outside the alphabet's main range: D0 81 becomes D1 91.
                out += char(0xD1);
                out += char(0x91);
            } else {
                // Other characters under this lead byte, such as the small letters а to п, keep
                // both bytes.
                out += char(c);
                out += char(next);
            }
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string siteText(std::string text, const std::string &site)
{
    const std::string placeholder = "{site}";
    // The search goes on behind the inserted address, not at its start, so an address that itself
    // held the placeholder could not make the loop endless.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + site.size()))
        text.replace(at, placeholder.size(), site);
    return text;
}

// Replaces the placeholder in the serialised text, which reaches strings at any depth without
// walking the tree. The address goes in unescaped, so it must not hold characters that JSON would
// escape, such as a quote or a backslash. The stored value stays as it was, since the result is
// parsed anew.
Json withSite(const Json &value, const std::string &site)
{
    return Json::parse(siteText(value.dump(), site));
}

// Where the site serves a file of a user's private area.
std::string privateFilePath(std::int64_t contextId, const std::string &filepath, const std::string &filename)
{
    // `filepath` has to bring its own slashes at both ends: context 7, "/notes/" and "a.txt" give
    // "/7/user/private/0/notes/a.txt", and the root folder "/" gives "/7/user/private/0/a.txt".
    return "/" + std::to_string(contextId) + "/user/private/0" + filepath + filename;
}

// Expects an object, because the key is set by name; a "warnings" entry already in the reply would
// be replaced by the empty list.
Json noWarnings(Json reply)
{
    reply["warnings"] = Json::array();
    return reply;
}

} // namespace

std::shared_ptr<MoodlePeople> MoodlePeople::install(MoodleFake &fake)
{
    auto people = std::make_shared<MoodlePeople>();
    people->m_fake = &fake;
    // The tables are taken with at(), so a fixture that lacks one of them stops the installation
    // with an exception instead of leaving an empty table behind.
    const Json directory = Json::parse(readFixture("moodle/people.json"));
    people->m_users = directory.at("users");
    people->m_enrolments = directory.at("enrolments");
    const Json forums = Json::parse(readFixture("moodle/forums_and_files.json"));
    people->m_forums = forums.at("forums");
    people->m_discussions = forums.at("discussions");
    people->m_posts = forums.at("posts");
    people->m_privateFiles = forums.at("private_files");
    for (const auto &[context, files] : people->m_privateFiles.items()) {
        for (const Json &file : files) {
            const std::string name = file.at("filename").get<std::string>();
            std::string bytes = "Kelmor private file " + name + "\n";
            // Cuts or pads the content to the listed size, so that a download is as long as the
            // listing says. For "a.txt" the line has 26 bytes: a listed size of 100 adds 74 dots,
            // a size of 10 leaves "Kelmor pri". This has to happen before the bytes are moved into
            // addFile.
            bytes.resize(file.at("filesize").get<std::size_t>(), '.');
            fake.addFile(privateFilePath(std::stoll(context), file.at("filepath").get<std::string>(), name),
                         std::move(bytes), "application/octet-stream");
        }
    }
    // The posts' attachments are files of the site too.
    for (const auto &[discussion, posts] : people->m_posts.items()) {
        // A post without attachments yields an empty array here, so the key may be missing in the
        // fixture.
        for (const Json &post : posts) {
            for (const Json &attachment : post.value("attachments", Json::array()))
                fake.serveDemoFile(attachment);
        }
    }

    // The handlers capture this bare pointer, not the shared one. Whoever receives the returned
    // object must therefore keep it for as long as `fake` can still run a handler, and `fake` must
    // live as long as this object is used, since the methods reach it through m_fake.
    MoodlePeople *self = people.get();
    fake.function(
        "core_user_get_users_by_field", [self](const Call &call, const User &) { return self->usersByField(call); },
        {"field"});
    // One handler serves three names. The name is captured by value, because the loop variable is
    // gone when the call comes, and searchUsers picks the reply's shape by it.
    for (const std::string name : {"core_message_message_search_users", "core_message_search_users",
                                   "core_message_data_for_messagearea_search_users"}) {
        fake.function(
            name, [self, name](const Call &call, const User &user) { return self->searchUsers(call, user, name); },
            {"userid", "search"});
    }
    fake.function(
        "core_message_search_contacts",
        [self](const Call &call, const User &user) { return self->searchUsers(call, user, "core_message_search_contacts"); },
        {"searchtext"});
    fake.function(
        "core_enrol_get_enrolled_users", [self](const Call &call, const User &) { return self->enrolledUsers(call); },
        {"courseid"});
    fake.function("mod_forum_get_forums_by_courses",
                  [self](const Call &call, const User &) { return self->forumsByCourses(call); });
    fake.function(
        "mod_forum_get_forum_discussions_paginated",
        [self](const Call &call, const User &) { return self->discussionsOf(call); }, {"forumid"});
    fake.function(
        "mod_forum_get_forum_discussion_posts", [self](const Call &call, const User &) { return self->postsOf(call); },
        {"discussionid"});
    fake.function(
        "mod_forum_add_discussion", [self](const Call &call, const User &user) { return self->addDiscussion(call, user); },
        {"forumid", "subject", "message"});
    fake.function(
        "mod_forum_add_discussion_post",
        [self](const Call &call, const User &user) { return self->addPost(call, user); }, {"postid", "subject", "message"});
    // Viewing a forum or a discussion changes no table: the two handlers check that the id is an
    // integer and report success, also for an id that no table holds.
    fake.function(
        "mod_forum_view_forum",
        [](const Call &call, const User &) {
            moodle_fields::requireInteger(call, "forumid");
            return noWarnings(Json{{"status", true}});
        },
        {"forumid"});
    fake.function(
        "mod_forum_view_forum_discussion",
        [](const Call &call, const User &) {
            moodle_fields::requireInteger(call, "discussionid");
            return noWarnings(Json{{"status", true}});
        },
        {"discussionid"});
    fake.function(
        "core_files_get_files",
        [self](const Call &call, const User &user) { return self->privateFiles(call, user); },
        {"contextid", "component", "filearea", "itemid", "filepath", "filename"});
    fake.function("core_user_get_private_files_info",
                  [self](const Call &, const User &user) { return self->privateFilesInfo(user); });
    fake.function(
        "core_user_add_user_private_files",
        [self](const Call &call, const User &user) { return self->addPrivateFiles(call, user); },
        {"draftid"});
    return people;
}

// --- Steering ---------------------------------------------------------------------------

void MoodlePeople::answerIdsAsText(bool asText)
{
    const std::lock_guard lock(m_mutex);
    // addDiscussion and addPost look at this flag when they report the new id; the rows they store
    // keep numbers either way.
    m_idsAsText = asText;
}

// Makes a profile request for one id return another user's record: after (12, 15) a request for 12
// is answered with user 15, while a request for 15 is untouched. Zero as `answered` ends this for
// the asked id. If `answered` is an id without a user, the request finds nobody.
void MoodlePeople::answerProfileWith(std::int64_t asked, std::int64_t answered)
{
    const std::lock_guard lock(m_mutex);
    if (answered == 0)
        m_profileAnswers.erase(asked);
    else
        m_profileAnswers[asked] = answered;
}

// Replaces the course's whole member list. Each row needs an "id", and "roles" where the user is
// known, as enrolledUsers reads them with at(). A course that had no list becomes a known one by
// this, even with an empty array.
void MoodlePeople::setEnrolments(std::int64_t courseId, Json members)
{
    const std::lock_guard lock(m_mutex);
    m_enrolments[std::to_string(courseId)] = std::move(members);
}

// Replaces the forum's whole list, whose order is the order in which discussionsOf deals out
// pages. The posts are kept apart in m_posts: a discussion that is only named here has none, and
// postsOf refuses it.
void MoodlePeople::setDiscussions(std::int64_t forumId, Json discussions)
{
    const std::lock_guard lock(m_mutex);
    m_discussions[std::to_string(forumId)] = std::move(discussions);
}

// Moves stored times into the past, and repeated calls add up: with 86400 a row from 1737200000
// becomes 1737113600. A time that is missing or not an integer is left alone, and so are the times
// inside a row's attachments.
void MoodlePeople::ageForums(std::int64_t seconds)
{
    const std::lock_guard lock(m_mutex);
    const auto age = [seconds](Json &row) {
        for (const char *time : {"created", "modified", "timemodified"}) {
            if (const auto it = row.find(time); it != row.end() && it->is_number_integer())
                *it = it->get<std::int64_t>() - seconds;
        }
    };
    for (auto &[forum, discussions] : m_discussions.items()) {
        for (Json &discussion : discussions)
            age(discussion);
    }
    for (auto &[discussion, posts] : m_posts.items()) {
        for (Json &post : posts)
            age(post);
    }
}

void MoodlePeople::repeatFirstPage(std::int64_t forumId)
{
    const std::lock_guard lock(m_mutex);
    m_repeatedForums.insert(forumId);
}

// Besides the listing, this table decides which forums are news forums in addDiscussion and gives
// keepAttachments the number for its file addresses. Discussions are not touched: a new forum
// takes posts only once setDiscussions has given it a list.
void MoodlePeople::setForums(Json forums)
{
    const std::lock_guard lock(m_mutex);
    m_forums = std::move(forums);
}

// Returns a copy made under the lock, in the order of the calls; a draft that was added twice
// appears twice.
std::vector<std::int64_t> MoodlePeople::addedDrafts() const
{
    const std::lock_guard lock(m_mutex);
    return m_addedDrafts;
}

std::size_t MoodlePeople::discussionsNamed(std::int64_t forumId, const std::string &subject) const
{
    const std::lock_guard lock(m_mutex);
    // An unknown forum counts as zero. find() is used because operator[] on a const JSON object
    // must not be given a missing key.
    const auto discussions = m_discussions.find(std::to_string(forumId));
    if (discussions == m_discussions.end())
        return 0;
    return std::size_t(std::count_if(discussions->begin(), discussions->end(),
                                     [&subject](const Json &d) { return d.value("subject", "") == subject; }));
}

// --- Users ------------------------------------------------------------------------------

const Json *MoodlePeople::userById(std::int64_t id) const
{
    // The result points into m_users, so it may be used only while the caller holds m_mutex. An id
    // without a user gives nullptr, which the callers treat as "leave out".
    for (const Json &user : m_users) {
        if (user.at("id").get<std::int64_t>() == id)
            return &user;
    }
    return nullptr;
}

// The profile address still holds the placeholder, so the caller has to pass the result through
// withSite(). "iscontact" is a default that searchUsers overwrites.
Json MoodlePeople::briefUser(const Json &user) const
{
    return Json{{"id", user.at("id")},
                {"fullname", user.at("fullname")},
                {"profileurl", "{site}/user/profile.php?id=" + std::to_string(user.at("id").get<std::int64_t>())},
                {"profileimageurl", user.at("profileimageurl")},
                {"profileimageurlsmall", user.at("profileimageurlsmall")},
                {"isonline", false},
                {"showonlinestatus", true},
                {"isblocked", false},
                {"iscontact", false},
                {"isdeleted", false},
                {"canmessage", true},
                {"requirescontact", false}};
}

Json MoodlePeople::usersByField(const Call &call) const
{
    // Lookup works by id alone; another field, or none, is refused before any value is read.
    if (call.fields.get("field") != "id")
        throw MoodleFake::invalidParameter();
    Json found = Json::array();
    const std::lock_guard lock(m_mutex);
    // The values are read from index 0 up to the first gap: with values[0] and values[2] only the
    // first counts. An id without a user is skipped, so the reply can be shorter than the request,
    // and an id asked twice is answered twice.
    for (int i = 0; call.fields.has("values[" + std::to_string(i) + "]"); ++i) {
        std::int64_t id = moodle_fields::requireInteger(call, "values[" + std::to_string(i) + "]");
        if (const auto it = m_profileAnswers.find(id); it != m_profileAnswers.end())
            id = it->second;
        if (const Json *user = userById(id))
            found.push_back(*user);
    }
    return withSite(found, m_fake->siteUrl());
}

// One search behind four functions. The contact search reads its word from "searchtext", has no
// "userid" to check and answers with a bare list; the others must name the caller as "userid" and
// get contacts and other users in separate lists.
Json MoodlePeople::searchUsers(const Call &call, const User &user, const std::string &function) const
{
    const bool contactsOnly = function == "core_message_search_contacts";
    const std::string word = lower(call.fields.get(contactsOnly ? "searchtext" : "search").value_or(""));
    if (!contactsOnly && moodle_fields::requireInteger(call, "userid") != user.id)
        throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                    "Sorry, but you do not currently have permissions to do that (Search users)."};
    const std::lock_guard lock(m_mutex);
    Json contacts = Json::array();
    Json noncontacts = Json::array();
    for (const Json &candidate : m_users) {
        const std::int64_t id = candidate.at("id").get<std::int64_t>();
        // Both sides are lowered, so "ИВА" finds "Иванов"; the word may stand anywhere in the full
        // name. An empty word is found in every name and therefore lists everyone but the caller.
        if (id == user.id || lower(candidate.at("fullname").get<std::string>()).find(word) == std::string::npos)
            continue;
        Json brief = briefUser(candidate);
        // The student's teachers are her contacts.
        const bool contact = id < 5000;
        // The limit itself is outside: 4999 is a contact, 5000 is not.
        brief["iscontact"] = contact;
        (contact ? contacts : noncontacts).push_back(std::move(brief));
    }
    const std::string site = m_fake->siteUrl();
    if (contactsOnly) {
        // The contact search also returns people who are no contacts, placed after the contacts.
        // In this merged list "iscontact" is what tells them apart.
        for (Json &entry : noncontacts)
            contacts.push_back(std::move(entry));
        return withSite(contacts, site);
    }
    Json reply{{"contacts", std::move(contacts)}, {"noncontacts", std::move(noncontacts)}};
    // The other two functions carry a "courses" list as well, which stays empty here.
    if (function != "core_message_message_search_users")
        reply["courses"] = Json::array();
    return withSite(reply, site);
}

Json MoodlePeople::enrolledUsers(const Call &call) const
{
    const std::int64_t courseId = moodle_fields::requireInteger(call, "courseid");
    const std::lock_guard lock(m_mutex);
    // The tables are JSON objects, whose keys are text, so the number has to be turned into a
    // string. A course without an entry is reported as missing, whereas one with an empty list
    // gives an empty reply.
    const auto members = m_enrolments.find(std::to_string(courseId));
    if (members == m_enrolments.end())
        throw MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                    "Can't find data record in database table course."};
    Json list = Json::array();
    for (const Json &member : *members) {
        // An enrolment row supplies the id and the roles, and the rest comes from the user's
        // record. A member without such a record is left out.
        const Json *user = userById(member.at("id").get<std::int64_t>());
        if (!user)
            continue;
        list.push_back(Json{{"id", user->at("id")},
                            {"fullname", user->at("fullname")},
                            {"profileimageurl", user->at("profileimageurl")},
                            {"lastaccess", user->at("lastaccess")},
                            {"roles", member.at("roles")}});
    }
    return withSite(list, m_fake->siteUrl());
}

// --- Forums -----------------------------------------------------------------------------

Json MoodlePeople::forumsByCourses(const Call &call) const
{
    std::vector<std::int64_t> courses;
    // The ids are collected before the lock is taken, so a malformed one raises its error before
    // any table is read.
    for (int i = 0; call.fields.has("courseids[" + std::to_string(i) + "]"); ++i)
        courses.push_back(moodle_fields::requireInteger(call, "courseids[" + std::to_string(i) + "]"));
    const std::lock_guard lock(m_mutex);
    Json list = Json::array();
    for (const Json &forum : m_forums) {
        const auto course = forum.find("course");
        // Without ids each forum is listed, even one that has no course. With ids a forum needs an
        // integer "course" among them; an id that matches nothing just adds no row.
        if (courses.empty()
            || (course != forum.end() && course->is_number_integer()
                && std::find(courses.begin(), courses.end(), course->get<std::int64_t>()) != courses.end()))
            list.push_back(forum);
    }
    return list;
}

Json MoodlePeople::discussionsOf(const Call &call) const
{
    const std::int64_t forumId = moodle_fields::requireInteger(call, "forumid");
    const std::lock_guard lock(m_mutex);
    const auto found = m_discussions.find(std::to_string(forumId));
    if (found == m_discussions.end())
        throw MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                    "Can't find data record in database table forum."};
    const std::int64_t page = moodle_fields::requireInteger(call, "page", -1);
    const std::int64_t perPage = moodle_fields::requireInteger(call, "perpage", 0);
    Json discussions = Json::array();
    // A negative page or a page size of zero or less means no paging, and the whole list is
    // returned.
    if (page < 0 || perPage <= 0) {
        discussions = *found;
    } else {
        // Page 2 with 10 per page starts at index 20, so a list of 25 gives its last 5 rows and
        // page 3 is empty without an error. For a forum marked by repeatFirstPage the start stays
        // 0, so a client that reads until an empty page never meets one unless the list is empty.
        const std::int64_t from = m_repeatedForums.count(forumId) != 0 ? 0 : page * perPage;
        for (std::int64_t i = from; i < from + perPage && i < std::int64_t(found->size()); ++i)
            discussions.push_back((*found)[std::size_t(i)]);
    }
    return withSite(noWarnings(Json{{"discussions", std::move(discussions)}}), m_fake->siteUrl());
}

Json MoodlePeople::postsOf(const Call &call) const
{
    const std::int64_t discussionId = moodle_fields::requireInteger(call, "discussionid");
    const std::lock_guard lock(m_mutex);
    // Whether a discussion exists is decided by its entry in m_posts, not by the forum's list.
    const auto found = m_posts.find(std::to_string(discussionId));
    if (found == m_posts.end())
        throw MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                    "Can't find data record in database table forum_discussions."};
    return withSite(noWarnings(Json{{"posts", *found}, {"ratinginfo", nullptr}}), m_fake->siteUrl());
}

Json MoodlePeople::addDiscussion(const Call &call, const User &user)
{
    const std::int64_t forumId = moodle_fields::requireInteger(call, "forumid");
    const std::int64_t groupId = call.fields.has("groupid") ? moodle_fields::requireInteger(call, "groupid") : 0;
    const std::lock_guard lock(m_mutex);
    // A forum exists here if it has an entry in m_discussions, even an empty one. Without this
    // check the operator[] further down would silently create a list for an unknown forum.
    if (m_discussions.find(std::to_string(forumId)) == m_discussions.end())
        throw MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                    "Can't find data record in database table forum."};
    // Only a teacher of the course starts a discussion in its news forum.
    for (const Json &forum : m_forums) {
        if (forum.value("id", std::int64_t(0)) == forumId && forum.value("type", "") == "news"
            && !teachesCourse(user.id, forum.value("course", std::int64_t(0))))
            throw MoodleFake::Exception{"moodle_exception", "cannotcreatediscussion", "Could not create new discussion"};
    }
    // Numbers are drawn after the refusals above, so a call turned away there uses none up. The
    // post's number is needed before the attachments are kept, because it is part of their
    // addresses.
    const std::int64_t discussion = m_nextDiscussion++;
    const std::int64_t post = m_nextPost++;
    const std::string subject = call.fields.get("subject").value_or("");
    const std::string message = call.fields.get("message").value_or("");
    const Json attachments = keepAttachments(call, user, forumId, post);
    const std::string attached = attachments.empty() ? "" : "1";
    const std::string fullname = user.lastname + " " + user.firstname;
    const std::int64_t now = peopleSiteSeconds();
    // The row describes the discussion through its first post: "id" is the post's number and
    // "discussion" the discussion's own. A group of 0, or none, is stored as -1. The row goes to
    // the end of the list and so shows up on the last page.
    m_discussions[std::to_string(forumId)].push_back(
        Json{{"id", post}, {"name", subject}, {"groupid", groupId == 0 ? -1 : groupId}, {"timemodified", now},
             {"usermodified", user.id}, {"discussion", discussion}, {"parent", 0}, {"userid", user.id},
             {"created", now}, {"subject", subject}, {"message", message}, {"messageformat", 1},
             {"attachment", attached}, {"attachments", attachments}, {"userfullname", fullname},
             {"usermodifiedfullname", fullname}, {"numreplies", 0}});
    // The discussion's first post, so that it can be answered.
    m_posts[std::to_string(discussion)] = Json::array(
        {Json{{"id", post}, {"discussion", discussion}, {"parent", 0}, {"userid", user.id}, {"created", now},
              {"subject", subject}, {"message", message}, {"messageformat", 1}, {"attachment", attached},
              {"attachments", attachments}, {"userfullname", fullname}}});
    // With the flag set, discussion 12 is reported as "12" instead of 12.
    if (m_idsAsText)
        return noWarnings(Json{{"discussionid", std::to_string(discussion)}});
    return noWarnings(Json{{"discussionid", discussion}});
}

Json MoodlePeople::keepAttachments(const Call &call, const User &user, std::int64_t forumId, std::int64_t postId)
{
    Json attachments = Json::array();
    std::optional<std::int64_t> draft;
    // Options arrive as name and value pairs, of which only "attachmentsid" matters here; if it
    // comes more than once, the last one wins.
    for (int i = 0; call.fields.has("options[" + std::to_string(i) + "][name]"); ++i) {
        const std::string option = "options[" + std::to_string(i) + "]";
        if (call.fields.get(option + "[name]") == "attachmentsid")
            draft = moodle_fields::requireInteger(call, option + "[value]");
    }
    // No draft means no attachments, and the callers then store an empty "attachment" mark.
    if (!draft)
        return attachments;
    // The forum's module context, as the demo forums number theirs.
    std::int64_t context = 0;
    // A forum whose "cmid" is 321 gets context 10321. If no forum matches, the context stays 0 and
    // the files are still kept, under that number.
    for (const Json &forum : m_forums) {
        if (forum.value("id", std::int64_t(0)) == forumId)
            context = forum.value("cmid", std::int64_t(0)) + 10000;
    }
    for (const MoodleFake::DraftFile &file : m_fake->draftAreaFiles(user.contextId, *draft)) {
        // With context 10321, post 55, folder "/" and file "a.txt" this is
        // "/10321/mod_forum/attachment/55/a.txt". The post's number keeps files of the same name
        // in different posts apart.
        const std::string path = "/" + std::to_string(context) + "/mod_forum/attachment/" + std::to_string(postId)
                                 + file.filepath + file.filename;
        const std::string type = moodle_fields::mimeTypeOf(file.filename);
        m_fake->addFile(path, file.bytes, type);
        // The file is registered under the plain path, while the address handed out has it
        // encoded, as names may hold characters that an address cannot.
        attachments.push_back(Json{{"filename", file.filename},
                                   {"filepath", file.filepath},
                                   {"filesize", file.bytes.size()},
                                   {"fileurl", "{site}/webservice/pluginfile.php" + moodle_fields::encodedPath(path)},
                                   {"timemodified", 1737200000},
                                   {"mimetype", type},
                                   {"isexternalfile", false}});
    }
    return attachments;
}

// Searches the forums' lists, since a post's entry does not say which forum it belongs to. Zero
// means that no list names the discussion.
std::int64_t MoodlePeople::forumOfDiscussion(std::int64_t discussionId) const
{
    for (const auto &[forum, discussions] : m_discussions.items()) {
        for (const Json &discussion : discussions) {
            if (discussion.value("discussion", std::int64_t(0)) == discussionId)
                return std::stoll(forum);
        }
    }
    return 0;
}

bool MoodlePeople::teachesCourse(std::int64_t userId, std::int64_t courseId) const
{
    // A course without a member list has no teachers, so nobody can start a discussion in its news
    // forum.
    const auto members = m_enrolments.find(std::to_string(courseId));
    if (members == m_enrolments.end())
        return false;
    for (const Json &member : *members) {
        if (member.value("id", std::int64_t(0)) != userId)
            continue;
        // One matching role is enough. The outer loop goes on after a row without one, so a user
        // listed twice is judged by both rows.
        for (const Json &role : member.value("roles", Json::array())) {
            const std::string name = role.value("shortname", "");
            if (name == "editingteacher" || name == "teacher" || name == "manager")
                return true;
        }
    }
    return false;
}

Json MoodlePeople::addPost(const Call &call, const User &user)
{
    const std::int64_t parent = moodle_fields::requireInteger(call, "postid");
    const std::lock_guard lock(m_mutex);
    // The request names only the post being answered, so every discussion is searched for it; the
    // one that holds it also receives the answer.
    for (auto &[discussion, posts] : m_posts.items()) {
        for (const Json &post : posts) {
            if (post.at("id").get<std::int64_t>() != parent)
                continue;
            const std::int64_t id = m_nextPost++;
            const Json attachments = keepAttachments(call, user, forumOfDiscussion(std::stoll(discussion)), id);
            // Appending can move the array's elements, which leaves `post` and the loop's
            // iterators dangling. That is harmless only because both paths below return at once:
            // nothing after this line may use `post` or let the loop go on.
            posts.push_back(Json{{"id", id}, {"discussion", std::stoll(discussion)}, {"parent", parent},
                                 {"userid", user.id}, {"created", peopleSiteSeconds()},
                                 {"subject", call.fields.get("subject").value_or("")},
                                 {"message", call.fields.get("message").value_or("")},
                                 {"messageformat", std::stoi(call.fields.get("messageformat").value_or("1"))},
                                 {"attachment", attachments.empty() ? "" : "1"}, {"attachments", attachments},
                                 {"userfullname", user.lastname + " " + user.firstname}});
            if (m_idsAsText)
                return noWarnings(Json{{"postid", std::to_string(id)}});
            return noWarnings(Json{{"postid", id}});
        }
    }
    // Reached when no discussion holds the post; no number has been drawn by then.
    throw MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                "Can't find data record in database table forum_posts."};
}

// --- Private files ----------------------------------------------------------------------

Json MoodlePeople::privateFiles(const Call &call, const User &user) const
{
    const std::int64_t contextId = moodle_fields::requireInteger(call, "contextid");
    // A user can list only the context that is their own; another user's is refused before the
    // tables are read.
    if (contextId != user.contextId)
        throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                    "Sorry, but you do not currently have permissions to do that (View files)."};
    if (call.fields.get("component") != "user" || call.fields.get("filearea") != "private")
        throw MoodleFake::invalidParameter();
    const std::lock_guard lock(m_mutex);
    const auto files = m_privateFiles.find(std::to_string(contextId));
    // A user without an entry has an empty area, not an error. The list is copied, so the stored
    // rows keep their placeholder.
    Json list = files == m_privateFiles.end() ? Json::array() : *files;
    Json reply{{"parents", Json::array({Json{{"contextid", contextId}, {"component", "user"}, {"filearea", "private"},
                                             {"itemid", 0}, {"filepath", "/"}, {"filename", "."}}})},
               {"files", std::move(list)}};
    return withSite(reply, m_fake->siteUrl());
}

Json MoodlePeople::privateFilesInfo(const User &user) const
{
    const std::lock_guard lock(m_mutex);
    const auto files = m_privateFiles.find(std::to_string(user.contextId));
    std::int64_t count = 0;
    std::int64_t size = 0;
    if (files != m_privateFiles.end()) {
        for (const Json &file : *files) {
            ++count;
            size += file.at("filesize").get<std::int64_t>();
        }
    }
    // Files of 100 and 250 bytes give a count of 2 and a size of 350. Both size fields carry the
    // same sum.
    return noWarnings(Json{{"filecount", count}, {"foldercount", 0}, {"filesize", size}, {"filesizewithoutreferences", size}});
}

Json MoodlePeople::addPrivateFiles(const Call &call, const User &user)
{
    const std::int64_t draft = moodle_fields::requireInteger(call, "draftid");
    if (draft <= 0)
        throw MoodleFake::invalidParameter();
    // The draft's files are fetched before m_mutex is taken; the lock is needed only for the
    // tables below.
    const std::vector<MoodleFake::DraftFile> added = m_fake->draftAreaFiles(user.contextId, draft);
    const std::int64_t now = std::int64_t(std::time(nullptr));
    const std::lock_guard lock(m_mutex);
    // The draft is noted even if it holds no files, so addedDrafts() tells that the call was made,
    // not that something was stored.
    m_addedDrafts.push_back(draft);
    // operator[] creates a null entry for a user who had no files yet; it is turned into an array
    // here so that the search and the listings always find a list.
    Json &files = m_privateFiles[std::to_string(user.contextId)];
    if (!files.is_array())
        files = Json::array();
    for (const MoodleFake::DraftFile &file : added) {
        const std::string path = privateFilePath(user.contextId, file.filepath, file.filename);
        Json entry{{"contextid", user.contextId},
                   {"component", "user"},
                   {"filearea", "private"},
                   {"itemid", 0},
                   {"filepath", file.filepath},
                   {"filename", file.filename},
                   {"isdir", false},
                   {"url", "{site}/webservice/pluginfile.php" + path},
                   {"timemodified", now},
                   {"timecreated", now},
                   {"filesize", file.bytes.size()},
                   {"author", user.lastname + " " + user.firstname},
                   {"license", "unknown"}};
        // A file with the same folder and name takes the place of the old row. Appending it
        // instead would list the file twice and count its size twice in privateFilesInfo.
        const auto same = std::find_if(files.begin(), files.end(), [&file](const Json &held) {
            return held.value("filepath", "") == file.filepath && held.value("filename", "") == file.filename;
        });
        if (same != files.end())
            *same = std::move(entry);
        else
            files.push_back(std::move(entry));
        m_fake->addFile(path, file.bytes, "application/octet-stream");
    }
    // The reply is JSON null, so the caller sees the new files only by listing the area again.
    return nullptr;
}

} // namespace kelmor::sandbox
