import QtQuick
import QtQuick.Controls
import Kelmor

// A dialog of the student theme: surface colour, radius 28.
Dialog {
    id: dialog

    modal: true
    anchors.centerIn: parent
    padding: 24

    background: Rectangle {
        radius: KelmMetrics.radiusSheet
        color: KelmPalette.surface
    }
    header: Label {
        visible: dialog.title.length > 0
        text: dialog.title
        color: KelmPalette.ink
        font.pixelSize: 24
        font.weight: 800
        padding: 24
        bottomPadding: 0
        wrapMode: Text.Wrap
    }
}
