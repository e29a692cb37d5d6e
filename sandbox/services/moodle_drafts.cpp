// The fake Moodle's draft areas.

#include "sandbox/services/moodle_drafts.h"

#include "sandbox/services/moodle_fields.h"

namespace kelmor::sandbox {

namespace {

using Json = MoodleFake::Json;
using moodle_fields::requireInteger;

// Answers draft-area listings and requests for new draft ids from the files the fake site stores,
// and bends upload and listing replies the way tests plan them. Steering calls append to queues,
// and an upload or a listing of the caller's own area takes the front entry of the queues that
// concern it, while the size switch stays on until it is changed. For one upload takeRefusal()
// comes first, as it counts the upload and may replace its answer, and shapeUploadReply() follows
// once the file is stored. m_mutex guards the plans and the counter; draft ids are drawn under the
// fake's own mutex.
constexpr std::int64_t kTimeModified = 1733130000;

} // namespace

// Must run after the function listing the other file areas is registered: its handler is kept in
// m_otherAreas before function() replaces the table entry. Without an earlier handler m_otherAreas
// stays empty and listing() refuses the other areas.
std::shared_ptr<MoodleDrafts> MoodleDrafts::install(MoodleFake &fake)
{
    auto drafts = std::make_shared<MoodleDrafts>();
    drafts->m_fake = &fake;
    {
        const std::lock_guard lock(fake.m_mutex);
        if (const auto it = fake.m_functions.find("core_files_get_files"); it != fake.m_functions.end())
            drafts->m_otherAreas = it->second.handler;
    }
    // The handlers hold a plain pointer, not a share, so the returned object has to live as long
    // as the fake can still call them.
    MoodleDrafts *self = drafts.get();
    fake.function(
        "core_files_get_files", [self](const MoodleFake::Call &call, const MoodleFake::User &user) {
            return self->listing(call, user);
        },
        {"contextid", "component", "filearea", "itemid", "filepath", "filename"});
    fake.function("core_files_get_unused_draft_itemid",
                  [self](const MoodleFake::Call &, const MoodleFake::User &user) { return self->unusedDraftItem(user); });
    return drafts;
}

// --- Steering ---------------------------------------------------------------------------

void MoodleDrafts::omitUploadSize(bool omit)
{
    const std::lock_guard lock(m_mutex);
    m_omitSize = omit;
}

void MoodleDrafts::reshapeNextUpload(Change change)
{
    const std::lock_guard lock(m_mutex);
    m_uploadChanges.push_back(std::move(change));
}

void MoodleDrafts::refuseNextUpload(std::string code)
{
    const std::lock_guard lock(m_mutex);
    m_refusals.push_back(std::move(code));
}

void MoodleDrafts::listNextTwice(std::string filename)
{
    const std::lock_guard lock(m_mutex);
    m_listedTwice.push_back(std::move(filename));
}

void MoodleDrafts::reshapeNextListing(Change change)
{
    const std::lock_guard lock(m_mutex);
    m_listingChanges.push_back(std::move(change));
}

// --- Reading back -----------------------------------------------------------------------

std::vector<MoodleDrafts::File> MoodleDrafts::files(std::int64_t contextId, std::int64_t itemId) const
{
    std::vector<File> found;
    for (const MoodleFake::DraftFile &file : m_fake->draftAreaFiles(contextId, itemId)) {
        // Files in subfolders of the area are left out, so listing() shows the root folder alone.
        if (file.filepath == "/")
            found.push_back(File{file.filename, file.bytes});
    }
    return found;
}

int MoodleDrafts::uploads() const
{
    const std::lock_guard lock(m_mutex);
    return m_uploads;
}

// --- The upload handler's steps ---------------------------------------------------------

std::optional<Json> MoodleDrafts::takeRefusal()
{
    const std::lock_guard lock(m_mutex);
    // Counted before the queue is looked at, so a refused upload counts too. Calling this twice
    // for one upload would count it twice and could spend a second refusal.
    ++m_uploads;
    if (m_refusals.empty())
        return std::nullopt;
    const std::string code = m_refusals.front();
    m_refusals.erase(m_refusals.begin());
    // These two codes answer as a list with one failed file, the shape of a normal upload reply.
    // Any other code answers as a single error object.
    if (code == "fileoversized" || code == "filenameexist")
        return Json::array({Json{{"filename", "refused.bin"},
                                 {"filepath", "/"},
                                 {"errortype", code},
                                 {"error", "The file could not be stored (" + code + ")"}}});
    return Json{{"error", "The upload was refused (" + code + ")"},
                {"errorcode", code},
                {"stacktrace", nullptr},
                {"debuginfo", nullptr},
                {"reproductionlink", nullptr}};
}

// The size is removed before the planned change runs, so the change sees the reply without
// "filesize" and has the last word. It runs after the lock is released, which lets it call the
// steering methods without a deadlock.
void MoodleDrafts::shapeUploadReply(Json &reply)
{
    std::optional<Change> change;
    bool omitSize = false;
    {
        const std::lock_guard lock(m_mutex);
        omitSize = m_omitSize;
        if (!m_uploadChanges.empty()) {
            change = std::move(m_uploadChanges.front());
            m_uploadChanges.erase(m_uploadChanges.begin());
        }
    }
    if (omitSize) {
        for (Json &file : reply) {
            if (file.is_object())
                file.erase("filesize");
        }
    }
    if (change)
        (*change)(reply);
}

// --- Functions --------------------------------------------------------------------------

Json MoodleDrafts::listing(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    // A call without "filearea" also differs from "draft" and goes to the earlier handler.
    if (call.fields.get("filearea") != "draft") {
        if (!m_otherAreas)
            throw MoodleFake::invalidParameter();
        return m_otherAreas(call, user);
    }
    std::int64_t contextId = requireInteger(call, "contextid", 0);
    if (contextId == -1) {
        // The context by level and instance, as the site resolves it.
        if (call.fields.get("contextlevel") != "user")
            throw MoodleFake::invalidParameter();
        const std::int64_t instance = requireInteger(call, "instanceid", 0);
        if (instance != user.id)
            throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                        "Sorry, but you do not currently have permissions to do that (View files)."};
        contextId = user.contextId;
    }
    const std::int64_t itemId = requireInteger(call, "itemid", 0);
    if (call.fields.get("component") != "user" || call.fields.get("filepath") != "/")
        throw MoodleFake::invalidParameter();
    Json reply{{"parents", Json::array()}, {"files", Json::array()}};
    // Returns before the queues are touched, so a planned duplicate or change waits for the next
    // listing of the caller's own area. An omitted "contextid" reads as 0 and is compared here
    // like any other id.
    if (contextId != user.contextId)
        return reply; // another user's drafts are not browsable: nothing is listed
    reply["parents"].push_back(Json{{"contextid", contextId},
                                    {"component", "user"},
                                    {"filearea", "draft"},
                                    {"itemid", itemId},
                                    {"filepath", "/"},
                                    {"filename", "."}});
    std::optional<std::string> twice;
    std::optional<Change> change;
    {
        const std::lock_guard lock(m_mutex);
        // The plan is spent on this listing even when no file of that name is in the area.
        if (!m_listedTwice.empty()) {
            twice = m_listedTwice.front();
            m_listedTwice.erase(m_listedTwice.begin());
        }
        if (!m_listingChanges.empty()) {
            change = std::move(m_listingChanges.front());
            m_listingChanges.erase(m_listingChanges.begin());
        }
    }
    const std::string site = m_fake->siteUrl();
    for (const File &file : files(contextId, itemId)) {
        const Json entry{{"contextid", contextId},
                         {"component", "user"},
                         {"filearea", "draft"},
                         {"itemid", itemId},
                         {"filepath", "/"},
                         {"filename", file.filename},
                         {"isdir", false},
                         {"url", site + "/draftfile.php/" + std::to_string(contextId) + "/user/draft/"
                                     + std::to_string(itemId) + "/" + file.filename},
                         {"timemodified", kTimeModified},
                         {"timecreated", kTimeModified},
                         {"filesize", file.bytes.size()},
                         {"author", user.firstname + " " + user.lastname},
                         {"license", "unknown"}};
        reply["files"].push_back(entry);
        // With no plan the empty optional equals no name. With "a.txt" planned and the files a.txt
        // and b.txt, the reply lists a.txt, a.txt, b.txt.
        if (twice == file.filename)
            reply["files"].push_back(entry);
    }
    if (change)
        (*change)(reply);
    return reply;
}

Json MoodleDrafts::unusedDraftItem(const MoodleFake::User &user)
{
    std::int64_t itemId = 0;
    {
        // The counter belongs to the fake, so its mutex is taken, not this object's. The current
        // value is handed out and then raised: 100000001 is followed by 100000002. No area is
        // created here; the id is just reserved.
        const std::lock_guard lock(m_fake->m_mutex);
        itemId = m_fake->m_nextDraftItem++;
    }
    return Json{{"component", "user"},
                {"contextid", user.contextId},
                {"userid", user.id},
                {"filearea", "draft"},
                {"itemid", itemId},
                {"warnings", Json::array()}};
}

} // namespace kelmor::sandbox
