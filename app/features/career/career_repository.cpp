/*
 * Loads the employment profile through the cabinet client and sends the two writes to it, with a
 * saved copy in the value store as the fallback. Loads and writes start from a session snapshot,
 * and a load checks after reading the store and after the cabinet's answer that this snapshot is
 * still current. A write is sent first and then runs the same load, handing it a function that
 * makes the same change to a profile; the load uses it only when it must answer from the copy. The
 * copy is written by toJson and read by the same parse that reads the cabinet's answers, so the
 * two must stay in step.
 */
#include "features/career/career_repository.h"

#include "core/auth/session_scope.h"
#include "core/json/loose_values.h"
#include "core/logging/log.h"
#include "core/state/session_scoped.h"
#include "features/dmr/dmr_api_client.h"
#include "features/dmr/dmr_metadata_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <limits>

namespace kelmor {

namespace {

using CareerResult = DmrResult<CareerProfile>;
using ParsedCareer = Result<CareerProfile, DmrApiException>;

const QString kCareerIncomplete = QStringLiteral("Центр карьеры вернул неполные данные.");
const QString kCareerBadStatus = QStringLiteral("Недопустимый статус занятости.");
const QString kCareerBadSpecialty = QStringLiteral("Проверьте название и категорию специальности.");

// What a write the cabinet took changes in a profile read before it.
using CareerWriteApplied = std::function<CareerProfile(CareerProfile)>;

// Passed by value into the coroutines below, so the shared pointers keep client, store and scope
// alive across each suspension even if the repository is destroyed while a request runs.
struct CareerParts {
    std::shared_ptr<DmrApiClient> client;
    std::shared_ptr<DmrMetadataStore> store;
    std::shared_ptr<SessionScope> scope;
};

DmrApiException careerRefusal(const QString &message)
{
    return DmrApiException{message, std::nullopt, false};
}

// A member that must be a number when present: cut to a whole number within int, 0 when
// absent or null; nothing for a value of another kind.
std::optional<int> careerNumber(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return 0;
    const std::optional<qint64> number = json::truncatedInteger(*it);
    if (!number)
        return std::nullopt;
    // A number past the range of int is pinned to the nearest end instead of wrapping: 3000000000
    // becomes 2147483647.
    return int(std::clamp<qint64>(*number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The text form of the first of `keys` that is present and not null; empty when none is.
QString careerText(const Json &object, std::initializer_list<const char *> keys)
{
    // The order of the keys is their priority: for "id" then "externalId", an object whose "id" is
    // null gives the text of "externalId".
    for (const char *key : keys) {
        const auto it = object.find(key);
        if (it != object.end() && !it->is_null())
            return json::textForm(*it);
    }
    return {};
}

// Replaces the owner's saved copy. The copy only stands in while the cabinet cannot be
// read, so a failure to write it leaves the answer as it is.
QCoro::Task<> keepCareerCopy(CareerParts parts, SessionSnapshot snapshot, CareerProfile profile)
{
    QCoro::Task<Result<Unit, QString>> writing =
        parts.store->write(std::move(snapshot), CareerRepository::kCacheKey, CareerRepository::toJson(profile));
    const Result<Unit, QString> written = co_await std::move(writing);
    if (written.isError())
        qCWarning(lcStorage) << "the career office's saved profile was not replaced";
}

// The cabinet's profile, else the saved copy (with `afterWrite` applied and saved, when
// a write came before), else the failure.
QCoro::Task<CareerResult> loadCareerProfile(CareerParts parts, std::optional<CareerWriteApplied> afterWrite,
                                            std::function<void(const CareerProfile &)> shown = {})
{
    // Taken before the first suspension and used for each later step, so that one load never mixes
    // the data of two sessions.
    const SessionSnapshot snapshot = parts.scope->requireSnapshot();
    QCoro::Task<std::optional<DmrSavedValue>> reading = parts.store->read(snapshot, CareerRepository::kCacheKey);
    const std::optional<DmrSavedValue> saved = co_await std::move(reading);
    // The session may have ended while the store was read; checking here keeps the former owner's
    // copy from reaching `shown`.
    parts.scope->ensureCurrent(snapshot);
    // A copy that does not parse is passed over without an error, and the cabinet is asked in
    // either case.
    if (shown && saved && saved->value.is_object()) {
        if (const ParsedCareer copy = CareerRepository::parse(saved->value); copy.isOk())
            shown(copy.value());
    }

    // A load whose session ended fails, whatever is saved.
    QCoro::Task<DmrResult<std::optional<Json>>> asking = parts.client->json(snapshot, CareerRepository::kProfilePath);
    const DmrResult<std::optional<Json>> answer = co_await std::move(asking);
    // This comes before the answer is looked at, so an ended session neither replaces the saved
    // copy nor gets a profile.
    parts.scope->ensureCurrent(snapshot);
    // The request's error or the parser's. Both ways to the code below set it, so dereferencing it
    // there is valid.
    std::optional<DmrFailure> failure;
    if (answer.isOk()) {
        const ParsedCareer parsed = CareerRepository::parse(answer.value());
        if (parsed.isOk()) {
            // `afterWrite` is not applied here: the answer was read after the write and stands as
            // the cabinet gave it.
            QCoro::Task<> keeping = keepCareerCopy(parts, snapshot, parsed.value());
            co_await std::move(keeping);
            co_return CareerResult::ok(parsed.value());
        }
        failure = parsed.error();
    } else {
        failure = answer.error();
    }

    // Without a usable copy the cabinet's own failure is answered, not one about the copy. That
    // also holds after a write, as there is then no profile to apply the change to.
    if (!saved || !saved->value.is_object())
        co_return CareerResult::fail(*failure);
    const ParsedCareer fromCopy = CareerRepository::parse(saved->value);
    if (fromCopy.isError())
        co_return CareerResult::fail(*failure);
    if (!afterWrite)
        co_return CareerResult::ok(fromCopy.value());
    // For a saved status 1 and a write of 3, a failed read answers 3 and stores 3, so the next
    // failed load does not fall back to 1.
    const CareerProfile applied = (*afterWrite)(fromCopy.value());
    QCoro::Task<> keeping = keepCareerCopy(parts, snapshot, applied);
    co_await std::move(keeping);
    co_return CareerResult::ok(applied);
}

// Sends one write, then reads the profile with the write applied to the copy if need be.
QCoro::Task<CareerResult> writeCareer(CareerParts parts, QString path, QByteArray method, Json body,
                                       CareerWriteApplied applied)
{
    const SessionSnapshot snapshot = parts.scope->requireSnapshot();
    QCoro::Task<DmrResult<std::optional<Json>>> sending = parts.client->json(snapshot, path, method, std::move(body));
    const DmrResult<std::optional<Json>> sent = co_await std::move(sending);
    // A refused write ends here: no read follows and the saved copy keeps its old content.
    if (sent.isError())
        co_return CareerResult::fail(sent.error());
    // No `shown` is passed, so the copy from before the write is not displayed while the new
    // profile is read.
    QCoro::Task<CareerResult> loading = loadCareerProfile(parts, std::move(applied));
    co_return co_await std::move(loading);
}

} // namespace

// Index 0 stands for status 1, the number setStatus sends, so reordering these texts would change
// what a choice means.
QStringList careerStatusLabels()
{
    return {QStringLiteral("Работаю"), QStringLiteral("Планирую работать"), QStringLiteral("Пока не планирую")};
}

// addSpecialty checks the category against a literal 3, so a further label here needs that bound
// raised too.
QStringList careerCategoryLabels()
{
    return {QStringLiteral("Рабочая специальность"), QStringLiteral("Средний медицинский персонал"),
            QStringLiteral("Другая")};
}

QString careerCategoryLabel(int category)
{
    const QStringList labels = careerCategoryLabels();
    // Category 2 reads index 1; 0, which parse gives for an absent category, and 4 get the
    // fallback text.
    if (category < 1 || category > labels.size())
        return QStringLiteral("Категория не указана");
    return labels.at(category - 1);
}

CareerRepository::CareerRepository(std::shared_ptr<DmrApiClient> client, std::shared_ptr<DmrMetadataStore> store,
                                   std::shared_ptr<SessionScope> scope)
    : m_client(std::move(client))
    , m_store(std::move(store))
    , m_scope(std::move(scope))
{
}

QCoro::Task<DmrResult<CareerProfile>> CareerRepository::loadProfile(std::function<void(const CareerProfile &)> shown)
{
    return loadCareerProfile({m_client, m_store, m_scope}, std::nullopt, std::move(shown));
}

QCoro::Task<DmrResult<CareerProfile>> CareerRepository::setStatus(int status)
{
    if (status < 1 || status > 3) {
        // The refusal is a task too, so callers await it like a real request. The lambda object is
        // gone once this statement ends, so its coroutine must capture nothing.
        return []() -> QCoro::Task<CareerResult> { co_return CareerResult::fail(careerRefusal(kCareerBadStatus)); }();
    }
    // The change captures `status` by value because it runs after the request, when this call has
    // long returned.
    return writeCareer({m_client, m_store, m_scope}, kStatusPath, "PUT", Json{{"status", status}},
                       [status](CareerProfile profile) {
                           profile.status = status;
                           return profile;
                       });
}

QCoro::Task<DmrResult<CareerProfile>> CareerRepository::addSpecialty(int category, QString name)
{
    const QString trimmed = name.trimmed();
    // The length is tested after trimming, so outer spaces do not count. QString counts UTF-16
    // units, so an emoji outside the basic plane counts as two.
    if (trimmed.isEmpty() || trimmed.size() > kMaxNameLength || category < 1 || category > 3) {
        return []() -> QCoro::Task<CareerResult> { co_return CareerResult::fail(careerRefusal(kCareerBadSpecialty)); }();
    }
    return writeCareer({m_client, m_store, m_scope}, kSpecialtiesPath, "POST",
                       Json{{"category", category}, {"name", trimmed.toStdString()}},
                       [category, trimmed](CareerProfile profile) {
                           // The cabinet's id for the new entry is unknown here, so it stays empty
                           // until a successful load replaces the whole copy.
                           profile.specialties.append(CareerSpecialty{QString(), category, trimmed});
                           return profile;
                       });
}

Result<CareerProfile, DmrApiException> CareerRepository::parse(const std::optional<Json> &value)
{
    const auto incomplete = [] { return ParsedCareer::fail(careerRefusal(kCareerIncomplete)); };
    if (!value || !value->is_object())
        return incomplete();
    CareerProfile profile;
    const std::optional<int> status = careerNumber(*value, "status");
    if (!status)
        return incomplete();
    profile.status = *status;
    const auto specialties = value->find("specialties");
    if (specialties != value->end() && specialties->is_array()) {
        for (const Json &element : *specialties) {
            if (!element.is_object())
                continue;
            // A category of the wrong kind rejects the whole profile, while an element that is not
            // an object is only skipped. The range is not checked, so numbers outside 1 to 3 are
            // kept.
            const std::optional<int> category = careerNumber(element, "category");
            if (!category)
                return incomplete();
            profile.specialties.append(
                CareerSpecialty{careerText(element, {"id", "externalId"}), *category, careerText(element, {"name"})});
        }
    }
    return ParsedCareer::ok(std::move(profile));
}

// The keys must be those parse looks for, or saved copies lose their data. toStdString yields
// UTF-8, the encoding the JSON library expects.
Json CareerRepository::toJson(const CareerProfile &profile)
{
    Json specialties = Json::array();
    for (const CareerSpecialty &specialty : profile.specialties) {
        specialties.push_back(Json{{"id", specialty.id.toStdString()},
                                   {"category", specialty.category},
                                   {"name", specialty.name.toStdString()}});
    }
    return Json{{"status", profile.status}, {"specialties", std::move(specialties)}};
}

// The repository holds only these three shared pointers, so building it anew loses nothing; what
// has to last is in the store.
const state::Provider<CareerRepository> careerRepositoryProvider =
    state::sessionScoped(state::Provider<CareerRepository>{
        QStringLiteral("careerRepositoryProvider"),
        [](state::ProviderContainer &c) {
            return std::make_shared<CareerRepository>(c.read(dmrApiClientProvider), c.read(dmrMetadataStoreProvider),
                                                      c.read(sessionScopeProvider));
        },
        false,
    });

} // namespace kelmor
