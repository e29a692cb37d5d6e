import QtQuick
import QtQuick.Controls
import Kelmor

// A route's page under the student theme, outside the navigator: `page` is the page's
// file of the module, `controller` its controller.
KelmThemeScope {
    id: host

    required property QtObject controller
    required property string page

    // As on the root pages, the page's scrolled views follow the keyboard.
    KelmFocusFollow {}

    Loader {
        objectName: "routePage"
        anchors.fill: parent
        Component.onCompleted: setSource("qrc:/qt/qml/Kelmor/" + host.page, { controller: host.controller })
    }
}
