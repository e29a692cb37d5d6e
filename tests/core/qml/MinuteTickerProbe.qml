import QtQuick
import Kelmor

// A clock line over a minute ticker, as a screen shows "now": the ticker may tick only
// while the line is visible.
Item {
    id: probe
    width: 200
    height: 40

    required property MinuteTicker ticker

    Binding {
        target: probe.ticker
        property: "tickerModeEnabled"
        value: clock.visible
    }

    Text {
        id: clock
        objectName: "clock"
        text: Qt.formatTime(probe.ticker.now, "hh:mm")
    }
}
