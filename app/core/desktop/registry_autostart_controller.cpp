/*
 * Applies an autostart plan to a pair of registry values and logs what goes wrong.
 * configureDesktopStartup() hands the plan to applyPlan(), which writes or deletes the pair and
 * returns the first failure; runCommand() and enabledApproval() supply the data to write. The
 * registry passed in must not be null.
 */
#include "core/desktop/registry_autostart_controller.h"

#include "core/config/preferences.h"
#include "core/desktop/user_registry.h"
#include "core/logging/log.h"

#include <QCoreApplication>
#include <QDir>

#include <exception>

namespace kelmor {

namespace {

RegistryResult applyPlan(UserRegistry &registry, const AutostartPlan &plan, const QString &programPath)
{
    const QString run = QString::fromUtf16(RegistryAutostartController::runKey);
    const QString approved = QString::fromUtf16(RegistryAutostartController::startupApprovedKey);
    const QString name = QString::fromUtf16(RegistryAutostartController::valueName);
    if (plan.run) {
        // The command goes in first, so a refused write leaves the approval value as it was.
        RegistryResult written =
            registry.setString(run, name, RegistryAutostartController::runCommand(programPath, plan.hide));
        if (!written)
            return written;
        return registry.setBinary(approved, name, RegistryAutostartController::enabledApproval());
    }
    RegistryResult deleted = registry.deleteValue(run, name);
    if (!deleted)
        return deleted;
    return registry.deleteValue(approved, name);
}

} // namespace

// applicationFilePath() uses forward slashes and needs the application object, so that object must
// exist before this constructor runs.
RegistryAutostartController::RegistryAutostartController(std::shared_ptr<UserRegistry> registry)
    : RegistryAutostartController(std::move(registry), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()))
{
}

RegistryAutostartController::RegistryAutostartController(std::shared_ptr<UserRegistry> registry, QString programPath)
    : m_registry(std::move(registry))
    , m_programPath(std::move(programPath))
{
}

// With `hide`, C:\My Apps\k.exe becomes "C:\My Apps\k.exe" --kelmor-hide-to-tray; the switch stays
// outside the quotes so that it is a separate argument.
QString RegistryAutostartController::runCommand(const QString &programPath, bool hide)
{
    QString command = u'"' + programPath + u'"';
    if (hide)
        command += u' ' + QString::fromUtf16(kHideToTraySwitch);
    return command;
}

QByteArray RegistryAutostartController::enabledApproval()
{
    QByteArray data(12, '\0');
    data[0] = 2;
    return data;
}

QCoro::Task<> RegistryAutostartController::configureDesktopStartup(AutostartPlan plan)
{
    // Exceptions end as a log line here, because the interface promises a task that does not fail.
    try {
        const RegistryResult applied = applyPlan(*m_registry, plan, m_programPath);
        if (!applied)
            qCWarning(lcDesktop) << "Desktop startup configuration failed:" << applied.error();
    } catch (const std::exception &error) {
        qCWarning(lcDesktop) << "Desktop startup configuration failed:" << error.what();
    }
    co_return;
}

} // namespace kelmor
