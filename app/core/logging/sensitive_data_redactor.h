#pragma once

#include <QString>
#include <QStringList>

namespace kelmor {

// Replaces the debug printer with one that drops every line. A developer build shows
// the components named in KELMOR_LOG (comma separated, e.g. "SyncManager,Network", or
// "*"), with secrets masked; a release build prints nothing of its own accord.
void configureSecureDebugLogging();

// Also shows these components ("*" for all), as a test's host asks through
// engine::DeveloperSettings; after configureSecureDebugLogging.
void showLogComponents(const QStringList &components);

// Masks tokens, passwords, cookies and bearer values in a line before it is shown.
QString redactSecrets(const QString &line);

} // namespace kelmor
