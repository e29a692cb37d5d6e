import QtQuick
import Kelmor

// The ring of a scrolling view that Tab reaches so that its arrows and page keys scroll it
// (a list of cards with nothing to press): drawn just inside the view's edges, over its
// content, while the view holds the keyboard. A Flickable takes no focus from a click, so
// the ring means the keyboard. Put it beside the view: `KelmViewFocusRing { view: list }`.
KelmFocusRing {
    required property Item view

    parent: view
    z: 1
    gap: -KelmMetrics.spaceTiny
    radius: KelmMetrics.radiusCard
    shown: view.activeFocus
}
