/*
 * Reads the portfolio's directions with their works, and writes the body that adds a work. Reading
 * goes from the outside in: a direction checks its own members first, then reads its works one by
 * one, and each work checks its status object last. An error found deep inside gains a path prefix
 * on the way out, and no partly filled model is returned.
 */
#include "core/network/models/portfolio_models.h"

#include "core/network/models/model_reading.h"

namespace kelmor {

using namespace model_reading;

ModelResult<ApiPortfolioWork> ApiPortfolioWork::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ApiPortfolioWork work;
    work.portfolioWorkId = r.optInt("PortfolioWorkId");
    const Json *status = r.optObject("Status");
    // This and the other unassigned reads exist for their effect on r.ok(): a wrong kind in a
    // member that is not kept still fails the work.
    r.optObject("Direction");
    work.contestName = r.optString("ContestName");
    r.optBool("IsUsedForGrants");
    r.optInt("TypeId");
    work.name = r.optString("Name");
    r.optInt("SubTypeId");
    work.subName = r.optString("SubName");
    r.optString("Document");
    work.hasScan = r.optBool("HasScan");
    work.dateEnd = r.optString("DateEnd");
    work.dateStart = r.optString("DateStart");
    r.optReal("Mark");
    r.optReal("Ratio");
    work.calculatedMark = r.optReal("CalculatedMark");
    r.optString("ScanFilename");
    work.note = r.optString("Note");
    work.isActive = r.optBool("IsActive");
    r.optInt("ReviewsCount");
    r.optBool("HasReview");
    r.optReal("GrantWorksPointsSum");
    r.optReal("ApprovedWorksPointsSum");
    if (!r.ok())
        return ModelResult<ApiPortfolioWork>::fail(errorOf(r));

    // Runs only once the work's own members have passed. The status is kept after its name is
    // checked, so a stored status never has a name of the wrong kind.
    if (status) {
        json::JsonReader s(*status, kApiKeys);
        s.optString("StatusName");
        if (!s.ok())
            return ModelResult<ApiPortfolioWork>::fail(errorOf(s).within(QStringLiteral("Status")));
        work.status = keep(status);
    }
    return ModelResult<ApiPortfolioWork>::ok(std::move(work));
}

QString ApiPortfolioWork::statusName() const
{
    // A work without a status and a status without a name give the same result, a null QString.
    if (!status)
        return QString();
    // Uses the same key matching as the check in fromJson, so the member read here is the one that
    // was checked there.
    json::JsonReader s(*status, kApiKeys);
    return s.optString("StatusName").value_or(QString());
}

ModelResult<ApiPortfolioDirectionView> ApiPortfolioDirectionView::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ApiPortfolioDirectionView view;
    const Json *works = r.optArray("Works");
    view.grantWorksPointsSum = r.optReal("GrantWorksPointsSum");
    view.approvedWorksPointsSum = r.optReal("ApprovedWorksPointsSum");
    view.direction = r.optString("Direction");
    view.directionId = r.optInt("DirectionId");
    if (!r.ok())
        return ModelResult<ApiPortfolioDirectionView>::fail(errorOf(r));
    // When "Works" is absent the field stays unset, while an empty array gives a list with no
    // items; callers can tell the two apart.
    if (works) {
        auto read = readItems<ApiPortfolioWork>(*works, QStringLiteral("Works"), &ApiPortfolioWork::fromJson);
        // The error is passed on as it is, because readItems has already put the position in
        // front: a text in "Mark" of the second work reads "Works[1].Mark", and listFromJson makes
        // it "[0].Works[1].Mark" for the first direction.
        if (!read)
            return ModelResult<ApiPortfolioDirectionView>::fail(read.error());
        view.works = std::move(read).value();
    }
    return ModelResult<ApiPortfolioDirectionView>::ok(std::move(view));
}

ModelResult<std::vector<ApiPortfolioDirectionView>> ApiPortfolioDirectionView::listFromJson(const Json &array)
{
    return readList<ApiPortfolioDirectionView>(array, &ApiPortfolioDirectionView::fromJson);
}

Json ApiPortfolioAddUpdateModel::toJson() const
{
    Json body = Json::object();
    body["Date"] = json::toStd(date);
    // A missing document is written as an explicit null, so the member is in the body either way.
    body["Document"] = document ? Json(json::toStd(*document)) : Json(nullptr);
    body["SubTypeId"] = std::int64_t(subTypeId);
    body["Ratio"] = ratio;
    body["IsUsedForGrants"] = isUsedForGrants;
    body["ContestName"] = json::toStd(contestName);
    body["HasScan"] = hasScan;
    body["DirectionId"] = std::int64_t(directionId);
    body["UpdateScanAndDocumentFields"] = updateScanAndDocumentFields;
    body["ScanFilename"] = json::toStd(scanFilename);
    return body;
}

} // namespace kelmor
