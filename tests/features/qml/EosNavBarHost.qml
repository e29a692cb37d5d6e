import QtQuick
import Kelmor

// The portal's bottom bar under the student theme, as the portal places it, with the
// counts and the chosen item the test sets.
KelmThemeScope {
    id: host

    property int index: 0
    property int deadlineCount: 0
    property int unreadCount: 0

    EosNavBar {
        objectName: "eosNavBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: KelmMetrics.spaceMedium
        width: Math.min(parent.width - 2 * KelmMetrics.spaceMedium, 560) // as on the portal
        index: host.index
        deadlineCount: host.deadlineCount
        unreadCount: host.unreadCount
    }
}
