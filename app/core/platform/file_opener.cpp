#include "core/platform/file_opener.h"

#include <kelmor/engine/url_opener.h>

#include <QFileInfo>
#include <QUrl>

namespace kelmor {

FileOpener::FileOpener(std::shared_ptr<engine::UrlOpener> urlOpener)
    : m_urlOpener(std::move(urlOpener))
{
}

QString FileOpener::launchRefusedMessage()
{
    return QStringLiteral("Файлы этого типа не открываются из приложения. Сохраните их через «Скачать».");
}

const QStringList &FileOpener::launchableSuffixes()
{
    static const QStringList suffixes{
        QStringLiteral("exe"),      QStringLiteral("com"),     QStringLiteral("bat"),  QStringLiteral("cmd"),
        QStringLiteral("msi"),      QStringLiteral("msp"),     QStringLiteral("scr"),  QStringLiteral("pif"),
        QStringLiteral("cpl"),      QStringLiteral("hta"),     QStringLiteral("jar"),  QStringLiteral("js"),
        QStringLiteral("jse"),      QStringLiteral("vbs"),     QStringLiteral("vbe"),  QStringLiteral("wsf"),
        QStringLiteral("wsh"),      QStringLiteral("ps1"),     QStringLiteral("psm1"), QStringLiteral("reg"),
        QStringLiteral("lnk"),      QStringLiteral("url"),     QStringLiteral("inf"),  QStringLiteral("sh"),
        QStringLiteral("bash"),     QStringLiteral("zsh"),     QStringLiteral("csh"),  QStringLiteral("run"),
        QStringLiteral("bin"),      QStringLiteral("desktop"), QStringLiteral("appimage"),
        QStringLiteral("command"),  QStringLiteral("app"),     QStringLiteral("pkg"),  QStringLiteral("py"),
        QStringLiteral("pl"),
    };
    return suffixes;
}

FileOpenOutcome FileOpener::openFile(const QString &path) const
{
    const QFileInfo given(path);
    if (path.isEmpty() || given.isRelative())
        return FileOpenOutcome::notAFile;
    // What the path really names: a link called "scan.pdf" may lead anywhere.
    const QString resolved = given.canonicalFilePath();
    const QFileInfo target(resolved);
    if (resolved.isEmpty() || !target.isFile())
        return FileOpenOutcome::notAFile;
    const QStringList &refused = launchableSuffixes();
    if (refused.contains(given.suffix().toLower()) || refused.contains(target.suffix().toLower()))
        return FileOpenOutcome::launchable;
    if (!m_urlOpener)
        return FileOpenOutcome::unavailable;
    return m_urlOpener->openUrl(QUrl::fromLocalFile(resolved)) ? FileOpenOutcome::opened
                                                               : FileOpenOutcome::handlerFailed;
}

const state::Provider<FileOpener> fileOpenerProvider{
    QStringLiteral("fileOpenerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<FileOpener>(nullptr); },
};

} // namespace kelmor
