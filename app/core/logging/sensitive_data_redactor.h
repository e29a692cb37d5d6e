#pragma once

#include <QString>

namespace kelmor {

// Replaces the debug printer with one that drops every line. A developer build shows
// the components named in KELMOR_LOG (comma separated, e.g. "SyncManager,Network", or
// "*"), with secrets masked; a release build never prints.
void configureSecureDebugLogging();

// Masks tokens, passwords, cookies and bearer values in a line before it is shown.
QString redactSecrets(const QString &line);

} // namespace kelmor
