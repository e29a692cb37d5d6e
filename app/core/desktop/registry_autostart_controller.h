#pragma once

#include "core/desktop/autostart_controller.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace kelmor {

class UserRegistry;

// The autostart entry on Windows: the value "Kelmor" under the current user's Run key
// holds the command that starts the program, and the value of the same name under
// Explorer's StartupApproved\Run key marks the entry as enabled.
class RegistryAutostartController final : public AutostartController {
public:
    static constexpr char16_t runKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr char16_t startupApprovedKey[] =
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
    static constexpr char16_t valueName[] = u"Kelmor";

    // The running program by default (with the system's separators).
    explicit RegistryAutostartController(std::shared_ptr<UserRegistry> registry);
    RegistryAutostartController(std::shared_ptr<UserRegistry> registry, QString programPath);

    // With autostart on: the Run value, then the StartupApproved value; with it off both
    // values are deleted, in the same order. The first failure stops the rest and is
    // logged; what was done before it stays.
    QCoro::Task<> configureDesktopStartup(AutostartPlan plan) override;

    // The Run value: the program path in double quotes (it may hold blanks), followed by
    // the start-hidden switch when `hide`.
    static QString runCommand(const QString &programPath, bool hide);
    // The StartupApproved data of an enabled entry: 2 followed by eleven zero bytes.
    static QByteArray enabledApproval();

private:
    std::shared_ptr<UserRegistry> m_registry;
    QString m_programPath;
};

} // namespace kelmor
