#pragma once

// The student's social-support requests ("/api/SocialRequest/…"). Keys are read in
// PascalCase and, when that member is absent or null, in camelCase; a value of the wrong
// kind fails the whole reader.

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelmor {

struct ApiSocialRequest {
    std::optional<qint64> socialRequestId;
    std::optional<QString> category;
    std::optional<QString> dateRequest; // dates as sent
    std::optional<QString> dateStart;
    std::optional<QString> dateEnd;
    std::optional<QString> grantPeriod;
    std::optional<bool> isSocial;

    static ModelResult<ApiSocialRequest> fromJson(const Json &object);
    static ModelResult<std::vector<ApiSocialRequest>> listFromJson(const Json &array);
};

} // namespace kelmor
