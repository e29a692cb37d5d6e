#pragma once

#include "core/config/service_endpoints.h"
#include "core/network/api_failure.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace kelmor {

// Decides which addresses may receive a request that carries credentials. An address is
// trusted for a service only when its scheme, host (case-insensitive) and port are those
// of the service's configured base address and it has no user information; a release
// build's base addresses are https on port 443, so nothing weaker ever passes there.
class TrustedUriPolicy {
public:
    explicit TrustedUriPolicy(ServiceEndpoints endpoints);

    // The address of a university API request: an absolute path ("/api/…", query kept)
    // resolved on the API base, or a full address on the API service, returned unchanged.
    // Fails with invalidApiAddress(), relativeApiPath() or untrustedAddress().
    Result<QUrl, ApiFailure> resolveArdentaApi(const QString &path) const;

    // The address when it is on the Moodle service; nothing otherwise.
    std::optional<QUrl> trustedMoodleFile(const QString &url) const;

    // The address when it is a student photo: "/api/Files/GetStudentPhoto/<id>" on the API
    // service or "/lkstudent/studperson/GetStudPersonPhoto/<uuid>" on the student cabinet,
    // without query or fragment; nothing otherwise.
    std::optional<QUrl> trustedStudentPhoto(const QString &url) const;

    // A copy of `uri` whose "token" query parameter is `value` (replaced when present,
    // appended otherwise); every other parameter is kept as it was.
    static QUrl appendQueryParameter(const QUrl &uri, const QString &value);

    // contract, "Запрос с авторизацией на недоверенный адрес заблокирован."
    static const ApiFailure &untrustedAddress();
    // contract, "Некорректный адрес Ardenta API."
    static const ApiFailure &invalidApiAddress();
    // contract, "Ardenta API принимает только абсолютный путь от корня."
    static const ApiFailure &relativeApiPath();

    const ServiceEndpoints &endpoints() const { return m_endpoints; }

private:
    ServiceEndpoints m_endpoints;
};

extern const state::Provider<TrustedUriPolicy> trustedUriPolicyProvider;

} // namespace kelmor
