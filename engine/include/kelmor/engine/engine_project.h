#pragma once

#include <QString>
#include <QStringList>

namespace kelmor::engine {

// Where the engine finds the application module and its assets, and what the module's
// entry point receives. The data directory sits beside the program.
struct EngineProject {
    QString dataDirectory;
    QString assetsDirectory;
    QString modulePath;
    QStringList entrypointArguments;

    // "<dir>/assets" and "<dir>/app.so" (app.dll on Windows).
    static EngineProject fromDataDirectory(const QString &dataDirectory);
    static QString moduleFileName();
};

} // namespace kelmor::engine
