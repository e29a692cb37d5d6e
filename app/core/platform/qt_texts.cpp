/*
 * Installs the Russian texts Qt itself needs: first the catalogue files that load, then a small
 * in-code translator for two labels of the file dialogs. Qt asks translators from the newest to
 * the oldest, so the in-code one answers first and passes on what it doesn't know.
 */
#include "core/platform/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kelmor {

namespace {

// The texts of Qt Quick's own file dialog (drawn where the desktop offers none) that
// Qt's Russian catalogues leave in English.
class DialogTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;

    // No catalogue file is loaded into this translator, so the base class would call it empty.
    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        if (qstrcmp(context, "FileDialog") != 0 && qstrcmp(context, "FolderDialog") != 0)
            return {};
        if (qstrcmp(sourceText, "File name") == 0)
            return QStringLiteral("Имя файла");
        if (qstrcmp(sourceText, "Filter") == 0)
            return QStringLiteral("Тип файла");
        // A null string means "not mine": Qt then asks the translators installed earlier.
        return {};
    }
};

} // namespace

void installQtTexts(QObject *owner)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    for (const char *catalogue : {"qtbase", "qtdeclarative", "qtmultimedia"}) {
        auto *translator = new QTranslator(owner);
        if (translator->load(russian, QLatin1String(catalogue), QStringLiteral("_"), folder))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
    // Last installed, first asked.
    QCoreApplication::installTranslator(new DialogTexts(owner));
}

} // namespace kelmor
