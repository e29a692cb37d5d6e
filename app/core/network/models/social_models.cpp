/*
 * Reads a list of flat social-support requests, keeping the dates as text and failing the whole
 * list at the first request with a member of the wrong kind.
 */
#include "core/network/models/social_models.h"

#include "core/network/models/model_reading.h"

namespace kelmor {

using namespace model_reading;

ModelResult<ApiSocialRequest> ApiSocialRequest::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ApiSocialRequest request;
    request.socialRequestId = r.optInt("SocialRequestId");
    request.category = r.optString("Category");
    request.dateRequest = r.optString("DateRequest");
    request.dateStart = r.optString("DateStart");
    request.dateEnd = r.optString("DateEnd");
    request.grantPeriod = r.optString("GrantPeriod");
    request.isSocial = r.optBool("IsSocial");
    // Absent members do not count as failures, so an empty object gives a request with nothing
    // set.
    if (!r.ok())
        return ModelResult<ApiSocialRequest>::fail(errorOf(r));
    return ModelResult<ApiSocialRequest>::ok(std::move(request));
}

ModelResult<std::vector<ApiSocialRequest>> ApiSocialRequest::listFromJson(const Json &array)
{
    return readList<ApiSocialRequest>(array, &ApiSocialRequest::fromJson);
}

} // namespace kelmor
