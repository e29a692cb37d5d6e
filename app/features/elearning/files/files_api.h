#pragma once

// The private files' calls of the Moodle client: the user's context id, the private area's
// files and information, and moving a draft area into it (defined in
// elearning_private_files.cpp). Uploads into a draft area are the client's own
// (ElearningApiClient::uploadFileToDraft).

#include "features/elearning/client/elearning_api_client.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <optional>

namespace kelmor {

// Reached as client.roomApi<FilesApi>(); it lives as long as its client.
class FilesApi {
public:
    explicit FilesApi(ElearningApiClient &client);

    // The user's Moodle context id: the preference "moodle_contextid", else read from one
    // probe upload and stored for the session that asked.
    QCoro::Task<MoodleResult<std::optional<qint64>>> getUserContextId();
    // The files of the private area's root folder; remembered, served offline.
    QCoro::Task<MoodleResult<QList<Json>>> getPrivateFiles();
    // Counts and space of the private area; remembered, served offline.
    QCoro::Task<MoodleResult<Json>> getPrivateFilesInfo();
    // Moves the files of a draft area into the private area.
    QCoro::Task<MoodleResult<bool>> addPrivateFile(qint64 draftId);

private:
    ElearningApiClient &m_client;
};

} // namespace kelmor
