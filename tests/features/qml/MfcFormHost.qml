import QtQuick
import QtQuick.Controls
import Kelmor

// A service's form under the student theme, outside the navigator.
KelmThemeScope {
    id: host

    required property MfcServiceFormController controller

    MfcServiceFormScreen {
        anchors.fill: parent
        controller: host.controller
    }
}
