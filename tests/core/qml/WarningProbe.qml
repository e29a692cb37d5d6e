import QtQuick

// Each kind of QML warning once, for the harness's own test.
Item {
    id: probe

    property string text: "many"
    // A value of the wrong type.
    property int count: text
    // A name that resolves to nothing.
    property real missing: notDeclaredAnywhere.width

    // A binding loop: each width follows the other.
    Item { id: first; width: second.width + 1 }
    Item { id: second; width: first.width + 1 }

    Component.onCompleted: console.warn("the probe warns")
}
