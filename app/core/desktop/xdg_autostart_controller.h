#pragma once

#include "core/desktop/autostart_controller.h"

#include <QString>

namespace kelmor {

// The autostart entry on Linux desktops: the file "kelmor.desktop" in the user's XDG
// autostart folder, present while autostart is on and removed otherwise. It is written
// whole to "kelmor.desktop.part" and moved over the old one, so a session that starts
// meanwhile never reads half an entry.
class XdgAutostartController final : public AutostartController {
public:
    // The user's autostart folder and the running program.
    XdgAutostartController();
    XdgAutostartController(QString autostartDirectory, QString programPath);

    // Failures are logged; an entry that is already absent is fine.
    QCoro::Task<> configureDesktopStartup(AutostartPlan plan) override;

    QString entryPath() const;

    // "$XDG_CONFIG_HOME/autostart", or "~/.config/autostart" when that variable is unset
    // or not an absolute path.
    static QString defaultDirectory();
    // The text of the entry for `programPath`.
    static QByteArray entryText(const QString &programPath, bool hide);
    // The application's icon among the assets beside the program.
    static QString iconPath(const QString &programPath);

private:
    QString m_directory;
    QString m_programPath;
};

} // namespace kelmor
