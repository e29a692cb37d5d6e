import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One listed Moodle file: its icon, name and detail line, and the trailing "more" mark.
// While the file downloads (`fraction` 0..1) a ring replaces the mark, a thin bar under
// the text shows the fraction and the row takes no taps.
AbstractButton {
    id: row

    property string name
    property string detail
    property string glyph: "file"
    property real fraction: -1
    readonly property bool downloading: fraction >= 0
    // The ring sits in the icon's square instead of the trailing mark.
    property bool ringInIcon: false

    Layout.fillWidth: true
    leftInset: KelmMetrics.spaceLarge
    rightInset: KelmMetrics.spaceLarge
    topInset: KelmMetrics.spaceHairline
    bottomInset: KelmMetrics.spaceHairline
    leftPadding: leftInset + KelmMetrics.spaceMedium
    rightPadding: rightInset + KelmMetrics.spaceMedium
    topPadding: topInset + KelmMetrics.spaceMedium
    bottomPadding: bottomInset + KelmMetrics.spaceMedium
    focusPolicy: Qt.StrongFocus
    activeFocusOnTab: !downloading
    hoverEnabled: !downloading
    Keys.onReturnPressed: if (!downloading) clicked()
    Keys.onEnterPressed: if (!downloading) clicked()
    Keys.onSpacePressed: if (!downloading) clicked()
    Accessible.name: name

    background: Rectangle {
        radius: KelmMetrics.radiusCard
        color: row.hovered ? KelmPalette.surfaceLow : KelmPalette.surface
        KelmFocusRing { shown: row.visualFocus }
    }

    contentItem: RowLayout {
        spacing: KelmMetrics.spaceMedium
        Rectangle {
            Layout.preferredWidth: KelmMetrics.compactControlHeight
            Layout.preferredHeight: KelmMetrics.compactControlHeight
            radius: KelmMetrics.radiusMedium
            color: KelmPalette.blueSoft
            CourseIcon {
                anchors.centerIn: parent
                visible: !(row.ringInIcon && row.downloading)
                name: row.glyph
                color: KelmPalette.blueText
            }
            KelmBusyIndicator {
                objectName: "fileRowIconRing"
                anchors.centerIn: parent
                width: KelmMetrics.smallIconSize
                height: KelmMetrics.smallIconSize
                visible: row.ringInIcon && row.downloading
                running: visible
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Label {
                objectName: "fileRowName"
                Layout.fillWidth: true
                text: row.name
                elide: Text.ElideRight
                maximumLineCount: 1
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontBody
                font.weight: 600
            }
            Label {
                objectName: "fileRowDetail"
                Layout.fillWidth: true
                text: row.detail
                elide: Text.ElideRight
                color: KelmPalette.muted
                font.pixelSize: KelmMetrics.fontLabel
            }
            KelmProgressBar {
                objectName: "fileRowBar"
                Layout.fillWidth: true
                visible: row.downloading
                value: Math.max(0, row.fraction)
            }
        }
        Item {
            Layout.preferredWidth: KelmMetrics.smallIconSize
            Layout.preferredHeight: KelmMetrics.smallIconSize
            CourseIcon {
                anchors.centerIn: parent
                visible: !row.downloading || row.ringInIcon
                name: "more"
                color: KelmPalette.muted
            }
            KelmBusyIndicator {
                objectName: "fileRowRing"
                anchors.fill: parent
                visible: row.downloading && !row.ringInIcon
                running: visible
            }
        }
    }
}
