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
                    Item {
                        implicitWidth: KelmMetrics.iconSize
                        implicitHeight: KelmMetrics.iconSize
                        Text {
                            anchors.centerIn: parent
                            text: item.modelData.glyph
                            color: item.chosen ? KelmPalette.onBlue : KelmPalette.navInactive
                            font.pixelSize: KelmMetrics.fontBodyLarge
                        }
                        Rectangle {
                            objectName: "eosNavBadge" + item.index
                            visible: item.badge > 0
                            x: parent.width - width / 2
                            y: -height / 3
                            width: Math.max(height, badgeText.implicitWidth + KelmMetrics.spaceSmall)
                            height: KelmMetrics.spaceLarge
                            radius: height / 2
                            color: item.index === 1 ? KelmPalette.red : KelmPalette.blue
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: item.badge > 99 ? "99+" : String(item.badge)
                                color: "white"
                                font.pixelSize: KelmMetrics.fontCaption
                                font.weight: 700
                            }
                        }
                    }
                    Label {
                        objectName: "eosNavLabel" + item.index
                        visible: item.chosen
                        Layout.maximumWidth: item.width - KelmMetrics.iconSize - 3 * KelmMetrics.spaceSmall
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
