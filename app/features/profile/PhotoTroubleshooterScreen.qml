import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The photo troubleshooter, a support screen: a title bar with a refresh action (a small
// progress indicator while the probes run) above the log in light green monospace on
// black. Where the build's diagnostics gate is closed, only the sentence that says so.
Item {
    id: page
    objectName: "photoTroubleshooterScreen"

    required property PhotoTroubleshooterController controller

    readonly property real topInset: parent ? KelmTheme.topInset(page.parent) : 0

    Component.onCompleted: controller.start(page)

    Rectangle {
        anchors.fill: parent
        color: page.controller.allowed ? "black" : KelmPalette.background
    }

    Label {
        objectName: "diagnosticsClosed"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
        visible: !page.controller.allowed
        text: "Диагностика недоступна в этой сборке"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: KelmPalette.ink
        font: KelmTheme.fonts.bodyLarge
    }

    Rectangle {
        id: bar
        visible: page.controller.allowed
        width: parent.width
        height: page.topInset + KelmMetrics.largeControlHeight
        color: KelmPalette.background

        RowLayout {
            anchors.fill: parent
            anchors.topMargin: page.topInset
            anchors.leftMargin: KelmMetrics.spaceSmall
            anchors.rightMargin: KelmMetrics.spaceLarge
            spacing: KelmMetrics.spaceSmall

            KelmButton {
                objectName: "backButton"
                text: "Назад"
                kind: "text"
                onClicked: page.StackView.view.backRequested()
            }
            Label {
                objectName: "troubleshooterTitle"
                Layout.fillWidth: true
                text: "Диагностика Фото"
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontTitle
                font.weight: 800
                elide: Text.ElideRight
            }
            KelmBusyIndicator {
                objectName: "troubleshooterProgress"
                Layout.preferredWidth: KelmMetrics.compactControlHeight
                Layout.preferredHeight: KelmMetrics.compactControlHeight
                visible: page.controller.running
                running: visible
            }
            KelmButton {
                objectName: "troubleshooterRerun"
                visible: !page.controller.running
                text: "Повторить"
                kind: "text"
                onClicked: page.controller.rerun()
            }
        }
    }

    ScrollView {
        objectName: "troubleshooterLog"
        visible: page.controller.allowed
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right

        TextArea {
            objectName: "troubleshooterLogText"
            text: page.controller.logText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            padding: KelmMetrics.spaceLarge
            color: "#b9f6ca" // light green on the black log
            background: null
            font.family: "monospace"
            font.pixelSize: KelmMetrics.fontLabel
        }
    }
}
