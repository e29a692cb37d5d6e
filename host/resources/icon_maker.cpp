// Builds the program's .ico file from one square PNG at build time: every size given
// on the command line becomes one image of the icon group. Sizes below 256 are stored
// as 32-bit DIBs (what every icon reader understands), 256 as PNG, as Windows does.
//
//   kelmor_icon_maker <source.png> <target.ico> <size>...

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <cstdio>

namespace {

void appendLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// One image as the icon format's DIB: the header with twice the height (colour and
// mask), the BGRA rows bottom-up, then an all-clear AND mask (alpha decides).
QByteArray dibImage(const QImage &image)
{
    const int side = image.width();
    QByteArray out;
    appendLe32(out, 40);
    appendLe32(out, quint32(side));
    appendLe32(out, quint32(side * 2));
    appendLe16(out, 1);
    appendLe16(out, 32);
    appendLe32(out, 0); // BI_RGB
    appendLe32(out, 0);
    appendLe32(out, 0);
    appendLe32(out, 0);
    appendLe32(out, 0);
    appendLe32(out, 0);
    for (int y = side - 1; y >= 0; --y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < side; ++x) {
            out.append(char(qBlue(row[x])));
            out.append(char(qGreen(row[x])));
            out.append(char(qRed(row[x])));
            out.append(char(qAlpha(row[x])));
        }
    }
    const int maskStride = ((side + 31) / 32) * 4;
    out.append(QByteArray(maskStride * side, '\0'));
    return out;
}

QByteArray pngImage(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <source.png> <target.ico> <size>...\n", argv[0]);
        return 2;
    }
    const QImage source = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32);
    if (source.isNull() || source.width() != source.height()) {
        std::fprintf(stderr, "%s: not a square image\n", argv[1]);
        return 1;
    }

    QList<int> sizes;
    QList<QByteArray> images;
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int side = QByteArray(argv[i]).toInt(&ok);
        if (!ok || side < 1 || side > 256) {
            std::fprintf(stderr, "%s: not an icon size (1 to 256)\n", argv[i]);
            return 2;
        }
        const QImage scaled = source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32);
        sizes.append(side);
        images.append(side == 256 ? pngImage(scaled) : dibImage(scaled));
    }

    QByteArray ico;
    appendLe16(ico, 0);
    appendLe16(ico, 1); // icon
    appendLe16(ico, quint16(sizes.size()));
    quint32 offset = quint32(6 + 16 * sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        ico.append(char(sizes[i] == 256 ? 0 : sizes[i])); // 0 stands for 256
        ico.append(char(sizes[i] == 256 ? 0 : sizes[i]));
        ico.append('\0'); // no palette
        ico.append('\0');
        appendLe16(ico, 1);  // planes
        appendLe16(ico, 32); // bits per pixel
        appendLe32(ico, quint32(images[i].size()));
        appendLe32(ico, offset);
        offset += quint32(images[i].size());
    }
    for (const QByteArray &image : images)
        ico.append(image);

    QFile target(QString::fromLocal8Bit(argv[2]));
    if (!target.open(QIODevice::WriteOnly) || target.write(ico) != ico.size()) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
