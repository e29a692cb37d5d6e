#include "support/looks.h"

#include <QDir>
#include <QImage>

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

} // namespace kelmor::testing
