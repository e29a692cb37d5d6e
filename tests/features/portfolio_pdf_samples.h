#pragma once

// PDF files for the portfolio's size reduction: scan-like pages of random pixels (which
// JPEG cannot shrink much, so every attempt gives a size of its own), a document without
// pages, and one protected by a password.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QSizeF>
#include <QString>

#include <hpdf.h>

#include "sandbox/services/ardenta_fake.h"

#include <string>

namespace kelmor::testing {

// `pages` pages of `points`, each filled by an image of `pixels` random pixels. The same
// seed gives the same file.
inline bool writeScanLikePdf(const QString &path, int pages, QSizeF points, QSize pixels, quint32 seed = 7)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    QRandomGenerator random(seed);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        QImage image(pixels, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = 0xff000000u | (random.generate() & 0x00ffffffu);
        }
        painter.drawImage(QRectF(QPointF(0, 0), points), image);
    }
    return painter.end();
}

// A well-formed PDF whose page tree is empty.
inline QByteArray pdfWithoutPages()
{
    return QByteArray::fromStdString(
        sandbox::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
}

// A one-page PDF that opens only with the password "secret".
inline bool writePasswordProtectedPdf(const QString &path)
{
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    if (!pdf)
        return false;
    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Page_SetWidth(page, 300);
    HPDF_Page_SetHeight(page, 300);
    bool written = HPDF_SetPassword(pdf, "owner-secret", "secret") == HPDF_OK
                   && HPDF_SaveToFile(pdf, QFile::encodeName(path).constData()) == HPDF_OK;
    HPDF_Free(pdf);
    return written;
}

} // namespace kelmor::testing
