/*
 * Loads the student's study details from the student cabinet, with a saved copy in front of the
 * request and behind it. A fresh copy answers without the network; otherwise the server's answer
 * is parsed, stored in reduced form and returned, and when any of these steps fails an older copy
 * is used if it can be. The server's answer and the saved copy go through the same parse, and
 * toJson writes what parse can read back. One session snapshot covers the read, the request and
 * the write.
 */
#include "features/profile/dmr_student_info_repository.h"

#include "core/auth/session_scope.h"
#include "core/json/loose_values.h"
#include "core/network/app_error_mapper.h"
#include "core/state/session_scoped.h"
#include "features/dmr/dmr_api_client.h"
#include "features/dmr/dmr_metadata_store.h"

#include <nlohmann/json.hpp>

#include <initializer_list>

namespace kelmor {

namespace {

using InfoResult = DmrResult<DmrStudentInfo>;

// The first of `keys` whose value is not null, as trimmed text; nothing when that text is
// empty or "null", or when every key is absent or null.
std::optional<QString> studyDetail(const Json &object, std::initializer_list<const char *> keys)
{
    // The first key with a value decides, even if that value is blank: an empty studentBudgetName
    // gives nothing although funding may hold a text. Only absent and null keys pass the turn to
    // the next.
    for (const char *key : keys) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            continue;
        const QString text = json::textForm(*it).trimmed();
        if (text.isEmpty() || text == QLatin1String("null"))
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}

Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

QCoro::Task<InfoResult> loadStudyDetails(std::shared_ptr<DmrApiClient> client, std::shared_ptr<DmrMetadataStore> store,
                                         std::shared_ptr<SessionScope> scope)
{
    const SessionSnapshot snapshot = scope->requireSnapshot();
    QCoro::Task<std::optional<DmrSavedValue>> reading = store->read(snapshot, DmrStudentInfoRepository::kCacheKey);
    const std::optional<DmrSavedValue> saved = co_await std::move(reading);
    // A fresh copy settles the call either way: the outcome of parse is returned, success or
    // failure, and no request is sent.
    if (saved && saved->fresh()) {
        const auto parsed = DmrStudentInfoRepository::parse(saved->value);
        if (parsed.isError())
            co_return InfoResult::fail(parsed.error());
        co_return InfoResult::ok(parsed.value());
    }

    // Failures are kept here instead of being returned at once, so that the older copy gets its
    // chance below.
    std::optional<DmrFailure> failure;
    QCoro::Task<DmrResult<std::optional<Json>>> asking = client->json(snapshot, DmrStudentInfoRepository::kPath);
    const DmrResult<std::optional<Json>> answer = co_await std::move(asking);
    if (answer.isOk()) {
        // The answer may hold no JSON at all; parse refuses that just as it refuses a value that
        // is not an object.
        const auto parsed = DmrStudentInfoRepository::parse(answer.value());
        if (parsed.isOk()) {
            QCoro::Task<Result<Unit, QString>> writing =
                store->write(snapshot, DmrStudentInfoRepository::kCacheKey, DmrStudentInfoRepository::toJson(parsed.value()));
            const Result<Unit, QString> written = co_await std::move(writing);
            if (written.isOk())
                co_return InfoResult::ok(parsed.value());
            // An answer that could not be stored counts as a failure, so the caller gets the older
            // copy if there is one, and this error otherwise.
            failure = DmrApiException{failure_messages::storeFailed(), std::nullopt, false};
        } else {
            failure = parsed.error();
        }
    } else {
        failure = answer.error();
    }

    // Freshness no longer matters here: an outdated copy is preferred to an error, and the failure
    // that led here is then not reported.
    if (saved && saved->value.is_object()) {
        const auto parsed = DmrStudentInfoRepository::parse(saved->value);
        if (parsed.isOk())
            co_return InfoResult::ok(parsed.value());
    }
    // Each path that reaches this point has set `failure`, so it can be dereferenced; a new branch
    // above has to keep that up.
    co_return InfoResult::fail(*failure);
}

} // namespace

DmrStudentInfoRepository::DmrStudentInfoRepository(std::shared_ptr<DmrApiClient> client,
                                                   std::shared_ptr<DmrMetadataStore> store,
                                                   std::shared_ptr<SessionScope> scope)
    : m_client(std::move(client))
    , m_store(std::move(store))
    , m_scope(std::move(scope))
{
}

QCoro::Task<DmrResult<DmrStudentInfo>> DmrStudentInfoRepository::load()
{
    return loadStudyDetails(m_client, m_store, m_scope);
}

// Fails only when there is no JSON object. An object without any of the known keys succeeds with
// all details empty, so a missing detail is not an error.
Result<DmrStudentInfo, DmrApiException> DmrStudentInfoRepository::parse(const std::optional<Json> &value)
{
    if (!value || !value->is_object()) {
        return Result<DmrStudentInfo, DmrApiException>::fail(
            DmrApiException{QStringLiteral("Профиль нового ЛКС вернул неполные данные."), std::nullopt, false});
    }
    const Json &object = *value;
    DmrStudentInfo info;
    // Each list of alternatives also contains the name toJson writes, which is what lets a saved
    // copy be parsed like an answer of the server.
    info.funding = studyDetail(object, {"studentBudgetName", "studyFundingName", "funding"});
    info.budgetCategory = studyDetail(object, {"budgetCategoryName", "budgetCategory"});
    info.diplomaAverage = studyDetail(object, {"diplomaAverage", "averageGrade"});
    info.academicState = studyDetail(object, {"academicStateName", "academicState"});
    info.dateStart = studyDetail(object, {"dateStart"});
    info.dateFinish = studyDetail(object, {"dateFinish"});
    return Result<DmrStudentInfo, DmrApiException>::ok(std::move(info));
}

// Details that are missing are written as null, which parse reads back as missing. A member
// renamed here needs the same name among the keys in parse, or the detail is lost when read from
// the saved copy.
Json DmrStudentInfoRepository::toJson(const DmrStudentInfo &info)
{
    return Json{
        {"funding", textOrNull(info.funding)},
        {"budgetCategory", textOrNull(info.budgetCategory)},
        {"diplomaAverage", textOrNull(info.diplomaAverage)},
        {"academicState", textOrNull(info.academicState)},
        {"dateStart", textOrNull(info.dateStart)},
        {"dateFinish", textOrNull(info.dateFinish)},
    };
}

const state::Provider<DmrStudentInfoRepository> dmrStudentInfoRepositoryProvider =
    state::sessionScoped(state::Provider<DmrStudentInfoRepository>{
        QStringLiteral("dmrStudentInfoRepositoryProvider"),
        [](state::ProviderContainer &c) {
            return std::make_shared<DmrStudentInfoRepository>(c.read(dmrApiClientProvider), c.read(dmrMetadataStoreProvider),
                                                              c.read(sessionScopeProvider));
        },
        false,
    });

} // namespace kelmor
