#pragma once

#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/people/moodle_user.h"

namespace kelmor {

// One user search over whichever search function the site allows.
class MoodleUserSearchService {
public:
    MoodleUserSearchService(MoodleCapabilities capabilities, MoodleTransport post);

    // The first allowed of the four search functions (MoodleCapabilities::firstSupported)
    // with `word`; forbidden "Сервис Moodle не разрешает поиск пользователей." when none is.
    QCoro::Task<MoodleResult<QList<MoodleUser>>> search(qint64 currentUserId, QString word);

    // The users of "contacts", "noncontacts" and "data", in this order, each id once (the
    // first occurrence wins); non-object elements are skipped.
    static MoodleResult<QList<MoodleUser>> usersOf(const Json &reply);

private:
    MoodleCapabilities m_capabilities;
    MoodleTransport m_post;
};

} // namespace kelmor
