#pragma once

// Changes of the files of an assignment answer. Moodle has no call that changes one file of
// an answer: a save replaces all of the answer's files by the content of one draft area. So
// a change never touches the answer's own files. It fills a fresh draft area with copies of
// the files that stay (streamed from the site), lets the caller add new uploads to it, saves
// the answer from that draft and then reads the answer back to prove that it holds exactly
// the expected files, sizes and text. Before each write the answer is read again and the
// change stops when anything changed on the site meanwhile (AssignmentAnswer::revision);
// answers whose content cannot be reproduced (folders, other submission plugins, formatted
// or embedded online text) are refused before anything is sent. Removing everything
// withdraws the answer where the site allows it.
//
// Every refusal is an ApiFailure of kind `validation` with a message for the user;
// transport failures pass on unchanged; a changed session or client generation ends the
// change with StaleSessionException at its next check, before its next request.

#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/utils/result.h"
#include "features/elearning/assignments/assignment_api.h"
#include "features/elearning/assignments/assignment_file_policy.h"
#include "features/elearning/client/elearning_api_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class AssignmentFileChanges {
public:
    // What a change works with, bound by AssignmentApi::assignmentFiles() to the client
    // and to the session of that moment.
    struct Operations {
        // The client's transport, default options.
        MoodleTransport post;
        // A fresh submission-status reply (also kept in the cache).
        std::function<QCoro::Task<MoodleResult<Json>>(qint64 assignId)> readStatus;
        // Saves the answer from a draft area with an online text (nothing keeps the text).
        std::function<QCoro::Task<MoodleResult<AssignmentSaveResult>>(qint64 assignId, qint64 draftItemId,
                                                                      std::optional<QString> html)>
            save;
        // Copies one answer file into a draft area (0: a new one); the proven draft item id.
        std::function<QCoro::Task<Result<qint64, ApiFailure>>(Json file, qint64 draftItemId)> copyFile;
        // Whether the site allows a web-service function.
        std::function<QCoro::Task<MoodleResult<bool>>(QString wsfunction)> supports;
        // Throws StaleSessionException unless the session and client generation the
        // operations were bound in are still current.
        std::function<void()> ensureCurrent;
        // The Moodle user id of the signed-in user, when known.
        std::function<QCoro::Task<MoodleResult<std::optional<qint64>>>()> currentUserId;
    };
    // Draws the item id of a new draft area when the site cannot hand out one; uniformly from
    // 1 to 999999999 out of the system's secure source unless a test injects its own.
    using ItemIdSource = std::function<qint64()>;
    static qint64 secureRandomItemId();

    explicit AssignmentFileChanges(Operations operations, ItemIdSource drawItemId = secureRandomItemId);
    // The same operations drawing new draft ids from `drawItemId`.
    AssignmentFileChanges withItemIdSource(ItemIdSource drawItemId) const;
    const Operations &operations() const { return *m_operations; }

    // Append, first step: a new draft area holding copies of all of the answer's files. The
    // caller then uploads the new files into it (uploadFileToDraft) and ends with saveAppend.
    QCoro::Task<MoodleResult<qint64>> prepareAppend(qint64 assignId, AssignmentAnswer answer) const;
    // Append, last step: saves the answer from `draftItemId` (the draft of prepareAppend for
    // the same `answer`, now holding the new files too) and proves that the answer then
    // holds its old files followed by `candidates`, with `html` as its text (nothing: the
    // answer's own text). The fresh submission-status reply.
    QCoro::Task<MoodleResult<Json>> saveAppend(qint64 assignId, AssignmentAnswer answer, qint64 draftItemId,
                                               QList<AssignmentFileCandidate> candidates,
                                               std::optional<QString> html) const;
    // Removes `files` (file objects of the answer's files) from the answer. `html` replaces
    // the answer's text and is accepted only when nothing else would remain. An answer left
    // without files and text is withdrawn ("mod_assign_remove_submission") where the site
    // allows it, otherwise saved from an empty draft. The fresh submission-status reply.
    QCoro::Task<MoodleResult<Json>> removeFiles(qint64 assignId, AssignmentAnswer answer, QList<Json> files,
                                                std::optional<QString> html) const;
    // Whether the site allows withdrawing an answer ("mod_assign_remove_submission").
    QCoro::Task<MoodleResult<bool>> canRetract() const;

private:
    AssignmentFileChanges(std::shared_ptr<const Operations> operations, ItemIdSource drawItemId);

    std::shared_ptr<const Operations> m_operations;
    ItemIdSource m_drawItemId;
};

} // namespace kelmor
