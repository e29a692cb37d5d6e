#pragma once

// Wire models of the university API's sign-in endpoints.

#include "core/json/json.h"
#include "core/utils/result.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

struct AuthGetTokenRequest {
    QString login;
    QString password;
    Json toJson() const; // {"Login": …, "Password": …}
};

struct AuthRefreshTokenRequest {
    QString refreshToken;
    Json toJson() const; // {"RefreshToken": …}
};

struct AuthTokensResponse {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<qint64> expiresIn;
    std::optional<QString> expiresDateTime;
    std::optional<QString> login;

    // A value of another kind than the field's fails the whole read.
    static Result<AuthTokensResponse, QString> fromJson(const Json &json);
    bool isValid() const { return accessToken && !accessToken->isEmpty(); }
};

struct StudentProfile {
    qint64 studentId = 0;
    qint64 personId = 0;
    std::optional<QString> group;

    // Ids are lenient (integer as is, real truncated, decimal text parsed, anything else
    // 0); the group must be text or absent.
    static Result<StudentProfile, QString> fromJson(const Json &json);
    static Result<QList<StudentProfile>, QString> listFromJson(const Json &json);
};

struct ApiErrorMsg {
    std::optional<QString> message;

    static Result<ApiErrorMsg, QString> fromJson(const Json &json);
    // The message, or "Неизвестная ошибка API".
    QString toString() const;
};

} // namespace kelmor
