/*
 * Sends a file to an upload endpoint and then proves from the reply that it landed in the intended
 * draft area. postDraftFile delivers the HTTP answer without judging its body; verifyDraftUpload
 * takes that body and tests refusal members, draft id, location, name and size, in that order,
 * before it returns the draft id. When the reply carries no size, it asks readDraftFiles for a
 * listing and requires exactly one matching entry. postDraftFile and verifyDraftUpload call
 * checkOwner after their waits and before looking at the result, so a stale owner ends them by a
 * throw and never by a value.
 */
#include "features/elearning/client/moodle_draft_upload.h"

#include "core/json/json_reader.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace kelmor {

namespace {

using moodle_values::textForm;

const QString kNoFileReply = QStringLiteral("Moodle не вернул сведения о загруженном файле.");
const QString kWrongDraft = QStringLiteral("Moodle не подтвердил нужный черновик.");
const QString kRenamed = QStringLiteral("Имя файла изменилось при загрузке. Переименуйте файл и повторите попытку.");
const QString kSizeMismatch = QStringLiteral("Размер загруженного файла не совпал с исходным.");
const QString kUncheckable = QStringLiteral("Moodle не вернул данные для проверки размера файла.");
const QString kNotListed = QStringLiteral("Не удалось найти загруженный файл в черновике Moodle.");
const QString kListedSizeMismatch = QStringLiteral("Размер файла в черновике Moodle не совпал с исходным.");
const QString kNoListing = QStringLiteral("Moodle не вернул список файлов черновика.");

// Every refusal of an upload and of a draft listing.
ApiFailure fail(const QString &message)
{
    return ApiFailure(ApiFailureKind::validation, message);
}

// The message of a refusal by its code ("errortype" before "errorcode").
QString refusalMessage(const QString &code)
{
    if (code == u"fileoversized" || code == u"upload_error_ini_size" || code == u"upload_error_form_size")
        return QStringLiteral("Файл превышает разрешённый Moodle размер.");
    if (code == u"userquotalimit")
        return QStringLiteral("В Moodle исчерпан лимит места для файлов.");
    if (code == u"filenameexist")
        return QStringLiteral("Файл с таким именем уже есть в черновике Moodle.");
    if (code == u"invalidtoken")
        return QStringLiteral("Войдите в электронный курс заново.");
    if (code == u"upload_error_partial")
        return QStringLiteral("Moodle получил только часть файла. Повторите загрузку.");
    // An unlisted code and an empty one both end here, so a refusal without a usable code still
    // gets a message.
    return QStringLiteral("Moodle отклонил загрузку файла. Проверьте ограничения задания.");
}

// The member's text form, or nothing when it is missing.
std::optional<QString> memberText(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return std::nullopt;
    // Absence alone gives nothing: a member that is present but null still goes through textForm,
    // so a caller's value_or default does not replace it.
    return textForm(*it);
}

// A decimal integer written as the whole text (a sign allowed); nothing otherwise.
std::optional<qint64> integerText(const std::optional<QString> &text)
{
    // Nothing in gives nothing out, which lets callers pass memberText straight in and test once.
    if (!text)
        return std::nullopt;
    bool ok = false;
    // The conversion also fails on empty text, on trailing letters and on overflow: "12a" and
    // "9223372036854775808" both give nothing.
    const qint64 value = text->toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// "component", "filearea" and "filepath" read with their defaults ("user", "draft", "/").
bool inUserDraftRoot(const Json &record)
{
    // A member that is left out counts as a match, because its default equals the expected value;
    // a member that is present with another value, such as a "filepath" of "/sub/", makes the
    // check fail.
    return memberText(record, "component").value_or(QStringLiteral("user")) == u"user"
           && memberText(record, "filearea").value_or(QStringLiteral("draft")) == u"draft"
           && memberText(record, "filepath").value_or(QStringLiteral("/")) == u"/";
}

} // namespace

QCoro::Task<Result<HttpResponse, ApiFailure>> postDraftFile(std::shared_ptr<HttpClient> http, HttpRequest request,
                                                            QByteArray token, qint64 itemId, MultipartFile file,
                                                            DraftOwnerCheck checkOwner)
{
    using R = Result<HttpResponse, ApiFailure>;
    request.method = "POST";
    // The client is held by value in the coroutine, so it stays alive until the answer is in even
    // if the caller lets go of it.
    QCoro::Task<HttpResult> sending =
        http->sendMultipart(std::move(request), {{"token", token}, {"itemid", QByteArray::number(itemId)}}, {file});
    const HttpResult sent = co_await std::move(sending);
    // Comes before the error test, so a stale owner gets the throw even when the transfer itself
    // failed.
    checkOwner();
    if (sent.isError())
        co_return R::fail(ApiFailure::fromException(sent.error()));
    // Other success codes are refused too: a 204 is converted to a failure just like a 500.
    if (sent.value().statusCode != 200)
        co_return R::fail(ApiFailure::fromStatusCode(sent.value().statusCode));
    co_return R::ok(sent.value());
}

QCoro::Task<Result<qint64, ApiFailure>> verifyDraftUpload(MoodleTransport post, DraftOwnerCheck checkOwner,
                                                          qint64 itemId, qint64 expectedSize,
                                                          QString expectedName, Json reply)
{
    using R = Result<qint64, ApiFailure>;
    // Runs before the reply is read, so a stale owner throws instead of being shown a refusal
    // meant for the earlier session.
    checkOwner();

    Json decoded = std::move(reply);
    // Text is decoded once. A text that decodes to another string is not decoded again; it is no
    // array and is refused below with kNoFileReply.
    if (decoded.is_string()) {
        const std::optional<Json> parsed = json::parse(QString::fromStdString(decoded.get<std::string>()));
        if (!parsed)
            co_return R::fail(ApiFailure::fromException(std::runtime_error(
                "FormatException: the upload reply is not JSON")));
        decoded = *parsed;
    }
    // A one-element array is unwrapped, while an object is kept so that its error members can be
    // read. An empty array or one with two entries stays an array and fails the object test below.
    // The reference points into decoded, which must not change from here on.
    const Json &record = decoded.is_array() && decoded.size() == 1 ? decoded.front() : decoded;

    // Refusals are looked for before the shape is judged, because a bare object is acceptable as
    // an error but not as a success.
    if (record.is_object()
        && (json::present(record, "error") || json::present(record, "exception") || json::present(record, "errortype")
            || json::present(record, "errorcode"))) {
        // Stays empty when the reply has just "error" or "exception", which leads refusalMessage
        // to its general text.
        QString code;
        if (json::present(record, "errortype"))
            code = textForm(record.at("errortype"));
        else if (json::present(record, "errorcode"))
            code = textForm(record.at("errorcode"));
        co_return R::fail(fail(refusalMessage(code)));
    }
    // An object that is not wrapped in an array is refused here even if its members look right.
    if (!decoded.is_array() || !record.is_object())
        co_return R::fail(fail(kNoFileReply));

    const std::optional<qint64> draft = integerText(memberText(record, "itemid"));
    // With itemId 0 a reply of 57 is accepted and becomes the result; with itemId 57 a reply of 58
    // is refused. Zero and negative ids are refused in both cases.
    if (!draft || *draft <= 0 || (itemId != 0 && *draft != itemId) || !inUserDraftRoot(record))
        co_return R::fail(fail(kWrongDraft));
    // The comparison is exact, including case, and the member must be a JSON string, so a file
    // stored as "a (1).pdf" in place of "a.pdf" is refused.
    const auto name = record.find("filename");
    if (name == record.end() || !name->is_string() || QString::fromStdString(name->get<std::string>()) != expectedName)
        co_return R::fail(fail(kRenamed));

    const QString expectedSizeText = QString::number(expectedSize);
    // A size in the reply settles the matter either way, and no listing is requested. Sizes are
    // compared as decimal text, so 1024 does not match "01024".
    if (json::present(record, "filesize")) {
        if (textForm(record.at("filesize")) == expectedSizeText)
            co_return R::ok(*draft);
        co_return R::fail(fail(kSizeMismatch));
    }

    // The listing needs the context id, and here the location must be stated outright: an empty
    // optional never equals "user", so the defaults that inUserDraftRoot allows do not help.
    const std::optional<qint64> contextId = integerText(memberText(record, "contextid"));
    if (!contextId || *contextId <= 0 || memberText(record, "component") != u"user"
        || memberText(record, "filearea") != u"draft" || memberText(record, "filepath") != u"/")
        co_return R::fail(fail(kUncheckable));

    QCoro::Task<Result<QList<Json>, ApiFailure>> listing = readDraftFiles(post, *contextId, *draft);
    const Result<QList<Json>, ApiFailure> files = co_await std::move(listing);
    // readDraftFiles makes no owner check of its own, so the wait for it has to be covered here.
    checkOwner();
    if (files.isError())
        co_return R::fail(files.error());

    // Holds the last match, which is the one and only match once the count below has been tested.
    std::optional<Json> found;
    int matches = 0;
    for (const Json &file : files.value()) {
        if (!file.is_object() || memberText(file, "filename") != expectedName || memberText(file, "filepath") != u"/")
            continue;
        ++matches;
        found = file;
    }
    const QString contextText = QString::number(*contextId);
    const QString draftText = QString::number(*draft);
    // The count is tested first because found is empty when nothing matched. "isdir" must be the
    // boolean false; a missing member, null or the number 0 is refused. The ids are compared again
    // so that an entry of another draft cannot vouch for this one.
    if (matches != 1 || !found->contains("isdir") || found->at("isdir") != Json(false)
        || memberText(*found, "component") != u"user" || memberText(*found, "filearea") != u"draft"
        || memberText(*found, "contextid") != contextText || memberText(*found, "itemid") != draftText)
        co_return R::fail(fail(kNotListed));
    // An entry without "filesize" is refused as well, since an empty optional differs from the
    // expected text.
    if (memberText(*found, "filesize") != expectedSizeText)
        co_return R::fail(fail(kListedSizeMismatch));
    co_return R::ok(*draft);
}

QCoro::Task<Result<QList<Json>, ApiFailure>> readDraftFiles(MoodleTransport post, qint64 contextId, qint64 itemId)
{
    using R = Result<QList<Json>, ApiFailure>;
    QCoro::Task<MoodleResult<Json>> asking = post(QStringLiteral("core_files_get_files"),
                                                  {{QStringLiteral("contextid"), QString::number(contextId)},
                                                   {QStringLiteral("component"), QStringLiteral("user")},
                                                   {QStringLiteral("filearea"), QStringLiteral("draft")},
                                                   {QStringLiteral("itemid"), QString::number(itemId)},
                                                   {QStringLiteral("filepath"), QStringLiteral("/")},
                                                   {QStringLiteral("filename"), QString()}},
                                                  MoodleCallOptions{});
    const MoodleResult<Json> reply = co_await std::move(asking);
    // The transport may fail with a plain client error that is no ApiFailure; toApiFailure turns
    // that into a contract failure and passes a real ApiFailure on unchanged.
    if (reply.isError())
        co_return R::fail(reply.error().toApiFailure());
    const Json &body = reply.value();
    const auto files = body.is_object() ? body.find("files") : body.end();
    const auto warnings = body.is_object() ? body.find("warnings") : body.end();
    // "warnings" may be absent or an empty array. With anything else in it, null included, the
    // listing is refused even if "files" is there.
    if (!body.is_object() || files == body.end() || !files->is_array()
        || (warnings != body.end() && !(warnings->is_array() && warnings->empty())))
        co_return R::fail(fail(kNoListing));
    QList<Json> list;
    for (const Json &file : *files)
        list.append(file);
    co_return R::ok(list);
}

} // namespace kelmor
