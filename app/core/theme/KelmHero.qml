import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kelmor

// The blue header card at the top of the student screens: an optional row with a back
// pill and actions, an optional small label, a title and an action on the title row, then
// the rows given as children, each 14 below the previous. While busy, a progress line
// runs along its rounded bottom edge.
Item {
    id: hero

    property string label
    property string title
    // An icon button at the end of the title row.
    property Component action: null
    // The card's fill (the portal's headers use the bar's colour).
    property color color: KelmPalette.blue
    // A back pill with this label above the title; none when empty. Tapping it emits back.
    property string backLabel: ""
    // Items at the right end of the back row, in order; the row wraps when they do not fit.
    property Component actions: null
    signal back()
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
        color: hero.color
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

            // The back pill at the left, the actions pushed to the right; the actions go
            // under it when both do not fit on one line.
            Item {
                id: backRow
                objectName: "heroBackRow"
                readonly property bool wraps: actionsLoader.item !== null
                                              && backPill.implicitWidth + KelmMetrics.spaceSmall
                                                 + actionsLoader.item.implicitWidth
                                                 > hero.width - hero.leftPadding - hero.rightPadding
                visible: hero.backLabel !== "" || hero.actions !== null
                width: parent.width
                height: visible ? (wraps ? backPill.height + KelmMetrics.spaceSmall + actionsLoader.height
                                         : Math.max(backPill.height, actionsLoader.height)) + KelmMetrics.spaceMedium
                                : 0

                AbstractButton {
                    id: backPill
                    objectName: "heroBack"
                    visible: hero.backLabel !== ""
                    width: visible ? implicitWidth : 0
                    implicitWidth: backText.implicitWidth + 2 * KelmMetrics.spaceMedium
                    implicitHeight: KelmMetrics.compactControlHeight - KelmMetrics.spaceTiny
                    Accessible.name: hero.backLabel
                    onClicked: hero.back()
                    Keys.onReturnPressed: hero.back()
                    Keys.onEnterPressed: hero.back()
                    contentItem: Text {
                        id: backText
                        text: "‹  " + hero.backLabel
                        color: KelmPalette.onBlue
                        font.family: KelmTheme.fontFamily
                        font.pixelSize: KelmMetrics.fontBody
                        font.weight: 700
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: backPill.down ? KelmPalette.heroChip : KelmPalette.heroTint
                        KelmFocusRing { shown: backPill.visualFocus; radius: parent.radius + gap; border.color: KelmPalette.onBlue }
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: KelmPalette.onBlue
                            opacity: backPill.hovered ? 0.08 : 0
                        }
                    }
                }
                Loader {
                    id: actionsLoader
                    objectName: "heroActions"
                    active: hero.actions !== null
                    sourceComponent: hero.actions
                    x: backRow.width - width
                    y: backRow.wraps ? backPill.height + KelmMetrics.spaceSmall : 0
                }
            }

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
