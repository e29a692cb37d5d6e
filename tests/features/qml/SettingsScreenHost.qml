import QtQuick
import QtQuick.Controls
import Kelmor

// The settings section under the student theme, outside the navigation shell.
KelmThemeScope {
    id: host

    required property SettingsController controller

    SettingsScreen {
        anchors.fill: parent
        controller: host.controller
    }
}
