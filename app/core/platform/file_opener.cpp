/*
 * Decides whether a local path may go to the system's default application and, if so, hands it
 * over as a file: URL. A request passes through a fixed order of checks: the path must be
 * absolute, lead to an existing regular file, and carry no launchable suffix, either as given or
 * once links are resolved. Only then is the URL opener looked at, so a refusal is the same with
 * and without one.
 */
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
    // Entries must be lower case and without the dot: they are compared exactly with what
    // openerTypeOf returns, and "EXE" or ".exe" in this list would match nothing.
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
        QStringLiteral("pl"),       QStringLiteral("pyw"),     QStringLiteral("msc"),  QStringLiteral("scf"),
        QStringLiteral("ws"),       QStringLiteral("wsc"),     QStringLiteral("vb"),   QStringLiteral("application"),
        QStringLiteral("appref-ms"), QStringLiteral("settingcontent-ms"),
    };
    return suffixes;
}

namespace {

// The type Windows gives a file: the part after the last dot of its name once the blanks
// and dots it drops from the end of a name are gone, so "setup.exe." and "setup.exe "
// run as "setup.exe" does. Lower case.
QString openerTypeOf(const QFileInfo &file)
{
    QString name = file.fileName();
    // Blanks and dots may alternate at the end, so one loop takes both: "Setup.EXE. ." shrinks to
    // "Setup.EXE", which gives "exe".
    while (!name.isEmpty() && (name.back() == u'.' || name.back().isSpace()))
        name.chop(1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Without a dot the type is empty and matches no refused suffix, while a name such as ".bat"
    // still gives "bat".
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

FileOpenOutcome FileOpener::openFile(const QString &path) const
{
    const QFileInfo given(path);
    // A relative path would depend on the process's current folder, so it is turned away before
    // the disk is asked.
    if (path.isEmpty() || given.isRelative())
        return FileOpenOutcome::notAFile;
    // What the path really names: a link called "scan.pdf" may lead anywhere.
    const QString resolved = given.canonicalFilePath();
    const QFileInfo target(resolved);
    // canonicalFilePath gives an empty string when nothing exists at the path, and isFile turns
    // folders away.
    if (resolved.isEmpty() || !target.isFile())
        return FileOpenOutcome::notAFile;
    const QStringList &refused = launchableSuffixes();
    // Both names count: a link "run.sh" to "notes.txt" is refused for its own name, a link
    // "scan.pdf" to "run.sh" for its target's.
    if (refused.contains(openerTypeOf(given)) || refused.contains(openerTypeOf(target)))
        return FileOpenOutcome::launchable;
    if (!m_urlOpener)
        return FileOpenOutcome::unavailable;
    // The resolved path is opened, not the given one, so what is handed over is the path whose
    // type was just checked.
    return m_urlOpener->openUrl(QUrl::fromLocalFile(resolved)) ? FileOpenOutcome::opened
                                                               : FileOpenOutcome::handlerFailed;
}

const state::Provider<FileOpener> fileOpenerProvider{
    QStringLiteral("fileOpenerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<FileOpener>(nullptr); },
};

} // namespace kelmor
