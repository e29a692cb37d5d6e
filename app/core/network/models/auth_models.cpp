/*
 * Builds the JSON bodies of the sign-in requests and reads the answers into plain structs. Each
 * fromJson makes one JsonReader over the object, fills the struct member by member and asks the
 * reader once at the end whether a member had the wrong kind. Absent members are no error here, so
 * a successful result may still be empty of content.
 */
#include "core/network/models/auth_models.h"

#include "core/network/models/model_reading.h"

namespace kelmor {

using namespace model_reading;

Json AuthGetTokenRequest::toJson() const
{
    Json body = Json::object();
    body["Login"] = json::toStd(login);
    body["Password"] = json::toStd(password);
    return body;
}

Json AuthRefreshTokenRequest::toJson() const
{
    Json body = Json::object();
    body["RefreshToken"] = json::toStd(refreshToken);
    return body;
}

ModelResult<AuthTokensResponse> AuthTokensResponse::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    AuthTokensResponse tokens;
    tokens.accessToken = r.optString("AccessToken");
    tokens.refreshToken = r.optString("RefreshToken");
    tokens.expiresIn = r.optInt("ExpiresIn");
    tokens.expiresDateTime = r.optString("ExpiresDateTime");
    tokens.login = r.optString("Login");
    // This check covers the reads above it, so a new member has to be read before it.
    if (!r.ok())
        return ModelResult<AuthTokensResponse>::fail(errorOf(r));
    return ModelResult<AuthTokensResponse>::ok(std::move(tokens));
}

bool AuthTokensResponse::isValid() const
{
    // fromJson succeeds without an access token, so a caller has to ask this separately before
    // using the tokens.
    return accessToken && !accessToken->isEmpty();
}

ModelResult<StudentProfile> StudentProfile::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    StudentProfile profile;
    // Ids go through find and integerLike instead of optInt, so an id sent as text, such as "42",
    // is read as 42 and does not fail the profile.
    profile.studentId = integerLike(r.find("StudentId")).value_or(0);
    profile.personId = integerLike(r.find("PersonId")).value_or(0);
    profile.group = r.optString("Group");
    if (!r.ok())
        return ModelResult<StudentProfile>::fail(errorOf(r));
    return ModelResult<StudentProfile>::ok(std::move(profile));
}

ModelResult<std::vector<StudentProfile>> StudentProfile::listFromJson(const Json &array)
{
    return readList<StudentProfile>(array, &StudentProfile::fromJson);
}

ModelResult<ApiErrorMsg> ApiErrorMsg::fromJson(const Json &object)
{
    json::JsonReader r(object, kApiKeys);
    ApiErrorMsg error;
    error.message = r.optString("Message");
    if (!r.ok())
        return ModelResult<ApiErrorMsg>::fail(errorOf(r));
    return ModelResult<ApiErrorMsg>::ok(std::move(error));
}

QString ApiErrorMsg::toString() const
{
    return message.value_or(QStringLiteral("Неизвестная ошибка API"));
}

} // namespace kelmor
