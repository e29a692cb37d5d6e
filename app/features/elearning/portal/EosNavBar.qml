import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The portal's bottom bar: four items side by side; the chosen one shows its label on a
// filled pill, the others only their icon. "Сроки" wears the number of the coming week's
// deadlines, "Сообщения" the unread messages. The bar is one Tab stop per item; Enter or
// Space chooses it.
Rectangle {
    id: bar
    objectName: "eosNavBar"

    property int index: 0
    property int deadlineCount: 0
    property int unreadCount: 0
    signal select(int index)

    readonly property var items: [
        {glyph: "▤", label: "Курсы"},
        {glyph: "◷", label: "Сроки"},
        {glyph: "✉", label: "Сообщения"},
        {glyph: "▥", label: "Оценки"}
    ]

    implicitHeight: 64 // the bar's fixed height
    radius: KelmMetrics.radiusBar
    color: KelmPalette.navBar
    border.color: KelmPalette.navBarEdge
    border.width: 1

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: KelmMetrics.spaceSmall
        anchors.rightMargin: KelmMetrics.spaceSmall
        spacing: KelmMetrics.spaceTiny

        Repeater {
            model: bar.items
            delegate: AbstractButton {
                id: item
                required property var modelData
                required property int index
                readonly property bool chosen: index === bar.index
                readonly property int badge: index === 1 ? bar.deadlineCount : index === 2 ? bar.unreadCount : 0
                objectName: "eosNavItem" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: KelmMetrics.spaceSmall
                Layout.bottomMargin: KelmMetrics.spaceSmall
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                checkable: false
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.selected: chosen
                onClicked: bar.select(index)
                Keys.onReturnPressed: bar.select(index)
                Keys.onEnterPressed: bar.select(index)

                background: Rectangle {
                    radius: height / 2
                    color: item.chosen ? KelmPalette.blue
                                       : item.hovered ? Qt.rgba(KelmPalette.onBlue.r, KelmPalette.onBlue.g, KelmPalette.onBlue.b, 0.08)
                                                      : "transparent"
                    KelmFocusRing { shown: item.visualFocus; radius: parent.radius + gap; border.color: KelmPalette.onBlue }
                }
                contentItem: RowLayout {
                    spacing: KelmMetrics.spaceXSmall
                    Item { Layout.fillWidth: true }
                    // The glyph's place, with the count beside the glyph's top right
                    // corner: right of what the glyph draws (or of its advance, should
                    // that reach further), so the count never covers it, whatever face
                    // and size draw the glyph. The room the count takes past the glyph's
                    // box is kept free: on both sides of an idle item's glyph (which stays
                    // centred), before the chosen item's label.
                    Item {
                        id: icon
                        readonly property real inkRight: Math.max(glyph.implicitWidth,
                                                                  ink.tightBoundingRect.x + ink.tightBoundingRect.width)
                        readonly property real glyphBox: Math.max(KelmMetrics.iconSize, glyph.implicitWidth)
                        readonly property real badgeReach: badge.visible
                            ? Math.max(0, inkRight - glyph.implicitWidth / 2 + badge.width - glyphBox / 2) : 0
                        implicitWidth: glyphBox + (item.chosen ? 0 : 2 * badgeReach)
                        implicitHeight: Math.max(KelmMetrics.iconSize, glyph.implicitHeight)
                        Text {
                            id: glyph
                            objectName: "eosNavGlyph" + item.index
                            anchors.centerIn: parent
                            text: item.modelData.glyph
                            color: item.chosen ? KelmPalette.onBlue : KelmPalette.navInactive
                            font.pixelSize: KelmMetrics.fontBodyLarge
                        }
                        TextMetrics {
                            id: ink
                            font: glyph.font
                            text: glyph.text
                        }
                        Rectangle {
                            id: badge
                            objectName: "eosNavBadge" + item.index
                            visible: item.badge > 0
                            x: glyph.x + icon.inkRight
                            y: -height / 3
                            width: Math.max(height, badgeText.implicitWidth + KelmMetrics.spaceSmall)
                            height: KelmMetrics.spaceLarge
                            radius: height / 2
                            // On the chosen pill, whose fill the messages' count shares, the
                            // count is drawn the other way round.
                            readonly property bool inverted: item.chosen && item.index !== 1
                            color: inverted ? KelmPalette.onBlue : item.index === 1 ? KelmPalette.red : KelmPalette.blue
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: item.badge > 99 ? "99+" : String(item.badge)
                                color: badge.inverted ? KelmPalette.blue : "white"
                                font.pixelSize: KelmMetrics.fontCaption
                                font.weight: 700
                            }
                        }
                    }
                    Label {
                        objectName: "eosNavLabel" + item.index
                        visible: item.chosen
                        Layout.leftMargin: icon.badgeReach
                        Layout.maximumWidth: item.width - icon.width - icon.badgeReach - 3 * KelmMetrics.spaceSmall
                        text: item.modelData.label
                        color: KelmPalette.onBlue
                        font.pixelSize: KelmMetrics.fontLabel
                        font.weight: 700
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }
}
