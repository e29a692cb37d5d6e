import QtQuick
import QtQuick.Controls
import Kelmor

// The subgroups page under the student theme, outside the navigator.
KelmThemeScope {
    id: host

    required property TimetableSubgroupsController controller

    TimetableSubgroupsScreen {
        anchors.fill: parent
        controller: host.controller
    }
}
