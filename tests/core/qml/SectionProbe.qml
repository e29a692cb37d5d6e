import QtQuick

// A section page with a controller, for the shell's tests: it shows the controller's
// name through a binding, as a real section shows its controller's state.
Item {
    id: page
    objectName: "sectionProbe"

    required property QtObject controller

    Text {
        objectName: "sectionProbeText"
        text: page.controller.objectName
    }
}
