#pragma once

#include <QList>
#include <QStringList>

class QQuickItem;
class QQuickWindow;

namespace kelmor::testing {

// The controls under `root` that Tab should reach: shown, enabled and taking the keyboard
// by Tab, in item-tree order.
QList<QQuickItem *> tabStops(QQuickItem *root);

// The names of the controls under `root` that a walk with Tab in `window`, once round from
// where the keyboard is, never reaches; a control without a name is told by its type and
// text. A list counts as reached when the keyboard went to one of its rows.
QStringList unreachableByTab(QQuickWindow &window, QQuickItem *root);

// The control under `root` that holds the keyboard in `window` (the Tab stop itself, not a
// part of it that takes the keys inside), or nullptr.
QQuickItem *focusedStop(QQuickWindow &window, QQuickItem *root);

// Presses Tab in `window` until the control under `root` named `objectName` holds the
// keyboard, at most once round; returns it, or nullptr when Tab never comes to it.
QQuickItem *tabTo(QQuickWindow &window, QQuickItem *root, const QString &objectName);

} // namespace kelmor::testing
