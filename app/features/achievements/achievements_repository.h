#pragma once

#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/network/app_error.h"
#include "core/network/university_repository.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp> // PgasLoad holds JSON values

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelmor {

struct AchievementDirection;
struct Achievement;
struct ApiPortfolioDirectionView;
struct ApiPortfolioWork;
struct JsonModelError;

// The signed-in student's portfolio: the directions with their works and the PGAS
// campaign of each direction, read together and kept as AchievementDirection and
// Achievement rows of the owner. Screens watch the rows, never the result.
class AchievementsRepository : public UniversityRepository {
public:
    AchievementsRepository(std::shared_ptr<ArdentaApiClient> client, std::shared_ptr<storage::ObjectStore> store,
                           std::shared_ptr<SessionScope> scope);

    // The PGAS read: the raw item of each direction id in answer order (a later item of
    // the same id replaces the earlier one in its place), or the failure that ended it.
    struct PgasLoad {
        std::vector<std::pair<qint64, Json>> items;
        std::optional<ApiFailure> failure;
    };

    // Reads the portfolio and the PGAS periods at the same time and replaces both of the
    // owner's collections in one transaction. Never throws: every failure, a stale session
    // included, is the error side. A failed PGAS read (other than an ended session) still
    // saves the portfolio, keeping the stored PGAS figures, and answers the PGAS failure.
    QCoro::Task<Result<Unit>> fetchAndSaveAchievements();

    // "Now" for the reception window; the system clock unless a test sets another.
    void setClock(std::function<DateTime()> now) { m_now = std::move(now); }

    // The direction row of id `directionId` from what the read found: its portfolio row,
    // its PGAS item and its stored row (each may be missing). A "RequestId" that is
    // neither an integer nor absent fails.
    static Result<AchievementDirection, JsonModelError> buildDirection(OwnerId owner, qint64 directionId,
                                                                       const ApiPortfolioDirectionView *row,
                                                                       const Json *pgasItem,
                                                                       const AchievementDirection *stored,
                                                                       const DateTime &now);
    // The stored row of one work listed under `directionId`.
    static Achievement toAchievement(const ApiPortfolioWork &work, OwnerId owner, qint64 directionId);

    // The PGAS answer read into a load; a body that is not a list of objects fails it.
    static PgasLoad readPgas(const Json &body);

private:
    QCoro::Task<Result<Unit>> refresh();

    std::function<DateTime()> m_now;
};

extern const state::Provider<AchievementsRepository> achievementsRepositoryProvider;

} // namespace kelmor
