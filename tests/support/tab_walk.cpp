/*
 * Walks a Qt Quick window with simulated Tab presses and compares where the focus lands with the
 * stops found in the item tree. stopHolding maps the focused item to one of those stops by
 * climbing its parents. Both walks collect the stops before the first press, so items created on
 * the way do not count as stops.
 */
#include "support/tab_walk.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

#include <algorithm>

namespace kelmor::testing {

QList<QQuickItem *> tabStops(QQuickItem *root)
{
    QList<QQuickItem *> stops;
    // A hidden or disabled item ends the descent, so its whole subtree is left out.
    if (!root || !root->isVisible() || !root->isEnabled())
        return stops;
    if (root->activeFocusOnTab())
        stops.append(root);
    for (QQuickItem *child : root->childItems())
        stops.append(tabStops(child));
    return stops;
}

namespace {

QQuickItem *stopHolding(QQuickWindow &window, const QList<QQuickItem *> &stops)
{
    QQuickItem *focused = window.activeFocusItem();
    while (focused && !stops.contains(focused))
        focused = focused->parentItem();
    return focused;
}

} // namespace

QQuickItem *focusedStop(QQuickWindow &window, QQuickItem *root)
{
    return stopHolding(window, tabStops(root));
}

QQuickItem *tabTo(QQuickWindow &window, QQuickItem *root, const QString &objectName)
{
    const QList<QQuickItem *> stops = tabStops(root);
    window.requestActivate();
    // The focus is checked before each press, so a control that already has it is returned without
    // a Tab. Three stops allow 8 presses.
    for (int i = 0; i < 2 * stops.size() + 2; ++i) {
        QQuickItem *focused = stopHolding(window, stops);
        if (focused && focused->objectName() == objectName)
            return focused;
        QTest::keyClick(&window, Qt::Key_Tab);
        (void)window.grabWindow();
    }
    return nullptr;
}

QStringList unreachableByTab(QQuickWindow &window, QQuickItem *root)
{
    const QList<QQuickItem *> stops = tabStops(root);
    QSet<QQuickItem *> visited;
    QQuickItem *first = nullptr;
    window.requestActivate();
    for (int i = 0; i < 4 * stops.size() + 4; ++i) {
        QTest::keyClick(&window, Qt::Key_Tab);
        (void)window.grabWindow();
        QQuickItem *focused = stopHolding(window, stops);
        if (!focused)
            continue;
        // The first stop seen has come up again, which ends the round; failing that, three stops
        // allow 16 presses.
        if (focused == first)
            break;
        if (!first)
            first = focused;
        visited.insert(focused);
    }
    QStringList missed;
    for (QQuickItem *stop : stops) {
        const bool reached = std::any_of(visited.begin(), visited.end(), [stop](QQuickItem *at) {
            // Climbing from a visited stop also marks the stops around it as reached.
            for (QQuickItem *up = at; up; up = up->parentItem()) {
                if (up == stop)
                    return true;
            }
            return false;
        });
        if (!reached)
            missed.append(stop->objectName().isEmpty()
                              ? QString::fromLatin1(stop->metaObject()->className()) + u' ' + stop->property("text").toString()
                              : stop->objectName());
    }
    return missed;
}

} // namespace kelmor::testing
