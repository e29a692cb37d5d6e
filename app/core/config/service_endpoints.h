#pragma once

#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QString>
#include <QUrl>

namespace kelmor {

// The base address ("scheme://host[:port]", no path) of every remote service. A release
// build uses fixed https addresses; a developer build may point them elsewhere (the
// sandbox on loopback) with a JSON file named by KELMOR_ENDPOINTS, and so may a test's
// host in any build (engine::DeveloperSettings, which the shipped program never gives).
struct ServiceEndpoints {
    QUrl ardenta; // university API
    QUrl dmr;         // student cabinet (its API)
    QUrl dmrIdentity; // student cabinet sign-in
    QUrl dmrWeb;      // student cabinet web front: the sign-in's callback host, never requested
    QUrl moodle;
    QUrl weather;
    QUrl docs;       // cloud documents: a document's content
    QUrl drive;      // cloud documents: the file service (account, files)
    QUrl docsWeb;    // cloud documents: the web pages a user opens
    QUrl oauth;      // cloud document sign-in: the consent page
    QUrl oauthToken; // cloud document sign-in: the token exchange

    // "https://<host>" from the hosts fixed at build time.
    static ServiceEndpoints releaseDefaults();

    // A JSON object with any of the keys "ardenta", "dmr", "dmrIdentity", "dmrWeb",
    // "moodle", "weather", "docs", "drive", "docsWeb", "oauth", "oauthToken" (base address texts) over the release defaults. Unknown keys, values that
    // are not texts and addresses that are not plain http(s) base addresses are errors.
    static Result<ServiceEndpoints, QString> fromJsonFile(const QString &path);

    // fromJsonFile, or the release defaults (with a warning) when the file is unusable.
    static ServiceEndpoints fromFileOrRelease(const QString &path);

    // A developer build honours KELMOR_ENDPOINTS (falling back to the defaults when the
    // file is unusable); a release build always has the defaults.
    static ServiceEndpoints load();

    bool operator==(const ServiceEndpoints &other) const = default;
};

extern const state::Provider<ServiceEndpoints> serviceEndpointsProvider;

} // namespace kelmor
