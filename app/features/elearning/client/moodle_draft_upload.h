#pragma once

// The proof that a file reached a Moodle draft area: the upload endpoint's reply is
// accepted only when it names the requested draft area, the file's own name and its size;
// a reply that does not say the size is checked against a listing of the draft area.

#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/network/http_client.h"
#include "core/utils/result.h"
#include "features/elearning/client/elearning_api_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace kelmor {

// Throws StaleSessionException when the caller's session or client generation changed.
using DraftOwnerCheck = std::function<void()>;

// Posts the form "token", "itemid" (decimal), `file` to the upload endpoint `request.url`
// and hands back the answer when its status is 200. `checkOwner` runs once the answer is
// in (a stale owner throws); a transport failure or another status comes back converted.
QCoro::Task<Result<HttpResponse, ApiFailure>> postDraftFile(std::shared_ptr<HttpClient> http, HttpRequest request,
                                                            QByteArray token, qint64 itemId, MultipartFile file,
                                                            DraftOwnerCheck checkOwner);

// The draft item id the reply of "/webservice/upload.php" proves the file went to.
// `itemId` is the requested draft (0: any new one); `reply` the endpoint's reply, decoded
// or as text. Every refusal is a `validation` failure with a message for the user; a text
// reply that is not JSON is a `contract` failure; a stale owner throws.
QCoro::Task<Result<qint64, ApiFailure>> verifyDraftUpload(MoodleTransport post, DraftOwnerCheck checkOwner,
                                                          qint64 itemId, qint64 expectedSize,
                                                          QString expectedName, Json reply);

// The file objects of one draft area ("core_files_get_files" on the user's draft area,
// root folder). A reply without a "files" list or with warnings is refused
// ("Moodle не вернул список файлов черновика."); transport failures pass on.
QCoro::Task<Result<QList<Json>, ApiFailure>> readDraftFiles(MoodleTransport post, qint64 contextId, qint64 itemId);

} // namespace kelmor
