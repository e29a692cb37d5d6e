import QtQuick
import Kelmor

// The current message of SnackBars at the bottom of the window, above every page of the
// root navigator: a message posted as its page closes stays on the page below. Plain
// messages take the theme's snack bar colours, confirmations green, failures red, or the
// colour they were posted with. It never takes the keyboard or the clicks around it.
Item {
    id: host
    objectName: "snackBarHost"

    property SnackBars snackBars: null
    // Room kept free at the bottom (a bar of the page below).
    property real bottomInset: 0

    readonly property bool showing: snackBars !== null && snackBars.showing

    KelmSnackBar {
        id: bar
        objectName: "snackBar"
        visible: host.showing
        text: host.snackBars ? host.snackBars.text : ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: KelmMetrics.spaceLarge + host.bottomInset
        // As wide as the window allows, up to the width of a readable line.
        width: Math.min(host.width - 2 * KelmMetrics.spaceLarge, 560)
        color: {
            if (!host.snackBars)
                return defaultColor
            switch (host.snackBars.tone) {
            case SnackBars.Success:
                return KelmPalette.green
            case SnackBars.Failure:
                return KelmPalette.red
            case SnackBars.Coloured:
                return host.snackBars.colour
            default:
                return defaultColor
            }
        }
        // The dark palette's green and red are light: dark text on them there.
        textColor: host.snackBars && host.snackBars.tone !== SnackBars.Plain && !KelmPalette.isDark
                   ? KelmPalette.onBlue : defaultTextColor
    }
}
