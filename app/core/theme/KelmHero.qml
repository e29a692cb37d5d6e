import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kelmor

// The blue header card at the top of the student screens: an optional small label, a
// title and an action on the first row, then the rows given as children, each 14 below
// the previous. While busy, a progress line runs along its rounded bottom edge.
Item {
    id: hero

    property string label
    property string title
    // An icon button at the end of the title row.
    property Component action: null
    property bool busy: false
    property real leftPadding: KelmMetrics.heroPadding
    property real rightPadding: KelmMetrics.heroPadding
    property real topPadding: KelmMetrics.spaceXLarge
    property real bottomPadding: KelmMetrics.spaceXLarge
    default property alias rows: rowsColumn.data

    readonly property bool hasTitleRow: label.length > 0 || title.length > 0 || action !== null
    readonly property real cornerRadius: 32

    implicitWidth: 360
    implicitHeight: card.height

    Rectangle {
        id: card
        objectName: "heroCard"
        width: hero.width
        height: content.implicitHeight + hero.topPadding + hero.bottomPadding
        radius: hero.cornerRadius
        color: KelmPalette.blue
        antialiasing: true
        // Square top corners: the card hangs from the top of the screen.
        Rectangle {
            width: parent.width
            height: hero.cornerRadius
            color: parent.color
        }

        Material.foreground: KelmPalette.onBlue

        Column {
            id: content
            x: hero.leftPadding
            y: hero.topPadding
            width: card.width - hero.leftPadding - hero.rightPadding

            RowLayout {
                id: titleRow
                visible: hero.hasTitleRow
                width: parent.width
                spacing: KelmMetrics.spaceSmall

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    spacing: KelmMetrics.spaceHairline

                    Label {
                        objectName: "heroLabel"
                        visible: hero.label.length > 0
                        Layout.fillWidth: true
                        text: hero.label
                        color: KelmPalette.heroMuted
                        font.pixelSize: KelmMetrics.fontBody
                        font.weight: 500
                        font.letterSpacing: 0.25
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "heroTitle"
                        visible: hero.title.length > 0
                        Layout.fillWidth: true
                        text: hero.title
                        color: KelmPalette.onBlue
                        font.pixelSize: KelmMetrics.fontDisplay
                        font.weight: 800
                        font.letterSpacing: -0.4
                        lineHeight: 1.1
                        wrapMode: Text.Wrap
                    }
                }
                Loader {
                    objectName: "heroAction"
                    Layout.alignment: Qt.AlignBottom
                    active: hero.action !== null
                    sourceComponent: hero.action
                }
            }

            Column {
                id: rowsColumn
                objectName: "heroRows"
                width: parent.width
                spacing: KelmMetrics.spaceMediumPlus
                topPadding: visibleChildren.length > 0 ? KelmMetrics.spaceMediumPlus : 0
            }
        }
    }

    Loader {
        objectName: "heroBusy"
        active: hero.busy
        width: card.width
        height: 46
        // The line runs just below the card's edge: the canvas reaches 6 below the card.
        y: card.height + 6 - height
        sourceComponent: KelmEdgeProgress {}
    }
}
