#pragma once

#include "support/qml_harness.h"

#include <QCoreApplication>
#include <QImage>

namespace kelmor::testing {

// The window's frame once drawing has come to rest: frames are rendered until two in a
// row are the same, at most `frames` of them, so a screenshot shows what a reader sees
// once the page has settled rather than its first frame.
inline QImage settledFrame(const QmlHarness &harness, int frames = 12)
{
    QImage last = harness.grab();
    for (int i = 0; i < frames; ++i) {
        QCoreApplication::processEvents();
        QImage next = harness.grab();
        if (next == last)
            return next;
        last = std::move(next);
    }
    return last;
}

} // namespace kelmor::testing
