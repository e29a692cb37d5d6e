import QtQuick
import Kelmor

// Two filled squares drawn by outline icons on white: one shown from the start, one made
// hidden and shown later, as in a sheet or a delegate out of sight.
Rectangle {
    width: 200
    height: 100
    color: "white"

    property alias laterShown: later.visible

    KelmOutlineIcon {
        objectName: "shownIcon"
        x: 10
        y: 10
        width: 48
        height: 48
        outline: "M0 0h24v24H0z"
        color: "red"
    }
    KelmOutlineIcon {
        id: later
        objectName: "laterIcon"
        x: 110
        y: 10
        width: 48
        height: 48
        visible: false
        outline: "M0 0h24v24H0z"
        color: "red"
    }
}
