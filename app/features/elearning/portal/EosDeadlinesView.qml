import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Сроки", the portal's deadlines tab: the coming deadlines of the course bridge under
// the heading of their day, filtered by "Все", "Задания" or "Тесты". Pulling the list down
// (or F5 on the page) reads the deadlines again.
Item {
    id: view
    objectName: "eosDeadlinesView"

    required property EosDeadlinesController controller
    property real bottomInset: 0
    signal back()

    ListView {
        id: list
        objectName: "deadlineList"
        anchors.fill: parent
        clip: true
        activeFocusOnTab: true
        model: view.controller.days
        spacing: KelmMetrics.spaceSmall
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (verticalOvershoot < -KelmMetrics.largeControlHeight) view.controller.refresh()
        ScrollBar.vertical: ScrollBar {}
        footer: Item { width: list.width; height: view.bottomInset + KelmMetrics.spaceHuge }

        header: ColumnLayout {
            width: list.width
            spacing: KelmMetrics.spaceMedium
            EosHero {
                Layout.fillWidth: true
                title: "Сроки"
                caption: "Задания и тесты со сроком"
                backLabel: "Кабинет"
                busy: view.controller.refreshing
                topPadding: KelmTheme.topInset(view.parent) + KelmMetrics.spaceSmall
                onBack: view.back()
                EosHeroTabs {
                    objectName: "deadlineTabs"
                    width: parent.width
                    labels: ["Все", "Задания", "Тесты"]
                    selected: view.controller.tab
                    onSelect: index => view.controller.setTab(index)
                }
            }
            KelmBusyIndicator {
                objectName: "deadlinesProgress"
                Layout.alignment: Qt.AlignHCenter
                visible: view.controller.loading
                running: visible && list.visible
            }
            Label {
                objectName: "deadlinesEmpty"
                visible: view.controller.empty
                Layout.fillWidth: true
                Layout.margins: KelmMetrics.spaceHuge
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Ближайших сроков нет. Потяните вниз, чтобы обновить."
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }
        }

        delegate: ColumnLayout {
            id: day
            required property var modelData
            required property int index
            objectName: "deadlineDay" + index
            width: list.width
            spacing: KelmMetrics.spaceTiny
            Label {
                objectName: "dayTitle"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.heroPadding
                Layout.topMargin: KelmMetrics.spaceSmall
                text: day.modelData.title
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontBody
                font.weight: 800
            }
            Repeater {
                model: day.modelData.tiles
                delegate: DeadlineTile {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: KelmMetrics.spaceSmall
                    Layout.rightMargin: KelmMetrics.spaceSmall
                    tile: modelData
                    bridge: view.controller.bridge
                }
            }
        }
    }
}
