#pragma once

#include "core/state/provider_container.h"

#include <QString>

#include <memory>

namespace kelmor {

class ServerReachability;

// What a screen tells the user when its refresh failed and it keeps showing saved data:
// any failure text (an exception's text, an AppError's text form) becomes one short
// Russian sentence, and the failure feeds the "server unreachable" mark.
class UiUtils {
public:
    // `apiHost`: the host of the university API, named in the sentences.
    UiUtils(QString apiHost, std::shared_ptr<ServerReachability> reachability);

    // The user-facing sentence for a failure text.
    QString normalizeNetworkMessage(const QString &text) const;
    // The normalised sentence with the note that saved data is shown (never twice).
    QString offlineMessage(const QString &text) const;
    // Reports a server failure to the reachability mark, unless the message is about a
    // missing or closed session, or the device's own store, rather than the network.
    void showOfflineIndicator(const QString &message) const;

    // The message is a failure of the device's store (AppError::storage).
    static bool isStoreFailureMessage(const QString &text);

    // The message concerns the session (not restored, no saved credentials, sign in
    // again), so the network is not to blame.
    static bool isCachedSessionMessage(const QString &text);

    // The sentence for an empty failure text; it already carries the saved-data note.
    static QString noConnectionMessage();

private:
    QString m_apiHost;
    std::shared_ptr<ServerReachability> m_reachability;
};

// Built from the university API's address and the application-wide reachability mark.
extern const state::Provider<UiUtils> uiUtilsProvider;

} // namespace kelmor
