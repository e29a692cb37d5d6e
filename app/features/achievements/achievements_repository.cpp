/*
 * Refreshes one student's stored portfolio from two server answers: the portfolio with its works,
 * and the PGAS periods and requests. refresh() starts both requests, validates the portfolio,
 * merges the two by direction id in buildDirection and replaces the owner's rows in one store
 * transaction. The portfolio answer is required, while a failed PGAS answer is bridged with the
 * PGAS fields already stored and reported only after the write. An unauthorized PGAS answer is the
 * exception and ends the refresh with nothing written. The session snapshot taken at the start is
 * checked again before the stored data is merged and inside the transaction, so the owner has to
 * stay the same throughout.
 */
#include "features/achievements/achievements_repository.h"

#include "core/auth/session_scope.h"
#include "core/json/json_reader.h"
#include "core/json/loose_values.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/portfolio_models.h"
#include "core/network/repository_support.h"
#include "core/time/scheduler.h"
#include "features/achievements/achievements_schema.h"
#include "features/achievements/portfolio_contract.h"

#include <algorithm>

namespace kelmor {

namespace {

// Puts the checks made here into the same failure type as the JSON models' own format errors, so
// callers handle one kind of error.
ApiFailure portfolioFormatFailure(const QString &detail)
{
    return toApiFailure(JsonModelError::formatError(detail));
}

// The direction id of a PGAS item: its direction's "Id", a number cut to an integer or a
// text read as one; nothing when missing or below 1.
std::optional<qint64> pgasDirectionId(const Json &item)
{
    const Json *direction = json::lookup(item, "Direction");
    if (!direction || !direction->is_object())
        return std::nullopt;
    const Json *id = json::lookup(*direction, "Id");
    if (!id)
        return std::nullopt;
    std::optional<qint64> value = json::truncatedInteger(*id);
    // Only a value that is not a number gets a second reading as text; a number that could not be
    // cut to an integer is given up. toLongLong needs the whole trimmed text to be digits with an
    // optional sign, so " 12 " gives 12 and "12a" gives nothing.
    if (!value && !id->is_number()) {
        bool ok = false;
        const qint64 parsed = json::textForm(*id).trimmed().toLongLong(&ok);
        if (ok)
            value = parsed;
    }
    if (!value || *value < 1)
        return std::nullopt;
    return value;
}

// The PGAS item's value of `key`, PascalCase first; null when absent.
const Json &pgasValue(const Json &item, std::string_view key)
{
    // Static because the function returns a reference, which must outlive the call.
    static const Json absent;
    const Json *value = json::lookup(item, key);
    return value ? *value : absent;
}

// Every outcome, exceptions included, comes back as a PgasLoad, so refresh() can await the
// portfolio first and decide later what a PGAS failure means. The client and the id are taken by
// value and so live in the coroutine's frame while the request is pending. A load with a failure
// never carries items.
QCoro::Task<AchievementsRepository::PgasLoad> loadPgas(std::shared_ptr<ArdentaApiClient> client, OwnerId studentId)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<Result<Json, ApiFailure>> fetching = repository_support::getJson(
            client, QStringLiteral("/api/PgasRequest/GetPGASRequestPeriodAndRequest/") + studentId.toString());
        const Result<Json, ApiFailure> body = co_await std::move(fetching);
        if (body.isError())
            co_return AchievementsRepository::PgasLoad{{}, body.error()};
        co_return AchievementsRepository::readPgas(body.value());
    } catch (...) {
        failure = std::current_exception();
    }
    co_return AchievementsRepository::PgasLoad{{}, ApiFailure::fromException(failure)};
}

} // namespace

// The clock is kept as a function and read during a refresh, not here, so each refresh judges the
// PGAS period by its own current time.
AchievementsRepository::AchievementsRepository(std::shared_ptr<ArdentaApiClient> client,
                                               std::shared_ptr<storage::ObjectStore> store,
                                               std::shared_ptr<SessionScope> scope)
    : UniversityRepository(std::move(client), std::move(store), std::move(scope))
    , m_now([]() { return SystemClock().now(); })
{
}

// Keeps one item per direction id, in first-seen order. An answer that is not a list, or an
// element that is not an object, fails the whole load; an object without a usable direction id is
// merely skipped. An empty list is a success without items, which differs from a failure:
// refresh() then does not fall back on stored PGAS fields.
AchievementsRepository::PgasLoad AchievementsRepository::readPgas(const Json &body)
{
    if (!body.is_array())
        return PgasLoad{{}, portfolioFormatFailure(QStringLiteral("PGAS response is not a list"))};
    PgasLoad load;
    for (const Json &item : body) {
        if (!item.is_object())
            return PgasLoad{{}, portfolioFormatFailure(QStringLiteral("PGAS item is not an object"))};
        const std::optional<qint64> id = pgasDirectionId(item);
        if (!id)
            continue;
        auto known = std::find_if(load.items.begin(), load.items.end(),
                                  [&](const std::pair<qint64, Json> &entry) { return entry.first == *id; });
        // A repeated id takes the later item but keeps the earlier place: ids 7, 9, 7 give 7 with
        // its second item, then 9.
        if (known != load.items.end())
            known->second = item;
        else
            load.items.emplace_back(*id, item);
    }
    return load;
}

// Builds a direction in layers: the stored PGAS fields as a base, the PGAS item over them, then
// the name and the scores. Each of the three sources may be null. In refresh() `stored` and
// `pgasItem` are never both given, because stored rows are read only after a failed PGAS load,
// which has no items. The caller owns the pointed-to data and must keep it alive for the call.
Result<AchievementDirection, JsonModelError> AchievementsRepository::buildDirection(
    OwnerId owner, qint64 directionId, const ApiPortfolioDirectionView *row, const Json *pgasItem,
    const AchievementDirection *stored, const DateTime &now)
{
    using Out = Result<AchievementDirection, JsonModelError>;
    AchievementDirection direction;
    direction.ownerStudentId = owner;
    direction.directionId = directionId;
    direction.isPgasAccepting = false;
    if (stored) {
        direction.submissionPeriod = stored->submissionPeriod;
        direction.approvalPeriod = stored->approvalPeriod;
        direction.ratingPeriod = stored->ratingPeriod;
        direction.pgasRequestId = stored->pgasRequestId;
        // An unset flag counts as not accepting.
        direction.isPgasAccepting = stored->isPgasAccepting.isSet() && stored->isPgasAccepting.value();
        direction.anketaUrl = stored->anketaUrl;
    }
    std::optional<QString> pgasName;
    if (pgasItem) {
        const Json &item = *pgasItem;
        direction.submissionPeriod = PortfolioContract::formatPeriod(pgasValue(item, "ReceiptionStartDate"),
                                                                     pgasValue(item, "ReceiptionEndDate"));
        direction.approvalPeriod = PortfolioContract::formatPeriod(pgasValue(item, "CheckingStartDate"),
                                                                   pgasValue(item, "CheckingEndDate"));
        direction.ratingPeriod = PortfolioContract::formatPeriod(pgasValue(item, "PretendentStartDate"),
                                                                 pgasValue(item, "PretendentEndDate"));
        json::JsonReader reader(item);
        const std::optional<qint64> requestId = reader.optInt("RequestId");
        // A RequestId the reader cannot take fails the direction, and with it the whole refresh,
        // before the store is written.
        if (!reader.ok())
            return Out::fail(JsonModelError::typeError(QString(), reader.error()));
        direction.pgasRequestId = requestId;

        const auto dateOf = [&item](std::string_view key) -> std::optional<DateTime> {
            const Json *value = json::lookup(item, key);
            if (!value || value->is_null())
                return std::nullopt;
            // A value that is not a string is turned into its text first, so parseDateTime decides
            // on both forms.
            return PortfolioContract::parseDateTime(value->is_string() ? json::toQString(value->get_ref<const std::string &>())
                                                                       : json::textForm(*value));
        };
        const std::optional<DateTime> opens = dateOf("ReceiptionStartDate");
        const std::optional<DateTime> closes = dateOf("ReceiptionEndDate");
        // The closing day counts in full, hence the added 86400 seconds: with 1 March 00:00 and 10
        // March 00:00 requests are accepted from 1 March until just before 11 March 00:00. If
        // either date is missing, the flag keeps the value set above.
        if (opens && closes)
            direction.isPgasAccepting = !now.isBefore(*opens) && now.isBefore(closes->add(seconds(86400)));
        // A form address needs a real request, so a missing or zero id adds none. Owner 42,
        // direction 7 and request 15 give "/api/PgasRequest/GetPrintableRequest/42/7/15".
        if (requestId.value_or(0) > 0) {
            direction.anketaUrl = QStringLiteral("/api/PgasRequest/GetPrintableRequest/%1/%2/%3")
                                      .arg(owner.value())
                                      .arg(directionId)
                                      .arg(*requestId);
        }
        if (const Json *pgasDirection = json::lookup(item, "Direction"); pgasDirection && pgasDirection->is_object()) {
            const Json *name = json::lookup(*pgasDirection, "Name");
            if (name && name->is_string())
                pgasName = json::toQString(name->get_ref<const std::string &>());
        }
    }
    // The portfolio's name wins over the PGAS one; with neither, direction 7 is called
    // "Направление 7".
    if (row && row->direction)
        direction.name = *row->direction;
    else if (pgasName)
        direction.name = *pgasName;
    else
        direction.name = QStringLiteral("Направление ") + QString::number(directionId);
    // A direction without a portfolio row, or with a sum missing in it, gets 0 for that score.
    direction.totalScore = row ? row->grantWorksPointsSum.value_or(0.0) : 0.0;
    direction.pgasScore = row ? row->approvedWorksPointsSum.value_or(0.0) : 0.0;
    return Out::ok(std::move(direction));
}

// Fills gaps in the server's work with defaults: a work without a title gets a placeholder, one
// without an activity flag counts as active, and one without a scan flag counts as having no scan.
// The id fallback 0 is never stored by refresh(), which refuses such works beforehand.
Achievement AchievementsRepository::toAchievement(const ApiPortfolioWork &work, OwnerId owner, qint64 directionId)
{
    Achievement row;
    row.ownerStudentId = owner;
    row.workId = work.portfolioWorkId.value_or(0);
    row.directionId = directionId;
    row.contestName = work.contestName.value_or(QStringLiteral("Без названия"));
    row.status = work.statusName();
    row.criterion = work.name;
    row.subCriterion = work.subName;
    row.score = work.calculatedMark;
    row.dateStart = PortfolioContract::parseDateTime(work.dateStart);
    row.dateEnd = PortfolioContract::parseDateTime(work.dateEnd);
    row.note = work.note;
    // The address is set only for a work with a scan, so its absence marks a work without a
    // document: owner 42 and work 310 give "/api/Files/portfolio/42/310".
    if (work.hasScan.value_or(false))
        row.documentUrl = QStringLiteral("/api/Files/portfolio/%1/%2").arg(owner.value()).arg(row.workId.value());
    row.isActive = work.isActive.value_or(true);
    return row;
}

QCoro::Task<Result<Unit>> AchievementsRepository::fetchAndSaveAchievements()
{
    return repository_support::guarded(refresh());
}

// Validation, merging and building all finish before the transaction opens, so a bad answer leaves
// the stored rows as they were. An error result does not always mean that nothing changed: after a
// PGAS failure other than unauthorized, the portfolio is still saved and the error returned last.
QCoro::Task<Result<Unit>> AchievementsRepository::refresh()
{
    using Out = Result<Unit>;
    // Taken before anything is sent, so both requests, the stored rows and the write refer to one
    // owner.
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const OwnerId owner = snapshot.owner();
    // Both requests are under way before either answer is awaited.
    QCoro::Task<PgasLoad> pgasLoading = loadPgas(m_client, owner);
    QCoro::Task<Result<Json, ApiFailure>> fetching =
        repository_support::getJson(m_client, QStringLiteral("/api/Portfolio/") + owner.toString());
    const Result<Json, ApiFailure> body = co_await std::move(fetching);
    if (body.isError())
        co_return Out::fail(appErrorFromApiFailure(body.error()));
    const auto read = ApiPortfolioDirectionView::listFromJson(body.value());
    if (read.isError())
        co_return Out::fail(appErrorFromApiFailure(toApiFailure(read.error())));
    const std::vector<ApiPortfolioDirectionView> &rows = read.value();
    // One bad id refuses the whole answer, because the write below replaces everything the owner
    // has. The later dereferences of directionId rely on this loop.
    for (const ApiPortfolioDirectionView &row : rows) {
        if (row.directionId.value_or(0) < 1)
            co_return Out::fail(appErrorFromApiFailure(portfolioFormatFailure(QStringLiteral("Portfolio direction has no valid ID"))));
    }
    for (const ApiPortfolioDirectionView &row : rows) {
        for (const ApiPortfolioWork &work : row.works.value_or(std::vector<ApiPortfolioWork>{})) {
            if (work.portfolioWorkId.value_or(0) < 1)
                co_return Out::fail(appErrorFromApiFailure(portfolioFormatFailure(QStringLiteral("Portfolio work has no valid ID"))));
        }
    }

    const PgasLoad pgas = co_await std::move(pgasLoading);
    // An expired session is reported at once; any other PGAS failure is carried along while the
    // portfolio part goes on.
    if (pgas.failure && pgas.failure->kind() == ApiFailureKind::unauthorized)
        co_return Out::fail(appErrorFromApiFailure(*pgas.failure));

    QList<AchievementDirection> storedRows;
    // The transaction deletes the owner's directions, so their periods, request ids and form
    // addresses have to be read now to survive a failed PGAS answer.
    if (pgas.failure) {
        const auto stored = m_store->collection<AchievementDirection>().query().ownerStudentIdEqualTo(owner).findAll();
        if (stored.isError())
            co_return Out::fail(appErrorFromStoreError(stored.error()));
        storedRows = stored.value();
    }
    // The session may have changed while the answers were awaited. The call gives no result to
    // test, so only an exception from it can stop the refresh here.
    m_scope->ensureCurrent(snapshot);

    // The direction ids in first-seen order: the portfolio's, the PGAS answer's, then
    // (after a failed PGAS read) the stored ones.
    QList<qint64> ids;
    // Yields one entry per id: portfolio 3 and 5 with PGAS 5 and 8 give 3, 5, 8, so a direction
    // known from PGAS alone still gets a row.
    const auto see = [&ids](qint64 id) {
        if (!ids.contains(id))
            ids << id;
    };
    for (const ApiPortfolioDirectionView &row : rows)
        see(*row.directionId);
    for (const auto &[id, item] : pgas.items)
        see(id);
    for (const AchievementDirection &stored : storedRows)
        see(stored.directionId.value());

    // Read once, so all directions are judged against the same moment.
    const DateTime now = m_now();
    QList<AchievementDirection> directions;
    for (const qint64 id : ids) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [id](const ApiPortfolioDirectionView &r) { return r.directionId == id; });
        const auto item = std::find_if(pgas.items.begin(), pgas.items.end(),
                                       [id](const std::pair<qint64, Json> &entry) { return entry.first == id; });
        const auto stored = std::find_if(storedRows.begin(), storedRows.end(), [id](const AchievementDirection &d) {
            return d.directionId.value() == id;
        });
        // A source that lacks this id is passed as null. The pointers lead into rows, pgas and
        // storedRows, which stay unchanged during the loop.
        auto built = buildDirection(owner, id, row != rows.end() ? &*row : nullptr,
                                    item != pgas.items.end() ? &item->second : nullptr,
                                    stored != storedRows.end() ? &*stored : nullptr, now);
        if (built.isError())
            co_return Out::fail(appErrorFromApiFailure(toApiFailure(built.error())));
        directions << std::move(built).value();
    }
    QList<Achievement> works;
    for (const ApiPortfolioDirectionView &row : rows) {
        for (const ApiPortfolioWork &work : row.works.value_or(std::vector<ApiPortfolioWork>{}))
            works << toAchievement(work, owner, *row.directionId);
    }

    // Deleting before putting removes rows the server no longer lists; putting alone would leave
    // them behind. The queries are limited to this owner, so other students' rows stay. Directions
    // and works are replaced in the same transaction so that they match each other.
    const auto written = m_store->writeTxn([&]() -> storage::StoreResult<Unit> {
        // Checked again as the first step of the transaction, before the first delete.
        m_scope->ensureCurrent(snapshot);
        auto removed = m_store->collection<AchievementDirection>().query().ownerStudentIdEqualTo(owner).deleteAll();
        if (!removed)
            return storage::StoreResult<Unit>::fail(removed.error());
        auto put = m_store->collection<AchievementDirection>().putAll(directions);
        if (!put)
            return put;
        auto removedWorks = m_store->collection<Achievement>().query().ownerStudentIdEqualTo(owner).deleteAll();
        if (!removedWorks)
            return storage::StoreResult<Unit>::fail(removedWorks.error());
        return m_store->collection<Achievement>().putAll(works);
    });
    if (written.isError())
        co_return Out::fail(appErrorFromStoreError(written.error()));
    // Reported only now, so the fresh portfolio is already stored when the caller learns that the
    // PGAS part failed.
    if (pgas.failure)
        co_return Out::fail(appErrorFromApiFailure(*pgas.failure));
    co_return Out::ok({});
}

const state::Provider<AchievementsRepository> achievementsRepositoryProvider =
    universityRepositoryProvider<AchievementsRepository>(QStringLiteral("achievementsRepositoryProvider"));

} // namespace kelmor
