import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The bar of an attendance page: "Назад", the title and one icon action with its tooltip.
// Enter, Return and Space press the action. Its title and action are named after the bar
// ("<bar>Title", "<bar>Action").
Rectangle {
    id: bar

    // The page the bar heads, for the inset above it.
    required property Item host
    property string title
    property string tip
    property string iconName
    property bool actionEnabled: true
    signal triggered()
    signal back()

    // Read through the page's parent, so that it follows the page onto its stack.
    readonly property real topInset: bar.host.parent ? KelmTheme.topInset(bar.host.parent) : 0

    implicitHeight: bar.topInset + KelmMetrics.largeControlHeight
    color: KelmPalette.background

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: bar.topInset
        anchors.leftMargin: KelmMetrics.spaceSmall
        anchors.rightMargin: KelmMetrics.spaceSmall
        spacing: KelmMetrics.spaceSmall

        KelmButton {
            objectName: "backButton"
            text: "Назад"
            kind: "text"
            onClicked: bar.back()
        }
        Label {
            objectName: bar.objectName + "Title"
            Layout.fillWidth: true
            text: bar.title
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontTitle
            font.weight: 800
            elide: Text.ElideRight
        }
        KelmToolButton {
            focusRing: false
            id: action
            objectName: bar.objectName + "Action"
            enabled: bar.actionEnabled
            focusPolicy: Qt.StrongFocus
            Accessible.name: bar.tip
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: bar.tip
            ToolTip.delay: 500
            contentItem: AttendanceIcon {
                name: bar.iconName
                color: KelmPalette.blueText
                opacity: action.enabled ? 1 : 0.38
            }
            onClicked: bar.triggered()
            Keys.onReturnPressed: if (enabled) bar.triggered()
            Keys.onEnterPressed: if (enabled) bar.triggered()
            KelmFocusRing { shown: action.visualFocus; radius: KelmMetrics.radiusMedium }
        }
    }
}
