import QtQuick
import QtQuick.Controls
import Kelmor

// The weather of a day: icon and temperature, a chevron; opens the hourly sheet.
AbstractButton {
    id: chip
    implicitHeight: 30
    implicitWidth: caption.implicitWidth + 24
    focusPolicy: Qt.StrongFocus
    Accessible.name: "Погода: " + text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    background: Rectangle {
        radius: height / 2
        color: KelmPalette.surface
        border.color: KelmPalette.blueSoft
        border.width: 1
        KelmFocusRing { shown: chip.visualFocus; gap: 2; radius: height / 2 }
    }
    contentItem: Text {
        id: caption
        text: chip.text + " <font color='" + KelmPalette.muted + "'>›</font>"
        textFormat: Text.StyledText
        color: KelmPalette.ink
        font.pixelSize: KelmMetrics.fontBody
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
