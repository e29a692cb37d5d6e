#pragma once

// The styles and window sizes a screen is shown in for its screenshots, and where the
// screenshots go.

#include <QString>
#include <QStringList>

class QColor;

class QImage;
class QQuickItem;

namespace kelmor::testing {

struct Look {
    const char *name; // for the screenshot's file name
    bool dark;
    bool terminal;
    int width;
    int height;
};

// Light, dark and terminal, each in a narrow and a wide window.
inline constexpr Look kLooks[] = {
    {"light-narrow", false, false, 480, 854}, {"dark-narrow", true, false, 480, 854},
    {"terminal-narrow", true, true, 480, 854}, {"light-wide", false, false, 1280, 800},
    {"dark-wide", true, false, 1280, 800},     {"terminal-wide", true, true, 1280, 800},
};

// Keeps `image` as "<name>.png" in the folder KELMOR_SCREENSHOT_DIR names, to be looked
// at; nothing when the variable is not set.
void keepScreenshot(const QImage &image, const QString &name);
// The same, named "<prefix>-<look name>".
void keepScreenshot(const QImage &image, const QString &prefix, const Look &look);

// The WCAG contrast of two opaque colours (1 to 21).
double contrast(QColor a, QColor b);

// The texts shown under `root` that hold a character no installed font draws (it would
// show as an empty box or a stray shape), each as "<object name or text>: <characters>".
QStringList textsWithoutGlyphs(QQuickItem *root);

} // namespace kelmor::testing
