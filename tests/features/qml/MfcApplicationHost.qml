import QtQuick
import QtQuick.Controls
import Kelmor

// An application's page under the student theme, outside the navigator.
KelmThemeScope {
    id: host

    required property MfcApplicationController controller

    MfcApplicationScreen {
        anchors.fill: parent
        controller: host.controller
    }
}
