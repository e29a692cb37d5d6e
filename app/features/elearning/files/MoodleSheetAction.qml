import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One action line of a file sheet: an icon in a tinted box, the title and a subtitle.
AbstractButton {
    id: action

    property string glyph
    property string subtitle
    property color tint: KelmPalette.blueText

    Layout.fillWidth: true
    Layout.leftMargin: KelmMetrics.spaceLarge
    Layout.rightMargin: KelmMetrics.spaceLarge
    padding: KelmMetrics.spaceMedium
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.name: text

    background: Rectangle {
        radius: KelmMetrics.radiusMedium
        color: action.hovered ? KelmPalette.surfaceLow : "transparent"
        KelmFocusRing { shown: action.visualFocus }
    }
    contentItem: RowLayout {
        spacing: KelmMetrics.spaceMedium
        opacity: action.enabled ? 1 : 0.5
        Rectangle {
            implicitWidth: 40
            implicitHeight: 40
            radius: KelmMetrics.radiusMedium
            color: KelmPalette.blueSoft
            CourseIcon { anchors.centerIn: parent; name: action.glyph; color: action.tint }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                Layout.fillWidth: true
                text: action.text
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyLarge
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                visible: text !== ""
                text: action.subtitle
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyMedium
                wrapMode: Text.Wrap
            }
        }
    }
}
