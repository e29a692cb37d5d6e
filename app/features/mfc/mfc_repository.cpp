#include "features/mfc/mfc_repository.h"

#include "core/async/stale_session_exception.h"
#include "core/json/loose_values.h"
#include "core/state/session_scoped.h"
#include "features/dmr/dmr_api_client.h"
#include "features/dmr/dmr_metadata_store.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace kelmor {

namespace {

const QString kCataloguePath = QStringLiteral("/mfc/GetCategoriesAndApplicationTypes/");
const QString kApplicationsPath = QStringLiteral("/mfc/application/GetAll");
const QString kBadId = QStringLiteral("Недопустимый идентификатор МФЦ.");
const QString kFormUnreadable = QStringLiteral("Не удалось открыть форму МФЦ.");
const QString kNoReceipt = QStringLiteral("Для этой услуги не найден способ получения.");
const QString kNoDraftId = QStringLiteral("МФЦ не вернул идентификатор черновика.");

struct MfcParts {
    std::shared_ptr<DmrApiClient> client;
    std::shared_ptr<DmrMetadataStore> store;
    std::shared_ptr<SessionScope> scope;
};

// The first page of the student's applications, newest first.
Json applicationsQuery()
{
    Json body = Json::object();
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
    std::function<Json(const T &)> toSaved;
};

template <typename T>
QCoro::Task<MfcResult<QList<T>>> loadSavedList(MfcParts parts, QString key, QString path, QByteArray method,
                                                std::optional<Json> body, SavedList<T> list)
{
    using R = MfcResult<QList<T>>;
    // The saved copy is read before asking; a failure here is the caller's.
    const SessionSnapshot first = parts.scope->requireSnapshot();
    QCoro::Task<std::optional<DmrSavedValue>> reading = parts.store->read(first, key);
    const std::optional<DmrSavedValue> saved = co_await std::move(reading);
    const bool hasCopy = saved && saved->value.is_array();

    MfcFailure failure;
    try {
        QCoro::Task<DmrResult<std::optional<Json>>> asking = parts.client->json(first, path, method, body);
        const DmrResult<std::optional<Json>> answer = co_await std::move(asking);
        if (answer.isError()) {
            failure = MfcFailure::of(answer.error());
        } else if (R read = list.fromAnswer(answer.value()); read.isError()) {
            failure = read.error();
        } else {
            Json copy = Json::array();
            for (const T &item : read.value())
                copy.push_back(list.toSaved(item));
            parts.scope->ensureCurrent(first);
            QCoro::Task<Result<Unit, QString>> writing = parts.store->write(parts.scope->requireSnapshot(), key, copy);
            const Result<Unit, QString> written = co_await std::move(writing);
            if (written.isOk())
                co_return read;
            failure = MfcFailure::reading(written.error());
        }
    } catch (const StaleSessionException &) {
        if (!hasCopy)
            throw;
    }
    if (!hasCopy)
        co_return R::fail(failure);
    co_return list.fromSaved(saved->value);
}

QCoro::Task<MfcResult<MfcForm>> loadFormCall(MfcParts parts, MfcService service)
{
    using R = MfcResult<MfcForm>;
    if (const MfcResult<Unit> checked = MfcRepository::checkId(service.id); checked.isError())
        co_return R::fail(checked.error());
    const SessionSnapshot snapshot = parts.scope->requireSnapshot();
    QCoro::Task<DmrResult<std::optional<Json>>> asking =
        parts.client->json(snapshot, QStringLiteral("/mfc/applicationConstructor/") + service.id + QLatin1Char('/'));
    const DmrResult<std::optional<Json>> answer = co_await std::move(asking);
    if (answer.isError())
        co_return R::fail(MfcFailure::of(answer.error()));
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
    fields << std::pair<QString, QString>{QStringLiteral("applicationConstructorId"), form.applicationConstructorId}
           << std::pair<QString, QString>{QStringLiteral("dictTypeReceiptId"), *form.dictTypeReceiptId};
    QCoro::Task<DmrResult<DmrAnswer>> posting = parts.client->multipart(snapshot, std::move(fields));
    const DmrResult<DmrAnswer> answer = co_await std::move(posting);
    if (answer.isError())
        co_return R::fail(MfcFailure::of(answer.error()));
    const QString id = draftIdIn(answer.value());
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

QCoro::Task<MfcResult<QList<MfcService>>> MfcRepository::loadServices()
{
    SavedList<MfcService> list;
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

QCoro::Task<MfcResult<QList<MfcApplication>>> MfcRepository::loadApplications()
{
    using R = MfcResult<QList<MfcApplication>>;
    // The object elements of `list`, each read as an application; all or nothing.
    const auto readAll = [](const Json &list) {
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

MfcResult<Unit> MfcRepository::checkId(const QString &id)
{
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
