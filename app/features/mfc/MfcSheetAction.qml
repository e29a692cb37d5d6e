import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A choice of a service-centre sheet: a full-width row with an icon and its text.
AbstractButton {
    id: action

    property string iconName

    implicitHeight: KelmMetrics.largeControlHeight
    leftPadding: KelmMetrics.spaceXLarge
    rightPadding: KelmMetrics.spaceXLarge
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Item {
        Rectangle {
            anchors.fill: parent
            color: KelmPalette.ink
            opacity: action.down ? 0.08 : action.hovered ? 0.04 : 0
        }
        KelmFocusRing {
            shown: action.visualFocus
            gap: -KelmMetrics.spaceTiny
        }
    }
    contentItem: RowLayout {
        spacing: KelmMetrics.spaceLarge
        MfcIcon {
            Layout.alignment: Qt.AlignVCenter
            name: action.iconName
            color: KelmPalette.blueText
        }
        Label {
            Layout.fillWidth: true
            text: action.text
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodyLarge
            elide: Text.ElideRight
        }
    }
}
