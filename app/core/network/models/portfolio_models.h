#pragma once

// The portfolio ("/api/Portfolio/…"): directions with their works, and the body that adds
// a work with its scan. Keys are read in PascalCase and, when that member is absent or
// null, in camelCase; a value of the wrong kind fails the whole reader.

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor {

// One achievement.
struct ApiPortfolioWork {
    std::optional<qint64> portfolioWorkId;
    std::shared_ptr<const Json> status; // the status object; null when absent
    std::optional<QString> contestName;
    std::optional<QString> name;
    std::optional<QString> subName;
    std::optional<bool> hasScan;
    std::optional<QString> dateEnd;   // as sent
    std::optional<QString> dateStart; // as sent
    std::optional<double> calculatedMark;
    std::optional<QString> note;
    std::optional<bool> isActive;

    // Also checks, without keeping them: "Direction" (object), "IsUsedForGrants",
    // "HasReview" (flags), "TypeId", "SubTypeId", "ReviewsCount" (integers), "Document",
    // "ScanFilename" (texts), "Mark", "Ratio", "GrantWorksPointsSum" and
    // "ApprovedWorksPointsSum" (numbers); and that the status's name is a text.
    static ModelResult<ApiPortfolioWork> fromJson(const Json &object);

    // "StatusName" of the status (else "statusName"); empty when there is none.
    QString statusName() const;
};

// One direction of the portfolio with its works.
struct ApiPortfolioDirectionView {
    // Nothing when "Works" is absent or null; otherwise an array of work objects.
    std::optional<std::vector<ApiPortfolioWork>> works;
    std::optional<double> grantWorksPointsSum;
    std::optional<double> approvedWorksPointsSum;
    std::optional<QString> direction;
    std::optional<qint64> directionId;

    static ModelResult<ApiPortfolioDirectionView> fromJson(const Json &object);
    static ModelResult<std::vector<ApiPortfolioDirectionView>> listFromJson(const Json &array);
};

// The body of the POST that adds a portfolio work with its scan.
struct ApiPortfolioAddUpdateModel {
    QString date; // the event date, already in the form the server takes
    std::optional<QString> document;
    qint64 subTypeId = 0;
    double ratio = 0.0;
    bool isUsedForGrants = true;
    QString contestName;
    bool hasScan = true;
    qint64 directionId = 0;
    bool updateScanAndDocumentFields = true;
    QString scanFilename;

    // {"Date", "Document", "SubTypeId", "Ratio", "IsUsedForGrants", "ContestName",
    // "HasScan", "DirectionId", "UpdateScanAndDocumentFields", "ScanFilename"} in this
    // order; "Ratio" always a real, "Document" written when null too.
    Json toJson() const;
};

} // namespace kelmor
