import QtQuick
import QtQuick.Controls
import Kelmor

// A floating message bar: dark bar with white text in the light theme, light bar with
// page-coloured text in the dark theme; radius 16.
Rectangle {
    id: snack

    property alias text: message.text

    implicitWidth: 320
    implicitHeight: Math.max(48, message.implicitHeight + 28)
    radius: KelmMetrics.radiusLarge
    color: KelmPalette.isDark ? KelmPalette.ink : KelmPalette.navBar

    Text {
        id: message
        objectName: "snackBarText"
        anchors.fill: parent
        anchors.leftMargin: KelmMetrics.spaceLarge
        anchors.rightMargin: KelmMetrics.spaceLarge
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: KelmPalette.isDark ? KelmPalette.background : KelmPalette.onBlue
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontBody
    }
}
