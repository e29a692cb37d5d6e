#include "core/platform/file_opener.h"

#include <kelmor/engine/url_opener.h>

#include <QFileInfo>
#include <QSet>
#include <QUrl>

namespace kelmor {

namespace {

using namespace Qt::Literals::StringLiterals;

const QString kNotFound = QStringLiteral("Файл не найден.");
const QString kRefused = QStringLiteral("Этот тип файла не открывается из приложения.");
const QString kNotOpened = QStringLiteral("Система не открыла файл.");

// Suffixes the desktop would run, install or render as a page instead of showing.
const QSet<QString> &runnableSuffixes()
{
    static const QSet<QString> suffixes = {
        u"exe"_s, u"com"_s, u"bat"_s, u"cmd"_s, u"msi"_s, u"scr"_s, u"pif"_s, u"lnk"_s, u"vbs"_s,
        u"vbe"_s, u"js"_s,  u"jse"_s, u"wsf"_s, u"ps1"_s, u"hta"_s, u"jar"_s, u"sh"_s,  u"bash"_s,
        u"zsh"_s, u"csh"_s, u"py"_s,  u"pl"_s,  u"rb"_s,  u"run"_s, u"bin"_s, u"out"_s, u"desktop"_s,
        u"appimage"_s, u"deb"_s, u"rpm"_s, u"app"_s, u"command"_s, u"html"_s, u"htm"_s, u"xhtml"_s,
        u"shtml"_s, u"svg"_s, u"url"_s, u"webloc"_s, u"reg"_s, u"cpl"_s, u"dll"_s, u"so"_s,
    };
    return suffixes;
}

} // namespace

FileOpener::FileOpener(std::shared_ptr<engine::UrlOpener> opener)
    : m_opener(std::move(opener))
{
}

bool FileOpener::runsWhenOpened(const QString &path)
{
    const QFileInfo info(path);
    if (runnableSuffixes().contains(info.suffix().toLower()))
        return true;
    return info.exists() && (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
}

Result<Unit, QString> FileOpener::open(const QString &path) const
{
    using R = Result<Unit, QString>;
    // A path, not an address: "file:", "http:" and the like are never taken.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isAbsolute() || !info.isFile())
        return R::fail(kNotFound);
    if (runsWhenOpened(path) || !m_opener)
        return R::fail(kRefused);
    if (!m_opener->openUrl(QUrl::fromLocalFile(info.absoluteFilePath())))
        return R::fail(kNotOpened);
    return R::ok();
}

const state::Provider<FileOpener> fileOpenerProvider{
    QStringLiteral("fileOpenerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<FileOpener>(nullptr); },
};

} // namespace kelmor
