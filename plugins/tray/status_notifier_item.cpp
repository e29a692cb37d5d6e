#include "status_notifier_item.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>

namespace kelmor::tray {

namespace {

// An icon file holds a few small pictures; anything larger is not a tray icon.
constexpr qint64 kIconFileLimit = 1024 * 1024;
constexpr int kIconImageLimit = 8;
constexpr int kIconSideLimit = 256;

IconPixmap toIconPixmap(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    IconPixmap pixmap{argb.width(), argb.height(), QByteArray(qsizetype(argb.width()) * argb.height() * 4, Qt::Uninitialized)};
    auto *out = reinterpret_cast<uchar *>(pixmap.argb.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian<quint32>(line[x], out);
    }
    return pixmap;
}

} // namespace

IconPixmapList readIconPixmaps(const QString &path)
{
    IconPixmapList pixmaps;
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile() || file.size() > kIconFileLimit)
        return pixmaps;
    // Read in the format its name gives, by that format's reader alone: left to guess,
    // the reader asks every image format plug-in in turn, and so loads them all.
    QImageReader reader(path, file.suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const int count = std::clamp(reader.imageCount(), 1, kIconImageLimit);
    for (int index = 0; index < count; ++index) {
        if (index > 0 && !reader.jumpToImage(index))
            break;
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > kIconSideLimit || size.height() > kIconSideLimit))
            continue;
        QImage image;
        if (!reader.read(&image))
            break;
        if (image.isNull() || image.width() > kIconSideLimit || image.height() > kIconSideLimit)
            continue;
        pixmaps.append(toIconPixmap(image));
    }
    std::sort(pixmaps.begin(), pixmaps.end(),
              [](const IconPixmap &a, const IconPixmap &b) { return a.width < b.width; });
    return pixmaps;
}

StatusNotifierItem::StatusNotifierItem(QDBusObjectPath menuPath, QObject *parent)
    : QObject(parent)
    , m_menuPath(std::move(menuPath))
{
}

QString StatusNotifierItem::id() const
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("kelmor") : name;
}

void StatusNotifierItem::setIconPixmaps(const IconPixmapList &pixmaps)
{
    m_pixmaps = pixmaps;
    Q_EMIT NewIcon();
}

void StatusNotifierItem::setToolTipText(const QString &text)
{
    if (text == m_toolTipText)
        return;
    m_toolTipText = text;
    Q_EMIT NewTitle();
    Q_EMIT NewToolTip();
}

StatusToolTip StatusNotifierItem::toolTip() const
{
    return StatusToolTip{QString(), {}, m_toolTipText, QString()};
}

void StatusNotifierItem::activate()
{
    if (m_onActivate)
        m_onActivate();
}

void StatusNotifierItem::Activate(int, int)
{
    activate();
}

void StatusNotifierItem::SecondaryActivate(int, int)
{
    activate();
}

// The desktop shows the menu object itself; an item without a menu of its own to pop up
// has nothing more to do here.
void StatusNotifierItem::ContextMenu(int, int) {}

void StatusNotifierItem::Scroll(int, const QString &) {}

} // namespace kelmor::tray
