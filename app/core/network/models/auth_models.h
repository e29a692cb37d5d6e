#pragma once

// The wire models of the university API's sign-in: the token and refresh requests and
// their answer ("/api/Auth/GetToken", "/api/Auth/RefreshToken"), the profile list
// ("/api/Student/GetProfiles") and the error answer. Keys are read in PascalCase and,
// when that member is absent or null, in camelCase.

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor {

struct AuthGetTokenRequest {
    QString login;
    QString password;

    // {"Login": …, "Password": …}
    Json toJson() const;
};

struct AuthRefreshTokenRequest {
    QString refreshToken;

    // {"RefreshToken": …}
    Json toJson() const;
};

// The answer of the token and refresh requests. A member of another kind than its field's
// (a text under "ExpiresIn") fails the reader.
struct AuthTokensResponse {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<qint64> expiresIn;            // lifetime in seconds
    std::optional<QString> expiresDateTime;     // expiry instant, ISO-8601 as sent
    std::optional<QString> login;               // the login as the server knows it

    static ModelResult<AuthTokensResponse> fromJson(const Json &object);

    // The access token is not empty.
    bool isValid() const;
};

// One profile of the signed-in account.
struct StudentProfile {
    // Ids are read leniently: an integer as it is, another number truncated, a string
    // parsed as a decimal integer; 0 for anything else.
    qint64 studentId = 0;
    qint64 personId = 0;
    // A text or nothing; another kind fails the reader.
    std::optional<QString> group;

    static ModelResult<StudentProfile> fromJson(const Json &object);
    static ModelResult<std::vector<StudentProfile>> listFromJson(const Json &array);
};

// The body of an error answer.
struct ApiErrorMsg {
    std::optional<QString> message; // a text or nothing; another kind fails the reader

    static ModelResult<ApiErrorMsg> fromJson(const Json &object);

    // The message, or "Неизвестная ошибка API" without one.
    QString toString() const;
};

} // namespace kelmor
