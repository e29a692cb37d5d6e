/*
 * Sends the export's requests to the file and document services and turns each answer into a value
 * or an export problem. The public calls build an address, and a payload where one is needed;
 * send() adds the token and the limits, checks the status and parses the body. replace and trash
 * first have ensurePrivate check the file's metadata, so the id they put into a path has already
 * passed validDriveId. The session guard runs on both sides of the network wait in send(), so a
 * call whose session has ended stops with the guard's exception and does not go on to its next
 * request.
 */
#include "features/assistant_export/drive_documents.h"

#include "core/network/http_client.h"
#include "core/time/scheduler.h"
#include "features/assistant_export/export_failure.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace kelmor {

namespace {

// The two limits add up to the receive timeout in send(), 30 s + 30 s = 60 s, because the first
// one is set not to cover the body.
constexpr Duration kSendLimit = 30s;
constexpr Duration kReadLimit = 30s;
constexpr Duration kPendingRetry = 750ms;

// An absent member and one of another type both read as an empty string, so callers need a single
// comparison and no separate case for a missing member.
QString textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? json::toQString(found->get_ref<const std::string &>())
                                                        : QString();
}

} // namespace

const QString &DriveDocuments::documentName()
{
    static const QString name = u"Кельмор"_s;
    return name;
}

const QString &DriveDocuments::documentType()
{
    static const QString type = u"application/vnd.google-apps.document"_s;
    return type;
}

const QString &DriveDocuments::markerKey()
{
    static const QString key = u"kelmorExport"_s;
    return key;
}

DriveDocuments::DriveDocuments(std::shared_ptr<HttpClient> http, std::shared_ptr<Scheduler> scheduler,
                               ServiceEndpoints endpoints, QString accessToken, Guard guard)
    : m_http(std::move(http))
    , m_scheduler(std::move(scheduler))
    , m_endpoints(std::move(endpoints))
    , m_token(std::move(accessToken))
    , m_guard(std::move(guard))
{
}

// The path is relative to the version prefix: "files/" plus an id becomes "/drive/v3/files/<id>".
// Callers of documents() pass the full path instead, version included.
QUrl DriveDocuments::drive(const QString &path, const FormFields &query) const
{
    return serviceAddress(m_endpoints.drive, u"/drive/v3/"_s + path, query);
}

QUrl DriveDocuments::documents(const QString &path, const FormFields &query) const
{
    return serviceAddress(m_endpoints.docs, path, query);
}

// The parameters are taken by value so that the coroutine frame owns them across the wait; method
// is needed again after the answer, for the status rules.
QCoro::Task<Json> DriveDocuments::send(QByteArray method, QUrl address, SendOptions options)
{
    m_guard();
    HttpRequest request;
    request.method = method;
    request.url = address;
    request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + m_token.toUtf8()});
    if (options.payload) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
        request.body = json::dump(*options.payload);
    }
    request.timeout = kSendLimit;
    request.limitCoversBody = false;
    request.receiveTimeout = kSendLimit + kReadLimit;
    request.maxBodyBytes = options.bodyLimit;

    QCoro::Task<HttpResult> sending = m_http->send(std::move(request));
    HttpResult sent = co_await std::move(sending);
    // The session may have changed during the wait. Checking before the result is looked at makes
    // a stale session end in the guard's exception and not in an export problem.
    m_guard();
    // A creation whose answer is lost may still have taken effect, so it ends as uncertain, which
    // makes ExportController::resolve search for the marker. Other requests report network.
    const ExportProblem transportProblem = options.creating ? ExportProblem::uncertain : ExportProblem::network;
    if (sent.isError())
        raiseExportProblem(transportProblem);
    const HttpResponse &answer = sent.value();
    const DriveRequestKind kind{method, options.service, options.creating, options.file};
    if (const std::optional<ExportProblem> problem = driveStatusProblem(kind, answer.statusCode, answer.body))
        raiseExportProblem(*problem);
    // A success status with a body that is not a JSON object counts as a lost answer: for a
    // creation that means uncertain, because the document may exist.
    std::optional<Json> object = driveObject(answer.body);
    if (!object)
        raiseExportProblem(transportProblem);
    co_return std::move(*object);
}

QCoro::Task<DriveUser> DriveDocuments::identify()
{
    const QUrl address = drive(u"about"_s, {{u"fields"_s, u"user(permissionId,emailAddress,displayName)"_s}});
    QCoro::Task<Json> asking = send("GET", address, {});
    const Json answer = co_await std::move(asking);
    const std::optional<DriveAccount> account = driveAccountOf(answer);
    if (!account)
        raiseExportProblem(ExportProblem::login);
    co_return DriveUser::make(account->permissionId, account->emailAddress, account->displayName);
}

QCoro::Task<QString> DriveDocuments::create(QString marker)
{
    const QUrl address = drive(u"files"_s, {{u"fields"_s, u"id"_s}, {u"ignoreDefaultVisibility"_s, u"true"_s}});
    Json payload;
    payload["name"] = json::toStd(documentName());
    payload["mimeType"] = json::toStd(documentType());
    // The marker goes out with the creation request itself, so a document whose id never came back
    // can still be found through find().
    payload["appProperties"] = {{json::toStd(markerKey()), json::toStd(marker)}};
    SendOptions options;
    options.creating = true;
    options.payload = std::move(payload);
    QCoro::Task<Json> creating = send("POST", address, std::move(options));
    const Json answer = co_await std::move(creating);
    const QString id = textOf(answer, "id");
    // The service reported success, so a document may exist even though its id is unusable.
    // Reporting uncertain leads to a marker search instead of a second creation.
    if (!validDriveId(id))
        raiseExportProblem(ExportProblem::uncertain);
    co_return id;
}

QCoro::Task<std::optional<QString>> DriveDocuments::find(QString marker)
{
    // The marker becomes part of the query text, so its form is checked before the search is
    // built.
    if (!validDriveId(marker))
        raiseExportProblem(ExportProblem::storage);
    // Only one document is expected, but two are asked for, so that a second one with the same
    // marker can show up in the answer instead of being cut off.
    const QUrl address = drive(u"files"_s, {
                                               {u"q"_s, driveMarkerQuery(marker)},
                                               {u"spaces"_s, u"drive"_s},
                                               {u"corpora"_s, u"user"_s},
                                               {u"pageSize"_s, u"2"_s},
                                               {u"fields"_s, u"files(id),nextPageToken,incompleteSearch"_s},
                                           });
    QCoro::Task<Json> searching = send("GET", address, {});
    const Json answer = co_await std::move(searching);
    const DriveSearch search = driveSearchOf(answer);
    if (!search.trusted)
        raiseExportProblem(ExportProblem::uncertain);
    co_return search.id;
}

// The reference parameters stay valid because replace and trash hold the values in their own
// frames and wait for this task to finish.
QCoro::Task<> DriveDocuments::ensurePrivate(const DriveUser &user, const QString &id, const QString &marker)
{
    // This has to come before the id is joined to the path below. replace and trash rely on it for
    // the paths they build afterwards.
    if (!validDriveId(id))
        raiseExportProblem(ExportProblem::file);
    const QUrl address = drive(u"files/"_s + id,
                               {{u"fields"_s,
                                 u"id,mimeType,appProperties,ownedByMe,owners(permissionId),trashed,shared,driveId"_s}});
    SendOptions options;
    options.file = true;
    QCoro::Task<Json> reading = send("GET", address, std::move(options));
    const Json metadata = co_await std::move(reading);
    if (const std::optional<ExportProblem> problem = drivePrivacyProblem(metadata, id, marker, user.permissionId))
        raiseExportProblem(*problem);
}

QCoro::Task<Json> DriveDocuments::readDocument(QString path)
{
    const QUrl address = documents(path, {{u"includeTabsContent"_s, u"true"_s}});
    SendOptions options;
    options.service = DriveService::documents;
    options.file = true;
    options.bodyLimit = kDocumentBodyLimit;
    // co_await is not allowed inside a catch handler, so a pending document merely falls out of
    // the try block, and the wait and the second read follow below. Any other problem is passed on
    // at once.
    try {
        QCoro::Task<Json> first = send("GET", address, options);
        Json document = co_await std::move(first);
        co_return document;
    } catch (const ExportFailure &failure) {
        if (failure.problem() != ExportProblem::documentPending)
            throw;
    }
    QCoro::Task<> waiting = m_scheduler->sleep(kPendingRetry);
    co_await std::move(waiting);
    // There is one retry only: a document still pending after the 750 ms pause ends the operation
    // with documentPending.
    QCoro::Task<Json> second = send("GET", address, options);
    Json document = co_await std::move(second);
    co_return document;
}

QCoro::Task<> DriveDocuments::replace(DriveUser user, QString id, QString marker, QString text)
{
    // The order matters: the privacy check, then the read, then the write. The read supplies the
    // revision and end index from which the batch is built, so a shape kept from an earlier call
    // must not be used here.
    QCoro::Task<> checking = ensurePrivate(user, id, marker);
    co_await std::move(checking);
    QCoro::Task<Json> reading = readDocument(u"/v1/documents/"_s + id);
    const Json document = co_await std::move(reading);
    const DocumentShapeResult shape = documentShapeOf(document);
    if (!shape.shape)
        raiseExportProblem(shape.problem);
    SendOptions options;
    options.service = DriveService::documents;
    options.file = true;
    // The text is filtered before the batch is built, because dropping a character later would
    // shift the UTF-16 positions used by the link requests.
    options.payload = replaceBatch(*shape.shape, documentText(text), m_endpoints.moodle.toString());
    QCoro::Task<Json> writing = send("POST", documents(u"/v1/documents/"_s + id + u":batchUpdate"_s, {}),
                                     std::move(options));
    const Json answer = co_await std::move(writing);
    // A success status is not enough. The answer must also name the document that was addressed,
    // or the write is reported as a network problem.
    if (textOf(answer, "documentId") != id)
        raiseExportProblem(ExportProblem::network);
}

QCoro::Task<> DriveDocuments::trash(DriveUser user, QString id, QString marker)
{
    QCoro::Task<> checking = ensurePrivate(user, id, marker);
    co_await std::move(checking);
    SendOptions options;
    options.file = true;
    // The JSON library reads a list of string-keyed pairs as an object, so this is
    // {"trashed":true} and not an array.
    options.payload = Json{{"trashed", true}};
    QCoro::Task<Json> trashing = send("PATCH", drive(u"files/"_s + id, {{u"fields"_s, u"id,trashed"_s}}),
                                      std::move(options));
    const Json answer = co_await std::move(trashing);
    // Only JSON true for the same id counts. With "trashed" false or absent this ends as network,
    // and the controller keeps its binding to the document.
    const auto trashed = answer.find("trashed");
    if (textOf(answer, "id") != id || trashed == answer.end() || !trashed->is_boolean() || !trashed->get<bool>())
        raiseExportProblem(ExportProblem::network);
}

} // namespace kelmor
