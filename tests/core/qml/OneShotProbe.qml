import QtQuick
import Kelmor

// A notice that shows two seconds after it is placed, as the saved-copy banner does; the
// test takes it away with `placed`.
Item {
    id: probe
    property int fired: 0
    property bool placed: true
    readonly property QtObject timer: holder.item ? holder.item.timer : null

    Loader {
        id: holder
        active: probe.placed
        sourceComponent: Item {
            property alias timer: notice
            OneShotTimer {
                id: notice
                interval: 2000
                onTriggered: probe.fired += 1
            }
            Component.onCompleted: notice.start()
        }
    }
}
