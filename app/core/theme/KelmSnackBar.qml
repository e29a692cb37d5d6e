import QtQuick
import QtQuick.Controls
import Kelmor

// A floating message bar: dark bar with white text in the light theme, light bar with
// page-coloured text in the dark theme; radius 16. A bar of another colour sets `color`
// and `textColor`.
Rectangle {
    id: snack

    property alias text: message.text
    readonly property color defaultColor: KelmPalette.isDark ? KelmPalette.ink : KelmPalette.navBar
    readonly property color defaultTextColor: KelmPalette.isDark ? KelmPalette.background : KelmPalette.onBlue
    property color textColor: defaultTextColor

    implicitWidth: 320
    implicitHeight: Math.max(48, message.implicitHeight + 28)
    radius: KelmMetrics.radiusLarge
    color: defaultColor

    Text {
        id: message
        objectName: "snackBarText"
        anchors.fill: parent
        anchors.leftMargin: KelmMetrics.spaceLarge
        anchors.rightMargin: KelmMetrics.spaceLarge
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: snack.textColor
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontBody
    }
}
