import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One course of the picker: its name, its teachers, why it was proposed, "Вероятнее
// всего" on the best candidate and an outline on the course linked now. Click, Enter or
// Space picks it.
AbstractButton {
    id: tile

    required property var modelData
    required property int index
    signal picked()

    leftInset: KelmMetrics.spaceLarge
    rightInset: KelmMetrics.spaceLarge
    leftPadding: leftInset + KelmMetrics.spaceLarge
    rightPadding: rightInset + KelmMetrics.spaceLarge
    topPadding: KelmMetrics.spaceMedium
    bottomPadding: KelmMetrics.spaceMedium
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    focusPolicy: Qt.StrongFocus
    Accessible.name: modelData.name

    onClicked: picked()
    Keys.onReturnPressed: picked()
    Keys.onEnterPressed: picked()

    contentItem: RowLayout {
        spacing: KelmMetrics.spaceMedium
        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Label {
                objectName: "tileName"
                Layout.fillWidth: true
                text: tile.modelData.name
                color: KelmPalette.ink
                font: KelmTheme.fonts.titleSmall
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                visible: text !== ""
                text: tile.modelData.teacher
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "tileReason"
                Layout.fillWidth: true
                visible: text !== ""
                text: tile.modelData.reason
                color: KelmPalette.green
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
        }
        Rectangle {
            objectName: "tileBest"
            visible: tile.modelData.best
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: best.implicitWidth + 2 * KelmMetrics.spaceSmall
            implicitHeight: best.implicitHeight + 2 * KelmMetrics.spaceTiny
            radius: height / 2
            color: KelmPalette.greenSoft
            Label {
                id: best
                anchors.centerIn: parent
                text: "Вероятнее всего"
                color: KelmPalette.green
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontCaption
                font.weight: 700
            }
        }
    }

    background: Rectangle {
        objectName: "tileFrame"
        radius: KelmMetrics.radiusLarge
        color: KelmPalette.surface
        border.width: tile.modelData.current ? 2 : 0
        border.color: KelmPalette.blueText
        KelmFocusRing { shown: tile.visualFocus; radius: parent.radius + gap }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: KelmPalette.blueText
            opacity: tile.down ? 0.10 : tile.hovered ? 0.05 : 0
        }
    }
}
