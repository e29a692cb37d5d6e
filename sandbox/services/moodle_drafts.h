#pragma once

// The fake Moodle's draft areas beside "/webservice/upload.php":
// - "core_files_get_unused_draft_itemid": a new, empty draft area of the caller;
// - "core_files_get_files" on a user's draft area, by context id or by the user
//   (contextid -1, contextlevel "user", instanceid = the user id); other areas go to the
//   function that served them before;
// and steering of the upload replies and listings as odd sites answer them.

#include "sandbox/services/moodle_fake.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelmor::sandbox {

class MoodleDrafts {
public:
    using Json = MoodleFake::Json;
    using Change = std::function<void(Json &)>;

    // Adds the functions to `fake` (after the private files, whose listing it keeps).
    static std::shared_ptr<MoodleDrafts> install(MoodleFake &fake);

    // --- Steering ---
    // Upload replies leave out "filesize" (the files are stored as usual).
    void omitUploadSize(bool omit);
    // The next upload stores its file and then answers its reply changed by `change`.
    void reshapeNextUpload(Change change);
    // The next upload stores nothing and is refused with `code`: "fileoversized" and
    // "filenameexist" as the per-file error of the reply list ("errortype"), every other
    // code as the script's error ("errorcode").
    void refuseNextUpload(std::string code);
    // The next draft listing shows the file of that name twice.
    void listNextTwice(std::string filename);
    // The next draft listing answers its reply changed by `change`.
    void reshapeNextListing(Change change);

    // --- Reading back ---
    struct File {
        std::string filename;
        std::string bytes;
    };
    // The files of a draft area, by name.
    std::vector<File> files(std::int64_t contextId, std::int64_t itemId) const;
    // Uploads that reached the site's storage step (refused ones included).
    int uploads() const;

    // --- For the upload handler ---
    // The refusal planned for this upload, if any (counted as an upload).
    std::optional<Json> takeRefusal();
    // Applies the planned shape to a stored upload's reply.
    void shapeUploadReply(Json &reply);

private:
    Json listing(const MoodleFake::Call &call, const MoodleFake::User &user);
    Json unusedDraftItem(const MoodleFake::User &user);

    MoodleFake *m_fake = nullptr;
    MoodleFake::Handler m_otherAreas;
    mutable std::mutex m_mutex;
    bool m_omitSize = false;
    std::vector<Change> m_uploadChanges;
    std::vector<std::string> m_refusals;
    std::vector<std::string> m_listedTwice; // one name per coming listing
    std::vector<Change> m_listingChanges;
    int m_uploads = 0;
};

} // namespace kelmor::sandbox
