/*
 * Derives the absolute paths of the assets and the application module from one data directory,
 * with a module file name that differs on Windows.
 */
#include "kelmor/engine/engine_project.h"

#include <QDir>

namespace kelmor::engine {

QString EngineProject::moduleFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("app.dll");
#else
    return QStringLiteral("app.so");
#endif
}

EngineProject EngineProject::fromDataDirectory(const QString &dataDirectory)
{
    const QDir dir(dataDirectory);
    EngineProject project;
    // A relative directory is resolved here, so changing the working directory later does not move
    // the project.
    project.dataDirectory = dir.absolutePath();
    project.assetsDirectory = dir.absoluteFilePath(QStringLiteral("assets"));
    project.modulePath = dir.absoluteFilePath(moduleFileName());
    return project;
}

} // namespace kelmor::engine
