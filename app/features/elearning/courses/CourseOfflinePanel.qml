import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The saved copy's status under the course page's offline buttons: the headline with its
// refresh button, the bar, what changed, the details and the last error.
Rectangle {
    id: box
    objectName: "offlinePanel"
    radius: KelmMetrics.radiusMedium
    color: KelmPalette.surface
    border.color: KelmPalette.outline
    border.width: 1

    // CourseDetailController.offlinePanel
    property var panel: ({})
    signal syncRequested()

    implicitHeight: column.implicitHeight + 2 * KelmMetrics.spaceMedium

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: KelmMetrics.spaceMedium
        spacing: KelmMetrics.spaceSmall

        RowLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceSmall
            CourseIcon {
                name: box.panel.icon || "download"
                color: box.panel.icon === "offline_pin" ? KelmPalette.green : KelmPalette.blueText
            }
            Label {
                objectName: "offlineHeadline"
                Layout.fillWidth: true
                text: box.panel.headline || ""
                wrapMode: Text.Wrap
                color: KelmPalette.ink
                font: KelmTheme.fonts.titleSmall
            }
            KelmToolButton {
                focusRing: false
                id: syncButton
                objectName: "offlineSyncButton"
                visible: box.panel.syncVisible === true
                enabled: box.panel.syncEnabled === true
                focusPolicy: Qt.StrongFocus
                Accessible.name: "Обновить офлайн-копию и оценки"
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "Обновить офлайн-копию и оценки"
                contentItem: CourseIcon { name: "refresh"; color: syncButton.enabled ? KelmPalette.blueText : KelmPalette.muted }
                onClicked: box.syncRequested()
                Keys.onReturnPressed: box.syncRequested()
                Keys.onEnterPressed: box.syncRequested()
                KelmFocusRing { shown: syncButton.visualFocus; radius: KelmMetrics.radiusMedium }
            }
        }
        KelmProgressBar {
            objectName: "offlineBar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: box.panel.fraction || 0
        }
        Label {
            objectName: "offlineChanges"
            Layout.fillWidth: true
            visible: text !== ""
            text: box.panel.changeLine || ""
            wrapMode: Text.Wrap
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodyMedium
        }
        Repeater {
            model: box.panel.details || []
            Label {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.Wrap
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
            }
        }
        Label {
            objectName: "offlineError"
            Layout.fillWidth: true
            visible: text !== ""
            text: box.panel.error || ""
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: KelmPalette.offlineWarning
            font: KelmTheme.fonts.bodySmall
        }
    }
}
