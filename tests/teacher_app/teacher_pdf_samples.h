#pragma once

// PDF files for the reader's tests, made with Qt's PDF writer.

#include <QBuffer>
#include <QByteArray>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSizeF>

#include <vector>

namespace kelmor::teacher::test {

// A PDF of pages of `sizes` (points), each on white with a black square from 10 to 50 points
// of its top-left corner, its number in large type, and a frame of thin lines 60 points in
// from its edges; empty when it cannot be written.
inline QByteArray pdfOfSquares(const std::vector<QSizeF> &sizes)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(sizes.front(), QPageSize::Point));
        writer.setPageMargins({});
        QPainter painter(&writer);
        if (!painter.isActive())
            return {};
        QFont font = painter.font();
        font.setPixelSize(48);
        painter.setFont(font);
        for (std::size_t page = 0; page < sizes.size(); ++page) {
            if (page > 0) {
                writer.setPageSize(QPageSize(sizes[page], QPageSize::Point));
                writer.newPage();
            }
            const QRectF paper(QPointF(), sizes[page]);
            painter.fillRect(QRectF(10, 10, 40, 40), Qt::black);
            painter.setPen(QPen(Qt::darkBlue, 1));
            painter.drawRect(paper.adjusted(60, 60, -60, -60));
            painter.drawText(paper, Qt::AlignCenter, QStringLiteral("Страница %1").arg(page + 1));
        }
        if (!painter.end())
            return {};
    }
    return bytes;
}

} // namespace kelmor::teacher::test
