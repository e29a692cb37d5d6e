import QtQuick
import QtQuick.Templates as T
import Kelmor

// The background of the header that opens or closes a card: the tint of the pointer over
// it or pressing it, and apart from the tint the focus ring, which a border of the tint
// would fade with it.
Item {
    required property T.AbstractButton control

    Rectangle {
        anchors.fill: parent
        radius: KelmMetrics.radiusCard
        color: KelmPalette.ink
        opacity: control.down ? 0.08 : control.hovered ? 0.04 : 0
    }
    KelmFocusRing {
        objectName: "focusRing"
        shown: control.visualFocus
        gap: 0
        radius: KelmMetrics.radiusCard
    }
}
