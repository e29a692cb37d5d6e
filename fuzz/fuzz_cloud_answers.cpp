// The assistant export's readers of outside input: the sign-in listener's request head on
// any bytes, and the cloud services' answers on any bytes as a status body and as a JSON
// value. Every link request must cover exactly an assignment address of the text.

#include "core/json/json.h"
#include "features/assistant_export/drive_answers.h"
#include "features/assistant_export/loopback_request.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace kelmor;

namespace {

// Both the base handed to the link search and the start of the text planted in the second
// checkLinks call, so the two have to agree.
const QString kBase = QStringLiteral("https://eos.kelmor-univ.ru");

void checkLinks(const QString &text)
{
    for (const Json &request : assignmentLinkRequests(text, kBase)) {
        const Json &range = request["updateTextStyle"]["range"];
        const qint64 start = range["startIndex"].get<qint64>();
        const qint64 end = range["endIndex"].get<qint64>();
        const QString url = json::toQString(request["updateTextStyle"]["textStyle"]["link"]["url"].get<std::string>());
        // Range indexes count from 1 and the end is exclusive, so offset 0 of the text is index 1.
        // An address of 10 characters at the very start has start 1 and end 11, which reads back
        // as mid(0, 10). The bounds are tested first, so mid never gets a negative offset.
        if (start < 1 || end > text.size() + 1 || text.mid(start - 1, end - start) != url)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No copy is made: the array points into the fuzzer's buffer, so nothing read from it may
    // outlive this call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const LoopbackHead head = readLoopbackHead(bytes);
    if (head.state == LoopbackHeadState::complete)
        (void)loopbackParameter(head.request.query, QStringLiteral("state"));

    for (const int status : {200, 400, 401, 403, 404, 500}) {
        for (const DriveService service : {DriveService::files, DriveService::documents})
            (void)driveStatusProblem({"GET", service, false, true}, status, bytes);
        (void)driveStatusProblem({"POST", DriveService::documents, false, true}, status, bytes);
    }

    const QString text = QString::fromUtf8(bytes);
    const QString kept = documentText(text);
    checkLinks(kept);
    // The planted address gives the search something to find even when the input holds none. The
    // Cyrillic letters take one QString unit but two UTF-8 bytes, so ranges counted in bytes would
    // miss the addresses in the text that follows.
    checkLinks(kBase + QStringLiteral("/mod/assign/view.php?id=1\n  Задание в ЭОС — ") + kept);

    const std::optional<Json> value = driveObject(bytes);
    if (!value)
        return 0;
    (void)driveAccountOf(*value);
    (void)driveSearchOf(*value);
    (void)drivePrivacyProblem(*value, QStringLiteral("id1"), QStringLiteral("marker"), QStringLiteral("42"));
    // An answer may yield no shape, but one that is given needs an end index of at least 2 and a
    // revision id.
    const DocumentShapeResult shape = documentShapeOf(*value);
    if (shape.shape && (shape.shape->endIndex <= 1 || shape.shape->revisionId.isEmpty()))
        std::abort();
    if (shape.shape)
        (void)json::dump(replaceBatch(*shape.shape, kept, kBase));
    return 0;
}
