/*
 * Helps tests judge how a screen looks: it saves images, computes the contrast of two colours and
 * walks an item tree for characters that the fonts cannot draw. The parts share no state.
 */
#include "support/looks.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QQuickItem>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kelmor::testing {

void keepScreenshot(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("KELMOR_SCREENSHOT_DIR");
    if (folder.isEmpty() || image.isNull())
        return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

void keepScreenshot(const QImage &image, const QString &prefix, const Look &look)
{
    keepScreenshot(image, prefix + u'-' + QLatin1String(look.name));
}

double contrast(QColor a, QColor b)
{
    const auto luminance = [](QColor c) {
        // Undoes the sRGB curve, since the weights below apply to linear light.
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter: black and
    // white give 1.05 / 0.05 = 21, equal colours 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList textsWithoutGlyphs(QQuickItem *root)
{
    QStringList found;
    // An item's visibility includes that of its parents, so a hidden item's whole subtree can be
    // skipped.
    if (!root || !root->isVisible())
        return found;
    if (root->inherits("QQuickText") || root->inherits("QQuickTextEdit")) {
        QString text = root->property("text").toString();
        if (Qt::mightBeRichText(text))
            text = QTextDocumentFragment::fromHtml(text).toPlainText();
        // Each character laid out in the item's font, its fallbacks included: a glyph index
        // of 0 is a character that no font drew.
        const QFont font = root->property("font").value<QFont>();
        QString missing;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A surrogate pair is taken as one character, as its halves have no glyphs of their
            // own. With a pair at 1 and 2, length is 2 and the loop goes on at 3.
            const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString character = text.mid(i, length);
            i += length - 1;
            // Blank characters are not checked, and a character already found is listed once.
            if (character.trimmed().isEmpty() || missing.contains(character))
                continue;
            QTextLayout layout(character, font);
            // glyphRuns() has nothing to return until a line has been laid out.
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            for (const QGlyphRun &run : layout.glyphRuns())
                if (run.glyphIndexes().contains(0u))
                    missing += character;
        }
        if (!missing.isEmpty())
            found << (root->objectName().isEmpty() ? text : root->objectName()) + QStringLiteral(": ") + missing;
    }
    for (QQuickItem *child : root->childItems())
        found << textsWithoutGlyphs(child);
    return found;
}

} // namespace kelmor::testing
