import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The hint over the lessons while a subject of the week has subgroups without a choice.
Item {
    id: hint
    required property TimetableController controller
    implicitHeight: controller.subgroupHint ? card.height + 12 : 0
    visible: controller.subgroupHint

    Rectangle {
        id: card
        objectName: "subgroupHint"
        width: parent.width
        height: row.implicitHeight + 24
        radius: KelmMetrics.radiusCard
        color: KelmPalette.blueSoft
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: KelmMetrics.spaceMedium
            spacing: KelmMetrics.spaceSmallPlus
            TimetableIcon { name: "group"; color: KelmPalette.blueText }
            Label {
                Layout.fillWidth: true
                text: "Есть пары по подгруппам. Нажмите на пару, чтобы оставить только свою."
                color: KelmPalette.ink
                wrapMode: Text.Wrap
            }
            KelmButton {
                objectName: "subgroupHintChoose"
                kind: "text"
                text: "Выбрать"
                onClicked: hint.controller.openSubgroups()
            }
        }
    }
}
