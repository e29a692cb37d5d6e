/*
 * Reads grant, payment and scholarship-period replies into models. Each fromJson pulls its members
 * through one reader, looks at the reader's state once after the last read, and returns either the
 * finished model or the error. The list readers run the same function over the items and stop at
 * the first that fails. The period also keeps two nested objects whole; their names are checked
 * during reading and looked up later, on demand.
 */
#include "core/network/models/grant_models.h"

#include "core/network/models/model_reading.h"

namespace kelmor {

using namespace model_reading;

namespace {

// The reader's failure state is not looked at here: fromJson has already refused a status or
// direction whose name is not a text.
std::optional<QString> exactText(const std::shared_ptr<const Json> &object, std::string_view key)
{
    if (!object)
        return std::nullopt;
    json::JsonReader r(*object, json::KeyMatch::Exact);
    return r.optString(key);
}

// The member `key` of `object`, when present, must be a text.
std::optional<JsonModelError> checkExactText(const Json *object, std::string_view key, const QString &path)
{
    if (!object)
        return std::nullopt;
    // Must match keys the same way as exactText, or a name could be returned later without having
    // been checked. The match is narrower than kApiKeys, so a nested "statusName" is neither
    // checked nor found.
    json::JsonReader r(*object, json::KeyMatch::Exact);
    r.optString(key);
    return r.ok() ? std::nullopt : std::optional<JsonModelError>(errorOf(r).within(path));
}

} // namespace

ModelResult<ApiPGASRequestPeriodAndRequest> ApiPGASRequestPeriodAndRequest::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ApiPGASRequestPeriodAndRequest period;
    period.periodId = r.optInt("PeriodId");
    // The results of these four reads are dropped, but a wrong kind still makes r.ok() false and
    // fails the period.
    r.optString("ReceiptionStartDate");
    r.optString("ReceiptionEndDate");
    r.optString("CheckingStartDate");
    r.optString("CheckingEndDate");
    period.pretendentStartDate = r.optString("PretendentStartDate");
    period.pretendentEndDate = r.optString("PretendentEndDate");
    r.optInt("RequestId");
    const Json *requestStatus = r.optObject("RequestStatus");
    const Json *direction = r.optObject("Direction");
    // Comes before the nested checks, so when both levels are wrong the error of the outer object
    // is the one reported.
    if (!r.ok())
        return ModelResult<ApiPGASRequestPeriodAndRequest>::fail(errorOf(r));
    if (auto error = checkExactText(requestStatus, "StatusName", QStringLiteral("RequestStatus")))
        return ModelResult<ApiPGASRequestPeriodAndRequest>::fail(*error);
    if (auto error = checkExactText(direction, "Name", QStringLiteral("Direction")))
        return ModelResult<ApiPGASRequestPeriodAndRequest>::fail(*error);
    // The model takes copies, so it does not depend on how long the reply lives. Copies of the
    // period then share these read-only objects.
    period.requestStatus = keep(requestStatus);
    period.direction = keep(direction);
    return ModelResult<ApiPGASRequestPeriodAndRequest>::ok(std::move(period));
}

std::optional<QString> ApiPGASRequestPeriodAndRequest::statusName() const
{
    return exactText(requestStatus, "StatusName");
}

std::optional<QString> ApiPGASRequestPeriodAndRequest::directionName() const
{
    return exactText(direction, "Name");
}

ModelResult<ApiGrant> ApiGrant::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ApiGrant grant;
    grant.cost = r.optReal("Cost");
    grant.dateEnd = r.optString("DateEnd");
    grant.dateStart = r.optString("DateStart");
    grant.direction = r.optString("Direction");
    grant.grantsTypeId = r.optInt("GrantsTypeId");
    grant.grantTypeName = r.optString("GrantTypeName");
    r.optString("RegisteredDate");
    grant.status = r.optString("Status");
    if (!r.ok())
        return ModelResult<ApiGrant>::fail(errorOf(r));
    return ModelResult<ApiGrant>::ok(std::move(grant));
}

ModelResult<std::vector<ApiGrant>> ApiGrant::listFromJson(const Json &array)
{
    // A text in "Cost" of the third item fails the list with the path "[2].Cost".
    return readList<ApiGrant>(array, &ApiGrant::fromJson);
}

ModelResult<ApiGrantPayment> ApiGrantPayment::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ApiGrantPayment payment;
    payment.studentPaymentId = r.optInt("StudentPaymentId");
    payment.cost = r.optReal("Cost");
    payment.grantType = r.optString("GrantType");
    payment.paymentDate = r.optString("PaymentDate");
    if (!r.ok())
        return ModelResult<ApiGrantPayment>::fail(errorOf(r));
    return ModelResult<ApiGrantPayment>::ok(std::move(payment));
}

ModelResult<std::vector<ApiGrantPayment>> ApiGrantPayment::listFromJson(const Json &array)
{
    // An empty array gives an empty list, not an error; a reply that is not an array fails with an
    // empty path.
    return readList<ApiGrantPayment>(array, &ApiGrantPayment::fromJson);
}

} // namespace kelmor
