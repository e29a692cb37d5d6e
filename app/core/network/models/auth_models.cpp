#include "core/network/models/auth_models.h"

#include "core/json/json_reader.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kelmor {

Json AuthGetTokenRequest::toJson() const
{
    return Json{{"Login", json::toStd(login)}, {"Password", json::toStd(password)}};
}

Json AuthRefreshTokenRequest::toJson() const
{
    return Json{{"RefreshToken", json::toStd(refreshToken)}};
}

Result<AuthTokensResponse, QString> AuthTokensResponse::fromJson(const Json &json)
{
    json::JsonReader r(json);
    AuthTokensResponse out;
    out.accessToken = r.optString("AccessToken");
    out.refreshToken = r.optString("RefreshToken");
    out.expiresIn = r.optInt("ExpiresIn");
    out.expiresDateTime = r.optString("ExpiresDateTime");
    out.login = r.optString("Login");
    if (!r.ok())
        return Result<AuthTokensResponse, QString>::fail(r.error());
    return Result<AuthTokensResponse, QString>::ok(std::move(out));
}

namespace {

// An id as the profile endpoint sends it: integer, real (truncated) or decimal text.
qint64 lenientId(const Json *value)
{
    if (!value)
        return 0;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return 0;
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return qint64(std::trunc(d));
    }
    if (value->is_string()) {
        bool ok = false;
        const qint64 parsed = json::toQString(value->get_ref<const std::string &>()).trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

const Json *present(const Json &object, std::string_view key)
{
    // PascalCase, and camelCase when that key is absent or null.
    if (const Json *v = json::lookup(object, key); v && !v->is_null())
        return v;
    std::string camel(key);
    camel[0] = char(std::tolower(static_cast<unsigned char>(camel[0])));
    if (object.is_object()) {
        const auto it = object.find(camel);
        if (it != object.end() && !it->is_null())
            return &*it;
    }
    return nullptr;
}

} // namespace

Result<StudentProfile, QString> StudentProfile::fromJson(const Json &json)
{
    using Out = Result<StudentProfile, QString>;
    if (!json.is_object())
        return Out::fail(QStringLiteral("expected object"));
    StudentProfile out;
    out.studentId = lenientId(present(json, "StudentId"));
    out.personId = lenientId(present(json, "PersonId"));
    (void)lenientId(present(json, "StateLevel")); // read like the ids, not kept
    if (const Json *group = present(json, "Group")) {
        if (!group->is_string())
            return Out::fail(QStringLiteral("Group: expected string"));
        out.group = json::toQString(group->get_ref<const std::string &>());
    }
    return Out::ok(out);
}

Result<QList<StudentProfile>, QString> StudentProfile::listFromJson(const Json &json)
{
    using Out = Result<QList<StudentProfile>, QString>;
    if (!json.is_array())
        return Out::fail(QStringLiteral("expected array"));
    QList<StudentProfile> out;
    for (const Json &element : json) {
        auto profile = fromJson(element);
        if (profile.isError())
            return Out::fail(profile.error());
        out.append(profile.value());
    }
    return Out::ok(out);
}

Result<ApiErrorMsg, QString> ApiErrorMsg::fromJson(const Json &json)
{
    using Out = Result<ApiErrorMsg, QString>;
    if (!json.is_object())
        return Out::fail(QStringLiteral("expected object"));
    ApiErrorMsg out;
    if (const Json *message = present(json, "Message")) {
        if (!message->is_string())
            return Out::fail(QStringLiteral("Message: expected string"));
        out.message = json::toQString(message->get_ref<const std::string &>());
    }
    return Out::ok(out);
}

QString ApiErrorMsg::toString() const
{
    return message ? *message : QStringLiteral("Неизвестная ошибка API");
}

} // namespace kelmor
