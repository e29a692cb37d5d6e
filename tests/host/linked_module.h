#pragma once

#include <kelmor/engine/engine.h>

#include <QDir>
#include <QFileInfo>

namespace kelmor::testing {

// The project of a host made inside this test process. The process already holds the
// module's linkable copy (through the test support library), so the host runs that one:
// loading app.so beside it would register the QML module a second time. The program
// itself, with app.so, is started by HostProcessTest.
inline engine::EngineProject linkedModuleProject()
{
    engine::EngineProject project = engine::EngineProject::fromDataDirectory(
        QDir(qEnvironmentVariable("KELMOR_BIN_DIR")).filePath(QStringLiteral("data")));
    project.modulePath = QFileInfo(project.modulePath).dir().filePath(QStringLiteral("app_linkable.so"));
    return project;
}

} // namespace kelmor::testing
