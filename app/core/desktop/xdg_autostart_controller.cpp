#include "core/desktop/xdg_autostart_controller.h"

#include "core/config/preferences.h"
#include "core/logging/log.h"
#include "core/utils/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>
#include <system_error>

namespace kelmor {

namespace {

// One argument of an Exec line in double quotes: a quote, backtick, dollar sign or
// backslash inside gets a backslash before it, and a percent sign (which would start a
// field code) is doubled.
QString quotedExecArgument(const QString &argument)
{
    QString quoted(u'"');
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

// A value as a desktop entry stores a string: readers undo these escapes before they
// split an Exec line into arguments, so the backslashes of the quoting are doubled too.
QString escapedStringValue(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

QString XdgAutostartController::iconPath(const QString &programPath)
{
    return QFileInfo(programPath).absolutePath() + QStringLiteral("/data/assets/icons/app_icon.png");
}

XdgAutostartController::XdgAutostartController()
    : XdgAutostartController(defaultDirectory(), QCoreApplication::applicationFilePath())
{
}

XdgAutostartController::XdgAutostartController(QString autostartDirectory, QString programPath)
    : m_directory(std::move(autostartDirectory))
    , m_programPath(std::move(programPath))
{
}

QString XdgAutostartController::entryPath() const
{
    return m_directory + QStringLiteral("/kelmor.desktop");
}

QString XdgAutostartController::defaultDirectory()
{
    // $XDG_CONFIG_HOME (or ~/.config), and a private one under QStandardPaths' test mode,
    // so that tests of the whole application never register it for the user.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QByteArray XdgAutostartController::entryText(const QString &programPath, bool hide)
{
    QString exec = quotedExecArgument(programPath);
    if (hide)
        exec += u' ' + QString::fromUtf16(kHideToTraySwitch);
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Кельмор\n"
                                        "Icon=")
                         + escapedStringValue(iconPath(programPath))
                         + QStringLiteral("\n"
                                          "Exec=")
                         + escapedStringValue(exec)
                         + QStringLiteral("\n"
                                          "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

QCoro::Task<> XdgAutostartController::configureDesktopStartup(AutostartPlan plan)
{
    try {
        const QString path = entryPath();
        if (plan.run) {
            const QString failure = writeFileAtomically(path, entryText(m_programPath, plan.hide));
            if (!failure.isEmpty())
                qCWarning(lcDesktop) << "Desktop startup configuration failed:" << failure;
        } else {
            std::error_code error;
            std::filesystem::remove(nativeFsPath(path), error);
            if (error)
                qCWarning(lcDesktop) << "Desktop startup configuration failed: cannot remove" << path
                                     << QString::fromStdString(error.message());
        }
    } catch (const std::exception &error) {
        qCWarning(lcDesktop) << "Desktop startup configuration failed:" << error.what();
    }
    co_return;
}

} // namespace kelmor
