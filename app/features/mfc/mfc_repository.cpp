/*
 * Loads and files the student's applications over the network, as coroutines that keep saved
 * copies in a store. The public methods hand shared pointers and arguments to free coroutines,
 * which check ids before joining them into paths. Loads that save a copy hold one session snapshot
 * and check it between the answer and the write, so data of an ended session is not stored late.
 * When a request fails, lists, details and comments come from the copy if there is one. Filing
 * goes in order: loadForm gives the form, createDraft a draft id, and sendDraft sends that id.
 */
#include "features/mfc/mfc_repository.h"

#include "core/async/stale_session_exception.h"
#include "core/json/loose_values.h"
#include "core/state/session_scoped.h"
#include "features/dmr/dmr_api_client.h"
#include "features/dmr/dmr_metadata_store.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>

#include <functional>

namespace kelmor {

namespace {

const QString kCataloguePath = QStringLiteral("/mfc/GetCategoriesAndApplicationTypes/");
const QString kApplicationsPath = QStringLiteral("/mfc/application/GetAll");
// These texts reach the student unchanged through the message of a DmrApiException; the English
// reasons given to MfcFailure::reading are just for the log.
const QString kBadId = QStringLiteral("Недопустимый идентификатор МФЦ.");
const QString kFormUnreadable = QStringLiteral("Не удалось открыть форму МФЦ.");
const QString kNoReceipt = QStringLiteral("Для этой услуги не найден способ получения.");
const QString kNoDraftId = QStringLiteral("МФЦ не вернул идентификатор черновика.");
const QString kIncompleteApplication = QStringLiteral("МФЦ вернул неполные данные заявки.");
const QString kIncompleteComments = QStringLiteral("МФЦ вернул неполные данные комментариев.");
const QString kDocumentNotFound = QStringLiteral("Документ не найден в новом ЛКС (HTTP 404).");

// Passed by value, so a suspended coroutine keeps its own shares of the three objects and does not
// need the repository to be alive.
struct MfcParts {
    std::shared_ptr<DmrApiClient> client;
    std::shared_ptr<DmrMetadataStore> store;
    std::shared_ptr<SessionScope> scope;
};

// The first page of the student's applications, newest first.
Json applicationsQuery()
{
    Json body = Json::object();
    // nlohmann::json turns a list of pairs that each begin with a string into an object. Just this
    // page is asked for, so a 101st application is not in the list.
    body["page"] = Json{{"number", 1}, {"size", 100}};
    body["sortParameters"] = Json{{"columnName", "CreatedAt"}, {"mode", "DESC"}};
    Json filter = Json::object();
    for (const char *key : {"number", "createdAt", "category", "type", "statuses", "statusDate"})
        filter[key] = nullptr;
    body["filter"] = filter;
    return body;
}

// A list read from the network and saved, or from the saved copy when that fails.
template <typename T>
struct SavedList {
    // The list in an answer, or a reading failure.
    std::function<MfcResult<QList<T>>(const std::optional<Json> &)> fromAnswer;
    // The list in the saved copy (an array).
    std::function<MfcResult<QList<T>>(const Json &)> fromSaved;
    // What this makes must be readable by fromSaved, which gets an array of these at the next
    // load.
    std::function<Json(const T &)> toSaved;
    // Receives the saved copy before the cabinet is asked; may be empty.
    std::function<void(const QList<T> &)> shown;
};

// Shows the saved copy if it can, asks the network, saves the new list and returns it. A failed
// request, reading or write is remembered in `failure` and leads to the copy at the end. The
// arguments are taken by value since the coroutine runs on after the caller's expression has
// ended.
template <typename T>
QCoro::Task<MfcResult<QList<T>>> loadSavedList(MfcParts parts, QString key, QString path, QByteArray method,
                                                std::optional<Json> body, SavedList<T> list)
{
    using R = MfcResult<QList<T>>;
    // The saved copy is read before asking; a failure here is the caller's. A load whose
    // session ended fails with StaleSessionException at its next step, copy or not.
    const SessionSnapshot first = parts.scope->requireSnapshot();
    QCoro::Task<std::optional<DmrSavedValue>> reading = parts.store->read(first, key);
    const std::optional<DmrSavedValue> saved = co_await std::move(reading);
    parts.scope->ensureCurrent(first);
    // A value that is no array counts as no copy, both here and for the fallback. Its age is not
    // asked about: an old copy is still shown.
    const bool hasCopy = saved && saved->value.is_array();
    if (hasCopy && list.shown) {
        if (const R copy = list.fromSaved(saved->value); copy.isOk())
            list.shown(copy.value());
    }

    MfcFailure failure;
    QCoro::Task<DmrResult<std::optional<Json>>> asking = parts.client->json(first, path, method, body);
    const DmrResult<std::optional<Json>> answer = co_await std::move(asking);
    // Checked before the answer is used, since the session may have ended during the wait; the
    // write below is made under the same snapshot.
    parts.scope->ensureCurrent(first);
    if (answer.isError()) {
        failure = MfcFailure::of(answer.error());
    } else if (R read = list.fromAnswer(answer.value()); read.isError()) {
        failure = read.error();
    } else {
        // `read` is still in scope in this branch of the chain. An empty list is saved too, so it
        // replaces older rows.
        Json copy = Json::array();
        for (const T &item : read.value())
            copy.push_back(list.toSaved(item));
        QCoro::Task<Result<Unit, QString>> writing = parts.store->write(first, key, copy);
        const Result<Unit, QString> written = co_await std::move(writing);
        parts.scope->ensureCurrent(first);
        if (written.isOk())
            co_return read;
        // A list that could not be saved is not returned: the caller gets the older copy, or this
        // failure without one.
        failure = MfcFailure::reading(written.error());
    }
    if (!hasCopy)
        co_return R::fail(failure);
    // The caller sees an ordinary success and cannot tell it from a new list. If the copy itself
    // is unreadable, its reading failure is returned in place of `failure`.
    co_return list.fromSaved(saved->value);
}

QCoro::Task<MfcResult<MfcForm>> loadFormCall(MfcParts parts, MfcService service)
{
    using R = MfcResult<MfcForm>;
    // A catalogue entry may carry an empty id; it stops here, before a session is needed or a
    // request is made.
    if (const MfcResult<Unit> checked = MfcRepository::checkId(service.id); checked.isError())
        co_return R::fail(checked.error());
    const SessionSnapshot snapshot = parts.scope->requireSnapshot();
    QCoro::Task<DmrResult<std::optional<Json>>> asking =
        parts.client->json(snapshot, QStringLiteral("/mfc/applicationConstructor/") + service.id + QLatin1Char('/'));
    const DmrResult<std::optional<Json>> answer = co_await std::move(asking);
    if (answer.isError())
        co_return R::fail(MfcFailure::of(answer.error()));
    // formFromConstructor must get an object, so an answer without a body ends here together with
    // arrays and plain values. This refusal has its own text for the student; the one below shows
    // the general message and keeps `why` as the log detail.
    if (!answer.value() || !answer.value()->is_object())
        co_return R::fail(MfcFailure::refusal(kFormUnreadable));
    QString why;
    std::optional<MfcForm> form = mfc_reading::formFromConstructor(*answer.value(), service, &why);
    if (!form)
        co_return R::fail(MfcFailure::reading(why));
    co_return R::ok(std::move(*form));
}

// The draft id in the answer of a saved draft; empty when there is none.
QString draftIdIn(const DmrAnswer &answer)
{
    // A plain text answer is the id itself. In an object "id" comes before "externalId" and a null
    // one is passed over; anything else gives empty text, which isValidId refuses in
    // createDraftCall.
    if (const QString *text = std::get_if<QString>(&answer))
        return text->trimmed();
    if (const Json *object = std::get_if<Json>(&answer); object && object->is_object()) {
        for (const char *key : {"id", "externalId"}) {
            const auto it = object->find(key);
            if (it != object->end() && !it->is_null())
                return json::textForm(*it);
        }
    }
    return {};
}

QCoro::Task<MfcResult<QString>> createDraftCall(MfcParts parts, MfcForm form, MfcValues values)
{
    using R = MfcResult<QString>;
    if (!form.dictTypeReceiptId || form.dictTypeReceiptId->isEmpty())
        co_return R::fail(MfcFailure::refusal(kNoReceipt));
    const SessionSnapshot snapshot = parts.scope->requireSnapshot();
    QList<std::pair<QString, QString>> fields = mfc_reading::draftFields(form, values);
    // draftFields gives only the numbered entries of the single fields; the two ids of the draft
    // as a whole are added here.
    fields << std::pair<QString, QString>{QStringLiteral("applicationConstructorId"), form.applicationConstructorId}
           << std::pair<QString, QString>{QStringLiteral("dictTypeReceiptId"), *form.dictTypeReceiptId};
    QCoro::Task<DmrResult<DmrAnswer>> posting = parts.client->multipart(snapshot, std::move(fields));
    const DmrResult<DmrAnswer> answer = co_await std::move(posting);
    if (answer.isError())
        co_return R::fail(MfcFailure::of(answer.error()));
    const QString id = draftIdIn(answer.value());
    // The id will be joined into sendDraft's path, so an answer without a usable one is a failure
    // even though the request succeeded.
    if (!mfc_reading::isValidId(id))
        co_return R::fail(MfcFailure::refusal(kNoDraftId));
    co_return R::ok(id);
}

QCoro::Task<MfcResult<Unit>> sendDraftCall(MfcParts parts, QString id)
{
    using R = MfcResult<Unit>;
    if (const R checked = MfcRepository::checkId(id); checked.isError())
        co_return checked;
    const SessionSnapshot snapshot = parts.scope->requireSnapshot();
    QCoro::Task<DmrResult<std::optional<Json>>> sending =
        parts.client->json(snapshot, QStringLiteral("/mfc/application/") + id + QStringLiteral("/Send"), "PUT");
    const DmrResult<std::optional<Json>> answer = co_await std::move(sending);
    if (answer.isError())
        co_return R::fail(MfcFailure::of(answer.error()));
    co_return R::ok();
}

// Rebuilds a detail from the object loadApplicationCall writes; the two must agree on its four
// member names. Only "application" is required: without it there is no detail, while missing
// documents or names leave those parts empty.
std::optional<MfcApplicationDetail> detailFromSaved(const std::optional<DmrSavedValue> &saved)
{
    if (!saved || !saved->value.is_object())
        return std::nullopt;
    const auto application = saved->value.find("application");
    if (application == saved->value.end() || !application->is_object())
        return std::nullopt;
    MfcApplicationDetail detail;
    detail.application = *application;
    if (const auto documents = saved->value.find("documents"); documents != saved->value.end() && documents->is_array())
        for (const Json &document : *documents)
            if (document.is_object())
                detail.documents << MfcDocument::fromSaved(document);
    const auto names = [&](const char *key) {
        const auto it = saved->value.find(key);
        return it == saved->value.end() ? MfcNames() : mfcRoleNames(*it);
    };
    detail.roleNames = names("roles");
    detail.signatoryRoleNames = names("signatoryRoles");
    return detail;
}

Json namesJson(const MfcNames &names)
{
    Json object = Json::object();
    for (const auto &[id, name] : names)
        object[json::toStd(id)] = json::toStd(name);
    return object;
}

QCoro::Task<std::optional<MfcApplicationDetail>> cachedApplicationCall(MfcParts parts, QString id)
{
    // A bad id gives nothing rather than a failure, and no request is made either way: this call
    // just reads the store.
    if (!mfc_reading::isValidId(id))
        co_return std::nullopt;
    const SessionSnapshot snapshot = parts.scope->requireSnapshot();
    QCoro::Task<std::optional<DmrSavedValue>> reading =
        parts.store->read(snapshot, MfcRepository::recordKey(MfcRepository::detailKeyPrefix, id));
    const std::optional<DmrSavedValue> saved = co_await std::move(reading);
    co_return detailFromSaved(saved);
}

// The names of one role dictionary for `wanted` ids: the saved dictionary over `known`,
// asked again when stale or missing a wanted id; whatever the answer adds is kept.
QCoro::Task<MfcNames> loadRoleNames(MfcParts parts, SessionSnapshot snapshot, QString dictionary, std::string idKey,
                                    QString storeKey, QSet<QString> wanted, MfcNames known)
{
    // With nothing wanted neither store nor network is touched, and even `known` is not handed
    // back.
    if (wanted.isEmpty())
        co_return MfcNames();
    QCoro::Task<std::optional<DmrSavedValue>> reading = parts.store->read(snapshot, storeKey);
    const std::optional<DmrSavedValue> saved = co_await std::move(reading);
    // Later sources win: the saved dictionary overwrites `known`, and the answer below overwrites
    // both. With A as "x" in `known` and "y" in the store, A starts as "y".
    MfcNames names = known;
    if (saved)
        for (const auto &[id, name] : mfcRoleNames(saved->value))
            names[id] = name;
    // Freshness alone is not enough. If 5 and 9 are wanted and a fresh dictionary has just 5, it
    // is asked for again, unless `known` supplies 9.
    const bool complete = std::all_of(wanted.begin(), wanted.end(), [&](const QString &id) { return names.contains(id); });
    if (saved && saved->fresh() && complete)
        co_return names;

    // The application can be shown without newer names, so an error here leaves the names at hand
    // in use instead of failing the load.
    try {
        QCoro::Task<DmrResult<std::optional<Json>>> asking =
            parts.client->json(snapshot, QStringLiteral("/mfc/dict/") + dictionary + QLatin1Char('/'));
        const DmrResult<std::optional<Json>> answer = co_await std::move(asking);
        parts.scope->ensureCurrent(snapshot);
        if (answer.isError() || !answer.value() || !answer.value()->is_array())
            co_return names;
        // Starts from the names at hand, so an id the answer lacks keeps its name.
        MfcNames merged = names;
        for (const Json &entry : *answer.value()) {
            if (!entry.is_object())
                continue;
            const auto id = entry.find(idKey);
            const auto name = entry.find("name");
            if (id == entry.end() || name == entry.end() || !id->is_string() || !name->is_string())
                continue;
            const QString trimmed = json::toQString(name->get_ref<const std::string &>()).trimmed();
            // A blank name is ignored, or it would wipe out a name already known.
            if (!trimmed.isEmpty())
                merged[json::toQString(id->get_ref<const std::string &>())] = trimmed;
        }
        QCoro::Task<Result<Unit, QString>> writing = parts.store->write(snapshot, storeKey, namesJson(merged));
        const Result<Unit, QString> written = co_await std::move(writing);
        // Names that could not be saved are not used; the flow leaves the try block and returns
        // the earlier `names`.
        if (written.isOk())
            co_return merged;
    } catch (const StaleSessionException &) {
        // Handlers are tried in order, so this one must come first: an ended session has to stop
        // the load and not pass for a failed refresh.
        throw;
    } catch (const std::exception &) {
        // The names known so far serve.
    }
    // An error may have jumped past the check inside the try block, so the session is checked once
    // more.
    parts.scope->ensureCurrent(snapshot);
    co_return names;
}

QCoro::Task<MfcResult<MfcApplicationDetail>> loadApplicationCall(MfcParts parts, QString id)
{
    using R = MfcResult<MfcApplicationDetail>;
    if (const MfcResult<Unit> checked = MfcRepository::checkId(id); checked.isError())
        co_return R::fail(checked.error());
    const SessionSnapshot snapshot = parts.scope->requireSnapshot();
    // The copy is read first for two uses: it answers for a failed request, and its role names
    // fill gaps in the dictionaries.
    QCoro::Task<std::optional<MfcApplicationDetail>> readingCopy = cachedApplicationCall(parts, id);
    const std::optional<MfcApplicationDetail> copy = co_await std::move(readingCopy);
    parts.scope->ensureCurrent(snapshot);

    QCoro::Task<DmrResult<std::optional<Json>>> asking =
        parts.client->json(snapshot, QStringLiteral("/mfc/application/") + id);
    const DmrResult<std::optional<Json>> answer = co_await std::move(asking);
    parts.scope->ensureCurrent(snapshot);
    if (answer.isError()) {
        // Only a failed request falls back to the copy. An answer without an application is
        // refused below even when a copy exists.
        if (copy)
            co_return R::ok(*copy);
        co_return R::fail(MfcFailure::of(answer.error()));
    }
    const std::optional<Json> &body = answer.value();
    // Without an object the iterator is a default one that belongs to no value. The next test
    // therefore checks the body first and compares or follows the iterator last.
    const auto application = body && body->is_object() ? body->find("application") : Json::const_iterator();
    if (!body || !body->is_object() || application == body->end() || !application->is_object())
        co_return R::fail(MfcFailure::refusal(kIncompleteApplication));

    MfcApplicationDetail detail;
    detail.application = *application;
    if (const auto documents = application->find("documents"); documents != application->end() && documents->is_array())
        for (const Json &document : *documents)
            if (document.is_object())
                detail.documents << MfcDocument::fromServer(document);

    QSet<QString> roleIds;
    QSet<QString> signatoryIds;
    const auto settings = application->find("approvalSettings");
    // Without steps no dictionary is loaded and both name maps stay empty, even if the copy had
    // names.
    const bool hasSteps = settings != application->end() && settings->is_array() && !settings->empty();
    if (hasSteps) {
        for (const Json &step : *settings) {
            if (!step.is_object())
                continue;
            if (const auto role = step.find("dictRoleId"); role != step.end() && role->is_string() &&
                                                           !role->get_ref<const std::string &>().empty())
                roleIds.insert(json::toQString(role->get_ref<const std::string &>()));
            if (const auto ids = step.find("dictSignatoryRoleIds"); ids != step.end() && ids->is_array())
                for (const Json &signatory : *ids)
                    if (signatory.is_string())
                        signatoryIds.insert(json::toQString(signatory.get_ref<const std::string &>()));
        }
        // Both dictionaries at once.
        QCoro::Task<MfcNames> roles =
            loadRoleNames(parts, snapshot, QStringLiteral("Role"), "id", MfcRepository::rolesKey, roleIds,
                          copy ? copy->roleNames : MfcNames());
        QCoro::Task<MfcNames> signatories =
            loadRoleNames(parts, snapshot, QStringLiteral("DictSignatoryRole"), "externalId",
                          MfcRepository::signatoryRolesKey, signatoryIds, copy ? copy->signatoryRoleNames : MfcNames());
        // A QCoro::Task starts running when called, so both loads are already under way here.
        // Awaiting each where it is made would run them one after the other.
        detail.roleNames = co_await std::move(roles);
        detail.signatoryRoleNames = co_await std::move(signatories);
    }
    // loadRoleNames can return without a check when the saved names suffice, so the session is
    // checked before the record is written.
    parts.scope->ensureCurrent(snapshot);

    Json documents = Json::array();
    for (const MfcDocument &document : detail.documents)
        documents.push_back(document.toSaved());
    Json saved{{"application", detail.application},
               {"roles", namesJson(detail.roleNames)},
               {"signatoryRoles", namesJson(detail.signatoryRoleNames)},
               {"documents", std::move(documents)}};
    // Written under the key cachedApplicationCall reads, so the next load finds it as its copy.
    QCoro::Task<Result<Unit, QString>> writing =
        parts.store->write(snapshot, MfcRepository::recordKey(MfcRepository::detailKeyPrefix, id), std::move(saved));
    const Result<Unit, QString> written = co_await std::move(writing);
    // A detail that could not be saved is returned as a failure, though it was read in full.
    if (written.isError())
        co_return R::fail(MfcFailure::reading(written.error()));
    co_return R::ok(std::move(detail));
}

QCoro::Task<MfcResult<QList<Json>>> loadCommentsCall(MfcParts parts, QString id)
{
    using R = MfcResult<QList<Json>>;
    if (const MfcResult<Unit> checked = MfcRepository::checkId(id); checked.isError())
        co_return R::fail(checked.error());
    const SessionSnapshot snapshot = parts.scope->requireSnapshot();
    const QString key = MfcRepository::recordKey(MfcRepository::commentsKeyPrefix, id);
    QCoro::Task<std::optional<DmrSavedValue>> reading = parts.store->read(snapshot, key);
    const std::optional<DmrSavedValue> saved = co_await std::move(reading);

    // For a value that is no object `it` is a mere placeholder; the return tests is_object first,
    // so it is never followed.
    const auto hasList = [](const Json &value) {
        const auto it = value.is_object() ? value.find("comments") : value.end();
        return value.is_object() && it != value.end() && it->is_array();
    };
    // Filled only once the answer has been both read and saved; a failed request, a malformed
    // answer or a failed write sets `failure` instead.
    std::optional<Json> inHand;
    MfcFailure failure;
    try {
        QCoro::Task<DmrResult<std::optional<Json>>> asking =
            parts.client->json(snapshot, QStringLiteral("/mfc/application/comments/") + id);
        const DmrResult<std::optional<Json>> answer = co_await std::move(asking);
        parts.scope->ensureCurrent(snapshot);
        if (answer.isError()) {
            failure = MfcFailure::of(answer.error());
        } else if (!answer.value() || !hasList(*answer.value())) {
            failure = MfcFailure::refusal(kIncompleteComments);
        } else {
            QCoro::Task<Result<Unit, QString>> writing = parts.store->write(snapshot, key, *answer.value());
            const Result<Unit, QString> written = co_await std::move(writing);
            if (written.isOk())
                inHand = *answer.value();
            else
                failure = MfcFailure::reading(written.error());
        }
    } catch (const StaleSessionException &) {
        throw;
    }
    if (!inHand) {
        parts.scope->ensureCurrent(snapshot);
        // Here a malformed answer also falls back to the copy, unlike in loadApplicationCall.
        // `failure` is reported just when there is no copy.
        if (!saved)
            co_return R::fail(failure);
        inHand = saved->value;
    }
    QList<Json> comments;
    // A copy from the store has not been tested for a list yet; one without it gives an empty
    // success.
    if (hasList(*inHand))
        for (const Json &comment : inHand->at("comments"))
            if (comment.is_object())
                comments << comment;
    co_return R::ok(comments);
}

QCoro::Task<MfcResult<DmrBinary>> downloadDocumentCall(MfcParts parts, QString applicationId, QString documentId,
                                                       bool preferPdf)
{
    using R = MfcResult<DmrBinary>;
    for (const QString &id : {applicationId, documentId})
        if (const MfcResult<Unit> checked = MfcRepository::checkId(id); checked.isError())
            co_return R::fail(checked.error());
    // Tries the paths in order while the answer is 404. With preferPdf off, a 404 and then a
    // success return the second path's file, and the third is not asked for.
    for (const QString &path : MfcRepository::documentDownloadPaths(applicationId, documentId, preferPdf)) {
        QCoro::Task<DmrResult<DmrBinary>> downloading = parts.client->download(parts.scope->requireSnapshot(), path);
        DmrResult<DmrBinary> answer = co_await std::move(downloading);
        if (answer.isOk())
            co_return R::ok(std::move(answer).value());
        const DmrApiException *api = dmrApiException(answer.error());
        // `api` is null for a sign-in failure, so it is tested before the status. Failures other
        // than 404, those without a status included, end the search at once.
        if (!api || api->statusCode != 404)
            co_return R::fail(MfcFailure::of(answer.error()));
    }
    // Reached when all paths gave 404; the code is kept so a caller can still tell that the
    // document is absent.
    co_return R::fail({DmrApiException{kDocumentNotFound, 404, false}, {}});
}

// Checks the ids before its first wait, so at once when called.
QCoro::Task<MfcResult<DmrBinary>> downloadCommentFileCall(MfcParts parts, QString commentId, QString fileId)
{
    using R = MfcResult<DmrBinary>;
    for (const QString &id : {commentId, fileId})
        if (const MfcResult<Unit> checked = MfcRepository::checkId(id); checked.isError())
            co_return R::fail(checked.error());
    const QString path = QStringLiteral("/mfc/application/comments/") + commentId + QLatin1Char('/') + fileId;
    QCoro::Task<DmrResult<DmrBinary>> downloading = parts.client->download(parts.scope->requireSnapshot(), path);
    DmrResult<DmrBinary> answer = co_await std::move(downloading);
    if (answer.isError())
        co_return R::fail(MfcFailure::of(answer.error()));
    co_return R::ok(std::move(answer).value());
}

} // namespace

MfcRepository::MfcRepository(std::shared_ptr<DmrApiClient> client, std::shared_ptr<DmrMetadataStore> store,
                             std::shared_ptr<SessionScope> scope)
    : m_client(std::move(client))
    , m_store(std::move(store))
    , m_scope(std::move(scope))
{
}

SessionSnapshot MfcRepository::owner() const
{
    return m_scope->requireSnapshot();
}

QCoro::Task<MfcResult<QList<MfcService>>> MfcRepository::loadServices(
    std::function<void(const QList<MfcService> &)> shown)
{
    SavedList<MfcService> list;
    list.shown = std::move(shown);
    list.fromAnswer = [](const std::optional<Json> &answer) {
        return MfcResult<QList<MfcService>>::ok(mfc_reading::servicesFromCatalogue(answer.value_or(Json())));
    };
    list.fromSaved = [](const Json &saved) {
        QList<MfcService> services;
        for (const Json &element : saved)
            if (element.is_object())
                services << MfcService::fromSavedJson(element);
        return MfcResult<QList<MfcService>>::ok(services);
    };
    list.toSaved = [](const MfcService &service) { return service.toSavedJson(); };
    return loadSavedList<MfcService>({m_client, m_store, m_scope}, servicesKey, kCataloguePath, "GET", std::nullopt,
                                     std::move(list));
}

QCoro::Task<MfcResult<QList<MfcApplication>>> MfcRepository::loadApplications(
    std::function<void(const QList<MfcApplication> &)> shown)
{
    using R = MfcResult<QList<MfcApplication>>;
    // The object elements of `list`, each read as an application; all or nothing.
    const auto readAll = [](const Json &list) {
        // One row with, say, a list as its "status" fails the rest as well. For an answer this
        // sends loadSavedList to the saved copy; entries that are no objects are merely skipped.
        QList<MfcApplication> applications;
        for (const Json &element : list) {
            if (!element.is_object())
                continue;
            std::optional<MfcApplication> application = MfcApplication::fromJson(element);
            if (!application)
                return R::fail(MfcFailure::reading(QStringLiteral("an application holds a value of the wrong kind")));
            applications << std::move(*application);
        }
        return R::ok(applications);
    };
    SavedList<MfcApplication> list;
    list.fromAnswer = [readAll](const std::optional<Json> &answer) {
        if (!answer || !answer->is_object())
            return R::ok({});
        const auto it = answer->find("applications");
        if (it == answer->end() || !it->is_array())
            return R::ok({});
        return readAll(*it);
    };
    list.fromSaved = readAll;
    list.toSaved = [](const MfcApplication &application) { return application.toSavedJson(); };
    list.shown = std::move(shown);
    return loadSavedList<MfcApplication>({m_client, m_store, m_scope}, applicationsKey, kApplicationsPath, "POST",
                                         applicationsQuery(), std::move(list));
}

QCoro::Task<MfcResult<MfcForm>> MfcRepository::loadForm(MfcService service)
{
    return loadFormCall({m_client, m_store, m_scope}, std::move(service));
}

QCoro::Task<MfcResult<QString>> MfcRepository::createDraft(MfcForm form, MfcValues values)
{
    return createDraftCall({m_client, m_store, m_scope}, std::move(form), std::move(values));
}

QCoro::Task<MfcResult<Unit>> MfcRepository::sendDraft(QString id)
{
    return sendDraftCall({m_client, m_store, m_scope}, std::move(id));
}

QCoro::Task<MfcResult<MfcApplicationDetail>> MfcRepository::loadApplication(QString id)
{
    return loadApplicationCall({m_client, m_store, m_scope}, std::move(id));
}

QCoro::Task<std::optional<MfcApplicationDetail>> MfcRepository::cachedApplication(QString id)
{
    return cachedApplicationCall({m_client, m_store, m_scope}, std::move(id));
}

QCoro::Task<MfcResult<QList<Json>>> MfcRepository::loadComments(QString id)
{
    return loadCommentsCall({m_client, m_store, m_scope}, std::move(id));
}

QCoro::Task<MfcResult<DmrBinary>> MfcRepository::downloadDocument(QString applicationId, QString documentId,
                                                                  bool preferPdf)
{
    return downloadDocumentCall({m_client, m_store, m_scope}, std::move(applicationId), std::move(documentId),
                                preferPdf);
}

QCoro::Task<MfcResult<DmrBinary>> MfcRepository::downloadCommentFile(QString commentId, QString fileId)
{
    return downloadCommentFileCall({m_client, m_store, m_scope}, std::move(commentId), std::move(fileId));
}

QStringList MfcRepository::documentDownloadPaths(const QString &applicationId, const QString &documentId,
                                                 bool preferPdf)
{
    // The order here is the order of the attempts. The ids are joined in as they are, so the
    // caller checks them first. For A1, D2 and preferPdf the first path is
    // /mfc/application/GetApplicationDocumentByPdf/A1/D2.
    const QStringList endpoints =
        preferPdf ? QStringList{QStringLiteral("GetApplicationDocumentByPdf"), QStringLiteral("GetCompletedTemplate")}
                  : QStringList{QStringLiteral("GetGeneratedFile"), QStringLiteral("GetCompletedTemplate"),
                                QStringLiteral("GetApplicationDocumentByPdf")};
    QStringList paths;
    for (const QString &endpoint : endpoints)
        paths << QStringLiteral("/mfc/application/") + endpoint + QLatin1Char('/') + applicationId + QLatin1Char('/') +
                     documentId;
    return paths;
}

QString MfcRepository::recordKey(const QString &prefix, const QString &id)
{
    // Short keys stay readable and longer ones are cut down: with a 20-character prefix an
    // 80-character id is kept, while one of 81 is replaced by 32 hex digits, giving 52 characters.
    // The result depends on the arguments alone, so a write and a later read meet at the same key.
    if (prefix.size() + id.size() <= 100)
        return prefix + id;
    const QByteArray digest = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex();
    return prefix + QString::fromLatin1(digest.left(32));
}

MfcResult<Unit> MfcRepository::checkId(const QString &id)
{
    // Callers return this failure before they build a path; its text is shown to the student as it
    // stands.
    if (!mfc_reading::isValidId(id))
        return MfcResult<Unit>::fail(MfcFailure::refusal(kBadId));
    return MfcResult<Unit>::ok();
}

const state::Provider<MfcRepository> mfcRepositoryProvider = state::sessionScoped(state::Provider<MfcRepository>{
    QStringLiteral("mfcRepositoryProvider"),
    [](state::ProviderContainer &c) {
        return std::make_shared<MfcRepository>(c.read(dmrApiClientProvider), c.read(dmrMetadataStoreProvider),
                                               c.read(sessionScopeProvider));
    },
});

} // namespace kelmor
