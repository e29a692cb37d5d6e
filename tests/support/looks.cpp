#include "support/looks.h"

#include <QColor>
#include <QDir>
#include <QImage>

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
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace kelmor::testing
