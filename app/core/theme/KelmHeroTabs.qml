import QtQuick
import QtQuick.Controls
import Kelmor

// A tab bar styled for the header card: one tab per label inside a box of white at 12 %;
// the selected tab is filled with the surface colour. Bind currentIndex to the screen's
// pages. With `followsClicks` off a click only reports itself (tabClicked, also for the
// chosen tab) and the owner moves currentIndex. Tab reaches every tab (a ring shows the
// focused one), Space opens it, the arrows move to the next one.
Rectangle {
    id: tabs

    property var labels: []
    property int currentIndex: 0
    property bool followsClicks: true
    property real tabHeight: KelmMetrics.compactControlHeight
    readonly property int count: labels.length
    signal tabClicked(int index)

    function step(from, delta) {
        const next = from + delta
        if (next < 0 || next >= count)
            return
        const button = repeater.itemAt(next)
        button.forceActiveFocus(Qt.TabFocusReason)
        button.clicked()
    }

    implicitWidth: 320
    implicitHeight: tabHeight + 2 * KelmMetrics.spaceTiny
    radius: KelmMetrics.radiusLarge
    color: KelmPalette.heroTint

    Row {
        id: row
        objectName: "heroTabRow"
        anchors.fill: parent
        anchors.margins: KelmMetrics.spaceTiny

        Repeater {
            id: repeater
            model: tabs.labels
            AbstractButton {
                id: tab
                required property int index
                required property string modelData
                readonly property bool selected: index === tabs.currentIndex
                objectName: "heroTab" + index
                text: modelData
                width: row.width / Math.max(1, tabs.count)
                height: tabs.tabHeight
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                onClicked: {
                    if (tabs.followsClicks)
                        tabs.currentIndex = index
                    tabs.tabClicked(index)
                }
                // The arrows move to the neighbouring tab and open it.
                Keys.onLeftPressed: tabs.step(index, -1)
                Keys.onRightPressed: tabs.step(index, 1)

                background: Rectangle {
                    radius: KelmMetrics.radiusMedium
                    color: tab.selected ? KelmPalette.surface : "transparent"
                    Behavior on color {
                        enabled: !KelmMotion.reduced
                        ColorAnimation { duration: 150 }
                    }
                    KelmFocusRing {
                        shown: tab.visualFocus
                        gap: 0
                        radius: KelmMetrics.radiusMedium
                        border.color: tab.selected ? KelmPalette.blueText : KelmPalette.onBlue
                    }
                    // Touch feedback, clipped to the same radius.
                    Rectangle {
                        anchors.fill: parent
                        radius: KelmMetrics.radiusMedium
                        color: tab.selected ? KelmPalette.blueText : KelmPalette.onBlue
                        opacity: tab.down ? 0.12 : tab.hovered ? 0.08 : 0
                    }
                    KelmFocusRing {
                        shown: tab.visualFocus
                        gap: 0
                        radius: KelmMetrics.radiusMedium
                        border.color: tab.selected ? KelmPalette.blueText : KelmPalette.onBlue
                    }
                }
                contentItem: Text {
                    text: tab.text
                    color: tab.selected ? KelmPalette.blueText : KelmPalette.onBlue
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontBody
                    font.weight: 700
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
    }
}
