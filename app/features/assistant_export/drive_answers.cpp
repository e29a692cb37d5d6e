/*
 * Reads the answers of the Drive and Docs web APIs and builds the address, search query and batch
 * update sent to them. Failed calls become an ExportProblem through the status and the error body,
 * while successful bodies become an account, a search result or a document shape. The file's
 * metadata is checked on its own, since a file can be reachable and still not be fit to write to.
 * The write path takes the revision and end index that documentShapeOf found and puts them into
 * replaceBatch, so the batch fits only the document state that was read. No state is kept between
 * calls.
 */
#include "features/assistant_export/drive_answers.h"

#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace kelmor {

namespace {

// Shared by the search query and the metadata check, so both look for the same property.
const char *const kMarkerKey = "kelmorExport";
const char *const kDocumentType = "application/vnd.google-apps.document";

// A missing key, a value that is not a string and an `object` that is not a JSON object all give
// nothing, so callers can pass unchecked parts of an answer.
std::optional<QString> textAt(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return json::toQString(found->get_ref<const std::string &>());
}

// The "reason" values of the objects in "error"."errors" and "error"."details", and whether
// there was any such object.
QStringList errorReasons(const Json &error, bool *anyObject)
{
    QStringList reasons;
    *anyObject = false;
    for (const char *list : {"errors", "details"}) {
        const auto found = error.find(list);
        if (found == error.end() || !found->is_array())
            continue;
        for (const Json &entry : *found) {
            // An object counts even without a "reason"; fileRefusal then no longer falls back to
            // the "status" text.
            if (!entry.is_object())
                continue;
            *anyObject = true;
            if (const std::optional<QString> reason = textAt(entry, "reason"))
                reasons.append(*reason);
        }
    }
    return reasons;
}

// Gives an empty object for an unreadable body or one without an "error" object, so callers can
// look up keys without another check.
Json driveErrorOf(const QByteArray &body)
{
    const std::optional<Json> parsed = json::parse(body);
    if (!parsed || !parsed->is_object())
        return Json::object();
    const auto error = parsed->find("error");
    return error != parsed->end() && error->is_object() ? *error : Json::object();
}

// Nothing means that the body does not blame the file or the setup; driveStatusProblem then goes
// on to its general cases.
std::optional<ExportProblem> fileRefusal(const QByteArray &body)
{
    const Json error = driveErrorOf(body);
    bool anyObject = false;
    const QStringList reasons = errorReasons(error, &anyObject);
    // A pass of its own before the file reasons, so a configuration reason wins wherever it stands
    // in the list: "insufficientFilePermissions" followed by "accessNotConfigured" still gives
    // `configuration`.
    for (const QString &reason : reasons)
        if (reason == "SERVICE_DISABLED"_L1 || reason == "accessNotConfigured"_L1)
            return ExportProblem::configuration;
    for (const QString &reason : reasons)
        if (reason == "insufficientFilePermissions"_L1 || reason == "appNotAuthorizedToFile"_L1)
            return ExportProblem::file;
    if (!anyObject && textAt(error, "status") == u"PERMISSION_DENIED"_s)
        return ExportProblem::file;
    return std::nullopt;
}

// An absent or non-boolean value matches neither true nor false, so a field left out of the answer
// is not taken for false.
bool exactly(const Json &object, const char *key, bool value)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>() == value;
}

} // namespace

bool validDriveId(const QString &text)
{
    // \z rather than $, because $ would also match before a trailing line break.
    static const QRegularExpression pattern(u"\\A[a-zA-Z0-9_-]{1,200}\\z"_s);
    return pattern.match(text).hasMatch();
}

// The order of the checks matters: the specific meanings of 401, 404, 403 and 400 come before the
// general ones, and what is left over becomes `network`.
std::optional<ExportProblem> driveStatusProblem(const DriveRequestKind &kind, int status, const QByteArray &body)
{
    if (status == 401)
        return ExportProblem::login;
    if (kind.file && status == 404)
        return ExportProblem::file;
    if (kind.file && status == 403) {
        if (const std::optional<ExportProblem> refusal = fileRefusal(body))
            return refusal;
    }
    if (status == 400 && kind.service == DriveService::documents) {
        const Json error = driveErrorOf(body);
        if (kind.method == "GET")
            return textAt(error, "status") == u"FAILED_PRECONDITION"_s ? ExportProblem::documentPending
                                                                       : ExportProblem::documentRead;
        const std::optional<QString> message = textAt(error, "message");
        // replaceBatch demands a certain revision, so a refused write whose message mentions the
        // revision means the document changed after it was read.
        return message && message->contains("revision"_L1, Qt::CaseInsensitive) ? ExportProblem::conflict
                                                                                 : ExportProblem::documentWrite;
    }
    if (status >= 200 && status <= 299)
        return std::nullopt;
    // The file may have been created although the answer reports a failure. A 503 is therefore
    // `uncertain` for a creating request and `network` for another one.
    if (kind.creating && (status >= 500 || status == 408))
        return ExportProblem::uncertain;
    return ExportProblem::network;
}

QUrl serviceAddress(const QUrl &base, const QString &path, const FormFields &query)
{
    QUrl url = base;
    url.setPath(path);
    QByteArray text;
    for (const auto &[name, value] : query) {
        if (!text.isEmpty())
            text += '&';
        // Name and value are encoded separately, so a separator inside a value cannot split it: "a
        // b&c" becomes "a%20b%26c". StrictMode below then takes the text as already encoded.
        text += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(text), QUrl::StrictMode);
    return url;
}

std::optional<Json> driveObject(const QByteArray &body)
{
    std::optional<Json> parsed = json::parse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

std::optional<DriveAccount> driveAccountOf(const Json &answer)
{
    const auto user = answer.find("user");
    if (user == answer.end() || !user->is_object())
        return std::nullopt;
    const std::optional<QString> id = textAt(*user, "permissionId");
    if (!id || !validDriveId(*id))
        return std::nullopt;
    // Only the id is required; the address and the display name may be absent.
    return DriveAccount{*id, textAt(*user, "emailAddress"), textAt(*user, "displayName")};
}

QString driveMarkerQuery(const QString &marker)
{
    return u"trashed = false and appProperties has { key='"_s + QLatin1String(kMarkerKey) + u"' and value='"_s
           + marker + u"' }"_s;
}

// `{true, nullopt}` is a complete search without a match. More than one file, a further page, an
// incomplete search or a malformed answer gives the default result instead, so it does not pass
// for "no file yet".
DriveSearch driveSearchOf(const Json &answer)
{
    const auto files = answer.find("files");
    if (files == answer.end() || !files->is_array() || files->size() > 1 || answer.contains("nextPageToken"))
        return {};
    const auto incomplete = answer.find("incompleteSearch");
    if (incomplete != answer.end() && incomplete->is_boolean() && incomplete->get<bool>())
        return {};
    if (files->empty())
        return {true, std::nullopt};
    const std::optional<QString> id = textAt(files->front(), "id");
    if (!id || !validDriveId(*id))
        return {};
    return {true, id};
}

std::optional<ExportProblem> drivePrivacyProblem(const Json &metadata, const QString &id, const QString &marker,
                                                 const QString &permissionId)
{
    // Checked first so that a file in the trash is reported as `file`, not as `unsafe`.
    const auto trashed = metadata.find("trashed");
    if (trashed != metadata.end() && trashed->is_boolean() && trashed->get<bool>())
        return ExportProblem::file;
    const auto properties = metadata.find("appProperties");
    const bool marked = properties != metadata.end() && textAt(*properties, kMarkerKey) == marker;
    const auto owners = metadata.find("owners");
    const bool ownedByUser = owners != metadata.end() && owners->is_array() && owners->size() == 1
                             && textAt(owners->front(), "permissionId") == permissionId;
    // Each condition needs its field to be present with the expected value, apart from "driveId",
    // which must be absent because it marks a file in a shared drive.
    const bool safe = textAt(metadata, "id") == id && textAt(metadata, "mimeType") == QLatin1String(kDocumentType)
                      && exactly(metadata, "shared", false) && exactly(metadata, "ownedByMe", true)
                      && exactly(metadata, "trashed", false) && !metadata.contains("driveId") && marked
                      && ownedByUser;
    if (!safe)
        return ExportProblem::unsafe;
    return std::nullopt;
}

// The problem in the result has a meaning only when the shape is empty; on success it is just a
// filler.
DocumentShapeResult documentShapeOf(const Json &document)
{
    const auto tabs = document.find("tabs");
    const std::optional<QString> revision = textAt(document, "revisionId");
    if (tabs == document.end() || !tabs->is_array() || tabs->empty() || !revision || revision->isEmpty())
        return {std::nullopt, ExportProblem::structure};
    if (tabs->size() > 1)
        return {std::nullopt, ExportProblem::tabs};
    const Json &tab = tabs->front();
    if (!tab.is_object())
        return {std::nullopt, ExportProblem::structure};
    if (const auto children = tab.find("childTabs"); children != tab.end()) {
        if (!children->is_array() || !children->empty())
            return {std::nullopt, ExportProblem::tabs};
    }
    // Walks down documentTab, body and content by pointer, without copying the document, and stops
    // at the first level that is missing or not an object.
    const Json *content = &tab;
    for (const char *key : {"documentTab", "body", "content"}) {
        if (!content->is_object())
            return {std::nullopt, ExportProblem::structure};
        const auto next = content->find(key);
        if (next == content->end())
            return {std::nullopt, ExportProblem::structure};
        content = &*next;
    }
    if (!content->is_array() || content->empty() || !content->back().is_object())
        return {std::nullopt, ExportProblem::structure};
    // The end of the last element is the end of the whole body. It must exceed 1, the index where
    // replaceBatch inserts.
    const auto end = content->back().find("endIndex");
    if (end == content->back().end() || !end->is_number_integer() || end->get<qint64>() <= 1)
        return {std::nullopt, ExportProblem::structure};
    return {DocumentShape{*revision, end->get<qint64>()}, ExportProblem::structure};
}

// Drops the control characters and private use characters that the Docs API strips from inserted
// text; tab, line feed and U+000B stay. Link positions are counted on the text passed to
// replaceBatch, which does not call this itself, so a character stripped later would shift every
// link after it.
QString documentText(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        const bool removed = unit <= 0x08 || (unit >= 0x0C && unit <= 0x1F) || (unit >= 0xE000 && unit <= 0xF8FF);
        if (!removed)
            kept.append(c);
    }
    return kept;
}

Json assignmentLinkRequests(const QString &text, const QString &moodleBase)
{
    const QString prefix = u"  Задание в ЭОС — "_s;
    const QString addressStart = moodleBase + u"/mod/assign/view.php?id="_s;
    Json requests = Json::array();
    qsizetype lineStart = 0;
    // `<=` lets a last line without a line break be handled; the step past its end then finishes
    // the loop.
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = QStringView(text).mid(lineStart, lineEnd - lineStart);
        if (line.startsWith(prefix) && line.mid(prefix.size()).startsWith(addressStart)) {
            const QStringView address = line.mid(prefix.size());
            const QStringView number = address.mid(addressStart.size());
            // Only ASCII digits without a leading zero up to the end of the line count: "12" gets
            // a link, "012" and "12&x" do not.
            bool digits = !number.isEmpty() && number.front() != u'0';
            for (const QChar c : number)
                digits = digits && c >= u'0' && c <= u'9';
            if (digits) {
                // The text is inserted at index 1, so document positions are text offsets plus
                // one, both in UTF-16 units. If the first line is the 18-unit prefix and a 40-unit
                // address, lineEnd is 58 and the range is 19 to 59, end excluded.
                const qint64 end = lineEnd + 1;
                const qint64 start = end - address.size();
                Json request;
                request["updateTextStyle"] = {
                    {"range", {{"startIndex", start}, {"endIndex", end}}},
                    {"textStyle", {{"link", {{"url", json::toStd(address.toString())}}}}},
                    {"fields", "link"},
                };
                requests.push_back(std::move(request));
            }
        }
        lineStart = lineEnd + 1;
    }
    return requests;
}

// The requests are applied in order: the old body goes first, the text is inserted, and the links
// come last because their ranges refer to the new text.
Json replaceBatch(const DocumentShape &shape, const QString &text, const QString &moodleBase)
{
    Json requests = Json::array();
    // The final line break of the body cannot be deleted, so the range stops before it: endIndex
    // 10 deletes 1 to 9. With endIndex 2 only that break exists, and an empty range would be
    // refused.
    if (shape.endIndex > 2)
        requests.push_back({{"deleteContentRange", {{"range", {{"startIndex", 1}, {"endIndex", shape.endIndex - 1}}}}}});
    requests.push_back({{"insertText", {{"location", {{"index", 1}}}, {"text", json::toStd(text)}}}});
    for (const Json &link : assignmentLinkRequests(text, moodleBase))
        requests.push_back(link);
    Json batch;
    // Makes the service refuse the whole batch if the document has moved on from the revision that
    // endIndex was read from.
    batch["writeControl"] = {{"requiredRevisionId", json::toStd(shape.revisionId)}};
    batch["requests"] = std::move(requests);
    return batch;
}

} // namespace kelmor
